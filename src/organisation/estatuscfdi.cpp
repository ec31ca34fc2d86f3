// TdmEstatusCFDI: the company's CFDI statuses of credit documents.
#include "rpc/provider.h"
#include "rpc/registry.h"
#include "rpc/companyreach.h"

namespace zf::organisation {

// Reads estatus_cfdi strictly within one company: the method lists all of that company's rows,
// while the provider narrows to one estatus_cfdi_id. Both are published under the same module
// name.
class TdmEstatusCFDI final : public rpc::ServerModule {
public:
    using ServerModule::ServerModule;

    // The query has no order by, so callers cannot rely on the sequence of the rows.
    Dataset obtenerEstatusCFDI(int empresa) {
        return guarded("TdmEstatusCFDI.obtenerEstatusCFDI ", [&] {
            return dataset("select * from estatus_cfdi where empresa_id = $1", empresa);
        });
    }
};

void publishEstatusCFDI(rpc::Registry& r) {
    auto dspEstatusCFDI = rpc::Provider::make(
        "dspEstatusCFDI",
        "select * from estatus_cfdi where empresa_id = :empresa_id and estatus_cfdi_id = :estatus_cfdi_id",
        "estatus_cfdi");
    dspEstatusCFDI->key({"estatus_cfdi_id"});
    // The company parameter is declared through to::company, as it is for the method below,
    // whereas the status id goes through to::nothing.
    dspEstatusCFDI->params({to::company("empresa_id"), to::nothing("estatus_cfdi_id")});
    r.module<TdmEstatusCFDI>("TdmEstatusCFDI")
        .closeSessionOnCreate()
        .method("obtenerEstatusCFDI", &TdmEstatusCFDI::obtenerEstatusCFDI, {to::company("empresa")})
        .provider(dspEstatusCFDI);
}

}  // namespace zf::organisation
