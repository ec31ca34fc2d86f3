// TdmCortes: the shift and day cut report, and the portfolio types its credit split rests on.
#include <array>

#include "core/generalutils.h"
#include "organisation/sparametros.h"
#include "rpc/module.h"
#include "rpc/registry.h"
#include "rpc/companyreach.h"

namespace zf::station {

namespace {

// Parameters of the report's statement: $1 company, $2 branches, $3 day, $4 shift, $5 preview, $6 first
// day of the lines read (the month's first with the accumulated block), $7 the accumulated block. The
// jarreo concept (the company's JARR) is read inside it, not in a round trip of its own.
std::string filtro(const std::string& a) {
    // Written for the alias a, so the four sources share one rule for which lines count. With $5
    // false only APL lines pass; with it true CAP ones do as well. A shift of zero or less lets
    // every shift through. The parentheses around each "or" matter: they keep it from swallowing
    // the "and" conditions beside it, including those the sales source appends.
    return a + ".empresa_id = $1 and " + a + ".sucursal_id = any($2) and " + a + ".fecha between $6 and $3 and (" + a +
           ".estatus = 'APL' or ($5 and " + a + ".estatus = 'CAP')) and ($4 <= 0 or " + a + ".turno_id = $4)";
}

// Each source's lines are summed by their ids alone (branch, day flag, product or type, price, customer), and
// only those few sums are joined to the catalogs. Classes: 1 fuel (and the jarreo notes deducted from it),
// 2 other products, 3 payments, 4 credit notes; integers and flags, not texts, so that the grouping and
// the sections that follow compare cheaply.
std::string consulta() {
    // A piece of SQL, not a value: it is joined into the statement twice, once to select the
    // jarreo notes and once to class them. The two must stay the same, or a note could be read and
    // then given no class, which drops it.
    const std::string jarreo = organisation::parametroEmpresaSql("$1", "'JARR'");
    // lineas sums each source, grupos folds those sums into the day and, with $7, the period, and
    // the list f turns a group into its rows: five for a day's credit, one for a fuel. 1,000
    // litres at 20 with 50 jarreo litres at that price give 950 litres and importe 19,000; a group
    // holding only jarreo is dropped by the having clause. Portfolio rows carry their amount in
    // precio and 0 in importe, so adding up importe counts credit once. Accumulated rows take
    // branch id 10000, which sorts them after branches with lower ids.
    return R"(
        with lineas as (
            select 1 as clase, false as jarreo, c.sucursal_id, c.hoy, c.producto_id as id,
                   p.descripcion::text as descripcion, c.precio::numeric as precio, null::integer as cartera,
                   c.litros::numeric as cantidad, c.importe
              from (select lp.sucursal_id, lp.fecha = $3 as hoy, lp.producto_id, lp.precio,
                           sum(lp.litros_despachados) as litros, sum(lp.importe) as importe
                      from liquidaciones_productos lp
                     where )" + filtro("lp") + R"(
                     group by lp.sucursal_id, lp.fecha = $3, lp.producto_id, lp.precio) c
              join productos p on p.producto_id = c.producto_id and p.empresa_id = $1
            union all
            select 2, false, o.sucursal_id, o.hoy, o.otro_producto_id, po.descripcion, o.precio, null, o.cantidad,
                   o.importe
              from (select lo.sucursal_id, lo.fecha = $3 as hoy, lo.otro_producto_id, lo.precio,
                           sum(lo.cantidad) as cantidad, sum(lo.importe) as importe
                      from liquidaciones_otros_productos lo
                     where )" + filtro("lo") + R"(
                     group by lo.sucursal_id, lo.fecha = $3, lo.otro_producto_id, lo.precio) o
              join productos_otros po on po.otro_producto_id = o.otro_producto_id and po.empresa_id = $1
            union all
            select 3, false, g.sucursal_id, g.hoy, g.pago_tipo_id, pt.descripcion, null, null, null, g.importe
              from (select lg.sucursal_id, lg.fecha = $3 as hoy, lg.pago_tipo_id, sum(lg.importe) as importe
                      from liquidaciones_pagos lg
                     where )" + filtro("lg") + R"(
                     group by lg.sucursal_id, lg.fecha = $3, lg.pago_tipo_id) g
              left join pagos_tipos pt on pt.pago_tipo_id = g.pago_tipo_id
            union all
            select t.clase, t.clase = 1, v.sucursal_id, v.hoy, null, p.descripcion, v.precio,
                   case when tc.descripcion = 'TPV CLIENTES' then 1 when tc.descripcion = 'CREDITO' then 2
                        when tc.descripcion = 'PREPAGO' then 3 when tc.descripcion is not null then 4 end,
                   v.litros, v.importe
              from (select lv.sucursal_id, lv.fecha = $3 as hoy, lv.producto_id, lv.precio, lv.cliente_id,
                           lv.condicion_pago, sum(lv.litros) as litros, sum(lv.importe) as importe
                      from liquidaciones_ventas lv
                     where )" + filtro("lv") + R"( and (lv.condicion_pago = 'CRED' or lv.condicion_pago = )" + jarreo + R"()
                     group by lv.sucursal_id, lv.fecha = $3, lv.condicion_pago, lv.producto_id, lv.precio,
                              lv.cliente_id) v
              left join productos p on p.producto_id = v.producto_id
              left join clientes c on c.cliente_id = v.cliente_id
              left join tipos_cartera tc on tc.tipo_cartera_id = c.tipo_cartera_id
              -- A credit note is of class 4, a jarreo one of class 1; one of both when the jarreo concept is "CRED".
              cross join lateral (select 4 where v.condicion_pago = 'CRED'
                                  union all select 1 where v.condicion_pago = )" + jarreo + R"() t (clase)
             where t.clase = 4 or (p.descripcion is not null and v.precio is not null)),
        -- Every section's figures in one grouping: each line counts for the day (dia) and, with the accumulated
        -- block, for the period; the portfolio rows are spread from their credit group below.
        grupos as (
            select l.clase, b.dia,
                   case when b.dia or l.clase in (1, 4) then l.sucursal_id end as sucursal_id,
                   case when l.clase = 3 then l.id end as tipo,
                   case when l.clase < 4 then l.descripcion end as descripcion,
                   case when l.clase < 3 then l.precio end as precio,
                   min(l.id) filter (where not l.jarreo) as orden2,
                   sum(l.cantidad) filter (where not l.jarreo) as cantidad, sum(l.importe) filter (where not l.jarreo) as importe,
                   coalesce(sum(l.cantidad) filter (where l.jarreo), 0) as cantidad_jarreo,
                   coalesce(sum(l.importe) filter (where l.jarreo), 0) as importe_jarreo,
                   coalesce(sum(l.cantidad) filter (where l.cartera = 1), 0) as cantidad1,
                   coalesce(sum(l.importe) filter (where l.cartera = 1), 0) as importe1,
                   coalesce(sum(l.cantidad) filter (where l.cartera = 2), 0) as cantidad2,
                   coalesce(sum(l.importe) filter (where l.cartera = 2), 0) as importe2,
                   coalesce(sum(l.cantidad) filter (where l.cartera = 3), 0) as cantidad3,
                   coalesce(sum(l.importe) filter (where l.cartera = 3), 0) as importe3,
                   coalesce(sum(l.cantidad) filter (where l.cartera = 4), 0) as cantidad4,
                   coalesce(sum(l.importe) filter (where l.cartera = 4), 0) as importe4
              from lineas l
              join (values (true), (false)) b (dia) on (b.dia and l.hoy) or (not b.dia and $7)
             group by 1, 2, 3, 4, 5, 6
            having bool_or(not l.jarreo))
        select sucursal_id, nombre_sucursal, orden1, orden2, concepto, columna1, columna2, columna3, columna4,
               formato_decimales, producto, cantidad, precio, importe, orden_credito, orden_acum, vigencia,
               label_fechas
          from (
            select case when g.dia then g.sucursal_id else 10000 end as sucursal_id,
                   case when g.dia then g.nombre else 'ACUMULADO' end as nombre_sucursal,
                   least(g.clase, 3) as orden1,
                   case g.clase when 3 then g.tipo when 4 then 0 else g.orden2 end as orden2,
                   case g.clase when 1 then 'COMBUSTIBLES' when 2 then 'ACEITES Y ADITIVOS' else 'TIPO DE VENTA' end as concepto,
                   case when g.clase < 3 then 'PRODUCTO' else 'TIPO' end as columna1,
                   case g.clase when 2 then 'CANTIDAD' when 3 then '' else 'LITROS' end as columna2,
                   case g.clase when 3 then '' when 4 then 'IMPORTE TIPO CARTERA' else 'PRECIO' end as columna3,
                   ''::text as columna4,
                   case g.clase when 2 then 'N' else 'S' end as formato_decimales,
                   case when g.clase < 4 then g.descripcion when g.k = 0 then 'CREDITO'
                        when not g.dia then '        ' || g.nombre
                        else case g.k when 1 then '     TPV CLIENTES' when 2 then '     CREDITO'
                                      when 3 then '     PREPAGO' else '     OTROS' end end as producto,
                   case when g.clase = 1 then g.cantidad - g.cantidad_jarreo when g.clase = 2 then g.cantidad
                        when g.k = 0 then 0
                        when g.k = 1 then g.cantidad1 when g.k = 2 then g.cantidad2 when g.k = 3 then g.cantidad3
                        else g.cantidad4 end::numeric as cantidad,
                   case when g.clase < 3 then g.precio when g.k = 0 then 0
                        when g.k = 1 then g.importe1 when g.k = 2 then g.importe2 when g.k = 3 then g.importe3
                        else g.importe4 end::numeric as precio,
                   case when g.clase = 1 then g.importe - g.importe_jarreo
                        when g.clase < 4 or g.k = 0 then g.importe else 0 end::numeric as importe,
                   g.k as orden_credito, case when g.clase = 4 and not g.dia then 2 else 0 end as orden_acum,
                   ''::text as vigencia,
                   case when g.dia then (select 'Movimientos del día ' || to_char($3::date, 'DD/MM/YYYY'))
                        else (select 'Movimientos del día ' || to_char($6::date, 'DD/MM/YYYY') || ' al ' ||
                                     to_char($3::date, 'DD/MM/YYYY')) end as label_fechas
              -- k: the row of a credit group, 0 its total and 1 to 4 its portfolio types (the day's total only).
              from (select g.*, s.nombre::text as nombre, f.k
                      from grupos g
                      join (values (1, true, 0), (1, false, 0), (2, true, 0), (2, false, 0), (3, true, 0), (3, false, 0),
                                   (4, true, 0), (4, true, 1), (4, true, 2), (4, true, 3), (4, true, 4),
                                   (4, false, 1), (4, false, 2), (4, false, 3), (4, false, 4)) f (clase, dia, k)
                        on f.clase = g.clase and f.dia = g.dia
                      left join sucursales s on s.sucursal_id = g.sucursal_id
                     where s.sucursal_id is not null or not (g.dia or g.clase = 4)) g
            union all
            select 10000, 'ACUMULADO', 3, 0, 'TIPO DE VENTA', 'TIPO', 'LITROS', 'IMPORTE TIPO CARTERA', '', 'S',
                   case when k.orden = 0 then 'CREDITO' else '     ' || k.nombre end, 0, 0,
                   case when k.orden = 0 then (select sum(l.importe) from lineas l where l.clase = 4) else 0 end,
                   k.orden, case when k.orden = 0 then 0 else 1 end, '',
                   (select 'Movimientos del día ' || to_char($6::date, 'DD/MM/YYYY') || ' al ' || to_char($3::date, 'DD/MM/YYYY'))
              from (values (0, ''), (1, 'TPV CLIENTES'), (2, 'CREDITO'), (3, 'PREPAGO'), (4, 'OTROS')) k (orden, nombre)
             where $7
          ) corte
         order by sucursal_id, orden1, orden2, orden_credito, orden_acum, producto)";
}

}  // namespace

// The two methods meet in three texts: GeneraConceptosCarteraCredito creates the portfolio types,
// and the report recognises them by exact descripcion. A customer whose type has another
// description counts under OTROS; one without a type is in the CREDITO total but in none of the
// four rows below it, so these may add up to less than the total.
class TdmCortes final : public rpc::ServerModule {
public:
    using ServerModule::ServerModule;

    // The accumulated block keeps one fuel row per branch, description and price, and matches the
    // portfolio rows to their figures by branch id: rows of two branches never merge.
    Dataset ObtenerCorte(int Empresa, const std::string& Sucursales, const DateTime& Fecha, int Turno, bool Previo,
                         bool Acumulado) {
        // The statement text depends on no argument; what the caller sends reaches the database as
        // bound parameters.
        return guarded("Error en TdmCortes.ObtenerCorte ", [&] {
            // The list becomes an array for any($2). If it is empty no line matches and the day
            // has no rows; with Acumulado the five fixed rows of the period still appear, CREDITO
            // with an empty importe.
            std::vector<int32_t> sucursales = parseIdList(Sucursales);
            // Only the calendar day is kept, as $3 both closes the range and flags the lines of
            // the day through fecha = $3.
            Date dia{Fecha.year, Fecha.month, Fecha.day};
            // For 14 March the accumulated block reads 1 to 14 March. Lines of the 14th then count
            // in both blocks, once as the day and once within the period, so the two must not be
            // added together. On the 1st both ranges are the same single day.
            Date desde = Acumulado ? Date{Fecha.year, Fecha.month, 1} : dia;
            // Positions here are the statement's $1 to $7. desde is the sixth, after Previo, and
            // Acumulado the seventh; without Acumulado desde equals dia, so the range is one day.
            return dataset(consulta(), Empresa, sucursales, dia, Turno, Previo, desde, Acumulado);
        });
    }

    // Each type is looked for and inserted under the key helper's lock, and committed on its own.
    void GeneraConceptosCarteraCredito(int empresaId) {
        // The same texts stand in the update below and in the report's case expression; a type
        // created under another text would send its customers to OTROS.
        static constexpr std::array<const char*, 3> kTipos = {"TPV CLIENTES", "CREDITO", "PREPAGO"};
        for (const char* tipo : kTipos) {
            // Opened anew for each type, so an error on the second leaves the first in place.
            // Calling the method again then completes the set, as types already present are not
            // inserted twice.
            db::Transaction tx(db());
            // Asked for before the insert tests for the type, and inside the transaction that
            // inserts: the test is only reliable once the lock is held. If the type exists the
            // code is simply not used.
            int64_t clave = db::nextCode(db(), "tipos_cartera", "clave", "empresa_id = $1", empresaId);
            // The select yields one row or none, so an existing type makes this an insert of zero
            // rows, not an error. The test ignores estatus: a type of any status blocks a new one.
            // The numbering follows the exec arguments, so tipo is $2 and clave $3 though clave
            // comes first in the column list.
            db().exec(R"(
                insert into tipos_cartera (clave, descripcion, estatus, empresa_id, cuenta_contable, modificable)
                select $3, $2::text, 'AC', $1, '', 'NO'
                 where not exists (select 1 from tipos_cartera where empresa_id = $1 and descripcion = $2::text))",
                      empresaId, tipo, clave);
            tx.commit();
        }
        // Covers types that were there before the call, which the inserts pass over, and sets them
        // to NO as well. It runs after the last commit, outside the three transactions, and can be
        // repeated without further effect.
        db().exec(R"(
            update tipos_cartera set modificable = 'NO'
             where empresa_id = $1 and descripcion in ('TPV CLIENTES', 'CREDITO', 'PREPAGO'))", empresaId);
    }
};

void publishCortes(rpc::Registry& r) {
    // The module is given no provider, just its two methods. The argument lists follow the order
    // of the C++ parameters, six for the first method and one for the second.
    r.module<TdmCortes>("TdmCortes")
        .closeSessionOnCreate()
        .method("ObtenerCorte", &TdmCortes::ObtenerCorte,
                {to::company("Empresa"), to::nothing("Sucursales"), "Fecha", to::nothing("Turno"), "Previo", "Acumulado"})
        .method("GeneraConceptosCarteraCredito", &TdmCortes::GeneraConceptosCarteraCredito, {to::company("empresaId")});
}

}  // namespace zf::station
