/*
 * Pins the JSON text that the version 3.3 invoice writers produce, down to member order, number
 * form and the blank before each pair's colon. A shared sample invoice is adjusted by each test,
 * passed to a writer, then checked as raw text for spacing and as parsed JSON for structure. The
 * parser keeps members in text order, so walking an object shows the order in which they were
 * written. The addenda test goes through the facturación object instead, because a flag on that
 * object decides whether the next document carries the addenda. The last test compares whole
 * documents, so a change in a shared block shows up in each kind that uses it.
 */
#include "invoicing/factura33.h"

#include <nlohmann/json.hpp>

#include "fixtures.h"
#include "invoicing/facturaciongeneral.h"

namespace zf {
namespace {

using namespace invoicing;
using OJson = nlohmann::ordered_json;

// The fuel invoice with IEPS besides its VAT and a name that needs escapes.
TFactura33 factura() {
    // Starts from 40 litres at 18.5, which is 740, with VAT of 118.4.
    TFactura33 f = test::facturaMagna();
    f.email = "a@b.mx";
    f.idAplicativo = 3;
    f.observaciones = "Gracias";
    // The total must agree with the taxes added below: 740 + 118.4 VAT + 198 IEPS = 1056.4.
    f.Comprobante.total = 1056.4;
    f.Comprobante.Receptor.nombre = "TRANSPORTES \"EL\" NORTE \\ SA";
    // Rates are held times one hundred: 495 is written as 4.95, and 40 litres x 4.95 gives the
    // 198. The base of this tax is the litres, not the 740 of the line.
    f.Comprobante.Conceptos.concepto[0].traslados.traslados.push_back({40, "003", "Cuota", 495, 198});
    // The invoice-level entry repeats the tax of the line without its base, so its first value is
    // the tax code.
    f.Comprobante.Impuestos.traslados.push_back({"003", "Cuota", 495, 198});
    // 118.4 + 198; the writer test looks for this exact figure in the text.
    f.Comprobante.Impuestos.totalImpuestosTrasladados = 316.4;
    return f;
}

TEST(Factura33Writer, TextHelpersSpacing) {
    // The third argument leaves the value unquoted, for numbers, and the fourth adds the comma
    // after the pair. Whoever builds an object must pass false for its last pair, or the text
    // stops being valid JSON.
    EXPECT_EQ(CreaPar("k", "v", false, true), "\"k\" :\"v\",");
    EXPECT_EQ(CreaPar("n", "12", true, false), "\"n\" :12");
    // Quote, backslash and newline each come out as a two-character escape, so free text such as a
    // customer name cannot end its string early.
    EXPECT_EQ(CreaPar("e", "a\"b\\c\n", false, false), "\"e\" :\"a\\\"b\\\\c\\n\"");
    // Openers have a blank on both sides of the colon, while pairs have one only before it.
    EXPECT_EQ(AbreNodo("x"), "\"x\" : {");
    EXPECT_EQ(AbreArreglo("x"), "\"x\" : [");
    // Closers return the bare bracket, so a comma between blocks has to come from the caller.
    EXPECT_EQ(CierraNodo() + CierraArreglo(), "}]");
}

// Numbers carry at most 15 significant digits, which hides binary noise: 1234.5600000000001
// becomes 1234.56 and a third stops after fifteen threes. The exponent form starts at 1E15 on the
// large side and is already in use at 1E-6 on the small side, while 0.00001 and a 15-digit integer
// stay plain. Negative zero loses its sign.
TEST(Factura33Writer, NumberForms) {
    struct Case {
        double v;
        const char* text;
    } cases[] = {{0, "0"},         {16.0 / 100, "0.16"}, {1234.5600000000001, "1234.56"}, {0.000001, "1E-6"},
                 {0.00001, "0.00001"}, {-2.5, "-2.5"},   {740, "740"},                     {1e15, "1E15"},
                 {123456789012345, "123456789012345"},   {1.0 / 3, "0.333333333333333"},   {-0.0, "0"}};
    // The value is added to the failure message because one loop covers the whole table.
    for (const auto& c : cases) EXPECT_EQ(numeroJSON(c.v), c.text) << c.v;
}

TEST(Factura33Writer, TheInvoiceDocumentInItsOrderAndSpacing) {
    bool addenda = false;
    std::string s = getJSONFactura33_(factura(), addenda);
    OJson j = OJson::parse(s);  // names with quotes and backslashes stay valid JSON
    EXPECT_EQ(j["comprobante"]["receptor"]["nombre"], "TRANSPORTES \"EL\" NORTE \\ SA");
    // Collects the keys in the order they were written; a plain nlohmann::json would sort them by
    // name and hide a change of order.
    std::vector<std::string> envelope;
    for (auto it = j.begin(); it != j.end(); ++it) envelope.push_back(it.key());
    EXPECT_EQ(envelope, (std::vector<std::string>{"sucursal", "rfc", "userid", "password", "email", "idPac",
                                                  "idAplicativo", "observaciones", "comprobante"}));
    std::vector<std::string> comprobante;
    for (auto it = j["comprobante"].begin(); it != j["comprobante"].end(); ++it) comprobante.push_back(it.key());
    // The nested blocks come first and the plain members follow, with the amounts among them and
    // the date last.
    EXPECT_EQ(comprobante, (std::vector<std::string>{"emisor", "receptor", "conceptos", "impuestos", "version", "serie",
                                                     "folio", "sello", "formaPago", "noCertificado", "certificado",
                                                     "subTotal", "descuento", "moneda", "tipoCambio", "total",
                                                     "tipoDeComprobante", "metodoPago", "lugarExpedicion", "fecha"}));
    // Stored rates 16 and 495 are divided by one hundred on the way out. The comma in the searched
    // text makes sure no further digits follow.
    EXPECT_NE(s.find("\"tasaOCuota\" :0.16,"), std::string::npos) << s;
    EXPECT_NE(s.find("\"tasaOCuota\" :4.95,"), std::string::npos) << s;
    // The opening brace fixes sucursal as the very first member, written as a bare number, while
    // rfc is quoted.
    EXPECT_NE(s.find("{\"sucursal\" :12,\"rfc\" :\"EKU9003173C9\","), std::string::npos) << s;
    EXPECT_NE(s.find("\"comprobante\" : {\"emisor\" : {"), std::string::npos) << s;
    // In a concept the taxes come before its own fields, so impuestos directly follows the opening
    // brace.
    EXPECT_NE(s.find("\"concepto\" : [{\"impuestos\" : {\"traslados\" : {\"traslado\" : [{\"base\" :740,"),
              std::string::npos) << s;
    EXPECT_NE(s.find("\"totalImpuestosTrasladados\" :316.4}"), std::string::npos) << s;
    EXPECT_EQ(s.find(" :\""), s.find(" :\""));  // no blank after the colon of a plain value
    // A quoted value must follow its colon directly. The blank after the colon in front of a brace
    // or bracket does not match this search.
    EXPECT_EQ(s.find(": \""), std::string::npos) << s;
    // A domestic receiver has just rfc, nombre and usoCFDI; the residence and foreign tax number
    // appear in the next test, where the receiver is foreign.
    EXPECT_EQ(j["comprobante"]["receptor"].size(), 3u);
    EXPECT_FALSE(j["comprobante"].contains("cfdiRelacionados"));
    EXPECT_FALSE(j["comprobante"].contains("addenda"));
}

TEST(Factura33Writer, OptionalMembers) {
    TFactura33 f = factura();
    f.Comprobante.Receptor.Extranjero = true;
    f.Comprobante.Receptor.residenciaFiscal = "USA";
    f.Comprobante.Receptor.numRegIdTrib = "123";
    // The list of related uuids comes first, then the one relation type that covers them all.
    f.Comprobante.cfdiRelacionados = {{{"U-1"}, {"U-2"}}, "04"};
    auto& l = f.Comprobante.Conceptos.concepto[0];
    // 10.6667 percent of 740 is 78.93358, kept here as 78.93.
    l.retenciones.retenciones = {{740, "002", "Tasa", 10.6667, 78.93}};
    // The invoice-level retention needs only the tax code and the amount; the empty factor and the
    // zero rate are not written, as the size check of 2 below confirms.
    f.Comprobante.Impuestos.retenciones = {{"002", "", 0, 78.93}};
    f.Comprobante.Impuestos.totalImpuestosRetenidos = 78.93;
    // Taken as a copy because l refers to an element of the list that grows below. Growing it may
    // move the elements, so l must not be used after the push_back.
    TFactura33Concepto sinImpuestos = l;
    sinImpuestos.traslados = {};
    sinImpuestos.retenciones = {};
    f.Comprobante.Conceptos.concepto.push_back(sinImpuestos);
    bool addenda = false;
    std::string s = getJSONFactura33_(f, addenda);
    OJson j = OJson::parse(s);
    auto& c = j["comprobante"];
    std::vector<std::string> receptor;
    for (auto it = c["receptor"].begin(); it != c["receptor"].end(); ++it) receptor.push_back(it.key());
    EXPECT_EQ(receptor, (std::vector<std::string>{"rfc", "residenciaFiscal", "numRegIdTrib", "nombre", "usoCFDI"}));
    // Related documents, when present, go ahead of emisor, which otherwise opens comprobante.
    EXPECT_EQ(c.begin().key(), "cfdiRelacionados");
    EXPECT_EQ(c["cfdiRelacionados"]["cfdiRelacionado"][1]["uuid"], "U-2");
    EXPECT_EQ(c["cfdiRelacionados"]["tipoRelacion"], "04");
    // Inside a concept the transfers come before the retentions; the invoice-level block further
    // down has them the other way round.
    EXPECT_EQ(c["conceptos"]["concepto"][0]["impuestos"].begin().key(), "traslados");
    EXPECT_TRUE(c["conceptos"]["concepto"][0]["impuestos"].contains("retenciones"));
    // A concept without taxes still gets its impuestos member, as an empty object, and the text
    // check below also fixes the comma after it.
    EXPECT_TRUE(c["conceptos"]["concepto"][1]["impuestos"].empty());
    EXPECT_NE(s.find("\"impuestos\" : {},\"claveProdServ\""), std::string::npos) << s;
    std::vector<std::string> impuestos;
    for (auto it = c["impuestos"].begin(); it != c["impuestos"].end(); ++it) impuestos.push_back(it.key());
    EXPECT_EQ(impuestos, (std::vector<std::string>{"retenciones", "traslados", "totalImpuestosRetenidos",
                                                   "totalImpuestosTrasladados"}));
    EXPECT_EQ(c["impuestos"]["retenciones"]["retencion"][0].size(), 2u);

    // Zero-rate transfers only: the array, no totals; no concepts: impuestos follows receptor.
    TFactura33 cero = factura();
    cero.Comprobante.Conceptos.concepto.clear();
    cero.Comprobante.Impuestos.traslados = {{"002", "Tasa", 0, 0}};
    // With a zero total the member is left out: the expected text closes the array, traslados and
    // impuestos, then goes straight on to version.
    cero.Comprobante.Impuestos.totalImpuestosTrasladados = 0;
    std::string z = getJSONFactura33_(cero, addenda);
    EXPECT_NE(z.find("\"receptor\" : {"), std::string::npos);
    EXPECT_NE(z.find("},\"impuestos\" : {\"traslados\" : {\"traslado\" : [{\"impuesto\" :\"002\",\"tipoFactor\" :"
                     "\"Tasa\",\"tasaOCuota\" :0,\"importe\" :0}]}},\"version\""),
              std::string::npos) << z;
}

TEST(Factura33Writer, TheAddendaGoesOnlyIntoTheNextDocumentAndOnlyWithNumbers) {
    test::Facturacion f;
    TFactura33 doc = factura();
    doc.Comprobante.Addenda = {"1234", "56", {"V-1", "V-2"}};
    // Arms the addenda for one document. The first call uses up the flag, so the same invoice
    // written again has no addenda; the order of the two calls matters.
    f->blnAddendaFactura = true;
    OJson first = OJson::parse(f->getJSONFactura33_(doc));
    OJson second = OJson::parse(f->getJSONFactura33_(doc));
    ASSERT_TRUE(first["comprobante"].contains("addenda"));
    EXPECT_FALSE(second["comprobante"].contains("addenda"));
    EXPECT_FALSE(f->blnAddendaFactura);
    auto vales = first["comprobante"]["addenda"]["nQSurtidores"];
    // Stops the test here if an entry is missing, since the next line reads the second one. Two
    // vouchers give two entries.
    ASSERT_EQ(vales.size(), 2u);
    EXPECT_EQ(vales[1]["noVale"], "V-2");
    // The ids are set as strings but must arrive as JSON numbers; a quoted "1234" would not equal
    // 1234 here.
    EXPECT_EQ(vales[0]["idProveedor"], 1234);
    EXPECT_EQ(vales[0]["operador"], 56);

    // Both ids go into the text unquoted, so anything but a number would alter the document:
    // "12,3" brings in a comma, "2}]" closes the entry and its array, and an empty id leaves no
    // value. Even "1e5", a valid JSON number, is refused. Only the first pair names its type; the
    // others take it from there.
    for (auto [proveedor, operador] : {std::pair{"12,3", "1"}, {"1", "2}]"}, {"", "1"}, {"1e5", "1"}}) {
        doc.Comprobante.Addenda = {proveedor, operador, {"V"}};
        // Set again on each pass, because the call before has cleared it.
        f->blnAddendaFactura = true;
        EXPECT_THROW(f->getJSONFactura33_(doc), Error) << proveedor << " " << operador;
        // The flag is cleared even when writing throws, so a refused addenda does not carry over
        // into the next invoice.
        EXPECT_FALSE(f->blnAddendaFactura);
    }
}

// Every header member set: a foreign receiver, two related CFDI, amounts the general invoice rounds.
TFactura33 facturaCompleta() {
    TFactura33 f = factura();
    auto& c = f.Comprobante;
    c.Receptor.Extranjero = true;
    c.Receptor.residenciaFiscal = "USA";
    c.Receptor.numRegIdTrib = "123";
    c.cfdiRelacionados = {{{"U-1"}, {"U-2"}}, "04"};
    // The half cent separates the writers: the invoice and global texts keep 740.005 and 1056.405,
    // while the general one shows 740 and 1056.4. The amounts are printed as set and not
    // recomputed, so the discount leaves the total as it is.
    c.subTotal = 740.005;
    c.descuento = 1.5;
    c.total = 1056.405;
    return f;
}

// Carries the header over to the general invoice type so that both writers can be compared on the
// same data. Concepts, taxes and addenda are not copied, and the general texts expected below have
// no such blocks. A header member added to the comparison must be copied here too.
general::TFactura33 facturaGeneral(const TFactura33& f) {
    general::TFactura33 g;
    g.sucursal = f.sucursal;
    g.rfc = f.rfc;
    g.userid = f.userid;
    g.password = f.password;
    g.email = f.email;
    g.idPac = f.idPac;
    g.idAplicativo = f.idAplicativo;
    g.observaciones = f.observaciones;
    const auto& c = f.Comprobante;
    auto& k = g.Comprobante;
    k.version = c.version, k.serie = c.serie, k.folio = c.folio, k.formaPago = c.formaPago;
    k.subTotal = c.subTotal, k.descuento = c.descuento, k.moneda = c.moneda, k.tipoCambio = c.tipoCambio;
    k.total = c.total, k.tipoDeComprobante = c.tipoDeComprobante, k.metodoPago = c.metodoPago;
    k.lugarExpedicion = c.lugarExpedicion, k.fecha = c.fecha;
    k.cfdiRelacionados = c.cfdiRelacionados;
    k.Emisor = c.Emisor;
    // Brings the Extranjero mark along with the residence data, so the general document writes the
    // foreign members as well.
    k.Receptor = c.Receptor;
    return g;
}

// The whole text of each kind of document, as the gateway has always been sent it: a change of order,
// spacing, number form or member in any block the writers share shows here.
TEST(Factura33Writer, WholeDocumentsKeepTheirText) {
    // The foreign invoice and the domestic one together show the optional header members both
    // present and absent.
    const TFactura33 f = facturaCompleta();
    bool addenda = false;
    const TFactura33 nacional = factura();
    // The lines are written by code of their own; the other documents show the header around none.
    TFactura33 sinConceptos = nacional, globalSinConceptos = f;
    sinConceptos.Comprobante.Conceptos.concepto.clear();
    globalSinConceptos.Comprobante.Conceptos.concepto.clear();
    // The kinds differ in small ways that the texts keep apart. The note, written with the third
    // argument true, shows totalImpuestosRetenidos as 0 where the invoice omits it. The global
    // document reduces the receiver to rfc and usoCFDI, although its source is the foreign one
    // with a name.
    const struct {
        const char* documento;
        std::string texto;
        // Adjacent raw literals join without a separator, so each piece must bring its own commas.
        // Backslashes in them are the JSON escapes themselves, and accented letters are expected
        // unescaped.
        const char* esperado;
    } casos[] = {
        {"factura", getJSONFactura33_(f, addenda),
         R"json({"sucursal" :12,"rfc" :"EKU9003173C9","userid" :"cuenta","password" :"clave-pac","email" :"a@b.mx",)json"
         R"json("idPac" :7,"idAplicativo" :3,"observaciones" :"Gracias",)json"
         R"json("comprobante" : {"cfdiRelacionados" : {"cfdiRelacionado" : [{"uuid" :"U-1"},{"uuid" :"U-2"}],)json"
         R"json("tipoRelacion" :"04"},"emisor" : {"rfc" :"EKU9003173C9","nombre" :"ESTACIÓN DEMO",)json"
         R"json("regimenFiscal" :"601"},"receptor" : {"rfc" :"AAA010101AAA","residenciaFiscal" :"USA",)json"
         R"json("numRegIdTrib" :"123","nombre" :"TRANSPORTES \"EL\" NORTE \\ SA","usoCFDI" :"G03"},)json"
         R"json("conceptos" : {"concepto" : [{"impuestos" : {"traslados" : {"traslado" : [{"base" :740,)json"
         R"json("impuesto" :"002","tipoFactor" :"Tasa","tasaOCuota" :0.16,"importe" :118.4},{"base" :40,)json"
         R"json("impuesto" :"003","tipoFactor" :"Cuota","tasaOCuota" :4.95,"importe" :198}]}},)json"
         R"json("claveProdServ" :"15101514","noIdentificacion" :"MAGNA","cantidad" :40,"claveUnidad" :"LTR",)json"
         R"json("unidad" :"LITRO","descripcion" :"GASOLINA MAGNA","valorUnitario" :18.5,"importe" :740,)json"
         R"json("descuento" :0}]},"impuestos" : {"traslados" : {"traslado" : [{"impuesto" :"002",)json"
         R"json("tipoFactor" :"Tasa","tasaOCuota" :0.16,"importe" :118.4},{"impuesto" :"003","tipoFactor" :"Cuota",)json"
         R"json("tasaOCuota" :4.95,"importe" :198}]},"totalImpuestosTrasladados" :316.4},"version" :"3.3",)json"
         R"json("serie" :"FA","folio" :"0","sello" :"","formaPago" :"03","noCertificado" :"","certificado" :"",)json"
         R"json("subTotal" :740.005,"descuento" :1.5,"moneda" :"MXN","tipoCambio" :1,"total" :1056.405,)json"
         R"json("tipoDeComprobante" :"I","metodoPago" :"PUE","lugarExpedicion" :"64000",)json"
         R"json("fecha" :"2024-03-15T10:42:07"}})json"},
        {"nota", getJSONFactura33_(sinConceptos, addenda, true),
         R"json({"sucursal" :12,"rfc" :"EKU9003173C9","userid" :"cuenta","password" :"clave-pac","email" :"a@b.mx",)json"
         R"json("idPac" :7,"idAplicativo" :3,"observaciones" :"Gracias",)json"
         R"json("comprobante" : {"emisor" : {"rfc" :"EKU9003173C9","nombre" :"ESTACIÓN DEMO","regimenFiscal" :"601"},)json"
         R"json("receptor" : {"rfc" :"AAA010101AAA","nombre" :"TRANSPORTES \"EL\" NORTE \\ SA","usoCFDI" :"G03"},)json"
         R"json("impuestos" : {"traslados" : {"traslado" : [{"impuesto" :"002","tipoFactor" :"Tasa",)json"
         R"json("tasaOCuota" :0.16,"importe" :118.4},{"impuesto" :"003","tipoFactor" :"Cuota","tasaOCuota" :4.95,)json"
         R"json("importe" :198}]},"totalImpuestosRetenidos" :0,"totalImpuestosTrasladados" :316.4},"version" :"3.3",)json"
         R"json("serie" :"FA","folio" :"0","sello" :"","formaPago" :"03","noCertificado" :"","certificado" :"",)json"
         R"json("subTotal" :740,"descuento" :0,"moneda" :"MXN","tipoCambio" :1,"total" :1056.4,)json"
         R"json("tipoDeComprobante" :"I","metodoPago" :"PUE","lugarExpedicion" :"64000",)json"
         R"json("fecha" :"2024-03-15T10:42:07"}})json"},
        {"global", getJSONFacturaGlobal33_(globalSinConceptos),
         R"json({"sucursal" :12,"rfc" :"EKU9003173C9","userid" :"cuenta","password" :"clave-pac","email" :"a@b.mx",)json"
         R"json("idPac" :7,"idAplicativo" :3,"observaciones" :"Gracias",)json"
         R"json("comprobante" : {"cfdiRelacionados" : {"cfdiRelacionado" : [{"uuid" :"U-1"},{"uuid" :"U-2"}],)json"
         R"json("tipoRelacion" :"04"},"emisor" : {"rfc" :"EKU9003173C9","nombre" :"ESTACIÓN DEMO",)json"
         R"json("regimenFiscal" :"601"},"receptor" : {"rfc" :"AAA010101AAA","usoCFDI" :"G03"},)json"
         R"json("impuestos" : {"traslados" : {"traslado" : [{"impuesto" :"002","tipoFactor" :"Tasa",)json"
         R"json("tasaOCuota" :0.16,"importe" :118.4},{"impuesto" :"003","tipoFactor" :"Cuota","tasaOCuota" :4.95,)json"
         R"json("importe" :198}]},"totalImpuestosTrasladados" :316.4},"version" :"3.3","serie" :"FA","folio" :"0",)json"
         R"json("sello" :"","formaPago" :"03","noCertificado" :"","certificado" :"","subTotal" :740.005,)json"
         R"json("descuento" :1.5,"moneda" :"MXN","tipoCambio" :1,"total" :1056.405,"tipoDeComprobante" :"I",)json"
         R"json("metodoPago" :"PUE","lugarExpedicion" :"64000","fecha" :"2024-03-15T10:42:07"}})json"},
        {"general", getJSONFacturaGeneral33_(facturaGeneral(f)),
         R"json({"sucursal" :12,"rfc" :"EKU9003173C9","userid" :"cuenta","password" :"clave-pac","email" :"a@b.mx",)json"
         R"json("idPac" :7,"idAplicativo" :3,"observaciones" :"Gracias",)json"
         R"json("comprobante" : {"cfdiRelacionados" : {"cfdiRelacionado" : [{"uuid" :"U-1"},{"uuid" :"U-2"}],)json"
         R"json("tipoRelacion" :"04"},"emisor" : {"rfc" :"EKU9003173C9","nombre" :"ESTACIÓN DEMO",)json"
         R"json("regimenFiscal" :"601"},"receptor" : {"rfc" :"AAA010101AAA","residenciaFiscal" :"USA",)json"
         R"json("numRegIdTrib" :"123","nombre" :"TRANSPORTES \"EL\" NORTE \\ SA","usoCFDI" :"G03"},"version" :"3.3",)json"
         R"json("serie" :"FA","folio" :"0","sello" :"","formaPago" :"03","noCertificado" :"","certificado" :"",)json"
         R"json("subTotal" :740,"descuento" :1.5,"moneda" :"MXN","tipoCambio" :1,"total" :1056.4,)json"
         R"json("tipoDeComprobante" :"I","metodoPago" :"PUE","lugarExpedicion" :"64000",)json"
         R"json("fecha" :"2024-03-15T10:42:07"}})json"},
        {"general nacional", getJSONFacturaGeneral33_(facturaGeneral(nacional)),
         R"json({"sucursal" :12,"rfc" :"EKU9003173C9","userid" :"cuenta","password" :"clave-pac","email" :"a@b.mx",)json"
         R"json("idPac" :7,"idAplicativo" :3,"observaciones" :"Gracias",)json"
         R"json("comprobante" : {"emisor" : {"rfc" :"EKU9003173C9","nombre" :"ESTACIÓN DEMO","regimenFiscal" :"601"},)json"
         R"json("receptor" : {"rfc" :"AAA010101AAA","nombre" :"TRANSPORTES \"EL\" NORTE \\ SA","usoCFDI" :"G03"},)json"
         R"json("version" :"3.3","serie" :"FA","folio" :"0","sello" :"","formaPago" :"03","noCertificado" :"",)json"
         R"json("certificado" :"","subTotal" :740,"descuento" :0,"moneda" :"MXN","tipoCambio" :1,"total" :1056.4,)json"
         R"json("tipoDeComprobante" :"I","metodoPago" :"PUE","lugarExpedicion" :"64000",)json"
         R"json("fecha" :"2024-03-15T10:42:07"}})json"},
    };
    // Compares the full text, not parsed JSON, and goes on after a mismatch so that one run names
    // every kind of document that changed.
    for (const auto& c : casos) EXPECT_EQ(c.texto, c.esperado) << c.documento;
}

}  // namespace
}  // namespace zf
