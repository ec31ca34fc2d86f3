/*
 * Lists policy types by status and checks the error prefixes of the list methods. Three types are
 * stored, one of them with status 'BA', and each test compares the claves a method returns or the
 * message it gives once the table is gone.
 */
#include <algorithm>

#include "links.h"
#include "fixtures.h"

namespace zf {
namespace {

class TiposPolizaTest : public ::testing::Test {
protected:
    void SetUp() override {
        calls.loginAs(1);
        test::linkCompanies(1, {1});
        test::sql().exec(R"(insert into tipos_poliza (tipo_poliza_id, clave, descripcion, estatus) values
            (1, 'D', 'DIARIO', 'AC'), (2, 'I', 'INGRESOS', 'BA'), (3, 'E', 'EGRESOS', 'AC'))");
    }
    // The claves are sorted here, so the tests fix which types are returned but not their order.
    std::vector<std::string> claves(const std::string& method, Json params = Json::array()) {
        auto v = test::columna(test::table(calls.result(method, std::move(params))[0]), "clave");
        std::sort(v.begin(), v.end());
        return v;
    }
    test::Calls calls;
};

TEST_F(TiposPolizaTest, ListsByStatus) {
    using V = std::vector<std::string>;
    // An empty filter and one of spaces both mean every status. 'BA' leaves just "I", and the
    // active list is the other two.
    EXPECT_EQ(claves("TdmTiposPoliza.ObtenerCatTiposPoliza", {"   "}), (V{"D", "E", "I"}));
    EXPECT_EQ(claves("TdmTiposPoliza.ObtenerCatTiposPoliza", {""}), (V{"D", "E", "I"}));
    EXPECT_EQ(claves("TdmTiposPoliza.ObtenerCatTiposPoliza", {"BA"}), (V{"I"}));
    EXPECT_EQ(claves("TdmTiposPoliza.obtenerListTiposPolizaActivos"), (V{"D", "E"}));
    EXPECT_EQ(claves("TdmTiposPoliza.obtenerListTiposPolizaTodos"), (V{"D", "E", "I"}));
}

TEST_F(TiposPolizaTest, BothStatusListsCarryTheSharedPrefix) {
    test::sql().exec("drop table tipos_poliza");
    // This must run after the drop, since the expected cause is the error of the missing table.
    std::string cause = test::dbError("select * from tipos_poliza");
    EXPECT_EQ(calls.error("TdmTiposPoliza.ObtenerCatTiposPoliza", {""}),
              "Error en TdmTiposPoliza.ObtenerCatTiposPoliza " + cause);
    // Both methods report under obtenerListTiposPoliza, a name that is neither of theirs.
    for (const char* m : {"TdmTiposPoliza.obtenerListTiposPolizaActivos", "TdmTiposPoliza.obtenerListTiposPolizaTodos"})
        EXPECT_EQ(calls.error(m), "Error en TdmTiposPoliza.obtenerListTiposPoliza " + cause) << m;
}

}  // namespace
}  // namespace zf
