/*
 * Checks the validity periods of IEPS quotas in jx_ieps_vigencias, where sales (ZFVEN) and
 * shipments (ZFEMB) periods share one table and are told apart by modulo. The fixture adds a
 * shipments period and a cancelled sales period to the base data, so a method that ignored module
 * or status would give a different answer. The tests cover the quota in force on a day, the
 * overlap checks made for new and edited periods, and the listings, which differ in the modules
 * they include.
 */
#include "links.h"
#include "fixtures.h"

namespace zf {
namespace {

using namespace test::estacion;

class SIEPSVigenciasTest : public ::testing::Test {
protected:
    // The insert names no ieps_vigencia_id, so the database assigns it. The overlap test has to
    // read the key back before it can check an edit.
    void SetUp() override {
        test::estacionBase();
        calls.loginAs(1);
        test::linkWithBranches(1, {1});
        // Magna: a shipments period as well, and a cancelled sales period.
        test::sql().exec(R"(insert into jx_ieps_vigencias (empresa_id, producto_id, fecha_inicial, fecha_final,
                                                           cuota_ieps, estatus, modulo)
                            values (1, 1, '2020-01-01', '2020-12-31', 4.1, 'AC', 'ZFEMB'),
                                   (1, 2, '2020-01-01', '2020-06-30', 3.1, 'CA', 'ZFVEN'))");
    }
    Json result(const std::string& method, Json params) { return calls.result(method, std::move(params)); }
    bool existe(const std::string& method, Json params) { return result(method, std::move(params))[0].get<bool>(); }
    test::Calls calls;
};

TEST_F(SIEPSVigenciasTest, TheQuotaInForceIsTheActiveSalesPeriodCoveringTheDay) {
    // The time of day plays no part in the match. The base data holds a sales quota of 4.5 for
    // magna that covers this day.
    EXPECT_DOUBLE_EQ(result("TdmLiqDespachador.ObtenerIEPS", {kMagna, kEmpresa, "2021-05-03T18:30:00"})[0].get<double>(), 4.5);
    // A later period inside the open one wins.
    test::sql().exec(R"(insert into jx_ieps_vigencias (empresa_id, producto_id, fecha_inicial, fecha_final, cuota_ieps,
                                                       estatus, modulo)
                        values (1, 1, '2021-05-01', '2021-05-31', 4.75, 'AC', 'ZFVEN'))");
    // The final date is included up to its last minute: 23:59 on 2021-05-31 still falls in the
    // period that ends that day. Both periods cover it, and the one that starts later gives the
    // quota.
    EXPECT_DOUBLE_EQ(result("TdmLiqDespachador.ObtenerIEPS", {kMagna, kEmpresa, "2021-05-31T23:59:00"})[0].get<double>(), 4.75);

    const std::string falta = "Error en TdmLiqDespachador.ObtenerIEPS. No se encontró la configuración del IEPS";
    // On this day magna has only the shipments period of 2020, so the call fails instead of
    // answering its 4.1.
    EXPECT_EQ(calls.error("TdmLiqDespachador.ObtenerIEPS", {kMagna, kEmpresa, "2020-06-01T00:00:00"}), falta)
        << "a shipments period is not a sales quota";
    EXPECT_EQ(calls.error("TdmLiqDespachador.ObtenerIEPS", {kPremium, kEmpresa, "2020-03-01T00:00:00"}), falta)
        << "a cancelled period is not in force";
}

TEST_F(SIEPSVigenciasTest, TheSalesClosingLookupNeedsAClosing) {
    EXPECT_EQ(result("TdmLiqDespachador.ObtenerCierreVentas", {kEmpresa, kSucursal})[0], "2026-03-01T00:00:00");
    // Here a branch without a closing is an error, unlike TdmSCierres.ultimoCierreVentas, which
    // answers 1899-12-29 for one.
    EXPECT_EQ(calls.error("TdmLiqDespachador.ObtenerCierreVentas", {kEmpresa, kOtraSucursal}),
              "Error en TdmLiqDespachador.ObtenerCierreVentas. No se ha encontrado el cierre para el módulo de ventas.");
}

TEST_F(SIEPSVigenciasTest, OverlapChecksSeeActivePeriodsOfTheirModuleOnly) {
    struct Caso {
        const char* desde;
        const char* hasta;
        bool ventas;
        bool embarques;
    };
    // Premium: its only sales period in force is open since 2021-01-01; its 2020 period is cancelled.
    for (const Caso& c : {Caso{"2022-01-01", "2099-12-31", true, false}, Caso{"2020-02-01", "2020-03-01", false, false},
                          Caso{"2020-12-01", "2021-01-01", true, false}, Caso{"2019-01-01", "2019-12-31", false, false}}) {
        SCOPED_TRACE(c.desde);
        EXPECT_EQ(existe("TdmSIEPSVigencias.ExisteVigencia", {kEmpresa, kPremium, c.desde, c.hasta}), c.ventas);
        EXPECT_EQ(existe("TdmSIEPSVigenciasZFEMB.ExisteVigencia", {kEmpresa, kPremium, c.desde, c.hasta, "ZFEMB"}),
                  c.embarques);
    }
    // A range inside a period or around it overlaps as well.
    EXPECT_TRUE(existe("TdmSIEPSVigenciasZFEMB.ExisteVigencia", {kEmpresa, kMagna, "2020-03-01", "2020-04-01", "ZFEMB"}));
    EXPECT_TRUE(existe("TdmSIEPSVigenciasZFEMB.ExisteVigencia", {kEmpresa, kMagna, "2019-03-01", "2021-04-01", "ZFEMB"}));
    int emb = test::sql().value<int>("select ieps_vigencia_id from jx_ieps_vigencias where modulo = 'ZFEMB'");
    EXPECT_GT(emb, 100) << "the key comes from the sequence";
    // An edited period must not collide with itself, so the row with the given id is left out of
    // the check. With 999, the id of another row, the same dates overlap the stored period.
    EXPECT_FALSE(existe("TdmSIEPSVigenciasZFEMB.ExisteVigenciaEdit",
                        {kEmpresa, kMagna, emb, "2020-01-01", "2020-12-31", "ZFEMB"}));
    EXPECT_TRUE(existe("TdmSIEPSVigenciasZFEMB.ExisteVigenciaEdit",
                       {kEmpresa, kMagna, 999, "2020-01-01", "2020-12-31", "ZFEMB"}));
}

TEST_F(SIEPSVigenciasTest, ListingsShowEveryStatusAndTheSalesListingByProductBothModules) {
    // The range takes in the shipments period of magna as well, but this listing keeps to sales.
    // It does not filter by status, so the cancelled premium period is the row that remains.
    auto ventas = test::table(result("TdmSIEPSVigencias.obtenerIEPSVigencias", {kEmpresa, "2020-01-01", "2020-12-31"})[0]);
    ASSERT_EQ(ventas->rowCount(), 1u);
    EXPECT_EQ(ventas->cell(0, "estatus").asString(), "CA");
    EXPECT_EQ(ventas->cell(0, "descripcion").asString(), "PREMIUM");
    // Unlike the listing by dates, the one by product in the same class returns both modules.
    auto porProducto = test::table(
        result("TdmSIEPSVigencias.obtenerIEPSVigenciasXProducto", {kEmpresa, kMagna, "2020-01-01", "2021-12-31"})[0]);
    ASSERT_EQ(porProducto->rowCount(), 2u);
    EXPECT_EQ(porProducto->cell(0, "modulo").asString(), "ZFVEN") << "newest first";
    EXPECT_EQ(porProducto->cell(1, "modulo").asString(), "ZFEMB");
    // The shipments class has a method of the same name that takes the module as well, and of the
    // two rows above it keeps only the shipments one.
    auto soloEmb = test::table(result("TdmSIEPSVigenciasZFEMB.obtenerIEPSVigenciasXProducto",
                                      {kEmpresa, kMagna, "2020-01-01", "2021-12-31", "ZFEMB"})[0]);
    EXPECT_EQ(soloEmb->rowCount(), 1u);

    auto ultimas = test::table(result("TdmSIEPSVigenciasZFEMB.obtenerUltimaFechaVigencia", {kEmpresa, "ZFEMB"})[0]);
    ASSERT_EQ(ultimas->rowCount(), 1u);
    EXPECT_EQ(ultimas->cell(0, "fecha").asString(), "2020-12-31");
    // Magna's latest end over both modules is a sales period; every product answers.
    test::sql().exec("update jx_ieps_vigencias set fecha_final = '2100-01-01' where modulo = 'ZFEMB'");
    // Magna drops out although it still has a sales period: its latest period belongs to
    // shipments, and no earlier sales period takes its place.
    auto ieps = test::table(result("TdmSIEPSVigencias.obtenerUltimasVigenciasIEPS", {kEmpresa})[0]);
    EXPECT_EQ(ieps->rowCount(), 2u) << "magna's latest period is a shipments one";
    // Three rows come back although only kMagna is asked for.
    EXPECT_EQ(test::table(result("TdmSIEPSVigencias.obtenerUltimaVigencia", {kEmpresa, kMagna})[0])->rowCount(), 3u);
}

}  // namespace
}  // namespace zf
