// TdmRequisiciones: warehouse and purchase requisitions, their capture, flow steps, lists and reports.
#pragma once
#include <string>

#include "core/dataset.h"
#include "core/value.h"
#include "rpc/module.h"

namespace zf::inventory {

// A configured step: the status it starts from and the one it leads to.
struct TEstatusProcesos {
    // Both strings default to empty, so a pair that was never filled looks the same as one read
    // with blank statuses.
    std::string EstatusActual, EstatusSiguiente;
};

// The result of the capture of one kind: the new requisition (0 when none) and the text reporting it.
struct TGuardado {
    // Starts at 0, so a result returned before an id is assigned already reads as "none"; test it
    // before using it as a key.
    int idreq = 0;
    std::string mensaje;
};

// In process: create<TdmRequisiciones>()->AfectarRequisicion(...) works on a connection of its own and
// commits what it applies.
class TdmRequisiciones final : public rpc::ServerModule {
public:
    using ServerModule::ServerModule;

    // The five leading ids are all int, so the compiler accepts them in any order. Here usuario
    // comes last, after almacen, and fecha_movimiento precedes fecha_entrega;
    // actualizarRequisicion differs on both points, so don't copy an argument list from one to the
    // other.
    std::string guardarRequisiciones(int empresa, int sucursal, int centro_consumo, int almacen, int usuario,
                                     const std::string& origen, const std::string& nombreSucursal,
                                     const std::string& estatus, const std::string& hora_solicitud,
                                     const std::string& hora_entrega, const DateTime& fecha_movimiento,
                                     const DateTime& fecha_entrega, const Currency& subtotal, const Currency& iva,
                                     const Currency& total, const Dataset& dsDetalle,
                                     const std::string& observaciones);
    // Takes a tipo but no origen. The strings run nombreSucursal, tipo, estatus, against origen,
    // nombreSucursal, estatus in guardarRequisiciones; a call with the wrong order still compiles.
    std::string guardaRequisicionAlmacen(int empresa, int sucursal, int centro_consumo, int almacen, int usuario,
                                         const std::string& nombreSucursal, const std::string& tipo,
                                         const std::string& estatus, const std::string& hora_solicitud,
                                         const std::string& hora_entrega, const DateTime& fecha_movimiento,
                                         const DateTime& fecha_entrega, const Currency& subtotal, const Currency& iva,
                                         const Currency& total, const Dataset& dsDetalle,
                                         const std::string& observaciones);
    // The requisition id comes first, usuario sits before centro_consumo, and fecha_entrega comes
    // before fecha_movimiento, the reverse of the capture methods. Neither estatus nor
    // hora_solicitud is a parameter, so a caller cannot change them through this call.
    void actualizarRequisicion(int requisicion, int empresa, int sucursal, int usuario, int centro_consumo,
                               int almacen, const std::string& tipo, const std::string& hora_entrega,
                               const DateTime& fecha_entrega, const DateTime& fecha_movimiento,
                               const Currency& subtotal, const Currency& iva, const Currency& total,
                               const Dataset& dsDetalle, const std::string& observaciones);
    // Receives just the id, so the amounts it works with cannot come from the caller.
    void actualizatotales(int requisicion);

    // Of these arguments only ds can differ from row to row; the company, user, process,
    // subprocess and movement date hold for the whole call.
    std::string ProcesarRequisiciones(const Dataset& ds, int empresaId, int usuarioId, const std::string& procesoId,
                                      const std::string& subprocesoId, const DateTime& fecha_movimiento);
    // Here estatus comes before moduloId, while CancelarRequisicion, FinalizarRequisicion and
    // EnviarReqACompras put it after the subprocess. All four are strings, so a misplaced one
    // compiles without complaint.
    std::string AfectarRequisicion(int empresaId, int sucursalId, int requisicionId, int usuarioId,
                                   const std::string& estatus, const std::string& moduloId,
                                   const std::string& procesoId, const std::string& subprocesoId,
                                   const DateTime& fecha_movimiento);
    // Returns nothing and has no output parameter, so an exception is the way left to tell the
    // caller that it failed. Unlike AfectarRequisicion it takes no branch: the second int is the
    // requisition.
    void CancelarRequisicion(int empresa, int requisicion, int usuario, const std::string& modulo,
                             const std::string& proceso, const std::string& subproceso, const std::string& estatus,
                             const DateTime& fecha_movimiento);
    // Has the same parameter list as CancelarRequisicion, so calling one in place of the other is
    // not caught at compile time.
    void FinalizarRequisicion(int empresa, int requisicion, int usuario, const std::string& modulo,
                              const std::string& proceso, const std::string& subproceso, const std::string& estatus,
                              const DateTime& fecha_movimiento);
    // Matches AfectarRequisicion argument for argument, including estatus ahead of the module.
    std::string RevalidarRequisicion(int empresaId, int sucursalId, int RequisicionId, int usuarioId,
                                     const std::string& estatus, const std::string& moduloId,
                                     const std::string& procesoId, const std::string& subprocesoId,
                                     const DateTime& fecha_movimiento);
    // The branch comes before the requisition, as in AfectarRequisicion, but estatus follows the
    // subprocess, as in CancelarRequisicion. consecutivo is text, not the numeric requisicion id.
    std::string EnviarReqACompras(int empresa, int sucursal, int requisicion, int usuario, const std::string& modulo,
                                  const std::string& proceso, const std::string& subproceso,
                                  const std::string& estatus, const std::string& nombreSucursal,
                                  const std::string& consecutivo, const DateTime& fecha_movimiento);

    // No requisition id, process or subprocess is passed, unlike in AfectarRequisicion; what
    // identifies the rows to supply has to travel in ds.
    void SurtirRequisicion(const Dataset& ds, int empresa, int sucursal, int usuario, const std::string& modulo,
                           const std::string& estatusAct, const DateTime& fecha_movimiento);

    std::string obtenerEstatusActualRequisicion(int empresaId, int sucursalId, int requisicionId);
    // Takes no requisition id, so its answer belongs to the configured step and not to one
    // document; use obtenerEstatusActualRequisicion for a document's own status.
    std::string obtenerEstatusActualFlujo(int empresaId, const std::string& moduloId, const std::string& procesoId,
                                          const std::string& subprocesoId);
    // Despite its name it takes no requisition: the keys are those of obtenerEstatusActualFlujo,
    // and the result carries both ends of the step.
    TEstatusProcesos obtenerEstatusSiguienteRequisicion(int empresaId, const std::string& moduloId,
                                                        const std::string& procesoId,
                                                        const std::string& subprocesoId);
    // There is no branch parameter, so a caller cannot narrow the question to one sucursal.
    bool ExistenRequisicionesXEstatus(int empresa_id, const std::string& modulo_id, const std::string& estatus);

    // condicion_datos has no counterpart in obtenerRequisicionesDet, so a condition given here
    // cannot be passed on to the list of lines.
    Dataset obtenerRequisiciones(int empresa, int sucursal, int usuario, const DateTime& fecInicial,
                                 const DateTime& fecFinal, const std::string& aplicacion,
                                 const std::string& condicion_datos);
    Dataset obtenerRequisicionesXTipo(int empresa, int sucursal, int usuario, const DateTime& fecInicial,
                                      const DateTime& fecFinal, const std::string& aplicacion, const std::string& tipo,
                                      const std::string& modulo, const std::string& proceso,
                                      const std::string& subproceso, const std::string& condicion_datos);
    Dataset obtenerRequisicionesDet(int empresa, int sucursal, int usuario, const DateTime& fecInicial,
                                    const DateTime& fecFinal, const std::string& aplicacion);
    Dataset obtenerRequisicionesDetXTipo(int empresa, int sucursal, int usuario, const DateTime& fecInicial,
                                         const DateTime& fecFinal, const std::string& aplicacion,
                                         const std::string& tipo, const std::string& modulo,
                                         const std::string& proceso, const std::string& subproceso);
    // Bounded by a single cut-off date instead of the initial and final dates of the other lists.
    Dataset obtenerRequisicionesAutorizacion(int empresaId, int sucursalId, int usuarioId, const std::string& procesoId,
                                             const std::string& condicion_datos, const DateTime& fechaCorte);
    Dataset obtenerRequisicionesAutorizacionDet(int empresaId, int sucursalId, int usuarioId,
                                                const std::string& procesoId, const DateTime& fechaCorte);
    Dataset consultRepRequisicion(int id_requisicion, const std::string& modulo);
    Dataset consultRepRequisicionDet(int id_requisicion, const std::string& modulo);
    // The requisition comes first and the company second, the reverse of CancelarRequisicion; both
    // are int, so a swap compiles.
    Dataset consultRepRequisicionBitacora(int id_requisicion, int id_empresa, const std::string& modulo);

    Dataset base_cotizacionarticulo(int requisicion, int articulo, int id_umconsumo,
                                    const Currency& cantidad_umconsumo);
    Dataset cotizacionxarticulo(int requisicion, int articulo);
    Currency pedidasxarticulo(int requisicion, int articulo);
    // Both Cotizacion and pendientes are const references, so the caller's pending quantity is not
    // reduced by the call; read it again if it is needed afterwards.
    void afecta_cotizacionarticulo(int requisicion, int articulo, const Dataset& Cotizacion, const Currency& pendientes);

    // The three signature queries share one parameter list, which is also what firma takes after
    // its prefijo.
    Dataset GetFirma1(int empresa, int documento, const std::string& modulo, const std::string& estatus);
    Dataset GetFirma2(int empresa, int documento, const std::string& modulo, const std::string& estatus);
    Dataset GetFirma3(int empresa, int documento, const std::string& modulo, const std::string& estatus);

private:
    // Left incomplete in this header, which is enough for the reference in guardaRequisicion; code
    // that creates one or reads its fields needs the full definition first.
    struct Captura;
    // Yields the id as a number as well as the text, whereas the public capture methods return
    // just a string. tipo and filtraTipo are the same pair that insertaLineas expects.
    TGuardado guardaRequisicion(const Captura& c, const std::string& tipo, bool filtraTipo);
    // The requisition number is an input, so it must be known before the lines can be inserted.
    void insertaLineas(int requisicion, const DataSource& ds, const std::string& tipo, bool filtraTipo);
    // A captured requisition's dates, estimates and lines, before anything is written.
    static void revisaCaptura(const DateTime& fechaMovimiento, const DateTime& fechaEntrega, const Currency& subtotal,
                              const Currency& iva, const Currency& total, const DataSource& ds);
    Dataset firma(const char* prefijo, int empresa, int documento, const std::string& modulo,
                  const std::string& estatus);
};

}  // namespace zf::inventory
