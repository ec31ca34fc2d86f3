/*
 * Checks formula evaluation from the remote methods down to the values that replace the codes. The
 * first tests call TdmPolizas.importe_calculado and importe_calculadoV2 and look at results, error
 * texts and the closeSession flag. The fixture tests then call the journal functions directly on
 * rows they insert themselves: a code in the formula is replaced by the text of its value, and the
 * resulting expression is computed. Failures carry a prefix for each layer they pass through, so
 * the expected texts are built by concatenation.
 */
#include <chrono>
#include <locale>

#include "links.h"
#include "fixtures.h"
#include "journal/formula.h"
#include "journal/origenes.h"
#include "journal/polizas.h"
#include "rpc/module.h"

namespace zf {
namespace {

const std::string Prefijo = journal::formula::Prefijo;
const std::string Evalua = "Error en TdmPolizas.EvaluaFormula.\r\n";

TEST(ImporteCalculadoTest, FiveAmountsInProcessAndThroughTheServer) {
    test::Calls calls;
    calls.loginAs(1);
    test::linkCompanies(1, {1});
    // Only the first of the five amounts is non-zero, so 116 * 16 / 100 = 18.56 shows which one
    // the percentage applies to.
    Json r = calls.reply("TdmPolizas.importe_calculado", {116, 0, 0, 0, 0, "(%16%)"});
    EXPECT_DOUBLE_EQ(r.at("result").at(0).get<double>(), 18.56) << r.dump();
    EXPECT_EQ(r.value("closeSession", false), true) << r.dump();

    test::LoggedServer s;
    const struct {
        const char* formula;
        double valor;
    } Casos[] = {{"(2.345)", 2.34}, {"(2.355)", 2.36}, {"(0.125)", 0.12}, {"(3)(*)[(0.3333)]", 0.99},
                 {"(3)(*)(0.3333)", 1}, {"(100) ", 100}, {"(1)(/)(3)", 0.33}, {"(10)(-)(-5)", 15}};
    // A bracket is computed and rounded on its own first: [(0.3333)] becomes 0.33 and 3 * 0.33
    // gives 0.99, while without the bracket 0.9999 rounds to 1.
    for (const auto& c : Casos)
        EXPECT_DOUBLE_EQ(s.result("TdmPolizas.importe_calculado", {10, 10, 10, 10, 10, c.formula}).at(0).get<double>(),
                         c.valor)
            << c.formula;
}

TEST(ImporteCalculadoTest, FormulaErrorsAreAnsweredAtOnceAndUnwrapped) {
    test::LoggedServer s;
    const std::string Compila = Prefijo + "Unknown procedure";
    const struct {
        const char* formula;
        std::string texto;
    } Casos[] = {{" (100)", Compila},
                 {"(1) (+) (2)", Compila},
                 {"(VTMAG)", Compila},
                 {"(100", Compila},
                 {"(1)]", Compila},
                 {"(1; while true do ; result:=2)", Compila},
                 {"(1)(/)(0)", Prefijo + "Division by zero"},
                 {"[(1)", Prefijo + Compila}};
    // The bracket case expects the prefix twice, because the error of the inner evaluation becomes
    // the cause of the outer one.
    for (const auto& c : Casos) {
        // The time limit matters for the formula holding "while true do": it has to be rejected as
        // text, since running it would never end.
        auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(s.error("TdmPolizas.importe_calculado", {10, 10, 10, 10, 10, c.formula}), c.texto) << c.formula;
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1)) << c.formula;
    }
}

TEST(ImporteCalculadoTest, TheValidityCheckReadsTheApplicationsCatalog) {
    // The codes come from the module rows of the application, so these must exist before the first
    // call.
    test::modulosPoliza();
    test::Calls calls;
    calls.loginAs(1);
    test::linkCompanies(1, {1});
    Json r = calls.reply("TdmPolizas.importe_calculadoV2", {"(VTMAG+VTPRE)", "ZF"});
    // In this check a known code counts as 1, so two codes add up to 2, and below 1 * 3 + 1 gives
    // 4. No sales rows are needed.
    EXPECT_DOUBLE_EQ(r.at("result").at(0).get<double>(), 2) << r.dump();
    EXPECT_EQ(r.value("closeSession", false), true);
    EXPECT_DOUBLE_EQ(calls.result("TdmPolizas.importe_calculadoV2", {"(DPDET)(*)(3)(+)(DFERM)", "ZF"})[0].get<double>(),
                     4)
        << "row-set codes are parameters too";
    // rfind with position 0 tests for a leading prefix, leaving the cause after it open.
    for (const char* formula : {"(%16%)", "[(VTMAG)]", "(SBEXA)"})
        EXPECT_EQ(calls.error("TdmPolizas.importe_calculadoV2", {formula, "ZF"}).rfind(Prefijo, 0), 0u) << formula;
    EXPECT_EQ(calls.error("TdmPolizas.importe_calculadoV2", {"(VTMAG+VTPRE)", "SIN"}), Prefijo + "Unknown procedure")
        << "an application without journal modules has no codes";
}

// Settlement rows of company 1 and the catalog of application ZF, evaluated in process.
class EvaluaFormulaTest : public ::testing::Test {
protected:
    // The modules go in before the catalog is read from them. The sale is worth 1500 - 200 - 65.5
    // = 1234.5, the figure the tests below expect for VTMAG.
    void SetUp() override {
        test::modulosPoliza();
        test::Ventas v(1);
        v.producto(11, "MAGNA");
        v.linea(1, 11, "2026-03-06", "1500", "200", "65.5");  // VentaMagna 1234.5
        origenes = journal::obtenerOrigenes(m.db(), "ZF");
    }
    double evalua(const std::string& formula) {
        return journal::evaluaFormula(m, origenes.get(), formula, 1, 0, Ini, Fin);
    }
    // Without an exception the test is marked as failed but goes on, and the empty string returned
    // lets the caller's comparison finish.
    std::string error(const std::string& formula) {
        try {
            evalua(formula);
        } catch (const std::exception& e) {
            return e.what();
        }
        ADD_FAILURE() << formula << " did not fail";
        return "";
    }
    // Both dates enclose the sale of 6 March that SetUp inserts.
    const DateTime Ini = DateTime::parse("2026-03-01T00:00:00");
    const DateTime Fin = DateTime::parse("2026-03-31T00:00:00");
    // Members are initialised in the order of declaration, so ctx has to stay above m, which is
    // built from it.
    rpc::CallContext ctx{test::pool(), test::settings(), std::make_shared<rpc::Session>()};
    rpc::ServerModule m{ctx};
    TablePtr origenes;
};

TEST_F(EvaluaFormulaTest, CodesAreReplacedByTheirProvidersValues) {
    const struct {
        const char* formula;
        double valor;
    } Casos[] = {
        {"", 0},
        {"   ", 0},
        {" \t\r\n", 0},
        {"(VTMAG)", 1234.5},
        {"(VTMAG)(+)(VTMAG)", 2469},
        {"(VTMAG)(*)(VTMAG*2)", 2 * 1234.5 * 1234.5},
        {"(VTMAG)(+)(VTPRE)", 1234.5},
        {"(DPDET)", 0},
        {"(TOFRM)", 0},
        {"(%16%)", 1.6},
        {"(0) SBEXA", 0},
    };
    // Blank formulas give 0 instead of an error. In (VTMAG*2) the code is replaced too, because
    // (VTMAG) also occurs in that formula. (%16%) is 1.6 because importe is 10 here.
    for (const auto& c : Casos) EXPECT_DOUBLE_EQ(evalua(c.formula), c.valor) << c.formula;
    EXPECT_EQ(journal::obtenerValorOrigenXClaveStr(m, "VTMAG", 1, 0, Ini, Fin), "1234.5");
    // A code that does not exist yields 0, just like a known code without rows.
    EXPECT_DOUBLE_EQ(journal::obtenerValorOrigenXClave(m, "NOHAY", 1, 0, Ini, Fin), 0);
    EXPECT_DOUBLE_EQ(journal::obtenerValorOrigenXClave(m, "DPDET", 1, 0, Ini, Fin), 0);
}

TEST_F(EvaluaFormulaTest, WhatIsNotReplacedFailsInsideTheEvaluatorsPrefix) {
    // In (TOFR)(+)(TOFRM) the shorter code is replaced inside the longer one as well, which leaves
    // a stray M behind the number.
    for (const char* formula : {"(SBEXA)", "(vtmag)", "(VTMAG+VTPRE)", "(TOFR)(+)(TOFRM)"})
        EXPECT_EQ(error(formula), Evalua + Prefijo + "Unknown procedure") << formula;
    EXPECT_EQ(error("(VTMAG)(/)(VTPRE)"), Evalua + Prefijo + "Division by zero");
    // Renaming the table makes the query behind VTMAG fail. A failed EXPECT does not leave the
    // test, so the name is still put back at the end.
    test::sql().exec("alter table liquidaciones_productos rename to liquidaciones_productos_x");
    EXPECT_EQ(error("(VTMAG)").rfind(Evalua, 0), 0u) << "a failing provider is wrapped too";
    EXPECT_DOUBLE_EQ(evalua("(1)"), 1) << "codes that do not occur cost nothing";
    test::sql().exec("alter table liquidaciones_productos_x rename to liquidaciones_productos");
}

TEST_F(EvaluaFormulaTest, DepisReadsTheDepositsVat) {
    int concepto = test::sql().value<int32_t>(R"(
        insert into conceptos_credito (empresa_id, concepto, concepto_poliza_cxc) values (1, 'DPS', 'DEP')
        returning concepto_credito_id)");
    // Total 116, subtotal 100 and VAT 16 all differ, so each result tells which column was read.
    test::sql().exec(R"(
        insert into documentos_cxc (documento_cxc_id, empresa_id, sucursal_id, concepto_credito_id, estatus, fecha,
                                    importe, subtotal, iva)
        values (1, 1, 1, $1, 'APL', '2026-03-05', 116, 100, 16))",
                     concepto);
    EXPECT_EQ(journal::obtenerValorOrigenXClaveStr(m, "DEPIS", 1, 0, Ini, Fin), "16");
    EXPECT_EQ(journal::obtenerValorOrigenXClaveStr(m, "DEPII", 1, 0, Ini, Fin), "16");
    EXPECT_EQ(journal::obtenerValorOrigenXClaveStr(m, "DEPIT", 1, 0, Ini, Fin), "116");
    EXPECT_EQ(journal::obtenerValorOrigenXClaveStr(m, "CARIS", 1, 0, Ini, Fin), "0") << "other concepts keep subtotal";
    // 16 for DEPIS plus 116 for DEPIT.
    EXPECT_DOUBLE_EQ(evalua("(DEPIS)(+)(DEPIT)"), 132);
}

struct Coma : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
};

TEST_F(EvaluaFormulaTest, NumberTextWritesAPointUnderACommaLocale) {
    // The new locale owns the facet and deletes it. The global locale belongs to the whole
    // process, so both values are taken first, the old locale is restored, and only then are they
    // compared.
    std::locale antes = std::locale::global(std::locale(std::locale::classic(), new Coma));
    std::string texto = journal::obtenerValorOrigenXClaveStr(m, "VTMAG", 1, 0, Ini, Fin);
    double v = evalua("(VTMAG)(*)(2)");
    std::locale::global(antes);
    EXPECT_EQ(texto, "1234.5");
    EXPECT_DOUBLE_EQ(v, 2469);
}

}  // namespace
}  // namespace zf
