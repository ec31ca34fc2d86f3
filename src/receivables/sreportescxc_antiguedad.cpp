// Aging of receivables: the open balance of each customer, branch, document or taxpayer at a cut-off
// date, spread into the current band and four overdue bands of P days each.
#include "catalogs/nombresocio.h"
#include "receivables/sreportescxc.h"

namespace zf::receivables {

namespace {

std::string p(int n) { return "$" + std::to_string(n); }

// The cut-off rules shared by every aging report; `c` is the number of the bound cut-off date.
std::string corteDocumento(std::string_view d, int c) { return std::string(d) + ".fecha <= " + p(c) + "::date"; }
// Null and 1899-12-30 both mean "no payment date".
std::string cortePago(std::string_view d, int c) {
    std::string f = std::string(d) + ".fecha_pago";
    return "(" + f + " is null or " + f + " = date '1899-12-30' or " + f + " >= " + p(c) + "::date)";
}
std::string corteMovimiento(std::string_view m, int c) {
    return std::string(m) + ".fecha_documento <= " + p(c) + "::date";
}
std::string tipoMovimiento(std::string_view m) {
    return "coalesce(" + std::string(m) + ".tipo_movto, '') not in ('AJUST', 'ERROR')";
}
std::string conImporte(std::string_view m) {
    std::string a(m);
    return "(coalesce(" + a + ".cargos, 0) <> 0 or coalesce(" + a + ".abonos, 0) <> 0)";
}
std::string ajusteSuperado(std::string_view d) {
    std::string a(d);
    return "(coalesce(" + a + ".estatus, '') = 'AJU' and coalesce(" + a + ".docto_actual, '') = 'N')";
}
// A document without origin is not taken as a non-invoice either.
std::string noEsDocumentoFactura(std::string_view d) { return "upper(" + std::string(d) + ".estatus_origen) <> 'FAC'"; }
std::string corteFactura(std::string_view f, int c) {
    std::string a(f);
    return "(" + a + ".fecha_captura <= " + p(c) + "::date and (coalesce(" + a + ".estatus, '') <> 'CAN' or " + a +
           ".fecha_cancelacion > " + p(c) + "::date))";
}
std::string corteAbonoFactura(std::string_view a, int c) {
    std::string x(a);
    return "(" + x + ".fecha <= " + p(c) + "::date and (coalesce(" + x + ".estatus, '') <> 'CAN' or " + x +
           ".fecha_cancelacion > " + p(c) + "::date))";
}
// The note's importe less the invoice payments over it that `regla` (a condition on alias fa) counts.
std::string saldoNotaCubierta(std::string_view n, const std::string& regla) {
    std::string a(n);
    return "(coalesce(" + a + ".importe, 0) - coalesce((select sum(fa.abono) from facturas_abonos fa "
           "where fa.documento_cxc_id = " + a + ".documento_cxc_id and " + regla + "), 0))";
}
// Band 1 current (due on or after C), 2 to 5 overdue by P days each; null without due date.
std::string banda(std::string_view vence, int c, int periodo) {
    std::string v(vence), dias = "(" + p(c) + "::date - " + v + ")", pp = p(periodo);
    return "(case when " + v + " is null then null when " + v + " >= " + p(c) + "::date then 1 when " + dias +
           " <= " + pp + " then 2 when " + dias + " <= 2 * " + pp + " then 3 when " + dias + " <= 3 * " + pp +
           " then 4 else 5 end)";
}

// The summaries bind $1 empresa, $2 periodo, $3 fechaCorte, $4 esCliente and $5 cliente when given.
constexpr int kEmpresa = 1, kPeriodo = 2, kCorte = 3, kEsCliente = 4, kCliente = 5;

enum class FiltroDocumento { AjusteSuperado, DocumentoFactura };

// Rows (cliente_id, cliente_sucursal_id, banda, importe, superado) of what a summary adds up: the
// counted movements and, for the invoice-aware summaries, the covered notes' balances.
std::string contados(FiltroDocumento filtro, bool cliente) {
    std::string porCliente = cliente ? " and d.cliente_id = " + p(kCliente) : "";
    std::string sql =
        "select d.cliente_id, m.cliente_sucursal_id, " + banda("d.fecha_vencimiento", kCorte, kPeriodo) +
        " as banda, coalesce(m.cargos, 0) - coalesce(m.abonos, 0) as importe, " + ajusteSuperado("d") +
        " as superado from documentos_movtos m join documentos_cxc d on d.documento_cxc_id = m.documento_cxc_id "
        "where m.empresa_id = $1 and d.empresa_id = $1" + porCliente + " and " + conImporte("m") + " and " +
        corteDocumento("d", kCorte) + " and " + cortePago("d", kCorte) + " and " + corteMovimiento("m", kCorte) +
        " and " + tipoMovimiento("m");
    if (filtro == FiltroDocumento::DocumentoFactura) {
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

// The band sums of `x` grouped by `grupo`.
std::string sumas(const std::string& grupo, const std::string& donde) {
    std::string sql = "select " + grupo;
    static const char* const kBandas[] = {"alcorriente", "rango1", "rango2", "rango3", "rango4"};
    for (int b = 0; b < 5; ++b)
        sql += ", sum(case when x.banda = " + std::to_string(b + 1) + " then x.importe else 0 end) as " + kBandas[b];
    return sql + ", sum(x.importe) as saldofinal from x" + donde + " group by " + grupo;
}

// The 30 summary columns over the sums `fuente` (as s) and the customer c, portfolio type and executives.
std::string filaResumen(const std::string& fuente, const std::string& clave, const std::string& nombre, const std::string& sucursal,
                        const std::string& escliente) {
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
    std::string donde = filtro == FiltroDocumento::AjusteSuperado ? " where not x.superado" : "";
    return "with x as (" + contados(filtro, cliente) + "), s as (" +
           sumas("x.cliente_id, x.cliente_sucursal_id", donde) + ") " +
           filaResumen("s", "cs.clave", "cs.nombre", "s.cliente_sucursal_id", p(kEsCliente) + "::boolean") +
           "left join clientes_sucursales cs on cs.empresa_id = $1 and cs.cliente_id = s.cliente_id "
           "and cs.sucursal_id = s.cliente_sucursal_id order by cliente_id, clave";
}

// One row per customer, and one per keyed branch of customers with more than one branch key.
std::string porSocio(FiltroDocumento filtro, bool cliente) {
    std::string socio = filtro == FiltroDocumento::AjusteSuperado ? " where not x.superado" : "";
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

// A summary statement bound as the summaries bind it: `cliente` only when it selects one customer.
Dataset resumen(TdmSReportesCxC& m, const std::string& sql, int empresa, int cliente, const DateTime& fechaCorte,
                int periodo, bool esCliente) {
    if (cliente > 0) return m.dataset(sql, empresa, periodo, fechaCorte.date(), esCliente, cliente);
    return m.dataset(sql, empresa, periodo, fechaCorte.date(), esCliente);
}

}  // namespace

bool TdmSReportesCxC::ExisteConfiguracionReporteResumenVentas(int empresaId) {
    setCloseSession(true);
    return guarded("Error en TdmSReportesCxC.ExisteConfiguracionReporteResumenVentas. ", [&] {
        return db().value<bool>("select coalesce((select c.id from configuracion_resumen_ventas c "
                                "where c.empresa_id = $1 order by c.id limit 1), 0) > 0",
                                empresaId);
    });
}

Dataset TdmSReportesCxC::fntGetAntiguedadSaldos(int empresa, int cliente, const DateTime& fechaCorte, int periodo,
                                                bool esCliente, int /*usuario_id*/) {
    return reporte("fntGetAntiguedadSaldos", true, [&] {
        return resumen(*this, porSucursal(FiltroDocumento::AjusteSuperado, cliente > 0), empresa, cliente,
                       fechaCorte, periodo, esCliente);
    });
}

Dataset TdmSReportesCxC::fntGetAntiguedadSaldosXSocio(int empresa, int cliente, const DateTime& fechaCorte,
                                                      int periodo, bool esCliente, int /*usuario_id*/) {
    return reporte("fntgetAntiguedadSaldosXSocio", true, [&] {
        return resumen(*this, porSocio(FiltroDocumento::AjusteSuperado, cliente > 0), empresa, cliente, fechaCorte,
                       periodo, esCliente);
    });
}

Dataset TdmSReportesCxC::fntGetAntiguedadSaldosXSocioSaldoFacturas(int empresa, int cliente,
                                                                   const DateTime& fechaCorte, int periodo,
                                                                   bool esCliente, int /*usuario_id*/) {
    return reporte("fntGetAntiguedadSaldosXSocioSaldoFacturas", true, [&] {
        return resumen(*this, porSocio(FiltroDocumento::DocumentoFactura, cliente > 0), empresa, cliente,
                       fechaCorte, periodo, esCliente);
    });
}

Dataset TdmSReportesCxC::fntGetAntiguedadSaldosXSucursalSaldoFacturas(int empresa, int cliente,
                                                                      const DateTime& fechaCorte, int periodo,
                                                                      bool esCliente, int /*usuario_id*/) {
    return reporte("fntGetAntiguedadSaldosXSucursalSaldoFacturas", true, [&] {
        return resumen(*this, porSucursal(FiltroDocumento::DocumentoFactura, cliente > 0), empresa, cliente,
                       fechaCorte, periodo, esCliente);
    });
}

}  // namespace zf::receivables
