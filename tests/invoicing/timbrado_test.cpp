/*
 * Follows a document from its JSON text through timbraGateway to a fake HTTPS gateway and back to
 * the stamped XML with its UUID. The fake either validates and stamps what it receives or returns
 * a scripted reply, and it records the requests so that tests can check what was sent. The gateway
 * address is a parameter read from the database at each call, while trust in its certificate comes
 * from the Settings.
 */
#include "invoicing/timbrado.h"

#include "fake_gateway.h"
#include "fixtures.h"

namespace zf {
namespace {

using namespace invoicing;
using test::FakeGateway;
using OJson = nlohmann::ordered_json;

class TimbradoTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::empresa(1);
        test::parametro(1, "FACTU", "HTFAC", gateway.base());
    }
    // The exchange as a route runs it: its error text, "" when it stamped.
    std::string falla(const std::string& json) {
        try {
            f->timbraGateway(1, "timbrarCFDI", json);
            return "";
        } catch (const std::exception& e) {
            return e.what();
        }
    }
    // The flag is an output of the JSON builder that these tests do not need; it is passed only
    // because the call requires a variable.
    std::string documento() {
        bool addenda = false;
        return getJSONFactura33_(test::facturaMagna(), addenda);
    }
    // The order of these members matters, as C++ initialises them in order of declaration: the
    // settings need the gateway's certificate bundle, and the module needs the settings.
    FakeGateway gateway;
    Settings s = test::facturacionSettings("[services]\nca_bundle = " + gateway.caBundle() + "\n");
    test::Facturacion f{s};
};

TEST_F(TimbradoTest, TheFakeProviderStampsAValidDocumentSentAsUtf8Json) {
    RespuestaTimbrado r = f->timbraGateway(1, "timbrarCFDI", documento());
    EXPECT_EQ(r.idPac, 7);
    EXPECT_EQ(test::validateCfdi33(r.xml), "") << r.xml;
    TInfoCFDI info = f->obtieneInfoCFDI(r.xml, 1);
    EXPECT_EQ(info.uuid, r.uuid);
    EXPECT_EQ(info.folio, 5001);
    EXPECT_EQ(info.serie, "FA");
    EXPECT_NE(r.xml.find("TRANSPORTES PEÑA"), std::string::npos);  // kept as UTF-8, never widened
    auto reqs = gateway.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, "POST");
    EXPECT_EQ(reqs[0].path, "/api/timbrarCFDI");
    EXPECT_EQ(reqs[0].header("content-type"), "application/json");
    // The blank between name and colon is part of the exact text expected on the wire. The check
    // on the parsed document further down shows that it is still valid JSON and that 0.16 arrives
    // as a number.
    EXPECT_NE(reqs[0].body.find("\"nombre\" :\"TRANSPORTES PEÑA\""), std::string::npos);
    EXPECT_NE(reqs[0].body.find("\"tasaOCuota\" :0.16,"), std::string::npos);
    EXPECT_EQ(gateway.lastDocument()["comprobante"]["conceptos"]["concepto"][0]["impuestos"]["traslados"]["traslado"][0]
                                    ["tasaOCuota"], 0.16);
    // A second document gets a UUID of its own.
    EXPECT_NE(f->timbraGateway(1, "timbrarCFDI", documento()).uuid, r.uuid);
}

TEST_F(TimbradoTest, TheFakeProviderRefusesWrongArithmetic) {
    // Each document has one wrong amount, a line amount in the first and a tax amount in the
    // second, so that each refusal has a single cause.
    TFactura33 malImporte = test::facturaMagna();
    malImporte.Comprobante.Conceptos.concepto[0].importe = 741;
    TFactura33 malImpuesto = test::facturaMagna();
    malImpuesto.Comprobante.Impuestos.traslados[0].importe = 100;
    for (const TFactura33& d : {malImporte, malImpuesto}) {
        bool addenda = false;
        std::string e = falla(getJSONFactura33_(d, addenda));
        EXPECT_EQ(e.rfind("Error al timbrar la factura: (core) \r\n", 0), 0u) << e;
        // Two failed searches both return npos and would be equal, so this passes only when at
        // least one of the words occurs in the message.
        EXPECT_NE(e.find("suman"), e.find("Importe")) << e;
    }
}

TEST_F(TimbradoTest, RepliesAreReadByMemberNames) {
    std::string xml = test::fixture("services/cfdi33_factura.xml");
    // Here xml comes first and codigo last, while the cases below start with codigo. Members must
    // be found by name, not by position.
    gateway.script(FakeGateway::json(OJson{{"xml", base64Encode(xml)}, {"idPac", 7}, {"codigo", "OK"}}.dump()));
    RespuestaTimbrado r = f->timbraGateway(1, "timbrarCFDI", documento());
    EXPECT_EQ(r.idPac, 7);
    EXPECT_EQ(r.xml, xml);
    EXPECT_EQ(r.uuid, "6F1C2A9E-5B3D-4E7A-9C21-0A8B7D4E3F12");

    const std::string p = "Error al timbrar la factura: (core) \r\n";
    // Success needs the exact code OK, so lower-case ok is a refusal. The reason is taken from
    // mensaje or detalle, and a fixed sentence serves when neither is there. An idPac sent as text
    // or as 7.5 is refused, not converted.
    struct Case {
        std::string body;
        std::string error;
    } cases[] = {
        {R"({"codigo":"ok","mensaje":"R"})", p + "R"},
        {R"({"codigo":"301","detalle":"El RFC \"X\" no existe"})", p + "El RFC \"X\" no existe"},
        {R"({"codigo":"500"})", p + "El servicio de timbrado rechazó el documento sin dar el motivo."},
        {"", p + "El servicio de timbrado respondió sin contenido."},
        {"<html>no</html>", p + "La respuesta del servicio de timbrado no es un objeto JSON."},
        {R"(["OK"])", p + "La respuesta del servicio de timbrado no es un objeto JSON."},
        {R"({"codigo":"OK","idPac":7})", p + "La respuesta del servicio de timbrado no trae el CFDI timbrado."},
        {OJson{{"codigo", "OK"}, {"idPac", "7"}, {"xml", base64Encode(xml)}}.dump(),
         p + "El idPac de la respuesta del servicio de timbrado no es un número entero."},
        {OJson{{"codigo", "OK"}, {"idPac", 7.5}, {"xml", base64Encode(xml)}}.dump(),
         p + "El idPac de la respuesta del servicio de timbrado no es un número entero."},
        {OJson{{"codigo", "OK"}, {"idPac", 7}, {"xml", base64Encode("<cfdi:Comprobante/>")}}.dump(),
         p + "El CFDI que devolvió el servicio de timbrado no es válido: El CFDI no trae el nodo Complemento."},
    };
    for (const auto& c : cases) {
        gateway.script(FakeGateway::json(c.body));
        EXPECT_EQ(falla(documento()), c.error) << c.body;
    }
}

TEST_F(TimbradoTest, TransportFailuresNeverShowTheBody) {
    gateway.script(test::FakeHttpResponse::text(500, "fallo interno"));
    std::string e = falla(documento());
    EXPECT_NE(e.find("HTTP 500"), std::string::npos) << e;
    EXPECT_EQ(e.find("clave-pac"), std::string::npos) << e;

    // Without the gateway's authority its certificate is refused.
    Settings sinBundle = test::facturacionSettings();
    // This module trusts no extra authority, so the TLS handshake fails before any document is
    // sent. The final count of one request, the earlier HTTP 500, confirms it.
    test::Facturacion sinCa(sinBundle);
    try {
        sinCa->timbraGateway(1, "timbrarCFDI", documento());
        ADD_FAILURE() << "untrusted certificate accepted";
    } catch (const std::exception& ex) {
        EXPECT_EQ(std::string(ex.what()).find("clave-pac"), std::string::npos) << ex.what();
    }
    EXPECT_EQ(gateway.requests().size(), 1u);
}

TEST_F(TimbradoTest, AnEmptyGatewayAddressFailsBeforeAnyRequest) {
    // The module already exists when the value is emptied, so the address must be read at the time
    // of the call. The error lacks the usual stamping prefix because nothing was attempted.
    test::sql().exec("update parametros set valor = '' where clave = 'HTFAC'");
    EXPECT_EQ(falla(documento()), "No se ha establecido el parámetro del Host de facturación");
    EXPECT_EQ(gateway.requests().size(), 0u);
}

TEST_F(TimbradoTest, TheEndpointIsGluedOntoTheAddress) {
    // The address is stored without a final slash, and none is added: /api and timbrarCFDI become
    // /apitimbrarCFDI. Whoever sets the parameter has to include the slash.
    test::sql().exec("update parametros set valor = $1 where clave = 'HTFAC'", gateway.server().url("/api"));
    // The outcome is ignored, since only the recorded path matters here.
    falla(documento());
    ASSERT_EQ(gateway.requests().size(), 1u);
    EXPECT_EQ(gateway.requests()[0].path, "/apitimbrarCFDI");
}

}  // namespace
}  // namespace zf
