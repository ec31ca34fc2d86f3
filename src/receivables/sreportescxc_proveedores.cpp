// The report trees that clients open through providers: account statement, the monthly balance in two
// forms and the collection list. They only read: no provider takes a delta.
#include <algorithm>

#include "catalogs/nombresocio.h"
#include "receivables/saldoscxc.h"
#include "receivables/sreportescxc.h"
#include "rpc/provider.h"
#include "rpc/names.h"

namespace zf::receivables {

using namespace saldos;

namespace {

// The argument is an SQL alias spliced straight into the text, so callers pass a literal such as
// "c" whose table the statement has joined. A name of 300 characters comes back as its first 240,
// and the cast gives the column a declared width.
std::string nombre240(const char* c) { return "left(" + catalogs::nombreCoalescido(c) + ", 240)::varchar(240)"; }

// The statement's movement and invoice details share their four parameters, bound once as a.
constexpr const char* kPeriodoCliente =
    "with a as (select :cliente_id::integer as cli, :empresa_id::integer as emp, :fechainicial::date as fi, "
    ":fechafinal::date as ff) ";

// The columns a statement adds to a document d: its concept, charge or credit, station, unit and fuel.
std::string columnasMovimiento(const std::string& cargo, const std::string& abono) {
    // Both arguments are SQL expressions, not values. The callers pass a case without else, so a
    // charge of 500 gives cargo 500 and abono null, and a credit the reverse. The text relies on
    // the aliases cc, su, um and umo, so whoever uses it must also append kCatalogosMovimiento.
    // The unit of the fuel product wins over the unit of the other product when both exist.
    return "0::numeric(15,2) as saldo_reporte, cc.concepto as concepto_credito, " + cargo + " as cargo, " + abono +
           " as abono, su.nombre as sucursal_nombre, coalesce(um.abreviatura, umo.abreviatura) as unidad, "
           "case when d.producto_id is not null then d.descripcion_producto else '' end as tipo_combustible";
}

// Left joins keep a document that has no concept, station or product. unidades_medida is joined
// twice because the unit is reached either through productos (um) or through productos_otros
// (umo). The text is appended directly after "documentos_cxc d", so it has to start with a space.
constexpr const char* kCatalogosMovimiento =
    " left join conceptos_credito cc on cc.concepto_credito_id = d.concepto_credito_id "
    "left join sucursales su on su.sucursal_id = d.sucursal_id "
    "left join productos pr on pr.producto_id = d.producto_id "
    "left join unidades_medida um on um.unidad_medida_id = pr.unidad_medida_id "
    "left join productos_otros po on po.otro_producto_id = d.otro_producto_id "
    "left join unidades_medida umo on umo.unidad_medida_id = po.unidad_medida_id";

// The customer's documents of the company in the period, not cancelled or cancelled after its end.
constexpr const char* kDocumentosPeriodo =
    " where d.empresa_id = a.emp and d.cliente_id = a.cli and d.fecha between a.fi and a.ff "
    "and (coalesce(d.estatus, '') <> 'CAN' or d.fecha_cancelacion > a.ff)";

// Documents that originate from an invoice ('FAC') are left out here, while kMovtosFac keeps them
// with empty amounts. The coalesce on estatus_origen matters: a plain <> on a null origin yields
// null and would drop the document. The extra condition can be appended because kDocumentosPeriodo
// ends inside an open where clause.
const std::string kMovtos = std::string(kPeriodoCliente) + "select d.*, " +
                            columnasMovimiento("case when d.tipo = 'C' then d.importe end",
                                               "case when d.tipo = 'A' then d.importe end") +
                            " from a cross join documentos_cxc d" + kCatalogosMovimiento + kDocumentosPeriodo +
                            " and coalesce(d.estatus_origen, '') <> 'FAC' order by d.fecha, d.documento_cxc_id";

// The period and the order go by fecha_captura, whereas kMovtosFac matches its covering invoices
// by fecha. For a period ending 31 January, an invoice cancelled on 3 February is still listed,
// since it was valid at the close; one cancelled on 31 January itself is not, because the
// comparison is strict.
const std::string kFacturas = std::string(kPeriodoCliente) +
                              "select f.* from a cross join facturas_clientes f where f.empresa_id = a.emp "
                              "and f.cliente_id = a.cli and f.fecha_captura between a.fi and a.ff "
                              "and (coalesce(f.estatus, '') <> 'CAN' or f.fecha_cancelacion > a.ff) "
                              "order by f.fecha_captura, f.factura_cliente_id";

// The document's columns that repeat a line's arrive as <name>_1.
constexpr const char* kNotasXFactura =
    "select fd.*, d.*, cc.concepto from facturas_clientes_documentos fd "
    "join documentos_cxc d on d.documento_cxc_id = fd.documento_id "
    "left join conceptos_credito cc on cc.concepto_credito_id = d.concepto_credito_id "
    "where fd.factura_cliente_id = :factura_cliente_id and coalesce(fd.estatus, '') <> 'CAN' "
    "order by fd.renglon, fd.documento_id";

// Invoices' own documents carry neither charge nor credit; a note covered by an invoice of the period
// takes the invoice's date.
const std::string kMovtosFac =
    std::string(kPeriodoCliente) + "select d.*, " +
    columnasMovimiento("case when coalesce(d.estatus_origen, '') <> 'FAC' and d.tipo = 'C' then d.importe end",
                       "case when coalesce(d.estatus_origen, '') <> 'FAC' and d.tipo = 'A' then d.importe end") +
    ", coalesce(fl.fecha, d.fecha) as fecha_factura, "
    "case when coalesce(d.estatus_origen, '') = 'FAC' then fp.factura_cliente_id else fl.factura_cliente_id end "
    "as factura_id from a cross join documentos_cxc d" + kCatalogosMovimiento +
    " left join lateral (select f.factura_cliente_id, f.fecha from facturas_clientes_documentos fd "
    "join facturas_clientes f on f.factura_cliente_id = fd.factura_cliente_id "
    "where fd.documento_id = d.documento_cxc_id and coalesce(fd.estatus, '') <> 'CAN' "
    "and f.fecha between a.fi and a.ff order by f.fecha, f.factura_cliente_id limit 1) fl on true "
    "left join lateral (select f.factura_cliente_id from facturas_clientes f "
    "where f.documento_cxc_id = d.documento_cxc_id order by f.factura_cliente_id limit 1) fp on true" +
    kDocumentosPeriodo + " order by fecha_factura, factura_id, d.fecha_generacion desc, d.fecha";

// saldo_vencido and saldo_por_vencer of customer c at a.ff: the movements of its documents dated up
// to a.ff by due date; with a.sxn invoices' own documents and invoicing movements are left out and
// the overdue part subtracts the invoice payments of its notes.
const std::string kVencimientos =
    "cross join lateral (select coalesce(sum(case when d.fecha_vencimiento < a.ff then abs(coalesce(m.cargos, 0)) - "
    "abs(coalesce(m.abonos, 0)) end), 0)::numeric(15,2) - case when a.sxn then (select coalesce(sum(fa.abono), 0) "
    "from facturas_abonos fa join documentos_cxc d on d.documento_cxc_id = fa.documento_cxc_id "
    "where d.empresa_id = c.empresa_id and d.cliente_id = c.cliente_id and d.fecha <= a.ff "
    "and d.fecha_vencimiento < a.ff and coalesce(d.estatus_origen, '') <> 'FAC' and fa.fecha <= a.ff "
    "and fa.estatus = 'ACT') else 0 end as saldo_vencido, "
    "coalesce(sum(case when d.fecha_vencimiento >= a.ff then abs(coalesce(m.cargos, 0)) - "
    "abs(coalesce(m.abonos, 0)) end), 0)::numeric(15,2) as saldo_por_vencer "
    "from documentos_cxc d join documentos_movtos m on m.documento_cxc_id = d.documento_cxc_id "
    "where d.empresa_id = c.empresa_id and d.cliente_id = c.cliente_id and d.fecha <= a.ff "
    "and m.fecha_documento <= a.ff and coalesce(m.tipo_movto, '') not in ('AJUST', 'ERROR') "
    "and (not a.sxn or (coalesce(d.estatus_origen, '') <> 'FAC' "
    "and coalesce(m.tipo_movto, '') not in ('FACTU', 'FACCA')))) v";

// The customer's balance rows over c, of kind `acumulado`, with `mas` further conditions.
std::string saldosCliente(const char* acumulado, const std::string& mas = "") {
    // The result is a lateral join named x that needs c and the columns a.anio and a.mes earlier
    // in the from clause. `mas` has to bring its own leading " and ". The customer-level reports
    // ask for kind 'S', and the branch report asks for kind 'N' together with a condition on the
    // customer's branch.
    return "cross join lateral (select " + cifrasSaldos("a.anio", "a.mes") +
           " from clientes_saldos s where s.empresa_id = c.empresa_id and s.cliente_id = c.cliente_id "
           "and s.acumulado = '" + acumulado + "'" + mas + ") x";
}

// One row per customer, or just one customer when :cliente_id is not 0. The balance figures come
// from the stored month (anio, mes), while the overdue and not yet due amounts are worked out at
// a.ff; fechainicial is only shown back. An initial balance of 1000 with charges of 300 and
// credits of 200 gives saldo_final 1100 and diferencia 100. With ignorezeros true the conCifras
// condition no longer filters. kVencimientos is a std::string built at start-up, so it must stay
// defined above this constant.
const std::string kMaster =
    "with a as (select :fechainicial::date as fi, :fechafinal::date as ff, :saldoxnota::boolean as sxn, "
    ":mes::integer as mes, :anio::integer as anio, :ignorezeros::boolean as iz, :cliente_id::integer as cli, "
    ":empresa_id::integer as emp) "
    "select a.fi as fechainicial, a.ff as fechafinal, c.empresa_id, c.cliente_id, c.clave, " + nombre240("c") +
    " as nombre_cliente, c.nombre_comercial, left(coalesce(c.calle, '') || "
    "case when coalesce(c.numero_exterior, '') <> '' then ' # ' || c.numero_exterior else '' end || "
    "case when coalesce(c.numero_interior, '') <> '' then ' Int. ' || c.numero_interior else '' end, 70)::varchar(70) "
    "as calle_numero, c.colonia, c.codigo_postal, mu.nombre as municipio, ef.nombre as entidad_federativa, "
    "pa.nombre as pais, x.saldo_inicial, x.cargos, x.abonos, "
    "(x.saldo_inicial + x.cargos - x.abonos)::numeric(15,2) as saldo_final, "
    "(x.cargos - x.abonos)::numeric(15,2) as diferencia, v.saldo_vencido, v.saldo_por_vencer "
    "from a cross join clientes c "
    "left join paises pa on pa.pais_id = c.pais_id "
    "left join entidades_federativas ef on ef.entidad_federativa_id = c.entidad_federativa_id "
    "and ef.pais_id = coalesce(c.pais_id, 1) "
    "left join municipios mu on mu.municipio_id = c.municipio_id and mu.entidad_federativa_id = "
    "c.entidad_federativa_id and mu.pais_id = coalesce(c.pais_id, 1) " +
    saldosCliente("S") + " " + kVencimientos +
    " where c.empresa_id = a.emp and (a.cli = 0 or c.cliente_id = a.cli) and (a.iz or " + conCifras() +
    ") order by c.cliente_id";

// The portfolio type and the executives of customer c.
constexpr const char* kCartera =
    " left join tipos_cartera tc on tc.tipo_cartera_id = c.tipo_cartera_id "
    "left join empleados ev on ev.empleado_id = c.ejecutivo_ventas "
    "left join empleados ec on ec.empleado_id = c.ejecutivo_cartera";

// The figures depend only on anio and mes; fecini, fecfin and the station are passed through as
// columns and filter nothing. The order uses the output column tipo_cartera, so customers without
// a portfolio type, whose description is null, come last in PostgreSQL. The left joins in kCartera
// keep customers that have no type or executive.
const std::string kResumenCS =
    "with a as (select :anio::integer as anio, :mes::integer as mes, :empresa_id::integer as emp, "
    ":cliente_id::integer as cli, :fecini::date as fecini, :fecfin::date as fecfin, :sucursal_id::integer as suc) "
    "select c.cliente_id, c.clave, left(coalesce(c.razon_social, '') || ' ' || coalesce(c.apellido_materno, '') || "
    "' ' || coalesce(c.apellido_paterno, ''), 180)::varchar(180) as razon_social, c.nombre_comercial, "
    "tc.descripcion as tipo_cartera, x.saldo_inicial, x.cargos, x.abonos, "
    "(x.saldo_inicial + x.cargos - x.abonos)::numeric(15,2) as saldo_final, "
    "(x.cargos - x.abonos)::numeric(15,2) as diferencia, a.anio, a.mes, c.empresa_id, a.cli as cliente, a.fecini, "
    "a.fecfin, a.suc as sucursal_id, " + ejecutivo("ev") + " as ejecutivo_ventas, " + ejecutivo("ec") +
    " as ejecutivo_cartera from a cross join clientes c" + kCartera + " " + saldosCliente("S") +
    " where c.empresa_id = a.emp and (a.cli = 0 or c.cliente_id = a.cli) and " + conCifras() +
    " order by tipo_cartera, c.cliente_id";

// The same balances as kResumenCS, without station or executives and with razon_social as stored.
// The explicit std::string around the first literal is needed because kCartera is a plain pointer,
// and C++ cannot add two character pointers.
const std::string kResumen1 =
    std::string("with a as (select :anio::integer as anio, :mes::integer as mes, :empresa_id::integer as emp, "
    ":cliente_id::integer as cli, :fecini::date as fecini, :fecfin::date as fecfin) "
    "select c.cliente_id, c.clave, c.razon_social, c.nombre_comercial, tc.descripcion as tipo_cartera, "
    "x.saldo_inicial, x.cargos, x.abonos, (x.saldo_inicial + x.cargos - x.abonos)::numeric(15,2) as saldo_final, "
    "(x.cargos - x.abonos)::numeric(15,2) as diferencia, a.anio, a.mes, c.empresa_id, a.cli as cliente, a.fecini, "
    "a.fecfin from a cross join clientes c") + kCartera + " " + saldosCliente("S") +
    " where c.empresa_id = a.emp and (a.cli = 0 or c.cliente_id = a.cli) and " + conCifras() +
    " order by tipo_cartera, c.cliente_id";

// The branch rows and the row without branch of customer a.id; `cifras(rama)` is the figure subquery
// over c for a client-branch condition on "%" (the branch's id, or null), `mas` further columns.
template <class F>
std::string sucursales(const std::string& parametros, F cifras, const std::string& mas) {
    // Both halves of the union below append this same text, which keeps their columns equal in
    // number, order and type. It needs the aliases a, c and x in each half, and `mas` must begin
    // with a comma because it follows a.fecfin directly.
    std::string finales = "c.empresa_id, x.saldo_inicial, x.cargos, x.abonos, "
                          "(x.saldo_inicial + x.cargos - x.abonos)::numeric(15,2) as saldo_final, a.fecini, a.fecfin" +
                          mas;
    // The first half gives one row per branch of the customer; the second gives a single row with
    // sucursal_id 0 for what carries no branch. There the customer's own key stands in for a
    // branch key: going through integer drops leading zeros, so 0057 becomes "57" padded with
    // spaces to 20. a.id is the customer being opened and a.cli the report's filter, so a nonzero
    // a.cli for another customer gives no rows. The outer select exists so that conCifras can test
    // the finished figures under the alias b.
    return parametros + "select * from (select cs.cliente_id, cs.sucursal_id, cs.clave::text as clave, "
                        "cs.nombre::text as nombre, " + finales +
           " from a cross join clientes c join clientes_sucursales cs on cs.cliente_id = c.cliente_id " +
           cifras("= cs.sucursal_id") +
           " where c.empresa_id = a.emp and c.cliente_id = a.id and (a.cli = 0 or c.cliente_id = a.cli) "
           "union all select c.cliente_id, 0, rpad(c.clave::integer::text, 20), c.nombre_comercial::text, " +
           finales + " from a cross join clientes c " + cifras("is null") +
           " where c.empresa_id = a.emp and c.cliente_id = a.id and (a.cli = 0 or c.cliente_id = a.cli)) b where " +
           conCifras("b");
}

// Column order: cliente_id, empresa_id, sucursal_id, ... as the client reads them.
std::string ordenSucursales(const std::string& sql, bool conSucursal) {
    // conSucursal has to agree with the columns that `sucursales` was given: naming sucursal here
    // without adding it there makes the statement fail. The row without branch carries 0 and so
    // sorts ahead of the positive branch ids of the same customer.
    return "select cliente_id, empresa_id, sucursal_id, clave, nombre, saldo_inicial, cargos, abonos, saldo_final, "
           "fecini, fecfin" + std::string(conSucursal ? ", sucursal" : "") + " from (" + sql +
           ") q order by q.cliente_id, q.sucursal_id";
}

// This form computes its figures from the documents, because they can be limited to one station
// (a.suc, 0 for all of them). The station is repeated as the column sucursal, the name under which
// kNotas expects it, since sucursal_id already holds the customer's branch.
const std::string kSucursales = ordenSucursales(
    sucursales("with a as (select :fecini::date as fecini, :fecfin::date as fecfin, :sucursal_id::integer as suc, "
               ":mes::integer as mes, :anio::integer as anio, :empresa_id::integer as emp, :cliente::integer as cli, "
               ":cliente_id::integer as id) ",
               [](const std::string& rama) {
                   // `rama` completes the comparison on d.cliente_sucursal_id, either "=
                   // cs.sucursal_id" or "is null". The period is joined before the figures because
                   // a lateral subquery can refer only to items that stand earlier in the from
                   // clause. Documents whose docto_actual is 'N' are skipped, and a null there
                   // counts as current.
                   return "cross join lateral " + periodo("a.anio", "a.mes") + " cross join lateral (select " +
                          cifrasDocumentos() +
                          " from documentos_cxc d where d.empresa_id = c.empresa_id and d.cliente_id = c.cliente_id "
                          "and (a.suc = 0 or d.sucursal_id = a.suc) and coalesce(d.docto_actual, '') <> 'N' "
                          "and d.cliente_sucursal_id " + rama + ") x";
               },
               ", a.suc as sucursal"),
    true);

// The counterpart without a station: figures come from the stored balance rows of kind 'N', one
// customer branch at a time. With no station parameter there is no sucursal column either, hence
// the empty extra text and the false flag, which must change together.
const std::string kSucursales1 = ordenSucursales(
    sucursales("with a as (select :fecini::date as fecini, :fecfin::date as fecfin, :mes::integer as mes, "
               ":anio::integer as anio, :empresa_id::integer as emp, :cliente::integer as cli, "
               ":cliente_id::integer as id) ",
               [](const std::string& rama) { return saldosCliente("N", " and s.cliente_sucursal_id " + rama); }, ""),
    false);

// The customer's documents of the company dated fecini to fecfin, not cancelled or cancelled after
// fecfin, of a client branch (0: those without); `mas` limits them further.
std::string notas(const std::string& parametros, const std::string& mas) {
    // `parametros` must define fecini, fecfin, emp, cli and rama in a. A null customer branch is
    // turned into 0 so that it matches the 0 row produced by `sucursales`. Unlike the statement's
    // columns, cargos and abonos are 0 and not null on the side that does not apply: a credit of
    // 250 gives 0.00 and 250.00. In the order by, the bare sucursal_id means the output column, so
    // the rows sort by the customer's branch and not by the document's station.
    return parametros +
           "select d.documento_cxc_id, d.cliente_id, coalesce(d.cliente_sucursal_id, 0) as sucursal_id, d.fecha, "
           "cc.concepto, cc.descripcion, d.referencia, "
           "case when d.tipo = 'C' then d.importe else 0 end::numeric(15,2) as cargos, "
           "case when d.tipo = 'A' then d.importe else 0 end::numeric(15,2) as abonos "
           "from a cross join documentos_cxc d "
           "left join conceptos_credito cc on cc.concepto_credito_id = d.concepto_credito_id "
           "where d.empresa_id = a.emp and d.cliente_id = a.cli and d.fecha between a.fecini and a.fecfin "
           "and (coalesce(d.estatus, '') <> 'CAN' or d.fecha_cancelacion > a.fecfin) "
           "and coalesce(d.cliente_sucursal_id, 0) = a.rama" + mas +
           " order by d.cliente_id, sucursal_id, d.fecha, d.documento_cxc_id";
}

// The a.suc test is the one kSucursales applies, so the notes opened under a branch row are
// limited to the same station as its figures.
const std::string kNotas =
    notas("with a as (select :fecini::date as fecini, :fecfin::date as fecfin, :empresa_id::integer as emp, "
          ":cliente_id::integer as cli, :sucursal_id::integer as rama, :sucursal::integer as suc) ",
          " and (a.suc = 0 or d.sucursal_id = a.suc)");
// Goes with kSucursales1, which has no station; the added condition is therefore empty and
// :sucursal does not appear.
const std::string kNotas1 =
    notas("with a as (select :fecini::date as fecini, :fecfin::date as fecfin, :empresa_id::integer as emp, "
          ":cliente_id::integer as cli, :sucursal_id::integer as rama) ",
          "");

// The station is joined on the requested id and not on anything of the customer, so each row shows
// the same sucursal, or null when that station is not of the company. The user, due date and
// station are returned as columns next to the customer's own, which puts the values
// kCobranzaDoctos takes as parameters in the row. Customers appear whether or not they have
// documents due.
const std::string kCobranzaCtes =
    "with a as (select :usuario_id::integer as usr, :fecha_vencimiento::date as fv, :sucursal_id::integer as suc, "
    ":empresa_id::integer as emp, :cliente_id::integer as cli) "
    "select su.nombre as sucursal, ec.nombre as cobrador, " + nombre240("c") + " as cliente, "
    "'S'::varchar(1) as en_ciclo_revision, a.usr as usuario_id, a.fv as fecha_vencimiento, a.suc as sucursal_id, "
    "c.* from a cross join clientes c left join sucursales su on su.sucursal_id = a.suc and su.empresa_id = a.emp "
    "left join empleados ec on ec.empleado_id = c.ejecutivo_cartera and ec.empresa_id = c.empresa_id "
    "where c.empresa_id = a.emp and (a.cli = 0 or c.cliente_id = a.cli) order by c.cliente_id";

// The superuser sees every station and company; another user the stations linked to it in the
// company and the documents without station.
const std::string kCobranzaDoctos =
    "with a as (select :fecha_vencimiento::date as fv, :usuario_id::integer as usr, :empresa_id::integer as emp, "
    ":cliente_id::integer as cli, exists (select 1 from usuarios u where u.usuario_id = :usuario_id::integer "
    "and u.clave = 'SUPERUSER') as todo) "
    "select su.nombre as sucursal, cc.concepto as concepto_credito, " + nombre240("c") + " as cliente, d.* "
    "from a cross join documentos_cxc d left join sucursales su on su.sucursal_id = d.sucursal_id "
    "left join conceptos_credito cc on cc.concepto_credito_id = d.concepto_credito_id "
    "left join clientes c on c.cliente_id = d.cliente_id "
    "where d.tipo = 'C' and d.saldo > 0 and d.aplicable and d.fecha_vencimiento <= a.fv "
    "and (a.cli = 0 or d.cliente_id = a.cli) and (a.todo or (d.empresa_id = a.emp and "
    "(coalesce(d.sucursal_id, 0) = 0 or d.sucursal_id in (select us.sucursal_id from usuarios_sucursales us "
    "where us.usuario_id = a.usr and us.empresa_id = a.emp)))) "
    "order by d.cliente_id, d.sucursal_id, d.fecha_vencimiento, d.documento_cxc_id";

rpc::DetailDef detalle(const char* nombre, const std::string& sql, std::vector<rpc::DetailDef> anidados = {}) {
    // Designated initializers have to follow the order in which DetailDef declares its members, so
    // reordering them here does not compile. `anidados` is taken by value and moved, which lets a
    // detail own a whole tree of further details.
    return {.field = nombre, .sql = sql, .table = "", .keys = {}, .details = std::move(anidados)};
}

// Every provider of these reports is built here, so marking it read-only in this one place covers
// them all. The pointer comes back non-const because proveedoresReportesCxC still has to set the
// session user and the parameters on it.
std::shared_ptr<rpc::Provider> lectura(const char* nombre, const std::string& sql,
                                       std::vector<rpc::DetailDef> detalles = {}) {
    auto p = rpc::Provider::make(nombre, sql, "");
    p->readOnly();
    for (auto& d : detalles) p->detail(std::move(d));
    return p;
}

// What the parameters of each report's statement name. The balance's notes take the customer's branch as
// sucursal_id and the company's station as sucursal; the other reports take the station as sucursal_id.
std::vector<rpc::Arg> parametros(const std::string& proveedor) {
    // The list is deliberately wider than what one statement needs; the caller keeps just the
    // names that occur in the provider's statement.
    const rpc::Arg empresa = to::company("empresa_id"), cliente = to::row("cliente_id", "clientes", "cliente_id");
    std::vector<rpc::Arg> a = {empresa, cliente};
    // Dates, month, year and flags identify no row of a table, unlike the ids around them, so they
    // are declared without one.
    for (const char* n : {"anio", "mes", "fecini", "fecfin", "fechainicial", "fechafinal", "fecha_vencimiento",
                          "ignorezeros", "saldoxnota"})
        a.push_back(to::nothing(n));
    // This statement takes a single parameter, the invoice, so the common list built above is
    // discarded and a list of one is returned.
    if (proveedor == "dspEstadoCuentaNotasXFactura")
        return {to::row("factura_cliente_id", "facturas_clientes", "factura_cliente_id")};
    if (proveedor == "dspBalanzaNotas" || proveedor == "dspBalanzaNotas1") {
        a.push_back(to::customerBranch("sucursal_id"));
        // dspBalanzaNotas1 passes here too, although kNotas1 has no :sucursal; the caller then
        // drops this entry for it.
        a.push_back(to::branch("sucursal"));
    } else if (proveedor == "dspBalanzaResumen" || proveedor == "dspRelacionCobranzaCtes") {
        // Only shown back: the summary echoes it, the collection list names its station within the company
        // and lists the documents of the stations the session's user is linked to.
        a.push_back(to::nothing("sucursal_id"));
    } else {
        // Among the statements that reach this branch, kSucursales is the one that names
        // :sucursal_id. For the others the entry is dropped later.
        a.push_back(to::branch("sucursal_id"));
    }
    // The report-wide customer filter of the two branch statements, kept apart from cliente_id,
    // which in them is the customer being opened. In those statements 0 means no filter.
    a.push_back(to::row("cliente", "clientes", "cliente_id"));
    // Used by the two collection statements, whose providers also register this name through
    // sessionUserForParam.
    a.push_back(to::user("usuario_id"));
    return a;
}

}  // namespace

// Builds the providers first, then gives each its parameter list, and finally hands them out as
// const. Statements that serve as details inside a tree are also offered as providers of their
// own, so a change to one of the SQL constants affects both uses.
std::vector<std::shared_ptr<const rpc::Provider>> proveedoresReportesCxC() {
    auto facturas = [] { return detalle("qryEstadoCuentaFacturas", kFacturas,
                                        {detalle("qryEstadoCuentaNotasXFactura", kNotasXFactura)}); };
    // A function and not a shared value: each call produces a separate definition, as both the
    // summary tree and the branch provider need one of their own.
    auto notas1 = [] { return detalle("qryBalanzaNotas1", kNotas1); };
    auto cobranzaCtes = lectura("dspRelacionCobranzaCtes", kCobranzaCtes,
                                {detalle("qryRelacionCobranzaDoctos", kCobranzaDoctos)});
    // Held in a named variable because this call has to be made on the provider before it goes
    // into the list. kCobranzaDoctos picks the visible stations by :usuario_id, so its own
    // provider gets the same setting below; dropping either call changes whose stations are
    // listed.
    cobranzaCtes->sessionUserForParam("usuario_id");
    auto cobranzaDoctos = lectura("dspRelacionCobranzaDoctos", kCobranzaDoctos);
    cobranzaDoctos->sessionUserForParam("usuario_id");
    // The elements stay non-const here since the loop below still modifies them. The nesting
    // mirrors the reports: the summary opens branches, and branches open notes.
    std::vector<std::shared_ptr<rpc::Provider>> todos = {
        lectura("dspEstadoCuentaMaster", kMaster,
                {detalle("qryEstadoCuentaMovtos", kMovtos), facturas(),
                 detalle("qryEstadoCuentaMovtosFac", kMovtosFac)}),
        lectura("dspEstadoCuentaMovtos", kMovtos),
        lectura("dspEstadoCuentaFacturas", kFacturas, {detalle("qryEstadoCuentaNotasXFactura", kNotasXFactura)}),
        lectura("dspEstadoCuentaNotasXFactura", kNotasXFactura),
        lectura("dspEstadoCuentaMovtosFac", kMovtosFac),
        lectura("dspBalanzaResumen", kResumenCS),
        lectura("dspBalanzaSucursales", kSucursales, {detalle("qryBalanzaNotas", kNotas)}),
        lectura("dspBalanzaNotas", kNotas),
        lectura("dspBalanzaResumen1", kResumen1,
                {detalle("qryBalanzaSucursales1", kSucursales1, {notas1()})}),
        lectura("dspBalanzaSucursales1", kSucursales1, {notas1()}),
        lectura("dspBalanzaNotas1", kNotas1),
        cobranzaCtes,
        cobranzaDoctos,
    };
    for (auto& p : todos) {
        // Each provider states the parameters its statement has.
        std::vector<rpc::Arg> propios;
        // For dspBalanzaNotas1, `parametros` offers fifteen entries and the statement names five
        // of them: fecini, fecfin, empresa_id, cliente_id and sucursal_id. The remaining ten are
        // discarded.
        const std::vector<std::string> nombres = p->paramNames();
        // Moving out of the entries is fine because `parametros` returns a fresh vector on each
        // call. The match runs in one direction only: a parameter newly added to a statement but
        // missing from `parametros` raises nothing here and simply goes undeclared, so both have
        // to be changed together.
        for (rpc::Arg& a : parametros(p->name()))
            if (std::find(nombres.begin(), nombres.end(), a.name) != nombres.end()) propios.push_back(std::move(a));
        p->params(std::move(propios));
    }
    return {todos.begin(), todos.end()};
}

}  // namespace zf::receivables
