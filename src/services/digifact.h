// The certification provider's SOAP service (document/literal, SOAP 1.2): stamping, payment
// receipts, cancellation and PDF. Text, message and array properties are optional (std::optional:
// written only when set); numbers, Booleans and dates are always written.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "core/settings.h"
#include "core/value.h"
#include "services/soap.h"

namespace zf::services {

using soap::field;
using Text = std::optional<std::string>;
// An unset array and a set but empty one are different states, so leave the optional unset when
// the element is to be omitted.
template <class T>
using Array = std::optional<std::vector<T>>;

// Stamping messages.

struct ImpuestoTrasladado {
    // Base, rate and amount are stored independently and none is derived from the others: for Base
    // 1000 and TasaOCuota 0.16 the caller also supplies Importe 160.
    double Base = 0;
    Text Impuesto;
    Text TipoFactor;
    double TasaOCuota = 0;  // a fraction: 16 % is 0.16
    double Importe = 0;
    // Pairs each element name with a pointer to member, at compile time, so that generic SOAP code
    // can walk any message without knowing its type. A new member has to be added to this tuple as
    // well, or that walk does not reach it. Keep the order, because sequences in an XML schema are
    // order-sensitive.
    static constexpr auto fields() {
        using C = ImpuestoTrasladado;
        // These pointers refer to members of ImpuestoTrasladado, yet they also work on an
        // ImpuestoRetenido, which inherits both the members and this function.
        return std::tuple{field("Base", &C::Base), field("Impuesto", &C::Impuesto), field("TipoFactor", &C::TipoFactor),
                          field("TasaOCuota", &C::TasaOCuota), field("Importe", &C::Importe)};
    }
};

// The same five properties as a transferred tax.
struct ImpuestoRetenido : ImpuestoTrasladado {};

// The C++ name does not decide the element name: both arrays of this type, in Parte and in
// ConceptoCFDI, call their items InformacionAduanera, without the 3.
struct InformacionAduanera3 {
    Text NumeroPedimento;
    static constexpr auto fields() { return std::tuple{field("NumeroPedimento", &InformacionAduanera3::NumeroPedimento)}; }
};

// Held as one optional object and not as an array, so a line carries at most one. Its element
// there is named Predial, after the member.
struct CuentaPredial {
    Text Numero;
    static constexpr auto fields() { return std::tuple{field("Numero", &CuentaPredial::Numero)}; }
};

// A component of an invoice line. It has its own quantity, price and amount but, unlike
// ConceptoCFDI, no discount and no tax lists.
struct Parte {
    Text ClaveProdServ;
    Text NoIdentificacion;
    // A plain double has no unset state, so a quantity the caller forgets goes out as 0 instead of
    // being left out.
    double Cantidad = 0;
    Text Unidad;
    Text Descripcion;
    double ValorUnitario = 0;
    double Importe = 0;
    // The list is InformacionAduana and each entry in it InformacionAduanera. The two spellings
    // are separate element names, so making them alike would change the message.
    Array<InformacionAduanera3> InformacionAduana;
    static constexpr auto fields() {
        using C = Parte;
        return std::tuple{field("ClaveProdServ", &C::ClaveProdServ), field("NoIdentificacion", &C::NoIdentificacion),
                          field("Cantidad", &C::Cantidad), field("Unidad", &C::Unidad),
                          field("Descripcion", &C::Descripcion), field("ValorUnitario", &C::ValorUnitario),
                          field("Importe", &C::Importe),
                          field("InformacionAduana", &C::InformacionAduana, "InformacionAduanera")};
    }
};

struct ConceptoCFDI {
    Text ClaveProdServ;
    Text NoIdentificacion;
    double Cantidad = 0;
    // The lower-case initial is repeated in the element name below. XML names are case-sensitive,
    // so correcting the case there would produce a different element.
    Text claveUnidad;
    Text Unidad;
    Text Descripcion;
    // Price, quantity and amount are carried as given: with Cantidad 3 and ValorUnitario 50, the
    // caller stores 150 in Importe itself.
    double ValorUnitario = 0;
    double Importe = 0;
    double Descuento = 0;
    Text DatosAdicionales;
    // The compiler also accepts an ImpuestoRetenido here, because it derives from the element
    // type, and would keep it as a transferred tax. Callers have to keep withheld taxes in
    // Retenciones themselves.
    Array<ImpuestoTrasladado> Traslados;
    Array<ImpuestoRetenido> Retenciones;
    Array<InformacionAduanera3> InformacionAduana;
    std::optional<services::CuentaPredial> Predial;
    // The type is qualified because the member takes the same name, which hides the type in the
    // rest of the class. Other members below that are named after their type follow the same rule.
    Array<services::Parte> Parte;
    static constexpr auto fields() {
        using C = ConceptoCFDI;
        return std::tuple{field("ClaveProdServ", &C::ClaveProdServ), field("NoIdentificacion", &C::NoIdentificacion),
                          field("Cantidad", &C::Cantidad), field("claveUnidad", &C::claveUnidad),
                          field("Unidad", &C::Unidad), field("Descripcion", &C::Descripcion),
                          field("ValorUnitario", &C::ValorUnitario), field("Importe", &C::Importe),
                          field("Descuento", &C::Descuento), field("DatosAdicionales", &C::DatosAdicionales),
                          field("Traslados", &C::Traslados, "ImpuestoTrasladado"),
                          field("Retenciones", &C::Retenciones, "ImpuestoRetenido"),
                          field("InformacionAduana", &C::InformacionAduana, "InformacionAduanera"),
                          field("Predial", &C::Predial), field("Parte", &C::Parte, "Parte")};
    }
};

// Adds a level to the message: a request holds ConceptosCFD, that holds Conceptos, and that holds
// one ConceptoCFDI for each line.
struct ConceptosCFDI {
    Array<ConceptoCFDI> Conceptos;
    static constexpr auto fields() { return std::tuple{field("Conceptos", &ConceptosCFDI::Conceptos, "ConceptoCFDI")}; }
};

struct DatosCFDITimbradoPlus {
    Text Serie;
    // Unlike the Text members, this one starts out set, so an untouched header sends Folio 0. To
    // leave the element out, the caller has to reset it to std::nullopt explicitly.
    std::optional<int64_t> Folio = 0;  // a payment receipt sends none
    DateTime Fecha;
    Text FormadePago;
    Text CondicionesDePago;
    // Subtotal, discount and total are not calculated from one another here: for 1000 less 100
    // plus 144 of tax, the caller supplies the total of 1044.
    double Subtotal = 0;
    double Descuento = 0;
    Text Moneda;
    // Starts at 0, not at a neutral 1, and is written even when the caller leaves it alone.
    double TipoCambio = 0;
    double Total = 0;
    Text TipodeComprobante;
    Text MetodoPago;
    Text LugarDeExpedicion;
    static constexpr auto fields() {
        using C = DatosCFDITimbradoPlus;
        return std::tuple{field("Serie", &C::Serie), field("Folio", &C::Folio), field("Fecha", &C::Fecha),
                          field("FormadePago", &C::FormadePago), field("CondicionesDePago", &C::CondicionesDePago),
                          field("Subtotal", &C::Subtotal), field("Descuento", &C::Descuento),
                          field("Moneda", &C::Moneda), field("TipoCambio", &C::TipoCambio), field("Total", &C::Total),
                          field("TipodeComprobante", &C::TipodeComprobante), field("MetodoPago", &C::MetodoPago),
                          field("LugarDeExpedicion", &C::LugarDeExpedicion)};
    }
};

// Extends the header with seven optional texts. Its fields() hides the inherited one and is chosen
// by static type, so code that handles the object as a DatosCFDITimbradoPlus sees only the base's
// properties.
struct DatosCFDI : DatosCFDITimbradoPlus {
    Text DatosAdicionales;
    Text MensajePDF;
    Text EmailMensaje;
    // Text, unlike Fecha, so it can be left out and the caller decides its format.
    Text FechaExpedicionBP;
    Text RemisionBP;
    Text BusinessLocationBP;
    Text BuslodescripBP;
    static constexpr auto fields() {
        using C = DatosCFDI;
        // The inherited properties come first, as in a schema type that extends another: 13 from
        // the base, then these 7, which makes DatosAdicionales the fourteenth. A property added to
        // the base is picked up here without further change.
        return std::tuple_cat(
            DatosCFDITimbradoPlus::fields(),
            std::tuple{field("DatosAdicionales", &C::DatosAdicionales), field("MensajePDF", &C::MensajePDF),
                       field("EmailMensaje", &C::EmailMensaje), field("FechaExpedicionBP", &C::FechaExpedicionBP),
                       field("RemisionBP", &C::RemisionBP), field("BusinessLocationBP", &C::BusinessLocationBP),
                       field("BuslodescripBP", &C::BuslodescripBP)});
    }
};

struct ReceptorCFDITimbradoPlus {
    Text RFC;
    Text RazonSocial;
    Text ResidenciaFiscal;
    Text NumRegIdTrib;
    Text UsoCfdi;
    static constexpr auto fields() {
        using C = ReceptorCFDITimbradoPlus;
        return std::tuple{field("RFC", &C::RFC), field("RazonSocial", &C::RazonSocial),
                          field("ResidenciaFiscal", &C::ResidenciaFiscal), field("NumRegIdTrib", &C::NumRegIdTrib),
                          field("UsoCfdi", &C::UsoCfdi)};
    }
};

// Built like DatosCFDI: five inherited properties, then six contact details. All eleven are Text,
// so an untouched recipient writes none of them.
struct ReceptorCFDI : ReceptorCFDITimbradoPlus {
    Text NoCliente;
    Text Email;
    Text Contacto1;
    Text Contacto2;
    Text Telefono1;
    Text Telefono2;
    static constexpr auto fields() {
        using C = ReceptorCFDI;
        return std::tuple_cat(ReceptorCFDITimbradoPlus::fields(),
                              std::tuple{field("NoCliente", &C::NoCliente), field("Email", &C::Email),
                                         field("Contacto1", &C::Contacto1), field("Contacto2", &C::Contacto2),
                                         field("Telefono1", &C::Telefono1), field("Telefono2", &C::Telefono2)});
    }
};

// Wraps a single UUID because each entry of the list is an element with a UUID child, not bare
// text.
struct CFDISRelacionado {
    Text UUID;
    static constexpr auto fields() { return std::tuple{field("UUID", &CFDISRelacionado::UUID)}; }
};

// One TipoRelacion covers the whole list, and a request holds one such object at most. Documents
// with different relation types therefore cannot be expressed in the same request.
struct CFDISRelacionados {
    Text TipoRelacion;
    Array<CFDISRelacionado> Relacionados;
    static constexpr auto fields() {
        using C = CFDISRelacionados;
        return std::tuple{field("TipoRelacion", &C::TipoRelacion),
                          field("Relacionados", &C::Relacionados, "CFDISRelacionado")};
    }
};

// The credentials are ordinary properties of the message, not state of the connection.
// DigiFactSoap passes the request on as it receives it, so the caller fills in Usuario and
// Contrasena for each one.
struct CFDIRequest {
    Text Usuario;
    Text Contrasena;
    std::optional<services::DatosCFDI> DatosCFDI;
    std::optional<CFDISRelacionados> CFDIRelacion;
    std::optional<services::ReceptorCFDI> ReceptorCFDI;
    std::optional<ConceptosCFDI> ConceptosCFD;
    Text Addenda;
    static constexpr auto fields() {
        using C = CFDIRequest;
        return std::tuple{field("Usuario", &C::Usuario), field("Contrasena", &C::Contrasena),
                          field("DatosCFDI", &C::DatosCFDI), field("CFDIRelacion", &C::CFDIRelacion),
                          field("ReceptorCFDI", &C::ReceptorCFDI), field("ConceptosCFD", &C::ConceptosCFD),
                          field("Addenda", &C::Addenda)};
    }
};

// A call that returns normally does not yet mean a stamped invoice, since a refusal arrives in
// this same structure. Test CFDICorrecto before using XMLCFDI, and take the reason for a refusal
// from CodigoError and ErrorCFDI.
struct CFDIResponse {
    Text XMLCFDI;
    Text CodigoError;
    Text ErrorCFDI;
    bool CFDICorrecto = false;
    Text UUID;
    // Text here but an integer in the request, so comparing the two needs a conversion, and the
    // optional may be unset.
    Text Folio;
    Text Serie;
    Text Version;
    Text FechaTimbrado;
    static constexpr auto fields() {
        using C = CFDIResponse;
        return std::tuple{field("XMLCFDI", &C::XMLCFDI), field("CodigoError", &C::CodigoError),
                          field("ErrorCFDI", &C::ErrorCFDI), field("CFDICorrecto", &C::CFDICorrecto),
                          field("UUID", &C::UUID), field("Folio", &C::Folio), field("Serie", &C::Serie),
                          field("Version", &C::Version), field("FechaTimbrado", &C::FechaTimbrado)};
    }
};

// Payment-complement messages.

struct DoctoRelacionadoCP {
    Text IdDocumento;
    Text Serie;
    Text Folio;
    Text MonedaDR;
    double TipoCambioDR = 0;
    Text MetodoDePagoDR;
    int32_t NumParcialidad = 0;
    // The balance before, the amount paid and the balance after are each supplied by the caller:
    // with 1000 owed and 400 paid, 600 remains, and the next instalment starts from 600.
    double ImpSaldoAnt = 0;
    double ImpPagado = 0;
    double ImpSaldoInsoluto = 0;
    static constexpr auto fields() {
        using C = DoctoRelacionadoCP;
        return std::tuple{field("IdDocumento", &C::IdDocumento), field("Serie", &C::Serie), field("Folio", &C::Folio),
                          field("MonedaDR", &C::MonedaDR), field("TipoCambioDR", &C::TipoCambioDR),
                          field("MetodoDePagoDR", &C::MetodoDePagoDR), field("NumParcialidad", &C::NumParcialidad),
                          field("ImpSaldoAnt", &C::ImpSaldoAnt), field("ImpPagado", &C::ImpPagado),
                          field("ImpSaldoInsoluto", &C::ImpSaldoInsoluto)};
    }
};

// Has no Base, unlike ImpuestoTrasladado. Its rate can also be left out entirely, whereas the
// double there is written as 0 when nobody sets it.
struct TrasladosCP {
    Text Impuesto;
    Text TipoFactor;
    Text TasaOCuota;  // text here, unlike the double of a line tax
    double Importe = 0;
    static constexpr auto fields() {
        using C = TrasladosCP;
        return std::tuple{field("Impuesto", &C::Impuesto), field("TipoFactor", &C::TipoFactor),
                          field("TasaOCuota", &C::TasaOCuota), field("Importe", &C::Importe)};
    }
};

// Carries only the tax and its amount, with no rate or factor type, so the withheld and
// transferred taxes of a payment do not share a structure as those of a line do.
struct RetencionesCP {
    Text Impuesto;
    double Importe = 0;
    static constexpr auto fields() {
        return std::tuple{field("Impuesto", &RetencionesCP::Impuesto), field("Importe", &RetencionesCP::Importe)};
    }
};

struct ImpuestosCP {
    Array<RetencionesCP> Retenciones;
    Array<TrasladosCP> Traslados;
    // The totals are separate values, not sums taken over the lists: for withheld taxes of 10 and
    // 20 the caller also stores 30. Both are written as 0 when left alone, even if the lists hold
    // entries.
    double TotalImpuestosRetenidos = 0;
    double TotalImpuestosTrasladados = 0;
    static constexpr auto fields() {
        using C = ImpuestosCP;
        return std::tuple{field("Retenciones", &C::Retenciones, "RetencionesCP"),
                          field("Traslados", &C::Traslados, "TrasladosCP"),
                          field("TotalImpuestosRetenidos", &C::TotalImpuestosRetenidos),
                          field("TotalImpuestosTrasladados", &C::TotalImpuestosTrasladados)};
    }
};

// One payment can settle several documents, each with its own entry in DoctoRelacionado and its
// own balances.
struct PagoCP {
    DateTime FechaPago;
    Text FormaDePagoP;
    Text MonedaP;
    double TipoCambioP = 0;
    double Monto = 0;
    Text NumOperacion;
    Text RfcEmisorCtaOrd;
    Text NomBancoOrdExt;
    Text CtaOrdenante;
    Text RfcEmisorCtaBen;
    Text CtaBeneficiario;
    Text TipoCadPago;
    Text CertPago;
    Text CadPago;
    Text SelloPago;
    // A separate optional text; setting it does not replace FechaPago, which is a plain DateTime
    // and is written in either case.
    Text FechaPagoManual;
    // An array despite the singular name. Its element is DoctoRelacionado and each entry in it
    // DoctoRelacionadoCP.
    Array<DoctoRelacionadoCP> DoctoRelacionado;
    // Each entry is itself a group with two tax lists and two totals, so a single tax sits two
    // lists deep within the payment.
    Array<ImpuestosCP> Impuestos;
    static constexpr auto fields() {
        using C = PagoCP;
        return std::tuple{field("FechaPago", &C::FechaPago), field("FormaDePagoP", &C::FormaDePagoP),
                          field("MonedaP", &C::MonedaP), field("TipoCambioP", &C::TipoCambioP),
                          field("Monto", &C::Monto), field("NumOperacion", &C::NumOperacion),
                          field("RfcEmisorCtaOrd", &C::RfcEmisorCtaOrd), field("NomBancoOrdExt", &C::NomBancoOrdExt),
                          field("CtaOrdenante", &C::CtaOrdenante), field("RfcEmisorCtaBen", &C::RfcEmisorCtaBen),
                          field("CtaBeneficiario", &C::CtaBeneficiario), field("TipoCadPago", &C::TipoCadPago),
                          field("CertPago", &C::CertPago), field("CadPago", &C::CadPago),
                          field("SelloPago", &C::SelloPago), field("FechaPagoManual", &C::FechaPagoManual),
                          field("DoctoRelacionado", &C::DoctoRelacionado, "DoctoRelacionadoCP"),
                          field("Impuestos", &C::Impuestos, "ImpuestosCP")};
    }
};

// Gives the payments their own level, so they are found under Pago, then CFDIPagos, then one
// PagoCP for each payment.
struct ComplementoPagos {
    Array<PagoCP> CFDIPagos;
    static constexpr auto fields() { return std::tuple{field("CFDIPagos", &ComplementoPagos::CFDIPagos, "PagoCP")}; }
};

// Restates the seven properties of CFDIRequest instead of inheriting them, then adds two, so a
// change to the common part has to be made in both types. Despite the longer type name, the
// operations table sends it in a parameter element that is also called CFDIRequest.
struct CFDIRequestComplementoDePago {
    Text Usuario;
    Text Contrasena;
    std::optional<services::DatosCFDI> DatosCFDI;
    std::optional<CFDISRelacionados> CFDIRelacion;
    std::optional<services::ReceptorCFDI> ReceptorCFDI;
    std::optional<ConceptosCFDI> ConceptosCFD;
    Text Addenda;
    // A plain integer with no unset state: a request that has no value for it still sends 0.
    int32_t IdBPPago = 0;
    std::optional<ComplementoPagos> Pago;
    static constexpr auto fields() {
        using C = CFDIRequestComplementoDePago;
        return std::tuple{field("Usuario", &C::Usuario), field("Contrasena", &C::Contrasena),
                          field("DatosCFDI", &C::DatosCFDI), field("CFDIRelacion", &C::CFDIRelacion),
                          field("ReceptorCFDI", &C::ReceptorCFDI), field("ConceptosCFD", &C::ConceptosCFD),
                          field("Addenda", &C::Addenda), field("IdBPPago", &C::IdBPPago), field("Pago", &C::Pago)};
    }
};

// Follows the same success flag and error texts as CFDIResponse but has no separate UUID, folio,
// series or stamping date. Code written for the other answer cannot take those values from here.
struct CFDIResponseComplementoDePagos {
    Text XMLCFDI;
    Text CodigoError;
    Text ErrorCFDI;
    bool CFDICorrecto = false;
    static constexpr auto fields() {
        using C = CFDIResponseComplementoDePagos;
        return std::tuple{field("XMLCFDI", &C::XMLCFDI), field("CodigoError", &C::CodigoError),
                          field("ErrorCFDI", &C::ErrorCFDI), field("CFDICorrecto", &C::CFDICorrecto)};
    }
};

// Cancellation and PDF messages.

struct CFDIv33CancelacionRequest {
    Text Usuario;
    Text Contrasena;
    // Has the same type as the UUID of CFDIResponse, so a stored answer can be assigned directly.
    // If it is unset the element is omitted, and nothing in this type stops such a request.
    Text UUID;
    static constexpr auto fields() {
        using C = CFDIv33CancelacionRequest;
        return std::tuple{field("Usuario", &C::Usuario), field("Contrasena", &C::Contrasena), field("UUID", &C::UUID)};
    }
};

struct CFDIv33CancelacionResponse {
    Text AcuseCancelacion;
    Text CodigoError;
    Text ErrorCancelacion;
    // Starts false, so a default-constructed answer does not read as a cancelled invoice. Check it
    // before relying on AcuseCancelacion, because a refusal returns without raising.
    bool CancelacionCorrecta = false;
    static constexpr auto fields() {
        using C = CFDIv33CancelacionResponse;
        return std::tuple{field("AcuseCancelacion", &C::AcuseCancelacion), field("CodigoError", &C::CodigoError),
                          field("ErrorCancelacion", &C::ErrorCancelacion),
                          field("CancelacionCorrecta", &C::CancelacionCorrecta)};
    }
};

// The spelling of the type is part of the C++ interface, since GeneraPDFCFDIV33 takes it by this
// name. The parameter element is pdfrequest, which comes from the operations table.
struct PDFCFDIRquest {
    Text Usuario;
    Text Contrasena;
    Text UUID;
    // Both flags are written even when untouched, so a request that sets neither sends two
    // explicit false values.
    bool Timbrado = false;
    bool CFDI = false;
    static constexpr auto fields() {
        using C = PDFCFDIRquest;
        return std::tuple{field("Usuario", &C::Usuario), field("Contrasena", &C::Contrasena), field("UUID", &C::UUID),
                          field("Timbrado", &C::Timbrado), field("CFDI", &C::CFDI)};
    }
};

struct PDFCFDIResponse {
    // Unset differs from a set but empty document, so test the optional before dereferencing it,
    // as well as PDFCorrecto.
    std::optional<Bytes> PDF;
    Text CodigoError;
    Text ErrorPDF;
    bool PDFCorrecto = false;
    static constexpr auto fields() {
        using C = PDFCFDIResponse;
        return std::tuple{field("PDF", &C::PDF), field("CodigoError", &C::CodigoError), field("ErrorPDF", &C::ErrorPDF),
                          field("PDFCorrecto", &C::PDFCorrecto)};
    }
};

// The provider's operations in declaration order, with the element of their one parameter ("" for
// none). Only GeneraCFDIV33, GeneraCFDIV33CPagos, CancelaCFDIV33 and GeneraPDFCFDIV33 are called;
// the others are known by name only.
struct DigiFactOperation {
    // Serves as the key that parameterOf compares with.
    const char* name;
    // The case varies between entries, for example Request and request, and has to stay as it is
    // because XML element names are case-sensitive.
    const char* parameter;
};
// Inline, so every source file that includes this header shares one table. The search stops at the
// first match, so names have to stay unique. An entry with an empty parameter still counts as
// known: looking it up returns "" and does not raise. A new operation needs its row here before it
// can be called.
inline constexpr DigiFactOperation kDigiFactOperations[] = {
    {"GeneraCFDIV33", "CFDIRequest"},
    {"GeneraCFDIV33CPagos", "CFDIRequest"},
    {"ObtenXMLRelacionados", "pagosBPRequest"},
    {"GeneraCFDIV33Consultores", "CFDIRequest"},
    {"GeneraCFDINomina12", "nominarequest"},
    {"GeneraCFDINomina12V33", "nominarequest"},
    {"CancelaCFDINomina12", "cancelacionrequest"},
    {"CancelaCFDINomina12V33", "cancelacionrequest"},
    {"CancelaCFDIV33", "cancelacionrequest"},
    {"CancelaCFDIV33BP", "cancelacionrequest"},
    {"GeneraCFDINomina12V33Masiva", "nominarequest"},
    {"GeneraCFDIComerioExterior11", "comerciorequest"},
    {"GeneraCFDIComerioExterior11V33", "comerciorequest"},
    {"CambiaEstatusFactura33", "cambiorequest"},
    {"TimbraCFDIPlusV33", "CFDIRequest"},
    {"CancelaTFDV33", "cancelacionrequest"},
    {"GeneraCFDPlusV33ComplementoDePagos", "CFDIRequest"},
    {"TimbraCFDINominaPlus12", "nominarequest"},
    {"TimbraCFDINominaPlus12V33", "nominarequest"},
    {"CancelaCFDINominaPlus12", "cancelacionrequest"},
    {"CancelaCFDINominaPlus12V33", "cancelacionrequest"},
    {"TimbraCFDIComercioExteriorplus11", "comerciorequest"},
    {"ObtenPagoArchivoBP", "Request"},
    {"GeneraPDFNomina12", "pdfrequest"},
    {"GeneraPDFCFDIV33", "pdfrequest"},
    {"TimbraCFDIV33", "timbraRequest"},
    {"IntroduceDatosTicketV33", "Request"},
    {"GeneraPDFTickets", "pdfrequest"},
    {"ValidaCFDIV33", "validaRequest"},
    {"ConsultaBDReportes", "consulta"},
    {"GeneraReporteTimbradoJson33", "request"},
    {"VersionWS20180503_00", ""},
};

// The client of one server call. Each operation sends one request and returns the provider's
// answer; business refusals come back in the answer, transport failures and faults raise.
class DigiFactSoap {
public:
    // Takes the client by value and moves it in, so a caller can hand over the result of
    // soap::connect directly. Explicit, so a bare client is not converted by accident.
    explicit DigiFactSoap(soap::Client client) : client_(std::move(client)) {}
    // Returned by reference, so copy the text if it has to outlive this object.
    const std::string& endpoint() const { return client_.endpoint(); }
    const HttpOptions& http() const { return client_.httpOptions(); }

    // The operations are const and take their request by const reference, so they leave the
    // caller's message unchanged and it can be kept or logged without its credentials afterwards.
    CFDIResponse GeneraCFDIV33(const CFDIRequest& CFDIRequest) const;
    CFDIResponseComplementoDePagos GeneraCFDIV33CPagos(const CFDIRequestComplementoDePago& CFDIRequest) const;
    CFDIv33CancelacionResponse CancelaCFDIV33(const CFDIv33CancelacionRequest& cancelacionrequest) const;
    PDFCFDIResponse GeneraPDFCFDIV33(const PDFCFDIRquest& pdfrequest) const;

private:
    soap::Client client_;
};

// With UseWSDL, Addr is the service description's address: it is read and the request goes to the
// end-point it names for service "DigiFact", port "DigiFactSoap12" (on the description's own scheme
// and host, or a trusted end-point of the settings). Without it, Addr is the end-point. An empty
// Addr is an error. The target namespace is the setting [services] digifact_namespace.
DigiFactSoap GetDigiFactSoap(bool UseWSDL, const std::string& Addr, const Settings& settings);

}  // namespace zf::services
