// TdmProcesos: the workflow catalog, transition questions, the action log and the server log.
#pragma once
#include <string>

#include "rpc/module.h"

namespace zf::organisation {

// In process: create<TdmProcesos>()->getEstatusSiguiente(...) or ->RegistraBitacoraXSucursal(...);
// it works on a connection of its own, so what it writes commits on its own.
class TdmProcesos final : public rpc::ServerModule {
public:
    using ServerModule::ServerModule;

    // The catalog lookups from here through obtenerSubProcesos take no company argument, so a
    // caller can't narrow them to one company through the parameters.
    Dataset obtenerModulos(const std::string& aplicacionId);
    Dataset obtenerModulosFlujos(const std::string& aplicacionId);
    Dataset obtenerModulosPolizas(const std::string& aplicacionId);
    Dataset obtenerEstatus();
    Dataset obtenerProcesos(const std::string& modulo_id);
    Dataset obtenerSubProcesos(const std::string& modulo_id);
    // Company comes before user; both are plain ints, so swapped arguments still compile.
    Dataset obtenerModulosUsuario(int empresaId, int usuarioId, const std::string& aplicacionId);
    Dataset obtenerConfiguracionProcesos(int empresa, const std::string& aplicacionId);
    std::string getListaEstatusProceso(int empresa, const std::string& modulo, const std::string& proceso);
    // The caller supplies the current status along with the company, module, process and
    // subprocess; no document id is passed, so the question is about the workflow and not one
    // document.
    std::string getEstatusSiguiente(int empresa, const std::string& modulo, const std::string& proceso,
                                    const std::string& subproceso, const std::string& estatusActual);
    std::string obtenerEstatusActualFlujo(int empresaId, const std::string& moduloId, const std::string& procesoId,
                                          const std::string& subprocesoId);
    bool ExisteProceso(int empresa, const std::string& modulo, const std::string& proceso);
    bool ExisteSubProceso(int empresa, const std::string& modulo, const std::string& proceso,
                          const std::string& subproceso);
    bool ExisteSubProcesoEstatus(int empresa, const std::string& modulo, const std::string& proceso,
                                 const std::string& subproceso, const std::string& estatusActual);
    // With a void return, the answer can only come back through the two string references. The
    // next status precedes the current one, and swapping them compiles without a warning.
    void ObtenerEstatusSubProcesos(int empresa, const std::string& modulo, const std::string& proceso,
                                   const std::string& subproceso, std::string& estatusSig, std::string& estatusAct);

    Dataset obtenerBitacora(int empresa, int documento, const std::string& modulo);
    Dataset obtenerBitacoraXSucursal(int empresa, int documento, int sucursal, const std::string& modulo);
    // The user sits between company and document here, while obtenerBitacora takes company then
    // document. Because the entry commits separately, a caller that later rolls back its own
    // transaction does not remove it.
    void RegistraBitacora(int empresa, int usuario, int documento, const std::string& modulo,
                          const std::string& estatusAnterior, const std::string& estatusActual,
                          const std::string& observaciones);
    // Branch follows document, as in obtenerBitacoraXSucursal, which makes four ints in a row that
    // the compiler cannot tell apart.
    void RegistraBitacoraXSucursal(int empresa, int usuario, int documento, int sucursal, const std::string& modulo,
                                   const std::string& estatusAnterior, const std::string& estatusActual,
                                   const std::string& observaciones);
    // Unlike the action log calls, this takes no company or document, and the user id comes last.
    void RegistraLogServer(const std::string& estatus, const std::string& proceso, const std::string& mensaje,
                           int usuario_id);

    void InicializarModulos(int empresaId, const std::string& modulo);
};

}  // namespace zf::organisation
