// The transport as a boundary: whatever a client does to its own connection (vanishes, resets, never
// reads) ends that connection at most; the next client is answered.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio/ssl.hpp>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <system_error>
#include <thread>

#include "host/modules.h"
#include "testing.h"

namespace zf {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A client socket of its own making, for what the line client will not do.
class RawSocket {
public:
    // `receiveBuffer` > 0 shrinks the kernel's receive buffer before connecting.
    explicit RawSocket(uint16_t port, int receiveBuffer = 0, const char* from = nullptr) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        if (receiveBuffer > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        if (from) {
            sockaddr_in b{};
            b.sin_family = AF_INET;
            inet_pton(AF_INET, from, &b.sin_addr);
            ::bind(fd_, reinterpret_cast<sockaddr*>(&b), sizeof b);
        }
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("connect");
    }
    ~RawSocket() { close(); }
    RawSocket(const RawSocket&) = delete;
    RawSocket& operator=(const RawSocket&) = delete;

    // Sends as much of `bytes` as the socket takes within `limit`, or until it has taken nothing for
    // `stuck`; the count sent.
    size_t sendFor(const std::string& bytes, std::chrono::milliseconds limit,
                   std::chrono::milliseconds stuck = std::chrono::hours(1)) {
        size_t sent = 0;
        auto end = Clock::now() + limit, moved = Clock::now();
        while (sent < bytes.size() && Clock::now() < end && Clock::now() - moved < stuck) {
            ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n > 0) {
                sent += size_t(n);
                moved = Clock::now();
            } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                std::this_thread::sleep_for(5ms);
            } else {
                break;
            }
        }
        return sent;
    }
    // Closes with a reset instead of a farewell (SO_LINGER 0), as a killed client's machine may.
    void reset() {
        linger l{1, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        close();
    }
    // Whether the server closed the connection within `limit` (reading and dropping what arrives).
    bool closedByServer(std::chrono::milliseconds limit) {
        auto end = Clock::now() + limit;
        char buf[65536];
        while (Clock::now() < end) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) return true;
        }
        return false;
    }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

std::string repeated(const std::string& line, size_t n) {
    std::string s;
    s.reserve(line.size() * n);
    for (size_t i = 0; i < n; ++i) s += line;
    return s;
}

const std::string kLogin =
    R"({"id":1,"method":"TdmSAutenticacion.validarUsuario","params":["SUPERUSER","superclave",0,"","",""]})" "\n";

// A fresh client gets its answer within the time given.
void answersWithin(uint16_t port, std::chrono::milliseconds limit) {
    auto start = Clock::now();
    test::Client c(port);
    EXPECT_EQ(c.call("TdmSAutenticacion.getServerVersion", {"ZF"})["result"][0], "1.38");
    EXPECT_LT(Clock::now() - start, limit);
}

TEST(BoundaryTest, AClientThatVanishesEndsOnlyItsOwnConnection) {
    test::TestServer server("threads = 2\nmax_threads = 8\nwrite_timeout = 2");
    struct Case {
        const char* what;
        std::function<void(uint16_t)> act;
    } cases[] = {
        {"200,000 pipelined requests, then a reset",
         [](uint16_t port) {
             RawSocket s(port);
             s.sendFor(repeated("{}\n", 200000), 3s);
             s.reset();
         }},
        {"a login, then a reset, fifty times",
         [](uint16_t port) {
             for (int i = 0; i < 50; ++i) {
                 RawSocket s(port);
                 s.sendFor(kLogin, 1s);
                 s.reset();
             }
         }},
        {"a large reply's request, then a reset before reading",
         [](uint16_t port) {
             for (int i = 0; i < 20; ++i) {
                 RawSocket s(port, 4096);
                 s.sendFor(kLogin + R"({"id":2,"method":"TdmGlobal.cargaCatalogo","params":["claveunidad","","*"]})" "\n",
                           1s);
                 std::this_thread::sleep_for(20ms);
                 s.reset();
             }
         }},
        {"requests, then a close with the replies unread",
         [](uint16_t port) {
             for (int i = 0; i < 20; ++i) {
                 RawSocket s(port);
                 s.sendFor(repeated(R"({"id":1,"method":"TdmSAutenticacion.getServerVersion","params":["ZF"]})" "\n", 2000), 1s);
                 s.close();
             }
         }},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        k.act(server.port());
        // The vanished client's connection ends by itself: waited for as the event it is, so that a loaded
        // machine only makes it later; then another client is answered at once.
        const auto until = Clock::now() + 60s * test::kTimeScale;
        while (server.server().connections() > 0 && Clock::now() < until) std::this_thread::sleep_for(20ms);
        EXPECT_EQ(server.server().connections(), 0u);
        answersWithin(server.port(), 15s * test::kTimeScale);
    }
    EXPECT_TRUE(server.server().started());
}

// Readers that never read hold no worker: another client is answered at once, and each of them is
// closed once its reply has not moved for the write deadline.
TEST(BoundaryTest, ClientsThatNeverReadHoldNoWorkerAndAreClosedAtTheWriteDeadline) {
    test::TestServer server("threads = 2\nmax_threads = 8\nwrite_timeout = 2\nreply_buffer_kib = 64");
    std::vector<std::unique_ptr<RawSocket>> silent;
    for (int i = 0; i < 8; ++i) silent.push_back(std::make_unique<RawSocket>(server.port(), 4096));
    // Each offers requests whose error replies (24 MB) pass whatever the kernel's buffers hold, until
    // the server stops reading them.
    const std::string lines = repeated("{}\n", 400000);
    std::vector<std::thread> senders;
    for (auto& s : silent) senders.emplace_back([&s, &lines] { s->sendFor(lines, 20s, 1s); });
    answersWithin(server.port(), 5s);
    for (auto& t : senders) t.join();
    // Nobody reads: each connection's replies stop moving, and the deadline closes it.
    for (int i = 0; i < 600 && server.server().connections() > 0; ++i) std::this_thread::sleep_for(50ms);
    EXPECT_EQ(server.server().connections(), 0u);
    for (auto& s : silent) EXPECT_TRUE(s->closedByServer(2s));
    answersWithin(server.port(), 5s);
}

// Past the mark of unread replies the server reads no more of the connection's requests: what the
// client can push stays bounded by the socket buffers and the mark.
TEST(BoundaryTest, PipelinedRequestsStopBeingReadWhileRepliesWaitPastTheMark) {
    test::TestServer server("write_timeout = 30\nreply_buffer_kib = 64");
    RawSocket s(server.port(), 4096);
    std::string line = R"({"id":1,"method":"TdmSAutenticacion.getServerVersion","params":["ZF"]})" "\n";
    size_t sent = s.sendFor(repeated(line, 400000), 3s);  // 28 MB on offer
    EXPECT_LT(sent, size_t(16) << 20) << "the server kept reading requests whose replies nobody took";
    EXPECT_GT(sent, size_t(64) << 10);
    answersWithin(server.port(), 2s);
}

// A TLS connection holds its place among the connections from its accept, its handshake not done.
TEST(BoundaryTest, UnfinishedTlsHandshakesCountAgainstTheConnectionLimits) {
    std::string dir = std::getenv("ZF_TEST_TMP") ? std::getenv("ZF_TEST_TMP") : "/tmp";
    std::string key = dir + "/tlsb_" + std::to_string(getpid()) + ".key", crt = dir + "/tlsb_" + std::to_string(getpid()) + ".crt";
    std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=localhost -keyout " + key +
                      " -out " + crt + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    test::TestServer server("tls_certificate = " + crt + "\ntls_key = " + key +
                            "\nlogin_timeout = 0\nmax_connections_per_address = 2");
    RawSocket a(server.port()), b(server.port());  // connected, no handshake ever
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(server.server().connections(), 2u);
    RawSocket over(server.port());
    EXPECT_TRUE(over.closedByServer(3s)) << "a third connection from the address was let in";
    a.close();
    b.close();
    std::this_thread::sleep_for(200ms);
    asio::io_context io;
    asio::ssl::context ctx(asio::ssl::context::tls_client);
    ctx.load_verify_file(crt);
    asio::ssl::stream<asio::ip::tcp::socket> t(io, ctx);
    t.next_layer().connect({asio::ip::make_address("127.0.0.1"), server.port()});
    t.handshake(asio::ssl::stream_base::client);
    std::string req = R"({"id":1,"method":"TdmSAutenticacion.getServerVersion","params":["ZF"]})" "\n";
    asio::write(t, asio::buffer(req));
    asio::streambuf buf;
    size_t n = asio::read_until(t, buf, '\n');
    std::string got(asio::buffers_begin(buf.data()), asio::buffers_begin(buf.data()) + long(n));
    EXPECT_EQ(Json::parse(got)["result"][0], "1.38") << "the places were given back";
}

// A date no reply can carry, met while a large reply is written, is an error line on a connection
// that stays usable, not a reply cut short.
TEST(BoundaryTest, ADateOutsideTheYearsAReplyCarriesGetsAnErrorLine) {
    test::sql().exec("create table catalogossat.t_fechas (id int, fecha date, momento timestamp)");
    test::sql().exec(R"(insert into catalogossat.t_fechas
                        select n, date '2020-01-01' + n, timestamp '2020-01-01' + n * interval '1 hour'
                          from generate_series(1, 5000) n)");
    test::TestServer server;
    test::Client c(server.port());
    ASSERT_EQ(c.call("TdmSAutenticacion.validarUsuario", {"SUPERUSER", "superclave", 0, "", "", ""})["result"].back(), true);
    struct Case {
        const char* column;
        const char* value;
    } cases[] = {{"fecha", "infinity"}, {"momento", "-infinity"}, {"fecha", "0044-03-15 BC"}, {"momento", "12000-01-01"}};
    for (const auto& k : cases) {
        test::sql().exec(std::string("update catalogossat.t_fechas set ") + k.column + " = $1 where id = 4999", k.value);
        Json r = c.call("TdmGlobal.cargaCatalogo", {"t_fechas", "", "*"});
        EXPECT_NE(r.value("error", "").find(std::string(" de la columna ") + k.column + " está fuera de los años 1 a 9999"),
                  std::string::npos)
            << k.value << ": " << r.dump().substr(0, 300);
        test::sql().exec("update catalogossat.t_fechas set fecha = date '2020-01-01', momento = timestamp '2020-01-01' where id = 4999");
    }
    Json fine = c.call("TdmGlobal.cargaCatalogo", {"t_fechas", "", "*"});
    ASSERT_TRUE(fine.contains("result")) << fine.dump().substr(0, 300);
    EXPECT_EQ(test::table(fine["result"][0])->rowCount(), 5000u);
}

// Many connections share a fixed set of workers and a bounded number of database sessions: calls wait
// for a session rather than fail.
TEST(BoundaryTest, ManyConnectionsShareFewWorkersAndAtMostTheAllowedSessions) {
    Settings s = Settings::load(test::writeSettings("threads = 4\nmax_db_sessions = 3", "capped"));
    db::PoolLimits limits;
    limits.maxOpen = size_t(s.dbSessions);
    limits.main = true;
    db::Pool pool(db::fileDefinitionSource(s.path), 3, limits);
    rpc::Server server(s, pool, [](rpc::Registry& r) { host::publishAll(r); });
    server.start();
    test::sql().exec(R"(insert into usuarios (nombre, clave, contrasenia, estatus, rol, clasificacion, abreviatura)
                        values ('MUCHOS', 'MUCHOS', upper(md5('x')), 'AC', 'ADMON', 'ADMON', 'PR'))");
    std::atomic<int> ok{0}, failed{0};
    std::vector<std::thread> clients;
    for (int t = 0; t < 64; ++t)
        clients.emplace_back([&] {
            test::Client c(server.port());
            for (int i = 0; i < 10; ++i) {
                Json r = c.call("TdmSAutenticacion.actualizacionDePswNecesaria", {"MUCHOS", 0, 0});
                if (r.contains("result")) ++ok;
                else {
                    ++failed;
                    ADD_FAILURE() << r.dump();
                }
            }
        });
    for (auto& t : clients) t.join();
    EXPECT_EQ(ok, 640);
    EXPECT_EQ(failed, 0);
    EXPECT_LE(pool.mostOpen(), 3u);
    // A few more may start on a loaded machine (queued calls that waited), never one per connection.
    EXPECT_LT(server.workerThreads(), 32) << "a thread per busy connection";
}

// A worker thread the machine will not give is logged; calls wait for the workers there are, and the
// I/O thread goes on accepting and answering.
TEST(BoundaryTest, AWorkerThatCannotStartIsLoggedAndCallsWaitForTheOthers) {
    Settings s = Settings::load(test::writeSettings("threads = 2\nmax_threads = 4", "sin_hilos"));
    std::atomic<int> asked{0};
    auto onlyOne = [&](std::function<void()> body) {
        if (++asked > 1) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        return std::thread(std::move(body));
    };
    testing::internal::CaptureStderr();
    std::string log;
    {
        rpc::Server server(s, test::pool(), [](rpc::Registry& r) { host::publishAll(r); }, onlyOne);
        server.start();
        EXPECT_EQ(server.workerThreads(), 1);
        test::sql().begin();
        test::sql().exec("lock table usuarios in access exclusive mode");
        test::Client held(server.port()), queued(server.port());
        held.send(R"({"id":1,"method":"TdmSAutenticacion.actualizacionDePswNecesaria","params":["SUPERUSER",0,0]})");
        // The activity view keeps one picture per transaction: a fresh one each time.
        auto waits = [] {
            test::sql().exec("select pg_stat_clear_snapshot()");
            return test::sql().value<int64_t>("select count(*) from pg_stat_activity where wait_event_type = 'Lock' "
                                              "and datname = current_database()") > 0;
        };
        for (int i = 0; i < 200 && !waits(); ++i) std::this_thread::sleep_for(20ms);
        queued.send(R"({"id":2,"method":"TdmSAutenticacion.getServerVersion","params":["ZF"]})");
        // Past the time after which the pool asks for another thread.
        EXPECT_THROW(queued.readLine(800), std::runtime_error) << "answered with the only worker busy";
        test::Client late(server.port());
        late.send(R"({"id":3,"method":"TdmSAutenticacion.getServerVersion","params":["OV"]})");
        test::sql().rollback();
        std::string heldReply = held.readLine();
        EXPECT_EQ(Json::parse(heldReply)["id"], 1) << heldReply;  // its answer, whatever the user table says
        EXPECT_EQ(Json::parse(queued.readLine())["result"][0], "1.38");
        EXPECT_EQ(Json::parse(late.readLine())["result"][0], "1.24a");
        EXPECT_EQ(server.workerThreads(), 1);
        EXPECT_TRUE(server.started());
    }
    log = testing::internal::GetCapturedStderr();
    size_t said = 0;
    for (size_t at = log.find("no se pudo iniciar un hilo de trabajo: "); at != std::string::npos;
         at = log.find("no se pudo iniciar un hilo de trabajo: ", at + 1))
        ++said;
    EXPECT_GE(said, 2u) << "the second kept worker and a grown one: " << log;
    EXPECT_GE(asked, 3);
}

}  // namespace
}  // namespace zf
