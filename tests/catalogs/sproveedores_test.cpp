/*
 * Checks the supplier module: saving a supplier with its contacts and parameters, the lookups and
 * id generators, the filtered grid, the plain lists and the providers. A save takes three data
 * sets in one call, whose column order is fixed by the constants below, and the tests then read
 * the tables to see what was stored or undone. Rows needed just for reading are inserted directly
 * by alta, without passing through the save. SetUp links companies 3, 4 and 9, so rows of another
 * company stay out because of the filter and not for lack of access. The last test repeats a save
 * and its lookups over a real server.
 */
#include "links.h"
#include "../organisation/datasets.h"
#include "fixtures.h"

namespace zf {
namespace {

// The rows built by proveedor follow this order by position. A column added or moved here needs
// the same change there and in the server test at the end, or values land under the wrong names.
const std::vector<std::string> kProveedor = {
    "proveedor_id", "clave", "empresa_id", "descripcion", "rfc", "dias_credito", "estatus", "razon_social",
    "calle", "num_ext", "num_int", "colonia", "cp", "ciudad_id", "entidad_federativa_id", "pais_id",
    "desglosa_impuestos", "cuenta_contable_id"};
const std::vector<std::string> kContacto = {"proveedor_id", "nombre", "primer_apellido", "segundo_apellido",
                                            "telefono", "movil", "correo", "tipo", "estatus", "empresa_id"};
const std::vector<std::string> kParametro = {"clave", "valor", "sucursal_id"};

class SProveedoresTest : public ::testing::Test {
protected:
    void SetUp() override { calls.loginAs(1); test::linkWithBranches(1, {3, 4, 9}); }

    // Key 7 and company 3 are fixed, so saves with the same id differ only in credit days and
    // name. The legal name is the name plus " SA".
    static Json proveedor(int id, int diasCredito, const std::string& nombre = "GAS DEL NORTE") {
        return test::datasetJson(kProveedor, {{id, 7, 3, nombre, "GNO010101AAA", diasCredito, "AC", nombre + " SA",
                                               "JUAREZ", "10", nullptr, "CENTRO", "58000", 1, 16, 1, true, "2100-01"}});
    }
    static Json contactos(std::vector<std::vector<Json>> rows) { return test::datasetJson(kContacto, rows); }
    // The supplier and company can be set apart from those of the supplier being saved, which lets
    // a test send a contact that belongs elsewhere.
    static std::vector<Json> contacto(int proveedor, const std::string& nombre, int empresa = 3) {
        return {proveedor, nombre, "PEREZ", "LOPEZ", "4431112233", "4439998877", "a@b.mx", 1, "AC", empresa};
    }
    static Json parametros(std::vector<std::vector<Json>> rows) { return test::datasetJson(kParametro, rows); }

    void guardar(const Json& p, const Json& c, const Json& params) {
        calls.result("TdmSProveedores.guardarProveedor", {p, c, params});
    }

    // A supplier row of company 3 as the grid reads it.
    static void alta(int id, int clave, const std::string& descripcion, const std::string& razon, const Json& numInt,
                     const Json& colonia) {
        test::sql().exec(R"(
            insert into proveedores (proveedor_id, clave, empresa_id, descripcion, rfc, razon_social, calle, num_ext,
                                     num_int, colonia, ciudad_id, entidad_federativa_id, pais_id)
            values ($1, $2, 3, $3, 'RFC' || $2, $4, 'HIDALGO', '5', $5, $6, 20, 16, 1))",
                         id, clave, descripcion, razon, numInt.is_null() ? Value() : Value(numInt.get<std::string>()),
                         colonia.is_null() ? Value() : Value(colonia.get<std::string>()));
    }

    test::Calls calls;
};

TEST_F(SProveedoresTest, GuardarProveedorInsertsThenUpdatesAndReplacesTheContactsOnTheSavedSupplier) {
    // The id 500 is chosen by the caller and no such row exists yet, so this first save inserts.
    guardar(proveedor(500, 30), contactos({contacto(500, "ANA"), contacto(500, "LUIS")}), parametros({}));
    auto r = test::sql().one("select clave, empresa_id, dias_credito, descripcion, desglosa_impuestos from proveedores");
    EXPECT_EQ(test::count("select count(*) from proveedores where proveedor_id = 500"), 1);
    EXPECT_EQ(r.get<int>(0, "dias_credito"), 30) << "the credit days entered are kept";
    EXPECT_TRUE(r.get<bool>(0, "desglosa_impuestos"));

    // A stale contact row naming supplier 77 of company 9 still lands on supplier 500 of company 3.
    guardar(proveedor(500, 45, "GAS DEL SUR"), contactos({contacto(500, "ANA"), contacto(77, "EVA", 9)}),
            parametros({}));
    EXPECT_EQ(test::sql().value<int>("select dias_credito from proveedores where proveedor_id = 500"), 45);
    // The query has no condition on purpose of its shape: it reads the single supplier row,
    // because the second save with id 500 updates instead of adding another.
    EXPECT_EQ(test::sql().value<std::string>("select descripcion from proveedores"), "GAS DEL SUR");
    EXPECT_EQ(test::count("select count(*) from proveedores_contactos"), 2) << "replaced, not added";
    // Both contacts must carry supplier 500 and company 3. The ids sent in the EVA row, 77 and 9,
    // are overridden by those of the supplier saved with it.
    EXPECT_EQ(test::count("select count(*) from proveedores_contactos where proveedor_id = 500 and empresa_id = 3"), 2);
    EXPECT_EQ(test::sql().value<std::string>("select string_agg(nombre, ',' order by nombre) from proveedores_contactos"),
              "ANA,EVA");

    // An empty contact set is taken literally: it removes the stored contacts instead of leaving
    // them as they were.
    guardar(proveedor(500, 45), contactos({}), parametros({}));
    EXPECT_EQ(test::count("select count(*) from proveedores_contactos"), 0);
}

TEST_F(SProveedoresTest, GuardarProveedorKeepsTheParametersPerBranchAndAFailingOneUndoesTheWholeSave) {
    guardar(proveedor(500, 30), contactos({contacto(500, "ANA")}), parametros({{"TPAGO", "CONTADO", 10}}));
    EXPECT_EQ(test::sql().value<std::string>(R"(select valor from proveedores_parametros
                                                 where clave = 'TPAGO' and empresa_id = 3 and sucursal_id = 10
                                                   and proveedor_id = 500)"),
              "CONTADO");

    // The second parameter has no branch: the save fails and the supplier, contacts and parameters stay as they were.
    std::string e = calls.error("TdmSProveedores.guardarProveedor",
                                {proveedor(500, 90, "CAMBIADO"), contactos({}),
                                 parametros({{"TPAGO", "CREDITO", 10}, {"LIMITE", "5", nullptr}})});
    // The error carries two prefixes, the outer method and then the inner one that failed, because
    // the save stores each parameter through guardarParametro.
    const std::string prefijo = "Error en TdmSProveedores.guardarProveedor. TdmSProveedores.guardarParametro ";
    EXPECT_EQ(e.rfind(prefijo, 0), 0u) << e;
    // The message must name the column that lacked a value.
    EXPECT_NE(e.find("sucursal_id"), std::string::npos) << e;
    // The supplier was sent with the name CAMBIADO and 90 days, and still reads as in the first
    // save.
    EXPECT_EQ(test::sql().value<std::string>("select descripcion || '/' || dias_credito from proveedores"),
              "GAS DEL NORTE/30");
    EXPECT_EQ(test::count("select count(*) from proveedores_contactos"), 1);
    // The first parameter of the failed call, CREDITO for branch 10, was valid by itself. It must
    // be undone too, so the old CONTADO remains.
    EXPECT_EQ(test::sql().value<std::string>("select string_agg(valor, ',') from proveedores_parametros"), "CONTADO");

    // The same rule for a new supplier: the parameter without a key fails, and neither supplier
    // 600 nor its contact may stay behind.
    e = calls.error("TdmSProveedores.guardarProveedor",
                    {proveedor(600, 1), contactos({contacto(600, "EVA")}), parametros({{nullptr, "X", 10}})});
    EXPECT_EQ(e.rfind(prefijo, 0), 0u) << e;
    EXPECT_EQ(test::count("select count(*) from proveedores where proveedor_id = 600"), 0);
    EXPECT_EQ(test::count("select count(*) from proveedores_contactos where proveedor_id = 600"), 0);

    // A save without a supplier row is refused with its own message, before any question of
    // contacts or parameters.
    e = calls.error("TdmSProveedores.guardarProveedor", {test::datasetJson(kProveedor, {}), contactos({}),
                                                         parametros({})});
    EXPECT_EQ(e, "Error en TdmSProveedores.guardarProveedor. No se recibió el proveedor.");
}

TEST_F(SProveedoresTest, GuardarParametroKeepsOneRowPerKeyAndTheLookupsAnswerZeroWhenNothingMatches) {
    // The first two calls share key, supplier, branch and company, so the second overwrites the
    // value. The third differs in branch and makes a row of its own, which the lookup for branch
    // 10 must not show.
    calls.result("TdmSProveedores.guardarParametro", {"TPAGO", "CONTADO", 500, 10, 3});
    calls.result("TdmSProveedores.guardarParametro", {"TPAGO", "CREDITO", 500, 10, 3});
    calls.result("TdmSProveedores.guardarParametro", {"TPAGO", "OTRA SUCURSAL", 500, 11, 3});
    // The lookup takes branch, company and supplier, while guardarParametro takes supplier, branch
    // and company. Since these are all plain numbers, a swapped order would not be noticed by
    // type.
    auto t = test::table(calls.result("TdmSProveedores.obtenerParametrosProveedores", {10, 3, 500})[0]);
    ASSERT_EQ(t->rowCount(), 1u);
    EXPECT_EQ(t->cell(0, "valor").asString(), "CREDITO");

    // The two nulls hold the places of the out values, the supplier id and its credit days. An
    // unknown rfc gives 0 for both.
    EXPECT_EQ(calls.result("TdmSProveedores.getIdProveedorXRFC", {3, "XAXX010101000", nullptr, nullptr}),
              Json::array({0, 0}));
    // Supplier 41 is inserted first and has 15 credit days, and both end up with the same rfc. The
    // expected answer of 40 and 0 shows that the smaller id wins, not the older row or the one
    // with days set.
    alta(41, 1, "A", "A SA", nullptr, nullptr);
    test::sql().exec("update proveedores set rfc = 'GNO010101AAA', dias_credito = 15 where proveedor_id = 41");
    alta(40, 2, "B", "B SA", nullptr, nullptr);
    test::sql().exec("update proveedores set rfc = 'GNO010101AAA' where proveedor_id = 40");
    EXPECT_EQ(calls.result("TdmSProveedores.getIdProveedorXRFC", {3, "GNO010101AAA", nullptr, nullptr}),
              Json::array({40, 0}))
        << "the first supplier by id; no credit days read as 0";
    // The rfc exists in company 3 only, so company 4 gets zeros.
    EXPECT_EQ(calls.result("TdmSProveedores.getIdProveedorXRFC", {4, "GNO010101AAA", nullptr, nullptr}),
              Json::array({0, 0}));

    // Two calls in a row must give consecutive numbers, even though no supplier is saved between
    // them. The contact ids are checked the same way.
    int a = calls.result("TdmSProveedores.nextProveedorId")[0].get<int>();
    EXPECT_EQ(calls.result("TdmSProveedores.nextProveedorId")[0].get<int>(), a + 1);
    int c = calls.result("TdmSProveedores.nextProveedorContactoId")[0].get<int>();
    EXPECT_EQ(calls.result("TdmSProveedores.nextProveedorContactoId")[0].get<int>(), c + 1);
}

TEST_F(SProveedoresTest, TheGridFiltersCaseSensitivelyAndShowsWhatAnAddressHas) {
    test::sql().exec("insert into paises (pais_id, nombre) values (1, 'MEXICO')");
    test::sql().exec("insert into entidades_federativas (entidad_federativa_id, nombre, pais_id) values (16, 'MICHOACAN', 1)");
    // Municipality id 20 exists in two states. The grid must match on the state as well, or each
    // supplier would appear twice, once with OTRO ESTADO.
    test::sql().exec(R"(insert into municipios (municipio_id, entidad_federativa_id, nombre, pais_id)
                        values (20, 16, 'MORELIA', 1), (20, 17, 'OTRO ESTADO', 1))");
    // Rows go in out of order, 3, 1, 2, so that the expected "1,2,3" shows the grid sorts them.
    alta(3, 30, "Gas de Oriente", "ORIENTE SA", "B", "CENTRO");
    alta(1, 10, "GAS DEL NORTE", "NORTE SA", nullptr, "CENTRO");
    alta(2, 20, "PETROLEOS", "COMBUSTIBLES SA", nullptr, nullptr);
    // A supplier of company 9 whose name would match the "GAS" filter; it must never show in the
    // grid of company 3.
    test::sql().exec("insert into proveedores (proveedor_id, clave, empresa_id, descripcion) values (4, 40, 9, 'GAS')");

    // A key of 0 and empty texts mean no filter, and the company is always 3.
    auto grid = [&](int clave, const std::string& rfc, const std::string& nombre) {
        return calls.result("TdmSProveedores.obtenerProveedoresGrid", {3, clave, rfc, nombre})[0];
    };
    Json todos = grid(0, "", "");
    EXPECT_EQ(test::column(todos, "proveedor_id"), "1,2,3");
    auto t = test::table(todos);
    EXPECT_EQ(t->cell(0, "direccion").asString(), "HIDALGO EXT. 5 COL. CENTRO, MORELIA, MICHOACAN, MEXICO");
    // The parts of an address treat null differently: a missing inner number drops its "INT."
    // label as well, while a missing colonia keeps "COL." with nothing after it.
    EXPECT_EQ(t->cell(1, "direccion").asString(), "HIDALGO EXT. 5 COL. , MORELIA, MICHOACAN, MEXICO");
    EXPECT_EQ(t->cell(2, "direccion").asString(), "HIDALGO EXT. 5 INT. B COL. CENTRO, MORELIA, MICHOACAN, MEXICO");
    EXPECT_EQ(t->cell(0, "razon_social").asString(), "NORTE SA") << "every supplier column comes along";

    struct Caso {
        int clave;
        const char* rfc;
        const char* nombre;
        const char* ids;
    };
    // Names match on any part of the text. "P%S" finds PETROLEOS because the caller's "%" also
    // works as a wildcard. Filters add up: key 10 is supplier 1 and RFC30 is supplier 3, so
    // together they find nothing.
    const Caso casos[] = {
        {0, "", "GAS", "1"},              // "Gas de Oriente" differs in case
        {0, "", "Gas", "3"},
        {0, "", "COMBUSTIBLES", "2"},     // the legal name counts too
        {0, "", "GAS_DEL", "1"},          // the caller's "_" is a wildcard
        {0, "", "P%S", "2"},
        {20, "", "", "2"},
        {0, "RFC30", "", "3"},
        {10, "RFC30", "", ""},
    };
    for (const auto& c : casos)
        EXPECT_EQ(test::column(grid(c.clave, c.rfc, c.nombre), "proveedor_id"), c.ids) << c.nombre << c.clave << c.rfc;
}

TEST_F(SProveedoresTest, ListsAndTheProviderCarryTheSupplierWithItsContacts) {
    // Supplier 2 is inserted before supplier 1, so the expected order has to come from the queries
    // and not from the order of insertion.
    alta(2, 20, "B", "B SA", nullptr, nullptr);
    alta(1, 10, "A", "A SA", nullptr, nullptr);
    test::sql().exec("insert into proveedores (proveedor_id, clave, empresa_id, descripcion) values (3, 1, 9, 'C')");
    test::sql().exec(R"(insert into proveedores_contactos (proveedor_id, nombre, empresa_id)
                        values (1, 'ANA', 3), (1, 'LUIS', 3), (2, 'EVA', 3))");
    // The first list keeps to the company asked for, while the second also returns supplier 3 of
    // company 9.
    EXPECT_EQ(test::column(calls.result("TdmSProveedores.obtenerProveedores", {3})[0], "proveedor_id"), "1,2");
    EXPECT_EQ(test::column(calls.result("TdmSProveedores.obtenerProveedoresALL")[0], "proveedor_id"), "1,2,3");

    auto t = test::table(calls.result("TdmSProveedores.AS_GetRecords", {"dspProveedores", {{"proveedor_id", 1}}})[0]);
    ASSERT_EQ(t->rowCount(), 1u);
    // The contacts travel inside the supplier row as a nested data set, here ANA and LUIS. The
    // contact provider below serves the same table on its own, filtered by supplier.
    EXPECT_EQ(t->cell(0, "qryProveedoresContactos").get<DatasetPtr>()->rowCount(), 2u);
    EXPECT_EQ(test::column(calls.result("TdmSProveedores.AS_GetRecords",
                                        {"dspProveedoresContactos", {{"proveedor_id", 2}}})[0],
                           "nombre"),
              "EVA");
    EXPECT_TRUE(calls.reply("TdmSProveedores.obtenerProveedores", {3})["closeSession"].get<bool>());
}

// Over the real server: the save, the out values of the RFC lookup and the close-session flag.
TEST(SProveedoresServerTest, ASupplierSavedOverTheWireIsFoundByItsRfc) {
    // This test does not use the fixture, so neither its login nor its company links apply here;
    // the calls go through the session of LoggedServer.
    test::LoggedServer srv;
    Json p = test::datasetJson(kProveedor, {{9, 1, 3, "GAS", "GAS010101AAA", 20, "AC", "GAS SA", "", "", nullptr, "",
                                             "", 1, 1, 1, false, ""}});
    Json r = srv.call("TdmSProveedores.guardarProveedor", {p, test::datasetJson(kContacto, {}),
                                                            test::datasetJson(kParametro, {{"K", "V", 1}})});
    ASSERT_TRUE(r.contains("result")) << r.dump();
    EXPECT_EQ(r["closeSession"], true);
    // The answer holds the id 9 and the 20 credit days sent in the save, so the out values survive
    // the trip over the wire.
    EXPECT_EQ(srv.result("TdmSProveedores.getIdProveedorXRFC", {3, "GAS010101AAA", nullptr, nullptr}),
              Json::array({9, 20}));
    EXPECT_EQ(test::column(srv.result("TdmSProveedores.obtenerParametrosProveedores", {1, 3, 9})[0], "valor"), "V");
}

}  // namespace
}  // namespace zf
