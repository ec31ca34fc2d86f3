// TdmSIEPSVigencias: the IEPS quotas of station sales (module "ZFVEN"), read only; the client writes
// them through dspIEPSVigencias.
#include "catalogs/catalogform.h"
#include "rpc/provider.h"
#include "station/siepsvigencias.h"
#include "rpc/companyreach.h"

namespace zf::station {

using catalogs::Arg;
namespace answer = catalogs::answer;

// Registers a record provider and a set of named queries that are declared as data: a parameter
// list, a statement, the form of the answer and an error prefix. The client's arguments fill the
// placeholders from $1 on, in the order listed, and a fixed value, where one is given, takes the
// next number. Most statements are shared with the sister module, so changing one of them changes
// both.
void publishSIEPSVigencias(rpc::Registry& r) {
    auto dsp = rpc::Provider::make("dspIEPSVigencias", R"(
        select * from jx_ieps_vigencias
         where ieps_vigencia_id = :ieps_vigencia_id and empresa_id = :empresa_id and modulo = 'ZFVEN')",
                                   "jx_ieps_vigencias");
    // The names here are those of the statement's placeholders. With the company and the module
    // also in its condition, an id belonging to another company or module gives no row.
    dsp->key({"ieps_vigencia_id"}).params(
        {to::company("empresa_id"), to::row("ieps_vigencia_id", "jx_ieps_vigencias", "ieps_vigencia_id")});
    // Takes the place after the client's arguments: $5 in kExisteVigencia after four of them, $2
    // in kUltimaFechaVigencia after one.
    const Value ventas("ZFVEN");
    // The latest end per product over both modules, in any status.
    const std::string ultimas = R"(
        select producto_id, max(fecha_final) as fecha from jx_ieps_vigencias where empresa_id = $1 group by producto_id)";
    // obtenerIEPSVigenciasXProducto passes a null instead of the module, which lifts that filter.
    // obtenerUltimasVigenciasIEPS keeps only "ZFVEN" periods ending on the latest day of either
    // module: if those end on day 10 and the other module's on day 20, the product has no row.
    catalogs::publish(r, {"TdmSIEPSVigencias", catalogs::Creation::None, {dsp}, {
        {"ExisteVigencia",
         {{to::company("empresaId"), Arg::Integer}, {to::nothing("productoId"), Arg::Integer}, {"fechaInicial", Arg::DateTime},
          {"fechaFinal", Arg::DateTime}},
         ieps::kExisteVigencia,
         answer::found, "Error en TdmSIEPSVigencias.ExisteVigencia. ", {ventas}},
        {"obtenerIEPSVigencias",
         {{to::company("empresaId"), Arg::Integer}, {"fechaIni", Arg::DateTime}, {"fechaFin", Arg::DateTime}},
         ieps::kVigencias, answer::rows,
         "Error en TdmSIEPSVigencias.obtenerIEPSVigencias. ", {ventas}},
        {"obtenerUltimaFechaVigencia", {{to::company("empresaId"), Arg::Integer}}, ieps::kUltimaFechaVigencia, answer::rows,
         "Error en TdmSIEPSVigencias.obtenerUltimaFechaVigencia. ", {ventas}},
        {"obtenerIEPSVigenciasXProducto",
         {{to::company("empresa_id"), Arg::Integer}, {to::nothing("producto_id"), Arg::Integer}, {"fechaIni", Arg::DateTime},
          {"fechaFin", Arg::DateTime}},
         ieps::kVigenciasXProducto, answer::rows, "Error en TdmSIEPSVigencias.obtenerIEPSVigenciasXProducto. ",
         {Value()}},
        // The product argument does not restrict the answer: every product's latest end.
        {"obtenerUltimaVigencia", {{to::company("empresa_id"), Arg::Integer}, {to::nothing("producto_id"), Arg::Integer}},
         ultimas + " order by producto_id", answer::rows,
         "Error en TdmSIEPSVigencias.obtenerUltimaVigencia. "},
        {"obtenerUltimasVigenciasIEPS", {{to::company("empresaId"), Arg::Integer}}, R"(
            select i.* from jx_ieps_vigencias i
              join ()" + ultimas + R"() u on u.producto_id = i.producto_id and u.fecha = i.fecha_final
             where i.empresa_id = $1 and i.modulo = 'ZFVEN'
             order by i.producto_id)", answer::rows, "Error en TdmSIEPSVigencias.obtenerUltimasVigenciasIEPS. "},
    }});
}

}  // namespace zf::station
