/*
 * Checks the TdmAlmacenes calls against four warehouses made before each test, three in company 1
 * and one in company 2. The tests cover which warehouses a user may list, when a warehouse counts
 * as having consumption centres, the key check, and updates sent through the provider.
 */
#include "fixtures.h"

namespace zf {
namespace {

class AlmacenesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The id is kept because later calls and the update's old row must name this warehouse.
        a10 = test::almacen(1, 10, "A10");
        test::almacen(1, 11, "A11");
        test::almacen(1, 12, "A12");
        test::almacen(2, 20, "A20");
    }
    test::Sucursales sucursales;
    int a10 = 0;
};

TEST_F(AlmacenesTest, ListFollowsTheBranchRuleOfTheUser) {
    // Each row gives the session's user id and name, the branch asked for (0 for none), the user
    // asked about, the application and the keys expected. A20 is in none of them, as it belongs to
    // company 2.
    test::esperaClaves("TdmAlmacenes.obtenerAlmacenes", {
        {2, "SUPERUSER", 0, 2, "ZF", "A10,A11,A12"},  // every branch of the company
        {50, "PEDRO", 0, 50, "ZF", "A10"},            // the user's branches of the application
        {50, "PEDRO", 0, 50, "OV", "A11"},
        {2, "SUPERUSER", 0, 50, "ZF", "A10"},         // the superuser's session may ask for anyone
        {2, "SUPERUSER", 12, 2, "ZF", "A12"},         // a branch given: that branch alone
        {50, "PEDRO", 11, 50, "ZF", "A11"},  // a branch of the user asked for by name
    });
    test::Calls calls;
    calls.loginAs(50, "PEDRO");
    auto t = test::table(calls.result("TdmAlmacenes.obtenerAlmacenes", {1, 0, 50, "ZF"})[0]);
    EXPECT_EQ(test::columnNames(t), (std::vector<std::string>{"almacen_id", "empresa_id", "sucursal_id", "clave",
                                                               "descripcion", "nombre"}));
    EXPECT_EQ(t->cell(0, "nombre").asString(), "SUCURSAL 10");
    // PEDRO may not ask about user 2, though the superuser's session above could ask about user
    // 50.
    EXPECT_EQ(calls.error("TdmAlmacenes.obtenerAlmacenes", {1, 0, 2, "ZF"}),
              "Error en TdmAlmacenes.obtenerAlmacenes. El usuario indicado no es el usuario de la sesión.");
}

TEST_F(AlmacenesTest, TieneCentrosConsumoCountsOnlyActiveCentres) {
    test::Calls calls;
    calls.loginAs(2, "SUPERUSER");
    EXPECT_EQ(calls.result("TdmAlmacenes.TieneCentrosConsumo", {1, a10}), Json::array({false}));
    // A centre with status BA exists now, yet the answer stays false: a row alone is not enough.
    test::centro(1, 10, a10, "C1", 1, "BA");
    EXPECT_EQ(calls.result("TdmAlmacenes.TieneCentrosConsumo", {1, a10}), Json::array({false}));
    EXPECT_EQ(calls.result("TdmAlmacenes.TieneCentrosConsumo", {2, a10}), Json::array({false}));
    // Created without the BA status, this centre turns the answer to true.
    test::centro(1, 10, a10, "C2", 1);
    EXPECT_EQ(calls.result("TdmAlmacenes.TieneCentrosConsumo", {1, a10}), Json::array({true}));
}

TEST_F(AlmacenesTest, KeyCheckAndProviderByKey) {
    test::LoggedServer srv;
    EXPECT_EQ(srv.result("TdmAlmacenes.ExisteClaveAlmacen", {1, "A11"}), Json::array({true}));
    // A20 exists, but under company 2, so company 1 does not see the key as taken.
    EXPECT_EQ(srv.result("TdmAlmacenes.ExisteClaveAlmacen", {1, "A20"}), Json::array({false}));
    Json old = {{"almacen_id", a10}, {"empresa_id", 1}, {"sucursal_id", 10}, {"clave", "A10"},
                {"descripcion", "ALMACEN A10"}};
    // Both updates send the same old row, whose description is out of date by the second one. The
    // second must still be accepted, with 0 as the first result, and its value is the one that
    // stays.
    for (const char* d : {"PRIMERO", "SEGUNDO"}) {  // the second writer read the row before the first wrote
        Json r = srv.result("TdmAlmacenes.AS_ApplyUpdates",
                            {"dspAlmacenes", {{"rows", {{{"op", "update"}, {"old", old}, {"new", {{"descripcion", d}}}}}}}, 0});
        EXPECT_EQ(r[0], 0) << r.dump();
    }
    EXPECT_EQ(test::sql().value<std::string>("select descripcion from inventarios.inv_almacenes where almacen_id = $1", a10),
              "SEGUNDO");
}

}  // namespace
}  // namespace zf
