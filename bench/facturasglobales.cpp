// zfbench-facturasglobales: what a monthly global invoice is built from, through the RPC port beside the
// same aggregations straight through libpq: the month's settled and invoiced credit sums of a fuel
// (TdmSFacturasCxC.obtenerInfoFacturacionGlobal), one day's detail of a branch (obtenerDetalleFacturaGlobal)
// and the ticket list of one station's month in the stations core database (obtenerImportesFacturaGlobal);
// rounds interleaved, each reported as a ratio of the times.
#include <libpq-fe.h>

#include <algorithm>
#include <cstdio>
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

// Two databases take part: conninfo leads to the one with settlements and documents, coreconninfo
// to the one with the stations' tickets.
struct Options {
    std::string host = "127.0.0.1", port = "2110", user, password, conninfo, coreconninfo;
    int calls = 10, rounds = 5;
};

constexpr int Empresa = 9203, Sucursales = 20, Estacion = 7;
// The product id as text, for the statement parameters; the JSON parameters carry the same id as
// the number 420102, so both have to change together.
constexpr const char* Magna = "420102";

// March 2021 in 20 branches: 32 applied settlements a branch-day, each with one line per fuel (59,520
// product lines) and six credit sales (119,040), every third of them invoiced ('FAC'), another third with
// a receivable document still open.
void seed(PGconn* c) {
    const std::string e = std::to_string(Empresa);
    for (const char* t : {"liquidaciones", "documentos_cxc", "sucursales", "productos"})
        exec(c, std::string("delete from ") + t + " where empresa_id = " + e);
    exec(c, "insert into sucursales (sucursal_id, empresa_id, clave, nombre) select 420100 + n, " + e +
                ", n, 'SUCURSAL ' || n from generate_series(1, " + std::to_string(Sucursales) + ") n");
    exec(c, "insert into productos (producto_id, empresa_id, clave, descripcion) values (420101, " + e +
                ", 1, 'DIESEL'), (420102, " + e + ", 2, 'MAGNA'), (420103, " + e + ", 3, 'PREMIUM')");
    // 20 branches × 31 days × 32 settlements make 19,840 rows, numbered from 43000001. The table
    // belongs to this session, so the inserts that read it must run on the same connection.
    exec(c, R"(
        create temporary table bench_liq as
        select 43000000 + row_number() over () as id, s as sucursal, d::date as fecha, n
          from generate_series(420101, 420100 + )" + std::to_string(Sucursales) + R"() s,
               generate_series('2021-03-01'::date, '2021-03-31'::date, '1 day') d, generate_series(1, 32) n)");
    exec(c, "insert into liquidaciones (liquidacion_id, empresa_id, sucursal_id, turno_id, fecha, estatus)"
            " select id, " + e + ", sucursal, 1 + n % 3, fecha, 'APL' from bench_liq");
    // Line f is of product 420100 + f, priced at 20 + f, plus 0.5 when n is odd: MAGNA, f = 2,
    // sells at 22 or 22.5. The amounts use a fixed 21.5 per litre whatever the price, so importe
    // is not litres times precio.
    exec(c, "insert into liquidaciones_productos (liquidacion_id, renglon, empresa_id, sucursal_id, turno_id, fecha,"
            " producto_id, precio, litros_despachados, importe, iva, ieps, estatus)"
            " select id, f, " + e + ", sucursal, 1 + n % 3, fecha, 420100 + f, 20 + f + (n % 2) * 0.5,"
            " 300 + n, (300 + n) * 21.5, (300 + n) * 2.9655, (300 + n) * 0.35, 'APL'"
            " from bench_liq, generate_series(1, 3) f");
    // Note r is of product 420101 + r % 3 at 21 + r % 3, which is the price of that product's
    // settled line for the same n: r = 1 and r = 4 are MAGNA at 22 or 22.5. The daily detail
    // subtracts credit sales by product and price, so a price changed here and not above would no
    // longer match.
    exec(c, "insert into liquidaciones_ventas (liquidacion_id, renglon, empresa_id, sucursal_id, turno_id, fecha,"
            " producto_id, precio, litros, importe, fac_iva, fac_ieps, estatus, tipo_captura, condicion_pago)"
            " select id, r, " + e + ", sucursal, 1 + n % 3, fecha, 420101 + r % 3, 21 + r % 3 + (n % 2) * 0.5,"
            " 20 + r, (20 + r) * 21.5, (20 + r) * 2.9655, (20 + r) * 0.35, 'APL', '1', 'CRED'"
            " from bench_liq, generate_series(1, 6) r");
    // Notes 3 and 6 of a settlement get a 'FAC' document, 2 and 5 an 'IMP' one, and 1 and 4 none,
    // which makes 79,360 documents. Settlement id and renglon together point back to the sale.
    exec(c, "insert into documentos_cxc (empresa_id, sucursal_id, cliente_id, fecha, tipo, importe, saldo,"
            " liquidacion_id, renglon, estatus)"
            " select " + e + ", sucursal, 1, fecha, 'C', 500, 500, id, r, case when r % 3 = 0 then 'FAC' else 'IMP' end"
            " from bench_liq, generate_series(1, 6) r where r % 3 <> 1");
    exec(c, "drop table bench_liq");
    // The system catalogs are not the role's to analyze: their warnings are left unsaid.
    exec(c, "set client_min_messages = error; analyze; reset client_min_messages");
}

// 100,000 tickets of one station in March 2021, nine in ten of them for the global invoice, and the other
// stations' month beside them; the core database's own index on product and time.
void seedCore(PGconn* c) {
    exec(c, R"(
        create table if not exists ventas_es (
            venta_id serial primary key, estacion integer, fecha_hora timestamp, producto integer,
            importe numeric(15,2), cliente integer, impresion_ticket boolean, facturado boolean))");
    exec(c, "create index if not exists ventas_es_producto_fecha_idx on ventas_es (producto, fecha_hora)");
    // This empties the table for every station, not just the one measured, so --coreconninfo must
    // lead to a database whose ventas_es may be lost.
    exec(c, "truncate ventas_es");
    // One ticket every 26 seconds puts the last at 02:13:20 on 31 March, still inside the month;
    // at 27 seconds the series would run into April. No two tickets share a time, so their order
    // by fecha_hora is fixed. Every tenth ticket has customer 2, every fourth is printed and every
    // eighth is also invoiced.
    exec(c, R"(
        insert into ventas_es (estacion, fecha_hora, producto, importe, cliente, impresion_ticket, facturado)
        select )" + std::to_string(Estacion) + R"(, '2021-03-01'::timestamp + n * interval '26 seconds', 2,
               100 + (n % 977) * 0.37, case when n % 10 = 0 then 2 else 1 end, n % 4 = 0, n % 8 = 0
          from generate_series(1, 100000) n)");
    // These rows belong to stations 8 to 12, never to station 7. Half of them are of product 2, so
    // a search by product and time alone also meets tickets that the station filter has to
    // discard.
    exec(c, R"(
        insert into ventas_es (estacion, fecha_hora, producto, importe, cliente, impresion_ticket, facturado)
        select 8 + n % 5, '2021-03-01'::timestamp + n * interval '13 seconds', 2 + n % 2, 250, 1, false, false
          from generate_series(1, 100000) n)");
    exec(c, "analyze ventas_es");
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    zf::bench::Setters setters = zf::bench::roundSetters(o);
    // Adds the one option that the common setters are not given here; it has to be in the map
    // before readOptions goes through the arguments. The lambda writes into o by reference.
    setters["--coreconninfo"] = [&](const std::string& v) { o.coreconninfo = v; };
    if (!zf::bench::readOptions(argc, argv, setters)) return 2;
    o.calls = std::max(1, o.calls);
    try {
        std::shared_ptr<PGconn> c = zf::bench::connect(o.conninfo), core = zf::bench::connect(o.coreconninfo);
        seed(c.get());
        seedCore(core.get());
        Line line(o.host, o.port, o.user, o.password);
        const std::string e = std::to_string(Empresa);
        auto ok = [&](const char* metodo, const std::string& params) {
            return line.call(std::string("TdmSFacturasCxC.") + metodo, params).find("\"result\"") != std::string::npos;
        };
        // Each reply once, so that a run that answers nothing is not timed.
        auto revisa = [&](const char* metodo, const std::string& params, const std::string& debe) {
            // The start of an unexpected reply goes into the exception, so the message printed on
            // exit shows what the server answered. debe is a piece of text that a useful reply has
            // to contain.
            std::string r = line.result(std::string("TdmSFacturasCxC.") + metodo, params);
            if (r.find(debe) == std::string::npos) throw std::runtime_error(std::string(metodo) + ": " + r.substr(0, 300));
        };

        // Company, product, month 3 and year 2021 are the same choice that the direct side states
        // as a product id and two timestamps.
        const std::string info = zf::Json{Empresa, 0, 420102, 3, 2021, 0, 0, 0, 0, 0, 0, 0, 0, 0}.dump();
        auto directInfo = [&] {
            // The fifth value is the branch; 0 makes the test $5 <= 0 true and so switches the
            // branch filter off, taking in all 20 branches.
            const std::vector<std::string> p = {e, Magna, "2021-03-01 00:00:00", "2021-03-31 23:59:59.999", "0"};
            // Two statements make up one measured call, and the second is sent only if the first
            // succeeds. coalesce turns a sum over no rows, which is null, into 0. The sales are
            // tested with exists rather than joined to their documents, so a sale with several
            // 'FAC' documents would still be added once.
            return run(c.get(), R"(
                select coalesce(sum(litros_despachados), 0), coalesce(sum(importe), 0), coalesce(sum(importe - iva), 0)
                  from liquidaciones_productos
                 where empresa_id = $1 and producto_id = $2 and fecha between $3 and $4 and estatus = 'APL'
                   and ($5::integer <= 0 or sucursal_id = $5::integer))", p) &&
                   run(c.get(), R"(
                select coalesce(sum(lv.litros), 0), coalesce(sum(lv.importe), 0), coalesce(sum(lv.importe - lv.fac_iva), 0)
                  from liquidaciones_ventas lv
                 where lv.empresa_id = $1 and lv.producto_id = $2 and lv.fecha between $3 and $4
                   and ($5::integer <= 0 or lv.sucursal_id = $5::integer)
                   and exists (select 1 from documentos_cxc d where d.empresa_id = $1 and d.estatus = 'FAC'
                                 and d.liquidacion_id = lv.liquidacion_id and d.renglon = lv.renglon))", p);
        };
        revisa("obtenerInfoFacturacionGlobal", info, "[");
        std::printf("cifras del mes: %d sucursales, 59,520 líneas de producto, 119,040 ventas a crédito, %d llamadas, "
                    "%d rondas\n", Sucursales, o.calls, o.rounds);
        interleaved("obtenerInfoFacturacionGlobal", o.calls, o.rounds, [&] { return ok("obtenerInfoFacturacionGlobal", info); },
                directInfo);

        const std::string detalle = zf::Json{Empresa, 420101, 420102, "2021-03-15T00:00:00"}.dump();
        auto directDetalle = [&] {
            // Both sides are summed by product and price before they are joined, so the join
            // cannot multiply rows, and the left join with coalesce keeps a price that had no
            // credit sales. For MAGNA at 22 the 16 settlements with even n give 5,072 litres;
            // their notes 1 and 4, of 21 and 24 litres, take off 16 × 45 = 720, which leaves
            // 4,352.
            return run(c.get(), R"(
                with p as (
                    select lp.producto_id, pr.descripcion, lp.precio, sum(lp.litros_despachados) as litros,
                           sum(lp.importe) as importe, sum(lp.iva) as iva, sum(lp.ieps) as ieps
                      from liquidaciones_productos lp join productos pr on pr.producto_id = lp.producto_id
                     where lp.empresa_id = $1 and lp.sucursal_id = $2 and lp.producto_id = $3 and lp.fecha = $4
                       and lp.estatus = 'APL'
                     group by lp.producto_id, pr.descripcion, lp.precio),
                v as (
                    select producto_id, precio, sum(litros) as litros, sum(importe) as importe, sum(fac_iva) as iva,
                           sum(fac_ieps) as ieps
                      from liquidaciones_ventas
                     where empresa_id = $1 and sucursal_id = $2 and producto_id = $3 and fecha = $4
                       and estatus = 'APL' and tipo_captura = '1'
                     group by producto_id, precio)
                select p.descripcion, p.precio, p.litros - coalesce(v.litros, 0), p.importe - coalesce(v.importe, 0),
                       p.iva - coalesce(v.iva, 0), p.ieps - coalesce(v.ieps, 0)
                  from p left join v on v.producto_id = p.producto_id and v.precio = p.precio
                 order by p.descripcion, p.precio)", {e, "420101", Magna, "2021-03-15"});
        };
        // The reply must name the product, so an empty detail stops the run before anything is
        // timed.
        revisa("obtenerDetalleFacturaGlobal", detalle, "MAGNA");
        std::printf("detalle de un día: una sucursal y un combustible, %d llamadas, %d rondas\n", o.calls, o.rounds);
        interleaved("obtenerDetalleFacturaGlobal", o.calls, o.rounds, [&] { return ok("obtenerDetalleFacturaGlobal", detalle); },
                directDetalle);

        // The amount below and the direct list are both taken from this fragment, so they cover
        // the same tickets; each caller adds its own select list in front. Of the station's
        // 100,000 tickets the filter leaves 80,000: those of customer 2 and those both printed and
        // invoiced drop out.
        const std::string tickets = R"(
                from ventas_es
               where estacion = $1 and fecha_hora between $2 and $3 and producto = 2 and importe <> 0 and cliente = 1
                 and (impresion_ticket = false or (impresion_ticket = true and facturado = false)))";
        const std::vector<std::string> mes = {std::to_string(Estacion), "2021-03-01 00:00:00",
                                              "2021-03-31 23:59:59.999"};
        // An invoice amount that takes nine tenths of the month's tickets.
        std::shared_ptr<PGresult> suma(PQexecParams(core.get(), ("select (sum(importe) * 0.9)::float8" + tickets).c_str(),
                                                    3, nullptr, std::vector<const char*>{mes[0].c_str(), mes[1].c_str(),
                                                                                         mes[2].c_str()}.data(),
                                                    nullptr, nullptr, 0),
                                       PQclear);
        if (PQresultStatus(suma.get()) != PGRES_TUPLES_OK) throw std::runtime_error(PQerrorMessage(core.get()));
        const std::string importes =
            zf::Json{Estacion, "2021-03-15T00:00:00", "MAGNA", std::stod(PQgetvalue(suma.get(), 0, 0))}.dump();
        auto directImportes = [&] {
            // The running total adds one ticket per row in order of time: the first two, 100.37
            // and 100.74, give 100.37 and then 201.11. The direct query returns the whole month
            // and does not stop at the invoice amount.
            return run(core.get(), "select importe, sum(importe) over (order by fecha_hora rows unbounded preceding)" +
                                       tickets + " order by fecha_hora", mes);
        };
        revisa("obtenerImportesFacturaGlobal", importes, " \"");  // a partial amount closes the list
        std::printf("lista de tickets: 100,000 tickets de una estación en el mes, %d llamadas, %d rondas\n", o.calls,
                    o.rounds);
        interleaved("obtenerImportesFacturaGlobal", o.calls, o.rounds,
                [&] { return ok("obtenerImportesFacturaGlobal", importes); }, directImportes);
        return 0;
    } catch (const std::exception& ex) {
        std::fprintf(stderr, "zfbench-facturasglobales: %s\n", ex.what());
        return 1;
    }
}
