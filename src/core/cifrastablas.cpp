// The figures and dates of the tables whose writers check them, declared once per table: the methods
// that write a table check their sets by it and the provider engine checks every delta over it, so a
// value one refuses the other cannot write. Widths are the columns' own.
#include <map>

#include "core/cantidades.h"

namespace zf::cantidades {

namespace {

constexpr Columna k24_8{24, 8}, k19_4{19, 4}, k19_6{19, 6}, k19_7{19, 7}, k18_4{18, 4}, k18_6{18, 6},
    k18_8{18, 8}, k16_3{16, 3}, k16_4{16, 4}, k16_6{16, 6}, k15_2{15, 2}, k15_3{15, 3}, k15_4{15, 4}, k15_6{15, 6},
    k15_7{15, 7}, k12_2{12, 2}, k10_2{10, 2}, k9_4{9, 4}, k5_2{5, 2}, kEntero{10, 0};

const std::map<std::string, std::vector<Cifra>, std::less<>>& tablas() {
    static const std::map<std::string, std::vector<Cifra>, std::less<>> t = {
        // A receivable document has no meaning without its date, its amount and its balance; its side is
        // its type, never its sign.
        {"documentos_cxc",
         {
             {"fecha", Clase::FechaObligatoria},
             {"fecha_vencimiento", Clase::FechaOpcional},
             {"fecha_pago", Clase::FechaOpcional},
             {"importe", Clase::ImporteObligatorio, k15_2},
             {"saldo", Clase::ImporteObligatorio, k15_2},
             {"subtotal", Clase::Importe, k15_2},
             {"iva", Clase::Importe, k15_2},
         }},
        // A customer invoice: its header's amounts, its date and the dates that may be empty.
        {"facturas_clientes",
         {
             {"fecha", Clase::Fecha},
             {"fecha_captura", Clase::FechaOpcional},
             {"fecha_vencimiento", Clase::FechaOpcional},
             {"fecha_cancelacion", Clase::FechaOpcional},
             {"subtotal", Clase::Importe, k12_2},
             {"iva", Clase::Importe, k12_2},
             {"ret_iva", Clase::Importe, k12_2},
             {"ret_isr", Clase::Importe, k12_2},
             {"ret_ieps", Clase::Importe, k12_2},
             {"importe", Clase::Importe, k12_2},
         }},
        {"facturas_clientes_detalle",
         {
             {"cantidad", Clase::Cantidad, k19_7},
             {"precio_unitario", Clase::Importe, k19_7},
             {"precio_unitario_iva", Clase::Importe, k19_7},
             {"subtotal", Clase::Importe, k15_2},
             {"iva", Clase::Importe, k15_2},
             {"importe", Clase::Importe, k15_2},
             {"importe_iva", Clase::Importe, k15_2},
             {"ret_iva", Clase::Importe, k15_2},
             {"ret_isr", Clase::Importe, k15_2},
             {"ret_ieps", Clase::Importe, k15_2},
             {"porc_iva", Clase::Importe, k15_2},
         }},
        // A settlement: litres, counts, prices, amounts and rates have no meaning below zero; only the
        // difference between sales and payments takes either sign. A null number of its sets is 0, but a
        // settlement is of a business day.
        {"liquidaciones",
         {
             {"fecha", Clase::FechaObligatoria},
             {"venta", Clase::Importe, k19_7},
             {"pagos", Clase::Importe, k19_7},
             {"diferencia", Clase::Magnitud, k19_7},
             {"ventas", Clase::Importe, k15_2},
             {"creditos", Clase::Importe, k15_2},
             {"jarreos", Clase::Importe, k15_2},
         }},
        {"liquidaciones_productos",
         {
             {"fecha", Clase::Fecha},
             {"litros_iniciales", Clase::Importe, k16_3},
             {"litros_finales", Clase::Importe, k16_3},
             {"litros_despachados", Clase::Importe, k16_3},
             {"precio", Clase::Importe, k15_3},
             {"importe", Clase::Importe, k19_7},
             {"porcentaje_iva", Clase::Importe, k10_2},
             {"iva", Clase::Importe, k15_3},
             {"porcentaje_ieps", Clase::Importe, k15_7},
             {"ieps", Clase::Importe, k15_3},
         }},
        {"liquidaciones_otros_productos",
         {
             {"fecha", Clase::Fecha},
             {"existencia_inicial", Clase::Importe, kEntero},
             {"cantidad", Clase::Importe, kEntero},
             {"recargas", Clase::Importe, kEntero},
             {"existencia_final", Clase::Importe, kEntero},
             {"precio", Clase::Importe, k15_2},
             {"importe", Clase::Importe, k19_7},
             {"porcentaje_iva", Clase::Importe, k10_2},
             {"iva", Clase::Importe, k15_3},
         }},
        {"liquidaciones_ventas",
         {
             {"fecha", Clase::Fecha},
             {"litros", Clase::Importe, k16_4},
             {"precio", Clase::Importe, k15_3},
             {"cantidad", Clase::Importe, kEntero},
             {"precio_otro_producto", Clase::Importe, k15_3},
             {"importe", Clase::Importe, k19_7},
             {"precio_descto", Clase::Importe, k19_7},
             {"cuota_ieps", Clase::Importe, k15_7},
             {"fac_subtotal", Clase::Importe, k19_7},
             {"fac_porc_iva", Clase::Importe, k19_7},
             {"fac_iva", Clase::Importe, k19_7},
             {"fac_ieps", Clase::Importe, k19_7},
             {"fac_importe", Clase::Importe, k19_7},
             {"fac_precio_unitario", Clase::Importe, k19_7},
         }},
        // The deposit dates of a payment are empty until it is deposited.
        {"liquidaciones_pagos",
         {
             {"fecha", Clase::Fecha},
             {"importe", Clase::Importe, k19_7},
             {"dep_fecha_operacion", Clase::FechaOpcional},
             {"dep_fecha_envio", Clase::FechaOpcional},
         }},
        // A warehouse entry is of a day; its lines post quantities above zero at a cost the ledger keeps.
        {"inventarios.inv_entradas_almacen",
         {
             {"fecha_movimiento", Clase::FechaObligatoria},
             {"fecha_docto", Clase::FechaOpcional},
             {"fecha_vencimiento", Clase::FechaOpcional},
             {"fecha_programacion", Clase::FechaOpcional},
             {"subtotal", Clase::Importe, k18_4},
             {"iva", Clase::Importe, k18_4},
             {"total", Clase::Importe, k18_4},
             {"retencion_isr", Clase::Importe, k18_4},
             {"retencion_iva", Clase::Importe, k18_4},
             {"retencion_ice", Clase::Importe, k18_4},
             {"porc_retiva", Clase::Importe, k5_2},
             {"porc_retisr", Clase::Importe, k5_2},
             {"porc_retice", Clase::Importe, k5_2},
         }},
        {"inventarios.inv_entradas_almacen_detalle",
         {
             {"cantidad", Clase::Cantidad, k15_4},
             {"cantidad_ent", Clase::Cantidad, k15_4},
             {"costo_unitario", Clase::ImporteObligatorio, k15_6},
             {"costou_ent", Clase::ImporteObligatorio, k15_6},
             {"subtotal", Clase::Importe, k15_6},
             {"iva", Clase::Importe, k15_6},
             {"total", Clase::Importe, k15_6},
             {"equivalencia_um", Clase::Importe, k15_2},
             {"porc_iva", Clase::Importe, k5_2},
         }},
        // A warehouse exit is of a day; its lines take out quantities above zero at a price of no sign.
        {"inventarios.inv_salidas_almacen",
         {
             {"fecha_movimiento", Clase::Fecha},
             {"total", Clase::Importe, k15_2},
         }},
        {"inventarios.inv_salidas_almacen_detalle",
         {
             {"cantidad", Clase::Cantidad, k15_4},
             {"precio", Clase::Importe, k15_6},
         }},
        // A purchase order's columns are unbounded: its figures are held to the entry's they become.
        {"inventarios.inv_ordenes_compra",
         {
             {"fecha_movimiento", Clase::Fecha},
             {"fecha_entrega", Clase::FechaOpcional},
             {"subtotal_estimado", Clase::Importe, k18_4},
             {"iva_estimado", Clase::Importe, k18_4},
             {"total_estimado", Clase::Importe, k18_4},
         }},
        {"inventarios.inv_ordenes_compra_det",
         {
             {"cantidad", Clase::Cantidad, k15_4},
             {"por_recibir", Clase::Importe, k15_4},
             {"ultimo_preciocompra", Clase::Importe, k15_6},
             {"preciou_estimado", Clase::Importe, k15_6},
             {"subtotal_estimado", Clase::Importe, k15_6},
             {"porc_iva", Clase::Importe, k15_6},
             {"iva_estimado", Clase::Importe, k15_6},
             {"total_estimado", Clase::Importe, k15_6},
         }},
        {"inventarios.inv_requisiciones",
         {
             {"fecha_movimiento", Clase::Fecha},
             {"fecha_entrega", Clase::FechaOpcional},
             {"subtotal_estimado", Clase::Importe, k15_2},
             {"iva_estimado", Clase::Importe, k15_2},
             {"total_estimado", Clase::Importe, k15_2},
         }},
        {"inventarios.inv_requisiciones_det",
         {
             {"cantidad", Clase::Cantidad, k15_4},
             {"ultimo_preciocompra", Clase::Importe, k15_6},
             {"preciou_estimado", Clase::Importe, k15_6},
             {"subtotal_estimado", Clase::Importe, k15_2},
             {"iva_estimado", Clase::Importe, k15_2},
             {"total_estimado", Clase::Importe, k15_2},
             {"porc_iva", Clase::Importe, k5_2},
         }},
        // A service requisition's date may stay empty.
        {"inventarios.inv_requisiciones_servicios",
         {
             {"fecha_movimiento", Clase::FechaOpcional},
             {"total_estimado", Clase::Importe, k15_2},
         }},
        {"inventarios.inv_requisiciones_servicios_det",
         {
             {"cantidad", Clase::Cantidad, k15_4},
             {"total_estimado", Clase::Importe, k15_2},
         }},
        // An order of services: the invoice's dates stay empty until it is invoiced.
        {"inventarios.inv_pedidos",
         {
             {"fecha_movimiento", Clase::FechaOpcional},
             {"fecha_factura", Clase::FechaOpcional},
             {"fecha_vencimiento", Clase::FechaOpcional},
             {"fecha_programacion", Clase::FechaOpcional},
             {"subtotal", Clase::Importe, k15_2},
             {"iva", Clase::Importe, k15_2},
             {"retencion_isr", Clase::Importe, k15_2},
             {"retencion_iva", Clase::Importe, k15_2},
             {"retencion_ice", Clase::Importe, k15_2},
             {"importe_total", Clase::Importe, k15_2},
             {"porc_retiva", Clase::Importe, k5_2},
             {"porc_retisr", Clase::Importe, k5_2},
             {"porc_retice", Clase::Importe, k5_2},
         }},
        {"inventarios.inv_pedidos_det",
         {
             {"cantidad", Clase::Cantidad, k15_4},
             {"costo_unidad", Clase::Importe, k15_6},
             {"importe", Clase::Importe, k15_2},
         }},
        // A supplier credit note is of a day; a discount note's lines may return no quantity, so a line's
        // quantities and costs are only of no sign.
        {"inventarios.inv_notas_credito",
         {
             {"fecha_movimiento", Clase::Fecha},
             {"subtotal", Clase::Importe, k18_4},
             {"iva", Clase::Importe, k18_4},
             {"total", Clase::Importe, k18_4},
         }},
        {"inventarios.inv_notas_credito_detalle",
         {
             {"cantidad", Clase::Importe, k24_8},
             {"cantidad_ent", Clase::Importe, k24_8},
             {"costo_unitario", Clase::Importe, k24_8},
             {"costou_ent", Clase::Importe, k24_8},
             {"equivalencia_um", Clase::Importe, k24_8},
             {"descto_unitario", Clase::Importe, k24_8},
             {"nuevo_precio_compra", Clase::Importe, k24_8},
         }},
        // A deposit's amount is what reached the bank; its dates are empty until it is sent.
        {"depositos",
         {
             {"importe", Clase::Importe, k19_4},
             {"fecha_operacion", Clase::FechaOpcional},
             {"fecha_envio", Clase::FechaOpcional},
         }},
        // A purchase delivery note: other charges take either sign.
        {"remisiones_compras",
         {
             {"fecha_entrega", Clase::Fecha},
             {"subtotal", Clase::Importe, k18_4},
             {"iva_producto", Clase::Importe, k18_4},
             {"iva_flete", Clase::Importe, k18_4},
             {"iva_flete_retenido", Clase::Importe, k18_4},
             {"total", Clase::Importe, k18_4},
             {"importe_producto", Clase::Importe, k18_4},
             {"importe_flete", Clase::Importe, k18_4},
             {"importe_ieps", Clase::Importe, k18_4},
             {"descuento", Clase::Importe, k18_4},
             {"m3", Clase::Importe, k18_6},
         }},
        {"remisiones_compras_det",
         {
             {"precio_unitario", Clase::Importe, k18_8},
             {"cuota_ieps", Clase::Importe, k18_8},
             {"importe", Clase::Importe, k18_4},
             {"litros", Clase::Importe, k18_4},
             {"iva", Clase::Importe, k18_4},
             {"retencion", Clase::Importe, k18_4},
             {"ieps", Clase::Importe, k18_4},
             {"porcentaje_iva", Clase::Importe, k9_4},
             {"porcentaje_retencion", Clase::Importe, k9_4},
         }},
        // A payables document's side is its type, never its sign; its balance is left out, since a copied
        // document may carry one applied past zero.
        {"emb_documentos",
         {
             {"fecha", Clase::Fecha},
             {"fecha_vencimiento", Clase::FechaOpcional},
             {"subtotal", Clase::Importe, k18_4},
             {"iva", Clase::Importe, k18_4},
             {"retencion", Clase::Importe, k18_4},
             {"ieps", Clase::Importe, k18_4},
             {"importe", Clase::Importe, k18_4},
         }},
        // A general invoice: its totals, its unbroken IEPS, and its concepts' figures.
        {"facturas_general",
         {
             {"subtotal", Clase::Importe, k12_2},
             {"importe", Clase::Importe, k12_2},
             {"traslados", Clase::Importe, k12_2},
             {"retenciones", Clase::Importe, k12_2},
             {"auximporte_iva", Clase::Importe, k12_2},
             {"ieps_nodesglosado", Clase::Importe, k16_6},
             {"fecha_captura", Clase::FechaOpcional},
             {"fecha", Clase::Fecha},
             {"fecha_cancelacion", Clase::FechaOpcional},
         }},
        {"facturas_general_detalle",
         {
             {"cantidad", Clase::Cantidad, k19_6},
             {"precio_unitario", Clase::Importe, k19_6},
             {"subtotal", Clase::Importe, k19_6},
             {"traslados", Clase::Importe, k19_6},
             {"retenciones", Clase::Importe, k19_6},
             {"total", Clase::Importe, k19_6},
             {"cuota_ieps", Clase::Importe, k19_6},
             {"ieps_nodesglosado", Clase::Importe, k19_6},
         }},
    };
    return t;
}

}  // namespace

const std::vector<Cifra>* deTabla(std::string_view tabla) {
    auto it = tablas().find(tabla);
    return it == tablas().end() ? nullptr : &it->second;
}

}  // namespace zf::cantidades
