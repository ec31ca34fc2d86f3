// A provider's delta holds the figures and dates of its table as the methods that write the table do, in
// their words, over the real port, from an ordinary user's session: nothing of a refused row is written.
#include "testing.h"

namespace zf {
namespace {

class ProviderFiguresTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::sql().exec("insert into empresas (empresa_id, razon_social) values (1, 'Uno')");
        test::sql().exec("insert into sucursales (sucursal_id, empresa_id, nombre) values (1, 1, 'Centro')");
        test::sql().exec("insert into usuarios (usuario_id, nombre, clave, contrasenia, estatus) "
                         "values (60, 'Ana', 'ana', upper(md5('a')), 'AC')");
        test::sql().exec("insert into usuarios_empresas (usuario_id, empresa_id, aplicacion_id) values (60, 1, 'ZF')");
        test::sql().exec("insert into usuarios_sucursales (usuario_id, empresa_id, sucursal_id, aplicacion_id) "
                         "values (60, 1, 1, 'ZF')");
        test::sql().exec("insert into liquidaciones (liquidacion_id, empresa_id, sucursal_id, fecha, estatus) "
                         "values (10, 1, 1, '2021-03-01', 'CAP')");
        server = std::make_unique<test::TestServer>();
        cliente = std::make_unique<test::Client>(server->port());
        ASSERT_EQ(cliente->call("TdmSAutenticacion.validarUsuario", {"ana", "a", 0, "", "", ""})["result"][4], true);
    }
    // The delta of one row, all or nothing; the row's error, empty when it was written.
    std::string aplica(const std::string& clase, const std::string& proveedor, const Json& renglon) {
        Json r = cliente->call(clase + ".AS_ApplyUpdates", {proveedor, {{"rows", {renglon}}}, 0});
        if (!r.contains("result")) return r.dump();
        return r["result"][0] == 0 ? "" : r["result"][1][0].value("error", r.dump());
    }
    static std::string filas() {
        return test::sql().value<std::string>(
            "select (select count(*) from liquidaciones_pagos) || '/' || (select count(*) from facturas_clientes)"
            " || '/' || (select count(*) from documentos_cxc)");
    }
    std::unique_ptr<test::TestServer> server;
    std::unique_ptr<test::Client> cliente;
};

Json pago(Json cambios) {
    Json n = {{"liquidacion_id", 10}, {"renglon", 2},        {"empresa_id", 1}, {"sucursal_id", 1},
              {"fecha", "2021-03-01"}, {"importe", "100.5"}, {"estatus", "CAP"}};
    n.update(cambios);
    return {{"op", "insert"}, {"new", n}};
}

Json factura(Json cambios) {
    Json n = {{"empresa_id", 1}, {"serie", "FA"}, {"folio", 11}, {"fecha", "2021-03-01"}, {"importe", "116"}};
    n.update(cambios);
    return {{"op", "insert"}, {"new", n}};
}

TEST_F(ProviderFiguresTest, ADeltaIsRefusedWhatTheMethodsOverItsTableRefuse) {
    const std::string pagos = "Error en el proveedor dspLiquidacionesPagos, renglón 1. ";
    const std::string facturas = "Error en el proveedor dspFacturasClientes, renglón 1. ";
    struct Caso {
        const char* clase;
        const char* proveedor;
        Json renglon;
        std::string texto;
    };
    const std::vector<Caso> casos = {
        {"TdmLiqDespachador", "dspLiquidacionesPagos", pago({{"importe", -5}}),
         pagos + "El campo importe no puede ser negativo: -5."},
        {"TdmLiqDespachador", "dspLiquidacionesPagos", pago({{"fecha", "0001-01-01"}}),
         pagos + "La fecha fecha debe estar entre los años 1900 y 2100: 01/01/0001."},
        {"TdmLiqDespachador", "dspLiquidacionesPagos", pago({{"fecha", "9999-12-31"}}),
         pagos + "La fecha fecha debe estar entre los años 1900 y 2100: 31/12/9999."},
        {"TdmLiqDespachador", "dspLiquidacionesPagos", pago({{"fecha", "1899-12-30"}}),
         pagos + "La fecha fecha debe estar entre los años 1900 y 2100: 30/12/1899."},
        {"TdmLiqDespachador", "dspLiquidacionesPagos", pago({{"fecha", "2021-02-28T25:00:00"}}),
         pagos + "La fecha fecha no es válida: 2021-02-28T25:00:00."},
        {"TdmLiqDespachador", "dspLiquidacionesPagos", pago({{"dep_fecha_envio", 44255}}),
         pagos + "La fecha dep_fecha_envio no es válida: 44255."},
        // Nested in its settlement, the payment line holds the same rules.
        {"TdmLiqDespachador", "dspLiquidacion",
         {{"op", "update"},
          {"old", {{"liquidacion_id", 10}, {"empresa_id", 1}, {"sucursal_id", 1}, {"fecha", "2021-03-01"}, {"estatus", "CAP"}}},
          {"new", Json::object()},
          {"details", {{"qryLiquidacionesPagos", {pago({{"importe", "-0.01"}})}}}}},
         "Error en el proveedor dspLiquidacion, renglón 1. El campo importe no puede ser negativo: -0.01."},
        {"TdmSFacturasCxC", "dspFacturasClientes", factura({{"importe", -5}}),
         facturas + "El campo importe no puede ser negativo: -5."},
        {"TdmSFacturasCxC", "dspFacturasClientes", factura({{"fecha", "9999-12-31"}}),
         facturas + "La fecha fecha debe estar entre los años 1900 y 2100: 31/12/9999."},
        {"TdmSFacturasCxC", "dspFacturasClientes", factura({{"fecha_vencimiento", "0001-01-01"}}),
         facturas + "La fecha fecha_vencimiento debe estar entre los años 1900 y 2100: 01/01/0001."},
        // A receivable document has no meaning with its amount emptied, as the capture says.
        {"TdmSMovimientosCredito", "dspMovimientosCredito",
         {{"op", "insert"},
          {"new", {{"empresa_id", 1}, {"fecha", "2021-03-01"}, {"tipo", "A"}, {"importe", nullptr}, {"saldo", "10"}}}},
         "Error en el proveedor dspMovimientosCredito, renglón 1. El campo importe es obligatorio."},
    };
    const std::string antes = filas();
    for (const Caso& c : casos) {
        EXPECT_EQ(aplica(c.clase, c.proveedor, c.renglon), c.texto);
        EXPECT_EQ(filas(), antes) << c.texto;
    }
    // Beside them, what the tables give meaning to: empty deposit and due dates, the zero date among them,
    // and a change that leaves the figures alone.
    EXPECT_EQ(aplica("TdmLiqDespachador", "dspLiquidacionesPagos",
                     pago({{"dep_fecha_operacion", "1899-12-30"}, {"dep_fecha_envio", nullptr}})),
              "");
    EXPECT_EQ(aplica("TdmSFacturasCxC", "dspFacturasClientes", factura({{"fecha_vencimiento", "1899-12-30"}})), "");
    EXPECT_EQ(filas(), "1/1/0");
    EXPECT_EQ(aplica("TdmLiqDespachador", "dspLiquidacion",
                     {{"op", "update"},
                      {"old", {{"liquidacion_id", 10}, {"empresa_id", 1}, {"sucursal_id", 1}, {"fecha", "2021-03-01"},
                               {"estatus", "CAP"}}},
                      {"new", {{"diferencia", "-12.5"}}}}),
              "");
    EXPECT_EQ(test::sql().value<std::string>("select diferencia::text from liquidaciones"), "-12.5000000");
}

// The documents whose methods hold their figures and dates: for each table, a row its methods refuse for a
// figure below zero (or a quantity of none) and one for a date out of range, each refused in the methods'
// words with nothing written, and a form they take (an empty date, a signed figure) written.
TEST_F(ProviderFiguresTest, EachDocumentsTableHoldsItsMethodsFiguresAndDates) {
    const char* seed[] = {
        "insert into inventarios.inv_salidas_almacen (salida_almacen_id, empresa_id, sucursal_id) values (20, 1, 1)",
        "insert into inventarios.inv_ordenes_compra (orden_compra_id, empresa_id, sucursal_id) values (20, 1, 1)",
        "insert into inventarios.inv_requisiciones (requisicion_id, empresa_id, sucursal_id) values (20, 1, 1)",
        "insert into inventarios.inv_requisiciones_servicios (requisicion_servicio_id, empresa_id, sucursal_id) "
        "values (20, 1, 1)",
        "insert into inventarios.inv_pedidos (pedido_id, empresa_id, sucursal_id) values (20, 1, 1)",
        "insert into inventarios.inv_notas_credito (nota_credito_id, empresa_id, sucursal_id) values (20, 1, 1)",
        "insert into facturas_general (factura_general_id, empresa_id, sucursal_id) values (20, 1, 1)",
    };
    for (const char* q : seed) test::sql().exec(q);
    struct Tabla {
        const char* clase;
        const char* proveedor;
        const char* tabla;
        Json fila;                    // a row the methods take
        // What they refuse, the column and its value: a figure below zero, and a date out of range (for
        // lines without dates, a quantity of none or a figure of the wrong kind).
        std::pair<const char*, Json> negativo, otro;
        std::string textoNegativo, textoOtro;
        Json aceptado;                // beside `fila`, a form they take
    };
    const std::string negativo = " no puede ser negativo: ";
    const std::string anios = " debe estar entre los años 1900 y 2100: ";
    const std::vector<Tabla> tablas = {
        {"TdmMovimientosAlmacen", "dspSalidasAlmacenEdit", "inventarios.inv_salidas_almacen",
         {{"salida_almacen_id", 21}, {"empresa_id", 1}, {"sucursal_id", 1}, {"fecha_movimiento", "2021-03-01"}, {"total", "10"}},
         {"total", -5}, {"fecha_movimiento", "0001-01-01"},
         "El campo total" + negativo + "-5.", "La fecha fecha_movimiento" + anios + "01/01/0001.", {{"fecha_movimiento", nullptr}}},
        {"TdmMovimientosAlmacen", "dspSalidasAlmacenDetEdit", "inventarios.inv_salidas_almacen_detalle",
         {{"salida_almacen_id", 20}, {"articulo_id", 1}, {"cantidad", "2"}, {"precio", "1.5"}},
         {"precio", "-1.5"}, {"cantidad", 0},
         "El campo precio" + negativo + "-1.5.", "El campo cantidad debe ser mayor que cero: 0.", {{"precio", 0}}},
        {"TdmOrdenesCompra", "dspOrdenesCompra", "inventarios.inv_ordenes_compra",
         {{"orden_compra_id", 21}, {"empresa_id", 1}, {"sucursal_id", 1}, {"fecha_movimiento", "2021-03-01"},
          {"total_estimado", "10"}},
         {"total_estimado", -10}, {"fecha_entrega", "9999-12-31"},
         "El campo total_estimado" + negativo + "-10.", "La fecha fecha_entrega" + anios + "31/12/9999.",
         {{"fecha_entrega", "1899-12-30"}}},
        {"TdmOrdenesCompra", "dspOrdenesCompraDet", "inventarios.inv_ordenes_compra_det",
         {{"orden_compra_det_id", 21}, {"orden_compra_id", 20}, {"articulo_id", 1}, {"cantidad", 2}, {"porc_iva", 16}},
         {"porc_iva", -16}, {"cantidad", "-2"},
         "El campo porc_iva" + negativo + "-16.", "El campo cantidad debe ser mayor que cero: -2.", {{"por_recibir", 2}}},
        {"TdmRequisiciones", "dspRequisiciones", "inventarios.inv_requisiciones",
         {{"requisicion_id", 21}, {"empresa_id", 1}, {"sucursal_id", 1}, {"fecha_movimiento", "2021-03-01"},
          {"total_estimado", "10"}},
         {"subtotal_estimado", "-0.01"}, {"fecha_movimiento", "1899-12-30"},
         "El campo subtotal_estimado" + negativo + "-0.01.", "La fecha fecha_movimiento" + anios + "30/12/1899.",
         {{"fecha_entrega", "1899-12-30"}}},
        {"TdmRequisiciones", "dspRequisicionesDet", "inventarios.inv_requisiciones_det",
         {{"requisicion_id", 20}, {"articulo_id", 1}, {"cantidad", 1}, {"preciou_estimado", "3"}},
         {"preciou_estimado", -3}, {"cantidad", 0},
         "El campo preciou_estimado" + negativo + "-3.", "El campo cantidad debe ser mayor que cero: 0.",
         {{"porc_iva", 16}}},
        {"TdmReqServicios", "dspRequisiciones", "inventarios.inv_requisiciones_servicios",
         {{"requisicion_servicio_id", 21}, {"empresa_id", 1}, {"sucursal_id", 1}, {"fecha_movimiento", "2021-03-01"},
          {"total_estimado", "10"}},
         {"total_estimado", -10}, {"fecha_movimiento", "9999-12-31"},
         "El campo total_estimado" + negativo + "-10.", "La fecha fecha_movimiento" + anios + "31/12/9999.",
         {{"fecha_movimiento", "1899-12-30"}}},
        {"TdmReqServicios", "dspReqServiciosDet", "inventarios.inv_requisiciones_servicios_det",
         {{"requisicion_servicio_id", 20}, {"servicio_id", 1}, {"cantidad", 1}, {"total_estimado", "10"}},
         {"total_estimado", -10}, {"cantidad", 0},
         "El campo total_estimado" + negativo + "-10.", "El campo cantidad debe ser mayor que cero: 0.",
         {{"total_estimado", nullptr}}},
        {"TdmPedidos", "dspPedidos", "inventarios.inv_pedidos",
         {{"pedido_id", 21}, {"empresa_id", 1}, {"sucursal_id", 1}, {"fecha_movimiento", "2021-03-01"}, {"importe_total", "10"}},
         {"porc_retiva", -4}, {"fecha_factura", "0001-01-01"},
         "El campo porc_retiva" + negativo + "-4.", "La fecha fecha_factura" + anios + "01/01/0001.",
         {{"fecha_vencimiento", "1899-12-30"}}},
        {"TdmPedidos", "dspPedidosDet", "inventarios.inv_pedidos_det",
         {{"pedido_id", 20}, {"renglon", 1}, {"cantidad", 1}, {"costo_unidad", "2"}, {"importe", "2"}},
         {"costo_unidad", -2}, {"cantidad", "0.00001"},
         "El campo costo_unidad" + negativo + "-2.", "El campo cantidad admite a lo más 4 decimales: 0.00001.",
         {{"importe", 0}}},
        {"TdmNotasCredito", "dspNotasCreditoEdit", "inventarios.inv_notas_credito",
         {{"nota_credito_id", 21}, {"empresa_id", 1}, {"sucursal_id", 1}, {"fecha_movimiento", "2021-03-01"}, {"total", "10"}},
         {"iva", -1.6}, {"fecha_movimiento", "9999-12-31"},
         "El campo iva" + negativo + "-1.6.", "La fecha fecha_movimiento" + anios + "31/12/9999.", {{"total", 0}}},
        // A discount note's line returns no quantity.
        {"TdmNotasCredito", "dspNotasCreditoDetEdit", "inventarios.inv_notas_credito_detalle",
         {{"nota_credito_id", 20}, {"renglon", 1}, {"articulo_id", 1}, {"cantidad", 1}, {"costou_ent", "5"}},
         {"costou_ent", -5}, {"cantidad_ent", -1},
         "El campo costou_ent" + negativo + "-5.", "El campo cantidad_ent" + negativo + "-1.", {{"cantidad", 0}}},
        {"TdmDepositos", "dspDepositos", "depositos",
         {{"deposito_id", 21}, {"empresa_id", 1}, {"sucursal_id", 1}, {"fecha_operacion", "2021-03-01"}, {"importe", "10"}},
         {"importe", -10}, {"fecha_envio", "0001-01-01"},
         "El campo importe" + negativo + "-10.", "La fecha fecha_envio" + anios + "01/01/0001.",
         {{"fecha_operacion", "1899-12-30"}, {"fecha_envio", nullptr}}},
        // Other charges of a delivery note take either sign.
        {"TdmRemisionesCompras", "dspRemisionesCompras", "remisiones_compras",
         {{"remision_id", 21}, {"empresa_id", 1}, {"sucursal_id", 1}, {"fecha_entrega", "2021-03-01"}, {"total", "10"}},
         {"descuento", -1}, {"fecha_entrega", "0001-01-01"},
         "El campo descuento" + negativo + "-1.", "La fecha fecha_entrega" + anios + "01/01/0001.",
         {{"importe_otros", "-5"}}},
        // A copied payables document may carry a balance applied past zero.
        {"TdmCompras", "dspDocumentosEMB", "emb_documentos",
         {{"documento_cxp_id", 21}, {"empresa_id", 1}, {"sucursal_id", 1}, {"fecha", "2021-03-01"}, {"importe", "10"}},
         {"importe", -10}, {"fecha", "9999-12-31"},
         "El campo importe" + negativo + "-10.", "La fecha fecha" + anios + "31/12/9999.",
         {{"fecha_vencimiento", "1899-12-30"}, {"saldo", "-3"}}},
        {"TdmFacturacionGeneral", "dspFacGral", "facturas_general",
         {{"factura_general_id", 21}, {"empresa_id", 1}, {"sucursal_id", 1}, {"fecha", "2021-03-01"}, {"importe", "10"}},
         {"importe", -10}, {"fecha_captura", "0001-01-01"},
         "El campo importe" + negativo + "-10.", "La fecha fecha_captura" + anios + "01/01/0001.",
         {{"fecha_cancelacion", "1899-12-30"}}},
        {"TdmFacturacionGeneral", "dspFacGralConceptos", "facturas_general_detalle",
         {{"factura_general_id", 20}, {"renglon", 1}, {"empresa_id", 1}, {"cantidad", 1}, {"precio_unitario", "10"}},
         {"precio_unitario", -10}, {"cantidad", 0},
         "El campo precio_unitario" + negativo + "-10.", "El campo cantidad debe ser mayor que cero: 0.",
         {{"total", "10"}}},
    };
    auto cuenta = [](const char* tabla) {
        return test::sql().value<int64_t>(std::string("select count(*) from ") + tabla);
    };
    for (const Tabla& t : tablas) {
        SCOPED_TRACE(t.proveedor);
        const std::string prefijo = "Error en el proveedor " + std::string(t.proveedor) + ", renglón 1. ";
        const int64_t antes = cuenta(t.tabla);
        Json mal = t.fila;
        mal[t.negativo.first] = t.negativo.second;
        EXPECT_EQ(aplica(t.clase, t.proveedor, {{"op", "insert"}, {"new", mal}}), prefijo + t.textoNegativo);
        mal = t.fila;
        mal[t.otro.first] = t.otro.second;
        EXPECT_EQ(aplica(t.clase, t.proveedor, {{"op", "insert"}, {"new", mal}}), prefijo + t.textoOtro);
        EXPECT_EQ(cuenta(t.tabla), antes);
        Json bien = t.fila;
        bien.update(t.aceptado);
        EXPECT_EQ(aplica(t.clase, t.proveedor, {{"op", "insert"}, {"new", bien}}), "");
        EXPECT_EQ(cuenta(t.tabla), antes + 1);
    }
    // Nested in its delivery note, a line holds its table's rules.
    EXPECT_EQ(aplica("TdmRemisionesCompras", "dspRemisionesCompras",
                     {{"op", "insert"},
                      {"new", {{"remision_id", 22}, {"empresa_id", 1}, {"sucursal_id", 1}, {"fecha_entrega", "2021-03-01"}}},
                      {"details",
                       {{"qryRemisionComprasDetalle",
                         {{{"op", "insert"},
                           {"new", {{"remision_id", 22}, {"renglon", 1}, {"importe", "10"}, {"porcentaje_iva", -16}}}}}}}}}),
              "Error en el proveedor dspRemisionesCompras, renglón 1. El campo porcentaje_iva no puede ser negativo: -16.");
    EXPECT_EQ(cuenta("remisiones_compras") + cuenta("remisiones_compras_det"), 1);
}

}  // namespace
}  // namespace zf
