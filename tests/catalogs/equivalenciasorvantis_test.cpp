/*
 * Exercises the module that maps companies and branches to their numbers in the administrative
 * application, both for reading and for saving an edited grid. The shared fixture gives user 2 two
 * companies and two branches, and user 1 is the superuser. Each grid row is either a company or a
 * branch, told apart by es_empresa. Saving tests send a grid and then read the tables directly,
 * looking as much at the rows that must stay unchanged as at those that must change.
 */
#include "../organisation/datasets.h"
#include "equivalencias.h"

namespace zf {
namespace {

class EquivalenciasOrvantisTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::equivalencias();
        // The session is opened under ZF although company 3 is linked through OV, so the tests
        // also show that the application does not limit the grid.
        calls.loginAs(2, "CAJERO", "ZF");
    }
    // Rows of (empresa_id, sucursal_id, equivalencia, es_empresa) as the grid sends them back.
    static Json grid(std::vector<std::vector<Json>> rows) {
        return test::datasetJson({"empresa_id", "sucursal_id", "equivalencia", "es_empresa"}, rows);
    }

    test::Calls calls;
};

TEST_F(EquivalenciasOrvantisTest, TheGridListsEachVisibleCompanyBeforeItsBranchesWhateverTheApplication) {
    Json ov = calls.result("TdmEquivalenciasOrvantis.obtenerEquivalenciasOV", {2})[0];
    // Visibility goes by company here: branch 31 is listed although user 2 is not linked to it.
    // Branch 32 is absent because it has no equivalence row.
    EXPECT_EQ(test::column(ov, "nombre"), "TRES (3),    CENTRO (30),    NORTE (31),CUATRO (4),    PLAYA (40)");
    // A company row carries sucursal_id 0, and its equivalencia is the company number. On branch
    // rows that column holds the branch number.
    EXPECT_EQ(test::column(ov, "sucursal_id"), "0,30,31,0,40");
    EXPECT_EQ(test::column(ov, "equivalencia"), "300,31,32,400,41");
    EXPECT_EQ(test::column(ov, "es_empresa"), "True,False,False,True,False");

    Json pv = calls.result("TdmEquivalenciasOrvantis.obtenerEquivalenciasPtoVta", {2})[0];
    EXPECT_EQ(test::column(pv, "sucursal_id"), "30,31,40");
    EXPECT_EQ(test::column(pv, "equivalencia"), "1,0,2") << "a null point of sale shows as 0";
    EXPECT_EQ(test::column(pv, "empresa"), "TRES (3),TRES (3),CUATRO (4)");

    calls.loginAs(1, "SUPERUSER");
    // One row per company plus one per mapped branch: three for company 3, two each for 4 and 5.
    // Company 6 has no equivalence row and does not appear.
    EXPECT_EQ(test::column(calls.result("TdmEquivalenciasOrvantis.obtenerEquivalenciasOV", {1})[0], "empresa_id"),
              "3,3,3,4,4,5,5");
    EXPECT_EQ(test::column(calls.result("TdmEquivalenciasOrvantis.obtenerEquivalenciasPtoVta", {2})[0], "sucursal_id"),
              "30,31,40")
        << "the superuser may ask for another user's grid";

    EXPECT_EQ(test::column(calls.result("TdmEquivalenciasOrvantis.obtenerEmpresaEquivalente", {4})[0], "empresa_ov"),
              "400");
    EXPECT_EQ(test::table(calls.result("TdmEquivalenciasOrvantis.obtenerEmpresaEquivalente", {6})[0])->rowCount(), 0u);
    EXPECT_EQ(test::column(calls.result("TdmEquivalenciasOrvantis.obtenerSucursalesEquivalentes", {3})[0],
                           "sucursal_ov"),
              "31,32");
}

TEST_F(EquivalenciasOrvantisTest, AnotherUsersGridIsRefusedUnderEachMethodsPrefix) {
    const std::string texto = "El usuario indicado no es el usuario de la sesión.";
    EXPECT_EQ(calls.error("TdmEquivalenciasOrvantis.obtenerEquivalenciasOV", {1}),
              "Error en TdmEquivalenciasOrvantis.obtenerEquivalenciasOV. " + texto);
    EXPECT_EQ(calls.error("TdmEquivalenciasOrvantis.obtenerEquivalenciasPtoVta", {1}),
              "Error en TdmEquivalenciasOrvantis.obtenerEquivalenciasPtoVta. " + texto);
    EXPECT_EQ(calls.error("TdmEquivalenciasOrvantis.guardarEquivalenciasOV", {grid({{3, 0, 1, true}}), 1}),
              "Error en TdmEquivalenciasOrvantis.guardarEquivalenciasOV. " + texto);
    EXPECT_EQ(calls.error("TdmEquivalenciasOrvantis.guardarEquivalenciasPtoVta", {grid({{3, 30, 1, false}}), 1}),
              "Error en TdmEquivalenciasOrvantis.guardarEquivalenciasPtoVta. " + texto);
    // The refusal comes before any write, so company 3 keeps 300 instead of the 1 that was sent.
    EXPECT_EQ(test::empresaOV(3), 300);
    // After the refused calls, a valid one still succeeds and reports that the session may close.
    EXPECT_TRUE(calls.reply("TdmEquivalenciasOrvantis.obtenerEquivalenciasOV", {2})["closeSession"].get<bool>());
}

TEST_F(EquivalenciasOrvantisTest, SavingTheGridWritesRowByRowOnlyWhatTheUserSees) {
    // A row of a company user 2 is not linked to refuses the whole grid.
    EXPECT_EQ(calls.error("TdmEquivalenciasOrvantis.guardarEquivalenciasOV",
                          {grid({{3, 0, 333, true}, {5, 0, 555, true}, {5, 50, 55, false}}), 2}),
              "Error en TdmEquivalenciasOrvantis.guardarEquivalenciasOV. El usuario de la sesión no tiene acceso a la "
              "empresa 5.");
    // The row for company 3 was valid and came first, yet 333 was not stored, since the row for
    // company 5 refuses the grid as a whole.
    EXPECT_EQ(test::empresaOV(3), 300);
    calls.result("TdmEquivalenciasOrvantis.guardarEquivalenciasOV",
                 {grid({{3, 0, 333, true},
                        {3, 30, 35, false},
                        {3, 31, 36, false},    // a branch user 2 is not linked to
                        {3, 32, 37, false}}),  // a branch without an equivalence row
                  2});
    EXPECT_EQ(test::empresaOV(3), 333);
    // The grid sends just 35 for this branch. The 333 comes from the company row saved with it,
    // and point of sale 1 is kept.
    EXPECT_EQ(test::sucursalOV(30), "333/35/1") << "the branch takes the company's new number";
    // Branch 31 was sent with 36 and is skipped without an error. It also keeps the old company
    // number 300, and the empty last part is its null point of sale.
    EXPECT_EQ(test::sucursalOV(31), "300/32/");
    EXPECT_EQ(test::empresaOV(4), 400) << "a visible company left out of the grid keeps its number";
    EXPECT_EQ(test::empresaOV(5), 500);
    EXPECT_EQ(test::sucursalOV(50), "500/51/3");
    // Saving does not create branch rows, in contrast to company rows, which are inserted when
    // missing.
    EXPECT_EQ(test::count("select count(*) from orvantis.equivalencia_sucursales where sucursal_id = 32"), 0);

    // The superuser sees everything; a company without a row gets one.
    calls.loginAs(1, "SUPERUSER");
    calls.result("TdmEquivalenciasOrvantis.guardarEquivalenciasOV",
                 {grid({{6, 0, 600, true}, {5, 0, 501, true}, {5, 50, 52, false}}), 1});
    EXPECT_EQ(test::empresaOV(6), 600);
    EXPECT_EQ(test::sucursalOV(50), "501/52/3");
    // The fixture's three companies plus the new row for company 6. Company 5 was updated in
    // place, not added again.
    EXPECT_EQ(test::count("select count(*) from orvantis.equivalencia_empresas"), 4);
}

TEST_F(EquivalenciasOrvantisTest, AFailingRowLeavesBothTablesAsTheyWere) {
    // The unusable value X stands in the last row on purpose: the earlier rows for company 3 and
    // branch 30 have usable numbers and must still end up unsaved.
    std::string e = calls.error("TdmEquivalenciasOrvantis.guardarEquivalenciasOV",
                                {grid({{3, 0, "999", true}, {3, 30, "98", false}, {4, 40, "X", false}}), 2});
    EXPECT_EQ(e.rfind("Error en TdmEquivalenciasOrvantis.guardarEquivalenciasOV. ", 0), 0u) << e;
    EXPECT_EQ(test::empresaOV(3), 300);
    EXPECT_EQ(test::sucursalOV(30), "300/31/1");

    e = calls.error("TdmEquivalenciasOrvantis.guardarEquivalenciasPtoVta",
                    {grid({{3, 30, "7", false}, {4, 40, "X", false}}), 2});
    EXPECT_EQ(e.rfind("Error en TdmEquivalenciasOrvantis.guardarEquivalenciasPtoVta. ", 0), 0u) << e;
    // The first row's 7 must not survive the failure of the second, so the point of sale is still
    // 1.
    EXPECT_EQ(test::sucursalOV(30), "300/31/1");
}

TEST_F(EquivalenciasOrvantisTest, SavingPointsOfSaleTouchesOnlyVisibleBranchRows) {
    EXPECT_EQ(calls.error("TdmEquivalenciasOrvantis.guardarEquivalenciasPtoVta",
                          {grid({{3, 30, 7, false}, {5, 50, 9, false}}), 2}),
              "Error en TdmEquivalenciasOrvantis.guardarEquivalenciasPtoVta. El usuario de la sesión no tiene acceso a "
              "la empresa 5.");
    EXPECT_EQ(test::sucursalOV(30), "300/31/1") << "a row of a company user 2 is not linked to refuses them all";
    // Branch 31 belongs to a linked company but is not itself linked to user 2, so its row is
    // passed over without refusing the others.
    calls.result("TdmEquivalenciasOrvantis.guardarEquivalenciasPtoVta",
                 {grid({{3, 30, 7, false}, {3, 31, 8, false}, {4, 40, 0, false}}), 2});
    EXPECT_EQ(test::sucursalOV(30), "300/31/7");
    EXPECT_EQ(test::sucursalOV(31), "300/32/");
    EXPECT_EQ(test::sucursalOV(50), "500/51/3");
    // A 0 from the grid is stored as 0 and not turned into null, although the grid shows both as
    // 0.
    EXPECT_EQ(test::sucursalOV(40), "400/41/0");
}

}  // namespace
}  // namespace zf
