// The product family's customer and tax-id registry (RPC/encoded, SOAP 1.1). Declared only: the
// customers module fills its messages, and no client of it is ever built, so nothing is sent.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "services/soap.h"

namespace zf::services {

// Serves as both the operation namespace and the types namespace of srv_zentrafilBinding, so
// changing it also changes each SOAP action: for localizarRFC the action is this text followed by
// "#localizarRFC".
constexpr const char* kSrvZentrafilNamespace = "urn:/ZentrafilWS/srv_zentrafil.php";
constexpr const char* kSrvZentrafilEncoding = "ISO-8859-1";
// The action rule written as a pattern: with %operationName% replaced by localizarRFC it equals
// the namespace, "#" and localizarRFC. The binding builds its actions from the namespace and does
// not read this constant, so the two must be changed together.
constexpr const char* kSrvZentrafilAction = "urn:/ZentrafilWS/srv_zentrafil.php#%operationName%";

// The operations of srv_zentrafilPortType, in declaration order.
constexpr std::array<const char*, 8> kSrvZentrafilOperations = {
    "registrarRFC",        "registrarCliente",       "localizarRFC",
    "obtenerDatosCliente", "obtenerDatosClienteJSON", "RFCRegistrado",
    "registrarTratamientoFiscalCliente", "obtenerTratamientosFiscales"};

// Actions are the namespace, "#" and the operation's name.
inline soap::Binding srv_zentrafilBinding() { return soap::rpcEncoded(kSrvZentrafilNamespace, kSrvZentrafilNamespace); }

// No member is optional, so writeValue emits an element for each one, also for an empty text or a
// zero. On reading, an absent or nil element leaves the member at its initial value, so the two
// cases cannot be told apart afterwards.
struct T_RFC {
    // Written as the element's XML type under RPC/encoded. As an array item type it gets the types
    // prefix, giving "ns2:T_RFC", so the text here must stay without a prefix.
    static constexpr const char* soapType = "T_RFC";
    std::string rfc, nombre, apellido_paterno, apellido_materno, calle, numero_exterior, numero_interior, colonia,
        codigo_postal;
    // The zero matters: readValue skips absent elements, and without an initialiser a reply
    // lacking this one would leave an indeterminate number in a default-initialised object.
    int32_t redondear_a = 0;
    int32_t regimen_fiscal_id = 0;
    std::string tipo_persona;
    int32_t ciudad_id = 0;
    int32_t entidad_federativa_id = 0;
    int32_t pais_id = 0;
    // The one list that both writeValue and readValue walk. A member missing from it is silently
    // neither sent nor read, so a new property has to be added here as well as to the struct.
    static constexpr auto fields() {
        using C = T_RFC;
        using soap::field;
        // Tuple order is wire order when writing, while reading looks each element up by name. The
        // quoted names are the element names, so renaming a C++ member is harmless as long as its
        // text here stays.
        return std::tuple{field("rfc", &C::rfc),
                          field("nombre", &C::nombre),
                          field("apellido_paterno", &C::apellido_paterno),
                          field("apellido_materno", &C::apellido_materno),
                          field("calle", &C::calle),
                          field("numero_exterior", &C::numero_exterior),
                          field("numero_interior", &C::numero_interior),
                          field("colonia", &C::colonia),
                          field("codigo_postal", &C::codigo_postal),
                          field("redondear_a", &C::redondear_a),
                          field("regimen_fiscal_id", &C::regimen_fiscal_id),
                          field("tipo_persona", &C::tipo_persona),
                          field("ciudad_id", &C::ciudad_id),
                          field("entidad_federativa_id", &C::entidad_federativa_id),
                          field("pais_id", &C::pais_id)};
    }
};

// Item of the array that T_Datos_Cliente carries and that obtenerTratamientosFiscales returns. It
// has no customer's rfc; the type that pairs one with an id is T_Tratamiento_Fiscal_Cliente.
struct T_Tratamiento_Fiscal {
    static constexpr const char* soapType = "T_Tratamiento_Fiscal";
    int32_t tratamiento_fiscal_id = 0;
    std::string clave, descripcion;
    static constexpr auto fields() {
        using C = T_Tratamiento_Fiscal;
        using soap::field;
        return std::tuple{field("tratamiento_fiscal_id", &C::tratamiento_fiscal_id), field("clave", &C::clave),
                          field("descripcion", &C::descripcion)};
    }
};

// Links one rfc to one tratamiento_fiscal_id. A vector of two of these is written as an array
// typed "ns2:T_Tratamiento_Fiscal_Cliente" with a count of 2, each entry in an element called
// "item".
struct T_Tratamiento_Fiscal_Cliente {
    static constexpr const char* soapType = "T_Tratamiento_Fiscal_Cliente";
    std::string rfc;
    int32_t tratamiento_fiscal_id = 0;
    static constexpr auto fields() {
        using C = T_Tratamiento_Fiscal_Cliente;
        using soap::field;
        return std::tuple{field("rfc", &C::rfc), field("tratamiento_fiscal_id", &C::tratamiento_fiscal_id)};
    }
};

// Arrays registered as "T_Tratamientos_Fiscales_Cliente" and "T_Tratamientos_Fiscales"; a message owns its
// elements by value.
using T_Tratamientos_Fiscales_Cliente = std::vector<T_Tratamiento_Fiscal_Cliente>;
using T_Tratamientos_Fiscales = std::vector<T_Tratamiento_Fiscal>;
// The generic writer does not use these array names: it types an array by its items, through
// encodedType, and takes the element name from the parameter or field.
constexpr const char* kT_Tratamientos_Fiscales_Cliente = "T_Tratamientos_Fiscales_Cliente";
constexpr const char* kT_Tratamientos_Fiscales = "T_Tratamientos_Fiscales";

// Close to T_RFC but not interchangeable with it: tipo_persona comes second here, there is no
// regimen_fiscal_id, and rfc_empresa_registro and the nested array are added.
struct T_Datos_Cliente {
    static constexpr const char* soapType = "T_Datos_Cliente";
    std::string rfc, tipo_persona, nombre, apellido_paterno, apellido_materno, calle, numero_exterior,
        numero_interior, colonia, codigo_postal;
    int32_t ciudad_id = 0;
    int32_t entidad_federativa_id = 0;
    int32_t pais_id = 0;
    std::string rfc_empresa_registro;
    int32_t redondear_a = 0;
    // An empty vector is still written, as an array element with a count of 0. Reading clears the
    // vector first and then adds one entry for each child element, so entries do not pile up when
    // an object is read into twice.
    T_Tratamientos_Fiscales tratamientos_fiscales;
    // The nested array is the last entry, so it follows the scalar elements on the wire. Its items
    // are handled by recursion through their own fields().
    static constexpr auto fields() {
        using C = T_Datos_Cliente;
        using soap::field;
        return std::tuple{field("rfc", &C::rfc),
                          field("tipo_persona", &C::tipo_persona),
                          field("nombre", &C::nombre),
                          field("apellido_paterno", &C::apellido_paterno),
                          field("apellido_materno", &C::apellido_materno),
                          field("calle", &C::calle),
                          field("numero_exterior", &C::numero_exterior),
                          field("numero_interior", &C::numero_interior),
                          field("colonia", &C::colonia),
                          field("codigo_postal", &C::codigo_postal),
                          field("ciudad_id", &C::ciudad_id),
                          field("entidad_federativa_id", &C::entidad_federativa_id),
                          field("pais_id", &C::pais_id),
                          field("rfc_empresa_registro", &C::rfc_empresa_registro),
                          field("redondear_a", &C::redondear_a),
                          field("tratamientos_fiscales", &C::tratamientos_fiscales)};
    }
};

// The service's interface; nothing implements it.
class srv_zentrafilPortType {
public:
    // Virtual so that an implementation can be destroyed through a pointer to this interface.
    virtual ~srv_zentrafilPortType() = default;
    // Takes the members of T_RFC one by one and in the same order. Neighbouring parameters share a
    // type, so two swapped texts or two swapped ids would still compile.
    virtual bool registrarRFC(const std::string& rfc, const std::string& nombre, const std::string& apellido_paterno,
                              const std::string& apellido_materno, const std::string& calle,
                              const std::string& numero_exterior, const std::string& numero_interior,
                              const std::string& colonia, const std::string& codigo_postal, int32_t redondear_a,
                              int32_t regimen_fiscal_id, const std::string& tipo_persona, int32_t ciudad_id,
                              int32_t entidad_federativa_id, int32_t pais_id) = 0;
    // Takes the same data as registrarRFC bundled in one T_RFC, plus the array of links. Each link
    // holds its own rfc, and nothing in these types ties it to datosFiscales.rfc.
    virtual bool registrarCliente(const T_RFC& datosFiscales,
                                  const T_Tratamientos_Fiscales_Cliente& tratamientosFiscales) = 0;
    // Answers the shape with regimen_fiscal_id; obtenerDatosCliente answers the one with the list
    // of tratamientos_fiscales instead.
    virtual T_RFC localizarRFC(const std::string& rfc) = 0;
    virtual T_Datos_Cliente obtenerDatosCliente(const std::string& rfc) = 0;
    // The result is plain text, not a message class, so a caller has to parse it itself.
    virtual std::string obtenerDatosClienteJSON(const std::string& rfc) = 0;
    virtual bool RFCRegistrado(const std::string& rfc) = 0;
    virtual bool registrarTratamientoFiscalCliente(const std::string& rfc, int32_t tratamiento_fiscal_id) = 0;
    virtual T_Tratamientos_Fiscales obtenerTratamientosFiscales(const std::string& rfc) = 0;
};

}  // namespace zf::services
