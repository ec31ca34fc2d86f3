/*
 * Asks the station for sales through one shared template, since both operations send the same four
 * parameters and differ only in name and in the type of item they return. The factory picks the
 * address, builds the service's namespace from a setting and connects. The namespace host and the
 * posting address are set separately, so changing one leaves the other alone.
 */
#include "services/ventadespachador.h"

#include "core/error.h"

namespace zf::services {

namespace {

// Result is not deducible from the arguments, so callers name it; it must match the operation,
// because the reader looks up elements by the names in that type's fields() and leaves unmatched
// members empty.
template <class Result>
Result sales(const soap::Client& client, const char* operation, const std::string& host,
             const std::string& despachador, const std::string& inicial, const std::string& final_) {
    auto req = client.request(operation);
    req.param("host", host)
        .param("despachador", despachador)
        .param("fecha_hora_inicial", inicial)
        .param("fecha_hora_final", final_);
    // The first element of the response is taken as the array and each child element becomes one
    // item; without any element the result is an empty vector.
    return client.send(req).returned<Result>();
}

std::string withoutWsdl(std::string s) {
    // Each search restarts at the beginning, so a match formed by an earlier removal is caught
    // too: "a?ws?wsdldl" becomes "a?wsdl" and then "a". The 5 is the length of "?wsdl", and the
    // match is case-sensitive.
    for (size_t p; (p = s.find("?wsdl")) != std::string::npos;) s.erase(p, 5);
    return s;
}

}  // namespace

VentasCreditoArray webservicePortType::getVentasCredito(const std::string& host, const std::string& despachador,
                                                        const std::string& fecha_hora_inicial,
                                                        const std::string& fecha_hora_final) const {
    return sales<VentasCreditoArray>(client_, "getVentasCredito", host, despachador, fecha_hora_inicial,
                                     fecha_hora_final);
}

VentaDespachadorArray webservicePortType::getAgrupacionVenta(const std::string& host, const std::string& despachador,
                                                             const std::string& fecha_hora_inicial,
                                                             const std::string& fecha_hora_final) const {
    return sales<VentaDespachadorArray>(client_, "getAgrupacionVenta", host, despachador, fecha_hora_inicial,
                                        fecha_hora_final);
}

webservicePortType GetwebservicePortType(const std::string& rutaWS, bool UseWSDL, const std::string& Addr,
                                         const Settings& settings) {
    std::string addr = trim(Addr);
    // Only rutaWS is stripped; an explicit Addr is used as given apart from outer blanks.
    if (addr.empty()) addr = UseWSDL ? trim(rutaWS) : withoutWsdl(trim(rutaWS));
    if (addr.empty()) throw Error("No se ha configurado la dirección del servicio de ventas del sistema de estación.");
    // This text is an identifier and is not contacted. It is the types namespace as it stands, and
    // with "urn:" in front the operation namespace.
    std::string url = "http://" + settings.ini.get("services", "ventas_namespace_host", "localhost") +
                      "/WS/Tornavel/VentaDespachador";
    // The false lets the description name an end-point on another host.
    return webservicePortType(soap::connect(soap::rpcEncoded("urn:" + url, url), addr, UseWSDL, "webservice",
                                            "webservicePort", false, settings));
}

}  // namespace zf::services
