// The legacy invoicing service (RPC/encoded, SOAP 1.1): issues CFD documents, renders their PDF
// and cancels them. Every property is always written.
#pragma once
#include <string>
#include <vector>

#include "core/settings.h"
#include "services/soap.h"

namespace zf::services {

// Header data of GeneraCFD. Numbers and texts alike are sent even when the caller leaves them
// alone, so an unset amount reaches the service as 0 and not as a missing element.
struct TDatosCFD {
    // Names the XML type put on the element under RPC/encoded; it is separate from the element
    // name, which GeneraCFD gives as "DatosCFD".
    static constexpr const char* soapType = "TDatosCFD";
    std::string FormadePago;
    std::string Moneda;
    // The amounts are independent values: nothing in this type derives Total from Subtotal and
    // Descuento or checks that they agree, so the caller must fill each of them consistently.
    double Subtotal = 0;
    double Total = 0;
    std::string TipodeComprobante;
    std::string MensajePDF;
    std::string MetododePago;
    std::string Cuenta;
    std::string Serie;
    double Descuento = 0;
    std::string EmailMensaje;
    // Starts at 0, not 1, and that 0 is sent unless the caller sets a rate.
    double TipoCambio = 0;
    std::string CondicionesDePago;
    std::string DatosAdicionales;
    std::string StatusCFD;
    std::string LugarDeExpedicion;
    std::string TBN;
    // Follows the declaration order of the members, and this list, not the declarations, decides
    // the wire order. A member added above but not here would compile and never be sent.
    static constexpr auto fields() {
        using C = TDatosCFD;
        using soap::field;
        return std::tuple{field("FormadePago", &C::FormadePago), field("Moneda", &C::Moneda),
                          field("Subtotal", &C::Subtotal), field("Total", &C::Total),
                          field("TipodeComprobante", &C::TipodeComprobante), field("MensajePDF", &C::MensajePDF),
                          field("MetododePago", &C::MetododePago), field("Cuenta", &C::Cuenta),
                          field("Serie", &C::Serie), field("Descuento", &C::Descuento),
                          field("EmailMensaje", &C::EmailMensaje), field("TipoCambio", &C::TipoCambio),
                          field("CondicionesDePago", &C::CondicionesDePago),
                          field("DatosAdicionales", &C::DatosAdicionales), field("StatusCFD", &C::StatusCFD),
                          field("LugarDeExpedicion", &C::LugarDeExpedicion), field("TBN", &C::TBN)};
    }
};

// Texts throughout, so values such as CP and NumExt keep leading zeros: a CP of "01000" goes out
// as those five characters. The three Email members and the paired Contacto and Telefono members
// are separate elements, not arrays, so unused ones are still written.
struct TReceptorCFD {
    static constexpr const char* soapType = "TReceptorCFD";
    std::string NoCliente, RFC, RazonSocial, Calle, NumExt, NumInt, Colonia, Municipio, Ciudad, Estado, CP,
        Referencia, Pais, Email1, Email2, Email3, Contacto1, Contacto2, Telefono1, Telefono2;
    // The pointers all have the same type, so pairing a name with the wrong member, such as
    // "Email1" with Email2, would compile and send the value under the wrong element.
    static constexpr auto fields() {
        using C = TReceptorCFD;
        using soap::field;
        return std::tuple{field("NoCliente", &C::NoCliente), field("RFC", &C::RFC),
                          field("RazonSocial", &C::RazonSocial), field("Calle", &C::Calle),
                          field("NumExt", &C::NumExt), field("NumInt", &C::NumInt), field("Colonia", &C::Colonia),
                          field("Municipio", &C::Municipio), field("Ciudad", &C::Ciudad), field("Estado", &C::Estado),
                          field("CP", &C::CP), field("Referencia", &C::Referencia), field("Pais", &C::Pais),
                          field("Email1", &C::Email1), field("Email2", &C::Email2), field("Email3", &C::Email3),
                          field("Contacto1", &C::Contacto1), field("Contacto2", &C::Contacto2),
                          field("Telefono1", &C::Telefono1), field("Telefono2", &C::Telefono2)};
    }
};

// One line of the Conceptos array. With two of them the array is typed "ns2:TConceptoCFD" with a
// count of 2, and each is written as an "item" element in vector order.
struct TConceptoCFD {
    static constexpr const char* soapType = "TConceptoCFD";
    double Cantidad = 0;
    std::string Unidad;
    std::string Descripcion;
    double Precio = 0;
    // Not computed from the other members: a line with Cantidad 2 and Precio 10.5 goes out with
    // Importe 0 unless the caller sets it too.
    double Importe = 0;
    static constexpr auto fields() {
        using C = TConceptoCFD;
        using soap::field;
        return std::tuple{field("Cantidad", &C::Cantidad), field("Unidad", &C::Unidad),
                          field("Descripcion", &C::Descripcion), field("Precio", &C::Precio),
                          field("Importe", &C::Importe)};
    }
};

// One entry of the Impuestos array. As with the lines, Importe is sent as given and is not derived
// from Tasa.
struct TImpuestoCFD {
    static constexpr const char* soapType = "TImpuestoCFD";
    std::string TipoImpuesto;
    // The member's type picks the float overload of writeScalar, so making it a double would
    // change how it is written. A rate of 0.16 is held here as about 0.159999996, so amounts are
    // better calculated from a double before the rate is stored.
    float Tasa = 0;  // single precision on the wire
    double Importe = 0;
    static constexpr auto fields() {
        using C = TImpuestoCFD;
        using soap::field;
        return std::tuple{field("TipoImpuesto", &C::TipoImpuesto), field("Tasa", &C::Tasa),
                          field("Importe", &C::Importe)};
    }
};

// Its element names are lower case, unlike those of TReceptorCFD, although both hold address data.
// The texts in fields() must keep that spelling.
struct TEmisorCFD {
    static constexpr const char* soapType = "TEmisorCFD";
    std::string calle, exterior, interior, colonia, municipio, entidad, pais, codigo_postal, proveedor_cfdi;
    static constexpr auto fields() {
        using C = TEmisorCFD;
        using soap::field;
        return std::tuple{field("calle", &C::calle), field("exterior", &C::exterior),
                          field("interior", &C::interior), field("colonia", &C::colonia),
                          field("municipio", &C::municipio), field("entidad", &C::entidad), field("pais", &C::pais),
                          field("codigo_postal", &C::codigo_postal), field("proveedor_cfdi", &C::proveedor_cfdi)};
    }
};

using TConceptosCFD = std::vector<TConceptoCFD>;
using TImpuestosCFD = std::vector<TImpuestoCFD>;

// The client of one server call; each operation answers the service's text.
class srvFacturacionPortType {
public:
    // Takes the client by value and moves it in, so the object owns its connection settings and
    // does not depend on the caller's copy.
    explicit srvFacturacionPortType(soap::Client client) : client_(std::move(client)) {}
    // Returns a reference into client_, valid only while this object lives; copy the text to keep
    // it longer. With UseWSDL it is the address taken from the description, not that of the
    // description itself.
    const std::string& endpoint() const { return client_.endpoint(); }
    const HttpOptions& http() const { return client_.httpOptions(); }

    // Two spellings of the credentials occur across the operations, and the definitions send them
    // as element names. The vectors may be empty: they are then written as arrays with a count of
    // 0.
    std::string GeneraCFD(const std::string& Usuario, const std::string& Contrasena, const TDatosCFD& DatosCFD,
                          const TReceptorCFD& Receptor, const TConceptosCFD& Conceptos, const TImpuestosCFD& Impuestos,
                          const std::string& XMLAddenda, const TEmisorCFD& Emisor) const;
    // Here folio is a number while serie is text, so leading zeros survive only in serie.
    std::string GeneraPDF(const std::string& usuario, const std::string& contrasena, const std::string& serie,
                          int folio, const std::string& xml, const std::string& PAC) const;
    std::string CancelarCFDI(const std::string& usuario, const std::string& Contrasena, const std::string& Id) const;

private:
    // Holds the binding, the end-point and the HTTP client together. The operations are const and
    // build a fresh request on each call, so no parameters carry over from one to the next.
    soap::Client client_;
};

// An empty Addr is `servidor` followed by "?wsdl" with UseWSDL, `servidor` itself without. With
// UseWSDL the description names the end-point of service "srvFacturacion", port "srvFacturacionPort"
// (on the description's own scheme and host, or a trusted end-point). No address is an error.
srvFacturacionPortType GetsrvFacturacionPortType(const std::string& servidor, bool UseWSDL, const std::string& Addr,
                                                 const Settings& settings);

}  // namespace zf::services
