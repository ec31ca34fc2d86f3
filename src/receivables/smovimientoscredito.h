// TdmSMovimientosCredito: receivable documents, their queries, the closing checks and the module's own
// stamping lookups. Capabilities added later live in smovimientoscredito_<capability>.cpp.
//
// Transaction rule: a writing method opens a db::Transaction on db(); it owns (commits, rolls back) the
// transaction only when none was open, so a method called by another of the same instance joins the
// caller's transaction and the outermost caller decides.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/value.h"
#include "invoicing/sfacturascxc.h"
#include "invoicing/factura33.h"
#include "invoicing/timbrado.h"
#include "invoicing/timbres.h"
#include "rpc/module.h"

namespace zf::services {
struct CFDIRequestComplementoDePago;
}

namespace zf::receivables {

// A document's header as the cancellation reads it; zeros and empty texts when it does not exist.
struct TInfoDocCxC {
    int Id = 0, EmpresaId = 0, SucursalId = 0;
    std::string estatus;
    int sucursal_sis = 0, cliente_id = 0, concepto_credito_id = 0;
    Currency importe;
};

// The company's mail connection, from its EM* parameters; the password opened for the connection only.
struct TInfoConexionCorreo {
    std::string Host, usuario, password;
    int puerto = 0;
    std::string EmisorNombre, EmisorCorreo;
    int tiempoEspera = 0;
};

// The gateway's replies: a stamp (its "xml" decoded, with its UUID) or an accepted cancellation; anything
// else raises `pre` and the reason.
invoicing::RespuestaTimbrado leeTimbradoGateway(const std::string& body, const std::string& pre);
void leeCancelacionGateway(const std::string& body, const std::string& pre);

using invoicing::TInfoCFDI;
using invoicing::TInfoCliente;
using invoicing::TInfoEmpresaFacturacion;
using invoicing::TInfoPAC;

class TdmSMovimientosCredito final : public rpc::ServerModule {
public:
    using ServerModule::ServerModule;

    void DSServerModuleCreate();

    // Action log and keys, in the caller's transaction.
    void RegistraBitacora(const std::string& modulo, int EmpresaId, int documentoId,
                          const std::string& estatusAnterior, const std::string& estatusActual, int usuarioId,
                          const std::string& observaciones);
    int nextIdDocumentosCxC();

    // Queries and fiscal lookups; the plain listings are declared as data at registration.
    std::string obtenerEstatusDoc(int EmpresaId, int documentoId);
    std::string obtenerEstatusDocumento(int EmpresaId, int documentoId, std::string& estatusCancelacion);
    std::string recuperaxmldocto(int id);
    std::string RecuperarXMLComprobante(int idAplicacion);
    void actualizaxmldocto(int id, const Bytes& pxml, const std::string& cfd_version, const std::string& uuid,
                           const std::string& clavemetodopago);

    // Closing checks.
    bool ExistenCierres(int empresa);
    bool PermitirCapturasDespuesCierre(int empresa);
    bool ValidaFechaMovimientoCxC(const DateTime& fechaValidar, const DateTime& fechaCorteCXC,
                                  bool PermCaptMesAntSinCierre);
    std::string ValidaCapturasCierre(int EmpresaId, int documentoId, const DateTime& fecha);

    // Stamping lookups: they read on this module's connection, inside its open transaction.
    TInfoEmpresaFacturacion obtenerInfoEmpresaFacturacion(int empresa);
    int obtenerClaveSucursalFacturacion(int empresa, int sucursal);
    TInfoCliente obtenerInfoCliente(int empresa, int cliente);
    TInfoCliente obtenerInfoClienteSucursal(int empresa, int cliente, int sucsocio_id);
    TInfoPAC obtenerInfoPAC(int empresaId, int pacId, bool favorito);  // the password opened, never published
    std::string obtenerParametro(int empresa, const std::string& clave);  // a secret opened, never published
    TInfoCFDI obtieneInfoCFDI(const std::string& xml, int usuario_id);
    std::string obtenerFormaPagoSAT(int empresaId, int formaPagoId);
    Dataset obtenerSucursalesClientes();

    // Capture, edit and import (smovimientoscredito_captura.cpp).
    void RegistraMovimiento(const Dataset& ds, int usuarioId);
    void ActualizaMovimiento(const Dataset& ds, int usuarioId, int documentoId);
    void ImportarMovtosCredito(const Dataset& dsDoctos, int UsuarioID, int empresaID, int SucursalID, double IVA);
    Dataset ObtenerEstructuraDoctosCXC();
    bool ExisteUUID(int pempresa, const std::string& pUUID);
    void actualizaDuplicadosFACT();
    bool getConceptoFacturable(int empresa, int documento);  // not published

    // Cancellation and cancellation requests (smovimientoscredito_cancelacion.cpp).
    void SolicitudCancelacionDocumento(const std::string& modulo, int EmpresaId, int SucursalId, int documentoId,
                                       const std::string& estatus_anterior, const std::string& estatus_siguiente,
                                       const std::string& estatusCancelacion, int usuarioId,
                                       const std::string& observaciones, const std::string& clienteDescripcion,
                                       const std::string& doctoRef, const std::string& doctoMonto,
                                       const std::string& EnviarSolicitud);
    void AsignaEstatusSolicitudCancelacion(const std::string& modulo, int EmpresaId, int SucursalId, int documentoId,
                                           const std::string& estatus_anterior, const std::string& estatus_siguiente,
                                           const std::string& estatusCancelacion, int usuarioId,
                                           const std::string& observaciones);
    std::string cancelarDocto(int documento_cxc_id, const DateTime& fechaTrabajo, int usuarioId);
    // Not published.
    void EnviarNotificacionCancelacion(int documento, const std::string& estAnt, const std::string& EstSig,
                                       const std::string& value, int empresa, int sucursal, int usuarioId,
                                       const std::string& clienteDescripcion, const std::string& doctoRef,
                                       const std::string& doctoMonto, const std::string& observaciones);
    TInfoDocCxC obtenerInfoDoc(int documentoId);
    TInfoConexionCorreo obtenerInfoConexionCorreo(int empresa);

    // Export of credits and cancellations to the station system (smovimientoscredito_envio.cpp).
    std::string envioAbonosCancelacionesTnvl(int empresa_id, int sucursal_id, const Dataset& envioAC,
                                             bool moduloDemanda);
    void guardaAbonosCancelacionesTnvl(int empresa_id, int sucursal_id, const Dataset& envioAC, bool enviados,
                                       const DateTime& fecha);
    std::string GetSOEquivalencia(int empresa_id, int sucursal_id, const std::string& tabla, const std::string& id,
                                  bool equivalenciaSO);
    bool getConceptoCredImportaTnvl(int empresa_id, int concepto_credito_id);
    Dataset getEnvioACTnvl(int empresa_id, int sucursal_id, const DateTime& fecha_ini, const DateTime& fecha_fin);
    // Not published.
    void actualizaAbonosCancelacionesTnvl(const DataSource& envioAC, bool enviados);
    bool getExisteDoctoEnEnvios(int empresa_id, int documento_cxc_id);
    // The outbox: capture and cancellation queue their movements in their transaction; the method that
    // owns that transaction calls enviaPendientesTnvl after its commit, and the movements queued for
    // sending at once are uploaded and marked sent. A failure leaves them queued.
    void encolaEnvioTnvl(int empresa, int sucursal_sis, const std::string& cliente_id, const std::string& movimiento,
                         const Currency& importe, int documento, bool enviarAlConfirmar);
    void enviaPendientesTnvl();

    // Invoicing lookups (smovimientoscredito_comprobantes.cpp).
    int ObtenerPacFavorito(int empresa_id);
    std::string seriefavxproc(int empresa_id, int pac_id, const std::string& claveproc);
    Dataset obtenerDoc(int EmpresaId, int documentoId);  // not published
    std::string GetEquivalenciaXML(const std::string& xSQL);
    Dataset base_previofmasiva();
    Dataset base_previodetfmasiva();

    // Payment receipts (smovimientoscredito_comprobantes.cpp).
    std::string GeneraComprobantePago(const Dataset& ds_Cargo, const Dataset& ds_Abono, int empresa_id, int cliente_id,
                                      int sucursal_id, int _idaplicativo, int aplicacion_id, int cliente_sucursal_id,
                                      bool con_doctoRelacionado, bool con_cfdiRelacionado, int sucursal_equivalencia);
    std::string GeneraComprobantePagoCOREJX33(const Dataset& ds_Cargo, const Dataset& ds_Abono, int empresa_id,
                                              int cliente_id, int sucursal_id, int _idaplicativo, int aplicacion_id,
                                              int cliente_sucursal_id, bool con_doctoRelacionado,
                                              bool con_cfdiRelacionado, int sucursal_equivalencia);
    std::string GeneraComprobantePagoDIGIFACT33(const Dataset& ds_Cargo, const Dataset& ds_Abono, int empresa_id,
                                                int cliente_id, int sucursal_id, int _idaplicativo, int aplicacion_id,
                                                int cliente_sucursal_id, bool con_doctoRelacionado,
                                                bool con_cfdiRelacionado, int sucursal_equivalencia);
    Dataset ExisteComprobantePago(int aplicacion_id);
    Dataset obtenerDocumentosxAplicar(int empresa_id, int sucursal_id, int cliente_id, int sucsocio_id,
                                      const DateTime& fecha, const std::string& tipo);
    std::string getJSONComprobante33_(const invoicing::TFactura33& factura, bool con_doctoRelacionado,
                                      bool con_cfdiRelacionado);  // not published
    // Cancels the application's active receipt; the caller's transaction (the unapplication's) must be open.
    void cancelarComprobantePago(const invoicing::TFactura33Cancelar& facturaCancelar33, int empresa_id,
                                 int aplicacion_id, int sucursal_equivalencia);
    void cancelarComprobantePagoCoreJX(const invoicing::TFactura33Cancelar& facturaCancelar33, int empresa_id,
                                       int aplicacion_id, int sucursal_equivalencia);
    void cancelarComprobantePagoDigifact(const invoicing::TFactura33Cancelar& facturaCancelar33, int empresa_id,
                                         int aplicacion_id, int sucursal_equivalencia);
    std::string getJSONComprobanteCancelacion33_(const invoicing::TFactura33Cancelar& factura);
    // Cancels f._uuid through a route ("COREJX" or "DIGIFACT"); the acknowledgement (the gateway's reply, the
    // provider's), or raises: the gateway's failures as CR LF, `pre` and the reason; the provider's refusal as
    // its code, " - " and its text.
    std::string cancelaCFDI(const std::string& ruta, const std::string& host,
                            const invoicing::TFactura33Cancelar& f, const std::string& pre);
    // The cancellation of a receipt or a note through `ruta`: `abre` gives its record (pending, or one an
    // earlier call acknowledged and could not store); the service is asked only when it holds no
    // acknowledgement yet, a refusal drops the pending record, and `guarda` stores the kept one.
    // The cancellation the company's PACFC names ("COREJX" or "DIGIFACT"); any other is refused.
    void cancelaSegunPac(int empresa, const std::function<void()>& coreJX, const std::function<void()>& digifact);
    void cancelaConAcuse(const std::string& ruta, const invoicing::TFactura33Cancelar& f, int empresa,
                         const std::function<invoicing::timbres::PorGuardar()>& abre, const std::string& pre,
                         void (TdmSMovimientosCredito::*guarda)(const invoicing::timbres::PorGuardar&));

    // The receipt's three stamping phases, for a caller that runs the store in its own transaction:
    // the request is built and its record committed pending; the route is called with no transaction
    // open; the rows are written in the caller's transaction (or one of their own) and the record closed.
    struct ComprobantePago {
        std::string ruta;       // "COREJX" or "DIGIFACT"
        std::string solicitud;  // the gateway's JSON document, as sent
        std::string digest;     // what the record's digest covers: the document without the password
        std::string host;       // HTFAC
        std::shared_ptr<services::CFDIRequestComplementoDePago> proveedor;  // the provider's request
        invoicing::timbres::PorGuardar t;  // stamped already (xml set) when an earlier call could not store it
    };
    ComprobantePago preparaComprobantePago(const std::string& ruta, const Dataset& ds_Cargo, const Dataset& ds_Abono,
                                           int empresa_id, int cliente_id, int _idaplicativo, int aplicacion_id,
                                           int cliente_sucursal_id, bool con_doctoRelacionado,
                                           bool con_cfdiRelacionado, int sucursal_equivalencia,
                                           const std::string& pedido = "");
    void timbraComprobantePago(ComprobantePago& cp);
    void guardaComprobantePago(const invoicing::timbres::PorGuardar& t);
    // The store of a kept cancellation acknowledgement of a receipt ("CPC") or a note ("NCC").
    void guardaCancelacionComprobante(const invoicing::timbres::PorGuardar& t);
    void guardaCancelacionNota(const invoicing::timbres::PorGuardar& t);
    // Credit notes and cancellations an earlier call stamped or acknowledged and could not store (every
    // company's with empresa 0); one that fails again waits for the next call.
    void completaPorGuardar(int empresa);
    bool aplicacionEscrita(const invoicing::timbres::PorGuardar& t);

    // Applications and unapplications (smovimientoscredito_aplicaciones.cpp).
    int aplicarMovtos(std::string& xml, const Dataset& cargos, const Dataset& abonos, int empresa_id, int sucursal_id,
                      int cliente_id, int usuarioId, const DateTime& fecha_aplicacion, const std::string& origen_apl,
                      int IdAplicativo, int clave_sucursal, const std::string& tipo_aplicacion,
                      int cliente_sucursal_id);
    void desaplicarMovtos(int aplicadion_id, int usuarioId, const DateTime& fecha_movto, int IdAplicativo,
                          int clave_sucursal);
    // The unapplication's two steps, for a caller whose own writes must share the transaction of the second:
    // the outside cancellations of its receipt and note (each records its outcome, so no transaction may
    // be open when a receipt is cancelled), then its writes, which join an open transaction.
    enum class PasoDesaplicacion { Completa, Cancelaciones, Registro };
    void desaplica(int aplicadion_id, int usuarioId, const DateTime& fecha_movto, int clave_sucursal,
                   PasoDesaplicacion paso);
    void cancelacionesDesaplicacion(int aplicadion_id, int clave_sucursal);
    void registroDesaplicacion(int aplicadion_id, int usuarioId, const DateTime& fecha_movto);
    // The cancellation request of a receipt or a note: the favourite account, the issuer, `correo` with ";" as ",".
    invoicing::TFactura33Cancelar solicitudCancelacion(int empresa, std::string correo, const std::string& uuid,
                                                       int clave_sucursal);
    void registraAbonosFacturas(int documento_factura_id, int aplicacion_id, double abono,
                                const DateTime& fecha_aplicacion, int usuario_id);
    bool documentoAplicado(int documento_cxc_id);
    Dataset obtenerCargosPorAplicar(int empresa_id, int sucursal_id, int cliente_id, int sucsocio_id,
                                    const DateTime& fecha);
    Dataset obtenerAbonosPorAplicar(int empresa_id, int sucursal_id, int cliente_id, int sucsocio_id,
                                    const DateTime& fecha);
    Dataset obtenerCargosAplicados(int empresa_id, int cliente_id, int sucsocio_id, const DateTime& fecha);
    Dataset obtenerAbonosAplicados(int empresa_id, int cliente_id, int sucsocio_id, const DateTime& fecha);
    Dataset obtenerDocumentos(int empresa_id, int sucursal_id, int cliente_id, int sucsocio_id, const DateTime& fecha,
                              const std::string& tipo, const std::string& estatus);
    Dataset obtenerAplicaciones(int empresa_id, int sucursal_id, int cliente_id, const DateTime& fecha,
                                const DateTime& fechaini);
    // Not published: the card-terminal application's date checks and its rows to apply.
    std::string ValidaAplicacion(const Dataset& cargos, const Dataset& abono, const DateTime& fechaAplicacion,
                                 const DateTime& fechaCorteCXC, bool PermCaptMesAntSinCierre);
    Dataset ObtenerCargosaAplicar(int reembolsoID);
    Dataset ObtenerAbonoaAplicar(int ReembolsoID);

    // The application engine in two steps, for callers that apply inside their own transaction (credit
    // notes, refunds, card-terminal conciliation). preparaAplicacion checks what needs no lock: the favourite
    // account and series, the final balances, and fresh reads of what the client saw; it computes the
    // amounts and tax shares and writes nothing. escribeAplicacion must run in an open transaction of db():
    // it locks the selected documents in key order, repeats the checks, and writes the application, its
    // rows, the documents, the invoice distributions and the log rows (and the receipt already stamped,
    // when cp is given) and returns its key. Both raise the bare message; the caller adds its prefix and rolls back.
    struct AplicacionDoc {
        int documento = 0, empresa = 0;
        bool cargo = true;
        std::string referencia, estatus;  // the status the client saw
        Currency saldo, saldoFinal, aplicado;
        std::string iva, ieps;            // the shares, exact decimal texts
        bool factura = false;             // an invoice's own document: its payment spreads over its notes
    };
    struct Aplicacion {
        int aplicacion_id = 0;            // drawn by escribeAplicacion unless drawn before (a receipt's request)
        int empresa_id = 0, sucursal_id = 0, cliente_id = 0, usuarioId = 0, cliente_sucursal_id = 0;
        DateTime fecha_aplicacion;
        std::string origen, tipo;
        std::vector<AplicacionDoc> cargos, abonos;
        bool pideComprobante = false;     // a selected credit asks for a receipt and a CFDI 3.3 charge is paid
        std::shared_ptr<Table> memAuxCargos, memAuxAbonos;  // the selected rows, as the receipt reads them
    };
    Aplicacion preparaAplicacion(const Dataset& cargos, const Dataset& abonos, int empresa_id, int sucursal_id,
                                 int cliente_id, int usuarioId, const DateTime& fecha_aplicacion,
                                 const std::string& origen_apl, const std::string& tipo_aplicacion,
                                 int cliente_sucursal_id);
    int escribeAplicacion(const Aplicacion& a, const ComprobantePago* cp = nullptr);  // the application key
    // A receipt stamped for an application that was then refused, with no transaction open: recorded and
    // cancelled at once. Empty, or the text that says the stamp stays and why.
    std::string anulaComprobanteTimbrado(const ComprobantePago& cp, int empresa_id, int cliente_id,
                                         int cliente_sucursal_id, int aplicacion_id, int clave_sucursal);

    // Credit notes, the note of an advance and their cancellation (smovimientoscredito_notascredito.cpp).
    // The order of the receipts: checks and the request with no lock, the stamp with no transaction
    // open, then one transaction that writes the note, its lines, its document and the application.
    bool generarNotaCredito(int empresa_id, int sucursal_id, int factura_id, int aplicativo, const Currency& _subtotal,
                            double _iva, double _ret_iva, double _ret_isr, double _ret_ieps, const Currency& _importe,
                            const std::string& _observaciones, int sucursal_equivalencia, const Bytes& detalle,
                            const DateTime& fecha_trabajo, int usuario_id);
    bool generarNotaCreditoCoreJX33(int empresa_id, int sucursal_id, int factura_id, int aplicativo,
                                    const Currency& _subtotal, double _iva, double _ret_iva, double _ret_isr,
                                    double _ret_ieps, const Currency& _importe, const std::string& _observaciones,
                                    int sucursal_equivalencia, const Bytes& detalle, const DateTime& fecha_trabajo,
                                    int usuario_id);
    bool generarNotaCreditoDigifact33(int empresa_id, int sucursal_id, int factura_id, int aplicativo,
                                      const Currency& _subtotal, double _iva, double _ret_iva, double _ret_isr,
                                      double _ret_ieps, const Currency& _importe, const std::string& _observaciones,
                                      int sucursal_equivalencia, const Bytes& detalle, const DateTime& fecha_trabajo,
                                      int usuario_id);
    bool generarNotaCreditoXAnticipo(int empresa_id, int sucursal_id, int factura_id, int aplicativo, double _subtotal,
                                     double _iva, double _ret_iva, double _ret_isr, double _ret_ieps, double _importe,
                                     const std::string& _observaciones, int sucursal_equivalencia,
                                     const Bytes& detalle, const DateTime& fecha_trabajo, int usuario_id,
                                     const std::string& UUID_Factura, const std::string& UUID_Anticipo);
    bool generarNotaCreditoXAnticipoDigifact33(int empresa_id, int sucursal_id, int factura_id, int aplicativo,
                                               double _subtotal, double _iva, double _ret_iva, double _ret_isr,
                                               double _ret_ieps, double _importe, const std::string& _observaciones,
                                               int sucursal_equivalencia, const Bytes& detalle,
                                               const DateTime& fecha_trabajo, int usuario_id,
                                               const std::string& UUID_Factura, const std::string& UUID_Anticipo);
    std::string obtenerXMLNotaCredito(int empresa_id, int nota_credito_id);
    Dataset GetDatosEmpresaPac(int empresa_id);  // the passwords masked
    int ObtenerConceptoNCR(int empresa);          // not published
    // A concept created on demand, or refreshed to the shape these concepts keep; its key.
    int conceptoAlVuelo(int empresa, const std::string& concepto, const std::string& descripcion,
                        const std::string& tipo);
    std::string getJSONFactura33_(const invoicing::TFactura33& factura);  // not published
    // Cancels the note's CFDI with no transaction open; an acceptance marks the note "CAN" with the
    // acknowledgement and the date, a refusal raises and changes nothing.
    void cancelarNotaCredito(const invoicing::TFactura33Cancelar& facturaCancelar33, int empresa_id, int aplicacion_id,
                             int sucursal_equivalencia);
    void cancelarNotaCreditoCoreJX(const invoicing::TFactura33Cancelar& facturaCancelar33, int empresa_id,
                                   int aplicacion_id, int sucursal_equivalencia);
    void cancelarNotaCreditoDigifact(const invoicing::TFactura33Cancelar& facturaCancelar33, int empresa_id,
                                     int aplicacion_id, int sucursal_equivalencia);

    // Refunds of credits (smovimientoscredito_devoluciones.cpp).
    void DevolverAbono(const Dataset& ds_Abono, int usuarioId, int empresa_id, int sucursal_id, int cliente_id,
                       const DateTime& fecha_aplicacion, const std::string& origen_apl,
                       const std::string& tipo_aplicacion, int IdAplicativo, int clave_sucursal,
                       const DateTime& fechaTrabajo);
    void RegistraMovimientoDEV(const Dataset& ds, int usuarioId);
    int ObtenerConceptoDEV(int empresa);

    // Card-terminal conciliation (smovimientoscredito_tpv.cpp).
    void ConciliarReembolsoTPV(const Dataset& ds, int usuarioId, int reembolsoID, int EmpresaId, int SucursalId,
                               int cliente_id, int renglones, const DateTime& fecha_aplicacion,
                               const DateTime& fechaCorteCXC, bool PermCaptMesAntSinCierre, double diferenciaImportes,
                               double iva, int IdAplicativo, int clave_sucursal);
    std::string cancelarDoctoTPV(int documento_cxc_id, const DateTime& fechaTrabajo, int usuarioId, int IdAplicativo,
                                 int clave_sucursal);
    void cancelarRelacionTPV(int documento, int usuarioId);
    // The defaults of a new adjustment row (and of a new refund charge row) of the documents' layout.
    void cdsAjusteTPVNewRecord(Table& t, size_t fila);

    // Today, for the payment-date rules; tests set another.
    std::function<DateTime()> reloj = &DateTime::now;

    DateTime FechaUltimoCorteCxC;           // the closing ExistenCierres last read; the zero date until then
    int DocCXCGenerado = 0;                 // the last document the capture created
    std::array<int, 2> DocCXCGeneradosTPV{};  // the first two documents the capture created in the call
    std::shared_ptr<Table> cdsAjusteTPV;      // the conciliation's adjustment charge, in the documents' layout
    int DocDEVGenerado = 0;                 // the last refund charge RegistraMovimientoDEV created

private:
    // What the capture refuses of `ds` before anything is written: a column it writes that the set lacks, a
    // figure of a new row outside its table's rules.
    void revisaCaptura(const Dataset& ds);
    bool esReembolsoCapturado(int reembolsoID);
    void RegistraReembolsoABO(int EmpresaId, int reembolsoID, int abonoID, int usuarioId);
    void AplicaAbonoTPV(int reembolsoID, int abonoID, int empresa_id, int sucursal_id, int cliente_id, int usuarioId,
                        const DateTime& fecha_aplicacion, const DateTime& fechaCorteCXC, bool PermCaptMesAntSinCierre,
                        int IdAplicativo, int clave_sucursal);
    // The conciliation's payment receipt, stamped before its transaction when its application asks for one;
    // its record is found again by `pedido` and keeps `conciliacion` (the call as made) for the sweep.
    void preparaComprobanteTPV(const Dataset& ds, const std::vector<size_t>& creditos, int reembolsoID, int EmpresaId,
                               int cliente_id, int IdAplicativo, int clave_sucursal, const std::string& pedido,
                               const std::string& conciliacion);
    void conciliaTPV(const Dataset& ds, int usuarioId, int reembolsoID, int EmpresaId, int SucursalId, int cliente_id,
                     int renglones, const DateTime& fecha_aplicacion, const DateTime& fechaCorteCXC,
                     bool PermCaptMesAntSinCierre, double diferenciaImportes, double iva, int IdAplicativo,
                     int clave_sucursal, const std::string& pedido, const std::string& conciliacion);
    // The conciliation a kept receipt was stamped for, made again from the call its record keeps.
    bool completaConciliacionTPV(const invoicing::timbres::PorGuardar& t);
    std::optional<ComprobantePago> comprobanteTPV_;
    int aplicacionTPV_ = 0;  // the application key the receipt names
    int clienteSucursalTPV_ = 0;

    struct EnvioPendiente {
        int empresa, sucursal;
        std::vector<int32_t> ids;  // envio_abonos rows to upload once their transaction is committed
    };
    std::vector<EnvioPendiente> enviosPendientes_;
    bool subeEnvioTnvl(int empresa, int sucursal, Table& filas,
                       const std::function<void(bool, const DateTime&)>& registra);
};

}  // namespace zf::receivables
