/*
 * Lets one company of a group take over credit notes held by another, by writing a copy of the
 * documentos_cxc row for the receiving company and marking the source as delegated. Candidate rows
 * go to the client, come back with a selection, and are checked again under lock before they are
 * copied. cc_estatus carries the state: a source goes from 'P' to 'D', its copy is born 'T' and
 * points back through cc_documento_cxc_id. Cancelling deletes the copy and returns the source to
 * 'P'. Transfer and cancellation each use one transaction and rebuild balances before committing.
 */
#include "invoicing/clientescompartidos.h"

#include <optional>
#include <set>
#include <tuple>

#include "db/insert.h"
#include "rpc/provider.h"
#include "rpc/registry.h"
#include "rpc/companyreach.h"

namespace zf::invoicing {

namespace {

// orden exists only to fix the sequence P, T, D; it is not among the columns returned. The letters
// must stay those that the transfer and its cancellation write to cc_estatus.
const char* const kEstatusCC = R"(
    select v.tipo_id::varchar(1) as tipo_id, v.descripcion::varchar(100) as descripcion
      from (values (1, 'P', 'PROPIA'), (2, 'T', 'TRASPASADA'), (3, 'D', 'DELEGADA')) v (orden, tipo_id, descripcion)
     order by v.orden)";

// The working table of a transfer batch: its columns, typed as the documents' own.
const char* const kNotas = R"(
    select null::varchar(500) as "msgError", null::boolean as seleccionado, null::boolean as traspasado,
           cliente_id, empresa_id, fecha, fecha_vencimiento, referencia, descripcion, concepto_credito_id, tipo,
           importe, saldo, impresion, estatus_origen, interno, iva, ieps, subtotal, cantidad, estatus,
           precio_unitario, liquidacion_id, renglon, precio_unitario_siva, sucursal_id, docto_actual, serie, folio,
           cliente_sucursal_id, porc_iva, cuota_ieps, producto_id, otro_producto_id, descripcion_producto,
           fecha_generacion, tipo_movto, facturable, aplicable, fecha_movto, ajustado, cc_estatus, cc_empresa_id,
           cc_sucursal_id, cc_documento_cxc_id
      from documentos_cxc where false)";

// The rows of obtenerNDVPorTraspasar, which this module's transfer also returns.
const std::vector<std::string_view> kColumnasNDV = {
    "cliente_id", "empresa_id", "fecha", "fecha_vencimiento", "referencia", "descripcion", "concepto_credito_id",
    "tipo", "importe", "saldo", "impresion", "estatus_origen", "interno", "iva", "ieps", "subtotal", "cantidad",
    "estatus", "precio_unitario", "liquidacion_id", "renglon", "producto_id", "otro_producto_id",
    "precio_unitario_siva", "sucursal_id", "docto_actual", "serie", "folio", "cliente_sucursal_id", "despachador_id",
    "fecha_cancelacion", "fecha_pago", "porc_iva", "cuota_ieps", "descripcion_producto", "fecha_generacion",
    "tipo_movto", "facturable", "aplicable", "fecha_movto", "ajustado", "ult_aplicacion_id", "cuenta_bancaria_id",
    "cc_estatus", "cc_empresa_id", "cc_sucursal_id", "cc_documento_cxc_id", "seleccionado", "razon_social",
    "empresa_cc", "sucursal_cc", "nombre_sucursal", "cliente_sucursal", "msgError", "traspasado"};

// Why the receiving side ($2 company, $3 customer) may not take note $1 over; no row: the note is gone.
const char* const kReceptor = R"(
    select concat(case when n.empresa_id = $2 then 'La nota ya es de la empresa que la recibe. ' end,
                  case when en.grupo_empresa_id is null or er.grupo_empresa_id is distinct from en.grupo_empresa_id
                       then 'La nota es de una empresa de otro grupo. ' end,
                  case when cn.rfc is null or cr.rfc is distinct from cn.rfc
                       then 'El cliente de la nota tiene otro RFC. ' end) as mensaje
      from documentos_cxc n
      left join empresas en on en.empresa_id = n.empresa_id
      left join empresas er on er.empresa_id = $2
      left join clientes cn on cn.cliente_id = n.cliente_id and cn.empresa_id = n.empresa_id
      left join clientes cr on cr.cliente_id = $3 and cr.empresa_id = $2
     where n.documento_cxc_id = $1)";

// The copy of note `nota` for the receiving side: the note's own values, the receiving company, branch,
// customer, customer branch and concept, and the sharing columns. It answers with the row written.
db::Result insertaCopiaNota(db::Connection& c, int nota, std::optional<int32_t> empresa,
                            std::optional<int32_t> sucursal, std::optional<int32_t> cliente,
                            std::optional<int32_t> clienteSucursal, std::optional<int32_t> concepto) {
    // Everything not passed in is read from row n inside the insert, so amounts sent by a client
    // cannot reach the copy. A null customer branch becomes 1. The three cc_ keys record where the
    // note came from, and cancelling finds the source through cc_documento_cxc_id. The year and
    // month of fecha come back with the row because the balance rebuild works by period: a note
    // dated 2024-03-15 answers 2024 and 3.
    return db::Insert("documentos_cxc")
        .value("cliente_id", cliente)
        .value("empresa_id", empresa)
        .value("sucursal_id", sucursal)
        .expr("cliente_sucursal_id", "coalesce({}, 1)", clienteSucursal)
        .value("concepto_credito_id", concepto)
        .expr("fecha", "n.fecha")
        .expr("fecha_vencimiento", "n.fecha_vencimiento")
        .expr("referencia", "n.referencia")
        .expr("descripcion", "n.descripcion")
        .expr("tipo", "n.tipo")
        .expr("importe", "n.importe")
        .expr("saldo", "n.saldo")
        .expr("impresion", "n.impresion")
        .expr("estatus_origen", "n.estatus_origen")
        .expr("interno", "n.interno")
        .expr("iva", "n.iva")
        .expr("ieps", "n.ieps")
        .expr("subtotal", "n.subtotal")
        .expr("cantidad", "n.cantidad")
        .expr("estatus", "n.estatus")
        .expr("precio_unitario", "n.precio_unitario")
        .expr("liquidacion_id", "n.liquidacion_id")
        .expr("renglon", "n.renglon")
        .expr("precio_unitario_siva", "n.precio_unitario_siva")
        .expr("docto_actual", "n.docto_actual")
        .expr("folio", "n.folio")
        .expr("porc_iva", "n.porc_iva")
        .expr("cuota_ieps", "n.cuota_ieps")
        .expr("descripcion_producto", "n.descripcion_producto")
        .expr("fecha_generacion", "n.fecha_generacion")
        .expr("tipo_movto", "'TRASP'")
        .expr("facturable", "n.facturable")
        .expr("aplicable", "n.aplicable")
        .expr("fecha_movto", "n.fecha_movto")
        .expr("ajustado", "false")
        .expr("cc_estatus", "'T'")
        .expr("cc_empresa_id", "n.empresa_id")
        .expr("cc_sucursal_id", "n.sucursal_id")
        .expr("cc_documento_cxc_id", "n.documento_cxc_id")
        .expr("cc_fecha_traspaso", "current_date")
        .expr("producto_id", "n.producto_id")
        .expr("otro_producto_id", "n.otro_producto_id")
        .expr("serie", "n.serie")
        .from("documentos_cxc n where n.documento_cxc_id = {}", nota)
        .returning("*, extract(year from fecha)::integer as anio_copia, extract(month from fecha)::integer as mes_copia")
        .run(c);
}

// Arguments in order: company, customer, year, month, branch. The Periodo tuple of the transfer
// follows the same order, so a change here has to be made there and in the cancellation too.
const char* const kRecreaSaldos = "select recreacion_saldos_cliente_periodo_sucursal($1, $2, $3, $4, $5)";

// Keeps null apart from 0, so a missing id is bound to SQL as null. Callers that need a plain int
// add value_or(0) themselves.
std::optional<int32_t> entero(const Value& v) {
    if (v.isNull()) return std::nullopt;
    return v.asInt();
}

// A submitted cell by name; a column the client left out reads as null.
Value celda(const DataSource& ds, size_t row, std::string_view col) {
    // A missing column is reported as a negative index, which has to be tested before the cast to
    // size_t would turn it into a huge one.
    int c = ds.findColumn(col);
    return c < 0 ? Value() : ds.cell(row, size_t(c));
}

}  // namespace

Dataset TdmClientesCompartidos::obtenerEstatusCC() {
    return guarded("Error en TdmClientesCompartidos.obtenerEstatusCC", [&] { return dataset(kEstatusCC); });
}

// The receiving company's last receivables closing is the company's one row, without branch.
Dataset TdmClientesCompartidos::obtenerNDVPorTraspasar(int empresa, int estacion, int cliente, int grupo,
                                                       const std::string& RFC, const std::string& NombreSucursal,
                                                       const DateTime& fecini, const DateTime& fecfin) {
    return guarded("Error en TdmClientesCompartidos.obtenerNDVPorTraspasar", [&] {
        // Each row is already shaped as the future copy: the ids are those of the receiving side,
        // and the cc_ columns name the source. Only untouched notes qualify, with the balance
        // equal to the amount and cc_estatus 'P'. The date must be later than the closing, so a
        // closing on 31 March hides a note of that day and admits one of 1 April. A company with
        // no CXC closing gets a null maximum, the comparison is then not true, and no row comes
        // back. Rows arrive with seleccionado true, so the client clears the ones it does not
        // want.
        return dataset(R"(
            select $3::integer as cliente_id, $1::integer as empresa_id, d.fecha, d.fecha_vencimiento, d.referencia,
                   d.descripcion,
                   (select min(k.concepto_credito_id) from conceptos_credito k
                     where k.empresa_id = $1 and k.concepto = 'NDV') as concepto_credito_id,
                   d.tipo, d.importe, d.saldo, d.impresion, d.estatus_origen, d.interno, d.iva, d.ieps, d.subtotal,
                   d.cantidad, d.estatus, d.precio_unitario, d.liquidacion_id, d.renglon, d.producto_id,
                   d.otro_producto_id, d.precio_unitario_siva, $2::integer as sucursal_id, d.docto_actual, d.serie,
                   d.folio, 1 as cliente_sucursal_id, null::integer as despachador_id, d.fecha_cancelacion,
                   d.fecha_pago, d.porc_iva, d.cuota_ieps, d.descripcion_producto, d.fecha_generacion,
                   'TRASP'::varchar(5) as tipo_movto, d.facturable, d.aplicable, d.fecha_movto, false as ajustado,
                   null::integer as ult_aplicacion_id, null::integer as cuenta_bancaria_id,
                   'T'::varchar(1) as cc_estatus, d.empresa_id as cc_empresa_id, d.sucursal_id as cc_sucursal_id,
                   d.documento_cxc_id as cc_documento_cxc_id, true as seleccionado, c.razon_social,
                   e.razon_social as empresa_cc, s.nombre as sucursal_cc, $6::text as nombre_sucursal,
                   (select cs.clave from clientes_sucursales cs
                     where cs.cliente_id = $3 and cs.empresa_id = $1 and cs.sucursal_id = 1
                     limit 1) as cliente_sucursal,
                   ''::varchar(500) as "msgError", false as traspasado
              from documentos_cxc d
              left join clientes c on c.cliente_id = d.cliente_id and c.empresa_id = d.empresa_id
              left join empresas e on e.empresa_id = d.empresa_id
              left join sucursales s on s.empresa_id = d.empresa_id and s.sucursal_id = d.sucursal_id
             where d.estatus_origen = 'CAJA' and d.importe = d.saldo and d.tipo_movto <> 'FACTU'
               and d.cc_estatus = 'P' and d.estatus <> 'CAN' and d.empresa_id <> $1
               and d.fecha between $7::date and $8::date and c.rfc = $5 and e.grupo_empresa_id = $4
               and d.fecha > (select max(k.fecha) from cierres k where k.modulo = 'CXC' and k.empresa_id = $1)
             order by d.empresa_id, d.sucursal_id, d.fecha)",
                       empresa, estacion, cliente, grupo, RFC, NombreSucursal, fecini, fecfin);
    });
}

// Each note is re-read under its lock and copied from its own row: of a submitted row only the receiving
// side counts. The locks are taken in key order, so that batches sharing notes wait instead of deadlocking.
TablePtr TdmClientesCompartidos::AplicacionTraspasosNotas(const Dataset& ds, bool& exitoso, bool& hayErrores,
                                                         int usuario_id) {
    // Both flags are set before any work, so an exception leaves exitoso false. They answer
    // different questions: exitoso says that the batch was committed, hayErrores that at least one
    // selected row was refused. With five selected rows and one refused, four are transferred and
    // both flags end true.
    hayErrores = false;
    exitoso = false;
    return logged("TdmClientesCompartidos.AplicacionTraspasosNotas", usuario_id,
                  "Error en TdmClientesCompartidos.AplicacionTraspasosNotas ", [&] {
        requireKnownColumns(ds, "ds", kColumnasNDV);
        // The query returns no rows; it is run for its column names and types, which the submitted
        // values are then fitted into.
        TablePtr mem = toTable(db().query(kNotas));
        // A null dataset skips the loop and is handled as an empty batch, which still commits and
        // reports success.
        for (size_t r = 0; ds && r < ds->rowCount(); ++r) {
            size_t row = mem->appendRow();
            // Starts at 3 because the first three columns of kNotas, msgError, seleccionado and
            // traspasado, are control columns. Adding or moving a column at the front of that
            // query means changing this number and the one used when the written row is copied
            // back.
            for (size_t c = 3; c < mem->columnCount(); ++c) mem->set(row, c, celda(*ds, r, mem->column(c).name));
            // The one control column taken from the client. msgError and traspasado stay null
            // until this method decides the outcome of the row.
            mem->set(row, "seleccionado", celda(*ds, r, "seleccionado"));
        }
        auto seleccionado = [&](size_t row) {
            // A null mark counts as not selected; such a row is returned without being locked,
            // checked or copied.
            Value v = mem->cell(row, "seleccionado");
            return !v.isNull() && v.asBool();
        };

        // Has to be open before the locking select, since row locks last only until their
        // transaction ends. The checks, the copies and the updates below all rely on those locks
        // still being held.
        db::Transaction tx(db());
        std::vector<int32_t> notas;
        // A null key becomes 0. It stays in the batch and gets its message from the lookup further
        // down when no note has that key.
        for (size_t row = 0; row < mem->rowCount(); ++row)
            if (seleccionado(row)) notas.push_back(entero(mem->cell(row, "cc_documento_cxc_id")).value_or(0));
        // The result is dropped because only the locks matter. A key listed twice is locked once,
        // and a key without a row is simply not matched.
        db().query("select documento_cxc_id from documentos_cxc where documento_cxc_id = any($1) "
                   "order by documento_cxc_id for update",
                   notas);

        using Periodo = std::tuple<std::optional<int32_t>, std::optional<int32_t>, std::optional<int32_t>,
                                   std::optional<int32_t>, std::optional<int32_t>>;
        // Being a set, it keeps one entry per period however many notes fall in it. Three March
        // notes for the same company, customer and branch give one rebuild; adding an April note
        // gives two.
        std::set<Periodo> periodos;
        for (size_t row = 0; row < mem->rowCount(); ++row) {
            if (!seleccionado(row)) continue;
            int nota = entero(mem->cell(row, "cc_documento_cxc_id")).value_or(0);
            Value empresa = mem->cell(row, "empresa_id"), cliente = mem->cell(row, "cliente_id");
            // The three receiver checks are independent and their texts are joined, while a check
            // that passes adds nothing. A note without a group, or whose customer has no RFC, is
            // refused even if the receiving side lacks the value too, so two nulls never count as
            // a match.
            db::Result receptor = db().query(kReceptor, nota, entero(empresa), entero(cliente));
            // Both sets of reasons are gathered, so the user sees them together. The -1 leaves the
            // balance unbound, which selects the stricter checks, and facturacion false refuses
            // notes with cc_estatus 'T', so a copy cannot be transferred onward. The check uses
            // this module's own connection and therefore sees earlier rows of the batch: if a note
            // is selected twice, the first row turns it 'D' and the second is refused as
            // delegated.
            std::string mensaje = receptor.rowCount() == 0 ? "La nota no existe. "
                : receptor.get<std::string>(0, 0) +
                    validarEstatusNDV(nota, entero(empresa).value_or(0),
                                      entero(mem->cell(row, "sucursal_id")).value_or(0),
                                      entero(cliente).value_or(0), -1, false, false);
            if (!mensaje.empty()) {
                // A refused row does not stop the batch. It keeps its message, writes nothing, and
                // the loop moves on to the next note.
                hayErrores = true;
                mem->set(row, "msgError", mensaje);
                continue;
            }
            // Must come before the update of the source. The copy takes facturable from the note,
            // and that update sets it to false, so in the reverse order every copy would be
            // written as not invoiceable.
            db::Result copia = insertaCopiaNota(db(), nota, entero(empresa), entero(mem->cell(row, "sucursal_id")),
                                                entero(cliente), entero(mem->cell(row, "cliente_sucursal_id")),
                                                entero(mem->cell(row, "concepto_credito_id")));
            // Takes the source out of circulation while the copy exists: cc_estatus 'D' keeps it
            // off the candidate list and makes validarEstatusNDV refuse it when no balance is
            // given.
            db().exec("update documentos_cxc set cc_estatus = 'D', tipo_movto = 'DELCC', facturable = false, "
                      "cc_fecha_traspaso = current_date where documento_cxc_id = $1",
                      nota);
            // The row answers with what was written.
            for (size_t c = 0; c < copia.columnCount(); ++c) {
                int m = mem->findColumn(copia.column(c).name);
                // Below 3 are the control columns, and a negative index means the working table
                // has no such column. The copy's own documento_cxc_id is one of those, so the new
                // key is not returned to the client.
                if (m >= 3) mem->set(row, size_t(m), copia.cell(0, c));
            }
            mem->set(row, "traspasado", true);
            // Taken from the row written, not from the submitted one, so the period is the one the
            // database holds.
            auto valor = [&](const char* col) { return entero(copia.cell(0, col)); };
            periodos.insert({valor("empresa_id"), valor("cliente_id"), valor("anio_copia"), valor("mes_copia"),
                             valor("sucursal_id")});
        }
        // Waits until all copies are in, so that a period shared by several notes is rebuilt once
        // with all of them present, and runs before the commit so that notes and balances become
        // visible together.
        for (const auto& [empresa, cliente, anio, mes, sucursal] : periodos)
            db().query(kRecreaSaldos, empresa, cliente, anio, mes, sucursal);
        tx.commit();
        // Set after the commit, so a failure in the commit itself cannot be reported as success.
        exitoso = true;
        return mem;
    });
}

Dataset TdmClientesCompartidos::obtenerVentasTraspasadas(const DateTime& fecini, const DateTime& fecfin, int cliente,
                                                         int empresa, int estacion, int empresaCC, int estacionCC,
                                                         const std::string& estatus) {
    return guarded("Error en TdmClientesCompartidos.obtenerVentasTraspasadas", [&] {
        // The lateral join picks the newest copy of each note, the one with the highest key. With
        // estatus 'T' the listed rows are copies, so the other company is read from their cc_
        // columns; otherwise it is the company holding the copy. Zero or a negative number
        // switches off the customer, branch and counterpart filters, but empresa always applies.
        // The window sums repeat the group total on each row: notes of 100 and 250 in one group
        // both show 350 in importe_empresa.
        return dataset(R"(
            select d.documento_cxc_id, d.fecha, s.nombre as sucursal_nombre, cs.clave as cliente_sucursal,
                   c.razon_social, d.serie, d.folio, d.descripcion_producto, d.precio_unitario, d.cantidad,
                   d.importe, d.cc_estatus, e.razon_social as empresa_0,
                   case when $8 = 'T' then ecc.razon_social else ecopia.razon_social end as empresa_cc,
                   case when $8 = 'T' then scc.nombre else scopia.nombre end as sucursal_cc,
                   sum(d.cantidad) over (partition by ecc.razon_social) as cantidad_empresa,
                   sum(d.importe) over (partition by ecc.razon_social) as importe_empresa
              from documentos_cxc d
              left join lateral (select x.empresa_id, x.sucursal_id from documentos_cxc x
                                  where x.cc_documento_cxc_id = d.documento_cxc_id
                                  order by x.documento_cxc_id desc limit 1) copia on true
              left join empresas ecopia on ecopia.empresa_id = copia.empresa_id
              left join sucursales scopia on scopia.empresa_id = copia.empresa_id
                                         and scopia.sucursal_id = copia.sucursal_id
              left join sucursales s on s.empresa_id = d.empresa_id and s.sucursal_id = d.sucursal_id
              left join clientes c on c.empresa_id = d.empresa_id and c.cliente_id = d.cliente_id
              left join clientes_sucursales cs on cs.empresa_id = d.empresa_id
                                              and cs.sucursal_id = d.cliente_sucursal_id and cs.cliente_id = d.cliente_id
              left join empresas e on e.empresa_id = d.empresa_id
              left join empresas ecc on ecc.empresa_id = d.cc_empresa_id
              left join sucursales scc on scc.empresa_id = d.cc_empresa_id and scc.sucursal_id = d.cc_sucursal_id
             where d.empresa_id = $4 and d.fecha between $1::date and $2::date and d.estatus <> 'CAN'
               and (case when $8 = '' then d.cc_estatus <> 'P' else d.cc_estatus = $8 end)
               and ($3 <= 0 or d.cliente_id = $3) and ($5 <= 0 or d.sucursal_id = $5)
               and ($6 <= 0 or d.cc_empresa_id = $6) and ($7 <= 0 or d.cc_sucursal_id = $7)
             order by d.cc_empresa_id, d.cc_sucursal_id, d.fecha)",
                       fecini, fecfin, cliente, empresa, estacion, empresaCC, estacionCC, estatus);
    });
}

// The copy, then its source note, are locked before the checks, so two calls undo the transfer once.
std::string TdmClientesCompartidos::CancelarTraspaso(int documento) {
    return guarded("Error en TdmClientesCompartidos.CancelarTraspaso.\n\r", [&]() -> std::string {
        db::Transaction tx(db());
        // A second call for the same document waits here until the first has finished; after a
        // successful cancellation it finds no row and says so.
        db::Result copia = db().query(
            "select cc_documento_cxc_id from documentos_cxc where documento_cxc_id = $1 for update", documento);
        if (copia.rowCount() == 0) return "El documento ya ha sido cancelado.";
        // A document that is not a copy may have no source, and then there is no second row to
        // lock.
        if (!copia.isNull(0, 0))
            db().query("select 1 from documentos_cxc where documento_cxc_id = $1 for update",
                       copia.get<int32_t>(0, 0));
        // Runs as a new statement once both locks are held, so it sees the values the locks now
        // protect. Copy and source must each be unapplied, with the balance equal to the amount,
        // and still be 'T' and 'D'. The copy must not be invoiced either. The same row supplies
        // the source key and the period needed later.
        db::Result r = db().query(R"(
            select concat(
                     case when c.saldo <> c.importe
                          then 'El documento traspasado ya ha sido aplicado. Documento: ' || c.documento_cxc_id end,
                     case when c.tipo_movto = 'FACTU'
                          then 'El documento traspasado ya ha sido facturado. Documento: ' || c.documento_cxc_id end,
                     case when c.cc_estatus <> 'T'
                          then 'El documento traspasado ha cambiado de estado. Documento: ' || c.documento_cxc_id end,
                     case when n.saldo <> n.importe
                          then 'El documento delegado ya ha sido aplicado. Documento: ' || n.documento_cxc_id end,
                     case when n.cc_estatus <> 'D'
                          then 'El documento delegado ha cambiado de estado. Documento: ' || n.documento_cxc_id end)
                   as mensaje,
                   n.documento_cxc_id as nota, c.empresa_id, c.cliente_id, extract(year from c.fecha)::integer as anio,
                   extract(month from c.fecha)::integer as mes, c.sucursal_id
              from documentos_cxc c
              left join documentos_cxc n on n.documento_cxc_id = c.cc_documento_cxc_id
             where c.documento_cxc_id = $1)", documento);
        std::string mensaje = r.get<std::string>(0, "mensaje");
        // Nothing has been written at this point, so a refusal leaves both documents as they were.
        if (!mensaje.empty()) return mensaje;
        // These values come from the result read earlier, so they remain available after the copy
        // is deleted.
        auto valor = [&](const char* col) { return entero(r.cell(0, col)); };
        // Movements go before their document, so that none is left pointing at a deleted key.
        db().exec("delete from documentos_movtos where documento_cxc_id = $1", documento);
        db().exec("delete from documentos_cxc where documento_cxc_id = $1", documento);
        // Undoes the marks of the transfer. With cc_estatus 'P' again and a tipo_movto other than
        // 'FACTU', the note can reappear among the candidates if it meets the remaining
        // conditions.
        db().exec("update documentos_cxc set cc_estatus = 'P', tipo_movto = 'TRASP', facturable = true, "
                  "cc_fecha_traspaso = null where documento_cxc_id = $1",
                  valor("nota"));
        // Called after the delete, so the period of the receiving customer is rebuilt without the
        // copy.
        db().query(kRecreaSaldos, valor("empresa_id"), valor("cliente_id"), valor("anio"), valor("mes"),
                   valor("sucursal_id"));
        tx.commit();
        return "";
    });
}

// The balance argument is compared at the documents' two decimals; a negative one is not bound.
std::string TdmClientesCompartidos::validarEstatusNDV(int documento, int /*empresa*/, int /*sucursal*/,
                                                      int /*cliente*/, double saldo, bool facturacion,
                                                      bool /*reembolsoTPV*/) {
    return prefixed("Error en TdmClientesCompartidos.validarEstatusNDV", [&]() -> std::string {
        // A balance of zero or more replaces the applied, delegated and transferred checks with
        // one comparison: against a stored 150.00, 150.004 passes and 150.01 is refused. Zero is
        // bound too and matches only a note whose balance is zero. Without a balance, facturacion
        // true lets a 'T' copy through, while a 'D' source is still refused. The invoiced,
        // cancelled and changed-customer checks apply in both modes, and all texts that apply are
        // joined.
        db::Result r = db().query(R"(
            select concat(
                     case when $2::numeric is not null
                          then case when saldo <> round($2::numeric, 2) then 'El saldo de la nota es diferente ' end
                          else concat(case when importe <> saldo then 'La nota ha sido aplicada. ' end,
                                      case when cc_estatus = 'D' then 'La nota ha sido delegada. ' end,
                                      case when not $3 and cc_estatus = 'T' then 'La nota ha sido traspasada. ' end)
                     end,
                     case when tipo_movto = 'FACTU' then 'La nota ha sido facturada. ' end,
                     case when estatus = 'CAN' then 'La nota ha sido cancelada. ' end,
                     case when estatus = 'AJU' and docto_actual = 'N' then 'La nota ha cambiado de cliente' end)
                   as mensaje
              from documentos_cxc where documento_cxc_id = $1)",
                                  documento, saldo >= 0 ? std::optional<double>(saldo) : std::nullopt, facturacion);
        // A key without a row also gives an empty text, which is why the transfer looks the note
        // up with kReceptor before relying on this answer.
        return r.rowCount() == 0 ? std::string() : r.get<std::string>(0, 0);
    });
}

void publishClientesCompartidos(rpc::Registry& r) {
    auto dspEstatusCC = rpc::Provider::make("dspEstatusCC", kEstatusCC, "");
    dspEstatusCC->readOnly();
    // kNotas returns no rows, so this provider hands clients only the column layout of a transfer
    // batch.
    auto DataSetProvider1 = rpc::Provider::make("DataSetProvider1", kNotas, "");
    DataSetProvider1->readOnly();
    // Each argument list follows the parameter order of its C++ method, so adding or moving a
    // parameter means changing both.
    r.module<TdmClientesCompartidos>("TdmClientesCompartidos")
        .closeSessionOnCreate()
        .method("obtenerEstatusCC", &TdmClientesCompartidos::obtenerEstatusCC)
        .method("obtenerNDVPorTraspasar", &TdmClientesCompartidos::obtenerNDVPorTraspasar,
                {to::company("empresa"), to::branch("estacion"), to::row("cliente", "clientes", "cliente_id"),
                 to::group("grupo"), to::nothing("RFC"), to::nothing("NombreSucursal"), "fecini", "fecfin"})
        .method("AplicacionTraspasosNotas", &TdmClientesCompartidos::AplicacionTraspasosNotas,
                {to::rows("ds", {{"cliente_id", "clientes", "cliente_id"},
                                 {"concepto_credito_id", "conceptos_credito", "concepto_credito_id"},
                                 {"sucursal_id", "sucursales", "sucursal_id"}}),
                 "exitoso", "hayErrores", to::nothing("usuario_id")})
        .method("obtenerVentasTraspasadas", &TdmClientesCompartidos::obtenerVentasTraspasadas,
                {"fecini", "fecfin", to::row("cliente", "clientes", "cliente_id"), to::company("empresa"),
                 to::branch("estacion"), to::groupCompany("empresaCC"), to::nothing("estacionCC"),
                 to::nothing("estatus")})
        .method("CancelarTraspaso", &TdmClientesCompartidos::CancelarTraspaso,
                {to::row("documento", "documentos_cxc", "documento_cxc_id")})
        .method("validarEstatusNDV", &TdmClientesCompartidos::validarEstatusNDV,
                {to::groupRow("documento", "documentos_cxc", "documento_cxc_id"), to::company("empresa"),
                 to::nothing("sucursal"), to::nothing("cliente"), "saldo", "facturacion", "reembolsoTPV"})
        .provider(dspEstatusCC)
        .provider(DataSetProvider1);
}

}  // namespace zf::invoicing
