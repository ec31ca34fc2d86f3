/*
 * Checks the customer registration message without sending it: a record goes into a SOAP request,
 * and the resulting XML is parsed again to compare element names, order and values. It also pins
 * the two ends of the customer field list and of the operation list.
 */
#include "services/srv_zentrafil.h"

#include <gtest/gtest.h>

#include <pugixml.hpp>

namespace zf {
namespace {

using services::T_Datos_Cliente;
using services::T_RFC;

std::vector<std::string> children(pugi::xml_node n) {
    std::vector<std::string> v;
    // Text and comment nodes are skipped, so whitespace between elements does not affect the
    // comparison.
    for (auto c = n.first_child(); c; c = c.next_sibling())
        if (c.type() == pugi::node_element) v.push_back(c.name());
    return v;
}

TEST(SrvZentrafil, RegistrationMessageCarriesItsFifteenElementsInOrder) {
    T_RFC m;
    m.rfc = "AAA010101AAA";
    m.regimen_fiscal_id = 3;
    auto req = services::soap::Request(services::srv_zentrafilBinding(), "registrarCliente");
    req.param("datosFiscales", m).param("tratamientosFiscales", services::T_Tratamientos_Fiscales_Cliente{});
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(req.xml().c_str()));
    // The search matches at any depth, so the test does not depend on how the envelope wraps the
    // parameter.
    auto datos = doc.select_node("//datosFiscales").node();
    ASSERT_TRUE(datos);
    EXPECT_EQ(children(datos),
              (std::vector<std::string>{"rfc", "nombre", "apellido_paterno", "apellido_materno", "calle",
                                        "numero_exterior", "numero_interior", "colonia", "codigo_postal", "redondear_a",
                                        "regimen_fiscal_id", "tipo_persona", "ciudad_id", "entidad_federativa_id",
                                        "pais_id"}));
    EXPECT_STREQ(datos.child("regimen_fiscal_id").text().get(), "3");
    EXPECT_STREQ(datos.child("pais_id").text().get(), "0") << "a number never set goes out as 0";
    EXPECT_NE(req.xml().find(services::kSrvZentrafilNamespace), std::string::npos);
}

TEST(SrvZentrafil, CustomerDataEndsWithItsTreatments) {
    auto f = T_Datos_Cliente::fields();
    EXPECT_STREQ(std::get<0>(f).name, "rfc");
    // The field list is a tuple, so the last index is worked out at compile time and still points
    // to the end after a field is added.
    EXPECT_STREQ(std::get<std::tuple_size_v<decltype(f)> - 1>(f).name, "tratamientos_fiscales");
    EXPECT_EQ(services::kSrvZentrafilOperations.front(), std::string("registrarRFC"));
    EXPECT_EQ(services::kSrvZentrafilOperations.back(), std::string("obtenerTratamientosFiscales"));
}

}  // namespace
}  // namespace zf
