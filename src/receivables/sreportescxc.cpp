/*
 * Publishes the receivables reports to the RPC registry and reads one company parameter for them.
 * Registration happens in two passes under the same module name: the first chains the report
 * methods and the blank aging provider, and the second adds the report providers and one in-memory
 * provider. The report bodies are defined elsewhere, so what lives here is mainly the contract
 * with clients: published names, parameter order and what each identifier refers to. The jarreo
 * helper stands apart from that and serves the class itself.
 */
#include "receivables/sreportescxc.h"

#include "organisation/sparametros.h"
#include "rpc/provider.h"
#include "rpc/registry.h"
#include "rpc/companyreach.h"

namespace zf::receivables {

// Creates the parameters module for this single lookup and keeps no reference to it. The string to
// return is built before the temporary handle goes away at the end of the statement, so the caller
// owns an independent value. Nothing is cached: each call performs the lookup again, which matters
// if it is placed inside a loop over rows. There is no guarded wrapper here, so a failure in the
// lookup carries no prefix from this method.
std::string TdmSReportesCxC::jarreo(int empresa) {
    return create<organisation::TdmSParametros>()->obtenerParametroXEmpresa(empresa, "JARR");
}

// The blank layout takes nothing from the customer rows except their number: with three customers
// it yields three identical rows, and with an empty table none. The identifier is a typed null and
// the texts are cast empty strings, which gives each column a definite type although it holds no
// data. The amounts are integer zeros, the branch is 1 and escliente is true. Renaming or retyping
// a column changes the layout that clients receive, so additions must keep the existing names.
void publishSReportesCxC(rpc::Registry& r) {
    // The blank aging layout: one empty row per customer, for clients that build their own aging grid.
    auto blanco = rpc::Provider::make(
        "DataSetProvider1",
        "select null::integer as cliente_id, ''::text as clave, ''::text as nombre, 0 as alcorriente, 0 as rango1, "
        "0 as rango2, 0 as rango3, 0 as rango4, 0 as saldofinal, 1 as cliente_sucursal_id, true as escliente, "
        "0 as numsucursales, ''::text as rfc from clientes",
        "clientes");
    // The provider is configured before it is handed to the registration chain, where it is
    // attached as the last step after the methods. Its rows are constants that correspond to no
    // stored customer data, and cliente_id is null in each of them, so there would be no key by
    // which to write an edited row back.
    blanco->readOnly();
    // Each list names the parameters in the order of the C++ declaration, and a change to a
    // signature must be mirrored here. The order is not uniform: getBalanzaResumen takes customer
    // then company, getResumenVtasVSEjerAnt company then customer. Integers and strings that refer
    // to no company, row, branch, group or user are marked to::nothing, while dates and booleans
    // appear as bare names. A sucursal is usually to::branch, but getBalanzaResumen declares it as
    // to::customerBranch, so entries cannot be copied blindly between similar reports. The
    // everyCompany and narrowsEveryCompany marks come directly after the method they belong to.
    r.module<TdmSReportesCxC>("TdmSReportesCxC")
        .closeSessionOnCreate()
        .method("getBalanzaDetalleSucursal", &TdmSReportesCxC::getBalanzaDetalleSucursal,
                {to::row("cliente", "clientes", "cliente_id"), to::company("empresa"), to::branch("sucursal"), to::nothing("anio"), to::nothing("mes"), to::user("usuario_id")})
        .method("getBalanzaDetalleSucursalCS", &TdmSReportesCxC::getBalanzaDetalleSucursalCS,
                {to::row("cliente", "clientes", "cliente_id"), to::company("empresa"), to::branch("sucursal"), to::nothing("anio"), to::nothing("mes"), to::user("usuario_id")})
        .method("getBalanzaDetalleSucursalNota", &TdmSReportesCxC::getBalanzaDetalleSucursalNota,
                {to::row("cliente", "clientes", "cliente_id"), to::company("empresa"), to::branch("sucursal"), to::nothing("anio"), to::nothing("mes"), to::user("usuario_id")})
        .method("getBalanzaResumen", &TdmSReportesCxC::getBalanzaResumen,
                {to::row("cliente", "clientes", "cliente_id"), to::company("empresa"), to::customerBranch("sucursal"), to::nothing("anio"), to::nothing("mes"), "incluyeAjustes", to::user("usuario_id")})
        .method("getBalanzaResumenCS", &TdmSReportesCxC::getBalanzaResumenCS,
                {to::row("cliente", "clientes", "cliente_id"), to::company("empresa"), to::branch("sucursal"), to::nothing("anio"), to::nothing("mes"), to::user("usuario_id")})
        .method("getBalanzaResumen_Consolidado", &TdmSReportesCxC::getBalanzaResumen_Consolidado,
                {to::nothing("rfc"), to::group("grupo"), to::nothing("anio"), to::nothing("mes"), to::user("usuario_id")})
        .method("getBalanzaResumenCS_Consolidado", &TdmSReportesCxC::getBalanzaResumenCS_Consolidado,
                {to::nothing("rfc"), to::group("grupo"), to::nothing("anio"), to::nothing("mes"), to::user("usuario_id")})
        .method("getBalanzaReporte", &TdmSReportesCxC::getBalanzaReporte,
                {to::nothing("anio"), to::nothing("mes"), to::company("empresa"), to::branch("sucursal"), "fechaini", "fechafin"})
        .method("rptCorteDiarioDatosGenerales", &TdmSReportesCxC::rptCorteDiarioDatosGenerales,
                {to::company("empresa"), to::branch("sucursal"), to::user("usuario"), "fecha", "Previo"})
        .method("rptCorteDiarioDesgloceOperacion", &TdmSReportesCxC::rptCorteDiarioDesgloceOperacion,
                {to::company("empresa"), to::branch("sucursal"), to::user("usuario"), "fecha", "Previo"})
        .method("rptCorteDiarioDetalleOtrosProductos", &TdmSReportesCxC::rptCorteDiarioDetalleOtrosProductos,
                {to::company("empresa"), to::branch("sucursal"), to::user("usuario"), "fecha", "Previo"})
        .method("rptCorteDiarioDetalleProductos", &TdmSReportesCxC::rptCorteDiarioDetalleProductos,
                {to::company("empresa"), to::branch("sucursal"), to::user("usuario"), "fecha", "Previo"})
        .method("getVentasCredito", &TdmSReportesCxC::getVentasCredito,
                {to::row("cliente", "clientes", "cliente_id"), to::company("empresa"), to::branch("sucursal"), to::user("usuario"), to::customerBranch("sucursal_cliente"), "fechaInicial", "fechaFinal", to::nothing("orden"),
                 to::nothing("agrupador1"), to::nothing("agrupador2"), to::nothing("agrupador3"), to::nothing("agrupador4"), to::nothing("agrupador5"), "previo"})
        .method("AcumuladoVentasDetallado", &TdmSReportesCxC::AcumuladoVentasDetallado,
                {to::company("empresa"), to::branch("sucursal"), to::user("usuario"), "fechainicio", "fechafin"})
        .method("AcumuladoVentasResumenA", &TdmSReportesCxC::AcumuladoVentasResumenA,
                {to::companies("empresas"), "fechainicio", "fechafin"}).everyCompany()
        .method("AcumuladoVentasResumenB", &TdmSReportesCxC::AcumuladoVentasResumenB,
                {to::companies("empresas"), "fechainicio", "fechafin"}).narrowsEveryCompany()
        .method("AcumuladoVentasResumenC", &TdmSReportesCxC::AcumuladoVentasResumenC,
                {to::companies("empresas"), "fechainicio", "fechafin"}).everyCompany()
        .method("getEstadoCuentaDetalle", &TdmSReportesCxC::getEstadoCuentaDetalle,
                {to::row("cliente", "clientes", "cliente_id"), to::company("empresa"), "fechaInicial", "fechaFinal", to::user("usuario_id")})
        .method("getEstadoCuentaFacturas", &TdmSReportesCxC::getEstadoCuentaFacturas,
                {to::row("cliente", "clientes", "cliente_id"), to::company("empresa"), "fechaInicial", "fechaFinal", to::user("usuario_id")})
        .method("getEstadoCuentaGrid", &TdmSReportesCxC::getEstadoCuentaGrid,
                {to::row("cliente", "clientes", "cliente_id"), to::company("empresa"), "fechaInicial", "fechaFinal", to::user("usuario_id")})
        .method("getResumenVtasVSEjerAnt", &TdmSReportesCxC::getResumenVtasVSEjerAnt,
                {to::company("empresa"), to::row("cliente", "clientes", "cliente_id"), to::nothing("ejercicio"), to::nothing("mes"), to::user("usuario_id")})
        .method("obtenerResumenVentasMensuales", &TdmSReportesCxC::obtenerResumenVentasMensuales,
                {to::company("empresaId"), to::nothing("Anio"), to::row("ClienteId", "clientes", "cliente_id")})
        .method("GuardaConfigReporteResumenVentas", &TdmSReportesCxC::GuardaConfigReporteResumenVentas,
                {to::company("empresa_id"), to::rows("ds", {{"id", "pagos_conceptos", "pago_concepto_id"}})})
        .method("ObtenerRegistrosConfig", &TdmSReportesCxC::ObtenerRegistrosConfig, {to::company("empresa_id")})
        .method("obtenerDocumentosCreditoVencidos", &TdmSReportesCxC::obtenerDocumentosCreditoVencidos,
                // The group plays a part only without a company: the method holds it then.
                {to::nothing("grupo"), to::company("empresa"), to::nothing("variante"), to::user("usuario"), to::nothing("usuario_nombre"), "fechaCorte"})
        .narrowsEveryCompany()
        .method("obtenerLogErroresNotificacion", &TdmSReportesCxC::obtenerLogErroresNotificacion)
        .method("rptCorteCobranza", &TdmSReportesCxC::rptCorteCobranza,
                {to::company("empresa"), to::row("cliente", "clientes", "cliente_id"), to::row("concepto_credito", "conceptos_credito", "concepto_credito_id"), "fecha"})
        .method("rptRelacionCobranzaDoctos", &TdmSReportesCxC::rptRelacionCobranzaDoctos,
                {to::nothing("sucursal_id"), to::user("usuario_id"), to::company("empresa_id"), to::row("cliente_id", "clientes", "cliente_id"), "fecha_vencimiento"})
        .method("fn_DocumentosPorAplicar", &TdmSReportesCxC::fn_DocumentosPorAplicar,
                {to::company("empresa_id"), "fechaIni", "fechaFin"})
        .method("AntiguedadSaldosBrasvel", &TdmSReportesCxC::AntiguedadSaldosBrasvel, {to::company("empresa_id"), "fecha"})
        .method("AntiguedadSaldosPendientesBrasvel", &TdmSReportesCxC::AntiguedadSaldosPendientesBrasvel,
                {to::company("empresa_id"), "fecha"})
        .method("fntIVACobrado", &TdmSReportesCxC::fntIVACobrado, {to::company("empresa_id"), "fecha", "fechaini"})
        .method("fntIVAXCobrar", &TdmSReportesCxC::fntIVAXCobrar, {to::company("empresa_id"), "fecha", "fechaini"})
        .method("ExisteConfiguracionReporteResumenVentas", &TdmSReportesCxC::ExisteConfiguracionReporteResumenVentas,
                {to::company("empresaId")})
        .method("fntGetAntiguedadSaldos", &TdmSReportesCxC::fntGetAntiguedadSaldos,
                {to::company("empresa"), to::row("cliente", "clientes", "cliente_id"), "fechaCorte", to::nothing("periodo"), "esCliente", to::user("usuario_id")})
        .method("fntGetAntiguedadSaldosXSocio", &TdmSReportesCxC::fntGetAntiguedadSaldosXSocio,
                {to::company("empresa"), to::row("cliente", "clientes", "cliente_id"), "fechaCorte", to::nothing("periodo"), "esCliente", to::user("usuario_id")})
        .method("fntGetAntiguedadSaldosXSocioSaldoFacturas",
                &TdmSReportesCxC::fntGetAntiguedadSaldosXSocioSaldoFacturas,
                {to::company("empresa"), to::row("cliente", "clientes", "cliente_id"), "fechaCorte", to::nothing("periodo"), "esCliente", to::user("usuario_id")})
        .method("fntGetAntiguedadSaldosXSucursalSaldoFacturas",
                &TdmSReportesCxC::fntGetAntiguedadSaldosXSucursalSaldoFacturas,
                {to::company("empresa"), to::row("cliente", "clientes", "cliente_id"), "fechaCorte", to::nothing("periodo"), "esCliente", to::user("usuario_id")})
        .method("fntGetAntiguedadSaldosDet", &TdmSReportesCxC::fntGetAntiguedadSaldosDet,
                {to::company("empresa"), to::row("cliente", "clientes", "cliente_id"), to::branch("sucursal"), "fechaCorte", to::nothing("periodo"), to::user("usuario_id")})
        .method("getAntiguedadSaldos", &TdmSReportesCxC::getAntiguedadSaldos,
                {to::company("empresa"), to::row("cliente", "clientes", "cliente_id"), to::branch("sucursal"), "fechaCorte", to::nothing("periodo"), to::nothing("Variante"), to::user("usuario_id")})
        .method("getAntiguedadSaldosConsFac", &TdmSReportesCxC::getAntiguedadSaldosConsFac,
                {to::group("grupo"), to::nothing("rfc"), "fechaCorte", to::nothing("periodo"), to::user("usuario_id")})
        .method("getAntiguedadSaldosConsFacCC", &TdmSReportesCxC::getAntiguedadSaldosConsFacCC,
                {to::group("grupo"), to::nothing("rfc"), "fechaCorte", to::nothing("periodo"), to::user("usuario_id")})
        .provider(blanco);
    // Uses the same class and published name as the chain above, so the providers added below
    // belong to the module that already carries the methods. Changing the name in only one of the
    // two places would split methods and providers between two modules. The result is kept in a
    // variable because the number of providers is known only at run time and the loop needs
    // something to add them to.
    auto reportes = r.module<TdmSReportesCxC>("TdmSReportesCxC");
    // The temporary vector lives until the loop ends, so the reference to each element stays
    // valid. The elements point to const providers: any setting such as readOnly must already have
    // been applied where they are built. An empty vector simply adds nothing, and providers are
    // added in vector order.
    for (auto& p : proveedoresReportesCxC()) reportes.provider(p);
    // Unlike the blank layout, this provider is given a name and no SQL text or table. It is added
    // on its own because it does not come from the list that the loop walks through. The name is
    // part of what clients refer to, so it must stay as it is.
    reportes.provider(rpc::Provider::inMemory("dspResumenVentasMensuales"));
}

}  // namespace zf::receivables
