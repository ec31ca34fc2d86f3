/*
 * Exchanges SOAP messages between the accounts payable client and a fake server, and checks both
 * directions: element order, types and headers going out, results and error texts coming back. A
 * typical test sets an answer on its own fake, builds a client on that fake's URL, makes the call
 * and then reads the recorded requests. The answer for an operation has to be set before the call
 * that needs it, and recorded calls exist only after it. The element name lists are exact, so a
 * field added, dropped or moved in a request type fails here.
 */
#include "services/wsgeneracxp.h"

#include "fake_cxp.h"
#include "testing.h"

namespace zf {
namespace {

using namespace services;
using test::FakeHttpResponse;
using test::FakeSoap11Service;
using test::SoapCall;
using Names = std::vector<std::string>;

using test::settingsFromIni;
using Fake = test::FakeGeneraCXP;

// The values follow the order host, database, user, password, port, the same order the envelope is
// checked for. The password is a text found nowhere else in the messages, because the error test
// searches for it; change it in both places.
TConexionDB conexion() { return {"10.1.1.20", "erp", "interfaz", "clave-erp-secreta", 5432}; }

// Each pair becomes one answered item: the number is read back as documento_id and the text as
// errorDesc.
std::string respuestas(const std::vector<std::pair<int, std::string>>& rs) { return test::respuestasCxP(rs); }

TEST(IWSgeneraCXP_Q7, PostsStraightToTheAddressAsConfigured) {
    Fake fake;
    fake.answer("RechazaAbono", test::rpcString("OK"));
    // Both spellings of the address have to work, and the one with a query string must not be
    // trimmed or used to look up another address.
    for (std::string suffix : {"", "?wsdl"}) {
        auto ws = GetIWSgeneraCXP_Q7(false, fake.url(suffix), settingsFromIni());
        EXPECT_EQ(ws.endpoint(), fake.url(suffix));
        EXPECT_EQ(ws.RechazaAbono("A15", conexion()), "OK");
        // The recorded target shows what really reached the server, where endpoint() only shows
        // what the client holds.
        EXPECT_EQ(fake.server().requests().back().target, "/wsgeneracxp_q7/WSgeneracxp_q7.dll/soap/IWSgeneraCXP_Q7" + suffix);
    }
    // Still zero after both rounds, so posting does not depend on reading the service description
    // first.
    EXPECT_EQ(fake.descriptionReads(), 0u);
    auto c = fake.calls().at(0);
    // The credit rejection sends no sistema_id, unlike RechazaFactura and CancelaFactura, which
    // put it first.
    EXPECT_EQ(SoapCall::names(c.operation), (Names{"documento_id", "conexionDB"}));
    EXPECT_EQ(SoapCall::names(c.at("conexionDB")), (Names{"host_db", "name_db", "user_db", "pass_db", "port_db"}));
    // The prefix means nothing by itself, so this check and the next go together: the type name
    // uses ns2, and the envelope binds ns2 to the service's namespace.
    EXPECT_EQ(std::string(c.at("conexionDB").attribute("xsi:type").value()), "ns2:TConexionDB");
    EXPECT_EQ(std::string(c.envelope.attribute("xmlns:ns2").value()), "urn:WSgeneraCXP_Q7Intf");
    try {
        // An empty address is refused while the client is being built, before any call. If nothing
        // is thrown, FAIL ends the test there.
        GetIWSgeneraCXP_Q7(false, "", settingsFromIni());
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "No se ha configurado la dirección del servicio de cuentas por pagar del ERP.");
    }
}

TEST(IWSgeneraCXP_Q7, GeneraCXPCarriesEveryInvoiceElementInOrderAndReadsTheAnswers) {
    Fake fake;
    // One accepted and one refused invoice: the refusal comes back as an ordinary item with its
    // text, not as an exception.
    fake.answer("GeneraCXP", respuestas({{501, "OK|Factura registrada"}, {502, "E04|Proveedor no existe"}}));
    auto ws = GetIWSgeneraCXP_Q7(false, fake.url(), settingsFromIni());
    // Several fields are left unset on purpose. They must still appear as elements, as the full
    // name list further down requires.
    TFactura f;
    f.documento_id = "E501";
    f.factura_id = 501;
    f.empresa_id = 1;
    f.num_factura = "A-778";
    f.fecha_factura = DateTime::parse("2024-05-02T00:00:00");
    // fecha_factura is midnight and factura_fecha is 10:30, so sending one of these similar names
    // in place of the other shows up in the check below.
    f.factura_fecha = DateTime::parse("2024-05-02T10:30:00");
    f.subtotal = 1000;
    f.iva = 160;
    f.importe_total = 1160;
    f.reenvio = true;
    f.versionxml = "3.3";
    // The copy differs in its ids and in reenvio, which lets one request show both spellings of a
    // boolean, "true" and "false".
    TFactura g = f;
    g.documento_id = "E502";
    g.factura_id = 502;
    g.reenvio = false;
    TFacturasDet det{{501, 1, 10, "FILTRO", 100, "G", 3, 1000, 0, 1}};
    TAdjuntos adj{{501, 1, "/adjuntos/2024", "A-778.xml", "XML", "d41d8cd98f00b204e9800998ecf8427e"}};

    auto r = ws.GeneraCXP("ZF", conexion(), {f, g}, det, adj);
    // Fatal, because the next lines index r[0] and r[1].
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].documento_id, 501);
    EXPECT_EQ(r[0].errorDesc, "OK|Factura registrada");
    EXPECT_EQ(r[1].documento_id, 502);
    EXPECT_EQ(r[1].errorDesc, "E04|Proveedor no existe");

    auto c = fake.calls().at(0);
    // The header value includes its own double quotes around namespace, interface and method.
    EXPECT_EQ(c.http.header("soapaction"), "\"urn:WSgeneraCXP_Q7Intf-IWSgeneraCXP_Q7#GeneraCXP\"");
    EXPECT_EQ(SoapCall::names(c.operation), (Names{"sistema_id", "conexionDB", "facturas", "facturasDet", "adjuntos"}));
    auto facturas = c.at("facturas");
    // The array type carries the number of items, so two invoices must give [2].
    EXPECT_EQ(std::string(facturas.attribute("soapenc:arrayType").value()), "ns2:TFactura[2]");
    ASSERT_EQ(SoapCall::names(facturas), (Names{"item", "item"}));
    EXPECT_EQ(SoapCall::names(facturas.first_child()),
              (Names{"documento_id", "factura_id", "empresa_id", "empresa_rfc", "num_factura", "sucursal_id",
                     "planta_id", "fecha_factura", "factura_fecha", "descripcion", "socio_negocio_rfc",
                     "dias_credito", "fecha_vencimiento", "fecha_programada", "observaciones", "subtotal", "iva",
                     "retencion_isr", "retencion_iva", "importe_total", "cfd", "ieps", "retencion_ice",
                     "retencion_flete", "alertadup", "reenvio", "versionxml"}));
    auto first = facturas.first_child();
    EXPECT_STREQ(first.child("factura_fecha").text().get(), "2024-05-02T10:30:00");
    EXPECT_STREQ(first.child("factura_fecha").attribute("xsi:type").value(), "xsd:dateTime");
    EXPECT_STREQ(first.child("reenvio").text().get(), "true");
    EXPECT_STREQ(facturas.last_child().child("reenvio").text().get(), "false");
    EXPECT_STREQ(facturas.last_child().child("documento_id").text().get(), "E502");
    EXPECT_EQ(SoapCall::names(c.at("facturasDet").first_child()),
              (Names{"factura_id", "renglon", "cantidad", "descripcion", "costo_unidad", "tipo_compra",
                     "centro_costos_id", "importe", "planta_id", "sucursal_id"}));
    EXPECT_EQ(SoapCall::names(c.at("adjuntos").first_child()),
              (Names{"documento_id", "adjunto_id", "ruta_almacen", "nombre_archivo", "tipo", "md5"}));
}

TEST(IWSgeneraCXP_Q7, GeneraAbonosCarriesEveryCreditElementInOrder) {
    Fake fake;
    fake.answer("GeneraAbonos", respuestas({{77, "OK"}}));
    auto ws = GetIWSgeneraCXP_Q7(false, fake.url(), settingsFromIni());
    TAbono a;
    a.documento_id = "N77";
    a.abono_id = 77;
    a.fecha_abono = DateTime::parse("2024-05-03T00:00:00");
    a.importe = 250.75;
    // No attachments are passed, to see how an empty list travels.
    auto r = ws.GeneraAbonos("ZF", conexion(), {a}, {});
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].documento_id, 77);
    auto c = fake.calls().at(0);
    EXPECT_EQ(SoapCall::names(c.operation), (Names{"sistema_id", "conexionDB", "abonos", "adjuntos"}));
    EXPECT_EQ(SoapCall::names(c.at("abonos").first_child()),
              (Names{"documento_id", "abono_id", "empresa_id", "empresa_rfc", "sucursal_id", "fecha_abono",
                     "socio_negocio_rfc", "tipo_aplicacion", "tipo_abono", "importe", "referencia", "observaciones",
                     "xml", "reenvio", "xmlversion"}));
    // An empty list is still sent as an element, typed with a count of 0 and without items, rather
    // than left out.
    EXPECT_STREQ(c.at("adjuntos").attribute("soapenc:arrayType").value(), "ns2:TAdjunto[0]");
    EXPECT_TRUE(SoapCall::names(c.at("adjuntos")).empty());
}

TEST(IWSgeneraCXP_Q7, RejectionAndCancellationArguments) {
    Fake fake;
    fake.answer("RechazaFactura", test::rpcString("OK|Rechazada"));
    fake.answer("CancelaFactura", test::rpcString("OK|Cancelada"));
    auto ws = GetIWSgeneraCXP_Q7(false, fake.url(), settingsFromIni());
    EXPECT_EQ(ws.RechazaFactura("ZF", "E501", conexion()), "OK|Rechazada");
    // A time that is not midnight shows that the cancellation moment is sent to the second and not
    // cut to its date.
    EXPECT_EQ(ws.CancelaFactura("ZF", "E501", conexion(), DateTime::parse("2024-05-10T13:45:09")), "OK|Cancelada");
    auto calls = fake.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(SoapCall::names(calls[0].operation), (Names{"sistema_id", "documento_id", "conexionDB"}));
    EXPECT_EQ(SoapCall::names(calls[1].operation), (Names{"sistema_id", "documento_id", "conexionDB", "fecha_cancelacion"}));
    EXPECT_STREQ(calls[1].at("fecha_cancelacion").text().get(), "2024-05-10T13:45:09");
    EXPECT_STREQ(calls[1].at("fecha_cancelacion").attribute("xsi:type").value(), "xsd:dateTime");
    EXPECT_EQ(calls[1].http.header("soapaction"), "\"urn:WSgeneraCXP_Q7Intf-IWSgeneraCXP_Q7#CancelaFactura\"");
}

TEST(IWSgeneraCXP_Q7, FaultsAndErrorsCarryTheirCauseAndNeverThePassword) {
    Fake fake;
    auto ws = GetIWSgeneraCXP_Q7(false, fake.url(), settingsFromIni());
    std::string host = "127.0.0.1:" + std::to_string(fake.server().port());
    // A raw answer and the exact message the caller must see for it.
    struct Case {
        FakeHttpResponse answer;
        std::string message;
    };
    // Three sources of the message: a SOAP fault gives its own text; a plain 500 gives host and
    // status; a 200 whose integer element holds "uno" names that element.
    for (const Case& c : {Case{FakeHttpResponse::text(500, test::soap11Fault("Base no disponible"), "text/xml"),
                               "Base no disponible"},
                          Case{FakeHttpResponse::text(500, "Internal error", "text/plain"),
                               "El servicio en " + host + " respondió HTTP 500."},
                          Case{FakeHttpResponse::text(200, test::soap11Envelope("<x:GeneraCXPResponse xmlns:x='u'>"
                                                                                "<return><item><documento_id>uno"
                                                                                "</documento_id></item></return>"
                                                                                "</x:GeneraCXPResponse>"),
                                                      "text/xml"),
                               "Valor no válido en el elemento documento_id de la respuesta."}}) {
        // The answer is replaced in each round before the call, so one client goes through all the
        // failures in turn.
        fake.answerRaw("GeneraCXP", c.answer);
        try {
            ws.GeneraCXP("ZF", conexion(), {}, {}, {});
            // Not fatal, unlike FAIL, so the remaining cases still run.
            ADD_FAILURE() << c.message << ": no error";
        } catch (const Error& e) {
            EXPECT_EQ(e.what(), c.message);
            EXPECT_EQ(std::string(e.what()).find("clave-erp-secreta"), std::string::npos);
        }
    }
    // Proves the password really was in the request; without this, its absence from the messages
    // would show nothing.
    EXPECT_NE(fake.calls().at(0).http.body.find("clave-erp-secreta"), std::string::npos);
}


// One hung peer must not stall a server thread: connect and stall time-outs are always set.
TEST(IWSgeneraCXP_Q7, TheClientHasTimeOuts) {
    Fake fake;
    auto ws = GetIWSgeneraCXP_Q7(false, fake.url(), settingsFromIni());
    // Only checks that the limits are above zero, so their values can be tuned freely. No request
    // is sent.
    EXPECT_GT(ws.http().connectTimeoutMs, 0);
    EXPECT_GT(ws.http().idleTimeoutMs, 0);
    EXPECT_GT(ws.http().timeoutMs, 0);
}

}  // namespace
}  // namespace zf
