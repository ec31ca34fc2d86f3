// TdmBitacoraGeografica: the change log of the geographic catalogs.
#include "catalogs/catalogform.h"
#include "rpc/provider.h"

namespace zf::catalogs {

// Publishes a provider for one entry of the geographic change log and a method that lists the
// entries of an origin and key, together with the user's name.
void publishBitacoraGeografica(rpc::Registry& r) {
    auto dsp = rpc::Provider::make(
        "dspBitacoraGeografico",
        "select * from bitacora_geografico where bitacora_geografico_id = :bitacora_geografico_id",
        "bitacora_geografico");
    // A geographic log row names no company.
    dsp->params({to::nothing("bitacora_geografico_id")});
    dsp->key({"bitacora_geografico_id"});
    // The left join keeps entries whose user is no longer found, with a null nombre. Ordering by
    // descending id puts the latest ids first.
    publish(r, {"TdmBitacoraGeografica", Creation::None, {dsp}, {
        {"ObtenerBitacoraGeografica", {{to::nothing("Origen"), Arg::String}, {to::nothing("Clave"), Arg::Integer}}, R"(
            select b.*, u.nombre
              from bitacora_geografico b
              left join usuarios u on u.usuario_id = b.usuario
             where b.origen = $1 and b.clave = $2
             order by b.bitacora_geografico_id desc)",
         answer::rows, "Error en TdmBitacoraGeografica.ObtenerBitacoraGeografica "},
    }});
}

}  // namespace zf::catalogs
