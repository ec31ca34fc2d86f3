/*
 * Tests the formula functions by themselves, without a database or server. A formula is a row of
 * parenthesised pieces: the scan joins them into one expression, handing bracketed parts to a
 * callback, and the expression is then computed and rounded to two decimals. Codes are handled in
 * three ways, each with its own tests: replaced by the text of a value, counted as 1 for the
 * validity check, or used to find the type number of a formula. The last tests follow that number
 * on to the family it belongs to.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/error.h"
#include "journal/formula.h"

namespace zf {
namespace {

namespace f = journal::formula;

const std::string Prefijo = f::Prefijo;

// Returns the message of the exception. If nothing is thrown the test fails, but the empty string
// lets the loop go on to the remaining cases.
std::string error(const std::function<void()>& body) {
    try {
        body();
    } catch (const std::exception& e) {
        return e.what();
    }
    ADD_FAILURE() << "did not fail";
    return "";
}

// Gives all five amounts the same value, 10 unless stated, so expected results can be worked out
// without knowing which name reads which amount.
double cinco(const std::string& formula, double v = 10) { return f::importeCinco(f::cinco(v, v, v, v, v), formula); }

TEST(FormulaTest, ValuesAreRoundedToTwoDecimalsTiesToEven) {
    const struct {
        const char* formula;
        double valor;
    } Casos[] = {
        {"(2.345)", 2.34},          {"(2.355)", 2.36},
        {"(0.125)", 0.12},          {"(3)(*)[(0.3333)]", 0.99},
        {"(3)(*)(0.3333)", 1},      {"(100) ", 100},
        {"(1)(/)(3)", 0.33},        {"(10)(-)(-5)", 15},
        {"(%16%)", 1.6},            {"(%16)", 0.1},
        {"(importe)(+)(diferencia*ISR)(-)(IVA/RetIVA)", 109},
        {"(IMPORTE+isr)", 20},      {"(-2*+4--1)", -7},
        {"(1.5e2)(+)(2E-1)", 150.2}, {"(1/3*3)", 1},
        {"[(1)(/)(3)](*)(3)", 0.99}, {"[(0)]*+((2)*(3+1))]", 8},
    };
    // Names ignore case: importe + diferencia * ISR - IVA / RetIVA is 10 + 100 - 1 = 109. Rounding
    // happens at the end of a bracket and of the whole formula, not between steps, so 1/3*3 is 1
    // but [(1)(/)(3)](*)(3) is 0.33 * 3 = 0.99. The last case gives 8 and not 0, so the * directly
    // after the bracket does not multiply.
    for (const auto& c : Casos) EXPECT_DOUBLE_EQ(cinco(c.formula), c.valor) << c.formula;
    EXPECT_DOUBLE_EQ(cinco("(%16%)", 116), 18.56);
    EXPECT_DOUBLE_EQ(f::importeFormula("(importe)(*)(2)"), 20) << "the preview's amounts are 10";
}

TEST(FormulaTest, WhatIsNoExpressionIsTheFormulaErrorWithItsCause) {
    const std::string Compila = Prefijo + "Unknown procedure";
    const struct {
        const char* formula;
        std::string texto;
    } Casos[] = {
        {" (100)", Compila},
        {"(1) (+) (2)", Compila},
        {"(VTMAG)", Compila},
        {"(100", Compila},
        {"(1)]", Compila},
        {"(1; while true do ; result:=2)", Compila},
        {"(result:=2)", Compila},
        {"('a')", Compila},
        {"(1,5)", Compila},
        {"(1.)", Compila},
        {"(2 3)", Compila},
        {"", Compila},
        {"100", Compila},
        {"(1)(/)(0)", Prefijo + "Division by zero"},
        {"(1/0.0)", Prefijo + "Division by zero"},
        {"(1)(/)(0)(+)", Compila},
        {"[(1)", Prefijo + Compila},
        {"[(1)(/)(0)](+)(1)", Prefijo + Prefijo + "Division by zero"},
        {"(922337203685477.5808)", Prefijo + "Overflow"},
        {"(922337203685477)(*)(10)", Prefijo + "Overflow"},
    };
    // Syntax takes precedence over arithmetic: (1)(/)(0)(+) is reported as not compiling, although
    // it also divides by zero. An error inside a bracket gets the prefix once for the bracket and
    // once more for the formula around it.
    for (const auto& c : Casos) EXPECT_EQ(error([&] { cinco(c.formula); }), c.texto) << c.formula;
    // One ten-thousandth more, ending in .5808, is already an overflow in the table above.
    EXPECT_DOUBLE_EQ(cinco("(922337203685477.5807)"), 922337203685477.58) << "the range's end is no overflow";
}

TEST(FormulaTest, NestingIsBoundedSoNoFormulaExhaustsTheStack) {
    // A piece ends at its first ")"; nesting reaches the expression through the last pass after a bracket.
    auto anidada = [](int n) { return "[(0)]*+" + std::string(n, '(') + "1" + std::string(n, ')') + "]"; };
    // The limit lies somewhere between 200 and 300 levels. The depth of 100000 shows that the
    // descent stops there and does not first follow the whole text.
    EXPECT_DOUBLE_EQ(cinco(anidada(200)), 1);
    EXPECT_EQ(error([&] { cinco(anidada(300)); }), Prefijo + "Unknown procedure");
    EXPECT_EQ(error([&] { cinco(anidada(100000)); }), Prefijo + "Unknown procedure");
    // A chain of signs nests without parentheses, so it has to be bounded as well.
    EXPECT_EQ(error([&] { cinco("(" + std::string(100000, '-') + "1)"); }), Prefijo + "Unknown procedure");
}

TEST(FormulaTest, TheScanReadsPiecesOneAfterTheOther) {
    // Throws if it is called, which proves that a formula without brackets never reaches the
    // callback.
    auto sinCorchete = [](const std::string&) -> double { throw Error("no bracket expected"); };
    EXPECT_EQ(f::escanea("(VTMAG)(+)(VTPRE)", sinCorchete), "VTMAG+VTPRE");
    EXPECT_EQ(f::escanea("(%16%)", sinCorchete), "(importe*16/100)");
    // The scan takes the closing % for granted and drops the last character of the piece, so
    // without it 16 turns into 1.
    EXPECT_EQ(f::escanea("(%16)", sinCorchete), "(importe*1/100)");
    // Spaces between pieces shift the reading, and what comes out is no valid expression. This is
    // why the same formula fails to compile when evaluated.
    EXPECT_EQ(f::escanea("(1) (+) (2)", sinCorchete), "1(+");
    // The callback receives the text inside the brackets, and its result is written into the
    // expression as a number.
    EXPECT_EQ(f::escanea("(2)(*)[x]", [](const std::string& s) { return s == "x" ? 1234.5 : 0; }), "2*1234.5");
}

TEST(FormulaTest, NumberTextIsShortAndAlwaysWritesAPoint) {
    EXPECT_EQ(f::numero(1234.5), "1234.5");
    EXPECT_EQ(f::numero(-0.25), "-0.25");
    EXPECT_EQ(f::numero(100), "100");
    // The sum is 0.30000000000000004 as a double; the short form drops that tail.
    EXPECT_EQ(f::numero(0.1 + 0.2), "0.3");
    EXPECT_EQ(f::numero(1e20), "1e+20");
}

TEST(FormulaTest, SubstitutionAsksEachOccurringCodeOnceInCatalogOrder) {
    std::vector<std::string> pedidos;
    auto valor = [&](const std::string& c) {
        pedidos.push_back(c);
        return c == "VTMAG" ? std::string("3") : std::string("7");
    };
    const std::vector<std::string> Claves = {"TOFR", "VTMAG", "VTPRE", "TOFRM", "DPDET"};
    // Both occurrences are replaced, yet the value is requested once, as the list of requests
    // shows.
    EXPECT_EQ(f::sustituye("(VTMAG)(+)(VTMAG)", Claves, valor), "(3)(+)(3)");
    EXPECT_EQ(pedidos, std::vector<std::string>{"VTMAG"});
    // A code counts as present only if it stands alone in parentheses somewhere. Once it does, its
    // other occurrences are replaced too, even in (VTMAG*2).
    EXPECT_EQ(f::sustituye("(VTMAG)(*)(VTMAG*2)", Claves, valor), "(3)(*)(3*2)");
    EXPECT_EQ(f::sustituye("(VTMAG+VTPRE)", Claves, valor), "(VTMAG+VTPRE)") << "no parenthesised code";
    EXPECT_EQ(f::sustituye("(vtmag)", Claves, valor), "(vtmag)");
    // TOFR comes earlier in the list and is replaced as plain text, also at the start of TOFRM.
    // That leaves 7M, and TOFRM itself is no longer found.
    EXPECT_EQ(f::sustituye("(TOFR)(+)(TOFRM)", Claves, valor), "(7)(+)(7M)");
    pedidos.clear();
    // Without (TOFR) in the text the shorter code is not touched, and TOFRM gets its own value.
    EXPECT_EQ(f::sustituye("(TOFRM)", Claves, valor), "(7)");
    EXPECT_EQ(pedidos, std::vector<std::string>{"TOFRM"});
}

TEST(FormulaTest, TheValidityCheckSeesEveryCodeAsOne) {
    const std::vector<std::string> Claves = {"VTMAG", "VTPRE", "DPDET"};
    EXPECT_DOUBLE_EQ(f::importeClaves("(VTMAG+VTPRE)", Claves), 2);
    // 1 * 3 + 10 = 13: the code counts as 1, while the bracket is computed as an ordinary formula
    // where importe is 10. Codes ignore case here, unlike in the substitution.
    EXPECT_DOUBLE_EQ(f::importeClaves("(vtmag)(*)(3)(+)[(importe)]", Claves), 13) << "brackets are formula-only";
    // Outside a bracket the amount names are unknown to this check. (%16%) fails for the same
    // reason, since it expands to importe*16/100.
    for (const char* formula : {"(%16%)", "[(VTMAG)]", "(SBEXA)", "(importe)"})
        EXPECT_EQ(error([&] { f::importeClaves(formula, Claves); }).rfind(Prefijo, 0), 0u) << formula;
    // With an empty code list even a plain number is refused.
    EXPECT_EQ(error([&] { f::importeClaves("(1)", {}); }), Prefijo + "Unknown procedure");
}

TEST(FormulaTypeTest, ChainFirstThenTheLastMatchWins) {
    const struct {
        const char* formula;
        int tipo;
    } Casos[] = {
        {"", 1},
        {"(dpdet)", 1},
        {"(VTMAG)(+)(VTPRE)", 1},
        {"(DPDET)(+)(DFERM)", 2},
        {"(DFERM)(+)(DPDET)", 2},
        {"(DPDET)(+)(DFERP)", 13},
        {"DPDETX", 2},
        {"(DEPDT)(+)(DCATC)", 201},
        {"(CATSN)(+)(VTCCI)", 37},
        {"(CATSN)(+)(ABTSN)", 41},
        {"(CATSN)(+)(CATAS)", 103},
        {"(CATAS)(+)(CATAB)", 147},
        {"(CATAS)(+)(SBSAS)", 191},
        {"(SBEXA)", 16},
        {"(0) SBEXA", 16},
    };
    // The order of the checks decides, not the position in the text: DPDET with DFERM is 2 either
    // way round, yet DPDET with DFERP is 13. Codes are found as case-sensitive substrings, so
    // DPDETX still matches and (dpdet) does not. Without a match the type is 1.
    for (const auto& c : Casos) EXPECT_EQ(f::tipoFormula(c.formula), c.tipo) << c.formula;
}

TEST(FormulaTypeTest, EachOfTheCodesAloneGivesItsType) {
    // The position in this array is part of the type number, so the order must not change.
    const char* const Conceptos[] = {"CA", "NC", "OT", "AN", "AB", "ND", "CM", "CB", "CO", "OA", "DE"};
    std::vector<std::pair<std::string, int>> codigos = {
        {"DPDET", 2},  {"DPAGC", 3},  {"DPACT", 4},  {"DEPDT", 5},  {"DEPGL", 6},  {"ANTDT", 7},  {"ANTGL", 8},
        {"DPDEM", 9},  {"DPGEM", 10}, {"DFERM", 13}, {"DFERP", 13}, {"DFERD", 13}, {"APFRM", 14}, {"APFRP", 14},
        {"APFRD", 14}, {"APFAM", 15}, {"APFAP", 15}, {"APFAD", 15}, {"SBEXA", 16}, {"IVEXA", 17}, {"TOEXA", 18},
        {"SBSXA", 19}, {"IVSXA", 20}, {"TOSXA", 21}, {"SBDXA", 22}, {"IVDXA", 23}, {"TODXA", 24}, {"IMSNC", 25},
        {"IMSNA", 26}, {"TSCCA", 27}, {"TSSUB", 28}, {"SSSUB", 29}, {"SSCCA", 30}, {"SDCCA", 31}, {"SDCCS", 32},
        {"SDNCR", 33}, {"CARDS", 34}, {"ABODS", 35}, {"ANTDS", 36}, {"VTCCI", 389}, {"SBSAS", 191},
        {"IVSAS", 192}, {"TOSAS", 193}, {"TSCCS", 194}, {"TSSUS", 195}, {"SSSUS", 196}, {"SSCCS", 197},
        {"SDNCS", 198}, {"VCLTC", 199}, {"DCCTC", 200}, {"DCATC", 201},
    };
    // The examples of the matrix, then every cell of it.
    EXPECT_EQ(f::tipoFormula("DETSN"), 47);
    // 37 for the SN group, plus 11 for S as its second letter, plus 0 for CA as the first concept.
    EXPECT_EQ(f::tipoFormula("CASSN"), 48);
    EXPECT_EQ(f::tipoFormula("CATCB"), 70);
    EXPECT_EQ(f::tipoFormula("DEICB"), 102);
    EXPECT_EQ(f::tipoFormula("DEEAS"), 146);
    EXPECT_EQ(f::tipoFormula("DEEAB"), 190);
    const struct {
        const char* sufijo;
        const char* letras;
        int base;
    } Grupos[] = {{"SN", "TSI", 37}, {"CB", "TSI", 70}, {"AS", "TSIE", 103}, {"AB", "TSIE", 147}};
    // A type is the group's base + 11 * letter + concept. DEEAB is 147 + 11 * 3 + 10 = 190. Each
    // group starts right after the previous one ends, for example SN covers 37 to 69 and CB starts
    // at 70.
    for (const auto& g : Grupos)
        for (int l = 0; g.letras[l]; ++l)
            for (int c = 0; c < 11; ++c)
                codigos.push_back({std::string(Conceptos[c]) + g.letras[l] + g.sufijo, g.base + 11 * l + c});
    // 51 codes listed by hand plus 11 concepts times 14 letters over the four groups, which is
    // 154.
    EXPECT_EQ(codigos.size(), 205u);
    for (const auto& [codigo, tipo] : codigos) EXPECT_EQ(f::tipoFormula("(" + codigo + ")"), tipo) << codigo;
}

TEST(FormulaTypeTest, DispatchCoversTheWholeRange) {
    using F = f::Familia;
    int conFamilia = 0;
    // The total guards the types the table below does not name: a range that grows or shrinks by
    // one changes the count.
    for (int t = 0; t <= 389; ++t) conFamilia += f::familia(t) != F::Ninguna;
    EXPECT_EQ(conFamilia, 197);
    const struct {
        int tipo;
        F familia;
    } Casos[] = {{1, F::ValorUnico},     {2, F::Depositos},       {10, F::Depositos},      {11, F::Ninguna},
                 {13, F::FacturasCompra}, {16, F::Ninguna},       {18, F::Ninguna},        {19, F::Articulos},
                 {24, F::Articulos},     {25, F::Socios},         {27, F::Consumos},       {33, F::Consumos},
                 {35, F::Socios},        {36, F::AnticiposSocio}, {37, F::CxcDocumento},   {102, F::CxcDocumento},
                 {103, F::CxcAplicacion}, {190, F::CxcAplicacion}, {191, F::PorMomento},  {198, F::PorMomento},
                 {199, F::Cartera},      {201, F::Cartera},       {202, F::Ninguna},       {389, F::VentasCredito},
                 {0, F::Ninguna},        {-1, F::Ninguna},        {390, F::Ninguna}};
    // The cases sit mostly at the edges of the ranges. A type can exist without a family: SBEXA
    // gives 16, and 16 has none. Numbers outside the range, such as -1 and 390, are answered in
    // the same way and do not fail.
    for (const auto& c : Casos) EXPECT_EQ(f::familia(c.tipo), c.familia) << c.tipo;
}

}  // namespace
}  // namespace zf
