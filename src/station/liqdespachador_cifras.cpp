// TdmLiqDespachador: the figures of the settlement sets a writer takes, held to what the tables mean and
// hold before anything is written.
#include "core/cantidades.h"
#include "station/liqdespachador.h"

namespace zf::station {

namespace {

using cantidades::Cifra;
using cantidades::Clase;

constexpr cantidades::Columna k19_7{19, 7}, k15_2{15, 2}, kEntero{10, 0};

// The five settlement sets carry the rows of their tables and hold the tables' own figures.
const std::vector<Cifra>& cifras(ConjuntoLiq c) {
    static const std::vector<Cifra> importada = {
        {"total_venta", Clase::Importe, k15_2},      {"total_credito", Clase::Importe, k15_2},
        {"total_jarreos", Clase::Importe, k15_2},    {"total_pagos", Clase::Importe, k19_7},
        {"total_diferencia", Clase::Magnitud, k19_7}, {"cantidad_serv", Clase::Importe, kEntero},
    };
    auto tabla = [](const char* t) -> const std::vector<Cifra>& { return *cantidades::deTabla(t); };
    switch (c) {
        case ConjuntoLiq::Importada: return importada;
        case ConjuntoLiq::Cabecera: return tabla("liquidaciones");
        case ConjuntoLiq::Productos: return tabla("liquidaciones_productos");
        case ConjuntoLiq::OtrosProductos: return tabla("liquidaciones_otros_productos");
        case ConjuntoLiq::Ventas: return tabla("liquidaciones_ventas");
        case ConjuntoLiq::Pagos: return tabla("liquidaciones_pagos");
    }
    return importada;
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
