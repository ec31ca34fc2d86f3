// zfbench-carga: a short call's latency alone and beside heavy lists (50,000 customers each, many at once),
// with the server's memory at rest, at its peak during the lists and after them; prints the figures. Three
// patterns: the first burst after the start, calls alternating an empty list and a full one, a burst again.
#include <libpq-fe.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "line.h"
#include "options.h"
#include "rounds.h"

namespace {

using zf::bench::Line;
using Clock = std::chrono::steady_clock;

// Measures how much a server's short calls slow down while many connections fetch a very large
// list. The customers are seeded straight into the database, then short calls, fresh connections
// and logins are timed with no lists running. Each load pattern then repeats those timings while
// its heavy threads run and a sampler thread follows the server's resident memory. One session
// serves the short calls throughout, so only one thread may use it at a time. The resting memory
// read before the quiet calls is the base for the budget ratio in every pattern.
struct Options {
    std::string host = "127.0.0.1", port = "2110", user, password, conninfo;
    int rows = 50000, heavy = 32, calls = 2000, logins = 20, serverPid = 0, budgetMib = 0, emptyCompany = 999999;
};

// Fractional milliseconds on the steady clock, so a change of the system time cannot distort a
// measurement.
double ms(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// The defaults stand for no samples: a loop that ended before its first call prints as zeros.
struct Spread {
    double p50 = 0, p99 = 0, max = 0;
    size_t n = 0;
};

// Takes its own copy because it sorts. Percentiles are picked by index, without interpolation:
// 2000 samples give v[1000] and v[1980], while 20 samples give v[10] and v[19], so with few logins
// p99 is simply the maximum. The cap at the last index keeps the pick inside the vector.
Spread spread(std::vector<double> v) {
    Spread s;
    if (v.empty()) return s;
    std::sort(v.begin(), v.end());
    s.n = v.size();
    s.p50 = v[v.size() / 2];
    s.p99 = v[std::min(v.size() - 1, v.size() * 99 / 100)];
    s.max = v.back();
    return s;
}

// The server's resident memory now, in MiB; 0 when its process is not known.
double rssMiB(int pid) {
    if (pid <= 0) return 0;
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    // Reads the first word of each line and drops the rest, until the resident size turns up. A
    // process that has ended leaves nothing to open, so the loop is skipped and 0 comes back, as
    // for an unknown pid.
    while (f >> key) {
        if (key == "VmRSS:") {
            long kb = 0;
            f >> kb;
            // The kernel gives this figure in kB: 524288 becomes 512 MiB.
            return double(kb) / 1024;
        }
        f.ignore(1 << 16, '\n');
    }
    return 0;
}

// Customers of a wide row (about 700 bytes on the wire), seeded once and kept for later runs; returns the
// memory libpq takes for the whole list, in MiB, what max_result_mib is compared with.
double seed(const Options& o) {
    auto c = zf::bench::connect(o.conninfo);
    PGresult* r = PQexec(c.get(), "select count(*) from clientes where rfc like 'ZFBC%'");
    // A failed count is taken as 0 and leads to seeding again.
    int have = PQresultStatus(r) == PGRES_TUPLES_OK ? std::atoi(PQgetvalue(r, 0, 0)) : 0;
    PQclear(r);
    // Only a shortage triggers seeding, and then the whole set is replaced. After a run with
    // 50,000 rows, one asking for 10,000 keeps all 50,000, so the lists stay at the larger size.
    if (have < o.rows) {
        zf::bench::exec(c.get(), "delete from clientes where rfc like 'ZFBC%'");
        zf::bench::exec(c.get(), R"(
            insert into clientes (clave, rfc, razon_social, direccion, estatus, nombre_comercial, numero_exterior,
                                  numero_interior, colonia, codigo_postal, municipio_id, entidad_federativa_id, pais_id,
                                  calle, regimen_fiscal_id, empresa_id, apellido_paterno, apellido_materno,
                                  cc_cred_dias, cc_cred_limite, cc_observaciones, cc_a_partir_de,
                                  correo_destino_facturacion, instruccion_facturacion, instruccion_cobranza,
                                  forma_pago_id, cuenta_contable_id, sincronizado, clavemetodopago, claveuso, extranjero)
            select g, 'ZFBC' || lpad(g::text, 9, '0'), 'Combustibles y Servicios del Centro número ' || g,
                   'Carretera federal kilómetro ' || (g % 300) || ', frente a la gasolinera', 'AC',
                   'Servicio ' || g, (g % 900)::text, 'B', 'Colonia Industrial Poniente', lpad((g % 99999)::text, 5, '0'),
                   1 + g % 570, 1 + g % 32, 1, 'Avenida de los Insurgentes Sur', 601, 1, 'Hernández', 'Martínez',
                   30, 150000.00, 'Cliente con crédito revisado cada trimestre; entregar factura con orden de compra',
                   timestamp '2026-01-01' + g * interval '1 minute', 'facturacion' || g || '@cliente.example',
                   'Enviar la factura al correo de facturación y una copia al de compras',
                   'Cobrar los viernes en la oficina matriz', 3, '1105-' || (g % 1000), true, 'PPD', 'G03', false
              from generate_series(1, )" + std::to_string(o.rows) + ") g");
    }
    // Without a filter, so customers not seeded here count too. libpq holds the complete result in
    // memory, which is what makes its size measurable before it is cleared.
    r = PQexec(c.get(), "select * from clientes");
    double mib = double(PQresultMemorySize(r)) / (1 << 20);
    PQclear(r);
    return mib;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    zf::bench::Setters setters = zf::bench::connectionSetters(o);
    setters["--rows"] = [&](const std::string& v) { o.rows = std::stoi(v); };
    setters["--heavy"] = [&](const std::string& v) { o.heavy = std::stoi(v); };
    setters["--calls"] = [&](const std::string& v) { o.calls = std::stoi(v); };
    setters["--logins"] = [&](const std::string& v) { o.logins = std::stoi(v); };
    setters["--server-pid"] = [&](const std::string& v) { o.serverPid = std::stoi(v); };
    setters["--budget-mib"] = [&](const std::string& v) { o.budgetMib = std::stoi(v); };
    // Exit status 2 means the options were not accepted; 1, at the end, means the run itself
    // failed.
    if (!zf::bench::readOptions(argc, argv, setters)) return 2;
    try {
        double resultMiB = seed(o);
        const std::string heavyMethod = "TdmClientes.ObtenerClientesTodos", shortMethod = "TdmSAutenticacion.getServerVersion";
        Line probe(o.host, o.port, o.user, o.password);
        // Read after the probe has logged in and before any timed call, so the cost of that one
        // session belongs to the rest level.
        double rest = rssMiB(o.serverPid);

        // Short calls on an open session, at most one at a time; new connections with their first call; logins.
        auto shortCalls = [&](const std::atomic<bool>* until, int count) {
            std::vector<double> v;
            // With a flag, the loop runs until another thread clears it and the count is ignored;
            // with a null flag, it makes exactly `count` calls. The same code therefore produces
            // both the quiet and the loaded figures.
            for (int i = 0; (until ? until->load() : i < count); ++i) {
                auto t0 = Clock::now();
                probe.result(shortMethod, R"(["ZF"])");
                v.push_back(ms(t0));
                // The pause lies outside the timed span, so it spaces the calls without adding to
                // their latency.
                std::this_thread::sleep_for(std::chrono::microseconds(500));
            }
            return v;
        };
        // Returns the times of connection plus first call, and appends the login times to the
        // caller's vector. In a thread, that vector may be read only after the join.
        auto connects = [&](const std::atomic<bool>* until, int count, std::vector<double>& logins) {
            std::vector<double> v;
            for (int i = 0; (until ? until->load() : i < count); ++i) {
                auto t0 = Clock::now();
                Line fresh(o.host, o.port, "", "");
                fresh.result(shortMethod, R"(["ZF"])");
                v.push_back(ms(t0));
                auto t1 = Clock::now();
                // Constructing the line with a user is the whole of what is timed here. The
                // anonymous one above is still open meanwhile and goes at the end of the
                // iteration.
                Line user(o.host, o.port, o.user, o.password);
                logins.push_back(ms(t1));
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            return v;
        };
        // Filled by the connection loop below, so its spread has to be taken after that loop has
        // run.
        std::vector<double> quietLogins;
        Spread quiet = spread(shortCalls(nullptr, o.calls));
        Spread quietConnect = spread(connects(nullptr, o.logins, quietLogins));
        Spread ql = spread(quietLogins);
        // The temporary string behind the budget text lives until the end of the full expression,
        // so its c_str() is still valid while printf reads it.
        std::printf("listas pesadas: %d conexiones a la vez, %d filas; el resultado de %s ocupa %.0f MiB en libpq; "
                    "presupuesto de respuestas %s\n",
                    o.heavy, o.rows, heavyMethod.c_str(), resultMiB,
                    o.budgetMib > 0 ? (std::to_string(o.budgetMib) + " MiB").c_str() : "el del servidor");
        std::printf("%s sola:           p50 %7.3f ms  p99 %7.3f ms  máx %7.1f ms  (%zu llamadas)\n",
                    shortMethod.c_str(), quiet.p50, quiet.p99, quiet.max, quiet.n);
        std::printf("conexión nueva y su primera llamada, sola: p50 %.1f ms p99 %.1f ms; inicio de sesión solo: p50 %.1f ms "
                    "p99 %.1f ms\n",
                    quietConnect.p50, quietConnect.p99, ql.p50, ql.p99);

        // One pattern of heavy calls: every heavy connection makes `calls` one after another; the short calls,
        // new connections and logins run from when every heavy connection has started until the last has ended.
        auto pattern = [&](const char* name, const std::vector<std::pair<std::string, std::string>>& calls) {
            std::vector<std::unique_ptr<Line>> lines;
            // All sessions are opened before the burst, so their logins count neither in the heavy
            // times nor in the rise from `before` to the peak.
            for (int i = 0; i < o.heavy; ++i) lines.push_back(std::make_unique<Line>(o.host, o.port, o.user, o.password));
            double before = rssMiB(o.serverPid);
            std::atomic<bool> burst{true};
            std::atomic<int> running{0}, failed{0};
            std::atomic<size_t> bytes{0}, large{0};
            std::vector<double> heavyMs;
            std::mutex heavyMu;
            // A plain double is enough: the sampler thread alone touches it while it runs, and it
            // is read again only after that thread is joined.
            double peak = before;
            std::thread sampler([&] {
                while (burst) {
                    peak = std::max(peak, rssMiB(o.serverPid));
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                }
            });
            std::vector<std::thread> heavy;
            auto burstStart = Clock::now();
            for (int i = 0; i < o.heavy; ++i)
                heavy.emplace_back([&, i] {
                    // Counted up and never down, so the wait below ends even if some connection
                    // has already finished its calls.
                    ++running;
                    for (const auto& [method, params] : calls) {
                        auto t0 = Clock::now();
                        // Each thread uses only the line at its own index, so the lines need no
                        // lock.
                        std::string reply = lines[size_t(i)]->call(method, params);
                        double took = ms(t0);
                        // A reply without this key counts as failed but does not stop the thread,
                        // which goes on with its remaining calls.
                        if (reply.find("\"result\"") == std::string::npos) ++failed;
                        bytes += reply.size();
                        // From 1,048,576 bytes on, a reply counts as a large list. By default the
                        // alternating pattern makes 32 × 4 = 128 calls, of which the 64 full ones
                        // are meant to pass and the empty ones are left out of the median.
                        if (reply.size() < (1u << 20)) continue;  // the small calls of the alternating pattern
                        ++large;
                        std::lock_guard lk(heavyMu);
                        heavyMs.push_back(took);
                    }
                });
            while (running < o.heavy) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            // Separate from `burst`: this flag stops the light load once the lists end, while the
            // sampler keeps running until the light threads have been joined too.
            std::atomic<bool> during{true};
            std::vector<double> loaded, loadConnect, loadLogins;
            std::thread connector([&] { loadConnect = connects(&during, 0, loadLogins); });
            std::thread shorter([&] { loaded = shortCalls(&during, 0); });
            // The order matters: the heavy threads end by themselves, but the other loops end only
            // when their flag is cleared, so joining them first would wait forever. The joins also
            // make their vectors ready to read.
            for (auto& t : heavy) t.join();
            double burstSecs = ms(burstStart) / 1000;
            during = false;
            shorter.join();
            connector.join();
            burst = false;
            sampler.join();
            // The heavy sessions are dropped before the wait, so the last memory figure is taken
            // without them.
            lines.clear();
            std::this_thread::sleep_for(std::chrono::seconds(3));
            double after = rssMiB(o.serverPid);
            Spread load = spread(loaded), loadConn = spread(loadConnect), hv = spread(heavyMs), ll = spread(loadLogins);
            // The test on `large` avoids dividing by zero when no reply reached the threshold.
            std::printf("\n%s: %zu listas grandes (%.1f MB por respuesta), %.2f s cada una (p50), %d llamadas fallidas, "
                        "ráfaga de %.1f s\n",
                        name, large.load(), large ? double(bytes) / double(large) / 1e6 : 0.0, hv.p50 / 1000,
                        failed.load(), burstSecs);
            std::printf("  %s con las listas: p50 %7.3f ms  p99 %7.3f ms  máx %7.1f ms  (%zu llamadas; meta p99 bajo 5 ms)\n",
                        shortMethod.c_str(), load.p50, load.p99, load.max, load.n);
            std::printf("  conexión nueva y su primera llamada: p50 %.1f ms p99 %.1f ms; inicio de sesión: p50 %.1f ms "
                        "p99 %.1f ms\n",
                        loadConn.p50, loadConn.p99, ll.p50, ll.p99);
            if (o.serverPid > 0) {
                std::printf("  memoria del servidor: antes %.0f MiB, pico %.0f MiB, 3 s después %.0f MiB", before, peak,
                            after);
                // Measured from the rest level, not from `before`, so the heavy sessions count as
                // well. With 100 MiB at rest, a peak of 1300 and a budget of 1024, the ratio is
                // 1200 / 1024 = 1.17, within the goal.
                if (o.budgetMib > 0)
                    std::printf("; pico sobre el reposo %.0f MiB = %.2f × el presupuesto (meta: hasta 1.2)", peak - rest,
                                (peak - rest) / o.budgetMib);
                std::printf("\n");
            }
        };
        const std::vector<std::pair<std::string, std::string>> twice = {{heavyMethod, "[]"}, {heavyMethod, "[]"}};
        // The first lists after the start, before any has been seen.
        pattern("ráfaga en frío (la primera tras el arranque)", twice);
        // Each connection alternates a list of a company without customers and the full one.
        const std::string none = "[" + std::to_string(o.emptyCompany) + "]", full = "[1]";
        // The full list asks for company 1, the one the seeded customers belong to. Each
        // connection starts with the empty list, so a large reply always follows a small one.
        pattern("llamadas alternadas (una lista vacía, una grande)",
                {{"TdmClientes.obtenerListClientes", none}, {"TdmClientes.obtenerListClientes", full},
                 {"TdmClientes.obtenerListClientes", none}, {"TdmClientes.obtenerListClientes", full}});
        // One full list by itself, so the last burst starts right after a large reply of its own
        // method and can be compared with the cold one. The probe is free here because the pattern
        // has joined its threads.
        probe.result(heavyMethod, "[]");
        pattern("ráfaga", twice);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zfbench-carga: %s\n", e.what());
        return 1;
    }
    return 0;
}
