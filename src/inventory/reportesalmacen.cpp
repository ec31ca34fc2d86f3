// TdmReportesAlmacen: the warehouse reports over the stock ledger, stock rows, entries and exits. It
// writes nothing.
#include "catalogs/catalogform.h"
#include "catalogs/nombresocio.h"
#include "inventory/condiciondatos.h"
#include "rpc/registry.h"
#include "security/userbranchfilter.h"
#include "rpc/companyreach.h"

namespace zf::inventory {

using catalogs::Arg;
namespace answer = catalogs::answer;

namespace {

// Gives the bare expression without a column alias, because it also stands inside a `case` and in
// the second half of a union. The statement around it must join the partner table under `alias`.
std::string nombreSocio(std::string_view alias, int largo) {
    return "left(" + catalogs::nombrePartesRecortadas(alias) + ", " + std::to_string(largo) + ")";
}

// The article's line, sub-line and line type, joined by id and company.
const std::string kClasificacion = R"(
      left join inventarios.inv_lineas l on l.linea_id = a.linea_id and l.empresa_id = a.empresa_id
      left join inventarios.inv_sublineas s on s.sublinea_id = a.sublinea_id and s.empresa_id = a.empresa_id
      left join inventarios.inv_tipos_linea tl on tl.tipo_linea_id = l.tipo_linea_id and tl.empresa_id = a.empresa_id)";

// The filters of line type ($t), line ($l) and sub-line ($s) over the article `a`: 0 leaves each open.
std::string filtroClasificacion(int t, int l, int s) {
    // Turns a position into its placeholder, 3 into "$3". A placeholder may appear twice in a
    // statement and is still bound once, so each filter takes one argument for both its tests.
    auto n = [](int i) { return "$" + std::to_string(i); };
    // With positions 2, 3 and 4 the text begins ` and ($2 <= 0 or l.tipo_linea_id = $2) and ($3 <=
    // 0 or a.linea_id = $3)`. It opens with `and`, so a condition must stand before it, and it
    // needs the alias l from kClasificacion. Negative values leave a filter open as 0 does. Once a
    // filter is set, an article without that classification drops out, since a null never equals
    // the value.
    return " and (" + n(t) + " <= 0 or l.tipo_linea_id = " + n(t) + ") and (" + n(l) + " <= 0 or a.linea_id = " +
           n(l) + ") and (" + n(s) + " <= 0 or a.sublinea_id = " + n(s) + ")";
}

// The documents of the analysis (`doc`, its lines `d`) of the company's types with `bandera`: the joins
// and filters both parts share.
std::string documentosAnalitico(const std::string& tabla, const std::string& llave, const char* bandera) {
    // `tabla` names both tables: "inv_entradas_almacen" gives the header and, with `_detalle`
    // added, the lines. The three arguments become SQL text and not bound values, so they must be
    // names fixed in the code. The flag sits in an inner join and so selects the documents.
    // Partner and article are open only at 0, line and sub-line at 0 or below. The numbers given
    // to userBranchFilter are placeholder positions, and must change with the parameter list.
    return R"(
          from inventarios.)" + tabla + R"(_detalle d
          join inventarios.)" + tabla + R"( doc
            on doc.empresa_id = d.empresa_id and doc.sucursal_id = d.sucursal_id and doc.almacen_id = d.almacen_id
           and doc.)" + llave + " = d." + llave + R"(
          join inventarios.inv_tipos_movtos_almacen t
            on t.tipo_movto_id = doc.tipo_movto_id and t.empresa_id = doc.empresa_id and t.)" + bandera + R"(
          left join clientes c on c.cliente_id = doc.cliente_id
          left join inventarios.inv_articulos a on a.articulo_id = d.articulo_id
          left join unidades_medida um on um.unidad_medida_id = d.unidad_medida_id
         where doc.empresa_id = $1 and doc.fecha_movimiento >= $9::date and doc.fecha_movimiento <= $10::date
           and ($4 = 0 or doc.cliente_id = $4) and ($5 <= 0 or a.linea_id = $5) and ($6 <= 0 or a.sublinea_id = $6)
           and ($7 = 0 or d.articulo_id = $7) and )" +
           security::userBranchFilter("doc.sucursal_id", {.sucursal = 2, .empresa = 1, .usuario = 3, .aplicacion = 8});
}

// The purchase lines of the analysis: entries of any type of the company flagged as purchase entry.
// $1 company, $2 branch, $3 user, $4 partner, $5 line, $6 sub-line, $7 article, $8 application,
// $9 and $10 the period.
std::string lineasCompra() {
    // These aliases name the columns of the whole analysis, since a union takes its names from the
    // first part, and the sort orders in ObtenerAnaliticoCompras use them. The casts to text and
    // numeric keep the types equal to those of salidasNotaCredito. A column added, removed or
    // moved here needs the same change there, at the same place.
    return R"(
        select doc.fecha_movimiento as fecha, doc.momento, doc.entrada_almacen_id as folio, doc.almacen_id,
               t.clave as tipo_docto, doc.numero_docto::text as numero_docto, )" + nombreSocio("c", 240) + R"( as socio,
               d.codigo_articulo::text as codigo_articulo, a.descripcion as articulo, um.abreviatura as unidad_medida,
               d.cantidad::numeric as cantidad, d.costo_unitario::numeric as costo_unitario,
               d.subtotal::numeric as subtotal, d.iva::numeric as iva, d.total::numeric as total,
               d.equivalencia_um::numeric as equivalencia_um, d.cantidad_ent::numeric as cantidad_equivalente,
               d.costou_ent::numeric as costo_unitario_equivalente)" +
           documentosAnalitico("inv_entradas_almacen", "entrada_almacen_id", "entradacompra");
}

// The credit-note exits in the same columns, amounts with their sign.
std::string salidasNotaCredito() {
    // The union matches by position: `referencia` falls under numero_docto, `precio` under
    // costo_unitario and `importe` under subtotal. The exit line gives no equivalence here, so the
    // factor is 1 and quantity and price are repeated as the equivalent ones: 5 at 20 shows again
    // as 5 at 20. No sign is turned, so a stored amount of -100 is shown as -100.
    return R"(
        select doc.fecha_movimiento, doc.momento, doc.salida_almacen_id, doc.almacen_id, t.clave, doc.referencia::text,
               )" + nombreSocio("c", 240) + R"(, d.codigo_articulo::text, a.descripcion, um.abreviatura,
               d.cantidad::numeric, d.precio::numeric, d.importe::numeric, d.iva::numeric, d.total::numeric,
               1::numeric, d.cantidad::numeric, d.precio::numeric)" +
           documentosAnalitico("inv_salidas_almacen", "salida_almacen_id", "notacredito");
}

}  // namespace

// Only the purchase analysis needs code, because its statement changes with the arguments: the
// credit notes are optional, the order depends on an option and a further condition is handed
// over. The other reports are fixed statements, declared in publishReportesAlmacen.
class TdmReportesAlmacen final : public rpc::ServerModule {
public:
    using ServerModule::ServerModule;

    // `almacen` is accepted but does not narrow the result: the rows cover the warehouses of the
    // branches that the branch filter lets through, and each row carries its almacen_id.
    Dataset ObtenerAnaliticoCompras(int empresa, int sucursal, int almacen, int usuario, int linea, int sublinea,
                                    int socio, int articulo, int opcion_consulta, const DateTime& fechainicio,
                                    const DateTime& fechafin, const std::string& aplicacion,
                                    const std::string& condicion_datos, bool incluirncredito) {
        (void)almacen;
        return guarded("Error en TdmReportesAlmacen.ObtenerAnaliticoCompras. ", [&] {
            // Its result is not used; it stands first so that an exception from it ends the report
            // before a statement is built or run.
            visibleUser(usuario);
            std::string sql = lineasCompra();
            // Both parts use the same ten placeholders with the same meaning, so the parameter
            // list below serves with or without the second part. A plain union also merges rows
            // that are equal in every column, within one part as well as between the two; without
            // credit notes the purchase lines run alone and equal rows stay separate.
            if (incluirncredito) sql += " union " + salidasNotaCredito();
            // The names are output columns of lineasCompra, the only ones that hold for both parts
            // of the union. Options 0 and 1 group the rows by article, option 2 by partner, and
            // within these by document number.
            const char* orden = opcion_consulta == 0 || opcion_consulta == 1
                                    ? "articulo, numero_docto, socio, momento, fecha"
                                : opcion_consulta == 2 ? "socio, numero_docto, articulo, momento, fecha"
                                                       : "";
            // The position in this list is the placeholder number, and it differs from the order
            // of the method's parameters: usuario is $3, socio $4 and linea $5, though the method
            // takes linea before socio. Several neighbours are plain integers, so a swap would
            // compile and filter by the wrong value. `condicion_datos` goes apart from the list
            // because no placeholder of the statement stands for it.
            return listaFiltrada(db(), sql, orden,
                                 {db::toParam(empresa), db::toParam(sucursal), db::toParam(usuario), db::toParam(socio),
                                  db::toParam(linea), db::toParam(sublinea), db::toParam(articulo),
                                  db::toParam(aplicacion), db::toParam(fechainicio), db::toParam(fechafin)},
                                 condicion_datos);
        });
    }
};

// In the declared reports the place of an argument in its list is its placeholder number, and
// filtroClasificacion is given those same numbers. An argument put in front of tipo_linea
// therefore shifts the numbers in the text and in that call alike.
void publishReportesAlmacen(rpc::Registry& r) {
    auto b = r.module<TdmReportesAlmacen>("TdmReportesAlmacen");
    // The stock report limits the ledger by date inside the subquery, before `distinct on` picks
    // the highest idkdx of each article. With rows 5 on the 3rd and 9 on the 10th, a report for
    // the 6th takes row 5; a date test outside would pick row 9 and then lose the article. Its
    // `where true` gives the filter text something to follow. The price report leaves out rows
    // dated 1899-12-30 as well as those without a date. In articulosxalmacen a missing key or
    // description makes the joined text null, as `||` does with a null.
    catalogs::declare(b, {
        {"CargaRptUltimosPreciosCompra",
         {{to::company("empresa"), Arg::Integer}, {to::nothing("tipo_linea"), Arg::Integer}, {to::nothing("linea"), Arg::Integer}, {to::nothing("sublinea"), Arg::Integer},
          {to::row("articulo", "inventarios.inv_articulos", "articulo_id"), Arg::Integer}, {to::row("socio", "clientes", "cliente_id"), Arg::Integer}},
         R"(
            select a.codigo_articulo, a.descripcion, um.abreviatura, )" + nombreSocio("c", 240) + R"( as composite_name,
                   p.precio, p.fecha_preciocompra
              from inventarios.inv_articulos_proveedores p
              join inventarios.inv_articulos a on a.articulo_id = p.articulo_id and a.empresa_id = $1)" +
             kClasificacion + R"(
              left join unidades_medida um on um.unidad_medida_id = p.unidad_medida_id
              left join clientes c on c.cliente_id = p.proveedor_id
             where p.fecha_preciocompra is not null and p.fecha_preciocompra <> '1899-12-30')" +
             filtroClasificacion(2, 3, 4) + R"(
               and ($5 <= 0 or p.articulo_id = $5) and ($6 <= 0 or p.proveedor_id = $6)
             order by a.codigo_articulo, c.razon_social)",
         answer::rows, "Error en TdmReportesAlmacen.CargaRptUltimosPreciosCompra. "},
        // Each article's last ledger row up to the moment given; an article moved only later is left out.
        {"CargaRptExistenciasAlmacen",
         {{to::branch("sucursal"), Arg::Integer}, {to::row("almacen", "inventarios.inv_almacenes", "almacen_id"), Arg::Integer}, {to::nothing("tipo_linea"), Arg::Integer}, {to::nothing("linea"), Arg::Integer},
          {to::nothing("sublinea"), Arg::Integer}, {"fecha_movimiento", Arg::DateTime}},
         R"(
            select tl.clave as clave_tipo_linea, tl.descripcion as tipo_linea, l.clave as clave_linea,
                   l.descripcion as linea, s.clave as clave_sublinea, s.descripcion as sublinea,
                   a.clave as clave_articulo, a.codigo_articulo, a.descripcion as articulo, k.existencia,
                   um.abreviatura, k.costo, k.saldo
              from (select distinct on (k.articulo_id) k.*
                      from inventarios.inv_kardex k
                     where k.sucursal_id = $1 and k.almacen_id = $2 and k.fecha_movimiento <= $6::timestamp
                     order by k.articulo_id, k.idkdx desc) k
              join inventarios.inv_articulos a on a.articulo_id = k.articulo_id)" +
             kClasificacion + R"(
              left join unidades_medida um on um.unidad_medida_id = a.unidad_med_consumo
             where true)" + filtroClasificacion(3, 4, 5) + R"(
             order by tl.clave, l.clave, s.clave, a.clave, k.momento)",
         answer::rows, "Error en TdmReportesAlmacen.CargaRptExistenciasAlmacen. "},
        // From the first day as a date to the end as given: the end day's rows up to its time.
        {"ObtenerKardex",
         {{to::branch("sucursal"), Arg::Integer}, {to::row("almacen", "inventarios.inv_almacenes", "almacen_id"), Arg::Integer}, {to::row("articulo", "inventarios.inv_articulos", "articulo_id"), Arg::Integer},
          {"fechainicio", Arg::DateTime}, {"fechafin", Arg::DateTime}},
         R"(
            select a.descripcion as articulo, a.codigo_articulo as codigo, um.abreviatura as unidad_medida,
                   t.descripcion as tipo_movimiento, k.*
              from inventarios.inv_kardex k
              left join inventarios.inv_articulos a on a.articulo_id = k.articulo_id
              left join unidades_medida um on um.unidad_medida_id = a.unidad_med_consumo
              left join inventarios.inv_tipos_movtos_almacen t on t.tipo_movto_id = k.tipo_movto_id
             where k.sucursal_id = $1 and k.almacen_id = $2 and k.articulo_id = $3
               and k.fecha_movimiento >= $4::date and k.fecha_movimiento <= $5::timestamp
             order by k.idkdx)",
         answer::rows, "Error en TdmReportesAlmacen.ObtenerKardex. "},
        // The article's columns after the stock row's, its keys renamed (docs/protocol.md).
        {"articulosxalmacen", {{to::company("empresa"), Arg::Integer}, {to::branch("sucursal"), Arg::Integer}, {to::row("almacen", "inventarios.inv_almacenes", "almacen_id"), Arg::Integer}}, R"(
            select x.*, al.clave as clave_almacen, al.descripcion as descripcion_almacen, su.nombre as nombre_sucursal,
                   a.articulo_id as articulo_id_1, a.empresa_id as empresa_id_1, a.codigo_articulo, a.descripcion,
                   a.clave, a.linea_id, a.sublinea_id, a.codigo_barras, a.tipo_moneda_id, a.iva, a.unidad_med_consumo,
                   a.nivel_compras, a.nivel_ventas, a.nivel_lista_precios, a.estatus, a.usuario, a.momento, a.req_tipo,
                   a.disponible_req, l.clave || ' ' || l.descripcion as linea, s.clave || ' ' || s.descripcion as sublinea
              from inventarios.inv_articulos_existencias x
              left join inventarios.inv_almacenes al
                on al.empresa_id = x.empresa_id and al.sucursal_id = x.sucursal_id and al.almacen_id = x.almacen_id
              left join sucursales su on su.sucursal_id = x.sucursal_id
              left join inventarios.inv_articulos a on a.articulo_id = x.articulo_id and a.empresa_id = x.empresa_id
              left join inventarios.inv_lineas l on l.linea_id = a.linea_id and l.empresa_id = a.empresa_id
              left join inventarios.inv_sublineas s on s.sublinea_id = a.sublinea_id and s.empresa_id = a.empresa_id
             where x.empresa_id = $1 and x.sucursal_id = $2 and x.almacen_id = $3)",
         answer::rows, "Error en TdmReportesAlmacen.articulosxalmacen. "},
    });
    // The fourteen descriptors stand in the order of the method's parameters, not in that of the
    // SQL placeholders; the method does the reordering when it builds its list.
    b.method("ObtenerAnaliticoCompras", &TdmReportesAlmacen::ObtenerAnaliticoCompras,
             {to::company("empresa"), to::branch("sucursal"), to::row("almacen", "inventarios.inv_almacenes", "almacen_id"), to::user("usuario"),
              to::nothing("linea"), to::nothing("sublinea"), to::row("socio", "clientes", "cliente_id"),
              to::row("articulo", "inventarios.inv_articulos", "articulo_id"), to::nothing("opcion_consulta"),
              "fechainicio", "fechafin", to::nothing("aplicacion"), to::nothing("condicion_datos"), "incluirncredito"});
    // Entries and exits are looked up by separate ids, so the folio alone does not tell the
    // document. The tests on k.tipo let one half of the lateral union answer: a row of type 'E'
    // with folio 120 reads entry 120 and not exit 120. `on true` with the left join keeps ledger
    // rows whose document is not found. A null centre fails `doc.centro > 0` just as 0 does, so
    // key and name then come from the partner. Both ends of the period are cut to dates, unlike
    // the end in ObtenerKardex.
    catalogs::declare(b, {
        // The document of a row: the entry ("E") or the exit its folio names; its centre when it has one,
        // else its partner.
        {"articulosMovtos",
         {{to::company("empresa"), Arg::Integer}, {to::branch("sucursal"), Arg::Integer}, {to::row("almacen", "inventarios.inv_almacenes", "almacen_id"), Arg::Integer},
          {to::nothing("tipo_linea"), Arg::Integer}, {to::nothing("linea"), Arg::Integer}, {to::nothing("sublinea"), Arg::Integer}, {to::row("articulo", "inventarios.inv_articulos", "articulo_id"), Arg::Integer},
          {"fechainicio", Arg::DateTime}, {"fechafin", Arg::DateTime}},
         R"(
            select k.articulo_id, a.codigo_articulo, a.descripcion as descripcion_art, k.tipo, k.tipo_movto_id,
                   t.descripcion as descripcion_tmv, k.fecha_movimiento, k.folio, k.costo,
                   case when k.tipo = 'E' then k.entrada else k.salida end as cantidad, k.precio_unitario, k.importe,
                   left(doc.referencia, 50)::varchar(50) as referencia,
                   (case when doc.centro > 0 then left(cc.clave, 9) else c.clave::text end)::text as clave,
                   case when doc.centro > 0 then cc.descripcion else )" + nombreSocio("c", 270) + R"( end as nombre
              from inventarios.inv_kardex k
              left join inventarios.inv_articulos a on a.articulo_id = k.articulo_id)" +
             kClasificacion + R"(
              left join inventarios.inv_tipos_movtos_almacen t on t.tipo_movto_id = k.tipo_movto_id
              left join lateral (
                  select e.numero_docto::text as referencia, e.centro_consumo_id as centro, e.cliente_id as socio
                    from inventarios.inv_entradas_almacen e where k.tipo = 'E' and e.entrada_almacen_id = k.folio
                  union all
                  select x.referencia::text, x.centro_consumo_id, x.cliente_id
                    from inventarios.inv_salidas_almacen x where k.tipo <> 'E' and x.salida_almacen_id = k.folio) doc on true
              left join inventarios.inv_centros_consumo cc on doc.centro > 0 and cc.centro_consumo_id = doc.centro
              left join clientes c on c.cliente_id = doc.socio
             where k.empresa_id = $1 and k.sucursal_id = $2 and k.almacen_id = $3)" +
             filtroClasificacion(4, 5, 6) + R"(
               and ($7 <= 0 or k.articulo_id = $7)
               and k.fecha_movimiento >= $8::date and k.fecha_movimiento <= $9::date
             order by a.codigo_articulo, k.fecha_movimiento, k.idkdx)",
         answer::rows, "Error en TdmReportesAlmacen.articulosMovtos"},
    });
}

}  // namespace zf::inventory
