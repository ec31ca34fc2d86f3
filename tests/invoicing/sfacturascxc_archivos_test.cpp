/*
 * Checks how invoice documents are fetched, stored, copied and logged, with a fake gateway for the
 * JSON calls and a fake SOAP service for the PDFs. A PDF request looks in the database first; when
 * nothing is stored it asks the service, stores the PDF and tries to copy it to the requested
 * directory. A copy that is not allowed does not stop the PDF from being returned. Error cases
 * count the outside calls as well, to show that a refusal came before or after the service was
 * reached.
 */
#include <filesystem>
#include <fstream>
#include <sstream>

#include "links.h"
#include "fake_gateway.h"
#include "fake_soap.h"
#include "fixtures.h"

namespace zf {
namespace {

namespace fs = std::filesystem;

// Reads in binary so that the zero byte and line ends of the PDF survive the comparison. A file
// that cannot be opened gives an empty string.
std::string lee(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Company 1 reaches the gateway at HTFAC and the legacy service with the login "emisor"; its provider
// accounts are 2 ("cuenta", the favourite) and 5 ("u"). Invoice F (customer) and G (global) are stamped.
// Copies of PDFs may go under base/ only.
class ArchivosTest : public ::testing::Test {
protected:
    // The directory tree exists before any request, so a missing copy means it was refused and not
    // that there was nowhere to put it. Passwords are stored sealed with the same settings that
    // calls uses; otherwise they could not be opened again.
    void SetUp() override {
        fs::create_directories(raiz / "base" / "sub");
        fs::create_directories(raiz / "fuera");
        test::sql().exec("insert into empresas (empresa_id, clave, razon_social, rfc, estatus) "
                         "values (1, 1, 'ESTACION DEMO', 'EKU9003173C9', 'AC')");
        test::sql().exec("insert into empresas_facturacion_config (empresa_id, host_fact_ventas, usuario_emision_cfdi, "
                         "contrasenia_emision_cfdi) values (1, $1, 'emisor', $2)",
                         legado.url(), sealSecret(s, "clave-ws"));
        test::sql().exec("insert into empresas_pacs (empresa_id, pac_id, usuario, password, es_favorito) "
                         "values (1, 2, 'cuenta', $1, true), (1, 5, 'u', $2, false)",
                         sealSecret(s, "clave-pac"), sealSecret(s, "clave-u"));
        test::parametro(1, "FACTU", "HTFAC", gateway.base());
        calls.loginAs(1);
        test::linkWithBranches(1, {1, 2});
        // The document has no cancellation XML yet, which is the starting point of the
        // acknowledgement case.
        documento = test::sql().value<int32_t>(
            "insert into documentos_cxc (empresa_id, cliente_id, tipo, importe, saldo, estatus) "
            "values (1, 10, 'C', 116, 116, 'CAP') returning documento_cxc_id");
        f = test::sql().value<int32_t>("insert into facturas_clientes (empresa_id, documento_cxc_id, serie, folio, "
                                       "estatus, uuid) values (1, $1, 'FA', 881, 'CAP', 'U1') "
                                       "returning factura_cliente_id",
                                       documento);
        g = test::sql().value<int32_t>("insert into facturas_globales (empresa_id, serie, folio, estatus) "
                                       "values (1, 'FG', 12, 'CAP') returning factura_global_id");
        // The service answers with the PDF in base64, the form in which it is also stored and
        // returned.
        legado.answer("GeneraPDF", test::rpcString(base64Encode(pdf)));
    }
    // Removes the whole tree; its name carries a fresh UUID, so other runs are not touched.
    void TearDown() override { fs::remove_all(raiz); }
    // Returns the whole reply, so a case can read either result or error. The folio is text, which
    // lets a case send one that is not a number.
    Json pdfCliente(const std::string& ruta, const std::string& folio = "881") {
        return calls.reply("TdmSFacturasCxC.obtenerFacturaPDF", {1, 12, f, "FA", folio, ruta, 9});
    }
    Json pdfGlobal(const std::string& ruta) {
        return calls.reply("TdmSFacturasCxC.obtenerFacturaGlobalPDF", {1, 12, g, "FG", "12", ruta, 9});
    }

    // Members are initialised in the order they are declared: the settings below read this path
    // and the gateway's certificate bundle, and calls reads the settings. Moving one of them up
    // would use a member before it exists.
    const fs::path raiz = fs::path(std::getenv("ZF_TEST_TMP") ? std::getenv("ZF_TEST_TMP") : "/tmp") /
        ("archivos-" + test::freshCfdiUuid());
    // The length is given because the text contains a zero byte that would otherwise end it: 9
    // bytes up to the line feed, 1 zero, 1 for \xff and 8 for the rest make 19.
    const std::string pdf = std::string("%PDF-1.4\n\x00\xff binario", 19);
    test::FakeGateway gateway;
    test::FakeSoap11Service legado{"/FacturacionCore/srvFacturacion.php", "urn:/FacturacionCore/srvFacturacion.php",
                                   "srvFacturacion", "srvFacturacionPort"};
    Settings s = test::facturacionSettings("pdf_copias_dir = " + (raiz / "base").string() +
                                           "\n[services]\nca_bundle = " + gateway.caBundle() + "\n");
    test::Calls calls{s};
    int documento = 0, f = 0, g = 0;
};

TEST_F(ArchivosTest, GatewayDocumentsSendTheStoredPasswordOfTheUsersAccount) {
    gateway.script(test::FakeGateway::json(""));
    // The password in the request is a mask; what goes out is the one stored for user "u". An
    // empty body from the gateway is returned as empty text, not as an error.
    EXPECT_EQ(calls.result("TdmSFacturasCxC.obtenerXMLCore", {"R", "u", "********", "U1", 1, 7})[0], "");
    auto reqs = gateway.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].path, "/api/obtenerXML");
    // The body is compared as text, so the order of its members, the upper-case UUID and the
    // unquoted branch number are all fixed.
    EXPECT_EQ(reqs[0].body, R"({"rfc":"R","userid":"u","password":"clave-u","sucursal":7,"UUID":"U1"})");
    EXPECT_EQ(reqs[0].header("content-type"), "application/json");

    // PDF: the member is "uuid"; a user without an account sends the favourite's password; the reply
    // comes back as the JSON text it was.
    gateway.script(test::FakeGateway::json(R"({"codigo":"OK","pdf":"JVBERi0x"})"));
    EXPECT_EQ(calls.result("TdmSFacturasCxC.obtenerPDFCore", {"R", "nadie", "x", "U1", 1, 3})[0],
              R"({"codigo":"OK","pdf":"JVBERi0x"})");
    reqs = gateway.requests();
    EXPECT_EQ(reqs[1].path, "/api/obtenerPDF");
    EXPECT_EQ(reqs[1].body, R"({"rfc":"R","userid":"nadie","password":"clave-pac","sucursal":3,"uuid":"U1"})");

    // Two ways to fail after the request was sent: an HTTP error status, and a reply that is valid
    // JSON but an array.
    struct Caso {
        test::FakeHttpResponse respuesta;
        std::string error;
    } casos[] = {
        {test::FakeHttpResponse::text(500, "caído"),
         "Error en TdmSFacturasCxC.obtenerXMLCore. No pudo acceder al WS obtenerXMLCore"},
        {test::FakeGateway::json("[1]"),
         "Error en TdmSFacturasCxC.obtenerXMLCore. La respuesta del servicio no es un objeto JSON."},
    };
    for (const Caso& c : casos) {
        gateway.script(c.respuesta);
        EXPECT_EQ(calls.error("TdmSFacturasCxC.obtenerXMLCore", {"R", "u", "", "U1", 1, 7}), c.error);
    }
    gateway.script(test::FakeHttpResponse::text(503, "caído"));
    EXPECT_EQ(calls.error("TdmSFacturasCxC.obtenerPDFCore", {"R", "u", "", "U1", 1, 7}),
              "Error en TdmSFacturasCxC.obtenerPDFCore. No pudo acceder al WS obtenerPDFCore");
    // Without a host the call fails before sending. The five requests counted below are the two
    // good ones, the two of the loop and the 503.
    test::sql().exec("update parametros set valor = '' where clave = 'HTFAC'");
    EXPECT_EQ(calls.error("TdmSFacturasCxC.obtenerXMLCore", {"R", "u", "", "U1", 1, 7}),
              "Error en TdmSFacturasCxC.obtenerXMLCore. No se ha establecido el parámetro del Host de facturación");
    EXPECT_EQ(gateway.requests().size(), 5u);
}

TEST_F(ArchivosTest, ACustomerInvoicesPdfIsFetchedOnceStoredAndLoggedEveryTime) {
    const std::string b64 = base64Encode(pdf);
    // A directory outside the base gets no copy; the PDF comes back all the same.
    EXPECT_EQ(calls.result("TdmSFacturasCxC.obtenerFacturaPDF", {1, 12, f, "FA", "881", (raiz / "fuera").string(),
                                                                 9})[0],
              b64);
    EXPECT_FALSE(fs::exists(raiz / "fuera" / "facturax.pdf"));
    // The second request is answered from the database: no call, no copy.
    EXPECT_EQ(pdfCliente("sub")["result"][0], b64);
    EXPECT_FALSE(fs::exists(raiz / "base" / "sub" / "facturax.pdf"));
    auto calls_ = legado.calls();
    ASSERT_EQ(calls_.size(), 1u);
    // Fixes the names and the order of the parameters in the SOAP call.
    EXPECT_EQ(test::SoapCall::names(calls_[0].operation),
              (std::vector<std::string>{"usuario", "contrasena", "serie", "folio", "xml", "PAC"}));
    EXPECT_EQ(calls_[0].at("usuario").text().as_string(), std::string("emisor"));
    EXPECT_EQ(calls_[0].at("contrasena").text().as_string(), std::string("clave-ws"));
    EXPECT_EQ(calls_[0].at("folio").text().as_string(), std::string("881"));
    EXPECT_EQ(calls_[0].at("PAC").text().as_string(), std::string("DIGIFACT"));
    // The aggregate over the whole table equals one PDF only when exactly one row was stored.
    EXPECT_EQ(test::sql().value<std::string>("select string_agg(factura_pdf, ',') from facturas_clientes_pdf"), b64);
    // One fetch but two log rows, since the answer from the database is logged too. The coalesce
    // keeps the empty previous status in the text; concat_ws would drop a null and its separator.
    EXPECT_EQ(test::sql().value<std::string>(
                  "select string_agg(concat_ws('|', documento_id, modulo_id, coalesce(estatus_anterior, ''), "
                  "estatus_actual, usuario_id, observaciones), ' / ') from bitacora"),
              std::to_string(f) + "|FCC||CAP|9|Obtención de PDF / " + std::to_string(f) + "|FCC||CAP|9|Obtención de PDF");
}

TEST_F(ArchivosTest, ACopyGoesOnlyUnderTheBaseDirectory) {
    // By its text this path lies inside the base, but it leads outside, so the link has to be
    // resolved before the two are compared.
    fs::create_symlink(raiz / "fuera", raiz / "base" / "enlace");
    const std::string b64 = base64Encode(pdf);
    for (const fs::path& p : {raiz / "fuera", raiz / "base" / ".." / "fuera", raiz / "base" / "enlace",
                              fs::path("../fuera"), raiz / "base" / "no-existe"}) {
        // With a stored PDF the request would be answered from the database and no copy tried.
        // Deleting it makes each of the five paths fetch again, hence the five calls counted
        // below.
        test::sql().exec("delete from facturas_globales_pdf");
        EXPECT_EQ(pdfGlobal(p.string())["result"][0], b64) << p;
        EXPECT_FALSE(fs::exists(raiz / "fuera" / "facturax.pdf")) << p;
    }
    EXPECT_EQ(legado.calls().size(), 5u);
    // Unlike a customer's invoice, a global one leaves no log row.
    EXPECT_EQ(test::count("select count(*) from bitacora"), 0);
    // The base itself takes a copy, and a second copy replaces the first whole.
    test::sql().exec("delete from facturas_globales_pdf");
    EXPECT_EQ(pdfGlobal((raiz / "base").string())["result"][0], b64);
    // The file holds a "%" followed by the decoded bytes.
    EXPECT_EQ(lee(raiz / "base" / "facturax.pdf"), "%" + pdf);
    legado.answer("GeneraPDF", test::rpcString(base64Encode("otro")));
    test::sql().exec("delete from facturas_globales_pdf");
    pdfGlobal((raiz / "base").string());
    EXPECT_EQ(lee(raiz / "base" / "facturax.pdf"), "%otro");
    // One regular file means that the second copy took the place of the first and no temporary
    // file stayed behind. The directory and the link are not counted.
    size_t archivos = 0;
    for (auto& e : fs::directory_iterator(raiz / "base")) archivos += e.is_regular_file();
    EXPECT_EQ(archivos, 1u);
}

TEST_F(ArchivosTest, FailuresStoreNothing) {
    // The folio is checked before the service is called. Each method on the way out puts its own
    // name before the message, so the text shows the path of the error.
    EXPECT_EQ(pdfCliente("", "A1")["error"], "Error en TdmSFacturasCxC.obtenerFacturaPDF Error en "
                                             "TdmSFacturasCxC.obtienePDF_WS 'A1' no es un valor entero válido");
    test::sql().exec("update empresas_facturacion_config set host_fact_ventas = ''");
    EXPECT_EQ(pdfCliente("")["error"], "Error en TdmSFacturasCxC.obtenerFacturaPDF Error en "
                                       "TdmSFacturasCxC.obtienePDF_WS Error en TdmSFacturasCxC.obtienePDF_WS \r\n"
                                       "No se ha establecido el parámetro del WS");
    // An invoice of another company is not found.
    EXPECT_EQ(calls.reply("TdmSFacturasCxC.obtenerFacturaGlobalPDF", {2, 12, g, "FG", "12", "", 9})["error"],
              "Error en TdmSFacturasCxC.obtenerFacturaGlobalPDF No se encontró la factura.");
    // None of the three failures reached the service.
    EXPECT_TRUE(legado.calls().empty());
    EXPECT_EQ(test::count("select count(*) from facturas_clientes_pdf") +
                  test::count("select count(*) from facturas_globales_pdf") + test::count("select count(*) from bitacora"),
              0);
}

TEST_F(ArchivosTest, AcknowledgementAndTheCfdi32Period) {
    EXPECT_EQ(calls.result("TdmSFacturasCxC.ObtenerXMLAcuse", {f})[0], "");
    // An unknown invoice answers with empty text, the same as one without an acknowledgement.
    EXPECT_EQ(calls.result("TdmSFacturasCxC.ObtenerXMLAcuse", {f + 100})[0], "");
    // The acknowledgement is kept on the receivables document and reached through the invoice's
    // documento_cxc_id.
    test::sql().exec("update documentos_cxc set xml_cancelacion = '<Acuse/>' where documento_cxc_id = $1", documento);
    EXPECT_EQ(calls.result("TdmSFacturasCxC.ObtenerXMLAcuse", {f})[0], "<Acuse/>");
    EXPECT_EQ(calls.result("TdmSFacturasCxC.VigenciaFactura32")[0], false);
}

}  // namespace
}  // namespace zf
