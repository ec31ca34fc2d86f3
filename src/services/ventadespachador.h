// The station system's sales service (RPC/encoded, SOAP 1.1): a dispatcher's sales in a time window,
// grouped by pump and product or ticket by ticket. Every value is text, as the station sends it.
#pragma once
#include <string>
#include <vector>

#include "core/settings.h"
#include "services/soap.h"

namespace zf::services {

struct VentaDespachador {
    static constexpr const char* soapType = "VentaDespachador";
    std::string bomba, producto, cantidad, importe, error;
    static constexpr auto fields() {
        using C = VentaDespachador;
        using soap::field;
        return std::tuple{field("bomba", &C::bomba), field("producto", &C::producto),
                          field("cantidad", &C::cantidad), field("importe", &C::importe), field("error", &C::error)};
    }
};

struct VentasCredito {
    static constexpr const char* soapType = "VentasCredito";
    std::string cliente, ticket, producto, cantidad, precio, importe, fecha_hora, error;
    static constexpr auto fields() {
        using C = VentasCredito;
        using soap::field;
        return std::tuple{field("cliente", &C::cliente), field("ticket", &C::ticket),
                          field("producto", &C::producto), field("cantidad", &C::cantidad),
                          field("precio", &C::precio), field("importe", &C::importe),
                          field("fecha_hora", &C::fecha_hora), field("error", &C::error)};
    }
};

using VentaDespachadorArray = std::vector<VentaDespachador>;
using VentasCreditoArray = std::vector<VentasCredito>;

// The client of one server call. With no data the station answers one item whose `error` holds
// "No se encontro informacion".
class webservicePortType {
public:
    explicit webservicePortType(soap::Client client) : client_(std::move(client)) {}
    const std::string& endpoint() const { return client_.endpoint(); }
    const HttpOptions& http() const { return client_.httpOptions(); }

    VentasCreditoArray getVentasCredito(const std::string& host, const std::string& despachador,
                                        const std::string& fecha_hora_inicial,
                                        const std::string& fecha_hora_final) const;
    VentaDespachadorArray getAgrupacionVenta(const std::string& host, const std::string& despachador,
                                             const std::string& fecha_hora_inicial,
                                             const std::string& fecha_hora_final) const;

private:
    soap::Client client_;
};

// An empty Addr is `rutaWS` with UseWSDL and `rutaWS` without every "?wsdl" otherwise. With UseWSDL
// the description names the end-point of service "webservice", port "webservicePort". The host name
// inside the service's namespace is the setting [services] ventas_namespace_host ("localhost").
webservicePortType GetwebservicePortType(const std::string& rutaWS, bool UseWSDL, const std::string& Addr,
                                         const Settings& settings);

}  // namespace zf::services
