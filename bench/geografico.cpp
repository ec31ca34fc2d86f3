// zfbench-geografico: a national-size postal-code sheet imported with TdmImportExcel.GuardarImportados
// and listed with TdmSCodigosPostales.ObtenerCodigosPostalesTODOS, each beside the same work straight
// through libpq, in interleaved rounds; prints the ratios.
#include <libpq-fe.h>

#include <algorithm>
#include <asio.hpp>
#include <chrono>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <vector>

#include "catalogs/geografico.h"
#include "core/wire.h"
#include "line.h"
#include "options.h"
#include "rounds.h"

namespace {

using zf::bench::Line;
using Clock = std::chrono::steady_clock;

// rows and codes fix the shape of the generated sheet: 150000 rows over 30000 codes gives the
// average of five rows a code.
struct Options {
    std::string host = "127.0.0.1", port = "2110", user, password, conninfo;
    int rows = 150000, codes = 30000, rounds = 3;
};

struct Fila {
    std::string codigo;
    int municipio, entidad;
};

// Every code named by about five rows, as in the national sheet, in a shuffled order.
std::vector<Fila> hoja(const Options& o) {
    // The seed is a constant, so every run with the same options builds the same sheet and its
    // figures can be compared.
    std::vector<Fila> v;
    unsigned x = 12345;
    for (int i = 0; i < o.rows; ++i) {
        // Unsigned arithmetic wraps modulo 2^32, which this generator relies on; a signed x would
        // overflow.
        x = x * 1103515245u + 12345u;
        // The low eight bits are dropped because the low bits of such a generator repeat in short
        // cycles. The first step gives x = 3554416254, then 13884438 after the shift and n = 24438
        // with 30000 codes.
        int n = int((x >> 8) % unsigned(o.codes));
        char cp[16];
        std::snprintf(cp, sizeof cp, "%05d", 1000 + n);
        // Both places derive from n alone, so repeated rows of a code agree: n = 24438 always
        // gives "25438", 499 and 23. It therefore makes no difference to the stored data which
        // repeat an import keeps.
        v.push_back({cp, 1 + n % 570, 1 + n % 32});
    }
    return v;
}

class Pg {
public:
    // PQconnectdb hands back a connection object even when it fails, so PQfinish is attached
    // first; a throw here still releases it. The message is copied into the exception before that
    // happens.
    explicit Pg(const std::string& conninfo) : c_(PQconnectdb(conninfo.c_str()), PQfinish) {
        if (PQstatus(c_.get()) != CONNECTION_OK) throw std::runtime_error(PQerrorMessage(c_.get()));
    }
    // Runs a statement; returns its result, which the caller clears.
    PGresult* run(const std::string& sql, const std::vector<std::string>& params = {}) {
        // The pointers borrow the strings in params, which outlive the call below.
        std::vector<const char*> v;
        for (const auto& p : params) v.push_back(p.c_str());
        // Null types leave the server to infer each parameter, and the last 0 asks for text
        // results. This call accepts a single statement, so scripts separated by semicolons do not
        // work through run.
        PGresult* r = PQexecParams(c_.get(), sql.c_str(), int(v.size()), nullptr, v.data(), nullptr, nullptr, 0);
        auto s = PQresultStatus(r);
        if (s != PGRES_COMMAND_OK && s != PGRES_TUPLES_OK) {
            std::string e = PQerrorMessage(c_.get());
            // The caller never sees a failed result, so it is cleared here before the throw.
            PQclear(r);
            throw std::runtime_error(e);
        }
        return r;
    }
    void exec(const std::string& sql, const std::vector<std::string>& params = {}) { PQclear(run(sql, params)); }

private:
    std::shared_ptr<PGconn> c_;
};

double seconds(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// Lays the sheet out by columns: row i is element i of each of the three arrays, so they must grow
// together.
std::string sheetJson(const std::vector<Fila>& filas) {
    zf::Json codigo = zf::Json::array(), municipio = zf::Json::array(), entidad = zf::Json::array();
    for (const auto& f : filas) {
        codigo.push_back(f.codigo);
        municipio.push_back(f.municipio);
        entidad.push_back(f.entidad);
    }
    zf::Json ds = {{"table", {{"Codigo", "String", 5, 0, 0}, {"IDMunicipio", "Integer", 0, 0, 0}, {"IDEntidad", "Integer", 0, 0, 0}}},
                   {"Codigo", codigo}, {"IDMunicipio", municipio}, {"IDEntidad", entidad}};
    return zf::Json::array({ds, "CP", 1}).dump();
}

// The baseline import: the sheet's first row of each code, written with its log rows by one set-based
// statement over arrays.
void importDirect(Pg& pg, const std::vector<Fila>& filas) {
    // Holds the codes already taken, so that later repeats are skipped.
    std::unordered_set<std::string> vistos;
    std::string codigos = "{", municipios = "{", entidades = "{";
    for (const auto& f : filas) {
        if (!vistos.insert(f.codigo).second) continue;
        // A length of 1 means only the opening brace is there, so no comma is due. After the first
        // sample row the strings are "{25438", "{499" and "{23".
        bool first = codigos.size() == 1;
        // The codes go unquoted into the array literal, which works because they are digits only.
        codigos += (first ? "" : ",") + f.codigo;
        municipios += (first ? "" : ",") + std::to_string(f.municipio);
        entidades += (first ? "" : ",") + std::to_string(f.entidad);
    }
    // unnest pairs the three arrays by position, and the log insert reads what the first insert
    // returns, giving one log row a code. As one statement, both tables are written or neither is.
    // The cast to integer drops leading zeros: '01000' is logged as 1000.
    pg.exec(R"(
        with nuevos as (
            insert into codigos_postales (codigo_postal, municipio_id, entidad_federativa_id, pais_id, fecha, usuario)
            select c, m, e, 1, localtimestamp, 1 from unnest($1::text[], $2::integer[], $3::integer[]) as r (c, m, e)
            returning codigo_postal)
        insert into bitacora_geografico (clave, origen, tipo, usuario, fecha)
        select codigo_postal::integer, 'CP', 'M', 1, localtimestamp from nuevos)",
            {codigos + "}", municipios + "}", entidades + "}"});
}

// The baseline listing: the module's own SELECT, every value read.
size_t listDirect(Pg& pg) {
    // Built on the first call and kept, so later rounds do not time the string's assembly.
    static const std::string sql =
        zf::catalogs::codigosConLugares("c.*", "order by c.entidad_federativa_id, c.municipio_id");
    PGresult* r = pg.run(sql);
    int n = PQntuples(r), m = PQnfields(r);
    // volatile obliges the compiler to keep the loop that visits every value, though the total is
    // never used.
    volatile size_t bytes = 0;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < m; ++j) bytes = bytes + size_t(PQgetlength(r, i, j));
    PQclear(r);
    return size_t(n);
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    auto setters = zf::bench::connectionSetters(o);
    setters["--rows"] = [&](const std::string& v) { o.rows = std::stoi(v); };
    setters["--codes"] = [&](const std::string& v) { o.codes = std::stoi(v); };
    // At least one round, so the medians below have a value to work on.
    setters["--rounds"] = [&](const std::string& v) { o.rounds = std::max(1, std::stoi(v)); };
    if (!zf::bench::readOptions(argc, argv, setters)) return 2;
    try {
        // The sheet and its JSON are built once, outside the clocks, and both imports start from
        // the same rows.
        auto filas = hoja(o);
        std::string params = sheetJson(filas);
        Line line(o.host, o.port, o.user, o.password);
        Pg pg(o.conninfo);
        // importDirect writes country 1 in every row; the conflict clause lets the benchmark run
        // again on the same database.
        pg.exec("insert into paises (pais_id, nombre) values (1, 'MÃ©XICO') on conflict do nothing");
        std::vector<double> importRatio, listRatio;
        std::printf("%d renglones, %d códigos, %d rondas\n", o.rows, o.codes, o.rounds);
        for (int round = 1; round <= o.rounds; ++round) {
            // Each import starts from empty tables, and the listing after it reads exactly what
            // that import wrote, so the order of these steps matters.
            pg.exec("truncate codigos_postales, bitacora_geografico");
            auto t0 = Clock::now();
            std::string r = line.result("TdmImportExcel.GuardarImportados", params);
            double importRpc = seconds(t0);
            t0 = Clock::now();
            std::string lista = line.result("TdmSCodigosPostales.ObtenerCodigosPostalesTODOS", "[]");
            double listRpc = seconds(t0);
            // The replies are parsed only after both clocks have stopped.
            int importados = zf::Json::parse(r)["result"][0].get<int>();
            // The listing comes back by columns, so the length of one column is its number of
            // rows.
            size_t filasRpc = zf::Json::parse(lista)["result"][0]["codigo_postal"].size();

            // Without this the baseline would insert codes the server has just stored.
            pg.exec("truncate codigos_postales, bitacora_geografico");
            t0 = Clock::now();
            importDirect(pg, filas);
            double importPg = seconds(t0);
            t0 = Clock::now();
            size_t n = listDirect(pg);
            double listPg = seconds(t0);

            importRatio.push_back(importRpc / importPg);
            // The import ratio compares times, this one compares rows per second: 0.30 s against
            // 0.15 s for the same rows gives 0.5, printed as 50 %. Both rates use n, which holds
            // only if the two lists are equally long, hence the check below.
            listRatio.push_back((double(n) / listRpc) / (double(n) / listPg));
            if (filasRpc != n) throw std::runtime_error("la lista por RPC trae otro número de renglones");
            std::printf("ronda %d: importación de %d códigos en %.3f s (libpq %.3f s, %.2f veces); lista de %zu en "
                        "%.3f s (libpq %.3f s, %.0f %% de sus renglones/s)\n",
                        round, importados, importRpc, importPg, importRatio.back(), n, listRpc, listPg,
                        100.0 * listRatio.back());
        }
        std::printf("Mediana: importación %.2f veces la de libpq; lista %.0f %% de los renglones/s de libpq\n",
                    zf::bench::median(importRatio), 100.0 * zf::bench::median(listRatio));
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zfbench-geografico: %s\n", e.what());
        return 1;
    }
}
