// SOAP client core of the outside-service bindings: envelopes (document/literal and RPC/encoded,
// SOAP 1.1 and 1.2), message classes described as ordered fields, service descriptions and faults.
#pragma once
#include <pugixml.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "core/settings.h"
#include "core/value.h"
#include "services/http.h"

namespace zf::services::soap {

enum class Version { v11, v12 };
enum class Style { literal, encoded };  // document/literal or RPC/encoded

struct Binding {
    Version version = Version::v11;
    Style style = Style::encoded;
    std::string targetNamespace;   // of the operation elements
    std::string typesNamespace;    // of the message types (RPC/encoded)
    std::string actionSeparator;   // SOAP action = target namespace + separator + operation
};

// One property of a message class: its element name, its member and, for an array in
// document/literal, the element name of its items. A std::optional member is written only when set.
template <class C, class T>
struct Field {
    const char* name;
    T C::*member;
    const char* item = nullptr;
};
template <class C, class T>
constexpr Field<C, T> field(const char* name, T C::*member, const char* item = nullptr) {
    return {name, member, item};
}

// A message class lists its properties in wire order, inherited ones first, in `static fields()`;
// under RPC/encoded it also names its XML type in `soapType`.
template <class T>
concept Message = requires { T::fields(); };

namespace detail {
template <class T> struct IsOptional : std::false_type {};
template <class T> struct IsOptional<std::optional<T>> : std::true_type {};
template <class T> struct IsVector : std::false_type {};
template <class T> struct IsVector<std::vector<T>> : std::true_type {};

void writeScalar(pugi::xml_node parent, const char* name, const std::string& v, Style s);
void writeScalar(pugi::xml_node parent, const char* name, int32_t v, Style s);
void writeScalar(pugi::xml_node parent, const char* name, int64_t v, Style s);
void writeScalar(pugi::xml_node parent, const char* name, double v, Style s);
void writeScalar(pugi::xml_node parent, const char* name, float v, Style s);
void writeScalar(pugi::xml_node parent, const char* name, bool v, Style s);
void writeScalar(pugi::xml_node parent, const char* name, const DateTime& v, Style s);
void writeScalar(pugi::xml_node parent, const char* name, const Bytes& v, Style s);

void readScalar(pugi::xml_node el, std::string& v);
void readScalar(pugi::xml_node el, int32_t& v);
void readScalar(pugi::xml_node el, int64_t& v);
void readScalar(pugi::xml_node el, double& v);
void readScalar(pugi::xml_node el, float& v);
void readScalar(pugi::xml_node el, bool& v);
void readScalar(pugi::xml_node el, DateTime& v);
void readScalar(pugi::xml_node el, Bytes& v);

pugi::xml_node appendElement(pugi::xml_node parent, const char* name);
void setArrayType(pugi::xml_node array, const std::string& itemType, size_t count);
void setStructType(pugi::xml_node el, const char* type);

std::string_view localName(pugi::xml_node n);
bool isNil(pugi::xml_node n);
pugi::xml_node resolve(pugi::xml_node n);  // follows an encoded multi-reference (href="#id")
pugi::xml_node child(pugi::xml_node parent, std::string_view name);

// The XML type of a message class under RPC/encoded; document/literal needs none.
template <class T>
const char* soapTypeOf() {
    if constexpr (requires { T::soapType; }) return T::soapType;
    else return nullptr;
}

template <class T>
std::string encodedType() {
    if constexpr (Message<T>) return std::string("ns2:") + (soapTypeOf<T>() ? soapTypeOf<T>() : "");
    else if constexpr (std::is_same_v<T, std::string>) return "xsd:string";
    else if constexpr (std::is_same_v<T, int32_t>) return "xsd:int";
    else if constexpr (std::is_same_v<T, int64_t>) return "xsd:long";
    else if constexpr (std::is_same_v<T, double>) return "xsd:double";
    else if constexpr (std::is_same_v<T, float>) return "xsd:float";
    else if constexpr (std::is_same_v<T, bool>) return "xsd:boolean";
    else if constexpr (std::is_same_v<T, DateTime>) return "xsd:dateTime";
    else return "xsd:base64Binary";
}
}  // namespace detail

template <class T>
void writeValue(pugi::xml_node parent, const char* name, const T& v, Style style, const char* item = nullptr) {
    if constexpr (detail::IsOptional<T>::value) {
        if (v) writeValue(parent, name, *v, style, item);
    } else if constexpr (detail::IsVector<T>::value) {
        using Item = typename T::value_type;
        auto el = detail::appendElement(parent, name);
        if (style == Style::encoded) detail::setArrayType(el, detail::encodedType<Item>(), v.size());
        for (const Item& x : v) writeValue(el, style == Style::encoded || !item ? "item" : item, x, style);
    } else if constexpr (Message<T>) {
        auto el = detail::appendElement(parent, name);
        if (style == Style::encoded && detail::soapTypeOf<T>()) detail::setStructType(el, detail::soapTypeOf<T>());
        std::apply([&](const auto&... f) { (writeValue(el, f.name, v.*(f.member), style, f.item), ...); }, T::fields());
    } else {
        detail::writeScalar(parent, name, v, style);
    }
}

// Reads an element into a value; absent elements leave members as they are, nil ones too.
template <class T>
void readValue(pugi::xml_node el, T& out) {
    el = detail::resolve(el);
    if constexpr (detail::IsOptional<T>::value) {
        if (detail::isNil(el)) return;
        out.emplace();
        readValue(el, *out);
    } else if constexpr (detail::IsVector<T>::value) {
        out.clear();
        for (auto c = el.first_child(); c; c = c.next_sibling()) {
            if (c.type() != pugi::node_element) continue;
            out.emplace_back();
            readValue(c, out.back());
        }
    } else if constexpr (Message<T>) {
        std::apply(
            [&](const auto&... f) {
                auto one = [&](const auto& fd) {
                    auto c = detail::child(el, fd.name);
                    if (c && !detail::isNil(detail::resolve(c))) readValue(c, out.*(fd.member));
                };
                (one(f), ...);
            },
            T::fields());
    } else {
        detail::readScalar(el, out);
    }
}

// A request being built: the envelope and the operation element, parameters added in order.
class Request {
public:
    Request(const Binding& binding, std::string operation);
    template <class T>
    Request& param(const char* name, const T& value, const char* item = nullptr) {
        writeValue(op_, name, value, style_, item);
        return *this;
    }
    const std::string& operation() const { return operation_; }
    std::string xml() const;

private:
    pugi::xml_document doc_;
    pugi::xml_node op_;
    Style style_;
    std::string operation_;
};

// A response envelope that carried no fault.
class Reply {
public:
    Reply() = default;
    explicit Reply(std::string operation) : operation_(std::move(operation)) {}
    pugi::xml_document& document() { return doc_; }
    void setResponse(pugi::xml_node n) { response_ = n; }
    // The named child of the operation's response element, read into a T (T{} when absent).
    template <class T>
    T part(std::string_view name) const {
        T v{};
        if (auto c = detail::child(response_, name)) readValue(c, v);
        return v;
    }
    // The first child of the response element: the return value of an RPC/encoded operation.
    template <class T>
    T returned() const {
        T v{};
        for (auto c = response_.first_child(); c; c = c.next_sibling())
            if (c.type() == pugi::node_element) {
                readValue(c, v);
                break;
            }
        return v;
    }

private:
    pugi::xml_document doc_;
    pugi::xml_node response_;
    std::string operation_;
};

// Posts requests of one binding to one end-point.
class Client {
public:
    Client(Binding binding, std::string endpoint, HttpOptions http);
    const std::string& endpoint() const { return endpoint_; }
    const Binding& binding() const { return binding_; }
    const HttpOptions& httpOptions() const { return http_.options(); }
    Request request(std::string operation) const { return Request(binding_, std::move(operation)); }
    // Sends the request; a transport failure, an HTTP error without envelope or a SOAP fault raises
    // (a fault with its own reason as the text).
    Reply send(const Request& request) const;

private:
    Binding binding_;
    std::string endpoint_;
    HttpClient http_;
};

// Reads a service description (DTDs and entities are never processed) and returns the address of
// the service's port. The address must be on the description's own scheme and host, or be one of
// the settings' [services] trusted_endpoints, when `sameHostOnly` is set.
std::string endpointFromDescription(const HttpClient& http, const std::string& descriptionUrl,
                                    std::string_view service, std::string_view port, bool sameHostOnly,
                                    const Settings& settings);

// The binding of an RPC/encoded SOAP 1.1 service whose actions are its namespace, "#" and the operation.
Binding rpcEncoded(std::string targetNamespace, std::string typesNamespace);

// A client of `binding` posting to `addr`, or with `useDescription` to the address the description at
// `addr` gives for `service` and `port` (see endpointFromDescription).
Client connect(Binding binding, const std::string& addr, bool useDescription, std::string_view service,
               std::string_view port, bool sameHostOnly, const Settings& settings);

}  // namespace zf::services::soap
