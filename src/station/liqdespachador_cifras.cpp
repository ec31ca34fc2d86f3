// TdmLiqDespachador: the figures of the settlement sets a writer takes, held to what the tables mean and
// hold before anything is written.
#include "core/cantidades.h"
#include "station/liqdespachador.h"

namespace zf::station {

namespace {

using cantidades::Cifra;
using cantidades::Clase;

constexpr cantidades::Columna k19_7{19, 7}, k16_3{16, 3}, k16_4{16, 4}, k15_2{15, 2}, k15_3{15, 3}, k15_7{15, 7},
    k10_2{10, 2}, kEntero{10, 0};

// Litres, counts, prices, amounts and rates have no meaning below zero; only the difference between
// sales and payments takes either sign.
const std::vector<Cifra>& cifras(ConjuntoLiq c) {
    static const std::vector<Cifra> cabecera = {
        {"fecha", Clase::Fecha},          {"venta", Clase::Importe, k19_7},   {"pagos", Clase::Importe, k19_7},
        {"diferencia", Clase::Magnitud, k19_7}, {"ventas", Clase::Importe, k15_2}, {"creditos", Clase::Importe, k15_2},
        {"jarreos", Clase::Importe, k15_2},
    };
    static const std::vector<Cifra> productos = {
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
    };
    static const std::vector<Cifra> otros = {
        {"fecha", Clase::Fecha},
        {"existencia_inicial", Clase::Importe, kEntero},
        {"cantidad", Clase::Importe, kEntero},
        {"recargas", Clase::Importe, kEntero},
        {"existencia_final", Clase::Importe, kEntero},
        {"precio", Clase::Importe, k15_2},
        {"importe", Clase::Importe, k19_7},
        {"porcentaje_iva", Clase::Importe, k10_2},
        {"iva", Clase::Importe, k15_3},
    };
    static const std::vector<Cifra> ventas = {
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
    };
    static const std::vector<Cifra> pagos = {
        {"fecha", Clase::Fecha},
        {"importe", Clase::Importe, k19_7},
        {"dep_fecha_operacion", Clase::FechaOpcional},
        {"dep_fecha_envio", Clase::FechaOpcional},
    };
    static const std::vector<Cifra> importada = {
        {"total_venta", Clase::Importe, k15_2},      {"total_credito", Clase::Importe, k15_2},
        {"total_jarreos", Clase::Importe, k15_2},    {"total_pagos", Clase::Importe, k19_7},
        {"total_diferencia", Clase::Magnitud, k19_7}, {"cantidad_serv", Clase::Importe, kEntero},
    };
    switch (c) {
        case ConjuntoLiq::Importada: return importada;
        case ConjuntoLiq::Cabecera: return cabecera;
        case ConjuntoLiq::Productos: return productos;
        case ConjuntoLiq::OtrosProductos: return otros;
        case ConjuntoLiq::Ventas: return ventas;
        case ConjuntoLiq::Pagos: return pagos;
    }
    return pagos;
}

}  // namespace

void revisaCifras(const DataSource& ds, std::string_view conjunto, ConjuntoLiq c,
                  const std::function<bool(size_t)>& incluye) {
    cantidades::revisaFilas(ds, cifras(c), conjunto, incluye);
}

void revisaCifras(const Dataset& ds, std::string_view conjunto, ConjuntoLiq c) {
    if (ds) revisaCifras(*ds, conjunto, c);
}

}  // namespace zf::station
