/*
 * Calls the TdmUsuarios methods with JSON arguments and checks both their replies and the rows
 * they leave in the database, from saving users to the permission trees and the row providers. The
 * helpers at the top build the table arguments and the positional parameter lists, and the tests
 * send them through call objects whose login decides what is allowed. Seed rows go straight into
 * the database, so the expected values follow from what a test or its fixture inserted. Several
 * checks count whole tables, which holds only if a test starts with them empty.
 */
#include <set>

#include "links.h"
#include "fixtures.h"

namespace zf {
namespace {

using K = FieldKind;
using test::clientTable;
using test::textColumn;

// An empty list still declares the empresa_id column and has no rows, which is how the tests ask
// for a user without company links.
Json empresasTable(std::vector<int> ids) {
    std::vector<std::vector<Value>> rows;
    for (int id : ids) rows.push_back({id});
    return clientTable({{"empresa_id", K::Integer}}, rows);
}

// The company comes first in each pair: {2, 20} is branch 20 of company 2. Both numbers are stored
// in the branch link, so swapping them would link another branch without an error here.
Json sucursalesTable(const std::vector<std::pair<int, int>>& ids) {
    std::vector<std::vector<Value>> rows;
    for (auto [e, s] : ids) rows.push_back({e, s});
    return clientTable({{"empresa_id", K::Integer}, {"sucursal_id", K::Integer}}, rows);
}

// The flag says whether the user is to be linked to the group. In the tests below {5, true} leads
// to a link, while {6, false} writes none and removes one that exists.
Json gruposTable(const std::vector<std::pair<int, bool>>& grupos) {
    std::vector<std::vector<Value>> rows;
    for (auto [g, a] : grupos) rows.push_back({g, a});
    return clientTable({{"empresa_grupo_id", K::Integer}, {"activo", K::Boolean}}, rows);
}

// Grant rows: empresa_id, perfil_id, modulo, forma, accion, operador, aplicacion_id.
Json permisosTable(const std::vector<std::vector<Value>>& rows) {
    // A perfil_id of 0 marks a grant of the single action named by module, form and action;
    // another value marks a grant of that profile. The operador is "+" to grant and "-" to deny.
    return clientTable({{"empresa_id", K::Integer}, {"perfil_id", K::Integer}, {"modulo", K::String},
                        {"forma", K::String}, {"accion", K::String}, {"operador", K::String},
                        {"aplicacion_id", K::String}},
                       rows);
}

// The arguments are matched by position, so their order is part of the method's contract. "D1"
// ends up in contrasenia, "CAJERO" in rol, "OPERACION" in clasificacion and "AL" in abreviatura; a
// value moved by one place would land in the wrong column.
Json guardar(const std::string& clave, Json empresas, Json sucursales, Json permisos, Json grupos,
             const std::string& app = "ZF") {
    return Json::array({"Ana López", clave, "D1", "AC", "CAJERO", "OPERACION", "AL", 1, empresas, sucursales, permisos,
                        grupos, false, "ana@example.com", app, 1});
}

// The user's id stands in the middle of the list, before the tables, and the application closes
// it, unlike in guardar. The name, digest and mail address differ from guardar's and from the
// seeded ones, so a check can tell that the update really wrote them.
Json actualizar(int id, const std::string& clave, Json empresas, Json sucursales, Json permisos, Json grupos,
                const std::string& app) {
    return Json::array({"Ana L.", clave, "D2", "AC", "ROL", "CLAS", "AL", 1, id, false, empresas, sucursales, permisos,
                        grupos, "nuevo@example.com", app});
}

// An ordinary session: user 1 with links to companies 1, 2 and 99 but without the superuser's key.
// Calls that depend on the session's companies find these.
struct Logged : test::Calls {
    Logged() { loginAs(1); test::linkWithBranches(1, {1, 2, 99}); }
};
// Saving users, their links and grants and profiles' actions is an administrator's (tests/rpc/administration_test.cpp).
struct AsSuperuser : test::Calls {
    // The user id is the same as in Logged; the key given at login is what makes this session the
    // superuser's. The login adds no row to usuarios, which the zero count in
    // AFailureWritesNothing relies on.
    AsSuperuser() { loginAs(1, "SUPERUSER"); }
};

// Four grant rows go in and three are stored, because the repeated actAlta row is written once.
// Company, branch and group links take the application of the call, ZF, while a grant keeps the
// one in its own row, so the last is stored under OV.
TEST(GuardarUsuarioTest, WritesTheUserItsLinksAndEachGrantOnce) {
    AsSuperuser calls;
    calls.result("TdmUsuarios.guardarUsuario",
                 guardar("ana", empresasTable({1, 2}), sucursalesTable({{1, 10}, {2, 20}}),
                         permisosTable({{1, 0, "INV", "frmArt", "actAlta", "+", "ZF"},
                                        {1, 0, "INV", "frmArt", "actAlta", "+", "ZF"},
                                        {1, 7, "INV", "frmArt", "actBaja", "+", "ZF"},
                                        {2, 0, "CXC", "frmDoc", "actVer", "-", "OV"}}),
                         gruposTable({{5, true}, {6, false}})));
    auto& s = test::sql();
    auto u = s.one("select * from usuarios where clave = 'ana'");
    // The database gives the id, so it is looked up by the key and then used to find the user's
    // rows in the link tables.
    int id = u.get<int>(0, "usuario_id");
    EXPECT_EQ(u.get<std::string>(0, "nombre"), "Ana López");
    EXPECT_EQ(u.get<std::string>(0, "contrasenia"), "D1");
    EXPECT_EQ(u.get<std::string>(0, "rol"), "CAJERO");
    EXPECT_EQ(u.get<std::string>(0, "clasificacion"), "OPERACION");
    EXPECT_EQ(u.get<std::string>(0, "abreviatura"), "AL");
    EXPECT_EQ(u.get<std::string>(0, "correo_electronico"), "ana@example.com");
    // {6, false} leaves no row at all: a group that is not wanted is not stored as an inactive
    // link.
    EXPECT_EQ(textColumn(s.query("select empresa_grupo_id || '/' || activo || '/' || aplicacion_id "
                                 "from usuarios_grupos_empresas where usuario_id = $1", id)),
              (std::vector<std::string>{"5/true/ZF"}));
    EXPECT_EQ(textColumn(s.query("select empresa_id || '/' || aplicacion_id from usuarios_empresas "
                                 "where usuario_id = $1 order by 1", id)),
              (std::vector<std::string>{"1/ZF", "2/ZF"}));
    EXPECT_EQ(textColumn(s.query("select empresa_id || '/' || sucursal_id || '/' || aplicacion_id "
                                 "from usuarios_sucursales where usuario_id = $1 order by 1", id)),
              (std::vector<std::string>{"1/10/ZF", "2/20/ZF"}));
    // concat_ws skips nulls, which would make the remaining parts move up, so coalesce puts a "-"
    // where a value is missing. "1/7/-/-/-/+/ZF" shows that a grant of profile 7 is stored without
    // the module, form and action sent with it, and "1/-/INV/frmArt/actAlta/+/ZF" that perfil_id 0
    // becomes null.
    EXPECT_EQ(textColumn(s.query(R"(
                  select concat_ws('/', empresa_id, coalesce(perfil_id::text, '-'), coalesce(modulo, '-'),
                                   coalesce(forma, '-'), coalesce(accion, '-'), operador, aplicacion_id)
                    from seguridad.ss_usuarios_permisos where usuario_id = $1 order by 1)", id)),
              (std::vector<std::string>{"1/-/INV/frmArt/actAlta/+/ZF", "1/7/-/-/-/+/ZF", "2/-/CXC/frmDoc/actVer/-/OV"}));
}

// Tables without rows are valid arguments, not an error. The counts on the link tables have no
// condition on the user, so they also show that the superuser's login put nothing there.
TEST(GuardarUsuarioTest, EmptyTablesWriteOnlyTheUser) {
    AsSuperuser calls;
    Json empty = clientTable({{"empresa_id", K::Integer}}, {});
    calls.result("TdmUsuarios.guardarUsuario",
                 guardar("beto", empty, sucursalesTable({}), permisosTable({}), gruposTable({})));
    auto& s = test::sql();
    EXPECT_EQ(s.value<int64_t>("select count(*) from usuarios where clave = 'beto'"), 1);
    for (const char* t : {"usuarios_empresas", "usuarios_sucursales", "usuarios_grupos_empresas",
                          "seguridad.ss_usuarios_permisos"})
        EXPECT_EQ(s.value<int64_t>(std::string("select count(*) from ") + t), 0) << t;
}

// Two failures are tried, one from a malformed table and one from the database itself. In both the
// call must act as a single transaction and leave none of its earlier writes behind.
TEST(GuardarUsuarioTest, AFailureWritesNothing) {
    AsSuperuser calls;
    // The branch table lacks sucursal_id: the user row and its company links were already written.
    Json badBranches = clientTable({{"empresa_id", K::Integer}}, {{1}});
    std::string e = calls.error("TdmUsuarios.guardarUsuario",
                                guardar("ana", empresasTable({1}), badBranches, permisosTable({}), gruposTable({{5, true}})));
    // rfind with position 0 can match only at the start, so this is a test for the prefix. The
    // rest of the text comes from the failure, and just the name of the missing column is looked
    // for in it.
    EXPECT_EQ(e.rfind("Error en TdmUsuarios.guardarUsuario. ", 0), 0u) << e;
    EXPECT_NE(e.find("sucursal_id"), std::string::npos) << e;
    auto& s = test::sql();
    // Group 5 was asked for as well, so a group link written before the failure would show up here
    // along with the user and the company link.
    for (const char* t : {"usuarios", "usuarios_empresas", "usuarios_grupos_empresas"})
        EXPECT_EQ(s.value<int64_t>(std::string("select count(*) from ") + t), 0) << t;

    // A key already taken is the database's refusal, with the method's prefix.
    test::addUser("ana");
    e = calls.error("TdmUsuarios.guardarUsuario",
                    guardar("ana", empresasTable({1}), sucursalesTable({}), permisosTable({}), gruposTable({})));
    EXPECT_EQ(e.rfind("Error en TdmUsuarios.guardarUsuario. ", 0), 0u) << e;
    // The table was empty after the first failure too, so a count of 0 means that the call refused
    // for its key did not leave company 1 linked.
    EXPECT_EQ(s.value<int64_t>("select count(*) from usuarios_empresas"), 0);
}

// The reservation covers creating a user with the key and renaming one to it. The same key in an
// edit of the superuser's own row is no renaming, and there the session decides: refused for user
// 1, accepted for the superuser.
TEST(GuardarUsuarioTest, TheSuperuserKeyIsReserved) {
    Logged calls;
    // Blanks around the key do not get it past the check: " SUPERUSER " must give the same message
    // as the bare key, so the comparison has to ignore them.
    for (const char* clave : {"SUPERUSER", " SUPERUSER "}) {
        std::string e = calls.error("TdmUsuarios.guardarUsuario",
                                    guardar(clave, empresasTable({}), sucursalesTable({}), permisosTable({}), gruposTable({})));
        EXPECT_EQ(e, "Error en TdmUsuarios.guardarUsuario. La clave SUPERUSER está reservada para el superusuario.");
    }
    int ana = test::addUser("ana");
    std::string e = calls.error("TdmUsuarios.actualizarUsuario",
                                actualizar(ana, "SUPERUSER", empresasTable({}), sucursalesTable({}), permisosTable({}),
                                           gruposTable({}), "ZF"));
    EXPECT_EQ(e, "Error en TdmUsuarios.actualizarUsuario. La clave SUPERUSER está reservada para el superusuario.");
    // The refusal has to come before the write, or be undone with it: the user still has the key
    // "ana".
    EXPECT_EQ(test::sql().value<std::string>("select clave from usuarios where usuario_id = $1", ana), "ana");
    // The superuser's own row stays editable, by the superuser alone.
    int su = test::addUser("SUPERUSER", "DIGESTO");
    e = calls.error("TdmUsuarios.actualizarUsuario", actualizar(su, "SUPERUSER", empresasTable({}), sucursalesTable({}),
                                                                permisosTable({}), gruposTable({}), "ZF"));
    EXPECT_EQ(e, "Error en TdmUsuarios.actualizarUsuario. Solo el superusuario modifica el usuario SUPERUSER.");
    // Name and digest are compared as one text. An edit that got through would have left "Ana L."
    // and "D2" instead of "Nombre SUPERUSER" and "DIGESTO".
    EXPECT_EQ(test::sql().value<std::string>("select nombre || contrasenia from usuarios where usuario_id = $1", su),
              "Nombre SUPERUSERDIGESTO");
    // A second call object has its own session, so the ordinary one above stays as it is. The
    // login uses the id of the stored row, and the same arguments that were refused a moment ago
    // now go through.
    test::Calls asSuper;
    asSuper.loginAs(su, "SUPERUSER");
    asSuper.result("TdmUsuarios.actualizarUsuario", actualizar(su, "SUPERUSER", empresasTable({}), sucursalesTable({}),
                                                               permisosTable({}), gruposTable({}), "ZF"));
    EXPECT_EQ(test::sql().value<std::string>("select correo_electronico from usuarios where usuario_id = $1", su),
              "nuevo@example.com");
}

// The editor writes the digest sent for whoever may edit the user: an administrator of the user's companies,
// the user itself, the superuser (tests/rpc/administration_test.cpp has the refusals).
TEST(ActualizarUsuarioTest, WritesTheDigestSentForWhoeverMayEditTheUser) {
    int ana = test::addUser("ana", "D1");
    int beto = test::addUser("beto", "B1");
    // Reads the column again at each call, because the digest is put back and rewritten between
    // the three edits.
    auto digest = [&] {
        return test::sql().value<std::string>("select contrasenia from usuarios where usuario_id = $1", ana);
    };
    // The arguments are the same for the three sessions, so a difference in outcome could come
    // only from who is logged in. The empty company table also clears ana's links of application
    // ZF, so an edit can take away the link on which the next session's right depends.
    auto edit = [&](test::Calls& calls) {
        calls.result("TdmUsuarios.actualizarUsuario", actualizar(ana, "ana", empresasTable({}), sucursalesTable({}),
                                                                 permisosTable({}), gruposTable({}), "ZF"));
    };
    test::Calls asBeto, asAna, asSuper;
    // Beto's right to edit ana rests on company 1: he is made its administrator here, and both
    // users are linked to it before the edit.
    test::administrador(beto, 1);
    asBeto.loginAs(beto, "beto");
    test::linkCompany(beto, 1);
    test::linkCompany(ana, 1);
    edit(asBeto);
    EXPECT_EQ(digest(), "D2");
    EXPECT_EQ(test::sql().value<std::string>("select nombre from usuarios where usuario_id = $1", ana), "Ana L.")
        << "the rest of the edit lands";
    // Puts the first digest back. Without this the column would still hold "D2" from beto's edit,
    // and the next check would pass even if ana's edit wrote nothing.
    test::sql().exec("update usuarios set contrasenia = 'D1' where usuario_id = $1", ana);
    asAna.loginAs(ana, "ana");
    // Ana reaches company 1 through a link of another application, which her edit of "ZF" leaves alone.
    test::linkCompany(ana, 1, "ZF-PRUEBAS");
    edit(asAna);
    EXPECT_EQ(digest(), "D2");
    test::sql().exec("update usuarios set contrasenia = 'D1' where usuario_id = $1", ana);
    // No company link is set up for this session: the superuser's right does not come from sharing
    // a company with the user.
    asSuper.loginAs(test::addUser("SUPERUSER"), "SUPERUSER");
    edit(asSuper);
    EXPECT_EQ(digest(), "D2");
}

// The user starts with rows in ZF and OV, and the call is made for OV. Company links, branch links
// and grants of OV are replaced by what the tables hold, and those of ZF must survive. Group links
// are not replaced as a set: a row of the table adds or removes its own group, and a group without
// a row is left alone.
TEST(ActualizarUsuarioTest, RewritesOneApplicationAndReconcilesGroups) {
    auto& s = test::sql();
    int id = test::addUser("ana");
    s.exec("insert into usuarios_empresas values ($1, 1, 'ZF'), ($1, 1, 'OV')", id);
    // Both rows name the same company and branch, so the application is the one thing that tells
    // them apart. A delete that forgot it would take the ZF row as well.
    s.exec("insert into usuarios_sucursales values ($1, 1, 10, 'ZF'), ($1, 1, 10, 'OV')", id);
    s.exec(R"(insert into seguridad.ss_usuarios_permisos (usuario_id, empresa_id, perfil_id, operador, aplicacion_id)
              values ($1, 1, 7, '+', 'ZF'), ($1, 1, 8, '+', 'OV'))", id);
    s.exec("insert into usuarios_grupos_empresas values ($1, 5, false, 'OV'), ($1, 6, true, 'OV'), ($1, 9, true, 'OV')",
           id);
    AsSuperuser calls;
    // The grant rows say ZZ but are stored under OV, the application of the call; guardarUsuario,
    // by contrast, keeps the application of each row. The row is sent twice and stored once here
    // too.
    calls.result("TdmUsuarios.actualizarUsuario",
                 actualizar(id, "ana2", empresasTable({2}), sucursalesTable({{2, 20}}),
                            permisosTable({{2, 0, "INV", "frmArt", "actAlta", "+", "ZZ"},
                                           {2, 0, "INV", "frmArt", "actAlta", "+", "ZZ"}}),
                            gruposTable({{5, true}, {6, false}, {7, true}}), "OV"));
    auto u = s.one("select * from usuarios where usuario_id = $1", id);
    EXPECT_EQ(u.get<std::string>(0, "clave"), "ana2");
    EXPECT_EQ(u.get<std::string>(0, "contrasenia"), "D2");
    EXPECT_EQ(u.get<std::string>(0, "correo_electronico"), "nuevo@example.com");
    // The old OV link to company 1 is gone and the new one to company 2 is there, while the ZF
    // link to company 1 was not touched.
    EXPECT_EQ(textColumn(s.query("select empresa_id || '/' || aplicacion_id from usuarios_empresas "
                                 "where usuario_id = $1 order by 1", id)),
              (std::vector<std::string>{"1/ZF", "2/OV"}));
    EXPECT_EQ(textColumn(s.query("select sucursal_id || '/' || aplicacion_id from usuarios_sucursales "
                                 "where usuario_id = $1 order by 1", id)),
              (std::vector<std::string>{"10/ZF", "20/OV"}));
    // Grants of the call's application, whatever the rows say; the other application's stay.
    EXPECT_EQ(textColumn(s.query(R"(select concat_ws('/', coalesce(perfil_id::text, accion), aplicacion_id)
                                      from seguridad.ss_usuarios_permisos where usuario_id = $1 order by 1)", id)),
              (std::vector<std::string>{"7/ZF", "actAlta/OV"}));
    // 5 linked stays as it was, 6 unlinked, 7 linked, 9 absent from the table kept.
    EXPECT_EQ(textColumn(s.query("select empresa_grupo_id || '/' || activo from usuarios_grupos_empresas "
                                 "where usuario_id = $1 order by 1", id)),
              (std::vector<std::string>{"5/false", "7/true", "9/true"}));
}

// The table has one row per branch with a tick. Ticked rows become branch links, and their
// companies become company links without repeats: branches 10 and 11 of company 1 give the single
// link "1/ZF".
TEST(EstableceEmpresasTest, OneCompanyLinkPerCompanyAndCall) {
    auto& s = test::sql();
    int id = test::addUser("ana");
    // Company 9 does not appear in the tables sent below. Its ZF links must therefore go with the
    // first call, and its OV link must outlast all of the calls, which are made for ZF.
    s.exec("insert into usuarios_empresas values ($1, 9, 'ZF'), ($1, 9, 'OV')", id);
    s.exec("insert into usuarios_sucursales values ($1, 9, 90, 'ZF')", id);
    // Builds the argument from tuples in the order tick, company, branch. The method needs the
    // column named "check": the table without it, further down, is refused.
    auto check = [](std::vector<std::tuple<bool, int, int>> rows) {
        std::vector<std::vector<Value>> v;
        for (auto [c, e, b] : rows) v.push_back({c, e, b});
        return clientTable({{"check", K::Boolean}, {"empresa_id", K::Integer}, {"sucursal_id", K::Integer}}, v);
    };
    AsSuperuser calls;
    calls.result("TdmUsuarios.estableceEmpresasySucporUsuario",
                 {id, check({{true, 1, 10}, {true, 1, 11}, {false, 2, 20}}), "ZF", 1});
    // Returns company links first and branch links second, read from the database at each call, so
    // the same lambda serves after each change.
    auto links = [&] {
        return std::make_pair(textColumn(s.query("select empresa_id || '/' || aplicacion_id from usuarios_empresas "
                                                 "where usuario_id = $1 order by 1", id)),
                              textColumn(s.query("select sucursal_id || '/' || aplicacion_id from usuarios_sucursales "
                                                 "where usuario_id = $1 order by 1", id)));
    };
    // Company 2 is not linked, because its one row is not ticked. The earlier "9/ZF" is gone, as
    // the call replaces the links of its application.
    EXPECT_EQ(links().first, (std::vector<std::string>{"1/ZF", "9/OV"}));
    EXPECT_EQ(links().second, (std::vector<std::string>{"10/ZF", "11/ZF"}));

    // Here the rows of company 1 are separated by one of company 2. There must still be a single
    // link to company 1, so comparing a row just with the one before it would not be enough.
    calls.result("TdmUsuarios.estableceEmpresasySucporUsuario",
                 {id, check({{true, 1, 10}, {true, 2, 20}, {true, 1, 11}}), "ZF", 1});
    EXPECT_EQ(links().first, (std::vector<std::string>{"1/ZF", "2/ZF", "9/OV"}));

    // A failure is reported and undoes the call.
    Json noCheck = clientTable({{"empresa_id", K::Integer}, {"sucursal_id", K::Integer}}, {{3, 30}});
    std::string e = calls.error("TdmUsuarios.estableceEmpresasySucporUsuario", {id, noCheck, "ZF", 1});
    EXPECT_EQ(e.rfind("Error en TdmUsuarios.estableceEmpresasySucporUsuario. ", 0), 0u) << e;
    // These are the links left by the second call: company 3 was not added, and the existing ZF
    // links were not lost on the way to the error.
    EXPECT_EQ(links().first, (std::vector<std::string>{"1/ZF", "2/ZF", "9/OV"}));

    // A table in which nothing is ticked is a valid way to remove the user's company and branch
    // links of the application; the OV link remains.
    calls.result("TdmUsuarios.estableceEmpresasySucporUsuario", {id, check({{false, 1, 10}}), "ZF", 1});
    EXPECT_EQ(links().first, (std::vector<std::string>{"9/OV"}));
    EXPECT_EQ(links().second, (std::vector<std::string>{}));
}

TEST(FirmaTest, SavedTwiceIsOneRowAndComesBackByteForByte) {
    int id = test::addUser("ana");
    // The length is given because the text contains a zero byte, at which a plain C string would
    // end. It counts 4 bytes up to "PNG", 4 for the line-ending bytes, 3 for \0, \xff and \x80,
    // and 6 for " firma": 17. The bytes are not valid UTF-8, so they travel in JSON as Base64.
    std::string bytes("\x89PNG\r\n\x1a\n\0\xff\x80 firma", 17);
    AsSuperuser calls;
    // The second save of the same user must not add a row; the count after the loop is 1.
    for (int i = 0; i < 2; ++i)
        calls.result("TdmUsuarios.guardarImagenFirma", {id, base64Encode(bytes)});
    EXPECT_EQ(test::sql().value<int64_t>("select count(*) from usuarios_firmas"), 1);
    auto t = test::table(calls.result("TdmUsuarios.mostrarImagenFirma", {id})[0]);
    ASSERT_EQ(t->rowCount(), 1u);
    EXPECT_EQ(t->cell(0, "firma").asString(), bytes);
    // No user or signature was stored under the next id. The answer is a table without rows, not
    // an error.
    EXPECT_EQ(test::table(calls.result("TdmUsuarios.mostrarImagenFirma", {id + 1})[0])->rowCount(), 0u);
}

// Visibility goes by shared groups. The superuser sees the other users whatever their group, an
// ordinary user sees those of the own groups, and the superuser's row is left out of these lists
// even where it shares a group.
TEST(UserListsTest, SuperuserHiddenAndVisibilityByGroup) {
    auto& s = test::sql();
    int su = test::addUser("SUPERUSER");
    int zoe = test::addUser("zoe");
    int ana = test::addUser("ana");
    int beto = test::addUser("beto", "X", "BA");
    int solo = test::addUser("solo");
    // Zoe, ana and the superuser are in group 5, beto is in group 6 and solo has no group. Zoe's
    // link is inactive and belongs to OV, so her list shows whether status or application matter;
    // the superuser's link to group 5 must not bring that row into it.
    s.exec("insert into usuarios_grupos_empresas values ($1, 5, false, 'OV'), ($2, 5, true, 'ZF'), ($3, 6, true, 'ZF'), "
           "($4, 5, true, 'ZF')",
           zoe, ana, beto, su);
    Logged calls;
    // Logs in as the user whose list is asked for and passes the same id as the argument. The call
    // object is shared, so the last login, solo's, also serves the calls after these lists.
    auto claves = [&](int usuario) {
        calls.loginAsStored(usuario);
        test::linkCompany(usuario, 1);
        auto t = test::table(calls.result("TdmUsuarios.obtenerUsuarios", {usuario})[0]);
        std::vector<std::string> v;
        for (size_t i = 0; i < t->rowCount(); ++i) v.push_back(t->cell(i, "clave").asString());
        EXPECT_EQ(t->findColumn("contrasenia"), -1);
        return v;
    };
    EXPECT_EQ(claves(su), (std::vector<std::string>{"ana", "beto", "solo", "zoe"}));
    EXPECT_EQ(claves(zoe), (std::vector<std::string>{"ana", "zoe"}));  // a group link of any status or application
    // Without a group there is nobody to share one with, so solo does not even see the own row.
    EXPECT_EQ(claves(solo), (std::vector<std::string>{}));

    // Five users are stored: obtenerUsuariosAll returns the five and obtenerListUsuarios leaves
    // one out. They also differ in their parameters, so the list is built by name.
    for (const char* m : {"obtenerListUsuarios", "obtenerUsuariosAll"}) {
        Json params = std::string(m) == "obtenerListUsuarios" ? Json::array({1}) : Json::array();
        auto t = test::table(calls.result(std::string("TdmUsuarios.") + m, params)[0]);
        EXPECT_EQ(t->findColumn("contrasenia"), -1) << m;
        EXPECT_EQ(t->rowCount(), std::string(m) == "obtenerListUsuarios" ? 4u : 5u) << m;
    }
    // Unlike the user list, this question depends on the application: zoe's link to group 5 is
    // stored under OV and is not found under ZF. That the link is inactive does not matter.
    EXPECT_EQ(calls.result("TdmUsuarios.existePermisoGrupo", {zoe, 5, "OV"})[0], true);
    EXPECT_EQ(calls.result("TdmUsuarios.existePermisoGrupo", {zoe, 5, "ZF"})[0], false);
    // Asking uses the number up: no user is added between the two calls, and still the second
    // answer is one higher. A result computed from the largest stored id would come out the same
    // twice.
    int next = calls.result("TdmUsuarios.obtenerNextId")[0].get<int>();
    EXPECT_GT(next, solo);
    EXPECT_EQ(calls.result("TdmUsuarios.obtenerNextId")[0].get<int>(), next + 1);
}

TEST(UserListsTest, CompanyAndBranchGrids) {
    auto& s = test::sql();
    // Each company stands for one case: 1 and 2 are active and in groups 5 and 6, 3 is active
    // without a group, and 4 shares group 5 but has the status "BA".
    s.exec("insert into empresas (empresa_id, clave, razon_social, nombre_comercial, grupo_empresa_id, estatus) values "
           "(1, 1, 'UNO SA', 'UNO', 5, 'AC'), (2, 2, 'DOS SA', 'DOS', 6, 'AC'), (3, 3, 'TRES SA', 'TRES', null, 'AC'), "
           "(4, 4, 'BAJA SA', 'BAJA', 5, 'BA')");
    // Company 3 gets no branch, company 2 has just one with the status "BA", and company 4 has an
    // active branch although the company itself is not active.
    s.exec("insert into sucursales (sucursal_id, empresa_id, clave, nombre, estatus) values "
           "(10, 1, 1, 'A', 'AC'), (11, 1, 2, 'B', 'AC'), (20, 2, 1, 'C', 'BA'), (40, 4, 1, 'D', 'AC')");
    s.exec("insert into empresas_grupos values (5, 'NORTE')");
    int su = test::addUser("SUPERUSER");
    int ana = test::addUser("ana");
    int beto = test::addUser("beto");
    // Ana's two company links are of different applications, so the grids asked for ZF must mark
    // the first and ignore the second.
    s.exec("insert into usuarios_empresas values ($1, 1, 'ZF'), ($1, 2, 'OV')", ana);
    s.exec("insert into usuarios_sucursales values ($1, 1, 11, 'ZF')", ana);
    s.exec("insert into usuarios_grupos_empresas values ($1, 5, false, 'ZF'), ($2, 5, true, 'ZF'), ($2, 6, true, 'OV')",
           ana, beto);
    Logged calls;
    // The grids show the session's companies: the editing user works in all four.
    test::linkCompanies(1, {3, 4});

    auto es = test::table(calls.result("TdmUsuarios.EmpresasSucursales")[0]);
    // The order of the columns is checked along with their names, and "check" has to be Boolean,
    // the kind in which the tests send that column to estableceEmpresasySucporUsuario.
    EXPECT_EQ(test::columnsOf(es), (std::vector<std::string>{"empresa_id", "sucursal_id", "nombre", "clave", "check"}));
    EXPECT_EQ(es->column(4).kind, K::Boolean);
    EXPECT_EQ(es->rowCount(), 3u);
    auto em = test::table(calls.result("TdmUsuarios.obtenerEmpresas")[0]);
    // Company 3 drops out for want of a branch and company 4 for its status; company 2 stays
    // although its one branch is not active.
    ASSERT_EQ(em->rowCount(), 2u);  // active and with a branch of any status
    EXPECT_EQ(em->cell(0, "empresa_id").asInt(), 1);
    EXPECT_EQ(em->cell(1, "empresa_id").asInt(), 2);

    // The three rows are the active companies, company 3 included: unlike obtenerEmpresas, this
    // grid does not ask for a branch.
    auto ue = test::table(calls.result("TdmUsuarios.obtenerUsuarioEmpresas", {ana, "ZF"})[0]);
    ASSERT_EQ(ue->rowCount(), 3u);
    EXPECT_TRUE(ue->cell(0, "sel").asBool());
    // Ana is linked to company 2 under OV, which does not count in the grid for ZF.
    EXPECT_FALSE(ue->cell(1, "sel").asBool());
    auto us = test::table(calls.result("TdmUsuarios.obtenerUsuarioSucursales", {ana, "ZF"})[0]);
    ASSERT_EQ(us->rowCount(), 3u);
    EXPECT_FALSE(us->cell(0, "sel").asBool());
    EXPECT_TRUE(us->cell(1, "sel").asBool());
    EXPECT_EQ(us->cell(1, "grupo_empresa_id").asInt(), 5);
    // obtenerUsuarioSucursales lists the branches and marks the linked ones; this method returns
    // just the linked ones, here branch 11.
    EXPECT_EQ(test::table(calls.result("TdmUsuarios.obtenerSucursalesXUsuario", {ana, "ZF"})[0])->rowCount(), 1u);

    // The group grid: groups 5 and 6 (6 without a group row) and the null group of company 3.
    auto grid = [&](int login, int edited) {
        // The grid depends on two users. "activo" tells whether the edited user has the group, and
        // "permiso" whether the one logged in may deal with it, so the session is changed to match
        // the first argument before the call.
        calls.loginAsStored(login);
        test::linkCompany(login, 1);
        return test::table(calls.result("TdmUsuarios.obtenerPermisosGruposEmpresasUsuario", {login, edited, "ZF"})[0]);
    };
    auto bySuper = grid(su, ana);
    ASSERT_EQ(bySuper->rowCount(), 3u);
    EXPECT_EQ(bySuper->cell(0, "empresa_grupo_id").asInt(), 5);
    EXPECT_EQ(bySuper->cell(0, "usuario_id").asInt(), ana);
    EXPECT_EQ(bySuper->cell(0, "nombre").asString(), "NORTE");
    EXPECT_TRUE(bySuper->cell(0, "activo").asBool());  // linked, though not active
    EXPECT_TRUE(bySuper->cell(0, "permiso").asBool());
    // Companies without a group share a row whose id is null, and it comes before the row of group
    // 6. A reader of the grid must therefore test for null before taking the id as a number.
    EXPECT_TRUE(bySuper->cell(1, "empresa_grupo_id").isNull());
    auto byBeto = grid(beto, ana);
    EXPECT_FALSE(byBeto->cell(0, "activo").asBool());  // the link's own flag
    EXPECT_TRUE(byBeto->cell(0, "permiso").asBool());
    auto byAna = grid(ana, beto);
    EXPECT_TRUE(byAna->cell(0, "activo").asBool());
    // Ana's own link to group 5 is inactive, which denies her the permission, while beto's active
    // link shows as "activo". Beto's active link gave him the permission above.
    EXPECT_FALSE(byAna->cell(0, "permiso").asBool());
}

TEST(UsuariosProviderTest, EditorsReadAndWriteWholeRows) {
    int ana = test::addUser("ana", "D1");
    AsSuperuser calls;
    // The row the editor reads carries no digest, and the one it sends back keeps the stored one.
    auto row = test::table(calls.result("TdmUsuarios.AS_GetRecords", {"dspUsuarios", {{"usuario_id", ana}}})[0]);
    ASSERT_EQ(row->rowCount(), 1u);
    EXPECT_EQ(row->findColumn("contrasenia"), -1);
    // The old values are those of the row as it was read, nulls included, while the new part holds
    // just the changed field. The digest is absent, since the provider does not hand it out.
    Json old = {{"usuario_id", ana}, {"nombre", "Nombre ana"}, {"clave", "ana"}, {"estatus", "AC"}, {"rol", nullptr},
                {"clasificacion", nullptr}, {"abreviatura", nullptr}, {"correo_electronico", nullptr}};
    Json r = calls.result("TdmUsuarios.AS_ApplyUpdates",
                          {"dspUsuarios", {{"rows", {{{"op", "update"}, {"old", old}, {"new", {{"nombre", "Ana"}}}}}}}, 0});
    // The first element is 0 when the row was applied. For a refused row it is 1, and the second
    // element holds the message, as in the refused edits of the superuser's row below.
    EXPECT_EQ(r[0], 0) << r.dump();
    // The name has changed and "D1" is still there: a delta that does not mention the digest must
    // not blank it.
    EXPECT_EQ(test::sql().value<std::string>("select nombre || contrasenia from usuarios where usuario_id = $1", ana),
              "AnaD1");

    // A new profile takes its key from the database.
    r = calls.result("TdmUsuarios.AS_ApplyUpdates",
                     {"dspPerfilesUsuarios",
                      {{"rows", {{{"op", "insert"},
                                  {"new", {{"empresa_id", 1}, {"aplicacion_id", "ZF"}, {"abreviatura", "SUP"},
                                           {"descripcion", "SUPERVISORES"}, {"estatus", "AC"}}}}}}},
                      0});
    EXPECT_EQ(r[0], 0) << r.dump();
    // The insert sent no perfil_id, so the new key is found through the abbreviation and then used
    // to read the row back through the provider.
    int perfil = test::sql().value<int>("select perfil_id from seguridad.ss_perfiles where abreviatura = 'SUP'");
    auto p = test::table(calls.result("TdmUsuarios.AS_GetRecords", {"dspPerfilesUsuarios", {{"perfil_id", perfil}}})[0]);
    ASSERT_EQ(p->rowCount(), 1u);
    EXPECT_EQ(p->cell(0, "descripcion").asString(), "SUPERVISORES");
    EXPECT_EQ(calls.result("TdmUsuarios.AS_GetProviderNames")[0],
              Json::parse(R"(["dspUsuarios", "dspPerfilesUsuarios", "DataSetProvider1"])"));
}

// A profile deleted through its provider takes its actions along; another profile keeps its own.
TEST(UsuariosProviderTest, ADeletedProfileTakesItsActionsAlong) {
    test::addUser("SUPERUSER");
    AsSuperuser calls;
    int perfiles[2];
    // Both profiles get the same two actions in the same company and application, so the profile
    // id alone separates their rows. A delete by company or by action would hit both.
    for (int i = 0; i < 2; ++i) {
        perfiles[i] = test::sql().value<int>("insert into seguridad.ss_perfiles (empresa_id, aplicacion_id, abreviatura) "
                                             "values (1, 'ZF', $1) returning perfil_id",
                                             std::string(i ? "CAJ" : "SUP"));
        test::sql().exec("insert into seguridad.ss_perfiles_acciones (perfil_id, empresa_id, aplicacion_id, modulo, forma, "
                         "accion) values ($1, 1, 'ZF', 'INV', 'frmArt', 'actAlta'), ($1, 1, 'ZF', 'INV', 'frmArt', 'actBaja')",
                         perfiles[i]);
    }
    // The delta names just the profile's key. Nothing in it mentions the actions, so removing them
    // is up to the server.
    Json r = calls.result("TdmUsuarios.AS_ApplyUpdates",
                          {"dspPerfilesUsuarios", {{"rows", {{{"op", "delete"}, {"old", {{"perfil_id", perfiles[0]}}}}}}}, 0});
    EXPECT_EQ(r[0], 0) << r.dump();
    // The distinct ids are joined into one text. It would hold two ids if the deleted profile's
    // actions had stayed, and be null if the other profile had lost its own.
    EXPECT_EQ(test::sql().value<std::string>("select string_agg(distinct perfil_id::text, ',') from seguridad.ss_perfiles_acciones"),
              std::to_string(perfiles[1]));
}

// An ordinary user reaches neither the digests nor the superuser's row through the providers.
TEST(UsuariosProviderTest, NoProviderServesTheDigestAndNoDeltaNamesIt) {
    int su = test::addUser("SUPERUSER", "DIGESTOSU");
    int ana = test::addUser("ana", "D1");
    test::sql().exec("update usuarios set clave = '100' where usuario_id = $1", ana);  // DataSetProvider1's row
    // Joins the fields that the attempts below try to change into one text, so a single comparison
    // shows whether a row was touched.
    auto stored = [&](int id) {
        return test::sql().value<std::string>(
            "select concat_ws('|', nombre, clave, contrasenia, estatus) from usuarios where usuario_id = $1", id);
    };
    // Taken before the first attempt and compared after the last refused one, so a refusal that
    // still wrote something would be noticed.
    const std::string superuserRow = stored(su), anaRow = stored(ana);
    Logged calls;
    for (const char* provider : {"dspUsuarios", "DataSetProvider1"})
        for (const char* read : {"AS_GetRecords", "AS_DataRequest", "AS_RowRequest"}) {
            // dspUsuarios finds its row by the id it is given, whereas DataSetProvider1 is called
            // without arguments and reads the row with the key set above.
            Json args = std::string(provider) == "dspUsuarios" ? Json{{"usuario_id", su}} : Json::object();
            auto t = test::table(calls.result(std::string("TdmUsuarios.") + read, {provider, args})[0]);
            // An ordinary user may read the superuser's row. One row must really come back, so
            // that the check on the digest is made on an answer with data.
            ASSERT_EQ(t->rowCount(), 1u) << provider << " " << read;
            EXPECT_EQ(t->findColumn("contrasenia"), -1) << provider << " " << read;
        }

    const std::string digest = "E10ADC3949BA59ABBE56E057F20F883E";
    struct Case { Json row; const char* error; };
    // The digest is named among the new values, in capitals, among the old values and in an
    // insert. The third row would change just the name, but mentioning the field at all is enough
    // for the refusal. The message repeats the name as it was sent, so the second one has it in
    // capitals.
    const Case refused[] = {
        {{{"op", "update"}, {"old", {{"usuario_id", su}}}, {"new", {{"contrasenia", digest}}}},
         "El proveedor dspUsuarios no tiene el campo contrasenia."},
        {{{"op", "update"}, {"old", {{"usuario_id", ana}}}, {"new", {{"CONTRASENIA", digest}}}},
         "El proveedor dspUsuarios no tiene el campo CONTRASENIA."},
        {{{"op", "update"}, {"old", {{"usuario_id", su}, {"contrasenia", "DIGESTOSU"}}}, {"new", {{"nombre", "x"}}}},
         "El proveedor dspUsuarios no tiene el campo contrasenia."},
        {{{"op", "insert"}, {"new", {{"usuario_id", 900}, {"clave", "eva"}, {"contrasenia", digest}}}},
         "El proveedor dspUsuarios no tiene el campo contrasenia."},
    };
    for (const auto& c : refused) {
        // A field the provider does not have fails the call as a whole, so the raw reply is read
        // and its error compared, not a result with a count.
        Json r = calls.reply("TdmUsuarios.AS_ApplyUpdates", {"dspUsuarios", {{"rows", {c.row}}}, -1});
        EXPECT_EQ(r["error"], c.error) << c.row.dump();
    }
    // The superuser's row is the superuser's alone, however the row is found.
    const Json superuserEdits[] = {
        {{"op", "update"}, {"old", {{"usuario_id", su}}}, {"new", {{"estatus", "BA"}}}},
        {{"op", "update"}, {"old", {{"clave", "SUPERUSER"}}}, {"new", {{"nombre", "x"}}}},
        {{"op", "delete"}, {"old", {{"usuario_id", su}}}},
    };
    // These refusals belong to the row, not to the call: it returns normally, with 1 as the count
    // and the message beside the row. The second edit finds the superuser by key without an id, so
    // the check cannot rest on usuario_id being in the delta.
    for (const auto& row : superuserEdits) {
        Json r = calls.result("TdmUsuarios.AS_ApplyUpdates", {"dspUsuarios", {{"rows", {row}}}, 0});
        ASSERT_EQ(r[0], 1) << row.dump();
        EXPECT_EQ(r[1][0]["error"],
                  "Solo el superusuario modifica el usuario SUPERUSER o un usuario cuya clave se confunde con la de otro.")
            << row.dump();
    }
    // A key that reads as the superuser's is refused as the editor refuses it: the whole delta.
    Json renamed = calls.reply("TdmUsuarios.AS_ApplyUpdates",
                               {"dspUsuarios",
                                {{"rows", {{{"op", "update"}, {"old", {{"usuario_id", ana}}}, {"new", {{"clave", "SUPERUSER "}}}}}}},
                                0});
    // The key was sent with a trailing blank and is refused like the bare one. The message carries
    // the method's prefix because this refusal ends the call, unlike those of single rows above.
    EXPECT_EQ(renamed["error"],
              "Error en TdmUsuarios.AS_ApplyUpdates. La clave SUPERUSER está reservada para el superusuario.");
    // None of the refused deltas has changed either row; ana's still has the key "100" given to it
    // at the start.
    EXPECT_EQ(stored(su), superuserRow);
    EXPECT_EQ(stored(ana), anaRow);

    test::Calls asSuper;
    asSuper.loginAs(su, "SUPERUSER");
    Json r = asSuper.reply("TdmUsuarios.AS_ApplyUpdates", {"DataSetProvider1", {{"rows", {refused[1].row}}}, 0});
    EXPECT_EQ(r["error"], "El proveedor DataSetProvider1 no tiene el campo CONTRASENIA.") << "not even the superuser";
    // The very edit refused to the ordinary user is accepted from the superuser, so the outcome
    // depends on the session and not on the form of the delta.
    r = asSuper.result("TdmUsuarios.AS_ApplyUpdates", {"dspUsuarios", {{"rows", {superuserEdits[0]}}}, 0});
    EXPECT_EQ(r[0], 0) << r.dump();
    // The status is now "BA" and the digest is the old one: an accepted edit of the row leaves it
    // alone as well.
    EXPECT_EQ(stored(su), "Nombre SUPERUSER|SUPERUSER|DIGESTOSU|BA");
}

// The same over the real port, as an outsider logged in as an ordinary user would try it.
TEST(UsuariosProviderTest, OverThePortAnOrdinaryUserNeitherReadsNorRewritesTheSuperusersDigest) {
    int su = test::addUser("SUPERUSER", "DIGESTOSU");
    // The stored digest is the MD5 of "a" in capital hexadecimal digits. The login below sends the
    // password "a" itself and must match it.
    int ana = test::addUser("ana", test::sql().value<std::string>("select upper(md5('a'))"));
    test::linkCompany(ana, 1);
    test::TestServer server;
    // One client makes the calls below, so the login is in force for those that follow it on the
    // connection.
    test::Client c(server.port());
    // Stops the test if the login fails. Without a session the calls below could be refused for
    // that reason, and the refusals would say nothing about an ordinary user's rights.
    ASSERT_EQ(c.call("TdmSAutenticacion.validarUsuario", {"ana", "a", 0, "", "", ""})["result"][4], true);

    Json r = c.call("TdmUsuarios.AS_GetRecords", {"dspUsuarios", {{"usuario_id", su}}});
    auto t = test::table(r["result"][0]);
    ASSERT_EQ(t->rowCount(), 1u) << r.dump();
    EXPECT_EQ(t->findColumn("contrasenia"), -1);
    // The digest of another password is tried in two ways, through the provider's delta and
    // through actualizarPsw; the call to actualizarUsuario in between sends its own "D2".
    const std::string chosen = test::sql().value<std::string>("select upper(md5('mia'))");
    r = c.call("TdmUsuarios.AS_ApplyUpdates",
               {"dspUsuarios",
                {{"rows", {{{"op", "update"}, {"old", {{"usuario_id", su}}}, {"new", {{"contrasenia", chosen}}}}}}},
                0});
    EXPECT_EQ(r["error"], "El proveedor dspUsuarios no tiene el campo contrasenia.") << r.dump();
    r = c.call("TdmUsuarios.actualizarUsuario", actualizar(su, "SUPERUSER", empresasTable({}), sucursalesTable({}),
                                                           permisosTable({}), gruposTable({}), "ZF"));
    EXPECT_EQ(r["error"], "Error en TdmUsuarios.actualizarUsuario. Solo el superusuario modifica el usuario SUPERUSER.");
    // The superuser's id is given in place of the caller's own. Just the presence of an error is
    // checked, not its wording.
    r = c.call("TdmSAutenticacion.actualizarPsw", {chosen, su});
    EXPECT_TRUE(r.contains("error")) << r.dump();
    // One look at the stored digest covers the three attempts: a write by one of them would have
    // replaced "DIGESTOSU".
    EXPECT_EQ(test::sql().value<std::string>("select contrasenia from usuarios where usuario_id = $1", su), "DIGESTOSU");
    EXPECT_TRUE(c.call("TdmUsuarios.obtenerNextId").contains("result")) << "the connection stays usable";
}

// A catalog of two applications, a profile P of company 1 and the packages behind the actions.
struct Permissions {
    // Ids given by the database: two users, the profile of company 1 that most grants refer to,
    // and a second profile that belongs to company 2.
    int ana, beto, perfil, otro;
    // The order matters. The grants need the ids of the users and the profile, and a grant of a
    // single action copies its module and form from the catalog, so with the catalog still empty
    // it would insert nothing and report no error.
    Permissions() {
        auto& s = test::sql();
        s.exec("insert into empresas (empresa_id, razon_social, nombre_comercial) values (1, 'UNO SA', 'UNO'), "
               "(2, 'DOS SA', 'DOS')");
        // Six actions in four forms, five of them of ZF. actTfrmArt has an empty caption and
        // belongs to no profile, and the last column names the package through which an action
        // leads to a module number.
        s.exec(R"(insert into seguridad.ss_acciones values
                  ('ZF', 'INV', 'frmArt', 'Artículos', 'actAlta', 'Alta', 0, 'inv.bpl'),
                  ('ZF', 'INV', 'frmArt', 'Artículos', 'actBaja', 'Baja', 0, 'inv.bpl'),
                  ('ZF', 'INV', 'frmArt', 'Artículos', 'actTfrmArt', '', 1, 'inv.bpl'),
                  ('ZF', 'CXC', 'frmDoc', 'Documentos', 'actVer', 'Ver', 0, 'cxc.bpl'),
                  ('ZF', 'LIQ', 'frmLiq', 'Liquidaciones', 'actLiq', 'Liquidar', 0, 'liq.bpl'),
                  ('OV', 'ADM', 'frmCfg', 'Configuración', 'actCfg', 'Configurar', 0, 'adm.bpl'))");
        // The third column leads on to the module numbers. SINREL gets no row in the relation
        // below, so its package must add nothing to a module list.
        s.exec(R"(insert into aplicaciones.apl_paquetes values
                  ('inv.bpl', 'ZF', 'JXINV', 'A'), ('cxc.bpl', 'ZF', 'ZFCXC', 'A'), ('liq.bpl', 'ZF', 'ZFLIQ', 'A'),
                  ('x.bpl', 'ZF', 'SINREL', 'A'), ('adm.bpl', 'OV', 'OVADM', 'A'))");
        // Completes the path from action to number: actAlta is in inv.bpl, that package is JXINV,
        // and JXINV is 4. In the same way actVer gives 7, actLiq 9 and actCfg 3.
        s.exec("insert into aplicaciones.apl_modulos_rel values ('JXINV', '4'), ('ZFCXC', '7'), ('ZFLIQ', '9'), "
               "('OVADM', '3')");
        perfil = s.value<int>("insert into seguridad.ss_perfiles (empresa_id, aplicacion_id, abreviatura, descripcion) "
                              "values (1, 'ZF', 'CAJ', 'CAJEROS') returning perfil_id");
        otro = s.value<int>("insert into seguridad.ss_perfiles (empresa_id, aplicacion_id, abreviatura, descripcion, "
                            "estatus) values (2, 'ZF', 'OTR', 'OTRO', 'AC') returning perfil_id");
        // The profile has three of the five ZF actions, stored for company 1. actLiq is left out,
        // so a user can have it just through a single grant.
        s.exec(R"(insert into seguridad.ss_perfiles_acciones values
                  ($1, 1, 'ZF', 'INV', 'frmArt', 'actAlta'), ($1, 1, 'ZF', 'INV', 'frmArt', 'actBaja'),
                  ($1, 1, 'ZF', 'CXC', 'frmDoc', 'actVer'))", perfil);
        ana = test::addUser("ana");
        beto = test::addUser("beto");
        s.exec("update usuarios set correo_electronico = 'ana@example.com' where usuario_id = $1", ana);
        // Ana holds the profile in both companies, is denied actBaja in company 1 and has actLiq
        // alone in company 2. Beto holds the profile in company 1 and is denied actVer there. The
        // denials differ so that a mix-up of users or companies shows.
        grant(ana, 1, perfil, "", "+");
        grant(ana, 2, perfil, "", "+");
        grant(ana, 1, 0, "actBaja", "-");
        grant(ana, 2, 0, "actLiq", "+");
        grant(beto, 1, perfil, "", "+");
        grant(beto, 1, 0, "actVer", "-");
    }
    // A profile grant (perfil not 0) or a single action of the catalog's ZF rows.
    void grant(int usuario, int empresa, int perfil, const std::string& accion, const std::string& op) {
        // For a profile the action's name is ignored. For a single action the row comes from a
        // select on the catalog, so a misspelt name inserts nothing and raises no error. The
        // parameter perfil hides the member of the same name.
        if (perfil)
            test::sql().exec(R"(insert into seguridad.ss_usuarios_permisos (usuario_id, empresa_id, perfil_id, operador,
                                    aplicacion_id) values ($1, $2, $3, $4, 'ZF'))", usuario, empresa, perfil, op);
        else
            test::sql().exec(R"(insert into seguridad.ss_usuarios_permisos (usuario_id, empresa_id, modulo, forma, accion,
                                    operador, aplicacion_id)
                                select $1, $2, modulo, forma_nombre, accion_nombre, $4, 'ZF'
                                  from seguridad.ss_acciones where accion_nombre = $3 and aplicacion_id = 'ZF')",
                             usuario, empresa, accion, op);
    }
};

// Turns each node into "id|caption|parent_id" and sorts the texts, so the comparison does not
// depend on the order in which the server lists the nodes.
std::vector<std::string> tree(test::Calls& calls, int usuario) {
    auto t = test::table(calls.result("TdmUsuarios.obtenerArbolPermisos", {usuario, "ZF"})[0]);
    std::vector<std::string> v;
    for (size_t i = 0; i < t->rowCount(); ++i)
        v.push_back(t->cell(i, "id").asString() + "|" + t->cell(i, "caption").asString() + "|" +
                    t->cell(i, "parent_id").asString());
    std::sort(v.begin(), v.end());
    return v;
}

TEST(EffectivePermissionsTest, TreeLeavesOutDeniedActionsInEveryCompany) {
    Permissions f;
    Logged calls;
    std::string P = std::to_string(f.perfil);
    // Below the profiles the ids carry no company, so M.INV stands once although ana holds the
    // profile in two. For the same reason actBaja is missing altogether, although it is denied in
    // company 1 alone. actLiq comes from no profile and hangs under P.0, which appears just in
    // company 2.
    std::vector<std::string> want = {
        "A.actAlta|Alta|F.frmArt",
        "A.actLiq|Liquidar|F.frmLiq",
        "A.actVer|Ver|F.frmDoc",
        "E.1|UNO SA|root",
        "E.2|DOS SA|root",
        "F.frmArt|Artículos|M.INV",
        "F.frmDoc|Documentos|M.CXC",
        "F.frmLiq|Liquidaciones|M.LIQ",
        "M.CXC|CXC|P." + P,
        "M.INV|INV|P." + P,
        "M.LIQ|LIQ|P.0",
        "P.0|ACCIONES SIN PERFIL|E.2",
        "P." + P + "|CAJEROS|E.1",
        "P." + P + "|CAJEROS|E.2",
    };
    // The profile's id is known only at run time and takes part in the order, so the list is
    // sorted in the same way as the tree.
    std::sort(want.begin(), want.end());
    EXPECT_EQ(tree(calls, f.ana), want);  // beto's denial of actVer changes nothing for ana

    auto betoTree = tree(calls, f.beto);
    // Ana's denial of actBaja does not reach beto, who gets it from the profile, whereas his own
    // denial removes actVer.
    EXPECT_TRUE(std::find(betoTree.begin(), betoTree.end(), "A.actBaja|Baja|F.frmArt") != betoTree.end());
    EXPECT_TRUE(std::find(betoTree.begin(), betoTree.end(), "A.actVer|Ver|F.frmDoc") == betoTree.end());
    // An unknown user has no grants, so the tree is empty, without even company nodes.
    EXPECT_EQ(tree(calls, 12345), (std::vector<std::string>{}));
}

TEST(EffectivePermissionsTest, TreeNodesAreTextsOfAtMost250Characters) {
    Permissions f;
    // 260 characters are ten more than a node may hold, so the caption has to be cut and not
    // refused.
    test::sql().exec("update seguridad.ss_perfiles set descripcion = repeat('P', 260) where perfil_id = $1", f.perfil);
    Logged calls;
    auto t = test::table(calls.result("TdmUsuarios.obtenerArbolPermisos", {f.ana, "ZF"})[0]);
    for (const char* c : {"id", "caption", "parent_id"}) {
        const auto& col = t->column(size_t(t->findColumn(c)));
        EXPECT_EQ(col.kind, K::String) << c;
        // The declared size of the column is checked apart from the data, since it holds for the
        // three columns whatever their rows contain.
        EXPECT_EQ(col.size, 250) << c;
    }
    std::set<std::string> captions;
    for (size_t i = 0; i < t->rowCount(); ++i) captions.insert(t->cell(i, "caption").asString());
    // Looks for exactly 250 letters. Neither the full 260 nor a shorter cut would be found in the
    // set.
    EXPECT_TRUE(captions.count(std::string(250, 'P')));
}

TEST(EffectivePermissionsTest, ModuleListPerCompany) {
    Permissions f;
    Logged calls;
    // The answer is one text with the numbers joined by commas. An action counts if the user has
    // it in that company after denials, and it yields the number of its package's module.
    auto modulos = [&](int usuario, int empresa, const char* app = "ZF") {
        return calls.result("TdmUsuarios.obtenerModulosXUsuario", {usuario, empresa, app})[0].get<std::string>();
    };
    EXPECT_EQ(modulos(f.ana, 1), "4,7");    // actBaja denied, actAlta still reaches inv.bpl
    EXPECT_EQ(modulos(f.ana, 2), "4,7,9");  // no denial in company 2; the single action reaches liq.bpl
    EXPECT_EQ(modulos(f.beto, 1), "4");     // beto's own denial of actVer
    // With actAlta denied as well as actBaja, ana has no action of inv.bpl left in company 1, so
    // the 4 goes and the 7 from actVer remains.
    f.grant(f.ana, 1, 0, "actAlta", "-");
    EXPECT_EQ(modulos(f.ana, 1), "7");
    EXPECT_EQ(modulos(12345, 1), "");
    // The superuser's list: every package of the application, the same for every company.
    EXPECT_EQ(modulos(0, 1), "4,7,9");
    EXPECT_EQ(modulos(0, 99), "4,7,9");
    // The superuser's list is still limited to the application asked for: for OV it holds just the
    // number of adm.bpl.
    EXPECT_EQ(modulos(0, 1, "OV"), "3");

    auto recipients = test::table(calls.result("TdmUsuarios.obtenerUsuariosPermisoAccion", {1, "frmArt"})[0]);
    ASSERT_EQ(recipients->rowCount(), 1u);  // beto has no address
    EXPECT_EQ(recipients->cell(0, "usuario_id").asInt(), f.ana);
}

TEST(ProfileActionsTest, AssignCopyAndListTheCatalog) {
    Permissions f;
    AsSuperuser calls;
    auto& s = test::sql();
    // An action of the second profile in company 2, there to show that the assignment for company
    // 1 below does not clear it.
    s.exec("insert into seguridad.ss_perfiles_acciones values ($1, 2, 'ZF', 'INV', 'frmArt', 'actAlta')", f.otro);
    Json rows = clientTable({{"aplicacion_id", K::String}, {"modulo", K::String}, {"forma", K::String}, {"accion", K::String}},
                            {{"ZF", "LIQ", "frmLiq", "actLiq"}, {"OV", "ADM", "frmCfg", "actCfg"}});
    // The table becomes the profile's set of actions for company 1. Its rows name their own
    // application, and both the ZF and the OV action are stored.
    calls.result("TdmUsuarios.asignarPerfilesAcciones", {f.otro, 1, rows, 1});
    auto acciones = [&](int perfil, int empresa) {
        return textColumn(s.query("select concat_ws('.', aplicacion_id, modulo, forma, accion) "
                                  "from seguridad.ss_perfiles_acciones where perfil_id = $1 and empresa_id = $2",
                                  perfil, empresa));
    };
    EXPECT_EQ(acciones(f.otro, 1), (std::vector<std::string>{"OV.ADM.frmCfg.actCfg", "ZF.LIQ.frmLiq.actLiq"}));
    EXPECT_EQ(acciones(f.otro, 2), (std::vector<std::string>{"ZF.INV.frmArt.actAlta"}));  // another company untouched

    // The arguments are the source company and profile, then the target company and profile, then
    // the application. The target already has actAlta, and afterwards it has exactly the source's
    // three actions, without a repeat.
    calls.result("TdmUsuarios.copiarPerfil", {1, f.perfil, 2, f.otro, "ZF"});
    EXPECT_EQ(acciones(f.otro, 2), (std::vector<std::string>{"ZF.CXC.frmDoc.actVer", "ZF.INV.frmArt.actAlta",
                                                             "ZF.INV.frmArt.actBaja"}));
    calls.result("TdmUsuarios.copiarPerfil", {1, f.otro, 1, f.otro, "ZF"});  // onto itself: emptied
    // Copying for ZF touches just the ZF rows: the LIQ action is gone, while the OV one is still
    // there.
    EXPECT_EQ(acciones(f.otro, 1), (std::vector<std::string>{"OV.ADM.frmCfg.actCfg"}));
    // A table with the right columns and no rows is valid and clears the set for the company, this
    // time the OV action too, since no application limits this call.
    calls.result("TdmUsuarios.asignarPerfilesAcciones",
                 {f.otro, 1, clientTable({{"aplicacion_id", K::String}, {"modulo", K::String}, {"forma", K::String},
                                          {"accion", K::String}}, {}), 1});
    EXPECT_EQ(acciones(f.otro, 1), (std::vector<std::string>{}));

    // The whole catalog of every application, marked where P has the action in company 1.
    auto t = test::table(calls.result("TdmUsuarios.obtenerPerfilesAcciones", {f.perfil, 1})[0]);
    ASSERT_EQ(t->rowCount(), 6u);
    std::vector<std::string> marked;
    for (size_t i = 0; i < t->rowCount(); ++i)
        if (t->cell(i, "sel").asBool()) marked.push_back(t->cell(i, "id").asString());
    // Sorted here, so the check does not depend on the order of the grid. The three marks are the
    // profile's actions; actTfrmArt, actLiq and actCfg stay unmarked.
    std::sort(marked.begin(), marked.end());
    EXPECT_EQ(marked, (std::vector<std::string>{"CXC.frmDoc.actVer", "INV.frmArt.actAlta", "INV.frmArt.actBaja"}));
    auto modulos = test::table(calls.result("TdmUsuarios.obtenerPerfilesModulos", {f.perfil, 1})[0]);
    // Four modules, ADM of the other application among them. It comes first and is unmarked,
    // because the profile has no action in it.
    EXPECT_EQ(modulos->rowCount(), 4u);
    EXPECT_EQ(modulos->cell(0, "modulo").asString(), "ADM");
    EXPECT_FALSE(modulos->cell(0, "sel").asBool());
    // The profile's actions are stored for company 1. Asked for company 2, the grid still lists
    // the four forms but marks none.
    auto formas = test::table(calls.result("TdmUsuarios.obtenerPerfilesFormas", {f.perfil, 2})[0]);
    EXPECT_EQ(formas->rowCount(), 4u);
    for (size_t i = 0; i < formas->rowCount(); ++i) EXPECT_FALSE(formas->cell(i, "sel").asBool());

    std::string e = calls.error("TdmUsuarios.asignarPerfilesAcciones",
                                {f.perfil, 1, clientTable({{"modulo", K::String}}, {{"INV"}}), 1});
    EXPECT_EQ(e.rfind("Error en TdmUsuarios.asignarPerfilesAcciones. ", 0), 0u) << e;
    // The table lacked three of the needed columns. The old actions must survive the failed
    // replacement, or the profile would be left empty by a malformed call.
    EXPECT_EQ(acciones(f.perfil, 1).size(), 3u);  // as before the call
}

TEST(ProfileListsTest, OperatorsHoldersAndGrids) {
    Permissions f;
    Logged calls;
    auto& s = test::sql();
    // Gives the status code its text, which obtenerPerfiles returns as estatus_des.
    s.exec("insert into estatus (estatus_id, descripcion, modulo_id) values ('AC', 'ACTIVO', 'GEN')");
    // ana holds P both granted and denied: one row, read as denied.
    f.grant(f.ana, 1, f.perfil, "", "-");
    auto up = test::table(calls.result("TdmUsuarios.obtenerUsuarioPerfiles", {f.ana, "ZF"})[0]);
    // The rows are the two ZF profiles, not ana's grants. The second one has a null operador
    // because she has no grant of it, so null has to be read as neither granted nor denied.
    ASSERT_EQ(up->rowCount(), 2u);
    EXPECT_EQ(up->cell(0, "perfil_id").asInt(), f.perfil);
    EXPECT_EQ(up->cell(0, "operador").asString(), "-");
    EXPECT_TRUE(up->cell(1, "operador").isNull());
    EXPECT_EQ(test::table(calls.result("TdmUsuarios.obtenerUsuarioPerfiles", {f.beto, "ZF"})[0])->cell(0, "operador").asString(),
              "+");

    auto perfiles = test::table(calls.result("TdmUsuarios.obtenerPerfiles", {1, f.beto, "ZF"})[0]);
    // The single row is the profile beto holds in company 1.
    ASSERT_EQ(perfiles->rowCount(), 1u);
    EXPECT_EQ(perfiles->cell(0, "estatus_des").asString(), "ACTIVO");
    EXPECT_EQ(perfiles->cell(0, "razon_social").asString(), "UNO SA");
    EXPECT_EQ(perfiles->cell(0, "empresa_des").asString(), "1 UNO");
    // A company and a user of 0 lift those two limits, so both ZF profiles are listed.
    EXPECT_EQ(test::table(calls.result("TdmUsuarios.obtenerPerfiles", {0, 0, "ZF"})[0])->rowCount(), 2u);
    // Company 2 has a profile of its own, but beto has no grant of it, so the list is empty.
    EXPECT_EQ(test::table(calls.result("TdmUsuarios.obtenerPerfiles", {2, f.beto, "ZF"})[0])->rowCount(), 0u);

    // Despite the word Baja in the name, true is the answer for an active profile that users hold.
    // It turns to false below, once the profile's status is set to "BA".
    EXPECT_EQ(calls.result("TdmUsuarios.existenUsuariosConPerfilBaja", {"ZF", 1, f.perfil})[0], true);
    EXPECT_EQ(calls.result("TdmUsuarios.existenUsuariosConPerfilBaja", {"OV", 1, f.perfil})[0], false);
    s.exec("insert into seguridad.ss_usuarios_permisos (usuario_id, empresa_id, perfil_id, operador, aplicacion_id) "
           "values ($1, 2, $2, '+', 'ZF')", f.beto, f.perfil);
    EXPECT_EQ(calls.result("TdmUsuarios.existenUsuariosConPerfilBaja", {"ZF", 2, f.perfil})[0], false)
        << "the profile is company 1's: its id finds nothing in company 2";
    s.exec("update seguridad.ss_perfiles set estatus = 'BA' where perfil_id = $1", f.perfil);
    EXPECT_EQ(calls.result("TdmUsuarios.existenUsuariosConPerfilBaja", {"ZF", 1, f.perfil})[0], false);

    auto holders = test::table(calls.result("TdmUsuarios.obtenerUsuariosXPerfil", {1, f.perfil})[0]);
    EXPECT_EQ(holders->rowCount(), 2u);  // ana (both operators) and beto
    EXPECT_EQ(test::columnsOf(holders), (std::vector<std::string>{"row", "clave", "nombre"}));

    auto single = test::table(calls.result("TdmUsuarios.obtenerAccionesUsuario", {f.ana, "ZF"})[0]);
    // Just the single actions count: actBaja denied in company 1 and actLiq granted in company 2.
    // The grants of the profile are not listed.
    ASSERT_EQ(single->rowCount(), 2u);
    for (size_t i = 0; i < single->rowCount(); ++i) EXPECT_FALSE(single->cell(i, "accion_caption").isNull());
    // 2 companies x 6 catalog actions, less ana's two single actions.
    EXPECT_EQ(test::table(calls.result("TdmUsuarios.obtenerUsuarioAccionesDisponibles", {f.ana, "ZF"})[0])->rowCount(), 10u);
    auto formas = test::table(calls.result("TdmUsuarios.obtenerUsuarioFormasDisponibles", {f.ana, "ZF"})[0]);
    // Two companies by four forms make eight. The count includes the form of OV, and it is the
    // same for beto with OV, so neither the user nor the application narrows it here.
    EXPECT_EQ(formas->rowCount(), 8u);
    EXPECT_EQ(test::table(calls.result("TdmUsuarios.obtenerUsuarioFormasDisponibles", {f.beto, "OV"})[0])->rowCount(), 8u);
    EXPECT_EQ(test::table(calls.result("TdmUsuarios.obtenerUsuarioModulosDisponibles", {0, ""})[0])->rowCount(), 8u);
    EXPECT_EQ(test::table(calls.result("TdmUsuarios.obtenerUsuarioModulos", {"ZF"})[0])->rowCount(), 2u);
    EXPECT_EQ(test::table(calls.result("TdmUsuarios.obtenerUsuarioAcciones", {"ZF"})[0])->rowCount(), 3u);
}

TEST(ProfileListsTest, ActionGridsOfTheEditors) {
    Permissions f;
    Logged calls;
    auto& s = test::sql();
    // The entries differ in the menu group: filled for frmArt, blank for frmDoc and null for
    // frmLiq; frmCfg's has -1 as an order. The three grids below treat these cases differently:
    // the first takes just the filled group, the second counts the blank one too, and the third
    // takes the filled and the null one.
    s.exec(R"(insert into seguridad.ss_menu values
              ('ZF', 'INVENTARIO', 'CATALOGOS', 'S1', 'Artículos', 'actTfrmArt', 1, 1, 1, 1, 1),
              ('ZF', 'CXC', '', 'S1', 'Documentos', 'actTfrmDoc', 2, 2, 1, 1, 1),
              ('ZF', 'LIQ', null, 'S1', 'Liquidaciones', 'actTfrmLiq', 3, 3, 1, 1, 1),
              ('OV', 'ADM', null, 'S1', 'Configuración', 'actTfrmCfg', 4, -1, 1, 1, 1))");
    auto t = test::table(calls.result("TdmUsuarios.obtenerPermisosAccionesUsuario", {f.ana, 1, "ZF"})[0]);
    // Forms with a menu group: frmArt's three actions, in both companies.
    ASSERT_EQ(t->rowCount(), 6u);
    auto cols = test::columnsOf(t);
    // A set drops repeats, so equal sizes mean that no column name occurs twice. With a repeated
    // name, a lookup by name could reach just one of the two columns.
    EXPECT_EQ(std::set<std::string>(cols.begin(), cols.end()).size(), cols.size());
    EXPECT_EQ(t->cell(0, "empresa_id").asInt(), 1);
    // Counts the rows whose operador is "-", so despite its name it is a count of denials.
    int granted = 0;
    for (size_t i = 0; i < t->rowCount(); ++i) {
        EXPECT_EQ(t->cell(i, "asignable").asInt(), 1);
        std::string caption = t->cell(i, "accion_caption").asString();
        // An action with a caption is shown indented under its form. actTfrmArt has an empty one
        // and is shown with the form's caption, "Artículos", without the indent, so it reads as
        // the heading.
        EXPECT_EQ(t->cell(i, "descripcion_accion").asString(), caption.empty() ? "Artículos" : "     " + caption);
        if (t->cell(i, "operador").asString() == "-") ++granted;
    }
    EXPECT_EQ(granted, 1);  // ana's single denial of actBaja in company 1

    auto perfiles = test::table(calls.result("TdmUsuarios.obtenerPermisosPerfiles", {"ZF"})[0]);
    // The rows are the three actions of the one ZF profile that has some: actAlta, actBaja and
    // actVer.
    ASSERT_EQ(perfiles->rowCount(), 3u);  // frmDoc's menu entry has a blank group, which counts
    EXPECT_EQ(perfiles->cell(0, "accion").asString(), "actAlta");

    auto uno = test::table(calls.result("TdmUsuarios.obtenerPermisosPerfilesUsuario", {1, f.perfil, "ZF"})[0]);
    // frmArt (group) and frmLiq (null group); frmCfg's entry has a negative module order.
    ASSERT_EQ(uno->rowCount(), 4u);
    // Here "sel" is a number and not a Boolean, so adding it up counts the marked rows. The four
    // rows are actAlta, actBaja, actTfrmArt and actLiq, of which the profile has the first two;
    // its third action, actVer, is not in this grid.
    int sel = 0;
    for (size_t i = 0; i < uno->rowCount(); ++i) sel += uno->cell(i, "sel").asInt();
    EXPECT_EQ(sel, 2);
    cols = test::columnsOf(uno);
    EXPECT_EQ(std::set<std::string>(cols.begin(), cols.end()).size(), cols.size());
}

}  // namespace
}  // namespace zf
