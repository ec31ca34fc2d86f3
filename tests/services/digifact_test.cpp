/*
 * Drives the DigiFact SOAP client against fake HTTP servers and checks both sides of the exchange:
 * the envelope that was posted and the result or exception the caller gets. A test usually starts
 * a FakeDigiFact, builds a client with GetDigiFactSoap, calls one operation, then reads the
 * recorded request back through calls(). The first argument of GetDigiFactSoap decides whether the
 * address is a service description to be read first or the endpoint itself. The fake holds the
 * shared state, so a prepared answer or described endpoint must be set before the step that uses
 * it. Requests mostly start from invoice(), whose amounts agree with one another so that a test
 * can break just one.
 */
#include "services/digifact.h"

#include "fake_soap.h"
#include "fixtures.h"
#include "testing.h"

namespace zf {
namespace {

using namespace services;
using test::FakeDigiFact;
using test::FakeHttpResponse;
using test::SoapCall;
using Names = std::vector<std::string>;

using test::settingsFromIni;

// The path starts below the operation element, so it begins with the request wrapper, as in
// "CFDIRequest/Usuario".
std::string text(const SoapCall& c, const std::string& path) { return c.at(path).text().get(); }

// An invoice of two lines; the first carries VAT and IEPS, the second no taxes.
CFDIRequest invoice() {
    // Folio and Descuento are deliberately left alone here: the stamping test relies on both still
    // being sent, with the value 0.
    CFDIRequest r;
    r.Usuario = "cuenta";
    r.Contrasena = "clave-secreta";
    DatosCFDI d;
    d.Serie = "FA";
    d.Fecha = DateTime::parse("2024-03-15T10:42:07");
    d.FormadePago = "03";
    // The totals follow from the lines below: 740 + 150 = 890 for Subtotal, and 890 + 118.4 + 198
    // = 1206.4 for Total. Change a line or a tax and these must change with it.
    d.Subtotal = 890;
    d.Moneda = "MXN";
    d.TipoCambio = 1;
    d.Total = 1206.4;
    d.TipodeComprobante = "I";
    d.MetodoPago = "PUE";
    d.LugarDeExpedicion = "64000";
    d.MensajePDF = "Gracias";
    r.DatosCFDI = d;
    ReceptorCFDI rc;
    rc.RFC = "AAA010101AAA";
    rc.RazonSocial = "TRANSPORTES DEL NORTE SA DE CV";
    rc.UsoCfdi = "G03";
    rc.Email = "pagos@example.com";
    r.ReceptorCFDI = rc;
    ConceptoCFDI magna;
    magna.ClaveProdServ = "15101514";
    magna.NoIdentificacion = "MAGNA";
    magna.Cantidad = 40;
    magna.claveUnidad = "LTR";
    magna.Unidad = "LITRO";
    magna.Descripcion = "GASOLINA MAGNA";
    magna.ValorUnitario = 18.5;
    magna.Importe = 740;
    // A rate applies to the line's amount: 740 * 0.16 = 118.4.
    ImpuestoTrasladado iva{740, "002", "Tasa", 0.16, 118.4};
    // A quota applies to the quantity, so the base is the 40 litres and not the 740 of the amount:
    // 40 * 4.95 = 198.
    ImpuestoTrasladado ieps{40, "003", "Cuota", 4.95, 198};
    magna.Traslados = std::vector{iva, ieps};
    // This line sets no NoIdentificacion, Unidad or Traslados, which lets the stamping test prove
    // that unset optional elements are left out of the envelope.
    ConceptoCFDI aceite;
    aceite.ClaveProdServ = "15121501";
    aceite.Cantidad = 1;
    aceite.claveUnidad = "H87";
    aceite.Descripcion = "ACEITE PARA MOTOR 1 L";
    aceite.ValorUnitario = 150;
    aceite.Importe = 150;
    r.ConceptosCFD = ConceptosCFDI{std::vector{magna, aceite}};
    return r;
}

TEST(DigiFactSoap, WithTheDescriptionOneGetThenPostsToThePortItNames) {
    FakeDigiFact fake;
    auto ws = GetDigiFactSoap(true, fake.descriptionUrl(), settingsFromIni());
    // The endpoint is already known before any operation is called, so the description is read
    // while the client is being built.
    EXPECT_EQ(ws.endpoint(), fake.endpoint());
    ws.GeneraCFDIV33(invoice());
    ws.CancelaCFDIV33({"cuenta", "clave", "6F1C2A9E-5B3D-4E7A-9C21-0A8B7D4E3F12"});
    // Two operations have run by now and the count is still one: the client keeps the endpoint it
    // found and does not read the description again for a call.
    EXPECT_EQ(fake.descriptionReads(), 1u);
    auto calls = fake.calls();
    ASSERT_EQ(calls.size(), 2u);
    for (const auto& c : calls) EXPECT_EQ(c.http.target, "/DigiFact.asmx");
}

// With false as first argument the address is used as the endpoint, so the fake sees one POST and
// no read of a description.
TEST(DigiFactSoap, WithoutTheDescriptionPostsStraightToTheAddress) {
    FakeDigiFact fake;
    auto ws = GetDigiFactSoap(false, fake.endpoint(), settingsFromIni());
    auto r = ws.GeneraCFDIV33(invoice());
    EXPECT_TRUE(r.CFDICorrecto);
    EXPECT_EQ(fake.descriptionReads(), 0u);
    EXPECT_EQ(fake.calls().size(), 1u);
}

// Runs four combinations, both modes with an empty and a blank address. Blanks count as no
// address, and the caller gets the same configuration message in both modes.
TEST(DigiFactSoap, AnEmptyAddressIsAnErrorNeverADefault) {
    for (bool wsdl : {true, false})
        for (std::string addr : {"", "   "}) {
            try {
                GetDigiFactSoap(wsdl, addr, settingsFromIni());
                // Reached only if the call above did not throw; without it a missing exception
                // would let the test pass unnoticed.
                ADD_FAILURE() << "no error for '" << addr << "'";
            } catch (const Error& e) {
                EXPECT_STREQ(e.what(), "No se ha configurado la dirección del servicio del PAC.");
            }
        }
}

// An address found in the description is accepted only if it keeps to the origin the description
// came from or is listed in trusted_endpoints. The rejected cases change the host name, the scheme
// and the whole host in turn.
TEST(DigiFactSoap, TheDescriptionCannotSendTheRequestElsewhere) {
    FakeDigiFact fake;
    struct Case {
        std::string location, settings;
        bool accepted;
    };
    // Same port and path as the fake, but under another host name. That difference alone is enough
    // for a refusal, even where both names lead to the same machine.
    std::string other = fake.server().url("/DigiFact.asmx", "localhost");
    std::string https = "https://127.0.0.1:" + std::to_string(fake.server().port()) + "/DigiFact.asmx";
    // The last case repeats the location of the first and differs only in its settings, so the
    // setting alone turns refusal into acceptance. The location is the second entry of the list,
    // after a comma and a space, which also shows that the list is split and trimmed.
    for (const Case& c : {Case{other, "", false}, Case{https, "", false},
                          Case{"http://203.0.113.9/DigiFact.asmx", "", false},
                          Case{other, "[services]\ntrusted_endpoints = http://x/y, " + other + "\n", true}}) {
        // Must come before the client is built, since that is when the description is fetched.
        fake.describeEndpoint(c.location);
        if (c.accepted) {
            EXPECT_EQ(GetDigiFactSoap(true, fake.descriptionUrl(), settingsFromIni(c.settings)).endpoint(), c.location);
        } else {
            try {
                GetDigiFactSoap(true, fake.descriptionUrl(), settingsFromIni(c.settings));
                ADD_FAILURE() << c.location << " accepted";
            } catch (const Error& e) {
                EXPECT_NE(std::string(e.what()).find("indica otro destino"), std::string::npos) << e.what();
            }
        }
    }
    // Building a client, accepted or not, posts nothing; credentials travel only once an operation
    // is called.
    EXPECT_TRUE(fake.calls().empty());
}

TEST(DigiFactSoap, BadDescriptionsRaise) {
    test::FakeHttpServer server;
    server.on("GET", "/missing", [](auto&) { return FakeHttpResponse::text(404, "no"); });
    // The service name is right but the port is DigiFactSoap, while the client asks for
    // DigiFactSoap12. It must not settle for a similar port.
    server.on("GET", "/noport", [](auto&) {
        return FakeHttpResponse::text(200, "<definitions><service name='DigiFact'><port name='DigiFactSoap'>"
                                           "<address location='http://127.0.0.1/x'/></port></service></definitions>");
    });
    server.on("GET", "/notxml", [](auto&) { return FakeHttpResponse::text(200, "<html><body>oops"); });
    // An entity of the description's own DTD is never expanded into the address.
    server.on("GET", "/entity", [&server](auto&) {
        return FakeHttpResponse::text(200, "<?xml version='1.0'?><!DOCTYPE d [<!ENTITY loc '" +
                                               server.url("/evil") +
                                               "'>]><definitions><service name='DigiFact'><port name='DigiFactSoap12'>"
                                               "<address location='&loc;'/></port></service></definitions>");
    });
    struct Case {
        const char* path;
        const char* message;
    };
    // For /entity the expected message is about an invalid URL: the reference stayed unexpanded
    // and was judged as the address itself. Had it been expanded, the location would have been a
    // well-formed URL on this same server and the error would not appear.
    for (Case c : {Case{"/missing", "HTTP 404"}, Case{"/noport", "no define el servicio DigiFact con el puerto DigiFactSoap12"},
                   Case{"/notxml", "no es XML válido"}, Case{"/entity", "no es una URL válida"}}) {
        try {
            GetDigiFactSoap(true, server.url(c.path), settingsFromIni());
            ADD_FAILURE() << c.path << ": no error";
        } catch (const Error& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.path << ": " << e.what();
        }
    }
    // A POST here would mean that a request went out in spite of a bad description.
    for (const auto& r : server.requests()) EXPECT_EQ(r.method, "GET");
}

// Compares complete lists of child names, so an extra, missing or reordered element fails the
// test. Order matters because the envelope is written as a sequence.
TEST(DigiFactSoap, StampingRequestCarriesTheLinesTaxesAndSetElementsOnly) {
    FakeDigiFact fake;
    GetDigiFactSoap(true, fake.descriptionUrl(), settingsFromIni()).GeneraCFDIV33(invoice());
    auto calls = fake.calls();
    ASSERT_EQ(calls.size(), 1u);
    const SoapCall& c = calls[0];
    // SOAP 1.2 carries the action as a parameter of the content type, where SOAP 1.1 uses a
    // separate SOAPAction header.
    EXPECT_EQ(c.http.header("content-type"),
              "application/soap+xml; charset=utf-8; action=\"http://tempuri.org/GeneraCFDIV33\"");
    EXPECT_EQ(std::string(c.envelope.attribute("xmlns:soap").value()), "http://www.w3.org/2003/05/soap-envelope");
    EXPECT_EQ(SoapCall::names(c.operation), Names{"CFDIRequest"});
    // The extra parentheses are needed: the preprocessor does not treat braces as grouping, so the
    // commas in the list would otherwise split it into several macro arguments. Lists of one name
    // do without them.
    EXPECT_EQ(SoapCall::names(c.at("CFDIRequest")),
              (Names{"Usuario", "Contrasena", "DatosCFDI", "ReceptorCFDI", "ConceptosCFD"}));
    // Folio and Descuento appear although invoice() never sets them; they are sent with their
    // defaults rather than omitted like the unset optional elements.
    EXPECT_EQ(SoapCall::names(c.at("CFDIRequest/DatosCFDI")),
              (Names{"Serie", "Folio", "Fecha", "FormadePago", "Subtotal", "Descuento", "Moneda", "TipoCambio", "Total",
                     "TipodeComprobante", "MetodoPago", "LugarDeExpedicion", "MensajePDF"}));
    EXPECT_EQ(SoapCall::names(c.at("CFDIRequest/ReceptorCFDI")), (Names{"RFC", "RazonSocial", "UsoCfdi", "Email"}));

    struct Expect {
        const char* path;
        const char* text;
    };
    // Numbers are compared as text, which fixes their format: no padding zeros and no trailing
    // point, so 890 goes out as "890" and 1206.4 as "1206.4".
    for (Expect e : {Expect{"CFDIRequest/Usuario", "cuenta"}, Expect{"CFDIRequest/DatosCFDI/Folio", "0"},
                     Expect{"CFDIRequest/DatosCFDI/Fecha", "2024-03-15T10:42:07"},
                     Expect{"CFDIRequest/DatosCFDI/Descuento", "0"}, Expect{"CFDIRequest/DatosCFDI/TipoCambio", "1"},
                     Expect{"CFDIRequest/DatosCFDI/Total", "1206.4"}, Expect{"CFDIRequest/DatosCFDI/Subtotal", "890"}}) {
        EXPECT_EQ(text(c, e.path), e.text) << e.path;
    }

    auto lines = c.at("CFDIRequest/ConceptosCFD/Conceptos");
    // A fatal assertion, because the steps below walk to the first and second child and would mean
    // nothing with another count.
    ASSERT_EQ(SoapCall::names(lines), (Names{"ConceptoCFDI", "ConceptoCFDI"}));
    auto first = lines.first_child(), second = first.next_sibling();
    EXPECT_EQ(SoapCall::names(first),
              (Names{"ClaveProdServ", "NoIdentificacion", "Cantidad", "claveUnidad", "Unidad", "Descripcion",
                     "ValorUnitario", "Importe", "Descuento", "Traslados"}));
    // Compared with the first line, NoIdentificacion, Unidad and Traslados are gone, not sent
    // empty, while Descuento remains.
    EXPECT_EQ(SoapCall::names(second), (Names{"ClaveProdServ", "Cantidad", "claveUnidad", "Descripcion",
                                              "ValorUnitario", "Importe", "Descuento"}));
    auto taxes = first.child("Traslados");
    ASSERT_EQ(SoapCall::names(taxes), (Names{"ImpuestoTrasladado", "ImpuestoTrasladado"}));
    auto tax1 = taxes.first_child(), tax2 = tax1.next_sibling();
    // The taxes keep the order of the vector, so tax1 is the 0.16 rate and tax2 the 4.95 quota.
    EXPECT_EQ(SoapCall::names(tax1), (Names{"Base", "Impuesto", "TipoFactor", "TasaOCuota", "Importe"}));
    EXPECT_STREQ(tax1.child("Impuesto").text().get(), "002");
    EXPECT_STREQ(tax1.child("TasaOCuota").text().get(), "0.16");
    EXPECT_STREQ(tax1.child("Importe").text().get(), "118.4");
    EXPECT_STREQ(tax2.child("Impuesto").text().get(), "003");
    EXPECT_STREQ(tax2.child("TasaOCuota").text().get(), "4.95");
    EXPECT_STREQ(first.child("Cantidad").text().get(), "40");
    EXPECT_STREQ(first.child("ValorUnitario").text().get(), "18.5");
}

// The relation block has a fixed place between DatosCFDI and ReceptorCFDI, whatever the order in
// which the caller filled the request. The stamping test covers the opposite case, where it is
// unset and absent.
TEST(DigiFactSoap, RelatedDocumentsGoOnlyWhenGiven) {
    FakeDigiFact fake;
    auto ws = GetDigiFactSoap(false, fake.endpoint(), settingsFromIni());
    auto r = invoice();
    r.CFDIRelacion = CFDISRelacionados{"04", std::vector<CFDISRelacionado>{{"UUID-UNO"}, {"UUID-DOS"}}};
    ws.GeneraCFDIV33(r);
    auto c = fake.calls().at(0);
    EXPECT_EQ(SoapCall::names(c.at("CFDIRequest")),
              (Names{"Usuario", "Contrasena", "DatosCFDI", "CFDIRelacion", "ReceptorCFDI", "ConceptosCFD"}));
    EXPECT_EQ(SoapCall::names(c.at("CFDIRequest/CFDIRelacion")), (Names{"TipoRelacion", "Relacionados"}));
    auto rel = c.at("CFDIRequest/CFDIRelacion/Relacionados");
    ASSERT_EQ(SoapCall::names(rel), (Names{"CFDISRelacionado", "CFDISRelacionado"}));
    EXPECT_STREQ(rel.first_child().child("UUID").text().get(), "UUID-UNO");
    EXPECT_STREQ(rel.last_child().child("UUID").text().get(), "UUID-DOS");
}

// The fake answers with its prepared document here, so the UUID, Folio and Serie are those of the
// fixture and do not depend on the invoice sent.
TEST(DigiFactSoap, StampedAnswerIsReadAndItsCfdiIsValid) {
    FakeDigiFact fake;
    auto r = GetDigiFactSoap(true, fake.descriptionUrl(), settingsFromIni()).GeneraCFDIV33(invoice());
    std::string xml = test::fixture("services/cfdi33_factura.xml");
    EXPECT_TRUE(r.CFDICorrecto);
    EXPECT_EQ(r.XMLCFDI, xml);
    EXPECT_EQ(r.UUID, "6F1C2A9E-5B3D-4E7A-9C21-0A8B7D4E3F12");
    EXPECT_EQ(r.Folio, "1501");
    EXPECT_EQ(r.Serie, "FA");
    EXPECT_EQ(r.Version, "3.3");
    // Absent error elements must read as empty optionals, not as empty strings, so callers can
    // tell "no error" from "error without text".
    EXPECT_FALSE(r.CodigoError.has_value());
    EXPECT_FALSE(r.ErrorCFDI.has_value());
    // Missing schemas fail the test instead of skipping it, so a run without them cannot pass for
    // a validated one. The checks above have already run by then.
    if (test::satSchemaDir().empty()) GTEST_FAIL() << "Sin los esquemas del SAT (tests/fixtures/sat o ZF_SAT_DIR): no se valida el CFDI.";
    EXPECT_EQ(test::validateCfdi33(*r.XMLCFDI), "");
}

TEST(DigiFactSoap, ActingAsProviderTheFakeStampsTheRequestOrRefusesIt) {
    if (test::satSchemaDir().empty()) GTEST_FAIL() << "Sin los esquemas del SAT (tests/fixtures/sat o ZF_SAT_DIR).";
    FakeDigiFact fake;
    // From here on the fake builds its answer from the request instead of returning the fixture,
    // which is why the result needs its own schema validation.
    fake.actAsProvider();
    auto ws = GetDigiFactSoap(false, fake.endpoint(), settingsFromIni());
    auto r = ws.GeneraCFDIV33(invoice());
    // Fatal, since the lines below dereference XMLCFDI; the provider's own error text is printed
    // on failure.
    ASSERT_TRUE(r.CFDICorrecto) << r.ErrorCFDI.value_or("");
    EXPECT_EQ(test::validateCfdi33(*r.XMLCFDI), "");
    // The request goes out with Folio 0 and the fake assigns the number, counting up: 7001 for
    // this call and 7002 for the next one below.
    EXPECT_EQ(r.Folio, "7001");
    EXPECT_EQ(r.Serie, "FA");
    EXPECT_NE(r.UUID.value_or(""), "6F1C2A9E-5B3D-4E7A-9C21-0A8B7D4E3F12");
    EXPECT_NE(r.XMLCFDI->find("Descripcion=\"GASOLINA MAGNA\""), std::string::npos);
    EXPECT_EQ(ws.GeneraCFDIV33(invoice()).Folio, "7002");

    // Breaks a single amount: the first line has 40 * 18.5 = 740, so 741 no longer agrees and the
    // fake must refuse with its code 301. A refusal comes back as a result, not as an exception.
    CFDIRequest wrong = invoice();
    (*wrong.ConceptosCFD->Conceptos)[0].Importe = 741;
    auto refused = ws.GeneraCFDIV33(wrong);
    EXPECT_FALSE(refused.CFDICorrecto);
    EXPECT_EQ(refused.CodigoError.value_or(""), "301");
    EXPECT_NE(refused.ErrorCFDI.value_or("").find("Cantidad por ValorUnitario"), std::string::npos);
}

// Checks the checker too: validateCfdi33 returns an empty string for a valid document, so a
// validator that accepted everything would make the other tests pass without proof.
TEST(DigiFactSoap, FixturesAreValidCfdiAndTheValidatorRefusesBrokenOnes) {
    if (test::satSchemaDir().empty()) GTEST_FAIL() << "Sin los esquemas del SAT (tests/fixtures/sat o ZF_SAT_DIR): no se validan los CFDI.";
    for (const char* f : {"services/cfdi33_factura.xml", "services/cfdi33_pago.xml"})
        EXPECT_EQ(test::validateCfdi33(test::fixture(f)), "") << f;
    std::string broken = test::fixture("services/cfdi33_factura.xml");
    // The length 21 covers the whole attribute: 10 for the name, 1 for the equals sign, 2 quotes
    // and 8 for 0.160000. The fixture must contain exactly this text, because replace throws if
    // find returns npos.
    broken.replace(broken.find("TasaOCuota=\"0.160000\""), 21, "TasaOCuota=\"16%\"");
    EXPECT_NE(test::validateCfdi33(broken), "");
}

// Success must be stated by the provider. An answer without the flag reads as false, even if other
// fields are present.
TEST(DigiFactSoap, RefusalsAndMissingFlagsReadAsNotStamped) {
    FakeDigiFact fake;
    auto ws = GetDigiFactSoap(false, fake.endpoint(), settingsFromIni());
    fake.answer("GeneraCFDIV33", FakeDigiFact::refused("CFDI33118", "El TipoCambio no es válido"));
    auto r = ws.GeneraCFDIV33(invoice());
    EXPECT_FALSE(r.CFDICorrecto);
    EXPECT_EQ(r.CodigoError, "CFDI33118");
    EXPECT_EQ(r.ErrorCFDI, "El TipoCambio no es válido");
    EXPECT_FALSE(r.XMLCFDI.has_value());

    // Carries a UUID but no CFDICorrecto, so having a UUID is not taken as proof of stamping.
    fake.answer("GeneraCFDIV33", {{"UUID", "X"}});
    EXPECT_FALSE(ws.GeneraCFDIV33(invoice()).CFDICorrecto);
    fake.answer("CancelaCFDIV33", {{"CodigoError", "205"}});
    auto c = ws.CancelaCFDIV33({"u", "p", "X"});
    EXPECT_FALSE(c.CancelacionCorrecta);
    EXPECT_EQ(c.CodigoError, "205");
}

// The cause is chosen by what the body holds: a SOAP fault, 1.2 or 1.1, gives its own text; an
// error status without a fault gives the host and the status; a 200 that is no envelope gives its
// own message. One client serves all the cases, so a failed call must leave it usable.
TEST(DigiFactSoap, FaultsAndHttpErrorsRaiseWithTheirCause) {
    FakeDigiFact fake;
    auto ws = GetDigiFactSoap(false, fake.endpoint(), settingsFromIni());
    std::string host = "127.0.0.1:" + std::to_string(fake.server().port());
    struct Case {
        FakeHttpResponse answer;
        std::string message;
    };
    for (const Case& c :
         {Case{FakeHttpResponse::text(500, test::soap12Fault("Usuario o contraseña inválidos"), "application/soap+xml"),
               "Usuario o contraseña inválidos"},
          Case{FakeHttpResponse::text(500, test::soap11Fault("Server was unable to process request"), "text/xml"),
               "Server was unable to process request"},
          Case{FakeHttpResponse::text(500, "<html><body>Runtime Error</body></html>", "text/html"),
               "El servicio en " + host + " respondió HTTP 500."},
          Case{FakeHttpResponse::text(502, "", "text/html"), "El servicio en " + host + " respondió HTTP 502."},
          Case{FakeHttpResponse::text(200, "no es xml", "text/plain"),
               "La respuesta del servicio en " + host + " no es un sobre SOAP."}}) {
        fake.answerRaw("GeneraCFDIV33", c.answer);
        try {
            ws.GeneraCFDIV33(invoice());
            ADD_FAILURE() << c.message << ": no error";
        } catch (const Error& e) {
            // One side is a std::string, so this compares the text and not the pointers.
            EXPECT_EQ(e.what(), c.message);
            // The password from invoice() was in the request that failed and must not leak into
            // the message.
            EXPECT_EQ(std::string(e.what()).find("clave-secreta"), std::string::npos);
        }
    }
}

// The cancellation wrapper is the lower-case cancelacionrequest, unlike the CFDIRequest of
// stamping, and its elements have their own fixed order.
TEST(DigiFactSoap, CancellationEnvelopeOrderAndAction) {
    FakeDigiFact fake;
    auto ws = GetDigiFactSoap(true, fake.descriptionUrl(), settingsFromIni());
    auto r = ws.CancelaCFDIV33({"cuenta", "clave", "6F1C2A9E-5B3D-4E7A-9C21-0A8B7D4E3F12"});
    EXPECT_TRUE(r.CancelacionCorrecta);
    EXPECT_EQ(r.AcuseCancelacion, test::fixture("services/digifact_acuse.xml"));
    auto c = fake.calls().at(0);
    EXPECT_EQ(std::string(c.envelope.attribute("xmlns:soap").value()), "http://www.w3.org/2003/05/soap-envelope");
    EXPECT_EQ(test::SoapCall::names(c.body), Names{"CancelaCFDIV33"});
    // The operation element declares the target namespace as the default one, so its children need
    // no prefix.
    EXPECT_STREQ(c.operation.attribute("xmlns").value(), "http://tempuri.org/");
    EXPECT_EQ(SoapCall::names(c.operation), Names{"cancelacionrequest"});
    EXPECT_EQ(SoapCall::names(c.at("cancelacionrequest")), (Names{"Usuario", "Contrasena", "UUID"}));
    EXPECT_EQ(text(c, "cancelacionrequest/UUID"), "6F1C2A9E-5B3D-4E7A-9C21-0A8B7D4E3F12");
    EXPECT_EQ(c.http.header("content-type"),
              "application/soap+xml; charset=utf-8; action=\"http://tempuri.org/CancelaCFDIV33\"");
}

TEST(DigiFactSoap, PaymentReceiptCarriesIdBPPagoAndEveryPaidDocument) {
    FakeDigiFact fake;
    auto ws = GetDigiFactSoap(false, fake.endpoint(), settingsFromIni());
    CFDIRequestComplementoDePago r;
    r.Usuario = "cuenta";
    r.Contrasena = "clave";
    // Subtotal, Total and TipoCambio stay at their defaults; the money of a receipt is given in
    // the Pago block below.
    DatosCFDI d;
    d.Serie = "PA";
    d.Fecha = DateTime::parse("2024-04-02T09:15:00");
    d.Moneda = "XXX";
    d.TipodeComprobante = "P";
    d.LugarDeExpedicion = "64000";
    r.DatosCFDI = d;
    r.ReceptorCFDI = ReceptorCFDI{};
    r.ReceptorCFDI->RFC = "AAA010101AAA";
    ConceptoCFDI pago;
    pago.ClaveProdServ = "84111506";
    pago.claveUnidad = "ACT";
    pago.Descripcion = "Pago";
    pago.Cantidad = 1;
    r.ConceptosCFD = ConceptosCFDI{std::vector{pago}};
    PagoCP p;
    p.FechaPago = DateTime::parse("2024-04-01T12:00:00");
    p.FormaDePagoP = "03";
    p.MonedaP = "MXN";
    p.TipoCambioP = 1;
    // Equals the sum of what the two documents receive: 1000 + 500.5.
    p.Monto = 1500.5;
    p.CtaOrdenante = "0123456789";
    DoctoRelacionadoCP a, b;
    // Document a is paid in full, 1000 - 1000 = 0, and leaves ImpSaldoInsoluto unset; document b
    // keeps 800 - 500.5 = 299.5. The pair covers both a default and an explicit balance.
    a.IdDocumento = "UUID-A";
    a.MonedaDR = "MXN";
    a.MetodoDePagoDR = "PPD";
    a.NumParcialidad = 2;
    a.ImpSaldoAnt = 1000;
    a.ImpPagado = 1000;
    b.IdDocumento = "UUID-B";
    b.NumParcialidad = 1;
    b.ImpSaldoAnt = 800;
    b.ImpPagado = 500.5;
    b.ImpSaldoInsoluto = 299.5;
    p.DoctoRelacionado = std::vector{a, b};
    r.Pago = ComplementoPagos{std::vector{p}};

    auto res = ws.GeneraCFDIV33CPagos(r);
    EXPECT_TRUE(res.CFDICorrecto);
    EXPECT_EQ(res.XMLCFDI, test::fixture("services/cfdi33_pago.xml"));

    auto c = fake.calls().at(0);
    EXPECT_EQ(std::string(c.operation.name()), "GeneraCFDIV33CPagos");
    EXPECT_EQ(SoapCall::names(c.operation), Names{"CFDIRequest"});
    // IdBPPago and Pago come after the elements shared with a plain invoice. IdBPPago is never set
    // above, yet it is sent as 0.
    EXPECT_EQ(SoapCall::names(c.at("CFDIRequest")), (Names{"Usuario", "Contrasena", "DatosCFDI", "ReceptorCFDI",
                                                           "ConceptosCFD", "IdBPPago", "Pago"}));
    EXPECT_EQ(text(c, "CFDIRequest/IdBPPago"), "0");
    auto pagos = c.at("CFDIRequest/Pago/CFDIPagos");
    ASSERT_EQ(SoapCall::names(pagos), Names{"PagoCP"});
    auto pc = pagos.first_child();
    EXPECT_EQ(SoapCall::names(pc), (Names{"FechaPago", "FormaDePagoP", "MonedaP", "TipoCambioP", "Monto",
                                          "CtaOrdenante", "DoctoRelacionado"}));
    auto docs = pc.child("DoctoRelacionado");
    ASSERT_EQ(SoapCall::names(docs), (Names{"DoctoRelacionadoCP", "DoctoRelacionadoCP"}));
    // TipoCambioDR and ImpSaldoInsoluto were not set on this document and are still present, so a
    // settled balance is stated rather than left out.
    EXPECT_EQ(SoapCall::names(docs.first_child()),
              (Names{"IdDocumento", "MonedaDR", "TipoCambioDR", "MetodoDePagoDR", "NumParcialidad", "ImpSaldoAnt",
                     "ImpPagado", "ImpSaldoInsoluto"}));
    EXPECT_STREQ(docs.first_child().child("IdDocumento").text().get(), "UUID-A");
    EXPECT_STREQ(docs.last_child().child("IdDocumento").text().get(), "UUID-B");
    EXPECT_STREQ(docs.last_child().child("ImpSaldoInsoluto").text().get(), "299.5");
    EXPECT_STREQ(pc.child("FechaPago").text().get(), "2024-04-01T12:00:00");

    // A refused receipt keeps the provider's code and text for the caller.
    fake.answer("GeneraCFDIV33CPagos", FakeDigiFact::refused("CRP101", "El RFC del receptor no existe"));
    auto refused = ws.GeneraCFDIV33CPagos(r);
    EXPECT_FALSE(refused.CFDICorrecto);
    EXPECT_EQ(refused.CodigoError, "CRP101");
    EXPECT_EQ(refused.ErrorCFDI, "El RFC del receptor no existe");
}

TEST(DigiFactSoap, PdfRequestAndItsBytes) {
    FakeDigiFact fake;
    auto ws = GetDigiFactSoap(false, fake.endpoint(), settingsFromIni());
    PDFCFDIRquest q;
    q.Usuario = "cuenta";
    q.Contrasena = "clave";
    q.UUID = "6F1C2A9E-5B3D-4E7A-9C21-0A8B7D4E3F12";
    // Timbrado is left unset on purpose: both flags must be sent, as the words true and false, not
    // just the one that was set.
    q.CFDI = true;
    auto r = ws.GeneraPDFCFDIV33(q);
    EXPECT_TRUE(r.PDFCorrecto);
    ASSERT_TRUE(r.PDF.has_value());
    // The answer carries the PDF as base64; the caller receives the decoded bytes.
    EXPECT_EQ(r.PDF->data, "%PDF-1.4");
    auto c = fake.calls().at(0);
    EXPECT_EQ(SoapCall::names(c.operation), Names{"pdfrequest"});
    EXPECT_EQ(SoapCall::names(c.at("pdfrequest")), (Names{"Usuario", "Contrasena", "UUID", "Timbrado", "CFDI"}));
    EXPECT_EQ(text(c, "pdfrequest/Timbrado"), "false");
    EXPECT_EQ(text(c, "pdfrequest/CFDI"), "true");

    fake.answer("GeneraPDFCFDIV33", {{"CodigoError", "404"}, {"ErrorPDF", "No existe"}, {"PDFCorrecto", "false"}});
    auto none = ws.GeneraPDFCFDIV33(q);
    EXPECT_FALSE(none.PDFCorrecto);
    EXPECT_FALSE(none.PDF.has_value());
    // The success flag does not excuse a damaged file: content that is not base64 raises an error
    // instead of giving the caller an empty or partial PDF.
    fake.answer("GeneraPDFCFDIV33", {{"PDF", "no*base64"}, {"PDFCorrecto", "true"}});
    EXPECT_THROW(ws.GeneraPDFCFDIV33(q), Error);
}

TEST(DigiFactSoap, TargetNamespaceComesFromTheSettings) {
    FakeDigiFact fake("urn:proveedor/");
    // The action is the namespace followed directly by the operation name, so the closing slash
    // belongs to the setting: "urn:proveedor/" + "GeneraCFDIV33". The fake is built with the same
    // text, as both ends must agree.
    auto settings = settingsFromIni("[services]\ndigifact_namespace = urn:proveedor/\n");
    auto r = GetDigiFactSoap(true, fake.descriptionUrl(), settings).GeneraCFDIV33(invoice());
    EXPECT_TRUE(r.CFDICorrecto);
    EXPECT_EQ(fake.calls().at(0).http.header("content-type"),
              "application/soap+xml; charset=utf-8; action=\"urn:proveedor/GeneraCFDIV33\"");
    // With the default namespace the provider does not know the action.
    EXPECT_THROW(GetDigiFactSoap(true, fake.descriptionUrl(), settingsFromIni()).GeneraCFDIV33(invoice()), Error);
}


// A hung provider must not hold a server thread for good: a stall of 100 s in sending or receiving
// cuts the call, with or without the description, and the description's read too.
TEST(DigiFactSoap, EveryClientHasTimeOutsAndTheSettingsCaBundle) {
    test::FakeDigiFact fake;
    auto settings = Settings::fromIni(IniFile::parse("[services]\nca_bundle = /etc/zf/ca.pem\n"), "");
    for (bool wsdl : {true, false}) {
        // The address has to match the mode: the description's URL when it is to be read, the
        // endpoint otherwise.
        auto ws = services::GetDigiFactSoap(wsdl, wsdl ? fake.descriptionUrl() : fake.endpoint(), settings);
        // Only the idle limit has its exact value checked, 100000 ms being the 100 s above; the
        // other two just have to be set.
        EXPECT_EQ(ws.http().idleTimeoutMs, 100000) << wsdl;
        EXPECT_GT(ws.http().connectTimeoutMs, 0) << wsdl;
        EXPECT_GT(ws.http().timeoutMs, 0) << wsdl;
        EXPECT_EQ(ws.http().caBundle, "/etc/zf/ca.pem") << wsdl;
    }
}

}  // namespace
}  // namespace zf
