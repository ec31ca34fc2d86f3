/*
 * Speaks SOAP 1.1 and 1.2 on top of HttpClient, with pugixml for the documents. A Request starts
 * as an envelope with an empty operation element, the writers in detail add typed values to it,
 * and Client::send posts it and returns a Reply that points at the first element of the answer's
 * Body. The readers in detail then convert elements back to C++ values and throw on text that does
 * not fit the type. connect prepares a Client, reading the endpoint from a service description
 * when asked to.
 */
#include "services/soap.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <memory>
#include <sstream>

#include "core/error.h"

namespace zf::services::soap {

namespace {

// The envelope namespace is what tells the two SOAP versions apart in a message; the Request
// constructor picks one by the binding's version.
constexpr const char* kEnvelope11 = "http://schemas.xmlsoap.org/soap/envelope/";
constexpr const char* kEnvelope12 = "http://www.w3.org/2003/05/soap-envelope";
constexpr const char* kEncoding = "http://schemas.xmlsoap.org/soap/encoding/";
constexpr const char* kXsd = "http://www.w3.org/2001/XMLSchema";
constexpr const char* kXsi = "http://www.w3.org/2001/XMLSchema-instance";
// Whitespace-only text is kept where it is an element's only content: it is a value.
constexpr unsigned kParse = pugi::parse_default | pugi::parse_ws_pcdata_single;

std::string hostOf(const std::string& url) {
    auto p = parseUrl(url);
    return p.port.empty() ? p.host : p.host + ":" + p.port;
}

// Joins the element's direct text and CDATA pieces, so "a<![CDATA[b]]>c" reads as "abc". Text
// inside child elements is left out, and a null node gives "".
std::string textOf(pugi::xml_node el) {
    std::string s;
    for (auto c = el.first_child(); c; c = c.next_sibling())
        if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) s += c.value();
    return s;
}

std::string trimmed(pugi::xml_node el) { return trim(textOf(el)); }

// The message names the element but leaves out the rejected text.
[[noreturn]] void badValue(pugi::xml_node el) {
    throw Error("Valor no válido en el elemento " + std::string(detail::localName(el)) + " de la respuesta.");
}

template <class T>
void parseInteger(pugi::xml_node el, T& v) {
    // from_chars takes no leading plus, so it is stepped over: "+7" reads as 7. The whole text
    // must be consumed, so "12x" is refused, as are an empty element and a number too large for T.
    std::string s = trimmed(el);
    const char* b = s.data() + (s.starts_with('+') ? 1 : 0);
    auto [p, ec] = std::from_chars(b, s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size() || s.empty()) badValue(el);
}

template <class T>
void parseReal(pugi::xml_node el, T& v) {
    // XML Schema spells the special values INF, -INF and NaN in exactly this case, so they are
    // matched before the numeric parse.
    std::string s = trimmed(el);
    if (s == "INF" || s == "+INF") v = INFINITY;
    else if (s == "-INF") v = -INFINITY;
    else if (s == "NaN") v = NAN;
    else {
        const char* b = s.data() + (s.starts_with('+') ? 1 : 0);
        auto [p, ec] = std::from_chars(b, s.data() + s.size(), v);
        if (ec != std::errc() || p != s.data() + s.size() || s.empty()) badValue(el);
    }
}

template <class T>
std::string formatReal(T v) {
    // The special values need the XML Schema spellings that parseReal reads. For the rest,
    // to_chars writes the shortest text that reads back as the same number, whatever the locale,
    // and that fits easily in 64 characters.
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v > 0 ? "INF" : "-INF";
    char buf[64];
    auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v);
    (void)ec;
    return std::string(buf, p);
}

// Only the encoded style labels each value with its type. Markup characters in the text are
// escaped by pugixml when the document is saved.
void scalar(pugi::xml_node parent, const char* name, const std::string& text, Style s, const char* type) {
    auto el = detail::appendElement(parent, name);
    if (s == Style::encoded) el.append_attribute("xsi:type") = type;
    el.text().set(text.c_str());
}

// The encoding of an answer: the content type's charset wins over the XML declaration (text/xml);
// services that declare ISO-8859-1 may say so only there.
pugi::xml_encoding encodingOf(const HttpResponse& res) {
    // For "text/xml; charset="ISO-8859-1"; x=y" the steps below leave "iso-8859-1" with its
    // quotes, then without them, and choose Latin-1. A missing charset, or another one such as
    // utf-8, leaves the choice to pugixml's detection.
    std::string type = toLower(res.header("content-type"));
    auto p = type.find("charset=");
    if (p == std::string::npos) return pugi::encoding_auto;
    std::string cs = type.substr(p + 8);
    cs = cs.substr(0, cs.find(';'));
    cs = trim(cs);
    if (cs.size() >= 2 && cs.front() == '"' && cs.back() == '"') cs = cs.substr(1, cs.size() - 2);
    if (cs == "iso-8859-1" || cs == "iso_8859-1" || cs == "latin1" || cs == "latin-1" || cs == "l1")
        return pugi::encoding_latin1;
    return pugi::encoding_auto;
}

std::vector<std::string> trustedEndpoints(const Settings& settings) {
    std::vector<std::string> out;
    std::string list = settings.ini.get("services", "trusted_endpoints", "");
    std::string cur;
    // The added comma flushes the last entry. Runs of separators produce no empty entries, so "a,
    // b" gives just "a" and "b".
    for (char c : list + ",") {
        if (c == ',' || c == ' ' || c == '\t') {
            if (!cur.empty()) out.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    return out;
}

}  // namespace

namespace detail {

pugi::xml_node appendElement(pugi::xml_node parent, const char* name) { return parent.append_child(name); }

// Item type "xsd:int" with count 3 gives the arrayType "xsd:int[3]". The soapenc prefix is
// declared on the envelope only for the encoded style, so this belongs to encoded requests.
void setArrayType(pugi::xml_node array, const std::string& itemType, size_t count) {
    array.append_attribute("xsi:type") = "soapenc:Array";
    array.append_attribute("soapenc:arrayType") = (itemType + "[" + std::to_string(count) + "]").c_str();
}

// The ns2 prefix stands for the binding's typesNamespace, which the Request constructor declares
// for the encoded style only.
void setStructType(pugi::xml_node el, const char* type) {
    el.append_attribute("xsi:type") = (std::string("ns2:") + type).c_str();
}

void writeScalar(pugi::xml_node p, const char* n, const std::string& v, Style s) { scalar(p, n, v, s, "xsd:string"); }
void writeScalar(pugi::xml_node p, const char* n, int32_t v, Style s) { scalar(p, n, std::to_string(v), s, "xsd:int"); }
void writeScalar(pugi::xml_node p, const char* n, int64_t v, Style s) { scalar(p, n, std::to_string(v), s, "xsd:long"); }
void writeScalar(pugi::xml_node p, const char* n, double v, Style s) { scalar(p, n, formatReal(v), s, "xsd:double"); }
void writeScalar(pugi::xml_node p, const char* n, float v, Style s) { scalar(p, n, formatReal(v), s, "xsd:float"); }
void writeScalar(pugi::xml_node p, const char* n, bool v, Style s) { scalar(p, n, v ? "true" : "false", s, "xsd:boolean"); }
// Written without a zone, for example "2024-03-05T07:08:09", to match the DateTime reader, which
// drops the zone.
void writeScalar(pugi::xml_node p, const char* n, const DateTime& v, Style s) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", v.year, v.month, v.day, v.hour, v.minute,
                  v.second);
    scalar(p, n, buf, s, "xsd:dateTime");
}
void writeScalar(pugi::xml_node p, const char* n, const Bytes& v, Style s) {
    scalar(p, n, base64Encode(v.data), s, "xsd:base64Binary");
}

// Strings keep their surrounding whitespace, as it may be part of the value; the number, boolean
// and date readers trim theirs.
void readScalar(pugi::xml_node el, std::string& v) { v = textOf(el); }
void readScalar(pugi::xml_node el, int32_t& v) { parseInteger(el, v); }
void readScalar(pugi::xml_node el, int64_t& v) { parseInteger(el, v); }
void readScalar(pugi::xml_node el, double& v) { parseReal(el, v); }
void readScalar(pugi::xml_node el, float& v) { parseReal(el, v); }
// Accepts the four XML Schema forms, in lower case only: "True" is refused.
void readScalar(pugi::xml_node el, bool& v) {
    std::string s = trimmed(el);
    if (s == "true" || s == "1") v = true;
    else if (s == "false" || s == "0") v = false;
    else badValue(el);
}
void readScalar(pugi::xml_node el, DateTime& v) {
    // "2024-03-05T07:08:09-06:00" has 25 characters, with the sign at index 19 and the colon at
    // 22, so it is cut to 19. The length test keeps a plain date's hyphens from being taken for an
    // offset and the indexes within the text.
    std::string s = trimmed(el);
    // The zone is dropped: dates travel as the local time of the peer.
    if (s.ends_with('Z')) s.pop_back();
    else if (s.size() > 19 && (s[s.size() - 6] == '+' || s[s.size() - 6] == '-') && s[s.size() - 3] == ':')
        s.resize(s.size() - 6);
    // Parse errors are turned into the same Error as other bad values, so the caller learns which
    // element was at fault.
    try {
        v = DateTime::parse(s);
    } catch (const std::exception&) {
        badValue(el);
    }
}
void readScalar(pugi::xml_node el, Bytes& v) {
    // Base64 text may arrive broken into lines, so whitespace is removed before decoding.
    std::string s;
    for (char c : textOf(el))
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n') s += c;
    try {
        v.data = base64Decode(s);
    } catch (const std::exception&) {
        badValue(el);
    }
}

// "soap:Body" gives "Body". Peers choose their own prefixes, so elements are matched by this part
// alone. The view points into the node's name and is valid only while the document keeps it.
std::string_view localName(pugi::xml_node n) {
    std::string_view s = n.name();
    auto colon = s.find(':');
    return colon == std::string_view::npos ? s : s.substr(colon + 1);
}

// Matches nil under whatever prefix the peer bound to the schema-instance namespace; the first
// such attribute decides.
bool isNil(pugi::xml_node n) {
    for (auto a = n.first_attribute(); a; a = a.next_attribute()) {
        std::string_view name = a.name();
        if (name == "nil" || name.ends_with(":nil")) return std::string_view(a.value()) == "true" || std::string_view(a.value()) == "1";
    }
    return false;
}

// Encoded answers may put a value elsewhere in the document and refer to it: href="#id1" leads to
// the element with id="id1". An element without such an href is returned as it is, and an unknown
// id gives a null node. The limit of eight hops ends references that form a circle.
pugi::xml_node resolve(pugi::xml_node n) {
    for (int hops = 0; n && hops < 8; ++hops) {
        std::string_view href = n.attribute("href").value();
        if (!href.starts_with('#')) return n;
        std::string id(href.substr(1));
        n = n.root().find_node([&](pugi::xml_node x) {
            return x.type() == pugi::node_element && id == x.attribute("id").value();
        });
    }
    return n;
}

// Returns the first match, or a null node. A null parent also gives null, so lookups can be nested
// without checks between them, as send does for faults.
pugi::xml_node child(pugi::xml_node parent, std::string_view name) {
    for (auto c = parent.first_child(); c; c = c.next_sibling())
        if (c.type() == pugi::node_element && localName(c) == name) return c;
    return {};
}

}  // namespace detail

Request::Request(const Binding& binding, std::string operation)
    : style_(binding.style), operation_(std::move(operation)) {
    auto decl = doc_.append_child(pugi::node_declaration);
    decl.append_attribute("version") = "1.0";
    decl.append_attribute("encoding") = "utf-8";
    auto env = doc_.append_child("soap:Envelope");
    env.append_attribute("xmlns:soap") = binding.version == Version::v12 ? kEnvelope12 : kEnvelope11;
    env.append_attribute("xmlns:xsd") = kXsd;
    env.append_attribute("xmlns:xsi") = kXsi;
    auto body = env.append_child("soap:Body");
    // In this style only the operation element carries the ns1 prefix: operation "Foo" in "urn:x"
    // becomes ns1:Foo with xmlns:ns1="urn:x". Parameters added under it by plain name stay outside
    // that namespace, and their type labels need the prefixes declared here.
    if (style_ == Style::encoded) {
        env.append_attribute("xmlns:soapenc") = kEncoding;
        env.append_attribute("xmlns:ns2") = binding.typesNamespace.c_str();
        body.append_attribute("soap:encodingStyle") = kEncoding;
        op_ = body.append_child(("ns1:" + operation_).c_str());
        op_.append_attribute("xmlns:ns1") = binding.targetNamespace.c_str();
    } else {
        // Document/literal: the operation and everything inside it in the target namespace.
        op_ = body.append_child(operation_.c_str());
        op_.append_attribute("xmlns") = binding.targetNamespace.c_str();
    }
}

std::string Request::xml() const {
    std::ostringstream out;
    // Raw format adds no indentation or line breaks, so no whitespace appears that a peer could
    // read as content.
    doc_.save(out, "", pugi::format_raw, pugi::encoding_utf8);
    return out.str();
}

Client::Client(Binding binding, std::string endpoint, HttpOptions http)
    : binding_(std::move(binding)), endpoint_(std::move(endpoint)), http_(std::move(http)) {}

Reply Client::send(const Request& request) const {
    // Namespace "urn:x", separator "#" and operation "Foo" give the action "urn:x#Foo".
    const std::string action = binding_.targetNamespace + binding_.actionSeparator + request.operation();
    HttpHeaders headers;
    // SOAP 1.2 carries the action as a parameter of the content type, while 1.1 has a header of
    // its own for it, with the value in quotes.
    if (binding_.version == Version::v12) {
        headers.emplace_back("Content-Type", "application/soap+xml; charset=utf-8; action=\"" + action + "\"");
    } else {
        headers.emplace_back("Content-Type", "text/xml; charset=utf-8");
        headers.emplace_back("SOAPAction", "\"" + action + "\"");
    }
    HttpResponse res = http_.post(endpoint_, request.xml(), headers);

    // The reply owns the parsed document. body, fault and the response element are handles into
    // it, so the answer is loaded there and not into a local document.
    Reply reply(request.operation());
    auto& doc = reply.document();
    pugi::xml_node body;
    // An answer that is no XML or no envelope leaves body null instead of throwing here, so that
    // the status check below can report, say, HTTP 502 for a proxy's HTML page.
    if (doc.load_buffer(res.body.data(), res.body.size(), kParse, encodingOf(res))) {
        auto env = doc.document_element();
        if (detail::localName(env) == "Envelope") body = detail::child(env, "Body");
    }
    // Faults are looked for before the status because SOAP services commonly send them with HTTP
    // 500, and the service's own explanation would otherwise be lost behind the number.
    if (auto fault = detail::child(body, "Fault")) {
        // SOAP 1.1 puts the text in faultstring and 1.2 in Reason/Text. Only when both are empty
        // does the message fall back to the fault code, read in the same order from faultcode and
        // Code/Value.
        std::string reason = textOf(detail::child(fault, "faultstring"));
        if (reason.empty()) reason = textOf(detail::child(detail::child(fault, "Reason"), "Text"));
        if (reason.empty()) {
            std::string code = trimmed(detail::child(fault, "faultcode"));
            if (code.empty()) code = trimmed(detail::child(detail::child(fault, "Code"), "Value"));
            reason = "Falla SOAP sin descripción del servicio en " + hostOf(endpoint_) +
                     (code.empty() ? "." : " (" + code + ").");
        }
        throw Error(reason);
    }
    if (!res.ok()) throw Error("El servicio en " + hostOf(endpoint_) + " respondió HTTP " + std::to_string(res.status) + ".");
    if (!body) throw Error("La respuesta del servicio en " + hostOf(endpoint_) + " no es un sobre SOAP.");
    // Text and comments before the first element are passed over. An empty Body is no error: the
    // reply is returned without a response element being set.
    for (auto c = body.first_child(); c; c = c.next_sibling())
        if (c.type() == pugi::node_element) {
            reply.setResponse(c);
            break;
        }
    return reply;
}

// Reads the description and follows service, port and address by name to the endpoint. A failed
// download, bad XML or a missing address throws, so a returned location is never empty.
std::string endpointFromDescription(const HttpClient& http, const std::string& descriptionUrl,
                                    std::string_view service, std::string_view port, bool sameHostOnly,
                                    const Settings& settings) {
    const std::string host = hostOf(descriptionUrl);
    HttpResponse res = http.get(descriptionUrl);
    if (!res.ok())
        throw Error("No se pudo leer la descripción del servicio en " + host + ": HTTP " +
                    std::to_string(res.status) + ".");
    pugi::xml_document doc;
    if (!doc.load_buffer(res.body.data(), res.body.size(), pugi::parse_default))
        throw Error("La descripción del servicio en " + host + " no es XML válido.");
    std::string location;
    // Matching address elements overwrite each other, so the last one in the document wins. Only
    // their local name counts, which covers both the SOAP 1.1 and the 1.2 address elements.
    for (auto svc : doc.document_element().children()) {
        if (detail::localName(svc) != "service" || svc.attribute("name").value() != service) continue;
        for (auto p : svc.children()) {
            if (detail::localName(p) != "port" || p.attribute("name").value() != port) continue;
            for (auto a : p.children())
                if (detail::localName(a) == "address") location = trim(a.attribute("location").value());
        }
    }
    if (location.empty())
        throw Error("La descripción del servicio en " + host + " no define el servicio " + std::string(service) +
                    " con el puerto " + std::string(port) + ".");
    UrlParts from = parseUrl(descriptionUrl), to = parseUrl(location);
    // Only scheme and host are compared, so another port on the same host passes, while a change
    // from https to http does not.
    if (sameHostOnly && (from.scheme != to.scheme || from.host != to.host)) {
        bool trusted = false;
        // An entry must equal the location character for character, path included; listing just
        // the host name does not match.
        for (const auto& t : trustedEndpoints(settings)) trusted = trusted || t == location;
        if (!trusted)
            throw Error("La descripción del servicio en " + host + " indica otro destino (" + to.scheme + "://" +
                        hostOf(location) + "); no se envía a un servidor que no está en [services] trusted_endpoints.");
    }
    return location;
}

// Sets up SOAP 1.1 with typed values; the "#" goes between namespace and operation in the action.
Binding rpcEncoded(std::string targetNamespace, std::string typesNamespace) {
    Binding b;
    b.version = Version::v11;
    b.style = Style::encoded;
    b.targetNamespace = std::move(targetNamespace);
    b.typesNamespace = std::move(typesNamespace);
    b.actionSeparator = "#";
    return b;
}

Client connect(Binding binding, const std::string& addr, bool useDescription, std::string_view service,
               std::string_view port, bool sameHostOnly, const Settings& settings) {
    // The same options serve the description download and the later calls, so they are copied into
    // the temporary HttpClient first and moved into the Client last. Without a description, addr
    // becomes the endpoint as given and nothing is sent here.
    HttpOptions http = HttpOptions::fromSettings(settings);
    std::string endpoint =
        useDescription ? endpointFromDescription(HttpClient(http), addr, service, port, sameHostOnly, settings) : addr;
    return Client(std::move(binding), std::move(endpoint), std::move(http));
}

}  // namespace zf::services::soap
