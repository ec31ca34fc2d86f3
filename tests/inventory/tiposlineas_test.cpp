/*
 * Checks the line type calls of TdmTiposLineas: the listing, the test for a taken key and an
 * update sent twice from the same old values. The tests create types directly in the database,
 * call the server and compare its answer, or the stored row, with what was created.
 */
#include "fixtures.h"

namespace zf {
namespace {

class TiposLineasTest : public ::testing::Test {
protected:
    void SetUp() override { test::empresa(1); }
    test::LoggedServer srv;
};

TEST_F(TiposLineasTest, ListKeyCheckAndCloseSession) {
    int m = test::tipoLinea(1, "M");
    test::tipoLinea(1, "S", "BA");
    test::tipoLinea(2, "X");
    Json r = srv.call("TdmTiposLineas.ObtenerTiposLinea", {1});
    EXPECT_EQ(r["closeSession"], true);
    auto t = test::table(r["result"][0]);
    ASSERT_EQ(t->rowCount(), 2u);
    // The row is looked up by id because the test relies on no order in the listing.
    for (size_t i = 0; i < t->rowCount(); ++i)
        if (t->cell(i, "tipo_linea_id").asInt() == m) {
            EXPECT_EQ(t->cell(i, "clave_compuesta").asString(), "M TIPO M");
        }
    EXPECT_EQ(srv.result("TdmTiposLineas.ExisteClaveTipoLinea", {1, "S"}), Json::array({true})) << "retired too";
    EXPECT_EQ(srv.result("TdmTiposLineas.ExisteClaveTipoLinea", {1, "X"}), Json::array({false}));
    // The comparison is case-sensitive: "M" exists, "m" does not.
    EXPECT_EQ(srv.result("TdmTiposLineas.ExisteClaveTipoLinea", {1, "m"}), Json::array({false}));
}

// All columns find the row: a second writer who read it before the first wrote fails.
TEST_F(TiposLineasTest, StaleSecondUpdateThroughTheProviderFails) {
    int id = test::tipoLinea(1, "M");
    auto fetched = test::table(srv.result("TdmTiposLineas.AS_GetRecords", {"dspTiposLinea", {{"tipo_linea_id", id}}})[0]);
    ASSERT_EQ(fetched->rowCount(), 1u);
    // These values describe the row as first created and are sent with both updates. After the
    // first one the stored description is PRIMERO, so a search for TIPO M finds no row.
    Json old = {{"tipo_linea_id", id}, {"empresa_id", 1}, {"clave", "M"}, {"descripcion", "TIPO M"},
                {"estatus", "AC"}, {"momento", nullptr}};
    auto update = [&](const char* d) {
        return srv.result("TdmTiposLineas.AS_ApplyUpdates",
                          {"dspTiposLinea", {{"rows", {{{"op", "update"}, {"old", old}, {"new", {{"descripcion", d}}}}}}}, 0});
    };
    EXPECT_EQ(update("PRIMERO")[0], 0);
    Json r = update("SEGUNDO");
    // The first element of the answer goes from 0 to 1 for the refused update, which comes back as
    // a result and not as a server error.
    EXPECT_EQ(r[0], 1) << r.dump();
    EXPECT_EQ(test::sql().value<std::string>("select descripcion from inventarios.inv_tipos_linea"), "PRIMERO");
}

}  // namespace
}  // namespace zf
