/*
 * Checks the listing of consumption centres and the lookup of a centre's key by calling the server
 * methods as a logged-in user. The fixture lays out six centres over four branches and two
 * companies. The tests then compare the returned keys, their order and some joined columns with
 * that layout, logging in first because the answer depends on the session's user.
 */
#include "fixtures.h"

namespace zf {
namespace {

class CentrosConsumoTest : public ::testing::Test {
protected:
    void SetUp() override {
        int a10 = test::almacen(1, 10, "A10"), a11 = test::almacen(1, 11, "A11");
        int a12 = test::almacen(1, 12, "A12"), a20 = test::almacen(2, 20, "A20");
        test::centro(1, 10, a10, "C10B", 2);
        test::centro(1, 10, a10, "C10A", 1, "BA");  // retired centres come too
        test::centro(1, 11, a11, "C11", 3);
        test::centro(1, 12, a12, "C12", 5);
        test::centro(1, 11, a10, "CX", 4);  // its warehouse is of another branch
        test::centro(2, 20, a20, "C20", 1);
    }
    test::Sucursales sucursales;
};

TEST_F(CentrosConsumoTest, ListFollowsTheBranchRuleInAccountingOrder) {
    // Columns are user id, user name, branch asked for, user id sent, origin and expected keys.
    // Branch 0 sets no single branch: the superuser then gets departments 1 to 5 in order, which
    // puts CX (4) before C12 (5).
    test::esperaClaves("TdmCentrosConsumo.obtenerCentrosConsumo", {
        {2, "SUPERUSER", 0, 2, "ZF", "C10A,C10B,C11,CX,C12"},  // by department, area, cost centre
        {50, "PEDRO", 0, 50, "ZF", "C10A,C10B"},
        {50, "PEDRO", 0, 50, "OV", "C11,CX"},
        {2, "SUPERUSER", 12, 2, "ZF", "C12"},
        {50, "PEDRO", 10, 50, "OV", "C10A,C10B"},
    });
    test::Calls calls;
    calls.loginAs(2, "SUPERUSER");
    auto t = test::table(calls.result("TdmCentrosConsumo.obtenerCentrosConsumo", {1, 11, 2, "ZF"})[0]);
    ASSERT_EQ(t->rowCount(), 2u);
    EXPECT_EQ(test::columna(t, "descripcion_almacen"), (std::vector<std::string>{"ALMACEN A11", ""}));
    EXPECT_TRUE(t->cell(1, "descripcion_almacen").isNull()) << "the warehouse of another branch is not joined";
    EXPECT_EQ(t->cell(0, "nombre").asString(), "SUCURSAL 11");
    // The accounting assignment as the exits and the journal sources read it.
    EXPECT_EQ(t->cell(0, "departamento").asInt(), 3);
    EXPECT_EQ(t->cell(0, "centro_costos").asInt(), 100);
    EXPECT_EQ(t->cell(0, "cuenta_contable_id").asString(), "5101-001");
    calls.loginAs(50, "PEDRO");
    // The session is now user 50 while the parameter still says 2, so the call must fail, not
    // list.
    EXPECT_EQ(calls.error("TdmCentrosConsumo.obtenerCentrosConsumo", {1, 0, 2, "ZF"}),
              "Error en TdmCentrosConsumo.obtenerCentrosConsumo. El usuario indicado no es el usuario de la sesión.");
}

TEST_F(CentrosConsumoTest, KeyCheckWhateverTheStatus) {
    test::Calls calls;
    calls.loginAs(2, "SUPERUSER");
    // C10A counts although its status is BA; C20 exists, but in company 2.
    EXPECT_EQ(calls.result("TdmCentrosConsumo.ExisteClaveCentroConsumo", {1, "C10A"}), Json::array({true}));
    EXPECT_EQ(calls.result("TdmCentrosConsumo.ExisteClaveCentroConsumo", {1, "C20"}), Json::array({false}));
}

}  // namespace
}  // namespace zf
