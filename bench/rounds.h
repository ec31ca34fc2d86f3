// What the benchmarks beside libpq share: seeding statements and timing a run of calls.
#pragma once
#include <libpq-fe.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "options.h"

namespace zf::bench {

// The options of a benchmark run in rounds: where to connect, --calls and --rounds.
template <class O>
Setters roundSetters(O& o) {
    Setters s = connectionSetters(o);
    s["--calls"] = [&](const std::string& v) { o.calls = std::stoi(v); };
    s["--rounds"] = [&](const std::string& v) { o.rounds = std::max(1, std::stoi(v)); };
    return s;
}

// The benchmark's own connection to the database; raises when it does not open.
inline std::shared_ptr<PGconn> connect(const std::string& conninfo) {
    std::shared_ptr<PGconn> c(PQconnectdb(conninfo.c_str()), PQfinish);
    if (PQstatus(c.get()) != CONNECTION_OK) throw std::runtime_error(PQerrorMessage(c.get()));
    return c;
}

// Runs one statement of the seed; raises with the database's message.
inline void exec(PGconn* c, const std::string& sql) {
    PGresult* r = PQexec(c, sql.c_str());
    bool ok = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
    PQclear(r);
    if (!ok) throw std::runtime_error(PQerrorMessage(c));
}

// The middle value of a round's figures (the upper one of an even count).
inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Seconds for `calls` runs of `one`.
template <class F>
double timed(int calls, F&& one) {
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < calls; ++i)
        if (!one()) throw std::runtime_error("una llamada falló");
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace zf::bench
