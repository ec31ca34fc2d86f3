// TdmSMovimientosCredito: applications of credits to charges, their undoing, the spread of an invoice's
// payment over its notes, and the lists the application screen is built from.
//
// Order of an application: checks and fresh reads with no lock; the payment receipt, when due, stamped
// with no transaction open; then one transaction that locks the documents in key order, repeats the
// checks and writes. The unapplication cancels the receipt (and the note) before its transaction.
#include <nlohmann/json.hpp>

#include <algorithm>

#include "core/decimal.h"
#include "core/generalutils.h"
#include "core/ini.h"
#include "core/wire.h"
#include "receivables/smovimientoscredito.h"

namespace zf::receivables {

namespace {

using Fila = RowReader;

// Both messages are shared by the application and the unapplication, which ask for a favourite PAC
// and a receipt series before doing anything else.
const std::string kSinPac = "No se ha establecido el pac favorito";
const std::string kSinSerie = "No se ha establecido la serie favorita de la generación de comprobantes";

// Used twice: for the read made without a lock and for the repeat under the lock, so the user gets
// the same words whichever of the two finds the change.
std::string estatusCambiado(const std::string& referencia) {
    return "El estatus del cargo (referencia=" + referencia +
           ") ha cambiado, no se puede ejecutar el proceso. Vuelva a ejecutar la consulta para ver los registros "
           "actualizados.";
}
const std::string kSaldoCambiado = "El saldo del documento ha cambiado. Haga Otra consulta para actualizar los datos";
// Raised when a credit carries a cancellation request in state 'AC'; such a credit can't be
// applied even if its balance is unchanged.
std::string conSolicitud(const std::string& referencia) {
    return "El abono seleccionado (referencia " + referencia + ") cuenta con solicitud de cancelación\n\r"
           "No se realizó la aplicación.";
}
std::string abonoCancelado(const std::string& referencia) {
    return "\r\nEl abono (referencia " + referencia + ") fue cancelado. \r\nNo se realizó la aplicación";
}
std::string abonoCambiado(const std::string& referencia) {
    return "El abono seleccionado (referencia " + referencia + ") ha cambiado de saldo, no se realizó la aplicación";
}

// A tax of scale `escala` as the document holds it; more decimals than its column are refused.
Decimal leeImpuesto(const std::string& texto, int escala) {
    // An empty text counts as a zero tax. The value is parsed as a decimal and never passes
    // through a double, so the digits of the column reach the share calculation exactly.
    const Decimal v = texto.empty() ? Decimal() : Decimal::parse(texto);
    // Refusing here keeps later roundings honest: 12.34567 with scale 4 stops the application
    // instead of being cut quietly to 12.3457.
    if (v.decimals() > escala) throw Error("Importe con más decimales de los admitidos: " + texto);
    return v;
}

// Share of a tax of scale `escala` for one payment (the three cases of the tax-share rule); `previo` is what
// the document's earlier payments took.
std::string parte(const std::string& impuesto, int escala, Currency importe, Currency saldo, Currency saldoFinal,
                  const std::string& previo) {
    // The three cases together make the shares of a document add up to its tax. With an amount of
    // 300.00, a tax of 16.0000 and three payments of 100.00, the first two take 5.3333 each and
    // the last takes 5.3334.
    const Decimal total = leeImpuesto(impuesto, escala);
    // One payment settles an untouched document, so it takes the whole tax with no division and no
    // rounding.
    if (saldoFinal.units() == 0 && saldo == importe) return total.toFixed(escala);
    // The closing payment takes what is left and not a proportion: 16.0000 - 10.6666 = 5.3334. A
    // proportion would give 5.3333 and lose a ten-thousandth.
    if (saldoFinal.units() == 0) return (total - leeImpuesto(previo, escala)).toFixed(escala);
    // Keeps the division below from having a zero divisor.
    if (importe.units() == 0) return Decimal().toFixed(escala);
    // What this payment covers is the drop in the balance. For an amount of 116.00, a tax of
    // 16.0000 and a balance going from 116.00 to 58.00, the share is 16 * 58 / 116 = 8.0000.
    const Decimal pagado = Decimal(saldo) - Decimal(saldoFinal);
    // The product comes before the division so that there is a single rounding, half to even, at
    // the scale of the tax column.
    return Decimal::divide(total * pagado, Decimal(importe), escala, Rounding::HalfEven).toFixed(escala);
}

// Keeps the rows the user marked, with all their columns. A missing dataset is an error, while a
// dataset with nothing marked gives an empty table.
std::shared_ptr<Table> seleccionadas(const Dataset& ds, std::string_view nombre) {
    if (!ds) throw Error("Faltan los documentos de la aplicación.");
    auto t = toTable(*ds);
    auto todos = toTable(*ds);
    // One table is emptied to serve as the result with the same columns; the other keeps the rows
    // that are read.
    t->emptyRows();
    for (size_t i = 0; i < todos->rowCount(); ++i)
        if (Fila{*todos, i, nombre}.txt("seleccion") == "S") {
            std::vector<Value> v;
            for (size_t c = 0; c < todos->columnCount(); ++c) v.push_back(todos->cell(i, c));
            t->appendRow(std::move(v));
        }
    return t;
}

// A null column reads as an empty string, so callers can compare a status or hand a tax to `parte`
// without testing for null first.
std::string texto(const db::Result& r, size_t fila, const char* col) {
    return r.isNull(fila, r.columnIndex(col)) ? std::string() : r.cell(fila, r.columnIndex(col)).asString();
}

// The final balance the client asks for: never below zero, never finer than the balances' cents.
void revisaSaldoFinal(const Fila& f) {
    // The final balance comes from the client and the applied amount is derived from it, so it is
    // tested before any amount is calculated.
    const Currency fin = f.dec("saldo_final");
    // A negative final balance would mean applying more than the document owes: a balance of
    // 100.00 ending at -20.00 would apply 120.00.
    if (fin.units() < 0)
        throw Error("El saldo final del documento (referencia " + f.txt("referencia") + ") no puede ser negativo.");
    // Units are ten-thousandths, so whole cents are multiples of 100. 12.34 is 123400 units and
    // passes; 12.345 is 123450, leaves 50 and is refused.
    if (fin.units() % 100 != 0)
        throw Error("El saldo final del documento (referencia " + f.txt("referencia") +
                    ") no puede tener más de dos decimales.");
}

}  // namespace

// Turns the marked rows into the amounts, tax shares and expected balances that
// `escribeAplicacion` later writes. It writes nothing itself, and what it reads may change before
// the lock, which is why the status and balance seen by the client travel in the result.
TdmSMovimientosCredito::Aplicacion TdmSMovimientosCredito::preparaAplicacion(
    const Dataset& cargos, const Dataset& abonos, int empresa_id, int sucursal_id, int cliente_id, int usuarioId,
    const DateTime& fecha_aplicacion, const std::string& origen_apl, const std::string& tipo_aplicacion,
    int cliente_sucursal_id) {
    Aplicacion a;
    // The filtered tables are kept in the result because the payment receipt is built from them as
    // well as the document lists.
    a.memAuxCargos = seleccionadas(cargos, "cargos");
    a.memAuxAbonos = seleccionadas(abonos, "abonos");
    // The PAC and the series are required even when no receipt turns out to be due, because that
    // is known only after the documents have been read.
    const int pac = ObtenerPacFavorito(empresa_id);
    if (pac == 0) throw Error(kSinPac);
    // A series made only of blanks counts as missing.
    if (trim(seriefavxproc(empresa_id, pac, "GEN_COMPPAG")).empty()) throw Error(kSinSerie);
    a.empresa_id = empresa_id, a.sucursal_id = sucursal_id, a.cliente_id = cliente_id, a.usuarioId = usuarioId;
    a.fecha_aplicacion = fecha_aplicacion;
    a.origen = origen_apl;
    // An application without a type is stored as 'CXC', and the type matters later: 'DEV' and
    // 'NCR' decide which documents an unapplication cancels.
    a.tipo = tipo_aplicacion.empty() ? "CXC" : tipo_aplicacion;
    a.cliente_sucursal_id = cliente_sucursal_id;
    // All final balances are tested before the first document query, so a bad figure is reported
    // before any tax share is derived from it.
    for (size_t i = 0; i < a.memAuxCargos->rowCount(); ++i) revisaSaldoFinal({*a.memAuxCargos, i, "cargos"});
    for (size_t i = 0; i < a.memAuxAbonos->rowCount(); ++i) revisaSaldoFinal({*a.memAuxAbonos, i, "abonos"});

    // A receipt needs both flags: at least one charge with version 3.3 in an application that
    // isn't a 'DEV', and at least one credit that asks for it.
    bool paga33 = false, pide = false;
    for (size_t i = 0; i < a.memAuxCargos->rowCount(); ++i) {
        Fila f{*a.memAuxCargos, i, "cargos"};
        AplicacionDoc d;
        d.documento = f.ent("documento_cxc_id");
        d.empresa = empresa_id;
        d.referencia = f.txt("referencia");
        // The status and balance as the client saw them. They are compared with the database here
        // and again under the lock.
        d.estatus = f.txt("estatus");
        d.saldo = f.dec("saldo");
        d.saldoFinal = f.dec("saldo_final");
        // The applied amount is not sent by the client but derived: a balance of 1000.00 with a
        // final balance of 400.00 applies 600.00. The subtraction is done in whole units.
        d.aplicado = Currency::fromUnits(d.saldo.units() - d.saldoFinal.units());
        // One row per document, with the tax its earlier applications have taken. The left join
        // keeps a document with no earlier application, whose sums become 0. Taxes are cast to
        // text to keep their exact decimals. The company filter makes a charge of another company
        // come back as no row at all.
        db::Result r = db().query(R"(
            select d.estatus, d.saldo, d.importe, coalesce(d.iva, 0)::text as iva, coalesce(d.ieps, 0)::text as ieps,
                   coalesce(d.estatus_origen, '') as estatus_origen, coalesce(d.version_xml, '') as version_xml,
                   coalesce(sum(ad.iva), 0)::text as iva_previo, coalesce(sum(ad.ieps), 0)::text as ieps_previo
              from documentos_cxc d
              left join aplicaciones_documentos ad on ad.documento_cxc_id = d.documento_cxc_id
             where d.documento_cxc_id = $1 and d.empresa_id = $2
             group by d.documento_cxc_id)",
                                  d.documento, empresa_id);
        // A missing row is reported like a changed status, since for the user both mean that the
        // list on the screen is out of date. A null status reads as empty and matches only an
        // empty one.
        if (r.rowCount() == 0 || texto(r, 0, "estatus") != d.estatus) throw Error(estatusCambiado(d.referencia));
        if (r.get<Currency>(0, "saldo") != d.saldo) throw Error(kSaldoCambiado);
        const Currency importe = r.get<Currency>(0, "importe");
        // By now the client's balance is known to equal the stored one, so the shares rest on
        // current figures. The scales follow the tax: four decimals for iva and seven for ieps.
        d.iva = parte(texto(r, 0, "iva"), 4, importe, d.saldo, d.saldoFinal, texto(r, 0, "iva_previo"));
        d.ieps = parte(texto(r, 0, "ieps"), 7, importe, d.saldo, d.saldoFinal, texto(r, 0, "ieps_previo"));
        // Marks the charges whose payment `escribeAplicacion` must also spread over the notes
        // covered by the invoice.
        d.factura = texto(r, 0, "estatus_origen") == "FAC";
        // A 'DEV' application leaves the flag down, so it gets no payment receipt whatever its
        // credits ask for.
        if (a.tipo != "DEV" && f.txt("version_xml") == "3.3") paga33 = true;
        a.cargos.push_back(d);
    }
    for (size_t i = 0; i < a.memAuxAbonos->rowCount(); ++i) {
        Fila f{*a.memAuxAbonos, i, "abonos"};
        AplicacionDoc d;
        // From here on the same structure describes a credit.
        d.cargo = false;
        d.documento = f.ent("documento_cxc_id");
        // A credit brings its own company from its row, unlike a charge, which is read under the
        // company of the application.
        d.empresa = f.ent("empresa_id");
        d.referencia = f.txt("referencia");
        d.saldo = f.dec("saldo");
        d.saldoFinal = f.dec("saldo_final");
        d.aplicado = Currency::fromUnits(d.saldo.units() - d.saldoFinal.units());
        std::string solicitud;
        // The state of the cancellation request comes back through the last argument. It is tested
        // before the balance so that the user learns the real reason for the refusal.
        obtenerEstatusDocumento(d.empresa, d.documento, solicitud);
        if (solicitud == "AC") throw Error(conSolicitud(d.referencia));
        db::Result r = db().query(R"(
            select d.estatus, d.saldo, d.importe, coalesce(d.iva, 0)::text as iva,
                   coalesce(sum(ad.iva), 0)::text as iva_previo
              from documentos_cxc d
              left join aplicaciones_documentos ad on ad.documento_cxc_id = d.documento_cxc_id
             where d.documento_cxc_id = $1 and d.empresa_id = $2
             group by d.documento_cxc_id)",
                                  d.documento, d.empresa);
        // Unlike for a charge, the status the client saw isn't compared: a credit is refused only
        // if it is gone, cancelled or has another balance. Cancelled is tested before the balance
        // so that it gets its own message.
        if (r.rowCount() == 0) throw Error(abonoCambiado(d.referencia));
        if (texto(r, 0, "estatus") == "CAN") throw Error(abonoCancelado(d.referencia));
        if (r.get<Currency>(0, "saldo") != d.saldo) throw Error(abonoCambiado(d.referencia));
        // The fresh status is kept, not the one from the client's row.
        d.estatus = texto(r, 0, "estatus");
        // The same share rule as for a charge, against the credit's own amount and its own earlier
        // applications.
        d.iva = parte(texto(r, 0, "iva"), 4, r.get<Currency>(0, "importe"), d.saldo, d.saldoFinal,
                      texto(r, 0, "iva_previo"));
        // Credits carry no ieps share; the insert for credits writes a literal 0 too.
        d.ieps = "0";
        if (f.bol("genera_comp_pago")) pide = true;
        // When the caller names no customer branch, the first credit with a non-zero one supplies
        // it, and later credits don't replace it.
        if (a.cliente_sucursal_id == 0) a.cliente_sucursal_id = f.ent("cliente_sucursal_id");
        a.abonos.push_back(d);
    }
    a.pideComprobante = pide && paga33;
    return a;
}

// Writes the header, the document rows, the new balances and, if `cp` is given, the receipt, and
// returns the application key. The caller owns the commit, so an exception here must lead to a
// rollback.
int TdmSMovimientosCredito::escribeAplicacion(const Aplicacion& a, const ComprobantePago* cp) {
    // Row locks last until the transaction ends. Without an open one they would be released right
    // after the query, and the checks below would prove nothing.
    if (!db().inTransaction()) throw Error("La aplicación debe escribirse dentro de una transacción.");
    // Charges and credits are locked together in one query; two separate queries would break the
    // single key order.
    std::vector<int32_t> ids;
    for (const auto* v : {&a.cargos, &a.abonos})
        for (const AplicacionDoc& d : *v) ids.push_back(d.documento);
    // Locked in key order, so that two applications of one document wait for each other and never cross.
    db::Result l = db().query("select documento_cxc_id, estatus, saldo, coalesce(estatus_cancelacion, '') "
                              "from documentos_cxc where documento_cxc_id = any($1) order by documento_cxc_id "
                              "for update",
                              ids);
    // Finds the locked row of a document, or nothing when the document no longer exists. The rows
    // come in key order, not in the order of the lists.
    auto actual = [&](int id) -> std::optional<size_t> {
        for (size_t i = 0; i < l.rowCount(); ++i)
            if (l.get<int32_t>(i, 0) == id) return i;
        return std::nullopt;
    };
    // Repeats the earlier checks on locked rows. Another session may have applied or cancelled a
    // document while the receipt was being stamped.
    for (const AplicacionDoc& d : a.cargos) {
        auto i = actual(d.documento);
        // The null test goes before the read of the status; a null status counts as changed.
        if (!i || l.isNull(*i, 1) || l.get<std::string>(*i, 1) != d.estatus) throw Error(estatusCambiado(d.referencia));
        if (l.get<Currency>(*i, 2) != d.saldo) throw Error(kSaldoCambiado);
    }
    for (const AplicacionDoc& d : a.abonos) {
        auto i = actual(d.documento);
        if (!i) throw Error(abonoCambiado(d.referencia));
        // The request is now read from the locked row itself, so one accepted since the first
        // check is noticed.
        if (l.get<std::string>(*i, 3) == "AC") throw Error(conSolicitud(d.referencia));
        // A null status is let through for a credit, since only 'CAN' rules it out here.
        if (!l.isNull(*i, 1) && l.get<std::string>(*i, 1) == "CAN") throw Error(abonoCancelado(d.referencia));
        if (l.get<Currency>(*i, 2) != d.saldo) throw Error(abonoCambiado(d.referencia));
    }

    // The key is already set when a receipt was stamped, because the receipt names it. Taking a
    // new one then would leave the stamped receipt pointing to another application.
    const int apl = a.aplicacion_id ? a.aplicacion_id
                                    : static_cast<int>(db::nextSequence(db(), "aplicaciones_aplicacion_id_seq"));
    db().exec("insert into aplicaciones (aplicacion_id, empresa_id, sucursal_id, cliente_id, fecha_aplicacion, "
              "origen, tipo_aplicacion) values ($1, $2, $3, $4, $5::date, $6, $7)",
              apl, a.empresa_id, a.sucursal_id, a.cliente_id, a.fecha_aplicacion.date(), a.origen, a.tipo);
    const std::string fechaTexto = fechaCorta(a.fecha_aplicacion.date());
    for (const AplicacionDoc& d : a.cargos) {
        // 'C' marks a charge and 'A' a credit. The unapplication relies on this letter to tell
        // them apart. The taxes travel as text and are cast in the database, which keeps all their
        // decimals.
        db().exec("insert into aplicaciones_documentos (aplicacion_id, documento_cxc_id, aplicado, naturaleza, iva, "
                  "ieps) values ($1, $2, $3, 'C', $4::numeric, $5::numeric)",
                  apl, d.documento, d.aplicado, d.iva, d.ieps);
        // Every `saldo` on the right-hand side is the value before the update, so `saldo - $2` is
        // the new balance in each expression. 1000.00 less 600.00 leaves 400.00: 'PAR' with no
        // payment date. A later 400.00 leaves 0: 'APL', dated. A null `parcialidad` becomes 1 at
        // the first payment.
        db().exec(R"(
            update documentos_cxc
               set saldo = saldo - $2, tipo_movto = 'APLIC', fecha_movto = $3::date,
                   fecha_pago = case when saldo - $2 <= 0 then $3::date end,
                   estatus = case when saldo - $2 <= 0 then 'APL' else 'PAR' end,
                   ult_aplicacion_id = $4, parcialidad = coalesce(parcialidad, 0) + 1
             where documento_cxc_id = $1)",
                  d.documento, d.aplicado, a.fecha_aplicacion.date(), apl);
        // Runs inside the current transaction, so the spread over the notes is undone with the
        // rest if a later step throws.
        if (d.factura) registraAbonosFacturas(d.documento, apl, d.aplicado.toDouble(), a.fecha_aplicacion, 0);
        // The old status is the one just verified under the lock; the new one is read back after
        // the update.
        RegistraBitacora("CXC", a.empresa_id, d.documento, d.estatus, obtenerEstatusDoc(a.empresa_id, d.documento),
                         a.usuarioId,
                         "APLICACIÓN, Importe Aplicado: " + d.aplicado.toString() + ", Fecha Trabajo: " + fechaTexto);
    }
    for (const AplicacionDoc& d : a.abonos) {
        db().exec("insert into aplicaciones_documentos (aplicacion_id, documento_cxc_id, aplicado, naturaleza, iva, "
                  "ieps) values ($1, $2, $3, 'A', $4::numeric, 0)",
                  apl, d.documento, d.aplicado, d.iva);
        // Must be read before the update overwrites it. A credit's status was not compared under
        // the lock, so the value held in `d` may be older than this one.
        const std::string antes = obtenerEstatusDoc(a.empresa_id, d.documento);
        // The balance is set and not subtracted. Both give the same result, because the locked
        // balance was found equal to `d.saldo`. The instalment counter is raised for charges only.
        db().exec(R"(
            update documentos_cxc
               set saldo = $2, tipo_movto = 'APLIC', fecha_movto = $3::date,
                   fecha_pago = case when $2 <= 0 then $3::date end,
                   estatus = case when $2 <= 0 then 'APL' else 'PAR' end, ult_aplicacion_id = $4
             where documento_cxc_id = $1)",
                  d.documento, d.saldoFinal, a.fecha_aplicacion.date(), apl);
        RegistraBitacora("CXC", a.empresa_id, d.documento, antes, obtenerEstatusDoc(a.empresa_id, d.documento),
                         a.usuarioId, "Saldo: " + d.saldoFinal.toString() + ", Fecha Aplicación: " + fechaTexto);
    }
    // The receipt is stored in the same transaction, so the application and its receipt are
    // committed together or not at all.
    if (cp) guardaComprobantePago(cp->t);
    return apl;
}

// Applies the marked credits to the marked charges and returns the key of the application. `xml`
// receives the receipt, or stays empty when none was due.
int TdmSMovimientosCredito::aplicarMovtos(std::string& xml, const Dataset& cargos, const Dataset& abonos,
                                          int empresa_id, int sucursal_id, int cliente_id, int usuarioId,
                                          const DateTime& fecha_aplicacion, const std::string& origen_apl,
                                          int IdAplicativo, int clave_sucursal, const std::string& tipo_aplicacion,
                                          int cliente_sucursal_id) {
    return loggedPrefixed("TdmSMovimientosCredito.aplicarMovtos", usuarioId,
                          "Error en TdmSMovimientosCredito.aplicarMovtos.\r\n", [&] {
        // Cleared first, so a call that fails or needs no receipt doesn't leave the text of an
        // earlier one with the caller.
        xml.clear();
        // The application's request: its receipt's record is found by it, so the same request again writes
        // the application with a receipt stamped and not stored, never stamping twice.
        const std::string pedido = invoicing::timbres::solicitud(
            Bytes{}, cargos, fecha_aplicacion,
            nlohmann::ordered_json{abonos ? base64Encode(tableToStream(*abonos)) : "", empresa_id, sucursal_id,
                                   cliente_id, usuarioId, origen_apl, IdAplicativo, clave_sucursal, tipo_aplicacion,
                                   cliente_sucursal_id}
                .dump());
        // When the same request was stamped before, this holds the application key that the
        // stamped receipt names, and it is reused below.
        const std::optional<invoicing::timbres::PorGuardar> previo =
            invoicing::timbres::repetida(db(), empresa_id, "PAG", pedido);
        // Everything that can refuse the request without a lock is tested before the stamp, as a
        // stamp can't be rolled back with the database.
        Aplicacion a = preparaAplicacion(cargos, abonos, empresa_id, sucursal_id, cliente_id, usuarioId,
                                         fecha_aplicacion, origen_apl, tipo_aplicacion, cliente_sucursal_id);
        std::optional<ComprobantePago> cp;
        if (a.pideComprobante) {
            // The receipt is stamped before the transaction; it names the application, so the key comes first.
            const std::string ruta = obtenerParametro(empresa_id, "PACFC");
            const std::string pre = ruta == "COREJX"     ? "Error en TdmSMovimientosCredito.GeneraComprobantePagoCOREJX33.\r\n"
                                    : ruta == "DIGIFACT" ? "Error en GeneraComprobantePagoDIGIFACT33.\r\n"
                                                         : "";
            prefixed("TdmSMovimientosCredito.GeneraComprobantePago. Error: ", [&] {
                // An unknown route has no prefix of its own. The error is thrown inside the outer
                // wrapper, so it still carries the general receipt prefix.
                if (pre.empty()) throw Error("No se ha configurado el PAC de facturación.\n\rReporte a sistemas.");
                prefixed(pre, [&] {
                    // The key is fixed before the receipt is built. A sequence value isn't given
                    // back if the application then fails, so gaps in the keys are normal.
                    a.aplicacion_id =
                        previo ? previo->documento
                               : static_cast<int>(db::nextSequence(db(), "aplicaciones_aplicacion_id_seq"));
                    // `IdAplicativo` is passed on for the COREJX route only; the other route gets
                    // 0. The request text goes along, so that a repeat can be matched with this
                    // receipt.
                    cp = preparaComprobantePago(ruta, a.memAuxCargos, a.memAuxAbonos, empresa_id, cliente_id,
                                                ruta == "COREJX" ? IdAplicativo : 0, a.aplicacion_id,
                                                a.cliente_sucursal_id, true, false, clave_sucursal, pedido);
                    // The point of no return: up to here a failure leaves nothing outside the
                    // database. An error thrown by the stamping itself doesn't reach the handlers
                    // further down, which cover only the writing.
                    timbraComprobantePago(*cp);
                });
            });
        }
        // Declared outside the block so that the key survives the transaction.
        int apl = 0;
        // The two handlers separate a failure of the database from a refusal by a check. The
        // database one has to come first, or the general handler could take its errors and cancel
        // a receipt that a repeat would have stored.
        try {
            db::Transaction tx(db());
            apl = escribeAplicacion(a, cp ? &*cp : nullptr);
            tx.commit();
        } catch (const db::DbError& e) {
            // Without a receipt there is nothing outside the database to keep or cancel, so the
            // original error goes on unchanged.
            if (!cp) throw;
            // The store failed, not a check: the stamp stays for the same request.
            db().rollback();
            throw Error("El comprobante de pago " + cp->t.uuid + " quedó timbrado y no se guardó; la misma solicitud "
                        "lo guardará. " + e.what());
        } catch (const std::exception& e) {
            // The same rule as above: with no receipt the refusal is passed on as it is.
            if (!cp) throw;
            // Refused by a check after the stamp: the client's view of the balances no longer holds, so no
            // repeat could store it; the fresh receipt is recorded and cancelled at once.
            db().rollback();
            // The user sees the original refusal first. The added text is empty if the
            // cancellation worked and otherwise tells that the receipt is still alive.
            throw Error(e.what() +
                        anulaComprobanteTimbrado(*cp, empresa_id, cliente_id, a.cliente_sucursal_id, a.aplicacion_id,
                                                 clave_sucursal));
        }
        // Handed over only after the commit, so the caller doesn't receive the receipt of an
        // application that was not written.
        if (cp) xml = cp->t.xml;
        return apl;
    });
}

// Cancels a receipt whose application was refused. Failures come back as text and aren't thrown,
// because the caller is already building an error and the reason for the refusal must not be lost.
std::string TdmSMovimientosCredito::anulaComprobanteTimbrado(const ComprobantePago& cp, int empresa_id,
                                                            int cliente_id, int cliente_sucursal_id, int aplicacion_id,
                                                            int clave_sucursal) {
    try {
        // Recorded before the cancellation is asked for, so the receipt is on record even when the
        // cancellation fails.
        guardaComprobantePago(cp.t);
        // Branch 0 means the customer itself. The same test must choose the mail field below,
        // since each source is paired with its own field.
        TInfoCliente receptor = cliente_sucursal_id != 0
                                    ? obtenerInfoClienteSucursal(empresa_id, cliente_id, cliente_sucursal_id)
                                    : obtenerInfoCliente(empresa_id, cliente_id);
        cancelarComprobantePago(
            solicitudCancelacion(empresa_id,
                                 cliente_sucursal_id != 0 ? receptor.correo_facturacion_sucursal
                                                          : receptor.correo_facturacion,
                                 cp.t.uuid, clave_sucursal),
            empresa_id, aplicacion_id, clave_sucursal);
        return "";
    } catch (const std::exception& x) {
        // The uuid is part of the text so that the receipt still in force can be identified and
        // cancelled later.
        return "\r\nEl comprobante de pago " + cp.t.uuid + " quedó timbrado y no pudo cancelarse: " + x.what();
    }
}

// Builds the request used for payment receipts and credit notes alike. The tax id and PAC
// credentials belong to the company passed in, so that must be the one that issued the document.
invoicing::TFactura33Cancelar TdmSMovimientosCredito::solicitudCancelacion(int empresa, std::string correo,
                                                                          const std::string& uuid, int clave_sucursal) {
    // The stored list of mail addresses may be separated by semicolons and goes out with commas:
    // "one;two" becomes "one,two". The argument is taken by value, so the caller's text is
    // unchanged.
    std::replace(correo.begin(), correo.end(), ';', ',');
    TInfoPAC info = obtenerInfoPAC(empresa, 0, true);
    invoicing::TFactura33Cancelar c;
    c.email = correo;
    c.sucursal = clave_sucursal;
    c.rfc = obtenerInfoEmpresaFacturacion(empresa).rfc;
    c.userid = info.usuario;
    c.password = info.password;
    c.idPac = info.pac_id;
    c._uuid = uuid;
    return c;
}

// Spreads a payment on an invoice over the notes it covers, filling one before going to the next.
// A payment of 500.00 over notes that still take 300.00, 0.00 and 400.00 registers 300.00 on the
// first, nothing on the second and 200.00 on the third.
void TdmSMovimientosCredito::registraAbonosFacturas(int documento_factura_id, int aplicacion_id, double abono,
                                                    const DateTime& fecha_aplicacion, int usuario_id) {
    loggedPrefixed("TdmSMovimientosCredito.registraAbonosFacturas", usuario_id,
                   "TdmSMovimientosCredito.registraAbonosFacturas", [&] {
        // Makes the rows all or nothing when the method is called alone; called from
        // `escribeAplicacion`, it works within the transaction already open there.
        db::Transaction tx(db());
        // What each covered note still takes, oldest note first.
        db::Result r = db().query(R"(
            select d.documento_cxc_id,
                   d.saldo - coalesce((select sum(fa.abono) from facturas_abonos fa
                                        where fa.documento_cxc_id = d.documento_cxc_id and fa.estatus <> 'CAN'), 0)
              from facturas_clientes f
              join facturas_clientes_documentos fd on fd.factura_cliente_id = f.factura_cliente_id
              join documentos_cxc d on d.documento_cxc_id = fd.documento_id
             where f.documento_cxc_id = $1 and coalesce(f.estatus, '') <> 'CAN'
             order by d.fecha, d.documento_cxc_id)",
                                  documento_factura_id);
        // The double is rounded once into whole units, and everything after it is integer
        // arithmetic. The loop can therefore compare with exactly zero.
        int64_t resta = Currency::fromDoubleEven(abono).units();
        // Ends when the payment is used up or the notes run out. If the notes take less than the
        // payment, the difference isn't registered on any note and no error is raised.
        for (size_t i = 0; i < r.rowCount() && resta != 0; ++i) {
            // What a note still takes is its balance less its payments that aren't cancelled, so
            // earlier partial payments aren't counted twice. A null counts as nothing left.
            const int64_t restante = r.isNull(i, 1) ? 0 : r.get<Currency>(i, 1).units();
            // A note already covered is passed over, and the search goes on with the next one.
            if (restante <= 0) continue;
            // The smaller of what is left of the payment and what the note takes, so neither is
            // exceeded.
            const int64_t parte = std::min(resta, restante);
            db().exec("insert into facturas_abonos (abono_factura_id, documento_cxc_id, abono, fecha, estatus, "
                      "aplicacion_id) values (nextval('facturas_abonos_abono_factura_id_seq'), $1, $2, $3::date, "
                      "'ACT', $4)",
                      r.get<int32_t>(i, 0), Currency::fromUnits(parte), fecha_aplicacion.date(), aplicacion_id);
            resta -= parte;
        }
        tx.commit();
    });
}

// A document counts as applied as soon as its balance differs from its amount, even by a partial
// payment. If either value is null the comparison is null too, and the answer is false.
bool TdmSMovimientosCredito::documentoAplicado(int documento_cxc_id) {
    return db().value<std::optional<bool>>("select saldo <> importe from documentos_cxc where documento_cxc_id = $1",
                                           documento_cxc_id)
        .value_or(false);
}

namespace {

// Thrown by both halves of the unapplication: by the first read and again under the lock, since
// another process may finish in between.
const std::string kDesaplicada = "La aplicación ya no existe; otro proceso la desaplicó.";

}  // namespace

// Runs both halves in one call. `IdAplicativo` is accepted but plays no part in the result.
void TdmSMovimientosCredito::desaplicarMovtos(int aplicadion_id, int usuarioId, const DateTime& fecha_movto,
                                              int /*IdAplicativo*/, int clave_sucursal) {
    desaplica(aplicadion_id, usuarioId, fecha_movto, clave_sucursal, PasoDesaplicacion::Completa);
}

// Lets a caller run one half alone: `Cancelaciones` stops before the database changes and
// `Registro` leaves out the cancellations. Any other step runs both.
void TdmSMovimientosCredito::desaplica(int aplicadion_id, int usuarioId, const DateTime& fecha_movto,
                                       int clave_sucursal, PasoDesaplicacion paso) {
    loggedPrefixed("TdmSMovimientosCredito.desaplicarMovtos", usuarioId,
                   "Error en TdmSMovimientosCredito.desaplicarMovtos ", [&] {
        // The order matters: an exception from the cancellations skips the registration, so the
        // balances stay as they were.
        if (paso != PasoDesaplicacion::Registro) cancelacionesDesaplicacion(aplicadion_id, clave_sucursal);
        if (paso != PasoDesaplicacion::Cancelaciones) registroDesaplicacion(aplicadion_id, usuarioId, fecha_movto);
    });
}

// Cancels the active payment receipt and then the credit note tied to the application. It changes
// no balances; it works out which documents are concerned from the stored application rows.
void TdmSMovimientosCredito::cancelacionesDesaplicacion(int aplicadion_id, int clave_sucursal) {
    db::Result apl = db().query("select empresa_id, coalesce(tipo_aplicacion, ''), coalesce(origen, '') "
                                "from aplicaciones where aplicacion_id = $1", aplicadion_id);
    // Tested before anything is cancelled, so a repeated unapplication ends here.
    if (apl.rowCount() == 0) throw Error(kDesaplicada);
    const std::string tipo = apl.get<std::string>(0, 1);
    // An origin of 'ANT' marks the application of an advance, whose note is found by another path
    // further down.
    const bool anticipo = apl.get<std::string>(0, 2) == "ANT";
    db::Result docs = db().query("select d.documento_cxc_id, d.empresa_id from documentos_cxc d "
                                 "where d.documento_cxc_id in (select documento_cxc_id from aplicaciones_documentos "
                                 "where aplicacion_id = $1) order by d.documento_cxc_id", aplicadion_id);
    // The company is that of the document with the lowest key; the one on the application serves
    // only when it has no documents.
    const int empresaDocs = docs.rowCount() ? docs.get<int32_t>(0, 1) : apl.get<int32_t>(0, 0);
    // The same two requirements as for applying, tested before the first cancellation request goes
    // out.
    const int pac = ObtenerPacFavorito(empresaDocs);
    if (pac == 0) throw Error(kSinPac);
    if (trim(seriefavxproc(empresaDocs, pac, "GEN_COMPPAG")).empty()) throw Error(kSinSerie);

    // The rows in the order the engine wrote them: charges first, then credits.
    db::Result filas = db().query(R"(
        select ad.documento_cxc_id, ad.naturaleza, d.empresa_id, d.sucursal_id, d.cliente_id,
               coalesce(d.cliente_sucursal_id, 0) as cliente_sucursal_id
          from aplicaciones_documentos ad join documentos_cxc d on d.documento_cxc_id = ad.documento_cxc_id
         where ad.aplicacion_id = $1
         order by case when ad.naturaleza = 'C' then 0 else 1 end, ad.ctid)",
                                  aplicadion_id);
    // Position of the first charge among the rows, or -1 when the application holds credits only.
    // Company and customer of the receipt are taken from this row.
    int primerCargo = -1;
    for (size_t i = 0; i < filas.rowCount() && primerCargo < 0; ++i)
        if (filas.get<std::string>(i, 1) == "C") primerCargo = int(i);
    // Charges are sorted before credits, so the last row is a credit whenever there is one. For
    // types other than 'DEV' and 'NCR' this stays 0, which means no document.
    const int ultimoVisitado = (tipo == "DEV" || tipo == "NCR") && filas.rowCount()
                                   ? filas.get<int32_t>(filas.rowCount() - 1, 0)
                                   : 0;

    // Cancellations first, with no transaction open: a refusal leaves the application applied.
    db::Result recibo = db().query("select uuid, coalesce(ab_documento_cxc_id, 0) from comprobante_pago "
                                   "where aplicacion_id = $1 and estatus = 'AC' order by comprobante_pago_id limit 1",
                                   aplicadion_id);
    // The document through which the note is searched: the first charge when there is an active
    // receipt, otherwise the last row. 0 means that no note will be looked for.
    int vinculo = recibo.rowCount() && primerCargo >= 0 ? filas.get<int32_t>(size_t(primerCargo), 0)
                                                        : ultimoVisitado;
    // Without an active receipt the whole step is skipped, so a repeat after a partly finished
    // attempt goes straight to the note once the receipt is no longer 'AC'.
    if (recibo.rowCount()) {
        const int abono = recibo.get<int32_t>(0, 1);
        const int empresa = primerCargo >= 0 ? filas.get<int32_t>(size_t(primerCargo), 2) : empresaDocs;
        const int cliente = primerCargo >= 0 ? filas.get<int32_t>(size_t(primerCargo), 4) : 0;
        // The customer branch comes from the credit linked to the receipt, not from the charge. A
        // null counts as branch 0.
        const int sucsocio = db().value<std::optional<int32_t>>(
                                     "select cliente_sucursal_id from documentos_cxc where documento_cxc_id = $1",
                                     abono)
                                 .value_or(0);
        // If this throws, neither the note nor the balances have been touched.
        cancelarComprobantePago(
            solicitudCancelacion(empresa, obtenerInfoClienteSucursal(empresa, cliente, sucsocio).correo_facturacion_sucursal,
                                 recibo.isNull(0, 0) ? "" : recibo.get<std::string>(0, 0), clave_sucursal),
            empresa, aplicadion_id, clave_sucursal);
    }

    // An advance's application links its note through the advance's credit.
    if (anticipo)
        for (size_t i = 0; i < filas.rowCount(); ++i)
            if (filas.get<std::string>(i, 1) == "A") vinculo = filas.get<int32_t>(i, 0);
    // An advance's credit may carry several notes: the one of this application's amount, the latest.
    db::Result nota = db().query(R"(
        select n.empresa_id, n.nota_credito_id, coalesce(n.uuid, ''), n.cliente_id,
               coalesce(n.cliente_sucursal_id, 0)
          from notas_credito n
         where n.documento_cxc_id = $1 and n.estatus = 'APL' and n.origen = 'NCR'
           and exists (select 1 from aplicaciones_documentos ad where ad.aplicacion_id = $2
                          and ad.documento_cxc_id = n.documento_cxc_id
                          and (not $3 or ad.aplicado = n.importe))
         order by n.nota_credito_id desc limit 1)",
                                 vinculo, aplicadion_id, anticipo);
    // For an advance, the query also asks for a note of exactly the applied amount. If the credit
    // has notes of 500.00 and 300.00 and this application took 300.00, the second is chosen;
    // between equal amounts the highest key wins. In other cases the amount isn't compared.
    if (vinculo != 0 && nota.rowCount()) {
        const int empresa = nota.get<int32_t>(0, 0), sucsocio = nota.get<int32_t>(0, 4);
        const int cliente = nota.isNull(0, 3) ? 0 : nota.get<int32_t>(0, 3);
        // Without a customer branch the mail is that of the customer itself.
        const std::string correo =
            sucsocio < 1 ? obtenerInfoCliente(empresa, cliente).correo_facturacion
                         : obtenerInfoClienteSucursal(empresa, cliente, sucsocio).correo_facturacion_sucursal;
        cancelarNotaCredito(solicitudCancelacion(empresa, correo, nota.get<std::string>(0, 2), clave_sucursal),
                            empresa, aplicadion_id, clave_sucursal);
    }
}

// Gives the balances back, cancels the payments on notes and, where the type asks for it, the
// documents, and then deletes the application. All of it is one transaction.
void TdmSMovimientosCredito::registroDesaplicacion(int aplicadion_id, int usuarioId, const DateTime& fecha_movto) {
    db::Transaction tx(db());
    // The application first: a second unapplication waits here and then finds it gone.
    db::Result apl = db().query("select coalesce(tipo_aplicacion, '') from aplicaciones where aplicacion_id = $1 "
                                "for update", aplicadion_id);
    // After waiting for the lock, the row may already have been deleted by the process that held
    // it. Going on would add the amounts to the balances a second time.
    if (apl.rowCount() == 0) throw Error(kDesaplicada);
    // A return cancels its charges, a note's application its credits.
    db::Result aCancelar = db().query("select documento_cxc_id from aplicaciones_documentos where aplicacion_id = $1 "
                                      "and naturaleza = case $2 when 'DEV' then 'C' when 'NCR' then 'A' end "
                                      "order by ctid",
                                      aplicadion_id, apl.get<std::string>(0, 0));
    // Locks the documents in the same key order as an application does, so the two wait for each
    // other without crossing. It also keeps the old statuses for the log, which the update is
    // about to overwrite.
    db::Result antes = db().query("select documento_cxc_id, estatus from documentos_cxc where documento_cxc_id in "
                                  "(select documento_cxc_id from aplicaciones_documentos where aplicacion_id = $1) "
                                  "order by documento_cxc_id for update",
                                  aplicadion_id);
    // The amounts are summed by document first, because an update joined to several rows would use
    // only one of them. With an amount of 1000.00, a balance of 400.00 and 600.00 applied, the
    // balance returns to 1000.00 and the status to 'TRA', 'IMP' or 'CAP' by origin. From a balance
    // of 0.00 with 400.00 applied it ends at 400.00 and 'PAR'.
    db().exec(R"(
        update documentos_cxc d
           set saldo = d.saldo + x.aplicado, fecha_pago = null, tipo_movto = 'APLDE', fecha_movto = $2::date,
               estatus = case when d.importe = d.saldo + x.aplicado
                              then case when d.estatus_origen = 'CAJA' then 'TRA'
                                        when d.estatus_origen = 'IMP' then 'IMP' else 'CAP' end
                              else 'PAR' end,
               ult_aplicacion_id = $1
          from (select documento_cxc_id, sum(aplicado) as aplicado from aplicaciones_documentos
                 where aplicacion_id = $1 group by documento_cxc_id) x
         where d.documento_cxc_id = x.documento_cxc_id)",
              aplicadion_id, fecha_movto.date());
    // The payments on notes are marked and not deleted. `registraAbonosFacturas` leaves out those
    // in 'CAN', so the notes can take a new payment again.
    db().exec("update facturas_abonos set estatus = 'CAN', fecha_cancelacion = $2::date "
              "where aplicacion_id = $1 and estatus = 'ACT'",
              aplicadion_id, fecha_movto.date());
    // Read back after the update, so the log shows the status the database actually chose. It has
    // to run while the application's rows still exist.
    db::Result ahora = db().query("select documento_cxc_id, empresa_id, estatus from documentos_cxc where "
                                  "documento_cxc_id in (select documento_cxc_id from aplicaciones_documentos "
                                  "where aplicacion_id = $1) order by documento_cxc_id",
                                  aplicadion_id);
    for (size_t i = 0; i < ahora.rowCount(); ++i) {
        const int id = ahora.get<int32_t>(i, 0);
        // Starts as the current status, and the one kept before the update replaces it when the
        // document is found.
        std::string previo = texto(ahora, i, "estatus");
        for (size_t k = 0; k < antes.rowCount(); ++k)
            if (antes.get<int32_t>(k, 0) == id) previo = texto(antes, k, "estatus");
        RegistraBitacora("CXC", ahora.get<int32_t>(i, 1), id, previo, texto(ahora, i, "estatus"), usuarioId,
                         "DESAPLICACIÓN, Fecha Trabajo: " + fechaCorta(fecha_movto.date()));
    }
    // The list was read before the changes and is empty for types other than 'DEV' and 'NCR', for
    // which the case expression gives null. The documents are cancelled after their balances have
    // been restored.
    for (size_t i = 0; i < aCancelar.rowCount(); ++i)  // a refusal is only a message
        cancelarDocto(aCancelar.get<int32_t>(i, 0), fecha_movto, usuarioId);
    // The rows go last, because the statements above find their documents through them, and before
    // the header they belong to.
    db().exec("delete from aplicaciones_documentos where aplicacion_id = $1", aplicadion_id);
    db().exec("delete from aplicaciones where aplicacion_id = $1", aplicadion_id);
    tx.commit();
    // Only when this call opened the outermost transaction is the work really committed here.
    // Inside a caller's transaction it could still be rolled back, so nothing is sent.
    if (tx.owner()) enviaPendientesTnvl();
}

// ---- lists of the application screen ----

Dataset TdmSMovimientosCredito::obtenerDocumentos(int empresa_id, int sucursal_id, int cliente_id, int sucsocio_id,
                                                  const DateTime& fecha, const std::string& tipo,
                                                  const std::string& estatus) {
    return guarded("TdmSMovimientosCredito.obtenerDocumentos ", [&] {
        // Zero means no filter for company, customer and customer branch, and so does zero or less
        // for the branch. 'PAP' asks for open balances, 'APL' for settled ones, and another value
        // for both. Rows start unselected, with the final balance equal to the balance, so nothing
        // is applied until the user changes it. The lateral join takes one invoice, so a document
        // isn't repeated. Non-applicable documents appear only with a cancellation request in
        // 'AC'.
        return dataset(R"(
            select d.*, cc.descripcion as "DESCRIPCION_CONCEPTO_CREDITO", 'N'::char(1) as "SELECCION",
                   s.nombre as "SUCURSAL", d.saldo as "SALDO_FINAL",
                   left(coalesce(c.razon_social, '') || ' ' || coalesce(c.apellido_paterno, '') || ' ' ||
                        coalesce(c.apellido_materno, ''), 250)::varchar(250) as "CLIENTE_NOMBRE",
                   case when exists (select 1 from tpv_reembolsos_rel r where r.empresa_id = d.empresa_id
                                        and r.documento_cxc_id = d.documento_cxc_id and r.estatus = 'AC')
                        then 'S' else 'N' end::char(1) as tpv_conciliado,
                   cs.nombre as sucursal_de_cliente, f.cfd_version, f.pac_id, f.uuid as uuid_fc
              from documentos_cxc d
              left join conceptos_credito cc on cc.concepto_credito_id = d.concepto_credito_id
              left join sucursales s on s.sucursal_id = d.sucursal_id
              left join clientes c on c.cliente_id = d.cliente_id and c.empresa_id = d.empresa_id
              left join clientes_sucursales cs on cs.empresa_id = d.empresa_id and cs.cliente_id = d.cliente_id
                    and cs.sucursal_id = d.cliente_sucursal_id
              left join lateral (select fc.cfd_version, fc.pac_id, fc.uuid from facturas_clientes fc
                                  where fc.documento_cxc_id = d.documento_cxc_id
                                  order by fc.factura_cliente_id limit 1) f on true
             where ($3 = 0 or d.cliente_id = $3) and ($1 = 0 or d.empresa_id = $1) and d.fecha <= $5::date
               and d.tipo = $6 and d.estatus <> 'CAN'
               and (d.aplicable = true or (d.aplicable = false and d.estatus_cancelacion = 'AC'))
               and ($4 = 0 or d.cliente_sucursal_id = $4) and ($2 <= 0 or d.sucursal_id = $2)
               and case $7 when 'PAP' then d.saldo > 0 when 'APL' then d.saldo = 0 else true end
             order by d.sucursal_id, d.cliente_id, d.documento_cxc_id)",
                       empresa_id, sucursal_id, cliente_id, sucsocio_id, fecha.date(), tipo, estatus);
    });
}

// Charges ('C') that still have a balance, which are the candidates to be paid.
Dataset TdmSMovimientosCredito::obtenerCargosPorAplicar(int empresa_id, int sucursal_id, int cliente_id,
                                                        int sucsocio_id, const DateTime& fecha) {
    return obtenerDocumentos(empresa_id, sucursal_id, cliente_id, sucsocio_id, fecha, "C", "PAP");
}
Dataset TdmSMovimientosCredito::obtenerAbonosPorAplicar(int empresa_id, int sucursal_id, int cliente_id,
                                                        int sucsocio_id, const DateTime& fecha) {
    return obtenerDocumentos(empresa_id, sucursal_id, cliente_id, sucsocio_id, fecha, "A", "PAP");
}
// Branch 0 switches that filter off, so settled charges of every branch are listed.
Dataset TdmSMovimientosCredito::obtenerCargosAplicados(int empresa_id, int cliente_id, int sucsocio_id,
                                                       const DateTime& fecha) {
    return obtenerDocumentos(empresa_id, 0, cliente_id, sucsocio_id, fecha, "C", "APL");
}
// Credits used up completely; one with part of its balance left appears in the list of those to
// apply instead.
Dataset TdmSMovimientosCredito::obtenerAbonosAplicados(int empresa_id, int cliente_id, int sucsocio_id,
                                                       const DateTime& fecha) {
    return obtenerDocumentos(empresa_id, 0, cliente_id, sucsocio_id, fecha, "A", "APL");
}

// The branch argument isn't used: applications are listed for the company and customer, with both
// end dates included. Note the order of the dates, as the final one comes first.
Dataset TdmSMovimientosCredito::obtenerAplicaciones(int empresa_id, int /*sucursal_id*/, int cliente_id,
                                                    const DateTime& fecha, const DateTime& fechaini) {
    return guarded("TdmSMovimientosCredito.obtenerAplicaciones ", [&] {
        // Each credit is paired with each charge, so two credits and three charges give six rows.
        // To keep sums usable, the credit's amounts appear only on the first row, or the charge's
        // for an advance. A credit of 500.00 over charges of 300.00 and 200.00 shows `aplicadoAbo`
        // 500.00 and 0, and `aplicadoC` 300.00 and 200.00. An application without charges is
        // listed with empty charge columns; one without credits is not.
        return dataset(R"(
            with lado as (
                select ad.aplicacion_id, ad.naturaleza, ad.aplicado, d.documento_cxc_id, d.fecha, d.referencia,
                       d.importe, s.nombre as sucursal, cc.descripcion as concepto
                  from aplicaciones_documentos ad
                  join documentos_cxc d on d.documento_cxc_id = ad.documento_cxc_id
                  left join sucursales s on s.sucursal_id = d.sucursal_id
                  left join conceptos_credito cc on cc.concepto_credito_id = d.concepto_credito_id),
            filas as (
                select a.tipo_aplicacion, a.aplicacion_id, a.fecha_aplicacion, a.origen, a.empresa_id,
                       coalesce(a.origen, '') = 'ANT' as anticipo,
                       ab.fecha as fa, ab.sucursal as sa, ab.concepto as ca, ab.referencia as ra, ab.importe as ia,
                       ab.aplicado as pa, ab.documento_cxc_id as da,
                       cg.fecha as fc, cg.sucursal as sc, cg.concepto as cc, cg.referencia as rc, cg.importe as ic,
                       cg.aplicado as pc, cg.documento_cxc_id as dc,
                       row_number() over (partition by a.aplicacion_id
                                          order by ab.documento_cxc_id, cg.documento_cxc_id) as n
                  from aplicaciones a
                  join lado ab on ab.aplicacion_id = a.aplicacion_id and ab.naturaleza = 'A'
                  left join lado cg on cg.aplicacion_id = a.aplicacion_id and cg.naturaleza = 'C'
                 where a.empresa_id = $1 and a.cliente_id = $2
                   and a.fecha_aplicacion between $4::date and $3::date)
            select f.tipo_aplicacion as tipo_apli, f.aplicacion_id, f.fecha_aplicacion as "fechaApla",
                   f.origen as origen_apl, f.empresa_id, false as "concTPV", f.fa as "fechaA", f.sa as "sucursalA",
                   f.ca as "conceptoA", f.ra as "referenciaA", f.ia as "importeA", f.ia as "importeAA",
                   f.pa as "aplicadoA", f.pa as "aplicadoAA", f.da as docto_abono,
                   f.fc as "fechaC", f.sc as "sucursalC", f.cc as "conceptoC", f.rc as "referenciaC",
                   f.ic as "importeCC", f.pc as "aplicadoCC", f.dc as docto_cargo,
                   case when f.tipo_aplicacion = 'NCR'
                        then case when coalesce(n.cfd, '') <> '' then 'S' else 'N' end
                        else case when coalesce(cp.xml, '') <> '' then 'S' else 'N' end end::char(1) as tiene_xml,
                   left(case when f.tipo_aplicacion = 'NCR' then n.uuid else cp.uuid end, 38)::varchar(38)
                       as uuid_comprobante,
                   n.nota_credito_id, f.n as rownumber,
                   case when f.anticipo or f.n = 1 then f.ia else 0 end as "importeAbo",
                   case when f.anticipo or f.n = 1 then f.pa else 0 end as "aplicadoAbo",
                   case when not f.anticipo or f.n = 1 then f.ic else 0 end as "importeC",
                   case when not f.anticipo or f.n = 1 then f.pc else 0 end as "aplicadoC"
              from filas f
              left join lateral (select x.nota_credito_id, x.cfd, x.uuid from notas_credito x
                                  where x.documento_cxc_id = f.da order by x.nota_credito_id limit 1) n on true
              left join lateral (select x.xml, x.uuid from comprobante_pago x
                                  where x.aplicacion_id = f.aplicacion_id and x.estatus = 'AC'
                                  order by x.comprobante_pago_id limit 1) cp on true
             order by f.anticipo, f.aplicacion_id, f.n)",
                       empresa_id, cliente_id, fecha.date(), fechaini.date());
    });
}

// ---- the card-terminal application's checks and rows ----

std::string TdmSMovimientosCredito::ValidaAplicacion(const Dataset& cargos, const Dataset& abono,
                                                     const DateTime& fechaAplicacion, const DateTime& fechaCorteCXC,
                                                     bool PermCaptMesAntSinCierre) {
    // Findings are added up rather than thrown, so the user sees them all at once. An empty result
    // means that no check objected.
    std::string r;
    const std::string registro = "(fecha con que se registra la aplicación)";
    // Only the first row is looked at, as a single credit is expected here. A missing or empty
    // dataset skips the check.
    if (abono && abono->rowCount() && Fila{*abono, 0}.fecha("fecha") > fechaAplicacion)
        r += "- El abono a aplicar tiene una fecha mayor a la fecha de trabajo del sistema " + registro + "\r\n";
    // A flag, so that the message appears once however many charges have a later date.
    bool cargoPosterior = false;
    for (size_t i = 0; cargos && i < cargos->rowCount(); ++i)
        if (Fila{*cargos, i}.fecha("fecha") > fechaAplicacion) cargoPosterior = true;
    if (cargoPosterior)
        r += "- Se encontraron cargos seleccionados para aplicar, que su fecha es mayor, a la fecha de trabajo del "
             "sistema " + registro + "\r\n";
    // The cut-off day itself counts as closed: a date equal to it is refused, and only a later one
    // passes.
    if (!(fechaAplicacion > fechaCorteCXC))
        r += "- La fecha de trabajo del sistema " + registro + ", se encuentra dentro de un periodo cerrado.\r\n";
    // Independent of the check above, so both messages may appear for the same date.
    if (!ValidaFechaMovimientoCxC(fechaAplicacion, fechaCorteCXC, PermCaptMesAntSinCierre))
        r += " - La fecha de trabajo del sistema " + registro +
             ", se encuentra un mes posterior de un periodo no cerrado\n\r";
    return r;
}

// The rows come already selected and with a final balance of 0, the form in which
// `preparaAplicacion` expects them: the whole balance of each charge is applied without the user
// marking anything.
Dataset TdmSMovimientosCredito::ObtenerCargosaAplicar(int reembolsoID) {
    return dataset("select d.*, 'S'::char(1) as seleccion, 0::numeric(15,2) as saldo_final from documentos_cxc d "
                   "where d.documento_cxc_id in (select r.documento_cxc_id from tpv_reembolsos_rel r where r.id = $1) "
                   "order by d.documento_cxc_id",
                   reembolsoID);
}

// The counterpart for the credits, limited to links in state 'AC'. Here too the whole balance is
// used, as the final one is 0.
Dataset TdmSMovimientosCredito::ObtenerAbonoaAplicar(int ReembolsoID) {
    return dataset("select d.*, 'S'::char(1) as seleccion, 0::numeric(15,2) as saldo_final from documentos_cxc d "
                   "where d.documento_cxc_id in (select a.documento_cxc_id from tpv_reembolsos_abo a "
                   "where a.id = $1 and a.estatus = 'AC') order by d.documento_cxc_id",
                   ReembolsoID);
}

}  // namespace zf::receivables
