// TdmCuentasBancarias: the bank accounts of a company.
#include "catalogs/cuentasbancarias.h"

#include "rpc/provider.h"
#include "rpc/registry.h"

namespace zf::catalogs {

bool existeCuentaBancaria(db::Connection& c, int empresa, const std::string& cuenta) {
    return c.value<bool>(R"(
        select exists (select 1 from cuentas_bancarias
                        where empresa_id = $1 and clave_cuenta = $2 and estatus = 'AC'))",
                         empresa, cuenta);
}

bool cuentaBancariaEsAcreedora(db::Connection& c, int empresa, const std::string& cuenta) {
    return c.value<bool>(R"(
        select exists (select 1 from cuentas_bancarias
                        where empresa_id = $1 and clave_cuenta = $2 and tipo_cuenta in ('I', 'G')))",
                         empresa, cuenta);
}

class TdmCuentasBancarias final : public rpc::ServerModule {
public:
    using ServerModule::ServerModule;

    Dataset ObtenerCuentasBancarias(int empresaId) {
        return guarded("Error en TdmCuentasBancarias.ObtenerCuentasBancarias ", [&] {
            return dataset(R"(
                select c.*, b.descripcion as descripcion_banco, s.nombre
                  from cuentas_bancarias c
                  left join bancos b on b.banco_id = c.banco_id
                  left join sucursales s on s.empresa_id = c.empresa_id and s.sucursal_id = c.cuenta_sucursal_id
                 where c.empresa_id = $1
                 order by c.clave)",
                           empresaId);
        });
    }

    Dataset ObtenerCuentasBancariasCtasContables(int empresaId) {
        return guarded("Error en TdmCuentasBancarias.ObtenerCuentasBancariasCtasContables ", [&] {
            return dataset(R"(
                select c.*, b.descripcion as descripcion_banco
                  from cuentas_bancarias c
                  left join bancos b on b.banco_id = c.banco_id
                 where c.empresa_id = $1 and c.cuenta_contable_id is not null
                 order by c.clave)",
                           empresaId);
        });
    }

    Dataset ObtenerCuentasBancariasSinEmpresa() {
        return guarded("Error en TdmCuentasBancarias.ObtenerCuentasBancariasSinEmpresa ", [&] {
            return dataset(R"(
                select c.*, b.descripcion as descripcion_banco
                  from cuentas_bancarias c
                  left join bancos b on b.banco_id = c.banco_id
                 order by c.clave)");
        });
    }

    bool ExisteCuentaBancaria(int empresa, const std::string& cuenta) {
        return guarded("Error en TdmCuentasBancarias.ExisteCuentaBancaria ",
                       [&] { return existeCuentaBancaria(db(), empresa, cuenta); });
    }

    bool CuentaBancariaEsAcreedora(int empresa, const std::string& cuenta) {
        return guarded("Error en TdmCuentasBancarias.CuentaBancariaEsAcreedora ",
                       [&] { return cuentaBancariaEsAcreedora(db(), empresa, cuenta); });
    }
};

void publishCuentasBancarias(rpc::Registry& r) {
    auto dsp = rpc::Provider::make("dspCuentasBancarias",
                                   "select * from cuentas_bancarias where cuenta_bancaria_id = :cuenta_bancaria_id",
                                   "cuentas_bancarias");
    dsp->key({"cuenta_bancaria_id"});
    r.module<TdmCuentasBancarias>("TdmCuentasBancarias")
        .closeSessionOnCreate()
        .method("ObtenerCuentasBancarias", &TdmCuentasBancarias::ObtenerCuentasBancarias)
        .method("ObtenerCuentasBancariasCtasContables", &TdmCuentasBancarias::ObtenerCuentasBancariasCtasContables)
        .method("ObtenerCuentasBancariasSinEmpresa", &TdmCuentasBancarias::ObtenerCuentasBancariasSinEmpresa)
        .method("ExisteCuentaBancaria", &TdmCuentasBancarias::ExisteCuentaBancaria)
        .method("CuentaBancariaEsAcreedora", &TdmCuentasBancarias::CuentaBancariaEsAcreedora)
        .provider(dsp);
}

}  // namespace zf::catalogs
