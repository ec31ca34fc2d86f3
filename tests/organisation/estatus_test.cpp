/*
 * Sends TdmEstatus requests through a logged-in Calls session and checks both the replies and the
 * rows left in the database. SetUp seeds the same four statuses and two modules before each test,
 * so the row counts and positions asserted later depend on that data. The listing and dataset
 * tests read through the service, while the edit is confirmed by direct SQL, so a success reply
 * alone is not enough.
 */
#include "links.h"
#include "testing.h"

namespace zf {
namespace {

class EstatusTest : public ::testing::Test {
protected:
    void SetUp() override {
        calls.loginAs(1);
        test::linkCompanies(1, {1});
        test::sql().exec("insert into modulos_procesos (modulo_id, descripcion) values ('INA', 'ALMACEN'), ('CXC', 'CUENTAS')");
        // CAP exists in both INA and CXC, so the module filter has something to separate, and QQQ
        // has no row in modulos_procesos, which provides the case of a null module description.
        test::sql().exec(R"(insert into estatus (estatus_id, descripcion, modulo_id) values
            ('CAP', 'CAPTURADA', 'INA'), ('APL', 'APLICADA', 'INA'), ('CAP', 'CAPTURADO', 'CXC'), ('ZZZ', 'HUERFANO', 'QQQ'))");
    }
    test::Calls calls;
};

TEST_F(EstatusTest, ObtenerEstatusListsEveryModuleOrOneWithTheModulesDescription) {
    auto t = test::table(calls.result("TdmEstatus.obtenerEstatus", {""})[0]);
    // An empty module selects all four rows. APL comes first and ZZZ last; the two CAP rows
    // between them are not checked by position.
    ASSERT_EQ(t->rowCount(), 4u);
    EXPECT_EQ(t->cell(0, "estatus_id").asString(), "APL");
    EXPECT_EQ(t->cell(3, "estatus_id").asString(), "ZZZ");
    EXPECT_TRUE(t->cell(3, "modulo_desc").isNull()) << "a status of a missing module keeps a null description";
    EXPECT_EQ(t->cell(0, "modulo_desc").asString(), "ALMACEN");

    t = test::table(calls.result("TdmEstatus.obtenerEstatus", {"CXC"})[0]);
    ASSERT_EQ(t->rowCount(), 1u);
    EXPECT_EQ(t->cell(0, "descripcion").asString(), "CAPTURADO");
    EXPECT_EQ(t->cell(0, "modulo_desc").asString(), "CUENTAS");
    // A single blank is not the empty filter: it matches no module and gives 0 rows instead of 4.
    EXPECT_EQ(test::table(calls.result("TdmEstatus.obtenerEstatus", {" "})[0])->rowCount(), 0u);
}

TEST_F(EstatusTest, DspEstatusReadsAndEditsStatusRows) {
    Json r = calls.result("TdmEstatus.AS_GetRecords", {"dspEstatus", {{"estatus_id", "APL"}}});
    auto t = test::table(r[0]);
    ASSERT_EQ(t->rowCount(), 1u);
    Json old = {{"estatus_id", "APL"}, {"descripcion", "APLICADA"}, {"estatus", "AC"}, {"modulo_id", "INA"}};
    Json res = calls.result("TdmEstatus.AS_ApplyUpdates",
                            {"dspEstatus", {{"rows", {{{"op", "update"}, {"old", old}, {"new", {{"descripcion", "APLICADO"}}}}}}}, 0});
    EXPECT_EQ(res[0], 0) << res.dump();
    EXPECT_EQ(test::sql().value<std::string>("select descripcion from estatus where estatus_id = 'APL'"), "APLICADO");
}

TEST_F(EstatusTest, ErrorsCarryThePrefix) {
    test::sql().exec("drop table estatus");
    std::string e = calls.error("TdmEstatus.obtenerEstatus", {""});
    // rfind starting at position 0 can only match at the start, so this is a prefix test that
    // leaves the rest of the message free.
    EXPECT_EQ(e.rfind("Error en TdmEstatus.obtenerEstatus ", 0), 0u) << e;
}

}  // namespace
}  // namespace zf
