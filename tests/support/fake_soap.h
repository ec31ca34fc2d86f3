// Fake SOAP services on loopback: the certification provider, and envelope helpers for others.
#pragma once
#include <pugixml.hpp>

#include <map>
#include <mutex>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "fake_http.h"

namespace zf::test {

using SoapFields = std::vector<std::pair<std::string, std::string>>;  // element name, text

// Envelopes as a peer writes them; the body text is inserted unchanged.
std::string soap11Envelope(const std::string& bodyXml);
std::string soap12Envelope(const std::string& bodyXml);
std::string soap11Fault(const std::string& faultstring);
std::string soap12Fault(const std::string& reason);
// Escapes text for an element's content.
std::string xmlText(const std::string& text);

// A posted SOAP request, parsed: the Body's first element is `operation`.
struct SoapCall {
    FakeHttpRequest http;
    std::shared_ptr<pugi::xml_document> doc;
    pugi::xml_node envelope, body, operation;
    // The element at a path of local names below the operation ("CFDIRequest/DatosCFDI/Serie"), or null.
    pugi::xml_node at(const std::string& path) const;
    // The local names of an element's element children, in order.
    static std::vector<std::string> names(pugi::xml_node n);
};
SoapCall parseSoapCall(const FakeHttpRequest& r);

// The certification provider: its service description at descriptionUrl() names endpoint() for
// service "DigiFact", port "DigiFactSoap12". By default every operation succeeds with the fixtures
// (stamped invoice and payment receipt, cancellation acknowledgement, a small PDF).
class FakeDigiFact {
public:
    explicit FakeDigiFact(std::string targetNamespace = "http://tempuri.org/");
    std::string descriptionUrl() const { return server_.url("/DigiFact.asmx?WSDL"); }
    std::string endpoint() const { return server_.url("/DigiFact.asmx"); }
    const std::string& targetNamespace() const { return ns_; }
    FakeHttpServer& server() { return server_; }

    // The description names this end-point instead.
    void describeEndpoint(std::string location) { location_ = std::move(location); }
    // What an operation answers from now on: the children of its Result element.
    void answer(const std::string& operation, SoapFields result);
    // Or a whole HTTP answer (a fault, a bare error page).
    void answerRaw(const std::string& operation, FakeHttpResponse response);
    // From now on GeneraCFDIV33 and GeneraCFDIV33CPagos act as the provider would, as the fake gateway does: the request
    // becomes a CFDI of the fake's issuer, refused ("301" and the reason) when it fails the schemas or
    // the arithmetic, else stamped with its own folio (from 7001) and a fresh UUID.
    void actAsProvider();

    // Answers of a stamping operation carrying this stamped CFDI: its XML, UUID, folio, series, version.
    static SoapFields stamped(const std::string& cfdiXml);
    static SoapFields refused(const std::string& code, const std::string& message);

    std::vector<SoapCall> calls() const;  // posts, in order
    // Runs as each post arrives, before it is answered (to look at the database meanwhile, or to drop
    // the caller's session while it waits).
    std::function<void(const FakeHttpRequest&)> onPost;
    size_t descriptionReads() const;

private:
    FakeHttpResponse handle(const FakeHttpRequest& r);
    std::string ns_, location_;
    mutable std::mutex m_;
    std::map<std::string, FakeHttpResponse> answers_;
    bool provider_ = false;
    int nextFolio_ = 7001;
    FakeHttpServer server_;
};

// A SOAP 1.1 RPC/encoded service: posts to `path` go by the SOAPAction "<namespace>#<operation>",
// which must match the body; a GET of `path` answers a description naming the path as the end-point
// of the service and port.
class FakeSoap11Service {
public:
    FakeSoap11Service(std::string path, std::string targetNamespace, std::string service, std::string port);
    std::string url(const std::string& suffix = "") const { return server_.url(path_ + suffix); }
    FakeHttpServer& server() { return server_; }
    void describeEndpoint(std::string location);
    // The operation answers its response element with this content (the return accessor), and
    // more elements of the body after it (multi-reference values).
    void answer(const std::string& operation, const std::string& returnXml, const std::string& moreBodyXml = "");
    void answerRaw(const std::string& operation, FakeHttpResponse response);
    std::vector<SoapCall> calls() const;
    size_t descriptionReads() const;

private:
    FakeHttpResponse handle(const FakeHttpRequest& r);
    std::string path_, ns_, service_, port_, location_;
    mutable std::mutex m_;
    std::map<std::string, FakeHttpResponse> answers_;
    FakeHttpServer server_;
};

// The return accessor of a text result.
std::string rpcString(const std::string& text);

}  // namespace zf::test
