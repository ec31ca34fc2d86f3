/*
 * Two fake SOAP servers answer a test's requests from a table of ready replies, one entry per
 * operation. Each constructor hands its handle method to the HTTP server; answer wraps a result in
 * an envelope and stores it through answerRaw, and handle later checks a request, finds the
 * operation named by its action and returns the stored reply. The mutex guards that table, which
 * tests write while the server's thread reads it. In provider mode the SOAP 1.2 fake first turns a
 * stamping request into a gateway document and stores the outcome as the reply, then looks it up
 * like any other.
 */
#include "fake_soap.h"

#include "fake_gateway.h"

#include <map>
#include <sstream>
#include <stdexcept>

#include "fixtures.h"

namespace zf::test {

namespace {

// Drops a namespace prefix: "soap:Body" has its colon at 4 and gives "Body", while "Body" comes
// back whole. The view points into the document's own memory, so it must not outlive that
// document.
std::string_view local(pugi::xml_node n) {
    std::string_view s = n.name();
    auto c = s.find(':');
    return c == std::string_view::npos ? s : s.substr(c + 1);
}

// Text and comment nodes are passed over, so indentation before the operation does no harm. Gives
// a null node when no element is there.
pugi::xml_node firstElement(pugi::xml_node n) {
    for (auto c = n.first_child(); c; c = c.next_sibling())
        if (c.type() == pugi::node_element) return c;
    return {};
}

// Takes the first match and ignores prefixes. A null parent has no children and gives null again,
// so calls can be nested without a check between them.
pugi::xml_node childNamed(pugi::xml_node n, std::string_view name) {
    for (auto c = n.first_child(); c; c = c.next_sibling())
        if (c.type() == pugi::node_element && local(c) == name) return c;
    return {};
}

// Searching resumes after the inserted text, so a replacement that contains the pattern is not
// replaced again. The pattern must not be empty, or the loop would never end.
void replaceAll(std::string& s, const std::string& from, const std::string& to) {
    for (size_t p = s.find(from); p != std::string::npos; p = s.find(from, p + to.size())) s.replace(p, from.size(), to);
}

FakeHttpResponse soapAnswer(int status, std::string body, bool v12) {
    return FakeHttpResponse::text(status, std::move(body),
                                  v12 ? "application/soap+xml; charset=utf-8" : "text/xml; charset=utf-8");
}

}  // namespace

// For element content only: quotes stay as they are, so the result does not suit an attribute
// value. A carriage return becomes a character reference because an XML parser would otherwise
// turn it into a line feed, and the text read back would differ.
std::string xmlText(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '&': out += "&amp;"; break;
        case '\r': out += "&#13;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string soap11Envelope(const std::string& bodyXml) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
           "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
           "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
           "xmlns:SOAP-ENC=\"http://schemas.xmlsoap.org/soap/encoding/\">"
           "<SOAP-ENV:Body>" + bodyXml + "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

std::string soap12Envelope(const std::string& bodyXml) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
           "<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\" "
           "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\">"
           "<soap:Body>" + bodyXml + "</soap:Body></soap:Envelope>";
}

std::string soap11Fault(const std::string& faultstring) {
    return soap11Envelope("<SOAP-ENV:Fault><faultcode>SOAP-ENV:Server</faultcode><faultstring>" +
                          xmlText(faultstring) + "</faultstring></SOAP-ENV:Fault>");
}

// Only builds the envelope; the HTTP status is picked by the caller, so the same fault shape
// serves 415 and 500 answers.
std::string soap12Fault(const std::string& reason) {
    return soap12Envelope("<soap:Fault><soap:Code><soap:Value>soap:Receiver</soap:Value></soap:Code>"
                          "<soap:Reason><soap:Text xml:lang=\"es\">" + xmlText(reason) +
                          "</soap:Text></soap:Reason></soap:Fault>");
}

// Goes down one level per path part and stops at the first missing one. "A/B" finds the first
// child A, then the first B inside that A; a B under a second A is not found. An empty path gives
// the operation itself.
pugi::xml_node SoapCall::at(const std::string& path) const {
    pugi::xml_node n = operation;
    std::stringstream ss(path);
    std::string part;
    while (n && std::getline(ss, part, '/')) n = childNamed(n, part);
    return n;
}

std::vector<std::string> SoapCall::names(pugi::xml_node n) {
    std::vector<std::string> out;
    for (auto c = n.first_child(); c; c = c.next_sibling())
        if (c.type() == pugi::node_element) out.emplace_back(local(c));
    return out;
}

// The nodes in the result point into doc, which is shared so that copies of the call keep the tree
// alive.
SoapCall parseSoapCall(const FakeHttpRequest& r) {
    SoapCall c;
    c.http = r;
    c.doc = std::make_shared<pugi::xml_document>();
    // The extra parse flag keeps white space that is an element's sole content, so a test can tell
    // a blank value from an empty one. A body that is not XML leaves the three nodes null, with
    // the raw request still in http.
    if (!c.doc->load_buffer(r.body.data(), r.body.size(), pugi::parse_default | pugi::parse_ws_pcdata_single))
        return c;
    c.envelope = c.doc->document_element();
    c.body = childNamed(c.envelope, "Body");
    c.operation = firstElement(c.body);
    return c;
}

namespace {

// Every POST the service received, read as SOAP calls; every GET read its description.
std::vector<SoapCall> postedCalls(const FakeHttpServer& server) {
    std::vector<SoapCall> out;
    // Wrong paths and refused posts are included, so a call here may have a null operation. The
    // whole list is parsed anew each time.
    for (const auto& r : server.requests())
        if (r.method == "POST") out.push_back(parseSoapCall(r));
    return out;
}

size_t descriptionGets(const FakeHttpServer& server) {
    size_t n = 0;
    for (const auto& r : server.requests()) n += r.method == "GET";
    return n;
}

}  // namespace

// A stamping request as the gateway's invoice document, so that both fakes make one CFDI alike; the
// provider knows the issuer by its account and sums the document's taxes itself.
static nlohmann::ordered_json gatewayDocument(pugi::xml_node req) {
    using J = nlohmann::ordered_json;
    // A missing element reads as "" here and as 0 through d. Both look up the full element name,
    // so unlike childNamed they do not see past a prefix.
    auto t = [](pugi::xml_node n, const char* c) { return std::string(n.child(c).text().get()); };
    auto d = [](pugi::xml_node n, const char* c) { return n.child(c).text().as_double(); };
    pugi::xml_node datos = req.child("DatosCFDI"), receptor = req.child("ReceptorCFDI");
    J c = J::object();
    // The key is added only when the request has the relation element; an invoice without one gets
    // no empty list.
    if (pugi::xml_node rel = req.child("CFDIRelacion")) {
        J uuids = J::array();
        for (pugi::xml_node u : rel.child("Relacionados").children()) uuids.push_back({{"uuid", t(u, "UUID")}});
        c["cfdiRelacionados"] = {{"cfdiRelacionado", uuids}, {"tipoRelacion", t(rel, "TipoRelacion")}};
    }
    c["emisor"] = {{"rfc", "EKU9003173C9"}, {"nombre", "ESTACION DE SERVICIO DEMO SA DE CV"}, {"regimenFiscal", "601"}};
    c["receptor"] = {{"rfc", t(receptor, "RFC")}, {"nombre", t(receptor, "RazonSocial")},
                     {"residenciaFiscal", t(receptor, "ResidenciaFiscal")},
                     {"numRegIdTrib", t(receptor, "NumRegIdTrib")}, {"usoCFDI", t(receptor, "UsoCfdi")}};
    J lineas = J::array();
    // Document totals gathered over all lines: transferred taxes by tax and rate, withheld ones by
    // tax alone. Two lines with tax "002" at 0.16 and amounts 16 and 8 end as one entry of 24; a
    // line at another rate gets an entry of its own.
    std::map<std::pair<std::string, double>, J> traslados;
    std::map<std::string, double> retenciones;
    double totalTras = 0, totalRet = 0;
    for (pugi::xml_node l : req.child("ConceptosCFD").child("Conceptos").children()) {
        J imp = J::object();
        // Reads one tax group of the current line and adds to the document totals on the way, so
        // it must run exactly once per group and line. The group name is both the element looked
        // up and the key left in imp, which stays absent when the group is empty.
        auto impuestos = [&](const char* grupo, const char* item, bool traslado) {
            J arr = J::array();
            for (pugi::xml_node x : l.child(grupo).children()) {
                arr.push_back({{"base", d(x, "Base")}, {"impuesto", t(x, "Impuesto")}, {"tipoFactor", t(x, "TipoFactor")},
                               {"tasaOCuota", d(x, "TasaOCuota")}, {"importe", d(x, "Importe")}});
                if (traslado) {
                    // A new key starts as null, which counts as 0. The old amount is read while
                    // the new object is being built, before the assignment replaces it.
                    J& s = traslados[{t(x, "Impuesto"), d(x, "TasaOCuota")}];
                    s = {{"impuesto", t(x, "Impuesto")}, {"tipoFactor", t(x, "TipoFactor")},
                         {"tasaOCuota", d(x, "TasaOCuota")}, {"importe", (s.is_null() ? 0.0 : s["importe"].get<double>()) + d(x, "Importe")}};
                    totalTras += d(x, "Importe");
                } else {
                    retenciones[t(x, "Impuesto")] += d(x, "Importe");
                    totalRet += d(x, "Importe");
                }
            }
            if (!arr.empty()) imp[grupo] = {{item, arr}};
        };
        impuestos("Traslados", "traslado", true);
        impuestos("Retenciones", "retencion", false);
        // A line without taxes keeps this empty object, since the groups below are added only when
        // they hold something.
        J linea = {{"impuestos", J::object()}};
        if (imp.contains("Traslados")) linea["impuestos"]["traslados"] = imp["Traslados"];
        if (imp.contains("Retenciones")) linea["impuestos"]["retenciones"] = imp["Retenciones"];
        linea.update(J{{"claveProdServ", t(l, "ClaveProdServ")}, {"noIdentificacion", t(l, "NoIdentificacion")},
                       {"cantidad", d(l, "Cantidad")}, {"claveUnidad", t(l, "claveUnidad")}, {"unidad", t(l, "Unidad")},
                       {"descripcion", t(l, "Descripcion")}, {"valorUnitario", d(l, "ValorUnitario")},
                       {"importe", d(l, "Importe")}, {"descuento", d(l, "Descuento")}});
        lineas.push_back(linea);
    }
    if (!lineas.empty()) c["conceptos"] = {{"concepto", lineas}};
    // Unlike the tax groups inside it, this object is put in the document even when it is empty.
    // Each total goes in only along with its list.
    J impuestos = J::object();
    if (!retenciones.empty()) {
        J arr = J::array();
        for (const auto& [k, v] : retenciones) arr.push_back({{"impuesto", k}, {"importe", v}});
        impuestos["retenciones"] = {{"retencion", arr}};
        impuestos["totalImpuestosRetenidos"] = totalRet;
    }
    if (!traslados.empty()) {
        J arr = J::array();
        for (const auto& [k, v] : traslados) arr.push_back(v);
        impuestos["traslados"] = {{"traslado", arr}};
        impuestos["totalImpuestosTrasladados"] = totalTras;
    }
    c["impuestos"] = impuestos;
    // An ordinary invoice has no payments element, and then gets no complement.
    if (pugi::xml_node pagos = req.child("Pago").child("CFDIPagos")) {
        J lista = J::array();
        for (pugi::xml_node p : pagos.children()) {
            J doctos = J::array();
            for (pugi::xml_node x : p.child("DoctoRelacionado").children())
                doctos.push_back({{"idDocumento", t(x, "IdDocumento")}, {"monedaDR", t(x, "MonedaDR")},
                                  {"metodoDePagoDR", t(x, "MetodoDePagoDR")},
                                  {"numParcialidad", x.child("NumParcialidad").text().as_int()},
                                  {"impSaldoAnt", d(x, "ImpSaldoAnt")}, {"impPagado", d(x, "ImpPagado")},
                                  {"impSaldoInsoluto", d(x, "ImpSaldoInsoluto")}});
            J pago = {{"doctoRelacionado", doctos}};
            // The payer's account is left out when blank, not sent as an empty string.
            if (!t(p, "CtaOrdenante").empty()) pago["ctaOrdenante"] = t(p, "CtaOrdenante");
            // The first 19 characters are the date and time to the second:
            // "2020-05-01T12:00:00.000-06:00" becomes "2020-05-01T12:00:00". A missing date stays
            // empty.
            pago.update(J{{"fechaPago", t(p, "FechaPago").substr(0, 19)}, {"formaDePagoP", t(p, "FormaDePagoP")},
                          {"monedaP", t(p, "MonedaP")}, {"monto", d(p, "Monto")}});
            lista.push_back(pago);
        }
        c["complemento"] = {{"pagos", {{"pago", lista}, {"version", "1.0"}}}};
    }
    c.update(J{{"version", "3.3"}, {"serie", t(datos, "Serie")}, {"folio", t(datos, "Folio")},
               {"formaPago", t(datos, "FormadePago")}, {"subTotal", d(datos, "Subtotal")},
               {"descuento", d(datos, "Descuento")}, {"moneda", t(datos, "Moneda")},
               {"tipoCambio", d(datos, "TipoCambio")}, {"total", d(datos, "Total")},
               {"tipoDeComprobante", t(datos, "TipodeComprobante")}, {"metodoPago", t(datos, "MetodoPago")},
               {"lugarExpedicion", t(datos, "LugarDeExpedicion")}, {"fecha", t(datos, "Fecha").substr(0, 19)}});
    return J{{"comprobante", c}};
}

// The default replies are stored before the handler is set, so a request that reaches handle finds
// them in place. They carry the namespace in their text, which is why ns_ must be set first.
FakeDigiFact::FakeDigiFact(std::string targetNamespace) : ns_(std::move(targetNamespace)) {
    answer("GeneraCFDIV33", stamped(fixture("services/cfdi33_factura.xml")));
    answer("GeneraCFDIV33CPagos",
           {{"XMLCFDI", fixture("services/cfdi33_pago.xml")}, {"CFDICorrecto", "true"}});
    answer("CancelaCFDIV33",
           {{"AcuseCancelacion", fixture("services/digifact_acuse.xml")}, {"CancelacionCorrecta", "true"}});
    answer("GeneraPDFCFDIV33", {{"PDF", "JVBERi0xLjQ="}, {"PDFCorrecto", "true"}});
    server_.otherwise([this](const FakeHttpRequest& r) { return handle(r); });
}

// For operation X the body holds XResponse, in it XResult, and in that the fields in the order
// given. Values are escaped but names are written as they stand. Takes no lock itself, because
// answerRaw does.
void FakeDigiFact::answer(const std::string& operation, SoapFields result) {
    std::string inner;
    for (const auto& [name, text] : result) inner += "<" + name + ">" + xmlText(text) + "</" + name + ">";
    answerRaw(operation, soapAnswer(200,
                                    soap12Envelope("<" + operation + "Response xmlns=\"" + ns_ + "\"><" + operation +
                                                   "Result>" + inner + "</" + operation + "Result></" + operation +
                                                   "Response>"),
                                    true));
}

void FakeDigiFact::answerRaw(const std::string& operation, FakeHttpResponse response) {
    std::lock_guard lock(m_);
    answers_[operation] = std::move(response);
}

// Throws when the text is not XML. A CFDI without a stamp does not throw: the missing nodes give
// an empty UUID and stamping date.
SoapFields FakeDigiFact::stamped(const std::string& cfdiXml) {
    pugi::xml_document doc;
    if (!doc.load_string(cfdiXml.c_str())) throw std::runtime_error("stamped: the CFDI is not XML");
    auto cfdi = doc.document_element();
    auto tfd = childNamed(childNamed(cfdi, "Complemento"), "TimbreFiscalDigital");
    return {{"XMLCFDI", cfdiXml},
            {"CFDICorrecto", "true"},
            {"UUID", tfd.attribute("UUID").value()},
            {"Folio", cfdi.attribute("Folio").value()},
            {"Serie", cfdi.attribute("Serie").value()},
            {"Version", cfdi.attribute("Version").value()},
            {"FechaTimbrado", tfd.attribute("FechaTimbrado").value()}};
}

// A refusal is an ordinary result with "false" in CFDICorrecto and no XML. Passed to answer it
// goes out with status 200, not as a SOAP fault.
SoapFields FakeDigiFact::refused(const std::string& code, const std::string& message) {
    return {{"CodigoError", code}, {"ErrorCFDI", message}, {"CFDICorrecto", "false"}};
}

std::vector<SoapCall> FakeDigiFact::calls() const { return postedCalls(server_); }

size_t FakeDigiFact::descriptionReads() const { return descriptionGets(server_); }

FakeHttpResponse FakeDigiFact::handle(const FakeHttpRequest& r) {
    // The path leaves the query aside, so the "?WSDL" of descriptionUrl() matches here too.
    if (r.method == "GET" && r.path == "/DigiFact.asmx") {
        std::string wsdl = fixture("services/digifact.wsdl");
        std::lock_guard lock(m_);
        replaceAll(wsdl, "{{NAMESPACE}}", ns_);
        replaceAll(wsdl, "{{LOCATION11}}", server_.url("/DigiFact11.asmx"));
        replaceAll(wsdl, "{{LOCATION}}", location_.empty() ? endpoint() : location_);
        return FakeHttpResponse::text(200, wsdl, "text/xml; charset=utf-8");
    }
    if (r.method != "POST" || r.path != "/DigiFact.asmx") return FakeHttpResponse::text(404, "not found");
    // Runs with the mutex free, so the hook may call answer() and so change the reply to this very
    // post. It comes before the checks below and therefore also sees posts that they refuse.
    if (onPost) onPost(r);
    // As a SOAP 1.2 service: the action travels in the content type and must match the body.
    std::string type = r.header("content-type");
    if (!type.starts_with("application/soap+xml")) return soapAnswer(415, soap12Fault("No es SOAP 1.2"), true);
    std::string action;
    // The 8 is the length of the marker up to and including its opening quote. Without a closing
    // quote the rest of the header is taken. With no marker the action stays empty and the
    // namespace check refuses it.
    if (auto p = type.find("action=\""); p != std::string::npos) {
        auto e = type.find('"', p + 8);
        action = type.substr(p + 8, e - p - 8);
    }
    if (!action.starts_with(ns_)) return soapAnswer(500, soap12Fault("Acción desconocida: " + action), true);
    // The default namespace ends in a slash, so what remains is the bare operation name, such as
    // GeneraPDFCFDIV33.
    std::string op = action.substr(ns_.size());
    SoapCall call = parseSoapCall(r);
    // The operation element itself must declare the service's namespace as its default; declaring
    // it on a parent or through a prefix is refused.
    if (!call.operation || local(call.operation) != op || call.operation.attribute("xmlns").value() != ns_)
        return soapAnswer(500, soap12Fault("El cuerpo no corresponde a la acción " + op), true);
    std::unique_lock lock(m_);
    if (provider_ && (op == "GeneraCFDIV33" || op == "GeneraCFDIV33CPagos")) {
        // The folio is taken under the lock and used up even when the document is refused: if 7001
        // fails, the next request gets 7002.
        int folio = nextFolio_++;
        // answer() locks the same mutex, which is not recursive, so holding it here would
        // deadlock. It is taken again for the lookup below.
        lock.unlock();
        std::string why;
        std::string xml = cfdiFromGatewayDocument(gatewayDocument(call.at("CFDIRequest")), folio, freshCfdiUuid(), why);
        // An empty document means refusal, with the reason in why. The outcome overwrites any
        // reply a test had set for this operation.
        if (op == "GeneraCFDIV33") answer(op, xml.empty() ? refused("301", why) : stamped(xml));
        else answer(op, xml.empty() ? refused("301", why) : SoapFields{{"XMLCFDI", xml}, {"CFDICorrecto", "true"}});
        lock.lock();
    }
    auto it = answers_.find(op);
    if (it == answers_.end()) return soapAnswer(500, soap12Fault("Operación no implementada: " + op), true);
    // The reply is copied while the lock is still held, so a later answer() cannot change it on
    // its way out.
    return it->second;
}

// Touches only the two stamping operations; the others keep the replies stored for them.
void FakeDigiFact::actAsProvider() {
    std::lock_guard lock(m_);
    provider_ = true;
}

// No replies are stored at first, so each operation gives a fault until the test sets one. The
// port here is the name written in the service description, not a TCP port.
FakeSoap11Service::FakeSoap11Service(std::string path, std::string targetNamespace, std::string service,
                                     std::string port)
    : path_(std::move(path)), ns_(std::move(targetNamespace)), service_(std::move(service)), port_(std::move(port)) {
    server_.otherwise([this](const FakeHttpRequest& r) { return handle(r); });
}

// An empty location brings back the fake's own address.
void FakeSoap11Service::describeEndpoint(std::string location) {
    std::lock_guard lock(m_);
    location_ = std::move(location);
}

// Both XML arguments go in unescaped, so plain text must pass through rpcString or xmlText first.
void FakeSoap11Service::answer(const std::string& operation, const std::string& returnXml,
                               const std::string& moreBodyXml) {
    answerRaw(operation, soapAnswer(200,
                                    soap11Envelope("<ns1:" + operation + "Response xmlns:ns1=\"" + ns_ + "\">" +
                                                   returnXml + "</ns1:" + operation + "Response>" + moreBodyXml),
                                    false));
}

void FakeSoap11Service::answerRaw(const std::string& operation, FakeHttpResponse response) {
    std::lock_guard lock(m_);
    answers_[operation] = std::move(response);
}

std::vector<SoapCall> FakeSoap11Service::calls() const { return postedCalls(server_); }

size_t FakeSoap11Service::descriptionReads() const { return descriptionGets(server_); }

FakeHttpResponse FakeSoap11Service::handle(const FakeHttpRequest& r) {
    if (r.path != path_) return FakeHttpResponse::text(404, "not found");
    // Held to the end of the request, which works because nothing below calls back into answer or
    // answerRaw.
    std::lock_guard lock(m_);
    if (r.method == "GET") {
        std::string location = location_.empty() ? server_.url(path_) : location_;
        return FakeHttpResponse::text(
            200,
            "<?xml version=\"1.0\"?><definitions xmlns=\"http://schemas.xmlsoap.org/wsdl/\" "
            "xmlns:soap=\"http://schemas.xmlsoap.org/wsdl/soap/\" targetNamespace=\"" + ns_ + "\">"
            "<service name=\"" + service_ + "\"><port name=\"" + port_ + "\" binding=\"tns:b\">"
            "<soap:address location=\"" + location + "\"/></port></service></definitions>",
            "text/xml; charset=utf-8");
    }
    if (!r.header("content-type").starts_with("text/xml"))
        return soapAnswer(500, soap11Fault("No es SOAP 1.1"), false);
    std::string action = r.header("soapaction");
    // The header's value may come in quotes. The size check keeps a lone quote from counting as a
    // pair, which would make size minus 2 wrap around.
    if (action.size() >= 2 && action.front() == '"' && action.back() == '"') action = action.substr(1, action.size() - 2);
    if (!action.starts_with(ns_ + "#")) return soapAnswer(500, soap11Fault("Acción desconocida: " + action), false);
    // The extra 1 skips the "#" between namespace and operation.
    std::string op = action.substr(ns_.size() + 1);
    SoapCall call = parseSoapCall(r);
    // Only the local name is compared; the namespace of the body's element is not checked here.
    if (!call.operation || local(call.operation) != op)
        return soapAnswer(500, soap11Fault("El cuerpo no corresponde a la acción " + op), false);
    auto it = answers_.find(op);
    if (it == answers_.end()) return soapAnswer(500, soap11Fault("Operación no implementada: " + op), false);
    return it->second;
}

// The xsi and xsd prefixes are declared by soap11Envelope, so this fragment is valid only inside
// such an envelope.
std::string rpcString(const std::string& text) { return "<return xsi:type=\"xsd:string\">" + xmlText(text) + "</return>"; }

}  // namespace zf::test
