#include <algorithm>
#include <chrono>
#include <thread>

#include "links.h"
#include "core/wire.h"
#include "fake_gateway.h"
#include "fake_soap.h"
#include "fixtures.h"
#include "invoicing/sfacturascxc.h"
#include "sessions.h"

namespace zf {
namespace {

using test::FakeGateway;

// Company 1 (group 1) invoices customer 10 (RFC AAA010101AAA) through the gateway; company 2 shares the
// group and the customer's RFC (customer 20), company 3 is of another group.
struct Linea {
    double importe, iva, porc;
    double cantidad = 10;
};

class Factura33Test : public ::testing::Test {
protected:
    void SetUp() override {
        test::sql().exec(R"(insert into empresas (empresa_id, clave, razon_social, rfc, claveregimen, cp,
                                                  grupo_empresa_id, estatus)
                            values (1, 1, 'ESTACION DEMO', 'EKU9003173C9', '601', '64000', 1, 'AC'),
                                   (2, 2, 'ESTACION DOS', 'EKU9003173C9', '601', '64000', 1, 'AC'),
                                   (3, 3, 'ESTACION TRES', 'EKU9003173C9', '601', '64000', 2, 'AC'))");
        test::sucursal(12, 1, 1, "CENTRO");
        test::sql().exec("insert into clientes (cliente_id, empresa_id, clave, rfc, razon_social) values "
                         "(10, 1, 1, 'AAA010101AAA', 'TRANSPORTES PEÑA'), (20, 2, 1, 'AAA010101AAA', 'PEÑA DOS'), "
                         "(30, 3, 1, 'AAA010101AAA', 'PEÑA TRES')");
        test::sql().exec("insert into clientes_sucursales (cliente_id, sucursal_id, empresa_id, clave, nombre, email) "
                         "values (10, 1, 1, 'M', 'TRANSPORTES PEÑA', 'a@peña.mx;b@peña.mx')");
        test::sql().exec("insert into empresas_pacs (empresa_id, pac_id, usuario, password, es_favorito) "
                         "values (1, 2, 'cuenta', $1, true)", sealSecret(s, "clave-pac"));
        test::sql().exec("insert into formas_pago (forma_pago_id, empresa_id, clave, descripcion, estatus) "
                         "values (3, 1, '03', 'TRANSFERENCIA', 'AC')");
        test::parametro(1, "FACTU", "PACFC", "COREJX");
        test::parametro(1, "FACTU", "HTFAC", gateway.base());
        test::parametro(1, "FACTU", "NDPUF", "2");
        test::parametro(1, "FACTU", "IVA", "16");
        calls.loginAs(1);
        test::linkWithBranches(1, {1});
    }
    static int nota(const std::string& origen, const std::string& folio, int empresa = 1, int cliente = 10,
                    const std::string& importe = "116") {
        return test::sql().value<int32_t>(
            "insert into documentos_cxc (empresa_id, sucursal_id, cliente_id, fecha, tipo, importe, saldo, estatus, "
            "estatus_origen, folio, concepto_credito_id, cantidad, iva, subtotal, precio_unitario, renglon, "
            "descripcion, tipo_movto, facturable, aplicable, docto_actual, cc_estatus) "
            "values ($1, 12, $2, '2024-03-01', 'C', $3::numeric, $3::numeric, 'IMP', $4, $5, 1, 5, 16, 100, 23.2, 1, "
            "'NOTA', 'TRASP', true, true, 'S', 'P') returning documento_cxc_id",
            empresa, cliente, importe, origen, folio);
    }
    static std::string renglones(const std::vector<Linea>& ls) {
        Table t({{"importe_siva", FieldKind::Float}, {"iva", FieldKind::Float}, {"ret_iva", FieldKind::Float},
                 {"ret_isr", FieldKind::Float}, {"ret_ieps", FieldKind::Float}, {"producto_id", FieldKind::Integer},
                 {"otro_producto_id", FieldKind::Integer}, {"unidad", FieldKind::String, 20},
                 {"descripcion", FieldKind::String, 100}, {"tipo", FieldKind::String, 5},
                 {"renglon", FieldKind::Integer}, {"cantidad", FieldKind::Float},
                 {"precio_unitario", FieldKind::Float}, {"pu", FieldKind::Float},
                 {"claveprodserv", FieldKind::String, 10}, {"claveunidadmedida", FieldKind::String, 5},
                 {"porc_iva", FieldKind::Float}});
        int n = 0;
        for (const Linea& l : ls)
            t.appendRow({l.importe, l.iva, 0.0, 0.0, 0.0, int32_t(1), nullptr, "LITRO", "GASOLINA MAGNA", "P",
                         int32_t(++n), l.cantidad, (l.importe + l.iva) / l.cantidad, l.importe / l.cantidad,
                         "15101514", "LTR", l.porc});
        return base64Encode(tableToStream(t));
    }
    struct Encabezado {
        std::string documentos;
        double subtotal = 150, iva = 16, importe = 166, ret_iva = 0, ret_isr = 0;
        bool detallanotas = true;
        std::string observaciones = "";
        std::string docref = "";
    };
    static Json parametros(const Encabezado& e) {
        return test::clientDataset(
            {{"empresa_id", "Integer"}, {"sucursal_id", "Integer"}, {"cliente_id", "Integer"},
             {"cliente_sucursal_id", "Integer"}, {"usuario_id", "Integer"}, {"serie", "String"}, {"folio", "Integer"},
             {"concepto", "String"}, {"observaciones", "String"}, {"subtotal", "Float"}, {"iva", "Float"},
             {"ret_iva", "Float"}, {"ret_isr", "Float"}, {"ret_ieps", "Float"}, {"importe", "Float"},
             {"fecha_captura", "DateTime"}, {"fecha_vencimiento", "DateTime"}, {"condicion_pago_id", "Integer"},
             {"forma_pago_id", "Integer"}, {"dias_credito", "Integer"}, {"estatus", "String"},
             {"claveuso", "String"}, {"clavemetodopago", "String"}, {"lugar_expedicion", "String"},
             {"_uso_cfdi", "String"}, {"metodo_pago", "String"}, {"sucursal_equivalencia", "Integer"},
             {"pac_id", "Integer"}, {"listaDocumentos", "String"}, {"lista_docref", "String"},
             {"detallanotas", "Boolean"}, {"idaplicativo", "Integer"}, {"rfc_cliente_factura", "String"},
             {"lista_referencias_socio", "String"}, {"lista_metodos_pago_id", "String"}, {"numero_cuenta", "String"},
             {"claveregimen", "String"}, {"claveprodserv", "String"}, {"claveunidadmedida", "String"}},
            {Json::array({1, 12, 10, 1, 9, "FA", 0, "FAC", e.observaciones, e.subtotal, e.iva, e.ret_iva, e.ret_isr, 0, e.importe,
                          "2024-03-15T00:00:00", "2024-04-15T00:00:00", 1, 3, 30, "CAP", "G03", "PUE", "64000", "G03",
                          "PUE", 12, 2, e.documentos, e.docref, e.detallanotas, 4, "AAA010101AAA", "", "", "", "", "", ""})});
    }
    Json emite(const std::vector<Linea>& ls, const Encabezado& e, const std::string& uuids = "") {
        return calls.reply("TdmSFacturasCxC.generarFactura33",
                           {renglones(ls), "", parametros(e), "2024-03-15T00:00:00", uuids});
    }
    // Everything issuing may touch, to compare before and after.
    static std::string huella() {
        return test::sql().value<std::string>(R"(
            select concat_ws(' # ',
                (select string_agg(d::text, ' | ' order by documento_cxc_id) from documentos_cxc d),
                (select string_agg(m::text, ' | ' order by docto_movto_id) from documentos_movtos m),
                (select count(*) from facturas_clientes), (select count(*) from facturas_clientes_documentos),
                (select count(*) from facturas_clientes_detalle), (select count(*) from bitacora),
                (select count(*) from timbrados)))");
    }
    FakeGateway gateway;
    Settings s = test::facturacionSettings("[services]\nca_bundle = " + gateway.caBundle() + "\n");
    test::Calls calls{s};
};

TEST_F(Factura33Test, SeparaCadenaSplitsAtEveryDelimiterAndReadsQuotedItems) {
    using V = std::vector<std::string>;
    const std::pair<std::string, V> casos[] = {
        {"", {}},
        {"a", {"a"}},
        {"15_R1,15_R2", {"15_R1", "15_R2"}},
        {"a,", {"a", ""}},
        {",a", {"", "a"}},
        {" a , b", {" a ", " b"}},
        {"\"x,y\",z", {"x,y", "z"}},
        {"\"di \"\"hola\"\"\"", {"di \"hola\""}},
    };
    for (const auto& [texto, esperado] : casos) EXPECT_EQ(invoicing::separarCadena(texto, ','), esperado) << texto;
}

TEST_F(Factura33Test, TheGatewayRouteStampsAndStoresTheInvoiceAndMarksTheCoveredNotes) {
    int caja = nota("CAJA", "A12"), cxc = nota(" CXC ", "A13");
    Json r = emite({{100, 16, 16}, {50, 0, 0}},
                   {.documentos = std::to_string(caja) + "," + std::to_string(cxc) + "," + std::to_string(caja),
                    .docref = std::to_string(caja) + "_R1," + std::to_string(caja) + "_R2"});
    ASSERT_TRUE(r.contains("result")) << r.dump();
    EXPECT_EQ(r["result"][0], false);

    auto doc = gateway.lastDocument();
    EXPECT_EQ(doc["email"], "a@peña.mx,b@peña.mx");
    auto traslados = doc["comprobante"]["impuestos"]["traslados"]["traslado"];
    ASSERT_EQ(traslados.size(), 2u) << doc.dump();
    EXPECT_EQ(traslados[0]["tasaOCuota"], 0.16);
    EXPECT_EQ(traslados[1]["tasaOCuota"], 0);

    db::Result f = test::sql().query("select cfd, uuid, folio, serie, pac_id, observaciones, documento_cxc_id, "
                                     "cfd_version from facturas_clientes");
    ASSERT_EQ(f.rowCount(), 1u);
    std::string xml = f.get<std::string>(0, "cfd");
    EXPECT_EQ(test::validateCfdi33(xml), "") << xml;
    EXPECT_NE(xml.find(f.get<std::string>(0, "uuid")), std::string::npos);
    EXPECT_EQ(f.get<int32_t>(0, "folio"), 5001);
    EXPECT_EQ(f.get<std::string>(0, "serie"), "FA");
    EXPECT_EQ(f.get<int32_t>(0, "pac_id"), 7);
    EXPECT_EQ(f.get<std::string>(0, "cfd_version"), "3.3");
    EXPECT_EQ(f.get<std::string>(0, "observaciones"), " Notas (A12,A13)");
    int propio = f.get<int32_t>(0, "documento_cxc_id");
    EXPECT_EQ(test::sql().value<std::string>(
                  "select concat_ws('|', referencia, tipo_movto, estatus, estatus_origen, importe, saldo, uuid) "
                  "from documentos_cxc where documento_cxc_id = $1", propio),
              "FACFA5001|FACAC|CAP|FAC|166.00|166.00|" + f.get<std::string>(0, "uuid"));
    EXPECT_EQ(test::sql().value<std::string>(
                  "select string_agg(concat_ws('|', estatus, tipo_movto, docto_actual, facturable, aplicable, "
                  "referencia_socio), ' ' order by documento_cxc_id) from documentos_cxc where documento_cxc_id in ($1, $2)",
                  caja, cxc),
              "FAC|FACTU|N|f|f|R2 FAC|FACTU|N|f|f|");
    EXPECT_EQ(test::count("select count(*) from facturas_clientes_documentos"), 2);
    EXPECT_EQ(test::count("select count(*) from facturas_clientes_detalle"), 2);
    EXPECT_EQ(test::sql().value<std::string>(
                  "select string_agg(concat_ws('|', documento_id, estatus_anterior, estatus_actual, observaciones), "
                  "' ' order by movimiento_id) from bitacora"),
              std::to_string(propio) + "||CAP|FACTURA FA5001 " + std::to_string(caja) +
                  "|TRA|FAC|FACTURA FA5001, FECHA FACTURA 15/03/2024 " + std::to_string(cxc) +
                  "|CAP|FAC|FACTURA FA5001, FECHA FACTURA 15/03/2024");
    EXPECT_EQ(test::sql().value<std::string>("select string_agg(estado, ',') from timbrados"), "ALM");
}

// Quantities of zero or below, negative amounts, sizes past the columns and days out of range are refused
// before anything is written or sent, through the entry and by each route called on its own.
TEST_F(Factura33Test, FiguresAnInvoiceCannotHoldAreRefusedBeforeAnythingIsWrittenOrSent) {
    int caja = nota("CAJA", "A12");
    const std::string documentos = std::to_string(caja);
    struct Caso {
        std::vector<Linea> lineas;
        Encabezado encabezado;
        const char* fechaTrabajo;
        std::string texto;
    } casos[] = {
        {{{100, 16, 16, 0}}, {.documentos = documentos}, "2024-03-15T00:00:00",
         "El campo cantidad de la línea 1 debe ser mayor que cero: 0."},
        {{{100, 16, 16}, {100, 16, 16, -100}}, {.documentos = documentos}, "2024-03-15T00:00:00",
         "El campo cantidad de la línea 2 debe ser mayor que cero: -100."},
        {{{100, 16, 16, 1e-9}}, {.documentos = documentos}, "2024-03-15T00:00:00",
         "El campo cantidad de la línea 1 admite a lo más 7 decimales: 1e-09."},
        {{{-10, 16, 16}}, {.documentos = documentos}, "2024-03-15T00:00:00",
         "El campo importe_siva de la línea 1 no puede ser negativo: -10."},
        {{{100, 16, 16}}, {.documentos = documentos, .subtotal = -150}, "2024-03-15T00:00:00",
         "El campo subtotal no puede ser negativo: -150."},
        {{{100, 16, 16}}, {.documentos = documentos, .importe = 1e15}, "2024-03-15T00:00:00",
         "El campo importe excede el máximo de 10 dígitos enteros: 1e+15."},
        {{{100, 16, 16}}, {.documentos = documentos}, "9999-01-01T00:00:00",
         "La fecha fechaTrabajo debe estar entre los años 1900 y 2100: 01/01/9999."},
    };
    const std::string antes = huella();
    const std::pair<const char*, std::string> metodos[] = {
        {"generarFactura33", "TdmSFacturasCxC.generarFactura33. Error: Error en TdmSFacturasCxC.generarFactura "},
        {"generarFacturaDIGIFACT33", "Error en TdmSFacturasCxC.generarFacturaDIGIFACT33 "},
        {"generarAnticipoDIGIFACT33", "Error en TdmSFacturasCxC.generarAnticipoDIGIFACT33 "},
    };
    for (const auto& [metodo, prefijo] : metodos)
        for (const Caso& k : casos) {
            SCOPED_TRACE(std::string(metodo) + ": " + k.texto);
            Json params = {renglones(k.lineas), "", parametros(k.encabezado), k.fechaTrabajo};
            if (std::string(metodo) == "generarFactura33") params.push_back("");
            if (std::string(metodo) == "generarFacturaDIGIFACT33") params.push_back("0:");  // no related CFDI
            Json r = calls.reply("TdmSFacturasCxC." + std::string(metodo), params);
            EXPECT_EQ(r.value("error", ""), prefijo + k.texto);
            EXPECT_EQ(huella(), antes);
        }
    EXPECT_TRUE(gateway.requests().empty());
}

TEST_F(Factura33Test, ARouteNotConfiguredInTheseLettersWritesNothingAndSendsNothing) {
    test::sql().exec("update parametros set valor = 'corejx' where clave = 'PACFC'");
    int caja = nota("CAJA", "A12");
    std::string antes = huella();
    Json r = emite({{100, 16, 16}}, {.documentos = std::to_string(caja), .subtotal = 100, .importe = 116});
    std::string e = r.value("error", "");
    EXPECT_EQ(e, "TdmSFacturasCxC.generarFactura33. Error: No se ha configurado el PAC de facturación.\n\rReporte a "
                 "sistemas.");
    EXPECT_EQ(huella(), antes);
    EXPECT_TRUE(gateway.requests().empty());
}

TEST_F(Factura33Test, ACoveredDocumentAlreadyInvoicedStopsTheIssueBeforeAnythingIsSent) {
    std::vector<int> ids = {nota("CAJA", "A1"), nota("CAJA", "A2"), nota("CAJA", "A3"), nota("CAJA", "A4")};
    test::sql().exec("update documentos_cxc set tipo_movto = 'FACTU' where documento_cxc_id = $1", ids[2]);
    std::string antes = huella();
    std::string lista;
    for (int id : ids) lista += std::to_string(id) + ",";
    Json r = emite({{100, 16, 16}}, {.documentos = lista.substr(0, lista.size() - 1), .subtotal = 100, .importe = 116});
    ASSERT_TRUE(r.contains("result")) << r.dump();
    EXPECT_EQ(r["result"][0], true);
    EXPECT_EQ(huella(), antes);
    EXPECT_TRUE(gateway.requests().empty());
}

TEST_F(Factura33Test, AGatewayRefusalUndoesTheFirstPhaseExactly) {
    int caja = nota("CAJA", "A12"), cxc = nota("CXC", "A13");
    std::string antes = huella();
    gateway.script(FakeGateway::json(R"({"codigo":"ERR","mensaje":"RFC del receptor no válido"})"));
    Json r = emite({{100, 16, 16}, {50, 0, 0}}, {.documentos = std::to_string(caja) + "," + std::to_string(cxc)});
    EXPECT_EQ(r.value("error", ""), "TdmSFacturasCxC.generarFactura33. Error: Error en TdmSFacturasCxC.generarFactura "
                                    "\r\nError al timbrar la factura: (core) \r\nRFC del receptor no válido");
    // Only the drawn keys and the concept row remain.
    EXPECT_EQ(huella(), antes);
    EXPECT_EQ(test::count("select count(*) from conceptos_credito where concepto = 'FAC'"), 1);
}

TEST_F(Factura33Test, AReplyWithoutIdPacStoresProviderZero) {
    int caja = nota("CAJA", "A12");
    bool addenda = false;
    std::string why;
    std::string xml = test::cfdiFromGatewayDocument(
        nlohmann::ordered_json::parse(invoicing::getJSONFactura33_(test::facturaMagna(), addenda)), 9001,
        test::freshCfdiUuid(), why);
    ASSERT_FALSE(xml.empty()) << why;
    gateway.script(FakeGateway::json(nlohmann::ordered_json{{"codigo", "OK"}, {"xml", base64Encode(xml)}}.dump()));
    Json r = emite({{100, 16, 16}}, {.documentos = std::to_string(caja), .subtotal = 100, .importe = 116});
    ASSERT_TRUE(r.contains("result")) << r.dump();
    EXPECT_EQ(test::sql().value<int32_t>("select pac_id from facturas_clientes"), 0);
}

TEST_F(Factura33Test, TwoRatesGiveTwoDocumentTransfersAndRetentionsAddUpToTheHeader) {
    int caja = nota("CAJA", "A12");
    Json r = emite({{40, 3.2, 8}, {30, 4.8, 16}, {30, 4.8, 16}},
                   {.documentos = std::to_string(caja), .subtotal = 100, .iva = 12.8, .importe = 102.13,
                    .ret_iva = 10.67});
    ASSERT_TRUE(r.contains("result")) << r.dump();
    EXPECT_EQ(r["result"][0], false);
    auto doc = gateway.lastDocument();
    auto traslados = doc["comprobante"]["impuestos"]["traslados"]["traslado"];
    ASSERT_EQ(traslados.size(), 2u) << doc.dump();
    EXPECT_EQ(traslados[0]["tasaOCuota"], 0.08);
    EXPECT_EQ(traslados[0]["importe"], 3.2);
    EXPECT_EQ(traslados[1]["tasaOCuota"], 0.16);
    EXPECT_EQ(traslados[1]["importe"], 9.6);
    double suma = 0;
    for (const auto& c : doc["comprobante"]["conceptos"]["concepto"]) {
        auto ret = c["impuestos"]["retenciones"]["retencion"];
        ASSERT_EQ(ret.size(), 1u) << c.dump();
        EXPECT_EQ(ret[0]["tasaOCuota"], 0.1067);
        suma += ret[0]["importe"].get<double>();
    }
    EXPECT_NEAR(suma, 10.67, 1e-9);
    EXPECT_EQ(test::validateCfdi33(test::sql().value<std::string>("select cfd from facturas_clientes")), "");
}

TEST_F(Factura33Test, AStoreThatFailsAfterTheStampIsCompletedByTheCompanysNextIssue) {
    int primera = nota("CAJA", "A12"), segunda = nota("CAJA", "A13");
    test::sql().exec(R"(create function falla_guardado() returns trigger language plpgsql as $$
                        begin if new.cfd <> 'CFD' then raise exception 'disco lleno'; end if; return new; end $$)");
    test::sql().exec("create trigger falla_guardado before update on facturas_clientes for each row "
                     "execute function falla_guardado()");
    Json r = emite({{100, 16, 16}}, {.documentos = std::to_string(primera), .subtotal = 100, .importe = 116});
    std::string e = r.value("error", "");
    db::Result t = test::sql().query("select estado, uuid, xml from timbrados");
    ASSERT_EQ(t.rowCount(), 1u);
    EXPECT_EQ(t.get<std::string>(0, "estado"), "TIM");
    EXPECT_NE(e.find("El CFDI " + t.get<std::string>(0, "uuid") + " quedó timbrado y no se guardó"), std::string::npos)
        << e;
    EXPECT_NE(e.find("disco lleno"), std::string::npos) << e;
    EXPECT_EQ(test::validateCfdi33(t.get<std::string>(0, "xml")), "");
    EXPECT_EQ(test::sql().value<std::string>("select cfd from facturas_clientes"), "CFD");

    test::sql().exec("drop trigger falla_guardado on facturas_clientes");
    r = emite({{100, 16, 16}}, {.documentos = std::to_string(segunda), .subtotal = 100, .importe = 116});
    ASSERT_TRUE(r.contains("result")) << r.dump();
    EXPECT_EQ(test::sql().value<std::string>("select string_agg(estado, ',' order by timbrado_id) from timbrados"),
              "ALM,ALM");
    EXPECT_EQ(test::sql().value<std::string>("select string_agg(uuid, ',' order by factura_cliente_id) from facturas_clientes"),
              t.get<std::string>(0, "uuid") + "," +
                  test::sql().value<std::string>("select uuid from timbrados order by timbrado_id desc limit 1"));
    EXPECT_EQ(test::count("select count(*) from bitacora where documento_id = " + std::to_string(primera)), 1);
    EXPECT_EQ(gateway.requests().size(), 2u);
}

TEST_F(Factura33Test, TheSweepAtServerStartStoresWhatWasStampedAndNotStored) {
    int primera = nota("CAJA", "A12");
    test::sql().exec("create function falla_guardado() returns trigger language plpgsql as $$ "
                     "begin raise exception 'disco lleno'; end $$");
    test::sql().exec("create trigger falla_guardado before update on facturas_clientes for each row "
                     "execute function falla_guardado()");
    emite({{100, 16, 16}}, {.documentos = std::to_string(primera), .subtotal = 100, .importe = 116});
    ASSERT_EQ(test::sql().value<std::string>("select estado from timbrados"), "TIM");
    test::sql().exec("drop trigger falla_guardado on facturas_clientes");
    test::Facturacion f(s);
    f->completaPorGuardar(0);
    EXPECT_EQ(test::sql().value<std::string>("select estado from timbrados"), "ALM");
    EXPECT_EQ(test::sql().value<std::string>("select uuid from facturas_clientes"),
              test::sql().value<std::string>("select uuid from timbrados"));
}

TEST_F(Factura33Test, TheSweepLeavesRecordsOfOtherKindsToTheirModules) {
    int primera = nota("CAJA", "A12");
    ASSERT_TRUE(emite({{100, 16, 16}}, {.documentos = std::to_string(primera), .subtotal = 100, .importe = 116})
                    .contains("result"));
    db::Result f = test::sql().query("select factura_cliente_id, cfd, observaciones from facturas_clientes");
    ASSERT_EQ(f.rowCount(), 1u);
    // A general invoice and a payment receipt left stamped, whose data would fit an invoice's store.
    const std::string datos = Json{{"serie", "X"}, {"factura", f.get<int32_t>(0, 0)}, {"documento", primera},
                                   {"usuario", 1}, {"observaciones", "OTRO"}, {"cubiertos", Json::array()},
                                   {"fecha_captura", "2024-03-15"}}.dump();
    for (const char* tipo : {"FGR", "PAG"})
        test::sql().exec("insert into timbrados (empresa_id, tipo_documento, documento_id, digest, estado, xml, uuid, "
                         "datos) values (1, $1, $2, 'x', 'TIM', $3, 'U', $4::jsonb)",
                         tipo, f.get<int32_t>(0, 0), f.get<std::string>(0, 1), datos);
    test::Facturacion fac(s);
    fac->completaPorGuardar(0);
    EXPECT_EQ(test::sql().value<std::string>("select observaciones from facturas_clientes"),
              f.get<std::string>(0, 2));
    EXPECT_EQ(test::count("select count(*) from timbrados where estado = 'TIM'"), 2);
}

TEST_F(Factura33Test, TwoIssuesCoveringOneNoteAtOnceInvoiceItOnce) {
    int caja = nota("CAJA", "A12");
    test::sql().begin();
    test::sql().query("select 1 from documentos_cxc where documento_cxc_id = $1 for update", caja);
    std::vector<Json> r(2);
    auto emision = [&](Json& out) {
        test::Calls c(s);
        c.loginAs(1);
        out = c.reply("TdmSFacturasCxC.generarFactura33",
                      {renglones({{100, 16, 16}}), "",
                       parametros({.documentos = std::to_string(caja), .subtotal = 100, .importe = 116}),
                       "2024-03-15T00:00:00", ""});
    };
    std::thread a([&] { emision(r[0]); }), b([&] { emision(r[1]); });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    test::sql().commit();
    a.join();
    b.join();
    EXPECT_EQ(test::count("select count(*) from facturas_clientes"), 1);
    EXPECT_EQ(gateway.requests().size(), 1u);
    // One issued (false), the other found the note taken (true, nothing stored).
    std::vector<Json> resultados = {r[0].value("result", Json()), r[1].value("result", Json())};
    std::sort(resultados.begin(), resultados.end());
    EXPECT_EQ(resultados, (std::vector<Json>{Json::array({false}), Json::array({true})}))
        << r[0].dump() << r[1].dump();
}

TEST_F(Factura33Test, CoveredDocumentsMustBelongToTheCompanyOrToItsGroupUnderTheSameRfc) {
    int propia = nota("CAJA", "A1"), grupo = nota("CAJA", "B1", 2, 20), ajena = nota("CAJA", "C1", 3, 30);
    std::string antes = huella();
    Json r = emite({{100, 16, 16}}, {.documentos = std::to_string(propia) + "," + std::to_string(ajena),
                                     .subtotal = 100, .importe = 116});
    EXPECT_EQ(r.value("error", ""), "TdmSFacturasCxC.generarFactura33. Error: Error en TdmSFacturasCxC.generarFactura "
                                    "El documento " + std::to_string(ajena) + " no pertenece a la empresa ni a su grupo.");
    EXPECT_EQ(huella(), antes);
    r = emite({{100, 16, 16}}, {.documentos = std::to_string(propia) + "," + std::to_string(grupo),
                                .subtotal = 100, .importe = 116});
    ASSERT_TRUE(r.contains("result")) << r.dump();
    EXPECT_EQ(test::sql().value<std::string>("select string_agg(concat_ws('|', empresa_id, estatus_actual), ' ' "
                                             "order by movimiento_id) from bitacora"),
              "1|CAP 1|FAC 2|FAC");
}

TEST_F(Factura33Test, AnIssueWithoutDocumentsOrWithoutGatewayFailsBeforeWriting) {
    std::string antes = huella();
    Json r = emite({{100, 16, 16}}, {.documentos = "", .subtotal = 100, .importe = 116});
    EXPECT_EQ(r.value("error", ""), "TdmSFacturasCxC.generarFactura33. Error: Error en TdmSFacturasCxC.generarFactura "
                                    "No se indicaron los documentos que ampara la factura.");
    test::sql().exec("update parametros set valor = '' where clave = 'HTFAC'");
    r = emite({{100, 16, 16}}, {.documentos = std::to_string(nota("CAJA", "A1")), .subtotal = 100, .importe = 116});
    EXPECT_NE(r.value("error", "").find("No se ha establecido el parámetro del Host de facturación"), std::string::npos);
    EXPECT_EQ(test::count("select count(*) from facturas_clientes"), 0);
    EXPECT_EQ(test::count("select count(*) from timbrados"), 0);
    (void)antes;
}

// The same company with the certification provider's route.
class Factura33ProveedorTest : public Factura33Test {
protected:
    void SetUp() override {
        Factura33Test::SetUp();
        test::sql().exec("update parametros set valor = 'DIGIFACT' where clave = 'PACFC'");
        test::sql().exec("update parametros set valor = $1 where clave = 'HTFAC'", provider.descriptionUrl());
    }
    std::vector<test::SoapCall> timbrados() {
        std::vector<test::SoapCall> v;
        for (auto& c : provider.calls())
            if (c.at("CFDIRequest")) v.push_back(c);
        return v;
    }
    test::FakeDigiFact provider;
};

TEST_F(Factura33ProveedorTest, TheProviderStampsTheInvoiceRelatedToEarlierCfdis) {
    provider.actAsProvider();
    int caja = nota("CAJA", "A12"), cxc = nota("CXC", "A13");
    std::string uuid = test::freshCfdiUuid();
    Json r = emite({{100, 16, 16}, {50, 0, 0}},
                   {.documentos = std::to_string(caja) + "," + std::to_string(cxc), .detallanotas = false},
                   "1:" + uuid + "|");
    ASSERT_TRUE(r.contains("result")) << r.dump();
    EXPECT_EQ(r["result"][0], false);
    auto calls = timbrados();
    ASSERT_EQ(calls.size(), 1u);
    const auto& c = calls[0];
    EXPECT_EQ(std::string(c.at("CFDIRequest/CFDIRelacion/TipoRelacion").text().get()), "07");
    EXPECT_EQ(std::string(c.at("CFDIRequest/CFDIRelacion/Relacionados/CFDISRelacionado/UUID").text().get()), uuid);
    EXPECT_FALSE(c.at("CFDIRequest/DatosCFDI/MensajePDF"));
    EXPECT_EQ(std::string(c.at("CFDIRequest/ReceptorCFDI/Email").text().get()), "a@peña.mx:b@peña.mx");
    db::Result f = test::sql().query("select cfd, uuid, folio, serie, pac_id, observaciones, documento_cxc_id "
                                     "from facturas_clientes");
    ASSERT_EQ(f.rowCount(), 1u);
    EXPECT_EQ(test::validateCfdi33(f.get<std::string>(0, "cfd")), "");
    EXPECT_EQ(f.get<int32_t>(0, "pac_id"), 2);
    EXPECT_EQ(f.get<std::string>(0, "observaciones"), "");
    std::string referencia = "FAC" + f.get<std::string>(0, "serie") + std::to_string(f.get<int32_t>(0, "folio"));
    EXPECT_EQ(test::sql().value<std::string>("select referencia from documentos_cxc where documento_cxc_id = $1",
                                             f.get<int32_t>(0, "documento_cxc_id")),
              referencia);
    EXPECT_EQ(test::count("select count(*) from bitacora"), 3);
}

TEST_F(Factura33ProveedorTest, ARefusalOrAStampWithoutItsXmlUndoesTheIssue) {
    int caja = nota("CAJA", "A12");
    std::string antes = huella();
    provider.answer("GeneraCFDIV33", test::FakeDigiFact::refused("301", "R"));
    Json r = emite({{100, 16, 16}}, {.documentos = std::to_string(caja), .subtotal = 100, .importe = 116}, "0:");
    EXPECT_EQ(r.value("error", ""), "TdmSFacturasCxC.generarFactura33. Error: Error en "
                                    "TdmSFacturasCxC.generarFacturaDIGIFACT33 301-R");
    EXPECT_EQ(huella(), antes);
    provider.answer("GeneraCFDIV33", {{"CFDICorrecto", "true"}, {"UUID", test::freshCfdiUuid()}});
    r = emite({{100, 16, 16}}, {.documentos = std::to_string(caja), .subtotal = 100, .importe = 116}, "0:");
    EXPECT_NE(r.value("error", "").find("El proveedor no devolvió el CFDI timbrado."), std::string::npos) << r.dump();
    EXPECT_EQ(huella(), antes);
}

TEST_F(Factura33ProveedorTest, TheRelatedUuidsKeepTheirQuirks) {
    int caja = nota("CAJA", "A12");
    std::string antes = huella();
    Json r = emite({{100, 16, 16}}, {.documentos = std::to_string(caja), .subtotal = 100, .importe = 116}, "0");
    EXPECT_EQ(r.value("error", ""), "TdmSFacturasCxC.generarFactura33. Error: '' no es un valor entero válido");
    EXPECT_EQ(huella(), antes);
    EXPECT_TRUE(timbrados().empty());

    provider.answer("GeneraCFDIV33", test::FakeDigiFact::refused("301", "R"));
    emite({{100, 16, 16}}, {.documentos = std::to_string(caja), .subtotal = 100, .importe = 116}, "2:UUID-A|");
    auto calls = timbrados();
    ASSERT_EQ(calls.size(), 1u);
    std::vector<std::string> relacionados;
    for (auto n : calls[0].at("CFDIRequest/CFDIRelacion/Relacionados").children())
        relacionados.push_back(n.child_value("UUID") ? n.child_value("UUID") : "");
    EXPECT_EQ(relacionados, (std::vector<std::string>{"UUID-A", ""}));
}

TEST_F(Factura33ProveedorTest, AFolioThatIsNoIntegerLeavesTheStampToBeStored) {
    int caja = nota("CAJA", "A12");
    std::string uuid = test::freshCfdiUuid();
    provider.answer("GeneraCFDIV33", {{"CFDICorrecto", "true"}, {"UUID", uuid}, {"XMLCFDI", "<cfdi/>"},
                                      {"Folio", "F-1"}, {"Serie", "FA"}, {"Version", "3.3"}});
    Json r = emite({{100, 16, 16}}, {.documentos = std::to_string(caja), .subtotal = 100, .importe = 116}, "0:");
    std::string e = r.value("error", "");
    EXPECT_NE(e.find("El CFDI " + uuid + " quedó timbrado y no se guardó"), std::string::npos) << e;
    EXPECT_NE(e.find("El folio 'F-1' no es un número entero."), std::string::npos) << e;
    EXPECT_EQ(test::sql().value<std::string>("select estado || '|' || uuid from timbrados"), "TIM|" + uuid);
}

TEST_F(Factura33ProveedorTest, AnAdvanceBecomesAStampedIngresoAndAnApplicableCredit) {
    provider.actAsProvider();
    // The SAT key of the payment form, not its id padded.
    test::sql().exec("update formas_pago set clave = '28' where forma_pago_id = 3");
    Json r = calls.reply("TdmSFacturasCxC.generarAnticipo33",
                         {renglones({{100, 16, 16}}), "",
                          parametros({.documentos = "", .subtotal = 100, .importe = 116, .detallanotas = false}),
                          "2024-03-15T00:00:00"});
    ASSERT_TRUE(r.contains("result")) << r.dump();
    EXPECT_EQ(r["result"][0], false);
    auto llamadas = timbrados();
    ASSERT_EQ(llamadas.size(), 1u);
    EXPECT_EQ(std::string(llamadas[0].at("CFDIRequest/DatosCFDI/FormadePago").text().get()), "28");
    EXPECT_FALSE(llamadas[0].at("CFDIRequest/CFDIRelacion"));
    db::Result a = test::sql().query("select cfd, uuid, serie, folio, pac_id, documento_cxc_id from anticipos_clientes");
    ASSERT_EQ(a.rowCount(), 1u);
    EXPECT_EQ(test::validateCfdi33(a.get<std::string>(0, "cfd")), "");
    EXPECT_EQ(a.get<int32_t>(0, "pac_id"), 2);
    std::string sello = a.get<std::string>(0, "serie") + std::to_string(a.get<int32_t>(0, "folio"));
    EXPECT_EQ(test::sql().value<std::string>(
                  "select concat_ws('|', d.tipo, d.importe, d.saldo, d.aplicable, d.referencia, d.estatus, c.concepto, "
                  "d.uuid) from documentos_cxc d join conceptos_credito c on c.concepto_credito_id = "
                  "d.concepto_credito_id where d.documento_cxc_id = $1", a.get<int32_t>(0, "documento_cxc_id")),
              "A|116.00|116.00|t|ANT" + sello + "|CAP|ANT|" + a.get<std::string>(0, "uuid"));
    EXPECT_EQ(test::sql().value<std::string>("select observaciones from bitacora"), "ANTICIPO " + sello);
    EXPECT_EQ(test::sql().value<std::string>("select estado from timbrados"), "ALM");
}

TEST_F(Factura33ProveedorTest, AnAdvanceIsRefusedOnTheGatewayRouteAndUndoneOnAProviderRefusal) {
    std::string antes = huella();
    test::sql().exec("update parametros set valor = 'COREJX' where clave = 'PACFC'");
    auto anticipo = [&] {
        return calls.reply("TdmSFacturasCxC.generarAnticipo33",
                           {renglones({{100, 16, 16}}), "",
                            parametros({.documentos = "", .subtotal = 100, .importe = 116}), "2024-03-15T00:00:00"})
            .value("error", "");
    };
    EXPECT_EQ(anticipo(), "TdmSFacturasCxC.generarAnticipo33. Error: La ruta COREJX no emite facturas de anticipo.");
    test::sql().exec("update parametros set valor = 'DIGIFACT' where clave = 'PACFC'");
    provider.answer("GeneraCFDIV33", test::FakeDigiFact::refused("301", "R"));
    EXPECT_EQ(anticipo(), "TdmSFacturasCxC.generarAnticipo33. Error: Error en "
                          "TdmSFacturasCxC.generarAnticipoDIGIFACT33 301-R");
    EXPECT_EQ(huella(), antes);
    EXPECT_EQ(test::count("select count(*) from anticipos_clientes"), 0);
    EXPECT_EQ(test::count("select count(*) from anticipos_clientes_detalle"), 0);
}

}  // namespace
}  // namespace zf

namespace zf {
namespace {

// Each issue route with its stamp received and then its store refused (a trigger that raises), then the
// same request again; or with its session to the database dropped while it waited on the outside call,
// which the call itself survives; then the sweep at start. Either way: one stamp posted, one document
// holding exactly that stamp.
TEST_F(Factura33ProveedorTest, EveryIssueRouteKeepsItsStampThroughAFailedStoreOrADroppedSessionAndStoresItOnce) {
    provider.actAsProvider();
    enum class Falla { Guardado, Sesion };
    struct Caso {
        const char* ruta;       // PACFC
        const char* metodo;
        const char* tabla;      // the document's table, and the column of its stamp
        Falla falla;
        bool repiteResultado;   // what the repeat answers once the stamp is stored
    };
    const Caso casos[] = {
        {"COREJX", "TdmSFacturasCxC.generarFactura33", "facturas_clientes", Falla::Guardado, true},
        {"COREJX", "TdmSFacturasCxC.generarFactura33", "facturas_clientes", Falla::Sesion, true},
        {"DIGIFACT", "TdmSFacturasCxC.generarFactura33", "facturas_clientes", Falla::Guardado, true},
        {"DIGIFACT", "TdmSFacturasCxC.generarFactura33", "facturas_clientes", Falla::Sesion, true},
        {"DIGIFACT", "TdmSFacturasCxC.generarAnticipo33", "anticipos_clientes", Falla::Guardado, false},
        {"DIGIFACT", "TdmSFacturasCxC.generarAnticipo33", "anticipos_clientes", Falla::Sesion, false},
    };
    int n = 0;
    for (const Caso& c : casos) {
        SCOPED_TRACE(std::string(c.metodo) + " " + c.ruta + (c.falla == Falla::Sesion ? " sesión" : " guardado"));
        const bool gateway_ = std::string(c.ruta) == "COREJX";
        test::sql().exec("update parametros set valor = $1 where clave = 'PACFC'", c.ruta);
        test::sql().exec("update parametros set valor = $1 where clave = 'HTFAC'",
                         gateway_ ? gateway.base() : provider.descriptionUrl());
        const bool anticipo = std::string(c.metodo).find("Anticipo") != std::string::npos;
        const int cubierta = nota("CAJA", "N" + std::to_string(++n));
        Encabezado e{.documentos = anticipo ? "" : std::to_string(cubierta), .subtotal = 100, .importe = 116};
        e.observaciones = "CASO " + std::to_string(n);  // each case its own request
        auto llama = [&] {
            Json p = {renglones({{100, 16, 16}}), "", parametros(e), "2024-03-15T00:00:00"};
            if (!anticipo) p.push_back("0:");  // no related CFDI
            return calls.reply(c.metodo, p);
        };
        auto posteos = [&] { return gateway_ ? gateway.requests().size() : timbrados().size(); };
        const size_t antes = posteos();
        if (c.falla == Falla::Guardado) {
            test::sql().exec("create or replace function falla_guardado() returns trigger language plpgsql as "
                             "$$ begin raise exception 'disco lleno'; end $$");
            test::sql().exec(std::string("create trigger falla_guardado before update on ") + c.tabla +
                             " for each row execute function falla_guardado()");
        } else {
            auto cortar = [&](const test::FakeHttpRequest&) { test::dropOtherSessions(); };
            if (gateway_) gateway.onRequest = cortar;
            else provider.onPost = cortar;
        }
        Json r = llama();
        gateway.onRequest = nullptr;
        provider.onPost = nullptr;
        if (c.falla == Falla::Guardado) {
            EXPECT_NE(r.value("error", "").find("quedó timbrado y no se guardó"), std::string::npos) << r.dump();
            EXPECT_NE(r.value("error", "").find("disco lleno"), std::string::npos) << r.dump();
            EXPECT_EQ(test::count("select count(*) from timbrados where estado = 'TIM'"), 1);
            test::sql().exec(std::string("drop trigger falla_guardado on ") + c.tabla);
            // The same request again stores the kept stamp and answers as the first call would have.
            r = llama();
            ASSERT_TRUE(r.contains("result")) << r.dump();
            EXPECT_EQ(r["result"][0], c.repiteResultado);
        } else {
            // The stamp went into its record through a fresh session, and the document with it.
            ASSERT_TRUE(r.contains("result")) << r.dump();
            EXPECT_EQ(r["result"][0], false);
        }
        test::Facturacion(s)->completaPorGuardar(0);

        EXPECT_EQ(posteos() - antes, 1u);
        db::Result t = test::sql().query("select uuid, xml, estado from timbrados order by timbrado_id desc limit 1");
        ASSERT_EQ(t.rowCount(), 1u);
        EXPECT_EQ(t.get<std::string>(0, "estado"), "ALM");
        const std::string uuid = t.get<std::string>(0, "uuid");
        db::Result d = test::sql().query(std::string("select cfd, documento_cxc_id from ") + c.tabla +
                                         " where uuid = $1", uuid);
        ASSERT_EQ(d.rowCount(), 1u);
        EXPECT_EQ(d.get<std::string>(0, "cfd"), t.get<std::string>(0, "xml"));
        EXPECT_EQ(test::validateCfdi33(d.get<std::string>(0, "cfd")), "");
        EXPECT_EQ(test::count(std::string("select count(*) from ") + c.tabla + " where cfd = 'CFD'"), 0);
        const int documento = d.get<int32_t>(0, "documento_cxc_id");
        EXPECT_EQ(test::count("select count(*) from bitacora where documento_id = " + std::to_string(documento)), 1);
        if (anticipo) {
            EXPECT_EQ(test::sql().value<std::string>("select saldo::text from documentos_cxc where documento_cxc_id = $1",
                                                     documento),
                      "116.00");
        } else {
            EXPECT_EQ(test::count("select count(*) from bitacora where documento_id = " + std::to_string(cubierta)), 1);
            EXPECT_EQ(test::sql().value<std::string>("select estatus from documentos_cxc where documento_cxc_id = $1",
                                                     cubierta),
                      "FAC");
        }
    }
}

// A record of the stamp exists, committed, before any outside service hears of the document.
TEST_F(Factura33ProveedorTest, TheStampingRecordIsCommittedBeforeTheServiceIsCalled) {
    provider.actAsProvider();
    std::vector<std::string> vistos;
    auto mira = [&](const test::FakeHttpRequest&) {
        vistos.push_back(test::sql().value<std::string>(
            "select coalesce(string_agg(concat_ws('|', tipo_documento, estado, length(digest)), ','), '') "
            "from timbrados"));
    };
    gateway.onRequest = mira;
    provider.onPost = mira;
    test::sql().exec("update parametros set valor = 'COREJX' where clave = 'PACFC'");
    test::sql().exec("update parametros set valor = $1 where clave = 'HTFAC'", gateway.base());
    ASSERT_TRUE(emite({{100, 16, 16}}, {.documentos = std::to_string(nota("CAJA", "A1")), .subtotal = 100,
                                        .importe = 116})
                    .contains("result"));
    test::sql().exec("update parametros set valor = 'DIGIFACT' where clave = 'PACFC'");
    test::sql().exec("update parametros set valor = $1 where clave = 'HTFAC'", provider.descriptionUrl());
    ASSERT_TRUE(calls.reply("TdmSFacturasCxC.generarAnticipo33",
                            {renglones({{100, 16, 16}}), "", parametros({.documentos = "", .subtotal = 100, .importe = 116}),
                             "2024-03-15T00:00:00"})
                    .contains("result"));
    gateway.onRequest = nullptr;
    provider.onPost = nullptr;
    EXPECT_EQ(vistos, (std::vector<std::string>{"FAC|PEN|64", "FAC|ALM|64,ANT|PEN|64"}));
}

}  // namespace
}  // namespace zf
