/*
 * Sends a company's customers and their bank accounts to the ERP's synchronisation service in one
 * SOAP request and marks them locally as synchronised. The run reads the local rows, builds the
 * whole partner list in memory, calls the service and lets the answer decide which flags move. If
 * the wait times out, it looks for the run's log row before giving up, since the service may have
 * finished by itself. Two company ids are in play: the ERP's equivalent goes into the request and
 * the log lookup, the local one into the customer tables.
 */
#include "erp/sincronizasociosq7.h"

#include <unordered_map>

#include "core/error.h"
#include "core/ini.h"
#include "db/definition.h"

namespace zf::erp {

services::TResp IWS_SincronizaSociosQ7::Sincronizar_Socios(int32_t empresa_id, const std::string& sistema_id,
                                                 const std::string& usuariosis, const DateTime& fechainicio,
                                                 const TConexionDB& conexionDBQ7, const TConexionDB& conexionDBAdmin,
                                                 const TSocios& socios, bool parcial) const {
    // The names given to param are the ones that appear in the message, so they must match the
    // service's own, whatever the C++ arguments are called.
    auto req = client_.request("Sincronizar_Socios");
    req.param("empresa_id", empresa_id)
        .param("sistema_id", sistema_id)
        .param("usuariosis", usuariosis)
        .param("fechainicio", fechainicio)
        .param("conexionDBQ7", conexionDBQ7)
        .param("conexionDBAdmin", conexionDBAdmin)
        .param("socios", socios)
        .param("parcial", parcial);
    return client_.send(req).returned<services::TResp>();
}

IWS_SincronizaSociosQ7 GetIWS_SincronizaSociosQ7(bool UseWSDL, const std::string& Addr, long tiempoesperaMs,
                                                  const Settings& settings) {
    // Trimming first makes an address of blanks count as unconfigured, so it ends in this error
    // and not in a failed request.
    const std::string addr = trim(Addr);
    if (addr.empty()) throw Error("No se ha configurado la dirección del servicio de sincronización de socios del ERP.");
    services::HttpOptions http = services::HttpOptions::fromSettings(settings);
    http.connectTimeoutMs = 30000;
    http.timeoutMs = tiempoesperaMs;
    // The service may stay silent while it works through the customers, so the idle limit is
    // raised to the full wait; a shorter one would cut off a run that is still within its time.
    http.idleTimeoutMs = tiempoesperaMs;
    auto binding = services::soap::rpcEncoded("urn:WS_SincronizaSociosQ7Intf-IWS_SincronizaSociosQ7",
                                              "urn:WS_SincronizaSociosQ7Intf");
    // With UseWSDL the address is that of a description, from which the endpoint of the named
    // service and port is read; otherwise the address is itself the endpoint. The http options are
    // used here before they are moved into the client below.
    std::string endpoint = UseWSDL ? services::soap::endpointFromDescription(services::HttpClient(http), addr,
                                                                             "IWS_SincronizaSociosQ7service",
                                                                             "IWS_SincronizaSociosQ7Port", true, settings)
                                   : addr;
    return IWS_SincronizaSociosQ7(services::soap::Client(std::move(binding), std::move(endpoint), std::move(http)));
}

namespace {

TConexionDB conexionBitacora(const Settings& s) {
    TConexionDB c;
    const std::string& path = s.definitionsPath.empty() ? s.path : s.definitionsPath;
    // Without a settings path or without the section, the request carries a default connection,
    // and the run goes on without an error.
    if (path.empty() || !IniFile::load(path).hasSection(kDefinicionBitacoraSinc)) return c;
    db::ConnectionDefinition d = db::readDefinition(path, kDefinicionBitacoraSinc);
    c.host_db = d.host;
    c.name_db = d.database;
    c.user_db = d.user;
    c.pass_db = d.password;
    // An empty port travels as 0. Text that doesn't start with a number makes std::stoi throw,
    // which stops the run before anything is sent.
    c.port_db = d.port.empty() ? 0 : std::stoi(d.port);
    return c;
}

// cuentas tells whether the bank-account flag may be touched too. The time-out path passes false,
// so there only sincronizado changes.
void marcaSincronizados(db::Connection& c, int empresa, bool parcial, bool cuentas) {
    if (parcial) {
        // A partial run touches only rows whose flag is false; a null flag doesn't satisfy the
        // comparison and stays null.
        c.exec("update clientes set sincronizado = true where empresa_id = $1 and sincronizado = false", empresa);
        if (cuentas)
            c.exec("update clientes set cuentasbanc_sincronizado = true where empresa_id = $1 and cuentasbanc_sincronizado = false",
                   empresa);
    } else if (cuentas) {
        c.exec("update clientes set sincronizado = true, cuentasbanc_sincronizado = false where empresa_id = $1", empresa);
    } else {
        c.exec("update clientes set sincronizado = true where empresa_id = $1", empresa);
    }
}

}  // namespace

ResultadoSincronizacion sincronizarPorServicio(db::Connection& principal, const Settings& s,
                                               const organisation::TParametrosInterfazQ7& p, int empresa,
                                               const std::string& sistema_id, const std::string& usuariosis,
                                               const DateTime& fechainicio, bool parcial, long tiempoesperaMs) {
    db::Result locales = sociosLocales(principal, empresa, parcial);
    db::Result cuentas = cuentasLocales(principal, empresa, parcial);
    // Groups the account rows by customer so each partner finds its own without rescanning. If
    // rows 0 and 1 belong to customer 15 and row 2 to customer 20, the map holds 15 with {0, 1}
    // and 20 with {2}.
    std::unordered_map<int, std::vector<size_t>> cuentasDe;
    for (size_t k = 0; k < cuentas.rowCount(); ++k) cuentasDe[cuentas.get<int>(k, "cliente_id")].push_back(k);
    TConexionDB q7{p.host_bd, p.nombre_bd, p.usuario_bd, p.password_bd, p.puerto_bd};
    TConexionDB admin = conexionBitacora(s);
    TSocios socios;
    for (size_t i = 0; i < locales.rowCount(); ++i) {
        auto t = [&](const char* col) { return locales.get<std::string>(i, col); };
        TSocio so;
        so.socio_id = locales.isNull(i, locales.columnIndex("clave")) ? 0 : locales.get<int>(i, "clave");
        so.naturaleza = t("naturaleza");
        so.nombre_comercial = t("composite_name");
        so.razon_social = t("nombre_comercial_t");
        so.direccion = t("direccion_t");
        so.codigo_postal = t("codigo_postal_t");
        so.rfc = t("rfc_t");
        so.tipo = t("tipo_t");
        so.dias_credito = locales.isNull(i, locales.columnIndex("cc_cred_dias")) ? 0 : locales.get<int>(i, "cc_cred_dias");
        so.email = t("email_t");
        so.ciudad = t("ciudad_t");
        so.estado = t("estado_t");
        so.estatus = t("estatus_rec");
        so.sincronizaCuentas = locales.get<bool>(i, "cuentas_ok");
        auto it = cuentasDe.find(locales.get<int>(i, "cliente_id"));
        // Accounts are attached only when cuentas_ok is false; otherwise the partner goes out with
        // an empty list. The lookup uses find because operator[] would add an entry for each
        // customer without accounts.
        if (!so.sincronizaCuentas && it != cuentasDe.end())
            for (size_t k : it->second)
                so.cuentasBancSocios.push_back(
                    {cuentas.get<int>(k, "cliente_cuenta_bancaria_id"), cuentas.get<int>(k, "banco_id"),
                     cuentas.get<std::string>(k, "cuenta_bancaria"), cuentas.get<std::string>(k, "banco_sucursal"),
                     cuentas.get<std::string>(k, "banco_clabe"), cuentas.get<std::string>(k, "banco_plaza"),
                     cuentas.get<int>(k, "banco_clave_proveedor"), cuentas.get<std::string>(k, "estatus"),
                     cuentas.get<std::string>(k, "cuenta_principal")});
        socios.push_back(std::move(so));
    }
    ResultadoSincronizacion r;
    try {
        IWS_SincronizaSociosQ7 ws = GetIWS_SincronizaSociosQ7(false, p.url_wsSS, tiempoesperaMs, s);
        services::TResp resp = ws.Sincronizar_Socios(p.empresa_equivalente, sistema_id, usuariosis, fechainicio, q7, admin,
                                           socios, parcial);
        // Only an empty errorDesc moves the flags; after a refusal they stay as they were. The
        // folio and the text are returned in both cases.
        if (resp.errorDesc.empty()) marcaSincronizados(principal, empresa, parcial, true);
        r.folio = resp.documento_id;
        r.resultado = resp.errorDesc;
    } catch (const services::TimeoutError&) {
        // The service may have finished the run after we stopped waiting: its log row tells.
        r.folio = buscaSincronizacion(principal, p.empresa_equivalente, usuariosis, fechainicio, parcial);
        // Folio 0 means no log row was found, so the original time-out goes on to the caller and
        // no flag moves.
        if (r.folio == 0) throw;
        marcaSincronizados(principal, empresa, parcial, false);
        r.resultado = "";
    }
    return r;
}

// Converts minutes to milliseconds: 2 gives 120000, while 0 or a negative number gives 300000. The
// widening to long comes before the product; where long has 32 bits, the result fits up to 35791
// minutes.
long tiempoEsperaSincronizacion(int minutos) { return minutos > 0 ? long(minutos) * 60000L : 300000L; }

ResultadoSincronizacion sincronizaSociosDelCatalogo(db::Connection& principal, const Settings& s,
                                                    const organisation::TParametrosInterfazQ7& p, int empresa,
                                                    const std::string& sistema_id, const std::string& usuariosis,
                                                    const DateTime& fechainicio, bool parcial) {
    return sincronizarPorServicio(principal, s, p, empresa, sistema_id, usuariosis, fechainicio, parcial,
                                  tiempoEsperaSincronizacion(p.tiempo_wsSS));
}

}  // namespace zf::erp
