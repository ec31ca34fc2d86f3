// The settlement import of TdmLiqDespachador: its lookups, result accessors and the file preview.
#include "fixtures.h"

namespace zf {
namespace {

using namespace test::estacion;

class ImportacionTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::estacionBase();
        calls.loginAs(7);
    }
    Json result(const std::string& method, Json params = Json::array()) {
        return calls.result("TdmLiqDespachador." + method, std::move(params));
    }
    test::Calls calls;
};

TEST_F(ImportacionTest, PublishedLookups) {
    auto& s = test::sql();
    test::liquidacion({.id = 50, .estatus = "CAN"});
    s.exec("update liquidaciones set liquidacion_id_importada = 1001, origen = 'IM' where liquidacion_id = 50");
    EXPECT_EQ(result("ExisteLiquidacionImportada", {kEmpresa, kSucursal, 1001})[0], true)
        << "a cancelled imported settlement counts";
    EXPECT_EQ(result("ExisteLiquidacionImportada", {kEmpresa, kOtraSucursal, 1001})[0], false);

    s.exec(R"(insert into depositos_tipos (tipo_deposito_id, empresa_id, clave, descripcion, estatus)
              values (2, 1, 2, 'TARJETA CRED/DEB', 'BA'), (3, 1, 3, 'TARJETA CRED/DEB', 'AC'))");
    EXPECT_EQ(result("obtenerDepositos_TiposXDescripcion", {kEmpresa, "TARJETA CRED/DEB"})[0], 3);
    s.exec("update depositos_tipos set estatus = 'BA' where tipo_deposito_id = 3");
    EXPECT_EQ(result("obtenerDepositos_TiposXDescripcion", {kEmpresa, "TARJETA CRED/DEB"})[0], 0)
        << "inactive types do not count";
    EXPECT_EQ(result("obtenerEnvios_TiposXDescripcion", {kEmpresa, "TRASLADO"})[0], 1);
    EXPECT_EQ(result("obtenerEnvios_TiposXDescripcion", {kEmpresa, "traslado"})[0], 0);

    // The keys are bound values; a secret is shown masked.
    s.exec(R"(insert into parametros (empresa_id, modulo_id, clave, tipo, valor)
              values (1, 'ZFVEN', 'INTHS', 'E', 'archivos.estacion'), (1, 'ZFVEN', 'INTPS', 'E', '8080'),
                     (1, 'ZFVEN', 'INTUS', 'E', '/liq/'), (1, 'ZFVEN', 'INTPA', 'E', 'clave-secreta'),
                     (2, 'ZFVEN', 'INTHS', 'E', 'otra'))");
    Json ds = result("obtenerParametro", {"'INTHS', 'INTPS', 'INTPA'", "ZFVEN", kEmpresa})[0];
    EXPECT_EQ(test::column(ds, "clave"), "INTHS,INTPA,INTPS");
    EXPECT_EQ(test::column(ds, "valor"), "archivos.estacion,********,8080");
    EXPECT_EQ(test::column(result("obtenerParametro", {"'INTHS'') or true or (''", "ZFVEN", kEmpresa})[0], "clave"), "");
    EXPECT_EQ(result("obtenerParametroXClave", {"INTUS"})[0], "/liq/");
    EXPECT_EQ(result("obtenerParametroXClave", {"INTPA"})[0], "********");
    EXPECT_EQ(result("obtenerParametroXClave", {"NOHAY"})[0], "");
    s.exec("delete from parametros where empresa_id = 1 and clave = 'INTHS'");
    EXPECT_EQ(result("obtenerParametroXClave", {"INTHS"})[0], "otra") << "any company's";
}

TEST_F(ImportacionTest, TheAccessorsHandOutEmptyTables) {
    Json r = result("retornaDatosXMLTV", {"memLiqGeneral", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr});
    EXPECT_EQ(r[0], "");
    auto t = test::table(r[6]);
    EXPECT_TRUE(t->empty());
    EXPECT_EQ(t->column(0).name, "liquidacion_id");
    EXPECT_EQ(t->columnCount(), 23u);
    EXPECT_TRUE(result("retornaDatosXMLTV", {"memliqgeneral", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr})[6]
                    .is_null())
        << "names compare exactly";
    auto v = test::table(result("getDatasetLiquidacion", {"cdsVentas"})[0]);
    EXPECT_TRUE(v->empty());
    EXPECT_GE(v->findColumn("socio_negocio"), 0);
    EXPECT_TRUE(result("getDatasetLiquidacion", {"memVentas"})[0].is_null());
}

}  // namespace
}  // namespace zf
