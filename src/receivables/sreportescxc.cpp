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
        .method("rptCorteDiarioDatosGenerales", &TdmSReportesCxC::rptCorteDiarioDatosGenerales)
        .method("rptCorteDiarioDesgloceOperacion", &TdmSReportesCxC::rptCorteDiarioDesgloceOperacion)
        .method("rptCorteDiarioDetalleOtrosProductos", &TdmSReportesCxC::rptCorteDiarioDetalleOtrosProductos)
        .method("rptCorteDiarioDetalleProductos", &TdmSReportesCxC::rptCorteDiarioDetalleProductos)
        .method("getVentasCredito", &TdmSReportesCxC::getVentasCredito)
        .method("AcumuladoVentasDetallado", &TdmSReportesCxC::AcumuladoVentasDetallado)
        .method("AcumuladoVentasResumenA", &TdmSReportesCxC::AcumuladoVentasResumenA)
        .method("AcumuladoVentasResumenB", &TdmSReportesCxC::AcumuladoVentasResumenB)
        .method("AcumuladoVentasResumenC", &TdmSReportesCxC::AcumuladoVentasResumenC);
}

}  // namespace zf::receivables
