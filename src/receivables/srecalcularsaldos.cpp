/*
 * Lists customers with their receivable movement counts and starts the database routine that
 * rebuilds their balances. The two calls share the same company, customer and period filters, so a
 * client can list first and then rebuild what it picked, though nothing here enforces that order.
 * Both run their SQL inside guarded under their own error prefix. The publishing function ties
 * their names and parameter lists to the registry.
 */
#include "receivables/srecalcularsaldos.h"

#include "catalogs/nombresocio.h"
#include "rpc/registry.h"
#include "rpc/companyreach.h"

namespace zf::receivables {

// Zero for company or customer lifts that filter. With year and month both zero, all movements
// count and the dates are the first and last movement; 2024 and 2 give 2024-02-01 to 2024-02-29.
// Customers with no movements in the period are left out.
Dataset TdmSRecalcularSaldos::obtSucursalesSaldos(int empresa_id, int cliente_id, int sucursal_id, int mes,
                                                  int anio) {
    (void)sucursal_id;  // accepted, never used
    return guarded("Error en TdmSRecalcularSaldos.obtSucursalesSaldos. ", [&] {
        // Without both year and month the period is today; a month outside 1-12 fails on its first day.
        return dataset(
            "with p as (select case when $3 <> 0 and $4 <> 0 then make_date($3, $4, 1) else current_date end as ini, "
            "case when $3 <> 0 and $4 <> 0 then (make_date($3, $4, 1) + interval '1 month - 1 day')::date "
            "else current_date end as fin) "
            "select true as sel, left(" + catalogs::nombreCoalescido("c") + ", 250)::varchar(250) as cliente, "
            "e.razon_social as empresa, e.empresa_id, c.cliente_id, m.numero_movimientos, "
            "case when $3 = 0 and $4 = 0 then m.primero else p.ini end as fecha_ini, "
            "case when $3 = 0 and $4 = 0 then m.ultimo else p.fin end as fecha_fin "
            "from clientes c left join empresas e on e.empresa_id = c.empresa_id cross join p "
            "cross join lateral (select count(*)::integer as numero_movimientos, min(dm.fecha) as primero, "
            "max(dm.fecha) as ultimo from documentos_movtos dm where dm.cliente_id = c.cliente_id "
            "and dm.empresa_id = c.empresa_id and (($3 = 0 and $4 = 0) or dm.fecha between p.ini and p.fin)) m "
            "where ($1 = 0 or c.empresa_id = $1) and ($2 = 0 or c.cliente_id = $2) and m.numero_movimientos > 0 "
            "order by empresa, cliente",
            empresa_id, cliente_id, anio, mes);
    });
}

// Month comes before year in the signature, but the routine receives the year as $3 and the month
// as $4.
void TdmSRecalcularSaldos::recalcularSaldos(int empresa_id, int cliente_id, int mes, int anio) {
    guarded("Error en TdmSRecalcularSaldos.recalcularSaldos. ", [&] {
        // The routine takes its own locks; the module opens no transaction around it.
        db().query("select recrear_saldos($1, $2, $3, $4)", empresa_id, cliente_id, anio, mes);
    });
}

void publishSRecalcularSaldos(rpc::Registry& r) {
    // Parameter names follow the C++ order, so both lists must change together with the
    // signatures.
    r.module<TdmSRecalcularSaldos>("TdmSRecalcularSaldos")
        .closeSessionOnCreate()
        .method("obtSucursalesSaldos", &TdmSRecalcularSaldos::obtSucursalesSaldos,
                {to::company("empresa_id"), to::row("cliente_id", "clientes", "cliente_id"), to::nothing("sucursal_id"), to::nothing("mes"), to::nothing("anio")}).everyCompany()
        .method("recalcularSaldos", &TdmSRecalcularSaldos::recalcularSaldos,
                {to::company("empresa_id"), to::row("cliente_id", "clientes", "cliente_id"), to::nothing("mes"), to::nothing("anio")});
}

}  // namespace zf::receivables
