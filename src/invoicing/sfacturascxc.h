// TdmSFacturasCxC: customer, global and advance invoices; the series, provider and concept lookups,
// the invoicing lookups and the stamping gateway exchange the invoicing routes share.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "db/definition.h"
#include "invoicing/factura33.h"
#include "invoicing/timbrado.h"
#include "invoicing/timbres.h"
#include "rpc/module.h"

namespace zf::db { class Pool; class Result; }
namespace zf::services { struct CFDIRequest; }

namespace zf::invoicing {

struct TInfoCliente {
    std::string NoCliente, RFC, RazonSocial, Calle, NumExt, NumInt, Colonia, Municipio, Ciudad, Estado, CP,
        Referencia, Pais, Email1, Email2, Email3, Contacto1, Contacto2, Telefono1, Telefono2, correo_facturacion,
        correo_facturacion_sucursal;
    bool Extranjero = false;
    std::string ClavePais, NumRegIdTrib;
};
struct TInfoEmisor {
    std::string calle, exterior, interior, colonia, municipio, entidad, pais, codigo_postal, proveedor_cfdi;
};
struct TInfoEmpresa {
    std::string usuario, password, pac;
};
struct TInfoEmpresaFacturacion {
    std::string rfc, nombre, regimen_fiscal, lugar_expedicion, email;
};
struct TInfoPAC {
    int pac_id = 0;
    std::string usuario, password;
};
struct TInfoDocCxC {
    int Id = 0, EmpresaId = 0, SucursalId = 0;
    std::string estatus;
};

// The receiver's fields both customer lookups share (from a row of cliente_id, rfc, razon_social, calle,
// numero_exterior, numero_interior, colonia, municipio, estado, pais, cp, correo_destino_facturacion,
// extranjero, clavepais, registro_identificacion_fiscal) and the customer's first two contacts.
void llenaInfoCliente(db::Connection& c, const db::Result& r, TInfoCliente& i, int empresa, int cliente);

// `Cadena` split at every `Delim`, nothing trimmed; an item that begins with a double quote is read
// quoted (a doubled quote inside stands for one). An empty text is an empty list; a trailing delimiter
// gives a last empty item.
std::vector<std::string> separarCadena(const std::string& Cadena, char Delim);

struct EmisionFactura;

// A priced line of a gateway document.
struct LineaCFDI {
    Currency importe, iva;
    double porc = 0, cantidad = 0, valorUnitario = 0;
    std::string claveprodserv, unidad, descripcion, claveunidad;
};
// The concepts and taxes of a gateway document from its priced lines and the header's amounts: one
// document transfer per positive rate, a zero transfer for lines at 0 %, retentions at the header's rate.
void impuestosGateway(TFactura33Comprobante& c, const std::vector<LineaCFDI>& lineas, const Currency& subtotal,
                      const Currency& iva, const Currency& retIva, const Currency& retIsr);

// Sales totals of a product, branch and period; the Cont_ figures stay 0 here.
struct TInfoFacturaGlobal {
    double ID_Litros = 0, ID_Importe = 0, ID_ImporteSIVA = 0, CXC_Litros = 0, CXC_Importe = 0, CXC_ImporteSIVA = 0,
           Cont_Litros = 0, Cont_Importe = 0, Cont_ImporteSIVA = 0;
};

// The memImpuestos record filter's rule: whether a tax row of `renglon` and `ambitoRenglon` passes.
bool aceptaImpuesto(bool filtraimpuestos, int renglonconcepto, const std::string& ambitoFiltro, int renglon,
                    std::string ambitoRenglon, bool propuesto);

class TdmSFacturasCxC final : public rpc::ServerModule {
public:
    explicit TdmSFacturasCxC(rpc::CallContext& ctx);
    ~TdmSFacturasCxC() override;

    void DSServerModuleCreate();

    int ObtenerPacFavorito(int empresa_id);
    std::string seriefavxproc(int empresa_id, int pac_id, const std::string& claveproc);
    std::string GetDatosPacSeries(int empresa_id, int pac_id);
    Dataset GetDatosEmpresa(int empresa_id);
    Dataset getDatosFacturaCliente(int documento_cxc_id);

    // Lookups: in process they read on this module's connection, inside its open transaction.
    TInfoCliente obtenerInfoCliente(int empresa, int cliente);
    TInfoCliente obtenerInfoClienteSucursal(int empresa, int cliente, int sucsocio_id);
    TInfoEmisor obtenerInfoEmisor(int empresa, int sucursal);
    TInfoEmpresa obtenerInfoEmpresa(int empresa);
    TInfoEmpresaFacturacion obtenerInfoEmpresaFacturacion(int empresa);
    TInfoPAC obtenerInfoPAC(int empresaId, int pacId, bool favorito);  // the password opened
    Dataset GetDatosPac(int empresa_id, int pac_id);                     // the password masked
    std::string obtenerParametro(int empresa, const std::string& clave);  // a secret opened
    std::string obtenerParametroVisible(int empresa, const std::string& clave);  // published: a secret masked
    std::string obtenerFormaPagoSAT(int empresaId, int formaPagoId);
    Dataset obtenerMPAsociados(int empresa, const std::string& lista_mp);
    Dataset obtenerMPdisponibles(int empresa, const std::string& lista_mp);
    int obtenerClaveSucursalFacturacion(int empresa, int sucursal);
    std::string obtenerHostFactVentas(int empresa);
    TInfoDocCxC obtenerInfoDoc(int idfac);
    Dataset obtenerInfoDoc_CteDoc(int idfac);
    TInfoCFDI obtieneInfoCFDI(const std::string& xml, int usuario_id);
    std::string obtieneMensajeCancelacion(const std::string& xml, int usuario_id);
    void RegistraBitacora(int empresa, int usuario, int documento, const std::string& modulo,
                          const std::string& estatusAnterior, const std::string& estatusActual,
                          const std::string& observaciones);

    // The invoice document of the gateway; the addenda switch is cleared by it.
    std::string getJSONFactura33_(const TFactura33& factura);
    // Posts a document to the company's gateway endpoint and reads the stamping reply.
    RespuestaTimbrado timbraGateway(int empresa, const std::string& endpoint, const std::string& json);

    // Customer invoice issue: the route of parameter PACFC; true when a covered document could no
    // longer be invoiced and nothing was stored.
    bool generarFactura33(const Bytes& renglones, const Bytes& strmDatosCFD, const Dataset& parametros,
                          const DateTime& fechaTrabajo, const std::string& sUUIDs);
    bool generarFacturaCOREJX33(const Bytes& renglones, const Bytes& strmDatosCFD, const Dataset& parametros,
                                const DateTime& fechaTrabajo);
    bool generarFacturaDIGIFACT33(const Bytes& renglones, const Bytes& strmDatosCFD, const Dataset& parametros,
                                  const DateTime& fechaTrabajo, const std::string& sUUIDs);
    // Advance-payment invoices: only the provider's route issues them.
    bool generarAnticipo33(const Bytes& renglones, const Bytes& strmDatosCFD, const Dataset& parametros,
                           const DateTime& fechaTrabajo);
    bool generarAnticipoDIGIFACT33(const Bytes& renglones, const Bytes& strmDatosCFD, const Dataset& parametros,
                                   const DateTime& fechaTrabajo);
    int ObtenerConceptoANT(int empresa);
    // Stores the documents of the company (every company's with 0) stamped and not stored.
    void completaPorGuardar(int empresa);

    // Cancellation of a customer invoice by the route of PACFC (docs/invoicing.md).
    void cancelarFactura33(int factura_id, int empresa_id, int usuario_id, int aplicativo, int psucursal_equivalencia,
                           const DateTime& fecha_trabajo, const std::string& uuid, const std::string& modulo,
                           const std::string& estatusAnterior, const std::string& estatusActual,
                           const std::string& estatusOrigen, const std::string& observaciones_bitacora,
                           bool CancelarXAcuse, const std::string& strXML);
    void cancelarFacturaDigifact33(int factura_id, int empresa_id, int usuario_id, int aplicativo,
                                   int psucursal_equivalencia, const DateTime& fecha_trabajo, const std::string& uuid,
                                   const std::string& modulo, const std::string& estatusAnterior,
                                   const std::string& estatusActual, const std::string& estatusOrigen,
                                   const std::string& observaciones_bitacora, bool CancelarXAcuse,
                                   const std::string& strXML);
    void cancelarFacturaCoreJX33(int factura_id, int empresa_id, int usuario_id, int aplicativo,
                                 int psucursal_equivalencia, const DateTime& fecha_trabajo, const std::string& uuid,
                                 const std::string& modulo, const std::string& estatusAnterior,
                                 const std::string& estatusActual, const std::string& estatusOrigen,
                                 const std::string& observaciones_bitacora);
    void cancelarFacturaGeneral(int factura_id, int empresa_id, int usuario_id, const DateTime& fecha_trabajo,
                                const std::string& uuid, const std::string& modulo,
                                const std::string& estatusAnterior, const std::string& estatusActual,
                                const std::string& estatusOrigen, const std::string& observaciones_bitacora);
    // The credit note copied from an invoice, in the caller's transaction; returns its key.
    int GuardaNotaCreditoXCancelacionFactura(int empresaId, int facturaId, int usuario_id, int sucursal_equivalencia,
                                             bool esFacturaGlobal);
    // The gateway document of the egreso note that cancels an invoice.
    std::string obtenerFacturaXCancelar33(int empresa_id, int factura_id, int aplicativo, int psucursal_equivalencia,
                                          const std::string& uuid);
    void cancelarComprobantePago(const TFactura33Cancelar& facturaCancelar33, int empresa_id, int aplicacion_id);

    // Credit notes as the client put them together, and stored PDFs.
    void RegistraNotaCredito(const Dataset& encabezado, const Dataset& detalle, const DateTime& fechaTrabajo);
    void GuardaPDF(int factura, const std::string& pdf, int usuario_id);
    void GuardaPDFGlobal(int factura, const std::string& pdf);

    int ObtenerConceptoFAC(int empresa);
    bool cargaConectorCore(int empresa_id);
    db::Connection& conexionCore();  // the stations core database, as cargaConectorCore left it

    // The lists of the invoice screens; a filter of 0 or less does not filter.
    Dataset obtenerFacturasClientes(int empresa, int sucursal, int cliente, int sucsocio_id, const DateTime& fechaIni,
                                    const DateTime& fechaFin);
    Dataset obtenerFacturasClientesNotas(int empresa, int sucursal, int cliente, const DateTime& fechaIni,
                                         const DateTime& fechaFin);
    Dataset obtenerFacturasGenerales(int empresa, int sucursal, int cliente, int sucsocio_id, const DateTime& fechaIni,
                                     const DateTime& fechaFin);
    Dataset obtenerFacturasGeneralesDetalle(int empresa, int sucursal, int cliente, const DateTime& fechaIni,
                                            const DateTime& fechaFin);
    Dataset obtenerFacturasGlobales(int empresa, int sucursal, int cliente, const DateTime& fechaIni,
                                    const DateTime& fechaFin);
    Dataset obtenerInfofactura(int empresa_id, int factura_id);
    Dataset obtenerInfofacturaDetalle(int empresa_id, int factura_id);
    // One credit line that discounts what is still open on the invoice.
    Dataset obtenerInfofacturaDetalleDescto(int empresa_id, int factura_id, const std::string& claveprod);
    Dataset obtenerImportesAplicadosNotaCredito(int empresa_id, int documento_rel);

    // Global-invoice figures, notes waiting for an invoice, an invoice's balance and status.
    TInfoFacturaGlobal ObtenerVentas(int empresa_id, int sucursal_id, int producto_id, const DateTime& fechaIni,
                                     const DateTime& fechaFin);
    void obtenerInfoFacturacionGlobal(int empresaId, int sucursalId, int productoId, int mes, int anio,
                                      double& ID_Litros, double& ID_Importe, double& ID_ImporteSIVA,
                                      double& CXC_Litros, double& CXC_Importe, double& CXC_ImporteSIVA,
                                      double& Cont_Litros, double& Cont_Importe, double& Cont_ImporteSIVA);
    Dataset obtenerPreciosfacturacionPeriodo(int empresaId, int sucursalId, int productoId, int mes, int anio);
    Dataset obtenerDetalleFacturaGlobal(int empresaId, int sucursalId, int productoId, const DateTime& fechaCorte);
    bool obtenerCalculosFacturaGlobal(int facturaGlobalId, double& IDLitros, double& IDImporteSIVA, double& IDImporte,
                                      double& CXCLitros, double& CXCImporteSIVA, double& CXCImporte,
                                      double& ContLitros, double& ContImporteSIVA, double& ContImporte,
                                      double& SubtLitros, double& SubtImporteSIVA, double& SubtImporte,
                                      double& AjusteLitros, double& AjusteImporteSIVA, double& AjusteImporte,
                                      double& TotalLitros, double& TotalImporteSIVA, double& TotalImporte,
                                      double& PrecioUnitario);
    std::string obtenerImportesFacturaGlobal(int estacion_cve, const DateTime& fecha, const std::string& producto_desc,
                                             double ImporteFactura);
    Dataset obtenerNotasPendientesPorFacturar(int cliente_id, int empresa_id, int sucsocio_id,
                                              const DateTime& fecha_trabajo, const std::string& vOrigen);
    double obtenerSaldoFactura(int empresa_id, int factura_id);
    std::string obtenerEstatusFactura(int fac);

    bool filtraimpuestos = false;
    std::string ambito;
    int renglonconcepto = 0;
    bool blnAddendaFactura = false;

private:
    bool primeraFase(const DataSource& parametros, const Bytes& renglones, const DateTime& fechaTrabajo,
                     EmisionFactura& e);
    [[noreturn]] void sinTimbre(const timbres::PorGuardar& t, const std::string& causa);
    void terceraFase(const timbres::PorGuardar& t);
    void timbraProveedor(EmisionFactura& e, const services::CFDIRequest& req);
    void insertaLineas(const DataSource& lineas, const std::string& tabla, const std::string& llave, int id,
                       const std::string& estatus, int ndpuf, EmisionFactura& e);
    void guarda(const timbres::PorGuardar& t);
    void deshazFactura(const timbres::PorGuardar& t);
    void guardaFactura(const timbres::PorGuardar& t);
    void deshazAnticipo(const timbres::PorGuardar& t);
    void guardaAnticipo(const timbres::PorGuardar& t);
    struct FacturaXCancelar;
    FacturaXCancelar revisaCancelacion(int empresa, int factura, const std::string& estatusAnterior,
                                       const char* cambiado);
    void aplicaCancelacion(const timbres::PorGuardar& t);
    void deshazCancelacion(const timbres::PorGuardar& t);
    [[noreturn]] void sinCancelar(const timbres::PorGuardar& t, const std::string& causa);
    void terminaCancelacion(const timbres::PorGuardar& t);
    void guardaCancelacionPago(const timbres::PorGuardar& t);
    // The company's receivable concept `concepto`, refreshed or created.
    int conceptoCredito(int empresa, const char* concepto, const char* descripcion, const char* tipo,
                        const char* polizaCxc);

    db::ConnectionDefinition core_;
    std::unique_ptr<db::Pool> corePool_;
    std::unique_ptr<db::Connection> coreConn_;
};

}  // namespace zf::invoicing
