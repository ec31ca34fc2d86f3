// Supplier credit notes: their ledger and stock effects, entry links, the cancellation against the ERP's
// credit rejection, the sending as credits and the lists, against a fake ERP payables service.
#include <thread>

#include "links.h"
#include "fake_cxp.h"
#include "fixtures.h"

namespace zf::test {
namespace {

// The time of day matters: the ledger is expected to keep the bare date in fecha_movimiento and
// the full timestamp in fecha_antiguedad.
constexpr const char* kFecha = "2026-03-15T10:20:00";

// The order of these columns is the order of the values in linea(), and tests reach into lines by
// position: index 12 is subtotal, and the first sixteen columns end at descripcion. Inserting a
// column in the middle shifts all of that.
const std::vector<std::pair<std::string, std::string>> kColumnas = {
    {"empresa_id", "Integer"},       {"sucursal_id", "Integer"},       {"almacen_id", "Integer"},
    {"articulo_id", "Integer"},      {"codigo_articulo", "String"},    {"unidad_medida_id", "Integer"},
    {"cantidad", "Float"},           {"costo_unitario", "Float"},      {"cantidad_ent", "Float"},
    {"costou_ent", "Float"},         {"equivalencia_um", "Float"},     {"porc_iva", "Float"},
    {"subtotal", "Float"},           {"iva", "Float"},                 {"total", "Float"},
    {"descripcion", "String"},       {"descto_unitario", "Float"},     {"nuevo_precio_compra", "Float"},
    {"descto_total", "Float"},       {"total_nuevo", "Float"},         {"fecha_antiguedad", "DateTime"},
    {"entrada_origen", "Integer"},   {"det_entrada_origen", "Integer"}};

// A line of article `articulo` (code "A<articulo>") in warehouse 5 of company 1, branch 10; the client's
// iva and total are nonsense on purpose.
Json linea(int articulo, double cantidad, double costo, double descuento = 0, int entrada = -1, int detalle = -1,
           const std::string& antiguedad = "2026-01-10T08:30:00") {
    // Quantity and cost are sent twice, as the note's and as the entry's figures, with an
    // equivalence of 1 so that both agree. The subtotal is their product and the tax rate 16. The
    // -1 defaults for the source entry and line mean that no layer is named.
    return Json::array({1, 10, 5, articulo, "A" + std::to_string(articulo), 3, cantidad, costo, cantidad, costo, 1, 16,
                        cantidad * costo, 99, 99, "ARTICULO", 0, 0, descuento, 0, antiguedad, entrada, detalle});
}

// Company 1, branch 10, warehouse 5, supplier 300 (RFC PRO850101AB1); the ERP interface points at the
// fake; "INN" cancels from "CAP" to "CAN"; the superuser's session.
class NotasCreditoTest : public ::testing::Test {
protected:
    // A new fixture object is built for each test, so the fake ERP starts with no recorded calls.
    // The company and branch come first because the rows after them refer to their ids.
    void SetUp() override {
        empresa(1);
        sucursal(10, 1, 1);
        usuario(2, "SUPERUSER");
        calls.loginAs(2, "SUPERUSER");
        sql().exec("update empresas set rfc = 'GNO010101AAA' where empresa_id = 1");
        // Our company 1 and branch 10 are known to the ERP as 70 and 700. The sending test expects
        // the translated pair in the request.
        sql().exec(R"(insert into orvantis.equivalencia_sucursales (empresa_id, sucursal_id, empresa_ov, sucursal_ov)
                      values (1, 10, 70, 700))");
        sql().exec(R"(insert into clientes (cliente_id, empresa_id, razon_social, rfc, acreedor)
                      values (300, 1, 'PROVEEDOR', 'PRO850101AB1', 'S'))");
        sql().exec(R"(insert into inventarios.inv_almacenes (almacen_id, empresa_id, sucursal_id, clave, descripcion)
                      values (5, 1, 10, 'A5', 'ALMACEN CINCO'))");
        parametro("INTHW", fake.url());
        parametro("INTHB", "10.1.1.20");
        parametro("INTCB", "clave-erp");
        snc = tipo("SNC", "S");
        entrada = tipo("CNC", "E");
        // This row is what makes a cancellation possible: from CAP the next status is CAN. A call
        // that starts from another status finds no row and is refused.
        sql().exec(R"(insert into configuracion_procesos (modulo_id, empresa_id, proceso_id, subproceso_id, estatus_actual,
                                                          estatus_siguiente, activo)
                      values ('INN', 1, 'CAN', 'CAN', 'CAP', 'CAN', true))");
        // An empty reply counts as the ERP accepting the rejection, so cancellations succeed
        // unless a test sets another answer.
        fake.answer("RechazaAbono", rpcString(""));
    }
    static void parametro(const std::string& clave, const std::string& valor) {
        sql().exec("insert into parametros (empresa_id, modulo_id, clave, valor) values (1, 'INTER', $1, $2)", clave,
                   valor);
    }
    // Returns the generated id, which the tests pass on as the movement type. The class, E or S,
    // is what the cancellation checks: it accepts an entry type and refuses an exit type.
    static int tipo(const std::string& clave, const std::string& clase) {
        return sql().value<int>(R"(insert into inventarios.inv_tipos_movtos_almacen (empresa_id, clave, descripcion, tipo)
                                   values (1, $1, 'TIPO ' || $1, $2) returning tipo_movto_id)",
                                clave, clase);
    }
    // Stock and latest ledger row of an article in warehouse 5, as one layer of entry 900, line 901.
    static void existencia(int articulo, const std::string& cantidad, const std::string& costo, const std::string& saldo) {
        // The article may already exist from an earlier call, hence the conflict clause.
        sql().exec(R"(insert into inventarios.inv_articulos (articulo_id, empresa_id, codigo_articulo, descripcion, iva,
                                                             unidad_med_consumo)
                      values ($1, 1, 'A' || $1, 'ARTICULO ' || $1, 16, 3) on conflict do nothing)",
                   articulo);
        sql().exec(R"(insert into inventarios.inv_articulos_existencias
                          (empresa_id, sucursal_id, almacen_id, articulo_id, existencia, costo_promedio)
                      values (1, 10, 5, $1, $2::numeric, $3::numeric))",
                   articulo, cantidad, costo);
        sql().exec(R"(insert into inventarios.inv_kardex
                          (empresa_id, sucursal_id, almacen_id, articulo_id, tipo, entrada, salida, existencia, costo,
                           saldo, precio_unitario, fecha_antiguedad, entrada_origen, det_entrada_origen)
                      values (1, 10, 5, $1, 'E', $2::numeric, 0, $2::numeric, $3::numeric, $4::numeric, $3::numeric,
                              '2026-01-10 08:30:00', 900, 901))",
                   articulo, cantidad, costo, saldo);
    }
    static Json params(const std::vector<Json>& lineas, bool prorrateo, const std::string& xml = "",
                       const std::string& entradas = "", bool desde = false) {
        // prorrateo decides two things at once, the type text PRO or DEV and the final flag, so
        // the two cannot disagree. The header amounts are fixed at 100, 16 and 116 whatever the
        // lines add up to. Tests replace the user at index 4 and the lines at index 16.
        return Json::array({1, 10, 5, 300, 2, 100, 16, 116, kFecha, "CAP", "OBS", "REF", "NO",
                            prorrateo ? "PRO" : "DEV", entradas, desde, clientDataset(kColumnas, lineas),
                            base64Encode(xml), "3.3", prorrateo});
    }
    int inserta(const Json& p) { return calls.result("TdmNotasCredito.InsertarNotaCredito", p)[0]; }
    // Returns the whole reply, so that a test can look at the error as well as at the result. The
    // status argument is the one the client believes the note has.
    Json cancela(int id, int tipoMovto, const std::string& estatus = "CAP") {
        return calls.reply("TdmNotasCredito.CancelarNotaCredito",
                           {1, 10, id, 2, tipoMovto, "INN", "CAN", "CAN", estatus, "2026-03-20T00:00:00"});
    }
    static std::string texto(const std::string& q) { return sql().value<std::string>(q); }
    // The ledger rows of a note, oldest first.
    static std::string kardex(int folio) {
        // Amounts are cut to two decimals to keep the expected text short. A null in any of the
        // joined columns makes the row null and string_agg drops it, so a missing row here can
        // also mean an unset column.
        return texto(R"(select string_agg(tipo || '|' || entrada::numeric(12, 2) || '|' || salida::numeric(12, 2) || '|' ||
                                           importe::numeric(12, 2) || '|' || debe::numeric(12, 2) || '|' ||
                                           haber::numeric(12, 2) || '|' || existencia::numeric(12, 2) || '|' ||
                                           costo::numeric(12, 2) || '|' || saldo::numeric(12, 2) || '|' || referencia,
                                           E'\n' order by idkdx)
                          from inventarios.inv_kardex where folio = )" + std::to_string(folio));
    }
    static std::string stock(int articulo) {
        return texto("select existencia::numeric(12, 2) || '@' || costo_promedio::numeric(12, 2) "
                     "from inventarios.inv_articulos_existencias where articulo_id = " + std::to_string(articulo));
    }
    static std::string bitacora() {
        // An empty table makes string_agg return null, which the outer coalesce turns into empty
        // text; the inner one does the same for an entry without remarks, which would otherwise
        // vanish from the list.
        return texto("select coalesce(string_agg(documento_id || '|' || estatus_anterior || '|' || estatus_actual || '|' "
                     "|| coalesce(observaciones, ''), E'\\n' order by movimiento_id), '') from bitacora");
    }
    FakeGeneraCXP fake;
    Calls calls;
    int snc = 0, entrada = 0;
};

// The return is posted as a negative entry, not as an exit. From 20 units worth 160, 4 at 12 take
// out 48, leaving 16 worth 112, so the average drops to 7. The cancellation adds the same 48 back
// and restores 20 at 8; using the current average of 7 instead would leave a wrong value.
TEST_F(NotasCreditoTest, AQuantityNoteTakesItsCostOutAndItsCancellationPutsItBack) {
    existencia(40, "20", "8", "160");
    const int id = inserta(params({linea(40, 4, 12)}, false));
    EXPECT_GT(id, 0);
    const std::string n = std::to_string(id);
    EXPECT_EQ(kardex(id), "E|-4.00|0.00|-48.00|-48.00|0.00|16.00|7.00|112.00|SNC-" + n);
    EXPECT_EQ(texto("select tipo_movto_id || '|' || fecha_movimiento || '|' || fecha_antiguedad || '|' || entrada_origen "
                    "from inventarios.inv_kardex where folio = " + n),
              std::to_string(snc) + "|2026-03-15|2026-03-15 10:20:00|-1");
    EXPECT_EQ(stock(40), "16.00@7.00");
    EXPECT_EQ(texto("select estatus || '|' || tipo || '|' || total || '|' || coalesce(encode(xml, 'escape'), 'null') "
                    "from inventarios.inv_notas_credito"),
              "CAP|DEV|116.0000|null");
    EXPECT_EQ(bitacora(), n + "||CAP|");

    const Json r = cancela(id, entrada);
    ASSERT_TRUE(r.contains("result")) << r.dump();
    // The cancellation adds a second ledger row under the same folio with the signs reversed and
    // leaves the first untouched, so the history shows both movements.
    EXPECT_EQ(stock(40), "20.00@8.00");
    EXPECT_EQ(kardex(id), "E|-4.00|0.00|-48.00|-48.00|0.00|16.00|7.00|112.00|SNC-" + n +
                              "\nE|4.00|0.00|48.00|48.00|0.00|20.00|8.00|160.00|CNC-" + n);
    EXPECT_EQ(texto("select estatus || '|' || fecha_canc from inventarios.inv_notas_credito"), "CAN|2026-03-20");
    EXPECT_EQ(bitacora(), n + "||CAP|\n" + n + "|CAP|CAN|Cancelación de la Nota de Crédito");
    auto rechazos = fake.callsOf("RechazaAbono");
    ASSERT_EQ(rechazos.size(), 1u);
    // The ERP knows the note by its id with NC in front. The sending uses the same form, so both
    // must change together.
    EXPECT_EQ(std::string(rechazos[0].at("documento_id").text().get()), "NC" + n);
    EXPECT_STREQ(rechazos[0].at("conexionDB/pass_db").text().get(), "clave-erp");
}

// A discount has no quantity. It posts 30 as a credit in an S row, taking the value from 100 to 70
// while the 10 units stay, so the ledger cost becomes 7. The stock row is not touched and still
// says 10 at 10, which means the two averages differ after such a note.
TEST_F(NotasCreditoTest, ADiscountNoteLowersTheValueAloneAndKeepsItsXml) {
    existencia(41, "10", "10", "100");
    const int id = inserta(params({linea(41, 0, 0, 30)}, true, "<cfdi:Comprobante/>"));
    EXPECT_EQ(kardex(id), "S|0.00|0.00|30.00|0.00|30.00|10.00|7.00|70.00|SNC-" + std::to_string(id));
    EXPECT_EQ(stock(41), "10.00@10.00");
    EXPECT_EQ(texto("select encode(xml, 'escape') || '|' || cfd_version || '|' || tipo from inventarios.inv_notas_credito"),
              "<cfdi:Comprobante/>|3.3|PRO");
    EXPECT_EQ(texto("select descto_total::numeric(10, 2)::text from inventarios.inv_notas_credito_detalle"), "30.00");

    // Its cancellation gives the value back and leaves the stock row as it is.
    ASSERT_TRUE(cancela(id, entrada).contains("result"));
    // The last ledger row is back to 100 for 10 units: the 30 were returned in value, with the
    // quantity unchanged.
    EXPECT_EQ(texto("select saldo::numeric(12, 2) || '|' || costo::numeric(12, 2) from inventarios.inv_kardex "
                    "order by idkdx desc limit 1"),
              "100.00|10.00");
    EXPECT_EQ(stock(41), "10.00@10.00");

    // An empty stream stores no XML.
    existencia(42, "10", "10", "100");
    inserta(params({linea(42, 0, 0, 5)}, true, ""));
    EXPECT_EQ(count("select count(*) from inventarios.inv_notas_credito where xml is null"), 1);
}

// A line whose every figure differs, as an ordinary user sends it: each lands in its own column, the tax
// and total follow from the subtotal and rate, and only a discount note keeps the discount columns.
TEST_F(NotasCreditoTest, EveryColumnOfALineIsStoredInItsOwnColumn) {
    // An ordinary user linked to company 1 sends the notes, and the stored user must be 3. Both
    // cases send the same discount figures, and the quantity note must store null for them.
    usuario(3, "CAPTURA");
    linkWithBranches(3, {1});
    Calls ordinario;
    ordinario.loginAs(3, "CAPTURA");
    struct Caso {
        bool prorrateo;
        int articulo;
        std::vector<std::pair<std::string, std::string>> descuentos;
    } casos[] = {
        {false, 43, {{"descto_unitario", "null"}, {"nuevo_precio_compra", "null"}, {"descto_total", "null"},
                     {"total_nuevo", "null"}}},
        {true, 44, {{"descto_unitario", "1.50000000"}, {"nuevo_precio_compra", "10.50000000"}, {"descto_total", "3"},
                    {"total_nuevo", "45"}}},
    };
    for (const Caso& c : casos) {
        existencia(c.articulo, "20", "8", "160");
        // Unlike linea(), the note's figures and the entry's differ: 4 at 12 against 2 at 6 with
        // an equivalence of 2. The client's 99 for tax and total must be discarded, since 16% of
        // 48 is 7.68 and the total 55.68.
        const Json l = Json::array({1, 10, 5, c.articulo, "A" + std::to_string(c.articulo), 3, 4, 12, 2, 6, 2, 16, 48,
                                    99, 99, "DESCRIPCION", 1.5, 10.5, 3, 45, "2026-01-10T08:30:00", -1, -1});
        const Json r = ordinario.reply(
            "TdmNotasCredito.InsertarNotaCredito",
            Json::array({1, 10, 5, 300, 3, 100, 16, 116, kFecha, "CAP", "OBS", "REF", "NO", c.prorrateo ? "PRO" : "DEV",
                         "", false, clientDataset(kColumnas, {l}), base64Encode(""), "3.3", c.prorrateo}));
        ASSERT_TRUE(r.contains("result")) << r.dump();
        const std::string id = std::to_string(r["result"][0].get<int>());
        std::vector<std::pair<std::string, std::string>> esperado = {
            {"nota_credito_id", id},          {"empresa_id", "1"},          {"sucursal_id", "10"},
            {"almacen_id", "5"},              {"articulo_id", std::to_string(c.articulo)},
            {"codigo_articulo", "A" + std::to_string(c.articulo)},          {"unidad_medida_id", "3"},
            {"cantidad", "4.00000000"},       {"costo_unitario", "12.00000000"}, {"cantidad_ent", "2.00000000"},
            {"costou_ent", "6.00000000"},     {"equivalencia_um", "2.00000000"}, {"porc_iva", "16.00000000"},
            {"subtotal", "48"},               {"iva", "7.68"},              {"total", "55.68"},
            {"renglon", "1"},                 {"descripcion", "DESCRIPCION"}};
        esperado.insert(esperado.end(), c.descuentos.begin(), c.descuentos.end());
        // Each case uses its own article, so the article id is enough to pick out its line. The
        // label after a failure tells which column and which kind of note was wrong.
        for (const auto& [columna, valor] : esperado)
            EXPECT_EQ(texto("select coalesce(" + columna + "::text, 'null') from inventarios.inv_notas_credito_detalle "
                            "where articulo_id = " + std::to_string(c.articulo)),
                      valor)
                << columna << (c.prorrateo ? " (descuento)" : " (cantidad)");
        // The XML is empty in both cases, yet the discount note keeps the version it was sent
        // while the quantity note stores null.
        EXPECT_EQ(texto("select usuariosis || '|' || tipo || '|' || coalesce(cfd_version, 'null') "
                        "from inventarios.inv_notas_credito where nota_credito_id = " + id),
                  std::string("3|") + (c.prorrateo ? "PRO|3.3" : "DEV|null"));
    }
}

// With zero units there is nothing to carry the 30, so no unit cost could be worked out. The
// refusal comes from the ledger step inside the insert, and the header, ledger and log must all be
// empty afterwards.
TEST_F(NotasCreditoTest, ADiscountOverNoStockIsRefusedAndLeavesNothing) {
    existencia(43, "0", "0", "0");
    EXPECT_EQ(calls.error("TdmNotasCredito.InsertarNotaCredito", params({linea(43, 0, 0, 30)}, true)),
              "TdmNotasCredito.InsertarNotaCredito. Error en TdmNotasCredito.AfectaKardex. El artículo A43 no tiene "
              "existencia en el almacén, no se puede aplicar el importe de la nota.");
    EXPECT_EQ(count("select count(*) from inventarios.inv_notas_credito"), 0);
    EXPECT_EQ(count("select count(*) from inventarios.inv_kardex where folio is not null"), 0);
    EXPECT_EQ(count("select count(*) from bitacora"), 0);
}

// Through the port, for a user of the company and branch: a line whose column the note reads is misspelt is
// refused naming it, with nothing written; the lines as they go pass, and a quantity note under average
// cost needs neither the discount nor the layer columns.
TEST_F(NotasCreditoTest, ALineLackingAColumnTheNoteReadsIsRefusedNamingIt) {
    existencia(44, "10", "2", "20");
    const int almacenista = addLoginUser("ALMACEN", "clave1");
    linkCompany(almacenista, 1);
    linkBranch(almacenista, 1, 10);
    TestServer server;
    Client cliente{server.port()};
    // The login has to succeed first, because the later calls on this client depend on its
    // session.
    ASSERT_EQ(cliente.call("TdmSAutenticacion.validarUsuario", {"ALMACEN", "clave1", 0, "", "", ""})["result"].back(),
              true);
    // Takes the ordinary parameters and swaps in the logged-in user at index 4 and the test's own
    // columns and lines at index 16.
    auto nota = [&](const std::vector<std::pair<std::string, std::string>>& columnas, const std::vector<Json>& lineas) {
        Json p = params({}, false);
        p[4] = almacenista;
        p[16] = clientDataset(columnas, lineas);
        return cliente.call("TdmNotasCredito.InsertarNotaCredito", p);
    };
    for (const std::string columna : {"empresa_id", "articulo_id", "codigo_articulo", "cantidad_ent", "costou_ent",
                                      "porc_iva", "subtotal", "descripcion"}) {
        auto columnas = kColumnas;
        // Adding an underscore keeps the column count and the values as they are, so the missing
        // name is the one thing wrong with the dataset. The list is copied afresh for each name to
        // leave the others correct.
        for (auto& c : columnas)
            if (c.first == columna) c.first += "_";
        const Json r = nota(columnas, {linea(44, 1, 2)});
        EXPECT_EQ(r.value("error", ""), "TdmNotasCredito.InsertarNotaCredito. El conjunto de datos dsDet no trae la "
                                        "columna " + columna + ", que el método lee.")
            << r.dump();
    }
    // Checked once after all eight refusals, so a partial write by any of them would show here.
    EXPECT_EQ(count("select count(*) from inventarios.inv_notas_credito"), 0);
    EXPECT_EQ(count("select count(*) from inventarios.inv_notas_credito_detalle"), 0);
    EXPECT_EQ(count("select count(*) from inventarios.inv_kardex where folio is not null"), 0);
    EXPECT_EQ(stock(44), "10.00@2.00");

    Json r = nota(kColumnas, {linea(44, 1, 2)});
    EXPECT_FALSE(r.contains("error")) << r.dump();
    // One unit at 2 leaves 9 units worth 18, so the average stays at 2; the shorter dataset that
    // follows brings it to 8 in the same way.
    EXPECT_EQ(stock(44), "9.00@2.00");
    // Without the discount and layer columns: the first sixteen, the line cut to match.
    const std::vector<std::pair<std::string, std::string>> menos(kColumnas.begin(), kColumnas.begin() + 16);
    Json corta = linea(44, 1, 2);
    // The line must have as many values as the dataset has columns, so the last seven are cut off
    // along with their columns.
    corta.erase(corta.begin() + 16, corta.end());
    r = nota(menos, {corta});
    EXPECT_FALSE(r.contains("error")) << r.dump();
    EXPECT_EQ(stock(44), "8.00@2.00");
    EXPECT_EQ(count("select count(*) from inventarios.inv_notas_credito"), 2);
}

// The ledger works from its own latest row, 5 units worth 10, and ends at 4 worth 8. The missing
// stock row is neither an error nor created by the note.
TEST_F(NotasCreditoTest, AReturnWithoutAStockRowPostsTheLedgerAlone) {
    existencia(49, "5", "2", "10");
    sql().exec("delete from inventarios.inv_articulos_existencias");
    const int id = inserta(params({linea(49, 1, 2)}, false));
    EXPECT_EQ(kardex(id), "E|-1.00|0.00|-2.00|-2.00|0.00|4.00|2.00|8.00|SNC-" + std::to_string(id));
    EXPECT_EQ(count("select count(*) from inventarios.inv_articulos_existencias"), 0);
}

TEST_F(NotasCreditoTest, LinesAreNumberedTaxedAgainAndLinkedToTheirEntriesOnce) {
    existencia(44, "10", "5", "50");
    existencia(45, "10", "5", "50");
    // The entries are inserted out of order, and the list is sent as "61, 60" with a space, so the
    // links can depend on neither. Entry 62 and its article 46 are there to be left out.
    sql().exec(R"(insert into inventarios.inv_entradas_almacen (entrada_almacen_id, empresa_id, fecha_movimiento)
                  values (61, 1, '2026-02-02'), (60, 1, '2026-02-01'), (62, 1, '2026-02-03'))");
    sql().exec(R"(insert into inventarios.inv_entradas_almacen_detalle (entrada_almacen_det_id, entrada_almacen_id, articulo_id)
                  values (601, 60, 44), (611, 61, 44), (612, 61, 45), (621, 62, 46))");
    Json a = linea(44, 1, 5), b = linea(45, 1, 5), c = linea(44, 1, 5);
    // Raising the first subtotal to 100 gives it a tax of 16 and a total of 116, while the others
    // stay at 0.80 and 5.80. The ledger goes by quantity and entry cost, so the stock still ends
    // at 8 units at 5.
    a[12] = 100;  // subtotal
    const int id = inserta(params({a, b, c}, false, "", "61, 60", true));
    EXPECT_EQ(texto(R"(select string_agg(renglon || ':' || articulo_id || ':' || iva::numeric(10, 2) || ':' ||
                                         total::numeric(10, 2), ',' order by renglon)
                         from inventarios.inv_notas_credito_detalle)"),
              "1:44:16.00:116.00,2:45:0.80:5.80,3:44:0.80:5.80");
    // Article 44 is on two lines of the note, but each matching entry line is linked once: 601 and
    // 611 for article 44, and 612 for 45.
    EXPECT_EQ(texto(R"(select string_agg(entrada_almacen_id || '/' || entrada_almacen_det_id || '/' || codigo_articulo,
                                         ',' order by entrada_almacen_det_id)
                         from inventarios.inv_notas_credito_entradas_almacen where nota_credito_id = )" +
                    std::to_string(id)),
              "60/601/A44,61/611/A44,61/612/A45");
    EXPECT_EQ(stock(44), "8.00@5.00");
}

// Goes through the refusals in the order of the steps: configuration, movement type, current
// status and then the ERP's reply. The same note is used throughout, so each failed attempt has to
// leave it ready to be cancelled by the last one.
TEST_F(NotasCreditoTest, CancellationRefusalsAndTheErpAnswers) {
    existencia(46, "20", "8", "160");
    const int id = inserta(params({linea(46, 4, 12)}, false));
    const std::string n = std::to_string(id);
    const std::string nota = "select estatus from inventarios.inv_notas_credito";

    // Before the ERP is asked: no next status, a type that is not an entry.
    EXPECT_EQ(cancela(id, entrada, "AUT")["error"],
              "Error en TdmNotasCredito.CancelarNotaCredito. No se encontró la configuración para el estatus siguiente "
              "del proceso de cancelación");
    EXPECT_EQ(cancela(id, snc)["error"],
              "Error en TdmNotasCredito.CancelarNotaCredito. El tipo de movimiento de la cancelación debe ser de "
              "entrada.");
    // Another user got there first.
    sql().exec("update inventarios.inv_notas_credito set estatus = 'REV'");
    // The client still says CAP while the row says REV. The stored status is compared with the one
    // sent, so a cancellation based on an old screen is stopped.
    EXPECT_EQ(cancela(id, entrada)["error"],
              "Error en TdmNotasCredito.CancelarNotaCredito. El estatus de la nota de crédito ha cambiado, porque fue "
              "procesado por otro usuario, no se puede ejecutar el proceso. Vuelva a ejecutar la consulta para ver "
              "los registros actualizados.");
    sql().exec("update inventarios.inv_notas_credito set estatus = 'CAP'");
    // None of the three refusals above may reach the ERP, because a rejection made there would
    // have no local counterpart.
    EXPECT_EQ(fake.callsOf("RechazaAbono").size(), 0u);

    // A refusal of the ERP leaves the note and logs the reply.
    fake.answer("RechazaAbono", rpcString("E500"));
    EXPECT_EQ(cancela(id, entrada)["error"],
              "Error en TdmNotasCredito.CancelarNotaCredito. TdmNotasCredito.CancelarNotaCredito. No se pudo hacer la "
              "cancelación. E500");
    // The note and stock stay as they were, but the log row with the reply E500 is kept, from CAP
    // to CAP. The log must therefore survive the failure that undoes the rest.
    EXPECT_EQ(texto(nota), "CAP");
    EXPECT_EQ(stock(46), "16.00@7.00");
    EXPECT_EQ(bitacora(), n + "||CAP|\n" + n + "|CAP|CAP|E500");

    // The ERP down: nothing changes and nothing is logged.
    fake.answerRaw("RechazaAbono", FakeHttpResponse::text(500, "caido"));
    EXPECT_FALSE(cancela(id, entrada).contains("result"));
    EXPECT_EQ(texto(nota), "CAP");
    // Still the two rows from the insert and the E500 reply: an HTTP failure adds no third.
    EXPECT_EQ(count("select count(*) from bitacora"), 2);

    // V03500 says the credit was already rejected, and this counts as success. It lets a
    // cancellation be repeated when the ERP had done its part and the note had not been changed.
    fake.answer("RechazaAbono", rpcString("V03500 ya rechazado"));
    ASSERT_TRUE(cancela(id, entrada).contains("result"));
    EXPECT_EQ(texto(nota), "CAN");
    EXPECT_EQ(stock(46), "20.00@8.00");
}

// The fake's delay keeps the first request waiting so that the second cancellation arrives while
// it is in progress. It must not ask the ERP as well: one call, one success, and two ledger rows
// in all, the note's and a single reversal. A second reversal would take the stock to 24.
TEST_F(NotasCreditoTest, TwoConcurrentCancellationsAskTheErpOnce) {
    existencia(47, "20", "8", "160");
    const int id = inserta(params({linea(47, 4, 12)}, false));
    fake.delay(300);
    // Sized before the threads start, so each writes to its own element and the vector never
    // reallocates under them.
    std::vector<Json> r(2);
    std::vector<std::thread> hilos;
    for (int i = 0; i < 2; ++i)
        hilos.emplace_back([&, i] {
            Calls c;
            c.loginAs(2, "SUPERUSER");
            r[i] = c.reply("TdmNotasCredito.CancelarNotaCredito",
                           {1, 10, id, 2, entrada, "INN", "CAN", "CAN", "CAP", "2026-03-20T00:00:00"});
        });
    for (auto& h : hilos) h.join();
    EXPECT_EQ(fake.callsOf("RechazaAbono").size(), 1u);
    EXPECT_EQ(int(r[0].contains("result")) + int(r[1].contains("result")), 1) << r[0].dump() << r[1].dump();
    EXPECT_EQ(stock(47), "20.00@8.00");
    EXPECT_EQ(count("select count(*) from inventarios.inv_kardex where folio = " + std::to_string(id)), 2);
}

TEST_F(NotasCreditoTest, UnderFifoALineMustNameAnOpenLayerHoldingItsQuantity) {
    // Inserted directly because parametro() files its rows under the INTER module, and this one
    // names no module.
    sql().exec("insert into parametros (empresa_id, clave, valor) values (1, 'METCS', 'PEPS')");
    existencia(48, "10", "12", "120");
    struct Caso {
        const char* nombre;
        Json linea;
    } casos[] = {
        {"otra entrada", linea(48, 4, 12, 0, 899, 901)},
        {"otro renglón", linea(48, 4, 12, 0, 900, 902)},
        {"otra fecha", linea(48, 4, 12, 0, 900, 901, "2026-01-11T08:30:00")},
        {"otro precio", linea(48, 4, 11, 0, 900, 901)},
        {"más de lo que queda", linea(48, 11, 12, 0, 900, 901)},
    };
    for (const Caso& c : casos)
        EXPECT_EQ(calls.error("TdmNotasCredito.InsertarNotaCredito", params({c.linea}, false)),
                  "TdmNotasCredito.InsertarNotaCredito. La capa de costo indicada para el artículo A48 no existe o no "
                  "tiene la cantidad a devolver.")
            << c.nombre;
    EXPECT_EQ(count("select count(*) from inventarios.inv_notas_credito"), 0);

    const int id = inserta(params({linea(48, 4, 12, 0, 900, 901)}, false));
    EXPECT_EQ(texto("select fecha_antiguedad || '|' || entrada_origen || '|' || det_entrada_origen from "
                    "inventarios.inv_kardex where folio = " + std::to_string(id)),
              "2026-01-10 08:30:00|900|901");
    // The cancellation puts the quantity back into that layer.
    ASSERT_TRUE(cancela(id, entrada).contains("result"));
    // Both rows carry the same date, entry and line, -4 and then 4, so the layer is whole again. A
    // cancellation posted with its own date would open a new layer instead.
    EXPECT_EQ(texto(R"(select string_agg(entrada::numeric(10, 2) || '|' || fecha_antiguedad || '|' || entrada_origen || '|' ||
                                         det_entrada_origen, ',' order by idkdx)
                         from inventarios.inv_kardex where folio = )" + std::to_string(id)),
              "-4.00|2026-01-10 08:30:00|900|901,4.00|2026-01-10 08:30:00|900|901");
}

// The insert with the interface and its online generation on.
class EnLineaTest : public NotasCreditoTest {
protected:
    // The base setup comes first, since these parameters belong to the company it creates. Without
    // the two switches an insert sends nothing, and the plain fixture relies on that when it sends
    // its notes by hand.
    void SetUp() override {
        NotasCreditoTest::SetUp();
        parametro("INTAC", "S");
        parametro("INTGL", "S");
    }
};

TEST_F(EnLineaTest, TheSavedNoteGoesAsACreditAtOnce) {
    existencia(50, "10", "10", "100");
    // The answer must be in place before the insert, because the sending happens inside it. The
    // note's id is not known yet, so the reply uses 0.
    fake.answer("GeneraAbonos", respuestasCxP({{0, ""}}));
    // The XML starts with a UTF-8 byte order mark and an XML declaration. Both must be gone from
    // what is sent, because a declaration is not allowed in the middle of another XML document.
    const int id = inserta(params({linea(50, 0, 0, 5)}, true, "\xEF\xBB\xBF<?xml version=\"1.0\"?><cfdi:Comprobante/>"));
    auto posts = fake.callsOf("GeneraAbonos");
    ASSERT_EQ(posts.size(), 1u);
    const SoapCall& c = posts[0];
    EXPECT_STREQ(c.at("sistema_id").text().get(), "OV");
    pugi::xml_node a = c.at("abonos").first_child();
    EXPECT_EQ(std::string(a.child("documento_id").text().get()), "NC" + std::to_string(id));
    EXPECT_EQ(a.child("abono_id").text().as_int(), id);
    EXPECT_STREQ(a.child("tipo_aplicacion").text().get(), "I");
    EXPECT_STREQ(a.child("tipo_abono").text().get(), "NOCRE");
    EXPECT_STREQ(a.child("empresa_id").text().get(), "70");
    EXPECT_STREQ(a.child("sucursal_id").text().get(), "700");
    EXPECT_STREQ(a.child("empresa_rfc").text().get(), "GNO010101AAA");
    EXPECT_STREQ(a.child("socio_negocio_rfc").text().get(), "PRO850101AB1");
    // The amount is the header total of 116, not the 5 of discount on the line.
    EXPECT_STREQ(a.child("importe").text().get(), "116");
    EXPECT_STREQ(a.child("xml").text().get(), "<cfdi:Comprobante/>");
    EXPECT_STREQ(a.child("xmlversion").text().get(), "3.3");
}

// The sending is a separate step from the saving: when the ERP fails, the insert still returns the
// id and the note stays at NO, so it can be sent later. The cause is found in the log under the
// method's prefix; the rest of the text is not fixed, hence the pattern.
TEST_F(EnLineaTest, AFailedSendingKeepsTheNoteAndLogsTheCause) {
    existencia(51, "10", "10", "100");
    fake.answerRaw("GeneraAbonos", FakeHttpResponse::text(500, "caido"));
    const int id = inserta(params({linea(51, 0, 0, 5)}, true));
    EXPECT_GT(id, 0);
    EXPECT_EQ(texto("select enviado_cxp from inventarios.inv_notas_credito"), "NO");
    EXPECT_EQ(count("select count(*) from bitacora where modulo_id = 'INN' and estatus_anterior = 'CAP' and "
                    "observaciones like 'Error en TdmNotasCredito.Enviar_a_Abonos. %'"),
              1);
}

TEST_F(NotasCreditoTest, ACreditTheErpAlreadyHoldsIsMarkedSentWithItsText) {
    existencia(52, "10", "10", "100");
    const int a = inserta(params({linea(52, 0, 0, 5)}, true));
    const int b = inserta(params({linea(52, 0, 0, 5)}, true));
    // The replies are matched to the notes by id. A V01020 means the ERP already has the credit,
    // so that note becomes SI just as if it had been accepted now; any other error text, such as
    // E77, makes it RE.
    fake.answer("GeneraAbonos", respuestasCxP({{a, "V01020 El abono ya existe en Q7"}, {b, "E77 socio inexistente"}}));
    const Json r = calls.result("TdmNotasCredito.Enviar_a_Abonos",
                                {1, 10, 2, "ZF", std::to_string(a) + "," + std::to_string(b), kFecha, false});
    // The dataset cuts the text at 20 characters, while the log keeps it complete, as the query on
    // bitacora below shows.
    EXPECT_EQ(column(r[0], "error"), "V01020 El abono ya e,E77 socio inexistent");
    EXPECT_EQ(texto("select string_agg(enviado_cxp, ',' order by nota_credito_id) from inventarios.inv_notas_credito"),
              "SI,RE");
    EXPECT_EQ(count("select count(*) from bitacora where observaciones = 'V01020 El abono ya existe en Q7'"), 1);
    // Nothing left pending: no request, no dataset.
    sql().exec("update inventarios.inv_notas_credito set enviado_cxp = 'SI'");
    EXPECT_TRUE(calls.result("TdmNotasCredito.Enviar_a_Abonos", {1, 10, 2, "ZF", std::to_string(a), kFecha, false})[0]
                    .is_null());
    // The total is still one, from the first sending: notes already marked SI are filtered out
    // before a request is built.
    EXPECT_EQ(fake.callsOf("GeneraAbonos").size(), 1u);

    // The list marks.
    sql().exec("update inventarios.inv_notas_credito set enviado_cxp = 'NO'");
    // Marking by list touches the ids it is given, here b alone; the next call marks a single
    // note, so a and b must end with different values.
    calls.result("TdmNotasCredito.actualiza_listaenviadoacxp", {1, 10, 2, std::to_string(b), "NE", kFecha});
    calls.result("TdmNotasCredito.actualiza_enviadoacxp", {a, "YE"});
    EXPECT_EQ(texto("select string_agg(enviado_cxp, ',' order by nota_credito_id) from inventarios.inv_notas_credito"),
              "YE,NE");
    EXPECT_FALSE(calls.reply("TdmNotasCredito.actualiza_reenviadoacxp", {a, "SI"}).contains("result"));
}

TEST_F(NotasCreditoTest, XmlListsAndLookups) {
    existencia(53, "10", "10", "100");
    const int id = inserta(params({linea(53, 1, 10)}, false, "<cfdi:Ignorado/>"));
    // A quantity note drops the XML it was sent, and reading it gives empty text. The upload of an
    // empty file that follows must not store the version 4.0 either; the third call, with real
    // content, does store both.
    EXPECT_EQ(calls.result("TdmNotasCredito.recuperaxml", {id})[0], "");
    calls.result("TdmNotasCredito.actualizaxml", {id, base64Encode(""), "4.0"});
    EXPECT_EQ(count("select count(*) from inventarios.inv_notas_credito where xml is null and cfd_version is null"), 1);
    calls.result("TdmNotasCredito.actualizaxml", {id, base64Encode("<cfdi:Comprobante/>"), "3.3"});
    EXPECT_EQ(calls.result("TdmNotasCredito.recuperaxml", {id})[0], "<cfdi:Comprobante/>");

    // Start and end are the same midnight, yet the note of 10:20 that day is found, so the end
    // date covers its whole day. The zeros and the empty type leave those filters open.
    Json l = calls.result("TdmNotasCredito.ObtenerNotasCredito",
                          {1, 0, 0, 0, 2, "2026-03-15T00:00:00", "2026-03-15T00:00:00", "", "ZF"});
    EXPECT_EQ(column(l[0], "nota_credito_id"), std::to_string(id));
    EXPECT_EQ(column(l[0], "almacen"), "ALMACEN CINCO");
    EXPECT_EQ(column(l[0], "cliente"), "PROVEEDOR");
    EXPECT_EQ(column(l[0], "tienecfdi"), "1");
    EXPECT_EQ(column(l[0], "tieneadjunto"), "0");
    Json d = calls.result("TdmNotasCredito.ObtenerNotasCreditoDet",
                          {1, 10, 5, 300, 2, "2026-03-01T00:00:00", "2026-03-31T00:00:00", "DEV", "ZF"});
    EXPECT_EQ(column(d[0], "articulo"), "ARTICULO 53");
    // The range starts the day after the note, so neither a type nor the empty type may bring it
    // back.
    for (const char* t : {"PRO", ""}) {
        Json v = calls.result("TdmNotasCredito.ObtenerNotasCredito",
                              {1, 0, 0, 0, 2, "2026-03-16T00:00:00", "2026-03-31T00:00:00", t, "ZF"});
        EXPECT_EQ(column(v[0], "nota_credito_id"), "") << t;
    }
    // Another user's view is not the session's to ask for.
    Calls otro;
    otro.loginAs(9, "OTRO");
    test::linkCompanies(9, {1});
    // The call names user 2 while the session belongs to user 9. Having access to the company is
    // not enough; the two must be the same.
    EXPECT_EQ(otro.error("TdmNotasCredito.ObtenerNotasCredito",
                         {1, 0, 0, 0, 2, "2026-03-15T00:00:00", "2026-03-15T00:00:00", "", "ZF"}),
              "Error en TdmNotasCredito.ObtenerNotasCredito. El usuario indicado no es el usuario de la sesión.");

    // The editing providers: the note, and its lines with the client's working columns.
    auto nota = table(calls.result("TdmNotasCredito.AS_GetRecords", {"dspNotasCreditoEdit", {{"nota_credito_id", id}}})[0]);
    ASSERT_EQ(nota->rowCount(), 1u);
    EXPECT_EQ(nota->cell(0, "referencia").asString(), "REF");
    auto lineas =
        table(calls.result("TdmNotasCredito.AS_GetRecords", {"dspNotasCreditoDetEdit", {{"nota_credito_id", id}}})[0]);
    ASSERT_EQ(lineas->rowCount(), 1u);
    EXPECT_FALSE(lineas->cell(0, "nota_credito_det_id").isNull());
    EXPECT_EQ(lineas->cell(0, "procesar").asInt(), 0);
    // The zero is a starting value for the client to fill in, not the warehouse stock, which is 9
    // after this note.
    EXPECT_EQ(lineas->cell(0, "existencia").asDouble(), 0.0);

    Json t = calls.result("TdmNotasCredito.ObtenerTiposNotasTODAS");
    EXPECT_EQ(column(t[0], "clave"), ",CAN,DEV,IMP,PRO");
    EXPECT_EQ(column(t[0], "descripcion"), "TODOS,CANTIDAD,DEVOLUCION,IMPORTE,IMPORTE (DESCUENTO)");
    EXPECT_EQ(column(calls.result("TdmNotasCredito.ObtenerTiposNotas")[0], "clave"), "DEV,IMP,CAN");

    // True means that the stored status is no longer the one the client sent. The note is at CAP,
    // so asking with CAP gives false and asking with CAN gives true.
    EXPECT_EQ(calls.result("TdmNotasCredito.CheckCambioEstatusNota", {id, "CAP"})[0], false);
    EXPECT_EQ(calls.result("TdmNotasCredito.CheckCambioEstatusNota", {id, "CAN"})[0], true);
    EXPECT_EQ(calls.result("TdmNotasCredito.getEstatusSiguiente", {1, "INN", "CAN", "CAN", "CAP"})[0], "CAN");
    // Without the INTMB parameter the answer is empty text, not an error; the same call returns
    // the value once the row exists.
    EXPECT_EQ(calls.result("TdmNotasCredito.obtieneMotorBD", {1})[0], "");
    parametro("INTMB", "POSTGRES");
    EXPECT_EQ(calls.result("TdmNotasCredito.obtieneMotorBD", {1})[0], "POSTGRES");
}

}  // namespace
}  // namespace zf::test
