// Warehouse entries and exits: the ledger, stock rows, layers, orders, supplier prices and fulfilments
// they move, through the dispatcher.
#include <thread>

#include "movimientos.h"
#include "../support/fixtures.h"
#include "../support/links.h"

namespace zf::test {
namespace {

// The line sends 2 boxes of 12 at 120 each. Stock, ledger and the entry line's por_surtir all
// count consumption units, 2 * 12 = 24, while the order counts boxes, so its pending quantity
// falls from 5 to 3. A change to the unit conversion has to keep these two scales apart.
TEST_F(MovimientosTest, APurchaseLineInBoxesReceivesConsumptionUnitsAndMovesItsOrder) {
    int o = orden("AU3", {5});
    int id = entra(compra, {lineaEntrada(1, 2, 120, 12)}, std::to_string(o));
    EXPECT_EQ(existencia(1), "24");
    EXPECT_EQ(ultimoKardex(1), "24");
    EXPECT_EQ(texto("select trim_scale(por_surtir)::text || '|' || renglon from inventarios.inv_entradas_almacen_detalle"),
              "24|1");
    EXPECT_EQ(texto("select trim_scale(por_recibir)::text from inventarios.inv_ordenes_compra_det"), "3");
    EXPECT_EQ(count("select count(*) from inventarios.inv_entradas_almacen_ordenes_compra where entrada_almacen_id = " +
                    std::to_string(id)), 1);
    EXPECT_EQ(count("select count(*) from inventarios.inv_entradas_ordenes"), 1);
    // The order was created as AU3. One partial entry moves it to REA, and PAR records that 3
    // boxes are still due; the header also keeps the id of the entry that received it.
    EXPECT_EQ(texto("select estatus || '|' || subestatus || '|' || entrada_almacen_id from inventarios.inv_ordenes_compra"),
              "REA|PAR|" + std::to_string(id));
    // Concatenating a null in PostgreSQL gives null, so the empty place between INE and CAP shows
    // that a new document logs its former status as empty text, not as null.
    EXPECT_EQ(texto("select modulo_id || '|' || estatus_anterior || '|' || estatus_actual || '|' || documento_id "
                    "from bitacora"),
              "INE||CAP|" + std::to_string(id));
    // Without peps() the ledger row points to no layer and carries -1 as entrada_origen. The FIFO
    // test below expects the entry's own id in the same column.
    EXPECT_EQ(texto("select referencia || '|' || entrada_origen from inventarios.inv_kardex"),
              "EC-" + std::to_string(id) + "|-1");
}

// Both cases start from two lines of 5. A quantity of 7 fills the first and takes 2 from the
// second, leaving 0 and 3, so the order stays PAR. A quantity of 12 fills both, the remaining 2 go
// nowhere, and pending stops at 0 instead of going to -2.
TEST_F(MovimientosTest, AQuantityIsAppliedToTheOldestOrderLinesAndTheExcessIsNotApplied) {
    struct Caso {
        double cantidad;
        const char* pendientes;
        const char* subestatus;
    };
    for (Caso c : {Caso{7, "0,3", "PAR"}, Caso{12, "0,0", "REC"}}) {
        // The query below joins the pending quantities of every order line in the table, so the
        // lines of the previous case must go first. The order headers stay, which is why the
        // subestatus query filters by order id.
        sql().exec("delete from inventarios.inv_ordenes_compra_det");
        int o = orden("AU3", {5, 5});
        entra(compra, {lineaEntrada(1, c.cantidad, 10)}, std::to_string(o));
        EXPECT_EQ(texto("select string_agg(trim_scale(por_recibir)::text, ',' order by orden_compra_det_id) "
                        "from inventarios.inv_ordenes_compra_det"),
                  c.pendientes);
        EXPECT_EQ(texto("select subestatus from inventarios.inv_ordenes_compra where orden_compra_id = " + std::to_string(o)),
                  c.subestatus);
    }
}

// REA is the status an order has after it was received, so a second entry against it must fail.
// The message names the offending order out of the two ids sent, and the checks after it show that
// the header, ledger, stock row and pending quantity are all as they were before the call.
TEST_F(MovimientosTest, AnOrderAlreadyReceivedFailsTheEntryAndNothingIsWritten) {
    int o = orden("REA", {5});
    Json r = entrada(compra, {lineaEntrada(1, 2, 10)}, "7," + std::to_string(o));
    ASSERT_TRUE(r.contains("error"));
    std::string esperado = "TdmMovimientosAlmacen.InsertarEntradaAlmacen. El estatus de la orden de compra " +
                           std::to_string(o) + " cambió.";
    EXPECT_EQ(r["error"], esperado);
    EXPECT_EQ(count("select count(*) from inventarios.inv_entradas_almacen"), 0);
    EXPECT_EQ(count("select count(*) from inventarios.inv_kardex"), 0);
    // The expected value is the empty text and not "0": no stock row was created for the article,
    // as opposed to one holding zero.
    EXPECT_EQ(existencia(1), "");
    EXPECT_EQ(texto("select trim_scale(por_recibir)::text from inventarios.inv_ordenes_compra_det"), "5");
    // The order list is parsed even when the entry has no lines, so a value that is not an integer
    // fails the call and is quoted in the message.
    EXPECT_EQ(entrada(compra, {}, "x")["error"], "TdmMovimientosAlmacen.InsertarEntradaAlmacen. 'x' no es un valor entero válido");
}

TEST_F(MovimientosTest, AnOrderOfTwelveOverLinesOfFiveEndsReceived) {
    int o = orden("AU3", {5, 5});
    entra(compra, {lineaEntrada(1, 12, 10)}, std::to_string(o));
    EXPECT_EQ(texto("select subestatus from inventarios.inv_ordenes_compra"), "REC");
    // One entry against one order leaves two link rows here, one for each order line that took
    // part of the quantity: 12 splits into 5 and 5. The excess of 2 adds no third row.
    EXPECT_EQ(count("select count(*) from inventarios.inv_entradas_almacen_ordenes_compra"), 2);
}

// The first purchase creates the supplier's price row with priority 1. Repeating the price of 10
// writes no history; moving to 12 overwrites the row and sends the replaced price, 10, to history
// with the user who made the change. The number of supplier rows stays at one throughout.
TEST_F(MovimientosTest, OnlyAChangedSupplierPriceGoesToHistory) {
    entra(compra, {lineaEntrada(1, 1, 10)});
    EXPECT_EQ(texto("select trim_scale(precio)::text || '|' || prioridad from inventarios.inv_articulos_proveedores"), "10|1");
    entra(compra, {lineaEntrada(1, 1, 10)});
    EXPECT_EQ(count("select count(*) from inventarios.inv_articulos_historial_precios"), 0);
    entra(compra, {lineaEntrada(1, 1, 12)});
    EXPECT_EQ(texto("select trim_scale(precio)::text from inventarios.inv_articulos_proveedores"), "12");
    EXPECT_EQ(texto("select trim_scale(precio)::text || '|' || usuario_id from inventarios.inv_articulos_historial_precios"),
              "10|2");
    EXPECT_EQ(count("select count(*) from inventarios.inv_articulos_proveedores"), 1);
}

// Two layers, 4 at 6 and 8 at 7, are emptied by an exit of 12. Returns refill them in reverse: the
// first return of 3 goes to the layer at 7, leaving room for 5 there, so the next return of 6
// splits into 5 at 7 and 1 at 6. Stock ends at 12 - 12 + 3 + 6 = 9.
TEST_F(MovimientosTest, UnderFifoAnEntryOpensItsLayerAndAReturnGoesBackIntoTheLayersTakenLast) {
    peps();
    int e1 = entra(compra, {lineaEntrada(1, 4, 6)});
    // Backdates the first layer so that the two have different ages and the order of consumption
    // is fixed. It must run before the second entry, because the update has no filter and would
    // give both rows the same date.
    sql().exec("update inventarios.inv_kardex set fecha_antiguedad = '2026-11-01'");
    int e2 = entra(compra, {lineaEntrada(1, 8, 7)});
    // Under FIFO an entry is its own origin: the ledger row carries the entry's id and its detail
    // line's id, which is what later movements use to find the layer.
    EXPECT_EQ(texto("select string_agg(entrada_origen || '/' || det_entrada_origen, ',' order by idkdx) from inventarios.inv_kardex"),
              std::to_string(e1) + "/" + texto("select min(entrada_almacen_det_id)::text from inventarios.inv_entradas_almacen_detalle") +
                  "," + std::to_string(e2) + "/" +
                  texto("select max(entrada_almacen_det_id)::text from inventarios.inv_entradas_almacen_detalle"));
    Json s = salida(consumo, {lineaSalida(1, 12)});
    ASSERT_TRUE(s.contains("result")) << s.dump();
    // Taken after the purchases, since going from 6 to 7 is itself a price change. Comparing
    // against this count isolates what the returns do.
    const int64_t historial = count("select count(*) from inventarios.inv_articulos_historial_precios");
    int sal = s["result"][0];
    entra(devolucion, {lineaEntrada(1, 3, 7)}, "", sal);
    int dev = entra(devolucion, {lineaEntrada(1, 6, 7)}, "", sal);
    EXPECT_EQ(texto("select string_agg(trim_scale(entrada)::text || '@' || trim_scale(precio_unitario)::text || '/' || salida_origen, "
                    "',' order by idkdx) from inventarios.inv_kardex where folio = " + std::to_string(dev) + " and tipo = 'E'"),
              "5@7/" + std::to_string(sal) + ",1@6/" + std::to_string(sal));
    EXPECT_EQ(existencia(1), "9");
    EXPECT_EQ(ultimoKardex(1), "9");
    // Returns never touch supplier prices.
    EXPECT_EQ(count("select count(*) from inventarios.inv_articulos_historial_precios"), historial);
}

// An ordinary user's exit: each value of the call lands in its own column of the header.
TEST_F(MovimientosTest, AnExitHeaderKeepsEachValueSentInItsOwnColumn) {
    sql().exec(R"(insert into inventarios.inv_almacenes (almacen_id, empresa_id, sucursal_id, clave, descripcion)
                  values (5, 1, 10, 'A5', 'ALMACEN CINCO'))");
    sql().exec(R"(insert into inventarios.inv_centros_consumo (centro_consumo_id, empresa_id, sucursal_id, almacen_id, clave)
                  values (40, 1, 10, 5, 'C40'))");
    const int e = entra(compra, {lineaEntrada(1, 10, 5)});
    // The entry and the requisition exist so that the call can carry real ids for both, and so
    // that there is stock to issue.
    const Requisicion q;
    usuario(3, "CAPTURA");
    linkWithBranches(3, {1});
    Calls ordinario;
    ordinario.loginAs(3, "CAPTURA");
    // Cost centre, department and area go as 71, 72 and 73, and the client as 900, so two swapped
    // parameters show up as a wrong value in a named column. The user is 3, an ordinary one, and
    // must match the session that sends the call.
    const Json r = ordinario.reply("TdmMovimientosAlmacen.InsertarSalidaAlmacen",
                                   Json::array({1, 10, 5, 40, consumo, 3, q.id, e, 71, 72, 73, 900, 20, kFecha, "CAP",
                                                "OBSERVA", "REF-9", "NE", clientDataset(kLineaSalida, {lineaSalida(1, 2)})}));
    ASSERT_TRUE(r.contains("result")) << r.dump();
    const std::string id = std::to_string(r["result"][0].get<int>());
    const std::vector<std::pair<std::string, std::string>> esperado = {
        {"empresa_id", "1"},        {"sucursal_id", "10"},         {"almacen_id", "5"},
        {"centro_consumo_id", "40"}, {"fecha_movimiento", "2026-12-01"}, {"estatus", "CAP"},
        {"observaciones", "OBSERVA"}, {"tipo_movto_id", std::to_string(consumo)}, {"usuariosis", "3"},
        {"requisicion_id", std::to_string(q.id)}, {"centro_costos", "71"}, {"departamento", "72"},
        {"area", "73"},             {"entrada_almacen_id", std::to_string(e)}, {"cliente_id", "900"},
        {"referencia", "REF-9"},    {"enviado_cxp", "NE"},         {"momento is not null", "true"}};
    // The first part of each pair is spliced into the query as an SQL expression, which lets
    // "momento is not null" sit among plain column names. The coalesce turns a null column into
    // the word null, so the failure reports a readable value along with the column.
    for (const auto& [columna, valor] : esperado)
        EXPECT_EQ(texto("select coalesce((" + columna + ")::text, 'null') from inventarios.inv_salidas_almacen "
                        "where salida_almacen_id = " + id),
                  valor)
            << columna;
}

// The check runs line by line against what the earlier lines of the same exit have left. With 3 in
// stock, one line of 5 reports 3 and 5; two lines of 2 fail on the second, which finds 1. The
// first line had already passed, so its effects have to be undone with the rest.
TEST_F(MovimientosTest, AnExitBeyondTheStockFailsWithTheStockTextAndWritesNothing) {
    entra(compra, {lineaEntrada(1, 3, 10)});
    const std::string texto5 =
        "TdmMovimientosAlmacen.InsertarSalidaAlmacen. La existencia del articulo ARTICULO 1 es menor a la cantidad a la "
        "que desea darle salida, revise la información.\n\r  Existencia: 3\n\r  Cantidad: 5";
    EXPECT_EQ(salida(consumo, {lineaSalida(1, 5)})["error"], texto5);
    EXPECT_EQ(salida(consumo, {lineaSalida(1, 2), lineaSalida(1, 2)})["error"],
              "TdmMovimientosAlmacen.InsertarSalidaAlmacen. La existencia del articulo ARTICULO 1 es menor a la cantidad a "
              "la que desea darle salida, revise la información.\n\r  Existencia: 1\n\r  Cantidad: 2");
    EXPECT_EQ(count("select count(*) from inventarios.inv_salidas_almacen"), 0);
    EXPECT_EQ(count("select count(*) from inventarios.inv_kardex where tipo = 'S'"), 0);
    EXPECT_EQ(existencia(1), "3");
    Json ok = salida(consumo, {lineaSalida(1, 2)});
    ASSERT_TRUE(ok.contains("result")) << ok.dump();
    // The header total is the cost without tax, 2 * 10 = 20. The detail line adds the tax itself:
    // 16% of 20 is 3.2, giving 23.2.
    EXPECT_EQ(texto("select trim_scale(total)::text || '|' || estatus from inventarios.inv_salidas_almacen"), "20|CAP");
    EXPECT_EQ(texto("select trim_scale(importe)::text || '|' || trim_scale(iva)::text || '|' || trim_scale(total)::text || '|' || "
                    "unidad_medida_id from inventarios.inv_salidas_almacen_detalle"),
              "20|3.2|23.2|3");
    EXPECT_EQ(texto("select modulo_id || '|' || estatus_actual from bitacora where modulo_id = 'ISA'"), "ISA|CAP");
    EXPECT_EQ(existencia(1), "1");
}

// Either exit of 8 fits in a stock of 10, but not both. The one that loses must report a stock of
// 2, which proves it read the quantity after the winner's exit and not the 10 that both could see
// at the start.
TEST_F(MovimientosTest, TwoConcurrentExitsCannotIssueMoreThanTheStock) {
    peps();
    entra(compra, {lineaEntrada(1, 10, 5)});
    Json respuestas[2];
    std::thread hilos[2];
    for (int i = 0; i < 2; ++i)
        hilos[i] = std::thread([&, i] {
            // Each thread opens its own session and writes to its own slot of the array, so the
            // replies need no lock; they are read after both threads are joined.
            Calls c;
            c.loginAs(2, "SUPERUSER");
            respuestas[i] = c.reply("TdmMovimientosAlmacen.InsertarSalidaAlmacen", salidaParams(consumo, {lineaSalida(1, 8)}));
        });
    for (auto& h : hilos) h.join();
    int ok = respuestas[0].contains("result") + respuestas[1].contains("result");
    EXPECT_EQ(ok, 1) << respuestas[0].dump() << respuestas[1].dump();
    const Json& falla = respuestas[0].contains("error") ? respuestas[0] : respuestas[1];
    EXPECT_EQ(falla.value("error", ""),
              "TdmMovimientosAlmacen.InsertarSalidaAlmacen. La existencia del articulo ARTICULO 1 es menor a la cantidad a "
              "la que desea darle salida, revise la información.\n\r  Existencia: 2\n\r  Cantidad: 8");
    // The layer list offered to the client has to agree with the stock row: one layer of 10 less
    // the single accepted exit of 8.
    Json capas = calls.result("TdmMovimientosAlmacen.base_existencia_lista", {1, 10, 5, "1"});
    EXPECT_EQ(texto("select trim_scale(" + column(capas[0], "cantidad") + "::numeric)::text"), "2");
    EXPECT_EQ(existencia(1), "2");
}

// The two headers carry client ids 1 and 2, and the last argument of lineaSalida ties each line to
// its header. Entry a has its 4 units issued in full and becomes SUR; entry b gives 1 of 4 and
// becomes PAR. Each must list the key of its own exit, not the whole batch.
TEST_F(MovimientosTest, ABatchOfFulfilmentExitsListsEachKeyOnItsOwnEntry) {
    int a = entra(compra, {lineaEntrada(1, 4, 10)});
    int b = entra(compra, {lineaEntrada(2, 4, 10)});
    const std::vector<std::pair<std::string, std::string>> cabecera = {
        {"id", "Integer"},           {"empresa_id", "Integer"},   {"sucursal_id", "Integer"},
        {"almacen_id", "Integer"},   {"centro_consumo_id", "Integer"}, {"tipo_movto_id", "Integer"},
        {"usuariosis", "Integer"},   {"requisicion_id", "Integer"}, {"entrada_almacen_id", "Integer"},
        {"total", "Float"},          {"fecha_movimiento", "DateTime"}, {"estatus", "String"}};
    Json h = clientDataset(cabecera, {Json::array({1, 1, 10, 5, 40, surtido, 2, 0, a, 0, kFecha, "CAP"}),
                                      Json::array({2, 1, 10, 5, 40, surtido, 2, 0, b, 0, kFecha, "CAP"})});
    Json d = clientDataset(kLineaSalida, {lineaSalida(1, 4, 1), lineaSalida(2, 1, 2)});
    Json r = calls.result("TdmMovimientosAlmacen.InsertarSalidas", {h, d});
    // The batch creates the only two exits in the table, so the minimum and maximum are the first
    // and second keys. The reply joins them in that order with a comma and a space.
    int k1 = sql().value<int>("select min(salida_almacen_id) from inventarios.inv_salidas_almacen");
    int k2 = sql().value<int>("select max(salida_almacen_id) from inventarios.inv_salidas_almacen");
    EXPECT_EQ(r[0], std::to_string(k1) + ", " + std::to_string(k2));
    EXPECT_EQ(texto("select lista_salidas || '|' || subestatus from inventarios.inv_entradas_almacen where entrada_almacen_id = " +
                    std::to_string(a)),
              std::to_string(k1) + "|SUR");
    EXPECT_EQ(texto("select lista_salidas || '|' || subestatus from inventarios.inv_entradas_almacen where entrada_almacen_id = " +
                    std::to_string(b)),
              std::to_string(k2) + "|PAR");
    EXPECT_EQ(count("select count(*) from inventarios.inv_entradas_almacen_detalle_salidas"), 2);
    // An entry fully issued takes no further fulfilment.
    EXPECT_EQ(salida(surtido, {lineaSalida(1, 1)}, a)["error"],
              "TdmMovimientosAlmacen.InsertarSalidaAlmacen. El subestatus de la entrada ha cambiado, porque fue procesado "
              "por otro usuario, no se puede ejecutar el proceso. Vuelva a ejecutar la consulta para ver los registros "
              "actualizados.");
}

TEST_F(MovimientosTest, TheSuppliersXmlIsReadBackByteForByte) {
    int id = entra(compra, {});
    const std::string xml = fixture("services/cfdi33_factura.xml");
    // An empty fixture would make the comparison below pass without anything having been stored,
    // so the test stops here in that case.
    ASSERT_FALSE(xml.empty());
    calls.result("TdmMovimientosAlmacen.actualizaxmlentrada", {id, base64Encode(xml), "3.3"});
    // An empty upload is accepted but changes nothing: both the XML and the version 3.3 of the
    // first call are expected afterwards, not 4.0.
    calls.result("TdmMovimientosAlmacen.actualizaxmlentrada", {id, base64Encode(""), "4.0"});
    EXPECT_EQ(calls.result("TdmMovimientosAlmacen.recuperaxmlentrada", {id})[0], xml);
    EXPECT_EQ(texto("select cfd_version from inventarios.inv_entradas_almacen"), "3.3");
    // An entry id that does not exist reads back as empty text instead of failing.
    EXPECT_EQ(calls.result("TdmMovimientosAlmacen.recuperaxmlentrada", {id + 1})[0], "");
    // Bytes that are not UTF-8 are refused, and the stored XML stays.
    std::string error = calls.error("TdmMovimientosAlmacen.actualizaxmlentrada", {id, base64Encode("<a>\xff</a>"), "3.3"});
    // Searching backwards from position 0 can match only at the start, so this checks the prefix
    // and leaves the rest of the message open.
    EXPECT_EQ(error.rfind("Error en TdmMovimientosAlmacen.actualizaxmlentrada.", 0), 0u) << error;
    EXPECT_EQ(calls.result("TdmMovimientosAlmacen.recuperaxmlentrada", {id})[0], xml);
}

// Unlike a direct exit, fulfilling a requisition may issue more than there is. The layer covers 6
// of the 10 at 5, and the missing 4 go out in a second ledger row at the average cost, also 5. The
// exit is worth 50, and both the ledger and the stock row fall to -4.
TEST_F(MovimientosTest, AnExitFulfilmentUnderFifoIssuesWhatTheLayersLackAtTheAverageCost) {
    peps();
    entra(compra, {lineaEntrada(1, 6, 5)});
    Requisicion q;
    Json r = calls.reply("TdmMovimientosAlmacen.SurtirRequisicion",
                         {q.hoja(10, 10), 1, 10, 40, 2, "C1", "CENTRO", "INA", "AUT", kFecha});
    ASSERT_TRUE(r.contains("result")) << r.dump();
    int s = r["result"][0];
    EXPECT_EQ(texto("select string_agg(trim_scale(salida)::text || '@' || trim_scale(precio_unitario)::text || '/' || "
                    "salida_origen, ',' order by idkdx) from inventarios.inv_kardex where tipo = 'S'"),
              "6@5/" + std::to_string(s) + ",4@5/" + std::to_string(s));
    EXPECT_EQ(texto("select trim_scale(importe)::text || '|' || trim_scale(precio)::text from inventarios.inv_salidas_almacen_detalle"),
              "50|5");
    EXPECT_EQ(texto("select trim_scale(total)::text || '|' || referencia || '|' || tipo_movto_id || '|' || requisicion_id || '|' || "
                    "centro_costos || '|' || departamento from inventarios.inv_salidas_almacen"),
              "50|00001|" + std::to_string(tipo("tiposurtidorequisicion")) + "|" + std::to_string(q.id) + "|100|0");
    EXPECT_EQ(ultimoKardex(1), "-4");
    EXPECT_EQ(existencia(1), "-4");
    EXPECT_EQ(texto("select r.estatus || '|' || trim_scale(d.por_surtir)::text from inventarios.inv_requisiciones r "
                    "join inventarios.inv_requisiciones_det d using (requisicion_id)"),
              "SUR|0");
    EXPECT_EQ(texto("select observaciones || '|' || estatus_anterior || '|' || estatus_actual from bitacora where modulo_id = 'INA'"),
              "Surtido al centro de consumo: C1 - CENTRO|AUT|SUR");
}

// The sheet sent by the client carries the pending quantity, the quantity to deliver and the
// status it last read. Delivering 4 of 10 leaves 6 and PAR; a sheet still saying 10 is refused,
// and so is one with the right 6 but the old status AUT, even though the call's own status
// argument is PAR.
TEST_F(MovimientosTest, AnExitFulfilmentInPartsAndAChangedLine) {
    entra(compra, {lineaEntrada(1, 10, 5)});
    Requisicion q;
    calls.result("TdmMovimientosAlmacen.SurtirRequisicion", {q.hoja(10, 4), 1, 10, 40, 2, "C1", "CENTRO", "INA", "AUT", kFecha});
    EXPECT_EQ(texto("select estatus from inventarios.inv_requisiciones"), "PAR");
    // The client still reads 10 pending.
    EXPECT_EQ(calls.reply("TdmMovimientosAlmacen.SurtirRequisicion",
                          {q.hoja(10, 6, "PAR"), 1, 10, 40, 2, "C1", "CENTRO", "INA", "PAR", kFecha})["error"],
              "Error en TdmMovimientosAlmacen.SurtirRequisicion \n\rEl detalle de la requisición ha cambiado. Vuelva a "
              "refrescar la información.");
    EXPECT_EQ(calls.reply("TdmMovimientosAlmacen.SurtirRequisicion",
                          {q.hoja(6, 6, "AUT"), 1, 10, 40, 2, "C1", "CENTRO", "INA", "PAR", kFecha})["error"],
              "La requisición ha cambiado de estatus, vuelva a refrescar la información. ");
    calls.result("TdmMovimientosAlmacen.SurtirRequisicion", {q.hoja(6, 6, "PAR"), 1, 10, 40, 2, "C1", "CENTRO", "INA", "PAR", kFecha});
    EXPECT_EQ(texto("select estatus from inventarios.inv_requisiciones"), "SUR");
    EXPECT_EQ(existencia(1), "0");
    // Two exits for two accepted deliveries: the refused calls in between left no header behind.
    EXPECT_EQ(count("select count(*) from inventarios.inv_salidas_almacen"), 2);
}

// This is the fulfilment of TdmRequisiciones, a different method from the one in the tests above,
// with its own origin REQ and reference prefix SSR-. After every movement the stock row and the
// latest ledger row must show the same figure.
TEST_F(MovimientosTest, TheRequisitionModulesOwnFulfilmentKeepsLedgerAndStockRowTogether) {
    entra(compra, {lineaEntrada(1, 10, 5)});
    Requisicion q;
    calls.result("TdmRequisiciones.SurtirRequisicion", {q.hoja(10, 4), 1, 10, 2, "INA", "AUT", kFecha});
    EXPECT_EQ(existencia(1), "6");
    EXPECT_EQ(ultimoKardex(1), "6");
    EXPECT_EQ(texto("select origen || '|' || trim_scale(cantidad)::text || '|' || trim_scale(existencia_final)::text || '|' || "
                    "trim_scale(costo_promedio_inicial)::text || '|' || usuariosis || '|' || referencia from inventarios.inv_kardex "
                    "where tipo = 'S'"),
              "REQ|4|6|5|2|SSR-" + texto("select salida_almacen_id::text from inventarios.inv_salidas_almacen"));
    EXPECT_EQ(texto("select origen || '|' || referencia || '|' || trim_scale(total)::text || '|' || requisicion_id from "
                    "inventarios.inv_salidas_almacen"),
              "REQ|" + std::to_string(q.id) + "|20|" + std::to_string(q.id));
    EXPECT_EQ(texto("select renglon || '|' || trim_scale(costo_promedio)::text from inventarios.inv_salidas_almacen_detalle"), "1|5");
    EXPECT_EQ(texto("select estatus from inventarios.inv_requisiciones"), "PAR");
    // A purchase between the two deliveries checks that other movements build on the balance this
    // method left: 6 + 1 = 7.
    entra(compra, {lineaEntrada(1, 1, 5)});
    EXPECT_EQ(existencia(1), "7");
    EXPECT_EQ(calls.reply("TdmRequisiciones.SurtirRequisicion", {q.hoja(10, 6, "PAR"), 1, 10, 2, "INA", "PAR", kFecha})["error"],
              "Error en TdmRequisiciones.SurtirRequisicion \n\rEl detalle de la requisición ha cambiado. Vuelva a refrescar "
              "la información.");
    // Delivers 9 where 6 are pending. The pending quantity stops at 0 and the requisition closes
    // as SUR, but the stock loses the full 9, going from 7 to -2.
    calls.result("TdmRequisiciones.SurtirRequisicion", {q.hoja(6, 9, "PAR"), 1, 10, 2, "INA", "PAR", kFecha});
    EXPECT_EQ(texto("select trim_scale(por_surtir)::text from inventarios.inv_requisiciones_det"), "0");
    EXPECT_EQ(texto("select estatus from inventarios.inv_requisiciones"), "SUR");
    EXPECT_EQ(existencia(1), "-2");
    EXPECT_EQ(ultimoKardex(1), "-2");
}

// At a cost of 5, exit a totals 10 and exit b 15, and b alone has an attachment, so either filter
// must leave only b. A semicolon in the condition is refused by character, before it could end the
// statement and start another.
TEST_F(MovimientosTest, TheExitListTakesTheClientsFilterOverItsOwnColumns) {
    entra(compra, {lineaEntrada(1, 10, 5)});
    int a = salida(consumo, {lineaSalida(1, 2)})["result"][0];
    int b = salida(consumo, {lineaSalida(1, 3)})["result"][0];
    sql().exec("insert into adjuntos.adjuntos (empresa_id, modulo, documento_id, adjunto_id) values (1, 'INVSA', $1, 1)", b);
    auto lista = [&](const std::string& condicion) {
        return calls.reply("TdmMovimientosAlmacen.obtenerSalidasAlmacen",
                           {1, 0, 2, 0, 0, 0, "2026-12-01T00:00:00", "2026-12-01T00:00:00", "ZF", condicion});
    };
    EXPECT_EQ(column(lista("")["result"][0], "salida_almacen_id"), std::to_string(a) + "," + std::to_string(b));
    EXPECT_EQ(column(lista("AND tieneadjunto = 1")["result"][0], "salida_almacen_id"), std::to_string(b));
    EXPECT_EQ(column(lista("AND total > 12")["result"][0], "salida_almacen_id"), std::to_string(b));
    EXPECT_EQ(lista("AND total > 0; drop table x")["error"],
              "Error en TdmMovimientosAlmacen.obtenerSalidasAlmacen. La condición no es válida: carácter no permitido «;»");
    Json det = calls.result("TdmMovimientosAlmacen.obtenerSalidasAlmacenDet",
                            {1, 0, 2, "2026-12-01T00:00:00", "2026-12-01T00:00:00", "ZF"});
    // Quantities come back as text with four decimals, so the comparison depends on the scale as
    // well as on the value.
    EXPECT_EQ(column(det[0], "cantidad"), "2.0000,3.0000");
    Json forma = calls.result("TdmMovimientosAlmacen.SalidaAlmacenDet", {b});
    EXPECT_EQ(column(forma[0], "sad_cantidad_entregada"), "3.0000");
}

TEST_F(MovimientosTest, TheLatestExitOfAnEntryAndTheZeroDate) {
    // An entry with no exits gives 1899-12-30, the zero of Delphi's TDateTime, so the client
    // receives a date and not a null.
    EXPECT_EQ(calls.result("TdmMovimientosAlmacen.ultimafechade_salidasdeentrada", {1, 77})[0], "1899-12-30T00:00:00");
    EXPECT_EQ(calls.reply("TdmMovimientosAlmacen.ObtenerExistenciaListaArticulos", {5, "1,a"})["error"],
              "Error en TdmMovimientosAlmacen.ObtenerExistenciaListaArticulos. 'a' no es un valor entero válido");
}

}  // namespace
}  // namespace zf::test
