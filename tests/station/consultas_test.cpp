// The read side of the settlement module: settlement lists, listings of one settlement, sales reports.
#include "links.h"
#include "fixtures.h"

namespace zf {
namespace {

using namespace test::estacion;

// With kFin this spans March 2021; the settlements in these tests are dated 5, 6 or 10 March, so
// they fall inside unless a test narrows the range.
const char* kIni = "2021-03-01T00:00:00";
const char* kFin = "2021-03-31T00:00:00";

// Starts each test in the session of user 7, a cashier; tests that need the superuser switch with
// loginAs, and the switch holds until the next one.
class ConsultasTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::estacionBase();
        test::usuario(7, "CAJERO");
        test::usuario(8, "OTRO");
        test::usuario(9, "SUPERUSER");
        calls.loginAs(7, "CAJERO");
        // Company 4 is missing on purpose: the test over several companies relies on the cashier
        // not reaching it. Company 99 is included so that asking for it is not refused for lack of
        // access.
        test::linkWithBranches(7, {1, 3, 99, 5});
    }
    // Adds the module prefix and returns the first value of the result, which for these methods is
    // the returned set.
    Json result(const std::string& method, Json params = Json::array()) {
        return calls.result("TdmLiqDespachador." + method, std::move(params))[0];
    }
    std::string error(const std::string& method, Json params = Json::array()) {
        return calls.error("TdmLiqDespachador." + method, std::move(params));
    }
    // Sets the owner directly in the database, since the tests create their settlements without
    // naming a user.
    void deUsuario(int id, int usuario) {
        test::sql().exec("update liquidaciones set usuario_id = $2 where liquidacion_id = $1", id, usuario);
    }
    test::Calls calls;
};

TEST_F(ConsultasTest, TheGridShowsTheUsersOwnOrEverySettlementToTheSuperuser) {
    for (int id : {1, 2, 3}) test::liquidacion({.id = id, .fecha = "2021-03-05"});
    // Belongs to the other branch and must appear in none of the lists below.
    test::liquidacion({.id = 4, .sucursal = kOtraSucursal, .fecha = "2021-03-05"});
    deUsuario(1, 7);
    deUsuario(2, 8);
    deUsuario(3, 7);
    // Settlement 1 gets no cut, 2 gets 0, and the rest get 12. The lists must show NO for both the
    // null and the 0, and SI for 12.
    test::sql().exec("update liquidaciones set corte_caja_id = case liquidacion_id when 1 then null when 2 then 0 else 12 end");
    // Only settlement 3 has a payment, so marking the payments as transferred turns traspasos_dep
    // to True for it alone.
    test::pago(3, 1, kEfectivo, "100", true);
    test::sql().exec("update liquidaciones_pagos set traspasado = true");
    // Company 99 is passed and the branch's settlements still come back, so the company does not
    // filter this list. Settlement 2 is absent because it belongs to user 8.
    Json grid = result("obtenerLiquidacionesDespachadoresGrid", {7, 99, kSucursal, 0, 0, 0, kIni, kFin});
    EXPECT_EQ(test::filas(grid, {"liquidacion_id", "encorte", "traspasos_dep", "traspasos_cxc", "sucursal", "dispensario",
                                 "turno", "despachador", "despachador_nombre"}),
              "1|NO|False|False|ESTACION CENTRO|DISPENSARIO 1|MATUTINO|1|JUAN PEREZ  ; "
              "3|SI|True|False|ESTACION CENTRO|DISPENSARIO 1|MATUTINO|1|JUAN PEREZ  ");
    // While the cashier is logged in, naming another user is refused, even if that user is the
    // superuser.
    EXPECT_EQ(error("obtenerLiquidacionesDespachadoresGrid", {9, 1, kSucursal, 0, 0, 0, kIni, kFin}),
              "Error en TdmLiqDespachador.obtenerLiquidacionesDespachadoresGrid. El usuario indicado no es el usuario "
              "de la sesión.");

    calls.loginAs(9, "SUPERUSER");
    // User 9 owns none of the three settlements and still sees them all.
    EXPECT_EQ(test::filas(result("obtenerLiquidacionesDespachadoresGrid", {9, 1, kSucursal, 0, 0, 0, kIni, kFin}),
                          {"liquidacion_id", "encorte"}),
              "1|NO; 2|NO; 3|SI") << "every user's, and a cut id of 0 is no cut";
    // A start after midnight leaves out its own day; a branch of 0 lists nothing.
    EXPECT_EQ(test::table(result("obtenerLiquidacionesDespachadoresGrid",
                                 {0, 1, kSucursal, 0, 0, 0, "2021-03-05T08:00:00", kFin}))->rowCount(), 0u);
    EXPECT_EQ(test::table(result("obtenerLiquidacionesDespachadoresGrid", {0, 1, 0, 0, 0, 0, kIni, kFin}))->rowCount(), 0u);
    // The fourth argument is the dispatcher; the settlements carry dispatcher 1, so asking for 2
    // finds none.
    EXPECT_EQ(test::table(result("obtenerLiquidacionesDespachadoresGrid", {0, 1, kSucursal, 2, 0, 0, kIni, kFin}))->rowCount(),
              0u) << "another dispatcher";

    // The shift-closing list has no superuser exception and needs the company.
    EXPECT_EQ(test::filas(result("obtenerLiquidacionesDespachadoresCierreTurno", {9, kEmpresa, kSucursal, kIni, kFin}),
                          {"liquidacion_id"}), "");
    // Filtered by the user passed in, even in the superuser's session: user 8 owns only settlement
    // 2.
    EXPECT_EQ(test::filas(result("obtenerLiquidacionesDespachadoresCierreTurno", {8, kEmpresa, kSucursal, kIni, kFin}),
                          {"liquidacion_id", "despachador_nombre"}), "2|JUAN");
    // Here the company does filter, unlike in the grid, so 99 gives nothing.
    EXPECT_EQ(test::table(result("obtenerLiquidacionesDespachadoresCierreTurno", {0, 99, kSucursal, kIni, kFin}))->rowCount(),
              0u);
}

TEST_F(ConsultasTest, ListingsOfOneSettlement) {
    test::liquidacion({.id = 1, .fecha = "2021-03-05"});
    test::combustible(1, 1, kMagna, "100", "2000", "20");
    test::otroProducto(1, 1, kAceite, 2, "200");
    test::nota(1, 1, kCredito, "10", "200");
    test::nota(1, 2, kCredito, "5", "100");
    test::pago(1, 1, kEfectivo, "1500", true);
    // The client's surname is filled in to tell the listings apart: one shows "ANA RUIZ", another
    // only "ANA".
    test::sql().exec("insert into clientes (cliente_id, empresa_id, razon_social, apellido_paterno) values (10, 1, 'ANA', 'RUIZ')");
    test::sql().exec("insert into clientes_sucursales (cliente_id, sucursal_id, clave, nombre) values (10, 1, 'C1', 'MATRIZ')");
    test::sql().exec("insert into documentos_cxc (empresa_id, liquidacion_id, renglon) values (1, 1, 2)");
    EXPECT_EQ(test::filas(result("ObtenerLiquidacionesVentasListado", {1}),
                          {"renglon", "concepto_descripcion", "traspasado", "cliente_descripcion", "producto_descripcion",
                           "clave_sucursal", "nombre_sucursal"}),
              "1|CREDITO|False|ANA RUIZ |MAGNA|C1|MATRIZ; 2|CREDITO|True|ANA RUIZ |MAGNA|C1|MATRIZ");
    EXPECT_EQ(test::filas(result("ObtenerLiquidacionesProductosListado", {1}), {"dispensario_descripcion", "descripcion"}),
              "DISPENSARIO 1|MAGNA");
    EXPECT_EQ(test::filas(result("ObtenerLiquidacionesPagosListado", {1}), {"tipo_pago_descripcion", "deposito_traspasado"}),
              "EFECTIVO|False");
    EXPECT_EQ(test::filas(result("ObtenerLiquidacionesOtrosProductosListado", {1}), {"descripcion", "cantidad"}), "ACEITE|2");
    // A different method from the Listado one above: it returns the client's razon_social alone,
    // without the surname.
    EXPECT_EQ(test::filas(result("obtieneLiquidacionVentas", {1}), {"renglon", "cliente_descripcion", "producto_descripcion"}),
              "1|ANA|MAGNA; 2|ANA|MAGNA");
    EXPECT_EQ(test::filas(result("ObtenerLiquidacion", {1}), {"liquidacion_id", "estatus"}), "1|CAP");
    EXPECT_EQ(test::table(result("ObtenerLiquidacionVentas", {1}))->rowCount(), 2u);
    EXPECT_EQ(test::table(result("ObtenerLiquidacionPagos", {1}))->rowCount(), 1u);
    EXPECT_EQ(test::table(result("obtieneLiquidacionPagos", {1}))->rowCount(), 1u);
    // The report is asked for 1 March, a day without settlements here. It must still return its 11
    // columns, so a caller can rely on the shape of an empty report.
    EXPECT_EQ(test::table(result("obtenerInformeDiario", {kIni, kEmpresa, 7}))->columnCount(), 11u);
    EXPECT_EQ(test::table(result("obtenerInformeDiario", {kIni, kEmpresa, 7}))->rowCount(), 0u);
}

TEST_F(ConsultasTest, OtherProductSalesOverSeveralCompanies) {
    // The quantity sold equals the company number while the amount stays at 100, so a row under
    // the wrong company name would show.
    for (int e : {3, 4, 5}) {
        test::empresa(e, 0, "COMERCIAL " + std::to_string(e));
        test::liquidacion({.id = e, .estatus = "APL", .fecha = "2021-03-05", .empresa = e});
        test::otroProducto(e, 1, kAceite, e, "100");
    }
    // Captured but not applied, so it counts only in the preview: company 3 goes from 3 units and
    // 100 to 3 + 1 = 4 units and 100 + 10 = 110.
    test::liquidacion({.id = 6, .estatus = "CAP", .fecha = "2021-03-06", .empresa = 3});
    test::otroProducto(6, 1, kAceite, 1, "10");
    auto acumulado = [&](const std::string& empresas, bool previo) {
        return test::filas(result("obtenerAcumuladoVentasOtrosProductos", {0, empresas, kIni, kFin, previo}),
                           {"nombre_comercial", "cantidad", "importe"});
    };
    EXPECT_EQ(acumulado("3,5", false), "COMERCIAL 3|3|100; COMERCIAL 5|5|100");
    // Spaces around the numbers in the list are accepted.
    EXPECT_EQ(acumulado(" 3 , 5 ", true), "COMERCIAL 3|4|110; COMERCIAL 5|5|100");
    // A blank list is every company: the session's (the cashier reaches 3 and 5, not 4), all of them the superuser's.
    EXPECT_EQ(acumulado("", false), "COMERCIAL 3|3|100; COMERCIAL 5|5|100");
    // A list with only a space is also taken as blank, and no error is raised.
    EXPECT_EQ(test::filas(result("obtenerReporteIEPS", {0, " ", kIni, kFin}), {"nombre_comercial"}), "");
    calls.loginAs(9, "SUPERUSER");
    EXPECT_EQ(acumulado("", false), "COMERCIAL 3|3|100; COMERCIAL 4|4|100; COMERCIAL 5|5|100");
    calls.loginAs(7, "CAJERO");
    // Only the comma separates companies. With a semicolon the whole text is taken as one number
    // and refused.
    EXPECT_EQ(error("obtenerAcumuladoVentasOtrosProductos", {0, "3;5", kIni, kFin, false}),
              "Error en TdmLiqDespachador.obtenerAcumuladoVentasOtrosProductos. '3;5' no es un valor entero válido");

    // By branch, or the user's branches of the company and application.
    test::sql().exec("insert into usuarios_sucursales (usuario_id, empresa_id, sucursal_id, aplicacion_id) values (7, 3, 1, 'ZF')");
    // The same company and date as settlement 3 but the other branch, to separate a search by
    // branch from one by the user's branches.
    test::liquidacion({.id = 7, .sucursal = kOtraSucursal, .estatus = "APL", .fecha = "2021-03-05", .empresa = 3});
    test::otroProducto(7, 1, kAceite, 9, "90");
    auto ventas = [&](int sucursal, int usuario) {
        return test::filas(result("obtenerVentasOtrosProductos", {3, sucursal, usuario, kIni, kFin, false, "ZF"}),
                           {"liquidacion_id", "cantidad", "nombre_despachador"});
    };
    // Branch 0 falls back on the user's branches, so settlement 7 is left out, and settlement 6 is
    // not applied. The name is blank because the dispatcher is stored under another company.
    EXPECT_EQ(ventas(0, 7), "3|3|  ") << "the dispatcher is matched by company too";
    EXPECT_EQ(ventas(kOtraSucursal, 7), "7|9|  ");
    // Once the dispatcher belongs to company 3, the same query finds the name.
    test::sql().exec("update despachadores set empresa_id = 3");
    EXPECT_EQ(ventas(0, 7), "3|3|JUAN PEREZ ");
    EXPECT_EQ(error("obtenerVentasOtrosProductos", {3, 0, 9, kIni, kFin, false, "ZF"}),
              "Error en TdmLiqDespachador.obtenerVentasOtrosProductos. El usuario indicado no es el usuario de la sesión.");
}

// Fuel amounts are litres times price per group; only the exact three fuel words count; equal other-product
// lines of one dispatcher and shift both count.
TEST_F(ConsultasTest, SalesSummaryByDispatcher) {
    // Written 'Magna' rather than 'MAGNA', so its 50 litres and their 1000 must stay out of the
    // totals below.
    test::sql().exec("insert into productos (producto_id, empresa_id, clave, descripcion, estatus) values (4, 1, 4, 'Magna', 'AC')");
    test::sql().exec("insert into usuarios_sucursales (usuario_id, empresa_id, sucursal_id, aplicacion_id) values (7, 1, 1, 'ZF')");
    test::liquidacion({.id = 1, .estatus = "APL", .fecha = "2021-03-05"});
    // The stored amounts, 999 here and 1 on the next lines, do not match litres times price on
    // purpose: if the summary added them up, the totals would be wrong.
    test::combustible(1, 1, kMagna, "10", "999", "20");
    test::combustible(1, 2, kMagna, "5", "1", "20");
    test::combustible(1, 3, kDiesel, "2", "1", "25");
    test::combustible(1, 4, 4, "50", "1000", "20");
    test::otroProducto(1, 1, kAceite, 2, "20");
    test::otroProducto(1, 2, kAceite, 2, "20");
    // Not applied, and dated 10 March: it must enter the accumulated figures only in the preview,
    // and the figures of 5 March not at all.
    test::liquidacion({.id = 2, .estatus = "CAP", .fecha = "2021-03-10"});
    test::combustible(2, 1, kPremium, "3", "66", "22");
    // Sent by name instead of by position. Branch 0 asks for the user's branches, which here come
    // to one.
    Json params = {{"usuario_id", 7}, {"previo", false}, {"fecha_inicial", kIni}, {"fecha_final", kFin},
                   {"fecha_dia", "2021-03-05T00:00:00"}, {"aplicacion_id", "ZF"}, {"sucursal_id", 0},
                   {"empresa_id", kEmpresa}};
    Json r = calls.result("TdmLiqDespachador.AS_GetRecords", {"dspResumenVtasCabecera", params})[0];
    TablePtr t = test::table(r);
    ASSERT_EQ(t->rowCount(), 1u) << "the user's one branch";
    EXPECT_EQ(test::filas(*t, {"sucursal_id", "nombre", "usuario_id", "previo", "aplicacion_id"}), "1|ESTACION CENTRO|7|False|ZF");
    const std::vector<std::string> cols = {
        "sucursal", "clave", "despachador", "litros_magna_acumulado", "litros_premium_acumulado",
        "litros_diesel_acumulado", "importe_acumulado", "cantidad_otros_productos_acumulado",
        "importe_otros_productos_acumulado", "litros_magna_dia", "importe_dia", "importe_otros_productos_dia"};
    // The detail is a whole dataset held in a cell of the first row. The cast is not checked at
    // run time, so campo must name a dataset column.
    auto detalle = [&](const TablePtr& m, const char* campo) {
        return test::filas(*std::static_pointer_cast<const DataSource>(m->cell(0, campo).get<DatasetPtr>()), cols);
    };
    // Magna is 10 + 5 = 15 litres at 20, which is 300, and diesel 2 litres at 25 adds 50: 350. The
    // two equal other-product lines give 4 units and 40, so they are not merged as duplicates.
    EXPECT_EQ(detalle(t, "qryResumenVtasDetalle"), "ESTACION CENTRO|1|JUAN PEREZ |15|0|2|350|4|40|15|350|40");
    EXPECT_EQ(test::filas(*std::static_pointer_cast<const DataSource>(t->cell(0, "qryResumenVtasDetalle").get<DatasetPtr>()),
                          {"turno", "aplicacion_id"}), "MATUTINO|ZF");
    // The same figures as the other detail, because there is a single shift and dispatcher.
    EXPECT_EQ(detalle(t, "qryResumenVtasDetalleDesp"), "ESTACION CENTRO|1|JUAN PEREZ |15|0|2|350|4|40|15|350|40");

    // A copy, so params keeps the session's user for the preview below.
    Json ajeno = params;
    ajeno["usuario_id"] = 8;
    EXPECT_EQ(calls.error("TdmLiqDespachador.AS_GetRecords", {"dspResumenVtasCabecera", ajeno}),
              "El usuario indicado no es el usuario de la sesión.") << "another user's branches";

    params["previo"] = true;
    params["sucursal_id"] = kSucursal;
    t = test::table(calls.result("TdmLiqDespachador.AS_GetRecords", {"dspResumenVtasCabecera", params})[0]);
    // The captured settlement adds 3 litres of premium at 22, so 350 + 66 = 416. The day's amount
    // remains 350, since that settlement is from another date.
    EXPECT_EQ(detalle(t, "qryResumenVtasDetalleDesp"), "ESTACION CENTRO|1|JUAN PEREZ |15|3|2|416|4|40|15|350|40")
        << "captured lines in the preview";
}

}  // namespace
}  // namespace zf
