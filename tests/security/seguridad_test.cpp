/*
 * Checks what the TdmSeguridad methods return and change, calling them by name against a real SQL
 * database. Before a test, the fixture logs in and fills users, menu, actions and profiles; the
 * test then adds rows to ss_usuarios_permisos through the two free helpers, makes its call, and
 * compares the returned table or counts what is left. The fixture inserts fixed ids and several
 * tests count whole tables, so the tables must be empty when a test starts. Menu and user actions
 * are computed from the same grant rows but follow different rules, which the two case tables
 * spell out.
 */
#include <set>

#include "testing.h"

namespace zf {
namespace {

// A direct grant or revocation of one action.
void grant(int usuario, const std::string& operador, const std::string& forma, const std::string& accion,
           int empresa = 1) {
    // A null perfil_id marks the row as the user's own; acciones() shows such a row with profile
    // 0. The module is fixed at 'CAT' and the application at 'ZF', matching the ZF rows of
    // ss_acciones, so callers vary just user, form, action, sign and company.
    test::sql().exec(R"(insert into seguridad.ss_usuarios_permisos
        (usuario_id, empresa_id, perfil_id, modulo, forma, accion, operador, aplicacion_id)
        values ($1, $2, null, 'CAT', $3, $4, $5, 'ZF'))", usuario, empresa, forma, accion, operador);
}

// A link to a profile.
void grantProfile(int usuario, int perfil, const std::string& operador = "+", int empresa = 1) {
    // Module, form and action stay unset: the row stands for the whole profile, and its operador
    // grants ("+") or denies ("-") the actions listed for that profile in ss_perfiles_acciones.
    test::sql().exec(R"(insert into seguridad.ss_usuarios_permisos
        (usuario_id, empresa_id, perfil_id, operador, aplicacion_id) values ($1, $2, $3, $4, 'ZF'))",
                     usuario, empresa, perfil, operador);
}

// Menu of "ZF": a header without action, the Bancos form with two actions, the Clientes form; and
// one entry of "OV". Profile 10 (active) holds the two Bancos actions, profile 11 (inactive) the Clientes form.
class SeguridadTest : public ::testing::Test {
protected:
    void SetUp() override {
        calls.loginAs(1, "SUPERUSER");
        test::sql().exec(R"(insert into usuarios (usuario_id, clave, abreviatura) values
            (1, 'SUPERUSER', 'SU'), (2, 'ANA', 'AN'), (3, 'LUIS', 'LU'))");
        // The orden_ columns fix the order the tests expect: the header sorts first with zeros,
        // then the three Bancos entries, then Clientes through orden_grupo 2. The OV entry repeats
        // the action name actTfrmBancos, so a query that forgets the application would show it.
        test::sql().exec(R"(insert into seguridad.ss_menu
            (aplicacion_id, modulo, grupo, seccion, accion, accion_nombre, image_index,
             orden_modulo, orden_grupo, orden_seccion, orden_accion) values
            ('ZF', 'Catálogos', NULL, NULL, NULL, NULL, 0, 0, 0, 0, 0),
            ('ZF', 'Catálogos', 'Bancos', 'Generales', 'Bancos', 'actTfrmBancos', 1, 1, 1, 1, 1),
            ('ZF', 'Catálogos', 'Bancos', 'Generales', 'Nuevo banco', 'actNuevoBanco', 2, 1, 1, 1, 2),
            ('ZF', 'Catálogos', 'Bancos', 'Generales', 'Borrar banco', 'actBorrarBanco', 3, 1, 1, 1, 3),
            ('ZF', 'Catálogos', 'Clientes', 'Generales', 'Clientes', 'actTfrmClientes', 4, 1, 2, 1, 1),
            ('OV', 'Catálogos', 'Bancos', 'Generales', 'Bancos', 'actTfrmBancos', 1, 1, 1, 1, 1))");
        // es_forma 1 marks the action that opens a form. actTfrmViejo is such an action with no
        // entry in ss_menu, which the design list and the removal of grants look for;
        // actImprimirViejo belongs to the same form but has es_forma 0, so both must pass over it.
        test::sql().exec(R"(insert into seguridad.ss_acciones
            (aplicacion_id, modulo, forma_nombre, forma_caption, accion_nombre, accion_caption, es_forma, bpl) values
            ('ZF', 'CAT', 'frmBancos', 'Bancos', 'actTfrmBancos', 'Bancos', 1, 'pkgCatalogos'),
            ('ZF', 'CAT', 'frmBancos', 'Bancos', 'actNuevoBanco', 'Nuevo', 0, 'pkgCatalogos'),
            ('ZF', 'CAT', 'frmClientes', 'Clientes', 'actTfrmClientes', 'Clientes', 1, 'pkgCatalogos'),
            ('ZF', 'CAT', 'frmViejo', 'Forma vieja', 'actTfrmViejo', 'Vieja', 1, 'pkgViejo'),
            ('ZF', 'CAT', 'frmViejo', 'Forma vieja', 'actImprimirViejo', 'Imprimir', 0, 'pkgViejo'),
            ('OV', 'CAT', 'frmOV', 'Forma OV', 'actTfrmOV', 'OV', 1, 'pkgOV'))");
        test::sql().exec(R"(insert into seguridad.ss_perfiles (perfil_id, empresa_id, aplicacion_id, estatus) values
            (10, 1, 'ZF', 'AC'), (11, 1, 'ZF', 'BA'))");
        // Profile 10 holds two actions of frmBancos but not actTfrmBancos itself. When that entry
        // appears in a menu through this profile, it is derived from the form's other actions.
        test::sql().exec(R"(insert into seguridad.ss_perfiles_acciones
            (perfil_id, empresa_id, aplicacion_id, modulo, forma, accion) values
            (10, 1, 'ZF', 'CAT', 'frmBancos', 'actNuevoBanco'), (10, 1, 'ZF', 'CAT', 'frmBancos', 'actBorrarBanco'),
            (11, 1, 'ZF', 'CAT', 'frmClientes', 'actTfrmClientes'))");
    }
    // The menu's action names in order, "-" for an entry without one, each with its operador.
    std::vector<std::string> menu(int usuario, int empresa = 1, const std::string& app = "ZF") {
        // The arguments go user, company, application here, while obtenerAccionesUsuario takes
        // application, company, user.
        auto t = test::table(calls.result("TdmSeguridad.obtenerMenu", {usuario, empresa, app})[0]);
        std::vector<std::string> out;
        for (size_t i = 0; t && i < t->rowCount(); ++i) {
            Value n = t->cell(i, "accion_nombre"), op = t->cell(i, "operador");
            // A null operador adds nothing, so "actTfrmBancos" is an entry shown without a grant
            // of its own and "actTfrmBancos+" is one granted directly.
            out.push_back((n.isNull() ? "-" : n.asString()) + (op.isNull() ? "" : op.asString()));
        }
        return out;
    }
    // The user's actions as "profile:form:action" plus operador, for example
    // "10:frmBancos:actNuevoBanco+". Being a set, the result ignores row order and merges repeated
    // rows.
    std::set<std::string> acciones(int usuario, int empresa = 1) {
        auto t = test::table(calls.result("TdmSeguridad.obtenerAccionesUsuario", {"ZF", empresa, usuario})[0]);
        std::set<std::string> out;
        for (size_t i = 0; t && i < t->rowCount(); ++i)
            out.insert(t->cell(i, "perfil_id").asString() + ":" + t->cell(i, "forma").asString() + ":" +
                       t->cell(i, "accion").asString() + t->cell(i, "operador").asString());
        return out;
    }
    int64_t count(const std::string& sql) { return test::sql().value<int64_t>(sql); }

    test::Calls calls;
    using V = std::vector<std::string>;
};

TEST_F(SeguridadTest, MenuShowsGrantedEntriesAndTheWholeFormEntryOfTheirForms) {
    // One action is granted, yet two entries are expected: the form's own entry comes along
    // without an operador, because the user needs it to reach the action.
    grant(2, "+", "frmBancos", "actNuevoBanco");
    EXPECT_EQ(menu(2), (V{"actTfrmBancos", "actNuevoBanco+"}));

    // A grant of the whole form gives the form's entry.
    grant(3, "+", "frmBancos", "actTfrmBancos");
    EXPECT_EQ(menu(3), (V{"actTfrmBancos+"}));

    // User 2 still has the two entries from above, so row 1 exists for the cell check below. The
    // columns are compared by position, which makes their order part of what callers may rely on.
    auto t = test::table(calls.result("TdmSeguridad.obtenerMenu", {2, 1, "ZF"})[0]);
    const char* columnas[] = {"aplicacion_id", "orden_modulo", "orden_grupo", "orden_seccion", "orden_accion", "modulo",
                              "grupo", "seccion", "accion", "accion_nombre", "image_index", "operador"};
    // Must stop the test on a mismatch, since the loop below indexes columnas by the table's own
    // column count.
    ASSERT_EQ(t->columnCount(), std::size(columnas));
    for (size_t i = 0; i < t->columnCount(); ++i) EXPECT_EQ(t->column(i).name, columnas[i]);
    EXPECT_EQ(t->column(t->findColumn("modulo")).size, 60);
    EXPECT_EQ(t->column(t->findColumn("operador")).size, 1);
    EXPECT_EQ(t->cell(1, "grupo").asString(), "Bancos");
}

TEST_F(SeguridadTest, MenuThroughProfilesAndRevocations) {
    struct Caso {
        const char* nombre;
        std::function<void()> arrange;
        V esperado;
    };
    // Revoking the whole form takes away just the entry actTfrmBancos here; the form's two other
    // actions stay. obtenerAccionesUsuario treats the same row differently and drops all the
    // form's actions.
    const Caso casos[] = {
        {"nothing granted", [] {}, {}},
        {"active profile", [] { grantProfile(2, 10); },
         {"actTfrmBancos", "actNuevoBanco+", "actBorrarBanco+"}},
        {"a '-' row for one action removes only that action",
         [] { grantProfile(2, 10); grant(2, "-", "frmBancos", "actBorrarBanco"); },
         {"actTfrmBancos", "actNuevoBanco+"}},
        {"a '-' row for the whole form removes only the form's entry",
         [] { grantProfile(2, 10); grant(2, "-", "frmBancos", "actTfrmBancos"); },
         {"actNuevoBanco+", "actBorrarBanco+"}},
        {"an inactive profile gives nothing", [] { grantProfile(2, 11); }, {}},
        {"a profile granted in another company gives nothing", [] { grantProfile(2, 10, "+", 2); }, {}},
        {"another user's revocation changes nothing",
         [] { grantProfile(2, 10); grant(3, "-", "frmBancos", "actNuevoBanco"); },
         {"actTfrmBancos", "actNuevoBanco+", "actBorrarBanco+"}},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nombre);
        // SetUp runs once for the whole test, not once per case, so the grants of the previous
        // case have to go before the next one is arranged.
        test::sql().exec("delete from seguridad.ss_usuarios_permisos");
        c.arrange();
        EXPECT_EQ(menu(2), c.esperado);
    }
}

TEST_F(SeguridadTest, TheSuperuserIsKnownByItsAbbreviationNotItsKey) {
    // No grant exists yet, so the superuser's five ZF entries, header included, come without an
    // operador.
    EXPECT_EQ(menu(1), (V{"-", "actTfrmBancos", "actNuevoBanco", "actBorrarBanco", "actTfrmClientes"}));
    EXPECT_EQ(menu(1, 1, "OV"), (V{"actTfrmBancos"}));
    // Once something is revoked, the entry without an action name goes too.
    grant(1, "-", "frmBancos", "actBorrarBanco");
    EXPECT_EQ(menu(1), (V{"actTfrmBancos", "actNuevoBanco", "actTfrmClientes"}));

    // Clears the revocation first, so that the empty menu expected next can come from nothing but
    // the changed abbreviation.
    test::sql().exec("delete from seguridad.ss_usuarios_permisos");
    test::sql().exec("update usuarios set abreviatura = 'AD' where usuario_id = 1");
    test::sql().exec("update usuarios set abreviatura = 'SU' where usuario_id = 3");
    EXPECT_EQ(menu(1), V{}) << "the key SUPERUSER alone gives no menu";
    // User 3 has no grants either; the abbreviation alone brings all five ZF entries, with the
    // header back now that nothing is revoked.
    EXPECT_EQ(menu(3).size(), 5u);

    // Without any "SU" user nobody is the superuser, not even an unknown user 0.
    test::sql().exec("update usuarios set abreviatura = 'LU' where usuario_id = 3");
    EXPECT_EQ(menu(0), V{});
}

TEST_F(SeguridadTest, UserActionsListEveryProfileAndRemoveRevokedOnes) {
    struct Caso {
        const char* nombre;
        std::function<void()> arrange;
        std::set<std::string> esperado;
    };
    // Unlike the menu, this list does not look at the profile's status: inactive profile 11 gives
    // its action here and nothing there.
    const Caso casos[] = {
        {"no rows", [] {}, {}},
        {"an inactive profile still lists its actions", [] { grantProfile(2, 11); },
         {"11:frmClientes:actTfrmClientes+"}},
        {"profiles and a direct grant given twice",
         [] {
             // Both profiles and a direct grant together: the direct one appears under profile 0,
             // and its form needs no row in ss_acciones to be listed.
             grantProfile(2, 10);
             grantProfile(2, 11);
             grant(2, "+", "frmFacturas", "actFacturar");
             grant(2, "+", "frmFacturas", "actFacturar");
         },
         {"10:frmBancos:actNuevoBanco+", "10:frmBancos:actBorrarBanco+", "11:frmClientes:actTfrmClientes+",
          "0:frmFacturas:actFacturar+"}},
        {"a '-' row removes that action and itself",
         [] { grantProfile(2, 10); grant(2, "-", "frmBancos", "actBorrarBanco"); },
         {"10:frmBancos:actNuevoBanco+"}},
        {"a '-' row for the whole form removes all the form's actions",
         [] {
             // actTfrmBancos is not among profile 10's actions, yet revoking it removes
             // actNuevoBanco and actBorrarBanco, because it stands for the whole of frmBancos.
             // Profile 11 shows that other forms are left alone.
             grantProfile(2, 10);
             grantProfile(2, 11);
             grant(2, "-", "frmBancos", "actTfrmBancos");
         },
         {"11:frmClientes:actTfrmClientes+"}},
        {"a denied profile removes its own actions",
         [] { grantProfile(2, 10, "-"); grant(2, "+", "frmFacturas", "actFacturar"); },
         {"0:frmFacturas:actFacturar+"}},
        {"another company's rows do not count", [] { grantProfile(2, 10, "+", 2); }, {}},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nombre);
        test::sql().exec("delete from seguridad.ss_usuarios_permisos");
        c.arrange();
        EXPECT_EQ(acciones(2), c.esperado);
    }
}

TEST_F(SeguridadTest, MenuDesignActionsAndPackages) {
    auto diseno = test::table(calls.result("TdmSeguridad.obtenerMenuDiseno", {"ZF"})[0]);
    // The design view needs no grants: all five ZF entries come back in menu order, from the
    // nameless header in row 0 to Clientes in row 4.
    ASSERT_EQ(diseno->rowCount(), 5u);
    EXPECT_TRUE(diseno->cell(0, "accion_nombre").isNull());
    EXPECT_EQ(diseno->cell(4, "accion_nombre").asString(), "actTfrmClientes");

    // Only the form action that no entry opens, although an entry without a name exists.
    auto libres = test::table(calls.result("TdmSeguridad.obtenerAccionesDisenoMenu", {"ZF"})[0]);
    ASSERT_EQ(libres->rowCount(), 1u);
    EXPECT_EQ(libres->cell(0, "accion_nombre").asString(), "actTfrmViejo");
    EXPECT_EQ(libres->cell(0, "forma_caption").asString(), "Forma vieja");

    calls.result("TdmSeguridad.LimpiaTablaMenus", {"ZF", 1});
    EXPECT_EQ(count("select count(*) from seguridad.ss_menu where aplicacion_id = 'ZF'"), 0);
    EXPECT_EQ(count("select count(*) from seguridad.ss_menu where aplicacion_id = 'OV'"), 1);
    // With ZF's menu empty, its three form actions are all free. actTfrmBancos is among them
    // although OV's menu still has an entry of that name, so entries are matched within one
    // application.
    libres = test::table(calls.result("TdmSeguridad.obtenerAccionesDisenoMenu", {"ZF"})[0]);
    std::set<std::string> nombres;
    for (size_t i = 0; i < libres->rowCount(); ++i) nombres.insert(libres->cell(i, "accion_nombre").asString());
    EXPECT_EQ(nombres, (std::set<std::string>{"actTfrmBancos", "actTfrmClientes", "actTfrmViejo"}));

    // Five of the six fixture actions belong to ZF; the one left is OV's.
    calls.result("TdmSeguridad.borrarAccionesBD", {"ZF"});
    EXPECT_EQ(count("select count(*) from seguridad.ss_acciones"), 1);

    // One row differs from the expected package by status ('B') and one by application, so both
    // conditions are needed to end up with pkgCatalogos alone.
    test::sql().exec(R"(insert into aplicaciones.apl_paquetes (sispa_paquete, sispa_aplicacion_id, sispa_modulo, sispa_estatus)
        values ('pkgCatalogos', 'ZF', 'ZFCAT', 'A'), ('pkgViejo', 'ZF', 'ZFCAT', 'B'), ('pkgOV', 'OV', 'OVCAT', 'A'))");
    auto paquetes = test::table(calls.result("TdmSeguridad.obtenerPaquetes", {"ZF"})[0]);
    ASSERT_EQ(paquetes->rowCount(), 1u);
    EXPECT_EQ(paquetes->cell(0, "sispa_paquete").asString(), "pkgCatalogos");
    EXPECT_EQ(paquetes->columnCount(), 4u);
}

TEST_F(SeguridadTest, GrantsOfFormActionsOffTheMenuAreRemovedFromProfilesAndUsers) {
    // Of these five rows just the first should go. The others differ from it in one respect each:
    // an action that is not a form action, another application, another module, another form. With
    // the fixture's three rows that makes 8 before the call and 7 after.
    test::sql().exec(R"(insert into seguridad.ss_perfiles_acciones (perfil_id, empresa_id, aplicacion_id, modulo, forma, accion)
        values (10, 1, 'ZF', 'CAT', 'frmViejo', 'actTfrmViejo'), (10, 1, 'ZF', 'CAT', 'frmViejo', 'actImprimirViejo'),
               (10, 1, 'OV', 'CAT', 'frmViejo', 'actTfrmViejo'),
               (10, 1, 'ZF', 'INV', 'frmViejo', 'actTfrmViejo'), (10, 1, 'ZF', 'CAT', 'frmOtra', 'actTfrmViejo'))");
    grant(2, "+", "frmViejo", "actTfrmViejo");
    grant(2, "+", "frmBancos", "actTfrmBancos");
    // A revocation in company 2 is removed as well: neither the sign nor the company protects a
    // row whose form action is off the menu.
    grant(3, "-", "frmViejo", "actTfrmViejo", 2);
    grant(3, "+", "frmOtra", "actTfrmViejo");
    grantProfile(2, 10);
    calls.result("TdmSeguridad.eliminarPermisosPerfilesUsuarios", {"ZF"});
    EXPECT_EQ(count("select count(*) from seguridad.ss_perfiles_acciones where accion = 'actTfrmViejo'"), 3)
        << "OV's stays, and so do grants of that name under another module or form";
    EXPECT_EQ(count("select count(*) from seguridad.ss_perfiles_acciones where accion = 'actTfrmViejo' "
                    "and aplicacion_id = 'ZF' and modulo = 'CAT' and forma = 'frmViejo'"), 0);
    EXPECT_EQ(count("select count(*) from seguridad.ss_perfiles_acciones"), 7) << "other actions stay";
    EXPECT_EQ(count("select count(*) from seguridad.ss_usuarios_permisos where accion = 'actTfrmViejo'"), 1)
        << "only the grant under another form stays";
    // Five rows were added and two go. Left are the grant of actTfrmBancos, which is on the menu,
    // the one under frmOtra, and the profile link, which names no action.
    EXPECT_EQ(count("select count(*) from seguridad.ss_usuarios_permisos"), 3);
}

TEST_F(SeguridadTest, RemovingGrantsIsOneTransaction) {
    // This row is what makes the trigger below fire: a row-level trigger does nothing when the
    // delete finds no rows.
    grant(2, "+", "frmViejo", "actTfrmViejo");
    test::sql().exec(R"(insert into seguridad.ss_perfiles_acciones (perfil_id, empresa_id, aplicacion_id, modulo, forma, accion)
        values (10, 1, 'ZF', 'CAT', 'frmViejo', 'actTfrmViejo'))");
    test::sql().exec(R"(create function seguridad.prueba_falla() returns trigger language plpgsql as
        $$ begin raise exception 'borrado rechazado'; end $$)");
    // Makes the deletion from the users' table fail while the one from the profiles' table can
    // succeed, so the surviving profile row proves that both share a transaction.
    test::sql().exec(R"(create trigger prueba_falla before delete on seguridad.ss_usuarios_permisos
        for each row execute function seguridad.prueba_falla())");
    std::string e = calls.error("TdmSeguridad.eliminarPermisosPerfilesUsuarios", {"ZF"});
    // rfind with position 0 tests for a prefix. The database's own message must still follow it,
    // which the next check covers.
    EXPECT_EQ(e.rfind("Error en TdmSeguridad.eliminarPermisosPerfilesUsuarios ", 0), 0u) << e;
    EXPECT_NE(e.find("borrado rechazado"), std::string::npos) << e;
    EXPECT_EQ(count("select count(*) from seguridad.ss_perfiles_acciones where accion = 'actTfrmViejo'"), 1)
        << "the profiles' deletion is rolled back too";
}

TEST_F(SeguridadTest, PoblacionPerfilesChangesNothingAndMenSetsTheCloseSessionFlag) {
    // reply() is used instead of result() because closeSession sits beside the result in the
    // reply, not inside it.
    Json r = calls.reply("TdmSeguridad.poblacionPerfiles");
    EXPECT_FALSE(r.contains("error")) << r.dump();
    // The three rows are the ones SetUp inserted.
    EXPECT_EQ(count("select count(*) from seguridad.ss_perfiles_acciones"), 3);
    EXPECT_EQ(r["closeSession"], true);
    r = calls.reply("TdmSeguridad.men", {nullptr});
    EXPECT_FALSE(r.contains("error")) << r.dump();
    EXPECT_EQ(r["closeSession"], true);
}

TEST_F(SeguridadTest, ErrorsCarryEachMethodsPrefix) {
    // Without these tables the statements of the methods below fail, so valid arguments are enough
    // to provoke an error in each.
    test::sql().exec("drop table seguridad.ss_menu, seguridad.ss_acciones, aplicaciones.apl_paquetes, "
                     "seguridad.ss_perfiles_acciones cascade");
    const std::pair<const char*, Json> casos[] = {
        {"obtenerMenu", {2, 1, "ZF"}},
        {"obtenerAccionesUsuario", {"ZF", 1, 2}},
        {"obtenerMenuDiseno", {"ZF"}},
        {"obtenerAccionesDisenoMenu", {"ZF"}},
        {"obtenerPaquetes", {"ZF"}},
        {"LimpiaTablaMenus", {"ZF", 1}},
        {"borrarAccionesBD", {"ZF"}},
        {"eliminarPermisosPerfilesUsuarios", {"ZF"}},
    };
    for (const auto& [method, params] : casos) {
        std::string e = calls.error(std::string("TdmSeguridad.") + method, params);
        // The space after the method name belongs to the prefix, so a longer name that merely
        // begins the same way would not pass.
        EXPECT_EQ(e.rfind(std::string("Error en TdmSeguridad.") + method + " ", 0), 0u) << e;
    }
}

TEST_F(SeguridadTest, ProvidersEditTheMenuByKeyAndTheActionsByAllValues) {
    auto t = test::table(calls.result("TdmSeguridad.AS_GetRecords", {"dspSisMenu", {{"aplicacion_id", "OV"}}})[0]);
    ASSERT_EQ(t->rowCount(), 1u);
    // By key: the entry is found though its order changed meanwhile.
    test::sql().exec("update seguridad.ss_menu set orden_accion = 9 where aplicacion_id = 'OV'");
    // orden_accion still holds 1 while the row now has 9. The update must succeed all the same, so
    // that column may not take part in finding the row.
    Json old = {{"aplicacion_id", "OV"}, {"modulo", "Catálogos"}, {"grupo", "Bancos"}, {"seccion", "Generales"},
                {"accion", "Bancos"}, {"accion_nombre", "actTfrmBancos"}, {"orden_accion", 1}};
    Json r = calls.result("TdmSeguridad.AS_ApplyUpdates",
                          {"dspSisMenu", {{"rows", {{{"op", "update"}, {"old", old}, {"new", {{"image_index", 7}}}}}}}, 0});
    // The first element of the result is 0 when the change was applied and 1 when its row could
    // not be matched, as in the last update of this test.
    EXPECT_EQ(r[0], 0) << r.dump();
    EXPECT_EQ(count("select image_index from seguridad.ss_menu where aplicacion_id = 'OV'"), 7);

    // Serves twice: as the row to insert, and afterwards as the old values of an update, by which
    // time accion_caption in the database no longer says 'Nueva'.
    Json nueva = {{"aplicacion_id", "OV"}, {"modulo", "CAT"}, {"forma_nombre", "frmNueva"}, {"forma_caption", "Nueva"},
                  {"accion_nombre", "actTfrmNueva"}, {"accion_caption", "Nueva"}, {"es_forma", 1}, {"bpl", "pkgOV"}};
    r = calls.result("TdmSeguridad.AS_ApplyUpdates", {"dspSSAcciones", {{"rows", {{{"op", "insert"}, {"new", nueva}}}}}, 0});
    EXPECT_EQ(r[0], 0) << r.dump();
    // By all values: a row changed by someone else since it was read is not overwritten.
    test::sql().exec("update seguridad.ss_acciones set accion_caption = 'Otra' where accion_nombre = 'actTfrmNueva'");
    r = calls.result("TdmSeguridad.AS_ApplyUpdates",
                     {"dspSSAcciones", {{"rows", {{{"op", "update"}, {"old", nueva}, {"new", {{"bpl", "pkgX"}}}}}}}, 0});
    EXPECT_EQ(r[0], 1) << r.dump();
    EXPECT_EQ(count("select count(*) from seguridad.ss_acciones where bpl = 'pkgX'"), 0);
    // An empty parameter object sets no filter: the six fixture actions of both applications come
    // back together with the inserted one.
    EXPECT_EQ(test::table(calls.result("TdmSeguridad.AS_GetRecords", {"dspSSAcciones", Json::object()})[0])->rowCount(), 7u);
}

}  // namespace
}  // namespace zf
