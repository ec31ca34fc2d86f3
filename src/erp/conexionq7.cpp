/*
 * Holds the connection to a company's ERP database, answers the catalog questions the senders'
 * checks ask, and runs a batch with one transaction per document. ConectarQ7 reads the parameters
 * and hands them to define, which discards the old connection; db() then builds a new one from
 * def_. A caller may also call define alone and leave the opening to unaTransaccionPorDocumento.
 * Since conn_ and pool_ are made from a copy of def_, a changed definition takes effect through
 * define's resets. Failures become coded texts in traduceErrorQ7.
 */
#include "erp/conexionq7.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <vector>

#include "core/error.h"
#include "core/generalutils.h"
#include "core/text.h"
#include "core/ini.h"
#include "db/pool.h"
#include "db/result.h"
#include "organisation/sparametros.h"

namespace zf::erp {

namespace {

// The ERP's connect time-out, in seconds.
constexpr int kTiempoConexion = 30;

// Code points of UTF-8 text (ill-formed bytes count one each).
std::vector<char32_t> puntos(std::string_view s) {
    std::vector<char32_t> v;
    for (size_t i = 0; i < s.size();) {
        unsigned char ch = s[i];
        // The lead byte's high bits give the sequence length; a stray continuation byte counts as
        // one. For Ñ, C3 91: C3 >> 5 is 6, so two bytes.
        size_t n = ch < 0x80 ? 1 : (ch >> 5) == 6 ? 2 : (ch >> 4) == 14 ? 3 : (ch >> 3) == 30 ? 4 : 1;
        // A sequence cut off by the end of the text is taken as single bytes, which keeps the loop
        // below from reading past it.
        if (i + n > s.size()) n = 1;
        // The mask strips the length bits: C3 & 1F is 3, and joining the low six bits of 91 gives
        // D1, the code point of Ñ.
        char32_t cp = n == 1 ? ch : ch & (0x7F >> n);
        for (size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        v.push_back(cp);
        i += n;
    }
    return v;
}

bool digito(char32_t c) { return c >= U'0' && c <= U'9'; }

// Both positions must exist and hold ASCII digits; the caller checks that first.
int numero(const std::vector<char32_t>& v, size_t desde) { return int(v[desde] - U'0') * 10 + int(v[desde + 1] - U'0'); }

}  // namespace

bool hayFila(db::Connection& q7, std::string_view sql, const db::Params& p) { return q7.run(sql, p).rowCount() > 0; }

TParametrosConexionQ7 getParametrosConexion(db::Connection& principal, const Settings& s, int empresa) {
    TParametrosConexionQ7 p;
    db::Result r = principal.query(R"(
        select clave, valor from parametros
         where empresa_id = $1 and clave in ('INTHB', 'INTPB', 'INTNB', 'INTUB', 'INTCB'))",
                                   empresa);
    // Error is still true from its initializer, so a company without these parameters counts as
    // incomplete.
    if (r.rowCount() == 0) return p;
    for (size_t i = 0; i < r.rowCount(); ++i) {
        std::string clave = r.get<std::string>(i, 0);
        std::string valor = organisation::valorEnClaro(s, clave, r.get<std::string>(i, 1));
        if (clave == "INTHB") p.host = valor;
        else if (clave == "INTPB") p.puerto = valor;
        else if (clave == "INTNB") p.bd = valor;
        else if (clave == "INTUB") p.usuario = valor;
        else if (clave == "INTCB") p.password = valor;
    }
    // The port is left out on purpose: a blank one falls back to the default in ConectarQ7.
    p.Error = trim(p.host).empty() || trim(p.bd).empty() || trim(p.usuario).empty() || trim(p.password).empty();
    return p;
}

// Keeps a pointer, so the Settings object must outlive this one.
ConexionQ7::ConexionQ7(const Settings& s) : settings_(&s) {}
// Defined here because the header only forward-declares Pool, and unique_ptr needs the complete
// type to destroy it.
ConexionQ7::~ConexionQ7() = default;

// With incomplete settings it returns before define, so an earlier definition and connection stay
// in place.
bool ConexionQ7::ConectarQ7(db::Connection& principal, int empresa) {
    TParametrosConexionQ7 p = getParametrosConexion(principal, *settings_, empresa);
    if (p.Error) return false;
    db::ConnectionDefinition d;
    d.host = p.host;
    d.database = p.bd;
    d.user = p.usuario;
    d.password = p.password;
    // The port only when it is one; otherwise libpq's default.
    std::string puerto = trim(p.puerto);
    // The whole text must be a number in range: "5432x" stops before the end, "70000" exceeds
    // 65535, and a value too large for int sets ec. In these cases d.port is left alone.
    int n = 0;
    auto [end, ec] = std::from_chars(puerto.data(), puerto.data() + puerto.size(), n);
    if (!puerto.empty() && ec == std::errc() && end == puerto.data() + puerto.size() && n >= 1 && n <= 65535)
        d.port = std::to_string(n);
    define(d);
    db().open();
    return abierta();
}

// The time-out and SSL mode set here replace those in the definition passed in. Resetting conn_
// makes db() build anew; it goes before pool_, from which it was made.
void ConexionQ7::define(const db::ConnectionDefinition& d) {
    cierra();
    def_ = d;
    def_.connectTimeout = kTiempoConexion;
    def_.sslmode = settings_->ini.get("erp", "sslmode", "");
    conn_.reset();
    pool_.reset();
}

// Creates the connection object without calling open(); ConectarQ7 and unaTransaccionPorDocumento
// do that themselves.
db::Connection& ConexionQ7::db() {
    if (!conn_) {
        db::ConnectionDefinition d = def_;
        // No idle sessions: every ConectarQ7 logs in with the settings of that moment.
        pool_ = std::make_unique<db::Pool>([d] { return d; }, 0);
        conn_ = std::make_unique<db::Connection>(*pool_);
    }
    return *conn_;
}

bool ConexionQ7::abierta() const { return conn_ && conn_->isOpen(); }

// The object and its definition remain, so db().open() can be called again without a new define.
void ConexionQ7::cierra() {
    if (conn_) conn_->close();
}

TRespuestaValidacion validaConexion(int documento_id, const db::ConnectionDefinition& d) {
    TRespuestaValidacion r{documento_id, ""};
    struct Caso {
        std::string valor;
        const char* vacio;
        const char* largo;
    };
    const Caso casos[] = {
        {trim(d.host), "C00100 - No se especificó el host de la base de datos.",
         "C00101 - El host no debe exceder los 50 caracteres."},
        {trim(d.database), "C00110 - No se especificó el nombre de la base de datos.",
         "C00111 - El nombre de la base de datos no debe exceder los 50 caracteres."},
        {trim(d.user), "C00120 - No se especificó el usuario de la base de datos.",
         "C00121 - El usuario de la base de datos no debe exceder los 50 caracteres."},
        {trim(d.password), "C00130 - No se especificó la contraseña del usuario de la base de datos.",
         "C00131 - La contraseña no debe exceder los 50 caracteres."}};
    for (const Caso& c : casos) {
        // A value can fail one of the two tests at most: empty is length 0, too long starts at 51
        // characters, and exactly 50 passes.
        if (c.valor.empty()) r.errorDesc += std::string(c.vacio) + "\r";
        if (utf8Length(c.valor) > 50) r.errorDesc += std::string(c.largo) + "\r";
    }
    return r;
}

bool ExisteSistema(db::Connection& q7, const std::string& sistema_id) {
    return hayFila(q7, "select 1 from cp_ws_sistemas where cpws_id_sistema = $1", {db::toParam(sistema_id)});
}

bool ExisteEmpresa(db::Connection& q7, int empresa) {
    return hayFila(q7, "select 1 from ge_empresas where geem_id_empresa = $1", {db::toParam(empresa)});
}

bool PerteneceRFCAEmp(db::Connection& q7, int empresa, const std::string& rfc) {
    return hayFila(q7, "select 1 from ge_empresas where geem_rfc = $2 and geem_id_empresa = $1",
                   {db::toParam(empresa), db::toParam(rfc)});
}

// Looks across companies; PerteneceSucAEmp is the one that ties the plant to its company.
bool ExisteSucursal(db::Connection& q7, int sucursal) {
    return hayFila(q7, "select 1 from ge_plantas where gept_id_planta = $1", {db::toParam(sucursal)});
}

bool PerteneceSucAEmp(db::Connection& q7, int empresa, int sucursal) {
    return hayFila(q7, "select 1 from ge_plantas where gept_id_empresa = $1 and gept_id_planta = $2",
                   {db::toParam(empresa), db::toParam(sucursal)});
}

bool ExisteRFCSocioNegocio(db::Connection& q7, int empresa, const std::string& rfc) {
    return hayFila(q7, "select 1 from co_socios_negocio where cosn_id_empresa = $1 and cosn_rfc = $2",
                   {db::toParam(empresa), db::toParam(rfc)});
}

bool ExisteRFCSocioNegocioActivo(db::Connection& q7, int empresa, const std::string& rfc) {
    return hayFila(q7,
                   "select 1 from co_socios_negocio where cosn_id_empresa = $1 and cosn_rfc = $2 and cosn_estatus_rec = 'A'",
                   {db::toParam(empresa), db::toParam(rfc)});
}

// The year is settled before the month: with closings 2022/12 and 2023/3 the latest is March 2023,
// where the greatest month overall would wrongly give December.
bool esPeriodoValido(db::Connection& q7, int empresa, const std::string& modulo, const DateTime& fecha) {
    // The greatest month of the latest closed year.
    db::Result r = q7.query(R"(
        select geci_anio, geci_mes from ge_cierres
         where geci_id_empresa = $1 and geci_modulo = $2
           and geci_anio = (select max(geci_anio) from ge_cierres where geci_id_empresa = $1 and geci_modulo = $2)
         order by geci_mes desc limit 1)",
                            empresa, modulo);
    // A module with no closing yet accepts any date.
    if (r.rowCount() == 0) return true;
    // After a June 2023 closing the limit is the end of 30 June, so 1 July at 00:00 is the first
    // valid moment.
    Date fin = finDeMes(r.get<int>(0, 0), r.get<int>(0, 1));
    DateTime ultimo{fin.year, fin.month, fin.day, 23, 59, 59, 999000};
    return fecha > ultimo;
}

// 0 stands for no active partner. Should several active rows share the RFC, limit 1 without an
// order takes whichever the database returns first.
int obtenerSocioXRFC(db::Connection& q7, int empresa, const std::string& rfc) {
    return q7.value<std::optional<int>>(R"(
        select cosn_id_socio_negocio from co_socios_negocio
         where cosn_id_empresa = $1 and cosn_rfc = $2 and cosn_estatus_rec = 'A' limit 1)",
                                        empresa, rfc)
        .value_or(0);
}

// The length alone chooses the form; the second argument is ignored. Past the initial non-digits
// and six date digits, the last three characters are not examined.
bool esRFCValido(const std::string& rfc, const std::string&) {
    std::vector<char32_t> v = puntos(rfc);
    size_t letras = 0;
    if (v.size() == 13) letras = 4;
    else if (v.size() == 12) letras = 3;
    else return false;
    for (size_t i = 0; i < letras; ++i)
        if (digito(v[i])) return false;
    for (size_t i = letras; i < letras + 6; ++i)
        if (!digito(v[i])) return false;
    int yy = numero(v, letras), mm = numero(v, letras + 2), dd = numero(v, letras + 4);
    // The two-digit year goes to the calendar as it is. Year 00 becomes 1996, a leap year, so
    // 000229 passes while 010229 does not.
    int anio = yy == 0 ? 1996 : yy;
    // The month is checked before finDeMes uses it to get the last day.
    if (mm < 1 || mm > 12 || dd < 1) return false;
    return dd <= finDeMes(anio, mm).day;
}

bool esFlotanteValido(const Currency& numero) {
    int64_t u = numero.units();
    // The last two digits of the units must be zero, which is what limits the amount to two
    // decimals.
    if (u % 100 != 0) return false;
    // Adding 1 before negating avoids overflow at the lowest int64 value: -500 becomes 499, then
    // 500. Trailing zeros are then dropped, so 1234500 units count as five digits and zero counts
    // as none.
    uint64_t a = u < 0 ? uint64_t(-(u + 1)) + 1 : uint64_t(u);
    while (a != 0 && a % 10 == 0) a /= 10;
    int digitos = 0;
    for (; a != 0; a /= 10) ++digitos;
    return digitos <= 15;
}

std::string obtenerUsuarioWS(const std::string&) { return "WSGENERACXP"; }

// The unsigned cast matters: UTF-8 bytes above 7F would be negative as signed char and be trimmed
// as control characters. Text of blanks alone gives an empty string.
std::string recorta(std::string_view s) {
    size_t a = 0, b = s.size();
    while (a < b && static_cast<unsigned char>(s[a]) <= ' ') ++a;
    while (b > a && static_cast<unsigned char>(s[b - 1]) <= ' ') --b;
    return std::string(s.substr(a, b - a));
}

// Zero padding keeps the eight positions fixed: 5 March 2024 gives "20240305".
std::string fechaQ7(const Date& d) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d%02d%02d", d.year, d.month, d.day);
    return buf;
}

// The time of day is dropped.
std::string fechaQ7(const DateTime& d) { return fechaQ7(d.date()); }

std::string traduceErrorQ7(const std::exception& e, const db::ConnectionDefinition& d, Ruta ruta) {
    const bool envio = ruta == Ruta::Envio;
    // The cast gives null for other exceptions, which go on to the general text below, as does a
    // connection failure of kind Other.
    if (const auto* c = dynamic_cast<const db::ConnectError*>(&e)) {
        switch (c->failure()) {
            case db::ConnectFailure::HostUnreachable:
                return envio ? "C00102 - No se pudo conectar al host: " + d.host +
                                   " Verifique que el dato es correcto y que tenga acceso."
                             : "C00102 - No se pudo conectar al host: Verifique que el dato es correcto y que tenga acceso.";
            case db::ConnectFailure::DatabaseMissing:
                return envio ? "C00112 - No se pudo conectar a la base de datos: " + d.database +
                                   "  Verifique que el dato es correcto."
                             : "C00112 - No se pudo conectar a la base de datos: Verifique que el dato es correcto.";
            case db::ConnectFailure::LoginRefused:
                return "C00122 - El usuario y/o contraseña de la base de datos son inválidos";
            case db::ConnectFailure::Refused:
                return "C00141 - Verifique que el dato del puerto sea correcto y se encuentre accesible.";
            case db::ConnectFailure::Other:
                break;
        }
    }
    std::string m = e.what();
    // On the synchronisation route a message containing "Error", with that capital, passes
    // unchanged. On the sending route, a failed credit update is reported behind the E00100
    // prefix.
    if (!envio && m.find("Error") != std::string::npos) return m;
    return "E00100 - Ocurrió un error interno: " + m;
}

}  // namespace zf::erp

namespace zf::erp {

// Adds one answer per id, in order, whether the document was refused, failed or was committed;
// callers can match answers by position.
std::vector<TRespuestaValidacion> unaTransaccionPorDocumento(
    ConexionQ7& q7, const std::vector<int>& ids,
    const std::function<TRespuestaValidacion(db::Connection&, size_t)>& cuerpo) {
    std::vector<TRespuestaValidacion> respuestas;
    try {
        for (size_t i = 0; i < ids.size(); ++i) {
            // The definition is the same for the whole batch, so faulty settings give each
            // document the same messages without a connection attempt.
            TRespuestaValidacion v = validaConexion(ids[i], q7.definicion());
            if (!v.errorDesc.empty()) {
                respuestas.push_back(v);
                continue;
            }
            try {
                db::Connection& c = q7.db();
                // Inside the try, so a failure to connect becomes this document's answer and the
                // next one calls open() again.
                c.open();
                // Scoped to the try block: if cuerpo throws, tx is destroyed uncommitted before
                // the error is translated.
                db::Transaction tx(c);
                v = cuerpo(c, i);
                tx.commit();
                // Recorded after the commit, so a commit that fails yields an error answer and not
                // a success.
                respuestas.push_back(v);
            } catch (const std::exception& e) {
                respuestas.push_back({ids[i], traduceErrorQ7(e, q7.definicion(), Ruta::Envio)});
            }
        }
    } catch (...) {
        // Reached by what the inner catch does not take, such as an exception outside
        // std::exception; the connection is closed before the caller sees it.
        q7.cierra();
        throw;
    }
    q7.cierra();
    return respuestas;
}

}  // namespace zf::erp
