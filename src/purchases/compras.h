// TdmCompras: supplier fuel and service invoices, their import, status changes and CFDI XML.
#pragma once
#include <optional>
#include <string>

#include "core/value.h"
#include "rpc/module.h"

namespace zf::purchases {

// The statements of obtenerFacturas and obtenerFacturasPmx, for the benchmark that runs them straight
// through libpq beside the calls.
const std::string& sentenciaFacturas();
const std::string& sentenciaFacturasPmx();
// The statement of obtenerAplicaciones, for the same benchmark.
const std::string& sentenciaAplicaciones();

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
    // The stored status under a row lock; a document missing from the company reads as no status at all.
    std::string estatusFacturaBloqueada(int empresa, int factura);
    std::string estatusRemisionBloqueada(int empresa, int remision);
    void cambiaEstatus(int empresa, int usuario, int factura, const std::string& modulo, const std::string& estatusAnt,
                       const std::string& estatusNew, const std::string& observaciones);
};

}  // namespace zf::purchases
