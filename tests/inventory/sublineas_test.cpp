/*
 * Checks the sub-line calls of TdmSubLineas: the ordered listing, the test for a taken key and
 * updates sent through the provider. SetUp creates two types and two lines in company 1, and each
 * test adds the sub-lines it needs before calling the server. Rows of company 2 are mixed in to
 * show that the calls keep to the company they are given.
 */
#include "fixtures.h"

namespace zf {
namespace {

class SubLineasTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::empresa(1);
        m = test::tipoLinea(1, "M");
        s = test::tipoLinea(1, "S");
        l1 = test::linea(1, m, "001");
        l2 = test::linea(1, m, "002");
    }
    int m = 0, s = 0, l1 = 0, l2 = 0;
    test::LoggedServer srv;
};

TEST_F(SubLineasTest, ListOrderedByLineTypeAndSubLineKeys) {
    test::sublinea(1, l2, m, "A");
    test::sublinea(1, l1, s, "B");
    test::sublinea(1, l1, m, "C");  // the type is the sub-line's own, not its line's
    test::sublinea(1, l1, m, "A", "BA");
    test::sublinea(2, l1, m, "Z");
    auto t = test::table(srv.result("TdmSubLineas.ObtenerSubLineas", {1, 0})[0]);
    // The order is line key, type key, then sub-line key: 001/M/A, 001/M/C, 001/S/B, 002/M/A. The
    // BA row stays in the list and company 2's Z does not appear.
    EXPECT_EQ(test::columna(t, "clave"), (std::vector<std::string>{"A", "C", "B", "A"}));
    EXPECT_EQ(test::columna(t, "tipo_linea"), (std::vector<std::string>{"M TIPO M", "M TIPO M", "S TIPO S", "M TIPO M"}));
    EXPECT_EQ(t->cell(0, "linea").asString(), "001 LINEA 001");
    EXPECT_EQ(t->cell(0, "clave_compuesta").asString(), "A SUB A");
    // A line id of 0 took in both lines above; l2 narrows the list to that line's single sub-line.
    EXPECT_EQ(test::column(srv.result("TdmSubLineas.ObtenerSubLineas", {1, l2})[0], "clave"), "A");
}

TEST_F(SubLineasTest, KeyIsTakenInTheWholeCompanyWhateverTheStatus) {
    test::sublinea(1, l1, m, "A", "BA");
    test::sublinea(2, l2, m, "Z");
    EXPECT_EQ(srv.result("TdmSubLineas.ExisteClaveSubLinea", {1, "A"}), Json::array({true}));
    EXPECT_EQ(srv.result("TdmSubLineas.ExisteClaveSubLinea", {1, "Z"}), Json::array({false}));
    EXPECT_EQ(srv.call("TdmSubLineas.ExisteClaveSubLinea", {1, "A"})["closeSession"], true);
}

// By key only: the last writer wins.
TEST_F(SubLineasTest, StaleSecondUpdateThroughTheProviderWins) {
    int id = test::sublinea(1, l1, m, "A");
    // Both rounds send these same old values, so the second writer knows nothing of the first
    // one's account. The update is still applied, since the changed column takes no part in
    // finding the row.
    Json old = {{"sublinea_id", id}, {"empresa_id", 1}, {"clave", "A"}, {"descripcion", "SUB A"}};
    for (const char* cuenta : {"1150-001", "1150-002"}) {
        Json r = srv.result("TdmSubLineas.AS_ApplyUpdates",
                            {"dspSubLineas",
                             {{"rows", {{{"op", "update"}, {"old", old}, {"new", {{"cuenta_contable_ent", cuenta}}}}}}}, 0});
        EXPECT_EQ(r[0], 0) << r.dump();
    }
    EXPECT_EQ(test::sql().value<std::string>("select cuenta_contable_ent from inventarios.inv_sublineas"), "1150-002");
}

}  // namespace
}  // namespace zf
