// TdmSParametros: company and branch parameters, their key catalog and the lookups every module reads.
#pragma once
#include <string>

#include "rpc/module.h"

namespace zf::organisation {

// In process: create<TdmSParametros>()->obtenerParametroXEmpresa(empresa, "PACFC"). It reads on a
// connection of its own, so it sees committed rows only.
class TdmSParametros final : public rpc::ServerModule {
public:
    using ServerModule::ServerModule;

    Dataset obtenerParametros(int empresa_id);
    Dataset obtenerParametrosGenerales();
    Dataset obtenerParametrosEmpresa(int empresa_id, const std::string& modulo_id);
    Dataset obtenerParametrosSucursal(int empresa_id, int sucursal_id, const std::string& modulo_id);
    Dataset obtenerParametrosEmpresaAplicacion(int empresa_id, const std::string& aplicacion_id);
    std::string obtenerParametro(const std::string& clave);
    void guardarParametros(const Dataset& parametros);
    void guardarParametrosEmpresa(const Dataset& parametros, int usuario);
    void guardarParametrosSucursal(const Dataset& parametros, int empresa, int sucursal);
    std::string obtenerParametroXEmpresa(int empresa, const std::string& clave);
    std::string obtenerParametroXSucursal(int empresa, int sucursal, const std::string& clave);
    void InicializarParametros(int empresa, int sucursal, const std::string& modulo_id,
                               const std::string& tipo_inicializacion);
    bool ExistenParametros(int empresa, const std::string& modulo);

private:
    void configuraParametro(const std::string& clave, const std::string& descripcion, const std::string& valor,
                            const std::string& tipo, int empresa, const std::string& modulo,
                            const std::string& modo);
    void configuraParametroSuc(const std::string& clave, const std::string& descripcion, const std::string& valor,
                               const std::string& tipo, int empresa, int sucursal, const std::string& modulo,
                               const std::string& modo);
    bool ExisteClavexEmpresayModulo(int empresa, const std::string& modulo, const std::string& clave);
    bool ExisteClaveXSucursalModulo(int empresa, int sucursal, const std::string& modulo, const std::string& clave);
};

// The company parameter lookup on the caller's own connection (it sees the caller's open transaction):
// the value of the company's row of the key with the first `tipo`, "" when there is none.
std::string parametroEmpresa(db::Connection& c, int empresa, const std::string& clave);

}  // namespace zf::organisation
