// TdmFacturacionGeneral: a batch of general invoices, one per header of the client's table.
#include "core/wire.h"
#include "invoicing/facturaciongeneral.h"
#include "invoicing/sfacturascxc.h"

namespace zf::invoicing {

// With the filter off every row passes. Otherwise the ids are compared as text, so the two tables
// may hold them in different column types.
bool TdmFacturacionGeneral::memDetalleFilterRecord(const DataSource& detalle, size_t row) const {
    if (!filtra_encabezado) return true;
    return RowReader{detalle, row}.v("id_encabezado").asString() == encabezado.asString();
}

// Judges the first row only; a null or empty dataset is accepted just when the filter is off.
void TdmFacturacionGeneral::memDetalleFilterRecord(const Dataset& DataSet, bool& Accept) {
    Accept = !DataSet || DataSet->rowCount() == 0 ? !filtra_encabezado : memDetalleFilterRecord(*DataSet, 0);
}

// One general invoice per header, each committed by itself; a header that fails, in its preparation
// or its issue, gets an "N" row and the batch goes on.
Dataset TdmFacturacionGeneral::GenerarFacturas(int usuarioid, int pac_id, int IdAplicativo, const std::string& serie,
                                               double porc_iva, const Dataset& ds, const Dataset& dsDet) {
    auto resultados = std::make_shared<Table>(std::vector<Column>{
        {"id_encabezado", FieldKind::Integer}, {"envio_correcto", FieldKind::String, 1},
        {"factura", FieldKind::String, 30}, {"observaciones_envio", FieldKind::String, 5000},
        {"json_envio", FieldKind::String, 5000}});
    // The tables of base_previofmasiva and base_previodetfmasiva, refused whole before any invoice is made.
    guarded("Error en TdmFacturacionGeneral.GenerarFacturas. ", [&] {
        requireColumnsOf(ds, "ds", "facturas_general",
                         {"seleccionado", "id_encabezado", "clave_socio", "rfc", "acreedor", "socio",
                          "correo_facturacion", "forma_pago", "metodo_pago", "uso_cfdi", "sucursal_socio",
                          "sucursal_recuperaprecios", "previo_correcto", "envio_correcto", "observaciones_previo",
                          "json_envio", "edcp_movto_id"});
        requireColumnsOf(dsDet, "dsDet", "facturas_general_detalle",
                         {"producto_id", "porcentaje", "preciocap", "id_encabezado", "unidad_medida_id",
                          "abreviatura_um", "descripcion_um"});
    });
    // Without a header table the caller still gets a result table, with its columns and no rows.
    if (!ds) return resultados;
    // Column order is a contract with the appendRow call in the loop, which fills the values by
    // position: a column added or moved here needs the same change there.
    static const std::vector<Column> kEncabezado = {
        {"cliente_id", FieldKind::Integer}, {"empresa_id", FieldKind::Integer}, {"sucursal_id", FieldKind::Integer},
        {"cliente_sucursal_id", FieldKind::Integer}, {"fecha_captura", FieldKind::DateTime},
        {"observaciones", FieldKind::String, 5000}, {"subtotal", FieldKind::Float}, {"importe", FieldKind::Float},
        {"claveregimen", FieldKind::String, 8}, {"claveuso", FieldKind::String, 8},
        {"clavemetodopago", FieldKind::String, 15}, {"sucursal_equivalencia", FieldKind::Integer},
        {"clave_formapago", FieldKind::String, 8}, {"clavetipo_comprobante", FieldKind::String, 8},
        {"tipo_docto", FieldKind::String, 10}, {"traslados", FieldKind::Float}, {"retenciones", FieldKind::Float},
        {"ieps_nodesglosado", FieldKind::Float}, {"sucursal_socio_fac", FieldKind::String, 260},
        {"origen", FieldKind::String, 3}, {"folio", FieldKind::Integer}, {"usuario_id", FieldKind::Integer},
        {"serie", FieldKind::String, 6}, {"estatus", FieldKind::String, 3},
        {"estatusAnterior", FieldKind::String, 3}, {"estatusActual", FieldKind::String, 3},
        {"modulo", FieldKind::String, 3}, {"_email", FieldKind::String, 500}, {"_uso_cfdi", FieldKind::String, 8},
        {"metodo_pago", FieldKind::String, 15}, {"pac_id", FieldKind::Integer},
        {"lugar_expedicion", FieldKind::String, 5}, {"idaplicativo", FieldKind::Integer},
        {"auximporte_iva", FieldKind::Float}, {"rfc", FieldKind::String, 15}, {"cambio_rfc", FieldKind::Boolean},
        {"cambio_sucursal_socio", FieldKind::Boolean}, {"cambio_cp", FieldKind::Boolean},
        {"cambio_email", FieldKind::Boolean}, {"EDCP_MOVTO_ID", FieldKind::Integer}};
    static const std::vector<Column> kConceptos = {
        {"factura_general_id", FieldKind::Integer}, {"renglon", FieldKind::Integer}, {"empresa_id", FieldKind::Integer},
        {"claveprodserv", FieldKind::String, 15}, {"claveunidadmedida", FieldKind::String, 8},
        {"descripcion", FieldKind::String, 500}, {"cantidad", FieldKind::Float}, {"precio_unitario", FieldKind::Float},
        {"subtotal", FieldKind::Float}, {"traslados", FieldKind::Float}, {"retenciones", FieldKind::Float},
        {"total", FieldKind::Float}, {"cuota_ieps", FieldKind::Float}, {"ieps_nodesglosado", FieldKind::Float}};
    // Here empresa_id comes before renglon, the reverse of kConceptos, and the tax row below
    // follows this order.
    static const std::vector<Column> kImpuestos = {
        {"factura_general_id", FieldKind::Integer}, {"empresa_id", FieldKind::Integer}, {"renglon", FieldKind::Integer},
        {"ambito", FieldKind::String, 10}, {"tipo_impuesto", FieldKind::String, 20},
        {"claveimpuesto", FieldKind::String, 5}, {"descripcion", FieldKind::String, 100},
        {"tipo_factor", FieldKind::String, 10}, {"tasaocuota", FieldKind::Float}, {"base_impuesto", FieldKind::Float},
        {"importe", FieldKind::Float}};
    // porc_iva is a percentage: 16 becomes a rate of 0.16.
    const double tasa = redondeaPar(porc_iva * 0.01, 6);
    for (size_t i = 0; i < ds->rowCount(); ++i) {
        RowReader h{*ds, i, "ds"};
        // Kept in a member because memDetalleFilterRecord compares detail rows with it, and set
        // before the try so that the failure row can carry it too.
        encabezado = h.v("id_encabezado");
        try {
            // On only while this header's lines are picked out; both the normal path and the catch
            // turn it off again.
            filtra_encabezado = true;
            auto cab = std::make_shared<Table>(kEncabezado);
            auto texto = [&](const char* c) { return h.txt(c); };
            // Values follow kEncabezado. The folio starts at 0 and the three status columns at
            // "CAP". The cambio_ flags are true when two columns of the client's row differ as
            // text, such as rfc against rfc_fac.
            cab->appendRow({h.v("cliente_id"), h.v("empresa_id"), h.v("sucursal_id"), h.v("cliente_sucursal_id"),
                            h.v("fecha_captura"), h.v("observaciones"), h.v("subtotal"), h.v("importe"),
                            h.v("claveregimen"), h.v("claveuso"), h.v("clavemetodopago"), h.v("sucursal_equivalencia"),
                            h.v("clave_formapago"), h.v("clavetipo_comprobante"), h.v("tipo_docto"), h.v("traslados"),
                            h.v("retenciones"), h.v("ieps_nodesglosado"), h.v("sucursal_socio_fac"), h.v("origen"),
                            int32_t(0), int32_t(usuarioid), serie, "CAP", "CAP", "CAP", "FGR", h.v("email_fac"),
                            h.v("claveuso"), h.v("clavemetodopago"), int32_t(pac_id), h.v("cp_fac"),
                            int32_t(IdAplicativo), 0.0, h.v("rfc_fac"), texto("rfc") != texto("rfc_fac"),
                            texto("sucursal_socio") != texto("sucursal_socio_fac"),
                            texto("lugar_expedicion") != texto("cp_fac"),
                            texto("correo_facturacion") != texto("email_fac"), h.v("EDCP_MOVTO_ID")});
            // Created anew for each header, so lines of one invoice can't reach the next. Without
            // a detail table both stay empty.
            Table conceptos(kConceptos), impuestos(kImpuestos);
            if (dsDet)
                for (size_t j = 0; j < dsDet->rowCount(); ++j) {
                    // The whole detail table is scanned for each header, so its rows need not be
                    // sorted or grouped by id_encabezado.
                    if (!memDetalleFilterRecord(*dsDet, j)) continue;
                    RowReader l{*dsDet, j, "dsDet"};
                    // Amounts of a line are rounded to six decimals before they enter the table.
                    auto r6 = [&](const char* c) { return Value(redondeaPar(l.dbl(c), 6)); };
                    conceptos.appendRow({l.v("factura_general_id"), l.v("renglon"), l.v("empresa_id"),
                                         l.v("claveprodserv"), l.v("claveunidadmedida"), l.v("descripcion"),
                                         r6("cantidad"), r6("precio_unitario"), r6("subtotal"), r6("traslados"),
                                         r6("retenciones"), r6("total"), r6("cuota_ieps"), r6("ieps_nodesglosado")});
                    // The VAT row carries its own line's number, so it stays with that line.
                    const double base = redondeaPar(l.dbl("subtotal") - l.dbl("ieps_nodesglosado"), 6);
                    // The base leaves out ieps_nodesglosado: a subtotal of 100 with 8 of it gives
                    // a base of 92, and at 16 percent a tax of 14.72. Each picked line gets one
                    // such row, even when the rate is zero.
                    impuestos.appendRow({l.v("factura_general_id"), l.v("empresa_id"), l.v("renglon"), "FEDERAL",
                                         "TRASLADO", "002", "IVA", "Tasa", tasa, base,
                                         redondeaPar(porc_iva * 0.01 * base, 6)});
                }
            filtra_encabezado = false;
            // The row index keeps this text distinct even if two headers share an id: the first
            // row with id 15 gives "|lote 0 15".
            enLote_ = "|lote " + std::to_string(i) + " " + encabezado.asString();
            // Both tables travel as serialized streams. A header with no fecha_captura is issued
            // with the current time.
            std::string factura = generarFacturaGeneral(cab, Bytes{tableToStream(conceptos)},
                                                        Bytes{tableToStream(impuestos)},
                                                        h.v("fecha_captura").isNull() ? DateTime::now()
                                                                                      : h.v("fecha_captura").asDateTime());
            enLote_.clear();
            resultados->appendRow({encabezado, "S", factura, "", ""});
        } catch (const std::exception& e) {
            // An exception skips the resets above, so they are repeated here; otherwise the next
            // header would start with this one's state.
            filtra_encabezado = false;
            enLote_.clear();
            // Drops what the failed header left uncommitted before the next one starts; invoices
            // already committed stay.
            db().rollback();
            // Cut to the 5000 characters that the two text columns of the result declare.
            const std::string texto = std::string(e.what()).substr(0, 5000);
            // The error text may carry the sent JSON behind this marker. "Rechazado. JSON
            // ENVIADO{}" splits into the cause "Rechazado. " and the JSON "{}"; the 12 added below
            // is the marker's length.
            const size_t p = texto.find("JSON ENVIADO");
            // Without the marker the cause stays empty and the text goes on from its 12th character.
            const std::string causa = p == std::string::npos ? "" : texto.substr(0, p);
            // The length test keeps substr from throwing on a short text, which inside this
            // handler would end the whole batch.
            const std::string json = p == std::string::npos ? (texto.size() > 11 ? texto.substr(11) : "")
                                                            : texto.substr(p + 12);
            resultados->appendRow({encabezado, "N", "", causa, json});
        }
    }
    // On a normal return there is one row per header, in the order of ds, so callers must read
    // envio_correcto to tell issued invoices from failed ones.
    return resultados;
}

}  // namespace zf::invoicing
