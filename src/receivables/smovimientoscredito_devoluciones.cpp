// TdmSMovimientosCredito: refunds of credits, recorded as a refund charge that the credit is applied to.
#include "core/ini.h"
#include "receivables/smovimientoscredito.h"

namespace zf::receivables {

namespace {

// A credit as ObtenerDevolucionAbonos lists it: every column of the document and these.
const std::vector<std::string_view> kColumnasDevolucion = {"seleccion",  "mostrar_vencidos", "clave_cli",
                                                           "razon_social", "nombre_suc",     "descripcion_cred",
                                                           "saldo_final"};

}  // namespace

int TdmSMovimientosCredito::ObtenerConceptoDEV(int empresa) {
    return prefixed("TdmSMovimientosCredito.ObtenerConceptoDEV. ",
                    [&] { return conceptoAlVuelo(empresa, "DEV", "DEVOLUCIÓN", "C"); });
}

void TdmSMovimientosCredito::RegistraMovimientoDEV(const Dataset& ds, int usuarioId) {
    prefixed("TdmSMovimientosCredito.RegistraMovimientoDEV. ", [&] {
        if (!ds || ds->rowCount() == 0) throw Error("No hay documentos que registrar.");
        db::Transaction tx(db());
        const RowReader actual{*ds, currentRow(*ds)};
        const std::string uuid = trim(actual.txt("uuid"));
        if (!uuid.empty() && ExisteUUID(actual.ent("empresa_id"), uuid))
            throw Error("El UUID (" + uuid + ") ya está registrado en la empresa (" +
                        std::to_string(actual.ent("empresa_id")) + ")");
        const int concepto = ObtenerConceptoDEV(RowReader{*ds, 0}.ent("empresa_id"));
        for (size_t i = 0; i < ds->rowCount(); ++i) {
            RowReader f{*ds, i};
            const int id = nextIdDocumentosCxC();
            const std::string saldo = f.dec("saldo").toString();
            auto fecha = [&](const char* c) -> Value {
                Value v = f.v(c);
                if (v.isNull() || v.asDateTime() < DateTime{1900, 1, 1}) return Value();
                return v.asDateTime().date();
            };
            auto entero = [&](const char* c) -> Value { return f.v(c).isNull() ? Value() : Value(f.ent(c)); };
            auto cadena = [&](const char* c) -> Value { return f.v(c).isNull() ? Value() : Value(f.txt(c)); };
            auto logico = [&](const char* c) -> Value { return f.v(c).isNull() ? Value() : Value(f.bol(c)); };
            // A refund charge is the company's own document, never a copy of a stamped CFDI.
            db().exec(R"(
                insert into documentos_cxc (
                    documento_cxc_id, cliente_id, empresa_id, fecha, fecha_vencimiento, referencia, descripcion, renglon,
                    sucursal_id, serie, folio, cliente_sucursal_id, fecha_pago, porc_iva, descripcion_producto,
                    aplicable, fecha_movto, ajustado, ult_aplicacion_id, cuenta_bancaria_id, cc_estatus, cc_empresa_id,
                    cc_sucursal_id, cc_documento_cxc_id, cc_fecha_traspaso, estatus_cancelacion, unidad_medida_id,
                    claveprodserv, fecha_operacion, concepto_credito_id, tipo, importe, saldo, subtotal,
                    precio_unitario, precio_unitario_siva, cantidad, iva, ieps, cuota_ieps, ish, propinas, impresion,
                    interno, facturable, genera_comp_pago, requiere_comp_fiscal, estatus_origen, estatus, docto_actual,
                    sucursal_sis, fecha_cancelacion, fecha_generacion, tipo_movto)
                values ($1, $2, $3, $4::date, $5::date, $6, $7, $8, $9, $10, $11, $12, $13::date, $14::numeric, $15,
                        $16, $17::date, $18, $19, $20, $21, $22, $23, $24, $25::date, $26, $27, $28, $29::date, $30,
                        'C', $31::numeric, $31::numeric, $31::numeric, $31::numeric, $31::numeric, 1, 0, 0, 0, 0, 0,
                        false, false, false, false, false, 'SIS', 'CAP', 'S', $9, null, now(), 'DOCCP'))",
                      id, entero("cliente_id"), entero("empresa_id"), fecha("fecha"), fecha("fecha_vencimiento"),
                      cadena("referencia"), cadena("descripcion"), entero("renglon"), entero("sucursal_id"),
                      cadena("serie"), cadena("folio"), entero("cliente_sucursal_id"), fecha("fecha_pago"),
                      f.v("porc_iva").isNull() ? Value() : Value(f.dec("porc_iva").toString()),
                      cadena("descripcion_producto"), logico("aplicable"), fecha("fecha_movto"), logico("ajustado"),
                      entero("ult_aplicacion_id"), entero("cuenta_bancaria_id"), cadena("cc_estatus"),
                      entero("cc_empresa_id"), entero("cc_sucursal_id"), entero("cc_documento_cxc_id"),
                      fecha("cc_fecha_traspaso"), cadena("estatus_cancelacion"), entero("unidad_medida_id"),
                      cadena("claveprodserv"), fecha("fecha_operacion"), concepto, saldo);
            RegistraBitacora("CXC", f.ent("empresa_id"), id, "", f.txt("estatus_origen") == "IMP" ? "IMP" : "CAP",
                             usuarioId, "");
            DocDEVGenerado = id;
        }
        tx.commit();
    });
}

void TdmSMovimientosCredito::DevolverAbono(const Dataset& ds_Abono, int usuarioId, int empresa_id, int sucursal_id,
                                           int cliente_id, const DateTime& fecha_aplicacion,
                                           const std::string& origen_apl, const std::string& tipo_aplicacion,
                                           int IdAplicativo, int clave_sucursal, const DateTime& fechaTrabajo) {
    prefixed("TdmSMovimientosCredito.DevolverAbono. ", [&] {
        requireColumnsOf(ds_Abono, "ds_Abono", "documentos_cxc", kColumnasDevolucion);
        if (!ds_Abono || ds_Abono->rowCount() == 0) throw Error("No se indicó el abono a devolver.");
        db::Transaction tx(db());
        // The refund charge's source: the credit's current row dated on the work date.
        auto fuente = toTable(*ds_Abono);
        const size_t actual = currentRow(*ds_Abono);
        auto cargo = std::make_shared<Table>(fuente->columns());
        std::vector<Value> fila;
        for (size_t c = 0; c < fuente->columnCount(); ++c) fila.push_back(fuente->cell(actual, c));
        cargo->appendRow(std::move(fila));
        for (const char* c : {"fecha", "fecha_vencimiento"})
            if (cargo->findColumn(c) >= 0) cargo->set(0, c, fechaTrabajo);
        // The credit's stamp is not the charge's: kept, the duplicate check would find the credit itself.
        for (const char* c : {"uuid", "xml", "version_xml"})
            if (cargo->findColumn(c) >= 0) cargo->set(0, c, Value());
        RegistraMovimientoDEV(cargo, usuarioId);
        Dataset cargos = dataset("select d.*, 'S'::char(1) as seleccion, 0::numeric(15,2) as saldo_final "
                                 "from documentos_cxc d where d.documento_cxc_id = $1",
                                 DocDEVGenerado);
        std::string xml;
        aplicarMovtos(xml, cargos, ds_Abono, empresa_id, sucursal_id, cliente_id, usuarioId, fecha_aplicacion,
                      origen_apl, IdAplicativo, clave_sucursal, tipo_aplicacion, 0);
        tx.commit();
    });
}

}  // namespace zf::receivables
