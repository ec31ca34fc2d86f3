// Payables invoices written into the ERP (cp_facturas with its lines, attachments and status log): the
// records the inventory's senders fill, their checks against the ERP's catalogs and the batch writer,
// one ERP transaction per invoice.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "core/decimal.h"
#include "core/value.h"
#include "erp/abonos.h"
#include "erp/conexionq7.h"

namespace zf::erp {

struct TFactura {
    std::string documento_id;  // "E" or "P" and the local id
    int factura_id = 0;
    int empresa_id = 0;        // the ERP company
    std::string empresa_rfc;
    std::string num_factura;
    int sucursal_id = 0;       // the ERP plant (ge_plantas)
    int planta_id = 0;         // the ERP branch (ge_sucursales)
    Date fecha_factura;        // Date{} (1899-12-30): none
    Date factura_fecha;
    std::string descripcion;
    std::string socio_negocio_rfc;
    int dias_credito = 0;
    Date fecha_vencimiento;
    Date fecha_programada;
    std::string observaciones;
    Decimal subtotal, iva, retencion_isr, retencion_iva, importe_total;
    std::string cfd;           // UTF-8
    Decimal ieps, retencion_ice, retencion_flete;
    std::string alertadup;
    bool reenvio = false;
    std::string versionxml;
};
using TFacturas = std::vector<TFactura>;

struct TFacturaDet {
    int factura_id = 0;        // the local document the line belongs to
    int renglon = 0;
    Decimal cantidad;
    std::string descripcion;
    Decimal costo_unidad;
    std::string tipo_compra;
    int centro_costos_id = 0;  // 0: none
    Decimal importe;
    int planta_id = 0;         // the ERP branch
    int sucursal_id = 0;       // the ERP plant
};
using TFacturasDet = std::vector<TFacturaDet>;

// "Fecha Factura: dd/mm/yyyy, Fecha Vencimiento: …, Fecha Pago: …, RFC Socio: …"
std::string textoFechas(const TFactura& f);

// The lookups of the invoice checks, on the ERP connection.
bool ExistePlanta(db::Connection& q7, int planta);
bool PertenecePtaASuc(db::Connection& q7, int sucursal, int planta);
bool ExisteTipoCompra(db::Connection& q7, int empresa, const std::string& tipo_compra);
bool ExisteCentroCostos(db::Connection& q7, int empresa, int centro_costos);
bool ExisteDocumentoFac(db::Connection& q7, const std::string& sistema_id, const std::string& documento_id);

// The account in segments of four characters between "-": 1105-1-20 gives 1105-0001-0020.
std::string FormatAccount(const std::string& AAccount);
bool esTipoCompraValida(const std::string& tipo_compra);
// At most two (six) decimals within 15 significant digits.
bool esFlotanteValido(const Decimal& numero);
bool esFlotanteValido6(const Decimal& numero);

// validaFactura on the ERP connection: every message of the invoice and its own lines, each ended by CR.
TRespuestaValidacion validaFactura(db::Connection& q7, const TFactura& factura, const TFacturasDet& facturasDet,
                                   const std::string& sistema_id);

// The company's next cpfac_id_factura; inside a transaction it holds the company's invoice-key lock.
int ObtenerSigIDFac(db::Connection& q7, int empresa);
void RegistraBitacoraFacturas(db::Connection& q7, int empresa, int pfactura_id, const std::string& pestatus_ant,
                              const std::string& pestatus_act, const std::string& pusuario,
                              const std::string& pobservaciones);
int Inserta_Factura(db::Connection& q7, const TFactura& factura, const TFacturasDet& facturasDet,
                    const TAdjuntos& adjuntos, const std::string& sistema_id);
void Actualiza_Factura(db::Connection& q7, const TFactura& factura, const TFacturasDet& facturasDet,
                       const TAdjuntos& adjuntos, const std::string& sistema_id, int id_facturaQ7,
                       const std::string& estatusactual_facturaQ7);

// GenerarCXP: one answer per invoice, in order; a failure is translated and confined to its invoice.
// The connection is closed at the end.
TRespuesta GenerarCXP(ConexionQ7& q7, const std::string& sistema_id, const TFacturas& facturas,
                      const TFacturasDet& facturasDet, const TAdjuntos& adjuntos);

}  // namespace zf::erp
