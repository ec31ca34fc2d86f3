// TdmLiqDespachador: dispatcher settlements, their status flow, the applied save and the balance.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "rpc/module.h"

namespace zf::station {

class XMLDocument;

// The payment concept of a company's key, as the file import reads it.
struct ConceptoPago {
    int pago_concepto_id = 0;
    std::string descripcion;
    std::string condicion_pago;
};

// How a column of a streamed settlement set is written: typed reads make a null number 0, a null
// text empty and a null flag false; empty dates stay null.
enum class Tipo { Entero, Numero, Texto, Fecha, Momento, Logico };

// Shared by the module's files: bound parameter n as its column's SQL, and a row's integer (null is 0).
std::string expresion(Tipo t, size_t n);
int entero(const DataSource& ds, size_t i, const char* col);

// The figures of a settlement set (its name `conjunto` in the texts) checked, every row, before anything
// is written: litres, counts, prices, amounts and rates zero or above and within their columns, the
// difference of either sign, dates in 1900–2100 (the payments' deposit dates may be empty).
// Imported is the import preview's header (its total_* columns and cantidad_serv); with `incluye`, only
// the rows it takes.
enum class ConjuntoLiq { Cabecera, Productos, OtrosProductos, Ventas, Pagos, Importada };
void revisaCifras(const DataSource& ds, std::string_view conjunto, ConjuntoLiq c,
                  const std::function<bool(size_t)>& incluye = {});
void revisaCifras(const Dataset& ds, std::string_view conjunto, ConjuntoLiq c);

// The columns of an import preview table ("memLiqGeneral", "memPagos", "memVentas"…), RecId included:
// what the client sends back of the preview.
std::vector<std::string_view> columnasImportacion(const std::string& tabla);

// The template the provider dspVentasCredito reads: one row of empty texts of the credit columns, none kept.
std::string plantillaCredito();

class TdmLiqDespachador final : public rpc::ServerModule {
public:
    using ServerModule::ServerModule;

    double ObtenerIVA();
    void InitTransaccion();
    void CommitTransaccion();
    void RollbackTransaccion();

    void actualizaEstatus(int LiquidacionId, const std::string& estatusNuevo, int UsuarioId);
    void confirmaLiquidacion(int liquidacionId, int UsuarioId);
    void cancelaLiquidacion(int liquidacionId, int UsuarioId);
    // Joins the caller's transaction when one is open on the module's connection.
    bool aplicarLiquidacion(int liquidacion_id, int usuario_id);
    bool desaplicarLiquidacion(int liquidacion_id, int usuarioId);
    bool liquidacionEsCancelablePROC(int empresa_id, int sucursal_id, int liquidacion_id);
    bool cancelaTraspasoPROC(int empresa_id, int sucursal_id, int liquidacion_id);
    bool cancelaLiquidacionPROC(int empresa_id, int sucursal_id, int liquidacion_id);

    void guardarLiquidacionAplicada(const Dataset& liquidacion, const Dataset& productos,
                                    const Dataset& otros_productos, const Dataset& ventas, const Dataset& pagos,
                                    int usuario_id);
    Dataset ejecutaConsultaBalanza(int liquidacionId, int usuario_id);

    ConceptoPago ObtenerConceptosPagos(int empresa, int clave);

    // Lookups of the branch's sales closing and the IEPS quota in force, read before writing.
    DateTime ObtenerCierreVentas(int empresa, int sucursal);
    double ObtenerIEPS(int producto, int empresa, const DateTime& fecha);
    // The settlements of a shift pushed by the station operations system, with at most one deposit and
    // the mark of the day's volumetric control; all or nothing.
    bool guardarLiquidacionesZFO(const Dataset& dsLiquidaciones, const Dataset& dsProductos,
                                 const Dataset& dsOtrosProductos, const Dataset& dsVentas, const Dataset& dsPagos,
                                 const DateTime& fecha_turno, bool aplico_volumetrico, int usuario_id,
                                 const DateTime& fecha_operacion, const DateTime& fecha_envio, double importe,
                                 int empresa_id, int sucursal_id, int tipo_deposito_id, int cuenta_bancaria_id,
                                 int tipo_envio_id, const std::string& referencia_deposito,
                                 const std::string& referencia_documento, const std::string& estatus,
                                 std::string& mensaje);
    // Settlement queries, listings and sales reports.
    Dataset obtenerLiquidacionesDespachadoresGrid(int usuarioId, int empresaID, int sucursalId, int despachadorId,
                                                  int dispensarioId, int turnoId, const DateTime& fechaInicial,
                                                  const DateTime& fechaFinal);
    Dataset obtenerLiquidacionesDespachadoresCierreTurno(int usuarioId, int empresaID, int sucursalId,
                                                         const DateTime& fechaInicial, const DateTime& fechaFinal);
    void obtieneLiquidacionesTodas(const Dataset& dsVentas, const Dataset& dsPagos, const Dataset& dsProductos,
                                   const Dataset& dsOtrosProductos, int liquidacionId);
    Dataset obtenerVentasOtrosProductos(int empresaId, int sucursalId, int usuarioId, const DateTime& fechaini,
                                        const DateTime& fechafin, bool previo, const std::string& aplicacion);
    // Summaries over a company list (blank: every company, the session's own for a session held to them).
    Dataset obtenerAcumuladoVentasOtrosProductos(int grupoEmpresaId, const std::string& empresas,
                                                 const DateTime& fechaini, const DateTime& fechafin, bool previo);
    Dataset obtenerReporteIEPS(int grupoEmpresaId, const std::string& empresas, const DateTime& fechaini,
                               const DateTime& fechafin);
    // What the station sales service recorded for a dispatcher in a window ("dd/mm/yyyy hh:nn[:ss]"):
    // fuel by pump and product, or credit sales one by one; lines without equivalences are listed in msgError.
    Dataset obtieneVentasDespachadorWS(const std::string& SisOp, const std::string& despachador,
                                       const std::string& fechaini, const std::string& fechafin, int empresa,
                                       int sucursal, int SisOpId, std::string& msgError);
    Dataset obtieneVentasCreditoWS(const std::string& SisOp, const std::string& despachador,
                                   const std::string& fechaini, const std::string& fechafin, int empresa,
                                   int sucursal, int SisOpId, std::string& msgError);

    // Lookups of the file import and its save; published ones marked in the registration.
    Dataset ObtenerPagosTipos(int empresa);
    void getDispensario(int empresa, int dispensario_id, std::string& descripcion);
    Dataset datosTurno(int turno_id);
    Dataset obtenerDespachador(int despachador_id);
    Dataset obtenerOtroProductoDetalle(int empresa_id, int otro_producto_id);
    Dataset getClientexId(int cliente_id);
    bool ExisteLiquidacionImportada(int empresa_id, int sucursal_id, int liquidacion_id_importada);
    // `claves` as the save writes them: "'INTHS', 'INTPS'"; secret values come back masked.
    Dataset obtenerParametro(const std::string& claves, const std::string& modulo_id, int empresa_id);
    int obtenerDepositos_TiposXDescripcion(int empresa_id, const std::string& descripcion);
    int obtenerEnvios_TiposXDescripcion(int empresa_id, const std::string& descripcion);
    std::string obtenerParametroXClave(const std::string& clave);
    // The preview of the station's daily file of a branch (nothing is written) and its sale notes alone.
    Dataset actImportarLiquidaciones(const std::string& ip_Server, const std::string& puerto_Server,
                                     const std::string& ruta_Server, const std::string& sucursal_idEquivalencia,
                                     int empresa_id, int sucursal_id, const DateTime& fecha_docto, std::string& msg,
                                     int& count_liq_aplicadas, Dataset& smemProductos, Dataset& smemOtrosProductos,
                                     Dataset& smemVentas, Dataset& smemPagos);
    Dataset actImportarLiquidacionesIndividual(const std::string& ip_Server, const std::string& puerto_Server,
                                               const std::string& ruta_Server,
                                               const std::string& sucursal_idEquivalencia, int empresa_id,
                                               int sucursal_id, const DateTime& fecha_docto);
    // Stores the importable rows of a preview as settlements of origin "IM", each station id once per branch.
    void guardarLiquidacionesImportadas(const Dataset& Liquidaciones, const Dataset& cdsPagos, const Dataset& dsVentas,
                                        const Bytes& streamProductos, const Bytes& streamOtrosProductos,
                                        int empresa_id, int sucursal_id, int usuario_id, const DateTime& fecha_docto,
                                        bool bln_aplicar_liq, const std::string& sucursal_idEquivalencia);
    // The import tables of this instance by name: always empty, since an instance lives for one call.
    Dataset retornaDatosXMLTV(const std::string& regresaMemData, std::string& msg, int& count_liq_aplicadas,
                              double& ventasLtosMagna, double& ventasLtosPremium, double& ventasLtosDiesel,
                              double& ventasOProd);
    Dataset getDatasetLiquidacion(const std::string& cds);

private:
    // The VAT percentage and the IEPS quota in force as exact decimal texts.
    std::string tasaIVA();
    std::string cuotaIEPS(int producto, int empresa, const Date& fecha);
    struct Importacion;
    // The file of the branch and day, or none when it cannot be fetched or bound.
    std::unique_ptr<XMLDocument> archivoLiquidaciones(const std::string& ip, const std::string& puerto,
                                                            const std::string& ruta, const std::string& sucursalSO,
                                                            int empresa, const DateTime& fecha);
    void importa(Importacion& im, bool soloVentas);
    // The station-system equivalences on the module's own connection, for the file import.
    std::string obtieneEquivalencia(int empresa_id, int sucursal_id, const std::string& nombre_tabla,
                                    const std::string& idZF, bool deSO);
    std::string obtieneEquivalenciaCliente(int empresa_id, int sucursal_id, const std::string& idZF, bool deSO,
                                           int& cliente_sucursal_id);
    struct Cabecera {
        int empresa = 0;
        int sucursal = 0;
        std::string estatus;
    };
    Cabecera cabecera(int liquidacion);
    void cambiaEstatus(int liquidacion, const std::string& nuevo, int usuario);
    void depositaPagos(int liquidacion);
    void anulaDepositos(int liquidacion, const std::string& referencia);
    void marcaLineas(int liquidacion, const std::string& estatus, const std::string& corte, const std::string& notas,
                     const std::string& pagos);
    void registrarBitacora(int liquidacion, int empresa, int sucursal, int usuario, const std::string& nuevo,
                           const std::string& anterior);
};

}  // namespace zf::station
