// TdmCompras: supplier fuel and service invoices, their import, status changes and CFDI XML.
#pragma once
#include <string>

#include "core/value.h"
#include "rpc/module.h"

namespace zf::purchases {

// The statements of obtenerFacturas and obtenerFacturasPmx, for the benchmark that runs them straight
// through libpq beside the calls.
const std::string& sentenciaFacturas();
const std::string& sentenciaFacturasPmx();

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

    // In process only, never published.
    // One action-log row on this module's connection (the caller's transaction); branch 0 when null.
    void RegistraBitacora(const std::string& modulo, int empresaId, const Value& sucursalId, int documentoId,
                          const std::string& estatusAnterior, const std::string& estatusActual, int usuarioId,
                          const std::string& observaciones);
    // The invoice row of the company; line 1's product and the sum of the lines' IEPS.
    Dataset obtenerFactura(int facturaId, int empresaId, int& productoId, std::string& productoDescripcion,
                           double& ieps);

private:
    void cambiaEstatus(int empresa, int usuario, int factura, const std::string& modulo, const std::string& estatusAnt,
                       const std::string& estatusNew, const std::string& observaciones);
};

}  // namespace zf::purchases
