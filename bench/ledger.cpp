// zfbench-ledger: 100,000 movement lines in documents of 20 (60 % entries, 40 % exits within stock) over
// 500 articles in 4 warehouses on 8 connections, posted in process through the ledger unit as the
// documents post them (locks, resynchronisation, cost, ledger row, stock row); then the same rows with
// plain one-row INSERTs into a twin table with the same indexes, same lines per transaction and
// connections. Once per costing method, on a company without history and on one that already holds
// three years of lines of the same articles (the twin table holds them too); ends with the invariant
// check over the rows.
#include <libpq-fe.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "db/pool.h"
#include "db/result.h"
#include "inventory/kardex.h"
#include "options.h"
#include "rounds.h"

namespace {

namespace kardex = zf::inventory::kardex;
using zf::bench::exec;

struct Options {
    std::string host, port, database, user, password;
    // Lines are posted in whole documents: posted() divides this by 20 with integer division, so
    // 100000 makes 5000 documents. The number of connections is also the size given to the pool.
    int lines = 100000, connections = 8;
};

// Nueva and ConHistoria are scratch companies: historia() deletes all their ledger and stock rows
// at the start of each pass, so these ids must not belong to a company whose data matters.
constexpr int Nueva = 9205, ConHistoria = 9206, Sucursal = 1, Articulos = 500, Almacenes = 4, PorDocumento = 20;
// Lines a year of the company with history, as many as a run posts.
constexpr int LineasAnio = 100000, Anios = 3;

std::string conninfo(const Options& o) {
    return "host=" + o.host + " port=" + o.port + " dbname=" + o.database + " user=" + o.user + " password=" + o.password;
}

// One document of one connection: its lines' locks, then each line resynchronised, costed and posted.
void documento(zf::db::Connection& c, std::mt19937& rnd, int empresa, bool peps, int folio) {
    // The whole document moves one warehouse. Articles are drawn with repetition, so llaves may
    // hold the same key twice, and a later line then works on the stock an earlier one left.
    int almacen = 1 + static_cast<int>(rnd() % Almacenes);
    std::vector<int> articulos;
    std::vector<std::pair<int, int>> llaves;
    for (int i = 0; i < PorDocumento; ++i) {
        articulos.push_back(1 + static_cast<int>(rnd() % Articulos));
        llaves.emplace_back(almacen, articulos.back());
    }
    // The transaction opens before the locks, and the keys of all 20 lines are handed over in one
    // call before the first line is posted.
    zf::db::Transaction tx(c);
    kardex::bloquea(c, empresa, Sucursal, llaves);
    for (int i = 0; i < PorDocumento; ++i) {
        kardex::Llave k{empresa, Sucursal, almacen, articulos[i]};
        kardex::Movimiento m;
        m.llave = k;
        m.folio = folio;
        m.tipoMovto = 1;
        m.usuario = 2;
        m.referencia = "B-" + std::to_string(folio);
        m.fechaMovimiento = m.fechaAntiguedad = zf::DateTime::now();
        // bloquea() has already been given every key of the document, so the movement does not ask
        // for its own lock.
        m.bloquear = false;
        // An entry's statement resynchronises its stock row itself (set from the new latest row); an exit
        // reads the stock first, as the documents check it. The quantity decision only reads a double.
        const bool entrada = rnd() % 100 < 60;
        kardex::InfoExistencias info;
        // The cast drops decimals: a stock of 7.9 counts as 7, and 0.5 counts as 0, which turns
        // the exit into an entry.
        long existencia = 0;
        if (!entrada) {
            info = kardex::resincroniza(c, k);
            existencia = static_cast<long>(std::stod(info.ExistenciaActual));
        }
        // An exit that finds less than one whole unit is posted as an entry instead. This keeps
        // stock from going negative and guarantees a divisor of at least 1 when the exit's
        // quantity is drawn below. It also puts the real share of entries above 60 %, most visibly
        // while stock is still at zero.
        if (entrada || existencia < 1) {
            m.clase = "E";
            m.cantidad = std::to_string(1 + rnd() % 10);
            m.precioUnitario = std::to_string(5 + rnd() % 20) + "." + std::to_string(rnd() % 100);
            m.promediar = true;
            m.existencias = kardex::Existencias::Crea;
            if (peps) m.entradaOrigen = folio, m.detEntradaOrigen = folio * 100 + i;
            kardex::afecta(c, m);
            continue;
        }
        // The quantity is between 1 and the smaller of the stock and 10: with 3 in stock, 1 + rnd
        // % 3 gives 1 to 3, so an exit can empty the article but not overdraw it.
        std::string q = std::to_string(1 + static_cast<long>(rnd() % static_cast<unsigned>(std::min(existencia, 10L))));
        m.clase = "S";
        m.costoProm = info.CostoPromedio;
        m.existencias = kardex::Existencias::Actualiza;
        m.salidaOrigen = peps ? folio : -1;
        // With average cost the exit is a single movement, priced at the average just read by
        // resincroniza(). The cost is passed on as it was received, without going through a
        // double.
        if (!peps) {
            m.cantidad = q;
            m.precioUnitario = info.CostoPromedio;
            kardex::afecta(c, m);
            continue;
        }
        std::string importe;
        // Under PEPS one exit line may become several ledger rows: each row returned here is
        // posted as a movement with its own quantity, price, date and source entry. m is reused,
        // so every field that differs between layers has to be set again inside the loop. This is
        // why main() counts ledger rows apart from lines.
        zf::Dataset d = kardex::salidaCapas(c, k, q, importe);
        for (size_t r = 0; r < d->rowCount(); ++r) {
            m.cantidad = d->cell(r, "cantidad").asString();
            m.precioUnitario = d->cell(r, "precio").asString();
            m.fechaAntiguedad = d->cell(r, "fecha").asDateTime();
            m.entradaOrigen = d->cell(r, "entrada_origen").asInt();
            m.detEntradaOrigen = d->cell(r, "det_entrada_origen").asInt();
            kardex::afecta(c, m);
        }
    }
    // One commit covers the 20 lines, the same grouping that plain() uses, so both sides pay for a
    // commit equally often per line or row.
    tx.commit();
}

double posted(zf::db::Pool& pool, const Options& o, int empresa, bool peps) {
    // The shared counter hands each document to exactly one thread, so a slow connection simply
    // takes fewer documents and none waits for a fixed share. Its value plus one is the folio,
    // which is therefore unique within a run.
    std::atomic<int> siguiente = 0;
    const int documentos = o.lines / PorDocumento;
    auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> hilos;
    for (int h = 0; h < o.connections; ++h)
        hilos.emplace_back([&, h] {
            zf::db::Connection c(pool);
            // Each connection has its own fixed seed, so its random sequence repeats from run to
            // run. Which folio meets which part of the sequence still depends on thread timing.
            std::mt19937 rnd(56 + h);
            for (int d; (d = siguiente++) < documentos;) documento(c, rnd, empresa, peps, d + 1);
        });
    // The clock is read after the last thread ends, so the time includes taking the connections
    // and the tail of the slowest one.
    for (auto& t : hilos) t.join();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The company's history: per warehouse and article, pairs of an entry and the exit of all of it, a layer
// each, spread over three years before the run; the stock rows at what the history leaves. Returns the
// last ledger key of the history.
int64_t historia(zf::db::Connection& c, int empresa) {
    const std::string e = std::to_string(empresa);
    // Both companies are emptied first, so each costing method starts from the same state. For the
    // new company the returned 0 then makes the condition idkdx > desde select the rows of the
    // run.
    c.exec("delete from inventarios.inv_kardex where empresa_id = " + e);
    c.exec("delete from inventarios.inv_articulos_existencias where empresa_id = " + e);
    if (empresa == Nueva) return 0;
    // 300000 lines are 150000 pairs, and over 500 × 4 keys that gives 75 pairs for each article in
    // each warehouse.
    const int pares = LineasAnio * Anios / 2 / (Articulos * Almacenes);
    // Pairs lie 3 × 365 / 75 = 14.6 days apart and the exit follows its entry by one hour, so each
    // layer is gone before the next arrives. For warehouse 1, article 1, pair 1, q is 1 + 11 % 10
    // = 2 and u is 5 + 2 + 0.25 = 7.25: the entry leaves 2 units worth 14.50, the exit leaves 0.
    // The final order by inserts rows in time order, entry before exit, because the ledger is read
    // back by idkdx.
    c.exec(R"(
        insert into inventarios.inv_kardex
            (empresa_id, sucursal_id, almacen_id, articulo_id, tipo, tipo_movto_id, fecha_movimiento, folio, referencia,
             entrada, salida, importe, existencia, costo, debe, haber, saldo, usuario, precio_unitario,
             existencia_inicial, fecha_antiguedad, entrada_origen, det_entrada_origen, salida_origen)
        select )" + e + R"(, )" + std::to_string(Sucursal) + R"(, al, ar, t, 1,
               m.momento, p, 'H-' || p, case when t = 'E' then q else 0 end, case when t = 'S' then q else 0 end,
               q * u, case when t = 'E' then q else 0 end, u, case when t = 'E' then q * u else 0 end,
               case when t = 'S' then q * u else 0 end, case when t = 'E' then q * u else 0 end, 2, u,
               case when t = 'E' then 0 else q end, v.antiguedad, p, p * 100 + ar % 20,
               case when t = 'S' then p else -1 end
          from generate_series(1, )" + std::to_string(Almacenes) + R"() al, generate_series(1, )" +
           std::to_string(Articulos) + R"() ar, generate_series(1, )" + std::to_string(pares) + R"() p,
               unnest(array['E', 'S']) with ordinality as x(t, o),
               lateral (select 1 + (al * 7 + ar * 3 + p) % 10 as q, 5 + (ar + p) % 20 + 0.25 as u,
                               timestamp '2023-01-01' + (p * interval '1 day') * (3 * 365.0 / )" +
           std::to_string(pares) + R"() as antiguedad) v,
               lateral (select v.antiguedad + (o - 1) * interval '1 hour' as momento) m
         order by m.momento, al, ar, o)");
    // distinct on keeps the first row of each key, and the descending idkdx makes that the latest
    // one. Since each pair ends in an exit, the run starts with zero stock at the last cost: the
    // history adds rows to search through, not units to sell.
    c.exec(R"(
        insert into inventarios.inv_articulos_existencias
            (empresa_id, sucursal_id, almacen_id, articulo_id, existencia, costo_promedio, maximo, minimo, ubicacion,
             ultimo_inventario)
        select distinct on (almacen_id, articulo_id) empresa_id, sucursal_id, almacen_id, articulo_id, existencia,
               costo, 0, 0, '', null
          from inventarios.inv_kardex where empresa_id = )" + e + R"(
         order by almacen_id, articulo_id, idkdx desc)");
    return c.value<int64_t>("select max(idkdx) from inventarios.inv_kardex where empresa_id = " + e);
}

// The same rows, one plain INSERT each, 20 to a transaction, into a twin table that holds the company's
// history first.
double plain(const Options& o, int empresa, int64_t desde) {
    auto c = zf::bench::connect(conninfo(o));
    const std::string e = std::to_string(empresa), d = std::to_string(desde);
    // The twin is rebuilt on each call, so rows of the previous pass do not count as history. Its
    // history goes in by idkdx and is vacuumed and analyzed, as main() does with the real ledger,
    // so that both tables start the timed part in a comparable state.
    exec(c.get(), "drop table if exists public.bench_kardex");
    exec(c.get(), "create table public.bench_kardex (like inventarios.inv_kardex including defaults including indexes)");
    exec(c.get(), "insert into public.bench_kardex select * from inventarios.inv_kardex where empresa_id = " + e +
                      " and idkdx <= " + d + " order by idkdx");
    exec(c.get(), "vacuum analyze public.bench_kardex");
    // The run's rows are fetched completely before the clock starts, so reading them is not
    // charged to the inserts. They come in the order they were posted. This needs posted() to have
    // finished for the same company.
    PGresult* r = PQexec(c.get(), (R"(
        select empresa_id, sucursal_id, almacen_id, articulo_id, tipo, tipo_movto_id, fecha_movimiento, folio, referencia,
               entrada, salida, importe, existencia, costo, debe, haber, saldo, usuario, precio_unitario,
               existencia_inicial, fecha_antiguedad, entrada_origen, det_entrada_origen, salida_origen
          from inventarios.inv_kardex where empresa_id = )" + e + " and idkdx > " + d + " order by idkdx").c_str());
    const int filas = PQntuples(r), campos = PQnfields(r);
    std::atomic<int> siguiente = 0;
    auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> hilos;
    for (int h = 0; h < o.connections; ++h)
        hilos.emplace_back([&] {
            auto t = zf::bench::connect(conninfo(o));
            // Each number claimed stands for a block of 20 rows. With 45 rows the blocks 0, 1 and
            // 2 pass the test, and the last one inserts only 5.
            for (int d; (d = siguiente++) * PorDocumento < filas;) {
                exec(t.get(), "begin");
                for (int i = d * PorDocumento; i < std::min(filas, (d + 1) * PorDocumento); ++i) {
                    std::vector<const char*> v;
                    // PQgetvalue returns an empty string for a null, so nulls are told apart with
                    // PQgetisnull and sent as a null pointer. The other pointers point into r,
                    // which the threads only read and which is cleared after they have all been
                    // joined.
                    for (int f = 0; f < campos; ++f) v.push_back(PQgetisnull(r, i, f) ? nullptr : PQgetvalue(r, i, f));
                    PGresult* x = PQexecParams(t.get(), R"(
                        insert into public.bench_kardex
                            (empresa_id, sucursal_id, almacen_id, articulo_id, tipo, tipo_movto_id, fecha_movimiento,
                             folio, referencia, entrada, salida, importe, existencia, costo, debe, haber, saldo, usuario,
                             precio_unitario, existencia_inicial, fecha_antiguedad, entrada_origen, det_entrada_origen,
                             salida_origen)
                        values ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15, $16, $17, $18, $19, $20,
                                $21, $22, $23, $24))",
                                               campos, nullptr, v.data(), nullptr, nullptr, 0);
                    // The status must be read before the result is cleared. The error text belongs
                    // to the connection, so it is still available afterwards.
                    bool ok = PQresultStatus(x) == PGRES_COMMAND_OK;
                    PQclear(x);
                    if (!ok) throw std::runtime_error(PQerrorMessage(t.get()));
                }
                exec(t.get(), "commit");
            }
        });
    for (auto& t : hilos) t.join();
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    PQclear(r);
    return s;
}

// Every row chains from the previous one and carries its value; the stock rows are the latest rows.
int64_t faltas(zf::db::Connection& c, int empresa) {
    // Counts ledger rows that break the chain plus stock rows that differ from their key's latest
    // ledger row. After a row with existencia 5, an entry of 3 must show existencia_inicial 5,
    // existencia 8 and saldo 8 × costo. lag defaults to 0, so the first row of a key must start
    // from nothing. History rows are included, which also checks the step from history to run. A
    // row breaking several rules counts once.
    return c.value<int64_t>(R"(
        select (select count(*) from (
                   select existencia, existencia_inicial, entrada, salida, saldo, costo,
                          lag(existencia, 1, 0) over (partition by almacen_id, articulo_id order by idkdx) as previa
                     from inventarios.inv_kardex where empresa_id = $1) k
                 where existencia <> existencia_inicial + entrada - salida or saldo <> costo * existencia
                    or existencia_inicial <> previa or existencia < 0)
             + (select count(*) from inventarios.inv_articulos_existencias e
                  join lateral (select existencia, costo from inventarios.inv_kardex k
                                 where k.empresa_id = e.empresa_id and k.sucursal_id = e.sucursal_id
                                   and k.almacen_id = e.almacen_id and k.articulo_id = e.articulo_id
                                 order by idkdx desc limit 1) u on true
                 where e.empresa_id = $1 and (e.existencia <> u.existencia or e.costo_promedio <> u.costo)))",
                           empresa);
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    zf::bench::Setters s = {{"--pghost", [&](const std::string& v) { o.host = v; }},
                            {"--pgport", [&](const std::string& v) { o.port = v; }},
                            {"--pgdatabase", [&](const std::string& v) { o.database = v; }},
                            {"--pguser", [&](const std::string& v) { o.user = v; }},
                            {"--pgpassword", [&](const std::string& v) { o.password = v; }},
                            {"--lines", [&](const std::string& v) { o.lines = std::stoi(v); }},
                            {"--connections", [&](const std::string& v) { o.connections = std::stoi(v); }}};
    if (!zf::bench::readOptions(argc, argv, s)) return 2;
    try {
        zf::db::ConnectionDefinition def{o.host, o.port, o.database, o.user, o.password, ""};
        zf::db::Pool pool([def] { return def; }, static_cast<size_t>(o.connections));
        for (const char* metodo : {"COSTO PROMEDIO", "PEPS"})
            for (int empresa : {ConHistoria, Nueva}) {
                // The inner block gives its connection back before posted() starts, because the
                // threads take as many connections as the pool was built for.
                int64_t desde = 0;
                {
                    zf::db::Connection c(pool);
                    desde = historia(c, empresa);
                }
                auto v = zf::bench::connect(conninfo(o));
                // VACUUM cannot run inside a transaction block, so it goes through a plain
                // connection. It comes after historia() to clear the rows deleted there and to
                // give the planner fresh statistics.
                exec(v.get(), "vacuum analyze inventarios.inv_kardex");
                exec(v.get(), "vacuum analyze inventarios.inv_articulos_existencias");
                const bool peps = kardex::esPeps(metodo);
                double t = posted(pool, o, empresa, peps);
                double p = plain(o, empresa, desde);
                zf::db::Connection c(pool);
                int64_t filas = c.value<int64_t>("select count(*) from inventarios.inv_kardex where empresa_id = $1 "
                                                 "and idkdx > $2",
                                                 empresa, desde);
                int64_t f = faltas(c, empresa);
                // The ratio divides the two times, so 2.00 means posting took twice as long as the
                // plain inserts. The rates have different units: under PEPS a line can produce
                // several rows, and the plain side is measured in rows.
                std::printf("ledger %-15s %s: %d lines, %lld rows: posted %.0f lines/s, plain inserts %.0f rows/s, "
                            "ratio %.2f; invariant faults %lld\n",
                            metodo, empresa == Nueva ? "new company      " : "3 years of lines", o.lines,
                            static_cast<long long>(filas), o.lines / t, filas / p, t / p, static_cast<long long>(f));
                // A fault ends the benchmark with exit code 1 after its figures are printed,
                // leaving the company's rows in place. Bad options give 2.
                if (f != 0) return 1;
            }
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zfbench-ledger: %s\n", e.what());
        return 1;
    }
}
