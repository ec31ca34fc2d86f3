/*
 * Drives the branch methods of TdmSucursales by name through one shared calls object, then checks
 * both the decoded answer and the rows left in the database. The fixture logs user 1 in and links
 * it to companies 3 and 99, so company 4 serves as the one out of reach. Tests seed companies,
 * branches and related rows first, because the methods read and check stored data. Refusals are
 * compared by message and, for the writers, by what is still in sucursales. Datasets go in through
 * registro and fila and come back through test::table or nombres.
 */
#include "links.h"
#include "fixtures.h"

namespace zf {
namespace {

class SucursalesTest : public ::testing::Test {
protected:
    // Runs before each test. A test that needs another user logs in again itself and adds that
    // user's links.
    void SetUp() override { calls.loginAs(1); test::linkWithBranches(1, {3, 99}); }

    // Column order here is the contract for fila, whose values are matched by position. With no
    // rows it still yields a dataset with its columns, which is how the tests send an empty one.
    static Json registro(std::vector<Json> rows) {
        return test::clientDataset(
            {{"clave", "Integer"}, {"nombre", "String"}, {"empresa_id", "Integer"}, {"calle", "String"},
             {"colonia", "String"}, {"numero_exterior", "String"}, {"numero_interior", "String"}, {"cp", "String"},
             {"municipio_id", "Integer"}, {"entidad_federativa_id", "Integer"}, {"telefono", "String"},
             {"pais_id", "Integer"}, {"sucursal_equivalencia", "Integer"}, {"pemex_cve_cliente", "String"},
             {"estacion", "String"}, {"estacion_nombre", "String"}, {"estacion_numero", "Integer"},
             {"estatus", "String"}},
            rows);
    }
    // Eighteen values in registro's column order. The status is "BA" on purpose: a new branch must
    // end up "AC", so a stored "BA" would show that the client's value had been copied.
    static Json fila(int clave, const std::string& nombre, int empresa) {
        return {clave, nombre, empresa, "JUAREZ", "CENTRO", "10", "", "58000", 1, 16, "4431234567", 1, 7,
                "PX123", "E01", "ESTACION UNO", 1234, "BA"};
    }
    // Reads one column as text in row order, so comparing the result with a list checks sorting as
    // well as content. Numeric ids come out as strings, such as "12".
    std::vector<std::string> nombres(const Json& ds, const char* col = "nombre") {
        auto t = test::table(ds);
        std::vector<std::string> v;
        for (size_t i = 0; i < t->rowCount(); ++i) v.push_back(t->cell(i, col).asString());
        return v;
    }

    test::Calls calls;
};

TEST_F(SucursalesTest, RegistraSucursalCreatesOneActiveBranchWithItsMomentWhateverTheRowStatus) {
    // The company must exist before the call; a branch of an unknown company is refused, as the
    // last test shows.
    test::empresa(3);
    calls.result("TdmSucursales.RegistraSucursal", {registro({fila(1, "CENTRO", 3)}), registro({}), 0});
    auto r = test::sql().one(R"(select sucursal_id, empresa_id, clave, nombre, estatus, estacion_numero, pemex_cve_cliente,
                                       momento > now() - interval '1 minute' as reciente
                                  from sucursales)");
    // The row was sent with "BA".
    EXPECT_EQ(r.get<std::string>(0, "estatus"), "AC");
    EXPECT_TRUE(r.get<bool>(0, "reciente"));
    EXPECT_EQ(r.get<int>(0, "empresa_id"), 3);
    EXPECT_EQ(r.get<int>(0, "estacion_numero"), 1234);
    EXPECT_EQ(r.get<std::string>(0, "pemex_cve_cliente"), "PX123");
    // The sequence's last value equals the stored id, so the id was drawn from it and nothing was
    // drawn afterwards.
    EXPECT_EQ(r.get<int64_t>(0, "sucursal_id"),
              test::sql().value<int64_t>("select last_value from sucursales_sucursal_id_seq"));
}

// Rows are not taken one by one: two valid-looking rows fail the whole call, and the message
// carries their number.
TEST_F(SucursalesTest, RegistraSucursalRefusesATableOfSeveralBranchesAndWritesNothing) {
    std::string e = calls.error("TdmSucursales.RegistraSucursal",
                                {registro({fila(1, "UNO", 3), fila(2, "DOS", 3)}), registro({}), 0});
    // rfind with position 0 can match at the start alone, so this is a "starts with" test; the
    // method name must lead the message.
    EXPECT_EQ(e.rfind("TdmSucursales.RegistraSucursal. ", 0), 0u) << e;
    EXPECT_NE(e.find("2 renglones"), std::string::npos) << e;
    EXPECT_EQ(test::count("select count(*) from sucursales"), 0);
}

// A client that sends no dataset, or an empty one, gets the method's error and the server stays up.
TEST_F(SucursalesTest, AMissingOrEmptyBranchDatasetIsRefused) {
    // A stored branch gives a mistaken update something to damage; its name is checked at the end.
    test::sucursal(10, 3, 1, "VIEJO");
    struct Caso {
        const char* metodo;
        Json params;
        const char* prefijo;
        const char* texto;
    };
    // A null dataset and one without rows are separate cases with separate texts. For
    // RegistraSucursal the empty one falls under the same row count rule as two rows, hence "0
    // renglones".
    const Caso casos[] = {
        {"TdmSucursales.RegistraSucursal", {nullptr, nullptr, 0}, "TdmSucursales.RegistraSucursal. ",
         "No se recibió el conjunto de datos"},
        {"TdmSucursales.RegistraSucursal", {registro({}), nullptr, 0}, "TdmSucursales.RegistraSucursal. ",
         "0 renglones"},
        {"TdmSucursales.ActualizaSucursal", {nullptr}, "TdmSucursales.ActualizaSucursal",
         "No se recibió el conjunto de datos"},
        {"TdmSucursales.ActualizaSucursal", {registro({})}, "TdmSucursales.ActualizaSucursal", "no trae renglones"},
    };
    for (const auto& c : casos) {
        std::string e = calls.error(c.metodo, c.params);
        EXPECT_EQ(e.rfind(c.prefijo, 0), 0u) << e;
        EXPECT_NE(e.find(c.texto), std::string::npos) << e;
    }
    // Checked once after all four calls: no branch was added and the seeded one kept its name.
    EXPECT_EQ(test::count("select count(*) from sucursales"), 1);
    EXPECT_EQ(test::sql().value<std::string>("select nombre from sucursales"), "VIEJO");
}

TEST_F(SucursalesTest, ActualizaSucursalChangesTheBranchButNeverItsCompanyOrStationData) {
    test::sucursal(10, 3, 1, "VIEJO");
    // Gives the two columns values that the update could not produce by itself, so that any
    // overwrite is visible below.
    test::sql().exec("update sucursales set estacion = 'E9', momento = '2020-01-01' where sucursal_id = 10");
    // The row tries to move branch 10 from company 3 to 99 and its station from 'E9' to "OTRA".
    // The session is linked to 99, so lack of access cannot be what keeps the company unchanged.
    Json ds = test::clientDataset(
        {{"sucursal_id", "Integer"}, {"clave", "Integer"}, {"nombre", "String"}, {"empresa_id", "Integer"},
         {"calle", "String"}, {"colonia", "String"}, {"numero_exterior", "String"}, {"numero_interior", "String"},
         {"cp", "String"}, {"municipio_id", "Integer"}, {"entidad_federativa_id", "Integer"}, {"telefono", "String"},
         {"pais_id", "Integer"}, {"estatus", "String"}, {"sucursal_equivalencia", "Integer"}, {"estacion", "String"}},
        {{10, 5, "NUEVO", 99, "C", "COL", "1", "2", "58000", 4, 16, "1", 1, "BA", 8, "OTRA"}});
    calls.result("TdmSucursales.ActualizaSucursal", {ds});
    auto r = test::sql().one("select * from sucursales where sucursal_id = 10");
    EXPECT_EQ(r.get<std::string>(0, "nombre"), "NUEVO");
    EXPECT_EQ(r.get<int>(0, "clave"), 5);
    // Unlike registration, an update takes the status it is sent.
    EXPECT_EQ(r.get<std::string>(0, "estatus"), "BA");
    EXPECT_EQ(r.get<int>(0, "sucursal_equivalencia"), 8);
    EXPECT_EQ(r.get<int>(0, "empresa_id"), 3);
    EXPECT_EQ(r.get<std::string>(0, "estacion"), "E9");
    // The registration moment survives the update; a refreshed one would carry the current year.
    EXPECT_EQ(r.get<DateTime>(0, "momento").year, 2020);

    // Branch 10 exists, so "no encontrado" speaks of a field: a dataset with the key alone is an
    // error, not a partial update.
    std::string e = calls.error("TdmSucursales.ActualizaSucursal",
                                {test::clientDataset({{"sucursal_id", "Integer"}}, {{10}})});
    EXPECT_EQ(e.rfind("TdmSucursales.ActualizaSucursal", 0), 0u);
    EXPECT_NE(e.find("no encontrado"), std::string::npos) << "a missing field fails the call: " << e;
}

TEST_F(SucursalesTest, ListsCarryTheClosingDatesOfEachBranch) {
    test::sucursal(10, 3, 1);
    test::sucursal(11, 3, 2);
    test::sucursal(20, 4, 1);
    // The third row pairs branch 10 with company 4, which does not own it. A join on the branch
    // alone would bring in 2025-12-31 or repeat the branch; joining on company and branch leaves
    // 2026-01-31.
    test::sql().exec(R"(insert into cierres (empresa_id, sucursal_id, modulo, fecha) values (3, 10, 'CXC', '2026-01-31'), (3, 10, 'VTA', '2026-02-28'),
                                                   (4, 10, 'CXC', '2025-12-31'))");
    auto t = test::table(calls.result("TdmSucursales.ObtenerSucursales", {3})[0]);
    ASSERT_EQ(t->rowCount(), 2u);
    // Position matters here as well as name: the closing date comes first in the dataset.
    EXPECT_EQ(t->column(0).name, "cierre_cxc");
    EXPECT_EQ(t->cell(0, "sucursal_id").asInt(), 10);
    EXPECT_EQ(t->cell(0, "cierre_cxc").asDate().toString(), "2026-01-31") << "the branch's own company only";
    EXPECT_EQ(t->cell(0, "cierre_vta").asDate().toString(), "2026-02-28");
    // Branch 11 has no closings, and is still listed, with a null date.
    EXPECT_TRUE(t->cell(1, "cierre_cxc").isNull());

    // Three branches are stored; the one of company 4 is left out because user 1 has no link to
    // it.
    EXPECT_EQ(test::table(calls.result("TdmSucursales.ObtenerSucursales", {0})[0])->rowCount(), 2u)
        << "every company: the session's companies";
    EXPECT_EQ(test::table(calls.result("TdmSucursales.obtenerTodasSucursales")[0])->rowCount(), 2u)
        << "every branch of the session's companies";
    auto uno = test::table(calls.result("TdmSucursales.ObtenerSucursal_x_ID", {11})[0]);
    ASSERT_EQ(uno->rowCount(), 1u);
    EXPECT_EQ(uno->cell(0, "empresa_id").asInt(), 3);
    // A branch id names its company: another company's branch is not read.
    EXPECT_EQ(calls.error("TdmSucursales.ObtenerSucursal_x_ID", {20}),
              "Error en TdmSucursales.ObtenerSucursal_x_ID. El usuario de la sesión no tiene acceso a la empresa 4.");
}

// The keys are 1, 10 and 2. As text they sort "1", "10", "2", giving UNO, DIEZ, DOS; as numbers
// DOS would come before DIEZ.
TEST_F(SucursalesTest, ObtenerSucursalesCCPutsTodasFirstAndSortsNumbersAsText) {
    test::sucursal(10, 3, 2, "DOS");
    test::sucursal(11, 3, 10, "DIEZ");
    test::sucursal(12, 3, 1, "UNO");
    Json ds = calls.result("TdmSucursales.ObtenerSucursalesCC", {3})[0];
    EXPECT_EQ(nombres(ds), (std::vector<std::string>{"TODAS", "UNO", "DIEZ", "DOS"}));
    auto t = test::table(ds);
    // The added row carries id 0 and an empty key, so a caller can tell it from a stored branch.
    EXPECT_EQ(t->cell(0, "sucursal_id").asInt(), 0);
    EXPECT_EQ(t->cell(0, "clave").asString(), "");
}

TEST_F(SucursalesTest, UserListsFollowTheVisibilityRule) {
    test::usuario(1, "PRUEBA");
    test::usuario(2, "SUPERUSER");
    test::usuario(3, "SINNADA");
    test::sucursal(12, 3, 2);
    test::sucursal(10, 3, 1);
    test::sucursal(20, 4, 1);
    // Under 'ZF' user 1 has branch 12 of company 3 and branch 20 of company 4; branch 10 is
    // granted under 'OV' alone. Users 2 and 3 get no rows here.
    test::sql().exec("insert into usuarios_sucursales values (1, 3, 12, 'ZF'), (1, 4, 20, 'ZF'), (1, 3, 10, 'OV')");

    // Each call runs as the user it names.
    auto ids = [&](const std::string& m, Json params, int usuario) {
        calls.loginAsStored(usuario);
        test::linkCompany(usuario, 3);
        return nombres(calls.result(m, params)[0], "sucursal_id");
    };
    using V = std::vector<std::string>;
    // Argument order differs between these methods: company then user here, user then company in
    // ObtenerSucursalesXUsuarioEmpresa.
    EXPECT_EQ(ids("TdmSucursales.ObtenerSucursalesXUsuario", {3, 1, "ZF"}, 1), V{"12"});
    EXPECT_EQ(ids("TdmSucursales.ObtenerSucursalesXUsuarioEmpresa", {1, 3, "OV"}, 1), V{"10"});
    // SUPERUSER sees both branches of company 3 without a grant inserted for either.
    EXPECT_EQ(ids("TdmSucursales.ObtenerSucursalesXUsuarioEmpresa", {2, 3, "OV"}, 2).size(), 2u);
    EXPECT_EQ(ids("TdmSucursales.ObtenerSucursalesXUsuarioGlobales", {1, false, "ZF"}, 1), (V{"12", "20"}));
    // The true flag puts one more row in front, whose sucursal_id reads as empty text, not as the
    // 0 of ObtenerSucursalesCC.
    EXPECT_EQ(ids("TdmSucursales.ObtenerSucursalesXUsuarioGlobales", {1, true, "ZF"}, 1), (V{"", "12", "20"}));
    // Branches were inserted as 12, 10, 20, so this result is not insertion order.
    EXPECT_EQ(ids("TdmSucursales.ObtenerSucursalesXUsuarioGlobales", {2, false, "ZF"}, 2), (V{"10", "12", "20"}));

    calls.loginAsStored(3);
    test::linkWithBranches(3, {3, 99});
    // With no visible branch the flag still yields the TODAS row, which belongs to no company;
    // without the flag the list is empty.
    Json todas = calls.result("TdmSucursales.ObtenerSucursalesXUsuarioGlobales", {3, true, "ZF"})[0];
    EXPECT_EQ(nombres(todas), V{"TODAS"});
    EXPECT_TRUE(test::table(todas)->cell(0, "empresa_id").isNull());
    EXPECT_TRUE(test::table(calls.result("TdmSucursales.ObtenerSucursalesXUsuarioGlobales", {3, false, "ZF"})[0])
                    ->empty());
}

TEST_F(SucursalesTest, ObtenerSucursalesXGrupoJoinsTheStationSystemParameters) {
    test::empresa(3, 7);
    test::empresa(4, 8);
    test::sucursal(10, 3, 1);
    test::sucursal(11, 3, 2);
    test::sucursal(20, 4, 1);
    // Parameters exist for branch 10 alone, so branch 11 tests that the join keeps branches
    // lacking them.
    test::sql().exec("insert into so_parametros (empresa_id, sucursal_id, descripcion_so, clave, valor) "
                     "values (3, 10, '', 'SOTIE', 'S'), (3, 10, 'TORNAVEL', 'SONOM', 'TORNAVEL')");
    // The group reaches company 3, the user's; company 4 is of another group.
    auto t = test::table(calls.result("TdmSucursales.ObtenerSucursalesXGrupo", {7})[0]);
    ASSERT_EQ(t->rowCount(), 2u);
    // Looks at each row's id instead of assuming an order. Branch 11 reads as empty text in
    // tiene_so but null in sistema_operacion.
    for (size_t i = 0; i < 2; ++i) {
        bool conSo = t->cell(i, "sucursal_id").asInt() == 10;
        EXPECT_EQ(t->cell(i, "tiene_so").asString(), conSo ? "S" : "");
        EXPECT_EQ(t->cell(i, "sistema_operacion").isNull(), !conSo);
    }
}

TEST_F(SucursalesTest, CapacityMayBeDeletedOnlyUntilATankReadingExists) {
    // Company, branch and product, in that order.
    Json args = {3, 10, 5};
    EXPECT_EQ(calls.result("TdmSucursales.permitirBorrarCapacidadInventario", args)[0], true);
    // Two near misses: the right branch with product 6, and product 5 in branch 11. Neither blocks
    // the deletion; all three values must match.
    test::sql().exec("insert into inventarios (empresa_id, sucursal_id, producto_id) values (3, 10, 6), (3, 11, 5)");
    EXPECT_EQ(calls.result("TdmSucursales.permitirBorrarCapacidadInventario", args)[0], true);
    test::sql().exec("insert into inventarios (empresa_id, sucursal_id, producto_id) values (3, 10, 5)");
    EXPECT_EQ(calls.result("TdmSucursales.permitirBorrarCapacidadInventario", args)[0], false);
}

TEST_F(SucursalesTest, CapacityListsOfABranchAndOfACompany) {
    test::sucursal(10, 3, 1);
    test::sucursal(11, 3, 2);
    // Branch 11 goes in first, so finding branch 10 at the top below shows that the list is
    // sorted.
    test::sql().exec("insert into sucursales_capacidades values (3, 11, 1, 40000, 2000), (3, 10, 1, 60000, 3000), "
                     "(3, 10, 2, 20000, 1000)");
    // Takes a branch id, while ObtenerSucursalesCapacidades takes a company id.
    EXPECT_EQ(test::table(calls.result("TdmSucursales.obtenerCapacidades", {10})[0])->rowCount(), 2u);
    auto t = test::table(calls.result("TdmSucursales.ObtenerSucursalesCapacidades", {3})[0]);
    ASSERT_EQ(t->rowCount(), 3u);
    EXPECT_EQ(t->cell(0, "sucursal_id").asInt(), 10);
    EXPECT_EQ(t->cell(2, "sucursal_id").asInt(), 11);
    // The capacity keeps three decimals when read as text.
    EXPECT_EQ(t->cell(2, "capacidad").asString(), "40000.000");
}

TEST_F(SucursalesTest, BranchRowsTravelThroughTheProvider) {
    test::sucursal(10, 3, 1, "CENTRO");
    auto t = test::table(calls.result("TdmSucursales.AS_GetRecords", {"dspSucursales", {{"sucursal_id", 10}}})[0]);
    ASSERT_EQ(t->rowCount(), 1u);
    EXPECT_EQ(t->cell(0, "nombre").asString(), "CENTRO");
}

TEST_F(SucursalesTest, ABranchOfACompanyThatDoesNotExistIsRefusedByEveryWriter) {
    // This user gets past the company access check, so the refusals below come from the company
    // not existing.
    calls.loginAs(0, "SUPERUSER");
    EXPECT_EQ(calls.error("TdmSucursales.RegistraSucursal", {registro({fila(1, "CENTRO", 77)}), registro({}), 0}),
              "TdmSucursales.RegistraSucursal. La empresa 77 no existe.");
    Json r = calls.result("TdmSucursales.AS_ApplyUpdates",
                          {"dspSucursales",
                           {{"rows", {{{"op", "insert"}, {"new", {{"sucursal_id", 20}, {"empresa_id", 77}}}}}}}, -1});
    // The provider does not fail the call: it returns the number of errors, then a list of them
    // with rows counted from 1.
    ASSERT_EQ(r[0], 1) << r.dump();
    EXPECT_EQ(r[1][0]["error"], "Error en el proveedor dspSucursales, renglón 1. La empresa 77 no existe.");
    EXPECT_EQ(test::count("select count(*) from sucursales"), 0);

    // Once the company exists the same two writes pass, which ties the refusals to its absence.
    test::empresa(77);
    calls.result("TdmSucursales.RegistraSucursal", {registro({fila(1, "CENTRO", 77)}), registro({}), 0});
    r = calls.result("TdmSucursales.AS_ApplyUpdates",
                     {"dspSucursales", {{"rows", {{{"op", "insert"}, {"new", {{"sucursal_id", 20}, {"empresa_id", 77}}}}}}},
                      -1});
    EXPECT_EQ(r[0], 0) << r.dump();
    // One branch from each path: RegistraSucursal and the provider's insert.
    EXPECT_EQ(test::count("select count(*) from sucursales where empresa_id = 77"), 2);
}

}  // namespace
}  // namespace zf
