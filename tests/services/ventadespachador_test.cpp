/*
 * Exercises the SOAP client that asks a station for sales between two times, against a fake of
 * that service. The factory reads the description or goes straight to the address, and each query
 * turns the returned array into a vector of records whose fields stay text. Tests set an answer,
 * call, then check both the records and the request the fake saw. The namespace matters
 * throughout: it forms the SOAPAction, and a station that answers to another one makes the call
 * fail.
 */
#include "services/ventadespachador.h"

#include "fake_ventas.h"
#include "testing.h"

namespace zf {
namespace {

using namespace services;
using test::SoapCall;
using Names = std::vector<std::string>;
using Fake = test::FakeVentasDespachador;

constexpr const char* kUrl = Fake::kUrl;
// Taken from the fake, so the expected SOAPAction and the namespace the fake answers to cannot
// drift apart.
const std::string kNs = Fake::defaultNamespace();

using test::settingsFromIni;

std::string item(const test::SoapFields& fields, const std::string& type) { return Fake::item(fields, type); }

// Wraps ready-made items in an encoded array. The length is written as given, not counted, so
// callers keep n equal to the number of items: type "VentaDespachador" with n = 2 declares
// tns:VentaDespachador[2].
std::string array(const std::string& type, int n, const std::string& items) {
    return "<return xsi:type=\"SOAP-ENC:Array\" SOAP-ENC:arrayType=\"tns:" + type + "[" + std::to_string(n) +
           "]\" xmlns:tns=\"" + kUrl + "\">" + items + "</return>";
}

TEST(webservicePortType, ReadsTheDescriptionAtTheAddressUnchanged) {
    Fake fake;
    fake.answer("getAgrupacionVenta", array("VentaDespachador", 0, ""));
    // Here the caller supplies "?wsdl" and the description is read at exactly that address; the
    // call that follows goes to the address without it.
    auto ws = GetwebservicePortType(fake.url("?wsdl"), true, "", settingsFromIni());
    // An array of length 0 is a valid answer and gives an empty vector, not an error.
    EXPECT_TRUE(ws.getAgrupacionVenta("10.0.0.5", "7", "2024-05-01 06:00", "2024-05-01 14:00").empty());
    auto reqs = fake.server().requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].target, "/WS/Tornavel/VentaDespachador/index.php?wsdl");
    EXPECT_EQ(reqs[1].target, "/WS/Tornavel/VentaDespachador/index.php");
}

TEST(webservicePortType, WithoutTheDescriptionOnlyTheExactWsdlSuffixGoes) {
    Fake fake;
    fake.answer("getVentasCredito", array("VentasCredito", 0, ""));
    struct Case {
        std::string suffix, target;
    };
    // The suffix match is exact: "?wsdl" is removed, "?WSDL" is kept and sent as part of the
    // target, and an address without a suffix is left alone.
    for (const Case& c : {Case{"?wsdl", "/WS/Tornavel/VentaDespachador/index.php"},
                          Case{"?WSDL", "/WS/Tornavel/VentaDespachador/index.php?WSDL"},
                          Case{"", "/WS/Tornavel/VentaDespachador/index.php"}}) {
        auto ws = GetwebservicePortType(fake.url(c.suffix), false, "", settingsFromIni());
        ws.getVentasCredito("h", "d", "a", "b");
        // The last recorded request belongs to the call just made, since the fake is shared by the
        // three cases and its list keeps growing.
        EXPECT_EQ(fake.server().requests().back().target, c.target) << c.suffix;
    }
    EXPECT_EQ(fake.descriptionReads(), 0u);
    EXPECT_THROW(GetwebservicePortType("", false, "", settingsFromIni()), Error);
}

TEST(webservicePortType, TwoItemsGiveTwoRecordsWithTheirTexts) {
    Fake fake;
    fake.answer("getAgrupacionVenta",
                array("VentaDespachador", 2,
                      item({{"bomba", "1"}, {"producto", "MAGNA"}, {"cantidad", "1,234.500"}, {"importe", "22,839.25"},
                            {"error", ""}},
                           "VentaDespachador") +
                          item({{"bomba", "2"}, {"producto", "DIESEL"}, {"cantidad", "80.000"}, {"importe", "1,880.00"},
                                {"error", ""}},
                               "VentaDespachador")));
    auto ws = GetwebservicePortType(fake.url("?wsdl"), true, "", settingsFromIni());
    auto v = ws.getAgrupacionVenta("10.0.0.5", "DESP07", "2024-05-01 06:00", "2024-05-01 14:00");
    ASSERT_EQ(v.size(), 2u);
    EXPECT_EQ(v[0].bomba, "1");
    EXPECT_EQ(v[0].producto, "MAGNA");
    // Quantities and amounts keep their thousands comma, because they are passed on as text. Code
    // that needs a number has to deal with the comma itself.
    EXPECT_EQ(v[0].cantidad, "1,234.500");
    EXPECT_EQ(v[0].importe, "22,839.25");
    EXPECT_EQ(v[1].producto, "DIESEL");
    EXPECT_EQ(v[1].error, "");

    auto c = fake.calls().at(0);
    // at(0) is the first operation call; the description read is not among the calls, though it
    // does appear in the server's requests.
    EXPECT_EQ(c.http.header("soapaction"), "\"" + kNs + "#getAgrupacionVenta\"");
    EXPECT_EQ(std::string(c.operation.attribute("xmlns:ns1").value()), kNs);
    EXPECT_EQ(SoapCall::names(c.operation), (Names{"host", "despachador", "fecha_hora_inicial", "fecha_hora_final"}));
    EXPECT_STREQ(c.at("host").text().get(), "10.0.0.5");
    EXPECT_STREQ(c.at("despachador").text().get(), "DESP07");
    EXPECT_STREQ(c.at("fecha_hora_inicial").text().get(), "2024-05-01 06:00");
    EXPECT_STREQ(c.at("fecha_hora_final").text().get(), "2024-05-01 14:00");
}

TEST(webservicePortType, CreditSalesAndTheNoDataItem) {
    Fake fake;
    auto ws = GetwebservicePortType(fake.url("?wsdl"), true, "", settingsFromIni());
    // The answer is set after the client was built and replaced further down, so the fake looks it
    // up at each call and one client serves both halves.
    fake.answer("getVentasCredito",
                array("VentasCredito", 1,
                      item({{"cliente", "105"}, {"ticket", "88123"}, {"producto", "MAGNA"}, {"cantidad", "40.00"},
                            {"precio", "22.50"}, {"importe", "900.00"}, {"fecha_hora", "2024-05-01 07:12:33"},
                            {"error", ""}},
                           "VentasCredito")));
    auto v = ws.getVentasCredito("h", "d", "a", "b");
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].cliente, "105");
    EXPECT_EQ(v[0].ticket, "88123");
    EXPECT_EQ(v[0].fecha_hora, "2024-05-01 07:12:33");
    EXPECT_EQ(SoapCall::names(fake.calls().at(0).operation),
              (Names{"host", "despachador", "fecha_hora_inicial", "fecha_hora_final"}));

    fake.answer("getVentasCredito",
                array("VentasCredito", 1, item({{"error", "No se encontro informacion para el despachador"}}, "VentasCredito")));
    auto none = ws.getVentasCredito("h", "d", "a", "b");
    // Having no data is reported as one record with its error filled in, not as an empty vector.
    // Callers must look at error before they use a row, as testing for empty() is not enough.
    ASSERT_EQ(none.size(), 1u);
    EXPECT_NE(none[0].error.find("No se encontro informacion"), std::string::npos);
    // The item carried no ticket element at all; a missing field reads as an empty string.
    EXPECT_EQ(none[0].ticket, "");
}

TEST(webservicePortType, TheNamespaceHostIsASetting) {
    std::string url = "http://estacion01/WS/Tornavel/VentaDespachador";
    Fake fake("urn:" + url);
    fake.answer("getAgrupacionVenta", array("VentaDespachador", 0, ""));
    // The setting changes the host inside the namespace only. The connection still goes to the
    // fake's own address, as the recorded call shows.
    auto ws = GetwebservicePortType(fake.url("?wsdl"), true, "",
                                    settingsFromIni("[services]\nventas_namespace_host = estacion01\n"));
    ws.getAgrupacionVenta("h", "d", "a", "b");
    EXPECT_EQ(fake.calls().at(0).http.header("soapaction"), "\"urn:" + url + "#getAgrupacionVenta\"");
    // The default namespace is not the one this station answers to.
    EXPECT_THROW(GetwebservicePortType(fake.url("?wsdl"), true, "", settingsFromIni()).getAgrupacionVenta("h", "d", "a", "b"),
                 Error);
}


// The station declares ISO-8859-1: its texts arrive in that encoding, in the XML declaration or
// only in the content type, and are read as the same characters.
TEST(webservicePortType, Latin1AnswersAreReadAsTheirCharacters) {
    Fake fake;
    auto ws = GetwebservicePortType(fake.url("?wsdl"), true, "", settingsFromIni());
    // In ISO-8859-1 the byte C9 is É and F3 is ó. A hex escape takes in every hex digit that
    // follows it, so these work because S and n are not hex digits; before a letter such as A the
    // literal would have to be split.
    std::string latin1Item = "<item><bomba>1</bomba><producto>DI\xC9SEL</producto><cantidad>1</cantidad>"
                             "<importe>2</importe><error>Informaci\xF3n parcial</error></item>";
    // Written by hand instead of through array(), so neither the return element nor its item
    // carries type attributes; the records must be read without them.
    std::string envelope =
        "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\"><SOAP-ENV:Body>"
        "<ns1:getAgrupacionVentaResponse xmlns:ns1=\"" + kNs + "\"><return>" + latin1Item +
        "</return></ns1:getAgrupacionVentaResponse></SOAP-ENV:Body></SOAP-ENV:Envelope>";
    struct Case {
        std::string body, contentType;
    };
    // The encoding is named only in the declaration, then only in the content type, then in quotes
    // and lower case beside a declaration that names none.
    for (const Case& c : {Case{"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" + envelope, "text/xml"},
                          Case{envelope, "text/xml; charset=ISO-8859-1"},
                          Case{"<?xml version=\"1.0\"?>" + envelope, "text/xml; charset=\"iso-8859-1\""}}) {
        // The raw answer sends these bytes as they stand and replaces the one from the previous
        // turn.
        fake.answerRaw("getAgrupacionVenta", test::FakeHttpResponse::text(200, c.body, c.contentType));
        auto v = ws.getAgrupacionVenta("h", "d", "a", "b");
        ASSERT_EQ(v.size(), 1u) << c.contentType;
        // The result is compared with this source's own text, so the single byte that arrived must
        // have been converted, not copied through.
        EXPECT_EQ(v[0].producto, "DIÉSEL") << c.contentType;
        EXPECT_EQ(v[0].error, "Información parcial") << c.contentType;
    }
}


// One hung peer must not stall a server thread: connect and stall time-outs are always set.
TEST(webservicePortType, TheClientHasTimeOuts) {
    Fake fake;
    // No call is made here: the limits are fixed when the client is built, and 0 would fail any of
    // the three checks.
    auto ws = GetwebservicePortType(fake.url(), false, "", settingsFromIni());
    EXPECT_GT(ws.http().connectTimeoutMs, 0);
    EXPECT_GT(ws.http().idleTimeoutMs, 0);
    EXPECT_GT(ws.http().timeoutMs, 0);
}

}  // namespace
}  // namespace zf
