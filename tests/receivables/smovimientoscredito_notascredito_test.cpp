/*
 * Checks how a credit note on a stamped invoice, or on a customer's advance, is stamped, stored,
 * applied and later cancelled, with fakes standing for the two outside stamping services. A case
 * drives a module with a fixed clock and then compares what the fake received with what the
 * database holds: the note, its lines, its receivable document, the application and the record in
 * timbrados. The fixtures build on one another: the first creates the company, its account and
 * invoice 70, the second switches to the provider route, the third adds an advance. A stamping
 * record is committed as PEN before the outside call, holds the reply as TIM and becomes ALM once
 * the note is stored. The later cases break the flow between those states and expect one stamp and
 * one note in the end.
 */
#include <pugixml.hpp>

#include <cmath>
#include <thread>

#include "links.h"
#include "core/wire.h"
#include "db/connection.h"
#include "fake_gateway.h"
#include "fake_soap.h"
#include "fixtures.h"
#include "sessions.h"

namespace zf {
namespace {

using test::FakeDigiFact;
using test::FakeGateway;
using test::FakeHttpResponse;
using test::Movimientos;

int64_t cuenta(const std::string& q) { return test::sql().value<int64_t>(q); }

const std::string kUF = "AAAAAAAA-1111-4111-A111-111111111111";  // the invoice
const std::string kUA = "BBBBBBBB-2222-4222-A222-222222222222";  // the advance's invoice
// An error raised inside the gateway route is wrapped twice, first by the inner method and then by
// generarNotaCredito. The check for a configured PAC fails before the route is chosen, so its
// message has the outer name alone.
const std::string kCoreJX = "TdmSMovimientosCredito.generarNotaCredito. Error: Error en "
                            "TdmSMovimientosCredito.generarNotaCreditoCoreJX33. ";

struct Linea {
    std::string descripcion;
    double subtotal, precio, porc, iva, ret_iva = 0, ret_isr = 0;
    std::string clave = "15101514";
    double cantidad = 7.5;
};

// Builds the note's lines as the client sends them, a dataset in stream form. The values in
// appendRow follow the order of the columns declared here, so a new column needs its value at the
// same place.
Bytes detalle(const std::vector<Linea>& ls) {
    Table t({{"nota_credito_id", FieldKind::Integer}, {"renglon", FieldKind::Integer},
             {"tipo_producto", FieldKind::String, 3}, {"unidad", FieldKind::String, 50},
             {"cantidad", FieldKind::Float}, {"descripcion", FieldKind::String, 100}, {"iva", FieldKind::Float},
             {"precio_unitario", FieldKind::Float}, {"importe", FieldKind::Float},
             {"precio_unitario_iva", FieldKind::Float}, {"subtotal", FieldKind::Float},
             {"importe_iva", FieldKind::Float}, {"ret_iva", FieldKind::Float}, {"ret_isr", FieldKind::Float},
             {"ret_ieps", FieldKind::Float}, {"cfs", FieldKind::String, 300}, {"empresa_id", FieldKind::Integer},
             {"estatus", FieldKind::String, 3}, {"borrar", FieldKind::Boolean},
             {"claveprodserv", FieldKind::String, 15}, {"claveunidadmedida", FieldKind::String, 8},
             {"porc_iva", FieldKind::Float}, {"calcpu", FieldKind::Float}});
    int n = 0;
    // renglon counts from 1 and nota_credito_id stays 0, because the note has no id yet. The
    // derived figures follow from the line: a subtotal of 100 with 16 of VAT gives an importe of
    // 116, and a price of 25 at 16 percent gives a precio_unitario_iva of 29.
    for (const Linea& l : ls)
        t.appendRow({int32_t(0), int32_t(++n), "P", "LITRO", l.cantidad, l.descripcion, l.iva, l.precio, l.subtotal + l.iva,
                     l.precio * (1 + l.porc / 100), l.subtotal, l.iva, l.ret_iva, l.ret_isr, 0.0, "cfs", int32_t(1),
                     "APL", false, l.clave, "LTR", l.porc, 0.0});
    return Bytes{tableToStream(t)};
}

// The tax authority's arithmetic no schema holds: the line taxes add up to the document's, and the total is
// the subtotal less the discount plus the transfers less the withholdings. "" when it holds.
std::string aritmetica(const std::string& xml) {
    pugi::xml_document d;
    if (!d.load_string(xml.c_str())) return "no es XML";
    pugi::xml_node c = d.document_element();
    // Sums of the taxes found in the lines, compared below with the totals the document states.
    double tras = 0, ret = 0;
    for (pugi::xml_node k : c.child("cfdi:Conceptos").children("cfdi:Concepto")) {
        for (pugi::xml_node t : k.child("cfdi:Impuestos").child("cfdi:Traslados").children())
            tras += t.attribute("Importe").as_double();
        for (pugi::xml_node t : k.child("cfdi:Impuestos").child("cfdi:Retenciones").children())
            ret += t.attribute("Importe").as_double();
    }
    // pugixml answers a missing node or attribute with an empty one that reads as 0. A document
    // without withholdings therefore compares 0 with 0 and needs no special case.
    pugi::xml_node im = c.child("cfdi:Impuestos");
    const double dt = im.attribute("TotalImpuestosTrasladados").as_double(),
                 dr = im.attribute("TotalImpuestosRetenidos").as_double();
    // Half a cent of tolerance absorbs the binary error of adding doubles and still catches a
    // difference of one cent.
    if (std::fabs(dt - tras) >= 0.005) return "traslados";
    if (std::fabs(dr - ret) >= 0.005) return "retenciones";
    // For the usual note this is 150 - 0 + 16 - 10.67 = 155.33.
    const double total = c.attribute("SubTotal").as_double() - c.attribute("Descuento").as_double() + dt - dr;
    if (std::fabs(total - c.attribute("Total").as_double()) >= 0.005) return "total";
    return "";
}

// Base of the note tests: company 1 with a gateway account, customer 10 and one stamped invoice of
// 1160. The database has the same content before each case, so the helpers can compare with fixed
// figures.
class NotaCreditoTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::cxcBase();
        auto& s = test::sql();
        s.exec("update empresas set rfc = 'EKU9003173C9', razon_social = 'ESTACION DEMO', claveregimen = '601', "
               "cp = '64000' where empresa_id = 1");
        // Two addresses separated by a semicolon. The gateway expects them joined with a comma and
        // the provider with a colon, which the tests of the two routes check.
        s.exec("update clientes_sucursales set email = 'a@x.mx;b@x.mx' where cliente_id = 10");
        // The password is stored sealed with the same settings the module is built with; otherwise
        // the module could not open it and send the plain "clave-pac" that the requests are
        // expected to carry.
        s.exec("insert into empresas_pacs (empresa_id, pac_id, usuario, password, es_favorito) "
               "values (1, 2, 'cuenta', $1, true)", sealSecret(settings, "clave-pac"));
        // NC is the favourite series for notes and CP the one for payments. A note stamped with CP
        // would show that the wrong flag was read.
        s.exec("insert into empresas_pacs_series (empresa_id, pac_id, serie, fav_pag, fav_ncr) "
               "values (1, 2, 'NC', false, true), (1, 2, 'CP', true, false)");
        // Notes need an active concept for invoices, and without it they are refused. Its clave of
        // 3 is also the highest of the company, which makes the NCR concept created later take 4.
        s.exec("insert into conceptos_credito (concepto_credito_id, empresa_id, clave, concepto, descripcion, tipo, "
               "estatus) values (3, 1, 3, 'FAC', 'FACTURA', 'C', 'AC')");
        // The concept above was inserted with an explicit id, which does not advance the sequence.
        // Moving it to 100 keeps the ids it hands out later clear of those already in the table.
        s.exec("select setval('conceptos_credito_concepto_credito_id_seq', 100)");
        s.exec("insert into formas_pago (forma_pago_id, empresa_id, clave, descripcion, estatus) "
               "values (3, 1, '03', 'TRANSFERENCIA', 'AC')");
        // PACFC chooses the route, HTFAC holds the address of the service and NDPUF the decimals
        // kept in quantities and unit prices. The provider fixture changes the first two.
        test::parametro(1, "FACTU", "PACFC", "COREJX");
        test::parametro(1, "FACTU", "HTFAC", gateway.base());
        test::parametro(1, "FACTU", "NDPUF", "2");
        test::parametro(1, "FACTU", "IVA", "16");
        factura = nuevaFactura(70, kUF);
    }
    // A stamped invoice of customer 10 (branch 1) with its own receivable document; returns the document.
    int nuevaFactura(int id, const std::string& uuid, const std::string& importe = "1160") {
        // The receivable document is a charge with its full amount as balance, the figure a note
        // reduces.
        const int doc = test::documento({.tipo = "C", .importe = importe, .estatus = "CAP", .origen = "FAC"});
        // The document and the invoice row below carry the same uuid, series and folio. The note
        // copies series and folio from the invoice, and the uuid is what its CFDI relates to.
        test::sql().exec("update documentos_cxc set version_xml = '3.3', uuid = $2, cliente_sucursal_id = 1, "
                         "serie = 'F', folio = '123' where documento_cxc_id = $1", doc, uuid);
        test::sql().exec(R"(
            insert into facturas_clientes (factura_cliente_id, empresa_id, sucursal_id, documento_cxc_id, concepto,
                   serie, folio, cliente_id, cliente_sucursal_id, forma_pago_id, fecha, hora, uuid, cfd, cfd_version,
                   pac_id, lugar_expedicion, claveuso, clavemetodopago, estatus)
            values ($1, 1, 1, $2, 'FAC', 'F', 123, 10, 1, 3, '2021-03-01', '09:00', $3, '<factura/>', '3.3', 2,
                    '64000', 'G03', 'PPD', 'CAP'))", id, doc, uuid);
        return doc;
    }
    Movimientos modulo(const std::string& hoy = "2021-03-05T10:20:30") {
        Movimientos m(settings);
        // Replaces the module's clock, so the dates written and sent can be compared literally.
        // The lambda holds its own copy of hoy because it is called after this function has
        // returned.
        m->reloj = [hoy] { return DateTime::parse(hoy); };
        return m;
    }
    // A line of 100 with 16 percent VAT and 10.67 withheld, and a line of 50 at rate zero. The
    // quotes in the first description check the escaping in the request. Together they give 150 +
    // 16 - 10.67 = 155.33.
    static std::vector<Linea> dosLineas() {
        return {{"MAGNA \"BONIF\"", 100, 25, 16, 16, 10.67}, {"ACEITE", 50, 50, 0, 0, 0, 0, "15121501"}};
    }
    // A note of 150 + 16 VAT - 10.67 withheld on invoice 70.
    bool nota(Movimientos& m, int facturaId = 70, const std::vector<Linea>& ls = dosLineas(),
              const std::string& observaciones = "DEVOLUCION") {
        // The 12 is the branch as the stamping service knows it: it is sent as sucursal and stored
        // as sucursal_equivalencia. The 5 is the same user that logs in when the method is called
        // through the server.
        return m->generarNotaCredito(1, 1, facturaId, 3, Currency::parse("150"), 16, 10.67, 0, 0,
                                     Currency::parse("155.33"), observaciones, 12, detalle(ls),
                                     DateTime::parse("2021-03-05T00:00:00"), 5);
    }
    // Checks that a refused note left no trace, whatever stage it reached. This covers the NCR
    // concept that the first note creates and the record in timbrados, which is committed before
    // the outside call and so has to be removed again rather than rolled back.
    void nadaEscrito() {
        EXPECT_EQ(cuenta("select count(*) from notas_credito"), 0);
        EXPECT_EQ(cuenta("select count(*) from notas_credito_detalle"), 0);
        EXPECT_EQ(cuenta("select count(*) from documentos_cxc where estatus_origen = 'NCR'"), 0);
        EXPECT_EQ(cuenta("select count(*) from aplicaciones"), 0);
        EXPECT_EQ(cuenta("select count(*) from conceptos_credito where concepto = 'NCR'"), 0);
        EXPECT_EQ(cuenta("select count(*) from timbrados"), 0);
        EXPECT_EQ(test::sql().value<std::string>("select saldo::text from documentos_cxc where documento_cxc_id = $1",
                                                 factura),
                  "1160.00");
    }
    int factura = 0;
    FakeGateway gateway;
    // Initialised from gateway.caBundle(), and members are built in order of declaration, so
    // gateway has to stay declared before settings.
    Settings settings = test::facturacionSettings("[services]\nca_bundle = " + gateway.caBundle() + "\n");
};

TEST_F(NotaCreditoTest, GatewayPostsTheGoldenEgresoForAForeignReceiverAndItsCfdiAddsUp) {
    // A foreign customer is stamped with the generic foreign RFC in place of its own. The country
    // and the tax registration go along as residenciaFiscal and numRegIdTrib.
    test::sql().exec("update clientes set extranjero = true, clavepais = 'USA', "
                     "registro_identificacion_fiscal = '123456789' where cliente_id = 10");
    auto m = modulo();
    ASSERT_TRUE(nota(m));
    auto rs = gateway.requests();
    ASSERT_EQ(rs.size(), 1u);
    EXPECT_EQ(rs[0].path, "/api/timbrarCFDI");
    // The body is compared as text, so the blank before each colon and the order of the keys count
    // too. Quantities are subtotal over unit price, 100 / 25 = 4 and 50 / 50 = 1, not the client's
    // 7.5. The withholding rate is 10.67 / 100 = 0.1067. usoCFDI G02 and metodoPago PUE belong to
    // the note; the invoice itself has G03 and PPD.
    const std::string golden =
        R"({"sucursal" :12,"rfc" :"EKU9003173C9","userid" :"cuenta","password" :"clave-pac","email" :"a@x.mx,b@x.mx",)"
        R"("idPac" :2,"idAplicativo" :3,"observaciones" :"DEVOLUCION","comprobante" : {"cfdiRelacionados" : )"
        R"({"cfdiRelacionado" : [{"uuid" :")" + kUF + R"("}],"tipoRelacion" :"01"},"emisor" : {"rfc" :"EKU9003173C9",)"
        R"("nombre" :"ESTACION DEMO","regimenFiscal" :"601"},"receptor" : {"rfc" :"XEXX010101000",)"
        R"("residenciaFiscal" :"USA","numRegIdTrib" :"123456789","nombre" :"MATRIZ","usoCFDI" :"G02"},)"
        R"("conceptos" : {"concepto" : [{"impuestos" : {"traslados" : {"traslado" : [{"base" :100,"impuesto" :"002",)"
        R"("tipoFactor" :"Tasa","tasaOCuota" :0.16,"importe" :16}]},"retenciones" : {"retencion" : [{"base" :100,)"
        R"("impuesto" :"002","tipoFactor" :"Tasa","tasaOCuota" :0.1067,"importe" :10.67}]}},)"
        R"("claveProdServ" :"15101514","noIdentificacion" :"15101514","cantidad" :4,"claveUnidad" :"LTR",)"
        R"("unidad" :"LTR","descripcion" :"MAGNA \"BONIF\"","valorUnitario" :25,"importe" :100,"descuento" :0},)"
        R"({"impuestos" : {"traslados" : {"traslado" : [{"base" :50,"impuesto" :"002","tipoFactor" :"Tasa",)"
        R"("tasaOCuota" :0,"importe" :0}]}},"claveProdServ" :"15121501","noIdentificacion" :"15121501",)"
        R"("cantidad" :1,"claveUnidad" :"LTR","unidad" :"LTR","descripcion" :"ACEITE","valorUnitario" :50,)"
        R"("importe" :50,"descuento" :0}]},"impuestos" : {"retenciones" : {"retencion" : [{"impuesto" :"002",)"
        R"("importe" :10.67}]},"traslados" : {"traslado" : [{"impuesto" :"002","tipoFactor" :"Tasa",)"
        R"("tasaOCuota" :0.16,"importe" :16},{"impuesto" :"002","tipoFactor" :"Tasa","tasaOCuota" :0,)"
        R"("importe" :0}]},"totalImpuestosRetenidos" :10.67,"totalImpuestosTrasladados" :16},"version" :"3.3",)"
        R"("serie" :"NC","folio" :"0","sello" :"","formaPago" :"03","noCertificado" :"","certificado" :"",)"
        R"("subTotal" :150,"descuento" :0,"moneda" :"MXN","tipoCambio" :1,"total" :155.33,)"
        R"("tipoDeComprobante" :"E","metodoPago" :"PUE","lugarExpedicion" :"64000","fecha" :"2021-03-05T10:20:30"}})";
    EXPECT_EQ(rs[0].body, golden);
    // The text match does not prove that the body is well formed, since a mistake could sit in
    // both strings; parsing it does.
    EXPECT_TRUE(nlohmann::json::parse(rs[0].body).is_object());
    // The stored CFDI is what the fake built out of the request, so checking its schema and its
    // sums checks the figures that were sent.
    const std::string cfd = test::sql().value<std::string>("select cfd from notas_credito");
    EXPECT_EQ(test::validateCfdi33(cfd), "");
    EXPECT_EQ(aritmetica(cfd), "");
}

TEST_F(NotaCreditoTest, ANoteIsAppliedToTheInvoiceWithItsLinesAndStoresTheDecodedCfdi) {
    auto m = modulo();
    ASSERT_TRUE(nota(m));
    db::Result n = test::sql().query(R"(
        select nota_credito_id, estatus, origen, documento_relacionado, documento_cxc_id, serie, folio, fecha::text,
               hora::text, uuid, cfd, cfd_version, importe::text, sucursal_equivalencia, fecha_captura::text
          from notas_credito)");
    ASSERT_EQ(n.rowCount(), 1u);
    // Two keys used further down: the note's own id, and the receivable document created for the
    // note.
    const int id = n.get<int32_t>(0, 0), doc = n.get<int32_t>(0, 4);
    EXPECT_EQ(n.get<std::string>(0, 1), "APL");
    EXPECT_EQ(n.get<std::string>(0, 2), "NCR");
    EXPECT_EQ(n.get<int32_t>(0, 3), 70);
    EXPECT_EQ(n.get<std::string>(0, 5), "F");  // the invoice's series, folio, date and time stay
    EXPECT_EQ(n.get<int32_t>(0, 6), 123);
    EXPECT_EQ(n.get<std::string>(0, 7), "2021-03-01");
    EXPECT_EQ(n.get<std::string>(0, 8), "09:00:00");
    EXPECT_EQ(n.get<std::string>(0, 12), "155.33");
    EXPECT_EQ(n.get<int32_t>(0, 13), 12);
    EXPECT_EQ(n.get<std::string>(0, 14), "2021-03-05");
    // The stored XML is what the gateway's Base64 decodes to.
    const std::string xml = n.get<std::string>(0, 10);
    // The uuid column is taken from the stamped XML and has to agree with it, because the later
    // cancellation names the CFDI by that uuid.
    EXPECT_EQ(n.get<std::string>(0, 9), invoicing::leeInfoCFDI(xml).uuid);
    EXPECT_EQ(n.get<std::string>(0, 11), "3.3");
    EXPECT_NE(xml.find("TipoDeComprobante=\"E\""), std::string::npos);
    EXPECT_NE(xml.find("MetodoPago=\"PUE\""), std::string::npos);
    EXPECT_NE(xml.find("UsoCFDI=\"G02\""), std::string::npos);
    EXPECT_NE(xml.find("TipoRelacion=\"01\""), std::string::npos);
    EXPECT_EQ(test::validateCfdi33(xml), "");

    db::Result l = test::sql().query("select renglon, cantidad::float8, descripcion, ret_iva::float8, porc_iva::float8 "
                                     "from notas_credito_detalle where nota_credito_id = $1 order by renglon", id);
    ASSERT_EQ(l.rowCount(), 2u);
    EXPECT_DOUBLE_EQ(l.get<double>(0, 1), 7.5);  // the client's quantity, not the CFDI's
    EXPECT_EQ(l.get<std::string>(0, 2), "MAGNA \"BONIF\"");
    EXPECT_DOUBLE_EQ(l.get<double>(0, 3), 10.67);
    EXPECT_DOUBLE_EQ(l.get<double>(1, 4), 0);

    db::Result d = test::sql().query(R"(
        select d.referencia, d.tipo, d.interno, d.saldo::text, d.importe::text, d.estatus, d.estatus_origen, c.concepto,
               d.descripcion, d.tipo_movto, d.aplicable, d.facturable
          from documentos_cxc d join conceptos_credito c on c.concepto_credito_id = d.concepto_credito_id
         where d.documento_cxc_id = $1)", doc);
    ASSERT_EQ(d.rowCount(), 1u);
    // The reference is made of NCR and the note's id, so the document can be written only after
    // the note has its id.
    EXPECT_EQ(d.get<std::string>(0, 0), "NCR" + std::to_string(id));
    EXPECT_EQ(d.get<std::string>(0, 1), "A");
    EXPECT_TRUE(d.get<bool>(0, 2));
    // The document is born with 155.33 and ends at 0.00 because the whole credit goes to the
    // invoice in the same operation. The invoice falls from 1160.00 to 1004.67 by the same amount.
    EXPECT_EQ(d.get<std::string>(0, 3), "0.00");
    EXPECT_EQ(d.get<std::string>(0, 4), "155.33");
    EXPECT_EQ(d.get<std::string>(0, 5), "APL");
    EXPECT_EQ(d.get<std::string>(0, 6), "NCR");
    EXPECT_EQ(d.get<std::string>(0, 7), "NCR");
    EXPECT_EQ(d.get<std::string>(0, 8), "NOTA DE CRÉDITO");
    EXPECT_EQ(test::sql().value<std::string>("select saldo::text from documentos_cxc where documento_cxc_id = $1",
                                             factura),
              "1004.67");
    // One application with two rows, one for each side. Ordering by naturaleza puts the note's
    // document in row 0 and the invoice in row 1, which the checks below rely on.
    db::Result a = test::sql().query("select a.tipo_aplicacion, a.origen, ad.naturaleza, ad.documento_cxc_id, "
                                     "ad.aplicado::text from aplicaciones a join aplicaciones_documentos ad "
                                     "on ad.aplicacion_id = a.aplicacion_id order by ad.naturaleza");
    ASSERT_EQ(a.rowCount(), 2u);
    EXPECT_EQ(a.get<std::string>(0, 0), "NCR");
    EXPECT_EQ(a.get<std::string>(0, 1), "CXC");
    EXPECT_EQ(a.get<int32_t>(0, 3), doc);
    EXPECT_EQ(a.get<int32_t>(1, 3), factura);
    EXPECT_EQ(a.get<std::string>(1, 4), "155.33");
    EXPECT_EQ(cuenta("select count(*) from comprobante_pago"), 0);  // no receipt for a note
    // The setup has no NCR concept; the first note of the company creates it with these values,
    // and later notes reuse it.
    db::Result k = test::sql().query("select descripcion, es_capturable, tipo, estatus, facturable, concepto_poliza_cxc, "
                                     "genera_comp_pago, clave from conceptos_credito where concepto = 'NCR'");
    ASSERT_EQ(k.rowCount(), 1u);
    EXPECT_EQ(k.get<std::string>(0, 0), "NOTA DE CRÉDITO");
    EXPECT_EQ(k.get<std::string>(0, 5), "NAP");
    EXPECT_EQ(k.get<int32_t>(0, 7), 4);  // the company's highest key plus one
    // ALM is the final state of a stamping record: the stamp was received and the note holding it
    // is stored.
    EXPECT_EQ(test::sql().value<std::string>("select estado from timbrados where tipo_documento = 'NCR'"), "ALM");

    EXPECT_EQ(m->obtenerXMLNotaCredito(1, id), xml);
    // A note of another company and an id that does not exist both answer with an empty string
    // instead of an error.
    EXPECT_EQ(m->obtenerXMLNotaCredito(2, id), "");
    EXPECT_EQ(m->obtenerXMLNotaCredito(1, id + 100), "");
}

TEST_F(NotaCreditoTest, TheStoredCfdiIsTheDecodedReplyByteForByteAndAnOkWithoutItFails) {
    std::string xml = test::fixture("services/cfdi33_factura.xml");
    // Serie="FA" is ten characters long. The new series holds a letter of two bytes in UTF-8, so a
    // conversion of the character set between the reply and the column would show as a difference.
    xml.replace(xml.find("Serie=\"FA\""), 10, "Serie=\"NÑ\"");
    // This scripted answer replaces the CFDI the fake would build, so the stored text can be
    // compared with bytes the test knows.
    gateway.script(FakeGateway::json(R"({"codigo":"OK","xml":")" + base64Encode(xml) + R"(","idPac":7})"));
    auto m = modulo();
    ASSERT_TRUE(nota(m));
    db::Result n = test::sql().query("select cfd, uuid, cfd_version from notas_credito");
    EXPECT_EQ(n.get<std::string>(0, 0), xml);
    EXPECT_EQ(n.get<std::string>(0, 1), "6F1C2A9E-5B3D-4E7A-9C21-0A8B7D4E3F12");
    EXPECT_EQ(n.get<std::string>(0, 2), "3.3");

    // Puts the database back to its state before the note, rows that refer to others first: the
    // applied documents before their application, the lines before their note, the note before its
    // document and the document before its concept. The last statement gives the invoice its
    // balance back, as nadaEscrito expects 1160.00.
    for (const char* q : {"delete from aplicaciones_documentos", "delete from aplicaciones",
                          "delete from notas_credito_detalle", "delete from notas_credito",
                          "delete from documentos_cxc where estatus_origen = 'NCR'",
                          "delete from conceptos_credito where concepto = 'NCR'", "delete from timbrados",
                          "update documentos_cxc set saldo = importe, estatus = 'CAP'"})
        test::sql().exec(q);
    // The code says OK but there is no CFDI to store. This has to count as a failure, or a note
    // without its XML would be applied to the invoice.
    gateway.script(FakeGateway::json(R"({"codigo":"OK","idPac":7})"));
    EXPECT_EQ(test::mensajeDe([&] { nota(m); }), kCoreJX + "\r\nError al timbrar la Nota de Crédito: \r\nLa respuesta del "
                                                   "servicio de timbrado no trae el CFDI timbrado.");
    nadaEscrito();
}

TEST_F(NotaCreditoTest, PublishedMethodsAnswerThroughTheServer) {
    // The same settings as the module's, so the server side reaches the fake gateway and can open
    // the sealed password.
    test::Calls calls(settings);
    calls.loginAs(5);
    test::linkWithBranches(5, {1});
    // Over the wire the amounts arrive as plain JSON numbers and the lines as Base64 of the
    // dataset stream, so this also covers the conversion to the argument types that nota() passes
    // directly.
    const Json r = calls.result("TdmSMovimientosCredito.generarNotaCredito",
                                {1, 1, 70, 3, 150, 16, 10.67, 0, 0, 155.33, "DEVOLUCION", 12,
                                 base64Encode(detalle(dosLineas()).data), "2021-03-05T00:00:00", 5});
    // What follows reads the note: a failed stamp ends the test here.
    ASSERT_FALSE(r.empty());
    ASSERT_EQ(r[0], true) << r.dump();
    const int id = test::sql().value<int32_t>("select nota_credito_id from notas_credito");
    const Json xml = calls.result("TdmSMovimientosCredito.obtenerXMLNotaCredito", {1, id});
    ASSERT_FALSE(xml.empty());
    EXPECT_EQ(xml[0], test::sql().value<std::string>("select cfd from notas_credito"));
    const Json pac = calls.result("TdmSMovimientosCredito.GetDatosEmpresaPac", {1});
    ASSERT_FALSE(pac.empty());
    // The mask has to be in place in what the server sends, not just in the direct call tested
    // further down.
    EXPECT_EQ(test::column(pac[0], "password"), "********");
}

TEST_F(NotaCreditoTest, GatewayRefusalsLeaveNothingAndKeepTheChainVerbatim) {
    struct Caso {
        FakeHttpResponse respuesta;
        std::string error;
    };
    // The first answer is a refusal with a reason, which reaches the user word for word. The
    // second is a 200 with an empty body: the HTTP status alone does not make a stamp, so the
    // method supplies its own text.
    const std::vector<Caso> casos = {
        {FakeGateway::json(R"({"codigo":"ERR","mensaje":"RFC del receptor inválido"})"),
         kCoreJX + "\r\nError al timbrar la Nota de Crédito: \r\nRFC del receptor inválido"},
        {FakeHttpResponse::text(200, "", "application/json"),
         kCoreJX + "\r\nError al timbrar la Nota de Crédito: \r\nEl servicio de timbrado respondió sin contenido."},
    };
    // nadaEscrito closes each round, which also guarantees that the next one starts from untouched
    // data.
    for (const Caso& c : casos) {
        gateway.script(c.respuesta);
        auto m = modulo();
        EXPECT_EQ(test::mensajeDe([&] { nota(m); }), c.error);
        nadaEscrito();
    }
}

TEST_F(NotaCreditoTest, RefusalsBeforeTheStampSendNothing) {
    auto m = modulo();
    // The route name is compared with its case, so corejx is not a configured PAC. The value is
    // restored afterwards to let the following checks reach the route itself.
    test::sql().exec("update parametros set valor = 'corejx' where clave = 'PACFC'");
    EXPECT_EQ(test::mensajeDe([&] { nota(m); }), "TdmSMovimientosCredito.generarNotaCredito. Error: No se ha configurado el "
                                         "PAC de facturación.\n\rReporte a sistemas.");
    test::sql().exec("update parametros set valor = 'COREJX' where clave = 'PACFC'");
    EXPECT_EQ(test::mensajeDe([&] { nota(m, 71); }), kCoreJX + "La factura indicada o su documento por cobrar no existen en la "
                                                       "empresa.");
    // From here on the faults pile up without being repaired. With the concept still inactive the
    // missing series is reported, and with both wrong the missing favourite account is. That fixes
    // the order of the checks: account, then series, then concept.
    test::sql().exec("update conceptos_credito set estatus = 'BA' where concepto = 'FAC'");
    EXPECT_EQ(test::mensajeDe([&] { nota(m); }), kCoreJX + "No se ha definido el concepto de crédito para las facturas");
    test::sql().exec("update empresas_pacs_series set fav_ncr = false");
    EXPECT_EQ(test::mensajeDe([&] { nota(m); }),
              kCoreJX + "No se ha establecido la serie favorita de la generación de notas de credito");
    test::sql().exec("update empresas_pacs set es_favorito = false");
    EXPECT_EQ(test::mensajeDe([&] { nota(m); }), kCoreJX + "No se ha establecido el pac favorito");
    EXPECT_TRUE(gateway.requests().empty());
    nadaEscrito();
}

// Amounts below zero or past their columns, quantities of zero or below and days out of range are refused
// before anything is written or sent, through the server.
TEST_F(NotaCreditoTest, FiguresANoteCannotHoldAreRefusedBeforeAnythingIsWrittenOrSent) {
    test::Calls calls(settings);
    calls.loginAs(5);
    test::linkWithBranches(5, {1});
    auto conCantidad = [](double c) {
        std::vector<Linea> ls = dosLineas();
        ls[1].cantidad = c;
        return ls;
    };
    std::vector<Linea> negativa = dosLineas();
    // detalle() computes importe as subtotal plus VAT, so -100 + 16 gives the -84 named in the
    // message.
    negativa[0].subtotal = -100;
    // The amounts are Json rather than Currency so that they travel as a client would send them;
    // 1e15 has more than the ten integer digits the column takes and has to be refused by the
    // method and not by the test's own types. One value is wrong in each case, so the text shows
    // which check answered.
    struct Caso {
        Json subtotal, iva, importe;
        std::vector<Linea> lineas;
        const char* fecha;
        std::string texto;
    } casos[] = {
        {150, -16, 155.33, dosLineas(), "2021-03-05T00:00:00", "El campo _iva no puede ser negativo: -16."},
        {150, 1e15, 155.33, dosLineas(), "2021-03-05T00:00:00", "El campo _iva excede el máximo de 10 dígitos enteros: 1e+15."},
        {-150, 16, 155.33, dosLineas(), "2021-03-05T00:00:00", "El campo _subtotal no puede ser negativo: -150."},
        {150, 16, 155.33, conCantidad(-1000), "2021-03-05T00:00:00",
         "El campo cantidad de la línea 2 no puede ser negativo: -1000."},
        {150, 16, 155.33, negativa, "2021-03-05T00:00:00", "El campo importe de la línea 1 no puede ser negativo: -84."},
        {150, 16, 155.33, dosLineas(), "0001-01-01T00:00:00",
         "La fecha fecha_trabajo debe estar entre los años 1900 y 2100: 01/01/0001."},
    };
    for (const Caso& k : casos) {
        SCOPED_TRACE(k.texto);
        // The prefix is that of the gateway route, so the figures are checked inside it, after the
        // route has been chosen and before the first write.
        EXPECT_EQ(calls.error("TdmSMovimientosCredito.generarNotaCredito",
                              {1, 1, 70, 3, k.subtotal, k.iva, 10.67, 0, 0, k.importe, "DEVOLUCION", 12,
                               base64Encode(detalle(k.lineas).data), k.fecha, 5}),
                  kCoreJX + k.texto);
        nadaEscrito();
    }
    EXPECT_TRUE(gateway.requests().empty());
}

// What the note's lines give meaning to passes the figure checks: a negative VAT rate is a line without a
// transfer, and a quantity of 0 is stored as sent while the CFDI's comes from the subtotal and the unit price.
TEST_F(NotaCreditoTest, ALineWithoutTransferAndOneOfQuantityZeroAreStampedAsTheClientSendsThem) {
    test::Calls calls(settings);
    calls.loginAs(5);
    test::linkWithBranches(5, {1});
    std::vector<Linea> ls = dosLineas();
    ls[1].porc = -1;
    ls[1].cantidad = 0;
    const Json r = calls.result("TdmSMovimientosCredito.generarNotaCredito",
                                {1, 1, 70, 3, 150, 16, 10.67, 0, 0, 155.33, "DEVOLUCION", 12,
                                 base64Encode(detalle(ls).data), "2021-03-05T00:00:00", 5});
    EXPECT_EQ(r[0], true) << r.dump();
    auto doc = gateway.lastDocument();
    const auto& k = doc["comprobante"]["conceptos"]["concepto"];
    ASSERT_EQ(k.size(), 2u);
    // contains is asked before the key is read, because operator[] of a const nlohmann object must
    // not be used with a key that is absent.
    EXPECT_FALSE(k[1].contains("impuestos") && k[1]["impuestos"].contains("traslados")) << k[1].dump();
    EXPECT_DOUBLE_EQ(k[1]["cantidad"].get<double>(), 1);  // 50 / 50
    // Without a zero-rate line the document carries the note's VAT alone.
    EXPECT_EQ(doc["comprobante"]["impuestos"]["traslados"]["traslado"].size(), 1u);
    db::Result l = test::sql().query("select cantidad::float8, porc_iva::float8 from notas_credito_detalle "
                                     "where renglon = 2");
    ASSERT_EQ(l.rowCount(), 1u);
    EXPECT_DOUBLE_EQ(l.get<double>(0, 0), 0);
    EXPECT_DOUBLE_EQ(l.get<double>(0, 1), -1);
}

TEST_F(NotaCreditoTest, ANoteAboveTheInvoiceBalanceIsRefusedByTheApplicationBeforeTheStamp) {
    // The note of 155.33 would take a balance of 100 to -55.33.
    test::sql().exec("update documentos_cxc set saldo = 100 where documento_cxc_id = $1", factura);
    auto m = modulo();
    const std::string e = test::mensajeDe([&] { nota(m); });
    EXPECT_NE(e.find("no puede ser negativo"), std::string::npos) << e;
    // No request was sent, so the application to the invoice runs before the stamp. Were the order
    // reversed, a refused application would leave a CFDI issued for a note that does not exist.
    EXPECT_TRUE(gateway.requests().empty());
    EXPECT_EQ(cuenta("select count(*) from notas_credito"), 0);
}

TEST_F(NotaCreditoTest, QuantitiesAndUnitPricesRoundHalfToEvenAtNdpuf) {
    // The refusal keeps the note from being stored. Here just the request counts, and mensajeDe
    // catches the error that follows.
    gateway.script(FakeGateway::json(R"({"codigo":"ERR","mensaje":"no"})"));
    auto m = modulo();
    test::mensajeDe([&] {
        // Two lines of 100 at 30 and 25 at 8, together 125 without VAT. NDPUF is 2, so 100 / 30 =
        // 3.333 is sent as 3.33, and 25 / 8 = 3.125 falls exactly between two values.
        m->generarNotaCredito(1, 1, 70, 3, Currency::parse("125"), 0, 0, 0, 0, Currency::parse("125"), "", 12,
                              detalle({{"A", 100, 30, 0, 0}, {"B", 25, 8, 0, 0}}),
                              DateTime::parse("2021-03-05T00:00:00"), 5);
    });
    auto doc = gateway.lastDocument();
    const auto& ls = doc["comprobante"]["conceptos"]["concepto"];
    ASSERT_EQ(ls.size(), 2u);
    EXPECT_DOUBLE_EQ(ls[0]["cantidad"].get<double>(), 3.33);
    EXPECT_DOUBLE_EQ(ls[0]["valorUnitario"].get<double>(), 30);
    EXPECT_DOUBLE_EQ(ls[1]["cantidad"].get<double>(), 3.12);  // 3.125: an exact half goes to the even digit
    EXPECT_DOUBLE_EQ(ls[1]["valorUnitario"].get<double>(), 8);
    // No VAT on the note, a zero-rate line: the zero transfer stands alone among the document's taxes.
    EXPECT_EQ(doc["comprobante"]["impuestos"].dump(),
              R"({"traslados":{"traslado":[{"impuesto":"002","tipoFactor":"Tasa","tasaOCuota":0,"importe":0}]},)"
              R"("totalImpuestosRetenidos":0,"totalImpuestosTrasladados":0})");
}

TEST_F(NotaCreditoTest, TwoNotesAtOnceGetTheirOwnKeysAndOneConcept) {
    // Each thread needs an invoice of its own; on the same one they would share a balance and
    // could not show whether keys and concept collide.
    nuevaFactura(80, "CCCCCCCC-3333-4333-A333-333333333333");
    // Starts the ids at 41, so the count below can pick out the notes made here.
    test::sql().exec("select setval('notas_credito_nota_credito_id_seq', 40)");
    // Sized in advance: each thread writes to its own element and the vector does not move, so no
    // lock is needed.
    std::vector<std::string> errores(2);
    std::vector<std::thread> hilos;
    for (int i = 0; i < 2; ++i)
        hilos.emplace_back([&, i] {
            // The module is created inside the thread, so the two calls share none of its state.
            // The NCR concept does not exist yet, and both try to create it at about the same
            // time.
            auto m = modulo();
            errores[size_t(i)] = test::mensajeDe([&] { nota(m, i == 0 ? 70 : 80); });
        });
    for (auto& h : hilos) h.join();
    // mensajeDe answers "(sin error)" when nothing was thrown, so an error in a thread becomes a
    // readable failure here instead of ending the process.
    EXPECT_EQ(errores[0], "(sin error)");
    EXPECT_EQ(errores[1], "(sin error)");
    EXPECT_EQ(cuenta("select count(distinct nota_credito_id) from notas_credito where nota_credito_id > 40"), 2);
    EXPECT_EQ(cuenta("select count(*) from conceptos_credito where concepto = 'NCR'"), 1);
    // A balance of zero on both documents shows that each note was also applied to its invoice,
    // not just inserted.
    EXPECT_EQ(cuenta("select count(*) from documentos_cxc where estatus_origen = 'NCR' and saldo = 0"), 2);
}

TEST_F(NotaCreditoTest, UnapplyingAGatewayNoteCancelsItsCfdiAtTheGateway) {
    auto m = modulo();
    ASSERT_TRUE(nota(m));
    const std::string uuid = test::sql().value<std::string>("select uuid from notas_credito");
    const int apl = test::sql().value<int32_t>("select aplicacion_id from aplicaciones");
    // Scripted after the note is stamped, so the next request, the cancellation, takes this
    // answer.
    gateway.script(FakeGateway::json(R"({"codigo":"OK","mensaje":"Cancelado"})"));
    // A second module with a later clock, which makes the date of the cancellation differ from
    // that of the note.
    auto u = modulo("2021-03-20T08:00:00");
    // Unapplying has the application's id as its starting point. It finds the note behind it,
    // cancels the CFDI outside, and undoes note, document and balance here.
    u->desaplicarMovtos(apl, 5, DateTime{2021, 3, 20}, 3, 12);
    auto rs = gateway.requests();
    ASSERT_EQ(rs.size(), 2u);
    EXPECT_EQ(rs[1].path, "/api/cancelarCFDI");
    EXPECT_EQ(nlohmann::json::parse(rs[1].body)["uuid"], uuid);
    db::Result n = test::sql().query("select estatus, xml_cancelacion, fecha_cancelacion::text, documento_cxc_id "
                                     "from notas_credito");
    EXPECT_EQ(n.get<std::string>(0, 0), "CAN");
    // For the gateway route the reply is kept as received, although the column is called
    // xml_cancelacion.
    EXPECT_EQ(n.get<std::string>(0, 1), R"({"codigo":"OK","mensaje":"Cancelado"})");
    EXPECT_EQ(n.get<std::string>(0, 2), "2021-03-20");
    EXPECT_EQ(test::sql().value<std::string>("select estatus from documentos_cxc where documento_cxc_id = $1",
                                             n.get<int32_t>(0, 3)),
              "CAN");
    EXPECT_EQ(test::sql().value<std::string>("select saldo::text from documentos_cxc where documento_cxc_id = $1",
                                             factura),
              "1160.00");
    // The application is removed, while the note and its document stay as cancelled.
    EXPECT_EQ(cuenta("select count(*) from aplicaciones"), 0);
}

TEST_F(NotaCreditoTest, GetDatosEmpresaPacMasksThePassword) {
    auto m = modulo();
    TablePtr t = toTable(*m->GetDatosEmpresaPac(1));
    ASSERT_EQ(t->rowCount(), 1u);
    EXPECT_EQ(RowReader(*t, 0).txt("password"), "********");
    EXPECT_EQ(RowReader(*t, 0).txt("usuario"), "cuenta");
    // A company without accounts gets an empty dataset, not an error.
    EXPECT_EQ(toTable(*m->GetDatosEmpresaPac(2))->rowCount(), 0u);
}

// ---- the provider route ----

class NotaCreditoProveedorTest : public NotaCreditoTest {
protected:
    // The base setup runs first because the statements here change the rows it inserts: the route,
    // the address of the service and the favourite account.
    void SetUp() override {
        NotaCreditoTest::SetUp();
        auto& s = test::sql();
        s.exec("update parametros set valor = 'DIGIFACT' where clave = 'PACFC'");
        s.exec("update parametros set valor = $1 where clave = 'HTFAC'", provider.descriptionUrl());
        // Another account is the favourite: the provider route still stamps with account 2 and its series.
        s.exec("update empresas_pacs set es_favorito = false, usuario = 'cuenta2'");
        s.exec("insert into empresas_pacs (empresa_id, pac_id, usuario, password, es_favorito) "
               "values (1, 5, 'favorita', 'x', true)");
        s.exec("insert into empresas_pacs_series (empresa_id, pac_id, serie, fav_pag, fav_ncr) "
               "values (1, 5, 'FV', true, true)");
    }
    FakeDigiFact provider;
};

TEST_F(NotaCreditoProveedorTest, ProviderGetsAccountTwoItsSeriesTheRelationAndTheWithholdings) {
    // Lets the fake stamp what it receives and answer with a CFDI, where other tests script a
    // fixed answer.
    provider.actAsProvider();
    auto m = modulo();
    ASSERT_TRUE(nota(m));
    auto calls = provider.calls();
    ASSERT_EQ(calls.size(), 1u);
    const auto& c = calls[0];
    // Reads the text found at a path below CFDIRequest in the posted document.
    auto t = [&](const std::string& p) { return std::string(c.at("CFDIRequest/" + p).text().get()); };
    // cuenta2 is account 2. Account 5 is the favourite with its own favourite series FV, so
    // "favorita" or FV here would mean that the provider route had followed the flags the gateway
    // route uses.
    EXPECT_EQ(t("Usuario"), "cuenta2");
    EXPECT_EQ(t("Contrasena"), "clave-pac");
    EXPECT_EQ(t("DatosCFDI/Serie"), "NC");
    EXPECT_EQ(t("DatosCFDI/TipodeComprobante"), "E");
    EXPECT_EQ(t("CFDIRelacion/TipoRelacion"), "01");
    EXPECT_EQ(t("CFDIRelacion/Relacionados/CFDISRelacionado/UUID"), kUF);
    // The same two addresses as in the gateway test, joined here with a colon.
    EXPECT_EQ(t("ReceptorCFDI/Email"), "a@x.mx:b@x.mx");
    EXPECT_EQ(t("ReceptorCFDI/UsoCfdi"), "G02");
    EXPECT_EQ(t("ConceptosCFD/Conceptos/ConceptoCFDI/Traslados/ImpuestoTrasladado/TasaOCuota"), "0.16");
    EXPECT_EQ(t("ConceptosCFD/Conceptos/ConceptoCFDI/Retenciones/ImpuestoRetenido/Importe"), "10.67");
    const std::string cfd = test::sql().value<std::string>("select cfd from notas_credito");
    EXPECT_EQ(test::validateCfdi33(cfd), "");
    EXPECT_EQ(aritmetica(cfd), "");
    EXPECT_EQ(test::sql().value<std::string>("select uuid from notas_credito"), invoicing::leeInfoCFDI(cfd).uuid);
}

TEST_F(NotaCreditoProveedorTest, ProviderRefusalStoresNothing) {
    provider.answer("GeneraCFDIV33", FakeDigiFact::refused("301", "Sello inválido"));
    auto m = modulo();
    // The provider's code and text are joined as "301 - Sello inválido" behind the name of the
    // inner method, which differs from that of the gateway route.
    EXPECT_EQ(test::mensajeDe([&] { nota(m); }), "TdmSMovimientosCredito.generarNotaCredito. Error: Error en "
                                         "TdmSMovimientosCredito.generarNotaCreditoDigifact33. 301 - Sello inválido");
    nadaEscrito();
}

TEST_F(NotaCreditoProveedorTest, UnapplyingCancelsThroughTheProviderAndARefusalKeepsTheNoteApplied) {
    provider.actAsProvider();
    auto m = modulo();
    ASSERT_TRUE(nota(m));
    const int apl = test::sql().value<int32_t>("select aplicacion_id from aplicaciones");
    // The provider refuses the cancellation. As long as the CFDI is valid outside, the note has to
    // stay applied here, or the balance would go back to the invoice while the note still counts
    // for the tax authority.
    provider.answer("CancelaCFDIV33", {{"CodigoError", "205"}, {"ErrorCancelacion", "No cancelable"},
                                       {"CancelacionCorrecta", "false"}});
    auto u = modulo("2021-03-20T08:00:00");
    const std::string e = test::mensajeDe([&] { u->desaplicarMovtos(apl, 5, DateTime{2021, 3, 20}, 3, 12); });
    EXPECT_NE(e.find("TdmSMovimientosCredito.cancelarNotaCredito. Error: Error en "
                     "TdmSMovimientosCredito.cancelarNotaCreditoDigifact 205 - No cancelable"),
              std::string::npos) << e;
    EXPECT_EQ(test::sql().value<std::string>("select estatus from notas_credito"), "APL");
    EXPECT_EQ(cuenta("select count(*) from aplicaciones"), 1);
    // The refused attempt leaves no cancellation record behind, so the next attempt with the same
    // module starts afresh.
    EXPECT_EQ(cuenta("select count(*) from timbrados where tipo_documento = 'NCC'"), 0);

    provider.answer("CancelaCFDIV33", {{"AcuseCancelacion", "<Acuse>ok</Acuse>"}, {"CancelacionCorrecta", "true"}});
    u->desaplicarMovtos(apl, 5, DateTime{2021, 3, 20}, 3, 12);
    db::Result n = test::sql().query("select estatus, xml_cancelacion, fecha_cancelacion::text, documento_cxc_id "
                                     "from notas_credito");
    EXPECT_EQ(n.get<std::string>(0, 0), "CAN");
    // The provider route keeps the acknowledgement taken out of the answer, where the gateway
    // route keeps the whole reply.
    EXPECT_EQ(n.get<std::string>(0, 1), "<Acuse>ok</Acuse>");
    EXPECT_EQ(n.get<std::string>(0, 2), "2021-03-20");
    EXPECT_EQ(test::sql().value<std::string>("select estatus from documentos_cxc where documento_cxc_id = $1",
                                             n.get<int32_t>(0, 3)),
              "CAN");
    EXPECT_EQ(cuenta("select count(*) from aplicaciones"), 0);
}

// ---- the note of an advance ----

class NotaAnticipoTest : public NotaCreditoProveedorTest {
protected:
    // Adds a credit document of 500 to the provider setup and ties it to kUA in
    // anticipos_clientes. That row is how a uuid of an advance leads to the document whose balance
    // pays the invoice.
    void SetUp() override {
        NotaCreditoProveedorTest::SetUp();
        provider.actAsProvider();
        anticipo = test::documento({.tipo = "A", .importe = "500", .estatus = "CAP", .origen = "CXC",
                                    .referencia = "ANTA1"});
        test::sql().exec("insert into anticipos_clientes (empresa_id, uuid, documento_cxc_id, estatus) "
                         "values (1, $1, $2, 'CAP')", kUA, anticipo);
    }
    bool notaAnticipo(Movimientos& m, double importe = 500) {
        // One line without VAT whose subtotal, price and total are the same amount. The last two
        // arguments are the invoice the note relates to and the advance it consumes, in that
        // order; both are strings, so swapping them compiles.
        return m->generarNotaCreditoXAnticipo(1, 1, 70, 3, importe, 0, 0, 0, 0, importe, "ANTICIPO", 12,
                                              detalle({{"ANTICIPO", importe, importe, 0, 0, 0, 0, "84111506"}}),
                                              DateTime::parse("2021-03-05T00:00:00"), 5, kUF, kUA);
    }
    int anticipo = 0;
};

TEST_F(NotaAnticipoTest, TheGatewayRouteIsNotConfiguredForAnAdvance) {
    // COREJX is a valid route for an ordinary note. For an advance it is treated as no PAC at all,
    // and the message is the one for a missing setting.
    test::sql().exec("update parametros set valor = 'COREJX' where clave = 'PACFC'");
    auto m = modulo();
    EXPECT_EQ(test::mensajeDe([&] { notaAnticipo(m); }),
              "TdmSMovimientosCredito.generarNotaCreditoXAnticipo. Error: No se ha configurado el PAC de "
              "facturación.\n\rReporte a sistemas.");
    EXPECT_TRUE(provider.calls().empty());
}

TEST_F(NotaAnticipoTest, TheAdvancesCreditPaysTheInvoiceAndASecondNoteFailsBeforeTheStamp) {
    auto m = modulo();
    ASSERT_TRUE(notaAnticipo(m));
    auto calls = provider.calls();
    ASSERT_EQ(calls.size(), 1u);
    auto t = [&](const std::string& p) { return std::string(calls[0].at("CFDIRequest/" + p).text().get()); };
    // An ordinary note relates with type 01 and the note of an advance with 07. In both the
    // related uuid is the invoice's, not the advance's.
    EXPECT_EQ(t("CFDIRelacion/TipoRelacion"), "07");
    EXPECT_EQ(t("CFDIRelacion/Relacionados/CFDISRelacionado/UUID"), kUF);
    EXPECT_EQ(t("ReceptorCFDI/Email"), "a@x.mx:b@x.mx");
    EXPECT_EQ(t("ConceptosCFD/Conceptos/ConceptoCFDI/Traslados/ImpuestoTrasladado/Base"), "500");
    db::Result n = test::sql().query("select estatus, documento_cxc_id, cfd from notas_credito");
    ASSERT_EQ(n.rowCount(), 1u);
    EXPECT_EQ(n.get<std::string>(0, 0), "APL");
    // The note hangs on the advance's own document. That credit already exists, so no NCR document
    // is created; a second one would count the money twice.
    EXPECT_EQ(n.get<int32_t>(0, 1), anticipo);
    EXPECT_EQ(test::validateCfdi33(n.get<std::string>(0, 2)), "");
    EXPECT_EQ(test::sql().value<std::string>("select saldo::text from documentos_cxc where documento_cxc_id = $1",
                                             anticipo),
              "0.00");
    // 1160 - 500 = 660, paid out of the advance, whose balance falls to 0.00.
    EXPECT_EQ(test::sql().value<std::string>("select saldo::text from documentos_cxc where documento_cxc_id = $1",
                                             factura),
              "660.00");
    db::Result a = test::sql().query("select origen, tipo_aplicacion, sucursal_id from aplicaciones");
    ASSERT_EQ(a.rowCount(), 1u);
    // These values set the application apart from that of an ordinary note, which has
    // tipo_aplicacion NCR and origen CXC.
    EXPECT_EQ(a.get<std::string>(0, 0), "ANT");
    EXPECT_EQ(a.get<std::string>(0, 1), "CXC");
    EXPECT_EQ(a.get<int32_t>(0, 2), 0);
    EXPECT_EQ(cuenta("select count(*) from documentos_cxc where estatus_origen = 'NCR'"), 0);
    EXPECT_EQ(cuenta("select count(*) from comprobante_pago"), 0);

    // The advance has nothing left, so even 100 is too much, although the invoice still owes 660.
    const std::string e = test::mensajeDe([&] { notaAnticipo(m, 100); });
    // rfind with position 0 tests the beginning of the string; what follows the prefix is left
    // open.
    EXPECT_EQ(e.rfind("TdmSMovimientosCredito.generarNotaCreditoXAnticipo. Error: Error en "
                      "TdmSMovimientosCredito.generarNotaCreditoXAnticipoDigifact33. ", 0), 0u) << e;
    // Still one call to the provider: the second note was refused while being applied, before a
    // stamp was asked for.
    EXPECT_EQ(provider.calls().size(), 1u);
    EXPECT_EQ(cuenta("select count(*) from notas_credito"), 1);

    // Unapplying cancels the note and gives the advance its balance back.
    const int apl = test::sql().value<int32_t>("select aplicacion_id from aplicaciones");
    auto u = modulo("2021-03-20T08:00:00");
    u->desaplicarMovtos(apl, 5, DateTime{2021, 3, 20}, 3, 12);
    EXPECT_EQ(test::sql().value<std::string>("select estatus from notas_credito"), "CAN");
    // The advance returns to CAP with 500.00 and can be used again. This differs from unapplying
    // an ordinary note, whose document is cancelled along with it because it existed for the note
    // alone.
    EXPECT_EQ(test::sql().value<std::string>("select saldo::text || estatus from documentos_cxc "
                                             "where documento_cxc_id = $1", anticipo),
              "500.00CAP");
}

// ---- stamps kept and completed ----

enum class Falla { Guardado, Sesion };
// One route combined with one failure, so the same steps can run for both services.
struct CasoNota {
    const char* ruta;  // PACFC
    Falla falla;
};
std::string nombre(const CasoNota& c) { return std::string(c.ruta) + (c.falla == Falla::Sesion ? ", sesión" : ", guardado"); }

// The failure of a case: the note's insert refused by a trigger, or the sessions to the database
// dropped while the route waits on the outside call.
void arma(const CasoNota& c, FakeGateway& gateway, FakeDigiFact& provider) {
    // The trigger lets the stamp happen and refuses the row that should hold it. It is created
    // through the test's session and takes effect for the module's session too.
    if (c.falla == Falla::Guardado) {
        test::sql().exec("create or replace function falla_guardado() returns trigger language plpgsql as "
                         "$$ begin raise exception 'disco lleno'; end $$");
        test::sql().exec("create trigger falla_guardado before insert on notas_credito for each row "
                         "execute function falla_guardado()");
        return;
    }
    // Runs inside the fake while it handles the request, so the module loses its session exactly
    // between sending and receiving. Both fakes get the hook, because the route of the case
    // decides which of them is called.
    auto cortar = [](const test::FakeHttpRequest&) { test::dropOtherSessions(); };
    gateway.onRequest = cortar;
    provider.onPost = cortar;
}
void desarma(const CasoNota& c, FakeGateway& gateway, FakeDigiFact& provider) {
    // The hooks are cleared for either failure. The trigger is dropped only when arma created it,
    // as dropping one that does not exist is an error; its function stays and is replaced the next
    // time.
    gateway.onRequest = nullptr;
    provider.onPost = nullptr;
    if (c.falla == Falla::Guardado) test::sql().exec("drop trigger falla_guardado on notas_credito");
}
// Stamps posted to either fake (the provider's description reads are no stamps).
size_t timbres(FakeGateway& gateway, FakeDigiFact& provider) {
    size_t n = 0;
    // A comparison adds 0 or 1, so cancellations sent to the same gateway are not counted.
    for (const auto& r : gateway.requests()) n += r.path == "/api/timbrarCFDI";
    // at() gives an empty node, false as a bool, for calls that are not stamp requests.
    for (const auto& c : provider.calls()) n += bool(c.at("CFDIRequest"));
    return n;
}

// A note stamped and then not written (its insert refused) keeps its stamp: the same request stores it
// with no second stamp. A session dropped while the stamp was on its way costs nothing: the stamp goes
// into its record through a fresh session and the note with it. The sweep at start finds nothing left. The invoice's balance moves once, and the note holds the stamped XML as received.
TEST_F(NotaCreditoProveedorTest, ANoteKeepsItsStampThroughAFailedWriteOrADroppedSessionAndIsStoredOnce) {
    provider.actAsProvider();
    const CasoNota casos[] = {{"COREJX", Falla::Guardado}, {"COREJX", Falla::Sesion},
                              {"DIGIFACT", Falla::Guardado}, {"DIGIFACT", Falla::Sesion}};
    int n = 0;
    // The four cases share one database. Notes, applications and the fall of the balance therefore
    // accumulate, and the figures in the loop are taken relative to the start of the case.
    for (const CasoNota& c : casos) {
        SCOPED_TRACE(nombre(c));
        const bool gw = std::string(c.ruta) == "COREJX";
        test::sql().exec("update parametros set valor = $1 where clave = 'PACFC'", c.ruta);
        test::sql().exec("update parametros set valor = $1 where clave = 'HTFAC'",
                         gw ? gateway.base() : provider.descriptionUrl());
        // The fixture made account 5 the favourite. The gateway route stamps with the favourite,
        // so account 2, which has the sealed password, takes that place again.
        test::sql().exec("update empresas_pacs set es_favorito = (pac_id = 2)");
        // The expected balance is computed in the database, where the amounts are exact decimals,
        // and before the case begins: 1160.00 leads to 1004.67, then 849.34, and so on.
        const std::string saldo = test::sql().value<std::string>(
            "select (saldo - 155.33)::text from documentos_cxc where documento_cxc_id = $1", factura);
        const size_t antes = timbres(gateway, provider);
        // A text of its own for each case makes its request differ from the earlier ones, so a
        // kept stamp cannot be matched with the wrong note. It also finds the note again below.
        const std::string obs = "CASO " + std::to_string(++n);
        auto m = modulo();
        // Kept as one lambda so that the repeat has exactly the same arguments. The kept stamp is
        // found by the request being the same; a changed amount or text would be another note.
        auto llama = [&] {
            return m->generarNotaCredito(1, 1, 70, 3, Currency::parse("150"), 16, 10.67, 0, 0,
                                         Currency::parse("155.33"), obs, 12, detalle(dosLineas()),
                                         DateTime::parse("2021-03-05T00:00:00"), 5);
        };
        arma(c, gateway, provider);
        if (c.falla == Falla::Guardado) {
            const std::string e = test::mensajeDe([&] { llama(); });
            EXPECT_NE(e.find("quedó timbrada y no se guardó; la misma solicitud la guardará. "), std::string::npos)
                << e;
            EXPECT_NE(e.find("disco lleno"), std::string::npos) << e;
            // TIM: the stamp was received and its XML is in the record, but the note is missing.
            // The record outlives the rollback of the note, which is what makes the repeat
            // possible.
            EXPECT_EQ(test::sql().value<std::string>("select estado from timbrados where tipo_documento = 'NCR' "
                                                     "order by timbrado_id desc limit 1"),
                      "TIM");
            // The trigger has to go before the repeat, or the insert would be refused again.
            desarma(c, gateway, provider);
            EXPECT_TRUE(llama());  // the same request
        } else {
            // The lost session is not reported to the caller: the first call itself succeeds.
            EXPECT_TRUE(llama());
            desarma(c, gateway, provider);
        }
        // The sweep that runs at start is called by hand with 0. If it stored the note again, the
        // checks of the single note, the balance and the application would fail.
        modulo()->completaPorGuardar(0);

        // One stamp for the whole case, the failed call, the repeat and the sweep taken together.
        EXPECT_EQ(timbres(gateway, provider) - antes, 1u);
        db::Result t = test::sql().query("select uuid, xml, estado, documento_id from timbrados "
                                         "where tipo_documento = 'NCR' order by timbrado_id desc limit 1");
        EXPECT_EQ(t.get<std::string>(0, "estado"), "ALM");
        db::Result nc = test::sql().query("select cfd, uuid, documento_cxc_id, estatus from notas_credito "
                                          "where observaciones = $1", obs);
        ASSERT_EQ(nc.rowCount(), 1u);
        // The note holds the same text as the record, so the XML was carried over and not built a
        // second time.
        EXPECT_EQ(nc.get<std::string>(0, "cfd"), t.get<std::string>(0, "xml"));
        EXPECT_EQ(nc.get<std::string>(0, "uuid"), t.get<std::string>(0, "uuid"));
        EXPECT_EQ(nc.get<std::string>(0, "estatus"), "APL");
        EXPECT_EQ(test::validateCfdi33(nc.get<std::string>(0, "cfd")), "");
        // documento_id links the record to the note; it leads here to the two lines of
        // dosLineas().
        EXPECT_EQ(cuenta("select count(*) from notas_credito_detalle where nota_credito_id = " +
                         std::to_string(t.get<int32_t>(0, "documento_id"))),
                  2);
        EXPECT_EQ(test::sql().value<std::string>("select saldo::text from documentos_cxc where documento_cxc_id = $1",
                                                 factura),
                  saldo);
        // One applied row for the note's document, so the credit was not applied again by the
        // repeat.
        EXPECT_EQ(cuenta("select count(*) from aplicaciones_documentos where documento_cxc_id = " +
                         std::to_string(nc.get<int32_t>(0, "documento_cxc_id"))),
                  1);
    }
    EXPECT_EQ(cuenta("select count(*) from notas_credito"), 4);
    EXPECT_EQ(cuenta("select count(*) from aplicaciones"), 4);
}

// A note whose invoice was cancelled while it was stamped can never be written: only then is the fresh
// stamp cancelled at once.
TEST_F(NotaCreditoTest, OnlyANoteWhoseInvoiceWasCancelledMeanwhileIsCancelledAtOnce) {
    // Cancellations get an answer of their own. Stamp requests still go to the fake's usual reply,
    // which builds a CFDI.
    gateway.server().on("POST", "/api/cancelarCFDI", [](const test::FakeHttpRequest&) {
        return FakeGateway::json(R"({"codigo":"OK","mensaje":"Cancelado"})");
    });
    // The invoice is cancelled by the test's session while the module waits for the stamp, after
    // its own checks have passed. The update can finish because the module holds no lock on the
    // document during the outside call; otherwise it would wait here without end.
    gateway.onRequest = [&](const test::FakeHttpRequest& r) {
        if (r.path == "/api/timbrarCFDI")
            test::sql().exec("update documentos_cxc set estatus = 'CAN' where documento_cxc_id = $1", factura);
    };
    auto m = modulo();
    const std::string e = test::mensajeDe([&] { nota(m); });
    gateway.onRequest = nullptr;
    // The second request is read only if there are two. With a different number the uuid stays
    // empty and the assertion below stops the test with the error text, instead of indexing past
    // the end.
    const std::string uuid = gateway.requests().size() == 2 ? nlohmann::json::parse(gateway.requests()[1].body)
                                                                 .value("uuid", std::string())
                                                           : "";
    ASSERT_FALSE(uuid.empty()) << e;
    // The message carries the uuid, so the user can find the CFDI that was issued and cancelled
    // although no note of it is stored here.
    EXPECT_NE(e.find("La factura fue cancelada; la nota de crédito " + uuid + " se canceló."), std::string::npos) << e;
    EXPECT_EQ(gateway.requests()[1].path, "/api/cancelarCFDI");
    // The record goes as well. A kept stamp would otherwise be offered to a repeat of the request,
    // with a CFDI that is no longer valid.
    EXPECT_EQ(cuenta("select count(*) from timbrados"), 0);
    EXPECT_EQ(cuenta("select count(*) from notas_credito"), 0);
}

// Unapplying a note whose cancellation was acknowledged and then not stored: the note stays applied, the
// repeat stores the kept acknowledgement with no second cancel, and the application goes once.
TEST_F(NotaCreditoProveedorTest, AnUnapplyingKeepsTheNotesAcknowledgementAndCancelsOnce) {
    provider.actAsProvider();
    // The order matters: the Guardado round comes first, while there is a single NCC record, and
    // its query reads that record without further conditions.
    for (const Falla f : {Falla::Guardado, Falla::Sesion}) {
        SCOPED_TRACE(f == Falla::Sesion ? "sesión" : "guardado");
        auto m = modulo();
        ASSERT_TRUE(nota(m, 70, dosLineas(), f == Falla::Sesion ? "SESION" : "GUARDADO"));
        // The highest ids belong to the note just made; the note of the round before is still in
        // the table as cancelled.
        const int apl = test::sql().value<int32_t>("select max(aplicacion_id) from aplicaciones");
        const int id = test::sql().value<int32_t>("select max(nota_credito_id) from notas_credito");
        provider.answer("CancelaCFDIV33", {{"AcuseCancelacion", "<Acuse>ok</Acuse>"}, {"CancelacionCorrecta", "true"}});
        auto cancelaciones = [&] {
            size_t n = 0;
            // Counts the posts that are cancellation requests, leaving out the stamps made by
            // nota().
            for (const auto& c : provider.calls()) n += bool(c.at("cancelacionrequest"));
            return n;
        };
        const size_t antes = cancelaciones();
        auto u = modulo("2021-03-20T08:00:00");
        if (f == Falla::Guardado) {
            test::sql().exec("create or replace function falla_guardado() returns trigger language plpgsql as "
                             "$$ begin raise exception 'disco lleno'; end $$");
            // Before update, not before insert: the note is already stored, and it is the change
            // to CAN that has to fail after the provider has acknowledged.
            test::sql().exec("create trigger falla_guardado before update on notas_credito for each row "
                             "execute function falla_guardado()");
            const std::string e = test::mensajeDe([&] { u->desaplicarMovtos(apl, 5, DateTime{2021, 3, 20}, 3, 12); });
            EXPECT_NE(e.find("disco lleno"), std::string::npos) << e;
            EXPECT_EQ(test::sql().value<std::string>("select estatus from notas_credito where nota_credito_id = $1", id),
                      "APL");
            // The acknowledgement waits in an NCC record in state TIM, apart from the NCR record
            // of the stamp. The repeat takes it from there instead of asking the provider, who has
            // already cancelled the CFDI.
            EXPECT_EQ(test::sql().value<std::string>("select concat_ws('|', estado, xml) from timbrados "
                                                     "where tipo_documento = 'NCC'"),
                      "TIM|<Acuse>ok</Acuse>");
            test::sql().exec("drop trigger falla_guardado on notas_credito");
            u->desaplicarMovtos(apl, 5, DateTime{2021, 3, 20}, 3, 12);
        } else {
            // Set only now, after the note was stamped and stored, so the session is lost during
            // the cancellation.
            provider.onPost = [](const test::FakeHttpRequest&) { test::dropOtherSessions(); };
            u->desaplicarMovtos(apl, 5, DateTime{2021, 3, 20}, 3, 12);
            provider.onPost = nullptr;
        }
        modulo()->completaPorGuardar(0);
        // One cancellation for the round, whether it took one call or two.
        EXPECT_EQ(cancelaciones() - antes, 1u);
        EXPECT_EQ(test::sql().value<std::string>("select concat_ws('|', estatus, xml_cancelacion) from notas_credito "
                                                 "where nota_credito_id = $1", id),
                  "CAN|<Acuse>ok</Acuse>");
        EXPECT_EQ(cuenta("select count(*) from aplicaciones where aplicacion_id = " + std::to_string(apl)), 0);
        EXPECT_EQ(test::sql().value<std::string>("select saldo::text from documentos_cxc where documento_cxc_id = $1",
                                                 factura),
                  "1160.00");
        // The records of both rounds remain, so the second one finds two, both completed.
        EXPECT_EQ(test::sql().value<std::string>("select string_agg(estado, ',') from timbrados "
                                                 "where tipo_documento = 'NCC'"),
                  f == Falla::Guardado ? "ALM" : "ALM,ALM");
    }
}

// The note of an advance, with its write refused after the stamp (then the same request again) or its
// session dropped while the stamp was on its way: one stamp, and the advance's credit pays the invoice once.
TEST_F(NotaAnticipoTest, AnAdvancesNoteKeepsItsStampAndIsStoredOnce) {
    int n = 0;
    // Both rounds pay the same invoice out of a new advance of 300, so its balance goes from 1160
    // to 860 and then to 560. The advance of 500 from the setup is not touched.
    for (const Falla f : {Falla::Guardado, Falla::Sesion}) {
        SCOPED_TRACE(f == Falla::Sesion ? "sesión" : "guardado");
        // A fresh uuid for each round, because it identifies the advance; reusing one would lead
        // back to a document that has no balance left.
        const std::string uuidAnticipo = test::freshCfdiUuid();
        const int ant = test::documento({.tipo = "A", .importe = "300", .estatus = "CAP", .origen = "CXC",
                                         .referencia = "ANTB" + std::to_string(++n)});
        test::sql().exec("insert into anticipos_clientes (empresa_id, uuid, documento_cxc_id, estatus) "
                         "values (1, $1, $2, 'CAP')", uuidAnticipo, ant);
        const std::string saldo = test::sql().value<std::string>(
            "select (saldo - 300)::text from documentos_cxc where documento_cxc_id = $1", factura);
        const size_t antes = timbres(gateway, provider);
        auto m = modulo();
        // The same arguments for the first call and for the repeat, which is how the kept stamp is
        // recognised.
        auto llama = [&] {
            return m->generarNotaCreditoXAnticipo(1, 1, 70, 3, 300, 0, 0, 0, 0, 300, "ANTICIPO", 12,
                                                  detalle({{"ANTICIPO", 300, 300, 0, 0, 0, 0, "84111506"}}),
                                                  DateTime::parse("2021-03-05T00:00:00"), 5, kUF, uuidAnticipo);
        };
        // An advance has the provider route alone, so the failure is the one thing that varies.
        const CasoNota c{"DIGIFACT", f};
        arma(c, gateway, provider);
        if (f == Falla::Guardado) {
            const std::string e = test::mensajeDe([&] { llama(); });
            EXPECT_NE(e.find("quedó timbrada y no se guardó"), std::string::npos) << e;
            desarma(c, gateway, provider);
            EXPECT_TRUE(llama());  // the same request
        } else {
            EXPECT_TRUE(llama());
            desarma(c, gateway, provider);
        }
        modulo()->completaPorGuardar(0);

        EXPECT_EQ(timbres(gateway, provider) - antes, 1u);
        db::Result t = test::sql().query("select xml, estado from timbrados where tipo_documento = 'NCR' "
                                         "order by timbrado_id desc limit 1");
        EXPECT_EQ(t.get<std::string>(0, "estado"), "ALM");
        // The note is found by the advance's document, which it uses in place of one of its own. A
        // single row shows that the repeat and the sweep added no second note.
        db::Result nc = test::sql().query("select cfd from notas_credito where documento_cxc_id = $1", ant);
        ASSERT_EQ(nc.rowCount(), 1u);
        EXPECT_EQ(nc.get<std::string>(0, "cfd"), t.get<std::string>(0, "xml"));
        EXPECT_EQ(test::validateCfdi33(nc.get<std::string>(0, "cfd")), "");
        EXPECT_EQ(test::sql().value<std::string>("select saldo::text from documentos_cxc where documento_cxc_id = $1",
                                                 ant),
                  "0.00");
        EXPECT_EQ(test::sql().value<std::string>("select saldo::text from documentos_cxc where documento_cxc_id = $1",
                                                 factura),
                  saldo);
    }
}

// The stamping record is committed before the outside service hears of the note.
TEST_F(NotaCreditoTest, TheStampingRecordIsCommittedBeforeTheGatewayIsCalled) {
    std::vector<std::string> vistos;
    gateway.onRequest = [&](const test::FakeHttpRequest&) {
        // Read from the test's own session, which sees committed rows only. A record still inside
        // the module's transaction would give an empty string here.
        vistos.push_back(test::sql().value<std::string>(
            "select coalesce(string_agg(concat_ws('|', tipo_documento, estado, length(digest)), ','), '') "
            "from timbrados"));
    };
    auto m = modulo();
    ASSERT_TRUE(nota(m));
    gateway.onRequest = nullptr;
    // One element means that the gateway was called once. At that moment the record was PEN,
    // pending, and already had its digest of 64 characters, so a process that ended during the
    // call would still leave evidence that a stamp had been asked for.
    EXPECT_EQ(vistos, std::vector<std::string>{"NCR|PEN|64"});
}

}  // namespace
}  // namespace zf
