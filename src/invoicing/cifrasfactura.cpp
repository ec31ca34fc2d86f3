/*
 * Checks the amounts, quantities and dates of invoices and credit notes against tables that give
 * each field a class and a precision, and changes none of them. Each public function first checks
 * the document's own figures and then its lines, leaving the actual tests to cantidades. The
 * functions return nothing, so a refusal reaches the caller as an exception, and the first one
 * ends the check. The precisions follow the database columns, so a column that is widened needs
 * its entry here changed too.
 */
#include "invoicing/cifrasfactura.h"

#include "core/cantidades.h"

namespace zf::invoicing {

using cantidades::Clase;

namespace {

// The header of a customer or global invoice: its columns are numeric(12,2).
const std::vector<cantidades::Cifra> kEncabezado = {
    {"subtotal", Clase::Importe, {12, 2}}, {"iva", Clase::Importe, {12, 2}},
    {"ret_iva", Clase::Importe, {12, 2}},  {"ret_isr", Clase::Importe, {12, 2}},
    {"ret_ieps", Clase::Importe, {12, 2}}, {"importe", Clase::Importe, {12, 2}},
    {"fecha_captura", Clase::FechaOpcional}, {"fecha_vencimiento", Clase::FechaOpcional},
};

// A customer invoice's lines: amounts (15,2), quantities and prices (19,7).
const std::vector<cantidades::Cifra> kRenglonesFactura = {
    {"cantidad", Clase::Cantidad, {19, 7}},    {"importe_siva", Clase::Importe, {15, 2}},
    {"iva", Clase::Importe, {15, 2}},          {"ret_iva", Clase::Importe, {15, 2}},
    {"ret_isr", Clase::Importe, {15, 2}},      {"ret_ieps", Clase::Importe, {15, 2}},
    {"porc_iva", Clase::Importe, {15, 2}},     {"pu", Clase::Importe, {19, 7}},
    {"precio_unitario", Clase::Importe, {19, 7}},
};

// A global invoice's lines: quantity (12,3), amounts (12,2). The unit value divides the line's amount by
// its quantity.
const std::vector<cantidades::Cifra> kRenglonesGlobal = {
    {"cantidad", Clase::Cantidad, {12, 3}}, {"importe_siva", Clase::Importe, {12, 2}},
    {"iva", Clase::Importe, {12, 2}},       {"ret_iva", Clase::Importe, {12, 2}},
    {"ret_isr", Clase::Importe, {12, 2}},   {"ret_ieps", Clase::Importe, {12, 2}},
};

// Lets a header held in a struct pass through the same rules as one held in a dataset row. The
// names must be spelled as in kEncabezado, and a field added there has to be added here as well.
void revisaEncabezado(const CifrasEncabezado& e) {
    cantidades::revisaValores({{"subtotal", e.subtotal},
                               {"iva", e.iva},
                               {"ret_iva", e.ret_iva},
                               {"ret_isr", e.ret_isr},
                               {"ret_ieps", e.ret_ieps},
                               {"importe", e.importe},
                               {"fecha_captura", e.fecha_captura},
                               {"fecha_vencimiento", e.fecha_vencimiento}},
                              kEncabezado);
}

}  // namespace

// For a header that arrives as row fila of a dataset. The working date is checked first, so a bad
// date is reported before any bad amount.
void revisaCifrasFactura(const DataSource& parametros, size_t fila, const DataSource& lineas,
                         const DateTime& fechaTrabajo) {
    cantidades::fecha(fechaTrabajo, {"fechaTrabajo"});
    cantidades::revisaFila(parametros, fila, kEncabezado);
    cantidades::revisaFilas(lineas, kRenglonesFactura);
}

// For a header already held in a struct; it takes no working date, so the caller gets no check of
// one here.
void revisaCifrasFactura(const CifrasEncabezado& encabezado, const DataSource& lineas) {
    revisaEncabezado(encabezado);
    cantidades::revisaFilas(lineas, kRenglonesFactura);
}

// The header amounts come one by one in a struct and are checked singly, while the lines go
// through a table as in the invoices. That table is static, so it is built on the first call and
// reused afterwards.
void revisaCifrasNotaCredito(const ImportesNota& n, const DataSource& lineas, const DateTime& fechaTrabajo) {
    // The note's columns are numeric(12,2); its lines' as the detail table holds them. A line's quantity is
    // stored as sent (the CFDI's is its subtotal over its unit price), so 0 stands; a negative VAT rate is
    // how a line says it carries no transfer.
    static const std::vector<cantidades::Cifra> renglones = {
        {"cantidad", Clase::Importe, {19, 7}},          {"iva", Clase::Importe, {15, 2}},
        {"precio_unitario", Clase::Importe, {19, 7}},   {"importe", Clase::Importe, {19, 7}},
        {"precio_unitario_iva", Clase::Importe, {19, 7}}, {"subtotal", Clase::Importe, {19, 7}},
        {"importe_iva", Clase::Importe, {15, 2}},       {"ret_iva", Clase::Importe, {15, 2}},
        {"ret_isr", Clase::Importe, {15, 2}},           {"ret_ieps", Clase::Importe, {15, 2}},
        {"porc_iva", Clase::Magnitud, {15, 2}},
    };
    // Pointers avoid copying the values and stay valid because n outlives the loop. The names
    // carry a leading underscore, unlike the line fields, so "_iva" is the note's amount and "iva"
    // a line's.
    const std::pair<const char*, const Value*> importes[] = {
        {"_subtotal", &n.subtotal}, {"_iva", &n.iva},           {"_ret_iva", &n.ret_iva},
        {"_ret_isr", &n.ret_isr},   {"_ret_ieps", &n.ret_ieps}, {"_importe", &n.importe},
    };
    // A precision of 12 and 2 leaves ten digits before the point, so 9999999999.99 is the largest
    // amount such a column holds.
    for (const auto& [nombre, v] : importes) cantidades::importe(*v, {nombre}, {12, 2});
    cantidades::fecha(fechaTrabajo, {"fecha_trabajo"});
    cantidades::revisaFilas(lineas, renglones);
}

// Here there are two sets of lines, concepts and taxes. Only the tax rules are written out; the
// others are looked up by table name.
void revisaCifrasFacturaGeneral(const DataSource& parametros, size_t fila, const DataSource& conceptos,
                                const DataSource& impuestos, const DateTime& fechaTrabajo) {
    // The header and the concepts by their tables' rules; the tax rows are (19,6).
    static const std::vector<cantidades::Cifra> tasas = {
        {"tasaocuota", Clase::Importe, {19, 6}},
        {"importe", Clase::Importe, {19, 6}},
        {"base_impuesto", Clase::Importe, {19, 6}},
    };
    cantidades::fecha(fechaTrabajo, {"fechaTrabajo"});
    // The result of deTabla is dereferenced directly, so both table names used here must be known
    // to it.
    cantidades::revisaFila(parametros, fila, *cantidades::deTabla("facturas_general"));
    // The label tells concepts from taxes, which matters because the two sets can share field
    // names such as importe.
    cantidades::revisaFilas(conceptos, *cantidades::deTabla("facturas_general_detalle"), "conceptos");
    cantidades::revisaFilas(impuestos, tasas, "impuestos");
}

// Shares the header rules with the customer invoice but uses the global line table, where a
// quantity has three decimals instead of seven and no price or VAT rate is listed.
void revisaCifrasFacturaGlobal(const DataSource& parametros, size_t fila, const DataSource& lineas,
                               const DateTime& fechaFacturacion) {
    cantidades::fecha(fechaFacturacion, {"fechaFacturacion"});
    cantidades::revisaFila(parametros, fila, kEncabezado);
    cantidades::revisaFilas(lineas, kRenglonesGlobal);
}

// Same rules as the overload above for a header in a struct, except that the billing date is still
// required.
void revisaCifrasFacturaGlobal(const CifrasEncabezado& encabezado, const DataSource& lineas,
                               const DateTime& fechaFacturacion) {
    cantidades::fecha(fechaFacturacion, {"fechaFacturacion"});
    revisaEncabezado(encabezado);
    cantidades::revisaFilas(lineas, kRenglonesGlobal);
}

}  // namespace zf::invoicing
