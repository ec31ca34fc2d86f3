/*
 * Each operation has its own queue of prepared responses. Tests fill the queues from their thread,
 * and respond reads them on the server's thread, picking one by the SOAPAction header; one mutex
 * guards the queues and the delay. A queue's front is dropped only while another response stands
 * behind it.
 */
#include "fake_cxp.h"

namespace zf::test {

// The server thread may still be answering a delayed request from the queue below.
FakeGeneraCXP::~FakeGeneraCXP() { server().stop(); }

FakeGeneraCXP::FakeGeneraCXP()
    : FakeSoap11Service(kPath, kNs, "IWSgeneraCXP_Q7service", "IWSgeneraCXP_Q7Port") {
    // The route holds this, so the server has to stop before the queues and the mutex are
    // destroyed.
    server().on("POST", kPath, [this](const FakeHttpRequest& r) { return respond(r); });
}

FakeHttpResponse FakeGeneraCXP::envelope(const std::string& operation, const std::string& returnXml,
                                         const std::string& moreBodyXml) const {
    return FakeHttpResponse::text(200,
                                  soap11Envelope("<ns1:" + operation + "Response xmlns:ns1=\"" + std::string(kNs) +
                                                 "\">" + returnXml + "</ns1:" + operation + "Response>" + moreBodyXml),
                                  "text/xml; charset=utf-8");
}

void FakeGeneraCXP::answer(const std::string& operation, const std::string& returnXml, const std::string& moreBodyXml) {
    answerRaw(operation, envelope(operation, returnXml, moreBodyXml));
}

void FakeGeneraCXP::answerRaw(const std::string& operation, FakeHttpResponse response) {
    std::lock_guard lock(mx_);
    // The new one-element queue discards whatever was still waiting.
    queue_[operation] = {std::move(response)};
}

void FakeGeneraCXP::then(const std::string& operation, const std::string& returnXml, const std::string& moreBodyXml) {
    thenRaw(operation, envelope(operation, returnXml, moreBodyXml));
}

void FakeGeneraCXP::thenRaw(const std::string& operation, FakeHttpResponse response) {
    std::lock_guard lock(mx_);
    // A missing queue is created here, so then works without a prior answer. With A and B queued,
    // requests get A, B, B.
    queue_[operation].push_back(std::move(response));
}

void FakeGeneraCXP::delay(int ms) {
    std::lock_guard lock(mx_);
    delayMs_ = ms;
}

std::vector<SoapCall> FakeGeneraCXP::callsOf(const std::string& operation) const {
    std::vector<SoapCall> out;
    // Comparing the end of the name lets a prefixed element such as ns1:GeneraCXP match GeneraCXP.
    for (SoapCall& c : calls())
        if (c.operation && std::string(c.operation.name()).ends_with(operation)) out.push_back(std::move(c));
    return out;
}

FakeHttpResponse FakeGeneraCXP::respond(const FakeHttpRequest& r) {
    std::string action = r.header("soapaction");
    if (action.size() >= 2 && action.front() == '"' && action.back() == '"') action = action.substr(1, action.size() - 2);
    const std::string ns = std::string(kNs) + "#";
    std::lock_guard lock(mx_);
    FakeHttpResponse out;
    // The key is what follows the namespace and "#"; an action outside the namespace ends in the
    // fault below.
    auto it = action.starts_with(ns) ? queue_.find(action.substr(ns.size())) : queue_.end();
    if (it == queue_.end() || it->second.empty()) {
        out = FakeHttpResponse::text(500, soap11Fault("Operación no implementada: " + action), "text/xml; charset=utf-8");
    } else {
        // Copied, not moved, because the last response must stay for the next request.
        out = it->second.front();
        if (it->second.size() > 1) it->second.pop_front();
    }
    // A positive delay replaces the response's own; 0 keeps it.
    if (delayMs_ > 0) out.delayMs = delayMs_;
    return out;
}

std::string respuestasCxP(const std::vector<std::pair<int, std::string>>& rs) {
    std::string items, refs;
    for (size_t i = 0; i < rs.size(); ++i) {
        // Ids start at 1: two pairs give items "#1" and "#2" and the array type TResp[2].
        std::string id = std::to_string(i + 1);
        items += "<item href=\"#" + id + "\"/>";
        refs += "<NS2:TResp id=\"" + id + "\" xsi:type=\"NS2:TResp\" xmlns:NS2=\"urn:WSgeneraCXP_Q7Intf\">"
                "<documento_id xsi:type=\"xsd:int\">" + std::to_string(rs[i].first) + "</documento_id>"
                "<errorDesc xsi:type=\"xsd:string\">" + xmlText(rs[i].second) + "</errorDesc></NS2:TResp>";
    }
    return "<return xsi:type=\"SOAP-ENC:Array\" SOAP-ENC:arrayType=\"NS2:TResp[" + std::to_string(rs.size()) +
           "]\" xmlns:NS2=\"urn:WSgeneraCXP_Q7Intf\">" + items + "</return>" + refs;
}

}  // namespace zf::test
