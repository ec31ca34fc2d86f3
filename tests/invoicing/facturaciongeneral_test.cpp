/*
 * Exercises the general-invoice service end to end: issuing, cancelling with a credit note, mass
 * issuing, and recovering a stamp that was received but not stored. A fixture seeds the database
 * and a fake stamping gateway, helpers encode the tables a client would send, and the service
 * method is called by name. The tests then read back the rows, the documents sent to the gateway
 * and the error text. Most refusal tests take a text snapshot of the tables before the call and
 * compare it afterwards. The cancellation and mass-invoicing fixtures extend the basic one, so
 * they share its seeded customer, its statement line and the gateway's folio counter. The
 * tax-summary tests skip the call layer and compose a document directly in process.
 */
#include <regex>

#include "links.h"
#include "core/wire.h"
#include "fake_gateway.h"
#include "fixtures.h"
#include "invoicing/facturaciongeneral.h"
#include "sessions.h"

namespace zf {
namespace {

using invoicing::ImpuestoGeneral;
using test::FakeGateway;

// One invoice line as a test states it. The total is not a field, because conceptos derives it as
// subtotal plus traslados, so 100 and 16 give a line total of 116.
struct Concepto {
    int renglon;
    double cantidad, precio, subtotal, traslados;
    // A single value fills both cuota_ieps and ieps_nodesglosado in the table sent. It is null
    // unless a test sets it, and the first test expects such nulls to be stored as 0 rather than
    // left null.
    Value ieps = Value();
};

// Company 1 issues to customer 10 (branch 1) through the gateway; statement line `movto` of account 5 is
// a payment of that customer.
class FacturaGeneralTest : public ::testing::Test {
protected:
    // Rows go in from company to branch to customer to customer branch, each naming ids of the
    // earlier ones. The gateway's folio counter is set to 125, which is why the first invoice of a
    // test is expected as A125.
    void SetUp() override {
        test::sql().exec(R"(insert into empresas (empresa_id, clave, razon_social, rfc, claveregimen, cp, estatus)
                            values (1, 1, 'ESTACION DEMO', 'EKU9003173C9', '601', '64000', 'AC'))");
        test::sucursal(12, 1, 1, "CENTRO");
        test::sql().exec("insert into clientes (cliente_id, empresa_id, clave, rfc, razon_social) "
                         "values (10, 1, 1, 'AAA010101AAA', 'TRANSPORTES PEÑA')");
        test::sql().exec("insert into clientes_sucursales (cliente_id, sucursal_id, empresa_id, clave, nombre, email) "
                         "values (10, 1, 1, 'M', 'TRANSPORTES PEÑA', 'a@peña.mx;b@peña.mx')");
        // The password is stored sealed with the settings in s, the same settings the calls run
        // under. The expected request body carries the opened text clave-pac, so a different key
        // in s would break the stamping tests.
        test::sql().exec("insert into empresas_pacs (empresa_id, pac_id, usuario, password, es_favorito) "
                         "values (1, 2, 'cuenta', $1, true)", sealSecret(s, "clave-pac"));
        // The service finds the gateway through this company parameter, so pointing it at the
        // fake's base address is what keeps every stamping request of the fixture inside the test
        // process.
        test::parametro(1, "FACTU", "HTFAC", gateway.base());
        // The id is drawn by the database and kept in movto, because parametros sends it as
        // EDCP_MOVTO_ID. A test that wants to invoice another statement line only has to reassign
        // movto before it calls emite.
        movto = test::sql().value<int32_t>(
            "insert into edocta_pagos (edcp_edc_id, edcp_empresa_id, edcp_cuenta_bancaria_id, edcp_fecha, "
            "edcp_referencia, edcp_observaciones, edcp_importe, edcp_cliente_id, edcp_paga_con_vales) "
            "values (1, 1, 5, '2021-03-10', 'R1', 'PAGO', 116, 10, true) returning edcp_movto_id");
        gateway.nextFolio = 125;
        calls.loginAs(1);
        test::linkCompanies(1, {1});
    }
    // The concepts' table; `sin`, when given, names a column sent misspelt.
    static std::string conceptos(const std::vector<Concepto>& cs, const std::string& sin = "") {
        // The order here must match the order of the values in appendRow below, since the rows are
        // filled by position. The third number of a text column is its size, for instance 500 for
        // descripcion.
        std::vector<Column> columnas({{"factura_general_id", FieldKind::Integer}, {"renglon", FieldKind::Integer},
                 {"empresa_id", FieldKind::Integer}, {"claveprodserv", FieldKind::String, 15},
                 {"claveunidadmedida", FieldKind::String, 8}, {"descripcion", FieldKind::String, 500},
                 {"cantidad", FieldKind::Float}, {"precio_unitario", FieldKind::Float}, {"subtotal", FieldKind::Float},
                 {"traslados", FieldKind::Float}, {"retenciones", FieldKind::Float}, {"total", FieldKind::Float},
                 {"cuota_ieps", FieldKind::Float}, {"ieps_nodesglosado", FieldKind::Float}});
        // The column is renamed rather than removed, so the row still has a value for each
        // position and the table stays well formed. The server then sees a table in which the
        // expected name does not occur.
        for (Column& c : columnas)
            if (c.name == sin) c.name += "_";
        Table t(columnas);
        // factura_general_id and empresa_id travel as 0: the client does not know the invoice's
        // key, and the tests expect the stored lines to carry the real one. Withheld tax is fixed
        // at 0.
        for (const Concepto& c : cs)
            t.appendRow({int32_t(0), int32_t(c.renglon), int32_t(0), "15101514", "LTR", "SERVICIO", c.cantidad, c.precio,
                         c.subtotal, c.traslados, 0.0, c.subtotal + c.traslados, c.ieps, c.ieps});
        // Lines and taxes travel as a binary table stream in base64 text, while the header built
        // by parametros is a client dataset in JSON. The service method takes both forms in one
        // call.
        return base64Encode(tableToStream(t));
    }
    // Encodes the tax rows the same way as conceptos. renglon ties a tax to its invoice line, and
    // ambito separates federal taxes, which go in the document's tax nodes, from local ones, which
    // go in its complement.
    static std::string impuestos(const std::vector<ImpuestoGeneral>& is) {
        Table t({{"factura_general_id", FieldKind::Integer}, {"empresa_id", FieldKind::Integer},
                 {"renglon", FieldKind::Integer}, {"claveimpuesto", FieldKind::String, 8},
                 {"tipo_impuesto", FieldKind::String, 10}, {"tipo_factor", FieldKind::String, 8},
                 {"tasaocuota", FieldKind::Float}, {"importe", FieldKind::Float}, {"ambito", FieldKind::String, 8},
                 {"descripcion", FieldKind::String, 10}, {"base_impuesto", FieldKind::Float}});
        for (const auto& i : is)
            t.appendRow({int32_t(0), int32_t(0), int32_t(i.renglon), i.claveimpuesto, i.tipo_impuesto, i.tipo_factor,
                         i.tasaocuota, i.importe, i.ambito, i.descripcion, i.base_impuesto});
        return base64Encode(tableToStream(t));
    }
    // Builds the one-row header. origen selects the kind of invoice: FMV and FMT settle the
    // statement line in movto, and an empty one is a plain invoice that ignores the line. Passing
    // a column name in sin sends that column misspelt.
    Json parametros(const std::string& origen, double subtotal, double importe, const std::string& sin = "") const {
        std::vector<std::pair<std::string, std::string>> columnas(
            {{"empresa_id", "Integer"}, {"sucursal_id", "Integer"}, {"cliente_id", "Integer"},
             {"cliente_sucursal_id", "Integer"}, {"usuario_id", "Integer"}, {"origen", "String"},
             {"fecha_captura", "DateTime"}, {"serie", "String"}, {"folio", "Integer"}, {"estatus", "String"},
             {"observaciones", "String"}, {"subtotal", "Float"}, {"importe", "Float"}, {"traslados", "Float"},
             {"retenciones", "Float"}, {"auximporte_iva", "Float"}, {"ieps_nodesglosado", "Float"},
             {"claveregimen", "String"}, {"clavetipo_comprobante", "String"}, {"claveuso", "String"},
             {"clavemetodopago", "String"}, {"clave_formapago", "String"}, {"tipo_docto", "String"},
             {"lugar_expedicion", "String"}, {"sucursal_equivalencia", "Integer"}, {"metodo_pago", "String"},
             {"_uso_cfdi", "String"}, {"_email", "String"}, {"rfc", "String"}, {"sucursal_socio_fac", "String"},
             {"cambio_rfc", "Boolean"}, {"cambio_sucursal_socio", "Boolean"}, {"cambio_cp", "Boolean"},
             {"cambio_email", "Boolean"}, {"EDCP_MOVTO_ID", "Integer"}, {"pac_id", "Integer"},
             {"idaplicativo", "Integer"}});
        for (auto& c : columnas)
            if (c.first == sin) c.first += "_";
        // Values are matched to the columns by position. traslados is derived as importe minus
        // subtotal, so 119 and 100 give 19, covering 16 of VAT and 3 of local tax; 90 and 100 give
        // -10, which the refusal test relies on.
        return test::clientDataset(
            columnas,
            {Json::array({1, 12, 10, 1, 9, origen, "2024-03-15T00:00:00", "A", 0, "CAP", "PAGO DE MARZO", subtotal,
                          importe, importe - subtotal, 0, nullptr, nullptr, "601", "I", "G03", "PUE", "03", "FAC",
                          "64010", 12, "PUE", "G03", "x@socio.mx;y@socio.mx", "BBB010101BB1", "SOCIO FACTURA", false,
                          true, false, false, movto, 2, 4})});
    }
    // Issues one invoice with a fixed work date and returns the raw reply, so the caller can look
    // for either a result or an error. Tests that need another date or a misspelt column make the
    // call themselves.
    Json emite(const std::string& origen, const std::vector<Concepto>& cs, const std::vector<ImpuestoGeneral>& is,
               double subtotal, double importe) {
        return calls.reply("TdmFacturacionGeneral.generarFacturaGeneral",
                           {parametros(origen, subtotal, importe), conceptos(cs), impuestos(is), "2024-03-15T00:00:00"});
    }
    // The result is filled by position in the field order of ImpuestoGeneral, where the amount
    // comes before the scope and the base comes last. The parameters of this helper put the base
    // first, so keep the two orders apart when editing.
    static ImpuestoGeneral iva(int renglon, double tasa, double base, double importe) {
        return {renglon, "002", "TRASLADO", "Tasa", tasa, importe, "FEDERAL", "IVA", base};
    }
    // Condenses the tables an invoice writes into one text, so a test can prove that nothing
    // changed with a single comparison. The last part is the statement line: AC- while it is free,
    // FA followed by the invoice id once invoiced. Credit concepts are not counted, so a test that
    // cares about them must check them separately.
    static std::string huella() {
        return test::sql().value<std::string>(R"(
            select concat_ws(' # ', (select count(*) from facturas_general), (select count(*) from facturas_general_detalle),
                (select count(*) from facturas_general_impuestos), (select count(*) from documentos_cxc),
                (select count(*) from abonos_prepago), (select count(*) from bitacora), (select count(*) from timbrados),
                (select string_agg(edcp_estatus || coalesce(edcp_factura_id::text, '-'), ',') from edocta_pagos)))");
    }
    // Declaration order matters here, because members are initialised in it: the settings need the
    // gateway's certificate bundle, and the calls need the settings. Moving gateway below s would
    // read an object not yet constructed.
    FakeGateway gateway;
    Settings s = test::facturacionSettings("[services]\nca_bundle = " + gateway.caBundle() + "\n");
    test::Calls calls{s};
    int movto = 0;
};

// Follows one FMV invoice through everything it writes: header, lines, taxes, credit document,
// prepaid row, statement line, audit entry and the exact text sent to the gateway. The total is
// 119, from 100 of subtotal, 16 of VAT and 3 of a local lodging tax.
TEST_F(FacturaGeneralTest, AVoucherPaymentInvoiceStoresTheCreditThePrepaidRowAndMarksTheLine) {
    Json r = emite("FMV", {{1, 1, 100, 100, 16}},
                   {iva(1, 0.16, 100, 16), {1, "ISH", "TRASLADO", "Tasa", 0.03, 3, "LOCAL", "HOSPEDAJE", 100}}, 100, 119);
    ASSERT_TRUE(r.contains("result")) << r.dump();
    // The header is sent with folio 0 and the number comes from the gateway's counter, so the
    // answer joins the serie A with 125.
    EXPECT_EQ(r["result"][0], "A125");

    auto f = test::sql().one("select * from facturas_general");
    const int factura = f.get<int32_t>(0, "factura_general_id");
    EXPECT_EQ(f.cell(0, "serie").asString() + f.cell(0, "folio").asString(), "A125");
    // For an FMV invoice the billing data come from the header sent, not from the customer's own
    // rows, which hold a different RFC, name and address list. The plain-invoice test below
    // expects the opposite.
    EXPECT_EQ(f.cell(0, "rfc_fac").asString(), "BBB010101BB1");
    EXPECT_EQ(f.cell(0, "email_fac").asString(), "x@socio.mx;y@socio.mx");
    EXPECT_EQ(f.cell(0, "ieps_nodesglosado").asString(), "0.000000");
    // The header asks for pac 2 and the request goes out with idPac 2, yet 7 is what must be
    // stored. The column therefore does not simply echo the pac requested.
    EXPECT_EQ(f.cell(0, "pac_id").asInt(), 7);
    const std::string xml = f.cell(0, "cfd").asString();
    EXPECT_NE(xml.find(R"(Nombre="SOCIO FACTURA")"), std::string::npos) << xml;
    EXPECT_EQ(test::sql().value<int64_t>("select count(*) from facturas_general_detalle where factura_general_id = $1 "
                                         "and cuota_ieps = 0 and ieps_nodesglosado = 0", factura), 1);
    // Both taxes are kept in the same table and told apart by ambito. Ordering by it inside
    // string_agg makes the text repeatable, with FEDERAL ahead of LOCAL.
    EXPECT_EQ(test::sql().value<std::string>("select string_agg(ambito || ':' || importe, ',' order by ambito) "
                                             "from facturas_general_impuestos where factura_general_id = $1", factura),
              "FEDERAL:16.000000,LOCAL:3.000000");

    // The credit concept is reached through its own id, so the join also proves that the document
    // points to an existing concept. one is used because exactly this invoice should have produced
    // a document.
    auto d = test::sql().one(
        "select d.*, c.concepto from documentos_cxc d join conceptos_credito c using (concepto_credito_id)");
    EXPECT_EQ(d.cell(0, "concepto").asString(), "FAA");
    // The reference joins origen, serie and folio: FMV, A and 125 make FMVA125. The balance equals
    // the full 119 because nothing has been applied yet, a condition the cancellation checks
    // later.
    EXPECT_EQ(d.cell(0, "referencia").asString(), "FMVA125");
    EXPECT_EQ(d.cell(0, "descripcion").asString(), "FACTURA VALE PREPAGO - PAGO DE MARZO");
    EXPECT_EQ(d.cell(0, "estatus_origen").asString(), "FMV");
    EXPECT_EQ(d.cell(0, "saldo").asString(), "119.00");
    // The invoice keeps the id of its credit document, and the prepaid row hangs from that same
    // id. The cancellation depends on these links to undo the three together.
    EXPECT_EQ(d.get<int32_t>(0, "documento_cxc_id"), f.get<int32_t>(0, "documento_cxc_id"));
    EXPECT_EQ(test::sql().value<std::string>("select estatus from abonos_prepago where documento_cxc_id = $1",
                                             d.get<int32_t>(0, "documento_cxc_id")),
              "CAP");
    // In SQL, joining text with a null gives null, so this comparison also proves that the invoice
    // id was set and not merely the status.
    EXPECT_EQ(test::sql().value<std::string>("select edcp_estatus || edcp_factura_id from edocta_pagos"),
              "FA" + std::to_string(factura));
    EXPECT_EQ(test::sql().value<std::string>("select observaciones from bitacora where modulo_id = 'FGR'"), "FACTURA A125");

    // The body is compared as exact text, including the space before each colon and the order of
    // the keys. The issue time would differ between runs, so its value is replaced by F first;
    // everything else must match to the character.
    std::string enviado = gateway.requests().back().body;
    enviado = std::regex_replace(enviado, std::regex(R"("fecha" :"[^"]*")"), R"("fecha" :"F")");
    // Several conversions show in this text: the semicolon between addresses becomes a comma, and
    // the local tax appears only in the complement. That is why totalImpuestosTrasladados is 16
    // while total is 119, that is 100 + 16 + 3.
    EXPECT_EQ(enviado,
              R"({"sucursal" :12,"rfc" :"EKU9003173C9","userid" :"cuenta","password" :"clave-pac",)"
              R"("email" :"x@socio.mx,y@socio.mx","idPac" :2,"idAplicativo" :4,"observaciones" :"PAGO DE MARZO",)"
              R"("comprobante" : {"emisor" : {"rfc" :"EKU9003173C9","nombre" :"ESTACION DEMO","regimenFiscal" :"601"},)"
              R"("receptor" : {"rfc" :"BBB010101BB1","nombre" :"SOCIO FACTURA","usoCFDI" :"G03"},)"
              R"("complemento" : {"impuestosLocales" : {"retencionesLocalesAndTrasladosLocales" : [)"
              R"({"impLocTrasladado" :"ISH","tasadeTraslado" :0.03,"importe" :3}],"version" :"1.0",)"
              R"("totaldeRetenciones" :0,"totaldeTraslados" :3}},)"
              R"("conceptos" : {"concepto" : [{"impuestos" : {"traslados" : {"traslado" : [)"
              R"({"base" :100,"impuesto" :"002","tipoFactor" :"Tasa","tasaOCuota" :0.16,"importe" :16}]}},)"
              R"("claveProdServ" :"15101514","noIdentificacion" :"15101514","cantidad" :1,"claveUnidad" :"LTR",)"
              R"("unidad" :"LTR","descripcion" :"SERVICIO","valorUnitario" :100,"importe" :100,"descuento" :0}]},)"
              R"("impuestos" : {"traslados" : {"traslado" : [{"impuesto" :"002","tipoFactor" :"Tasa",)"
              R"("tasaOCuota" :0.16,"importe" :16}]},"totalImpuestosTrasladados" :16},)"
              R"("version" :"3.3","serie" :"A","folio" :"0","sello" :"","formaPago" :"03","noCertificado" :"",)"
              R"("certificado" :"","subTotal" :100,"descuento" :0,"moneda" :"MXN","tipoCambio" :1,"total" :119,)"
              R"("tipoDeComprobante" :"I","metodoPago" :"PUE","lugarExpedicion" :"64010","fecha" :"F"}})");

    // A second invoice of the company reuses its concept.
    test::sql().exec("update edocta_pagos set edcp_estatus = 'AC', edcp_factura_id = null");
    // The update just above frees the statement line, since an invoiced one would be refused. FMT
    // also creates a credit document but no prepaid row, so the single row counted below is still
    // the one of the first invoice.
    ASSERT_TRUE(emite("FMT", {{1, 1, 100, 100, 16}}, {iva(1, 0.16, 100, 16)}, 100, 116).contains("result"));
    EXPECT_EQ(test::sql().value<int64_t>("select count(*) from conceptos_credito where concepto = 'FAA'"), 1);
    EXPECT_EQ(test::sql().value<int64_t>("select count(*) from abonos_prepago"), 1) << "FMT keeps no prepaid row";
    // The newest document is picked by descending id. Its number is 126, as the gateway's counter
    // advanced by one after the first invoice.
    EXPECT_EQ(test::sql().value<std::string>("select referencia from documentos_cxc order by documento_cxc_id desc limit 1"),
              "FMTA126");
}

// The second request is identical to the first, but the line is already marked FA. The gateway
// must still have seen one request, which shows that the refusal comes before stamping and so uses
// up no folio.
TEST_F(FacturaGeneralTest, AStatementLineIsInvoicedOnce) {
    ASSERT_TRUE(emite("FMV", {{1, 1, 100, 100, 16}}, {iva(1, 0.16, 100, 16)}, 100, 116).contains("result"));
    const std::string antes = huella();
    Json r = emite("FMV", {{1, 1, 100, 100, 16}}, {iva(1, 0.16, 100, 16)}, 100, 116);
    ASSERT_TRUE(r.contains("error")) << r.dump();
    EXPECT_NE(r["error"].dump().find("El movimiento ya se encuentra facturado"), std::string::npos) << r.dump();
    EXPECT_EQ(gateway.requests().size(), 1u);
    EXPECT_EQ(huella(), antes);
}

// Covers three ways the gateway can fail: an answer with an error code, an answer marked OK that
// carries no stamped document, and an empty body. In each case the work done before the call must
// be undone, which leaves the line free for the next case.
TEST_F(FacturaGeneralTest, AFailedStampingLeavesNothingOfTheInvoice) {
    const std::pair<std::string, std::string> casos[] = {
        {R"({"codigo":"301","mensaje":"RFC del receptor no válido"})", "RFC del receptor no válido"},
        {R"({"codigo":"OK","idPac":7})", "no trae el CFDI timbrado"},
        {"", "sin contenido"},
    };
    const std::string antes = huella();
    for (const auto& [respuesta, causa] : casos) {
        gateway.script(FakeGateway::json(respuesta));
        Json r = emite("FMV", {{1, 1, 100, 100, 16}}, {iva(1, 0.16, 100, 16)}, 100, 116);
        ASSERT_TRUE(r.contains("error")) << r.dump();
        const std::string e = r["error"].get<std::string>();
        // Searching backwards from position 0 can match only at the start, so this is a test for a
        // prefix. The text that depends on the case comes later and is looked for by itself.
        EXPECT_EQ(e.rfind("Error en TdmFacturacionGeneral.generarFacturaGeneral \r\nError al timbrar la factura: (core) "
                          "\r\n", 0), 0u) << e;
        EXPECT_NE(e.find(causa), std::string::npos) << e;
        EXPECT_NE(e.find("\r\nJSON ENVIADO\r\n{"), std::string::npos) << e;
        // The error hands the sent document back for diagnosis, with the password key present but
        // its value blanked. Both sides are checked: the blank key is there, and the real password
        // appears nowhere in the text.
        EXPECT_NE(e.find(R"("password" :"")"), std::string::npos) << e;
        EXPECT_EQ(e.find("clave-pac"), std::string::npos) << e;
        // Cuts the snapshot at its last separator and puts AC- after it, so the counts must be as
        // before and the statement line must be free. The count of stamps is included, meaning
        // that a failed attempt leaves no stamp record either.
        EXPECT_EQ(huella(), antes.substr(0, antes.rfind('#')) + "# AC-") << respuesta;
    }
    EXPECT_EQ(test::sql().value<std::string>("select edcp_estatus from edocta_pagos"), "AC");
}

// With an empty origen the header's RFC, name and addresses are disregarded, even though
// cambio_sucursal_socio is sent as true. The recipient comes from the customer and its branch, the
// statement line stays free, and no credit is created.
TEST_F(FacturaGeneralTest, APlainInvoiceGoesToTheCustomerBranchAndTouchesNoCredit) {
    // Turning the customer into a foreign one changes the recipient node: the generic RFC for
    // foreigners replaces the customer's own, and the country and tax registration number are
    // added.
    test::sql().exec("update clientes set extranjero = true, clavepais = 'USA', registro_identificacion_fiscal = '123' "
                     "where cliente_id = 10");
    Json r = emite("", {{1, 2, 50, 100, 16, Value()}}, {iva(1, 0.16, 100, 16)}, 100, 116);
    ASSERT_TRUE(r.contains("result")) << r.dump();
    EXPECT_EQ(r["result"][0], "A125");
    auto f = test::sql().one("select * from facturas_general");
    // These columns hold billing data that differ from the customer's. A plain invoice has none,
    // so they must read as empty although the header sent values for an RFC, a name and addresses.
    for (const char* c : {"rfc_fac", "sucursal_socio_fac", "cp_fac", "email_fac"})
        EXPECT_EQ(f.cell(0, c).asString(), "") << c;
    EXPECT_TRUE(f.cell(0, "documento_cxc_id").isNull());
    EXPECT_NE(f.cell(0, "cfd").asString().find(R"(Nombre="TRANSPORTES PEÑA")"), std::string::npos)
        << "the stamped XML is stored as decoded, accents included";
    EXPECT_EQ(test::sql().value<int64_t>("select count(*) from documentos_cxc"), 0);
    EXPECT_EQ(test::sql().value<int64_t>("select count(*) from abonos_prepago"), 0);
    EXPECT_EQ(test::sql().value<std::string>("select edcp_estatus from edocta_pagos"), "AC");
    auto doc = gateway.lastDocument();
    EXPECT_EQ(doc["email"], "a@peña.mx,b@peña.mx");
    EXPECT_EQ(doc["comprobante"]["receptor"].dump(),
              R"({"rfc":"XEXX010101000","residenciaFiscal":"USA","numRegIdTrib":"123","nombre":"TRANSPORTES PEÑA","usoCFDI":"G03"})");
    // The header asks for 64010, but a plain invoice goes out with 64000, the postal code seeded
    // for the company. With no local tax in the rows there must be no complement node at all.
    EXPECT_EQ(doc["comprobante"]["lugarExpedicion"], "64000");
    EXPECT_FALSE(doc["comprobante"].contains("complemento"));
}

// Quantities of zero or below, negative amounts and rates, sizes past the columns and days out of range are
// refused before a key is drawn, a row written or the gateway called.
TEST_F(FacturaGeneralTest, FiguresAnInvoiceCannotHoldAreRefusedBeforeAnythingIsWrittenOrSent) {
    struct Caso {
        std::vector<Concepto> conceptos;
        std::vector<ImpuestoGeneral> impuestos;
        double subtotal, importe;
        const char* fechaTrabajo;
        std::string texto;
    } casos[] = {
        {{{1, 0, 100, 100, 16}}, {iva(1, 0.16, 100, 16)}, 100, 116, "2024-03-15T00:00:00",
         "El campo conceptos.cantidad de la línea 1 debe ser mayor que cero: 0."},
        {{{1, 1, 100, 100, 16}, {2, -1, 100, 100, 16}}, {iva(1, 0.16, 100, 16)}, 200, 232, "2024-03-15T00:00:00",
         "El campo conceptos.cantidad de la línea 2 debe ser mayor que cero: -1."},
        {{{1, 1e-7, 100, 100, 16}}, {iva(1, 0.16, 100, 16)}, 100, 116, "2024-03-15T00:00:00",
         "El campo conceptos.cantidad de la línea 1 admite a lo más 6 decimales: 1e-07."},
        {{{1, 1, -100, 100, 16}}, {iva(1, 0.16, 100, 16)}, 100, 116, "2024-03-15T00:00:00",
         "El campo conceptos.precio_unitario de la línea 1 no puede ser negativo: -100."},
        {{{1, 1, 100, 100, 16}}, {iva(1, 0.16, 100, -16)}, 100, 116, "2024-03-15T00:00:00",
         "El campo impuestos.importe de la línea 1 no puede ser negativo: -16."},
        {{{1, 1, 100, 100, 16}}, {iva(1, -0.16, 100, 16)}, 100, 116, "2024-03-15T00:00:00",
         "El campo impuestos.tasaocuota de la línea 1 no puede ser negativo: -0.16."},
        {{{1, 1, 100, 100, 16}}, {iva(1, 0.16, 100, 16)}, -100, 116, "2024-03-15T00:00:00",
         "El campo subtotal no puede ser negativo: -100."},
        {{{1, 1, 100, 100, 16}}, {iva(1, 0.16, 100, 16)}, 100, 90, "2024-03-15T00:00:00",
         "El campo traslados no puede ser negativo: -10."},
        {{{1, 1, 100, 100, 16}}, {iva(1, 0.16, 100, 16)}, 100, 1e15, "2024-03-15T00:00:00",
         "El campo importe excede el máximo de 10 dígitos enteros: 1e+15."},
        {{{1, 1, 100, 100, 16}}, {iva(1, 0.16, 100, 16)}, 100, 116, "9999-01-01T00:00:00",
         "La fecha fechaTrabajo debe estar entre los años 1900 y 2100: 01/01/9999."},
    };
    const std::string antes = huella();
    for (const Caso& k : casos) {
        SCOPED_TRACE(k.texto);
        // Called directly rather than through emite, because emite fixes the work date and the
        // last case needs one in the year 9999.
        Json r = calls.reply("TdmFacturacionGeneral.generarFacturaGeneral",
                             {parametros("FMV", k.subtotal, k.importe), conceptos(k.conceptos), impuestos(k.impuestos),
                              k.fechaTrabajo});
        // A reply without an error reads as empty text here, so an invoice accepted by mistake
        // fails the comparison instead of throwing. Nothing follows JSON ENVIADO because the
        // refusal comes before a document is composed.
        EXPECT_EQ(r.value("error", ""),
                  "Error en TdmFacturacionGeneral.generarFacturaGeneral " + k.texto + "\r\nJSON ENVIADO\r\n");
        EXPECT_EQ(huella(), antes);
    }
    // The snapshot leaves credit concepts out, so they are counted apart. The first voucher
    // invoice of a company creates its FAA concept, and a refused one must not get that far.
    EXPECT_EQ(test::count("select count(*) from conceptos_credito"), 0) << "no FAA concept is created";
    EXPECT_TRUE(gateway.requests().empty());
}

// Through the port, for a user of the company and branch: a concept or header column the invoice reads and
// the client's table lacks is refused naming it, before anything is written or sent; the tables as they go
// pass.
TEST_F(FacturaGeneralTest, AColumnTheInvoiceReadsAndTheTableLacksIsRefusedNamingIt) {
    // The server applies its own access checks, so the user needs a link to the company and
    // another to branch 12, the branch that parametros sends.
    const int facturista = test::addLoginUser("FACTURA", "clave1");
    test::linkCompany(facturista, 1);
    test::linkBranch(facturista, 1, 12);
    // The server gets its settings as text and does not share s. It needs the key that opens the
    // sealed gateway password, and the certificate bundle so that it accepts the fake gateway's
    // connection; the successful call at the end depends on both.
    test::TestServer server{std::string("[installation]\nsecrets_key = ") + test::kLlaveFacturacion +
                            "\n[services]\nca_bundle = " + gateway.caBundle() + "\n"};
    test::Client cliente{server.port()};
    // The same client object makes the later calls, so they run in the session this login opens.
    // The last element of the answer tells whether the login was accepted.
    ASSERT_EQ(cliente.call("TdmSAutenticacion.validarUsuario", {"FACTURA", "clave1", 0, "", "", ""})["result"].back(),
              true);
    const std::vector<Concepto> cs = {{1, 1, 100, 100, 16}};
    const std::vector<ImpuestoGeneral> is = {iva(1, 0.16, 100, 16)};
    struct Caso {
        std::string dataset, columna;
    } casos[] = {{"streamconceptos", "claveprodserv"}, {"streamconceptos", "descripcion"},
                 {"streamconceptos", "cantidad"},      {"streamconceptos", "total"},
                 {"parametros", "cliente_id"},         {"parametros", "usuario_id"}};
    const std::string antes = huella();
    for (const Caso& k : casos) {
        SCOPED_TRACE(k.dataset + "." + k.columna);
        // Only one of the two tables is spoilt in a case. The other is built whole, so the name in
        // the message must come from the dataset under test.
        const bool enConceptos = k.dataset == "streamconceptos";
        Json r = cliente.call("TdmFacturacionGeneral.generarFacturaGeneral",
                              {parametros("FMV", 100, 116, enConceptos ? "" : k.columna),
                               conceptos(cs, enConceptos ? k.columna : ""), impuestos(is), "2024-03-15T00:00:00"});
        EXPECT_EQ(r.value("error", ""), "Error en TdmFacturacionGeneral.generarFacturaGeneral El conjunto de datos " +
                                            k.dataset + " no trae la columna " + k.columna +
                                            ", que el método lee.\r\nJSON ENVIADO\r\n");
        EXPECT_EQ(huella(), antes);
    }
    EXPECT_TRUE(gateway.requests().empty());
    // The same request with both tables whole has to succeed. Without this, the refusals above
    // could be passing because of some unrelated fault in the request.
    Json r = cliente.call("TdmFacturacionGeneral.generarFacturaGeneral",
                          {parametros("FMV", 100, 116), conceptos(cs), impuestos(is), "2024-03-15T00:00:00"});
    EXPECT_FALSE(r.contains("error")) << r.dump();
    EXPECT_NE(huella(), antes);
}

// The module stamps individual invoices, their cancelling notes, receipts and credit notes: a key of
// another process reads as no series, as an unknown one does.
TEST_F(FacturaGeneralTest, TheFavouriteSeriesOfTheProcessesItServesOnly) {
    // Every favourite flag is set on the one series. An empty answer for a process key below
    // therefore comes from the key itself and not from a series that lacks the flag.
    test::sql().exec("insert into empresas_pacs_series (empresa_id, pac_id, serie, fav_facf, fav_facc, fav_fglf, "
                     "fav_fglc, fav_pag, fav_ncr) values (1, 2, 'S', true, true, true, true, true, true)");
    rpc::CallContext ctx(test::pool(), test::settings(), std::make_shared<rpc::Session>());
    invoicing::TdmFacturacionGeneral m(ctx);
    EXPECT_EQ(m.ObtenerPacFavorito(1), 2);
    // A company with no pac configured answers 0 rather than raising an error, so callers have to
    // treat 0 as no favourite.
    EXPECT_EQ(m.ObtenerPacFavorito(9), 0);
    // The keys are compared with their case: GEN_FACIND finds the series and gen_facind does not.
    // The two global-invoice keys give nothing although their flags are set in the row.
    const struct {
        const char* clave;
        const char* serie;
    } casos[] = {{"GEN_FACIND", "S"}, {"CAN_FACIND", "S"}, {"GEN_COMPPAG", "S"}, {"GEN_NCRED", "S"},
                 {"GEN_FACGLO", ""},  {"CAN_FACGLO", ""},  {"gen_facind", ""},  {"", ""}};
    for (const auto& c : casos) EXPECT_EQ(m.seriefavxproc(1, 2, c.clave), c.serie) << c.clave;
    EXPECT_EQ(m.seriefavxproc(1, 3, "GEN_FACIND"), "");
}

// The tax parts of the document, composed in process.
class ImpuestosGeneralTest : public ::testing::Test {
protected:
    // Composes a document without database rows or a gateway: the tax rows are placed straight
    // into memImpuestos, empty concepts are added, and the service fills in their taxes.
    // soloexento is copied out because the document is local to the call.
    std::string documento(const std::vector<ImpuestoGeneral>& is, int conceptos) {
        rpc::CallContext ctx(test::pool(), test::settings(), std::make_shared<rpc::Session>());
        invoicing::TdmFacturacionGeneral m(ctx);
        m.memImpuestos = is;
        invoicing::general::TFactura33 f;
        std::vector<int> renglones;
        for (int i = 1; i <= conceptos; ++i) {
            f.Comprobante.Conceptos.emplace_back();
            renglones.push_back(i);
        }
        m.llenaImpuestos(f, renglones);
        soloexento = f.Comprobante.Impuestos.soloexento;
        return invoicing::getJSONFacturaGeneral33_(f);
    }
    // The ordered JSON type keeps the keys as written, so the dump can be compared as text. An
    // absent tax node gives an empty string, which is what the exempt case expects.
    static std::string resumen(const std::string& json) {
        auto j = nlohmann::ordered_json::parse(json);
        return j["comprobante"].contains("impuestos") ? j["comprobante"]["impuestos"].dump() : "";
    }
    bool soloexento = false;
};

// Amounts are rounded row by row and then added: 10.004 and 20.004 become 10 and 20, giving 30,
// whereas rounding their sum of 30.008 would give 30.01. Transferred taxes are grouped by rate
// with 0.08 ahead of 0.16, and an exempt row leaves the summary out altogether. Withheld tax
// appears without its rate.
TEST_F(ImpuestosGeneralTest, TheSummaryRoundsEachRowGroupsByRateAndLeavesExemptionsOut) {
    using I = ImpuestoGeneral;
    const struct {
        std::vector<I> filas;
        const char* esperado;
    } casos[] = {
        {{{1, "002", "TRASLADO", "Tasa", 0.16, 10.004, "FEDERAL", "IVA", 62.525},
          {2, "002", "TRASLADO", "Tasa", 0.16, 20.004, "FEDERAL", "IVA", 125.025}},
         R"({"traslados":{"traslado":[{"impuesto":"002","tipoFactor":"Tasa","tasaOCuota":0.16,"importe":30}]},"totalImpuestosTrasladados":30})"},
        {{{1, "002", "TRASLADO", "Tasa", 0.16, 16, "FEDERAL", "IVA", 100},
          {2, "002", "TRASLADO", "Tasa", 0.08, 8, "FEDERAL", "IVA", 100}},
         R"({"traslados":{"traslado":[{"impuesto":"002","tipoFactor":"Tasa","tasaOCuota":0.08,"importe":8},{"impuesto":"002","tipoFactor":"Tasa","tasaOCuota":0.16,"importe":16}]},"totalImpuestosTrasladados":24})"},
        {{{1, "002", "TRASLADO", "Exento", 0, 0, "FEDERAL", "IVA", 100}}, ""},
        {{{1, "002", "RETENCION", "Tasa", 0.106667, 1.666667, "FEDERAL", "IVA", 15.625},
          {1, "002", "TRASLADO", "Tasa", 0.16, 1.666667, "FEDERAL", "IVA", 10.416669}},
         R"({"retenciones":{"retencion":[{"impuesto":"002","importe":1.67}]},"traslados":{"traslado":[{"impuesto":"002","tipoFactor":"Tasa","tasaOCuota":0.16,"importe":1.67}]},"totalImpuestosRetenidos":1.67,"totalImpuestosTrasladados":1.67})"},
    };
    for (const auto& c : casos) EXPECT_EQ(resumen(documento(c.filas, 2)), c.esperado);
    // The JSON is ignored here; the call is made for the flag it leaves in soloexento. One exempt
    // row and no taxed one must set it.
    documento({{1, "002", "TRASLADO", "Exento", 0, 0, "FEDERAL", "IVA", 100}}, 1);
    EXPECT_TRUE(soloexento);
}

TEST_F(ImpuestosGeneralTest, ConceptsWriteWithheldAmountsAsHeldAndTransfersAtTwoDecimals) {
    std::string j = documento({{1, "002", "RETENCION", "Tasa", 0.106667, 1.666667, "FEDERAL", "IVA", 15.625},
                               {1, "002", "TRASLADO", "Tasa", 0.16, 1.666667, "FEDERAL", "IVA", 10.416669},
                               {1, "ISH", "RETENCION", "Tasa", 0.02, 2, "LOCAL", "ISH", 100},
                               {9, "002", "TRASLADO", "Exento", 0, 0, "FEDERAL", "IVA", 5}},
                              1);
    auto k = nlohmann::ordered_json::parse(j)["comprobante"]["conceptos"]["concepto"][0]["impuestos"];
    EXPECT_EQ(k.dump(),
              R"({"traslados":{"traslado":[{"base":10.416669,"impuesto":"002","tipoFactor":"Tasa","tasaOCuota":0.16,"importe":1.67}]},)"
              R"("retenciones":{"retencion":[{"base":15.625,"impuesto":"002","tipoFactor":"Tasa","tasaOCuota":0.106667,"importe":1.666667}]}})");
    auto l = nlohmann::ordered_json::parse(j)["comprobante"]["complemento"]["impuestosLocales"];
    EXPECT_EQ(l["retencionesLocalesAndTrasladosLocales"].dump(),
              R"([{"impLocRetenido":"ISH","tasadeRetencion":0.02,"importe":2}])");
    EXPECT_EQ(l["totaldeRetenciones"], 2);
    // The rows include an exempt one, but they also include taxed ones, so the flag has to stay
    // false.
    EXPECT_FALSE(soloexento);
}

}  // namespace
}  // namespace zf

namespace zf {
namespace {

// Covers the gap between receiving a stamp and saving it. The stamp cannot be taken back, so it is
// kept in timbrados as TIM, and the next call of the service stores it and moves it to ALM.
TEST_F(FacturaGeneralTest, AStampThatCouldNotBeStoredIsCompletedByTheNextInvoice) {
    test::sql().exec(R"(
        create function no_guarda() returns trigger language plpgsql as $$
        begin raise exception 'almacenamiento caído'; end $$)");
    // The trigger fires on update and not on insert, so the invoice row can still be created
    // before stamping. What fails is the later update that saves the stamped document.
    test::sql().exec(R"(
        create trigger no_guarda before update on facturas_general for each row execute function no_guarda())");
    Json r = emite("FMV", {{1, 1, 100, 100, 16}}, {iva(1, 0.16, 100, 16)}, 100, 116);
    ASSERT_TRUE(r.contains("error")) << r.dump();
    EXPECT_NE(r["error"].get<std::string>().find("quedó timbrado y no se guardó"), std::string::npos) << r.dump();
    EXPECT_EQ(test::sql().value<std::string>("select estado from timbrados"), "TIM");
    // Although the call reports an error, the statement line stays invoiced, unlike after a failed
    // stamping. The stamp exists, so freeing the line would let the same payment be invoiced
    // again.
    EXPECT_EQ(test::sql().value<std::string>("select edcp_estatus from edocta_pagos"), "FA");

    test::sql().exec("drop trigger no_guarda on facturas_general");
    // The first line is still taken by the kept invoice, so the next invoice needs a payment of
    // its own. Reassigning movto makes parametros send this new line.
    test::sql().exec("insert into edocta_pagos (edcp_edc_id, edcp_empresa_id, edcp_cuenta_bancaria_id, edcp_fecha, "
                     "edcp_importe, edcp_cliente_id, edcp_paga_con_tag) values (1, 1, 5, '2021-03-11', 50, 10, true)");
    movto = test::sql().value<int32_t>("select max(edcp_movto_id) from edocta_pagos");
    ASSERT_TRUE(emite("FMT", {{1, 1, 100, 100, 16}}, {iva(1, 0.16, 100, 16)}, 100, 116).contains("result"));
    EXPECT_EQ(test::sql().value<std::string>("select string_agg(estado, ',') from timbrados"), "ALM,ALM");
    // The comparison with LIKE gives a boolean that reads as true once joined to text. Ordering by
    // id shows that A125, the kept invoice, now holds its XML as well as A126.
    EXPECT_EQ(test::sql().value<std::string>(
                  "select string_agg(serie || folio || ':' || (cfd like '<?xml%'), ',' order by factura_general_id) "
                  "from facturas_general"),
              "A125:true,A126:true");
    EXPECT_EQ(gateway.requests().size(), 2u) << "nothing is stamped twice";
}

}  // namespace
}  // namespace zf

namespace zf {
namespace {

// A general invoice issued, then cancelled by its credit note.
class CancelacionGeneralTest : public FacturaGeneralTest {
protected:
    // The base fixture must run first, because the series belongs to the company and pac it
    // inserts. Only fav_facc is set, the flag the cancelling note's series is read from.
    void SetUp() override {
        FacturaGeneralTest::SetUp();
        test::sql().exec("insert into empresas_pacs_series (empresa_id, pac_id, serie, fav_facc) values (1, 2, 'NC', true)");
    }
    // Returns the newest invoice's id. It reports a failed issue with EXPECT rather than ASSERT,
    // since the ASSERT macros can be used only in functions that return nothing.
    int emitida(const std::string& origen) {
        Json r = emite(origen, {{1, 1, 100, 100, 16}}, {iva(1, 0.16, 100, 16)}, 100, 116);
        EXPECT_TRUE(r.contains("result")) << r.dump();
        return test::sql().value<int32_t>("select max(factura_general_id) from facturas_general");
    }
    std::string uuidDe(int factura) {
        return test::sql().value<std::string>("select uuid from facturas_general where factura_general_id = $1", factura);
    }
    // Cancels with a work date of 2024-03-20, five days after the issue date, so the tests can
    // tell the cancellation date from the invoice's own. The uuid is a parameter because the
    // service checks it against the stored one.
    Json cancela(int factura, const std::string& uuid) {
        return calls.reply("TdmFacturacionGeneral.cancelarFacturaGeneral",
                           {factura, 1, 9, 4, 12, "2024-03-20T00:00:00", uuid, "", "", "", "", ""});
    }
    // The cancellation's counterpart of huella, adding the credit notes, their lines and taxes,
    // and the stamps of type FGC. concat_ws skips nulls, so for a plain invoice the credit and
    // prepaid parts are left out; compare texts only within one test. Balances are not part of it.
    static std::string estado() {
        return test::sql().value<std::string>(R"(
            select concat_ws(' # ', (select string_agg(estatus, ',') from facturas_general),
                (select string_agg(estatus || coalesce(tipo_movto, ''), ',') from documentos_cxc),
                (select string_agg(estatus, ',') from abonos_prepago),
                (select string_agg(edcp_estatus || coalesce(edcp_factura_id::text, '-'), ',') from edocta_pagos),
                (select count(*) from notas_credito), (select count(*) from notas_credito_detalle),
                (select count(*) from notas_credito_impuestos), (select count(*) from bitacora),
                (select count(*) from timbrados where tipo_documento = 'FGC')))");
    }
};

// The invoice is not merely marked: a credit note of type E is stamped, stored with copies of the
// line and tax, and related to the invoice by its uuid. The same test then repeats the
// cancellation and reads the invoice list.
TEST_F(CancelacionGeneralTest, APlainInvoiceIsCancelledByAStampedNote) {
    const int factura = emitida("");
    const std::string uuid = uuidDe(factura);
    Json r = cancela(factura, uuid);
    ASSERT_FALSE(r.contains("error")) << r.dump();
    auto f = test::sql().one("select estatus, fecha_cancelacion::text from facturas_general");
    EXPECT_EQ(f.cell(0, "estatus").asString(), "CAN");
    EXPECT_EQ(f.cell(0, "fecha_cancelacion").asString(), "2024-03-20");
    auto n = test::sql().one("select * from notas_credito");
    EXPECT_EQ(n.cell(0, "tipo_fac").asString(), "FL");
    EXPECT_EQ(n.cell(0, "origen").asString(), "CAN");
    EXPECT_EQ(n.cell(0, "serie").asString(), "NC");
    // The note and the invoice both get 125 although one follows the other, so the series NC and A
    // are numbered separately by the gateway.
    EXPECT_EQ(n.cell(0, "folio").asInt(), 125);
    EXPECT_EQ(n.cell(0, "estatus").asString(), "CAP");
    // The note is issued with CFDI use G02, whatever the invoice carried; here that was G03. The
    // document sent to the gateway must show the same value as the stored row.
    EXPECT_EQ(n.cell(0, "claveuso").asString(), "G02");
    EXPECT_EQ(n.get<int32_t>(0, "documento_relacionado"), factura);
    EXPECT_NE(n.cell(0, "uuid").asString(), uuid);
    EXPECT_EQ(n.cell(0, "uuid").asString().size(), 36u);
    const std::string xml = n.cell(0, "cfd").asString();
    EXPECT_EQ(test::validateCfdi33(xml), "") << xml;
    EXPECT_NE(xml.find(R"(TipoDeComprobante="E")"), std::string::npos) << xml;
    EXPECT_EQ(test::sql().value<int64_t>("select count(*) from notas_credito_detalle"), 1);
    EXPECT_EQ(test::sql().value<std::string>("select importe::text from notas_credito_impuestos"), "16.000000");
    // The filter leaves out the entry written when the invoice was issued. A plain invoice logs
    // one cancellation entry, with the work date written day first: 20/03/2024.
    EXPECT_EQ(test::sql().value<std::string>("select string_agg(modulo_id || ':' || observaciones, ',') from bitacora "
                                             "where estatus_actual = 'CAN'"),
              "FGR:Fecha Trabajo: 20/03/2024");
    auto doc = gateway.lastDocument();
    EXPECT_EQ(doc["comprobante"]["tipoDeComprobante"], "E");
    EXPECT_EQ(doc["comprobante"]["receptor"]["usoCFDI"], "G02");
    EXPECT_EQ(doc["comprobante"]["serie"], "NC");
    EXPECT_EQ(doc["comprobante"]["cfdiRelacionados"].dump(),
              R"({"cfdiRelacionado":[{"uuid":")" + uuid + R"("}],"tipoRelacion":"01"})");

    // Once cancelled it gets no second note.
    Json otra = cancela(factura, uuid);
    ASSERT_TRUE(otra.contains("error"));
    EXPECT_EQ(otra["error"], "Error en TdmFacturacionGeneral.cancelarFacturaGeneral. La factura general ya está cancelada.");
    EXPECT_EQ(test::sql().value<int64_t>("select count(*) from notas_credito"), 1);

    // And the list shows it with its note.
    Json l = calls.reply("TdmFacturacionGeneral.obtenerFacturasGenerales",
                         {1, 0, 0, 0, "2024-03-01T00:00:00", "2024-03-31T00:00:00", "Todos", ""});
    ASSERT_TRUE(l.contains("result")) << l.dump();
    auto lista = test::table(l["result"][0]);
    ASSERT_EQ(lista->rowCount(), 1u);
    EXPECT_EQ(lista->cell(0, "estatus").asString(), "CAN");
    EXPECT_EQ(lista->cell(0, "tiene_cfdcancelacion").asString(), "S");
    EXPECT_EQ(lista->cell(0, "uuidcancelacion").asString(), n.cell(0, "uuid").asString());
    EXPECT_EQ(lista->cell(0, "tipo_comprobante").asString(), "Ingreso");
    EXPECT_EQ(lista->cell(0, "tipo_documento").asString(), "Factura");
}

// Undoing a voucher invoice reaches further than a plain one: the credit document and the prepaid
// row are cancelled and the statement line goes back to AC with no invoice, so the payment can be
// invoiced again.
TEST_F(CancelacionGeneralTest, AVoucherInvoiceAlsoCancelsItsCreditAndFreesTheLine) {
    const int factura = emitida("FMV");
    Json r = cancela(factura, uuidDe(factura));
    ASSERT_FALSE(r.contains("error")) << r.dump();
    // The status, movement type and date are joined without separators: CAN, DOCCA and 2024-03-20.
    // A null in any of them would make the whole text null and fail the check.
    EXPECT_EQ(test::sql().value<std::string>("select estatus || tipo_movto || fecha_cancelacion from documentos_cxc"),
              "CANDOCCA2024-03-20");
    EXPECT_EQ(test::sql().value<std::string>("select estatus from abonos_prepago"), "CAN");
    EXPECT_EQ(test::sql().value<std::string>("select edcp_estatus || coalesce(edcp_factura_id::text, '-') from edocta_pagos"),
              "AC-");
    // Two audit entries are expected, one for the credit document under CXC and one for the
    // invoice under FGR. Sorting by module makes the result independent of the order in which they
    // were written.
    EXPECT_EQ(test::sql().value<std::string>("select string_agg(modulo_id, ',' order by modulo_id) from bitacora "
                                             "where estatus_actual = 'CAN'"),
              "CXC,FGR");
    EXPECT_EQ(test::sql().value<std::string>("select estatus from facturas_general"), "CAN");
}

// Goes from refusals made before the gateway is called to failures in its answer. All run on the
// same invoice, so each one must leave it fit to be cancelled by the next attempt.
TEST_F(CancelacionGeneralTest, RefusalsChangeNothing) {
    const int factura = emitida("FMV");
    const std::string uuid = uuidDe(factura);
    const std::string antes = estado();
    const size_t pedidos = gateway.requests().size();
    // The ASSERT here ends the lambda and not the test, so the later cases still run after a
    // failure. The snapshot is compared on each call, which makes this the shared check that a
    // refusal changed nothing.
    auto refusal = [&](const std::string& esperado) {
        Json r = cancela(factura, uuid);
        ASSERT_TRUE(r.contains("error")) << r.dump();
        EXPECT_EQ(r["error"].get<std::string>(), "Error en TdmFacturacionGeneral.cancelarFacturaGeneral. " + esperado);
        EXPECT_EQ(estado(), antes);
    };
    // Partly applied credit: nothing is sent.
    test::sql().exec("update documentos_cxc set saldo = 50");
    refusal("El documento asociado a la factura ya tiene aplicaciones. No puede ser cancelado");
    EXPECT_EQ(gateway.requests().size(), pedidos);
    // A document counts as applied when its balance differs from its amount, as 50 did against
    // 116. Restoring the balance is necessary, or the following cases would stop at this same
    // refusal and never reach their own.
    test::sql().exec("update documentos_cxc set saldo = importe");

    Json u = cancela(factura, "00000000-0000-0000-0000-000000000000");
    EXPECT_EQ(u["error"], "Error en TdmFacturacionGeneral.cancelarFacturaGeneral. El UUID no corresponde a la factura.");
    EXPECT_EQ(gateway.requests().size(), pedidos);

    gateway.script(FakeGateway::json(R"({"codigo":"301","mensaje":"Sello inválido"})"));
    refusal("\r\nError al timbrar la factura: \r\nSello inválido");
    gateway.script(FakeGateway::json(R"({"codigo":"OK","idPac":7})"));
    // Checked by hand and not through the lambda, because the message holds more text than the
    // fragment looked for, and the lambda compares the whole error.
    Json sinXml = cancela(factura, uuid);
    EXPECT_NE(sinXml["error"].get<std::string>().find("no trae el CFDI timbrado"), std::string::npos) << sinXml.dump();
    EXPECT_EQ(estado(), antes);
    gateway.script(FakeGateway::json(""));
    refusal("Error al cancelar CFDI.\r\n\r\n");
}

// The changes add up, since no case restores what the one before removed. Each new message
// therefore also shows the order of the checks: the host is looked at before the pac, and the pac
// before the series. A host of one blank counts as not set.
TEST_F(CancelacionGeneralTest, MissingSettingsAreReportedBeforeAnyChange) {
    const int factura = emitida("");
    const std::string uuid = uuidDe(factura);
    const std::string antes = estado();
    const struct {
        const char* sql;
        const char* mensaje;
    } casos[] = {
        {"update empresas_pacs_series set fav_facc = false", "No se ha establecido la serie favorita de la cancelación de factura individual"},
        {"update empresas_pacs set es_favorito = false", "No se ha establecido el pac favorito"},
        {"update parametros set valor = ' ' where clave = 'HTFAC'", "No se ha establecido el parámetro del Host de facturación"},
    };
    for (const auto& c : casos) {
        test::sql().exec(c.sql);
        Json r = cancela(factura, uuid);
        ASSERT_TRUE(r.contains("error")) << c.mensaje;
        EXPECT_EQ(r["error"].get<std::string>(),
                  std::string("Error en TdmFacturacionGeneral.cancelarFacturaGeneral. ") + c.mensaje);
        EXPECT_EQ(estado(), antes);
    }
}

// Mass invoicing: one invoice per header, each committed by itself.
class FacturacionMasivaTest : public FacturaGeneralTest {
protected:
    // Builds one header per id, alike except for the id and the CFDI use. Id 2 gets Z99 so that a
    // test can place a header the gateway refuses among good ones; leave 2 out for a batch without
    // that refusal.
    Json encabezados(const std::vector<int>& ids) const {
        std::vector<Json> filas;
        for (int id : ids)
            filas.push_back(Json::array({id, 10, 1, 12, 1, "2024-03-15T00:00:00", "LOTE", 100, 116, "601", id == 2 ? "Z99" : "G03", "PUE",
                                         12, "03", "I", "FAC", 16, 0, 0, "", "TRANSPORTES PEÑA", "", "AAA010101AAA",
                                         "AAA010101AAA", nullptr, "64000", "64000", "a@x.mx", "a@x.mx"}));
        return test::clientDataset(
            {{"id_encabezado", "Integer"}, {"cliente_id", "Integer"}, {"empresa_id", "Integer"},
             {"sucursal_id", "Integer"}, {"cliente_sucursal_id", "Integer"}, {"fecha_captura", "DateTime"},
             {"observaciones", "String"}, {"subtotal", "Float"}, {"importe", "Float"}, {"claveregimen", "String"},
             {"claveuso", "String"}, {"clavemetodopago", "String"}, {"sucursal_equivalencia", "Integer"},
             {"clave_formapago", "String"}, {"clavetipo_comprobante", "String"}, {"tipo_docto", "String"},
             {"traslados", "Float"}, {"retenciones", "Float"}, {"ieps_nodesglosado", "Float"}, {"origen", "String"},
             {"sucursal_socio_fac", "String"}, {"sucursal_socio", "String"}, {"rfc_fac", "String"}, {"rfc", "String"},
             {"edcp_movto_id", "Integer"}, {"cp_fac", "String"}, {"lugar_expedicion", "String"},
             {"email_fac", "String"}, {"correo_facturacion", "String"}},
            filas);
    }
    // encabezado is the id of the header the line belongs to, which is how the lines of a batch
    // sent in one table are shared out among its invoices. ieps is the part of the subtotal that
    // holds unbroken tax.
    struct Linea {
        int encabezado, renglon;
        double subtotal, ieps;
    };
    // Quantity is 1, so the unit price equals the subtotal, and a negative subtotal gives a
    // negative price as well. The tax sent is always 16 whatever the subtotal, which lets the VAT
    // test tell a computed amount from a copied one.
    static Json lineas(const std::vector<Linea>& ls) {
        std::vector<Json> filas;
        for (const Linea& l : ls)
            filas.push_back(Json::array({l.encabezado, 0, l.renglon, 1, "15101514", "LTR", 1, "DIESEL", l.subtotal,
                                         l.subtotal, 16, 0, l.subtotal + 16, 0, l.ieps}));
        return test::clientDataset(
            {{"id_encabezado", "Integer"}, {"factura_general_id", "Integer"}, {"renglon", "Integer"},
             {"empresa_id", "Integer"}, {"claveprodserv", "String"}, {"claveunidadmedida", "String"},
             {"cantidad", "Float"}, {"descripcion", "String"}, {"precio_unitario", "Float"}, {"subtotal", "Float"},
             {"traslados", "Float"}, {"retenciones", "Float"}, {"total", "Float"}, {"cuota_ieps", "Float"},
             {"ieps_nodesglosado", "Float"}},
            filas);
    }
    // No tax rows are sent with the batch. The VAT of each line is worked out by the server, and
    // the tests expect the 16 given here to be stored as a rate of 0.16.
    Json genera(const Json& ds, const Json& det) {
        return calls.reply("TdmFacturacionGeneral.GenerarFacturas", {9, 2, 4, "A", 16, ds, det});
    }
};

TEST_F(FacturacionMasivaTest, ARefusedHeaderLeavesNothingAndTheBatchGoesOn) {
    // The second header's CFDI use is no key of the catalogue: the gateway refuses it.
    Json r = genera(encabezados({1, 2, 3}), lineas({{1, 1, 100, 0}, {2, 1, 100, 0}, {3, 1, 100, 0}}));
    ASSERT_TRUE(r.contains("result")) << r.dump();
    auto filas = test::table(r["result"][0]);
    // The answer has one row per header in the order sent, with S or N for its outcome. The folios
    // jump from A125 to A127, so the refused header used up 126 at the gateway without leaving an
    // invoice.
    EXPECT_EQ(test::column(r["result"][0], "envio_correcto"), "S,N,S");
    EXPECT_EQ(test::column(r["result"][0], "factura"), "A125,,A127");
    // The refused row returns the document that was sent, with the password absent, so the user
    // can see what the gateway rejected.
    EXPECT_EQ(filas->cell(1, "json_envio").asString().substr(0, 3), "\r\n{");
    EXPECT_EQ(filas->cell(1, "json_envio").asString().find("clave-pac"), std::string::npos);
    EXPECT_NE(filas->cell(1, "observaciones_envio").asString().find("Error al timbrar la factura"), std::string::npos)
        << filas->cell(1, "observaciones_envio").asString();
    EXPECT_EQ(test::sql().value<int64_t>("select count(*) from facturas_general where cfd like '<?xml%'"), 2);
    EXPECT_EQ(test::sql().value<int64_t>("select count(*) from facturas_general"), 2);
}

// A header whose figures its invoice cannot hold is refused in its own row, with nothing sent for it.
TEST_F(FacturacionMasivaTest, AHeaderWithANegativeLineIsRefusedInItsRowAndTheBatchGoesOn) {
    Json r = genera(encabezados({1, 3}), lineas({{1, 1, -100, 0}, {3, 1, 100, 0}}));
    ASSERT_TRUE(r.contains("result")) << r.dump();
    EXPECT_EQ(test::column(r["result"][0], "envio_correcto"), "N,S");
    auto filas = test::table(r["result"][0]);
    EXPECT_EQ(filas->cell(0, "observaciones_envio").asString(),
              "Error en TdmFacturacionGeneral.generarFacturaGeneral El campo conceptos.precio_unitario de la línea 1 "
              "no puede ser negativo: -100.\r\n");
    // Only the line break is left, because the negative price is found before any document exists.
    // Compare the gateway refusal in the previous test, where a JSON object follows it.
    EXPECT_EQ(filas->cell(0, "json_envio").asString(), "\r\n");
    EXPECT_EQ(test::count("select count(*) from facturas_general"), 1);
    EXPECT_EQ(test::count("select count(*) from facturas_general_detalle where subtotal < 0"), 0);
    // Requests are counted by path, adding 1 for each one that asks for a stamp, so any other kind
    // of request to the gateway would not disturb the figure. Only header 3 should have asked for
    // one.
    size_t timbres = 0;
    for (const auto& q : gateway.requests()) timbres += q.path == "/api/timbrarCFDI";
    EXPECT_EQ(timbres, 1u);
}

// Two identical headers, the first one's store refused once after its stamp: the second is an invoice of its
// own (its call stores the first's kept stamp before its own work), never the first one's stamp again.
TEST_F(FacturacionMasivaTest, TwoIdenticalHeadersStayTwoInvoicesWhenTheFirstIsKept) {
    // A sequence is used as the counter because nextval is not undone by a rollback. The first
    // update fails and its transaction is rolled back, yet the next one draws 2 and passes; a
    // counter kept in a table would go back and fail again.
    test::sql().exec("create sequence intentos");
    test::sql().exec("create function falla_una_vez() returns trigger language plpgsql as $$ begin "
                     "if nextval('intentos') = 1 then raise exception 'almacenamiento caído'; end if; return new; end $$");
    test::sql().exec("create trigger falla before update on facturas_general for each row execute function falla_una_vez()");
    Json r = genera(encabezados({1, 3}), lineas({{1, 1, 100, 0}, {3, 1, 100, 0}}));
    ASSERT_TRUE(r.contains("result")) << r.dump();
    EXPECT_EQ(test::column(r["result"][0], "envio_correcto"), "N,S");
    auto filas = test::table(r["result"][0]);
    EXPECT_NE(filas->cell(0, "observaciones_envio").asString().find("quedó timbrado y no se guardó"), std::string::npos)
        << r.dump();
    size_t timbres = 0;
    for (const auto& q : gateway.requests()) timbres += q.path == "/api/timbrarCFDI";
    // Two stamps for two headers: the first is not asked for again when it is finally stored, and
    // the second header does not borrow it despite having the same content.
    EXPECT_EQ(timbres, 2u);
    EXPECT_EQ(test::sql().value<std::string>("select string_agg(estado, ',' order by timbrado_id) from timbrados "
                                             "where tipo_documento = 'FGR'"),
              "ALM,ALM");
    // The join pairs each invoice with the stamp record that carries its id. Comparing the two
    // texts shows that neither invoice received the other's document, which counting rows alone
    // would not reveal.
    db::Result f = test::sql().query("select f.cfd, t.xml from facturas_general f "
                                     "join timbrados t on t.tipo_documento = 'FGR' and t.documento_id = f.factura_general_id "
                                     "order by f.factura_general_id");
    ASSERT_EQ(f.rowCount(), 2u);
    EXPECT_EQ(test::count("select count(distinct uuid) from facturas_general"), 2);
    for (size_t i = 0; i < f.rowCount(); ++i) {
        EXPECT_EQ(f.get<std::string>(i, 0), f.get<std::string>(i, 1));
        EXPECT_EQ(test::validateCfdi33(f.get<std::string>(i, 0)), "");
    }
}

TEST_F(FacturacionMasivaTest, EachLineGetsItsVatOnTheBaseWithoutUnbrokenIeps) {
    Json r = genera(encabezados({7}), lineas({{7, 5, 100, 10}, {7, 6, 100, 0}}));
    ASSERT_TRUE(r.contains("result")) << r.dump();
    EXPECT_EQ(test::column(r["result"][0], "envio_correcto"), "S") << r.dump();
    EXPECT_EQ(test::sql().value<std::string>(
                  "select string_agg(renglon || ':' || base_impuesto::float8 || ':' || tasaocuota::float8 || ':' || "
                  "importe::float8, ',' order by renglon) from facturas_general_impuestos"),
              "5:90:0.16:14.4,6:100:0.16:16");
}

TEST_F(FacturacionMasivaTest, TheDefaultSplitCoversCustomersWithoutPercentages) {
    test::sql().exec("insert into productos (producto_id, empresa_id, clave, descripcion, estatus) values "
                     "(1, 1, 1, 'MAGNA', 'AC'), (2, 1, 2, 'PREMIUM', 'AC'), (3, 1, 3, 'DIESEL', 'AC'), (4, 1, 4, 'ACEITE', 'AC')");
    // The customer does have a distribution row, but its percentage is zero, so it counts as
    // having none and the default split is applied.
    test::sql().exec("insert into clientes_distribucion_combustible values (10, 1, 2, 0)");
    Json r = calls.reply("TdmFacturacionMasiva.ObtenerBaseDistribucionFM", {1, 10, 1000});
    ASSERT_TRUE(r.contains("result")) << r.dump();
    // Of the 1000 asked for, the four products get 40, 30, 30 and 0 percent. The parts add up to
    // the whole amount, and the product without a share is still listed.
    EXPECT_EQ(test::column(r["result"][0], "importe"), "400.000000,300.000000,300.000000,0.000000");
    // These two calls return tables without rows. They still have to decode as tables, since a
    // client takes the column layout from them.
    for (const char* m : {"base_previofmasiva", "base_previodetfmasiva"}) {
        Json b = calls.reply(std::string("TdmFacturacionMasiva.") + m, Json::array());
        ASSERT_TRUE(b.contains("result")) << b.dump();
        EXPECT_EQ(test::table(b["result"][0])->rowCount(), 0u) << m;
    }
}

}  // namespace
}  // namespace zf

namespace zf {
namespace {

TEST_F(FacturaGeneralTest, TheInvoiceProviderKeepsTheStampColumnsToTheServer) {
    ASSERT_TRUE(emite("", {{1, 1, 100, 100, 16}}, {iva(1, 0.16, 100, 16)}, 100, 116).contains("result"));
    const int id = test::sql().value<int32_t>("select factura_general_id from facturas_general");
    const std::string antes = test::sql().value<std::string>("select uuid from facturas_general");
    // The columns filled by stamping cannot be changed through the general update path. pac_id is
    // tried with a number and the others with text, so that the value suits the column and the
    // refusal is about the column, whose name the error must contain.
    for (const char* col : {"cfd", "uuid", "cfd_version", "pac_id"}) {
        Json bad = {{"rows", {{{"op", "update"}, {"old", {{"factura_general_id", id}}},
                               {"new", {{col, col == std::string("pac_id") ? Json(9) : Json("x")}}}}}}};
        std::string e = calls.error("TdmFacturacionGeneral.AS_ApplyUpdates", {"dspFacGral", bad, -1});
        EXPECT_NE(e.find(col), std::string::npos) << e;
    }
    EXPECT_EQ(test::sql().value<std::string>("select uuid from facturas_general"), antes);
    auto lineas = test::table(calls.result("TdmFacturacionGeneral.AS_GetRecords",
                                           {"dspFacGralConceptos", {{"factura_general_id", id}, {"empresa_id", 1}}})[0]);
    EXPECT_EQ(lineas->rowCount(), 1u);
    // An id with no prepaid row answers an empty status and not an error.
    EXPECT_EQ(calls.result("TdmFacturacionGeneral.obtenerEstatusAbonoPrepago", {12345})[0], "");
}

// A general invoice and its cancellation, each with the stamp received and then the store refused (a
// trigger that raises), then the same request again; or with the session to the database dropped while
// the route waited on the gateway, which the call survives; then the sweep: one stamp posted, one
// document holding it as received.
TEST_F(CancelacionGeneralTest, AnIssueAndACancellationKeepTheirStampAndAreStoredOnce) {
    // The sweep at start, as the service runs it.
    auto barre = [&] {
        // A fresh context and session are built for each sweep, so it cannot lean on anything the
        // earlier calls kept in memory. What it completes must be found in the database.
        rpc::CallContext ctx(test::pool(), s, std::make_shared<rpc::Session>());
        invoicing::TdmFacturacionGeneral(ctx).completaPorGuardar(0);
    };
    int n = 0;
    for (const bool sesion : {false, true}) {
        SCOPED_TRACE(sesion ? "sesión" : "guardado");
        const double base = 100.0 * ++n;  // each case its own request
        // Sets the failure up for the next call. In the session case the connections are cut while
        // the gateway handles the request, that is after the row work and before the stamp is
        // stored; in the other case the store itself is refused.
        auto arma = [&] {
            if (sesion) {
                gateway.onRequest = [](const test::FakeHttpRequest&) { test::dropOtherSessions(); };
                return;
            }
            // The function is created or replaced because desarma drops only the trigger, and arma
            // runs again for the cancellation, when the function already exists.
            test::sql().exec("create or replace function no_guarda() returns trigger language plpgsql as "
                             "$$ begin raise exception 'almacenamiento caído'; end $$");
            test::sql().exec("create trigger no_guarda before update on facturas_general for each row "
                             "execute function no_guarda()");
        };
        auto desarma = [&] {
            gateway.onRequest = nullptr;
            if (!sesion) test::sql().exec("drop trigger no_guarda on facturas_general");
        };
        auto emision = [&] {
            return emite("", {{1, 1, base, base, base * 0.16}}, {iva(1, 0.16, base, base * 0.16)}, base, base * 1.16);
        };
        size_t antes = gateway.requests().size();
        arma();
        Json r = emision();
        desarma();
        // With the store refused, the first call ends in an error and the repeat must finish the
        // kept invoice. With the session dropped, the first call itself must recover and answer,
        // so it is not repeated.
        if (!sesion) {
            EXPECT_NE(r.value("error", "").find("quedó timbrado y no se guardó"), std::string::npos) << r.dump();
            r = emision();  // the same request
        }
        ASSERT_TRUE(r.contains("result")) << r.dump();
        barre();
        // One request covers the failed call, its repeat and the sweep. A second would mean that
        // the same invoice had been stamped twice.
        EXPECT_EQ(gateway.requests().size() - antes, 1u);
        db::Result t = test::sql().query("select uuid, xml, estado from timbrados where tipo_documento = 'FGR' "
                                         "order by timbrado_id desc limit 1");
        EXPECT_EQ(t.get<std::string>(0, "estado"), "ALM");
        // The invoice is looked up by the uuid of the stamp, so finding exactly one row proves
        // that the stamp was stored and that no duplicate invoice holds it. The answer to the
        // client must name this same serie and folio.
        db::Result f = test::sql().query("select factura_general_id, cfd, serie || folio from facturas_general "
                                         "where uuid = $1", t.get<std::string>(0, "uuid"));
        ASSERT_EQ(f.rowCount(), 1u);
        EXPECT_EQ(f.get<std::string>(0, 1), t.get<std::string>(0, "xml"));
        EXPECT_EQ(test::validateCfdi33(f.get<std::string>(0, 1)), "");
        EXPECT_EQ(r["result"][0], f.get<std::string>(0, 2));
        const int factura = f.get<int32_t>(0, 0);

        antes = gateway.requests().size();
        const int64_t notas = test::count("select count(*) from notas_credito");
        // The trigger on facturas_general serves here too, because cancelling updates the
        // invoice's status. That refusal comes after the note has been stamped, which is why the
        // error speaks of a note kept.
        arma();
        r = cancela(factura, uuidDe(factura));
        if (!sesion) {
            EXPECT_NE(r.value("error", "").find("quedó timbrada y no se guardó"), std::string::npos) << r.dump();
        } else {
            EXPECT_FALSE(r.contains("error")) << r.dump();
        }
        desarma();
        // The repeat completes the kept note and answers success; after a first call that stored it, it is a
        // second cancellation.
        r = cancela(factura, uuidDe(factura));
        if (!sesion) {
            EXPECT_FALSE(r.contains("error")) << r.dump();
        } else {
            EXPECT_EQ(r.value("error", ""), "Error en TdmFacturacionGeneral.cancelarFacturaGeneral. La factura general "
                                            "ya está cancelada.");
        }
        barre();
        EXPECT_EQ(gateway.requests().size() - antes, 1u);
        EXPECT_EQ(test::sql().value<std::string>("select estatus from facturas_general where factura_general_id = $1",
                                                 factura),
                  "CAN");
        EXPECT_EQ(test::count("select count(*) from notas_credito") - notas, 1);
        // For type FGC, documento_id holds the id of the cancelled invoice and not that of the
        // note. That is how a kept note is found again when the cancellation is repeated.
        db::Result c = test::sql().query("select xml, estado from timbrados where tipo_documento = 'FGC' "
                                         "and documento_id = $1", factura);
        ASSERT_EQ(c.rowCount(), 1u);
        EXPECT_EQ(c.get<std::string>(0, "estado"), "ALM");
        const std::string nota = test::sql().value<std::string>(
            "select cfd from notas_credito where documento_relacionado = $1 and estatus = 'CAP'", factura);
        EXPECT_EQ(nota, c.get<std::string>(0, "xml"));
        EXPECT_EQ(test::validateCfdi33(nota), "");
        // The repeat and the sweep must not log the cancellation again: one audit entry is
        // expected for the invoice, however many calls it took to complete it.
        EXPECT_EQ(test::count("select count(*) from bitacora where estatus_actual = 'CAN' and documento_id = " +
                              std::to_string(factura)),
                  1);
    }
}

}  // namespace
}  // namespace zf
