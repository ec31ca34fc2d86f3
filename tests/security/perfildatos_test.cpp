/*
 * Calls the data-profile methods against a small set of companies, branches, users and warehouses,
 * and compares their lists and the stored rows with what that set implies. Each test first builds
 * `DataProfiles`, which writes the rows by SQL and keeps the generated ids, and then `Logged`,
 * which opens a superuser session for the calls. Lists that depend on who asks go through
 * `listAs`, which changes the session to that user and back again. Associations are made through
 * the methods under test, while changes of state that are only a precondition are written straight
 * to the tables.
 */
#include "links.h"
#include "fixtures.h"

namespace zf {
namespace {

using K = FieldKind;

// Company 1 with branches 10 and 11, company 2 with branch 20; data profiles of branch 10 (one
// inactive) and of branch 11; users that share group 5 and one of group 6.
struct DataProfiles {
    // `d1` and `d3` belong to branch 10 and `d2` to branch 11; `d3` is the inactive one. `dan` is
    // an inactive user.
    int su, ana, beto, carla, dan, d1, d2, d3;
    // Each is named after its branch; `alm20` belongs to company 2 and so should not turn up in a
    // list of company 1.
    int alm10, alm11, alm20;
    DataProfiles() {
        auto& s = test::sql();
        s.exec("insert into sucursales (sucursal_id, empresa_id, nombre) values (10, 1, 'CENTRO'), (11, 1, 'NORTE'), "
               "(20, 2, 'SUR')");
        su = test::addUser("SUPERUSER");
        ana = test::addUser("ana");
        beto = test::addUser("beto");
        carla = test::addUser("carla");
        dan = test::addUser("dan", "X", "BA");
        // ana, beto and dan share group 5 and carla is alone in group 6. Since dan is in ana's
        // group, his absence from her list can only come from his status.
        s.exec("insert into usuarios_grupos_empresas values ($1, 5, true, 'ZF'), ($2, 5, true, 'ZF'), "
               "($3, 6, true, 'ZF'), ($4, 5, true, 'ZF')",
               ana, beto, carla, dan);
        // ana's one direct branch row is under application OV, which lets the tests tell lists
        // that look at the application from those that do not.
        s.exec("insert into usuarios_sucursales values ($1, 1, 10, 'OV')", ana);
        // Every user reaches company 1 and its branches, in an application the lists do not ask for.
        for (int u : {ana, beto, carla, dan}) test::linkWithBranches(u, {1});
        auto perfil = [&](int sucursal, const char* nombre, const char* estatus) {
            return s.value<int>("insert into seguridad.ss_perfildatos (empresa_id, sucursal_id, descripcion, estatus) "
                                "values (1, $1, $2, $3) returning perfildat_id",
                                sucursal, std::string(nombre), std::string(estatus));
        };
        // The descriptions sort as ALMACEN, ANTERIOR, CAJA, that is d2, d3, d1, which differs from
        // the order of creation. A list that came back by id would therefore be caught.
        d1 = perfil(10, "CAJA", "AC");
        d2 = perfil(11, "ALMACEN", "AC");
        d3 = perfil(10, "ANTERIOR", "BA");
        // The description is made from the key, for example "ALMACEN A10" for A10, and is the text
        // expected later in `descripcion_almacen`.
        auto almacen = [&](int empresa, int sucursal, const char* clave) {
            return s.value<int>("insert into inventarios.inv_almacenes (empresa_id, sucursal_id, clave, descripcion) "
                                "values ($1, $2, $3, $4) returning almacen_id",
                                empresa, sucursal, std::string(clave), "ALMACEN " + std::string(clave));
        };
        alm10 = almacen(1, 10, "A10");
        alm11 = almacen(1, 11, "A11");
        alm20 = almacen(2, 20, "A20");
    }
};

// Builds the grid that the bulk methods take: a tick and an id per row. Unticked rows are sent
// along too, because the methods are expected to pass over them. The id column is a parameter
// since it differs between users and consumption centres.
Json seleccion(const char* idColumn, const std::vector<std::pair<bool, int>>& rows) {
    std::vector<std::vector<Value>> v;
    for (auto [sel, id] : rows) v.push_back({sel, id});
    return test::clientTable({{"seleccionado", K::Boolean}, {idColumn, K::Integer}}, v);
}

// Keeps the order of the rows, so comparing the result with a list checks the sorting as well as
// the contents.
std::vector<int> ids(const TablePtr& t, const char* column) {
    std::vector<int> v;
    for (size_t i = 0; i < t->rowCount(); ++i) v.push_back(t->cell(i, column).asInt());
    return v;
}

struct Logged : test::Calls {
    Logged() { loginAs(1, "SUPERUSER"); }
    // Adds the module's name to `method` and decodes the first element of the result as a table.
    TablePtr list(const std::string& method, Json params) { return test::table(result("TdmPerfilDatos." + method, params)[0]); }
    // A list whose third parameter is the acting user, called as that user.
    TablePtr listAs(const std::string& method, Json params) {
        // The session has to belong to the user named in the parameters. The id is taken from
        // position 2, so this suits only methods whose third parameter is that user.
        loginAsStored(params[2].get<int>());
        auto t = list(method, params);
        // Back to the superuser, so that the calls that follow do not run with the narrower view
        // of the user just tried.
        loginAs(1, "SUPERUSER");
        return t;
    }
};

// Lists and queries are taken twice, before and after `d1` is made inactive, with the associations
// themselves left in place. The second round shows that an inactive profile neither lists its
// members nor keeps them from being offered again.
TEST(PerfilDatosTest, DeactivatingHidesAssociationsAndFreesTheUsers) {
    DataProfiles f;
    Logged calls;
    calls.result("TdmPerfilDatos.Asociar_Usuario", {f.d1, f.beto});
    calls.result("TdmPerfilDatos.Asociar_Almacen", {f.d1, f.alm10});
    calls.result("TdmPerfilDatos.Asociar_Usuario", {f.d3, f.carla});  // of an inactive profile: ignored

    auto disponibles = calls.listAs("UsuariosDisponibles", {1, 10, f.ana});
    EXPECT_EQ(ids(disponibles, "usuario_id"), (std::vector<int>{f.ana}));  // beto taken, carla in no shared group
    EXPECT_EQ(test::columnsOf(disponibles), (std::vector<std::string>{"seleccionado", "usuario_id", "clave", "nombre"}));
    // The superuser is not bound to a group and so sees carla, but beto stays out because he is
    // taken in this branch whoever asks.
    EXPECT_EQ(ids(calls.listAs("UsuariosDisponibles", {1, 10, f.su}), "usuario_id"), (std::vector<int>{f.ana, f.carla}));
    // Being taken counts per branch: beto's profile is of branch 10, so he is still free for
    // branch 11.
    EXPECT_EQ(ids(calls.listAs("UsuariosDisponibles", {1, 11, f.su}), "usuario_id"),
              (std::vector<int>{f.ana, f.beto, f.carla}));

    auto asociados = calls.list("UsuariosAsociados", {f.d1});
    EXPECT_EQ(test::columnsOf(asociados),
              (std::vector<std::string>{"seleccionado", "usuario_id", "perfildat_id", "clave", "nombre"}));
    EXPECT_EQ(ids(asociados, "usuario_id"), (std::vector<int>{f.beto}));
    // The tick starts as false even for associated users: it marks rows for the next operation,
    // not membership.
    EXPECT_FALSE(asociados->cell(0, "seleccionado").asBool());
    EXPECT_EQ(ids(calls.list("TodosUsuariosAsociados", Json::array()), "usuario_id"), (std::vector<int>{f.beto}));
    EXPECT_EQ(calls.list("AlmacenesAsociados", {f.d1})->rowCount(), 1u);
    // Gives the id of the user's active profile in the branch and 0 when there is none. carla gets
    // 0 although she has a row, because that row is of the inactive `d3`.
    EXPECT_EQ(calls.result("TdmPerfilDatos.obtenerPDdeUsuario", {1, 10, f.beto})[0], f.d1);
    EXPECT_EQ(calls.result("TdmPerfilDatos.obtenerPDdeUsuario", {1, 10, f.carla})[0], 0);
    // True for an active profile that has a user, false for the inactive `d3` even though carla is
    // in it; `d1` changes to false below once it is inactive.
    EXPECT_EQ(calls.result("TdmPerfilDatos.existenUsuariosConPerfilBaja", {f.d1})[0], true);
    EXPECT_EQ(calls.result("TdmPerfilDatos.existenUsuariosConPerfilBaja", {f.d3})[0], false);

    // Only the status is changed, directly in the table, so whatever differs from here on follows
    // from the status alone.
    test::sql().exec("update seguridad.ss_perfildatos set estatus = 'BA' where perfildat_id = $1", f.d1);
    EXPECT_EQ(ids(calls.listAs("UsuariosDisponibles", {1, 10, f.ana}), "usuario_id"), (std::vector<int>{f.ana, f.beto}));
    EXPECT_EQ(calls.list("UsuariosAsociados", {f.d1})->rowCount(), 0u);
    EXPECT_EQ(calls.list("TodosUsuariosAsociados", Json::array())->rowCount(), 0u);
    EXPECT_EQ(calls.list("AlmacenesAsociados", {f.d1})->rowCount(), 0u);
    EXPECT_EQ(calls.list("TodosAlmacenesAsociados", Json::array())->rowCount(), 0u);
    EXPECT_EQ(calls.result("TdmPerfilDatos.obtenerPDdeUsuario", {1, 10, f.beto})[0], 0);
    EXPECT_EQ(calls.result("TdmPerfilDatos.existenUsuariosConPerfilBaja", {f.d1})[0], false);
    // The two rows are beto in `d1` and carla in `d3`: the lists filter by status, and nothing was
    // deleted.
    EXPECT_EQ(test::sql().value<int64_t>("select count(*) from seguridad.ss_perfildatos_usuarios"), 2);  // kept
}

TEST(PerfilDatosTest, ListOperationsAreAllOrNothing) {
    DataProfiles f;
    Logged calls;
    // Puts carla in beforehand so that the bulk call has a row that must fail, placed after one
    // that would succeed.
    calls.result("TdmPerfilDatos.Asociar_Usuario", {f.d1, f.carla});
    // The second ticked row fails (carla is already there): beto is not left behind.
    std::string e = calls.error("TdmPerfilDatos.Asociar_Usuarios",
                                {f.d1, seleccion("usuario_id", {{true, f.beto}, {false, f.ana}, {true, f.carla}})});
    // `rfind` with position 0 tests for a beginning. The two prefixes show that the bulk method
    // passes on the error of the single one; the rest of the message is left open.
    EXPECT_EQ(e.rfind("Error en TdmPerfilDatos.Asociar_Usuarios. Error en TdmPerfilDatos.Asociar_Usuario. ", 0), 0u) << e;
    // Reads the table itself, not a list method, so that a filter in a list could not hide a row
    // left behind.
    auto stored = [&] {
        return test::textColumn(test::sql().query(
            "select usuario_id::text from seguridad.ss_perfildatos_usuarios where perfildat_id = $1", f.d1));
    };
    EXPECT_EQ(stored(), (std::vector<std::string>{std::to_string(f.carla)}));

    // A grid with no ticked row is accepted and changes nothing.
    calls.result("TdmPerfilDatos.Asociar_Usuarios", {f.d1, seleccion("usuario_id", {{false, f.beto}})});
    EXPECT_EQ(stored().size(), 1u);
    calls.result("TdmPerfilDatos.Asociar_Usuarios", {f.d1, seleccion("usuario_id", {{true, f.beto}, {true, f.ana}})});
    EXPECT_EQ(stored().size(), 3u);
    // Only the ticked beto is taken out of the three; ana is in the grid but unticked and stays,
    // which leaves her and carla.
    calls.result("TdmPerfilDatos.Desasociar_Usuarios", {f.d1, seleccion("usuario_id", {{true, f.beto}, {false, f.ana}})});
    EXPECT_EQ(stored().size(), 2u);
    calls.result("TdmPerfilDatos.Desasociar_Usuario", {f.d1, f.ana});
    EXPECT_EQ(stored(), (std::vector<std::string>{std::to_string(f.carla)}));
}

TEST(PerfilDatosTest, WarehousesAvailableByBranchAndVisibility) {
    DataProfiles f;
    // The users reach only the branches they see here.
    test::sql().exec("delete from usuarios_sucursales where aplicacion_id = 'ZF-PRUEBAS'");
    Logged calls;
    // A profile of branch 10 is given a warehouse of branch 11. The association is accepted, and
    // the checks on exclusion and on `sucursal_id` below depend on this mismatch.
    calls.result("TdmPerfilDatos.Asociar_Almacen", {f.d1, f.alm11});
    // Branch 0 asks for every branch that the user can see; any other value names one branch.
    auto available = [&](int sucursal, int usuario, int perfil) {
        return ids(calls.listAs("AlmacenesDisponibles", {1, sucursal, usuario, perfil}), "almacen_id");
    };
    EXPECT_EQ(available(0, f.su, f.d1), (std::vector<int>{f.alm10}));         // every branch, less the profile's
    // Exclusion is per profile: `alm11` is held by `d1` and still offered to `d2`. `alm20` is
    // missing because it belongs to company 2.
    EXPECT_EQ(available(0, f.su, f.d2), (std::vector<int>{f.alm10, f.alm11}));
    EXPECT_EQ(available(0, f.ana, f.d2), (std::vector<int>{f.alm10}));        // her branch, of any application
    EXPECT_EQ(available(0, f.beto, f.d2), (std::vector<int>{}));              // no branch in the company
    // This call is expected to fail, so it cannot go through `listAs`; the session is changed by
    // hand and put back afterwards. With branch 0 beto got an empty list, but a branch he names
    // himself and cannot see is an error.
    calls.loginAsStored(f.beto);
    EXPECT_EQ(calls.error("TdmPerfilDatos.AlmacenesDisponibles", {1, 11, f.beto, f.d2}),
              "Error en TdmPerfilDatos.AlmacenesDisponibles. El usuario de la sesión no tiene acceso a la sucursal 11 "
              "de la empresa 1.")
        << "a branch the user does not see, asked for by name";
    calls.loginAs(1, "SUPERUSER");
    auto t = calls.listAs("AlmacenesDisponibles", {1, 10, f.ana, f.d2});
    // `nombre` is the branch's name, not the warehouse's description.
    EXPECT_EQ(t->cell(0, "nombre").asString(), "CENTRO");
    EXPECT_FALSE(t->cell(0, "seleccionado").asBool());
    EXPECT_EQ(t->cell(0, "clave").asString(), "A10");

    // The flags are stored negated.
    auto flags = [&] {
        auto r = test::sql().one("select aplica_requisiciones, aplica_movimientos from seguridad.ss_perfildatos_almacenes "
                                 "where perfildat_id = $1 and almacen_id = $2", f.d1, f.alm11);
        return std::make_pair(r.get<bool>(0, 0), r.get<bool>(0, 1));
    };
    calls.result("TdmPerfilDatos.Actualizar_AplicacionAlmacenReq", {f.d1, f.alm11, true});
    // Sending true for requisitions stores false, and the movements flag keeps its initial true.
    // The next two calls send false for requisitions and true for movements, which turns the pair
    // into true and false.
    EXPECT_EQ(flags(), std::make_pair(false, true));
    calls.result("TdmPerfilDatos.Actualizar_AplicacionAlmacenReq", {f.d1, f.alm11, false});
    calls.result("TdmPerfilDatos.Actualizar_AplicacionAlmacenMov", {f.d1, f.alm11, true});
    EXPECT_EQ(flags(), std::make_pair(true, false));
    auto asociados = calls.list("AlmacenesAsociados", {f.d1});
    EXPECT_EQ(test::columnsOf(asociados),
              (std::vector<std::string>{"seleccionado", "almacen_id", "perfildat_id", "clave", "descripcion",
                                        "aplica_requisiciones", "aplica_movimientos", "sucursal_id"}));
    // The warehouse itself is of branch 11, so a 10 here can only have come from `d1`.
    EXPECT_EQ(asociados->cell(0, "sucursal_id").asInt(), 10);  // the profile's branch
    calls.result("TdmPerfilDatos.Desasociar_Almacen", {f.d1, f.alm11});
    EXPECT_EQ(calls.list("AlmacenesAsociados", {f.d1})->rowCount(), 0u);
}

TEST(PerfilDatosTest, ConsumptionCentres) {
    DataProfiles f;
    auto& s = test::sql();
    // Both centres are in branch 10, but only this one has its warehouse there too.
    int c1 = s.value<int>("insert into inventarios.inv_centros_consumo (empresa_id, sucursal_id, almacen_id, clave, "
                          "descripcion, departamento) values (1, 10, $1, 'C1', 'CAFETERIA', 3) returning centro_consumo_id",
                          f.alm10);
    // Tied to the warehouse of branch 11 on purpose, to see what the list of available centres
    // shows when branch and warehouse do not agree.
    int c2 = s.value<int>("insert into inventarios.inv_centros_consumo (empresa_id, sucursal_id, almacen_id, clave, "
                          "descripcion) values (1, 10, $1, 'C2', 'BAÑOS') returning centro_consumo_id", f.alm11);
    Logged calls;
    calls.result("TdmPerfilDatos.Asociar_CentrosConsumo",
                 {f.d1, seleccion("centro_consumo_id", {{true, c1}, {false, c2}})});
    auto asociados = calls.list("CentrosConsumoAsociados", {f.d1});
    EXPECT_EQ(test::columnsOf(asociados),
              (std::vector<std::string>{"seleccionado", "centro_consumo_id", "perfildat_id", "clave", "descripcion",
                                        "departamento", "centro_costos", "estatus", "almacen_id", "cuenta_contable_id",
                                        "area", "sucursal_id"}));
    EXPECT_EQ(ids(asociados, "centro_consumo_id"), (std::vector<int>{c1}));
    EXPECT_EQ(ids(calls.list("TodosCentrosConsumoAsociados", Json::array()), "centro_consumo_id"), (std::vector<int>{c1}));

    auto disponibles = calls.listAs("CentrosConsumoDisponibles", {1, 0, f.su, f.d1});
    // `c1` is left out because `d1` already has it. The check is fatal as the next one reads row
    // 0.
    ASSERT_EQ(ids(disponibles, "centro_consumo_id"), (std::vector<int>{c2}));
    // Its warehouse is of another branch: no description.
    EXPECT_TRUE(disponibles->cell(0, "descripcion_almacen").isNull());
    // `d2` has no centres, so both are offered. BAÑOS comes before CAFETERIA although it was
    // created second.
    auto all = calls.listAs("CentrosConsumoDisponibles", {1, 10, f.ana, f.d2});
    ASSERT_EQ(all->rowCount(), 2u);
    EXPECT_EQ(all->cell(0, "descripcion").asString(), "BAÑOS");
    EXPECT_EQ(all->cell(1, "descripcion_almacen").asString(), "ALMACEN A10");

    calls.result("TdmPerfilDatos.Desasociar_CentrosConsumo", {f.d1, seleccion("centro_consumo_id", {{true, c1}})});
    EXPECT_EQ(calls.list("CentrosConsumoAsociados", {f.d1})->rowCount(), 0u);
    calls.result("TdmPerfilDatos.Asociar_CentroConsumo", {f.d1, c2});
    calls.result("TdmPerfilDatos.Desasociar_CentroConsumo", {f.d1, c2});
    // The bulk and the single removal both delete the row itself, so the table ends up empty.
    EXPECT_EQ(s.value<int64_t>("select count(*) from seguridad.ss_perfildatos_centros_consumo"), 0);
}

TEST(PerfilDatosTest, ProfilesOfTheBranchesTheUserSees) {
    DataProfiles f;
    // The status texts come from this catalogue; without its rows there would be no BAJA to find
    // in `estatus_des`.
    test::sql().exec("insert into estatus (estatus_id, descripcion, modulo_id) values ('AC', 'ACTIVO', 'GEN'), ('BA', 'BAJA', 'GEN')");
    // beto now has branch 11 under ZF, while ana has branch 10 under OV. The calls below play
    // these two against each other.
    test::sql().exec("insert into usuarios_sucursales values ($1, 1, 11, 'ZF')", f.beto);
    Logged calls;
    auto cargar = [&](int sucursal, int usuario, const char* app) {
        return calls.listAs("CargarPerfiles", {1, sucursal, usuario, app});
    };
    auto all = cargar(0, f.su, "ZF");
    EXPECT_EQ(ids(all, "perfildat_id"), (std::vector<int>{f.d2, f.d3, f.d1}));  // by descripcion
    EXPECT_EQ(all->cell(1, "estatus_des").asString(), "BAJA");
    EXPECT_EQ(all->cell(1, "sucursal").asString(), "CENTRO");
    // With branch 0 the application decides which branches count: under ZF beto has only branch
    // 11, hence `d2` alone, and under OV he has none.
    EXPECT_EQ(ids(cargar(0, f.beto, "ZF"), "perfildat_id"), (std::vector<int>{f.d2}));
    EXPECT_EQ(ids(cargar(0, f.beto, "OV"), "perfildat_id"), (std::vector<int>{}));
    // With a branch named, the application no longer narrows the list: beto gets the profiles of
    // branch 10 under OV, where he has no branch of his own. The inactive `d3` is listed too, as
    // this list shows profiles of either status.
    EXPECT_EQ(ids(cargar(10, f.beto, "OV"), "perfildat_id"), (std::vector<int>{f.d3, f.d1}));
    EXPECT_EQ(ids(cargar(0, f.ana, "OV"), "perfildat_id"), (std::vector<int>{f.d3, f.d1}));
}

TEST(PerfilDatosTest, TheProviderCreatesAndEditsProfiles) {
    DataProfiles f;
    Logged calls;
    // The new row carries no `perfildat_id`; the id is looked up afterwards by the description.
    Json r = calls.result("TdmPerfilDatos.AS_ApplyUpdates",
                          {"dspPerfilDatos",
                           {{"rows", {{{"op", "insert"},
                                       {"new", {{"empresa_id", 1}, {"sucursal_id", 11}, {"descripcion", "NOCHE"},
                                                {"estatus", "AC"}}}}}}},
                           0});
    EXPECT_EQ(r[0], 0) << r.dump();
    int id = test::sql().value<int>("select perfildat_id from seguridad.ss_perfildatos where descripcion = 'NOCHE'");
    // Greater than the last id of the fixture, so the row found is the new one with a newly
    // generated id.
    EXPECT_GT(id, f.d3);
    // Reads the row back through the same provider, selected by its key.
    auto row = test::table(calls.result("TdmPerfilDatos.AS_GetRecords", {"dspPerfilDatos", {{"perfildat_id", id}}})[0]);
    ASSERT_EQ(row->rowCount(), 1u);
    EXPECT_EQ(row->cell(0, "sucursal_id").asInt(), 11);
    // The new profile also appears in the ordinary list, after `d2`, since ALMACEN sorts before
    // NOCHE.
    EXPECT_EQ(ids(calls.listAs("CargarPerfiles", {1, 11, f.su, "ZF"}), "perfildat_id"), (std::vector<int>{f.d2, id}));
}

// A data profile deleted through its provider takes its users, warehouses and consumption centres along;
// another profile keeps its own.
TEST(PerfilDatosTest, ADeletedProfileTakesItsAssociationsAlong) {
    DataProfiles f;
    Logged calls;
    int centro = test::sql().value<int>("insert into inventarios.inv_centros_consumo (empresa_id, sucursal_id, almacen_id, "
                                        "clave, descripcion) values (1, 10, $1, 'C1', 'CAFETERIA') returning centro_consumo_id",
                                        f.alm10);
    // Both profiles get the same warehouse and the same centre. A deletion that went by warehouse
    // or centre instead of by profile would take rows of `d2` as well and show in its count.
    for (int perfil : {f.d1, f.d2}) {
        calls.result("TdmPerfilDatos.Asociar_Usuario", {perfil, perfil == f.d1 ? f.beto : f.carla});
        calls.result("TdmPerfilDatos.Asociar_Almacen", {perfil, f.alm10});
        calls.result("TdmPerfilDatos.Asociar_CentrosConsumo", {perfil, seleccion("centro_consumo_id", {{true, centro}})});
    }
    // Adds up the rows of the three association tables for one profile; here that is 1 + 1 + 1 =
    // 3.
    auto asociaciones = [](int perfil) {
        return test::sql().value<int64_t>(R"(
            select (select count(*) from seguridad.ss_perfildatos_usuarios where perfildat_id = $1)
                 + (select count(*) from seguridad.ss_perfildatos_almacenes where perfildat_id = $1)
                 + (select count(*) from seguridad.ss_perfildatos_centros_consumo where perfildat_id = $1))",
                                          perfil);
    };
    // Fatal and checked before the deletion, because the 0 expected afterwards would mean nothing
    // if the rows had never been there.
    ASSERT_EQ(asociaciones(f.d1), 3);
    // The deletion names the profile by its key alone; the associated rows are not mentioned in
    // the delta.
    Json r = calls.result("TdmPerfilDatos.AS_ApplyUpdates",
                          {"dspPerfilDatos", {{"rows", {{{"op", "delete"}, {"old", {{"perfildat_id", f.d1}}}}}}}, 0});
    EXPECT_EQ(r[0], 0) << r.dump();
    EXPECT_EQ(asociaciones(f.d1), 0);
    EXPECT_EQ(asociaciones(f.d2), 3);
}

}  // namespace
}  // namespace zf
