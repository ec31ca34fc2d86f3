// The reply budget: what the calls' results hold together is charged as their rows arrive; a call whose
// rows would pass it waits for another to give memory back, and a result past max_result_mib is refused
// before it is whole.
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "db/budget.h"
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

constexpr size_t kMiB = size_t(1) << 20;

class TdmMemoria final : public rpc::ServerModule {
public:
    using ServerModule::ServerModule;
    // `n` rows of about 73 bytes on the wire, after `ms`.
    Dataset filas(int n, int ms) {
        return dataset("select g as fila_id, md5(g::text) || md5((g + 1)::text) as texto "
                       "from pg_sleep($2::float8 / 1000), generate_series(1, $1) g",
                       n, ms);
    }
    // Reads `n` such rows and keeps them while it sleeps `ms`: memory held by a call still running.
    int retener(int n, int ms) {
        db::Result r = db().query("select g as fila_id, md5(g::text) || md5((g + 1)::text) as texto "
                                  "from generate_series(1, $1) g",
                                  n);
        db().value<int>("select 1 from pg_sleep($1::float8 / 1000)", ms);
        return int(r.rowCount());
    }
};

void publish(rpc::Registry& r) {
    security::publishSAutenticacion(r);
    r.module<TdmMemoria>("TdmBancos")
        .method("filas", &TdmMemoria::filas, {"n", "ms"})
        .method("retener", &TdmMemoria::retener, {"n", "ms"});
}

struct Usuario {
    test::Client c;
    explicit Usuario(uint16_t port) : c(port) {
        Json r = c.call("TdmSAutenticacion.validarUsuario", {"MEMORIA", "clave1", 0, "", "", ""});
        EXPECT_EQ(r["result"].back(), true) << r.dump();
    }
};

using test::sleeping;
using test::waitUntilSleeping;

// What is left charged once every reply has gone.
size_t heldAfterAll() {
    for (int i = 0; i < 200 && db::replyBudgetHeld() > 0; ++i) std::this_thread::sleep_for(10ms);
    return db::replyBudgetHeld();
}

size_t rowsOf(const std::string& line) {
    Json j = Json::parse(line);
    EXPECT_TRUE(j.contains("result")) << line.substr(0, 300);
    return j.contains("result") ? test::table(j["result"][0])->rowCount() : 0;
}

// 60,000 rows take about 7 MiB in memory: past half of the 8 MiB budget, so two do not fit together.
constexpr int kRows = 60000;

class BudgetTest : public ::testing::Test {
protected:
    void SetUp() override { test::linkCompany(test::addLoginUser("MEMORIA", "clave1"), 1); }
    void TearDown() override {
        db::setReplyBudgetBytes(db::defaultReplyBudgetBytes());
        db::setMaxResultBytes(size_t(256) << 20);
    }
    // A call holds its rows while a second one of the same size comes, on a server whose budget is
    // `budgetMib`: the second waits for the first, or not.
    void twoCalls(int budgetMib, bool secondWaits) {
        Settings s = Settings::load(
            test::writeSettings("threads = 4\nmax_threads = 4\nreply_budget_mib = " + std::to_string(budgetMib), "presupuesto"));
        auto pool = host::makePool(s);
        ASSERT_EQ(db::replyBudgetBytes(), size_t(budgetMib) * kMiB);
        rpc::Server server(s, *pool, publish);
        server.start();
        Usuario a(server.port()), b(server.port());
        const int slow = 2000 * test::kTimeScale;
        a.c.send(R"({"id":1,"method":"TdmBancos.retener","params":[)" + std::to_string(kRows) + "," +
                 std::to_string(slow) + "]}");
        waitUntilSleeping(1);
        const auto started = Clock::now();
        const size_t first = db::replyBudgetHeld();
        ASSERT_GT(first, 4 * kMiB) << "the rows held by the first call are charged";
        ASSERT_LE(first, 8 * kMiB);
        db::resetReplyBudgetPeak();

        b.c.send(R"({"id":2,"method":"TdmBancos.filas","params":[)" + std::to_string(kRows) + ",0]}");
        if (secondWaits) {
            EXPECT_THROW(b.c.readLine(slow / 3), std::runtime_error) << "the second call did not wait";
            EXPECT_LE(db::replyBudgetPeak(), size_t(budgetMib) * kMiB) << "the waiting call passed the budget";
            EXPECT_LT(Clock::now() - started, std::chrono::milliseconds(slow)) << "the first call ended first";
            EXPECT_EQ(Json::parse(a.c.readLine(4 * slow))["result"][0], kRows);
            const auto firstDone = Clock::now();
            // Its memory given back, the waiting call completes.
            EXPECT_EQ(rowsOf(b.c.readLine(4 * slow)), size_t(kRows));
            EXPECT_GE(Clock::now(), firstDone);
        } else {
            EXPECT_EQ(rowsOf(b.c.readLine(slow / 2)), size_t(kRows));
            EXPECT_LT(Clock::now() - started, std::chrono::milliseconds(slow)) << "the second call waited";
            EXPECT_EQ(Json::parse(a.c.readLine(4 * slow))["result"][0], kRows);
        }
        EXPECT_EQ(heldAfterAll(), 0u);
    }
};

TEST_F(BudgetTest, ACallPastTheBudgetWaitsUntilAnotherGivesMemoryBack) { twoCalls(8, true); }

TEST_F(BudgetTest, CallsWithinTheBudgetRunTogether) { twoCalls(64, false); }

// The first burst after a start, before any result was given back: eight lists of about 3 MiB at once
// on a 16 MiB budget. Had all begun together, the budget would fill with parts of each and the first in
// line go on past it; they begin as many at a time as fit, and none waits holding memory.
TEST_F(BudgetTest, AFirstBurstBeginsAsManyAsFit) {
    Settings s = Settings::load(test::writeSettings("threads = 8\nmax_threads = 8\nreply_budget_mib = 16", "rafaga"));
    auto pool = host::makePool(s);
    rpc::Server server(s, *pool, publish);
    server.start();
    constexpr int kCalls = 8, kFilas = 25000;
    std::vector<std::unique_ptr<Usuario>> users;
    for (int i = 0; i < kCalls; ++i) users.push_back(std::make_unique<Usuario>(server.port()));
    db::resetReplyBudgetPeak();
    for (int i = 0; i < kCalls; ++i)
        users[size_t(i)]->c.send(R"({"id":1,"method":"TdmBancos.filas","params":[)" + std::to_string(kFilas) +
                                 ",200]}");
    for (auto& u : users) EXPECT_EQ(rowsOf(u->c.readLine(60000 * test::kTimeScale)), size_t(kFilas));
    EXPECT_LE(db::replyBudgetPeak(), 16 * kMiB) << "the lists filled the budget with parts of many";
    EXPECT_EQ(heldAfterAll(), 0u);
}

// One result larger than the whole budget, but under the cap, still completes: nothing else holds memory
// that could be given back for it.
TEST_F(BudgetTest, AResultLargerThanTheBudgetAloneCompletes) {
    Settings s = Settings::load(test::writeSettings("reply_budget_mib = 2", "solo"));
    auto pool = host::makePool(s);
    rpc::Server server(s, *pool, publish);
    server.start();
    Usuario a(server.port());
    db::resetReplyBudgetPeak();
    EXPECT_EQ(test::table(a.c.call("TdmBancos.filas", {kRows, 0})["result"][0])->rowCount(), size_t(kRows));
    EXPECT_GT(db::replyBudgetPeak(), 2 * kMiB);
    EXPECT_EQ(heldAfterAll(), 0u);
}

// A result past max_result_mib is refused whole before its rows are all read, and a smaller one passes.
TEST_F(BudgetTest, AResultPastTheCapIsRefusedBeforeItIsHeldWhole) {
    Settings s = Settings::load(test::writeSettings("max_result_mib = 2\nreply_budget_mib = 64", "tope"));
    auto pool = host::makePool(s);
    rpc::Server server(s, *pool, publish);
    server.start();
    Usuario a(server.port());
    db::resetReplyBudgetPeak();
    Json big = a.c.call("TdmBancos.filas", {kRows, 0});
    ASSERT_TRUE(big.contains("error")) << big.dump().substr(0, 200);
    EXPECT_NE(big["error"].get<std::string>().find("El resultado de la consulta excede el tamaño máximo permitido (2 MiB)"),
              std::string::npos)
        << big["error"];
    EXPECT_LE(db::replyBudgetPeak(), 3 * kMiB) << "the refused result was held past the cap";
    EXPECT_EQ(heldAfterAll(), 0u);
    // The same connection and session go on; a list under the cap passes.
    EXPECT_EQ(test::table(a.c.call("TdmBancos.filas", {10000, 0})["result"][0])->rowCount(), 10000u);
}

TEST(BudgetSettingsTest, ANegativeBudgetStopsTheStart) {
    EXPECT_THROW(test::settingsFromIni("[server]\nreply_budget_mib = -1"), Error);
    EXPECT_NO_THROW(test::settingsFromIni("[server]\nreply_budget_mib = 0"));
    EXPECT_GE(db::defaultReplyBudgetBytes(), size_t(256) << 20);
}

}  // namespace
}  // namespace zf
