// zfbench-cortes: the cash cut of a branch-day of 300 settlements in two years of history through
// TdmCorteCaja.AplicaCorte beside the same six updates straight through libpq, and the day cut report
// with its accumulated block for 20 branches over a month through TdmCortes.ObtenerCorte beside a plain
// GROUP BY and UNION ALL of the same figures; rounds interleaved, each reported as a ratio of the times.
#include <libpq-fe.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "line.h"
#include "options.h"
#include "rounds.h"

namespace {

using zf::bench::interleaved;
using zf::bench::exec;
using zf::bench::Line;
using zf::bench::run;

struct Options {
    std::string host = "127.0.0.1", port = "2110", user, password, conninfo;
    int calls = 50, rounds = 5;
};

// The fixed ids tie the file together: branches are 710100 + n, so 710101 to 710120, and Corte is
// the row of corte_caja that both sides of the first measure mark as applied.
constexpr int Empresa = 9102, Sucursales = 20, Corte = 710100;
// The day is used as the date of the cut, as the day with 300 extra settlements and as the end of
// the report's period, so these move together.
const char* Dia = "2021-03-10";

// Two years of four settlements a day in each of 20 branches, and 300 on the cut's day of branch 1; every
// settlement has one line of each kind and a deposit.
void seed(PGconn* c) {
    const std::string e = std::to_string(Empresa);
    // Settlements and deposits go before the branches and products they refer to. The table names
    // are joined into the text because a statement parameter cannot stand for an identifier.
    for (const char* t : {"liquidaciones", "depositos", "corte_caja", "sucursales", "productos", "productos_otros",
                          "pagos_tipos", "parametros"})
        exec(c, std::string("delete from ") + t + " where empresa_id = " + e);
    exec(c, "insert into sucursales (sucursal_id, empresa_id, clave, nombre) select 710100 + n, " + e +
                ", n, 'SUCURSAL ' || n from generate_series(1, " + std::to_string(Sucursales) + ") n");
    exec(c, "insert into productos (producto_id, empresa_id, clave, descripcion) values (710101, " + e +
                ", 1, 'MAGNA'), (710102, " + e + ", 2, 'PREMIUM')");
    exec(c, "insert into productos_otros (otro_producto_id, empresa_id, clave, descripcion) values (710101, " + e +
                ", 1, 'ACEITE')");
    exec(c, "insert into pagos_tipos (pago_tipo_id, empresa_id, clave, descripcion) values (9102, " + e +
                ", 1, 'EFECTIVO')");
    // The value 'JARR' is the payment condition given below to every third sales note, and the one
    // the direct report passes as $5; the three have to agree.
    exec(c, "insert into parametros (empresa_id, modulo_id, clave, tipo, valor) values (" + e +
                ", 'LIQ', 'JARR', 'EMPRESA', 'JARR')");
    exec(c, "insert into corte_caja (corte_caja_id, empresa_id, sucursal_id, fecha) values (" +
                std::to_string(Corte) + ", " + e + ", 710101, '" + Dia + "')");
    // The history runs over 752 days, so 20 branches × 4 settlements give 60,160 rows with ids
    // from 71000001 to 71060160. The extra 300 start at 72000001 and cannot collide with them.
    // They come on top of the usual four, so branch 710101 has 304 settlements on the cut's day.
    // The table is temporary and seen by this connection alone, so the inserts that read it must
    // use the same one.
    exec(c, R"(
        create temporary table bench_liq as
        select 71000000 + row_number() over () as id, s as sucursal, d::date as fecha, n
          from generate_series(710101, 710100 + )" + std::to_string(Sucursales) + R"() s,
               generate_series('2019-03-11'::date, '2021-03-31'::date, '1 day') d, generate_series(1, 4) n
        union all
        select 72000000 + n, 710101, ')" + Dia + R"('::date, n from generate_series(1, 300) n)");
    exec(c, "insert into liquidaciones (liquidacion_id, empresa_id, sucursal_id, turno_id, fecha, estatus, corte_aplicado)"
            " select id, " + e + ", sucursal, 1 + n % 2, fecha, 'APL', 'NO' from bench_liq");
    // This opening of the select list and the column list below are shared by the four line tables
    // and must match position by position. cols leaves its parenthesis open so that each insert
    // can add its own columns and close it. Every line has renglon 1, as a settlement has one line
    // in each table.
    const std::string lineas = " select id, 1, " + e + ", sucursal, 1 + n % 2, fecha, 'APL', 'NO'";
    const std::string cols = " (liquidacion_id, renglon, empresa_id, sucursal_id, turno_id, fecha, estatus, corte_aplicado";
    // Even n takes product 710101 and odd n 710102; the amount is 100 litres at 20, or 2,000, the
    // same as the payment and the deposit of the settlement.
    exec(c, "insert into liquidaciones_productos" + cols + ", producto_id, litros_despachados, precio, importe)" + lineas +
                ", 710101 + n % 2, 100, 20, 2000 from bench_liq");
    exec(c, "insert into liquidaciones_otros_productos" + cols + ", otro_producto_id, cantidad, precio, importe)" +
                lineas + ", 710101, 2, 10, 20 from bench_liq");
    exec(c, "insert into liquidaciones_pagos" + cols + ", pago_tipo_id, importe)" + lineas +
                ", 9102, 2000 from bench_liq");
    // Of the usual four notes of a branch-day the third is 'JARR' and the others 'CRED'; among the
    // 300 extra ones 100 are 'JARR'. No customer is given, so cliente_id is left to the column's
    // default.
    exec(c, "insert into liquidaciones_ventas" + cols +
                ", tipo_captura, producto_id, litros, precio, importe, condicion_pago)" + lineas +
                ", '1', 710101, 5, 20, 100, case when n % 3 = 0 then 'JARR' else 'CRED' end from bench_liq");
    exec(c, "insert into depositos (empresa_id, sucursal_id, fecha_operacion, importe, estatus) select " + e +
                ", sucursal, fecha, 2000, 'IMP' from bench_liq");
    // The connection goes on to run the measures, so the table would otherwise last until the end
    // of the program; dropped here, it is also left out of the analyze that follows.
    exec(c, "drop table bench_liq");
    // The system catalogs are not the role's to analyze: their warnings are left unsaid.
    exec(c, "set client_min_messages = error; analyze; reset client_min_messages");
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!zf::bench::readOptions(argc, argv, zf::bench::roundSetters(o))) return 2;
    // At least one call is made per measure, even when the command line asks for 0.
    o.calls = std::max(1, o.calls);
    try {
        std::shared_ptr<PGconn> c = zf::bench::connect(o.conninfo);
        seed(c.get());
        Line line(o.host, o.port, o.user, o.password);
        const std::string e = std::to_string(Empresa), s = "710101", corte = std::to_string(Corte);

        const std::string aplica = zf::Json{Empresa, 710101, Corte, std::string(Dia) + "T00:00:00", 1}.dump();
        auto rpcAplica = [&] { return line.call("TdmCorteCaja.AplicaCorte", aplica).find("\"result\"") != std::string::npos; };
        // The updates do not filter on corte_aplicado, so a repeated call finds the same rows and
        // writes the same values again. That lets the cut be timed many times over without seeding
        // between calls.
        auto directAplica = [&] {
            const std::vector<std::string> p = {e, s, corte, Dia};
            bool ok = run(c.get(), "begin", {});
            for (const char* t : {"liquidaciones", "liquidaciones_otros_productos", "liquidaciones_pagos",
                                  "liquidaciones_productos"}) {
                std::string sql = std::string("update ") + t + " set corte_caja_id = $3, corte_aplicado = 'SI'"
                                  " where empresa_id = $1 and sucursal_id = $2 and fecha = $4::date";
                // Once a statement fails, ok stays false and the remaining updates are skipped;
                // PostgreSQL would refuse them anyway until the transaction ends.
                ok = ok && run(c.get(), sql.c_str(), p);
            }
            ok = ok && run(c.get(), R"(
                update liquidaciones_ventas set corte_caja_id = $3, corte_aplicado = 'SI', estatuscxc = 'PTR',
                       estatusdocto = 'APL'
                 where empresa_id = $1 and sucursal_id = $2 and fecha = $4::date)", p);
            ok = ok && run(c.get(), R"(
                update depositos set corte_caja_id = $3, corte_aplicado = 'SI'
                 where empresa_id = $1 and sucursal_id = $2 and fecha_operacion = $4::date)", p);
            // This statement uses three placeholders and gets a list of its own, because
            // PostgreSQL rejects a call that supplies more parameters than the statement has.
            ok = ok && run(c.get(), "update corte_caja set estatus = 'APL' where empresa_id = $1 and sucursal_id = $2"
                                    " and corte_caja_id = $3::integer", {e, s, corte});
            // The commit stands before ok so that it is sent even after a failed update; the
            // connection would otherwise stay in the aborted transaction and spoil the next call.
            // PostgreSQL answers such a commit by rolling back without an error, which is why ok
            // must still be tested.
            return run(c.get(), "commit", {}) && ok;
        };
        std::printf("corte de caja: 300 liquidaciones del día en dos años de historia, %d llamadas, %d rondas\n",
                    o.calls, o.rounds);
        interleaved("AplicaCorte", o.calls, o.rounds, rpcAplica, directAplica);

        std::string lista;
        // Builds "710101,710102,...,710120". The RPC receives it as it is, and the direct query
        // puts braces around it to make an array literal for $2.
        for (int i = 1; i <= Sucursales; ++i) lista += (i > 1 ? "," : "") + std::to_string(710100 + i);
        const std::string obtener = zf::Json{Empresa, lista, std::string(Dia) + "T00:00:00", 0, false, true}.dump();
        auto rpcCorte = [&] { return line.call("TdmCortes.ObtenerCorte", obtener).find("\"result\"") != std::string::npos; };
        // The report's figures: fuels and other products by description and price, payments by type, and the
        // credit and jarreo notes by product description, price and the customer's portfolio type; each split
        // by whether the line is of the cut's day, on the report's filters.
        auto directCorte = [&] {
            // Grouping by fecha = $3 splits each figure into a row for the day and one for the
            // days before it, from 1 March; the accumulated figure is their sum. For branch
            // 710102, MAGNA comes from the settlements with n 2 and 4: 200 litres on the day and 9
            // × 200 = 1,800 before it. The first select names the columns, and its casts give a
            // type to the bare nulls of the others. The left joins of the last part keep notes
            // that have no customer.
            return run(c.get(), R"(
                select lp.sucursal_id, lp.fecha = $3 as hoy, min(lp.producto_id) as id, p.descripcion::text as descripcion,
                       lp.precio::numeric as precio, null::text as condicion, null::text as cartera,
                       sum(lp.litros_despachados)::numeric as cantidad, sum(lp.importe) as importe
                  from liquidaciones_productos lp
                  join productos p on p.producto_id = lp.producto_id and p.empresa_id = $1
                 where lp.empresa_id = $1 and lp.sucursal_id = any($2::integer[]) and lp.fecha between $4 and $3
                   and lp.estatus = 'APL'
                 group by lp.sucursal_id, lp.fecha = $3, p.descripcion, lp.precio
                union all
                select lo.sucursal_id, lo.fecha = $3, min(lo.otro_producto_id), po.descripcion, lo.precio, null, null,
                       sum(lo.cantidad), sum(lo.importe)
                  from liquidaciones_otros_productos lo
                  join productos_otros po on po.otro_producto_id = lo.otro_producto_id and po.empresa_id = $1
                 where lo.empresa_id = $1 and lo.sucursal_id = any($2::integer[]) and lo.fecha between $4 and $3
                   and lo.estatus = 'APL'
                 group by lo.sucursal_id, lo.fecha = $3, po.descripcion, lo.precio
                union all
                select lg.sucursal_id, lg.fecha = $3, lg.pago_tipo_id, pt.descripcion, null, null, null, null,
                       sum(lg.importe)
                  from liquidaciones_pagos lg left join pagos_tipos pt on pt.pago_tipo_id = lg.pago_tipo_id
                 where lg.empresa_id = $1 and lg.sucursal_id = any($2::integer[]) and lg.fecha between $4 and $3
                   and lg.estatus = 'APL'
                 group by lg.sucursal_id, lg.fecha = $3, lg.pago_tipo_id, pt.descripcion
                union all
                select lv.sucursal_id, lv.fecha = $3, null, p.descripcion, lv.precio, lv.condicion_pago, tc.descripcion,
                       sum(lv.litros), sum(lv.importe)
                  from liquidaciones_ventas lv
                  left join productos p on p.producto_id = lv.producto_id
                  left join clientes c on c.cliente_id = lv.cliente_id
                  left join tipos_cartera tc on tc.tipo_cartera_id = c.tipo_cartera_id
                 where lv.empresa_id = $1 and lv.sucursal_id = any($2::integer[]) and lv.fecha between $4 and $3
                   and lv.estatus = 'APL' and lv.condicion_pago in ('CRED', $5)
                 group by lv.sucursal_id, lv.fecha = $3, p.descripcion, lv.precio, lv.condicion_pago, tc.descripcion)",
                       {e, "{" + lista + "}", Dia, "2021-03-01", "JARR"});
        };
        std::printf("corte del día con acumulado: %d sucursales, un mes, %d llamadas, %d rondas\n", Sucursales, o.calls,
                    o.rounds);
        // The direct report filters on estatus, which the direct cut leaves alone in the line
        // tables, so the marks that cut has written do not change the rows read here.
        interleaved("ObtenerCorte", o.calls, o.rounds, rpcCorte, directCorte);
        return 0;
    } catch (const std::exception& ex) {
        std::fprintf(stderr, "zfbench-cortes: %s\n", ex.what());
        return 1;
    }
}
