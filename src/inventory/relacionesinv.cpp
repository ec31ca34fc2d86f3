// TdmRelacionesInv: the documents related to one inventory document, each relation one statement over
// one of the layouts below and a title. It writes nothing.
#include "catalogs/catalogform.h"
#include "catalogs/nombresocio.h"
#include "core/generalutils.h"
#include "rpc/registry.h"
#include "rpc/companyreach.h"

namespace zf::inventory {

using catalogs::Arg;
namespace answer = catalogs::answer;

namespace {

// The text is one select column that reads the partner under `alias`, so a layout that uses it
// must join that table itself: socio("c") goes with `left join clientes c`. The name is cut to its
// first 240 characters.
std::string socio(std::string_view alias) {
    return "left(" + catalogs::nombrePartesRecortadas(alias) + ", 240) as socio";
}

// The line's article and unit, by id alone or by the line's company and id.
const std::string kArticuloPorId = R"(left join inventarios.inv_articulos a on a.articulo_id = d.articulo_id
          left join unidades_medida um on um.unidad_medida_id = d.unidad_medida_id)";
// This form reads d.empresa_id, so it is for detail tables that carry the company, as in entradas,
// salidas and notas. Both joins are left joins: a line whose article or unit is not found keeps
// its row, with those columns null.
const std::string kArticuloPorEmpresa =
    R"(left join inventarios.inv_articulos a on a.empresa_id = d.empresa_id and a.articulo_id = d.articulo_id
          left join unidades_medida um on um.empresa_id = d.empresa_id and um.unidad_medida_id = d.unidad_medida_id)";

// Each layout over the documents its condition selects ($1 the company, $2 the document's id).
std::string requisiciones(const std::string& donde) {
    // `donde` is pasted after `r.empresa_id = $1 and`, so a condition with an `or` at its top
    // level needs its own brackets, or its second half would escape the company filter. It must
    // name the requisition as r. The lines come by an inner join: one row per line with the header
    // repeated, and no row for a requisition without lines. "Folio" shows consecutivo, while the
    // conditions select by requisicion_id.
    return R"(
        select r.consecutivo as "Folio", r.fecha_movimiento, r.momento::date as "Fecha Sistema",
               cc.descripcion as centro_consumo, d.codigo_articulo as "Clave", a.descripcion as "Descripcion",
               um.abreviatura as "Unidad", d.cantidad as "Cantidad", d.preciou_estimado, d.subtotal_estimado,
               d.iva_estimado, d.total_estimado
          from inventarios.inv_requisiciones r
          join inventarios.inv_requisiciones_det d on d.requisicion_id = r.requisicion_id
          )" + kArticuloPorId + R"(
          left join inventarios.inv_centros_consumo cc on cc.centro_consumo_id = r.centro_consumo_id
         where r.empresa_id = $1 and )" + donde + R"(
         order by r.consecutivo, r.requisicion_id, d.requisicion_det_id)";
}

std::string ordenes(const std::string& donde) {
    // The test `c.acreedor = 'S'` stands in the join and not in the where. Moved down, it would
    // drop the orders whose partner lacks the flag; here they stay, without a match in clientes.
    return R"(
        select o.orden_compra_id as "Folio", o.fecha_movimiento, o.momento::date as "Fecha Sistema", )" + socio("c") + R"(,
               d.codigo_articulo as "Clave", a.descripcion as "Descripcion", um.abreviatura as "Unidad",
               d.cantidad as "Cantidad", d.preciou_estimado, d.subtotal_estimado, d.iva_estimado, d.total_estimado,
               o.estatus
          from inventarios.inv_ordenes_compra o
          join inventarios.inv_ordenes_compra_det d on d.orden_compra_id = o.orden_compra_id
          )" + kArticuloPorId + R"(
          left join clientes c on c.cliente_id = o.socio_negocio_id and c.empresa_id = o.empresa_id and c.acreedor = 'S'
         where o.empresa_id = $1 and )" + donde + R"(
         order by o.orden_compra_id, d.orden_compra_det_id)";
}

std::string entradas(const std::string& donde) {
    // Header and lines meet on company, branch, warehouse and id together, so a line that differs
    // from its header in one of the four is left out. The description is the one stored on the
    // line, not the article's. `renglon` sorts the lines and the detail id settles equal ones.
    return R"(
        select e.entrada_almacen_id as "Folio", e.fecha_movimiento, e.momento::date as "Fecha Sistema",
               d.codigo_articulo as "Clave", d.descripcion as "Descripcion", um.abreviatura as "Unidad",
               d.cantidad as "Cantidad", d.costo_unitario as "Costo", d.subtotal as "Subtotal", d.iva as "IVA",
               d.total as "Total", e.estatus
          from inventarios.inv_entradas_almacen e
          join inventarios.inv_entradas_almacen_detalle d
            on d.empresa_id = e.empresa_id and d.sucursal_id = e.sucursal_id and d.almacen_id = e.almacen_id
           and d.entrada_almacen_id = e.entrada_almacen_id
          )" + kArticuloPorEmpresa + R"(
         where e.empresa_id = $1 and )" + donde + R"(
         order by e.entrada_almacen_id, d.renglon, d.entrada_almacen_det_id)";
}

// Unlike entradas, this layout names the partner, takes the description from the article and joins
// header to lines by the entry's id alone. PostgreSQL keeps capitals only in quoted aliases, so
// the quantity is cantidad here and "Cantidad" in entradas; a reader of both must use each name as
// it comes.
std::string entradasNota(const std::string& donde) {
    return R"(
        select e.entrada_almacen_id as "Folio", e.fecha_movimiento, e.momento::date as "Fecha Sistema", )" + socio("c") + R"(,
               d.codigo_articulo as "Clave", a.descripcion as "Descripcion", um.abreviatura as "Unidad",
               d.cantidad, d.costo_unitario as "Costo", d.subtotal, d.iva, d.total, e.estatus
          from inventarios.inv_entradas_almacen_detalle d
          join inventarios.inv_entradas_almacen e on e.entrada_almacen_id = d.entrada_almacen_id
          )" + kArticuloPorId + R"(
          left join clientes c on c.cliente_id = e.cliente_id and c.empresa_id = e.empresa_id and c.acreedor = 'S'
         where e.empresa_id = $1 and )" + donde + R"(
         order by e.entrada_almacen_id, d.renglon, d.entrada_almacen_det_id)";
}

std::string salidas(const std::string& donde) {
    // The conditions reach an exit through three columns of the header s: its own id, its entry
    // and its requisition. Lines sort by article before renglon, so the lines of one article stand
    // together even when they are apart in the document.
    return R"(
        select s.salida_almacen_id as "Folio", s.fecha_movimiento, s.momento::date as "Fecha Sistema",
               cc.descripcion as centro_consumo, d.codigo_articulo as "Clave", a.descripcion as "Descripcion",
               um.abreviatura as "Unidad", d.cantidad as "Cantidad", d.costo_promedio, d.importe, s.estatus
          from inventarios.inv_salidas_almacen s
          join inventarios.inv_salidas_almacen_detalle d
            on d.empresa_id = s.empresa_id and d.sucursal_id = s.sucursal_id and d.almacen_id = s.almacen_id
           and d.salida_almacen_id = s.salida_almacen_id
          left join inventarios.inv_centros_consumo cc
            on cc.empresa_id = s.empresa_id and cc.centro_consumo_id = s.centro_consumo_id
          )" + kArticuloPorEmpresa + R"(
         where s.empresa_id = $1 and )" + donde + R"(
         order by s.salida_almacen_id, d.articulo_id, d.renglon)";
}

std::string notas(const std::string& donde) {
    // The description is read from the line, so it is there even when no article matches; of the
    // two tables joined by kArticuloPorEmpresa only the unit is shown.
    return R"(
        select n.nota_credito_id as "Folio", n.fecha_movimiento, n.momento::date as "Fecha Sistema",
               d.codigo_articulo as "Clave", d.descripcion as "Descripcion", um.abreviatura as "Unidad",
               d.cantidad as "Cantidad", d.costo_unitario as "Costo", d.subtotal, d.iva, d.total, n.estatus
          from inventarios.inv_notas_credito n
          join inventarios.inv_notas_credito_detalle d
            on d.empresa_id = n.empresa_id and d.sucursal_id = n.sucursal_id and d.almacen_id = n.almacen_id
           and d.nota_credito_id = n.nota_credito_id
          )" + kArticuloPorEmpresa + R"(
         where n.empresa_id = $1 and )" + donde + R"(
         order by n.nota_credito_id, d.renglon)";
}

std::string requisicionesServicios(const std::string& donde) {
    // The partner is matched by company but without the `acreedor` test of ordenes, so one that
    // lacks the flag is still named. Centre, partner and user belong to the header and repeat on
    // each line.
    return R"(
        select r.consecutivo as "Folio", cc.descripcion as centro_consumo, )" + socio("c") + R"(, r.fecha_movimiento,
               r.momento::date as "Fecha Sistema", u.nombre as solicitante, d.codigo_servicio as "Clave",
               sv.descripcion, d.cantidad, d.total_estimado
          from inventarios.inv_requisiciones_servicios r
          join inventarios.inv_requisiciones_servicios_det d on d.requisicion_servicio_id = r.requisicion_servicio_id
          left join clientes c on c.cliente_id = r.proveedor_id and c.empresa_id = r.empresa_id
          left join inventarios.inv_centros_consumo cc on cc.centro_consumo_id = r.centro_consumo_id
          left join usuarios u on u.usuario_id = r.usuario_captura
          left join inventarios.inv_servicios sv on sv.servicio_id = d.servicio_id
         where r.empresa_id = $1 and )" + donde + R"(
         order by r.consecutivo, r.requisicion_servicio_id)";
}

std::string pedidos(const std::string& donde) {
    // The centre is joined through the line, so one order can show several centres, while
    // requisicionesServicios takes it from the header.
    return R"(
        select p.pedido_id as "Folio", )" + socio("c") + R"(, p.numero_factura, p.fecha_movimiento,
               p.momento::date as "Fecha Sistema", d.codigo_servicio as "Clave", sv.descripcion, d.cantidad,
               d.costo_unidad, d.importe, cc.descripcion as centro_consumo, p.estatus
          from inventarios.inv_pedidos p
          join inventarios.inv_pedidos_det d on d.pedido_id = p.pedido_id
          left join clientes c on c.cliente_id = p.proveedor_id
          left join inventarios.inv_centros_consumo cc on cc.centro_consumo_id = d.centro_consumo_id
          left join inventarios.inv_servicios sv on sv.empresa_id = p.empresa_id and sv.servicio_id = d.servicio_id
         where p.empresa_id = $1 and )" + donde + R"(
         order by p.pedido_id, d.renglon)";
}

// Links: orders of a requisition (active or not), entries of an order, exits of an entry.
const std::string kOrdenesReq = "select ro.orden_compra_id from inventarios.inv_requisiciones_ordenes_compra ro";
// Left without a where so that its users choose the links: reqcompras_xentrada adds `ro.activo`,
// while reqcompras_xoc and reqcompras_xsalida take inactive ones too. Text added to it must start
// with a space and use the alias ro.
const std::string kReqDeOrden = "select ro.requisicion_id from inventarios.inv_requisiciones_ordenes_compra ro";
// Open in the same way: entradas_xoc and salidas_xoc both add the order as $2, the first to match
// the entry itself, the second to match the entry an exit names.
const std::string kEntradasOrden = "select eo.entrada_almacen_id from inventarios.inv_entradas_ordenes eo";
// Complete as it stands, with $2 the requisition. If requisition 7 has order 30 on an active link
// and order 31 on an inactive one, only the entries of 30 are selected, though ordcompras_xreq
// lists both orders.
const std::string kEntradasReqActiva = R"(
    select eo.entrada_almacen_id from inventarios.inv_entradas_ordenes eo
      join inventarios.inv_requisiciones_ordenes_compra ro on ro.orden_compra_id = eo.orden_compra_id and ro.activo
     where ro.requisicion_id = $2)";
// Goes from the exit $2 to the entry it names and on to that entry's orders; an exit without an
// entry matches none. It is used alone and nested inside kReqDeOrden, where $2 is still the exit.
const std::string kOrdenesSalida = R"(
    select eo.orden_compra_id from inventarios.inv_entradas_ordenes eo
      join inventarios.inv_salidas_almacen x on x.entrada_almacen_id = eo.entrada_almacen_id
     where x.salida_almacen_id = $2)";

// Shared by the relations from an order, an entry and an exit, so the declared rows and the method
// give the same title.
const char* kReqComprasAsociadas = "Requisiciones de Compra Asociadas";

// The layouts count on this order of arguments: empresa is $1 and documento_id is $2. `metodo`
// serves as published name and in the error prefix, so "salidas_xoc" gives "Error en
// TdmRelacionesInv.salidas_xoc. ". The document comes as a bare id; it is the layout's `empresa_id
// = $1` that keeps another company's document out of the answer.
catalogs::Row relacion(const char* metodo, std::string sql, const char* titulo) {
    return {metodo, {{to::company("empresa"), Arg::Integer}, {to::nothing("documento_id"), Arg::Integer}, {to::nothing("titulo"), Arg::String}},
            std::move(sql), answer::rows, std::string("Error en TdmRelacionesInv.") + metodo + ". ", {},
            std::string(titulo)};
}

}  // namespace

class TdmRelacionesInv final : public rpc::ServerModule {
public:
    using ServerModule::ServerModule;

    // The orders of the entry's `lista_oc`, parsed and bound; an empty list relates nothing.
    Dataset reqcompras_xentrada(int empresa, int entrada_almacen_id, std::string& titulo) {
        // Cleared before the read, so that a failure does not leave the caller's earlier text in
        // place.
        titulo.clear();
        Dataset r = guarded("Error en TdmRelacionesInv.reqcompras_xentrada. ", [&] {
            // The order ids are stored together in one text column, so they are read first and
            // parsed here. The optional lets a null `lista_oc` through, and value_or hands
            // parseIdList a string in either case.
            std::vector<int32_t> ordenes = parseIdList(
                db().value<std::optional<std::string>>(R"(select lista_oc from inventarios.inv_entradas_almacen
                                                           where empresa_id = $1 and entrada_almacen_id = $2)",
                                                       empresa, entrada_almacen_id)
                    .value_or(""));
            // The vector is bound whole as $2: with orders 30 and 31 parsed, a requisition linked
            // to either is found, and one linked to both is not doubled, because the links are
            // read inside `in`.
            return dataset(requisiciones("r.tipo = 'C' and r.requisicion_id in (" + kReqDeOrden +
                                         " where ro.activo and ro.orden_compra_id = any($2))"),
                           empresa, ordenes);
        });
        // Reached only when the read has succeeded; an answer without rows still gets its title.
        titulo = kReqComprasAsociadas;
        return r;
    }

    Dataset entrada_xsalida(int empresa, int salida_almacen_id, std::string& titulo) {
        (void)empresa, (void)salida_almacen_id;
        titulo.clear();
        return nullptr;
    }
};

// A relation that is one statement over $1 and $2 fits relacion; one that needs a step between
// reads goes into the class and is registered with b.method. The two such methods stand between
// the declared blocks.
void publishRelacionesInv(rpc::Registry& r) {
    using M = TdmRelacionesInv;
    auto b = r.module<M>("TdmRelacionesInv");
    // The type test makes obtienereqcompra and obtienereqalmacen exclusive: the id of a
    // requisition of the other type gives no rows. Exits are reached from a purchase requisition
    // through its orders and entries, but from a warehouse one directly, by the exit's own
    // requisicion_id.
    catalogs::declare(b, {
        relacion("obtienereqcompra", requisiciones("r.requisicion_id = $2 and r.tipo = 'C'"), "Requisición de Compra"),
        relacion("obtienereqalmacen", requisiciones("r.requisicion_id = $2 and r.tipo = 'A'"), "Requisición de Almacén"),
        relacion("ordcompras_xreq", ordenes("o.orden_compra_id in (" + kOrdenesReq + " where ro.requisicion_id = $2)"),
                 "Ordenes de Compra Asociadas"),
        relacion("entradas_xreq", entradas("e.entrada_almacen_id in (" + kEntradasReqActiva + ")"), "Entradas Asociadas"),
        relacion("salidas_xreqcompra", salidas("s.entrada_almacen_id in (" + kEntradasReqActiva + ")"),
                 "Salidas Asociadas"),
        relacion("salidas_xreqalmacen", salidas("s.requisicion_id = $2"), "Salidas Asociadas"),
        relacion("obtieneordcompra", ordenes("o.orden_compra_id = $2"), "Orden de Compra"),
        relacion("reqcompras_xoc",
                 requisiciones("r.tipo = 'C' and r.requisicion_id in (" + kReqDeOrden + " where ro.orden_compra_id = $2)"),
                 kReqComprasAsociadas),
        relacion("entradas_xoc", entradas("e.entrada_almacen_id in (" + kEntradasOrden + " where eo.orden_compra_id = $2)"),
                 "Entradas Asociadas"),
        relacion("salidas_xoc", salidas("s.entrada_almacen_id in (" + kEntradasOrden + " where eo.orden_compra_id = $2)"),
                 "Salidas Asociadas"),
        relacion("obtenerentrada", entradas("e.entrada_almacen_id = $2"), "Entrada"),
    });
    // The descriptors follow the method's parameters in order, with `titulo` last as the string it
    // fills.
    b.method("reqcompras_xentrada", &M::reqcompras_xentrada, {to::company("empresa"), to::row("entrada_almacen_id", "inventarios.inv_entradas_almacen", "entrada_almacen_id"), to::nothing("titulo")});
    // A return is an entry that names its exit, so salida_xdevolucion reads salida_almacen_id from
    // the entry and devoluciones_xsalida searches entries by that same column. The conditions
    // written `= (select ...)` count on the inner id being unique, since PostgreSQL rejects a
    // scalar subquery with two rows. The inner selects do not test the company; the outer layout
    // does.
    catalogs::declare(b, {
        relacion("ordcompras_xentrada",
                 ordenes("o.orden_compra_id in (select eo.orden_compra_id from inventarios.inv_entradas_ordenes eo"
                         " where eo.entrada_almacen_id = $2)"),
                 "Ordenes de Compra Asociadas"),
        relacion("salidas_xentrada", salidas("s.entrada_almacen_id = $2"), "Salidas Asociadas"),
        relacion("salida_xdevolucion",
                 salidas("s.salida_almacen_id = (select x.salida_almacen_id from inventarios.inv_entradas_almacen x"
                         " where x.entrada_almacen_id = $2)"),
                 "Salida Asociada"),
        relacion("notasdecredito_xentrada",
                 notas("n.nota_credito_id in (select l.nota_credito_id from inventarios.inv_notas_credito_entradas_almacen l"
                       " where l.entrada_almacen_id = $2)"),
                 "Notas de Crédito Asociadas"),
        relacion("obtienesalida", salidas("s.salida_almacen_id = $2"), "Salida de Almacén"),
        relacion("reqalmacen_xsalida",
                 requisiciones("r.tipo = 'A' and r.requisicion_id = (select x.requisicion_id from inventarios.inv_salidas_almacen x"
                               " where x.salida_almacen_id = $2)"),
                 "Requisición Asociada"),
        relacion("ordcompras_xsalida", ordenes("o.orden_compra_id in (" + kOrdenesSalida + ")"), "Orden de Compra Asociada"),
        relacion("reqcompras_xsalida",
                 requisiciones("r.tipo = 'C' and r.requisicion_id in (" + kReqDeOrden + " where ro.orden_compra_id in (" +
                               kOrdenesSalida + "))"),
                 kReqComprasAsociadas),
        relacion("devoluciones_xsalida", entradas("e.salida_almacen_id = $2"), "Devoluciones Asociadas"),
    });
    b.method("entrada_xsalida", &M::entrada_xsalida, {to::company("empresa"), to::row("salida_almacen_id", "inventarios.inv_salidas_almacen", "salida_almacen_id"), to::nothing("titulo")});
    // The table between credit notes and entries is read in both directions:
    // notasdecredito_xentrada looks up notes by entry, entradas_xnotadecredito entries by note.
    // For services the link is a column of the order, so both directions use
    // inv_pedidos.requisicion_servicio_id.
    catalogs::declare(b, {
        relacion("obtenernotadecredito", notas("n.nota_credito_id = $2"), "Nota de crédito"),
        relacion("entradas_xnotadecredito",
                 entradasNota("e.entrada_almacen_id in (select l.entrada_almacen_id"
                              " from inventarios.inv_notas_credito_entradas_almacen l where l.nota_credito_id = $2)"),
                 "Entradas por compra Asociadas"),
        relacion("obtienereqservicios", requisicionesServicios("r.requisicion_servicio_id = $2"), "Requisición de Servicios"),
        relacion("pedservicios_xreqserv", pedidos("p.requisicion_servicio_id = $2"), "Pedido Asociado"),
        relacion("obtienepedservicios", pedidos("p.pedido_id = $2"), "Pedido de Servicios"),
        relacion("reqservicios_xpedserv",
                 requisicionesServicios("r.requisicion_servicio_id = (select x.requisicion_servicio_id"
                                        " from inventarios.inv_pedidos x where x.pedido_id = $2)"),
                 "Requisición Asociada"),
    });
}

}  // namespace zf::inventory
