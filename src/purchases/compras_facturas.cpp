// TdmCompras: supplier invoices, their lists, import, status changes and CFDI XML.
#include <map>
#include <set>
#include <vector>

#include "db/insert.h"
#include "organisation/bitacora.h"
#include "organisation/procesos.h"
#include "organisation/sparametros.h"
#include "purchases/compras.h"
#include "security/userbranchfilter.h"

namespace zf::purchases {

namespace {

// Invoices not cancelled with these numbers ($1 company … $5 invoice number); the partial unique index
// facturas_compras_numero_key holds one at most.
constexpr const char* kFacturaProveedor = R"(
    select factura_id from facturas_compras
     where empresa_id = $1 and proveedor_id = $2 and serie = $3 and folio = $4 and numero_factura = $5
       and coalesce(estatus, '') <> 'CAN'
     order by factura_id
     limit 1)";

// The selection the two invoice lists share: company $1, branch $2, user $3, period $4..$5 by day,
// status list $6 and application $7. The list is split at its commas and each code stripped of the
// blanks and quotes around it, so it is only ever compared as values.
std::string seleccionFacturas() {
    // The text leans on the alias f, so each statement that appends it has to name
    // facturas_compras that way. A status list such as "'CAP', 'PEN'" is split into two pieces
    // that are trimmed to CAP and PEN, while a list of blanks only turns the status filter off.
    // Invoices with a null status appear only in that unfiltered case. The numbers handed to
    // userBranchFilter are positions of the same $n parameters, so renumbering one means
    // renumbering both.
    return R"(
     where f.empresa_id = $1
       and f.fecha_factura between $4::date and $5::date
       and (btrim($6::text) = ''
            or f.estatus in (select btrim(x, ' ''') from unnest(string_to_array($6::text, ',')) x))
       and )" + security::userBranchFilter("f.sucursal_id", {.sucursal = 2, .empresa = 1, .usuario = 3, .aplicacion = 7});
}

const std::string kFacturas = R"(
    select f.*,
           left(coalesce(f.serie, '') || '-' || coalesce(f.folio, ''), 10)::varchar(10) as factura,
           p.descripcion as proveedor, s.clave as estacion, s.nombre, pr.descripcion as producto_fac,
           d1.m3, d1.litros, d1.importe as importe_producto, f.iva_productos as iva_producto,
           d2.importe as importe_flete,
           case when coalesce(f.cfd, '') = '' then 0 else 1 end as tiene_cfd,
           left(f.cfd, 10000)::varchar(10000) as cfd2, f.cfd::text as cfd3
      from facturas_compras f
      left join facturas_compras_det d1 on d1.factura_id = f.factura_id and d1.renglon = 1
      left join facturas_compras_det d2 on d2.factura_id = f.factura_id and d2.renglon = 2
      left join proveedores p on p.proveedor_id = f.proveedor_id
      left join sucursales s on s.sucursal_id = f.sucursal_id
      left join productos pr on pr.producto_id = f.producto_id)" + seleccionFacturas() + R"(
     order by f.factura_id)";

// Each line carries its invoice's totals of its type; a group (type, litres) sums its lines'. The
// groups are built per invoice, over its own lines, so a plan that expects few invoices stays cheap.
const std::string kFacturasPmx = R"(
    with f as (
        select f.* from facturas_compras f)" + seleccionFacturas() + R"(
    )
    select f.factura_id, f.empresa_id, f.sucursal_id, f.serie, f.folio, f.fecha_factura, f.proveedor_id,
           f.fecha_vencimiento, f.fecha_programacion, f.dias_credito, f.descripcion, f.subtotal, f.retencion_flete,
           f.iva_flete, f.estatus, f.observaciones, f.cfd, f.tipo, f.referencia, f.numero_factura, f.origen,
           f.momento, f.producto_id, f.descuento,
           (case when g.tipo_concepto = 'P' then f.total else 0.0 end)::numeric(18,4) as total,
           (case when g.tipo_concepto = 'P' then f.iva_productos else 0.0 end)::numeric(18,4) as iva_productos,
           (case when g.tipo_concepto = 'P' then f.ieps else 0.0 end)::numeric(18,4) as ieps,
           left(case when g.tipo_concepto = 'P' then pr.descripcion else 'FLETE' end, 10)::varchar(10)
               as producto_descripcion,
           (case when g.tipo_concepto = 'P' then g.litros else 0.0 end)::numeric(18,4) as litros,
           (case when g.tipo_concepto = 'P'
                 then coalesce(g.importe_producto, 0) / case when g.litros > 0 then g.litros else 1 end
                      - coalesce(g.ieps_producto, 0) end)::numeric(18,8) as costo_litro,
           (case when g.tipo_concepto = 'P' then coalesce(f.subtotal - f.ieps - g.importe_flete, f.subtotal)
                 else 0.0 end)::numeric(18,4) as importe,
           (case when g.tipo_concepto = 'P' then f.total - f.iva_productos - f.iva_flete + f.retencion_flete
                 else 0.0 end)::numeric(18,4) as importe_ant_imp,
           (case when g.tipo_concepto = 'P'
                 then (f.total - f.iva_productos - f.iva_flete + f.retencion_flete)
                      / case when g.litros > 0 then g.litros else 1 end
                 else 0.0 end)::numeric(18,8) as costo_ant_imp,
           coalesce(g.importe_flete, 0.0)::numeric(18,4) as importe_flete,
           s.nombre,
           case when coalesce(f.cfd, '') = '' then 0 else 1 end as tiene_cfd,
           left(f.cfd, 10000)::varchar(10000) as cfd2, f.cfd::text as cfd3,
           e.descripcion as descripcion_estatus
      from f
      cross join lateral (
          select l.tipo_concepto, l.litros, sum(l.importe_producto) as importe_producto,
                 sum(l.importe_flete) as importe_flete, sum(l.ieps_producto) as ieps_producto,
                 max(l.producto_id) as producto_id
            from (select d.tipo_concepto,
                         case when d.tipo_concepto in ('P', 'F') then d.m3 * 1000 else d.m3 end as litros,
                         case when d.tipo_concepto in ('P', 'S') then sum(d.importe) over w end as importe_producto,
                         case when d.tipo_concepto = 'F' then sum(d.importe) over w end as importe_flete,
                         case when d.tipo_concepto = 'P' then sum(d.cuota_ieps) over w end as ieps_producto,
                         case when d.tipo_concepto in ('P', 'S') then max(d.producto_id) over w end as producto_id
                    from facturas_compras_det d
                   where d.factura_id = f.factura_id and d.empresa_id = $1
                  window w as (partition by d.tipo_concepto)) l
           group by l.tipo_concepto, l.litros) g
      left join productos pr on pr.producto_id = g.producto_id
      left join sucursales s on s.sucursal_id = f.sucursal_id
      left join estatus e on e.modulo_id = 'FAC' and e.estatus_id = f.estatus)";

// Only the empty text counts as "no XML yet": a null cfd is left out.
const std::string kFacturasXml = R"(
    select f.factura_id, f.sucursal_id, f.referencia, s.nombre as sucursal_nombre, e.rfc as rfc_receptor,
           f.proveedor_id, p.descripcion as proveedor, p.rfc as rfc_emisor, f.serie, f.numero_factura,
           f.fecha_factura, f.total as importe, false as relacionar, f.cfd, ''::varchar(500) as observaciones,
           4 as relacion
      from facturas_compras f
      left join sucursales s on s.sucursal_id = f.sucursal_id
      left join empresas e on e.empresa_id = f.empresa_id
      left join proveedores p on p.proveedor_id = f.proveedor_id
     where f.empresa_id = $1
       and coalesce(f.estatus, '') <> 'CAN'
       and f.cfd = ''
       and ($6 or f.fecha_factura between $4::date and $5::date)
       and )" + security::userBranchFilter("f.sucursal_id", {.sucursal = 2, .empresa = 1, .usuario = 3, .aplicacion = 7}) +
                                   R"(
     order by f.fecha_factura, f.factura_id)";

// The first row: the latest validity period, then the lowest concept (docs/purchases.md).
constexpr const char* kInfoConcepto = R"(
    select fc.descripcion, fc.factura_concepto_id, fc.producto_id, v.ieps, v.costo, v.costo_siva, v.flete, fc.tipo,
           pr.descripcion as descripcion_producto
      from facturas_conceptos_equivalencias eq
      join facturas_conceptos fc
        on fc.empresa_id = eq.empresa_id and fc.factura_concepto_id = eq.factura_concepto_id
      join emb_vigencias v
        on v.empresa_id = $1 and v.sucursal_id = $2 and v.producto_id = fc.producto_id and v.estatus = 'AC'
       and $5::date between v.fecha_inicial and v.fecha_final
      left join productos pr on pr.producto_id = fc.producto_id
     where eq.empresa_id = $1 and eq.proveedor_id = $3 and eq.descripcion = $4
     order by v.fecha_inicial desc, v.fecha_final, fc.factura_concepto_id, v.proveedor_id
     limit 1)";

// A fixed list of two text columns of the given widths, in the order given.
TablePtr listaFija(int anchoClave, int anchoDescripcion, const std::vector<std::pair<const char*, const char*>>& filas) {
    // A new table is built on each call, so a caller that edits its list does not alter anyone
    // else's.
    auto t = std::make_shared<Table>(std::vector<Column>{{"clave", FieldKind::String, anchoClave},
                                                         {"descripcion", FieldKind::String, anchoDescripcion}});
    for (const auto& [clave, descripcion] : filas) t->appendRow({Value(clave), Value(descripcion)});
    return t;
}

// The match is exact, so a code in lower case or with blanks around it does not count as reserved.
bool esEstatusReservado(const std::string& s) { return s == "REL" || s == "PAR" || s == "APL"; }

}  // namespace

// These two accessors hand out the texts from the unnamed namespace by reference. Whoever runs
// them has to bind seven parameters in the order given at seleccionFacturas.
const std::string& sentenciaFacturas() { return kFacturas; }
const std::string& sentenciaFacturasPmx() { return kFacturasPmx; }

// Every call uses up a number, even if the caller never stores an invoice or rolls back, so gaps
// are normal. The cast makes the query fail rather than wrap once the sequence passes 2147483647.
// ImportarFacturas does not call this; it takes its ids from the insert itself.
int TdmCompras::NextIdFactura() {
    return guarded("TdmCompras.NextIdFactura ",
                   [&] { return db().value<int>("select nextval('facturas_factura_id_seq')::integer"); });
}

// A cancelled invoice does not count, so its number can be entered again. The comparison is by
// plain equality on all five values: a different serie or folio makes a different invoice, and a
// stored null matches nothing, not even an empty text.
bool TdmCompras::ExisteFacturaProveedor(int empresa, int proveedor, const std::string& serie,
                                        const std::string& folio, const std::string& numero_factura) {
    return guarded("Error en TdmCompras.ExisteFacturaProveedor ", [&] {
        return db().query(kFacturaProveedor, empresa, proveedor, serie, folio, numero_factura).rowCount() > 0;
    });
}

// Runs the same query as ExisteFacturaProveedor, so the two agree on what counts as existing. A
// result of 0 means that no invoice outside status CAN has these numbers.
int TdmCompras::recuperarFacturaID(int empresa, int proveedor, const std::string& serie, const std::string& folio,
                                   const std::string& numero_factura) {
    return guarded("Error en TdmCompras.recuperarFacturaID ", [&] {
        return db()
            .value<std::optional<int>>(kFacturaProveedor, empresa, proveedor, serie, folio, numero_factura)
            .value_or(0);
    });
}

// Gives one row per invoice as long as line numbers 1 and 2 are not repeated within an invoice,
// since each is joined by its number. Both ends of the period are included, and any time of day in
// the two dates is dropped by the cast.
Dataset TdmCompras::obtenerFacturas(int empresa, int sucursal, int usuario, const DateTime& fechaini,
                                    const DateTime& fechafin, const std::string& listaEstatus,
                                    const std::string& aplicacionId) {
    return guarded("Error en TdmCompras.obtenerFacturas ", [&] {
        // Comes before the query, so if it throws, no invoice is read.
        visibleUser(usuario);
        return datasetUnprepared(kFacturas, empresa, sucursal, usuario, fechaini, fechafin, listaEstatus, aplicacionId);
    });
}

// Gives one row per concept type and litres instead of one per invoice, and an invoice without
// lines gives none. Product lines of 20 and 10 m3 come back as two rows, of 20000 and 10000
// litres, each with the amount of both lines together. For a single product line of 20 m3, amount
// 400000 and cuota_ieps 5, costo_litro is 400000 / 20000 - 5 = 15. Invoice totals are shown on the
// product rows and set to 0 on the others, so that adding up the column does not count the freight
// row again.
Dataset TdmCompras::obtenerFacturasPmx(int empresa, int sucursal, int usuario, const DateTime& fechaini,
                                       const DateTime& fechafin, const std::string& listaEstatus,
                                       const std::string& aplicacionId) {
    return guarded("Error en TdmCompras.obtenerFacturasPMX ", [&] {
        visibleUser(usuario);
        return datasetUnprepared(kFacturasPmx, empresa, sucursal, usuario, fechaini, fechafin, listaEstatus, aplicacionId);
    });
}

// VerTodas lifts only the date limits; cancelled invoices, those that already have an XML and
// those outside the user's branches stay out. The rows come with relacionar false, ready for the
// client to tick, fill in cfd and send back to asignarXML, which checks for these same column
// names. A column renamed in the query has to be renamed there too.
Dataset TdmCompras::obtenerFacturasXml(int empresa, int sucursal, int usuario, const DateTime& fechaini,
                                       const DateTime& fechafin, bool VerTodas, const std::string& aplicacionId) {
    return guarded("Error en TdmCompras.obtenerFacturasXml ", [&] {
        visibleUser(usuario);
        // Here $6 is the VerTodas flag, not the status list of the other two lists, while $7 is
        // still the application that the branch filter reads.
        return dataset(kFacturasXml, empresa, sucursal, usuario, fechaini, fechafin, VerTodas, aplicacionId);
    });
}

TablePtr TdmCompras::obtenerFacturasTipo() {
    return listaFija(2, 20, {{"FP", "FACTURA PRODUCTOS"}, {"FS", "FACTURA SERVICIOS"}});
}

// The longest text, "REMISIÓN PRODUCTOS", has 18 characters and takes 19 bytes in UTF-8, so it
// fits the width of 20 by either count.
TablePtr TdmCompras::obtenerRemisionesTipos() {
    return listaFija(2, 20, {{"RP", "REMISIÓN PRODUCTOS"}, {"RS", "REMISIÓN SERVICIOS"}});
}

// The code column is three wide here, against two in the other fixed lists, because the code
// itself has three letters.
TablePtr TdmCompras::obtenerTiposImportacionFacturas() {
    return listaFija(3, 50, {{"POR", "COPIADO DESDE PORTAL DE PEMEX"}});
}

// Translates the supplier's wording of a concept into the company's own concept and the costs in
// force on the given date. The wording has to match the stored equivalence exactly. If one period
// runs from 1 January to 31 December and another from 1 to 31 March, a date of 15 March takes the
// March costs, as that period starts later; with equal starts, the one that ends first wins.
void TdmCompras::obtenerInfoConceptofactura(int empresa, int sucursal, int proveedor, const std::string& concepto,
                                            const DateTime& fecha, std::string& descripcion, int& factura_concepto,
                                            int& producto, double& ieps, double& Precio, double& costom3,
                                            double& flete, std::string& tipo, std::string& descripcionProducto) {
    guarded("Error en TdmCompras.obtenerInfoConceptofactura ", [&] {
        // The query runs before any output is assigned, so if it fails the caller's variables keep
        // what they held.
        db::Result r = db().query(kInfoConcepto, empresa, sucursal, proveedor, concepto, fecha);
        // Without a match every output is still written, as empty text or 0, so values from an
        // earlier call cannot be taken for this concept's. The usual cause is a missing
        // equivalence or no active period for that branch and date.
        bool hay = r.rowCount() > 0;
        descripcion = hay ? r.get<std::string>(0, "descripcion") : "";
        factura_concepto = hay ? r.get<int>(0, "factura_concepto_id") : 0;
        producto = hay ? r.get<int>(0, "producto_id") : 0;
        ieps = hay ? r.get<double>(0, "ieps") : 0;
        // The names differ between the two sides: Precio receives the costo column and costom3
        // receives costo_siva.
        Precio = hay ? r.get<double>(0, "costo") : 0;
        costom3 = hay ? r.get<double>(0, "costo_siva") : 0;
        flete = hay ? r.get<double>(0, "flete") : 0;
        tipo = hay ? r.get<std::string>(0, "tipo") : "";
        descripcionProducto = hay ? r.get<std::string>(0, "descripcion_producto") : "";
    });
}

// Freight concepts are looked up by the company's own description, without the supplier
// equivalence or the validity periods that obtenerInfoConceptofactura goes through, hence no
// branch, supplier or date. If several share the description, the lowest id is taken.
void TdmCompras::obtenerInfoConceptofacturaFlt(int empresa, const std::string& concepto,
                                               std::string& producto_descripcion, int& factura_concepto) {
    guarded("Error en TdmCompras.obtenerInfoConceptofacturaFlt ", [&] {
        db::Result r = db().query(R"(
            select fc.factura_concepto_id, pr.descripcion
              from facturas_conceptos fc
              left join productos pr on pr.producto_id = fc.producto_id
             where fc.empresa_id = $1 and fc.tipo = 'F' and fc.descripcion = $2
             order by fc.factura_concepto_id
             limit 1)", empresa, concepto);
        // Columns are read by position here: 0 is the concept id and 1 the product description, so
        // the order of the select list matters. Without a match both outputs are reset to empty
        // text and 0.
        producto_descripcion = r.rowCount() ? r.get<std::string>(0, 1) : "";
        factura_concepto = r.rowCount() ? r.get<int>(0, 0) : 0;
    });
}

// Takes the rows handed out by obtenerFacturasXml and stores the XML of the ticked ones, all or
// none: the commit comes after the last row, so an error in any row leaves the whole batch
// uncommitted.
void TdmCompras::asignarXML(const Dataset& facturas, int empresa, int usuario) {
    guarded("Error en TdmCompras.asignarXML ", [&] {
        // The rows of obtenerFacturasXml, ticked and with their XML.
        requireKnownColumns(facturas, "facturas",
                            {"factura_id", "sucursal_id", "referencia", "sucursal_nombre", "rfc_receptor",
                             "proveedor_id", "proveedor", "rfc_emisor", "serie", "numero_factura", "fecha_factura",
                             "importe", "relacionar", "cfd", "observaciones", "relacion"});
        db::Transaction tx(db());
        for (size_t i = 0; facturas && i < facturas->rowCount(); ++i) {
            // A null tick counts as not ticked and is tested first, so asBool is not asked to
            // convert a null.
            Value marcada = facturas->cell(i, "relacionar");
            if (marcada.isNull() || !marcada.asBool()) continue;
            int factura = facturas->cell(i, "factura_id").asInt();
            // The company is part of the condition, so an id that belongs to another company
            // updates no row, and that count of 0 is what raises the error.
            if (db().exec("update facturas_compras set cfd = $3 where empresa_id = $1 and factura_id = $2", empresa,
                          factura, facturas->cell(i, "cfd")) == 0)
                throw Error("La factura " + std::to_string(factura) + " no es de la empresa " +
                            std::to_string(empresa) + ".");
            // Both statuses are CAP because loading the XML does not move the invoice; its estatus
            // column is not touched. The entry is made before the commit, alongside the update it
            // describes.
            RegistraBitacora("FAC", empresa, Value(), factura, "CAP", "CAP", usuario, "Se carga XML");
        }
        tx.commit();
    });
}

// The invoice is re-read under a row lock, so two clients cannot both move it from one status. REL, PAR
// and APL belong to the delivery-note relation and the payables ledger.
void TdmCompras::cambiaEstatus(int empresa, int usuario, int factura, const std::string& modulo,
                               const std::string& estatusAnt, const std::string& estatusNew,
                               const std::string& observaciones) {
    // Both ends are tested, so CAP to REL is refused and so is REL to CAP. This comes before the
    // transaction opens, so a refused request never locks the invoice.
    for (const std::string* s : {&estatusAnt, &estatusNew})
        if (esEstatusReservado(*s))
            throw Error("El estatus " + *s +
                        " lo asignan la relación con la remisión y la aplicación de pagos, no se cambia por este medio.");
    // Has to open before the select below, because a "for update" lock lasts only until its
    // transaction ends; the status read must stay true until the update is committed.
    db::Transaction tx(db());
    // The coalesce keeps two cases apart: an invoice with a null status reads as empty text, so an
    // empty optional can only mean that there is no such invoice in the company.
    auto actual = db().value<std::optional<std::string>>(R"(
        select coalesce(estatus, '') from facturas_compras where empresa_id = $1 and factura_id = $2 for update)",
                                                         empresa, factura);
    if (!actual) throw Error("La factura " + std::to_string(factura) + " no existe en la empresa.");
    // Suppose two clients both ask for CAP to CAN. The second waits at the select until the first
    // commits, then, at PostgreSQL's default isolation level, reads CAN, which differs from the
    // CAP it sent, and stops here.
    if (*actual != estatusAnt)
        throw Error("La factura ha cambiado de estatus. (Volver a ejecutar la consulta para ver los registros actualizados)");
    // Allowed moves are data, not code: a new step needs a row in configuracion_procesos for the
    // company and module. The exists form returns one row even if nothing is configured, so there
    // is always a bool to read.
    if (!db().value<bool>(R"(
            select exists (select 1 from configuracion_procesos
                            where empresa_id = $1 and modulo_id = $2 and estatus_actual = $3 and estatus_siguiente = $4))",
                          empresa, modulo, estatusAnt, estatusNew))
        throw Error("El cambio de estatus de " + estatusAnt + " a " + estatusNew + " no está configurado para la empresa.");
    // The row count needs no check, as the row was found above and has been locked since.
    db().exec("update facturas_compras set estatus = $3 where empresa_id = $1 and factura_id = $2", empresa, factura,
              estatusNew);
    RegistraBitacora(modulo, empresa, Value(), factura, estatusAnt, estatusNew, usuario, observaciones);
    tx.commit();
}

// Shares all its rules with CancelarFactura through cambiaEstatus; the two differ only in the name
// and error prefix given to logged.
void TdmCompras::CambiarEstatusFactura(int empresa, int usuario, int factura, const std::string& modulo,
                                       const std::string& estatusAnt, const std::string& estatusNew,
                                       const std::string& observaciones) {
    logged("CambiarEstatusFactura", usuario, "Error en TdmCompras.CambiarEstatusFactura ",
           [&] { cambiaEstatus(empresa, usuario, factura, modulo, estatusAnt, estatusNew, observaciones); });
}

// Does not set a status of its own: estatusNew decides, and the move must be configured like any
// other. Only CAN takes the invoice out of the duplicate check and of the list of invoices
// awaiting XML.
void TdmCompras::CancelarFactura(int empresa, int usuario, int factura, const std::string& modulo,
                                 const std::string& estatusAnt, const std::string& estatusNew,
                                 const std::string& observaciones) {
    logged("CancelarFactura", usuario, "Error en TdmCompras.CancelarFactura ",
           [&] { cambiaEstatus(empresa, usuario, factura, modulo, estatusAnt, estatusNew, observaciones); });
}

// Password keys are never answered here: the modules that send them on read them in process.
std::string TdmCompras::obtenerParametro(const std::string& clave, int empresa_id) {
    return guarded("Error en TdmCompras.obtenerParametro.\r\n", [&] {
        // The key is tested before anything is read, so a refused key's value is never fetched.
        if (organisation::esClaveSecreta(clave))
            throw Error("La clave " + clave + " guarda una contraseña y no se consulta por este medio.");
        return organisation::parametroEmpresa(db(), settings(), empresa_id, clave);
    });
}

// The company's lock makes the check and the insert one step, so two imports of one invoice at once
// store it once and list it once.
std::string TdmCompras::ImportarFacturas(const Dataset& dstFacturas, const Dataset& dstDetalle,
                                         const std::string& modulo, const std::string& proceso,
                                         const std::string& subproceso, const std::string& estatusActual,
                                         int usuarioId) {
    // The returned text lists the ticked invoices that were skipped because they already exist.
    // Empty text means that none was skipped, which is also the answer when there was nothing to
    // import.
    return logged("ImportarFacturas", usuarioId, "Error en TdmCompras.ImportarFacturas ", [&] {
        std::string omitidas;
        // Besides saving work, this guarantees that row 0 exists, which the search for the next
        // status reads below.
        if (!dstFacturas || dstFacturas->empty()) return omitidas;
        const DataSource& fs = *dstFacturas;
        std::map<std::string, std::vector<size_t>> lineas;  // by the client's provisional invoice number
        // Detail rows are grouped once by provisional number, so each invoice finds its lines
        // without going through the whole detail again. Rows without a number belong to no invoice
        // and are left out.
        for (size_t i = 0; dstDetalle && i < dstDetalle->rowCount(); ++i)
            if (Value v = dstDetalle->cell(i, "factura_id"); !v.isNull()) lineas[v.asString()].push_back(i);

        auto procesos = create<organisation::TdmProcesos>();
        // Asked once, with the company of row 0 and before any lock is taken; each invoice stored
        // below gets this status.
        std::string siguiente = procesos->getEstatusSiguiente(fs.cell(0, "empresa_id").asInt(), modulo, proceso,
                                                              subproceso, estatusActual);
        // Only a capital "S" marks a row for import; any other text leaves it out, and it is not
        // reported as skipped.
        auto marcada = [&](size_t i) { return fs.cell(i, "importar").asString() == "S"; };
        // The locks taken below belong to this transaction and are released when it ends, so it
        // has to be open before them and stay open until the last insert.
        db::Transaction tx(db());
        std::set<int> empresas;  // locked in one order, so two imports never wait on each other in a cycle
        for (size_t i = 0; i < fs.rowCount(); ++i)
            if (marcada(i)) empresas.insert(fs.cell(i, "empresa_id").asInt());
        // Rows for companies 7, 3 and 7 lock 3 and then 7, once each, because the set sorts and
        // removes repeats. Imports for other companies are not held up. An advisory lock stops
        // only code that asks for the same key, so any other path that inserts invoices relies on
        // the unique index instead.
        for (int e : empresas) db().query("select pg_advisory_xact_lock(hashtext('facturas_compras'), $1)", e);

        // A second pass, started only once every company involved is locked; checking and
        // inserting during the first pass would let another import slip in between.
        for (size_t i = 0; i < fs.rowCount(); ++i) {
            if (!marcada(i)) continue;
            auto c = [&](const char* col) { return fs.cell(i, col); };
            // The query also sees what this transaction has inserted, so an invoice ticked twice
            // in the same batch is stored the first time and skipped the second.
            if (db().query(kFacturaProveedor, c("empresa_id"), c("proveedor_id"), c("serie"), c("folio"),
                           c("numero_factura"))
                    .rowCount() > 0) {
                // Serie A, folio 12 and number 345 are reported as "A-12-345". Each entry ends in
                // line feed and then carriage return, in that order, which matters to anyone
                // splitting the text.
                omitidas += c("serie").asString() + "-" + c("folio").asString() + "-" +
                            c("numero_factura").asString() + "\n\r";
                continue;
            }
            // The provisional factura_id is not stored; the database assigns the real one, which
            // comes back through returning and is used for the lines and the log. Setting cfd to
            // empty text rather than leaving it null is what makes the invoice show up in
            // obtenerFacturasXml.
            int factura = db::Insert("facturas_compras")
                              .value("empresa_id", c("empresa_id"))
                              .value("sucursal_id", c("sucursal_id"))
                              .value("serie", c("serie"))
                              .value("folio", c("folio"))
                              .value("numero_factura", c("numero_factura"))
                              .value("fecha_factura", c("fecha_factura"), "date")
                              .value("proveedor_id", c("proveedor_id"))
                              .value("fecha_vencimiento", c("fecha_vencimiento"), "date")
                              .value("fecha_programacion", c("fecha_programacion"), "date")
                              .value("dias_credito", c("dias_credito"))
                              .value("descripcion", c("descripcion"))
                              .value("subtotal", c("subtotal"))
                              .value("total", c("total"))
                              .value("retencion_flete", c("retencion_flete"))
                              .value("iva_productos", c("iva_productos"))
                              .value("iva_flete", c("iva_flete"))
                              .value("tipo", c("tipo"))
                              .value("referencia", c("referencia"))
                              .value("origen", c("origen"))
                              .value("ieps", c("ieps"))
                              .value("producto_id", c("producto_id"))
                              .value("flete", c("flete"))
                              .value("estatus", siguiente)
                              .expr("observaciones", "''")
                              .expr("cfd", "''")
                              .returning("factura_id")
                              .run(db())
                              .get<int>(0, 0);
            // An invoice with no provisional number, or with no lines under it, is stored on its
            // own, without detail.
            if (auto it = lineas.find(c("factura_id").asString()); !c("factura_id").isNull() && it != lineas.end())
                for (size_t j : it->second) {
                    auto d = [&](const char* col) { return dstDetalle->cell(j, col); };
                    db::Insert("facturas_compras_det")
                        .value("factura_id", factura)
                        .value("empresa_id", d("empresa_id"))
                        .value("sucursal_id", d("sucursal_id"))
                        .value("renglon", d("renglon"))
                        .value("descripcion", d("descripcion"))
                        .value("m3", d("m3"))
                        .value("precio_unitario", d("precio_unitario"))
                        .value("importe", d("importe"))
                        .value("producto_id", d("producto_id"))
                        .value("litros", d("litros"))
                        .value("cuota_ieps", d("cuota_ieps"))
                        .value("porcentaje_iva", d("porcentaje_iva"))
                        .value("porcentaje_retencion", d("porcentaje_retencion"))
                        .value("iva", d("iva"))
                        .value("ieps", d("ieps"))
                        .value("retencion", d("retencion"))
                        .value("tipo_concepto", d("tipo_concepto"))
                        .value("factura_concepto_id", d("factura_concepto_id"))
                        .value("flete", d("flete"))
                        .exec(db());
                }
            RegistraBitacora(modulo, c("empresa_id").asInt(), Value(), factura, estatusActual, siguiente, usuarioId,
                             "Importación de Factura");
        }
        // Commits the whole batch at once and releases the company locks; an error in any invoice
        // before this point leaves none of them committed.
        tx.commit();
        return omitidas;
    });
}

// Opens no transaction of its own, so the methods above call it before their commit to keep the
// entry with the change. A null branch is passed on as 0, which is what every call in this class
// sends.
void TdmCompras::RegistraBitacora(const std::string& modulo, int empresaId, const Value& sucursalId, int documentoId,
                                  const std::string& estatusAnterior, const std::string& estatusActual,
                                  int usuarioId, const std::string& observaciones) {
    logged("RegistraBitacora", usuarioId, "Error en TdmCompras.RegistraBitacora ", [&] {
        // Designated initialisers must follow the order in which the struct declares its fields,
        // so a new one cannot be placed just anywhere.
        organisation::registraBitacora(db(), {.empresa = empresaId,
                                              .usuario = usuarioId,
                                              .documento = documentoId,
                                              .sucursal = sucursalId.isNull() ? 0 : sucursalId.asInt(),
                                              .modulo = modulo,
                                              .estatusAnterior = estatusAnterior,
                                              .estatusActual = estatusActual,
                                              .observaciones = observaciones});
    });
}

Dataset TdmCompras::obtenerFactura(int facturaId, int empresaId, int& productoId, std::string& productoDescripcion,
                                   double& ieps) {
    productoId = -1;
    return guarded("Error en TdmCompras.obtenerFactura\r\n", [&] {
        // Shared by the two detail queries, which is why both must pass the invoice as $1 and the
        // company as $2. The header query at the end takes them the other way round.
        constexpr const char* kDeLaEmpresa =
            "exists (select 1 from facturas_compras f where f.factura_id = d.factura_id and f.empresa_id = $2)";
        db::Result l = db().query(std::string(R"(
            select d.producto_id, d.descripcion from facturas_compras_det d
             where d.factura_id = $1 and d.renglon = 1 and )") + kDeLaEmpresa,
                                  facturaId, empresaId);
        if (l.rowCount()) {
            productoId = l.get<int>(0, 0);
            productoDescripcion = l.get<std::string>(0, 1);
        }
        ieps = 0;
        // A sum over no lines still returns one row, holding null, which the optional turns into
        // 0. The cast to float8 gives the sum the type that a double is read from.
        ieps = db().value<std::optional<double>>(
                       std::string("select sum(d.ieps)::float8 from facturas_compras_det d where d.factura_id = $1 and ") +
                           kDeLaEmpresa,
                       facturaId, empresaId)
                   .value_or(0);
        return dataset("select * from facturas_compras where empresa_id = $1 and factura_id = $2", empresaId, facturaId);
    });
}

}  // namespace zf::purchases
