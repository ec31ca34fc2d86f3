/*
 * Issues, replaces and cancels payment receipts through the credit movements module, with a fake
 * gateway or fake provider at the far end and a database behind it. The fixture seeds a company, a
 * customer and the stamping account. Each test then builds charges and a credit, calls the module
 * under a fixed clock or through the server, and compares the request sent, the rows left and the
 * error text. The second fixture reruns the setup and switches the route by parameters. A stamp
 * passes through timbrados as TIM until its receipt is stored and as ALM afterwards, which the
 * recovery tests depend on.
 */
#include <thread>

#include "db/connection.h"
#include "fake_gateway.h"
#include "fake_soap.h"
#include "core/wire.h"
#include "fixtures.h"
#include "links.h"
#include "sessions.h"

namespace zf {
namespace {

// Compares the whole message, so a changed prefix or line break fails too. A statement that does
// not throw is recorded as a failure and the test goes on. Commas inside the statement's own
// parentheses are fine, but a bare braced list would be split into macro arguments.
#define EXPECT_THROW_MSG(stmt, msg)                                   \
    do {                                                              \
        try {                                                         \
            stmt;                                                     \
            ADD_FAILURE() << "no exception";                          \
        } catch (const std::exception& e_) {                          \
            EXPECT_EQ(std::string(e_.what()), std::string(msg));      \
        }                                                             \
    } while (0)

using test::FakeDigiFact;
using test::FakeGateway;
using test::Movimientos;

// One charge line as the receipt methods read it. Balances are kept as text so that they reach
// Currency without passing through a double. The parcialidad given is one less than the number the
// receipt shows: 0 is sent as 1, and 2 as 3.
struct Cargo {
    std::string seleccion, version, uuid;
    int parcialidad;
    std::string saldo, saldo_final;
    int documento;
};

// The values in appendRow follow the order of the column list, so a column added or moved must
// change in both places.
Dataset cargos(const std::vector<Cargo>& cs) {
    auto t = std::make_shared<Table>(std::vector<Column>{
        {"seleccion", FieldKind::String, 1}, {"version_xml", FieldKind::String, 5}, {"uuid", FieldKind::String, 40},
        {"parcialidad", FieldKind::Integer}, {"saldo", FieldKind::Currency}, {"saldo_final", FieldKind::Currency},
        {"documento_cxc_id", FieldKind::Integer}});
    for (const Cargo& c : cs)
        t->appendRow({c.seleccion, c.version, c.uuid, int32_t(c.parcialidad), Currency::parse(c.saldo),
                      Currency::parse(c.saldo_final), int32_t(c.documento)});
    return t;
}

// Gives a credit dataset of two rows, of which the second is the selected one. The payment form,
// account and document expected by the tests are those of that row: 03, the given account and 91.
Dataset abono(const std::string& fecha, const std::string& cuenta = "012345678901234567") {
    auto t = std::make_shared<Table>(std::vector<Column>{
        {"seleccion", FieldKind::String, 1}, {"documento_cxc_id", FieldKind::Integer},
        {"fecha_operacion", FieldKind::DateTime}, {"cuenta_ordenante", FieldKind::String, 50},
        {"claveformapago", FieldKind::String, 3}});
    // An unselected row comes first, with another document, a blank account and another payment
    // form, so code that simply took the first row would send 01 and store 90.
    t->appendRow({"N", int32_t(90), DateTime::parse(fecha), "", "01"});
    t->appendRow({"S", int32_t(91), DateTime::parse(fecha), cuenta, "03"});
    return t;
}

// Each charge has its own UUID, so a related document placed in the wrong order shows up in the
// comparison.
const std::string kU1 = "11111111-1111-4111-A111-111111111111", kU2 = "22222222-2222-4222-A222-222222222222",
                  kU3 = "33333333-3333-4333-A333-333333333333";

// Seeds company 1, customer 10 and stamping account 2, the numbers that the helpers and expected
// documents repeat. Changing one here means changing them there as well.
class ComprobantePagoTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto& s = test::sql();
        s.exec(R"(insert into empresas (empresa_id, clave, razon_social, rfc, claveregimen, cp, grupo_empresa_id, estatus)
                  values (1, 1, 'ESTACION DEMO', 'EKU9003173C9', '601', '64000', 1, 'AC'))");
        // The two addresses are stored with a semicolon between them. The gateway document carries
        // them with a comma and the provider request with a colon, so the separator is converted
        // for each route.
        s.exec("insert into clientes (cliente_id, empresa_id, clave, rfc, razon_social, correo_destino_facturacion) "
               "values (10, 1, 1, 'AAA010101AAA', 'TRANSPORTES PEÑA', 'a@x.mx;b@x.mx')");
        // The password is sealed with the same settings the module receives. The requests are
        // expected to carry it opened, as clave-pac, so sealing with other settings would break
        // them.
        s.exec("insert into empresas_pacs (empresa_id, pac_id, usuario, password, es_favorito) "
               "values (1, 2, 'cuenta', $1, true)", sealSecret(settings, "clave-pac"));
        // Each series is the favourite of one process: CP for payment receipts and NC for credit
        // notes. The expected document therefore carries CP although NC was inserted first.
        s.exec("insert into empresas_pacs_series (empresa_id, pac_id, serie, fav_pag, fav_ncr) "
               "values (1, 2, 'NC', false, true), (1, 2, 'CP', true, false)");
        // PACFC chooses the stamping route and HTFAC gives its address. The provider fixture
        // overwrites both, so the two rows must exist before it runs.
        test::parametro(1, "FACTU", "PACFC", "COREJX");
        test::parametro(1, "FACTU", "HTFAC", gateway.base());
    }
    // Replaces the module's clock, which dates the document and decides whether the payment day is
    // kept. The text is captured by value because the clock is read after this function has
    // returned.
    Movimientos modulo(const std::string& hoy = "2021-03-05T10:20:30") {
        Movimientos m(settings);
        m->reloj = [hoy] { return DateTime::parse(hoy); };
        return m;
    }
    // Calls the payment-of-documents mode: the first flag is true and the substitution flag false.
    // The company, customer, application code 3 and branch 12 are fixed, so a test varies just the
    // data and the aplicacion. The return value is the stamped XML.
    std::string genera(Movimientos& m, const Dataset& cs, const Dataset& ab, int aplicacion = 500) {
        return m->GeneraComprobantePago(cs, ab, 1, 10, 1, 3, aplicacion, 0, true, false, 12);
    }
    // Five lines of which three belong on a receipt: charge 3 is not selected and charge 4 has no
    // CFDI version or UUID. The payments are 100.10, 500 - 299.80 = 200.20 and 0.70, which add up
    // to 301.
    static Dataset tresCargos() {
        return cargos({{"S", "3.3", kU1, 0, "100.10", "0", 1}, {"S", "3.3", kU2, 2, "500", "299.80", 2},
                       {"N", "3.3", "44444444-4444-4444-A444-444444444444", 0, "50", "50", 3},
                       {"S", "", "", 0, "80", "0", 4}, {"S", "3.3", kU3, 1, "0.70", "0", 5}});
    }
    // The gateway must be declared before the settings, whose initializer asks it for its
    // certificate bundle; members are built in declaration order.
    FakeGateway gateway;
    Settings settings = test::facturacionSettings("[services]\nca_bundle = " + gateway.caBundle() + "\n");
};

// The request is compared as text rather than as parsed JSON, so the order of keys, the space
// before each colon and the way numbers are written are part of what is checked.
TEST_F(ComprobantePagoTest, GatewayPostsTheGoldenDocumentAndStoresTheReceiptWithItsCharges) {
    auto m = modulo();
    std::string xml = genera(m, tresCargos(), abono("2021-02-25T09:30:00"));

    auto rs = gateway.requests();
    ASSERT_EQ(rs.size(), 1u);
    EXPECT_EQ(rs[0].path, "/api/timbrarCFDI");
    // A parcialidad of 0 becomes number 1, and the payment is the opening balance less the closing
    // one: 100.10 - 0. Trailing zeros are dropped, hence 100.1.
    const std::string docto1 = R"({"idDocumento" :")" + kU1 + R"(","monedaDR" :"MXN","metodoDePagoDR" :"PPD",)"
                               R"("numParcialidad" :1,"impSaldoAnt" :100.1,"impPagado" :100.1,"impSaldoInsoluto" :0})";
    // The third partial payment: parcialidad 2 becomes 3, and 500 - 299.80 gives 200.2 with 299.8
    // still owed.
    const std::string docto2 = R"({"idDocumento" :")" + kU2 + R"(","monedaDR" :"MXN","metodoDePagoDR" :"PPD",)"
                               R"("numParcialidad" :3,"impSaldoAnt" :500,"impPagado" :200.2,"impSaldoInsoluto" :299.8})";
    const std::string docto3 = R"({"idDocumento" :")" + kU3 + R"(","monedaDR" :"MXN","metodoDePagoDR" :"PPD",)"
                               R"("numParcialidad" :2,"impSaldoAnt" :0.7,"impPagado" :0.7,"impSaldoInsoluto" :0})";
    // The payment date is the credit's day moved to noon, though the operation was at 09:30, while
    // the document's own date is the module's clock. The amount of 301 is the sum of the three
    // payments. The two blanks after the customer's name are part of the expected text.
    const std::string golden =
        R"({"email" :"a@x.mx,b@x.mx","sucursal" :12,"rfc" :"EKU9003173C9","userid" :"cuenta","password" :"clave-pac",)"
        R"("idPac" :2,"observaciones" :"","idAplicativo" :3,"comprobante" : {"emisor" : {"rfc" :"EKU9003173C9",)"
        R"("nombre" :"ESTACION DEMO","regimenFiscal" :"601"},"receptor" : {"rfc" :"AAA010101AAA",)"
        R"("nombre" :"TRANSPORTES PEÑA  ","usoCFDI" :"P01"},"conceptos" : {"concepto" : [{"claveProdServ" :"84111506",)"
        R"("cantidad" :1,"claveUnidad" :"ACT","descripcion" :"Pago","valorUnitario" :0,"importe" :0}]},)"
        R"("complemento" : {"pagos" : {"pago" : [{"doctoRelacionado" : [)" + docto1 + "," + docto2 + "," + docto3 +
        R"(],"ctaOrdenante" :"012345678901234567","fechaPago" :"2021-02-25T12:00:00","formaDePagoP" :"03",)"
        R"("monedaP" :"MXN","monto" :301}],"version" :"1.0"}},"version" :"3.3","serie" :"CP","folio" :"0",)"
        R"("sello" :"","noCertificado" :"","certificado" :"","subTotal" :0,"moneda" :"XXX","total" :0,)"
        R"("tipoDeComprobante" :"P","lugarExpedicion" :"64000","fecha" :"2021-03-05T10:20:30"}})";
    EXPECT_EQ(rs[0].body, golden);
    // Equality with the expected text would also hold for malformed JSON, so the body is parsed as
    // well.
    EXPECT_TRUE(nlohmann::json::parse(rs[0].body).is_object());

    // The fake stamped it, so the CFDI it made validated; the receipt is what it answered.
    db::Result r = test::sql().query("select comprobante_pago_id, aplicacion_id, ab_documento_cxc_id, uuid, xml, "
                                     "fecha::text, estatus, sucursal_equivalencia from comprobante_pago");
    ASSERT_EQ(r.rowCount(), 1u);
    EXPECT_EQ(r.get<int32_t>(0, 1), 500);
    // The payer is document 91, the selected row of the credit dataset, not the 90 that comes
    // first.
    EXPECT_EQ(r.get<int32_t>(0, 2), 91);
    // The stored XML must be the very text returned to the caller, and the UUID column must agree
    // with the one inside it.
    EXPECT_EQ(r.get<std::string>(0, 4), xml);
    EXPECT_EQ(r.get<std::string>(0, 3), invoicing::leeInfoCFDI(xml).uuid);
    EXPECT_NE(xml.find("pago10:Pagos"), std::string::npos);
    // The receipt is stored under the payment day, 2021-02-25, and not under the day of issue,
    // 2021-03-05.
    EXPECT_EQ(r.get<std::string>(0, 5), "2021-02-25");
    EXPECT_EQ(r.get<std::string>(0, 6), "AC");
    EXPECT_EQ(r.get<int32_t>(0, 7), 12);
    db::Result rel = test::sql().query("select documento_cxc_id, saldo_ini, importe_aplicado, saldo_fin, parcialidad "
                                       "from relacion_comprobante_cargos where comprobante_pago_id = $1 "
                                       "order by documento_cxc_id", r.get<int32_t>(0, 0));
    // Charges 3 and 4 leave no relation row, as they were not on the receipt. Sorted by document,
    // the rows are charges 1, 2 and 5.
    ASSERT_EQ(rel.rowCount(), 3u);
    EXPECT_EQ(rel.get<int32_t>(0, 0), 1);
    EXPECT_EQ(rel.get<int32_t>(1, 0), 2);
    EXPECT_DOUBLE_EQ(rel.get<double>(1, 1), 500);
    EXPECT_DOUBLE_EQ(rel.get<double>(1, 2), 200.2);
    EXPECT_DOUBLE_EQ(rel.get<double>(1, 3), 299.8);
    // The relation stores the number that was sent, 3, and not the 2 that the charge line brought.
    EXPECT_EQ(rel.get<int32_t>(1, 4), 3);
    EXPECT_EQ(rel.get<int32_t>(2, 0), 5);
    // Once the receipt and its relations are in place the stamp is marked ALM, so a later sweep
    // has nothing left to store for it.
    EXPECT_EQ(test::sql().value<std::string>("select estado from timbrados where tipo_documento = 'PAG'"), "ALM");
}

// A payment that leaves a debt: 1000 - 400 = 600 is both the amount of the related document and
// the total, and the same three figures must reach the relation row.
TEST_F(ComprobantePagoTest, AFirstPartialPaymentGivesItsBalances) {
    auto m = modulo();
    genera(m, cargos({{"S", "3.3", kU1, 0, "1000", "400", 7}}), abono("2021-02-25T00:00:00"));
    auto d = gateway.lastDocument()["comprobante"]["complemento"]["pagos"]["pago"][0];
    EXPECT_EQ(d["doctoRelacionado"][0]["numParcialidad"], 1);
    EXPECT_EQ(d["doctoRelacionado"][0]["impSaldoAnt"], 1000);
    EXPECT_EQ(d["doctoRelacionado"][0]["impPagado"], 600);
    EXPECT_EQ(d["doctoRelacionado"][0]["impSaldoInsoluto"], 400);
    EXPECT_EQ(d["monto"], 600);
    db::Result rel = test::sql().query("select saldo_ini, importe_aplicado, saldo_fin, parcialidad, documento_cxc_id "
                                       "from relacion_comprobante_cargos");
    ASSERT_EQ(rel.rowCount(), 1u);
    EXPECT_DOUBLE_EQ(rel.get<double>(0, 0), 1000);
    EXPECT_DOUBLE_EQ(rel.get<double>(0, 1), 600);
    EXPECT_DOUBLE_EQ(rel.get<double>(0, 2), 400);
    EXPECT_EQ(rel.get<int32_t>(0, 3), 1);
    EXPECT_EQ(rel.get<int32_t>(0, 4), 7);
}

// The original payment day holds through the whole of the tenth of the following month. A payment
// of 25 February issued on 10 March at 18:00 keeps its day; issued on 11 March it takes the day of
// issue. Either way the hour sent is noon.
TEST_F(ComprobantePagoTest, PaymentDateTakesTodayAfterTheTenthOfTheNextMonth) {
    struct Caso {
        const char* hoy;
        const char* fechaPago;
    };
    // The number rises with each pass, so the two receipts do not share an application.
    int aplicacion = 600;
    for (const Caso& c : {Caso{"2021-03-10T18:00:00", "2021-02-25T12:00:00"}, Caso{"2021-03-11T08:00:00", "2021-03-11T12:00:00"}}) {
        auto m = modulo(c.hoy);
        genera(m, cargos({{"S", "3.3", kU1, 0, "10", "0", 1}}), abono("2021-02-25T00:00:00"), aplicacion++);
        EXPECT_EQ(gateway.lastDocument()["comprobante"]["complemento"]["pagos"]["pago"][0]["fechaPago"], c.fechaPago)
            << c.hoy;
    }
    // Substitution of a receipt dated 2021-03-15 keeps that date up to 2021-04-10.
    int pagador = test::sql().value<int32_t>(
        "insert into documentos_cxc (empresa_id, cliente_id, tipo, importe, saldo, claveformapago, cuenta_ordenante) "
        "values (1, 10, 'A', 10, 0, '02', '   ') returning documento_cxc_id");
    // The parameters are used out of order: the UUID is $1 and the paying document $2.
    test::sql().exec("insert into comprobante_pago (aplicacion_id, ab_documento_cxc_id, uuid, xml, fecha, estatus) "
                     "values (700, $2, $1, '<x/>', '2021-03-15', 'AC')", kU1, pagador);
    for (const Caso& c : {Caso{"2021-04-10T23:00:00", "2021-03-15T12:00:00"}, Caso{"2021-04-11T01:00:00", "2021-04-11T12:00:00"}}) {
        // Each substitution leaves the old receipt as CA, and a replacement needs an active one,
        // so the second pass would be refused without this reset.
        test::sql().exec("update comprobante_pago set estatus = 'AC' where aplicacion_id = 700");
        auto m = modulo(c.hoy);
        // Substitution takes no datasets. The payment form comes from the paying document, and the
        // date and UUID from the receipt being replaced.
        m->GeneraComprobantePago(nullptr, nullptr, 1, 10, 1, 3, 700, 0, false, true, 12);
        auto doc = gateway.lastDocument()["comprobante"];
        EXPECT_EQ(doc["complemento"]["pagos"]["pago"][0]["fechaPago"], c.fechaPago) << c.hoy;
        // A replacement is sent with an amount of 1 and without related documents, even though the
        // paying document here is for 10.
        EXPECT_EQ(doc["complemento"]["pagos"]["pago"][0]["monto"], 1);
        EXPECT_EQ(doc["complemento"]["pagos"]["pago"][0]["formaDePagoP"], "02");
        EXPECT_FALSE(doc["complemento"]["pagos"]["pago"][0].contains("ctaOrdenante"));  // blanks only
        EXPECT_FALSE(doc["complemento"]["pagos"]["pago"][0].contains("doctoRelacionado"));
        // The new document points at the replaced receipt by its UUID.
        EXPECT_EQ(doc["cfdiRelacionados"]["tipoRelacion"], "04");
        EXPECT_EQ(doc["cfdiRelacionados"]["cfdiRelacionado"][0]["uuid"], kU1);
        EXPECT_EQ(test::sql().value<std::string>("select estatus from comprobante_pago where aplicacion_id = 700"), "CA");
    }
}

// A credit captured without an operation date carries the zero date (or none): the receipt reads it as no date
// and takes today's, for a user of the company through the server; a date out of range is still refused.
TEST_F(ComprobantePagoTest, ACreditWithTheZeroOperationDateIsPaidToday) {
    test::Calls calls(settings);
    calls.loginAs(5);
    test::linkWithBranches(5, {1});
    // Writes a dataset with the server's own JSON writer, so the call receives the layout that a
    // client would send.
    auto wire = [](const Dataset& d) {
        JsonWriter w;
        writeDataset(w, *d);
        return Json::parse(w.take());
    };
    // The second copy differs in one cell: index 1 is the selected row, whose zero date becomes
    // null. Row 0 keeps the zero date.
    Json cero = wire(abono("1899-12-30T00:00:00")), nula = cero;
    nula["fecha_operacion"][1] = nullptr;
    // These calls go through the server and not through modulo(), so no fixed clock applies and
    // the expected day is taken from the current date.
    const std::string hoy = DateTime::now().date().toString() + "T12:00:00";
    int aplicacion = 800;
    for (const Json& ab : {cero, nula}) {
        SCOPED_TRACE(ab["fecha_operacion"].dump());
        calls.result("TdmSMovimientosCredito.GeneraComprobantePago",
                     {wire(cargos({{"S", "3.3", kU1, 0, "10", "0", 1}})), ab, 1, 10, 1, 3, aplicacion++, 0, true, false,
                      12});
        EXPECT_EQ(gateway.lastDocument()["comprobante"]["complemento"]["pagos"]["pago"][0]["fechaPago"], hoy);
    }
    // The day before the zero date gets no such treatment: 1899-12-29 is a real date outside the
    // accepted years. The text is searched for within the message, since the error also carries
    // the prefixes of the methods it passed through.
    EXPECT_NE(calls.error("TdmSMovimientosCredito.GeneraComprobantePago",
                          {wire(cargos({{"S", "3.3", kU1, 0, "10", "0", 1}})), wire(abono("1899-12-29T00:00:00")), 1, 10,
                           1, 3, aplicacion, 0, true, false, 12})
                  .find("debe estar entre los años 1900 y 2100: 29/12/1899."),
              std::string::npos);
}

// Covers the choices that must be settled before a request is built: one mode and no more, an
// active receipt when substituting, a charge that qualifies when paying, and a configured route.
TEST_F(ComprobantePagoTest, ModeFlagsAreCheckedBeforeAnythingIsSent) {
    auto m = modulo();
    // Errors are wrapped twice, by the route's method and then by the public one, so the expected
    // texts begin with both names.
    const std::string pre = "TdmSMovimientosCredito.GeneraComprobantePago. Error: Error en "
                            "TdmSMovimientosCredito.GeneraComprobantePagoCOREJX33.\r\n";
    struct Caso {
        bool doctos, sustitucion;
        Dataset cs;
        std::string error;
    };
    // In order: both modes, neither mode, a substitution for an application without a receipt, and
    // charges that each miss one condition. In the last, the first line is selected but has no
    // CFDI, and the second has a CFDI but is not selected.
    for (const Caso& c : {Caso{true, true, tresCargos(), "Indique un solo modo del comprobante de pago: pago de documentos o sustitución."},
                          Caso{false, false, tresCargos(), "Indique un solo modo del comprobante de pago: pago de documentos o sustitución."},
                          Caso{false, true, tresCargos(), "La aplicación no tiene un comprobante de pago activo que sustituir."},
                          Caso{true, false, cargos({{"S", "", "", 0, "10", "0", 1}, {"N", "3.3", kU1, 0, "10", "0", 2}}),
                               "No hay cargos seleccionados con CFDI 3.3 para el comprobante de pago."}}) {
        try {
            m->GeneraComprobantePago(c.cs, abono("2021-02-25T00:00:00"), 1, 10, 1, 3, 500, 0, c.doctos, c.sustitucion, 12);
            ADD_FAILURE() << c.error;
        } catch (const std::exception& e) {
            EXPECT_EQ(e.what(), pre + c.error);
        }
    }
    EXPECT_TRUE(gateway.requests().empty());
    // Without a route no inner method is reached, so this error carries the public method's prefix
    // alone.
    test::sql().exec("update parametros set valor = '' where clave = 'PACFC'");
    EXPECT_THROW_MSG(genera(m, tresCargos(), abono("2021-02-25T00:00:00")),
                     "TdmSMovimientosCredito.GeneraComprobantePago. Error: No se ha configurado el PAC de "
                     "facturación.\n\rReporte a sistemas.");
}

// A related charge's negative balance, a payment above its balance, a balance past its column or a payment
// day out of range is refused before a record is opened or a stamp asked for, by either route.
TEST_F(ComprobantePagoTest, FiguresAReceiptCannotCarryAreRefusedBeforeAnythingIsWrittenOrSent) {
    struct Caso {
        Dataset cs;
        const char* fecha;
        std::string texto;
    } casos[] = {
        {cargos({{"S", "3.3", kU1, 0, "-10", "0", 1}}), "2021-02-25T00:00:00",
         "El campo saldo de la línea 1 no puede ser negativo: -10."},
        {cargos({{"S", "3.3", kU1, 0, "100", "-5", 1}}), "2021-02-25T00:00:00",
         "El campo saldo_final de la línea 1 no puede ser negativo: -5."},
        {cargos({{"N", "3.3", kU1, 0, "-1", "-1", 1}, {"S", "3.3", kU2, 0, "100", "150", 2}}), "2021-02-25T00:00:00",
         "El campo saldo_final de la línea 2 no puede exceder el campo saldo: 150."},
        {cargos({{"S", "3.3", kU1, 0, "100000000000000", "0", 1}}), "2021-02-25T00:00:00",
         "El campo saldo de la línea 1 excede el máximo de 13 dígitos enteros: 100000000000000."},
        {cargos({{"S", "3.3", kU1, 0, "10", "0", 1}}), "2150-02-25T00:00:00",
         "La fecha fecha_operacion de la línea 2 debe estar entre los años 1900 y 2100: 25/02/2150."},
    };
    auto m = modulo();
    for (const Caso& c : casos) {
        EXPECT_THROW_MSG(genera(m, c.cs, abono(c.fecha)),
                         "TdmSMovimientosCredito.GeneraComprobantePago. Error: Error en "
                         "TdmSMovimientosCredito.GeneraComprobantePagoCOREJX33.\r\n" + c.texto);
        // The provider route is called directly because the parameter still selects the gateway.
        // It therefore lacks the public method's prefix, but the reason after it must be the same
        // as on the other route.
        EXPECT_THROW_MSG(m->GeneraComprobantePagoDIGIFACT33(c.cs, abono(c.fecha), 1, 10, 1, 3, 500, 0, true, false, 12),
                         "Error en GeneraComprobantePagoDIGIFACT33.\r\n" + c.texto);
    }
    // The counts are taken after the loop, so a row left behind by one case on either route would
    // show here.
    EXPECT_EQ(test::sql().value<int64_t>("select count(*) from comprobante_pago"), 0);
    EXPECT_EQ(test::sql().value<int64_t>("select count(*) from relacion_comprobante_cargos"), 0);
    EXPECT_EQ(test::sql().value<int64_t>("select count(*) from timbrados"), 0);
    EXPECT_TRUE(gateway.requests().empty());
}

// A refusal, an empty reply and an acceptance that brings no CFDI are treated alike: the call
// fails and nothing is kept.
TEST_F(ComprobantePagoTest, GatewayRefusalsStoreNothing) {
    const std::string pre = "TdmSMovimientosCredito.GeneraComprobantePago. Error: Error en "
                            "TdmSMovimientosCredito.GeneraComprobantePagoCOREJX33.\r\n\r\nError al timbrar el "
                            "comprobante de pago: (core) \r\n";
    struct Caso {
        std::string respuesta, error;
    };
    for (const Caso& c : {Caso{R"({"codigo":"ERR","mensaje":"RFC no válido"})", "RFC no válido"},
                          Caso{"", "El servicio de timbrado respondió sin contenido."},
                          Caso{R"({"codigo":"OK","idPac":2})", "La respuesta del servicio de timbrado no trae el CFDI timbrado."}}) {
        // The reply must be set before the call, because the fake answers while the module is
        // still inside it.
        gateway.script(FakeGateway::json(c.respuesta));
        auto m = modulo();
        EXPECT_THROW_MSG(genera(m, tresCargos(), abono("2021-02-25T00:00:00")), pre + c.error);
        EXPECT_EQ(test::sql().value<int64_t>("select count(*) from comprobante_pago"), 0);
        EXPECT_EQ(test::sql().value<int64_t>("select count(*) from relacion_comprobante_cargos"), 0);
        // Leaving no stamp row matters: a kept one would make a repeat store it instead of asking
        // for a new stamp.
        EXPECT_EQ(test::sql().value<int64_t>("select count(*) from timbrados"), 0);
    }
}

// Tries to lock the charge's row from a second connection while the module waits for its reply. If
// the module still held that row, the lock would fail and the flag would stay false.
TEST_F(ComprobantePagoTest, NoTransactionIsOpenWhileTheGatewayStamps) {
    // The charge must really exist: locking a query that finds no row succeeds whatever the module
    // holds.
    int doc = test::sql().value<int32_t>("insert into documentos_cxc (empresa_id, cliente_id, tipo, importe, saldo) "
                                         "values (1, 10, 'C', 10, 10) returning documento_cxc_id");
    bool libre = false;
    gateway.server().on("POST", "/api/timbrarCFDI", [&](const test::FakeHttpRequest&) {
        db::Connection otra(test::pool());
        otra.begin();
        // With nowait a held row raises an error at once. A plain lock would wait for the module
        // while the module waited for this reply, and neither would move.
        otra.query("select 1 from documentos_cxc where documento_cxc_id = $1 for update nowait", doc);
        // Set after the query, so it is reached just when the lock was granted.
        libre = true;
        otra.rollback();
        // The refusal ends the call without a receipt, which is why the exception below is
        // expected; the flag is what the test looks at.
        return FakeGateway::json(R"({"codigo":"ERR","mensaje":"no"})");
    });
    auto m = modulo();
    EXPECT_ANY_THROW(genera(m, cargos({{"S", "3.3", kU1, 0, "10", "0", doc}}), abono("2021-02-25T00:00:00")));
    EXPECT_TRUE(libre);
}

TEST_F(ComprobantePagoTest, AStampNotStoredIsStoredByTheRepeatWithoutASecondStamp) {
    // The store fails once.
    test::sql().exec("create sequence intentos");
    // A sequence is used as the counter because its advance is not undone by a rollback. The first
    // insert takes 1 and fails; the repeat takes 2 and passes. A counter kept in a table would go
    // back with the failed transaction and fail again.
    test::sql().exec("create function falla_una_vez() returns trigger language plpgsql as $$ begin "
                     "if nextval('intentos') = 1 then raise exception 'fallo de prueba'; end if; return new; end $$");
    test::sql().exec("create trigger falla before insert on comprobante_pago for each row execute function falla_una_vez()");
    auto m = modulo();
    EXPECT_ANY_THROW(genera(m, tresCargos(), abono("2021-02-25T00:00:00")));
    // The stamp is still there after the failed store, so it was committed apart from the receipt.
    // That row lets the repeat finish without the gateway.
    EXPECT_EQ(test::sql().value<std::string>("select estado from timbrados"), "TIM");
    std::string xml = genera(m, tresCargos(), abono("2021-02-25T00:00:00"));
    // One request for the two calls: the repeat took the XML from the kept stamp, then stored the
    // receipt and its three relations.
    EXPECT_EQ(gateway.requests().size(), 1u);
    EXPECT_EQ(test::sql().value<std::string>("select xml from comprobante_pago where estatus = 'AC'"), xml);
    EXPECT_EQ(test::sql().value<int64_t>("select count(*) from relacion_comprobante_cargos"), 3);
}

// A receipt's replacement stamped and then not stored (the old receipt's update refused by a trigger),
// completed by the same call again or by the sweep; or the session dropped while the replacement was on its
// way, which the call survives. One stamp, the old receipt replaced once and holding the new XML byte for byte.
TEST_F(ComprobantePagoTest, AReplacementKeptAfterTheStampIsStoredOnce) {
    // The falla flag makes the store fail after the stamp, and barrido lets the sweep finish the
    // work instead of a repeated call. With both false, the sessions are dropped during the
    // stamping.
    struct Caso {
        const char* nombre;
        bool falla, barrido;
    };
    int aplicacion = 800;
    for (const Caso& k : {Caso{"repetida", true, false}, Caso{"barrido", true, true}, Caso{"sesion", false, false}}) {
        SCOPED_TRACE(k.nombre);
        ++aplicacion;
        const int pagador = test::sql().value<int32_t>(
            "insert into documentos_cxc (empresa_id, cliente_id, tipo, importe, saldo, claveformapago) "
            "values (1, 10, 'A', 10, 0, '03') returning documento_cxc_id");
        // The receipt to be replaced gets a UUID of its own in each pass, so the relations of one
        // pass cannot be confused with those of another.
        const int viejo = test::sql().value<int32_t>(
            "insert into comprobante_pago (aplicacion_id, ab_documento_cxc_id, uuid, xml, fecha, estatus) "
            "values ($1, $2, $3, '<x/>', '2021-03-01', 'AC') returning comprobante_pago_id",
            aplicacion, pagador, test::freshCfdiUuid());
        std::vector<std::string> timbrados;
        // The handler is set again in each pass because it refers to that pass's case and list of
        // stamps, which end with it.
        gateway.server().on("POST", "/api/timbrarCFDI", [&](const test::FakeHttpRequest& r) {
            // The sessions are cut while the module waits for the reply, so it must get a working
            // connection again before it can store the stamp.
            if (!k.falla) test::dropOtherSessions();
            std::string why;
            std::string xml = test::cfdiFromGatewayDocument(nlohmann::ordered_json::parse(r.body), 77,
                                                            test::freshCfdiUuid(), why);
            if (xml.empty()) return FakeGateway::json(R"({"codigo":"ERR","mensaje":")" + why + R"("})");
            // Keeps the exact XML that was handed out, for comparison with what is returned and
            // stored.
            timbrados.push_back(xml);
            return FakeGateway::json(R"({"codigo":"OK","xml":")" + base64Encode(xml) + R"(","idPac":7})");
        });
        // The fake keeps the requests of earlier passes, so each pass counts its own by
        // difference.
        const size_t antes = gateway.requests().size();
        // Builds a new module for each call, so a repeat can rely on nothing but what the first
        // call left in the database.
        auto sustituye = [&] {
            auto m = modulo();
            return m->GeneraComprobantePago(nullptr, nullptr, 1, 10, 1, 3, aplicacion, 0, false, true, 12);
        };
        std::string xml;
        if (!k.falla) {
            xml = sustituye();
        } else {
            // The function outlives the pass, since just its trigger is dropped below. The second
            // failing pass would stop at a plain create.
            test::sql().exec("create or replace function falla_guardado() returns trigger language plpgsql as "
                             "$$ begin raise exception 'disco lleno'; end $$");
            // Substitution updates the old receipt's row, so a trigger on update stops the store
            // after the stamp has been obtained.
            test::sql().exec("create trigger falla_guardado before update on comprobante_pago for each row "
                             "execute function falla_guardado()");
            std::string e;
            try {
                sustituye();
            } catch (const std::exception& x) {
                e = x.what();
            }
            // The message must tell the user that the stamp exists and that repeating will store
            // it, and must still carry the database's own reason.
            EXPECT_NE(e.find(" quedó timbrado y no se guardó; repetir la operación lo guardará. "), std::string::npos)
                << e;
            EXPECT_NE(e.find("disco lleno"), std::string::npos) << e;
            // The stamp of a replacement is filed under PGS with the id of the receipt it
            // replaces, which is how the repeat and the sweep can find it.
            EXPECT_EQ(test::sql().value<std::string>("select estado from timbrados where tipo_documento = 'PGS' "
                                                     "and documento_id = $1", viejo),
                      "TIM");
            // A failed store leaves the old receipt active, so the replacement can still be
            // completed.
            EXPECT_EQ(test::sql().value<std::string>("select estatus from comprobante_pago where comprobante_pago_id = $1",
                                                     viejo),
                      "AC");
            // The cause of the failure has to go before either way of completing the work is
            // tried.
            test::sql().exec("drop trigger falla_guardado on comprobante_pago");
            if (k.barrido) modulo()->completaPorGuardar(0);
            else xml = sustituye();
        }
        // Run in each case, even when the work is already complete. It must then change nothing,
        // as the checks on one stamp and one receipt below would show.
        modulo()->completaPorGuardar(0);

        EXPECT_EQ(gateway.requests().size() - antes, 1u);
        ASSERT_EQ(timbrados.size(), 1u);
        // The sweep returns no XML to this test, so the returned text is compared just for the
        // cases that ended in a call.
        if (!k.barrido) {
            EXPECT_EQ(xml, timbrados[0]);
        }
        db::Result t = test::sql().query("select estado, xml from timbrados where tipo_documento = 'PGS' "
                                         "and documento_id = $1", viejo);
        ASSERT_EQ(t.rowCount(), 1u);
        EXPECT_EQ(t.get<std::string>(0, 0), "ALM");
        EXPECT_EQ(t.get<std::string>(0, 1), timbrados[0]);
        // The replacement adds no receipt row: the old one becomes CA and holds the new XML in
        // xml_cancelacion. A second row for the application would mean that it had been stored
        // twice.
        db::Result r = test::sql().query("select estatus, xml_cancelacion from comprobante_pago where aplicacion_id = $1",
                                         aplicacion);
        ASSERT_EQ(r.rowCount(), 1u);
        EXPECT_EQ(r.get<std::string>(0, 0), "CA");
        EXPECT_EQ(r.get<std::string>(0, 1), timbrados[0]);
        EXPECT_EQ(test::validateCfdi33(r.get<std::string>(0, 1)), "");
    }
}

// Runs the same data through the provider. The base setup must come first, because the two updates
// change parameter rows that it inserts and would otherwise touch nothing.
class ComprobantePagoProveedorTest : public ComprobantePagoTest {
protected:
    void SetUp() override {
        ComprobantePagoTest::SetUp();
        test::sql().exec("update parametros set valor = 'DIGIFACT' where clave = 'PACFC'");
        test::sql().exec("update parametros set valor = $1 where clave = 'HTFAC'", provider.descriptionUrl());
    }
    FakeDigiFact provider;
};

// The provider's request is checked field by field where it differs from the gateway's: the
// separator of addresses, the absent folio and the hour of payment.
TEST_F(ComprobantePagoProveedorTest, ProviderGetsTheReceiptWithoutFolioAndStoresIt) {
    provider.actAsProvider();
    auto m = modulo();
    std::string xml = genera(m, tresCargos(), abono("2021-02-25T09:30:00"));
    auto calls = provider.calls();
    ASSERT_EQ(calls.size(), 1u);
    const auto& c = calls[0];
    EXPECT_EQ(std::string(c.at("CFDIRequest/ReceptorCFDI/Email").text().get()), "a@x.mx:b@x.mx");
    EXPECT_EQ(std::string(c.at("CFDIRequest/IdBPPago").text().get()), "0");
    EXPECT_FALSE(c.at("CFDIRequest/DatosCFDI/Folio"));
    EXPECT_EQ(std::string(c.at("CFDIRequest/Contrasena").text().get()), "clave-pac");
    // The provider receives the operation's real hour, 09:30, where the gateway is sent noon. The
    // first 19 characters cover the date and time to the second and leave out anything that
    // follows.
    EXPECT_EQ(std::string(c.at("CFDIRequest/Pago/CFDIPagos/PagoCP/FechaPago").text().get()).substr(0, 19),
              "2021-02-25T09:30:00");
    EXPECT_EQ(test::sql().value<std::string>("select xml from comprobante_pago where estatus = 'AC'"), xml);
    EXPECT_EQ(test::sql().value<int64_t>("select count(*) from relacion_comprobante_cargos"), 3);
}

// The provider's code and text are joined by a dash in the error, and neither a receipt nor a
// stamp is left behind.
TEST_F(ComprobantePagoProveedorTest, ProviderRefusalStoresNothing) {
    provider.answer("GeneraCFDIV33CPagos", FakeDigiFact::refused("CFDI33101", "Fecha no válida"));
    auto m = modulo();
    EXPECT_THROW_MSG(genera(m, tresCargos(), abono("2021-02-25T00:00:00")),
                     "TdmSMovimientosCredito.GeneraComprobantePago. Error: Error en GeneraComprobantePagoDIGIFACT33.\r\n"
                     "CFDI33101 - Fecha no válida");
    EXPECT_EQ(test::sql().value<int64_t>("select count(*) from comprobante_pago"), 0);
    EXPECT_EQ(test::sql().value<int64_t>("select count(*) from timbrados"), 0);
}

// A cancellation request for the UUID that the cancellation tests insert. The password goes in
// plain form here, since the caller fills it in and the gateway document is expected to show it
// unchanged.
invoicing::TFactura33Cancelar cancelacion() {
    invoicing::TFactura33Cancelar f;
    f.email = "a@x.mx,b@x.mx";
    f.sucursal = 12;
    f.rfc = "EKU9003173C9";
    f.userid = "cuenta";
    f.password = "clave-pac";
    f._uuid = kU1;
    return f;
}

// Refuses first and accepts afterwards on the same receipt, which shows that a refused
// cancellation leaves it active and open to another try.
TEST_F(ComprobantePagoProveedorTest, ProviderCancellationMarksTheReceiptCancelled) {
    test::sql().exec("insert into comprobante_pago (aplicacion_id, uuid, xml, fecha, estatus) "
                     "values (800, $1, '<x/>', '2021-03-01', 'AC')", kU1);
    provider.answer("CancelaCFDIV33", {{"CodigoError", "205"}, {"ErrorCancelacion", "UUID no encontrado"},
                                       {"CancelacionCorrecta", "false"}});
    auto m = modulo("2021-03-20T10:00:00");
    EXPECT_THROW_MSG(m->cancelarComprobantePago(cancelacion(), 1, 800, 12),
                     "TdmSMovimientosCredito.cancelarComprobantePago. Error: Error en "
                     "TdmSMovimientosCredito.cancelarComprobantePagoDigifact 205 - UUID no encontrado");
    EXPECT_EQ(test::sql().value<std::string>("select estatus from comprobante_pago"), "AC");
    provider.answer("CancelaCFDIV33", {{"AcuseCancelacion", "<Acuse>ok</Acuse>"}, {"CancelacionCorrecta", "true"}});
    m->cancelarComprobantePago(cancelacion(), 1, 800, 12);
    db::Result r = test::sql().query("select estatus, xml_cancelacion, fecha_cancelacion::text from comprobante_pago");
    // A cancelled receipt is marked CAN, which is distinct from the CA that a replacement leaves.
    // The cancellation date is the module's clock, not the receipt's own date.
    EXPECT_EQ(r.get<std::string>(0, 0), "CAN");
    EXPECT_EQ(r.get<std::string>(0, 1), "<Acuse>ok</Acuse>");
    EXPECT_EQ(r.get<std::string>(0, 2), "2021-03-20");
}

TEST_F(ComprobantePagoTest, GatewayCancellationPostsItsDocumentAndMarksTheReceiptCancelled) {
    test::sql().exec("insert into comprobante_pago (aplicacion_id, uuid, xml, fecha, estatus) "
                     "values (800, $1, '<x/>', '2021-03-01', 'AC')", kU1);
    auto m = modulo("2021-03-20T10:00:00");
    // An empty reply says nothing about the outcome, so it counts as a failure and the receipt
    // must stay active.
    gateway.script(FakeGateway::json(""));
    EXPECT_THROW_MSG(m->cancelarComprobantePago(cancelacion(), 1, 800, 12),
                     "TdmSMovimientosCredito.cancelarComprobantePago. Error: Error en "
                     "TdmSMovimientosCredito.cancelarComprobantePagoCoreJX \r\nError al cancelar el comprobante: \r\n"
                     "El servicio de timbrado respondió sin contenido.");
    EXPECT_EQ(test::sql().value<std::string>("select estatus from comprobante_pago"), "AC");
    const std::string acuse = R"({"codigo":"OK","mensaje":"Cancelado"})";
    gateway.script(FakeGateway::json(acuse));
    m->cancelarComprobantePago(cancelacion(), 1, 800, 12);
    auto rs = gateway.requests();
    EXPECT_EQ(rs.back().path, "/api/cancelarCFDI");
    // The branch is sent as text here, "12", whereas the stamping document carries it as a number.
    EXPECT_EQ(rs.back().body, R"({"email" :"a@x.mx,b@x.mx","sucursal" :"12","rfc" :"EKU9003173C9","userid" :"cuenta",)"
                              R"("password" :"clave-pac","uuid" :")" + kU1 + R"("})");
    db::Result r = test::sql().query("select estatus, xml_cancelacion, fecha_cancelacion::text from comprobante_pago");
    EXPECT_EQ(r.get<std::string>(0, 0), "CAN");
    // The gateway's whole reply is kept as the acknowledgement, while the provider route keeps
    // just the acknowledgement field of its answer.
    EXPECT_EQ(r.get<std::string>(0, 1), acuse);
    EXPECT_EQ(r.get<std::string>(0, 2), "2021-03-20");
}

TEST_F(ComprobantePagoTest, InvoicingLookups) {
    auto m = modulo();
    EXPECT_EQ(m->ObtenerPacFavorito(1), 2);
    // A company with no stamping account gets 0 rather than an error.
    EXPECT_EQ(m->ObtenerPacFavorito(9), 0);
    EXPECT_EQ(m->seriefavxproc(1, 2, "GEN_COMPPAG"), "CP");
    EXPECT_EQ(m->seriefavxproc(1, 2, "GEN_NCRED"), "NC");
    EXPECT_EQ(m->seriefavxproc(1, 2, "GEN_FACIND"), "");
    // Lists the column names in order, because the checks below fix positions: a column inserted
    // ahead of the twelfth would move factura_cliente_id and fail.
    auto cols = [](const Dataset& d) {
        std::vector<std::string> v;
        for (size_t i = 0; i < d->columnCount(); ++i) v.push_back(d->column(i).name);
        return v;
    };
    auto previo = m->base_previofmasiva();
    EXPECT_EQ(previo->rowCount(), 0u);
    EXPECT_EQ(cols(previo)[0], "seleccionado");
    EXPECT_EQ(cols(previo)[11], "factura_cliente_id");
    auto det = m->base_previodetfmasiva();
    EXPECT_EQ(cols(det)[3], "documento_cxc_id");
}

// The method receives SQL text, so the refusals are tried first and the customers are counted
// before and after them to show that the delete never ran.
TEST_F(ComprobantePagoTest, EquivalenceLookupRunsOneReadOnlySelect) {
    auto& s = test::sql();
    s.exec("insert into so_equivalencias (empresa_id, tabla, zentrafil_id, sistema_operacion_id) values (1, 'X', 5, 77)");
    int64_t clientes = s.value<int64_t>("select count(*) from clientes");
    auto m = modulo();
    const std::string pre = "Error en TdmSMovimientosCredito.GetEquivalenciaXML ";
    // The text begins with a select but brings a second statement, so looking at its first word
    // would not be enough to refuse it.
    EXPECT_THROW_MSG(m->GetEquivalenciaXML("select 1; delete from clientes"), pre + "Solo se admite una consulta SELECT.");
    EXPECT_THROW_MSG(m->GetEquivalenciaXML("update clientes set rfc = 'X'"), pre + "Solo se admite una consulta SELECT.");
    // These are single selects, yet they read tables other than the equivalences, in the first
    // case inside a subquery. Any error will do here, as the message is not fixed.
    EXPECT_ANY_THROW(m->GetEquivalenciaXML("select (select count(*) from usuarios)"));
    EXPECT_ANY_THROW(m->GetEquivalenciaXML("select 1 from clientes"));
    EXPECT_EQ(s.value<int64_t>("select count(*) from clientes"), clientes);
    // The number 77 comes back as text, and a search that finds no row gives an empty text instead
    // of an error.
    EXPECT_EQ(m->GetEquivalenciaXML("select sistema_operacion_id from so_equivalencias where zentrafil_id = 5"), "77");
    EXPECT_EQ(m->GetEquivalenciaXML("select sistema_operacion_id from so_equivalencias where zentrafil_id = 6"), "");
}

}  // namespace
}  // namespace zf
