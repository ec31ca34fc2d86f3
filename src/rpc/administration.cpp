/*
 * Pairs published method names with the rule of who may call them and searches those pairs without
 * regard to case. A caller passes a name to the search, which walks the list and gives back the
 * matching entry, whose rule the caller then reads, or null. Nothing here refuses a call; the list
 * only states the rule.
 */
#include "rpc/administration.h"

#include "core/ini.h"

namespace zf::rpc {

// A local static is initialised once even when threads race for the first call, and the list is
// const from then on, so readers need no lock.
const std::vector<AdministrationMethod>& administrationMethods() {
    using enum AdminRule;
    // A misspelt name here is never matched, so the real method then looks unlisted. If a name
    // stood twice, the earlier entry would win.
    static const std::vector<AdministrationMethod> kList = {
        {"TdmUsuarios.guardarUsuario", Company},
        {"TdmUsuarios.actualizarUsuario", Company},
        {"TdmUsuarios.estableceEmpresasySucporUsuario", Company},
        {"TdmUsuarios.guardarImagenFirma", Company},
        {"TdmUsuarios.asignarPerfilesAcciones", Company},
        {"TdmUsuarios.copiarPerfil", Company},
        {"TdmPerfilDatos.Asociar_Usuario", Company},
        {"TdmPerfilDatos.Asociar_Usuarios", Company},
        {"TdmPerfilDatos.Asociar_Almacen", Company},
        {"TdmPerfilDatos.Actualizar_AplicacionAlmacenReq", Company},
        {"TdmPerfilDatos.Actualizar_AplicacionAlmacenMov", Company},
        {"TdmPerfilDatos.Asociar_CentroConsumo", Company},
        {"TdmPerfilDatos.Asociar_CentrosConsumo", Company},
        {"TdmPerfilDatos.Desasociar_Usuario", Company},
        {"TdmPerfilDatos.Desasociar_Usuarios", Company},
        {"TdmPerfilDatos.Desasociar_Almacen", Company},
        {"TdmPerfilDatos.Desasociar_CentroConsumo", Company},
        {"TdmPerfilDatos.Desasociar_CentrosConsumo", Company},
        {"TdmSeguridad.LimpiaTablaMenus", Superuser},
        {"TdmSeguridad.borrarAccionesBD", Superuser},
        {"TdmSeguridad.eliminarPermisosPerfilesUsuarios", Superuser},
        {"TdmEmpresas.RegistraEmpresa", Superuser},
        {"TdmEmpresas.ActualizaEmpresa", Company},
        {"TdmEmpresas.RegistrarParametrosFact", Company},
        {"TdmEmpresas.InsertaParametrosFact", Company},
        {"TdmEmpresas.ActualizaParametrosFact", Company},
        {"TdmEmpresas.ActualizaPacsdeEmpresa", Company},
        {"TdmEmpresas.ActualizaPacsdesdeCore", Superuser},
        {"TdmEmpresas.CopiarEmpresa", Company},
        {"TdmReplicaEmpresa.ReplicaInfo", Company},
        {"TdmPobladoInicial.pobladoInicial", Company},
        {"TdmPobladoInicial.pobladoPerfiles", Company},
        {"TdmPobladoInicial.Delete", Company},
        {"TdmPobladoInicial.copiarClientes", Company},
        {"TdmPobladoInicial.obtenerClientesACopiar", Company},
        {"TtdGrupoEmpresas.guardarGrupoEmpresas", Company},
        {"TtdGrupoEmpresas.modificarGrupoEmpresas", Company},
        {"TdmSParametros.guardarParametros", Superuser},
        {"TdmSParametros.guardarParametrosEmpresa", Company},
        {"TdmSParametros.guardarParametrosSucursal", Company},
        {"TdmSParametros.InicializarParametros", Company},
        {"TdmSParametrosSO.InicializarParametrosSO", Company},
        {"TdmSParametrosSO.guardarParametros", Company},
    };
    return kList;
}

// The result points into the static list: it stays good until the program exits, and the caller
// does not own it.
const AdministrationMethod* findAdministrationMethod(std::string_view method) {
    // Both sides are lowered, so "tdmusuarios.GUARDARUSUARIO" finds the first entry. Nothing else
    // is evened out: surrounding spaces or a missing class part find nothing.
    std::string key = toLower(std::string(method));
    for (const auto& m : administrationMethods())
        if (toLower(m.method) == key) return &m;
    return nullptr;
}

}  // namespace zf::rpc
