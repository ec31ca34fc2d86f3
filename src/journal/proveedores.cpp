/*
 * Keeps a table of providers, where a row holds a SQL template, the argument signature and the
 * rules for turning the result into one amount or a set of rows. The table is built once from
 * three declaration functions, and the rest of the code keeps pointers into it. A call goes
 * through sentencia, which swaps the braced markers for fixed fragments and binds the :name
 * parameters by name; valor or filas then runs the statement. servicio maps a short code to a
 * provider and its constants, and argumentosDe merges those with company, branch and dates in
 * signature order. metodosProveedores publishes the same table as remote methods.
 */
#include "journal/proveedores.h"

#include <map>

#include "catalogs/nombresocio.h"
#include "core/decimal.h"
#include "core/generalutils.h"
#include "core/ini.h"
#include "journal/origenes.h"
#include "organisation/sparametros.h"
#include "rpc/provider.h"
#include "rpc/registry.h"

namespace zf::journal {

namespace {

using Fijos = std::vector<std::pair<std::string, std::string>>;

// Glued straight after a date column or cast, hence the leading space. SQL between includes both
// ends, so movements dated on :fechaini or on :fechafin count.
const std::string Periodo = " between :fechaini and :fechafin";
// Appended to a finished where clause over alias l. The product is found by its description within
// the company, so :producto must be bound to that text; rows that use this fragment supply it
// through their fijos.
const std::string Producto =
    " and l.producto_id in (select p.producto_id from productos p where p.empresa_id = :empresa and p.descripcion = "
    ":producto)";

// valor is an aggregate over alias l, so without a group by the query gives one row even when no
// line matches; the sum is then null and valorSinPrefijo turns it into "0". The text ends at the
// period, so a caller can append further conditions such as Producto. {sucursal} stays open until
// sentencia knows the branch.
std::string productos(const std::string& valor) {
    return "select " + valor + R"(
  from liquidaciones_productos l
 where l.empresa_id = :empresa and {sucursal} and l.estatus = 'APL' and l.fecha)" + Periodo;
}
// Same shape as productos over the other products' table, again with alias l, so the defaults
// declara gives to Clase::Venta rows fit both.
std::string otrosProductos(const std::string& valor) {
    return "select " + valor + R"(
  from liquidaciones_otros_productos l
 where l.empresa_id = :empresa and {sucursal} and l.estatus = 'APL' and l.fecha)" + Periodo;
}
// condicion is SQL text, not a value: a literal must bring its own quotes, as "'CRED'" does, while
// ":jarreo" leaves a named parameter. That name appearing in the text is what makes jarreoDe look
// the condition up.
std::string ventas(const std::string& valor, const std::string& condicion) {
    return "select " + valor + R"(
  from liquidaciones_ventas l
 where l.empresa_id = :empresa and {sucursal} and l.estatus = 'APL' and l.fecha)" + Periodo +
           " and l.condicion_pago = " + condicion;
}

// uniones goes between the fixed joins and the where, cola after the period, and both must start
// with their own line break or space. The bank account is a left join, so a deposit whose account
// is not found stays in the result with null account columns.
std::string depositos(const std::string& columnas, const std::string& uniones, const std::string& cola) {
    return "select " + columnas + R"(
  from depositos d
  left join cuentas_bancarias b on b.empresa_id = d.empresa_id and b.cuenta_bancaria_id = d.cuenta_bancaria_id)" +
           uniones + R"(
 where d.empresa_id = :empresa and {sucursal} and d.estatus <> 'CAN' and d.fecha_operacion)" + Periodo + cola;
}

// SQL expression for the name, built over alias c; a statement that uses it must join clientes
// under that alias, as documentos and aplicados do.
const std::string Socio = catalogs::nombrePartesRecortadas("c");

// Documents of the company in the period, not cancelled, with their concept, customer and accounts.
std::string documentos(const std::string& columnas, const std::string& condicion, const std::string& cola = "") {
    // condicion is joined with "and", and cola carries grouping and order. Because k, c, cc and b
    // are left joins, a document lacking one of them survives; a condition on k, however, drops
    // documents without a concept. cc describes the customer's ledger account, not the bank
    // account's, which comes through b.
    return "select " + columnas + R"(
  from documentos_cxc d
  left join conceptos_credito k on k.concepto_credito_id = d.concepto_credito_id
  left join clientes c on c.cliente_id = d.cliente_id
  left join cuentas_contables cc on cc.empresa_id = d.empresa_id and cc.cuenta_contable_id = c.cuenta_contable_id
  left join cuentas_bancarias b on b.empresa_id = d.empresa_id and b.cuenta_bancaria_id = d.cuenta_bancaria_id
 where d.empresa_id = :empresa and d.fecha)" + Periodo + " and d.estatus <> 'CAN' and " + condicion + cola;
}

// Lines of applications of the company dated in the period, with their document and its concept. The
// application's company as well as the document's: the company and date index then reads the company's
// applications of the period, not every company's.
std::string aplicados(const std::string& columnas, const std::string& condicion, const std::string& cola = "") {
    // The result has one row per application line, so a document applied twice appears twice. Sums
    // must therefore take columns of apd, since an amount of d would be counted once per line. The
    // lines and their documents are inner joins, while concept, customer and accounts are
    // optional.
    return "select " + columnas + R"(
  from aplicaciones a
  join aplicaciones_documentos apd on apd.aplicacion_id = a.aplicacion_id
  join documentos_cxc d on d.documento_cxc_id = apd.documento_cxc_id
  left join conceptos_credito k on k.concepto_credito_id = d.concepto_credito_id
  left join clientes c on c.cliente_id = d.cliente_id
  left join cuentas_contables cc on cc.empresa_id = d.empresa_id and cc.cuenta_contable_id = c.cuenta_contable_id
  left join cuentas_bancarias b on b.empresa_id = d.empresa_id and b.cuenta_bancaria_id = d.cuenta_bancaria_id
 where a.empresa_id = :empresa and a.fecha_aplicacion)" + Periodo + " and " + condicion + cola;
}

// tipo is put in as a quoted literal and origen as a whole condition on d. Grouping also by
// c.cliente_id is what lets the name, account and rfc of c be selected ungrouped: PostgreSQL
// accepts that when the grouped column is the table's primary key. rfc adds one last column.
std::string porSocio(const std::string& tipo, const std::string& origen, bool rfc) {
    return documentos("d.cliente_id, c.cuenta_contable_id, " + Socio + " as socio, sum(d.importe) as importe" +
                          (rfc ? ", c.rfc" : ""),
                      "d.tipo = '" + tipo + "' and " + origen,
                      "\n group by d.cliente_id, c.cliente_id\n order by d.cliente_id");
}

// Needs the main table under alias l, with cliente_id and empresa_id. Both joins are left, so
// amounts without a customer or portfolio type are kept and fall together in one group with null
// type columns.
const std::string TipoCartera = R"(
  left join clientes c on c.cliente_id = l.cliente_id and c.empresa_id = l.empresa_id
  left join tipos_cartera t on t.tipo_cartera_id = c.tipo_cartera_id and t.empresa_id = l.empresa_id)";
// Grouped by the type's id as well as by its texts, so two types that share an account and a
// description still give separate rows.
const std::string PorTipoCartera = R"(
 group by t.tipo_cartera_id, t.cuenta_contable, t.descripcion
 order by t.tipo_cartera_id)";
// Goes with TipoCartera and PorTipoCartera: the plain columns here must all be in that group by.
// The description is returned twice, the second time under the name referencia.
const std::string ColumnasTipoCartera = "t.cuenta_contable, sum(l.importe) as importe, t.descripcion, t.descripcion as referencia";

// The caller's text never enters the statement; it only picks one of these fragments, and
// sentencia ignores case when matching. "SUBTOTAL" puts d.subtotal where {importe} stands, and a
// text not listed raises rechazo. argumento names the signature's argument to read, since it is
// "columna" in one signature and "importe" in another.
Selector ColumnaDocumento(std::string argumento, std::string rechazo) {
    return {std::move(argumento), "{importe}", {{"importe", "d.importe"}, {"subtotal", "d.subtotal"}, {"iva", "d.iva"}},
            std::move(rechazo)};
}
Selector ImporteAplicado(std::string argumento, std::string rechazo) {
    return {std::move(argumento),
            "{importe}",
            {{"apd.aplicado", "apd.aplicado"},
             {"apd.aplicado - apd.iva", "apd.aplicado - apd.iva"},
             {"apd.iva", "apd.iva"},
             {"apd.ieps", "apd.ieps"}},
            std::move(rechazo)};
}
// SN takes the customer's account and CB the bank account, which brings clave_cuenta too, so the
// result has one column more. The fragments stand both in a select list and in a group by, which
// is why they are bare columns without aliases.
const Selector Cuenta = {"cuenta_contable",
                         "{cuenta}",
                         {{"SN", "c.cuenta_contable_id, cc.descripcion"},
                          {"CB", "b.cuenta_contable_id, b.descripcion, b.clave_cuenta"}},
                         "La cuenta contable indicada no es válida; se espera SN o CB."};
const char* const ImporteNoValido = "El importe indicado no es válido.";

// The name is a parameter, not read from the provider, because some rows carry another name in
// their message: pagosGlobalesEMB, for one, uses depositosGlobalEMB. The text ends in a line break
// so that what follows starts on its own line.
std::string prefijo(const std::string& nombre) { return "Error en TdmPolizas." + nombre + ".\r\n"; }

// Changes s in place and replaces each occurrence, which matters where a marker stands twice, as
// {cuenta} does in the select list and in the group by. marca must not be empty: an empty mark is
// found at any position and the loop would not end.
void reemplaza(std::string& s, const std::string& marca, const std::string& por) {
    // The search resumes after the inserted text, so a replacement that contained the mark itself
    // would not be expanded again.
    for (size_t i = s.find(marca); i != std::string::npos; i = s.find(marca, i + por.size()))
        s.replace(i, marca.size(), por);
}

// The product of a purchase invoice, by the company's product description.
const std::string ProductoFactura =
    "f.producto_id in (select p.producto_id from productos p where p.empresa_id = :empresa and p.descripcion = "
    ":producto)";

// Credits of the shipments payables ledger paid from a company bank account.
std::string pagosEmb(const std::string& columnas, const std::string& cola) {
    // columnas may use d, b and pr; cola brings the grouping and the order. The test
    // cuenta_bancaria_id > 0 also drops documents whose account is null. The statement holds
    // {sucursal}, so a row built on it must give columnaSucursal.
    return "select " + columnas + R"(
  from emb_documentos d
  left join cuentas_bancarias b on b.empresa_id = d.empresa_id and b.cuenta_bancaria_id = d.cuenta_bancaria_id
  left join proveedores pr on pr.proveedor_id = d.proveedor_id and pr.empresa_id = d.empresa_id
 where d.empresa_id = :empresa and d.origen in ('CAPMA', 'CGLYT') and d.tipo = 'A' and d.cuenta_bancaria_id > 0
   and d.estatus <> 'CAN' and d.fecha)" + Periodo + " and {sucursal}" + cola;
}

// Application lines in force that pay invoice charges, with the invoice and its product.
std::string aplicadoFacturas(const std::string& condicion) {
    // Markers are filled at two moments: {descripcion} once, when the table is built, and
    // {importe}, {producto} and {sucursal} on each call. The charge document's referencia_id leads
    // to the invoice, and amounts are summed per invoice type, number and product description. The
    // order by uses positions, so moving a column of the select list changes the order of the
    // rows.
    return R"(select coalesce(sum({importe}), 0) as importe, f.tipo || '-' || f.numero_factura as referencia,
       'APLICACION DE PAGO ' || coalesce(p.descripcion, '') as "desc", p.descripcion as {descripcion}
  from emb_aplicaciones a
  join emb_aplicaciones_doctos ad on ad.aplicacion_id = a.aplicacion_id
  join emb_documentos d on d.documento_cxp_id = ad.documento_cxp_id and d.origen = 'TRASP' and d.tipo = 'C'
  join facturas_compras f on f.factura_id = d.referencia_id
  left join productos p on p.producto_id = f.producto_id and p.empresa_id = f.empresa_id
 where a.empresa_id = :empresa and a.estatus = 'AC' and {sucursal} and {producto} and )" + condicion + R"(
 group by f.tipo, f.numero_factura, p.descripcion
 order by 2, 4)";
}

// Whether application `a` has a credit of the company dated in the period (and the branch rule on it).
std::string abonoEnPeriodo(const std::string& sucursal) {
    // An exists instead of a join, so an application with two credits in the period still yields
    // its charge lines once rather than twice. It reads alias a of the enclosing statement, and
    // its own c is what an extra branch condition has to name.
    return R"(exists (select 1
                 from emb_aplicaciones_doctos x
                 join emb_documentos c on c.documento_cxp_id = x.documento_cxp_id
                where x.aplicacion_id = a.aplicacion_id and x.naturaleza = 'A' and c.empresa_id = :empresa
                  and c.tipo = 'A' and c.fecha)" + Periodo + sucursal + ")";
}

// How a kind of origin provider fills in what its row of the table leaves out.
enum class Clase {
    Venta,      // one amount, above zero, of the branch's settlement lines
    Conjunto,   // rows
    Prefijada,  // the error prefix is the provider's name's unless the row gives another
    Propia,     // as the row says
};

// The kind serves only while declara builds the table; the finished list keeps the provider alone.
struct Declaracion {
    Clase clase;
    Proveedor p;
};

// Purchases and shipments payables. Two of the providers share the text of aplicadoFacturas and
// differ in what places a line in the period: the application's own date in porAplicacion, the
// date of a credit in the same application in porAbono.
std::vector<Declaracion> deCompras() {
    const std::string FamiliaNoValida = "La familia de origen no es válida; se espera ";
    // The cast to date drops the time of day, so an application made in the afternoon of the last
    // day still falls within the between.
    std::string porAplicacion = aplicadoFacturas("f.empresa_id = :empresa and f.sucursal_id = :sucursal and "
                                                 "cast(a.fecha_aplicacion as date)" + Periodo);
    // Only the name of the output column differs between the two statements. It has to be settled
    // here, because neither sentencia nor leeOrigen knows this marker and it would reach the
    // database as written.
    reemplaza(porAplicacion, "{descripcion}", "producto_descripcion");
    // Each charge line once, when its application has a credit dated in the period.
    std::string porAbono = aplicadoFacturas(abonoEnPeriodo(""));
    reemplaza(porAbono, "{descripcion}", "descripcion");
    // The total over every supplier of the period.
    const std::vector<std::pair<std::string, std::string>> Columnas = {
        {"TOFR", "f.total"},
        {"SUFR", "f.subtotal"},
        {"IPFR", "f.iva_productos"},
        {"IFFR", "f.iva_flete"},
        {"IEFR", "f.ieps"},
        {"REFR", "f.retencion_flete"},
        {"FLFR", "(select sum(x.importe) from facturas_compras_det x where x.factura_id = f.factura_id and "
                 "x.tipo_concepto = 'F')"}};
    // Seven families by four endings make 28 codes. TOFR gives TOFR, TOFRM, TOFRP and TOFRD: the
    // bare one covers all products, and the letter picks the product in leeOrigen.
    std::vector<std::string> claves;
    for (const auto& [familia, columna] : Columnas)
        for (const char* letra : {"", "M", "P", "D"}) claves.push_back(familia + letra);
    using enum Clase;
    // For Propia rows declara adds nothing, so whatever a row leaves out keeps the default of its
    // struct. Designated initialisers must follow the order in which the fields are declared; a
    // new field has to be written in its place.
    return {
        {Propia, {.nombre = "pagosDetalladosEMB", .filas = true, .claves = {"DPDEM"},
                  .error = prefijo("pagosDetalladosEMB"),
                  .sql = pagosEmb("b.cuenta_contable_id, d.importe, b.descripcion, b.clave_cuenta, d.referencia, "
                                  "d.descripcion as \"desc\", pr.razon_social",
                                  "\n order by d.fecha, d.documento_cxp_id"),
                  .columnaSucursal = "d.sucursal_id"}},
        {Propia, {.nombre = "pagosGlobalesEMB", .filas = true, .claves = {"DPGEM"},
                  .error = prefijo("depositosGlobalEMB"),
                  .sql = pagosEmb("b.cuenta_contable_id, sum(d.importe) as importe, b.descripcion, b.clave_cuenta, "
                                  "'DEPOSITOS'::text as referencia",
                                  "\n group by b.cuenta_contable_id, b.descripcion, b.clave_cuenta\n order by 1, 3, 4"),
                  .columnaSucursal = "d.sucursal_id"}},
        {Propia, {.nombre = "detFacturasRelacionadas", .firma = Firma::Origen, .filas = true,
                  .claves = {"DFERM", "DFERP", "DFERD"}, .error = prefijo("detFacturasRelacionadas"),
                  .sql = R"(select f.factura_id, f.serie || f.folio as referencia,
       'PROVISION DE COMPRAS ' || coalesce(p.descripcion, '') as "desc", sum(f.subtotal + f.ieps + f.flete) as importe
  from facturas_compras f
  left join productos p on p.producto_id = f.producto_id and p.empresa_id = f.empresa_id
 where f.empresa_id = :empresa and f.sucursal_id = :sucursal and f.fecha_factura)" + Periodo + R"(
   and f.estatus in ('REL', 'APL', 'PAR') and {producto}
 group by f.factura_id, f.serie, f.folio, p.descripcion
 order by f.factura_id)",
                  .origen = LecturaOrigen{true, false, {}, "", ProductoFactura}}},
        {Propia, {.nombre = "detFacturasAplicadas", .firma = Firma::Origen, .filas = true,
                  .claves = {"APFRM", "APFRP", "APFRD"}, .sql = porAplicacion, .columnaSucursal = "a.sucursal_id",
                  .origen = LecturaOrigen{false, true, {{"APFR", "ad.importe"}}, FamiliaNoValida + "APFR.",
                                          ProductoFactura}}},
        {Propia, {.nombre = "detFacturasAplicadasFecAbo", .firma = Firma::Origen, .filas = true,
                  .claves = {"APFAM", "APFAP", "APFAD"}, .sql = porAbono, .columnaSucursal = "a.sucursal_id",
                  .origen = LecturaOrigen{false, true, {{"APFA", "ad.importe"}}, FamiliaNoValida + "APFA.",
                                          ProductoFactura}}},
        {Propia, {.nombre = "impFacturasRelacionadas", .firma = Firma::Origen, .mayorQueCero = true, .claves = claves,
                  .error = prefijo("impFacturasRelacionadas"),
                  .sql = R"(select coalesce(sum({importe}), 0)
  from facturas_compras f
 where f.empresa_id = :empresa and f.sucursal_id = :sucursal and f.fecha_factura)" + Periodo + R"(
   and f.estatus in ('REL', 'APL', 'PAR') and {producto})",
                  .origen = LecturaOrigen{false, false, Columnas,
                                          FamiliaNoValida + "TOFR, SUFR, IPFR, IFFR, IEFR, REFR o FLFR.",
                                          ProductoFactura, false}}},
        {Propia, {.nombre = "IVARealAplicadoEMB", .claves = {"IRAEM"}, .error = prefijo("IVARealAplicadoEMB"),
                  .sql = R"(select coalesce(sum(ad.iva), 0), 'IVA APLICADO FACTURAS EMB'::text as referencia,
       'IVA APLICADO FACTURAS EMB'::text as "desc"
  from emb_aplicaciones a
  join emb_aplicaciones_doctos ad on ad.aplicacion_id = a.aplicacion_id
  join emb_documentos d on d.documento_cxp_id = ad.documento_cxp_id
 where a.estatus = 'AC' and cast(a.fecha_aplicacion as date))" + Periodo + R"( and ad.naturaleza = 'C'
   and d.origen = 'TRASP' and d.tipo = 'C' and d.empresa_id = :empresa and {sucursal})",
                  .columnaSucursal = "d.sucursal_id"}},
        {Propia, {.nombre = "IVARealAplicadoEMB_fecAbono", .claves = {"IRAEA"},
                  .error = "Error en TdmPolizas.IVARealAplicadoEMB_fecAbono\r\n",
                  .sql = R"(select coalesce(sum(ad.iva), 0)
  from emb_aplicaciones a
  join emb_aplicaciones_doctos ad on ad.aplicacion_id = a.aplicacion_id
 where a.estatus = 'AC' and ad.naturaleza = 'C' and )" + abonoEnPeriodo(" and {sucursal}"),
                  .columnaSucursal = "c.sucursal_id"}},
    };
}

// The exit or credit-note header `h` is of a credit-note exit type of the company (any of them).
const std::string TipoNotaCredito = R"(exists (select 1
                 from inventarios.inv_tipos_movtos_almacen t
                where t.empresa_id = :empresa and t.tipo = 'S' and t.notacredito
                  and t.tipo_movto_id = h.tipo_movto_id))";

// Read from the argument columna_fecha, which exists only in the PeriodoFecha signature.
// Statements wrap {fecha} in a cast to date, so a moment with a time of day compares by its day.
const Selector ColumnaFecha = {"columna_fecha",
                               "{fecha}",
                               {{"fecha_movimiento", "h.fecha_movimiento"}, {"momento", "h.momento"}},
                               "La columna de fecha indicada no es válida; se espera fecha_movimiento o momento."};

// One row per exit line, with the header as h and the line as l; the fragments that follow rely on
// those two aliases.
const std::string LineasSalida = R"(
  from inventarios.inv_salidas_almacen h
  join inventarios.inv_salidas_almacen_detalle l on l.salida_almacen_id = h.salida_almacen_id)";
// The header's company too, although its lines carry it: the headers' company and date indexes then find
// the period's documents, where the lines alone would have every company's headers of the period read.
const std::string DeLaSucursal = " h.empresa_id = :empresa and l.empresa_id = :empresa and l.sucursal_id = :sucursal";
// Reaches the subline through the article, and with it the subline's ledger accounts. Left joins
// keep a line whose article or subline is not found, with a null account. Needs articulo_id on l.
const std::string ArticuloSublinea = R"(
  left join inventarios.inv_articulos a on a.articulo_id = l.articulo_id
  left join inventarios.inv_sublineas sl on sl.sublinea_id = a.sublinea_id)";

// Exits (or returns) of the period in status CAP by article and consumption centre, groups of sum 0 dropped.
std::string porArticulo(const std::string& columna, bool devoluciones) {
    // columna is a numeric column of the line, put in as text: importe, iva or total. Exits and
    // returns lie in the same tables and are told apart by TipoNotaCredito or its negation. The
    // returns filter on fecha_movimiento directly, because those providers take no date column
    // argument and a {fecha} would stay unreplaced. Amounts are summed in the inner query before
    // names are joined, so +100 and -100 of one article and centre cancel out and the group
    // disappears.
    return R"(select sl.cuenta_contable_ent as cuenta_contable_id, g.importe, a.descripcion, sl.descripcion as referencia,
       cc.centro_costos, cc.departamento, cc.area
  from (select l.articulo_id, h.centro_consumo_id, coalesce(sum(l.)" + columna + R"(), 0) as importe)" +
           LineasSalida + R"(
         where)" + DeLaSucursal + " and h.estatus = 'CAP' and " +
           (devoluciones ? "h.fecha_movimiento" + Periodo + " and " + TipoNotaCredito
                         : "cast({fecha} as date)" + Periodo + " and not " + TipoNotaCredito) +
           R"(
         group by l.articulo_id, h.centro_consumo_id) g
  left join inventarios.inv_articulos a on a.articulo_id = g.articulo_id
  left join inventarios.inv_sublineas sl on sl.sublinea_id = a.sublinea_id
  left join inventarios.inv_centros_consumo cc on cc.centro_consumo_id = g.centro_consumo_id
 where g.importe <> 0
 order by g.articulo_id, g.centro_consumo_id)";
}

// The exit lines of the period (CAP, or cancelled on another day) and, negated, those cancelled in the
// period on another day than their own; `columnas` over l, h and the line's amount `monto`.
std::string movimientosYReversiones(const std::string& columnas, const std::string& monto,
                                    const std::string& textoMovimiento, const std::string& textoReversion,
                                    bool reversionCancelada, const std::string& uniones) {
    // Whatever the name suggests, this holds when the cancellation falls on another day than the
    // movement. With a null fecha_canc the comparison is null, which a where clause treats as not
    // met.
    const std::string MismoDia = "cast(h.fecha_canc as date) <> cast({fecha} as date)";
    // Shared by both halves of the union so that they read the same joins. The t joined here gives
    // the movement type's texts; the t inside TipoNotaCredito belongs to its own subquery and
    // hides this one there.
    const std::string Uniones = LineasSalida + R"(
  left join inventarios.inv_tipos_movtos_almacen t on t.tipo_movto_id = h.tipo_movto_id)" + uniones;
    // An exit of 100 on the last day of a month, cancelled on the second of the next, gives +100
    // with orden 1 in the first month's run and -100 with orden 2 in the second's. Cancelled on
    // its own day, it gives neither. Union all keeps rows that happen to be equal, and the column
    // names come from the first half, so the second needs no aliases but must keep the same column
    // order.
    return "select " + columnas + ", " + monto + " as importe, " + textoMovimiento + " as descripcion, 1 as orden" +
           Uniones + R"(
 where)" + DeLaSucursal + " and cast({fecha} as date)" + Periodo + " and not " + TipoNotaCredito + R"(
   and (h.estatus = 'CAP' or (h.estatus = 'CAN' and )" + MismoDia + R"())
union all
select )" + columnas + ", -(" + monto + "), " + textoReversion + ", 2" + Uniones + R"(
 where)" + DeLaSucursal + " and cast(h.fecha_canc as date)" + Periodo + " and " + MismoDia + " and not " +
           TipoNotaCredito + (reversionCancelada ? " and h.estatus = 'CAN'" : "");
}

// One row per exit line, posted to the consumption centre's account. With subtotal the amount is
// l.importe rounded to two decimals and the text depends on the movement type; otherwise it is
// l.total with a plain text, and reversals must also have status CAN.
std::string porLineaSalida(bool subtotal) {
    // Exit 45 of type SSR reads "SURTIDO ALMACEN 45"; a type not listed reads its own description
    // followed by " S-45". The reversal puts "CANC " in front of the same text.
    std::string texto = R"(case t.clave when 'SSR' then 'SURTIDO ALMACEN ' || h.salida_almacen_id
                    when 'SEC' then 'SALIDA X COMPRA ' || h.salida_almacen_id
                    when 'SNC' then 'DEVOLUCION X COMPRA ' || h.salida_almacen_id
                    else t.descripcion || ' S-' || h.salida_almacen_id end)";
    // The reversal of a total carries this same text; only the sign of its amount sets it apart.
    std::string total = "'SALIDA ' || h.salida_almacen_id";
    // Sorting by exit, line and orden puts a movement right before its reversal when both fall in
    // the period.
    return R"(select cc.cuenta_contable_id, cc.centro_costos, cc.departamento, cc.area, m.importe,
       a.descripcion as referencia, m.descripcion
  from ()" +
           movimientosYReversiones("h.salida_almacen_id, l.renglon, l.articulo_id, h.centro_consumo_id",
                                   subtotal ? "coalesce(round(l.importe, 2), 0)" : "coalesce(l.total, 0)",
                                   subtotal ? texto : total, subtotal ? "'CANC ' || " + texto : total, !subtotal, "") +
           R"() m
  left join inventarios.inv_articulos a on a.articulo_id = m.articulo_id
  left join inventarios.inv_centros_consumo cc on cc.centro_consumo_id = m.centro_consumo_id
 order by m.salida_almacen_id, m.renglon, m.orden)";
}

// Groups by orden as well as by account, so reversals are not netted against movements: an account
// with 500 issued and 80 reversed gives two rows, 500 and -80, with the movements of all accounts
// first.
std::string porSublineaSalida(bool subtotal) {
    // Each line is rounded before the sum, so the result agrees with lines posted one by one: two
    // lines of 0.125 give 0.13 each and 0.26 in total, where rounding the sum would give 0.25.
    std::string monto = subtotal ? "coalesce(round(l.importe, 2), 0)" : "coalesce(l.total, 0)";
    // The empty texts passed below fill the description column of the union, which this query does
    // not select.
    return R"(select m.cuenta_contable_id, m.importe
  from (select cuenta_contable_id, coalesce(sum(importe), 0) as importe, orden
          from ()" +
           movimientosYReversiones("sl.cuenta_contable_sal as cuenta_contable_id", monto, "''", "''", false,
                                   ArticuloSublinea) +
           R"() r
         group by orden, cuenta_contable_id) m
 order by m.orden, m.cuenta_contable_id)";
}

// Entry lines of the period that bring goods back from a consumption centre.
const std::string LineasEntrada = R"(
  from inventarios.inv_entradas_almacen h
  join inventarios.inv_entradas_almacen_detalle l on l.entrada_almacen_id = h.entrada_almacen_id)";
// Starts with the where, so joins such as ArticuloSublinea must be placed before it. The test
// centro_consumo_id > 0 also leaves out entries whose centre is null.
const std::string DevolucionCentro =
    "\n where" + DeLaSucursal + " and h.fecha_movimiento" + Periodo + " and h.estatus = 'CAP' and h.centro_consumo_id > 0";

// Unlike LineasSalida, this fragment already holds the where and the status, so a caller can add
// conditions but no joins. The provider that needs article names wraps it in a subquery and joins
// outside.
const std::string LineasNotaCredito = R"(
  from inventarios.inv_notas_credito h
  join inventarios.inv_notas_credito_detalle l on l.nota_credito_id = h.nota_credito_id
 where)" + DeLaSucursal + " and h.estatus = 'CAP'";

// Warehouse movements, all of kind Prefijada. Where a PeriodoFecha row gives two codes their order
// has meaning: servicio binds the first to fecha_movimiento and the second to momento, so swapping
// them would change the date a code filters by.
std::vector<Declaracion> deInventario() {
    // By the date column the caller names: the movement's date or its moment.
    const Firma PorFecha = Firma::PeriodoFecha;
    // Goes together with PorFecha: the selector reads an argument that only this signature has,
    // and a statement holding {fecha} needs both.
    const std::vector<Selector> Fecha = {ColumnaFecha};
    using enum Clase;
    return {
        {Prefijada, {.nombre = "SubTotalSalidasAlmacenXArticulo", .firma = PorFecha, .filas = true,
                     .claves = {"SBSXA", "SBSAS"}, .sql = porArticulo("importe", false), .selectores = Fecha}},
        {Prefijada, {.nombre = "IVASalidasAlmacenXArticulo", .firma = PorFecha, .filas = true,
                     .claves = {"IVSXA", "IVSAS"}, .sql = porArticulo("iva", false), .selectores = Fecha}},
        {Prefijada, {.nombre = "TotalSalidasAlmacenXArticulo", .firma = PorFecha, .filas = true,
                     .claves = {"TOSXA", "TOSAS"}, .sql = porArticulo("total", false), .selectores = Fecha}},
        {Prefijada, {.nombre = "SubTotalDevolucionesAlmacenXArticulo", .filas = true, .claves = {"SBDXA"},
                     .sql = porArticulo("importe", true)}},
        {Prefijada, {.nombre = "IVADevolucionesAlmacenXArticulo", .filas = true, .claves = {"IVDXA"},
                     .sql = porArticulo("iva", true)}},
        {Prefijada, {.nombre = "TotalDevolucionesAlmacenXArticulo", .filas = true, .claves = {"TODXA"},
                     .sql = porArticulo("total", true)}},
        {Prefijada, {.nombre = "SubTotalSalidasCConsumoArticulo", .firma = PorFecha, .filas = true,
                     .claves = {"SSCCA", "SSCCS"}, .sql = porLineaSalida(true), .selectores = Fecha}},
        {Prefijada, {.nombre = "TotalSalidasCConsumoArticulo", .firma = PorFecha, .filas = true,
                     .claves = {"TSCCA", "TSCCS"}, .sql = porLineaSalida(false), .selectores = Fecha}},
        {Prefijada, {.nombre = "SubTotalSalidasxSublinea", .firma = PorFecha, .filas = true,
                     .claves = {"SSSUB", "SSSUS"}, .sql = porSublineaSalida(true), .selectores = Fecha}},
        {Prefijada, {.nombre = "TotalSalidasxSublinea", .firma = PorFecha, .filas = true, .claves = {"TSSUB", "TSSUS"},
                     .sql = porSublineaSalida(false), .selectores = Fecha}},
        {Prefijada, {.nombre = "SubTotalDevolCConsumoArticulo", .filas = true, .claves = {"SDCCA"},
                     .sql = R"(select cc.cuenta_contable_id, cc.centro_costos, cc.departamento, cc.area,
       coalesce(round(l.subtotal, 2), 0) as importe, a.descripcion as referencia,
       'ENTRADA X DEV CC ' || h.entrada_almacen_id as descripcion)" +
                            LineasEntrada + R"(
  left join inventarios.inv_articulos a on a.articulo_id = l.articulo_id
  left join inventarios.inv_centros_consumo cc on cc.centro_consumo_id = h.centro_consumo_id)" +
                            DevolucionCentro + "\n order by h.entrada_almacen_id, l.renglon"}},
        {Prefijada, {.nombre = "SubTotalDevolCCxSublinea", .filas = true, .claves = {"SDCCS"},
                     .sql = "select sl.cuenta_contable_sal as cuenta_contable_id, "
                            "coalesce(sum(coalesce(round(l.subtotal, 2), 0)), 0) as importe" +
                            LineasEntrada + ArticuloSublinea + DevolucionCentro +
                            "\n group by sl.cuenta_contable_sal\n order by 1"}},
        {Prefijada, {.nombre = "SubTotalDevolNotaCredXArticulo", .firma = PorFecha, .filas = true,
                     .claves = {"SDNCR", "SDNCS"},
                     .sql = R"(select sl.cuenta_contable_ent as cuenta_contable_id, g.importe,
       'NOTA DE CREDITO ' || g.nota_credito_id || ' ' || a.descripcion as descripcion, g.referencia,
       0 as centro_costos, 0 as departamento
  from (select l.articulo_id, h.referencia, h.nota_credito_id, coalesce(sum(l.subtotal), 0) as importe)" +
                            LineasNotaCredito + R"(
           and cast({fecha} as date))" + Periodo + R"(
         group by l.articulo_id, h.referencia, h.nota_credito_id) g
  left join inventarios.inv_articulos a on a.articulo_id = g.articulo_id
  left join inventarios.inv_sublineas sl on sl.sublinea_id = a.sublinea_id
 where g.importe <> 0
 order by g.nota_credito_id, g.articulo_id)",
                     .selectores = Fecha}},
        {Prefijada, {.nombre = "IVATotalDevolNotaCred", .claves = {"IDENC"},
                     .error = "Error en TdmPolizas.IVATotalDevolNotaCred\r\n",
                     .sql = "select coalesce(sum(l.iva), 0)" + LineasNotaCredito + " and h.fecha_movimiento" + Periodo}},
        {Prefijada, {.nombre = "TotalDevolNotaCred", .claves = {"TDENC"},
                     .error = "Error en TdmPolizas.TotalDevolNotaCred\r\n",
                     .sql = "select coalesce(sum(l.total), 0)" + LineasNotaCredito + " and h.fecha_movimiento" + Periodo}},
    };
}

// Settlements, deposits and receivables. Receivables read the whole company, whatever branch is passed
// (but ClientesRevolventes).
std::vector<Declaracion> deLiquidacionesYCobranza() {
    // Subtracts within the line, so a line whose iva or ieps is null gives null and adds nothing
    // to the sum.
    const std::string Neto = "sum(l.importe - l.iva - l.ieps)";
    // Subtracts the three sums instead. A null tax on one line is skipped in its own sum while the
    // line's importe still counts, so this form and the one above differ when there are nulls.
    const std::string Jarreo = "sum(l.importe) - sum(l.fac_iva) - sum(l.fac_ieps)";
    // Bound as :producto through fijos; they are constants of the provider and not part of the
    // arguments a caller passes.
    const Fijos Magna = {{"producto", "MAGNA"}}, Premium = {{"producto", "PREMIUM"}}, Diesel = {{"producto", "DIESEL"}};
    // Serves the deposit providers as well as the advances: what it selects depends on the
    // :concepto each row fixes, ANT or DEP.
    const std::string Anticipos = "k.concepto_poliza_cxc = :concepto";
    // The order positions refer to the first three columns of Global, so both must be changed
    // together.
    const std::string PorCuentaBancaria = R"(
 group by b.cuenta_contable_id, b.descripcion, b.clave_cuenta
 order by 1, 2, 3)";
    // Uses d, b and Socio's c, all joined by documentos. No aggregate here: each document gives
    // its own row.
    const std::string Detalle =
        "b.cuenta_contable_id, d.importe, b.descripcion, b.clave_cuenta, d.referencia, d.descripcion as \"desc\", " +
        Socio + " as razon_social";
    // The referencia is a constant bound from fijos; the cast gives that parameter a type, which a
    // bare parameter in a select list lacks.
    const std::string Global =
        "b.cuenta_contable_id, b.descripcion, b.clave_cuenta, sum(d.importe) as importe, :referencia::text as referencia";
    const std::string PorDocumento = "\n order by d.fecha, d.documento_cxc_id";
    using enum Clase;
    // planPorLlamada, the applications of a period: the plan kept after a few calls expects a handful of them
    // and walks each one's lines and documents by key, many times slower than a plan made for the period at
    // hand when the month holds thousands.
    return {
        {Venta, {.nombre = "VentaMagna", .moneda = true, .claves = {"VTMAG"},
                 .sql = productos("sum(l.importe) - sum(l.iva) - sum(l.ieps)") + Producto, .fijos = Magna}},
        {Venta, {.nombre = "VentaPremium", .claves = {"VTPRE"}, .sql = productos(Neto) + Producto, .fijos = Premium}},
        {Venta, {.nombre = "VentaDiesel", .claves = {"VTDIE"}, .sql = productos(Neto) + Producto, .fijos = Diesel}},
        {Venta, {.nombre = "VentaOtrosProductos", .claves = {"VTOTR"}, .sql = otrosProductos("sum(l.importe - l.iva)")}},
        {Venta, {.nombre = "IEPSMagna", .claves = {"IEMAG"}, .sql = productos("sum(l.ieps)") + Producto, .fijos = Magna}},
        {Venta, {.nombre = "IEPSPremium", .claves = {"IEPRE"}, .sql = productos("sum(l.ieps)") + Producto,
                 .fijos = Premium}},
        {Venta, {.nombre = "IEPSDiesel", .claves = {"IEDIE"}, .sql = productos("sum(l.ieps)") + Producto,
                 .fijos = Diesel}},
        {Venta, {.nombre = "IEPS_Productos", .claves = {"IEOTP"}, .sql = productos("sum(l.ieps)")}},
        {Venta, {.nombre = "IVAProductos", .claves = {"IVAPR"}, .sql = productos("sum(l.iva)")}},
        {Venta, {.nombre = "IVAOtrosProductos", .claves = {"TIVAP"}, .sql = otrosProductos("sum(l.iva)")}},
        {Propia, {.nombre = "IvaTrasladadoXCobrar", .claves = {"IVATC"}, .suma = {"IVAOtrosProductos", "IVAProductos"}}},
        {Venta, {.nombre = "IVAVentasCredito", .claves = {"IVAVC"}, .sql = ventas("sum(l.fac_iva)", "'CRED'")}},
        {Venta, {.nombre = "jarreosVentasMagna", .moneda = true, .claves = {"JVTMG"},
                 .sql = ventas(Jarreo, ":jarreo") + Producto, .fijos = Magna}},
        {Venta, {.nombre = "jarreosVentasPremium", .moneda = true, .claves = {"JVTPR"},
                 .sql = ventas(Jarreo, ":jarreo") + Producto, .fijos = Premium}},
        {Venta, {.nombre = "jarreosVentasDiesel", .moneda = true, .claves = {"JVTDI"},
                 .sql = ventas(Jarreo, ":jarreo") + Producto, .fijos = Diesel}},
        {Venta, {.nombre = "jarreosIEPSMagna", .moneda = true, .claves = {"JIEMG"},
                 .sql = ventas("sum(l.fac_ieps)", ":jarreo") + Producto, .fijos = Magna}},
        {Venta, {.nombre = "jarreosIEPSPremium", .moneda = true, .claves = {"JIEPR"},
                 .sql = ventas("sum(l.fac_ieps)", ":jarreo") + Producto, .fijos = Premium}},
        {Venta, {.nombre = "jarreosIEPSDiesel", .moneda = true, .claves = {"JIEDI"},
                 .sql = ventas("sum(l.fac_ieps)", ":jarreo") + Producto, .fijos = Diesel}},
        {Venta, {.nombre = "jarreosIVA", .moneda = true, .claves = {"IVAJR"}, .sql = ventas("sum(l.fac_iva)", ":jarreo")}},

        {Conjunto, {.nombre = "VentasCreditoCCCte", .claves = {"VTCCI"},
                    .sql = R"(select c.cuenta_contable_id, coalesce(sum(l.importe), 0) as importe,
       'VENTAS CREDITO'::text as "desc", 'VENTAS CREDITO'::text as referencia
  from liquidaciones_ventas l
  left join clientes c on c.cliente_id = l.cliente_id
 where l.condicion_pago = 'CRED' and l.empresa_id = :empresa and {sucursal} and l.estatus = 'APL' and l.fecha)" +
                           Periodo + R"(
 group by c.cuenta_contable_id
 order by c.cuenta_contable_id)",
                    .columnaSucursal = "l.sucursal_id"}},
        {Conjunto, {.nombre = "VentasCreditoXTipoCartera", .claves = {"VCLTC"},
                    .sql = "select " + ColumnasTipoCartera + R"(
  from liquidaciones_ventas l)" + TipoCartera + R"(
 where l.empresa_id = :empresa and l.estatus <> 'CAN' and l.fecha)" + Periodo + " and {sucursal}" + PorTipoCartera,
                    .columnaSucursal = "l.sucursal_id"}},
        {Conjunto, {.nombre = "Depositos_Detallado", .claves = {"DPDET"}, .error = prefijo("Depositos_Detallado"),
                    .sql = depositos("b.cuenta_contable_id, d.importe, b.descripcion, b.clave_cuenta, "
                                     "d.referencia_deposito, d.referencia_documento",
                                     "", "\n order by d.fecha_operacion, d.deposito_id"),
                    .columnaSucursal = "d.sucursal_id"}},
        {Conjunto, {.nombre = "Depositos_AgrupadoCuenta", .claves = {"DPAGC"},
                    .error = prefijo("Depositos_AgrupadoCuenta"),
                    .sql = depositos("b.cuenta_contable_id, sum(d.importe) as importe, b.descripcion, b.clave_cuenta",
                                     "", "\n group by b.cuenta_contable_id, b.descripcion, b.clave_cuenta\n order by 1, 3, 4"),
                    .columnaSucursal = "d.sucursal_id"}},
        {Conjunto, {.nombre = "Depositos_AgrupadoCuentaTipo", .claves = {"DPACT"},
                    .error = prefijo("Depositos_AgrupadoCuentaTipo"),
                    .sql = depositos("b.cuenta_contable_id, sum(d.importe) as importe, b.descripcion, b.clave_cuenta, "
                                     "t.descripcion as tipo",
                                     "\n  left join depositos_tipos t on t.empresa_id = d.empresa_id and "
                                     "t.tipo_deposito_id = d.tipo_deposito_id",
                                     "\n group by b.cuenta_contable_id, b.descripcion, b.clave_cuenta, "
                                     "t.tipo_deposito_id, t.descripcion\n order by 1, 3, 4, t.tipo_deposito_id"),
                    .columnaSucursal = "d.sucursal_id"}},

        {Prefijada, {.nombre = "CargosDoctosXSocioCXC", .filas = true, .claves = {"CARDS"},
               .sql = porSocio("C", "d.estatus_origen in ('CXC', 'IMP')", true)}},
        {Prefijada, {.nombre = "AbonosDoctosXSocioCXC", .filas = true, .claves = {"ABODS"},
               .sql = porSocio("A", "d.estatus_origen in ('CXC', 'IMP')", true)}},
        {Prefijada, {.nombre = "ImporteCargosXSocioCXC", .filas = true, .claves = {"IMSNC"},
               .sql = porSocio("C", "d.estatus_origen <> 'FAC'", false)}},
        {Prefijada, {.nombre = "ImporteAbonosXSocioCXC", .filas = true, .claves = {"IMSNA"},
               .sql = porSocio("A", "d.estatus_origen <> 'FAC'", false)}},
        {Prefijada, {.nombre = "AnticiposDetalladoCXC", .filas = true, .claves = {"ANTDT"},
               .error = prefijo("AnticiposDetalladosCXC"), .sql = documentos(Detalle, Anticipos, PorDocumento),
               .fijos = {{"concepto", "ANT"}}}},
        {Prefijada, {.nombre = "AnticiposDetalladoCXC_CCO", .filas = true, .claves = {"ANTDS"},
               .error = "Error en AnticiposDetalladoCXC_CCO.\r\n",
               .sql = documentos("c.cuenta_contable_id, d.importe, cc.descripcion, d.referencia, d.descripcion as "
                                 "\"desc\", " + Socio + " as razon_social",
                                 Anticipos, PorDocumento),
               .fijos = {{"concepto", "ANT"}}}},
        {Prefijada, {.nombre = "AnticiposGlobalCXC", .filas = true, .claves = {"ANTGL"},
               .sql = documentos(Global, Anticipos, PorCuentaBancaria),
               .fijos = {{"concepto", "ANT"}, {"referencia", "ANTICIPOS"}}}},
        {Prefijada, {.nombre = "depositosDetalladosCXC", .filas = true, .claves = {"DEPDT"},
               .sql = documentos(Detalle, Anticipos, PorDocumento), .fijos = {{"concepto", "DEP"}}}},
        {Prefijada, {.nombre = "depositosGlobalCXC", .filas = true, .claves = {"DEPGL"},
               .sql = documentos(Global, Anticipos, PorCuentaBancaria),
               .fijos = {{"concepto", "DEP"}, {"referencia", "DEPOSITOS"}}}},
        {Prefijada, {.nombre = "docCxCTipoCartera", .firma = Firma::Naturaleza, .filas = true,
               .error = prefijo("CargosDocXTipoCartera"),
               .sql = R"(select t.cuenta_contable, sum(l.importe) as importe, t.descripcion,
       t.descripcion as referencia
  from documentos_cxc l)" + TipoCartera + R"(
 where l.empresa_id = :empresa and l.tipo = :naturaleza and l.estatus_origen in ('CXC', 'IMP') and l.fecha)" +
                      Periodo + " and l.estatus <> 'CAN'" + PorTipoCartera}},
        {Prefijada, {.nombre = "CXC_concepto_importe_cuenta", .firma = Firma::ConceptoCuenta, .filas = true,
               .sql = documentos("{cuenta}, {importe} as importe, d.referencia, d.descripcion as \"desc\", " + Socio +
                                     " as razon_social",
                                 "k.concepto_poliza_cxc = :concepto", PorDocumento),
               .selectores = {ColumnaDocumento("columna", ImporteNoValido), Cuenta}}},
        {Prefijada, {.nombre = "CXC_concepto_importe_cuenta_aplicado", .firma = Firma::ConceptoCuentaAplicado, .filas = true,
               .sql = aplicados("{cuenta}, sum({importe}) as importe, d.referencia, d.descripcion as \"desc\", "
                                "k.concepto, " + Socio + " as razon_social",
                                "a.origen = 'CXC' and k.concepto_poliza_cxc = :concepto",
                                "\n group by d.documento_cxc_id, {cuenta}, d.referencia, d.descripcion, k.concepto, "
                                "c.razon_social, c.apellido_paterno, c.apellido_materno\n order by d.documento_cxc_id"),
               .selectores = {ImporteAplicado("columna", ImporteNoValido), Cuenta}, .planPorLlamada = true}},
        {Prefijada, {.nombre = "DEPTotalCXC", .claves = {"DEPTO"},
               .sql = documentos("coalesce(sum(d.importe), 0)", "k.concepto_poliza_cxc = 'DEP'")}},
        {Prefijada, {.nombre = "IVATotalCXC", .claves = {"IVATO"},
               .sql = documentos("coalesce(sum(d.iva), 0)", "k.concepto_poliza_cxc in ('DEP', 'ANT')")}},
        {Prefijada, {.nombre = "ComisionesCXC", .claves = {"IMCOM"},
               .sql = documentos("coalesce(sum(d.importe), 0)", "k.concepto = 'COM'")}},
        {Prefijada, {.nombre = "OtrosCargosCXC", .claves = {"IMOCA"},
               .sql = documentos("coalesce(sum(d.importe), 0)", "k.concepto = 'OCA'")}},
        {Prefijada, {.nombre = "OtrosAbonosCXC", .claves = {"IMOAB"},
               .sql = documentos("coalesce(sum(d.importe), 0)", "k.concepto = 'OAB'")}},
        {Prefijada, {.nombre = "ImporteAplicadoCXC", .claves = {"IMPAP"},
               .sql = aplicados("coalesce(sum(apd.aplicado), 0)", "apd.naturaleza = 'C' and d.empresa_id = :empresa"),
               .planPorLlamada = true}},
        {Prefijada, {.nombre = "IVAAnticiposNoAplicados", .claves = {"IANNA"}, .error = prefijo("IVAAnticiposNoAplicadosCXC"),
               .sql = aplicados("coalesce(sum(apd.iva), 0)",
                                "apd.naturaleza = 'A' and d.empresa_id = :empresa and k.concepto = 'ANT'"),
               .planPorLlamada = true}},
        {Prefijada, {.nombre = "IVADepositosNoAplicados", .claves = {"IDPNA"}, .error = prefijo("IVADepositosNoAplicadosCXC"),
               .sql = aplicados("coalesce(sum(apd.iva), 0)",
                                "apd.naturaleza = 'A' and d.empresa_id = :empresa and k.concepto = 'DEP'"),
               .planPorLlamada = true}},
        {Prefijada, {.nombre = "IVARealAplicadoCXC", .claves = {"IVARA"},
               .sql = aplicados("coalesce(sum(apd.iva), 0)", R"(apd.naturaleza = 'C' and d.empresa_id = :empresa and d.estatus_origen = 'CXC'
   and exists (select 1
                 from aplicaciones_documentos x
                 join documentos_cxc dx on dx.documento_cxc_id = x.documento_cxc_id
                 join conceptos_credito kx on kx.concepto_credito_id = dx.concepto_credito_id
                where x.aplicacion_id = a.aplicacion_id and x.naturaleza = 'A' and dx.empresa_id = :empresa
                  and kx.concepto in ('DEP', 'ANT')))"),
               .planPorLlamada = true}},
        {Prefijada, {.nombre = "ImporteComisionesTPV", .firma = Firma::Empresa, .claves = {"TPVCO"},
               .sql = R"(select coalesce(sum(t.comision), 0)
  from tpv_reembolsos t
 where t.empresa_id = :empresa and t.fecha)" + Periodo + " and t.estatus = 'CON'"}},
        {Prefijada, {.nombre = "CXC_concepto_importe", .firma = Firma::ConceptoImporte,
               .error = prefijo("CXC_concepto_importe_naturaleza"),
               .sql = documentos("coalesce(sum({importe}), 0)", "k.concepto_poliza_cxc = :concepto"),
               .selectores = {ColumnaDocumento("importe", ImporteNoValido)}}},
        {Prefijada, {.nombre = "CXC_aplicacion_concepto", .firma = Firma::ConceptoImporte,
               .sql = aplicados("coalesce(sum({importe}), 0)", "k.concepto_poliza_cxc = :concepto"),
               .selectores = {ImporteAplicado("importe", ImporteNoValido)}, .planPorLlamada = true}},
        {Prefijada, {.nombre = "ClientesRevolventes", .mayorQueCero = true, .claves = {"VTCRI"},
               .sql = ventas("sum(l.importe)", "'CRED'"), .columnaSucursal = "l.sucursal_id"}},
    };
}

// Joins the three lists in this order and completes each row by its kind. The order has an effect
// on repeats: proveedor returns the first of two equal names, while in servicio the later of two
// equal codes wins.
std::vector<Proveedor> declara() {
    std::vector<Proveedor> v;
    for (const auto& tabla : {deLiquidacionesYCobranza(), deCompras(), deInventario()})
        for (const auto& [clase, declarado] : tabla) {
            // The reference holds until the next emplace_back, which may move the elements; it is
            // used within this turn of the loop only.
            Proveedor& p = v.emplace_back(declarado);
            switch (clase) {
                case Clase::Venta:
                    // These rows sum lines under alias l, so the branch column is the same for all
                    // and the table need not repeat it. An amount of zero or below is reported as
                    // "0".
                    p.mayorQueCero = true;
                    p.columnaSucursal = "l.sucursal_id";
                    break;
                case Clase::Conjunto: p.filas = true; break;
                case Clase::Prefijada:
                    // A prefix written in the row is respected; the name-based one only fills the
                    // gap.
                    if (p.error.empty()) p.error = prefijo(p.nombre);
                    break;
                case Clase::Propia: break;
            }
        }
    // The list is complete before anything outside takes the address of an element; adding rows
    // later would invalidate those pointers.
    return v;
}

// Each signature's arguments, in order, with what each names: the company and its branch (0 or less,
// every branch) are held to the session; the texts are codes and fragments the statement keys by company.
std::vector<rpc::Arg> declarados(Firma f) {
    using namespace to;
    // These names are also the :name parameters of the SQL templates and the keys sentencia
    // compares, so renaming one here means renaming it in the statements too.
    const rpc::Arg empresa = company("empresa"), sucursal = branch("sucursal"), ini = nothing("fechaini"),
                   fin = nothing("fechafin");
    // The order is the order in which callers pass the values. The dates are last except in
    // PeriodoFecha, where the date column follows them.
    switch (f) {
        case Firma::Periodo: return {empresa, sucursal, ini, fin};
        case Firma::Empresa: return {empresa, ini, fin};
        case Firma::Naturaleza: return {nothing("naturaleza"), empresa, ini, fin};
        case Firma::ConceptoImporte: return {nothing("concepto"), nothing("importe"), empresa, ini, fin};
        case Firma::ConceptoCuenta:
            return {nothing("concepto"), nothing("columna"), nothing("cuenta_contable"), empresa, sucursal, ini, fin};
        case Firma::ConceptoCuentaAplicado:
            return {nothing("concepto"), nothing("columna"), nothing("cuenta_contable"), empresa, ini, fin};
        case Firma::Origen: return {nothing("origen"), empresa, sucursal, ini, fin};
        case Firma::PeriodoFecha: return {empresa, sucursal, ini, fin, nothing("columna_fecha")};
    }
    // Not reached for the enumerators above; another value would give a signature without
    // arguments.
    return {};
}

// Nameable arguments of each signature, in order.
std::vector<std::string> nombres(Firma f) {
    // Taken from declarados, so the names used to bind values cannot drift from those published
    // for the remote methods.
    std::vector<std::string> v;
    for (const rpc::Arg& a : declarados(f)) v.push_back(a.name);
    return v;
}

// The family and product letter of an origin text, put in the statement as fixed fragments.
void leeOrigen(const LecturaOrigen& l, const std::string& origen, std::string& sql,
               std::map<std::string, Value>& porNombre) {
    // Upper case first, so "apfrm" reads like "APFRM". letra stays 0 when the text has no
    // character in the letter's place.
    std::string texto = toUpper(origen), familia;
    char letra = 0;
    if (l.penultima) {
        // Meant for a text that ends in a closing parenthesis: in "(DFERM)", seven characters
        // long, index 5 is the M. No family is read on this path.
        if (texto.size() >= 2) letra = texto[texto.size() - 2];
    } else {
        // Without parentheses "(APFRM)" becomes APFRM: the first four characters, APFR, are the
        // family and the fifth, M, the letter. Anything further is ignored, and a text under four
        // characters simply gives a shorter family that will not match one of four.
        std::erase(texto, '(');
        std::erase(texto, ')');
        familia = texto.substr(0, 4);
        if (texto.size() > 4) letra = texto[4];
    }
    // A provider without families has a fixed amount in its statement, so there is nothing to
    // replace and the family is not checked.
    if (!l.familias.empty()) {
        const std::string* fragmento = nullptr;
        for (const auto& [f, columna] : l.familias)
            if (f == familia) fragmento = &columna;
        // Thrown before the statement is bound, so an unknown family does not reach the database.
        if (!fragmento) throw Error(l.rechazo);
        reemplaza(sql, "{importe}", *fragmento);
    }
    const std::map<char, std::string> Productos = {{'M', "MAGNA"}, {'P', "PREMIUM"}, {'D', "DIESEL"}};
    auto it = Productos.find(letra);
    // Told apart from an unknown letter, because desconocidaFiltra must not empty the result when
    // no letter was given.
    bool sinLetra = letra == 0;  // nothing after the family: every product
    if (it != Productos.end()) {
        // The filter brings :producto into the statement, so its value is added in the same
        // branch. In the other branch no such parameter appears and none is needed.
        reemplaza(sql, "{producto}", l.filtro);
        porNombre["producto"] = Value(it->second);
    } else {
        // A letter other than M, P or D makes the condition "false", so no row matches, when
        // desconocidaFiltra is set; otherwise products are not filtered at all.
        reemplaza(sql, "{producto}", l.desconocidaFiltra && !sinLetra ? "false" : "true");
    }
}

// Looks the condition up only for statements that contain :jarreo, sparing the rest the lookup.
// The empty text returned for the others is never bound, as no parameter asks for it.
std::string jarreoDe(rpc::ServerModule& m, const Proveedor& p, int empresa) {
    if (p.sql.find(":jarreo") == std::string::npos) return "";
    return organisation::condicionJarreo(m.db(), m.settings(), empresa);
}

// Runs before sentencia checks the number of arguments, hence at(), which throws on a list that
// ends too soon instead of reading past it. Each signature of declarados has a company, so the 0
// is only a fallback.
int empresaDe(const Proveedor& p, const std::vector<Value>& args) {
    auto n = nombres(p.firma);
    for (size_t i = 0; i < n.size(); ++i)
        if (n[i] == "empresa") return args.at(i).asInt();
    return 0;
}

// Guards the plain indexing in sentencia, which pairs names and values by position and would read
// out of bounds with fewer values than names.
void revisaArgumentos(const Proveedor& p, const std::vector<Value>& args) {
    if (args.size() != nombres(p.firma).size())
        throw Error("TdmPolizas." + p.nombre + " espera " + std::to_string(nombres(p.firma).size()) + " argumentos");
}

// The provider's statement; one marked so is planned for its own arguments on every call.
db::Result ejecuta(rpc::ServerModule& m, const Proveedor& p, const Sentencia& s) {
    db::Connection& c = m.db();
    return p.planPorLlamada ? c.runUnprepared(s.sql, s.params) : c.run(s.sql, s.params);
}

// Gives the amount as decimal text, read from the first column of the first row. Further columns,
// such as the two texts of IVARealAplicadoEMB, are not looked at.
std::string valorSinPrefijo(rpc::ServerModule& m, const Proveedor& p, const std::vector<Value>& args) {
    // A provider made of others has no statement of its own. It passes its arguments on unchanged,
    // so the parts must share its signature and their names must exist in the table. Each part
    // goes through valor and keeps its own rules: with -5 and 20, both limited to amounts above
    // zero, the sum is 20.
    if (!p.suma.empty()) {
        Decimal total;
        for (const std::string& n : p.suma) total += Decimal::parse(valor(m, *proveedor(n), args));
        return total.toString();
    }
    db::Result r = ejecuta(m, p, sentencia(p, args, jarreoDe(m, p, empresaDe(p, args))));
    // A sum over no rows is null and a grouped query may return nothing; both count as zero.
    if (r.rowCount() == 0 || r.columnCount() == 0 || r.isNull(0, 0)) return "0";
    Decimal v = Decimal::parse(r.get<std::string>(0, 0));
    // Converted before the comparison below, so the test for above zero sees the amount as it will
    // be returned.
    if (p.moneda) v = Decimal(v.toCurrency());
    if (p.mayorQueCero && v <= Decimal()) return "0";
    return v.toString();
}

// One remote call with its arguments already read. The provider is held by reference, which stays
// valid because the table is static and not changed after it is built; the arguments are owned
// here.
class LlamadaProveedor final : public rpc::PreparedCall {
public:
    LlamadaProveedor(const Proveedor& p, std::vector<Value> args) : p_(p), args_(std::move(args)) {}
    void run(rpc::ServerModule& m, rpc::ResultSink& out) override {
        if (p_.filas) {
            // The rows are obtained before out.begin() is called, and the amount below likewise,
            // so a failing query throws before a result has been started.
            Dataset ds = filas(m, p_, args_);
            rpc::Kind<Dataset>::write(out.begin(), ds);
        } else {
            // The amount is handed over as decimal text, with no floating-point step in between
            // that could alter its last digits.
            std::string v = valor(m, p_, args_);
            out.begin().rawNumber(v);
        }
    }

private:
    const Proveedor& p_;
    std::vector<Value> args_;
};

}  // namespace

// Built on the first call and then shared; the language makes that first initialisation
// thread-safe. It uses the text constants of this file, so it must not be called from the static
// initialiser of another source file, which could run before they exist.
const std::vector<Proveedor>& proveedores() {
    static const std::vector<Proveedor> v = declara();
    return v;
}

// Ignores case and returns null for an unknown name. The pointer remains valid for the life of the
// program.
const Proveedor* proveedor(std::string_view nombre) {
    for (const Proveedor& p : proveedores())
        if (toLower(p.nombre) == toLower(std::string(nombre))) return &p;
    return nullptr;
}

// The kind follows from the name, so a new argument in declarados gets its type here without
// further code. The test is for names that begin with "fecha": fechaini and fechafin become dates,
// while columna_fecha, which only ends in it, stays a text.
std::vector<catalogs::Arg> argumentos(Firma f) {
    using catalogs::Arg;
    std::vector<Arg> v;
    for (const std::string& n : nombres(f))
        v.push_back(n == "empresa" || n == "sucursal" ? Arg::Integer
                    : n.rfind("fecha", 0) == 0       ? Arg::DateTime
                                                     : Arg::String);
    return v;
}

// The code must match exactly, case included, unlike the provider names. The map is made on first
// use, and an unknown code gives an empty optional.
std::optional<Servicio> servicio(std::string_view clave) {
    static const std::map<std::string, Servicio> porClave = [] {
        std::map<std::string, Servicio> m;
        for (const Proveedor& p : proveedores())
            for (size_t i = 0; i < p.claves.size(); ++i) {
                // Codes with no constants, those of the Periodo signature for instance, keep k
                // empty, since company, branch and dates come with the call.
                const std::string& c = p.claves[i];
                std::vector<Value> k;
                // The invoice providers read the line's formula; for a code alone, the code in parentheses
                // (impFacturasRelacionadas reads the code itself). Date codes: movement date first, then momento.
                if (p.firma == Firma::Origen) k = {Value(p.origen->formula ? "(" + c + ")" : c)};
                // Takes the date column from the position of the code in its row: SBSXA, the
                // first, means fecha_movimiento and SBSAS, the second, momento.
                if (p.firma == Firma::PeriodoFecha) k = {Value(i == 0 ? "fecha_movimiento" : "momento")};
                m[c] = {&p, std::move(k)};
            }
        // The letter of a code stands for the column sent as the selector's text, so the
        // right-hand values must be ones ColumnaDocumento accepts; those of Aplicado likewise for
        // ImporteAplicado.
        const std::pair<const char*, const char*> Documento[] = {{"T", "importe"}, {"S", "subtotal"}, {"I", "iva"}};
        const std::pair<const char*, const char*> Aplicado[] = {
            {"T", "apd.aplicado"}, {"S", "apd.aplicado - apd.iva"}, {"I", "apd.iva"}, {"E", "apd.ieps"}};
        const std::pair<const char*, const char*> Cuentas[] = {{"SN", "SN"}, {"CB", "CB"}};
        // Composes the codes of each receivables concept. They are assigned after the table's own
        // codes, so an equal code would be replaced. Providers are looked up by name while the map
        // is built: renaming one in the table without changing it here would leave a null pointer
        // in the entry.
        for (const ConceptoCxc& k : conceptosCxc()) {
            std::string t = k.triple, par = k.par;
            // With a triple of ANT, letter T gives ANTIT, the total of importe for that concept.
            // The codes with rows start from par and end in the account kind, SN or CB. The
            // constants stand in the order of the signature: concept, column, account.
            for (auto [letra, columna] : Documento) {
                m[t + "I" + letra] = {proveedor("CXC_concepto_importe"), {Value(t), Value(columna)}};
                for (auto [sufijo, cuenta] : Cuentas)
                    m[par + letra + sufijo] = {proveedor("CXC_concepto_importe_cuenta"),
                                               {Value(t), Value(columna), Value(cuenta)}};
            }
            // For applied amounts the ending differs: with the same triple, letter E gives ANTEA,
            // the applied ieps. After par and the letter, AS asks for the customer's account and
            // AB for the bank account.
            for (auto [letra, importe] : Aplicado) {
                m[t + letra + "A"] = {proveedor("CXC_aplicacion_concepto"), {Value(t), Value(importe)}};
                m[par + letra + "AS"] = {proveedor("CXC_concepto_importe_cuenta_aplicado"),
                                         {Value(t), Value(importe), Value("SN")}};
                m[par + letra + "AB"] = {proveedor("CXC_concepto_importe_cuenta_aplicado"),
                                         {Value(t), Value(importe), Value("CB")}};
            }
        }
        // One provider under two codes, which differ only in the document type bound to
        // :naturaleza.
        m["DCCTC"] = {proveedor("docCxCTipoCartera"), {Value("C")}};
        m["DCATC"] = {proveedor("docCxCTipoCartera"), {Value("A")}};
        return m;
    }();
    auto it = porClave.find(std::string(clave));
    if (it == porClave.end()) return std::nullopt;
    return it->second;
}

std::vector<Value> argumentosDe(const Servicio& s, int empresa, int sucursal, const DateTime& fechaini,
                                const DateTime& fechafin) {
    // The constants fill the family arguments in order, wherever the signature puts them.
    std::vector<Value> v;
    // Next constant to use. It moves on only when one is placed, which lets PeriodoFecha put its
    // constant after the dates and the concept signatures put theirs first.
    size_t k = 0;
    // For CXC_concepto_importe_cuenta, three constants come first, then company, branch and the
    // two dates: seven values. If the constants run out, the argument is left out, the list is
    // short and revisaArgumentos rejects it.
    for (const std::string& n : nombres(s.proveedor->firma)) {
        if (n == "empresa") v.emplace_back(empresa);
        else if (n == "sucursal") v.emplace_back(sucursal);
        else if (n == "fechaini") v.emplace_back(fechaini);
        else if (n == "fechafin") v.emplace_back(fechafin);
        else if (k < s.constantes.size()) v.push_back(s.constantes[k++]);
    }
    return v;
}

// Replaces the markers first and binds the names last, working on a copy of the template because
// the provider is shared between calls. Does not touch the database, so jarreo has to be resolved
// by the caller.
Sentencia sentencia(const Proveedor& p, const std::vector<Value>& args, const std::string& jarreo) {
    revisaArgumentos(p, args);
    std::vector<std::string> n = nombres(p.firma);
    std::map<std::string, Value> porNombre;
    for (size_t i = 0; i < n.size(); ++i) porNombre[n[i]] = args[i];
    std::string sql = p.sql;
    for (const Selector& s : p.selectores) {
        // Both sides are lowered, so a code or column name is accepted in any mix of case. The
        // fragment inserted is the table's own text and not the caller's.
        std::string dado = toLower(porNombre[s.argumento].asString());
        const std::string* fragmento = nullptr;
        for (const auto& [aceptado, f] : s.valores)
            if (toLower(aceptado) == dado) fragmento = &f;
        if (!fragmento) throw Error(s.rechazo);
        // Replaces each occurrence, which keeps the select list and the group by equal when both
        // hold the marker.
        reemplaza(sql, s.marca, *fragmento);
    }
    // May add "producto" to porNombre, so it must run before the names are bound.
    if (p.origen) leeOrigen(*p.origen, porNombre["origen"].asString(), sql, porNombre);
    // With branch 3 the marker becomes "l.sucursal_id = :sucursal" for a provider on that column.
    // With 0 or less it becomes "true", and the marker then adds no :sucursal to bind.
    if (!p.columnaSucursal.empty())
        reemplaza(sql, "{sucursal}", porNombre["sucursal"].asInt() > 0 ? p.columnaSucursal + " = :sucursal" : "true");
    // Written after the arguments, so a fixed value wins over an argument of the same name.
    for (const auto& [k, f] : p.fijos) porNombre[k] = Value(f);
    porNombre["jarreo"] = Value(jarreo);
    // Has to follow the replacements, because fragments bring in names of their own such as
    // :sucursal and :producto, which would otherwise be left unbound.
    rpc::NamedSql ns = rpc::bindNames(sql);
    Sentencia out{ns.sql, {}};
    // The parameters follow the order of ns.names, not that of the arguments; values the statement
    // does not mention are left out.
    for (const std::string& nombre : ns.names) {
        auto it = porNombre.find(nombre);
        if (it == porNombre.end()) throw Error("Parámetro sin valor en TdmPolizas." + p.nombre + ": " + nombre);
        // The type is chosen by name, so dates and the company and branch numbers arrive typed and
        // the rest as text. A new numeric argument would need its own case here.
        if (nombre == "fechaini" || nombre == "fechafin") out.params.push_back(db::toParam(it->second.asDate()));
        else if (nombre == "empresa" || nombre == "sucursal") out.params.push_back(db::toParam(it->second.asInt()));
        else out.params.push_back(db::toParam(it->second.asString()));
    }
    return out;
}

// The statement is built inside the guarded call too, so a rejected selector or a wrong number of
// arguments is raised under the same prefix as a failed query.
std::string valor(rpc::ServerModule& m, const Proveedor& p, const std::vector<Value>& args) {
    return m.guarded(p.error, [&] { return valorSinPrefijo(m, p, args); });
}

// Counterpart of valor for providers with filas set. The moneda and mayorQueCero rules are not
// applied here; rows are returned as the statement gives them.
Dataset filas(rpc::ServerModule& m, const Proveedor& p, const std::vector<Value>& args) {
    return m.guarded(p.error, [&]() -> Dataset {
        Sentencia s = sentencia(p, args, jarreoDe(m, p, empresaDe(p, args)));
        // The result is shared and const, so whoever holds the Dataset keeps it alive and cannot
        // change it.
        return std::make_shared<const db::Result>(ejecuta(m, p, s));
    });
}

// Publishes one method per provider under its own name, in table order. The provider codes are not
// published here; they are resolved by servicio.
std::vector<rpc::Method> metodosProveedores() {
    std::vector<rpc::Method> v;
    for (const Proveedor& p : proveedores()) {
        rpc::Method m;
        m.name = p.nombre;
        std::vector<catalogs::Arg> kinds = argumentos(p.firma);
        m.arity = kinds.size();
        std::vector<rpc::Arg> n = declarados(p.firma);
        // Both lists come from declarados and have the same length and order, so the index pairs a
        // name with its type.
        for (size_t i = 0; i < kinds.size(); ++i) m.params.push_back(catalogs::describeParameter({n[i], kinds[i]}));
        // A pointer to the table's element, captured by value. It outlives this loop and the
        // returned list, because the table is static.
        const Proveedor* pp = &p;
        // Reads the parameters by position with the kinds found above, so one that cannot be read
        // fails while the call is being prepared, before a statement is built.
        m.prepare = [pp, kinds](const Json& params) -> std::unique_ptr<rpc::PreparedCall> {
            std::vector<Value> args;
            for (size_t i = 0; i < kinds.size(); ++i) args.push_back(catalogs::readArg(kinds[i], params, i));
            return std::make_unique<LlamadaProveedor>(*pp, std::move(args));
        };
        v.push_back(std::move(m));
    }
    return v;
}

}  // namespace zf::journal
