// TdmSFacturasCxC: customer, global and advance invoices; the series, provider and concept lookups,
// the invoicing lookups and the stamping gateway exchange the invoicing routes share.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "db/definition.h"
#include "invoicing/factura33.h"
#include "invoicing/timbrado.h"
#include "invoicing/timbres.h"
#include "rpc/module.h"

namespace zf::db { class Pool; class Result; }
namespace zf::services { struct CFDIRequest; struct DatosCFDI; struct ConceptoCFDI; struct ReceptorCFDI; }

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

// The receiver lookups of the invoicing and receivables modules, on the caller's connection and inside its
// transaction, which they never roll back; each module puts its own prefix on a failure. Nothing found
// reads as empty texts. Names and places come accent-repaired and cut: the customer's name and its
// places as the module gives.
struct FormaCliente {
    int nombre = 350, lugar = 100;  // widths of the name and of the municipality, state and country
    bool razonObligada = false;     // a missing business name empties the whole name
};
TInfoCliente infoCliente(db::Connection& c, int empresa, int cliente, const FormaCliente& forma);
// The customer branch as receiver: `correo_facturacion_sucursal` is the branch's e-mail as stored.
TInfoCliente infoClienteSucursal(db::Connection& c, int empresa, int cliente, int sucsocio_id);

// The stamping lookups TdmSMovimientosCredito makes alike, on the caller's connection and inside its
// transaction; each module puts its own prefix on a failure. Nothing found reads as empty texts and 0.
TInfoPAC infoPAC(db::Connection& c, const Settings& s, int empresa, int pac, bool favorito);  // the password opened
TInfoEmpresaFacturacion infoEmpresaFacturacion(db::Connection& c, int empresa);
std::string formaPagoSAT(db::Connection& c, int empresa, int formaPago);  // the active method's SAT key
int claveSucursalFacturacion(db::Connection& c, int empresa, int sucursal);

// `Cadena` split at every `Delim`, nothing trimmed; an item that begins with a double quote is read
// quoted (a doubled quote inside stands for one). An empty text is an empty list; a trailing delimiter
// gives a last empty item.
std::vector<std::string> separarCadena(const std::string& Cadena, char Delim);


// Parameters NDPUF (an integer from -20 to 20) and IVA (a number), read or refused.
int decimalesNDPUF(const std::string& t);
double numeroIVA(const std::string& t);
std::string reemplaza(std::string s, char de, char a);

// The stamp's values as the provider's answer gives them (its JSON text in a stamping record); a
// folio that is no integer raises.
struct Sello {
    std::string serie, folio, uuid, version;
    int folioEntero = 0;
};
Sello sello(const std::string& respuesta);

// A priced line of a gateway document.
struct LineaCFDI {
    Currency importe, iva;
    double porc = 0, cantidad = 0, valorUnitario = 0;
    std::string claveprodserv, unidad, descripcion, claveunidad;
};
// A stored line read back for a gateway document: a row of subtotal, iva, porc_iva, cantidad, unit value,
// claveprodserv, claveunidadmedida and descripcion.
LineaCFDI lineaCFDI(const db::Result& l, size_t i);
// The concepts and taxes of a gateway document from its priced lines and the header's amounts: one
// document transfer per positive rate, a zero transfer for lines at 0 %, retentions at the header's rate.
void impuestosGateway(TFactura33Comprobante& c, const std::vector<LineaCFDI>& lineas, const Currency& subtotal,
                      const Currency& iva, const Currency& retIva, const Currency& retIsr);

// Sales totals of a product, branch and period; the Cont_ figures stay 0 here.
struct TInfoFacturaGlobal {
    double ID_Litros = 0, ID_Importe = 0, ID_ImporteSIVA = 0, CXC_Litros = 0, CXC_Importe = 0, CXC_ImporteSIVA = 0,
           Cont_Litros = 0, Cont_Importe = 0, Cont_ImporteSIVA = 0;
};

// What the first phase leaves for the route: the priced lines, the lookups and the record's data.
struct EmisionFactura {
    using Linea = LineaCFDI;
    int empresa = 0;
    std::string host, serie, notas, mensajePDF, formaPago;
    std::vector<Linea> lineas;
    TInfoCliente cliente;
    TInfoEmpresaFacturacion emisor;
    TInfoPAC pac;
    timbres::PorGuardar t;
};

// The pieces every route's document shares. A gateway header: version 3.3, folio "0", MXN at 1, now.
void comprobanteGateway(TFactura33Comprobante& c, const std::string& serie, const std::string& formaPago,
                        double subtotal, double total, const std::string& tipo, const std::string& metodoPago,
                        const std::string& lugar);
// The provider's login and header: MXN at 1, no discount, now.
services::DatosCFDI& datosProveedor(services::CFDIRequest& req, const TInfoPAC& pac, const std::string& serie,
                                    const std::string& formaPago, double subtotal, double total,
                                    const std::string& tipo, const std::string& metodoPago, const std::string& lugar);
// A priced line as a concept of either route, without its taxes.
TFactura33Concepto conceptoGateway(const LineaCFDI& l);
services::ConceptoCFDI conceptoProveedor(const LineaCFDI& l);
// The provider's receiver: a foreign customer under the generic foreign RFC, the branch's e-mails joined by ":".
void receptorProveedor(services::ReceptorCFDI& rc, const TInfoCliente& c);

// The nineteen figures of a global invoice's "|"-separated list, checked (each a plain decimal number);
// fewer raise, later ones are ignored.
std::vector<std::string> figurasCalculo(const std::string& lista);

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
    bool completaRepetida(int empresa, const std::string& tipo, const std::string& solicitud);

    // Global invoices: the month's public sales of one product and branch, by the route of PACFC; the
    // result is false whenever the call completes.
    bool generarFacturaGlobal33(const Bytes& renglones, const Bytes& strmDatosCFD, const Dataset& parametros,
                                const std::string& producto_des, const std::string& ListaValoresCalculos,
                                const DateTime& fechaFacturacion);
    bool generarFacturaGlobalCoreJX33(const Bytes& renglones, const Bytes& strmDatosCFD, const Dataset& parametros,
                                      const std::string& producto_des, const std::string& ListaValoresCalculos,
                                      const DateTime& fechaFacturacion);
    bool generarFacturaGlobalDigifact33(const Bytes& renglones, const Bytes& strmDatosCFD, const Dataset& parametros,
                                        const std::string& producto_des, const std::string& ListaValoresCalculos,
                                        const DateTime& fechaFacturacion);
    std::string getJSONFacturaGlobal33_(const TFactura33& factura);
    // The provider's PDF of a stamped CFDI in Base64 (76-character lines), "" when it has none.
    std::string GenerarPDF_DIGIFACT33(int empresa_id, int pac_id, const std::string& uuid);
    // Cancellation of a global invoice: an egreso note related "01", stamped by the route of PACFC.
    void cancelarFacturaGlobal33(int factura_id, int empresa_id, int usuario_id, int idAplicativo,
                                 int psucursal_equivalencia, const DateTime& fecha_trabajo, const std::string& uuid,
                                 const std::string& modulo, const std::string& estatusActual,
                                 const std::string& observaciones_bitacora);
    void cancelarFacturaGlobalJXCore33(int factura_id, int empresa_id, int usuario_id, int idAplicativo,
                                       int psucursal_equivalencia, const DateTime& fecha_trabajo,
                                       const std::string& uuid, const std::string& modulo,
                                       const std::string& estatusActual, const std::string& observaciones_bitacora);
    void cancelarFacturaGlobalDigifact33(int factura_id, int empresa_id, int usuario_id, int idAplicativo,
                                         int psucursal_equivalencia, const DateTime& fecha_trabajo,
                                         const std::string& uuid, const std::string& modulo,
                                         const std::string& estatusActual, const std::string& observaciones_bitacora);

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
    // The record filter of the tax-row table, on the sender's current (first) row; a fresh instance has no
    // filter set, so a remote call accepts.
    void memImpuestosFilterRecord(const Dataset& DataSet, bool& Accept);
    Dataset obtenerNotasPendientesPorFacturar(int cliente_id, int empresa_id, int sucsocio_id,
                                              const DateTime& fecha_trabajo, const std::string& vOrigen);
    double obtenerSaldoFactura(int empresa_id, int factura_id);
    std::string obtenerEstatusFactura(int fac);

    // The legacy invoicing service's CFDI 3.2 route (host_fact_ventas): issue and cancellation of customer
    // and global invoices, in the stamping phases.
    bool generarFactura(const Bytes& renglones, const Bytes& strmDatosCFD, const std::string& listaDocumentos,
                        int cliente_id, int empresa_id, int sucursal_id, int condicion_pago_id, int estatus_cfdi_id,
                        int concepto_credito_id, int folio, int usuario_id, int cliente_sucursal_id,
                        const DateTime& fecha_captura, const DateTime& fecha_vencimiento, const std::string& serie,
                        const std::string& concepto, const std::string& observaciones, const std::string& estatus,
                        const std::string& modulo, const std::string& estatusAnterior,
                        const std::string& estatusActual, const Currency& subtotal, const Currency& importe,
                        const Currency& iva, const Currency& ret_ieps, const Currency& ret_iva,
                        const Currency& ret_isr, bool detallaNotas, const std::string& lista_metodos_pago_id,
                        const std::string& email);
    bool generarFacturaGlobal(const Bytes& renglones, const Bytes& strmDatosCFD, int cliente_id, int empresa_id,
                              int sucursal_id, int producto_id, int condicion_pago_id, int estatus_cfdi_id,
                              int concepto_credito_id, int folio, int usuario_id, int cliente_sucursal_id,
                              const DateTime& fecha_captura, const DateTime& fecha_vencimiento,
                              const std::string& serie, const std::string& concepto,
                              const std::string& observaciones, const DateTime& fechaFacturacion,
                              const std::string& modulo, const std::string& estatusAnterior,
                              const std::string& estatusActual, const Currency& subtotal, const Currency& importe,
                              const Currency& iva, const Currency& ret_ieps, const Currency& ret_iva,
                              const Currency& ret_isr, const std::string& producto_des,
                              const std::string& ListaValoresCalculos, const std::string& lista_metodos_pago_id);
    void cancelarFactura(int factura_id, int empresa_id, int usuario_id, const DateTime& fecha_trabajo,
                         const std::string& uuid, const std::string& modulo, const std::string& estatusAnterior,
                         const std::string& estatusActual, const std::string& estatusOrigen,
                         const std::string& observaciones_bitacora);
    void cancelarFacturaGlobal(int factura_id, int empresa_id, int usuario_id, const DateTime& fecha_trabajo,
                               const std::string& uuid, const std::string& modulo,
                               const std::string& observaciones_bitacora, const std::string& estatusActual);
    bool existeFacturaGlobal(int EmpresaId, int sucursalId, int productoId, int Anio, int Mes);

    // Stored XML and PDF: the gateway's documents of a UUID, the legacy service's PDF (kept once fetched),
    // the cancellation acknowledgement, and whether the CFDI 3.2 period is still open.
    std::string obtenerXMLCore(const std::string& rfc, const std::string& userid, const std::string& password,
                               const std::string& UUID, int empresa, int sucursal);
    std::string obtenerPDFCore(const std::string& rfc, const std::string& userid, const std::string& password,
                               const std::string& UUID, int empresa_id, int SucursalEquivalencia);
    std::string obtenerFacturaPDF(int empresa, int sucursalId, int factura, const std::string& serie,
                                  const std::string& folio, const std::string& filepath, int usuarioId);
    std::string obtenerFacturaGlobalPDF(int empresa, int sucursalId, int factura, const std::string& serie,
                                        const std::string& folio, const std::string& filepath, int usuarioId);
    std::string obtienePDF_WS(int empresa, const std::string& usuario, const std::string& contrasena,
                              const std::string& serie, const std::string& folio, const std::string& filePath,
                              int usuario_id);
    std::string ObtenerXMLAcuse(int factura_id);
    bool VigenciaFactura32();

    bool filtraimpuestos = false;
    std::string ambito;
    int renglonconcepto = 0;
    bool blnAddendaFactura = false;

private:
    bool primeraFase(const DataSource& parametros, const Bytes& renglones, const DateTime& fechaTrabajo,
                     EmisionFactura& e);
    [[noreturn]] void sinTimbre(const timbres::PorGuardar& t, const std::string& causa);
    void terceraFase(const timbres::PorGuardar& t);
    void timbraProveedor(EmisionFactura& e, const services::CFDIRequest& req, const char* separador = "-");
    void timbraGatewayFase(EmisionFactura& e, const std::string& documento);
    // Phase 1 of a global invoice, committed with its record; `solicitud` builds the request from `e`
    // and returns the text its digest is taken of.
    void primeraFaseGlobal(const DataSource& parametros, const Bytes& renglones, const std::string& producto_des,
                           const std::string& ListaValoresCalculos, const DateTime& fechaFacturacion, bool proveedor,
                           EmisionFactura& e, const std::string& pedido,
                           const std::function<std::string()>& solicitud);
    void deshazFacturaGlobal(const timbres::PorGuardar& t);
    void guardaFacturaGlobal(const timbres::PorGuardar& t);
    // Phase 1 of a global invoice's cancellation, committed; `documento` gives the request of the note.
    timbres::PorGuardar primeraFaseCancelacionGlobal(int factura_id, int empresa_id, int usuario_id,
                                                     int psucursal_equivalencia, const DateTime& fecha_trabajo,
                                                     const std::string& uuid, const std::string& estatusActual,
                                                     const std::function<std::string(int nota)>& documento);
    std::string obtenerFacturaGlobal33XCancelar(int empresa_id, int factura_id, int idAplicativo,
                                                int psucursal_equivalencia, const std::string& uuid);
    void aplicaCancelacionGlobal(const timbres::PorGuardar& t);
    bool revisaCubiertos(int empresa, int sucursal, int cliente, const std::vector<int32_t>& ids, db::Result& docs,
                         std::string& previos);
    std::string cubreDocumentos(int facId, const db::Result& docs, const std::string& estatus, int empresa,
                                const Date& fecha, const std::vector<std::string>* docref);
    void guardaCalculos(int facId, int empresa, int sucursal, const std::vector<std::string>& figuras);
    // Phases 2 and 3 of a legacy issue, from the committed record `t` and the request's parts.
    void timbraCFD32(timbres::PorGuardar& t,
                     const std::function<std::string(const std::string& usuario, const std::string& clave)>& genera,
                     const TInfoEmpresa& login);
    std::string cancelaCFD32(const std::string& host, const TInfoEmpresa& login, const std::string& uuid);
    std::string pdfGuardado(const char* tabla, const char* llave, int empresa, int factura, const std::string& serie,
                            const std::string& folio, const std::string& filepath, bool global);
    std::string documentoCore(const char* metodo, const char* endpoint, const char* miembroUUID,
                              const std::string& rfc, const std::string& userid, const std::string& UUID,
                              int empresa, int sucursal);
    void insertaLineas(const DataSource& lineas, const std::string& tabla, const std::string& llave, int id,
                       const std::string& estatus, int ndpuf, EmisionFactura& e);
    void guarda(const timbres::PorGuardar& t);
    void deshazFactura(const timbres::PorGuardar& t);
    void guardaFactura(const timbres::PorGuardar& t);
    void deshazAnticipo(const timbres::PorGuardar& t);
    void guardaAnticipo(const timbres::PorGuardar& t);
    struct FacturaXCancelar {
        int documento = 0, pacId = 0;
        std::string uuid;
    };
    FacturaXCancelar revisaCancelacion(int empresa, int factura, const std::string& estatusAnterior,
                                       const char* cambiado);
    void aplicaCancelacion(const timbres::PorGuardar& t);
    void deshazCancelacion(const timbres::PorGuardar& t);
    [[noreturn]] void sinCancelar(const timbres::PorGuardar& t, const std::string& causa);
    void terminaCancelacion(const timbres::PorGuardar& t);
    bool completaCancelacion(int empresa, const char* tipo, int documento, const std::string& uuid);
    void timbraNotaGateway(timbres::PorGuardar& t, const std::string& host, const std::string& documento, bool core);
    void guardaCancelacionPago(const timbres::PorGuardar& t);
    // The company's receivable concept `concepto`, refreshed or created.
    int conceptoCredito(int empresa, const char* concepto, const char* descripcion, const char* tipo,
                        const char* polizaCxc);

    db::ConnectionDefinition core_;
    std::unique_ptr<db::Pool> corePool_;
    std::unique_ptr<db::Connection> coreConn_;
};

}  // namespace zf::invoicing
