// TdmSParametros: company and branch parameters, their key catalog and the lookups every module reads.
#pragma once
#include <string>
#include <string_view>

#include "rpc/module.h"

namespace zf::organisation {

// The keys whose values are passwords or keys (docs/configuration.md), one list for company, branch and
// station-system parameters: stored sealed with the installation's key, masked in every list and lookup a
// client calls, kept as stored when a client sends the mask back.
bool esClaveSecreta(std::string_view clave);
// Parameter rows (columns clave and valor) as a client sees them: the values of secret keys masked.
TablePtr ocultaSecretos(const DataSource& filas);
// A stored value as a module that sends it on needs it: a secret key's value opened, any other as stored.
std::string valorEnClaro(const Settings& s, std::string_view clave, std::string_view guardado);
// One row of a parameter save, written on the rows of `tabla` that `donde` picks over `args` ($1…);
// returns how many. A secret key's value is sealed; its mask keeps what is stored, sealing a value
// still in clear.
int64_t guardaParametro(db::Connection& c, const Settings& s, const std::string& tabla, const std::string& donde,
                        db::Params args, const Value& clave, const Value& valor);
// Seals the values of secret keys still stored in clear, in the three parameter tables; returns the rows sealed.
int64_t sellaSecretosEnClaro(db::Connection& c, const Settings& s);

// In process: create<TdmSParametros>()->obtenerParametroXEmpresa(empresa, "PACFC"). It reads on a
// connection of its own, so it sees committed rows only. The lookups answer as a client sees them (a
// secret masked); a module that sends a secret on (mail, FTP, the ERP, the station systems) reads it
// with the EnClaro lookups.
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
    // In process only, never published.
    std::string obtenerParametroXEmpresaEnClaro(int empresa, const std::string& clave);
    std::string obtenerParametroXSucursalEnClaro(int empresa, int sucursal, const std::string& clave);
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
// the value of the company's row of the key with the first `tipo`, "" when there is none; a secret in clear.
std::string parametroEmpresa(db::Connection& c, const Settings& s, int empresa, const std::string& clave);
// The payment condition of jarreo sales: the company's parameter JARR, "JARR" when the company has none.
std::string condicionJarreo(db::Connection& c, const Settings& s, int empresa);
// The same lookup's stored value as a scalar expression, '' when there is none, for a statement that reads
// a key that is no secret without a round trip of its own; `empresa` and `clave` are SQL (placeholders).
std::string parametroEmpresaSql(const std::string& empresa, const std::string& clave);

}  // namespace zf::organisation
