// TdmSMovimientosCredito: receivable documents, their queries, the closing checks and the module's own
// stamping lookups. Capabilities added later live in smovimientoscredito_<capability>.cpp.
//
// Transaction rule: a writing method opens a db::Transaction on db(); it owns (commits, rolls back) the
// transaction only when none was open, so a method called by another of the same instance joins the
// caller's transaction and the outermost caller decides.
#pragma once
#include <array>
#include <string>

#include "core/value.h"
#include "invoicing/sfacturascxc.h"
#include "invoicing/timbrado.h"
#include "rpc/module.h"

namespace zf::receivables {

// The issuer of the module's CFDI; unlike the invoicing record it carries no e-mail.
struct TInfoEmpresaFacturacion {
    std::string rfc, nombre, regimen_fiscal, lugar_expedicion;
};
using invoicing::TInfoCFDI;
using invoicing::TInfoCliente;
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

    DateTime FechaUltimoCorteCxC;           // the closing ExistenCierres last read; the zero date until then
    int DocCXCGenerado = 0;                 // the last document the capture created
    std::array<int, 2> DocCXCGeneradosTPV{};  // the first two documents the capture created in the call
};

}  // namespace zf::receivables
