// zfbench-vigencias: a mass price generation over 300 branches × 3 fuels through
// TdmVigenciaPrecios.GeneraVigencias beside the same inserts, closings and log rows as set-based SQL
// straight through libpq, the data reset before each run, rounds interleaved; reports the ratio.
#include <libpq-fe.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/wire.h"
#include "line.h"
#include "options.h"

namespace {

using zf::bench::Line;
using Clock = std::chrono::steady_clock;

// Times one price generation call against the equivalent SQL and reports how many times longer the
// call takes. seed lays down 900 open price rows for company 9002, and each round then runs reset,
// the call, verifica, reset, the SQL and verifica again. Both sides thus start from the same rows
// and must leave the same number of log rows. The dates, the price and the company are written out
// in kDirecto as well as in base and the constants, so they have to be changed together.
struct Options {
    std::string host = "127.0.0.1", port = "2110", user, password, conninfo;
    int rounds = 5;
};

constexpr int Empresa = 9002, Sucursales = 300, Combustibles = 3, PrimerId = 900000;

// The result is cleared before the throw so that a failed statement doesn't leak it; the message
// can still be read then because libpq keeps it on the connection.
void exec(PGconn* c, const std::string& sql) {
    PGresult* r = PQexec(c, sql.c_str());
    bool ok = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
    PQclear(r);
    if (!ok) throw std::runtime_error(PQerrorMessage(c));
}

const std::string kEmpresa = std::to_string(Empresa);

// Every branch's fuels with one open price period begun 2021-02-01.
void seed(PGconn* c) {
    exec(c, "delete from productos_vigencia_precios where empresa_id = " + kEmpresa);
    // Ids are PrimerId + s * 3 + p, unique because p stays within 1 to 3: branch 1 takes 900004 to
    // 900006 and branch 300 ends at 900903. base computes the same ids for ultimoid.
    exec(c, "insert into productos_vigencia_precios (vigencia_precios_id, empresa_id, sucursal_id, producto_id,"
            " fecha_inicial, fecha_final, precio, estatus)"
            " select " + std::to_string(PrimerId) + " + s * 3 + p, " + kEmpresa + ", s, p, '2021-02-01', '2099-12-31',"
            " 20.5, 'AC' from generate_series(1, " + std::to_string(Sucursales) + ") s, generate_series(1, " +
                std::to_string(Combustibles) + ") p");
}

void reset(PGconn* c) {
    // Rows added by a run are told from the seeded ones by an id below PrimerId, which holds while
    // the ids handed out stay under 900000.
    exec(c, "delete from productos_vigencia_precios where empresa_id = " + kEmpresa + " and vigencia_precios_id < " +
                std::to_string(PrimerId));
    // Only seeded rows are left by now, so this reopens the periods that a run closed.
    exec(c, "update productos_vigencia_precios set fecha_final = '2099-12-31' where empresa_id = " + kEmpresa);
    // verifica counts all the company's log rows, so those of the previous run have to go first.
    exec(c, "delete from bitacora where empresa_id = " + kEmpresa);
}

// The base as the client sends it back: every row selected at a new price from 2021-04-01.
std::string base() {
    zf::Json t = {{"table", zf::Json::array()}};
    const std::vector<std::pair<const char*, const char*>> cols = {
        {"seleccionado", "String"}, {"empresa_id", "Integer"}, {"sucursal_id", "Integer"}, {"producto_id", "Integer"},
        {"ultimoid", "Integer"}, {"fecha_inicialnva", "Date"}, {"fecha_finalnva", "Date"}, {"preciovta", "FMTBCD"}};
    for (const auto& [name, kind] : cols) {
        // The table is laid out by column: each entry here describes one, and the array of the
        // same name holds its values, so the pushes below must keep all eight arrays at 900
        // entries.
        t["table"].push_back(zf::Json::array({name, kind, 0, 0, 0}));
        t[name] = zf::Json::array();
    }
    for (int s = 1; s <= Sucursales; ++s)
        for (int p = 1; p <= Combustibles; ++p) {
            t["seleccionado"].push_back("S");
            t["empresa_id"].push_back(Empresa);
            t["sucursal_id"].push_back(s);
            t["producto_id"].push_back(p);
            t["ultimoid"].push_back(PrimerId + s * 3 + p);
            t["fecha_inicialnva"].push_back("2021-04-01");
            t["fecha_finalnva"].push_back("2099-12-31");
            t["preciovta"].push_back(21.5);
        }
    return zf::Json::array({t, 1}).dump();
}

// One statement does all the writes. PostgreSQL runs its parts on one snapshot, so cierre closes
// just the old rows found by viejos and not those nuevas inserts, and it runs to its end though
// nothing reads from it. The log rows are built from what nuevas returns, which gives them the new
// ids.
const char* const kDirecto = R"(
    with viejos as (
        select * from productos_vigencia_precios
         where empresa_id = 9002 and estatus = 'AC' and fecha_final = '2099-12-31' for update),
    nuevas as (
        insert into productos_vigencia_precios (vigencia_precios_id, empresa_id, sucursal_id, producto_id,
                                                fecha_inicial, fecha_final, precio, estatus)
        select nextval('productos_vigencia_precios_vigencia_precios_id_seq'), empresa_id, sucursal_id, producto_id,
               '2021-04-01', '2099-12-31', 21.5, 'AC'
          from viejos
     returning *),
    cierre as (
        update productos_vigencia_precios v set fecha_final = '2021-03-31'
          from viejos where v.vigencia_precios_id = viejos.vigencia_precios_id)
    insert into bitacora (movimiento_id, empresa_id, sucursal_id, modulo_id, documento_id, estatus_anterior,
                          estatus_actual, usuario_id, fechasis, observaciones)
    select nextval('bitacora_movimiento_id_seq'), empresa_id, sucursal_id, 'VIG', vigencia_precios_id, '', 'INS', 1,
           current_date, 'Vigencia del 01/04/2021 al 31/12/2099, Precio: ' || trim_scale(precio)::text
      from nuevas)";

template <class F>
double timed(F&& one) {
    auto start = Clock::now();
    one();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void verifica(PGconn* c) {
    PGresult* r = PQexec(c, ("select count(*) from bitacora where empresa_id = " + kEmpresa).c_str());
    // A failed count becomes -1, which can't equal 900 and so stops the benchmark as a wrong count
    // does.
    long n = PQresultStatus(r) == PGRES_TUPLES_OK ? std::stol(PQgetvalue(r, 0, 0)) : -1;
    PQclear(r);
    if (n != Sucursales * Combustibles) throw std::runtime_error("renglones de bitácora: " + std::to_string(n));
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    auto setters = zf::bench::connectionSetters(o);
    setters["--rounds"] = [&](const std::string& v) { o.rounds = std::max(1, std::stoi(v)); };
    if (!zf::bench::readOptions(argc, argv, setters)) return 2;
    try {
        // libpq wants PQfinish even for a connection that failed, so the handle gets its owner
        // before its status is looked at.
        std::shared_ptr<PGconn> c(PQconnectdb(o.conninfo.c_str()), PQfinish);
        if (PQstatus(c.get()) != CONNECTION_OK) throw std::runtime_error(PQerrorMessage(c.get()));
        seed(c.get());
        Line line(o.host, o.port, o.user, o.password);
        const std::string params = base();

        std::printf("%d sucursales × %d combustibles, %d rondas\n", Sucursales, Combustibles, o.rounds);
        std::vector<double> ratios;
        for (int round = 0; round < o.rounds; ++round) {
            reset(c.get());
            double tr = timed([&] { line.result("TdmVigenciaPrecios.GeneraVigencias", params); });
            verifica(c.get());
            reset(c.get());
            double td = timed([&] {
                // begin and commit are inside the timed part, so the SQL side pays for its commit
                // too.
                exec(c.get(), "begin");
                exec(c.get(), kDirecto);
                exec(c.get(), "commit");
            });
            verifica(c.get());
            // Above 1 the call is the slower side: 90 ms against 45 ms gives 2.00.
            ratios.push_back(tr / td);
            std::printf("ronda %d: GeneraVigencias %.1f ms, libpq %.1f ms, razón %.2f\n", round + 1, 1000.0 * tr,
                        1000.0 * td, ratios.back());
        }
        reset(c.get());
        std::sort(ratios.begin(), ratios.end());
        // At least one round has run, so the element exists; with 5 rounds it is the third
        // smallest, with 4 the upper of the middle two.
        std::printf("GeneraVigencias/libpq (mediana de las rondas): %.2f\n", ratios[ratios.size() / 2]);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zfbench-vigencias: %s\n", e.what());
        return 1;
    }
}
