/*
 * Declares the publish function of each module, grouped by area, and calls them one after another
 * on a single registry. The declarations stand here instead of in a header per module, so a new
 * module takes two edits: its declaration in the area's namespace and its call in publishAll. A
 * declaration without a call still builds, but the module is then not published from here.
 * publishAll first connects the areas through wireInterfaces and then goes through the lists in
 * the order of the declarations.
 */
#include "host/modules.h"

// Each module file defines one publish function; this is the one list that calls them.
namespace zf {
namespace security {
// The linker ties each declaration to its definition by namespace, name and parameter types. A
// definition that is static or sits in another namespace leaves the call in publishAll unresolved,
// so a mismatch shows when linking and not when compiling this list.
void publishSAutenticacion(rpc::Registry&);
void publishUsuarios(rpc::Registry&);
void publishPerfilDatos(rpc::Registry&);
void publishSeguridad(rpc::Registry&);
}  // namespace security
namespace organisation {
// These 18 declarations answer to the 18 calls of the organisation block in publishAll. When one
// is added or removed, the two numbers must stay equal.
void publishGlobal(rpc::Registry&);
void publishEstatus(rpc::Registry&);
// A function of its own beside publishEstatus: similar names do not cover each other, and each
// needs its own call.
void publishEstatusCFDI(rpc::Registry&);
void publishAdjuntos(rpc::Registry&);
void publishClavesConfig(rpc::Registry&);
void publishEstilos(rpc::Registry&);
void publishParametrosNotificacion(rpc::Registry&);
void publishAlertas(rpc::Registry&);
void publishSParametros(rpc::Registry&);
void publishSParametrosSO(rpc::Registry&);
void publishProcesos(rpc::Registry&);
void publishConfiguracionFlujos(rpc::Registry&);
void publishSucursales(rpc::Registry&);
void publishCapacidadesSucursales(rpc::Registry&);
void publishGrupoEmpresas(rpc::Registry&);
void publishEmpresas(rpc::Registry&);
void publishReplicaEmpresa(rpc::Registry&);
void publishPobladoInicial(rpc::Registry&);
}  // namespace organisation
namespace catalogs {
// The longest group, with 43 declarations and 43 calls. Both lists run in the same order, so
// reading them side by side shows a module that was declared but not called.
void publishTurnos(rpc::Registry&);
void publishEmpleados(rpc::Registry&);
void publishSDiasFestivos(rpc::Registry&);
void publishTiposEnvio(rpc::Registry&);
void publishTiposDeposito(rpc::Registry&);
void publishTiposPoliza(rpc::Registry&);
void publishAddendas(rpc::Registry&);
void publishSIvas(rpc::Registry&);
void publishSTiposMoneda(rpc::Registry&);
void publishAgrupadoresTipos(rpc::Registry&);
void publishClientesAgrupadores(rpc::Registry&);
void publishSTiposCartera(rpc::Registry&);
void publishTiposContacto(rpc::Registry&);
void publishCondicionesPago(rpc::Registry&);
void publishClientes(rpc::Registry&);
void publishSProductos(rpc::Registry&);
void publishDispensarios(rpc::Registry&);
void publishBombas(rpc::Registry&);
void publishDespachador(rpc::Registry&);
void publishUnidadesMedida(rpc::Registry&);
void publishSOtrosProductos(rpc::Registry&);
void publishSCuentasContables(rpc::Registry&);
void publishSConceptos(rpc::Registry&);
void publishFacturasConceptos(rpc::Registry&);
void publishCxPConceptos(rpc::Registry&);
void publishSProveedores(rpc::Registry&);
// The spelling must match the definition letter by letter, prefixes included, since nothing but
// the name ties the two together.
void publishZFSociosNegocio(rpc::Registry&);
void publishSociosNegocioConfig(rpc::Registry&);
void publishEquivalenciasOrvantis(rpc::Registry&);
void publishEquivalenciasQ7(rpc::Registry&);
void publishConceptosDePago(rpc::Registry&);
void publishTiposDePago(rpc::Registry&);
void publishMetodosPago(rpc::Registry&);
void publishBancos(rpc::Registry&);
void publishCuentasBancarias(rpc::Registry&);
void publishConceptosCredito(rpc::Registry&);
void publishTratamientosFiscales(rpc::Registry&);
void publishRegimenesFiscales(rpc::Registry&);
void publishEntidadesFederativas(rpc::Registry&);
void publishMunicipios(rpc::Registry&);
void publishSCodigosPostales(rpc::Registry&);
void publishImportExcel(rpc::Registry&);
void publishBitacoraGeografica(rpc::Registry&);
}  // namespace catalogs
namespace station {
// Sixteen declarations here and sixteen calls below. The names ending in EMB stand beside shorter
// ones such as publishFletesVigencias and are separate functions, so removing one call leaves the
// other module published.
void publishLiqDespachador(rpc::Registry&);
void publishDepositos(rpc::Registry&);
void publishSCierres(rpc::Registry&);
void publishVigenciaPrecios(rpc::Registry&);
void publishFletesVigencias(rpc::Registry&);
void publishFletesVigenciasEMB(rpc::Registry&);
void publishSIEPSVigencias(rpc::Registry&);
void publishSIEPSVigenciasZFEMB(rpc::Registry&);
void publishCorteCaja(rpc::Registry&);
void publishCortes(rpc::Registry&);
void publishSEquivalenciasSO(rpc::Registry&);
void publishSInventarios(rpc::Registry&);
void publishInformeDiario(rpc::Registry&);
void publishControlVolumetrico(rpc::Registry&);
void publishEncargados(rpc::Registry&);
void publishSincronizacionZFO(rpc::Registry&);
}  // namespace station
namespace journal {
// Both functions take the registry by reference, as all the others do, so what they publish ends
// up in the caller's object and not in a copy.
void publishPolizas(rpc::Registry&);
void publishPolizasXProceso(rpc::Registry&);
}  // namespace journal
namespace purchases {
// Three declarations, called in this order after the journal block.
void publishCompras(rpc::Registry&);
void publishPreciosVigencias(rpc::Registry&);
void publishRemisionesCompras(rpc::Registry&);
}  // namespace purchases
namespace inventory {
// Eighteen declarations with as many calls, from publishTiposLineas to publishRelacionesInv.
void publishTiposLineas(rpc::Registry&);
void publishLineas(rpc::Registry&);
void publishSubLineas(rpc::Registry&);
void publishAlmacenes(rpc::Registry&);
void publishCentrosConsumo(rpc::Registry&);
void publishServicios(rpc::Registry&);
void publishArticulos(rpc::Registry&);
void publishTiposMovtosAlmacen(rpc::Registry&);
void publishMovimientosAlmacen(rpc::Registry&);
void publishRequisiciones(rpc::Registry&);
void publishReqServicios(rpc::Registry&);
void publishCotizaciones(rpc::Registry&);
void publishOrdenesCompra(rpc::Registry&);
void publishPedidos(rpc::Registry&);
void publishNotasCredito(rpc::Registry&);
void publishCargaInicial(rpc::Registry&);
void publishReportesAlmacen(rpc::Registry&);
void publishRelacionesInv(rpc::Registry&);
}  // namespace inventory
namespace invoicing {
// A name needs to be unique only within its area, because the calls below are qualified with the
// namespace.
void publishSFacturasCxC(rpc::Registry&);
void publishClientesCompartidos(rpc::Registry&);
void publishSEstadosCuentaBancos(rpc::Registry&);
void publishFacturacionGeneral(rpc::Registry&);
void publishSGenerarXMLs(rpc::Registry&);
void publishFacturacionMasiva(rpc::Registry&);
}  // namespace invoicing
namespace receivables {
// Six declarations and six calls; the services namespace that follows declares nothing, and so its
// heading in publishAll has no call under it.
void publishSMovimientosCredito(rpc::Registry&);
void publishTraspasosCredito(rpc::Registry&);
void publishSReportesCxC(rpc::Registry&);
void publishSRecalcularSaldos(rpc::Registry&);
void publishDevolucionesDeAbonos(rpc::Registry&);
void publishReembolsosTPV(rpc::Registry&);
}  // namespace receivables
namespace services {
}  // namespace services
namespace erp {
// Publishes through the registry like the rest. The catalogue's partner synchronisation reaches
// the ERP area by another path, the function that wireInterfaces hands to catalogs.
void publishImportacionQ7(rpc::Registry&);
}  // namespace erp
}  // namespace zf

namespace zf::host {

// Makes 117 publish calls in sequence on the caller's registry, which it neither creates nor
// keeps. Nothing is caught here: an exception from one module goes to the caller and the modules
// after it are not published, while the earlier ones have already run.
void publishAll(rpc::Registry& r) {
    // Comes first so that catalogs holds the ERP function before a published method could be
    // called that needs it.
    wireInterfaces();
    // security
    security::publishSAutenticacion(r);
    // The short qualifier works because lookup from zf::host goes outwards to zf. A namespace
    // called security inside zf::host would hide the one meant here.
    security::publishUsuarios(r);
    security::publishPerfilDatos(r);
    security::publishSeguridad(r);
    // organisation
    organisation::publishGlobal(r);
    organisation::publishEstatus(r);
    organisation::publishEstatusCFDI(r);
    organisation::publishAdjuntos(r);
    organisation::publishClavesConfig(r);
    organisation::publishEstilos(r);
    organisation::publishParametrosNotificacion(r);
    organisation::publishAlertas(r);
    organisation::publishSParametros(r);
    organisation::publishSParametrosSO(r);
    organisation::publishProcesos(r);
    organisation::publishConfiguracionFlujos(r);
    organisation::publishSucursales(r);
    organisation::publishCapacidadesSucursales(r);
    organisation::publishGrupoEmpresas(r);
    organisation::publishEmpresas(r);
    organisation::publishReplicaEmpresa(r);
    organisation::publishPobladoInicial(r);
    // catalogs
    catalogs::publishTurnos(r);
    // No return value is checked in these blocks, since the publish functions return void; a
    // module can report a failure here only by throwing.
    catalogs::publishEmpleados(r);
    catalogs::publishSDiasFestivos(r);
    catalogs::publishTiposEnvio(r);
    catalogs::publishTiposDeposito(r);
    catalogs::publishTiposPoliza(r);
    catalogs::publishAddendas(r);
    catalogs::publishSIvas(r);
    catalogs::publishSTiposMoneda(r);
    catalogs::publishAgrupadoresTipos(r);
    catalogs::publishClientesAgrupadores(r);
    catalogs::publishSTiposCartera(r);
    catalogs::publishTiposContacto(r);
    catalogs::publishCondicionesPago(r);
    catalogs::publishClientes(r);
    catalogs::publishSProductos(r);
    catalogs::publishDispensarios(r);
    catalogs::publishBombas(r);
    catalogs::publishDespachador(r);
    catalogs::publishUnidadesMedida(r);
    catalogs::publishSOtrosProductos(r);
    catalogs::publishSCuentasContables(r);
    catalogs::publishSConceptos(r);
    catalogs::publishFacturasConceptos(r);
    catalogs::publishCxPConceptos(r);
    catalogs::publishSProveedores(r);
    catalogs::publishZFSociosNegocio(r);
    catalogs::publishSociosNegocioConfig(r);
    catalogs::publishEquivalenciasOrvantis(r);
    catalogs::publishEquivalenciasQ7(r);
    catalogs::publishConceptosDePago(r);
    catalogs::publishTiposDePago(r);
    catalogs::publishMetodosPago(r);
    catalogs::publishBancos(r);
    catalogs::publishCuentasBancarias(r);
    catalogs::publishConceptosCredito(r);
    catalogs::publishTratamientosFiscales(r);
    catalogs::publishRegimenesFiscales(r);
    catalogs::publishEntidadesFederativas(r);
    catalogs::publishMunicipios(r);
    catalogs::publishSCodigosPostales(r);
    catalogs::publishImportExcel(r);
    catalogs::publishBitacoraGeografica(r);
    // station
    station::publishLiqDespachador(r);
    // Moving a call between blocks changes nothing but the order of publishing, as every call
    // receives the same r.
    station::publishDepositos(r);
    station::publishSCierres(r);
    station::publishVigenciaPrecios(r);
    station::publishFletesVigencias(r);
    station::publishFletesVigenciasEMB(r);
    station::publishSIEPSVigencias(r);
    station::publishSIEPSVigenciasZFEMB(r);
    station::publishCorteCaja(r);
    station::publishCortes(r);
    station::publishSEquivalenciasSO(r);
    station::publishSInventarios(r);
    station::publishInformeDiario(r);
    station::publishControlVolumetrico(r);
    station::publishEncargados(r);
    station::publishSincronizacionZFO(r);
    // journal
    journal::publishPolizas(r);
    journal::publishPolizasXProceso(r);
    // purchases
    purchases::publishCompras(r);
    purchases::publishPreciosVigencias(r);
    purchases::publishRemisionesCompras(r);
    // inventory
    inventory::publishTiposLineas(r);
    // A call must stay even if its module seems to be used only by others: nothing else in this
    // list publishes it on its behalf.
    inventory::publishLineas(r);
    inventory::publishSubLineas(r);
    inventory::publishAlmacenes(r);
    inventory::publishCentrosConsumo(r);
    inventory::publishServicios(r);
    inventory::publishArticulos(r);
    inventory::publishTiposMovtosAlmacen(r);
    inventory::publishMovimientosAlmacen(r);
    inventory::publishRequisiciones(r);
    inventory::publishReqServicios(r);
    inventory::publishCotizaciones(r);
    inventory::publishOrdenesCompra(r);
    inventory::publishPedidos(r);
    inventory::publishNotasCredito(r);
    inventory::publishCargaInicial(r);
    inventory::publishReportesAlmacen(r);
    inventory::publishRelacionesInv(r);
    // invoicing
    invoicing::publishSFacturasCxC(r);
    invoicing::publishClientesCompartidos(r);
    invoicing::publishSEstadosCuentaBancos(r);
    invoicing::publishFacturacionGeneral(r);
    invoicing::publishSGenerarXMLs(r);
    invoicing::publishFacturacionMasiva(r);
    // receivables
    receivables::publishSMovimientosCredito(r);
    // Together with the ERP call at the end these close the sequence; a new area needs its own
    // namespace block above as well as a block here.
    receivables::publishTraspasosCredito(r);
    receivables::publishSReportesCxC(r);
    receivables::publishSRecalcularSaldos(r);
    receivables::publishDevolucionesDeAbonos(r);
    receivables::publishReembolsosTPV(r);
    // services
    // erp
    erp::publishImportacionQ7(r);
}

}  // namespace zf::host
