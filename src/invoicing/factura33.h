// The CFDI 3.3 document records the invoicing and receivables routes fill, and the JSON document
// the stamping gateway takes.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace zf::invoicing {

struct TFactura33CFDIRelacionado {
    std::string uuid;
};
struct TFactura33CFDIRelacionados {
    std::vector<TFactura33CFDIRelacionado> cfdiRelacionado;
    std::string tipoRelacion;
};
struct TFactura33Emisor {
    std::string rfc, nombre, regimenFiscal;
};
struct TFactura33Receptor {
    std::string rfc, nombre, usoCFDI;
    bool Extranjero = false;
    std::string residenciaFiscal, numRegIdTrib;
};
// A line tax, transferred or withheld; tasaOCuota in percent (16 for 16 %).
struct TFactura33ConceptosTraslado {
    double base = 0;
    std::string impuesto, tipoFactor;
    double tasaOCuota = 0, importe = 0;
};
using TFactura33ConceptosRetencion = TFactura33ConceptosTraslado;
struct TFactura33ConceptosTraslados {
    std::vector<TFactura33ConceptosTraslado> traslados;
};
struct TFactura33ConceptosRetenciones {
    std::vector<TFactura33ConceptosRetencion> retenciones;
};
struct TFactura33Concepto {
    std::string claveProdServ, noIdentificacion;
    double cantidad = 0;
    std::string claveUnidad, unidad, descripcion;
    double valorUnitario = 0, importe = 0, descuento = 0;
    TFactura33ConceptosTraslados traslados;
    TFactura33ConceptosRetenciones retenciones;
};
struct TFactura33Conceptos {
    std::vector<TFactura33Concepto> concepto;
};
struct TFactura33ImpuestosRetencion {
    std::string impuesto, tipoFactor;
    double tasaOCuota = 0, importe = 0;
};
using TFactura33ImpuestosTraslado = TFactura33ImpuestosRetencion;
struct TFactura33Impuestos {
    std::vector<TFactura33ImpuestosRetencion> retenciones;
    std::vector<TFactura33ImpuestosTraslado> traslados;
    double totalImpuestosRetenidos = 0, totalImpuestosTrasladados = 0;
};
struct TFactura33DoctoRelacionado {
    std::string idDocumento, serie, folio, monedaDR, metodoDePagoDR;
    int numParcialidad = 0;
    double impSaldoAnt = 0, impPagado = 0, impSaldoInsoluto = 0;
};
struct TFactura33Pago {
    std::vector<TFactura33DoctoRelacionado> docto_relacionado;
    std::string fechaPago, formaDePagoP, monedaP;
    double monto = 0;
    int numOperacion = 0;
    std::string ctaOrdenante;
};
struct TFactura33Pagos {
    std::string version;
    std::vector<TFactura33Pago> pago;
};
struct TFactura33trasladoLocal {
    std::string impLocTrasladado;
    double tasadeTraslado = 0, importe = 0;
};
struct TFactura33retencionLocal {
    std::string impLocRetenido;
    double tasadeRetencion = 0, importe = 0;
};
struct TFactura33retencionesytrasladoslocales {
    std::string tipo_impuesto;
    TFactura33trasladoLocal traslados;
    TFactura33retencionLocal retenciones;
};
struct TFactura33ImpuestosLocales {
    std::string version;
    double totaldeRetenciones = 0, totaldeTraslados = 0;
    std::vector<TFactura33retencionesytrasladoslocales> retencionesytrasladoslocales;
};
struct TFactura33Complemento {
    TFactura33Pagos pagos;
    TFactura33ImpuestosLocales ImpuestosLocales;
};
// valor_proveedor and valor_operador travel as bare numbers.
struct TFactura33Addenda {
    std::string valor_proveedor, valor_operador;
    std::vector<std::string> valor_vale;
};
// The document's own attributes and parties, whatever the shape of its lines and taxes.
struct TFactura33Cabecera {
    std::string version, serie, folio, sello, formaPago, noCertificado, certificado;
    double subTotal = 0, descuento = 0;
    std::string moneda;
    int tipoCambio = 0;
    double total = 0;
    std::string tipoDeComprobante, metodoPago, lugarExpedicion, fecha;
    TFactura33CFDIRelacionados cfdiRelacionados;
    TFactura33Emisor Emisor;
    TFactura33Receptor Receptor;
};
struct TFactura33Comprobante : TFactura33Cabecera {
    TFactura33Conceptos Conceptos;
    TFactura33Impuestos Impuestos;
    TFactura33Complemento Complementos;
    TFactura33Addenda Addenda;
};
// A document and the account it is stamped with, whatever the shape of its record.
template <class C>
struct TFactura33De {
    int sucursal = 0;
    std::string rfc, userid, password, email;
    int idPac = 0, idAplicativo = 0;
    C Comprobante;
    TFactura33CFDIRelacionados CfdiRelacionados;
    std::string observaciones;
};
using TFactura33 = TFactura33De<TFactura33Comprobante>;

struct TFactura33Cancelar {
    std::string email;
    int sucursal = 0;
    std::string rfc, userid, password, _uuid;
    int idaplicativo = 0, idPac = 0;
    std::string observaciones;
};

// One priced line as the gateway route gathers it before it builds the concepts.
struct TTFactura33ConceptoItem {
    std::string claveProdServ, noIdentificacion;
    double cantidad = 0;
    std::string claveUnidad, unidad, descripcion;
    double valorUnitario = 0, importe = 0, descuento = 0, ret_ieps = 0, iva = 0, porc_iva = 0;
};

// The text helpers of the gateway's documents: `"k" :v`, `"k" : {`, `"k" : [`.
std::string CreaPar(std::string_view clave, std::string_view valor, bool esNumerico, bool separador);
std::string AbreNodo(std::string_view nombre);
std::string CierraNodo();
std::string AbreArreglo(std::string_view nombre);
std::string CierraArreglo();
// A double in the gateway's number form: at most 15 significant digits, no trailing zeros,
// exponent form (1E-6) below 0.00001 or beyond 15 integer digits; zero is 0.
std::string numeroJSON(double v);

// The blocks the gateway's documents share, each without a separator after it: the related CFDI, the
// issuer, the receiver (with `soloRfcYUso`, as the global invoice names it), and, for the invoice
// documents, the account members that open them and the header attributes that close them. The
// subtotal and total come written, since the writers round them differently.
std::string cfdiRelacionadosDocumento(const TFactura33CFDIRelacionados& r);
std::string emisorDocumento(const TFactura33Emisor& e);
std::string receptorDocumento(const TFactura33Receptor& r, bool soloRfcYUso = false);
template <class F>
std::string cuentaDocumento(const F& f) {
    return CreaPar("sucursal", std::to_string(f.sucursal), true, true) + CreaPar("rfc", f.rfc, false, true) +
           CreaPar("userid", f.userid, false, true) + CreaPar("password", f.password, false, true) +
           CreaPar("email", f.email, false, true) + CreaPar("idPac", std::to_string(f.idPac), true, true) +
           CreaPar("idAplicativo", std::to_string(f.idAplicativo), true, true) +
           CreaPar("observaciones", f.observaciones, false, false);
}
template <class C>
std::string atributosComprobante(const C& c, std::string_view subTotal, std::string_view total) {
    return CreaPar("version", c.version, false, true) + CreaPar("serie", c.serie, false, true) +
           CreaPar("folio", c.folio, false, true) + CreaPar("sello", c.sello, false, true) +
           CreaPar("formaPago", c.formaPago, false, true) + CreaPar("noCertificado", c.noCertificado, false, true) +
           CreaPar("certificado", c.certificado, false, true) + CreaPar("subTotal", subTotal, true, true) +
           CreaPar("descuento", numeroJSON(c.descuento), true, true) + CreaPar("moneda", c.moneda, false, true) +
           CreaPar("tipoCambio", std::to_string(c.tipoCambio), true, true) + CreaPar("total", total, true, true) +
           CreaPar("tipoDeComprobante", c.tipoDeComprobante, false, true) +
           CreaPar("metodoPago", c.metodoPago, false, true) +
           CreaPar("lugarExpedicion", c.lugarExpedicion, false, true) + CreaPar("fecha", c.fecha, false, false);
}

// The invoice document; writes the addenda when `addenda` is set and clears it. An addenda value that
// is not a plain decimal number raises, since it travels unquoted. With `conTotales` (credit notes)
// the document's two tax totals are written even when zero.
std::string getJSONFactura33_(const TFactura33& factura, bool& addenda, bool conTotales = false);
// The global invoice's document (and its cancelling note's): the receiver's RFC and use only, the lines'
// transfers only, no withholdings, no addenda.
std::string getJSONFacturaGlobal33_(const TFactura33& factura);

}  // namespace zf::invoicing
