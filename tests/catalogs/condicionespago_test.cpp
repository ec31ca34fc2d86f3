/*
 * Exercises the payment-terms module through remote calls: the next id as it follows from the
 * stored rows, the listing, and the error text of both methods once their table is gone.
 */
#include "links.h"
#include "fixtures.h"

namespace zf {
namespace {

TEST(CondicionesPagoTest, NextIdIsTheLargestIdPlusOneOrZeroWhenEmpty) {
    test::Calls calls;
    calls.loginAs(1);
    test::linkCompanies(1, {1});
    Json r = calls.reply("TdmCondicionesPago.NextId");
    // An empty table gives 0, not 1. With ids 4 and 9 stored the answer becomes 9 + 1 = 10.
    EXPECT_EQ(r["result"], Json::array({0}));
    EXPECT_EQ(r["closeSession"], true);
    test::sql().exec("insert into condiciones_pago (condicion_pago_id, descripcion) values (4, 'CONTADO'), (9, '30 DIAS')");
    EXPECT_EQ(calls.result("TdmCondicionesPago.NextId"), Json::array({10}));
    EXPECT_EQ(calls.result("TdmCondicionesPago.NextId"), Json::array({10})) << "nothing is reserved";
    EXPECT_EQ(test::table(calls.result("TdmCondicionesPago.obtenerCondicionesPago")[0])->rowCount(), 2u);

    // The drop comes last because no later step can read rows. These messages start with the bare
    // method name, without "Error en".
    test::sql().exec("drop table condiciones_pago");
    std::string cause = test::dbError("select * from condiciones_pago");
    EXPECT_EQ(calls.error("TdmCondicionesPago.NextId"), "TdmCondicionesPago.NextId " + cause);
    EXPECT_EQ(calls.error("TdmCondicionesPago.obtenerCondicionesPago"), "TdmCondicionesPago.obtenerCondicionesPago " + cause);
}

}  // namespace
}  // namespace zf
