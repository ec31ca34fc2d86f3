/*
 * Builds one RPC/encoded request for each invoicing operation, posts it through the client the
 * object holds and hands back the first element of the response as text. The methods keep no state
 * between calls, and credentials travel as ordinary parameters of each request. The factory at the
 * end settles the address first, then connects, and throws when neither argument yields one.
 */
#include "services/srvfacturacion.h"

#include "core/error.h"

namespace zf::services {

namespace {
// Used for the operations and for the message types alike, and as the first part of each SOAP
// action.
constexpr const char* kNamespace = "urn:/FacturacionCore/srvFacturacion.php";
}

std::string srvFacturacionPortType::GeneraCFD(const std::string& Usuario, const std::string& Contrasena,
                                              const TDatosCFD& DatosCFD, const TReceptorCFD& Receptor,
                                              const TConceptosCFD& Conceptos, const TImpuestosCFD& Impuestos,
                                              const std::string& XMLAddenda, const TEmisorCFD& Emisor) const {
    auto req = client_.request("GeneraCFD");
    // Parameters are written in the order of these calls, and the first argument is the literal
    // element name. The capitals are part of it: this operation sends "Usuario" while GeneraPDF
    // sends "usuario".
    req.param("Usuario", Usuario)
        .param("Contrasena", Contrasena)
        .param("DatosCFD", DatosCFD)
        .param("Receptor", Receptor)
        .param("Conceptos", Conceptos)
        .param("Impuestos", Impuestos)
        .param("XMLAddenda", XMLAddenda)
        .param("Emisor", Emisor);
    // A fault or transport failure raises inside send, so an empty text here means that the
    // response had no child element or an empty one, not that the call failed.
    return client_.send(req).returned<std::string>();
}

std::string srvFacturacionPortType::GeneraPDF(const std::string& usuario, const std::string& contrasena,
                                              const std::string& serie, int folio, const std::string& xml,
                                              const std::string& PAC) const {
    auto req = client_.request("GeneraPDF");
    req.param("usuario", usuario)
        .param("contrasena", contrasena)
        .param("serie", serie)
        .param("folio", folio)
        .param("xml", xml)
        .param("PAC", PAC);
    return client_.send(req).returned<std::string>();
}

std::string srvFacturacionPortType::CancelarCFDI(const std::string& usuario, const std::string& Contrasena,
                                                 const std::string& Id) const {
    auto req = client_.request("CancelarCFDI");
    // The mixed capitals of "usuario" and "Contrasena" are the names put on the wire; making them
    // uniform would change the request.
    req.param("usuario", usuario).param("Contrasena", Contrasena).param("Id", Id);
    return client_.send(req).returned<std::string>();
}

srvFacturacionPortType GetsrvFacturacionPortType(const std::string& servidor, bool UseWSDL, const std::string& Addr,
                                                 const Settings& settings) {
    std::string addr = trim(Addr);
    // Addr wins when it has any text besides blanks. Otherwise a servidor S becomes S?wsdl with
    // UseWSDL and plain S without; the suffix is appended unconditionally, so servidor should not
    // already end in it.
    if (addr.empty() && !trim(servidor).empty()) addr = trim(servidor) + (UseWSDL ? "?wsdl" : "");
    if (addr.empty()) throw Error("No se ha configurado la dirección del servicio de facturación.");
    // The true is sameHostOnly: a description may not redirect the requests, which carry a
    // password, to a foreign host unless the settings list that end-point.
    return srvFacturacionPortType(soap::connect(soap::rpcEncoded(kNamespace, kNamespace), addr, UseWSDL,
                                                "srvFacturacion", "srvFacturacionPort", true, settings));
}

}  // namespace zf::services
