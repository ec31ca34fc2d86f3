// TdmSMovimientosCredito: capture, edit and import of receivable documents, and the repair of the
// movement history of invoiced documents.
#include <algorithm>
#include <charconv>
#include <set>

#include "core/cantidades.h"
#include "core/generalutils.h"
#include "core/json_writer.h"
#include "core/wire.h"
#include "db/insert.h"
#include "receivables/smovimientoscredito.h"
#include "rpc/companyreach.h"

namespace zf::receivables {

namespace {

// The columns the capture writes from the client's row, in the order of its insert.
constexpr const char* kColumnasAlta[] = {
    "cliente_id", "empresa_id", "fecha", "fecha_vencimiento", "referencia", "descripcion", "concepto_credito_id",
    "tipo", "importe", "saldo", "impresion", "estatus_origen", "interno", "iva", "ieps", "subtotal", "cantidad",
    "estatus", "precio_unitario", "renglon", "precio_unitario_siva", "sucursal_id", "docto_actual", "serie", "folio",
    "cliente_sucursal_id", "fecha_pago", "porc_iva", "cuota_ieps", "descripcion_producto", "fecha_generacion",
    "tipo_movto", "facturable", "aplicable", "fecha_movto", "ajustado", "ult_aplicacion_id", "cuenta_bancaria_id",
    "cc_estatus", "cc_empresa_id", "cc_sucursal_id", "cc_documento_cxc_id", "cc_fecha_traspaso", "sucursal_sis",
    "estatus_cancelacion", "ish", "propinas", "unidad_medida_id", "claveprodserv", "xml", "version_xml", "uuid",
    "fecha_operacion", "genera_comp_pago", "requiere_comp_fiscal", "claveunidadmedida", "claveformapago",
    "clavemetodopago", "cuenta_ordenante"};

// The columns the edit rewrites: not the fiscal ones, nor parcialidad.
constexpr const char* kColumnasEdicion[] = {
    "cliente_id", "empresa_id", "fecha", "fecha_vencimiento", "referencia", "descripcion", "concepto_credito_id",
    "tipo", "importe", "saldo", "impresion", "estatus_origen", "interno", "iva", "ieps", "subtotal", "cantidad",
    "estatus", "precio_unitario", "renglon", "precio_unitario_siva", "sucursal_id", "docto_actual", "serie", "folio",
    "cliente_sucursal_id", "fecha_cancelacion", "fecha_pago", "porc_iva", "cuota_ieps", "descripcion_producto",
    "fecha_generacion", "tipo_movto", "facturable", "aplicable", "fecha_movto", "ajustado", "ult_aplicacion_id",
    "cuenta_bancaria_id", "cc_estatus", "cc_empresa_id", "cc_sucursal_id", "cc_documento_cxc_id",
    "cc_fecha_traspaso", "sucursal_sis", "estatus_cancelacion", "ish", "propinas"};

// A date column whose name does not begin with "fecha" must be named here, as cc_fecha_traspaso
// is. Otherwise its blank text would reach jsonb_populate_record, which cannot turn "" into a
// date.
bool esFecha(std::string_view c) { return c.starts_with("fecha") || c == "cc_fecha_traspaso"; }

// An empty date (null, blank, or the zero date 1899-12-30 of the client's date system) is stored as null.
bool fechaVacia(const Value& v) {
    if (v.isNull()) return true;
    if (v.is<std::string>()) {
        // Compared by its beginning, so the zero date is recognised with a time behind it too.
        std::string t = trim(v.get<std::string>());
        return t.empty() || t.starts_with("1899-12-30");
    }
    // asDate leaves the time out, so a DateTime at whatever hour of the zero date counts as empty.
    if (v.is<Date>() || v.is<DateTime>()) return v.asDate() == Date{1899, 12, 30};
    return false;
}

// One row of the client's dataset `nombre` as a JSON object of the given columns, for jsonb_populate_record
// over documentos_cxc, which gives every value its column's type. A column the dataset lacks is refused,
// naming it, but cuenta_ordenante, which a capture may come without: an empty text then.
template <size_t N>
std::string renglonJson(const DataSource& ds, size_t row, const char* const (&columnas)[N], std::string_view nombre) {
    const RowReader fila(ds, row, nombre);
    JsonWriter w;
    w.beginObject();
    for (const char* c : columnas) {
        const bool falta = std::string_view(c) == "cuenta_ordenante" && !fila.has(c);
        // The reader is not asked for a column known to be absent, because it would refuse it.
        Value v = falta ? Value() : fila.v(c);
        w.key(c);
        // The order of the tests matters. The absent column comes first, since its Value is empty
        // and would otherwise be written as null; the blank date comes before writeValue, which
        // would pass its text on as it is.
        if (falta) w.string("");
        else if (esFecha(c) && fechaVacia(v)) w.null();
        else if (v.is<Bytes>()) w.string(v.get<Bytes>().data);  // the XML's text, not its Base64 form
        else writeValue(w, v);
    }
    w.endObject();
    return w.take();
}

// Joins the names with commas, as in "cliente_id, empresa_id". ActualizaMovimiento sets this list
// against a list of values by position, so both must walk the same array in the same order.
template <size_t N>
std::string listaColumnas(const char* const (&columnas)[N]) {
    std::string s;
    for (const char* c : columnas) s += (s.empty() ? "" : ", ") + std::string(c);
    return s;
}

// The figures the capture and the edit hold a document's row to: the table's, but the quantity, prices and
// IEPS, which they bind as numbers, so that one left null is written 0, never null.
struct CifrasCaptura {
    // Held as a vector of its own, so that the constructor's changes stay within this object.
    std::vector<cantidades::Cifra> cifras = *cantidades::deTabla("documentos_cxc");
    std::set<std::string> enCero;

    CifrasCaptura() {
        for (auto& f : cifras)
            if (f.clase == cantidades::Clase::ImporteNoNulo) {
                // The two steps belong together: the check is relaxed to let a null through, and
                // the column is remembered so that valor writes 0 in its place. Relaxing without
                // remembering would send the null to the table.
                f.clase = cantidades::Clase::Importe;
                enCero.insert(f.columna);
            }
    }
    // The value written to column `c` from the row `r` of jsonb_populate_record.
    std::string valor(const char* c) const {
        // With cantidad in enCero this gives "coalesce(r.cantidad, 0)"; for referencia it gives
        // "r.referencia". The statement that uses the text must therefore name its row r.
        return enCero.count(c) ? "coalesce(r." + std::string(c) + ", 0)" : "r." + std::string(c);
    }
};

// A column the set lacks reads the same as a null cell, unlike with RowReader, which refuses it.
// The callers have the columns checked beforehand with requireColumnsOf.
Value celda(const DataSource& ds, size_t row, std::string_view col) {
    int i = ds.findColumn(col);
    return i < 0 ? Value() : ds.cell(row, size_t(i));
}

std::string textoCelda(const DataSource& ds, size_t row, std::string_view col) {
    return celda(ds, row, col).asString();
}

// A spreadsheet amount as an exact decimal rounded to four places; an empty cell is 0.
Currency importeCelda(const DataSource& ds, size_t row, std::string_view col) {
    Value v = celda(ds, row, col);
    // Blank text is caught here because it is not a number that asCurrency could read.
    if (v.isNull() || (v.is<std::string>() && trim(v.get<std::string>()).empty())) return Currency();
    return v.asCurrency();
}

// A spreadsheet date: a date value as sent, or a text in the server's short format dd/mm/yyyy.
Date fechaCelda(const Value& v) {
    if (v.is<Date>() || v.is<DateTime>()) return v.asDate();
    std::string t = v.asString();
    try {
        // Blanks around the text are ignored for reading, but the Error below quotes the cell
        // untrimmed, so that the user can find it in the spreadsheet.
        return leeFechaCorta(trim(t));
    } catch (const std::exception&) {
        throw Error("'" + t + "' no es una fecha válida");
    }
}

// The new rows of a capture: those without a key.
bool esNueva(const DataSource& ds, size_t i) { return RowReader(ds, i, "ds").v("documento_cxc_id").isNull(); }

}  // namespace

// A cancelled document does not count, so its UUID can be captured again. The coalesce makes a
// document with a null estatus count as live; without it the comparison would be null and the row
// would be missed.
bool TdmSMovimientosCredito::ExisteUUID(int pempresa, const std::string& pUUID) {
    return prefixed("Error en TdmSMovimientosCredito.ExisteUUID ", [&] {
        return db().value<bool>("select exists (select 1 from documentos_cxc where empresa_id = $1 and uuid = $2 "
                                "and coalesce(estatus, '') <> 'CAN')",
                                pempresa, pUUID);
    });
}

// Every column the capture writes, read from the first new row, then the rows held to the figures every writer of
// the table holds.
void TdmSMovimientosCredito::revisaCaptura(const Dataset& ds) {
    if (!ds) return;
    // The columns are the set's: one new row read whole finds any the set lacks.
    for (size_t i = 0; i < ds->rowCount(); ++i)
        if (esNueva(*ds, i)) {
            // The text it returns is thrown away: the call is made for its refusal of a missing
            // column.
            renglonJson(*ds, i, kColumnasAlta, "ds");
            break;
        }
    // Rows that already have a key are passed over, since the capture does not insert them.
    cantidades::revisaFilas(*ds, CifrasCaptura().cifras, {}, [&](size_t i) { return esNueva(*ds, i); });
}

// Stores the new rows of ds and passes over those that have a key. The whole call is one
// transaction: checks and UUID locks come first, then the inserts with their log and queue
// entries, so one refused row leaves none stored. Spreadsheet imports come through here as well.
void TdmSMovimientosCredito::RegistraMovimiento(const Dataset& ds, int usuarioId) {
    prefixed("TdmSMovimientosCredito.RegistraMovimiento. ", [&] {
        // The rows in the document's layout.
        requireColumnsOf(ds, "ds", "documentos_cxc");
        // Cleared before any work, so that a call that fails or stores fewer than two documents
        // does not leave the ids of the previous one.
        DocCXCGeneradosTPV = {0, 0};
        db::Transaction tx(db());
        // Runs before the first insert, so a bad figure in the last row is found before anything
        // is written.
        revisaCaptura(ds);
        std::vector<size_t> nuevos;
        for (size_t i = 0; ds && i < ds->rowCount(); ++i)
            if (esNueva(*ds, i)) nuevos.push_back(i);
        const CifrasCaptura cifras;

        // Every new row's UUID, against the company's live documents and the call's other rows, under a
        // lock per company and UUID taken in one order, so that two imports cannot store one CFDI twice.
        std::set<std::pair<int, std::string>> uuids;
        for (size_t i : nuevos) {
            std::string uuid = textoCelda(*ds, i, "uuid");
            // Blank UUIDs are not held to be unique. Without this skip, the second row without one
            // in the same company would be refused as a repeat.
            if (trim(uuid).empty()) continue;
            // The key is the pair, so the same UUID may stand in two companies.
            auto clave = std::pair(celda(*ds, i, "empresa_id").asInt(), uuid);
            if (!uuids.insert(clave).second)
                throw Error("El UUID (" + uuid + ") ya esta registrado en la empresa (" +
                            std::to_string(clave.first) + ")");
        }
        // The set runs sorted by company and then UUID. Two calls that share the UUIDs A and B
        // both ask for A first, so neither can hold one while waiting for the other. The locks end
        // with the transaction, by commit or rollback.
        for (const auto& [empresa, uuid] : uuids) {
            db().exec("select pg_advisory_xact_lock(hashtextextended('documentos_cxc.uuid/' || $1::text || '/' "
                      "|| $2::text, 0))",
                      empresa, uuid);
            // Must follow the lock: a check made before it could miss a document that another
            // capture is about to commit.
            if (ExisteUUID(empresa, uuid))
                throw Error("El UUID (" + uuid + ") ya esta registrado en la empresa (" + std::to_string(empresa) +
                            ")");
        }

        // The two interface parameters are read once, for the company of the set's current row,
        // and hold for the whole call. Without rows the company is 0.
        int empresaActual = ds && !ds->empty() ? celda(*ds, currentRow(*ds), "empresa_id").asInt() : 0;
        bool interfaz = toUpper(obtenerParametro(empresaActual, "INTIS")) == "S";
        bool enLinea = toUpper(obtenerParametro(empresaActual, "INTEL")) == "S";
        int generados = 0;
        for (size_t i : nuevos) {
            int id = nextIdDocumentosCxC();
            DocCXCGenerado = id;
            // The array has two places, and the test keeps the index inside them. If three new
            // rows get 101, 102 and 103, it keeps 101 and 102, while DocCXCGenerado ends as 103.
            if (generados < 2) DocCXCGeneradosTPV[size_t(generados++)] = id;
            db::Insert alta("documentos_cxc");
            alta.value("documento_cxc_id", id);
            // The row r is built below from JSON with these same columns. A column read here but
            // absent from that JSON would come out null without an error. The key and
            // fecha_cancelacion do not come from the client's row.
            for (const char* c : kColumnasAlta) alta.expr(c, cifras.valor(c));
            alta.expr("fecha_cancelacion", "null")
                .from("jsonb_populate_record(null::documentos_cxc, {}::jsonb) r", renglonJson(*ds, i, kColumnasAlta, "ds"))
                .exec(db());
            int empresa = celda(*ds, i, "empresa_id").asInt();
            // The origin IMP, which ImportarMovtosCredito sets, is logged as IMP; another origin
            // is logged as CAP.
            RegistraBitacora("CXC", empresa, id, "", textoCelda(*ds, i, "estatus_origen") == "IMP" ? "IMP" : "CAP",
                             usuarioId, "");
            if (!interfaz) continue;
            Value concepto = celda(*ds, i, "concepto_credito_id");
            // A document without a concept, or whose concept is not one to pass on, is stored and
            // logged but not queued.
            if (concepto.isNull() || !getConceptoCredImportaTnvl(empresa, concepto.asInt())) continue;
            Value sucursal = celda(*ds, i, "sucursal_sis");
            // Queued as "A" with its amount as it stands; cancelarDocto later queues "CAN" with
            // the amount negated. A null sucursal_sis goes as 0.
            encolaEnvioTnvl(empresa, sucursal.isNull() ? 0 : sucursal.asInt(), textoCelda(*ds, i, "cliente_id"), "A",
                            importeCelda(*ds, i, "importe"), id, enLinea);
        }
        tx.commit();
        // Done after the commit, so that nothing is sent for rows that could still be rolled back.
        // Inside a caller's transaction the queue is left as it is.
        if (tx.owner()) enviaPendientesTnvl();
    });
}

// Rewrites one document from the rows of ds whose key is documentoId; other rows are ignored. The
// rows are converted and checked before the transaction opens.
void TdmSMovimientosCredito::ActualizaMovimiento(const Dataset& ds, int usuarioId, int documentoId) {
    prefixed("TdmSMovimientosCredito.ActualizaMovimiento. ", [&] {
        requireColumnsOf(ds, "ds", "documentos_cxc");
        auto suya = [&](size_t i) {
            // A null key marks a new row, which belongs to the capture; it is tested before asInt
            // is called on it.
            Value id = RowReader(*ds, i, "ds").v("documento_cxc_id");
            return !id.isNull() && id.asInt() == documentoId;
        };
        // The document's rows as they will be written: the client sends the row as the document's own read
        // returned it, with every column of the table; then the figures the capture holds, before any write.
        std::vector<std::pair<size_t, std::string>> filas;
        for (size_t i = 0; ds && i < ds->rowCount(); ++i)
            if (suya(i)) filas.emplace_back(i, renglonJson(*ds, i, kColumnasEdicion, "ds"));
        const CifrasCaptura cifras;
        if (ds) cantidades::revisaFilas(*ds, cifras.cifras, {}, suya);
        std::string valores;
        // Follows the order of listaColumnas(kColumnasEdicion), because the update pairs the two
        // lists by position. It depends on the column names alone, so one text serves every row.
        for (const char* c : kColumnasEdicion) valores += (valores.empty() ? "" : ", ") + cifras.valor(c);
        db::Transaction tx(db());
        int empresa = 0;
        std::string estatus;
        for (const auto& [i, fila] : filas) {
            // The row's own company goes both into the where and, through the JSON, into
            // empresa_id. The update can therefore not move a document from one company to
            // another.
            empresa = celda(*ds, i, "empresa_id").asInt();
            estatus = textoCelda(*ds, i, "estatus");
            // Only within the row's own company: another company's document of that key stays as it is.
            db().exec("update documentos_cxc d set (" + listaColumnas(kColumnasEdicion) + ") = (select " + valores +
                          " from jsonb_populate_record(null::documentos_cxc, $3::jsonb) r)"
                          " where d.documento_cxc_id = $1 and d.empresa_id = $2",
                      documentoId, empresa, fila);
        }
        RegistraBitacora("CXC", empresa, documentoId, "", estatus, usuarioId, "Modificado");
        tx.commit();
    });
}

Dataset TdmSMovimientosCredito::ObtenerEstructuraDoctosCXC() {
    return prefixed("Error en TdmSMovimientosCredito.ObtenerEstructuraDoctosCXC ", [&] {
        // The query returns no rows, just the columns: the casts give the added ones their types
        // and the quotes keep their capitals. An Excel column added or renamed here must also be
        // changed in the list that ImportarMovtosCredito requires.
        return dataset(R"(
            select d.*, null::integer as "Excel_empresa", null::varchar(250) as "Excel_Concepto",
                   null::varchar(250) as "Excel_RFCCliente", null::varchar(250) as "Excel_Fecha",
                   null::varchar(250) as "Excel_Referencia", null::varchar(250) as "Excel_UnidadMedida",
                   null::varchar(500) as "Excel_Descripcion", null::float8 as "Excel_Importe",
                   null::varchar(250) as "Excel_CuentaBancaria", null::float8 as "Excel_Porc_IVA",
                   null::float8 as "Excel_Cantidad", null::float8 as "Excel_PrecioUnitario",
                   null::float8 as "Excel_Subtotal", null::float8 as "Excel_IVA", null::float8 as "Excel_ISH",
                   null::float8 as "Excel_Propinas", null::varchar(1000) as "Observaciones",
                   null::varchar(250) as "Excel_ClaveProdServ", null::integer as "Excel_ClienteSucursal",
                   null::boolean as "HayErrores", null::varchar(250) as "Excel_FechaOperacion",
                   null::varchar(250) as "Excel_ClaveFormaPago"
              from documentos_cxc d
             where false)");
    });
}

// Turns spreadsheet rows into documentos_cxc rows and hands them to RegistraMovimiento.
// documento_cxc_id is left unset, so they are taken as new. A client, concept or unit that is not
// found becomes 0 here, whereas an unreadable date stops the import.
void TdmSMovimientosCredito::ImportarMovtosCredito(const Dataset& dsDoctos, int UsuarioID, int empresaID,
                                                   int SucursalID, double /*IVA*/) {
    prefixed("Error en TdmSMovimientosCredito.ImportarMovtosCredito.\n\r", [&] {
        // The layout of ObtenerEstructuraDoctosCXC, which the client fills from the spreadsheet.
        requireColumnsOf(dsDoctos, "dsDoctos", "documentos_cxc",
                         {"Excel_empresa", "Excel_Concepto", "Excel_RFCCliente", "Excel_Fecha", "Excel_Referencia",
                          "Excel_UnidadMedida", "Excel_Descripcion", "Excel_Importe", "Excel_CuentaBancaria",
                          "Excel_Porc_IVA", "Excel_Cantidad", "Excel_PrecioUnitario", "Excel_Subtotal", "Excel_IVA",
                          "Excel_ISH", "Excel_Propinas", "Observaciones", "Excel_ClaveProdServ",
                          "Excel_ClienteSucursal", "HayErrores", "Excel_FechaOperacion", "Excel_ClaveFormaPago"});
        // The document layout with the defaults of a new row.
        TablePtr doctos = toTable(db().query("select * from documentos_cxc where false"));
        const DataSource& x = *dsDoctos;
        for (size_t i = 0; dsDoctos && i < x.rowCount(); ++i) {
            size_t r = doctos->appendRow();
            // A later call overwrites an earlier one. The fixed values come first, and saldo,
            // cantidad, precio_unitario and others are replaced further down, so the two groups
            // cannot change places.
            auto set = [&](const char* c, Value v) { doctos->set(r, c, std::move(v)); };
            set("cliente_sucursal_id", 1);
            set("saldo", Currency());
            set("impresion", false);
            set("estatus_origen", std::string("IMP"));
            set("interno", false);
            set("ieps", Currency());
            set("cantidad", Currency());
            set("estatus", std::string("IMP"));
            set("precio_unitario", Currency());
            set("fecha_generacion", DateTime::now());
            set("tipo_movto", std::string("DOCCP"));
            set("precio_unitario_siva", Currency());
            set("cuota_ieps", Currency());
            set("docto_actual", std::string("S"));
            set("estatus_cancelacion", std::string("NO"));
            set("aplicable", true);

            // One date serves as document, due and movement date. The due date is moved further
            // down, once the type of the concept is known.
            Date fecha = fechaCelda(celda(x, i, "Excel_Fecha"));
            set("empresa_id", empresaID);
            set("sucursal_sis", SucursalID);
            set("fecha", fecha);
            set("fecha_vencimiento", fecha);
            set("fecha_movto", fecha);
            set("descripcion", celda(x, i, "Excel_Descripcion"));
            set("referencia", celda(x, i, "Excel_Referencia"));
            Currency cantidad = importeCelda(x, i, "Excel_Cantidad");
            // Also written as saldo, since nothing is applied yet; cancelarDocto relies on that
            // equality. It gives the unit price too: 1160.00 over a cantidad of 8 is 145, and a
            // cantidad of zero or less gives 0, which avoids dividing by zero.
            Currency importe = importeCelda(x, i, "Excel_Importe");
            set("cantidad", cantidad);
            set("precio_unitario_siva", celda(x, i, "Excel_PrecioUnitario"));
            set("iva", importeCelda(x, i, "Excel_IVA"));
            set("ish", importeCelda(x, i, "Excel_ISH"));
            set("propinas", importeCelda(x, i, "Excel_Propinas"));
            set("subtotal", importeCelda(x, i, "Excel_Subtotal"));
            set("porc_iva", celda(x, i, "Excel_Porc_IVA"));
            set("importe", importe);
            set("saldo", importe);
            set("claveprodserv", celda(x, i, "Excel_ClaveProdServ"));
            set("version_xml", celda(x, i, "version_xml"));
            set("uuid", celda(x, i, "uuid"));
            set("xml", celda(x, i, "xml"));
            set("precio_unitario",
                cantidad > Currency() ? Value(importe.toDouble() / cantidad.toDouble()) : Value(Currency()));

            // If several clients of the company share the RFC, the lowest cliente_id is taken, so
            // that repeated imports agree.
            db::Result cliente = db().query("select cliente_id, coalesce(cc_cred_dias, 0)::integer from clientes "
                                            "where empresa_id = $1 and rfc = $2 order by cliente_id limit 1",
                                            empresaID, textoCelda(x, i, "Excel_RFCCliente"));
            set("cliente_id", cliente.rowCount() ? cliente.get<int32_t>(0, 0) : 0);
            // Credit days are 0 for an unknown client or one with none set, which leaves the due
            // date on the document's date.
            int dias = cliente.rowCount() ? cliente.get<int32_t>(0, 1) : 0;
            set("cliente_sucursal_id", celda(x, i, "Excel_ClienteSucursal"));

            // The concept is found by its exact text within the company, the lowest id winning. It
            // settles the type and the fiscal flags, which the spreadsheet does not supply.
            db::Result cpto = db().query(
                "select concepto_credito_id, coalesce(tipo, ''), coalesce(facturable, false), "
                "coalesce(genera_comp_pago, false), coalesce(requiere_comp_fiscal, false), "
                "coalesce(requiere_cuenta_bancaria, false) from conceptos_credito "
                "where empresa_id = $1 and concepto = $2 order by concepto_credito_id limit 1",
                empresaID, textoCelda(x, i, "Excel_Concepto"));
            // Guards the reads of cpto below: with no match there is no row 0, so the id becomes
            // 0, the type empty and the flags false.
            bool hay = cpto.rowCount() > 0;
            std::string tipo = hay ? cpto.get<std::string>(0, 1) : "";
            bool generaComprobante = hay && cpto.get<bool>(0, 3);
            set("concepto_credito_id", hay ? cpto.get<int32_t>(0, 0) : 0);
            set("tipo", tipo);
            set("facturable", hay && cpto.get<bool>(0, 2));
            set("genera_comp_pago", generaComprobante);
            set("requiere_comp_fiscal", hay && cpto.get<bool>(0, 4));
            // Type C alone gets the client's credit days: 10 March plus 30 days falls due on 9
            // April.
            if (tipo == "C") set("fecha_vencimiento", sumaDias(fecha, dias));
            // The operation date and form of payment are kept just for type A with a payment
            // receipt. In other cases both are stored as null, even if the spreadsheet has them.
            if (tipo == "A" && generaComprobante) {
                std::string operacion = textoCelda(x, i, "Excel_FechaOperacion");
                set("fecha_operacion", trim(operacion).empty() ? Value() : Value(fechaCelda(celda(x, i, "Excel_FechaOperacion"))));
                set("claveformapago", celda(x, i, "Excel_ClaveFormaPago"));
            } else {
                set("fecha_operacion", Value());
                set("claveformapago", Value());
            }
            // The account is looked up when the concept requires one, and an unknown clave_cuenta
            // gives 0. Otherwise the spreadsheet's account is not read.
            if (hay && cpto.get<bool>(0, 5))
                set("cuenta_bancaria_id",
                    db().value<std::optional<int32_t>>("select cuenta_bancaria_id from cuentas_bancarias where "
                                                       "empresa_id = $1 and clave_cuenta = $2 "
                                                       "order by cuenta_bancaria_id limit 1",
                                                       empresaID, textoCelda(x, i, "Excel_CuentaBancaria"))
                        .value_or(0));
            db::Result unidad = db().query("select unidad_medida_id, claveunidadmedida from unidades_medida "
                                           "where empresa_id = $1 and abreviatura = $2 "
                                           "order by unidad_medida_id limit 1",
                                           empresaID, textoCelda(x, i, "Excel_UnidadMedida"));
            set("unidad_medida_id", unidad.rowCount() ? unidad.cell(0, 0) : Value(0));
            set("claveunidadmedida", unidad.rowCount() ? unidad.cell(0, 1) : Value(std::string()));
        }
        // One call for the whole sheet: a repeated UUID within it is noticed, and a refused row
        // undoes the import.
        RegistraMovimiento(doctos, UsuarioID);
    });
}

// Tells whether the document's concept is facturable, reading the concept as it is now and not the
// flag stored on the document.
bool TdmSMovimientosCredito::getConceptoFacturable(int empresa, int documento) {
    return prefixed("TdmSMovimientosCredito.getConceptoFacturable ", [&] {
        // The coalesce covers a null flag, and the optional covers the absence of a row, when the
        // document or its concept is not found. Both read as false.
        return db()
            .value<std::optional<bool>>(
                "select coalesce(cc.facturable, false) from documentos_cxc d "
                "join conceptos_credito cc on cc.empresa_id = d.empresa_id "
                "and cc.concepto_credito_id = d.concepto_credito_id "
                "where d.empresa_id = $1 and d.documento_cxc_id = $2 limit 1",
                empresa, documento)
            .value_or(false);
    });
}

// The company comes from [receivables] empresa_duplicados_fact; without it the repair does nothing.
void TdmSMovimientosCredito::actualizaDuplicadosFACT() {
    // Looks through the company's FAC documents whose charges and credits do not match, and marks
    // as ERROR the movements that push the running balance below 0 or above the document's amount.
    prefixed("Error en TdmSMovimientosCredito.actualizaDuplicadosFACT ", [&] {
        std::string empresa = trim(settings().ini.get("receivables", "empresa_duplicados_fact", ""));
        if (empresa.empty()) return;
        int idEmpresa = 0;
        // The whole text must be a number that fits an int: "12a" stops at the "a", so fin falls
        // short of the end and the setting is refused.
        if (auto [fin, ec] = std::from_chars(empresa.data(), empresa.data() + empresa.size(), idEmpresa);
            ec != std::errc() || fin != empresa.data() + empresa.size())
            throw Error("El ajuste [receivables] empresa_duplicados_fact no es un número de empresa: " + empresa);
        // The company comes from the settings, not the call: it is held to the session's companies all the same.
        rpc::CompanyReach(*this).company(idEmpresa);
        db::Transaction tx(db());
        // The sums that choose a document count TRASP, FACTU and FACCA alone, while the walk below
        // goes over its movements of every type. A document with none of the three sums to 0 on
        // both sides and is not chosen. The rows stay locked until the commit.
        db::Result doctos = db().query(R"(
            select d.documento_cxc_id, d.importe
              from documentos_cxc d
             where d.empresa_id = $1 and d.estatus = 'FAC' and d.documento_cxc_id >= 0
               and (select coalesce(sum(m.cargos), 0) <> coalesce(sum(m.abonos), 0) from documentos_movtos m
                     where m.documento_cxc_id = d.documento_cxc_id and m.tipo_movto in ('TRASP', 'FACTU', 'FACCA'))
             order by d.documento_cxc_id
             for update of d)",
                                       idEmpresa);
        for (size_t i = 0; i < doctos.rowCount(); ++i) {
            Currency importe = doctos.isNull(i, 1) ? Currency() : doctos.get<Currency>(i, 1);
            // The running balance depends on the order, so the movements are taken by rising
            // docto_movto_id.
            db::Result movtos = db().query("select docto_movto_id, coalesce(cargos, 0), coalesce(abonos, 0) "
                                           "from documentos_movtos where documento_cxc_id = $1 order by docto_movto_id",
                                           doctos.get<int32_t>(i, 0));
            int64_t saldo = 0;  // in Currency units
            for (size_t k = 0; k < movtos.rowCount(); ++k) {
                saldo += movtos.get<Currency>(k, 1).units() - movtos.get<Currency>(k, 2).units();
                // Marks the current movement and starts the balance again from 0, so that the
                // excess is not carried over to the movements after it. A marked row also drops
                // out of the sums that choose documents on a later run.
                auto marca = [&] {
                    db().exec("update documentos_movtos set tipo_movto = 'ERROR', mod_manual = 'AX' "
                              "where docto_movto_id = $1",
                              movtos.get<int32_t>(k, 0));
                    saldo = 0;
                };
                if (saldo < 0) marca();
                // With an importe of 1000, a first charge of 1000 gives 1000 and passes; a second
                // gives 2000 and is marked. After a mark by the test above saldo is 0, so this one
                // can fire on the same row just when importe is negative.
                if (saldo > importe.units()) marca();
            }
        }
        // One commit for the whole company: a failure halfway leaves no document partly marked.
        tx.commit();
    });
}

}  // namespace zf::receivables
