// TdmSReportesCxC: the receivables reports. Each family of reports lives in a companion file
// sreportescxc_<family>.cpp; the class and its one registration are in sreportescxc.cpp.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "core/value.h"
#include "rpc/module.h"

namespace zf::rpc { class Provider; }

namespace zf::receivables {

// Groups the report families in one class so that clients see a single module, with the shared
// helpers kept private. Apart from one existence check that returns bool and one save that returns
// nothing, each public method hands back a Dataset. The class declares no data members of its own,
// so a report's inputs arrive as arguments. Many signatures are runs of plain int, where swapping
// two arguments still compiles; follow the order in each declaration, since it differs between
// families.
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
    // The three summaries take their companies as one string, registered as a list of companies,
    // where the detailed report takes a single company number. The second is registered with
    // narrowsEveryCompany, the other two with everyCompany.
    Dataset AcumuladoVentasResumenA(const std::string& empresas, const DateTime& fechainicio,
                                    const DateTime& fechafin);
    Dataset AcumuladoVentasResumenB(const std::string& empresas, const DateTime& fechainicio,
                                    const DateTime& fechafin);
    Dataset AcumuladoVentasResumenC(const std::string& empresas, const DateTime& fechainicio,
                                    const DateTime& fechafin);

    // Account statements, sales and collection reports (sreportescxc_estados.cpp).
    Dataset getEstadoCuentaDetalle(int cliente, int empresa, const DateTime& fechaInicial, const DateTime& fechaFinal,
                                   int usuario_id);
    Dataset getEstadoCuentaFacturas(int cliente, int empresa, const DateTime& fechaInicial,
                                    const DateTime& fechaFinal, int usuario_id);
    Dataset getEstadoCuentaGrid(int cliente, int empresa, const DateTime& fechaInicial, const DateTime& fechaFinal,
                                int usuario_id);
    Dataset getResumenVtasVSEjerAnt(int empresa, int cliente, int ejercicio, int mes, int usuario_id);
    Dataset obtenerResumenVentasMensuales(int empresaId, int Anio, int ClienteId);
    // Each row of ds carries an id that is registered as a pago_concepto_id of pagos_conceptos, so
    // the column must keep that name.
    void GuardaConfigReporteResumenVentas(int empresa_id, const Dataset& ds);
    Dataset ObtenerRegistrosConfig(int empresa_id);
    // The group counts only when no company is given, which is why the registration declares it as
    // to::nothing and leaves its handling to the method.
    Dataset obtenerDocumentosCreditoVencidos(int grupo, int empresa, int variante, int usuario,
                                             const std::string& usuario_nombre, const DateTime& fechaCorte);
    Dataset obtenerLogErroresNotificacion();
    Dataset rptCorteCobranza(int empresa, int cliente, int concepto_credito, const DateTime& fecha);
    // Branch and user come before company and customer here, the reverse of most neighbours, and
    // all four are int.
    Dataset rptRelacionCobranzaDoctos(int sucursal_id, int usuario_id, int empresa_id, int cliente_id,
                                      const DateTime& fecha_vencimiento);
    Dataset fn_DocumentosPorAplicar(int empresa_id, const DateTime& fechaIni, const DateTime& fechaFin);
    Dataset AntiguedadSaldosBrasvel(int empresa_id, const DateTime& fecha);
    Dataset AntiguedadSaldosPendientesBrasvel(int empresa_id, const DateTime& fecha);

    // VAT collected and VAT to collect through applications (sreportescxc_iva.cpp).
    Dataset fntIVACobrado(int empresa_id, const DateTime& fecha, const DateTime& fechaini);
    // The date called fecha comes before fechaini, in both VAT reports. Both are DateTime, so
    // passing them in the usual start-then-end order compiles without a warning.
    Dataset fntIVAXCobrar(int empresa_id, const DateTime& fecha, const DateTime& fechaini);

    // Monthly balances from the documents or the balance table (sreportescxc_balanzas.cpp).
    Dataset getBalanzaDetalleSucursal(int cliente, int empresa, int sucursal, int anio, int mes, int usuario_id);
    Dataset getBalanzaDetalleSucursalCS(int cliente, int empresa, int sucursal, int anio, int mes, int usuario_id);
    Dataset getBalanzaDetalleSucursalNota(int cliente, int empresa, int sucursal, int anio, int mes,
                                          int usuario_id);
    // Here sucursal is registered as a branch of the customer, whereas in getBalanzaResumenCS it
    // is registered with to::branch; the same number therefore does not mean the same thing in
    // both.
    Dataset getBalanzaResumen(int cliente, int empresa, int sucursal, int anio, int mes, bool incluyeAjustes,
                              int usuario_id);
    Dataset getBalanzaResumenCS(int cliente, int empresa, int sucursal, int anio, int mes, int usuario_id);
    // The tax id precedes the group in the consolidated balances, but follows it in the
    // consolidated aging reports.
    Dataset getBalanzaResumen_Consolidado(const std::string& rfc, int grupo, int anio, int mes, int usuario_id);
    Dataset getBalanzaResumenCS_Consolidado(const std::string& rfc, int grupo, int anio, int mes, int usuario_id);
    // Takes year and month first and a date range last, and is the one balance report without a
    // user argument.
    Dataset getBalanzaReporte(int anio, int mes, int empresa, int sucursal, const DateTime& fechaini,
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
    // Variante sits between periodo and usuario_id, so the last arguments do not line up with
    // fntGetAntiguedadSaldosDet.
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
        // Runs before the body, so an exception thrown there cannot skip it. With false the flag
        // is left as it was, not cleared.
        if (cierra) setCloseSession(true);
        // Starting from std::string makes the concatenation with the char pointer possible. For
        // metodo "getBalanzaReporte" the prefix is "Error en TdmSReportesCxC.getBalanzaReporte ",
        // ending in a space so that the text after it stays separate. The method name is passed by
        // hand, so it must be updated when a report is renamed. The body must return something
        // convertible to Dataset.
        return guarded(std::string("Error en TdmSReportesCxC.") + metodo + " ", body);
    }
};

// The report trees served by providers (sreportescxc_proveedores.cpp).
std::vector<std::shared_ptr<const rpc::Provider>> proveedoresReportesCxC();

}  // namespace zf::receivables
