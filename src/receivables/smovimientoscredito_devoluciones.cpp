// TdmSMovimientosCredito: refunds of credits, recorded as a refund charge that the credit is applied to.
#include "core/ini.h"
#include "db/insert.h"
#include "receivables/smovimientoscredito.h"

namespace zf::receivables {

namespace {

// A credit as ObtenerDevolucionAbonos lists it: every column of the document and these.
const std::vector<std::string_view> kColumnasDevolucion = {"seleccion",  "mostrar_vencidos", "clave_cli",
                                                           "razon_social", "nombre_suc",     "descripcion_cred",
                                                           "saldo_final"};

}  // namespace

// Passes the fixed key DEV to conceptoAlVuelo with type 'C', the same type RegistraMovimientoDEV
// writes into tipo, so the concept and the refund charge agree.
int TdmSMovimientosCredito::ObtenerConceptoDEV(int empresa) {
    return prefixed("TdmSMovimientosCredito.ObtenerConceptoDEV. ",
                    [&] { return conceptoAlVuelo(empresa, "DEV", "DEVOLUCIÓN", "C"); });
}

// Inserts one charge in documentos_cxc for each row of ds, writes its log entry, and leaves the
// new id in DocDEVGenerado. An empty or null ds is refused. The rows share one transaction, and an
// error in any of them leaves the method before the commit. DevolverAbono calls it with its own
// transaction already open.
void TdmSMovimientosCredito::RegistraMovimientoDEV(const Dataset& ds, int usuarioId) {
    prefixed("TdmSMovimientosCredito.RegistraMovimientoDEV. ", [&] {
        if (!ds || ds->rowCount() == 0) throw Error("No hay documentos que registrar.");
        db::Transaction tx(db());
        const RowReader actual{*ds, currentRow(*ds), "ds"};
        // A blank uuid skips the duplicate check. DevolverAbono relies on this: it clears the
        // column before it calls.
        const std::string uuid = trim(actual.txt("uuid"));
        if (!uuid.empty() && ExisteUUID(actual.ent("empresa_id"), uuid))
            throw Error("El UUID (" + uuid + ") ya está registrado en la empresa (" +
                        std::to_string(actual.ent("empresa_id")) + ")");
        // The concept is resolved once, from the first row's company, and written to each inserted
        // charge, so the rows are expected to belong to a single company.
        const int concepto = ObtenerConceptoDEV(RowReader{*ds, 0, "ds"}.ent("empresa_id"));
        for (size_t i = 0; i < ds->rowCount(); ++i) {
            RowReader f{*ds, i, "ds"};
            // The id is drawn before the insert because the log entry and DocDEVGenerado need it
            // too.
            const int id = nextIdDocumentosCxC();
            // The charge is made for what is left of the credit, not for its original amount. A
            // credit of 1000 with a saldo of 400 gives a charge with 400 in importe, saldo,
            // subtotal and both unit prices, with cantidad 1 and taxes at 0.
            const std::string saldo = f.dec("saldo").toString();
            // Dates before 1900 count as unset and are stored as null, so a value in 1899 does not
            // reach the table. Other values lose their time of day before they go into the date
            // columns.
            auto fecha = [&](const char* c) -> Value {
                Value v = f.v(c);
                if (v.isNull() || v.asDateTime() < DateTime{1900, 1, 1}) return Value();
                return v.asDateTime().date();
            };
            // This helper and the next two keep a null column null and use the typed reader only
            // when there is a value.
            auto entero = [&](const char* c) -> Value { return f.v(c).isNull() ? Value() : Value(f.ent(c)); };
            auto cadena = [&](const char* c) -> Value { return f.v(c).isNull() ? Value() : Value(f.txt(c)); };
            auto logico = [&](const char* c) -> Value { return f.v(c).isNull() ? Value() : Value(f.bol(c)); };
            // The same branch fills sucursal_id and sucursal_sis.
            const Value sucursal = entero("sucursal_id");
            // A refund charge is the company's own document, never a copy of a stamped CFDI.
            db::Insert("documentos_cxc")
                .value("documento_cxc_id", id)
                .value("cliente_id", entero("cliente_id"))
                .value("empresa_id", entero("empresa_id"))
                .value("fecha", fecha("fecha"), "date")
                .value("fecha_vencimiento", fecha("fecha_vencimiento"), "date")
                .value("referencia", cadena("referencia"))
                .value("descripcion", cadena("descripcion"))
                .value("renglon", entero("renglon"))
                .value("sucursal_id", sucursal)
                .value("serie", cadena("serie"))
                .value("folio", cadena("folio"))
                .value("cliente_sucursal_id", entero("cliente_sucursal_id"))
                .value("fecha_pago", fecha("fecha_pago"), "date")
                .value("porc_iva", f.v("porc_iva").isNull() ? Value() : Value(f.dec("porc_iva").toString()), "numeric")
                .value("descripcion_producto", cadena("descripcion_producto"))
                .value("aplicable", logico("aplicable"))
                .value("fecha_movto", fecha("fecha_movto"), "date")
                .value("ajustado", logico("ajustado"))
                .value("ult_aplicacion_id", entero("ult_aplicacion_id"))
                .value("cuenta_bancaria_id", entero("cuenta_bancaria_id"))
                .value("cc_estatus", cadena("cc_estatus"))
                .value("cc_empresa_id", entero("cc_empresa_id"))
                .value("cc_sucursal_id", entero("cc_sucursal_id"))
                .value("cc_documento_cxc_id", entero("cc_documento_cxc_id"))
                .value("cc_fecha_traspaso", fecha("cc_fecha_traspaso"), "date")
                .value("estatus_cancelacion", cadena("estatus_cancelacion"))
                .value("unidad_medida_id", entero("unidad_medida_id"))
                .value("claveprodserv", cadena("claveprodserv"))
                .value("fecha_operacion", fecha("fecha_operacion"), "date")
                .value("concepto_credito_id", concepto)
                .expr("tipo", "'C'")
                .value("importe", saldo, "numeric")
                .value("saldo", saldo, "numeric")
                .value("subtotal", saldo, "numeric")
                .value("precio_unitario", saldo, "numeric")
                .value("precio_unitario_siva", saldo, "numeric")
                .expr("cantidad", "1")
                .expr("iva", "0")
                .expr("ieps", "0")
                .expr("cuota_ieps", "0")
                .expr("ish", "0")
                .expr("propinas", "0")
                .expr("impresion", "false")
                .expr("interno", "false")
                .expr("facturable", "false")
                .expr("genera_comp_pago", "false")
                .expr("requiere_comp_fiscal", "false")
                .expr("estatus_origen", "'SIS'")
                .expr("estatus", "'CAP'")
                .expr("docto_actual", "'S'")
                .value("sucursal_sis", sucursal)
                .expr("fecha_cancelacion", "null")
                .expr("fecha_generacion", "now()")
                .expr("tipo_movto", "'DOCCP'")
                .exec(db());
            // The log code follows the source row's estatus_origen: IMP stays IMP and anything
            // else is logged as CAP. It does not look at the 'SIS' written into the new charge.
            RegistraBitacora("CXC", f.ent("empresa_id"), id, "", f.txt("estatus_origen") == "IMP" ? "IMP" : "CAP",
                             usuarioId, "");
            // Each pass overwrites the previous id, so after several rows only the last one
            // remains. DevolverAbono can read it back because it passes a single row.
            DocDEVGenerado = id;
        }
        tx.commit();
    });
}

// Refunds a credit in two steps: a charge for its balance is registered from a copy of the current
// row, then aplicarMovtos applies the credit to that charge. The stored charge has to exist before
// the second step, which receives it as read back from the table.
void TdmSMovimientosCredito::DevolverAbono(const Dataset& ds_Abono, int usuarioId, int empresa_id, int sucursal_id,
                                           int cliente_id, const DateTime& fecha_aplicacion,
                                           const std::string& origen_apl, const std::string& tipo_aplicacion,
                                           int IdAplicativo, int clave_sucursal, const DateTime& fechaTrabajo) {
    prefixed("TdmSMovimientosCredito.DevolverAbono. ", [&] {
        requireColumnsOf(ds_Abono, "ds_Abono", "documentos_cxc", kColumnasDevolucion);
        if (!ds_Abono || ds_Abono->rowCount() == 0) throw Error("No se indicó el abono a devolver.");
        // This transaction spans both steps, so a failure in the application is raised before the
        // new charge is committed.
        db::Transaction tx(db());
        // The refund charge's source: the credit's current row dated on the work date.
        auto fuente = toTable(*ds_Abono);
        // The list may hold several credits; the charge is built from the one the cursor is on.
        const size_t actual = currentRow(*ds_Abono);
        // A separate table with one row is used because RegistraMovimientoDEV inserts a charge for
        // each row it gets, and because the changes below must not touch the credit.
        auto cargo = std::make_shared<Table>(fuente->columns());
        std::vector<Value> fila;
        for (size_t c = 0; c < fuente->columnCount(); ++c) fila.push_back(fuente->cell(actual, c));
        cargo->appendRow(std::move(fila));
        // Columns the source lacks are skipped. Other dates, such as fecha_movto, keep the
        // credit's values.
        for (const char* c : {"fecha", "fecha_vencimiento"})
            if (cargo->findColumn(c) >= 0) cargo->set(0, c, fechaTrabajo);
        // The credit's stamp is not the charge's: kept, the duplicate check would find the credit itself.
        for (const char* c : {"uuid", "xml", "version_xml"})
            if (cargo->findColumn(c) >= 0) cargo->set(0, c, Value());
        RegistraMovimientoDEV(cargo, usuarioId);
        // The charge is read again by its new id so that aplicarMovtos works on the columns as
        // stored. The two added columns mark it as selected and start saldo_final at 0.
        Dataset cargos = dataset("select d.*, 'S'::char(1) as seleccion, 0::numeric(15,2) as saldo_final "
                                 "from documentos_cxc d where d.documento_cxc_id = $1",
                                 DocDEVGenerado);
        std::string xml;
        // The charge goes in as cargos and the caller's own ds_Abono as the credit, still with the
        // dates and uuid that were replaced in the copy.
        aplicarMovtos(xml, cargos, ds_Abono, empresa_id, sucursal_id, cliente_id, usuarioId, fecha_aplicacion,
                      origen_apl, IdAplicativo, clave_sucursal, tipo_aplicacion, 0);
        tx.commit();
    });
}

}  // namespace zf::receivables
