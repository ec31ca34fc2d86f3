/*
 * Calls the shipping type methods over a server connection and checks their replies, including the
 * reading and updating of records through a provider. The fixture creates two companies, and rows
 * of company 8 serve to show that results stay within company 7. The last test compares parameter
 * errors between two modules, which must word them alike.
 */
#include "fixtures.h"

namespace zf {
namespace {

class TiposEnvioTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::empresa(7, 0, "GASOLINERA SIETE");
        test::empresa(8);
    }
    void tipo(int empresa, int clave, const std::string& estatus = "AC") {
        // The description is built from the clave, so clave 1 reads "TIPO 1"; the update test
        // repeats that text in its old values.
        test::sql().exec("insert into tipos_envio (empresa_id, clave, descripcion, estatus) values ($1, $2, $3, $4)",
                         empresa, clave, "TIPO " + std::to_string(clave), estatus);
    }
    test::LoggedServer srv;
};

TEST_F(TiposEnvioTest, ConsultLastIdIsTheLargestClaveOfTheCompany) {
    // With no types yet the answer is 0, not null. Later, clave 9 of company 8 must not raise the
    // answer above 5.
    Json r = srv.call("TdmTiposEnvio.consultLastID", {7});
    EXPECT_EQ(r["result"], Json::array({0}));
    EXPECT_EQ(r["closeSession"], true);
    tipo(7, 3);
    tipo(7, 5);
    tipo(8, 9);
    EXPECT_EQ(srv.result("TdmTiposEnvio.consultLastID", {7}), Json::array({5}));

    test::sql().exec("drop table tipos_envio");
    // The cause is taken from a query that fails on the same dropped table, so the test doesn't
    // fix the database's own wording.
    std::string cause = test::dbError("select max(clave) from tipos_envio where empresa_id = 7");
    EXPECT_EQ(srv.error("TdmTiposEnvio.consultLastID", {7}), "Error en TdmTiposEnvio.ConsultLastID. " + cause);
}

TEST_F(TiposEnvioTest, ListHasTheSevenColumnsAndOneRowPerType) {
    test::sql().exec("insert into modulos_procesos (modulo_id, descripcion) values ('VPE', 'V'), ('ZZZ', 'Z')");
    test::sql().exec(R"(insert into estatus (estatus_id, descripcion, modulo_id) values
        ('AC', 'ACTIVO', 'VPE'), ('AC', 'VIGENTE', 'ZZZ'), ('BA', 'BAJA', 'VPE'))");
    // Clave 2 is inserted before clave 1 so that the order by tipo_envio_id, which gives 2, 1, 3,
    // differs from an order by clave.
    tipo(7, 2, "BA");
    tipo(7, 1);
    tipo(8, 1);
    // Status 'XX' has no row in estatus. The type must still be listed, with a null description;
    // the isNull check is needed because columna shows null as empty text.
    test::sql().exec("insert into tipos_envio (empresa_id, clave, descripcion, estatus) values (7, 3, 'SIN', 'XX')");
    auto t = test::table(srv.result("TdmTiposEnvio.obtenerTiposEnvio", {7})[0]);
    EXPECT_EQ(test::columnNames(t), (std::vector<std::string>{"tipo_envio_id", "descripcion", "estatus", "estatus_des",
                                                               "empresa_id", "empresa_des", "clave"}));
    ASSERT_EQ(t->rowCount(), 3u);
    EXPECT_EQ(test::columna(t, "clave"), (std::vector<std::string>{"2", "1", "3"})) << "by tipo_envio_id";
    EXPECT_EQ(test::columna(t, "estatus_des"), (std::vector<std::string>{"BAJA", "ACTIVO", ""}));
    EXPECT_TRUE(t->cell(2, "estatus_des").isNull());
    EXPECT_EQ(t->cell(0, "empresa_des").asString(), "7 GASOLINERA SIETE");
}

TEST_F(TiposEnvioTest, ProviderEditsTheRowOfCompanyAndId) {
    tipo(7, 1);
    int id = test::sql().value<int>("select tipo_envio_id from tipos_envio");
    auto t = test::table(srv.result("TdmTiposEnvio.AS_GetRecords",
                                    {"dspTiposEnvio", {{"empresa_id", 7}, {"tipo_envio_id", id}}})[0]);
    ASSERT_EQ(t->rowCount(), 1u);
    // The id exists but belongs to company 7, so asking for it with company 8 must find nothing:
    // both values select the row.
    EXPECT_EQ(test::table(srv.result("TdmTiposEnvio.AS_GetRecords",
                                     {"dspTiposEnvio", {{"empresa_id", 8}, {"tipo_envio_id", id}}})[0])->rowCount(), 0u);
    // An update sends the row's earlier values as old and just the changed fields as new. The
    // first item of the result is the number of failed rows, so 0 means the change was stored.
    Json old = {{"tipo_envio_id", id}, {"empresa_id", 7}, {"clave", 1}, {"descripcion", "TIPO 1"}, {"estatus", "AC"}};
    Json r = srv.result("TdmTiposEnvio.AS_ApplyUpdates",
                        {"dspTiposEnvio", {{"rows", {{{"op", "update"}, {"old", old}, {"new", {{"estatus", "BA"}}}}}}}, 0});
    EXPECT_EQ(r[0], 0) << r.dump();
    EXPECT_EQ(test::sql().value<std::string>("select estatus from tipos_envio"), "BA");
}

// Over the port a declared method's parameter errors read as those of a coded one (AgrupadorAsignado).
TEST_F(TiposEnvioTest, ParameterErrorsOverThePortReadAsACodedMethods) {
    // Cuts off the "Class.method: " prefix so that two methods can be compared by cause. A message
    // without that prefix comes back whole, which makes a mismatch show the full text.
    auto cause = [&](const std::string& method, Json params) {  // the text after "Class.method: "
        std::string e = srv.error(method, std::move(params));
        return e.rfind(method + ": ", 0) == 0 ? e.substr(method.size() + 2) : e;
    };
    // The text "7" is refused and not converted, even though it holds a valid number.
    EXPECT_EQ(cause("TdmTiposEnvio.consultLastID", {"7"}),
              "Parámetro 1 (empresaId): se esperaba un valor de tipo Integer y llegó un texto: \"7\"");
    EXPECT_EQ(cause("TdmAgrupadoresTipos.AgrupadorAsignado", {"7", 1, 1}),
              "Parámetro 1 (empresa): se esperaba un valor de tipo Integer y llegó un texto: \"7\"");
    // A wrong number of parameters is reported with the method name inside the sentence, so the
    // whole message is compared here, without cause.
    EXPECT_EQ(srv.error("TdmTiposEnvio.consultLastID", Json::array()),
              "El método TdmTiposEnvio.consultLastID espera 1 parámetro (empresaId) y recibió 0");
    EXPECT_EQ(srv.error("TdmAgrupadoresTipos.AgrupadorAsignado", {1, 1}),
              "El método TdmAgrupadoresTipos.AgrupadorAsignado espera 3 parámetros (empresa, AgrupadorTipoId, "
              "ClienteAgrupadorId) y recibió 2");
    EXPECT_EQ(srv.result("TdmTiposEnvio.consultLastID", {7}), Json::array({0})) << "the connection stays usable";
}

}  // namespace
}  // namespace zf
