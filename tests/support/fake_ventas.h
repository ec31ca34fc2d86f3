// The station system's sales service on loopback (RPC/encoded SOAP 1.1), with scripted answers.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "fake_soap.h"

namespace zf::test {

class FakeVentasDespachador : public FakeSoap11Service {
public:
    static constexpr const char* kUrl = "http://localhost/WS/Tornavel/VentaDespachador";
    static std::string defaultNamespace() { return std::string("urn:") + kUrl; }

    explicit FakeVentasDespachador(const std::string& ns = defaultNamespace())
        : FakeSoap11Service("/WS/Tornavel/VentaDespachador/index.php", ns, "webservice", "webservicePort") {}
    // The address a branch's URLWS names: the description of the service.
    std::string wsdl() const { return url("?wsdl"); }

    // One answer element of a type, its fields as text elements in the order given.
    static std::string item(const SoapFields& fields, const std::string& type);
    static std::string array(const std::string& type, const std::vector<std::string>& items);
    // A pump and product group, a credit sale, and the element of an answer without data.
    static std::string venta(const std::string& bomba, const std::string& producto, const std::string& cantidad,
                             const std::string& importe, const std::string& error = "");
    static std::string credito(const std::string& cliente, const std::string& ticket, const std::string& producto,
                               const std::string& cantidad, const std::string& precio, const std::string& importe,
                               const std::string& fecha_hora = "2024-05-01 07:12:33");
    static std::string sinDatos(const std::string& type);

    // The answers from now on.
    void agrupacion(const std::vector<std::string>& items) { answer("getAgrupacionVenta", array("VentaDespachador", items)); }
    void creditos(const std::vector<std::string>& items) { answer("getVentasCredito", array("VentasCredito", items)); }
};

}  // namespace zf::test
