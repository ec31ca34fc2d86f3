// zfbench-equivalencias: TdmSEquivalenciasSO.guardarEquivalenciasSO of 5,000 "CLIENTES" mappings beside the
// same delete and one multi-row insert straight through libpq in one transaction, rounds interleaved;
// reports the ratio.
#include <libpq-fe.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "core/wire.h"
#include "line.h"
#include "rounds.h"

namespace {

using zf::bench::Line;

struct Options {
    std::string host = "127.0.0.1", port = "2110", user, password, conninfo;
    int calls = 1, rounds = 5;
};

// verifica expects exactly Clientes rows, so the RPC payload and the direct insert are both built
// from this one count.
constexpr int Empresa = 9003, Sucursal = 1, Clientes = 5000;

// The mappings as the client sends them: customer i of branch 1 is "SO-<i>".
std::string params() {
    // The table travels by columns: "table" lists the descriptors and each column name holds an
    // array of values. Row i is spread over the same index of all six arrays, so each pass of the
    // loop below must append to every one.
    zf::Json t = {{"table", zf::Json::array()}};
    const std::vector<std::pair<const char*, const char*>> cols = {
        {"empresa_id", "Integer"}, {"sucursal_id", "Integer"}, {"zentrafil_id", "Integer"},
        {"sistema_operacion_id", "String"}, {"tabla", "String"}, {"cliente_sucursal_id", "Integer"}};
    for (const auto& [name, kind] : cols) {
        // The kind is wrapped in a std::string so that == compares the text; between two char
        // pointers it would compare addresses.
        t["table"].push_back(zf::Json::array({name, kind, std::string(kind) == "String" ? 100 : 0, 0, 0}));
        t[name] = zf::Json::array();
    }
    for (int i = 1; i <= Clientes; ++i) {
        t["empresa_id"].push_back(Empresa);
        t["sucursal_id"].push_back(Sucursal);
        t["zentrafil_id"].push_back(i);
        t["sistema_operacion_id"].push_back("SO-" + std::to_string(i));
        t["tabla"].push_back("CLIENTES");
        t["cliente_sucursal_id"].push_back(1);
    }
    return zf::Json::array({t, Empresa, Sucursal, "CLIENTES", 1, 0}).dump();
}

// Must produce the same rows as params(), or the two sides would not do equal work. The first
// tuple is (9003, 1, 1, 'SO-1', 'CLIENTES', 1), and from the second on a comma goes before it. The
// values are integers and fixed text, so no quoting is needed.
std::string directo() {
    std::string sql = "insert into so_equivalencias (empresa_id, sucursal_id, zentrafil_id, sistema_operacion_id, "
                      "tabla, cliente_sucursal_id) values ";
    for (int i = 1; i <= Clientes; ++i)
        sql += (i > 1 ? ", (" : "(") + std::to_string(Empresa) + ", " + std::to_string(Sucursal) + ", " +
               std::to_string(i) + ", 'SO-" + std::to_string(i) + "', 'CLIENTES', 1)";
    return sql;
}

void verifica(PGconn* c) {
    PGresult* r = PQexec(c, ("select count(*) from so_equivalencias where empresa_id = " + std::to_string(Empresa) +
                             " and tabla = 'CLIENTES'").c_str());
    // A failed query counts as -1, which can never equal Clientes and so ends in the exception;
    // the result is cleared before the throw, which would otherwise leak it.
    long n = PQresultStatus(r) == PGRES_TUPLES_OK ? std::stol(PQgetvalue(r, 0, 0)) : -1;
    PQclear(r);
    if (n != Clientes) throw std::runtime_error("equivalencias: " + std::to_string(n));
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!zf::bench::readOptions(argc, argv, zf::bench::roundSetters(o))) return 2;
    try {
        auto c = zf::bench::connect(o.conninfo);
        Line line(o.host, o.port, o.user, o.password);
        // Both texts are built once, before the rounds, so putting 5,000 rows together is not part
        // of either time.
        const std::string p = params(), insert = directo();
        const std::string borra = "delete from so_equivalencias where tabla = 'CLIENTES' and empresa_id = " +
                                  std::to_string(Empresa) + " and sucursal_id = " + std::to_string(Sucursal);
        std::printf("%d equivalencias de clientes, %d rondas\n", Clientes, o.rounds);
        std::vector<double> ratios;
        for (int round = 0; round < o.rounds; ++round) {
            // A single save is timed per round, because each one replaces the whole set. From the
            // direct side of the first round on, each side deletes the 5,000 rows the other has
            // just written.
            double tr = zf::bench::timed(1, [&] {
                line.result("TdmSEquivalenciasSO.guardarEquivalenciasSO", p);
                return true;
            });
            // The count is taken after the clock has stopped, so it adds nothing to the measured
            // time.
            verifica(c.get());
            double td = zf::bench::timed(1, [&] {
                // Delete and insert share one transaction, so the old set disappears only as the
                // new one is committed, and there is one commit to pay for.
                zf::bench::exec(c.get(), "begin");
                zf::bench::exec(c.get(), borra);
                zf::bench::exec(c.get(), insert);
                zf::bench::exec(c.get(), "commit");
                return true;
            });
            verifica(c.get());
            // Above 1 the RPC is the slower side; timed returns seconds, hence the factor of 1,000
            // in the line printed.
            ratios.push_back(tr / td);
            std::printf("ronda %d: guardarEquivalenciasSO %.1f ms, libpq %.1f ms, razón %.2f\n", round + 1,
                        1000.0 * tr, 1000.0 * td, ratios.back());
        }
        zf::bench::exec(c.get(), borra);
        std::sort(ratios.begin(), ratios.end());
        // With the default 5 rounds this is the third of the sorted ratios; an even number takes
        // the upper of the two middle ones.
        std::printf("guardarEquivalenciasSO/libpq (mediana de las rondas): %.2f\n", ratios[ratios.size() / 2]);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zfbench-equivalencias: %s\n", e.what());
        return 1;
    }
}
