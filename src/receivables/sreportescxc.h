// TdmSReportesCxC: the receivables reports. Each family of reports lives in a companion file
// sreportescxc_<family>.cpp; the class and its one registration are in sreportescxc.cpp.
#pragma once
#include <string>

#include "core/value.h"
#include "rpc/module.h"

namespace zf::receivables {

class TdmSReportesCxC final : public rpc::ServerModule {
public:
    using ServerModule::ServerModule;

    // Station daily cut (sreportescxc_cortediario.cpp).
    Dataset rptCorteDiarioDatosGenerales(int empresa, int sucursal, int usuario, const DateTime& fecha, bool Previo);
    Dataset rptCorteDiarioDesgloceOperacion(int empresa, int sucursal, int usuario, const DateTime& fecha,
                                            bool Previo);
    Dataset rptCorteDiarioDetalleOtrosProductos(int empresa, int sucursal, int usuario, const DateTime& fecha,
                                                bool Previo);
    Dataset rptCorteDiarioDetalleProductos(int empresa, int sucursal, int usuario, const DateTime& fecha,
                                           bool Previo);

    // Settlement sales: credit sales and accumulated sales (sreportescxc_ventas.cpp).
    Dataset getVentasCredito(int cliente, int empresa, int sucursal, int usuario, int sucursal_cliente,
                             const DateTime& fechaInicial, const DateTime& fechaFinal, int orden, int agrupador1,
                             int agrupador2, int agrupador3, int agrupador4, int agrupador5, bool previo);
    Dataset AcumuladoVentasDetallado(int empresa, int sucursal, int usuario, const DateTime& fechainicio,
                                     const DateTime& fechafin);
    Dataset AcumuladoVentasResumenA(const std::string& empresas, const DateTime& fechainicio,
                                    const DateTime& fechafin);
    Dataset AcumuladoVentasResumenB(const std::string& empresas, const DateTime& fechainicio,
                                    const DateTime& fechafin);
    Dataset AcumuladoVentasResumenC(const std::string& empresas, const DateTime& fechainicio,
                                    const DateTime& fechafin);

    // Aging of receivables (sreportescxc_antiguedad.cpp).
    bool ExisteConfiguracionReporteResumenVentas(int empresaId);
    Dataset fntGetAntiguedadSaldos(int empresa, int cliente, const DateTime& fechaCorte, int periodo, bool esCliente,
                                   int usuario_id);
    Dataset fntGetAntiguedadSaldosXSocio(int empresa, int cliente, const DateTime& fechaCorte, int periodo,
                                         bool esCliente, int usuario_id);
    Dataset fntGetAntiguedadSaldosXSocioSaldoFacturas(int empresa, int cliente, const DateTime& fechaCorte,
                                                      int periodo, bool esCliente, int usuario_id);
    Dataset fntGetAntiguedadSaldosXSucursalSaldoFacturas(int empresa, int cliente, const DateTime& fechaCorte,
                                                         int periodo, bool esCliente, int usuario_id);
    Dataset fntGetAntiguedadSaldosDet(int empresa, int cliente, int sucursal, const DateTime& fechaCorte, int periodo,
                                      int usuario_id);
    Dataset getAntiguedadSaldos(int empresa, int cliente, int sucursal, const DateTime& fechaCorte, int periodo,
                                int Variante, int usuario_id);
    Dataset getAntiguedadSaldosConsFac(int grupo, const std::string& rfc, const DateTime& fechaCorte, int periodo,
                                       int usuario_id);
    Dataset getAntiguedadSaldosConsFacCC(int grupo, const std::string& rfc, const DateTime& fechaCorte, int periodo,
                                         int usuario_id);

private:
    // The company's jar-test payment condition (parameter JARR), read by the parameters module.
    std::string jarreo(int empresa);
    // A report's body under its prefix; `cierra` sets the close-session flag, also on failure.
    template <class F>
    Dataset reporte(const char* metodo, bool cierra, F&& body) {
        if (cierra) setCloseSession(true);
        return guarded(std::string("Error en TdmSReportesCxC.") + metodo + " ", body);
    }
};

}  // namespace zf::receivables
