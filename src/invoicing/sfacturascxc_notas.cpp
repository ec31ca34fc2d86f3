// TdmSFacturasCxC: credit notes the client puts together, and the stored PDFs of invoices.
#include <string>

#include "core/dataset.h"
#include "invoicing/sfacturascxc.h"

namespace zf::invoicing {

namespace {

// Each name is both a column of notas_credito and a field the client's dataset must have, so
// adding one here makes it compulsory for the client. "fecha" is absent because
// RegistraNotaCredito supplies it; listing it too would name the column twice.
const char* const kEncabezado[] = {
    "nota_credito_id", "fecha_captura", "concepto", "serie", "folio", "cliente_id", "observaciones", "subtotal",
    "iva", "ret_iva", "ret_isr", "ret_ieps", "importe", "documento_cxc_id", "condicion_pago_id", "forma_pago_id",
    "estatus_cfdi_id", "tipo_electronico", "serie_cfd", "folioe", "hora", "uuid", "empresa_id", "sucursal_id", "cfd",
    "dias_credito", "estatus", "fecha_cancelacion", "fecha_vencimiento", "numero_cuenta", "borrar",
    "cliente_sucursal_id", "lista_metodos_pago_id", "claveregimen", "clavetipo_comprobante", "claveuso",
    "clavemetodopago", "lugar_expedicion", "cfd_version", "pac_id", "origen", "documento_relacionado",
    "es_factura_global"};
const char* const kDetalle[] = {
    "nota_credito_id", "renglon", "tipo_producto", "unidad", "cantidad", "descripcion", "iva", "precio_unitario",
    "importe", "precio_unitario_iva", "subtotal", "importe_iva", "ret_iva", "ret_isr", "ret_ieps", "cfs",
    "empresa_id", "estatus", "borrar", "claveprodserv", "claveunidadmedida", "porc_iva"};

// A row of `ds` into `tabla`, each column from the field of its name; a field the dataset lacks fails.
template <size_t N>
void insertaRenglon(db::Connection& c, const std::string& tabla, const char* const (&columnas)[N],
                    const DataSource& ds, size_t row, const char* extra = nullptr, const Value& valorExtra = {}) {
    std::string cols, vals;
    db::Params ps;
    for (const char* col : columnas) {
        int i = ds.findColumn(col);
        // Stops before a negative index is cast to size_t in the cell lookup.
        if (i < 0) throw Error("No se encontró el campo '" + std::string(col) + "'.");
        cols += (cols.empty() ? "" : ", ") + std::string(col);
        ps.push_back(db::toParam(ds.cell(row, size_t(i))));
        // The value is pushed first, so ps.size() is already its placeholder number: the first
        // column gets $1.
        vals += (vals.empty() ? "$" : ", $") + std::to_string(ps.size());
    }
    if (extra) {
        cols += std::string(", ") + extra;
        ps.push_back(db::toParam(valorExtra));
        vals += ", $" + std::to_string(ps.size());
    }
    c.run("insert into " + tabla + " (" + cols + ") values (" + vals + ")", ps);
}

}  // namespace

// Stores the current row of encabezado and all rows of detalle under the keys the client chose;
// nothing here checks that the lines carry the header's nota_credito_id. fecha comes from the
// working date, not from the client's data.
void TdmSFacturasCxC::RegistraNotaCredito(const Dataset& encabezado, const Dataset& detalle,
                                          const DateTime& fechaTrabajo) {
    guarded("Error en TdmSFacturasCxC.RegistraNotaCredito. ", [&] {
        if (!encabezado || encabezado->empty()) throw Error("El conjunto de datos no tiene un renglón actual");
        // Header, lines and sequence change belong to one transaction. The sequence only moves
        // forward: with 40 as the last key given and 45 the highest stored, it is set to 45 and
        // the next key is 46; with 38 stored it stays put. A sequence not yet used counts as one
        // below its last_value.
        db::Transaction tx(db());
        insertaRenglon(db(), "notas_credito", kEncabezado, *encabezado, currentRow(*encabezado), "fecha",
                       Value(fechaTrabajo.date()));
        // A null detalle is allowed and stores the header alone.
        if (detalle)
            for (size_t i = 0; i < detalle->rowCount(); ++i)
                insertaRenglon(db(), "notas_credito_detalle", kDetalle, *detalle, i);
        // The client's keys are kept (its lines' too): the shared sequence moves past them.
        db().exec(R"(
            select setval('notas_credito_nota_credito_id_seq', m)
              from (select greatest((select max(nota_credito_id) from notas_credito),
                           (select max(nota_credito_id) from notas_credito_detalle)) as m) x,
                   (select case when is_called then last_value else last_value - 1 end as dado
                      from notas_credito_nota_credito_id_seq) q
             where x.m > q.dado)");
        tx.commit();
    });
}

// Adds a row on each call and does not replace an earlier PDF. The company is looked up from the
// invoice, and is null if that invoice does not exist.
void TdmSFacturasCxC::GuardaPDF(int factura, const std::string& pdf, int /*usuario_id*/) {
    prefixed("Error en TdmSFacturasCxC.GuardaPDF ", [&] {
        db().exec("insert into facturas_clientes_pdf (factura_cliente_id, factura_pdf, empresa_id) "
                  "select $1, $2, (select empresa_id from facturas_clientes where factura_cliente_id = $1)",
                  factura, pdf);
    });
}

// Same steps as GuardaPDF on the global invoice tables; factura is a factura_global_id here, so
// the two kinds of key must not be mixed.
void TdmSFacturasCxC::GuardaPDFGlobal(int factura, const std::string& pdf) {
    prefixed("Error en TdmSFacturasCxC.GuardaPDFGlobal. ", [&] {
        db().exec("insert into facturas_globales_pdf (factura_global_id, factura_pdf, empresa_id) "
                  "select $1, $2, (select empresa_id from facturas_globales where factura_global_id = $1)",
                  factura, pdf);
    });
}

}  // namespace zf::invoicing
