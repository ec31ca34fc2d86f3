// The providers each class answers for, as a client finds them: every provider a client can use.
#include <map>
#include <set>

#include "../catalogs/fixtures.h"

namespace zf {
namespace {

// Class → its providers, in any order. A class not listed has none. Left out on purpose (docs/protocol.md):
// TdmImportacionQ7's dspAboCFDI and dspFacCFDI, TdmLiqDespachador's pushed-settlement feeds (dspLiquidaciones,
// dspLiqProductos, dspLiqOtrosProductos, dspLiqPagos, dspLiqVentas), TdmSMovimientosCredito's dspEnvioACTnvl
// and dspCargoDev, TdmClientes' DataSetProvider1.
const std::map<std::string, std::set<std::string>> kPublicados = {
    {"TdmAddendas", {"dspAddendas"}},
    {"TdmAdjuntos", {"dspAdjuntos"}},
    {"TdmAgrupadoresTipos", {"dspAgrupadoresTipos", "dspClientesAgrupadores"}},
    {"TdmAlertas", {"dspAlertas"}},
    {"TdmAlmacenes", {"dspAlmacenes"}},
    {"TdmArticulos", {"dspArticulos"}},
    {"TdmBancos", {"dspBancos"}},
    {"TdmBitacoraGeografica", {"dspBitacoraGeografico"}},
    {"TdmBombas", {"dspBombas"}},
    {"TdmCapacidadesSucursales", {"dspCapacidadesSucursales"}},
    {"TdmCentrosConsumo", {"dspCentrosConsumo"}},
    {"TdmClavesConfig", {"dspClavesConfig"}},
    {"TdmClientes", {"dspClientes", "dspClientesContactos", "dspClientesCuentasBancarias", "dspClientesSucursales",
                     "dspCondicionesComerciales"}},
    {"TdmClientesAgrupadores", {"dspClientesAgrupadores"}},
    {"TdmClientesCompartidos", {"DataSetProvider1", "dspEstatusCC"}},
    {"TdmCompras", {"dspAjustesCedula", "dspAux", "dspAux2", "dspDocumentosEMB", "dspFacturas", "dspTiposFactura"}},
    {"TdmConceptosCredito", {"dspConceptosCredito", "dspConceptosCreditoMovtos"}},
    {"TdmConceptosDePago", {"dspPagosConceptos"}},
    {"TdmCondicionesPago", {"dspCondicionesPago"}},
    {"TdmConfiguracionFlujos", {"dspConfiguracionFlujos"}},
    {"TdmControlVolumetrico", {"dspControlVolumetrico"}},
    {"TdmCorteCaja", {"dspCorteCaja"}},
    {"TdmCotizaciones", {"dspCotizaciones", "dspCotizacionesDet"}},
    {"TdmCuentasBancarias", {"dspCuentasBancarias"}},
    {"TdmCxPConceptos", {"dspCxPConceptos"}},
    {"TdmDepositos", {"dspDepositos"}},
    {"TdmDespachador", {"dspDespachador"}},
    {"TdmDevolucionesDeAbonos", {"dspDevolucionesDeAbonos"}},
    {"TdmDispensarios", {"dspBombas", "dspDispensarios"}},
    {"TdmEmpleados", {"dspEmpleados"}},
    {"TdmEmpresas", {"dspEmpresas"}},
    {"TdmEncargados", {"dspEncargados"}},
    {"TdmEntidadesFederativas", {"PVEFederativas", "dspEntidadesFederativas"}},
    {"TdmEstatus", {"dspEstatus"}},
    {"TdmEstatusCFDI", {"dspEstatusCFDI"}},
    {"TdmFacturacionGeneral", {"dspDoctos", "dspFacGral", "dspFacGralConceptos", "dspImpuestos",
                               "dspParametrosFacturacion", "dspResultados"}},
    {"TdmFacturasConceptos", {"dspFacturasConceptos"}},
    {"TdmFletesVigencias", {"dspFletesVigencias"}},
    {"TdmFletesVigenciasEMB", {"VigenciasFletesEMB", "dspBaseMasiva"}},
    {"TdmImportExcel", {"dspExcelGeografico"}},
    {"TdmInformeDiario", {"dspInformeDiario"}},
    {"TdmLineas", {"dspLineas"}},
    {"TdmLiqDespachador", {"dspAux2", "dspLiquidacion", "dspLiquidacionesOtrosProductos", "dspLiquidacionesPagos",
                           "dspLiquidacionesProductos", "dspLiquidacionesVentas", "dspResumenVtasCabecera",
                           "dspResumenVtasDetalle", "dspResumenVtasDetalleDesp", "dspVentasCredito"}},
    {"TdmMetodosPago", {"dspMetodosPago"}},
    {"TdmMovimientosAlmacen", {"dspEntradasAlmacenDetEdit", "dspEntradasAlmacenEdit", "dspSalidasAlmacenDetEdit",
                               "dspSalidasAlmacenEdit"}},
    {"TdmMunicipios", {"dspMunicipios"}},
    {"TdmNotasCredito", {"dspNotasCreditoDetEdit", "dspNotasCreditoEdit"}},
    {"TdmOrdenesCompra", {"dspOrdenesCompra", "dspOrdenesCompraDet"}},
    {"TdmParametrosNotificacion", {"dspParametrosNotificacion"}},
    {"TdmPedidos", {"dspPedidos", "dspPedidosDet"}},
    {"TdmPerfilDatos", {"dspPerfilDatos"}},
    {"TdmPolizas", {"dspConceptosPoliza", "dspOrigenes", "dspPoliza"}},
    {"TdmPreciosVigencias", {"dspPreciosVigencias"}},
    {"TdmProcesos", {"dspProcesos"}},
    {"TdmRegimenesFiscales", {"dspRegimenesFiscales"}},
    {"TdmRemisionesCompras", {"dspRemisionesCompras"}},
    {"TdmReqServicios", {"dspReqServiciosDet", "dspRequisiciones"}},
    {"TdmRequisiciones", {"dspRequisiciones", "dspRequisicionesDet", "dspSurtido"}},
    {"TdmSCodigosPostales", {"dspCodigoPostal"}},
    {"TdmSConceptos", {"dspConceptos"}},
    {"TdmSCuentasContables", {"dspCuentasContables", "dspCuentasContablesCon"}},
    {"TdmSDiasFestivos", {"dspDiasFestivos"}},
    {"TdmSeguridad", {"dspSSAcciones", "dspSisMenu"}},
    {"TdmServicios", {"dspServicios"}},
    {"TdmSEstadosCuentaBancos", {"dspAux"}},
    {"TdmSFacturasCxC", {"dspFacDetalle", "dspFacDocumentos", "dspFacGlob", "dspFacGral", "dspFacGralConceptos",
                         "dspFacturasClientes", "dspFacturasDet", "dspFacturasGlobales", "dspFacturasGlobalesDet",
                         "dspImpuestos"}},
    {"TdmSGenerarXMLs", {"dspAuxCXC", "dspAuxPuntos"}},
    {"TdmSIEPSVigencias", {"dspIEPSVigencias"}},
    {"TdmSIEPSVigenciasZFEMB", {"dspIEPSVigencias"}},
    {"TdmSInventarios", {"dspInventarios"}},
    {"TdmSIvas", {"dspIVAS"}},
    {"TdmSMovimientosCredito", {"dspDoctos", "dspInfoAplicacion", "dspMovimientosCredito", "dspXml"}},
    {"TdmSociosNegocioConfig", {"dspSociosNegocioConfig"}},
    {"TdmSOtrosProductos", {"dspOtrosProductos"}},
    {"TdmSProductos", {"dspProducto", "dspProductos"}},
    {"TdmSProveedores", {"dspProveedores", "dspProveedoresContactos"}},
    {"TdmSReportesCxC", {"DataSetProvider1", "dspBalanzaNotas", "dspBalanzaNotas1", "dspBalanzaResumen",
                         "dspBalanzaResumen1", "dspBalanzaSucursales", "dspBalanzaSucursales1",
                         "dspEstadoCuentaFacturas", "dspEstadoCuentaMaster", "dspEstadoCuentaMovtos",
                         "dspEstadoCuentaMovtosFac", "dspEstadoCuentaNotasXFactura", "dspRelacionCobranzaCtes",
                         "dspRelacionCobranzaDoctos", "dspResumenVentasMensuales"}},
    {"TdmSTiposCartera", {"dspTiposCartera"}},
    {"TdmSTiposMoneda", {"dspTiposMoneda"}},
    {"TdmSubLineas", {"dspSubLineas"}},
    {"TdmSucursales", {"dspAux", "dspSucursales"}},
    {"TdmTiposContacto", {"dspTiposContacto"}},
    {"TdmTiposDePago", {"dspPagosTipos"}},
    {"TdmTiposDeposito", {"dspTiposDeposito"}},
    {"TdmTiposEnvio", {"dspTiposEnvio"}},
    {"TdmTiposLineas", {"dspTiposLinea"}},
    {"TdmTiposMovtosAlmacen", {"dspTiposMovtosAlmacen"}},
    {"TdmTiposPoliza", {"dspTiposPoliza"}},
    {"TdmTratamientosFiscales", {"DsPTratamientosFiscales"}},
    {"TdmTurnos", {"dspTurnos"}},
    {"TdmUnidadesMedida", {"dspUnidadesMedida"}},
    {"TdmUsuarios", {"DataSetProvider1", "dspPerfilesUsuarios", "dspUsuarios"}},
    {"TdmVigenciaPrecios", {"dspVigenciaPrecios"}},
    {"TtdGrupoEmpresas", {"dspGrupoEmpresas"}},
};

// Builds the same kind of map as kPublicados out of live answers, then compares the two whole. A
// provider that is missing, one that is new and a class that gained its first provider all fail
// the same single comparison, so the table has to change together with the providers a class
// publishes.
TEST(ProvidersPublishedTest, EveryClassAnswersForTheProvidersItsClientsUse) {
    // The answers come from this server object, while the class names come from test::registry().
    // The call below is made by name, as a client makes it, so the test covers the dispatch of
    // AS_GetProviderNames as well as the lists behind it.
    test::LoggedServer s;
    // The type matches kPublicados exactly, so the comparison at the end needs no conversion. Both
    // levels are ordered containers, which makes the order in which classes and providers are
    // reported irrelevant.
    std::map<std::string, std::set<std::string>> publicados;
    // Gathers the answers as source text in the layout of kPublicados, for the failure message.
    std::string lista;
    // The walk starts from the registry and not from the table. A registered class that the table
    // forgets is therefore still asked, and a table entry whose class is no longer registered
    // stays out of publicados and shows up as a difference.
    for (const std::string& clase : test::registry()->classNames()) {
        // The method takes no parameters, so the class name and the fixed suffix make the whole
        // call, for example "TdmBancos.AS_GetProviderNames".
        Json r = s.result(clase + ".AS_GetProviderNames");
        // A reply is a list of values, and here it must hold exactly one: the list of names. This
        // is an ASSERT because r[0] is read next, and the raw reply is printed to show what came
        // instead.
        ASSERT_EQ(r.size(), 1u) << clase << ": " << r.dump();
        // A set drops repeats, so a class that reported one name twice would still match the
        // table. The test checks which names are published, not how often each one is reported.
        std::set<std::string> nombres;
        // An element that is not a string makes get throw, which ends the test as a failure and
        // does not put a made-up name in the set.
        for (const Json& n : r[0]) nombres.insert(n.get<std::string>());
        // Keeps to the table's convention that a class without providers is not listed. Without
        // this line such a class would enter the map with an empty set and the comparison would
        // fail.
        if (nombres.empty()) continue;
        // Assigned only after the empty check, because even reading publicados[clase] would create
        // an entry.
        publicados[clase] = nombres;
        // One table row per class, with its quotes escaped. TdmBancos, for example, becomes
        // {"TdmBancos", {"dspBancos", }}, after four spaces of indent.
        lista += "    {\"" + clase + "\", {";
        // Leaves a comma after the last name too. C++ accepts a trailing comma in a braced list,
        // so the printed rows can be pasted into kPublicados as they are.
        for (const std::string& n : nombres) lista += "\"" + n + "\", ";
        lista += "}},\n";
    }
    // On failure lista prints the complete current table, not just the differences. Before pasting
    // it, check that each change is meant, and that the providers named as left out above the
    // table have not slipped in.
    EXPECT_EQ(publicados, kPublicados) << lista;
}

}  // namespace
}  // namespace zf
