// The ERP's database: the connection built from the company's parameters at each ConectarQ7, the
// checks against the ERP's catalogs that every sender shares, and the connection-error codes.
#pragma once
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/settings.h"
#include "core/textoerp.h"
#include "core/value.h"
#include "db/connection.h"
#include "db/definition.h"

namespace zf::db {
class Pool;
}

namespace zf::erp {

// The company's connection settings for the ERP database (INTHB, INTPB, INTNB, INTUB, INTCB).
struct TParametrosConexionQ7 {
    std::string host, bd, puerto, usuario, password;
    bool Error = true;
};

// TRespuestaValidacion and TResp: a document's id and its messages, each ended by one CR; empty
// when it passed.
struct TRespuestaValidacion {
    int documento_id = 0;
    std::string errorDesc;
};
using TResp = TRespuestaValidacion;

// getParametrosConexion on the main connection; INTCB comes back opened.
TParametrosConexionQ7 getParametrosConexion(db::Connection& principal, const Settings& s, int empresa);

// ConexionPostgresQ7: closed until ConectarQ7 opens it; its definition is rebuilt on every ConectarQ7.
class ConexionQ7 {
public:
    explicit ConexionQ7(const Settings& s);
    ~ConexionQ7();
    ConexionQ7(const ConexionQ7&) = delete;
    ConexionQ7& operator=(const ConexionQ7&) = delete;

    // False without touching the connection when the settings are incomplete; a failure to connect
    // raises db::ConnectError.
    bool ConectarQ7(db::Connection& principal, int empresa);
    // The definition as if it connected, for a caller that opens it later (and the tests).
    void define(const db::ConnectionDefinition& d);

    db::Connection& db();  // opens on first use with the current definition
    const db::ConnectionDefinition& definicion() const { return def_; }
    bool abierta() const;
    void cierra();

private:
    const Settings* settings_;
    db::ConnectionDefinition def_;
    std::unique_ptr<db::Pool> pool_;
    std::unique_ptr<db::Connection> conn_;
};

// validaConexion: C00100 to C00131 over the definition's host, database, user and password.
TRespuestaValidacion validaConexion(int documento_id, const db::ConnectionDefinition& d);

// The existence checks, on the ERP connection.
bool ExisteSistema(db::Connection& q7, const std::string& sistema_id);
bool ExisteEmpresa(db::Connection& q7, int empresa);
bool PerteneceRFCAEmp(db::Connection& q7, int empresa, const std::string& rfc);
bool ExisteSucursal(db::Connection& q7, int sucursal);
bool PerteneceSucAEmp(db::Connection& q7, int empresa, int sucursal);
bool ExisteRFCSocioNegocio(db::Connection& q7, int empresa, const std::string& rfc);
bool ExisteRFCSocioNegocioActivo(db::Connection& q7, int empresa, const std::string& rfc);
// The date is valid when it is later than the last instant of the latest closed month of the module.
bool esPeriodoValido(db::Connection& q7, int empresa, const std::string& modulo, const DateTime& fecha);
int obtenerSocioXRFC(db::Connection& q7, int empresa, const std::string& rfc);

// The RFC's form alone: 13 characters a natural person, 12 a legal one, with a real date (YY 00 is 1996).
bool esRFCValido(const std::string& rfc, const std::string& tipoPersona = "");
// At most two decimals within 15 significant digits.
bool esFlotanteValido(const Currency& numero);
std::string obtenerUsuarioWS(const std::string& clave);
// Trimming as the checks count lengths: blanks and control characters at either end.
std::string recorta(std::string_view s);
// A date as the ERP's date columns hold it: "yyyymmdd".
std::string fechaQ7(const DateTime& d);
std::string fechaQ7(const Date& d);

// Whether the lookup returns a row.
bool hayFila(db::Connection& q7, std::string_view sql, const db::Params& p);

// Which column of the connection-error table applies.
enum class Ruta { Sincronizacion, Envio };
// The text a failure on the ERP database is reported with: C00102, C00112, C00122, C00141 from what
// libpq reported of the connection, else "E00100 - Ocurrió un error interno: " and the message.
std::string traduceErrorQ7(const std::exception& e, const db::ConnectionDefinition& d, Ruta ruta);

// The senders' batch: per document (its local id in `ids`) the connection settings checked, then
// `cuerpo` run in one ERP transaction of its own and committed, its answer kept; a failure is
// translated and confined to that document. The connection is closed at the end.
std::vector<TRespuestaValidacion> unaTransaccionPorDocumento(
    ConexionQ7& q7, const std::vector<int>& ids,
    const std::function<TRespuestaValidacion(db::Connection&, size_t)>& cuerpo);

}  // namespace zf::erp
