#include "receivables/sreportescxc.h"

#include "organisation/sparametros.h"
#include "rpc/registry.h"

namespace zf::receivables {

std::string TdmSReportesCxC::jarreo(int empresa) {
    return create<organisation::TdmSParametros>()->obtenerParametroXEmpresa(empresa, "JARR");
}

void publishSReportesCxC(rpc::Registry& r) {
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
        .method("fntIVAXCobrar", &TdmSReportesCxC::fntIVAXCobrar);
    auto reportes = r.module<TdmSReportesCxC>("TdmSReportesCxC");
    for (auto& p : proveedoresReportesCxC()) reportes.provider(p);
}

}  // namespace zf::receivables
