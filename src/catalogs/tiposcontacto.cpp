// TdmTiposContacto: the company's kinds of partner contacts.
#include "catalogs/catalogform.h"
#include "rpc/provider.h"
#include "rpc/companyreach.h"

namespace zf::catalogs {

void publishTiposContacto(rpc::Registry& r) {
    // This select asks for the company besides the id, so an id of another company gives no row.
    auto dsp = rpc::Provider::make("dspTiposContacto", R"(
        select * from tipos_contacto where tipo_contacto_id = :tipo_contacto_id and empresa_id = :empresa_id)",
                                   "tipos_contacto");
    // Both placeholders of the select need an entry here, under the same names.
    dsp->params({to::row("tipo_contacto_id", "tipos_contacto", "tipo_contacto_id"), to::company("empresa_id")});
    // The id alone is the key, although the select also filters by company.
    dsp->key({"tipo_contacto_id"});
    publish(r, {"TdmTiposContacto", Creation::CloseSession, {dsp}, {
        {"ObtenerTiposContacto", {{to::company("Empresa"), Arg::Integer}},
         "select * from tipos_contacto where empresa_id = $1 order by tipo_contacto_id",
         answer::rows, "Error en TdmTiposContacto.ObtenerTiposContacto "},
    }});
}

}  // namespace zf::catalogs
