// TdmTiposLineas: line types, the first level of the classification of articles and services.
#include "catalogs/catalogform.h"
#include "rpc/provider.h"
#include "rpc/companyreach.h"

namespace zf::inventory {

using catalogs::Arg;
namespace answer = catalogs::answer;

// Needs no module class of its own, since the two operations are queries and the provider handles
// a single type by its key.
void publishTiposLineas(rpc::Registry& r) {
    auto dsp = rpc::Provider::make(
        "dspTiposLinea", "select * from inventarios.inv_tipos_linea where tipo_linea_id = :tipo_linea_id",
        "inventarios.inv_tipos_linea");
    dsp->key({"tipo_linea_id"});
    dsp->params({to::row("tipo_linea_id", "inventarios.inv_tipos_linea", "tipo_linea_id")});
    // The key check compares the text exactly and within one company, so two companies may use the
    // same clave. Status is not filtered, so a type in any status counts as taken and is listed.
    // The list has no guaranteed order, and clave_compuesta is null when either of its parts is
    // null.
    catalogs::publish(r, {"TdmTiposLineas", catalogs::Creation::CloseSession, {dsp}, {
        {"ExisteClaveTipoLinea", {{to::company("empresa_id"), Arg::Integer}, {to::nothing("clave"), Arg::String}},
         "select 1 from inventarios.inv_tipos_linea where empresa_id = $1 and clave = $2 limit 1",
         answer::found, "Error en TdmTiposLineas.ExisteClaveTipoLinea. "},
        {"ObtenerTiposLinea", {{to::company("empresa_id"), Arg::Integer}}, R"(
            select t.*, t.clave || ' ' || t.descripcion as clave_compuesta
              from inventarios.inv_tipos_linea t
             where t.empresa_id = $1)",
         answer::rows, "Error en TdmTiposLineas.ObtenerTiposLinea. "},
    }});
}

}  // namespace zf::inventory
