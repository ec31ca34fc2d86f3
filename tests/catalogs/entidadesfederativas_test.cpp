/*
 * Exercises the catalogues of states and municipalities together with the log that records their
 * changes. Each add or rename is made by remote call as user 7, and the tests then read the place
 * and its log row to see that the two agree. The fixture condenses the log into one string, so a
 * missing, extra or misordered entry shows up as a plain text difference.
 */
#include "links.h"
#include "fixtures.h"

namespace zf {
namespace {

class GeograficoTest : public ::testing::Test {
protected:
    void SetUp() override {
        calls.loginAs(7);
        test::linkCompanies(7, {1});
        // The user row is needed for the log listing, which shows the user's name and not just the
        // id.
        test::sql().exec("insert into usuarios (usuario_id, clave, nombre) values (7, 'ANA', 'ANA LOPEZ')");
    }
    // Returns the log rows in the order they were written, separated by commas, or an empty string
    // for an empty log. A null remark is spelled "null" because joining with SQL null would make
    // the whole entry null and string_agg would skip it.
    std::string bitacora() {
        return test::sql().value<std::string>(R"(
            select coalesce(string_agg(clave || ' ' || origen || ' ' || tipo || ' ' || usuario || ' ' ||
                                       coalesce(observaciones, 'null'), ',' order by bitacora_geografico_id), '')
              from bitacora_geografico)");
    }
    // A log that refuses every row of one origin.
    void bitacoraRechaza(const char* origen) {
        // "Not valid" skips the check of rows already stored, while new rows are still checked.
        // The next log insert with this origin therefore fails.
        test::sql().exec(std::string("alter table bitacora_geografico add constraint rechaza check (origen <> '") + origen +
                         "') not valid");
    }
    test::Calls calls;
};

TEST_F(GeograficoTest, AddingAStateWritesItInCountryOneWithOneLogRow) {
    // The parameters are user, state id and name. The country is not passed: the row gets country
    // 1.
    calls.result("TdmEntidadesFederativas.AgregarEntidadFederativas", {7, 33, "X"});
    EXPECT_EQ(test::sql().value<std::string>(R"(select nombre || ' ' || pais_id || ' ' || usuario from entidades_federativas
                                                 where entidad_federativa_id = 33 and fecha_modificacion is not null)"),
              "X 1 7");
    EXPECT_EQ(bitacora(), "33 EF M 7 null");
    // State 33 already exists, so the second add fails, and the log must not gain a row for it.
    std::string e = calls.error("TdmEntidadesFederativas.AgregarEntidadFederativas", {7, 33, "OTRA"});
    EXPECT_EQ(e.rfind("Error en TdmEntidadesFederativas.AgregarEntidadFederativas ", 0), 0u) << e;
    EXPECT_EQ(bitacora(), "33 EF M 7 null");
}

TEST_F(GeograficoTest, AStateWhoseLogRowFailsIsNotAdded) {
    bitacoraRechaza("EF");
    std::string e = calls.error("TdmEntidadesFederativas.AgregarEntidadFederativas", {7, 33, "X"});
    EXPECT_EQ(e.rfind("Error en TdmEntidadesFederativas.AgregarEntidadFederativas ", 0), 0u) << e;
    // The state and its log row stand or fall together: when the log insert is refused, no state
    // may remain.
    EXPECT_EQ(test::count("select count(*) from entidades_federativas"), 0);
}

TEST_F(GeograficoTest, ARenameIsLoggedWithBothNamesAndListedFirstWithTheUsersName) {
    calls.result("TdmEntidadesFederativas.AgregarEntidadFederativas", {7, 33, "X"});
    calls.result("TdmEntidadesFederativas.ActualizarEntidadFederativas", {7, 33, "Y"});
    EXPECT_EQ(test::sql().value<std::string>("select nombre from entidades_federativas where entidad_federativa_id = 33"), "Y");
    auto t = test::table(calls.result("TdmBitacoraGeografica.ObtenerBitacoraGeografica", {"EF", 33})[0]);
    ASSERT_EQ(t->rowCount(), 2u);
    // The newest entry comes first, so row 0 is the rename and row 1 the original add, which has
    // no remark.
    EXPECT_EQ(t->cell(0, "observaciones").asString(), "Antes X / Despues Y");
    EXPECT_EQ(t->cell(0, "nombre").asString(), "ANA LOPEZ");
    EXPECT_TRUE(t->cell(1, "observaciones").isNull());
    // The same number under origin MP finds nothing, as states and municipalities share the log
    // and are told apart by origin.
    EXPECT_EQ(test::table(calls.result("TdmBitacoraGeografica.ObtenerBitacoraGeografica", {"MP", 33})[0])->rowCount(), 0u);
}

TEST_F(GeograficoTest, RenamingAPlaceThatDoesNotExistChangesAndLogsNothing) {
    calls.result("TdmEntidadesFederativas.ActualizarEntidadFederativas", {7, 40, "Y"});
    calls.result("TdmMunicipios.Actualizar", {"Y", 16, 7, 53});
    // A rename that finds no row is not an error, and it must not leave a log entry for a change
    // that did not happen.
    EXPECT_EQ(bitacora(), "");
    EXPECT_EQ(test::count("select count(*) from entidades_federativas") + test::count("select count(*) from municipios"), 0);
}

TEST_F(GeograficoTest, StateLookupsAndTheNextId) {
    // An empty table gives 1. With 16 and 9 stored the result is the largest plus one, 17.
    EXPECT_EQ(calls.result("TdmEntidadesFederativas.GetConsecutivo")[0], 1);
    test::sql().exec("insert into entidades_federativas (entidad_federativa_id, nombre) values (16, 'MICHOACAN'), (9, 'CDMX')");
    EXPECT_EQ(calls.result("TdmEntidadesFederativas.GetConsecutivo")[0], 17);
    EXPECT_EQ(test::column(calls.result("TdmEntidadesFederativas.ObtenerEntidadesFederativas")[0], "nombre"), "CDMX,MICHOACAN");
    EXPECT_EQ(calls.result("TdmEntidadesFederativas.ExisteEntidadNombre", {"CDMX"})[0], true);
    EXPECT_EQ(calls.result("TdmEntidadesFederativas.ExisteEntidadNombre", {"cdmx"})[0], false);
    EXPECT_EQ(calls.result("TdmEntidadesFederativas.ExisteEntidadId", {9})[0], true);
    EXPECT_EQ(calls.result("TdmEntidadesFederativas.ExisteEntidadId", {10})[0], false);
    // Cascade also drops whatever depends on the table, which would otherwise block the drop.
    test::sql().exec("drop table entidades_federativas cascade");
    std::string e = calls.error("TdmEntidadesFederativas.GetConsecutivo");
    const std::string prefijo = "Error en TdmEntidadesFederativas.GetConsecutivo";
    EXPECT_EQ(e.rfind(prefijo, 0), 0u) << e;
    // The text after the prefix must equal the database's message exactly, so an added blank would
    // fail here. The other methods' prefixes in these tests end in one.
    EXPECT_EQ(e.substr(prefijo.size()), test::dbError("select 1 from entidades_federativas")) << "no blank after the prefix";
}

TEST_F(GeograficoTest, MunicipalitiesAreAddedRenamedAndTheirPairChecked) {
    test::sql().exec("insert into entidades_federativas (entidad_federativa_id, nombre) values (16, 'MICHOACAN'), (1, 'AGUASCALIENTES')");
    // Number 53 is used in two states on purpose: a municipality is identified by number and state
    // together. HUERFANO goes to state 99, which does not exist, and is accepted.
    calls.result("TdmMunicipios.AgregarMunicipio", {"MORELIA", 16, 53, 7});
    calls.result("TdmMunicipios.AgregarMunicipio", {"CALVILLO", 1, 53, 7});
    calls.result("TdmMunicipios.AgregarMunicipio", {"HUERFANO", 99, 1, 7});
    // The last two parameters are swapped compared with AgregarMunicipio: here the user comes
    // before the municipality number.
    calls.result("TdmMunicipios.Actualizar", {"MORELIA CENTRO", 16, 7, 53});
    EXPECT_EQ(bitacora(), "53 MP M 7 null,53 MP M 7 null,1 MP M 7 null,53 MP M 7 Antes MORELIA / Despues MORELIA CENTRO");
    // The rename in state 16 must leave number 53 of state 1 untouched.
    EXPECT_EQ(test::sql().value<std::string>("select nombre from municipios where entidad_federativa_id = 1"), "CALVILLO");
    // The answer is false for a pair that is already stored and true for one that is still free.
    EXPECT_EQ(calls.result("TdmMunicipios.ExisteRelacionMunicipioEntidad", {53, 16})[0], false);
    EXPECT_EQ(calls.result("TdmMunicipios.ExisteRelacionMunicipioEntidad", {54, 16})[0], true);
    std::string e = calls.error("TdmMunicipios.AgregarMunicipio", {"OTRO", 16, 53, 7});
    EXPECT_EQ(e.rfind("Error en TdmMunicipios.AgregarMunicipio ", 0), 0u) << e;

    auto t = test::table(calls.result("TdmMunicipios.obtenerMunicipiosTODOS")[0]);
    EXPECT_EQ(test::columna(t, "Municipio"), (std::vector<std::string>{"CALVILLO", "MORELIA CENTRO"})) << "inner join";
    EXPECT_EQ(test::columna(t, "Entidad_Federativa"), (std::vector<std::string>{"AGUASCALIENTES", "MICHOACAN"}));
    t = test::table(calls.result("TdmMunicipios.ObtenerMunTODOS")[0]);
    // This list keeps HUERFANO, whose state is missing, so it has three rows where the joined one
    // has two.
    EXPECT_EQ(t->rowCount(), 3u);
    t = test::table(calls.result("TdmMunicipios.obtenerMunicipios", {16})[0]);
    EXPECT_EQ(test::columna(t, "nombre"), (std::vector<std::string>{"MORELIA CENTRO"}));
}

}  // namespace
}  // namespace zf
