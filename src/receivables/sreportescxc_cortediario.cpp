// The station daily cut: general figures, breakdown by payment, other products and fuel.
#include "receivables/sreportescxc.h"

namespace zf::receivables {

namespace {

// The branch of the daily cut over `alias`: the given one, or with 0 the user's branches of the company
// (the superuser too). $1 company, $2 branch, $3 user.
std::string sucursalCorte(std::string_view alias) {
    // The placeholder numbers are fixed in the text, so each query that uses this must bind
    // company, branch and user as its first three parameters. With branch 0, a user without rows
    // in usuarios_sucursales for the company gets no data. The outer parentheses keep the "or"
    // from breaking loose when the caller adds further conditions.
    std::string a(alias);
    return "(($2 <> 0 and " + a + ".sucursal_id = $2) or ($2 = 0 and " + a +
           ".sucursal_id in (select us.sucursal_id from usuarios_sucursales us where us.usuario_id = $3 "
           "and us.empresa_id = $1)))";
}

// The day's settlement rows of `alias`: company, day ($4), branch, and with the preview ($5) captured
// settlements beside the applied ones.
std::string delDia(std::string_view alias) {
    // Takes up $1 to $5, so a query's own parameters begin at $6. Settlements in a status other
    // than APL or CAP are not counted, with or without the preview.
    std::string a(alias);
    return a + ".empresa_id = $1 and " + a + ".fecha = $4::date and " + sucursalCorte(alias) + " and (" + a +
           ".estatus = 'APL' or ($5 and " + a + ".estatus = 'CAP'))";
}

// Sales lines that are not jar tests ($6 the JARR value).
std::string sinJarreos(std::string_view alias) {
    // With "is distinct from" a line whose condicion_pago is null stays in the sales; a plain "<>"
    // would drop it.
    return std::string(alias) + ".condicion_pago is distinct from $6";
}

}  // namespace

// Returns a single row even on a day without movements, since each figure is a subquery of its own
// coalesced to 0. The preview flag affects the settlement figures but not the deposits, which have
// their own status test.
Dataset TdmSReportesCxC::rptCorteDiarioDatosGenerales(int empresa, int sucursal, int usuario, const DateTime& fecha,
                                                      bool Previo) {
    return reporte("rptCorteDiarioDatosGenerales", true, [&] {
        // Left without its closing parenthesis so that each use can add a condition on
        // fecha_envio. Deposits with a null estatus are counted.
        std::string deposito = "select coalesce(sum(d.importe), 0) from depositos d where d.empresa_id = $1 and " +
                               sucursalCorte("d") + " and d.fecha_operacion = $4::date and d.estatus is distinct from 'CAN'";
        // Deposits of the day's operation are split by when they were sent: 1000 sent the same day
        // and 400 sent the next give depositos_dia 1000 and depositos 400.
        return dataset("select (select coalesce(sum(o.importe), 0) from liquidaciones_otros_productos o where " +
                           delDia("o") + ") as total_otros_productos, "
                           "(select coalesce(sum(v.importe), 0) from liquidaciones_ventas v where " + delDia("v") +
                           " and " + sinJarreos("v") + ") as ventas_credito, (" + deposito +
                           " and d.fecha_envio = $4::date) as depositos_dia, (" + deposito +
                           " and d.fecha_envio <> $4::date) as depositos",
                       empresa, sucursal, sessionUserFor(usuario), fecha.date(), Previo, jarreo(empresa));
    });
}

Dataset TdmSReportesCxC::rptCorteDiarioDesgloceOperacion(int empresa, int sucursal, int usuario, const DateTime& fecha,
                                                         bool Previo) {
    return reporte("rptCorteDiarioDesgloceOperacion", true, [&] {
        // The second half puts pago_concepto_id in the column named pago_tipo_id, so the same
        // number can refer to either catalogue. The left joins keep amounts whose catalogue row is
        // absent, with a null description. The order is given by position because the halves use
        // different column names.
        return dataset("select p.pago_tipo_id::integer as pago_tipo_id, left(t.descripcion, 50)::varchar as descripcion, "
                       "sum(p.importe) as importe from liquidaciones_pagos p "
                       "left join pagos_tipos t on t.pago_tipo_id = p.pago_tipo_id and t.empresa_id = p.empresa_id "
                       "where " + delDia("p") + " group by p.pago_tipo_id, t.descripcion "
                       "union "
                       "select v.pago_concepto_id::integer, left(c.descripcion, 50)::varchar, sum(v.importe) "
                       "from liquidaciones_ventas v "
                       "left join pagos_conceptos c on c.pago_concepto_id = v.pago_concepto_id and c.empresa_id = v.empresa_id "
                       "where " + delDia("v") + " and " + sinJarreos("v") + " group by v.pago_concepto_id, c.descripcion "
                       "order by 1, 2",
                       empresa, sucursal, sessionUserFor(usuario), fecha.date(), Previo, jarreo(empresa));
    });
}

Dataset TdmSReportesCxC::rptCorteDiarioDetalleOtrosProductos(int empresa, int sucursal, int usuario,
                                                             const DateTime& fecha, bool Previo) {
    return reporte("rptCorteDiarioDetalleOtrosProductos", false, [&] {
        // Only five values are bound, as this query does not filter jar tests and has no $6. The
        // price is part of the grouping, so a product sold at two prices gives two rows. A line
        // without VAT counts its full importe as subtotal: 116 with 16 of iva adds 100, and 116
        // with null adds 116.
        return dataset("select o.otro_producto_id, p.descripcion, o.precio, sum(o.importe) as importe, "
                       "sum(o.cantidad) as cantidad, sum(o.importe - coalesce(o.iva, 0)) as subtotal, "
                       "sum(coalesce(o.iva, 0)) as total_iva from liquidaciones_otros_productos o "
                       "left join productos_otros p on p.otro_producto_id = o.otro_producto_id "
                       "where " + delDia("o") + " "
                       "group by o.otro_producto_id, p.descripcion, o.precio order by o.otro_producto_id, o.precio",
                       empresa, sucursal, sessionUserFor(usuario), fecha.date(), Previo);
    });
}

// The subtotal takes the VAT out at the lines' own rate (8 % at border stations); a line without a
// rate counts at 16 %.
Dataset TdmSReportesCxC::rptCorteDiarioDetalleProductos(int empresa, int sucursal, int usuario, const DateTime& fecha,
                                                        bool Previo) {
    return reporte("rptCorteDiarioDetalleProductos", true, [&] {
        // Jar tests are taken off the dispensed amounts of the same product and price. With 590
        // litres for 11800, jar tests of 10 litres for 200 and ieps of 600, the row shows 580
        // litres and 11600, and 11000 is the amount divided to get the subtotal. The coalesce on j
        // matters because most joins without a jar test would otherwise yield null. total_iva and
        // total_ieps are the settlement sums, not reduced by the jar tests.
        return dataset("with ventas as (select l.producto_id, l.precio, sum(l.litros_despachados) as litros, "
                       "sum(l.importe) as importe, sum(l.iva) as iva, sum(l.ieps) as ieps, "
                       "max(coalesce(l.porcentaje_iva, 16)) as porcentaje_iva from liquidaciones_productos l "
                       "where " + delDia("l") + " group by l.producto_id, l.precio), "
                       "jarreos as (select v.producto_id, v.precio, sum(v.litros) as litros, sum(v.importe) as importe "
                       "from liquidaciones_ventas v where " + delDia("v") + " and v.condicion_pago = $6 "
                       "group by v.producto_id, v.precio) "
                       "select p.descripcion as nombreproducto, x.litros - coalesce(j.litros, 0) as litros, x.precio, "
                       "x.producto_id, x.importe - coalesce(j.importe, 0) as importe, x.iva as total_iva, "
                       "x.ieps as total_ieps, (x.importe - coalesce(j.importe, 0) - coalesce(x.ieps, 0)) / "
                       "(1 + x.porcentaje_iva / 100) as subtotal from ventas x "
                       "left join jarreos j on j.producto_id = x.producto_id and j.precio = x.precio "
                       "left join productos p on p.producto_id = x.producto_id order by x.producto_id, x.precio",
                       empresa, sucursal, sessionUserFor(usuario), fecha.date(), Previo, jarreo(empresa));
    });
}

}  // namespace zf::receivables
