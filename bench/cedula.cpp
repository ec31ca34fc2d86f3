// zfbench-cedula: obtenerCedulaCosto and validaCedulaCosto over March 2026 for 1, 10 and 100 branches × 3
// fuels (settlement lines of three shifts a day, jarreo sales, daily readings, a related note a day per
// branch and fuel), beside the same statements straight through libpq on one connection; rounds
// interleaved, the ratio of the times reported.
#include <libpq-fe.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/wire.h"
#include "line.h"
#include "options.h"
#include "purchases/compras.h"
#include "rounds.h"

namespace {

using zf::bench::interleaved;
using zf::bench::exec;
using zf::bench::Line;
using zf::bench::timed;

// Compares two purchase calls made through the server with their SQL run directly, at three data
// sizes. Each size has its own company, which is emptied and seeded again, and its generated ids
// are then read back to build the parameters. Those take two forms: JSON arguments for the server,
// and text parameters with array literals for libpq. Each call is made once untimed before its two
// variants are handed over for interleaved timing. Seeding has to come before the id lookup, since
// every run creates new branches and products.
struct Options {
    std::string host = "127.0.0.1", port = "2110", user, password, conninfo;
    int calls = 20, rounds = 5;
};

// Gives the first column of the first row as text. A failed query has no rows and gives an empty
// string, and so does a null, such as string_agg over nothing.
std::string ids(PGconn* c, const std::string& sql) {
    PGresult* r = PQexec(c, sql.c_str());
    std::string s = PQntuples(r) ? PQgetvalue(r, 0, 0) : "";
    PQclear(r);
    return s;
}

// Company `empresa` with `n` branches and three fuels: February and March of settlements, sales and notes.
void seed(PGconn* c, int empresa, int n) {
    const std::string e = std::to_string(empresa);
    // Detail tables come before their headers, and branches and products last, so no remaining row
    // points at a deleted one. Adjustments are only cleared, never seeded, so their query finds
    // none for this company.
    for (const char* t : {"liquidaciones_productos", "liquidaciones_ventas", "liquidaciones", "inventarios", "emb_vigencias",
                          "remisiones_compras_det", "remisiones_compras", "cierres", "ajustes_cedula", "sucursales",
                          "productos"})
        exec(c, std::string("delete from ") + t + " where empresa_id = " + e);
    exec(c, "insert into sucursales (empresa_id, clave, nombre) select " + e + ", n, 'ESTACION ' || n from generate_series(1, " +
                std::to_string(n) + ") n");
    exec(c, "insert into productos (empresa_id, descripcion) values (" + e + ", 'MAGNA'), (" + e + ", 'PREMIUM'), (" + e +
                ", 'DIESEL')");
    const std::string ramas = "(select sucursal_id from sucursales where empresa_id = " + e + ")";
    const std::string fuels = "(select producto_id from productos where empresa_id = " + e + ")";
    // One settlement per branch and day over 28 + 31 = 59 days: 5,900 for 100 branches. February
    // is there because the cost sheet also reads the month before.
    exec(c, "insert into liquidaciones (empresa_id, sucursal_id, fecha, estatus) select " + e +
                ", s, d::date, 'APL' from " + ramas + " x(s) cross join generate_series('2026-02-01'::date, '2026-03-31', '1 day') d");
    // Three fuels times three shifts give nine lines per settlement, numbered 1 to 9 within it.
    // For March that is 1500.5 × 3 × 31 = 139,546.5 litres per branch and fuel.
    exec(c, R"(
        insert into liquidaciones_productos (liquidacion_id, renglon, empresa_id, sucursal_id, producto_id, fecha, estatus,
                                             litros_despachados, importe, iva)
        select l.liquidacion_id, row_number() over (partition by l.liquidacion_id), l.empresa_id, l.sucursal_id, p,
               l.fecha, 'APL', 1500.5, 33000, 4550
          from liquidaciones l cross join )" + fuels + R"( x(p) cross join generate_series(1, 3) turno
         where l.empresa_id = )" + e);
    // One sale per fuel and settlement, 40 litres each. The parity of the product id decides which
    // are jarreo, so the split between the two payment conditions depends on the ids generated in
    // this run.
    exec(c, R"(
        insert into liquidaciones_ventas (liquidacion_id, renglon, empresa_id, sucursal_id, producto_id, fecha, estatus,
                                          condicion_pago, litros, importe, fac_iva)
        select l.liquidacion_id, row_number() over (partition by l.liquidacion_id), l.empresa_id, l.sucursal_id, p,
               l.fecha, 'APL', case when p % 2 = 0 then 'JARR' else 'CRED' end, 40, 880, 121
          from liquidaciones l cross join )" + fuels + R"( x(p)
         where l.empresa_id = )" + e);
    // The product id is added to the quantity, so readings differ between fuels but not between
    // days or branches.
    exec(c, "insert into inventarios (empresa_id, sucursal_id, producto_id, fecha, cantidad, capacidad, estatus) select " + e +
                ", s, p, d::date, 20000 + p, 60000, 'AC' from " + ramas + " x(s) cross join " + fuels +
                " y(p) cross join generate_series('2026-02-01'::date, '2026-03-31', '1 day') d");
    // Each cost is valid for a single day, so every day has exactly one per branch and fuel. The
    // amounts agree with each other: 16% of 19000 is 3040, and 19000 + 3040 = 22040.
    exec(c, "insert into emb_vigencias (empresa_id, sucursal_id, producto_id, proveedor_id, fecha_inicial, fecha_final, "
            "costo_siva, ieps, flete, costo, iva, monto_iva, estatus) select " + e +
                ", s, p, 1, d::date, d::date, 19000, 5, 250, 22040, 16, 3040, 'AC' from " + ramas + " x(s) cross join " +
                fuels + " y(p) cross join generate_series('2026-02-01'::date, '2026-03-31', '1 day') d");
    // The id is drawn from the sequence by hand; the detail insert below finds the notes again by
    // company.
    exec(c, "insert into remisiones_compras (remision_id, empresa_id, sucursal_id, tipo, fecha_entrega, producto_id, "
            "estatus) select nextval('remisiones_compras_remision_id_seq'), " + e + ", s, 'RP', d::date, p, 'REL' from " +
                ramas + " x(s) cross join " + fuels + " y(p) cross join generate_series('2026-02-01'::date, '2026-03-31', '1 day') d");
    // Two lines per note: the product, with 80000 and its ieps of 20000, and a second of type F
    // with 1000 and no ieps. Both carry the same 4000 litres.
    exec(c, "insert into remisiones_compras_det (remision_id, renglon, empresa_id, sucursal_id, tipo_concepto, producto_id, "
            "litros, importe, ieps) select r.remision_id, k, r.empresa_id, r.sucursal_id, case k when 1 then 'P' else 'F' end, "
            "r.producto_id, 4000, case k when 1 then 80000 else 1000 end, case k when 1 then 20000 else 0 end "
            "from remisiones_compras r cross join generate_series(1, 2) k where r.empresa_id = " + e);
    // Dated the day after the month that is validated, for every branch.
    exec(c, "insert into cierres (modulo, empresa_id, sucursal_id, fecha) select 'VTA', " + e + ", s, '2026-04-01' from " +
                ramas + " x(s)");
    // Fresh statistics after the bulk inserts, so the planner does not choose plans from the row
    // counts of an earlier seed.
    exec(c, "analyze liquidaciones_productos; analyze liquidaciones_ventas; analyze inventarios; analyze emb_vigencias; "
            "analyze remisiones_compras; analyze remisiones_compras_det");
}

// One statement through libpq with text parameters; raises on a failure.
void run(PGconn* c, const char* sql, const std::vector<std::string>& p) {
    std::vector<const char*> v;
    // These pointers borrow from `p`, which outlives the call; nothing is copied.
    for (const std::string& s : p) v.push_back(s.c_str());
    PGresult* r = PQexecParams(c, sql, static_cast<int>(v.size()), nullptr, v.data(), nullptr, nullptr, 0);
    // Only a statement that returns a row set passes, even an empty one. The rows are fetched in
    // full but not read.
    bool ok = PQresultStatus(r) == PGRES_TUPLES_OK;
    // The message belongs to the result, so it is copied before the clear; throwing only
    // afterwards keeps the result from leaking.
    std::string e = ok ? "" : PQresultErrorMessage(r);
    PQclear(r);
    if (!ok) throw std::runtime_error(e);
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!zf::bench::readOptions(argc, argv, zf::bench::roundSetters(o))) return 2;
    try {
        std::shared_ptr<PGconn> c = zf::bench::connect(o.conninfo);
        Line line(o.host, o.port, o.user, o.password);
        const auto& s = zf::purchases::sentenciasCedula();
        std::printf("marzo de 2026, 3 combustibles, %d llamadas por medida, %d rondas\n", o.calls, o.rounds);
        // Separate companies keep the three sizes apart: seeding one leaves the rows of the others
        // in place.
        for (auto [empresa, n] : {std::pair{9301, 1}, std::pair{9302, 10}, std::pair{9303, 100}}) {
            seed(c.get(), empresa, n);
            const std::string e = std::to_string(empresa);
            const std::string productos = ids(c.get(), "select string_agg(producto_id::text, ',' order by producto_id) "
                                                       "from productos where empresa_id = " + e);
            const std::string sucursales = ids(c.get(), "select string_agg(sucursal_id::text, ',' order by sucursal_id) "
                                                        "from sucursales where empresa_id = " + e);
            // The same ids in PostgreSQL's array notation: "4,5,6" becomes "{4,5,6}", which fits
            // in a single text parameter.
            const std::string P = "{" + productos + "}", S = "{" + sucursales + "}";
            const std::string ini = "2026-03-01", fin = "2026-03-31", aini = "2026-02-01", afin = "2026-02-28";
            const std::string cedula = zf::Json{empresa, 0, productos, sucursales, ini + "T00:00:00", fin + "T00:00:00", false,
                                                true, true, 16.0, false, 0.0}.dump();
            const std::string valida = zf::Json{empresa, productos, sucursales, ini + "T00:00:00", fin + "T00:00:00"}.dump();
            // An untimed first call, so that one-time work, such as filling caches, does not fall
            // into the first round.
            line.result("TdmCompras.obtenerCedulaCosto", cedula);
            // True only when the reply carries a result, so an error reply is not taken for a
            // completed call.
            auto rpcCedula = [&] { return line.call("TdmCompras.obtenerCedulaCosto", cedula).find("\"result\"") != std::string::npos; };
            // Fourteen statements one after another, each its own round trip: two here, five for
            // each of the two months, and two at the end.
            auto directCedula = [&] {
                run(c.get(), s.ajustes, {e, "2026", S});
                run(c.get(), s.ventas, {e, P, S, ini, fin, "JARR"});
                // The previous month first, then the month asked for, with the line query run once
                // per kind.
                for (const auto& [a, b] : {std::pair{aini, afin}, std::pair{ini, fin}}) {
                    for (const char* k : {"C", "I", "F"}) run(c.get(), s.lineas, {e, P, S, a, b, k});
                    run(c.get(), s.otrosCargos, {e, P, S, a, b});
                    run(c.get(), s.inventario, {e, P, S, a, b});
                }
                // March's inventory is read a second time here, after the one in the loop, which
                // makes three inventory queries in all.
                run(c.get(), s.inventario, {e, P, S, ini, fin});
                run(c.get(), s.detalleCompras, {e, P, S, ini, fin});
                return true;
            };
            interleaved("obtenerCedulaCosto × " + std::to_string(n) + " sucursales", o.calls, o.rounds, rpcCedula, directCedula);
            line.result("TdmCompras.validaCedulaCosto", valida);
            auto rpcValida = [&] { return line.call("TdmCompras.validaCedulaCosto", valida).find("\"result\"") != std::string::npos; };
            auto directValida = [&] {
                // Closings and readings are looked up by the last day alone; only the costs take
                // the whole range.
                run(c.get(), s.cierres, {e, S, fin});
                run(c.get(), s.lecturas, {e, P, S, fin});
                run(c.get(), s.costos, {e, P, S, ini, fin});
                return true;
            };
            interleaved("validaCedulaCosto × " + std::to_string(n) + " sucursales", o.calls, o.rounds, rpcValida, directValida);
        }
        return 0;
    } catch (const std::exception& e) {
        // A failing direct statement also ends here with the database's message, since run()
        // throws it.
        std::fprintf(stderr, "zfbench-cedula: %s\n", e.what());
        return 1;
    }
}
