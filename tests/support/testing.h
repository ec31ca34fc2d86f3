// Test support: a database of its own per test process, in-process calls and a real server on loopback.
#pragma once
#include <gtest/gtest.h>

#include <asio.hpp>
#include <memory>
#include <string>

#include "core/settings.h"
#include "core/wire.h"
#include "db/connection.h"
#include "db/pool.h"
#include "rpc/registry.h"
#include "rpc/server.h"

namespace zf::test {

// A fresh database cloned from the template on first use, dropped when the process ends.
const std::string& databaseName();
// Settings whose main connection definition points at that database.
const Settings& settings();
// A settings file with extra lines appended (for tests of settings); returns its path.
std::string writeSettings(const std::string& extra, const std::string& name);
// Settings read from the text of a settings file alone, without a file or a database.
Settings settingsFromIni(const std::string& ini = "");
db::Pool& pool();
// A connection of the test's own for arranging rows and checking them.
db::Connection& sql();

// The ERP's database of the tests: made on first use on the same cluster from tests/fixtures/erp
// (schema "brasvel", first on its search_path), dropped when the process ends.
const std::string& erpDatabaseName();
db::Connection& erpSql();  // a connection of the test's own to it
// The company's ERP connection parameters (INTHB, INTPB, INTNB, INTUB, INTCB, module "INTER")
// pointing at that database.
void apuntaErp(int empresa);

// The registry every call of the tests sees: all published modules.
std::shared_ptr<const rpc::Registry> registry();
// A value of the parameter's kind that passes the parameter check (0, false, "", a date, {}; null else).
Json plainArgument(const rpc::Param& p);

// Calls through the dispatcher in process, as the transport would, on one session.
class Calls {
public:
    Calls();
    explicit Calls(std::shared_ptr<rpc::Session> s) : session_(std::move(s)) {}
    // Calls that run with other settings (an installation key, say); they must outlive the calls.
    explicit Calls(const Settings& s) : Calls() { settings_ = &s; }
    Json reply(const std::string& method, Json params = Json::array());
    Json result(const std::string& method, Json params = Json::array());  // fails the test on an error
    std::string error(const std::string& method, Json params = Json::array());  // fails the test on success
    rpc::Session& session() { return *session_; }
    // Binds a user to the session, as a login would.
    void loginAs(int usuarioId, const std::string& clave = "PRUEBA", const std::string& app = "ZF");
    // The same for a stored user, its key read from usuarios: a call that names a user for what it may
    // see runs as that user.
    void loginAsStored(int usuarioId, const std::string& app = "ZF");
private:
    std::shared_ptr<rpc::Session> session_;
    const Settings* settings_ = nullptr;
};

// The process's peak resident memory so far (VmHWM), in KiB.
long peakMemoryKb();

// Sanitizer builds run several times slower and keep shadow memory beside the program's own: tests that
// bound time or memory scale their bounds by these there (about the measured overhead), by 1 otherwise.
#if defined(__SANITIZE_THREAD__)
inline constexpr int kTimeScale = 4, kMemoryScale = 6;
#elif defined(__SANITIZE_ADDRESS__)
inline constexpr int kTimeScale = 2, kMemoryScale = 3;
#else
inline constexpr int kTimeScale = 1, kMemoryScale = 1;
#endif

// A dataset of a reply, in memory.
TablePtr table(const Json& j);
// One column of a dataset of a reply, its values joined by commas.
std::string column(const Json& ds, const char* col);

// The real server on 127.0.0.1 and a free port, in process.
class TestServer {
public:
    explicit TestServer(const std::string& extraSettings = "");
    ~TestServer();
    uint16_t port() const { return server_->port(); }
    rpc::Server& server() { return *server_; }
private:
    Settings settings_;
    std::unique_ptr<rpc::Server> server_;
};

// A client of the line protocol.
class Client {
public:
    // `from` binds the client's own address (another loopback address stands for another machine).
    explicit Client(uint16_t port, const std::string& from = "");
    void send(const std::string& raw);  // a raw line, newline added
    void sendPart(const std::string& bytes);  // bytes as they are, no newline
    std::string readLine(int timeoutMs = 10000 * kTimeScale);  // "" when the server closed
    Json call(const std::string& method, Json params = Json::array());
    bool closedByPeer(int timeoutMs = 2000);
private:
    asio::io_context io_;
    asio::ip::tcp::socket sock_;
    std::string pending_;
    int nextId_ = 1;
};

}  // namespace zf::test
