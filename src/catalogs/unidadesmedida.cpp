// TdmUnidadesMedida: the company's units of measure; the host also makes one at start-up, and it
// connects on creation (the registry's list).
#include "catalogs/catalogform.h"
#include "rpc/provider.h"
#include "rpc/companyreach.h"

namespace zf::catalogs {

// Publishes a provider for one unit and queries that answer about a company's units. The existence
// queries select a constant with limit 1, so they stop at the first match instead of counting.
void publishUnidadesMedida(rpc::Registry& r) {
    auto unidades = rpc::Provider::make(
        "dspUnidadesMedida", "select * from unidades_medida where unidad_medida_id = :unidad_medida_id",
        "unidades_medida");
    // The provider's select finds the unit by id alone; the company is not among its conditions,
    // so the id is declared as a row of unidades_medida.
    unidades->params({to::row("unidad_medida_id", "unidades_medida", "unidad_medida_id")});
    unidades->key({"unidad_medida_id"}).keyOnly();
    // Abbreviations may repeat within a company as far as these queries go: getIDxAbreviatura then
    // takes the lowest id, so that repeated calls agree. Products live in two tables, each with
    // its own query, so a unit is unused only when both tieneProductos and tieneOtrosProductos
    // find nothing.
    publish(r, {"TdmUnidadesMedida", Creation::CloseSession, {unidades}, {
        {"ObtenerUnidadesMedida", {{to::company("empresa_id"), Arg::Integer}},
         "select * from unidades_medida where empresa_id = $1 order by unidad_medida_id", answer::rows,
         "Error en TdmUnidadesMedida.ObtenerUnidadesMedida "},
        {"ExisteAbreviatura", {{to::company("empresa_id"), Arg::Integer}, {to::nothing("abreviatura"), Arg::String}},
         "select 1 from unidades_medida where empresa_id = $1 and abreviatura = $2 limit 1", answer::found,
         "Error en TdmUnidadesMedida.ExisteAbreviatura. "},
        {"getIDxAbreviatura", {{to::company("empresa_id"), Arg::Integer}, {to::nothing("abreviatura"), Arg::String}}, R"(
            select unidad_medida_id from unidades_medida where empresa_id = $1 and abreviatura = $2
             order by unidad_medida_id limit 1)", answer::integer(0), "Error en TdmUnidadesMedida.getIDxAbreviatura. "},
        {"consultLastID", {{to::company("empresaId"), Arg::Integer}}, "select max(clave) from unidades_medida where empresa_id = $1",
         answer::integer(0), "Error en TdmUnidadesMedida.ConsultLastID. "},
        {"tieneProductos", {{to::company("empresaId"), Arg::Integer}, {to::nothing("unidadID"), Arg::Integer}},
         "select 1 from productos where empresa_id = $1 and unidad_medida_id = $2 limit 1", answer::found,
         "Error en TdmUnidadesMedida.tieneProductos "},
        {"tieneOtrosProductos", {{to::company("empresaId"), Arg::Integer}, {to::nothing("unidadID"), Arg::Integer}},
         "select 1 from productos_otros where empresa_id = $1 and unidad_medida_id = $2 limit 1", answer::found,
         "Error en TdmUnidadesMedida.tieneOtrosProductos "},
    }});
}

}  // namespace zf::catalogs
