// TdmCortes: the shift and day cut report, and the portfolio types its credit split rests on.
#include <array>

#include "core/generalutils.h"
#include "organisation/sparametros.h"
#include "rpc/module.h"
#include "rpc/registry.h"

namespace zf::station {

namespace {

// Parameters of the report's statement: $1 company, $2 branches, $3 day, $4 shift, $5 preview,
// $6 jarreo concept, $7 first day of the lines read (the month's first with the accumulated block).
std::string filtro(const std::string& a) {
    return a + ".empresa_id = $1 and " + a + ".sucursal_id = any($2) and " + a + ".fecha between $7 and $3 and (" + a +
           ".estatus = 'APL' or ($5 and " + a + ".estatus = 'CAP')) and ($4 <= 0 or " + a + ".turno_id = $4)";
}

// Each source is grouped once per branch, figure and whether it is of the day; the day and period
// sections all read those grouped rows, so no table is aggregated twice. The lines are first summed by
// their ids alone, and only those few sums are joined to the catalogs for their descriptions.
std::string lineas() {
    return R"(
        with combustibles as (
            select c.sucursal_id, c.hoy, min(c.producto_id) as producto_id, p.descripcion, c.precio,
                   sum(c.litros) as litros, sum(c.importe) as importe
              from (select lp.sucursal_id, lp.fecha = $3 as hoy, lp.producto_id, lp.precio,
                           sum(lp.litros_despachados) as litros, sum(lp.importe) as importe
                      from liquidaciones_productos lp
                     where )" + filtro("lp") + R"(
                     group by lp.sucursal_id, lp.fecha = $3, lp.producto_id, lp.precio) c
              join productos p on p.producto_id = c.producto_id and p.empresa_id = $1
             group by c.sucursal_id, c.hoy, p.descripcion, c.precio),
        otros as (
            select o.sucursal_id, o.hoy, min(o.otro_producto_id) as otro_producto_id, po.descripcion, o.precio,
                   sum(o.cantidad) as cantidad, sum(o.importe) as importe
              from (select lo.sucursal_id, lo.fecha = $3 as hoy, lo.otro_producto_id, lo.precio,
                           sum(lo.cantidad) as cantidad, sum(lo.importe) as importe
                      from liquidaciones_otros_productos lo
                     where )" + filtro("lo") + R"(
                     group by lo.sucursal_id, lo.fecha = $3, lo.otro_producto_id, lo.precio) o
              join productos_otros po on po.otro_producto_id = o.otro_producto_id and po.empresa_id = $1
             group by o.sucursal_id, o.hoy, po.descripcion, o.precio),
        pagos as (
            select g.sucursal_id, g.hoy, g.pago_tipo_id, pt.descripcion, sum(g.importe) as importe
              from (select lg.sucursal_id, lg.fecha = $3 as hoy, lg.pago_tipo_id, sum(lg.importe) as importe
                      from liquidaciones_pagos lg
                     where )" + filtro("lg") + R"(
                     group by lg.sucursal_id, lg.fecha = $3, lg.pago_tipo_id) g
              left join pagos_tipos pt on pt.pago_tipo_id = g.pago_tipo_id
             group by g.sucursal_id, g.hoy, g.pago_tipo_id, pt.descripcion),
        ventas as (
            select v.sucursal_id, v.hoy, v.condicion_pago, p.descripcion, v.precio,
                   case when tc.descripcion in ('TPV CLIENTES', 'CREDITO', 'PREPAGO') then tc.descripcion
                        when tc.descripcion is not null then 'OTROS' end as cartera,
                   sum(v.litros) as litros, sum(v.importe) as importe
              from (select lv.sucursal_id, lv.fecha = $3 as hoy, lv.condicion_pago, lv.producto_id, lv.precio,
                           lv.cliente_id, sum(lv.litros) as litros, sum(lv.importe) as importe
                      from liquidaciones_ventas lv
                     where )" + filtro("lv") + R"( and (lv.condicion_pago = 'CRED' or lv.condicion_pago = $6::text)
                     group by lv.sucursal_id, lv.fecha = $3, lv.condicion_pago, lv.producto_id, lv.precio,
                              lv.cliente_id) v
              left join productos p on p.producto_id = v.producto_id
              left join clientes c on c.cliente_id = v.cliente_id
              left join tipos_cartera tc on tc.tipo_cartera_id = c.tipo_cartera_id
             group by 1, 2, 3, 4, 5, 6),
        carteras (orden, nombre) as (
            values (1, 'TPV CLIENTES'), (2, 'CREDITO'), (3, 'PREPAGO'), (4, 'OTROS')),
        -- Fuel and jarreo figures per branch, description and price of the day ('D') and of the period ('A').
        jarreos as (
            select b.bloque, v.sucursal_id, v.descripcion, v.precio, sum(v.litros) as litros, sum(v.importe) as importe
              from ventas v
              join (values ('D'), ('A')) b (bloque) on b.bloque = 'A' or v.hoy
             where v.condicion_pago = $6::text
             group by b.bloque, v.sucursal_id, v.descripcion, v.precio),
        fuel as (
            select b.bloque, c.sucursal_id, min(c.producto_id) as producto_id, c.descripcion, c.precio,
                   sum(c.litros) as litros, sum(c.importe) as importe
              from combustibles c
              join (values ('D'), ('A')) b (bloque) on b.bloque = 'A' or c.hoy
             group by b.bloque, c.sucursal_id, c.descripcion, c.precio),
        fuel_neto as (
            select f.bloque, f.sucursal_id, f.producto_id, f.descripcion, f.precio,
                   f.litros - coalesce(j.litros, 0) as litros, f.importe - coalesce(j.importe, 0) as importe
              from fuel f
              left join jarreos j on j.bloque = f.bloque and j.sucursal_id = f.sucursal_id
                                 and j.descripcion = f.descripcion and j.precio = f.precio))";
}

}  // namespace

class TdmCortes final : public rpc::ServerModule {
public:
    using ServerModule::ServerModule;

    // The accumulated block keeps one fuel row per branch, description and price, and matches the
    // portfolio rows to their figures by branch id: rows of two branches never merge.
    Dataset ObtenerCorte(int Empresa, const std::string& Sucursales, const DateTime& Fecha, int Turno, bool Previo,
                         bool Acumulado) {
        return guarded("Error en TdmCortes.ObtenerCorte ", [&] {
            std::vector<int32_t> sucursales = parseIdList(Sucursales);
            std::string jarreo = create<organisation::TdmSParametros>()->obtenerParametroXEmpresa(Empresa, "JARR");
            Date dia{Fecha.year, Fecha.month, Fecha.day};
            Date desde = Acumulado ? Date{Fecha.year, Fecha.month, 1} : dia;
            const std::string dd = "to_char($3::date, 'DD/MM/YYYY')";
            const std::string dia_cols = "s.sucursal_id, s.nombre::text, ";
            const std::string acum_cols = "10000, 'ACUMULADO', ";
            const std::string credito = "'TIPO DE VENTA', 'TIPO', 'LITROS', 'IMPORTE TIPO CARTERA', '', 'S', ";
            std::string sql = lineas() + R"(
        select sucursal_id, nombre_sucursal, orden1, orden2, concepto, columna1, columna2, columna3, columna4,
               formato_decimales, producto, cantidad, precio, importe, orden_credito, orden_acum, vigencia,
               label_fechas
          from (
            (select s.sucursal_id, s.nombre::text as nombre_sucursal, 1 as orden1, f.producto_id as orden2,
                    'COMBUSTIBLES'::text as concepto, 'PRODUCTO'::text as columna1, 'LITROS'::text as columna2,
                    'PRECIO'::text as columna3, ''::text as columna4, 'S'::text as formato_decimales,
                    f.descripcion::text as producto, f.litros::numeric as cantidad, f.precio::numeric as precio,
                    f.importe::numeric as importe, 0 as orden_credito, 0 as orden_acum, ''::text as vigencia,
                    'Movimientos del día ' || )" + dd + R"( as label_fechas
               from fuel_neto f join sucursales s on s.sucursal_id = f.sucursal_id
              where f.bloque = 'D'
             union all
             select )" + dia_cols + R"(2, min(o.otro_producto_id), 'ACEITES Y ADITIVOS', 'PRODUCTO', 'CANTIDAD', 'PRECIO',
                    '', 'N', o.descripcion, sum(o.cantidad), o.precio, sum(o.importe), 0, 0, '',
                    'Movimientos del día ' || )" + dd + R"(
               from otros o join sucursales s on s.sucursal_id = o.sucursal_id
              where o.hoy
              group by s.sucursal_id, s.nombre, o.descripcion, o.precio
             union all
             select )" + dia_cols + R"(3, g.pago_tipo_id, 'TIPO DE VENTA', 'TIPO', '', '', '', 'S', g.descripcion, 0, 0,
                    sum(g.importe), 0, 0, '', 'Movimientos del día ' || )" + dd + R"(
               from pagos g join sucursales s on s.sucursal_id = g.sucursal_id
              where g.hoy
              group by s.sucursal_id, s.nombre, g.pago_tipo_id, g.descripcion
             union all
             select )" + dia_cols + R"(3, 0, )" + credito + R"('CREDITO', 0, 0, sum(v.importe), 0, 0, '',
                    'Movimientos del día ' || )" + dd + R"(
               from ventas v join sucursales s on s.sucursal_id = v.sucursal_id
              where v.hoy and v.condicion_pago = 'CRED'
              group by s.sucursal_id, s.nombre
             union all
             select )" + dia_cols + R"(3, 0, )" + credito + R"('     ' || k.nombre,
                    coalesce(sum(v.litros) filter (where v.cartera = k.nombre), 0),
                    coalesce(sum(v.importe) filter (where v.cartera = k.nombre), 0), 0, k.orden, 0, '',
                    'Movimientos del día ' || )" + dd + R"(
               from ventas v join sucursales s on s.sucursal_id = v.sucursal_id cross join carteras k
              where v.hoy and v.condicion_pago = 'CRED'
              group by s.sucursal_id, s.nombre, k.orden, k.nombre)
            union all
            select )" + acum_cols + R"(1, f.producto_id, 'COMBUSTIBLES', 'PRODUCTO', 'LITROS', 'PRECIO', '', 'S',
                   f.descripcion, f.litros, f.precio, f.importe, 0, 0, '', label
              from fuel_neto f, rotulo
             where $8 and f.bloque = 'A'
            union all
            select )" + acum_cols + R"(2, min(o.otro_producto_id), 'ACEITES Y ADITIVOS', 'PRODUCTO', 'CANTIDAD', 'PRECIO',
                   '', 'N', o.descripcion, sum(o.cantidad), o.precio, sum(o.importe), 0, 0, '', min(label)
              from otros o, rotulo
             where $8
             group by o.descripcion, o.precio
            union all
            select )" + acum_cols + R"(3, g.pago_tipo_id, 'TIPO DE VENTA', 'TIPO', '', '', '', 'S', g.descripcion, 0, 0,
                   sum(g.importe), 0, 0, '', min(label)
              from pagos g, rotulo
             where $8
             group by g.pago_tipo_id, g.descripcion
            union all
            select )" + acum_cols + R"(3, 0, )" + credito + R"('CREDITO', 0, 0,
                   (select sum(v.importe) from ventas v where v.condicion_pago = 'CRED'), 0, 0, '', label
              from rotulo
             where $8
            union all
            select )" + acum_cols + R"(3, 0, )" + credito + R"('     ' || k.nombre, 0, 0, 0, k.orden, 1, '', label
              from carteras k, rotulo
             where $8
            union all
            select )" + acum_cols + R"(3, 0, )" + credito + R"('        ' || s.nombre,
                   coalesce(sum(v.litros) filter (where v.cartera = k.nombre), 0),
                   coalesce(sum(v.importe) filter (where v.cartera = k.nombre), 0), 0, k.orden, 2, '', min(label)
              from ventas v join sucursales s on s.sucursal_id = v.sucursal_id cross join carteras k, rotulo
             where $8 and v.condicion_pago = 'CRED'
             group by s.sucursal_id, s.nombre, k.orden, k.nombre
          ) corte
         order by sucursal_id, orden1, orden2, orden_credito, orden_acum, producto)";
            // The period's caption, as one row every accumulated section reads.
            std::string rotulo = ",\n        rotulo as (select 'Movimientos del día ' || to_char($7::date, 'DD/MM/YYYY') ||"
                                 " ' al ' || " + dd + " as label)";
            sql.insert(sql.find("\n        select sucursal_id, nombre_sucursal"), rotulo);
            return dataset(sql, Empresa, sucursales, dia, Turno, Previo, jarreo, desde, Acumulado);
        });
    }

    // Each type is looked for and inserted under the key helper's lock, and committed on its own.
    void GeneraConceptosCarteraCredito(int empresaId) {
        static constexpr std::array<const char*, 3> kTipos = {"TPV CLIENTES", "CREDITO", "PREPAGO"};
        for (const char* tipo : kTipos) {
            db::Transaction tx(db());
            int64_t clave = db::nextCode(db(), "tipos_cartera", "clave", "empresa_id = $1", empresaId);
            db().exec(R"(
                insert into tipos_cartera (clave, descripcion, estatus, empresa_id, cuenta_contable, modificable)
                select $3, $2::text, 'AC', $1, '', 'NO'
                 where not exists (select 1 from tipos_cartera where empresa_id = $1 and descripcion = $2::text))",
                      empresaId, tipo, clave);
            tx.commit();
        }
        db().exec(R"(
            update tipos_cartera set modificable = 'NO'
             where empresa_id = $1 and descripcion in ('TPV CLIENTES', 'CREDITO', 'PREPAGO'))", empresaId);
    }
};

void publishCortes(rpc::Registry& r) {
    r.module<TdmCortes>("TdmCortes")
        .closeSessionOnCreate()
        .method("ObtenerCorte", &TdmCortes::ObtenerCorte)
        .method("GeneraConceptosCarteraCredito", &TdmCortes::GeneraConceptosCarteraCredito);
}

}  // namespace zf::station
