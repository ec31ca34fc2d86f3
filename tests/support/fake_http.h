// A fake HTTP(S) server on loopback for tests of outside calls: it records every request and
// answers from handlers the test gives.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zf::test {

using FakeHeaders = std::vector<std::pair<std::string, std::string>>;

struct FakeHttpRequest {
    std::string method, target, path, query;  // target = path [? query]
    FakeHeaders headers;                      // names in lower case
    std::string body;
    std::string header(std::string_view name) const;  // "" when absent
};

struct FakeHttpResponse {
    int status = 200;
    FakeHeaders headers;
    std::string body;
    int delayMs = 0;      // waits this long before answering (to test time-outs)
    bool hangUp = false;  // closes the connection without answering

    static FakeHttpResponse text(int status, std::string body, std::string contentType = "text/plain");
};

class FakeHttpServer {
public:
    using Handler = std::function<FakeHttpResponse(const FakeHttpRequest&)>;
    struct Tls {
        std::string certificatePem, keyPem;
    };

    FakeHttpServer();                  // plain HTTP
    explicit FakeHttpServer(Tls tls);  // HTTPS with this identity
    ~FakeHttpServer();
    // Stops answering and joins the server's thread: a fake whose handlers read its own members calls
    // it before they go.
    void stop();
    FakeHttpServer(const FakeHttpServer&) = delete;
    FakeHttpServer& operator=(const FakeHttpServer&) = delete;

    // Answers requests of this method and path (query left aside); later routes win.
    void on(std::string method, std::string path, Handler handler);
    // Answers what no route takes (404 when not set).
    void otherwise(Handler handler);

    uint16_t port() const;
    // "http://127.0.0.1:<port>" + path (https with TLS); another host name may replace 127.0.0.1.
    std::string url(std::string_view path = "/", std::string_view host = "127.0.0.1") const;
    std::vector<FakeHttpRequest> requests() const;
    size_t requestCount() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// A self-signed certificate (its own authority) for these subject alternative names,
// e.g. "DNS:localhost"; valid for a day.
FakeHttpServer::Tls selfSignedIdentity(const std::string& subjectAltNames);

}  // namespace zf::test
