// TdmBancos: the banks of a company.
#include "rpc/provider.h"
#include "rpc/registry.h"

namespace zf::catalogs {

class TdmBancos final : public rpc::ServerModule {
public:
    using ServerModule::ServerModule;

    Dataset obtenerBancos(int empresaId) {
        return guarded("Error en TdmBancos.obtenerBancos ", [&] {
            return dataset("select * from bancos where empresa_id = $1 order by banco_id", empresaId);
        });
    }

    Dataset obtenerBancosSinEmpresa() {
        return guarded("Error en TdmBancos.obtenerBancosSinEmpresa ",
                       [&] { return dataset("select * from bancos order by banco_id"); });
    }

    bool tieneCuentasBancarias(int empresaId, int bancoId) {
        return guarded("Error en TdmBancos.tieneCuentasBancarias ", [&] {
            return db().value<bool>(
                "select exists (select 1 from cuentas_bancarias where empresa_id = $1 and banco_id = $2)", empresaId,
                bancoId);
        });
    }

    int consultLastID(int empresaId) {
        return guarded("Error en TdmBancos.ConsultLastID. ", [&] {
            return db().value<int>("select coalesce(max(clave), 0) from bancos where empresa_id = $1", empresaId);
        });
    }
};

void publishBancos(rpc::Registry& r) {
    auto dsp = rpc::Provider::make("dspBancos", "select * from bancos where banco_id = :banco_id", "bancos");
    dsp->key({"banco_id"});
    r.module<TdmBancos>("TdmBancos")
        .closeSessionOnCreate()
        .method("obtenerBancos", &TdmBancos::obtenerBancos)
        .method("obtenerBancosSinEmpresa", &TdmBancos::obtenerBancosSinEmpresa)
        .method("tieneCuentasBancarias", &TdmBancos::tieneCuentasBancarias)
        .method("consultLastID", &TdmBancos::consultLastID)
        .provider(dsp);
}

}  // namespace zf::catalogs
