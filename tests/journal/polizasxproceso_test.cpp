/*
 * Tests the rows of polizas_x_proceso, which tie a process of a company to a journal concept,
 * either at company level, where sucursal_id is null, or for one branch. Rows come into being
 * through the TdmPolizasXProceso calls that synchronise or initialise them for an application, or
 * directly through the fixture's fila helper. Other calls then look up, save and list the
 * concepts. Most outcomes are compared through filas, which condenses a company's rows into one
 * string.
 */
#include <thread>

#include "links.h"
#include "fixtures.h"

namespace zf {
namespace {

class PolizasXProcesoTest : public ::testing::Test {
protected:
    // Runs before each test, so the edits and deletions that tests make in modulos_polizas start
    // from the same seeded modules.
    void SetUp() override {
        calls.loginAs(1);
        test::linkWithBranches(1, {1});
        test::modulosPoliza();
    }
    // The company's rows as "branch:process:concept" ("-" for null), by branch (company level first) and process.
    static std::string filas(int empresa) {
        // A company level row for process 2 with concept 5 reads "-:2:5". The coalesce calls
        // matter because a null part would make the whole item null, and string_agg skips nulls.
        // With no rows at all string_agg itself returns null, which becomes an empty string here.
        return test::sql().value<std::optional<std::string>>(R"(
            select string_agg(coalesce(sucursal_id::text, '-') || ':' || proceso_id || ':' ||
                              coalesce(concepto_poliza_id::text, '-'), ' '
                              order by sucursal_id nulls first, proceso_id)
              from polizas_x_proceso where empresa_id = $1)", empresa).value_or("");
    }
    // Inserts a row past the service. An empty optional is stored as null: no branch means company
    // level, no concept means none assigned yet.
    static void fila(int empresa, std::optional<int> sucursal, int proceso, std::optional<int> concepto,
                     const std::string& nombre = "", const std::string& modulo = "CXC") {
        test::sql().exec(R"(
            insert into polizas_x_proceso (proceso_id, empresa_id, sucursal_id, concepto_poliza_id, descripcion_proceso, modulo)
            values ($1, $2, $3, $4, $5, $6))", proceso, empresa, sucursal, concepto, nombre, modulo);
    }
    test::Calls calls;
};

// The first call creates processes 2, 8 and 9 at company level and the other six for branch 10,
// all without a concept. Repeating it must not reset the concept 4 set in between, and calling it
// for branch 11 adds just the branch rows because the company level is already complete.
TEST_F(PolizasXProcesoTest, SynchronisingAddsOnlyWhatIsMissing) {
    calls.result("TdmPolizasXProceso.sincronizaParametros", {1, 10, "ZF"});
    EXPECT_EQ(filas(1), "-:2:- -:8:- -:9:- 10:1:- 10:3:- 10:4:- 10:5:- 10:6:- 10:7:-");
    EXPECT_EQ(test::sql().value<std::string>(
                  "select descripcion_proceso || '/' || modulo from polizas_x_proceso where proceso_id = 5"),
              "ENTRADAS A ALMACEN POR DEVOLUCION DE CENTROS DE CONSUMO/INV");
    test::sql().exec("update polizas_x_proceso set concepto_poliza_id = 4 where proceso_id = 3");
    calls.result("TdmPolizasXProceso.sincronizaParametros", {1, 10, "ZF"});
    EXPECT_EQ(filas(1), "-:2:- -:8:- -:9:- 10:1:- 10:3:4 10:4:- 10:5:- 10:6:- 10:7:-");
    calls.result("TdmPolizasXProceso.sincronizaParametros", {1, 11, "ZF"});
    EXPECT_EQ(filas(1), "-:2:- -:8:- -:9:- 10:1:- 10:3:4 10:4:- 10:5:- 10:6:- 10:7:- "
                        "11:1:- 11:3:- 11:4:- 11:5:- 11:6:- 11:7:-");
}

// A process counts as present when its name exists, even under another number or level. With EMB
// and INV gone, four processes remain candidates. COBRANZA is found under number 5, PROVISION at
// branch 10 and process 1 at its usual place, so 8 is the one row added.
TEST_F(PolizasXProcesoTest, SynchronisingRecognisesRowsByName) {
    fila(1, std::nullopt, 5, 3, "COBRANZA");
    fila(1, 10, 9, std::nullopt, "PROVISION");
    fila(1, 10, 1, std::nullopt, "CORTE DETALLADO DE VENTAS", "VEN");
    test::sql().exec("delete from modulos_polizas where modulo_id in ('EMB', 'INV')");
    calls.result("TdmPolizasXProceso.sincronizaParametros", {1, 10, "ZF"});
    EXPECT_EQ(filas(1), "-:5:3 -:8:- 10:1:- 10:9:-") << "COBRANZA and PROVISION exist at some level";
}

// Six sessions look for missing rows at the same moment. Checking and inserting have to be
// serialised per company, otherwise two of them could both find a process missing and add it
// twice.
TEST_F(PolizasXProcesoTest, SynchronisationsOfOneCompanyAtOnceAddEachProcessOnce) {
    constexpr int N = 6;
    std::vector<std::thread> hilos;
    for (int i = 0; i < N; ++i)
        hilos.emplace_back([] {
            test::Calls c;
            c.loginAs(1);
            c.result("TdmPolizasXProceso.sincronizaParametros", {1, 10, "ZF"});
        });
    for (auto& h : hilos) h.join();
    EXPECT_EQ(filas(1), "-:2:- -:8:- -:9:- 10:1:- 10:3:- 10:4:- 10:5:- 10:6:- 10:7:-");
}

// The last argument picks the level: false rebuilds the company level, true the given branch.
// Rebuilding deletes that level's rows first, so concepts 5 and 6 are lost and process 4 does not
// return. Branch 10 keeps its concept 7 in the first call, and company 2 is not touched.
TEST_F(PolizasXProcesoTest, InitialisingRecreatesOneLevelOnly) {
    fila(1, std::nullopt, 2, 5, "COBRANZA");
    fila(1, std::nullopt, 4, 6, "VIEJA");
    fila(1, 10, 1, 7, "CORTE DETALLADO DE VENTAS", "VEN");
    fila(2, std::nullopt, 2, 8, "COBRANZA");
    calls.result("TdmPolizasXProceso.inicializarParametros", {1, 10, "ZF", false});
    EXPECT_EQ(filas(1), "-:2:- -:8:- -:9:- 10:1:7");
    EXPECT_EQ(filas(2), "-:2:8");

    calls.result("TdmPolizasXProceso.inicializarParametros", {1, 10, "ZF", true});
    EXPECT_EQ(filas(1), "-:2:- -:8:- -:9:- 10:1:- 10:3:- 10:4:- 10:5:- 10:6:- 10:7:-");

    // XX has none of the other modules, so processes 1, 3 and 4 are deleted and not created again.
    calls.result("TdmPolizasXProceso.inicializarParametros", {1, 10, "XX", true});
    EXPECT_EQ(filas(1), "-:2:- -:8:- -:9:- 10:5:- 10:6:- 10:7:-") << "the shared application's INV counts for any";
    test::sql().exec("delete from modulos_polizas where modulo_id = 'INV'");
    calls.result("TdmPolizasXProceso.inicializarParametros", {1, 10, "XX", true});
    EXPECT_EQ(filas(1), "-:2:- -:8:- -:9:-") << "without the modules only the level's rows go";
}

// The module is stored as "cxc" while the processes carry "CXC", and the three company level rows
// must still be created.
TEST_F(PolizasXProcesoTest, ModulesMatchWithoutRegardToCase) {
    test::sql().exec("update modulos_polizas set modulo_id = lower(modulo_id) where modulo_id = 'CXC'");
    // This comparison is case-sensitive and relies on the update before it. Without that update it
    // would delete the CXC module as well.
    test::sql().exec("delete from modulos_polizas where modulo_id <> 'cxc'");
    calls.result("TdmPolizasXProceso.inicializarParametros", {1, 0, "ZF", false});
    EXPECT_EQ(filas(1), "-:2:- -:8:- -:9:-");
}

// Branch 0 and branch -1 both address the company level. The result is -1 when the row has no
// concept, as for process 8, and also when there is no row, as for process 9. Branch 11 gets -1
// too: the lookup does not fall back to the company's concept 5.
TEST_F(PolizasXProcesoTest, TheConceptOfAProcess) {
    fila(1, std::nullopt, 2, 5);
    fila(1, std::nullopt, 8, std::nullopt);
    fila(1, 10, 2, 6);
    struct Case {
        int sucursal, proceso, concepto;
    } cases[] = {{0, 2, 5}, {-1, 2, 5}, {10, 2, 6}, {0, 8, -1}, {0, 9, -1}, {11, 2, -1}};
    for (const auto& c : cases)
        EXPECT_EQ(calls.result("TdmPolizasXProceso.obtenerIDPoliza", {1, c.sucursal, c.proceso}),
                  Json::array({c.concepto}))
            << c.sucursal << " " << c.proceso;
}

// Branch 0 stands for the company level and concept 0 is stored as null. Setting company level
// process 2 to 9 must leave the row of branch 10 for the same process at 6.
TEST_F(PolizasXProcesoTest, SavingConceptsReachesTheCompanyLevelAndClearsWithZero) {
    fila(1, std::nullopt, 2, 5);
    fila(1, 10, 2, 6);
    fila(1, 10, 3, 7);
    calls.result("TdmPolizasXProceso.actualizarPolizaXProceso", {1, 0, 2, 9, 1});
    calls.result("TdmPolizasXProceso.actualizarPolizaXProceso", {1, 10, 3, 0, 1});
    EXPECT_EQ(filas(1), "-:2:9 10:2:6 10:3:-");

    // Each row gives process, company, branch and concept. The first, {2, 1, 0, 0}, therefore
    // clears process 2 at company level, and the other two set concepts 4 and 8 for branch 10.
    Json polizas = test::clientDataset(
        {{"proceso_id", "Integer"}, {"empresa_id", "Integer"}, {"sucursal_id", "Integer"}, {"concepto_poliza_id", "Integer"}},
        {Json::array({2, 1, 0, 0}), Json::array({2, 1, 10, 4}), Json::array({3, 1, 10, 8})});
    calls.result("TdmPolizasXProceso.guardarPolizasXProceso", {polizas});
    EXPECT_EQ(filas(1), "-:2:- 10:2:4 10:3:8");

    // A row the table refuses undoes the rows before it.
    Json malo = test::clientDataset({{"proceso_id", "Integer"}, {"empresa_id", "String"}, {"sucursal_id", "Integer"},
                                     {"concepto_poliza_id", "Integer"}},
                                    {Json::array({2, "1", 10, 5}), Json::array({3, "x", 10, 1})});
    std::string e = calls.error("TdmPolizasXProceso.guardarPolizasXProceso", {malo});
    EXPECT_EQ(e.rfind("Error en TdmPolizasXProceso.guardarPolizasXProceso.\r\n", 0), 0u) << e;
    // The first row alone would have changed process 2 of branch 10 from 4 to 5.
    EXPECT_EQ(filas(1), "-:2:- 10:2:4 10:3:8");
}

TEST_F(PolizasXProcesoTest, ListsOfProcesses) {
    test::sql().exec("update modulos_polizas set descripcion = 'INVENTARIOS' where modulo_id = 'INV'");
    test::concepto(1, 4);
    test::concepto(2, 5);
    calls.result("TdmPolizasXProceso.sincronizaParametros", {1, 10, "ZF"});
    test::sql().exec("update polizas_x_proceso set concepto_poliza_id = 4 where proceso_id in (2, 6)");
    // Concept 5 was created for company 2 only, so its description must not be found for a row of
    // company 1.
    test::sql().exec("update polizas_x_proceso set concepto_poliza_id = 5 where proceso_id = 8");

    TablePtr empresa = test::table(calls.result("TdmPolizasXProceso.obtenerPolizasXProceso", {1, 10, "ZF", false})[0]);
    EXPECT_EQ(test::columnNames(empresa),
              (std::vector<std::string>{"proceso_id", "empresa_id", "sucursal_id", "concepto_poliza_id",
                                        "descripcion_proceso", "modulo", "modulo_descripcion",
                                        "descripcion_concepto_poliza", "proceso"}));
    EXPECT_EQ(test::columna(empresa, "proceso"), (std::vector<std::string>{"PROC2", "PROC8", "PROC9"}));
    // This list shows the company level as branch 0, whereas the list by module further down
    // leaves the branch null.
    EXPECT_EQ(test::columna(empresa, "sucursal_id"), (std::vector<std::string>{"0", "0", "0"}));
    EXPECT_EQ(empresa->cell(0, "descripcion_concepto_poliza").asString(), "CONCEPTO 4");
    EXPECT_TRUE(empresa->cell(1, "descripcion_concepto_poliza").isNull()) << "concept 5 is another company's";
    EXPECT_EQ(empresa->cell(0, "modulo_descripcion").asString(), "CUENTAS POR COBRAR");

    TablePtr zf = test::table(calls.result("TdmPolizasXProceso.obtenerPolizasXProceso", {1, 10, "ZF", true})[0]);
    EXPECT_EQ(test::columna(zf, "proceso_id"), (std::vector<std::string>{"1", "3", "4"})) << "JXINV only for OV";
    test::sql().exec("insert into aplicaciones.apl_modulos (modulo_id, aplicacion_id) values ('OVLIQ', 'OV')");
    // Moves VEN to a module of OV, so the OV list gains process 1 next to the INV processes 5, 6
    // and 7.
    test::sql().exec("update modulos_polizas set modulo_aplicacion_id = 'OVLIQ' where modulo_id = 'VEN'");
    TablePtr ov = test::table(calls.result("TdmPolizasXProceso.obtenerPolizasXProceso", {1, 10, "OV", true})[0]);
    EXPECT_EQ(test::columna(ov, "proceso_id"), (std::vector<std::string>{"1", "5", "6", "7"}));

    TablePtr inv = test::table(calls.result("TdmPolizasXProceso.obtenerPolizasXModulo", {1, "CXC"})[0]);
    EXPECT_EQ(test::columna(inv, "proceso_id"), (std::vector<std::string>{"2", "8", "9"}));
    fila(1, 3, 2, std::nullopt);
    inv = test::table(calls.result("TdmPolizasXProceso.obtenerPolizasXModulo", {1, "CXC"})[0]);
    EXPECT_EQ(test::columna(inv, "sucursal_id"), (std::vector<std::string>{"3", "", "", ""})) << "company level last";

    TablePtr conceptos = test::table(calls.result("TdmPolizasXProceso.obtenerPolizasXEmpresa", {1})[0]);
    // Processes 2 and 6 both use concept 4, yet it is listed once, and company 2's concept 5 is
    // left out.
    EXPECT_EQ(test::columna(conceptos, "concepto_poliza_id"), (std::vector<std::string>{"4"}));
}

// Dropping the table makes every call fail in the database. The reply must be a fixed text, a line
// break and the unaltered database message.
TEST_F(PolizasXProcesoTest, ReadErrorsCarryTheirMethodsText) {
    test::sql().exec("drop table polizas_x_proceso");
    // The cause is fetched after the drop, by a query that fails on the same missing table, so the
    // database's wording is not written into the test.
    std::string causa = test::dbError("select * from polizas_x_proceso");
    EXPECT_EQ(calls.error("TdmPolizasXProceso.obtenerIDPoliza", {1, 0, 2}),
              "Error en TdmPolizasXProceso.obtenerIDProceso.\r\n" + causa);
    EXPECT_EQ(calls.error("TdmPolizasXProceso.obtenerPolizasXModulo", {1, "CXC"}),
              "Error en TdmPolizasXProceso.obtenerPolizasXModulo.\r\n" + causa);
    EXPECT_EQ(calls.error("TdmPolizasXProceso.actualizarPolizaXProceso", {1, 0, 2, 3, 1}),
              "Error en TdmPolizasXProceso.actualizarPolizaXProceso.\r\n" + causa);
}

}  // namespace
}  // namespace zf
