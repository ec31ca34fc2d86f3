// zfbench-carga: a short call's latency alone and beside heavy lists (50,000 customers each, many at once),
// with the server's memory at rest, at its peak during the burst and after it; prints the figures.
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

struct Options {
    std::string host = "127.0.0.1", port = "2110", user, password, conninfo;
    int rows = 50000, heavy = 32, calls = 2000, logins = 20, serverPid = 0;
};

double ms(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

struct Spread {
    double p50 = 0, p99 = 0, max = 0;
    size_t n = 0;
};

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
    while (f >> key) {
        if (key == "VmRSS:") {
            long kb = 0;
            f >> kb;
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
    int have = PQresultStatus(r) == PGRES_TUPLES_OK ? std::atoi(PQgetvalue(r, 0, 0)) : 0;
    PQclear(r);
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
    if (!zf::bench::readOptions(argc, argv, setters)) return 2;
    try {
        double resultMiB = seed(o);
        const std::string heavyMethod = "TdmClientes.ObtenerClientesTodos", shortMethod = "TdmSAutenticacion.getServerVersion";
        Line probe(o.host, o.port, o.user, o.password);
        probe.result(heavyMethod, "[]");  // the statement planned and the session warm before anything is timed
        double rest = rssMiB(o.serverPid);

        // Short calls on an open session, at most one at a time; new connections with their first call; logins.
        auto shortCalls = [&](const std::atomic<bool>* until, int count) {
            std::vector<double> v;
            for (int i = 0; (until ? until->load() : i < count); ++i) {
                auto t0 = Clock::now();
                probe.result(shortMethod, R"(["ZF"])");
                v.push_back(ms(t0));
                std::this_thread::sleep_for(std::chrono::microseconds(500));
            }
            return v;
        };
        auto connects = [&](const std::atomic<bool>* until, int count, std::vector<double>& logins) {
            std::vector<double> v;
            for (int i = 0; (until ? until->load() : i < count); ++i) {
                auto t0 = Clock::now();
                Line fresh(o.host, o.port, "", "");
                fresh.result(shortMethod, R"(["ZF"])");
                v.push_back(ms(t0));
                auto t1 = Clock::now();
                Line user(o.host, o.port, o.user, o.password);
                logins.push_back(ms(t1));
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            return v;
        };
        std::vector<double> quietLogins, loadLogins;
        Spread quiet = spread(shortCalls(nullptr, o.calls));
        Spread quietConnect = spread(connects(nullptr, o.logins, quietLogins));

        // The burst: every heavy connection lists twice, one list after another; the short calls run
        // from when every first list has started until the last list has ended.
        std::vector<std::unique_ptr<Line>> lines;
        for (int i = 0; i < o.heavy; ++i) lines.push_back(std::make_unique<Line>(o.host, o.port, o.user, o.password));
        std::atomic<bool> burst{true};
        std::atomic<int> running{0}, failed{0};
        std::atomic<size_t> bytes{0};
        std::vector<double> heavyMs;
        std::mutex heavyMu;
        double peak = rest;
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
                ++running;
                for (int k = 0; k < 2; ++k) {
                    auto t0 = Clock::now();
                    std::string reply = lines[size_t(i)]->call(heavyMethod, "[]");
                    double took = ms(t0);
                    if (reply.find("\"result\"") == std::string::npos) ++failed;
                    bytes += reply.size();
                    std::lock_guard lk(heavyMu);
                    heavyMs.push_back(took);
                }
            });
        while (running < o.heavy) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::atomic<bool> during{true};
        std::vector<double> loaded, loadConnect;
        std::thread connector([&] { loadConnect = connects(&during, 0, loadLogins); });
        std::thread shorter([&] { loaded = shortCalls(&during, 0); });
        for (auto& t : heavy) t.join();
        double burstSecs = ms(burstStart) / 1000;
        during = false;
        shorter.join();
        connector.join();
        burst = false;
        sampler.join();
        lines.clear();
        std::this_thread::sleep_for(std::chrono::seconds(3));
        double after = rssMiB(o.serverPid);

        Spread load = spread(loaded), loadConn = spread(loadConnect), hv = spread(heavyMs);
        Spread ql = spread(quietLogins), ll = spread(loadLogins);
        std::printf("listas pesadas: %d a la vez, %s de %d filas, %.1f MB por respuesta, %.2f s cada una (p50), "
                    "%d fallidas, ráfaga de %.1f s; el resultado ocupa %.0f MiB en libpq\n",
                    o.heavy, heavyMethod.c_str(), o.rows, double(bytes) / double(2 * o.heavy) / 1e6, hv.p50 / 1000,
                    failed.load(), burstSecs, resultMiB);
        std::printf("%s sola:           p50 %7.3f ms  p99 %7.3f ms  máx %7.1f ms  (%zu llamadas)\n",
                    shortMethod.c_str(), quiet.p50, quiet.p99, quiet.max, quiet.n);
        std::printf("%s con las listas: p50 %7.3f ms  p99 %7.3f ms  máx %7.1f ms  (%zu llamadas)\n",
                    shortMethod.c_str(), load.p50, load.p99, load.max, load.n);
        std::printf("conexión nueva y su primera llamada: sola p50 %.1f ms p99 %.1f ms; con las listas p50 %.1f ms "
                    "p99 %.1f ms\n",
                    quietConnect.p50, quietConnect.p99, loadConn.p50, loadConn.p99);
        std::printf("inicio de sesión: solo p50 %.1f ms p99 %.1f ms; con las listas p50 %.1f ms p99 %.1f ms\n", ql.p50,
                    ql.p99, ll.p50, ll.p99);
        std::printf("razón p99 con las listas / sola: %.1f (meta: p99 con las listas bajo 5 ms)\n",
                    quiet.p99 > 0 ? load.p99 / quiet.p99 : 0);
        if (o.serverPid > 0)
            std::printf("memoria del servidor: en reposo %.0f MiB, pico en la ráfaga %.0f MiB, 3 s después %.0f MiB\n",
                        rest, peak, after);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zfbench-carga: %s\n", e.what());
        return 1;
    }
    return 0;
}
