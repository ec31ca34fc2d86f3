// TdmCorteCaja: the cash cut of a branch-day, which stamps the day's settlement lines and deposits,
// and the cash-cut and Anexo 2 reports.
#include "catalogs/catalogform.h"
#include "organisation/sparametros.h"
#include "rpc/module.h"
#include "rpc/provider.h"
#include "rpc/registry.h"
#include "rpc/companyreach.h"

namespace zf::station {

using catalogs::Arg;
namespace answer = catalogs::answer;

namespace {
// The tables a cut stamps, in the order the stamps are written; deposits are dated by operation day.
struct Sellado {
    const char* tabla;
    // A column name, not a date: it is joined into the SQL text, as tabla is, so both must stay
    // literals from this table and never come from a caller.
    const char* fecha;
};
// AplicaCorte, CancelaCorte and EliminaCorte walk this one list, so a table added here is stamped,
// released and checked alike. It needs the columns empresa_id, sucursal_id, corte_caja_id and
// corte_aplicado besides its date column.
constexpr Sellado kSellados[] = {
    {"liquidaciones", "fecha"},           {"liquidaciones_otros_productos", "fecha"},
    {"liquidaciones_pagos", "fecha"},     {"liquidaciones_productos", "fecha"},
    {"liquidaciones_ventas", "fecha"},    {"depositos", "fecha_operacion"},
};
}  // namespace

// A cut moves through corte_caja.estatus: AplicaCorte sets APL and stamps rows with the cut's id,
// CancelaCorte sets CAN and clears the stamps, and EliminaCorte removes a cut that stamps nothing.
// The reports read the settlement tables directly and do not look at the stamps.
class TdmCorteCaja final : public rpc::ServerModule {
public:
    using ServerModule::ServerModule;

    // Only pending notes of settlements that are not cancelled are released to receivables: a note
    // already transferred would otherwise become pending again, and a cancelled sale transferable.
    void AplicaCorte(int empresa, int sucursal, int corteid, const DateTime& fecha, int usuario_id) {
        logged("TdmCorteCaja.AplicaCorte", usuario_id, "TdmCorteCaja.AplicaCorte ", [&] {
            // The commit comes after the six updates and the status change, so an error on the way
            // is never followed by a commit of half a cut.
            db::Transaction tx(db());
            // Must precede the updates: it throws for an unknown cut before rows are stamped with
            // its id, and its lock makes a second call for the same cut wait.
            existe(empresa, sucursal, corteid);
            for (const Sellado& s : kSellados) {
                std::string tabla = s.tabla;
                std::string extra, desde;
                if (tabla == "liquidaciones_ventas") {
                    // Both cases use this condition, and PostgreSQL evaluates both against the row
                    // as it was before the update, so setting estatuscxc to PTR does not stop
                    // estatusdocto from becoming APL. A note with null estatuscxc under a
                    // settlement with null status gets both; one under a CAN settlement keeps its
                    // values but is still stamped.
                    const char* pendiente = "(t.estatuscxc is null and l.estatus is distinct from 'CAN')";
                    extra = std::string(", estatuscxc = case when ") + pendiente + " then 'PTR' else t.estatuscxc end" +
                            ", estatusdocto = case when " + pendiente + " then 'APL' else t.estatusdocto end";
                    // The join serves only to read the settlement's status. A note whose
                    // liquidacion_id matches no settlement is not updated at all. The text ends in
                    // "and" so that the common conditions can follow it.
                    desde = " from liquidaciones l where l.liquidacion_id = t.liquidacion_id and";
                } else {
                    desde = " where";
                }
                // Rows are picked by branch and day, whatever their status or earlier stamp:
                // applying cut 15 to a day stamped by cut 12 restamps the rows with 15. For
                // depositos the condition reads t.fecha_operacion = $4::date, the cast dropping
                // the time of day.
                db().exec("update " + tabla + " t set corte_caja_id = $3, corte_aplicado = 'SI'" + extra + desde +
                              " t.empresa_id = $1 and t.sucursal_id = $2 and t." + s.fecha + " = $4::date",
                          empresa, sucursal, corteid, fecha);
            }
            estatus(empresa, sucursal, corteid, "APL");
            tx.commit();
        });
    }

    void CancelaCorte(int empresaId, int sucursalId, int CorteCajaId, int usuario_id) {
        logged("TdmCorteCaja.CancelaCorte", usuario_id, "TdmCorteCaja.CancelaCorte ", [&] {
            db::Transaction tx(db());
            existe(empresaId, sucursalId, CorteCajaId);
            // Rows are found by the stamp, not by date, so only those still carrying this cut are
            // released. estatuscxc and estatusdocto are not set back: a note released to
            // receivables stays PTR, and applying a cut again leaves it so because it is no longer
            // null.
            for (const Sellado& s : kSellados)
                db().exec(std::string("update ") + s.tabla + " set corte_caja_id = null, corte_aplicado = 'NO'" +
                              " where empresa_id = $1 and sucursal_id = $2 and corte_caja_id = $3",
                          empresaId, sucursalId, CorteCajaId);
            estatus(empresaId, sucursalId, CorteCajaId, "CAN");
            tx.commit();
        });
    }

    // A cut that still stamps rows is not deleted: they would name a cut that no longer exists.
    void EliminaCorte(int empresaId, int sucursalId, int CorteCajaId, int usuario_id) {
        logged("TdmCorteCaja.EliminaCorte", usuario_id, "TdmCorteCaja.EliminaCorte ", [&] {
            db::Transaction tx(db());
            // The first stamped row in any of the tables stops the deletion. The cut's own status
            // is not consulted: an APL cut for a day without rows can be deleted.
            for (const Sellado& s : kSellados)
                if (db().query(std::string("select 1 from ") + s.tabla +
                                   " where empresa_id = $1 and sucursal_id = $2 and corte_caja_id = $3 limit 1",
                               empresaId, sucursalId, CorteCajaId).rowCount() > 0)
                    throw Error("El corte de caja " + std::to_string(CorteCajaId) +
                                " está aplicado; cancélelo antes de eliminarlo.");
            // Existence is not checked before, so a cut that is not there deletes nothing and
            // raises no error.
            db().exec("delete from corte_caja where empresa_id = $1 and sucursal_id = $2 and corte_caja_id = $3",
                      empresaId, sucursalId, CorteCajaId);
            tx.commit();
        });
    }

    // The jarreo deduction covers the whole day whatever the shift.
    Dataset ObtenerCorteRpt(int Empresa, const DateTime& Fecha, int Turno, int usuario_id) {
        // There is no branch argument: the figures add up the whole company. A Turno of zero or
        // less takes in every shift.
        return logged("TdmCorteCaja.ObtenerCorteRpt", usuario_id, "Error en TdmCorteCaja.ObtenerCorteRpt ", [&] {
            std::string jarreo = create<organisation::TdmSParametros>()->obtenerParametroXEmpresa(Empresa, "JARR");
            // Fuel is netted against jarreo notes of the same description and price: 1,000 litres
            // at 20 less 50 jarreo litres show 950 and an importe of 19,000. Without a match
            // coalesce subtracts 0, and jarreos at another price are not deducted. The last select
            // of the union sums without grouping, so its CREDITO row always appears, with an empty
            // importe on a day without credit.
            return dataset(R"(
                with jarreos as (
                    select p.descripcion, lv.precio, sum(lv.litros) as litros, sum(lv.importe) as importe
                      from liquidaciones_ventas lv
                      join productos p on p.producto_id = lv.producto_id
                     where lv.empresa_id = $1 and lv.fecha = $2::date and lv.estatus = 'APL'
                       and lv.condicion_pago = $4::text
                     group by p.descripcion, lv.precio)
                select orden1, orden2, concepto, columna1, columna2, columna3, formato_decimales, producto,
                       cantidad, precio, importe
                  from (
                    select 1 as orden1, min(lp.producto_id) as orden2, 'COMBUSTIBLES'::text as concepto,
                           'PRODUCTO'::text as columna1, 'LITROS'::text as columna2, 'PRECIO'::text as columna3,
                           'S'::text as formato_decimales, p.descripcion::text as producto,
                           sum(lp.litros_despachados) - coalesce(j.litros, 0) as cantidad, lp.precio::numeric as precio,
                           sum(lp.importe) - coalesce(j.importe, 0) as importe
                      from liquidaciones_productos lp
                      join productos p on p.producto_id = lp.producto_id and p.empresa_id = lp.empresa_id
                      left join jarreos j on j.descripcion = p.descripcion and j.precio = lp.precio
                     where lp.empresa_id = $1 and lp.fecha = $2::date and lp.estatus = 'APL'
                       and ($3 <= 0 or lp.turno_id = $3)
                     group by p.descripcion, lp.precio, j.litros, j.importe
                    union
                    select 2, min(lo.otro_producto_id), 'ACEITES Y ADITIVOS', 'PRODUCTO', 'CANTIDAD', 'PRECIO', 'N',
                           po.descripcion, sum(lo.cantidad), lo.precio, sum(lo.importe)
                      from liquidaciones_otros_productos lo
                      join productos_otros po on po.otro_producto_id = lo.otro_producto_id
                                             and po.empresa_id = lo.empresa_id
                     where lo.empresa_id = $1 and lo.fecha = $2::date and lo.estatus = 'APL'
                       and ($3 <= 0 or lo.turno_id = $3)
                     group by po.descripcion, lo.precio
                    union
                    select 3, lg.pago_tipo_id, '', 'TIPO DE VENTA', '', '', 'N', pt.descripcion, 0, 0, sum(lg.importe)
                      from liquidaciones_pagos lg
                      join pagos_tipos pt on pt.pago_tipo_id = lg.pago_tipo_id and pt.empresa_id = lg.empresa_id
                     where lg.empresa_id = $1 and lg.fecha = $2::date and lg.estatus = 'APL'
                       and ($3 <= 0 or lg.turno_id = $3)
                     group by lg.pago_tipo_id, pt.descripcion
                    union
                    select 3, 0, '', 'TIPO DE VENTA', '', '', 'N', 'CREDITO', 0, 0, sum(lv.importe)
                      from liquidaciones_ventas lv
                     where lv.empresa_id = $1 and lv.fecha = $2::date and lv.estatus = 'APL'
                       and lv.condicion_pago = 'CRED' and ($3 <= 0 or lv.turno_id = $3)
                  ) corte
                 order by orden1, orden2)", Empresa, Fecha, Turno, jarreo);
        });
    }

    Dataset ReporteVentasAnexo2(int empresa, int sucursal, const DateTime& fecha, int usuario_id) {
        return logged("TdmCorteCaja.ReporteVentasAnexo2", usuario_id, "TdmCorteCaja.ReporteVentasAnexo2 ", [&] {
            // precio_vigente is read from the product, not from the notes: 100 litres sold at 20
            // show importe 2,000 beside a price of 21 if the product now says 21. A sucursal of
            // zero or less takes all branches.
            return dataset(R"(
                select p.descripcion, p.precio_vigente, sum(lv.litros) as litros, sum(lv.importe) as importe
                  from liquidaciones_ventas lv
                  join productos p on p.producto_id = lv.producto_id
                 where lv.empresa_id = $1 and lv.estatus = 'APL' and lv.tipo_captura = '1'
                   and lv.fecha between $3::date and $3::date and ($2 <= 0 or lv.sucursal_id = $2)
                 group by p.descripcion, p.precio_vigente)", empresa, sucursal, fecha);
        });
    }

    Dataset ReporteVentasAnexo2Pagos(int empresa, int sucursal, const DateTime& fecha, int usuario_id) {
        return logged("TdmCorteCaja.ReporteVentasAnexo2Pagos", usuario_id, "TdmCorteCaja.ReporteVentasAnexo2Pagos ",
                      [&] {
            // Unlike the sales report, this one does not test estatus. The having clause drops
            // payment types whose amounts sum to zero or less.
            return dataset(R"(
                select pt.clave, pt.descripcion, sum(lg.importe) as importe_tipo
                  from liquidaciones_pagos lg
                  join pagos_tipos pt on pt.pago_tipo_id = lg.pago_tipo_id
                 where lg.empresa_id = $1 and lg.fecha = $3::date and ($2 <= 0 or lg.sucursal_id = $2)
                 group by pt.clave, pt.descripcion
                having sum(lg.importe) > 0
                 order by pt.clave)", empresa, sucursal, fecha);
        });
    }

private:
    // The cut row stays locked to the end of the transaction.
    void existe(int empresa, int sucursal, int corte) {
        // The lock lasts only as long as the surrounding transaction, so call this after opening
        // one, as AplicaCorte and CancelaCorte do.
        if (db().query("select 1 from corte_caja where empresa_id = $1 and sucursal_id = $2 and corte_caja_id = $3"
                       " for update", empresa, sucursal, corte).rowCount() == 0)
            throw Error("No existe el corte de caja " + std::to_string(corte));
    }
    // Does not look at the previous status or at the number of rows changed; callers run existe
    // first, which guarantees the row is there.
    void estatus(int empresa, int sucursal, int corte, const char* nuevo) {
        db().exec("update corte_caja set estatus = $4 where empresa_id = $1 and sucursal_id = $2 and corte_caja_id = $3",
                  empresa, sucursal, corte, nuevo);
    }
};

void publishCorteCaja(rpc::Registry& r) {
    auto dsp = rpc::Provider::make("dspCorteCaja", R"(
        select * from corte_caja
         where empresa_id = :empresa_id and sucursal_id = :sucursal_id and corte_caja_id = :corte_caja_id)",
                                   "corte_caja");
    dsp->key({"corte_caja_id"}).params(
        {to::company("empresa_id"), to::branch("sucursal_id"), to::row("corte_caja_id", "corte_caja", "corte_caja_id")});
    auto b = r.module<TdmCorteCaja>("TdmCorteCaja");
    b.closeSessionOnCreate().provider(dsp);
    b.method("AplicaCorte", &TdmCorteCaja::AplicaCorte, {to::company("empresa"), to::branch("sucursal"), to::row("corteid", "corte_caja", "corte_caja_id"), "fecha", to::user("usuario_id")})
        .method("CancelaCorte", &TdmCorteCaja::CancelaCorte, {to::company("empresaId"), to::branch("sucursalId"), to::row("CorteCajaId", "corte_caja", "corte_caja_id"), to::user("usuario_id")})
        .method("EliminaCorte", &TdmCorteCaja::EliminaCorte, {to::company("empresaId"), to::branch("sucursalId"), to::row("CorteCajaId", "corte_caja", "corte_caja_id"), to::user("usuario_id")});
    // A cut inserted without a status still counts as existing.
    const char* existe = R"(
        select corte_caja_id from corte_caja
         where empresa_id = $1 and sucursal_id = $2 and fecha = $3::date and )";
    // The two checks share the text in existe and differ only in the status test: "is distinct
    // from" lets a null status through, where <> would not. NextIdCorte takes a number from the
    // sequence on each call, so an unused one leaves a gap.
    catalogs::declare(b, {
        {"ExisteCorte", {{to::company("empresa"), Arg::Integer}, {to::branch("sucursal"), Arg::Integer}, {"fecha", Arg::DateTime}},
         existe + std::string("estatus is distinct from 'CAN' order by corte_caja_id limit 1"), answer::countAboveZero,
         "TdmCorteCaja.ExisteCorte "},
        {"ExisteCorteAplicado", {{to::company("empresa"), Arg::Integer}, {to::branch("sucursal"), Arg::Integer}, {"fecha", Arg::DateTime}},
         existe + std::string("estatus = 'APL' order by corte_caja_id limit 1"), answer::countAboveZero,
         "TdmCorteCaja.ExisteCorteAplicado "},
        {"NextIdCorte", {}, "select nextval('corte_caja_corte_caja_id_seq')::integer", answer::integer(0),
         "TdmCorteCaja.NextIdCorte "},
    });
    b.method("ObtenerCorteRpt", &TdmCorteCaja::ObtenerCorteRpt, {to::company("Empresa"), "Fecha", to::nothing("Turno"), to::user("usuario_id")})
        .method("ReporteVentasAnexo2", &TdmCorteCaja::ReporteVentasAnexo2,
                {to::company("empresa"), to::branch("sucursal"), "fecha", to::user("usuario_id")})
        .method("ReporteVentasAnexo2Pagos", &TdmCorteCaja::ReporteVentasAnexo2Pagos,
                {to::company("empresa"), to::branch("sucursal"), "fecha", to::user("usuario_id")});
}

}  // namespace zf::station
