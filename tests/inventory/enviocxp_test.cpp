// Warehouse entries sent to the ERP's payables: the request, the marks and log rows of each answer,
// the list marks and the online sending after an entry is saved, against a fake ERP service.
#include <chrono>
#include <thread>

#include "fake_cxp.h"
#include "fixtures.h"
#include "../support/fixtures.h"

namespace zf::test {
namespace {

// Serves as the date of the calls, the default movement date of the inserts and the upper end of
// the pending lists.
constexpr const char* kFecha = "2026-12-01T00:00:00";

// Company 1 (branch 10, ERP company 70, branch 700, plant 7) with its ERP interface pointed at the
// fake; supplier 900; the superuser's session.
class EnvioCxPTest : public ::testing::Test {
protected:
    void SetUp() override {
        empresa(1);
        sucursal(10, 1, 1);
        usuario(2, "SUPERUSER");
        calls.loginAs(2, "SUPERUSER");
        sql().exec("update empresas set rfc = 'GNO010101AAA' where empresa_id = 1");
        sql().exec(R"(insert into orvantis.equivalencia_sucursales (empresa_id, sucursal_id, empresa_ov, sucursal_ov)
                      values (1, 10, 70, 700))");
        sql().exec(R"(insert into clientes (cliente_id, empresa_id, razon_social, rfc, acreedor)
                      values (900, 1, 'PROVEEDOR', 'PRO850101AB1', 'S'))");
        parametro("INTHW", fake.url());
        parametro("INTHB", "10.1.1.20");
        parametro("INTPB", "5433");
        parametro("INTNB", "erp");
        parametro("INTUB", "interfaz");
        // A text that can't turn up by chance: the tests search error messages and log rows for it
        // to prove that the ERP password doesn't leak into them.
        parametro("INTCB", "clave-erp");
        parametro("INTPE", "7");
        // The server itself tells which movement type is a purchase entry, so the tests don't
        // depend on a fixed key.
        compra = calls.result("TdmMovimientosAlmacen.tipoentradaxcompra", {1})[0];
    }
    static void parametro(const std::string& clave, const std::string& valor) {
        sql().exec("insert into parametros (empresa_id, modulo_id, clave, valor) values (1, 'INTER', $1, $2)", clave,
                   valor);
    }
    // An entry of two lines with its sending mark, cost centre and stored XML.
    void entrada(int id, const std::string& enviado, int centro = 100, const std::string& xml = "") {
        // The four dates differ on purpose, so a test can tell which one was used: moved on 1
        // December, document of 30 November, due on 31 December and scheduled for 5 January. An
        // empty xml is stored as null.
        sql().exec(R"(insert into inventarios.inv_entradas_almacen
                          (entrada_almacen_id, empresa_id, sucursal_id, almacen_id, numero_docto, fecha_movimiento,
                           fecha_docto, descripcion, cliente_id, dias_credito, fecha_vencimiento, fecha_programacion,
                           subtotal, iva, total, xml, cfd_version, centro_costos, estatus, enviado_cxp, reenviado_cxp,
                           tipo_movto_id)
                      values ($1, 1, 10, 5, 'F-' || $1, '2026-12-01', '2026-11-30', 'ENTRADA', 900, 30, '2026-12-31',
                              '2027-01-05', 100, 16, 116, nullif($4, ''), '3.3', $3, 'CAP', $2, 'NO', $5))",
                   id, enviado, centro, xml, compra);
        // The number of the line serves as its article key too. Two lines of 50 add up to the
        // header's subtotal of 100.
        for (int r = 1; r <= 2; ++r)
            sql().exec(R"(insert into inventarios.inv_entradas_almacen_detalle
                              (entrada_almacen_id, articulo_id, renglon, cantidad, descripcion, costo_unitario, subtotal,
                               tipo_compra)
                          values ($1, $2, $2, 1, 'LINEA ' || $2, 50, 50, 'G'))",
                       id, r);
    }
    // The "ZF" passed here reaches the ERP as sistema_id. With reenvio, entries already marked as
    // sent are taken again.
    Json envia(const std::string& lista, bool reenvio = false) {
        return calls.result("TdmMovimientosAlmacen.Enviar_a_CxP", {1, 10, 2, "ZF", lista, kFecha, reenvio});
    }
    static std::string texto(const std::string& q) { return sql().value<std::string>(q); }
    // The same call from two sessions of the superuser at once.
    static std::vector<Json> aLaVez(const std::string& metodo, const Json& params) {
        // Sized before the threads start, so each one writes its own element and the vector never
        // reallocates under them; no lock is needed.
        std::vector<Json> r(2);
        std::vector<std::thread> hilos;
        for (int i = 0; i < 2; ++i)
            hilos.emplace_back([&, i] {
                // Each thread logs in on a session of its own, so the two calls meet in the server
                // and not in a shared client.
                Calls c;
                c.loginAs(2, "SUPERUSER");
                r[i] = c.reply(metodo, params);
            });
        // Both threads hold references to r and to the parameters, so they have to end before the
        // function returns. Destroying a thread that was not joined would also end the program.
        for (auto& h : hilos) h.join();
        return r;
    }
    // Writes the entries as key:sent/resent in key order, for instance "11:SI/NO".
    static std::string marcas() {
        return texto("select string_agg(entrada_almacen_id || ':' || enviado_cxp || '/' || reenviado_cxp, ',' "
                     "order by entrada_almacen_id) from inventarios.inv_entradas_almacen");
    }
    // Writes the log as document|previous status|new status|remarks, one row to a line in order of
    // insertion. An empty log gives "" because string_agg over no rows is null.
    static std::string bitacora() {
        return texto("select coalesce(string_agg(documento_id || '|' || estatus_anterior || '|' || estatus_actual || '|' "
                     "|| observaciones, E'\\n' order by movimiento_id), '') from bitacora");
    }
    // An entry of 2 units of article 1 at `costo` through the insert, on `fecha`, by `por` (calls when null).
    Json inserta(int tipo, double costo = 10, const char* fecha = kFecha, Calls* por = nullptr) {
        // The columns have to keep the order of the values in the arrays below, which carry no
        // names.
        static const std::vector<std::pair<std::string, std::string>> kEncabezado = {
            {"empresa_id", "Integer"},  {"sucursal_id", "Integer"},      {"almacen_id", "Integer"},
            {"fecha_movimiento", "DateTime"}, {"estatus", "String"},     {"tipo_movto_id", "Integer"},
            {"usuariosis", "Integer"},  {"cliente_id", "Integer"},       {"enviado_cxp", "String"}};
        static const std::vector<std::pair<std::string, std::string>> kLinea = {
            {"empresa_id", "Integer"},  {"sucursal_id", "Integer"},    {"almacen_id", "Integer"},
            {"articulo_id", "Integer"}, {"codigo_articulo", "String"}, {"unidad_medida_id", "Integer"},
            {"cantidad", "Float"},      {"costo_unitario", "Float"},   {"cantidad_ent", "Float"},
            {"costou_ent", "Float"},    {"equivalencia_um", "Float"}};
        // The line is in unit 3, the article's own consumption unit, with an equivalence of 1, so
        // an entry adds exactly 2 to the stock. A test passes por to run the insert under other
        // settings.
        return (por ? *por : calls)
            .reply("TdmMovimientosAlmacen.InsertarEntradaAlmacen",
                           {clientDataset(kEncabezado, {Json::array({1, 10, 5, fecha, "CAP", tipo, 2, 900, "NO"})}),
                            clientDataset(kLinea, {Json::array({1, 10, 5, 1, "A1", 3, 2, costo, 2, costo, 1})})});
    }
    // Needed before inserta, whose line names this article and its unit 3. The entries written by
    // entrada go straight into the tables and do without it.
    static void articulo() {
        sql().exec(R"(insert into inventarios.inv_articulos (articulo_id, empresa_id, codigo_articulo, descripcion, iva,
                                                             unidad_med_consumo)
                      values (1, 1, 'A1', 'ARTICULO 1', 16, 3))");
    }
    // Declared before calls, and so destroyed after it: the fake service outlives the session that
    // talks to it.
    FakeGeneraCXP fake;
    Calls calls;
    int compra = 0;
};

TEST_F(EnvioCxPTest, PendingEntriesGoInOneRequestAndEachAnswerMarksItsEntry) {
    // The stored XML has a byte order mark and blanks before its declaration, an É encoded twice
    // as UTF-8 and a plain À. The request below must carry it from the declaration on, with É
    // restored and À reduced to A.
    entrada(11, "NO", 100, "\xEF\xBB\xBF  <?xml version=\"1.0\"?><cfdi:Comprobante Nombre=\"Ã‰L ÀVILA\"/>");
    entrada(12, "SI");
    entrada(13, "RE", 200);
    // Both attachments have document id 11, but the second belongs to module INVSA. Documents of
    // different modules can share a number, so the request must take the INVEN one alone.
    sql().exec(R"(insert into adjuntos.adjuntos (empresa_id, modulo, documento_id, adjunto_id, ruta_almacen,
                                                 nombre_archivo, tipo, md5)
                  values (1, 'INVEN', 11, 1, 'ruta', 'f.pdf', 'pdf', 'm1'), (1, 'INVSA', 11, 2, 'ruta', 's.pdf', 'pdf', 'm2'))");
    // An empty text is an acceptance. The V00070 answer for entry 13 also counts as success, since
    // the ERP already holds the invoice.
    fake.answer("GeneraCXP", respuestasCxP({{11, ""}, {13, "V00070 duplicada"}}));

    Json r = envia("11,12,13");
    EXPECT_EQ(column(r[0], "documento_id"), "11,13");
    // Two empty errors, one for each entry sent: the duplicate is not reported as a failure.
    EXPECT_EQ(column(r[0], "error"), ",");
    // Entry 13 goes from RE to SI like the accepted one, and 12 keeps the mark it had.
    EXPECT_EQ(marcas(), "11:SI/NO,12:SI/NO,13:SI/NO");
    // The duplicate gets a remark of its own, so the log still tells it from a real sending. Entry
    // 12, not sent, has no row. The invoice date is the 1st of December, not the document date of
    // 30 November.
    EXPECT_EQ(bitacora(),
              "11|CAP|CAP|ENVIADO A CXP. Fecha Factura: 01/12/2026, Fecha Vencimiento: 31/12/2026, Fecha Pago: "
              "05/01/2027, RFC Socio: PRO850101AB1\n"
              "13|CAP|CAP|Ya se encontraba la factura en Q7, se marca como enviada");

    auto posts = fake.callsOf("GeneraCXP");
    // Fatal on purpose, as the next line indexes the first request. One request for both entries
    // is also what the test is about.
    ASSERT_EQ(posts.size(), 1u);
    const SoapCall& c = posts[0];
    EXPECT_STREQ(c.at("sistema_id").text().get(), "ZF");
    EXPECT_STREQ(c.at("conexionDB/host_db").text().get(), "10.1.1.20");
    EXPECT_STREQ(c.at("conexionDB/port_db").text().get(), "5433");
    EXPECT_STREQ(c.at("conexionDB/name_db").text().get(), "erp");
    EXPECT_STREQ(c.at("conexionDB/user_db").text().get(), "interfaz");
    EXPECT_STREQ(c.at("conexionDB/pass_db").text().get(), "clave-erp");
    auto facturas = SoapCall::names(c.at("facturas"));
    ASSERT_EQ(facturas.size(), 2u);
    pugi::xml_node f = c.at("facturas").first_child();
    // The letter before the key tells an entry from a service order, which is sent with P. Company
    // and branch below are the ERP's 70 and 700, taken from the equivalence table, not the local 1
    // and 10.
    EXPECT_STREQ(f.child("documento_id").text().get(), "E11");
    EXPECT_STREQ(f.child("empresa_id").text().get(), "70");
    EXPECT_STREQ(f.child("sucursal_id").text().get(), "700");
    EXPECT_STREQ(f.child("planta_id").text().get(), "7");
    EXPECT_STREQ(f.child("empresa_rfc").text().get(), "GNO010101AAA");
    EXPECT_STREQ(f.child("num_factura").text().get(), "F-11");
    EXPECT_EQ(std::string(f.child("cfd").text().get()), "<?xml version=\"1.0\"?><cfdi:Comprobante Nombre=\"ÉL AVILA\"/>");
    EXPECT_STREQ(f.next_sibling().child("documento_id").text().get(), "E13");
    // Lines run on across the entries, each with its own entry's cost centre.
    std::string lineas;
    for (pugi::xml_node d : c.at("facturasDet").children())
        lineas += std::string(d.child("factura_id").text().get()) + ":" + d.child("renglon").text().get() + ":" +
                  d.child("centro_costos_id").text().get() + ":" + d.child("planta_id").text().get() + " ";
    // Entry 13 stores its lines as 1 and 2, yet they travel as 3 and 4 because the count doesn't
    // restart.
    EXPECT_EQ(lineas, "11:1:100:7 11:2:100:7 13:3:200:7 13:4:200:7 ");
    EXPECT_EQ(SoapCall::names(c.at("adjuntos")).size(), 1u);
    EXPECT_STREQ(c.at("adjuntos").first_child().child("md5").text().get(), "m1");
    // The stored XML is left as it came.
    EXPECT_EQ(texto("select left(xml, 1) from inventarios.inv_entradas_almacen where entrada_almacen_id = 11"),
              "\xEF\xBB\xBF");
}

TEST_F(EnvioCxPTest, ThePendingListsTakeUnsentPurchaseEntriesAndTheLinesOfCancelledOnesToo) {
    entrada(11, "NO");
    entrada(12, "SI");
    // YE is a mark still waiting to be sent, like NO and RE. The last entry is RE too, but
    // cancelled, which is where the two lists differ.
    entrada(13, "YE");
    entrada(14, "RE");
    sql().exec("update inventarios.inv_entradas_almacen set estatus = 'CAN' where entrada_almacen_id = 14");
    // The zero partner means any. The start date lies long before the entries, so it leaves the
    // range open on that side.
    Json r = calls.result("TdmMovimientosAlmacen.entradas_enviopendienteacxp", {1, 0, "1899-12-30T00:00:00", kFecha});
    EXPECT_EQ(column(r[0], "entrada_almacen_id"), "11,13");
    EXPECT_EQ(column(r[0], "composite_name"), "PROVEEDOR,PROVEEDOR");
    Json d = calls.result("TdmMovimientosAlmacen.entradasdet_enviopendienteacxp", {1, 0, "1899-12-30T00:00:00", kFecha});
    // Two lines for each entry, those of the cancelled 14 included, although its header is missing
    // from the first list.
    EXPECT_EQ(column(d[0], "entrada_almacen_id"), "11,11,13,13,14,14");
    // By document date (30/11/2026), both ends included, and by partner.
    r = calls.result("TdmMovimientosAlmacen.entradas_enviopendienteacxp", {1, 0, "2026-12-01T00:00:00", kFecha});
    // The entries were moved on 1 December, inside this range, so a filter on the movement date
    // would have found them.
    EXPECT_TRUE(table(r[0])->rowCount() == 0);
    r = calls.result("TdmMovimientosAlmacen.entradas_enviopendienteacxp", {1, 900, "2026-11-30T00:00:00", kFecha});
    EXPECT_EQ(column(r[0], "entrada_almacen_id"), "11,13");
    // Partner 901 has no entries, so the same wide range returns nothing.
    r = calls.result("TdmMovimientosAlmacen.entradas_enviopendienteacxp", {1, 901, "1899-12-30T00:00:00", kFecha});
    EXPECT_TRUE(table(r[0])->rowCount() == 0);
}

TEST_F(EnvioCxPTest, AnotherAnswerLeavesTheEntryPendingWithItsTextCutInTheResultAndWholeInTheLog) {
    entrada(11, "NO");
    // Longer than 20 characters, the length at which the result cuts it; the log is expected to
    // keep the whole text.
    const std::string largo = "E04|El proveedor no existe en el catálogo del ERP";
    fake.answer("GeneraCXP", respuestasCxP({{11, largo}}));
    Json r = envia("11");
    EXPECT_EQ(column(r[0], "error"), "E04|El proveedor no ");
    // RE leaves the entry among the pending ones, so a later sending takes it again.
    EXPECT_EQ(marcas(), "11:RE/NO");
    EXPECT_EQ(bitacora(), "11|CAP|CAP|" + largo);
}

TEST_F(EnvioCxPTest, AResendingMarksTheSecondColumnAndNothingPendingSendsNothing) {
    entrada(12, "SI");
    // An entry marked SI is not pending for a normal sending. With nothing to send the result is
    // null and the ERP isn't called.
    EXPECT_TRUE(envia("12")[0].is_null());
    EXPECT_EQ(fake.calls().size(), 0u);
    fake.answer("GeneraCXP", respuestasCxP({{12, "E09|Rechazada"}}));
    envia("12", true);
    // The first column records that the entry was sent once and stays SI. The outcome of the
    // resending goes to the second, where RE means that it was refused.
    EXPECT_EQ(marcas(), "12:SI/RE");
    // The fake keeps its calls, so the first is the refused resending. The flag tells the ERP that
    // this invoice was sent before.
    EXPECT_STREQ(fake.calls().at(0).at("facturas").first_child().child("reenvio").text().get(), "true");
    fake.answer("GeneraCXP", respuestasCxP({{12, ""}}));
    envia("12", true);
    EXPECT_EQ(marcas(), "12:SI/SI");
    EXPECT_NE(bitacora().find("REENVIADO A CXP. Fecha Factura: 01/12/2026"), std::string::npos);
}

TEST_F(EnvioCxPTest, AFailedCallMarksNothingAndAListItemThatIsNoNumberIsRefused) {
    entrada(11, "NO");
    // The service answers with an HTTP failure, so there is no answer for any entry. Unlike a
    // refusal, which marks RE and writes a log row, this leaves both as they were.
    fake.answerRaw("GeneraCXP", FakeHttpResponse::text(500, "caido"));
    std::string e = calls.error("TdmMovimientosAlmacen.Enviar_a_CxP", {1, 10, 2, "ZF", "11", kFecha, false});
    EXPECT_TRUE(e.starts_with("Error en TdmMovimientosAlmacen.Enviar_a_CxP. ")) << e;
    EXPECT_EQ(e.find("clave-erp"), std::string::npos);
    EXPECT_EQ(marcas(), "11:NO/NO");
    EXPECT_EQ(bitacora(), "");
    // The item "x" refuses the list as a whole, although 11 alone would be valid.
    e = calls.error("TdmMovimientosAlmacen.Enviar_a_CxP", {1, 10, 2, "ZF", "11,x", kFecha, false});
    EXPECT_TRUE(e.starts_with("Error en TdmMovimientosAlmacen.Enviar_a_CxP. La lista contiene")) << e;
}

TEST_F(EnvioCxPTest, TheListMarkChangesOnlyItsOwnCombinations) {
    // The mark before, the value asked for, the mark expected and the remark logged. An empty
    // remark means that no log row is expected.
    struct Caso {
        const char* antes;
        const char* valor;
        const char* despues;
        const char* observacion;
    };
    // The pairs that change are NO or RE to NE, YE to SI, and NE back to NO. The last two are
    // ignored without an error: NO can't be declared sent by hand, and an entry already sent can't
    // be withdrawn.
    const std::vector<Caso> casos = {{"NO", "NE", "NE", "NO SE ENVIARA"}, {"RE", "NE", "NE", "NO SE ENVIARA"},
                                     {"YE", "SI", "SI", "YA ENVIADO"},    {"NE", "NO", "NO", "REINTEGRADO A ENVIO"},
                                     {"NO", "SI", "NO", ""},              {"SI", "NE", "SI", ""}};
    for (const Caso& c : casos) {
        sql().exec("delete from bitacora");
        // Entry 11 is inserted again in each round, so the former one has to go, its lines before
        // the header they belong to.
        sql().exec("delete from inventarios.inv_entradas_almacen_detalle");
        sql().exec("delete from inventarios.inv_entradas_almacen");
        entrada(11, c.antes);
        calls.result("TdmMovimientosAlmacen.actualiza_listaenviadoacxp", {1, 10, 2, "11", c.valor, kFecha});
        EXPECT_EQ(marcas(), std::string("11:") + c.despues + "/NO") << c.antes << " " << c.valor;
        EXPECT_EQ(bitacora(), *c.observacion ? std::string("11|CAP|CAP|") + c.observacion : "") << c.antes;
    }
    // Changing the mark is local work, and no case reaches the ERP.
    EXPECT_EQ(fake.calls().size(), 0u);
}

TEST_F(EnvioCxPTest, TwoConcurrentSendingsOfOneEntryReachTheErpOnce) {
    entrada(11, "NO");
    fake.answer("GeneraCXP", respuestasCxP({{11, ""}}));
    // Holds the first sending open for 300 ms so that the second arrives while it is under way.
    // Without the delay the calls could simply run one after the other and prove nothing.
    fake.delay(300);
    const std::vector<Json> r = aLaVez("TdmMovimientosAlmacen.Enviar_a_CxP", {1, 10, 2, "ZF", "11", kFecha, false});
    EXPECT_EQ(fake.callsOf("GeneraCXP").size(), 1u);
    EXPECT_EQ(marcas(), "11:SI/NO");
    // The session that lost neither sent the entry nor logged it.
    EXPECT_EQ(count("select count(*) from bitacora"), 1);
}

// The insert of a purchase entry with the interface and its online generation on.
class EnLineaTest : public EnvioCxPTest {
protected:
    void SetUp() override {
        // First the base set-up, which creates the company that the parameters and the article
        // refer to.
        EnvioCxPTest::SetUp();
        parametro("INTAC", "S");
        // The blanks are intended: the online generation has to take the value as S without them.
        parametro("INTGL", " S ");
        articulo();
    }
};

TEST_F(EnLineaTest, APurchaseEntryIsSentAfterItsCommit) {
    // The next key will be 41, so the fake's answer can name the entry before it exists.
    sql().exec("select setval('inventarios.inv_entradas_almacen_entrada_almacen_id_seq', 40)");
    fake.answer("GeneraCXP", respuestasCxP({{41, ""}}));
    Json r = inserta(compra);
    ASSERT_TRUE(r.contains("result")) << r.dump();
    const int id = r["result"][0];
    EXPECT_EQ(id, 41);
    EXPECT_EQ(texto("select enviado_cxp from inventarios.inv_entradas_almacen"), "SI");
    auto posts = fake.callsOf("GeneraCXP");
    ASSERT_EQ(posts.size(), 1u);
    // The online sending identifies itself as OV, while the calls by hand above pass ZF.
    EXPECT_STREQ(posts[0].at("sistema_id").text().get(), "OV");
    EXPECT_EQ(std::string(posts[0].at("facturas").first_child().child("documento_id").text().get()),
              "E" + std::to_string(id));
}

TEST_F(EnLineaTest, AFailedSendingKeepsTheEntryPendingAndReturnsItsKey) {
    fake.answerRaw("GeneraCXP", FakeHttpResponse::text(500, "caido"));
    // The entry is already committed when the sending fails. The client must get its key and not
    // an error, or it would save the same entry again.
    Json r = inserta(compra);
    ASSERT_TRUE(r.contains("result")) << r.dump();
    const int id = r["result"][0];
    EXPECT_EQ(texto("select enviado_cxp from inventarios.inv_entradas_almacen"), "NO");
    // The failure is kept in the log under the entry's key, with the status unchanged on both
    // sides.
    EXPECT_EQ(count("select count(*) from bitacora where documento_id = " + std::to_string(id) +
                    " and estatus_anterior = 'CAP' and estatus_actual = 'CAP' and observaciones like "
                    "'Error en TdmMovimientosAlmacen.Enviar_a_CxP. %'"),
              1);
    // Another movement type is not sent.
    int otro = sql().value<int>(R"(insert into inventarios.inv_tipos_movtos_almacen (empresa_id, clave, descripcion, tipo)
                                   values (1, 'EOT', 'OTRA ENTRADA', 'E') returning tipo_movto_id)");
    ASSERT_TRUE(inserta(otro).contains("result"));
    // Still the one call of the first insert, although interface and online generation are on.
    EXPECT_EQ(fake.callsOf("GeneraCXP").size(), 1u);
}

TEST_F(EnLineaTest, ASendingSlowerThanTheTimeOutKeepsTheEntryPendingAndReturnsItsKey) {
    // The three times work together: the call gives up after 300 ms, the service answers after
    // 1500, and the limit of 1200 below can't be met by waiting for the answer.
    const Settings corto = Settings::load(writeSettings("[services]\ntimeout_ms = 300\n", "cxp_tiempo"));
    // A session under the short time-out; the fixture's own keeps its settings.
    Calls lenta(corto);
    lenta.loginAs(2, "SUPERUSER");
    fake.answer("GeneraCXP", respuestasCxP({{1, ""}}));
    fake.delay(1500);
    // A steady clock, since a change of the system time during the test would falsify the measure.
    const auto inicio = std::chrono::steady_clock::now();
    Json r = inserta(compra, 10, kFecha, &lenta);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - inicio);
    ASSERT_TRUE(r.contains("result")) << r.dump();
    EXPECT_LT(ms.count(), 1200) << "the binding's time-out bounds the call";
    const int id = r["result"][0];
    // The request did reach the service, and once: the time-out brings no second try, which could
    // register the invoice twice.
    EXPECT_EQ(fake.callsOf("GeneraCXP").size(), 1u);
    EXPECT_EQ(texto("select enviado_cxp from inventarios.inv_entradas_almacen"), "NO");
    EXPECT_EQ(count("select count(*) from bitacora where documento_id = " + std::to_string(id) +
                    " and estatus_anterior = 'CAP' and estatus_actual = 'CAP' and observaciones like "
                    "'Error en TdmMovimientosAlmacen.Enviar_a_CxP. %'"),
              1);
    EXPECT_EQ(count("select count(*) from bitacora where observaciones like '%clave-erp%'"), 0);
}

// Cancelling entries saved through the insert, with the cancellation step of the entry flow.
class CancelacionTest : public EnvioCxPTest {
protected:
    void SetUp() override {
        EnvioCxPTest::SetUp();
        articulo();
        // The INE row lets an entry go from CAP to CAN. The INO row is the purchase orders' step
        // from AU3 to REA; a cancelled entry takes its orders back through it, to AU3.
        sql().exec(R"(insert into configuracion_procesos (modulo_id, empresa_id, proceso_id, subproceso_id, estatus_actual,
                                                          estatus_siguiente, activo)
                      values ('INE', 1, 'CAN', 'CAN', 'CAP', 'CAN', true), ('INO', 1, 'REA', 'REA', 'AU3', 'REA', true))");
        // The movement type under which the reversal is posted; its key CEC heads the reference of
        // the stock movement.
        cancela = sql().value<int>(R"(insert into inventarios.inv_tipos_movtos_almacen (empresa_id, clave, descripcion, tipo)
                                      values (1, 'CEC', 'CANCELA ENTRADA', 'S') returning tipo_movto_id)");
    }
    // An expectation and not an assertion, because an assertion returns without a value and can't
    // be used in a function that returns one. On failure the key is 0, which names no entry.
    int guarda(double costo = 10) {
        Json r = inserta(compra, costo);
        EXPECT_TRUE(r.contains("result")) << r.dump();
        return r.value("result", Json::array({0}))[0];
    }
    // CAP is the status the client believes the entry to have, and a cancellation is refused when
    // the stored one differs. The date, 5 December, is unlike that of the entry so the two can be
    // told apart.
    Json cancelar(int id) {
        return calls.reply("TdmMovimientosAlmacen.CancelarEntradaAlmacen",
                           {1, 10, id, 2, cancela, "INE", "CAN", "CAN", "CAP", "ZF", "2026-12-05T00:00:00"});
    }
    // trim_scale drops the trailing zeros, so the stock compares as "2" or "0" whatever the scale
    // of the column.
    static std::string existencia() {
        return texto("select trim_scale(existencia)::text from inventarios.inv_articulos_existencias where articulo_id = 1");
    }
    int cancela = 0;
};

TEST_F(CancelacionTest, AnEntryNeverSentIsCancelledWithoutTheErp) {
    const int id = guarda();
    EXPECT_EQ(existencia(), "2");
    Json r = cancelar(id);
    ASSERT_TRUE(r.contains("result")) << r.dump();
    EXPECT_EQ(fake.calls().size(), 0u);
    EXPECT_EQ(existencia(), "0");
    EXPECT_EQ(texto("select estatus || '|' || fecha_canc::date from inventarios.inv_entradas_almacen"), "CAN|2026-12-05");
    // The reversal is a negative quantity in the entries' column, not an issue of stock. It names
    // the cancelled entry both in its reference and as its origin.
    EXPECT_EQ(texto("select trim_scale(entrada)::text || '|' || referencia || '|' || entrada_origen from inventarios.inv_kardex "
                    "order by idkdx desc limit 1"),
              "-2|CEC-" + std::to_string(id) + "|" + std::to_string(id));
    EXPECT_EQ(texto("select observaciones from bitacora order by movimiento_id desc limit 1"), "Cancelación de la Entrada");
    // The status the client saw is gone now.
    EXPECT_EQ(cancelar(id).value("error", ""),
              "TdmMovimientosAlmacen.CancelarEntradaAlmacen. El estatus de la entrada ha cambiado, porque fue procesado "
              "por otro usuario, no se puede ejecutar el proceso. Vuelva a ejecutar la consulta para ver los registros "
              "actualizados.");
}

TEST_F(CancelacionTest, ASentEntryIsRejectedThenCancelledInTheErpAndItsOrdersArePendingAgain) {
    const int id = guarda();
    // An order as the receipt leaves it: REA with substatus REC, tied to the entry and, below,
    // with nothing left to receive.
    const int orden = sql().value<int>(R"(insert into inventarios.inv_ordenes_compra (empresa_id, sucursal_id, almacen_id,
                                              fecha_movimiento, socio_negocio_id, estatus, subestatus, entrada_almacen_id)
                                          values (1, 10, 5, '2026-11-01', 900, 'REA', 'REC', $1) returning orden_compra_id)",
                                       id);
    sql().exec(R"(insert into inventarios.inv_ordenes_compra_det (orden_compra_id, articulo_id, codigo_articulo,
                                                                  unidad_medida_id, cantidad, por_recibir)
                  values ($1, 1, 'A1', 8, 2, 0))", orden);
    // The entry names its orders as text in lista_oc; here it is a list of one.
    sql().exec("update inventarios.inv_entradas_almacen set enviado_cxp = 'SI', desde_oc = true, lista_oc = $1",
               std::to_string(orden));
    fake.answer("RechazaFactura", rpcString(""));
    fake.answer("CancelaFactura", rpcString(""));
    Json r = cancelar(id);
    ASSERT_TRUE(r.contains("result")) << r.dump();
    auto posts = fake.calls();
    ASSERT_EQ(posts.size(), 2u);
    // The order matters: the ERP is asked to reject the invoice first, and cancels it after
    // agreeing. The end of the name is compared because the element can carry a namespace prefix.
    EXPECT_EQ(std::string(posts[0].operation.name()).ends_with("RechazaFactura"), true);
    EXPECT_EQ(std::string(posts[1].operation.name()).ends_with("CancelaFactura"), true);
    EXPECT_EQ(std::string(posts[1].at("documento_id").text().get()), "E" + std::to_string(id));
    EXPECT_STREQ(posts[1].at("conexionDB/pass_db").text().get(), "clave-erp");
    EXPECT_EQ(texto("select estatus from inventarios.inv_entradas_almacen"), "CAN");
    // The order is back at AU3, with its substatus and its link to the entry cleared, so it can be
    // received again.
    EXPECT_EQ(texto("select estatus || '|' || coalesce(subestatus, '-') || '|' || coalesce(entrada_almacen_id, 0) "
                    "from inventarios.inv_ordenes_compra"),
              "AU3|-|0");
    // The line had 0 left to receive; the 2 cancelled units are due once more.
    EXPECT_EQ(texto("select trim_scale(por_recibir)::text from inventarios.inv_ordenes_compra_det"), "2");
}

TEST_F(CancelacionTest, ARefusedRejectionOrCancellationChangesNothingAndKeepsItsLogRow) {
    const int id = guarda();
    sql().exec("update inventarios.inv_entradas_almacen set enviado_cxp = 'SI'");
    // Saving the entry may leave log rows of its own, so the refusal is measured as one more than
    // before.
    const int filas = count("select count(*) from bitacora");
    fake.answer("RechazaFactura", rpcString("X01"));
    EXPECT_EQ(cancelar(id).value("error", ""),
              "TdmMovimientosAlmacen.CancelarEntradaAlmacen. TdmMovimientosAlmacen.CancelarEntradaAlmacen. No se pudo "
              "hacer la cancelación. X01");
    // The row survives although the cancellation itself changed nothing, so the ERP's reason is
    // not lost with the rolled back work.
    EXPECT_EQ(count("select count(*) from bitacora"), filas + 1);
    EXPECT_EQ(texto("select estatus_anterior || '|' || estatus_actual || '|' || observaciones from bitacora "
                    "order by movimiento_id desc limit 1"),
              "CAP|CAP|X01");
    EXPECT_EQ(fake.callsOf("CancelaFactura").size(), 0u);
    EXPECT_EQ(texto("select estatus from inventarios.inv_entradas_almacen"), "CAP");
    EXPECT_EQ(existencia(), "2");

    // The ERP's own cancellation refused: the local work is rolled back.
    fake.answer("RechazaFactura", rpcString(""));
    // Now the rejection passes and the second step fails. By then the local changes have been
    // made, so status and stock below show that they were undone.
    fake.answer("CancelaFactura", rpcString("X02 no se puede"));
    EXPECT_NE(cancelar(id).value("error", "").find("No se pudo hacer la cancelación. X02 no se puede"), std::string::npos);
    EXPECT_EQ(texto("select estatus from inventarios.inv_entradas_almacen"), "CAP");
    EXPECT_EQ(existencia(), "2");
    EXPECT_EQ(texto("select observaciones from bitacora order by movimiento_id desc limit 1"), "X02 no se puede");

    // An answer holding V02100 lets the cancellation go on, without the ERP's cancellation.
    fake.answer("RechazaFactura", rpcString("V02100 ya rechazada"));
    ASSERT_TRUE(cancelar(id).contains("result"));
    // Still the one call from the refused attempt above: after V02100 there is no invoice left to
    // cancel in the ERP.
    EXPECT_EQ(fake.callsOf("CancelaFactura").size(), 1u);
    EXPECT_EQ(texto("select estatus from inventarios.inv_entradas_almacen"), "CAN");
}

TEST_F(CancelacionTest, UnderFifoCancellingTheNewerEntryLeavesTheOlderLayerCurrent) {
    // PEPS is first in, first out. The row has no module, which is why it isn't stored through
    // parametro.
    sql().exec("insert into parametros (empresa_id, clave, valor) values (1, 'METCS', 'PEPS')");
    guarda(10);
    // The updates need no condition because the entry just saved is the sole one. They move it to
    // 20 November, which makes it the older layer before the second is saved.
    sql().exec("update inventarios.inv_entradas_almacen set fecha_movimiento = '2026-11-20'");
    sql().exec("update inventarios.inv_kardex set fecha_antiguedad = '2026-11-20'");
    const int nueva = guarda(30);
    ASSERT_TRUE(cancelar(nueva).contains("result"));
    Json capas = calls.result("TdmMovimientosAlmacen.base_existencia_lista", {1, 10, 5, "1"});
    // The layers cost 10 and 30. After the cancellation the cost of the newer must be gone and
    // that of the older still there.
    EXPECT_EQ(capas.dump().find("30"), std::string::npos) << capas.dump();
    EXPECT_NE(capas.dump().find("10"), std::string::npos) << capas.dump();
}

// Two cancellations of one sent entry at once: one rejection and one cancellation reach the ERP.
TEST_F(CancelacionTest, TwoConcurrentCancellationsMakeOneRejection) {
    const int id = guarda();
    sql().exec("update inventarios.inv_entradas_almacen set enviado_cxp = 'SI'");
    fake.answer("RechazaFactura", rpcString(""));
    fake.answer("CancelaFactura", rpcString(""));
    // Keeps the winner waiting for the ERP while the other session arrives with the same status,
    // CAP, in its request.
    fake.delay(300);
    const std::vector<Json> r = aLaVez("TdmMovimientosAlmacen.CancelarEntradaAlmacen",
                                       {1, 10, id, 2, cancela, "INE", "CAN", "CAN", "CAP", "ZF", "2026-12-05T00:00:00"});
    EXPECT_EQ(fake.callsOf("RechazaFactura").size(), 1u);
    EXPECT_EQ(fake.callsOf("CancelaFactura").size(), 1u);
    // Exactly one reply has a result. Which session wins is open, so the refusal is picked from
    // either place.
    EXPECT_EQ(int(r[0].contains("result")) + int(r[1].contains("result")), 1) << r[0].dump() << r[1].dump();
    const Json& refusal = r[0].contains("error") ? r[0] : r[1];
    // The loser is refused because the status is no longer the one it sent, and it gets there
    // without calling the ERP.
    EXPECT_NE(refusal.value("error", "").find("El estatus de la entrada ha cambiado"), std::string::npos)
        << refusal.dump();
    EXPECT_EQ(existencia(), "0");
    // A second reversal would have taken the stock to -2.
    EXPECT_EQ(count("select count(*) from inventarios.inv_kardex where entrada < 0"), 1);
}

TEST_F(CancelacionTest, UnderFifoTheCancellationClosesItsOwnLayerWhateverTheTimeOfTheEntry) {
    sql().exec("insert into parametros (empresa_id, clave, valor) values (1, 'METCS', 'PEPS')");
    const int vieja = guarda(10);
    // Not at midnight, so a reversal that kept just the day of the entry would miss the layer that
    // it has to close.
    Json r = inserta(compra, 30, "2026-12-03T10:30:00");
    ASSERT_TRUE(r.contains("result")) << r.dump();
    const int nueva = r["result"][0];
    ASSERT_TRUE(cancelar(nueva).contains("result"));
    // The reversal carries the entry's own age date, time of day included, and the cancellation date.
    EXPECT_EQ(texto("select string_agg(trim_scale(entrada)::text || '|' || fecha_antiguedad || '|' || fecha_movimiento, "
                    "',' order by idkdx) from inventarios.inv_kardex where entrada_origen = " + std::to_string(nueva)),
              "2|2026-12-03 10:30:00|2026-12-03,-2|2026-12-03 10:30:00|2026-12-05");
    // The rows of +2 and -2 share the age of 3 December at 10:30, so the layer at 30 nets to zero.
    // What is left is the older one: 2 units at 10.
    auto capas = table(calls.result("TdmMovimientosAlmacen.base_existencia_lista", {1, 10, 5, "1"})[0]);
    ASSERT_EQ(capas->rowCount(), 1u);
    EXPECT_EQ(capas->cell(0, "cantidad").asCurrency(), Currency::parse("2"));
    EXPECT_EQ(capas->cell(0, "precio").asCurrency(), Currency::parse("10"));
    EXPECT_EQ(capas->cell(0, "entrada_origen").asInt(), vieja);
    EXPECT_EQ(existencia(), "2");
}

// Service orders of requisition 70 (status "AU2" when the order is captured); the flows of the capture,
// the requisition's order step and the cancellation.
class PedidosTest : public EnvioCxPTest {
protected:
    void SetUp() override {
        EnvioCxPTest::SetUp();
        sql().exec(R"(insert into inventarios.inv_requisiciones_servicios (requisicion_servicio_id, empresa_id, sucursal_id,
                                                                           estatus)
                      values (70, 1, 10, 'AU2'))");
        // The capture step is left out here and added by captura, so that one test can run without
        // it.
        sql().exec(R"(insert into configuracion_procesos (modulo_id, empresa_id, proceso_id, subproceso_id, estatus_actual,
                                                          estatus_siguiente, activo)
                      values ('INS', 1, 'PED', 'PED', 'AU2', 'PED', true), ('INP', 1, 'CAN', 'CAN', 'AU2', 'CAN', true))");
        // Department 33 and area 44 are unlike the branch and plant used elsewhere, so they can be
        // recognized in the lines sent to the ERP.
        sql().exec(R"(insert into inventarios.inv_centros_consumo (empresa_id, sucursal_id, almacen_id, clave, descripcion,
                                                                   estatus, departamento, area)
                      values (1, 10, 5, 'C1', 'CENTRO', 'AC', 33, 44))");
    }
    // The missing step: an order is captured in CAP and goes on to AU2, the status in which it is
    // stored.
    static void captura() {
        sql().exec(R"(insert into configuracion_procesos (modulo_id, empresa_id, proceso_id, subproceso_id, estatus_actual,
                                                          estatus_siguiente, activo)
                      values ('INP', 1, 'CAP', 'CAP', 'CAP', 'AU2', true))");
    }
    Json guardar() {
        static const std::vector<std::pair<std::string, std::string>> kMaestro = {
            {"empresa_id", "Integer"}, {"sucursal_id", "Integer"}, {"numero_factura", "String"},
            {"fecha_factura", "DateTime"}, {"proveedor_id", "Integer"}, {"subtotal", "Float"},
            {"importe_total", "Float"}, {"estatus", "String"}, {"fecha_movimiento", "DateTime"},
            {"requisicion_servicio_id", "Integer"}, {"alertadup", "String"}};
        // Each line carries a cost centre, 300 below, and a consumption centre. They are separate
        // data: the first is sent as it is, the second supplies department and area.
        static const std::vector<std::pair<std::string, std::string>> kDetalle = {
            {"renglon", "Integer"}, {"cantidad", "Float"}, {"descripcion", "String"}, {"costo_unidad", "Float"},
            {"importe", "Float"}, {"centro_costos", "Integer"}, {"centro_consumo_id", "Integer"}};
        // The set-up stores one consumption centre, so its key can be read without a condition.
        const int centro = sql().value<int>("select centro_consumo_id from inventarios.inv_centros_consumo");
        // The first four values are the requisition's step, from AU2 to PED, and the next three
        // the capture step of the order. The "SI" that ends the master row is alertadup, which
        // leads to the remark on the repeated invoice number.
        return calls.reply(
            "TdmPedidos.guardarPedido",
            {"INS", "PED", "PED", "AU2", "INP", "CAP", "CAP", 70, 2,
             clientDataset(kMaestro, {Json::array({1, 10, "S-1", kFecha, 900, 100, 116, "AU2", kFecha, 70, "SI"})}),
             clientDataset(kDetalle, {Json::array({1, 1, "SERVICIO", 100, 100, 300, centro})}), kFecha});
    }
    Json cancelar(int id) {
        return calls.reply("TdmPedidos.CancelarPedido", {1, 10, id, 2, "INP", "CAN", "CAN", "AU2", "ZF", kFecha});
    }
};

TEST_F(PedidosTest, WithoutTheCaptureStepNothingIsSaved) {
    // The whole save is refused: no order is stored and the requisition hasn't moved on to PED.
    EXPECT_EQ(guardar().value("error", ""),
              "Error en TdmPedidos.guardarPedido. No se encontró la configuración del estatus siguiente para el proceso "
              "de captura en el flujo de pedidos");
    EXPECT_EQ(count("select count(*) from inventarios.inv_pedidos"), 0);
    EXPECT_EQ(texto("select estatus from inventarios.inv_requisiciones_servicios"), "AU2");
}

TEST_F(PedidosTest, AnOrderIsCapturedSentWithItsCentresLinesAndCancelled) {
    captura();
    Json r = guardar();
    ASSERT_TRUE(r.contains("result")) << r.dump();
    const int id = r["result"][0];
    // AU2 is the status following the capture step, and the order starts as not sent.
    EXPECT_EQ(texto("select estatus || '|' || enviado_cxp from inventarios.inv_pedidos"), "AU2|NO");
    EXPECT_EQ(texto("select estatus from inventarios.inv_requisiciones_servicios"), "PED");
    EXPECT_EQ(texto("select observaciones from bitacora where modulo_id = 'INP'"),
              "Número de factura previamente registrado, se graba a petición del usuario.");

    // Set once the key is known, since the answer has to name the order.
    fake.answer("GeneraCXP", respuestasCxP({{id, ""}}));
    Json e = calls.result("TdmPedidos.Enviar_a_CxP", {1, 10, 2, "ZF", std::to_string(id), kFecha, false});
    EXPECT_EQ(column(e[0], "factura_id"), std::to_string(id));
    auto posts = fake.calls();  // the nodes live in the calls' documents
    pugi::xml_node d = posts.at(0).at("facturasDet").first_child();
    // The lines carry the centre's department and area in the places where those of the warehouse
    // entries carry branch and plant.
    EXPECT_STREQ(d.child("sucursal_id").text().get(), "33");
    EXPECT_STREQ(d.child("planta_id").text().get(), "44");
    EXPECT_STREQ(d.child("centro_costos_id").text().get(), "300");
    EXPECT_EQ(std::string(fake.calls().at(0).at("facturas").first_child().child("documento_id").text().get()),
              "P" + std::to_string(id));
    EXPECT_EQ(texto("select enviado_cxp from inventarios.inv_pedidos"), "SI");
    // Puts the order back among the pending ones, to test both lists without capturing another.
    sql().exec("update inventarios.inv_pedidos set enviado_cxp = 'RE'");
    Json pend = calls.result("TdmPedidos.pedidos_enviopendienteacxp", {1, 0, "1899-12-30T00:00:00", kFecha});
    EXPECT_EQ(column(pend[0], "pedido_id"), std::to_string(id));
    EXPECT_EQ(column(pend[0], "socio_negocio_rfc"), "PRO850101AB1");
    pend = calls.result("TdmPedidos.pedidosdet_enviopendienteacxp", {1, 0, "1899-12-30T00:00:00", kFecha});
    EXPECT_EQ(column(pend[0], "renglon"), "1");
    // Marked as sent again, since an order never sent would be cancelled without asking the ERP.
    sql().exec("update inventarios.inv_pedidos set enviado_cxp = 'SI'");

    // The rejection says the ERP holds it no more: cancelled here, without the ERP's cancellation.
    fake.answer("RechazaFactura", rpcString("V02100 rechazada"));
    ASSERT_TRUE(cancelar(id).contains("result"));
    EXPECT_EQ(fake.callsOf("CancelaFactura").size(), 0u);
    EXPECT_EQ(texto("select estatus from inventarios.inv_pedidos"), "CAN");
    // The cancelled order frees its requisition, which returns from PED to AU2 and can be ordered
    // again.
    EXPECT_EQ(texto("select estatus from inventarios.inv_requisiciones_servicios"), "AU2");
}

TEST_F(PedidosTest, AnUnsentOrderIsCancelledWithoutTheErpAndARefusalKeepsItsLogRow) {
    captura();
    const int id = guardar()["result"][0];
    ASSERT_TRUE(cancelar(id).contains("result"));
    EXPECT_EQ(fake.calls().size(), 0u);
    EXPECT_EQ(texto("select estatus from inventarios.inv_requisiciones_servicios"), "AU2");

    // Reuses the order just cancelled: both rows return to the state of a captured order that was
    // sent, so the second cancellation has to go through the ERP.
    sql().exec("update inventarios.inv_pedidos set estatus = 'AU2', enviado_cxp = 'SI'");
    sql().exec("update inventarios.inv_requisiciones_servicios set estatus = 'PED'");
    fake.answer("RechazaFactura", rpcString("X01"));
    EXPECT_EQ(cancelar(id).value("error", ""),
              "TdmPedidos.CancelarPedido. TdmPedidos.CancelarPedido. No se pudo hacer la cancelación. X01");
    // Neither the order nor its requisition has moved, while the log keeps the ERP's answer.
    EXPECT_EQ(texto("select estatus from inventarios.inv_pedidos"), "AU2");
    EXPECT_EQ(texto("select estatus from inventarios.inv_requisiciones_servicios"), "PED");
    EXPECT_EQ(texto("select estatus_anterior || '|' || observaciones from bitacora order by movimiento_id desc limit 1"),
              "AU2|X01");
}

TEST_F(PedidosTest, TwoConcurrentCancellationsOfASentOrderMakeOneRejection) {
    captura();
    const int id = guardar()["result"][0];
    sql().exec("update inventarios.inv_pedidos set enviado_cxp = 'SI'");
    fake.answer("RechazaFactura", rpcString(""));
    fake.answer("CancelaFactura", rpcString(""));
    // As with the entries, the delay makes the second call arrive while the first waits for the
    // ERP.
    fake.delay(300);
    const std::vector<Json> r =
        aLaVez("TdmPedidos.CancelarPedido", {1, 10, id, 2, "INP", "CAN", "CAN", "AU2", "ZF", kFecha});
    EXPECT_EQ(fake.callsOf("RechazaFactura").size(), 1u);
    EXPECT_EQ(fake.callsOf("CancelaFactura").size(), 1u);
    EXPECT_EQ(int(r[0].contains("result")) + int(r[1].contains("result")), 1) << r[0].dump() << r[1].dump();
    EXPECT_EQ(texto("select estatus from inventarios.inv_pedidos"), "CAN");
    // One remark for one cancellation, logged under INS, the module of the requisition's flow.
    EXPECT_EQ(count("select count(*) from bitacora where modulo_id = 'INS' and observaciones = 'Cancelación del Pedido'"), 1);
}

}  // namespace
}  // namespace zf::test
