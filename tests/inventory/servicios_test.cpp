/*
 * Runs the TdmServicios calls through a test server and checks both their answers and the rows
 * left in inventarios.inv_servicios. The fixture supplies a line and sub-line and packs one
 * service into a one-row client dataset, the form in which registration and update take their
 * input. Each test sends such datasets through srv and then queries the table directly, because
 * these calls answer with an empty result even when they store something.
 */
#include "fixtures.h"

namespace zf {
namespace {

class ServiciosTest : public ::testing::Test {
protected:
    // `clave` is Json so that a test can send it as text or as a number; the declared column type
    // follows the value. Thus 5 travels as an Integer and "6" as a String.
    Json servicio(Json id, Json clave, const std::string& codigo, const std::string& estatus = "AC") {
        return test::clientDataset({{"servicio_id", "Integer"}, {"clave", clave.is_string() ? "String" : "Integer"},
                                    {"linea_id", "Integer"}, {"sublinea_id", "Integer"},
                                    {"codigo_servicio", "String"}, {"descripcion", "String"}, {"empresa_id", "Integer"},
                                    {"estatus", "String"}, {"usuario", "Integer"}},
                                   {Json::array({id, clave, l, s, codigo, "SERVICIO " + codigo, 1, estatus, 7})});
    }
    test::Clasificacion clasificacion;
    // These copy from `clasificacion`, and members are initialised in declaration order, so it has
    // to stay declared above them.
    int l = clasificacion.l, s = clasificacion.s;
    test::LoggedServer srv;
};

TEST_F(ServiciosTest, SuggestedKeyIsTheLargestNumberPlusOne) {
    EXPECT_EQ(srv.result("TdmServicios.ObtenerClaveSugerida", {1, l, s}), Json::array({1}));
    // Compared as texts, "9" would be the largest and the suggestion would be 10. As numbers the
    // largest is 15, which gives 16, and "0003" counts as 3.
    for (const char* clave : {"9", "15", "0003"}) srv.result("TdmServicios.RegistraServicio", {servicio(0, clave, clave)});
    EXPECT_EQ(srv.result("TdmServicios.ObtenerClaveSugerida", {1, l, s}), Json::array({16})) << "numbers, not texts";
    EXPECT_EQ(srv.result("TdmServicios.ObtenerClaveSugerida", {1, l, 0}), Json::array({1}));
    EXPECT_EQ(srv.result("TdmServicios.ObtenerClaveSugerida", {2, l, s}), Json::array({1}));
}

TEST_F(ServiciosTest, RegisterAndUpdateFromTheCurrentRow) {
    Json r = srv.call("TdmServicios.RegistraServicio", {servicio(999, 5, "SRV-5")});
    EXPECT_EQ(r["result"], Json::array()) << "the new key is not returned: " << r.dump();
    auto reg = test::sql().query("select * from inventarios.inv_servicios");
    ASSERT_EQ(reg.rowCount(), 1u);
    int id = reg.get<int>(0, reg.columnIndex("servicio_id"));
    EXPECT_NE(id, 999) << "the key comes from the sequence";
    EXPECT_EQ(reg.get<std::string>(0, reg.columnIndex("clave")), "5");
    EXPECT_EQ(reg.get<int>(0, reg.columnIndex("usuario")), 7);
    EXPECT_FALSE(reg.isNull(0, reg.columnIndex("momento")));

    srv.result("TdmServicios.ModificaServicio", {servicio(id, "6", "SRV-6", "BA")});
    EXPECT_EQ(test::sql().value<std::string>("select codigo_servicio || ' ' || clave || ' ' || estatus from inventarios.inv_servicios"),
              "SRV-6 6 BA");
    // The answer is the same empty array as for a successful update, so only the count that
    // follows proves that nothing was written.
    EXPECT_EQ(srv.result("TdmServicios.ModificaServicio", {servicio(id + 100, "7", "SRV-7")}), Json::array())
        << "a missing service is no error";
    EXPECT_EQ(test::count("select count(*) from inventarios.inv_servicios where clave = '7'"), 0);

    auto lista = test::table(srv.result("TdmServicios.CargarServicios", {1})[0]);
    ASSERT_EQ(lista->rowCount(), 1u);
    EXPECT_EQ(lista->cell(0, "linea").asString(), "001 LINEA 001");
    EXPECT_EQ(lista->cell(0, "sublinea").asString(), "002 SUB 002");
    // The update replaced SRV-5 by SRV-6 in the same row, so the old code is free again.
    EXPECT_EQ(srv.result("TdmServicios.ExisteCodigoServicio", {1, "SRV-6"}), Json::array({true}));
    EXPECT_EQ(srv.result("TdmServicios.ExisteCodigoServicio", {1, "SRV-5"}), Json::array({false}));
    EXPECT_EQ(srv.result("TdmServicios.ValidarBajaServicio", {id}), Json::array({""}));
    EXPECT_EQ(srv.result("TdmServicios.ValidarBajaServicio", {0}), Json::array({""}));
}

TEST_F(ServiciosTest, FailedRegistrationRollsBackWithItsPrefix) {
    // The dataset has a column but no rows, which leaves registration without a current row to
    // read.
    Json sin = test::clientDataset({{"clave", "String"}}, {});
    EXPECT_EQ(srv.error("TdmServicios.RegistraServicio", {sin}),
              "Error en TdmServicios.RegistraServicio. El conjunto de datos no tiene un renglón actual");
    // The constraint makes the database itself refuse a service with status BA. The rest of the
    // message is then the database's own text, so only the prefix is compared.
    test::sql().exec("alter table inventarios.inv_servicios add constraint sin_baja check (estatus <> 'BA')");
    std::string e = srv.error("TdmServicios.RegistraServicio", {servicio(0, "1", "SRV-1", "BA")});
    EXPECT_EQ(e.rfind("Error en TdmServicios.RegistraServicio. ", 0), 0u) << e;
    EXPECT_EQ(test::count("select count(*) from inventarios.inv_servicios"), 0);
}

}  // namespace
}  // namespace zf
