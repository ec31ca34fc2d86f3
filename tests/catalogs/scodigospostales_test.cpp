/*
 * Checks how postal codes, states and municipalities are added, imported from sheets and listed.
 * Server methods are called by name and the tables are then read with SQL. A call goes through the
 * fixture's calls object or, in the last test, through a logged-in server, and its answer is an
 * array whose first element is the value or dataset. Stored rows are often checked together with
 * the log that bitacora() flattens to text. List tests insert place names already garbled, because
 * the repair shows in what the lists return.
 */
#include "links.h"
#include "fixtures.h"
#include "../organisation/datasets.h"

namespace zf {
namespace {

class CodigosPostalesTest : public ::testing::Test {
protected:
    void SetUp() override { calls.loginAs(7); test::linkCompanies(7, {1}); }
    // Joins the log in id order, each entry as key, origin and user, such as 1000 CP 7. string_agg
    // gives null over no rows, so coalesce turns an empty log into an empty string.
    std::string bitacora() {
        return test::sql().value<std::string>(R"(
            select coalesce(string_agg(clave || ' ' || origen || ' ' || usuario, ',' order by bitacora_geografico_id), '')
              from bitacora_geografico)");
    }
    Json hoja(const std::vector<std::string>& columnas, const std::vector<std::vector<Json>>& filas) {
        return test::datasetJson(columnas, filas);
    }
    test::Calls calls;
};

TEST_F(CodigosPostalesTest, AddingACodeThatIsNoNumberLeavesNoRow) {
    std::string e = calls.error("TdmSCodigosPostales.AgregarCodigoPostal", {"ABCDE", 53, 16, 1, 7});
    EXPECT_EQ(e.rfind("Error en TdmSCodigosPostales.AgregarCodigoPostal ", 0), 0u) << e;
    EXPECT_EQ(test::count("select count(*) from codigos_postales"), 0);
    calls.result("TdmSCodigosPostales.AgregarCodigoPostal", {"01000", 53, 16, 1, 7});
    EXPECT_EQ(bitacora(), "1000 CP 7") << "logged as the number it reads as";
    // The stored code is compared as text with its leading zero: 01000 is found and 1000 is not,
    // although the log shows 1000 for the same row.
    EXPECT_EQ(calls.result("TdmSCodigosPostales.ExisteCodigoPostal", {"01000"})[0], true);
    EXPECT_EQ(calls.result("TdmSCodigosPostales.ExisteCodigoPostal", {"1000"})[0], false);
}

TEST_F(CodigosPostalesTest, ListsRepairThePlaceNamesAndOrderByStateThenMunicipality) {
    auto& s = test::sql();
    // Ã© is what the two UTF-8 bytes of é look like when read as Latin-1; the lists give it back
    // as the capital É.
    s.exec("insert into paises (pais_id, nombre) values (1, 'MÃ©XICO')");
    // In the second name, chr(131) and Â stand before Ã©, and the four characters together must
    // come back as one É with nothing left over.
    s.exec(R"(insert into entidades_federativas (entidad_federativa_id, nombre) values
        (16, 'MICHOACÃ¡N'), (9, 'CIUDAD DE M' || chr(131) || 'Â' || 'Ã©XICO'))");
    // Seventy pairs are 140 characters, which repair to 70 letters and are then cut to 60. Cutting
    // the raw text to 60 characters first would leave only 30 letters.
    s.exec(R"(insert into municipios (municipio_id, entidad_federativa_id, nombre) values
        (53, 16, 'MORELIA'), (7, 16, repeat('Ã©', 70)), (2, 9, 'Ã' || chr(173) || 'Ã³Ãº Ã±'))");
    // Municipality 99 has no row in municipios; its code must still be listed, with a null city.
    s.exec(R"(insert into codigos_postales (codigo_postal, municipio_id, entidad_federativa_id, pais_id) values
        ('58000', 53, 16, 1), ('58000', 7, 16, 1), ('58000', 2, 9, 1), ('58000', 99, 16, 1), ('01000', 2, 9, 1))");
    auto t = test::table(calls.result("TdmSCodigosPostales.ObtenerCodigosPostales", {"58000"})[0]);
    ASSERT_EQ(t->rowCount(), 4u);
    // State 9 comes before state 16, and the cell checks below rely on these row positions.
    EXPECT_EQ(test::columna(t, "municipio_id"), (std::vector<std::string>{"2", "7", "53", "99"}));
    EXPECT_EQ(t->cell(0, "ciudad").asString(), "ÍÓÚ Ñ");
    EXPECT_EQ(t->cell(0, "estado").asString(), "CIUDAD DE MÉXICO");
    EXPECT_EQ(t->cell(1, "estado").asString(), "MICHOACÁN");
    std::string sesenta;
    for (int i = 0; i < 60; ++i) sesenta += "É";
    EXPECT_EQ(t->cell(1, "ciudad").asString(), sesenta) << "cut to 60 letters, none split";
    EXPECT_EQ(t->cell(2, "pais").asString(), "MÉXICO");
    EXPECT_TRUE(t->cell(3, "ciudad").isNull());

    t = test::table(calls.result("TdmSCodigosPostales.ObtenerCodigosPostalesTODOS")[0]);
    // Both codes of municipality 2, 58000 and 01000, stand together at the top, so the place
    // outranks the code in the order.
    EXPECT_EQ(test::columna(t, "municipio_id"), (std::vector<std::string>{"2", "2", "7", "53", "99"}));
    EXPECT_EQ(t->cell(1, "ciudad").asString(), "ÍÓÚ Ñ");
    EXPECT_GE(t->findColumn("fecha"), 0) << "every column of the code rows";
    EXPECT_EQ(test::table(calls.result("TdmSCodigosPostales.ObtenerTodosCodigosPostales")[0])->rowCount(), 5u);
}

TEST_F(CodigosPostalesTest, ImportOfCodesSkipsRepeatsAndEmptyCodesAndCountsTheRest) {
    // The code alone decides what a repeat is: the second 01000 names another municipality and is
    // still dropped, so the first row wins. With the empty code skipped too, 4 rows count as 2.
    Json filas = hoja({"Codigo", "IDMunicipio", "IDEntidad"},
                      {{"01000", 2, 9}, {"01000", 3, 9}, {"", 4, 9}, {"01010", 2, 9}});
    EXPECT_EQ(calls.result("TdmImportExcel.GuardarImportados", {filas, "CP", 7})[0], 2);
    EXPECT_EQ(test::sql().value<std::string>(
                  "select string_agg(codigo_postal || ' ' || municipio_id || ' ' || pais_id, ',' order by codigo_postal) from codigos_postales"),
              "01000 2 1,01010 2 1");
    EXPECT_EQ(bitacora(), "1000 CP 7,1010 CP 7");
    EXPECT_EQ(calls.result("TdmImportExcel.GuardarImportados", {filas, "CP", 7})[0], 0) << "the same sheet again adds nothing";
    EXPECT_EQ(test::count("select count(*) from codigos_postales"), 2);
    EXPECT_EQ(test::count("select count(*) from bitacora_geografico"), 2);
}

TEST_F(CodigosPostalesTest, ImportFailsWholeOnACodeThatIsNoNumberOrARepeatedState) {
    // 01000 is valid and comes first, so it would stay behind if rows were kept up to the failing
    // one.
    Json codigos = hoja({"Codigo", "IDMunicipio", "IDEntidad"}, {{"01000", 2, 9}, {"ABCDE", 2, 9}});
    std::string e = calls.error("TdmImportExcel.GuardarImportados", {codigos, "CP", 7});
    EXPECT_EQ(e.rfind("Error en TdmImportExcel.GuardarImportados ", 0), 0u) << e;
    // A repeated state id is an error, unlike a repeated postal code, which is skipped.
    Json estados = hoja({"IDEntidad", "EFNameE"}, {{1, "AGUASCALIENTES"}, {1, "OTRA"}});
    e = calls.error("TdmImportExcel.GuardarImportados", {estados, "EF", 7});
    EXPECT_EQ(e.rfind("Error en TdmImportExcel.GuardarImportados ", 0), 0u) << e;
    EXPECT_EQ(test::count("select count(*) from codigos_postales") + test::count("select count(*) from entidades_federativas") +
                  test::count("select count(*) from bitacora_geografico"),
              0);
}

TEST_F(CodigosPostalesTest, ImportOfStatesAndMunicipalitiesAndAnUnknownOrigin) {
    Json estados = hoja({"IDEntidad", "EFNameE"}, {{1, "AGUASCALIENTES"}, {2, "BAJA CALIFORNIA"}});
    EXPECT_EQ(calls.result("TdmImportExcel.GuardarImportados", {estados, "EF", 7})[0], 2);
    // Municipality ids restart in each state, so id 1 under states 1 and 2 makes two rows. The log
    // keeps just the municipality id, hence two equal entries 1 MP 7.
    Json municipios = hoja({"IDMunicipio", "Municipio", "IDEntidad"}, {{1, "AGUASCALIENTES", 1}, {1, "ENSENADA", 2}});
    EXPECT_EQ(calls.result("TdmImportExcel.GuardarImportados", {municipios, "MP", 7})[0], 2);
    EXPECT_EQ(bitacora(), "1 EF 7,2 EF 7,1 MP 7,1 MP 7");
    EXPECT_EQ(test::sql().value<std::string>("select string_agg(nombre || pais_id, ',' order by entidad_federativa_id) from municipios"),
              "AGUASCALIENTES1,ENSENADA1");
    // An unknown origin answers 0 without an error and logs nothing, so the log stays at the 4
    // entries from above.
    EXPECT_EQ(calls.result("TdmImportExcel.GuardarImportados", {estados, "XX", 7})[0], 0);
    EXPECT_EQ(test::count("select count(*) from bitacora_geografico"), 4);
}

TEST_F(CodigosPostalesTest, ProviderReadsEveryRowOfTheCode) {
    // Two municipalities share 58000 and both rows must come back; 58001 would raise the count if
    // the parameter were ignored.
    test::sql().exec(R"(insert into codigos_postales (codigo_postal, municipio_id, entidad_federativa_id, pais_id)
                        values ('58000', 53, 16, 1), ('58000', 7, 16, 1), ('58001', 7, 16, 1))");
    auto t = test::table(calls.result("TdmSCodigosPostales.AS_GetRecords", {"dspCodigoPostal", {{"codigo_postal", "58000"}}})[0]);
    EXPECT_EQ(t->rowCount(), 2u);
}

TEST(CodigosPostalesServerTest, ASheetImportedThroughTheServerIsListedRepaired) {
    // chr(131) and Â are dropped, but Ã followed by N is no pair to repair and stays.
    test::sql().exec(R"(insert into municipios (municipio_id, entidad_federativa_id, nombre)
                        values (53, 16, 'LE' || chr(131) || 'Â' || 'ÃN'))");
    test::LoggedServer s;
    Json hoja = test::datasetJson({"Codigo", "IDMunicipio", "IDEntidad"}, {{"58000", 53, 16}, {"58000", 54, 16}});
    EXPECT_EQ(s.result("TdmImportExcel.GuardarImportados", {hoja, "CP", 1})[0], 1);
    auto t = test::table(s.result("TdmSCodigosPostales.ObtenerCodigosPostales", {"58000"})[0]);
    ASSERT_EQ(t->rowCount(), 1u);
    EXPECT_EQ(t->cell(0, "ciudad").asString(), "LEÃN") << "only the listed pairs are repaired";
    // A sheet lacking the expected columns fails instead of counting as 0 imported rows.
    std::string e = s.error("TdmImportExcel.GuardarImportados", {test::datasetJson({"Clave"}, {{"1"}}), "CP", 1});
    EXPECT_EQ(e.rfind("Error en TdmImportExcel.GuardarImportados ", 0), 0u) << e;
}

}  // namespace
}  // namespace zf
