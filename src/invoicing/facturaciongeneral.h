// TdmFacturacionGeneral: general invoices, free-concept CFDIs whose lines and federal and local taxes
// the client composes, stamped at the gateway; from a bank-statement payment (origins "FMT" and "FMV")
// also the customer's credit and the statement line's mark.
#pragma once
#include <string>
#include <vector>

#include "core/dataset.h"
#include "core/value.h"
#include "invoicing/factura33.h"
#include "invoicing/timbres.h"
#include "rpc/module.h"

namespace zf::invoicing {

// This module's copy of the document record: rates as the document shows them (0.16), and the counts
// that decide which tax parts the document carries.
namespace general {
struct TFactura33Concepto : invoicing::TFactura33Concepto {
    int impuestosfedincluidos = 0;
};
struct TFactura33Impuestos : invoicing::TFactura33Impuestos {
    int impuestosincluidos = 0;
    bool soloexento = true;
};
struct TFactura33Comprobante : TFactura33Cabecera {
    std::vector<TFactura33Concepto> Conceptos;
    TFactura33Impuestos Impuestos;
    TFactura33Complemento Complementos;
};
using TFactura33 = TFactura33De<TFactura33Comprobante>;
}  // namespace general

// One tax row of a concept line (memImpuestos).
struct ImpuestoGeneral {
    int renglon = 0;
    std::string claveimpuesto, tipo_impuesto, tipo_factor;
    double tasaocuota = 0, importe = 0;
    std::string ambito, descripcion;
    double base_impuesto = 0;
};
// A summary row of one scope (memResumenImpuestos).
struct ResumenImpuesto {
    std::string ambito, tipo_impuesto, claveimpuesto, descripcion, tipo_factor;
    double tasaocuota = 0, importe = 0;
};

// Rounding to n decimals with halves to the even neighbour, in extended precision.
double redondeaPar(double v, int decimales);

std::string getJSONFacturaGeneral33_(const general::TFactura33& factura);

// The stamping records of a general invoice and of its cancelling note.
inline const char* const kFGR = "FGR";
inline const char* const kFGC = "FGC";

class TdmFacturacionGeneral final : public rpc::ServerModule {
public:
    using ServerModule::ServerModule;
    void DSServerModuleCreate();

    std::string generarFacturaGeneral(const Dataset& parametros, const Bytes& streamconceptos,
                                      const Bytes& streamimpuestos, const DateTime& fechaTrabajo);
    // General invoices and their cancellations stamped and not stored (every company's with 0).
    void completaPorGuardar(int empresa);
    void cancelarFacturaGeneral(int factura_id, int empresa_id, int usuario_id, int aplicativo,
                                int psucursal_equivalencia, const DateTime& fecha_trabajo, const std::string& uuid,
                                const std::string& modulo, const std::string& estatusAnterior,
                                const std::string& estatusActual, const std::string& estatusOrigen,
                                const std::string& observaciones_bitacora);
    Dataset GenerarFacturas(int usuarioid, int pac_id, int IdAplicativo, const std::string& serie, double porc_iva,
                            const Dataset& ds, const Dataset& dsDet);
    bool memDetalleFilterRecord(const DataSource& detalle, size_t row) const;
    // The two record filters as events, on the sender's current (first) row: a fresh instance has neither
    // filter on, so a remote call accepts.
    void memDetalleFilterRecord(const Dataset& DataSet, bool& Accept);
    void memImpuestosFilterRecord(const Dataset& DataSet, bool& Accept);

    Dataset obtenerFacturasGenerales(int empresa, int sucursal, int cliente, int sucsocio_id, const DateTime& fechaIni,
                                     const DateTime& fechaFin, const std::string& tipo_comprobante,
                                     const std::string& tipo_documento);
    Dataset obtenerFacturasGeneralesDetalle(int empresa, int sucursal, int cliente, int sucsocio_id,
                                            const DateTime& fechaIni, const DateTime& fechaFin,
                                            const std::string& tipo_comprobante, const std::string& tipo_documento);
    Dataset obtenerImpuestosxFac(int empresa, int factura_general_id);
    Dataset obtenerFacturaGeneraldeDocto(int idDocto);
    std::string obtenerEstatusAbonoPrepago(int documento_cxc_id);

    int ObtenerPacFavorito(int empresa_id);
    std::string seriefavxproc(int empresa_id, int pac_id, const std::string& claveproc);

    // The tax rows and their filter, sort and grouping.
    std::vector<ImpuestoGeneral> memImpuestos;
    std::vector<ResumenImpuesto> memResumenImpuestos;
    std::vector<ImpuestoGeneral> cdsImpuestos;
    bool memImpuestosFilterRecord(const ImpuestoGeneral& r) const;
    void llena_cdsImpuestos();
    void agrupa_impuestos(const std::string& ambitoagrupador, double& traslados, double& retenciones);
    // Fills the tax parts of the document from memImpuestos: local complement, concept taxes, summary.
    void llenaImpuestos(general::TFactura33& f, const std::vector<int>& renglones);
    void cargaImpuestos(const DataSource& ds);

    bool filtraimpuestos = false;
    std::string ambito;
    int renglonconcepto = 0;
    bool filtra_encabezado = false;
    Value encabezado;  // id_encabezado of the header GenerarFacturas is issuing
    // The header's place in the batch, added to its request's digest: two identical headers stay two invoices.
    std::string enLote_;

    struct TInfoDocCxC {
        int Id = 0, EmpresaId = 0, SucursalId = 0;
        std::string estatus;
    };

private:
    int GuardaNotaCreditoXCancelacionFacturaGeneral(int empresaId, int facturaId, int usuario_id,
                                                    int sucursal_equivalencia);
    std::string obtenerFacturaGeneralXCancelar(int empresa_id, int factura_id, int aplicativo,
                                               int psucursal_equivalencia, const std::string& uuid);
    TInfoDocCxC obtenerInfoDoc(int idfac);
    void guardaCancelacion(const timbres::PorGuardar& t);
    void deshazCancelacion(const timbres::PorGuardar& t);

    int obtenerConceptoFAA(int empresaid);
    void guarda(const timbres::PorGuardar& t);
    void terceraFase(const timbres::PorGuardar& t);  // of either record kind
    void deshaz(const timbres::PorGuardar& t);
};

}  // namespace zf::invoicing
