/*
 * Runs the TdmEquivalenciasQ7 methods against the rows of orvantis.equivalencia_empresas and
 * orvantis.equivalencia_sucursales and checks both what they answer and what they leave stored.
 * The fixture arranges the rows and logs in user 2, an ordinary user, so results depend on that
 * user's links to companies and branches; two tests then log in as user 1, the superuser, to show
 * the wider result. The last test makes such calls through a real server and reads the numbers
 * back in the grid of TdmEquivalenciasOrvantis. A branch's stored numbers are compared as one text
 * of three parts, such as 301/6/7.
 */
#include <map>
#include <set>

#include "links.h"
#include "equivalencias.h"

namespace zf {
namespace {

class EquivalenciasQ7Test : public ::testing::Test {
protected:
    void SetUp() override {
        test::equivalencias();
        calls.loginAs(2, "CAJERO", "ZF");
        // Company 6 gets a link but holds no equivalence until a test registers one, which is why
        // the list test finds a null number for it.
        test::linkCompany(2, 6);
    }
    // The branches and the company the writers name, for the tests that write them.
    static void reachesWhatItWrites() {
        // Branch 39 is linked though no test here writes a row for it, so a false for it means a
        // missing row. The link to branch 30 under company 4 likewise lets the mismatched pair {4,
        // 30} be asked.
        for (int s : {31, 32, 33, 39}) test::linkBranch(2, 3, s);
        test::linkCompany(2, 7);
        test::linkBranch(2, 4, 30);
    }
    bool existe(const char* metodo, Json params) { return calls.result(metodo, std::move(params))[0].get<bool>(); }

    test::Calls calls;
};

TEST_F(EquivalenciasQ7Test, RegisteringAgainChangesTheOneRowAndTheChecksNeedRealNumbers) {
    reachesWhatItWrites();
    calls.result("TdmEquivalenciasQ7.RegistraEmpresa", {6, 5});
    // The second registration must turn the stored 5 into 6 instead of adding a row beside it.
    calls.result("TdmEquivalenciasQ7.RegistraEmpresa", {6, 6});
    EXPECT_EQ(test::count("select count(*) from orvantis.equivalencia_empresas where empresa_id = 6"), 1);
    EXPECT_EQ(test::empresaOV(6), 6);
    calls.result("TdmEquivalenciasQ7.RegistraSucursal", {3, 32, 300, 5, 0});
    calls.result("TdmEquivalenciasQ7.RegistraSucursal", {3, 32, 301, 6, 7});
    EXPECT_EQ(test::count("select count(*) from orvantis.equivalencia_sucursales where sucursal_id = 32"), 1);
    EXPECT_EQ(test::sucursalOV(32), "301/6/7");

    // Company 4 goes from 400 to 0, and branch 31 is left with 5 and 0. The direct insert below
    // gives branch 33 the mirror case, 0 and 4, so a check that looked at just one of the two
    // numbers would wrongly answer true.
    calls.result("TdmEquivalenciasQ7.RegistraEmpresa", {4, 0});
    calls.result("TdmEquivalenciasQ7.RegistraSucursal", {3, 31, 300, 5, 0});
    test::sql().exec("insert into orvantis.equivalencia_sucursales values (3, 33, 300, 0, 4)");
    struct Caso {
        const char* metodo;
        Json params;
        bool esperado;
    };
    const Caso casos[] = {
        {"TdmEquivalenciasQ7.ExisteEquivalenciaEmpresa", {3}, true},
        {"TdmEquivalenciasQ7.ExisteEquivalenciaEmpresa", {4}, false},  // holds 0
        {"TdmEquivalenciasQ7.ExisteEquivalenciaEmpresa", {7}, false},  // no row
        {"TdmEquivalenciasQ7.ExisteEquivalenciaSucursal", {3, 30}, true},
        {"TdmEquivalenciasQ7.ExisteEquivalenciaSucursal", {3, 31}, false},  // 5 and 0
        {"TdmEquivalenciasQ7.ExisteEquivalenciaSucursal", {3, 33}, false},  // 0 and 4
        {"TdmEquivalenciasQ7.ExisteEquivalenciaSucursal", {3, 39}, false},
        {"TdmEquivalenciasQ7.ExisteEquivalenciaSucursal", {4, 30}, false},  // the branch of another company
    };
    for (const auto& c : casos) EXPECT_EQ(existe(c.metodo, c.params), c.esperado) << c.metodo << c.params.dump();
}

TEST_F(EquivalenciasQ7Test, InicializarResetsTheLinkedBranchesOrEveryBranchForTheSuperuser) {
    // User 2 is linked to branch 30 but not to 31, so 30 drops to zeros while 31 keeps 300 and 32.
    calls.result("TdmEquivalenciasQ7.Inicializar", {3, 2});
    EXPECT_EQ(test::empresaOV(3), 0);
    EXPECT_EQ(test::sucursalOV(30), "0/0/0");
    EXPECT_EQ(test::sucursalOV(31), "300/32/") << "a branch the user is not linked to";
    EXPECT_EQ(test::sucursalOV(40), "400/41/2");

    // The last parameter must be the session's user: user 2 calling as user 1 is refused before
    // company 4 loses its 400.
    EXPECT_EQ(calls.error("TdmEquivalenciasQ7.Inicializar", {4, 1}),
              "TdmEquivalenciasQ7.InicializarEl usuario indicado no es el usuario de la sesión.");
    EXPECT_EQ(test::empresaOV(4), 400);

    calls.loginAs(1, "SUPERUSER");
    calls.result("TdmEquivalenciasQ7.Inicializar", {3, 1});
    EXPECT_EQ(test::sucursalOV(31), "0/0/0");
    EXPECT_EQ(test::sucursalOV(40), "400/41/2") << "only the company asked for";
}

TEST_F(EquivalenciasQ7Test, ActualizaEmpresaRenumbersEveryBranchRowAndActualizaSucursalOneBranch) {
    reachesWhatItWrites();
    calls.result("TdmEquivalenciasQ7.ActualizaEmpresa", {3, 303});
    EXPECT_EQ(test::empresaOV(3), 303);
    EXPECT_EQ(test::sucursalOV(30), "303/31/1");
    EXPECT_EQ(test::sucursalOV(31), "303/32/") << "linked or not";
    EXPECT_EQ(test::sucursalOV(40), "400/41/2");
    calls.result("TdmEquivalenciasQ7.ActualizaSucursal", {3, 31, 39, 9});
    // The last two numbers change; the first stays at the 303 that renumbering the company wrote
    // into the branch row.
    EXPECT_EQ(test::sucursalOV(31), "303/39/9");
    EXPECT_EQ(test::sucursalOV(30), "303/31/1");
}

TEST_F(EquivalenciasQ7Test, ListsShowTheCompanyAndTheBranchesTheUserSees) {
    auto t = test::table(calls.result("TdmEquivalenciasQ7.ObtenerEquivalenciasXEmpresa", {6})[0]);
    ASSERT_EQ(t->rowCount(), 1u);
    EXPECT_TRUE(t->cell(0, "empresa_ov").isNull());
    EXPECT_EQ(t->cell(0, "empresa_id_emp").asInt(), 6);
    EXPECT_EQ(t->cell(0, "nombre_comercial").asString(), "SEIS");
    EXPECT_EQ(test::column(calls.result("TdmEquivalenciasQ7.ObtenerEquivalenciasXEmpresa", {3})[0], "empresa_ov"), "300");

    EXPECT_EQ(test::column(calls.result("TdmEquivalenciasQ7.ObtenerSucursalesXEmpresa", {3, 2})[0], "sucursal_id_suc"),
              "30");
    EXPECT_EQ(test::column(calls.result("TdmEquivalenciasQ7.ObtenerEmpresasXUsuario", {2})[0], "empresa_id"), "3,4,6")
        << "links of every application count (6 is the link of the set-up)";
    EXPECT_EQ(calls.error("TdmEquivalenciasQ7.ObtenerEmpresasXUsuario", {1}),
              "TdmEquivalenciasQ7.ObtenerEmpresasXUsuarioEl usuario indicado no es el usuario de la sesión.");

    calls.loginAs(1, "SUPERUSER");
    auto s = test::table(calls.result("TdmEquivalenciasQ7.ObtenerSucursalesXEmpresa", {3, 1})[0]);
    // Keyed by branch id, so the check does not hang on row order. Branch 32 has no number yet and
    // gives "SUR/" with nothing after the slash.
    std::map<int, std::string> filas;
    for (size_t i = 0; i < s->rowCount(); ++i)
        filas[s->cell(i, "sucursal_id_suc").asInt()] = s->cell(i, "nombre").asString() + "/" +
                                                        s->cell(i, "sucursal_ov").asString();
    EXPECT_EQ(filas, (std::map<int, std::string>{{30, "CENTRO/31"}, {31, "NORTE/32"}, {32, "SUR/"}}));
    auto e = test::table(calls.result("TdmEquivalenciasQ7.ObtenerEmpresasXUsuario", {1})[0]);
    std::set<int> empresas;
    for (size_t i = 0; i < e->rowCount(); ++i) empresas.insert(e->cell(i, "empresa_id").asInt());
    // Company 5, absent from user 2's list above, appears for the superuser.
    EXPECT_EQ(empresas, (std::set<int>{3, 4, 5, 6}));
}

// Over the real server, logged in as the superuser: numbers registered one at a time reach the grid.
TEST(EquivalenciasServerTest, NumbersRegisteredOneByOneShowInTheGridOfTheSuperuser) {
    test::LoggedServer srv;
    int su = test::sql().value<int>("select usuario_id from usuarios where clave = 'SUPERUSER'");
    test::empresa(3, 0, "TRES");
    test::sucursal(30, 3, 1, "CENTRO");
    Json r = srv.call("TdmEquivalenciasQ7.RegistraEmpresa", {3, 300});
    EXPECT_EQ(r["closeSession"], false) << r.dump();
    srv.result("TdmEquivalenciasQ7.RegistraSucursal", {3, 30, 300, 31, 0});
    // The pair 31 and 0 does not count as an equivalence; it does once ActualizaSucursal makes it
    // 31 and 4.
    EXPECT_EQ(srv.result("TdmEquivalenciasQ7.ExisteEquivalenciaSucursal", {3, 30}), Json::array({false}));
    srv.result("TdmEquivalenciasQ7.ActualizaSucursal", {3, 30, 31, 4});
    EXPECT_EQ(srv.result("TdmEquivalenciasQ7.ExisteEquivalenciaSucursal", {3, 30}), Json::array({true}));
    Json grid = srv.result("TdmEquivalenciasOrvantis.obtenerEquivalenciasOV", {su})[0];
    // The branch comes after its company, indented by four spaces, and its equivalence is the 31,
    // not the 4.
    EXPECT_EQ(test::column(grid, "nombre"), "TRES (3),    CENTRO (30)");
    EXPECT_EQ(test::column(grid, "equivalencia"), "300,31");
    EXPECT_EQ(srv.result("TdmEquivalenciasQ7.ExisteEquivalenciaEmpresa", {3}), Json::array({true}));
}

}  // namespace
}  // namespace zf
