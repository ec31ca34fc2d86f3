// The wait after refused logins holds the guessed name from the guessing address, never another user.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "testing.h"

namespace zf {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
// The guessed name's wait, and the bound a login that must not wait stays under; both slower under a sanitizer.
constexpr auto kWait = 1500ms * test::kTimeScale;
constexpr auto kPrompt = 1000ms * test::kTimeScale;

void addUser(const std::string& clave, const std::string& password) {
    test::sql().exec("insert into usuarios (nombre, clave, contrasenia, estatus) values ($1, $1, upper(md5($2)), 'AC')",
                     clave, password);
}

Json login(test::Client& c, const std::string& user, const std::string& password) {
    return c.call("TdmSAutenticacion.validarUsuario", {user, password, 0, "", "", ""});
}

std::string loginLine(const std::string& user, const std::string& password) {
    return Json{{"id", 1}, {"method", "TdmSAutenticacion.validarUsuario"}, {"params", {user, password, 0, "", "", ""}}}
        .dump();
}

// A login of the flooded name: each refusal of the flood may put it a wait further back, at most one wait each.
Json heldLogin(test::Client& c, const std::string& user, const std::string& password) {
    c.send(loginLine(user, password));
    return parseJson(c.readLine(int(25 * kWait.count())));
}

TEST(LoginDelayTest, AFloodOnOneNameHoldsNeitherAnotherUsersLoginNorALoggedInSession) {
    const std::string wait = std::to_string(kWait.count());
    test::TestServer server("login_delay_after = 2\nlogin_delay_ms = " + wait + "\nlogin_delay_max_ms = " + wait);
    addUser("VICTIMA", "correcta");
    addUser("OTRO", "suya");
    test::Client busy(server.port());
    ASSERT_EQ(login(busy, "OTRO", "suya")["result"].back(), true);

    // Eight connections from one address guess VICTIMA's password three times each.
    std::atomic<int> refused{0}, wrongAnswers{0};
    std::vector<std::thread> flood;
    for (int t = 0; t < 8; ++t)
        flood.emplace_back([&] {
            test::Client c(server.port());
            for (int i = 0; i < 3; ++i) {
                Json r = heldLogin(c, "VICTIMA", "mala" + std::to_string(i));
                if (r["result"][3] != "Contraseña no válida") ++wrongAnswers;
                ++refused;
            }
        });
    auto until = Clock::now() + 10s * test::kTimeScale;
    while (refused < 4 && Clock::now() < until) std::this_thread::sleep_for(10ms);
    ASSERT_GE(refused.load(), 4) << "the flood is under way";

    // Meanwhile, from the same address: another user logs in at once, and a logged-in session is served.
    for (int i = 0; i < 3; ++i) {
        test::Client otro(server.port());
        auto t0 = Clock::now();
        Json r = login(otro, "OTRO", "suya");
        EXPECT_EQ(r["result"].back(), true) << r.dump();
        EXPECT_LT(Clock::now() - t0, kPrompt) << "the guessed name's wait is " << kWait.count() << " ms";
        t0 = Clock::now();
        EXPECT_EQ(busy.call("TdmSAutenticacion.getServerVersion", {"ZF"})["result"][0], "1.38");
        EXPECT_LT(Clock::now() - t0, kPrompt);
    }
    // The guessed name itself waits, on a fresh connection too, from its last refusal, and keeps its right
    // password.
    test::Client probe(server.port());
    EXPECT_EQ(login(probe, "VICTIMA", "otra")["result"][3], "Contraseña no válida");
    test::Client victima(server.port());
    auto t0 = Clock::now();
    Json r = heldLogin(victima, "VICTIMA", "correcta");
    EXPECT_EQ(r["result"].back(), true) << r.dump();
    EXPECT_GE(Clock::now() - t0, kPrompt);
    for (auto& t : flood) t.join();
    EXPECT_EQ(wrongAnswers.load(), 0) << "the answers stay as they were";
}

TEST(LoginDelayTest, AnAddressPastItsRateOfRefusalsHoldsOnlyTheNamesFailingFromIt) {
    // The names' own waits are out of the way: only the per-address rate holds.
    test::TestServer server("login_delay_after = 100\nlogin_failures_per_address = 5");
    addUser("OTRO", "suya");
    addUser("N1", "n1");
    test::Client c(server.port());
    for (int i = 1; i <= 5; ++i)
        EXPECT_EQ(login(c, "N" + std::to_string(i), "mala")["result"][3], i == 1 ? "Contraseña no válida" : "Usuario no válido");
    // Five refusals within the minute: N1 has failed from here and now waits, on a fresh connection too.
    test::Client again(server.port());
    again.send(loginLine("N1", "n1"));
    EXPECT_THROW(again.readLine(1000), std::runtime_error) << "held while the address is past its rate";
    // A name that has not failed here is served at once.
    test::Client otro(server.port());
    auto t0 = Clock::now();
    EXPECT_EQ(login(otro, "OTRO", "suya")["result"].back(), true);
    EXPECT_LT(Clock::now() - t0, kPrompt);
}

// A flood on a user's name from the user's own address, past the address's rate of refusals too, holds the
// user's right login once, at most the longest wait, however many refusals the flood adds meanwhile.
TEST(LoginDelayTest, AFloodOnAUsersNameHoldsItsRightLoginOnceAtMostTheLongestWait) {
    const std::string wait = std::to_string(kWait.count());
    test::TestServer server("login_delay_after = 2\nlogin_delay_ms = " + wait + "\nlogin_delay_max_ms = " + wait +
                            "\nlogin_failures_per_address = 6");
    addUser("VICTIMA", "correcta");
    std::atomic<bool> stop{false};
    std::atomic<int> refused{0};
    std::vector<std::thread> flood;
    for (int t = 0; t < 8; ++t)
        flood.emplace_back([&, t] {
            test::Client c(server.port());
            for (int i = 0; !stop; ++i) {
                Json r = heldLogin(c, "VICTIMA", "mala" + std::to_string(t) + "-" + std::to_string(i));
                if (r["result"][3] == "Contraseña no válida") ++refused;
            }
        });
    auto until = Clock::now() + 20s * test::kTimeScale;
    while (refused < 12 && Clock::now() < until) std::this_thread::sleep_for(10ms);
    ASSERT_GE(refused.load(), 12) << "the flood is past the address's rate";
    // The flood goes on while the user logs in from the same address, twice.
    for (int i = 0; i < 2; ++i) {
        test::Client victima(server.port());
        auto t0 = Clock::now();
        Json r = heldLogin(victima, "VICTIMA", "correcta");
        EXPECT_EQ(r["result"].back(), true) << r.dump();
        EXPECT_LT(Clock::now() - t0, kWait + kPrompt) << "one wait of at most " << kWait.count() << " ms";
    }
    stop = true;
    for (auto& t : flood) t.join();
}

// Guesses at one name spread over many addresses, few from each, slow that name from every address, and only
// that name; its wait stays within the longest wait.
TEST(LoginDelayTest, GuessesSpreadOverManyAddressesSlowTheirNameEverywhereAndOnlyIt) {
    const std::string wait = std::to_string(kWait.count());
    test::TestServer server("login_delay_after = 3\nlogin_delay_ms = " + wait + "\nlogin_delay_max_ms = " + wait);
    addUser("VICTIMA", "correcta");
    addUser("OTRO", "suya");
    // Twelve addresses guess once each: none of them reaches its own count of free refusals.
    std::vector<std::thread> spread;
    std::atomic<int> refused{0};
    for (int a = 2; a < 14; ++a)
        spread.emplace_back([&, a] {
            test::Client c(server.port(), "127.0.0." + std::to_string(a));
            if (heldLogin(c, "VICTIMA", "mala")["result"][3] == "Contraseña no válida") ++refused;
        });
    for (auto& t : spread) t.join();
    ASSERT_EQ(refused.load(), 12);
    // From an address that never guessed: another user is served at once; the guessed name waits, once.
    test::Client otro(server.port(), "127.0.0.50");
    auto t0 = Clock::now();
    EXPECT_EQ(login(otro, "OTRO", "suya")["result"].back(), true);
    EXPECT_LT(Clock::now() - t0, kPrompt);
    test::Client victima(server.port(), "127.0.0.50");
    t0 = Clock::now();
    Json r = heldLogin(victima, "VICTIMA", "correcta");
    EXPECT_EQ(r["result"].back(), true) << r.dump();
    EXPECT_GE(Clock::now() - t0, kWait / 2);
    EXPECT_LT(Clock::now() - t0, kWait + kPrompt);
}

}  // namespace
}  // namespace zf
