// Settlements pushed by the station operations system: a shift's headers with their lines, one deposit
// and the day's volumetric mark, all or nothing.
#include <algorithm>

#include "fixtures.h"
#include "links.h"

namespace zf {
namespace {

using namespace test::estacion;

// Reads one value as text. The tests fold whole row sets into one string with string_agg, so a
// single expectation checks the values, their number and their order.
std::string texto(const std::string& q) { return test::sql().value<std::string>(q); }

// These names pair by position with the values that cabecera() pushes, so a column added or moved
// here needs the same change there. The last test also relies on diferencia being at index 9.
const std::vector<std::string> kCabecera = {
    "liquidacion_id", "empresa_id", "sucursal_id", "dispensario_id", "turno_id", "despachador_id", "fecha", "venta",
    "pagos", "diferencia", "estatus", "serv_magna", "serv_premium", "serv_diesel", "serv_otros", "usuario_id",
    "ventas", "creditos", "jarreos", "corte_aplicado", "origen"};
// combustible() fills these in this order. liquidacion_id, renglon and bomba are sent, but the
// first test shows that the stored lines get the header's new id, a fresh line number and no pump.
const std::vector<std::string> kProductos = {
    "liquidacion_id", "renglon", "empresa_id", "sucursal_id", "dispensario_id", "despachador_id", "turno_id",
    "fecha", "bomba", "producto_id", "litros_iniciales", "litros_finales", "litros_despachados", "precio",
    "importe", "estatus", "usuario_id", "corte_aplicado", "importado"};
const std::vector<std::string> kOtros = {
    "empresa_id", "sucursal_id", "despachador_id", "turno_id", "fecha", "otro_producto_id", "existencia_inicial",
    "cantidad", "recargas", "existencia_final", "precio", "importe", "estatus", "usuario_id", "corte_aplicado",
    "importado"};
// One layout serves both kinds of sale note. nota() fills either the fuel columns or the
// other-product columns and sets the unused ones to zero.
const std::vector<std::string> kVentas = {
    "empresa_id", "sucursal_id", "despachador_id", "turno_id", "fecha", "producto_id", "ticket", "cliente_id",
    "pago_concepto_id", "litros", "importe", "precio", "estatus", "usuario_id", "tipo_captura",
    "otro_producto_id", "cantidad", "precio_otro_producto", "condicion_pago", "sucursal_cliente_id",
    "corte_aplicado", "precio_descto", "importado", "dispensarioSO"};
const std::vector<std::string> kPagos = {
    "empresa_id", "sucursal_id", "despachador_id", "turno_id", "fecha", "pago_tipo_id", "referencia", "importe",
    "estatus", "usuario_id", "corte_aplicado", "traspasado", "traspasable", "importado", "dep_fecha_operacion",
    "dep_fecha_envio", "dep_referencia_documento", "dep_cuenta_bancaria_id"};

// What the peer sends: the five sets, every line naming its dispatcher and shift.
struct Envio {
    // Each row copies this date when it is pushed, so set it before adding rows. Changing it later
    // moves only the shift date in params() and leaves the existing rows on the old day.
    std::string fecha = "2026-03-02";
    std::vector<std::vector<Json>> cabeceras, productos, otros, ventas, pagos;

    // Only diferencia varies among the amounts. Sales and payments stay at 200 whatever lines are
    // added, so a test picks the applied or unapplied path through this argument alone.
    void cabecera(int despachador, const std::string& diferencia, int turno = 1) {
        cabeceras.push_back({999, kEmpresa, kSucursal, 1, turno, despachador, fecha, "200", "200", diferencia, "CAP",
                             1, 0, 0, 0, 9, "200", "0", "0", "NO", "ZFO"});
    }
    // The meter readings stay at 1000 and 1010 whatever litros says. Lines of 5 and 1 litres are
    // accepted with them in the first test, so the push does not hold litres to the readings.
    void combustible(int despachador, const std::string& litros, const std::string& importe, int producto = kMagna,
                     int turno = 1) {
        // Each fuel line is sent with settlement 999 and line number 77, values that cannot be
        // mistaken for the numbering given on storing, which starts at 1.
        productos.push_back({999, 77, kEmpresa, kSucursal, 1, despachador, turno, fecha, 4, producto, "1000",
                             "1010", litros, "20", importe, "CAP", 9, "NO", true});
    }
    // One unit is sold, so importe serves as both price and amount. The stock figures agree: 10 at
    // the start, less 1 sold, plus 0 refilled, leaves 9.
    void otro(int despachador, const std::string& importe) {
        otros.push_back({kEmpresa, kSucursal, despachador, 1, fecha, kAceite, 10, 1, 0, 9, importe, importe, "CAP",
                         9, "NO", true});
    }
    // A sale note of fuel (producto > 0) or of an other product.
    void nota(int despachador, int producto, const std::string& litros, const std::string& importe,
              const std::string& precioDescto) {
        // The flag picks the capture type, "1" for fuel and "2" for an other product, and which
        // product columns carry data. With producto 0 the note becomes one unit of kAceite at the
        // full importe.
        bool fuel = producto > 0;
        ventas.push_back({kEmpresa, kSucursal, despachador, 1, fecha, producto, "T-1", 10, kCredito, litros, importe,
                          "20", "CAP", 9, fuel ? "1" : "2", fuel ? 0 : kAceite, fuel ? 0 : 1, fuel ? "0" : importe,
                          "CRED", 1, "NO", precioDescto, true, "D1"});
    }
    // The deposit columns are sent with every payment, transferable or not, so that a test can see
    // them dropped on storing when traspasable is false. The reference carries the dispatcher
    // number, which lets a deposit be traced to its payment.
    void pago(int despachador, int tipo, const std::string& importe, bool traspasable) {
        pagos.push_back({kEmpresa, kSucursal, despachador, 1, fecha, tipo, "REF-" + std::to_string(despachador),
                         importe, "CAP", 9, "NO", false, traspasable, true, fecha, fecha, "DOC", kCuenta});
    }
    // The arguments are positional: five sets, the shift's date, the volumetric flag, the user,
    // then the deposit's data. The deposit is stored only when estatus is "CAP"; tests pass "NO"
    // to push settlements alone.
    Json params(const std::string& estatus = "CAP", bool volumetrico = false, const std::string& operacion = "",
                double importe = 500.0) const {
        // The deposit's operation date follows the shift's date unless one is given. The
        // closed-day test needs the two apart, with an open shift and a closed deposit day.
        std::string op = (operacion.empty() ? fecha : operacion) + "T00:00:00";
        return Json::array({test::datasetJson(kCabecera, cabeceras), test::datasetJson(kProductos, productos),
                            test::datasetJson(kOtros, otros), test::datasetJson(kVentas, ventas),
                            test::datasetJson(kPagos, pagos), fecha + "T00:00:00", volumetrico, 9, op, op, importe,
                            kEmpresa, kSucursal, kTipoDeposito, kCuenta, kTipoEnvio, "FICHA-1", "DOC-1", estatus,
                            "lo que sea"});
    }
};

class LiquidacionesZFOTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::estacionBase();
        calls.loginAs(7);
        test::linkWithBranches(7, {1});
    }
    // For pushes that should succeed. The result is an array with the summary message at 0 and the
    // success flag at 1.
    Json envia(const Envio& e, Json params) {
        (void)e;
        return calls.result("TdmLiqDespachador.guardarLiquidacionesZFO", std::move(params));
    }
    // For pushes that should be refused. It returns the full error text, which the tests compare
    // exactly, so a refusal for a different reason does not pass.
    std::string falla(Json params) { return calls.error("TdmLiqDespachador.guardarLiquidacionesZFO", std::move(params)); }
    // Nothing of a push stays: no settlement, line or deposit, and the volumetric records as they were.
    void nadaQueda() {
        for (const char* t : {"liquidaciones", "liquidaciones_productos", "liquidaciones_otros_productos",
                              "liquidaciones_ventas", "liquidaciones_pagos", "depositos"})
            EXPECT_EQ(test::count("select count(*) from " + std::string(t)), 0) << t;
        // Rows that a test inserted itself as CAP may remain. Only an APL row would show that the
        // day's mark survived the undo.
        EXPECT_EQ(test::count("select count(*) from control_volumetrico where estatus = 'APL'"), 0);
    }
    test::Calls calls;
};

// Errors of this method begin with this text. One raised in a nested call keeps its own "Error en
// ..." part after it, as the IEPS and closing-date cases show.
const std::string kPrefijo = "Error en TdmLiqDespachador.guardarLiquidacionesZFO. ";

// Lines of dispatchers 5 and 6 are interleaved on purpose, so they can reach the right header only
// through dispatcher and shift, not through their position in the set.
TEST_F(LiquidacionesZFOTest, EachHeaderTakesItsOwnLinesAndBalancedOnesAreApplied) {
    Envio e;
    e.cabecera(5, "0.0");
    e.cabecera(6, "0.01");
    e.combustible(5, "10", "200");
    e.combustible(6, "5", "100", kPremium);
    e.combustible(5, "1", "20", kDiesel);
    // This cash is transferable, but header 6 is off by 0.01 and stays unapplied, so it must not
    // produce a deposit.
    e.pago(6, kEfectivo, "80", true);
    e.pago(5, kEfectivo, "150", true);
    e.pago(5, kTarjeta, "50", false);
    e.otro(6, "58");
    e.nota(5, kMagna, "2", "40", "20");
    Json r = envia(e, e.params());
    ASSERT_EQ(r.size(), 2u);
    // The message counts only the pushed deposit. The table ends up with two, because the cash
    // deposit made from header 5 is not included in the figure.
    EXPECT_EQ(r[0], "Se enviaron: \n\r\n\r Depósitos: 1\n\r Liquidaciones: 2");
    EXPECT_EQ(r[1], true);

    // Ordering by dispatcher fixes row 0 as dispatcher 5 and row 1 as dispatcher 6, whatever order
    // the ids were given in.
    db::Result l = test::sql().query("select * from liquidaciones order by despachador_id");
    ASSERT_EQ(l.rowCount(), 2u);
    // Both headers were sent with id 999. The ids given on storing are read back here because
    // every later check finds its lines through them.
    int a = l.get<int32_t>(0, "liquidacion_id"), b = l.get<int32_t>(1, "liquidacion_id");
    EXPECT_NE(a, 999);
    EXPECT_NE(b, 999);
    EXPECT_EQ(l.get<std::string>(0, "estatus"), "APL") << "difference 0 is applied";
    EXPECT_EQ(l.get<std::string>(1, "estatus"), "CAP") << "0.01 stays as sent";
    EXPECT_EQ(l.get<std::string>(1, "corte_aplicado"), "NO");
    EXPECT_EQ(l.get<std::string>(0, "origen"), "ZFO");
    // No momento column is sent, so a value here was filled in while storing.
    EXPECT_FALSE(l.cell(0, "momento").isNull());

    // Lists a settlement's lines as "renglon:value" pairs in line order. string_agg over no rows
    // gives null, so coalesce turns a settlement without such lines into an empty string.
    auto lineas = [&](const char* tabla, int id, const char* col) {
        return texto("select coalesce(string_agg(renglon || ':' || " + std::string(col) + ", ',' order by renglon), '')"
                     " from " + tabla + " where liquidacion_id = " + std::to_string(id));
    };
    EXPECT_EQ(lineas("liquidaciones_productos", a, "producto_id"), "1:1,2:3");
    EXPECT_EQ(lineas("liquidaciones_productos", b, "producto_id"), "1:2");
    EXPECT_EQ(lineas("liquidaciones_pagos", a, "pago_tipo_id"), "1:1,2:2");
    EXPECT_EQ(lineas("liquidaciones_pagos", b, "pago_tipo_id"), "1:1");
    EXPECT_EQ(lineas("liquidaciones_otros_productos", a, "otro_producto_id"), "");
    EXPECT_EQ(lineas("liquidaciones_otros_productos", b, "otro_producto_id"), "1:1");
    EXPECT_EQ(lineas("liquidaciones_ventas", a, "ticket"), "1:T-1");
    EXPECT_EQ(test::count("select count(*) from liquidaciones_productos where bomba is not null"), 0)
        << "the pump number is not stored";
    // The note was sent as CAP with no estatuscxc. Under the applied header 5 it is stored as APL
    // with PTR.
    EXPECT_EQ(texto("select string_agg(estatus || '/' || coalesce(estatuscxc, '-'), ',') from liquidaciones_ventas"),
              "APL/PTR");

    // The pushed deposit is written before the settlements' cash, so it has the lower id and comes
    // first.
    db::Result d = test::sql().query("select * from depositos order by deposito_id");
    ASSERT_EQ(d.rowCount(), 2u) << "the pushed deposit and the applied header's cash";
    EXPECT_EQ(d.get<std::string>(0, "estatus"), "APL");
    EXPECT_EQ(d.get<std::string>(0, "corte_aplicado"), "NO");
    EXPECT_EQ(d.get<std::string>(0, "origen"), "CAJA");
    // The pushed deposit belongs to no single settlement, so its link stays null. The one made
    // from a payment points to its header.
    EXPECT_TRUE(d.cell(0, "liquidacion_id").isNull());
    EXPECT_TRUE(d.cell(0, "tipo_poliza_id").isNull());
    EXPECT_EQ(d.get<std::string>(0, "referencia_deposito"), "FICHA-1");
    EXPECT_EQ(d.get<std::string>(0, "importe"), "500.0000");
    // Of the three payments only the cash of dispatcher 5 becomes a deposit: the card payment is
    // not transferable and the header of dispatcher 6 is not applied.
    EXPECT_EQ(d.get<std::string>(1, "estatus"), "IMP");
    EXPECT_EQ(d.get<int32_t>(1, "liquidacion_id"), a);
    EXPECT_EQ(d.get<std::string>(1, "referencia_deposito"), "REF-5");
    EXPECT_EQ(texto("select string_agg(coalesce(dep_referencia_documento, '-'), ',' order by renglon)"
                    " from liquidaciones_pagos where liquidacion_id = " + std::to_string(a)),
              "DOC,-") << "deposit columns only for the transferable payment";
}

TEST_F(LiquidacionesZFOTest, TaxesComeFromTheVatRateAndTheQuotaInForce) {
    // Fixes the quota of product 1, so the expected figures below do not depend on the base data.
    test::sql().exec("update jx_ieps_vigencias set cuota_ieps = 0.36 where producto_id = 1");
    Envio e;
    e.cabecera(5, "1");
    e.combustible(5, "10", "200");
    e.otro(5, "58");
    e.nota(5, kMagna, "10", "200", "20");
    e.nota(5, 0, "0", "58", "58");
    envia(e, e.params("NO"));
    // For 10 litres the IEPS is 10 * 0.36 = 3.6, and the VAT is (200 - 3.6) / 1.16 * 0.16 =
    // 27.0897, kept to three decimals as 27.090. The float8 casts drop trailing zeros from the
    // rates only.
    EXPECT_EQ(texto("select porcentaje_ieps::float8 || '|' || ieps || '|' || porcentaje_iva::float8 || '|' || iva"
                    " from liquidaciones_productos"),
              "0.36|3.600|16|27.090");
    // The price includes VAT: 58 / 1.16 = 50, which leaves 8 of tax. No IEPS takes part.
    EXPECT_EQ(texto("select porcentaje_iva::float8 || '|' || iva from liquidaciones_otros_productos"), "16|8.000");
    // 200 at 20 less the quota: (19.64 / 1.16) = 16.931034… → 16.9310, + 0.36 = 17.2910; IEPS 3.6;
    // subtotal 3.6 + 196.4 / 1.16 = 172.9103448… → 172.9103.
    EXPECT_EQ(texto("select string_agg(cuota_ieps::float8 || '|' || fac_precio_unitario::float8 || '|' ||"
                    " fac_ieps::float8 || '|' || fac_subtotal::float8 || '|' || fac_porc_iva::float8 || '|' ||"
                    " fac_iva::float8 || '|' || fac_importe::float8, '; ' order by renglon) from liquidaciones_ventas"),
              "0.36|17.291|3.6|172.9103|16|27.0897|200; 0|50|0|50|16|8|58");
    EXPECT_EQ(test::count("select count(*) from depositos"), 0) << "no deposit without CAP";

    // A fuel note outside every IEPS period fails the push; an other product needs none.
    test::sql().exec("update jx_ieps_vigencias set fecha_inicial = '2027-01-01'");
    // The shift's day, 2026-03-02, now falls before the quota's first day. This note has product
    // 0, so no quota is looked up and the push goes through.
    Envio sinCuota;
    sinCuota.cabecera(6, "1");
    sinCuota.nota(6, 0, "0", "58", "58");
    EXPECT_EQ(envia(sinCuota, sinCuota.params("NO"))[0], "Se enviaron: \n\r\n\r Depósitos: 0\n\r Liquidaciones: 1");
    // Dispatchers 5 and 6 already have a settlement for this shift. A third one is used so that
    // the push fails for the missing quota and not as a repeat.
    Envio conCuota;
    conCuota.cabecera(7, "1");
    conCuota.nota(7, kMagna, "1", "20", "20");
    EXPECT_EQ(falla(conCuota.params("NO")),
              kPrefijo + "Ocurrió un error al intentar guardar las liquidaciones de ventas. "
                         "Error en TdmLiqDespachador.ObtenerIEPS. No se encontró la configuración del IEPS");
}

TEST_F(LiquidacionesZFOTest, AHeaderWithoutLinesUndoesTheWholePush) {
    // Gives the volumetric mark a row to change. Without one, the check that nothing was applied
    // would pass even if the mark were not undone.
    test::sql().exec("insert into control_volumetrico (empresa_id, sucursal_id, fecha, estatus)"
                     " values (1, 1, '2026-03-02', 'CAP')");
    Envio e;
    e.cabecera(5, "0");
    // Header 6 gets no lines. Header 5 comes first, is balanced and has fuel and cash, so its
    // rows, both deposits and the mark are what a partial push would leave behind.
    e.cabecera(6, "0");
    e.combustible(5, "10", "200");
    e.pago(5, kEfectivo, "200", true);
    EXPECT_EQ(falla(e.params("CAP", true)),
              kPrefijo + "Ocurrió un error al guardar las liquidaciones. Intente nuevamente");
    nadaQueda();
}

TEST_F(LiquidacionesZFOTest, ClosedDaysIncludeTheClosingDate) {
    // The closing date itself counts as closed: 2021-03-10 is refused and 2021-03-11 is the first
    // open day.
    test::sql().exec("update cierres set fecha = '2021-03-10'");
    const std::string cerrado = kPrefijo + "La fecha del movimiento se encuentra dentro de un periodo cerrado de Ventas";
    Envio cierre;
    cierre.fecha = "2021-03-10";
    cierre.cabecera(5, "1");
    cierre.combustible(5, "10", "200");
    EXPECT_EQ(falla(cierre.params("NO")), cerrado) << "a header of the closing day";
    Envio deposito = cierre;
    deposito.fecha = "2021-03-11";
    // The copied rows still carry the closing day, so they are dropped and built again after fecha
    // has changed.
    deposito.cabeceras.clear();
    deposito.productos.clear();
    deposito.cabecera(5, "1");
    deposito.combustible(5, "10", "200");
    // The header is now on an open day and only the deposit's operation date is closed, which
    // shows that the two dates are checked separately.
    EXPECT_EQ(falla(deposito.params("CAP", false, "2021-03-10")), cerrado) << "a deposit of the closing day";
    nadaQueda();
    // The same settlement goes through once the deposit's date is open. The amount 500.12345 is
    // stored as 500.1234, since 4 is already even; rounding halves up would give 500.1235.
    EXPECT_EQ(envia(deposito, deposito.params("CAP", false, "2021-03-11", 500.12345))[1], true);
    EXPECT_EQ(test::count("select count(*) from liquidaciones"), 1);
    EXPECT_EQ(texto("select importe::text from depositos"), "500.1234") << "ties go to the even ten-thousandth";

    // Without a closing row the push fails rather than treating every day as open. This settlement
    // is already stored, so the error also shows that the closing date is looked up before the
    // check for repeats.
    test::sql().exec("delete from cierres");
    EXPECT_EQ(falla(deposito.params("NO")),
              kPrefijo + "Error en TdmLiqDespachador.ObtenerCierreVentas. No se ha encontrado el cierre para el "
                         "módulo de ventas.");
}

TEST_F(LiquidacionesZFOTest, AShiftIsStoredOnce) {
    Envio doble;
    doble.cabecera(5, "1");
    doble.cabecera(5, "1");
    doble.combustible(5, "10", "200");
    // The two headers clash inside one push, before either is stored, so this message differs from
    // the one for a shift stored earlier.
    EXPECT_EQ(falla(doble.params()), kPrefijo + "Hay más de una liquidación del despachador 5 en el turno 1.");
    nadaQueda();

    Envio e;
    e.cabecera(5, "1");
    e.combustible(5, "10", "200");
    envia(e, e.params());
    // The second push is identical to the first. The message writes the date as day/month/year.
    EXPECT_EQ(falla(e.params()),
              kPrefijo + "La liquidación del despachador 5 del turno 1 del 02/03/2026 ya fue registrada.");
    EXPECT_EQ(test::count("select count(*) from liquidaciones"), 1);
    EXPECT_EQ(test::count("select count(*) from depositos"), 1) << "the repeat's deposit is gone too";
    // A cancelled one, or another origin, is no repeat.
    test::sql().exec("update liquidaciones set estatus = 'CAN'");
    // Sent without a deposit. The cancelled settlement stays in the table beside the new one,
    // which makes two.
    envia(e, e.params("NO"));
    EXPECT_EQ(test::count("select count(*) from liquidaciones"), 2);
}

// The volumetric mark of the shift's day, then what the volumetric control module sees.
TEST_F(LiquidacionesZFOTest, TheVolumetricMarkAppliesTheDay) {
    // The second day is there to show that the mark touches only the shift's own date.
    test::sql().exec(R"(insert into control_volumetrico (empresa_id, sucursal_id, fecha, lts_magna, lts_premium,
                                                         lts_diesel, imp_magna, imp_premium, imp_diesel, estatus)
                        values (1, 1, '2026-03-02', 10, 20, 30, 100, 200, 300, 'CAP'),
                               (1, 1, '2026-03-03', 1, 2, 3, 10, 20, 30, 'CAP'))");
    const Json dia = {kEmpresa, kSucursal, "2026-03-02T00:00:00"};
    // The totals add the three fuels: 10 + 20 + 30 litres and 100 + 200 + 300 in amounts.
    EXPECT_EQ(test::filas(calls.result("TdmControlVolumetrico.ObtenerImpuestoVolumetrico", dia)[0],
                          {"lts_total", "imp_total"}),
              "60|600");
    Envio e;
    e.cabecera(5, "1");
    e.combustible(5, "10", "200");
    envia(e, e.params("NO", true));
    EXPECT_EQ(texto("select string_agg(fecha || ':' || estatus, ',' order by fecha) from control_volumetrico"),
              "2026-03-02:APL,2026-03-03:CAP");
    // Once applied, the day no longer comes back from the tax query, yet ExisteRegistro still
    // finds it. The row has changed status and was not deleted.
    EXPECT_TRUE(test::table(calls.result("TdmControlVolumetrico.ObtenerImpuestoVolumetrico", dia)[0])->empty());
    EXPECT_EQ(calls.result("TdmControlVolumetrico.ExisteRegistro", dia)[0], true);
}

// Litres, counts, prices and amounts below zero or past their columns, and dates out of range, are refused
// before anything is written, through the port; the difference takes either sign.
TEST_F(LiquidacionesZFOTest, FiguresTheTablesCannotHoldAreRefusedBeforeAnythingIsWritten) {
    // These calls travel through a real server and client, so the client logs in on its own
    // connection and does not use the fixture's login.
    test::TestServer server;
    test::Client c(server.port());
    ASSERT_EQ(c.call("TdmSAutenticacion.validarUsuario", {"SUPERUSER", "superclave", 0, "", "", ""})["result"][4], true);
    // One acceptable row in each set. Each case spoils a single cell, so the refusal can come only
    // from that cell.
    Envio base;
    base.cabecera(5, "0.01");
    base.combustible(5, "10", "200");
    base.otro(5, "58");
    base.nota(5, kMagna, "2", "40", "20");
    base.pago(5, kEfectivo, "150", true);
    using Filas = std::vector<std::vector<Json>> Envio::*;
    // A case names the set through a pointer to member, the column by name, the bad value and the
    // message expected after kPrefijo. Values come both as strings and as numbers, and the message
    // repeats them as sent, such as 1e15.
    struct Caso {
        Filas set;
        const std::vector<std::string>& columnas;
        const char* columna;
        Json valor;
        std::string texto;
    } casos[] = {
        {&Envio::cabeceras, kCabecera, "jarreos", "-1", "El campo dsLiquidaciones.jarreos de la línea 1 no puede ser negativo: -1."},
        {&Envio::cabeceras, kCabecera, "fecha", "0001-01-01",
         "La fecha dsLiquidaciones.fecha de la línea 1 debe estar entre los años 1900 y 2100: 01/01/0001."},
        {&Envio::productos, kProductos, "litros_despachados", "-100",
         "El campo dsProductos.litros_despachados de la línea 1 no puede ser negativo: -100."},
        {&Envio::productos, kProductos, "importe", "1e15",
         "El campo dsProductos.importe de la línea 1 excede el máximo de 12 dígitos enteros: 1e15."},
        {&Envio::otros, kOtros, "cantidad", -1, "El campo dsOtrosProductos.cantidad de la línea 1 no puede ser negativo: -1."},
        {&Envio::ventas, kVentas, "importe", "-40", "El campo dsVentas.importe de la línea 1 no puede ser negativo: -40."},
        {&Envio::ventas, kVentas, "litros", "-2", "El campo dsVentas.litros de la línea 1 no puede ser negativo: -2."},
        {&Envio::pagos, kPagos, "importe", "-1000", "El campo dsPagos.importe de la línea 1 no puede ser negativo: -1000."},
        {&Envio::pagos, kPagos, "dep_fecha_envio", "9999-12-31",
         "La fecha dsPagos.dep_fecha_envio de la línea 1 debe estar entre los años 1900 y 2100: 31/12/9999."},
    };
    for (const Caso& k : casos) {
        SCOPED_TRACE(k.texto);
        // Works on a fresh copy, so one case's bad value does not carry over into the next.
        Envio e = base;
        size_t col = size_t(std::find(k.columnas.begin(), k.columnas.end(), k.columna) - k.columnas.begin());
        // A misspelt column name would make find return the end of the list, and the assignment
        // below would then write past the row.
        ASSERT_LT(col, k.columnas.size());
        (e.*k.set)[0][col] = k.valor;
        // The message counts lines from 1, so the row changed at index 0 is reported as "línea 1".
        Json r = c.call("TdmLiqDespachador.guardarLiquidacionesZFO", e.params());
        EXPECT_EQ(r.value("error", ""), kPrefijo + k.texto) << r.dump();
        nadaQueda();
    }
    // The deposit's amount is a plain argument and not part of a set, so its message names no set
    // or line.
    Json r = c.call("TdmLiqDespachador.guardarLiquidacionesZFO", base.params("CAP", false, "", -5.0));
    EXPECT_EQ(r.value("error", ""), kPrefijo + "El campo importe no puede ser negativo: -5.") << r.dump();
    nadaQueda();

    // A negative difference is a settlement short of money: stored as sent, not applied.
    Envio corto = base;
    // Index 9 is diferencia in kCabecera. Every earlier push was refused, so this is the only
    // settlement stored and the query below needs no filter.
    corto.cabeceras[0][9] = "-0.5";
    r = c.call("TdmLiqDespachador.guardarLiquidacionesZFO", corto.params());
    ASSERT_FALSE(r.contains("error")) << r.dump();
    EXPECT_EQ(texto("select diferencia::text || '/' || estatus from liquidaciones"), "-0.5000000/CAP");
}

}  // namespace
}  // namespace zf
