/*
 * Checks the receivables aging reports of TdmSReportesCxC against small sets of documents whose
 * balances can be added up by hand. The helpers write documents, movements, customers, invoices
 * and payments by SQL; the tests then call a report and compare chosen columns as one text.
 * AntiguedadTest holds the login and the catalogue rows, and three fixtures derive from it and add
 * their own customers. A document from doc() starts without movements, so a test that wants a
 * charge in the movement sums uses cargo() or adds movto(), while payments on notes covered by an
 * invoice go through abono().
 */
#include <gmock/gmock.h>

#include "links.h"
#include "fixtures.h"

namespace zf {
namespace {

// Company 1, cut-off 2021-06-30. Documents are written with no balance so that their own trigger adds
// no movement; each test writes the movements it counts.
constexpr const char* kCorte = "2021-06-30T00:00:00";

// Designated initializers must follow the order of declaration, so moving a field breaks the tests
// that name it. The defaults describe a current note due on the cut-off, which is not yet overdue.
// doc() stores an empty vence, pago, origen or cancelacion as null.
struct Doc {
    int cliente;
    std::string vence = "2021-06-30";  // "" for none
    std::string importe = "100";
    // The customer's own branch; sucursal below is the station that the document belongs to.
    int sucursalCliente = 1;
    std::string fecha = "2021-01-01";
    std::string pago = "";
    std::string estatus = "IMP";
    std::string actual = "S";
    std::string origen = "IMP";
    std::string tipo = "C";
    std::string cancelacion = "";
    int sucursal = 1;
    std::string referencia = "R";
    int empresa = test::cxc::kEmpresa;
};
int doc(const Doc& d) {
    int id = test::sql().value<int32_t>(
        "insert into documentos_cxc (empresa_id, cliente_id, cliente_sucursal_id, sucursal_id, fecha, "
        "fecha_vencimiento, fecha_pago, importe, saldo, estatus, docto_actual, estatus_origen, tipo, "
        "fecha_cancelacion, referencia, concepto_credito_id) values ($1, $2, $3, $4, $5::date, "
        "nullif($6, '')::date, nullif($7, '')::date, $8::numeric, 0, $9, $10, nullif($11, ''), $12, "
        "nullif($13, '')::date, $14, 1) returning documento_cxc_id",
        d.empresa, d.cliente, d.sucursalCliente, d.sucursal, d.fecha, d.vence, d.pago, d.importe, d.estatus,
        d.actual, d.origen, d.tipo, d.cancelacion, d.referencia);
    // Removes any movement the insert may still have caused, so the balance is exactly what the
    // test adds afterwards.
    test::sql().exec("delete from documentos_movtos where documento_cxc_id = $1", id);
    return id;
}
// A movement of a document, with its customer, branch and company.
void movto(int documento, const std::string& cargos, const std::string& abonos = "0",
           const std::string& fecha = "2021-06-01", const std::string& tipo = "DOCCP") {
    // Taking customer, branch and company from the document keeps both rows in agreement. An id
    // that matches no document inserts nothing and raises no error, so a wrong id shows up as a
    // missing amount.
    test::sql().exec(
        "insert into documentos_movtos (documento_cxc_id, cliente_id, cliente_sucursal_id, empresa_id, sucursal_id, "
        "fecha, fecha_documento, cargos, abonos, tipo_movto) select d.documento_cxc_id, d.cliente_id, "
        "d.cliente_sucursal_id, d.empresa_id, d.sucursal_id, $2::date, $2::date, $3::numeric, $4::numeric, $5 "
        "from documentos_cxc d where d.documento_cxc_id = $1",
        documento, fecha, cargos, abonos, tipo);
}
// A charge counted in full.
int cargo(Doc d) {
    // The movement gets movto's default date, 2021-06-01, whatever d.fecha says. A document dated
    // 2021-07-01 thus has a movement before the cut-off, and a report can leave it out only by the
    // document's own date.
    int id = doc(d);
    movto(id, d.importe);
    return id;
}
void cliente(int id, const std::string& nombre, std::vector<std::pair<int, std::string>> sucursales = {{1, ""}},
             int empresa = test::cxc::kEmpresa, const std::string& rfc = "XAXX010101000") {
    // The key is the id plus 1000, so customer 22 shows as 1022. The closing 1, 1 refer to the
    // tipos_cartera and empleados rows of AntiguedadTest::SetUp, where CREDITO and ANA in the
    // expected texts come from.
    test::sql().exec("insert into clientes (cliente_id, empresa_id, clave, rfc, razon_social, apellido_paterno, "
                     "tipo_cartera_id, ejecutivo_ventas) values ($1, $2, $1 + 1000, $4, $3, 'PEREZ', 1, 1)",
                     id, empresa, nombre, rfc);
    // An empty key is stored as null, and the default branch has none. The per-partner report
    // writes no row for such a branch.
    for (auto& [s, clave] : sucursales)
        test::sql().exec("insert into clientes_sucursales (cliente_id, sucursal_id, empresa_id, clave, nombre) "
                         "values ($1, $2, $3, nullif($4, ''), 'SUC ' || $2)",
                         id, s, empresa, clave);
}
// An invoice of `documento` (0: none) covering `notas`.
int factura(int documento, const std::vector<int>& notas, const std::string& captura = "2021-06-01",
            const std::string& estatus = "ACT", const std::string& cancelada = "", int empresa = test::cxc::kEmpresa) {
    // One date serves as invoice date and capture date. The links to the notes are written as ACT
    // even for a cancelled invoice, so a report has to look at the invoice itself to leave them
    // out.
    int id = test::sql().value<int32_t>(
        "insert into facturas_clientes (empresa_id, sucursal_id, documento_cxc_id, fecha, fecha_captura, estatus, "
        "fecha_cancelacion) values ($1, 1, nullif($2, 0), $3::date, $3::date, $4, nullif($5, '')::date) "
        "returning factura_cliente_id",
        empresa, documento, captura, estatus, cancelada);
    for (int n : notas)
        test::sql().exec("insert into facturas_clientes_documentos (factura_cliente_id, documento_id, empresa_id, "
                         "estatus) values ($1, $2, $3, 'ACT')",
                         id, n, empresa);
    return id;
}
void abono(int nota, const std::string& abono, const std::string& fecha, const std::string& estatus = "ACT",
           const std::string& cancelado = "") {
    // Payments go to facturas_abonos and not to documentos_movtos, so sums over movements don't
    // see them.
    test::sql().exec("insert into facturas_abonos (documento_cxc_id, abono, fecha, estatus, fecha_cancelacion) "
                     "values ($1, $2::numeric, $3::date, $4, nullif($5, '')::date)",
                     nota, abono, fecha, estatus, cancelado);
}

class AntiguedadTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::cxcBase();
        test::sql().exec("insert into tipos_cartera (tipo_cartera_id, empresa_id, clave, descripcion, estatus) "
                         "values (1, 1, 1, 'CREDITO', 'AC')");
        test::sql().exec("insert into empleados (empleado_id, empresa_id, clave, nombre) values (1, 1, 1, 'ANA')");
        test::usuario(5, "CAJERO");
        calls.loginAsStored(5);
        test::linkWithBranches(5, {1, 2});
        test::linkGroup(5, 7);  // the group of companies 1 and 2
    }
    Json reply(const std::string& method, Json params) {
        return calls.reply("TdmSReportesCxC." + method, std::move(params));
    }
    // ASSERT can't be used in a function that returns a value, so a missing result is recorded
    // with ADD_FAILURE and the caller gets an empty object instead of a failed lookup.
    Json rows(const std::string& method, Json params) {
        Json r = reply(method, std::move(params));
        EXPECT_TRUE(r.value("closeSession", false)) << method;
        if (!r.contains("result")) {
            ADD_FAILURE() << method << ": " << r.dump();
            return Json::object();
        }
        return r["result"][0];
    }
    // A summary of company 1 at the cut-off.
    Json resumen(const std::string& method, int cliente, int periodo = 30, bool esCliente = true) {
        // periodo is the width P of a band in days: 30 gives 1-30, 31-60, 61-90 and over 90.
        // Customer 0 asks for all customers.
        return rows(method, {1, cliente, kCorte, periodo, esCliente, 5});
    }
    test::Calls calls;
};

const std::vector<std::string> kBandas = {"cliente_id", "cliente_sucursal_id", "alcorriente", "rango1",
                                          "rango2",     "rango3",              "rango4",      "saldofinal"};

TEST_F(AntiguedadTest, BandsAreMeasuredFromTheDueDate) {
    cliente(20, "BANDAS", {{1, "B"}});
    // Against the cut-off these are 0, 1, 60, 61 and 91 days, one for each band from alcorriente
    // to rango4, then a charge without due date. That last one is in no band but is in the total,
    // hence 5 x 100 in the bands and 600 in saldofinal.
    for (const char* vence : {"2021-06-30", "2021-06-29", "2021-05-01", "2021-04-30", "2021-03-31", ""})
        cargo({.cliente = 20, .vence = vence});
    EXPECT_EQ(test::filas(resumen("fntGetAntiguedadSaldos", 20), kBandas), "20|1|100|100|100|100|100|600");
    // P = 0 leaves rango1 to rango3 without width, so the four overdue charges fall together into
    // rango4.
    EXPECT_EQ(test::filas(resumen("fntGetAntiguedadSaldos", 20, 0), kBandas), "20|1|100|0|0|0|400|600");

    auto t = test::table(resumen("fntGetAntiguedadSaldos", 0, 30, false));
    // ASSERT, because column 29 is read below and must exist.
    ASSERT_EQ(t->columnCount(), 30u);
    const std::vector<std::string> kCols = {"recid", "clave", "nombre", "numsucursales", "escliente", "tipo_cartera",
                                            "doc_rango4", "concepto", "fecha", "esnotadetalle", "factura_cliente_id",
                                            "ejecutivo_ventas", "ejecutivo_cartera"};
    EXPECT_EQ(test::filas(*t, kCols), "0|B|SUC 1|0|False|CREDITO|0||null|False||ANA|");
    EXPECT_EQ(t->column(29).name, "ejecutivo_cartera");

    // The labelled branch summary names its bands after P.
    const std::vector<std::string> kEtiquetas = {"rango1", "mr1", "rango2", "mr2", "rango3", "mr3",
                                                 "rango4", "mr4", "rango5", "mr5", "saldo_final"};
    // This report leaves the charge without due date out of the total as well: 500 here against
    // 600 above.
    EXPECT_EQ(test::filas(rows("getAntiguedadSaldos", {1, 0, 0, kCorte, 30, 1, 5}), kEtiquetas),
              "Al Corriente|100|1-30|100|31-60|100|61-90|100|Mas de 90|100|500");
    EXPECT_EQ(test::filas(rows("getAntiguedadSaldos", {1, 0, 0, kCorte, 0, 1, 5}), kEtiquetas),
              "Al Corriente|100|null|null|null|null|null|null|Mas de 0|400|500");
}

// The first band's edge with P = 30: due exactly 30 days before the cut-off is still the first band.
TEST_F(AntiguedadTest, FirstBandEndsAtPDays) {
    struct Caso {
        int cliente;
        const char* vence;
        std::string bandas;
    } casos[] = {
        {30, "2021-05-31", "30|1|0|100|0|0|0|100"},  // 30 days
        {31, "2021-05-30", "31|1|0|0|100|0|0|100"},  // 31 days
        {32, "2021-06-01", "32|1|0|100|0|0|0|100"},  // 29 days
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.vence);
        // A new customer per case keeps the charges apart. The branch has no key, and this summary
        // lists it all the same.
        cliente(c.cliente, "BORDE");
        cargo({.cliente = c.cliente, .vence = c.vence});
        EXPECT_EQ(test::filas(resumen("fntGetAntiguedadSaldos", c.cliente), kBandas), c.bandas);
    }
}

TEST_F(AntiguedadTest, BlankAgingLayoutHasARowPerCustomer) {
    cliente(20, "UNO");
    cliente(21, "DOS");
    auto t = test::table(calls.result("TdmSReportesCxC.AS_GetRecords", {"DataSetProvider1", Json::object()})[0]);
    // The rows are blank, with a null id and balance 0, so nothing but their number reflects the
    // customers. Two are added here and three rows are expected: data written by SetUp counts too.
    EXPECT_EQ(test::filas(*t, {"cliente_id", "clave", "saldofinal", "cliente_sucursal_id", "escliente", "rfc"}),
              "null||0|1|True|; null||0|1|True|; null||0|1|True|");
}

TEST_F(AntiguedadTest, PaymentDatesCutOffAndMovementTypes) {
    cliente(21, "FILTROS");
    // Of all these amounts 10 + 20 + 40 = 70 remain. The excluded charges differ in size, so a
    // wrong total tells which filter let one through.
    cargo({.cliente = 21, .importe = "1000", .pago = "2021-06-15"});  // paid before the cut-off
    // This payment date lies before the cut-off and yet the document counts as unpaid.
    cargo({.cliente = 21, .importe = "10", .pago = "1899-12-30"});
    int abierto = cargo({.cliente = 21, .importe = "20"});
    // Paid on the cut-off itself is still open; a document drops out when its payment date is
    // earlier.
    cargo({.cliente = 21, .importe = "40", .pago = "2021-06-30"});
    cargo({.cliente = 21, .importe = "2000", .fecha = "2021-07-01"});  // written after the cut-off
    // Dated after the cut-off, this credit must not turn the 20 into 15.
    movto(abierto, "0", "5", "2021-07-01");
    movto(abierto, "300", "0", "2021-06-02", "AJUST");
    movto(abierto, "700", "0", "2021-06-02", "ERROR");
    movto(abierto, "0", "0");
    cargo({.cliente = 21, .importe = "500", .estatus = "AJU", .actual = "N"});  // superseded
    EXPECT_EQ(test::filas(resumen("fntGetAntiguedadSaldos", 21), kBandas), "21|1|70|0|0|0|0|70");
    // Another customer only.
    cliente(22, "OTRO");
    cargo({.cliente = 22, .importe = "3"});
    EXPECT_EQ(test::filas(resumen("fntGetAntiguedadSaldos", 0), {"cliente_id", "saldofinal"}), "21|70; 22|3");
    // Customer 23 was not written by this test; an id without data gives an empty table and no
    // error.
    EXPECT_EQ(test::filas(resumen("fntGetAntiguedadSaldos", 23), {"cliente_id"}), "");
}

TEST_F(AntiguedadTest, PerPartnerRowsAndTheirBranches) {
    // Both branches of customer 22 share the key A, and the report gives the customer one row and
    // no branch rows. Customer 23 has two different keys and gets branch rows besides its own.
    cliente(22, "UNA", {{1, "A"}, {2, "A"}});
    cliente(23, "DOS", {{1, "B1"}, {2, "B2"}, {3, ""}});
    cargo({.cliente = 22, .importe = "5", .sucursalCliente = 2});
    cargo({.cliente = 23, .importe = "100"});
    cargo({.cliente = 23, .vence = "2021-06-01", .importe = "50", .sucursalCliente = 2});
    // The superseded 7 counts in the branch row, 50 + 7 = 57, but not in the customer row, 100 + 1
    // + 50 = 151. The branch rows add up to 100 + 57 = 157, so the two levels differ.
    cargo({.cliente = 23, .vence = "2021-06-01", .importe = "7", .sucursalCliente = 2, .estatus = "AJU",
           .actual = "N"});
    cargo({.cliente = 23, .importe = "1", .sucursalCliente = 3});  // an unkeyed branch gets no row
    auto t = test::table(resumen("fntGetAntiguedadSaldosXSocio", 0));
    EXPECT_EQ(test::filas(*t, {"cliente_id", "cliente_sucursal_id", "escliente", "alcorriente", "rango1",
                               "saldofinal"}),
              "22|1|True|5|0|5; 23|1|True|101|50|151; 23|1|False|100|0|100; 23|2|False|0|57|57");
    // ASSERT guards the reads of row 3 that follow.
    ASSERT_EQ(t->rowCount(), 4u);
    // Keys are padded with blanks to 20 characters and names to 250: here 4 + 16 and 10 + 240.
    EXPECT_EQ(t->cell(0, "clave").asString(), "1022" + std::string(16, ' '));
    EXPECT_EQ(t->cell(0, "nombre").asString(), "UNA PEREZ " + std::string(240, ' '));
    EXPECT_EQ(t->cell(3, "clave").asString(), "B2" + std::string(18, ' '));
    EXPECT_EQ(t->cell(3, "nombre").asString().size(), 250u);
    EXPECT_EQ(test::filas(resumen("fntGetAntiguedadSaldosXSocio", 22, 30, false), {"cliente_id", "escliente"}),
              "22|False");
}

// Customer 24: an invoice of two notes with payments, an invoice cancelled after the cut-off, one
// cancelled on it and one captured after it.
class SaldoFacturasTest : public AntiguedadTest {
protected:
    void SetUp() override {
        // googletest calls just the most derived SetUp, so the base one is called here, and first,
        // because the customer refers to its catalogue rows.
        AntiguedadTest::SetUp();
        cliente(24, "FACTURAS", {{1, "F1"}, {2, "F2"}});
        int propio = cargo({.cliente = 24, .importe = "300", .origen = "FAC"});
        // An origin of fac or null keeps a charge out of the invoice reports, as FAC does; of
        // these four charges the 9 alone remains there. The plain summary takes them all: 300 + 11
        // + 13 + 9 = 333.
        cargo({.cliente = 24, .importe = "11", .origen = "fac"});
        cargo({.cliente = 24, .importe = "13", .origen = ""});
        cargo({.cliente = 24, .vence = "2021-07-30", .importe = "9"});
        int n1 = doc({.cliente = 24, .vence = "2021-06-30", .importe = "100"});
        int n2 = doc({.cliente = 24, .vence = "2021-06-01", .importe = "200"});
        int n3 = doc({.cliente = 24, .vence = "2021-04-30", .importe = "40", .sucursalCliente = 2});
        // n4, n5 and n6 add nothing: the first one's invoice was cancelled on the cut-off, the
        // second one's was captured after it, and the third note was paid before it.
        int n4 = doc({.cliente = 24, .importe = "60"});
        int n5 = doc({.cliente = 24, .importe = "15"});
        int n6 = doc({.cliente = 24, .importe = "17", .pago = "2021-06-01"});
        factura(propio, {n1, n2, n6});
        abono(n1, "30", "2021-06-10");
        // Made after the cut-off, so n1 still owes 100 - 30 = 70; with the 9 not yet due that
        // gives the 79 under alcorriente.
        abono(n1, "5", "2021-07-02");
        // A payment cancelled after the cut-off was still in force on that day and is deducted;
        // the next one, cancelled before it, is not. n2 therefore owes 200 - 20 = 180.
        abono(n2, "20", "2021-06-10", "CAN", "2021-07-05");
        abono(n2, "8", "2021-06-10", "CAN", "2021-06-20");
        // This invoice still stood on the cut-off, so n3 counts with its 40, 61 days overdue, in
        // rango3.
        factura(0, {n3}, "2021-06-01", "CAN", "2021-07-10");
        factura(0, {n4}, "2021-06-01", "CAN", "2021-06-30");
        factura(0, {n5}, "2021-07-01");
    }
};

TEST_F(SaldoFacturasTest, InvoicesAgeThroughTheNotesTheyCover) {
    EXPECT_EQ(test::filas(resumen("fntGetAntiguedadSaldosXSucursalSaldoFacturas", 24), kBandas),
              "24|1|79|180|0|0|0|259; 24|2|0|0|0|40|0|40");
    // The customer row joins both branches: 259 + 40 = 299.
    EXPECT_EQ(test::filas(resumen("fntGetAntiguedadSaldosXSocioSaldoFacturas", 0), {"cliente_sucursal_id",
                                                                                    "escliente", "saldofinal"}),
              "1|True|299; 1|False|259; 2|False|40");
    // The plain summary counts the invoice's own charge and leaves the notes out.
    EXPECT_EQ(test::filas(resumen("fntGetAntiguedadSaldos", 24), {"cliente_sucursal_id", "saldofinal"}), "1|333");
}

TEST_F(AntiguedadTest, SalesSummaryConfigurationAndFailures) {
    Json r = reply("ExisteConfiguracionReporteResumenVentas", {1});
    EXPECT_EQ(r["result"][0], false) << r.dump();
    EXPECT_TRUE(r.value("closeSession", false));
    // Id and company differ here: asking for 2 must stay false although a row with id 2 exists, so
    // the lookup goes by empresa_id.
    test::sql().exec("insert into configuracion_resumen_ventas (id, empresa_id) values (2, 1)");
    EXPECT_EQ(reply("ExisteConfiguracionReporteResumenVentas", {1})["result"][0], true);
    EXPECT_EQ(reply("ExisteConfiguracionReporteResumenVentas", {2})["result"][0], false);

    // Without this column the report queries fail. The step comes last because the reports can't
    // be used afterwards in this test.
    test::sql().exec("alter table documentos_movtos rename column tipo_movto to tipo_movto_x");
    for (const char* m : {"fntGetAntiguedadSaldos", "fntgetAntiguedadSaldosXSocio",
                          "fntGetAntiguedadSaldosXSocioSaldoFacturas",
                          "fntGetAntiguedadSaldosXSucursalSaldoFacturas"}) {
        std::string metodo = m;
        // The list holds the names as the error text spells them, one with a small g. Index 3 is
        // the letter after fnt, and raising it gives the name under which the method is called.
        if (metodo[3] == 'g') metodo[3] = 'G';
        EXPECT_TRUE(reply(metodo, {1, 0, kCorte, 30, true, 5}).value("closeSession", false));
        EXPECT_THAT(calls.error("TdmSReportesCxC." + metodo, {1, 0, kCorte, 30, true, 5}),
                    ::testing::StartsWith(std::string("Error en TdmSReportesCxC.") + m + " "));
    }
}

// Customer 30 of company 1, branches D1 and D2, stations 1 and 2: a note with a payment and an "AJUST"
// movement, an overdue note paid before the cut-off, a note at station 2 with an "ERROR" movement, an
// invoice covering two notes, a credit without movements, a charge without due date, a charge cancelled
// after the cut-off and one cancelled before it.
class DetalleTest : public AntiguedadTest {
protected:
    void SetUp() override {
        AntiguedadTest::SetUp();
        test::sucursal(2, 1, 2, "ESTACION NORTE");
        cliente(30, "DETALLE", {{1, "D1"}, {2, "D2"}});
        a = doc({.cliente = 30, .referencia = "A"});
        movto(a, "100");
        movto(a, "0", "30", "2021-06-15");
        // Without AJUST, a owes 100 - 30 = 70 from two movements. Variant 1 of getAntiguedadSaldos
        // takes the 999 in and arrives at 1069.
        movto(a, "999", "0", "2021-06-15", "AJUST");
        // The document report and variant 1 count this charge in spite of its payment date;
        // variant 2 leaves it out.
        c = cargo({.cliente = 30, .vence = "2021-03-31", .importe = "80", .pago = "2021-06-01"});
        b = cargo({.cliente = 30, .vence = "2021-06-29", .importe = "50", .sucursalCliente = 2, .sucursal = 2});
        movto(b, "500", "0", "2021-06-15", "ERROR");
        inv = cargo({.cliente = 30, .importe = "200", .origen = "FAC"});
        // n1 and n2 have the same payment date before the cut-off. Variant 2 keeps n2, 29 days
        // overdue, and drops n1 at 60 days.
        n1 = doc({.cliente = 30, .vence = "2021-05-01", .importe = "120", .pago = "2021-06-01", .referencia = "N1"});
        n2 = doc({.cliente = 30, .vence = "2021-06-01", .importe = "80", .sucursalCliente = 2, .pago = "2021-06-01",
                  .sucursal = 2});
        factura_ = factura(inv, {n1, n2});
        abono(n1, "20", "2021-06-10");
        // Variant 1 counts this credit as -40; the document rows of the other reports don't show
        // it.
        doc({.cliente = 30, .importe = "40", .tipo = "A"});
        cargo({.cliente = 30, .vence = "", .importe = "10"});
        // Variant 1 counts documents without movements by their amount, so it is the cancellation
        // date that keeps this 7 out.
        doc({.cliente = 30, .importe = "7", .estatus = "CAN", .cancelacion = "2021-06-15"});
        g = cargo({.cliente = 30, .importe = "3", .estatus = "CAN", .cancelacion = "2021-07-05"});
    }
    int a = 0, b = 0, c = 0, inv = 0, n1 = 0, n2 = 0, g = 0, factura_ = 0;
};

TEST_F(DetalleTest, DocumentRowsOfOneCustomer) {
    auto t = test::table(rows("fntGetAntiguedadSaldosDet", {1, 30, 0, kCorte, 30, 5}));
    const std::string F = std::to_string(factura_);
    // In the first band a, g and inv give 70 + 3 + 200 = 273. tmr1 repeats that on the rows of
    // both branches, while tsuc1 is per branch and 0 for D2. Covered notes carry 0 in the totals,
    // because their invoice's 200 is already in them.
    EXPECT_EQ(test::filas(*t, {"documento_cxc_id", "clave_sucursal", "factura_cliente_id", "tipo_nota", "saldo_final",
                               "total_count", "ctsf"}),
              std::to_string(a) + "|D1|0|1NOTA|70|2|3; " + std::to_string(c) + "|D1|0|1NOTA|80|1|1; " +
                  std::to_string(g) + "|D1|0|1NOTA|3|1|3; " + std::to_string(inv) + "|D1|" + F + "|2FACT|200|1|3; " +
                  std::to_string(n1) + "|D1|" + F + "|3NFAC|100|0|0; " + std::to_string(b) + "|D2|0|1NOTA|50|1|1; " +
                  std::to_string(n2) + "|D2|" + F + "|3NFAC|80|0|0");
    // Only the document's own band has values; a covered note shows 0 outside its band.
    EXPECT_EQ(test::filas(*t, {"rango1", "cr1", "mr1", "ct1", "rango2", "mr2", "tmr1", "tmr5", "tsuc1", "tsuc2"}),
              "Al Corriente|2|70|3|null|null|273|80|273|0; null|null|null|null|null|null|273|80|273|0; "
              "Al Corriente|1|3|3|null|null|273|80|273|0; Al Corriente|1|200|3|null|null|273|80|273|0; "
              "null|0|0|0|null|0|0|0|0|0; null|null|null|null|1-30|50|273|80|0|50; null|0|0|0|1-30|80|0|0|0|0");
    // Covered notes show the branch name, numsuc 0 and a reference indented by five blanks, where
    // the other rows show the customer. SIN ASIGNAR appears because cliente() sets no
    // ejecutivo_cartera.
    EXPECT_EQ(test::filas(*t, {"clave_cliente", "descripcion_cliente", "composite", "numsuc", "referencia", "concepto",
                               "ejecutivo_ventas", "ejecutivo_cartera", "estacion_nombre", "sucursal_clave"}),
              "1030|DETALLE PEREZ |DETALLE PEREZ  (1030)|2|A|NDV|ANA|SIN ASIGNAR|ESTACION CENTRO|1; "
              "1030|DETALLE PEREZ |DETALLE PEREZ  (1030)|2|R|NDV|ANA|SIN ASIGNAR|ESTACION CENTRO|1; "
              "1030|DETALLE PEREZ |DETALLE PEREZ  (1030)|2|R|NDV|ANA|SIN ASIGNAR|ESTACION CENTRO|1; "
              "1030|DETALLE PEREZ |DETALLE PEREZ  (1030)|2|R|NDV|ANA|SIN ASIGNAR|ESTACION CENTRO|1; "
              "1030|SUC 1|SUC 1 (1030)|0|     N1|NDV|ANA|SIN ASIGNAR|ESTACION CENTRO|1; "
              "1030|DETALLE PEREZ |DETALLE PEREZ  (1030)|2|R|NDV|ANA|SIN ASIGNAR|ESTACION NORTE|2; "
              "1030|SUC 2|SUC 2 (1030)|0|     R|NDV|ANA|SIN ASIGNAR|ESTACION NORTE|2");
    // Without a customer: no rows, the same columns.
    auto vacio = test::table(rows("fntGetAntiguedadSaldosDet", {1, 0, 0, kCorte, 30, 5}));
    EXPECT_EQ(vacio->rowCount(), 0u);
    EXPECT_EQ(vacio->columnCount(), t->columnCount());
}

TEST_F(DetalleTest, BranchSummaryAndDocumentVariants) {
    // D1's first band is a 1069 + inv 200 - credit 40 + g 3 = 1232, from six entries in cr1. n1
    // enters with its full 120, its payment of 20 not deducted, and D2 has 50 + 80 = 130. The
    // undated charge of 10 is in neither the bands nor the total.
    const std::vector<std::string> kResumen = {"clave_sucursal", "rango1", "cr1", "mr1", "ct1", "rango2", "mr2",
                                               "rango3", "mr3", "rango5", "mr5", "saldo_final", "total_count",
                                               "tmr1", "tmr2"};
    // Variant 1: "AJUST" movements and a charge cancelled after the cut-off count, a credit without movements
    // counts its amount negatively; the charge cancelled before the cut-off is left out.
    EXPECT_EQ(test::filas(rows("getAntiguedadSaldos", {1, 0, 0, kCorte, 30, 1, 5}), kResumen),
              "D1|Al Corriente|6|1232|1|null|null|31-60|120|Mas de 90|80|1432|8|1232|130; "
              "D2|null|null|null|null|1-30|130|null|null|null|null|130|2|1232|130");
    // With P = 0 the overdue 120 and 80 of D1 merge into the last band, and the total stays at
    // 1432.
    EXPECT_EQ(test::filas(rows("getAntiguedadSaldos", {1, 30, 0, kCorte, 0, 1, 5}),
                          {"clave_sucursal", "rango2", "mr2", "rango5", "mr5", "saldo_final"}),
              "D1|null|null|Mas de 0|200|1432; D2|null|null|Mas de 0|130|130");
    // Variant 2: the payment cut-off, documents counted, and a covered note paid before the cut-off is left
    // out past the first overdue band.
    EXPECT_EQ(test::filas(rows("getAntiguedadSaldos", {1, 0, 0, kCorte, 30, 2, 5}),
                          {"documento_cxc_id", "tipo_nota", "cr1", "ct1", "saldo_final"}),
              std::to_string(a) + "|1NOTA|1|3|70; " + std::to_string(g) + "|1NOTA|1|3|3; " + std::to_string(inv) +
                  "|2FACT|1|3|200; " + std::to_string(b) + "|1NOTA|null|null|50; " + std::to_string(n2) +
                  "|3NFAC|0|0|80");
    // The third parameter limits the report to one station; b and n2 are the documents written
    // with station 2, and their balances are the same as in the full list.
    EXPECT_EQ(test::filas(rows("getAntiguedadSaldos", {1, 0, 2, kCorte, 30, 2, 5}),
                          {"documento_cxc_id", "estacion_nombre", "saldo_final"}),
              std::to_string(b) + "|ESTACION NORTE|50; " + std::to_string(n2) + "|ESTACION NORTE|80");
    // An unknown variant is answered with an error that names it, not with an empty table.
    EXPECT_THAT(calls.error("TdmSReportesCxC.getAntiguedadSaldos", {1, 0, 0, kCorte, 30, 3, 5}),
                ::testing::StartsWith("Error en TdmSReportesCxC.getAntiguedadSaldos La variante 3 del reporte no existe."));
}

// Group 7: companies 1 and 2; one RFC for customer 40 of company 1 and 41 of company 2, another for 42.
class ConsolidadoTest : public AntiguedadTest {
protected:
    void SetUp() override {
        AntiguedadTest::SetUp();
        auto& s = test::sql();
        s.exec("update empresas set grupo_empresa_id = 7 where empresa_id in (1, 2)");
        test::sucursal(3, 2, 1, "ESTACION SUR");
        // cliente() would give these customers one surname and keys of id plus 1000. Here the two
        // customers of one RFC differ in key, surname and a leading blank, which the reports drop:
        // both show as TRANSPORTES.
        s.exec("insert into clientes (cliente_id, empresa_id, clave, rfc, razon_social, apellido_paterno, "
               "apellido_materno) values (40, 1, 400, 'RFC010101AAA', 'TRANSPORTES', 'DEL', 'NORTE'), "
               "(41, 2, 410, 'RFC010101AAA', ' TRANSPORTES', '', null), (42, 1, 420, 'OTR010101BBB', 'OTRO', null, null)");
        s.exec("insert into clientes_sucursales (cliente_id, sucursal_id, empresa_id, clave, nombre) values "
               "(40, 1, 1, 'T1', 'BODEGA'), (41, 1, 2, 'T9', 'PATIO'), (42, 1, 1, 'O1', 'CASA')");
        p = cargo({.cliente = 40});
        q = cargo({.cliente = 40, .vence = "2021-06-01", .importe = "50"});
        delegada = cargo({.cliente = 40, .importe = "9"});
        // Doc has no field for cc_estatus, so it is set afterwards. The 9 counts in
        // getAntiguedadSaldosConsFac and not in the CC report.
        s.exec("update documentos_cxc set cc_estatus = 'D' where documento_cxc_id = $1", delegada);
        // Company and station are set together, since Doc defaults both to 1 and station 3 was
        // created for company 2.
        r = cargo({.cliente = 41, .importe = "30", .sucursal = 3, .empresa = 2});
        t = cargo({.cliente = 42, .importe = "5"});
        inv = cargo({.cliente = 40, .importe = "60", .origen = "FAC"});
        n = doc({.cliente = 40, .vence = "2021-05-01", .importe = "60", .referencia = "N"});
        m2 = doc({.cliente = 40, .importe = "25"});
        f1 = factura(inv, {n});
        // Captured after the cut-off, so m2 is missing from the first report; the CC report shows
        // it with 25.
        f2 = factura(0, {m2}, "2021-07-02");
        // The first report deducts this payment, 60 - 10 = 50; the CC report shows the full 60.
        abono(n, "10", "2021-06-10", "CAN", "2021-07-05");
    }
    Json consolidado(const std::string& metodo, const std::string& rfc) {
        return rows(metodo, {7, rfc, kCorte, 30, 5});
    }
    int p = 0, q = 0, delegada = 0, r = 0, t = 0, inv = 0, n = 0, m2 = 0, f1 = 0, f2 = 0;
};

// For customer 40, tmr1 is 100 + 9 + 60 = 169. Customer 41 adds 30, so trfc1 is 199, and q's 50 in
// trfc2 brings trfcsaldofinal to 249. Without the delegated 9 the CC report has 160, 190 and 240.
const std::vector<std::string> kConsolidado = {"fac_cliente", "empresa_id", "tipo_nota", "cliente_id", "clave_cliente",
                                               "descripcion_cliente", "composite", "mr1", "mr3", "cr1", "tmr1",
                                               "txemp1", "txest1", "trfc1", "trfc2", "trfcsaldofinal"};

TEST_F(ConsolidadoTest, OneTaxpayerInTwoCompanies) {
    const std::string F1 = std::to_string(f1), F2 = std::to_string(f2);
    // The RFC's totals span both companies; the customer and company totals do not; "3NFAC" rows carry
    // none, and the note's payment cancelled after the cut-off is deducted.
    EXPECT_EQ(test::filas(consolidado("getAntiguedadSaldosConsFac", " "), kConsolidado),
              "0|1|1NOTA|42|0|OTRO|OTRO (0)|5|0|1|5|5|5|5|0|5; "
              "0|1|1NOTA|40|0|TRANSPORTES|TRANSPORTES (0)|100|0|1|169|169|169|199|50|249; "
              "0|1|1NOTA|40|0|TRANSPORTES|TRANSPORTES (0)|0|0|0|169|169|169|199|50|249; "
              "0|1|1NOTA|40|0|TRANSPORTES|TRANSPORTES (0)|9|0|1|169|169|169|199|50|249; "
              "0|2|1NOTA|41|0|TRANSPORTES|TRANSPORTES (0)|30|0|1|30|30|30|199|50|249; " +
                  F1 + "|1|2FACT|40|0|TRANSPORTES|TRANSPORTES (0)|60|0|1|169|169|169|199|50|249; " + F1 +
                  "|1|3NFAC|40|400|BODEGA|BODEGA (400)|0|50|0|0|0|0|0|0|0");
    // Joins ids the way test::filas joins rows, so the comparison covers their order too.
    auto ids = [](std::initializer_list<int> v) {
        std::string s;
        for (int i : v) s += (s.empty() ? "" : "; ") + std::to_string(i);
        return s;
    };
    EXPECT_EQ(test::filas(consolidado("getAntiguedadSaldosConsFac", "RFC010101AAA"), {"documento_cxc_id"}),
              ids({p, q, delegada, r, inv, n}));
    // A single blank as RFC asks for all taxpayers, but a given RFC is compared as it stands: with
    // one trailing blank nothing matches.
    EXPECT_EQ(test::filas(consolidado("getAntiguedadSaldosConsFac", "RFC010101AAA "), {"documento_cxc_id"}), "");
    // CC: the delegated note is left out, covered notes go by their own date, and only payments never
    // cancelled are deducted.
    EXPECT_EQ(test::filas(consolidado("getAntiguedadSaldosConsFacCC", " "), kConsolidado),
              "0|1|1NOTA|42|0|OTRO|OTRO (0)|5|0|1|5|5|5|5|0|5; "
              "0|1|1NOTA|40|0|TRANSPORTES|TRANSPORTES (0)|100|0|1|160|160|160|190|50|240; "
              "0|1|1NOTA|40|0|TRANSPORTES|TRANSPORTES (0)|0|0|0|160|160|160|190|50|240; "
              "0|2|1NOTA|41|0|TRANSPORTES|TRANSPORTES (0)|30|0|1|30|30|30|190|50|240; " +
                  F1 + "|1|2FACT|40|0|TRANSPORTES|TRANSPORTES (0)|60|0|1|160|160|160|190|50|240; " + F1 +
                  "|1|3NFAC|40|400|BODEGA|BODEGA (400)|0|60|0|0|0|0|0|0|0; " + F2 +
                  "|1|3NFAC|40|400|BODEGA|BODEGA (400)|25|0|0|0|0|0|0|0|0");
}

}  // namespace
}  // namespace zf
