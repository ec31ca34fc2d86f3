// TdmCompras: supplier fuel and service invoices, their import, status changes and CFDI XML.
#include "purchases/compras.h"

#include <cctype>
#include <cmath>
#include <charconv>
#include <cstdio>
#include <map>
#include <set>
#include <vector>

#include "catalogs/catalogform.h"
#include "core/generalutils.h"
#include "organisation/bitacora.h"
#include "organisation/procesos.h"
#include "organisation/sparametros.h"
#include "purchases/repartoimpuestos.h"
#include "rpc/provider.h"
#include "rpc/registry.h"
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
    auto t = std::make_shared<Table>(std::vector<Column>{{"clave", FieldKind::String, anchoClave},
                                                         {"descripcion", FieldKind::String, anchoDescripcion}});
    for (const auto& [clave, descripcion] : filas) t->appendRow({Value(clave), Value(descripcion)});
    return t;
}

bool esEstatusReservado(const std::string& s) { return s == "REL" || s == "PAR" || s == "APL"; }

}  // namespace

const std::string& sentenciaFacturas() { return kFacturas; }
const std::string& sentenciaFacturasPmx() { return kFacturasPmx; }

int TdmCompras::NextIdFactura() {
    return guarded("TdmCompras.NextIdFactura ",
                   [&] { return db().value<int>("select nextval('facturas_factura_id_seq')::integer"); });
}

bool TdmCompras::ExisteFacturaProveedor(int empresa, int proveedor, const std::string& serie,
                                        const std::string& folio, const std::string& numero_factura) {
    return guarded("Error en TdmCompras.ExisteFacturaProveedor ", [&] {
        return db().query(kFacturaProveedor, empresa, proveedor, serie, folio, numero_factura).rowCount() > 0;
    });
}

int TdmCompras::recuperarFacturaID(int empresa, int proveedor, const std::string& serie, const std::string& folio,
                                   const std::string& numero_factura) {
    return guarded("Error en TdmCompras.recuperarFacturaID ", [&] {
        return db()
            .value<std::optional<int>>(kFacturaProveedor, empresa, proveedor, serie, folio, numero_factura)
            .value_or(0);
    });
}

Dataset TdmCompras::obtenerFacturas(int empresa, int sucursal, int usuario, const DateTime& fechaini,
                                    const DateTime& fechafin, const std::string& listaEstatus,
                                    const std::string& aplicacionId) {
    return guarded("Error en TdmCompras.obtenerFacturas ", [&] {
        visibleUser(usuario);
        return dataset(kFacturas, empresa, sucursal, usuario, fechaini, fechafin, listaEstatus, aplicacionId);
    });
}

Dataset TdmCompras::obtenerFacturasPmx(int empresa, int sucursal, int usuario, const DateTime& fechaini,
                                       const DateTime& fechafin, const std::string& listaEstatus,
                                       const std::string& aplicacionId) {
    return guarded("Error en TdmCompras.obtenerFacturasPMX ", [&] {
        visibleUser(usuario);
        return dataset(kFacturasPmx, empresa, sucursal, usuario, fechaini, fechafin, listaEstatus, aplicacionId);
    });
}

Dataset TdmCompras::obtenerFacturasXml(int empresa, int sucursal, int usuario, const DateTime& fechaini,
                                       const DateTime& fechafin, bool VerTodas, const std::string& aplicacionId) {
    return guarded("Error en TdmCompras.obtenerFacturasXml ", [&] {
        visibleUser(usuario);
        return dataset(kFacturasXml, empresa, sucursal, usuario, fechaini, fechafin, VerTodas, aplicacionId);
    });
}

TablePtr TdmCompras::obtenerFacturasTipo() {
    return listaFija(2, 20, {{"FP", "FACTURA PRODUCTOS"}, {"FS", "FACTURA SERVICIOS"}});
}

TablePtr TdmCompras::obtenerRemisionesTipos() {
    return listaFija(2, 20, {{"RP", "REMISIÓN PRODUCTOS"}, {"RS", "REMISIÓN SERVICIOS"}});
}

TablePtr TdmCompras::obtenerTiposImportacionFacturas() {
    return listaFija(3, 50, {{"POR", "COPIADO DESDE PORTAL DE PEMEX"}});
}

void TdmCompras::obtenerInfoConceptofactura(int empresa, int sucursal, int proveedor, const std::string& concepto,
                                            const DateTime& fecha, std::string& descripcion, int& factura_concepto,
                                            int& producto, double& ieps, double& Precio, double& costom3,
                                            double& flete, std::string& tipo, std::string& descripcionProducto) {
    guarded("Error en TdmCompras.obtenerInfoConceptofactura ", [&] {
        db::Result r = db().query(kInfoConcepto, empresa, sucursal, proveedor, concepto, fecha);
        bool hay = r.rowCount() > 0;
        descripcion = hay ? r.get<std::string>(0, "descripcion") : "";
        factura_concepto = hay ? r.get<int>(0, "factura_concepto_id") : 0;
        producto = hay ? r.get<int>(0, "producto_id") : 0;
        ieps = hay ? r.get<double>(0, "ieps") : 0;
        Precio = hay ? r.get<double>(0, "costo") : 0;
        costom3 = hay ? r.get<double>(0, "costo_siva") : 0;
        flete = hay ? r.get<double>(0, "flete") : 0;
        tipo = hay ? r.get<std::string>(0, "tipo") : "";
        descripcionProducto = hay ? r.get<std::string>(0, "descripcion_producto") : "";
    });
}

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
        producto_descripcion = r.rowCount() ? r.get<std::string>(0, 1) : "";
        factura_concepto = r.rowCount() ? r.get<int>(0, 0) : 0;
    });
}

void TdmCompras::asignarXML(const Dataset& facturas, int empresa, int usuario) {
    guarded("Error en TdmCompras.asignarXML ", [&] {
        db::Transaction tx(db());
        for (size_t i = 0; facturas && i < facturas->rowCount(); ++i) {
            Value marcada = facturas->cell(i, "relacionar");
            if (marcada.isNull() || !marcada.asBool()) continue;
            int factura = facturas->cell(i, "factura_id").asInt();
            if (db().exec("update facturas_compras set cfd = $3 where empresa_id = $1 and factura_id = $2", empresa,
                          factura, facturas->cell(i, "cfd")) == 0)
                throw Error("La factura " + std::to_string(factura) + " no es de la empresa " +
                            std::to_string(empresa) + ".");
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
    for (const std::string* s : {&estatusAnt, &estatusNew})
        if (esEstatusReservado(*s))
            throw Error("El estatus " + *s +
                        " lo asignan la relación con la remisión y la aplicación de pagos, no se cambia por este medio.");
    db::Transaction tx(db());
    auto actual = db().value<std::optional<std::string>>(R"(
        select coalesce(estatus, '') from facturas_compras where empresa_id = $1 and factura_id = $2 for update)",
                                                         empresa, factura);
    if (!actual) throw Error("La factura " + std::to_string(factura) + " no existe en la empresa.");
    if (*actual != estatusAnt)
        throw Error("La factura ha cambiado de estatus. (Volver a ejecutar la consulta para ver los registros actualizados)");
    if (!db().value<bool>(R"(
            select exists (select 1 from configuracion_procesos
                            where empresa_id = $1 and modulo_id = $2 and estatus_actual = $3 and estatus_siguiente = $4))",
                          empresa, modulo, estatusAnt, estatusNew))
        throw Error("El cambio de estatus de " + estatusAnt + " a " + estatusNew + " no está configurado para la empresa.");
    db().exec("update facturas_compras set estatus = $3 where empresa_id = $1 and factura_id = $2", empresa, factura,
              estatusNew);
    RegistraBitacora(modulo, empresa, Value(), factura, estatusAnt, estatusNew, usuario, observaciones);
    tx.commit();
}

void TdmCompras::CambiarEstatusFactura(int empresa, int usuario, int factura, const std::string& modulo,
                                       const std::string& estatusAnt, const std::string& estatusNew,
                                       const std::string& observaciones) {
    logged("CambiarEstatusFactura", usuario, "Error en TdmCompras.CambiarEstatusFactura ",
           [&] { cambiaEstatus(empresa, usuario, factura, modulo, estatusAnt, estatusNew, observaciones); });
}

void TdmCompras::CancelarFactura(int empresa, int usuario, int factura, const std::string& modulo,
                                 const std::string& estatusAnt, const std::string& estatusNew,
                                 const std::string& observaciones) {
    logged("CancelarFactura", usuario, "Error en TdmCompras.CancelarFactura ",
           [&] { cambiaEstatus(empresa, usuario, factura, modulo, estatusAnt, estatusNew, observaciones); });
}

// Password keys are never answered here: the modules that send them on read them in process.
std::string TdmCompras::obtenerParametro(const std::string& clave, int empresa_id) {
    return guarded("Error en TdmCompras.obtenerParametro.\r\n", [&] {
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
    return logged("ImportarFacturas", usuarioId, "Error en TdmCompras.ImportarFacturas ", [&] {
        std::string omitidas;
        if (!dstFacturas || dstFacturas->empty()) return omitidas;
        const DataSource& fs = *dstFacturas;
        std::map<std::string, std::vector<size_t>> lineas;  // by the client's provisional invoice number
        for (size_t i = 0; dstDetalle && i < dstDetalle->rowCount(); ++i)
            if (Value v = dstDetalle->cell(i, "factura_id"); !v.isNull()) lineas[v.asString()].push_back(i);

        auto procesos = create<organisation::TdmProcesos>();
        std::string siguiente = procesos->getEstatusSiguiente(fs.cell(0, "empresa_id").asInt(), modulo, proceso,
                                                              subproceso, estatusActual);
        auto marcada = [&](size_t i) { return fs.cell(i, "importar").asString() == "S"; };
        db::Transaction tx(db());
        std::set<int> empresas;  // locked in one order, so two imports never wait on each other in a cycle
        for (size_t i = 0; i < fs.rowCount(); ++i)
            if (marcada(i)) empresas.insert(fs.cell(i, "empresa_id").asInt());
        for (int e : empresas) db().query("select pg_advisory_xact_lock(hashtext('facturas_compras'), $1)", e);

        for (size_t i = 0; i < fs.rowCount(); ++i) {
            if (!marcada(i)) continue;
            auto c = [&](const char* col) { return fs.cell(i, col); };
            if (db().query(kFacturaProveedor, c("empresa_id"), c("proveedor_id"), c("serie"), c("folio"),
                           c("numero_factura"))
                    .rowCount() > 0) {
                omitidas += c("serie").asString() + "-" + c("folio").asString() + "-" +
                            c("numero_factura").asString() + "\n\r";
                continue;
            }
            int factura = db().value<int>(R"(
                insert into facturas_compras (empresa_id, sucursal_id, serie, folio, numero_factura, fecha_factura,
                                              proveedor_id, fecha_vencimiento, fecha_programacion, dias_credito,
                                              descripcion, subtotal, total, retencion_flete, iva_productos, iva_flete,
                                              tipo, referencia, origen, ieps, producto_id, flete, estatus,
                                              observaciones, cfd)
                values ($1, $2, $3, $4, $5, $6::date, $7, $8::date, $9::date, $10, $11, $12, $13, $14, $15, $16, $17,
                        $18, $19, $20, $21, $22, $23, '', '')
                returning factura_id)",
                                          c("empresa_id"), c("sucursal_id"), c("serie"), c("folio"),
                                          c("numero_factura"), c("fecha_factura"), c("proveedor_id"),
                                          c("fecha_vencimiento"), c("fecha_programacion"), c("dias_credito"),
                                          c("descripcion"), c("subtotal"), c("total"), c("retencion_flete"),
                                          c("iva_productos"), c("iva_flete"), c("tipo"), c("referencia"),
                                          c("origen"), c("ieps"), c("producto_id"), c("flete"), siguiente);
            if (auto it = lineas.find(c("factura_id").asString()); !c("factura_id").isNull() && it != lineas.end())
                for (size_t j : it->second) {
                    auto d = [&](const char* col) { return dstDetalle->cell(j, col); };
                    db().exec(R"(
                        insert into facturas_compras_det (factura_id, empresa_id, sucursal_id, renglon, descripcion, m3,
                                                          precio_unitario, importe, producto_id, litros, cuota_ieps,
                                                          porcentaje_iva, porcentaje_retencion, iva, ieps, retencion,
                                                          tipo_concepto, factura_concepto_id, flete)
                        values ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15, $16, $17, $18, $19))",
                              factura, d("empresa_id"), d("sucursal_id"), d("renglon"), d("descripcion"), d("m3"),
                              d("precio_unitario"), d("importe"), d("producto_id"), d("litros"), d("cuota_ieps"),
                              d("porcentaje_iva"), d("porcentaje_retencion"), d("iva"), d("ieps"), d("retencion"),
                              d("tipo_concepto"), d("factura_concepto_id"), d("flete"));
                }
            RegistraBitacora(modulo, c("empresa_id").asInt(), Value(), factura, estatusActual, siguiente, usuarioId,
                             "Importación de Factura");
        }
        tx.commit();
        return omitidas;
    });
}

void TdmCompras::RegistraBitacora(const std::string& modulo, int empresaId, const Value& sucursalId, int documentoId,
                                  const std::string& estatusAnterior, const std::string& estatusActual,
                                  int usuarioId, const std::string& observaciones) {
    logged("RegistraBitacora", usuarioId, "Error en TdmCompras.RegistraBitacora ", [&] {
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
        ieps = db().value<std::optional<double>>(
                       std::string("select sum(d.ieps)::float8 from facturas_compras_det d where d.factura_id = $1 and ") +
                           kDeLaEmpresa,
                       facturaId, empresaId)
                   .value_or(0);
        return dataset("select * from facturas_compras where empresa_id = $1 and factura_id = $2", empresaId, facturaId);
    });
}

// ---- Shipments payables ledger ----

namespace {

std::string fechaCorta(const DateTime& f) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d/%02d/%04d", f.day, f.month, f.year);
    return buf;
}

std::string textoId(int id) { return std::to_string(id); }

// The shortest text that reads back as the same double, for the unscaled IEPS share of a charge.
std::string decimalCorto(double v) {
    char buf[40];
    auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v);
    return ec == std::errc() ? std::string(buf, p) : "0";
}

const std::string kDocumentos = R"(
    select d.*, p.descripcion as descripcion_proveedor, c.descripcion as descripcion_concepto,
           case when d.tipo = 'C' then d.importe else 0 end as cargo,
           case when d.tipo = 'A' then d.importe else 0 end as abono,
           e.descripcion as estatus_descripcion, sc.nombre as sucursal_cuenta_bancaria, s.nombre as sucursal
      from emb_documentos d
      left join proveedores p on p.proveedor_id = d.proveedor_id
      left join emb_conceptos c on c.concepto_cxp_id = d.concepto_cxp_id
      left join estatus e on e.modulo_id = 'COM' and e.estatus_id = d.estatus
      left join cuentas_bancarias cb on cb.cuenta_bancaria_id = d.cuenta_bancaria_id
      left join sucursales sc on sc.sucursal_id = cb.cuenta_sucursal_id
      left join sucursales s on s.sucursal_id = d.sucursal_id
     where d.empresa_id = $3 and d.fecha between $1::date and $2::date
       and ($4 <= 0 or d.sucursal_id = $4) and ($5 <= 0 or d.proveedor_id = $5))";

const std::string kDocumentosTraspasados = R"(
    select d.*, p.descripcion as descripcion_proveedor, c.descripcion as descripcion_concepto,
           e.descripcion as estatus_descripcion
      from emb_documentos d
      left join proveedores p on p.proveedor_id = d.proveedor_id
      left join emb_conceptos c on c.concepto_cxp_id = d.concepto_cxp_id
      left join estatus e on e.modulo_id = 'COM' and e.estatus_id = d.estatus
     where d.empresa_id = $3 and d.fecha between $1::date and $2::date and d.origen = 'TRASP'
       and ($4 <= 0 or d.sucursal_id = $4) and ($5 <= 0 or d.proveedor_id = $5))";

// One invoice at most per document, never a cancelled one: the relation's own invoice first.
const std::string kDocumentosAplicacion = R"(
    select d.*, c.descripcion as descripcion_concepto, 'N'::varchar(1) as seleccion, s.nombre as sucursal,
           d.saldo as saldo_final, p.descripcion as proveedor_descripcion, cb.clave_cuenta,
           f.factura_id, f.estatus as estatus_factura
      from emb_documentos d
      left join emb_conceptos c on c.concepto_cxp_id = d.concepto_cxp_id
      left join sucursales s on s.sucursal_id = d.sucursal_id
      left join proveedores p on p.proveedor_id = d.proveedor_id
      left join cuentas_bancarias cb on cb.cuenta_bancaria_id = d.cuenta_bancaria_id
      left join lateral (
          select f.factura_id, f.estatus from facturas_compras f
           where f.empresa_id = d.empresa_id and f.referencia = d.referencia and coalesce(f.estatus, '') <> 'CAN'
           order by (f.factura_id = d.referencia_id) desc, f.factura_id
           limit 1) f on true
     where d.fecha <= $4::date and d.tipo = $6 and coalesce(d.estatus, '') <> 'CAN' and d.aplicable
       and ($3 = 0 or d.proveedor_id = $3) and ($1 = 0 or d.empresa_id = $1) and ($2 <= 0 or d.sucursal_id = $2)
       and case when $5 then d.saldo > 0 else d.saldo = 0 end
     order by d.sucursal_id, d.proveedor_id, d.documento_cxp_id)";

// Each application's charge lines and credit lines, numbered by document key and paired by number.
// The credit side repeats three names of the charge side; the second of each carries "_1".
const std::string kAplicaciones = R"(
    with ap as (
        select a.aplicacion_id, a.empresa_id, a.fecha_aplicacion, a.estatus from emb_aplicaciones a
         where a.estatus = 'AC' and a.fecha_aplicacion::date <= $4::date and ($1 = 0 or a.empresa_id = $1)
           and ($2 = 0 or a.sucursal_id = $2) and ($3 = 0 or a.proveedor_id = $3)),
    lineas as (
        select ap.aplicacion_id, ap.fecha_aplicacion, ap.estatus, d.tipo, d.fecha, c.descripcion as concepto,
               d.referencia, d.descripcion, d.importe, l.importe as aplicado, s.nombre as sucursal,
               p.descripcion as proveedor, cb.clave_cuenta,
               row_number() over (partition by ap.aplicacion_id, d.tipo order by d.documento_cxp_id) as r
          from ap
          join emb_aplicaciones_doctos l on l.aplicacion_id = ap.aplicacion_id and l.tipo_aplicacion = 'A'
          join emb_documentos d on d.documento_cxp_id = l.documento_cxp_id and d.empresa_id = ap.empresa_id
          left join emb_conceptos c on c.concepto_cxp_id = d.concepto_cxp_id
          left join sucursales s on s.sucursal_id = d.sucursal_id
          left join proveedores p on p.proveedor_id = d.proveedor_id
          left join cuentas_bancarias cb on cb.cuenta_bancaria_id = d.cuenta_bancaria_id
         where d.tipo in ('C', 'A'))
    select coalesce(c.r, a.r)::integer as r,
           c.fecha_aplicacion as "fechaApla", c.aplicacion_id, c.fecha as "fechaC", c.concepto as "conceptoC",
           c.referencia as "referenciaC", c.importe as "importeC", c.aplicado as "aplicadoC",
           c.sucursal as sucursalc, c.proveedor as "proveedor_nombreC", c.estatus,
           a.fecha_aplicacion as "fechaApla_1", a.aplicacion_id as aplicacion_id_1, a.fecha as "fechaA",
           a.concepto as "conceptoA", a.referencia as "referenciaA", a.descripcion as "descripcionA",
           a.importe as "importeA", a.aplicado as "aplicadoA", a.sucursal as sucursala,
           a.proveedor as "proveedor_nombreA", a.estatus as estatus_1, a.clave_cuenta as "cuenta_bancaria_claveA"
      from (select * from lineas where tipo = 'C') c
      full join (select * from lineas where tipo = 'A') a on a.aplicacion_id = c.aplicacion_id and a.r = c.r
     order by coalesce(c.aplicacion_id, a.aplicacion_id), coalesce(c.r, a.r))";

constexpr const char* kAplicacionesVacia = R"(
    select 0 as r, null::timestamp as fechaapl, 0 as aplicacion_id, null::date as fechac, ''::varchar as conceptoc,
           ''::varchar as referenciac, 0::numeric(18,4) as importec, 0::numeric(18,4) as aplicadoc,
           ''::varchar as sucursalc, ''::varchar as "nombre_proveedorC", null::timestamp as fechaapl_1,
           0 as aplicacion_id_1, null::date as fechaa, ''::varchar as conceptoa, ''::varchar as referenciaa,
           0::numeric(18,4) as importea, 0::numeric(18,4) as aplicadoa, ''::varchar as sucursala,
           ''::varchar as "nombre_proveedorA")";

constexpr const char* kInsertaMovimiento = R"(
    insert into emb_documentos_movtos (docmovto_cxp_id, documento_cxp_id, proveedor_id, empresa_id, sucursal_id, fecha,
                                       cargos, abonos, saldo_documento, tipo_movto, aplicacion_id)
    values (nextval('cxp_documentos_movtos_docmovto_cxp_id_seq'), $1, $2, $3, $4, $5::date, $6, $7, $8, $9, $10)
    returning docmovto_cxp_id)";

constexpr const char* kInsertaLinea = R"(
    insert into emb_aplicaciones_doctos (aplicacion_id, documento_cxp_id, docmovto_cxp_id, naturaleza, importe, iva,
                                         ieps, retencion, tipo_aplicacion)
    values ($1, $2, $3, $4, $5, $6, $7::numeric, $8, 'A'))";

}  // namespace

const std::string& sentenciaAplicaciones() { return kAplicaciones; }

int TdmCompras::nextIdDocumentosCompras() {
    return guarded("TdmCompras.nextIdDocumentosCompras. ", [&] {
        return db().value<int>("select nextval('cxp_documentos_documento_cxp_id_seq')::integer");
    });
}

std::optional<Date> TdmCompras::getFechaDocumento(int empresaId, int documentoId) {
    return db().value<std::optional<Date>>(
        "select fecha from emb_documentos where documento_cxp_id = $1 and " + sameCompany("empresa_id", 2),
        documentoId, empresaId);
}

std::string TdmCompras::obtenerEstatusDoc(int empresa, int documento) {
    return guarded("TdmCompras.obtenerEstatusDoc. ", [&] {
        return db()
            .value<std::optional<std::string>>(
                "select estatus from emb_documentos where empresa_id = $1 and documento_cxp_id = $2", empresa, documento)
            .value_or("");
    });
}

void TdmCompras::RegistraDocumento(const Dataset& ds, int usuarioId, const DateTime& FechaTrabajo) {
    (void)FechaTrabajo;
    guarded("TdmCompras.RegistraDocumento", [&] {
        db::Transaction tx(db());
        for (size_t i = 0; ds && i < ds->rowCount(); ++i) {
            auto c = [&](const char* col) { return ds->cell(i, col); };
            if (!c("documento_cxp_id").isNull()) continue;
            int id = nextIdDocumentosCompras();
            db().exec(R"(
                insert into emb_documentos (documento_cxp_id, proveedor_id, empresa_id, sucursal_id, fecha,
                                            fecha_vencimiento, referencia, descripcion, concepto_cxp_id, tipo, subtotal,
                                            iva, retencion, ieps, importe, saldo, origen, proceso, referencia_id,
                                            estatus, aplicable, cuenta_bancaria_id)
                values ($1, $2, $3, $4, $5::date, $5::date + 1, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15, $16, $17,
                        $18, $19, $20, $21))",
                      id, c("proveedor_id"), c("empresa_id"), c("sucursal_id"), c("fecha"), c("referencia"),
                      c("descripcion"), c("concepto_cxp_id"), c("tipo"), c("subtotal"), c("iva"), c("retencion"),
                      c("ieps"), c("importe"), c("saldo"), c("origen"), c("proceso"), c("referencia_id"),
                      c("estatus"), c("aplicable"), c("cuenta_bancaria_id"));
            RegistraBitacora("COM", c("empresa_id").asInt(), c("sucursal_id"), id, "", "CAP", usuarioId, "");
            Currency importe = c("importe").isNull() ? Currency() : c("importe").asCurrency();
            std::string tipo = c("tipo").asString();
            InsertaMovimientoCxP(id, c("proveedor_id").isNull() ? 0 : c("proveedor_id").asInt(),
                                 c("empresa_id").asInt(), c("sucursal_id").isNull() ? 0 : c("sucursal_id").asInt(),
                                 c("fecha").asDateTime(), tipo == "C" ? importe : Currency(),
                                 tipo == "A" ? importe : Currency(), importe, "DOCAC", 0);
        }
        tx.commit();
    });
}

void TdmCompras::ActualizaDocumento(const Dataset& ds, int usuarioId, int documentoId) {
    guarded("TdmCompras.ActualizaDocumento. ", [&] {
        db::Transaction tx(db());
        std::optional<size_t> ultima;
        for (size_t i = 0; ds && i < ds->rowCount(); ++i) {
            Value id = ds->cell(i, "documento_cxp_id");
            if (id.isNull() || id.asInt() != documentoId) continue;
            db().exec(R"(
                update emb_documentos set referencia = $3, descripcion = $4
                 where documento_cxp_id = $1 and empresa_id = $2)",
                      documentoId, ds->cell(i, "empresa_id"), ds->cell(i, "referencia"), ds->cell(i, "descripcion"));
            ultima = i;
        }
        if (ultima) {
            std::string estatus = ds->cell(*ultima, "estatus").asString();
            RegistraBitacora("COM", ds->cell(*ultima, "empresa_id").asInt(), ds->cell(*ultima, "sucursal_id"),
                             documentoId, estatus, estatus, usuarioId, "Modificación del documento");
        }
        tx.commit();
    });
}

int TdmCompras::InsertaDocumentoCxP(const std::string& serie, const std::string& folio, int proveedor_id,
                                    int empresa_id, int sucursal_id, const DateTime& fecha,
                                    const DateTime& fecha_vencimiento, const std::string& referencia,
                                    const std::string& descripcion, const std::string& conceptoCxP,
                                    const Currency& subtotal, const Currency& iva, const Currency& retencion,
                                    const Currency& ieps, const Currency& Importe, const Currency& saldo,
                                    const std::string& origen, const std::string& proceso, int referencia_id,
                                    const std::string& estatus, int producto_Id,
                                    const std::string& descripcion_producto, bool aplicable, int usuario,
                                    const DateTime& FechaTrabajo) {
    (void)FechaTrabajo;
    return guarded("Error en TdmCompras.InsertaDocumentoCxP. ", [&] {
        db::Transaction tx(db());
        db::Result concepto = db().query(R"(
            select concepto_cxp_id, coalesce(naturaleza, '') from emb_conceptos
             where empresa_id = $1 and concepto = $2
             order by concepto_cxp_id
             limit 1)",
                                         empresa_id, conceptoCxP);
        if (concepto.rowCount() == 0)
            throw Error("El concepto " + conceptoCxP + " no existe en la empresa " + textoId(empresa_id) + ".");
        int conceptoId = concepto.get<int>(0, 0);
        std::string naturaleza = concepto.get<std::string>(0, 1);
        int id = db().value<int>("select nextval('cxp_documentos_documento_cxp_id_seq')::integer");
        db().exec(R"(
            insert into emb_documentos (documento_cxp_id, serie, folio, proveedor_id, empresa_id, sucursal_id, fecha,
                                        fecha_vencimiento, referencia, descripcion, concepto_cxp_id, tipo, subtotal, iva,
                                        retencion, ieps, importe, saldo, origen, proceso, referencia_id, estatus,
                                        producto_id, descripcion_producto, aplicable)
            values ($1, $2, $3, $4, $5, $6, $7::date, $8::date, $9, $10, $11, $12, $13, $14, $15, $16, $17, $18, $19,
                    $20, $21, $22, $23, $24, $25))",
                  id, serie, folio, proveedor_id, empresa_id, sucursal_id, fecha, fecha_vencimiento, referencia,
                  descripcion, conceptoId, naturaleza, subtotal, iva, retencion, ieps, Importe, saldo, origen, proceso,
                  referencia_id, estatus, producto_Id, descripcion_producto, aplicable);
        RegistraBitacora("COM", empresa_id, Value(), id, "", estatus, usuario, "");
        InsertaMovimientoCxP(id, proveedor_id, empresa_id, sucursal_id, fecha,
                             naturaleza == "C" ? Importe : Currency(), naturaleza == "A" ? Importe : Currency(), saldo,
                             "DOCAC", 0);
        tx.commit();
        return id;
    });
}

void TdmCompras::InsertaDocumentoCxP_Dataset(const Dataset& ds) {
    guarded("Error en TdmCompras.InsertaDocumentoCxP_Dataset. ", [&] {
        db::Transaction tx(db());
        for (size_t i = 0; ds && i < ds->rowCount(); ++i) {
            auto c = [&](const char* col) { return ds->cell(i, col); };
            db().exec(R"(
                insert into emb_documentos (documento_cxp_id, serie, folio, proveedor_id, empresa_id, sucursal_id, fecha,
                                            fecha_vencimiento, referencia, descripcion, concepto_cxp_id, tipo, subtotal,
                                            iva, retencion, ieps, importe, saldo, origen, proceso, referencia_id,
                                            estatus, producto_id, descripcion_producto, aplicable)
                values ($1, $2, $3, $4, $5, $6, $7::date, $8::date, $9, $10, $11, $12, $13, $14, $15, $16, $17, $18, $19,
                        $20, $21, $22, $23, $24, $25))",
                      c("documento_cxp_id"), c("serie"), c("folio"), c("proveedor_id"), c("empresa_id"),
                      c("sucursal_id"), c("fecha"), c("fecha_vencimiento"), c("referencia"), c("descripcion"),
                      c("concepto_cxp_id"), c("tipo"), c("subtotal"), c("iva"), c("retencion"), c("ieps"),
                      c("importe"), c("saldo"), c("origen"), c("proceso"), c("referencia_id"), c("estatus"),
                      c("producto_id"), c("descripcion_producto"), c("aplicable"));
            RegistraBitacora("COM", c("empresa_id").asInt(), Value(), c("documento_cxp_id").asInt(), "",
                             c("estatus").asString(), 0, "");
        }
        // A key the client brought is never handed out again by the sequence.
        db().query(R"(
            select setval('cxp_documentos_documento_cxp_id_seq', greatest(max(documento_cxp_id), 1))
              from emb_documentos
            having max(documento_cxp_id) >= (select last_value from cxp_documentos_documento_cxp_id_seq))");
        tx.commit();
    });
}

void TdmCompras::InsertaMovimientoCxP(int documento_cxp_id, int proveedor_id, int empresa_id, int sucursal_id,
                                      const DateTime& fecha, const Currency& cargos, const Currency& abonos,
                                      const Currency& saldo_documento, const std::string& tipo_movto,
                                      int aplicacion_id) {
    guarded("Error en TdmCompras.InsertaMovimientoCxP. ", [&] {
        db().exec(R"(
            insert into emb_documentos_movtos (documento_cxp_id, proveedor_id, empresa_id, sucursal_id, fecha, cargos,
                                               abonos, saldo_documento, tipo_movto, aplicacion_id)
            values ($1, $2, $3, $4, $5::date, $6, $7, $8, $9, $10))",
                  documento_cxp_id, proveedor_id, empresa_id, sucursal_id, fecha, cargos, abonos, saldo_documento,
                  tipo_movto, aplicacion_id);
    });
}

Dataset TdmCompras::obtenerDocumentos(const DateTime& fechaini, const DateTime& fechafin, int empresaId,
                                      int sucursalId, int proveedorId) {
    return guarded("Error en TdmCompras.obtenerDocumentos. ", [&] {
        return dataset(kDocumentos, fechaini, fechafin, empresaId, sucursalId, proveedorId);
    });
}

Dataset TdmCompras::obtenerDocumentosTraspasados(const DateTime& fechaini, const DateTime& fechafin, int empresaId,
                                                 int sucursalId, int proveedorId) {
    return guarded("Error en TdmCompras.obtenerDocumentosTraspasados. ", [&] {
        return dataset(kDocumentosTraspasados, fechaini, fechafin, empresaId, sucursalId, proveedorId);
    });
}

std::string TdmCompras::obtenerEstatusDocumento(int empresaId, int sucursalId, int documentoId) {
    return guarded("TdmCompras.obtenerEstatusDocumento", [&] {
        return db()
            .value<std::optional<std::string>>(R"(
                select coalesce(estatus, '') from emb_documentos
                 where empresa_id = $1 and sucursal_id = $2 and documento_cxp_id = $3)",
                                               empresaId, sucursalId, documentoId)
            .value_or("");
    });
}

bool TdmCompras::documentoAplicado(int documento_cxp_id) {
    return db().value<std::optional<bool>>(
                   "select saldo is distinct from importe from emb_documentos where documento_cxp_id = $1",
                   documento_cxp_id)
        .value_or(false);
}

Dataset TdmCompras::obtenerDocumentosAplicacion(int empresa, int sucursal, int proveedor, const DateTime& fecha,
                                                bool abiertos, const std::string& tipo) {
    return guarded("TdmCompras.obtenerDocumentosAplicacion. ", [&] {
        return dataset(kDocumentosAplicacion, empresa, sucursal, proveedor, fecha, abiertos, tipo);
    });
}

Dataset TdmCompras::obtenerCargosPorAplicar(int empresa_id, int sucursal_id, int proveedor_id, const DateTime& fecha) {
    return obtenerDocumentosAplicacion(empresa_id, sucursal_id, proveedor_id, fecha, true, "C");
}
Dataset TdmCompras::obtenerAbonosPorAplicar(int empresa_id, int sucursal_id, int proveedor_id, const DateTime& fecha) {
    return obtenerDocumentosAplicacion(empresa_id, sucursal_id, proveedor_id, fecha, true, "A");
}
Dataset TdmCompras::obtenerCargosAplicados(int empresa_id, int proveedor_id, const DateTime& fecha) {
    return obtenerDocumentosAplicacion(empresa_id, 0, proveedor_id, fecha, false, "C");
}
Dataset TdmCompras::obtenerAbonosAplicados(int empresa_id, int proveedor_id, const DateTime& fecha) {
    return obtenerDocumentosAplicacion(empresa_id, 0, proveedor_id, fecha, false, "A");
}

// The branch is not needed to find the document: the key and the company do.
std::string TdmCompras::validarEstatusNDV(int documento, int empresa, int sucursal, const Currency& saldo) {
    (void)sucursal;
    return guarded("Error en TdmCompras.validarEstatusNDV. ", [&] {
        db::Result r = db().query(R"(
            select saldo, importe, coalesce(estatus, '') from emb_documentos
             where documento_cxp_id = $1 and empresa_id = $2)",
                                  documento, empresa);
        if (r.rowCount() == 0) return std::string();
        Currency guardado = Currency::parse(r.get<std::string>(0, saldo < Currency() ? 1 : 0));
        if (guardado == saldo && r.get<std::string>(0, 2) != "CAN") return std::string();
        return std::string("Algunas de las notas seleccionadas para la aplicación ha cambiado de estado\n\r"
                           "No se realizó la aplicación.");
    });
}

void TdmCompras::mueveFacturaDelCargo(int empresa, int sucursal, int documento, const std::string& estatus,
                                      int usuario, const std::string& observaciones) {
    db::Result d = db().query(R"(
        select referencia_id, case when saldo = importe then 'REL' else 'PAR' end from emb_documentos
         where documento_cxp_id = $1 and empresa_id = $2 and tipo = 'C' and origen = 'TRASP'
           and referencia_id is not null)",
                              documento, empresa);
    if (d.rowCount() == 0) return;
    int factura = d.get<int>(0, 0);
    std::string nuevo = estatus.empty() ? d.get<std::string>(0, 1) : estatus;
    auto anterior = db().value<std::optional<std::string>>(
        "select coalesce(estatus, '') from facturas_compras where empresa_id = $1 and factura_id = $2 for update",
        empresa, factura);
    if (!anterior) return;
    db().exec("update facturas_compras set estatus = $3 where empresa_id = $1 and factura_id = $2", empresa, factura,
              nuevo);
    RegistraBitacora("FAC", empresa, Value(sucursal), factura, *anterior, nuevo, usuario, observaciones);
}

// The selected documents are re-read under row locks in key order before anything is written, so two
// applications of one document run one after the other and the second sees the first's balance.
void TdmCompras::aplicarMovtos(const Dataset& cargos, const Dataset& abonos, int empresa_id, int sucursal_id,
                               int proveedor_id, int usuarioId, const DateTime& fecha_aplicacion) {
    logged("aplicarMovtos", usuarioId, "Error en TdmCompras.aplicarMovtos.\r\n", [&] {
        struct Fila {
            const DataSource* ds;
            size_t i;
            bool cargo;
            int documento;
            Currency importe, saldo, saldoFinal;
        };
        std::vector<Fila> filas;
        std::set<int> vistos;
        for (auto [ds, cargo] : {std::pair{cargos.get(), true}, std::pair{abonos.get(), false}})
            for (size_t i = 0; ds && i < ds->rowCount(); ++i) {
                if (ds->cell(i, "seleccion").asString() != "S") continue;
                auto moneda = [&](const char* col) {
                    Value v = ds->cell(i, col);
                    return v.isNull() ? Currency() : v.asCurrency();
                };
                Fila f{ds, i, cargo, ds->cell(i, "documento_cxp_id").asInt(), moneda("importe"), moneda("saldo"),
                       moneda("saldo_final")};
                if (f.saldoFinal < Currency() || f.saldoFinal > f.saldo)
                    throw Error("El saldo final del documento " + textoId(f.documento) +
                                " debe estar entre 0 y su saldo.");
                if (!vistos.insert(f.documento).second)
                    throw Error("El documento " + textoId(f.documento) + " está seleccionado más de una vez.");
                filas.push_back(f);
            }
        std::vector<int32_t> ids(vistos.begin(), vistos.end());

        db::Transaction tx(db());
        db::Result guardados = db().query(R"(
            select documento_cxp_id from emb_documentos
             where empresa_id = $1 and documento_cxp_id = any($2)
             order by documento_cxp_id
               for update)",
                                          empresa_id, ids);
        std::set<int> guardado;
        for (size_t r = 0; r < guardados.rowCount(); ++r) guardado.insert(guardados.get<int>(r, 0));
        for (int id : ids)
            if (!guardado.count(id)) throw Error("El documento " + textoId(id) + " no existe en la empresa.");

        int aplicacion = db().value<int>("select nextval('cxp_aplicaciones_aplicacion_id_seq')::integer");
        db().exec(R"(
            insert into emb_aplicaciones (aplicacion_id, empresa_id, sucursal_id, proveedor_id, estatus, fecha_aplicacion)
            values ($1, $2, $3, $4, 'AC', $5))",
                  aplicacion, empresa_id, sucursal_id, proveedor_id, fecha_aplicacion);
        const std::string fecha = fechaCorta(fecha_aplicacion);

        for (bool ladoCargo : {true, false})
            for (const Fila& f : filas) {
                if (f.cargo != ladoCargo) continue;
                auto c = [&](const char* col) { return f.ds->cell(f.i, col); };
                if (f.cargo) {
                    if (std::string e = validarEstatusNDV(f.documento, empresa_id, sucursal_id, f.saldo); !e.empty())
                        throw Error(e);
                } else {
                    db::Result a = db().query(
                        "select coalesce(estatus, ''), saldo from emb_documentos where documento_cxp_id = $1",
                        f.documento);
                    if (a.get<std::string>(0, 0) == "CAN")
                        throw Error("\r\nEl abono (referencia " + c("referencia").asString() + ") fue cancelado. \r\n" +
                                    "No se realizó la aplicación");
                    if (Currency::parse(a.get<std::string>(0, 1)) != f.saldo)
                        throw Error("El abono seleccionado (referencia " + c("referencia").asString() +
                                    ") ha cambiado de saldo, no se realizó la aplicación");
                }
                Currency aplicado = Currency::fromUnits(f.saldo.units() - f.saldoFinal.units());
                auto numero = [&](const char* col) { return c(col).isNull() ? 0.0 : c(col).asDouble(); };
                auto moneda = [&](const char* col) { return c(col).isNull() ? Currency() : Currency::fromDoubleEven(c(col).asDouble()); };
                ImpuestosDocumento d;
                d.importe = f.importe, d.saldo = f.saldo, d.saldoFinal = f.saldoFinal, d.iva = moneda("iva");
                d.ieps = f.cargo ? numero("ieps") : moneda("ieps").toDouble();
                d.retencion = f.cargo ? numero("retencion") : moneda("retencion").toDouble();
                d.cargo = f.cargo;
                if (f.saldoFinal == Currency() && f.saldo != f.importe) {
                    db::Result p = db().query(R"(
                        select coalesce(sum(l.iva), 0)::text, coalesce(sum(l.ieps), 0)::float8,
                               coalesce(sum(l.retencion), 0)::text
                          from emb_aplicaciones_doctos l
                          join emb_aplicaciones a on a.aplicacion_id = l.aplicacion_id and a.estatus = 'AC'
                         where l.documento_cxp_id = $1 and l.tipo_aplicacion = 'A' and l.aplicacion_id <> $2)",
                                              f.documento, aplicacion);
                    d.ivaPrevio = Currency::parse(p.get<std::string>(0, 0));
                    d.iepsPrevio = p.get<double>(0, 1);
                    d.retencionPrevia = Currency::parse(p.get<std::string>(0, 2));
                }
                ImpuestosLinea t = repartoImpuestos(d);
                int proveedor = c("proveedor_id").isNull() ? 0 : c("proveedor_id").asInt();
                int sucursal = c("sucursal_id").isNull() ? 0 : c("sucursal_id").asInt();
                int movto = db().value<int>(kInsertaMovimiento, f.documento, proveedor, empresa_id, sucursal,
                                            fecha_aplicacion, f.cargo ? Currency() : aplicado,
                                            f.cargo ? aplicado : Currency(), f.saldoFinal, "APLIC", aplicacion);
                db().exec(kInsertaLinea, aplicacion, f.documento, movto, f.cargo ? "C" : "A", aplicado, t.iva,
                          decimalCorto(t.ieps), t.retencion);

                std::string anterior = obtenerEstatusDoc(empresa_id, f.documento);
                std::string observacion;
                if (f.cargo) {
                    Currency ahora = Currency::parse(db().value<std::string>(
                        "select saldo::text from emb_documentos where documento_cxp_id = $1", f.documento));
                    if (ahora != f.saldo)
                        throw Error("El saldo del documento ha cambiado. Haga Otra consulta para actualizar los datos");
                    db().exec(R"(
                        update emb_documentos set saldo = saldo - $2,
                               estatus = case when saldo - $2 <= 0 then 'APL' else 'PAR' end
                         where documento_cxp_id = $1)",
                              f.documento, aplicado);
                    observacion = "APLICACIÓN, Importe Aplicado: " + aplicado.toString() + ", Fecha Trabajo: " + fecha;
                } else {
                    db().exec(R"(
                        update emb_documentos set saldo = $2, estatus = case when $2 <= 0 then 'APL' else 'PAR' end
                         where documento_cxp_id = $1)",
                              f.documento, f.saldoFinal);
                    observacion = "Saldo: " + f.saldoFinal.toString() + ", Fecha Aplicación: " + fecha;
                }
                std::string nuevo = obtenerEstatusDoc(empresa_id, f.documento);
                RegistraBitacora("COM", empresa_id, Value(sucursal_id), f.documento, anterior, nuevo, usuarioId,
                                 observacion);
                if (f.cargo) mueveFacturaDelCargo(empresa_id, sucursal_id, f.documento, nuevo, usuarioId, observacion);
            }
        tx.commit();
    });
}

void TdmCompras::desaplicarMovtos(int aplicadion_id, int usuarioId, const DateTime& fecha_movto) {
    logged("desaplicarMovtos", usuarioId, "Error en TdmCompras.desaplicarMovtos. ", [&] {
        db::Transaction tx(db());
        db::Result ap = db().query(R"(
            select empresa_id, coalesce(sucursal_id, 0), coalesce(proveedor_id, 0), coalesce(estatus, '')
              from emb_aplicaciones where aplicacion_id = $1 for update)",
                                   aplicadion_id);
        if (ap.rowCount() == 0) throw Error("La aplicación " + textoId(aplicadion_id) + " no existe.");
        if (ap.get<std::string>(0, 3) != "AC")
            throw Error("La aplicación " + textoId(aplicadion_id) + " no está activa.");
        int empresa = ap.get<int>(0, 0), sucursal = ap.get<int>(0, 1), proveedor = ap.get<int>(0, 2);

        db::Result docs = db().query(R"(
            select documento_cxp_id, coalesce(estatus, ''), empresa_id from emb_documentos
             where documento_cxp_id in (select documento_cxp_id from emb_aplicaciones_doctos where aplicacion_id = $1)
             order by documento_cxp_id
               for update)",
                                     aplicadion_id);
        db::Result lineas = db().query(R"(
            select l.documento_cxp_id, l.naturaleza, l.importe, d.saldo + l.importe
              from emb_aplicaciones_doctos l
              join emb_documentos d on d.documento_cxp_id = l.documento_cxp_id
             where l.aplicacion_id = $1 and l.tipo_aplicacion = 'A'
             order by l.documento_cxp_id)",
                                       aplicadion_id);
        for (size_t i = 0; i < lineas.rowCount(); ++i) {
            int documento = lineas.get<int>(i, 0);
            std::string naturaleza = lineas.get<std::string>(i, 1);
            Currency importe = Currency::parse(lineas.get<std::string>(i, 2));
            Currency restaurado = Currency::parse(lineas.get<std::string>(i, 3));
            int movto = db().value<int>(kInsertaMovimiento, documento, proveedor, empresa, sucursal, fecha_movto,
                                        naturaleza == "C" ? importe : Currency(),
                                        naturaleza == "A" ? importe : Currency(), restaurado, "APLDE", aplicadion_id);
            db().exec(R"(
                insert into emb_aplicaciones_doctos (aplicacion_id, documento_cxp_id, docmovto_cxp_id, naturaleza,
                                                     importe, iva, ieps, retencion, tipo_aplicacion)
                select aplicacion_id, documento_cxp_id, $3, naturaleza, importe, iva, ieps, retencion, 'D'
                  from emb_aplicaciones_doctos
                 where aplicacion_id = $1 and documento_cxp_id = $2 and tipo_aplicacion = 'A')",
                      aplicadion_id, documento, movto);
            db().exec(R"(
                update emb_documentos set saldo = saldo + $2,
                       estatus = case when importe = saldo + $2 then 'CAP' else 'PAR' end
                 where documento_cxp_id = $1)",
                      documento, importe);
        }
        const std::string observacion = "DESAPLICACIÓN, Fecha Trabajo: " + fechaCorta(fecha_movto);
        for (size_t i = 0; i < docs.rowCount(); ++i) {
            int documento = docs.get<int>(i, 0);
            mueveFacturaDelCargo(empresa, sucursal, documento, "", usuarioId, observacion);
            RegistraBitacora("COM", docs.get<int>(i, 2), Value(), documento, docs.get<std::string>(i, 1),
                             obtenerEstatusDoc(docs.get<int>(i, 2), documento), usuarioId, observacion);
        }
        db().exec(R"(
            update emb_aplicaciones set estatus = 'BA', fecha_desaplicacion = $2::date where aplicacion_id = $1)",
                  aplicadion_id, fecha_movto);
        tx.commit();
    });
}

Dataset TdmCompras::obtenerAplicaciones(int empresa_id, int sucursal_id, int proveedor_id, const DateTime& fecha) {
    return guarded("TdmCompras.obtenerAplicaciones. ", [&] {
        Dataset r = dataset(kAplicaciones, empresa_id, sucursal_id, proveedor_id, fecha);
        return r->empty() ? dataset(kAplicacionesVacia) : r;
    });
}

std::string TdmCompras::obtenerEstatusAplicacion(int aplicacion_id) {
    return guarded("TdmCompras.obtenerEstatusAplicacion. ", [&] {
        return db()
            .value<std::optional<std::string>>("select estatus from emb_aplicaciones where aplicacion_id = $1",
                                               aplicacion_id)
            .value_or("");
    });
}

// The document is read under a row lock; the movement takes its stored amount, type, supplier and branch,
// and a document already cancelled is left as it is.
std::string TdmCompras::CancelarDocumento(int empresaId, int doctoCxP, int proveedorId, int sucursalId, int usuario,
                                          const std::string& tipo, const std::string& concepto,
                                          const std::string& origen, const std::string& referencia,
                                          const Currency& Importe, const DateTime& fecha,
                                          const DateTime& FechaTrabajo) {
    (void)proveedorId, (void)tipo, (void)concepto, (void)origen, (void)referencia, (void)Importe, (void)fecha;
    if (auto f = getFechaDocumento(empresaId, doctoCxP); f && *f > FechaTrabajo.date())
        throw Error("La fecha del documento debe ser mayor a la fecha de trabajo");
    return guarded("TdmCompras.CancelarDocumento. ", [&] {
        db::Transaction tx(db());
        db::Result d = db().query(R"(
            select coalesce(estatus, ''), coalesce(tipo, ''), coalesce(importe, 0)::text, coalesce(proveedor_id, 0),
                   coalesce(sucursal_id, 0)
              from emb_documentos where documento_cxp_id = $1 and empresa_id = $2
               for update)",
                                  doctoCxP, empresaId);
        if (d.rowCount() == 0)
            throw Error("El documento " + textoId(doctoCxP) + " no existe en la empresa " + textoId(empresaId) + ".");
        std::string anterior = d.get<std::string>(0, 0);
        if (anterior == "CAN") return std::string();
        if (db().value<bool>(R"(
                select exists (select 1 from emb_aplicaciones_doctos l
                                 join emb_aplicaciones a on a.aplicacion_id = l.aplicacion_id
                                where l.documento_cxp_id = $1 and a.estatus = 'AC'))",
                             doctoCxP))
            throw Error("\r\n\r\nEl documento de embarque ya ha sido aplicado.\r\n"
                        "Para completar este proceso, es necesario primero desaplicar el documento.");
        db().exec(R"(
            update emb_documentos set estatus = 'CAN', aplicable = false, fecha_cancelacion = $3::date
             where documento_cxp_id = $1 and empresa_id = $2)",
                  doctoCxP, empresaId, FechaTrabajo);
        std::string tipoGuardado = d.get<std::string>(0, 1);
        Currency importe = Currency::parse(d.get<std::string>(0, 2));
        InsertaMovimientoCxP(doctoCxP, d.get<int>(0, 3), empresaId, d.get<int>(0, 4), FechaTrabajo,
                             tipoGuardado == "A" ? importe : Currency(), tipoGuardado == "C" ? importe : Currency(),
                             importe, "DOCCA", 0);
        RegistraBitacora("COM", empresaId, Value(sucursalId), doctoCxP, anterior, "CAN", usuario,
                         "Fecha de Trabajo: " + fechaCorta(FechaTrabajo));
        tx.commit();
        return std::string();
    });
}

// ---- Invoice and delivery-note relation ----

namespace {

// The relation's refusals name the document and end the line, as the client lists them.
std::string cambioAlRelacionar(const char* documento, int id) {
    return std::string(documento) + std::to_string(id) +
           " ha cambiado de estatus y no se relacionó. (Volver a ejecutar la consulta para ver los registros "
           "actualizados)\r\n";
}

Currency monedaDe(const DataSource& d, const char* col) {
    Value v = d.cell(0, col);
    return v.isNull() ? Currency() : v.asCurrency();
}

DateTime fechaDe(const DataSource& d, const char* col) {
    Value v = d.cell(0, col);
    return v.isNull() ? DateTime() : v.asDateTime();
}

const std::string kFacturasRemisionesValidadas = R"(
    select s.nombre as sucursal, f.factura_id, f.tipo as tipo_fac, f.referencia as referencia_fac,
           f.fecha_factura as fecha_fac, f.total as importe_fac, d1.m3 as m3_fac, p.descripcion as producto_fac,
           p.descripcion as producto_descripcion, f.estatus as estatus_factura,
           (case when coalesce(fr.observaciones, '') = '' then 'S' else 'P' end)::varchar(1) as relacionado,
           fr.observaciones, fr.remision_id, n.tipo as tipo_rem, n.referencia as referencia_rem,
           n.fecha_entrega as fecha_rem, n.total as importe_rem, n.m3 as m3_rem, nd.concepto_descripcion as producto_rem,
           d.estatus as estatus_documento
      from facturas_remisiones fr
      join facturas_compras f on f.factura_id = fr.factura_id
      left join sucursales s on s.empresa_id = f.empresa_id and s.sucursal_id = f.sucursal_id
      left join facturas_compras_det d1 on d1.factura_id = f.factura_id and d1.renglon = 1
      left join productos p on p.empresa_id = f.empresa_id and p.producto_id = f.producto_id
      left join remisiones_compras n on n.remision_id = fr.remision_id and n.empresa_id = f.empresa_id
      left join lateral (
          select x.concepto_descripcion from remisiones_compras_det x
           where x.remision_id = fr.remision_id and x.factura_concepto_id = 1
           order by x.renglon
           limit 1) nd on true
      left join emb_documentos d on d.empresa_id = f.empresa_id and d.referencia_id = f.factura_id
     where fr.estatus = 'AC' and f.empresa_id = $1 and ($2 <= 0 or f.sucursal_id = $2)
       and f.fecha_factura between $3::date and $4::date)";

}  // namespace

// Invoice, then note, are re-read under row locks within the company, so two users cannot relate
// either twice; a document of another company is refused like a changed one.
std::string TdmCompras::validarFacturasRemisiones(int factura, int remision, int empresa, int usuario,
                                                  const std::string& estatusAntFac, const std::string& estatusActFac,
                                                  const std::string& estatusAntRem, const std::string& estatusActRem,
                                                  const std::string& observaciones, const DateTime& FechaTrabajo,
                                                  const std::string& conceptoCxP, int producto_Id,
                                                  const std::string& tipoRem) {
    return logged("validarFacturasRemisiones", usuario,
                  "Ocurrieron errores durante la relación de las facturas/remisiones.\r\n", [&] {
        db::Transaction tx(db());
        if (estatusFacturaBloqueada(empresa, factura) != estatusAntFac)
            throw Error(cambioAlRelacionar("La factura con ID ", factura));
        if (estatusRemisionBloqueada(empresa, remision) != estatusAntRem)
            throw Error(cambioAlRelacionar("La remisión con ID ", remision));
        db().exec(R"(
            update facturas_compras set estatus = $3, producto_id = case when $4 then $5 else producto_id end
             where factura_id = $1 and empresa_id = $2)",
                  factura, empresa, estatusActFac, tipoRem == "RS", producto_Id);
        db().exec("update remisiones_compras set estatus = $3 where remision_id = $1 and empresa_id = $2", remision,
                  empresa, estatusActRem);

        int productoId = 0;
        std::string productoDescripcion;
        double ieps = 0;
        Dataset fd = obtenerFactura(factura, empresa, productoId, productoDescripcion, ieps);
        const DataSource& f = *fd;
        Currency iva = Currency::fromUnits(monedaDe(f, "iva_productos").units() + monedaDe(f, "iva_flete").units());
        Value proveedor = f.cell(0, "proveedor_id"), sucursal = f.cell(0, "sucursal_id");
        int documento = InsertaDocumentoCxP(
            f.cell(0, "serie").asString(), f.cell(0, "folio").asString(), proveedor.isNull() ? 0 : proveedor.asInt(),
            empresa, sucursal.isNull() ? 0 : sucursal.asInt(), fechaDe(f, "fecha_factura"),
            fechaDe(f, "fecha_vencimiento"), f.cell(0, "referencia").asString(), f.cell(0, "descripcion").asString(),
            conceptoCxP, monedaDe(f, "subtotal"), iva, monedaDe(f, "retencion_flete"), Currency::fromDouble(ieps),
            monedaDe(f, "total"), monedaDe(f, "total"), "TRASP", "VALFR", factura, "CAP", productoId, productoDescripcion,
            true, usuario, FechaTrabajo);
        RegistraBitacora("FAC", empresa, Value(), factura, estatusAntFac, estatusActFac, usuario,
                         "Documento: " + textoId(documento));
        RegistraBitacora("REM", empresa, Value(), remision, estatusAntRem, estatusActRem, usuario,
                         "Factura Relacionada: " + textoId(factura));
        db().exec(R"(
            insert into facturas_remisiones (factura_id, remision_id, observaciones, fecha_relacion)
            values ($1, $2, $3, $4::date))",
                  factura, remision, observaciones, FechaTrabajo);
        tx.commit();
        return std::string();
    });
}

// The charge is the invoice's own (origin "TRASP", referencia_id the invoice), never another invoice's
// of the same reference.
void TdmCompras::InvalidarFacturaRemision(int factura, int remision, int empresa, int usuario,
                                          const std::string& estatusAntFac, const std::string& estatusActFac,
                                          const std::string& estatusAntRem, const std::string& estatusActRem,
                                          const DateTime& FechaTrabajo) {
    logged("InvalidarFacturaRemision", usuario, "TdmCompras.InvalidarFacturaRemision ", [&] {
        db::Transaction tx(db());
        if (estatusFacturaBloqueada(empresa, factura) != estatusAntFac)
            throw Error("La factura ha cambiado de estatus. (Volver a ejecutar la consulta para ver los registros "
                        "actualizados)");
        if (estatusRemisionBloqueada(empresa, remision) != estatusAntRem)
            throw Error("La remisión ha cambiado de estatus. (Volver a ejecutar la consulta para ver los registros "
                        "actualizados)");
        db().exec("update facturas_compras set estatus = $3 where factura_id = $1 and empresa_id = $2", factura,
                  empresa, estatusActFac);
        db().exec("update remisiones_compras set estatus = $3 where remision_id = $1 and empresa_id = $2", remision,
                  empresa, estatusActRem);
        RegistraBitacora("FAC", empresa, Value(), factura, estatusAntFac, estatusActFac, usuario, "Invalidación");
        RegistraBitacora("REM", empresa, Value(), remision, estatusAntRem, estatusActRem, usuario, "Invalidación");
        db().exec(R"(
            update facturas_remisiones set estatus = 'CA'
             where factura_id = $1 and remision_id = $2 and estatus = 'AC')",
                  factura, remision);
        db::Result d = db().query(R"(
            select d.documento_cxp_id, coalesce(d.proveedor_id, 0), coalesce(d.sucursal_id, 0), coalesce(d.tipo, ''),
                   coalesce(c.concepto, ''), coalesce(d.origen, ''), coalesce(d.referencia, ''),
                   coalesce(d.importe, 0)::text, d.fecha
              from emb_documentos d
              left join emb_conceptos c on c.concepto_cxp_id = d.concepto_cxp_id
             where d.empresa_id = $1 and d.referencia_id = $2 and d.origen = 'TRASP'
               and coalesce(d.estatus, '') <> 'CAN'
             order by d.documento_cxp_id
             limit 1)",
                                  empresa, factura);
        if (d.rowCount() == 0) throw Error("No se ha encontrado el documento de embarque a cancelar");
        CancelarDocumento(empresa, d.get<int>(0, 0), d.get<int>(0, 1), d.get<int>(0, 2), usuario,
                          d.get<std::string>(0, 3), d.get<std::string>(0, 4), d.get<std::string>(0, 5),
                          d.get<std::string>(0, 6), Currency::parse(d.get<std::string>(0, 7)),
                          d.isNull(0, 8) ? DateTime() : DateTime::fromDate(d.get<Date>(0, 8)), FechaTrabajo);
        tx.commit();
    });
}

Dataset TdmCompras::obtenerFacturasRemisionesValidadas(int empresa, int sucursal, const DateTime& FecInicial,
                                                       const DateTime& FecFinal) {
    return guarded("Error en TdmCompras.obtenerFacturasRemisionesValidadas ", [&] {
        return dataset(kFacturasRemisionesValidadas, empresa, sucursal, FecInicial, FecFinal);
    });
}

// Origin, process and invoice are the stored document's: the client's could undo another relation.
std::string TdmCompras::CancelarDocumentoTrasp(int empresaId, int doctoCxP, int proveedorId, int sucursalId,
                                               int usuario, int referenciaId, const std::string& tipo,
                                               const std::string& concepto, const std::string& origen,
                                               const std::string& referencia, const std::string& proceso,
                                               const Currency& Importe, const DateTime& fecha,
                                               const DateTime& FechaTrabajo) {
    (void)proveedorId, (void)sucursalId, (void)referenciaId, (void)tipo, (void)concepto, (void)origen,
        (void)referencia, (void)proceso, (void)Importe, (void)fecha;
    if (auto f = getFechaDocumento(empresaId, doctoCxP); f && *f > FechaTrabajo.date())
        throw Error("La fecha del documento debe ser mayor a la fecha de trabajo");
    return guarded("Error en TdmCompras.CancelarDocumentoTrasp. ", [&] {
        if (!ValidarDocumentoCancelacion(empresaId, doctoCxP)) return std::string("El documento no es válido para cancelación");
        db::Transaction tx(db());
        db::Result d = db().query(R"(
            select coalesce(proceso, ''), coalesce(origen, ''), coalesce(referencia_id, 0) from emb_documentos
             where documento_cxp_id = $1 and empresa_id = $2
               for update)",
                                  doctoCxP, empresaId);
        if (d.rowCount() && AccionCambioEstatus(d.get<std::string>(0, 0), d.get<std::string>(0, 1)) == "IFC")
            EjecutarAccionPostCancelacion("IFC", empresaId, d.get<int>(0, 2), usuario, FechaTrabajo);
        tx.commit();
        return std::string();
    });
}

bool TdmCompras::ValidarDocumentoCancelacion(int empresa, int documento) {
    return guarded("Error en TdmCompras.ValidarDocumentoCancelacion. ", [&] {
        return db().value<bool>(R"(
            select exists (select 1 from emb_documentos
                            where empresa_id = $1 and documento_cxp_id = $2 and importe = saldo and estatus = 'CAP'))",
                                empresa, documento);
    });
}

std::string TdmCompras::AccionCambioEstatus(const std::string& proceso, const std::string& origen) {
    return proceso == "VALFR" && origen == "TRASP" ? "IFC" : "";
}

void TdmCompras::EjecutarAccionPostCancelacion(const std::string& accion, int empresa, int factura, int usuario,
                                               const DateTime& FechaTrabajo) {
    if (accion != "IFC") return;
    guarded("Error. TdmCompras.EjecutarAccionPostCancelacion. ", [&] {
        db::Result r = db().query(R"(
            select fr.remision_id, coalesce(n.estatus, '')
              from facturas_compras f
              left join facturas_remisiones fr on fr.factura_id = f.factura_id and fr.estatus = 'AC'
              left join remisiones_compras n on n.remision_id = fr.remision_id and n.empresa_id = f.empresa_id
             where f.factura_id = $1 and f.empresa_id = $2 and f.estatus = 'REL')",
                                  factura, empresa);
        if (r.rowCount() == 0)
            throw Error("El estatus de la factura relacionada al documento, no es válido para anular la relación, no "
                        "se puede continuar con el proceso.");
        if (r.isNull(0, 0) || r.get<std::string>(0, 1) != "REL")
            throw Error("El estatus de la remisión, no es válido para anular la relación, no se puede continuar con el "
                        "proceso.");
        int remision = r.get<int>(0, 0);
        std::string sigFac, actFac, sigRem, actRem;
        {
            auto procesos = create<organisation::TdmProcesos>();
            procesos->ObtenerEstatusSubProcesos(empresa, "FAC", "CRE", "INV", sigFac, actFac);
            if (sigFac.find_first_not_of(' ') == std::string::npos)
                throw Error("No está configurado el subproceso (Facturas Compras.Invalidación)");
            procesos->ObtenerEstatusSubProcesos(empresa, "REM", "CRE", "INV", sigRem, actRem);
            if (sigRem.find_first_not_of(' ') == std::string::npos)
                throw Error("No está configurado el subproceso (Remisiones.Invalidación)");
        }
        InvalidarFacturaRemision(factura, remision, empresa, usuario, actFac, sigFac, actRem, sigRem, FechaTrabajo);
    });
}

std::string TdmCompras::estatusFacturaBloqueada(int empresa, int factura) {
    return db()
        .value<std::optional<std::string>>(
            "select coalesce(estatus, '') from facturas_compras where factura_id = $1 and empresa_id = $2 for update",
            factura, empresa)
        .value_or("\x01");
}

std::string TdmCompras::estatusRemisionBloqueada(int empresa, int remision) {
    return db()
        .value<std::optional<std::string>>(
            "select coalesce(estatus, '') from remisiones_compras where remision_id = $1 and empresa_id = $2 for update",
            remision, empresa)
        .value_or("\x01");
}

// ---- Monthly fuel cost sheet ----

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

constexpr const char* kValidaCierres = R"(
    select coalesce(string_agg(s.nombre || E'\r\n', '' order by s.nombre), '')
      from sucursales s
     where s.empresa_id = $1 and s.sucursal_id = any($2)
       and not exists (select 1 from cierres c
                        where c.empresa_id = $1 and c.sucursal_id = s.sucursal_id and c.modulo = 'VTA'
                          and c.fecha >= $3::date))";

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

std::vector<GrupoCedula> grupos(const db::Result& r) {
    std::vector<GrupoCedula> g;
    for (size_t i = 0; i < r.rowCount(); ++i)
        g.push_back({r.get<int>(i, 0), r.get<std::string>(i, 1), r.get<int>(i, 2), r.get<std::string>(i, 3),
                     r.get<double>(i, 4), r.get<double>(i, 5), r.get<double>(i, 6), r.get<double>(i, 7)});
    return g;
}

// Half away from zero at the column's decimals, as a decimal text.
Value decimal(double v, int decimales) {
    double escala = std::pow(10.0, decimales);
    double r = std::round(v * escala) / escala;
    if (r == 0) r = 0;  // no "-0.00"
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimales, r);
    return Value(std::string(buf));
}

Date primeroDeMes(const Date& d) { return {d.year, d.month, 1}; }
Date mesAnterior(const Date& d) { return d.month == 1 ? Date{d.year - 1, 12, 1} : Date{d.year, d.month - 1, 1}; }

}  // namespace

// The sheet's statements filter by lists of ids whose length varies from call to call: a plan kept for
// the statement after a few calls can be far worse than one made for the lists at hand.
void TdmCompras::planesPorLlamada() { db().exec("set local plan_cache_mode = force_custom_plan"); }

TInfoCedula TdmCompras::obtenerCED_Compras(int empresaId, const std::string& lista_productos,
                                           const std::string& lista_sucursales, const DateTime& fini,
                                           const DateTime& ffin) {
    db::Result r = db().query(kCedulaLineas, empresaId, parseIdList(lista_productos), parseIdList(lista_sucursales),
                              fini, ffin, "C");
    return infoCedula(r.get<double>(0, 0), r.get<double>(0, 1));
}

TInfoCedula TdmCompras::obtenerCED_IEPS(int empresaId, const std::string& lista_productos,
                                        const std::string& lista_sucursales, const DateTime& fini,
                                        const DateTime& ffin) {
    db::Result r = db().query(kCedulaLineas, empresaId, parseIdList(lista_productos), parseIdList(lista_sucursales),
                              fini, ffin, "I");
    return infoCedula(r.get<double>(0, 0), r.get<double>(0, 1));
}

TInfoCedula TdmCompras::obtenerCED_Flete(int empresaId, const std::string& lista_productos,
                                         const std::string& lista_sucursales, const DateTime& fini,
                                         const DateTime& ffin) {
    db::Result r = db().query(kCedulaLineas, empresaId, parseIdList(lista_productos), parseIdList(lista_sucursales),
                              fini, ffin, "F");
    return infoCedula(r.get<double>(0, 0), r.get<double>(0, 1));
}

TInfoCedula TdmCompras::obtenerCED_OtrosCargos(int empresaId, const std::string& lista_productos,
                                               const std::string& lista_sucursales, const DateTime& fini,
                                               const DateTime& ffin) {
    db::Result r = db().query(kCedulaOtrosCargos, empresaId, parseIdList(lista_productos),
                              parseIdList(lista_sucursales), fini, ffin);
    return {r.get<double>(0, 0), r.get<double>(0, 1), 0};
}

TInfoCedula TdmCompras::obtenerCED_Inventario(int empresaId, const std::string& lista_productos,
                                              const std::string& lista_sucursales, const DateTime& fini,
                                              const DateTime& ffin) {
    db::Result r = db().query(kCedulaInventario, empresaId, parseIdList(lista_productos),
                              parseIdList(lista_sucursales), fini, ffin);
    return infoCedula(r.get<double>(0, 0), r.get<double>(0, 1));
}

TInfoCedula TdmCompras::obtenerCED_CapacidadTotal(int empresaId, const std::string& lista_productos,
                                                  const std::string& lista_sucursales, const DateTime& fini,
                                                  const DateTime& ffin) {
    db::Result r = db().query(kCedulaInventario, empresaId, parseIdList(lista_productos),
                              parseIdList(lista_sucursales), fini, ffin);
    return infoCedula(r.get<double>(0, 2), r.get<double>(0, 3));
}

TablePtr TdmCompras::obtenerCedulaCosto(int empresaId, int sucursalId, const std::string& lista_productos,
                                        const std::string& lista_sucursales, const DateTime& fechaini,
                                        const DateTime& fechafin, bool ProductoUnico, bool detalleProductos,
                                        bool detalleCompras, double iva, bool importedefinido,
                                        double sumaimportedef) {
    (void)iva;
    return guarded("Error en TdmCompras.obtenerCedulaCosto. ", [&] {
        std::vector<int32_t> productos = parseIdList(lista_productos), sucursales = parseIdList(lista_sucursales);
        db::Transaction tx(db());
        planesPorLlamada();
        const std::string jarreo = organisation::condicionJarreo(db(), settings(), empresaId);
        const Date ini = fechaini.date(), fin = fechafin.date();
        CargaAjustesCedula(empresaId, ini.year, lista_sucursales);

        FigurasCedula f;
        f.ventas = grupos(db().query(kCedulaVentas, empresaId, productos, sucursales, fechaini, fechafin, jarreo));
        f.ajuste = [&](int sucursal, int producto) {
            TAjusteCedula a = getAjusteCedula(empresaId, sucursal, producto, ini.month, ini.year);
            return std::pair{a.Litros, a.Importe};
        };
        const Date antIni = mesAnterior(primeroDeMes(ini)), antFinMes = mesAnterior(primeroDeMes(fin));
        const DateTime ai = DateTime::fromDate(antIni),
                       af = DateTime::fromDate(finDeMes(antFinMes.year, antFinMes.month));
        f.comprasMesAnterior = obtenerCED_Compras(empresaId, lista_productos, lista_sucursales, ai, af);
        f.iepsMesAnterior = obtenerCED_IEPS(empresaId, lista_productos, lista_sucursales, ai, af);
        f.fleteMesAnterior = obtenerCED_Flete(empresaId, lista_productos, lista_sucursales, ai, af);
        f.otrosCargosMesAnterior = obtenerCED_OtrosCargos(empresaId, lista_productos, lista_sucursales, ai, af);
        f.inventarioInicial = obtenerCED_Inventario(empresaId, lista_productos, lista_sucursales, ai, af);
        f.comprasMes = obtenerCED_Compras(empresaId, lista_productos, lista_sucursales, fechaini, fechafin);
        f.ieps = obtenerCED_IEPS(empresaId, lista_productos, lista_sucursales, fechaini, fechafin);
        f.flete = obtenerCED_Flete(empresaId, lista_productos, lista_sucursales, fechaini, fechafin);
        f.otrosCargos = obtenerCED_OtrosCargos(empresaId, lista_productos, lista_sucursales, fechaini, fechafin);
        f.inventarioFinal = obtenerCED_Inventario(empresaId, lista_productos, lista_sucursales, fechaini, fechafin);
        f.capacidadTotal = obtenerCED_CapacidadTotal(empresaId, lista_productos, lista_sucursales, fechaini, fechafin);
        if (detalleCompras || sucursalId > 0)
            f.compras = grupos(db().query(kCedulaDetalleCompras, empresaId, productos, sucursales, fechaini, fechafin));

        OpcionesCedula o{.unaSucursal = sucursalId > 0,
                         .productoUnico = ProductoUnico,
                         .detalleProductos = detalleProductos,
                         .detalleCompras = detalleCompras,
                         .importedefinido = importedefinido,
                         .sumaimportedef = sumaimportedef};
        auto t = std::make_shared<Table>(std::vector<Column>{{"concepto", FieldKind::String, 100},
                                                             {"litros", FieldKind::FMTBCD, 0, 15, 2},
                                                             {"importe", FieldKind::FMTBCD, 0, 15, 2},
                                                             {"precio", FieldKind::FMTBCD, 0, 15, 7},
                                                             {"solo_litros", FieldKind::Boolean},
                                                             {"ver_litros", FieldKind::Boolean},
                                                             {"dibujar_marco", FieldKind::Boolean},
                                                             {"formato_porcentaje", FieldKind::Boolean},
                                                             {"formato_hijo", FieldKind::Boolean}});
        for (const RenglonCedula& r : armaCedula(f, o))
            t->appendRow({Value(r.concepto), decimal(r.litros, 2), decimal(r.importe, 2),
                          r.precio ? decimal(*r.precio, 7) : Value(), Value(r.solo_litros), Value(r.ver_litros),
                          Value(r.dibujar_marco), Value(r.formato_porcentaje), Value(r.formato_hijo)});
        tx.commit();
        return t;
    });
}

std::string TdmCompras::validaCedulaCosto(int empresaId, const std::string& lista_productos,
                                          const std::string& lista_sucursales, const DateTime& fini,
                                          const DateTime& ffin) {
    std::vector<int32_t> productos = parseIdList(lista_productos), sucursales = parseIdList(lista_sucursales);
    auto recorta = [](std::string s) {
        size_t a = s.find_first_not_of(" \r\n\t"), b = s.find_last_not_of(" \r\n\t");
        return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
    };
    db::Transaction tx(db());
    planesPorLlamada();
    std::string cierres = db().value<std::string>(kValidaCierres, empresaId, sucursales, ffin);
    std::string lecturas = db().value<std::string>(kValidaLecturas, empresaId, productos, sucursales, ffin);
    db::Result c = db().query(kValidaCostos, empresaId, productos, sucursales, fini, ffin);
    std::string costos;
    if (c.rowCount()) {
        if (!c.get<bool>(0, 0)) costos = "No hay vigencias capturadas en el periodo\r\n";
        else if (std::string l = c.get<std::string>(0, 1); !l.empty())
            costos = "Faltan costos por capturar (vigencias):\r\n" + l + "\r\n";
    }
    tx.commit();
    std::vector<std::string> bloques;
    if (!cierres.empty()) bloques.push_back(recorta("Faltan cierres en las siguientes sucursales:\r\n" + cierres + "\r\n"));
    if (!lecturas.empty()) bloques.push_back(recorta("Faltan inventarios por capturar:\r\n" + lecturas + "\r\n"));
    if (!costos.empty()) bloques.push_back(recorta(costos));
    std::string r;
    for (const std::string& b : bloques) r += (r.empty() ? "" : "\r\n\r\n") + b;
    return r;
}

Dataset TdmCompras::obtenerPreciosBase(int empresaId, const std::string& lista_productos,
                                       const std::string& lista_sucursales, const DateTime& fini,
                                       const DateTime& ffin) {
    return guarded("Error en TdmCompras.obtenerPreciosBase ", [&] {
        return dataset(kPreciosBase, empresaId, parseIdList(lista_productos), parseIdList(lista_sucursales), fini, ffin);
    });
}

void TdmCompras::CalculaVentaSistema(int pid_empresa, int pid_sucursal, int pann, int pmes, int pid_producto,
                                     double& litroscalc, double& ventacalc) {
    litroscalc = 0;
    ventacalc = 0;
    guarded("Error en TdmCompras.CalculaVentaSistema. ", [&] {
        if (pmes < 1 || pmes > 12) throw Error("El mes " + std::to_string(pmes) + " no es válido.");
        db::Result r = db().query(kCedulaVentas, pid_empresa, std::vector<int32_t>{pid_producto},
                                  std::vector<int32_t>{pid_sucursal}, DateTime::fromDate({pann, pmes, 1}),
                                  DateTime::fromDate(finDeMes(pann, pmes)),
                                  organisation::condicionJarreo(db(), settings(), pid_empresa));
        if (r.rowCount()) {
            litroscalc = std::trunc(r.get<double>(0, 4));
            ventacalc = r.get<double>(0, 5);
        }
    });
}

// ---- Cost-sheet adjustments ----

namespace {

// The grid's products, by the lower-case description that names their fields.
constexpr const char* kCombustibles[] = {"magna", "premium", "diesel"};

std::string minusculas(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

std::string obtenerMesNombre(int mes) {
    static const char* const kMeses[] = {"ENERO", "FEBRERO", "MARZO",      "ABRIL",   "MAYO",      "JUNIO",
                                         "JULIO", "AGOSTO",  "SEPTIEMBRE", "OCTUBRE", "NOVIEMBRE", "DICIEMBRE"};
    return mes >= 1 && mes <= 12 ? kMeses[mes - 1] : "";
}

// A product described otherwise than magna, premium or diesel has no fields in the grid and is left out.
TablePtr TdmCompras::obtenerAjustesCedula(int empresa, int sucursal, int periodo) {
    return guarded("Error en TdmCompras.obtenerAjustesCedula. ", [&] {
        std::vector<Column> cols{{"mes", FieldKind::Integer}, {"mes_descripcion", FieldKind::String, 10}};
        for (const char* p : kCombustibles)
            for (const char* prefijo : {"producto_", "litros_", "importe_"})
                cols.push_back({std::string(prefijo) + p, *prefijo == 'p' ? FieldKind::Integer : FieldKind::Float});
        for (const char* c : {"empresa_id", "periodo", "sucursal_id"}) cols.push_back({c, FieldKind::Integer});
        for (const char* p : kCombustibles)
            for (const char* prefijo : {"litros_real_", "importe_real_"})
                cols.push_back({std::string(prefijo) + p, FieldKind::Float});
        auto t = std::make_shared<Table>(std::move(cols));

        db::Result productos = db().query(
            "select producto_id, coalesce(descripcion, '') from productos where empresa_id = $1 order by producto_id",
            empresa);
        auto esCombustible = [](const std::string& d) {
            for (const char* p : kCombustibles)
                if (d == p) return true;
            return false;
        };
        for (int mes = 1; mes <= 12; ++mes) {
            size_t i = t->appendRow(std::vector<Value>(t->columnCount()));
            t->set(i, "mes", mes);
            t->set(i, "mes_descripcion", obtenerMesNombre(mes));
            t->set(i, "empresa_id", empresa);
            t->set(i, "periodo", periodo);
            t->set(i, "sucursal_id", sucursal);
            for (size_t p = 0; p < productos.rowCount(); ++p) {
                std::string d = minusculas(productos.get<std::string>(p, 1));
                if (!esCombustible(d)) continue;
                t->set(i, "producto_" + d, productos.get<int>(p, 0));
                for (const char* prefijo : {"litros_", "importe_", "litros_real_", "importe_real_"})
                    t->set(i, prefijo + d, 0.0);
            }
        }
        db::Result ajustes = db().query(R"(
            select a.mes, a.producto_id, coalesce(pr.descripcion, ''), coalesce(a.litros, 0)::float8,
                   coalesce(a.importe, 0)::float8, coalesce(a.litros_real, 0)::float8, coalesce(a.importe_real, 0)::float8
              from ajustes_cedula a
              join productos pr on pr.empresa_id = a.empresa_id and pr.producto_id = a.producto_id
             where a.empresa_id = $1 and a.sucursal_id = $2 and a.periodo = $3
             order by a.mes)",
                                        empresa, sucursal, periodo);
        for (size_t a = 0; a < ajustes.rowCount(); ++a) {
            std::string d = minusculas(ajustes.get<std::string>(a, 2));
            int mes = ajustes.get<int>(a, 0);
            if (!esCombustible(d) || mes < 1 || mes > 12) continue;
            size_t i = static_cast<size_t>(mes - 1);
            Value producto = t->cell(i, "producto_" + d);
            if (producto.isNull() || producto.asInt() != ajustes.get<int>(a, 1)) continue;
            t->set(i, "litros_" + d, ajustes.get<double>(a, 3));
            t->set(i, "importe_" + d, ajustes.get<double>(a, 4));
            t->set(i, "litros_real_" + d, ajustes.get<double>(a, 5));
            t->set(i, "importe_real_" + d, ajustes.get<double>(a, 6));
        }
        return t;
    });
}

// Saves of one company, branch and year run one after the other, so two saves never leave the year twice.
void TdmCompras::GuardaAjustes(const Dataset& ds) {
    guarded("Error en TdmCompras.GuardaAjustes. ", [&] {
        size_t h = currentRow(*ds);
        Value empresa = ds->cell(h, "empresa_id"), sucursal = ds->cell(h, "sucursal_id"),
              periodo = ds->cell(h, "periodo");
        db::Transaction tx(db());
        db().exec("select pg_advisory_xact_lock(hashtext('ajustes_cedula'), hashtext($1::text || '/' || $2::text || '/' || $3::text))",
                  empresa, sucursal, periodo);
        db().exec("delete from ajustes_cedula where empresa_id = $1 and sucursal_id = $2 and periodo = $3", empresa,
                  sucursal, periodo);
        for (size_t i = 0; i < ds->rowCount(); ++i)
            for (const char* p : kCombustibles) {
                auto c = [&](const char* prefijo) { return ds->cell(i, std::string(prefijo) + p); };
                db().exec(R"(
                    insert into ajustes_cedula (empresa_id, sucursal_id, periodo, mes, producto_id, litros, importe,
                                                litros_real, importe_real)
                    values ($1, $2, $3, $4, $5, $6, $7, $8, $9))",
                          ds->cell(i, "empresa_id"), ds->cell(i, "sucursal_id"), ds->cell(i, "periodo"),
                          ds->cell(i, "mes"), c("producto_"), c("litros_"), c("importe_"), c("litros_real_"),
                          c("importe_real_"));
            }
        tx.commit();
    });
}

constexpr const char* kAjustesCedula = R"(
    select sucursal_id, coalesce(producto_id, 0), mes, periodo, coalesce(litros, 0)::float8, coalesce(importe, 0)::float8
      from ajustes_cedula
     where empresa_id = $1 and periodo = $2 and sucursal_id = any($3))";

void TdmCompras::CargaAjustesCedula(int empresa, int periodo, const std::string& listaSucursales) {
    prefixed("Error en TdmCompras.CargaAjustesCedula. ", [&] {
        ajustes_.clear();
        db::Result r = db().query(kAjustesCedula, empresa, periodo, parseIdList(listaSucursales));
        for (size_t i = 0; i < r.rowCount(); ++i)
            ajustes_[{r.get<int>(i, 0), r.get<int>(i, 1), r.get<int>(i, 2), r.get<int>(i, 3)}] =
                TAjusteCedula{r.get<double>(i, 4), r.get<double>(i, 5)};
    });
}

TAjusteCedula TdmCompras::getAjusteCedula(int empresa, int sucursal, int producto, int mes, int periodo) const {
    (void)empresa;
    auto it = ajustes_.find({sucursal, producto, mes, periodo});
    return it == ajustes_.end() ? TAjusteCedula{} : it->second;
}

// ---- Purchase reports ----

namespace {

// Company $1, branch $2, supplier $3, user $4, period $5..$6. Lines of a visible branch grouped by
// price, amount, IEPS and rate; a group without litres divides by 1.
const std::string kListadoEmbarques = R"(
    with f as (
        select f.* from facturas_compras f
         where f.empresa_id = $1 and coalesce(f.estatus, '') <> 'CAN' and f.fecha_factura between $5::date and $6::date
           and ($3 = 0 or f.proveedor_id = $3)
           and )" + security::userBranchFilter("f.sucursal_id", {.sucursal = 2, .empresa = 1, .usuario = 4}) + R"()
    select f.serie, f.fecha_vencimiento, f.fecha_factura as fecha, s.nombre as sucursal,
           pr.descripcion as producto_descripcion, f.numero_factura, g.litros::numeric(18,4) as litros,
           ((g.importe - g.ieps) / case when g.litros > 0 then g.litros else 1 end)::numeric(18,8) as costo,
           (g.importe - g.ieps)::numeric(18,4) as importe, f.iva_productos, f.ieps, fl.flete::numeric(18,4) as flete,
           f.iva_flete, f.retencion_flete, f.total,
           (f.total - f.iva_productos - f.iva_flete + f.retencion_flete)::numeric(18,4) as "Ant",
           ((f.total - f.iva_productos - f.iva_flete + f.retencion_flete)
               / case when g.litros > 0 then g.litros else 1 end)::numeric(18,8) as "Unitario",
           e.descripcion as estatus_descripcion, p.descripcion as proveedor, g.m3::numeric(18,6) as m3,
           g.precio_unitario, fl.cuota_flete::numeric(18,8) as cuota_flete, g.cuota_ieps
      from f
      join (select d.factura_id, d.precio_unitario, d.cuota_ieps, sum(d.litros) as litros, sum(d.m3) as m3,
                   sum(d.importe) as importe, sum(d.ieps) as ieps
              from facturas_compras_det d
             where d.factura_id in (select factura_id from f) and d.tipo_concepto in ('P', 'S')
               and )" + security::userBranchFilter("d.sucursal_id", {.sucursal = 2, .empresa = 1, .usuario = 4}) + R"(
             group by d.factura_id, d.precio_unitario, d.importe, d.ieps, d.cuota_ieps) g on g.factura_id = f.factura_id
      left join (select d.factura_id, sum(d.importe) as flete, sum(d.precio_unitario) as cuota_flete
                   from facturas_compras_det d
                  where d.factura_id in (select factura_id from f) and d.tipo_concepto = 'F'
                  group by d.factura_id) fl on fl.factura_id = f.factura_id
      left join sucursales s on s.sucursal_id = f.sucursal_id
      left join productos pr on pr.producto_id = f.producto_id
      left join proveedores p on p.proveedor_id = f.proveedor_id
      left join lateral (
          select e.descripcion from estatus e
           where e.modulo_id = 'FAC' and e.estatus_id = f.estatus and e.estatus = 'AC'
           limit 1) e on true
     order by pr.descripcion, f.fecha_factura)";

// Company $1, branch $2, supplier $3, product $4, date kind $5, period $6..$7, state $8.
constexpr const char* kFacturasPagadasPendientes = R"(
    select f.tipo, s.nombre as sucursal, p.descripcion as proveedor, f.numero_factura, f.momento as fecha_captura,
           f.fecha_factura, f.fecha_vencimiento, pr.descripcion as producto, l.m3, l.litros, f.subtotal,
           f.iva_productos, f.ieps, fl.importe as flete, f.iva_flete, f.retencion_flete, f.total, ap.aplicacion_id,
           ap.clave_cuenta, ap.descripcion, ap.fecha_aplicacion,
           case when ap.fecha_aplicacion is not null then ab.fecha end as fecha_abono,
           (case when f.estatus = 'APL' and c.saldo = 0 then 'PAGADA'
                 when f.estatus = 'APL' then 'PAGADA PARCIAL'
                 else 'PENDIENTE' end)::varchar(15) as estatus,
           coalesce(c.saldo, f.total, 0) as saldo, f.total - coalesce(c.saldo, f.total, 0) as pago_aplicado,
           case when f.total = 0 then 0
                else (f.iva_flete + f.iva_productos)
                     - (f.iva_flete + f.iva_productos) * coalesce(c.saldo, f.total, 0) / f.total end as iva_pagado,
           case when f.total = 0 then 0
                else (f.iva_flete + f.iva_productos) * coalesce(c.saldo, f.total, 0) / f.total end as iva_x_pagar
      from facturas_compras f
      left join facturas_compras_det l on l.factura_id = f.factura_id and l.tipo_concepto in ('P', 'S')
      left join facturas_compras_det fl on fl.factura_id = f.factura_id and fl.tipo_concepto = 'F'
      left join productos pr on pr.producto_id = l.producto_id
      left join sucursales s on s.sucursal_id = f.sucursal_id
      left join proveedores p on p.proveedor_id = f.proveedor_id
      left join lateral (
          select d.saldo from emb_documentos d
           where d.empresa_id = f.empresa_id and d.referencia_id = f.factura_id
           order by (coalesce(d.estatus, '') = 'CAN'), d.documento_cxp_id desc
           limit 1) c on true
      left join lateral (
          select a.aplicacion_id, cb.clave_cuenta, ad.descripcion, a.fecha_aplicacion, ad.documento_cxp_id as abono
            from emb_aplicaciones a
            join emb_aplicaciones_doctos la on la.aplicacion_id = a.aplicacion_id and la.naturaleza = 'A'
                                          and la.tipo_aplicacion = 'A'
            join emb_documentos ad on ad.documento_cxp_id = la.documento_cxp_id
            left join cuentas_bancarias cb on cb.cuenta_bancaria_id = ad.cuenta_bancaria_id
           where a.aplicacion_id = (
                 select max(lc.aplicacion_id) from emb_aplicaciones_doctos lc
                   join emb_aplicaciones ac on ac.aplicacion_id = lc.aplicacion_id and ac.estatus = 'AC'
                   join emb_documentos dc on dc.documento_cxp_id = lc.documento_cxp_id
                  where dc.empresa_id = f.empresa_id and dc.referencia = f.referencia and dc.tipo = 'C'
                    and coalesce(dc.estatus, '') <> 'CAN')) ap on true
      left join lateral (
          select ad.fecha
            from emb_aplicaciones_doctos la
            join emb_documentos ad on ad.documento_cxp_id = la.documento_cxp_id
           where la.naturaleza = 'A' and la.tipo_aplicacion = 'A'
             and la.aplicacion_id = (
                 select max(lc.aplicacion_id) from emb_aplicaciones_doctos lc
                   join emb_documentos dc on dc.documento_cxp_id = lc.documento_cxp_id
                  where dc.empresa_id = f.empresa_id and dc.referencia = f.referencia and dc.tipo = 'C')
           order by (ad.documento_cxp_id = ap.abono) desc, ad.documento_cxp_id
           limit 1) ab on true
     where f.empresa_id = $1 and coalesce(f.estatus, '') <> 'CAN'
       and ($3 <= 0 or f.proveedor_id = $3) and ($2 <= 0 or f.sucursal_id = $2)
       and ($4 <= 0 or exists (select 1 from facturas_compras_det x
                                where x.factura_id = f.factura_id and x.tipo_concepto in ('P', 'S') and x.producto_id = $4))
       and case $5 when 1 then f.fecha_factura between $6::date and $7::date
                   when 2 then f.fecha_vencimiento between $6::date and $7::date
                   when 3 then ap.fecha_aplicacion::date between $6::date and $7::date
                   else false end
       and case $8 when 'APL' then f.estatus = 'APL' when 'PEN' then coalesce(f.estatus, '') <> 'APL' else true end
     order by s.nombre, p.descripcion, f.numero_factura)";

}  // namespace

Dataset TdmCompras::obtenerListadoEmbarques(int empresaId, int sucursalId, int proveedorId, int usuarioId,
                                            const DateTime& fechaini, const DateTime& fechafin) {
    return guarded("Error en TdmCompras.obtenerListadoEmbarques ", [&] {
        visibleUser(usuarioId);
        return dataset(kListadoEmbarques, empresaId, sucursalId, proveedorId, usuarioId, fechaini, fechafin);
    });
}

Dataset TdmCompras::obtenerRepFacturasPagadasPendientes(int empresaId, int sucursalId, int proveedorId,
                                                        int productoId, int tipoFecha, const DateTime& fechaini,
                                                        const DateTime& fechafin, const std::string& estado) {
    return guarded("Error en TdmCompras.obtenerRepFacturasPagadasPendientes ", [&] {
        return dataset(kFacturasPagadasPendientes, empresaId, sucursalId, proveedorId, productoId, tipoFecha,
                       fechaini, fechafin, estado);
    });
}

// ---- Invoice attachments ----

namespace {

bool tieneControl(const std::string& s) {
    for (unsigned char c : s)
        if (c < 0x20 || c == 0x7f) return true;
    return false;
}

// The server builds the name the client stores the file under, so neither part may leave its folder.
void validaSerieFolio(const std::string& serie, const std::string& folio) {
    for (const std::string* s : {&serie, &folio})
        if (s->find_first_of("/\\:") != std::string::npos || s->find("..") != std::string::npos || tieneControl(*s))
            throw Error("La serie y el folio no pueden llevar \"/\", \"\\\", \":\", \"..\" ni caracteres de control.");
}

// The user's file name without its folders (after the last backslash or colon).
std::string nombreSinCarpetas(const std::string& ruta) {
    size_t p = ruta.find_last_of("\\:");
    std::string nombre = p == std::string::npos ? ruta : ruta.substr(p + 1);
    if (nombre.empty() || nombre == "." || nombre == ".." || nombre.find('/') != std::string::npos ||
        tieneControl(nombre))
        throw Error("El nombre del archivo " + nombre + " no es válido.");
    return nombre;
}

constexpr const char* kDelAdjunto =
    "empresa_id = $1 and sucursal_id = $2 and serie = $3 and folio = $4";

}  // namespace

std::string TdmCompras::archAdjuntoSEL(int peEmpresa, int peSucursal, const std::string& peSerie,
                                       const std::string& peFolio) {
    return guarded("TdmCompras.archAdjuntoSEL ", [&] {
        db::Result r = db().query(std::string("select usernombarchivo, servrutaarchivo from facturas_compras_adjuntos where ") +
                                      kDelAdjunto + " order by renglon",
                                  peEmpresa, peSucursal, peSerie, peFolio);
        if (r.rowCount() == 0) return std::string();
        std::string texto = std::to_string(r.rowCount()) + "|";
        for (size_t i = 0; i < r.rowCount(); ++i)
            texto += r.get<std::string>(i, 0) + "|" + r.get<std::string>(i, 1) + "|";
        return texto;
    });
}

bool TdmCompras::archAdjuntoINS(int peEmpresa, int peSucursal, const std::string& peSerie, const std::string& peFolio,
                                const std::string& peNomArchivo, int peUsuarioId, const std::string& peFecha) {
    return guarded("TdmCompras.archAdjuntoINS ", [&] {
        validaSerieFolio(peSerie, peFolio);
        std::string nombre = nombreSinCarpetas(peNomArchivo);
        db::Transaction tx(db());
        int64_t renglon = db::nextCode(db(), "facturas_compras_adjuntos", "renglon", kDelAdjunto, peEmpresa, peSucursal,
                                       peSerie, peFolio);
        db().exec(R"(
            insert into facturas_compras_adjuntos (empresa_id, sucursal_id, serie, folio, renglon, servrutaarchivo,
                                                   servnombarchivo, usernombarchivo, cargausuario, cargafecha)
            values ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10))",
                  peEmpresa, peSucursal, peSerie, peFolio, renglon,
                  "\\" + std::to_string(peEmpresa) + "\\" + std::to_string(peSucursal) + "\\",
                  "(" + peSerie + "-" + peFolio + ")" + nombre, nombre, peUsuarioId, peFecha);
        tx.commit();
        return true;
    });
}

std::string TdmCompras::archAdjuntoDEL(int peEmpresa, int peSucursal, const std::string& peSerie,
                                       const std::string& peFolio, const std::string& peNomArchivo) {
    return guarded("TdmCompras.archAdjuntoDEL ", [&] {
        db::Transaction tx(db());
        std::string nombre = servidorDelAdjunto(peEmpresa, peSucursal, peSerie, peFolio, peNomArchivo);
        db().exec(std::string("delete from facturas_compras_adjuntos where ") + kDelAdjunto + " and usernombarchivo = $5",
                  peEmpresa, peSucursal, peSerie, peFolio, peNomArchivo);
        tx.commit();
        return nombre;
    });
}

std::string TdmCompras::archAdjuntoGET(int peEmpresa, int peSucursal, const std::string& peSerie,
                                       const std::string& peFolio, const std::string& peNomArchivo) {
    return guarded("TdmCompras.archAdjuntoGET ",
                   [&] { return servidorDelAdjunto(peEmpresa, peSucursal, peSerie, peFolio, peNomArchivo); });
}

std::string TdmCompras::servidorDelAdjunto(int empresa, int sucursal, const std::string& serie,
                                           const std::string& folio, const std::string& nombre) {
    return db()
        .value<std::optional<std::string>>(
            std::string("select coalesce(servnombarchivo, '') from facturas_compras_adjuntos where ") + kDelAdjunto +
                " and usernombarchivo = $5 order by renglon limit 1",
            empresa, sucursal, serie, folio, nombre)
        .value_or("");
}

const SentenciasCedula& sentenciasCedula() {
    static const SentenciasCedula s{kCedulaVentas,      kCedulaDetalleCompras, kCedulaLineas,  kCedulaOtrosCargos,
                                    kCedulaInventario,  kAjustesCedula,        kValidaCierres, kValidaLecturas,
                                    kValidaCostos};
    return s;
}

void publishCompras(rpc::Registry& r) {
    using catalogs::Arg;
    namespace answer = catalogs::answer;
    auto facturas = rpc::Provider::make("dspFacturas", R"(
        select * from facturas_compras
         where factura_id = :factura_id and empresa_id = :empresa_id and sucursal_id = :sucursal_id)",
                                        "facturas_compras");
    facturas->key({"factura_id"})
        .keyOnly()
        .detail({.field = "qryFacturaDetalle",
                 .sql = "select * from facturas_compras_det where factura_id = :factura_id order by renglon",
                 .table = "facturas_compras_det",
                 .keys = {"factura_id", "renglon"}});
    auto documentos = rpc::Provider::make(
        "dspDocumentosEMB", "select * from emb_documentos where documento_cxp_id = :documento_cxp_id", "emb_documentos");
    documentos->key({"documento_cxp_id"}).keyOnly();
    // One template row; no method reads it.
    auto tipos = rpc::Provider::make("dspTiposFactura", R"(
        select 0 as origen_id, ''::varchar(100) as descripcion_origen, ''::varchar(5) as clave_origen, 0 as tipo)",
                                     "");
    tipos->readOnly();
    r.module<TdmCompras>("TdmCompras")
        .closeSessionOnCreate()
        .method("NextIdFactura", &TdmCompras::NextIdFactura)
        .method("ExisteFacturaProveedor", &TdmCompras::ExisteFacturaProveedor,
                {"empresa", "proveedor", "serie", "folio", "numero_factura"})
        .method("recuperarFacturaID", &TdmCompras::recuperarFacturaID,
                {"empresa", "proveedor", "serie", "folio", "numero_factura"})
        .described(catalogs::describe({"ExisteReferenciaFactura",
                                       {{"folio", Arg::String}, {"serie", Arg::String},
                                        {"numero_factura", Arg::String}},
                                       R"(
            select 1 from facturas_compras
             where folio = $1 and serie = $2 and numero_factura = $3 and factura_id > 0
             limit 1)", answer::found, "TdmCompras.ExisteReferenciaFactura "}))
        .described(catalogs::describe({"obtenerEstatusFactura",
                                       {{"empresaId", Arg::Integer}, {"sucursalId", Arg::Integer},
                                        {"facturaId", Arg::Integer}},
                                       R"(
            select estatus from facturas_compras where empresa_id = $1 and sucursal_id = $2 and factura_id = $3)",
                                       answer::text(""), "TdmCompras.obtenerEstatusFactura "}))
        .method("obtenerFacturas", &TdmCompras::obtenerFacturas,
                {"empresa", "sucursal", "usuario", "fechaini", "fechafin", "listaEstatus", "aplicacionId"})
        .method("obtenerFacturasPmx", &TdmCompras::obtenerFacturasPmx,
                {"empresa", "sucursal", "usuario", "fechaini", "fechafin", "listaEstatus", "aplicacionId"})
        .method("obtenerFacturasXml", &TdmCompras::obtenerFacturasXml,
                {"empresa", "sucursal", "usuario", "fechaini", "fechafin", "VerTodas", "aplicacionId"})
        .method("obtenerFacturasTipo", &TdmCompras::obtenerFacturasTipo)
        .method("obtenerRemisionesTipos", &TdmCompras::obtenerRemisionesTipos)
        .method("obtenerTiposImportacionFacturas", &TdmCompras::obtenerTiposImportacionFacturas)
        .method("obtenerInfoConceptofactura", &TdmCompras::obtenerInfoConceptofactura,
                {"empresa", "sucursal", "proveedor", "concepto", "fecha", "descripcion", "factura_concepto", "producto",
                 "ieps", "Precio", "costom3", "flete", "tipo", "descripcionProducto"})
        .method("obtenerInfoConceptofacturaFlt", &TdmCompras::obtenerInfoConceptofacturaFlt,
                {"empresa", "concepto", "producto_descripcion", "factura_concepto"})
        .method("asignarXML", &TdmCompras::asignarXML, {"facturas", "empresa", "usuario"})
        .method("CambiarEstatusFactura", &TdmCompras::CambiarEstatusFactura,
                {"empresa", "usuario", "factura", "modulo", "estatusAnt", "estatusNew", "observaciones"})
        .method("CancelarFactura", &TdmCompras::CancelarFactura,
                {"empresa", "usuario", "factura", "modulo", "estatusAnt", "estatusNew", "observaciones"})
        .method("obtenerParametro", &TdmCompras::obtenerParametro, {"clave", "empresa_id"})
        .method("ImportarFacturas", &TdmCompras::ImportarFacturas,
                {"dstFacturas", "dstDetalle", "modulo", "proceso", "subproceso", "estatusActual", "usuarioId"})
        .method("RegistraDocumento", &TdmCompras::RegistraDocumento, {"ds", "usuarioId", "FechaTrabajo"})
        .method("ActualizaDocumento", &TdmCompras::ActualizaDocumento, {"ds", "usuarioId", "documentoId"})
        .method("InsertaDocumentoCxP", &TdmCompras::InsertaDocumentoCxP,
                {"serie", "folio", "proveedor_id", "empresa_id", "sucursal_id", "fecha", "fecha_vencimiento",
                 "referencia", "descripcion", "conceptoCxP", "subtotal", "iva", "retencion", "ieps", "Importe", "saldo",
                 "origen", "proceso", "referencia_id", "estatus", "producto_Id", "descripcion_producto", "aplicable",
                 "usuario", "FechaTrabajo"})
        .method("InsertaDocumentoCxP_Dataset", &TdmCompras::InsertaDocumentoCxP_Dataset, {"ds"})
        .method("InsertaMovimientoCxP", &TdmCompras::InsertaMovimientoCxP,
                {"documento_cxp_id", "proveedor_id", "empresa_id", "sucursal_id", "fecha", "cargos", "abonos",
                 "saldo_documento", "tipo_movto", "aplicacion_id"})
        .method("obtenerDocumentos", &TdmCompras::obtenerDocumentos,
                {"fechaini", "fechafin", "empresaId", "sucursalId", "proveedorId"})
        .method("obtenerDocumentosTraspasados", &TdmCompras::obtenerDocumentosTraspasados,
                {"fechaini", "fechafin", "empresaId", "sucursalId", "proveedorId"})
        .method("obtenerEstatusDocumento", &TdmCompras::obtenerEstatusDocumento,
                {"empresaId", "sucursalId", "documentoId"})
        .method("documentoAplicado", &TdmCompras::documentoAplicado, {"documento_cxp_id"})
        .method("obtenerCargosPorAplicar", &TdmCompras::obtenerCargosPorAplicar,
                {"empresa_id", "sucursal_id", "proveedor_id", "fecha"})
        .method("obtenerAbonosPorAplicar", &TdmCompras::obtenerAbonosPorAplicar,
                {"empresa_id", "sucursal_id", "proveedor_id", "fecha"})
        .method("obtenerCargosAplicados", &TdmCompras::obtenerCargosAplicados, {"empresa_id", "proveedor_id", "fecha"})
        .method("obtenerAbonosAplicados", &TdmCompras::obtenerAbonosAplicados, {"empresa_id", "proveedor_id", "fecha"})
        .method("aplicarMovtos", &TdmCompras::aplicarMovtos,
                {"cargos", "abonos", "empresa_id", "sucursal_id", "proveedor_id", "usuarioId", "fecha_aplicacion"})
        .method("desaplicarMovtos", &TdmCompras::desaplicarMovtos, {"aplicadion_id", "usuarioId", "fecha_movto"})
        .method("obtenerAplicaciones", &TdmCompras::obtenerAplicaciones,
                {"empresa_id", "sucursal_id", "proveedor_id", "fecha"})
        .method("obtenerEstatusAplicacion", &TdmCompras::obtenerEstatusAplicacion, {"aplicacion_id"})
        .method("CancelarDocumento", &TdmCompras::CancelarDocumento,
                {"empresaId", "doctoCxP", "proveedorId", "sucursalId", "usuario", "tipo", "concepto", "origen",
                 "referencia", "Importe", "fecha", "FechaTrabajo"})
        .method("validarFacturasRemisiones", &TdmCompras::validarFacturasRemisiones,
                {"factura", "remision", "empresa", "usuario", "estatusAntFac", "estatusActFac", "estatusAntRem",
                 "estatusActRem", "observaciones", "FechaTrabajo", "conceptoCxP", "producto_Id", "tipoRem"})
        .method("InvalidarFacturaRemision", &TdmCompras::InvalidarFacturaRemision,
                {"factura", "remision", "empresa", "usuario", "estatusAntFac", "estatusActFac", "estatusAntRem",
                 "estatusActRem", "FechaTrabajo"})
        .method("obtenerFacturasRemisionesValidadas", &TdmCompras::obtenerFacturasRemisionesValidadas,
                {"empresa", "sucursal", "FecInicial", "FecFinal"})
        .method("CancelarDocumentoTrasp", &TdmCompras::CancelarDocumentoTrasp,
                {"empresaId", "doctoCxP", "proveedorId", "sucursalId", "usuario", "referenciaId", "tipo", "concepto",
                 "origen", "referencia", "proceso", "Importe", "fecha", "FechaTrabajo"})
        .method("obtenerCedulaCosto", &TdmCompras::obtenerCedulaCosto,
                {"empresaId", "sucursalId", "lista_productos", "lista_sucursales", "fechaini", "fechafin",
                 "ProductoUnico", "detalleProductos", "detalleCompras", "iva", "importedefinido", "sumaimportedef"})
        .method("validaCedulaCosto", &TdmCompras::validaCedulaCosto,
                {"empresaId", "lista_productos", "lista_sucursales", "fini", "ffin"})
        .method("obtenerPreciosBase", &TdmCompras::obtenerPreciosBase,
                {"empresaId", "lista_productos", "lista_sucursales", "fini", "ffin"})
        .method("CalculaVentaSistema", &TdmCompras::CalculaVentaSistema,
                {"pid_empresa", "pid_sucursal", "pann", "pmes", "pid_producto", "litroscalc", "ventacalc"})
        .method("obtenerAjustesCedula", &TdmCompras::obtenerAjustesCedula, {"empresa", "sucursal", "periodo"})
        .method("GuardaAjustes", &TdmCompras::GuardaAjustes, {"ds"})
        .method("obtenerListadoEmbarques", &TdmCompras::obtenerListadoEmbarques,
                {"empresaId", "sucursalId", "proveedorId", "usuarioId", "fechaini", "fechafin"})
        .method("obtenerRepFacturasPagadasPendientes", &TdmCompras::obtenerRepFacturasPagadasPendientes,
                {"empresaId", "sucursalId", "proveedorId", "productoId", "tipoFecha", "fechaini", "fechafin", "estado"})
        .method("archAdjuntoSEL", &TdmCompras::archAdjuntoSEL, {"peEmpresa", "peSucursal", "peSerie", "peFolio"})
        .method("archAdjuntoINS", &TdmCompras::archAdjuntoINS,
                {"peEmpresa", "peSucursal", "peSerie", "peFolio", "peNomArchivo", "peUsuarioId", "peFecha"})
        .method("archAdjuntoDEL", &TdmCompras::archAdjuntoDEL,
                {"peEmpresa", "peSucursal", "peSerie", "peFolio", "peNomArchivo"})
        .method("archAdjuntoGET", &TdmCompras::archAdjuntoGET,
                {"peEmpresa", "peSucursal", "peSerie", "peFolio", "peNomArchivo"})
        .provider(facturas)
        .provider(documentos)
        .provider(tipos);
}

}  // namespace zf::purchases
