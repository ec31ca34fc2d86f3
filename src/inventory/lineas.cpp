// TdmLineas: lines, each of one line type.
#include "catalogs/catalogform.h"
#include "rpc/provider.h"
#include "rpc/companyreach.h"

namespace zf::inventory {

using catalogs::Arg;
namespace answer = catalogs::answer;

// Registers the provider that opens one line by its key, together with two read queries: a test of
// whether a clave is in use within a company, and the listing with its composed texts.
void publishLineas(rpc::Registry& r) {
    auto dsp = rpc::Provider::make("dspLineas", "select * from inventarios.inv_lineas where linea_id = :linea_id",
                                   "inventarios.inv_lineas");
    dsp->key({"linea_id"});
    dsp->params({to::row("linea_id", "inventarios.inv_lineas", "linea_id")});
    // In ObtenerLineas a tipo_linea of 0 lifts the filter, because ($2 = 0 or ...) then holds for
    // every line of the company; 3 keeps only the lines of type 3. The texts are joined with ||,
    // which gives null when either side is null, so a line without a type has a null tipo_linea.
    catalogs::publish(r, {"TdmLineas", catalogs::Creation::None, {dsp}, {
        {"ExisteClaveLinea", {{to::company("empresa_id"), Arg::Integer}, {to::nothing("clave"), Arg::String}},
         "select 1 from inventarios.inv_lineas where empresa_id = $1 and clave = $2 limit 1",
         answer::found, "Error en TdmLineas.ExisteClaveLinea. "},
        // A line without a type still comes.
        {"ObtenerLineas", {{to::company("empresa_id"), Arg::Integer}, {to::nothing("tipo_linea"), Arg::Integer}}, R"(
            select l.*, t.clave as clave_tipo_linea, t.clave || ' ' || t.descripcion as tipo_linea,
                   l.clave || ' ' || l.descripcion as clave_compuesta
              from inventarios.inv_lineas l
              left join inventarios.inv_tipos_linea t on t.empresa_id = l.empresa_id and t.tipo_linea_id = l.tipo_linea_id
             where l.empresa_id = $1 and ($2 = 0 or l.tipo_linea_id = $2))",
         answer::rows, "Error en TdmLineas.ObtenerLineas. "},
    }});
}

}  // namespace zf::inventory
