// zfbench-informediario: the daily report of a company of 20 branches with a month of settlements (300 a
// day) and two years of receivable movements through TdmInformeDiario.ObtenerInformeDiario, beside the
// statements of its blocks sent straight through libpq; rounds interleaved, reported as a ratio.
#include <libpq-fe.h>

#include <algorithm>
#include <cstdlib>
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

using zf::bench::exec;
using zf::bench::Line;
using zf::bench::timed;

// calls is how many times each side runs within one timing; the printed times are divided by it.
struct Options {
    std::string host = "127.0.0.1", port = "2110", user, password, conninfo;
    int calls = 20, rounds = 5;
};

// The report covers 2021-03-01 to 2021-03-31, which at 300 settlements a day makes 9300 in total.
// The dates are spliced into the seed and also sent as parameters, so both must remain in ISO
// form.
constexpr int Empresa = 9204, Sucursales = 20;
const char* Inicio = "2021-03-01";
const char* Dia = "2021-03-31";

// March 2021: 300 settlements a day spread over the branches, each with a fuel line, a sale note (a
// credit, debit or jarreo one), an other-product line, a transferred payment and its deposit; daily
// readings of the three fuels and a delivery note a day per branch; 400 customers with two years of
// movements (five a customer a week) and a month of charges and credits.
void seed(PGconn* c) {
    const std::string e = std::to_string(Empresa);
    // Clears the company's earlier data. Delivery lines go before their notes, and customers after
    // the documents and movements that name them.
    for (const char* t : {"liquidaciones", "depositos", "sucursales", "productos", "pagos_conceptos", "inventarios",
                          "remisiones_compras_det", "remisiones_compras", "documentos_cxc", "documentos_movtos",
                          "clientes", "tipos_cartera", "configuracion_informe_diario"})
        exec(c, std::string("delete from ") + t + " where empresa_id = " + e);
    // Branches are 520101 to 520120.
    exec(c, "insert into sucursales (sucursal_id, empresa_id, clave, nombre) select 520100 + n, " + e +
                ", n, 'SUCURSAL ' || n from generate_series(1, " + std::to_string(Sucursales) + ") n");
    exec(c, "insert into productos (producto_id, empresa_id, clave, descripcion, estatus) values (520101, " + e +
                ", 1, 'MAGNA', 'AC'), (520102, " + e + ", 2, 'PREMIUM', 'AC'), (520103, " + e + ", 3, 'DIESEL', 'AC')");
    exec(c, "insert into pagos_conceptos (pago_concepto_id, empresa_id, clave, descripcion, condicion_pago, estatus)"
            " values (520101, " + e + ", 1, 'JARREO', 'JARR', 'AC'), (520102, " + e + ", 2, 'CREDITO', 'CRED', 'AC')");
    // The third type has no row in the report's configuration, so customers under it belong to
    // neither credit nor debit.
    exec(c, "insert into tipos_cartera (tipo_cartera_id, empresa_id, clave, descripcion, estatus) values (520101, " + e +
                ", 1, 'CREDITO', 'AC'), (520102, " + e + ", 2, 'DEBITO', 'AC'), (520103, " + e + ", 3, 'OTRO', 'AC')");
    // An id here has no meaning without its tipo: 520101 is a portfolio type under 'C' and a
    // payment concept under 'EJR'. The last two ids are the credit concepts used by the receivable
    // documents below.
    exec(c, "insert into configuracion_informe_diario (id, empresa_id, tipo) values (520101, " + e + ", 'C'), (520102, " +
                e + ", 'D'), (520101, " + e + ", 'EJR'), (520190, " + e + ", 'OCA'), (520191, " + e + ", 'OAB')");
    // Customers rotate through the three portfolio types: n = 1 gets 520102, n = 2 gets 520103 and
    // n = 3 gets 520101.
    exec(c, "insert into clientes (cliente_id, empresa_id, clave, razon_social, tipo_cartera_id, estatus) select 5200000 + n, " +
                e + ", n, 'CLIENTE ' || n, 520101 + n % 3, 'AC' from generate_series(1, 400) n");
    // A work table with one row for each settlement, from which the headers, lines and deposits
    // are all drawn, so ids, branches and dates agree between them. Ids run from 53000001 to
    // 53009300. Branches come from n % 20: n = 1 falls in 520102 and n = 20 in 520101, which gives
    // each branch 15 settlements a day.
    exec(c, R"(
        create temporary table bench_liq as
        select 53000000 + row_number() over () as id, 520101 + n % )" + std::to_string(Sucursales) +
                R"( as sucursal, d::date as fecha, n
          from generate_series(')" + Inicio + "'::date, '" + Dia + R"('::date, '1 day') d, generate_series(1, 300) n)");
    exec(c, "insert into liquidaciones (liquidacion_id, empresa_id, sucursal_id, fecha, estatus, serv_magna, serv_premium,"
            " serv_diesel, serv_otros) select id, " + e + ", sucursal, fecha, 'APL', 3, 2, 1, 1 from bench_liq");
    // The values for the six columns named in cols, in the same order. cols leaves its parenthesis
    // open and each insert adds its own columns and closes it, so a change in one of the two needs
    // the same change in the other.
    const std::string lineas = " select id, 1, " + e + ", sucursal, fecha, 'APL'";
    const std::string cols = " (liquidacion_id, renglon, empresa_id, sucursal_id, fecha, estatus";
    // The tax is the part contained in the amount at 16 %: 2000 - 2000 / 1.16 = 275.86. The
    // inserts below follow the same rule, with 32 in 232 and 13.79 in 100.
    exec(c, "insert into liquidaciones_productos" + cols + ", producto_id, litros_despachados, importe, iva)" + lineas +
                ", 520101 + n % 3, 100, 2000, 275.86 from bench_liq");
    exec(c, "insert into liquidaciones_otros_productos" + cols + ", otro_producto_id, cantidad, importe, iva)" + lineas +
                ", 1, 2, 232, 32 from bench_liq");
    // One note in four is a jarreo, 75 of the 300 of a day, and the rest are credit. As n stops at
    // 300, the buyers are customers 5200002 to 5200301.
    exec(c, "insert into liquidaciones_ventas" + cols + ", producto_id, litros, importe, fac_iva, cliente_id, condicion_pago)" +
                lineas + ", 520101 + n % 3, 5, 100, 13.79, 5200001 + n % 400, case when n % 4 = 0 then 'JARR' else 'CRED' end"
                " from bench_liq");
    exec(c, "insert into liquidaciones_pagos" + cols + ", importe, traspasable, traspasado)" + lineas +
                ", 1800, true, true from bench_liq");
    exec(c, "insert into depositos (empresa_id, sucursal_id, fecha_operacion, importe, estatus, liquidacion_id, renglon)"
            " select " + e + ", sucursal, fecha, 1800, 'APL', id, 1 from bench_liq");
    // Everything drawn from the work table is in place by now.
    exec(c, "drop table bench_liq");
    // Starts a day before the month because the stock at the start of the period is read from the
    // eve, 2021-02-28. That makes 32 days for 20 branches and 3 fuels, or 1920 rows.
    exec(c, "insert into inventarios (empresa_id, sucursal_id, producto_id, fecha, cantidad, estatus) select " + e +
                ", 520100 + s, 520100 + p, d::date, 10000, 'AC' from generate_series(1, " + std::to_string(Sucursales) +
                ") s, generate_series(1, 3) p, generate_series('2021-02-28'::date, '" + Dia + "'::date, '1 day') d");
    // One delivery a day for each branch, 620 in the month.
    exec(c, "insert into remisiones_compras (remision_id, empresa_id, sucursal_id, fecha_entrega, estatus) select 5200000 + "
            "row_number() over (), " + e + ", 520100 + s, d::date, 'REL' from generate_series(1, " +
                std::to_string(Sucursales) + ") s, generate_series('" + Inicio + "'::date, '" + Dia + "'::date, '1 day') d");
    // Reads the notes back to copy their ids and branches, so it has to come after them. The fuel
    // rotates with the id of the note.
    exec(c, "insert into remisiones_compras_det (remision_id, renglon, empresa_id, sucursal_id, producto_id, tipo_concepto,"
            " litros) select remision_id, 1, empresa_id, sucursal_id, 520101 + remision_id % 3, 'P', 20000"
            " from remisiones_compras where empresa_id = " + e);
    // The day of the year plus n, modulo 7, lets through five days in seven and shifts the two
    // idle days from one customer to the next. Over two years that is about 209000 rows. Even
    // customers have only charges of 500 and odd ones only credits of 300.
    exec(c, "insert into documentos_movtos (empresa_id, cliente_id, fecha, fecha_documento, cargos, abonos) select " + e +
                ", 5200000 + n, d::date, d::date, case when n % 2 = 0 then 500 else 0 end,"
                " case when n % 2 = 1 then 300 else 0 end"
                " from generate_series(1, 400) n, generate_series('2019-04-01'::date, '" + Dia + "'::date, '1 day') d"
                " where (extract(doy from d)::integer + n) % 7 < 5");
    // Type goes by parity and origin by n % 3, so the pairs repeat every six customers: 6 is 'C'
    // from 'CAJA', 4 is 'C' from 'CXC', 1 is 'A' from 'CXC' and 5 is 'A' from 'IMP'. Customers
    // like 2 and 3 match none of the four conditions at the end of bloques, so their rows are read
    // and discarded.
    exec(c, "insert into documentos_cxc (empresa_id, cliente_id, fecha, tipo, estatus_origen, estatus, docto_actual,"
            " concepto_credito_id, importe, saldo) select " + e + ", 5200000 + n, d::date, case when n % 2 = 0 then 'C' else 'A' end,"
            " case when n % 3 = 0 then 'CAJA' when n % 3 = 1 then 'CXC' else 'IMP' end, 'IMP', 'S',"
            " 520190 + n % 2, 100, 0 from generate_series(1, 400) n, generate_series('" + std::string(Inicio) +
                "'::date, '" + Dia + "'::date, '1 day') d");
    // The system catalogs are not the role's to analyze: their warnings are left unsaid.
    exec(c, "set client_min_messages = error; analyze; reset client_min_messages");
}

// The company, the first day and the day, typed so that a statement may leave one unused.
bool run(PGconn* c, const std::string& sql, const std::vector<std::string>& params) {
    // The pointers borrow from params, which the caller keeps alive during the call.
    std::vector<const char*> v;
    for (const auto& p : params) v.push_back(p.c_str());
    // The type ids of integer and date, one for each parameter. params must hold exactly three
    // values, as the server is told the type of each. Without them it could not infer $2 or $3 in
    // a statement that mentions only $1, such as the product list.
    const Oid tipos[] = {23, 1082, 1082};
    PGresult* r = PQexecParams(c, sql.c_str(), int(v.size()), tipos, v.data(), nullptr, nullptr, 0);
    bool ok = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
    PQclear(r);
    // A failure is reported as false and its text is dropped; the caller combines the results.
    return ok;
}

// The sums every block reads, as plain statements over the company ($1), the first day ($2) and the day
// ($3), each the grouping of one step; with the jarreo and portfolio lookups of the report.
std::vector<std::string> bloques() {
    // A condition on the sale note, which must have the alias v in the statement that takes it.
    // With the seeded configuration it holds for 'JARR' and not for 'CRED'.
    const std::string jarreo = "exists (select 1 from configuracion_informe_diario cj join pagos_conceptos pc on "
                               "pc.empresa_id = cj.empresa_id and pc.pago_concepto_id = cj.id where cj.empresa_id = $1 "
                               "and cj.tipo = 'EJR' and pc.condicion_pago = v.condicion_pago)";
    // An inner join, so sales to customers outside types 'C' and 'D' drop out of the sums. It also
    // expects the alias v.
    const std::string cartera = "join clientes cl on cl.cliente_id = v.cliente_id join configuracion_informe_diario k "
                                "on k.empresa_id = $1 and k.tipo in ('C', 'D') and k.id = cl.tipo_cartera_id";
    std::vector<std::string> s;
    // The same six statements run twice, from the day to the day and then from the first day to
    // the day, which gives 12 of the 27 in the list.
    for (const char* desde : {"$3", "$2"}) {
        const std::string fechas = std::string(" between ") + desde + "::date and $3::date";
        s.push_back("select producto_id, clave, descripcion from productos where empresa_id = $1");
        // Credit and debit sales by fuel, without the jarreos; these are summed on their own two
        // statements further down.
        s.push_back("select v.producto_id, k.tipo, sum(v.litros), sum(v.importe) from liquidaciones_ventas v " + cartera +
                    " where v.empresa_id = $1 and v.estatus = 'APL' and v.fecha" + fechas + " and not " + jarreo +
                    " group by 1, 2");
        s.push_back("select producto_id, sum(litros_despachados), sum(importe) from liquidaciones_productos "
                    "where empresa_id = $1 and estatus = 'APL' and fecha" + fechas + " group by 1");
        s.push_back("select v.producto_id, sum(v.litros), sum(v.importe) from liquidaciones_ventas v where v.empresa_id = $1"
                    " and v.estatus = 'APL' and v.fecha" + fechas + " and " + jarreo + " group by 1");
        s.push_back("select sum(importe) from liquidaciones_otros_productos where empresa_id = $1 and estatus = 'APL'"
                    " and fecha" + fechas);
        s.push_back("select sum(serv_magna), sum(serv_premium), sum(serv_diesel), sum(serv_otros) from liquidaciones"
                    " where empresa_id = $1 and estatus = 'APL' and fecha" + fechas);
    }
    // From here on, one pass over the period gives both figures: the filter keeps the day's part
    // and the plain sum takes the whole period.
    const std::string periodo = " between $2::date and $3::date";
    s.push_back("select sum(importe) filter (where fecha = $3), sum(importe) from liquidaciones_productos"
                " where empresa_id = $1 and estatus = 'APL' and fecha" + periodo);
    s.push_back("select sum(v.importe) filter (where v.fecha = $3), sum(v.importe) from liquidaciones_ventas v"
                " where v.empresa_id = $1 and v.estatus = 'APL' and v.fecha" + periodo + " and " + jarreo);
    s.push_back("select sum(importe) filter (where fecha = $3), sum(importe) from liquidaciones_otros_productos"
                " where empresa_id = $1 and estatus = 'APL' and fecha" + periodo);
    s.push_back("select k.tipo, sum(v.importe) filter (where v.fecha = $3), sum(v.importe) from liquidaciones_ventas v " +
                cartera + " where v.empresa_id = $1 and v.estatus = 'APL' and v.fecha" + periodo + " and not " + jarreo +
                " group by 1");
    // Counts only deposits without a settlement. Every seeded deposit has one, so the rows are
    // scanned and both sums come back null.
    s.push_back("select sum(importe) filter (where fecha_operacion = $3), sum(importe) from depositos where empresa_id = $1"
                " and estatus = 'APL' and coalesce(liquidacion_id, 0) = 0 and fecha_operacion" + periodo);
    s.push_back("select sum(importe) filter (where fecha = $3), sum(importe) from liquidaciones_pagos where empresa_id = $1"
                " and estatus = 'APL' and traspasado and fecha" + periodo);
    // Opening stock is the reading of the day before: 2021-03-30 for the day and 2021-02-28 for
    // the period. Only those two dates are read.
    s.push_back("select p.descripcion, sum(i.cantidad) filter (where i.fecha = $3::date - 1), sum(i.cantidad) filter"
                " (where i.fecha = $2::date - 1) from inventarios i join productos p on p.producto_id = i.producto_id"
                " where i.empresa_id = $1 and i.estatus = 'AC' and i.fecha in ($2::date - 1, $3::date - 1) group by 1");
    // The delivery date and status are on the note and the litres on its lines, hence the join by
    // company and note.
    s.push_back("select p.descripcion, sum(d.litros) filter (where r.fecha_entrega = $3), sum(d.litros)"
                " from remisiones_compras_det d join remisiones_compras r on r.empresa_id = d.empresa_id and"
                " r.remision_id = d.remision_id join productos p on p.producto_id = d.producto_id where d.empresa_id = $1"
                " and d.tipo_concepto = 'P' and r.estatus = 'REL' and r.fecha_entrega" + periodo + " group by 1");
    s.push_back("select p.descripcion, sum(lp.litros_despachados) filter (where lp.fecha = $3), sum(lp.litros_despachados)"
                " from liquidaciones_productos lp join productos p on p.producto_id = lp.producto_id where lp.empresa_id = $1"
                " and lp.estatus = 'APL' and lp.fecha" + periodo + " group by 1");
    // Closing stock, read on the day itself rather than on its eve.
    s.push_back("select p.descripcion, sum(i.cantidad) from inventarios i join productos p on p.producto_id = i.producto_id"
                " where i.empresa_id = $1 and i.estatus = 'AC' and i.fecha = $3 group by 1");
    // A left join, unlike the one in cartera: customers outside both types stay, gathered under a
    // null type. It expects clientes under the alias c.
    const std::string tipos = " left join configuracion_informe_diario k on k.empresa_id = $1 and k.tipo in ('C', 'D')"
                              " and k.id = c.tipo_cartera_id";
    // Balances before the day and before the first of its month. There is no lower date limit, so
    // the whole two years of movements are summed, which makes this the statement with the most
    // rows to read.
    s.push_back("select k.tipo, sum(m.cargos - m.abonos) filter (where m.fecha_documento < $3), sum(m.cargos - m.abonos)"
                " filter (where m.fecha_documento < date_trunc('month', $3::date)::date) from documentos_movtos m"
                " join clientes c on c.cliente_id = m.cliente_id" + tipos +
                " where m.empresa_id = $1 and m.fecha_documento < $3 group by 1");
    // Four separate sums that may overlap: an 'A' document from 'CXC' counts in both the third and
    // the fourth.
    for (const char* condicion : {"d.estatus_origen in ('CAJA', 'AJUSTE') and d.tipo = 'C'",
                                  "d.estatus_origen = 'CXC' and d.tipo = 'C'", "d.estatus_origen in ('CXC', 'IMP') and d.tipo = 'A'",
                                  "d.estatus_origen = 'CXC' and d.tipo = 'A'"})
        s.push_back(std::string("select k.tipo, sum(d.importe) filter (where d.fecha = $3), sum(d.importe)"
                                " from documentos_cxc d join clientes c on c.cliente_id = d.cliente_id") + tipos +
                    " where d.empresa_id = $1 and d.estatus <> 'CAN' and " + condicion +
                    " and d.fecha between date_trunc('month', $3::date)::date and $3 group by 1");
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!zf::bench::readOptions(argc, argv, zf::bench::roundSetters(o))) return 2;
    // Each time is divided by calls when printed, so it cannot be less than 1.
    o.calls = std::max(1, o.calls);
    try {
        std::shared_ptr<PGconn> c = zf::bench::connect(o.conninfo);
        // The data must be in place before the first report is asked for.
        seed(c.get());
        Line line(o.host, o.port, o.user, o.password);
        PGresult* u = PQexec(c.get(), "select usuario_id from usuarios where clave = 'SUPERUSER'");
        // Falls back to user 1 when there is no such row. The text belongs to the result, so it is
        // converted before PQclear.
        const int superusuario = PQntuples(u) ? std::atoi(PQgetvalue(u, 0, 0)) : 1;
        PQclear(u);
        const std::string informe = zf::Json{Empresa, 0, superusuario, "ZF", std::string(Inicio) + "T00:00:00",
                                             std::string(Dia) + "T00:00:00", false, false}.dump();
        // An untimed first call. It stops the run with the start of the reply if the report fails,
        // and it spares the first round the cost of a cold start.
        const std::string reply = line.call("TdmInformeDiario.ObtenerInformeDiario", informe);
        if (reply.find("\"result\"") == std::string::npos) throw std::runtime_error(reply.substr(0, 300));
        // Inside the timings only the presence of a result is checked; the reply is not parsed.
        auto rpc = [&] {
            return line.call("TdmInformeDiario.ObtenerInformeDiario", informe).find("\"result\"") != std::string::npos;
        };
        // The SQL is assembled once, so the rounds time only its execution.
        const std::vector<std::string> sentencias = bloques();
        // In the order of $1, $2 and $3.
        const std::vector<std::string> p = {std::to_string(Empresa), Inicio, Dia};
        auto directo = [&] {
            bool ok = true;
            // run stands to the left of the && so that it is called even after a failure; the
            // other way round, one error would skip the remaining statements and shorten the time.
            for (const auto& s : sentencias) ok = run(c.get(), s, p) && ok;
            return ok;
        };
        std::printf("informe diario: %d sucursales, un mes de 300 liquidaciones diarias, dos años de movimientos de"
                    " cartera, %d llamadas, %d rondas\n", Sucursales, o.calls, o.rounds);
        std::vector<double> ratios;
        for (int round = 0; round < o.rounds; ++round) {
            // Both sides run the same number of calls, one after the other within the round. Each
            // time is the total for all the calls, so their ratio needs no division.
            double tr = timed(o.calls, rpc), td = timed(o.calls, directo);
            ratios.push_back(tr / td);
            std::printf("ronda %d: ObtenerInformeDiario %.3f ms, libpq %.3f ms, razón %.2f\n", round + 1,
                        1000.0 * tr / o.calls, 1000.0 * td / o.calls, ratios.back());
        }
        // After sorting, index size / 2 is the median: the third of five rounds. One round
        // disturbed by other work on the machine does not move it much.
        std::sort(ratios.begin(), ratios.end());
        std::printf("ObtenerInformeDiario/libpq (mediana de las rondas): %.2f\n", ratios[ratios.size() / 2]);
        return 0;
    } catch (const std::exception& ex) {
        std::fprintf(stderr, "zfbench-informediario: %s\n", ex.what());
        return 1;
    }
}
