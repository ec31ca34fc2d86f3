// The companies' equivalence grid as an ordinary user meets it: the companies it reaches, and the grid
// saved back as it was listed.
#include "fixtures.h"
#include "links.h"
#include "testing.h"

namespace zf {
namespace {

// Two clients of one server send the same request, so any difference between the grids can only
// come from who is logged in.
TEST(SEquivalenciasSOAlcanceTest, TheCompaniesGridListsTheSessionsCompanies) {
    test::spreadIds();
    // Rows that already exist under these keys are kept, so the inserts do not fail on a database
    // that has them.
    test::sql().exec("insert into empresas (empresa_id, clave, razon_social) values (1, 1, 'PROPIA'), (2, 2, 'AJENA') "
                     "on conflict do nothing");
    test::sql().exec("insert into sucursales (sucursal_id, empresa_id, clave, nombre) values (10, 1, 1, 'A1') "
                     "on conflict do nothing");
    int usuario = test::addLoginUser("ORDINARIO", "clave1");
    test::linkCompany(usuario, 1);
    test::linkBranch(usuario, 1, 10);
    test::TestServer server;
    test::Client user{server.port()}, super{server.port()};
    // The last element of the reply tells whether the login succeeded. ASSERT stops the test here,
    // since the later calls need both sessions.
    ASSERT_EQ(user.call("TdmSAutenticacion.validarUsuario", {"ORDINARIO", "clave1", 0, "", "", ""})["result"].back(), true);
    ASSERT_EQ(super.call("TdmSAutenticacion.validarUsuario", {"SUPERUSER", "superclave", 0, "", "", ""})["result"].back(),
              true);
    Json mine = user.call("TdmSEquivalenciasSO.llenarGrid", {1, 10, "EMPRESAS"});
    // An error reply has no result to read, so it is ruled out first and printed in full.
    ASSERT_FALSE(mine.contains("error")) << mine.dump();
    EXPECT_EQ(test::column(mine["result"][0], "Nombre"), "PROPIA");
    Json all = super.call("TdmSEquivalenciasSO.llenarGrid", {1, 10, "EMPRESAS"});
    EXPECT_EQ(test::column(all["result"][0], "Nombre"), "PROPIA,AJENA");
}

}  // namespace
}  // namespace zf
