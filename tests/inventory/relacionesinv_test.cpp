// The related documents of each inventory document, over one small history made through the
// documents' own methods.
#include "movimientos.h"

namespace zf::test {
namespace {

const std::vector<std::string> kLineaReq = {
    "req_tipo",         "articulo_id",       "codigo_articulo", "unidad_medida_id", "cantidad",       "ultimo_preciocompra",
    "preciou_estimado", "subtotal_estimado", "porc_iva",        "iva_estimado",     "total_estimado", "observaciones"};
const std::vector<std::string> kCabeceraOrden = {"orden_compra_id", "empresa_id", "sucursal_id", "almacen_id", "fecha",
                                                 "socio_negocio_id", "fecha_entrega", "observaciones", "usuario"};
const std::vector<std::string> kLineaOrden = {"orden_compra_id",  "articulo_id",       "codigo_articulo",  "unidad_medida_id",
                                              "cantidad",         "ultimo_preciocompra", "preciou_estimado", "subtotal_estimado",
                                              "porc_iva",         "iva_estimado",      "total_estimado",   "observaciones"};
const std::vector<std::pair<std::string, std::string>> kLineaNota = {
    {"empresa_id", "Integer"},   {"sucursal_id", "Integer"},   {"almacen_id", "Integer"},  {"articulo_id", "Integer"},
    {"codigo_articulo", "String"}, {"unidad_medida_id", "Integer"}, {"cantidad", "Float"},  {"costo_unitario", "Float"},
    {"cantidad_ent", "Float"},   {"costou_ent", "Float"},      {"equivalencia_um", "Float"}, {"porc_iva", "Float"},
    {"subtotal", "Float"},       {"iva", "Float"},             {"total", "Float"},         {"descripcion", "String"},
    {"descto_unitario", "Float"}, {"nuevo_precio_compra", "Float"}, {"descto_total", "Float"}, {"total_nuevo", "Float"}};

// A purchase requisition of articles 1 and 2, ordered on two orders of which the first is cancelled; an
// entry of two lines receiving the second; two exits from it and a return of the first; a discount note
// on the entry; a service requisition and its order.
class RelacionesInvTest : public MovimientosTest {
protected:
    // Each step needs what an earlier one left: the approved requisition for the orders, the live
    // order for the entry, the entry for its exits and the first exit for the return. The keys are
    // kept in the members so the tests can follow each link from both ends.
    void SetUp() override {
        MovimientosTest::SetUp();
        Json f = calls.reply("TdmConfiguracionFlujos.InicializarFlujos",
                             {datasetJson({"modulo_id"}, {{"INO"}, {"INC"}, {"INS"}}), 1});
        // A failed assertion here is fatal, so GoogleTest skips the test body rather than running
        // it over half a history.
        ASSERT_FALSE(f.contains("error")) << f.dump();
        // INP is not among the modules initialised above, so its one step, from CAP to AU2, is
        // inserted directly; a row already there is kept.
        sql().exec(R"(insert into configuracion_procesos (modulo_id, empresa_id, proceso_id, subproceso_id, estatus_actual,
                                                          estatus_siguiente, activo)
                      values ('INP', 1, 'CAP', 'CAP', 'CAP', 'AU2', true)
                      on conflict do nothing)");
        const int cen = centro(1, 10, 5, "C1", 3);

        // Two lines, 4 of article 1 and 3 of article 2, let the requisition be split over two
        // orders of one line each.
        calls.result("TdmRequisiciones.guardarRequisiciones",
                     {1, 10, cen, 5, 2, "REQ", "SUC 10", "CAP", "09:30", "18:00", kFecha, "2026-12-05T00:00:00", "1", "2",
                      "3", datasetJson(kLineaReq, {lineaReq(1, 4), lineaReq(2, 3)}), "obs"});
        req = sql().value<int>("select requisicion_id from inventarios.inv_requisiciones where tipo = 'C'");
        // Approval goes one step per call, and each row states the status it leaves: CAP to AU1,
        // then AU1 to AU2. The second call depends on the first having moved the requisition.
        for (auto [de, a] : {std::pair{"CAP", "AU1"}, std::pair{"AU1", "AU2"}})
            calls.result("TdmRequisiciones.ProcesarRequisiciones",
                         {datasetJson({"tipo", "requisicion_id", "sucursal_id", "empresa_id", "estatus", "seleccionado"},
                                      {{"C", req, 10, 1, de, "S"}}),
                          1, 2, a, "AUT", kFecha});
        ordenCancelada = ordena(1, 4);
        orden = ordena(2, 3);
        calls.result("TdmOrdenesCompra.CancelarOrdendeCompra",
                     {1, 10, ordenCancelada, 2, "CAP", "REQ", "INO", "CAP", "CAN", kFecha});

        // Lines of 2 and 1 units of article 2 make up the 3 ordered. Two lines of the same article
        // let the tests tell rows per line from rows per document: the entry's folio is expected
        // twice. The order is passed as text, the form in which an entry holds its list of orders.
        entrada = entra(compra, {lineaEntrada(2, 2, 5), lineaEntrada(2, 1, 5)}, std::to_string(orden));
        // Each exit takes 1 unit from the entry, together 2 of its 3. The first element of the
        // result is the exit's key.
        salida1 = salida(surtido, {lineaSalida(2, 1)}, entrada)["result"][0];
        salida2 = salida(surtido, {lineaSalida(2, 1)}, entrada)["result"][0];
        // The return brings back the unit of salida1. It goes through entra like the purchase but
        // names no order, hence the empty text.
        devolucionId = entra(devolucion, {lineaEntrada(2, 1, 5)}, "", salida1);
        // The note discounts money and no goods: the line's quantity is 0 and its amounts are 10
        // plus 16 % tax, 1.6, for 11.6, the same as in the header. The entry is given as text.
        nota = calls.result("TdmNotasCredito.InsertarNotaCredito",
                            {1, 10, 5, 900, 2, 10, 1.6, 11.6, kFecha, "CAP", "OBS", "REF", "NO", "PRO",
                             std::to_string(entrada), true,
                             clientDataset(kLineaNota, {Json::array({1, 10, 5, 2, "A2", 8, 0, 0, 0, 0, 1, 16, 10, 1.6,
                                                                      11.6, "DESCUENTO", 0, 0, 10, 0})}),
                             base64Encode(""), "3.3", true})[0];

        calls.result("TdmReqServicios.guardareqservicios",
                     {1, 10, cen, 2, 900, "SUC 10", "CAP", "08:15:30", kFecha, "300",
                      datasetJson({"servicio_id", "codigo_servicio", "cantidad", "total_estimado", "observaciones"},
                                  {{1, "S1", "2", "300", "a"}}),
                      "servicio"});
        reqServicio = sql().value<int>("select requisicion_servicio_id from inventarios.inv_requisiciones_servicios");
        // The same two approvals as for the purchase requisition, but this method takes the module
        // INS as well, and its selection flag is a boolean where the other one takes 'S'.
        for (auto [de, a] : {std::pair{"CAP", "AU1"}, std::pair{"AU1", "AU2"}})
            calls.result("TdmReqServicios.ProcesarRequisiciones",
                         {datasetJson({"requisicion_servicio_id", "sucursal_id", "empresa_id", "estatus", "seleccionado"},
                                      {{reqServicio, 10, 1, de, true}}),
                          1, 2, "INS", a, "AUT", kFecha});
        static const std::vector<std::pair<std::string, std::string>> kPedido = {
            {"empresa_id", "Integer"}, {"sucursal_id", "Integer"}, {"numero_factura", "String"},
            {"fecha_factura", "DateTime"}, {"proveedor_id", "Integer"}, {"subtotal", "Float"},
            {"importe_total", "Float"}, {"estatus", "String"}, {"fecha_movimiento", "DateTime"},
            {"requisicion_servicio_id", "Integer"}, {"alertadup", "String"}};
        static const std::vector<std::pair<std::string, std::string>> kPedidoDet = {
            {"renglon", "Integer"}, {"cantidad", "Float"}, {"descripcion", "String"}, {"costo_unidad", "Float"},
            {"importe", "Float"}, {"centro_costos", "Integer"}, {"centro_consumo_id", "Integer"}};
        Json p = calls.reply("TdmPedidos.guardarPedido",
                             {"INS", "PED", "PED", "AU2", "INP", "CAP", "CAP", reqServicio, 2,
                              clientDataset(kPedido, {Json::array({1, 10, "S-1", kFecha, 900, 100, 116, "AU2", kFecha,
                                                                   reqServicio, "NO"})}),
                              clientDataset(kPedidoDet, {Json::array({1, 1, "SERVICIO", 100, 100, 300, cen})}), kFecha});
        ASSERT_TRUE(p.contains("result")) << p.dump();
        pedido = sql().value<int>("select pedido_id from inventarios.inv_pedidos");
    }
    // Prices every unit at 10 with 16 % tax and passes the figures as text: 3 units give 30, 4.8
    // and 34.8. The values follow kLineaReq in order and number, so a column added there needs a
    // value here.
    static std::vector<Json> lineaReq(int articulo, int cantidad) {
        return {"C", articulo, "A" + std::to_string(articulo), 8, std::to_string(cantidad), "1", "10",
                std::to_string(cantidad * 10), "16", std::to_string(cantidad * 1.6), std::to_string(cantidad * 11.6), ""};
    }
    // An order of the requisition's line of `articulo`.
    int ordena(int articulo, int cantidad) {
        const int det = sql().value<int>(
            "select requisicion_det_id from inventarios.inv_requisiciones_det where requisicion_id = $1 and articulo_id = $2",
            req, articulo);
        // Read on each call, so the second order is made with whatever status the first one left
        // on the requisition.
        const std::string estatus =
            sql().value<std::string>("select estatus from inventarios.inv_requisiciones where requisicion_id = $1", req);
        // The 1 in orden_compra_id ties header, line and link together inside this call. It is no
        // stored key: both orders are sent with it, and the tests tell them apart by the keys read
        // back.
        calls.result("TdmOrdenesCompra.GeneraOrdenesCompraRequisicion",
                     {1, 2, req,
                      datasetJson(kCabeceraOrden, {{1, 1, 10, 5, kFecha, 900, kFecha, "orden", 2}}),
                      datasetJson(kLineaOrden, {{1, articulo, "A" + std::to_string(articulo), 8, std::to_string(cantidad),
                                                 "1", "10", std::to_string(cantidad * 10), "16",
                                                 std::to_string(cantidad * 1.6), std::to_string(cantidad * 11.6), ""}}),
                      datasetJson({"orden_compra_id", "requisicion_id", "requisicion_det_id"}, {{1, req, det}}), "INC",
                      "INO", estatus, kFecha});
        // The newest order has the highest key, so this must run right after the call that made
        // it, before another order exists.
        return sql().value<int>("select max(orden_compra_id) from inventarios.inv_ordenes_compra");
    }
    // Answers with two values, the title first and the dataset of lines second. The company
    // defaults to 1 and can be changed to check that another one sees nothing.
    Json relacion(const std::string& metodo, int id, int empresa = 1) {
        return calls.result("TdmRelacionesInv." + metodo, {empresa, id, "anterior"});
    }
    // Builds the text that column() gives for n rows of one document: veces(7, 2) is "7,7".
    static std::string veces(int id, int n) {
        std::string r;
        for (int i = 0; i < n; ++i) r += (i ? "," : "") + std::to_string(id);
        return r;
    }

    int req = 0, orden = 0, ordenCancelada = 0, entrada = 0, salida1 = 0, salida2 = 0, devolucionId = 0, nota = 0,
        reqServicio = 0, pedido = 0;
};

TEST_F(RelacionesInvTest, EveryRelationListsTheLinesOfTheDocumentsItFollows) {
    // Both requisition lines carry the same folio, so it appears twice. It is a padded text, while
    // the folios of the orders, entries, exits and notes are compared with their plain keys.
    const std::string folioReq = "00001,00001", salidas = veces(salida1, 1) + "," + veces(salida2, 1);
    struct Caso {
        const char* metodo;
        int id;
        std::string folios;
        const char* titulo;
    };
    // An empty text means no rows, with the title still present. `req` is a purchase requisition,
    // so obtienereqalmacen does not find it under the same key. The cancelled order is still
    // listed for its requisition and still leads back to it, with both lines although it ordered
    // one, but it has no entries. The entry has two rows while its order has one, since rows
    // follow the lines of the document reached. devolucionId came with no order, so no requisition
    // is reached from it, yet salida_xdevolucion finds its exit.
    const std::vector<Caso> casos = {
        {"obtienereqcompra", req, folioReq, "Requisición de Compra"},
        {"obtienereqalmacen", req, "", "Requisición de Almacén"},
        {"ordcompras_xreq", req, veces(ordenCancelada, 1) + "," + veces(orden, 1), "Ordenes de Compra Asociadas"},
        {"entradas_xreq", req, veces(entrada, 2), "Entradas Asociadas"},
        {"salidas_xreqcompra", req, salidas, "Salidas Asociadas"},
        {"salidas_xreqalmacen", req, "", "Salidas Asociadas"},
        {"obtieneordcompra", ordenCancelada, veces(ordenCancelada, 1), "Orden de Compra"},
        {"reqcompras_xoc", ordenCancelada, folioReq, "Requisiciones de Compra Asociadas"},
        {"entradas_xoc", orden, veces(entrada, 2), "Entradas Asociadas"},
        {"entradas_xoc", ordenCancelada, "", "Entradas Asociadas"},
        {"salidas_xoc", orden, salidas, "Salidas Asociadas"},
        {"obtenerentrada", entrada, veces(entrada, 2), "Entrada"},
        {"reqcompras_xentrada", entrada, folioReq, "Requisiciones de Compra Asociadas"},
        {"reqcompras_xentrada", devolucionId, "", "Requisiciones de Compra Asociadas"},
        {"ordcompras_xentrada", entrada, veces(orden, 1), "Ordenes de Compra Asociadas"},
        {"salidas_xentrada", entrada, salidas, "Salidas Asociadas"},
        {"salida_xdevolucion", devolucionId, veces(salida1, 1), "Salida Asociada"},
        {"notasdecredito_xentrada", entrada, veces(nota, 1), "Notas de Crédito Asociadas"},
        {"obtienesalida", salida2, veces(salida2, 1), "Salida de Almacén"},
        {"reqalmacen_xsalida", salida1, "", "Requisición Asociada"},
        {"ordcompras_xsalida", salida1, veces(orden, 1), "Orden de Compra Asociada"},
        {"reqcompras_xsalida", salida1, folioReq, "Requisiciones de Compra Asociadas"},
        {"devoluciones_xsalida", salida1, veces(devolucionId, 1), "Devoluciones Asociadas"},
        {"obtenernotadecredito", nota, veces(nota, 1), "Nota de crédito"},
        {"entradas_xnotadecredito", nota, veces(entrada, 2), "Entradas por compra Asociadas"},
        {"obtienereqservicios", reqServicio, "00001", "Requisición de Servicios"},
        {"pedservicios_xreqserv", reqServicio, veces(pedido, 1), "Pedido Asociado"},
        {"obtienepedservicios", pedido, veces(pedido, 1), "Pedido de Servicios"},
        {"reqservicios_xpedserv", pedido, "00001", "Requisición Asociada"},
    };
    for (const Caso& c : casos) {
        Json r = relacion(c.metodo, c.id);
        EXPECT_EQ(r[0], c.titulo) << c.metodo;
        EXPECT_EQ(column(r[1], "Folio"), c.folios) << c.metodo;
        EXPECT_EQ(table(relacion(c.metodo, c.id, 2)[1])->rowCount(), 0u) << c.metodo << " of another company";
    }
}

TEST_F(RelacionesInvTest, TheLayoutsCarryTheirDocumentsColumns) {
    Json e = relacion("obtenerentrada", entrada)[1];
    EXPECT_EQ(column(e, "Clave"), "A2,A2");
    EXPECT_EQ(column(e, "Cantidad"), "2.0000,1.0000");
    EXPECT_EQ(column(e, "estatus"), "CAP,CAP");
    Json o = relacion("ordcompras_xreq", req)[1];
    // The cancelled order reads CAN, and the one whose 3 units the entry received reads REA.
    EXPECT_EQ(column(o, "estatus"), "CAN,REA");
    EXPECT_EQ(column(o, "socio"), "PROVEEDOR,PROVEEDOR");
    Json s = relacion("obtienesalida", salida1)[1];
    EXPECT_EQ(column(s, "Descripcion"), "ARTICULO 2");
    Json p = relacion("obtienepedservicios", pedido)[1];
    EXPECT_EQ(column(p, "numero_factura") + "|" + column(p, "socio"), "S-1|PROVEEDOR");
    // The exit's entry is not followed: no dataset and no title.
    EXPECT_EQ(relacion("entrada_xsalida", salida1), Json::array({"", nullptr}));
    // A failing relation reaches the client as its error, with no title.
    sql().exec("update inventarios.inv_entradas_almacen set lista_oc = '7,x' where entrada_almacen_id = $1", entrada);
    // The entry's list of orders is taken apart at the commas and each piece read as an integer,
    // so '7' passes and 'x' stops it. The change spoils the entry, so it comes after the checks
    // that need it.
    EXPECT_EQ(calls.error("TdmRelacionesInv.reqcompras_xentrada", {1, entrada, ""}),
              "Error en TdmRelacionesInv.reqcompras_xentrada. 'x' no es un valor entero válido");
}

}  // namespace
}  // namespace zf::test
