// TdmCompras: the purchase reports.
#include "purchases/compras.h"
#include "security/userbranchfilter.h"

namespace zf::purchases {

namespace {

// Company $1, branch $2, supplier $3, user $4, period $5..$6. Lines of a visible branch grouped by
// price, amount, IEPS and rate; a group without litres divides by 1.
const std::string kListadoEmbarques = R"(
    with f as (
        select f.* from facturas_compras f
         where f.empresa_id = $1 and coalesce(f.estatus, '') <> 'CAN' and f.fecha_factura between $5::date and $6::date
           and ($3 = 0 or f.proveedor_id = $3)
           and )" + security::userBranchFilter("f.sucursal_id", {.sucursal = 2, .empresa = 1, .usuario = 4}) + R"()
    select f.serie, f.fecha_vencimiento, f.fecha_factura as fecha, s.nombre as sucursal,
           pr.descripcion as producto_descripcion, f.numero_factura, g.litros::numeric(18,4) as litros,
           ((g.importe - g.ieps) / case when g.litros > 0 then g.litros else 1 end)::numeric(18,8) as costo,
           (g.importe - g.ieps)::numeric(18,4) as importe, f.iva_productos, f.ieps, fl.flete::numeric(18,4) as flete,
           f.iva_flete, f.retencion_flete, f.total,
           (f.total - f.iva_productos - f.iva_flete + f.retencion_flete)::numeric(18,4) as "Ant",
           ((f.total - f.iva_productos - f.iva_flete + f.retencion_flete)
               / case when g.litros > 0 then g.litros else 1 end)::numeric(18,8) as "Unitario",
           e.descripcion as estatus_descripcion, p.descripcion as proveedor, g.m3::numeric(18,6) as m3,
           g.precio_unitario, fl.cuota_flete::numeric(18,8) as cuota_flete, g.cuota_ieps
      from f
      join (select d.factura_id, d.precio_unitario, d.cuota_ieps, sum(d.litros) as litros, sum(d.m3) as m3,
                   sum(d.importe) as importe, sum(d.ieps) as ieps
              from facturas_compras_det d
             where d.factura_id in (select factura_id from f) and d.tipo_concepto in ('P', 'S')
               and )" + security::userBranchFilter("d.sucursal_id", {.sucursal = 2, .empresa = 1, .usuario = 4}) + R"(
             group by d.factura_id, d.precio_unitario, d.importe, d.ieps, d.cuota_ieps) g on g.factura_id = f.factura_id
      left join (select d.factura_id, sum(d.importe) as flete, sum(d.precio_unitario) as cuota_flete
                   from facturas_compras_det d
                  where d.factura_id in (select factura_id from f) and d.tipo_concepto = 'F'
                  group by d.factura_id) fl on fl.factura_id = f.factura_id
      left join sucursales s on s.sucursal_id = f.sucursal_id
      left join productos pr on pr.producto_id = f.producto_id
      left join proveedores p on p.proveedor_id = f.proveedor_id
      left join lateral (
          select e.descripcion from estatus e
           where e.modulo_id = 'FAC' and e.estatus_id = f.estatus and e.estatus = 'AC'
           limit 1) e on true
     order by pr.descripcion, f.fecha_factura)";

// Company $1, branch $2, supplier $3, product $4, date kind $5, period $6..$7, state $8.
constexpr const char* kFacturasPagadasPendientes = R"(
    select f.tipo, s.nombre as sucursal, p.descripcion as proveedor, f.numero_factura, f.momento as fecha_captura,
           f.fecha_factura, f.fecha_vencimiento, pr.descripcion as producto, l.m3, l.litros, f.subtotal,
           f.iva_productos, f.ieps, fl.importe as flete, f.iva_flete, f.retencion_flete, f.total, ap.aplicacion_id,
           ap.clave_cuenta, ap.descripcion, ap.fecha_aplicacion,
           case when ap.fecha_aplicacion is not null then ab.fecha end as fecha_abono,
           (case when f.estatus = 'APL' and c.saldo = 0 then 'PAGADA'
                 when f.estatus = 'APL' then 'PAGADA PARCIAL'
                 else 'PENDIENTE' end)::varchar(15) as estatus,
           coalesce(c.saldo, f.total, 0) as saldo, f.total - coalesce(c.saldo, f.total, 0) as pago_aplicado,
           case when f.total = 0 then 0
                else (f.iva_flete + f.iva_productos)
                     - (f.iva_flete + f.iva_productos) * coalesce(c.saldo, f.total, 0) / f.total end as iva_pagado,
           case when f.total = 0 then 0
                else (f.iva_flete + f.iva_productos) * coalesce(c.saldo, f.total, 0) / f.total end as iva_x_pagar
      from facturas_compras f
      left join facturas_compras_det l on l.factura_id = f.factura_id and l.tipo_concepto in ('P', 'S')
      left join facturas_compras_det fl on fl.factura_id = f.factura_id and fl.tipo_concepto = 'F'
      left join productos pr on pr.producto_id = l.producto_id
      left join sucursales s on s.sucursal_id = f.sucursal_id
      left join proveedores p on p.proveedor_id = f.proveedor_id
      left join lateral (
          select d.saldo from emb_documentos d
           where d.empresa_id = f.empresa_id and d.referencia_id = f.factura_id
           order by (coalesce(d.estatus, '') = 'CAN'), d.documento_cxp_id desc
           limit 1) c on true
      left join lateral (
          select a.aplicacion_id, cb.clave_cuenta, ad.descripcion, a.fecha_aplicacion, ad.documento_cxp_id as abono
            from emb_aplicaciones a
            join emb_aplicaciones_doctos la on la.aplicacion_id = a.aplicacion_id and la.naturaleza = 'A'
                                          and la.tipo_aplicacion = 'A'
            join emb_documentos ad on ad.documento_cxp_id = la.documento_cxp_id
            left join cuentas_bancarias cb on cb.cuenta_bancaria_id = ad.cuenta_bancaria_id
           where a.aplicacion_id = (
                 select max(lc.aplicacion_id) from emb_aplicaciones_doctos lc
                   join emb_aplicaciones ac on ac.aplicacion_id = lc.aplicacion_id and ac.estatus = 'AC'
                   join emb_documentos dc on dc.documento_cxp_id = lc.documento_cxp_id
                  where dc.empresa_id = f.empresa_id and dc.referencia = f.referencia and dc.tipo = 'C'
                    and coalesce(dc.estatus, '') <> 'CAN')) ap on true
      left join lateral (
          select ad.fecha
            from emb_aplicaciones_doctos la
            join emb_documentos ad on ad.documento_cxp_id = la.documento_cxp_id
           where la.naturaleza = 'A' and la.tipo_aplicacion = 'A'
             and la.aplicacion_id = (
                 select max(lc.aplicacion_id) from emb_aplicaciones_doctos lc
                   join emb_documentos dc on dc.documento_cxp_id = lc.documento_cxp_id
                  where dc.empresa_id = f.empresa_id and dc.referencia = f.referencia and dc.tipo = 'C')
           order by (ad.documento_cxp_id = ap.abono) desc, ad.documento_cxp_id
           limit 1) ab on true
     where f.empresa_id = $1 and coalesce(f.estatus, '') <> 'CAN'
       and ($3 <= 0 or f.proveedor_id = $3) and ($2 <= 0 or f.sucursal_id = $2)
       and ($4 <= 0 or exists (select 1 from facturas_compras_det x
                                where x.factura_id = f.factura_id and x.tipo_concepto in ('P', 'S') and x.producto_id = $4))
       and case $5 when 1 then f.fecha_factura between $6::date and $7::date
                   when 2 then f.fecha_vencimiento between $6::date and $7::date
                   when 3 then ap.fecha_aplicacion::date between $6::date and $7::date
                   else false end
       and case $8 when 'APL' then f.estatus = 'APL' when 'PEN' then coalesce(f.estatus, '') <> 'APL' else true end
     order by s.nombre, p.descripcion, f.numero_factura)";

}  // namespace

// The query first picks the company's uncancelled invoices of the period, then joins their 'P' and
// 'S' lines in groups. An invoice without such a line drops out, while one without freight stays
// with null freight columns. The amount is part of the group key, so lines merge only when price,
// amount, IEPS and rate all agree: two equal lines of 500 litres become one row of 1000. An
// invoice with several groups repeats its total, taxes and freight on each row, so those columns
// must not be added up over the list.
Dataset TdmCompras::obtenerListadoEmbarques(int empresaId, int sucursalId, int proveedorId, int usuarioId,
                                            const DateTime& fechaini, const DateTime& fechafin) {
    return guarded("Error en TdmCompras.obtenerListadoEmbarques ", [&] {
        // This comes before the query because usuarioId, bound as $4, then decides through both
        // branch filters which invoices and which lines are read.
        visibleUser(usuarioId);
        // Only a supplier of exactly 0 lifts that filter; a negative id is searched for as it
        // stands. For a group of 10000 litres, amount 205000 and IEPS 5000, costo is 200000 /
        // 10000 = 20. "Ant" takes both VAT figures off the total and puts the freight retention
        // back: 240000 - 32000 - 800 + 200 = 207400, and "Unitario" divides that by the group's
        // litres, giving 20.74. Arguments are bound by position, $1 to $6.
        return dataset(kListadoEmbarques, empresaId, sucursalId, proveedorId, usuarioId, fechaini, fechafin);
    });
}

// Branch, supplier and product ids of 0 or less lift their filters. tipoFecha chooses the date
// held to the period: 1 the invoice date, 2 the due date, 3 the date of the payment's application;
// another value returns no rows. With 3, an invoice without an application drops out, since its
// date is null. estado "APL" or "PEN" narrows the list, and another text keeps both kinds. The
// product filter only asks that the invoice contain the product, so its other product lines are
// listed too.
Dataset TdmCompras::obtenerRepFacturasPagadasPendientes(int empresaId, int sucursalId, int proveedorId,
                                                        int productoId, int tipoFecha, const DateTime& fechaini,
                                                        const DateTime& fechafin, const std::string& estado) {
    // The balance comes from the invoice's newest document that is not cancelled; a cancelled one
    // serves only when there is no other, because false sorts before true. Without a document the
    // whole total counts as owed. VAT is split in proportion: with a total of 1160, VAT of 160 and
    // a balance of 290, iva_x_pagar is 160 * 290 / 1160 = 40, iva_pagado is 120 and pago_aplicado
    // is 870. A total of 0 gives 0 for both VAT parts, which avoids the division.
    return guarded("Error en TdmCompras.obtenerRepFacturasPagadasPendientes ", [&] {
        // The payment columns come from the highest active application that holds a live 'C'
        // document with the invoice's reference, and fecha_abono prefers the date of that same
        // payment document. Several product lines, freight lines or payment documents give an
        // invoice several rows, so its totals repeat.
        return dataset(kFacturasPagadasPendientes, empresaId, sucursalId, proveedorId, productoId, tipoFecha,
                       fechaini, fechafin, estado);
    });
}

}  // namespace zf::purchases
