// TdmMovimientosAlmacen: the entry lists, aggregates and checks.
#include "catalogs/nombresocio.h"
#include "core/generalutils.h"
#include "db/result.h"
#include "inventory/condiciondatos.h"
#include "inventory/movimientosalmacen.h"
#include "rpc/companyreach.h"
#include "security/userbranchfilter.h"

namespace zf::inventory {

namespace {
// The entry lists' columns (docs/inventory.md): `surtido` reads "NO SURTIDO" for an entry of any
// type of the company flagged as purchase entry.
const std::string kEsCompra = "coalesce(t.entradacompra and t.empresa_id = e.empresa_id, false)";
// Left joins keep an entry in the lists when its warehouse, movement type, cost centre or partner
// is missing; the joined columns then come back null. The aliases e, a, t, cc and c are a contract
// with the column constants, kEsCompra and the filters appended by the methods, so renaming one
// breaks statements built elsewhere in this file.
const std::string kTablasEntrada = R"(
                  from inventarios.inv_entradas_almacen e
                  left join inventarios.inv_almacenes a
                    on a.empresa_id = e.empresa_id and a.sucursal_id = e.sucursal_id and a.almacen_id = e.almacen_id
                  left join inventarios.inv_tipos_movtos_almacen t on t.tipo_movto_id = e.tipo_movto_id
                  left join inventarios.inv_centros_consumo cc on cc.centro_consumo_id = e.centro_consumo_id
                  left join clientes c on c.cliente_id = e.cliente_id)";
// An open select list: it has no from clause until kTablasEntrada is appended, which leaves room
// for kColumnasEntrada to add columns in between. The status description comes from a subselect
// with limit 1, so a repeated status key cannot multiply the entries as a join would. The CFDI and
// attachment marks are 0 or 1, not booleans.
const std::string kEncabezadoEntrada = R"(
                select e.*, a.descripcion as descripcion_almacen, t.descripcion as tipo_movto,
                       (select es.descripcion from estatus es where es.estatus_id = e.estatus and es.modulo_id = 'INE'
                         limit 1) as "estatusDesc",
                       left()" + catalogs::nombrePartesRecortadas("c") + R"(, 240) as composite_name,
                       case when e.xml is not null then 1 else 0 end as tienecfdi,
                       case when exists (select 1 from adjuntos.adjuntos j
                                          where j.empresa_id = e.empresa_id and j.modulo = 'INVEN'
                                            and j.documento_id = e.entrada_almacen_id)
                            then 1 else 0 end as tieneadjunto)";
// The case tests subestatus before the purchase flag, so a purchase entry marked 'PAR' reads
// PARCIAL and not NO SURTIDO. A null subestatus matches neither code and falls through to the
// purchase test. These constants are built from one another in order of declaration, so this one
// must stay below kEsCompra, kEncabezadoEntrada and kTablasEntrada.
const std::string kColumnasEntrada = kEncabezadoEntrada + R"(,
                       cc.descripcion as centroconsumo,
                       (case when e.subestatus = 'SUR' then 'TOTAL' when e.subestatus = 'PAR' then 'PARCIAL'
                             when )" + kEsCompra + R"( then 'NO SURTIDO' else '' end)::varchar(15) as surtido,
                       c.rfc)" + kTablasEntrada;
// The join to the entry header adds no columns; it is there so that filters written against alias
// e, such as kEntradasPeriodo, can be appended to the line query as well. A line without a known
// unit is kept, with null unit texts.
const std::string kLineasEntrada = R"(
                select d.*, um.descripcion as "unidadMedida", um.abreviatura as "umAbreviatura"
                  from inventarios.inv_entradas_almacen_detalle d
                  join inventarios.inv_entradas_almacen e on e.entrada_almacen_id = d.entrada_almacen_id
                  left join unidades_medida um on um.unidad_medida_id = d.unidad_medida_id)";
// The company's entries of a period ($4, $5) in the branches the rule lets the user see ($2 branch, $3
// user, $6 application).
const std::string kEntradasPeriodo =
    " where e.empresa_id = $1 and e.fecha_movimiento >= $4::date and e.fecha_movimiento < $5::date + 1 and " +
    security::userBranchFilter("e.sucursal_id", {.sucursal = 2, .empresa = 1, .usuario = 3, .aplicacion = 6});
}  // namespace

// A zero in TipoMovtoId, SocioId or centroconsumoid switches that filter off. Company, period and
// branch visibility apply in every case, and condicion_datos is handed on to listaFiltrada with
// the bound values.
Dataset TdmMovimientosAlmacen::obtenerEntradasAlmacen(int empresaId, int sucursalId, int usuarioId, int TipoMovtoId,
                                                      int SocioId, int centroconsumoid, const DateTime& fechaIni,
                                                      const DateTime& fechaFin, const std::string& aplicacion,
                                                      const std::string& condicion_datos) {
    return guarded(prefijo("obtenerEntradasAlmacen"), [&] {
        visibleUser(usuarioId);
        // kEntradasPeriodo already uses $1 to $6, so the method's own filters start at $7 and the
        // parameter list must keep that order. The period ends before the day after fechaFin: with
        // 31 January as the end, an entry stamped 31 January 18:30 is listed and one at 1 February
        // 00:00 is not.
        return listaFiltrada(db(), kColumnasEntrada + kEntradasPeriodo + R"(
               and ($7 = 0 or e.cliente_id = $7) and ($8 = 0 or e.centro_consumo_id = $8)
               and ($9 = 0 or e.tipo_movto_id = $9))",
                             "entrada_almacen_id",
                             {db::toParam(empresaId), db::toParam(sucursalId), db::toParam(usuarioId),
                              db::toParam(fechaIni), db::toParam(fechaFin), db::toParam(aplicacion),
                              db::toParam(SocioId), db::toParam(centroconsumoid), db::toParam(TipoMovtoId)},
                             condicion_datos);
    });
}

// Takes the same period and branch rule as obtenerEntradasAlmacen, but has no filter by type,
// partner or cost centre. A caller that narrows the header list must match lines to headers by
// entrada_almacen_id.
Dataset TdmMovimientosAlmacen::obtenerEntradasAlmacenDet(int empresaId, int sucursalId, int usuarioId,
                                                         const DateTime& fechaIni, const DateTime& fechaFin,
                                                         const std::string& aplicacion) {
    return guarded("Error en TdmMovimientosAlmacen.obtenerEntradasAlmacendet. ", [&] {
        visibleUser(usuarioId);
        // The six values follow the numbering of kEntradasPeriodo. The line id closes the sort, so
        // lines of an entry that share a renglon, or have none, still come in a fixed order.
        return dataset(kLineasEntrada + kEntradasPeriodo + " order by d.entrada_almacen_id, d.renglon, d.entrada_almacen_det_id",
                       empresaId, sucursalId, usuarioId, fechaIni, fechaFin, aplicacion);
    });
}

// Returns the headers and hands the lines back through Detalle. An EntradaId of 0 stands for all
// entries the branch rule lets the user see, so both results can hold more than one entry.
Dataset TdmMovimientosAlmacen::obtenerEntrada(int empresaId, int sucursalId, int usuarioId, int TipoMovtoId,
                                              int SocioId, int EntradaId, const std::string& aplicacion,
                                              const std::string& condicion_datos, Dataset& Detalle) {
    return guarded(prefijo("obtenerEntrada"), [&] {
        visibleUser(usuarioId);
        // Shared by the header and the line statement, so it may use no parameter beyond $5, the
        // last value both of them bind. The application is $5 here and $6 in kEntradasPeriodo; the
        // numbers given to userBranchFilter must follow the order of the bound values.
        const std::string filtro = " where e.empresa_id = $1 and ($4 = 0 or e.entrada_almacen_id = $4) and " +
            security::userBranchFilter("e.sucursal_id", {.sucursal = 2, .empresa = 1, .usuario = 3, .aplicacion = 5});
        // Uses the header columns without the additions of kColumnasEntrada, so this result has no
        // surtido, centroconsumo or rfc. The partner and type filters take $6 and $7, after the
        // values that filtro needs.
        Dataset r = listaFiltrada(db(), kEncabezadoEntrada + kTablasEntrada + filtro + R"(
               and ($6 = 0 or e.cliente_id = $6) and ($7 = 0 or e.tipo_movto_id = $7))",
                                  "entrada_almacen_id",
                                  {db::toParam(empresaId), db::toParam(sucursalId), db::toParam(usuarioId),
                                   db::toParam(EntradaId), db::toParam(aplicacion), db::toParam(SocioId),
                                   db::toParam(TipoMovtoId)},
                                  condicion_datos);
        // The lines follow the entry id, company and branch rule alone; SocioId, TipoMovtoId and
        // condicion_datos narrow just the headers. Detalle is assigned after the header query has
        // succeeded, so a failure there leaves the caller's dataset as it was.
        Detalle = dataset(kLineasEntrada + filtro + " order by d.entrada_almacen_id, d.renglon, d.entrada_almacen_det_id",
                          empresaId, sucursalId, usuarioId, EntradaId, aplicacion);
        return r;
    });
}

// Lists the purchase entries of one branch that are not cancelled, with their lines in Detalle.
// The branch is matched exactly, not through the user's branch rule, since no user is passed. A
// SocioId of 0 takes all partners.
Dataset TdmMovimientosAlmacen::obtenerEntradasParaNCred(int empresaId, int sucursalId, int SocioId,
                                                        const std::string& condicion_datos, const DateTime& inicio,
                                                        const DateTime& fin, Dataset& Detalle) {
    return guarded(prefijo("obtenerEntradasParaNCred"), [&] {
        // The entry list is wrapped as x so that the constant mark 'N' can stand before its
        // columns and distinct can work on whole rows. A null status counts as not cancelled:
        // without the coalesce the comparison would give null and the entry would drop out.
        Dataset r = listaFiltrada(db(), "select distinct 'N'::text as seleccionado, x.* from (" + kColumnasEntrada + R"(
             where e.empresa_id = $1 and e.sucursal_id = $2 and ($3 = 0 or e.cliente_id = $3)
               and e.fecha_movimiento >= $4::date and e.fecha_movimiento < $5::date + 1
               and coalesce(e.estatus, '') <> 'CAN' and )" + kEsCompra + ") x",
                                  "entrada_almacen_id",
                                  {db::toParam(empresaId), db::toParam(sucursalId), db::toParam(SocioId),
                                   db::toParam(inicio), db::toParam(fin)},
                                  condicion_datos);
        // The ids are read from the filtered result rather than by repeating the filters, so the
        // lines belong to exactly the headers returned, whatever condicion_datos removed. With no
        // headers the array is empty, any() matches nothing and Detalle comes back without rows.
        std::vector<int32_t> ids;
        for (size_t i = 0; i < r->rowCount(); ++i) ids.push_back(r->cell(i, "entrada_almacen_id").asInt());
        Detalle = dataset(kLineasEntrada + " where d.entrada_almacen_id = any($1)"
                          " order by d.entrada_almacen_id, d.renglon, d.entrada_almacen_det_id", ids);
        return r;
    });
}

// The cost of a group is its quantity-weighted average, so that the group's subtotal is its lines'.
Dataset TdmMovimientosAlmacen::ObtenerArticulosCompras(int empresa, int almacen, int ejercicio, int periodo,
                                                       int socioNegocio, double importeDescuento,
                                                       std::string& listaEntradas) {
    return guarded(prefijo("ObtenerArticulosCompras"), [&] {
        // Two statements share this prefix, which ends inside an open with list: the first adds a
        // select, the second a comma and more subqueries. The month is half open, so ejercicio
        // 2024 and periodo 12 run from 2024-12-01 to before 2025-01-01; make_date raises an error
        // for a periodo outside 1 to 12. A line gets procesar 1 if its article has stock now in
        // the line's warehouse; a missing stock row counts as none.
        const std::string base = R"(
            with e as (
                select e.entrada_almacen_id from inventarios.inv_entradas_almacen e
                  join inventarios.inv_tipos_movtos_almacen t on t.tipo_movto_id = e.tipo_movto_id
                                                             and t.empresa_id = e.empresa_id and t.entradacompra
                 where e.empresa_id = $1 and e.almacen_id = $2 and e.cliente_id = $5
                   and coalesce(e.estatus, '') <> 'CAN'
                   and e.fecha_movimiento >= make_date($3, $4, 1)
                   and e.fecha_movimiento < make_date($3, $4, 1) + interval '1 month'),
            l as (
                select d.*, case when coalesce(x.existencia, 0) > 0 then 1 else 0 end as procesar
                  from inventarios.inv_entradas_almacen_detalle d
                  join e on e.entrada_almacen_id = d.entrada_almacen_id
                  left join inventarios.inv_articulos_existencias x
                    on x.empresa_id = d.empresa_id and x.sucursal_id = d.sucursal_id and x.almacen_id = d.almacen_id
                   and x.articulo_id = d.articulo_id))";
        // Built from the lines, not the entries, so an entry without lines is left out. string_agg
        // over no rows gives null, hence the optional and the empty text. The ids are joined by a
        // bare comma.
        listaEntradas = db().value<std::optional<std::string>>(
                                base + " select string_agg(x.id::text, ',' order by x.id) from (select distinct entrada_almacen_id as id from l) x",
                                empresa, almacen, ejercicio, periodo, socioNegocio)
                            .value_or("");
        // The discount is shared per unit over the lines with procesar 1. With importeDescuento
        // 100, groups of 30 and 20 units in stock and one of 10 without, the total is 50 and
        // descto_uni is 2: the first two take 60 and 40, the third 0. For the cost, 2 units at 10
        // and 3 at 20 give 80 / 5 = 16. The nullif and the test on t.total prevent a division by
        // zero, and t always has one row, so crossing it with g loses no group.
        return dataset(base + R"(,
            t as (select coalesce(sum(cantidad) filter (where procesar = 1), 0) as total from l),
            g as (
                select l.articulo_id, l.unidad_medida_id, l.codigo_articulo, a.descripcion as descripcion_articulo,
                       um.descripcion as descripcion_unidad, l.procesar, sum(l.cantidad) as cant,
                       coalesce(sum(l.cantidad * l.costo_unitario) / nullif(sum(l.cantidad), 0), 0) as costo_unitario
                  from l
                  left join inventarios.inv_articulos a on a.articulo_id = l.articulo_id
                  left join unidades_medida um on um.unidad_medida_id = l.unidad_medida_id
                 group by l.articulo_id, l.unidad_medida_id, l.codigo_articulo, a.descripcion, um.descripcion, l.procesar),
            u as (
                select g.*, case when g.procesar = 1 and t.total <> 0 then $6::float8::numeric / t.total else 0 end as descto_uni
                  from g, t)
            select articulo_id, unidad_medida_id, codigo_articulo, descripcion_articulo, descripcion_unidad, procesar,
                   cant, costo_unitario, cant * costo_unitario as subtotal, descto_uni,
                   costo_unitario - descto_uni as nuevo_precio, cant * descto_uni as descto_total,
                   cant * (costo_unitario - descto_uni) as nuevo_subtotal
              from u
             order by codigo_articulo, unidad_medida_id)",
                       empresa, almacen, ejercicio, periodo, socioNegocio, importeDescuento);
    });
}

// Adds up the lines of the listed entries per article and unit. Tax rate and unit equivalence are
// part of the group, so an article bought at two rates gives two rows instead of one with a mixed
// rate.
Dataset TdmMovimientosAlmacen::agrupaEntradas(const std::string& listaentradas) {
    return guarded(prefijo("agrupaEntradas"), [&] {
        // The entries' ids travel inside a text: the statement keeps to the session's companies.
        rpc::CompanyReach reach(*this);
        // Both unit costs come from the summed subtotal, not from averaging the lines' costs:
        // subtotals of 100 and 50 over a cantidad of 3 and a cantidad_ent of 30 give 50 and 5. A
        // zero quantity gives cost 0. When the reach is unrestricted $2 is true and the company
        // list has no effect; otherwise entries of other companies are left out of the sums
        // without an error.
        return dataset(R"(
            select d.empresa_id, d.sucursal_id, d.almacen_id, d.articulo_id, d.codigo_articulo,
                   a.descripcion, d.unidad_medida_id, sum(d.cantidad) as cantidad,
                   coalesce(sum(d.subtotal) / nullif(sum(d.cantidad), 0), 0) as costo_unitario,
                   sum(d.subtotal) as subtotal, sum(d.iva) as iva, sum(d.total) as total,
                   sum(d.cantidad_ent) as cantidad_ent,
                   coalesce(sum(d.subtotal) / nullif(sum(d.cantidad_ent), 0), 0) as costou_ent,
                   d.equivalencia_um, d.porc_iva
              from inventarios.inv_entradas_almacen_detalle d
              join inventarios.inv_entradas_almacen e on e.entrada_almacen_id = d.entrada_almacen_id
              left join inventarios.inv_articulos a on a.articulo_id = d.articulo_id
             where d.entrada_almacen_id = any($1) and ($2 or e.empresa_id = any($3))
             group by d.empresa_id, d.sucursal_id, d.almacen_id, d.articulo_id, d.codigo_articulo, a.descripcion,
                      d.unidad_medida_id, d.porc_iva, d.equivalencia_um
             order by d.codigo_articulo, d.unidad_medida_id)",
                       parseIdList(listaentradas), !reach.restricted(), reach.companies());
    });
}

// Goes from entries to exits through the entrada_almacen_id on the exit header. The result has one
// row per exit line, so an exit without lines does not appear.
Dataset TdmMovimientosAlmacen::obtenerSalidasAsociadasaEntradas(const std::string& lista_entradas) {
    return guarded(prefijo("obtenerSalidasAsociadasaEntradas"), [&] {
        rpc::CompanyReach reach(*this);
        // The company test is the one of agrupaEntradas, applied here to the exit's own company.
        // Article, unit and cost centre are left joins, so a missing catalogue row blanks a
        // description but does not hide the line.
        return dataset(R"(
            select d.*, s.entrada_almacen_id, s.fecha_movimiento, s.centro_consumo_id, a.descripcion,
                   um.descripcion as "unidadMedida", cc.descripcion as centro_consumo
              from inventarios.inv_salidas_almacen s
              join inventarios.inv_salidas_almacen_detalle d on d.salida_almacen_id = s.salida_almacen_id
              left join inventarios.inv_articulos a on a.articulo_id = d.articulo_id
              left join unidades_medida um on um.unidad_medida_id = d.unidad_medida_id
              left join inventarios.inv_centros_consumo cc on cc.centro_consumo_id = s.centro_consumo_id
             where s.entrada_almacen_id = any($1) and ($2 or s.empresa_id = any($3))
             order by s.salida_almacen_id, d.articulo_id)",
                       parseIdList(lista_entradas), !reach.restricted(), reach.companies());
    });
}

// Looks for entries of the same company and partner that already carry this document number,
// cancelled ones excepted. The number is compared as it stands, so a difference in case or spacing
// makes it another document. lista is overwritten in both outcomes and is empty when the answer is
// false.
bool TdmMovimientosAlmacen::existedocto(int pempresa_id, const std::string& pdocto, int psocio, std::string& lista) {
    return guarded(prefijo("existedocto"), [&] {
        lista = db().value<std::optional<std::string>>(R"(
            select string_agg(entrada_almacen_id::text, ', ' order by entrada_almacen_id)
              from inventarios.inv_entradas_almacen
             where empresa_id = $1 and numero_docto = $2 and cliente_id = $3 and coalesce(estatus, '') <> 'CAN')",
                                                       pempresa_id, pdocto, psocio)
                    .value_or("");
        // An id cast to text is never empty, so an empty list can only mean that no row matched.
        return !lista.empty();
    });
}

// Membership in the parsed list: entry 12 is not in "112,120".
bool TdmMovimientosAlmacen::tieneNotasCredito(int empresa, int almacen, int entrada) {
    return guarded("TdmMovimientosAlmacen.tieneNotasCredito. ", [&] {
        // Narrowed in SQL to the warehouse's notes of type 'PRO' in status 'CAP'; the entry itself
        // is looked for afterwards, because lista_entradas is a text and not a column of ids. The
        // coalesce turns a null list into empty text before it is read as a string.
        db::Result n = db().query(R"(
            select coalesce(lista_entradas, '') from inventarios.inv_notas_credito
             where empresa_id = $1 and almacen_id = $2 and tipo = 'PRO' and estatus = 'CAP')",
                                  empresa, almacen);
        for (size_t i = 0; i < n.rowCount(); ++i)
            for (int32_t id : parseIdList(n.get<std::string>(i, 0)))
                if (id == entrada) return true;
        return false;
    });
}

// An unknown exit, a null requisicion_id and a requisicion_id of 0 all give false, since exists
// needs a row for which the comparison is true.
bool TdmMovimientosAlmacen::tieneRequisicion(int salida_almacen_id) {
    return guarded("TdmMovimientosAlmacen.tieneRequisicion. ", [&] {
        return db().value<bool>(R"(select exists (select 1 from inventarios.inv_salidas_almacen
                                                    where salida_almacen_id = $1 and requisicion_id > 0))",
                                salida_almacen_id);
    });
}

// Exit rows only: under "PEPS" the entry's own rows carry its id as their origin too.
bool TdmMovimientosAlmacen::ExistenSalidasSurtidas(int empresa_id, int sucursal_id, int almacen_id,
                                                   int identificador_entrada, std::string& DescError) {
    // Cleared first because false has two meanings here: with DescError empty there are no exits
    // from the entry, with a message the check itself failed. Callers have to look at both.
    DescError.clear();
    try {
        return db().value<bool>(R"(select exists (select 1 from inventarios.inv_kardex
                                                    where empresa_id = $1 and sucursal_id = $2 and almacen_id = $3
                                                      and entrada_origen = $4 and tipo = 'S'))",
                                empresa_id, sucursal_id, almacen_id, identificador_entrada);
    } catch (const std::exception& e) {
        // The exception stops here instead of going up to the caller, and PostgreSQL refuses
        // further statements in a transaction after an error until it is rolled back. The rollback
        // also discards whatever the caller had pending in that transaction.
        db().rollback();
        DescError = std::string("Error en TdmMovimientosAlmacen.ExistenSalidasSurtidas.\r") + e.what();
        return false;
    }
}
}  // namespace zf::inventory
