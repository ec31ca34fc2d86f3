// Settlement sales: the credit sales of a period and the accumulated sales per price, product and company.
#include "catalogs/nombresocio.h"
#include "core/generalutils.h"
#include "receivables/sreportescxc.h"
#include "rpc/companylist.h"
#include "security/userbranchfilter.h"

namespace zf::receivables {

namespace {

// The companies of a list ($1; empty: all, rpc::listedCompanies) and the period ($2, $3) over `alias`, applied settlements only.
std::string listadas(std::string_view alias) {
    // The copy is needed because a std::string_view cannot be joined to the literals with + in the
    // standards before C++26.
    std::string a(alias);
    // cardinality gives 0 for an empty array, where array_length would give null and the test
    // would reject all rows. The parentheses keep the "or" from swallowing the date and status
    // conditions. Both ends of the period are included. Statements using this text must bind the
    // company list, start and end as their first three arguments, and may use it several times
    // with different aliases.
    return "(cardinality($1::integer[]) = 0 or " + a + ".empresa_id = any($1)) and " + a +
           ".fecha between $2::date and $3::date and " + a + ".estatus = 'APL'";
}

}  // namespace

// Lists credit sales one by one. A customer, customer branch or group of 0 or less switches that
// filter off. `previo` additionally admits settlements in state 'CAP' next to the applied ones.
Dataset TdmSReportesCxC::getVentasCredito(int cliente, int empresa, int sucursal, int usuario, int sucursal_cliente,
                                          const DateTime& fechaInicial, const DateTime& fechaFinal, int orden,
                                          int agrupador1, int agrupador2, int agrupador3, int agrupador4,
                                          int agrupador5, bool previo) {
    return reporte("getVentasCredito", false, [&] {
        // `orden` is an index into this table, and a value outside 0 to 2 adds no order by, which
        // leaves the row order to the database.
        static const char* const kOrden[] = {" order by c.clave", " order by c.razon_social", " order by de.clave"};
        std::string filtroGrupos;
        // Group g is bound as $(7 + g), so group 1 becomes "and ($8 <= 0 or c.agrupador1 = $8)"
        // and group 5 uses $12. Because c is left joined, a positive group also removes sales
        // whose customer was not found. Adding an argument ahead of the groups means changing the
        // 7.
        for (int g = 1; g <= 5; ++g) {
            std::string n = "$" + std::to_string(7 + g);
            filtroGrupos += " and (" + n + " <= 0 or c.agrupador" + std::to_string(g) + " = " + n + ")";
        }
        // The numbers in the text, in filtroGrupos and in userBranchFilter all follow the argument
        // order at the end of this call, from cliente as $1 to previo as $13. A sale finds its
        // charge document by settlement and line; the "is null" test keeps sales that have none,
        // which the conditions on docto_actual would otherwise drop. Litres go to one of three
        // columns by product description: 40 litres of MAGNA fill "1" and leave "2" and "3" null.
        return dataset(
            "select de.clave as \"ClaveDespachador\", left(coalesce(de.nombre, '') || ' ' || "
            "coalesce(de.apellido_paterno, '') || ' ' || coalesce(de.apellido_materno, ' '), 120)::varchar "
            "as \"NombreDespachador\", v.fecha as \"FechaVenta\", v.autorizacion as \"Autorizacion\", "
            "v.ticket as \"Ticket\", s.clave as \"ClaveSucursal\", s.nombre as \"NombreSucursal\", "
            "c.clave as \"ClaveCliente\", " + catalogs::nombreCoalescido("c") + " as \"RazonSocial\", "
            "case when p.descripcion = 'MAGNA' then v.litros end as \"1\", "
            "case when p.descripcion = 'PREMIUM' then v.litros end as \"2\", "
            "case when p.descripcion = 'DIESEL' then v.litros end as \"3\", "
            "case when v.tipo_captura = '2' then v.importe else 0 end as \"ImporteOtrosProductos\", "
            "v.importe as \"ImporteTotal\", cs.clave as clave_sucursal_cliente, cs.nombre as sucursal_cliente, "
            "case when d.ajustado then '*' else ' ' end as ajustado, v.importado "
            "from liquidaciones_ventas v "
            "left join documentos_cxc d on d.liquidacion_id = v.liquidacion_id and d.renglon = v.renglon "
            "and d.tipo = 'C' "
            "left join despachadores de on de.despachador_id = v.despachador_id "
            "left join sucursales s on s.sucursal_id = v.sucursal_id "
            "left join clientes c on c.cliente_id = v.cliente_id and c.empresa_id = v.empresa_id "
            "left join clientes_sucursales cs on cs.cliente_id = v.cliente_id and cs.empresa_id = v.empresa_id "
            "and cs.sucursal_id = v.sucursal_cliente_id "
            "left join productos p on p.producto_id = v.producto_id "
            "where v.empresa_id = $2 and v.condicion_pago = 'CRED' and (v.estatus = 'APL' or ($13 and v.estatus = 'CAP')) "
            "and v.fecha between $6::date and $7::date and " +
                security::userBranchFilter("v.sucursal_id", {.sucursal = 3, .empresa = 2, .usuario = 4}) +
                " and (d.documento_cxc_id is null or d.docto_actual = 'S' or (d.docto_actual = 'N' and d.estatus = 'FAC')) "
                "and ($1 <= 0 or v.cliente_id = $1) and ($5 <= 0 or v.sucursal_cliente_id = $5) "
                + filtroGrupos + (orden >= 0 && orden <= 2 ? kOrden[orden] : ""),
            cliente, empresa, sucursal, sessionUserFor(usuario), sucursal_cliente, fechaInicial.date(),
            fechaFinal.date(), agrupador1, agrupador2, agrupador3, agrupador4, agrupador5, previo);
    });
}

// Lists the distinct prices per station, product and day, with each price broken down into its
// parts. Identical settlement lines collapse into one row, so the rows cannot be counted as sales.
Dataset TdmSReportesCxC::AcumuladoVentasDetallado(int empresa, int sucursal, int usuario, const DateTime& fechainicio,
                                                  const DateTime& fechafin) {
    return reporte("AcumuladoVentasDetallado", true, [&] {
        // porcentaje_ieps is subtracted from the price as an amount, not applied as a rate, while
        // porcentaje_iva is a rate. A price of 17.60 with 6.00 of ieps and 16 of iva gives (17.60
        // - 6.00) / 1.16 = 10.00, an iva of 1.60 and 16.00 for price plus ieps. The lateral x lets
        // the three columns reuse that one result. The station is bound as $1 and the company as
        // $2, the reverse of the method's parameters, and userBranchFilter is told so.
        return dataset(
            "select distinct l.sucursal_id, s.nombre, l.producto_id, p.descripcion, l.fecha, l.precio, "
            "l.porcentaje_ieps, x.preciopuro, x.preciopuro * l.porcentaje_iva * 0.01 as iva_preciopuro, "
            "x.preciopuro + l.porcentaje_ieps as preciopuroyieps from liquidaciones_productos l "
            "cross join lateral (select (l.precio - l.porcentaje_ieps) / (1 + l.porcentaje_iva * 0.01) as preciopuro) x "
            "left join sucursales s on s.sucursal_id = l.sucursal_id "
            "left join productos p on p.producto_id = l.producto_id "
            "where l.empresa_id = $2 and l.fecha between $4::date and $5::date and " +
                security::userBranchFilter("l.sucursal_id", {.sucursal = 1, .empresa = 2, .usuario = 3}) +
                " order by l.sucursal_id, l.producto_id, l.fecha, l.precio, l.porcentaje_ieps",
            sucursal, empresa, sessionUserFor(usuario), fechainicio.date(), fechafin.date());
    });
}

// Sums fuel sales per product and company. The net amount is taken line by line before summing
// because each line has its own iva rate.
Dataset TdmSReportesCxC::AcumuladoVentasResumenA(const std::string& empresas, const DateTime& fechainicio,
                                                 const DateTime& fechafin) {
    return reporte("AcumuladoVentasResumenA", true, [&] {
        // An importe of 1760 with 600 of ieps and 16 of iva gives 1000 net, 160 of iva and 1600
        // for net plus ieps. precio is the plain average over the lines, not weighted by litres:
        // 100 litres at 20 and 300 at 24 show 22, not 23.
        return dataset(
            "select l.producto_id, p.clave, p.descripcion, l.empresa_id, e.nombre_comercial, avg(l.precio) as precio, "
            "sum(l.litros_despachados) as litros, sum(l.importe) as total, sum(l.ieps) as ieps, "
            "sum(x.puro) as preciopuro, sum(x.puro * l.porcentaje_iva * 0.01) as iva_preciopuro, "
            "sum(x.puro) + sum(l.ieps) as preciopuroyieps from liquidaciones_productos l "
            "cross join lateral (select (l.importe - l.ieps) / (1 + l.porcentaje_iva * 0.01) as puro) x "
            "left join productos p on p.producto_id = l.producto_id "
            "left join empresas e on e.empresa_id = l.empresa_id where " + listadas("l") +
                " group by l.producto_id, p.clave, p.descripcion, l.empresa_id, e.nombre_comercial "
                "order by p.clave, l.empresa_id",
            rpc::listedCompanies(*this, empresas), fechainicio.date(), fechafin.date());
    });
}

// Sums the other products over all the listed companies together; the company is not part of the
// grouping, unlike in AcumuladoVentasResumenA.
Dataset TdmSReportesCxC::AcumuladoVentasResumenB(const std::string& empresas, const DateTime& fechainicio,
                                                 const DateTime& fechafin) {
    return reporte("AcumuladoVentasResumenB", true, [&] {
        // importe already includes the iva, so 116 with 16 of iva gives a subtotal of 100. The
        // coalesce keeps a line without iva in the subtotal: importe minus null is null, which sum
        // would skip while total still counted the line.
        return dataset(
            "select o.otro_producto_id, p.descripcion, avg(o.precio) as precio, sum(o.cantidad) as cantidad, "
            "sum(o.importe - coalesce(o.iva, 0)) as subtotal, sum(coalesce(o.iva, 0)) as iva, sum(o.importe) as total "
            "from liquidaciones_otros_productos o "
            "left join productos_otros p on p.otro_producto_id = o.otro_producto_id where " + listadas("o") +
                " group by o.otro_producto_id, p.descripcion order by p.descripcion, o.otro_producto_id",
            rpc::listedCompanies(*this, empresas), fechainicio.date(), fechafin.date());
    });
}

// Splits each company's sales into credit, card and cash. Cash is not read from anywhere but is
// what remains: a total of 1000 with 300 on credit and 200 by card leaves 500.
Dataset TdmSReportesCxC::AcumuladoVentasResumenC(const std::string& empresas, const DateTime& fechainicio,
                                                 const DateTime& fechafin) {
    return reporte("AcumuladoVentasResumenC", true, [&] {
        // "union all" is essential, since a plain union would merge two sales of the same company
        // and amount. Credits and card payments are summed per company before the joins, so that
        // several payments do not multiply the sales. `totales` leads the joins, so a company with
        // payments but no sales in the period does not appear, and one without credit or cards
        // shows 0. The four uses of `listadas` share the same three arguments.
        return dataset(
            "with ventas as (select l.empresa_id, l.importe from liquidaciones_productos l where " + listadas("l") +
                " union all select o.empresa_id, o.importe from liquidaciones_otros_productos o where " +
                listadas("o") + "), "
                "totales as (select empresa_id, sum(importe) as total from ventas group by empresa_id), "
                "creditos as (select v.empresa_id, sum(v.fac_importe) as credito from liquidaciones_ventas v where " +
                listadas("v") + " and v.condicion_pago = 'CRED' group by v.empresa_id), "
                "tarjetas as (select g.empresa_id, sum(g.importe) as tarjeta from liquidaciones_pagos g "
                "join pagos_tipos t on t.pago_tipo_id = g.pago_tipo_id and t.empresa_id = g.empresa_id "
                "and t.tarjetacredito where " + listadas("g") + " group by g.empresa_id) "
                "select t.empresa_id, e.nombre_comercial, coalesce(c.credito, 0) as credito, "
                "t.total - coalesce(c.credito, 0) - coalesce(j.tarjeta, 0) as contado, coalesce(j.tarjeta, 0) as tarjeta, "
                "t.total, t.total as totalayb from totales t "
                "left join empresas e on e.empresa_id = t.empresa_id "
                "left join creditos c on c.empresa_id = t.empresa_id "
                "left join tarjetas j on j.empresa_id = t.empresa_id order by t.empresa_id",
            rpc::listedCompanies(*this, empresas), fechainicio.date(), fechafin.date());
    });
}

}  // namespace zf::receivables
