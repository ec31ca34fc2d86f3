#include "db/pool.h"

#include <cstdio>

namespace zf::db {

Pool::~Pool() = default;

PgConnPtr Pool::connect(const ConnectionDefinition& d) {
    const char* keys[] = {"host", "port", "dbname", "user", "password", "client_encoding", "application_name",
                          "connect_timeout", "options", "sslmode", nullptr};
    const char* vals[] = {d.host.empty() ? nullptr : d.host.c_str(),
                          d.port.empty() ? nullptr : d.port.c_str(),
                          d.database.c_str(),
                          d.user.empty() ? nullptr : d.user.c_str(),
                          d.password.empty() ? nullptr : d.password.c_str(),
                          "UTF8", "zentrafil", "10", "-c DateStyle=ISO,YMD",
                          d.sslmode.empty() ? nullptr : d.sslmode.c_str(), nullptr};
    PgConnPtr c(PQconnectdbParams(keys, vals, 0));
    if (!c || PQstatus(c.get()) != CONNECTION_OK) {
        std::string why = c ? PQerrorMessage(c.get()) : "sin memoria";
        while (!why.empty() && (why.back() == '\n' || why.back() == ' ')) why.pop_back();
        if (!d.password.empty()) {
            for (size_t p = why.find(d.password); p != std::string::npos; p = why.find(d.password))
                why.replace(p, d.password.size(), "***");
        }
        // The operator's log keeps where and why; a client learns nothing of the database's whereabouts.
        std::fprintf(stderr, "zentrafil-server: No se pudo conectar a la base de datos %s: %s\n", d.describe().c_str(),
                     why.c_str());
        throw Error("No se pudo conectar a la base de datos");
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
