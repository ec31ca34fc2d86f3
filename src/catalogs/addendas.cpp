// TdmAddendas: the invoice addenda a company's customers may require.
#include "catalogs/catalogform.h"
#include "rpc/provider.h"
#include "rpc/companyreach.h"

namespace zf::catalogs {

// Publishes a provider that reads one addenda by its id and company, and a method that lists a
// company's addendas. Both filter by company; the list has no order by, so callers can't count on
// its order.
void publishAddendas(rpc::Registry& r) {
    auto dsp = rpc::Provider::make("dspAddendas", R"(
        select * from addendas where addenda_id = :addenda_id and empresa_id = :empresa_id)", "addendas");
    dsp->params({to::row("addenda_id", "addendas", "addenda_id"), to::company("empresa_id")});
    dsp->key({"addenda_id"});
    publish(r, {"TdmAddendas", Creation::CloseSession, {dsp}, {
        {"obtenerAddendas", {{to::company("empresa_id"), Arg::Integer}}, "select * from addendas where empresa_id = $1",
         answer::rows, "Error en TdmAddendas.obtenerAddendas "},
    }});
}

}  // namespace zf::catalogs
