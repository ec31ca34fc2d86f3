// TdmRegimenesFiscales: the fiscal regimes of each company.
#include "rpc/provider.h"
#include "rpc/registry.h"

namespace zf::catalogs {

class TdmRegimenesFiscales final : public rpc::ServerModule {
public:
    using ServerModule::ServerModule;

    Dataset ObtenerRegimenesFiscales() {
        return guarded("Error en TdmRegimenesFiscales.obtenerRegimenesFiscales ",
                       [&] { return dataset("select * from regimenes_fiscales"); });
    }

    Dataset ObtenerRegimenesFiscalesxEmpresa(int empresaID) {
        return guarded("Error en TdmRegimenesFiscales.ObtenerRegimenesFiscalesxEmpresa ", [&] {
            return dataset("select * from regimenes_fiscales where empresa_id = $1", empresaID);
        });
    }
};

void publishRegimenesFiscales(rpc::Registry& r) {
    auto dsp = rpc::Provider::make(
        "dspRegimenesFiscales",
        "select * from regimenes_fiscales where empresa_id = :empresa_id and regimen_fiscal_id = :regimen_fiscal_id",
        "regimenes_fiscales");
    dsp->key({"empresa_id", "regimen_fiscal_id"});
    r.module<TdmRegimenesFiscales>("TdmRegimenesFiscales")
        .closeSessionOnCreate()
        .method("ObtenerRegimenesFiscales", &TdmRegimenesFiscales::ObtenerRegimenesFiscales)
        .method("ObtenerRegimenesFiscalesxEmpresa", &TdmRegimenesFiscales::ObtenerRegimenesFiscalesxEmpresa)
        .provider(dsp);
}

}  // namespace zf::catalogs
