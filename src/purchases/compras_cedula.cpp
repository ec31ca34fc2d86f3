// TdmCompras: the monthly fuel cost sheet, its checks and the adjustments it reads.
#include <cmath>
#include <cstdio>
#include <vector>

#include "core/generalutils.h"
#include "organisation/sparametros.h"
#include "purchases/compras.h"

namespace zf::purchases {

namespace {

// Company $1, product ids $2, branch ids $3, period $4..$5; the sales also the jarreo condition $6.
constexpr const char* kCedulaVentas = R"(
    with lp as (
        select sucursal_id, producto_id, sum(litros_despachados) as l, sum(importe) as i, sum(iva) as v
          from liquidaciones_productos
         where empresa_id = $1 and producto_id = any($2) and sucursal_id = any($3) and estatus = 'APL'
           and fecha between $4::date and $5::date
         group by sucursal_id, producto_id),
    j as (
        select sucursal_id, producto_id, sum(litros) as l, sum(importe) as i, sum(fac_iva) as v
          from liquidaciones_ventas
         where empresa_id = $1 and producto_id = any($2) and sucursal_id = any($3) and estatus = 'APL'
           and fecha between $4::date and $5::date and condicion_pago = $6
         group by sucursal_id, producto_id),
    g as (
        select lp.sucursal_id, coalesce(s.nombre, '') as nombre, lp.producto_id, coalesce(p.descripcion, '') as descripcion,
               coalesce(lp.l, 0) - coalesce(j.l, 0) as litros,
               (coalesce(lp.i, 0) - coalesce(j.i, 0)) - (coalesce(lp.v, 0) - coalesce(j.v, 0)) as importe
          from lp
          left join j on j.sucursal_id = lp.sucursal_id and j.producto_id = lp.producto_id
          left join sucursales s on s.sucursal_id = lp.sucursal_id
          left join productos p on p.empresa_id = $1 and p.producto_id = lp.producto_id)
    select sucursal_id, nombre, producto_id, descripcion, litros::float8, importe::float8,
           (sum(litros) over w)::float8 as litros_suc, (sum(importe) over w)::float8 as importe_suc
      from g
    window w as (partition by nombre)
     order by nombre, producto_id)";

// Returns the same eight columns in the same order as kCedulaVentas, so that grupos can read both.
// The window sums repeat the branch totals on each product row: with 100 litres of one product and
// 50 of another, both rows carry 150 in litros_suc. The amount leaves out IEPS.
constexpr const char* kCedulaDetalleCompras = R"(
    with g as (
        select d.sucursal_id, coalesce(s.nombre, '') as nombre, d.producto_id, coalesce(p.descripcion, '') as descripcion,
               sum(coalesce(d.litros, 0)) as litros, sum(coalesce(d.importe, 0) - coalesce(d.ieps, 0)) as importe
          from remisiones_compras r
          join remisiones_compras_det d on d.remision_id = r.remision_id
          left join sucursales s on s.sucursal_id = d.sucursal_id
          left join productos p on p.empresa_id = $1 and p.producto_id = d.producto_id
         where r.empresa_id = $1 and r.estatus = 'REL' and r.fecha_entrega between $4::date and $5::date
           and d.tipo_concepto = 'P' and d.producto_id = any($2) and d.sucursal_id = any($3)
         group by d.sucursal_id, s.nombre, d.producto_id, p.descripcion)
    select sucursal_id, nombre, producto_id, descripcion, litros::float8, importe::float8,
           (sum(litros) over w)::float8 as litros_suc, (sum(importe) over w)::float8 as importe_suc
      from g
    window w as (partition by nombre)
     order by nombre, producto_id)";

// Lines of related product notes ("RP"): litres and the amount, IEPS or freight.
constexpr const char* kCedulaLineas = R"(
    select coalesce(sum(d.litros), 0)::float8,
           coalesce(sum(case $6 when 'C' then coalesce(d.importe, 0) - coalesce(d.ieps, 0)
                                when 'I' then coalesce(d.ieps, 0) else coalesce(d.importe, 0) end), 0)::float8
      from remisiones_compras r
      join remisiones_compras_det d on d.remision_id = r.remision_id
     where r.empresa_id = $1 and r.estatus = 'REL' and r.tipo = 'RP' and r.fecha_entrega between $4::date and $5::date
       and d.tipo_concepto = case when $6 = 'F' then 'F' else 'P' end
       and d.producto_id = any($2) and d.sucursal_id = any($3))";

// Here the product is matched on the note's header and the branch on its lines, whereas
// kCedulaLineas matches both on the lines. With no group by, the sums come back as one row, zeros
// when nothing matches.
constexpr const char* kCedulaOtrosCargos = R"(
    select coalesce(sum(d.litros), 0)::float8, coalesce(sum(d.importe), 0)::float8
      from remisiones_compras r
      join remisiones_compras_det d on d.remision_id = r.remision_id
     where r.empresa_id = $1 and r.estatus = 'REL' and r.tipo = 'RS' and r.fecha_entrega between $4::date and $5::date
       and r.producto_id = any($2) and d.sucursal_id = any($3))";

// Readings of the range's last day, each valued at the validity of its branch and product with the
// latest end among the active ones meeting the range; a reading without one does not count.
constexpr const char* kCedulaInventario = R"(
    select coalesce(sum(i.cantidad), 0)::float8,
           coalesce(sum(i.cantidad * (coalesce(v.costo_siva, 0) / 1000 + coalesce(v.flete, 0) / 1000)), 0)::float8,
           coalesce(sum(i.capacidad), 0)::float8,
           coalesce(sum(i.capacidad * coalesce(v.costo_siva, 0) / 1000), 0)::float8
      from inventarios i
      join lateral (
          select v.costo_siva, v.flete from emb_vigencias v
           where v.empresa_id = i.empresa_id and v.sucursal_id = i.sucursal_id and v.producto_id = i.producto_id
             and v.estatus = 'AC' and v.fecha_inicial <= $5::date and v.fecha_final >= $4::date
           order by v.fecha_final desc, v.costo_id desc
           limit 1) v on true
     where i.empresa_id = $1 and i.producto_id = any($2) and i.sucursal_id = any($3) and i.estatus = 'AC'
       and i.fecha = $5::date)";

// A branch passes with any 'VTA' closing dated on or after $3, the end of the range. For a range
// ending 31 March, a closing of 2 April is enough and one of 30 March is not. The result is empty
// when no branch is left to list.
constexpr const char* kValidaCierres = R"(
    select coalesce(string_agg(s.nombre || E'\r\n', '' order by s.nombre), '')
      from sucursales s
     where s.empresa_id = $1 and s.sucursal_id = any($2)
       and not exists (select 1 from cierres c
                        where c.empresa_id = $1 and c.sucursal_id = s.sucursal_id and c.modulo = 'VTA'
                          and c.fecha >= $3::date))";

// Starts from the products, so one without a reading in any of the branches that day still yields
// a row, with no branch name before the dash. Readings of 0 or null are listed with their branch
// and sort first, as false comes before true.
constexpr const char* kValidaLecturas = R"(
    select coalesce(string_agg(coalesce(x.nombre, '') || '-' || x.descripcion || E'\r\n', ''
                               order by x.sin_lectura, x.nombre, x.producto_id), '')
      from (select s.nombre, p.descripcion, p.producto_id, i.cantidad, i.producto_id is null as sin_lectura
              from productos p
              left join inventarios i on i.empresa_id = $1 and i.producto_id = p.producto_id and i.fecha = $4::date
                                     and i.sucursal_id = any($3)
              left join sucursales s on s.sucursal_id = i.sucursal_id
             where p.empresa_id = $1 and p.producto_id = any($2)) x
     where x.sin_lectura or coalesce(x.cantidad, 0) = 0)";

// The first row tells whether any product has a cost; then the rows whose cost is missing or 0.
constexpr const char* kValidaCostos = R"(
    with x as (
        select s.nombre, p.descripcion, p.producto_id, v.costo_siva, v.costo_id is null as sin_fila
          from productos p
          left join lateral (
              select v.* from emb_vigencias v
               where v.empresa_id = $1 and v.producto_id = p.producto_id and v.sucursal_id = any($3)
                 and v.estatus = 'AC' and v.fecha_inicial <= $5::date and v.fecha_final >= $4::date
                 and v.fecha_final = (select max(m.fecha_final) from emb_vigencias m
                                       where m.empresa_id = v.empresa_id and m.sucursal_id = v.sucursal_id
                                         and m.producto_id = v.producto_id and m.estatus = 'AC'
                                         and m.fecha_inicial <= $5::date and m.fecha_final >= $4::date)) v on true
          left join sucursales s on s.sucursal_id = v.sucursal_id
         where p.empresa_id = $1 and p.producto_id = any($2))
    select coalesce((select x.costo_siva is not null from x order by x.sin_fila, x.nombre, x.producto_id limit 1), false),
           coalesce((select string_agg(coalesce(x.nombre, '') || '-' || x.descripcion || E'\r\n', ''
                                       order by x.sin_fila, x.nombre, x.producto_id)
                       from x where coalesce(x.costo_siva, 0) = 0), ''))";

// costo_siva and flete are divided by 1000 while ieps is taken as stored: 20000, 300 and 0.5 give
// a preciolitro of 19.5, a flete of 0.3 and a total of 20.3. A null in one of the terms makes the
// derived price null too.
constexpr const char* kPreciosBase = R"(
    select v.empresa_id, s.nombre as sucursal, p.descripcion as producto, v.producto_id, v.fecha_inicial as del,
           v.fecha_final as al, v.costo_siva / 1000 - v.ieps as preciolitro, v.ieps, v.flete / 1000 as flete,
           v.costo_siva / 1000 + v.flete / 1000 as total
      from emb_vigencias v
      left join sucursales s on s.sucursal_id = v.sucursal_id
      left join productos p on p.producto_id = v.producto_id
     where v.empresa_id = $1 and v.producto_id = any($2) and v.sucursal_id = any($3) and v.estatus = 'AC'
       and v.fecha_inicial <= $5::date and v.fecha_final >= $4::date
     order by s.nombre, v.producto_id, v.fecha_inicial)";

// Reads by position, so the select lists of kCedulaVentas and kCedulaDetalleCompras must keep the
// same eight columns. The order of the rows, by branch name and then product, is kept.
std::vector<GrupoCedula> grupos(const db::Result& r) {
    std::vector<GrupoCedula> g;
    for (size_t i = 0; i < r.rowCount(); ++i)
        g.push_back({r.get<int>(i, 0), r.get<std::string>(i, 1), r.get<int>(i, 2), r.get<std::string>(i, 3),
                     r.get<double>(i, 4), r.get<double>(i, 5), r.get<double>(i, 6), r.get<double>(i, 7)});
    return g;
}

// Half away from zero at the column's decimals, as a decimal text.
Value decimal(double v, int decimales) {
    // With two decimals, 1234.5678 is scaled to 123456.78, rounded to 123457 and brought back to
    // 1234.57.
    double escala = std::pow(10.0, decimales);
    double r = std::round(v * escala) / escala;
    // A small negative such as -0.001 rounds to negative zero, which compares equal to 0; the
    // assignment replaces it with a plain zero before printing.
    if (r == 0) r = 0;  // no "-0.00"
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimales, r);
    return Value(std::string(buf));
}

// Going to day 1 first means that stepping back a month can't land on a day that doesn't exist,
// such as 31 February.
Date primeroDeMes(const Date& d) { return {d.year, d.month, 1}; }
// January steps back to December of the year before: 2024-01 gives 2023-12-01. The day of the
// result is 1 in both branches.
Date mesAnterior(const Date& d) { return d.month == 1 ? Date{d.year - 1, 12, 1} : Date{d.year, d.month - 1, 1}; }

}  // namespace

// The sheet's statements filter by lists of ids whose length varies from call to call: a plan kept for
// the statement after a few calls can be far worse than one made for the values at hand. (The invoice
// lists, one statement each, are sent unprepared for the same reason: their kept plan expects one invoice
// and walks every catalog once per row.)
void TdmCompras::planesPorLlamada() { db().exec("set local plan_cache_mode = force_custom_plan"); }

// Mode "C" sums the amount less IEPS of the product lines. The statement is a plain aggregate, so
// row 0 exists even when no note matches, and it can be read without checking the row count.
TInfoCedula TdmCompras::obtenerCED_Compras(int empresaId, const std::string& lista_productos,
                                           const std::string& lista_sucursales, const DateTime& fini,
                                           const DateTime& ffin) {
    db::Result r = db().query(kCedulaLineas, empresaId, parseIdList(lista_productos), parseIdList(lista_sucursales),
                              fini, ffin, "C");
    return infoCedula(r.get<double>(0, 0), r.get<double>(0, 1));
}

// Reads the same product lines and litres as obtenerCED_Compras but sums the IEPS alone, so the
// two add up to the full amount: a line of 1000 with 40 of IEPS gives 960 there and 40 here.
TInfoCedula TdmCompras::obtenerCED_IEPS(int empresaId, const std::string& lista_productos,
                                        const std::string& lista_sucursales, const DateTime& fini,
                                        const DateTime& ffin) {
    db::Result r = db().query(kCedulaLineas, empresaId, parseIdList(lista_productos), parseIdList(lista_sucursales),
                              fini, ffin, "I");
    return infoCedula(r.get<double>(0, 0), r.get<double>(0, 1));
}

// Mode "F" changes the lines read as well as the amount: they are those with tipo_concepto 'F',
// and the litres returned are the ones written on them, not those of the product lines.
TInfoCedula TdmCompras::obtenerCED_Flete(int empresaId, const std::string& lista_productos,
                                         const std::string& lista_sucursales, const DateTime& fini,
                                         const DateTime& ffin) {
    db::Result r = db().query(kCedulaLineas, empresaId, parseIdList(lista_productos), parseIdList(lista_sucursales),
                              fini, ffin, "F");
    return infoCedula(r.get<double>(0, 0), r.get<double>(0, 1));
}

// Unlike its neighbours it doesn't go through infoCedula but fills the result directly, with 0 as
// the third figure.
TInfoCedula TdmCompras::obtenerCED_OtrosCargos(int empresaId, const std::string& lista_productos,
                                               const std::string& lista_sucursales, const DateTime& fini,
                                               const DateTime& ffin) {
    db::Result r = db().query(kCedulaOtrosCargos, empresaId, parseIdList(lista_productos),
                              parseIdList(lista_sucursales), fini, ffin);
    return {r.get<double>(0, 0), r.get<double>(0, 1), 0};
}

// Counts the readings dated ffin; fini serves just to choose the validity that prices them. Costs
// are per thousand litres, freight included: 10000 litres at a costo_siva of 20000 and a flete of
// 300 are worth 10000 x (20 + 0.3) = 203000.
TInfoCedula TdmCompras::obtenerCED_Inventario(int empresaId, const std::string& lista_productos,
                                              const std::string& lista_sucursales, const DateTime& fini,
                                              const DateTime& ffin) {
    db::Result r = db().query(kCedulaInventario, empresaId, parseIdList(lista_productos),
                              parseIdList(lista_sucursales), fini, ffin);
    return infoCedula(r.get<double>(0, 0), r.get<double>(0, 1));
}

// Runs the inventory statement and takes its last two columns, the capacity of the tanks read that
// day. Their value uses costo_siva without freight, so it isn't comparable peso for peso with that
// of obtenerCED_Inventario.
TInfoCedula TdmCompras::obtenerCED_CapacidadTotal(int empresaId, const std::string& lista_productos,
                                                  const std::string& lista_sucursales, const DateTime& fini,
                                                  const DateTime& ffin) {
    db::Result r = db().query(kCedulaInventario, empresaId, parseIdList(lista_productos),
                              parseIdList(lista_sucursales), fini, ffin);
    return infoCedula(r.get<double>(0, 2), r.get<double>(0, 3));
}

// Gathers all the figures first and leaves the layout to armaCedula, whose rows are then copied
// into the table. The ids that filter the queries come from the two lists; sucursalId serves just
// as a sign that a single branch is wanted.
TablePtr TdmCompras::obtenerCedulaCosto(int empresaId, int sucursalId, const std::string& lista_productos,
                                        const std::string& lista_sucursales, const DateTime& fechaini,
                                        const DateTime& fechafin, bool ProductoUnico, bool detalleProductos,
                                        bool detalleCompras, double iva, bool importedefinido,
                                        double sumaimportedef) {
    (void)iva;
    return guarded("Error en TdmCompras.obtenerCedulaCosto. ", [&] {
        std::vector<int32_t> productos = parseIdList(lista_productos), sucursales = parseIdList(lista_sucursales);
        // The transaction has to be open before planesPorLlamada, since "set local" lasts until
        // the end of the current transaction and has no effect outside one.
        db::Transaction tx(db());
        planesPorLlamada();
        const std::string jarreo = organisation::condicionJarreo(db(), settings(), empresaId);
        const Date ini = fechaini.date(), fin = fechafin.date();
        // Must run before armaCedula, because the callback below looks the adjustments up in
        // ajustes_. One year is loaded, that of the first date.
        CargaAjustesCedula(empresaId, ini.year, lista_sucursales);

        FigurasCedula f;
        f.ventas = grupos(db().query(kCedulaVentas, empresaId, productos, sucursales, fechaini, fechafin, jarreo));
        // The callback holds references to locals such as ini, so it can be used only while this
        // call is running. It looks up the month of the first date, also when the range spans
        // several months.
        f.ajuste = [&](int sucursal, int producto) {
            TAjusteCedula a = getAjusteCedula(empresaId, sucursal, producto, ini.month, ini.year);
            return std::pair{a.Litros, a.Importe};
        };
        // Takes whole months, whatever the days given: 15 to 31 March 2024 compares with 1 to 29
        // February, and January to March 2024 with 1 December 2023 to 29 February 2024.
        const Date antIni = mesAnterior(primeroDeMes(ini)), antFinMes = mesAnterior(primeroDeMes(fin));
        const DateTime ai = DateTime::fromDate(antIni),
                       af = DateTime::fromDate(finDeMes(antFinMes.year, antFinMes.month));
        f.comprasMesAnterior = obtenerCED_Compras(empresaId, lista_productos, lista_sucursales, ai, af);
        f.iepsMesAnterior = obtenerCED_IEPS(empresaId, lista_productos, lista_sucursales, ai, af);
        f.fleteMesAnterior = obtenerCED_Flete(empresaId, lista_productos, lista_sucursales, ai, af);
        f.otrosCargosMesAnterior = obtenerCED_OtrosCargos(empresaId, lista_productos, lista_sucursales, ai, af);
        // The opening inventory is the reading of the last day of the previous range, priced with
        // the validities that meet that range.
        f.inventarioInicial = obtenerCED_Inventario(empresaId, lista_productos, lista_sucursales, ai, af);
        f.comprasMes = obtenerCED_Compras(empresaId, lista_productos, lista_sucursales, fechaini, fechafin);
        f.ieps = obtenerCED_IEPS(empresaId, lista_productos, lista_sucursales, fechaini, fechafin);
        f.flete = obtenerCED_Flete(empresaId, lista_productos, lista_sucursales, fechaini, fechafin);
        f.otrosCargos = obtenerCED_OtrosCargos(empresaId, lista_productos, lista_sucursales, fechaini, fechafin);
        f.inventarioFinal = obtenerCED_Inventario(empresaId, lista_productos, lista_sucursales, fechaini, fechafin);
        f.capacidadTotal = obtenerCED_CapacidadTotal(empresaId, lista_productos, lista_sucursales, fechaini, fechafin);
        // The detail is also read for a single branch, even if detalleCompras is off. Otherwise
        // the query is skipped and f.compras keeps its initial value.
        if (detalleCompras || sucursalId > 0)
            f.compras = grupos(db().query(kCedulaDetalleCompras, empresaId, productos, sucursales, fechaini, fechafin));

        OpcionesCedula o{.unaSucursal = sucursalId > 0,
                         .productoUnico = ProductoUnico,
                         .detalleProductos = detalleProductos,
                         .detalleCompras = detalleCompras,
                         .importedefinido = importedefinido,
                         .sumaimportedef = sumaimportedef};
        // The numeric columns are fixed decimals of 15 digits, two after the point, or seven for
        // precio. The decimals given to decimal() below must agree with these scales.
        auto t = std::make_shared<Table>(std::vector<Column>{{"concepto", FieldKind::String, 100},
                                                             {"litros", FieldKind::FMTBCD, 0, 15, 2},
                                                             {"importe", FieldKind::FMTBCD, 0, 15, 2},
                                                             {"precio", FieldKind::FMTBCD, 0, 15, 7},
                                                             {"solo_litros", FieldKind::Boolean},
                                                             {"ver_litros", FieldKind::Boolean},
                                                             {"dibujar_marco", FieldKind::Boolean},
                                                             {"formato_porcentaje", FieldKind::Boolean},
                                                             {"formato_hijo", FieldKind::Boolean}});
        // Rows keep the order armaCedula returns them in. A row without a price gets a null rather
        // than a 0, so the two can be told apart.
        for (const RenglonCedula& r : armaCedula(f, o))
            t->appendRow({Value(r.concepto), decimal(r.litros, 2), decimal(r.importe, 2),
                          r.precio ? decimal(*r.precio, 7) : Value(), Value(r.solo_litros), Value(r.ver_litros),
                          Value(r.dibujar_marco), Value(r.formato_porcentaje), Value(r.formato_hijo)});
        tx.commit();
        return t;
    });
}

// Returns the text of what is missing, in up to three blocks: closings, inventory readings and
// costs. An empty string means the three checks found nothing to report.
std::string TdmCompras::validaCedulaCosto(int empresaId, const std::string& lista_productos,
                                          const std::string& lista_sucursales, const DateTime& fini,
                                          const DateTime& ffin) {
    std::vector<int32_t> productos = parseIdList(lista_productos), sucursales = parseIdList(lista_sucursales);
    // Cuts blanks and line breaks at both ends. For "\r\nab\r\n" the first kept position is 2 and
    // the last 3, so two characters remain; a text of nothing but blanks gives an empty string.
    auto recorta = [](std::string s) {
        size_t a = s.find_first_not_of(" \r\n\t"), b = s.find_last_not_of(" \r\n\t");
        return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
    };
    // Needed here too for the plan setting to hold over the three checks that follow.
    db::Transaction tx(db());
    planesPorLlamada();
    std::string cierres = db().value<std::string>(kValidaCierres, empresaId, sucursales, ffin);
    std::string lecturas = db().value<std::string>(kValidaLecturas, empresaId, productos, sucursales, ffin);
    db::Result c = db().query(kValidaCostos, empresaId, productos, sucursales, fini, ffin);
    std::string costos;
    if (c.rowCount()) {
        // The first column looks at the row that sorts first, and rows with a validity sort before
        // those without. When it is false, the general message replaces the list, which would
        // otherwise name product after product.
        if (!c.get<bool>(0, 0)) costos = "No hay vigencias capturadas en el periodo\r\n";
        else if (std::string l = c.get<std::string>(0, 1); !l.empty())
            costos = "Faltan costos por capturar (vigencias):\r\n" + l + "\r\n";
    }
    tx.commit();
    std::vector<std::string> bloques;
    // The lists end in line breaks of their own, so each block is trimmed before joining. That
    // leaves exactly one blank line between blocks and none at the end.
    if (!cierres.empty()) bloques.push_back(recorta("Faltan cierres en las siguientes sucursales:\r\n" + cierres + "\r\n"));
    if (!lecturas.empty()) bloques.push_back(recorta("Faltan inventarios por capturar:\r\n" + lecturas + "\r\n"));
    if (!costos.empty()) bloques.push_back(recorta(costos));
    std::string r;
    for (const std::string& b : bloques) r += (r.empty() ? "" : "\r\n\r\n") + b;
    return r;
}

// Gives one row per validity that meets the range, so a product whose cost changed within it
// appears several times for the same branch, ordered by starting date.
Dataset TdmCompras::obtenerPreciosBase(int empresaId, const std::string& lista_productos,
                                       const std::string& lista_sucursales, const DateTime& fini,
                                       const DateTime& ffin) {
    return guarded("Error en TdmCompras.obtenerPreciosBase ", [&] {
        return dataset(kPreciosBase, empresaId, parseIdList(lista_productos), parseIdList(lista_sucursales), fini, ffin);
    });
}

// Runs the cost sheet's sales statement for one product, one branch and a whole calendar month, so
// the figures follow the same rules as the sheet: net of jarreo sales and without IVA.
void TdmCompras::CalculaVentaSistema(int pid_empresa, int pid_sucursal, int pann, int pmes, int pid_producto,
                                     double& litroscalc, double& ventacalc) {
    // Both outputs are cleared before anything can fail, so after an error or a month without
    // sales the caller finds 0 and not an old value.
    litroscalc = 0;
    ventacalc = 0;
    guarded("Error en TdmCompras.CalculaVentaSistema. ", [&] {
        // Checked before the dates are built from pmes, because a month such as 13 has no first or
        // last day.
        if (pmes < 1 || pmes > 12) throw Error("El mes " + std::to_string(pmes) + " no es válido.");
        db::Result r = db().query(kCedulaVentas, pid_empresa, std::vector<int32_t>{pid_producto},
                                  std::vector<int32_t>{pid_sucursal}, DateTime::fromDate({pann, pmes, 1}),
                                  DateTime::fromDate(finDeMes(pann, pmes)),
                                  organisation::condicionJarreo(db(), settings(), pid_empresa));
        // With one branch and one product the grouping gives one row at most, and none when there
        // were no sales.
        if (r.rowCount()) {
            // Litres lose their fraction without rounding, so 1234.9 becomes 1234; the amount
            // keeps its decimals.
            litroscalc = std::trunc(r.get<double>(0, 4));
            ventacalc = r.get<double>(0, 5);
        }
    });
}

// The first four columns form the key of ajustes_ in this order: branch, product, month, year. A
// null product is stored under 0.
constexpr const char* kAjustesCedula = R"(
    select sucursal_id, coalesce(producto_id, 0), mes, periodo, coalesce(litros, 0)::float8, coalesce(importe, 0)::float8
      from ajustes_cedula
     where empresa_id = $1 and periodo = $2 and sucursal_id = any($3))";

// Fills ajustes_, the state that getAjusteCedula reads, so it has to run before any lookup. The
// key has no company in it, which is why the map holds the adjustments of one company at a time.
void TdmCompras::CargaAjustesCedula(int empresa, int periodo, const std::string& listaSucursales) {
    prefixed("Error en TdmCompras.CargaAjustesCedula. ", [&] {
        // Without the clear, adjustments of an earlier company, year or list of branches would
        // still be found.
        ajustes_.clear();
        db::Result r = db().query(kAjustesCedula, empresa, periodo, parseIdList(listaSucursales));
        for (size_t i = 0; i < r.rowCount(); ++i)
            ajustes_[{r.get<int>(i, 0), r.get<int>(i, 1), r.get<int>(i, 2), r.get<int>(i, 3)}] =
                TAjusteCedula{r.get<double>(i, 4), r.get<double>(i, 5)};
    });
}

// Answers for the company last loaded by CargaAjustesCedula, whatever company is passed. An
// adjustment that doesn't exist gives a default TAjusteCedula; find is used because operator[]
// would add entries to the map and isn't allowed in a const method.
TAjusteCedula TdmCompras::getAjusteCedula(int empresa, int sucursal, int producto, int mes, int periodo) const {
    (void)empresa;
    auto it = ajustes_.find({sucursal, producto, mes, periodo});
    return it == ajustes_.end() ? TAjusteCedula{} : it->second;
}


// Gives code outside this unit the exact statement texts used above. They are assigned by
// position, so the order must follow the fields of SentenciasCedula. The static is built once, on
// the first call, and the reference stays valid afterwards.
const SentenciasCedula& sentenciasCedula() {
    static const SentenciasCedula s{kCedulaVentas,      kCedulaDetalleCompras, kCedulaLineas,  kCedulaOtrosCargos,
                                    kCedulaInventario,  kAjustesCedula,        kValidaCierres, kValidaLecturas,
                                    kValidaCostos};
    return s;
}
}  // namespace zf::purchases
