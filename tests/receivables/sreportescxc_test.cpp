/*
 * Checks the report methods of the receivables module: the daily cut, the credit sales and the
 * accumulated sales. SetUp builds one station day whose amounts are chosen so that each sum shows
 * which settlements went into it, and the tests compare the returned tables with those sums. Three
 * things decide what a report contains: the session's user, the user or companies asked for, and
 * the preview flag that adds captured settlements. Several tests change the session halfway, so
 * the order of their checks matters.
 */
#include "fixtures.h"

namespace zf {
namespace {

namespace liq = test::liq;
using test::Venta;

// One station day (2026-03-02): station 1 with an applied and a captured settlement, the border
// station 2 whose diesel jar tests exceed its sales, and a settlement of company 2.
class SReportesCxCTest : public ::testing::Test {
protected:
    // Settlement 200 is the applied one of station 1, with fuel of 2000 + 1100, oil of 100 + 50, a
    // credit sale of 800, a jar test of 200, cash of 500 and cards of 200. The second oil line has
    // an empty VAT on purpose.
    void SetUp() override {
        test::liquidacionesBase();
        calls.loginAsStored(liq::kCajero);
        test::cabecera({.id = 200});
        test::despacho(200, 1, liq::kMagna, "100", "20", "2000", "16", "0.5");
        test::despacho(200, 2, liq::kPremium, "50", "22", "1100");
        test::aceite(200, 1, 2, "100", "13.793");
        test::aceite(200, 2, 1, "50", "");
        test::venta({.liquidacion = 200, .renglon = 1});
        test::venta({.liquidacion = 200, .renglon = 2, .concepto = liq::kJarreo, .cantidad = "10", .importe = "200"});
        test::cobro(200, 1, liq::kEfectivo, "500");
        test::cobro(200, 2, liq::kTarjeta, "200");

        // The captured settlement of the same station. Its amounts (200 of fuel, 50 of oil, 300 on
        // credit) may appear only in a preview.
        test::cabecera({.id = 201, .estatus = "CAP"});
        test::despacho(201, 1, liq::kMagna, "10", "20", "200", "16", "0.5");
        test::aceite(201, 1, 1, "50", "6.897");
        test::venta({.liquidacion = 201, .renglon = 1, .importe = "300"});

        // Station 2 sells 50 litres of diesel at the 8 percent rate and tests 60, so its net fuel
        // is negative.
        test::cabecera({.id = 202, .sucursal = liq::kFrontera});
        test::despacho(202, 1, liq::kDiesel, "50", "21.6", "1080", "8", "0.5");
        test::venta({.liquidacion = 202, .renglon = 1, .concepto = liq::kJarreo, .producto = liq::kDiesel,
                     .cantidad = "60", .precio = "21.6", .importe = "1296"});
        test::venta({.liquidacion = 202, .renglon = 2, .tipo = "2", .producto = liq::kAceite, .cantidad = "3",
                     .precio = "50", .importe = "150", .cliente = liq::kOtroCliente});

        // Company 2 has a single sale of 200, enough to show whether a report crosses companies.
        test::sucursal(3, test::cxc::kOtraEmpresa, 1, "OTRA EMPRESA");
        test::cabecera({.id = 300, .sucursal = 3, .empresa = test::cxc::kOtraEmpresa});
        test::despacho(300, 1, liq::kMagna, "10", "20", "200");

        // Both deposits belong to the cut of 2 March; the one of 1000 was made that day and the
        // one of 500 the day after. The cancelled 999 must not appear in either figure.
        test::deposito(liq::kEstacion, "2026-03-02", "2026-03-02", "1000");
        test::deposito(liq::kEstacion, "2026-03-02", "2026-03-03", "500");
        test::deposito(liq::kEstacion, "2026-03-02", "2026-03-02", "999", "CAN");
        test::deposito(liq::kFrontera, "2026-03-02", "2026-03-02", "7000");
    }
    Json reply(const std::string& method, Json params) {
        return calls.reply("TdmSReportesCxC." + method, std::move(params));
    }
    // Returns the first element of the result as a table. An error reply is recorded as a failure
    // and gives an empty table, so the comparison that follows fails as well instead of throwing
    // here.
    TablePtr rows(const std::string& method, Json params) {
        Json r = reply(method, std::move(params));
        if (!r.contains("result")) {
            ADD_FAILURE() << method << ": " << r.dump();
            return std::make_shared<Table>();
        }
        return test::table(r["result"][0]);
    }
    // A daily-cut report of 2026-03-02.
    TablePtr corte(const std::string& method, int sucursal, int usuario, bool previo = false) {
        // The parameters are the company, the branch, the user whose branches are listed, the day
        // and the preview flag. Branch 0 means the branches of that user and goes through the
        // session of the test, so checks that depend on the session have to use 0.
        Json params = {1, sucursal, usuario, "2026-03-02T00:00:00", previo};
        if (sucursal == 0) return rows("rptCorteDiario" + method, params);
        // A branch asked for by name, the cashier's list of another: a session reaches only its own
        // branches, so the superuser's asks.
        test::Calls super;
        // This session belongs to the local object, so the fixture's own session stays as the test
        // left it.
        super.loginAs(liq::kSuper, "SUPERUSER");
        Json r = super.reply("TdmSReportesCxC.rptCorteDiario" + method, params);
        if (!r.contains("result")) {
            ADD_FAILURE() << method << ": " << r.dump();
            return std::make_shared<Table>();
        }
        return test::table(r["result"][0]);
    }
    test::Calls calls;
};

const std::vector<std::string> kGenerales = {"total_otros_productos", "ventas_credito", "depositos_dia", "depositos"};

TEST_F(SReportesCxCTest, GeneralFiguresOfTheDay) {
    // The oil is 100 + 50 = 150 and the credit sales are 800, without the 200 of the jar test. The
    // cashier's list holds station 1 only, so the 7000 of station 2 is absent.
    EXPECT_EQ(test::filas(*corte("DatosGenerales", 0, liq::kCajero), kGenerales), "150|800|1000|500");
    // The preview adds the captured settlement: 150 + 50 = 200 and 800 + 300 = 1100. The deposits
    // do not depend on it.
    EXPECT_EQ(test::filas(*corte("DatosGenerales", 0, liq::kCajero, true), kGenerales), "200|1100|1000|500");
    // Station 2's jar tests are not credit sales.
    EXPECT_EQ(test::filas(*corte("DatosGenerales", liq::kFrontera, liq::kCajero), kGenerales), "0|150|7000|0");
    EXPECT_TRUE(reply("rptCorteDiarioDatosGenerales", {1, 0, 5, "2026-03-02T00:00:00", false})["closeSession"]);

    // No linked branch: zeros, the superuser too.
    calls.loginAsStored(liq::kSinSucursal);
    EXPECT_EQ(test::filas(*corte("DatosGenerales", 0, liq::kSinSucursal), kGenerales), "0|0|0|0");
    // Another user's id from an ordinary session is read as the session's user.
    EXPECT_EQ(test::filas(*corte("DatosGenerales", 0, liq::kCajero), kGenerales), "0|0|0|0");
    calls.loginAsStored(liq::kSuper);
    EXPECT_EQ(test::filas(*corte("DatosGenerales", 0, liq::kSuper), kGenerales), "0|0|0|0");
    // The superuser may ask for another user's branches, so the cashier's id gives the cashier's
    // figures again, although the superuser's own list is empty.
    EXPECT_EQ(test::filas(*corte("DatosGenerales", 0, liq::kCajero), kGenerales), "150|800|1000|500");
}

TEST_F(SReportesCxCTest, BreakdownOtherProductsAndFuel) {
    // Credit and card share payment type 2 and are told apart only by their description, so they
    // must remain two rows.
    EXPECT_EQ(test::filas(*corte("DesgloceOperacion", 0, liq::kCajero), {"pago_tipo_id", "descripcion", "importe"}),
              "1|EFECTIVO|500; 2|CREDITO|800; 2|TARJETA|200");
    // The captured settlement has no payments, so only the credit row grows, by its 300.
    EXPECT_EQ(test::filas(*corte("DesgloceOperacion", 0, liq::kCajero, true), {"pago_tipo_id", "descripcion", "importe"}),
              "1|EFECTIVO|500; 2|CREDITO|1100; 2|TARJETA|200");
    // An empty VAT counts as none.
    EXPECT_EQ(test::filas(*corte("DetalleOtrosProductos", 0, liq::kCajero),
                          {"otro_producto_id", "descripcion", "precio", "importe", "cantidad", "subtotal", "total_iva"}),
              "1|ACEITE|50|150|3|136.207|13.793");

    // The jar tests of a product and price come off its sales; VAT leaves at the line's rate.
    TablePtr t = corte("DetalleProductos", 0, liq::kCajero);
    // Magna sells 100 litres for 2000 and tests 10 for 200, which leaves 90 and 1800. The IEPS is
    // still taken on the litres before the tests: 100 x 0.5 = 50, not 45.
    EXPECT_EQ(test::filas(*t, {"nombreproducto", "producto_id", "precio", "litros", "importe", "total_ieps"}),
              "MAGNA|1|20|90|1800|50; PREMIUM|2|22|50|1100|0");
    // The row count is asserted so that a missing row ends the test before its cells are read.
    ASSERT_EQ(t->rowCount(), 2u);
    EXPECT_NEAR(t->cell(0, "subtotal").asDouble(), (1800 - 50) / 1.16, 1e-7);
    EXPECT_NEAR(t->cell(1, "subtotal").asDouble(), 1100 / 1.16, 1e-7);
    t = corte("DetalleProductos", liq::kFrontera, liq::kCajero);
    // 50 - 60 = -10 litres and 1080 - 1296 = -216, so a day with more tests than sales gives
    // negative figures and is not cut at zero. The IEPS stays at 50 x 0.5 = 25.
    EXPECT_EQ(test::filas(*t, {"nombreproducto", "litros", "importe", "total_ieps"}), "DIESEL|-10|-216|25");
    ASSERT_EQ(t->rowCount(), 1u);
    EXPECT_NEAR(t->cell(0, "subtotal").asDouble(), (-216 - 25) / 1.08, 1e-7);
    // The 100 litres of Magna are not the gross sale: they are the 90 net litres plus the 10 of
    // the captured settlement, and 1800 + 200 = 2000 likewise.
    EXPECT_EQ(test::filas(*corte("DetalleProductos", 0, liq::kCajero, true), {"producto_id", "litros", "importe"}),
              "1|100|2000; 2|50|1100");
}

const std::vector<std::string> kVentasCredito = {
    "ClaveDespachador", "NombreDespachador", "FechaVenta", "Autorizacion", "Ticket", "ClaveSucursal", "NombreSucursal",
    "ClaveCliente", "RazonSocial", "1", "2", "3", "ImporteOtrosProductos", "ImporteTotal", "clave_sucursal_cliente",
    "sucursal_cliente", "ajustado", "importado"};

TEST_F(SReportesCxCTest, CreditSalesWithTheirDispatcherAndCustomer) {
    // The line 200/1 was adjusted to a new charge: the closed one is left out, the current one marks it.
    for (auto [actual, estatus, ajustado] : {std::tuple{"N", "AJU", true}, std::tuple{"S", "TRA", true}})
        test::sql().exec("insert into documentos_cxc (empresa_id, cliente_id, tipo, importe, saldo, estatus, "
                         "docto_actual, liquidacion_id, renglon, ajustado) values (1, 10, 'C', 800, 800, $2, $1, 200, 1, $3)",
                         actual, estatus, ajustado);
    calls.loginAsStored(liq::kSuper);
    // Names the arguments the test varies; the others stay at 0. The default user is the
    // superuser, also after the session changes, and the check of a session without branches
    // relies on that.
    auto ventas = [&](int cliente, int orden, bool previo, int agrupador1 = 0, int usuario = liq::kSuper) {
        return rows("getVentasCredito", {cliente, 1, 0, usuario, 0, "2026-03-01T10:00:00", "2026-03-31T00:00:00", orden,
                                         agrupador1, 0, 0, 0, 0, previo});
    };
    TablePtr t = ventas(0, 0, false);
    EXPECT_EQ(test::columnNames(t), kVentasCredito);
    // The module's creation handler sets the close-session flag for every method.
    EXPECT_TRUE(reply("getVentasCredito", {0, 1, 0, 9, 0, "2026-03-01T00:00:00", "2026-03-31T00:00:00", 3, 0, 0, 0, 0,
                                           0, false})["closeSession"]);
    // The columns "1", "2" and "3" are the fuel products and hold litres: the 800 of Magna shows
    // as 40 under "1". A sale of oil leaves them null and puts its 150 in ImporteOtrosProductos.
    // An adjusted sale is marked with an asterisk, another with a blank.
    EXPECT_EQ(test::filas(*t, kVentasCredito),
              "7|JUAN PEREZ  |2026-03-02|AUT-1|T-1|1|ESTACION CENTRO|100|GASOLINERA  |40|null|null|0|800|S1|MATRIZ|*|False; "
              "7|JUAN PEREZ  |2026-03-02|AUT-2|T-2|2|ESTACION FRONTERA|101|TRANSPORTES DEL NORTE|null|null|null|150|150|"
              "T1|BODEGA| |False");
    // The preview adds the captured settlement; by name the other customer comes last.
    t = ventas(0, 1, true);
    ASSERT_EQ(t->rowCount(), 3u);
    EXPECT_EQ(test::plano(t->cell(2, "Ticket")) + "|" + test::plano(t->cell(2, "ImporteTotal")), "T-2|150");
    EXPECT_EQ(test::filas(*ventas(liq::kOtroCliente, 0, true), {"Ticket"}), "T-2");
    // Group 7 keeps only the customer with key 100, with one applied and one captured sale.
    t = ventas(0, 0, true, 7);
    ASSERT_EQ(t->rowCount(), 2u);
    for (size_t i = 0; i < 2; ++i) EXPECT_EQ(test::plano(t->cell(i, "ClaveCliente")), "100");

    // From a session without branches the superuser's id widens nothing.
    calls.loginAsStored(liq::kSinSucursal);
    // The superuser's id is still sent here, by default.
    EXPECT_EQ(ventas(0, 0, true)->rowCount(), 0u);
    calls.loginAsStored(liq::kCajero);
    EXPECT_EQ(test::filas(*ventas(0, 0, false, 0, liq::kCajero), {"Ticket"}), "T-1");
}

TEST_F(SReportesCxCTest, AccumulatedSales) {
    calls.loginAsStored(liq::kSuper);
    // Here the superuser's own id lists both stations of company 1, unlike in the daily cut, where
    // it gives zeros.
    TablePtr t = rows("AcumuladoVentasDetallado", {1, 0, liq::kSuper, "2026-03-01T00:00:00", "2026-03-31T00:00:00"});
    EXPECT_EQ(test::filas(*t, {"sucursal_id", "nombre", "descripcion", "fecha", "precio", "porcentaje_ieps"}),
              "1|ESTACION CENTRO|MAGNA|2026-03-02|20|0.5; 1|ESTACION CENTRO|PREMIUM|2026-03-02|22|0; "
              "2|ESTACION FRONTERA|DIESEL|2026-03-02|21.6|0.5");
    ASSERT_EQ(t->rowCount(), 3u);
    // The IEPS comes off the price before the VAT is divided out: (20 - 0.5) / 1.16 is about
    // 16.81. The VAT on that is about 2.69, and with the 0.5 the sum is the price of 20 again.
    EXPECT_NEAR(t->cell(0, "preciopuro").asDouble(), 19.5 / 1.16, 1e-7);
    EXPECT_NEAR(t->cell(0, "iva_preciopuro").asDouble(), 19.5 / 1.16 * 0.16, 1e-7);
    EXPECT_NEAR(t->cell(2, "preciopuroyieps").asDouble(), 21.1 / 1.08 + 0.5, 1e-7);

    // The letter selects one of the three summaries. The companies travel as a comma-separated
    // text, not as a list.
    auto resumen = [&](const char* letra, const std::string& empresas) {
        return rows(std::string("AcumuladoVentasResumen") + letra, {empresas, "2026-03-01T00:00:00", "2026-03-31T00:00:00"});
    };
    t = resumen("A", "1");
    // The diesel keeps its 50 litres and 1080, because this summary does not subtract jar tests.
    // Magna stays at 100 litres, so the captured settlement is left out.
    EXPECT_EQ(test::filas(*t, {"clave", "descripcion", "empresa_id", "nombre_comercial", "precio", "litros", "total", "ieps"}),
              "1|MAGNA|1|EMPRESA 1|20|100|2000|50; 2|PREMIUM|1|EMPRESA 1|22|50|1100|0; 3|DIESEL|1|EMPRESA 1|21.6|50|1080|25");
    ASSERT_EQ(t->rowCount(), 3u);
    EXPECT_NEAR(t->cell(2, "preciopuro").asDouble(), 1055 / 1.08, 1e-7);
    EXPECT_NEAR(t->cell(2, "iva_preciopuro").asDouble(), 1055 / 1.08 * 0.08, 1e-7);
    EXPECT_NEAR(t->cell(0, "preciopuroyieps").asDouble(), 1950 / 1.16 + 50, 1e-7);
    // For the superuser a blank list takes in company 2. The rows go by product first and by
    // company after that.
    EXPECT_EQ(test::filas(*resumen("A", " "), {"clave", "empresa_id"}), "1|1; 1|2; 2|1; 3|1");
    EXPECT_EQ(test::filas(*resumen("A", "2"), {"clave", "empresa_id", "total"}), "1|2|200");
    // One bad element fails the whole call, even though the 1 before it is valid.
    Json r = reply("AcumuladoVentasResumenA", {"1,x", "2026-03-01T00:00:00", "2026-03-31T00:00:00"});
    EXPECT_EQ(r.value("error", ""), "Error en TdmSReportesCxC.AcumuladoVentasResumenA 'x' no es un valor entero válido");
    EXPECT_EQ(r.value("closeSession", false), true);

    EXPECT_EQ(test::filas(*resumen("B", "1"), {"otro_producto_id", "descripcion", "precio", "cantidad", "subtotal", "iva",
                                              "total"}),
              "1|ACEITE|50|3|136.207|13.793|150");

    // A blank list is every company: the cashier's own (company 1), as the client sends it.
    calls.loginAsStored(liq::kCajero);
    EXPECT_EQ(test::filas(*resumen("A", ""), {"clave", "empresa_id"}), "1|1; 2|1; 3|1");
    EXPECT_EQ(test::filas(*resumen("B", ""), {"otro_producto_id", "cantidad", "total"}), "1|3|150");
    EXPECT_EQ(test::filas(*resumen("C", " "), {"empresa_id"}), "1");
    // Naming a company outside the user's access is an error. The list is not quietly reduced to
    // the companies that are allowed.
    Json otra = reply("AcumuladoVentasResumenC", {"1,2", "2026-03-01T00:00:00", "2026-03-31T00:00:00"});
    EXPECT_EQ(otra.value("error", ""), "Error en TdmSReportesCxC.AcumuladoVentasResumenC. El usuario de la sesión no "
                                       "tiene acceso a la empresa 2.");
    calls.loginAsStored(liq::kSuper);
    // The total of company 1 is 2000 + 1100 + 1080 of fuel plus 150 of oil, that is 4330. The
    // credit is 800 + 150 = 950, and the cash is what remains: 4330 - 950 - 200 = 3180.
    EXPECT_EQ(test::filas(*resumen("C", ""), {"empresa_id", "nombre_comercial", "credito", "contado", "tarjeta", "total",
                                             "totalayb"}),
              "1|EMPRESA 1|950|3180|200|4330|4330; 2|EMPRESA 2|0|200|0|200|200");
}

}  // namespace
}  // namespace zf
