// TdmLiqDespachador: settlement queries, listings and sales reports.
#include <algorithm>

#include "rpc/companylist.h"
#include "security/userbranchfilter.h"
#include "station/liqdespachador.h"

namespace zf::station {

// A branch id of 0 or less names no branch: the list is empty.
Dataset TdmLiqDespachador::obtenerLiquidacionesDespachadoresGrid(int usuarioId, int empresaID, int sucursalId,
                                                                 int despachadorId, int dispensarioId, int turnoId,
                                                                 const DateTime& fechaInicial,
                                                                 const DateTime& fechaFinal) {
    (void)empresaID;
    return guarded("Error en TdmLiqDespachador.obtenerLiquidacionesDespachadoresGrid. ", [&] {
        // A usuarioId of 0 or less skips this check and also switches off the $7 condition below,
        // so the listing then covers the settlements of all users. The check stands before the
        // query, so a user it refuses by throwing gets no rows.
        if (usuarioId > 0) visibleUser(usuarioId);
        // The filters on dispatcher, dispenser, shift and user are optional: 0 or less makes the
        // first half of each condition true. With despachadorId 0 and turnoId 3 the listing shows
        // shift 3 for all dispatchers. A user whose clave is SUPERUSER sees the settlements of
        // other users too. The catalogue tables are left joined, so a settlement whose shift or
        // dispenser row is gone still appears, with nulls in those columns. Both ends of the date
        // range are included.
        return dataset(R"(
            select l.*, s.nombre as sucursal, di.descripcion as dispensario,
                   exists (select 1 from documentos_cxc dc where dc.liquidacion_id = l.liquidacion_id) as traspasos_cxc,
                   exists (select 1 from liquidaciones_pagos lp
                            where lp.liquidacion_id = l.liquidacion_id and lp.traspasable and lp.traspasado)
                       as traspasos_dep,
                   t.descripcion as turno, d.clave as despachador,
                   (coalesce(d.nombre, '') || ' ' || coalesce(d.apellido_paterno, '') || ' ' ||
                    coalesce(d.apellido_materno, ' '))::varchar(120) as despachador_nombre,
                   case when coalesce(l.corte_caja_id, 0) <> 0 then 'SI' else 'NO' end as encorte
              from liquidaciones l
              left join sucursales s on s.sucursal_id = l.sucursal_id
              left join dispensarios di on di.dispensario_id = l.dispensario_id
              left join turnos t on t.turno_id = l.turno_id
              left join despachadores d on d.despachador_id = l.despachador_id
             where l.sucursal_id = $1 and $1 > 0 and l.fecha between $2::timestamp and $3::timestamp
               and ($4 <= 0 or l.despachador_id = $4) and ($5 <= 0 or l.dispensario_id = $5)
               and ($6 <= 0 or l.turno_id = $6)
               and ($7 <= 0 or l.usuario_id = $7
                    or exists (select 1 from usuarios u where u.usuario_id = $7 and u.clave = 'SUPERUSER'))
             order by l.liquidacion_id)",
                       sucursalId, fechaInicial, fechaFinal, despachadorId, dispensarioId, turnoId, usuarioId);
    });
}

// Here the company counts as well: empresaID and sucursalId must both be above 0, or the result is
// empty. The user condition has no SUPERUSER exception, so a positive usuarioId sees just that
// user's settlements. No order is requested, so a caller must not rely on the order of the rows.
Dataset TdmLiqDespachador::obtenerLiquidacionesDespachadoresCierreTurno(int usuarioId, int empresaID, int sucursalId,
                                                                        const DateTime& fechaInicial,
                                                                        const DateTime& fechaFinal) {
    return guarded("Error en TdmLiqDespachador.obtenerLiquidacionesDespachadoresCierreTurno. ", [&] {
        if (usuarioId > 0) visibleUser(usuarioId);
        // The placeholders are numbered differently from the grid query: $1 is the company, $2 the
        // branch and $5 the user. In this result despachador_nombre is the first name alone,
        // without the surnames.
        return dataset(R"(
            select l.*, s.nombre as sucursal, di.descripcion as dispensario, t.descripcion as turno,
                   d.clave as despachador, d.nombre as despachador_nombre
              from liquidaciones l
              left join sucursales s on s.sucursal_id = l.sucursal_id
              left join dispensarios di on di.dispensario_id = l.dispensario_id
              left join turnos t on t.turno_id = l.turno_id
              left join despachadores d on d.despachador_id = l.despachador_id
             where l.empresa_id = $1 and $1 > 0 and l.sucursal_id = $2 and $2 > 0
               and l.fecha between $3::timestamp and $4::timestamp and ($5 <= 0 or l.usuario_id = $5))",
                       empresaID, sucursalId, fechaInicial, fechaFinal, usuarioId);
    });
}

namespace {

// The companies of the list bound as $1.
constexpr const char* kCompanias = "(cardinality($1::integer[]) = 0 or e.empresa_id = any($1::integer[]))";

}  // namespace

// Totals are kept per company, product and price, so a product sold at two prices gives two rows:
// 3 units at 10 and 2 units at 12 come out as quantities 3 and 2, not as one row of 5. With previo
// set, captured lines (CAP) are added to the applied ones (APL).
Dataset TdmLiqDespachador::obtenerAcumuladoVentasOtrosProductos(int grupoEmpresaId, const std::string& empresas,
                                                                const DateTime& fechaini, const DateTime& fechafin,
                                                                bool previo) {
    (void)grupoEmpresaId;
    return guarded("Error en TdmLiqDespachador.obtenerAcumuladoVentasOtrosProductos. ", [&] {
        // kCompanias has $1 written into its text, so the company list must stay the first bound
        // argument. An empty list makes that condition true for every company. e.clave is in the
        // grouping though it is not selected, which keeps apart two companies that share a trade
        // name but not a clave.
        return dataset(std::string(R"(
            select e.nombre_comercial, po.clave as clave_producto, po.descripcion as descripcion_producto, lo.precio,
                   sum(lo.cantidad) as cantidad, sum(lo.iva) as iva, sum(lo.importe) as importe
              from liquidaciones_otros_productos lo
              join empresas e on e.empresa_id = lo.empresa_id
              left join productos_otros po on po.empresa_id = lo.empresa_id and po.otro_producto_id = lo.otro_producto_id
             where )") + kCompanias + R"(
               and lo.fecha between $2::timestamp and $3::timestamp
               and (lo.estatus = 'APL' or ($4 and lo.estatus = 'CAP'))
             group by e.clave, e.nombre_comercial, po.clave, po.descripcion, lo.precio
             order by e.nombre_comercial, po.descripcion)",
                       rpc::listedCompanies(*this, empresas), fechaini, fechafin, previo);
    });
}

Dataset TdmLiqDespachador::obtenerReporteIEPS(int grupoEmpresaId, const std::string& empresas,
                                              const DateTime& fechaini, const DateTime& fechafin) {
    (void)grupoEmpresaId;
    return guarded("Error en TdmLiqDespachador.obtenerReporteIEPS. ", [&] {
        // IEPS is taken off the price before VAT is worked out and added back afterwards, so it is
        // not part of the VAT base. Only applied lines count, and there is no option to add
        // captured ones.
        return dataset(std::string(R"(
            select e.nombre_comercial, p.descripcion as descripcion_producto, p.clave,
                   avg(lp.precio - lp.porcentaje_ieps) as precio_promedio,
                   avg((lp.precio - lp.porcentaje_ieps) * lp.porcentaje_iva / 100) as iva_precio_promedio,
                   avg(lp.porcentaje_ieps) as cuota_ieps_promedio, avg(lp.precio) as precio_con_ieps_promedio,
                   avg((lp.precio - lp.porcentaje_ieps) + (lp.precio - lp.porcentaje_ieps) * lp.porcentaje_iva / 100
                       + lp.porcentaje_ieps) as precio_publico_promedio
              from liquidaciones_productos lp
              join empresas e on e.empresa_id = lp.empresa_id
              left join productos p on p.empresa_id = lp.empresa_id and p.producto_id = lp.producto_id
             where )") + kCompanias + R"(
               and lp.estatus = 'APL' and lp.fecha between $2::timestamp and $3::timestamp
             group by e.nombre_comercial, p.descripcion, p.clave
             order by e.nombre_comercial, p.clave)",
                       rpc::listedCompanies(*this, empresas), fechaini, fechafin);
    });
}

void TdmLiqDespachador::obtieneLiquidacionesTodas(const Dataset&, const Dataset&, const Dataset&, const Dataset&, int) {}

Dataset TdmLiqDespachador::obtenerVentasOtrosProductos(int empresaId, int sucursalId, int usuarioId,
                                                       const DateTime& fechaini, const DateTime& fechafin, bool previo,
                                                       const std::string& aplicacion) {
    return guarded("Error en TdmLiqDespachador.obtenerVentasOtrosProductos. ", [&] {
        // Without a branch of its own the listing depends on the user, who is therefore checked
        // first. A call that names a branch goes straight to the query.
        if (sucursalId <= 0) visibleUser(usuarioId);
        // The numbers given to userBranchFilter are the positions of the bound arguments, so a
        // change in their order must be made in both places. A negative branch is bound as 0,
        // which leaves one single value for "no branch". Each part of the dispatcher's name has
        // its own coalesce because || with a null would turn the whole name null.
        return dataset(R"(
            select lo.fecha, lo.liquidacion_id, lo.cantidad, s.nombre, po.clave, po.descripcion,
                   (trim(coalesce(d.nombre, '')) || ' ' || trim(coalesce(d.apellido_paterno, '')) || ' ' ||
                    trim(coalesce(d.apellido_materno, '')))::varchar(150) as nombre_despachador,
                   lo.precio, lo.iva, lo.importe, lo.estatus, lo.despachador_id
              from liquidaciones_otros_productos lo
              left join productos_otros po on po.empresa_id = lo.empresa_id and po.otro_producto_id = lo.otro_producto_id
              left join sucursales s on s.empresa_id = lo.empresa_id and s.sucursal_id = lo.sucursal_id
              left join despachadores d on d.empresa_id = lo.empresa_id and d.despachador_id = lo.despachador_id
             where lo.empresa_id = $1 and lo.fecha between $4::timestamp and $5::timestamp
               and (lo.estatus = 'APL' or ($6 and lo.estatus = 'CAP'))
               and )" + security::userBranchFilter("lo.sucursal_id", {.sucursal = 2, .empresa = 1, .usuario = 3,
                                                                       .aplicacion = 7}),
                       empresaId, std::max(sucursalId, 0), usuarioId, fechaini, fechafin, previo, aplicacion);
    });
}

}  // namespace zf::station
