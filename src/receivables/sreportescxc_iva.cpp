// How the VAT of customer charges is collected through applications: what each application collected, and
// what is still to collect at a date. Amounts are exact sums, so a charge is "COBRADO" only when its
// applications add up to its amount.
#include "catalogs/nombresocio.h"
#include "receivables/sreportescxc.h"

namespace zf::receivables {

namespace {

// What charge `g` had applied and the VAT collected by the end of the day of application `ap` (none
// when `ap` is null): `z.aplicado_afecha`, `z.iva_cobrado`.
constexpr const char* kAFecha =
    " cross join lateral (select coalesce(sum(l.aplicado), 0) as aplicado_afecha, "
    "coalesce(sum(l.iva), 0) as iva_cobrado from aplicaciones_documentos l "
    "join aplicaciones la on la.aplicacion_id = l.aplicacion_id "
    "where l.documento_cxc_id = g.documento_cxc_id and la.fecha_aplicacion <= ap.fecha_aplicacion) z";

// The charge's figures shared by both reports, after `razon_social`.
std::string cargo() {
    // Expects the charge as g and its customer as c in the calling statement. A charge may have
    // several invoices; the one with the highest id gives the date, so with invoices 15 and 22 it
    // is that of 22. "limit 1" also keeps the subselect to a single value, and a charge without an
    // invoice gets null.
    return "left(" + catalogs::nombreCoalescido("c") + ", 220)::varchar(220) as razon_social, "
           "g.referencia as referencia_cargo, g.fecha as fecha_venta, "
           "(select fc.fecha from facturas_clientes fc where fc.documento_cxc_id = g.documento_cxc_id "
           "and fc.empresa_id = g.empresa_id order by fc.factura_cliente_id desc limit 1) as fecha_factura, "
           "g.fecha_vencimiento, g.subtotal, g.iva, g.ieps";
}

// Reads z, so the statement must also include kAFecha. For a charge of 1000, 0 applied is
// 'PENDIENTE', 400 is 'COBRO PARCIAL', and 1000 or more is 'COBRADO'. The zero test has to come
// first, because 0 is also less than the amount.
constexpr const char* kEstado =
    "case when z.aplicado_afecha = 0 then 'PENDIENTE' when z.aplicado_afecha < g.importe then 'COBRO PARCIAL' "
    "else 'COBRADO' end as estatus";

}  // namespace

// Note the order of the dates: fecha is the end of the range and fechaini its start. The joins to
// the application and to the charge are inner ones, so a credit without an application in the
// range gives no row.
Dataset TdmSReportesCxC::fntIVACobrado(int empresa_id, const DateTime& fecha, const DateTime& fechaini) {
    return guarded("TdmSReportesCxC.fntIVACobrado. ", [&] {
        // Goes from each credit to its distinct applications, then to the charges each one paid. y
        // is what this credit put into the application, x what the charge received in it from any
        // credit, and z what the charge had accumulated by then. A credit of 1000 that put 600
        // into the application shows 400 in saldopendientea, without regard to its other
        // applications. A charge with VAT of 160 and 64 collected shows 96 in iva_por_cobrar.
        // cobro_aplicado is filled only for credits in status 'PAR'.
        return dataset(
            "select row_number() over (partition by a.referencia, ap.aplicacion_id order by g.documento_cxc_id) as r, "
            "ap.aplicacion_id, ap.aplicacion_id as referencia_aplicacion, ap.fecha_aplicacion, "
            "cb.clave_cuenta as cuentabancaria, a.referencia as referencia_abono, a.fecha as fecha_cobro, "
            "a.importe as importea, x.aplicado as importe_aplicado, a.importe - y.propio as saldopendientea, " +
                cargo() +
                ", g.estatus as estatusa, ap.fecha_aplicacion as fecha_aplicacion_cobro, g.importe as total, g.saldo, "
                "case when a.estatus = 'PAR' then y.propio end as cobro_aplicado, z.iva_cobrado, "
                "g.iva - z.iva_cobrado as iva_por_cobrar, g.documento_cxc_id, z.aplicado_afecha, " +
                kEstado +
                ", g.importe - z.aplicado_afecha as saldo_calculado from documentos_cxc a "
                "join lateral (select distinct p.aplicacion_id from aplicaciones_documentos p "
                "where p.documento_cxc_id = a.documento_cxc_id and p.naturaleza = 'A') pa on true "
                "join aplicaciones ap on ap.aplicacion_id = pa.aplicacion_id "
                "and ap.fecha_aplicacion between $3::timestamp and $2::timestamp "
                "cross join lateral (select coalesce(sum(p.aplicado), 0) as propio from aplicaciones_documentos p "
                "where p.aplicacion_id = ap.aplicacion_id and p.documento_cxc_id = a.documento_cxc_id) y "
                "join lateral (select q.documento_cxc_id, sum(q.aplicado) as aplicado from aplicaciones_documentos q "
                "where q.aplicacion_id = ap.aplicacion_id and q.naturaleza = 'C' group by q.documento_cxc_id) x on true "
                "join documentos_cxc g on g.documento_cxc_id = x.documento_cxc_id and g.estatus in ('PAR', 'APL')" +
                kAFecha +
                " left join clientes c on c.cliente_id = g.cliente_id "
                "left join cuentas_bancarias cb on cb.cuenta_bancaria_id = a.cuenta_bancaria_id "
                "where a.empresa_id = $1 and a.tipo = 'A' and a.docto_actual = 'S' and a.estatus in ('PAR', 'APL') "
                "order by ap.aplicacion_id, a.documento_cxc_id, g.documento_cxc_id",
            empresa_id, fecha, fechaini);
    });
}

// A line of the charge in an application dated after `fecha`, like a charge never applied, gives one row
// with empty application and credit values.
Dataset TdmSReportesCxC::fntIVAXCobrar(int empresa_id, const DateTime& fecha, [[maybe_unused]] const DateTime& fechaini) {
    // Starts from the charge, the reverse of fntIVACobrado, because charges nobody has paid must
    // appear too. The date limit on applications sits in the join and not in the "where", where it
    // would remove those charges.
    return guarded("TdmSReportesCxC.fntIVAXCobrar. ", [&] {
        // Each row is judged at the date of its own application, and the "where" drops it once the
        // charge is covered, so 'COBRADO' does not appear here. A charge of 1160 with VAT of 160,
        // after one application of 580 with VAT of 80, shows 'COBRO PARCIAL', 80 of VAT and 580 of
        // saldo_calculado still to collect. Without an application z is 0, which gives 'PENDIENTE'
        // and the full VAT. saldo subtracts only the row's application, while saldo_calculado
        // subtracts all up to its date. An application with several credits gives a row for each.
        return dataset(
            std::string("select ") + kEstado +
                ", row_number() over (partition by g.referencia, ap.aplicacion_id order by a.documento_cxc_id) as r, "
                "g.documento_cxc_id as doc, case when ap.aplicacion_id is not null then g.documento_cxc_id end as docs, "
                "ap.aplicacion_id, a.documento_cxc_id as documentoa, g.documento_cxc_id as documentoc, "
                "a.referencia as referencia_abono, cb.clave_cuenta as cuentabancaria, a.importe as importea, "
                "ap.fecha_aplicacion, " + cargo() +
                ", ap.aplicacion_id as referencia_aplicacion, a.fecha as fecha_cobro, g.importe as total, "
                "case when g.estatus in ('CAP', 'TRA', 'IMP') then g.importe "
                "when g.estatus in ('PAR', 'APL') then g.importe - l.aplicado end as saldo, "
                "case when g.estatus in ('CAP', 'TRA', 'IMP') then 0 "
                "when g.estatus in ('PAR', 'APL') then l.aplicado end as cobro_aplicado, "
                "coalesce(l.aplicado, 0) as importe_aplicado, z.iva_cobrado, g.iva - z.iva_cobrado as iva_por_cobrar, "
                "z.aplicado_afecha, g.importe - z.aplicado_afecha as saldo_calculado "
                "from documentos_cxc g "
                "left join lateral (select q.aplicacion_id, sum(q.aplicado) as aplicado from aplicaciones_documentos q "
                "where q.documento_cxc_id = g.documento_cxc_id and q.naturaleza = 'C' group by q.aplicacion_id) lq "
                "on true "
                "left join aplicaciones ap on ap.aplicacion_id = lq.aplicacion_id "
                "and ap.fecha_aplicacion <= $2::timestamp "
                "left join lateral (select lq.aplicado where ap.aplicacion_id is not null) l on true "
                "left join aplicaciones_documentos lc on lc.aplicacion_id = ap.aplicacion_id and lc.naturaleza = 'A' "
                "left join documentos_cxc a on a.documento_cxc_id = lc.documento_cxc_id "
                "left join cuentas_bancarias cb on cb.cuenta_bancaria_id = a.cuenta_bancaria_id "
                "left join clientes c on c.cliente_id = g.cliente_id" +
                kAFecha +
                " where g.empresa_id = $1 and g.tipo = 'C' and g.docto_actual = 'S' "
                "and g.estatus not in ('CAN', 'AJU') and g.fecha <= $2::timestamp "
                "and (g.fecha_pago is null or g.fecha_pago = '1899-12-30' or g.fecha_pago >= $2::timestamp) "
                "and z.aplicado_afecha < g.importe "
                "order by g.fecha, coalesce(ap.aplicacion_id, 0), g.documento_cxc_id, a.documento_cxc_id",
            empresa_id, fecha);
    });
}

}  // namespace zf::receivables
