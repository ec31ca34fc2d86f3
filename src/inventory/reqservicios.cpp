// TdmReqServicios: service requisitions of the consumption centres, one supplier each, moved through
// the company's "INS" flow.
#include "catalogs/nombresocio.h"
#include "core/cantidades.h"
#include "db/connection.h"
#include "db/insert.h"
#include "inventory/bitacoraalmacen.h"
#include "inventory/condiciondatos.h"
#include "inventory/requisicion.h"
#include "organisation/bitacora.h"
#include "organisation/flujo.h"
#include "rpc/provider.h"
#include "rpc/registry.h"
#include "security/userbranchfilter.h"
#include "rpc/companyreach.h"

namespace zf::inventory {

namespace {

// Names the header table, its key, status and branch columns once for the batch step in
// ProcesarRequisiciones, which hands the same descriptor to filasLote and to
// pasoFlujoLoteRevisado. The single-document steps don't read it: directo spells the table and key
// out again, so a renamed table or key has to change in both places.
const organisation::DocumentoFlujo kReqServicio{.tabla = "inventarios.inv_requisiciones_servicios",
                                                .llave = "requisicion_servicio_id",
                                                .estatus = "estatus",
                                                .mensajeCambio = kRequisicionCambiada,
                                                .sucursal = "sucursal_id"};

// SQL text, not a value: an expression over the row aliased pv, spliced into the select lists
// below. Each query that uses it has to join clientes under exactly that alias, or PostgreSQL
// rejects the statement.
const std::string kProveedor = catalogs::nombrePartesRecortadas("pv");

// Company, dates by day and the branch rule with the application: $1 company, $2 branch, $3 user,
// $4 and $5 the period, $6 the application.
const std::string kFiltroLista =
    " where rs.empresa_id = $1 and rs.fecha_movimiento >= $4::date and rs.fecha_movimiento < $5::date + 1 and " +
    security::userBranchFilter("rs.sucursal_id", {.sucursal = 2, .empresa = 1, .usuario = 3, .aplicacion = 6});

// The service-order sheet's statuses: $7 module, $8 process, $9 sub-process.
std::string filtroProceso(bool sinCancelacion) {
    // A requisition passes if it stands at the current status of the chosen sub-process, or at a
    // next status of an unprotected row of the whole process, whatever the sub-process. The first
    // subquery is compared with =, so it may give one row at most; with none, only the second test
    // can pass. The raw string stops before the parenthesis that closes the inner select, which
    // lets sinCancelacion add its condition inside that select; the final "))" closes the select
    // and the outer group. The 'CAN' condition leaves the first test untouched.
    return R"(
       and (rs.estatus = (select cp.estatus_actual from configuracion_procesos cp
                           where cp.empresa_id = $1 and cp.modulo_id = $7 and cp.proceso_id = $8
                             and cp.subproceso_id = $9)
            or rs.estatus in (select cp.estatus_siguiente from configuracion_procesos cp
                               where cp.empresa_id = $1 and cp.modulo_id = $7 and cp.proceso_id = $8
                                 and not cp.protegido)" +
           std::string(sinCancelacion ? " and cp.estatus_siguiente <> 'CAN'" : "") + "))";
}

// The authorisation sheet: $1 company, $2 branch, $3 user, $4 process, $5 the cut-off as given.
const std::string kFiltroAutorizacion =
    " where rs.empresa_id = $1 and rs.fecha_movimiento <= $5 and " +
    security::userBranchFilter("rs.sucursal_id", {.sucursal = 2, .empresa = 1, .usuario = 3}) + R"(
       and rs.estatus in (select cp.estatus_actual from configuracion_procesos cp
                           where cp.empresa_id = $1 and cp.modulo_id = 'INS' and cp.proceso_id = $4 and cp.activo))";

}  // namespace

// Captures, edits, lists and prints service requisitions, and moves them through the configured
// status flow. Writing goes from revisaCaptura into one transaction that holds the header, its
// lines and the log entry, so the three are committed together. Status changes take two routes:
// ProcesarRequisiciones moves a batch taken from the authorisation sheet, while
// CancelarRequisicion and RevalidarRequisicion move one document through directo and pasoDirecto.
// The lists share the filter strings above, whose numbered parameters fix the order in which
// arguments are passed. Methods become callable by remote clients through publishReqServicios,
// which must be kept in step with the signatures here.
class TdmReqServicios final : public rpc::ServerModule {
public:
    using ServerModule::ServerModule;

    // Stores a new requisition and answers with a text for the user. Checks come first, then the
    // id and the branch's number, the header, the lines and the log entry; an exception at any
    // step skips the commit. The status is taken from the caller, and nombreSucursal serves only
    // the answer and is not stored.
    std::string guardareqservicios(int empresa, int sucursal, int centro_consumo, int usuario, int proveedor_id,
                                   const std::string& nombreSucursal, const std::string& estatus,
                                   const std::string& hora_solicitud, const DateTime& fecha_movimiento,
                                   const Currency& total, const Dataset& dsDetalle, const std::string& observaciones) {
        return guarded("Error en TdmReqServicios.guardareqservicios. ", [&] {
            // The checks and the conversion of the hour run before the transaction opens, so a
            // capture refused here has used no sequence value and holds no lock on the branch's
            // series.
            revisaCaptura(fecha_movimiento, total, *dsDetalle);
            auto solicitud = horaRequisicion(hora_solicitud);
            db::Transaction tx(db());
            // The id is drawn before the insert because the header, the lines and the log entry
            // all need it. PostgreSQL does not roll sequences back, so a capture that fails after
            // this point leaves a gap in the ids.
            int id = nextRequisicionId();
            // Drawn after the transaction has opened, so that the lock on the series lasts until
            // the header carrying the number is committed. Taken earlier, two captures in one
            // branch could read the same last number.
            std::string numero = nextConsecutivo(sucursal);
            // The nullif stores a date of 1899-12-30 as null, so an empty date does not end up as
            // a real day in 1899. A null date meets neither the period of the lists nor the
            // cut-off of the authorisation sheet. The total is the caller's figure: the sum of the
            // lines replaces it only when actualizatotales runs, which this method does not call.
            db::Insert("inventarios.inv_requisiciones_servicios")
                .value("requisicion_servicio_id", id)
                .value("empresa_id", empresa)
                .value("sucursal_id", sucursal)
                .value("consecutivo", numero)
                .value("centro_consumo_id", centro_consumo)
                .value("proveedor_id", proveedor_id)
                .expr("fecha_movimiento", "nullif({}::timestamp, '1899-12-30')", fecha_movimiento)
                .value("hora_solicitud", solicitud, "time")
                .value("estatus", estatus)
                .value("usuario_captura", usuario)
                .value("total_estimado", total)
                .value("observaciones", observaciones)
                .exec(db());
            insertaLineas(id, *dsDetalle);
            // Written through the same connection before the commit, so the entry and the
            // requisition stand or fall together. No previous status is given because the document
            // starts here.
            organisation::registraBitacora(db(), {.empresa = empresa,
                                                  .usuario = usuario,
                                                  .documento = id,
                                                  .modulo = "INS",
                                                  .estatusActual = "CAP",
                                                  .observaciones = "Genera Requisición de Servicios",
                                                  .fechaMovimiento = fecha_movimiento});
            tx.commit();
            // Built after the commit, so the number quoted is already stored. The new id is not
            // part of the answer; a caller that needs it has to look the requisition up.
            return "Se generó la siguiente requisición de servicios\n\r   Sucursal: " + nombreSucursal +
                   "\n\r   No. de Requisición: " + numero + "\n\r\n\r";
        });
    }

    // Rewrites the header fields and replaces all the lines in one transaction. Status, number,
    // requested hour and capturing user stay as they were. The order matters: the header update
    // proves that the requisition belongs to the company, the lines are swapped next, and the
    // total is computed from the new lines last.
    void actualizarRequisicion(int requisicion, int empresa, int sucursal, int usuario, int centro_consumo,
                               int proveedor_id, const Currency& total, const Dataset& dsDetalle,
                               const std::string& observaciones, const DateTime& fechaMovimiento) {
        guarded("Error en TdmReqServicios.actualizarRequisicion. ", [&] {
            revisaCaptura(fechaMovimiento, total, *dsDetalle);
            db::Transaction tx(db());
            // Besides changing the header, this update locks its row until the transaction ends,
            // so two edits of one requisition swap their lines one after the other instead of
            // mixing them.
            int64_t n = db().exec(R"(
                update inventarios.inv_requisiciones_servicios
                   set sucursal_id = $3, centro_consumo_id = $4, total_estimado = $5, observaciones = $6,
                       proveedor_id = $7, fecha_movimiento = nullif($8::timestamp, '1899-12-30')
                 where requisicion_servicio_id = $1 and empresa_id = $2)",
                                  requisicion, empresa, sucursal, centro_consumo, total, observaciones, proveedor_id,
                                  fechaMovimiento);
            // No row updated means that the id does not exist or belongs to another company. The
            // error has to come before the delete below, which filters by requisition alone and
            // would otherwise remove the other company's lines.
            if (n == 0) throw Error("La requisición no existe en la empresa.");
            // Lines are not matched with the stored ones: the whole set goes and dsDetalle takes
            // its place. The caller must therefore send every line it wants to keep, not just the
            // changed ones.
            db().exec("delete from inventarios.inv_requisiciones_servicios_det where requisicion_servicio_id = $1",
                      requisicion);
            insertaLineas(requisicion, *dsDetalle);
            // Has to follow insertaLineas, since it sums what is stored at that moment. It
            // overwrites the total written by the update above: with a total of 500.00 passed in
            // and lines of 120.00 and 80.50, the header ends at 200.50.
            actualizatotales(requisicion);
            // Both statuses are 'CAP' because an edit does not move the document; the entry
            // records who changed it and for which date.
            organisation::registraBitacora(db(), {.empresa = empresa,
                                                  .usuario = usuario,
                                                  .documento = requisicion,
                                                  .modulo = "INS",
                                                  .estatusAnterior = "CAP",
                                                  .estatusActual = "CAP",
                                                  .observaciones = "Modificación.",
                                                  .fechaMovimiento = fechaMovimiento});
            tx.commit();
        });
    }

    // Sets the header's estimate to the sum of its lines in one statement. Called from
    // actualizarRequisicion it works on the same connection, so it sees the lines just inserted
    // there. With no lines, sum gives null and the estimate becomes null, not 0. An unknown id
    // updates nothing and raises no error here. It is also published on its own.
    void actualizatotales(int requisicion) {
        guarded("Error en TdmReqServicios.actualizatotales. ", [&] {
            db().exec(R"(
                update inventarios.inv_requisiciones_servicios
                   set total_estimado = (select sum(total_estimado) from inventarios.inv_requisiciones_servicios_det
                                          where requisicion_servicio_id = $1)
                 where requisicion_servicio_id = $1)", requisicion);
        });
    }

    // Moves a batch of requisitions one step and returns a message, empty when there is nothing to
    // report. The six extra names passed to requireColumnsOf are the columns that
    // ObtenerReqAutorizacion adds to rs.*, so a column added or renamed in that query has to be
    // changed here as well.
    std::string ProcesarRequisiciones(const Dataset& ds, int empresaId, int usuarioId, const std::string& moduloId,
                                      const std::string& procesoId, const std::string& subprocesoId,
                                      const DateTime& fechaTrabajo) {
        return guarded("Error en TdmReqServicios.ProcesarRequisiciones. ", [&] {
            // The rows of the authorisation sheet, ObtenerReqAutorizacion.
            requireColumnsOf(ds, "ds", "inventarios.inv_requisiciones_servicios",
                             {"seleccionado", "descripcion_centro_consumo", "descripcion_estatus", "sucursal_nombre",
                              "usuario", "composite_name"});
            // The rows are read with the same descriptor that the step below uses, so table, key
            // and status column agree between what the client sent and what is moved.
            auto filas = organisation::filasLote(*ds, kReqServicio, moduloId);
            auto res = organisation::pasoFlujoLoteRevisado(
                db(), kReqServicio,
                {.empresa = empresaId, .proceso = procesoId, .subproceso = subprocesoId, .usuario = usuarioId,
                 .fechaMovimiento = fechaTrabajo},
                filas);
            // Skipped requisitions are reported as a returned text, not as an exception. This test
            // comes first, so when a batch has both skipped rows and an invalid flow, the user
            // sees only this message.
            if (res.omitidos) return std::string("Hay requisiciones que ya han cambiado de estatus, esas no se procesaron");
            // Both returns build a std::string explicitly: a lambda with no declared return type
            // needs the same type in all of its returns, and a bare literal here would not compile
            // next to the one above.
            return std::string(res.flujoNoValido ? organisation::kFlujoNoValido : "");
        });
    }

    // Cancels one requisition by running a direct flow step. Nothing here names a target status:
    // the process and sub-process passed in select the step, and this method adds only the log
    // text and the error text for a missing next status.
    void CancelarRequisicion(int empresa, int requisicion, int usuario, const std::string& modulo,
                             const std::string& proceso, const std::string& subproceso, const std::string& estatus,
                             const DateTime& fechaMovimiento) {
        guarded("Error en TdmReqServicios.CancelarRequisicion. ", [&] {
            pasoDirecto(db(), directo(empresa, requisicion, usuario, modulo, proceso, subproceso, estatus,
                                      fechaMovimiento, "Cancelación de Requisición de Servicios",
                                      "No se encontró la configuración para el estatus siguiente del proceso de "
                                      "cancelación"));
        });
    }

    // Works like CancelarRequisicion, with its own log and error texts; which way the document
    // moves depends on the process and sub-process given. The result is an empty string whenever
    // the call returns, so failure reaches the caller only as an exception. The branch is not
    // used, but it keeps its place in the signature because the published argument list counts on
    // it.
    std::string RevalidarRequisicion(int empresaId, int sucursalId, int RequisicionId, int usuarioId,
                                     const std::string& estatus, const std::string& moduloId,
                                     const std::string& procesoId, const std::string& subprocesoId,
                                     const DateTime& fechaMovimiento) {
        (void)sucursalId;
        return guarded("Error en TdmReqServicios.RevalidarRequisicion. ", [&] {
            pasoDirecto(db(), directo(empresaId, RequisicionId, usuarioId, moduloId, procesoId, subprocesoId, estatus,
                                      fechaMovimiento, "Revalidación de Requisición de Servicios",
                                      "No se encontró la configuración para el estatus siguiente del proceso de "
                                      "revalidación"));
            return std::string();
        });
    }

    // Company, branch and id must all match. An absent status is turned into an empty string
    // instead of an error, so callers have to read an empty result as "not found there", not as a
    // status.
    std::string obtenerEstatusActualRequisicion(int empresaId, int sucursalId, int requisicionId) {
        return guarded("Error en TdmReqServicios.obtenerEstatusActualRequisicion. ", [&] {
            return db().value<std::optional<std::string>>(R"(
                select estatus from inventarios.inv_requisiciones_servicios
                 where empresa_id = $1 and sucursal_id = $2 and requisicion_servicio_id = $3)",
                                                          empresaId, sucursalId, requisicionId)
                .value_or("");
        });
    }

    // Looks across all branches of the company. A select exists gives one row in every case, which
    // is why a plain bool is enough here and no optional is needed.
    bool ExistenRequisicionesXEstatus(int empresa_id, const std::string& estatus) {
        return guarded("TdmReqServicios.ExistenRequisicionesXEstatus. ", [&] {
            return db().value<bool>(R"(
                select exists (select 1 from inventarios.inv_requisiciones_servicios
                                where empresa_id = $1 and estatus = $2))", empresa_id, estatus);
        });
    }

    std::string getEstatusActual(int empresa, const std::string& modulo, const std::string& proceso,
                                 const std::string& subproceso) {
        return guarded("Error en TdmReqServicios.getEstatusActual ",
                       [&] { return estatusActual(db(), empresa, modulo, proceso, subproceso); });
    }

    // The parameter estatusActual hides the function of the same name that getEstatusActual calls,
    // so that function cannot be called by its bare name inside this body.
    std::string getEstatusSiguiente(int empresa, const std::string& modulo, const std::string& proceso,
                                    const std::string& subproceso, const std::string& estatusActual) {
        return guarded("Error en TdmReqServicios.getEstatusSiguiente ", [&] {
            return organisation::estatusSiguiente(db(), empresa, modulo, proceso, subproceso, estatusActual);
        });
    }

    // True means that the stored status differs from the one the caller last saw. An empty
    // optional compares unequal to any string, so a requisition that is gone also counts as
    // changed. With 'CAP' passed in, a stored 'CAP' gives false and anything else gives true. The
    // answer describes the moment of the query; nothing is locked.
    bool CheckCambioEstatus(int requisicion, const std::string& estatus) {
        return guarded("TdmReqServicios.CheckCambioEstatus. ", [&] {
            return db().value<std::optional<std::string>>(
                       "select estatus from inventarios.inv_requisiciones_servicios where requisicion_servicio_id = $1",
                       requisicion) != estatus;
        });
    }

    // Uses up one sequence value on each call, whether or not a requisition is stored with it. The
    // result is narrowed to int, the type that ids have throughout this class.
    int nextRequisicionId() {
        return prefixed("TdmReqServicios.nextRequisicionId. ", [&] {
            return int(db::nextSequence(db(), "inventarios.inv_requisiciones_servicios_requisicion_servicio_id_seq"));
        });
    }

    // Inside a capture's transaction the branch's series stays locked until it ends.
    std::string nextConsecutivo(int sucursal) {
        // The condition and its parameter list belong together: $1 is the branch, which gives each
        // branch a series of its own. A further condition needs its value added to the list in the
        // same position.
        return prefixed("TdmReqServicios.nextConsecutivo. ", [&] {
            return siguienteConsecutivo(db(), "inventarios.inv_requisiciones_servicios", "sucursal_id = $1",
                                        {db::toParam(sucursal)});
        });
    }

    // Lets a client write a log entry with a module and statuses of its own choice. Capture and
    // edit do not pass through here: they call organisation::registraBitacora inside their own
    // transactions. No transaction is opened in this method.
    void RegistraBitacora(int empresa, int usuario, int documento, const std::string& modulo,
                          const std::string& estatusAnterior, const std::string& estatusActual,
                          const std::string& observaciones, const DateTime& fecha_movimiento) {
        guarded("Error en TdmReqServicios.RegistraBitacora ", [&] {
            registraBitacoraAlmacen(db(), empresa, usuario, documento, modulo, estatusAnterior, estatusActual,
                                    observaciones, fecha_movimiento);
        });
    }

    // Lists the requisitions of a period by whole days. For fecFinal 31 March 14:00 the filter
    // compares with 31 March + 1 day, so a movement at 23:59 on the 31st is listed and one at
    // 00:00 on 1 April is not. The time in either date has no effect.
    Dataset obtenerRequisiciones(int empresa, int sucursal, int usuario, const DateTime& fecInicial,
                                 const DateTime& fecFinal, const std::string& aplicacion,
                                 const std::string& condicion_datos) {
        return guarded("Error en TdmReqServicios.obtenerRequisiciones. ", [&] {
            visibleUser(usuario);
            // The filter refers to the header as rs and to $1 to $6 by position, so the alias and
            // the order of the parameter list are fixed by kFiltroLista. The left joins keep a
            // requisition in the list when its branch, supplier, centre, status or user is not
            // found; the column is then null.
            return listaFiltrada(db(), R"(
                select rs.requisicion_servicio_id, rs.sucursal_id, rs.centro_consumo_id, s.nombre as sucursal,
                       rs.consecutivo, rs.proveedor_id, )" + kProveedor + R"( as proveedor,
                       cc.descripcion as centro_consumo, rs.fecha_movimiento, rs.estatus, rs.total_estimado,
                       e.descripcion as estatus_desc, rs.momento, u.nombre as usuario, rs.observaciones
                  from inventarios.inv_requisiciones_servicios rs
                  left join sucursales s on s.sucursal_id = rs.sucursal_id
                  left join clientes pv on pv.empresa_id = rs.empresa_id and pv.cliente_id = rs.proveedor_id
                  left join inventarios.inv_centros_consumo cc on cc.centro_consumo_id = rs.centro_consumo_id
                  left join estatus e on e.modulo_id = 'INS' and e.estatus_id = rs.estatus
                  left join usuarios u on u.usuario_id = rs.usuario_captura)" + kFiltroLista,
                                 "sucursal, consecutivo",
                                 {db::toParam(empresa), db::toParam(sucursal), db::toParam(usuario),
                                  db::toParam(fecInicial), db::toParam(fecFinal), db::toParam(aplicacion)},
                                 condicion_datos);
        });
    }

    // The lines that go with obtenerRequisiciones, tied to it by requisicion_servicio_id. The
    // header is joined because the filter tests its columns through rs. There is no
    // condicion_datos here, so when the list was narrowed by one, this result can hold lines of
    // requisitions that the list left out.
    Dataset obtenerRequisicionesDet(int empresa, int sucursal, int usuario, const DateTime& fecInicial,
                                    const DateTime& fecFinal, const std::string& aplicacion) {
        return guarded("Error en TdmReqServicios.obtenerRequisicionesDet. ", [&] {
            visibleUser(usuario);
            return dataset(R"(
                select d.*, sv.descripcion as servicio, rs.estatus as estatus_req
                  from inventarios.inv_requisiciones_servicios_det d
                  join inventarios.inv_requisiciones_servicios rs on rs.requisicion_servicio_id = d.requisicion_servicio_id
                  left join inventarios.inv_servicios sv on sv.servicio_id = d.servicio_id)" + kFiltroLista,
                           empresa, sucursal, usuario, fecInicial, fecFinal, aplicacion);
        });
    }

    // The period list again, narrowed to the statuses that matter to one process. Passing true to
    // filtroProceso drops 'CAN' as a next status, so cancelled requisitions do not appear merely
    // because the process can lead there.
    Dataset obtenerReqServicios(int empresa, int sucursal, int usuario, const DateTime& fecInicial,
                                const DateTime& fecFinal, const std::string& aplicacion, const std::string& modulo,
                                const std::string& proceso, const std::string& subproceso,
                                const std::string& condicion_datos) {
        return guarded("Error en TdmReqServicios.obtenerReqServicios. ", [&] {
            visibleUser(usuario);
            // Two details of the text are easy to break. The first literal ends in "left(", since
            // the parenthesis after it belongs to the raw string delimiter, and the call is closed
            // after 240, which cuts the supplier's name to that many characters. Parameter $7
            // serves twice, in the join for the status description and in filtroProceso.
            return listaFiltrada(db(), R"(
                select rs.requisicion_servicio_id, rs.empresa_id, rs.sucursal_id, s.nombre as sucursal, rs.consecutivo,
                       cc.descripcion as centro_consumo, rs.fecha_movimiento, rs.estatus,
                       e.descripcion as estatus_desc, rs.momento, u.nombre as usuario, rs.total_estimado,
                       rs.observaciones, rs.centro_consumo_id, rs.proveedor_id,
                       left()" + kProveedor + R"(, 240) as composite_name
                  from inventarios.inv_requisiciones_servicios rs
                  left join sucursales s on s.sucursal_id = rs.sucursal_id
                  left join inventarios.inv_centros_consumo cc on cc.centro_consumo_id = rs.centro_consumo_id
                  left join estatus e on e.modulo_id = $7 and e.estatus_id = rs.estatus
                  left join usuarios u on u.usuario_id = rs.usuario_captura
                  left join clientes pv on pv.cliente_id = rs.proveedor_id)" + kFiltroLista + filtroProceso(true),
                                 "sucursal, consecutivo",
                                 {db::toParam(empresa), db::toParam(sucursal), db::toParam(usuario),
                                  db::toParam(fecInicial), db::toParam(fecFinal), db::toParam(aplicacion),
                                  db::toParam(modulo), db::toParam(proceso), db::toParam(subproceso)},
                                 condicion_datos);
        });
    }

    // Lines for obtenerReqServicios, with the accounting data of the consumption centre taken
    // through the header and the account of the sub-line taken through the service. It passes
    // false to filtroProceso: if an unprotected row of the process leads to 'CAN', the lines of
    // cancelled requisitions are returned here although the header list leaves them out. Match the
    // lines to the headers by id, not by position.
    Dataset obtenerReqServiciosDet(int empresa, int sucursal, int usuario, const DateTime& fecInicial,
                                   const DateTime& fecFinal, const std::string& aplicacion, const std::string& modulo,
                                   const std::string& proceso, const std::string& subproceso) {
        return guarded("Error en TdmReqServicios.obtenerReqServiciosDet. ", [&] {
            visibleUser(usuario);
            return dataset(R"(
                select d.*, sv.descripcion as descripcion_servicio, cc.centro_costos, cc.area, cc.cuenta_contable_id,
                       sl.cuenta_contable_ent
                  from inventarios.inv_requisiciones_servicios_det d
                  join inventarios.inv_requisiciones_servicios rs on rs.requisicion_servicio_id = d.requisicion_servicio_id
                  left join inventarios.inv_servicios sv on sv.servicio_id = d.servicio_id
                  left join inventarios.inv_sublineas sl on sl.sublinea_id = sv.sublinea_id
                  left join inventarios.inv_centros_consumo cc on cc.centro_consumo_id = rs.centro_consumo_id)" +
                               kFiltroLista + filtroProceso(false) + " order by rs.consecutivo",
                           empresa, sucursal, usuario, fecInicial, fecFinal, aplicacion, modulo, proceso, subproceso);
        });
    }

    // Feeds the sheet whose rows return to ProcesarRequisiciones; seleccionado starts as false for
    // each row. A requisition qualifies when its status is the current status of an active 'INS'
    // row of the process, in whatever sub-process. The cut-off keeps its time: with 31 March
    // 00:00, a movement at 09:00 that day is left out, whereas the period lists would include it.
    Dataset ObtenerReqAutorizacion(int empresa, int sucursal, int usuario, const std::string& proceso,
                                   const std::string& condicion_datos, const DateTime& fechaCorte) {
        return guarded("Error en TdmReqServicios.ObtenerReqAutorizacion. ", [&] {
            visibleUser(usuario);
            return listaFiltrada(db(), R"(
                select false as seleccionado, rs.*, cc.descripcion as descripcion_centro_consumo,
                       e.descripcion as descripcion_estatus, s.nombre as sucursal_nombre, u.nombre as usuario,
                       )" + kProveedor + R"( as composite_name
                  from inventarios.inv_requisiciones_servicios rs
                  left join inventarios.inv_centros_consumo cc on cc.centro_consumo_id = rs.centro_consumo_id
                  left join estatus e on e.modulo_id = 'INS' and e.estatus_id = rs.estatus
                  left join sucursales s on s.sucursal_id = rs.sucursal_id
                  left join usuarios u on u.usuario_id = rs.usuario_captura
                  left join clientes pv on pv.cliente_id = rs.proveedor_id)" + kFiltroAutorizacion,
                                 "", {db::toParam(empresa), db::toParam(sucursal), db::toParam(usuario),
                                      db::toParam(proceso), db::toParam(fechaCorte)},
                                 condicion_datos);
        });
    }

    // Shares kFiltroAutorizacion with the header sheet, so the same arguments select lines of the
    // same requisitions, apart from any condicion_datos applied there. The spelling of the name is
    // part of the published interface: changing it only here breaks the registration, and changing
    // it there breaks the clients.
    Dataset ObtenerReqAtorizacionDet(int empresa, int sucursal, int usuario, const std::string& proceso,
                                     const DateTime& fechaCorte) {
        return guarded("Error en TdmReqServicios.ObtenerReqAtorizacionDet. ", [&] {
            visibleUser(usuario);
            return dataset(R"(
                select sv.descripcion as descripcion_servicio, d.*
                  from inventarios.inv_requisiciones_servicios_det d
                  join inventarios.inv_requisiciones_servicios rs on rs.requisicion_servicio_id = d.requisicion_servicio_id
                  left join inventarios.inv_servicios sv on sv.servicio_id = d.servicio_id)" + kFiltroAutorizacion,
                           empresa, sucursal, usuario, proceso, fechaCorte);
        });
    }

    // Header data for the printed requisition. The column estatus holds the description here, not
    // the code as in the lists. The description is looked up under the given module, and the left
    // join still returns the requisition, with a null estatus, when that module has no such
    // status.
    Dataset consultRepRequisicion(int id_requisicion, const std::string& modulo) {
        return guarded("Error en TdmReqServicios.consultRepRequisicion. ", [&] {
            return dataset(R"(
                select rs.requisicion_servicio_id, rs.consecutivo, rs.proveedor_id, )" + kProveedor + R"( as proveedor,
                       e.descripcion as estatus, rs.fecha_movimiento, rs.centro_consumo_id as centro_id,
                       cc.descripcion as centro_des, rs.total_estimado, rs.observaciones
                  from inventarios.inv_requisiciones_servicios rs
                  left join clientes pv on pv.cliente_id = rs.proveedor_id
                  left join estatus e on e.modulo_id = $2 and e.estatus_id = rs.estatus
                  left join inventarios.inv_centros_consumo cc on cc.centro_consumo_id = rs.centro_consumo_id
                 where rs.requisicion_servicio_id = $1)", id_requisicion, modulo);
        });
    }

    // The module has no part in the query; it is accepted because the published argument list
    // includes it. The amount printed as importe is the line's total_estimado as stored, not a
    // product worked out here.
    Dataset consultRepRequisicionDet(int id_requisicion, const std::string& modulo) {
        (void)modulo;
        return guarded("Error en TdmReqServicios.consultRepRequisicionDet. ", [&] {
            return dataset(R"(
                select d.codigo_servicio as codigo, sv.descripcion as nombre, d.cantidad, d.total_estimado as importe,
                       d.observaciones
                  from inventarios.inv_requisiciones_servicios_det d
                  left join inventarios.inv_servicios sv on sv.servicio_id = d.servicio_id
                 where d.requisicion_servicio_id = $1)", id_requisicion);
        });
    }

    // The query text comes from bitacoraDocumento and takes document, company and module in that
    // order. The signature queries below pass the company first, so the two argument lists are not
    // interchangeable.
    Dataset consultRepRequisicionBitacora(int id_requisicion, int id_empresa, const std::string& modulo) {
        return guarded("Error en TdmReqServicios.consultRepRequisicionBitacora. ", [&] {
            return dataset(bitacoraDocumento("fecha"), id_requisicion, id_empresa, modulo);
        });
    }

    // The three signature methods run the same query with the same arguments and differ only in
    // published name and error prefix. Which signature comes back depends on the status the caller
    // passes, not on the number in the name, so a change to one normally belongs in all three.
    Dataset GetFirma1(int empresa, int documento, const std::string& modulo, const std::string& estatus) {
        return guarded("TdmReqServicios.GetFirma1. ", [&] { return dataset(kFirmas, empresa, documento, modulo, estatus); });
    }
    Dataset GetFirma2(int empresa, int documento, const std::string& modulo, const std::string& estatus) {
        return guarded("TdmReqServicios.GetFirma2. ", [&] { return dataset(kFirmas, empresa, documento, modulo, estatus); });
    }
    Dataset GetFirma3(int empresa, int documento, const std::string& modulo, const std::string& estatus) {
        return guarded("TdmReqServicios.GetFirma3. ", [&] { return dataset(kFirmas, empresa, documento, modulo, estatus); });
    }

private:
    // A service requisition's date, estimate and lines, before anything is written; an empty date stays empty.
    static void revisaCaptura(const DateTime& fecha, const Currency& total, const DataSource& ds) {
        cantidades::fecha(Value(fecha), {"fecha_movimiento"}, true);
        cantidades::importe(Value(total), {"total"}, {15, 2});
        // The limits for the lines are looked up by table name, and the result is dereferenced at
        // once, so the name has to be one that deTabla knows.
        cantidades::revisaFilas(ds, *cantidades::deTabla("inventarios.inv_requisiciones_servicios_det"));
    }

    // Adds one row per line and opens no transaction, so it must run inside the caller's: if the
    // third of five inserts fails, the first two go only because the caller never commits. The
    // requisition id comes from the argument and not from the dataset, so lines are attached to
    // the header being written whatever id they carry. An empty dataset inserts nothing.
    void insertaLineas(int requisicion, const DataSource& ds) {
        for (size_t i = 0; i < ds.rowCount(); ++i)
            db().exec(R"(
                insert into inventarios.inv_requisiciones_servicios_det
                       (requisicion_servicio_id, servicio_id, codigo_servicio, cantidad, total_estimado, observaciones)
                values ($1, $2, $3, $4, $5, $6))",
                      requisicion, ds.cell(i, "servicio_id"), ds.cell(i, "codigo_servicio"), ds.cell(i, "cantidad"),
                      ds.cell(i, "total_estimado"), ds.cell(i, "observaciones"));
    }

    // Only assembles the description of a step; pasoDirecto carries it out. It keeps cancelling
    // and revalidating the same except for their two texts: observaciones for the log and
    // sinSiguiente for the error when no next status is configured.
    static PasoDirecto directo(int empresa, int requisicion, int usuario, const std::string& modulo,
                               const std::string& proceso, const std::string& subproceso, const std::string& estatus,
                               const DateTime& fecha, const char* observaciones, const char* sinSiguiente) {
        // The lines of a service requisition have no status.
        return pasoDirectoDe("inventarios.inv_requisiciones_servicios", "requisicion_servicio_id", "", empresa,
                             requisicion, usuario, modulo, proceso, subproceso, estatus, fecha, observaciones,
                             sinSiguiente);
    }
};

// Makes the class and two editable datasets available to remote clients. Each argument list must
// follow the order and number of its method's parameters, so a change to a signature above needs
// the same change here. The to:: markers state what an argument refers to, such as a company, a
// branch, a user or a row of a named table.
void publishReqServicios(rpc::Registry& r) {
    auto edicion = rpc::Provider::make(
        "dspRequisiciones",
        "select * from inventarios.inv_requisiciones_servicios where requisicion_servicio_id = :requisicion_servicio_id",
        "inventarios.inv_requisiciones_servicios");
    edicion->key({"requisicion_servicio_id"}).keyOnly();
    // The parameter is declared as the key of a header row, which ties the id sent by the client
    // to a requisition instead of leaving it a bare number.
    edicion->params({to::row("requisicion_servicio_id", "inventarios.inv_requisiciones_servicios", "requisicion_servicio_id")});
    // The lines have no key of their own: a changed line is found by its requisition and service.
    auto lineas = rpc::Provider::make(
        "dspReqServiciosDet",
        "select * from inventarios.inv_requisiciones_servicios_det where requisicion_servicio_id = :requisicion_servicio_id",
        "inventarios.inv_requisiciones_servicios_det");
    // The pair has to be unique within a requisition for a change to reach exactly one line, since
    // nothing else in the key tells two lines with the same service apart.
    lineas->key({"requisicion_servicio_id", "servicio_id"}).keyOnly();
    // Although this provider reads the lines, its parameter is declared against the header table,
    // because the id it receives is the requisition's key.
    lineas->params({to::row("requisicion_servicio_id", "inventarios.inv_requisiciones_servicios", "requisicion_servicio_id")});

    // The strings are the names clients call by and are separate from the C++ names, so renaming a
    // method leaves its string as it is. Methods absent from this chain, like the private helpers,
    // cannot be called remotely. For dsDetalle the lists name the columns of each line that point
    // to rows of other tables; centro_consumo_id is declared there although insertaLineas does not
    // store it.
    r.module<TdmReqServicios>("TdmReqServicios")
        .provider(edicion)
        .provider(lineas)
        .method("guardareqservicios", &TdmReqServicios::guardareqservicios,
                {to::company("empresa"), to::branch("sucursal"), to::row("centro_consumo", "inventarios.inv_centros_consumo", "centro_consumo_id"), to::user("usuario"), to::row("proveedor_id", "clientes", "cliente_id"), to::nothing("nombreSucursal"), to::nothing("estatus"),
                 to::nothing("hora_solicitud"), "fecha_movimiento", "total", to::rows("dsDetalle", {{"servicio_id", "inventarios.inv_servicios", "servicio_id"}, {"centro_consumo_id", "inventarios.inv_centros_consumo", "centro_consumo_id"}}), to::nothing("observaciones")})
        .method("actualizarRequisicion", &TdmReqServicios::actualizarRequisicion,
                {to::row("requisicion", "inventarios.inv_requisiciones_servicios", "requisicion_servicio_id"), to::company("empresa"), to::branch("sucursal"), to::user("usuario"), to::row("centro_consumo", "inventarios.inv_centros_consumo", "centro_consumo_id"), to::row("proveedor_id", "clientes", "cliente_id"), "total",
                 to::rows("dsDetalle", {{"servicio_id", "inventarios.inv_servicios", "servicio_id"}, {"centro_consumo_id", "inventarios.inv_centros_consumo", "centro_consumo_id"}}), to::nothing("observaciones"), "fechaMovimiento"})
        .method("actualizatotales", &TdmReqServicios::actualizatotales, {to::row("requisicion", "inventarios.inv_requisiciones_servicios", "requisicion_servicio_id")})
        .method("ProcesarRequisiciones", &TdmReqServicios::ProcesarRequisiciones,
                {to::rows("ds", "inventarios.inv_requisiciones_servicios", "requisicion_servicio_id"), to::company("empresaId"), to::user("usuarioId"), to::nothing("moduloId"), to::nothing("procesoId"), to::nothing("subprocesoId"), "fechaTrabajo"})
        .method("CancelarRequisicion", &TdmReqServicios::CancelarRequisicion,
                {to::company("empresa"), to::row("requisicion", "inventarios.inv_requisiciones_servicios", "requisicion_servicio_id"), to::user("usuario"), to::nothing("modulo"), to::nothing("proceso"), to::nothing("subproceso"), to::nothing("estatus"), "fechaMovimiento"})
        .method("RevalidarRequisicion", &TdmReqServicios::RevalidarRequisicion,
                {to::company("empresaId"), to::branch("sucursalId"), to::row("RequisicionId", "inventarios.inv_requisiciones_servicios", "requisicion_servicio_id"), to::user("usuarioId"), to::nothing("estatus"), to::nothing("moduloId"), to::nothing("procesoId"),
                 to::nothing("subprocesoId"), "fechaMovimiento"})
        .method("obtenerEstatusActualRequisicion", &TdmReqServicios::obtenerEstatusActualRequisicion,
                {to::company("empresaId"), to::branch("sucursalId"), to::row("requisicionId", "inventarios.inv_requisiciones_servicios", "requisicion_servicio_id")})
        .method("ExistenRequisicionesXEstatus", &TdmReqServicios::ExistenRequisicionesXEstatus,
                {to::company("empresa_id"), to::nothing("estatus")})
        .method("getEstatusActual", &TdmReqServicios::getEstatusActual, {to::company("empresa"), to::nothing("modulo"), to::nothing("proceso"), to::nothing("subproceso")})
        .method("getEstatusSiguiente", &TdmReqServicios::getEstatusSiguiente,
                {to::company("empresa"), to::nothing("modulo"), to::nothing("proceso"), to::nothing("subproceso"), to::nothing("estatusActual")})
        .method("CheckCambioEstatus", &TdmReqServicios::CheckCambioEstatus, {to::row("requisicion", "inventarios.inv_requisiciones_servicios", "requisicion_servicio_id"), to::nothing("estatus")})
        .method("nextRequisicionId", &TdmReqServicios::nextRequisicionId)
        .method("nextConsecutivo", &TdmReqServicios::nextConsecutivo, {to::branch("sucursal")})
        .method("RegistraBitacora", &TdmReqServicios::RegistraBitacora,
                {to::company("empresa"), to::user("usuario"), to::nothing("documento"), to::nothing("modulo"), to::nothing("estatusAnterior"), to::nothing("estatusActual"), to::nothing("observaciones"),
                 "fecha_movimiento"})
        .method("obtenerRequisiciones", &TdmReqServicios::obtenerRequisiciones,
                {to::company("empresa"), to::branch("sucursal"), to::user("usuario"), "fecInicial", "fecFinal", to::nothing("aplicacion"), to::nothing("condicion_datos")})
        .method("obtenerRequisicionesDet", &TdmReqServicios::obtenerRequisicionesDet,
                {to::company("empresa"), to::branch("sucursal"), to::user("usuario"), "fecInicial", "fecFinal", to::nothing("aplicacion")})
        .method("obtenerReqServicios", &TdmReqServicios::obtenerReqServicios,
                {to::company("empresa"), to::branch("sucursal"), to::user("usuario"), "fecInicial", "fecFinal", to::nothing("aplicacion"), to::nothing("modulo"), to::nothing("proceso"),
                 to::nothing("subproceso"), to::nothing("condicion_datos")})
        .method("obtenerReqServiciosDet", &TdmReqServicios::obtenerReqServiciosDet,
                {to::company("empresa"), to::branch("sucursal"), to::user("usuario"), "fecInicial", "fecFinal", to::nothing("aplicacion"), to::nothing("modulo"), to::nothing("proceso"),
                 to::nothing("subproceso")})
        .method("ObtenerReqAutorizacion", &TdmReqServicios::ObtenerReqAutorizacion,
                {to::company("empresa"), to::branch("sucursal"), to::user("usuario"), to::nothing("proceso"), to::nothing("condicion_datos"), "fechaCorte"})
        .method("ObtenerReqAtorizacionDet", &TdmReqServicios::ObtenerReqAtorizacionDet,
                {to::company("empresa"), to::branch("sucursal"), to::user("usuario"), to::nothing("proceso"), "fechaCorte"})
        .method("consultRepRequisicion", &TdmReqServicios::consultRepRequisicion, {to::row("id_requisicion", "inventarios.inv_requisiciones_servicios", "requisicion_servicio_id"), to::nothing("modulo")})
        .method("consultRepRequisicionDet", &TdmReqServicios::consultRepRequisicionDet, {to::row("id_requisicion", "inventarios.inv_requisiciones_servicios", "requisicion_servicio_id"), to::nothing("modulo")})
        .method("consultRepRequisicionBitacora", &TdmReqServicios::consultRepRequisicionBitacora,
                {to::row("id_requisicion", "inventarios.inv_requisiciones_servicios", "requisicion_servicio_id"), to::company("id_empresa"), to::nothing("modulo")})
        .method("GetFirma1", &TdmReqServicios::GetFirma1, {to::company("empresa"), to::nothing("documento"), to::nothing("modulo"), to::nothing("estatus")})
        .method("GetFirma2", &TdmReqServicios::GetFirma2, {to::company("empresa"), to::nothing("documento"), to::nothing("modulo"), to::nothing("estatus")})
        .method("GetFirma3", &TdmReqServicios::GetFirma3, {to::company("empresa"), to::nothing("documento"), to::nothing("modulo"), to::nothing("estatus")});
}

}  // namespace zf::inventory
