/*
 * Sends typed requests to the provider's SOAP service and reads typed answers back.
 * GetDigiFactSoap comes first: it connects the client that the four operations then use. Each
 * operation hands its name and request to the call template, which takes the parameter element
 * from kDigiFactOperations, sends the request and extracts the result element.
 */
#include "services/digifact.h"

#include "core/error.h"

namespace zf::services {

namespace {

// The namespace the provider publishes in its service description, when the settings name none.
constexpr const char* kDefaultNamespace = "http://tempuri.org/";

// Matches the exact, case-sensitive name, so an operation absent from the table raises before
// anything is sent.
const char* parameterOf(std::string_view operation) {
    for (const auto& op : kDigiFactOperations)
        if (operation == op.name) return op.parameter;
    throw Error("Operación desconocida del servicio del PAC: " + std::string(operation) + ".");
}

// Callers name Response and RequestT is deduced. The answer is read from the operation's name plus
// "Result": GeneraCFDIV33 gives GeneraCFDIV33Result.
template <class Response, class RequestT>
Response call(const soap::Client& client, const char* operation, const RequestT& request) {
    auto req = client.request(operation);
    req.param(parameterOf(operation), request);
    return client.send(req).part<Response>(std::string(operation) + "Result");
}

}  // namespace

CFDIResponse DigiFactSoap::GeneraCFDIV33(const CFDIRequest& CFDIRequest) const {
    return call<CFDIResponse>(client_, "GeneraCFDIV33", CFDIRequest);
}

CFDIResponseComplementoDePagos DigiFactSoap::GeneraCFDIV33CPagos(const CFDIRequestComplementoDePago& CFDIRequest) const {
    return call<CFDIResponseComplementoDePagos>(client_, "GeneraCFDIV33CPagos", CFDIRequest);
}

CFDIv33CancelacionResponse DigiFactSoap::CancelaCFDIV33(const CFDIv33CancelacionRequest& cancelacionrequest) const {
    return call<CFDIv33CancelacionResponse>(client_, "CancelaCFDIV33", cancelacionrequest);
}

PDFCFDIResponse DigiFactSoap::GeneraPDFCFDIV33(const PDFCFDIRquest& pdfrequest) const {
    return call<PDFCFDIResponse>(client_, "GeneraPDFCFDIV33", pdfrequest);
}

DigiFactSoap GetDigiFactSoap(bool UseWSDL, const std::string& Addr, const Settings& settings) {
    // Never a built-in end-point: invoices and the account's password would go there.
    const std::string addr = trim(Addr);
    // Tested after trimming, so an address made only of blanks also counts as not configured.
    if (addr.empty()) throw Error("No se ha configurado la dirección del servicio del PAC.");
    soap::Binding b;
    b.version = soap::Version::v12;
    b.style = soap::Style::literal;
    b.targetNamespace = settings.ini.get("services", "digifact_namespace", kDefaultNamespace);
    // Copied after the setting is read, so a configured namespace applies to both.
    b.typesNamespace = b.targetNamespace;
    return DigiFactSoap(soap::connect(std::move(b), addr, UseWSDL, "DigiFact", "DigiFactSoap12", true, settings));
}

}  // namespace zf::services
