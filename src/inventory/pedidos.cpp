// TdmPedidos: service orders, captured from a service requisition, moved through the "INP" flow, sent
// to the ERP's payables as invoices and cancelled there and here.
#include <optional>

#include "catalogs/nombresocio.h"
#include "core/cantidades.h"
#include "db/result.h"
#include "inventory/bitacoraalmacen.h"
#include "inventory/enviocxp.h"
#include "inventory/requisicion.h"
#include "organisation/flujo.h"
#include "rpc/provider.h"
#include "rpc/registry.h"
#include "security/userbranchfilter.h"
#include "rpc/companyreach.h"

namespace zf::inventory {

namespace {

// Orders pending for the payables sending: company $1, supplier $2 unless 0, invoice date ($3, $4)
// unless either is the zero date.
constexpr const char* kPendientes = R"(
     where p.empresa_id = $1 and p.enviado_cxp in ('NO', 'RE', 'YE') and p.estatus = 'AU2'
       and ($2 = 0 or p.proveedor_id = $2)
       and ($3::date = '1899-12-30' or $4::date = '1899-12-30' or p.fecha_factura between $3::date and $4::date))";

// The order list's columns over inv_pedidos p (the pending list of the sending and obtenerPedidos).
const std::string kColumnasLista = R"(
       p.*, e.descripcion as "estatusDesc", left()" + catalogs::nombrePartesRecortadas("c") + R"(, 100) as composite_name,
       c.rfc as socio_negocio_rfc, case when p.cfd is not null then 1 else 0 end as tienecfdi,
       case when exists (select 1 from adjuntos.adjuntos j where j.empresa_id = p.empresa_id
                            and j.modulo = 'INVPE' and j.documento_id = p.pedido_id)
            then 1 else 0 end as tieneadjunto
  from inventarios.inv_pedidos p
  left join estatus e on e.modulo_id = 'INP' and e.estatus_id = p.estatus
  left join clientes c on c.cliente_id = p.proveedor_id)";

// obtenerPedidos and its lines: $1 company, $2 branch, $3 user, $4 supplier unless 0, invoice date
// between $5 and $6 by day, $7 the application.
const std::string kFiltroLista =
    " where p.empresa_id = $1 and ($4 = 0 or p.proveedor_id = $4) and p.fecha_factura between $5::date and $6::date and " +
    security::userBranchFilter("p.sucursal_id", {.sucursal = 2, .empresa = 1, .usuario = 3, .aplicacion = 7});

// The authorisation sheet: $1 company, $2 branch, $3 user, $4 process, $5 the cut-off; `fecha` is the
// date column the cut-off bounds.
std::string filtroAutorizacion(const char* fecha) {
    // The column name is pasted into the SQL as text, so it must be a name fixed in the code and
    // not a value from a client. The status test is a subquery because a process can have several
    // active rows with different starting statuses, and an order in any of them belongs on the
    // sheet. With no active row for the company and process the sheet is empty and no error is
    // raised.
    return " where p.empresa_id = $1 and p." + std::string(fecha) + " <= $5::date and " +
           security::userBranchFilter("p.sucursal_id", {.sucursal = 2, .empresa = 1, .usuario = 3}) + R"(
       and p.estatus in (select cp.estatus_actual from configuracion_procesos cp
                          where cp.empresa_id = $1 and cp.modulo_id = 'INP' and cp.proceso_id = $4 and cp.activo))";
}

// Raised by ProcesarPedidos and CancelarPedido when the stored status differs from the one the
// client sent. It is thrown and not returned, so it undoes whatever that call had changed so far.
constexpr const char* kCambioPedido =
    "El estatus del pedido ha cambiado, porque fue procesado por otro usuario, no se puede ejecutar el proceso. "
    "Vuelva a ejecutar la consulta para ver los registros actualizados.";

// A field the client may leave out of its row: null then; an empty text of a non-text column is null too.
db::Param campo(const DataSource& ds, size_t fila, const std::string& col, bool textual) {
    // A negative index means the client's row lacks the column. The null goes in explicitly, so
    // the insert can keep one fixed column list for every client.
    if (ds.findColumn(col) < 0) return db::toParam(Value());
    Value v = ds.cell(fila, col);
    // PostgreSQL refuses '' for a number or a date, so an empty iva becomes null, while an empty
    // observaciones, marked as textual, is stored as the empty text it is.
    if (!textual && v.is<std::string>() && v.get<std::string>().empty()) v = Value();
    return db::toParam(v);
}

}  // namespace

// The steps that change an order share one pattern: read the configured step from the flow,
// compare the stored status with the one the client saw, write the new status, and log the move
// through bitacora in the same transaction. The lists and printed sheets only read, and differ in
// the filter they add to the same tables. The payables methods hand the work to the cxp functions
// with cxp::kPedidos as the document kind.
class TdmPedidos final : public rpc::ServerModule {
public:
    using ServerModule::ServerModule;

    // Two flows move together here: the _req arguments name the step that takes the requisition
    // out of its current status, the _ped arguments the step that captures the order. The header,
    // its lines, the requisition's new status and both log entries are written in one transaction,
    // so a failure at any of them leaves the requisition free to be ordered again. Returns the new
    // order's id.
    int guardarPedido(const std::string& modulo_req, const std::string& proceso_req, const std::string& subproceso_req,
                      const std::string& estatus_req, const std::string& modulo_ped, const std::string& proceso_ped,
                      const std::string& subproceso_ped, int requisicion_servicio_id, int usuario_id,
                      const Dataset& maestro, const Dataset& detalle, DateTime fecha_movimiento) {
        return guarded("Error en TdmPedidos.guardarPedido. ", [&] {
            const DataSource& m = *maestro;
            const DataSource& d = *detalle;
            // Row 0 is read for the company and branch just below, and again for every header
            // column, so an empty dataset has to stop here.
            if (m.rowCount() == 0) throw Error("No se recibió el encabezado del pedido.");
            // Run before the transaction opens, so bad dates or amounts are refused without
            // locking the requisition.
            revisaPedido(m, d, fecha_movimiento);
            const int empresa = m.cell(0, "empresa_id").asInt(), sucursal = m.cell(0, "sucursal_id").asInt();
            // The status the requisition flow expects now. It is compared further down with the
            // one read under lock.
            const std::string actualReq =
                organisation::estatusActualFlujo(db(), empresa, modulo_req, proceso_req, subproceso_req);
            const auto req = par(empresa, modulo_req, proceso_req, subproceso_req);
            // par gives an empty second value both when the step has no active row and when its
            // next status is null, so this one test covers both.
            if (req.second.empty())
                throw Error("No se encontró la configuración del estatus siguiente para el proceso de pedido en el flujo "
                            "de requisiciones de servicios");
            const auto ped = par(empresa, modulo_ped, proceso_ped, subproceso_ped);
            if (ped.second.empty())
                throw Error("No se encontró la configuración del estatus siguiente para el proceso de captura en el "
                            "flujo de pedidos");
            // Both flow configurations are already known to be complete at this point, so the
            // requisition's lock is not taken for a call that could not finish.
            db::Transaction tx(db());
            // This read locks the requisition until the commit. If two users order the same
            // requisition, the second waits here, then reads the status the first one wrote and
            // fails the comparison below. A requisition that is not found in this company and
            // branch reads as empty text.
            const std::string guardado = obtenerEstatusActualRequisicion(empresa, sucursal, requisicion_servicio_id);
            if (guardado != estatus_req)
                throw Error("El estatus de la requisición ha cambiado, porque fue procesado por otro usuario, no se "
                            "puede ejecutar el proceso. Vuelva a ejecutar la consulta para ver los registros "
                            "actualizados.");
            // The first comparison catches another user's change to the requisition. This one
            // catches a client whose status matches the row but not the configured step, for
            // instance after the flow's configuration was altered.
            if (guardado != actualReq) throw Error("El estatus actual del flujo de Requisiciones de Servicios ya no es válido");
            // Taken from the sequence before the inserts because the header, the lines and the log
            // entry all need it. Taking it after the checks means a refused requisition uses up no
            // number.
            const int id = getNextId();
            // Column names go into the SQL text from this list, not from the client's dataset, so
            // extra client columns are ignored. The flag says whether the column is text, which
            // decides what campo does with an empty string. A new header column needs an entry
            // here with the right flag.
            static const std::vector<std::pair<std::string, bool>> columnas = {
                {"empresa_id", false},        {"sucursal_id", false},     {"numero_factura", true},
                {"fecha_factura", false},     {"descripcion", true},      {"proveedor_id", false},
                {"dias_credito", false},      {"fecha_vencimiento", false}, {"fecha_programacion", false},
                {"observaciones", true},      {"subtotal", false},        {"iva", false},
                {"retencion_isr", false},     {"retencion_iva", false},   {"importe_total", false},
                {"estatus", true},            {"fecha_movimiento", false}, {"usuario_captura", false},
                {"retencion_ice", false},     {"porc_retiva", false},     {"porc_retisr", false},
                {"porc_retice", false},       {"requisicion_servicio_id", false}, {"alertadup", true}};
            db::Params p{db::toParam(id)};
            std::string nombres = "pedido_id", valores = "$1";
            for (const auto& [c, textual] : columnas) {
                // The value is pushed before its placeholder is written, so p.size() is already
                // its number. The id is $1, empresa_id makes the size 2 and becomes $2, and the
                // 24th column, alertadup, becomes $25. Swapping these lines would shift every
                // placeholder by one.
                p.push_back(campo(m, 0, c, textual));
                nombres += ", " + c;
                valores += ", $" + std::to_string(p.size());
            }
            // The two freight columns are fixed at 0 and momento takes the database's clock,
            // whereas fecha_movimiento comes from the client's row.
            db().run("insert into inventarios.inv_pedidos (" + nombres + ", retencion_flete, porc_retflete, momento) values (" +
                         valores + ", 0, 0, localtimestamp)",
                     p);
            // The same scheme as the header's list, for the lines: 12 columns, which take $2 to
            // $13 after the order id.
            static const std::vector<std::pair<std::string, bool>> lineas = {
                {"renglon", false},        {"cantidad", false},     {"descripcion", true},
                {"servicio_id", false},    {"codigo_servicio", true}, {"costo_unidad", false},
                {"tipo_compra", true},     {"centro_costos", false}, {"importe", false},
                {"observaciones", true},   {"centro_consumo_id", false}, {"area", false}};
            for (size_t i = 0; i < d.rowCount(); ++i) {
                // The order id comes from the sequence value above. A pedido_id in the client's
                // line is not used, since the client cannot know the number yet.
                db::Params q{db::toParam(id)};
                std::string n = "pedido_id", v = "$1";
                for (const auto& [c, textual] : lineas) {
                    q.push_back(campo(d, i, c, textual));
                    n += ", " + c;
                    v += ", $" + std::to_string(q.size());
                }
                db().run("insert into inventarios.inv_pedidos_det (" + n + ") values (" + v + ")", q);
            }
            // The row is still locked from the status check, so the status replaced here is the
            // one that was compared.
            db().exec(R"(update inventarios.inv_requisiciones_servicios set estatus = $2
                          where requisicion_servicio_id = $1)", requisicion_servicio_id, req.second);
            bitacora(empresa, usuario_id, requisicion_servicio_id, modulo_req, req.first, req.second, "", fecha_movimiento);
            // ds gives empty text when the client sent no alertadup column or a null, so the note
            // about a repeated invoice number is logged only on an explicit "SI". The order is
            // saved either way.
            const bool duplicado = ds(m, "alertadup") == "SI";
            bitacora(empresa, usuario_id, id, modulo_ped, ped.first, ped.second,
                     duplicado ? "Número de factura previamente registrado, se graba a petición del usuario." : "",
                     fecha_movimiento);
            // Nothing written above is visible to other users until here. Leaving the block
            // earlier through an exception drops the header, lines, status and log entries
            // together.
            tx.commit();
            return id;
        });
    }

    // An order of services' dates, amounts and lines, before anything is written.
    static void revisaPedido(const DataSource& m, const DataSource& d, const DateTime& fecha) {
        // The header is checked against the limits of inv_pedidos and the lines against those of
        // inv_pedidos_det. Each deTabla result is dereferenced straight away, so it has to yield
        // something for both table names.
        cantidades::fecha(Value(fecha), {"fecha_movimiento"});
        cantidades::revisaFila(m, 0, *cantidades::deTabla("inventarios.inv_pedidos"));
        cantidades::revisaFilas(d, *cantidades::deTabla("inventarios.inv_pedidos_det"));
    }

    // Moves the ticked orders to the next status of the step. There are two kinds of refusal: an
    // exception undoes the whole batch, while a skipped row leaves the others to be committed and
    // is reported only through the returned text. Empty text means no row was skipped for its
    // status.
    std::string ProcesarPedidos(const Dataset& dsp, int empresaId, int usuarioId, const std::string& moduloId,
                                const std::string& procesoId, const std::string& subprocesoId,
                                DateTime fecha_movimiento) {
        return guarded("Error en TdmPedidos.ProcesarPedidos. ", [&] {
            // The orders shown: the rows of ObtenerAutorizacionPed or of obtenerPedidos.
            requireColumnsOf(dsp, "dsp", "inventarios.inv_pedidos",
                             {"seleccionado", "descripcion_estatus", "sucursal_nombre", "composite_name", "estatusDesc",
                              "socio_negocio_rfc", "tienecfdi", "tieneadjunto"});
            const DataSource& d = *dsp;
            // One transaction spans all rows. If the third order throws, the status changes and
            // log entries of the first two go as well.
            db::Transaction tx(db());
            std::string resultado;
            bool saltado = false;
            for (size_t i = 0; i < d.rowCount(); ++i) {
                // The step's expected status and its next one are read again for every row, so
                // each order is judged by the configuration as it stands when its turn comes.
                const std::string actual = organisation::estatusActualFlujo(db(), empresaId, moduloId, procesoId, subprocesoId);
                const auto p = par(empresaId, moduloId, procesoId, subprocesoId);
                if (p.second.empty())
                    throw Error("No se encontró la configuración del estatus siguiente para el proceso de autorización");
                // The branch comes from the order's own row, because the sheet can list orders of
                // several branches. The company is the call's argument, so a company in the row
                // has no effect.
                const int id = d.cell(i, "pedido_id").asInt(), sucursal = d.cell(i, "sucursal_id").asInt();
                const std::string guardado = obtenerEstatusActualPedido(empresaId, sucursal, id);
                // This comparison comes before the tick is looked at. A listed order that changed
                // since the client loaded it stops the batch even when it was not selected, and
                // the user has to load the list again.
                if (guardado != d.cell(i, "estatus").asString()) throw Error(kCambioPedido);
                // Here the client's copy is current but the order is not at the status this step
                // starts from. Only this row is passed over.
                if (guardado != actual) {
                    resultado = "El estatus actual del proceso del flujo ya no es válido";
                    continue;
                }
                Value sel = d.cell(i, "seleccionado");
                // A null tick counts as not selected. The authorisation sheet and the pending list
                // both deliver the column as false, so an order moves only after the client sets
                // it.
                if (sel.isNull() || !sel.asBool()) continue;
                // The status was read a few lines up, and another session may have moved the order
                // since. This repeats the test with the row locked, so from here to the commit the
                // status cannot change under the update.
                if (CheckCambioEstatusPedido(id, guardado)) {
                    saltado = true;
                    continue;
                }
                db().exec(R"(update inventarios.inv_pedidos set estatus = $4
                              where empresa_id = $1 and sucursal_id = $2 and pedido_id = $3)",
                          empresaId, sucursal, id, p.second);
                // Logs the configured starting status and the next one. The order was just
                // verified to be at that starting status, so the entry matches the real move.
                bitacora(empresaId, usuarioId, id, moduloId, p.first, p.second, "", fecha_movimiento);
            }
            // Replaces any text set in the loop. If one order failed the flow comparison and
            // another changed while the batch ran, only this message is returned.
            if (saltado) resultado = "Hay pedidos que ya han cambiado de estatus, esas no se procesaron";
            tx.commit();
            return resultado;
        });
    }

    // The steps run in a fixed order: lock and compare, ask the ERP to reject, write the local
    // changes, ask the ERP to cancel, commit. Local writes come before the ERP's cancellation so
    // that a failing update stops the call while the ERP has not yet cancelled. The method has its
    // own try block because an ERP refusal must be logged after the rollback.
    void CancelarPedido(int empresa, int sucursal, int id, int usuario, const std::string& modulo,
                        const std::string& proceso, const std::string& subproceso, const std::string& estatus,
                        const std::string& aplicacion, DateTime fecha_movimiento) {
        const std::string pre = "TdmPedidos.CancelarPedido. ";
        // Both live outside the try so the handler can read them. rechazo is filled only by an ERP
        // refusal, which is how the handler tells that case from other errors.
        std::string rechazo, estatusLog;
        try {
            // Looked up for the status the client sent, before any lock. The comparison under lock
            // below then ensures that the order really has that status, so the next status found
            // here applies to it.
            const std::string nuevo = organisation::estatusSiguiente(db(), empresa, modulo, proceso, subproceso, estatus);
            if (nuevo.empty())
                throw Error("No se encontró la configuración para el estatus siguiente del proceso de cancelación");
            db::Transaction tx(db());
            // Locked and read again before the ERP is asked: two cancellations make one rejection.
            db::Result p = db().query(R"(
                select estatus, enviado_cxp, requisicion_servicio_id from inventarios.inv_pedidos
                 where empresa_id = $1 and pedido_id = $2 for update)", empresa, id);
            // An unknown order, a null status and a changed status all give the same message. A
            // second cancellation that waited for the lock ends here, because the first one has
            // already changed the status.
            if (p.rowCount() == 0 || p.isNull(0, 0) || p.get<std::string>(0, 0) != estatus) throw Error(kCambioPedido);
            estatusLog = p.get<std::string>(0, 0);
            const std::string enviado = p.isNull(0, 1) ? "" : p.get<std::string>(0, 1);
            // "YE" counts as sent here although the pending list also offers those orders for
            // sending, so the ERP is asked about them too. An order with "NO", "RE" or null is
            // cancelled locally with no call to the ERP.
            const bool enviada = enviado == "SI" || enviado == "YE";
            std::string respuesta;
            if (enviada) {
                respuesta = cxp::rechaza(db(), settings(), cxp::kPedidos, empresa, sucursal, aplicacion, id);
                // The reply has three outcomes. Empty: go on, and ask the ERP to cancel later.
                // Containing V02100: go on with the local cancellation only, since the later call
                // requires an empty reply. Anything else: stop, and keep the text for the log.
                if (!cxp::vacio(respuesta) && respuesta.find("V02100") == std::string::npos) {
                    rechazo = respuesta;
                    throw Error(pre + "No se pudo hacer la cancelación. " + respuesta);
                }
            }
            // An order with no requisition skips this block, and only its own row changes.
            if (!p.isNull(0, 2)) {
                const int req = p.get<int>(0, 2);
                // The current status configured for the INS/PED/PED step is the one a requisition
                // must have before it is ordered, so writing it back lets the requisition be
                // ordered again.
                const std::string anterior = organisation::estatusActualFlujo(db(), empresa, "INS", "PED", "PED");
                db().exec(R"(update inventarios.inv_requisiciones_servicios set estatus = $2
                              where requisicion_servicio_id = $1)", req, anterior);
                bitacora(empresa, usuario, req, "INS", "PED", anterior, "Cancelación del Pedido", fecha_movimiento);
            }
            db().exec(R"(update inventarios.inv_pedidos set estatus = $3, fecha_canc = $4
                          where empresa_id = $1 and pedido_id = $2)", empresa, id, nuevo, fecha_movimiento);
            bitacora(empresa, usuario, id, "INP", estatus, "CAN", "Cancelación del Pedido", fecha_movimiento);
            // Reached with the local changes written but not committed. A refusal throws, and the
            // order and its requisition return to the statuses they had.
            if (enviada && cxp::vacio(respuesta)) {
                const std::string r =
                    cxp::cancela(db(), settings(), cxp::kPedidos, empresa, sucursal, aplicacion, id, fecha_movimiento);
                if (!cxp::vacio(r)) {
                    rechazo = r;
                    throw Error(pre + "No se pudo hacer la cancelación. " + r);
                }
            }
            // Committed only after the ERP has answered, so the lock on the order is held during
            // both calls and a concurrent cancellation waits for them.
            tx.commit();
        } catch (const std::exception& e) {
            // Must come before the rejection is logged. Written inside the failed transaction, the
            // entry would be undone with the rest.
            db().rollback();
            if (!rechazo.empty()) {
                try {
                    // The order's status did not change, so the same value is logged as both
                    // previous and current, with the ERP's text as the remark.
                    bitacora(empresa, usuario, id, "INP", estatusLog, estatusLog, rechazo, fecha_movimiento);
                } catch (const std::exception&) {
                }
            }
            // A failure to log the rejection is swallowed above so that the caller still receives
            // the original error and not the logging one.
            throw Error(pre + e.what());
        }
    }

    void actualizaxmlpedido(int id, const Bytes& pxml, const std::string& cfd_version) {
        try {
            // An empty document leaves the stored one and its version as they are, so this method
            // cannot be used to clear them.
            if (pxml.data.empty()) return;
            // The XML and its version are written in one statement, so the pair cannot get out of
            // step. The lists derive tienecfdi from cfd being non-null, so this update is also
            // what turns that mark on.
            db().exec("update inventarios.inv_pedidos set cfd = $2, cfd_version = $3 where pedido_id = $1", id, pxml,
                      cfd_version);
        } catch (const std::exception& e) {
            db().rollback();
            throw Error(std::string("Error en TdmPedidos.actualizaxmlpedido.") + e.what() + "\r\n");
        }
    }

    std::string recuperaxmlpedido(int id) {
        try {
            // cfd is null until an XML is stored. The optional lets that null through, and the
            // caller gets empty text in place of an error.
            auto v = db().value<std::optional<Bytes>>("select cfd from inventarios.inv_pedidos where pedido_id = $1", id);
            return v ? v->data : std::string();
        } catch (const std::exception& e) {
            throw Error(std::string("Error en TdmPedidos.recuperaxmlpedido.") + e.what() + "\r\n");
        }
    }

    bool ExistenPedidosXEstatus(int empresa_id, const std::string& estatus) {
        return guarded("TdmPedidos.ExistenPedidosXEstatus. ", [&] {
            // Only existence matters, so limit 1 lets the database stop at the first matching
            // order.
            return db().query("select 1 from inventarios.inv_pedidos where empresa_id = $1 and estatus = $2 limit 1",
                              empresa_id, estatus)
                       .rowCount() > 0;
        });
    }

    // Looks for the supplier's invoice number among the company's orders and returns two things:
    // whether any was found, and through lista their ids. Orders 12 and 40 with the same number
    // give "12, 40" and true.
    bool existedocto(int pempresa_id, const std::string& pdocto, int psocio, std::string& lista) {
        return guarded("Error en TdmPedidos.existedocto. ", [&] {
            // string_agg over no rows is null, which the outer coalesce turns into empty text. The
            // inner one keeps orders with a null status in the search, since null <> 'CAN' is not
            // true in SQL and would drop them. Cancelled orders do not count, so their invoice
            // number can be used again.
            lista = db().value<std::string>(R"(
                select coalesce(string_agg(pedido_id::text, ', ' order by pedido_id), '') from inventarios.inv_pedidos
                 where empresa_id = $1 and numero_factura = $2 and proveedor_id = $3 and coalesce(estatus, '') <> 'CAN')",
                                            pempresa_id, pdocto, psocio);
            return !lista.empty();
        });
    }

    std::string obtenerEstatusActualPedido(int empresaId, int sucursalId, int pedidoId) {
        return cxp::estatus(db(), cxp::kPedidos, empresaId, sucursalId, pedidoId);
    }

    std::string obtenerEstatusActualFlujo(int empresaId, const std::string& moduloId, const std::string& procesoId,
                                          const std::string& subprocesoId) {
        return guarded("Error en TdmPedidos.obtenerEstatusActualFlujo. ", [&] {
            return organisation::estatusActualFlujo(db(), empresaId, moduloId, procesoId, subprocesoId);
        });
    }

    // Each call uses up a sequence number, and a rollback does not give it back, so gaps in the
    // order ids are normal. guardarPedido takes its own number and does not accept one from the
    // client.
    int getNextId() {
        return prefixed("Error en TdmPedidos.getNextId. ", [&] {
            return int(db::nextSequence(db(), "inventarios.inv_pedidos_pedido_id_seq"));
        });
    }

    // The published way to add a log entry by itself. The private bitacora it calls also serves
    // the methods that change a status, so both kinds of entry are written alike.
    void RegistraBitacora(int empresa, int usuario, int documento, const std::string& modulo,
                          const std::string& estatusAnterior, const std::string& estatusActual,
                          const std::string& observaciones, DateTime fecha_movimiento) {
        bitacora(empresa, usuario, documento, modulo, estatusAnterior, estatusActual, observaciones, fecha_movimiento);
    }

    // -- lists and the printed order --

    Dataset obtenerPedidos(int empresaId, int sucursalId, int usuarioId, int SocioId, DateTime fechaIni,
                           DateTime fechaFin, const std::string& aplicacion) {
        return guarded("Error en TdmPedidos.obtenerPedidos. ", [&] {
            visibleUser(usuarioId);
            // The arguments must follow the $1 to $7 of kFiltroLista. Both limits and the column
            // are compared as dates, so a fechaFin of 5 March at 10:30 still takes in invoices
            // dated 5 March. Orders with no invoice date are left out.
            return dataset("select" + kColumnasLista + kFiltroLista + " order by p.pedido_id", empresaId, sucursalId,
                           usuarioId, SocioId, fechaIni, fechaFin, aplicacion);
        });
    }

    Dataset obtenerPedidosDet(int empresaId, int sucursalId, int usuarioId, int SocioId, DateTime fechaIni,
                              DateTime fechaFin, const std::string& aplicacion) {
        return guarded("Error en TdmPedidos.obtenerPedidosDet. ", [&] {
            visibleUser(usuarioId);
            // Uses the same filter and argument order as obtenerPedidos, so equal arguments give
            // the lines of exactly the orders listed there. The filter refers to the order as p,
            // which is why inv_pedidos is joined under that alias. Left joins keep a line whose
            // service or consumption centre is not found.
            return dataset(R"(
                select d.*, p.empresa_id, cc.descripcion as centro_consumo, s.descripcion as servicio
                  from inventarios.inv_pedidos_det d
                  join inventarios.inv_pedidos p on p.pedido_id = d.pedido_id
                  left join inventarios.inv_centros_consumo cc on cc.centro_consumo_id = d.centro_consumo_id
                  left join inventarios.inv_servicios s on s.servicio_id = d.servicio_id)" +
                               kFiltroLista + " order by d.pedido_id, d.renglon",
                           empresaId, sucursalId, usuarioId, SocioId, fechaIni, fechaFin, aplicacion);
        });
    }

    // condicion_datos is taken and not applied: the sheet shows every order waiting for the process.
    Dataset ObtenerAutorizacionPed(int empresa, int sucursal, int usuario, const std::string& proceso,
                                   const std::string& condicion_datos, DateTime fechaCorte) {
        (void)condicion_datos;
        return guarded("Error en TdmPedidos.ObtenerAutorizacionPed. ", [&] {
            visibleUser(usuario);
            // Selects its own columns instead of kColumnasLista: it adds the branch name and
            // allows 240 characters of the supplier's name, not 100. ProcesarPedidos names the
            // extra columns of this sheet as allowed, so a column added here must be added to that
            // list too.
            return dataset(R"(
                select false as seleccionado, p.*, e.descripcion as descripcion_estatus, s.nombre as sucursal_nombre,
                       left()" + catalogs::nombrePartesRecortadas("c") + R"(, 240) as composite_name
                  from inventarios.inv_pedidos p
                  left join estatus e on e.modulo_id = 'INP' and e.estatus_id = p.estatus
                  left join sucursales s on s.sucursal_id = p.sucursal_id
                  left join clientes c on c.cliente_id = p.proveedor_id)" +
                               filtroAutorizacion("fecha_movimiento") + " order by p.pedido_id",
                           empresa, sucursal, usuario, proceso, fechaCorte);
        });
    }

    Dataset ObtenerAutorizacionPedDet(int empresa, int sucursal, int usuario, const std::string& proceso,
                                      DateTime fechaCorte) {
        return guarded("Error en TdmPedidos.ObtenerAutorizacionPedDet. ", [&] {
            visibleUser(usuario);
            // inv_pedidos is joined only to filter, and none of its columns are returned. The
            // order by keeps each order's lines together and in their captured sequence.
            return dataset(R"(
                select d.*, s.descripcion as descripcion_servicio, cc.descripcion as centro_consumo
                  from inventarios.inv_pedidos_det d
                  join inventarios.inv_pedidos p on p.pedido_id = d.pedido_id
                  left join inventarios.inv_servicios s on s.servicio_id = d.servicio_id
                  left join inventarios.inv_centros_consumo cc on cc.centro_consumo_id = d.centro_consumo_id)" +
                               filtroAutorizacion("fecha_factura") + " order by d.pedido_id, d.renglon",
                           empresa, sucursal, usuario, proceso, fechaCorte);
        });
    }

    Dataset consultRepPedido(int id_pedido, const std::string& modulo) {
        return guarded("Error en TdmPedidos.consultRepPedido. ", [&] {
            // The module is tested in the join and not in the where clause. A module with no
            // description for the status leaves estatus null, and the order is still returned for
            // printing.
            return dataset(R"(
                select p.pedido_id, p.proveedor_id, )" + catalogs::nombrePartesRecortadas("c") + R"( as proveedor,
                       e.descripcion as estatus, p.fecha_movimiento, p.subtotal, p.iva, p.retencion_iva, p.retencion_isr,
                       p.retencion_ice, p.importe_total, p.observaciones
                  from inventarios.inv_pedidos p
                  left join clientes c on c.cliente_id = p.proveedor_id
                  left join estatus e on e.modulo_id = $2 and e.estatus_id = p.estatus
                 where p.pedido_id = $1)", id_pedido, modulo);
        });
    }

    // modulo has no effect on the lines; it only keeps the signature in line with
    // consultRepPedido.
    Dataset consultRepPedidoDet(int id_pedido, const std::string& modulo) {
        (void)modulo;
        return guarded("Error en TdmPedidos.consultRepPedidoDet. ", [&] {
            return dataset(R"(
                select d.codigo_servicio as codigo, s.descripcion as nombre, d.cantidad, d.costo_unidad, d.importe,
                       d.observaciones
                  from inventarios.inv_pedidos_det d
                  left join inventarios.inv_servicios s on s.servicio_id = d.servicio_id
                 where d.pedido_id = $1
                 order by d.renglon)", id_pedido);
        });
    }

    Dataset consultRepPedidoBitacora(int id_pedido, int id_empresa, const std::string& modulo) {
        return guarded("Error en TdmPedidos.consultRepPedidoBitacora. ", [&] {
            // The shared log query names its table b, which the order by relies on. Sorting by
            // movimiento_id gives the entries in numbering order, even when several carry the same
            // date.
            return dataset(bitacoraDocumento("fecha") + " order by b.movimiento_id", id_pedido, id_empresa, modulo);
        });
    }

    // GetFirma1 and GetFirma2 run the same query and differ only in the error prefix. Which
    // signature comes back depends on the estatus the caller passes.
    Dataset GetFirma1(int empresa, int documento, const std::string& modulo, const std::string& estatus) {
        return guarded("TdmPedidos.GetFirma1. ", [&] { return dataset(kFirmas, empresa, documento, modulo, estatus); });
    }
    Dataset GetFirma2(int empresa, int documento, const std::string& modulo, const std::string& estatus) {
        return guarded("TdmPedidos.GetFirma2. ", [&] { return dataset(kFirmas, empresa, documento, modulo, estatus); });
    }

    // -- sending to the ERP's payables --

    Dataset Enviar_a_CxP(int empresa, int sucursal, int usuario, const std::string& aplicacion,
                         const std::string& listapedidos, DateTime fecha_movimiento, bool reenvio) {
        // The document kind is what makes the shared sending code work on orders. No error prefix
        // is added here, so failures reach the caller as cxp::enviar words them.
        return cxp::enviar(db(), settings(), cxp::kPedidos, empresa, sucursal, usuario, aplicacion, listapedidos,
                           fecha_movimiento, reenvio);
    }
    Dataset pedidos_enviopendienteacxp(int empresaId, int SocioId, DateTime fechaIni, DateTime fechaFin) {
        return guarded("Error en TdmPedidos.pedidos_enviopendienteacxp. ", [&] {
            // kColumnasLista carries the from clause and its joins as well as the columns, so the
            // condition can be appended directly. A supplier of 0 lists all suppliers, and a zero
            // date on either side lifts the whole date range, not just that limit.
            return dataset("select false as seleccionado," + kColumnasLista + kPendientes + " order by p.pedido_id",
                           empresaId, SocioId, fechaIni, fechaFin);
        });
    }

    Dataset pedidosdet_enviopendienteacxp(int empresaId, int SocioId, DateTime fechaIni, DateTime fechaFin) {
        return guarded("Error en TdmPedidos.pedidosdet_enviopendienteacxp. ", [&] {
            // The subquery's closing parenthesis is the first character of the last literal,
            // because kPendientes has to fall inside the subquery, where the alias p exists. Any
            // change to that condition therefore applies to the orders and their lines alike.
            return dataset(std::string(R"(
                select d.*, s.descripcion as servicio
                  from inventarios.inv_pedidos_det d
                  left join inventarios.inv_servicios s on s.servicio_id = d.servicio_id
                 where d.pedido_id in (select p.pedido_id from inventarios.inv_pedidos p)") + kPendientes + R"()
                 order by d.pedido_id, d.renglon)",
                           empresaId, SocioId, fechaIni, fechaFin);
        });
    }

    void actualiza_enviadoacxp(int id, const std::string& valor) {
        // Writes the same column that CancelarPedido reads to decide whether the ERP must be
        // asked, so the value set here changes how a later cancellation behaves.
        cxp::marca(db(), cxp::kPedidos, "enviado_cxp", id, valor);
    }
    void actualiza_reenviadoacxp(int id, const std::string& valor) {
        // Kept in a column apart from enviado_cxp. The pending list and the cancellation do not
        // read this one.
        cxp::marca(db(), cxp::kPedidos, "reenviado_cxp", id, valor);
    }
    void actualiza_listaenviadoacxp(int empresa, int sucursal, int usuario, const std::string& lista,
                                    const std::string& valor, DateTime fecha_movimiento) {
        try {
            cxp::marcaLista(db(), cxp::kPedidos, empresa, sucursal, usuario, lista, valor, fecha_movimiento);
        } catch (const std::exception& e) {
            throw Error(std::string("TdmPedidos.actualiza_listaenviadoacxp.") + e.what() + "\r\n");
        }
    }

private:
    // Locked as it is read: inside guardarPedido two orders cannot take one requisition.
    std::string obtenerEstatusActualRequisicion(int empresaId, int sucursalId, int requisicionId) {
        // A missing requisition and a null status both come back as empty text. The for update
        // lock lasts only as long as the surrounding transaction, so the caller must have one open
        // for it to protect anything.
        return prefixed("Error en TdmPedidos.obtenerEstatusActualRequisicion. ", [&] {
            return db().value<std::optional<std::string>>(R"(
                select estatus from inventarios.inv_requisiciones_servicios
                 where empresa_id = $1 and sucursal_id = $2 and requisicion_servicio_id = $3 for update)",
                                                          empresaId, sucursalId, requisicionId)
                .value_or("");
        });
    }

    // True when no order has that key and status. The order stays locked: a concurrent step waits, then
    // sees the change.
    bool CheckCambioEstatusPedido(int pedido_id, const std::string& estatus) {
        // If another session holds the row, PostgreSQL waits and then tests the condition again on
        // the updated row. An order that went from A to B meanwhile no longer matches A, so no row
        // returns and the result is true. It needs an open transaction, or the lock ends with the
        // statement.
        return prefixed("TdmPedidos.CheckCambioEstatusPedido. ", [&] {
            return db().query("select 1 from inventarios.inv_pedidos where pedido_id = $1 and estatus = $2 for update",
                              pedido_id, estatus)
                       .rowCount() == 0;
        });
    }

    // obtenerEstatusSiguiente: (estatus_actual, estatus_siguiente) of the first active row.
    std::pair<std::string, std::string> par(int empresa, const std::string& modulo, const std::string& proceso,
                                            const std::string& subproceso) {
        // Nulls are turned into empty text so that the plain string reads below do not meet a
        // null.
        db::Result r = db().query(R"(
            select coalesce(estatus_actual, ''), coalesce(estatus_siguiente, '') from configuracion_procesos
             where empresa_id = $1 and modulo_id = $2 and proceso_id = $3 and subproceso_id = $4 and activo
             limit 1)", empresa, modulo, proceso, subproceso);
        // A step with no active row gives two empty strings, the same second value as a null next
        // status. Callers test only second.empty().
        if (r.rowCount() == 0) return {};
        return {r.get<std::string>(0, 0), r.get<std::string>(0, 1)};
    }

    // Reads row 0 only, so the dataset must have at least one row; guardarPedido checks that
    // before calling. A missing column and a null both give empty text.
    static std::string ds(const DataSource& d, const char* col) {
        if (d.findColumn(col) < 0) return "";
        Value v = d.cell(0, col);
        return v.isNull() ? "" : v.asString();
    }

    // Runs on the module's own connection. Called with a transaction open, the entry is kept or
    // undone together with the status change it describes.
    void bitacora(int empresa, int usuario, int documento, const std::string& modulo, const std::string& anterior,
                  const std::string& actual, const std::string& observaciones, const DateTime& fecha) {
        prefixed("Error en TdmPedidos.RegistraBitacora ", [&] {
            registraBitacoraAlmacen(db(), empresa, usuario, documento, modulo, anterior, actual, observaciones, fecha);
        });
    }
};

// Makes the class callable by name. The descriptors after each method follow the order of its C++
// parameters, so adding, removing or moving a parameter means changing both places. The strings
// are the names callers use, and they stay the same if only the C++ method is renamed.
void publishPedidos(rpc::Registry& r) {
    using M = TdmPedidos;
    // Delivers a single order, chosen by the named parameter :pedido_id, which must match the name
    // declared in params below.
    auto pedido = rpc::Provider::make("dspPedidos", "select * from inventarios.inv_pedidos where pedido_id = :pedido_id",
                                      "inventarios.inv_pedidos");
    pedido->key({"pedido_id"}).keyOnly();
    pedido->params({to::row("pedido_id", "inventarios.inv_pedidos", "pedido_id")});
    // centro_consumo is the client's own column, empty here.
    auto lineas = rpc::Provider::make("dspPedidosDet", R"(
        select d.*, ''::text as centro_consumo from inventarios.inv_pedidos_det d
         where d.pedido_id = :pedido_id order by d.renglon)", "inventarios.inv_pedidos_det");
    // renglon repeats from one order to the next, so a line is identified only by the pair of
    // order and line number.
    lineas->key({"pedido_id", "renglon"}).keyOnly();
    lineas->params({to::row("pedido_id", "inventarios.inv_pedidos", "pedido_id")});
    r.module<M>("TdmPedidos")
        .provider(pedido)
        .provider(lineas)
        .method("guardarPedido", &M::guardarPedido,
                {to::nothing("modulo_req"), to::nothing("proceso_req"), to::nothing("subproceso_req"), to::nothing("estatus_req"), to::nothing("modulo_ped"), to::nothing("proceso_ped"),
                 to::nothing("subproceso_ped"), to::row("requisicion_servicio_id", "inventarios.inv_requisiciones_servicios", "requisicion_servicio_id"),
                 to::nothing("usuario_id"),
                 to::rows("maestro", {{"sucursal_id", "sucursales", "sucursal_id"}, {"proveedor_id", "clientes", "cliente_id"},
                                      {"requisicion_servicio_id", "inventarios.inv_requisiciones_servicios", "requisicion_servicio_id"}}),
                 to::rows("detalle", {{"servicio_id", "inventarios.inv_servicios", "servicio_id"},
                                      {"centro_consumo_id", "inventarios.inv_centros_consumo", "centro_consumo_id"}}),
                 "fecha_movimiento"})
        .method("ProcesarPedidos", &M::ProcesarPedidos,
                {to::rows("dsp", "inventarios.inv_pedidos", "pedido_id"), to::company("empresaId"), to::user("usuarioId"), to::nothing("moduloId"), to::nothing("procesoId"), to::nothing("subprocesoId"), "fecha_movimiento"})
        .method("CancelarPedido", &M::CancelarPedido,
                {to::company("empresa"), to::branch("sucursal"), to::row("id", "inventarios.inv_pedidos", "pedido_id"), to::user("usuario"), to::nothing("modulo"), to::nothing("proceso"), to::nothing("subproceso"), to::nothing("estatus"), to::nothing("aplicacion"),
                 "fecha_movimiento"})
        .method("actualizaxmlpedido", &M::actualizaxmlpedido, {to::row("id", "inventarios.inv_pedidos", "pedido_id"), to::nothing("pxml"), to::nothing("cfd_version")})
        .method("recuperaxmlpedido", &M::recuperaxmlpedido, {to::row("id", "inventarios.inv_pedidos", "pedido_id")})
        .method("ExistenPedidosXEstatus", &M::ExistenPedidosXEstatus, {to::company("empresa_id"), to::nothing("estatus")})
        .method("existedocto", &M::existedocto, {to::company("pempresa_id"), to::nothing("pdocto"), to::row("psocio", "clientes", "cliente_id"), to::nothing("lista")})
        .method("obtenerEstatusActualPedido", &M::obtenerEstatusActualPedido, {to::company("empresaId"), to::branch("sucursalId"), to::row("pedidoId", "inventarios.inv_pedidos", "pedido_id")})
        .method("obtenerEstatusActualFlujo", &M::obtenerEstatusActualFlujo,
                {to::company("empresaId"), to::nothing("moduloId"), to::nothing("procesoId"), to::nothing("subprocesoId")})
        .method("getNextId", &M::getNextId)
        .method("RegistraBitacora", &M::RegistraBitacora,
                {to::company("empresa"), to::user("usuario"), to::nothing("documento"), to::nothing("modulo"), to::nothing("estatusAnterior"), to::nothing("estatusActual"), to::nothing("observaciones"),
                 "fecha_movimiento"})
        .method("obtenerPedidos", &M::obtenerPedidos,
                {to::company("empresaId"), to::branch("sucursalId"), to::user("usuarioId"), to::row("SocioId", "clientes", "cliente_id"), "fechaIni", "fechaFin", to::nothing("aplicacion")})
        .method("obtenerPedidosDet", &M::obtenerPedidosDet,
                {to::company("empresaId"), to::branch("sucursalId"), to::user("usuarioId"), to::row("SocioId", "clientes", "cliente_id"), "fechaIni", "fechaFin", to::nothing("aplicacion")})
        .method("ObtenerAutorizacionPed", &M::ObtenerAutorizacionPed,
                {to::company("empresa"), to::branch("sucursal"), to::user("usuario"), to::nothing("proceso"), to::nothing("condicion_datos"), "fechaCorte"})
        .method("ObtenerAutorizacionPedDet", &M::ObtenerAutorizacionPedDet,
                {to::company("empresa"), to::branch("sucursal"), to::user("usuario"), to::nothing("proceso"), "fechaCorte"})
        .method("consultRepPedido", &M::consultRepPedido, {to::row("id_pedido", "inventarios.inv_pedidos", "pedido_id"), to::nothing("modulo")})
        .method("consultRepPedidoDet", &M::consultRepPedidoDet, {to::row("id_pedido", "inventarios.inv_pedidos", "pedido_id"), to::nothing("modulo")})
        .method("consultRepPedidoBitacora", &M::consultRepPedidoBitacora, {to::row("id_pedido", "inventarios.inv_pedidos", "pedido_id"), to::company("id_empresa"), to::nothing("modulo")})
        .method("GetFirma1", &M::GetFirma1, {to::company("empresa"), to::nothing("documento"), to::nothing("modulo"), to::nothing("estatus")})
        .method("GetFirma2", &M::GetFirma2, {to::company("empresa"), to::nothing("documento"), to::nothing("modulo"), to::nothing("estatus")})
        .method("Enviar_a_CxP", &M::Enviar_a_CxP,
                {to::company("empresa"), to::branch("sucursal"), to::user("usuario"), to::nothing("aplicacion"), to::nothing("listapedidos"), "fecha_movimiento", "reenvio"})
        .method("pedidos_enviopendienteacxp", &M::pedidos_enviopendienteacxp,
                {to::company("empresaId"), to::row("SocioId", "clientes", "cliente_id"), "fechaIni", "fechaFin"})
        .method("pedidosdet_enviopendienteacxp", &M::pedidosdet_enviopendienteacxp,
                {to::company("empresaId"), to::row("SocioId", "clientes", "cliente_id"), "fechaIni", "fechaFin"})
        .method("actualiza_enviadoacxp", &M::actualiza_enviadoacxp, {to::row("id", "inventarios.inv_pedidos", "pedido_id"), to::nothing("valor")})
        .method("actualiza_reenviadoacxp", &M::actualiza_reenviadoacxp, {to::row("id", "inventarios.inv_pedidos", "pedido_id"), to::nothing("valor")})
        .method("actualiza_listaenviadoacxp", &M::actualiza_listaenviadoacxp,
                {to::company("empresa"), to::branch("sucursal"), to::user("usuario"), to::nothing("lista"), to::nothing("valor"), "fecha_movimiento"});
}

}  // namespace zf::inventory
