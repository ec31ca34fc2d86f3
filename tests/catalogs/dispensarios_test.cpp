/*
 * Exercises the dispenser and pump modules: which branches a session's user may see, lookups by
 * key, and the update path that moves pumps along with their dispenser. The fixture spreads four
 * dispensers over three branches of company 1 and one of company 2, with user 1 linked to two of
 * those branches under different applications. Tests log in again as SUPERUSER where the
 * unrestricted view is needed. One lookup is called on the module object itself instead of by
 * remote call.
 */
#include "links.h"
#include "catalogs/dispensarios.h"

#include "estacion.h"

namespace zf {
namespace {

class DispensariosTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::usuario(1, "ANA");
        test::usuario(2, "SUPERUSER");
        test::sucursal(10, 1, 1, "NORTE");
        test::sucursal(11, 1, 2, "SUR");
        test::sucursal(12, 1, 3, "ORIENTE");
        // User 1 reaches branch 10 through ZF and branch 11 through OV, and has no link to branch
        // 12. The application passed to a method therefore decides which dispensers come back.
        test::sql().exec("insert into usuarios_sucursales values (1, 1, 10, 'ZF'), (1, 1, 11, 'OV')");
        dispensario(1, 10, 1, "D1 NORTE");
        dispensario(2, 11, 1, "D1 SUR", "BA");
        dispensario(3, 12, 1, "D1 ORIENTE");
        dispensario(4, 20, 1, "OTRA EMPRESA", "AC", 2);
        calls.loginAs(1, "ANA");
        test::linkWithBranches(1, {1, 2});
    }
    // Inserts a dispenser with a fixed id, so that tests can name it by number. No branch row is
    // created for it: dispenser 4 uses branch 20, which the fixture does not define.
    static void dispensario(int id, int sucursal, int clave, const std::string& descripcion,
                            const std::string& estatus = "AC", int empresa = 1) {
        test::sql().exec(R"(insert into dispensarios (dispensario_id, empresa_id, sucursal_id, clave, descripcion, estatus)
                            values ($1, $2, $3, $4, $5, $6))",
                         id, empresa, sucursal, clave, descripcion, estatus);
    }
    static void bomba(int dispensario, int clave, const std::string& estatus = "AC") {
        test::sql().exec("insert into bombas (dispensario_id, clave, descripcion, estatus) values ($1, $2, $3, $4)",
                         dispensario, clave, "BOMBA " + std::to_string(clave), estatus);
    }
    // Calls a method of the dispenser module and joins one column of the result with commas. An
    // empty string therefore means no rows, not a failed call.
    std::string ids(const char* method, Json params, const char* col = "dispensario_id") {
        return test::column(calls.result(std::string("TdmDispensarios.") + method, std::move(params))[0], col);
    }

    test::Calls calls;
};

TEST_F(DispensariosTest, ObtenerCatDispensariosShowsTheBranchesTheSessionsUserMaySee) {
    // Branch 0 asks for the branches the user is linked to under the given application, and an
    // empty status means no status filter.
    EXPECT_EQ(ids("ObtenerCatDispensarios", {1, 0, 1, "", "ZF"}), "1");
    EXPECT_EQ(ids("ObtenerCatDispensarios", {1, 0, 1, "", "OV"}), "2");
    EXPECT_EQ(ids("ObtenerCatDispensarios", {1, 0, 1, "", "ZF"}, "sucursal"), "NORTE");
    // A given branch is shown as it is; the status narrows the list.
    EXPECT_EQ(ids("ObtenerCatDispensarios", {1, 12, 1, " ", "ZF"}), "3");
    // Dispenser 2 is the one in branch 11 and has status BA, so asking for AC leaves nothing.
    EXPECT_EQ(ids("ObtenerCatDispensarios", {1, 11, 1, "AC", "ZF"}), "");

    // The user id in the parameters must be that of the session. User 2 is refused while user 1 is
    // logged in.
    EXPECT_EQ(calls.error("TdmDispensarios.ObtenerCatDispensarios", {1, 0, 2, "", "ZF"}),
              "Error en TdmDispensarios.ObtenerCatDispensarios El usuario indicado no es el usuario de la sesión.");
    calls.loginAs(2, "SUPERUSER");
    // SUPERUSER has no branch links here and still sees every dispenser of company 1. Dispenser 4
    // stays out because it belongs to company 2.
    EXPECT_EQ(ids("ObtenerCatDispensarios", {1, 0, 2, "", "ZF"}), "1,2,3");
    EXPECT_EQ(ids("ObtenerCatDispensarios", {1, 0, 2, "BA", "ZF"}), "2");
}

TEST_F(DispensariosTest, obtenerDispensarioGivesNoRowsForABranchTheUserMayNotSee) {
    dispensario(5, 10, 2, "D2 NORTE");
    EXPECT_EQ(ids("obtenerDispensario", {1, 10, 1, "ZF"}), "1,5");
    // Branch 11 is linked under OV, so asking with ZF gives no rows. Unlike
    // ObtenerCatDispensarios, this method also applies the link to a branch given explicitly.
    EXPECT_EQ(ids("obtenerDispensario", {1, 11, 1, "ZF"}), "");
    EXPECT_EQ(ids("obtenerDispensario", {1, 12, 1, "ZF"}), "");
    // A foreign user id raises an error, whereas a branch out of sight quietly gives an empty
    // list.
    EXPECT_NE(calls.error("TdmDispensarios.obtenerDispensario", {1, 12, 2, "ZF"}).find("no es el usuario de la sesión"),
              std::string::npos);
    calls.loginAs(2, "SUPERUSER");
    EXPECT_EQ(ids("obtenerDispensario", {1, 12, 2, "ZF"}), "3");
}

TEST_F(DispensariosTest, KeysListsAndLookups) {
    EXPECT_TRUE(calls.result("TdmDispensarios.existeDispensarioClave", {1, 10, 1})[0].get<bool>());
    EXPECT_FALSE(calls.result("TdmDispensarios.existeDispensarioClave", {1, 10, 2})[0].get<bool>());
    EXPECT_FALSE(calls.result("TdmDispensarios.existeDispensarioClave", {2, 10, 1})[0].get<bool>());
    // Dispenser 2 has status BA, so it is missing from the active list and present in the full
    // one.
    EXPECT_EQ(ids("obtenerListDispensariosActivos", {1, 11}), "");
    EXPECT_EQ(ids("obtenerListDispensariosTodos", {1, 11}), "2");
    EXPECT_EQ(ids("obtenerDispensarioSinFiltros", Json::array()), "1,2,3,4");
    // The largest id over all companies plus one: 4 + 1 = 5.
    EXPECT_EQ(calls.result("TdmDispensarios.NextIdDispensario")[0], 5);
    EXPECT_EQ(calls.result("TdmDispensarios.getDispensario", {1, 3})[0], "D1 ORIENTE");
    // Dispenser 4 exists but belongs to company 2, so its description comes back empty under
    // company 1.
    EXPECT_EQ(calls.result("TdmDispensarios.getDispensario", {1, 4})[0], "");

    // obtenerInfoDispensario is checked through a field of its returned object, so the module is
    // created in process with its own context.
    rpc::CallContext ctx(test::pool(), test::settings(), std::make_shared<rpc::Session>());
    auto m = rpc::ServerModule(ctx).create<catalogs::TdmDispensarios>();
    EXPECT_EQ(m->obtenerInfoDispensario(1, 1).dispensario_descripcion, "D1 NORTE");
    EXPECT_EQ(m->obtenerInfoDispensario(1, 4).dispensario_descripcion, "");

    test::sql().exec("delete from dispensarios");
    // With no rows left the next id is 0, not 1.
    EXPECT_EQ(calls.result("TdmDispensarios.NextIdDispensario")[0], 0);
}

TEST_F(DispensariosTest, PumpsBelongToTheCompanyOfTheirDispenser) {
    // Dispenser 1 gets an active and an inactive pump, while dispenser 4 puts one pump under
    // company 2.
    bomba(1, 1);
    bomba(1, 2, "BA");
    bomba(3, 1);
    bomba(4, 1);
    auto lista = [&](const char* method, Json params) {
        return test::column(calls.result(std::string("TdmBombas.") + method, std::move(params))[0], "dispensario_id");
    };
    EXPECT_EQ(lista("ObtenerCatBombas", {1, 1, ""}), "1,1");
    EXPECT_EQ(lista("ObtenerCatBombas", {1, 1, "BA"}), "1");
    // The dispenser id is right but the company is not, which gives no rows. Pumps are inserted
    // without a company, so it has to come from their dispenser.
    EXPECT_EQ(lista("ObtenerCatBombas", {2, 1, ""}), "");
    EXPECT_EQ(lista("obtenerListBombasActivos", {1, 1}), "1");
    EXPECT_EQ(lista("obtenerListBombasTodos", {1, 4}), "");
    // These two lists take just the company and span its dispensers. The inactive pump of
    // dispenser 1 makes the difference between "1,3" and "1,1,3".
    EXPECT_EQ(lista("obtenerListBombasActivosSF", {1}), "1,3");
    EXPECT_EQ(lista("obtenerListBombasTodosSF", {1}), "1,1,3");
}

// The dispenser's provider carries its pumps; a new dispenser id carries them along.
TEST_F(DispensariosTest, dspDispensariosNestsThePumpsAndCascadesTheirDispenser) {
    bomba(1, 1);
    bomba(1, 2);
    Json rows = calls.result("TdmDispensarios.AS_GetRecords", {"dspDispensarios", {{"dispensario_id", 1}}})[0];
    auto t = test::table(rows);
    ASSERT_EQ(t->rowCount(), 1u);
    auto bombas = t->cell(0, "bombas");
    // The nested pumps arrive as a dataset inside a cell. The ASSERT stops the test here, before
    // the next line reads the cell as one.
    ASSERT_TRUE(bombas.is<DatasetPtr>());
    EXPECT_EQ(bombas.get<DatasetPtr>()->rowCount(), 2u);

    Json old = {{"dispensario_id", 1}, {"empresa_id", 1}, {"sucursal_id", 10}, {"clave", 1},
                {"descripcion", "D1 NORTE"}, {"estatus", "AC"}};
    // An update row carries the complete old values and, under new, just the changed column. Here
    // the dispenser id goes from 1 to 9.
    Json delta = {{"rows", Json::array({{{"op", "update"}, {"old", old}, {"new", {{"dispensario_id", 9}}}}})}};
    Json r = calls.result("TdmDispensarios.AS_ApplyUpdates", {"dspDispensarios", delta, 0});
    EXPECT_EQ(r[0], 0) << r.dump();
    EXPECT_EQ(test::count("select count(*) from bombas where dispensario_id = 9"), 2);
    // A dispenser removed takes its pumps with it.
    test::sql().exec("delete from dispensarios where dispensario_id = 9");
    EXPECT_EQ(test::count("select count(*) from bombas"), 0);
}

}  // namespace
}  // namespace zf
