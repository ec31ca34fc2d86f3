/*
 * Calls the TdmPolizas methods by name with JSON arguments and checks journal concepts and their
 * lines, partly in the replies and partly by SQL on conceptos_poliza and
 * subconceptos_configuracion. The fixture logs in and seeds the database before each test, and its
 * lineas helper reads the stored lines back as short strings that can be compared at once. Two
 * write paths are covered: registering a header with its lines, and copying a concept by reading
 * it into a dataset that is then saved under a new number. The provider tests read a concept with
 * its lines nested inside it and send edits back as deltas of old and new values.
 */
#include <algorithm>
#include <thread>

#include "links.h"
#include "fixtures.h"

namespace zf {
namespace {

// Rows built on these columns are positional, so every Json::array in the tests must follow this
// order. {1, 5, "VENTAS DEL DIA", nullptr, 4, "VEN"} is company 1, concept 5, with a null
// cuenta_cuadre and journal type 4.
const std::vector<std::pair<std::string, std::string>> Cabecera = {
    {"empresa_id", "Integer"},  {"concepto_poliza_id", "Integer"}, {"descripcion_concepto_poliza", "String"},
    {"cuenta_cuadre", "String"}, {"tipo_poliza_id", "Integer"},     {"modulo_poliza", "String"}};
const std::vector<std::pair<std::string, std::string>> Lineas = {
    {"subconcepto_id", "Integer"}, {"cuenta_origen", "String"}, {"descripcion", "String"},
    {"referencia", "String"},      {"naturaleza", "String"},    {"orden", "Integer"},
    {"empresa_id", "Integer"},     {"concepto_poliza_id", "Integer"}, {"formula", "String"}};

class PolizasTest : public ::testing::Test {
protected:
    void SetUp() override {
        calls.loginAs(1);
        test::linkWithBranches(1, {1, 2, 3});
        test::modulosPoliza();
    }
    // The lines of a concept as "subconcepto:orden:formula", in orden.
    static std::vector<std::string> lineas(int empresa, int concepto) {
        // Joining a null with || would make the whole string null, so a null orden or formula is
        // turned into "-". An empty formula stays empty, which keeps it apart from a null one. The
        // second sort key fixes the order of lines that share an orden.
        db::Result r = test::sql().query(R"(
            select subconcepto_id || ':' || coalesce(orden::text, '-') || ':' || coalesce(formula, '-')
              from subconceptos_configuracion where empresa_id = $1 and concepto_poliza_id = $2
             order by orden, subconcepto_id)", empresa, concepto);
        std::vector<std::string> v;
        for (size_t i = 0; i < r.rowCount(); ++i) v.push_back(r.get<std::string>(i, 0));
        return v;
    }
    test::Calls calls;
};

// The gap between 2 and 7 is not filled, so company 1 gets 8 and not 3. The 40 belongs to company
// 2 and must not count, and company 3, with no concepts, starts at 1.
TEST_F(PolizasTest, NextIdIsTheCompanysHighestPlusOne) {
    EXPECT_EQ(calls.result("TdmPolizas.obtenerNextIdConcepto", {1}), Json::array({1}));
    for (int c : {1, 2, 7}) test::concepto(1, c);
    test::concepto(2, 40);
    EXPECT_EQ(calls.result("TdmPolizas.obtenerNextIdConcepto", {1}), Json::array({8}));
    EXPECT_EQ(calls.result("TdmPolizas.obtenerNextIdConcepto", {3}), Json::array({1}));
}

// A concept is listed when its module belongs to the application asked for. Company 0 and an empty
// module name switch those two filters off. ADM is tied to OV here, so concept 2/2 shows up for OV
// and is absent for ZF, while the INV concept appears under both.
TEST_F(PolizasTest, ConceptsOfTheApplicationsModulesWithTheirJournalType) {
    test::sql().exec("insert into tipos_poliza (tipo_poliza_id, clave, descripcion) values (4, 'D', 'DIARIO')");
    test::sql().exec("insert into aplicaciones.apl_modulos (modulo_id, aplicacion_id) values ('OVADM', 'OV')");
    test::sql().exec("insert into modulos_polizas (modulo_id, modulo_aplicacion_id) values ('ADM', 'OVADM')");
    test::concepto(1, 1, "VEN", 4);
    test::concepto(1, 2, "INV");
    // Type 9 gets no row in tipos_poliza. The concept must still be listed, with a null
    // pol_descripcion, so the type may not act as a filter.
    test::concepto(2, 1, "CXC", 9);
    test::concepto(2, 2, "ADM");
    auto keys = [&](int empresa, const std::string& modulo, const std::string& app) {
        TablePtr t = test::table(calls.result("TdmPolizas.obtenerConceptosPolizaModelo", {empresa, modulo, app})[0]);
        std::vector<std::string> v;
        for (size_t i = 0; i < t->rowCount(); ++i)
            v.push_back(t->cell(i, "empresa_id").asString() + "/" + t->cell(i, "concepto_poliza_id").asString());
        // Sorting keeps the comparison independent of the order in which the method returns its
        // rows.
        std::sort(v.begin(), v.end());
        return v;
    };
    EXPECT_EQ(keys(0, "", "ZF"), (std::vector<std::string>{"1/1", "1/2", "2/1"})) << "every company; INV through JX";
    EXPECT_EQ(keys(1, "", "ZF"), (std::vector<std::string>{"1/1", "1/2"}));
    EXPECT_EQ(keys(0, "INV", "ZF"), (std::vector<std::string>{"1/2"}));
    EXPECT_EQ(keys(0, "", "OV"), (std::vector<std::string>{"1/2", "2/2"}));

    TablePtr t = test::table(calls.result("TdmPolizas.obtenerConceptosPolizaModelo", {2, "CXC", "ZF"})[0]);
    ASSERT_EQ(t->rowCount(), 1u);
    EXPECT_TRUE(t->cell(0, "pol_descripcion").isNull()) << "type 9 does not exist";
    t = test::table(calls.result("TdmPolizas.obtenerConceptosPolizaModelo", {1, "VEN", "ZF"})[0]);
    EXPECT_EQ(t->cell(0, "pol_descripcion").asString(), "DIARIO");
    EXPECT_EQ(t->cell(0, "cuenta_cuadre").asString(), "1101-&");
}

TEST_F(PolizasTest, RegistraWritesEveryLineUnderTheHeadersConcept) {
    test::concepto(1, 5);
    test::linea(1, 5, 1, 1, "(VIEJA)");
    test::linea(1, 5, 2, 2, "(VIEJA)");
    test::concepto(1, 6);
    test::linea(1, 6, 1, 1, "(OTRO CONCEPTO)");
    Json ds = test::clientDataset(Cabecera, {Json::array({1, 5, "VENTAS DEL DIA", nullptr, 4, "VEN"})});
    Json det = test::clientDataset(Lineas, {Json::array({10, "4101-&", "VENTA #", "REF", "C", 2, 1, 5, "(VTMAG)"}),
                                            Json::array({11, "2101", "IVA", "REF", "A", 1, 2, 6, "(IVAPR)"})});
    calls.result("TdmPolizas.RegistraConceptoPoliza", {ds, det, "ZF"});
    EXPECT_EQ(lineas(1, 5), (std::vector<std::string>{"11:1:(IVAPR)", "10:2:(VTMAG)"}));
    EXPECT_EQ(lineas(1, 6), (std::vector<std::string>{"1:1:(OTRO CONCEPTO)"})) << "another concept is untouched";
    // Nothing may be stored under the keys the second line carried.
    EXPECT_EQ(lineas(2, 6), (std::vector<std::string>{}));
    db::Result c = test::sql().one(
        "select descripcion_concepto_poliza, cuenta_cuadre, tipo_poliza_id from conceptos_poliza "
        "where empresa_id = 1 and concepto_poliza_id = 5");
    EXPECT_EQ(c.get<std::string>(0, 0), "VENTAS DEL DIA");
    EXPECT_TRUE(c.isNull(0, 1)) << "nulls pass as they are";
    EXPECT_EQ(c.get<int32_t>(0, 2), 4);

    // An empty line set is valid input: it removes the lines of the concept and leaves the header
    // row in place.
    calls.result("TdmPolizas.RegistraConceptoPoliza", {ds, test::clientDataset(Lineas, {}), "ZF"});
    EXPECT_EQ(lineas(1, 5), (std::vector<std::string>{}));
    EXPECT_EQ(test::count("select count(*) from conceptos_poliza where empresa_id = 1 and concepto_poliza_id = 5"), 1);
}

// Header and lines are saved as one unit. Both new lines have subconcepto_id 3, so the second
// breaks the primary key, and the old description and the old line must both still be there
// afterwards.
TEST_F(PolizasTest, AFailingLineLeavesTheConceptAsItWas) {
    test::concepto(1, 5);
    test::linea(1, 5, 1, 1, "(VIEJA)");
    Json ds = test::clientDataset(Cabecera, {Json::array({1, 5, "NUEVO", "9999", 4, "VEN"})});
    // The second line repeats the first one's number.
    Json det = test::clientDataset(Lineas, {Json::array({3, "", "", "", "C", 1, 1, 5, "(VTMAG)"}),
                                            Json::array({3, "", "", "", "C", 2, 1, 5, "(IEMAG)"})});
    std::string e = calls.error("TdmPolizas.RegistraConceptoPoliza", {ds, det, "ZF"});
    // rfind with position 0 tests for a prefix, because it can match only at the start of the
    // string. What follows the prefix is the database's own message, recognised below by the name
    // of the constraint.
    EXPECT_EQ(e.rfind("Error en TdmPolizas.RegistraConceptoPoliza. ", 0), 0u) << e;
    EXPECT_NE(e.find("subconceptos_configuracion_pkey"), std::string::npos) << e;
    EXPECT_EQ(lineas(1, 5), (std::vector<std::string>{"1:1:(VIEJA)"}));
    EXPECT_EQ(test::sql().value<std::string>(
                  "select descripcion_concepto_poliza from conceptos_poliza where empresa_id = 1 and concepto_poliza_id = 5"),
              "CONCEPTO 5");
    // Without a header row there is no company or concept to write under, so the call ends in an
    // error even though the line set is filled.
    EXPECT_EQ(calls.error("TdmPolizas.RegistraConceptoPoliza", {test::clientDataset(Cabecera, {}), det, "ZF"}),
              "Error en TdmPolizas.RegistraConceptoPoliza. El conjunto de datos no tiene un renglón actual");
}

// Copying takes two calls: copia_polizamodelo reads the source into a dataset, and
// guarda_copiapolizamodelo stores that dataset in a company under a given description. Company 2
// already holds concepts 1 and 2, so the copy becomes 3. The line numbers 4 and 7 are kept as they
// are.
TEST_F(PolizasTest, ACopyKeepsTheLinesUnderTheNextNumberWithFlagsAtTheirDefaults) {
    test::sql().exec("insert into tipos_poliza (tipo_poliza_id, clave, descripcion) values (4, 'D', 'DIARIO')");
    test::concepto(1, 3, "EMB", 4);
    test::linea(1, 3, 7, 2, "(TOFRM)+(SUFRM)");
    test::linea(1, 3, 4, 1, "(DFERM)");
    // Three of the five flags are switched on in the source. Otherwise the check that they are
    // false in the copy would pass even if they had been carried over.
    test::sql().exec(R"(update subconceptos_configuracion
                           set descripcion_concatena = true, referencia_reemplaza = true, formula_conjunto_datos = true
                         where empresa_id = 1)");
    test::concepto(2, 1);
    test::concepto(2, 2);
    Json copia = calls.result("TdmPolizas.copia_polizamodelo", {1, 3})[0];
    TablePtr t = test::table(copia);
    ASSERT_EQ(t->rowCount(), 2u);
    EXPECT_EQ(t->cell(0, "modulo_poliza").asString(), "EMB");
    EXPECT_EQ(t->cell(0, "subconcepto_id").asInt(), 4);

    calls.result("TdmPolizas.guarda_copiapolizamodelo", {copia, 2, "COPIA DE EMBARQUES"});
    db::Result c = test::sql().one(R"(
        select descripcion_concepto_poliza, cuenta_cuadre, tipo_poliza_id, modulo_poliza
          from conceptos_poliza where empresa_id = 2 and concepto_poliza_id = 3)");
    EXPECT_EQ(c.get<std::string>(0, 0), "COPIA DE EMBARQUES");
    EXPECT_EQ(c.get<std::string>(0, 1), "1101-&");
    EXPECT_EQ(c.get<int32_t>(0, 2), 4);
    EXPECT_EQ(c.get<std::string>(0, 3), "EMB");
    EXPECT_EQ(lineas(2, 3), (std::vector<std::string>{"4:1:(DFERM)", "7:2:(TOFRM)+(SUFRM)"}));
    // Both copied lines must keep the source's account, texts and naturaleza while all five flags
    // are false, hence a count of 2.
    EXPECT_EQ(test::count(R"(select count(*) from subconceptos_configuracion
                              where empresa_id = 2 and concepto_poliza_id = 3 and cuenta_origen = '4101-&'
                                and descripcion = 'VENTA #' and referencia = 'REF &' and naturaleza = 'C'
                                and not descripcion_concatena and not descripcion_reemplaza
                                and not referencia_concatena and not referencia_reemplaza
                                and not formula_conjunto_datos)"),
              2);
}

// The header fields travel on the line rows, so a concept without lines gives a dataset with no
// rows and nothing to take them from. The source has module EMB and type 4, yet the copy is stored
// with empty strings and type 0. Its number is 4, one above the source's 3.
TEST_F(PolizasTest, ACopyOfAConceptWithoutLinesHasAnEmptyHeader) {
    test::concepto(1, 3, "EMB", 4);
    Json copia = calls.result("TdmPolizas.copia_polizamodelo", {1, 3})[0];
    EXPECT_EQ(test::table(copia)->rowCount(), 0u);
    calls.result("TdmPolizas.guarda_copiapolizamodelo", {copia, 1, "VACIA"});
    db::Result c = test::sql().one(R"(
        select cuenta_cuadre, tipo_poliza_id, modulo_poliza from conceptos_poliza
         where empresa_id = 1 and concepto_poliza_id = 4)");
    EXPECT_EQ(c.get<std::string>(0, 0), "");
    EXPECT_EQ(c.get<int32_t>(0, 1), 0);
    EXPECT_EQ(c.get<std::string>(0, 2), "");
    EXPECT_EQ(lineas(1, 4), (std::vector<std::string>{}));
}

// Eight sessions save the same copy into an empty company at the same time. Picking the next
// number and inserting the concept must not interleave, or two copies would choose the same
// number. The expected result is 1 to 8 without repeats or gaps, and no call may fail.
TEST_F(PolizasTest, CopiesAtOnceIntoOneCompanyGetTheirOwnNumbers) {
    test::concepto(1, 1);
    test::linea(1, 1, 1, 1, "(VTMAG)");
    Json copia = calls.result("TdmPolizas.copia_polizamodelo", {1, 1})[0];
    constexpr int N = 8;
    std::vector<std::string> errores(N);
    std::vector<std::thread> hilos;
    // The index is captured by value because the loop changes it while threads are running. The
    // other captures are references, which is sound only because every thread is joined before
    // they go out of scope.
    for (int i = 0; i < N; ++i)
        hilos.emplace_back([&, i] {
            test::Calls c;
            c.loginAs(1);
            Json r = c.reply("TdmPolizas.guarda_copiapolizamodelo", {copia, 2, "COPIA"});
            // Each thread writes to its own element, so the vector needs no lock, and the main
            // thread reads it after the joins.
            if (r.contains("error")) errores[size_t(i)] = r["error"].get<std::string>();
        });
    for (auto& h : hilos) h.join();
    for (const auto& e : errores) EXPECT_EQ(e, "");
    EXPECT_EQ(test::sql().value<std::string>(
                  "select string_agg(concepto_poliza_id::text, ',' order by concepto_poliza_id) from conceptos_poliza "
                  "where empresa_id = 2"),
              "1,2,3,4,5,6,7,8");
    // The source has one line, so the eight copies must leave exactly eight lines.
    EXPECT_EQ(test::count("select count(*) from subconceptos_configuracion where empresa_id = 2"), N);
}

// A code in parentheses is replaced by its description only when the whole code matches: (TOFR)
// and (TOFRM) share a beginning and still get different texts. Operators, numbers, and codes in
// lower case pass through unchanged, and a formula of blanks gives an empty string.
TEST_F(PolizasTest, TheFormulaReadsWithTheDescriptionsOfItsWholeCodes) {
    struct Case {
        const char* formula;
        const char* display;
    } cases[] = {
        {"(VTMAG)+(IEMAG)", "(VENTAS MAGNA - IVA - IEPS EN LIQ APLICADAS)+(IEPS MAGNA EN LIQ APLICADAS)"},
        {"(TOFRM)", "(IMPORTE MAGNA DE FACTURAS RELACIONADAS EMB)"},
        {"(TOFR)*2", "(IMPORTE TOTAL DE FACTURAS RELACIONADAS EMB)*2"},
        {"(COMIS)-(CARIA)", "(COMISIONES IMPORTE SUBTOTAL CXC)-(CARGO IVA APLICADO CXC)"},
        {"(1)+2", "(1)+2"},
        {"(vtmag)", "(vtmag)"},
        {"   ", ""},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(calls.result("TdmPolizas.obtenerFormulaCalculada", {c.formula}), Json::array({c.display}))
            << c.formula;
}

TEST_F(PolizasTest, TheProviderNestsTheLinesInOrderWithTheirDisplay) {
    test::concepto(1, 2);
    test::linea(1, 2, 1, 3, "(IEMAG)");
    test::linea(1, 2, 2, 1, "(VTMAG)+(IEMAG)");
    test::linea(1, 2, 3, 2, "");
    test::concepto(1, 3);
    test::linea(1, 3, 1, 1, "(OTRO)");
    test::LoggedServer srv;
    Json got = srv.result("TdmPolizas.AS_GetRecords", {"dspConceptosPoliza", {{"empresa_id", 1}, {"concepto_poliza_id", 2}}});
    TablePtr t = test::table(got[0]);
    ASSERT_EQ(t->rowCount(), 1u);
    Value nested = t->cell(0, "qrySubconceptosConfiguracion");
    ASSERT_TRUE(nested.is<DatasetPtr>());
    // The reference points into the dataset held by nested, so nested has to stay alive while d is
    // used.
    const auto& d = *nested.get<DatasetPtr>();
    ASSERT_EQ(d.rowCount(), 3u);
    std::vector<std::string> orden, display;
    for (size_t i = 0; i < d.rowCount(); ++i) {
        orden.push_back(d.cell(i, "subconcepto_id").asString());
        display.push_back(d.cell(i, "formula_calculada").asString());
    }
    EXPECT_EQ(orden, (std::vector<std::string>{"2", "3", "1"}));
    EXPECT_EQ(display, (std::vector<std::string>{
                           "(VENTAS MAGNA - IVA - IEPS EN LIQ APLICADAS)+(IEPS MAGNA EN LIQ APLICADAS)", "",
                           "(IEPS MAGNA EN LIQ APLICADAS)"}));
    EXPECT_EQ(d.column(d.columnIndex("formula_calculada")).size, 600);
}

// The old values of a line as it was read, formula_calculada included, as a client sends them back.
Json lineaLeida(int subconcepto, int orden, const std::string& formula, const std::string& display) {
    // Company 1 and concept 2 are fixed, so this fits only lines of that concept. The account,
    // texts and naturaleza are those test::linea stores; change them together, or the old values
    // no longer describe the row.
    return {{"subconcepto_id", subconcepto}, {"cuenta_origen", "4101-&"}, {"descripcion", "VENTA #"},
            {"referencia", "REF &"}, {"naturaleza", "C"}, {"orden", orden}, {"empresa_id", 1},
            {"concepto_poliza_id", 2}, {"formula", formula}, {"descripcion_concatena", false},
            {"descripcion_reemplaza", false}, {"referencia_concatena", false}, {"referencia_reemplaza", false},
            {"formula_conjunto_datos", false}, {"formula_calculada", display}};
}

// formula_calculada can be read but not changed. A delta that sets it is refused, while one that
// merely carries it among the old values is accepted.
TEST_F(PolizasTest, LinesAreEditedThroughTheProviderAndTheirDisplayIsNeverWritten) {
    test::concepto(1, 2);
    test::linea(1, 2, 1, 1, "(IEMAG)");
    Json concepto = {{"empresa_id", 1}, {"concepto_poliza_id", 2}, {"descripcion_concepto_poliza", "CONCEPTO 2"},
                     {"cuenta_cuadre", "1101-&"}, {"tipo_poliza_id", nullptr}, {"modulo_poliza", "VEN"}};
    Json old = lineaLeida(1, 1, "(IEMAG)", "(IEPS MAGNA EN LIQ APLICADAS)");
    // Wraps one line change in a header row whose new values are empty, so the concept itself
    // stays as it is and the nested line is the sole change.
    auto apply = [&](Json line) {
        Json delta = {{"rows", Json::array({{{"op", "update"}, {"old", concepto}, {"new", Json::object()},
                                             {"details", {{"qrySubconceptosConfiguracion", Json::array({line})}}}}})}};
        return calls.reply("TdmPolizas.AS_ApplyUpdates", {"dspConceptosPoliza", delta, 0});
    };
    Json refused = apply({{"op", "update"}, {"old", old}, {"new", {{"formula_calculada", "OTRA"}}}});
    EXPECT_EQ(refused.value("error", ""),
              "El campo formula_calculada del proveedor dspConceptosPoliza es de solo lectura.");

    Json ok = apply({{"op", "update"}, {"old", old}, {"new", {{"formula", "(VTMAG)"}, {"descripcion_reemplaza", true}}}});
    ASSERT_EQ(ok.value("result", Json()), Json::array({0, Json::array()})) << ok.dump();
    EXPECT_EQ(test::count(R"(select count(*) from subconceptos_configuracion
                              where concepto_poliza_id = 2 and formula = '(VTMAG)' and descripcion_reemplaza)"),
              1);

    // Renumbering the concept carries its lines along.
    Json delta = {{"rows", Json::array({{{"op", "update"}, {"old", concepto}, {"new", {{"concepto_poliza_id", 9}}}}})}};
    // The delta contains no line rows, so the line moves from concept 2 to 9 through the change of
    // the header's key alone. Its formula must still be the one saved by the accepted update.
    calls.result("TdmPolizas.AS_ApplyUpdates", {"dspConceptosPoliza", delta, 0});
    EXPECT_EQ(lineas(1, 9), (std::vector<std::string>{"1:1:(VTMAG)"}));
}

}  // namespace
}  // namespace zf
