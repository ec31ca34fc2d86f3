// zfbench-antiguedad: the aging summary per customer branch of a company of 20,000 customers, 200,000
// documents and about 1,000,000 movements through TdmSReportesCxC.fntGetAntiguedadSaldos, read to the
// last row, beside one plain statement of the same aggregation straight through libpq; rounds
// interleaved, both medians and their ratio reported, and the totals of both compared. First, movements
// written in one statement (their monthly balances kept by the table's triggers) beside the same insert
// into a twin table with the same indexes and document key and no balances.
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
#include "rounds.h"

namespace {

using zf::bench::exec;

struct Options {
    std::string host = "127.0.0.1", port = "2110", user, password, conninfo;
    int calls = 3, rounds = 5;
};

constexpr int Empresa = 9202, Clientes = 20000, DocsPorCliente = 10, MovtosPorDoc = 5;
const char* Corte = "2021-06-30";

// Customers with two keyed branches; documents over a year of due dates, one in 20 an invoice covering
// the next note, one in 50 cancelled, one in 40 a superseded adjustment, one in 30 paid before the cut-off;
// five movements each, one in ten after the cut-off and one in 25 of type "AJUST".
void seed(PGconn* c) {
    const std::string e = std::to_string(Empresa);
    exec(c, "delete from facturas_clientes_documentos where empresa_id = " + e);
    exec(c, "delete from facturas_clientes where empresa_id = " + e);
    exec(c, "delete from documentos_movtos where empresa_id = " + e);
    for (const char* t : {"documentos_cxc", "clientes_sucursales", "clientes"})
        exec(c, std::string("delete from ") + t + " where empresa_id = " + e);
    exec(c, "insert into clientes (cliente_id, empresa_id, clave, razon_social) select 6200000 + n, " + e +
                ", n, 'CLIENTE ' || n from generate_series(1, " + std::to_string(Clientes) + ") n");
    exec(c, "insert into clientes_sucursales (cliente_id, sucursal_id, empresa_id, clave, nombre) select 6200000 + n, "
            "s, " + e + ", 'S' || s, 'SUCURSAL ' || s from generate_series(1, " + std::to_string(Clientes) +
                ") n, generate_series(1, 2) s");
    exec(c, "insert into documentos_cxc (documento_cxc_id, empresa_id, cliente_id, cliente_sucursal_id, fecha, "
            "fecha_vencimiento, fecha_pago, tipo, importe, saldo, estatus, docto_actual, estatus_origen, "
            "fecha_cancelacion) select 62000000 + n, " + e + ", 6200000 + n / " + std::to_string(DocsPorCliente) +
                " + 1, 1 + n % 2, date '2020-07-01' + n % 365, date '2020-08-01' + n % 365, "
                "case when n % 30 = 0 then date '2021-06-01' end, 'C', 100 + n % 900, 0, "
                "case when n % 50 = 0 then 'CAN' when n % 40 = 0 then 'AJU' else 'IMP' end, "
                "case when n % 40 = 0 then 'N' else 'S' end, case when n % 20 = 0 then 'FAC' else 'IMP' end, "
                "case when n % 50 = 0 then date '2021-05-01' end from generate_series(0, " +
                std::to_string(Clientes * DocsPorCliente - 1) + ") n");
    exec(c, "delete from documentos_movtos where empresa_id = " + e);
    exec(c, "insert into documentos_movtos (documento_cxc_id, cliente_id, cliente_sucursal_id, empresa_id, fecha, "
            "fecha_documento, cargos, abonos, tipo_movto) select d.documento_cxc_id, d.cliente_id, "
            "d.cliente_sucursal_id, d.empresa_id, d.fecha + k * 20, d.fecha + k * 20, "
            "case when k = 0 then d.importe else 0 end, case when k = 0 then 0 else 10 end, "
            "case when (d.documento_cxc_id + k) % 25 = 0 then 'AJUST' when k = 0 then 'DOCCP' else 'APLIC' end "
            "from documentos_cxc d, generate_series(0, " + std::to_string(MovtosPorDoc - 1) +
                ") k where d.empresa_id = " + e);
    exec(c, "insert into facturas_clientes (factura_cliente_id, empresa_id, documento_cxc_id, fecha, fecha_captura, "
            "estatus) select 62000000 + d.documento_cxc_id, d.empresa_id, d.documento_cxc_id, d.fecha, d.fecha, 'ACT' "
            "from documentos_cxc d where d.empresa_id = " + e + " and d.estatus_origen = 'FAC'");
    exec(c, "insert into facturas_clientes_documentos (factura_cliente_id, documento_id, empresa_id, estatus) "
            "select 62000000 + d.documento_cxc_id, d.documento_cxc_id + 1, d.empresa_id, 'ACT' "
            "from documentos_cxc d where d.empresa_id = " + e + " and d.estatus_origen = 'FAC'");
    // The system catalogs are not the role's to analyze: their warnings are left unsaid.
    exec(c, "set client_min_messages = error; analyze; reset client_min_messages");
}

// The same aggregation as one plain statement: movements joined to their documents, the report's filters,
// a case per band and a group by customer branch.
const char* kPlano = R"(
    select m.cliente_id, m.cliente_sucursal_id,
           sum(case when d.fecha_vencimiento >= $2::date then m.cargos - m.abonos else 0 end) as alcorriente,
           sum(case when $2::date - d.fecha_vencimiento between 1 and $3 then m.cargos - m.abonos else 0 end) as rango1,
           sum(case when $2::date - d.fecha_vencimiento between $3 + 1 and 2 * $3 then m.cargos - m.abonos else 0 end) as rango2,
           sum(case when $2::date - d.fecha_vencimiento between 2 * $3 + 1 and 3 * $3 then m.cargos - m.abonos else 0 end) as rango3,
           sum(case when $2::date - d.fecha_vencimiento > 3 * $3 then m.cargos - m.abonos else 0 end) as rango4,
           sum(m.cargos - m.abonos) as saldofinal
      from documentos_movtos m join documentos_cxc d on d.documento_cxc_id = m.documento_cxc_id
     where m.empresa_id = $1 and d.empresa_id = $1 and (m.cargos <> 0 or m.abonos <> 0)
       and d.fecha <= $2::date
       and (d.fecha_pago is null or d.fecha_pago = date '1899-12-30' or d.fecha_pago >= $2::date)
       and m.fecha_documento <= $2::date and m.tipo_movto not in ('AJUST', 'ERROR')
       and not (d.estatus = 'AJU' and d.docto_actual = 'N')
     group by m.cliente_id, m.cliente_sucursal_id)";

// 1,000, 4,000 and 16,000 movements of 10 customers in one month, each batch one statement in a
// transaction rolled back, beside the same statement into the twin table; rounds interleaved. A cost per
// movement that does not grow with the batch shows as the same ratio at every size.
void lotes(PGconn* c, int rounds) {
    constexpr int EmpresaLote = 9212;
    const std::string e = std::to_string(EmpresaLote);
    exec(c, "delete from documentos_movtos where empresa_id = " + e);
    exec(c, "delete from clientes_saldos where empresa_id = " + e);
    exec(c, "delete from documentos_cxc where empresa_id = " + e);
    // Its document lies past the ids of the aging seed's documents, so a second run on one cluster works.
    exec(c, "insert into documentos_cxc (documento_cxc_id, empresa_id, cliente_id, fecha, tipo, importe, saldo) "
            "values (62300001, " + e + ", 1, '2021-03-01', 'C', 0, 0)");
    exec(c, "drop table if exists public.bench_documentos_movtos");
    exec(c, "create table public.bench_documentos_movtos (like documentos_movtos including defaults including indexes)");
    // The movements' own check of their document, as on the table; only the balances are left out.
    exec(c, "alter table public.bench_documentos_movtos add foreign key (documento_cxc_id) "
            "references documentos_cxc (documento_cxc_id) on delete cascade deferrable initially immediate");
    auto lote = [&](const char* tabla, int n) {
        return "insert into " + std::string(tabla) +
               " (documento_cxc_id, cliente_id, cliente_sucursal_id, empresa_id, fecha, fecha_documento, cargos, "
               "abonos, tipo_movto, sucursal_id) select 62300001, 6212000 + n % 10, 1 + n % 2, " + e +
               ", date '2021-03-01' + n % 28, date '2021-03-01' + n % 28, case when n % 3 = 0 then 0 else 10 + n % 7 end, "
               "case when n % 3 = 0 then 5 else 0 end, 'DOCCP', 1 from generate_series(1, " + std::to_string(n) + ") n";
    };
    for (int n : {1000, 4000, 16000}) {
        const std::string con = lote("documentos_movtos", n), sin = lote("public.bench_documentos_movtos", n);
        auto una = [&](const std::string& sql) {
            exec(c, "begin");
            auto start = std::chrono::steady_clock::now();
            exec(c, sql);
            double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            exec(c, "rollback");
            return s;
        };
        std::vector<double> ratios;
        for (int round = 0; round < rounds; ++round) {
            double tc = una(con), ts = una(sin);
            ratios.push_back(tc / ts);
            std::printf("ronda %d: %d movimientos en una sentencia %.1f ms, sin disparadores %.1f ms, razón %.2f\n",
                        round + 1, n, 1000 * tc, 1000 * ts, ratios.back());
        }
        std::printf("%d movimientos con sus saldos/inserción simple (mediana de las rondas): %.2f\n", n,
                    zf::bench::median(ratios));
    }
    exec(c, "drop table public.bench_documentos_movtos");
    exec(c, "delete from documentos_movtos where empresa_id = " + e);
    exec(c, "delete from documentos_cxc where empresa_id = " + e);
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!zf::bench::readOptions(argc, argv, zf::bench::roundSetters(o))) return 2;
    o.calls = std::max(1, o.calls);
    try {
        std::shared_ptr<PGconn> c = zf::bench::connect(o.conninfo);
        lotes(c.get(), o.rounds);
        seed(c.get());
        zf::bench::Line line(o.host, o.port, o.user, o.password);
        const std::string e = std::to_string(Empresa);
        const std::string params = zf::Json{Empresa, 0, std::string(Corte) + "T00:00:00", 30, true, 0}.dump();

        // The timed call reads the whole reply; its rows are summed once, after the rounds.
        std::string respuesta, totalRpc, totalPlano;
        size_t filas = 0;
        auto rpc = [&] {
            respuesta = line.result("TdmSReportesCxC.fntGetAntiguedadSaldos", params);
            return true;
        };
        auto suma = [&] {
            auto t = zf::readDataset(zf::parseJson(respuesta)["result"][0]);
            filas = t->rowCount();
            double total = 0;
            for (size_t i = 0; i < t->rowCount(); ++i) total += std::stod(t->cell(i, "saldofinal").asString());
            totalRpc = std::to_string(t->rowCount()) + " filas, " + std::to_string(total);
        };
        auto plano = [&] {
            const char* v[] = {e.c_str(), Corte, "30"};
            PGresult* r = PQexecParams(c.get(), kPlano, 3, nullptr, v, nullptr, nullptr, 0);
            bool ok = PQresultStatus(r) == PGRES_TUPLES_OK;
            double suma = 0;
            for (int i = 0; ok && i < PQntuples(r); ++i) suma += std::stod(PQgetvalue(r, i, 7));
            totalPlano = std::to_string(ok ? PQntuples(r) : 0) + " filas, " + std::to_string(suma);
            PQclear(r);
            return ok;
        };
        std::printf("antigüedad de saldos por sucursal de cliente: %d clientes, %d documentos, %d llamadas, %d rondas\n",
                    Clientes, Clientes * DocsPorCliente, o.calls, o.rounds);
        std::vector<double> tr, td;
        for (int round = 0; round < o.rounds; ++round) {
            tr.push_back(zf::bench::timed(o.calls, rpc) / o.calls);
            td.push_back(zf::bench::timed(o.calls, plano) / o.calls);
            std::printf("ronda %d: servidor %.1f ms, libpq %.1f ms\n", round + 1, 1000 * tr.back(), 1000 * td.back());
        }
        suma();
        if (totalRpc != totalPlano)
            throw std::runtime_error("los totales difieren: servidor " + totalRpc + ", libpq " + totalPlano);
        std::printf("totales iguales (%s); medianas: servidor %.1f ms, libpq %.1f ms; razón %.2f (%zu filas)\n",
                    totalRpc.c_str(), 1000 * zf::bench::median(tr), 1000 * zf::bench::median(td),
                    zf::bench::median(tr) / zf::bench::median(td), filas);
        return 0;
    } catch (const std::exception& ex) {
        std::fprintf(stderr, "zfbench-antiguedad: %s\n", ex.what());
        return 1;
    }
}
