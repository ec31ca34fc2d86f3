/*
 * Exercises the dispatcher, unit of measure and other-products modules. Rows are inserted directly
 * with SQL or fixture helpers and read back through remote calls, except for one test that takes
 * the units module out of the registry and creates it itself. Most cases place a near miss beside
 * the expected row, such as another company, branch or table name, to show which columns a query
 * filters on.
 */
#include "links.h"
#include "estacion.h"

namespace zf {
namespace {

class DespachadorTest : public ::testing::Test {
protected:
    void SetUp() override { calls.loginAs(1); test::linkWithBranches(1, {1, 2, 3}); }
    // Inserts an active dispatcher and returns its generated id. A JSON null for a name part is
    // stored as SQL null, and an empty barcode becomes null through nullif. Every row gets clave
    // 1, so tests must tell dispatchers apart by id.
    static int despachador(int empresa, const Json& nombre, const Json& paterno, const Json& materno,
                           const std::string& codigo = "") {
        return test::sql().value<int>(R"(
            insert into despachadores (empresa_id, clave, nombre, apellido_paterno, apellido_materno, codigo_barras, estatus)
            values ($1, 1, $2, $3, $4, nullif($5, ''), 'AC') returning despachador_id)",
                                      empresa, nombre.is_null() ? Value() : Value(nombre.get<std::string>()),
                                      paterno.is_null() ? Value() : Value(paterno.get<std::string>()),
                                      materno.is_null() ? Value() : Value(materno.get<std::string>()), codigo);
    }
    test::Calls calls;
};

TEST_F(DespachadorTest, obtenerDespachadoresComposesTheNameAndTakesTheBranchsStationId) {
    int a = despachador(1, "JUAN", "PEREZ", "LOPEZ");
    int b = despachador(1, "ROSA", "DIAZ", nullptr);
    int c = despachador(1, "LUIS", nullptr, "SOLO");
    despachador(2, "OTRA", "EMPRESA", "X");
    test::equivalenciaSO(1, 10, a, "DESPACHADORES", "77");
    // Neither row may give ROSA a station id in branch 10: the first is for branch 11, the second
    // has the right branch but is filed under PRODUCTOS.
    test::equivalenciaSO(1, 11, b, "DESPACHADORES", "88");
    test::equivalenciaSO(1, 10, b, "PRODUCTOS", "99");

    auto t = test::table(calls.result("TdmDespachador.obtenerDespachadores", {1, 10})[0]);
    ASSERT_EQ(t->rowCount(), 3u);
    EXPECT_EQ(t->cell(0, "despachador_id").asInt(), a);
    EXPECT_EQ(t->cell(0, "composite_name").asString(), "JUAN PEREZ LOPEZ");
    // A null maternal surname still leaves its separators, hence the two trailing blanks. They are
    // part of the expected value.
    EXPECT_EQ(t->cell(1, "composite_name").asString(), "ROSA DIAZ  ");
    // A null paternal surname makes the whole composed name null, even though the other two parts
    // are filled.
    EXPECT_TRUE(t->cell(2, "composite_name").isNull()) << c;
    EXPECT_EQ(t->cell(0, "sistema_operacion_id").asString(), "77");
    EXPECT_TRUE(t->cell(1, "sistema_operacion_id").isNull());
    // The column repeats the branch that was asked for, also on a dispatcher without a station id
    // there.
    EXPECT_EQ(t->cell(2, "sucursal_id").asInt(), 10);
}

TEST_F(DespachadorTest, existeCodigoBarrasFindsDispatchersAndTheCompanysLinkedUsers) {
    despachador(1, "JUAN", "PEREZ", "LOPEZ", "D-1");
    despachador(2, "ANA", "RUIZ", "LOPEZ", "D-2");
    test::sql().exec("insert into usuarios (usuario_id, clave, codigo_barras) values (5, 'USR', 'U-5'), (6, 'OTRO', 'U-6')");
    test::sql().exec("insert into usuarios_empresas values (5, 1, 'ZF'), (6, 2, 'ZF')");
    // D-2 and U-6 exist but belong to company 2. The lower-case d-1 shows that the comparison is
    // case-sensitive, and an empty code matches nobody.
    struct Caso {
        const char* codigo;
        bool existe;
    } casos[] = {{"D-1", true}, {"U-5", true}, {"D-2", false}, {"U-6", false}, {"d-1", false}, {"", false}};
    for (const auto& c : casos)
        EXPECT_EQ(calls.result("TdmDespachador.existeCodigoBarras", {1, c.codigo})[0].get<bool>(), c.existe) << c.codigo;
}

TEST_F(DespachadorTest, nextIdDrawsFromTheSequenceAndobtenerDespachadorReadsAnyCompany) {
    int siguiente = calls.result("TdmDespachador.nextId")[0].get<int>();
    // Each call uses up a number even when no dispatcher is inserted, so two calls in a row differ
    // by one.
    EXPECT_EQ(calls.result("TdmDespachador.nextId")[0].get<int>(), siguiente + 1);
    int d = despachador(2, "ANA", "RUIZ", nullptr);
    EXPECT_EQ(test::column(calls.result("TdmDespachador.obtenerDespachador", {d})[0], "nombre"), "ANA");
    // An id that was not handed out gives no rows rather than an error, and joining the column of
    // no rows gives an empty string.
    EXPECT_EQ(test::column(calls.result("TdmDespachador.obtenerDespachador", {d + 100})[0], "nombre"), "");
}

TEST_F(DespachadorTest, UnitsOfMeasure) {
    int litros = test::unidad(1, 4, "LITROS", "LTS");
    int pieza = test::unidad(1, 7, "PIEZA", "PZA");
    // A second unit with the abbreviation PZA, so that the lookup below has to choose. It returns
    // the unit with clave 7, not this one with clave 9.
    test::unidad(1, 9, "PIEZA 2", "PZA");
    test::unidad(2, 30, "OTRA", "OTR");
    // LITROS is used by a fuel product and PIEZA by an other-product, so each of the two in-use
    // checks has one unit that it must not report.
    test::producto(1, 1, "MAGNA", litros);
    test::sql().exec("insert into productos_otros (empresa_id, clave, descripcion, unidad_medida_id) values (1, 1, 'ACEITE', $1)",
                     pieza);
    auto m = [&](const char* method, Json params) {
        return calls.result(std::string("TdmUnidadesMedida.") + method, std::move(params))[0];
    };
    EXPECT_EQ(test::column(m("ObtenerUnidadesMedida", {1}), "clave"), "4,7,9");
    EXPECT_EQ(m("ExisteAbreviatura", {1, "PZA"}), true);
    EXPECT_EQ(m("ExisteAbreviatura", {1, "OTR"}), false);
    EXPECT_EQ(m("getIDxAbreviatura", {1, "PZA"}), pieza);
    // An unknown abbreviation gives 0 instead of an error, so callers have to treat 0 as "not
    // found".
    EXPECT_EQ(m("getIDxAbreviatura", {1, "XXX"}), 0);
    // Claves 4, 7 and 9 give 9. Company 2's clave 30 is ignored, and a company without units gives
    // 0.
    EXPECT_EQ(m("consultLastID", {1}), 9);
    EXPECT_EQ(m("consultLastID", {3}), 0);
    EXPECT_EQ(m("tieneProductos", {1, litros}), true);
    EXPECT_EQ(m("tieneProductos", {1, pieza}), false);
    EXPECT_EQ(m("tieneOtrosProductos", {1, pieza}), true);
    EXPECT_EQ(m("tieneOtrosProductos", {2, pieza}), false);
}

// The host makes this module at start-up: it connects as it is made.
TEST_F(DespachadorTest, TheStartUpUnitsModuleIsTheRealOneAndConnectsOnCreation) {
    const rpc::ClassEntry* e = test::registry()->find("TdmUnidadesMedida");
    ASSERT_NE(e, nullptr);
    ASSERT_NE(e->find("ObtenerUnidadesMedida"), nullptr);
    // The context is built by hand with a fresh session, because the module is created here
    // directly and not through a remote call.
    rpc::CallContext ctx(test::pool(), test::settings(), std::make_shared<rpc::Session>());
    EXPECT_TRUE(e->instantiate(ctx)->db().isOpen());
    EXPECT_TRUE(ctx.closeSession());
}

// The unit's own clave reaches the client as clave_1, beside the product's clave.
TEST_F(DespachadorTest, OtherProductsCarryTheirUnit) {
    int pieza = test::unidad(1, 7, "PIEZA", "PZA");
    int otro = test::sql().value<int>(R"(insert into productos_otros (empresa_id, clave, descripcion, unidad_medida_id, estatus)
                                         values (1, 3, 'ACEITE', $1, 'AC') returning otro_producto_id)",
                                      pieza);
    test::sql().exec("insert into productos_otros (empresa_id, clave, descripcion) values (1, 4, 'SIN UNIDAD'), (2, 1, 'OTRA')");
    Json lista = calls.result("TdmSOtrosProductos.obtenerOtrosProductos", {1})[0];
    EXPECT_EQ(test::column(lista, "descripcion"), "ACEITE,SIN UNIDAD");
    // The empty entry after the comma is the product without a unit: the list keeps such products
    // and leaves the unit blank.
    EXPECT_EQ(test::column(lista, "unidad_medida"), "PIEZA,");

    auto t = test::table(calls.result("TdmSOtrosProductos.obtenerOtroProductoDetalle", {1, otro})[0]);
    ASSERT_EQ(t->rowCount(), 1u);
    // Names and order are both fixed here. The product's text is descripcion_op, while plain
    // descripcion is the unit's text.
    EXPECT_EQ(test::columnNames(t), (std::vector<std::string>{"otro_producto_id", "clave", "descripcion_op", "unidad_medida_id",
                                              "clave_1", "descripcion", "abreviatura"}));
    EXPECT_EQ(t->cell(0, "clave").asInt(), 3);
    EXPECT_EQ(t->cell(0, "clave_1").asInt(), 7);
    EXPECT_EQ(t->cell(0, "descripcion_op").asString(), "ACEITE");
    EXPECT_EQ(t->cell(0, "descripcion").asString(), "PIEZA");
    // The id is valid but the company is not its owner, so the result is empty.
    EXPECT_EQ(test::table(calls.result("TdmSOtrosProductos.obtenerOtroProductoDetalle", {2, otro})[0])->rowCount(), 0u);
}

}  // namespace
}  // namespace zf
