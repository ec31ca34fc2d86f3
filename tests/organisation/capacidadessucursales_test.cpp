/*
 * Checks which branch capacities TdmCapacidadesSucursales finds, lists and stores, depending on
 * the session's company links and on the user passed as an argument. The fixture seeds two
 * companies with three branches and one inactive product. The listing takes company, branch, user
 * and application, where a zero id sets no filter, and lista() reduces its result to pairs of
 * branch and product.
 */
#include "links.h"
#include "fixtures.h"

namespace zf {
namespace {

class CapacidadesTest : public ::testing::Test {
protected:
    void SetUp() override {
        calls.loginAs(1);
        // Only company 3 is linked at first; tests that need company 4 add the link themselves.
        test::linkWithBranches(1, {3});
        test::usuario(1, "PRUEBA");
        test::empresa(3, 0, "GASOLINERA NORTE");
        test::empresa(4, 0, "GASOLINERA SUR");
        test::sucursal(10, 3, 1, "NORTE 1");
        test::sucursal(11, 3, 2, "NORTE 2");
        test::sucursal(20, 4, 1, "SUR 1");
        // PREMIUM is not active, so its capacity at branch 10 must be missing from the lists.
        test::sql().exec(R"(insert into productos (producto_id, empresa_id, clave, descripcion, estatus)
                            values (1, 3, 1, 'MAGNA', 'AC'), (2, 3, 2, 'PREMIUM', 'BA'), (5, 4, 1, 'DIESEL', 'AC'))");
        // Seeded out of order, so the sorted lists in the tests must come from the query.
        test::sql().exec(R"(insert into sucursales_capacidades (empresa_id, sucursal_id, producto_id, capacidad)
                            values (4, 20, 5, 30000), (3, 11, 1, 40000), (3, 10, 2, 20000), (3, 10, 1, 60000))");
    }
    // Keeps the row order, so comparing the vectors checks the sorting too.
    std::vector<std::pair<int, int>> lista(Json params) {
        auto t = test::table(calls.result("TdmCapacidadesSucursales.ObtenerCapacidadesSucursales", params)[0]);
        std::vector<std::pair<int, int>> v;
        for (size_t i = 0; i < t->rowCount(); ++i)
            v.emplace_back(t->cell(i, "sucursal_id").asInt(), t->cell(i, "producto_id").asInt());
        return v;
    }
    test::Calls calls;
};

TEST_F(CapacidadesTest, ExisteCapacidadProductoLooksAtTheBranchAndProductInAnyCompany) {
    // The arguments carry no company. The 4 in the message is derived from branch 20, and the
    // session is not linked to it yet.
    EXPECT_EQ(calls.error("TdmCapacidadesSucursales.ExisteCapacidadProducto", {20, 5}),
              "Error en TdmCapacidadesSucursales.ExisteCapacidadProducto. El usuario de la sesión no tiene acceso a la "
              "empresa 4.");
    test::linkWithBranches(1, {4});
    EXPECT_EQ(calls.result("TdmCapacidadesSucursales.ExisteCapacidadProducto", {20, 5})[0], true);
    // The branch exists but has no capacity for product 1, which gives false and not an error.
    EXPECT_EQ(calls.result("TdmCapacidadesSucursales.ExisteCapacidadProducto", {20, 1})[0], false);
}

// User 0 (no restriction) is every company: the session's for any session but the superuser's.
TEST_F(CapacidadesTest, WithoutUserEveryCompanyAndBranchWithActiveProductsOnly) {
    using V = std::vector<std::pair<int, int>>;
    // Of the four seeded rows, 20/5 drops out because company 4 is not linked and 10/2 because its
    // product is inactive.
    EXPECT_EQ(lista({0, 0, 0, "ZF"}), (V{{10, 1}, {11, 1}}));
    test::usuario(2, "SUPERUSER");
    calls.loginAsStored(2);
    // Linked to company 3 alone, yet the list below includes company 4: for this user the links
    // don't limit the result.
    test::linkWithBranches(2, {3});
    EXPECT_EQ(lista({0, 0, 0, "ZF"}), (V{{10, 1}, {11, 1}, {20, 5}}));
    auto t = test::table(calls.result("TdmCapacidadesSucursales.ObtenerCapacidadesSucursales", {0, 20, 0, "ZF"})[0]);
    ASSERT_EQ(t->rowCount(), 1u);
    EXPECT_EQ(t->cell(0, "sucursal_nombre").asString(), "SUR 1");
    EXPECT_EQ(t->cell(0, "producto_descripcion").asString(), "DIESEL");
    EXPECT_EQ(t->cell(0, "empresa_nombre").asString(), "GASOLINERA SUR");
    EXPECT_EQ(lista({3, 0, 0, "ZF"}), (V{{10, 1}, {11, 1}}));
}

TEST_F(CapacidadesTest, AUserSeesItsLinkedCompaniesAndBranchesOfTheApplication) {
    // The links are kept per application: "ZF" leads to company 3 and branch 11, "OV" to company 4
    // and branch 20.
    test::sql().exec("insert into usuarios_empresas values (1, 3, 'ZF'), (1, 4, 'OV')");
    test::sql().exec("insert into usuarios_sucursales values (1, 3, 11, 'ZF'), (1, 4, 20, 'OV')");
    using V = std::vector<std::pair<int, int>>;
    // Branch 10 is of the same company but has no branch link for user 1, so it is left out.
    EXPECT_EQ(lista({0, 0, 1, "ZF"}), (V{{11, 1}}));
    EXPECT_EQ(lista({0, 0, 1, "OV"}), (V{{20, 5}}));
    EXPECT_EQ(lista({3, 10, 1, "ZF"}), (V{{10, 1}})) << "explicit ids are not restricted by the user";
}

TEST_F(CapacidadesTest, CapacityRowsAreEditedThroughTheProvider) {
    // Branch 11 has no capacity for product 2 in the seed, so the row counted at the end can only
    // come from this insert. The capacity is sent as text.
    Json row = {{"empresa_id", 3}, {"sucursal_id", 11}, {"producto_id", 2}, {"capacidad", "15000"}};
    Json r = calls.result("TdmCapacidadesSucursales.AS_ApplyUpdates",
                          {"dspCapacidadesSucursales", {{"rows", {{{"op", "insert"}, {"new", row}}}}}, 0});
    EXPECT_EQ(r[0], 0);
    EXPECT_EQ(test::count("select count(*) from sucursales_capacidades where sucursal_id = 11 and producto_id = 2"), 1);
}

}  // namespace
}  // namespace zf
