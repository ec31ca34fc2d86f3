#include "receivables/sreportescxc.h"

#include "organisation/sparametros.h"
#include "rpc/provider.h"
#include "rpc/registry.h"

namespace zf::receivables {

std::string TdmSReportesCxC::jarreo(int empresa) {
    return create<organisation::TdmSParametros>()->obtenerParametroXEmpresa(empresa, "JARR");
}

void publishSReportesCxC(rpc::Registry& r) {
    // The blank aging layout: one empty row per customer, for clients that build their own aging grid.
    auto blanco = rpc::Provider::make(
        "DataSetProvider1",
        "select null::integer as cliente_id, ''::text as clave, ''::text as nombre, 0 as alcorriente, 0 as rango1, "
        "0 as rango2, 0 as rango3, 0 as rango4, 0 as saldofinal, 1 as cliente_sucursal_id, true as escliente, "
        "0 as numsucursales, ''::text as rfc from clientes",
        "clientes");
    blanco->readOnly();
    r.module<TdmSReportesCxC>("TdmSReportesCxC")
        .closeSessionOnCreate()
        .method("getBalanzaDetalleSucursal", &TdmSReportesCxC::getBalanzaDetalleSucursal)
        .method("getBalanzaDetalleSucursalCS", &TdmSReportesCxC::getBalanzaDetalleSucursalCS)
        .method("getBalanzaDetalleSucursalNota", &TdmSReportesCxC::getBalanzaDetalleSucursalNota)
        .method("getBalanzaResumen", &TdmSReportesCxC::getBalanzaResumen)
        .method("getBalanzaResumenCS", &TdmSReportesCxC::getBalanzaResumenCS)
        .method("getBalanzaResumen_Consolidado", &TdmSReportesCxC::getBalanzaResumen_Consolidado)
        .method("getBalanzaResumenCS_Consolidado", &TdmSReportesCxC::getBalanzaResumenCS_Consolidado)
        .method("getBalanzaReporte", &TdmSReportesCxC::getBalanzaReporte)
        .method("rptCorteDiarioDatosGenerales", &TdmSReportesCxC::rptCorteDiarioDatosGenerales)
        .method("rptCorteDiarioDesgloceOperacion", &TdmSReportesCxC::rptCorteDiarioDesgloceOperacion)
        .method("rptCorteDiarioDetalleOtrosProductos", &TdmSReportesCxC::rptCorteDiarioDetalleOtrosProductos)
        .method("rptCorteDiarioDetalleProductos", &TdmSReportesCxC::rptCorteDiarioDetalleProductos)
        .method("getVentasCredito", &TdmSReportesCxC::getVentasCredito)
        .method("AcumuladoVentasDetallado", &TdmSReportesCxC::AcumuladoVentasDetallado)
        .method("AcumuladoVentasResumenA", &TdmSReportesCxC::AcumuladoVentasResumenA)
        .method("AcumuladoVentasResumenB", &TdmSReportesCxC::AcumuladoVentasResumenB)
        .method("AcumuladoVentasResumenC", &TdmSReportesCxC::AcumuladoVentasResumenC)
        .method("getEstadoCuentaDetalle", &TdmSReportesCxC::getEstadoCuentaDetalle)
        .method("getEstadoCuentaFacturas", &TdmSReportesCxC::getEstadoCuentaFacturas)
        .method("getEstadoCuentaGrid", &TdmSReportesCxC::getEstadoCuentaGrid)
        .method("getResumenVtasVSEjerAnt", &TdmSReportesCxC::getResumenVtasVSEjerAnt)
        .method("obtenerResumenVentasMensuales", &TdmSReportesCxC::obtenerResumenVentasMensuales)
        .method("GuardaConfigReporteResumenVentas", &TdmSReportesCxC::GuardaConfigReporteResumenVentas)
        .method("ObtenerRegistrosConfig", &TdmSReportesCxC::ObtenerRegistrosConfig)
        .method("obtenerDocumentosCreditoVencidos", &TdmSReportesCxC::obtenerDocumentosCreditoVencidos)
        .method("obtenerLogErroresNotificacion", &TdmSReportesCxC::obtenerLogErroresNotificacion)
        .method("rptCorteCobranza", &TdmSReportesCxC::rptCorteCobranza)
        .method("rptRelacionCobranzaDoctos", &TdmSReportesCxC::rptRelacionCobranzaDoctos)
        .method("fn_DocumentosPorAplicar", &TdmSReportesCxC::fn_DocumentosPorAplicar)
        .method("AntiguedadSaldosBrasvel", &TdmSReportesCxC::AntiguedadSaldosBrasvel)
        .method("AntiguedadSaldosPendientesBrasvel", &TdmSReportesCxC::AntiguedadSaldosPendientesBrasvel)
        .method("fntIVACobrado", &TdmSReportesCxC::fntIVACobrado)
        .method("fntIVAXCobrar", &TdmSReportesCxC::fntIVAXCobrar)
        .method("ExisteConfiguracionReporteResumenVentas", &TdmSReportesCxC::ExisteConfiguracionReporteResumenVentas)
        .method("fntGetAntiguedadSaldos", &TdmSReportesCxC::fntGetAntiguedadSaldos)
        .method("fntGetAntiguedadSaldosXSocio", &TdmSReportesCxC::fntGetAntiguedadSaldosXSocio)
        .method("fntGetAntiguedadSaldosXSocioSaldoFacturas",
                &TdmSReportesCxC::fntGetAntiguedadSaldosXSocioSaldoFacturas)
        .method("fntGetAntiguedadSaldosXSucursalSaldoFacturas",
                &TdmSReportesCxC::fntGetAntiguedadSaldosXSucursalSaldoFacturas)
        .method("fntGetAntiguedadSaldosDet", &TdmSReportesCxC::fntGetAntiguedadSaldosDet)
        .method("getAntiguedadSaldos", &TdmSReportesCxC::getAntiguedadSaldos)
        .method("getAntiguedadSaldosConsFac", &TdmSReportesCxC::getAntiguedadSaldosConsFac)
        .method("getAntiguedadSaldosConsFacCC", &TdmSReportesCxC::getAntiguedadSaldosConsFacCC)
        .provider(blanco);
    auto reportes = r.module<TdmSReportesCxC>("TdmSReportesCxC");
    for (auto& p : proveedoresReportesCxC()) reportes.provider(p);
    reportes.provider(rpc::Provider::inMemory("dspResumenVentasMensuales"));
}

}  // namespace zf::receivables
