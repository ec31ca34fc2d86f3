#include <unistd.h>

#include <chrono>
#include <fstream>

#include "fake_http.h"
#include "services/http.h"
#include "testing.h"

namespace zf {
namespace {

using services::HttpClient;
using services::HttpOptions;
using test::FakeHttpRequest;
using test::FakeHttpResponse;
using test::FakeHttpServer;

// The process id keeps test processes running side by side from overwriting each other's files.
// The stream is a temporary, closed at the end of its statement, so the text is on disk before the
// path is returned.
std::string writeFile(const std::string& name, const std::string& text) {
    std::string path = ::testing::TempDir() + name + "_" + std::to_string(getpid());
    std::ofstream(path) << text;
    return path;
}

std::string host(const FakeHttpServer& s) { return "127.0.0.1:" + std::to_string(s.port()); }

TEST(HttpClient, SendsMethodPathHeadersAndBodyAndReturnsTheAnswer) {
    FakeHttpServer fake;
    // The handler is registered for the path alone; the query x=1 sent below takes no part in the
    // match and is recorded apart.
    fake.on("POST", "/svc", [](const FakeHttpRequest& r) {
        auto res = FakeHttpResponse::text(201, "eco:" + r.body, "text/xml");
        res.headers.emplace_back("X-Marca", "uno");
        return res;
    });
    HttpClient http;
    auto res = http.post(fake.url("/svc?x=1"), "<a>ñ</a>", {{"Content-Type", "text/xml"}, {"SOAPAction", "\"urn#Op\""}});
    EXPECT_EQ(res.status, 201);
    EXPECT_EQ(res.body, "eco:<a>ñ</a>");
    EXPECT_EQ(res.header("x-MARCA"), "uno");
    EXPECT_TRUE(res.ok());

    auto get = http.get(fake.url("/otro"));
    EXPECT_EQ(get.status, 404);
    EXPECT_FALSE(get.ok());

    auto reqs = fake.requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].method, "POST");
    EXPECT_EQ(reqs[0].path, "/svc");
    EXPECT_EQ(reqs[0].query, "x=1");
    EXPECT_EQ(reqs[0].body, "<a>ñ</a>");
    EXPECT_EQ(reqs[0].header("content-type"), "text/xml");
    EXPECT_EQ(reqs[0].header("soapaction"), "\"urn#Op\"");
    // An absent header reads as an empty string, so this requires that no Expect header was sent;
    // with one, a sender may wait for an interim answer before sending the body.
    EXPECT_EQ(reqs[0].header("expect"), "");
    EXPECT_EQ(reqs[1].method, "GET");
    EXPECT_EQ(reqs[1].body, "");
}

TEST(HttpClient, StatusesAreAnswersAndRedirectsAreNotFollowed) {
    FakeHttpServer fake;
    for (int status : {200, 302, 400, 500, 503}) {
        // The handler runs after its loop turn has ended, so status is captured by value; fake
        // outlives the requests and can be captured by reference.
        fake.on("GET", "/s" + std::to_string(status), [status, &fake](const FakeHttpRequest&) {
            auto r = FakeHttpResponse::text(status, "cuerpo " + std::to_string(status));
            // The target is a registered path, so a client that followed it would return 200
            // instead of 302 and raise the final count from 5 to 6.
            if (status == 302) r.headers.emplace_back("Location", fake.url("/s200"));
            return r;
        });
    }
    HttpClient http;
    for (int status : {200, 302, 400, 500, 503}) {
        auto res = http.get(fake.url("/s" + std::to_string(status)));
        EXPECT_EQ(res.status, status);
        EXPECT_EQ(res.body, "cuerpo " + std::to_string(status));
    }
    EXPECT_EQ(fake.requestCount(), 5u);
}

TEST(HttpClient, LargeBodiesGoWhole) {
    FakeHttpServer fake;
    fake.on("POST", "/", [](const FakeHttpRequest& r) { return FakeHttpResponse::text(200, r.body + r.body); });
    // 3 << 20 is 3,145,728 bytes, and the doubled answer has 6,291,456. The single 'y' must come
    // back at 12,345 and again at 3,158,073, so shifted data is noticed as well as missing data.
    std::string big(3 << 20, 'x');
    big[12345] = 'y';
    auto res = HttpClient().post(fake.url("/"), big);
    EXPECT_EQ(res.body, big + big);
}

TEST(HttpClient, FailuresNameTheHostAndNeverTheBodyOrPath) {
    std::string refused;
    {
        // The server lives only inside this block: its port was real, but nothing listens there
        // once the block ends, so the connection is refused. The address must be copied out before
        // that.
        FakeHttpServer gone;
        refused = gone.url("/ruta/secreta?token=abc");
    }
    try {
        HttpClient().post(refused, "<Contrasena>clave-secreta</Contrasena>");
        FAIL() << "no error";
    } catch (const Error& e) {
        std::string msg = e.what();
        EXPECT_NE(msg.find("127.0.0.1"), std::string::npos) << msg;
        // The first text comes from the body, "secreta" is also in the path and "token" is in the
        // query, so the three searches cover everything after the host.
        EXPECT_EQ(msg.find("clave-secreta"), std::string::npos) << msg;
        EXPECT_EQ(msg.find("secreta"), std::string::npos) << msg;
        EXPECT_EQ(msg.find("token"), std::string::npos) << msg;
    }
}

TEST(HttpClient, APeerThatHangsUpIsAnError) {
    FakeHttpServer fake;
    fake.on("POST", "/", [](const FakeHttpRequest&) {
        FakeHttpResponse r;
        r.hangUp = true;
        return r;
    });
    try {
        HttpClient().post(fake.url("/"), "<Contrasena>x1y2</Contrasena>");
        FAIL() << "no error";
    } catch (const Error& e) {
        std::string msg = e.what();
        EXPECT_TRUE(msg.starts_with("No se pudo comunicar con " + host(fake) + ": ")) << msg;
        EXPECT_EQ(msg.find("x1y2"), std::string::npos) << msg;
    }
}

TEST(HttpClient, RefusesOtherSchemesBadUrlsAndHeaderInjection) {
    FakeHttpServer fake;
    HttpClient http;
    for (std::string url : {"file:///etc/passwd", "ftp://127.0.0.1/x", "", "no es url", "gopher://127.0.0.1:70/"}) {
        EXPECT_THROW(http.get(url), Error) << url;
    }
    // CR LF ends a header line, so this value would add a second header, X-B. The next line tries
    // the same through the name.
    EXPECT_THROW(http.get(fake.url("/"), {{"X-A", "uno\r\nX-B: dos"}}), Error);
    EXPECT_THROW(http.get(fake.url("/"), {{"X-A\r\nX-B", "dos"}}), Error);
    EXPECT_EQ(fake.requestCount(), 0u);
}

TEST(HttpClient, TimeOutsCutAHungPeer) {
    FakeHttpServer fake;
    fake.on("GET", "/lento", [](const FakeHttpRequest&) {
        auto r = FakeHttpResponse::text(200, "tarde");
        r.delayMs = 4000;
        return r;
    });
    struct Case {
        const char* name;
        long total, idle;
    };
    // Each case gives one limit a value and the other 0, so the two are exercised apart.
    for (Case c : {Case{"total", 400, 0}, Case{"idle", 0, 1000}}) {
        HttpOptions o;
        o.timeoutMs = c.total;
        o.idleTimeoutMs = c.idle;
        auto t0 = std::chrono::steady_clock::now();
        try {
            HttpClient(o).get(fake.url("/lento"));
            ADD_FAILURE() << c.name << ": no error";
        } catch (const Error& e) {
            EXPECT_NE(std::string(e.what()).find("Tiempo de espera agotado con " + host(fake)), std::string::npos)
                << c.name << ": " << e.what();
        }
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
        // The bound lies below the 4000 ms delay, so waiting for the full answer fails, yet it
        // leaves 2500 ms of slack over the longer limit for a slow machine.
        EXPECT_LT(ms.count(), 3500) << c.name;
    }
}

TEST(HttpClient, ResponseLargerThanTheLimitIsAnError) {
    FakeHttpServer fake;
    fake.on("GET", "/", [](const FakeHttpRequest&) { return FakeHttpResponse::text(200, std::string(5000, 'z')); });
    HttpOptions o;
    o.maxResponseBytes = 1000;
    try {
        HttpClient(o).get(fake.url("/"));
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find("excede 1000 bytes"), std::string::npos) << e.what();
    }
}

TEST(HttpClient, TlsChecksTheCertificateAndTheHostName) {
    // A self-signed certificate is its own authority, so using it as the CA bundle is enough to
    // trust it. It names both hosts used below.
    auto id = test::selfSignedIdentity("DNS:localhost,IP:127.0.0.1");
    FakeHttpServer fake(id);
    fake.on("GET", "/", [](const FakeHttpRequest&) { return FakeHttpResponse::text(200, "seguro"); });
    std::string ca = writeFile("fake_ca.pem", id.certificatePem);

    // Untrusted: the system's store does not know the fake's authority.
    try {
        HttpClient().get(fake.url("/"));
        FAIL() << "untrusted certificate accepted";
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find(host(fake)), std::string::npos) << e.what();
    }
    // Trusted through the option and through the settings file.
    HttpOptions o;
    o.caBundle = ca;
    EXPECT_EQ(HttpClient(o).get(fake.url("/")).body, "seguro");
    EXPECT_EQ(HttpClient(o).get(fake.url("/", "localhost")).body, "seguro");
    auto settings = Settings::fromIni(IniFile::parse("[services]\nca_bundle = " + ca + "\n"), "");
    EXPECT_EQ(HttpOptions::fromSettings(settings).caBundle, ca);
    EXPECT_EQ(HttpClient(HttpOptions::fromSettings(settings)).get(fake.url("/")).body, "seguro");
    // Only the three trusted requests count; the first attempt ended in the handshake, before any
    // HTTP was sent.
    EXPECT_EQ(fake.requestCount(), 3u);

    // A trusted certificate issued for another name is refused.
    auto other = test::selfSignedIdentity("DNS:otro.example");
    FakeHttpServer wrongName(other);
    HttpOptions o2;
    o2.caBundle = writeFile("other_ca.pem", other.certificatePem);
    EXPECT_THROW(HttpClient(o2).get(wrongName.url("/")), Error);
    EXPECT_EQ(wrongName.requestCount(), 0u);
}

}  // namespace
}  // namespace zf
