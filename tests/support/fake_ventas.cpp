/*
 * Builds the XML fragments of an RPC/encoded array reply: venta, credito and sinDatos each make
 * one item, and array wraps the finished items in the return element.
 */
#include "fake_ventas.h"

namespace zf::test {

// Values are escaped, names and type are not. The tns prefix is not declared here but on the
// element that array writes around the items.
std::string FakeVentasDespachador::item(const SoapFields& fields, const std::string& type) {
    std::string s = "<item xsi:type=\"tns:" + type + "\">";
    for (const auto& [k, v] : fields) s += "<" + k + " xsi:type=\"xsd:string\">" + xmlText(v) + "</" + k + ">";
    return s + "</item>";
}

// The item count is part of the type: two items give "[2]", none give "[0]". Items go in
// unchanged, so they must already be XML.
std::string FakeVentasDespachador::array(const std::string& type, const std::vector<std::string>& items) {
    std::string s = "<return xsi:type=\"SOAP-ENC:Array\" SOAP-ENC:arrayType=\"tns:" + type + "[" +
                    std::to_string(items.size()) + "]\" xmlns:tns=\"" + kUrl + "\">";
    for (const auto& i : items) s += i;
    return s + "</return>";
}

std::string FakeVentasDespachador::venta(const std::string& bomba, const std::string& producto,
                                         const std::string& cantidad, const std::string& importe,
                                         const std::string& error) {
    return item({{"bomba", bomba}, {"producto", producto}, {"cantidad", cantidad}, {"importe", importe},
                 {"error", error}},
                "VentaDespachador");
}

// The error field is present but empty.
std::string FakeVentasDespachador::credito(const std::string& cliente, const std::string& ticket,
                                           const std::string& producto, const std::string& cantidad,
                                           const std::string& precio, const std::string& importe,
                                           const std::string& fecha_hora) {
    return item({{"cliente", cliente}, {"ticket", ticket}, {"producto", producto}, {"cantidad", cantidad},
                 {"precio", precio}, {"importe", importe}, {"fecha_hora", fecha_hora}, {"error", ""}},
                "VentasCredito");
}

// An item with nothing but the error text.
std::string FakeVentasDespachador::sinDatos(const std::string& type) {
    return item({{"error", "No se encontro informacion para el despachador"}}, type);
}

}  // namespace zf::test
