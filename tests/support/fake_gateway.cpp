/*
 * Turns a posted JSON document into a stamped CFDI 3.3, or into a JSON refusal with its reason,
 * behind a TLS server whose certificate is also written to a file for clients to trust. In handle
 * a request meets the hook first, then a scripted reply if one is queued, and otherwise the
 * conversion. The conversion builds the XML while it checks the amounts, and validates it both
 * before and after adding the stamp. The mutex covers the scripted replies and the taking of a
 * folio, as tests and the server run on different threads.
 */
#include "fake_gateway.h"

#include <pugixml.hpp>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <unistd.h>

#include "core/value.h"
#include "fixtures.h"

namespace zf::test {

namespace {

FakeHttpServer::Tls gatewayIdentity() {
    // Made once per process, so the constructor's two calls get the same identity and the
    // certificate served is the one written to the file. The names let a client verify the host as
    // localhost or as 127.0.0.1.
    static FakeHttpServer::Tls id = selfSignedIdentity("DNS:localhost,IP:127.0.0.1");
    return id;
}

std::string writeCa(const std::string& pem) {
    static std::atomic<int> n{0};
    const char* dir = std::getenv("ZF_TEST_TMP");
    // The process id and the counter keep parallel test processes, and several gateways in one
    // process, from overwriting each other's file.
    std::string path = std::string(dir && *dir ? dir : "/tmp") + "/gateway_ca_" + std::to_string(getpid()) + "_" +
                       std::to_string(n++) + ".pem";
    // The temporary stream closes at the end of the statement, so the file is complete before its
    // path is returned.
    std::ofstream(path) << pem;
    return path;
}


// A missing key or a value that is not a JSON number counts as 0 instead of throwing; the string
// "12.5" is also 0.
double num(const nlohmann::ordered_json& o, const char* k) {
    auto it = o.find(k);
    return it != o.end() && it->is_number() ? it->get<double>() : 0;
}
// The same leniency for text: a missing or non-string value gives "", which attr then leaves out.
std::string str(const nlohmann::ordered_json& o, const char* k) {
    auto it = o.find(k);
    return it != o.end() && it->is_string() ? it->get<std::string>() : "";
}
// Pads and rounds to the decimals asked for: 1234.5 with 2 gives "1234.50", 0.16 with 6 gives
// "0.160000".
std::string fixed(double v, int decimals) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return buf;
}
// An empty value writes no attribute, so the schema validation sees it as absent rather than as
// present and blank.
void attr(pugi::xml_node n, const char* name, const std::string& v) {
    if (!v.empty()) n.append_attribute(name) = v.c_str();
}
const nlohmann::ordered_json& arrayAt(const nlohmann::ordered_json& o, const char* group, const char* item) {
    // The result is a reference, so the empty array for a missing or mistyped group must outlive
    // the call.
    static const nlohmann::ordered_json empty = nlohmann::ordered_json::array();
    auto g = o.find(group);
    if (g == o.end() || !g->is_object()) return empty;
    auto i = g->find(item);
    return i != g->end() && i->is_array() ? *i : empty;
}
// Half a cent absorbs rounding: 99.999999 equals 100.00 here, while 99.99 does not.
bool cents(double a, double b) { return std::fabs(a - b) < 0.005; }

}  // namespace

std::string freshCfdiUuid() {
    static std::mt19937_64 rng{std::random_device{}()};
    static std::mutex m;
    // The generator's state is shared by the whole process, and each gateway calls this from its
    // own server thread.
    std::lock_guard lk(m);
    char buf[40];
    uint64_t a = rng(), b = rng();
    // The literal 4 and A set the version and the variant of a random UUID. The other digits take
    // 32, 16 and 12 bits of a, then 12 and 48 bits of b.
    std::snprintf(buf, sizeof buf, "%08X-%04X-4%03X-A%03X-%012llX", unsigned(a >> 32), unsigned((a >> 16) & 0xFFFF),
                  unsigned(a & 0xFFF), unsigned(b >> 52), static_cast<unsigned long long>(b & 0xFFFFFFFFFFFFull));
    return buf;
}

FakeGateway::FakeGateway() : server_(gatewayIdentity()), caFile_(writeCa(gatewayIdentity().certificatePem)) {
    // Installed as the fallback, so a route that a test adds through server() takes precedence.
    server_.otherwise([this](const FakeHttpRequest& r) { return handle(r); });
}

void FakeGateway::script(FakeHttpResponse r) {
    std::lock_guard lk(m_);
    scripted_.push_back(std::move(r));
}

nlohmann::ordered_json FakeGateway::lastDocument() const {
    auto rs = requests();
    if (rs.empty()) return {};
    // Parsing without exceptions gives a discarded value for a body that is not JSON; with no
    // request yet the result is null.
    return nlohmann::ordered_json::parse(rs.back().body, nullptr, false);
}

FakeHttpResponse FakeGateway::handle(const FakeHttpRequest& r) {
    // Called without the lock held, so the hook may itself call script; a reply queued there with
    // none waiting answers this same request.
    if (onRequest) onRequest(r);
    {
        std::lock_guard lk(m_);
        if (!scripted_.empty()) {
            FakeHttpResponse s = scripted_.front();
            scripted_.pop_front();
            return s;
        }
    }
    // Scripted replies were served above whatever the path; only the provider behaviour is tied to
    // this address.
    if (r.method != "POST" || r.path != "/api/timbrarCFDI") return FakeHttpResponse::text(404, "no existe");
    auto doc = nlohmann::ordered_json::parse(r.body, nullptr, false);
    // Refusals travel with HTTP status 200, so a client has to read codigo to tell them from a
    // stamp.
    if (doc.is_discarded() || !doc.is_object())
        return json(R"({"codigo":"400","mensaje":"El documento no es JSON"})");
    std::string why;
    int folio;
    {
        std::lock_guard lk(m_);
        // The folio is taken before the conversion, so a refused document uses one up: if 5001 is
        // refused, the next document gets 5002.
        folio = nextFolio++;
    }
    std::string xml = cfdiFromGatewayDocument(doc, folio, freshCfdiUuid(), why);
    if (xml.empty()) return json(nlohmann::ordered_json{{"codigo", "301"}, {"mensaje", why}}.dump());
    return json(nlohmann::ordered_json{{"codigo", "OK"}, {"xml", base64Encode(xml)}, {"idPac", idPac}}.dump());
}

// Elements are appended in the order the schema demands, and the first failed check returns, so
// why holds a single reason. Folio comes from the argument, not from the document.
std::string cfdiFromGatewayDocument(const nlohmann::ordered_json& doc, int folio, const std::string& uuid,
                                    std::string& why) {
    auto c = doc.find("comprobante");
    // The comma expression sets why and then returns ""; the later refusals use the same form.
    if (c == doc.end() || !c->is_object()) return why = "Falta el comprobante", "";
    const auto& cp = *c;
    pugi::xml_document x;
    auto decl = x.append_child(pugi::node_declaration);
    decl.append_attribute("version") = "1.0";
    decl.append_attribute("encoding") = "UTF-8";
    auto root = x.append_child("cfdi:Comprobante");
    root.append_attribute("xmlns:cfdi") = "http://www.sat.gob.mx/cfd/3";
    root.append_attribute("xmlns:xsi") = "http://www.w3.org/2001/XMLSchema-instance";
    root.append_attribute("xmlns:tfd") = "http://www.sat.gob.mx/TimbreFiscalDigital";
    attr(root, "Version", str(cp, "version"));
    attr(root, "Serie", str(cp, "serie"));
    attr(root, "Folio", std::to_string(folio));
    attr(root, "Fecha", str(cp, "fecha"));
    // The provider seals: its certificate and seal replace the empty ones sent.
    attr(root, "Sello", "U2VsbG9EZWxQcm92ZWVkb3JEZVBydWViYQ==");
    attr(root, "FormaPago", str(cp, "formaPago"));
    attr(root, "NoCertificado", "30001000000400002434");
    attr(root, "Certificado", "Q2VydGlmaWNhZG9EZVBydWViYQ==");
    attr(root, "SubTotal", fixed(num(cp, "subTotal"), 2));
    if (num(cp, "descuento") > 0) attr(root, "Descuento", fixed(num(cp, "descuento"), 2));
    attr(root, "Moneda", str(cp, "moneda"));
    // The exchange rate is written only for a foreign currency: USD at 17.5 gives "17.50".
    if (str(cp, "moneda") != "MXN" && str(cp, "moneda") != "XXX") attr(root, "TipoCambio", fixed(num(cp, "tipoCambio"), 2));
    attr(root, "Total", fixed(num(cp, "total"), 2));
    attr(root, "TipoDeComprobante", str(cp, "tipoDeComprobante"));
    attr(root, "MetodoPago", str(cp, "metodoPago"));
    attr(root, "LugarExpedicion", str(cp, "lugarExpedicion"));
    if (auto rel = cp.find("cfdiRelacionados"); rel != cp.end()) {
        auto n = root.append_child("cfdi:CfdiRelacionados");
        attr(n, "TipoRelacion", str(*rel, "tipoRelacion"));
        for (const auto& u : (*rel)["cfdiRelacionado"]) attr(n.append_child("cfdi:CfdiRelacionado"), "UUID", str(u, "uuid"));
    }
    // A missing issuer becomes an empty object, so its element is written bare and the schema
    // validation decides on it.
    const auto& em = cp.value("emisor", nlohmann::ordered_json::object());
    auto emisor = root.append_child("cfdi:Emisor");
    attr(emisor, "Rfc", str(em, "rfc"));
    attr(emisor, "Nombre", str(em, "nombre"));
    attr(emisor, "RegimenFiscal", str(em, "regimenFiscal"));
    const auto& re = cp.value("receptor", nlohmann::ordered_json::object());
    auto receptor = root.append_child("cfdi:Receptor");
    attr(receptor, "Rfc", str(re, "rfc"));
    attr(receptor, "Nombre", str(re, "nombre"));
    attr(receptor, "ResidenciaFiscal", str(re, "residenciaFiscal"));
    attr(receptor, "NumRegIdTrib", str(re, "numRegIdTrib"));
    attr(receptor, "UsoCFDI", str(re, "usoCFDI"));

    // Line sums per tax and rate, to hold the document's taxes against.
    std::map<std::string, double> traslados, retenciones;
    auto conceptos = root.append_child("cfdi:Conceptos");
    for (const auto& l : arrayAt(cp, "conceptos", "concepto")) {
        auto n = conceptos.append_child("cfdi:Concepto");
        attr(n, "ClaveProdServ", str(l, "claveProdServ"));
        attr(n, "NoIdentificacion", str(l, "noIdentificacion"));
        attr(n, "Cantidad", fixed(num(l, "cantidad"), 6));
        attr(n, "ClaveUnidad", str(l, "claveUnidad"));
        attr(n, "Unidad", str(l, "unidad"));
        attr(n, "Descripcion", str(l, "descripcion"));
        attr(n, "ValorUnitario", fixed(num(l, "valorUnitario"), 6));
        attr(n, "Importe", fixed(num(l, "importe"), 6));
        if (num(l, "descuento") > 0) attr(n, "Descuento", fixed(num(l, "descuento"), 6));
        // The numbers are compared as sent, before formatting: 3 at 33.33 must come to 99.99, and
        // an importe of 100 is refused.
        if (!cents(num(l, "importe"), num(l, "cantidad") * num(l, "valorUnitario")))
            return why = "El Importe del concepto " + str(l, "descripcion") + " no es Cantidad por ValorUnitario", "";
        // value returns a copy; this reference keeps it alive while lt and lr point into it.
        const auto& imp = l.value("impuestos", nlohmann::ordered_json::object());
        const auto& lt = arrayAt(imp, "traslados", "traslado");
        const auto& lr = arrayAt(imp, "retenciones", "retencion");
        // A line without taxes gets no cfdi:Impuestos element, not an empty one.
        if (lt.empty() && lr.empty()) continue;
        auto ni = n.append_child("cfdi:Impuestos");
        // Writes one group of a line's taxes and adds their amounts to suma in the same pass, so
        // the sums cover exactly what was written.
        auto linea = [&](const nlohmann::ordered_json& ts, const char* grupo, const char* item,
                         std::map<std::string, double>& suma) {
            if (ts.empty()) return;
            auto g = ni.append_child(grupo);
            for (const auto& t : ts) {
                auto e = g.append_child(item);
                attr(e, "Base", fixed(num(t, "base"), 6));
                attr(e, "Impuesto", str(t, "impuesto"));
                attr(e, "TipoFactor", str(t, "tipoFactor"));
                attr(e, "TasaOCuota", fixed(num(t, "tasaOCuota"), 6));
                attr(e, "Importe", fixed(num(t, "importe"), 6));
                // The rate is part of the key in fixed form, as in "002|0.160000", so equal rates
                // meet however they were sent. Lines with 16.00 and 8.00 under one key add up to
                // 24.00.
                suma[str(t, "impuesto") + "|" + fixed(num(t, "tasaOCuota"), 6)] += num(t, "importe");
            }
        };
        linea(lt, "cfdi:Traslados", "cfdi:Traslado", traslados);
        linea(lr, "cfdi:Retenciones", "cfdi:Retencion", retenciones);
    }
    const auto& di = cp.value("impuestos", nlohmann::ordered_json::object());
    const auto& dt = arrayAt(di, "traslados", "traslado");
    const auto& dr = arrayAt(di, "retenciones", "retencion");
    std::map<std::string, double> docTraslados, docRetenciones;
    for (const auto& t : dt) docTraslados[str(t, "impuesto") + "|" + fixed(num(t, "tasaOCuota"), 6)] += num(t, "importe");
    // Document withholdings carry no rate: they are held against the line sums per tax.
    for (const auto& t : dr) docRetenciones[str(t, "impuesto")] += num(t, "importe");
    // Looking up a key the document lacks yields 0, so a tax found in the lines but left out of
    // the document is refused.
    for (const auto& [k, v] : traslados)
        if (!cents(docTraslados[k], v)) return why = "Los traslados del comprobante no suman los de sus conceptos (" + k + ")", "";
    std::map<std::string, double> retPorImpuesto;
    // The rate is cut from the key: 10.00 under "001|0.100000" and 5.00 under "001|0.106667"
    // become 15.00 under "001".
    for (const auto& [k, v] : retenciones) retPorImpuesto[k.substr(0, k.find('|'))] += v;
    for (const auto& [k, v] : retPorImpuesto)
        if (!cents(docRetenciones[k], v)) return why = "Las retenciones del comprobante no suman las de sus conceptos (" + k + ")", "";
    if (!dt.empty() || !dr.empty()) {
        auto n = root.append_child("cfdi:Impuestos");
        // A total sent as 0 is written as "0.00"; one not sent is left out.
        if (di.contains("totalImpuestosRetenidos")) attr(n, "TotalImpuestosRetenidos", fixed(num(di, "totalImpuestosRetenidos"), 2));
        if (di.contains("totalImpuestosTrasladados"))
            attr(n, "TotalImpuestosTrasladados", fixed(num(di, "totalImpuestosTrasladados"), 2));
        // Here withholdings come before transfers, the reverse of their order inside a concept,
        // because the schema fixes both sequences.
        if (!dr.empty()) {
            auto g = n.append_child("cfdi:Retenciones");
            for (const auto& t : dr) {
                auto e = g.append_child("cfdi:Retencion");
                attr(e, "Impuesto", str(t, "impuesto"));
                attr(e, "Importe", fixed(num(t, "importe"), 2));
            }
        }
        if (!dt.empty()) {
            auto g = n.append_child("cfdi:Traslados");
            for (const auto& t : dt) {
                auto e = g.append_child("cfdi:Traslado");
                attr(e, "Impuesto", str(t, "impuesto"));
                attr(e, "TipoFactor", str(t, "tipoFactor"));
                attr(e, "TasaOCuota", fixed(num(t, "tasaOCuota"), 6));
                attr(e, "Importe", fixed(num(t, "importe"), 2));
            }
        }
    }
    // The payments complement of a receipt "P", checked as a provider does: totals 0 in "XXX", the
    // amount the sum of the paid amounts, each balance left the balance before less the paid amount.
    pugi::xml_node complemento;
    // Without payments the node stays null, which the stamping step tests for.
    if (auto co = cp.find("complemento"); co != cp.end() && co->contains("pagos")) {
        if (num(cp, "total") != 0 || num(cp, "subTotal") != 0 || str(cp, "moneda") != "XXX")
            return why = "Un comprobante de pago lleva total 0 y moneda XXX", "";
        const auto& pagos = (*co)["pagos"];
        root.append_attribute("xmlns:pago10") = "http://www.sat.gob.mx/Pagos";
        complemento = root.append_child("cfdi:Complemento");
        auto pn = complemento.append_child("pago10:Pagos");
        attr(pn, "Version", str(pagos, "version"));
        for (const auto& p : pagos.value("pago", nlohmann::ordered_json::array())) {
            auto n = pn.append_child("pago10:Pago");
            attr(n, "FechaPago", str(p, "fechaPago"));
            attr(n, "FormaDePagoP", str(p, "formaDePagoP"));
            attr(n, "MonedaP", str(p, "monedaP"));
            attr(n, "Monto", fixed(num(p, "monto"), 2));
            attr(n, "CtaOrdenante", str(p, "ctaOrdenante"));
            double suma = 0;
            // This copy has to last through the loop and the sum check after it.
            const auto& ds = p.value("doctoRelacionado", nlohmann::ordered_json::array());
            for (const auto& d : ds) {
                auto e = n.append_child("pago10:DoctoRelacionado");
                attr(e, "IdDocumento", str(d, "idDocumento"));
                attr(e, "MonedaDR", str(d, "monedaDR"));
                attr(e, "MetodoDePagoDR", str(d, "metodoDePagoDR"));
                attr(e, "NumParcialidad", std::to_string(d.value("numParcialidad", 0)));
                attr(e, "ImpSaldoAnt", fixed(num(d, "impSaldoAnt"), 2));
                attr(e, "ImpPagado", fixed(num(d, "impPagado"), 2));
                attr(e, "ImpSaldoInsoluto", fixed(num(d, "impSaldoInsoluto"), 2));
                // With 1000.00 before and 400.00 paid, the balance left must be 600.00.
                if (!cents(num(d, "impSaldoInsoluto"), num(d, "impSaldoAnt") - num(d, "impPagado")))
                    return why = "ImpSaldoInsoluto no es ImpSaldoAnt menos ImpPagado", "";
                suma += num(d, "impPagado");
            }
            // A payment with no related documents skips this check; with paid amounts of 400.00
            // and 600.00 the Monto must be 1000.00.
            if (!ds.empty() && !cents(suma, num(p, "monto"))) return why = "El Monto no suma los importes pagados", "";
        }
    }
    std::ostringstream unsigned_;
    x.save(unsigned_, "", pugi::format_raw);
    // Validating before the stamp is added keeps a fault of the sent document apart from one in
    // the stamp.
    std::string errors = validateCfdi33(unsigned_.str());
    if (!errors.empty()) return why = "El CFDI no es válido: " + errors, "";

    // A payments complement is reused, so the payments and the stamp share one cfdi:Complemento.
    if (!complemento) complemento = root.append_child("cfdi:Complemento");
    auto tfd = complemento.append_child("tfd:TimbreFiscalDigital");
    tfd.append_attribute("Version") = "1.1";
    tfd.append_attribute("UUID") = uuid.c_str();
    // The stamp carries the document's own date, so the result does not depend on the clock.
    tfd.append_attribute("FechaTimbrado") = str(cp, "fecha").c_str();
    tfd.append_attribute("RfcProvCertif") = "SPR190613I52";
    // The same text as the root's Sello, since the stamp repeats the document's seal; the two must
    // change together.
    tfd.append_attribute("SelloCFD") = "U2VsbG9EZWxQcm92ZWVkb3JEZVBydWViYQ==";
    tfd.append_attribute("NoCertificadoSAT") = "30001000000400002495";
    tfd.append_attribute("SelloSAT") = "U2VsbG9TQVREZVBydWViYQ==";
    std::ostringstream stamped;
    x.save(stamped, "", pugi::format_raw);
    // The text checked here is the same one returned, stamp included.
    errors = validateCfdi33(stamped.str());
    if (!errors.empty()) return why = "El CFDI timbrado no es válido: " + errors, "";
    return stamped.str();
}

}  // namespace zf::test
