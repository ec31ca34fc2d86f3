/*
 * An HTTP/1.1 server on loopback, run as coroutines on one background thread. acceptLoop spawns a
 * coroutine for each connection, serve reads its requests in turn, and answer logs each one and
 * calls the handler that matches. Tests add handlers and read the log from their own threads, so a
 * mutex guards both. start comes last in construction, with TLS already set, and stop joins the
 * thread before the state is destroyed. selfSignedIdentity supplies the certificate and key for
 * TLS.
 */
#include "fake_http.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <asio.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/ssl.hpp>
#include <chrono>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

namespace zf::test {

namespace {

using asio::ip::tcp;
// Makes each await return its error code as the first value instead of throwing, hence the checks
// after them.
constexpr auto kTuple = asio::experimental::as_tuple(asio::use_awaitable);

std::string lower(std::string_view s) {
    std::string r(s);
    for (auto& c : r) c = char(std::tolower(static_cast<unsigned char>(c)));
    return r;
}

std::string trimmed(std::string_view s) {
    size_t b = s.find_first_not_of(" \t"), e = s.find_last_not_of(" \t\r");
    // A text of blanks only has no first character to keep and gives "".
    return b == std::string_view::npos ? std::string() : std::string(s.substr(b, e - b + 1));
}

const char* reason(int status) {
    switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

}  // namespace

std::string FakeHttpRequest::header(std::string_view name) const {
    auto key = lower(name);
    // Names were lowered when parsed, so only the argument needs it. The first of repeated headers
    // wins, and a missing one looks the same as an empty one.
    for (const auto& [k, v] : headers)
        if (k == key) return v;
    return "";
}

FakeHttpResponse FakeHttpResponse::text(int status, std::string body, std::string contentType) {
    FakeHttpResponse r;
    r.status = status;
    r.body = std::move(body);
    r.headers.emplace_back("Content-Type", std::move(contentType));
    return r;
}

struct FakeHttpServer::Impl {
    // Declared before the io_context: pending TLS streams are destroyed with it and use the context.
    std::optional<asio::ssl::context> ssl;
    asio::io_context io;
    tcp::acceptor acceptor{io};
    std::thread thread;
    mutable std::mutex m;
    std::vector<std::tuple<std::string, std::string, Handler>> routes;
    Handler fallback;
    std::vector<FakeHttpRequest> log;

    FakeHttpResponse answer(const FakeHttpRequest& req) {
        Handler h;
        {
            std::lock_guard lock(m);
            // Logged before a handler is looked for, so requests that end in 404 or in a failed
            // handler count too.
            log.push_back(req);
            // Searched from the newest, so a test can override a route registered earlier for the
            // same method and path.
            for (auto it = routes.rbegin(); it != routes.rend(); ++it)
                if (std::get<0>(*it) == req.method && std::get<1>(*it) == req.path) {
                    h = std::get<2>(*it);
                    break;
                }
            if (!h) h = fallback;
        }
        // The handler is a copy and runs with the lock released, so it may add routes or read the
        // log without a deadlock.
        if (!h) return FakeHttpResponse::text(404, "not found");
        try {
            return h(req);
        } catch (const std::exception& e) {
            // The client gets the reason as a 500 instead of a dropped connection.
            return FakeHttpResponse::text(500, std::string("handler failed: ") + e.what());
        }
    }

    template <class Stream>
    asio::awaitable<void> serve(Stream& stream) {
        std::string buf;
        for (;;) {
            // The read may run past the blank line: n marks the end of the headers, and the rest
            // of buf is the start of the body.
            auto [ec, n] = co_await asio::async_read_until(stream, asio::dynamic_buffer(buf), "\r\n\r\n", kTuple);
            if (ec) co_return;
            FakeHttpRequest req;
            std::string_view head(buf.data(), n);
            size_t eol = head.find("\r\n");
            std::string_view start = head.substr(0, eol);
            // The first and last spaces bound the target: "POST /a?x=1 HTTP/1.1" gives POST and
            // "/a?x=1", later split into path "/a" and query "x=1". A line without two spaces ends
            // the connection.
            size_t sp1 = start.find(' '), sp2 = start.rfind(' ');
            if (sp1 == std::string_view::npos || sp2 <= sp1) co_return;
            req.method = std::string(start.substr(0, sp1));
            req.target = std::string(start.substr(sp1 + 1, sp2 - sp1 - 1));
            size_t q = req.target.find('?');
            req.path = req.target.substr(0, q);
            if (q != std::string::npos) req.query = req.target.substr(q + 1);
            // The head ends in an empty line, so the loop stops when only its two characters are
            // left.
            for (size_t pos = eol + 2; pos + 2 < head.size();) {
                size_t next = head.find("\r\n", pos);
                std::string_view line = head.substr(pos, next - pos);
                size_t colon = line.find(':');
                if (colon != std::string_view::npos)
                    req.headers.emplace_back(lower(trimmed(line.substr(0, colon))), trimmed(line.substr(colon + 1)));
                pos = next + 2;
            }
            // head and its parts are views into buf, so it is erased only after the headers were
            // copied out.
            buf.erase(0, n);
            size_t length = 0;
            if (auto cl = req.header("content-length"); !cl.empty()) length = std::stoul(cl);
            // Such a client holds the body back until it sees this interim reply, so it must go
            // out before the body is read.
            if (lower(req.header("expect")) == "100-continue") {
                std::string cont = "HTTP/1.1 100 Continue\r\n\r\n";
                auto [wec, wn] = co_await asio::async_write(stream, asio::buffer(cont), kTuple);
                if (wec) co_return;
            }
            // Only the missing part is read: with a length of 1000 and 300 bytes already in buf,
            // 700 more.
            if (buf.size() < length) {
                auto [rec, rn] = co_await asio::async_read(stream, asio::dynamic_buffer(buf),
                                                           asio::transfer_exactly(length - buf.size()), kTuple);
                if (rec) co_return;
            }
            req.body = buf.substr(0, length);
            // Bytes beyond the body belong to the next request and stay for the next turn.
            buf.erase(0, length);

            FakeHttpResponse res = answer(req);
            if (res.delayMs > 0) {
                // A timer leaves the single thread free for other connections, whereas a handler
                // that blocks holds them all up.
                asio::steady_timer t(io, std::chrono::milliseconds(res.delayMs));
                co_await t.async_wait(kTuple);
            }
            // Closes the connection without a reply, after any delay.
            if (res.hangUp) co_return;
            std::string out = "HTTP/1.1 " + std::to_string(res.status) + " " + reason(res.status) + "\r\n";
            for (const auto& [k, v] : res.headers) out += k + ": " + v + "\r\n";
            out += "Content-Length: " + std::to_string(res.body.size()) + "\r\n";
            // The connection stays open for more requests unless the client asks to close it;
            // Content-Length tells the client where the body ends.
            bool close = lower(req.header("connection")) == "close";
            if (close) out += "Connection: close\r\n";
            out += "\r\n" + res.body;
            auto [wec, wn] = co_await asio::async_write(stream, asio::buffer(out), kTuple);
            if (wec || close) co_return;
        }
    }

    asio::awaitable<void> connection(tcp::socket sock) {
        if (!ssl) {
            co_await serve(sock);
            co_return;
        }
        asio::ssl::stream<tcp::socket> stream(std::move(sock), *ssl);
        auto [ec] = co_await stream.async_handshake(asio::ssl::stream_base::server, kTuple);
        if (ec) co_return;  // the client refused our certificate, as it should when untrusted
        co_await serve(stream);
    }

    asio::awaitable<void> acceptLoop() {
        for (;;) {
            auto [ec, sock] = co_await acceptor.async_accept(kTuple);
            if (ec) co_return;
            // Each connection runs on its own, so a slow handshake or a delayed reply does not
            // keep others from being accepted.
            asio::co_spawn(io, connection(std::move(sock)), asio::detached);
        }
    }

    void start() {
        // Port 0 lets the system pick a free one, which port() reads back.
        tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
        acceptor.open(ep.protocol());
        acceptor.set_option(tcp::acceptor::reuse_address(true));
        acceptor.bind(ep);
        // Listening starts before the constructor returns, so a client can connect at once, even
        // if the thread is not running yet.
        acceptor.listen();
        asio::co_spawn(io, acceptLoop(), asio::detached);
        thread = std::thread([this] { io.run(); });
    }
};

FakeHttpServer::FakeHttpServer() : impl_(std::make_unique<Impl>()) { impl_->start(); }

FakeHttpServer::FakeHttpServer(Tls tls) : impl_(std::make_unique<Impl>()) {
    // The server thread reads ssl without the lock, so it must be complete before start.
    impl_->ssl.emplace(asio::ssl::context::tls_server);
    impl_->ssl->use_certificate_chain(asio::buffer(tls.certificatePem));
    impl_->ssl->use_private_key(asio::buffer(tls.keyPem), asio::ssl::context::pem);
    impl_->start();
}

FakeHttpServer::~FakeHttpServer() { stop(); }

void FakeHttpServer::stop() {
    impl_->io.stop();
    // The check makes a second call harmless, as when the destructor follows an explicit stop. It
    // must not be called from a handler, because the thread would then join itself.
    if (impl_->thread.joinable()) impl_->thread.join();
}

void FakeHttpServer::on(std::string method, std::string path, Handler handler) {
    std::lock_guard lock(impl_->m);
    impl_->routes.emplace_back(std::move(method), std::move(path), std::move(handler));
}

void FakeHttpServer::otherwise(Handler handler) {
    std::lock_guard lock(impl_->m);
    impl_->fallback = std::move(handler);
}

uint16_t FakeHttpServer::port() const { return impl_->acceptor.local_endpoint().port(); }

std::string FakeHttpServer::url(std::string_view path, std::string_view host) const {
    return std::string(impl_->ssl ? "https://" : "http://") + std::string(host) + ":" + std::to_string(port()) +
           std::string(path);
}

std::vector<FakeHttpRequest> FakeHttpServer::requests() const {
    std::lock_guard lock(impl_->m);
    // A copy taken under the lock, so the caller can walk it while requests keep arriving.
    return impl_->log;
}

size_t FakeHttpServer::requestCount() const {
    std::lock_guard lock(impl_->m);
    return impl_->log.size();
}

// Smart pointers own the key and the certificate, so they are freed when fail throws midway.
FakeHttpServer::Tls selfSignedIdentity(const std::string& subjectAltNames) {
    auto fail = [](const char* what) { throw std::runtime_error(std::string("self-signed identity: ") + what); };
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
    if (!key) fail("key");
    std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), X509_free);
    if (!cert) fail("certificate");
    // The value 2 means X.509 version 3, which extensions require.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), static_cast<long>(std::time(nullptr)));
    // Valid from an hour ago, which tolerates small clock differences, until a day from now.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400);
    X509_set_pubkey(cert.get(), key.get());
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("fake test server"),
                               -1, -1, 0);
    // Issuer and subject are the same name, as a self-signed certificate needs.
    X509_set_issuer_name(cert.get(), name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert.get(), cert.get(), nullptr, nullptr, 0);
    // CA:TRUE lets a client use this certificate as its own trusted authority. The key identifier
    // is hashed from the public key, which must be set by now.
    for (auto [nid, value] : {std::pair{NID_subject_alt_name, subjectAltNames.c_str()},
                              std::pair{NID_basic_constraints, "critical,CA:TRUE"},
                              std::pair{NID_subject_key_identifier, "hash"}}) {
        X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
        if (!ext) fail("extension");
        // The certificate takes a copy, so the extension is freed here.
        X509_add_ext(cert.get(), ext, -1);
        X509_EXTENSION_free(ext);
    }
    // Signed last, because the signature covers all the fields set above.
    if (!X509_sign(cert.get(), key.get(), EVP_sha256())) fail("signature");

    auto pem = [&](auto write) {
        std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
        if (!write(bio.get())) fail("pem");
        char* data = nullptr;
        long len = BIO_get_mem_data(bio.get(), &data);
        // The bytes belong to the BIO, so they are copied before it is freed.
        return std::string(data, static_cast<size_t>(len));
    };
    FakeHttpServer::Tls tls;
    tls.certificatePem = pem([&](BIO* b) { return PEM_write_bio_X509(b, cert.get()); });
    tls.keyPem = pem([&](BIO* b) {
        return PEM_write_bio_PrivateKey(b, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    });
    return tls;
}

}  // namespace zf::test
