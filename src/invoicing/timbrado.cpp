/*
 * Exchanges documents with the stamping gateway and reads what comes back. posteaGateway sends the
 * JSON and returns the reply's body; leeRespuestaTimbrado accepts or refuses such a body, decodes
 * the CFDI in it and passes it to leeInfoCFDI for the UUID. leeInfoCFDI also works alone on any
 * CFDI text that carries its stamp. Failures come out as exceptions, and those raised while
 * reading a reply carry the heading built by errorTimbrado. The functions share no state, so each
 * call stands by itself.
 */
#include "invoicing/timbrado.h"

#include <charconv>
#include <nlohmann/json.hpp>
#include <pugixml.hpp>

#include "core/error.h"
#include "core/value.h"
#include "services/http.h"

namespace zf::invoicing {

namespace {

// "cfdi:Complemento" gives "Complemento", and a name without a colon comes back whole. The view
// points into the name it was given, so it must not outlive the document.
std::string_view localName(std::string_view n) {
    size_t p = n.find(':');
    return p == std::string_view::npos ? n : n.substr(p + 1);
}
std::string_view prefixOf(std::string_view n) {
    size_t p = n.find(':');
    return p == std::string_view::npos ? std::string_view() : n.substr(0, p);
}
// The namespace an element's prefix stands for, looked up from the element outwards.
std::string namespaceOf(pugi::xml_node n) {
    std::string attr = prefixOf(n.name()).empty() ? "xmlns" : "xmlns:" + std::string(prefixOf(n.name()));
    // The nearest declaration wins, as XML scoping requires; an undeclared prefix gives an empty
    // text.
    for (pugi::xml_node e = n; e; e = e.parent())
        if (pugi::xml_attribute a = e.attribute(attr.c_str())) return a.value();
    return "";
}

// The whole text has to be a number: "007" gives 7, while "12A", an empty text, a leading space or
// a value beyond int raises. from_chars alone would accept the 12 of "12A", hence the check on
// where it stopped.
int entero(const char* texto) {
    std::string_view s(texto);
    int v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size() || s.empty())
        throw Error("El folio '" + std::string(s) + "' no es un número entero.");
    return v;
}

}  // namespace

TInfoCFDI leeInfoCFDI(const std::string& xml) {
    // A plain text search made before parsing, so these words are refused even inside a comment or
    // a CDATA section.
    if (xml.find("<!DOCTYPE") != std::string::npos || xml.find("<!ENTITY") != std::string::npos)
        throw Error("El CFDI no puede traer declaraciones de documento.");
    pugi::xml_document doc;
    pugi::xml_parse_result pr = doc.load_buffer(xml.data(), xml.size(), pugi::parse_default, pugi::encoding_utf8);
    if (!pr) throw Error(std::string("El CFDI no es un documento XML: ") + pr.description());
    pugi::xml_node raiz = doc.document_element();
    TInfoCFDI r;
    // Both spellings are converted when present, and the later assignment wins. A "folio" that is
    // no integer therefore raises even beside a valid "Folio".
    if (auto a = raiz.attribute("folio")) r.folio = entero(a.value());
    if (auto a = raiz.attribute("Folio")) r.folio = entero(a.value());
    if (auto a = raiz.attribute("Version")) r.cfd_version = a.value();
    if (auto a = raiz.attribute("Serie")) r.serie = a.value();
    pugi::xml_node complemento;
    for (pugi::xml_node c : raiz.children())
        if (c.type() == pugi::node_element && localName(c.name()) == "Complemento") { complemento = c; break; }
    if (!complemento) throw Error("El CFDI no trae el nodo Complemento.");
    pugi::xml_attribute nsTfd = raiz.attribute("xmlns:tfd");
    pugi::xml_node timbre;
    for (pugi::xml_node c : complemento.children()) {
        if (c.type() != pugi::node_element || localName(c.name()) != "TimbreFiscalDigital") continue;
        // When the root declares the tfd prefix, the stamp must belong to that same namespace,
        // whatever prefix it uses itself. Without that declaration on the root the local name is
        // enough.
        if (nsTfd && namespaceOf(c) != nsTfd.value()) continue;
        timbre = c;
        break;
    }
    if (!timbre) throw Error("El CFDI no trae el Timbre Fiscal Digital.");
    // A stamp without this attribute leaves the UUID empty and raises nothing here;
    // leeRespuestaTimbrado makes that an error.
    if (auto a = timbre.attribute("UUID")) r.uuid = a.value();
    if (auto a = raiz.attribute("serie")) r.serie = a.value();
    if (auto a = raiz.attribute("Serie")) r.serie = a.value();
    return r;
}

std::string errorTimbrado(const std::string& motivo, bool core) {
    return std::string("Error al timbrar la factura: ") + (core ? "(core) " : "") + "\r\n" + motivo;
}

std::string posteaGateway(const Settings& s, const std::string& host, const std::string& endpoint,
                          const std::string& json) {
    if (host.empty()) throw Error("No se ha establecido el parámetro del Host de facturación");
    services::HttpOptions o = services::HttpOptions::fromSettings(s);
    // Set after fromSettings, so it replaces whatever time-out the settings brought.
    o.idleTimeoutMs = 100000;
    services::HttpClient http(o);
    services::HttpResponse r = http.post(host + endpoint, json,
                                         {{"Content-Type", "application/json"},
                                          {"Accept", "text/html, */*"},
                                          {"User-Agent", "Mozilla/3.0 (compatible; Indy Library)"}});
    if (!r.ok())
        throw Error("El servicio de timbrado respondió HTTP " + std::to_string(r.status) + " en " + endpoint + ".");
    return r.body;
}

RespuestaTimbrado leeRespuestaTimbrado(const std::string& body, bool core) {
    if (body.empty()) throw Error(errorTimbrado("El servicio de timbrado respondió sin contenido.", core));
    // Parsing without exceptions returns a discarded value for bad text. The ordered type keeps
    // the members as they arrived, which the choice of the reason further down depends on.
    nlohmann::ordered_json j = nlohmann::ordered_json::parse(body, nullptr, false);
    if (j.is_discarded() || !j.is_object())
        throw Error(errorTimbrado("La respuesta del servicio de timbrado no es un objeto JSON.", core));
    auto sinComillas = [](const nlohmann::ordered_json& v) { return v.is_string() ? v.get<std::string>() : v.dump(); };
    auto codigo = j.find("codigo");
    if (codigo == j.end() || !codigo->is_string() || codigo->get<std::string>() != "OK") {
        if (j.size() < 2)
            throw Error(errorTimbrado("El servicio de timbrado rechazó el documento sin dar el motivo.", core));
        // The reason is the second member by position, whatever its name:
        // {"codigo":"301","mensaje":"RFC no válido"} gives "RFC no válido". A value that is not a
        // string is written as its JSON text.
        throw Error(errorTimbrado(sinComillas(std::next(j.begin()).value()), core));
    }
    RespuestaTimbrado r;
    auto idPac = j.find("idPac");
    // A reply without idPac names no provider: 0.
    if (idPac != j.end() && !idPac->is_number_integer())
        throw Error(errorTimbrado("El idPac de la respuesta del servicio de timbrado no es un número entero.", core));
    r.idPac = idPac == j.end() ? 0 : idPac->get<int>();
    auto xml = j.find("xml");
    if (xml == j.end() || !xml->is_string() || xml->get<std::string>().empty())
        throw Error(errorTimbrado("La respuesta del servicio de timbrado no trae el CFDI timbrado.", core));
    // Decoding and reading raise errors of their own; both are rethrown under the stamping heading
    // with the cause at the end.
    try {
        r.xml = base64Decode(xml->get<std::string>());
        r.uuid = leeInfoCFDI(r.xml).uuid;
    } catch (const std::exception& e) {
        throw Error(
            errorTimbrado(std::string("El CFDI que devolvió el servicio de timbrado no es válido: ") + e.what(), core));
    }
    // Stands outside the try, so its message does not get the heading twice.
    if (r.uuid.empty()) throw Error(errorTimbrado("El CFDI que devolvió el servicio de timbrado no trae UUID.", core));
    return r;
}

}  // namespace zf::invoicing
