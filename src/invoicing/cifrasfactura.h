// The figures of a customer invoice or credit note the client sends, checked before anything of it is written.
#pragma once
#include "core/dataset.h"
#include "core/value.h"

namespace zf::invoicing {

// The header row `fila` of `parametros`, every line of `lineas` and the work date: quantities above zero,
// amounts, prices and rates zero or above, within their columns; dates in 1900–2100.
void revisaCifrasFactura(const DataSource& parametros, size_t fila, const DataSource& lineas,
                         const DateTime& fechaTrabajo);

// The same of the legacy route, whose header comes as the call's arguments (each named by its parameter).
struct CifrasEncabezado {
    Value subtotal, iva, ret_iva, ret_isr, ret_ieps, importe, fecha_captura, fecha_vencimiento;
};
void revisaCifrasFactura(const CifrasEncabezado& encabezado, const DataSource& lineas);

// A customer credit note: its amounts (each named by its parameter), every line of `lineas` and the work date.
struct ImportesNota {
    Value subtotal, iva, ret_iva, ret_isr, ret_ieps, importe;
};
void revisaCifrasNotaCredito(const ImportesNota& n, const DataSource& lineas, const DateTime& fechaTrabajo);

// A general invoice: its header row `fila` of `parametros`, every concept line, every tax row and the work date.
void revisaCifrasFacturaGeneral(const DataSource& parametros, size_t fila, const DataSource& conceptos,
                                const DataSource& impuestos, const DateTime& fechaTrabajo);

// A global invoice: its header row `fila` of `parametros`, every line of `lineas` and its invoicing date.
void revisaCifrasFacturaGlobal(const DataSource& parametros, size_t fila, const DataSource& lineas,
                               const DateTime& fechaFacturacion);
// The same of the legacy route, its header as the call's arguments.
void revisaCifrasFacturaGlobal(const CifrasEncabezado& encabezado, const DataSource& lineas,
                               const DateTime& fechaFacturacion);

}  // namespace zf::invoicing
