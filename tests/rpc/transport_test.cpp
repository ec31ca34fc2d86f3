/*
 * Drives a running server through its sockets with broken requests, messages over the limit, many
 * connections, a restart and TLS, and checks registration and reply layout directly. The transport
 * tests start a server of their own, with settings passed as text where the defaults do not fit. A
 * getServerVersion call with a known answer often serves as the sign that the server still works:
 * "ZF" gives "1.38" and "OV" gives "1.24a".
 */
#include <asio/ssl.hpp>
#include <cstdlib>
#include <thread>

#include "testing.h"

namespace zf {
namespace {

// Gives an empty string for a reply without an error. An empty line is not JSON and makes parse
// throw, so a caller that may meet a closed connection checks for that first.
std::string errorOf(const std::string& line) {
    Json j = Json::parse(line);
    return j.contains("error") ? j["error"].get<std::string>() : "";
}

TEST(TransportTest, BadInputGetsAnErrorAndTheConnectionStaysUsable) {
    test::TestServer server;
    test::Client c(server.port());
    struct Case {
        std::string line, expect;
    } cases[] = {
        {"{not json", "Mensaje JSON no válido"},
        {"[1,2]", "objeto JSON"},
        {R"({"id":1,"params":[]})", "no indica el método"},
        {R"({"id":2,"method":"TdmSAutenticacion.noExiste","params":[]})", "Método desconocido"},
        {R"({"id":3,"method":"TdmSAutenticacion.validaVersion","params":["1.38"]})", "espera 2 parámetros"},
        {R"({"id":4,"method":"TdmSAutenticacion.validaVersion","params":[1, "ZF"]})", "Parámetro 1"},
        {R"({"id":5,"method":"TdmSAutenticacion.validaVersion","params":"x"})", "lista"},
        {R"({"id":6,"method":"sinpunto","params":[]})", "no válido"},
    };
    // All the cases go over one connection in turn, so each also shows that the error before it
    // left the connection open. Only a piece of each message is compared.
    for (const auto& k : cases) {
        c.send(k.line);
        std::string err = errorOf(c.readLine());
        EXPECT_NE(err.find(k.expect), std::string::npos) << k.line << " → " << err;
    }
    EXPECT_EQ(c.call("TdmSAutenticacion.getServerVersion", {"ZF"})["result"][0], "1.38");
}

TEST(TransportTest, OversizeMessageIsRefusedAndOtherClientsCarryOn) {
    test::TestServer server("max_message_mib = 1");
    // Connected before the large message is sent, so the last check concerns a connection that was
    // open throughout.
    test::Client other(server.port());
    test::Client c(server.port());
    // 3 MiB against a limit of 1 MiB.
    std::string big(3 << 20, 'x');
    try {
        c.send(R"({"id":1,"method":"TdmSAutenticacion.getServerVersion","params":[")" + big + "\"]}");
    } catch (const std::exception&) {
        // The server may close before it has read everything.
    }
    std::string line = c.readLine();
    // No line is accepted as well, since the connection can break before the error is read. The
    // close itself is required either way.
    if (!line.empty()) {
        EXPECT_NE(errorOf(line).find("tamaño máximo"), std::string::npos) << line;
    }
    EXPECT_TRUE(c.closedByPeer());
    EXPECT_EQ(other.call("TdmSAutenticacion.getServerVersion", {"OV"})["result"][0], "1.24a");
}

TEST(TransportTest, SeventyMegabyteMessageOverTheDefaultLimitLeavesTheServerAnswering) {
    test::TestServer server;
    test::Client c(server.port());
    // Sends from its own thread, so the other client can connect and call while the 70 MiB are
    // under way. The catch is needed because an exception that leaves a thread ends the whole
    // process.
    std::thread sender([&] {
        try {
            c.send(R"({"id":1,"method":"TdmSAutenticacion.getServerVersion","params":[")" + std::string(70 << 20, 'y') +
                   "\"]}");
        } catch (const std::exception&) {
        }
    });
    test::Client other(server.port());
    EXPECT_EQ(other.call("TdmSAutenticacion.getServerVersion", {"ZF"})["result"][0], "1.38");
    // Joined before c is used again, so that two threads never work on the same client.
    sender.join();
    EXPECT_TRUE(c.closedByPeer(20000));
    EXPECT_EQ(other.call("TdmSAutenticacion.getServerVersion", {"ZF"})["result"][0], "1.38");
}

TEST(TransportTest, TwoThousandIdleConnectionsLeaveTheServerAnswering) {
    test::TestServer server("max_connections_per_address = 0");  // all of them from one address
    std::vector<std::unique_ptr<test::Client>> idle;
    // Held by pointer in the vector so that they stay open to the end of the test. Both ends live
    // in this process, so it needs about 4000 descriptors.
    for (int i = 0; i < 2000; ++i) idle.push_back(std::make_unique<test::Client>(server.port()));
    test::Client c(server.port());
    EXPECT_EQ(c.call("TdmSAutenticacion.getServerVersion", {"ZF"})["result"][0], "1.38");
    // One from the middle of the idle connections must still be served, not merely left open.
    EXPECT_EQ(idle[1234]->call("TdmSAutenticacion.getServerVersion", {"OV"})["result"][0], "1.24a");
}

TEST(TransportTest, ConnectionsOverTheCapGetOneErrorLine) {
    test::TestServer server("max_connections = 2");
    test::Client a(server.port()), b(server.port());
    // An answer on a and on b shows that the server has taken both in before the third client
    // connects; without these calls the third might be counted first.
    EXPECT_EQ(a.call("TdmSAutenticacion.getServerVersion", {"ZF"})["result"][0], "1.38");
    EXPECT_EQ(b.call("TdmSAutenticacion.getServerVersion", {"ZF"})["result"][0], "1.38");
    test::Client over(server.port());
    // Reads without having sent anything, as the refusal comes unasked.
    EXPECT_NE(errorOf(over.readLine()).find("no acepta más conexiones"), std::string::npos);
    EXPECT_TRUE(over.closedByPeer());
}

TEST(TransportTest, CallsOfManyConnectionsRunAtOnce) {
    test::TestServer server;
    std::vector<std::thread> threads;
    // Atomic because 16 threads add to it.
    std::atomic<int> ok{0};
    for (int t = 0; t < 16; ++t)
        threads.emplace_back([&] {
            // One connection per thread, so the calls overlap on the server and do not queue up
            // behind each other on one socket.
            test::Client c(server.port());
            for (int i = 0; i < 50; ++i)
                if (c.call("TdmSAutenticacion.validaVersion", {"1.38", "ZF"})["result"][0] == true) ++ok;
        });
    for (auto& t : threads) t.join();
    // 16 threads with 50 calls each, so 800 correct answers; a single wrong one shows in the
    // count.
    EXPECT_EQ(ok, 16 * 50);
}

TEST(ServiceTest, StopThenStartClosesAndReopensWithTheSameClasses) {
    test::TestServer server;
    auto before = server.server().registry()->classNames();
    EXPECT_EQ(before.size(), 117u);
    uint16_t port = server.port();
    server.server().start();  // a start event after start-up changes nothing
    EXPECT_EQ(server.server().port(), port);
    server.server().stop();
    EXPECT_FALSE(server.server().started());
    // The braces matter: test::Client(port) as a statement would declare a variable named port and
    // connect to nothing.
    EXPECT_THROW(test::Client{port}, std::exception);
    server.server().start();
    // Asks for the port again and does not assume that the restart gave the same one.
    test::Client c(server.server().port());
    EXPECT_EQ(c.call("TdmSAutenticacion.getServerVersion", {"ZF"})["result"][0], "1.38");
    EXPECT_EQ(server.server().registry()->classNames(), before);
}

TEST(RegistryTest, PublishesTheClassesOfTheEntriesAndNothingElse) {
    rpc::Registry r;
    // A newly made registry already holds the classes. It has two fewer than there are entries, so
    // an entry does not by itself publish a class; both numbers must follow when classes are added
    // or removed.
    EXPECT_EQ(r.size(), 117u);
    EXPECT_EQ(rpc::serverClassEntries().size(), 119u);
    EXPECT_NE(r.find("TdmClientes"), nullptr);
    EXPECT_NE(r.find("TdmClientesCompartidos"), nullptr);
    // Found in lower case, although the class is published as TtdGrupoEmpresas.
    EXPECT_NE(r.find("ttdgrupoempresas"), nullptr);
    EXPECT_EQ(r.find("DespachadoresXEmpresa"), nullptr);
    EXPECT_EQ(r.find("Adjuntos"), nullptr);
    EXPECT_TRUE(r.find("TdmUsuarios")->connectOnCreate);
    EXPECT_FALSE(r.find("TdmBancos")->connectOnCreate);
}

// A method whose signature holds a kind the wire cannot carry stays unpublished; its neighbours do not.
struct Registro {
    int a = 0;
};
class TdmPrueba final : public rpc::ServerModule {
public:
    using ServerModule::ServerModule;
    int conRegistro(Registro r) { return r.a; }
    int renglones(const Dataset& ds) { return int(ds->rowCount()); }
    // The reference y is sent back as an out value: x = 20 sets y to 40 and returns 21.
    int doble(int x, int& y) {
        y = x * 2;
        return x + 1;
    }
};

TEST(RegistryTest, MethodWithARecordParameterIsNotExposed) {
    rpc::Registry r;
    // closeSessionOnCreate is what the closeSession check further down relies on.
    r.module<TdmPrueba>("TdmBancos").closeSessionOnCreate()
        .method("conRegistro", &TdmPrueba::conRegistro, {"r"})
        .method("doble", &TdmPrueba::doble, {"x", "y"})
        .method("renglones", &TdmPrueba::renglones, {"ds"});
    EXPECT_EQ(r.find("TdmBancos")->find("conRegistro"), nullptr);
    // An ASSERT, because the dispatcher calls this method next.
    ASSERT_NE(r.find("TdmBancos")->find("DOBLE"), nullptr);
    // The dispatcher takes a shared registry, so r is moved into one and must not be used after
    // this line.
    auto reg = std::make_shared<rpc::Registry>(std::move(r));
    rpc::Dispatcher d(reg, test::pool(), test::settings());
    std::string out;
    // The out parameter still needs a place in the list, hence the 0, which doble overwrites.
    d.handle(R"({"id":"a","method":"tdmbancos.doble","params":[20, 0]})", std::make_shared<rpc::Session>(),
             [&](std::string_view s) { out.append(s); });
    EXPECT_EQ(Json::parse(out)["result"], Json::parse("[40, 21]")) << "out values first, then the result";
    EXPECT_EQ(Json::parse(out)["id"], "a");
    EXPECT_EQ(Json::parse(out)["closeSession"], true) << "the creation handler set the flag";
    // The sink appends, so without clearing, two replies would be parsed as one text.
    out.clear();
    d.handle(R"({"id":2,"method":"TdmBancos.DSServerModuleCreate","params":[null]})", std::make_shared<rpc::Session>(),
             [&](std::string_view s) { out.append(s); });
    // Nothing to return and no out values give an empty list.
    EXPECT_EQ(Json::parse(out)["result"], Json::array()) << out;
    out.clear();
    d.handle(R"({"id":3,"method":"TdmBancos.renglones","params":[null]})", std::make_shared<rpc::Session>(),
             [&](std::string_view s) { out.append(s); });
    EXPECT_EQ(Json::parse(out)["result"], Json::parse("[0]")) << "a dataset left out arrives empty, never as a null";
}

TEST(TransportTest, SpeaksTlsWhenGivenACertificate) {
    std::string dir = std::getenv("ZF_TEST_TMP") ? std::getenv("ZF_TEST_TMP") : "/tmp";
    // The process id keeps test runs side by side from overwriting each other's files.
    std::string key = dir + "/tls_" + std::to_string(getpid()) + ".key", crt = dir + "/tls_" + std::to_string(getpid()) + ".crt";
    // Makes a self-signed certificate valid for one day. The key is left without a passphrase, so
    // the server can load it unattended. The openssl program must be on the path, or the next
    // check fails.
    std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=localhost -keyout " + key +
                      " -out " + crt + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    test::TestServer server("tls_certificate = " + crt + "\ntls_key = " + key);
    asio::io_context io;
    asio::ssl::context ctx(asio::ssl::context::tls_client);
    // A self-signed certificate is its own issuer, so the client is given the same file to verify
    // against. With verify_peer the handshake throws if the server shows another one.
    ctx.load_verify_file(crt);
    ctx.set_verify_mode(asio::ssl::verify_peer);
    asio::ssl::stream<asio::ip::tcp::socket> s(io, ctx);
    // The plain TCP connection has to stand before the handshake can run over it.
    s.next_layer().connect({asio::ip::make_address("127.0.0.1"), server.port()});
    s.handshake(asio::ssl::stream_base::client);
    // A raw string takes no escapes, so the newline that ends the request is joined on as an
    // ordinary literal.
    std::string req = R"({"id":1,"method":"TdmSAutenticacion.getServerVersion","params":["ZF"]})" "\n";
    asio::write(s, asio::buffer(req));
    asio::streambuf buf;
    // n counts up to and including the newline. The buffer may hold more than that, so the line is
    // cut at n.
    size_t n = asio::read_until(s, buf, '\n');
    std::string line(asio::buffers_begin(buf.data()), asio::buffers_begin(buf.data()) + long(n));
    EXPECT_EQ(Json::parse(line)["result"][0], "1.38");
}

}  // namespace
}  // namespace zf
