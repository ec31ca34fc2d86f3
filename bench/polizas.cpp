// zfbench-polizas: fetching a model concept of 50 lines through dspConceptosPoliza (the origin catalog
// built for the call, every line's formula display) beside the plain select of the concept and its
// lines through libpq, one connection each, rounds interleaved; reports the ratio of the times.
#include <libpq-fe.h>

#include <algorithm>
#include <asio.hpp>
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
using zf::bench::Line;

struct Options {
    std::string host = "127.0.0.1", port = "2110", user, password, conninfo;
    int calls = 2000, rounds = 5;
};

// The company belongs to the benchmark alone: seed deletes its concepts and lines on each run, so
// the number must not be one that holds other data.
constexpr int Empresa = 9001, Concepto = 1, Lineas = 50;

// The four journal-entry modules and one concept of 50 lines, each formula naming three codes.
void seed(PGconn* c) {
    zf::bench::modulosPoliza(c, true);
    exec(c, "delete from subconceptos_configuracion where empresa_id = " + std::to_string(Empresa));
    exec(c, "delete from conceptos_poliza where empresa_id = " + std::to_string(Empresa));
    exec(c, "insert into conceptos_poliza values (" + std::to_string(Empresa) + ", " + std::to_string(Concepto) +
                ", 'VENTAS DEL DIA', '1101-&', 1, 'VEN')");
    exec(c, R"(
        insert into subconceptos_configuracion (subconcepto_id, cuenta_origen, descripcion, referencia, naturaleza,
                                                orden, empresa_id, concepto_poliza_id, formula)
        select n, '4101-&', 'VENTAS DEL # SUCURSAL &', 'REF &', case when n % 2 = 0 then 'C' else 'A' end, n, )" +
                std::to_string(Empresa) + ", " + std::to_string(Concepto) + R"(,
               '(VTMAG)+(IEMAG)-(TOFR' || case when n % 3 = 0 then 'M' else '' end || ')*' || n
          from generate_series(1, )" + std::to_string(Lineas) + ") n");
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    // Exit code 2 marks a bad command line; a run that throws ends with 1.
    if (!zf::bench::readOptions(argc, argv, zf::bench::roundSetters(o))) return 2;
    try {
        std::shared_ptr<PGconn> c = zf::bench::connect(o.conninfo);
        seed(c.get());
        Line line(o.host, o.port, o.user, o.password);
        const std::string params = zf::Json{"dspConceptosPoliza", {{"empresa_id", Empresa}, {"concepto_poliza_id", Concepto}}}.dump();
        // One call before the timing checks that the answer carries the computed column, so an
        // error reply stops the program instead of being measured.
        std::string first = line.call("TdmPolizas.AS_GetRecords", params);
        if (first.find("formula_calculada") == std::string::npos) throw std::runtime_error("respuesta inesperada: " + first);

        const std::string empresa = std::to_string(Empresa), concepto = std::to_string(Concepto);
        // These pointers lead into empresa and concepto, which must therefore outlive every call
        // of direct.
        const char* values[] = {empresa.c_str(), concepto.c_str()};
        auto direct = [&] {
            bool ok = true;
            for (const char* sql : {"select * from conceptos_poliza where empresa_id = $1 and concepto_poliza_id = $2",
                                    "select * from subconceptos_configuracion where empresa_id = $1 and "
                                    "concepto_poliza_id = $2 order by orden"}) {
                PGresult* r = PQexecParams(c.get(), sql, 2, nullptr, values, nullptr, nullptr, 0);
                // An empty result counts as a failure, because seed has just written rows for both
                // selects. The result is cleared on either outcome, and the second select is sent
                // even when the first fails.
                ok = ok && PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) > 0;
                PQclear(r);
            }
            return ok;
        };
        // Success is judged by finding the "result" key in the reply text; the JSON is not parsed,
        // so parsing on the client adds nothing to the measured time.
        auto rpc = [&] { return line.call("TdmPolizas.AS_GetRecords", params).find("\"result\"") != std::string::npos; };

        std::printf("concepto de %d líneas, %d llamadas por medida, %d rondas\n", Lineas, o.calls, o.rounds);
        zf::bench::interleaved("dspConceptosPoliza", o.calls, o.rounds, rpc, direct);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zfbench-polizas: %s\n", e.what());
        return 1;
    }
}
