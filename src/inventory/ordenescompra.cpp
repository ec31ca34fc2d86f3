// TdmOrdenesCompra: purchase orders to suppliers, captured by hand or generated from purchase
// requisitions, moved through the company's "INO" flow.
#include <algorithm>
#include <map>

#include "catalogs/nombresocio.h"
#include "core/cantidades.h"
#include "core/generalutils.h"
#include "db/connection.h"
#include "db/insert.h"
#include "inventory/condiciondatos.h"
#include "inventory/requisicion.h"
#include "inventory/requisiciones.h"
#include "organisation/bitacora.h"
#include "organisation/flujo.h"
#include "rpc/provider.h"
#include "rpc/registry.h"
#include "security/userbranchfilter.h"
#include "rpc/companyreach.h"

namespace zf::inventory {

namespace {

// The batch authorisation and the single-order step both hand this description to the organisation
// flow helpers, so they work on the same table, key, status and branch columns. `mensajeCambio` is
// the text for an order whose status is no longer the one the client saw.
const organisation::DocumentoFlujo kOrden{
    .tabla = "inventarios.inv_ordenes_compra",
    .llave = "orden_compra_id",
    .estatus = "estatus",
    .mensajeCambio = "El estatus de la orden de compra ha cambiado, porque fue procesado por otro usuario, no se "
                     "puede ejecutar el proceso. Vuelva a ejecutar la consulta para ver los registros actualizados.",
    .sucursal = "sucursal_id"};

// Starts in lower case because it completes the sentence that the opening of `cambio` begins; the
// branch, number and optional article lines stand between the two halves.
constexpr const char* kCierre =
    "porque fue procesado por otro usuario, no se puede ejecutar el proceso. Vuelva a ejecutar la consulta para ver "
    "los registros actualizados.";

// The refusals of a generation: the opening, the branch and number, any further lines, the closing.
std::string cambio(const std::string& apertura, const std::string& sucursal, const std::string& consecutivo,
                   const std::string& mas = "") {
    // With the opening "El estatus de la requisición ha cambiado: ", branch "Centro" and number
    // "15", the user reads the opening, then "  Sucursal: Centro", then "  Consecutivo: 15", a
    // blank line and the closing. `mas` follows the number directly, so it has to bring its own
    // leading line break, as the article line does.
    return "\n\r" + apertura + "\r\n  Sucursal: " + sucursal + "\r\n  Consecutivo: " + consecutivo + mas + "\r\n\r\n" +
           kCierre;
}

// The columns of an order line that take the sent field of the same name, in the table's order.
const std::vector<std::string> kCamposLinea = {"articulo_id",      "codigo_articulo",   "unidad_medida_id",
                                               "cantidad",         "ultimo_preciocompra", "preciou_estimado",
                                               "subtotal_estimado", "porc_iva",          "iva_estimado",
                                               "total_estimado",   "observaciones"};

// The supplier of an order: the company's creditor partner.
const std::string kProveedor = R"(
      left join clientes p on p.empresa_id = o.empresa_id and p.cliente_id = o.socio_negocio_id and p.acreedor = 'S')";
// Needs the order under the alias `o` and gives `s`, `a` and `p`. They are left joins, so an order
// whose branch, warehouse or creditor partner isn't found still appears, with those descriptions
// null. `kProveedor` must stay defined above this string: namespace constants of one source file
// are built in the order they are written, and the other way round it would be appended while
// still unbuilt.
const std::string kJoinsOrden = R"(
      left join sucursales s on s.sucursal_id = o.sucursal_id
      left join inventarios.inv_almacenes a on a.almacen_id = o.almacen_id)" + kProveedor;
// Only "REQ" reads as a requisition; a null or different origin falls to the else branch and shows
// as manual capture.
const std::string kTipoOrigen =
    "case when o.origen = 'REQ' then 'REQUISICIÓN' else 'CAPTURA MANUAL' end as tipo_origen";
// Built for the alias `p`, so it fits only queries that include `kProveedor`, directly or through
// `kJoinsOrden`. The name is cut to 240 characters.
const std::string kNombre = "left(" + catalogs::nombreCoalescidoRecortado("p") + ", 240)";

// Company, dates, warehouse, supplier and branch rule: $1 company, $2 branch, $3 warehouse, $4 supplier,
// $5 user, $6 application, then the period at `desde`.
std::string filtroLista(int desde) {
    // Writes a placeholder from its number: `filtroLista(7)` compares the movement date with $7
    // and $8. A zero in $3 or $4 switches off the warehouse or supplier condition. The supplier is
    // compared on the joined `p`, so with a supplier given, an order whose partner isn't a
    // creditor of the company drops out of the list.
    auto n = [](int i) { return "$" + std::to_string(i); };
    return " where o.empresa_id = $1 and o.fecha_movimiento >= " + n(desde) + "::date and o.fecha_movimiento <= " +
           n(desde + 1) + "::date and ($3 = 0 or o.almacen_id = $3) and ($4 = 0 or p.cliente_id = $4) and " +
           security::userBranchFilter("o.sucursal_id", {.sucursal = 2, .empresa = 1, .usuario = 5, .aplicacion = 6});
}
// The statuses waiting for a process: $n module, $n+1 process.
std::string enEspera(int n) {
    // Starts with " and", so it must follow a where clause, and it takes $1 as the company like
    // the filters it is joined to. `enEspera(4)` reads the module from $4 and the process from $5.
    // The subprocess isn't compared: an order waiting for any active step of the process is
    // included, and an order with a null status is not.
    return " and o.estatus in (select cp.estatus_actual from configuracion_procesos cp where cp.empresa_id = $1"
           " and cp.modulo_id = $" + std::to_string(n) + " and cp.proceso_id = $" + std::to_string(n + 1) +
           " and cp.activo)";
}

// The lines of the selected orders; `estatusModulo` the module of the status description.
std::string lineasOrden(const std::string& estatusModulo, bool porRecibir) {
    // `estatusModulo` is pasted into the SQL as it stands, so callers pass either a quoted
    // literal, "'INO'", or a placeholder, "$9", and not a value received from a client. The text
    // ends after the joins, without a where, and each caller adds its own filter and order. The
    // order is an inner join because the filters work on it; the catalogues are left joins so that
    // a missing article or unit doesn't hide a line.
    return R"(
    select o.orden_compra_id, s.nombre as sucursal_descripcion, a.descripcion as almacen_descripcion,
           p.nombre_comercial as socio_descripcion, e.descripcion as estatus_descripcion, o.fecha_movimiento,
           d.articulo_id, ar.descripcion as articulo, d.codigo_articulo, d.cantidad, )" +
           std::string(porRecibir ? "d.por_recibir, " : "") + R"(d.ultimo_preciocompra, d.preciou_estimado,
           d.subtotal_estimado, d.porc_iva, d.iva_estimado, d.total_estimado, d.unidad_medida_id,
           um.abreviatura as unidad, d.observaciones
      from inventarios.inv_ordenes_compra_det d
      join inventarios.inv_ordenes_compra o on o.orden_compra_id = d.orden_compra_id)" + kJoinsOrden + R"(
      left join estatus e on e.modulo_id = )" + estatusModulo + R"( and e.estatus_id = o.estatus
      left join inventarios.inv_articulos ar on ar.articulo_id = d.articulo_id
      left join unidades_medida um on um.unidad_medida_id = d.unidad_medida_id)";
}

// The captured lines of the company's purchase requisitions, each article with its priority-1 supplier.
const std::string kLineasPorOrdenar = R"(
      from inventarios.inv_requisiciones r
      join inventarios.inv_requisiciones_det d on d.requisicion_id = r.requisicion_id and d.estatus = 'CAP'
      left join inventarios.inv_articulos ar on ar.articulo_id = d.articulo_id
      left join unidades_medida umc on umc.unidad_medida_id = ar.unidad_med_consumo
      left join lateral (select * from inventarios.inv_articulos_proveedores x
                          where x.articulo_id = d.articulo_id and x.empresa_id = r.empresa_id and x.prioridad = 1
                          limit 1) ap on true
      left join clientes pv on pv.cliente_id = ap.proveedor_id
      left join unidades_medida umk on umk.unidad_medida_id = ap.unidad_medida_id
      left join inventarios.inv_articulos_unidades_compra uc
             on uc.articulo_id = d.articulo_id and uc.unidad_compra_id = ap.unidad_medida_id
      left join sucursales s on s.sucursal_id = r.sucursal_id
      left join inventarios.inv_almacenes a on a.almacen_id = r.almacen_id
     where r.empresa_id = $1 and r.tipo = 'C')";
// The aliases are quoted because PostgreSQL folds unquoted names to lower case, and the client
// would then receive other column names. These are three select columns, so a query that groups
// must also list `ar.unidad_med_consumo`, `umc.abreviatura` and `umc.descripcion` in its group by.
const std::string kUnidades = R"(
           ar.unidad_med_consumo as "UMConsumo_id", umc.abreviatura as "UMConsumo", umc.descripcion as "UMConsumo_desc")";
// The priority-1 row's own last purchase price: empty, like the supplier, for an article without one.
const std::string kPrecio = "ap.precio as precio";

}  // namespace

// An order enters either by capture (`guardarOrdenCompra`) or from requisitions
// (`GuardarOrdenesCompra`, alone or inside the two methods that also move the requisitions'
// status). Both ways check the data first, then write through `insertaOrden` and `insertaLinea`,
// and the order starts in "CAP". From there its status moves through the flow helpers with
// `kOrden`: in batches by `AutorizacionOrdenesCompra`, one at a time by `pasoOrden`. The list
// methods share the SQL fragments above, whose placeholder numbers fix the order of the arguments
// each method passes. No state is kept in the object between calls.
class TdmOrdenesCompra final : public rpc::ServerModule {
public:
    using ServerModule::ServerModule;

    // Stores one captured order and returns its id. Checking comes before the transaction, so bad
    // amounts or dates are refused without a sequence number being used. Header, totals, lines and
    // log row are then written in one transaction.
    int guardarOrdenCompra(int empresa_id, int sucursal_id, int almacen_id, const DateTime& fechaMovimiento,
                           const DateTime& fecha_entrega, int socio_negocio_id, const std::string& estatus,
                           const std::string& observaciones, int usuario_id, const Currency& subtotal_estimado,
                           const Currency& iva_estimado, const Currency& total_estimado, const Dataset& dsDetalle) {
        (void)estatus;  // every order starts in "CAP"
        return guarded("Error en TdmOrdenesCompra.guardarOrdenCompra. ", [&] {
            // The last argument is false because a new line takes its pending quantity from
            // `cantidad`; a `por_recibir` sent by the client isn't read here, so it isn't checked
            // either.
            revisaOrden(fechaMovimiento, fecha_entrega, {subtotal_estimado, iva_estimado, total_estimado}, *dsDetalle,
                        currentRow(*dsDetalle), false);
            db::Transaction tx(db());
            // The id is taken before the insert because the totals, the lines and the log row all
            // refer to it.
            int id = nextOrden();
            insertaOrden(id,
                         {.empresa = db::toParam(empresa_id),
                          .sucursal = db::toParam(sucursal_id),
                          .almacen = db::toParam(almacen_id),
                          .fecha = db::toParam(fechaMovimiento),
                          .socio = db::toParam(socio_negocio_id),
                          .entrega = db::toParam(fecha_entrega),
                          .observaciones = db::toParam(observaciones),
                          .usuario = db::toParam(usuario_id)},
                         "CAP");
            // `insertaOrden` leaves the three totals out, since generated orders get theirs from
            // `actualizatotales`. Here the totals stored are those the client sent, after the
            // range check, and not a sum of the lines.
            db().exec(R"(update inventarios.inv_ordenes_compra
                            set subtotal_estimado = $2, iva_estimado = $3, total_estimado = $4
                          where orden_compra_id = $1)",
                      id, subtotal_estimado, iva_estimado, total_estimado);
            // Lines are read from the dataset's current row to its end, the same start
            // `revisaOrden` was given, so the rows inserted are just the rows checked. With no
            // rows left the order is stored without lines. The two false flags make the pending
            // quantity equal to `cantidad` and leave the line key to the insert itself.
            for (size_t i = currentRow(*dsDetalle); i < dsDetalle->rowCount(); ++i)
                insertaLinea(id, *dsDetalle, i, false, false);
            // No previous status is given, because this is the order's first appearance in the
            // log. It is written before the commit so that it belongs to the same transaction as
            // the order.
            organisation::registraBitacora(db(), {.empresa = empresa_id, .usuario = usuario_id, .documento = id,
                                                  .modulo = "INO", .estatusActual = "CAP",
                                                  .fechaMovimiento = fechaMovimiento});
            tx.commit();
            return id;
        });
    }

    // Rewrites the header and replaces the lines as a whole instead of comparing old with new. The
    // answer on success is an empty string; problems come out as errors.
    std::string modificarOrdenCompra(int empresa, int orden_compra_id, int almacen_id, const DateTime& fechaMovimiento,
                                     const DateTime& fecha_entrega, int socio_negocio_id,
                                     const std::string& observaciones, int usuario_id,
                                     const Currency& subtotal_estimado, const Currency& iva_estimado,
                                     const Currency& total_estimado, const Dataset& dsDetalle) {
        return guarded("Error en TdmOrdenesCompra.modificarOrdenCompra. ", [&] {
            // True here: the edited lines carry their own `por_recibir`, which `insertaLinea` will
            // store, so it has to pass the check as well.
            revisaOrden(fechaMovimiento, fecha_entrega, {subtotal_estimado, iva_estimado, total_estimado}, *dsDetalle,
                        currentRow(*dsDetalle), true);
            db::Transaction tx(db());
            // The company is part of the condition, and the count of updated rows tells whether
            // the order belongs to it. Branch, origin and status aren't in the list of columns, so
            // an edit leaves them as stored. The totals are again the ones the client sent.
            int64_t n = db().exec(R"(
                update inventarios.inv_ordenes_compra
                   set almacen_id = $3, fecha_movimiento = $4, socio_negocio_id = $5, fecha_entrega = $6,
                       observaciones = $7, usuario = $8, momento = current_timestamp, subtotal_estimado = $9,
                       iva_estimado = $10, total_estimado = $11
                 where orden_compra_id = $1 and empresa_id = $2)",
                                  orden_compra_id, empresa, almacen_id, fechaMovimiento, socio_negocio_id,
                                  fecha_entrega, observaciones, usuario_id, subtotal_estimado, iva_estimado,
                                  total_estimado);
            // This test has to come before the delete below, which looks at the order id alone and
            // would otherwise remove the lines of an order from another company.
            if (n == 0) throw Error("La orden de compra no existe en la empresa.");
            // A stored line that the client doesn't send back is gone after the edit. Lines that
            // do come back are inserted as new rows with new keys: the `orden_compra_det_id` they
            // bring isn't among the columns copied.
            db().exec("delete from inventarios.inv_ordenes_compra_det where orden_compra_id = $1", orden_compra_id);
            // With the first flag true a line keeps the pending quantity it was sent with. A line
            // of 10 with 4 still to receive is stored with 4, where a new order would store 10.
            for (size_t i = currentRow(*dsDetalle); i < dsDetalle->rowCount(); ++i)
                insertaLinea(orden_compra_id, *dsDetalle, i, true, false);
            tx.commit();
            // Previous and current status are both "CAP" because an edit doesn't move the order in
            // its flow; the remark tells this row apart from the one written at creation. It is
            // recorded after the commit, so it isn't part of the transaction that changed the
            // order.
            organisation::registraBitacora(db(), {.empresa = empresa, .usuario = usuario_id,
                                                  .documento = orden_compra_id, .modulo = "INO",
                                                  .estatusAnterior = "CAP", .estatusActual = "CAP",
                                                  .observaciones = "Modificación.", .fechaMovimiento = fechaMovimiento});
            return std::string();
        });
    }

    // Creates several orders in one go. The three datasets are tied by a provisional
    // `orden_compra_id`: `ds` has one row for each order, `dsdet` the lines and `dsReqOrd` the
    // requisition lines each order covers. Every header gets a real id, and the rows with its
    // provisional number are written under that id. All rows are read from the first one, whatever
    // the dataset's current row. The two requisition methods below call it inside their own
    // transactions.
    std::string GuardarOrdenesCompra(const Dataset& ds, const Dataset& dsdet, const Dataset& dsReqOrd,
                                     const std::string& moduloOC, const DateTime& fechaMovimiento) {
        return guarded("Error en TdmOrdenesCompra.GuardarOrdenesCompra. ", [&] {
            // The dates of all headers are checked before the first insert. The row number passed
            // along is counted from 1, so a bad date in the first row is reported as row 1.
            for (size_t i = 0; i < ds->rowCount(); ++i) {
                cantidades::fecha(ds->cell(i, "fecha"), {"fecha", int(i + 1)});
                cantidades::fecha(ds->cell(i, "fecha_entrega"), {"fecha_entrega", int(i + 1)}, true);
            }
            // Checks every line, from row 0. Header totals need no check here because they aren't
            // taken from the client but summed by `actualizatotales`; the pending quantity comes
            // from `cantidad`, hence the false.
            revisaLineas(*dsdet, 0, false);
            db::Transaction tx(db());
            std::string ids;
            for (size_t i = 0; i < ds->rowCount(); ++i) {
                // The provisional number only links the rows of this call and isn't stored. It has
                // to be different for each header: two headers with the same number would both
                // receive the same lines and links.
                int temporal = ds->cell(i, "orden_compra_id").asInt();
                int id = nextOrden();
                auto campo = [&](const char* c) { return db::toParam(ds->cell(i, c)); };
                // The origin "REQ" marks the order as generated. The lists show it as REQUISICIÓN,
                // and `CancelarOrdendeCompra` expects the same code from the client to send the
                // requisitions back.
                insertaOrden(id,
                             {.empresa = campo("empresa_id"),
                              .sucursal = campo("sucursal_id"),
                              .almacen = campo("almacen_id"),
                              .fecha = campo("fecha"),
                              .socio = campo("socio_negocio_id"),
                              .entrega = campo("fecha_entrega"),
                              .observaciones = campo("observaciones"),
                              .usuario = campo("usuario")},
                             "REQ");
                // The separator goes in front of every id but the first, so orders 101 and 102 are
                // answered as "101, 102".
                ids += (ids.empty() ? "" : ", ") + std::to_string(id);
                // Every header goes through all the lines and takes those with its provisional
                // number, so the lines needn't be sorted or grouped. A line whose number matches
                // no header isn't inserted. The final true makes `insertaLinea` read the key from
                // the sequence before the insert.
                for (size_t k = 0; k < dsdet->rowCount(); ++k)
                    if (dsdet->cell(k, "orden_compra_id").asInt() == temporal) insertaLinea(id, *dsdet, k, false, true);
                // Must follow the insertion of the lines, since it adds up what is stored in the
                // detail table.
                actualizatotales(id);
                for (size_t k = 0; k < dsReqOrd->rowCount(); ++k) {
                    if (dsReqOrd->cell(k, "orden_compra_id").asInt() != temporal) continue;
                    // This link is the route back from an order to its requisitions:
                    // `devuelveRequisiciones` and `RequisicionxOrdenCompra` read it. `activo`
                    // isn't given, so its initial value is the table's own, and a cancellation
                    // later looks for the links where it is true.
                    db().exec(R"(insert into inventarios.inv_requisiciones_ordenes_compra
                                     (requisicion_id, requisicion_det_id, orden_compra_id) values ($1, $2, $3))",
                              dsReqOrd->cell(k, "requisicion_id"), dsReqOrd->cell(k, "requisicion_det_id"), id);
                    // Both columns are needed. The status "ORD" takes the line out of the lists of
                    // lines to order, which ask for "CAP", while `ordenado` is what
                    // `GeneraOrdenesCompraRequisicion` looks at to decide between "PAR" and "ORD".
                    db().exec(R"(update inventarios.inv_requisiciones_det set estatus = 'ORD', ordenado = true
                                  where requisicion_det_id = $1)", dsReqOrd->cell(k, "requisicion_det_id"));
                }
                // Company and user come from the header row, because this call may bring orders
                // with different ones; the module is the one the client names for purchase orders.
                organisation::registraBitacora(db(), {.empresa = ds->cell(i, "empresa_id").asInt(),
                                                      .usuario = ds->cell(i, "usuario").asInt(), .documento = id,
                                                      .modulo = moduloOC, .estatusActual = "CAP",
                                                      .fechaMovimiento = fechaMovimiento});
            }
            tx.commit();
            return ids;
        });
    }

    // Creates the orders of one requisition and then moves that requisition to partly or fully
    // ordered. Returns the ids of the new orders in the form `GuardarOrdenesCompra` gives them.
    std::string GeneraOrdenesCompraRequisicion(int empresa, int usuario, int reqId, const Dataset& ds,
                                               const Dataset& dsdet, const Dataset& dsReqOrd, const std::string& modulo,
                                               const std::string& moduloOC, const std::string& estatusReq,
                                               const DateTime& fechaMovimiento) {
        return guarded("Error en TdmOrdenesCompra.GeneraOrdenesCompraRequisicion. ", [&] {
            // Opened ahead of the transaction in `GuardarOrdenesCompra`, so that it spans the new
            // orders, the requisition's status and its log row.
            db::Transaction tx(db());
            std::string ids = GuardarOrdenesCompra(ds, dsdet, dsReqOrd, moduloOC, fechaMovimiento);
            // Has to run after the orders are saved, because saving them is what sets `ordenado`.
            // One line not ordered, or with a null mark, is enough for "PAR": with three of five
            // lines ordered the result is "PAR", with all five "ORD". A requisition without lines
            // also comes out as "ORD". The `returning` clause hands the chosen status to the log
            // without a second read.
            std::string estatus = db().value<std::string>(R"(
                update inventarios.inv_requisiciones r
                   set estatus = case when exists (select 1 from inventarios.inv_requisiciones_det d
                                                    where d.requisicion_id = r.requisicion_id
                                                      and not coalesce(d.ordenado, false))
                                      then 'PAR' else 'ORD' end
                 where r.requisicion_id = $1 and r.empresa_id = $2
                returning r.estatus)", reqId, empresa);
            // The previous status recorded is the one the client sent, while the current one is
            // what the update returned.
            organisation::registraBitacora(db(), {.empresa = empresa, .usuario = usuario, .documento = reqId,
                                                  .modulo = modulo, .estatusAnterior = estatusReq,
                                                  .estatusActual = estatus, .fechaMovimiento = fechaMovimiento});
            tx.commit();
            return ids;
        });
    }

    // Creates orders from lines picked across many requisitions. The work goes in a fixed order:
    // pick the selected rows, lock them, compare them with what the client saw, create the orders,
    // mark and log each line, and finally settle the status of each requisition once. A difference
    // found at any comparison refuses the whole generation, not just the row concerned.
    void GeneraOrdenesCompraXRequisiciones(int empresa, int usuario, const Dataset& ds, const Dataset& dsdet,
                                           const Dataset& dsReq, const Dataset& dsReqOrd, const std::string& moduloReq,
                                           const std::string& moduloOC, const DateTime& fechaMovimiento) {
        guarded("Error en TdmOrdenesCompra.GeneraOrdenesCompraXRequisiciones. ", [&] {
            db::Transaction tx(db());
            std::vector<size_t> filas;
            // A null mark counts as not selected, and it is tested first so that `asBool` is
            // called only on a cell with a value. Rows left out here are neither compared nor
            // marked by the steps below.
            for (size_t i = 0; i < dsReq->rowCount(); ++i)
                if (!dsReq->cell(i, "seleccionada").isNull() && dsReq->cell(i, "seleccionada").asBool()) filas.push_back(i);
            // The lines are compared, locked in key order, before anything is written: the orders set them "ORD".
            std::vector<size_t> orden = filas;
            // A common order keeps two generations that share lines from waiting for each other in
            // a deadlock: lines sent as 9, 4, 7 are locked as 4, 7, 9. `filas` keeps the client's
            // order for the comparisons and the log, which is why a copy is sorted.
            std::sort(orden.begin(), orden.end(), [&](size_t a, size_t b) {
                return dsReq->cell(a, "requisicion_det_id").asInt() < dsReq->cell(b, "requisicion_det_id").asInt();
            });
            // The row locks last until the transaction ends, so nobody else can change the status
            // or the pending quantity between the comparison and the update. A line that no longer
            // exists locks nothing and is refused by the check that follows.
            for (size_t i : orden)
                db().exec("select 1 from inventarios.inv_requisiciones_det where requisicion_det_id = $1 for update",
                          dsReq->cell(i, "requisicion_det_id"));
            for (size_t i : filas) {
                // The quantities are compared by the database as numerics, so 5 and 5.0000 are
                // equal and no rounding of floating point gets in between. A null on either side
                // counts as zero.
                auto r = db().query(R"(
                    select estatus, coalesce(por_surtir, 0) = coalesce($2::numeric, 0)
                      from inventarios.inv_requisiciones_det where requisicion_det_id = $1)",
                                    dsReq->cell(i, "requisicion_det_id"), dsReq->cell(i, "por_surtir"));
                std::string sucursal = dsReq->cell(i, "sucursal").asString(),
                            consecutivo = dsReq->cell(i, "consecutivo").asString();
                // A line that has disappeared, one without a status and one whose status differs
                // from the client's get the same message. The row count is tested first because
                // the other two conditions read row 0.
                if (r.rowCount() == 0 || r.isNull(0, 0) || r.get<std::string>(0, 0) != dsReq->cell(i, "estatus").asString())
                    throw Error(cambio("El estatus de la requisición ha cambiado: ", sucursal, consecutivo));
                // The status is unchanged but the pending quantity isn't, so the orders would be
                // made for the wrong amount. The article is added to the message, since a
                // requisition number alone doesn't tell which line it was.
                if (!r.get<bool>(0, 1))
                    throw Error(cambio("La cantidad por surtir del siguiente artículo ha cambiado: ", sucursal, consecutivo,
                                       "\r\n  Artículo: " + dsReq->cell(i, "articulo").asString()));
            }
            // Has to stand after the comparisons, because it sets the linked lines to "ORD" and
            // they would no longer match the status the client sent. The ids it returns aren't
            // needed: this method answers nothing.
            GuardarOrdenesCompra(ds, dsdet, dsReqOrd, moduloOC, fechaMovimiento);
            // One requisition as the client saw it: the status to compare later, and the branch
            // and number to name it in a refusal.
            struct Anotada {
                int id;
                std::string estatus, sucursal, consecutivo;
            };
            std::vector<Anotada> requisiciones;
            for (size_t i : filas) {
                int req = dsReq->cell(i, "requisicion_id").asInt();
                // The selected line is marked here as well, whether or not `dsReqOrd` linked it to
                // an order. The status chosen for the requisition further down depends on this
                // mark.
                db().exec("update inventarios.inv_requisiciones_det set estatus = 'ORD' where requisicion_det_id = $1",
                          dsReq->cell(i, "requisicion_det_id"));
                // One log row for each ordered article, without statuses, because the requisition
                // itself hasn't moved yet; its change of status gets a row of its own in the next
                // loop.
                organisation::registraBitacora(
                    db(), {.empresa = empresa, .usuario = usuario, .documento = req, .modulo = moduloReq,
                           .observaciones = "Artículo " + dsReq->cell(i, "articulo").asString() + " Ordenado.",
                           .fechaMovimiento = fechaMovimiento});
                // Several selected lines can belong to one requisition, and its status must be
                // compared and changed only once. Lines of requisitions 8, 8 and 9 leave two
                // entries, and the first line of each gives the status kept.
                if (std::none_of(requisiciones.begin(), requisiciones.end(), [&](const Anotada& a) { return a.id == req; }))
                    requisiciones.push_back({req, dsReq->cell(i, "estatus_req").asString(),
                                             dsReq->cell(i, "sucursal").asString(),
                                             dsReq->cell(i, "consecutivo").asString()});
            }
            // A separate loop, because the status of a requisition can be decided only when all
            // its selected lines are marked.
            for (const Anotada& a : requisiciones) {
                // Locks the requisition so that its status stays as read until the update. The
                // optional covers a requisition that isn't found in the company or has no status:
                // it is unequal to any text, so it is refused like a changed one.
                auto actual = db().value<std::optional<std::string>>(
                    "select estatus from inventarios.inv_requisiciones where requisicion_id = $1 and empresa_id = $2 "
                    "for update", a.id, empresa);
                // By now the orders have been written, but the error leaves before the commit
                // below, which is what would make them final.
                if (actual != a.estatus)
                    throw Error(cambio("El estatus de requisición ha cambiado: ", a.sucursal, a.consecutivo));
                // Looks at the status of the lines, not at `ordenado` as the single-requisition
                // method does. Lines "ORD", "ORD" and "CAP" give "PAR"; once no line is in "CAP"
                // the requisition becomes "ORD".
                std::string siguiente = db().value<std::string>(R"(
                    update inventarios.inv_requisiciones r
                       set estatus = case when exists (select 1 from inventarios.inv_requisiciones_det d
                                                        where d.requisicion_id = r.requisicion_id and d.estatus = 'CAP')
                                          then 'PAR' else 'ORD' end
                     where r.requisicion_id = $1
                    returning r.estatus)", a.id);
                organisation::registraBitacora(db(), {.empresa = empresa, .usuario = usuario, .documento = a.id,
                                                      .modulo = moduloReq, .estatusAnterior = a.estatus,
                                                      .estatusActual = siguiente, .fechaMovimiento = fechaMovimiento});
            }
            tx.commit();
        });
    }

    // Sets the order's totals from its stored lines. The subquery is an aggregate without
    // grouping, so it gives one row even when the order has no lines; the sums are then null, and
    // so are the totals. Clients can call it by itself as well.
    void actualizatotales(int ordencompra) {
        guarded("Error en TdmOrdenesCompra.actualizatotales. ", [&] {
            db().exec(R"(
                update inventarios.inv_ordenes_compra o
                   set subtotal_estimado = t.subtotal, iva_estimado = t.iva, total_estimado = t.total
                  from (select sum(subtotal_estimado) as subtotal, sum(iva_estimado) as iva, sum(total_estimado) as total
                          from inventarios.inv_ordenes_compra_det where orden_compra_id = $1) t
                 where o.orden_compra_id = $1)", ordencompra);
        });
    }

    // Moves a batch of orders one step in the flow. The answer is a text: empty when nothing was
    // left out, the invalid-flow message, or a notice that some orders had already changed status.
    std::string AutorizacionOrdenesCompra(const Dataset& ds, int empresaId, int usuarioId, const std::string& moduloId,
                                          const std::string& procesoId, const std::string& subprocesoId,
                                          const DateTime& fechaMovimiento) {
        return guarded("Error en TdmOrdenesCompra.AutorizacionOrdenesCompra. ", [&] {
            // The rows of the orders waiting for the process, obtenerOrdenesCompraAutorizacion.
            requireColumnsOf(ds, "ds", "inventarios.inv_ordenes_compra",
                             {"seleccionado", "sucursal_descripcion", "almacen_descripcion", "socio_descripcion",
                              "estatus_descripcion", "tipo_origen"});
            // Turns the client's rows into the batch the flow works with, using the key and status
            // columns named in `kOrden`.
            auto filas = organisation::filasLote(*ds, kOrden, moduloId);
            auto res = organisation::pasoFlujoLotePrimeraFila(db(), kOrden, paso(empresaId, usuarioId, moduloId, procesoId,
                                                                                 subprocesoId, fechaMovimiento),
                                                              filas);
            // An invalid flow is answered first, because then a count of omitted orders would tell
            // the user nothing useful.
            if (res.flujoNoValido) return std::string(organisation::kFlujoNoValido);
            // Orders that changed status in the meantime don't make the call fail; they are
            // skipped, and the user is told so. The notice gives no list of them.
            return std::string(res.omitidos ? "Hay Ordenes de Compra que ya han cambiado de estatus, esas no se procesaron"
                                            : "");
        });
    }

    // Cancels by taking the order through its flow step and then, for an order generated from
    // requisitions, sending those requisitions back. The origin is the one the client sends, so a
    // generated order sent with another origin leaves its requisitions untouched.
    std::string CancelarOrdendeCompra(int empresaId, int sucursalId, int OrdenCompraId, int usuarioId,
                                      const std::string& estatus, const std::string& origen, const std::string& moduloId,
                                      const std::string& procesoId, const std::string& subprocesoId,
                                      const DateTime& fecha_trabajo) {
        return guarded("Error en TdmOrdenesCompra.CancelarOrdendeCompra. ", [&] {
            db::Transaction tx(db());
            // The step comes first because its result decides the rest: only an empty answer means
            // that the order moved. With an invalid flow the links stay active and the
            // requisitions are left alone.
            std::string r = pasoOrden(empresaId, sucursalId, OrdenCompraId, usuarioId, estatus, moduloId, procesoId,
                                      subprocesoId, fecha_trabajo);
            if (r.empty() && origen == "REQ") devuelveRequisiciones(empresaId, sucursalId, OrdenCompraId, usuarioId,
                                                                    fecha_trabajo);
            tx.commit();
            return r;
        });
    }

    // The same step as a cancellation, without touching requisitions. What the order changes to
    // depends on the module, process and subprocess received, not on this method.
    std::string RevalidarOrdendeCompra(int empresaId, int sucursalId, int OrdenCompraId, int usuarioId,
                                       const std::string& estatus, const std::string& moduloId,
                                       const std::string& procesoId, const std::string& subprocesoId,
                                       const DateTime& fechaMovimiento) {
        return guarded("Error en TdmOrdenesCompra.RevalidarOrdendeCompra. ", [&] {
            return pasoOrden(empresaId, sucursalId, OrdenCompraId, usuarioId, estatus, moduloId, procesoId,
                             subprocesoId, fechaMovimiento);
        });
    }

    std::string obtenerEstatusActualFlujo(int empresaId, const std::string& moduloId, const std::string& procesoId,
                                          const std::string& subprocesoId) {
        return guarded("Error en TdmOrdenesCompra.obtenerEstatusActualFlujo. ", [&] {
            return organisation::estatusActualFlujo(db(), empresaId, moduloId, procesoId, subprocesoId);
        });
    }

    TEstatusProcesos obtenerEstatusSiguienteOrdenCompra(int empresaId, const std::string& moduloId,
                                                        const std::string& procesoId, const std::string& subprocesoId) {
        return guarded("Error en TdmOrdenesCompra.obtenerEstatusSiguienteOrdenCompra. ", [&] {
            // The next status may be null in the configuration and is read as an empty string,
            // since the result is taken as plain text. Only active rows count.
            auto r = db().query(R"(
                select estatus_actual, coalesce(estatus_siguiente, '') from configuracion_procesos
                 where empresa_id = $1 and modulo_id = $2 and proceso_id = $3 and subproceso_id = $4 and activo)",
                                empresaId, moduloId, procesoId, subprocesoId);
            // Without a configured step the caller receives a default `TEstatusProcesos` and not
            // an error.
            if (r.rowCount() == 0) return TEstatusProcesos{};
            return TEstatusProcesos{r.get<std::string>(0, 0), r.get<std::string>(0, 1)};
        });
    }

    std::string obtenerEstatusActualOrdenCompra(int empresaId, int sucursalId, int OrdenCompraId) {
        return guarded("Error en TdmOrdenesCompra.obtenerEstatusActualOrdenCompra. ", [&] {
            // The branch must match as well as the company. An order that isn't found and one with
            // a null status both give an empty string.
            return db().value<std::optional<std::string>>(R"(
                select estatus from inventarios.inv_ordenes_compra
                 where empresa_id = $1 and sucursal_id = $2 and orden_compra_id = $3)",
                                                          empresaId, sucursalId, OrdenCompraId)
                .value_or("");
        });
    }

    bool ExistenOrdenesdeCompraXEstatus(int empresa_id, const std::string& estatus) {
        return guarded("TdmOrdenesCompra.ExistenOrdenesdeCompraXEstatus. ", [&] {
            // `exists` gives one row in every case, so there is a value to read even for a company
            // without orders, and the search can stop at the first match.
            return db().value<bool>(R"(select exists (select 1 from inventarios.inv_ordenes_compra
                                                       where empresa_id = $1 and estatus = $2))", empresa_id, estatus);
        });
    }

    // The three signature methods run the same query with the same arguments and differ only in
    // the name given in their errors, so a change to `kFirmas` reaches all three.
    Dataset GetFirma1(int empresa, int documento, const std::string& modulo, const std::string& estatus) {
        return guarded("TdmOrdenesCompra.GetFirma1. ", [&] { return dataset(kFirmas, empresa, documento, modulo, estatus); });
    }
    Dataset GetFirma2(int empresa, int documento, const std::string& modulo, const std::string& estatus) {
        return guarded("TdmOrdenesCompra.GetFirma2. ", [&] { return dataset(kFirmas, empresa, documento, modulo, estatus); });
    }
    Dataset GetFirma3(int empresa, int documento, const std::string& modulo, const std::string& estatus) {
        return guarded("TdmOrdenesCompra.GetFirma3. ", [&] { return dataset(kFirmas, empresa, documento, modulo, estatus); });
    }

    Dataset obtenerOrdenesCompra(int empresaId, int sucursalId, int almacenId, int socioId, int usuarioId,
                                 const std::string& aplicacion, const std::string& condicion_datos,
                                 const DateTime& fechaIni, const DateTime& fechaFin) {
        return guarded("Error en TdmOrdenesCompra.obtenerOrdenesCompra. ", [&] {
            // The user goes through `visibleUser` before being used as $5 in the branch rule,
            // which decides whose branches the list covers.
            visibleUser(usuarioId);
            // The parameters must keep the order `filtroLista` expects, with the period in $7 and
            // $8. The sort column is named as it comes out of the select, without the `o` alias,
            // and `condicion_datos` goes to `listaFiltrada` as a separate argument instead of
            // being joined to the text here.
            return listaFiltrada(db(), R"(
                select o.empresa_id, o.sucursal_id, o.almacen_id, o.orden_compra_id, s.nombre as sucursal_descripcion,
                       a.descripcion as almacen_descripcion, )" + kNombre + R"( as socio_descripcion,
                       e.descripcion as estatus_descripcion, o.fecha_movimiento, o.fecha_entrega, o.origen,
                       o.subtotal_estimado, o.iva_estimado, o.total_estimado, o.estatus, )" + kTipoOrigen + R"(,
                       o.observaciones
                  from inventarios.inv_ordenes_compra o)" + kJoinsOrden + R"(
                  left join estatus e on e.modulo_id = 'INO' and e.estatus_id = o.estatus)" + filtroLista(7),
                                 "orden_compra_id desc",
                                 {db::toParam(empresaId), db::toParam(sucursalId), db::toParam(almacenId),
                                  db::toParam(socioId), db::toParam(usuarioId), db::toParam(aplicacion),
                                  db::toParam(fechaIni), db::toParam(fechaFin)},
                                 condicion_datos);
        });
    }

    // Gives the lines of the orders that `obtenerOrdenesCompra` lists, using the same filter and
    // parameter numbers. It takes no `condicion_datos`, so it can include lines of orders which
    // that condition removed from the list.
    Dataset obtenerOrdenesCompraDet(int empresaId, int sucursalId, int almacenId, int socioId, int usuarioId,
                                    const std::string& aplicacion, const DateTime& fechaIni, const DateTime& fechaFin) {
        return guarded("Error en TdmOrdenesCompra.obtenerOrdenesCompraDet. ", [&] {
            visibleUser(usuarioId);
            return dataset(lineasOrden("'INO'", true) + filtroLista(7) + " order by o.fecha_movimiento desc",
                           empresaId, sucursalId, almacenId, socioId, usuarioId, aplicacion, fechaIni, fechaFin);
        });
    }

    Dataset obtenerOrdenesCompraAutorizacion(int empresaId, int sucursalId, int usuarioId, const std::string& moduloId,
                                             const std::string& procesoId, const std::string& aplicacionId,
                                             const std::string& condicion_datos, const DateTime& fechaCorte) {
        return guarded("Error en TdmOrdenesCompra.obtenerOrdenesCompraAutorizacion. ", [&] {
            visibleUser(usuarioId);
            // The cutoff is compared with the start of the following day, so the whole cutoff day
            // counts: with the 10th, a movement on the 10th at 18:00 is included and one at
            // midnight of the 11th is not. The numbering isn't that of `filtroLista`: the user is
            // $3, the module $4, the process $5 and the application $6. Rows come with "N" in
            // `seleccionado`, and the client returns them to `AutorizacionOrdenesCompra`.
            return listaFiltrada(db(), R"(
                select 'N'::varchar(1) as seleccionado, o.empresa_id, o.sucursal_id, o.almacen_id, o.orden_compra_id,
                       o.estatus, s.nombre as sucursal_descripcion, a.descripcion as almacen_descripcion,
                       )" + kNombre + R"( as socio_descripcion, e.descripcion as estatus_descripcion, o.fecha_movimiento,
                       o.subtotal_estimado, o.iva_estimado, o.total_estimado, o.origen, o.observaciones, )" +
                                           kTipoOrigen + R"(
                  from inventarios.inv_ordenes_compra o)" + kJoinsOrden + R"(
                  left join estatus e on e.modulo_id = $4 and e.estatus_id = o.estatus
                 where o.empresa_id = $1 and o.fecha_movimiento < $7::date + 1 and )" +
                                           security::userBranchFilter("o.sucursal_id", {.sucursal = 2, .empresa = 1,
                                                                                        .usuario = 3, .aplicacion = 6}) +
                                           enEspera(4),
                                 "fecha_movimiento desc",
                                 {db::toParam(empresaId), db::toParam(sucursalId), db::toParam(usuarioId),
                                  db::toParam(moduloId), db::toParam(procesoId), db::toParam(aplicacionId),
                                  db::toParam(fechaCorte)},
                                 condicion_datos);
        });
    }

    Dataset obtenerOrdenesCompraAutorizacionDet(int empresaId, int sucursalId, int usuarioId,
                                                const std::string& moduloId, const std::string& procesoId,
                                                const std::string& aplicacionId, const DateTime& fechaCorte) {
        return guarded("Error en TdmOrdenesCompra.obtenerOrdenesCompraAutorizacionDet. ", [&] {
            visibleUser(usuarioId);
            // Uses the parameter numbers of the authorisation list, so user, module, process and
            // application have to stay in the same places. The pending quantity is left out of
            // these lines.
            return dataset(lineasOrden("'INO'", false) + " where o.empresa_id = $1 and o.fecha_movimiento <= $7 and " +
                               security::userBranchFilter("o.sucursal_id",
                                                          {.sucursal = 2, .empresa = 1, .usuario = 3, .aplicacion = 6}) +
                               enEspera(4) + " order by o.fecha_movimiento desc",
                           empresaId, sucursalId, usuarioId, moduloId, procesoId, aplicacionId, fechaCorte);
        });
    }

    Dataset obtenerOrdenesCompraRecepcion(int empresaId, int sucursalId, int almacenId, int socioId, int usuarioId,
                                          const std::string& moduloId, const std::string& procesoId,
                                          const std::string& aplicacion, const DateTime& fechaIni,
                                          const DateTime& fechaFin) {
        return guarded("Error en TdmOrdenesCompra.obtenerOrdenesCompraRecepcion. ", [&] {
            visibleUser(usuarioId);
            // An order has one link for each requisition line it covers; `distinct` reduces those
            // of the same requisition to one row. An order that covers two requisitions still
            // appears twice, once with each number, and one without links appears once with them
            // null. PostgreSQL accepts an order by together with `distinct` only on selected
            // columns, so `o.orden_compra_id` must stay in the list. Module and process come after
            // the period, as $9 and $10.
            return dataset(R"(
                select distinct 'N'::varchar(1) as seleccionado, o.empresa_id, o.sucursal_id, o.orden_compra_id,
                       s.nombre as sucursal_descripcion, a.descripcion as almacen_descripcion,
                       p.razon_social as socio_descripcion, e.descripcion as estatus_descripcion, o.fecha_movimiento,
                       o.fecha_entrega, o.origen, o.subtotal_estimado, o.iva_estimado, o.total_estimado, o.estatus,
                       )" + kTipoOrigen + R"(, r.requisicion_id, r.consecutivo
                  from inventarios.inv_ordenes_compra o)" + kJoinsOrden + R"(
                  left join estatus e on e.modulo_id = $9 and e.estatus_id = o.estatus
                  left join inventarios.inv_requisiciones_ordenes_compra l on l.orden_compra_id = o.orden_compra_id
                  left join inventarios.inv_requisiciones r on r.requisicion_id = l.requisicion_id)" +
                               filtroLista(7) + enEspera(9) + " order by o.orden_compra_id desc",
                           empresaId, sucursalId, almacenId, socioId, usuarioId, aplicacion, fechaIni, fechaFin, moduloId,
                           procesoId);
        });
    }

    Dataset obtenerOrdenesCompraRecepcionDet(int empresaId, int sucursalId, int almacenId, int socioId, int usuarioId,
                                             const std::string& moduloId, const std::string& procesoId,
                                             const std::string& aplicacion, const DateTime& fechaIni,
                                             const DateTime& fechaFin) {
        return guarded("Error en TdmOrdenesCompra.obtenerOrdenesCompraRecepcionDet. ", [&] {
            visibleUser(usuarioId);
            // Here the description of the status is looked up under the module received, $9, and
            // not under a fixed "INO". The same $9 and the $10 after it choose the waiting
            // statuses.
            return dataset(lineasOrden("$9", false) + filtroLista(7) + enEspera(9) + " order by o.fecha_movimiento desc",
                           empresaId, sucursalId, almacenId, socioId, usuarioId, aplicacion, fechaIni, fechaFin, moduloId,
                           procesoId);
        });
    }

    Dataset agrupaOrdenesCompra(const std::string& listaoc) {
        return guarded("Error en TdmOrdenesCompra.agrupaOrdenesCompra. ", [&] {
            std::vector<int32_t> ordenes = parseIdList(listaoc);
            // The orders' ids travel inside a text: the statement keeps to the session's companies.
            rpc::CompanyReach reach(*this);
            // The unit cost is weighted by quantity, not an average of prices. Two orders of an
            // article, 10 units for 50 and 30 units for 180, give 40 units at 230 / 40 = 5.75.
            // With 12 consumption units in each purchase unit the entry is 480 units at 230 / 480,
            // about 0.479. Lines that differ in branch, warehouse, unit, tax rate or equivalence
            // aren't merged, and without an equivalence the three columns based on it are null. $2
            // is true for an unrestricted session, and the company list is then ignored.
            return dataset(R"(
                select o.empresa_id, o.sucursal_id, o.almacen_id, d.articulo_id, d.codigo_articulo, ar.descripcion,
                       d.unidad_medida_id, d.porc_iva, uc.equivalencia_unidad_consumo as equivalencia_um,
                       sum(d.cantidad) as cantidad, sum(d.subtotal_estimado) / sum(d.cantidad) as costo_unitario,
                       sum(d.subtotal_estimado) as subtotal, sum(d.iva_estimado) as iva, sum(d.total_estimado) as total,
                       sum(d.cantidad * uc.equivalencia_unidad_consumo) as cantidad_ent,
                       sum(d.subtotal_estimado) / sum(d.cantidad * uc.equivalencia_unidad_consumo) as costou_ent
                  from inventarios.inv_ordenes_compra_det d
                  join inventarios.inv_ordenes_compra o on o.orden_compra_id = d.orden_compra_id
                  left join inventarios.inv_articulos ar on ar.articulo_id = d.articulo_id and ar.empresa_id = o.empresa_id
                  left join inventarios.inv_articulos_unidades_compra uc
                         on uc.articulo_id = d.articulo_id and uc.unidad_compra_id = d.unidad_medida_id
                 where d.orden_compra_id = any($1) and ($2 or o.empresa_id = any($3))
                 group by o.empresa_id, o.sucursal_id, o.almacen_id, d.articulo_id, d.codigo_articulo, ar.descripcion,
                          d.unidad_medida_id, d.porc_iva, uc.equivalencia_unidad_consumo)",
                           ordenes, !reach.restricted(), reach.companies());
        });
    }

    Dataset cargaArticulosXAlmacen(int empresaId) {
        return guarded("Error en TdmOrdenesCompra.cargaArticulosXAlmacen. ", [&] {
            // Adds up the lines to order by article, branch and warehouse. The 12 in the group by
            // is the position of `precio` in the select list, so a column added or removed before
            // it needs that number changed. `cantidad` converts to purchase units: 240 required
            // with an equivalence of 24 gives 10. An article without a priority-1 supplier or
            // without an equivalence is still listed, with a null there.
            return dataset(R"(
                select d.articulo_id, ar.codigo_articulo, ar.descripcion as articulo, r.empresa_id, r.sucursal_id,
                       s.nombre as sucursal, sum(d.cantidad) as cantidad_requerida, )" + kUnidades + R"(,
                       ap.proveedor_id, )" + kPrecio + R"(, pv.razon_social, ap.unidad_medida_id as "UMCompra_id",
                       umk.abreviatura as "UMCompra", uc.equivalencia_unidad_consumo as equivalencia,
                       sum(d.cantidad) / uc.equivalencia_unidad_consumo as cantidad, r.almacen_id,
                       a.descripcion as almacen, r.almacen_id as almacen_entrega_id, a.descripcion as almacen_entrega,
                       0.0 as adicional, 0 as checks)" + kLineasPorOrdenar + R"(
                 group by d.articulo_id, ar.codigo_articulo, ar.descripcion, r.empresa_id, r.sucursal_id, s.nombre,
                          ar.unidad_med_consumo, umc.abreviatura, umc.descripcion, ap.proveedor_id, 12, pv.razon_social,
                          ap.unidad_medida_id, umk.abreviatura, uc.equivalencia_unidad_consumo, r.almacen_id, a.descripcion
                 order by r.almacen_id, ar.descripcion)", empresaId);
        });
    }

    Dataset ProvdeReqCompra(int empresaId) {
        return guarded("Error en TdmOrdenesCompra.ProvdeReqCompra. ", [&] {
            // `kLineasPorOrdenar` ends inside its where clause, which is why another condition can
            // simply be added. Articles without a priority-1 supplier are left out here, although
            // `ArticulosxProvdeReqCompra` returns them with a null supplier.
            return dataset("select distinct r.empresa_id, ap.proveedor_id, pv.clave, pv.razon_social" + kLineasPorOrdenar +
                               " and ap.proveedor_id is not null order by ap.proveedor_id",
                           empresaId);
        });
    }

    Dataset ArticulosxProvdeReqCompra(int empresaId) {
        return guarded("Error en TdmOrdenesCompra.ArticulosxProvdeReqCompra. ", [&] {
            // One row for each supplier and article across all branches and warehouses of the
            // company. The quantity proposed comes from what is still pending, not from what was
            // required: 48 pending with an equivalence of 12 proposes 4. `pedir` starts out equal
            // to `cantidad`. The 4 in the group by is the position of `precio` in this select list
            // and has to follow it if columns move.
            return dataset(R"(
                select ap.proveedor_id, pv.clave, pv.razon_social, )" + kPrecio + R"(, d.articulo_id,
                       ar.codigo_articulo, ar.descripcion as articulo, )" + kUnidades + R"(,
                       ap.unidad_medida_id as "UMCompra_id", umk.abreviatura as "UMCompra",
                       umk.descripcion as "UMCompra_desc", uc.equivalencia_unidad_consumo as equivalencia,
                       sum(d.cantidad) as requerida, sum(d.por_surtir) as por_surtir,
                       sum(d.por_surtir) / uc.equivalencia_unidad_consumo as cantidad,
                       sum(d.por_surtir) / uc.equivalencia_unidad_consumo as pedir, 0.0 as adicional, 0 as checks)" +
                               kLineasPorOrdenar + R"(
                 group by ap.proveedor_id, pv.clave, pv.razon_social, 4, d.articulo_id, ar.codigo_articulo,
                          ar.descripcion, ar.unidad_med_consumo, umc.abreviatura, umc.descripcion, ap.unidad_medida_id,
                          umk.abreviatura, umk.descripcion, uc.equivalencia_unidad_consumo
                 order by ap.proveedor_id)", empresaId);
        });
    }

    Dataset DetArticulosxProvdeReqCompra(int empresaId) {
        return guarded("Error en TdmOrdenesCompra.DetArticulosxProvdeReqCompra. ", [&] {
            // The requisition lines behind the totals of `ArticulosxProvdeReqCompra`, one row for
            // each and without grouping. All start out selected, and the warehouse that asks is
            // also proposed as the one that receives.
            return dataset(R"(
                select d.articulo_id, ar.codigo_articulo, ar.descripcion as articulo, r.empresa_id, r.sucursal_id,
                       s.nombre as sucursal, d.cantidad as cantidad_requerida, d.por_surtir, )" + kUnidades + R"(,
                       ap.proveedor_id, )" + kPrecio + R"(, pv.razon_social, r.requisicion_id, r.consecutivo,
                       r.fecha_movimiento, ap.unidad_medida_id as "UMCompra_id", umk.abreviatura as "UMCompra",
                       umk.descripcion as "UMCompra_desc", uc.equivalencia_unidad_consumo as equivalencia,
                       d.por_surtir / uc.equivalencia_unidad_consumo as cantidad, r.almacen_id,
                       a.descripcion as almacen_solicita, r.almacen_id as almacen_entrega_id,
                       a.descripcion as almacen_entrega, true as seleccionada)" + kLineasPorOrdenar + R"(
                 order by ap.proveedor_id, r.sucursal_id, r.almacen_id, r.requisicion_id)", empresaId);
        });
    }

    Dataset cargaArticulosXRequisicion(int empresaId) {
        return guarded("Error en TdmOrdenesCompra.cargaArticulosXRequisicion. ", [&] {
            // The column names matter here: `GeneraOrdenesCompraXRequisiciones` reads
            // `seleccionada`, `por_surtir`, `estatus`, `estatus_req`, `sucursal`, `consecutivo`
            // and `articulo` from rows of this form. `por_surtir` and the two statuses are the
            // values it compares with the tables before it creates orders, so they must be sent as
            // stored, not rounded or translated.
            return dataset(R"(
                select true as seleccionada, d.requisicion_det_id, d.articulo_id, ar.descripcion as articulo,
                       r.almacen_id, r.requisicion_id, r.consecutivo, s.nombre as sucursal, r.fecha_movimiento,
                       r.fecha_entrega, d.cantidad, d.ultimo_preciocompra, d.preciou_estimado, d.subtotal_estimado,
                       d.porc_iva, d.iva_estimado, d.total_estimado, d.por_surtir, d.estatus, r.estatus as estatus_req)" +
                               kLineasPorOrdenar + " order by r.almacen_id, d.articulo_id, r.consecutivo",
                           empresaId);
        });
    }

    Dataset cargaProveedoresXArticulo(int empresaId, int articuloId) {
        return guarded("Error en TdmOrdenesCompra.cargaProveedoresXArticulo. ", [&] {
            // Lists the article's suppliers of every priority, where the queries above take only
            // priority 1. Because of `ap.*`, a column added to the table reaches the client as
            // well.
            return dataset(R"(
                select ap.*, pv.razon_social, pv.clave
                  from inventarios.inv_articulos_proveedores ap
                  left join clientes pv on pv.cliente_id = ap.proveedor_id
                 where ap.empresa_id = $1 and ap.articulo_id = $2
                 order by ap.prioridad)", empresaId, articuloId);
        });
    }

    Dataset cargaUMCompraXArticulo(int articuloId) {
        return guarded("Error en TdmOrdenesCompra.cargaUMCompraXArticulo. ", [&] {
            // Only units in status "AC" are offered for choice. The equivalence joins in the other
            // queries don't look at that status, so a unit retired later still converts the lines
            // that use it.
            return dataset(R"(
                select uc.*, um.descripcion, um.abreviatura
                  from inventarios.inv_articulos_unidades_compra uc
                  left join unidades_medida um on um.unidad_medida_id = uc.unidad_compra_id
                 where uc.articulo_id = $1 and uc.estatus = 'AC')", articuloId);
        });
    }

    Dataset ObtenerDatosProveedor(int ordenCompra) {
        return guarded("Error en TdmOrdenesCompra.ObtenerDatosProveedor. ", [&] {
            // Header and supplier data of one order. The supplier's conditions sit in the join and
            // not in the where, so an order whose partner isn't a creditor still returns its row,
            // with the supplier columns null. The municipality is matched together with its state,
            // since its id alone isn't taken as enough.
            return dataset(R"(
                select o.orden_compra_id, o.fecha_movimiento, o.fecha_entrega, a.descripcion, p.cliente_id,
                       p.razon_social, p.direccion, m.nombre as ciudad, ef.nombre as estado, p.codigo_postal, p.rfc,
                       o.observaciones
                  from inventarios.inv_ordenes_compra o
                  left join inventarios.inv_almacenes a on a.almacen_id = o.almacen_id and a.empresa_id = o.empresa_id)" +
                               kProveedor + R"(
                  left join municipios m on m.municipio_id = p.municipio_id
                                        and m.entidad_federativa_id = p.entidad_federativa_id and m.pais_id = 1
                  left join entidades_federativas ef on ef.entidad_federativa_id = p.entidad_federativa_id
                                                    and ef.pais_id = 1
                 where o.orden_compra_id = $1)", ordenCompra);
        });
    }

    Dataset DetalleOrdenCompra(int ordenCompra) {
        return guarded("Error en TdmOrdenesCompra.DetalleOrdenCompra. ", [&] {
            // The order's totals are repeated on every line so that one dataset carries both. It
            // starts from the lines, so an order without any returns no rows, not even its totals.
            // Sorting by the line key gives the order in which the lines were stored.
            return dataset(R"(
                select d.orden_compra_id, d.codigo_articulo, ar.descripcion, d.cantidad, um.abreviatura,
                       d.preciou_estimado, d.subtotal_estimado as importe, e.descripcion as estatus,
                       o.subtotal_estimado, o.iva_estimado, o.total_estimado, d.observaciones
                  from inventarios.inv_ordenes_compra_det d
                  join inventarios.inv_ordenes_compra o on o.orden_compra_id = d.orden_compra_id
                  left join inventarios.inv_articulos ar on ar.articulo_id = d.articulo_id
                  left join unidades_medida um on um.unidad_medida_id = d.unidad_medida_id
                  left join estatus e on e.modulo_id = 'INO' and e.estatus_id = o.estatus
                 where d.orden_compra_id = $1
                 order by d.orden_compra_det_id)", ordenCompra);
        });
    }

    // Errors pass unchanged.
    std::string RequisicionxOrdenCompra(int ordenCompra) {
        // The inner `distinct` is needed because the links are kept by requisition line, and a
        // number would otherwise be repeated. `string_agg` over no rows gives null, which the
        // optional turns into an empty answer; requisitions 15 and 18 give "Folio(s) de
        // requisicion(es): 15, 18". Links deactivated by a cancellation are still counted.
        auto folios = db().value<std::optional<std::string>>(R"(
            select string_agg(consecutivo, ', ' order by consecutivo)
              from (select distinct r.consecutivo
                      from inventarios.inv_requisiciones_ordenes_compra l
                      join inventarios.inv_requisiciones r on r.requisicion_id = l.requisicion_id
                     where l.orden_compra_id = $1) f)", ordenCompra);
        return folios ? "Folio(s) de requisicion(es): " + *folios : "";
    }

private:
    // The sequence gives different ids to sessions working at the same time. A number taken by a
    // transaction that fails isn't given back, so gaps in the order ids are normal.
    int nextOrden() { return int(db::nextSequence(db(), "inventarios.inv_ordenes_compra_orden_compra_id_seq")); }

    // An order's header as sent: the method's own arguments or a row of the orders sent.
    struct Cabecera {
        // Kept as parameters so that one insert serves both sources, typed arguments and dataset
        // cells. C++ requires designated initialisers in the order of declaration, so moving a
        // field here means reordering both callers.
        db::Param empresa, sucursal, almacen, fecha, socio, entrega, observaciones, usuario;
    };
    // Writes the header for both ways of creating an order. Status "CAP" is fixed here and the
    // totals are left unset, so each caller must set them afterwards, from the client's figures or
    // with `actualizatotales`.
    void insertaOrden(int id, const Cabecera& c, const char* origen) {
        db::Insert("inventarios.inv_ordenes_compra")
            .value("orden_compra_id", id)
            .value("empresa_id", c.empresa)
            .value("sucursal_id", c.sucursal)
            .value("almacen_id", c.almacen)
            .value("fecha_movimiento", c.fecha, "date")
            .value("socio_negocio_id", c.socio)
            .value("fecha_entrega", c.entrega, "date")
            .value("observaciones", c.observaciones)
            .value("usuario", c.usuario)
            .value("origen", origen)
            .expr("estatus", "'CAP'")
            .expr("momento", "current_timestamp")
            .exec(db());
    }

    // An order's quantities, prices and dates before anything is written. The columns are unbounded; the
    // quantities are held to what the entry lines they become take, the amounts to the entry's amounts.
    static void revisaOrden(const DateTime& fecha, const DateTime& entrega, std::initializer_list<Currency> estimados,
                            const DataSource& ds, size_t desde, bool porRecibir) {
        cantidades::fecha(Value(fecha), {"fechaMovimiento"});
        cantidades::fecha(Value(entrega), {"fecha_entrega"}, true);
        // The names are paired with the amounts by position, so callers pass subtotal, tax and
        // total in that order, and no more than these three.
        const char* nombres[] = {"subtotal_estimado", "iva_estimado", "total_estimado"};
        size_t n = 0;
        for (const Currency& c : estimados) cantidades::importe(Value(c), {nombres[n++]}, {18, 4});
        revisaLineas(ds, desde, porRecibir);
    }
    // Checks the same rows that the caller will insert, from `desde` on. It is kept apart from
    // `revisaOrden` because `GuardarOrdenesCompra` has many headers and one common set of lines.
    static void revisaLineas(const DataSource& ds, size_t desde, bool porRecibir) {
        // A column that the client didn't send is read as an empty value, so its absence reaches
        // the range checks as an empty cell and not as an unknown column.
        auto celda = [&](size_t i, const char* col) { return ds.findColumn(col) >= 0 ? ds.cell(i, col) : Value(); };
        for (size_t i = desde; i < ds.rowCount(); ++i) {
            const int linea = int(i - desde + 1);
            cantidades::cantidad(celda(i, "cantidad"), {"cantidad", linea}, {15, 4});
            // Checked only when `insertaLinea` will store it; otherwise the pending quantity is
            // `cantidad`, which the line above has already checked.
            if (porRecibir) cantidades::importe(celda(i, "por_recibir"), {"por_recibir", linea}, {15, 4});
            for (const char* f : {"ultimo_preciocompra", "preciou_estimado", "subtotal_estimado", "porc_iva",
                                  "iva_estimado", "total_estimado"})
                cantidades::importe(celda(i, f), {f, linea}, {15, 6});
        }
    }

    // Inserts one line for all the ways of saving an order. `suPorRecibir` chooses where the
    // pending quantity comes from and `llaveLeida` how the key is obtained; the other columns are
    // copied from the fields of the same name in `kCamposLinea`.
    void insertaLinea(int orden, const DataSource& ds, size_t i, bool suPorRecibir, bool llaveLeida) {
        // Both ways draw from the same sequence, so their keys can't collide. With `llaveLeida`
        // the number is read in a statement of its own and passed in; otherwise null is passed and
        // the `coalesce` in the insert calls `nextval`.
        const db::Param llave =
            llaveLeida ? db::toParam(db::nextSequence(db(), "inventarios.inv_ordenes_compra_det_orden_compra_det_id_seq"))
                       : db::toParam(nullptr);
        db::Insert ins("inventarios.inv_ordenes_compra_det");
        ins.value("orden_compra_id", orden);
        // A new column that is copied as sent needs only its name in `kCamposLinea`, plus a check
        // in `revisaLineas` if it is an amount.
        for (const auto& campo : kCamposLinea) ins.value(campo, ds.cell(i, campo));
        // An edited line keeps what it still has to receive, while a new one has its whole
        // quantity pending.
        ins.value("por_recibir", ds.cell(i, suPorRecibir ? "por_recibir" : "cantidad"))
            .expr("orden_compra_det_id",
                  "coalesce({}::integer, nextval('inventarios.inv_ordenes_compra_det_orden_compra_det_id_seq'))", llave)
            .exec(db());
    }

    static organisation::PasoFlujo paso(int empresa, int usuario, const std::string& modulo, const std::string& proceso,
                                        const std::string& subproceso, const DateTime& fecha) {
        return {.empresa = empresa, .modulo = modulo, .proceso = proceso, .subproceso = subproceso, .usuario = usuario,
                .fechaMovimiento = fecha};
    }

    // Moves one order through the flow by treating it as a batch of one. Returns an empty string
    // when the step was taken and the invalid-flow text otherwise; `CancelarOrdendeCompra` relies
    // on that difference.
    std::string pasoOrden(int empresa, int sucursal, int orden, int usuario, const std::string& estatus,
                          const std::string& modulo, const std::string& proceso, const std::string& subproceso,
                          const DateTime& fecha) {
        // The row is marked as selected because the batch comes from here and not from a user's
        // list. It carries the status the client last saw, together with the company and branch,
        // for comparison with the stored order.
        auto res = organisation::pasoFlujoLoteRevisado(
            db(), kOrden, paso(empresa, usuario, modulo, proceso, subproceso, fecha),
            {{.documento = orden, .empresa = empresa, .sucursal = sucursal, .modulo = modulo, .estatus = estatus,
              .seleccionado = true}});
        return res.flujoNoValido ? organisation::kFlujoNoValido : "";
    }

    // The requisitions of a cancelled order go back through their own flow, each step committed by the
    // requisitions module on its own connection: this transaction holds no lock on their rows.
    void devuelveRequisiciones(int empresa, int sucursal, int orden, int usuario, const DateTime& fecha) {
        // The active links must be read before the update below switches them off, or there would
        // be nothing left to find. One requisition can have several linked lines, so `distinct`
        // makes it go back only once.
        auto reqs = db().query(R"(
            select distinct requisicion_id from inventarios.inv_requisiciones_ordenes_compra
             where orden_compra_id = $1 and activo order by requisicion_id)", orden);
        db().exec("update inventarios.inv_requisiciones_ordenes_compra set activo = false where orden_compra_id = $1 and activo",
                  orden);
        if (reqs.rowCount() == 0) return;
        // Created after the test for no links, so a cancellation with nothing to send back doesn't
        // need the requisitions module.
        auto requisiciones = create<TdmRequisiciones>();
        for (size_t i = 0; i < reqs.rowCount(); ++i) {
            int req = reqs.get<int>(i, 0);
            // Asks for the requisition's current status and whether another order still covers
            // part of it. This order is excluded by its id. A requisition that isn't found gives
            // an empty status, which chooses no step below.
            auto r = db().one(R"(
                select coalesce((select estatus from inventarios.inv_requisiciones where requisicion_id = $1), ''),
                       exists (select 1 from inventarios.inv_requisiciones_ordenes_compra
                                where requisicion_id = $1 and activo and orden_compra_id <> $2))", req, orden);
            std::string estatus = r.get<std::string>(0, 0);
            bool otra = r.get<bool>(0, 1);
            // The subprocess depends on the status and on other active orders. A requisition in
            // "ORD" linked to orders 20 and 21 takes "OPC" when 20 is cancelled, because 21 still
            // holds part of it; cancelling 21 afterwards finds no other order and takes "OCC", or
            // "PCC" if the requisition is then in "PAR". A requisition in another status is left
            // as it is.
            std::string sub = estatus == "PAR" ? (otra ? "PPC" : "PCC") : estatus == "ORD" ? (otra ? "OPC" : "OCC") : "";
            if (!sub.empty())
                requisiciones->AfectarRequisicion(empresa, sucursal, req, usuario, estatus, "INC", "OCO", sub, fecha);
        }
    }
};

// Registers the module under the names its clients call. Method and argument names are the public
// contract here, so renaming a C++ method is free but changing one of these strings isn't.
void publishOrdenesCompra(rpc::Registry& r) {
    // Editing provider: the order with its lines nested under `qryOrdenesCompraDet`, both bound to
    // the same `orden_compra_id`. Each level names its own table and key so that changes can be
    // written back to the right row.
    auto edicion = rpc::Provider::make(
        "dspOrdenesCompra", "select * from inventarios.inv_ordenes_compra where orden_compra_id = :orden_compra_id",
        "inventarios.inv_ordenes_compra");
    edicion->key({"orden_compra_id"})
        .detail({.field = "qryOrdenesCompraDet",
                 .sql = "select * from inventarios.inv_ordenes_compra_det where orden_compra_id = :orden_compra_id "
                        "order by orden_compra_det_id",
                 .table = "inventarios.inv_ordenes_compra_det",
                 .keys = {"orden_compra_det_id"}});
    edicion->params({to::row("orden_compra_id", "inventarios.inv_ordenes_compra", "orden_compra_id")});
    // The same lines as a dataset of their own, for clients that need them without the header. Its
    // query and order match the nested detail above, and the two should be changed together.
    auto lineas = rpc::Provider::make(
        "dspOrdenesCompraDet",
        "select * from inventarios.inv_ordenes_compra_det where orden_compra_id = :orden_compra_id order by orden_compra_det_id",
        "inventarios.inv_ordenes_compra_det");
    lineas->key({"orden_compra_det_id"});
    lineas->params({to::row("orden_compra_id", "inventarios.inv_ordenes_compra", "orden_compra_id")});

    // Each list gives one entry for every parameter of the method, in the C++ order, so a new
    // parameter needs its entry at the same position. The `to::` forms say what an argument refers
    // to: a company, a branch, a user, a row of a table or, for datasets, which columns hold keys
    // of which tables. `to::nothing` marks one tied to none of these; for `listaoc`, a text of
    // order ids, `agrupaOrdenesCompra` therefore limits the companies itself.
    r.module<TdmOrdenesCompra>("TdmOrdenesCompra")
        .provider(edicion)
        .provider(lineas)
        .method("guardarOrdenCompra", &TdmOrdenesCompra::guardarOrdenCompra,
                {to::company("empresa_id"), to::branch("sucursal_id"), to::row("almacen_id", "inventarios.inv_almacenes", "almacen_id"), "fechaMovimiento", "fecha_entrega",
                 to::row("socio_negocio_id", "clientes", "cliente_id"), to::nothing("estatus"), to::nothing("observaciones"), to::user("usuario_id"), "subtotal_estimado",
                 "iva_estimado", "total_estimado", to::rows("dsDetalle", {{"articulo_id", "inventarios.inv_articulos", "articulo_id"}})})
        .method("modificarOrdenCompra", &TdmOrdenesCompra::modificarOrdenCompra,
                {to::company("empresa"), to::row("orden_compra_id", "inventarios.inv_ordenes_compra", "orden_compra_id"),
                 to::row("almacen_id", "inventarios.inv_almacenes", "almacen_id"), "fechaMovimiento", "fecha_entrega",
                 to::row("socio_negocio_id", "clientes", "cliente_id"), to::nothing("observaciones"), to::user("usuario_id"),
                 "subtotal_estimado", "iva_estimado", "total_estimado",
                 to::rows("dsDetalle", {{"orden_compra_det_id", "inventarios.inv_ordenes_compra_det", "orden_compra_det_id"}, {"articulo_id", "inventarios.inv_articulos", "articulo_id"}})})
        .method("GuardarOrdenesCompra", &TdmOrdenesCompra::GuardarOrdenesCompra,
                {to::rows("ds", {{"sucursal_id", "sucursales", "sucursal_id"}, {"almacen_id", "inventarios.inv_almacenes", "almacen_id"}, {"socio_negocio_id", "clientes", "cliente_id"}}),
                 to::rows("dsdet", {{"articulo_id", "inventarios.inv_articulos", "articulo_id"}}), to::rows("dsReqOrd", {{"requisicion_id", "inventarios.inv_requisiciones", "requisicion_id"}, {"requisicion_det_id", "inventarios.inv_requisiciones_det", "requisicion_det_id"}}),
                 to::nothing("moduloOC"), "fechaMovimiento"})
        .method("GeneraOrdenesCompraRequisicion", &TdmOrdenesCompra::GeneraOrdenesCompraRequisicion,
                {to::company("empresa"), to::user("usuario"), to::row("reqId", "inventarios.inv_requisiciones", "requisicion_id"),
                 to::rows("ds", {{"sucursal_id", "sucursales", "sucursal_id"}, {"almacen_id", "inventarios.inv_almacenes", "almacen_id"}, {"socio_negocio_id", "clientes", "cliente_id"}}), to::rows("dsdet", {{"articulo_id", "inventarios.inv_articulos", "articulo_id"}}), to::rows("dsReqOrd", {{"requisicion_id", "inventarios.inv_requisiciones", "requisicion_id"}, {"requisicion_det_id", "inventarios.inv_requisiciones_det", "requisicion_det_id"}}),
                 to::nothing("modulo"), to::nothing("moduloOC"), to::nothing("estatusReq"), "fechaMovimiento"})
        .method("GeneraOrdenesCompraXRequisiciones", &TdmOrdenesCompra::GeneraOrdenesCompraXRequisiciones,
                {to::company("empresa"), to::user("usuario"), to::rows("ds", {{"sucursal_id", "sucursales", "sucursal_id"}, {"almacen_id", "inventarios.inv_almacenes", "almacen_id"}, {"socio_negocio_id", "clientes", "cliente_id"}}), to::rows("dsdet", {{"articulo_id", "inventarios.inv_articulos", "articulo_id"}}),
                 to::rows("dsReq", {{"requisicion_id", "inventarios.inv_requisiciones", "requisicion_id"}, {"requisicion_det_id", "inventarios.inv_requisiciones_det", "requisicion_det_id"}, {"articulo_id", "inventarios.inv_articulos", "articulo_id"}}), to::rows("dsReqOrd", {{"requisicion_id", "inventarios.inv_requisiciones", "requisicion_id"}, {"requisicion_det_id", "inventarios.inv_requisiciones_det", "requisicion_det_id"}}), to::nothing("moduloReq"), to::nothing("moduloOC"), "fechaMovimiento"})
        .method("actualizatotales", &TdmOrdenesCompra::actualizatotales, {to::row("ordencompra", "inventarios.inv_ordenes_compra", "orden_compra_id")})
        .method("AutorizacionOrdenesCompra", &TdmOrdenesCompra::AutorizacionOrdenesCompra,
                {to::rows("ds", "inventarios.inv_ordenes_compra", "orden_compra_id"), to::company("empresaId"), to::user("usuarioId"),
                 to::nothing("moduloId"), to::nothing("procesoId"), to::nothing("subprocesoId"), "fechaMovimiento"})
        .method("CancelarOrdendeCompra", &TdmOrdenesCompra::CancelarOrdendeCompra,
                {to::company("empresaId"), to::branch("sucursalId"), to::row("OrdenCompraId", "inventarios.inv_ordenes_compra", "orden_compra_id"), to::user("usuarioId"), to::nothing("estatus"), to::nothing("origen"), to::nothing("moduloId"),
                 to::nothing("procesoId"), to::nothing("subprocesoId"), "fecha_trabajo"})
        .method("RevalidarOrdendeCompra", &TdmOrdenesCompra::RevalidarOrdendeCompra,
                {to::company("empresaId"), to::branch("sucursalId"), to::row("OrdenCompraId", "inventarios.inv_ordenes_compra", "orden_compra_id"), to::user("usuarioId"), to::nothing("estatus"), to::nothing("moduloId"),
                 to::nothing("procesoId"), to::nothing("subprocesoId"), "fechaMovimiento"})
        .method("obtenerEstatusActualFlujo", &TdmOrdenesCompra::obtenerEstatusActualFlujo,
                {to::company("empresaId"), to::nothing("moduloId"), to::nothing("procesoId"), to::nothing("subprocesoId")})
        .method("obtenerEstatusActualOrdenCompra", &TdmOrdenesCompra::obtenerEstatusActualOrdenCompra,
                {to::company("empresaId"), to::branch("sucursalId"), to::row("OrdenCompraId", "inventarios.inv_ordenes_compra", "orden_compra_id")})
        .method("ExistenOrdenesdeCompraXEstatus", &TdmOrdenesCompra::ExistenOrdenesdeCompraXEstatus,
                {to::company("empresa_id"), to::nothing("estatus")})
        .method("GetFirma1", &TdmOrdenesCompra::GetFirma1, {to::company("empresa"), to::nothing("documento"), to::nothing("modulo"), to::nothing("estatus")})
        .method("GetFirma2", &TdmOrdenesCompra::GetFirma2, {to::company("empresa"), to::nothing("documento"), to::nothing("modulo"), to::nothing("estatus")})
        .method("GetFirma3", &TdmOrdenesCompra::GetFirma3, {to::company("empresa"), to::nothing("documento"), to::nothing("modulo"), to::nothing("estatus")})
        .method("obtenerOrdenesCompra", &TdmOrdenesCompra::obtenerOrdenesCompra,
                {to::company("empresaId"), to::branch("sucursalId"), to::row("almacenId", "inventarios.inv_almacenes", "almacen_id"), to::row("socioId", "clientes", "cliente_id"), to::user("usuarioId"), to::nothing("aplicacion"), to::nothing("condicion_datos"),
                 "fechaIni", "fechaFin"})
        .method("obtenerOrdenesCompraDet", &TdmOrdenesCompra::obtenerOrdenesCompraDet,
                {to::company("empresaId"), to::branch("sucursalId"), to::row("almacenId", "inventarios.inv_almacenes", "almacen_id"), to::row("socioId", "clientes", "cliente_id"), to::user("usuarioId"), to::nothing("aplicacion"), "fechaIni", "fechaFin"})
        .method("obtenerOrdenesCompraAutorizacion", &TdmOrdenesCompra::obtenerOrdenesCompraAutorizacion,
                {to::company("empresaId"), to::branch("sucursalId"), to::user("usuarioId"), to::nothing("moduloId"), to::nothing("procesoId"), to::nothing("aplicacionId"), to::nothing("condicion_datos"),
                 "fechaCorte"})
        .method("obtenerOrdenesCompraAutorizacionDet", &TdmOrdenesCompra::obtenerOrdenesCompraAutorizacionDet,
                {to::company("empresaId"), to::branch("sucursalId"), to::user("usuarioId"), to::nothing("moduloId"), to::nothing("procesoId"), to::nothing("aplicacionId"), "fechaCorte"})
        .method("obtenerOrdenesCompraRecepcion", &TdmOrdenesCompra::obtenerOrdenesCompraRecepcion,
                {to::company("empresaId"), to::branch("sucursalId"), to::row("almacenId", "inventarios.inv_almacenes", "almacen_id"), to::row("socioId", "clientes", "cliente_id"), to::user("usuarioId"), to::nothing("moduloId"), to::nothing("procesoId"), to::nothing("aplicacion"),
                 "fechaIni", "fechaFin"})
        .method("obtenerOrdenesCompraRecepcionDet", &TdmOrdenesCompra::obtenerOrdenesCompraRecepcionDet,
                {to::company("empresaId"), to::branch("sucursalId"), to::row("almacenId", "inventarios.inv_almacenes", "almacen_id"), to::row("socioId", "clientes", "cliente_id"), to::user("usuarioId"), to::nothing("moduloId"), to::nothing("procesoId"), to::nothing("aplicacion"),
                 "fechaIni", "fechaFin"})
        .method("agrupaOrdenesCompra", &TdmOrdenesCompra::agrupaOrdenesCompra, {to::nothing("listaoc")})
        .method("cargaArticulosXAlmacen", &TdmOrdenesCompra::cargaArticulosXAlmacen, {to::company("empresaId")})
        .method("ProvdeReqCompra", &TdmOrdenesCompra::ProvdeReqCompra, {to::company("empresaId")})
        .method("ArticulosxProvdeReqCompra", &TdmOrdenesCompra::ArticulosxProvdeReqCompra, {to::company("empresaId")})
        .method("DetArticulosxProvdeReqCompra", &TdmOrdenesCompra::DetArticulosxProvdeReqCompra, {to::company("empresaId")})
        .method("cargaArticulosXRequisicion", &TdmOrdenesCompra::cargaArticulosXRequisicion, {to::company("empresaId")})
        .method("cargaProveedoresXArticulo", &TdmOrdenesCompra::cargaProveedoresXArticulo, {to::company("empresaId"), to::row("articuloId", "inventarios.inv_articulos", "articulo_id")})
        .method("cargaUMCompraXArticulo", &TdmOrdenesCompra::cargaUMCompraXArticulo, {to::row("articuloId", "inventarios.inv_articulos", "articulo_id")})
        .method("ObtenerDatosProveedor", &TdmOrdenesCompra::ObtenerDatosProveedor, {to::row("ordenCompra", "inventarios.inv_ordenes_compra", "orden_compra_id")})
        .method("DetalleOrdenCompra", &TdmOrdenesCompra::DetalleOrdenCompra, {to::row("ordenCompra", "inventarios.inv_ordenes_compra", "orden_compra_id")})
        .method("RequisicionxOrdenCompra", &TdmOrdenesCompra::RequisicionxOrdenCompra, {to::row("ordenCompra", "inventarios.inv_ordenes_compra", "orden_compra_id")});
}

}  // namespace zf::inventory
