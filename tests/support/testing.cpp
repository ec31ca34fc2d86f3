/*
 * Gives a test process its own database, calls through the dispatcher, and a real server with a
 * loopback client. Nearly everything hangs from one State built on first use: it clones the
 * template, writes a settings file and opens a pool and a connection, and the ERP database joins
 * it when first asked for. A global gtest environment drops both databases after the tests.
 * In-process calls and the server use the same pool, so both work on the rows a test arranges
 * through sql().
 */
#include "testing.h"

#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <random>

#include "fixtures.h"
#include "host/modules.h"

namespace zf::test {

namespace {

// The fallback serves only an unset variable; one that is set but empty yields "".
std::string env(const char* name, const char* fallback = "") {
    const char* v = std::getenv(name);
    return v ? v : fallback;
}

db::ConnectionDefinition adminDefinition(const std::string& database) {
    db::ConnectionDefinition d;
    d.host = env("ZF_TEST_PGHOST", "127.0.0.1");
    d.port = env("ZF_TEST_PGPORT", "5432");
    d.user = env("ZF_TEST_PGUSER", "zentrafil");
    d.password = env("ZF_TEST_PGPASSWORD");
    d.database = database;
    d.sslmode = "disable";
    return d;
}

std::string tmpDir() { return env("ZF_TEST_TMP", "/tmp"); }

// The extra text lands between the [server] keys and [ZENTRAFILPG], so bare lines extend [server]
// and a header in it opens another section. Port 0 lets the system pick a free port.
std::string writeSettingsFor(const std::string& database, const std::string& extra, const std::string& name) {
    auto d = adminDefinition(database);
    std::string path = tmpDir() + "/" + name + "_" + std::to_string(getpid()) + ".conf";
    {
        // The block closes the stream, so the text is on file before the mode changes and a caller
        // loads the path.
        std::ofstream out(path);
        out << "[server]\nlisten_address = 127.0.0.1\nport = 0\nthreads = 4\n"
            << "superuser_password_hash = " << hashPassword("superclave") << "\n"
            << extra << "\n"
            << "[ZENTRAFILPG]\nhost = " << d.host << "\nport = " << d.port << "\ndatabase = " << d.database
            << "\nuser = " << d.user << "\npassword = " << d.password << "\nsslmode = disable\n";
    }
    ::chmod(path.c_str(), 0600);
    return path;
}

// Handles and names of both databases. An empty name means there is nothing to drop, so drop() can
// run twice.
struct State {
    std::string name;
    Settings settings;
    std::unique_ptr<db::Pool> pool;
    std::unique_ptr<db::Connection> sql;
    std::shared_ptr<rpc::Registry> registry;
    std::string erpName;
    std::unique_ptr<db::Pool> erpPool;
    std::unique_ptr<db::Connection> erpSql;
    // Runs before exit: libpq's crypto is gone once static destructors run.
    void drop() {
        // Each connection was made from its pool, so it goes before the pool does.
        sql.reset();
        pool.reset();
        erpSql.reset();
        erpPool.reset();
        if (!erpName.empty()) {
            try {
                db::Pool admin([] { return adminDefinition("postgres"); }, 1);
                db::Connection c(admin);
                // Run from the "postgres" database, since a session cannot drop the one it is
                // connected to; force ends sessions still open there. A failure is only printed,
                // so the main database still gets its turn.
                c.exec("drop database if exists " + erpName + " with (force)");
            } catch (const std::exception& e) {
                std::fprintf(stderr, "no se pudo borrar la base de prueba %s: %s\n", erpName.c_str(), e.what());
            }
            erpName.clear();
        }
        if (name.empty()) return;
        try {
            db::Pool admin([] { return adminDefinition("postgres"); }, 1);
            db::Connection c(admin);
            c.exec("drop database if exists " + name + " with (force)");
        } catch (const std::exception& e) {
            std::fprintf(stderr, "no se pudo borrar la base de prueba %s: %s\n", name.c_str(), e.what());
        }
        name.clear();
    }
};

State& state();

class DropDatabase : public ::testing::Environment {
public:
    void TearDown() override;
};
// Registered during static initialization, ahead of RUN_ALL_TESTS; gtest owns the object and
// deletes it.
const auto* const kDropDatabase = ::testing::AddGlobalTestEnvironment(new DropDatabase);

// Lets TearDown skip a run that used no database; calling state() there would otherwise create one
// just to drop it.
std::atomic<bool> stateMade{false};

State& state() {
    static State s;
    stateMade = true;
    static std::once_flag once;
    std::call_once(once, [] {
        // Without this stop adminDefinition would fall back to port 5432 and databases would be
        // created on whatever server listens there.
        if (env("ZF_TEST_PGPORT").empty()) {
            std::fprintf(stderr, "Las pruebas con base de datos corren con scripts/test (falta ZF_TEST_PGPORT)\n");
            std::abort();
        }
        std::random_device rd;
        // For example zf_t_4321_77: lowercase letters, digits and underscores, so it can go
        // unquoted into the create and drop statements.
        s.name = "zf_t_" + std::to_string(getpid()) + "_" + std::to_string(rd() % 100000);
        {
            db::Pool admin([] { return adminDefinition("postgres"); }, 1);
            db::Connection c(admin);
            // The template admits one clone at a time; others wait and try again.
            for (int attempt = 0;; ++attempt) {
                try {
                    c.exec("create database " + s.name + " template " + env("ZF_TEST_TEMPLATE", "zf_template"));
                    break;
                } catch (const db::DbError& e) {
                    // 55006 is PostgreSQL's object_in_use, raised while another session uses the
                    // template; other errors pass on at once. Attempts 0 to 200 each wait 50 to
                    // 100 ms, so it gives up after roughly 10 to 20 seconds. The random part keeps
                    // waiting processes from retrying in step.
                    if (attempt > 200 || e.sqlstate() != "55006") throw;
                    usleep(50000 + (rd() % 50000));
                }
            }
        }
        // Uses writeSettingsFor because writeSettings calls state(), which would enter this
        // call_once again and deadlock.
        s.settings = Settings::load(writeSettingsFor(s.name, "", s.name));
        s.pool = std::make_unique<db::Pool>(db::fileDefinitionSource(s.settings.path), 8, db::PoolLimits{.main = true});
        s.sql = std::make_unique<db::Connection>(*s.pool);
    });
    return s;
}

void DropDatabase::TearDown() {
    if (stateMade) state().drop();
}

}  // namespace

std::string writeSettings(const std::string& extra, const std::string& name) {
    return writeSettingsFor(state().name, extra, name);
}

const std::string& databaseName() { return state().name; }
const Settings& settings() { return state().settings; }
Settings settingsFromIni(const std::string& ini) { return Settings::fromIni(IniFile::parse(ini), ""); }
db::Pool& pool() { return *state().pool; }
db::Connection& sql() { return *state().sql; }

namespace {

State& erpState() {
    State& s = state();
    static std::once_flag once;
    std::call_once(once, [&s] {
        s.erpName = s.name + "_erp";
        {
            db::Pool admin([] { return adminDefinition("postgres"); }, 1);
            db::Connection c(admin);
            // template0 keeps the ERP database empty of the main template's tables and allows the
            // encoding to be named.
            c.exec("create database " + s.erpName + " template template0 encoding 'UTF8'");
            // Applies only to sessions opened later, so it comes before the ERP pool is made.
            c.exec("alter database " + s.erpName + " set search_path = brasvel, public");
        }
        std::string name = s.erpName;
        s.erpPool = std::make_unique<db::Pool>([name] { return adminDefinition(name); }, 2);
        s.erpSql = std::make_unique<db::Connection>(*s.erpPool);
        // PQexec accepts the many statements of the file in one string; it stops at the first that
        // fails and returns that result, so one status check covers the script.
        PGresult* r = PQexec(s.erpSql->raw(), fixture("erp/schema.sql").c_str());
        bool ok = r && PQresultStatus(r) == PGRES_COMMAND_OK;
        std::string why = ok ? "" : PQerrorMessage(s.erpSql->raw());
        if (r) PQclear(r);
        if (!ok) throw std::runtime_error("no se pudo crear la base del ERP: " + why);
        // The fixture's own "set" stays on this session; later sessions take the database's setting.
        s.erpSql->exec("set search_path = brasvel, public");
    });
    return s;
}

}  // namespace

const std::string& erpDatabaseName() { return erpState().erpName; }
db::Connection& erpSql() { return *erpState().erpSql; }

void apuntaErp(int empresa) {
    auto d = adminDefinition(erpDatabaseName());
    sql().exec("delete from parametros where empresa_id = $1 and clave in ('INTHB', 'INTPB', 'INTNB', 'INTUB', 'INTCB')",
               empresa);
    // The values follow the key order: host, port, database, user, password. The delete before it
    // lets a test call this again for the same company.
    sql().exec(R"(insert into parametros (empresa_id, modulo_id, clave, valor, tipo)
                  values ($1, 'INTER', 'INTHB', $2, 'Q7'), ($1, 'INTER', 'INTPB', $3, 'Q7'),
                         ($1, 'INTER', 'INTNB', $4, 'Q7'), ($1, 'INTER', 'INTUB', $5, 'Q7'),
                         ($1, 'INTER', 'INTCB', $6, 'Q7'))",
               empresa, d.host, d.port, d.database, d.user, d.password);
}

std::shared_ptr<const rpc::Registry> registry() {
    static std::shared_ptr<rpc::Registry> r = [] {
        auto reg = std::make_shared<rpc::Registry>();
        host::publishAll(*reg);
        return reg;
    }();
    return r;
}

Json plainArgument(const rpc::Param& p) {
    if (p.kind == "integer" || p.kind == "largeint" || p.kind == "double" || p.kind == "currency") return 0;
    if (p.kind == "boolean") return false;
    if (p.kind == "string" || p.kind == "stream") return "";
    if (p.kind == "datetime") return "2024-01-01T00:00:00";
    if (p.kind == "object") return Json::object();
    return nullptr;
}

Calls::Calls() : session_(std::make_shared<rpc::Session>()) {}

// Sets the session directly, with no password check. Superuser follows from the key alone and is
// set on each login, so a later ordinary login clears it.
void Calls::loginAs(int usuarioId, const std::string& clave, const std::string& app) {
    session_->usuarioId = usuarioId;
    session_->clave = clave;
    session_->aplicacion = app;
    session_->authenticated = true;
    session_->superuser = clave == "SUPERUSER";
}

void Calls::loginAsStored(int usuarioId, const std::string& app) {
    auto clave = sql().value<std::optional<std::string>>("select clave from usuarios where usuario_id = $1", usuarioId);
    loginAs(usuarioId, clave.value_or("PRUEBA"), app);
}

// Each call gets a new dispatcher but the same session, so a login lasts across calls. The output
// may arrive in pieces, which are joined before parsing.
Json Calls::reply(const std::string& method, Json params) {
    rpc::Dispatcher d(registry(), pool(), settings_ ? *settings_ : settings());
    Json req = {{"id", 1}, {"method", method}, {"params", std::move(params)}};
    std::string out;
    d.handle(req.dump(), session_, [&](std::string_view s) { out.append(s); });
    return Json::parse(out);
}

// ADD_FAILURE does not stop the test, so an empty array is returned for the caller to go on with.
Json Calls::result(const std::string& method, Json params) {
    Json r = reply(method, std::move(params));
    if (r.contains("error")) {
        ADD_FAILURE() << method << " falló: " << r["error"].get<std::string>();
        return Json::array();
    }
    return r["result"];
}

std::string Calls::error(const std::string& method, Json params) {
    Json r = reply(method, std::move(params));
    if (!r.contains("error")) {
        ADD_FAILURE() << method << " no falló: " << r.dump();
        return "";
    }
    return r["error"].get<std::string>();
}

// A line such as "VmHWM:   123456 kB" gives 123456, as stol skips the blanks and stops at the
// unit. The peak never falls when memory is freed; 0 means the line was not found.
long peakMemoryKb() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return 0;
}

TablePtr table(const Json& j) { return readDataset(j); }

// Rows 7 and 9 give "7,9". No rows and a single empty value both give "".
std::string column(const Json& ds, const char* col) {
    auto t = table(ds);
    std::string out;
    for (size_t i = 0; i < t->rowCount(); ++i) out += (i ? "," : "") + t->cell(i, col).asString();
    return out;
}

TestServer::TestServer(const std::string& extraSettings)
    : settings_(extraSettings.empty() ? settings()
                                      : Settings::load(writeSettings(extraSettings, "server_" + databaseName()))) {
    rlimit rl{};
    // Client and server ends live in this one process, so each loopback connection takes two
    // descriptors. The raised limit stays after the server is gone.
    if (getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < rl.rlim_max) {
        rl.rlim_cur = rl.rlim_max;
        setrlimit(RLIMIT_NOFILE, &rl);
    }
    server_ = std::make_unique<rpc::Server>(settings_, pool(), [](rpc::Registry& r) { host::publishAll(r); });
    server_->start();
}

TestServer::~TestServer() { server_.reset(); }

Client::Client(uint16_t port, const std::string& from) : sock_(io_) {
    if (!from.empty()) {
        sock_.open(asio::ip::tcp::v4());
        sock_.bind(asio::ip::tcp::endpoint(asio::ip::make_address(from), 0));
    }
    sock_.connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
}

void Client::send(const std::string& raw) {
    std::string line = raw + "\n";
    asio::write(sock_, asio::buffer(line));
}

// Bytes past the newline wait in pending_: after "a\nb" arrives, this returns "a" and keeps "b".
// The timeout bounds each wait, not the whole line.
std::string Client::readLine(int timeoutMs) {
    for (;;) {
        auto nl = pending_.find('\n');
        if (nl != std::string::npos) {
            std::string line = pending_.substr(0, nl);
            pending_.erase(0, nl + 1);
            return line;
        }
        pollfd p{sock_.native_handle(), POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0) throw std::runtime_error("sin respuesta del servidor");
        char buf[65536];
        asio::error_code ec;
        size_t n = sock_.read_some(asio::buffer(buf), ec);
        if (ec) return "";
        pending_.append(buf, n);
    }
}

void Client::sendPart(const std::string& bytes) { asio::write(sock_, asio::buffer(bytes)); }

// The reply's id is not compared, so replies to earlier send() calls must be read first or one of
// them is returned here.
Json Client::call(const std::string& method, Json params) {
    Json req = {{"id", nextId_++}, {"method", method}, {"params", std::move(params)}};
    send(req.dump());
    std::string line = readLine();
    if (line.empty()) throw std::runtime_error("el servidor cerró la conexión");
    return Json::parse(line);
}

// A closed socket also polls as readable, so only the read tells data from the end. Data read here
// is discarded, not kept for readLine, and any read error counts as closed.
bool Client::closedByPeer(int timeoutMs) {
    pollfd p{sock_.native_handle(), POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0) return false;
    char buf[4096];
    asio::error_code ec;
    for (;;) {
        sock_.read_some(asio::buffer(buf), ec);
        if (ec) return true;
        if (::poll(&p, 1, timeoutMs) <= 0) return false;
    }
}

}  // namespace zf::test
