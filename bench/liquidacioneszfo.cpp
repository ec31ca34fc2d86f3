// zfbench-liquidacioneszfo: TdmLiqDespachador.guardarLiquidacionesZFO of 30 headers × 500 fuel lines beside
// the same inserts straight through libpq in one transaction, rounds interleaved; then the push with twice
// the lines, to show the lines are grouped once. Reports both ratios.
#include <libpq-fe.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "core/wire.h"
#include "line.h"
#include "rounds.h"

namespace {

using zf::bench::Line;

// host and port lead to the server, conninfo straight to the database. Both must reach the same
// database, because the rows the server saves are counted and deleted through the direct
// connection.
struct Options {
    std::string host = "127.0.0.1", port = "2110", user, password, conninfo;
    int calls = 1, rounds = 5;
};

// All rows of this company in liquidaciones and cierres are deleted by main(), so it must be an id
// used by nothing else. Cabeceras is also the number of dispatchers, one per header.
constexpr int Empresa = 9034, Sucursal = 1, Cabeceras = 30;
const char* kFecha = "2026-06-02";

// Builds an empty dataset stored by columns: a description of each column under "table" and an
// empty array under its name. {"fecha", "String"} gives ["fecha", "String", 40, 0, 0] and "fecha":
// []. Rows are added by pushing one value to every column array, which keeps them the same length.
zf::Json conjunto(const std::vector<std::pair<std::string, const char*>>& cols) {
    zf::Json t = {{"table", zf::Json::array()}};
    for (const auto& [name, kind] : cols) {
        t["table"].push_back(zf::Json::array({name, kind, std::string(kind) == "String" ? 40 : 0, 0, 0}));
        t[name] = zf::Json::array();
    }
    return t;
}

// Header d is dispatcher d of shift 1; its lines come interleaved with the other headers' lines.
std::string params(int lineas) {
    zf::Json h = conjunto({{"empresa_id", "Integer"}, {"sucursal_id", "Integer"}, {"dispensario_id", "Integer"},
                           {"turno_id", "Integer"}, {"despachador_id", "Integer"}, {"fecha", "String"},
                           {"venta", "String"}, {"pagos", "String"}, {"diferencia", "String"}, {"estatus", "String"},
                           {"serv_magna", "Integer"}, {"serv_premium", "Integer"}, {"serv_diesel", "Integer"},
                           {"serv_otros", "Integer"}, {"usuario_id", "Integer"}, {"ventas", "String"},
                           {"creditos", "String"}, {"jarreos", "String"}, {"corte_aplicado", "String"},
                           {"origen", "String"}});
    for (int d = 1; d <= Cabeceras; ++d) {
        // Values are matched to columns by position alone, so this list must follow the order
        // given to conjunto() and have as many elements. Here the shift comes before the
        // dispatcher, while in the lines below the dispatcher comes first.
        const std::vector<zf::Json> fila = {Empresa, Sucursal, 1, 1, d, kFecha, "1000", "999", "1", "CAP", 1, 0, 0, 0,
                                            1, "1000", "0", "0", "NO", "ZFO"};
        size_t c = 0;
        for (const auto& col : h["table"]) h[col[0].get<std::string>()].push_back(fila[c++]);
    }
    zf::Json p = conjunto({{"empresa_id", "Integer"}, {"sucursal_id", "Integer"}, {"dispensario_id", "Integer"},
                           {"despachador_id", "Integer"}, {"turno_id", "Integer"}, {"fecha", "String"},
                           {"producto_id", "Integer"}, {"litros_iniciales", "String"}, {"litros_finales", "String"},
                           {"litros_despachados", "String"}, {"precio", "String"}, {"importe", "String"},
                           {"estatus", "String"}, {"usuario_id", "Integer"}, {"corte_aplicado", "String"},
                           {"importado", "Boolean"}});
    // The outer loop runs over lines and the inner one over headers, so neighbouring rows belong
    // to different dispatchers and the server has to gather each header's lines from all over the
    // set. 500 lines make 15000 rows.
    for (int i = 0; i < lineas; ++i)
        for (int d = 1; d <= Cabeceras; ++d) {
            // The amounts agree with each other: 1010.5 − 1000 = 10.5 litres, and 10.5 × 20.5 =
            // 215.25. The product cycles through 1, 2 and 3, the ones main() gives a quota.
            const std::vector<zf::Json> fila = {Empresa, Sucursal, 1, d, 1, kFecha, 1 + i % 3, "1000", "1010.5",
                                                "10.5", "20.5", "215.25", "CAP", 1, "NO", true};
            size_t c = 0;
            for (const auto& col : p["table"]) p[col[0].get<std::string>()].push_back(fila[c++]);
        }
    const zf::Json vacio = zf::Json{{"table", zf::Json::array()}};
    auto sin = [&](std::vector<std::pair<std::string, const char*>> cols) { return conjunto(cols); };
    // These three sets carry their columns but no rows, so the call has only headers and fuel
    // lines to save, the same rows directo() writes.
    zf::Json otros = sin({{"despachador_id", "Integer"}, {"turno_id", "Integer"}});
    zf::Json ventas = sin({{"despachador_id", "Integer"}, {"turno_id", "Integer"}});
    zf::Json pagos = sin({{"despachador_id", "Integer"}, {"turno_id", "Integer"}});
    std::string dia = std::string(kFecha) + "T00:00:00";
    return zf::Json::array({h, p, otros, ventas, pagos, dia, false, 1, dia, dia, 0.0, Empresa, Sucursal, 1, 1, 1,
                            "", "", "NO", ""})
        .dump();
}

// The same rows as plain SQL: one header insert and one multi-row insert of its lines, per header.
std::vector<std::string> directo(int lineas) {
    std::vector<std::string> out;
    for (int d = 1; d <= Cabeceras; ++d) {
        // The ids are fixed, 900001 to 900030, so the lines can name their header without reading
        // a generated key back. The same statements run in every round, which works only because
        // main() deletes the rows in between.
        std::string id = std::to_string(900000 + d);
        out.push_back("insert into liquidaciones (liquidacion_id, empresa_id, sucursal_id, dispensario_id, turno_id, "
                      "despachador_id, fecha, venta, pagos, diferencia, estatus, momento, serv_magna, serv_premium, "
                      "serv_diesel, serv_otros, usuario_id, ventas, creditos, jarreos, corte_aplicado, origen) values (" +
                      id + ", " + std::to_string(Empresa) + ", 1, 1, 1, " + std::to_string(d) + ", '" + kFecha +
                      "', 1000, 999, 1, 'CAP', localtimestamp, 1, 0, 0, 0, 1, 1000, 0, 0, 'NO', 'ZFO')");
        std::string sql = "insert into liquidaciones_productos (liquidacion_id, renglon, empresa_id, sucursal_id, "
                          "dispensario_id, despachador_id, turno_id, fecha, producto_id, litros_iniciales, "
                          "litros_finales, litros_despachados, precio, importe, estatus, usuario_id, corte_aplicado, "
                          "importado, porcentaje_ieps, ieps, porcentaje_iva, iva) values ";
        // renglon starts at 1 in each header. The tax values are constants worked out beforehand,
        // such as 0.36 × 10.5 = 3.78, so the direct side measures inserting and no calculation.
        for (int i = 0; i < lineas; ++i)
            sql += std::string(i ? ", (" : "(") + id + ", " + std::to_string(i + 1) + ", " + std::to_string(Empresa) +
                   ", 1, 1, " + std::to_string(d) + ", 1, '" + kFecha + "', " + std::to_string(1 + i % 3) +
                   ", 1000, 1010.5, 10.5, 20.5, 215.25, 'CAP', 1, 'NO', true, 0.36, 3.78, 16, 29.167)";
        out.push_back(sql);
    }
    return out;
}

long lineasGuardadas(PGconn* c) {
    PGresult* r = PQexec(c, ("select count(*) from liquidaciones_productos where empresa_id = " +
                             std::to_string(Empresa)).c_str());
    // A failed query gives -1, which no expected count equals, so the callers' comparison turns it
    // into an error.
    long n = PQresultStatus(r) == PGRES_TUPLES_OK ? std::stol(PQgetvalue(r, 0, 0)) : -1;
    PQclear(r);
    return n;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!zf::bench::readOptions(argc, argv, zf::bench::roundSetters(o))) return 2;
    try {
        auto c = zf::bench::connect(o.conninfo);
        const std::string e = std::to_string(Empresa);
        // The setup can be repeated: closing and quota rows are deleted and inserted again, and an
        // existing parameter is kept. The closing date lies before kFecha, and the quota's
        // validity includes it.
        zf::bench::exec(c.get(), "delete from cierres where empresa_id = " + e);
        zf::bench::exec(c.get(), "insert into cierres (modulo, empresa_id, sucursal_id, fecha) values ('VTA', " + e +
                                     ", 1, '2026-01-01')");
        zf::bench::exec(c.get(), "insert into parametros (empresa_id, modulo_id, clave, descripcion, tipo, valor) "
                                 "values (" + e + ", 'LIQ', 'PIVA', 'IVA', 'EMPRESA', '16') on conflict do nothing");
        zf::bench::exec(c.get(), "delete from jx_ieps_vigencias where empresa_id = " + e);
        zf::bench::exec(c.get(), "insert into jx_ieps_vigencias (empresa_id, producto_id, fecha_inicial, fecha_final, "
                                 "cuota_ieps, estatus, modulo) select " + e + ", p, '2026-01-01', '2099-12-31', 0.36, "
                                 "'AC', 'ZFVEN' from generate_series(1, 3) p");
        // Only headers are named here, yet the checks count lines. The exact counts after each
        // step therefore depend on the lines going away together with their header.
        const std::string borra = "delete from liquidaciones where empresa_id = " + e;
        zf::bench::exec(c.get(), borra);
        Line line(o.host, o.port, o.user, o.password);
        const int Lineas = 500;
        // The requests and the SQL text are built once, before the rounds, so neither side's time
        // includes preparing its data.
        const std::string p = params(Lineas), p2 = params(2 * Lineas);
        const std::vector<std::string> d = directo(Lineas);
        std::printf("%d liquidaciones × %d renglones, %d rondas\n", Cabeceras, Lineas, o.rounds);
        std::vector<double> ratios, dobles;
        // Only the call itself is timed; the count and the cleanup happen after the clock stops.
        // Checking the count keeps a reply that saved too few or too many lines from passing as a
        // good time.
        auto push = [&](const std::string& params, long esperadas) {
            double t = zf::bench::timed(1, [&] {
                line.result("TdmLiqDespachador.guardarLiquidacionesZFO", params);
                return true;
            });
            if (lineasGuardadas(c.get()) != esperadas) throw std::runtime_error("renglones guardados");
            zf::bench::exec(c.get(), borra);
            return t;
        };
        // Each round measures all three variants and compares them only with each other, so a slow
        // spell of the machine tends to affect both sides of a ratio.
        for (int round = 0; round < o.rounds; ++round) {
            double tr = push(p, long(Cabeceras) * Lineas);
            // The 60 statements, a header and its lines for each of 30 dispatchers, share one
            // transaction and thus one commit.
            double td = zf::bench::timed(1, [&] {
                zf::bench::exec(c.get(), "begin");
                for (const auto& s : d) zf::bench::exec(c.get(), s);
                zf::bench::exec(c.get(), "commit");
                return true;
            });
            if (lineasGuardadas(c.get()) != long(Cabeceras) * Lineas) throw std::runtime_error("renglones directos");
            zf::bench::exec(c.get(), borra);
            double t2 = push(p2, 2L * Cabeceras * Lineas);
            ratios.push_back(tr / td);
            // A value near 2 means the time grows in step with the lines. Searching all lines
            // again for each line would push it towards 4.
            dobles.push_back(t2 / tr);
            std::printf("ronda %d: guardarLiquidacionesZFO %.1f ms, libpq %.1f ms, razón %.2f; doble %.1f ms, "
                        "razón %.2f\n", round + 1, 1000.0 * tr, 1000.0 * td, ratios.back(), 1000.0 * t2, dobles.back());
        }
        // After sorting, the element at size / 2 is the median: index 2 of 5 rounds. With an even
        // number it is the upper of the two middle values. At least one round must have run.
        std::sort(ratios.begin(), ratios.end());
        std::sort(dobles.begin(), dobles.end());
        std::printf("guardarLiquidacionesZFO/libpq (mediana de las rondas): %.2f\n", ratios[ratios.size() / 2]);
        std::printf("doble/sencillo (mediana de las rondas): %.2f\n", dobles[dobles.size() / 2]);
        return 0;
    } catch (const std::exception& ex) {
        std::fprintf(stderr, "zfbench-liquidacioneszfo: %s\n", ex.what());
        return 1;
    }
}
