// What the benchmarks beside libpq share: seeding statements and timing a run of calls.
#pragma once
#include <libpq-fe.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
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

// Runs one statement with text parameters; false on an error.
inline bool run(PGconn* c, const std::string& sql, const std::vector<std::string>& params) {
    std::vector<const char*> v;
    for (const auto& p : params) v.push_back(p.c_str());
    PGresult* r = PQexecParams(c, sql.c_str(), int(v.size()), nullptr, v.data(), nullptr, nullptr, 0);
    bool ok = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
    PQclear(r);
    return ok;
}

// Rounds of `calls` runs of the server's side and of the direct side, interleaved; prints each round and
// the median ratio of the times under `name`.
template <class A, class B>
void interleaved(const std::string& name, int calls, int rounds, A&& server, B&& direct) {
    std::vector<double> ratios;
    for (int round = 0; round < rounds; ++round) {
        double tr = timed(calls, server), td = timed(calls, direct);
        ratios.push_back(tr / td);
        std::printf("ronda %d: %s %.3f ms, libpq %.3f ms, razón %.2f\n", round + 1, name.c_str(), 1000.0 * tr / calls,
                    1000.0 * td / calls, ratios.back());
    }
    std::sort(ratios.begin(), ratios.end());
    std::printf("%s/libpq (mediana de las rondas): %.2f\n", name.c_str(), ratios[ratios.size() / 2]);
}

// The journal-entry modules of "ZF" ("INV" too when `inventario`), unless an earlier run added them.
inline void modulosPoliza(PGconn* c, bool inventario) {
    const std::string mas = inventario ? ", 'ZFINV'" : "", masPoliza = inventario ? ", 'INV'" : "";
    exec(c, R"(
        insert into aplicaciones.apl_modulos (modulo_id, descripcion, aplicacion_id)
        select m, m, 'ZF' from unnest(array['ZFLIQ', 'ZFCXC', 'ZFEMB')" + mas + R"(]) m
         where not exists (select 1 from aplicaciones.apl_modulos a where a.modulo_id = m))");
    exec(c, R"(
        insert into modulos_polizas (modulo_id, descripcion, modulo_aplicacion_id)
        select m, m, 'ZF' || case m when 'VEN' then 'LIQ' else m end from unnest(array['VEN', 'CXC', 'EMB')" +
                masPoliza + R"(]) m
         where not exists (select 1 from modulos_polizas p where p.modulo_id = m))");
}

}  // namespace zf::bench
