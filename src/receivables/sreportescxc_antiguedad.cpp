// Aging of receivables: the open balance of each customer, branch, document or taxpayer at a cut-off
// date, spread into the current band and four overdue bands of P days each.
#include "catalogs/nombresocio.h"
#include "receivables/sreportescxc.h"
#include "rpc/companyreach.h"

namespace zf::receivables {

namespace {

// The number must match the position at which the caller binds the value: p(3) gives "$3", the
// third bound value. The helpers below only build text, so a wrong number shows up only when the
// statement runs.
std::string p(int n) { return "$" + std::to_string(n); }

// The cut-off rules shared by every aging report; `c` is the number of the bound cut-off date.
std::string corteDocumento(std::string_view d, int c) { return std::string(d) + ".fecha <= " + p(c) + "::date"; }
// Null and 1899-12-30 both mean "no payment date".
std::string cortePago(std::string_view d, int c) {
    std::string f = std::string(d) + ".fecha_pago";
    // A payment dated on the cut-off day or later leaves the document in, since it was still open
    // before that day; one dated the day before takes it out. The outer parentheses keep the "or"
    // chain whole when callers join it with "and".
    return "(" + f + " is null or " + f + " = date '1899-12-30' or " + f + " >= " + p(c) + "::date)";
}
std::string corteMovimiento(std::string_view m, int c) {
    // The cut-off day itself counts. Later movements are ignored, so the balance is the one the
    // document had at the end of that day and not today's.
    return std::string(m) + ".fecha_documento <= " + p(c) + "::date";
}
std::string tipoMovimiento(std::string_view m) {
    // The coalesce lets a movement without a type count: a null against "not in" would give null,
    // and the where clause would drop the row.
    return "coalesce(" + std::string(m) + ".tipo_movto, '') not in ('AJUST', 'ERROR')";
}
std::string conImporte(std::string_view m) {
    std::string a(m);
    // Nulls read as 0. Rows with neither charge nor credit would not change a sum, but they would
    // raise the count(*) figures that the labelled reports show.
    return "(coalesce(" + a + ".cargos, 0) <> 0 or coalesce(" + a + ".abonos, 0) <> 0)";
}
std::string ajusteSuperado(std::string_view d) {
    std::string a(d);
    // Both coalesces keep the result true or false, never null. The callers test "not x.superado",
    // and a null there would silently drop documents that have no estatus or docto_actual.
    return "(coalesce(" + a + ".estatus, '') = 'AJU' and coalesce(" + a + ".docto_actual, '') = 'N')";
}
// A document without origin is not taken as a non-invoice either.
std::string noEsDocumentoFactura(std::string_view d) { return "upper(" + std::string(d) + ".estatus_origen) <> 'FAC'"; }
std::string corteFactura(std::string_view f, int c) {
    std::string a(f);
    // Judges the invoice as it stood at the cut-off. One captured in January and cancelled on 5
    // February counts for a 31 January cut-off but not for 5 February or later. A cancelled
    // invoice without a cancellation date does not count, as the comparison gives null.
    return "(" + a + ".fecha_captura <= " + p(c) + "::date and (coalesce(" + a + ".estatus, '') <> 'CAN' or " + a +
           ".fecha_cancelacion > " + p(c) + "::date))";
}
std::string corteAbonoFactura(std::string_view a, int c) {
    std::string x(a);
    // Same reasoning as corteFactura, applied to a payment's own date: a payment cancelled after
    // the cut-off had still reduced the balance on that day, so it counts.
    return "(" + x + ".fecha <= " + p(c) + "::date and (coalesce(" + x + ".estatus, '') <> 'CAN' or " + x +
           ".fecha_cancelacion > " + p(c) + "::date))";
}
// The note's importe less the invoice payments over it that `regla` (a condition on alias fa) counts.
std::string saldoNotaCubierta(std::string_view n, const std::string& regla) {
    std::string a(n);
    // The inner sum is null when no payment qualifies, and the coalesce then leaves the full
    // importe. With importe 1000 and counted payments of 300 and 200 the result is 500. Payments
    // above the importe give a negative balance. The alias fa is fixed here, so `regla` must be
    // written on it.
    return "(coalesce(" + a + ".importe, 0) - coalesce((select sum(fa.abono) from facturas_abonos fa "
           "where fa.documento_cxc_id = " + a + ".documento_cxc_id and " + regla + "), 0))";
}
// Band 1 current (due on or after C), 2 to 5 overdue by P days each; null without due date.
std::string banda(std::string_view vence, int c, int periodo) {
    std::string v(vence), dias = "(" + p(c) + "::date - " + v + ")", pp = p(periodo);
    // The cases are tested in order, so each upper limit also closes the band before it. With P =
    // 30, a document due on the cut-off is band 1, 1 to 30 days late is band 2, 31 to 60 is band
    // 3, 61 to 90 is band 4, and 91 or more is band 5. The null test comes first, because
    // otherwise a missing due date would fall through to band 5.
    return "(case when " + v + " is null then null when " + v + " >= " + p(c) + "::date then 1 when " + dias +
           " <= " + pp + " then 2 when " + dias + " <= 2 * " + pp + " then 3 when " + dias + " <= 3 * " + pp +
           " then 4 else 5 end)";
}

// The summaries bind $1 empresa, $2 periodo, $3 fechaCorte, $4 esCliente and $5 cliente when given.
constexpr int kEmpresa = 1, kPeriodo = 2, kCorte = 3, kEsCliente = 4, kCliente = 5;

// AjusteSuperado works on movements alone and drops superseded adjustments while summing.
// DocumentoFactura leaves out documents whose origin is an invoice and adds the balances of notes
// covered by invoices.
enum class FiltroDocumento { AjusteSuperado, DocumentoFactura };

// Rows (cliente_id, cliente_sucursal_id, banda, importe, superado) of what a summary adds up: the
// counted movements and, for the invoice-aware summaries, the covered notes' balances.
std::string contados(FiltroDocumento filtro, bool cliente) {
    // $5 appears in the text only when a customer is selected, which must agree with the number of
    // values that resumen binds.
    std::string porCliente = cliente ? " and d.cliente_id = " + p(kCliente) : "";
    // The band comes from the document and the branch from the movement, so one document can feed
    // several branches. The amount is signed: a charge of 500 and a credit of 120 give rows of 500
    // and -120, which add up to 380. The superado flag travels as a column instead of a filter, so
    // that each caller decides where to apply it.
    std::string sql =
        "select d.cliente_id, m.cliente_sucursal_id, " + banda("d.fecha_vencimiento", kCorte, kPeriodo) +
        " as banda, coalesce(m.cargos, 0) - coalesce(m.abonos, 0) as importe, " + ajusteSuperado("d") +
        " as superado from documentos_movtos m join documentos_cxc d on d.documento_cxc_id = m.documento_cxc_id "
        "where m.empresa_id = $1 and d.empresa_id = $1" + porCliente + " and " + conImporte("m") + " and " +
        corteDocumento("d", kCorte) + " and " + cortePago("d", kCorte) + " and " + corteMovimiento("m", kCorte) +
        " and " + tipoMovimiento("m");
    if (filtro == FiltroDocumento::DocumentoFactura) {
        // The second half of the union takes one row per covered note, with the branch of the
        // document itself since no movement is read. Its columns must keep the order and types of
        // the first half, hence the constant false in the place of superado.
        sql += " and " + noEsDocumentoFactura("d");
        // A note covered by several invoices still counts once.
        sql += " union all select d.cliente_id, d.cliente_sucursal_id, " +
               banda("d.fecha_vencimiento", kCorte, kPeriodo) + ", " +
               saldoNotaCubierta("d", corteAbonoFactura("fa", kCorte)) +
               ", false from documentos_cxc d where d.empresa_id = $1" + porCliente + " and " +
               corteDocumento("d", kCorte) + " and " + cortePago("d", kCorte) +
               " and exists (select 1 from facturas_clientes_documentos fd join facturas_clientes f "
               "on f.factura_cliente_id = fd.factura_cliente_id where fd.documento_id = d.documento_cxc_id and " +
               corteFactura("f", kCorte) + ")";
    }
    return sql;
}

// The band sums of `x` grouped by `grupo` (columns of x): first one sum per group and band, then the bands
// side by side. One numeric sum per movement, not one per band: over a million movements the six running
// sums of every group no longer fit the aggregation's memory and spilled to disk.
std::string sumas(const std::string& grupo, const std::string& donde) {
    std::string deG;  // the same columns, of the grouped rows g
    // Turns the prefix "x." into "g." at the start of the list or after a blank, so "x.cliente_id,
    // x.cliente_sucursal_id" becomes "g.cliente_id, g.cliente_sucursal_id". The columns therefore
    // have to be separated by a comma and a blank; without the blank the second name would keep
    // its x and fail outside the subquery.
    for (size_t i = 0; i < grupo.size(); ++i)
        deG += grupo.compare(i, 2, "x.") == 0 && (i == 0 || grupo[i - 1] == ' ') ? 'g' : grupo[i];
    std::string sql = "select " + deG;
    static const char* const kBandas[] = {"alcorriente", "rango1", "rango2", "rango3", "rango4"};
    // Band b + 1 goes to the name at index b, and filaResumen reads these names. A band without
    // rows shows 0 instead of null.
    for (int b = 0; b < 5; ++b)
        sql += ", coalesce(sum(g.importe) filter (where g.banda = " + std::to_string(b + 1) + "), 0) as " + kBandas[b];
    // The final balance has no band filter, so documents without a due date are included although
    // no band column shows them. With 100 in band 1, 50 in band 2 and 30 without due date,
    // saldofinal is 180 while the bands add up to 150.
    return sql + ", sum(g.importe) as saldofinal from (select " + grupo + ", x.banda, sum(x.importe) as importe from x" +
           donde + " group by " + grupo + ", x.banda) g group by " + deG;
}

// The 30 summary columns over the sums `fuente` (as s) and the customer c, portfolio type and executives.
std::string filaResumen(const std::string& fuente, const std::string& clave, const std::string& nombre, const std::string& sucursal,
                        const std::string& escliente) {
    // The constant columns fill the places for which a summary has no value, and both halves of
    // porSocio's union depend on the same order and types. The joins are left joins, so a sum
    // whose customer is missing from clientes still appears. The text ends in a blank because
    // callers append another join, and `clave`, `nombre` and `sucursal` may already refer to that
    // later alias.
    return "select 0 as recid, s.cliente_id, " + clave + " as clave, " + nombre +
           " as nombre, s.alcorriente, s.rango1, s.rango2, s.rango3, s.rango4, s.saldofinal, " + sucursal +
           " as cliente_sucursal_id, 0 as numsucursales, " + escliente +
           " as escliente, tc.descripcion as tipo_cartera, 0 as doc_alcorriente, 0 as doc_rango1, 0 as doc_rango2, "
           "0 as doc_rango3, 0 as doc_rango4, 0 as doc_saldofinal, ''::text as concepto, null::date as fecha, "
           "null::date as fecha_vencimiento, ''::text as referencia, false as esnotadetalle, "
           "''::text as factura_cliente_id, ''::text as tipo_nota, ''::text as estacion_nombre, "
           "coalesce(ev.nombre, '')::varchar(100) as ejecutivo_ventas, "
           "coalesce(ec.nombre, '')::varchar(100) as ejecutivo_cartera "
           "from " + fuente + " s left join clientes c on c.cliente_id = s.cliente_id and c.empresa_id = $1 "
           "left join tipos_cartera tc on tc.tipo_cartera_id = c.tipo_cartera_id and tc.empresa_id = $1 "
           "left join empleados ev on ev.empleado_id = c.ejecutivo_ventas and ev.empresa_id = $1 "
           "left join empleados ec on ec.empleado_id = c.ejecutivo_cartera and ec.empresa_id = $1 ";
}

// One row per customer branch: the branch key and name.
std::string porSucursal(FiltroDocumento filtro, bool cliente) {
    // Invoice-aware summaries need no condition here, since contados has already chosen their
    // documents.
    std::string donde = filtro == FiltroDocumento::AjusteSuperado ? " where not x.superado" : "";
    // The left join on the branch catalog keeps sums whose branch is not registered, with an empty
    // key and name. $4 does not filter anything: it is only returned in the escliente column.
    return "with x as (" + contados(filtro, cliente) + "), s as (" +
           sumas("x.cliente_id, x.cliente_sucursal_id", donde) + ") " +
           filaResumen("s", "cs.clave", "cs.nombre", "s.cliente_sucursal_id", p(kEsCliente) + "::boolean") +
           "left join clientes_sucursales cs on cs.empresa_id = $1 and cs.cliente_id = s.cliente_id "
           "and cs.sucursal_id = s.cliente_sucursal_id order by cliente_id, clave";
}

// One row per customer, and one per keyed branch of customers with more than one branch key.
std::string porSocio(FiltroDocumento filtro, bool cliente) {
    // This condition applies to the customer sums in s; the branch sums in r take a condition of
    // their own, which picks the customers listed in `varias`.
    std::string socio = filtro == FiltroDocumento::AjusteSuperado ? " where not x.superado" : "";
    // `varias` counts distinct non-empty keys: branches keyed A, B and blank count 2 and get
    // branch rows, while A and A count 1 and get only the customer row. The customer row carries
    // branch 1 and the caller's flag, the branch rows their own number and false. The inner join
    // on the branch catalog removes branch sums without a key. Both halves pad key and name alike,
    // so the union's columns agree.
    return "with x as (" + contados(filtro, cliente) + "), varias as (select cs.cliente_id from clientes_sucursales cs "
           "where cs.empresa_id = $1 group by cs.cliente_id having count(distinct nullif(cs.clave, '')) > 1), "
           "s as (" + sumas("x.cliente_id", socio) + "), r as (" +
           sumas("x.cliente_id, x.cliente_sucursal_id",
                 " where x.cliente_id in (select cliente_id from varias)") +
           ") " +
           filaResumen("s", "rpad(coalesce(c.clave::text, ''), 20)", "rpad(" + catalogs::nombreCoalescido("c") + ", 250)",
                       "1", p(kEsCliente) + "::boolean") +
           "union all " +
           filaResumen("r", "rpad(cs.clave, 20)", "rpad(coalesce(cs.nombre, ''), 250)", "s.cliente_sucursal_id",
                       "false") +
           "join clientes_sucursales cs on cs.empresa_id = $1 and cs.cliente_id = s.cliente_id "
           "and cs.sucursal_id = s.cliente_sucursal_id and coalesce(cs.clave, '') <> '' "
           "order by cliente_id, clave";
}

}  // namespace

namespace {

// A summary statement bound as the summaries bind it: `cliente` only when it selects one customer. Planned
// for each call's values: the cut-off decides how many movements count, and the plan kept after five calls
// (sorting every movement for its grouping) took twice as long over a million of them.
Dataset resumen(TdmSReportesCxC& m, const std::string& sql, int empresa, int cliente, const DateTime& fechaCorte,
                int periodo, bool esCliente) {
    // The test must be the same "cliente > 0" with which the caller built the text. A fifth value
    // without a $5 in the statement, or the reverse, is an error; zero and negative numbers mean
    // all customers.
    if (cliente > 0) return m.datasetUnprepared(sql, empresa, periodo, fechaCorte.date(), esCliente, cliente);
    return m.datasetUnprepared(sql, empresa, periodo, fechaCorte.date(), esCliente);
}

}  // namespace

bool TdmSReportesCxC::ExisteConfiguracionReporteResumenVentas(int empresaId) {
    setCloseSession(true);
    return guarded("Error en TdmSReportesCxC.ExisteConfiguracionReporteResumenVentas. ", [&] {
        // Takes the lowest configuration id of the company. Without a row the subselect is null,
        // the coalesce makes it 0, and the comparison gives false instead of null.
        return db().value<bool>("select coalesce((select c.id from configuracion_resumen_ventas c "
                                "where c.empresa_id = $1 order by c.id limit 1), 0) > 0",
                                empresaId);
    });
}

// One row per customer and branch, from movements alone, without superseded adjustments. The text
// and its values are both chosen by "cliente > 0", once here and once in resumen.
Dataset TdmSReportesCxC::fntGetAntiguedadSaldos(int empresa, int cliente, const DateTime& fechaCorte, int periodo,
                                                bool esCliente, int /*usuario_id*/) {
    return reporte("fntGetAntiguedadSaldos", true, [&] {
        return resumen(*this, porSucursal(FiltroDocumento::AjusteSuperado, cliente > 0), empresa, cliente,
                       fechaCorte, periodo, esCliente);
    });
}

// The same movements as fntGetAntiguedadSaldos, summed per customer, with extra rows for the
// branches of customers that have more than one branch key. Adding up all the rows would count
// those customers twice.
Dataset TdmSReportesCxC::fntGetAntiguedadSaldosXSocio(int empresa, int cliente, const DateTime& fechaCorte,
                                                      int periodo, bool esCliente, int /*usuario_id*/) {
    return reporte("fntgetAntiguedadSaldosXSocio", true, [&] {
        return resumen(*this, porSocio(FiltroDocumento::AjusteSuperado, cliente > 0), empresa, cliente, fechaCorte,
                       periodo, esCliente);
    });
}

// The per-customer layout with invoice-origin documents left out and the covered notes taken at
// their importe less the invoice payments.
Dataset TdmSReportesCxC::fntGetAntiguedadSaldosXSocioSaldoFacturas(int empresa, int cliente,
                                                                   const DateTime& fechaCorte, int periodo,
                                                                   bool esCliente, int /*usuario_id*/) {
    return reporte("fntGetAntiguedadSaldosXSocioSaldoFacturas", true, [&] {
        return resumen(*this, porSocio(FiltroDocumento::DocumentoFactura, cliente > 0), empresa, cliente,
                       fechaCorte, periodo, esCliente);
    });
}

// The same selection of documents as the per-customer invoice summary, but grouped by branch. A
// covered note falls under the branch of the document.
Dataset TdmSReportesCxC::fntGetAntiguedadSaldosXSucursalSaldoFacturas(int empresa, int cliente,
                                                                      const DateTime& fechaCorte, int periodo,
                                                                      bool esCliente, int /*usuario_id*/) {
    return reporte("fntGetAntiguedadSaldosXSucursalSaldoFacturas", true, [&] {
        return resumen(*this, porSucursal(FiltroDocumento::DocumentoFactura, cliente > 0), empresa, cliente,
                       fechaCorte, periodo, esCliente);
    });
}

// ---- labelled bands: document rows, the branch summary and the group consolidation ----

namespace {

// Bound values of the labelled reports: $1 company or group, $2 P, $3 the cut-off, $4 to $8 the labels of
// bands 1 to 5; then, numbered in order, the customer, the station or the RFC when given.
constexpr int kEtiqueta = 4;

// Index 0 holds the label of band 1, so b[n - 1] is bound to the parameter kEtiqueta + n - 1.
struct Etiquetas {
    std::string b[5];
};
// For P = 30 the labels are "Al Corriente", "1-30", "31-60", "61-90" and "Mas de 90", the same
// limits that banda applies. The products are computed as long long so that a large period does
// not overflow an int. The queries cast labels to varchar(12), which "Al Corriente" fills exactly;
// longer ones are cut.
Etiquetas etiquetas(int periodo) {
    auto n = [](long long v) { return std::to_string(v); };
    return {{"Al Corriente", "1-" + n(periodo), n(periodo + 1LL) + "-" + n(2LL * periodo),
             n(2LL * periodo + 1) + "-" + n(3LL * periodo), "Mas de " + n(3LL * periodo)}};
}

// Optional values after the eight fixed ones.
struct Opcionales {
    int siguiente = 9;
    // Hands out 9, then 10, and so on. Numbers have to be taken in the same order in which the
    // optional values are bound.
    int toma() { return siguiente++; }
};

// The four columns of band n (rangoN, crN, mrN, ctN) over alias r (banda, cr, importe, ct, tipo_nota):
// on document rows only the document's own band has values; "3NFAC" rows carry 0 counts, and 0 amounts
// outside their band. With `ceros` every band without values shows 0 (the label stays).
std::string columnasBanda(int n, bool ceros) {
    std::string N = std::to_string(n), en = "r.banda = " + N;
    // This branch comes after the test for the row's own band in the case, so it is reached only
    // for the other bands. Without it and without `ceros`, the case ends without an else and gives
    // null, which is how ordinary document rows show an empty band.
    std::string otro = ceros ? " else 0" : " when r.tipo_nota = '3NFAC' then 0";
    // Band n finds its label at $4 + n - 1, so band 3 reads $6.
    std::string etiqueta = ceros ? p(kEtiqueta + n - 1) + "::varchar(12)"
                                 : "case when " + en + " then " + p(kEtiqueta + n - 1) + "::varchar(12) end";
    return ", " + etiqueta + " as rango" + N + ", (case when " + en + " then r.cr" + otro + " end)::integer as cr" +
           N + ", case when " + en + " then r.importe" + otro + " end as mr" + N + ", (case when " + en +
           " then r.ct" + otro + " end)::integer as ct" + N;
}
std::string totalesBanda() {
    // A row belongs to at most one band, so its importe already is the total of its five amount
    // columns and no addition is needed. Rows without a band give 0, which the saldo_final filter
    // of variant 2 relies on.
    return ", case when r.banda is not null then r.importe else 0 end as saldo_final, "
           "(case when r.banda is not null then coalesce(r.cr, 0) else 0 end)::integer as total_count, "
           "(case when r.banda is not null then coalesce(r.ct, 0) else 0 end)::integer as ctsf";
}
// Window sums of the band amounts of the "1NOTA"/"2FACT" rows: `prefijo`1 … `prefijo`5 over `particion`.
std::string ventanas(const std::string& prefijo, const std::string& particion) {
    std::string sql;
    // Each piece starts with a comma because it is appended to a select list. The filter leaves
    // null where a partition has nothing in that band; coalesceVentanas turns it into 0 in the
    // outer query.
    for (int n = 1; n <= 5; ++n)
        sql += ", sum(k.importe) filter (where k.banda = " + std::to_string(n) + ") over (partition by " + particion +
               ") as " + prefijo + std::to_string(n);
    return sql;
}
// Fills the covered-note half of a union, so it must be called with the same prefixes, in the same
// order, as ventanas in the other half: columns of a union are matched by position, not by name.
std::string ventanasCero(const std::string& prefijo) {
    std::string sql;
    for (int n = 1; n <= 5; ++n) sql += ", 0 as " + prefijo + std::to_string(n);
    return sql;
}
// Reads from alias r what ventanas or ventanasCero produced under the same prefix, and keeps the
// column names for the report.
std::string coalesceVentanas(const std::string& prefijo) {
    std::string sql;
    for (int n = 1; n <= 5; ++n) sql += ", coalesce(r." + prefijo + std::to_string(n) + ", 0) as " + prefijo + std::to_string(n);
    return sql;
}
// The executive's name, "SIN ASIGNAR" when none or empty; empty itself when the customer is not joined.
std::string ejecutivo(const std::string& e) {
    return "(case when c.cliente_id is not null then left(coalesce(nullif(" + e + ".nombre, ''), 'SIN ASIGNAR'), 60) "
           "end)::varchar(60)";
}
// Expects the customer to be joined already as c, and adds the aliases tc, ev and ec. The company
// is taken from the customer row, so when c is empty these come out empty as well without losing
// the document.
std::string losTiposDeCartera() {
    return "left join tipos_cartera tc on tc.tipo_cartera_id = c.tipo_cartera_id and tc.empresa_id = c.empresa_id "
           "left join empleados ev on ev.empleado_id = c.ejecutivo_ventas and ev.empresa_id = c.empresa_id "
           "left join empleados ec on ec.empleado_id = c.ejecutivo_cartera and ec.empresa_id = c.empresa_id ";
}

// Document rows of one company: the counted documents ("1NOTA"/"2FACT") and the covered notes ("3NFAC").
struct Documentos {
    bool porDocumento = false;    // variant 2: crN counts documents, payment cut-off, final saldo filter
    int cliente = 0, sucursal = 0;  // parameter numbers, 0 when not given
};
// The statement runs in steps: mv sums the movements per document, k adds the counts, kept drops
// zero balances, r adds window totals and the covered notes, and the last select adds names and
// spreads the bands. Covered notes carry 0 in the window totals, so the tmr and tsuc columns cover
// only the "1NOTA" and "2FACT" rows.
std::string documentos(const Documentos& o) {
    std::string ambito, ambitoNota;
    if (o.cliente) ambito += " and d.cliente_id = " + p(o.cliente);
    if (o.sucursal) ambito += " and d.sucursal_id = " + p(o.sucursal);
    ambitoNota = ambito;
    // Without this condition a document that already has a payment date is still listed when its
    // movements leave a balance.
    std::string pago = o.porDocumento ? " and " + cortePago("d", kCorte) : "";
    // Variant 2 applies the payment cut-off to a covered note only past the first overdue band.
    std::string pagoNota = o.porDocumento ? " and (x.banda in (1, 2) or " + cortePago("x", kCorte) + ")" : "";
    // Variant 2 needs no such test here: a note without band or with zero balance gets saldo_final
    // 0, and the outer filter removes it.
    std::string notaConImporte = o.porDocumento ? "" : " and x.banda is not null and x.importe <> 0";
    // Amounts enter by absolute value: a charge of 1000 with a credit of 300 or of -300 gives 700.
    // ct is counted before zero balances are dropped, so with three documents in a band, one of
    // them settled, the two remaining rows both show 3. A note covered by two invoices appears
    // under each of them. Sorting by invoice and then tipo_nota puts notes without invoice first,
    // and "2FACT" ahead of its "3NFAC" notes.
    return "with mv as (select d.empresa_id, d.cliente_id, d.cliente_sucursal_id, d.documento_cxc_id, " +
           banda("d.fecha_vencimiento", kCorte, kPeriodo) +
           " as banda, count(*) as n, sum(abs(coalesce(m.cargos, 0))) - sum(abs(coalesce(m.abonos, 0))) as importe "
           "from documentos_movtos m join documentos_cxc d on d.documento_cxc_id = m.documento_cxc_id "
           "where m.empresa_id = $1 and d.empresa_id = $1" + ambito + " and " + conImporte("m") + " and " +
           corteDocumento("d", kCorte) + pago + " and " + corteMovimiento("m", kCorte) + " and " +
           tipoMovimiento("m") + " group by 1, 2, 3, 4, 5), "
           "k as (select mv.*, " + std::string(o.porDocumento ? "1" : "mv.n") +
           " as cr, count(*) over (partition by mv.cliente_id, mv.banda) as ct from mv where mv.banda is not null), "
           "kept as (select * from k where k.importe <> 0), "
           "r as (select k.empresa_id, k.cliente_id, k.cliente_sucursal_id, k.documento_cxc_id, "
           "case when d.estatus_origen = 'FAC' then coalesce((select min(f.factura_cliente_id) from facturas_clientes f "
           "where f.documento_cxc_id = k.documento_cxc_id), 0) else 0 end as factura_cliente_id, "
           "case when d.estatus_origen = 'FAC' then '2FACT' else '1NOTA' end as tipo_nota, k.banda, k.cr, k.importe, "
           "k.ct" + ventanas("tmr", "k.cliente_id") + ventanas("tsuc", "k.cliente_id, k.cliente_sucursal_id") +
           " from kept k join documentos_cxc d on d.documento_cxc_id = k.documento_cxc_id "
           "union all select x.empresa_id, x.cliente_id, x.cliente_sucursal_id, x.documento_cxc_id, "
           "x.factura_cliente_id, '3NFAC', x.banda, 0, x.importe, 0" + ventanasCero("tmr") + ventanasCero("tsuc") +
           " from (select d.empresa_id, d.cliente_id, d.cliente_sucursal_id, d.documento_cxc_id, d.fecha_pago, "
           "f.factura_cliente_id, " + banda("d.fecha_vencimiento", kCorte, kPeriodo) + " as banda, " +
           saldoNotaCubierta("d", corteAbonoFactura("fa", kCorte)) +
           " as importe from facturas_clientes_documentos fd join facturas_clientes f "
           "on f.factura_cliente_id = fd.factura_cliente_id join documentos_cxc d on d.documento_cxc_id = fd.documento_id "
           "where d.empresa_id = $1" + ambitoNota + " and " + corteFactura("f", kCorte) + ") x where true" + pagoNota +
           notaConImporte + ") "
           "select * from (select r.empresa_id, r.cliente_id, r.cliente_sucursal_id, r.documento_cxc_id, "
           "s.nombre as estacion_nombre, s.clave as sucursal_clave, c.clave as clave_cliente, nom.nombre as descripcion_cliente, "
           "left(nom.nombre || ' (' || c.clave || ')', 200)::varchar(200) as composite, tc.descripcion as tipo_cartera, "
           "cs.clave as clave_sucursal, cs.nombre as descripcion_sucursal, "
           "case when r.tipo_nota = '3NFAC' then 0 when c.cliente_id is not null then (select count(distinct nullif(x.clave, '')) "
           "from clientes_sucursales x where x.empresa_id = r.empresa_id and x.cliente_id = r.cliente_id) end::integer "
           "as numsuc, d.fecha, d.fecha_vencimiento, d.importe, "
           "case when r.tipo_nota = '3NFAC' then '     ' || coalesce(d.referencia, '') else d.referencia end as referencia, "
           "cc.concepto, " + ejecutivo("ev") + " as ejecutivo_ventas, " + ejecutivo("ec") +
           " as ejecutivo_cartera, r.factura_cliente_id, r.tipo_nota::varchar(10) as tipo_nota" +
           columnasBanda(1, false) + columnasBanda(2, false) + columnasBanda(3, false) + columnasBanda(4, false) +
           columnasBanda(5, false) + totalesBanda() + coalesceVentanas("tmr") + coalesceVentanas("tsuc") +
           " from r join documentos_cxc d on d.documento_cxc_id = r.documento_cxc_id "
           "left join sucursales s on s.sucursal_id = d.sucursal_id "
           "left join clientes_sucursales cs on cs.empresa_id = r.empresa_id and cs.cliente_id = r.cliente_id "
           "and cs.sucursal_id = r.cliente_sucursal_id "
           // The customer's columns come through its branch: a document without branch shows them empty.
           "left join clientes c on cs.cliente_id is not null and c.cliente_id = r.cliente_id and c.empresa_id = r.empresa_id "
           + losTiposDeCartera() +
           "left join conceptos_credito cc on cc.concepto_credito_id = d.concepto_credito_id "
           "cross join lateral (select case when c.cliente_id is null then null "
           "when r.tipo_nota = '3NFAC' or not exists (select 1 from clientes_sucursales x where x.empresa_id = r.empresa_id "
           "and x.cliente_id = r.cliente_id and coalesce(x.clave, '') <> '') then cs.nombre else " +
           catalogs::nombreCoalescido("c") + " end as nombre) nom) t" +
           std::string(o.porDocumento ? " where t.saldo_final <> 0" : "") +
           " order by tipo_cartera, clave_cliente, clave_sucursal, cliente_sucursal_id, factura_cliente_id, tipo_nota, "
           "documento_cxc_id";
}

// Variant 1: one row per customer branch of the documents not cancelled by the cut-off and their movements.
std::string porSucursalCliente(int cliente, int sucursal) {
    std::string ambito;
    if (cliente) ambito += " and d.cliente_id = " + p(cliente);
    if (sucursal) ambito += " and d.sucursal_id = " + p(sucursal);
    std::string bandas, tmr;
    for (int n = 1; n <= 5; ++n) {
        std::string N = std::to_string(n), f = " filter (where b.banda = " + N + ")";
        // b has at most one row per customer, branch and band, so sum and max merely pick that
        // row's value while turning bands into columns. A band without rows stays null, and the
        // label below depends on that.
        bandas += ", sum(b.cr)" + f + " as cr" + N + ", sum(b.mr)" + f + " as mr" + N + ", max(b.ct)" + f + " as ct" + N;
    }
    // The totals start as "0" so that the loop can append " + coalesce(...)" to each of them and
    // still leave a valid expression.
    std::string cols, saldo = "0", cuenta = "0", cts = "0";
    for (int n = 1; n <= 5; ++n) {
        std::string N = std::to_string(n);
        // The label is tied to the count and not to the amount, so a band whose rows cancel out
        // still shows its label with amount 0.
        cols += ", case when s.cr" + N + " is not null then " + p(kEtiqueta + n - 1) + "::varchar(12) end as rango" +
                N + ", s.cr" + N + "::integer as cr" + N + ", s.mr" + N + ", s.ct" + N + "::integer as ct" + N;
        saldo += " + coalesce(s.mr" + N + ", 0)";
        cuenta += " + coalesce(s.cr" + N + ", 0)";
        cts += " + coalesce(s.ct" + N + ", 0)";
        // Computed in the final select, after its where clause. A branch with 100 in band 1 and
        // -100 in band 2 has balance 0, so it is neither listed nor included in the customer's
        // totals.
        tmr += ", coalesce(sum(t.mr" + N + ") over (partition by t.cliente_id), 0) as tmr" + N;
    }
    // The movement conditions belong in the join's "on" part. In the where clause they would
    // remove documents without a counted movement, which here contribute their own importe,
    // negative for tipo 'A': 200 becomes -200. Other documents add movements: a charge of 500 and
    // a credit of 120 give 380. cr counts these rows, and ct the branches of the customer present
    // in the band. Adjustment movements count here, unlike in the other reports; only 'ERROR' is
    // left out.
    return "with dm as (select d.empresa_id, d.cliente_id, d.cliente_sucursal_id, " +
           banda("d.fecha_vencimiento", kCorte, kPeriodo) +
           " as banda, case when m.docto_movto_id is null then case when d.tipo = 'A' then -coalesce(d.importe, 0) "
           "else coalesce(d.importe, 0) end else abs(coalesce(m.cargos, 0)) - abs(coalesce(m.abonos, 0)) end as importe "
           "from documentos_cxc d left join documentos_movtos m on m.documento_cxc_id = d.documento_cxc_id and "
           "m.empresa_id = d.empresa_id and " + corteMovimiento("m", kCorte) +
           " and coalesce(m.tipo_movto, '') <> 'ERROR' and " + conImporte("m") + " where d.empresa_id = $1" + ambito +
           " and " + corteDocumento("d", kCorte) + " and (coalesce(d.estatus, '') <> 'CAN' or d.fecha_cancelacion > " +
           p(kCorte) + "::date)), "
           "g as (select dm.empresa_id, dm.cliente_id, dm.cliente_sucursal_id, dm.banda, count(*) as cr, "
           "sum(dm.importe) as mr from dm where dm.banda is not null group by 1, 2, 3, 4), "
           "b as (select g.*, count(*) over (partition by g.cliente_id, g.banda) as ct from g), "
           "s as (select b.empresa_id, b.cliente_id, b.cliente_sucursal_id" + bandas + " from b group by 1, 2, 3), "
           "t as (select s.empresa_id, s.cliente_id, s.cliente_sucursal_id, c.clave as clave_cliente, "
           "left(" + catalogs::nombreCoalescido("c") + ", 180)::varchar(180) as descripcion_cliente, "
           "tc.descripcion as tipo_cartera, case when cs.sucursal_id is null then left(c.clave::text, 10) else cs.clave "
           "end::varchar(20) as clave_sucursal, case when cs.sucursal_id is null then c.razon_social else cs.nombre "
           "end::varchar(260) as descripcion_sucursal" + cols + ", " + saldo + " as saldo_final, (" + cuenta +
           ")::integer as total_count, (" + cts + ")::integer as ctsf from s "
           "left join clientes c on c.cliente_id = s.cliente_id and c.empresa_id = s.empresa_id "
           "left join tipos_cartera tc on tc.tipo_cartera_id = c.tipo_cartera_id and tc.empresa_id = s.empresa_id "
           "left join clientes_sucursales cs on cs.empresa_id = s.empresa_id and cs.cliente_id = s.cliente_id "
           "and cs.sucursal_id = s.cliente_sucursal_id) "
           "select t.*" + tmr + " from t where t.saldo_final <> 0 order by tipo_cartera, clave_cliente, clave_sucursal";
}

}  // namespace

Dataset TdmSReportesCxC::fntGetAntiguedadSaldosDet(int empresa, int cliente, int /*sucursal*/,
                                                   const DateTime& fechaCorte, int periodo, int /*usuario_id*/) {
    return reporte("fntGetAntiguedadSaldosDet", true, [&] {
        auto e = etiquetas(periodo);
        // Without a customer the report is empty, with its columns.
        std::string sql = documentos({.cliente = 9});
        // Inserting a where clause before the last "order by" works because documentos adds no
        // outer condition unless porDocumento is set. With it, the statement would end up with two
        // where clauses.
        sql.insert(sql.rfind(" order by "), cliente > 0 ? "" : " where false");
        // The customer is bound even when it is 0 or negative, because the text refers to $9 in
        // either case.
        return dataset(sql, empresa, periodo, fechaCorte.date(), e.b[0], e.b[1], e.b[2], e.b[3], e.b[4], cliente);
    });
}

Dataset TdmSReportesCxC::getAntiguedadSaldos(int empresa, int cliente, int sucursal, const DateTime& fechaCorte,
                                             int periodo, int Variante, int /*usuario_id*/) {
    return reporte("getAntiguedadSaldos", true, [&]() -> Dataset {
        // Checked before any text is built, because the choice below treats whatever is not 1 as
        // variant 2.
        if (Variante != 1 && Variante != 2)
            throw Error("La variante " + std::to_string(Variante) + " del reporte no existe.");
        auto e = etiquetas(periodo);
        Opcionales o;
        // The customer takes its number first. With both given they are $9 and $10; a branch alone
        // is $9. A 0 tells the builders to leave the condition out.
        int pc = cliente > 0 ? o.toma() : 0, ps = sucursal > 0 ? o.toma() : 0;
        std::string sql = Variante == 1 ? porSucursalCliente(pc, ps)
                                        : documentos({.porDocumento = true, .cliente = pc, .sucursal = ps});
        // Appends the optional values after the eight fixed ones. The calls below must pass them
        // in the order in which toma numbered them, customer before branch.
        auto abre = [&](auto... mas) {
            return dataset(sql, empresa, periodo, fechaCorte.date(), e.b[0], e.b[1], e.b[2], e.b[3], e.b[4], mas...);
        };
        if (pc && ps) return abre(cliente, sucursal);
        if (pc) return abre(cliente);
        if (ps) return abre(sucursal);
        return abre();
    });
}

namespace {

// The consolidation over a company group ($1), the RFC as the next parameter when given. `cc` is the
// variant that leaves delegated notes out and takes covered notes by their own date.
// The group ($1) counts only its companies that the session reaches (`empresas`).
std::string consolidado(int rfc, int empresas, bool cc) {
    // `rfc` is a parameter number, 0 when none is given. The condition sits in the where clause,
    // so with an RFC the documents whose customer is not found drop out despite the left join.
    std::string porRfc = rfc ? " and c.rfc = " + p(rfc) : "";
    // Applied to the movement rows; the null-proof comparison keeps documents without cc_estatus.
    std::string delegadas = cc ? " and coalesce(d.cc_estatus, '') <> 'D'" : "";
    // In the cc variant the covering invoice's capture and cancellation dates play no part; the
    // note's own date decides.
    std::string notas = cc ? corteDocumento("d", kCorte) : corteFactura("f", kCorte);
    // The variants differ on payments cancelled after the cut-off: corteAbonoFactura still counts
    // them, while the cc variant ignores any cancelled payment. With importe 1000 and a payment of
    // 400 cancelled later, the balance is 600 in one and 1000 in the other.
    std::string abonos = cc ? "fa.fecha <= " + p(kCorte) + "::date and coalesce(fa.estatus, '') <> 'CAN'"
                            : corteAbonoFactura("fa", kCorte);
    // A blank before each surname that is not empty, the whole trimmed.
    auto parte = [](const char* col) {
        std::string x = "btrim(coalesce(c." + std::string(col) + ", ''))";
        return "case when " + x + " <> '' then ' ' || " + x + " else '' end";
    };
    // Since the blank comes with the surname, an empty middle part leaves no double blank: "X",
    // empty and "Z" give "X Z". An outer trim covers an empty first part.
    std::string nombreRfc = "btrim(btrim(coalesce(c.razon_social, '')) || " + parte("apellido_paterno") + " || " +
                            parte("apellido_materno") + ")";
    std::string cols;
    for (int n = 1; n <= 5; ++n) cols += columnasBanda(n, true);
    // Same prefixes and order as the ventanas calls in the "kept" half of the union; the extra ",
    // 0" after it stands opposite trfcsaldofinal.
    std::string ceros = ventanasCero("tmr") + ventanasCero("txemp") + ventanasCero("txest") + ventanasCero("trfc");
    // Movements are grouped by their own station, so a document with movements in two stations
    // gives two rows. nom takes the smallest name per RFC, giving customers that share an RFC in
    // several companies one name, and "is not distinct from" also matches customers without RFC.
    // Covered notes show the branch name instead. fac_cliente is 0 for "1NOTA" rows, which
    // therefore come first. An empty company array yields no rows.
    return "with emp as (select e.empresa_id, e.razon_social from empresas e where e.grupo_empresa_id = $1 "
           "and e.empresa_id = any(" + p(empresas) + "::integer[])), "
           "mv as (select c.rfc, d.empresa_id, m.sucursal_id, d.cliente_id, d.cliente_sucursal_id, d.documento_cxc_id, " +
           banda("d.fecha_vencimiento", kCorte, kPeriodo) +
           " as banda, count(*) as cr, sum(abs(coalesce(m.cargos, 0))) - sum(abs(coalesce(m.abonos, 0))) as importe "
           "from documentos_movtos m join documentos_cxc d on d.documento_cxc_id = m.documento_cxc_id "
           "join emp on emp.empresa_id = d.empresa_id "
           "left join clientes c on c.cliente_id = d.cliente_id and c.empresa_id = d.empresa_id "
           "where m.empresa_id = d.empresa_id" + porRfc + delegadas + " and " + conImporte("m") + " and " +
           corteDocumento("d", kCorte) + " and " + corteMovimiento("m", kCorte) + " and " + tipoMovimiento("m") +
           " group by 1, 2, 3, 4, 5, 6, 7), "
           "k as (select mv.*, count(*) over (partition by mv.cliente_id, mv.banda) as ct from mv "
           "where mv.banda is not null), kept as (select * from k where k.importe <> 0), "
           "nom as (select c.rfc, min(" + nombreRfc + ") as nombre from clientes c join emp on emp.empresa_id = c.empresa_id "
           "group by c.rfc), "
           "r as (select k.rfc, k.empresa_id, k.sucursal_id, k.cliente_id, k.cliente_sucursal_id, k.documento_cxc_id, "
           "case when d.estatus_origen = 'FAC' then coalesce((select min(f.factura_cliente_id) from facturas_clientes f "
           "where f.documento_cxc_id = k.documento_cxc_id), 0) else 0 end as factura_cliente_id, "
           "case when d.estatus_origen = 'FAC' then '2FACT' else '1NOTA' end as tipo_nota, k.banda, k.cr, k.importe, k.ct" +
           ventanas("tmr", "k.cliente_id") + ventanas("txemp", "k.cliente_id, k.empresa_id") +
           ventanas("txest", "k.cliente_id, k.empresa_id, k.sucursal_id") + ventanas("trfc", "k.rfc") +
           ", sum(k.importe) over (partition by k.rfc) as trfcsaldofinal "
           "from kept k join documentos_cxc d on d.documento_cxc_id = k.documento_cxc_id "
           "union all select x.rfc, x.empresa_id, x.sucursal_id, x.cliente_id, x.cliente_sucursal_id, x.documento_cxc_id, "
           "x.factura_cliente_id, '3NFAC', x.banda, 0, x.importe, 0" + ceros + ", 0 from (select c.rfc, d.empresa_id, "
           "d.sucursal_id, d.cliente_id, d.cliente_sucursal_id, d.documento_cxc_id, f.factura_cliente_id, " +
           banda("d.fecha_vencimiento", kCorte, kPeriodo) + " as banda, " + saldoNotaCubierta("d", abonos) +
           " as importe from facturas_clientes_documentos fd join facturas_clientes f "
           "on f.factura_cliente_id = fd.factura_cliente_id join documentos_cxc d on d.documento_cxc_id = fd.documento_id "
           "join emp on emp.empresa_id = d.empresa_id "
           "left join clientes c on c.cliente_id = d.cliente_id and c.empresa_id = d.empresa_id "
           "where coalesce(fd.estatus, '') <> 'CAN' and " + notas + porRfc +
           ") x where x.banda is not null and x.importe <> 0) "
           "select case when r.tipo_nota = '1NOTA' then 0 else r.factura_cliente_id end as fac_cliente, r.rfc, "
           "r.empresa_id, r.sucursal_id, emp.razon_social, s.nombre as estacion_nombre, r.cliente_id, "
           "r.cliente_sucursal_id, r.documento_cxc_id, case when r.tipo_nota = '3NFAC' then c.clave else 0 end "
           "as clave_cliente, nm.nombre as descripcion_cliente, "
           "nm.nombre || ' (' || (case when r.tipo_nota = '3NFAC' then c.clave else 0 end) || ')' as composite, "
           "cs.clave as clave_sucursal, left(cs.nombre, 100)::varchar(100) as descripcion_sucursal, d.fecha, "
           "d.fecha_vencimiento, case when r.tipo_nota = '3NFAC' then '     ' || coalesce(d.referencia, '') "
           "else d.referencia end as referencia, case when r.tipo_nota = '3NFAC' then ' ' else cc.concepto end "
           "as concepto, d.importe, r.factura_cliente_id, r.tipo_nota::varchar(10) as tipo_nota" + cols +
           totalesBanda() + coalesceVentanas("tmr") + coalesceVentanas("txemp") + coalesceVentanas("txest") +
           coalesceVentanas("trfc") + ", coalesce(r.trfcsaldofinal, 0) as trfcsaldofinal, 0 as suc_imp "
           "from r join documentos_cxc d on d.documento_cxc_id = r.documento_cxc_id "
           "join emp on emp.empresa_id = r.empresa_id left join sucursales s on s.sucursal_id = r.sucursal_id "
           "left join clientes c on c.cliente_id = r.cliente_id and c.empresa_id = r.empresa_id "
           "left join clientes_sucursales cs on cs.empresa_id = r.empresa_id and cs.cliente_id = r.cliente_id "
           "and cs.sucursal_id = r.cliente_sucursal_id left join conceptos_credito cc "
           "on cc.concepto_credito_id = d.concepto_credito_id "
           "cross join lateral (select case when r.tipo_nota = '3NFAC' then cs.nombre else (select nom.nombre from nom "
           "where nom.rfc is not distinct from r.rfc) end as nombre) nm "
           "order by fac_cliente, rfc, empresa_id, estacion_nombre, tipo_nota, documento_cxc_id";
}

Dataset consolidar(TdmSReportesCxC& m, bool cc, int grupo, const std::string& rfc, const DateTime& fechaCorte,
                   int periodo) {
    auto e = etiquetas(periodo);
    // An RFC made of blanks alone counts as not given. Otherwise it is bound as received, blanks
    // included.
    bool conRfc = rfc.find_first_not_of(' ') != std::string::npos;
    // With an RFC the parameters are $9 for it and $10 for the companies; without one the
    // companies move up to $9. The two calls below bind in that same order.
    std::string sql = consolidado(conRfc ? 9 : 0, conRfc ? 10 : 9, cc);
    std::vector<int32_t> empresas = rpc::CompanyReach(m).group(grupo);
    if (conRfc)
        return m.dataset(sql, grupo, periodo, fechaCorte.date(), e.b[0], e.b[1], e.b[2], e.b[3], e.b[4], rfc,
                         empresas);
    return m.dataset(sql, grupo, periodo, fechaCorte.date(), e.b[0], e.b[1], e.b[2], e.b[3], e.b[4], empresas);
}

}  // namespace

// Dates covered notes by their invoice, and counts payments cancelled only after the cut-off.
Dataset TdmSReportesCxC::getAntiguedadSaldosConsFac(int grupo, const std::string& rfc, const DateTime& fechaCorte,
                                                    int periodo, int /*usuario_id*/) {
    return reporte("getAntiguedadSaldosConsFac", true,
                   [&] { return consolidar(*this, false, grupo, rfc, fechaCorte, periodo); });
}

// Differs from getAntiguedadSaldosConsFac only in the flag, which changes which documents, covered
// notes and payments count; the columns are the same.
Dataset TdmSReportesCxC::getAntiguedadSaldosConsFacCC(int grupo, const std::string& rfc, const DateTime& fechaCorte,
                                                      int periodo, int /*usuario_id*/) {
    return reporte("getAntiguedadSaldosConsFacCC", true,
                   [&] { return consolidar(*this, true, grupo, rfc, fechaCorte, periodo); });
}

}  // namespace zf::receivables
