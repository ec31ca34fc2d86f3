// TdmUsuarios: users, their links to companies, branches and groups, their grants and signatures,
// profiles and the effective permissions.
#include "security/usuarios.h"

#include <set>

#include "core/text.h"
#include "rpc/companyreach.h"
#include "rpc/provider.h"
#include "rpc/registry.h"
#include "security/claves.h"

namespace zf::security {

namespace {

// Renders a parameter number as its PostgreSQL placeholder, so p(3) gives "$3". The SQL builders
// below take numbers instead of values, which lets one fragment serve statements that bind their
// arguments in different orders.
std::string p(int n) { return "$" + std::to_string(n); }

// The grant rows of a user in a company and application, with every action they reach (a profile's
// actions through profile id and application, or the single action), and each row's operator.
std::string reachedActions(int usuario, int empresa, int aplicacion) {
    // One condition is spliced into both halves of the union, so each half must give the grant
    // table the alias `g`. With the numbers 1, 2 and 3 it reads "g.usuario_id = $1 and
    // g.empresa_id = $2 and g.aplicacion_id = $3".
    std::string scope = "g.usuario_id = " + p(usuario) + " and g.empresa_id = " + p(empresa) +
                        " and g.aplicacion_id = " + p(aplicacion);
    // A grant row feeds one half only: the join on perfil_id never matches a null, and the second
    // half asks for a null. Rows with a null name are dropped in both halves because the caller
    // compares joined names with `not in`, where a single null in the list would keep the test
    // from ever being true. `union all` keeps repeats, which the caller removes with `distinct`.
    return R"(
        select pa.modulo, pa.forma, pa.accion, g.operador
          from seguridad.ss_usuarios_permisos g
          join seguridad.ss_perfiles_acciones pa on pa.perfil_id = g.perfil_id and pa.aplicacion_id = g.aplicacion_id
         where )" + scope + R"( and pa.modulo is not null and pa.forma is not null and pa.accion is not null
        union all
        select g.modulo, g.forma, g.accion, g.operador
          from seguridad.ss_usuarios_permisos g
         where )" + scope + R"( and g.perfil_id is null
           and g.modulo is not null and g.forma is not null and g.accion is not null)";
}

// The user columns a list shows: all but the password digest, which is a password equivalent.
constexpr const char* kUserColumns =
    "u.usuario_id, u.nombre, u.clave, u.estatus, u.rol, u.clasificacion, u.abreviatura, u.correo_electronico";

// A user of the lists of every user ($1: every user, $2: the session's companies): one linked to a company
// of the session (a company, branch or grant row), or one linked to none yet.
constexpr const char* kUsuarioAlAlcance = R"(($1 or not exists (
        select 1 from usuarios_empresas l where l.usuario_id = u.usuario_id
        union all select 1 from usuarios_sucursales l where l.usuario_id = u.usuario_id
        union all select 1 from seguridad.ss_usuarios_permisos l where l.usuario_id = u.usuario_id)
    or exists (
        select 1 from usuarios_empresas l where l.usuario_id = u.usuario_id and l.empresa_id = any($2)
        union all select 1 from usuarios_sucursales l where l.usuario_id = u.usuario_id and l.empresa_id = any($2)
        union all select 1 from seguridad.ss_usuarios_permisos l
                   where l.usuario_id = u.usuario_id and l.empresa_id = any($2))))";

// A login name as a person reads it (SQL over `expr`): compatibility forms such as full-width letters
// folded to their plain letters, blanks and invisible characters (zero-width spaces, joiners, soft
// hyphens, direction marks, variation selectors) dropped, case ignored. Two users' keys never fold alike.
std::string plegada(const std::string& expr) {
    return "lower(regexp_replace(normalize(" + expr + ", NFKC), '[[:space:]\\u00AD\\u034F\\u061C\\u115F"
           "\\u1160\\u17B4\\u17B5\\u180B-\\u180F\\u200B-\\u200F\\u202A-\\u202E\\u2060-\\u206F"
           "\\u3164\\uFE00-\\uFE0F\\uFEFF\\uFFA0]', '', 'g'))";
}

// The superuser's row and its look-alikes, which nobody but the superuser changes.
const std::string kSuperuserRow = "btrim(clave) = 'SUPERUSER' or " + plegada("clave") + " = 'superuser'";
// The text for the narrower condition, kSuperuserRow, which actualizarUsuario tests against the
// stored row before it writes.
constexpr const char* kSoloSuperusuario = "Solo el superusuario modifica el usuario SUPERUSER.";
// Through the user providers also a row whose key reads as another user's, before or after the change.
const std::string kRenglonReservado = kSuperuserRow + " or exists (select 1 from usuarios zo where zo.usuario_id <> "
                                      "usuarios.usuario_id and " + plegada("zo.clave") + " = " +
                                      plegada("usuarios.clave") + ")";
// Goes with kRenglonReservado on both user providers. If that condition changes, this text has to
// keep describing the same rows.
constexpr const char* kRenglonReservadoTexto =
    "Solo el superusuario modifica el usuario SUPERUSER o un usuario cuya clave se confunde con la de otro.";

// The action's caption, or its form's when it has none, indented under the form.
constexpr const char* kDescripcionAccion =
    "case when coalesce(btrim(c.accion_caption), '') = '' then c.forma_caption "
    "else '     ' || c.accion_caption end";

// A null dataset counts as zero rows, so the loops below can run over an omitted grid without
// touching a null pointer. For the grids that replace stored rows this means an omitted grid reads
// the same as an empty one.
size_t rows(const Dataset& d) { return d ? d->rowCount() : 0; }

// A user's key is what a login names: never empty, never a control character; key and name are
// bounded so that lists and logs stay readable (docs/protocol.md, "Login names").
constexpr size_t kMaxClave = 30, kMaxNombre = 100;

// Stops at the first rule broken, in the order blank, too long, control character. It only tests:
// the value is neither trimmed nor altered, and what passes is stored as it was sent.
void checkUserText(const std::string& value, const char* what, size_t max, bool required) {
    // The test runs on a trimmed copy, so a key of three spaces is refused as empty, while " ANA "
    // passes here and keeps its blanks.
    if (required && trim(value).empty()) throw Error(std::string(what) + " del usuario no puede quedar vacía.");
    // The limit is meant in characters, not bytes: 30 times "ñ" is 60 bytes of UTF-8 and still
    // fits a limit of 30. Text that is not valid UTF-8 has no character count to rely on, so its
    // bytes are counted instead.
    size_t n = isValidUtf8(value) ? utf8Length(value) : value.size();
    if (n > max)
        throw Error(std::string(what) + " del usuario admite a lo más " + std::to_string(max) + " caracteres.");
    // Going byte by byte is enough, because in UTF-8 every byte of a multi-byte character is 0x80
    // or higher. The tests for values below 0x20 and for 0x7F therefore never hit the middle of a
    // letter.
    for (size_t i = 0; i < value.size(); ++i) {
        // Plain `char` may be signed. Without the cast a byte such as 0xC3 would be negative, fall
        // below 0x20 and make every accented letter look like a control character.
        auto c = static_cast<unsigned char>(value[i]);
        // The control characters U+0080 to U+009F are written in UTF-8 as 0xC2 followed by 0x80 to
        // 0x9F. So C2 85 is refused, while C2 A0, the no-break space, passes. The bound on i + 1
        // keeps a trailing 0xC2 from reading past the end.
        bool c1 = c == 0xC2 && i + 1 < value.size() && static_cast<unsigned char>(value[i + 1]) >= 0x80 &&
                  static_cast<unsigned char>(value[i + 1]) <= 0x9F;
        // Tab (0x09) and line feed (0x0A) fall under the first test and are refused as well; the
        // plain space, 0x20, is the first value accepted.
        if (c < 0x20 || c == 0x7F || c1)
            throw Error(std::string(what) + " del usuario no admite caracteres de control.");
    }
}

// The columns the user's datasets are read by, and those of the lists the client fills them from.
void checkUserDatasets(const Dataset& empresas, const Dataset& sucursales, const Dataset& permisos,
                       const Dataset& grupos) {
    // These names are the columns of obtenerUsuarioEmpresas (with `sel`) and obtenerEmpresas (with
    // `check`) taken together, since the client may send back rows of either list. A column added
    // to one of those lists belongs here too.
    requireKnownColumns(empresas, "empresas",
                        {"empresa_id", "sel", "check", "clave", "razon_social", "nombre_comercial", "grupo_empresa_id"});
    // The same pairing for branches: the columns of obtenerUsuarioSucursales (with `sel`) and
    // EmpresasSucursales (with `check`) together.
    requireKnownColumns(sucursales, "sucursales",
                        {"empresa_id", "sucursal_id", "sel", "check", "clave", "nombre", "grupo_empresa_id"});
    // Grants as the grant list gives them (obtenerAccionesUsuario), its captions included.
    requireKnownColumns(permisos, "permisos",
                        {"empresa_id", "perfil_id", "modulo", "forma", "accion", "operador", "aplicacion_id",
                         "usuario_id", "forma_caption", "accion_caption"});
    // The group grid of obtenerPermisosGruposEmpresasUsuario, its `permiso` included.
    requireKnownColumns(grupos, "gruposEmpresas", {"empresa_grupo_id", "activo", "usuario_id", "nombre", "permiso"});
}

// Run by both guardarUsuario and actualizarUsuario before they look at rights or open a
// transaction. The key must be there; the name may be empty but keeps the same bans on length and
// control characters.
void checkUserNames(const std::string& clave, const std::string& nombre) {
    checkUserText(clave, "La clave", kMaxClave, true);
    checkUserText(nombre, "El nombre", kMaxNombre, false);
}

// A second row keyed "SUPERUSER", or a key read as it, would pass for the superuser; the superuser's own
// row stays editable.
void claveReservada(db::Connection& c, const std::string& clave, int usuario_id) {
    // The reserved key is reduced once, on the first call, and kept for later ones. Both sides of
    // the comparison must go through esqueletoClave, as a reduced key compared with the plain word
    // could miss a look-alike.
    static const std::string superuser = esqueletoClave("SUPERUSER");
    // Nearly every key leaves here, so the stored row is read only for a key that reduces to the
    // reserved one.
    if (esqueletoClave(clave) != superuser) return;
    // What decides is the key already stored for this user, not the one sent: a row keyed exactly
    // SUPERUSER may be saved again, and another row may not take the key over.
    auto actual = c.value<std::optional<std::string>>("select clave from usuarios where usuario_id = $1", usuario_id);
    // An empty optional is unequal to any text, so a row whose stored key is null is refused along
    // with rows that hold a different key.
    if (actual != "SUPERUSER") throw Error("La clave SUPERUSER está reservada para el superusuario.");
}

// A key that reads as another user's would let one pass for the other. Checked under one lock inside the
// write's transaction, so two saves at once cannot both take look-alikes.
void claveConfundible(db::Connection& c, const std::string& clave, int usuario_id) {
    // The lock lasts until the transaction ends, so the caller must have opened one; outside a
    // transaction it would be released as soon as this statement finished. The text and the seed 0
    // together form the lock's number, and code that has to wait for the same lock must use both
    // unchanged.
    c.exec("select pg_advisory_xact_lock(hashtextextended('usuarios/clave', 0))");
    const std::string mine = esqueletoClave(clave);
    // Read after the lock is held, so that under PostgreSQL's default isolation a save that held
    // it before is already visible. The user's own row is left out, or saving an unchanged key
    // would clash with itself. All other keys are fetched because the reduction happens in C++ and
    // not in SQL, so the cost grows with the number of users.
    db::Result otros = c.query("select clave from usuarios where usuario_id <> $1 and clave is not null", usuario_id);
    for (size_t i = 0; i < otros.rowCount(); ++i)
        if (esqueletoClave(otros.cell(i, 0).asString()) == mine)
            throw Error("La clave del usuario se confunde con la de otro usuario.");
}

// The same rules for a key written through the user providers, for every session.
void clavesDelDelta(db::Connection& c, const Json& rows) {
    // A payload that is not a list holds no rows to examine, and the function returns without a
    // verdict on it.
    if (!rows.is_array()) return;
    // Each inserted or updated row is tested by itself, and the first refusal throws and ends the
    // loop. For {"op": "update", "old": {"usuario_id": 7}, "new": {"clave": "ANA"}} the key ANA is
    // tested as the key of user 7.
    for (const Json& r : rows) {
        // The values to be written stand in "new"; a row without that object, such as a deletion
        // that carries only "old", brings no key.
        if (!r.is_object() || !r.contains("new") || !r["new"].is_object()) continue;
        const Json& nuevo = r["new"];
        // A missing "op" reads as an empty text, and the next line then skips the row just as it
        // skips a deletion.
        const std::string op = r.value("op", "");
        if (op != "insert" && op != "update") continue;
        // Column names are compared in lower case because the client may spell them "CLAVE" or
        // "clave". If both are present the last one visited wins. The pointer looks into the row
        // itself, so it must not be used beyond this turn of the loop.
        const Json* clave = nullptr;
        for (auto it = nuevo.begin(); it != nuevo.end(); ++it)
            if (toLower(it.key()) == "clave") clave = &*it;
        // An update that changes only the name, say, has no `clave` among its new values, and the
        // stored key then needs no test.
        if (!clave || !clave->is_string()) continue;
        int usuario = 0;
        // An update is identified by its old values, since the new ones may hold just the changed
        // columns. An insert has no old values, so its id is looked for among the new ones.
        const Json& viejo = op == "update" && r.contains("old") ? r["old"] : nuevo;
        if (viejo.is_object())
            for (auto it = viejo.begin(); it != viejo.end(); ++it)
                if (toLower(it.key()) == "usuario_id" && it->is_number_integer()) usuario = it->get<int>();
        // Both tests throw, and the reserved key goes first so that its own message wins over the
        // general one about look-alikes. The second takes the key lock and therefore counts on
        // running inside the transaction that writes the rows.
        claveReservada(c, clave->get<std::string>(), usuario);
        claveConfundible(c, clave->get<std::string>(), usuario);
    }
}

}  // namespace

// Builds the query for the modules a user reaches; the arguments are parameter numbers. It goes
// from grants to actions, from actions to their package (`bpl`), and from the package to its
// module. An action denied by any row drops out even when another row grants it: if a profile
// grants actions A and B of a form and a single row denies B, only A still counts. The left joins
// keep a package without a module as a null, sorted first.
std::string xSQLModulos(int usuario, int empresa, int aplicacion) {
    return "select distinct r.modulo_rel_id from (with alcanzadas as (" +
           reachedActions(usuario, empresa, aplicacion) + R"()
        select distinct c.bpl
          from alcanzadas x
          join seguridad.ss_acciones c
            on c.accion_nombre = x.accion and c.forma_nombre = x.forma and c.aplicacion_id = )" + p(aplicacion) + R"(
         where c.bpl is not null
           and x.accion || x.forma || x.modulo not in
               (select d.accion || d.forma || d.modulo from alcanzadas d where d.operador = '-')) b
      left join aplicaciones.apl_paquetes pq on pq.sispa_paquete = b.bpl and pq.sispa_aplicacion_id = )" +
           p(aplicacion) + R"(
      left join aplicaciones.apl_modulos_rel r on r.modulo_id = pq.sispa_modulo
     order by 1 nulls first)";
}

// The counterpart of xSQLModulos without grants: it starts from the packages themselves. The
// application is tested in the join condition and not in a `where`, so packages of other
// applications are not removed but give a null module, and `distinct` folds those into a single
// null row at the top.
std::string xSQLModulosSU(int aplicacion) {
    return R"(select distinct r.modulo_rel_id
      from aplicaciones.apl_paquetes pq
      left join aplicaciones.apl_modulos_rel r
        on r.modulo_id = pq.sispa_modulo and pq.sispa_aplicacion_id = )" + p(aplicacion) + R"(
     order by 1 nulls first)";
}

// A condition for a query that names the users table `u`; the alias is part of the contract. A
// user keyed SUPERUSER sees everyone. Anybody else sees the users who share at least one company
// group, whatever the application of the link. Someone linked to no group matches nobody, not even
// their own row.
std::string visibleToUser(int usuario) {
    return "(exists (select 1 from usuarios c where c.usuario_id = " + p(usuario) + R"( and c.clave = 'SUPERUSER')
                        or exists (select 1
                                     from usuarios_grupos_empresas g
                                     join usuarios_grupos_empresas mine
                                       on mine.empresa_grupo_id = g.empresa_grupo_id and mine.usuario_id = )" +
           p(usuario) + " where g.usuario_id = u.usuario_id))";
}

// Holds no fields of its own: the methods work on the connection and session of ServerModule.
// Reads run inside `guarded`; the large saves run inside `logged`, which is also given a user id.
// The saves share one order: check the columns, find the companies concerned, require the right,
// open the transaction, write, commit. Keep rights ahead of writes when adding a method.
class TdmUsuarios final : public rpc::ServerModule {
public:
    using ServerModule::ServerModule;

    // Creates the user with all its links in one transaction. The new row's id is drawn here;
    // `usuarioId` is only passed to `logged`. The texts are tested first because that needs no
    // database, then the reserved key, then the right over the companies the grids would add.
    void guardarUsuario(const std::string& nombre, const std::string& clave, const std::string& contrasenia,
                        const std::string& estatus, const std::string& rol, const std::string& clasificacion,
                        const std::string& abreviatura, int empresa_id, const Dataset& empresas,
                        const Dataset& sucursales, const Dataset& permisos, const Dataset& gruposEmpresas,
                        bool esSuperUser, const std::string& correo, const std::string& aplicacionId,
                        int usuarioId) {
        (void)empresa_id, (void)esSuperUser;
        logged("TdmUsuarios.guardarUsuario", usuarioId, "Error en TdmUsuarios.guardarUsuario. ", [&] {
            checkUserDatasets(empresas, sucursales, permisos, gruposEmpresas);
            checkUserNames(clave, nombre);
            refuseSuperuserKey(clave, 0);
            requireAdministrator(companiesAdded(empresas, sucursales, permisos, gruposEmpresas));
            // Opened before the look-alike test because the key lock taken there lives only as
            // long as the transaction. The commit comes last, so an exception from any of the
            // inserts skips it and the user row is not left behind with half its links.
            db::Transaction tx(db());
            refuseLookAlikeKey(clave, 0);
            // Drawn after the key has been accepted, and used for the user row and for each link
            // below, so the user row has to be inserted from this same value.
            int id = int(db::nextId(db(), "usuarios", "usuario_id"));
            db().exec(R"(
                insert into usuarios (usuario_id, nombre, clave, contrasenia, estatus, rol, clasificacion,
                                      abreviatura, correo_electronico)
                values ($1, $2, $3, $4, $5, $6, $7, $8, $9))",
                      id, nombre, clave, contrasenia, estatus, rol, clasificacion, abreviatura, correo);
            // Rows that are not ticked are passed over. The user has just been created and has no
            // group links yet, so the test for an existing link that actualizarUsuario makes is
            // not needed.
            for (size_t i = 0; i < rows(gruposEmpresas); ++i)
                if (gruposEmpresas->cell(i, "activo").asBool())
                    insertGroupLink(id, gruposEmpresas->cell(i, "empresa_grupo_id").asInt(), aplicacionId);
            insertLinks(id, empresas, sucursales, aplicacionId);
            // Each grant goes to the application named in its own row, whereas the company, branch
            // and group links above all take `aplicacionId`. In actualizarUsuario the grants take
            // `aplicacionId` as well.
            for (size_t i = 0; i < rows(permisos); ++i)
                insertGrant(id, *permisos, i, permisos->cell(i, "aplicacion_id").asString());
            tx.commit();
        });
    }

    // Rewrites the user's row and, for one application, replaces its company links, branch links
    // and grants with the rows sent. An empty or null grid of these three therefore means "none",
    // not "unchanged". Group links are treated differently: just the groups listed are touched.
    // Rows of other applications stay as they are.
    void actualizarUsuario(const std::string& nombre, const std::string& clave, const std::string& contrasenia,
                           const std::string& estatus, const std::string& rol, const std::string& clasificacion,
                           const std::string& abreviatura, int empresa_id, int usuario_id, bool esSuperUser,
                           const Dataset& empresas, const Dataset& sucursales, const Dataset& permisos,
                           const Dataset& gruposEmpresas, const std::string& correo,
                           const std::string& aplicacionId) {
        (void)empresa_id, (void)esSuperUser;
        logged("TdmUsuarios.actualizarUsuario", usuario_id, "Error en TdmUsuarios.actualizarUsuario. ", [&] {
            checkUserDatasets(empresas, sucursales, permisos, gruposEmpresas);
            checkUserNames(clave, nombre);
            refuseSuperuserKey(clave, usuario_id);
            const auto& s = session();
            // Looks at the stored row and not at the key sent, so that renaming the superuser is
            // refused as well. The condition is put in parentheses because it contains an `or`,
            // which would otherwise escape the test on usuario_id and match rows of other users.
            if (!s.superuser &&
                db().value<bool>("select exists (select 1 from usuarios where usuario_id = $1 and (" + kSuperuserRow +
                                     "))",
                                 usuario_id))
                throw Error(kSoloSuperusuario);
            // The companies whose links, grants or group links the rows would change; another user's
            // record (its key, name and password) also every company that user is linked to, as for its row
            // through the providers. One's own record needs no right while its links and grants stay.
            std::set<int> concerned =
                companiesChanged(usuario_id, empresas, sucursales, permisos, gruposEmpresas, aplicacionId);
            // Say user 5 is linked to companies 1 and 2 and the rows sent change something in
            // company 1 only. Another user saving this record needs the right over 1 and 2,
            // because name, key and password apply in both. User 5 saving its own record needs it
            // for 1 alone, and for none if links and grants stay equal.
            if (usuario_id != s.usuarioId) {
                concerned.merge(linkedCompanies(usuario_id, ""));
                requireAdministrator(concerned);
            } else if (!concerned.empty()) {
                requireAdministrator(concerned);
            }
            // From here on the writes belong together. The look-alike test is the first step
            // inside, since it takes the key lock that must last until the commit.
            db::Transaction tx(db());
            refuseLookAlikeKey(clave, usuario_id);
            // The password is written as sent: a blank one is set by the user at its next login.
            db().exec(R"(
                update usuarios
                   set nombre = $2, clave = $3, contrasenia = $4, estatus = $5, rol = $6, clasificacion = $7,
                       abreviatura = $8, correo_electronico = $9
                 where usuario_id = $1)",
                      usuario_id, nombre, clave, contrasenia, estatus, rol, clasificacion, abreviatura, correo);
            // Only the difference is written: an unticked group loses its link, a ticked one gets
            // a link if it has none. Groups missing from the grid keep what they have. The test
            // before the insert keeps repeated saves from piling up equal links, as
            // insertGroupLink does not look for one.
            for (size_t i = 0; i < rows(gruposEmpresas); ++i) {
                int grupo = gruposEmpresas->cell(i, "empresa_grupo_id").asInt();
                if (!gruposEmpresas->cell(i, "activo").asBool())
                    db().exec(R"(
                        delete from usuarios_grupos_empresas
                         where usuario_id = $1 and empresa_grupo_id = $2 and aplicacion_id = $3)",
                              usuario_id, grupo, aplicacionId);
                else if (!existePermisoGrupo(usuario_id, grupo, aplicacionId))
                    insertGroupLink(usuario_id, grupo, aplicacionId);
            }
            // The deletion must come before the insertion, or it would remove the new links too.
            // Both use the same application, which confines the replacement to it.
            deleteLinks(usuario_id, aplicacionId);
            insertLinks(usuario_id, empresas, sucursales, aplicacionId);
            // Cleared first for the same reason as the links. insertGrant skips a grant that is
            // already stored, so after this deletion it only has to catch repeats within the grid
            // itself.
            db().exec("delete from seguridad.ss_usuarios_permisos where usuario_id = $1 and aplicacion_id = $2",
                      usuario_id, aplicacionId);
            // The row's own aplicacion_id is not used: each grant goes to the application just
            // cleared, which is also the one companiesChanged compared. Taking it from the row
            // would write grants that no right had been checked for.
            for (size_t i = 0; i < rows(permisos); ++i) insertGrant(usuario_id, *permisos, i, aplicacionId);
            tx.commit();
        });
    }

    // Replaces the company and branch links of `usuarioId` in one application with the ticked
    // rows; grants and group links are not touched. The grid lists branches, and the company links
    // follow from them. The other id, `usuario_id`, is passed to `logged` and takes no part in the
    // writes.
    void estableceEmpresasySucporUsuario(int usuarioId, const Dataset& dsDatos, const std::string& aplicacionId,
                                         int usuario_id) {
        logged("TdmUsuarios.estableceEmpresasySucporUsuario", usuario_id,
               "Error en TdmUsuarios.estableceEmpresasySucporUsuario. ", [&] {
            requireKnownColumns(dsDatos, "dsDatos", {"check", "empresa_id", "sucursal_id", "nombre", "clave"});
            // Unchecked rows change nothing: only the companies whose links come or go are concerned.
            std::set<Fila> after;
            // Writes the wanted state in the same form as storedRows. A ticked branch 4 of company
            // 2 gives (2, "e") and (2, "s4"); a second branch of that company adds only its "s"
            // entry, since the set already holds the "e".
            for (size_t i = 0; i < rows(dsDatos); ++i)
                if (dsDatos->cell(i, "check").asBool()) {
                    int empresa = dsDatos->cell(i, "empresa_id").asInt();
                    after.insert({empresa, "e"});
                    after.insert({empresa, "s" + dsDatos->cell(i, "sucursal_id").asString()});
                }
            // The stored rows are read without grants; otherwise each grant would look like a row
            // about to vanish. If (2, "e") and (2, "s4") are stored and branch 5 is ticked as
            // well, the sets differ in (2, "s5") and the right over company 2 is required. With no
            // difference no right is asked for.
            if (std::set<int> changed = differing(storedRows(usuarioId, aplicacionId, false), after); !changed.empty())
                requireAdministrator(changed);
            db::Transaction tx(db());
            // Old links go first so that the loop below starts from nothing and can insert without
            // looking for existing rows.
            deleteLinks(usuarioId, aplicacionId);
            // Remembers the companies already linked. `insert` reports true only the first time,
            // so ticked branches of companies 2, 2 and 3 give three branch links but just two
            // company links.
            std::set<int> linked;
            for (size_t i = 0; i < rows(dsDatos); ++i) {
                if (!dsDatos->cell(i, "check").asBool()) continue;
                int empresa = dsDatos->cell(i, "empresa_id").asInt();
                if (linked.insert(empresa).second) insertCompanyLink(usuarioId, empresa, aplicacionId);
                insertBranchLink(usuarioId, empresa, dsDatos->cell(i, "sucursal_id").asInt(), aplicacionId);
            }
            tx.commit();
        });
    }

    // Saving a signature replaces the previous one: delete, then insert. The right is settled
    // before anything is removed, and for another user it covers the companies that user is linked
    // to in any application.
    void guardarImagenFirma(int id_usuario, const Bytes& firma) {
        guarded("TdmUsuarios.guardarImagenFirma ", [&] {
            // One's own signature is one's own; another user's is an administrator's.
            if (id_usuario != session().usuarioId) requireAdministrator(linkedCompanies(id_usuario, ""));
            // Both statements share a transaction so that a failing insert does not leave the user
            // without the signature held before.
            db::Transaction tx(db());
            db().exec("delete from usuarios_firmas where id_usuario = $1", id_usuario);
            db().exec("insert into usuarios_firmas (id_usuario, firma) values ($1, $2)", id_usuario, firma);
            tx.commit();
        });
    }

    // A user without a stored signature gives an empty dataset, not an error.
    Dataset mostrarImagenFirma(int id_usuario) {
        return guarded("TdmUsuarios.mostrarImagenFirma. ", [&] {
            return dataset("select firma from usuarios_firmas where id_usuario = $1", id_usuario);
        });
    }

    // Draws from the same counter as guardarUsuario, which takes a number of its own when it
    // saves. The value returned here is therefore not the id the saved user will have.
    int obtenerNextId() {
        return guarded("TdmUsuarios.obtenerNextId ", [&] { return int(db::nextId(db(), "usuarios", "usuario_id")); });
    }

    // Active users (estatus 'AC') within the session's reach. The company argument does not narrow
    // the list; the companies come from the session.
    Dataset obtenerListUsuarios(int empresa_id) {
        (void)empresa_id;
        return guarded("TdmUsuarios.obtenerListUsuarios ", [&] {
            // One object supplies both parameters of kUsuarioAlAlcance, so the flag and the list
            // of companies agree. For a restricted session with an empty list, `any` matches
            // nothing and only users linked to no company remain.
            rpc::CompanyReach reach(*this);
            return dataset(std::string("select ") + kUserColumns + " from usuarios u where u.estatus = 'AC' and " +
                               kUsuarioAlAlcance,
                           !reach.restricted(), reach.companies());
        });
    }

    // The same reach as obtenerListUsuarios, but without the test on estatus, so users who are not
    // active are listed too.
    Dataset obtenerUsuariosAll() {
        return guarded("TdmUsuarios.obtenerUsuariosAll ", [&] {
            rpc::CompanyReach reach(*this);
            return dataset(std::string("select ") + kUserColumns + " from usuarios u where " + kUsuarioAlAlcance,
                           !reach.restricted(), reach.companies());
        });
    }

    // Everyone but the superuser row: all of them for the superuser, else those sharing a company group.
    Dataset obtenerUsuarios(int usuario) {
        return guarded("TdmUsuarios.obtenerUsuarios ", [&] {
            // The acting user comes in as an argument, so it is checked before the query uses it
            // to decide what may be seen.
            visibleUser(usuario);
            // The 1 given to visibleToUser is the position of `usuario`, the one bound argument.
            // Comparing with `<>` also leaves out rows whose key is null, because that comparison
            // yields null and not true.
            return dataset(std::string("select ") + kUserColumns + R"(
                  from usuarios u
                 where u.clave <> 'SUPERUSER'
                   and )" + visibleToUser(1) + R"(
                 order by u.clave)", usuario);
        });
    }

    // Lists of every company's rows show the session's companies, all of them to the superuser.
    TablePtr EmpresasSucursales() {
        // The "check" column is sent as a null boolean for the client to tick; the five columns
        // are the ones estableceEmpresasySucporUsuario accepts back. The query reads active
        // branches of all companies, and rowsReached then narrows them, so empresa_id has to stay
        // among the columns.
        return guarded("TdmUsuarios.EmpresasSucursales ", [&] {
            return rpc::CompanyReach(*this).rowsReached(toTable(db().query(R"(
                select s.empresa_id, s.sucursal_id, s.nombre, s.clave, null::boolean as "check"
                  from sucursales s
                 where s.estatus = 'AC'
                 order by s.empresa_id, s.sucursal_id)")));
        });
    }

    // A company is listed only if it has at least one branch, whatever that branch's estatus.
    // Active companies without branches do not appear here, though obtenerUsuarioEmpresas does
    // list them.
    TablePtr obtenerEmpresas() {
        return guarded("TdmUsuarios.obtenerEmpresas ", [&] {
            return rpc::CompanyReach(*this).rowsReached(toTable(db().query(R"(
                select e.empresa_id, e.nombre_comercial, e.clave, null::boolean as "check"
                  from empresas e
                 where e.estatus = 'AC' and exists (select 1 from sucursales s where s.empresa_id = e.empresa_id)
                 order by e.empresa_id)")));
        });
    }

    // Gives the stored links as they are, for one application. Unlike obtenerUsuarioSucursales it
    // shows no branches the user lacks, and it does not look at a branch's estatus.
    Dataset obtenerSucursalesXUsuario(int usuarioId, const std::string& aplicacionId) {
        return guarded("TdmUsuarios.obtenerSucursalesXUsuario ", [&] {
            return dataset(R"(
                select * from usuarios_sucursales
                 where usuario_id = $1 and aplicacion_id = $2
                 order by empresa_id, sucursal_id)", usuarioId, aplicacionId);
        });
    }

    // Lists active companies with a tick in `sel` for those the user is linked to in the
    // application. `exists` keeps it at one row per company even if a link were stored twice,
    // which a join would repeat.
    Dataset obtenerUsuarioEmpresas(int usuario_id, const std::string& aplicacionId) {
        return guarded("Error en TdmUsuarios.obtenerUsuarioEmpresas. ", [&] {
            return rpc::CompanyReach(*this).rowsReached(dataset(R"(
                select exists (select 1 from usuarios_empresas ue
                                where ue.usuario_id = $1 and ue.empresa_id = e.empresa_id
                                  and ue.aplicacion_id = $2) as sel,
                       e.empresa_id, e.clave, e.razon_social, e.grupo_empresa_id
                  from empresas e
                 where e.estatus = 'AC'
                 order by e.empresa_id)", usuario_id, aplicacionId));
        });
    }

    // The branch version of obtenerUsuarioEmpresas. The link must match both company and branch.
    // The left join is there for grupo_empresa_id, and keeps a branch whose company row is absent,
    // with a null group.
    Dataset obtenerUsuarioSucursales(int usuario_id, const std::string& aplicacionId) {
        return guarded("Error en TdmUsuarios.obtenerUsuarioSucursales. ", [&] {
            return rpc::CompanyReach(*this).rowsReached(dataset(R"(
                select exists (select 1 from usuarios_sucursales us
                                where us.usuario_id = $1 and us.empresa_id = s.empresa_id
                                  and us.sucursal_id = s.sucursal_id and us.aplicacion_id = $2) as sel,
                       s.sucursal_id, s.empresa_id, s.clave, s.nombre, e.grupo_empresa_id
                  from sucursales s
                  left join empresas e on e.empresa_id = s.empresa_id
                 where s.estatus = 'AC'
                 order by s.empresa_id, s.sucursal_id)", usuario_id, aplicacionId));
        });
    }

    // The group grid of the user editor: usuario_login acts, usuario_id is edited.
    Dataset obtenerPermisosGruposEmpresasUsuario(int usuario_login, int usuario_id, const std::string& aplicacionId) {
        // Returns one row per group in use by a company, with two flags. `activo` describes the
        // edited user: false without a link, otherwise the stored flag, or true if the superuser
        // is looking. `permiso` tells whether the acting user holds an active link to the group,
        // and is true for the superuser. If user 3 belongs to group 7 and edits user 5, who does
        // not, the row for 7 has `activo` false and `permiso` true.
        return guarded("Error en TdmUsuarios.obtenerPermisosGruposEmpresasUsuario. ", [&] {
            visibleUser(usuario_login);
            // The left join keeps companies without a group, which fold into one row with null
            // group and null flags; hence the first branch of each `case`. `bool_or` merges
            // several links to the same group, so one active link is enough.
            return dataset(R"(
                with acting as (select exists (select 1 from usuarios where usuario_id = $1 and clave = 'SUPERUSER') as su)
                select g.empresa_grupo_id, $2 as usuario_id, g.nombre,
                       case when g.empresa_grupo_id is null then null
                            when not exists (select 1 from usuarios_grupos_empresas l
                                              where l.usuario_id = $2 and l.empresa_grupo_id = g.empresa_grupo_id
                                                and l.aplicacion_id = $3) then false
                            when (select su from acting) then true
                            else (select bool_or(l.activo) from usuarios_grupos_empresas l
                                   where l.usuario_id = $2 and l.empresa_grupo_id = g.empresa_grupo_id
                                     and l.aplicacion_id = $3) end as activo,
                       case when g.empresa_grupo_id is null then null
                            when (select su from acting) then true
                            else coalesce((select bool_or(l.activo) from usuarios_grupos_empresas l
                                            where l.usuario_id = $1 and l.empresa_grupo_id = g.empresa_grupo_id
                                              and l.aplicacion_id = $3), false) end as permiso
                  from (select distinct grupo_empresa_id from empresas) e
                  left join empresas_grupos g on g.empresa_grupo_id = e.grupo_empresa_id
                 order by e.grupo_empresa_id)", usuario_login, usuario_id, aplicacionId);
        });
    }

    // Tells whether a link row exists and does not read its `activo`. Besides serving the client
    // it decides in actualizarUsuario whether to insert a link, and in companiesChanged whether a
    // tick means a change. Those two must go on agreeing, or a link could be written without its
    // company being counted.
    bool existePermisoGrupo(int usuario, int grupo, const std::string& aplicacionId) {
        return guarded("TdmUsuarios.existePermisoGrupo ", [&] {
            return db().value<bool>(R"(
                select exists (select 1 from usuarios_grupos_empresas
                                where usuario_id = $1 and empresa_grupo_id = $2 and aplicacion_id = $3))",
                                    usuario, grupo, aplicacionId);
        });
    }

    // Profiles and permissions.

    Dataset obtenerPerfiles(int empresa_id, int usuario_id, const std::string& aplicacionId) {
        // Zero or a negative number switches a filter off: company 0 gives profiles of all
        // companies, user 0 skips the test on grants. The test on grants compares their company
        // with $1 directly, so a user is to be asked for together with a real company. Only '+'
        // grants count.
        return guarded("TdmUsuarios.obtenerPerfiles ", [&] {
            // `limit 1` keeps the subquery valid if a status code has several descriptions. The
            // `coalesce` is needed since joining a text with null gives null: without it a profile
            // whose company has no trade name would lose its number too.
            return dataset(R"(
                select p.*,
                       (select st.descripcion from estatus st where st.estatus_id = p.estatus limit 1) as estatus_des,
                       e.razon_social, p.empresa_id || ' ' || coalesce(e.nombre_comercial, '') as empresa_des
                  from seguridad.ss_perfiles p
                  left join empresas e on e.empresa_id = p.empresa_id
                 where p.aplicacion_id = $3
                   and ($1 <= 0 or p.empresa_id = $1)
                   and ($2 <= 0 or p.perfil_id in (select g.perfil_id from seguridad.ss_usuarios_permisos g
                                                    where g.usuario_id = $2 and g.empresa_id = $1
                                                      and g.operador = '+' and g.perfil_id > 0)))",
                           empresa_id, usuario_id, aplicacionId);
        });
    }

    // The top level of the profile editor. Every module in the catalog is listed, and `sel` is
    // true as soon as the profile holds one action in it, so a tick does not mean the whole module
    // is assigned.
    Dataset obtenerPerfilesModulos(int perfil_id, int empresa_id) {
        return guarded("Error en TdmUsuarios.obtenerPerfilesModulos. ", [&] {
            return dataset(R"(
                select distinct c.modulo,
                       exists (select 1 from seguridad.ss_perfiles_acciones pa
                                where pa.perfil_id = $1 and pa.empresa_id = $2 and pa.modulo = c.modulo) as sel
                  from seguridad.ss_acciones c
                 order by c.modulo)", perfil_id, empresa_id);
        });
    }

    // One level below obtenerPerfilesModulos, with the same rule: one assigned action ticks the
    // form. The caption takes part in the `distinct`, so a form stored with two captions gives two
    // rows.
    Dataset obtenerPerfilesFormas(int perfil_id, int empresa_id) {
        return guarded("Error en TdmUsuarios.obtenerPerfilesFormas. ", [&] {
            return dataset(R"(
                select distinct c.modulo, c.forma_nombre, c.forma_caption,
                       exists (select 1 from seguridad.ss_perfiles_acciones pa
                                where pa.perfil_id = $1 and pa.empresa_id = $2 and pa.modulo = c.modulo
                                  and pa.forma = c.forma_nombre) as sel
                  from seguridad.ss_acciones c
                 order by c.modulo, c.forma_nombre, c.forma_caption)", perfil_id, empresa_id);
        });
    }

    // The lowest level, where a tick stands for the action itself. The `id` joins the three names,
    // as in "VENTAS.Pedidos.Borrar"; the cast cuts it at 250 characters without an error.
    Dataset obtenerPerfilesAcciones(int perfil_id, int empresa_id) {
        return guarded("Error en TdmUsuarios.obtenerPerfilesAcciones. ", [&] {
            return dataset(R"(
                select distinct c.modulo, c.forma_nombre, c.forma_caption, c.accion_nombre, c.accion_caption,
                       exists (select 1 from seguridad.ss_perfiles_acciones pa
                                where pa.perfil_id = $1 and pa.empresa_id = $2 and pa.modulo = c.modulo
                                  and pa.forma = c.forma_nombre and pa.accion = c.accion_nombre) as sel,
                       (c.modulo || '.' || c.forma_nombre || '.' || c.accion_nombre)::varchar(250) as id
                  from seguridad.ss_acciones c
                 order by c.modulo, c.forma_nombre, c.forma_caption, c.accion_nombre, c.accion_caption)",
                           perfil_id, empresa_id);
        });
    }

    // Replaces the whole action list of a profile in a company. The deletion does not look at the
    // application, so the rows sent must be the full list across applications; a null or empty
    // dataset leaves the profile without actions.
    void asignarPerfilesAcciones(int perfil_id, int empresa_id, const Dataset& perfiles_acciones, int usuario_id) {
        logged("TdmUsuarios.asignarPerfilesAcciones", usuario_id,
               "Error en TdmUsuarios.asignarPerfilesAcciones. ", [&] {
            requireKnownColumns(perfiles_acciones, "perfiles_acciones",
                                {"aplicacion_id", "modulo", "forma", "accion", "perfil_id", "empresa_id"});
            // The right is asked for the company in the argument. That is sufficient because the
            // inserts below use this company as well and ignore the empresa_id of the rows.
            requireAdministrator(empresa_id);
            db::Transaction tx(db());
            db().exec("delete from seguridad.ss_perfiles_acciones where perfil_id = $1 and empresa_id = $2",
                      perfil_id, empresa_id);
            // Profile and company come from the arguments, so a row naming a different one cannot
            // place actions elsewhere. Application and names are taken from the row.
            for (size_t i = 0; i < rows(perfiles_acciones); ++i) {
                const auto& r = *perfiles_acciones;
                db().exec(R"(
                    insert into seguridad.ss_perfiles_acciones (perfil_id, empresa_id, aplicacion_id, modulo, forma, accion)
                    values ($1, $2, $3, $4, $5, $6))",
                          perfil_id, empresa_id, r.cell(i, "aplicacion_id"), r.cell(i, "modulo"),
                          r.cell(i, "forma"), r.cell(i, "accion"));
            }
            tx.commit();
        });
    }

    // Makes the target profile's actions in one application equal to those of the source; what the
    // target had in other applications stays. The right is required over the company read from and
    // the one written to, and the set folds the two into one if they are equal.
    void copiarPerfil(int deEmpresaID, int dePerfilID, int aEmpresaID, int aPerfilID, const std::string& aplicacionID) {
        guarded("TdmUsuarios.copiarPerfil ", [&] {
            requireAdministrator(std::set<int>{deEmpresaID, aEmpresaID});
            db::Transaction tx(db());
            db().exec(R"(
                delete from seguridad.ss_perfiles_acciones
                 where empresa_id = $1 and perfil_id = $2 and aplicacion_id = $3)",
                      aEmpresaID, aPerfilID, aplicacionID);
            // The copy stays within the database: profile and company are replaced by $4 and $3,
            // the target, while $1 and $2 pick the source rows. The application is the same on
            // both sides.
            db().exec(R"(
                insert into seguridad.ss_perfiles_acciones (perfil_id, empresa_id, aplicacion_id, modulo, forma, accion)
                select $4, $3, aplicacion_id, modulo, forma, accion
                  from seguridad.ss_perfiles_acciones
                 where empresa_id = $1 and perfil_id = $2 and aplicacion_id = $5)",
                      deEmpresaID, dePerfilID, aEmpresaID, aPerfilID, aplicacionID);
            tx.commit();
        });
    }

    // True if both parts hold: the profile is active ('AC') for the company, and at least one user
    // has a '+' grant of it in that company and application. Mind the order of the parameters: $1
    // is the application, $2 the company, which is also the number handed to sameCompany, and $3
    // the profile.
    bool existenUsuariosConPerfilBaja(const std::string& aplicacion, int empresa, int perfil) {
        return guarded("TdmUsuarios.existenUsuariosConPerfilBaja ", [&] {
            return db().value<bool>(R"(
                select exists (select 1 from seguridad.ss_perfiles
                                where perfil_id = $3 and estatus = 'AC' and )" + sameCompany("empresa_id", 2) + R"()
                   and exists (select 1 from seguridad.ss_usuarios_permisos
                                where empresa_id = $2 and aplicacion_id = $1 and perfil_id = $3 and operador = '+'))",
                                    aplicacion, empresa, perfil);
        });
    }

    // `distinct` applies to the whole row; the parentheses merely pack three ids into one
    // composite column named "row". A user holding the profile in several applications is listed
    // once. The operator is not tested, so users denied the profile appear as well.
    Dataset obtenerUsuariosXPerfil(int empresa_id, int perfil_id) {
        return guarded("Error en TdmUsuarios.obtenerUsuariosXPerfil. ", [&] {
            return dataset(R"(
                select distinct (g.usuario_id, g.empresa_id, g.perfil_id) as "row", u.clave, u.nombre
                  from seguridad.ss_usuarios_permisos g
                  join usuarios u on u.usuario_id = g.usuario_id
                 where g.empresa_id = $1 and g.perfil_id = $2)", empresa_id, perfil_id);
        });
    }

    // One operator per profile; a user holding it both granted and denied reads as denied.
    Dataset obtenerUsuarioPerfiles(int usuario_id, const std::string& aplicacionId) {
        return guarded("Error en TdmUsuarios.obtenerUsuarioPerfiles. ", [&] {
            // Sorting on `operador = '-'` in descending order puts a denial ahead of a grant, and
            // `limit 1` then takes it: '+' and '-' together give '-'. Profiles the user does not
            // hold are listed too, with a null operator.
            return dataset(R"(
                select p.*,
                       (select g.operador from seguridad.ss_usuarios_permisos g
                         where g.usuario_id = $1 and g.perfil_id = p.perfil_id
                         order by (g.operador = '-') desc, g.operador
                         limit 1) as operador
                  from seguridad.ss_perfiles p
                 where p.estatus = 'AC' and p.aplicacion_id = $2
                 order by p.perfil_id)", usuario_id, aplicacionId);
        });
    }

    // Reads the modules from the profiles' own actions, so a module appears under a profile only
    // if it has an action there. Together with the next two methods it gives the levels module,
    // form and action, which can be matched on company, profile and module.
    Dataset obtenerUsuarioModulos(const std::string& aplicacionId) {
        return guarded("Error en TdmUsuarios.obtenerUsuarioModulos. ", [&] {
            return rpc::CompanyReach(*this).rowsReached(dataset(R"(
                select distinct empresa_id, perfil_id, modulo
                  from seguridad.ss_perfiles_acciones
                 where aplicacion_id = $1
                 order by empresa_id, perfil_id, modulo)", aplicacionId));
        });
    }

    // The catalog supplies the captions. The inner join matches module, form and action, so a
    // profile action no longer in the catalog is left out, and `distinct` folds the many actions
    // of one form into a single row.
    Dataset obtenerUsuarioFormas(const std::string& aplicacionId) {
        return guarded("Error en TdmUsuarios.obtenerUsuarioFormas. ", [&] {
            return rpc::CompanyReach(*this).rowsReached(dataset(R"(
                select distinct pa.empresa_id, c.forma_nombre, c.forma_caption, pa.perfil_id, pa.modulo
                  from seguridad.ss_perfiles_acciones pa
                  join seguridad.ss_acciones c
                    on c.modulo = pa.modulo and c.forma_nombre = pa.forma and c.accion_nombre = pa.accion
                 where pa.aplicacion_id = $1
                 order by pa.empresa_id, pa.perfil_id, pa.modulo, c.forma_nombre)", aplicacionId));
        });
    }

    // The same join as obtenerUsuarioFormas with the action columns added. The order follows
    // company, profile, module and form, so rows of one parent arrive next to each other.
    Dataset obtenerUsuarioAcciones(const std::string& aplicacionId) {
        return guarded("Error en TdmUsuarios.obtenerUsuarioAcciones. ", [&] {
            return rpc::CompanyReach(*this).rowsReached(dataset(R"(
                select distinct pa.empresa_id, c.forma_nombre, c.forma_caption, pa.perfil_id, pa.modulo,
                       c.accion_nombre, c.accion_caption
                  from seguridad.ss_perfiles_acciones pa
                  join seguridad.ss_acciones c
                    on c.modulo = pa.modulo and c.forma_nombre = pa.forma and c.accion_nombre = pa.accion
                 where pa.aplicacion_id = $1
                 order by pa.empresa_id, pa.perfil_id, pa.modulo, c.forma_nombre, c.accion_nombre)", aplicacionId));
        });
    }

    // The cross join offers every module of the catalog for each company, whether or not the user
    // holds anything there. The user and application arguments do not narrow it.
    Dataset obtenerUsuarioModulosDisponibles(int usuario_id, const std::string& aplicacionId) {
        (void)usuario_id, (void)aplicacionId;
        return guarded("Error en TdmUsuarios.obtenerUsuarioModulosDisponibles. ", [&] {
            return rpc::CompanyReach(*this).rowsReached(dataset(R"(
                select distinct e.empresa_id, c.modulo
                  from empresas e cross join seguridad.ss_acciones c
                 order by e.empresa_id, c.modulo)"));
        });
    }

    // The same cross join one level down, with the forms; here too the two arguments have no
    // effect on the rows.
    Dataset obtenerUsuarioFormasDisponibles(int usuario_id, const std::string& aplicacionId) {
        (void)usuario_id, (void)aplicacionId;
        return guarded("Error en TdmUsuarios.obtenerUsuarioFormasDisponibles. ", [&] {
            return rpc::CompanyReach(*this).rowsReached(dataset(R"(
                select distinct e.empresa_id, c.forma_nombre, c.forma_caption, c.modulo
                  from empresas e cross join seguridad.ss_acciones c
                 order by e.empresa_id, c.modulo, c.forma_nombre)"));
        });
    }

    // Catalog actions per company minus those the user already has as a single-action row. A grant
    // through a profile does not remove an action, and a denial does, since the operator is not
    // compared. Because each action repeats for every company, the `id` carries application and
    // company ahead of the names.
    Dataset obtenerUsuarioAccionesDisponibles(int usuario_id, const std::string& aplicacionId) {
        return guarded("Error en TdmUsuarios.obtenerUsuarioAccionesDisponibles. ", [&] {
            return rpc::CompanyReach(*this).rowsReached(dataset(R"(
                select distinct e.empresa_id, c.aplicacion_id, c.modulo, c.forma_nombre, c.accion_nombre,
                       c.forma_caption, c.accion_caption, c.es_forma,
                       (c.aplicacion_id || '.' || e.empresa_id || '.' || c.modulo || '.' || c.forma_nombre || '.' ||
                        c.accion_nombre)::varchar(300) as id
                  from empresas e cross join seguridad.ss_acciones c
                 where not exists (select 1 from seguridad.ss_usuarios_permisos g
                                    where g.usuario_id = $1 and g.aplicacion_id = $2 and g.perfil_id is null
                                      and g.empresa_id = e.empresa_id and g.modulo = c.modulo
                                      and g.forma = c.forma_nombre and g.accion = c.accion_nombre)
                 order by e.empresa_id, c.modulo, c.forma_nombre, c.accion_nombre)", usuario_id, aplicacionId));
        });
    }

    // The user's single-action grants, in the form the editor sends back as `permisos`. The
    // captions come from subqueries with `limit 1`, not from a join: an action found several times
    // in the catalog does not multiply the grant, and one not found there still shows, with null
    // captions.
    Dataset obtenerAccionesUsuario(int usuario_id, const std::string& aplicacionId) {
        return guarded("Error en TdmUsuarios.obtenerAccionesUsuario. ", [&] {
            return dataset(R"(
                select g.*,
                       (select c.forma_caption from seguridad.ss_acciones c
                         where c.modulo = g.modulo and c.forma_nombre = g.forma and c.accion_nombre = g.accion
                         limit 1) as forma_caption,
                       (select c.accion_caption from seguridad.ss_acciones c
                         where c.modulo = g.modulo and c.forma_nombre = g.forma and c.accion_nombre = g.accion
                         limit 1) as accion_caption
                  from seguridad.ss_usuarios_permisos g
                 where g.usuario_id = $1 and g.aplicacion_id = $2 and g.perfil_id is null
                   and g.modulo is not null and g.forma is not null and g.accion is not null)",
                           usuario_id, aplicacionId);
        });
    }

    // The action grid of the user editor. Names the catalog and the menu share get the suffix "_1".
    Dataset obtenerPermisosAccionesUsuario(int usuario_id, int empresa_id, const std::string& aplicacion_id) {
        (void)empresa_id;
        return guarded("Error en TdmUsuarios.obtenerPermisosAccionesUsuario. ", [&] {
            // One row per company and catalog action of the application, with the user's direct
            // grant beside it; `operador` is null where there is none. The menu is joined by name:
            // form "Pedidos" needs the menu entry "actTPedidos" with a group that is not blank, or
            // its actions are not shown. The first literal is wrapped in std::string because two
            // plain literals cannot be joined with `+`.
            return rpc::CompanyReach(*this).rowsReached(dataset(std::string(R"(
                select e.empresa_id,
                       c.aplicacion_id, c.modulo, c.forma_nombre, c.forma_caption, c.accion_nombre,
                       c.accion_caption, c.es_forma, c.bpl,
                       m.aplicacion_id as aplicacion_id_1, m.modulo as modulo_1, m.grupo, m.seccion, m.accion,
                       m.accion_nombre as accion_nombre_1, m.image_index, m.orden_modulo, m.orden_grupo,
                       m.orden_seccion, m.orden_accion,
                       c.accion_nombre as accion_nombre2, m.aplicacion_id as aplicacion,
                       )") + kDescripcionAccion + R"( as descripcion_accion,
                       1 as asignable,
                       g.operador, g.empresa_id as empresa_id_1, g.forma, g.accion as accion_1
                  from empresas e
                 cross join seguridad.ss_acciones c
                  join seguridad.ss_menu m
                    on m.aplicacion_id = c.aplicacion_id and m.accion_nombre = 'actT' || c.forma_nombre
                   and btrim(coalesce(m.grupo, '')) <> ''
                  left join seguridad.ss_usuarios_permisos g
                    on g.usuario_id = $1 and g.aplicacion_id = $2 and g.perfil_id is null
                   and g.empresa_id = e.empresa_id and g.forma = c.forma_nombre and g.accion = c.accion_nombre
                 where c.aplicacion_id = $2
                 order by e.empresa_id, m.orden_modulo, m.orden_grupo, m.orden_seccion, m.orden_accion,
                          c.accion_caption)",
                           usuario_id, aplicacion_id));
        });
    }

    // The actions of the profiles, placed where the menu has them. All joins are inner ones, so an
    // action needs both a catalog entry and a menu entry for its form. Within one menu position
    // `es_forma desc` brings the rows with the higher es_forma first.
    Dataset obtenerPermisosPerfiles(const std::string& aplicacion_id) {
        return guarded("Error en TdmUsuarios.obtenerPermisosPerfiles. ", [&] {
            return rpc::CompanyReach(*this).rowsReached(dataset(std::string(R"(
                select pa.perfil_id, pa.empresa_id, m.modulo, )") + kDescripcionAccion + R"( as descripcion_accion,
                       1 as asignable, pa.forma, pa.accion, c.accion_nombre, m.orden_modulo, m.orden_grupo,
                       m.orden_seccion, m.orden_accion, c.accion_caption, c.forma_nombre
                  from seguridad.ss_perfiles_acciones pa
                  join seguridad.ss_acciones c
                    on c.forma_nombre = pa.forma and c.accion_nombre = pa.accion and c.aplicacion_id = pa.aplicacion_id
                  join seguridad.ss_menu m
                    on m.aplicacion_id = pa.aplicacion_id and m.accion_nombre = 'actT' || pa.forma
                 where pa.aplicacion_id = $1 and m.grupo is not null and m.orden_modulo >= 0
                 order by pa.empresa_id, pa.perfil_id, m.orden_modulo, m.orden_grupo, m.orden_seccion,
                          m.orden_accion, c.es_forma desc, c.accion_caption, c.forma_nombre)",
                           aplicacion_id));
        });
    }

    // The action grid of a single profile. Its assignments are matched in the join condition,
    // which keeps unassigned actions in the result with `sel` 0; the same tests moved into the
    // `where` would leave only the assigned ones.
    Dataset obtenerPermisosPerfilesUsuario(int empresa_id, int perfil_id, const std::string& aplicacion_id) {
        return guarded("Error en TdmUsuarios.obtenerPermisosPerfilesUsuario. ", [&] {
            return dataset(std::string(R"(
                select c.aplicacion_id, c.forma_nombre, c.accion_nombre, c.accion_caption, c.es_forma,
                       c.forma_caption,
                       m.aplicacion_id as aplicacion_id_1, m.modulo, m.grupo, m.seccion, m.accion,
                       m.accion_nombre as accion_nombre_1, m.image_index, m.orden_modulo, m.orden_grupo,
                       m.orden_seccion, m.orden_accion,
                       c.accion_nombre as accion_nombre2, c.aplicacion_id as aplicacion,
                       )") + kDescripcionAccion + R"( as descripcion_accion,
                       1 as asignable, pa.forma, pa.accion as accion_1,
                       case when pa.perfil_id is null then 0 else 1 end as sel
                  from seguridad.ss_acciones c
                  join seguridad.ss_menu m
                    on m.aplicacion_id = c.aplicacion_id and m.accion_nombre = 'actT' || c.forma_nombre
                  left join seguridad.ss_perfiles_acciones pa
                    on pa.perfil_id = $2 and pa.aplicacion_id = $3 and pa.empresa_id = $1
                   and pa.forma = c.forma_nombre and pa.accion = c.accion_nombre
                 where ((c.aplicacion_id = $3 and btrim(coalesce(m.grupo, '')) <> '') or m.grupo is null)
                   and m.orden_modulo >= 0
                 order by m.orden_modulo, m.orden_grupo, m.orden_seccion, m.orden_accion, c.accion_caption,
                          c.forma_nombre)",
                           empresa_id, perfil_id, aplicacion_id);
        });
    }

    // Companies, profiles, modules, forms and actions of the user's effective actions, as tree nodes.
    Dataset obtenerArbolPermisos(int usuario_id, const std::string& aplicacionId) {
        return guarded("Error en TdmUsuarios.obtenerArbolPermisos. ", [&] {
            // Grants are expanded into actions, denied ones removed, and the rest folded into
            // nodes by `union`, which drops repeats. A direct grant takes profile 0. For company
            // 1, module VENTAS, form Pedidos and action Borrar the nodes are E.1 under root, P.0
            // "ACCIONES SIN PERFIL" under E.1, M.VENTAS under P.0, F.Pedidos under M.VENTAS and
            // A.Borrar under F.Pedidos. The null tests come first so that `not in` can work.
            return dataset(R"(
                with g as (
                    select * from seguridad.ss_usuarios_permisos where usuario_id = $1 and aplicacion_id = $2
                ), alcanzadas as (
                    select g.empresa_id, g.perfil_id, pa.modulo, pa.forma, pa.accion, g.operador
                      from g join seguridad.ss_perfiles_acciones pa on pa.perfil_id = g.perfil_id
                     where pa.modulo is not null and pa.forma is not null and pa.accion is not null
                    union all
                    select g.empresa_id, 0, g.modulo, g.forma, g.accion, g.operador
                      from g
                     where g.perfil_id is null and g.modulo is not null and g.forma is not null and g.accion is not null
                ), efectivas as (
                    select a.empresa_id, e.razon_social, a.perfil_id,
                           case when a.perfil_id = 0 then 'ACCIONES SIN PERFIL' else p.descripcion end as perfil,
                           a.modulo, a.forma, c.forma_caption, a.accion, c.accion_caption
                      from alcanzadas a
                      join seguridad.ss_acciones c on c.accion_nombre = a.accion and c.forma_nombre = a.forma
                      left join empresas e on e.empresa_id = a.empresa_id
                      left join seguridad.ss_perfiles p on p.perfil_id = a.perfil_id
                     where a.accion || a.forma || a.modulo not in
                           (select d.accion || d.forma || d.modulo from alcanzadas d where d.operador = '-')
                )
                select distinct n.id::varchar(250) as id, n.caption::varchar(250) as caption,
                       n.parent_id::varchar(250) as parent_id
                  from (select 'E.' || empresa_id as id, razon_social::text as caption, 'root' as parent_id
                          from efectivas
                        union
                        select 'P.' || perfil_id, perfil, 'E.' || empresa_id from efectivas
                        union
                        select 'M.' || modulo, modulo, 'P.' || perfil_id from efectivas
                        union
                        select 'F.' || forma, forma_caption, 'M.' || modulo from efectivas
                        union
                        select 'A.' || accion, accion_caption, 'F.' || forma from efectivas) n)",
                           usuario_id, aplicacionId);
        });
    }

    // Returns the module ids as one text separated by commas, empty if there are none. User 0
    // takes the query without grants, where the company plays no part.
    std::string obtenerModulosXUsuario(int usuario_id, int empresa_id, const std::string& aplicacion_id) {
        return guarded("TdmUsuarios.obtenerModulosXUsuario ", [&] {
            // The numbers given to the builders must match the order of the bound values: the
            // first query binds the application alone, as $1, the second binds user, company and
            // application as $1 to $3.
            db::Result r = usuario_id == 0
                               ? db().query(xSQLModulosSU(1), aplicacion_id)
                               : db().query(xSQLModulos(1, 2, 3), usuario_id, empresa_id, aplicacion_id);
            std::string text;
            for (size_t i = 0; i < r.rowCount(); ++i) {
                // As long as the text is empty a value replaces it and no comma is written. An
                // empty first value thus leaves no trace: "", "3" and "8" give "3,8".
                std::string v = r.get<std::string>(i, 0);
                if (text.empty()) text = v;
                else text += "," + v;
            }
            return text;
        });
    }

    // Notice recipients: users with an address who reach a form through a profile or a single action.
    Dataset obtenerUsuariosPermisoAccion(int empresa, const std::string& accion) {
        return guarded("TdmUsuarios.obtenerUsuariosPermisoAccion. ", [&] {
            // The argument `accion` is compared with the form name in both branches. The first
            // reaches the form through the actions of a granted profile, the second looks up the
            // form of a single action in ss_usuarios_acciones. `distinct` and `exists` keep a user
            // reached in several ways to one row, so that nobody is listed twice.
            return dataset(R"(
                select distinct u.usuario_id, u.correo_electronico
                  from usuarios u
                 where btrim(coalesce(u.correo_electronico, '')) <> ''
                   and (exists (select 1 from seguridad.ss_usuarios_permisos g
                                  join seguridad.ss_perfiles_acciones pa on pa.perfil_id = g.perfil_id
                                 where g.usuario_id = u.usuario_id and g.empresa_id = $1 and g.perfil_id > 0
                                   and pa.forma = $2)
                        or exists (select 1 from seguridad.ss_usuarios_permisos g
                                     join seguridad.ss_usuarios_acciones ua on ua.accion = g.accion
                                    where g.usuario_id = u.usuario_id and g.empresa_id = $1 and g.perfil_id is null
                                      and ua.forma = $2)))", empresa, accion);
        });
    }

private:
    // The companies a user's links and grants are in (any application when `aplicacion` is empty).
    std::set<int> linkedCompanies(int usuario, const std::string& aplicacion) {
        // An empty $2 makes each of the three application tests true. `union` already removes
        // repeats between the tables; group links are not consulted here.
        auto r = db().query(R"(
            select empresa_id from usuarios_empresas where usuario_id = $1 and ($2 = '' or aplicacion_id = $2)
            union select empresa_id from usuarios_sucursales where usuario_id = $1 and ($2 = '' or aplicacion_id = $2)
            union select empresa_id from seguridad.ss_usuarios_permisos
                   where usuario_id = $1 and ($2 = '' or aplicacion_id = $2))", usuario, aplicacion);
        std::set<int> out;
        // A link or grant stored without a company names none that a right could be required for,
        // so nulls are skipped.
        for (size_t i = 0; i < r.rowCount(); ++i)
            if (!r.isNull(i, 0)) out.insert(r.get<int>(i, 0));
        return out;
    }

    // What saving a new user adds: the companies its rows link and grant and those of the groups it is linked
    // to (rows with `activo` false add nothing). The editor's `empresa_id` is not used, and adds nothing.
    std::set<int> companiesAdded(const Dataset& empresas, const Dataset& sucursales, const Dataset& permisos,
                                 const Dataset& grupos) {
        // Counts each row of the three grids without looking at ticks, just as insertLinks and the
        // loop over the grants write each row. If saving ever starts to skip rows, this has to
        // follow.
        std::set<int> out = companiesOf(empresas, "empresa_id");
        out.merge(companiesOf(sucursales, "empresa_id"));
        out.merge(companiesOf(permisos, "empresa_id"));
        std::vector<int32_t> ids;
        // Ticked groups are gathered first and resolved to their companies with one query instead
        // of one per group.
        for (size_t i = 0; i < rows(grupos); ++i)
            if (grupos->cell(i, "activo").asBool()) ids.push_back(grupos->cell(i, "empresa_grupo_id").asInt());
        out.merge(companiesOfGroups(ids));
        return out;
    }

    // Turns groups into the companies that belong to them, of any estatus. With no groups the
    // answer is known to be empty, and the query is spared.
    std::set<int> companiesOfGroups(const std::vector<int32_t>& grupos) {
        std::set<int> out;
        if (grupos.empty()) return out;
        auto r = db().query("select empresa_id from empresas where grupo_empresa_id = any($1)", grupos);
        for (size_t i = 0; i < r.rowCount(); ++i) out.insert(r.get<int>(i, 0));
        return out;
    }

    // What a user holds in each company of an application: its company link ("e"), branch links ("s" and the
    // branch) and, with `grants`, its grant rows.
    using Fila = std::pair<int, std::string>;
    std::set<Fila> storedRows(int usuario, const std::string& aplicacion, bool grants) {
        // Each stored row becomes a pair of company and text, so that states can be compared as
        // sets. Branch 4 in company 2 is (2, "s4"). The texts have to match, character by
        // character, those built in companiesChanged and estableceEmpresasySucporUsuario; a change
        // on one side alone would make equal rows look different.
        std::string sql = R"(
            select empresa_id, 'e' from usuarios_empresas where usuario_id = $1 and aplicacion_id = $2
            union select empresa_id, 's' || sucursal_id from usuarios_sucursales where usuario_id = $1 and aplicacion_id = $2)";
        // A profile grant is "g", the profile id, a byte 2 and the operator. A single action has
        // id 0 followed by its module, form and action, each after a byte 2, with a byte 1 in
        // place of a null. The separators keep "AB" and "C" apart from "A" and "BC".
        if (grants)
            sql += R"(
            union select empresa_id, 'g' || coalesce(perfil_id, 0) || case when coalesce(perfil_id, 0) <> 0 then ''
                         else E'\x02' || coalesce(modulo, E'\x01') || E'\x02' || coalesce(forma, E'\x01') || E'\x02' ||
                              coalesce(accion, E'\x01') end || E'\x02' || operador
              from seguridad.ss_usuarios_permisos where usuario_id = $1 and aplicacion_id = $2)";
        std::set<Fila> out;
        auto r = db().query(sql, usuario, aplicacion);
        for (size_t i = 0; i < r.rowCount(); ++i) out.insert({r.get<int>(i, 0), r.get<std::string>(i, 1)});
        return out;
    }

    // The companies of the rows one set holds and the other does not.
    static std::set<int> differing(const std::set<Fila>& before, const std::set<Fila>& after) {
        // With companies 1 and 2 linked before and 2 and 3 after, the result is 1 and 3: a removed
        // link concerns its company as much as a new one does. A row found in both sets adds
        // nothing.
        std::set<int> out;
        for (const auto& f : before)
            if (!after.count(f)) out.insert(f.first);
        for (const auto& f : after)
            if (!before.count(f)) out.insert(f.first);
        return out;
    }

    // The companies whose links or grants of the user in the application the rows would change.
    std::set<int> companiesChanged(int usuario, const Dataset& empresas, const Dataset& sucursales,
                                   const Dataset& permisos, const Dataset& grupos, const std::string& aplicacion) {
        // Marks a null with the byte 1 that storedRows uses, which keeps a null name distinct from
        // an empty one, as insertGrant does when it compares them.
        auto text = [](const Value& v) { return v.isNull() ? std::string("\x01") : v.asString(); };
        // Builds the state the save would leave. Ticks in `sel` or `check` are not read, in line
        // with insertLinks, so a grid sent here must hold just the rows to be linked.
        std::set<Fila> after;
        for (size_t i = 0; i < rows(empresas); ++i) after.insert({empresas->cell(i, "empresa_id").asInt(), "e"});
        for (size_t i = 0; i < rows(sucursales); ++i)
            after.insert({sucursales->cell(i, "empresa_id").asInt(), "s" + sucursales->cell(i, "sucursal_id").asString()});
        for (size_t i = 0; i < rows(permisos); ++i) {
            // Within this loop the name hides the helper p(int) from the top, so no placeholder
            // can be built here.
            const DataSource& p = *permisos;
            int perfil = p.cell(i, "perfil_id").asInt();
            std::string g = "g" + std::to_string(perfil);
            // The names count only for a single action. A profile grant drops them because
            // insertGrant does not store them; including them would report a change on each save.
            if (perfil == 0)
                g += "\x02" + text(p.cell(i, "modulo")) + "\x02" + text(p.cell(i, "forma")) + "\x02" + text(p.cell(i, "accion"));
            // The row's aplicacion_id is left out of the comparison, since actualizarUsuario
            // writes all grants to `aplicacion`.
            after.insert({p.cell(i, "empresa_id").asInt(), g + "\x02" + p.cell(i, "operador").asString()});
        }
        std::set<int> out = differing(storedRows(usuario, aplicacion, true), after);
        // A group link that would change reaches the group's companies.
        std::vector<int32_t> cambian;
        // A tick that differs from the existing link is a change in either direction: ticked
        // without a link will be inserted, unticked with one will be deleted. This mirrors the
        // loop in actualizarUsuario and has to change along with it.
        for (size_t i = 0; i < rows(grupos); ++i) {
            int grupo = grupos->cell(i, "empresa_grupo_id").asInt();
            if (grupos->cell(i, "activo").asBool() != existePermisoGrupo(usuario, grupo, aplicacion)) cambian.push_back(grupo);
        }
        out.merge(companiesOfGroups(cambian));
        return out;
    }

    // Runs the rule shared with the providers on this module's connection; it only reads, so it
    // can come before the transaction.
    void refuseSuperuserKey(const std::string& clave, int usuario_id) { claveReservada(db(), clave, usuario_id); }
    // To be called with a transaction open on db(), because the lock it takes ends with that
    // transaction.
    void refuseLookAlikeKey(const std::string& clave, int usuario_id) { claveConfundible(db(), clave, usuario_id); }

    // Writes the link as active and does not look for an existing one; actualizarUsuario tests
    // that beforehand, and guardarUsuario has a new user.
    void insertGroupLink(int usuario, int grupo, const std::string& aplicacion) {
        db().exec(R"(
            insert into usuarios_grupos_empresas (usuario_id, empresa_grupo_id, activo, aplicacion_id)
            values ($1, $2, true, $3))", usuario, grupo, aplicacion);
    }

    // Inserts without looking for an equal row, so callers clear the old links first or pass each
    // company once, as estableceEmpresasySucporUsuario does with its set.
    void insertCompanyLink(int usuario, int empresa, const std::string& aplicacion) {
        db().exec("insert into usuarios_empresas (usuario_id, empresa_id, aplicacion_id) values ($1, $2, $3)", usuario,
                  empresa, aplicacion);
    }

    // Stores the company beside the branch, since the readers match both. It does not add the
    // company link, which callers write separately.
    void insertBranchLink(int usuario, int empresa, int sucursal, const std::string& aplicacion) {
        db().exec(R"(
            insert into usuarios_sucursales (usuario_id, empresa_id, sucursal_id, aplicacion_id)
            values ($1, $2, $3, $4))", usuario, empresa, sucursal, aplicacion);
    }

    // Writes one link per row sent, companies before branches. A branch row does not bring its
    // company link with it, so the company has to be in its own grid.
    void insertLinks(int usuario, const Dataset& empresas, const Dataset& sucursales, const std::string& aplicacion) {
        for (size_t i = 0; i < rows(empresas); ++i)
            insertCompanyLink(usuario, empresas->cell(i, "empresa_id").asInt(), aplicacion);
        for (size_t i = 0; i < rows(sucursales); ++i)
            insertBranchLink(usuario, sucursales->cell(i, "empresa_id").asInt(),
                             sucursales->cell(i, "sucursal_id").asInt(), aplicacion);
    }

    // Removes branches before companies, the reverse of insertLinks, and only for the given
    // application. Group links and grants are not part of it.
    void deleteLinks(int usuario, const std::string& aplicacion) {
        db().exec("delete from usuarios_sucursales where usuario_id = $1 and aplicacion_id = $2", usuario, aplicacion);
        db().exec("delete from usuarios_empresas where usuario_id = $1 and aplicacion_id = $2", usuario, aplicacion);
    }

    // A profile grant (profile id not 0: the names are dropped) or a single-action grant, written once.
    void insertGrant(int usuario, const DataSource& permisos, size_t i, const std::string& aplicacion) {
        // The profile id decides the kind of grant: 0 means a single action named by module, form
        // and action.
        int empresa = permisos.cell(i, "empresa_id").asInt();
        int perfil = permisos.cell(i, "perfil_id").asInt();
        std::string operador = permisos.cell(i, "operador").asString();
        if (perfil != 0) {
            // A grant counts as present only if the operator matches too, so '+' and '-' for the
            // same profile can both be stored; the readers then let the denial win. `insert …
            // select … where not exists` does test and write in one statement.
            db().exec(R"(
                insert into seguridad.ss_usuarios_permisos (usuario_id, empresa_id, perfil_id, operador, aplicacion_id)
                select $1, $2, $3, $4, $5
                 where not exists (select 1 from seguridad.ss_usuarios_permisos
                                    where usuario_id = $1 and empresa_id = $2 and aplicacion_id = $5
                                      and perfil_id = $3 and operador = $4))",
                      usuario, empresa, perfil, operador, aplicacion);
            return;
        }
        // perfil_id is not among the columns and stays null, which is how the readers recognize a
        // single action. Names are compared with `is not distinct from` because `=` never holds
        // between nulls, and a grant with a null name would be stored again on each repeat. The
        // casts give the parameters a definite type even when the value is null.
        db().exec(R"(
            insert into seguridad.ss_usuarios_permisos (usuario_id, empresa_id, modulo, forma, accion, operador,
                                                        aplicacion_id)
            select $1, $2, $3::text, $4::text, $5::text, $6, $7
             where not exists (select 1 from seguridad.ss_usuarios_permisos
                                where usuario_id = $1 and empresa_id = $2 and aplicacion_id = $7
                                  and modulo is not distinct from $3::text and forma is not distinct from $4::text
                                  and accion is not distinct from $5::text and operador = $6))",
                  usuario, empresa, permisos.cell(i, "modulo"), permisos.cell(i, "forma"), permisos.cell(i, "accion"),
                  operador, aplicacion);
    }
};

// Registers the providers and the methods a client can call by name. An argument list has one
// entry per parameter of its method, in the same order, so a parameter added to a method needs its
// entry at the same position.
void publishUsuarios(rpc::Registry& r) {
    // A password changes only through actualizarPsw and guardarUsuario: no provider serves the digest.
    auto usuarios = rpc::Provider::make("dspUsuarios", "SELECT * FROM usuarios WHERE usuario_id=:usuario_id", "usuarios");
    // Rows written through this provider bypass guardarUsuario and actualizarUsuario, so the same
    // rules are attached here: reserved rows, rights over the user's companies and, by
    // clavesDelDelta, the tests on new keys.
    usuarios->key({"usuario_id"}).hide({"contrasenia"}).superuserRows(kRenglonReservado, kRenglonReservadoTexto)
        .administeredUsers("usuario_id").beforeApply(clavesDelDelta);
    auto perfiles = rpc::Provider::make("dspPerfilesUsuarios",
                                        "SELECT * FROM seguridad.ss_perfiles WHERE perfil_id=:perfil_id",
                                        "seguridad.ss_perfiles");
    // Names the column that holds a profile's company, by which the right to change the row is
    // decided.
    perfiles->key({"perfil_id"}).administered("empresa_id");
    auto aux = rpc::Provider::make("DataSetProvider1", "SELECT * FROM usuarios WHERE clave = '100'", "usuarios");
    // This provider writes to the same table as dspUsuarios and therefore carries the same
    // settings. A rule added to one belongs on the other as well.
    aux->key({"usuario_id"}).hide({"contrasenia"}).superuserRows(kRenglonReservado, kRenglonReservadoTexto)
        .administeredUsers("usuario_id").beforeApply(clavesDelDelta);

    usuarios->params({to::nothing("usuario_id")});
    // The name must be the one written after the colon in the provider's query; the other two
    // texts give the table and the column where the id is found.
    perfiles->params({to::row("perfil_id", "seguridad.ss_perfiles", "perfil_id")});

    // The grids a user is saved from: branches held to their companies, grants to their profiles' company.
    const auto sucursales = to::rows("sucursales", "sucursales", "sucursal_id");
    // The grid's perfil_id column is tied to the profile table. guardarUsuario and
    // actualizarUsuario share this entry and the one for branches, which keeps both saves under
    // equal conditions.
    const auto permisos = to::rows("permisos", {{"perfil_id", "seguridad.ss_perfiles", "perfil_id"}});
    // Takes just the argument's name, as methods call it "perfil_id", "perfil", "dePerfilID" or
    // "aPerfilID" while table and column stay the same.
    const auto perfil = [](const char* n) { return to::row(n, "seguridad.ss_perfiles", "perfil_id"); };
    // Each name is paired by hand with a member pointer, and renaming a method in C++ does not
    // change what the client calls. The private helpers are not listed. The providers join at the
    // end of the chain, once their keys, rules and parameters have been set above.
    r.module<TdmUsuarios>("TdmUsuarios")
        .closeSessionOnCreate()
        .method("guardarUsuario", &TdmUsuarios::guardarUsuario,
                {to::nothing("nombre"), to::nothing("clave"), to::nothing("contrasenia"), to::nothing("estatus"),
                 to::nothing("rol"), to::nothing("clasificacion"), to::nothing("abreviatura"), to::nothing("empresa_id"),
                 to::nothing("empresas"), sucursales, permisos, to::nothing("gruposEmpresas"), "esSuperUser",
                 to::nothing("correo"), to::nothing("aplicacionId"), to::nothing("usuarioId")})
        .method("actualizarUsuario", &TdmUsuarios::actualizarUsuario,
                {to::nothing("nombre"), to::nothing("clave"), to::nothing("contrasenia"), to::nothing("estatus"),
                 to::nothing("rol"), to::nothing("clasificacion"), to::nothing("abreviatura"), to::nothing("empresa_id"),
                 to::user("usuario_id"), "esSuperUser", to::nothing("empresas"), sucursales, permisos,
                 to::nothing("gruposEmpresas"), to::nothing("correo"), to::nothing("aplicacionId")})
        .method("estableceEmpresasySucporUsuario", &TdmUsuarios::estableceEmpresasySucporUsuario,
                {to::user("usuarioId"), to::rows("dsDatos", "sucursales", "sucursal_id"), to::nothing("aplicacionId"),
                 to::nothing("usuario_id")})
        .method("guardarImagenFirma", &TdmUsuarios::guardarImagenFirma, {to::user("id_usuario"), "firma"})
        .method("mostrarImagenFirma", &TdmUsuarios::mostrarImagenFirma, {to::nothing("id_usuario")})
        .method("obtenerNextId", &TdmUsuarios::obtenerNextId)
        .method("obtenerListUsuarios", &TdmUsuarios::obtenerListUsuarios, {to::nothing("empresa_id")})
        .method("obtenerUsuariosAll", &TdmUsuarios::obtenerUsuariosAll)
        .method("obtenerUsuarios", &TdmUsuarios::obtenerUsuarios, {to::user("usuario")})
        .method("EmpresasSucursales", &TdmUsuarios::EmpresasSucursales)
        .method("obtenerEmpresas", &TdmUsuarios::obtenerEmpresas)
        .method("obtenerSucursalesXUsuario", &TdmUsuarios::obtenerSucursalesXUsuario,
                {to::user("usuarioId"), to::nothing("aplicacionId")})
        .method("obtenerUsuarioEmpresas", &TdmUsuarios::obtenerUsuarioEmpresas,
                {to::user("usuario_id"), to::nothing("aplicacionId")})
        .method("obtenerUsuarioSucursales", &TdmUsuarios::obtenerUsuarioSucursales,
                {to::user("usuario_id"), to::nothing("aplicacionId")})
        .method("obtenerPermisosGruposEmpresasUsuario", &TdmUsuarios::obtenerPermisosGruposEmpresasUsuario,
                {to::user("usuario_login"), to::user("usuario_id"), to::nothing("aplicacionId")})
        .method("existePermisoGrupo", &TdmUsuarios::existePermisoGrupo,
                {to::nothing("usuario"), to::nothing("grupo"), to::nothing("aplicacionId")})
        .method("obtenerPerfiles", &TdmUsuarios::obtenerPerfiles,
                {to::company("empresa_id"), to::user("usuario_id"), to::nothing("aplicacionId")})
        .method("obtenerPerfilesModulos", &TdmUsuarios::obtenerPerfilesModulos, {perfil("perfil_id"), to::company("empresa_id")})
        .method("obtenerPerfilesFormas", &TdmUsuarios::obtenerPerfilesFormas, {perfil("perfil_id"), to::company("empresa_id")})
        .method("obtenerPerfilesAcciones", &TdmUsuarios::obtenerPerfilesAcciones, {perfil("perfil_id"), to::company("empresa_id")})
        .method("asignarPerfilesAcciones", &TdmUsuarios::asignarPerfilesAcciones,
                {perfil("perfil_id"), to::company("empresa_id"),
                 to::rows("perfiles_acciones", {{"perfil_id", "seguridad.ss_perfiles", "perfil_id"}}),
                 to::nothing("usuario_id")})
        .method("copiarPerfil", &TdmUsuarios::copiarPerfil,
                {to::company("deEmpresaID"), perfil("dePerfilID"), to::company("aEmpresaID"), perfil("aPerfilID"),
                 to::nothing("aplicacionID")})
        .method("existenUsuariosConPerfilBaja", &TdmUsuarios::existenUsuariosConPerfilBaja,
                {to::nothing("aplicacion"), to::company("empresa"), perfil("perfil")})
        .method("obtenerUsuariosXPerfil", &TdmUsuarios::obtenerUsuariosXPerfil,
                {to::company("empresa_id"), perfil("perfil_id")})
        .method("obtenerUsuarioPerfiles", &TdmUsuarios::obtenerUsuarioPerfiles,
                {to::user("usuario_id"), to::nothing("aplicacionId")})
        .method("obtenerUsuarioModulos", &TdmUsuarios::obtenerUsuarioModulos, {to::nothing("aplicacionId")})
        .method("obtenerUsuarioFormas", &TdmUsuarios::obtenerUsuarioFormas, {to::nothing("aplicacionId")})
        .method("obtenerUsuarioAcciones", &TdmUsuarios::obtenerUsuarioAcciones, {to::nothing("aplicacionId")})
        .method("obtenerUsuarioModulosDisponibles", &TdmUsuarios::obtenerUsuarioModulosDisponibles,
                {to::user("usuario_id"), to::nothing("aplicacionId")})
        .method("obtenerUsuarioFormasDisponibles", &TdmUsuarios::obtenerUsuarioFormasDisponibles,
                {to::user("usuario_id"), to::nothing("aplicacionId")})
        .method("obtenerUsuarioAccionesDisponibles", &TdmUsuarios::obtenerUsuarioAccionesDisponibles,
                {to::user("usuario_id"), to::nothing("aplicacionId")})
        .method("obtenerAccionesUsuario", &TdmUsuarios::obtenerAccionesUsuario,
                {to::user("usuario_id"), to::nothing("aplicacionId")})
        .method("obtenerPermisosAccionesUsuario", &TdmUsuarios::obtenerPermisosAccionesUsuario,
                {to::user("usuario_id"), to::company("empresa_id"), to::nothing("aplicacion_id")})
        .method("obtenerPermisosPerfiles", &TdmUsuarios::obtenerPermisosPerfiles, {to::nothing("aplicacion_id")})
        .method("obtenerPermisosPerfilesUsuario", &TdmUsuarios::obtenerPermisosPerfilesUsuario,
                {to::company("empresa_id"), perfil("perfil_id"), to::nothing("aplicacion_id")})
        .method("obtenerArbolPermisos", &TdmUsuarios::obtenerArbolPermisos,
                {to::user("usuario_id"), to::nothing("aplicacionId")})
        .method("obtenerModulosXUsuario", &TdmUsuarios::obtenerModulosXUsuario,
                {to::user("usuario_id"), to::company("empresa_id"), to::nothing("aplicacion_id")})
        .method("obtenerUsuariosPermisoAccion", &TdmUsuarios::obtenerUsuariosPermisoAccion,
                {to::company("empresa"), to::nothing("accion")})
        .provider(usuarios)
        .provider(perfiles)
        .provider(aux);
}

}  // namespace zf::security
