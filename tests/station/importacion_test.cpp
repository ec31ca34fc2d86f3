// The settlement import of TdmLiqDespachador: its lookups, result accessors, the file preview and the save.
#include <thread>

#include "links.h"
#include "archivo_poliza.h"
#include "fake_http.h"
#include "fixtures.h"

namespace zf {
namespace {

using namespace test::estacion;

// User 7 is logged in and linked to branch 1 alone. The fixtures derived from this one add the
// file server and then the save on top of the same session.
class ImportacionTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::estacionBase();
        calls.loginAs(7);
        test::linkWithBranches(7, {1});
    }
    // Adds the class name, so the tests pass the bare method name.
    Json result(const std::string& method, Json params = Json::array()) {
        return calls.result("TdmLiqDespachador." + method, std::move(params));
    }
    test::Calls calls;
};

TEST_F(ImportacionTest, PublishedLookups) {
    auto& s = test::sql();
    test::liquidacion({.id = 50, .estatus = "CAN"});
    // A settlement counts as imported through its origin IM and the id it had at the station,
    // which is separate from its own id 50.
    s.exec("update liquidaciones set liquidacion_id_importada = 1001, origen = 'IM' where liquidacion_id = 50");
    EXPECT_EQ(result("ExisteLiquidacionImportada", {kEmpresa, kSucursal, 1001})[0], true)
        << "a cancelled imported settlement counts";
    // The same station id under another branch is a different settlement.
    EXPECT_EQ(result("ExisteLiquidacionImportada", {kEmpresa, kOtraSucursal, 1001})[0], false);

    // Two types share one description, and the inactive one has the lower id: the answer 3 shows
    // that the status decides, not the order.
    s.exec(R"(insert into depositos_tipos (tipo_deposito_id, empresa_id, clave, descripcion, estatus)
              values (2, 1, 2, 'TARJETA CRED/DEB', 'BA'), (3, 1, 3, 'TARJETA CRED/DEB', 'AC'))");
    EXPECT_EQ(result("obtenerDepositos_TiposXDescripcion", {kEmpresa, "TARJETA CRED/DEB"})[0], 3);
    s.exec("update depositos_tipos set estatus = 'BA' where tipo_deposito_id = 3");
    EXPECT_EQ(result("obtenerDepositos_TiposXDescripcion", {kEmpresa, "TARJETA CRED/DEB"})[0], 0)
        << "inactive types do not count";
    EXPECT_EQ(result("obtenerEnvios_TiposXDescripcion", {kEmpresa, "TRASLADO"})[0], 1);
    // The description is compared with its case, so the lower-case form finds nothing.
    EXPECT_EQ(result("obtenerEnvios_TiposXDescripcion", {kEmpresa, "traslado"})[0], 0);

    // The keys are bound values; a secret is shown masked.
    s.exec(R"(insert into parametros (empresa_id, modulo_id, clave, tipo, valor)
              values (1, 'ZFVEN', 'INTHS', 'E', 'archivos.estacion'), (1, 'ZFVEN', 'INTPS', 'E', '8080'),
                     (1, 'ZFVEN', 'INTUS', 'E', '/liq/'), (1, 'ZFVEN', 'INTPA', 'E', 'clave-secreta'),
                     (2, 'ZFVEN', 'INTHS', 'E', 'otra'))");
    // The keys arrive as one text of quoted names. INTUS is not asked for and stays out, the rows
    // come back in key order, and company 2's INTHS does not appear among company 1's.
    Json ds = result("obtenerParametro", {"'INTHS', 'INTPS', 'INTPA'", "ZFVEN", kEmpresa})[0];
    EXPECT_EQ(test::column(ds, "clave"), "INTHS,INTPA,INTPS");
    EXPECT_EQ(test::column(ds, "valor"), "archivos.estacion,********,8080");
    // Quotes and brackets inside the list are taken as part of a key, not of the query, so no row
    // matches and the column is empty.
    EXPECT_EQ(test::column(result("obtenerParametro", {"'INTHS'') or true or (''", "ZFVEN", kEmpresa})[0], "clave"), "");
    EXPECT_EQ(result("obtenerParametroXClave", {"INTUS"})[0], "/liq/");
    EXPECT_EQ(result("obtenerParametroXClave", {"INTPA"})[0], "********");
    EXPECT_EQ(result("obtenerParametroXClave", {"NOHAY"})[0], "");
    // This method takes no company argument. With company 1's row gone, the remaining INTHS row of
    // company 2 answers.
    s.exec("delete from parametros where empresa_id = 1 and clave = 'INTHS'");
    EXPECT_EQ(result("obtenerParametroXClave", {"INTHS"})[0], "otra") << "any company's";
}

TEST_F(ImportacionTest, TheAccessorsHandOutEmptyTables) {
    // The reply has the message at 0 and the settlement table at 6, the position it also has in
    // the import's reply.
    Json r = result("retornaDatosXMLTV", {"memLiqGeneral", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr});
    EXPECT_EQ(r[0], "");
    auto t = test::table(r[6]);
    EXPECT_TRUE(t->empty());
    EXPECT_EQ(t->column(0).name, "liquidacion_id");
    // The table has its full set of columns even with no rows.
    EXPECT_EQ(t->columnCount(), 23u);
    EXPECT_TRUE(result("retornaDatosXMLTV", {"memliqgeneral", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr})[6]
                    .is_null())
        << "names compare exactly";
    auto v = test::table(result("getDatasetLiquidacion", {"cdsVentas"})[0]);
    EXPECT_TRUE(v->empty());
    EXPECT_GE(v->findColumn("socio_negocio"), 0);
    // A name that is not known gives null rather than an error or an empty table.
    EXPECT_TRUE(result("getDatasetLiquidacion", {"memVentas"})[0].is_null());
}


// The station's file server on loopback, configured as the company's; the station maps its ids.
class ArchivoTest : public ImportacionTest {
protected:
    // The parameters stored here must equal the address, port and path that params sends, because
    // the import refuses a server that differs from them. The port is known only at run time, so
    // it is bound from the running server.
    void SetUp() override {
        ImportacionTest::SetUp();
        auto& s = test::sql();
        s.exec(R"(insert into parametros (empresa_id, modulo_id, clave, tipo, valor)
                  values (1, 'ZFVEN', 'INTHS', 'E', '127.0.0.1'), (1, 'ZFVEN', 'INTPS', 'E', $1),
                         (1, 'ZFVEN', 'INTUS', 'E', '/liq/'))", puerto());
        // These descriptions are the ones the preview shows for the card and voucher payments,
        // which resolve to types 3 and 4.
        s.exec(R"(insert into pagos_tipos (pago_tipo_id, empresa_id, clave, descripcion, traspasable, estatus)
                  values (3, 1, 3, 'TARJETA DE CREDITO', false, 'AC'), (4, 1, 4, 'VALES', false, 'AC'))");
        // The spaces around the name are deliberate: the preview is expected to show TRANSPORTES
        // DEL NORTE, trimmed and joined from three columns.
        s.exec(R"(insert into clientes (cliente_id, empresa_id, clave, razon_social, apellido_paterno, apellido_materno)
                  values (10, 1, 10, ' TRANSPORTES ', 'DEL', 'NORTE'))");
        // Each row turns an id of the station's file into one of ours: dispenser 15 becomes 1,
        // dispatcher 10 becomes 1, product A1 becomes other product 1. Station customers 501 and
        // 601 both become customer 10 but with branches 3 and 2, so a result shows which of them
        // was used.
        s.exec(R"(insert into so_equivalencias (empresa_id, sucursal_id, tabla, zentrafil_id, sistema_operacion_id,
                                                 cliente_sucursal_id)
                  values (1, 1, 'DISPENSARIOS', 1, '15', null), (1, 1, 'TURNOS', 1, '1', null),
                         (1, 1, 'DESPACHADORES', 1, '10', null), (1, 1, 'PRODUCTOS', 1, '1', null),
                         (1, 1, 'PRODUCTOS', 2, '2', null), (1, 1, 'PRODUCTOS', 3, '3', null),
                         (1, 1, 'PRODUCTOS_OTROS', 1, 'A1', null), (1, 1, 'CLIENTES', 10, '501', 3), (1, 1, 'CLIENTES', 10, '601', 2),
                         (1, 1, 'CTAS_BANCARIAS', 1, 'BANCO1', null))");
        // Exactly one file is served, for station 7 and 2021-03-10. The handler reads archivo when
        // the request arrives, so a test can set or replace the content after SetUp.
        server.on("GET", "/liq/liquidaciones_00007_20210310.xml", [this](const test::FakeHttpRequest&) {
            return test::FakeHttpResponse::text(200, archivo, "text/xml");
        });
    }
    std::string puerto() const { return std::to_string(server.port()); }
    // The seven inputs the import methods share. Tests change the station number at index 3 and
    // the date at index 6, so their order matters. Another port stands for a server that is not
    // the configured one.
    Json params(const std::string& port = "") {
        return {"127.0.0.1", port.empty() ? puerto() : port, "/liq/", "7", kEmpresa, kSucursal, "2021-03-10T00:00:00"};
    }
    // [msg, count, products, other products, notes, payments, settlements]
    Json importa(const std::string& port = "") {
        // The six nulls hold the places of the out values; the reply carries those six after the
        // message.
        Json p = params(port);
        for (int i = 0; i < 6; ++i) p.push_back(nullptr);
        return result("actImportarLiquidaciones", p);
    }
    // The same call for cases that must fail; it returns the error text.
    std::string error(const std::string& port = "") {
        Json p = params(port);
        for (int i = 0; i < 6; ++i) p.push_back(nullptr);
        return calls.error("TdmLiqDespachador.actImportarLiquidaciones", p);
    }
    test::FakeHttpServer server;
    std::string archivo;
};

TEST_F(ArchivoTest, TheFileOfTheBranchAndDayFromTheCompanysServer) {
    test::FormaPoliza f;
    f.combustibles = 1;
    archivo = test::archivoPoliza(f);
    Json r = importa();
    ASSERT_EQ(server.requestCount(), 1u);
    // The file name is made from the station number padded to five digits and the date without
    // separators.
    EXPECT_EQ(server.requests()[0].target, "/liq/liquidaciones_00007_20210310.xml");
    EXPECT_EQ(r[0], "");
    EXPECT_EQ(test::table(r[6])->rowCount(), 1u);

    Json p = params();
    // No file is served for the next day. That is an ordinary answer with a message, a count of 0
    // and null tables, not an error.
    p[6] = "2021-03-11T00:00:00";
    for (int i = 0; i < 6; ++i) p.push_back(nullptr);
    Json none = result("actImportarLiquidaciones", p);
    EXPECT_EQ(none, Json::array({"No se encontró el archivo de la liquidación para la fecha seleccionada y su sucursal.",
                                 0, nullptr, nullptr, nullptr, nullptr, nullptr}));
    // The sales-only method has no out values, so the six places are taken off again.
    p.erase(p.end() - 6, p.end());
    EXPECT_TRUE(result("actImportarLiquidacionesIndividual", p)[0].is_null());

    // The calls above did reach the server, so the count is taken here and compared after the two
    // refusals.
    size_t antes = server.requestCount();
    // Port 9 is not the one stored in INTPS.
    EXPECT_EQ(error("9"), "Error en TdmLiqDespachador.actImportarLiquidaciones. La dirección del servidor de "
                          "liquidaciones no corresponde a los parámetros INTHS, INTPS e INTUS de la empresa.");
    Json otra = params();
    // The station number becomes part of the requested file name, so anything but digits is
    // refused.
    otra[3] = "7/../../x";
    for (int i = 0; i < 6; ++i) otra.push_back(nullptr);
    EXPECT_EQ(calls.error("TdmLiqDespachador.actImportarLiquidaciones", otra),
              "Error en TdmLiqDespachador.actImportarLiquidaciones. El número de sucursal del sistema de la estación "
              "debe ser numérico.");
    EXPECT_EQ(server.requestCount(), antes) << "nothing is fetched";
}

TEST_F(ArchivoTest, ThePreviewWithStatusesAndReasons) {
    test::FormaPoliza f;
    // Three settlements with the same movements, numbered from 1001, so that differences in status
    // come only from the changes made below.
    f.liquidaciones = 3;
    f.combustibles = 3;
    f.otros = 1;
    f.retornos = 1;
    f.clientes = 1;
    f.tarjetas = 1;
    f.electronicos = 1;
    f.comerciales = 1;
    archivo = test::archivoPoliza(f);
    // The second settlement sells an unmapped product three times, the third was imported before.
    size_t at = archivo.find("<liquidacion id=\"1002\"");
    // Starting at at + 1 moves each pass to the next fuel sale. The replaced length of 16 is that
    // of "<clave>1</clave>", 7 + 1 + 8, so this works only while the generated keys have one
    // digit. Key 9 has no equivalence row.
    for (int i = 0; i < 3; ++i) {
        at = archivo.find("<venta nombre=\"combustibles\">", at + 1);
        archivo.replace(archivo.find("<clave>", at), 16, "<clave>9</clave>");
    }
    // Settlement 1003 is already stored. Its cancelled status does not make it importable again.
    test::liquidacion({.id = 60, .estatus = "CAN"});
    test::sql().exec("update liquidaciones set liquidacion_id_importada = 1003, origen = 'IM' where liquidacion_id = 60");
    Json r = importa();
    auto g = test::table(r[6]);
    ASSERT_EQ(g->rowCount(), 3u);
    // The last column is the import status: 1 can be imported, 0 has something missing, 2 is
    // already registered. The double space in the dispatcher's name belongs to the comparison; his
    // row has no second surname.
    EXPECT_EQ(test::filas(*g, {"liquidacion_id", "RecId", "dispensario", "turno", "despachador", "estatus_importacion"}),
              "1001|1|DISPENSARIO 1|MATUTINO|PEREZ  JUAN|1; 1002|1|DISPENSARIO 1|MATUTINO|PEREZ  JUAN|0; "
              "1003|1|DISPENSARIO 1|MATUTINO|PEREZ  JUAN|2");
    EXPECT_EQ(g->cell(0, "msg_importacion").asString(), "");
    const std::string falta = "PRODUCTOS: El identificador de equivalencia en nodo de Ventas no está registrado. \r\n";
    // The reason is repeated for each failing line, so three unmapped sales give it three times.
    EXPECT_EQ(g->cell(1, "msg_importacion").asString(), falta + falta + falta);
    EXPECT_EQ(g->cell(2, "msg_importacion").asString(), "Ya se encuentra registrada esta liquidación.");
    // Sales 600 + 100; credit 200 + 100; jarreo 20; card 150, voucher 100 and the cash left, 130.
    EXPECT_EQ(test::filas(*g, {"total_venta", "total_credito", "total_jarreos", "total_pagos", "total_diferencia",
                               "ventasLtosMagna", "ventasOProd", "creditosLtosMagna", "cantidad_serv"}),
              "700|300|20|380|0|10|2|15|2; 700|300|20|380|0|10|2|15|2; 700|300|20|380|0|10|2|15|2");
    EXPECT_EQ(r[1], 1) << "only the importable balanced settlement counts";

    auto productos = test::table(r[2]);
    EXPECT_EQ(productos->rowCount(), 9u);
    // An unmapped product keeps its line and its description from the file, with product id 0.
    EXPECT_EQ(test::filas(*productos, {"liquidacion_id", "descripcion", "producto_id", "litros_finales", "importe"}),
              "1001|MAGNA|1|10|200; 1001|PREMIUM|2|10|200; 1001|DIESEL|3|10|200; 1002|MAGNA|0|10|200; "
              "1002|PREMIUM|0|10|200; 1002|DIESEL|0|10|200; 1003|MAGNA|1|10|200; 1003|PREMIUM|2|10|200; 1003|DIESEL|3|10|200");
    auto otros = test::table(r[3]);
    EXPECT_EQ(test::filas(*otros, {"liquidacion_id", "otro_producto_id", "cantidad", "importe"}),
              "1001|1|2|100; 1002|1|2|100; 1003|1|2|100");
    auto ventas = test::table(r[4]);
    // Jarreo has no customer and ticket 0. The other tickets run on through the file at four per
    // settlement: 150001 and 150004 are notes, 150002 and 150003 are the payments listed below,
    // and the next settlement starts at 150005.
    EXPECT_EQ(test::filas(*ventas, {"liquidacion_id", "pago_concepto_id", "producto_id", "cliente_id", "socio_negocio",
                                    "ticket", "sucursal_cliente_id", "producto"}),
              "1001|1|1|0|null|0|1|MAGNA; 1001|2|1|10|TRANSPORTES DEL NORTE|150001|1|MAGNA; "
              "1001|3|1|10|TRANSPORTES DEL NORTE|150004|1|MAGNA; 1002|1|1|0|null|0|1|MAGNA; "
              "1002|2|1|10|TRANSPORTES DEL NORTE|150005|1|MAGNA; 1002|3|1|10|TRANSPORTES DEL NORTE|150008|1|MAGNA; "
              "1003|1|1|0|null|0|1|MAGNA; 1003|2|1|10|TRANSPORTES DEL NORTE|150009|1|MAGNA; "
              "1003|3|1|10|TRANSPORTES DEL NORTE|150012|1|MAGNA");
    auto pagos = test::table(r[5]);
    // The traspasable value here is not the one stored with the payment type: type 3 is stored as
    // false and shows True, cash is stored as true and shows False. Account 1 comes from the
    // BANCO1 equivalence. Cash has an empty reference and a null account.
    EXPECT_EQ(test::filas(*pagos, {"liquidacion_id", "tipo_pago", "pago_tipo_id", "referencia", "importe",
                                   "traspasable", "cuenta_bancaria_id"}),
              "1001|TARJETA DE CREDITO|3|150002|150|True|1; 1001|VALES ELECTRONICOS|4|150003|100|False|0; "
              "1001|EFECTIVO|1||130|False|null; 1002|TARJETA DE CREDITO|3|150006|150|True|1; "
              "1002|VALES ELECTRONICOS|4|150007|100|False|0; 1002|EFECTIVO|1||130|False|null; "
              "1003|TARJETA DE CREDITO|3|150010|150|True|1; 1003|VALES ELECTRONICOS|4|150011|100|False|0; "
              "1003|EFECTIVO|1||130|False|null");
}

TEST_F(ArchivoTest, MovementsBalanceAndCategories) {
    // The smallest settlement these checks need, with a mapped dispatcher, a shift and one card
    // transaction of amount 0.
    auto liquidacion = [](int id, const std::string& ventas, const std::string& ingresos) {
        return "<liquidacion id=\"" + std::to_string(id) +
               "\"><general><iddesp>10</iddesp><fechaturno>10/03/2021-T1</fechaturno></general>"
               "<resumen><ingresos>" + ingresos + "</ingresos></resumen><egresos>" + ventas +
               "</egresos><tarjetas_bancarias><emisor referencia=\"BANCO1\"><transaccion ticket=\"150001\">"
               "<referencias><comprobante><importe>0</importe></comprobante></referencias></transaccion></emisor>"
               "</tarjetas_bancarias></liquidacion>";
    };
    auto venta = [](const std::string& grupo, const std::string& total, const std::string& clave = "1") {
        return "<venta nombre=\"" + grupo + "\"><nombre>MAGNA</nombre><clave>" + clave + "</clave><cantidad>1</cantidad>"
               "<precio>1</precio><total>" + total + "</total></venta>";
    };
    const std::string efectivo = "<concepto relacion=\"efectivo\"><importe>0.30</importe></concepto>";
    // Settlement 1 sells 0.10 + 0.20 against cash of 0.30, 2 has no sale and no income, 3 sells
    // without being paid, and 4 uses the category with a capital letter and the other product's
    // key A1.
    archivo = "<poliza><balances>" + liquidacion(1, venta("combustibles", "0.10") + venta("combustibles", "0.20"), efectivo) +
              liquidacion(2, "", "") + liquidacion(3, venta("combustibles", "0.30"), "") +
              liquidacion(4, venta("Combustibles", "0.30", "A1"), efectivo) + "</balances></poliza>";
    Json r = importa();
    auto g = test::table(r[6]);
    // Settlement 3 is not balanced but still gets status 1, so the status and the count of
    // balanced settlements are separate checks.
    EXPECT_EQ(test::column(r[6], "estatus_importacion"), "1,0,1,1");
    EXPECT_EQ(g->cell(1, "msg_importacion").asString(), "Liquidación sin movimientos registrados. ");
    // Settlements 1 and 4 count. As doubles 0.10 + 0.20 is slightly more than 0.30, so an exact
    // comparison would drop the first.
    EXPECT_EQ(r[1], 2) << "0.10 + 0.20 against 0.30 is balanced; no payments, no count";
    EXPECT_EQ(test::column(r[3], "liquidacion_id"), "4") << "\"Combustibles\" is an other product";
    EXPECT_DOUBLE_EQ(g->cell(0, "total_diferencia").asDouble(), 0.0);
}

TEST_F(ArchivoTest, AStructureTheWalkNeedsIsReported) {
    // The sale lacks its nombre node. The whole call then ends in an error, where a missing
    // equivalence would merely mark one settlement.
    archivo = "<poliza><balances><liquidacion id=\"1\"><general><iddesp>10</iddesp><fechaturno>10/03/2021-T1"
              "</fechaturno></general><egresos><venta nombre=\"combustibles\"><clave>1</clave><cantidad>1</cantidad>"
              "<precio>1</precio><total>1</total></venta></egresos></liquidacion></balances></poliza>";
    EXPECT_EQ(error(), "El archivo XML contiene una estructura inválida. Reporte a sistemas\r\n\r\n"
                       "Una venta no tiene el nodo nombre.");
}

TEST_F(ArchivoTest, TheSalesOnlyImport) {
    test::FormaPoliza f;
    f.combustibles = 2;
    f.retornos = 1;
    f.clientes = 2;
    f.tarjetas = 1;
    f.comerciales = 1;
    archivo = test::archivoPoliza(f);
    Json p = params();
    auto v = test::table(result("actImportarLiquidacionesIndividual", p)[0]);
    // The jarreo note has no customer. Branch 3 of the first customer comes from station id 501
    // and branch 2 of the voucher from 601, while the unmapped customer stays in the list with
    // zeros. RecId is 0 on the customer rows and null on the other two.
    EXPECT_EQ(test::filas(*v, {"pago_concepto_id", "cliente_id", "sucursal_cliente_id", "RecId", "otro_producto_id"}),
              "1|0|1|null|0; 2|10|3|0|0; 2|0|0|0|0; 3|10|2|null|0")
        << "jarreo, two customers (one unmapped), one voucher";
}

// Previews saved back: the rows the client keeps, with the lines of the preview as it sent them.
class GuardadoTest : public ArchivoTest {
protected:
    void SetUp() override {
        ArchivoTest::SetUp();
        auto& s = test::sql();
        // The save gives a card payment these two rows, deposit type 5 and shipping type 6, as the
        // 5:6 expected below shows.
        s.exec("insert into depositos_tipos (tipo_deposito_id, empresa_id, clave, descripcion, estatus)"
               " values (5, 1, 5, 'TARJETA CRED/DEB', 'AC')");
        s.exec("insert into tipos_envio (tipo_envio_id, empresa_id, clave, descripcion, estatus)"
               " values (6, 1, 6, 'ELECTRONICO', 'AC')");
        // Replaces the base quota of 4.5 with 0.36 per litre, the figure behind the tax amounts
        // expected below.
        s.exec("update jx_ieps_vigencias set cuota_ieps = 0.36 where producto_id = 1");
    }
    // The two product tables are sent as a base64 stream, while the other tables go back as the
    // JSON datasets they came in.
    static std::string flujo(const Json& ds) { return base64Encode(tableToStream(*test::table(ds))); }
    // The arguments run in a different order from the preview: settlements 6, payments 5, notes 4,
    // then products 2 and other products 3. It uses reply, so a refusal comes back as a value the
    // test can inspect.
    Json guarda(const Json& preview, const std::string& fecha, bool aplicar) {
        return calls.reply("TdmLiqDespachador.guardarLiquidacionesImportadas",
                           {preview[6], preview[5], preview[4], flujo(preview[2]), flujo(preview[3]), kEmpresa,
                            kSucursal, 7, fecha + "T00:00:00", aplicar, "7"});
    }
    // Hides the inherited error, which runs an import; this one reads the error text from a reply
    // and gives an empty string when there is none.
    static std::string error(const Json& reply) { return reply.value("error", Json("")).get<std::string>(); }
    int64_t guardadas() { return test::count("select count(*) from liquidaciones where origen = 'IM'"); }
};

TEST_F(GuardadoTest, ABalancedPreviewIsStoredAndApplied) {
    test::FormaPoliza f;
    f.combustibles = 3;
    f.clientes = 1;
    f.tarjetas = 1;
    archivo = test::archivoPoliza(f);
    Json preview = importa();
    ASSERT_EQ(preview[1], 1);
    Json r = guarda(preview, "2026-03-02", true);
    ASSERT_EQ(error(r), "");
    auto& s = test::sql();
    int id = s.value<int32_t>("select liquidacion_id from liquidaciones where liquidacion_id_importada = 1001");
    // Three fuel sales of 200 make 600. The credit note takes 200, which leaves 400 in payments.
    // The figure goes to ventas, while venta stays 0.
    EXPECT_EQ(s.value<std::string>("select estatus || ' ' || origen || ' ' || venta::int || ' ' || ventas::int || ' ' ||"
                                   " pagos::int from liquidaciones where liquidacion_id = $1", id),
              "APL IM 0 600 400");
    // For 10 litres at 20 the IEPS is 10 x 0.36 = 3.6. The unit price without VAT is (20 - 0.36) /
    // 1.16 + 0.36 = 17.2910, which gives a subtotal of 172.9103 and VAT of 200 - 172.9103 =
    // 27.0897.
    EXPECT_EQ(s.value<std::string>(R"(
        select fac_ieps::numeric(10,4) || ' ' || fac_subtotal::numeric(10,4) || ' ' || fac_iva::numeric(10,4) || ' ' ||
               fac_precio_unitario::numeric(10,4) || ' ' || precio_descto::int || ' ' || estatuscxc
          from liquidaciones_ventas where liquidacion_id = $1)", id),
              "3.6000 172.9103 27.0897 17.2910 0 PTR");
    EXPECT_EQ(s.value<std::string>(R"(
        select string_agg(pago_tipo_id || ':' || coalesce(dep_tipo_poliza_id::text, '-') || ':' ||
                          coalesce(dep_tipo_deposito_id::text, '-') || ':' || coalesce(dep_tipo_envio_id::text, '-'),
                          ' ' order by renglon)
          from liquidaciones_pagos where liquidacion_id = $1)", id),
              "3:4:5:6 1:-:-:-") << "the card carries the deposit columns, the cash none";
    // One deposit for two payments: the cash line creates none.
    EXPECT_EQ(test::count("select count(*) from depositos where liquidacion_id = " + std::to_string(id) +
                          " and estatus = 'IMP'"),
              1);
    EXPECT_EQ(s.value<std::string>("select string_agg(importado::text, ',') from (select importado from "
                                   "liquidaciones_productos where liquidacion_id = $1 limit 1) p", id),
              "true");

    // Sent again, the same rows store nothing more.
    ASSERT_EQ(error(guarda(preview, "2026-03-02", true)), "");
    EXPECT_EQ(guardadas(), 1);

    // A balanced settlement without sale notes stays captured.
    f.primeraLiquidacion = 2001;
    // Apply is requested again below, but with no sale note the settlement is not applied.
    f.clientes = 0;
    f.combustibles = 1;
    archivo = test::archivoPoliza(f);
    ASSERT_EQ(error(guarda(importa(), "2026-03-02", true)), "");
    EXPECT_EQ(s.value<std::string>("select estatus from liquidaciones where liquidacion_id_importada = 2001"), "CAP");
}

// The lines of a saved preview, each column as the save writes it: the other product's stock, its VAT
// out of the amount, the sale notes' invoicing figures.
TEST_F(GuardadoTest, TheLinesOfASavedPreviewAreStoredColumnByColumn) {
    test::FormaPoliza f;
    f.otros = 1;
    f.clientes = 1;
    f.comerciales = 1;
    archivo = test::archivoPoliza(f);
    Json preview = importa();
    // An empty message here means that the fixture maps each id the file uses; otherwise the save
    // would skip the settlement and the checks below would find no row.
    ASSERT_EQ(test::column(preview[6], "msg_importacion"), "");
    ASSERT_EQ(error(guarda(preview, "2026-03-02", false)), "");
    auto& s = test::sql();
    const int id = s.value<int32_t>("select liquidacion_id from liquidaciones where liquidacion_id_importada = 1001");
    // The initial stock equals the quantity sold, 2, so the final stock is 0, and the price is 100
    // / 2 = 50. VAT is 100 - 100 / 1.16 = 13.793. The quotes around corte_aplicado make an empty
    // text visible, since concat_ws leaves nulls out and would shift the columns.
    EXPECT_EQ(s.value<std::string>(R"(
        select concat_ws('|', renglon, empresa_id, sucursal_id, despachador_id, fecha, otro_producto_id,
                         existencia_inicial, cantidad, recargas, existencia_final, precio, importe, estatus, turno_id,
                         usuario_id, '"' || corte_aplicado || '"', importado, porcentaje_iva, iva)
          from liquidaciones_otros_productos where liquidacion_id = $1)", id),
              "1|1|1|1|2026-03-02|1|2|2|0|0|50.00|100.0000000|CAP|1|7|\"\"|f|16.00|13.793");
    // The second note has half the litres, so its IEPS is 5 x 0.36 = 1.8 and its subtotal 86.4552,
    // while the unit price stays 17.2910. In both rows subtotal plus VAT gives back the amount.
    // The coalesce keeps a null authorization from dropping out of the list.
    EXPECT_EQ(s.value<std::string>(R"(
        select string_agg(concat_ws('|', renglon, producto_id, otro_producto_id, tipo_captura, cantidad,
                                    precio_otro_producto, importe, cuota_ieps, fac_precio_unitario, fac_ieps,
                                    fac_subtotal, fac_porc_iva, fac_iva, fac_importe, coalesce(autorizacion, '-'),
                                    dispensarioso),
                          '; ' order by renglon)
          from liquidaciones_ventas where liquidacion_id = $1)", id),
              "1|1|0|1|10|0.000|200.0000000|0.3600000|17.2910000|3.6000000|172.9103000|16.0000000|27.0897000|200.0000000|-|0; "
              "2|1|0|1|5|0.000|100.0000000|0.3600000|17.2910000|1.8000000|86.4552000|16.0000000|13.5448000|100.0000000|-|0");
}

TEST_F(GuardadoTest, ClosedDaysAndRowsWithoutLinesStoreNothing) {
    test::FormaPoliza f;
    f.liquidaciones = 2;
    f.combustibles = 1;
    f.tarjetas = 1;
    archivo = test::archivoPoliza(f);
    Json preview = importa();
    ASSERT_EQ(test::column(preview[6], "estatus_importacion"), "1,1");
    // The closing date itself still belongs to the closed period.
    EXPECT_EQ(error(guarda(preview, "2026-03-01", false)),
              "Error en TdmLiqDespachador.guardarLiquidacionesImportadas. La fecha del movimiento se encuentra dentro de "
              "un periodo cerrado de Ventas");
    EXPECT_EQ(guardadas(), 0);

    // The second row keeps its status but loses its lines: the whole call is undone.
    Json sinLineas = preview;
    // Indexes 2 to 5 are the four line tables; the settlement table at 6 is left whole, so row
    // 1002 still asks to be saved. The change is made on a copy because the intact preview is
    // saved at the end.
    for (int k : {2, 3, 4, 5}) {
        Json& ds = sinLineas[k];
        std::vector<size_t> quedan;
        for (size_t i = 0; i < ds["liquidacion_id"].size(); ++i)
            if (ds["liquidacion_id"][i] == 1001) quedan.push_back(i);
        // Columns are parallel arrays, so each one is cut to the same row positions; otherwise
        // values would slide onto other rows.
        for (const auto& col : ds["table"]) {
            Json valores = Json::array();
            for (size_t i : quedan) valores.push_back(ds[col[0].get<std::string>()][i]);
            ds[col[0].get<std::string>()] = valores;
        }
    }
    EXPECT_EQ(error(guarda(sinLineas, "2026-03-02", false)),
              "Error en TdmLiqDespachador.guardarLiquidacionesImportadas. Ocurrió un error al guardar las liquidaciones. "
              "Intente nuevamente");
    // Settlement 1001 still had its lines, yet it is not stored either.
    EXPECT_EQ(guardadas(), 0);
    ASSERT_EQ(error(guarda(preview, "2026-03-02", false)), "");
    EXPECT_EQ(guardadas(), 2) << "the day after the closing passes";
}

// Figures of a settlement to be saved, or of its lines, that its tables give no meaning, and a day out of
// range, are refused before anything is written; a row the save skips is not held to them.
TEST_F(GuardadoTest, FiguresOfTheSettlementsToSaveAreCheckedBeforeAnythingIsWritten) {
    test::FormaPoliza f;
    f.liquidaciones = 2;
    f.combustibles = 1;
    f.tarjetas = 1;
    archivo = test::archivoPoliza(f);
    const Json preview = importa();
    ASSERT_EQ(test::column(preview[6], "estatus_importacion"), "1,1");
    struct Caso {
        int conjunto;
        const char* columna;
        size_t fila;
        Json valor;
        const char* fecha;
        std::string texto;
    } casos[] = {
        {2, "litros_finales", 0, -10, "2026-03-02",
         "El campo streamProductos.litros_finales de la línea 1 no puede ser negativo: -10."},
        {2, "importe", 1, -250.5, "2026-03-02",
         "El campo streamProductos.importe de la línea 2 no puede ser negativo: -250.5."},
        {5, "importe", 1, -400, "2026-03-02", "El campo cdsPagos.importe de la línea 2 no puede ser negativo: -400."},
        {6, "total_venta", 0, -5, "2026-03-02",
         "El campo Liquidaciones.total_venta de la línea 1 no puede ser negativo: -5."},
        {6, "cantidad_serv", 1, -1, "2026-03-02",
         "El campo Liquidaciones.cantidad_serv de la línea 2 no puede ser negativo: -1."},
        {6, "total_pagos", 0, 1e15, "2026-03-02",
         "El campo Liquidaciones.total_pagos de la línea 1 excede el máximo de 12 dígitos enteros: 1e+15."},
        {6, "total_venta", 0, 600, "2150-03-02",
         "La fecha fecha_docto debe estar entre los años 1900 y 2100: 02/03/2150."},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.texto);
        Json malo = preview;
        // Makes sure that the cell exists, so that a case alters a sent value and does not add
        // one.
        ASSERT_GT(malo[c.conjunto][c.columna].size(), c.fila);
        malo[c.conjunto][c.columna][c.fila] = c.valor;
        EXPECT_EQ(error(guarda(malo, c.fecha, true)),
                  "Error en TdmLiqDespachador.guardarLiquidacionesImportadas. " + c.texto);
        // Counts settlements of any origin, with apply requested: a refused save leaves nothing
        // behind.
        EXPECT_EQ(test::count("select count(*) from liquidaciones"), 0);
    }

    // The second settlement left out of the save: its negative line is not its save's concern.
    Json fuera = preview;
    // Status 0 takes settlement 1002 out of the save. With one fuel per settlement, row 1 of the
    // products is its line.
    fuera[6]["estatus_importacion"][1] = 0;
    fuera[2]["litros_finales"][1] = -10;
    ASSERT_EQ(error(guarda(fuera, "2026-03-02", false)), "");
    EXPECT_EQ(guardadas(), 1);
    EXPECT_EQ(test::count("select count(*) from liquidaciones_productos where litros_finales < 0"), 0);
}

TEST_F(GuardadoTest, TwoUsersSavingOnePreviewAtOnceStoreOneSet) {
    test::FormaPoliza f;
    f.liquidaciones = 3;
    f.tarjetas = 1;
    archivo = test::archivoPoliza(f);
    Json preview = importa();
    std::vector<std::string> errores(2);
    std::vector<std::thread> hilos;
    // Both users get their branch before either thread starts, so the threads compete over the
    // save itself.
    for (int k = 0; k < 2; ++k) test::linkWithBranches(20 + k, {1});
    for (int k = 0; k < 2; ++k)
        hilos.emplace_back([&, k] {
            // Each thread has its own Calls object and logs in as its own user, instead of sharing
            // the fixture's session.
            test::Calls otro;
            otro.loginAs(20 + k);
            Json r = otro.reply("TdmLiqDespachador.guardarLiquidacionesImportadas",
                                {preview[6], preview[5], preview[4], flujo(preview[2]), flujo(preview[3]), kEmpresa,
                                 kSucursal, 20 + k, "2026-03-02T00:00:00", false, "7"});
            // The vector already has its two places and each thread writes just its own, so no
            // lock is needed. The comparison waits until both threads have been joined.
            errores[k] = error(r);
        });
    for (auto& h : hilos) h.join();
    // The user who comes second gets no error, just as when one user sends the same rows again.
    EXPECT_EQ(errores, (std::vector<std::string>{"", ""}));
    EXPECT_EQ(guardadas(), 3);
    // The lines are counted too: one per settlement, so neither save added its lines to a
    // settlement the other had stored.
    EXPECT_EQ(test::count("select count(*) from liquidaciones_productos p join liquidaciones l using (liquidacion_id)"
                          " where l.origen = 'IM'"),
              3);
}

}  // namespace
}  // namespace zf
