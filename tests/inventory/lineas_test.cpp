/*
 * Seeds line types and lines straight into the tables, then checks through a logged-in server that
 * the line list joins the type and that both the list and the key check stay inside the company
 * asked for.
 */
#include "fixtures.h"

namespace zf {
namespace {

TEST(LineasTest, ListAllOrOfOneTypeWithTheTypeJoined) {
    test::empresa(1);
    int m = test::tipoLinea(1, "M"), s = test::tipoLinea(1, "S");
    test::linea(1, m, "001");
    test::linea(1, s, "002");
    test::linea(1, 0, "003");  // a line without a type still comes
    // Company 2's line borrows company 1's type, so a list that filtered by type alone would
    // return four rows, and "009" would seem taken in company 1.
    test::linea(2, m, "009");
    test::LoggedServer srv;
    auto todas = test::table(srv.result("TdmLineas.ObtenerLineas", {1, 0})[0]);
    ASSERT_EQ(todas->rowCount(), 3u);
    // Rows are picked by key, so the test does not depend on list order.
    for (size_t i = 0; i < todas->rowCount(); ++i) {
        std::string clave = todas->cell(i, "clave").asString();
        if (clave == "001") {
            EXPECT_EQ(todas->cell(i, "clave_tipo_linea").asString(), "M");
            EXPECT_EQ(todas->cell(i, "tipo_linea").asString(), "M TIPO M");
            EXPECT_EQ(todas->cell(i, "clave_compuesta").asString(), "001 LINEA 001");
        }
        if (clave == "003") {
            EXPECT_TRUE(todas->cell(i, "clave_tipo_linea").isNull());
        }
    }
    EXPECT_EQ(test::column(srv.result("TdmLineas.ObtenerLineas", {1, s})[0], "clave"), "002");
    EXPECT_EQ(srv.result("TdmLineas.ExisteClaveLinea", {1, "002"}), Json::array({true}));
    EXPECT_EQ(srv.result("TdmLineas.ExisteClaveLinea", {1, "009"}), Json::array({false}));
}

}  // namespace
}  // namespace zf
