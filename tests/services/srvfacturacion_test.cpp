/*
 * Exercises the invoicing SOAP client against a fake service. The factory either reads the service
 * description first or takes the given address as the end-point; each operation then posts an
 * envelope and returns the text of the answer. Tests set the answer for an operation before
 * calling it, then inspect the HTTP request and the parsed envelope that the fake recorded.
 * Element names, their order and their declared types are compared literally, so a reordered or
 * omitted field fails.
 */
#include "services/srvfacturacion.h"

#include "fake_soap.h"
#include "testing.h"

namespace zf {
namespace {

using namespace services;
using test::FakeSoap11Service;
using test::SoapCall;
using Names = std::vector<std::string>;

constexpr const char* kNs = "urn:/FacturacionCore/srvFacturacion.php";

using test::settingsFromIni;

struct Fake : FakeSoap11Service {
    Fake() : FakeSoap11Service("/FacturacionCore/srvFacturacion.php", kNs, "srvFacturacion", "srvFacturacionPort") {}
};

// pugixml gives an empty string for a missing attribute or a null node, so a failed lookup shows
// up as a mismatch, not a crash.
std::string attr(pugi::xml_node n, const char* name) { return n.attribute(name).value(); }

TEST(srvFacturacionPortType, ReadsTheDescriptionAtTheServerPlusWsdl) {
    Fake fake;
    fake.answer("CancelarCFDI", test::rpcString("<ok/>"));
    // With true, the factory itself performs the GET, so it can throw before any operation is
    // called. The "?wsdl" is added by the client: fake.url() is passed without it.
    auto ws = GetsrvFacturacionPortType(fake.url(), true, "", settingsFromIni());
    EXPECT_EQ(ws.endpoint(), fake.url());
    EXPECT_EQ(ws.CancelarCFDI("u", "p", "FA-1"), "<ok/>");
    auto reqs = fake.server().requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].method, "GET");
    EXPECT_EQ(reqs[0].target, "/FacturacionCore/srvFacturacion.php?wsdl");
    EXPECT_EQ(reqs[1].method, "POST");
    EXPECT_EQ(reqs[1].target, "/FacturacionCore/srvFacturacion.php");

    // Without the description the server's address is the end-point.
    auto direct = GetsrvFacturacionPortType(fake.url(), false, "", settingsFromIni());
    direct.CancelarCFDI("u", "p", "FA-1");
    // The count stays at 1 from the first client, while the two calls are one from each client.
    EXPECT_EQ(fake.descriptionReads(), 1u);
    EXPECT_EQ(fake.calls().size(), 2u);
}

TEST(srvFacturacionPortType, NoAddressIsAnErrorAndAForeignEndPointIsRefused) {
    for (bool wsdl : {true, false}) {
        try {
            // A single space counts as no address, and the check comes before the two modes part,
            // so both give the same message.
            GetsrvFacturacionPortType(" ", wsdl, "", settingsFromIni());
            ADD_FAILURE() << "no error";
        } catch (const Error& e) {
            EXPECT_STREQ(e.what(), "No se ha configurado la dirección del servicio de facturación.");
        }
    }
    Fake fake;
    // The description names a host other than the one it was read from. Accepting it would send
    // the user and password of each call to that host, so the factory must throw.
    fake.describeEndpoint("http://198.51.100.7/FacturacionCore/srvFacturacion.php");
    EXPECT_THROW(GetsrvFacturacionPortType(fake.url(), true, "", settingsFromIni()), Error);
    EXPECT_TRUE(fake.calls().empty());
}

TEST(srvFacturacionPortType, GeneraCFDSendsEveryElementAndEncodedArrays) {
    Fake fake;
    // The issued document travels as text inside the answer. Its markup, its accented letter and
    // its outer blanks must all come back, since the result is compared whole; trimming would
    // fail.
    std::string issued = "  <?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<cfdi:Comprobante Folio=\"7\" "
                         "Nombre=\"PEÑA & HIJOS\"/>\n ";
    fake.answer("GeneraCFD", test::rpcString(issued));
    auto ws = GetsrvFacturacionPortType(fake.url(), true, "", settingsFromIni());

    // Several fields stay unset on purpose: the checks below require them to be sent anyway,
    // MensajePDF as an empty string and Descuento as 0.
    TDatosCFD d;
    d.FormadePago = "PAGO EN UNA SOLA EXHIBICION";
    d.Moneda = "MXN";
    d.Subtotal = 100;
    d.Total = 116;
    d.TipodeComprobante = "ingreso";
    d.Serie = "A";
    d.TipoCambio = 1;
    TReceptorCFD rc;
    rc.RFC = "AAA010101AAA";
    rc.RazonSocial = "CLIENTE";
    // Values follow the element order Cantidad, Unidad, Descripcion, Precio, Importe. The lines
    // give 2 x 25 = 50 and 1 x 50 = 50, which make the Subtotal of 100; 0.16 of that is 16, hence
    // the Total of 116.
    TConceptosCFD lines{{2, "LITRO", "DIESEL", 25, 50}, {1, "PIEZA", "ACEITE", 50, 50}};
    TImpuestosCFD taxes{{"IVA", 0.16f, 16}};
    TEmisorCFD em;
    em.calle = "Av. Juárez";
    em.proveedor_cfdi = "DIGIFACT";

    EXPECT_EQ(ws.GeneraCFD("usuario", "clave", d, rc, lines, taxes, "", em), issued);

    auto c = fake.calls().at(0);
    // The SOAPAction is the namespace, a '#' and the operation name, and the quotes are part of
    // the header value.
    EXPECT_EQ(c.http.header("soapaction"), "\"urn:/FacturacionCore/srvFacturacion.php#GeneraCFD\"");
    EXPECT_TRUE(c.http.header("content-type").starts_with("text/xml"));
    EXPECT_EQ(attr(c.envelope, "xmlns:soap"), "http://schemas.xmlsoap.org/soap/envelope/");
    EXPECT_EQ(attr(c.operation, "xmlns:ns1"), kNs);
    EXPECT_EQ(SoapCall::names(c.operation), (Names{"Usuario", "Contrasena", "DatosCFD", "Receptor", "Conceptos",
                                                   "Impuestos", "XMLAddenda", "Emisor"}));
    EXPECT_EQ(SoapCall::names(c.at("DatosCFD")),
              (Names{"FormadePago", "Moneda", "Subtotal", "Total", "TipodeComprobante", "MensajePDF", "MetododePago",
                     "Cuenta", "Serie", "Descuento", "EmailMensaje", "TipoCambio", "CondicionesDePago",
                     "DatosAdicionales", "StatusCFD", "LugarDeExpedicion", "TBN"}));
    EXPECT_EQ(SoapCall::names(c.at("Receptor")),
              (Names{"NoCliente", "RFC", "RazonSocial", "Calle", "NumExt", "NumInt", "Colonia", "Municipio", "Ciudad",
                     "Estado", "CP", "Referencia", "Pais", "Email1", "Email2", "Email3", "Contacto1", "Contacto2",
                     "Telefono1", "Telefono2"}));
    EXPECT_EQ(SoapCall::names(c.at("Emisor")), (Names{"calle", "exterior", "interior", "colonia", "municipio",
                                                      "entidad", "pais", "codigo_postal", "proveedor_cfdi"}));
    // Types are compared as prefixed text, so a renamed prefix fails here even where the XML would
    // mean the same.
    EXPECT_EQ(attr(c.at("DatosCFD"), "xsi:type"), "ns2:TDatosCFD");
    EXPECT_EQ(attr(c.at("DatosCFD/MensajePDF"), "xsi:type"), "xsd:string");
    EXPECT_EQ(c.at("DatosCFD/MensajePDF").text().get(), std::string());
    EXPECT_EQ(attr(c.at("DatosCFD/Descuento"), "xsi:type"), "xsd:double");
    EXPECT_STREQ(c.at("DatosCFD/Descuento").text().get(), "0");
    EXPECT_STREQ(c.at("Emisor/calle").text().get(), "Av. Juárez");
    EXPECT_STREQ(c.at("XMLAddenda").text().get(), "");

    auto conceptos = c.at("Conceptos");
    EXPECT_EQ(attr(conceptos, "xsi:type"), "soapenc:Array");
    // The declared length must equal the number of item elements: 2 here for the two lines, 1
    // below for the single tax.
    EXPECT_EQ(attr(conceptos, "soapenc:arrayType"), "ns2:TConceptoCFD[2]");
    ASSERT_EQ(SoapCall::names(conceptos), (Names{"item", "item"}));
    EXPECT_EQ(attr(conceptos.first_child(), "xsi:type"), "ns2:TConceptoCFD");
    EXPECT_EQ(SoapCall::names(conceptos.first_child()), (Names{"Cantidad", "Unidad", "Descripcion", "Precio", "Importe"}));
    EXPECT_STREQ(conceptos.last_child().child("Descripcion").text().get(), "ACEITE");

    auto impuestos = c.at("Impuestos");
    EXPECT_EQ(attr(impuestos, "soapenc:arrayType"), "ns2:TImpuestoCFD[1]");
    auto tasa = impuestos.first_child().child("Tasa");
    EXPECT_EQ(attr(tasa, "xsi:type"), "xsd:float");
    // Tasa is a float. Widened to double, 0.16f is about 0.159999996, so it has to be written with
    // float precision to read 0.16.
    EXPECT_STREQ(tasa.text().get(), "0.16");
    EXPECT_EQ(std::string(c.doc->document_element().child("soap:Body").attribute("soap:encodingStyle").value()),
              "http://schemas.xmlsoap.org/soap/encoding/");
}

TEST(srvFacturacionPortType, PdfAndCancellationParametersInOrder) {
    Fake fake;
    fake.answer("GeneraPDF", test::rpcString("JVBERi0xLjQ="));
    fake.answer("CancelarCFDI", test::rpcString("<Cancelacion><Mensaje>Cancelado</Mensaje></Cancelacion>"));
    auto ws = GetsrvFacturacionPortType(fake.url(), false, "", settingsFromIni());
    // The text of the answer is handed back as it came, with no decoding by the client.
    EXPECT_EQ(ws.GeneraPDF("u", "p", "A", 15, "", "DIGIFACT"), "JVBERi0xLjQ=");
    EXPECT_EQ(ws.CancelarCFDI("u", "p", "A-15"), "<Cancelacion><Mensaje>Cancelado</Mensaje></Cancelacion>");
    auto calls = fake.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].http.header("soapaction"), "\"urn:/FacturacionCore/srvFacturacion.php#GeneraPDF\"");
    EXPECT_EQ(SoapCall::names(calls[0].operation), (Names{"usuario", "contrasena", "serie", "folio", "xml", "PAC"}));
    // The folio is passed as a number and must be declared as an integer, while the cancellation
    // below takes series and folio joined in one text, "A-15".
    EXPECT_EQ(attr(calls[0].at("folio"), "xsi:type"), "xsd:int");
    EXPECT_STREQ(calls[0].at("folio").text().get(), "15");
    EXPECT_EQ(calls[1].http.header("soapaction"), "\"urn:/FacturacionCore/srvFacturacion.php#CancelarCFDI\"");
    // Letter case differs between operations: this one takes usuario and Contrasena, GeneraPDF
    // takes contrasena, and GeneraCFD takes Usuario. The names cannot be shared or normalized.
    EXPECT_EQ(SoapCall::names(calls[1].operation), (Names{"usuario", "Contrasena", "Id"}));
}


// One hung peer must not stall a server thread: connect and stall time-outs are always set.
TEST(srvFacturacionPortType, TheClientHasTimeOuts) {
    Fake fake;
    // Built without the description, the client needs no exchange; only its options are read.
    auto ws = GetsrvFacturacionPortType(fake.url(), false, "", settingsFromIni());
    EXPECT_GT(ws.http().connectTimeoutMs, 0);
    EXPECT_GT(ws.http().idleTimeoutMs, 0);
    EXPECT_GT(ws.http().timeoutMs, 0);
}

}  // namespace
}  // namespace zf
