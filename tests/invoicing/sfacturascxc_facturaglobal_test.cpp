// The monthly global invoice of public sales: issue by both routes, its PDF and its cancellation.
#include <chrono>
#include <cstdlib>
#include <regex>
#include <thread>

#include "links.h"
#include "bases_externas.h"
#include "core/wire.h"
#include "fake_gateway.h"
#include "fake_soap.h"
#include "fixtures.h"
#include "invoicing/sfacturascxc.h"
#include "sessions.h"

namespace zf {
namespace {

using test::FakeGateway;

// One invoice line as the tests give it: the amount before VAT, the VAT amount and the quantity.
// The unit price is not given, because the route derives it: 1000 over 50 litres is sent as 20.
struct Linea {
    double importe, iva, cantidad;
};
// The defaults balance with the line {1000, 160, 50}: 1000 + 160 = 1160. A test that changes one
// amount by designated initialiser must change the others that depend on it, unless the imbalance
// is what it wants.
struct Encabezado {
    double subtotal = 1000, iva = 160, importe = 1160;
    std::string observaciones = "Marzo";
    int sucursal = 12;
};

// Company 1 (branch 12, station 7 of the core) invoices its public customer 10; provider account 2 is
// the favourite, with series "NCG" for cancelling global invoices. The core database holds three
// uninvoiced MAGNA tickets of March 2021 at station 7.
class FacturaGlobalTest : public ::testing::Test {
protected:
    // The fixture's members are built before SetUp runs, so the gateway already has an address and
    // s can already seal the passwords stored here.
    void SetUp() override {
        test::sql().exec(R"(insert into empresas (empresa_id, clave, razon_social, rfc, claveregimen, cp, email, estatus)
                            values (1, 1, 'ESTACIÓN DEMO', 'EKU9003173C9', '601', '64000',
                                    'fac@demo.mx;conta@demo.mx', 'AC'))");
        test::sucursal(12, 1, 7, "CENTRO");
        test::sql().exec("insert into clientes (cliente_id, empresa_id, clave, rfc, razon_social, "
                         "correo_destino_facturacion) values (10, 1, 1, 'XAXX010101000', 'PÚBLICO EN GENERAL', "
                         "'p@demo.mx;q@demo.mx')");
        test::sql().exec("insert into clientes_sucursales (cliente_id, sucursal_id, empresa_id, clave, nombre, email) "
                         "values (10, 1, 1, 'M', 'PÚBLICO EN GENERAL', 'a@x.mx;b@x.mx')");
        // Two accounts with different users and passwords, so a test can tell which one a route
        // picked. The passwords are stored sealed, and the gateway test expects the opened text in
        // the request.
        test::sql().exec("insert into empresas_pacs (empresa_id, pac_id, usuario, password, es_favorito) "
                         "values (1, 2, 'cuenta', $1, true), (1, 5, 'otra', $2, false)",
                         sealSecret(s, "clave-pac"), sealSecret(s, "otra-clave"));
        test::sql().exec("insert into empresas_pacs_series (empresa_id, pac_id, serie, fav_fglc) "
                         "values (1, 2, 'NCG', true)");
        test::sql().exec("insert into formas_pago (forma_pago_id, empresa_id, clave, descripcion, estatus) "
                         "values (1, 1, '01', 'EFECTIVO', 'AC')");
        // PACFC chooses the route and HTFAC holds the address it posts to, so the two have to
        // change together. IVA is a percentage: 16 here appears as 0.16 in the documents.
        test::parametro(1, "FACTU", "PACFC", "COREJX");
        test::parametro(1, "FACTU", "HTFAC", gateway.base());
        test::parametro(1, "FACTU", "NDPUF", "2");
        test::parametro(1, "FACTU", "IVA", "16");
        calls.loginAs(1);
        test::linkWithBranches(1, {1});
        // The expected notes name exactly three tickets, so a row left in the core by an earlier
        // test would change that text.
        test::coreSql().exec("truncate ventas_es");
        // Each text is the ticket's time and its amount, split at the bar. The amounts add up to
        // 1200, which is 40 more than the default invoice of 1160. The expected notes therefore
        // show the last ticket as 360.00 instead of 400.
        for (const char* t : {"2021-03-01 08:00|500", "2021-03-02 08:00|300", "2021-03-03 08:00|400"}) {
            std::string v(t);
            test::coreSql().exec("insert into ventas_es (estacion, fecha_hora, producto, importe, cliente, "
                                 "impresion_ticket, facturado) values (7, $1::timestamp, 2, $2::numeric, 1, false, "
                                 "false)",
                                 v.substr(0, v.find('|')), v.substr(v.find('|') + 1));
        }
    }
    // Static because it runs as the initialiser of s, before the fixture object is complete. It
    // writes the connection to the core and the certificate bundle of the fake gateway into the
    // text of the settings.
    static Settings configuracion(const std::string& caBundle) {
        // The text built below gives host, database, user and password but no port, and libpq
        // takes PGPORT when a connection names none. The final 1 replaces a value already in the
        // environment.
        setenv("PGPORT", std::getenv("ZF_TEST_PGPORT") ? std::getenv("ZF_TEST_PGPORT") : "5432", 1);
        auto d = test::clusterDefinition(test::coreDatabaseName());
        return test::facturacionSettings("INTHC = " + d.host + "\nINTDC = " + d.database + "\nINTUC = " + d.user +
                                         "\nINTPC = " + d.password + "\n[services]\nca_bundle = " + caBundle + "\n");
    }
    // Packs the lines the way the server method receives them, a table stream in base64. appendRow
    // fills the columns by position, so a column added or moved here needs the same change in the
    // row below.
    static std::string renglones(const std::vector<Linea>& ls) {
        Table t({{"importe_siva", FieldKind::Float}, {"iva", FieldKind::Float}, {"ret_iva", FieldKind::Float},
                 {"ret_isr", FieldKind::Float}, {"ret_ieps", FieldKind::Float}, {"unidad", FieldKind::String, 20},
                 {"descripcion", FieldKind::String, 100}, {"tipo", FieldKind::String, 5},
                 {"renglon", FieldKind::Integer}, {"cantidad", FieldKind::Float},
                 {"claveprodserv", FieldKind::String, 10}, {"claveunidadmedida", FieldKind::String, 5}});
        // The lines are numbered from 1, the number the refusals quote ("línea 2") and the detail
        // rows are ordered by.
        int n = 0;
        for (const Linea& l : ls)
            t.appendRow({l.importe, l.iva, 0.0, 0.0, 0.0, "LITRO", "GASOLINA MAGNA", "P", int32_t(++n), l.cantidad,
                         "15101514", "LTR"});
        return base64Encode(tableToStream(t));
    }
    // Builds the one-row header. Names and values pair up by position, so both lists must keep the
    // same order and length. The folio goes as 0 because the stored one comes from the stamp, and
    // sucursal_equivalencia stays 12 even when a test sets sucursal to 0.
    static Json parametros(const Encabezado& e) {
        return test::clientDataset(
            {{"empresa_id", "Integer"}, {"sucursal_id", "Integer"}, {"usuario_id", "Integer"}, {"cliente_id", "Integer"},
             {"producto_id", "Integer"}, {"fecha_captura", "DateTime"}, {"fecha_vencimiento", "DateTime"},
             {"concepto", "String"}, {"serie", "String"}, {"folio", "Integer"}, {"observaciones", "String"},
             {"subtotal", "Float"}, {"iva", "Float"}, {"importe", "Float"}, {"ret_iva", "Float"}, {"ret_isr", "Float"},
             {"ret_ieps", "Float"}, {"condicion_pago_id", "Integer"}, {"forma_pago_id", "Integer"},
             {"dias_credito", "Integer"}, {"lista_metodos_pago_id", "String"}, {"numero_cuenta", "String"},
             {"claveregimen", "String"}, {"claveuso", "String"}, {"clavemetodopago", "String"},
             {"lugar_expedicion", "String"}, {"cfd_version", "String"}, {"metodo_pago", "String"},
             {"_uso_cfdi", "String"}, {"sucursal_equivalencia", "Integer"}, {"pac_id", "Integer"},
             {"idAplicativo", "Integer"}, {"estatus", "String"}, {"detallanotas", "Boolean"},
             {"cliente_sucursal_id", "Integer"}},
            {Json::array({1, e.sucursal, 9, 10, 1, "2021-03-31T00:00:00", "2021-03-31T00:00:00", "FGL", "A", 0,
                          e.observaciones, e.subtotal, e.iva, e.importe, 0, 0, 0, 1, 1, 0, "1", "", "601", "P01",
                          "PUE", "64000", "3.3", "PUE", "P01", 12, 2, 4, "CAP", true, 1})});
    }
    // Joins n figures with bars and no bar at the end: figuras(3) gives "1.5|2.5|3.5". Since the
    // values differ, a figure stored in the wrong column shows up in the comparison.
    static std::string figuras(int n) {
        std::string s;
        for (int i = 1; i <= n; ++i) s += (i > 1 ? "|" : "") + std::to_string(i) + ".5";
        return s;
    }
    // Issues an invoice and returns the whole reply, which holds "result" on success and "error"
    // on refusal, so the same helper serves both kinds of test. With another metodo it calls a
    // route directly, without passing through the entry that reads PACFC.
    Json emite(const std::vector<Linea>& ls, const Encabezado& e = {}, const std::string& lista = figuras(19),
               const std::string& metodo = "TdmSFacturasCxC.generarFacturaGlobal33") {
        // The last argument is the date the refusals call fechaFacturacion. It is 15 March, while
        // the header is dated 31 March, and the stored fecha is the header's.
        return calls.reply(metodo, {renglones(ls), "", parametros(e), "MAGNA", lista, "2021-03-15T00:00:00"});
    }
    // Everything an issue or a cancellation may write, to compare before and after.
    static std::string huella() {
        // The invoice and its lines are compared by full row text, so a changed column is noticed
        // as well as a new row. The other tables are only counted, so an update in them goes
        // unseen. concat_ws skips the null that string_agg gives for an empty table, and the
        // counts keep the result from being null.
        return test::sql().value<std::string>(R"(
            select concat_ws(' # ',
                (select string_agg(f::text, ' | ' order by factura_global_id) from facturas_globales f),
                (select string_agg(d::text, ' | ' order by renglon) from facturas_globales_detalle d),
                (select count(*) from facturas_globales_calculos), (select count(*) from bitacora),
                (select count(*) from timbrados), (select count(*) from notas_credito),
                (select count(*) from notas_credito_detalle)))");
    }
    // A stamped CFDI with accented UTF-8 text, as a scripted gateway reply carries it.
    static std::string cfdiConAcentos(const std::string& uuid) {
        // The document comes from the program's own JSON writer and is then turned into a stamped
        // CFDI with folio 125 and the given uuid. Tests that script this text as the reply can
        // expect serie, folio and uuid to be read back from it.
        invoicing::TFactura33 f = test::facturaMagna();
        f.Comprobante.serie = "A";
        bool addenda = false;
        std::string why;
        std::string xml = test::cfdiFromGatewayDocument(
            nlohmann::ordered_json::parse(invoicing::getJSONFactura33_(f, addenda)), 125, uuid, why);
        // The failure is recorded without stopping, since an ASSERT macro returns nothing and
        // cannot be used in a function that returns a string.
        EXPECT_EQ(why, "");
        return xml;
    }
    // The order of these three members matters. They are initialised as declared: s needs the
    // certificate bundle of a gateway that already exists, and calls needs s.
    FakeGateway gateway;
    Settings s = configuracion(gateway.caBundle());
    test::Calls calls{s};
};

// Checks the whole gateway path: the request byte for byte, then each table the issue writes. The
// accented name makes the test fail if the decoded XML is converted to another character set
// before it is stored.
TEST_F(FacturaGlobalTest, TheGatewayRouteSendsTheGoldenDocumentAndStoresTheStampAsDecoded) {
    const std::string uuid = test::freshCfdiUuid(), xml = cfdiConAcentos(uuid);
    ASSERT_NE(xml.find("ESTACIÓN DEMO"), std::string::npos);
    // The reply names provider 7 although the request asks for 2, so the pac_id checked below can
    // only have come from the reply.
    gateway.script(FakeGateway::json(
        nlohmann::ordered_json{{"codigo", "OK"}, {"xml", base64Encode(xml)}, {"idPac", 7}}.dump()));
    Json r = emite({{1000, 160, 50}});
    ASSERT_TRUE(r.contains("result")) << r.dump();
    EXPECT_EQ(r["result"][0], false);

    // This one has to stop the test, because the next statement indexes the first request.
    ASSERT_EQ(gateway.requests().size(), 1u);
    std::string cuerpo = gateway.requests()[0].body;
    EXPECT_EQ(gateway.requests()[0].path, "/api/timbrarCFDI");
    std::smatch fecha;
    // The time of issue is not known beforehand, so it is captured from the request and put back
    // into the expected text. The matches point into cuerpo, which is why the body is kept in a
    // variable that lives as long as fecha.
    ASSERT_TRUE(std::regex_search(cuerpo, fecha, std::regex("\"fecha\" :\"(\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d)\"")));
    // Key order, the space before each colon and the form of the numbers are all part of this
    // comparison. The unit price is 1000 / 50 = 20 and the tax base is 160 / 0.16 = 1000. The
    // notes follow the header's remark, and their amounts add up to the total: 500 + 300 + 360 =
    // 1160.
    EXPECT_EQ(cuerpo,
              R"({"sucursal" :12,"rfc" :"EKU9003173C9","userid" :"cuenta","password" :"clave-pac","email" :"",)"
              R"("idPac" :2,"idAplicativo" :4,)"
              R"("observaciones" :"Marzo Importes de notas que amparan la factura global: 500,300,360.00 ",)"
              R"("comprobante" : {"emisor" : {"rfc" :"EKU9003173C9","nombre" :"ESTACIÓN DEMO","regimenFiscal" :"601"},)"
              R"("receptor" : {"rfc" :"XAXX010101000","usoCFDI" :"P01"},"conceptos" : {"concepto" : [{"impuestos" : )"
              R"({"traslados" : {"traslado" : [{"base" :1000,"impuesto" :"002","tipoFactor" :"Tasa","tasaOCuota" :0.16,)"
              R"("importe" :160}]}},"claveProdServ" :"15101514","noIdentificacion" :"15101514","cantidad" :50,)"
              R"("claveUnidad" :"LTR","unidad" :"LITRO","descripcion" :"GASOLINA MAGNA","valorUnitario" :20,)"
              R"("importe" :1000,"descuento" :0}]},"impuestos" : {"traslados" : {"traslado" : [{"impuesto" :"002",)"
              R"("tipoFactor" :"Tasa","tasaOCuota" :0.16,"importe" :160}]},"totalImpuestosTrasladados" :160},)"
              R"("version" :"3.3","serie" :"A","folio" :"0","sello" :"","formaPago" :"01","noCertificado" :"",)"
              R"("certificado" :"","subTotal" :1000,"descuento" :0,"moneda" :"MXN","tipoCambio" :1,"total" :1160,)"
              R"("tipoDeComprobante" :"I","metodoPago" :"PUE","lugarExpedicion" :"64000","fecha" :")" +
                  fecha[1].str() + R"("}})");

    db::Result f = test::sql().query(
        "select cfd, uuid, serie, folio, pac_id, notas, observaciones, estatus, clavetipo_comprobante, tipo_electronico, "
        "fecha::text, subtotal::text, cliente_sucursal_id, factura_global_id from facturas_globales");
    ASSERT_EQ(f.rowCount(), 1u);
    // The stored text must equal the XML before it was encoded, accents included. Anything that
    // reformats it would break this equality.
    EXPECT_EQ(f.get<std::string>(0, "cfd"), xml);
    EXPECT_EQ(test::validateCfdi33(f.get<std::string>(0, "cfd")), "");
    EXPECT_EQ(f.get<std::string>(0, "uuid"), uuid);
    EXPECT_EQ(f.get<std::string>(0, "serie"), "A");
    // The request carried folio "0", so 125 shows that the folio is taken from the stamped XML.
    EXPECT_EQ(f.get<int32_t>(0, "folio"), 125);
    EXPECT_EQ(f.get<int32_t>(0, "pac_id"), 7);
    // The notes have a column of their own. The request joined them to the remark, but
    // observaciones keeps just "Marzo".
    EXPECT_EQ(f.get<std::string>(0, "notas"), "Importes de notas que amparan la factura global: 500,300,360.00 ");
    EXPECT_EQ(f.get<std::string>(0, "observaciones"), "Marzo");
    // The joined text reads as CAP, I, TE, 2021-03-31 and 1000.00.
    EXPECT_EQ(f.get<std::string>(0, "estatus") + f.get<std::string>(0, "clavetipo_comprobante") +
                  f.get<std::string>(0, "tipo_electronico") + f.get<std::string>(0, "fecha") +
                  f.get<std::string>(0, "subtotal"),
              "CAPITE2021-03-311000.00");
    const int id = f.get<int32_t>(0, "factura_global_id");
    // importe_iva is the line's amount with its VAT, 1000 + 160 = 1160.
    EXPECT_EQ(test::sql().value<std::string>(
                  "select concat_ws('|', renglon, tipo_producto, unidad, cantidad, iva, precio_unitario::float8, "
                  "subtotal::float8, importe_iva, cfs, estatus, porc_iva) from facturas_globales_detalle"),
              "1|P|LITRO|50.000|160.00|1000|1000|1160.00|cfs|CAP|16.00");
    // The nineteen figures of the list go to nineteen columns in order, from 1.5 in idlitros to
    // 19.5 in preciounitario. The row is looked up by the invoice's key, which also proves that
    // the two are tied together.
    EXPECT_EQ(test::sql().value<std::string>(R"(
                  select concat_ws('|', empresa_id, sucursal_id, idlitros, idimportesiva, idimporte, cxclitros,
                         cxcimportesiva, cxcimporte, contlitros, contimportesiva, contimporte, subtlitros,
                         subtimportesiva, subtimporte, ajustelitros, ajusteimportesiva, ajusteimporte, totallitros,
                         totalimportesiva, totalimporte, preciounitario)::text
                    from facturas_globales_calculos where factura_global_id = $1)", id),
              "1|12|1.5000|2.5000|3.5000|4.5000|5.5000|6.5000|7.5000|8.5000|9.5000|10.5000|11.5000|12.5000|13.5000|"
              "14.5000|15.5000|16.5000|17.5000|18.5000|19.5000");
    // The gap between the two bars is estatus_anterior stored as an empty string. A null would be
    // skipped by concat_ws and the bars would close up.
    EXPECT_EQ(test::sql().value<std::string>("select concat_ws('|', modulo_id, documento_id, estatus_anterior, "
                                             "estatus_actual, observaciones) from bitacora"),
              "CXC|" + std::to_string(id) + "||CAP|FACTURA A125");
    // The stamp's record ends in state ALM, reached once the invoice holds the CFDI. A stamp
    // received but not yet stored stays in TIM, as the failed-store test shows.
    EXPECT_EQ(test::sql().value<std::string>("select string_agg(tipo_documento || estado, ',') from timbrados"),
              "FGLALM");
}

// No reply is scripted, so the fake stamps the document itself and gives its own folio, 5001. With
// branch 0 the request carries the company's mail addresses, with the semicolon between them
// turned into a comma. With branch 12 the same field went out empty.
TEST_F(FacturaGlobalTest, TheFakeGatewayStampsTheCompanyMailWhenTheBranchIsZero) {
    Json r = emite({{1000, 160, 50}}, {.sucursal = 0});
    ASSERT_TRUE(r.contains("result")) << r.dump();
    EXPECT_EQ(gateway.lastDocument()["email"], "fac@demo.mx,conta@demo.mx");
    // Branch 0 reads every station of the core.
    EXPECT_EQ(test::sql().value<std::string>("select notas from facturas_globales"),
              "Importes de notas que amparan la factura global: 500,300,360.00 ");
    EXPECT_EQ(test::validateCfdi33(test::sql().value<std::string>("select cfd from facturas_globales")), "");
    EXPECT_EQ(test::sql().value<int32_t>("select folio from facturas_globales"), 5001);
}

// The route name is compared exactly: lower case, an empty value and a trailing space are each
// taken as no route. The entry refuses by itself, so the message carries its prefix once and not
// that of a route.
TEST_F(FacturaGlobalTest, ARouteNotConfiguredWritesNothingAndSendsNothing) {
    for (const char* ruta : {"corejx", "", "COREJX "}) {
        test::sql().exec("update parametros set valor = $1 where clave = 'PACFC'", std::string(ruta));
        // The fingerprint does not cover parametros, so the update just made cannot disturb the
        // comparison.
        std::string antes = huella();
        EXPECT_EQ(emite({{1000, 160, 50}}).value("error", ""),
                  "TdmSFacturasCxC.generarFacturaGlobal33. Error: No se ha configurado el PAC de facturación.\n\r"
                  "Reporte a sistemas.")
            << ruta;
        EXPECT_EQ(huella(), antes);
    }
    EXPECT_TRUE(gateway.requests().empty());
}

TEST_F(FacturaGlobalTest, TheFiguresAreCheckedBeforeAnythingIsWrittenOrSent) {
    // The method's name appears twice because the route adds its own prefix to the error and the
    // entry then wraps it again.
    const std::string prefijo = "TdmSFacturasCxC.generarFacturaGlobal33. Error: Error en "
                                "TdmSFacturasCxC.generarFacturaGlobal33 ";
    // The number of values is checked before their content. An empty list splits into one empty
    // piece, hence "1 valores". The last two cases have exactly nineteen pieces, so they pass the
    // count and fail on the piece itself, the nineteenth or the first.
    const std::pair<std::string, std::string> casos[] = {
        {figuras(18), "La lista de valores de cálculo trae 18 valores y debe traer diecinueve."},
        {"", "La lista de valores de cálculo trae 1 valores y debe traer diecinueve."},
        {figuras(18) + "|x", "El valor 19 de la lista de cálculo ('x') no es un número."},
        {"|" + figuras(18), "El valor 1 de la lista de cálculo ('') no es un número."},
    };
    std::string antes = huella();
    for (const auto& [lista, error] : casos) {
        EXPECT_EQ(emite({{1000, 160, 50}}, {}, lista).value("error", ""), prefijo + error) << lista;
        EXPECT_EQ(huella(), antes);
    }
    EXPECT_TRUE(gateway.requests().empty());
    // An empty gateway address stops the issue the same way.
    test::sql().exec("update parametros set valor = ' ' where clave = 'HTFAC'");
    // An address of a single blank is treated like an empty one.
    EXPECT_EQ(emite({{1000, 160, 50}}).value("error", ""),
              prefijo + "No se ha establecido el parámetro del Host de facturación");
    EXPECT_EQ(huella(), antes);
    // Twenty figures: the twentieth is ignored.
    test::sql().exec("update parametros set valor = $1 where clave = 'HTFAC'", gateway.base());
    Json r = emite({{1000, 160, 50}}, {}, figuras(19) + "|no-es-numero");
    ASSERT_TRUE(r.contains("result")) << r.dump();
    // 19.5 is the nineteenth figure, so the extra piece, which is not even a number, neither moved
    // the others nor stopped the issue.
    EXPECT_EQ(test::sql().value<std::string>("select preciounitario::text from facturas_globales_calculos"), "19.5000");
}

// Quantities of zero or below, negative amounts, sizes past the columns and days out of range are refused
// before a key is drawn, a row written or a stamp asked for, by the entry and by each route on its own.
TEST_F(FacturaGlobalTest, FiguresTheInvoiceCannotHoldAreRefusedBeforeAnythingIsWrittenOrSent) {
    // The cases name headers built apart: GCC 12 at -O3 takes a header's string inside the array of cases
    // for uninitialised on the path that unwinds a half-built array.
    const Encabezado comun, ivaNegativo{.iva = -160}, importeGrande{.importe = 1e15};
    // The header is held by reference, so the named headers above must outlive the array. The
    // second case has two lines whose amounts match the header but whose quantities cancel out, 25
    // and -25. It passes only if the quantities are checked line by line and not as a sum. The
    // quantity 0.0001 is above zero but has more than the three decimals the invoice admits.
    struct Caso {
        std::vector<Linea> lineas;
        const Encabezado& encabezado;
        const char* fecha;
        std::string texto;
    } casos[] = {
        {{{1000, 160, 0}}, comun, "2021-03-15T00:00:00", "El campo cantidad de la línea 1 debe ser mayor que cero: 0."},
        {{{500, 80, 25}, {500, 80, -25}}, comun, "2021-03-15T00:00:00",
         "El campo cantidad de la línea 2 debe ser mayor que cero: -25."},
        {{{1000, 160, 0.0001}}, comun, "2021-03-15T00:00:00",
         "El campo cantidad de la línea 1 admite a lo más 3 decimales: 0.0001."},
        {{{-1000, 160, 50}}, comun, "2021-03-15T00:00:00",
         "El campo importe_siva de la línea 1 no puede ser negativo: -1000."},
        {{{1000, -160, 50}}, comun, "2021-03-15T00:00:00", "El campo iva de la línea 1 no puede ser negativo: -160."},
        {{{1000, 160, 50}}, ivaNegativo, "2021-03-15T00:00:00", "El campo iva no puede ser negativo: -160."},
        {{{1000, 160, 50}}, importeGrande, "2021-03-15T00:00:00",
         "El campo importe excede el máximo de 10 dígitos enteros: 1e+15."},
        {{{1000, 160, 50}}, comun, "1850-03-15T00:00:00",
         "La fecha fechaFacturacion debe estar entre los años 1900 y 2100: 15/03/1850."},
    };
    // The first method goes through the entry, and PACFC still points to the gateway, so the
    // prefix is double. The second calls the provider's route directly and carries one prefix.
    // Running the same cases on both shows that neither route depends on the entry for these
    // checks.
    const std::pair<const char*, std::string> metodos[] = {
        {"generarFacturaGlobal33",
         "TdmSFacturasCxC.generarFacturaGlobal33. Error: Error en TdmSFacturasCxC.generarFacturaGlobal33 "},
        {"generarFacturaGlobalDigifact33", "Error en TdmSFacturasCxC.generarFacturaGlobalDigifact33 "},
    };
    // One fingerprint serves the sixteen calls, since a call that wrote something would make its
    // own comparison fail and the later ones too.
    const std::string antes = huella();
    for (const auto& [metodo, prefijo] : metodos)
        for (const Caso& k : casos) {
            SCOPED_TRACE(std::string(metodo) + ": " + k.texto);
            Json r = calls.reply(std::string("TdmSFacturasCxC.") + metodo,
                                 {renglones(k.lineas), "", parametros(k.encabezado), "MAGNA", figuras(19), k.fecha});
            EXPECT_EQ(r.value("error", ""), prefijo + k.texto);
            EXPECT_EQ(huella(), antes);
        }
    EXPECT_TRUE(gateway.requests().empty());
}

// The invoice row is inserted before the stamp is asked for, so a refusal has to take it away
// again. Comparing fingerprints proves that it does.
TEST_F(FacturaGlobalTest, ARefusalOrAnOkWithoutXmlLeavesNothing) {
    std::string antes = huella();
    // The detail carries escaped quotes to check that the message shows them unescaped.
    gateway.script(FakeGateway::json(R"({"codigo":"301","detalle":"Sello \"malo\""})"));
    EXPECT_EQ(emite({{1000, 160, 50}}).value("error", ""),
              "TdmSFacturasCxC.generarFacturaGlobal33. Error: Error en TdmSFacturasCxC.generarFacturaGlobal33 \r\n"
              "Error al timbrar la factura: (core) \r\nSello \"malo\"");
    EXPECT_EQ(huella(), antes);
    // The code OK is not enough: without an xml there is no stamp to store, and the issue fails as
    // it does on an empty body. Just the common start of the message is compared.
    for (const char* cuerpo : {R"({"codigo":"OK","idPac":7})", ""}) {
        gateway.script(FakeGateway::json(cuerpo));
        std::string e = emite({{1000, 160, 50}}).value("error", "");
        EXPECT_NE(e.find("Error al timbrar la factura: (core) \r\n"), std::string::npos) << e;
        EXPECT_EQ(huella(), antes);
    }
    // The drawn keys stay used; the next invoice stores its own.
    ASSERT_TRUE(emite({{1000, 160, 50}}).contains("result"));
    // The last call had no scripted reply left, so the fake stamped it. One row means that the
    // three failed issues before it left none.
    EXPECT_EQ(test::count("select count(*) from facturas_globales"), 1);
}

// Guards against giving a line the header's totals. The bases come from each line's own VAT, 96 /
// 0.16 = 600 and 64 / 0.16 = 400, and the two taxes add up to the header's 160.
TEST_F(FacturaGlobalTest, TwoLinesCarryEachTheirOwnAmountAndVat) {
    Json r = emite({{600, 96, 30}, {400, 64, 20}});
    ASSERT_TRUE(r.contains("result")) << r.dump();
    auto c = gateway.lastDocument()["comprobante"];
    auto conceptos = c["conceptos"]["concepto"];
    ASSERT_EQ(conceptos.size(), 2u);
    EXPECT_EQ(conceptos[0]["importe"], 600);
    EXPECT_EQ(conceptos[0]["impuestos"]["traslados"]["traslado"][0]["importe"], 96);
    EXPECT_EQ(conceptos[0]["impuestos"]["traslados"]["traslado"][0]["base"], 600);
    EXPECT_EQ(conceptos[1]["importe"], 400);
    EXPECT_EQ(conceptos[1]["impuestos"]["traslados"]["traslado"][0]["importe"], 64);
    EXPECT_EQ(c["impuestos"]["totalImpuestosTrasladados"], 160);
    EXPECT_EQ(test::validateCfdi33(test::sql().value<std::string>("select cfd from facturas_globales")), "");
    // The last figure of each line is its amount plus its own VAT: 600 + 96 = 696 and 400 + 64 =
    // 464.
    EXPECT_EQ(test::sql().value<std::string>("select string_agg(concat_ws('|', iva, subtotal::float8, importe_iva), "
                                             "' ' order by renglon) from facturas_globales_detalle"),
              "96.00|600|696.00 64.00|400|464.00");
}

TEST_F(FacturaGlobalTest, AHeaderWithoutVatSendsNoTransfersAndARateOfZeroAZeroBase) {
    ASSERT_TRUE(emite({{1000, 0, 50}}, {.iva = 0, .importe = 1000}).contains("result"));
    auto c = gateway.lastDocument()["comprobante"];
    // Without VAT the impuestos object is still sent, but empty, both for the document and for the
    // line.
    EXPECT_EQ(c["impuestos"].dump(), "{}");
    EXPECT_EQ(c["conceptos"]["concepto"][0]["impuestos"].dump(), "{}");
    // The base is the VAT divided by the rate, so a rate of 0 needs a case of its own. The gateway
    // route sends a base of 0, while the provider's route refuses to issue.
    test::sql().exec("update parametros set valor = '0' where clave = 'IVA'");
    // The scripted refusal ends the call once the document has been sent. The reply is ignored
    // because the recorded request is what this part looks at.
    gateway.script(FakeGateway::json(R"({"codigo":"301","detalle":"Base"})"));
    emite({{1000, 160, 50}});
    auto t = gateway.lastDocument()["comprobante"]["conceptos"]["concepto"][0]["impuestos"]["traslados"]["traslado"][0];
    EXPECT_EQ(t["base"], 0);
    EXPECT_EQ(t["tasaOCuota"], 0);
}

TEST_F(FacturaGlobalTest, AStampThatCannotBeStoredIsKeptAndStoredByTheNextCall) {
    // A series too long for the invoice's column makes the store fail after the stamp.
    invoicing::TFactura33 f = test::facturaMagna();
    f.Comprobante.serie = "SERIELARGA";
    bool addenda = false;
    std::string why, uuid = test::freshCfdiUuid();
    std::string xml = test::cfdiFromGatewayDocument(
        nlohmann::ordered_json::parse(invoicing::getJSONFactura33_(f, addenda)), 125, uuid, why);
    ASSERT_EQ(why, "");
    // Just one reply is scripted. If the second issue asked for a stamp again, the number of
    // requests checked below would be 2.
    gateway.script(FakeGateway::json(
        nlohmann::ordered_json{{"codigo", "OK"}, {"xml", base64Encode(xml)}, {"idPac", 7}}.dump()));
    std::string e = emite({{1000, 160, 50}}).value("error", "");
    EXPECT_NE(e.find("El CFDI " + uuid + " quedó timbrado y no se guardó"), std::string::npos) << e;
    // The stamp's record survives the failed store in state TIM with its uuid. The next call needs
    // that record to finish the work without a new stamp.
    EXPECT_EQ(test::sql().value<std::string>("select concat_ws('|', tipo_documento, estado, uuid) from timbrados"),
              "FGL|TIM|" + uuid);
    // The invoice row was written before the stamp with the text "UUID" in place of the real one,
    // and storing the stamp is an update of that row. After a refusal the row goes away, but after
    // a stamp that could not be stored it stays and waits.
    EXPECT_EQ(test::sql().value<std::string>("select uuid from facturas_globales"), "UUID");
    EXPECT_EQ(test::count("select count(*) from facturas_globales_calculos"), 1);
    // Once the column takes it, the same request again stores the stamp and stamps nothing more.
    test::sql().exec("alter table facturas_globales alter column serie type varchar(20)");
    // The request must be the same as the first for the kept stamp to be used.
    Json r = emite({{1000, 160, 50}});
    ASSERT_TRUE(r.contains("result")) << r.dump();
    EXPECT_EQ(r["result"][0], false);
    EXPECT_EQ(gateway.requests().size(), 1u);
    // A single group in the result means that the waiting row was completed and no second invoice
    // was inserted. The two t values compare uuid and cfd with those of the first stamp.
    EXPECT_EQ(test::sql().value<std::string>("select string_agg(concat_ws('|', serie, folio, uuid = $1, cfd = $2), ' ' "
                                             "order by factura_global_id) from facturas_globales", uuid, xml),
              "SERIELARGA|125|t|t");
    EXPECT_EQ(test::sql().value<std::string>("select string_agg(estado, ',') from timbrados"), "ALM");
    // One entry in the log: the failed store did not leave one, and the completed store did.
    EXPECT_EQ(test::sql().value<std::string>("select string_agg(observaciones, ',' order by movimiento_id) "
                                             "from bitacora"),
              "FACTURA SERIELARGA125");
}

// The same company with the certification provider's route.
class FacturaGlobalProveedorTest : public FacturaGlobalTest {
protected:
    void SetUp() override {
        // The base set-up goes first because it inserts the parameters. Run before it, these
        // updates would match no rows and the tests would stay on the gateway's route.
        FacturaGlobalTest::SetUp();
        test::sql().exec("update parametros set valor = 'DIGIFACT' where clave = 'PACFC'");
        test::sql().exec("update parametros set valor = $1 where clave = 'HTFAC'", provider.descriptionUrl());
    }
    // Returns just the calls that ask for a stamp. The fake records its other operations too, such
    // as the PDF, and those would spoil the counts.
    std::vector<test::SoapCall> timbrados() {
        std::vector<test::SoapCall> v;
        for (auto& c : provider.calls())
            if (c.at("CFDIRequest")) v.push_back(c);
        return v;
    }
    // Copies the text out of the XML node, since the pointer belongs to the recorded document. A
    // path that is not in the call reads as an empty string instead of failing.
    static std::string texto(const test::SoapCall& c, const char* ruta) { return c.at(ruta).text().get(); }
    test::FakeDigiFact provider;
};

TEST_F(FacturaGlobalProveedorTest, TheProviderStampsThePublicInvoiceWithItsRoundedLine) {
    provider.actAsProvider();
    // 100.125 is an exact tie between two cents, and the route must send 100.12, not 100.13. The
    // header agrees with the lower value: 100.12 + 16.02 = 116.14.
    Json r = emite({{100.125, 16.02, 1}}, {.subtotal = 100.12, .iva = 16.02, .importe = 116.14});
    ASSERT_TRUE(r.contains("result")) << r.dump();
    EXPECT_EQ(r["result"][0], false);
    // The filtered calls are kept in a local vector because the reference c points into it. This
    // name hides the fixture's calls for the rest of the test.
    auto calls = timbrados();
    ASSERT_EQ(calls.size(), 1u);
    const auto& c = calls[0];
    EXPECT_EQ(texto(c, "CFDIRequest/Usuario"), "cuenta");
    EXPECT_EQ(texto(c, "CFDIRequest/ReceptorCFDI/RFC"), "XAXX010101000");
    EXPECT_EQ(texto(c, "CFDIRequest/ReceptorCFDI/RazonSocial"), "PÚBLICO EN GENERAL");
    // The provider's route takes the mail of the customer's branch and joins the addresses with a
    // colon, where the gateway's requests join theirs with a comma.
    EXPECT_EQ(texto(c, "CFDIRequest/ReceptorCFDI/Email"), "a@x.mx:b@x.mx");
    EXPECT_EQ(texto(c, "CFDIRequest/DatosCFDI/MensajePDF"), "Marzo");
    EXPECT_EQ(texto(c, "CFDIRequest/DatosCFDI/TipodeComprobante"), "I");
    EXPECT_EQ(std::stod(texto(c, "CFDIRequest/ConceptosCFD/Conceptos/ConceptoCFDI/ValorUnitario")), 100.12);
    EXPECT_EQ(std::stod(texto(c, "CFDIRequest/ConceptosCFD/Conceptos/ConceptoCFDI/Importe")), 100.12);
    EXPECT_EQ(std::stod(texto(c, "CFDIRequest/ConceptosCFD/Conceptos/ConceptoCFDI/Traslados/ImpuestoTrasladado/"
                                 "TasaOCuota")), 0.16);
    // An issue relates to no earlier CFDI. The relation appears in the cancellation notes.
    EXPECT_FALSE(c.at("CFDIRequest/CFDIRelacion"));
    db::Result f = test::sql().query("select cfd, uuid, serie, folio, pac_id from facturas_globales");
    ASSERT_EQ(f.rowCount(), 1u);
    EXPECT_EQ(test::validateCfdi33(f.get<std::string>(0, "cfd")), "");
    // Here pac_id is the account the request asked for, 2. On the gateway's route it was the
    // number given in the reply.
    EXPECT_EQ(f.get<int32_t>(0, "pac_id"), 2);
    EXPECT_EQ(test::sql().value<std::string>("select observaciones from bitacora"),
              "FACTURA " + f.get<std::string>(0, "serie") + std::to_string(f.get<int32_t>(0, "folio")));
    EXPECT_EQ(test::sql().value<std::string>("select string_agg(tipo_documento || estado, ',') from timbrados"),
              "FGLALM");
}

TEST_F(FacturaGlobalProveedorTest, ARefusalOrARateOfZeroLeavesNothing) {
    std::string antes = huella();
    provider.answer("GeneraCFDIV33", test::FakeDigiFact::refused("301", "R"));
    // The prefixes show the way taken: the entry's name first, then that of the provider's route
    // it handed the request to. Code and message are joined with " - ", while the cancellation
    // joins them with a bare hyphen.
    EXPECT_EQ(emite({{1000, 160, 50}}).value("error", ""),
              "TdmSFacturasCxC.generarFacturaGlobal33. Error: Error en TdmSFacturasCxC.generarFacturaGlobalDigifact33 "
              "301 - R");
    EXPECT_EQ(huella(), antes);
    test::sql().exec("update parametros set valor = '0' where clave = 'IVA'");
    // The route is called directly, so there is one prefix. With a rate of 0 the base cannot be
    // obtained by division, and the invoice is refused before the provider is called.
    EXPECT_EQ(emite({{1000, 160, 50}}, {}, figuras(19), "TdmSFacturasCxC.generarFacturaGlobalDigifact33")
                  .value("error", ""),
              "Error en TdmSFacturasCxC.generarFacturaGlobalDigifact33 Con el parámetro IVA en 0 no se puede calcular "
              "la base del impuesto trasladado.");
    EXPECT_EQ(huella(), antes);
    // The one post is the refused issue at the start. The call with the rate at 0 sent none.
    EXPECT_EQ(timbrados().size(), 1u);
}

TEST_F(FacturaGlobalProveedorTest, ThePdfComesInMimeLinesOrEmpty) {
    // 114 bytes give 152 characters in base64, exactly two lines of 76. This length shows that a
    // full last line also gets its line break.
    const std::string pdf(114, 'P');
    provider.answer("GeneraPDFCFDIV33", {{"PDFCorrecto", "true"}, {"PDF", base64Encode(pdf)}});
    // The arguments are the company, the provider account and the uuid. Account 5 is not the
    // favourite, so the user "otra" checked below proves that the argument decides.
    std::string b = calls.result("TdmSFacturasCxC.GenerarPDF_DIGIFACT33", {1, 5, "U-1"})[0].get<std::string>();
    const std::string todo = base64Encode(pdf);
    ASSERT_EQ(todo.size(), 152u);
    EXPECT_EQ(b, todo.substr(0, 76) + "\r\n" + todo.substr(76) + "\r\n");
    auto c = provider.calls().back();
    EXPECT_EQ(texto(c, "pdfrequest/Usuario"), "otra");
    EXPECT_EQ(texto(c, "pdfrequest/UUID"), "U-1");
    EXPECT_EQ(texto(c, "pdfrequest/CFDI"), "true");
    EXPECT_EQ(texto(c, "pdfrequest/Timbrado"), "false");
    // 60 bytes give 80 characters: a full line of 76 with its break and a rest of 4 without one.
    // The break follows full lines and is not added at the end of a short one.
    provider.answer("GeneraPDFCFDIV33", {{"PDFCorrecto", "true"}, {"PDF", base64Encode(std::string(60, 'Q'))}});
    b = calls.result("TdmSFacturasCxC.GenerarPDF_DIGIFACT33", {1, 5, "U-1"})[0].get<std::string>();
    EXPECT_EQ(b, base64Encode(std::string(60, 'Q')).substr(0, 76) + "\r\n" +
                     base64Encode(std::string(60, 'Q')).substr(76));
    // When the provider says that the PDF is not correct, the method returns an empty string and
    // not an error, and the code 404 is not passed on.
    provider.answer("GeneraPDFCFDIV33", {{"PDFCorrecto", "false"}, {"CodigoError", "404"}});
    EXPECT_EQ(calls.result("TdmSFacturasCxC.GenerarPDF_DIGIFACT33", {1, 5, "X"})[0], "");
}

// A stamped global invoice of company 1 (two lines at 16 %), to cancel.
class CancelacionGlobalTest : public FacturaGlobalTest {
protected:
    // The invoice is inserted directly, not issued, so no request has reached the gateway when a
    // test starts. Its pac_id is 7 while the favourite account is 2, which lets a test see which
    // of the two the cancellation uses.
    void SetUp() override {
        FacturaGlobalTest::SetUp();
        uuid = test::freshCfdiUuid();
        factura = test::sql().value<int32_t>(R"(
            insert into facturas_globales (empresa_id, sucursal_id, producto_id, cliente_id, cliente_sucursal_id,
                   fecha_captura, fecha, hora, concepto, serie, folio, observaciones, subtotal, iva, importe,
                   forma_pago_id, clavemetodopago, lugar_expedicion, cfd_version, uuid, cfd, pac_id, estatus)
            values (1, 12, 1, 10, 1, '2021-03-31', '2021-03-31', '10:00', 'FGL', 'A', 125, 'Marzo', 1000, 160, 1160,
                    1, 'PUE', '64000', '3.3', $1, '<cfdi/>', 7, 'CAP')
            returning factura_global_id)", uuid);
        // Both lines come to 20 per litre, 600 / 30 and 400 / 20, and their amounts and VAT add up
        // to the header's 1000 and 160.
        test::sql().exec(R"(insert into facturas_globales_detalle (factura_global_id, renglon, empresa_id, unidad,
                                cantidad, descripcion, subtotal, iva, importe, porc_iva, claveprodserv,
                                claveunidadmedida, estatus)
                            values ($1, 1, 1, 'LITRO', 30, 'MAGNA', 600, 96, 600, 16, '15101514', 'LTR', 'CAP'),
                                   ($1, 2, 1, 'LITRO', 20, 'MAGNA', 400, 64, 400, 16, '15101514', 'LTR', 'CAP'))",
                         factura);
    }
    // estatus is the status the caller last saw, which the method compares with the stored one. u
    // defaults to empty because a default argument cannot name the member uuid, so an empty text
    // here means the fixture's uuid and cannot be used to test an empty one.
    Json cancela(const std::string& estatus = "CAP", const std::string& u = "",
                 const std::string& metodo = "TdmSFacturasCxC.cancelarFacturaGlobal33") {
        return calls.reply(metodo, {factura, 1, 9, 4, 12, "2021-04-02T00:00:00", u.empty() ? uuid : u, "FPG", estatus,
                                    ""});
    }
    std::string uuid;
    int factura = 0;
};

TEST_F(CancelacionGlobalTest, TheGatewayStampsTheEgresoNoteAndCancelsTheInvoiceOnce) {
    std::string antes = huella();
    // The row is in CAP and the caller claims IMP, so the call is treated as working on stale data
    // and refused.
    EXPECT_EQ(cancela("IMP").value("error", ""),
              "TdmSFacturasCxC.cancelarFacturaGlobal33. Error: Error en TdmSFacturasCxC.cancelarFacturaGlobal33. El "
              "estatus de la factura ha cambiado, porque fue procesado por otro usuario, no se puede ejecutar el "
              "proceso. Vuelva a ejecutar la consulta para ver los registros actualizados.");
    EXPECT_EQ(cancela("CAP", "OTRO-UUID").value("error", ""),
              "TdmSFacturasCxC.cancelarFacturaGlobal33. Error: Error en TdmSFacturasCxC.cancelarFacturaGlobal33. El "
              "UUID no corresponde a la factura.");
    EXPECT_EQ(huella(), antes);
    EXPECT_TRUE(gateway.requests().empty());

    Json r = cancela();
    ASSERT_FALSE(r.contains("error")) << r.dump();
    auto doc = gateway.lastDocument();
    auto c = doc["comprobante"];
    EXPECT_EQ(c["tipoDeComprobante"], "E");
    EXPECT_EQ(c["serie"], "NCG");
    // The note of type E points back to the invoice it cancels by its uuid.
    EXPECT_EQ(c["cfdiRelacionados"].dump(), R"({"cfdiRelacionado":[{"uuid":")" + uuid + R"("}],"tipoRelacion":"01"})");
    EXPECT_EQ(c["receptor"].dump(), R"({"rfc":"XAXX010101000","usoCFDI":"G02"})");
    // These are the addresses on the customer's own record, not those of its branch. The
    // provider's route sends the branch's.
    EXPECT_EQ(doc["email"], "p@demo.mx,q@demo.mx");
    // The note is stamped with the favourite account, although the invoice had been stamped with
    // 7.
    EXPECT_EQ(doc["idPac"], 2);
    EXPECT_EQ(c["conceptos"]["concepto"].size(), 2u);
    // The unit price is worked out from the stored line, 400 / 20 = 20.
    EXPECT_EQ(c["conceptos"]["concepto"][1]["valorUnitario"], 20);

    // The cancellation date is the one passed in the call, not today's.
    EXPECT_EQ(test::sql().value<std::string>("select concat_ws('|', estatus, fecha_cancelacion) from facturas_globales"),
              "CAN|2021-04-02");
    EXPECT_EQ(test::sql().value<std::string>("select string_agg(estatus, ',') from facturas_globales_detalle"),
              "CAN,CAN");
    db::Result n = test::sql().query("select tipo_fac, origen, estatus, serie, cfd, uuid, cfd_version, "
                                     "documento_relacionado from notas_credito");
    ASSERT_EQ(n.rowCount(), 1u);
    // The joined text reads as FG, CAP, CAP, NCG and 3.3.
    EXPECT_EQ(n.get<std::string>(0, "tipo_fac") + n.get<std::string>(0, "origen") + n.get<std::string>(0, "estatus") +
                  n.get<std::string>(0, "serie") + n.get<std::string>(0, "cfd_version"),
              "FGCAPCAPNCG3.3");
    EXPECT_EQ(test::validateCfdi33(n.get<std::string>(0, "cfd")), "");
    // The note has a uuid of its own, and the column must agree with the XML it was stamped in.
    EXPECT_NE(n.get<std::string>(0, "uuid"), uuid);
    EXPECT_NE(n.get<std::string>(0, "cfd").find(n.get<std::string>(0, "uuid")), std::string::npos);
    EXPECT_EQ(n.get<int32_t>(0, "documento_relacionado"), factura);
    EXPECT_EQ(test::count("select count(*) from notas_credito_detalle"), 2);
    EXPECT_EQ(test::sql().value<std::string>("select concat_ws('|', modulo_id, documento_id, estatus_anterior, "
                                             "estatus_actual, observaciones) from bitacora"),
              "FPG|" + std::to_string(factura) + "|CAP|CAN|CANCELACIÓN FACTURA " + std::to_string(factura));

    antes = huella();
    // The caller sends CAN, which matches the stored status and gets past the stale-data check. It
    // takes this call to reach the separate check for an invoice already cancelled.
    EXPECT_EQ(cancela("CAN").value("error", ""),
              "TdmSFacturasCxC.cancelarFacturaGlobal33. Error: Error en TdmSFacturasCxC.cancelarFacturaGlobal33. La "
              "factura global ya está cancelada.");
    EXPECT_EQ(huella(), antes);
    EXPECT_EQ(gateway.requests().size(), 1u);
}

TEST_F(CancelacionGlobalTest, MixedRatesGiveEachLineItsOwnAndARefusalLeavesNothing) {
    // The second line changes to 8 %, 400 x 0.08 = 32, and the header follows: 96 + 32 = 128 and
    // 1000 + 128 = 1128.
    test::sql().exec("update facturas_globales_detalle set porc_iva = 8, iva = 32 where renglon = 2");
    test::sql().exec("update facturas_globales set iva = 128, importe = 1128");
    std::string antes = huella();
    // This refusal carries "mensaje" and no "detalle", and its text still has to reach the user.
    gateway.script(FakeGateway::json(R"({"codigo":"301","mensaje":"No"})"));
    EXPECT_EQ(cancela().value("error", ""),
              "TdmSFacturasCxC.cancelarFacturaGlobal33. Error: Error en TdmSFacturasCxC.cancelarFacturaGlobal33. \r\n"
              "Error al timbrar la factura: \r\nNo");
    EXPECT_EQ(huella(), antes);
    auto c = gateway.lastDocument()["comprobante"];
    EXPECT_EQ(c["conceptos"]["concepto"][1]["impuestos"]["traslados"]["traslado"][0]["tasaOCuota"], 0.08);
    // The document's tax summary has one entry per rate, 16 % and 8 %, not a single sum.
    EXPECT_EQ(c["impuestos"]["traslados"]["traslado"].size(), 2u);
    // An empty reply has no text to show, so the cancellation answers with a fixed message instead
    // of the one for a refusal.
    gateway.script(FakeGateway::json(""));
    EXPECT_EQ(cancela().value("error", ""), "TdmSFacturasCxC.cancelarFacturaGlobal33. Error: Error en "
                                            "TdmSFacturasCxC.cancelarFacturaGlobal33. Error al cancelar CFDI.\r\n\r\n");
    EXPECT_EQ(huella(), antes);
    // The fake provider accepts the mixed rates.
    ASSERT_FALSE(cancela().contains("error"));
    EXPECT_EQ(test::validateCfdi33(test::sql().value<std::string>("select cfd from notas_credito")), "");
}

TEST_F(CancelacionGlobalTest, TwoCancellationsAtOnceMakeOneNote) {
    // The test's own session holds the invoice row locked, so both cancellations can be under way
    // before either gets past it. That is how the overlap is forced.
    test::sql().begin();
    test::sql().query("select 1 from facturas_globales where factura_global_id = $1 for update", factura);
    std::vector<Json> r(2);
    // Each thread logs in with its own Calls instead of sharing the fixture's, so the two requests
    // are independent, as from two users. They write to different elements of a vector that
    // already has its size.
    auto cancelacion = [&](Json& out) {
        test::Calls c(s);
        c.loginAs(1);
        out = c.reply("TdmSFacturasCxC.cancelarFacturaGlobal33",
                      {factura, 1, 9, 4, 12, "2021-04-02T00:00:00", uuid, "FPG", "CAP", ""});
    };
    std::thread a([&] { cancelacion(r[0]); }), b([&] { cancelacion(r[1]); });
    // Gives both threads time to reach the lock. If one is late, the expected outcome does not
    // change: it finds the invoice already cancelled and is refused.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // The commit must come before the joins. With the row still locked the threads could not
    // finish, and join would wait for them.
    test::sql().commit();
    a.join();
    b.join();
    // The sum of the two booleans is 1 when exactly one call failed. Both failing or both
    // succeeding breaks the test.
    EXPECT_EQ(r[0].contains("error") + r[1].contains("error"), 1) << r[0].dump() << r[1].dump();
    EXPECT_EQ(test::count("select count(*) from notas_credito"), 1);
    EXPECT_EQ(test::count("select count(*) from bitacora"), 1);
    EXPECT_EQ(gateway.requests().size(), 1u);
}

// Each step breaks one more setting without repairing the previous one, so every new message also
// proves the order of the checks: the route first, then the address, the favourite account and
// last its series.
TEST_F(CancelacionGlobalTest, TheChecksComeBeforeAnyWrite) {
    std::string antes = huella();
    test::sql().exec("update empresas_pacs_series set fav_fglc = false");
    const std::string prefijo = "TdmSFacturasCxC.cancelarFacturaGlobal33. Error: Error en "
                                "TdmSFacturasCxC.cancelarFacturaGlobal33. ";
    EXPECT_EQ(cancela().value("error", ""),
              prefijo + "No se ha establecido la serie favorita de la cancelación de factura global");
    test::sql().exec("update empresas_pacs set es_favorito = false");
    EXPECT_EQ(cancela().value("error", ""), prefijo + "No se ha establecido el pac favorito");
    test::sql().exec("update parametros set valor = '  ' where clave = 'HTFAC'");
    EXPECT_EQ(cancela().value("error", ""), prefijo + "No se ha establecido el parámetro del Host de facturación");
    // The trailing space makes the route unknown. The entry refuses before handing over, so this
    // message lacks the second prefix.
    test::sql().exec("update parametros set valor = 'DIGIFACT ' where clave = 'PACFC'");
    EXPECT_EQ(cancela().value("error", ""), "TdmSFacturasCxC.cancelarFacturaGlobal33. Error: No se ha configurado el "
                                            "PAC de facturación.\n\rReporte a sistemas.");
    EXPECT_EQ(huella(), antes);
    EXPECT_TRUE(gateway.requests().empty());
}

class CancelacionGlobalProveedorTest : public CancelacionGlobalTest {
protected:
    void SetUp() override {
        CancelacionGlobalTest::SetUp();
        test::sql().exec("update parametros set valor = 'DIGIFACT' where clave = 'PACFC'");
        test::sql().exec("update parametros set valor = $1 where clave = 'HTFAC'", provider.descriptionUrl());
        // The second line goes to a rate of 0, which leaves the VAT of the first one, 96, and a
        // total of 1096.
        test::sql().exec("update facturas_globales_detalle set porc_iva = 0, iva = 0 where renglon = 2");
        test::sql().exec("update facturas_globales set iva = 96, importe = 1096");
    }
    test::FakeDigiFact provider;
};

TEST_F(CancelacionGlobalProveedorTest, TheProviderStampsTheNoteWithAZeroTransferForTheZeroLine) {
    provider.actAsProvider();
    // The cancellation in the message is evaluated only if the assertion fails, so a passing test
    // cancels once.
    ASSERT_FALSE(cancela().contains("error")) << cancela().dump();
    auto c = provider.calls().back();
    EXPECT_EQ(std::string(c.at("CFDIRequest/CFDIRelacion/TipoRelacion").text().get()), "01");
    EXPECT_EQ(std::string(c.at("CFDIRequest/CFDIRelacion/Relacionados/CFDISRelacionado/UUID").text().get()), uuid);
    EXPECT_EQ(std::string(c.at("CFDIRequest/DatosCFDI/TipodeComprobante").text().get()), "E");
    EXPECT_EQ(std::string(c.at("CFDIRequest/ReceptorCFDI/Email").text().get()), "a@x.mx:b@x.mx");
    auto conceptos = c.at("CFDIRequest/ConceptosCFD/Conceptos");
    // The second concept is the one with the rate of 0.
    auto segundo = conceptos.first_child().next_sibling();
    // The line keeps its transfer with a base of 400, its own amount, and a rate of 0. The base is
    // not divided out of the VAT here, which would be impossible at that rate.
    EXPECT_EQ(std::stod(segundo.child("Traslados").first_child().child("Base").text().get()), 400);
    EXPECT_EQ(std::stod(segundo.child("Traslados").first_child().child("TasaOCuota").text().get()), 0);
    EXPECT_EQ(test::sql().value<std::string>("select estatus from facturas_globales"), "CAN");
    EXPECT_EQ(test::validateCfdi33(test::sql().value<std::string>("select cfd from notas_credito")), "");
    EXPECT_EQ(test::sql().value<std::string>("select estatus from notas_credito"), "CAP");
}

TEST_F(CancelacionGlobalProveedorTest, ARefusalJoinsWithAHyphenAndLeavesNothing) {
    std::string antes = huella();
    provider.answer("GeneraCFDIV33", test::FakeDigiFact::refused("301", "R"));
    // The fingerprint taken before the refusal must still hold after it: invoice and lines in CAP,
    // no note, no log entry and no stamp record.
    EXPECT_EQ(cancela().value("error", ""), "TdmSFacturasCxC.cancelarFacturaGlobal33. Error: Error en "
                                            "TdmSFacturasCxC.cancelarFacturaGlobal33. 301-R");
    EXPECT_EQ(huella(), antes);
    // Its series is the one of provider 2, which needs none favourite.
    test::sql().exec("update empresas_pacs_series set fav_fglc = false");
    EXPECT_EQ(cancela().value("error", ""), "TdmSFacturasCxC.cancelarFacturaGlobal33. Error: Error en "
                                            "TdmSFacturasCxC.cancelarFacturaGlobal33. No se ha establecido la serie "
                                            "favorita de la cancelación de factura global");
}

// Both issue routes and both cancellation routes with the stamp received and then the store refused (a
// trigger that raises), then the same request again; or with the session to the database dropped while
// the route waited on the outside call, which the call survives; then the sweep at start: one stamp
// posted, one document holding it.
enum class Falla { Guardado, Sesion };

// One run of the stamp tests: which route is used, the gateway's or the provider's, and which
// failure strikes it.
struct CasoTimbre {
    bool gateway;
    Falla falla;
};
const CasoTimbre kCasosTimbre[] = {
    {true, Falla::Guardado}, {true, Falla::Sesion}, {false, Falla::Guardado}, {false, Falla::Sesion}};

// The label SCOPED_TRACE prints, so a failure inside the loop says which of the four cases it
// belongs to.
std::string nombre(const CasoTimbre& c) {
    return std::string(c.gateway ? "gateway" : "proveedor") + (c.falla == Falla::Sesion ? ", sesión" : ", guardado");
}

// Arms the failure of a case on the document's table (`tabla`) or on the fakes' next request.
void arma(const CasoTimbre& c, const char* tabla, FakeGateway& gateway, test::FakeDigiFact& provider) {
    if (c.falla == Falla::Guardado) {
        // The function is replaced if it exists because desarma drops the trigger and leaves the
        // function, and a later case creates it again.
        test::sql().exec("create or replace function falla_guardado() returns trigger language plpgsql as "
                         "$$ begin raise exception 'disco lleno'; end $$");
        // The trigger acts on updates, not on inserts. The invoice row written before the stamp
        // goes in, and the failure comes when the result of the stamp is to be stored.
        test::sql().exec(std::string("create trigger falla_guardado before update on ") + tabla +
                         " for each row execute function falla_guardado()");
        return;
    }
    // Runs inside the fake while the route waits for its answer, and closes the database sessions
    // other than the test's own. The lambda captures nothing, so it can be kept after this
    // function returns.
    auto cortar = [](const test::FakeHttpRequest&) { test::dropOtherSessions(); };
    if (c.gateway) gateway.onRequest = cortar;
    else provider.onPost = cortar;
}
void desarma(const CasoTimbre& c, const char* tabla, FakeGateway& gateway, test::FakeDigiFact& provider) {
    // Both hooks are cleared whatever the case was. The trigger is dropped just in the case that
    // made it, since dropping one that does not exist is an error.
    gateway.onRequest = nullptr;
    provider.onPost = nullptr;
    if (c.falla == Falla::Guardado) test::sql().exec(std::string("drop trigger falla_guardado on ") + tabla);
}

TEST_F(FacturaGlobalProveedorTest, AGlobalInvoiceKeepsItsStampThroughAFailedStoreOrADroppedSessionAndIsStoredOnce) {
    provider.actAsProvider();
    int n = 0;
    for (const CasoTimbre& c : kCasosTimbre) {
        SCOPED_TRACE(nombre(c));
        test::sql().exec("update parametros set valor = $1 where clave = 'PACFC'", c.gateway ? "COREJX" : "DIGIFACT");
        test::sql().exec("update parametros set valor = $1 where clave = 'HTFAC'",
                         c.gateway ? gateway.base() : provider.descriptionUrl());
        // Counts the posts of the route under test. The fakes keep their calls from one case to
        // the next, so the test compares the difference with antes and not the total.
        auto posteos = [&] { return c.gateway ? gateway.requests().size() : timbrados().size(); };
        const size_t antes = posteos();
        Encabezado e;
        // A remark of its own for each case, by which its invoice is found among those of earlier
        // cases.
        e.observaciones = "CASO " + std::to_string(++n);
        arma(c, "facturas_globales", gateway, provider);
        Json r = emite({{1000, 160, 50}}, e);
        // The failure is removed before the repeat, which has to find a working store.
        desarma(c, "facturas_globales", gateway, provider);
        if (c.falla == Falla::Guardado) {
            EXPECT_NE(r.value("error", "").find("quedó timbrado y no se guardó"), std::string::npos) << r.dump();
            // Earlier cases left their records in ALM, so the one in TIM belongs to this case.
            EXPECT_EQ(test::count("select count(*) from timbrados where estado = 'TIM'"), 1);
            r = emite({{1000, 160, 50}}, e);  // the same request
        }
        ASSERT_TRUE(r.contains("result")) << r.dump();
        EXPECT_EQ(r["result"][0], false);
        // The sweep that finishes pending stamps runs after the invoice is already stored. It must
        // find nothing to do: a second store would show in the counts of invoices and log entries
        // below.
        test::Facturacion(s)->completaPorGuardar(0);

        EXPECT_EQ(posteos() - antes, 1u);
        db::Result t = test::sql().query("select uuid, xml, estado from timbrados order by timbrado_id desc limit 1");
        EXPECT_EQ(t.get<std::string>(0, "estado"), "ALM");
        db::Result f = test::sql().query("select cfd, factura_global_id from facturas_globales where observaciones = $1",
                                         e.observaciones);
        ASSERT_EQ(f.rowCount(), 1u);
        // The stored invoice is the stamp that was kept, character for character, and not one
        // stamped later.
        EXPECT_EQ(f.get<std::string>(0, "cfd"), t.get<std::string>(0, "xml"));
        EXPECT_NE(f.get<std::string>(0, "cfd").find(t.get<std::string>(0, "uuid")), std::string::npos);
        EXPECT_EQ(test::validateCfdi33(f.get<std::string>(0, "cfd")), "");
        EXPECT_EQ(test::count("select count(*) from bitacora where documento_id = " +
                              std::to_string(f.get<int32_t>(0, "factura_global_id"))),
                  1);
    }
    // Four cases leave four invoices, so no repeat inserted one of its own.
    EXPECT_EQ(test::count("select count(*) from facturas_globales"), 4);
}

class CancelacionGlobalTimbreTest : public CancelacionGlobalTest {
protected:
    // There is no SetUp here because the test sets PACFC and HTFAC itself in each case, switching
    // between this provider and the inherited gateway.
    test::FakeDigiFact provider;
};

TEST_F(CancelacionGlobalTimbreTest, ACancellationKeepsItsNoteThroughAFailedStoreOrADroppedSessionAndAnswersTheRepeat) {
    provider.actAsProvider();
    for (const CasoTimbre& c : kCasosTimbre) {
        SCOPED_TRACE(nombre(c));
        // Each case cancels an invoice of its own.
        uuid = test::freshCfdiUuid();
        // The same invoice is used again: a new uuid and the status back to CAP make it ready to
        // cancel once more, and the lines are reset with it.
        test::sql().exec("update facturas_globales set uuid = $2, estatus = 'CAP' where factura_global_id = $1",
                         factura, uuid);
        test::sql().exec("update facturas_globales_detalle set estatus = 'CAP'");
        // With the records of earlier cases gone, the single row read at the end must be the one
        // of this case.
        test::sql().exec("delete from timbrados");
        test::sql().exec("update parametros set valor = $1 where clave = 'PACFC'", c.gateway ? "COREJX" : "DIGIFACT");
        test::sql().exec("update parametros set valor = $1 where clave = 'HTFAC'",
                         c.gateway ? gateway.base() : provider.descriptionUrl());
        // Adds the stamps of both fakes, so a request sent through the wrong route is counted too.
        auto timbres = [&] {
            size_t n = gateway.requests().size();
            for (const auto& k : provider.calls()) n += k.at("CFDIRequest") ? 1 : 0;
            return n;
        };
        const size_t antes = timbres();
        // The notes of earlier cases stay in the table, so the test looks at how many were added.
        const int64_t notas = test::count("select count(*) from notas_credito");
        arma(c, "facturas_globales", gateway, provider);
        Json r = cancela();
        if (c.falla == Falla::Guardado) {
            EXPECT_NE(r.value("error", "").find("quedó hecha y no se guardó"), std::string::npos) << r.dump();
            // The stamp exists but the invoice still reads CAP. The cancellation is visible only
            // when it is stored complete.
            EXPECT_EQ(test::sql().value<std::string>("select estatus from facturas_globales"), "CAP");
        } else {
            ASSERT_FALSE(r.contains("error")) << r.dump();
        }
        desarma(c, "facturas_globales", gateway, provider);
        // The repeat completes the kept note and answers success; after a first call that stored it, it is a
        // second cancellation and finds the status changed.
        r = cancela();
        if (c.falla == Falla::Sesion) {
            // After a dropped session the first call has already stored everything, so the repeat
            // claims CAP against a stored CAN and is refused.
            EXPECT_NE(r.value("error", "").find("El estatus de la factura ha cambiado"), std::string::npos) << r.dump();
        } else {
            EXPECT_FALSE(r.contains("error")) << r.dump();
        }
        test::Facturacion(s)->completaPorGuardar(0);

        // One stamp for the three steps together: the first call, the repeat and the sweep.
        EXPECT_EQ(timbres() - antes, 1u);
        EXPECT_EQ(test::sql().value<std::string>("select estatus from facturas_globales"), "CAN");
        EXPECT_EQ(test::count("select count(*) from notas_credito") - notas, 1);
        db::Result t = test::sql().query("select xml, estado from timbrados");
        ASSERT_EQ(t.rowCount(), 1u);
        EXPECT_EQ(t.get<std::string>(0, "estado"), "ALM");
        db::Result n = test::sql().query("select cfd, estatus from notas_credito order by nota_credito_id desc limit 1");
        // The note holds the same XML the stamp's record kept, so the repeat completed that stamp
        // and did not build another document.
        EXPECT_EQ(n.get<std::string>(0, "cfd"), t.get<std::string>(0, "xml"));
        EXPECT_EQ(n.get<std::string>(0, "estatus"), "CAP");
        EXPECT_EQ(test::validateCfdi33(n.get<std::string>(0, "cfd")), "");
    }
}

}  // namespace
}  // namespace zf
