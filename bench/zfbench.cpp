// zfbench: N connections × M calls against a running server, beside the same SELECT straight through libpq.
#include <libpq-fe.h>

#include <algorithm>
#include <asio.hpp>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "core/wire.h"
#include "line.h"
#include "options.h"

namespace {

using zf::bench::Line;
using Clock = std::chrono::steady_clock;

// Measures the throughput and latency of calls to a server and of the same SELECT sent through
// libpq. Each measure hands a maker to measure, which calls it once per connection to get a worker
// and then runs each worker on a thread of its own. main repeats the chosen measures in rounds,
// keeps one Figures per measure and round, and prints medians at the end. The direct SELECT needs
// a conninfo, and the RPC/libpq ratio needs both the select and the direct measure, so it appears
// only when --only is empty.
struct Options {
    std::string host = "127.0.0.1", port = "2110", user, password, conninfo, only;
    int connections = 16, calls = 2000, rounds = 1;
    // Connection counts measured beside the main one, the same select with as many calls in all.
    std::vector<int> many;
    std::string method = "TdmSAutenticacion.getServerVersion", params = R"(["ZF"])";
    std::string selectMethod = "TdmSAutenticacion.actualizacionDePswNecesaria",
                selectParams = R"(["SUPERUSER", 0, 0])";
    // The statement the select method runs, so both sides do the same work in the database.
    std::string sql = R"(
                select usuario_id, contrasenia is not null and btrim(contrasenia) = '' as necesaria
                  from usuarios
                 where clave = $1
                 limit 1)",
                sqlParam = "SUPERUSER";
};

// Latencies are in milliseconds. Failed calls are counted in errors and also stay in the
// throughput and the percentiles.
struct Figures {
    double perSecond = 0, p50 = 0, p99 = 0;
    int errors = 0;
};

// make runs on the calling thread, so a connection that can't be made throws here before any
// thread exists. Each worker is used by one thread alone, as a libpq connection requires, and the
// workers are destroyed on return, after the time has been taken.
template <class MakeWorker>
Figures measure(int connections, int calls, MakeWorker make) {
    // One latency list per connection, with the outer vector sized up front: each thread appends
    // to its own list without a lock, and the error count is the one result they share.
    std::vector<std::vector<double>> lat(static_cast<size_t>(connections));
    std::atomic<int> errors{0};
    std::vector<std::thread> threads;
    // Connections and logins are made before the clock starts.
    std::vector<decltype(make())> workers;
    for (int c = 0; c < connections; ++c) workers.push_back(make());
    // Starting the threads falls inside the measured time.
    auto start = Clock::now();
    for (int c = 0; c < connections; ++c)
        threads.emplace_back([&, c] {
            auto& one = workers[size_t(c)];
            lat[size_t(c)].reserve(size_t(calls));
            for (int i = 0; i < calls; ++i) {
                auto t0 = Clock::now();
                if (!one()) ++errors;
                lat[size_t(c)].push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
            }
        });
    // The lists may be read only after these joins, since nothing else orders the threads' writes
    // before the code below.
    for (auto& t : threads) t.join();
    double secs = std::chrono::duration<double>(Clock::now() - start).count();
    std::vector<double> all;
    for (auto& l : lat) all.insert(all.end(), l.begin(), l.end());
    std::sort(all.begin(), all.end());
    Figures f;
    f.perSecond = double(all.size()) / secs;
    f.p50 = all[all.size() / 2];
    // With 16 × 2000 calls there are 32000 samples, so p50 is index 16000 and p99 index 31680.
    f.p99 = all[std::min(all.size() - 1, all.size() * 99 / 100)];
    f.errors = errors;
    return f;
}

void print(const char* what, const Figures& f) {
    std::printf("%-34s %10.0f calls/s   p50 %7.3f ms   p99 %7.3f ms   errors %d\n", what, f.perSecond, f.p50, f.p99,
                f.errors);
}

// The median round by throughput: on a shared machine single rounds swing with the neighbours' load.
Figures median(std::vector<Figures> v) {
    // The vector is a copy, so the caller's rounds keep their order. p50 and p99 come from the
    // same round as the chosen throughput; with an even number of rounds the faster of the middle
    // two is taken.
    std::sort(v.begin(), v.end(), [](const Figures& a, const Figures& b) { return a.perSecond < b.perSecond; });
    return v[v.size() / 2];
}

// The help: each option with what it sets and its default.
void printHelp(const char* program) {
    // The defaults shown are read from a fresh Options, so they follow a change to the struct. The
    // arguments below must keep the order of the placeholders.
    const Options d;
    std::printf("uso: %s [--opción valor …]\n"
                "  N conexiones × M llamadas contra un servidor en marcha, junto al mismo SELECT por libpq.\n"
                "  --host H          el servidor (%s)\n"
                "  --port P          su puerto (%s)\n"
                "  --user U          el usuario que inicia sesión en cada conexión (ninguno)\n"
                "  --password W      su contraseña\n"
                "  --conninfo C      la base de datos del servidor, para el SELECT directo y contar sesiones\n"
                "                    (sin ella no se mide el SELECT directo)\n"
                "  --connections N   conexiones a la vez (%d)\n"
                "  --calls M         llamadas por conexión (%d)\n"
                "  --rounds R        rondas intercaladas; se muestra la mediana (%d)\n"
                "  --many N,N…       otros números de conexiones con el mismo total de llamadas (ninguno)\n"
                "  --only Q          solo una medida: nodb, select o direct (todas)\n",
                program, d.host.c_str(), d.port.c_str(), d.connections, d.calls, d.rounds);
}

}  // namespace

int main(int argc, char** argv) {
    // Help is looked for in all the arguments before readOptions runs, so it wins wherever it
    // stands.
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]) == "--help" || std::string(argv[i]) == "-h") {
            printHelp(argv[0]);
            return 0;
        }
    Options o;
    auto setters = zf::bench::connectionSetters(o);
    setters["--connections"] = [&](const std::string& v) { o.connections = std::stoi(v); };
    setters["--calls"] = [&](const std::string& v) { o.calls = std::stoi(v); };
    setters["--rounds"] = [&](const std::string& v) { o.rounds = std::max(1, std::stoi(v)); };
    setters["--only"] = [&](const std::string& v) { o.only = v; };
    setters["--many"] = [&](const std::string& v) {
        // "32,64" gives 32 from positions 0 to 2, then 64 from 3 to the end. Empty pieces, as in
        // "32,,64", are skipped, and repeating the option adds to the list.
        for (size_t at = 0; at < v.size();) {
            size_t comma = v.find(',', at);
            if (comma == std::string::npos) comma = v.size();
            if (comma > at) o.many.push_back(std::stoi(v.substr(at, comma - at)));
            at = comma + 1;
        }
    };
    if (!zf::bench::readOptions(argc, argv, setters)) return 2;
    try {
        std::printf("%d conexiones × %d llamadas, %d rondas\n", o.connections, o.calls, o.rounds);
        // Works in three steps: rpc fixes the method and parameters, the closure it returns opens
        // a connection, and the closure that one returns makes a single call. The strings are
        // copied into the closures, and the shared pointer keeps the connection open as long as
        // its worker exists.
        auto rpc = [&](const std::string& method, const std::string& params) {
            return [&, method, params] {
                auto line = std::make_shared<Line>(o.host, o.port, o.user, o.password);
                // Any reply whose text contains the "result" key counts as a success; the value
                // itself isn't looked at.
                return [line, method, params] { return line->call(method, params).find("\"result\"") != std::string::npos; };
            };
        };
        // Straight through libpq, once as a client would send it (parsed and planned each time), once
        // prepared on its session the way the server keeps its statements.
        auto direct = [&](bool prepared) {
            return measure(o.connections, o.calls, [&, prepared] {
                std::shared_ptr<PGconn> c(PQconnectdb(o.conninfo.c_str()), PQfinish);
                if (PQstatus(c.get()) != CONNECTION_OK) throw std::runtime_error(PQerrorMessage(c.get()));
                if (prepared) {
                    // A prepared statement belongs to its session, so the name "s" can be the same
                    // on every connection. Preparing happens in the maker and so stays out of the
                    // measured time.
                    PGresult* p = PQprepare(c.get(), "s", o.sql.c_str(), 1, nullptr);
                    bool ok = PQresultStatus(p) == PGRES_COMMAND_OK;
                    PQclear(p);
                    if (!ok) throw std::runtime_error(PQerrorMessage(c.get()));
                }
                return [c, &o, prepared] {
                    // The value goes as text, and with no parameter types given the database
                    // infers that of $1 from the statement.
                    const char* v[] = {o.sqlParam.c_str()};
                    PGresult* r = prepared ? PQexecPrepared(c.get(), "s", 1, v, nullptr, nullptr, 0)
                                           : PQexecParams(c.get(), o.sql.c_str(), 1, nullptr, v, nullptr, nullptr, 0);
                    bool ok = PQresultStatus(r) == PGRES_TUPLES_OK;
                    PQclear(r);
                    return ok;
                };
            });
        };
        auto runs = [&](const char* what) { return o.only.empty() || o.only == what; };
        // The server's sessions to the database, as the database counts them.
        auto sessions = [&]() -> int {
            // -1 stands for no conninfo or a failed query. It lies below the 0 that most starts
            // from, so it never becomes the peak.
            if (o.conninfo.empty()) return -1;
            std::shared_ptr<PGconn> c(PQconnectdb(o.conninfo.c_str()), PQfinish);
            PGresult* r = PQexec(c.get(), "select count(*) from pg_stat_activity where application_name = 'zentrafil'");
            int n = PQresultStatus(r) == PGRES_TUPLES_OK ? std::atoi(PQgetvalue(r, 0, 0)) : -1;
            PQclear(r);
            return n;
        };
        // Many anonymous connections (the select needs no login), the same calls in all as the main measure.
        struct Many {
            std::vector<Figures> figures;
            std::vector<double> ratio;
            int mostSessions = 0;
        };
        std::vector<Many> many(o.many.size());
        auto anonymous = [&] {
            auto line = std::make_shared<Line>(o.host, o.port, "", "");
            return [line, &o] { return line->call(o.selectMethod, o.selectParams).find("\"result\"") != std::string::npos; };
        };
        // Without a conninfo the direct measure is left out silently, even when --only asks for
        // it.
        bool withDirect = !o.conninfo.empty() && runs("direct");
        // The rounds interleave the measures, so each side sees the same conditions.
        std::vector<Figures> nodb, sel, once, kept;
        std::vector<double> ratio, ratioKept;
        for (int round = 0; round < o.rounds; ++round) {
            if (runs("nodb")) nodb.push_back(measure(o.connections, o.calls, rpc(o.method, o.params)));
            if (runs("select")) sel.push_back(measure(o.connections, o.calls, rpc(o.selectMethod, o.selectParams)));
            if (withDirect) {
                once.push_back(direct(false));
                kept.push_back(direct(true));
            }
            for (size_t m = 0; m < o.many.size() && runs("select"); ++m) {
                int n = o.many[m];
                std::atomic<bool> measuring{true};
                std::atomic<int> most{0};
                // Each sample opens its own connection and is followed by a pause of 100 ms, so a
                // shorter peak can be missed.
                std::thread watch([&] {
                    while (measuring) {
                        most = std::max(most.load(), sessions());
                        std::this_thread::sleep_for(std::chrono::milliseconds(100));
                    }
                });
                // The calls are shared out again to keep the total: 16 × 2000 over 64 connections
                // is 500 each. The product is taken in 64 bits so that large options don't
                // overflow, and with more connections than calls each still makes one, which
                // raises the total.
                many[m].figures.push_back(
                    measure(n, std::max(1, int(int64_t(o.calls) * o.connections / n)), anonymous));
                // The flag has to drop before the join or the watcher would never end, and the
                // join must come before most is read for the last time and goes out of scope.
                measuring = false;
                watch.join();
                many[m].mostSessions = std::max(many[m].mostSessions, most.load());
                // Compared with the main select of this same round, so a slow spell of the machine
                // weighs on both figures.
                if (!sel.empty()) many[m].ratio.push_back(many[m].figures.back().perSecond / sel.back().perSecond);
            }
            if (!sel.empty() && withDirect) {
                // Over 100 % would mean the server answers faster than libpq does: 8000 calls/s
                // against 10000 gives 80 %.
                ratio.push_back(sel.back().perSecond / once.back().perSecond);
                ratioKept.push_back(sel.back().perSecond / kept.back().perSecond);
                std::printf("ronda %d: RPC/libpq %.0f %%\n", round + 1, 100.0 * ratio.back());
            }
        }
        std::printf("Mediana de las rondas:\n");
        if (!nodb.empty()) print("RPC sin base de datos", median(nodb));
        if (!sel.empty()) print("RPC con SELECT de un renglón", median(sel));
        if (withDirect) {
            print("El mismo SELECT directo por libpq", median(once));
            print("  y preparado en su sesión", median(kept));
        }
        for (size_t m = 0; m < many.size(); ++m) {
            // The list stays empty when --only leaves the select out.
            if (many[m].figures.empty()) continue;
            char what[64];
            std::snprintf(what, sizeof what, "  con %d conexiones", o.many[m]);
            print(what, median(many[m].figures));
            auto r = many[m].ratio;
            std::sort(r.begin(), r.end());
            if (!r.empty())
                std::printf("    %d/%d conexiones: %.2f veces las llamadas/s; sesiones de la base a lo más %d\n",
                            o.many[m], o.connections, r[r.size() / 2], many[m].mostSessions);
        }
        if (!ratio.empty()) {
            // This is the median of the ratios of each round, so it can differ from dividing the
            // medians printed above.
            std::sort(ratio.begin(), ratio.end());
            std::sort(ratioKept.begin(), ratioKept.end());
            std::printf("RPC/libpq: %.0f %% (%.0f %% del preparado)\n", 100.0 * ratio[ratio.size() / 2],
                        100.0 * ratioKept[ratioKept.size() / 2]);
        }
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zfbench: %s\n", e.what());
        return 1;
    }
}
