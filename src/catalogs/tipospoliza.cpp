// TdmTiposPoliza: the journal-entry types, one list for every company.
#include "catalogs/catalogform.h"
#include "rpc/provider.h"

namespace zf::catalogs {

void publishTiposPoliza(rpc::Registry& r) {
    auto dsp = rpc::Provider::make("dspTiposPoliza", "select * from tipos_poliza where tipo_poliza_id = :tipo_poliza_id",
                                   "tipos_poliza");
    dsp->params({to::nothing("tipo_poliza_id")});
    dsp->key({"tipo_poliza_id"});
    const std::string lista = "select * from tipos_poliza where btrim($1) = '' or estatus = $1";
    // Both lists by status carry the prefix of their shared routine.
    const std::string prefijoLista = "Error en TdmTiposPoliza.obtenerListTiposPoliza ";
    publish(r, {"TdmTiposPoliza", Creation::CloseSession, {dsp}, {
        {"ObtenerCatTiposPoliza", {{to::nothing("Estatus"), Arg::String}},
         lista, answer::rows, "Error en TdmTiposPoliza.ObtenerCatTiposPoliza "},
        activos("obtenerListTiposPolizaActivos", {}, lista, prefijoLista),
        todos("obtenerListTiposPolizaTodos", {}, lista, prefijoLista),
    }});
}

}  // namespace zf::catalogs
