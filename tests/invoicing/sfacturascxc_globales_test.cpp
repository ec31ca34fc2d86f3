// The figures behind a global invoice, the notes waiting for an invoice, balance and status.
#include <cstdlib>

#include "links.h"
#include "bases_externas.h"
#include "fixtures.h"
#include "invoicing/sfacturascxc.h"

namespace zf {
namespace {

// Fixture with company 1, branch 3, two products and settlement 1, to which the rows from
// `producto` and `venta` belong. Each test adds its own lines, so the expected sums can be worked
// out from the test body alone.
class GlobalesTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::empresa(1);
        test::sucursal(3, 1, 7, "CENTRO");
        calls.loginAs(1);
        test::linkWithBranches(1, {1});
        test::sql().exec("insert into unidades_medida (unidad_medida_id, abreviatura) values (1, 'LTS')");
        test::sql().exec("insert into productos (producto_id, empresa_id, descripcion, unidad_medida_id) "
                         "values (1, 1, 'MAGNA', 1), (2, 1, 'DIESEL', 1)");
        test::sql().exec("insert into liquidaciones (liquidacion_id) values (1)");
    }
    // Adds a settled product line with a fixed ieps of 1. Importe and iva are stored as given, not
    // computed from price and litres, which lets a row that must be ignored carry an obvious 999.
    void producto(int renglon, const char* fecha, int producto, const char* precio, const char* litros,
                  const char* importe, const char* iva, const char* estatus = "APL", int sucursal = 3) {
        test::sql().exec(R"(insert into liquidaciones_productos (liquidacion_id, renglon, empresa_id, sucursal_id, fecha,
                            producto_id, precio, litros_despachados, importe, iva, ieps, estatus)
                            values (1, $1, 1, $2, $3::date, $4, $5::numeric, $6::numeric, $7::numeric, $8::numeric, 1, $9))",
                         renglon, sucursal, fecha, producto, precio, litros, importe, iva, estatus);
    }
    // Adds a credit sale at branch 3 with a fixed fac_ieps of 0.5, half the ieps of a product
    // line, so a net of the two stays visible.
    void venta(int renglon, const char* fecha, int producto, const char* precio, const char* litros,
               const char* importe, const char* iva, const char* estatusDoc) {
        test::sql().exec(R"(insert into liquidaciones_ventas (liquidacion_id, renglon, empresa_id, sucursal_id, fecha,
                            producto_id, precio, litros, importe, fac_iva, fac_ieps, estatus, tipo_captura)
                            values (1, $1, 1, 3, $2::date, $3, $4::numeric, $5::numeric, $6::numeric, $7::numeric,
                                    0.5, 'APL', '1'))",
                         renglon, fecha, producto, precio, litros, importe, iva);
        // The document points to its sale through liquidacion_id and renglon, so each sale in a
        // test needs its own renglon. With a null status the sale has no document at all.
        if (estatusDoc)
            test::sql().exec("insert into documentos_cxc (empresa_id, liquidacion_id, renglon, estatus) "
                             "values (1, 1, $1, $2)", renglon, estatusDoc);
    }
    test::Calls calls;
};

// Six figures come back in two triples of litres, amount and amount without iva: first the settled
// lines, then the invoiced credit sales. Each excluded row breaks a single condition, so a wrong
// sum points to the filter that failed.
TEST_F(GlobalesTest, InfoFacturacionGlobalSumsTheMonthsAppliedLinesAndInvoicedCreditSales) {
    producto(1, "2021-03-01", 1, "20", "100", "2000", "275");
    producto(2, "2021-03-31", 1, "20", "50", "1000", "137.5");
    producto(3, "2021-04-01", 1, "20", "999", "999", "1");     // next month
    producto(4, "2021-03-10", 1, "20", "999", "999", "1", "CAP");  // not applied
    producto(5, "2021-03-10", 2, "20", "999", "999", "1");     // another product
    venta(11, "2021-03-05", 1, "20", "10", "200", "27.5", "FAC");
    venta(12, "2021-03-05", 1, "20", "7", "140", "19", "IMP");  // not invoiced
    venta(13, "2021-03-05", 1, "20", "7", "140", "19", nullptr);
    // Five inputs (the second is the branch, then month and year at the end) are followed by nine
    // output slots. The last three start at 9 to show that the call overwrites them with zero.
    Json r = calls.result("TdmSFacturasCxC.obtenerInfoFacturacionGlobal",
                          {1, 3, 1, 3, 2021, 0, 0, 0, 0, 0, 0, 9, 9, 9});
    ASSERT_EQ(r.size(), 9u);
    EXPECT_DOUBLE_EQ(r[0].get<double>(), 150);
    EXPECT_DOUBLE_EQ(r[1].get<double>(), 3000);
    // Iva is 275 + 137.5 = 412.5, leaving 2587.5. The ieps of 1 on each line is not taken off
    // here.
    EXPECT_DOUBLE_EQ(r[2].get<double>(), 3000 - 412.5);
    EXPECT_DOUBLE_EQ(r[3].get<double>(), 10);
    EXPECT_DOUBLE_EQ(r[4].get<double>(), 200);
    // Only the sale whose document is FAC counts: 200 - 27.5 = 172.5.
    EXPECT_DOUBLE_EQ(r[5].get<double>(), 172.5);
    for (int i = 6; i < 9; ++i) EXPECT_EQ(r[i].get<double>(), 0);
    // Every branch with 0; an empty month gives zeros.
    EXPECT_DOUBLE_EQ(calls.result("TdmSFacturasCxC.obtenerInfoFacturacionGlobal",
                                  {1, 0, 1, 3, 2021, 0, 0, 0, 0, 0, 0, 0, 0, 0})[0].get<double>(), 150);
    EXPECT_EQ(calls.result("TdmSFacturasCxC.obtenerInfoFacturacionGlobal",
                           {1, 3, 1, 5, 2021, 0, 0, 0, 0, 0, 0, 0, 0, 0})[1].get<double>(), 0);
}

// Within one day, credit sales are subtracted from the settled lines of the same price. Unlike the
// monthly figures, these sales count without having any document.
TEST_F(GlobalesTest, DetalleFacturaGlobalGivesOneNetRowPerPriceGroup) {
    producto(1, "2021-03-15", 1, "20", "100", "2000", "275");
    producto(2, "2021-03-15", 1, "21", "10", "210", "28");
    // Same price but the next day: if it leaked in, the first row would show 65 litres instead of
    // 60.
    producto(3, "2021-03-16", 1, "20", "5", "100", "13");
    venta(11, "2021-03-15", 1, "20", "40", "800", "110", nullptr);
    venta(12, "2021-03-15", 1, "21", "10", "210", "28", nullptr);  // nets the group to 0 litres
    venta(13, "2021-03-15", 1, "22", "3", "66", "9", nullptr);     // no settled litres: no row
    auto t = test::table(calls.result("TdmSFacturasCxC.obtenerDetalleFacturaGlobal", {1, 3, 1, "2021-03-15T00:00:00"})[0]);
    ASSERT_EQ(t->rowCount(), 2u);
    EXPECT_EQ(test::column(calls.result("TdmSFacturasCxC.obtenerDetalleFacturaGlobal",
                                        {1, 3, 1, "2021-03-15T00:00:00"})[0], "renglon"), "1,2");
    // 100 settled litres less 40 sold on credit. Amount and iva net the same way: 2000 - 800 =
    // 1200 and 275 - 110 = 165.
    EXPECT_DOUBLE_EQ(t->cell(0, "cantidad").asDouble(), 60);
    EXPECT_DOUBLE_EQ(t->cell(0, "importe").asDouble(), 1200);
    EXPECT_DOUBLE_EQ(t->cell(0, "iva").asDouble(), 165);
    EXPECT_DOUBLE_EQ(t->cell(0, "importe_siva").asDouble(), 1035);
    EXPECT_DOUBLE_EQ(t->cell(0, "ret_ieps").asDouble(), 0.5);
    // The unit price excludes both taxes, (1200 - 0.5 - 165) / 60 = 17.2417 approximately, whereas
    // importe_siva drops only the iva. The division does not end evenly, hence the tolerance.
    EXPECT_NEAR(t->cell(0, "pu").asDouble(), (1200 - 0.5 - 165) / 60.0, 1e-4);
    EXPECT_EQ(t->cell(0, "unidad").asString(), "LTS");
    EXPECT_EQ(t->cell(0, "descripcion").asString(), "MAGNA");
    EXPECT_DOUBLE_EQ(t->cell(1, "cantidad").asDouble(), 0);
    // A group netted to 0 litres keeps its row, and its unit price must be 0 rather than a
    // division by zero.
    EXPECT_DOUBLE_EQ(t->cell(1, "pu").asDouble(), 0);
}

// For March 2021 the first period holds the 1st and the last holds the 31st. The one from the 10th
// to the 14th lies wholly inside the month and is left out.
TEST_F(GlobalesTest, PreciosDelPeriodoListsOnlyThePeriodsHoldingTheFirstOrLastDay) {
    test::sql().exec(R"(insert into productos_vigencia_precios (empresa_id, sucursal_id, producto_id, fecha_inicial,
                        fecha_final, precio) values (1, 3, 1, '2021-02-20', '2021-03-09', 19),
                        (1, 3, 1, '2021-03-10', '2021-03-14', 20), (1, 3, 1, '2021-03-15', '2021-04-10', 21))");
    // Prices are compared as text, so the seven decimals are part of the expectation.
    EXPECT_EQ(test::column(calls.result("TdmSFacturasCxC.obtenerPreciosfacturacionPeriodo", {1, 3, 1, 3, 2021})[0],
                           "precio"), "19.0000000,21.0000000");
}

// The reply holds nineteen figures plus a flag telling whether the invoice has calculations. The
// flag separates a missing record from one whose figures are all zero.
TEST_F(GlobalesTest, CalculosFacturaGlobalReturnsNineteenFiguresInOrder) {
    // The first element is the invoice id, and id 0 matches nothing. The nineteen 7s fill the
    // output slots and must come back as 0.
    Json ceros = Json::array({0});
    for (int i = 0; i < 19; ++i) ceros.push_back(7);
    Json r = calls.result("TdmSFacturasCxC.obtenerCalculosFacturaGlobal", ceros);
    ASSERT_EQ(r.size(), 20u);
    for (int i = 0; i < 19; ++i) EXPECT_EQ(r[i].get<double>(), 0);
    EXPECT_EQ(r[19], false);

    std::string cols, vals;
    for (int i = 1; i <= 19; ++i) vals += ", " + std::to_string(i);
    test::sql().exec("insert into facturas_globales (factura_global_id, empresa_id, sucursal_id) values (5, 1, 3)");
    // The insert names no columns, so it relies on the table order: three keys, then the figures.
    // Storing 1 to 19 makes any swapped pair show up as a wrong value at its index.
    test::sql().exec("insert into facturas_globales_calculos values (5, 1, 3" + vals + ")");
    ceros[0] = 5;
    r = calls.result("TdmSFacturasCxC.obtenerCalculosFacturaGlobal", ceros);
    for (int i = 0; i < 19; ++i) EXPECT_EQ(r[i].get<double>(), i + 1);
    EXPECT_EQ(r[19], true);
}

// Fixture for tickets, which live in the core database instead of the one used by the other
// fixtures. `ventas_es` is emptied before each test because its rows would otherwise add to the
// next list.
class TicketsTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::empresa(1);
        test::coreSql().exec("truncate ventas_es");
        // The settings below carry host, database, user and password but no port, so libpq takes
        // it from PGPORT. It has to be set before a connection opens, and it stays set for the
        // rest of the process.
        setenv("PGPORT", std::getenv("ZF_TEST_PGPORT") ? std::getenv("ZF_TEST_PGPORT") : "5432", 1);
        auto d = test::clusterDefinition(test::coreDatabaseName());
        s = test::facturacionSettings("INTHC = " + d.host + "\nINTDC = " + d.database + "\nINTUC = " + d.user +
                                      "\nINTPC = " + d.password + "\n");
        // Built here and not as a plain member because it needs the settings assembled just above.
        calls = std::make_unique<test::Calls>(s);
        calls->loginAs(1);
        test::linkWithBranches(1, {1});
    }
    // The defaults describe a ticket that qualifies for `lista`: station 7, product 2, customer 1,
    // neither printed nor invoiced. Tests override one of them to make a ticket drop out.
    void ticket(const char* momento, const char* importe, int estacion = 7, int producto = 2, int cliente = 1,
                bool impreso = false, bool facturado = false) {
        test::coreSql().exec("insert into ventas_es (estacion, fecha_hora, producto, importe, cliente, "
                             "impresion_ticket, facturado) values ($1, $2::timestamp, $3, $4::numeric, $5, $6, $7)",
                             estacion, momento, producto, importe, cliente, impreso, facturado);
    }
    // Returns the amounts as one comma-separated string. The date is mid-month on purpose: tickets
    // from the whole month of March are expected, not just those of the 15th.
    std::string lista(int estacion, double importe, const char* producto = "magna") {
        return calls->result("TdmSFacturasCxC.obtenerImportesFacturaGlobal",
                             {estacion, "2021-03-15T00:00:00", producto, importe})[0].get<std::string>();
    }
    Settings s;
    std::unique_ptr<test::Calls> calls;
};

TEST_F(TicketsTest, TicketListFillsTheInvoiceAmountOldestFirst) {
    ticket("2021-03-01 08:00", "100");
    ticket("2021-03-02 08:00", "50");
    ticket("2021-03-31 23:00", "30");
    ticket("2021-02-28 23:59", "5");                        // another month
    ticket("2021-03-03 08:00", "7", 8);                      // another station
    ticket("2021-03-03 09:00", "9", 7, 3);                   // another product
    ticket("2021-03-03 10:00", "11", 7, 2, 2);               // another customer
    // Both flags are set together, so this row does not show which of them excludes the ticket.
    ticket("2021-03-03 11:00", "13", 7, 2, 1, true, true);   // printed and invoiced
    // 100 + 50 leaves 10 of the 160, less than the next ticket of 30, so the list closes with the
    // remainder, written with two decimals and a trailing space instead of a comma.
    EXPECT_EQ(lista(7, 160), "100,50,10.00 ");
    // The three tickets add up to exactly 180 and none is left, so there is no closing remainder.
    EXPECT_EQ(lista(7, 180), "100,50,30,");
    // Station 0 means every station, which brings in the 7 from station 8 in date order. The
    // tickets reach only 187 of 300, and the shortfall is not reported.
    EXPECT_EQ(lista(0, 300), "100,50,7,30,");
    // The product name selects the tickets: a known product without matching ones gives an empty
    // string, while the unknown name below is an error.
    EXPECT_EQ(lista(7, 160, "DIESEL"), "");
    EXPECT_EQ(calls->error("TdmSFacturasCxC.obtenerImportesFacturaGlobal", {7, "2021-03-15T00:00:00", "GAS", 1})
                  .rfind("Error en TdmSFacturasCxC.obtenerImportesFacturaGlobal", 0), 0u);
}

// Reaching the limit exactly does not end the list if another ticket follows: 100 + 60 = 160, then
// the ticket of 30 is answered with a remainder of 0.00.
TEST_F(TicketsTest, ExactFitThenAnotherTicketClosesWithZeroAndDecimalsStayExact) {
    ticket("2021-03-01 08:00", "100");
    ticket("2021-03-02 08:00", "60");
    ticket("2021-03-03 08:00", "30");
    EXPECT_EQ(lista(7, 160), "100,60,0.00 ");
    // The earlier tickets would use up the new limit of 100 before any of the small ones were
    // read.
    test::coreSql().exec("truncate ventas_es");
    // A tenth of a peso many times: a double total would drift past the limit.
    for (int i = 0; i < 1000; ++i) ticket("2021-03-04 08:00", "0.10");
    std::string l = lista(7, 100);
    // A thousand entries of four characters, "0.1,", with no closing remainder. A total off by the
    // smallest fraction could cut the last ticket or change the length.
    EXPECT_EQ(l.size(), 1000u * 4);
    EXPECT_EQ(l.substr(0, 8), "0.1,0.1,");
}

// The core database named here does not exist, and the failure must still reach the caller as an
// error starting with the method name.
TEST_F(TicketsTest, UnreachableCoreDatabaseFailsWithThePrefix) {
    Settings otra = test::facturacionSettings("INTHC = 127.0.0.1\nINTDC = no_existe_core\nINTUC = nadie\n");
    test::Calls c(otra);
    c.loginAs(1);
    test::linkWithBranches(1, {1});
    EXPECT_EQ(c.error("TdmSFacturasCxC.obtenerImportesFacturaGlobal", {7, "2021-03-15T00:00:00", "MAGNA", 1})
                  .rfind("Error en TdmSFacturasCxC.obtenerImportesFacturaGlobal", 0), 0u);
}

// Fixture for credit notes of customer 5 and the invoices that cover them, all kept in the main
// test database.
class PendientesTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::empresa(1);
        test::sucursal(3, 1, 7, "CENTRO");
        calls.loginAs(1);
        test::linkWithBranches(1, {1});
    }
    // Inserts a note and returns its generated id. The defaults make it pending: invoiceable,
    // status IMP and no invoice linked to it.
    int nota(const char* fecha, const char* origen = "IMP", const char* estatus = "IMP", bool facturable = true) {
        return test::sql().value<int32_t>(R"(
            insert into documentos_cxc (empresa_id, sucursal_id, cliente_id, cliente_sucursal_id, fecha, tipo, importe,
                                        saldo, facturable, estatus, estatus_origen, descripcion)
            values (1, 3, 5, 1, $1::date, 'C', 100, 100, $2, $3, $4, 'NOTA') returning documento_cxc_id)",
                                          fecha, facturable, estatus, origen);
    }
    // Creates an invoice and links the note to it. Both rows get the same status, so these tests
    // cannot tell which of the two the query reads.
    void liga(int doc, const char* estatus) {
        int f = test::sql().value<int32_t>(
            "insert into facturas_clientes (empresa_id, estatus) values (1, $1) returning factura_cliente_id", estatus);
        test::sql().exec("insert into facturas_clientes_documentos (factura_cliente_id, documento_id, empresa_id, estatus) "
                         "values ($1, $2, 1, $3)", f, doc, estatus);
    }
    test::Calls calls;
};

TEST_F(PendientesTest, ListsOpenNotesAndThoseWhoseOnlyInvoiceIsCancelled) {
    int abierta = nota("2021-03-01");
    int cancelada = nota("2021-03-02");
    liga(cancelada, "CAN");
    int cubierta = nota("2021-03-03");
    liga(cubierta, "CAP");
    // One note with two invoices, CAN and FAC: a single live invoice is enough to hide it. The
    // comma operator runs left to right, so the note already exists when max looks up its id.
    liga(nota("2021-03-04"), "CAN"), liga(test::sql().value<int32_t>("select max(documento_cxc_id) from documentos_cxc"), "FAC");
    nota("2099-01-01");                      // after the working date
    nota("2021-03-05", "IMP", "CAN");        // cancelled
    nota("2021-03-05", "IMP", "IMP", false); // not invoiceable
    int caja = nota("2021-03-06", "CAJA");
    auto lista = [&](const char* origen) {
        return test::column(calls.result("TdmSFacturasCxC.obtenerNotasPendientesPorFacturar",
                                         {5, 1, 0, "2021-12-31T00:00:00", origen})[0], "documento_cxc_id");
    };
    std::string todas = std::to_string(abierta) + "," + std::to_string(cancelada) + "," + std::to_string(caja);
    // An origin made only of blanks applies no filter, so the CAJA note appears along with the
    // others.
    EXPECT_EQ(lista("   "), todas);
    EXPECT_EQ(lista("CAJA"), std::to_string(caja));
}

// The balance comes from the document the invoice points to. An id that does not exist gives 0 or
// an empty status, not an error.
TEST_F(PendientesTest, SaldoAndEstatusOfAnInvoice) {
    int doc = nota("2021-03-01");
    // Moves the balance away from the original 100, so returning importe by mistake would fail.
    test::sql().exec("update documentos_cxc set saldo = 42.5 where documento_cxc_id = $1", doc);
    int f = test::sql().value<int32_t>("insert into facturas_clientes (empresa_id, documento_cxc_id, estatus) "
                                       "values (1, $1, 'CAP') returning factura_cliente_id", doc);
    EXPECT_EQ(calls.result("TdmSFacturasCxC.obtenerSaldoFactura", {1, f})[0].get<double>(), 42.5);
    EXPECT_EQ(calls.result("TdmSFacturasCxC.obtenerSaldoFactura", {1, f + 1})[0].get<double>(), 0);
    EXPECT_EQ(calls.result("TdmSFacturasCxC.obtenerEstatusFactura", {f})[0], "CAP");
    EXPECT_EQ(calls.result("TdmSFacturasCxC.obtenerEstatusFactura", {f + 1})[0], "");
}

// Branch and customer restrict the list only when greater than zero, so both 0 and -1 ask for
// everything. The dates apply in either case, which removes invoice 4 from April.
TEST_F(GlobalesTest, ListasDeFacturasFilterByBranchAndCustomerOnlyAboveZero) {
    test::sql().exec("insert into clientes (cliente_id, empresa_id, clave, razon_social, apellido_paterno) "
                     "values (5, 1, 50, 'PEREZ', 'LOPEZ')");
    // The three forms of cfd, filled, empty and null, check that only real content counts as
    // having one. Customer 6 has no row in clientes, yet invoice 3 must still be listed.
    test::sql().exec(R"(insert into facturas_globales (factura_global_id, empresa_id, sucursal_id, cliente_id,
                        fecha_captura, cfd) values (1, 1, 0, 5, '2021-03-01', '<g/>'), (2, 1, 3, 5, '2021-03-02', ''),
                        (3, 1, 3, 6, '2021-03-03', null), (4, 1, 3, 5, '2021-04-01', null))");
    // The credit note refers to global invoice 2 through documento_relacionado and type FG, which
    // is what turns its tiene_cfdcancelacion to S.
    test::sql().exec("insert into notas_credito (empresa_id, documento_relacionado, tipo_fac, cfd, uuid) "
                     "values (1, 2, 'FG', '<n/>', 'UN')");
    auto globales = [&](int sucursal, int cliente) {
        return calls.result("TdmSFacturasCxC.obtenerFacturasGlobales",
                            {1, sucursal, cliente, "2021-03-01T00:00:00", "2021-03-31T00:00:00"})[0];
    };
    Json todas = globales(0, -1);
    EXPECT_EQ(test::column(todas, "factura_global_id"), "1,2,3");
    // Invoice 1 has branch 0, which matches no real branch and is shown as TODAS.
    EXPECT_EQ(test::column(todas, "nombre_sucursal"), "TODAS,CENTRO,CENTRO");
    EXPECT_EQ(test::column(todas, "tiene_cfd"), "S,N,N");
    EXPECT_EQ(test::column(todas, "tiene_cfdcancelacion"), "N,S,N");
    // Name and surname are joined with a space after each, so the trailing one belongs to the
    // expected text.
    EXPECT_EQ(test::table(todas)->cell(0, "razon_social").asString(), "PEREZ LOPEZ ");
    // Invoice 1 belongs to the same customer but has branch 0, so asking for branch 3 leaves it
    // out.
    EXPECT_EQ(test::column(globales(3, 5), "factura_global_id"), "2");

    test::sql().exec(R"(insert into facturas_clientes (factura_cliente_id, empresa_id, sucursal_id, cliente_id,
                        fecha_captura, cfd) values (1, 1, 3, 5, '2021-03-01', '<c/>'), (2, 1, 3, 6, '2021-03-01', null))");
    Json clientes = calls.result("TdmSFacturasCxC.obtenerFacturasClientes",
                                 {1, 0, 5, 0, "2021-03-01T00:00:00", "2021-03-31T00:00:00"})[0];
    EXPECT_EQ(test::column(clientes, "factura_cliente_id"), "1");
    EXPECT_EQ(test::column(clientes, "clave_cliente"), "50");
}

// Covers the tax filter as a plain function, with no database. Without filtering everything
// passes, even when propuesto is false; otherwise the scope in `ambito` decides.
TEST(ImpuestosFiltro, FourRules) {
    using invoicing::aceptaImpuesto;
    struct Caso { bool filtra; int concepto; const char* ambito; int renglon; const char* suyo; bool propuesto, pasa; };
    // An empty scope keeps row 1 and drops row 2. FEDERAL needs row 1 and a matching `suyo`, while
    // LOCAL needs the match but accepts row 9; case is ignored in both. Any other scope, such as
    // OTRO, returns propuesto unchanged.
    const Caso casos[] = {
        {false, 1, "LOCAL", 2, "FEDERAL", false, true},
        {true, 1, "", 1, "LOCAL", true, true},        {true, 1, "", 2, "FEDERAL", true, false},
        {true, 1, "FEDERAL", 1, "federal", true, true}, {true, 1, "FEDERAL", 1, "LOCAL", true, false},
        {true, 1, "FEDERAL", 2, "FEDERAL", true, false}, {true, 1, "LOCAL", 9, "local", true, true},
        {true, 1, "LOCAL", 1, "FEDERAL", true, false},  {true, 1, "OTRO", 9, "X", true, true},
        {true, 1, "OTRO", 9, "X", false, false}};
    // EXPECT lets the remaining cases run after a failure, and the streamed values identify which
    // one it was.
    for (const Caso& c : casos)
        EXPECT_EQ(aceptaImpuesto(c.filtra, c.concepto, c.ambito, c.renglon, c.suyo, c.propuesto), c.pasa)
            << c.ambito << " " << c.renglon << " " << c.suyo;
}

}  // namespace
}  // namespace zf
