// TdmRequisiciones: warehouse ("A") and purchase ("C") requisitions of the consumption centres, moved
// through the company's "INA" and "INC" flows.
#include "inventory/requisiciones.h"

#include "catalogs/nombresocio.h"
#include "core/cantidades.h"
#include "core/decimal.h"
#include "db/connection.h"
#include "db/insert.h"
#include "inventory/condiciondatos.h"
#include "inventory/kardex.h"
#include "inventory/requisicion.h"
#include "inventory/salidas.h"
#include "inventory/tiposmovtosalmacen.h"
#include "organisation/bitacora.h"
#include "organisation/flujo.h"
#include "rpc/provider.h"
#include "rpc/registry.h"
#include "security/userbranchfilter.h"
#include "rpc/companyreach.h"

namespace zf::inventory {

namespace {

// Tells the shared flow code how to find and move a requisition. ProcesarRequisiciones and
// AfectarRequisicion both pass it, and its change message is the one the direct steps raise, so a
// user reads the same text whichever way the step was run.
const organisation::DocumentoFlujo kRequisicion{.tabla = "inventarios.inv_requisiciones",
                                                .llave = "requisicion_id",
                                                .estatus = "estatus",
                                                .mensajeCambio = kRequisicionCambiada,
                                                .sucursal = "sucursal_id"};

// Returned as the result text of ProcesarRequisiciones rather than raised, because it reports rows
// left out of a batch and not a batch that failed.
constexpr const char* kHayCambiadas = "Hay requisiciones que ya han cambiado de estatus, esas no se procesaron";

// Empty dates are stored as null; a client may send the zero date for one.
std::string fecha(int n) { return "nullif($" + std::to_string(n) + "::timestamp, '1899-12-30')"; }
// The braces are the placeholder of db::Insert expressions, whereas fecha(n) serves statements
// with numbered parameters: fecha(6) gives "nullif($6::timestamp, '1899-12-30')". Both must treat
// the zero date alike, or a saved and an edited requisition would store an empty date differently.
constexpr const char* kFecha = "nullif({}::timestamp, '1899-12-30')";  // the same, as an insert's expression

// `destino` brings its own colon and space, as in "Almacén: ". The blank lines at the end separate
// two of these messages when guardarRequisiciones joins the one of the warehouse requisition and
// the one of the purchase requisition.
std::string texto(const std::string& destino, const std::string& sucursal, const std::string& numero) {
    return "Se generó la siguiente requisición a " + destino + "\n\r   Sucursal: " + sucursal +
           "\n\r   No. de Requisición: " + numero + "\n\r\n\r";
}

// The series runs by branch and kind, so a warehouse and a purchase requisition of one branch may
// both be 00001. Call it inside the transaction that inserts the header: the lock on the series
// must last until the new number is stored.
std::string siguienteNumero(db::Connection& c, int sucursal, const std::string& tipo) {
    return siguienteConsecutivo(c, "inventarios.inv_requisiciones", "sucursal_id = $1 and tipo = $2",
                                {db::toParam(sucursal), db::toParam(tipo)});
}

// The headers of the lists and the authorisation sheet, with their descriptions.
const std::string kJoinsEncabezado = R"(
      left join sucursales s on s.sucursal_id = r.sucursal_id
      left join inventarios.inv_centros_consumo cc on cc.centro_consumo_id = r.centro_consumo_id
      left join inventarios.inv_almacenes a on a.almacen_id = r.almacen_id
      left join estatus e on e.modulo_id = 'IN' || r.tipo and e.estatus_id = r.estatus
      left join usuarios u on u.usuario_id = r.usuario_captura)";

// `extra` is spliced between two columns, so it must be empty or end in a comma, as "r.tipo,"
// does. The text stops after the joins; the caller appends the where clause, which can use the
// alias r and the aliases of kJoinsEncabezado.
std::string columnasEncabezado(const std::string& extra) {
    return R"(
    select r.requisicion_id, r.sucursal_id, s.nombre as sucursal, r.consecutivo, r.folio,
           cc.descripcion as centro_consumo, )" + extra + R"( a.descripcion as almacen, r.fecha_movimiento,
           r.fecha_entrega, r.estatus, r.subtotal_estimado, r.iva_estimado, r.total_estimado,
           e.descripcion as estatus_desc, r.momento, u.nombre as usuario, r.observaciones, r.almacen_id,
           r.centro_consumo_id
      from inventarios.inv_requisiciones r)" + kJoinsEncabezado;
}

// Company, dates by day, and the branch rule with the application: $1 company, $2 branch, $3 user,
// $4 and $5 the period, $6 the application.
const std::string kFiltroLista =
    " where r.empresa_id = $1 and r.fecha_movimiento >= $4::date and r.fecha_movimiento < $5::date + 1 and " +
    security::userBranchFilter("r.sucursal_id", {.sucursal = 2, .empresa = 1, .usuario = 3, .aplicacion = 6});

// The status of a process's sheet: $7 kind, $8 module, $9 process, $10 sub-process.
std::string filtroProceso(bool soloNoProtegidos) {
    // Shows the requisitions waiting for the process together with those it has already moved on.
    // The first test compares with a scalar subquery, so the four keys must lead to one
    // configuration row at most; with none it yields null and the second test decides. The second
    // ignores the sub-process and uses `in`, since a process may lead to several statuses. With
    // `soloNoProtegidos`, next statuses marked as protected, or with no mark at all, are left out.
    return R"( and r.tipo = $7
       and (r.estatus = (select cp.estatus_actual from configuracion_procesos cp
                          where cp.empresa_id = $1 and cp.modulo_id = $8 and cp.proceso_id = $9
                            and cp.subproceso_id = $10)
            or r.estatus in (select cp.estatus_siguiente from configuracion_procesos cp
                              where cp.empresa_id = $1 and cp.modulo_id = $8 and cp.proceso_id = $9)" +
           std::string(soloNoProtegidos ? " and not cp.protegido" : "") + "))";
}

// The authorisation sheet: $1 company, $2 branch, $3 user, $4 process, $5 the cut-off day (whole).
const std::string kFiltroAutorizacion =
    " where r.empresa_id = $1 and " +
    security::userBranchFilter("r.sucursal_id", {.sucursal = 2, .empresa = 1, .usuario = 3}) + R"(
       and r.estatus in (select cp.estatus_actual from configuracion_procesos cp
                          where cp.empresa_id = $1 and cp.modulo_id = 'IN' || r.tipo and cp.proceso_id = $4
                            and cp.activo)
       and r.fecha_movimiento < $5::date + 1)";

// A purchase-sheet line: its supplier, price and unit come from `proveedor`, `precio` and `unidad`.
std::string lineaCompra(const std::string& proveedor, const std::string& precio, const std::string& unidad,
                        const std::string& fuente, const std::string& donde) {
    // Both halves of kHojaCompra come from this text, which keeps their columns equal in number,
    // order and type for the union. `fuente` stands before the joins that use `proveedor` and
    // `unidad`, because those expressions may refer to the alias it introduces. `donde` goes after
    // the complete where clause and must start with " and ". The purchase quantity is rounded up
    // to whole units: 25 pieces in boxes of 12 give 3 boxes. An equivalence of 1 keeps the
    // quantity as it is, decimals included, and a missing one gives 0.
    return R"(
    select 'N'::varchar(1) as seleccionado, d.*, umc.abreviatura as umconsumo_abreviatura,
           umc.descripcion as umconsumo_descripcion, r.estatus as estatus_req, ar.descripcion as articulo,
           ar.iva as porc_iva_1, )" + proveedor + R"( as proveedor_id, )" + precio + R"( as precio_compra,
           left()" + catalogs::nombrePartesRecortadas("pv") + R"(, 100) as proveedor_descripcion,
           case when uc.equivalencia_unidad_consumo = 1 then d.cantidad
                when uc.equivalencia_unidad_consumo > 0 then ceil(d.cantidad / uc.equivalencia_unidad_consumo)
                else 0 end as cantidad_compra,
           umk.abreviatura as umcompra_abreviatura, umk.descripcion as umcompra_descripcion,
           umk.unidad_medida_id as umcompra_id, a.descripcion as almacen
      from inventarios.inv_requisiciones_det d
      join inventarios.inv_requisiciones r on r.requisicion_id = d.requisicion_id
      left join inventarios.inv_articulos ar on ar.articulo_id = d.articulo_id
      left join unidades_medida umc on umc.unidad_medida_id = ar.unidad_med_consumo
      left join inventarios.inv_almacenes a on a.almacen_id = r.almacen_id)" + fuente + R"(
      left join clientes pv on pv.cliente_id = )" + proveedor + R"(
      left join inventarios.inv_articulos_unidades_compra uc
             on uc.articulo_id = d.articulo_id and uc.unidad_compra_id = )" + unidad + R"(
      left join unidades_medida umk on umk.unidad_medida_id = )" + unidad + kFiltroLista + filtroProceso(false) +
           donde;
}

// The first half prices lines not yet quoted from the article's priority-1 supplier in the
// requisition's company; the second takes supplier, price and unit from the quoted line itself. A
// null `cotizado` counts as not quoted, so a line falls in one half only. The lateral join is a
// left join, so a line without such a supplier still shows, and its limit keeps a line from
// appearing twice. This constant must stay below kFiltroLista: strings at this level are built in
// the order they are defined, and this one reads it.
const std::string kHojaCompra =
    lineaCompra("ap.proveedor_id", precioEfectivo("ap"), "ap.unidad_medida_id", R"(
      left join lateral (select * from inventarios.inv_articulos_proveedores x
                          where x.articulo_id = d.articulo_id and x.empresa_id = r.empresa_id and x.prioridad = 1
                          limit 1) ap on true)", " and not coalesce(d.cotizado, false)") +
    " union" +
    lineaCompra("d.proveedor_oc", "d.preciou_estimado", "d.unidad_medida_id", "", " and d.cotizado");

// The quotation rows of base_cotizacionarticulo and cotizacionxarticulo, which the client quotes on.
const std::vector<std::string_view> kColumnasCotizacion = {
    "calcantidadequiv", "proveedor_descripcion", "cantidad_compra", "umcompra_id", "umcompra_abreviatura",
    "umcompra_descripcion", "precio_compra", "ultimo_preciocompra", "equivalencia_unidad_consumo", "prioridad",
    "requisicion_det_id", "requisicion_id", "articulo_id", "codigo_articulo", "porc_iva", "subtotal_estimado",
    "iva_estimado", "total_estimado", "cantidad_umconsumo", "id_umconsumo", "proveedor_oc", "cotizado", "ordenado",
    "app_porc_iva", "app_iva"};

// A requisition line as a quotation row; `prioridad` 1 and, on request, the supplier's VAT figures as 0.
std::string cotizacionDeLinea(bool conIva) {
    // The columns come in the order of kColumnasCotizacion, and the casts fix the types, because
    // base_cotizacionarticulo joins this text by position with a second select. calcantidadequiv
    // turns purchase units into consumption units: 3 boxes of 12 give 36.0000, and a unit without
    // an equivalence row gives null. The text ends inside its where clause, so callers append
    // further conditions starting with "and". It uses $1 for the requisition and $2 for the
    // article.
    return R"(
    select (d.cantidad * uc.equivalencia_unidad_consumo)::numeric(15,4) as calcantidadequiv,
           left()" + catalogs::nombrePartesRecortadas("pv") + R"(, 100) as proveedor_descripcion,
           d.cantidad::numeric(15,4) as cantidad_compra, d.unidad_medida_id as umcompra_id,
           um.abreviatura as umcompra_abreviatura, um.descripcion as umcompra_descripcion,
           d.preciou_estimado::numeric(15,6) as precio_compra, d.ultimo_preciocompra::numeric(15,6) as ultimo_preciocompra,
           uc.equivalencia_unidad_consumo, 1 as prioridad, d.requisicion_det_id, d.requisicion_id, d.articulo_id,
           d.codigo_articulo::text as codigo_articulo, d.porc_iva::numeric as porc_iva, d.subtotal_estimado,
           d.iva_estimado, d.total_estimado, d.cantidad_umconsumo, d.id_umconsumo, d.proveedor_oc, d.cotizado,
           d.ordenado)" + std::string(conIva ? ", 0::numeric as app_porc_iva, 0::numeric as app_iva" : "") + R"(
      from inventarios.inv_requisiciones_det d
      left join clientes pv on pv.cliente_id = d.proveedor_oc
      left join unidades_medida um on um.unidad_medida_id = d.unidad_medida_id
      left join inventarios.inv_articulos_unidades_compra uc
             on uc.articulo_id = d.articulo_id and uc.unidad_compra_id = d.unidad_medida_id
     where d.requisicion_id = $1 and d.articulo_id = $2)";
}

}  // namespace

// The arguments of a capture, shared by both kinds.
struct TdmRequisiciones::Captura {
    // guardarRequisiciones and guardaRequisicionAlmacen fill this struct by position. Neighbours
    // share a type, so reordering the members without changing both initialisers would still
    // compile and would store, say, the warehouse as the consumption centre.
    int empresa, sucursal, centro, almacen, usuario;
    // This and the members below are references to the arguments of the public method, which
    // avoids copying them. A Captura must therefore not be kept beyond the call that built it.
    const std::string &nombreSucursal, &estatus, &horaSolicitud, &horaEntrega;
    const DateTime &fechaMovimiento, &fechaEntrega;
    const Currency &subtotal, &iva, &total;
    // The rows as sent. In a split capture they hold both kinds, and guardaRequisicion picks those
    // of its own by req_tipo.
    const DataSource& detalle;
    const std::string& observaciones;
};

// The three methods that write a capture call this before they open their transaction, so a
// rejected capture takes no number from the series and holds no lock. It returns nothing: a value
// that does not pass can only surface as an exception.
void TdmRequisiciones::revisaCaptura(const DateTime& fechaMovimiento, const DateTime& fechaEntrega,
                                     const Currency& subtotal, const Currency& iva, const Currency& total,
                                     const DataSource& ds) {
    cantidades::fecha(Value(fechaMovimiento), {"fecha_movimiento"});
    cantidades::fecha(Value(fechaEntrega), {"fecha_entrega"}, true);
    cantidades::importe(Value(subtotal), {"subtotal"}, {15, 2});
    cantidades::importe(Value(iva), {"iva"}, {15, 2});
    cantidades::importe(Value(total), {"total"}, {15, 2});
    // The rows are checked against the lines table that insertaLineas writes, so the two table
    // names must stay the same. The whole dataset is checked at once, before any split by kind, so
    // a bad row stops both requisitions of a mixed capture.
    cantidades::revisaFilas(ds, *cantidades::deTabla("inventarios.inv_requisiciones_det"));
}

// Writes one insert per row, in the order of the dataset. It opens no transaction of its own; its
// callers hold one, so a row that fails takes the header and the earlier lines with it.
void TdmRequisiciones::insertaLineas(int requisicion, const DataSource& ds, const std::string& tipo, bool filtraTipo) {
    for (size_t i = 0; i < ds.rowCount(); ++i) {
        // req_tipo is read only when filtering, so a dataset that belongs to a single kind does
        // not need the field filled.
        if (filtraTipo && ds.cell(i, "req_tipo").asString() != tipo) continue;
        db::Insert ins("inventarios.inv_requisiciones_det");
        // The line's key is not set here, so it comes from the table. That is why writing lines
        // again gives them new keys, which actualizarRequisicion has to guard against.
        ins.value("requisicion_id", requisicion);
        // These columns take the sent field of the same name.
        for (const char* campo : {"articulo_id", "codigo_articulo", "unidad_medida_id", "cantidad", "ultimo_preciocompra",
                                  "preciou_estimado", "subtotal_estimado", "porc_iva", "iva_estimado", "total_estimado",
                                  "observaciones"})
            ins.value(campo, ds.cell(i, campo));
        // A new line is wholly pending: 10 requested gives 10 in por_surtir, which
        // SurtirRequisicion later lowers as goods leave. The consumption quantity and unit start
        // as the captured ones, and a quotation later carries them over unchanged while the
        // purchase unit may differ.
        ins.value("por_surtir", ds.cell(i, "cantidad"))
            .value("cantidad_umconsumo", ds.cell(i, "cantidad"))
            .value("id_umconsumo", ds.cell(i, "unidad_medida_id"))
            .exec(db());
    }
}

// Writes header, lines and first log row of one requisition inside the caller's transaction. With
// `filtraTipo` it takes just the rows of `tipo` and, when there are none, returns an empty result
// before touching the database, so no empty requisition is created. The caller recognises that
// case by a zero `idreq` and an empty message.
TGuardado TdmRequisiciones::guardaRequisicion(const Captura& c, const std::string& tipo, bool filtraTipo) {
    if (filtraTipo) {
        bool alguna = false;
        for (size_t i = 0; i < c.detalle.rowCount() && !alguna; ++i)
            alguna = c.detalle.cell(i, "req_tipo").asString() == tipo;
        if (!alguna) return {};
    }
    // Both times are read before the sequence and the series are used, so a malformed time raises
    // before anything has been numbered. An empty text arrives here as null and is stored as such.
    auto solicitud = horaRequisicion(c.horaSolicitud);
    auto entrega = horaRequisicion(c.horaEntrega);
    // The key is drawn before the insert because the header, its lines, the log row and the
    // returned result all need it. A sequence does not go back on rollback, so gaps in the keys
    // are normal; `consecutivo` is computed from the stored rows instead.
    int id = int(db::nextSequence(db(), "inventarios.inv_requisiciones_requisicion_id_seq"));
    std::string numero = siguienteNumero(db(), c.sucursal, tipo);
    // The totals stored here are those of the whole capture. When the capture is split they cover
    // both kinds, and guardarRequisiciones corrects them right afterwards from the lines. `folio`
    // gets the same letter as `tipo`; the visible number is in `consecutivo`.
    db::Insert("inventarios.inv_requisiciones")
        .value("requisicion_id", id)
        .value("empresa_id", c.empresa)
        .value("sucursal_id", c.sucursal)
        .value("consecutivo", numero)
        .value("folio", tipo)
        .value("tipo", tipo)
        .value("centro_consumo_id", c.centro)
        .value("almacen_id", c.almacen)
        .expr("fecha_movimiento", kFecha, c.fechaMovimiento)
        .value("hora_solicitud", solicitud, "time")
        .expr("fecha_entrega", kFecha, c.fechaEntrega)
        .value("hora_entrega", entrega, "time")
        .value("estatus", c.estatus)
        .value("usuario_captura", c.usuario)
        .value("subtotal_estimado", c.subtotal)
        .value("iva_estimado", c.iva)
        .value("total_estimado", c.total)
        .value("observaciones", c.observaciones)
        .exec(db());
    insertaLineas(id, c.detalle, tipo, filtraTipo);
    bool almacen = filtraTipo && tipo == "A";
    // The first log row of the document, hence no previous status. The module is "IN" plus the
    // kind, so "INA" or "INC", the same key by which the lists look up the description of a
    // status. The log carries the work date sent by the client.
    organisation::registraBitacora(db(), {.empresa = c.empresa,
                                          .usuario = c.usuario,
                                          .documento = id,
                                          .modulo = "IN" + tipo,
                                          .estatusActual = "CAP",
                                          .observaciones = std::string("Genera Requisición de ") +
                                                           (almacen ? "Almacén" : "Compras"),
                                          .fechaMovimiento = c.fechaMovimiento});
    return {id, texto(almacen ? "Almacén: " : "Compras: ", c.nombreSucursal, numero)};
}

// Saves a capture that may mix both kinds. Origin "REQ" splits it by req_tipo into at most two
// requisitions, the warehouse one first; any other origin stores all rows as one purchase
// requisition. Everything shares one transaction, so an error in the second requisition also
// undoes the first. The result joins the messages of the requisitions written and is empty when a
// split capture has no row of either kind.
std::string TdmRequisiciones::guardarRequisiciones(
    int empresa, int sucursal, int centro_consumo, int almacen, int usuario, const std::string& origen,
    const std::string& nombreSucursal, const std::string& estatus, const std::string& hora_solicitud,
    const std::string& hora_entrega, const DateTime& fecha_movimiento, const DateTime& fecha_entrega,
    const Currency& subtotal, const Currency& iva, const Currency& total, const Dataset& dsDetalle,
    const std::string& observaciones) {
    return guarded("Error en TdmRequisiciones.guardarRequisiciones. ", [&] {
        revisaCaptura(fecha_movimiento, fecha_entrega, subtotal, iva, total, *dsDetalle);
        // The order follows the members of Captura. The references stay valid because the lambda
        // runs within this call.
        Captura c{empresa,       sucursal,     centro_consumo, almacen,          usuario,       nombreSucursal,
                  estatus,       hora_solicitud, hora_entrega, fecha_movimiento, fecha_entrega, subtotal,
                  iva,           total,        *dsDetalle,     observaciones};
        db::Transaction tx(db());
        std::string mensaje;
        if (origen == "REQ") {
            for (const char* tipo : {"A", "C"}) {
                TGuardado g = guardaRequisicion(c, tipo, true);
                // Each header was given the totals of the whole capture. With 100 in warehouse
                // lines and 200 in purchase lines both start at 300, and this leaves 100 and 200.
                // A zero key means that the kind had no rows and there is nothing to add up.
                if (g.idreq) actualizatotales(g.idreq);
                mensaje += g.mensaje;
            }
        } else {
            // No split, so the totals sent belong to this requisition and stay as they are.
            mensaje = guardaRequisicion(c, "C", false).mensaje;
        }
        tx.commit();
        return mensaje;
    });
}

// Stores a capture as one requisition of the kind the client names. Unlike the "REQ" path of
// guardarRequisiciones it ignores req_tipo, writes all rows sent and keeps the totals as sent.
// Date, amount and row checks are the same, and so is the order: checks first, then the
// transaction.
std::string TdmRequisiciones::guardaRequisicionAlmacen(
    int empresa, int sucursal, int centro_consumo, int almacen, int usuario, const std::string& nombreSucursal,
    const std::string& tipo, const std::string& estatus, const std::string& hora_solicitud,
    const std::string& hora_entrega, const DateTime& fecha_movimiento, const DateTime& fecha_entrega,
    const Currency& subtotal, const Currency& iva, const Currency& total, const Dataset& dsDetalle,
    const std::string& observaciones) {
    return guarded("Error en TdmRequisiciones.guardaRequisicionAlmacen. ", [&] {
        revisaCaptura(fecha_movimiento, fecha_entrega, subtotal, iva, total, *dsDetalle);
        Captura c{empresa,       sucursal,     centro_consumo, almacen,          usuario,       nombreSucursal,
                  estatus,       hora_solicitud, hora_entrega, fecha_movimiento, fecha_entrega, subtotal,
                  iva,           total,        *dsDetalle,     observaciones};
        db::Transaction tx(db());
        std::string mensaje = guardaRequisicion(c, tipo, false).mensaje;
        tx.commit();
        return mensaje;
    });
}

// Replaces the editable header fields and rewrites the lines from scratch. The number, the kind,
// the status, the capturing user and the request time stay as they were; `tipo` is used here for
// the log's module and does not change the stored kind. The new lines start wholly pending, as in
// a first capture.
void TdmRequisiciones::actualizarRequisicion(int requisicion, int empresa, int sucursal, int usuario,
                                             int centro_consumo, int almacen, const std::string& tipo,
                                             const std::string& hora_entrega, const DateTime& fecha_entrega,
                                             const DateTime& fecha_movimiento, const Currency& subtotal,
                                             const Currency& iva, const Currency& total, const Dataset& dsDetalle,
                                             const std::string& observaciones) {
    guarded("Error en TdmRequisiciones.actualizarRequisicion. ", [&] {
        revisaCaptura(fecha_movimiento, fecha_entrega, subtotal, iva, total, *dsDetalle);
        // Read before the transaction, so a malformed time raises without having locked the
        // requisition.
        auto entrega = horaRequisicion(hora_entrega);
        db::Transaction tx(db());
        // One statement both locks the header and tells whether a line is already on an order. The
        // lock is held until the commit, so a direct step or a quotation of the same requisition,
        // which lock the same row, waits until the new lines are in place.
        auto r = db().query(R"(
            select exists (select 1 from inventarios.inv_requisiciones_det d
                            where d.requisicion_id = r.requisicion_id and d.ordenado)
              from inventarios.inv_requisiciones r
             where r.requisicion_id = $1 and r.empresa_id = $2
               for update)", requisicion, empresa);
        // The company is part of the condition, so a requisition of another company is reported as
        // missing.
        if (r.rowCount() == 0) throw Error("La requisición no existe en la empresa.");
        // The lines are written again with new keys: those on an order would lose their links.
        if (r.get<bool>(0, 0))
            throw Error("La requisición tiene artículos en órdenes de compra, no se puede modificar.");
        // The two dates go through fecha(n), whose numbers must match the argument list below: 6
        // is the delivery date and 12 the movement date. Adding a column in the middle means
        // renumbering both calls along with the other parameters.
        db().exec(R"(
            update inventarios.inv_requisiciones
               set sucursal_id = $3, centro_consumo_id = $4, almacen_id = $5, fecha_entrega = )" + fecha(6) + R"(,
                   hora_entrega = $7::time, subtotal_estimado = $8, iva_estimado = $9, total_estimado = $10,
                   observaciones = $11, fecha_movimiento = )" + fecha(12) + R"(
             where requisicion_id = $1 and empresa_id = $2)",
                  requisicion, empresa, sucursal, centro_consumo, almacen, fecha_entrega, entrega, subtotal, iva,
                  total, observaciones, fecha_movimiento);
        // Old lines go before new ones are written, otherwise the requisition would hold both sets
        // and the totals below would add them together. The check on ordered lines above must have
        // passed by now.
        db().exec("delete from inventarios.inv_requisiciones_det where requisicion_id = $1", requisicion);
        insertaLineas(requisicion, *dsDetalle, tipo, false);
        // Replaces the totals written by the update above with the sum of the lines just inserted,
        // so the header agrees with its detail even when the client sent other figures. It runs
        // inside this transaction because it uses the same connection.
        actualizatotales(requisicion);
        // An edit is logged with the same status on both sides, since it does not move the
        // requisition in its flow.
        organisation::registraBitacora(db(), {.empresa = empresa,
                                              .usuario = usuario,
                                              .documento = requisicion,
                                              .modulo = "IN" + tipo,
                                              .estatusAnterior = "CAP",
                                              .estatusActual = "CAP",
                                              .observaciones = "Modificación.",
                                              .fechaMovimiento = fecha_movimiento});
        tx.commit();
    });
}

// Sets the header totals to the sums of the line columns, not to a fresh calculation from quantity
// and price. The inner select always gives one row, so a requisition without lines ends with null
// totals, and null amounts in single lines are skipped by the sum. It opens no transaction: called
// by the client it stands alone, called from the other methods it is part of theirs.
void TdmRequisiciones::actualizatotales(int requisicion) {
    guarded("Error en TdmRequisiciones.actualizatotales. ", [&] {
        db().exec(R"(
            update inventarios.inv_requisiciones r
               set subtotal_estimado = t.subtotal, iva_estimado = t.iva, total_estimado = t.total
              from (select sum(subtotal_estimado) as subtotal, sum(iva_estimado) as iva, sum(total_estimado) as total
                      from inventarios.inv_requisiciones_det where requisicion_id = $1) t
             where r.requisicion_id = $1)", requisicion);
    });
}

// Moves the rows of the authorisation sheet through one process in a batch. The result is a text:
// empty when nothing is to be reported, otherwise the notice about omitted rows or the one about
// an invalid flow. Callers must look at it, because neither case raises an error here.
std::string TdmRequisiciones::ProcesarRequisiciones(const Dataset& ds, int empresaId, int usuarioId,
                                                    const std::string& procesoId, const std::string& subprocesoId,
                                                    const DateTime& fecha_movimiento) {
    return guarded("Error en TdmRequisiciones.ProcesarRequisiciones. ", [&] {
        // The rows of the authorisation sheet, obtenerRequisicionesAutorizacion.
        requireColumnsOf(ds, "ds", "inventarios.inv_requisiciones",
                         {"seleccionado", "descripcion_centro_consumo", "descripcion_almacen", "descripcion_estatus",
                          "sucursal_nombre", "usuario"});
        // The module is left empty because one sheet can mix warehouse and purchase requisitions,
        // whose flows are configured separately. The loop below fills it in row by row.
        auto filas = organisation::filasLote(*ds, kRequisicion, "");
        // Row i of the dataset sets the module of entry i, so this relies on filasLote giving one
        // entry per dataset row, in the same order, whether the row is selected or not. Kind "A"
        // goes through "INA" and any other through "INC".
        for (size_t i = 0; i < filas.size(); ++i) filas[i].modulo = ds->cell(i, "tipo").asString() == "A" ? "INA" : "INC";
        auto res = organisation::pasoFlujoLoteRevisado(
            db(), kRequisicion,
            {.empresa = empresaId, .proceso = procesoId, .subproceso = subprocesoId, .usuario = usuarioId,
             .fechaMovimiento = fecha_movimiento},
            filas);
        // Omitted rows are reported before an invalid flow, so when both happen the user reads
        // just the first notice.
        if (res.omitidos) return std::string(kHayCambiadas);
        return std::string(res.flujoNoValido ? organisation::kFlujoNoValido : "");
    });
}

// Runs the batch step with a single entry, so one requisition follows the same flow code as the
// authorisation sheet. In contrast to ProcesarRequisiciones, the module and the expected status
// are sent by the client instead of being read from a sheet row.
std::string TdmRequisiciones::AfectarRequisicion(int empresaId, int sucursalId, int requisicionId, int usuarioId,
                                                 const std::string& estatus, const std::string& moduloId,
                                                 const std::string& procesoId, const std::string& subprocesoId,
                                                 const DateTime& fecha_movimiento) {
    return guarded("Error en TdmRequisiciones.AfectarRequisicion. ", [&] {
        // The entry is marked as selected by hand, since there is no sheet in which the user could
        // have ticked it. The status goes along so the flow code can compare it with the stored
        // one.
        auto res = organisation::pasoFlujoLoteRevisado(
            db(), kRequisicion,
            {.empresa = empresaId, .proceso = procesoId, .subproceso = subprocesoId, .usuario = usuarioId,
             .fechaMovimiento = fecha_movimiento},
            {{.documento = requisicionId, .empresa = empresaId, .sucursal = sucursalId, .modulo = moduloId,
              .estatus = estatus, .seleccionado = true}});
        // An empty text means there is no invalid flow to report; the client has to test the
        // result for that notice.
        return std::string(res.flujoNoValido ? organisation::kFlujoNoValido : "");
    });
}

namespace {

// Fixes the tables and key of a direct step for requisitions. Naming the lines table makes the
// lines take the new status together with the header. The names are literals, which the views
// inside PasoDirecto need, since the returned step outlives this call.
PasoDirecto directo(int empresa, int requisicion, int usuario, const std::string& modulo, const std::string& proceso,
                    const std::string& subproceso, const std::string& estatus, const DateTime& fecha,
                    const char* observaciones, const char* sinSiguiente) {
    return pasoDirectoDe("inventarios.inv_requisiciones", "requisicion_id", "inventarios.inv_requisiciones_det", empresa,
                         requisicion, usuario, modulo, proceso, subproceso, estatus, fecha, observaciones, sinSiguiente);
}

}  // namespace

// A direct step: the next status comes from the company's configuration of the process and
// sub-process sent, so no cancelled status is written in the code. `estatus` is the status the
// user saw; if the stored one differs, the step raises kRequisicionCambiada and changes nothing.
void TdmRequisiciones::CancelarRequisicion(int empresa, int requisicion, int usuario, const std::string& modulo,
                                           const std::string& proceso, const std::string& subproceso,
                                           const std::string& estatus, const DateTime& fecha_movimiento) {
    guarded("Error en TdmRequisiciones.CancelarRequisicion. ", [&] {
        // The step opens and commits its own transaction, so none is opened here. Its return
        // value, the next status, is not passed on to the client.
        pasoDirecto(db(), directo(empresa, requisicion, usuario, modulo, proceso, subproceso, estatus, fecha_movimiento,
                                  "Cancelación de Requisición",
                                  "No se encontró la configuración para el estatus siguiente del proceso de cancelación"));
    });
}

// The same step as CancelarRequisicion with another log text and another error text. What sets the
// two apart in the data is the process and sub-process the client sends, which lead to a different
// next status.
void TdmRequisiciones::FinalizarRequisicion(int empresa, int requisicion, int usuario, const std::string& modulo,
                                            const std::string& proceso, const std::string& subproceso,
                                            const std::string& estatus, const DateTime& fecha_movimiento) {
    guarded("Error en TdmRequisiciones.FinalizarRequisicion. ", [&] {
        pasoDirecto(db(), directo(empresa, requisicion, usuario, modulo, proceso, subproceso, estatus, fecha_movimiento,
                                  "Finalización",
                                  "No se encontró la configuración para el estatus siguiente del proceso de finalización"));
    });
}

// Another direct step, with the arguments in the order of AfectarRequisicion instead of that of
// the cancel and finish methods. Document and company identify the row, so the branch is accepted
// for the client's sake and not used.
std::string TdmRequisiciones::RevalidarRequisicion(int empresaId, int sucursalId, int RequisicionId, int usuarioId,
                                                   const std::string& estatus, const std::string& moduloId,
                                                   const std::string& procesoId, const std::string& subprocesoId,
                                                   const DateTime& fecha_movimiento) {
    (void)sucursalId;
    return guarded("Error en TdmRequisiciones.RevalidarRequisicion. ", [&] {
        pasoDirecto(db(), directo(empresaId, RequisicionId, usuarioId, moduloId, procesoId, subprocesoId, estatus,
                                  fecha_movimiento, "Revalidación de Requisición",
                                  "No se encontró la configuración para el estatus siguiente del proceso de revalidación"));
        // Failures travel as errors, so a normal return has nothing to report and the text is
        // empty.
        return std::string();
    });
}

// Moves a requisition to its next status and creates a purchase requisition as a copy of it, both
// in one transaction. It runs the two parts of the direct step itself instead of calling
// pasoDirecto, because the log row of the source has to name the number of the copy, which exists
// only later. Any error undoes the move, the copy and both log rows together.
std::string TdmRequisiciones::EnviarReqACompras(int empresa, int sucursal, int requisicion, int usuario,
                                                const std::string& modulo, const std::string& proceso,
                                                const std::string& subproceso, const std::string& estatus,
                                                const std::string& nombreSucursal, const std::string& consecutivo,
                                                const DateTime& fecha_movimiento) {
    return guarded("Error en TdmRequisiciones.EnviarReqACompras. \n\r", [&] {
        // The log text is left empty because this step's observations are not used: the two log
        // rows are written below with texts of their own.
        PasoDirecto p = directo(empresa, requisicion, usuario, modulo, proceso, subproceso, estatus, fecha_movimiento,
                                "", "No se encontró la configuración para el estatus siguiente del proceso de envío a compras");
        db::Transaction tx(db());
        // Comes before any write. It locks the source, so two users sending the same requisition
        // cannot both make a copy: the second waits, finds another status and gets the change
        // message, provided the step leads to a different status.
        std::string siguiente = compruebaPaso(db(), p);
        mueveDocumento(db(), p, siguiente);
        // The copy does not inherit the status of its source. It begins where the company's
        // purchase flow begins, read from the row of module "INC", process "COM" and sub-process
        // "COM".
        std::string entrada = estatusActual(db(), empresa, "INC", "COM", "COM");
        int id = int(db::nextSequence(db(), "inventarios.inv_requisiciones_requisicion_id_seq"));
        // The copy takes the next number of the purchase series, unrelated to the number of the
        // source. The two are tied together by the log texts below.
        std::string numero = siguienteNumero(db(), sucursal, "C");
        // An insert fed by a select on the source row. `value` binds something new, such as key,
        // number and status, while `expr` with a column's own name copies that column. The quotes
        // inside "'C'" make it an SQL literal; without them it would be read as a column name.
        db::Insert("inventarios.inv_requisiciones")
            .value("requisicion_id", id)
            .expr("empresa_id", "empresa_id")
            .expr("sucursal_id", "sucursal_id")
            .value("consecutivo", numero)
            .expr("folio", "'C'")
            .expr("tipo", "'C'")
            .expr("centro_consumo_id", "centro_consumo_id")
            .expr("almacen_id", "almacen_id")
            .expr("fecha_movimiento", "fecha_movimiento")
            .expr("hora_solicitud", "hora_solicitud")
            .expr("fecha_entrega", "fecha_entrega")
            .expr("hora_entrega", "hora_entrega")
            .value("estatus", entrada)
            .expr("usuario_captura", "usuario_captura")
            .expr("subtotal_estimado", "subtotal_estimado")
            .expr("iva_estimado", "iva_estimado")
            .expr("total_estimado", "total_estimado")
            .expr("observaciones", "observaciones")
            .from("inventarios.inv_requisiciones where requisicion_id = {}", requisicion)
            .exec(db());
        // Copied inside the database, so quantities and prices keep their exact stored values.
        // Status, supplier, quoted and ordered marks are not in the list, so the copy does not
        // carry over a quotation of the source.
        db::Insert lineas("inventarios.inv_requisiciones_det");
        lineas.value("requisicion_id", id);
        // The lines are copied column for column.
        for (const char* campo : {"articulo_id", "codigo_articulo", "unidad_medida_id", "cantidad", "ultimo_preciocompra",
                                  "preciou_estimado", "subtotal_estimado", "porc_iva", "iva_estimado", "total_estimado",
                                  "observaciones", "por_surtir", "cantidad_umconsumo", "id_umconsumo"})
            lineas.expr(campo, campo);
        // The order makes the copied lines enter in the sequence of the originals, which matters
        // because the line queries of the reports and providers sort by this key.
        lineas.from("inventarios.inv_requisiciones_det where requisicion_id = {} order by requisicion_det_id",
                    requisicion)
            .exec(db());
        // The new entry's row and the requisition's, both by this user on the work date.
        auto bitacora = [&](int documento, const std::string& mod, const std::string& anterior,
                            const std::string& actual, const std::string& texto) {
            organisation::registraBitacora(db(), {.empresa = empresa, .usuario = usuario, .documento = documento,
                                                  .modulo = mod, .estatusAnterior = anterior, .estatusActual = actual,
                                                  .observaciones = texto, .fechaMovimiento = fecha_movimiento});
        };
        // The copy starts its own history, so it has no previous status. Its text points back to
        // the source by the number the client sent.
        bitacora(id, "INC", "", entrada,
                 "Generada a partir de la requisición de almacen: " + consecutivo + " - " + nombreSucursal);
        // The source's row records the real move, from the status the user saw to the configured
        // next one, and points forward to the number of the copy. With the row above, either
        // document leads to the other.
        bitacora(requisicion, modulo, estatus, siguiente, "Requisición de compras: " + numero + " - " + nombreSucursal);
        tx.commit();
        return "Se generó la siguiente requisición a compras\n\r   Sucursal: " + nombreSucursal +
               "\n\r   No. de Requisición: " + numero + "\n\r\n\r";
    });
}

// The exit it writes is a standard one (type, requisition, costs and total as the exit documents write
// them), and its ledger rows are standard rows that also fill the older columns.
void TdmRequisiciones::SurtirRequisicion(const Dataset& ds, int empresa, int sucursal, int usuario,
                                         const std::string& modulo, const std::string& estatusAct,
                                         const DateTime& fecha_movimiento) {
    // Turns the rows of the fulfilment sheet into one warehouse exit. The order matters: check the
    // sheet, write the exit header, lock the stock of the articles, write each delivered line with
    // its ledger row and lower the pending quantity, then total the exit and close the step. From
    // the header on everything is in one transaction, so a line that fails leaves no exit and no
    // change in stock.
    guarded("Error en TdmRequisiciones.SurtirRequisicion ", [&] {
        const DataSource& r = *ds;
        // Row 0 supplies the requisition and the header fields below, so an empty sheet has to
        // stop here.
        if (r.rowCount() == 0) throw Error("No se recibieron renglones del surtido.");
        // Checks each quantity before the transaction opens. A sheet without the column is checked
        // as if its cells were null, and the error names the row counted from 1, as the user sees
        // it.
        for (size_t i = 0; i < r.rowCount(); ++i)
            cantidades::cantidadOpcional(r.findColumn("surtido") >= 0 ? r.cell(i, "surtido") : Value(),
                                         {"surtido", int(i + 1)}, {15, 4});
        // The whole sheet is taken as one requisition, the one of its first row. The rows come
        // from dspSurtido, which serves the lines of a single requisition and repeats the header
        // fields on each.
        const int requisicion = r.cell(0, "requisicion_id").asInt();
        // `estatus_1` is the status of the requisition when the sheet was loaded, while `estatus`
        // in the same row is that of the line. A difference means that someone moved the
        // requisition in between. A requisition not found gives "", which also differs from a
        // loaded status.
        if (obtenerEstatusActualRequisicion(empresa, sucursal, requisicion) != r.cell(0, "estatus_1").asString())
            throw Error("La requisición ha cambiado de estatus, vuelva a refrescar la información. ");
        // Reads a quantity as text for Decimal, with null and empty taken as "0". Staying with
        // text avoids the rounding that a floating-point number would bring into stock quantities.
        auto numero = [&](size_t i, const char* col) {
            Value v = r.cell(i, col);
            return v.isNull() || v.asString().empty() ? std::string("0") : v.asString();
        };
        db::Transaction tx(db());
        // Holds what the lines share. It is filled completely before the loop, because the same
        // object is handed to escribeLinea for each line.
        salidas::Salida s;
        s.id = int(db::nextSequence(db(), "inventarios.inv_salidas_almacen_salida_almacen_id_seq"));
        s.empresa = r.cell(0, "empresa_id").asInt();
        s.sucursal = r.cell(0, "sucursal_id").asInt();
        s.almacen = r.cell(0, "almacen_id").asInt();
        s.tipo = tipos::sistema(db(), s.empresa, tipos::Sistema::SurtidoRequisicion);
        s.usuario = usuario;
        // The exit is dated with the current day of the database, not with `fecha_movimiento`; the
        // work date sent by the client is used for closing the step at the end.
        s.fecha = db().value<DateTime>("select current_date::timestamp");
        s.metodo = kardex::metodoCosteo(db(), s.empresa);
        // The reference is the key of the movement type joined to the exit's own number: a type
        // with key "SR" and exit 57 would give "SR-57". The `referencia` column of the exit header
        // holds the number of the requisition instead.
        s.referencia = tipos::obtiene(db(), s.empresa, s.tipo).clave + "-" + std::to_string(s.id);
        // The header goes in first because the detail rows refer to its key. Its total starts at 0
        // and is set after the loop, when the amounts of the lines are known.
        db::Insert("inventarios.inv_salidas_almacen")
            .value("salida_almacen_id", s.id)
            .value("empresa_id", s.empresa)
            .value("sucursal_id", s.sucursal)
            .value("almacen_id", s.almacen)
            .value("centro_consumo_id", r.cell(0, "centro_consumo_id"))
            .expr("fecha_movimiento", "current_date")
            .value("referencia", std::to_string(requisicion))
            .expr("origen", "'REQ'")
            .expr("estatus", "'CAP'")
            .expr("observaciones", "'Surtido de Requisición'")
            .expr("momento", "current_date")
            .value("usuariosis", usuario)
            .value("tipo_movto_id", s.tipo)
            .value("requisicion_id", requisicion)
            .expr("total", "0")
            .exec(db());
        // Gathers the articles of all rows, also of those that will deliver nothing, so the lock
        // below is asked for once and not line by line.
        std::vector<std::pair<int, int>> llaves;
        for (size_t i = 0; i < r.rowCount(); ++i) llaves.emplace_back(s.almacen, r.cell(i, "articulo_id").asInt());
        // Must come before the first ledger read in the loop. The steps that follow read the last
        // ledger row, write the next one and work out its cost, so they need the stock of these
        // articles held still until the commit.
        kardex::bloquea(db(), s.empresa, s.sucursal, llaves);
        bool parcial = false;
        int renglon = 0;
        for (size_t i = 0; i < r.rowCount(); ++i) {
            const std::string surtido = numero(i, "surtido"), porSurtir = numero(i, "por_surtir");
            // Stands before the skip below on purpose, so a pending row with no delivery also
            // makes the fulfilment partial. Pending 10 with 6 delivered is partial, pending 10
            // with 0 delivered is partial, and pending 0 with 0 delivered is not.
            if (Decimal::parse(porSurtir) > Decimal::parse(surtido)) parcial = true;
            if (Decimal::parse(surtido) <= Decimal()) continue;
            // Passes the line's status and pending quantity as the user saw them, so they can be
            // compared with the stored line before anything is written for it.
            salidas::revisaLineaRequisicion(db(), r.cell(i, "requisicion_det_id").asInt(), r.cell(i, "estatus").asString(),
                                            porSurtir);
            salidas::LineaSalida l;
            l.articulo = r.cell(i, "articulo_id").asInt();
            l.codigo = r.cell(i, "codigo_articulo").asString();
            l.cantidad = surtido;
            l.renglon = ++renglon;
            const kardex::Llave k{s.empresa, s.sucursal, s.almacen, l.articulo};
            // Remembers the last ledger row of this article before the line is written. The number
            // is null for an article without movements and then counts as 0 below. Moving this
            // after escribeLinea would make the update further down find no row.
            const auto antes = db().value<std::optional<int64_t>>(R"(
                select max(idkdx) from inventarios.inv_kardex
                 where empresa_id = $1 and sucursal_id = $2 and almacen_id = $3 and articulo_id = $4)",
                                                                   k.empresa, k.sucursal, k.almacen, k.articulo);
            // Writes the exit line and its ledger row, and returns a cost that the update below
            // stores as the opening average cost. It goes back to the database as text with a
            // cast, so it loses no decimals on the way.
            const std::string costo = salidas::escribeLinea(db(), s, l, "", false, false);
            // Fills the older columns from the standard ones of the same row. The limit on idkdx
            // picks what this line has just written: if an article comes twice in one exit, both
            // rows share article, type and folio, and without the limit the second pass would
            // overwrite the opening cost of the first.
            db().exec(R"(
                update inventarios.inv_kardex
                   set origen = 'REQ', cantidad = salida, existencia_final = existencia,
                       costo_promedio_inicial = $6::numeric, costo_promedio_final = costo, usuariosis = $7
                 where empresa_id = $1 and sucursal_id = $2 and almacen_id = $3 and articulo_id = $4 and tipo = 'S'
                   and folio = $5 and idkdx > $8)",
                      k.empresa, k.sucursal, k.almacen, k.articulo, s.id, costo, usuario, antes.value_or(0));
            // Lowers the pending quantity of the requisition line by what was delivered. It
            // follows the check above, which needs the pending quantity as it was before this
            // delivery.
            salidas::descuentaPorSurtir(db(), r.cell(i, "requisicion_det_id").asInt(), surtido);
        }
        // Adds up the detail amounts as stored, so the header matches them to the cent. An exit in
        // which no row delivered anything has nothing to sum and keeps 0 instead of null.
        db().exec(R"(update inventarios.inv_salidas_almacen
                        set total = coalesce((select sum(importe) from inventarios.inv_salidas_almacen_detalle
                                               where salida_almacen_id = $1), 0)
                      where salida_almacen_id = $1)", s.id);
        // Comes after the loop because `parcial` is final only once all rows have been seen. It
        // gets the status the client sent and the work date, which the exit itself did not use.
        salidas::cierraSurtido(db(), requisicion, parcial, {empresa, usuario, modulo, estatusAct, "", fecha_movimiento});
        tx.commit();
    });
}

// Gives "" when no requisition matches company, branch and key together, as well as when the
// status is null, so a caller cannot tell these cases apart. SurtirRequisicion relies on it to
// find out whether its sheet is still current.
std::string TdmRequisiciones::obtenerEstatusActualRequisicion(int empresaId, int sucursalId, int requisicionId) {
    return guarded("Error en TdmRequisiciones.obtenerEstatusActualRequisicion. ", [&] {
        return db().value<std::optional<std::string>>(R"(
            select estatus from inventarios.inv_requisiciones
             where empresa_id = $1 and sucursal_id = $2 and requisicion_id = $3)", empresaId, sucursalId, requisicionId)
            .value_or("");
    });
}

// Leaves the reading of the configuration to the organisation module. EnviarReqACompras uses
// estatusActual of requisicion.h instead, so a change in one does not reach the other.
std::string TdmRequisiciones::obtenerEstatusActualFlujo(int empresaId, const std::string& moduloId,
                                                        const std::string& procesoId,
                                                        const std::string& subprocesoId) {
    return guarded("Error en TdmRequisiciones.obtenerEstatusActualFlujo. ", [&] {
        return organisation::estatusActualFlujo(db(), empresaId, moduloId, procesoId, subprocesoId);
    });
}

TEstatusProcesos TdmRequisiciones::obtenerEstatusSiguienteRequisicion(int empresaId, const std::string& moduloId,
                                                                      const std::string& procesoId,
                                                                      const std::string& subprocesoId) {
    // Reads active rows only. No such row gives an empty result and no error, so the client has to
    // check for it; a row without a next status gives its current status and an empty next one.
    return prefixed("Error en TdmRequisiciones.obtenerEstatusSiguienteRequisicion. ", [&] {
        auto r = db().query(R"(
            select estatus_actual, estatus_siguiente from configuracion_procesos
             where empresa_id = $1 and modulo_id = $2 and proceso_id = $3 and subproceso_id = $4 and activo)",
                            empresaId, moduloId, procesoId, subprocesoId);
        if (r.rowCount() == 0) return TEstatusProcesos{};
        return TEstatusProcesos{r.get<std::string>(0, 0), r.isNull(0, 1) ? "" : r.get<std::string>(0, 1)};
    });
}

// The module is compared with "IN" plus the kind, so "INA" finds warehouse requisitions and "INC"
// purchase ones. `exists` gives false, never null, when nothing matches, which is what lets the
// result be read as a plain bool.
bool TdmRequisiciones::ExistenRequisicionesXEstatus(int empresa_id, const std::string& modulo_id,
                                                    const std::string& estatus) {
    return guarded("TdmRequisiciones.ExistenRequisicionesXEstatus. ", [&] {
        return db().value<bool>(R"(
            select exists (select 1 from inventarios.inv_requisiciones
                            where empresa_id = $1 and estatus = $3 and 'IN' || tipo = $2))",
                                empresa_id, modulo_id, estatus);
    });
}

// Lists requisitions of both kinds in a period, whatever their status. The six parameters follow
// the numbering of kFiltroLista, and the end date includes its whole day, because the filter asks
// for less than the following day.
Dataset TdmRequisiciones::obtenerRequisiciones(int empresa, int sucursal, int usuario, const DateTime& fecInicial,
                                               const DateTime& fecFinal, const std::string& aplicacion,
                                               const std::string& condicion_datos) {
    return guarded("Error en TdmRequisiciones.obtenerRequisiciones. ", [&] {
        visibleUser(usuario);
        // The kind is added as an extra column because the sort order names it. `condicion_datos`
        // is handed to listaFiltrada separately and is not joined to the text here.
        return listaFiltrada(db(), columnasEncabezado("r.tipo,") + kFiltroLista, "sucursal, tipo, consecutivo",
                             {db::toParam(empresa), db::toParam(sucursal), db::toParam(usuario),
                              db::toParam(fecInicial), db::toParam(fecFinal), db::toParam(aplicacion)},
                             condicion_datos);
    });
}

// The list of one kind for the sheet of one process. It is the list of obtenerRequisiciones
// narrowed by filtroProceso, so it takes four more parameters, $7 to $10, after the six of the
// base filter; their order must not change.
Dataset TdmRequisiciones::obtenerRequisicionesXTipo(int empresa, int sucursal, int usuario, const DateTime& fecInicial,
                                                    const DateTime& fecFinal, const std::string& aplicacion,
                                                    const std::string& tipo, const std::string& modulo,
                                                    const std::string& proceso, const std::string& subproceso,
                                                    const std::string& condicion_datos) {
    return guarded("Error en TdmRequisiciones.obtenerRequisicionesXTipo. ", [&] {
        visibleUser(usuario);
        // Ordered by kind as the other list; all rows share one.
        return listaFiltrada(db(), columnasEncabezado("r.empresa_id,") + kFiltroLista + filtroProceso(true),
                             "sucursal, consecutivo",
                             {db::toParam(empresa), db::toParam(sucursal), db::toParam(usuario),
                              db::toParam(fecInicial), db::toParam(fecFinal), db::toParam(aplicacion),
                              db::toParam(tipo), db::toParam(modulo), db::toParam(proceso), db::toParam(subproceso)},
                             condicion_datos);
    });
}

Dataset TdmRequisiciones::obtenerRequisicionesDet(int empresa, int sucursal, int usuario, const DateTime& fecInicial,
                                                  const DateTime& fecFinal, const std::string& aplicacion) {
    return guarded("Error en TdmRequisiciones.obtenerRequisicionesDet. ", [&] {
        visibleUser(usuario);
        // The lines of the requisitions that obtenerRequisiciones lists, by the same filter on the
        // header, which is why the header is an inner join. Its status is named estatus_req
        // because d.* already brings the line's own `estatus`. No order is asked for, so the
        // client should not count on one.
        return dataset(R"(
            select d.*, ar.descripcion as articulo, um.abreviatura as unidad, r.estatus as estatus_req,
                   a.descripcion as almacen
              from inventarios.inv_requisiciones_det d
              join inventarios.inv_requisiciones r on r.requisicion_id = d.requisicion_id
              left join inventarios.inv_articulos ar on ar.articulo_id = d.articulo_id
              left join unidades_medida um on um.unidad_medida_id = d.unidad_medida_id
              left join inventarios.inv_almacenes a on a.almacen_id = r.almacen_id)" + kFiltroLista,
                       empresa, sucursal, usuario, fecInicial, fecFinal, aplicacion);
    });
}

// The purchase sheet for one kind and process: one row per line, with supplier, price and quantity
// in purchase units. Quoted lines bring their own figures and the others those of the priority-1
// supplier.
Dataset TdmRequisiciones::obtenerRequisicionesDetXTipo(int empresa, int sucursal, int usuario,
                                                       const DateTime& fecInicial, const DateTime& fecFinal,
                                                       const std::string& aplicacion, const std::string& tipo,
                                                       const std::string& modulo, const std::string& proceso,
                                                       const std::string& subproceso) {
    return guarded("Error en TdmRequisiciones.obtenerRequisicionesDetXTipo. ", [&] {
        visibleUser(usuario);
        // The union is wrapped in an outer select so that the order applies to both halves
        // together. proveedor_oc comes from the line itself and may be null for lines not quoted;
        // PostgreSQL puts those after the rest of the same article. The ten parameters serve both
        // halves, since they use the same numbers.
        return dataset("select * from (" + kHojaCompra + ") hoja order by articulo_id, proveedor_oc", empresa,
                       sucursal, usuario, fecInicial, fecFinal, aplicacion, tipo, modulo, proceso, subproceso);
    });
}

// The requisitions waiting for a process, of both kinds, up to the whole cut-off day: one dated
// that day at 18:30 is included, one of the next midnight is not. Only active configuration rows
// count, and the kind of each requisition decides in which module they are looked up.
Dataset TdmRequisiciones::obtenerRequisicionesAutorizacion(int empresaId, int sucursalId, int usuarioId,
                                                           const std::string& procesoId,
                                                           const std::string& condicion_datos,
                                                           const DateTime& fechaCorte) {
    return guarded("Error en TdmRequisiciones.obtenerRequisicionesAutorizacion. ", [&] {
        visibleUser(usuarioId);
        // The client sends these rows back to ProcesarRequisiciones, which asks for the columns of
        // the table and the six added here by name. Renaming an alias on one side alone would make
        // that call reject the sheet. `seleccionado` starts as "N", so no row is chosen until the
        // user marks it.
        return listaFiltrada(db(), R"(
            select 'N'::varchar(1) as seleccionado, r.*, cc.descripcion as descripcion_centro_consumo,
                   a.descripcion as descripcion_almacen, e.descripcion as descripcion_estatus,
                   s.nombre as sucursal_nombre, u.nombre as usuario
              from inventarios.inv_requisiciones r
              left join inventarios.inv_centros_consumo cc
                     on cc.empresa_id = r.empresa_id and cc.sucursal_id = r.sucursal_id
                    and cc.centro_consumo_id = r.centro_consumo_id
              left join inventarios.inv_almacenes a
                     on a.empresa_id = r.empresa_id and a.sucursal_id = r.sucursal_id and a.almacen_id = r.almacen_id
              left join estatus e on e.modulo_id = 'IN' || r.tipo and e.estatus_id = r.estatus
              left join sucursales s on s.sucursal_id = r.sucursal_id
              left join usuarios u on u.usuario_id = r.usuario_captura)" + kFiltroAutorizacion,
                             "", {db::toParam(empresaId), db::toParam(sucursalId), db::toParam(usuarioId),
                                  db::toParam(procesoId), db::toParam(fechaCorte)},
                             condicion_datos);
    });
}

// The lines that go with the authorisation sheet, by the same filter and the same five parameters,
// so headers and lines cover the same process and cut-off day. Two further conditions narrow the
// lines: the requisition is not cancelled, and the branch rule also holds for an application.
Dataset TdmRequisiciones::obtenerRequisicionesAutorizacionDet(int empresaId, int sucursalId, int usuarioId,
                                                              const std::string& procesoId,
                                                              const DateTime& fechaCorte) {
    return guarded("Error en TdmRequisiciones.obtenerRequisicionesAutorizacionDet. ", [&] {
        visibleUser(usuarioId);
        // The sixth parameter is a constant set here, not an argument. Both branch conditions have
        // to be met, the one inside kFiltroAutorizacion without the application and the one
        // appended with it.
        return dataset(R"(
            select d.*, ar.descripcion as articulo, um.abreviatura as unidad
              from inventarios.inv_requisiciones_det d
              join inventarios.inv_requisiciones r on r.requisicion_id = d.requisicion_id
              left join inventarios.inv_articulos ar on ar.articulo_id = d.articulo_id
              left join unidades_medida um on um.unidad_medida_id = d.unidad_medida_id)" +
                           kFiltroAutorizacion + " and r.estatus <> 'CAN' and " +
                           security::userBranchFilter("r.sucursal_id",
                                                      {.sucursal = 2, .empresa = 1, .usuario = 3, .aplicacion = 6}),
                       empresaId, sucursalId, usuarioId, procesoId, fechaCorte, "OV");
    });
}

// The report header of one requisition. The module is used only to find the description of the
// status, so a module that does not fit the kind leaves that description null instead of hiding
// the requisition. The other descriptions come from left joins for the same reason.
Dataset TdmRequisiciones::consultRepRequisicion(int id_requisicion, const std::string& modulo) {
    return guarded("Error en TdmRequisiciones.consultRepRequisicion. ", [&] {
        return dataset(R"(
            select r.requisicion_id, r.consecutivo, r.tipo, r.fecha_movimiento, r.fecha_entrega,
                   e.descripcion as estatus, r.momento, r.almacen_id, a.descripcion as almacen_des,
                   r.centro_consumo_id as centro_id, cc.descripcion as centro_des, r.subtotal_estimado,
                   r.iva_estimado, r.total_estimado, r.observaciones
              from inventarios.inv_requisiciones r
              left join estatus e on e.modulo_id = $2 and e.estatus_id = r.estatus
              left join inventarios.inv_almacenes a on a.almacen_id = r.almacen_id
              left join inventarios.inv_centros_consumo cc on cc.centro_consumo_id = r.centro_consumo_id
             where r.requisicion_id = $1)", id_requisicion, modulo);
    });
}

Dataset TdmRequisiciones::consultRepRequisicionDet(int id_requisicion, const std::string& modulo) {
    return guarded("Error en TdmRequisiciones.consultRepRequisicionDet. ", [&] {
        // The delivered quantity adds up the exits in status 'CAP' that name this requisition, by
        // article and not by line, and is null when nothing has left yet. `importe` is worked out
        // as quantity times estimated price, whereas total_estimado is the stored amount. The
        // quotes around the two aliases keep their capitals, which PostgreSQL would otherwise fold
        // to lower case.
        return dataset(R"(
            select d.codigo_articulo as codigo, ar.descripcion as nombre, um.abreviatura as unidad, d.cantidad,
                   d.por_surtir as "CXentregar",
                   (select sum(sd.cantidad)
                      from inventarios.inv_salidas_almacen sa
                      join inventarios.inv_salidas_almacen_detalle sd on sd.salida_almacen_id = sa.salida_almacen_id
                     where sa.requisicion_id = d.requisicion_id and sa.estatus = 'CAP'
                       and sd.articulo_id = d.articulo_id) as "CEntregada",
                   d.preciou_estimado, d.cantidad * d.preciou_estimado as importe, e.descripcion as estatus,
                   d.observaciones, d.total_estimado
              from inventarios.inv_requisiciones_det d
              left join inventarios.inv_articulos ar on ar.articulo_id = d.articulo_id
              left join unidades_medida um on um.unidad_medida_id = d.unidad_medida_id
              left join estatus e on e.modulo_id = $2 and e.estatus_id = d.estatus
             where d.requisicion_id = $1
             order by d.requisicion_det_id)", id_requisicion, modulo);
    });
}

Dataset TdmRequisiciones::consultRepRequisicionBitacora(int id_requisicion, int id_empresa, const std::string& modulo) {
    return guarded("Error en TdmRequisiciones.consultRepRequisicionBitacora. ", [&] {
        // The date column is named fecha_movimiento for the report, though it is filled from the
        // log's own date. The arguments go document first, then company, as bitacoraDocumento
        // numbers them, the reverse of the signers' query.
        return dataset(bitacoraDocumento("fecha_movimiento"), id_requisicion, id_empresa, modulo);
    });
}

// Builds the sheet on which an article is quoted: its lines already on an order, then one row per
// supplier of the article, with quantities at zero for the user to fill in. The edited sheet goes
// back to afecta_cotizacionarticulo. The consumption unit and quantity passed in are repeated on
// each supplier row so that they return with it.
Dataset TdmRequisiciones::base_cotizacionarticulo(int requisicion, int articulo, int id_umconsumo,
                                                  const Currency& cantidad_umconsumo) {
    return guarded("Error en TdmRequisiciones.base_cotizacionarticulo. ", [&] {
        // The union takes its column names from the first select, so the second gives its values
        // by position alone and must follow the same order. A line key of 0 marks a supplier row
        // that is not a stored line. False sorts before true, so the supplier rows come first, by
        // priority, and the ordered lines last.
        return dataset(cotizacionDeLinea(true) + R"( and d.ordenado
            union
            select 0::numeric(15,4), left()" + catalogs::nombrePartesRecortadas("pv") + R"(, 100), 0::numeric(15,4),
                   ap.unidad_medida_id, um.abreviatura, um.descripcion, )" + precioEfectivo("ap") + R"(::numeric(15,6),
                   )" + precioEfectivo("ap") + R"(::numeric(15,6), uc.equivalencia_unidad_consumo, ap.prioridad, 0, $1,
                   ap.articulo_id, ar.codigo_articulo::text, ar.iva::numeric, 0, 0, 0, $4::numeric, $3::integer,
                   ap.proveedor_id, false, false, coalesce(ap.porcentaje_iva, 0)::numeric, coalesce(ap.iva, 0)::numeric
              from inventarios.inv_articulos_proveedores ap
              left join inventarios.inv_articulos ar on ar.articulo_id = ap.articulo_id
              left join clientes pv on pv.cliente_id = ap.proveedor_id
              left join unidades_medida um on um.unidad_medida_id = ap.unidad_medida_id
              left join inventarios.inv_articulos_unidades_compra uc
                     on uc.articulo_id = ap.articulo_id and uc.unidad_compra_id = ap.unidad_medida_id
             where ap.articulo_id = $2
             order by ordenado, cotizado, prioridad)",
                       requisicion, articulo, id_umconsumo, cantidad_umconsumo);
    });
}

// The quotations of an article that can still be changed: quoted, not ordered and with a supplier.
// Together with the ordered lines, which pedidasxarticulo adds up, they show how far the article
// is covered. It leaves out the supplier's VAT columns, which kColumnasCotizacion accepts but this
// list does not need.
Dataset TdmRequisiciones::cotizacionxarticulo(int requisicion, int articulo) {
    return guarded("Error en TdmRequisiciones.cotizacionxarticulo. ", [&] {
        return dataset(cotizacionDeLinea(false) +
                           " and d.cotizado and not coalesce(d.ordenado, false) and d.proveedor_oc is not null"
                           " order by d.requisicion_det_id",
                       requisicion, articulo);
    });
}

Currency TdmRequisiciones::pedidasxarticulo(int requisicion, int articulo) {
    return guarded("Error en TdmRequisiciones.pedidasxarticulo. ", [&] {
        // Adds up in consumption units, so lines in different purchase units can be put together:
        // 2 boxes of 12 and 5 single pieces give 29. The inner join leaves out lines whose unit
        // has no equivalence for the article. Without ordered lines the result is 0 and not null.
        return db().value<Currency>(R"(
            select coalesce(round(sum(d.cantidad * uc.equivalencia_unidad_consumo), 4), 0)
              from inventarios.inv_requisiciones_det d
              join inventarios.inv_articulos_unidades_compra uc
                on uc.articulo_id = d.articulo_id and uc.unidad_compra_id = d.unidad_medida_id
             where d.requisicion_id = $1 and d.articulo_id = $2 and d.ordenado)", requisicion, articulo);
    });
}

// Replaces the quotation of one article in a requisition. Lines not yet ordered are deleted, the
// quoted rows of the sheet are written in their place, and the quantity still to be quoted, if
// any, becomes one more line with the priority-1 supplier. The header totals are then summed
// again. All of it is one transaction, so a failure leaves the earlier quotation standing.
void TdmRequisiciones::afecta_cotizacionarticulo(int requisicion, int articulo, const Dataset& Cotizacion,
                                                 const Currency& pendientes) {
    guarded("Error en TdmRequisiciones.afecta_cotizacionarticulo. ", [&] {
        // The sheet may come from either of the two quotation queries, whose columns are all in
        // this list.
        requireKnownColumns(Cotizacion, "Cotizacion", kColumnasCotizacion);
        const DataSource& ds = *Cotizacion;
        // The article's code, VAT rate, consumption quantity and unit are taken once, from the
        // current row. The pending line below needs them too, and it has no sheet row of its own.
        size_t primera = currentRow(ds);
        Value codigo = ds.cell(primera, "codigo_articulo"), porcIva = ds.cell(primera, "porc_iva"),
              cantidadUm = ds.cell(primera, "cantidad_umconsumo"), idUm = ds.cell(primera, "id_umconsumo");
        db::Transaction tx(db());
        // Locks the header before its lines are touched. An edit or a direct step of the same
        // requisition locks this same row, so neither can run between the delete and the new
        // lines.
        db().exec("select 1 from inventarios.inv_requisiciones where requisicion_id = $1 for update", requisicion);
        // Lines already on an order keep their keys, which the orders' links point at; the rows standing
        // for them are not written again.
        db().exec(R"(
            delete from inventarios.inv_requisiciones_det
             where requisicion_id = $1 and articulo_id = $2 and not coalesce(ordenado, false))", requisicion, articulo);
        for (size_t i = 0; i < ds.rowCount(); ++i) {
            Value ordenado = ds.cell(i, "ordenado");
            // The delete above kept the ordered lines, so writing their rows would duplicate them.
            // A null mark counts as not ordered, in agreement with the coalesce in the delete.
            if (!ordenado.isNull() && ordenado.asBool()) continue;
            // A quoted row of no quantity stands for nothing to buy.
            const Value cantidad = ds.cell(i, "cantidad_compra");
            // The condition at the end decides in the database whether the row is inserted: a zero
            // or null quantity writes nothing, and no error is raised. Amounts and VAT rate are
            // those of the sheet row and are not worked out again here, while code and consumption
            // data are the shared ones read above. The pending quantity starts equal to the
            // purchase quantity.
            db::Insert("inventarios.inv_requisiciones_det")
                .value("requisicion_id", requisicion)
                .value("articulo_id", articulo)
                .value("codigo_articulo", codigo)
                .value("unidad_medida_id", ds.cell(i, "umcompra_id"))
                .value("cantidad", cantidad, "numeric")
                .value("por_surtir", cantidad, "numeric")
                .value("ultimo_preciocompra", ds.cell(i, "ultimo_preciocompra"))
                .value("preciou_estimado", ds.cell(i, "precio_compra"))
                .value("porc_iva", ds.cell(i, "porc_iva"))
                .value("subtotal_estimado", ds.cell(i, "subtotal_estimado"))
                .value("iva_estimado", ds.cell(i, "iva_estimado"))
                .value("total_estimado", ds.cell(i, "total_estimado"))
                .expr("observaciones", "''")
                .value("cantidad_umconsumo", cantidadUm)
                .value("id_umconsumo", idUm)
                .value("proveedor_oc", ds.cell(i, "proveedor_oc"))
                .expr("cotizado", "true")
                .expr("ordenado", "false")
                .expr("estatus", "'CAP'")
                .where("{}::numeric > 0", cantidad)
                .exec(db());
        }
        // With zero or less the quotation covers the whole need and no pending line is written.
        if (pendientes > Currency()) {
            // The pending quantity, in the purchase unit of the priority-1 supplier, at its effective price.
            const std::string proveedor = R"((select ap.unidad_medida_id as unidad, ap.proveedor_id as proveedor,
                               {}::numeric / uc.equivalencia_unidad_consumo as cantidad, )" + precioEfectivo("ap") + R"( as precio,
                               round()" + precioEfectivo("ap") + R"( * {}::numeric / uc.equivalencia_unidad_consumo, 2) as subtotal
                          from inventarios.inv_articulos_proveedores ap
                          join inventarios.inv_articulos_unidades_compra uc
                            on uc.articulo_id = ap.articulo_id and uc.unidad_compra_id = ap.unidad_medida_id
                         where ap.articulo_id = {} and ap.prioridad = 1 and uc.equivalencia_unidad_consumo <> 0
                         limit 1) p)";
            // Inserted from the supplier row p. For 30 pieces pending, boxes of 12, a price of 100
            // and 16 % VAT it stores 2.5 boxes, subtotal 250.00, VAT 40.00 and total 290.00. The
            // quantity is not rounded up to whole boxes, unlike in the purchase sheet. The braces
            // are filled in order of appearance, so `from` takes the pending quantity twice and
            // then the article.
            int64_t n = db::Insert("inventarios.inv_requisiciones_det")
                            .value("requisicion_id", requisicion)
                            .value("articulo_id", articulo)
                            .value("codigo_articulo", codigo)
                            .expr("unidad_medida_id", "p.unidad")
                            .expr("cantidad", "p.cantidad")
                            .expr("por_surtir", "p.cantidad")
                            .expr("ultimo_preciocompra", "p.precio")
                            .expr("preciou_estimado", "p.precio")
                            .expr("subtotal_estimado", "p.subtotal")
                            .expr("iva_estimado", "round({}::numeric * 0.01 * p.subtotal, 2)", porcIva)
                            .expr("total_estimado", "p.subtotal + round({}::numeric * 0.01 * p.subtotal, 2)", porcIva)
                            .value("porc_iva", porcIva, "numeric")
                            .expr("observaciones", "'REGISTRO GENERADO COMO PENDIENTE DE COTIZACION'")
                            .value("cantidad_umconsumo", cantidadUm)
                            .value("id_umconsumo", idUm)
                            .expr("proveedor_oc", "p.proveedor")
                            .expr("cotizado", "false")
                            .expr("ordenado", "false")
                            .expr("estatus", "'CAP'")
                            .from(proveedor, pendientes, pendientes, articulo)
                            .exec(db());
            // No row inserted means that the supplier select found nothing, and the pending
            // quantity would be lost without notice. Raising before the commit also brings back
            // the lines deleted above.
            if (n == 0)
                throw Error("El artículo no tiene un proveedor de prioridad 1 con unidad de compra y equivalencia "
                            "para la cantidad pendiente de cotizar.");
        }
        // Runs after the last insert and covers the whole requisition, so lines of other articles
        // and the ordered ones that were kept count as well.
        actualizatotales(requisicion);
        tx.commit();
    });
}

// The three signature methods run this same query; what differs between them is the prefix of an
// error. Which signature comes back depends on the status passed, not on the method called. The
// argument order must stay that of the parameters of kFirmas: company, document, module, status.
Dataset TdmRequisiciones::firma(const char* prefijo, int empresa, int documento, const std::string& modulo,
                                const std::string& estatus) {
    return guarded(prefijo, [&] { return dataset(kFirmas, empresa, documento, modulo, estatus); });
}
Dataset TdmRequisiciones::GetFirma1(int empresa, int documento, const std::string& modulo, const std::string& estatus) {
    return firma("TdmRequisiciones.GetFirma1. ", empresa, documento, modulo, estatus);
}
Dataset TdmRequisiciones::GetFirma2(int empresa, int documento, const std::string& modulo, const std::string& estatus) {
    return firma("TdmRequisiciones.GetFirma2. ", empresa, documento, modulo, estatus);
}
Dataset TdmRequisiciones::GetFirma3(int empresa, int documento, const std::string& modulo, const std::string& estatus) {
    return firma("TdmRequisiciones.GetFirma3. ", empresa, documento, modulo, estatus);
}

// Makes the module callable by name. First come three providers, which serve the header, the lines
// and the fulfilment sheet of one requisition, then the methods with a descriptor for each
// argument. The descriptors stand in the order of the method's parameters, so a parameter added or
// moved in a method has to be changed here as well.
void publishRequisiciones(rpc::Registry& r) {
    auto edicion = rpc::Provider::make(
        "dspRequisiciones", "select * from inventarios.inv_requisiciones where requisicion_id = :requisicion_id",
        "inventarios.inv_requisiciones");
    edicion->key({"requisicion_id"}).keyOnly();
    // The parameter is declared as the key of a requisition, in the same way as the methods below
    // declare theirs. The other two providers take the same one.
    edicion->params({to::row("requisicion_id", "inventarios.inv_requisiciones", "requisicion_id")});
    // Adds two fields that are not columns of the table, empty at first, for the client to work
    // with. req_tipo is the one by which guardarRequisiciones splits a capture, so it must keep
    // this name. The order keeps the lines as they were written.
    auto lineas = rpc::Provider::make("dspRequisicionesDet", R"(
        select d.*, ''::varchar(1) as req_tipo, 0.00::numeric(15,2) as existencia
          from inventarios.inv_requisiciones_det d
         where d.requisicion_id = :requisicion_id
         order by d.requisicion_det_id)", "inventarios.inv_requisiciones_det");
    lineas->key({"requisicion_det_id"}).keyOnly();
    lineas->params({to::row("requisicion_id", "inventarios.inv_requisiciones", "requisicion_id")});
    // The sheet that SurtirRequisicion takes back. It proposes the smaller of stock and pending
    // quantity: stock 4 with 10 pending proposes 4, stock 20 with 10 pending proposes 10, and an
    // article without a stock row proposes 0. The header's status is named estatus_1 because d.*
    // already brings the line's `estatus`; SurtirRequisicion reads both names, along with the
    // header fields repeated on each row.
    auto surtido = rpc::Provider::make("dspSurtido", R"(
        select d.*, ar.descripcion as articulo, um.abreviatura as unidad, coalesce(ex.existencia, 0) as existencia,
               case when coalesce(ex.existencia, 0) < d.por_surtir then coalesce(ex.existencia, 0)
                    else d.por_surtir end as surtido,
               r.empresa_id, r.sucursal_id, r.almacen_id, r.estatus as estatus_1, r.consecutivo, r.centro_consumo_id,
               r.fecha_movimiento, r.hora_solicitud, r.fecha_entrega, s.nombre as sucursal,
               cc.descripcion as centro_consumo, cc.centro_costos, cc.departamento, u.nombre as solicitante,
               a.descripcion as almacen
          from inventarios.inv_requisiciones_det d
          join inventarios.inv_requisiciones r on r.requisicion_id = d.requisicion_id
          left join inventarios.inv_articulos ar on ar.articulo_id = d.articulo_id
          left join unidades_medida um on um.unidad_medida_id = ar.unidad_med_consumo
          left join inventarios.inv_articulos_existencias ex
                 on ex.empresa_id = r.empresa_id and ex.sucursal_id = r.sucursal_id and ex.almacen_id = r.almacen_id
                and ex.articulo_id = d.articulo_id
          left join sucursales s on s.sucursal_id = r.sucursal_id
          left join inventarios.inv_centros_consumo cc on cc.centro_consumo_id = r.centro_consumo_id
          left join usuarios u on u.usuario_id = r.usuario_captura
          left join inventarios.inv_almacenes a on a.almacen_id = r.almacen_id
         where d.requisicion_id = :requisicion_id
         order by d.requisicion_det_id)", "inventarios.inv_requisiciones_det");
    surtido->key({"requisicion_det_id"}).keyOnly();
    surtido->params({to::row("requisicion_id", "inventarios.inv_requisiciones", "requisicion_id")});

    // The names given here are the ones clients call, so renaming a C++ method need not change
    // them, but changing a text here breaks its callers. Arguments that name a company, a branch,
    // a user or a stored row say so in their descriptor, with table and key where it is a row; a
    // new method should describe its arguments in the same way.
    r.module<TdmRequisiciones>("TdmRequisiciones")
        .provider(edicion)
        .provider(lineas)
        .provider(surtido)
        .method("guardarRequisiciones", &TdmRequisiciones::guardarRequisiciones,
                {to::company("empresa"), to::branch("sucursal"), to::row("centro_consumo", "inventarios.inv_centros_consumo", "centro_consumo_id"), to::row("almacen", "inventarios.inv_almacenes", "almacen_id"), to::user("usuario"), to::nothing("origen"), to::nothing("nombreSucursal"), to::nothing("estatus"),
                 to::nothing("hora_solicitud"), to::nothing("hora_entrega"), "fecha_movimiento", "fecha_entrega", "subtotal", "iva", "total",
                 to::rows("dsDetalle", "inventarios.inv_articulos", "articulo_id"), to::nothing("observaciones")})
        .method("guardaRequisicionAlmacen", &TdmRequisiciones::guardaRequisicionAlmacen,
                {to::company("empresa"), to::branch("sucursal"), to::row("centro_consumo", "inventarios.inv_centros_consumo", "centro_consumo_id"), to::row("almacen", "inventarios.inv_almacenes", "almacen_id"), to::user("usuario"), to::nothing("nombreSucursal"), to::nothing("tipo"), to::nothing("estatus"),
                 to::nothing("hora_solicitud"), to::nothing("hora_entrega"), "fecha_movimiento", "fecha_entrega", "subtotal", "iva", "total",
                 to::rows("dsDetalle", "inventarios.inv_articulos", "articulo_id"), to::nothing("observaciones")})
        .method("actualizarRequisicion", &TdmRequisiciones::actualizarRequisicion,
                {to::row("requisicion", "inventarios.inv_requisiciones", "requisicion_id"), to::company("empresa"), to::branch("sucursal"), to::user("usuario"), to::row("centro_consumo", "inventarios.inv_centros_consumo", "centro_consumo_id"), to::row("almacen", "inventarios.inv_almacenes", "almacen_id"), to::nothing("tipo"), to::nothing("hora_entrega"),
                 "fecha_entrega", "fecha_movimiento", "subtotal", "iva", "total", to::rows("dsDetalle", "inventarios.inv_articulos", "articulo_id"), to::nothing("observaciones")})
        .method("actualizatotales", &TdmRequisiciones::actualizatotales, {to::row("requisicion", "inventarios.inv_requisiciones", "requisicion_id")})
        .method("ProcesarRequisiciones", &TdmRequisiciones::ProcesarRequisiciones,
                {to::rows("ds", "inventarios.inv_requisiciones", "requisicion_id"), to::company("empresaId"), to::user("usuarioId"), to::nothing("procesoId"), to::nothing("subprocesoId"), "fecha_movimiento"})
        .method("AfectarRequisicion", &TdmRequisiciones::AfectarRequisicion,
                {to::company("empresaId"), to::branch("sucursalId"), to::row("requisicionId", "inventarios.inv_requisiciones", "requisicion_id"), to::user("usuarioId"), to::nothing("estatus"), to::nothing("moduloId"), to::nothing("procesoId"),
                 to::nothing("subprocesoId"), "fecha_movimiento"})
        .method("CancelarRequisicion", &TdmRequisiciones::CancelarRequisicion,
                {to::company("empresa"), to::row("requisicion", "inventarios.inv_requisiciones", "requisicion_id"), to::user("usuario"), to::nothing("modulo"), to::nothing("proceso"), to::nothing("subproceso"), to::nothing("estatus"), "fecha_movimiento"})
        .method("FinalizarRequisicion", &TdmRequisiciones::FinalizarRequisicion,
                {to::company("empresa"), to::row("requisicion", "inventarios.inv_requisiciones", "requisicion_id"), to::user("usuario"), to::nothing("modulo"), to::nothing("proceso"), to::nothing("subproceso"), to::nothing("estatus"), "fecha_movimiento"})
        .method("RevalidarRequisicion", &TdmRequisiciones::RevalidarRequisicion,
                {to::company("empresaId"), to::branch("sucursalId"), to::row("RequisicionId", "inventarios.inv_requisiciones", "requisicion_id"), to::user("usuarioId"), to::nothing("estatus"), to::nothing("moduloId"), to::nothing("procesoId"),
                 to::nothing("subprocesoId"), "fecha_movimiento"})
        .method("EnviarReqACompras", &TdmRequisiciones::EnviarReqACompras,
                {to::company("empresa"), to::branch("sucursal"), to::row("requisicion", "inventarios.inv_requisiciones", "requisicion_id"), to::user("usuario"), to::nothing("modulo"), to::nothing("proceso"), to::nothing("subproceso"), to::nothing("estatus"),
                 to::nothing("nombreSucursal"), to::nothing("consecutivo"), "fecha_movimiento"})
        .method("SurtirRequisicion", &TdmRequisiciones::SurtirRequisicion,
                {to::rows("ds", {{"requisicion_id", "inventarios.inv_requisiciones", "requisicion_id"},
                                  {"requisicion_det_id", "inventarios.inv_requisiciones_det", "requisicion_det_id"},
                                  {"articulo_id", "inventarios.inv_articulos", "articulo_id"}}),
                 to::company("empresa"), to::branch("sucursal"), to::user("usuario"), to::nothing("modulo"), to::nothing("estatusAct"), "fecha_movimiento"})
        .method("obtenerEstatusActualRequisicion", &TdmRequisiciones::obtenerEstatusActualRequisicion,
                {to::company("empresaId"), to::branch("sucursalId"), to::row("requisicionId", "inventarios.inv_requisiciones", "requisicion_id")})
        .method("obtenerEstatusActualFlujo", &TdmRequisiciones::obtenerEstatusActualFlujo,
                {to::company("empresaId"), to::nothing("moduloId"), to::nothing("procesoId"), to::nothing("subprocesoId")})
        .method("ExistenRequisicionesXEstatus", &TdmRequisiciones::ExistenRequisicionesXEstatus,
                {to::company("empresa_id"), to::nothing("modulo_id"), to::nothing("estatus")})
        .method("obtenerRequisiciones", &TdmRequisiciones::obtenerRequisiciones,
                {to::company("empresa"), to::branch("sucursal"), to::user("usuario"), "fecInicial", "fecFinal", to::nothing("aplicacion"), to::nothing("condicion_datos")})
        .method("obtenerRequisicionesXTipo", &TdmRequisiciones::obtenerRequisicionesXTipo,
                {to::company("empresa"), to::branch("sucursal"), to::user("usuario"), "fecInicial", "fecFinal", to::nothing("aplicacion"), to::nothing("tipo"), to::nothing("modulo"), to::nothing("proceso"),
                 to::nothing("subproceso"), to::nothing("condicion_datos")})
        .method("obtenerRequisicionesDet", &TdmRequisiciones::obtenerRequisicionesDet,
                {to::company("empresa"), to::branch("sucursal"), to::user("usuario"), "fecInicial", "fecFinal", to::nothing("aplicacion")})
        .method("obtenerRequisicionesDetXTipo", &TdmRequisiciones::obtenerRequisicionesDetXTipo,
                {to::company("empresa"), to::branch("sucursal"), to::user("usuario"), "fecInicial", "fecFinal", to::nothing("aplicacion"), to::nothing("tipo"), to::nothing("modulo"), to::nothing("proceso"),
                 to::nothing("subproceso")})
        .method("obtenerRequisicionesAutorizacion", &TdmRequisiciones::obtenerRequisicionesAutorizacion,
                {to::company("empresaId"), to::branch("sucursalId"), to::user("usuarioId"), to::nothing("procesoId"), to::nothing("condicion_datos"), "fechaCorte"})
        .method("obtenerRequisicionesAutorizacionDet", &TdmRequisiciones::obtenerRequisicionesAutorizacionDet,
                {to::company("empresaId"), to::branch("sucursalId"), to::user("usuarioId"), to::nothing("procesoId"), "fechaCorte"})
        .method("consultRepRequisicion", &TdmRequisiciones::consultRepRequisicion, {to::row("id_requisicion", "inventarios.inv_requisiciones", "requisicion_id"), to::nothing("modulo")})
        .method("consultRepRequisicionDet", &TdmRequisiciones::consultRepRequisicionDet, {to::row("id_requisicion", "inventarios.inv_requisiciones", "requisicion_id"), to::nothing("modulo")})
        .method("consultRepRequisicionBitacora", &TdmRequisiciones::consultRepRequisicionBitacora,
                {to::row("id_requisicion", "inventarios.inv_requisiciones", "requisicion_id"), to::company("id_empresa"), to::nothing("modulo")})
        .method("base_cotizacionarticulo", &TdmRequisiciones::base_cotizacionarticulo,
                {to::row("requisicion", "inventarios.inv_requisiciones", "requisicion_id"), to::row("articulo", "inventarios.inv_articulos", "articulo_id"), to::nothing("id_umconsumo"), "cantidad_umconsumo"})
        .method("cotizacionxarticulo", &TdmRequisiciones::cotizacionxarticulo, {to::row("requisicion", "inventarios.inv_requisiciones", "requisicion_id"), to::row("articulo", "inventarios.inv_articulos", "articulo_id")})
        .method("pedidasxarticulo", &TdmRequisiciones::pedidasxarticulo, {to::row("requisicion", "inventarios.inv_requisiciones", "requisicion_id"), to::row("articulo", "inventarios.inv_articulos", "articulo_id")})
        .method("afecta_cotizacionarticulo", &TdmRequisiciones::afecta_cotizacionarticulo,
                {to::row("requisicion", "inventarios.inv_requisiciones", "requisicion_id"), to::row("articulo", "inventarios.inv_articulos", "articulo_id"), to::nothing("Cotizacion"), "pendientes"})
        .method("GetFirma1", &TdmRequisiciones::GetFirma1, {to::company("empresa"), to::nothing("documento"), to::nothing("modulo"), to::nothing("estatus")})
        .method("GetFirma2", &TdmRequisiciones::GetFirma2, {to::company("empresa"), to::nothing("documento"), to::nothing("modulo"), to::nothing("estatus")})
        .method("GetFirma3", &TdmRequisiciones::GetFirma3, {to::company("empresa"), to::nothing("documento"), to::nothing("modulo"), to::nothing("estatus")});
}

}  // namespace zf::inventory
