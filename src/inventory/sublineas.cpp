// TdmSubLineas: sub-lines, each of one line and line type, with the ledger accounts of their articles.
#include "catalogs/catalogform.h"
#include "rpc/provider.h"
#include "rpc/companyreach.h"

namespace zf::inventory {

using catalogs::Arg;
namespace answer = catalogs::answer;

void publishSubLineas(rpc::Registry& r) {
    auto dsp = rpc::Provider::make(
        "dspSubLineas", "select * from inventarios.inv_sublineas where sublinea_id = :sublinea_id",
        "inventarios.inv_sublineas");
    dsp->key({"sublinea_id"}).keyOnly();
    dsp->params({to::row("sublinea_id", "inventarios.inv_sublineas", "sublinea_id")});
    catalogs::publish(r, {"TdmSubLineas", catalogs::Creation::CloseSession, {dsp}, {
        // A sub-line key is unique in the whole company, not within its line.
        {"ExisteClaveSubLinea", {{to::company("empresa_id"), Arg::Integer}, {to::nothing("clave"), Arg::String}},
         "select 1 from inventarios.inv_sublineas where empresa_id = $1 and clave = $2 limit 1",
         answer::found, "Error en TdmSubLineas.ExisteClaveSubLinea. "},
        // The type is the one the sub-line names itself, not its line's.
        {"ObtenerSubLineas", {{to::company("empresa_id"), Arg::Integer}, {to::nothing("linea_id"), Arg::Integer}}, R"(
            select s.*, l.clave || ' ' || l.descripcion as linea, t.clave || ' ' || t.descripcion as tipo_linea,
                   s.clave || ' ' || s.descripcion as clave_compuesta
              from inventarios.inv_sublineas s
              left join inventarios.inv_lineas l on l.linea_id = s.linea_id
              left join inventarios.inv_tipos_linea t on t.tipo_linea_id = s.tipo_linea_id
             where s.empresa_id = $1 and ($2 = 0 or s.linea_id = $2)
             order by l.clave, t.clave, s.clave)",
         answer::rows, "Error en TdmSubLineas.ObtenerSubLineas. "},
    }});
}

}  // namespace zf::inventory
