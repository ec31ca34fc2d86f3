// The stamping gateway on loopback (HTTPS): it records every request and answers scripted replies;
// without one it acts as a provider would: the JSON document (an invoice, or a receipt "P" with its
// payments complement) becomes a CFDI, which is validated
// against the tax authority's schemas and checked for the arithmetic no schema holds (line amounts,
// document taxes against the line sums), refused when it fails, otherwise stamped with a folio of its
// own and a fresh UUID and returned in Base64.
#pragma once
#include <nlohmann/json.hpp>

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "fake_http.h"

namespace zf::test {

class FakeGateway {
public:
    FakeGateway();
    // The base address as parameter HTFAC holds it, trailing "/" included.
    std::string base() const { return server_.url("/api/"); }
    // A PEM file of the gateway's authority, for [services] ca_bundle.
    const std::string& caBundle() const { return caFile_; }
    FakeHttpServer& server() { return server_; }

    // The next requests get these replies, in order; then the provider behaviour again.
    void script(FakeHttpResponse r);
    static FakeHttpResponse json(const std::string& body) { return FakeHttpResponse::text(200, body, "application/json"); }

    std::vector<FakeHttpRequest> requests() const { return server_.requests(); }
    // The body of the last request, parsed.
    nlohmann::ordered_json lastDocument() const;

    // Runs as each request arrives, before it is answered (to look at the database meanwhile, or to
    // drop the caller's session while it waits).
    std::function<void(const FakeHttpRequest&)> onRequest;

    int idPac = 7;
    int nextFolio = 5001;

private:
    FakeHttpResponse handle(const FakeHttpRequest& r);
    mutable std::mutex m_;
    std::deque<FakeHttpResponse> scripted_;
    FakeHttpServer server_;
    std::string caFile_;
};

// A fresh stamp UUID, upper-case hexadecimal in the 8-4-4-4-12 form.
std::string freshCfdiUuid();

// The CFDI a provider makes of the gateway's invoice document, stamped with this folio and UUID; on a
// fault "" and the reason in `why`.
std::string cfdiFromGatewayDocument(const nlohmann::ordered_json& doc, int folio, const std::string& uuid,
                                    std::string& why);

}  // namespace zf::test
