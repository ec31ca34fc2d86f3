// The ERP's partner-synchronisation service (RPC/encoded, SOAP 1.1): the company's customers and their
// pending bank accounts in one request. The request carries the ERP database's password.
#pragma once
#include <string>
#include <vector>

#include "core/settings.h"
#include "core/value.h"
#include "services/soap.h"
#include "services/wsgeneracxp.h"

namespace zf::erp {

using services::TConexionDB;

struct TCuentaBancariaSocio {
    static constexpr const char* soapType = "TCuentaBancariaSocio";
    int32_t cliente_cuenta_bancaria_id = 0;
    int32_t banco_id = 0;
    std::string cuenta_bancaria, banco_sucursal, banco_clabe, banco_plaza;
    int32_t banco_clave_proveedor = 0;
    std::string banco_estatus, banco_cuenta_principal;
    static constexpr auto fields() {
        using C = TCuentaBancariaSocio;
        using services::soap::field;
        return std::tuple{field("cliente_cuenta_bancaria_id", &C::cliente_cuenta_bancaria_id),
                          field("banco_id", &C::banco_id), field("cuenta_bancaria", &C::cuenta_bancaria),
                          field("banco_sucursal", &C::banco_sucursal), field("banco_clabe", &C::banco_clabe),
                          field("banco_plaza", &C::banco_plaza), field("banco_clave_proveedor", &C::banco_clave_proveedor),
                          field("banco_estatus", &C::banco_estatus),
                          field("banco_cuenta_principal", &C::banco_cuenta_principal)};
    }
};
using TCuentasBancariasSocio = std::vector<TCuentaBancariaSocio>;

struct TSocio {
    static constexpr const char* soapType = "TSocio";
    int32_t socio_id = 0;
    std::string naturaleza, nombre_comercial, razon_social, direccion, codigo_postal, rfc, tipo;
    int32_t dias_credito = 0;
    std::string email, ciudad, estado, estatus;
    bool sincronizaCuentas = false;
    TCuentasBancariasSocio cuentasBancSocios;
    static constexpr auto fields() {
        using C = TSocio;
        using services::soap::field;
        return std::tuple{field("socio_id", &C::socio_id), field("naturaleza", &C::naturaleza),
                          field("nombre_comercial", &C::nombre_comercial), field("razon_social", &C::razon_social),
                          field("direccion", &C::direccion), field("codigo_postal", &C::codigo_postal),
                          field("rfc", &C::rfc), field("tipo", &C::tipo), field("dias_credito", &C::dias_credito),
                          field("email", &C::email), field("ciudad", &C::ciudad), field("estado", &C::estado),
                          field("estatus", &C::estatus), field("sincronizaCuentas", &C::sincronizaCuentas),
                          field("cuentasBancSocios", &C::cuentasBancSocios)};
    }
};
using TSocios = std::vector<TSocio>;

class IWS_SincronizaSociosQ7 {
public:
    explicit IWS_SincronizaSociosQ7(services::soap::Client client) : client_(std::move(client)) {}
    const std::string& endpoint() const { return client_.endpoint(); }
    const services::HttpOptions& http() const { return client_.httpOptions(); }
    services::TResp Sincronizar_Socios(int32_t empresa_id, const std::string& sistema_id, const std::string& usuariosis,
                             const DateTime& fechainicio, const TConexionDB& conexionDBQ7,
                             const TConexionDB& conexionDBAdmin, const TSocios& socios, bool parcial) const;

private:
    services::soap::Client client_;
};

// Connect time-out 30 s, the exchange `tiempoesperaMs`. An empty Addr is an error, never a built-in
// address: the request carries the ERP's password.
IWS_SincronizaSociosQ7 GetIWS_SincronizaSociosQ7(bool UseWSDL, const std::string& Addr, long tiempoesperaMs,
                                                  const Settings& settings);

// The settings file's connection definition that conexionDBAdmin carries: a role that may only write
// the synchronisation log (docs/configuration.md).
inline constexpr const char* kDefinicionBitacoraSinc = "ZENTRAFILPG_SINCSOCIOS";

// The receive time-out of INTSS minutes; 300 s when it is empty, 0 or no number.
long tiempoEsperaSincronizacion(int minutos);

}  // namespace zf::erp

#include "erp/sociosq7.h"
#include "organisation/parametrosinterfaz.h"

namespace zf::erp {

// TdmClientes.Sincronizar_Socios after its settings read: the customers sent in one request, the flags
// moved by the answer's errorDesc alone; a time-out after the service logged the run answers with it.
ResultadoSincronizacion sincronizarPorServicio(db::Connection& principal, const Settings& s,
                                               const organisation::TParametrosInterfazQ7& p, int empresa,
                                               const std::string& sistema_id, const std::string& usuariosis,
                                               const DateTime& fechainicio, bool parcial, long tiempoesperaMs);
// The same with the time-out of the company's INTSS: the synchronisation the customer catalog calls
// (catalogs/sincronizacionsocios.h), set by the host at start.
ResultadoSincronizacion sincronizaSociosDelCatalogo(db::Connection& principal, const Settings& s,
                                                    const organisation::TParametrosInterfazQ7& p, int empresa,
                                                    const std::string& sistema_id, const std::string& usuariosis,
                                                    const DateTime& fechainicio, bool parcial);

}  // namespace zf::erp
