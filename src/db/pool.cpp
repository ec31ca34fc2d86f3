#include "db/pool.h"

#include <poll.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

namespace zf::db {

Pool::~Pool() = default;

namespace {

// libpq's verbose form puts the server's SQLSTATE after the severity ("FATAL:  3D000: ...").
std::string sqlstateOf(const std::string& why) {
    for (const char* sev : {"FATAL:  ", "ERROR:  "}) {
        size_t p = why.find(sev);
        if (p == std::string::npos) continue;
        p += std::strlen(sev);
        if (p + 6 <= why.size() && why[p + 5] == ':') return why.substr(p, 5);
    }
    return "";
}

ConnectFailure failureOf(const std::string& why, const std::string& sqlstate, bool timedOut) {
    if (sqlstate == "3D000") return ConnectFailure::DatabaseMissing;
    if (sqlstate == "28P01" || sqlstate == "28000") return ConnectFailure::LoginRefused;
    if (!sqlstate.empty()) return ConnectFailure::Other;
    if (timedOut || why.find("could not translate host name") != std::string::npos ||
        why.find("No route to host") != std::string::npos || why.find("Network is unreachable") != std::string::npos ||
        why.find("timed out") != std::string::npos || why.find("timeout expired") != std::string::npos)
        return ConnectFailure::HostUnreachable;
    if (why.find("Connection refused") != std::string::npos) return ConnectFailure::Refused;
    return ConnectFailure::Other;
}

}  // namespace

PgConnPtr Pool::connect(const ConnectionDefinition& d) {
    const std::string timeout = std::to_string(d.connectTimeout > 0 ? d.connectTimeout : 10);
    const char* keys[] = {"host", "port", "dbname", "user", "password", "client_encoding", "application_name",
                          "connect_timeout", "options", "sslmode", nullptr};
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
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(std::stoi(timeout));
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
            pollfd p{PQsocket(c.get()), short(st == PGRES_POLLING_READING ? POLLIN : POLLOUT), 0};
            int n = ::poll(&p, 1, int(left.count()));
            if (n < 0 && errno == EINTR) continue;
            if (n == 0) continue;  // the deadline decides on the next turn
            st = PQconnectPoll(c.get());
        }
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
        throw ConnectError("No se pudo conectar a la base de datos", state, failureOf(why, state, timedOut));
    }
    return c;
}

PooledSessionPtr Pool::acquire(unsigned& generation) {
    ConnectionDefinition def = source_();
    {
        std::lock_guard lk(mu_);
        if (!(def == current_)) {
            idle_.clear();
            current_ = def;
            ++generation_;
        }
        generation = generation_;
        while (!idle_.empty()) {
            PooledSessionPtr s = std::move(idle_.back());
            idle_.pop_back();
            if (PQstatus(s->conn.get()) == CONNECTION_OK) return s;
        }
    }
    auto s = std::make_unique<PooledSession>();
    s->conn = connect(def);
    return s;
}

void Pool::release(PooledSessionPtr session, unsigned generation) {
    if (!session) return;
    PGconn* conn = session->conn.get();
    if (PQstatus(conn) != CONNECTION_OK) return;
    PGTransactionStatusType s = PQtransactionStatus(conn);
    if (s == PQTRANS_ACTIVE) return;  // a statement still running: not reusable
    if (s != PQTRANS_IDLE) {
        PGresult* r = PQexec(conn, "rollback");
        if (r) PQclear(r);
        if (PQtransactionStatus(conn) != PQTRANS_IDLE) return;
    }
    std::lock_guard lk(mu_);
    if (generation != generation_ || idle_.size() >= maxIdle_) return;
    idle_.push_back(std::move(session));
}

size_t Pool::idle() const {
    std::lock_guard lk(mu_);
    return idle_.size();
}

}  // namespace zf::db
