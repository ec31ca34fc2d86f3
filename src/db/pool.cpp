/*
 * Opens PostgreSQL sessions, lends them out and takes them back for reuse, within a limit on how
 * many are open. acquire hands out an idle session or logs in through connect, together with a
 * generation number that the caller gives back to release; a changed definition raises that
 * number, so older sessions are closed on return instead of kept. The lists and counters are
 * shared under mu_, and freed_ wakes an acquire when a session or a place comes free. A session's
 * destructor calls closed, which takes mu_, so sessions must be destroyed without holding it.
 */
#include "db/pool.h"

#include <poll.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "db/budget.h"

namespace zf::db {

// The idle sessions are closed here and not left to the members' destruction: closed() uses busy_,
// which is declared after idle_ and so would be gone by then. Sessions still lent out point back
// to the pool, which must outlive them.
Pool::~Pool() {
    std::vector<PooledSessionPtr> idle;
    {
        std::lock_guard lk(mu_);
        idle.swap(idle_);
    }
    idle.clear();
}

PooledSession::~PooledSession() {
    // owner is null until acquire has finished the login, so a failed attempt is not counted out
    // twice.
    if (owner) owner->closed(this);
}

void Pool::closed(PooledSession* s) {
    std::lock_guard lk(mu_);
    // Does nothing for an idle session, which release has already taken out of busy_.
    busy_.erase(s);
    if (open_ > 0) --open_;
    freed_.notify_one();
}

namespace {

// libpq's verbose form puts the server's SQLSTATE after the severity ("FATAL:  3D000: ...").
std::string sqlstateOf(const std::string& why) {
    for (const char* sev : {"FATAL:  ", "ERROR:  "}) {
        size_t p = why.find(sev);
        if (p == std::string::npos) continue;
        p += std::strlen(sev);
        // In "FATAL:  3D000: ..." p is 8 and the colon stands at 13, which gives "3D000". The
        // length test keeps why[p + 5] within the string.
        if (p + 6 <= why.size() && why[p + 5] == ':') return why.substr(p, 5);
    }
    return "";
}

ConnectFailure failureOf(const std::string& why, const std::string& sqlstate, bool timedOut) {
    if (sqlstate == "3D000") return ConnectFailure::DatabaseMissing;
    if (sqlstate == "28P01" || sqlstate == "28000") return ConnectFailure::LoginRefused;
    // Any SQLSTATE proves that the server answered, so the texts below, which tell network
    // failures apart, are looked at only without one.
    if (!sqlstate.empty()) return ConnectFailure::Other;
    if (timedOut || why.find("could not translate host name") != std::string::npos ||
        why.find("No route to host") != std::string::npos || why.find("Network is unreachable") != std::string::npos ||
        why.find("timed out") != std::string::npos || why.find("timeout expired") != std::string::npos)
        return ConnectFailure::HostUnreachable;
    if (why.find("Connection refused") != std::string::npos) return ConnectFailure::Refused;
    return ConnectFailure::Other;
}

// What the driver said, without where: "connection to server at "h", port p failed: " goes, and so do
// the severity, the SQLSTATE and the hint lines; what is left tells a refused login, a missing database
// and a closed port apart.
std::string driverReason(const std::string& why) {
    std::string out;
    size_t start = 0;
    while (start <= why.size()) {
        size_t end = why.find('\n', start);
        if (end == std::string::npos) end = why.size();
        std::string line = why.substr(start, end - start);
        // On the last line end is why.size(), so start passes it and the loop ends, also for an
        // empty text.
        start = end + 1;
        if (line.empty() || line[0] == '\t' || line.rfind("HINT:", 0) == 0 || line.rfind("DETAIL:", 0) == 0) continue;
        if (size_t f = line.find(" failed: "); f != std::string::npos && line.rfind("connection to server", 0) == 0)
            line.erase(0, f + 9);
        for (const char* sev : {"FATAL:  ", "ERROR:  "})
            if (line.rfind(sev, 0) == 0) line.erase(0, std::strlen(sev));
        // Takes off a SQLSTATE such as "28P01: ", five letters or digits, a colon and a space,
        // which leads the line once the severity is gone.
        if (line.size() > 7 && line[5] == ':' && line[6] == ' ' &&
            std::all_of(line.begin(), line.begin() + 5, [](char c) { return std::isalnum(static_cast<unsigned char>(c)); }))
            line.erase(0, 7);
        while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
        // libpq may try several addresses of one host and report the same reason for each; a line
        // already contained in out is dropped.
        if (line.empty() || out.find(line) != std::string::npos) continue;
        out += (out.empty() ? "" : "; ") + line;
    }
    return out;
}

}  // namespace

PgConnPtr Pool::connect(const ConnectionDefinition& d) const {
    const std::string timeout = std::to_string(d.connectTimeout > 0 ? d.connectTimeout : 10);
    const char* keys[] = {"host", "port", "dbname", "user", "password", "client_encoding", "application_name",
                          "connect_timeout", "options", "sslmode", nullptr};
    // The two arrays run in parallel up to the closing null. A null value before that leaves the
    // setting to libpq's own default, where an empty definition field means "not given".
    const char* vals[] = {d.host.empty() ? nullptr : d.host.c_str(),
                          d.port.empty() ? nullptr : d.port.c_str(),
                          d.database.c_str(),
                          d.user.empty() ? nullptr : d.user.c_str(),
                          d.password.empty() ? nullptr : d.password.c_str(),
                          "UTF8", "zentrafil", timeout.c_str(), "-c DateStyle=ISO,YMD",
                          d.sslmode.empty() ? nullptr : d.sslmode.c_str(), nullptr};
    // Started without blocking, so that the verbose error form (with the server's SQLSTATE) is set
    // before the login is answered; the whole attempt has the definition's time-out.
    PgConnPtr c(PQconnectStartParams(keys, vals, 0));
    bool timedOut = false;
    if (c && PQstatus(c.get()) != CONNECTION_BAD) {
        PQsetErrorVerbosity(c.get(), PQERRORS_VERBOSE);
        // libpq does not apply connect_timeout to a login driven by PQconnectPoll, so the deadline
        // is kept here.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(std::stoi(timeout));
        // libpq expects the first wait after the start to be for writing.
        PostgresPollingStatusType st = PGRES_POLLING_WRITING;
        while (st != PGRES_POLLING_OK && st != PGRES_POLLING_FAILED) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                timedOut = true;
                break;
            }
            if (PQsocket(c.get()) < 0) {
                st = PQconnectPoll(c.get());
                continue;
            }
            // The socket is asked for on every turn, because libpq may open another one when it
            // moves on to the host's next address.
            pollfd p{PQsocket(c.get()), short(st == PGRES_POLLING_READING ? POLLIN : POLLOUT), 0};
            int n = ::poll(&p, 1, int(left.count()));
            if (n < 0 && errno == EINTR) continue;
            if (n == 0) continue;  // the deadline decides on the next turn
            st = PQconnectPoll(c.get());
        }
        // Later errors of this session come in the usual form again.
        PQsetErrorVerbosity(c.get(), PQERRORS_DEFAULT);
    }
    if (!c || timedOut || PQstatus(c.get()) != CONNECTION_OK) {
        std::string why = !c ? "sin memoria" : timedOut ? "timeout expired" : PQerrorMessage(c.get());
        while (!why.empty() && (why.back() == '\n' || why.back() == ' ')) why.pop_back();
        if (!d.password.empty()) {
            for (size_t p = why.find(d.password); p != std::string::npos; p = why.find(d.password))
                why.replace(p, d.password.size(), "***");
        }
        std::string state = sqlstateOf(why);
        // The operator's log keeps where and why; a client learns nothing of the database's whereabouts.
        std::fprintf(stderr, "zentrafil-server: No se pudo conectar a la base de datos %s: %s\n", d.describe().c_str(),
                     why.c_str());
        std::string text = "No se pudo conectar a la base de datos";
        // For the main database the text stops here, but the exception still carries the SQLSTATE
        // and the kind of failure for the code that catches it.
        if (!limits_.main) {
            std::string reason = timedOut ? "se agotó el tiempo de conexión" : driverReason(why);
            if (!reason.empty()) text += ": " + reason;
        }
        throw ConnectError(text, state, failureOf(why, state, timedOut));
    }
    return c;
}

PooledSessionPtr Pool::acquire(unsigned& generation) {
    // Read before the lock is taken, so other calls do not wait while the source looks at its
    // file.
    ConnectionDefinition def = source_();
    std::vector<PooledSessionPtr> stale;  // closed outside the lock: closing counts them out under it
    // Declared after stale, so an early return unlocks first and closes the stale sessions
    // afterwards; the other way round, closed() would lock a mutex this thread already holds.
    std::unique_lock lk(mu_);
    // Idle sessions of the old definition are closed; those in use finish their work and are
    // dropped by release, whose generation no longer matches.
    if (!(def == current_)) {
        stale.swap(idle_);
        current_ = def;
        ++generation_;
    }
    generation = generation_;
    auto deadline = std::chrono::steady_clock::now() + limits_.wait;
    for (;;) {
        while (!idle_.empty()) {
            // The session returned last is taken first. PQstatus is libpq's own view of the
            // connection and asks the server nothing.
            PooledSessionPtr s = std::move(idle_.back());
            idle_.pop_back();
            if (PQstatus(s->conn.get()) == CONNECTION_OK) {
                busy_.insert(s.get());
                return s;
            }
            stale.push_back(std::move(s));
        }
        if (limits_.maxOpen == 0 || open_ < limits_.maxOpen) break;
        if (!stale.empty()) {  // a broken one makes room once it is closed
            lk.unlock();
            stale.clear();
            lk.lock();
            continue;
        }
        ++waiting_;
        // The deadline is fixed before the loop, so a wake-up that finds the place already taken
        // does not extend the wait.
        bool late = freed_.wait_until(lk, deadline) == std::cv_status::timeout;
        --waiting_;
        // Being late is no failure by itself: if a place or a session came free at the last
        // moment, the loop goes round and takes it.
        if (late && open_ >= limits_.maxOpen && idle_.empty())
            throw Error("No hay una sesión libre de la base de datos; intente de nuevo en unos momentos");
    }
    // The place is taken before the slow login, which runs unlocked. With maxOpen 5 and four open,
    // the count is 5 at once and a second acquire waits instead of opening a sixth.
    ++open_;
    mostOpen_ = std::max(mostOpen_, open_);
    lk.unlock();
    stale.clear();
    auto s = std::make_unique<PooledSession>();
    try {
        s->conn = connect(def);
    } catch (...) {
        std::lock_guard relk(mu_);
        // The session has no owner yet, so its place is given back here and one waiter may try.
        --open_;
        freed_.notify_one();
        throw;
    }
    // libpq's cancel handle can be used from another thread while this session runs a statement;
    // cancelRunning relies on that.
    s->cancel.reset(PQgetCancel(s->conn.get()));
    registerBudget(s->conn.get());
    std::lock_guard relk(mu_);
    // From here on the session's destructor counts it out.
    s->owner = this;
    busy_.insert(s.get());
    return s;
}

namespace {
// What DISCARD ALL does, but the prepared statements stay: they are the pool's point, and their
// names stay known to the session's bookkeeping.
constexpr const char* kReset =
    "close all; set session authorization default; reset all; unlisten *; select pg_advisory_unlock_all(); "
    "discard temp; discard sequences";
}  // namespace

// The session is owned by the parameter, so each early return below closes it and frees its place
// through closed().
void Pool::release(PooledSessionPtr session, unsigned generation) {
    if (!session) return;
    {
        std::lock_guard lk(mu_);
        // Taken out before the rollback and the reset, so cancelRunning cannot hit those.
        busy_.erase(session.get());
    }
    PGconn* conn = session->conn.get();
    if (PQstatus(conn) != CONNECTION_OK) return;
    PGTransactionStatusType s = PQtransactionStatus(conn);
    if (s == PQTRANS_ACTIVE) return;  // a statement still running: not reusable
    // An open or failed transaction is ended here, so its locks and changes do not reach the next
    // borrower.
    if (s != PQTRANS_IDLE) {
        PGresult* r = PQexec(conn, "rollback");
        if (r) PQclear(r);
        if (PQtransactionStatus(conn) != PQTRANS_IDLE) return;
    }
    if (session->dirty) {
        PGresult* r = PQexec(conn, kReset);
        // PQexec returns the last statement's result, or the error that stopped the string, so one
        // check covers the whole reset.
        bool ok = r && PQresultStatus(r) == PGRES_COMMAND_OK;
        if (r) PQclear(r);
        if (!ok || PQtransactionStatus(conn) != PQTRANS_IDLE) return;
        session->dirty = false;
    }
    std::unique_lock lk(mu_);
    // With maxIdle_ 0 no session is kept and every acquire logs in.
    if (generation != generation_ || idle_.size() >= maxIdle_) {
        lk.unlock();
        return;  // closed here, counted out by its destructor
    }
    idle_.push_back(std::move(session));
    freed_.notify_one();
}

void Pool::cancelRunning() {
    // Held through the whole loop: closed() needs this lock too, so no session in busy_ can be
    // destroyed while its cancel handle is in use. Until the requests are sent, acquire and
    // release wait.
    std::lock_guard lk(mu_);
    char err[256];
    for (PooledSession* s : busy_)
        if (s->cancel) PQcancel(s->cancel.get(), err, sizeof err);
    // A call waiting for memory would not see its statement cancelled until then.
    releaseBudgetWaiters();
}

// Counts logins still under way as well, since acquire takes the place first.
size_t Pool::open() const {
    std::lock_guard lk(mu_);
    return open_;
}

size_t Pool::waiting() const {
    std::lock_guard lk(mu_);
    return waiting_;
}

// A high mark that does not go down; it includes attempts whose login then failed.
size_t Pool::mostOpen() const {
    std::lock_guard lk(mu_);
    return mostOpen_;
}

size_t Pool::idle() const {
    std::lock_guard lk(mu_);
    return idle_.size();
}

}  // namespace zf::db
