/*
 * Exercises the accounting chart module by calling its methods by name through test::Calls and
 * reading the answers or the tables behind them. SetUp logs user 1 in and links companies 1, 2 and
 * 9, so one test can check that work on one company leaves another alone. Tests seed accounts with
 * cuenta or send a whole chart built by catalogo, then compare the stored result through chart.
 * The cases cover the indented listing, the existence checks, the import that replaces a chart,
 * and the close-session flag.
 */
#include "links.h"
#include "estacion.h"

namespace zf {
namespace {

class SCuentasContablesTest : public ::testing::Test {
protected:
    void SetUp() override { calls.loginAs(1); test::linkWithBranches(1, {1, 2, 9}); }
    // Sets neither parent, naturaleza, importado nor mas_niveles, so those columns keep whatever
    // the table gives them on insert.
    static void cuenta(int empresa, const std::string& numero, int nivel, const std::string& ultimo = "N") {
        test::sql().exec(R"(insert into cuentas_contables (empresa_id, cuenta_contable_id, descripcion, nivel, ultimo_nivel)
                            values ($1, $2, $3, $4, $5))",
                         empresa, numero, "CUENTA " + numero, nivel, ultimo);
    }
    static Json catalogo(const std::vector<std::vector<Json>>& rows) {
        return test::datasetJson({"empresa_id", "cuenta_contable_id", "cuenta_padre_id", "descripcion", "naturaleza",
                                  "nivel", "ultimo_nivel", "mas_niveles"},
                                 rows);
    }
    // Flattens a company's accounts to one sorted string, such as "1000:S,1000-01:S". string_agg
    // over no rows gives null, which is read as an optional and turned into "", so an empty chart
    // can be compared like any other.
    static std::string chart(int empresa) {
        return test::sql().value<std::optional<std::string>>(
                   "select string_agg(cuenta_contable_id || ':' || importado, ',' order by cuenta_contable_id) "
                   "from cuentas_contables where empresa_id = $1",
                   empresa)
            .value_or("");
    }
    test::Calls calls;
};

TEST_F(SCuentasContablesTest, obtenerCuentasContablesIndentsLevelsOneToFive) {
    // Level 0 is inserted last as account "10", yet it must come back first because the listing
    // sorts by account. That makes the row index equal to the level in the checks below.
    for (int nivel : {1, 2, 3, 4, 5, 6, 0}) cuenta(1, "1" + std::to_string(nivel), nivel);
    cuenta(2, "99", 1);
    auto t = test::table(calls.result("TdmSCuentasContables.obtenerCuentasContables", {1})[0]);
    ASSERT_EQ(t->rowCount(), 7u);
    EXPECT_EQ(t->cell(0, "cuenta_contable_id").asString(), "10");
    EXPECT_TRUE(t->cell(0, "descripcion_indentada").isNull());
    // The expected indent is 6 * nivel - 5 spaces: 1 for level 1, 13 for level 3, 25 for level 5.
    // Levels 0 and 6 fall outside the range and give null.
    for (int nivel = 1; nivel <= 5; ++nivel)
        EXPECT_EQ(t->cell(size_t(nivel), "descripcion_indentada").asString(),
                  std::string(size_t(6 * nivel - 5), ' ') + "CUENTA 1" + std::to_string(nivel));
    EXPECT_EQ(t->cell(3, "descripcion_indentada").asString().find_first_not_of(' '), 13u);
    EXPECT_TRUE(t->cell(6, "descripcion_indentada").isNull());
}

TEST_F(SCuentasContablesTest, ExistenceChecks) {
    cuenta(1, "1100", 2);
    cuenta(1, "1100-01", 3, "S");
    struct Caso {
        const char* metodo;
        int empresa;
        const char* cuenta;
        bool esperado;
    } casos[] = {{"ExisteCuentaContable", 1, "1100", true},   {"ExisteCuentaContable", 2, "1100", false},
                 {"ExisteCuentaContable", 1, "110", false},   {"ExisteCCUltimoNivel", 1, "1100", false},
                 {"ExisteCCUltimoNivel", 1, "1100-01", true}, {"ExisteCCUltimoNivel", 2, "1100-01", false}};
    for (const auto& c : casos)
        EXPECT_EQ(calls.result(std::string("TdmSCuentasContables.") + c.metodo, {c.empresa, c.cuenta})[0], c.esperado)
            << c.metodo << " " << c.cuenta;
}

// Every row goes under the company replaced, whatever company the row itself names.
TEST_F(SCuentasContablesTest, ImportaCatalogoContableReplacesTheCompanysChart) {
    cuenta(1, "OLD", 1);
    cuenta(9, "NUEVE", 1);
    calls.result("TdmSCuentasContables.ImportaCatalogoContable",
                 {1, catalogo({{9, "1000", nullptr, "ACTIVO", "D", 1, "N", "S"},
                               {9, "1000-01", "1000", "CAJA", "D", 2, "S", "N"}})});
    EXPECT_EQ(chart(1), "1000:S,1000-01:S");
    EXPECT_EQ(chart(9), "NUEVE:S");
    EXPECT_EQ(test::sql().value<std::string>(
                  "select cuenta_padre_id || descripcion || naturaleza || nivel || ultimo_nivel || mas_niveles "
                  "from cuentas_contables where cuenta_contable_id = '1000-01'"),
              "1000CAJAD2SN");

    // The repeated account 2000 makes the import fail. The chart loaded before must survive, so
    // the removal of the old rows has to be undone together with the failed inserts.
    std::string e = calls.error("TdmSCuentasContables.ImportaCatalogoContable",
                                {1, catalogo({{1, "2000", nullptr, "PASIVO", "A", 1, "N", "S"},
                                              {1, "2000", nullptr, "OTRA", "A", 1, "N", "S"}})});
    EXPECT_EQ(e.rfind("Error en TdmSCuentasContables.ImportaCatalogoContable ", 0), 0u) << e;
    EXPECT_EQ(chart(1), "1000:S,1000-01:S");

    // An empty catalogue is a valid import: it clears company 1 and leaves company 9 untouched.
    calls.result("TdmSCuentasContables.ImportaCatalogoContable", {1, catalogo({})});
    EXPECT_EQ(chart(1), "");
    EXPECT_EQ(chart(9), "NUEVE:S");
}

TEST_F(SCuentasContablesTest, TheCreationHandlerSetsTheCloseSessionFlag) {
    Json r = calls.reply("TdmSCuentasContables.ExisteCuentaContable", {1, "X"});
    EXPECT_EQ(r["closeSession"], true) << r.dump();
}

}  // namespace
}  // namespace zf
