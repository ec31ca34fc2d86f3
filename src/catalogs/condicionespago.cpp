// TdmCondicionesPago: the payment terms, one list for every company.
#include "catalogs/catalogform.h"
#include "rpc/provider.h"

namespace zf::catalogs {

void publishCondicionesPago(rpc::Registry& r) {
    auto dsp = rpc::Provider::make("dspCondicionesPago",
                                   "select * from condiciones_pago where condicion_pago_id = :condicion_pago_id",
                                   "condiciones_pago");
    // Payment terms are shared by every company.
    dsp->params({to::nothing("condicion_pago_id")});
    dsp->key({"condicion_pago_id"});
    publish(r, {"TdmCondicionesPago", Creation::CloseSession, {dsp}, {
        {"obtenerCondicionesPago", {}, "select * from condiciones_pago",
         answer::rows, "TdmCondicionesPago.obtenerCondicionesPago "},
        // Not reserved: the client inserts with it, and a second client asking meanwhile gets the same.
        {"NextId", {}, "select max(condicion_pago_id) + 1 from condiciones_pago",
         answer::integer(0), "TdmCondicionesPago.NextId "},
    }});
}

}  // namespace zf::catalogs
