// TdmSAutenticacion: login, version check and the user's visible companies and branches.
#include <openssl/evp.h>

#include <cctype>

#include "core/nombrelugar.h"
#include "rpc/registry.h"
#include "rpc/companyreach.h"

namespace zf::security {

namespace {

// The stored digest: MD5 in upper-case hex over the single-byte form of the password, where every
// character outside 7-bit ASCII counts as one question mark (stored rows and clients rely on it).
std::string passwordDigest(const std::string& password) {
    // Works on UTF-8 input, byte by byte. "año1" arrives as 61 C3 B1 6F 31: C3 is a lead byte and
    // adds one question mark, B1 is a continuation byte and adds nothing, so "a?o1" is what gets
    // hashed. Changing this reduction would make stored digests of such passwords stop matching.
    std::string bytes;
    // The loop variable has to be unsigned: with a signed char, bytes from 0x80 up would be
    // negative and pass the ASCII test below.
    for (unsigned char c : password) {
        if (c < 0x80) bytes += char(c);
        else if ((c & 0xC0) != 0x80) bytes += '?';  // lead byte of a UTF-8 sequence
    }
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    // EVP_Digest returns 0 on failure, and md then holds nothing usable. Throwing here keeps such
    // a value from being stored or compared as a password.
    if (!EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_md5(), nullptr))
        throw Error("No se pudo calcular el resumen de la contraseña");
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    // The high half of each byte comes first, so 0x3F gives "3F". MD5 yields 16 bytes, hence 32
    // characters; len, not the larger buffer size, sets the limit.
    for (unsigned i = 0; i < len; ++i) {
        out += kHex[md[i] >> 4];
        out += kHex[md[i] & 0xF];
    }
    return out;
}

// Lets a digest stored with lower-case hex digits match passwordDigest, which writes capitals. The
// cast is needed because std::toupper is undefined for negative char values.
std::string upper(std::string s) {
    for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Compared exactly, including case, with the typed login name and with usuarios.clave. The SQL in
// validarUsuario and actualizarPsw spells the same literal out, so a change here has to be made
// there too.
constexpr const char* kSuperuser = "SUPERUSER";

// Per branch s: the station system's shift tolerance, whether it has one, its name and the
// place with the mis-decoded capitals repaired.
const std::string kBranchColumns = R"(
       coalesce((select case when t.valor ~ '^\s*[-+]?[0-9]+(\.[0-9]*)?\s*$' then btrim(t.valor)::numeric end
                   from so_parametros t
                  where t.empresa_id = s.empresa_id and t.sucursal_id = s.sucursal_id and t.clave = 'TOLTR'
                    and t.descripcion_so = (select o.descripcion_so from so_parametros o
                                             where o.empresa_id = s.empresa_id and o.sucursal_id = s.sucursal_id
                                               and o.clave = 'SOTIE' and o.valor = 'S' limit 1)
                  limit 1), 0::numeric) as tolerancia_turno_so,
       coalesce((select left(t.valor, 1) from so_parametros t
                  where t.empresa_id = s.empresa_id and t.sucursal_id = s.sucursal_id and t.clave = 'SOTIE'
                  limit 1), 'N')::varchar(1) as param_tiene_so,
       coalesce((select left(t.valor, 50) from so_parametros t
                  where t.empresa_id = s.empresa_id and t.sucursal_id = s.sucursal_id and t.clave = 'SONOM'
                  limit 1), '')::varchar(50) as param_descripcion_so,
       )" + nombreLugarReparado(R"(
              coalesce((select m.nombre from municipios m
                         where m.municipio_id = s.municipio_id
                           and m.entidad_federativa_id = s.entidad_federativa_id limit 1), '')
              || ', ' ||
              coalesce((select f.nombre from entidades_federativas f
                         where f.entidad_federativa_id = s.entidad_federativa_id limit 1), ''))",
                                                  "'?Â'", 100) +
                                  R"(::varchar(100) as "SucursalUbicacion")";

}  // namespace

// The methods share their state through session(). validarUsuario fills in who is logged in;
// actualizacionDePswNecesaria leaves a user id in passwordSetupFor, which actualizarPsw consumes
// when nobody is logged in. The company and branch lists take the user as an argument and choose
// between granted rows and the superuser's wider view by that user's clave, not by the session's
// superuser flag.
class TdmSAutenticacion final : public rpc::ServerModule {
public:
    using ServerModule::ServerModule;

    // A rejected login returns false with the reason in msgError; the other reference parameters
    // are filled only on success. A database or digest failure leaves through guarded instead of
    // through msgError.
    bool validarUsuario(const std::string& usuario, const std::string& password, int& idUsuario,
                        std::string& claveUsuario, std::string& nombreUsuario, std::string& msgError) {
        // Comes before any check, so the earlier login is ended whatever the outcome of the new
        // one.
        session().logOut();
        return guarded("Error en tdmSAutenticacion.validarUsuario ", [&] {
            // idUsuario is not reset along with the texts. After a rejection it still has the
            // value the caller passed in, so the return value has to be checked first.
            claveUsuario.clear();
            nombreUsuario.clear();
            msgError.clear();
            std::string digest = passwordDigest(password);
            // Without the setting the superuser cannot log in at all.
            bool superuserPassword =
                usuario == kSuperuser && verifyPassword(password, settings().superuserPasswordHash);
            // Creates the superuser's row or brings its digest in line with the configured
            // password, so that the ordinary comparison further down succeeds. On an existing row
            // only nombre and contrasenia change; estatus stays as it was, and the query below
            // still demands 'AC'. The conflict clause relies on a unique clave.
            if (superuserPassword) {
                // On its own, outside any transaction: a later failure of the call keeps it.
                db().exec(R"(
                    insert into usuarios (nombre, clave, contrasenia, estatus, rol, clasificacion, abreviatura)
                    values ('SUPERUSER', 'SUPERUSER', $1, 'AC', 'ADMON', 'ADMON', 'SU')
                    on conflict (clave) do update set nombre = 'SUPERUSER', contrasenia = excluded.contrasenia)",
                          digest);
            }
            // The status is part of the condition, so a user who exists but is not 'AC' gets the
            // same answer as an unknown one.
            auto r = db().query(R"(
                select usuario_id, contrasenia, nombre, clave
                  from usuarios
                 where clave = $1 and estatus = 'AC')", usuario);
            if (r.rowCount() == 0) {
                msgError = "Usuario no válido";
                ++session().failedLogins;
                return false;
            }
            // For the superuser a matching stored digest is not enough: the password must also
            // have passed verifyPassword against the setting. For other users superuserPassword is
            // false and plays no part.
            bool valid = digest == upper(r.get<std::string>(0, "contrasenia")) &&
                         (usuario != kSuperuser || superuserPassword);
            if (!valid) {
                msgError = "Contraseña no válida";
                ++session().failedLogins;
                return false;
            }
            nombreUsuario = r.get<std::string>(0, "nombre");
            idUsuario = r.get<int>(0, "usuario_id");
            claveUsuario = r.get<std::string>(0, "clave");
            // The session is filled only after both the row and the password have been accepted.
            // actualizarPsw later decides from usuarioId and superuser whose password may be
            // changed.
            auto& s = session();
            s.authenticated = true;
            s.usuarioId = idUsuario;
            s.clave = claveUsuario;
            s.superuser = claveUsuario == kSuperuser;
            // The count covers unknown users and wrong passwords alike, and one successful login
            // sets it back to zero.
            s.failedLogins = 0;
            return true;
        });
    }

    // Compares the texts exactly, with no notion of older or newer: for "OV" a client sending
    // "1.24" is refused because the server's answer is "1.24a".
    bool validaVersion(const std::string& versionCliente, const std::string& aplicacionId) {
        return versionCliente == getServerVersion(aplicacionId);
    }

    // validaVersion takes its expected value from here, so a new client release needs its version
    // changed in this one place. The ids are case-sensitive.
    std::string getServerVersion(const std::string& aplicacionId) {
        if (aplicacionId == "ZF") return "1.38";
        if (aplicacionId == "OV") return "1.24a";
        return "";
    }

    // The two ids differ in role: id_usuario is an output, the id found for the name in usuario,
    // while usuario_id only goes into the log. An unknown name raises an error rather than
    // returning false.
    bool actualizacionDePswNecesaria(const std::string& usuario, int& id_usuario, int usuario_id) {
        log("Inicia", "TdmSAutenticacion.actualizacionDePswNecesaria", "", usuario_id);
        bool necesaria = guarded("Error en TdmSAutenticacion.actualizacionDePswNecesaria. ", [&] {
            // Only an empty or all-spaces password counts as needing setup; a NULL one does not.
            // The explicit null test also makes the column plain false for NULL, so the bool read
            // below never meets a null.
            auto r = db().query(R"(
                select usuario_id, contrasenia is not null and btrim(contrasenia) = '' as necesaria
                  from usuarios
                 where clave = $1
                 limit 1)", usuario);
            // Zero stands for "no row", and the caller's id_usuario already holds it when the
            // error is thrown.
            id_usuario = r.rowCount() ? r.get<int>(0, "usuario_id") : 0;
            if (id_usuario == 0) throw Error("El usuario " + usuario + " no existe.");
            // Each successful lookup replaces the previous permission. If user 7 has a blank
            // password, 7 is remembered; asking next about a user who has a password puts it back
            // to 0, and 7 can no longer be set up.
            bool blank = r.get<bool>(0, "necesaria");
            // The one user whose first password this connection may then set before login.
            session().passwordSetupFor = blank ? id_usuario : 0;
            return blank;
        });
        // Stands outside guarded, so the closing entry is written only when the lookup returned
        // normally.
        log("Finaliza", "TdmSAutenticacion.actualizacionDePswNecesaria", "", usuario_id);
        return necesaria;
    }

    // The client sends the digest itself. Before login only the first password of the user that
    // actualizacionDePswNecesaria found without one, on this connection, may be set, and once;
    // another user's password needs the superuser.
    void actualizarPsw(const std::string& password, int usuario_id) {
        logged("TdmSAutenticacion.actualizarPsw", usuario_id,
               "Error en TdmSAutenticacion.actualizarPsw. ", [&] {
            // This method can be called without a login, so it does its own access check: the
            // branch below handles the first password, the rest handles a logged-in user.
            auto& s = session();
            if (!s.authenticated) {
                int64_t n = 0;
                // Zero in passwordSetupFor means nobody, so an incoming id of 0 must be ruled out
                // or the two zeros would match. The update tests for a blank password again
                // because another connection may have set one since the lookup; in that case no
                // row changes.
                if (usuario_id != 0 && usuario_id == s.passwordSetupFor)
                    n = db().exec(R"(
                        update usuarios set contrasenia = $1
                         where usuario_id = $2 and clave <> 'SUPERUSER'
                           and contrasenia is not null and btrim(contrasenia) = '')",
                                  password, usuario_id);
                // Cleared whether or not a row was updated, so a further attempt has to go through
                // actualizacionDePswNecesaria again.
                s.passwordSetupFor = 0;
                // Zero covers both cases: the user was not the remembered one, or the row no
                // longer qualified.
                if (n == 0) throw Error("Acceso denegado: inicie sesión para cambiar la contraseña.");
                return;
            }
            if (usuario_id != s.usuarioId && !s.superuser)
                throw Error("Acceso denegado: solo el superusuario cambia la contraseña de otro usuario.");
            // The digest is stored as received, without passing through passwordDigest.
            // validarUsuario upper-cases the stored value before comparing, so hex digits of
            // either case will do.
            db().exec("update usuarios set contrasenia = $1 where usuario_id = $2", password, usuario_id);
        });
    }

    // An ordinary user gets the active companies granted for the application. The superuser gets
    // the active companies that have at least one branch, whatever the application and the
    // branch's status.
    Dataset usuarioEmpresas(int usuario, const std::string& aplicacionId) {
        return guarded("Error en tdmSAutenticacion.usuarioEmpresas ", [&] {
            visibleUser(usuario);
            // Asks about the requested user, not the caller: a superuser who asks for an ordinary
            // user gets that user's granted companies. DISTINCT ON folds repeated grants and needs
            // its column first in ORDER BY, which is why this list is sorted by id and the
            // superuser's by clave.
            if (!isSuperuser(usuario))
                return dataset(R"(
                    select distinct on (e.empresa_id)
                           e.empresa_id, e.clave, e.nombre_comercial, e.rfc, e.caption_sucursal,
                           e.caption_sucursal_plural, e.grupo_empresa_id
                      from usuarios_empresas ue
                      join empresas e on e.empresa_id = ue.empresa_id
                     where ue.usuario_id = $1 and ue.aplicacion_id = $2 and e.estatus = 'AC'
                     order by e.empresa_id)", usuario, aplicacionId);
            return dataset(R"(
                select e.empresa_id, e.clave, e.nombre_comercial, e.rfc, e.caption_sucursal,
                       e.caption_sucursal_plural, e.grupo_empresa_id
                  from empresas e
                 where e.estatus = 'AC' and exists (select 1 from sucursales s where s.empresa_id = e.empresa_id)
                 order by e.clave)");
        });
    }

    // Both queries must call sucursales "s", since the subqueries in kBranchColumns refer to that
    // alias. They must also supply the commas around the fragment, which neither starts nor ends
    // with one. Clave stands before the fragment in one result and after it in the other, so
    // columns are best read by name.
    Dataset usuarioSucursales(int usuario, const std::string& aplicacionId) {
        return guarded("Error en tdmSAutenticacion.usuarioSucursales ", [&] {
            visibleUser(usuario);
            if (!isSuperuser(usuario))
                return dataset(std::string(R"(
                    select distinct on (s.sucursal_id)
                           s.empresa_id, s.sucursal_id, s.nombre, s.clave,)") + kBranchColumns + R"(,
                           s.sucursal_equivalencia
                      from usuarios_sucursales us
                      join sucursales s on s.empresa_id = us.empresa_id and s.sucursal_id = us.sucursal_id
                     where us.usuario_id = $1 and us.aplicacion_id = $2 and s.estatus = 'AC'
                     order by s.sucursal_id)", usuario, aplicacionId);
            return dataset(std::string(R"(
                select s.empresa_id, s.sucursal_id, s.nombre,)") + kBranchColumns + R"(,
                       s.clave, s.sucursal_equivalencia
                  from sucursales s
                 where s.estatus = 'AC'
                 order by s.empresa_id, s.sucursal_id)");
        });
    }

    // Unlike usuarioSucursales, this does not filter on estatus, so inactive branches are listed
    // too, and the columns from kBranchColumns are left out.
    Dataset usuarioSucursalesXEmpresa(int usuario, int empresa, const std::string& aplicacionId) {
        return guarded("Error en tdmSAutenticacion.usuarioSucursalesXEmpresa ", [&] {
            visibleUser(usuario);
            // The clave is trimmed here, which isSuperuser does not do. An empty optional differs
            // from kSuperuser, so a user without a clave takes the granted-branches path.
            auto clave = db().value<std::optional<std::string>>(
                "select btrim(clave) from usuarios where usuario_id = $1", usuario);
            if (clave != kSuperuser)
                return dataset(R"(
                    select s.empresa_id, s.sucursal_id, s.nombre, s.clave
                      from usuarios_sucursales us
                      join sucursales s on s.empresa_id = us.empresa_id and s.sucursal_id = us.sucursal_id
                     where us.usuario_id = $1 and us.empresa_id = $2 and us.aplicacion_id = $3
                     order by s.sucursal_id)", usuario, empresa, aplicacionId);
            return dataset(R"(
                select s.empresa_id, s.sucursal_id, s.nombre, s.clave
                  from sucursales s
                 where s.empresa_id = $1
                 order by s.sucursal_id)", empresa);
        });
    }

    // The left join keeps grants that have no profile; their profile columns come back null.
    // Profiles of every status are included, with estatus in the result for the caller to judge.
    Dataset obtenerPerfilesUsuario(int empresa_id, int usuario_id) {
        return guarded("Error en TdmSAutenticacion.obtenerPerfilesUsuario. ", [&] {
            return dataset(R"(
                select up.*, p.abreviatura, p.descripcion, p.estatus
                  from seguridad.ss_usuarios_permisos up
                  left join seguridad.ss_perfiles p on p.perfil_id = up.perfil_id
                 where up.usuario_id = $1 and up.empresa_id = $2)", usuario_id, empresa_id);
        });
    }

    // Reads permisos and usuarios_perfiles, not the seguridad tables behind
    // obtenerPerfilesUsuario, and has no company filter. Using IN keeps a repeated user-profile
    // link from doubling rows, but a permission held through two profiles still appears once for
    // each.
    Dataset obtenerPermisos(int usuario_id) {
        return guarded("Error en TdmSAutenticacion.obtenerPermisos", [&] {
            return dataset(R"(
                select p.*
                  from permisos p
                 where p.permiso
                   and p.perfil_id in (select up.perfil_id from usuarios_perfiles up where up.usuario_id = $1))",
                           usuario_id);
        });
    }

    std::string serverBD() {
        return guarded("Error en TdmSAutenticacion.serverBD. ", [&] {
            db().open();
            // PQhost returns a pointer that belongs to the connection, so the text is copied into
            // a std::string before close.
            std::string host = PQhost(db().raw());
            db().close();
            return host;
        });
    }

private:
    // Compares the clave exactly; an empty optional never equals the constant, so an id without a
    // clave counts as an ordinary user.
    bool isSuperuser(int usuario) {
        return db().value<std::optional<std::string>>("select clave from usuarios where usuario_id = $1", usuario) ==
               kSuperuser;
    }
};

void publishSAutenticacion(rpc::Registry& r) {
    // Login is the default for the module. The methods marked anonymous are those a client calls
    // before it has a session: version check, login and first password. Because actualizarPsw is
    // among them, its own test of the session must stay.
    r.requireLogin();
    r.module<TdmSAutenticacion>("TdmSAutenticacion")
        .method("validarUsuario", &TdmSAutenticacion::validarUsuario,
                {"usuario", "password", "idUsuario", "claveUsuario", "nombreUsuario", "msgError"}).anonymous()
        .method("validaVersion", &TdmSAutenticacion::validaVersion, {"versionCliente", "aplicacionId"}).anonymous()
        .method("getServerVersion", &TdmSAutenticacion::getServerVersion, {"aplicacionId"}).anonymous()
        .method("actualizacionDePswNecesaria", &TdmSAutenticacion::actualizacionDePswNecesaria,
                {"usuario", "id_usuario", to::user("usuario_id")}).anonymous()
        .method("actualizarPsw", &TdmSAutenticacion::actualizarPsw, {"password", to::user("usuario_id")}).anonymous()
        .method("usuarioEmpresas", &TdmSAutenticacion::usuarioEmpresas,
                {to::user("usuario"), to::nothing("aplicacionId")})
        .method("usuarioSucursales", &TdmSAutenticacion::usuarioSucursales,
                {to::user("usuario"), to::nothing("aplicacionId")})
        .method("usuarioSucursalesXEmpresa", &TdmSAutenticacion::usuarioSucursalesXEmpresa,
                {to::user("usuario"), to::company("empresa"), to::nothing("aplicacionId")})
        .method("obtenerPerfilesUsuario", &TdmSAutenticacion::obtenerPerfilesUsuario,
                {to::company("empresa_id"), to::user("usuario_id")})
        .method("obtenerPermisos", &TdmSAutenticacion::obtenerPermisos, {to::user("usuario_id")})
        .method("serverBD", &TdmSAutenticacion::serverBD);
}

}  // namespace zf::security
