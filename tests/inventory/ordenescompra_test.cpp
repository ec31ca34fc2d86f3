/*
 * Calls the server methods of TdmOrdenesCompra by name with JSON arguments, then checks the
 * returned values and the rows left in the database. The fixture prepares a logged-in user, the
 * workflow steps, one supplier and two unit conversions. Its helpers insert requisitions and
 * orders straight into the tables, so a test can begin in a chosen status without passing through
 * the methods that lead there. Orders move between statuses such as CAP, AU1 and CAN, and
 * requisitions follow the orders linked to them. Many expectations therefore look at the order,
 * its requisition and the bitacora log together.
 */
#include "fixtures.h"

namespace zf {
namespace {

// The direct inserts below write the same day as the literal '2026-12-01'. Change them together,
// or the date filters in the list test stop matching.
constexpr const char* kDia = "2026-12-01T00:00:00";

// Names pair with values by position: cabecera() must supply nine values in exactly this order.
const std::vector<std::string> kCabecera = {"orden_compra_id", "empresa_id", "sucursal_id", "almacen_id", "fecha",
                                            "socio_negocio_id", "fecha_entrega", "observaciones", "usuario"};
// Twelve names, matched by position with the values built in lineaOrden().
const std::vector<std::string> kLinea = {"orden_compra_id",  "articulo_id",      "codigo_articulo",   "unidad_medida_id",
                                         "cantidad",         "ultimo_preciocompra", "preciou_estimado", "subtotal_estimado",
                                         "porc_iva",         "iva_estimado",     "total_estimado",    "observaciones"};

// `temporal` is the number the client gives an order before it has a database id. Lines and links
// carry the same number, which is how they find their header within one call.
std::vector<Json> cabecera(int temporal) { return {temporal, 1, 10, 5, kDia, 900, kDia, "orden", 50}; }
// A line of `cantidad` at `precio`, 16 % VAT.
std::vector<Json> lineaOrden(int temporal, int articulo, int cantidad, int precio) {
    // Worked in whole numbers, so 3 at 10 gives 30. The tax factors then make doubles, and
    // to_string writes them with six decimals: "4.800000" and "34.800000".
    int sub = cantidad * precio;
    // Quantities and amounts travel as strings, while the ids stay numbers.
    return {temporal, articulo, "A" + std::to_string(articulo), 8, std::to_string(cantidad), "1",
            std::to_string(precio), std::to_string(sub), "16", std::to_string(sub * 0.16), std::to_string(sub * 1.16), ""};
}

class OrdenesCompraTest : public ::testing::Test {
protected:
    // A fatal assertion here makes GoogleTest skip the test body, so no test runs against a
    // database without its workflow steps.
    void SetUp() override {
        calls.loginAs(2, "SUPERUSER");
        // Loads the workflow of both modules the tests pass around: INO for the orders and INC for
        // the requisitions.
        Json r = calls.reply("TdmConfiguracionFlujos.InicializarFlujos",
                             {test::datasetJson({"modulo_id"}, {{"INO"}, {"INC"}}), 1});
        ASSERT_FALSE(r.contains("error")) << r.dump();
        // The creditor flag 'S' matters: the list test adds a customer with 'N' to tell the two
        // apart.
        test::sql().exec("insert into clientes (cliente_id, empresa_id, razon_social, acreedor) values (900, 1, 'PROVEEDOR', 'S')");
        // One purchase unit of article 1 holds 12 consumption units, and one of article 2 holds 1.
        // Expected values such as 8 * 12 = 96 and 24 / 12 = 2 rest on these rows.
        test::sql().exec(R"(insert into inventarios.inv_articulos_unidades_compra (articulo_id, unidad_compra_id, equivalencia_unidad_consumo)
                            values (1, 8, 12), (2, 8, 1))");
    }
    // A purchase requisition in `estatus` with one line per article, each pending its quantity.
    int requisicion(const char* estatus, const char* consecutivo, std::vector<int> articulos) {
        // The values are bound as consecutivo, then estatus, the reverse of this helper's own
        // parameters.
        int id = test::sql().value<int>(R"(
            insert into inventarios.inv_requisiciones (empresa_id, sucursal_id, consecutivo, folio, tipo, almacen_id,
                                                       fecha_movimiento, estatus)
            values (1, 10, $1, 'C', 'C', 5, '2026-12-01', $2) returning requisicion_id)", consecutivo, estatus);
        // Do not repeat an article in the list: linea() finds a line by requisition and article,
        // and a repeat would make that lookup ambiguous.
        for (int a : articulos)
            test::sql().exec(R"(insert into inventarios.inv_requisiciones_det
                                    (requisicion_id, articulo_id, cantidad, por_surtir, estatus, subtotal_estimado)
                                values ($1, $2, 4, 4, 'CAP', 40))", id, a);
        return id;
    }
    // Gives the generated id of a requisition line, which the link rows need and the test cannot
    // know beforehand.
    int linea(int requisicion, int articulo) {
        return test::sql().value<int>("select requisicion_det_id from inventarios.inv_requisiciones_det "
                                      "where requisicion_id = $1 and articulo_id = $2", requisicion, articulo);
    }
    // An order in `estatus`, optionally linked to requisition lines.
    int orden(const char* estatus, const char* origen = "CAP", std::vector<std::pair<int, int>> enlaces = {}) {
        // The order gets a header without detail lines or totals. Tests that need lines insert
        // them afterwards.
        int id = test::sql().value<int>(R"(
            insert into inventarios.inv_ordenes_compra (empresa_id, sucursal_id, almacen_id, fecha_movimiento,
                                                        socio_negocio_id, estatus, origen)
            values (1, 10, 5, '2026-12-01', 900, $1, $2) returning orden_compra_id)", estatus, origen);
        // Each pair is a requisition id and the id of one of its lines. `activo` is left to the
        // column default, and the cancellation test counts on such links starting out active.
        for (auto [req, det] : enlaces)
            test::sql().exec(R"(insert into inventarios.inv_requisiciones_ordenes_compra (requisicion_id, requisicion_det_id, orden_compra_id)
                                values ($1, $2, $3))", req, det, id);
        return id;
    }
    // Reads the table directly, so a status check does not depend on the list methods that are
    // themselves under test.
    static std::string estatusOrden(int id) {
        return test::sql().value<std::string>("select estatus from inventarios.inv_ordenes_compra where orden_compra_id = $1", id);
    }
    static std::string estatusReq(int id) {
        return test::sql().value<std::string>("select estatus from inventarios.inv_requisiciones where requisicion_id = $1", id);
    }

    // GoogleTest builds a new fixture for every test. Members are constructed in this order and
    // destroyed in reverse, so `calls` goes before `sucursales`.
    test::Sucursales sucursales;
    test::Calls calls;
};

// Two orders are saved in one call with their lines deliberately out of order, to show that lines
// and links follow the temporary number and not their position.
TEST_F(OrdenesCompraTest, OrdersFromRequisitionsTakeTheirOwnLinesAndLinks) {
    int req = requisicion("AU2", "00003", {1, 2});
    Json ids = calls.result("TdmOrdenesCompra.GuardarOrdenesCompra",
                            {test::datasetJson(kCabecera, {cabecera(1), cabecera(2)}),
                             test::datasetJson(kLinea, {lineaOrden(2, 2, 3, 10), lineaOrden(1, 1, 2, 5), lineaOrden(1, 2, 1, 7)}),
                             test::datasetJson({"orden_compra_id", "requisicion_id", "requisicion_det_id"},
                                               {{1, req, linea(req, 1)}, {2, req, linea(req, 2)}}),
                             "INO", kDia})[0];
    // Links are counted in a subquery because joining them beside the details would multiply the
    // line count. Sorting by id puts the first header in row 0.
    auto o = test::sql().query(R"(
        select o.orden_compra_id, o.estatus, o.origen, o.subtotal_estimado::float8, count(d.*),
               (select count(*) from inventarios.inv_requisiciones_ordenes_compra l where l.orden_compra_id = o.orden_compra_id and l.activo)
          from inventarios.inv_ordenes_compra o left join inventarios.inv_ordenes_compra_det d using (orden_compra_id)
         group by o.orden_compra_id, o.estatus, o.origen, o.subtotal_estimado order by o.orden_compra_id)");
    ASSERT_EQ(o.rowCount(), 2u);
    // The call returns the final ids as one text, in header order and separated by a comma and a
    // space.
    EXPECT_EQ(ids, std::to_string(o.get<int>(0, 0)) + ", " + std::to_string(o.get<int>(1, 0)));
    // Status and origin are compared as one string: captured (CAP), coming from a requisition
    // (REQ).
    EXPECT_EQ(o.get<std::string>(0, 1) + o.get<std::string>(0, 2), "CAPREQ");
    EXPECT_EQ(o.get<double>(0, 3), 17);
    EXPECT_EQ(o.get<int64_t>(0, 4), 2);
    EXPECT_EQ(o.get<double>(1, 3), 30);
    EXPECT_EQ(o.get<int64_t>(1, 5), 1);
    // Saving the orders also marks both linked requisition lines as ordered.
    EXPECT_EQ(test::count("select count(*) from inventarios.inv_requisiciones_det where estatus = 'ORD' and ordenado"), 2);
    EXPECT_EQ(test::count("select count(*) from bitacora where modulo_id = 'INO' and estatus_actual = 'CAP'"), 2);
}

// Orders a two-line requisition one line at a time: after the first it is partly ordered (PAR),
// after the second fully ordered (ORD).
TEST_F(OrdenesCompraTest, ARequisitionIsOrderedOrPartlyOrdered) {
    int req = requisicion("AU2", "00003", {1, 2});
    // The requisition status is read again at each call, so the first sends AU2 and the second
    // PAR. The order takes 1 of the 4 pending units and the line still counts as ordered, so the
    // outcome does not depend on the quantity being covered.
    auto genera = [&](int articulo) {
        return calls.reply("TdmOrdenesCompra.GeneraOrdenesCompraRequisicion",
                           {1, 2, req, test::datasetJson(kCabecera, {cabecera(1)}),
                            test::datasetJson(kLinea, {lineaOrden(1, articulo, 1, 1)}),
                            test::datasetJson({"orden_compra_id", "requisicion_id", "requisicion_det_id"},
                                              {{1, req, linea(req, articulo)}}),
                            "INC", "INO", estatusReq(req), kDia});
    };
    ASSERT_TRUE(genera(1).contains("result"));
    EXPECT_EQ(estatusReq(req), "PAR");
    ASSERT_TRUE(genera(2).contains("result"));
    EXPECT_EQ(estatusReq(req), "ORD");
    // Both steps are logged against the requisition, one row for each call.
    EXPECT_EQ(test::count("select count(*) from bitacora where modulo_id = 'INC' and documento_id = " + std::to_string(req)), 2);
}

// The client sends back the pending quantity it saw on screen. It has to equal the stored one,
// which is 4 here, before anything is written.
TEST_F(OrdenesCompraTest, GenerationBySelectedLinesComparesThemBeforeWriting) {
    int req = requisicion("AU2", "00003", {1, 2});
    // Mimics the row selected in the client's grid. Just the pending quantity varies, so a refusal
    // can come from nothing else.
    auto seleccion = [&](const char* porSurtir) {
        return test::datasetJson({"seleccionada", "requisicion_det_id", "articulo_id", "articulo", "requisicion_id",
                                  "consecutivo", "sucursal", "por_surtir", "estatus", "estatus_req"},
                                 {{true, linea(req, 1), 1, "TORNILLO", req, "00003", "SUC 10", porSurtir, "CAP", "AU2"}});
    };
    auto genera = [&](const char* porSurtir) {
        return calls.reply("TdmOrdenesCompra.GeneraOrdenesCompraXRequisiciones",
                           {1, 2, test::datasetJson(kCabecera, {cabecera(1)}),
                            test::datasetJson(kLinea, {lineaOrden(1, 1, 4, 1)}), seleccion(porSurtir),
                            test::datasetJson({"orden_compra_id", "requisicion_id", "requisicion_det_id"},
                                              {{1, req, linea(req, 1)}}),
                            "INC", "INO", kDia});
    };
    // 3 was sent and 4 is stored, so the call is refused. The text names the branch, folio and
    // article of the selected row, and its mixed \n\r and \r\n breaks are part of the exact match.
    EXPECT_EQ(genera("3").value("error", ""),
              "Error en TdmOrdenesCompra.GeneraOrdenesCompraXRequisiciones. \n\rLa cantidad por surtir del siguiente "
              "artículo ha cambiado: \r\n  Sucursal: SUC 10\r\n  Consecutivo: 00003\r\n  Artículo: TORNILLO\r\n\r\nporque "
              "fue procesado por otro usuario, no se puede ejecutar el proceso. Vuelva a ejecutar la consulta para ver los "
              "registros actualizados.");
    // The refusal leaves no order header behind.
    EXPECT_EQ(test::count("select count(*) from inventarios.inv_ordenes_compra"), 0);
    // The same call with the matching quantity goes through, which shows that the earlier refusal
    // changed nothing that blocks a retry.
    ASSERT_TRUE(genera("4").contains("result"));
    EXPECT_EQ(estatusReq(req), "PAR") << "one line still captured";
    EXPECT_EQ(test::count("select count(*) from bitacora where observaciones = 'Artículo TORNILLO Ordenado.'"), 1);
    EXPECT_EQ(test::count("select count(*) from inventarios.inv_ordenes_compra"), 1);
}

// Authorisation rows: company, branch, order, status as the client read it, selection.
Json lote(const std::vector<std::vector<Json>>& filas) {
    // With no rows this still yields a dataset with its columns, which the empty-batch check at
    // the end of the next test uses.
    return test::datasetJson({"empresa_id", "sucursal_id", "orden_compra_id", "estatus", "seleccionado"}, filas);
}

// Step AU1 takes orders that are in CAP. Selected orders in another status are left as they are,
// and the reply carries a notice about them.
TEST_F(OrdenesCompraTest, AuthorisationSkipsEverySelectedOrderOutOfTheStep) {
    int a = orden("CAP"), b = orden("CAP"), c = orden("CAP"), rechazada = orden("REC");
    // Moves b on after the client is supposed to have read it: the batch below still describes it
    // as CAP while the table says AU1.
    test::sql().exec("update inventarios.inv_ordenes_compra set estatus = 'AU1' where orden_compra_id = $1", b);
    auto autoriza = [&](const std::vector<std::vector<Json>>& filas) {
        return calls.reply("TdmOrdenesCompra.AutorizacionOrdenesCompra", {lote(filas), 1, 2, "INO", "AU1", "AUT", kDia});
    };
    Json r = autoriza({{1, 10, a, "CAP", "S"}, {1, 10, b, "CAP", "S"}, {1, 10, c, "CAP", "S"}, {1, 10, rechazada, "REC", "S"}});
    EXPECT_EQ(r["result"][0], "Hay Ordenes de Compra que ya han cambiado de estatus, esas no se procesaron");
    // a and c advance to AU1, b already was there, and the rejected order keeps REC. The log
    // accordingly holds two rows, for a and c.
    EXPECT_EQ(estatusOrden(a) + estatusOrden(b) + estatusOrden(c) + estatusOrden(rechazada), "AU1AU1AU1REC");
    EXPECT_EQ(test::count("select count(*) from bitacora"), 2);

    int d = orden("CAP");
    // Here the order that has already moved on comes first in the batch, and the whole call ends
    // in an error. d was still eligible but stays in CAP, so nothing is half processed.
    EXPECT_EQ(autoriza({{1, 10, a, "CAP", "S"}, {1, 10, d, "CAP", "S"}}).value("error", ""),
              "Error en TdmOrdenesCompra.AutorizacionOrdenesCompra. El estatus de la orden de compra ha cambiado, porque "
              "fue procesado por otro usuario, no se puede ejecutar el proceso. Vuelva a ejecutar la consulta para ver los "
              "registros actualizados.");
    EXPECT_EQ(estatusOrden(d), "CAP");
    // An empty batch is answered with a message in the result, not with an error.
    EXPECT_EQ(autoriza({})["result"][0], "El estatus actual del proceso del flujo ya no es válido");
}

// Cancelling an order releases its requisitions. One shared with another live order stays partly
// ordered, and one with no other order returns to CAP.
TEST_F(OrdenesCompraTest, CancellingAnOrderFromRequisitionsHandsThemBack) {
    int compartida = requisicion("PAR", "00003", {1, 2}), sola = requisicion("PAR", "00007", {1});
    int otra = orden("CAP", "REQ", {{compartida, linea(compartida, 2)}});
    int o = orden("CAP", "REQ", {{compartida, linea(compartida, 1)}, {sola, linea(sola, 1)}});
    // The helper creates lines in CAP, so they are set by hand to the state that ordering would
    // have left them in.
    test::sql().exec("update inventarios.inv_requisiciones_det set estatus = 'ORD', ordenado = true");
    // Folios of all linked requisitions come joined in one text. An order without links gives an
    // empty string, as the next check shows.
    EXPECT_EQ(calls.result("TdmOrdenesCompra.RequisicionxOrdenCompra", {o})[0], "Folio(s) de requisicion(es): 00003, 00007");
    EXPECT_EQ(calls.result("TdmOrdenesCompra.RequisicionxOrdenCompra", {orden("CAP")})[0], "");

    // The sixth argument is the origin of the order: REQ here, CAP for the manual order further
    // down.
    EXPECT_EQ(calls.result("TdmOrdenesCompra.CancelarOrdendeCompra", {1, 10, o, 2, "CAP", "REQ", "INO", "CAP", "CAN", kDia})[0],
              "");
    EXPECT_EQ(estatusOrden(o), "CAN");
    EXPECT_EQ(estatusReq(compartida) + estatusReq(sola), "PARCAP");
    // The shared requisition is logged even though its status is PAR both before and after.
    EXPECT_EQ(test::count("select count(*) from bitacora where modulo_id = 'INC' and estatus_anterior = 'PAR' "
                          "and estatus_actual = 'PAR'"), 1) << "sub-process PPC";
    // Both links of the cancelled order become inactive, and the one active link left belongs to
    // the other order.
    EXPECT_EQ(test::count("select count(*) from inventarios.inv_requisiciones_ordenes_compra where activo"), 1);
    // All three lines keep ORD and `ordenado` after the cancellation. Whether a line is still on a
    // live order has to be read from its active links, not from its own status.
    EXPECT_EQ(test::count("select count(*) from inventarios.inv_requisiciones_det where estatus = 'ORD' and ordenado"), 3);

    int manual = orden("CAP");
    calls.result("TdmOrdenesCompra.CancelarOrdendeCompra", {1, 10, manual, 2, "CAP", "CAP", "INO", "CAP", "CAN", kDia});
    // The two rows are those of the first cancellation, one for each requisition. The manual order
    // adds none.
    EXPECT_EQ(test::count("select count(*) from bitacora where modulo_id = 'INC'"), 2) << "no requisition touched";
    (void)otra;
}

// Two orders for the same article and unit collapse into one row, with its unit cost recalculated
// from the sums.
TEST_F(OrdenesCompraTest, GroupingSumsTheLinesOfSeveralOrders) {
    test::sql().exec("insert into inventarios.inv_articulos (articulo_id, empresa_id, descripcion) values (1, 1, 'TORNILLO')");
    int a = orden("AU3"), b = orden("AU3");
    // The unit prices differ on purpose, 20 / 2 = 10 and 30 / 6 = 5, so a weighted cost can be
    // told from a plain average.
    test::sql().exec(R"(insert into inventarios.inv_ordenes_compra_det
                            (orden_compra_id, articulo_id, unidad_medida_id, cantidad, subtotal_estimado, iva_estimado,
                             total_estimado, porc_iva)
                        values ($1, 1, 8, 2, 20, 3.2, 23.2, 16), ($2, 1, 8, 6, 30, 4.8, 34.8, 16))", a, b);
    auto t = test::table(calls.result("TdmOrdenesCompra.agrupaOrdenesCompra",
                                      {std::to_string(a) + "," + std::to_string(b)})[0]);
    ASSERT_EQ(t->rowCount(), 1u);
    EXPECT_EQ(t->cell(0, "cantidad").asCurrency(), Currency::parse("8"));
    // (20 + 30) / (2 + 6) = 6.25. Averaging the two unit prices would give 7.5.
    EXPECT_EQ(t->cell(0, "costo_unitario").asCurrency(), Currency::parse("6.25"));
    // 8 purchase units at 12 consumption units each.
    EXPECT_EQ(t->cell(0, "cantidad_ent").asCurrency(), Currency::parse("96"));
    EXPECT_EQ(t->cell(0, "descripcion").asString(), "TORNILLO");
    // The ids arrive as comma-separated text, and a piece that is not an integer fails the call
    // with a message quoting that piece.
    EXPECT_EQ(calls.error("TdmOrdenesCompra.agrupaOrdenesCompra", {"4,x"}),
              "Error en TdmOrdenesCompra.agrupaOrdenesCompra. 'x' no es un valor entero válido");
}

// Covers capture and later modification of one order, including an attempt made under the wrong
// company.
TEST_F(OrdenesCompraTest, CaptureStartsInCapAndAChangeStaysInItsCompany) {
    // `cantidad` is 3 and `por_recibir` is 1, so the checks can tell which of the two ends up as
    // the quantity still to be received.
    Json detalle = test::datasetJson({"articulo_id", "codigo_articulo", "unidad_medida_id", "cantidad", "ultimo_preciocompra",
                                      "preciou_estimado", "subtotal_estimado", "porc_iva", "iva_estimado", "total_estimado",
                                      "observaciones", "por_recibir"},
                                     {{1, "A1", 8, "3", "1", "2", "6", "16", "0.96", "6.96", "", "1"}});
    // AU1 is passed as the status, yet the new order must start in CAP.
    int id = calls.result("TdmOrdenesCompra.guardarOrdenCompra",
                          {1, 10, 5, kDia, kDia, 900, "AU1", "obs", 50, "99", "1", "100", detalle})[0].get<int>();
    // The float8 casts drop trailing zeros, giving "100" and "3". The total is the 100 sent with
    // the header, not the 6.96 of the line, and the quantity to receive starts as the full 3,
    // ignoring the 1 sent. The inner select works as a single value just while there is one detail
    // row.
    EXPECT_EQ(test::sql().value<std::string>(R"(select estatus || origen || total_estimado::float8 || '/' ||
                                                       (select por_recibir::float8 from inventarios.inv_ordenes_compra_det)
                                                  from inventarios.inv_ordenes_compra)"),
              "CAPCAP100/3");
    const std::vector<Json> cambio = {1, id, 5, kDia, kDia, 900, "nuevo", 50, "1", "2", "3", detalle};
    Json otra = cambio;
    // The first argument is the company. The rest stays valid, so the refusal can come from this
    // alone.
    otra[0] = 2;
    EXPECT_EQ(calls.error("TdmOrdenesCompra.modificarOrdenCompra", otra),
              "Error en TdmOrdenesCompra.modificarOrdenCompra. La orden de compra no existe en la empresa.");
    // The refused change leaves the existing line in place.
    EXPECT_EQ(test::count("select count(*) from inventarios.inv_ordenes_compra_det"), 1);
    EXPECT_EQ(calls.result("TdmOrdenesCompra.modificarOrdenCompra", Json(cambio))[0], "");
    // Unlike capture, a modification keeps the `por_recibir` that was sent, so 3 becomes 1.
    EXPECT_EQ(test::sql().value<double>("select por_recibir::float8 from inventarios.inv_ordenes_compra_det"), 1);
    EXPECT_EQ(test::count("select count(*) from bitacora where observaciones = 'Modificación.'"), 1);
}

// Two orders differ in status, origin, date and supplier, so each filter below can separate them.
TEST_F(OrdenesCompraTest, ListsFilterBySupplierStatusAndTheCutOffDay) {
    test::sql().exec("insert into clientes (cliente_id, empresa_id, razon_social, acreedor) values (901, 1, 'CLIENTE', 'N')");
    int a = orden("CAP", "REQ"), b = orden("AU1");
    // Order b moves to the next day and to a customer that is not a creditor.
    test::sql().exec("update inventarios.inv_ordenes_compra set fecha_movimiento = '2026-12-02', socio_negocio_id = 901 "
                     "where orden_compra_id = $1", b);
    auto ids = [&](const std::string& metodo, Json params) { return test::column(calls.result(metodo, params)[0], "orden_compra_id"); };
    const std::string fin = "2026-12-02T00:00:00";
    // Zeros in the branch, warehouse and supplier positions leave those filters open. Order b
    // comes first, having both the later date and the later id.
    EXPECT_EQ(ids("TdmOrdenesCompra.obtenerOrdenesCompra", {1, 0, 0, 0, 2, "ZF", "", kDia, fin}),
              std::to_string(b) + "," + std::to_string(a));
    EXPECT_EQ(ids("TdmOrdenesCompra.obtenerOrdenesCompra", {1, 0, 0, 900, 2, "ZF", "", kDia, fin}), std::to_string(a))
        << "the supplier is the company's creditor";
    // Origin REQ is listed as 'REQUISICIÓN' in `tipo_origen`, and the extra condition is matched
    // against that text.
    EXPECT_EQ(ids("TdmOrdenesCompra.obtenerOrdenesCompra", {1, 0, 0, 0, 2, "ZF", "AND tipo_origen = 'REQUISICIÓN'", kDia, fin}),
              std::to_string(a));
    // An authorisation step lists the orders waiting for it: AU1 shows those in CAP, and AU2,
    // checked next, those already in AU1.
    EXPECT_EQ(ids("TdmOrdenesCompra.obtenerOrdenesCompraAutorizacion", {1, 0, 2, "INO", "AU1", "ZF", "", kDia}),
              std::to_string(a));
    EXPECT_EQ(ids("TdmOrdenesCompra.obtenerOrdenesCompraAutorizacion", {1, 0, 2, "INO", "AU2", "ZF", "", fin}),
              std::to_string(b));
    // The detail lists need lines, and the helper creates none, so a gets one here.
    test::sql().exec("insert into inventarios.inv_ordenes_compra_det (orden_compra_id, articulo_id, cantidad) values ($1, 1, 2)", a);
    EXPECT_EQ(ids("TdmOrdenesCompra.obtenerOrdenesCompraDet", {1, 0, 0, 0, 2, "ZF", kDia, fin}), std::to_string(a));
    EXPECT_EQ(ids("TdmOrdenesCompra.obtenerOrdenesCompraAutorizacionDet", {1, 0, 2, "INO", "AU1", "ZF", kDia}),
              std::to_string(a));
    // The cut-off falls on the day before a, which drops out.
    EXPECT_EQ(ids("TdmOrdenesCompra.obtenerOrdenesCompraAutorizacionDet", {1, 0, 2, "INO", "AU1", "ZF", "2026-11-30T23:00:00"}),
              "");
    int req = requisicion("AU2", "00003", {1});
    // The link carries line id 0, so the folio checked below has to be found through the
    // requisition id and not through one of its lines.
    test::sql().exec("insert into inventarios.inv_requisiciones_ordenes_compra (requisicion_id, requisicion_det_id, orden_compra_id) "
                     "values ($1, 0, $2)", req, a);
    // The one row returned is a, recognised by the folio of the requisition linked to it.
    auto recepcion = test::table(calls.result("TdmOrdenesCompra.obtenerOrdenesCompraRecepcion",
                                              {1, 0, 0, 0, 2, "INO", "AU1", "ZF", kDia, fin})[0]);
    ASSERT_EQ(recepcion->rowCount(), 1u);
    EXPECT_EQ(recepcion->cell(0, "consecutivo").asString(), "00003");
    EXPECT_EQ(ids("TdmOrdenesCompra.obtenerOrdenesCompraRecepcionDet", {1, 0, 0, 0, 2, "INO", "AU1", "ZF", kDia, fin}),
              std::to_string(a));
    EXPECT_EQ(test::table(calls.result("TdmOrdenesCompra.DetalleOrdenCompra", {a})[0])->rowCount(), 1u);
    EXPECT_EQ(test::table(calls.result("TdmOrdenesCompra.ObtenerDatosProveedor", {a})[0])->cell(0, "razon_social").asString(),
              "PROVEEDOR");
}

// The capture lookups turn pending requisition lines into proposed purchases, taking supplier and
// price from the article's priority-1 supplier row.
TEST_F(OrdenesCompraTest, CaptureLookupsProposeThePriorityOneSupplier) {
    test::sql().exec(R"(insert into inventarios.inv_articulos (articulo_id, empresa_id, descripcion, unidad_med_consumo)
                        values (1, 1, 'TORNILLO', 7), (2, 1, 'TUERCA', 7))");
    // The supplier row's price is its last purchase price, a later quotation notwithstanding; the nut's only
    // supplier row has priority 2, so it has no supplier.
    test::sql().exec(R"(insert into inventarios.inv_articulos_proveedores
                            (articulo_id, empresa_id, proveedor_id, unidad_medida_id, precio, fecha_preciocompra, prioridad,
                             ult_precio_cotizado, fecha_cotizacion)
                        values (1, 1, 900, 8, 120, '2026-11-01', 1, 130, '2026-11-05'),
                               (2, 1, 900, 8, 50, '2026-11-01', 2, null, null))");
    int req = requisicion("AU2", "00003", {1, 2});
    // Requested and pending quantities are set apart, 24 and 12, so the checks reveal which one a
    // lookup uses.
    test::sql().exec("update inventarios.inv_requisiciones_det set cantidad = 24, por_surtir = 12 where requisicion_id = $1", req);
    auto t = test::table(calls.result("TdmOrdenesCompra.cargaArticulosXAlmacen", {1})[0]);
    ASSERT_EQ(t->rowCount(), 2u);
    EXPECT_EQ(t->cell(0, "articulo").asString(), "TORNILLO");
    // 24 / 12 = 2 purchase units: this lookup starts from the requested quantity, since the
    // pending one would give 1.
    EXPECT_EQ(t->cell(0, "cantidad").asCurrency(), Currency::parse("2"));
    EXPECT_EQ(t->cell(0, "precio").asCurrency(), Currency::parse("120"));
    for (const char* col : {"proveedor_id", "precio", "UMCompra_id"})
        EXPECT_TRUE(t->cell(1, col).isNull()) << col << " of an article without a priority-1 supplier";
    EXPECT_EQ(test::column(calls.result("TdmOrdenesCompra.DetArticulosxProvdeReqCompra", {1})[0], "precio"), "120.000000,")
        << "the nut's price is empty";
    // The article without a supplier adds no blank entry to the supplier list.
    EXPECT_EQ(test::column(calls.result("TdmOrdenesCompra.ProvdeReqCompra", {1})[0], "proveedor_id"), "900");
    auto p = test::table(calls.result("TdmOrdenesCompra.ArticulosxProvdeReqCompra", {1})[0]);
    // 12 / 12 = 1 purchase unit: here the pending quantity is the one converted, in contrast to
    // the lookup by warehouse above.
    EXPECT_EQ(p->cell(0, "pedir").asCurrency(), Currency::parse("1"));
    EXPECT_EQ(test::table(calls.result("TdmOrdenesCompra.DetArticulosxProvdeReqCompra", {1})[0])->rowCount(), 2u);
    // One entry for each requisition line, both showing the status of their requisition.
    EXPECT_EQ(test::column(calls.result("TdmOrdenesCompra.cargaArticulosXRequisicion", {1})[0], "estatus_req"), "AU2,AU2");
    EXPECT_EQ(test::column(calls.result("TdmOrdenesCompra.cargaProveedoresXArticulo", {1, 1})[0], "razon_social"), "PROVEEDOR");
    EXPECT_EQ(test::column(calls.result("TdmOrdenesCompra.cargaUMCompraXArticulo", {1})[0], "equivalencia_unidad_consumo"),
              "12.000000");
}

}  // namespace
}  // namespace zf
