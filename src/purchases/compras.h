// TdmCompras: supplier fuel and service invoices, their import, status changes and CFDI XML.
#pragma once
#include <map>
#include <optional>
#include <tuple>
#include <string>

#include "core/value.h"
#include "purchases/cedulacosto.h"
#include "rpc/module.h"

namespace zf::purchases {

// The statements of obtenerFacturas and obtenerFacturasPmx, for the benchmark that runs them straight
// through libpq beside the calls.
const std::string& sentenciaFacturas();
const std::string& sentenciaFacturasPmx();
// The statement of obtenerAplicaciones, for the same benchmark.
const std::string& sentenciaAplicaciones();

// The month's name of the cost-sheet grid; "" outside 1 to 12.
std::string obtenerMesNombre(int mes);

// An id as the refusals of the module's files write it.
std::string textoId(int id);

// A cost-sheet adjustment of one branch, product and month.
struct TAjusteCedula {
    double Litros = 0;
    double Importe = 0;
};

// The statements of obtenerCedulaCosto and validaCedulaCosto, for the benchmark that runs them straight
// through libpq beside the calls.
struct SentenciasCedula {
    const char *ventas, *detalleCompras, *lineas, *otrosCargos, *inventario, *ajustes, *cierres, *lecturas, *costos;
};
const SentenciasCedula& sentenciasCedula();

class TdmCompras final : public rpc::ServerModule {
public:
    using ServerModule::ServerModule;

    int NextIdFactura();
    bool ExisteFacturaProveedor(int empresa, int proveedor, const std::string& serie, const std::string& folio,
                                const std::string& numero_factura);
    int recuperarFacturaID(int empresa, int proveedor, const std::string& serie, const std::string& folio,
                           const std::string& numero_factura);
    Dataset obtenerFacturas(int empresa, int sucursal, int usuario, const DateTime& fechaini, const DateTime& fechafin,
                            const std::string& listaEstatus, const std::string& aplicacionId);
    Dataset obtenerFacturasPmx(int empresa, int sucursal, int usuario, const DateTime& fechaini,
                               const DateTime& fechafin, const std::string& listaEstatus,
                               const std::string& aplicacionId);
    Dataset obtenerFacturasXml(int empresa, int sucursal, int usuario, const DateTime& fechaini,
                               const DateTime& fechafin, bool VerTodas, const std::string& aplicacionId);
    TablePtr obtenerFacturasTipo();
    TablePtr obtenerRemisionesTipos();
    TablePtr obtenerTiposImportacionFacturas();
    void obtenerInfoConceptofactura(int empresa, int sucursal, int proveedor, const std::string& concepto,
                                    const DateTime& fecha, std::string& descripcion, int& factura_concepto,
                                    int& producto, double& ieps, double& Precio, double& costom3, double& flete,
                                    std::string& tipo, std::string& descripcionProducto);
    void obtenerInfoConceptofacturaFlt(int empresa, const std::string& concepto, std::string& producto_descripcion,
                                       int& factura_concepto);
    void asignarXML(const Dataset& facturas, int empresa, int usuario);
    void CambiarEstatusFactura(int empresa, int usuario, int factura, const std::string& modulo,
                               const std::string& estatusAnt, const std::string& estatusNew,
                               const std::string& observaciones);
    void CancelarFactura(int empresa, int usuario, int factura, const std::string& modulo,
                         const std::string& estatusAnt, const std::string& estatusNew,
                         const std::string& observaciones);
    std::string obtenerParametro(const std::string& clave, int empresa_id);
    std::string ImportarFacturas(const Dataset& dstFacturas, const Dataset& dstDetalle, const std::string& modulo,
                                 const std::string& proceso, const std::string& subproceso,
                                 const std::string& estatusActual, int usuarioId);

    // Shipments payables ledger: documents.
    void RegistraDocumento(const Dataset& ds, int usuarioId, const DateTime& FechaTrabajo);
    void ActualizaDocumento(const Dataset& ds, int usuarioId, int documentoId);
    int InsertaDocumentoCxP(const std::string& serie, const std::string& folio, int proveedor_id, int empresa_id,
                            int sucursal_id, const DateTime& fecha, const DateTime& fecha_vencimiento,
                            const std::string& referencia, const std::string& descripcion,
                            const std::string& conceptoCxP, const Currency& subtotal, const Currency& iva,
                            const Currency& retencion, const Currency& ieps, const Currency& Importe,
                            const Currency& saldo, const std::string& origen, const std::string& proceso,
                            int referencia_id, const std::string& estatus, int producto_Id,
                            const std::string& descripcion_producto, bool aplicable, int usuario,
                            const DateTime& FechaTrabajo);
    void InsertaDocumentoCxP_Dataset(const Dataset& ds);
    void InsertaMovimientoCxP(int documento_cxp_id, int proveedor_id, int empresa_id, int sucursal_id,
                              const DateTime& fecha, const Currency& cargos, const Currency& abonos,
                              const Currency& saldo_documento, const std::string& tipo_movto, int aplicacion_id);
    Dataset obtenerDocumentos(const DateTime& fechaini, const DateTime& fechafin, int empresaId, int sucursalId,
                              int proveedorId);
    Dataset obtenerDocumentosTraspasados(const DateTime& fechaini, const DateTime& fechafin, int empresaId,
                                         int sucursalId, int proveedorId);
    std::string obtenerEstatusDocumento(int empresaId, int sucursalId, int documentoId);
    bool documentoAplicado(int documento_cxp_id);

    // Shipments payables ledger: applications and cancellation.
    Dataset obtenerCargosPorAplicar(int empresa_id, int sucursal_id, int proveedor_id, const DateTime& fecha);
    Dataset obtenerAbonosPorAplicar(int empresa_id, int sucursal_id, int proveedor_id, const DateTime& fecha);
    Dataset obtenerCargosAplicados(int empresa_id, int proveedor_id, const DateTime& fecha);
    Dataset obtenerAbonosAplicados(int empresa_id, int proveedor_id, const DateTime& fecha);
    void aplicarMovtos(const Dataset& cargos, const Dataset& abonos, int empresa_id, int sucursal_id,
                       int proveedor_id, int usuarioId, const DateTime& fecha_aplicacion);
    void desaplicarMovtos(int aplicadion_id, int usuarioId, const DateTime& fecha_movto);
    Dataset obtenerAplicaciones(int empresa_id, int sucursal_id, int proveedor_id, const DateTime& fecha);
    std::string obtenerEstatusAplicacion(int aplicacion_id);
    std::string CancelarDocumento(int empresaId, int doctoCxP, int proveedorId, int sucursalId, int usuario,
                                  const std::string& tipo, const std::string& concepto, const std::string& origen,
                                  const std::string& referencia, const Currency& Importe, const DateTime& fecha,
                                  const DateTime& FechaTrabajo);

    // Invoice and delivery-note relation.
    std::string validarFacturasRemisiones(int factura, int remision, int empresa, int usuario,
                                          const std::string& estatusAntFac, const std::string& estatusActFac,
                                          const std::string& estatusAntRem, const std::string& estatusActRem,
                                          const std::string& observaciones, const DateTime& FechaTrabajo,
                                          const std::string& conceptoCxP, int producto_Id, const std::string& tipoRem);
    void InvalidarFacturaRemision(int factura, int remision, int empresa, int usuario, const std::string& estatusAntFac,
                                  const std::string& estatusActFac, const std::string& estatusAntRem,
                                  const std::string& estatusActRem, const DateTime& FechaTrabajo);
    Dataset obtenerFacturasRemisionesValidadas(int empresa, int sucursal, const DateTime& FecInicial,
                                               const DateTime& FecFinal);
    std::string CancelarDocumentoTrasp(int empresaId, int doctoCxP, int proveedorId, int sucursalId, int usuario,
                                       int referenciaId, const std::string& tipo, const std::string& concepto,
                                       const std::string& origen, const std::string& referencia,
                                       const std::string& proceso, const Currency& Importe, const DateTime& fecha,
                                       const DateTime& FechaTrabajo);
    // In process: a charge never applied (amount = balance) and still "CAP".
    bool ValidarDocumentoCancelacion(int empresa, int documento);
    // "IFC" for a relation's charge ("VALFR", "TRASP"), else empty.
    static std::string AccionCambioEstatus(const std::string& proceso, const std::string& origen);
    void EjecutarAccionPostCancelacion(const std::string& accion, int empresa, int factura, int usuario,
                                       const DateTime& FechaTrabajo);

    // Monthly fuel cost sheet.
    TablePtr obtenerCedulaCosto(int empresaId, int sucursalId, const std::string& lista_productos,
                                const std::string& lista_sucursales, const DateTime& fechaini, const DateTime& fechafin,
                                bool ProductoUnico, bool detalleProductos, bool detalleCompras, double iva,
                                bool importedefinido, double sumaimportedef);
    std::string validaCedulaCosto(int empresaId, const std::string& lista_productos,
                                  const std::string& lista_sucursales, const DateTime& fini, const DateTime& ffin);
    Dataset obtenerPreciosBase(int empresaId, const std::string& lista_productos, const std::string& lista_sucursales,
                               const DateTime& fini, const DateTime& ffin);
    void CalculaVentaSistema(int pid_empresa, int pid_sucursal, int pann, int pmes, int pid_producto,
                             double& litroscalc, double& ventacalc);
    // The sheet's aggregates; in process only, as they answer a record.
    TInfoCedula obtenerCED_Compras(int empresaId, const std::string& lista_productos,
                                   const std::string& lista_sucursales, const DateTime& fini, const DateTime& ffin);
    TInfoCedula obtenerCED_IEPS(int empresaId, const std::string& lista_productos, const std::string& lista_sucursales,
                                const DateTime& fini, const DateTime& ffin);
    TInfoCedula obtenerCED_Flete(int empresaId, const std::string& lista_productos, const std::string& lista_sucursales,
                                 const DateTime& fini, const DateTime& ffin);
    TInfoCedula obtenerCED_OtrosCargos(int empresaId, const std::string& lista_productos,
                                       const std::string& lista_sucursales, const DateTime& fini, const DateTime& ffin);
    TInfoCedula obtenerCED_Inventario(int empresaId, const std::string& lista_productos,
                                      const std::string& lista_sucursales, const DateTime& fini, const DateTime& ffin);
    TInfoCedula obtenerCED_CapacidadTotal(int empresaId, const std::string& lista_productos,
                                          const std::string& lista_sucursales, const DateTime& fini,
                                          const DateTime& ffin);

    // Cost-sheet adjustments.
    TablePtr obtenerAjustesCedula(int empresa, int sucursal, int periodo);
    void GuardaAjustes(const Dataset& ds);
    // Loads the company's adjustments of the year for the listed branches; getAjusteCedula then reads them.
    void CargaAjustesCedula(int empresa, int periodo, const std::string& listaSucursales);
    TAjusteCedula getAjusteCedula(int empresa, int sucursal, int producto, int mes, int periodo) const;

    // Purchase reports.
    Dataset obtenerListadoEmbarques(int empresaId, int sucursalId, int proveedorId, int usuarioId,
                                    const DateTime& fechaini, const DateTime& fechafin);
    Dataset obtenerRepFacturasPagadasPendientes(int empresaId, int sucursalId, int proveedorId, int productoId,
                                                int tipoFecha, const DateTime& fechaini, const DateTime& fechafin,
                                                const std::string& estado);

    // Invoice attachments: the rows naming the files the client keeps on its file server.
    std::string archAdjuntoSEL(int peEmpresa, int peSucursal, const std::string& peSerie, const std::string& peFolio);
    bool archAdjuntoINS(int peEmpresa, int peSucursal, const std::string& peSerie, const std::string& peFolio,
                        const std::string& peNomArchivo, int peUsuarioId, const std::string& peFecha);
    std::string archAdjuntoDEL(int peEmpresa, int peSucursal, const std::string& peSerie, const std::string& peFolio,
                               const std::string& peNomArchivo);
    std::string archAdjuntoGET(int peEmpresa, int peSucursal, const std::string& peSerie, const std::string& peFolio,
                               const std::string& peNomArchivo);

    // In process only, never published.
    int nextIdDocumentosCompras();
    // The date of the company's document; none when there is no such document.
    std::optional<Date> getFechaDocumento(int empresaId, int documentoId);
    std::string obtenerEstatusDoc(int empresa, int documento);
    // Open (saldo above 0) or settled (saldo 0) documents of tipo "C" or "A".
    Dataset obtenerDocumentosAplicacion(int empresa, int sucursal, int proveedor, const DateTime& fecha,
                                        bool abiertos, const std::string& tipo);
    // The refusal text when the stored charge no longer has the balance the client saw or is cancelled.
    std::string validarEstatusNDV(int documento, int empresa, int sucursal, const Currency& saldo);

    // One action-log row on this module's connection (the caller's transaction); branch 0 when null.
    void RegistraBitacora(const std::string& modulo, int empresaId, const Value& sucursalId, int documentoId,
                          const std::string& estatusAnterior, const std::string& estatusActual, int usuarioId,
                          const std::string& observaciones);
    // The invoice row of the company; line 1's product and the sum of the lines' IEPS.
    Dataset obtenerFactura(int facturaId, int empresaId, int& productoId, std::string& productoDescripcion,
                           double& ieps);

private:
    // The invoice behind a relation's charge takes the charge's status, logged from its stored one.
    // An empty status: "REL" when the charge is back to its amount, else "PAR".
    void mueveFacturaDelCargo(int empresa, int sucursal, int documento, const std::string& estatus, int usuario,
                              const std::string& observaciones);
    // Plans made for each statement's own arguments until the transaction ends.
    void planesPorLlamada();
    // The stored status under a row lock; a document missing from the company reads as no status at all.
    std::string estatusFacturaBloqueada(int empresa, int factura);
    std::string estatusRemisionBloqueada(int empresa, int remision);
    // The server name of the invoice's first attachment of that user's name; "" when there is none.
    std::string servidorDelAdjunto(int empresa, int sucursal, const std::string& serie, const std::string& folio,
                                   const std::string& nombre);
    // The adjustments CargaAjustesCedula loaded, by branch, product, month and year.
    std::map<std::tuple<int, int, int, int>, TAjusteCedula> ajustes_;
    void cambiaEstatus(int empresa, int usuario, int factura, const std::string& modulo, const std::string& estatusAnt,
                       const std::string& estatusNew, const std::string& observaciones);
};

}  // namespace zf::purchases
