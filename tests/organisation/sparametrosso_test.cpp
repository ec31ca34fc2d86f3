/*
 * Tests of the TdmSParametrosSO remote methods, which seed, list and save rows of so_parametros
 * and list the branches a user may see. Each test goes through the same path: SQL puts rows in
 * place, a method is called by name with JSON parameters, and the outcome is read from the
 * returned dataset, the error text or the table itself. The fixture logs in as SUPERUSER before
 * each test, and only the branch test switches user. Seeding and reading back through the
 * fixture's helpers are tied to company 1, branch 2, so rows for other branches or companies serve
 * as data that must stay out of the results.
 */
#include <algorithm>

#include "datasets.h"
#include "fixtures.h"
#include "links.h"
#include "testing.h"

namespace zf {
namespace {

class SParametrosSOTest : public ::testing::Test {
protected:
    void SetUp() override { calls.loginAs(1, "SUPERUSER"); }

    void inicializar(const std::string& modo) {
        calls.result("TdmSParametrosSO.InicializarParametrosSO", {1, 2, modo});
    }
    // Filters by company, branch and key but not by system, so it suits tests where a key occurs
    // once in the branch.
    std::string valor(const std::string& clave) {
        return test::sql().value<std::string>(
            "select valor from so_parametros where empresa_id = 1 and sucursal_id = 2 and clave = $1", clave);
    }

    test::Calls calls;
};

TEST_F(SParametrosSOTest, SeedingAddsTheFiveKeysOnceAndOnlyTheExactCompleteModeResets) {
    inicializar("");
    inicializar("");
    // Ordering by clave fixes the row positions used below: SOTIE is at index 2 and TOLTR at index
    // 3. Five rows after two seedings show that the second one added no duplicates.
    auto r = test::sql().query(R"(
        select clave, valor, descripcion_so, descripcion_parametro from so_parametros
         where empresa_id = 1 and sucursal_id = 2 order by clave)");
    ASSERT_EQ(r.rowCount(), 5u);
    EXPECT_EQ(r.get<std::string>(2, "clave"), "SOTIE");
    EXPECT_EQ(r.get<std::string>(2, "valor"), "N");
    EXPECT_EQ(r.get<std::string>(2, "descripcion_so"), "");
    EXPECT_EQ(r.get<std::string>(3, "clave"), "TOLTR");
    EXPECT_EQ(r.get<std::string>(3, "descripcion_so"), "TORNAVEL");
    EXPECT_EQ(r.get<std::string>(3, "descripcion_parametro"), "TOLERANCIA DE TURNO DEFINIDO EN HORAS");

    // The value must differ from the seeded '1', otherwise a reset could not be told from an
    // untouched row.
    test::sql().exec("update so_parametros set valor = '2' where clave = 'TOLTR'");
    // A system renamed by an administrator still counts as the branch's key.
    test::sql().exec("update so_parametros set descripcion_so = 'OTRO', descripcion_parametro = 'MIO' where clave = 'HOST'");
    // Neither the empty mode nor lowercase "completa" may reset anything, so TOLTR keeps '2'. The
    // count of 5 also shows that the renamed HOST row was not seeded again.
    inicializar("");
    inicializar("completa");
    EXPECT_EQ(valor("TOLTR"), "2");
    EXPECT_EQ(test::sql().value<int64_t>("select count(*) from so_parametros"), 5);
    inicializar("COMPLETA");
    EXPECT_EQ(valor("TOLTR"), "1");
    // A complete reset restores values only; the edited descriptions survive it.
    EXPECT_EQ(test::sql().value<std::string>("select descripcion_so || descripcion_parametro from so_parametros where clave = 'HOST'"),
              "OTROMIO");
}

TEST_F(SParametrosSOTest, ListsFilterByStationSystem) {
    test::sql().exec(R"(
        insert into so_parametros (empresa_id, sucursal_id, descripcion_so, descripcion_parametro, clave, valor)
        values (1, 2, 'TORNAVEL', 'C', 'TOLTR', '1'), (1, 2, '', 'A', 'SOTIE', 'S'),
               (1, 2, 'OTRO', 'B', 'HOST', 'h'), (1, 3, 'TERCERO', 'D', 'HOST', 'h'),
               (1, 3, ' ', 'E', 'SONOM', 'x'), (2, 2, 'AJENO', 'F', 'HOST', 'h'))");
    struct Case { Json params; const char* claves; };
    const Case cases[] = {
        {{"TODOS", 1, 2}, "SOTIE,HOST,TOLTR"},
        {{"", 1, 2}, "SOTIE,HOST,TOLTR"},
        {{"TORNAVEL", 1, 2}, "SOTIE,TOLTR"},
        {{"OTRO", 1, 2}, "SOTIE,HOST"},
        {{"TORNAVEL", 1, 9}, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(test::column(calls.result("TdmSParametrosSO.obtenerParametrosSO", c.params)[0], "clave"), c.claves)
            << c.params.dump();
    EXPECT_EQ(
        test::column(calls.result("TdmSParametrosSO.obtenerParametrosSOXSucursal", {1, 2})[0], "descripcion_parametro"),
              "A,B,C");
    // Systems are gathered across all branches of company 1, so TERCERO from branch 3 appears. The
    // empty and the single-space systems are left out, as is AJENO of company 2.
    EXPECT_EQ(test::column(calls.result("TdmSParametrosSO.obtenerSistemasOperacion", {1})[0], "descripcion_so"),
              "OTRO,TERCERO,TORNAVEL");
}

TEST_F(SParametrosSOTest, SaveMatchesKeyCompanyBranchAndSystem) {
    test::sql().exec(R"(
        insert into so_parametros (empresa_id, sucursal_id, descripcion_so, descripcion_parametro, clave, valor)
        values (1, 2, 'TORNAVEL', '', 'TOLTR', '1'), (1, 2, 'OTRO', '', 'TOLTR', '1'), (1, 3, 'TORNAVEL', '', 'TOLTR', '1'))");
    // The second row has a null system, which matches no stored row: its '9' is neither written to
    // branch 3 nor inserted.
    calls.result("TdmSParametrosSO.guardarParametros",
                 {test::datasetJson({"empresa_id", "sucursal_id", "descripcion_so", "clave", "valor"},
                                    {{1, 2, "TORNAVEL", "TOLTR", "3"}, {1, 3, nullptr, "TOLTR", "9"}}),
                  1});
    // The order gives branch 2 TORNAVEL, branch 2 OTRO, then branch 3, so "3,1,1" means only the
    // first row changed.
    EXPECT_EQ(test::sql().value<std::string>(
                  "select string_agg(valor, ',' order by sucursal_id, descripcion_so desc) from so_parametros"),
              "3,1,1");
    // This dataset lacks the branch and system columns that the match needs, so the save must
    // fail. Only the start of the message is checked, as rfind with position 0 is a prefix test.
    std::string e = calls.error("TdmSParametrosSO.guardarParametros",
                                {test::datasetJson({"empresa_id", "clave", "valor"}, {{1, "TOLTR", "4"}}), 1});
    EXPECT_EQ(e.rfind("Error en TdmSParametrosSO.guardarParametros.\r\n", 0), 0u) << e;
}

TEST_F(SParametrosSOTest, ErrorsNameTheMethodBeforeTheCause) {
    test::sql().exec("alter table so_parametros rename to so_parametros_x");
    test::sql().exec("alter table sucursales rename to sucursales_x");
    // Taken after the rename, because the expected text is the database's own error for the
    // missing table.
    const std::string sinParametros = test::dbError("select 1 from so_parametros");
    struct Case { const char* method; Json params; std::string expected; };
    // The prefixes differ by method and are compared exactly: the branch list has no "Error en"
    // and no separator, saving breaks the line before the cause, and seeding nests the names of
    // three methods.
    const Case cases[] = {
        {"ObtenerSucursalesXEmpresa", {1, 1},
         "TdmSParametrosSO.ObtenerSucursalesXEmpresa" + test::dbError("select 1 from sucursales")},
        {"InicializarParametrosSO", {1, 2, ""},
         "Error en TdmSParametrosSO.InicializarParametrosSO.\r\nError en TdmSParametrosSO.configuraParametroSO. "
         "Error en TdmSParametrosSO.existeParametroSO. " + sinParametros},
        {"obtenerSistemasOperacion", {1}, "Error en TdmSParametrosSO.obtenerSistemasOperacion. " + sinParametros},
        {"obtenerParametrosSO", {"TODOS", 1, 2}, "Error en TdmSParametrosSO.obtenerParametrosSO. " + sinParametros},
        {"obtenerParametrosSOXSucursal", {1, 2},
         "Error en TdmSParametrosSO.obtenerParametrosSOXSucursal. " + sinParametros},
        {"guardarParametros",
         {test::datasetJson({"empresa_id", "sucursal_id", "descripcion_so", "clave", "valor"},
                            {{1, 2, "", "SOTIE", "S"}}),
          1},
         "Error en TdmSParametrosSO.guardarParametros.\r\n" + sinParametros},
    };
    for (const auto& c : cases)
        EXPECT_EQ(calls.error(std::string("TdmSParametrosSO.") + c.method, c.params), c.expected) << c.method;
}

TEST_F(SParametrosSOTest, BranchesOfTheCompanyThatTheUserMaySee) {
    test::sql().exec("insert into usuarios (usuario_id, clave) values (1, 'SUPERUSER'), (2, 'ANA'), (3, 'LUIS')");
    test::sql().exec("insert into sucursales (sucursal_id, empresa_id) values (10, 1), (11, 1), (12, 1), (20, 2)");
    // User 2 has branch 11 under two applications and branch 12 under OV alone; user 3 has no rows
    // at all.
    test::sql().exec(R"(
        insert into usuarios_sucursales (usuario_id, empresa_id, sucursal_id, aplicacion_id)
        values (2, 1, 11, 'ZF'), (2, 1, 11, 'OV'), (2, 1, 12, 'OV'), (2, 2, 20, 'ZF'))");
    auto ids = [&](int empresa, int usuario) {
        calls.loginAsStored(usuario);
        test::linkCompany(usuario, 1);
        auto t = test::table(calls.result("TdmSParametrosSO.ObtenerSucursalesXEmpresa", {empresa, usuario})[0]);
        std::vector<int> out;
        for (size_t i = 0; i < t->rowCount(); ++i) out.push_back(t->cell(i, "sucursal_id").asInt());
        // Sorting keeps the comparison independent of the order in which the branches come back.
        std::sort(out.begin(), out.end());
        return out;
    };
    // SUPERUSER gets every branch of the company without any usuarios_sucursales row. User 2 gets
    // 11 once despite its two rows, and 20 stays out because it belongs to company 2.
    EXPECT_EQ(ids(1, 1), (std::vector<int>{10, 11, 12}));
    EXPECT_EQ(ids(1, 2), (std::vector<int>{11, 12}));
    EXPECT_EQ(ids(1, 3), std::vector<int>{});
    EXPECT_EQ(ids(2, 1), std::vector<int>{20});
}

}  // namespace
}  // namespace zf
