// The shares of the workers: short calls keep workers of their own, and no query result past the cap is held.
#include <chrono>
#include <thread>

#include "db/resultcap.h"
#include "host/service.h"
#include "links.h"
#include "sleeping.h"
#include "testing.h"

namespace zf {
namespace security {
void publishSAutenticacion(rpc::Registry&);
}
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class TdmLento final : public rpc::ServerModule {
public:
    using ServerModule::ServerModule;
    int esperar(int ms) { return db().value<int>("select 1 from pg_sleep($1::float8 / 1000)", ms); }
    // `n` rows of about 73 bytes on the wire, after `ms`.
    Dataset filas(int n, int ms) {
        return dataset("select g as fila_id, md5(g::text) || md5((g + 1)::text) as texto "
                       "from pg_sleep($2::float8 / 1000), generate_series(1, $1) g",
                       n, ms);
    }
};

// The login and version methods, and the slow ones under a published class name.
void publish(rpc::Registry& r) {
    security::publishSAutenticacion(r);
    r.module<TdmLento>("TdmBancos")
        .method("esperar", &TdmLento::esperar, {"ms"})
        .method("filas", &TdmLento::filas, {"n", "ms"});
}

// A client logged in as an ordinary user of company 1.
struct Usuario {
    test::Client c;
    explicit Usuario(uint16_t port) : c(port) {
        Json r = c.call("TdmSAutenticacion.validarUsuario", {"LENTO", "clave1", 0, "", "", ""});
        EXPECT_EQ(r["result"].back(), true) << r.dump();
    }
};

using test::sleeping;
using test::waitUntilSleeping;

class LanesTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::linkCompany(test::addLoginUser("LENTO", "clave1"), 1);
    }
};

TEST_F(LanesTest, ShortCallsAnswerWhileEveryGeneralWorkerIsInASlowCall) {
    Settings s = Settings::load(test::writeSettings("threads = 2\nmax_threads = 2\nshort_threads = 1", "carriles"));
    rpc::Server server(s, test::pool(), publish);
    server.start();
    Usuario a(server.port()), b(server.port()), otro(server.port()), general(server.port());
    const int slow = 3000 * test::kTimeScale;
    auto start = Clock::now();
    a.c.send(R"({"id":1,"method":"TdmBancos.esperar","params":[)" + std::to_string(slow) + "]}");
    b.c.send(R"({"id":2,"method":"TdmBancos.esperar","params":[)" + std::to_string(slow) + "]}");
    waitUntilSleeping(2);

    const auto bound = std::chrono::milliseconds(500 * test::kTimeScale);
    // A version check on a logged-in session, a new connection's and a login: none waits for the slow calls.
    auto t0 = Clock::now();
    EXPECT_EQ(otro.c.call("TdmSAutenticacion.getServerVersion", {"ZF"})["result"][0], "1.38");
    EXPECT_LT(Clock::now() - t0, bound);
    t0 = Clock::now();
    test::Client fresh(server.port());
    EXPECT_EQ(fresh.call("TdmSAutenticacion.getServerVersion", {"ZF"})["result"][0], "1.38");
    EXPECT_EQ(fresh.call("TdmSAutenticacion.validarUsuario", {"LENTO", "clave1", 0, "", "", ""})["result"].back(), true);
    EXPECT_LT(Clock::now() - t0, bound);
    // The reserved worker takes no other call: a general one waits for a general worker.
    general.c.send(R"({"id":3,"method":"TdmBancos.esperar","params":[0]})");
    EXPECT_THROW(general.c.readLine(int(bound.count())), std::runtime_error) << "a general call on the reserved worker";
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(slow)) << "the slow calls ended first: nothing shown";

    EXPECT_EQ(Json::parse(a.c.readLine(2 * slow))["result"][0], 1);
    EXPECT_EQ(Json::parse(b.c.readLine(2 * slow))["result"][0], 1);
    EXPECT_EQ(Json::parse(general.c.readLine(2 * slow))["result"][0], 1);
}

// A result past max_result_mib is refused whole with the cap in the text; the connection stays usable.
TEST_F(LanesTest, AResultPastTheCapIsRefusedAndTheConnectionStaysUsable) {
    Settings s = Settings::load(test::writeSettings("max_result_mib = 1", "tope"));
    auto pool = host::makePool(s);
    rpc::Server server(s, *pool, publish);
    server.start();
    Usuario a(server.port());
    Json big = a.c.call("TdmBancos.filas", {60000, 0});
    ASSERT_TRUE(big.contains("error")) << big.dump().substr(0, 200);
    EXPECT_NE(big["error"].get<std::string>().find("El resultado de la consulta excede el tamaño máximo permitido (1 MiB)"),
              std::string::npos)
        << big["error"];
    EXPECT_EQ(test::table(a.c.call("TdmBancos.filas", {1000, 0})["result"][0])->rowCount(), 1000u);
    db::setMaxResultBytes(size_t(256) << 20);
}

TEST(LanesSettingsTest, ANegativeShareOrCapStopsTheStart) {
    for (const char* bad : {"short_threads = -1", "reply_budget_mib = -2", "max_result_mib = -1", "short_threads = x"})
        EXPECT_THROW(test::settingsFromIni(std::string("[server]\n") + bad), Error) << bad;
}

}  // namespace
}  // namespace zf
