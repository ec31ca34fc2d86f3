/*
 * Exercises login, version check, password change and the lists of companies and branches a user
 * may see, comparing both the replies and the rows left in the database. Most tests call methods
 * through test::Calls, which carries a session: a login or loginAs on it decides what the later
 * calls on the same object may do. Tests that depend on separate connections or on a server
 * setting start a test::TestServer and talk to it with test::Client. The order of calls matters in
 * the password and login tests, where an earlier call opens or leaves closed what follows.
 */
#include "testing.h"
#include "links.h"

namespace zf {
namespace {

// The digest the login compares: upper-case MD5 hex (of an ASCII text).
std::string digestOf(const std::string& ascii) {
    // The database computes the hash, so the expected value does not come from the code under
    // test. md5() returns lower-case hex, hence upper().
    return test::sql().value<std::string>("select upper(md5($1))", ascii);
}

// A nullopt password is stored as null, which the password checks treat differently from an empty
// or blank one. The name is "Nombre " plus the key, and the login tests count on that.
int addUser(const std::string& clave, const std::optional<std::string>& contrasenia, const std::string& estatus = "AC") {
    return test::sql().value<int>(
        "insert into usuarios (nombre, clave, contrasenia, estatus) values ($1, $2, $3, $4) returning usuario_id",
        "Nombre " + clave, clave, contrasenia, estatus);
}

// The reply holds, in order, user id, key, name, message and success flag. A successful login also
// stays in the session of the Calls object passed in.
Json login(test::Calls& calls, const std::string& usuario, const std::string& password) {
    return calls.result("TdmSAutenticacion.validarUsuario", {usuario, password, 0, "", "", ""});
}

TEST(ValidarUsuarioTest, SuperuserBootstrapCreatesTheRowThenResetsIt) {
    test::Calls calls;
    // No user row exists yet, so the login itself has to create the one read below.
    Json r = login(calls, "SUPERUSER", "superclave");
    ASSERT_EQ(r.size(), 5u);
    EXPECT_EQ(r[4], true) << r.dump();
    EXPECT_EQ(r[1], "SUPERUSER");
    EXPECT_EQ(r[2], "SUPERUSER");
    EXPECT_EQ(r[3], "");
    auto row = test::sql().one("select * from usuarios where clave = 'SUPERUSER'");
    // The id in the reply must be that of the row just created.
    EXPECT_EQ(r[0], row.get<int>(0, "usuario_id"));
    EXPECT_EQ(row.get<std::string>(0, "nombre"), "SUPERUSER");
    EXPECT_EQ(row.get<std::string>(0, "contrasenia"), digestOf("superclave"));
    EXPECT_EQ(row.get<std::string>(0, "estatus"), "AC");
    EXPECT_EQ(row.get<std::string>(0, "rol"), "ADMON");
    EXPECT_EQ(row.get<std::string>(0, "clasificacion"), "ADMON");
    EXPECT_EQ(row.get<std::string>(0, "abreviatura"), "SU");
    EXPECT_TRUE(calls.session().authenticated);
    EXPECT_TRUE(calls.session().superuser);

    // A new session logs in again and the count stays at 1: the existing row is reused.
    test::Calls again;
    EXPECT_EQ(login(again, "SUPERUSER", "superclave")[4], true);
    EXPECT_EQ(test::sql().value<int64_t>("select count(*) from usuarios"), 1);

    // Inactive: the digest is still rewritten, the login refused.
    test::sql().exec("update usuarios set estatus = 'BA', contrasenia = 'X', nombre = 'otro'");
    test::Calls third;
    Json refused = login(third, "SUPERUSER", "superclave");
    EXPECT_EQ(refused[4], false);
    EXPECT_EQ(refused[3], "Usuario no válido");
    EXPECT_FALSE(third.session().authenticated);
    auto after = test::sql().one("select nombre, contrasenia, estatus from usuarios");
    EXPECT_EQ(after.get<std::string>(0, "contrasenia"), digestOf("superclave"));
    EXPECT_EQ(after.get<std::string>(0, "nombre"), "SUPERUSER");
    // Name and digest were restored but the status was not, so a deactivated superuser cannot
    // reactivate itself by logging in.
    EXPECT_EQ(after.get<std::string>(0, "estatus"), "BA");
}

TEST(ValidarUsuarioTest, SuperuserNeedsTheInstallationPassword) {
    // The row's digest is that of "vieja", which differs from the installation's password.
    addUser("SUPERUSER", digestOf("vieja"));
    test::Calls calls;
    Json r = login(calls, "SUPERUSER", "vieja");  // the stored digest alone does not let it in
    EXPECT_EQ(r[4], false);
    EXPECT_EQ(r[3], "Contraseña no válida");
    // A failed attempt leaves the stored digest alone, unlike the right password, which rewrites
    // it even for an inactive row.
    EXPECT_EQ(test::sql().value<std::string>("select contrasenia from usuarios"), digestOf("vieja"));

    // An installation without the setting: no superuser login at all.
    test::TestServer server("superuser_password_hash =");
    test::Client c(server.port());
    Json none = c.call("TdmSAutenticacion.validarUsuario", {"SUPERUSER", "superclave", 0, "", "", ""});
    // A refused login is an ordinary result with a false flag and a message, not an error reply.
    ASSERT_TRUE(none.contains("result")) << none.dump();
    EXPECT_EQ(none["result"][4], false);
    EXPECT_EQ(none["result"][3], "Contraseña no válida");
}

TEST(ValidarUsuarioTest, KeyAndDigestComparisons) {
    // Stored in lower case and still accepted below, so the case of the stored digest does not
    // matter.
    int id = addUser("ana", test::sql().value<std::string>("select md5('clave1')"));  // lower case
    // The trailing space makes the right password fail: the stored digest is not trimmed before it
    // is compared.
    addUser("beto", digestOf("clave2") + " ");
    addUser("inactivo", digestOf("clave3"), "BA");
    // The digest of the text with a question mark. A character outside ASCII counts as one "?"
    // when the password is hashed, so "año" and "a€o" both match it, while "ao" has nothing to
    // replace and fails.
    addUser("nino", digestOf("a?o"));
    // Keys must match exactly, in case and in spaces: "ANA" and "ana " are unknown users. An
    // inactive user with the right password gets the same message as one that does not exist, and
    // a wrong password for an active user gets the other message.
    struct Case {
        const char* usuario;
        const char* password;
        bool ok;
        const char* msg;
    } cases[] = {
        {"ana", "clave1", true, ""},
        {"ana", "CLAVE1", false, "Contraseña no válida"},
        {"ANA", "clave1", false, "Usuario no válido"},
        {"ana ", "clave1", false, "Usuario no válido"},
        {"beto", "clave2", false, "Contraseña no válida"},
        {"inactivo", "clave3", false, "Usuario no válido"},
        {"nadie", "x", false, "Usuario no válido"},
        {"nino", "año", true, ""},
        {"nino", "a€o", true, ""},
        {"nino", "ao", false, "Contraseña no válida"},
    };
    for (const auto& c : cases) {
        // A new session for each case, so that a successful login does not leave the authenticated
        // flag set for the next one.
        test::Calls calls;
        Json r = login(calls, c.usuario, c.password);
        SCOPED_TRACE(std::string(c.usuario) + " / " + c.password);
        EXPECT_EQ(r[4], c.ok);
        EXPECT_EQ(r[3], c.msg);
        // The session must agree with the reply: a refused login leaves it unauthenticated.
        EXPECT_EQ(calls.session().authenticated, c.ok);
        if (c.ok) {
            EXPECT_EQ(r[1], c.usuario);
            EXPECT_EQ(r[2], std::string("Nombre ") + c.usuario);
        } else {
            EXPECT_EQ(r[0], 0);  // set only on success
            EXPECT_EQ(r[1], "");
        }
    }
    test::Calls calls;
    Json r = login(calls, "ana", "clave1");
    EXPECT_EQ(r[0], id);
    // The session keeps the id and key of the user's row, which later calls are checked against.
    EXPECT_EQ(calls.session().usuarioId, id);
    EXPECT_EQ(calls.session().clave, "ana");
    EXPECT_FALSE(calls.session().superuser);
}

TEST(VersionTest, ExactComparisonPerApplication) {
    test::Calls calls;
    // The version must match to the character: "1.38 " and "1.24A" fail against "1.38" and
    // "1.24a". An application without a version counts as having an empty one, so "" passes for XX
    // and "1.38" does not. The application key is case-sensitive as well: "zf" is not "ZF".
    struct Case {
        const char* version;
        const char* app;
        bool ok;
    } cases[] = {{"1.38", "ZF", true},  {"1.38 ", "ZF", false}, {"1.24a", "OV", true}, {"1.24A", "OV", false},
                 {"", "XX", true},      {"1.38", "XX", false},  {"1.38", "zf", false}};
    for (const auto& c : cases)
        EXPECT_EQ(calls.result("TdmSAutenticacion.validaVersion", {c.version, c.app})[0], c.ok)
            << c.version << "/" << c.app;
    // The empty version reported for XX is what makes the case {"", "XX"} above succeed.
    EXPECT_EQ(calls.result("TdmSAutenticacion.getServerVersion", {"XX"})[0], "");
}

TEST(PasswordUpdateTest, NeededOnlyForBlankPasswords) {
    int blank = addUser("blanco", "   ");
    int empty = addUser("vacio", "");
    // A null password is not a blank one: this user is told that no update is needed, while spaces
    // alone or an empty text count as blank.
    addUser("nulo", std::nullopt);
    addUser("lleno", digestOf("x"));
    test::Calls calls;  // no login: the first-password flow
    // The reply is the user's id followed by the flag. The two zeros are passed along with the
    // key.
    auto needed = [&](const char* u) { return calls.result("TdmSAutenticacion.actualizacionDePswNecesaria", {u, 0, 0}); };
    // The whole reply is compared, so the id must be right as well as the flag.
    EXPECT_EQ(needed("blanco"), Json::parse("[" + std::to_string(blank) + ", true]"));
    EXPECT_EQ(needed("vacio"), Json::parse("[" + std::to_string(empty) + ", true]"));
    EXPECT_EQ(needed("nulo")[1], false);
    EXPECT_EQ(needed("lleno")[1], false);
    // An unknown key is an error that names the user, not a false flag.
    EXPECT_EQ(calls.error("TdmSAutenticacion.actualizacionDePswNecesaria", {"nadie", 0, 0}),
              "Error en TdmSAutenticacion.actualizacionDePswNecesaria. El usuario nadie no existe.");
}

TEST(PasswordUpdateTest, WhoMaySetWhichPassword) {
    int blank = addUser("blanco", " ");
    int ana = addUser("ana", digestOf("a"));
    int beto = addUser("beto", digestOf("b"));
    int nulo = addUser("nulo", std::nullopt);
    // Reads an optional so that a null password can be told from an empty one.
    auto stored = [](int id) {
        return test::sql().value<std::optional<std::string>>("select contrasenia from usuarios where usuario_id = $1", id);
    };

    test::Calls anonymous;
    // This check has to come first: without it the anonymous change below would be refused.
    ASSERT_EQ(anonymous.result("TdmSAutenticacion.actualizacionDePswNecesaria", {"blanco", 0, 0})[1], true);
    EXPECT_EQ(anonymous.result("TdmSAutenticacion.actualizarPsw", {"D1", blank}), Json::array());
    EXPECT_EQ(stored(blank), "D1");  // sent as is: the client computes the digest
    // Three refusals without a login: ana has a password, blanco has just received one and its
    // permission is spent, and nulo's null does not count as blank.
    for (int id : {ana, blank, nulo}) {
        std::string e = anonymous.error("TdmSAutenticacion.actualizarPsw", {"X", id});
        EXPECT_EQ(e, "Error en TdmSAutenticacion.actualizarPsw. Acceso denegado: inicie sesión para cambiar la contraseña.");
    }
    // The refused calls must not have written: ana keeps her digest and nulo stays null.
    EXPECT_EQ(stored(ana), digestOf("a"));
    EXPECT_EQ(stored(nulo), std::nullopt);

    test::Calls asAna;
    asAna.loginAs(ana, "ana");
    // A logged-in user changes her own password without the check for a blank one.
    EXPECT_EQ(asAna.result("TdmSAutenticacion.actualizarPsw", {"D2", ana}), Json::array());
    EXPECT_EQ(stored(ana), "D2");
    // Here a part of the message is enough; the line after it shows that beto's digest was not
    // touched.
    EXPECT_NE(asAna.error("TdmSAutenticacion.actualizarPsw", {"D3", beto}).find("superusuario"), std::string::npos);
    EXPECT_EQ(stored(beto), digestOf("b"));

    test::Calls asSuper;
    // This test adds no SUPERUSER row, so the right to change beto's password comes from the
    // session.
    asSuper.loginAs(999, "SUPERUSER");
    EXPECT_EQ(asSuper.result("TdmSAutenticacion.actualizarPsw", {"D4", beto}), Json::array());
    EXPECT_EQ(stored(beto), "D4");
}

// Before login a first password is set only for the user the check just found without one, on the
// same connection, once.
TEST(PasswordUpdateTest, AnonymousFirstPasswordNeedsThePrecedingCheckOnTheSameConnection) {
    int blanco = addUser("blanco", "");
    int vacio = addUser("vacio", " ");
    int lleno = addUser("lleno", digestOf("x"));
    int su = addUser("SUPERUSER", "");
    auto stored = [](int id) {
        return test::sql().value<std::string>("select contrasenia from usuarios where usuario_id = $1", id);
    };
    // True when the call fails with exactly this text, so another kind of error does not pass for
    // a refusal.
    auto refused = [](test::Calls& c, int id) {
        return c.error("TdmSAutenticacion.actualizarPsw", {digestOf("nueva"), id}) ==
               "Error en TdmSAutenticacion.actualizarPsw. Acceso denegado: inicie sesión para cambiar la contraseña.";
    };
    // Returns the flag. The call also has an effect: it makes the session remember the user it
    // found blank, which a following change relies on.
    auto check = [](test::Calls& c, const char* clave) {
        return c.result("TdmSAutenticacion.actualizacionDePswNecesaria", {clave, 0, 0})[1].get<bool>();
    };

    // Two separate sessions, to show that a check in one opens nothing in the other.
    test::Calls uno, otra;
    EXPECT_TRUE(refused(uno, blanco)) << "no check before";
    ASSERT_TRUE(check(uno, "blanco"));
    EXPECT_TRUE(refused(otra, blanco)) << "the check was made on another connection";
    // The remembered user is blanco, so a change for vacio is refused although its password is
    // blank too.
    EXPECT_TRUE(refused(uno, vacio)) << "the check found another user";
    EXPECT_EQ(stored(blanco), "");
    // The check is repeated after the refused attempts, and the accepted change follows it
    // directly.
    ASSERT_TRUE(check(uno, "blanco"));
    EXPECT_EQ(uno.result("TdmSAutenticacion.actualizarPsw", {digestOf("nueva"), blanco}), Json::array());
    EXPECT_EQ(stored(blanco), digestOf("nueva"));
    EXPECT_TRUE(refused(uno, blanco)) << "once";
    // The digest was stored as sent and matches what the login computes from "nueva", on the same
    // connection that set it.
    EXPECT_EQ(login(uno, "blanco", "nueva")[4], true);

    test::Calls tres;
    // A negative check gives no permission either, as the next line shows.
    EXPECT_FALSE(check(tres, "lleno"));
    EXPECT_TRUE(refused(tres, lleno));
    ASSERT_TRUE(check(tres, "vacio"));
    // Sets a password between the check and the change. The change must look at the row again when
    // it writes, or it would overwrite 'PUESTA'.
    test::sql().exec("update usuarios set contrasenia = 'PUESTA' where usuario_id = $1", vacio);
    EXPECT_TRUE(refused(tres, vacio)) << "set meanwhile: no longer blank";
    EXPECT_EQ(stored(vacio), "PUESTA");
    // The check answers true for the superuser's blank row, yet the change is refused: a positive
    // check is not enough for this user.
    ASSERT_TRUE(check(tres, "SUPERUSER"));
    EXPECT_TRUE(refused(tres, su)) << "the superuser's row is the superuser's alone";
    EXPECT_EQ(stored(su), "");
    EXPECT_EQ(stored(lleno), digestOf("x"));
}

// The superuser sets another user's password; that user then logs in with it.
TEST(PasswordUpdateTest, TheSuperuserSetsAnotherUsersPassword) {
    int ana = addUser("ana", digestOf("vieja"));
    test::Calls asSuper;
    // The stored 'X' plays no part here, because loginAs is given no password to compare.
    asSuper.loginAs(addUser("SUPERUSER", "X"), "SUPERUSER");
    EXPECT_EQ(asSuper.result("TdmSAutenticacion.actualizarPsw", {digestOf("nueva"), ana}), Json::array());
    test::Calls client;
    // The old password fails first and the same session then logs in with the new one, so a failed
    // attempt does not block a later one.
    EXPECT_EQ(login(client, "ana", "vieja")[3], "Contraseña no válida");
    Json r = login(client, "ana", "nueva");
    EXPECT_EQ(r[4], true) << r.dump();
    EXPECT_EQ(r[0], ana);
}

// Two companies with branches, one without; a place whose names were stored mis-decoded.
struct Organisation {
    int user, superuser;
    Organisation() {
        auto& s = test::sql();
        // The keys run against the ids: company 2 has key 10 and company 1 has key 20, so a list
        // by key shows 2 before 1. Company 3 is active without branches and company 4 is inactive
        // with one; the superuser's list must leave out both.
        s.exec(R"(insert into empresas (empresa_id, clave, nombre_comercial, rfc, caption_sucursal,
                      caption_sucursal_plural, grupo_empresa_id, estatus) values
                  (1, 20, 'UNO', 'RFC1', 'Estación', 'Estaciones', 7, 'AC'),
                  (2, 10, 'DOS', 'RFC2', 'Estación', 'Estaciones', 7, 'AC'),
                  (3, 5, 'SIN SUCURSALES', 'RFC3', '', '', 7, 'AC'),
                  (4, 1, 'INACTIVA', 'RFC4', '', '', 7, 'BA'))");
        // Branch 12 is closed. Branch 20 names municipality 5 in state 8, but that municipality is
        // stored under state 9 alone, so its place has no municipality name. Branch 40 is active
        // in the inactive company.
        s.exec(R"(insert into sucursales (sucursal_id, empresa_id, clave, nombre, municipio_id, entidad_federativa_id,
                      estatus, sucursal_equivalencia) values
                  (10, 1, 1, 'CENTRO', 5, 9, 'AC', 100),
                  (11, 1, 2, 'NORTE', 6, 9, 'AC', 101),
                  (12, 1, 3, 'CERRADA', 5, 9, 'BA', 102),
                  (20, 2, 1, 'SUR', 5, 8, 'AC', 200),
                  (40, 4, 1, 'VIEJA', 5, 9, 'AC', 400))");
        s.exec("insert into entidades_federativas values (9, 'MICHOACÃ¡N'), (8, 'QUERÃ©TARO')");
        // chr(173) is the soft hyphen, which would be invisible if typed into the text.
        s.exec("insert into municipios values (5, 9, 'MORELIA?Â'), (6, 9, 'CIUDAD Ã' || chr(173) || 'Ã³Ãº Ã±')");
        // Branch 10 has its tolerance and its "S" under the same description. For branch 11 they
        // stand under different ones, so they do not go together. Branches without rows here, such
        // as 20, show the defaults 0, "N" and an empty text.
        s.exec(R"(insert into so_parametros (empresa_id, sucursal_id, descripcion_so, clave, valor) values
                  (1, 10, 'TORNAVEL', 'TOLTR', '2'),
                  (1, 10, 'TORNAVEL', 'SOTIE', 'S'),
                  (1, 10, '', 'SONOM', 'TORNAVEL'),
                  (1, 11, 'TORNAVEL', 'TOLTR', '3'),
                  (1, 11, '', 'SOTIE', 'S'))");
        user = addUser("ana", digestOf("a"));
        superuser = addUser("SUPERUSER", digestOf("superclave"));
        // The repeated row tests that duplicates are dropped, company 4 that an inactive one is
        // hidden, and the OV row that links count per application.
        s.exec(R"(insert into usuarios_empresas values ($1, 1, 'ZF'), ($1, 1, 'ZF'), ($1, 4, 'ZF'), ($1, 2, 'OV'))", user);
        // The same pattern for branches: 10 twice, the closed 12, and 20 under OV alone.
        s.exec(R"(insert into usuarios_sucursales values ($1, 1, 10, 'ZF'), ($1, 1, 10, 'ZF'), ($1, 1, 12, 'ZF'),
                  ($1, 2, 20, 'OV'))", user);
    }
};

// Keeps the order of the columns, so a column that moves fails the comparison just as a missing
// one does.
std::vector<std::string> columnsOf(const TablePtr& t) {
    std::vector<std::string> v;
    for (size_t i = 0; i < t->columnCount(); ++i) v.push_back(t->column(i).name);
    return v;
}

TEST(VisibilityTest, UserBranchesPerApplication) {
    Organisation o;
    test::Calls calls;
    calls.loginAs(o.user, "ana");
    auto t = test::table(calls.result("TdmSAutenticacion.usuarioSucursales", {o.user, "ZF"})[0]);
    EXPECT_EQ(columnsOf(t), (std::vector<std::string>{"empresa_id", "sucursal_id", "nombre", "clave", "tolerancia_turno_so",
                                                       "param_tiene_so", "param_descripcion_so", "SucursalUbicacion",
                                                       "sucursal_equivalencia"}));
    ASSERT_EQ(t->rowCount(), 1u);  // the inactive branch and the duplicate link are gone
    EXPECT_EQ(t->cell(0, "sucursal_id").asInt(), 10);
    // The parameter is stored as the text '2' and comes back as a number.
    EXPECT_EQ(t->cell(0, "tolerancia_turno_so").asDouble(), 2.0);
    EXPECT_EQ(t->cell(0, "param_tiene_so").asString(), "S");
    EXPECT_EQ(t->cell(0, "param_descripcion_so").asString(), "TORNAVEL");
    // Both names come back repaired and in upper case, without the stray characters stored at the
    // end of the municipality.
    EXPECT_EQ(t->cell(0, "SucursalUbicacion").asString(), "MORELIA, MICHOACÁN");
    EXPECT_EQ(t->cell(0, "sucursal_equivalencia").asInt(), 100);

    // An application without links gives an empty list, not an error.
    EXPECT_EQ(test::table(calls.result("TdmSAutenticacion.usuarioSucursales", {o.user, "XX"})[0])->rowCount(), 0u);
    auto ov = test::table(calls.result("TdmSAutenticacion.usuarioSucursales", {o.user, "OV"})[0]);
    ASSERT_EQ(ov->rowCount(), 1u);
    EXPECT_EQ(ov->cell(0, "sucursal_id").asInt(), 20);
    EXPECT_EQ(ov->cell(0, "SucursalUbicacion").asString(), ", QUERÉTARO");  // no municipality of that state
    // Without parameter rows the columns hold defaults instead of nulls.
    EXPECT_EQ(ov->cell(0, "tolerancia_turno_so").asDouble(), 0.0);
    EXPECT_EQ(ov->cell(0, "param_tiene_so").asString(), "N");
    EXPECT_EQ(ov->cell(0, "param_descripcion_so").asString(), "");

    auto empresas = test::table(calls.result("TdmSAutenticacion.usuarioEmpresas", {o.user, "ZF"})[0]);
    // ana has three ZF links: company 1 twice and company 4. One row is left.
    ASSERT_EQ(empresas->rowCount(), 1u);  // inactive company 4 left out
    EXPECT_EQ(empresas->cell(0, "empresa_id").asInt(), 1);
    EXPECT_EQ(columnsOf(empresas), (std::vector<std::string>{"empresa_id", "clave", "nombre_comercial", "rfc",
                                                              "caption_sucursal", "caption_sucursal_plural",
                                                              "grupo_empresa_id"}));

    auto xEmpresa = test::table(calls.result("TdmSAutenticacion.usuarioSucursalesXEmpresa", {o.user, 1, "ZF"})[0]);
    // The three rows are the links to branches 10, 10 and 12: unlike usuarioSucursales, this list
    // drops neither the duplicate nor the closed branch.
    ASSERT_EQ(xEmpresa->rowCount(), 3u);  // any status, links as stored
    EXPECT_EQ(columnsOf(xEmpresa), (std::vector<std::string>{"empresa_id", "sucursal_id", "nombre", "clave"}));

    // A user that does not exist sees nothing; only the superuser's session may ask for another id.
    calls.loginAs(o.superuser, "SUPERUSER");
    for (const char* m : {"usuarioEmpresas", "usuarioSucursales"})
        EXPECT_EQ(test::table(calls.result(std::string("TdmSAutenticacion.") + m, {12345, "ZF"})[0])->rowCount(), 0u);
}

TEST(VisibilityTest, SuperuserSeesEveryActiveBranchAndCompaniesWithBranches) {
    Organisation o;
    test::Calls calls;
    calls.loginAs(o.superuser, "SUPERUSER");
    auto empresas = test::table(calls.result("TdmSAutenticacion.usuarioEmpresas", {o.superuser, "ZF"})[0]);
    // Company 3 drops out for having no branches and company 4 for being inactive. The superuser
    // has no link rows in Organisation, so the list cannot come from them.
    ASSERT_EQ(empresas->rowCount(), 2u);
    EXPECT_EQ(empresas->cell(0, "empresa_id").asInt(), 2);  // by clave
    EXPECT_EQ(empresas->cell(1, "empresa_id").asInt(), 1);

    auto t = test::table(calls.result("TdmSAutenticacion.usuarioSucursales", {o.superuser, "OV"})[0]);
    // Same columns as an ordinary user's list, but clave stands after the place instead of after
    // the name.
    EXPECT_EQ(columnsOf(t), (std::vector<std::string>{"empresa_id", "sucursal_id", "nombre", "tolerancia_turno_so",
                                                       "param_tiene_so", "param_descripcion_so", "SucursalUbicacion",
                                                       "clave", "sucursal_equivalencia"}));
    // Branches 10, 11, 20 and 40. The application passed is OV and branches linked under ZF still
    // appear, so it does not narrow this list.
    ASSERT_EQ(t->rowCount(), 4u);  // every active branch, also of an inactive company
    EXPECT_EQ(t->cell(1, "sucursal_id").asInt(), 11);
    // SOTIE "S" of another system than the tolerance row: no tolerance.
    EXPECT_EQ(t->cell(1, "tolerancia_turno_so").asDouble(), 0.0);
    EXPECT_EQ(t->cell(1, "param_tiene_so").asString(), "S");
    EXPECT_EQ(t->cell(1, "SucursalUbicacion").asString(), "CIUDAD ÍÓÚ Ñ, MICHOACÁN");

    auto xEmpresa = test::table(calls.result("TdmSAutenticacion.usuarioSucursalesXEmpresa", {o.superuser, 1, "ZF"})[0]);
    // Branches 10, 11 and 12 of company 1, the closed one included.
    EXPECT_EQ(xEmpresa->rowCount(), 3u);
}

// Over the real server: an ordinary user asking for the superuser's lists is refused, and the
// connection goes on; the superuser still reads another user's lists.
TEST(VisibilityTest, ListsAreTheSessionUsersUnlessTheSessionIsTheSuperusers) {
    Organisation o;
    test::TestServer server;
    // Gives the company ids as one text in list order, so "2,1" checks the order as well as the
    // content.
    auto companies = [](const Json& reply) {
        EXPECT_TRUE(reply.contains("result")) << reply.dump();
        return test::column(reply["result"][0], "empresa_id");
    };
    test::Client ana(server.port());
    // A real login through the port: the session under test is the one the server keeps for this
    // connection.
    ASSERT_EQ(ana.call("TdmSAutenticacion.validarUsuario", {"ana", "a", 0, "", "", ""})["result"][4], true);
    EXPECT_EQ(companies(ana.call("TdmSAutenticacion.usuarioEmpresas", {o.user, "ZF"})), "1");
    Json refused = ana.call("TdmSAutenticacion.usuarioEmpresas", {o.superuser, "ZF"});
    EXPECT_EQ(refused["error"],
              "Error en tdmSAutenticacion.usuarioEmpresas El usuario indicado no es el usuario de la sesión.");
    EXPECT_EQ(companies(ana.call("TdmSAutenticacion.usuarioEmpresas", {o.user, "ZF"})), "1") << "still usable";

    test::Client su(server.port());
    ASSERT_EQ(su.call("TdmSAutenticacion.validarUsuario", {"SUPERUSER", "superclave", 0, "", "", ""})["result"][4], true);
    // The superuser sees ana's list as ana does, "1", and not its own "2,1".
    EXPECT_EQ(companies(su.call("TdmSAutenticacion.usuarioEmpresas", {o.user, "ZF"})), "1");
    EXPECT_EQ(companies(su.call("TdmSAutenticacion.usuarioEmpresas", {o.superuser, "ZF"})), "2,1");
}

// Every list whose user argument decides what it shows, with its own prefix: refused for another
// user's id in an ordinary session, answered in the superuser's.
TEST(VisibilityTest, EveryVisibilityListRefusesAnotherUsersIdWithItsPrefix) {
    Organisation o;
    struct Case {
        const char* method;
        Json params;  // naming the superuser
        // Kept as literal text because the prefixes differ between methods: some begin with "Error
        // en", some end in a space, and the first three write the module with a small t.
        const char* prefix;
    };
    const int su = o.superuser;
    const Case cases[] = {
        {"TdmSAutenticacion.usuarioEmpresas", {su, "ZF"}, "Error en tdmSAutenticacion.usuarioEmpresas "},
        {"TdmSAutenticacion.usuarioSucursales", {su, "ZF"}, "Error en tdmSAutenticacion.usuarioSucursales "},
        {"TdmSAutenticacion.usuarioSucursalesXEmpresa", {su, 1, "ZF"},
         "Error en tdmSAutenticacion.usuarioSucursalesXEmpresa "},
        {"TdmSucursales.ObtenerSucursalesXUsuario", {1, su, "ZF"}, "TdmSucursales.ObtenerSucursalesXUsuario "},
        {"TdmSucursales.ObtenerSucursalesXUsuarioEmpresa", {su, 1, "ZF"},
         "TdmSucursales.ObtenerSucursalesXUsuarioEmpresa "},
        {"TdmSucursales.ObtenerSucursalesXUsuarioGlobales", {su, true, "ZF"},
         "TdmSucursales.ObtenerSucursalesXUsuarioGlobales "},
        {"TdmCapacidadesSucursales.ObtenerCapacidadesSucursales", {0, 0, su, "ZF"},
         "Error en TdmCapacidadesSucursales.ObtenerCapacidadesSucursales "},
        {"TdmSParametrosSO.ObtenerSucursalesXEmpresa", {1, su}, "TdmSParametrosSO.ObtenerSucursalesXEmpresa"},
        {"TdmEmpresas.ObtenerEmpresasxUsuario", {su, "ZF"}, "TdmEmpresas.ObtenerEmpresasxUsuario "},
        {"TdmEmpresas.ObtenerParametrosFacturacion", {0, su, "ZF"}, "TdmEmpresas.ObtenerParametrosFacturacion"},
        {"TdmEmpresas.ObtenerPacsFavoritos", {0, su, "ZF"}, "TdmEmpresas.ObtenerPacsFavoritos"},
        {"TtdGrupoEmpresas.ObtenerGrupoEmpresas", {"ZF", su}, "TtdGrupoEmpresas.ObtenerGrupoEmpresas "},
        {"TtdGrupoEmpresas.ObtenerGrupoEmpresasCons", {su, "ZF"}, "TtdGrupoEmpresas.ObtenerGrupoEmpresasCons "},
        {"TdmUsuarios.obtenerUsuarios", {su}, "TdmUsuarios.obtenerUsuarios "},
        {"TdmUsuarios.obtenerPermisosGruposEmpresasUsuario", {su, o.user, "ZF"},
         "Error en TdmUsuarios.obtenerPermisosGruposEmpresasUsuario. "},
        {"TdmPerfilDatos.CargarPerfiles", {1, 0, su, "ZF"}, "Error en TdmPerfilDatos.CargarPerfiles. "},
        {"TdmPerfilDatos.UsuariosDisponibles", {1, 10, su}, "Error en TdmPerfilDatos.UsuariosDisponibles. "},
        {"TdmPerfilDatos.AlmacenesDisponibles", {1, 0, su, 0}, "Error en TdmPerfilDatos.AlmacenesDisponibles. "},
        {"TdmPerfilDatos.CentrosConsumoDisponibles", {1, 0, su, 0},
         "Error en TdmPerfilDatos.CentrosConsumoDisponibles. "},
    };
    test::Calls asAna, asSuper;
    asAna.loginAs(o.user, "ana");
    asSuper.loginAs(su, "SUPERUSER");
    for (const Case& c : cases) {
        // After the prefix the sentence is the same for all the methods.
        EXPECT_EQ(asAna.error(c.method, c.params),
                  std::string(c.prefix) + "El usuario indicado no es el usuario de la sesión.");
        // Builds the same call for ana by replacing the superuser's id wherever it occurs. The
        // match is by value, so that id must not equal another argument, such as a company or
        // branch number.
        Json own = c.params;
        for (auto& v : own)
            if (v == su) v = o.user;
        // Her own id must be answered, or a method that refused everyone would pass the check
        // above. The content of the list is not looked at.
        EXPECT_TRUE(asAna.reply(c.method, own).contains("result")) << c.method << " for her own id";
        EXPECT_TRUE(asSuper.reply(c.method, c.params).contains("result")) << c.method;
    }
}

// Ids that are only stored are stored as given, whoever is logged in.
TEST(VisibilityTest, AnActionLogRowKeepsTheUserItWasGiven) {
    Organisation o;
    test::Calls asAna;
    asAna.loginAs(o.user, "ana");
    // Ana's session passes the superuser's id, which the visibility lists would refuse. Here it is
    // data to record, and 77 is the document number used to find the row again.
    asAna.result("TdmProcesos.RegistraBitacora", {1, o.superuser, 77, "INA", "CAP", "AU1", "nota"});
    EXPECT_EQ(test::sql().value<int>("select usuario_id from bitacora where documento_id = 77"), o.superuser);
}

TEST(ProfilesTest, ProfileRowsAndLegacyPermissions) {
    Organisation o;
    auto& s = test::sql();
    int perfil = s.value<int>(
        "insert into seguridad.ss_perfiles (empresa_id, aplicacion_id, abreviatura, descripcion) "
        "values (1, 'ZF', 'CAJ', 'CAJEROS') returning perfil_id");
    // Three permissions: one through the profile, one for a single module, form and action without
    // a profile, and one in company 2. Asking for company 1 must return the first two.
    s.exec(R"(insert into seguridad.ss_usuarios_permisos (usuario_id, empresa_id, perfil_id, modulo, forma, accion,
                  operador, aplicacion_id) values
              ($1, 1, $2, null, null, null, '+', 'ZF'), ($1, 1, null, 'M', 'F', 'A', '-', 'ZF'),
              ($1, 2, $2, null, null, null, '+', 'ZF'))", o.user, perfil);
    s.exec("insert into usuarios_perfiles values (1, $1), (2, $1)", o.user);
    // The user has profiles 1 and 2, but 2 is false here and 3 is not the user's, so profile 1
    // alone is left in obtenerPermisos.
    s.exec("insert into permisos values (1, true), (2, false), (3, true)");
    test::Calls calls;
    calls.loginAs(o.user, "ana");
    auto t = test::table(calls.result("TdmSAutenticacion.obtenerPerfilesUsuario", {1, o.user})[0]);
    ASSERT_EQ(t->rowCount(), 2u);
    // The order of the two rows is not relied on: if row 0 has no profile, the one with it is row
    // 1.
    int withProfile = t->cell(0, "perfil_id").isNull() ? 1 : 0;
    EXPECT_EQ(t->cell(size_t(withProfile), "descripcion").asString(), "CAJEROS");
    // A permission without a profile stays in the list with a null description; it is not dropped
    // for lack of a match.
    EXPECT_TRUE(t->cell(size_t(1 - withProfile), "descripcion").isNull());
    auto p = test::table(calls.result("TdmSAutenticacion.obtenerPermisos", {o.user})[0]);
    ASSERT_EQ(p->rowCount(), 1u);
    EXPECT_EQ(p->cell(0, "perfil_id").asInt(), 1);
}

TEST(ServerBDTest, ReturnsTheDatabaseHost) {
    test::Calls calls;
    calls.loginAs(1);
    // Holds as long as the test database is reached through the local machine's address.
    EXPECT_EQ(calls.result("TdmSAutenticacion.serverBD")[0], "127.0.0.1");
}

TEST(LoginGateTest, CallsBeforeLoginAreRefusedPerConnection) {
    addUser("ana", digestOf("a"));
    test::TestServer server;
    test::Client c(server.port());
    // The gate comes before the method: the reply is an access error, not an empty list.
    Json before = c.call("TdmSAutenticacion.usuarioEmpresas", {1, "ZF"});
    ASSERT_TRUE(before.contains("error")) << before.dump();
    EXPECT_NE(before["error"].get<std::string>().find("Acceso denegado"), std::string::npos);

    Json failed = c.call("TdmSAutenticacion.validarUsuario", {"ana", "mala", 0, "", "", ""});
    EXPECT_EQ(failed["result"][4], false);
    // After a wrong password the connection is still shut, although the login call itself was
    // answered with a result.
    EXPECT_TRUE(c.call("TdmSAutenticacion.serverBD").contains("error"));

    Json ok = c.call("TdmSAutenticacion.validarUsuario", {"ana", "a", 0, "", "", ""});
    EXPECT_EQ(ok["result"][4], true) << ok.dump();
    // The id from the login reply is used, since the list refuses any id but the session's own.
    Json after = c.call("TdmSAutenticacion.usuarioEmpresas", {ok["result"][0], "ZF"});
    EXPECT_TRUE(after.contains("result")) << after.dump();

    // The first client is logged in by now, but a second connection to the same server starts
    // without a login.
    test::Client other(server.port());
    EXPECT_TRUE(other.call("TdmSAutenticacion.usuarioEmpresas", {1, "ZF"}).contains("error"));
    // The version check is among the calls answered before login.
    EXPECT_TRUE(other.call("TdmSAutenticacion.validaVersion", {"1.38", "ZF"}).contains("result"));
}

// Before login nothing else runs: other modules' methods, providers (which hold the digests) and writes.
TEST(LoginGateTest, EveryOtherModuleMethodAndProviderIsRefusedBeforeLogin) {
    int ana = addUser("ana", digestOf("a"));
    // Read before the calls because obtenerNextId would advance the sequence. PostgreSQL does not
    // undo that on a rollback, so an unchanged value shows that the method did not run.
    int64_t seq = test::sql().value<int64_t>("select last_value from usuarios_usuario_id_seq");
    test::TestServer server;
    test::Client c(server.port());
    // A list, a call that uses up an id, a provider, a write and a method of the login's own
    // module. The same calls are repeated after login, so the arguments must be valid then.
    struct Case {
        const char* method;
        Json params;
    } cases[] = {
        {"TdmUsuarios.obtenerUsuariosAll", Json::array()},
        {"TdmUsuarios.obtenerNextId", Json::array()},
        {"TdmUsuarios.AS_GetRecords", {"dspUsuarios", {{"usuario_id", ana}}}},
        {"TdmPerfilDatos.Asociar_Usuario", {1, ana}},
        {"TdmSAutenticacion.obtenerPermisos", {ana}},
    };
    for (const auto& k : cases) {
        Json r = c.call(k.method, k.params);
        ASSERT_TRUE(r.contains("error")) << k.method << " " << r.dump();
        EXPECT_NE(r["error"].get<std::string>().find("Acceso denegado"), std::string::npos) << k.method;
    }
    EXPECT_EQ(test::sql().value<int64_t>("select last_value from usuarios_usuario_id_seq"), seq);
    EXPECT_EQ(test::sql().value<int64_t>("select count(*) from seguridad.ss_perfildatos_usuarios"), 0);

    // Associating a user with a data profile is its company's administrator's.
    test::sql().exec("insert into seguridad.ss_perfildatos (perfildat_id, empresa_id, sucursal_id) values (1, 1, 1)");
    // One statement creates the ADM profile and grants it to ana, passing the generated perfil_id
    // from the first insert to the second.
    test::sql().exec(R"(
        with p as (insert into seguridad.ss_perfiles (empresa_id, aplicacion_id, abreviatura, estatus)
                   values (1, 'ZF', 'ADM', 'AC') returning perfil_id)
        insert into seguridad.ss_usuarios_permisos (usuario_id, empresa_id, perfil_id, operador, aplicacion_id)
        select $1, 1, perfil_id, '+', 'ZF' from p)", ana);
    test::linkCompany(ana, 1);
    // The same connection that was refused above: logging in is enough to open it, without
    // reconnecting.
    ASSERT_EQ(c.call("TdmSAutenticacion.validarUsuario", {"ana", "a", 0, "", "", ""})["result"][4], true);
    for (const auto& k : cases)
        EXPECT_TRUE(c.call(k.method, k.params).contains("result")) << k.method;
    // The one row comes from Asociar_Usuario in the loop above, which had left none before login.
    EXPECT_EQ(test::sql().value<int64_t>("select count(*) from seguridad.ss_perfildatos_usuarios"), 1);
}

}  // namespace
}  // namespace zf
