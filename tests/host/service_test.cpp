/*
 * Runs the server binary as a separate process and judges it from outside: by its exit status,
 * what it writes to stderr, whether its port answers, and what it leaves on disk or in the
 * database. The signal and start-up tests write a settings file, start a Daemon on it and poll
 * until the wanted state shows. Two of them hold a table lock in an open transaction on
 * test::sql(), so the server's statements block until the rollback. The last two tests run
 * one-shot commands through std::system instead.
 */
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/secret.h"
#include "testing.h"

namespace zf {
namespace {

using namespace std::chrono_literals;

// The server binary as an operator runs it.
class Daemon {
public:
    explicit Daemon(const std::string& config) {
        std::string log = config + ".log";
        pid_ = fork();
        if (pid_ == 0) {
            // Only the child's stderr goes to the log file, and it must be redirected before execl
            // replaces the process image.
            freopen(log.c_str(), "w", stderr);
            execl(ZF_SERVER_BINARY, ZF_SERVER_BINARY, "--config", config.c_str(), (char*)nullptr);
            // Reached only when execl fails. _exit ends the child at once, so the forked copy of
            // the test program never goes on to run tests; waitExit then reports 127.
            _exit(127);
        }
        log_ = log;
    }
    ~Daemon() {
        // A failed ASSERT leaves the test early with the server still running, so it is killed and
        // reaped here. Once waitExit has reaped it, the pid may belong to another process and must
        // not be signalled.
        if (pid_ > 0 && !exited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    void signal(int s) { kill(pid_, s); }
    // The exit status, or -1 while it still runs after the wait.
    int waitExit(std::chrono::milliseconds limit) {
        auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            int st = 0;
            // WNOHANG makes waitpid return 0 while the child runs. The status can be collected
            // once only: a second waitExit after a success would poll to its limit and return -1.
            if (waitpid(pid_, &st, WNOHANG) == pid_) {
                exited_ = true;
                // Death by a signal is kept apart from a normal exit: SIGKILL, number 9, gives
                // 137, so a crash cannot pass for the 0 the tests expect.
                return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            }
            std::this_thread::sleep_for(20ms);
        }
        return -1;
    }
    std::string log() const {
        std::ifstream in(log_);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
private:
    pid_t pid_ = -1;
    bool exited_ = false;
    std::string log_;
};

uint16_t freePort() {
    asio::io_context io;
    // Port 0 lets the system choose an unused port. The acceptor closes on return, which frees the
    // number for the server to bind.
    asio::ip::tcp::acceptor a(io, {asio::ip::make_address("127.0.0.1"), 0});
    return a.local_endpoint().port();
}

// True only when a whole call is answered with the expected version; an exception on the way
// counts as no.
bool accepts(uint16_t port) {
    try {
        test::Client c(port);
        return c.call("TdmSAutenticacion.getServerVersion", {"ZF"})["result"][0] == "1.38";
    } catch (const std::exception&) {
        return false;
    }
}

// The limit is checked between attempts, so an f that blocks can make the wait longer than the
// limit.
bool eventually(const std::function<bool()>& f, std::chrono::milliseconds limit = 10s) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (f()) return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

TEST(ServiceTest, StartsPausesContinuesAndStopsOnSignals) {
    uint16_t port = freePort();
    std::string conf = test::writeSettings("port = " + std::to_string(port), "daemon");
    // The file's first [server] section wins; put the port there.
    Daemon d(conf);
    // The server must be answering before the first signal: the default action of SIGUSR1 ends a
    // process that has not yet installed a handler.
    ASSERT_TRUE(eventually([&] { return accepts(port); })) << d.log();
    d.signal(SIGUSR1);
    // Each state is awaited before the next signal goes out, so pause and continue are seen one by
    // one.
    EXPECT_TRUE(eventually([&] { return !accepts(port); })) << "pause closes the listener";
    d.signal(SIGUSR2);
    EXPECT_TRUE(eventually([&] { return accepts(port); })) << "continue opens it again";
    d.signal(SIGTERM);
    EXPECT_EQ(d.waitExit(10s), 0) << d.log();
    std::string log = d.log();
    for (const char* event : {"Iniciado", "Pausado", "Reaunudado", "Detenido"})
        EXPECT_NE(log.find(event), std::string::npos) << event << " in " << log;
}

// SIGTERM with calls running (held by a lock the test keeps) and more queued: the queued ones are
// dropped, the running ones cancelled after the grace period, and the process exits 0.
TEST(ServiceTest, StopUnderLoadCancelsRunningCallsAfterTheGraceAndExitsZero) {
    uint16_t port = freePort();
    // Two threads face 16 clients, so calls pile up behind the blocked ones. The one-second grace
    // keeps a correct stop well under the 8 seconds allowed below.
    std::string conf = test::writeSettings("port = " + std::to_string(port) + "\nthreads = 2\nstop_grace = 1", "load");
    Daemon d(conf);
    ASSERT_TRUE(eventually([&] { return accepts(port); })) << d.log();
    test::sql().begin();
    // This mode conflicts even with a plain select, so a statement that reads usuarios waits until
    // the rollback.
    test::sql().exec("lock table usuarios in access exclusive mode");
    std::atomic<bool> done{false};
    std::atomic<int> calls{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < 16; ++i)
        clients.emplace_back([&] {
            try {
                test::Client c(port);
                for (int n = 0; n < 1000 && !done; ++n) {
                    c.send(R"({"id":1,"method":"TdmSAutenticacion.actualizacionDePswNecesaria","params":["SUPERUSER",0,0]})");
                    c.send(R"({"id":2,"method":"TdmSAutenticacion.getServerVersion","params":["ZF"]})");
                    // Counts pairs sent, not answers: one pair from each of the 16 clients is
                    // enough for the check at the end.
                    ++calls;
                    if (c.readLine(20000).empty()) return;
                }
            } catch (const std::exception&) {
            }
        });
    // Gives the clients time to connect and send before the stop begins.
    std::this_thread::sleep_for(500ms);
    auto start = std::chrono::steady_clock::now();
    d.signal(SIGTERM);
    int code = d.waitExit(15s);
    auto took = std::chrono::steady_clock::now() - start;
    done = true;
    // Joined before the rollback, so the lock is still held when the server stops and no blocked
    // call can end by getting it.
    for (auto& t : clients) t.join();
    test::sql().rollback();
    EXPECT_EQ(code, 0) << d.log();
    EXPECT_LT(took, 8s) << d.log();
    EXPECT_GE(calls, 16);
    EXPECT_NE(d.log().find("se cancelan las sentencias de las llamadas en curso"), std::string::npos) << d.log();
}

// A bare TCP connect with no call, so it notices an open port even if nothing would answer on it
// yet. The error_code overload reports a refusal without throwing.
bool connects(uint16_t port) {
    asio::io_context io;
    asio::ip::tcp::socket s(io);
    asio::error_code ec;
    s.connect({asio::ip::make_address("127.0.0.1"), port}, ec);
    return !ec;
}

// Stamps an earlier run left pending are stored before the port opens: while the sweep waits on a
// lock the test holds, nothing can connect; once it is done, calls are answered.
TEST(ServiceTest, TheSweepOfPendingStampsRunsBeforeThePortOpens) {
    uint16_t port = freePort();
    std::string conf = test::writeSettings("port = " + std::to_string(port), "barrido");
    test::sql().begin();
    // Taken before the server starts, or the sweep could finish before the test looks.
    test::sql().exec("lock table timbrados in access exclusive mode");
    Daemon d(conf);
    auto sweepWaits = [] {
        // The activity view keeps one picture per transaction: a fresh one each time.
        test::sql().exec("select pg_stat_clear_snapshot()");
        // Looks for a session of this database waiting on a lock with the sweep's select. This
        // query holds the same text but is not itself waiting, so it does not count itself.
        return test::sql().value<int64_t>(
                   "select count(*) from pg_stat_activity where datname = current_database() and "
                   "wait_event_type = 'Lock' and query like '%from timbrados where estado = ''TIM''%'") > 0;
    };
    bool waited = eventually(sweepWaits, 20s);
    // Sampled while the lock is still held; after the rollback an open port would prove nothing.
    bool opened = connects(port);
    test::sql().rollback();
    EXPECT_TRUE(waited) << d.log();
    EXPECT_FALSE(opened) << "the port opened before the sweep was done";
    EXPECT_TRUE(eventually([&] { return accepts(port); })) << d.log();
    d.signal(SIGTERM);
    EXPECT_EQ(d.waitExit(10s), 0) << d.log();
}

TEST(ServiceTest, UnreachableDatabaseEndsStartUpWithAClearMessage) {
    uint16_t port = freePort();
    std::string conf = test::writeSettings("port = " + std::to_string(port), "nodb");
    std::string text;
    {
        std::ifstream in(conf);
        text.assign(std::istreambuf_iterator<char>(in), {});
    }
    // The search starts at the database section, so a port line standing before it is left alone.
    // The replacement runs up to the line's end and takes a port where nothing listens.
    auto at = text.find("port = ", text.find("[ZENTRAFILPG]"));
    text.replace(at, text.find('\n', at) - at, "port = " + std::to_string(freePort()));
    {
        std::ofstream out(conf);
        out << text;
    }
    Daemon d(conf);
    int code = d.waitExit(20s);
    EXPECT_NE(code, 0);
    // -1 would mean the server was still running after 20 seconds, which is not a failed start.
    EXPECT_NE(code, -1);
    EXPECT_NE(d.log().find("No se pudo conectar a la base de datos"), std::string::npos) << d.log();
}


TEST(ServiceTest, InstallWritesTheUnitAndUninstallRemovesIt) {
    std::string dir = std::string(std::getenv("ZF_TEST_TMP") ? std::getenv("ZF_TEST_TMP") : "/tmp") + "/unit_" +
                      std::to_string(getpid());
    std::filesystem::create_directories(dir);
    std::string conf = test::writeSettings("", "unit");
    std::string bin = ZF_SERVER_BINARY;
    ASSERT_EQ(std::system((bin + " install --config " + conf + " --unit-dir " + dir + " >/dev/null").c_str()), 0);
    std::ifstream in(dir + "/zentrafil-server.service");
    std::string unit((std::istreambuf_iterator<char>(in)), {});
    // The unit is expected to name the binary by its resolved absolute path, with symbolic links
    // followed.
    EXPECT_NE(unit.find("ExecStart=" + std::filesystem::canonical(bin).string() + " --config " + conf), std::string::npos)
        << unit;
    ASSERT_EQ(std::system((bin + " uninstall --unit-dir " + dir + " >/dev/null").c_str()), 0);
    EXPECT_FALSE(std::filesystem::exists(dir + "/zentrafil-server.service"));
    // With the unit already gone, a second uninstall must report failure.
    EXPECT_NE(std::system((bin + " uninstall --unit-dir " + dir + " 2>/dev/null").c_str()), 0);
}

// Passwords stored among the parameters before they were sealed are sealed by the schema step.
TEST(ServiceTest, InitDbSealsSecretParametersStillInClear) {
    // One password and one user name, both in clear; the second shows that other parameters are
    // left untouched.
    test::sql().exec(R"(
        insert into parametros (empresa_id, modulo_id, clave, descripcion, tipo, valor)
        values (1, 'GENER', 'EMHCV', 'PASSWORD', 'CORREO', 'correo-claro'), (1, 'GENER', 'EMHUS', 'USUARIO', 'CORREO', 'u'))");
    auto stored = [](const char* clave) {
        return test::sql().value<std::string>("select valor from parametros where clave = $1", clave);
    };
    std::string bin = ZF_SERVER_BINARY;
    auto initDb = [&](const std::string& conf) {
        // Only stderr is captured, so the messages looked for below must be written there.
        std::string out = conf + ".out";
        int code = std::system((bin + " --config " + conf + " --init-db 2>" + out).c_str());
        std::ifstream in(out);
        return std::make_pair(code, std::string((std::istreambuf_iterator<char>(in)), {}));
    };

    // Without a key the run still succeeds: it warns and leaves the value readable.
    auto [code, said] = initDb(test::writeSettings("", "sin_llave"));
    EXPECT_EQ(code, 0) << said;
    EXPECT_NE(said.find("las contraseñas de parámetros siguen sin sellar"), std::string::npos) << said;
    EXPECT_EQ(stored("EMHCV"), "correo-claro");

    const std::string llave = "[installation]\nsecrets_key = " + std::string(64, 'a') + "\n";
    std::tie(code, said) = initDb(test::writeSettings(llave, "con_llave"));
    EXPECT_EQ(code, 0) << said;
    // The count is 1 because the user name is not sealed.
    EXPECT_NE(said.find("contraseñas de parámetros selladas: 1"), std::string::npos) << said;
    EXPECT_TRUE(isSealed(stored("EMHCV")));
    // Opening the value with the same key must give back the original text, so sealing lost
    // nothing.
    EXPECT_EQ(openSecret(Settings::load(test::writeSettings(llave, "con_llave")), stored("EMHCV")), "correo-claro");
    EXPECT_EQ(stored("EMHUS"), "u");
}

}  // namespace
}  // namespace zf
