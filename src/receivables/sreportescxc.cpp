#include "receivables/sreportescxc.h"

#include "organisation/sparametros.h"
#include "rpc/provider.h"
#include "rpc/registry.h"
#include "rpc/companyreach.h"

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
    rpc::declareReach(r, "TdmSReportesCxC")
        .everyCompany("AcumuladoVentasResumenA")
        .everyCompany("AcumuladoVentasResumenC")
        .narrowsEveryCompany("AcumuladoVentasResumenB")
        .customerBranches("getBalanzaResumen")
        .companies({"empresa", "empresaId", "empresa_id"})
        .branches({"sucursal"})
        .companyLists({"empresas"})
        .users({"usuario_id", "usuario"})
        .groups({"grupo"})
        .row("cliente", "clientes", "cliente_id")
        .row("ClienteId", "clientes", "cliente_id")
        .row("cliente_id", "clientes", "cliente_id");
    r.module<TdmSReportesCxC>("TdmSReportesCxC")
        .closeSessionOnCreate()
        .method("getBalanzaDetalleSucursal", &TdmSReportesCxC::getBalanzaDetalleSucursal,
                {"cliente", "empresa", "sucursal", "anio", "mes", "usuario_id"})
        .method("getBalanzaDetalleSucursalCS", &TdmSReportesCxC::getBalanzaDetalleSucursalCS,
                {"cliente", "empresa", "sucursal", "anio", "mes", "usuario_id"})
        .method("getBalanzaDetalleSucursalNota", &TdmSReportesCxC::getBalanzaDetalleSucursalNota,
                {"cliente", "empresa", "sucursal", "anio", "mes", "usuario_id"})
        .method("getBalanzaResumen", &TdmSReportesCxC::getBalanzaResumen,
                {"cliente", "empresa", "sucursal", "anio", "mes", "incluyeAjustes", "usuario_id"})
        .method("getBalanzaResumenCS", &TdmSReportesCxC::getBalanzaResumenCS,
                {"cliente", "empresa", "sucursal", "anio", "mes", "usuario_id"})
        .method("getBalanzaResumen_Consolidado", &TdmSReportesCxC::getBalanzaResumen_Consolidado,
                {"rfc", "grupo", "anio", "mes", "usuario_id"})
        .method("getBalanzaResumenCS_Consolidado", &TdmSReportesCxC::getBalanzaResumenCS_Consolidado,
                {"rfc", "grupo", "anio", "mes", "usuario_id"})
        .method("getBalanzaReporte", &TdmSReportesCxC::getBalanzaReporte,
                {"anio", "mes", "empresa", "sucursal", "fechaini", "fechafin"})
        .method("rptCorteDiarioDatosGenerales", &TdmSReportesCxC::rptCorteDiarioDatosGenerales,
                {"empresa", "sucursal", "usuario", "fecha", "Previo"})
        .method("rptCorteDiarioDesgloceOperacion", &TdmSReportesCxC::rptCorteDiarioDesgloceOperacion,
                {"empresa", "sucursal", "usuario", "fecha", "Previo"})
        .method("rptCorteDiarioDetalleOtrosProductos", &TdmSReportesCxC::rptCorteDiarioDetalleOtrosProductos,
                {"empresa", "sucursal", "usuario", "fecha", "Previo"})
        .method("rptCorteDiarioDetalleProductos", &TdmSReportesCxC::rptCorteDiarioDetalleProductos,
                {"empresa", "sucursal", "usuario", "fecha", "Previo"})
        .method("getVentasCredito", &TdmSReportesCxC::getVentasCredito,
                {"cliente", "empresa", "sucursal", "usuario", "sucursal_cliente", "fechaInicial", "fechaFinal", "orden",
                 "agrupador1", "agrupador2", "agrupador3", "agrupador4", "agrupador5", "previo"})
        .method("AcumuladoVentasDetallado", &TdmSReportesCxC::AcumuladoVentasDetallado,
                {"empresa", "sucursal", "usuario", "fechainicio", "fechafin"})
        .method("AcumuladoVentasResumenA", &TdmSReportesCxC::AcumuladoVentasResumenA,
                {"empresas", "fechainicio", "fechafin"})
        .method("AcumuladoVentasResumenB", &TdmSReportesCxC::AcumuladoVentasResumenB,
                {"empresas", "fechainicio", "fechafin"})
        .method("AcumuladoVentasResumenC", &TdmSReportesCxC::AcumuladoVentasResumenC,
                {"empresas", "fechainicio", "fechafin"})
        .method("getEstadoCuentaDetalle", &TdmSReportesCxC::getEstadoCuentaDetalle,
                {"cliente", "empresa", "fechaInicial", "fechaFinal", "usuario_id"})
        .method("getEstadoCuentaFacturas", &TdmSReportesCxC::getEstadoCuentaFacturas,
                {"cliente", "empresa", "fechaInicial", "fechaFinal", "usuario_id"})
        .method("getEstadoCuentaGrid", &TdmSReportesCxC::getEstadoCuentaGrid,
                {"cliente", "empresa", "fechaInicial", "fechaFinal", "usuario_id"})
        .method("getResumenVtasVSEjerAnt", &TdmSReportesCxC::getResumenVtasVSEjerAnt,
                {"empresa", "cliente", "ejercicio", "mes", "usuario_id"})
        .method("obtenerResumenVentasMensuales", &TdmSReportesCxC::obtenerResumenVentasMensuales,
                {"empresaId", "Anio", "ClienteId"})
        .method("GuardaConfigReporteResumenVentas", &TdmSReportesCxC::GuardaConfigReporteResumenVentas,
                {"empresa_id", "ds"})
        .method("ObtenerRegistrosConfig", &TdmSReportesCxC::ObtenerRegistrosConfig, {"empresa_id"})
        .method("obtenerDocumentosCreditoVencidos", &TdmSReportesCxC::obtenerDocumentosCreditoVencidos,
                {"grupo", "empresa", "variante", "usuario", "usuario_nombre", "fechaCorte"})
        .method("obtenerLogErroresNotificacion", &TdmSReportesCxC::obtenerLogErroresNotificacion)
        .method("rptCorteCobranza", &TdmSReportesCxC::rptCorteCobranza,
                {"empresa", "cliente", "concepto_credito", "fecha"})
        .method("rptRelacionCobranzaDoctos", &TdmSReportesCxC::rptRelacionCobranzaDoctos,
                {"sucursal_id", "usuario_id", "empresa_id", "cliente_id", "fecha_vencimiento"})
        .method("fn_DocumentosPorAplicar", &TdmSReportesCxC::fn_DocumentosPorAplicar,
                {"empresa_id", "fechaIni", "fechaFin"})
        .method("AntiguedadSaldosBrasvel", &TdmSReportesCxC::AntiguedadSaldosBrasvel, {"empresa_id", "fecha"})
        .method("AntiguedadSaldosPendientesBrasvel", &TdmSReportesCxC::AntiguedadSaldosPendientesBrasvel,
                {"empresa_id", "fecha"})
        .method("fntIVACobrado", &TdmSReportesCxC::fntIVACobrado, {"empresa_id", "fecha", "fechaini"})
        .method("fntIVAXCobrar", &TdmSReportesCxC::fntIVAXCobrar, {"empresa_id", "fecha", "fechaini"})
        .method("ExisteConfiguracionReporteResumenVentas", &TdmSReportesCxC::ExisteConfiguracionReporteResumenVentas,
                {"empresaId"})
        .method("fntGetAntiguedadSaldos", &TdmSReportesCxC::fntGetAntiguedadSaldos,
                {"empresa", "cliente", "fechaCorte", "periodo", "esCliente", "usuario_id"})
        .method("fntGetAntiguedadSaldosXSocio", &TdmSReportesCxC::fntGetAntiguedadSaldosXSocio,
                {"empresa", "cliente", "fechaCorte", "periodo", "esCliente", "usuario_id"})
        .method("fntGetAntiguedadSaldosXSocioSaldoFacturas",
                &TdmSReportesCxC::fntGetAntiguedadSaldosXSocioSaldoFacturas,
                {"empresa", "cliente", "fechaCorte", "periodo", "esCliente", "usuario_id"})
        .method("fntGetAntiguedadSaldosXSucursalSaldoFacturas",
                &TdmSReportesCxC::fntGetAntiguedadSaldosXSucursalSaldoFacturas,
                {"empresa", "cliente", "fechaCorte", "periodo", "esCliente", "usuario_id"})
        .method("fntGetAntiguedadSaldosDet", &TdmSReportesCxC::fntGetAntiguedadSaldosDet,
                {"empresa", "cliente", "sucursal", "fechaCorte", "periodo", "usuario_id"})
        .method("getAntiguedadSaldos", &TdmSReportesCxC::getAntiguedadSaldos,
                {"empresa", "cliente", "sucursal", "fechaCorte", "periodo", "Variante", "usuario_id"})
        .method("getAntiguedadSaldosConsFac", &TdmSReportesCxC::getAntiguedadSaldosConsFac,
                {"grupo", "rfc", "fechaCorte", "periodo", "usuario_id"})
        .method("getAntiguedadSaldosConsFacCC", &TdmSReportesCxC::getAntiguedadSaldosConsFacCC,
                {"grupo", "rfc", "fechaCorte", "periodo", "usuario_id"})
        .provider(blanco);
    auto reportes = r.module<TdmSReportesCxC>("TdmSReportesCxC");
    for (auto& p : proveedoresReportesCxC()) reportes.provider(p);
    reportes.provider(rpc::Provider::inMemory("dspResumenVentasMensuales"));
}

}  // namespace zf::receivables
