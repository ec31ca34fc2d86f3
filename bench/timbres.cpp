// zfbench-timbres: the stamping record's bookkeeping per stamp, as the routes run it, beside the same
// route before repeats were looked up, and beside the document's own writes alone: the repeat's look-up by
// the request's digest, the pending record, the stamp into it, the document and the record closed with
// it. Rounds interleaved; each reported as a ratio of the times.
#include <libpq-fe.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "db/pool.h"
#include "invoicing/timbres.h"
#include "options.h"
#include "rounds.h"

namespace {

namespace timbres = zf::invoicing::timbres;

struct Options {
    std::string host, port, database, user, password;
    int calls = 500, rounds = 5;
};

constexpr int Empresa = 9301;

// A request and a stamped CFDI of the sizes an invoice of a few lines has.
const std::string kLineas(3000, 'L'), kXml = "<cfdi:Comprobante>" + std::string(6000, 'x') + "</cfdi:Comprobante>";

// The document the stamp goes into, written in the store's transaction.
void documento(zf::db::Connection& c, int n, const std::string& uuid) {
    c.exec("insert into bench_timbres_documentos (documento_id, cfd) values ($1, 'CFD')", n);
    c.exec("update bench_timbres_documentos set cfd = $2, uuid = $3 where documento_id = $1", n, kXml, uuid);
}

// One stamp through the record; with `repeticion` the repeat's look-up first, as every route now does.
void conRegistro(zf::db::Connection& c, int n, bool repeticion) {
    const std::string pedido = kLineas + "|" + std::to_string(n) + (repeticion ? "|n" : "|h"),
                      uuid = "UUID-" + std::to_string(n) + (repeticion ? "n" : "h");
    if (repeticion && timbres::repetida(c, Empresa, "ANT", pedido)) throw std::runtime_error("repetida");
    c.begin();
    const int id = timbres::abre(c, Empresa, "ANT", n, pedido, R"({"anticipo": 1, "documento": 2})");
    c.commit();
    timbres::timbrado(c, id, kXml, uuid, 2, R"({"UUID": "x", "Folio": "1"})");
    c.begin();
    documento(c, n, uuid);
    timbres::almacenado(c, id);
    c.commit();
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    zf::bench::Setters s = {{"--pghost", [&](const std::string& v) { o.host = v; }},
                            {"--pgport", [&](const std::string& v) { o.port = v; }},
                            {"--pgdatabase", [&](const std::string& v) { o.database = v; }},
                            {"--pguser", [&](const std::string& v) { o.user = v; }},
                            {"--pgpassword", [&](const std::string& v) { o.password = v; }},
                            {"--calls", [&](const std::string& v) { o.calls = std::max(1, std::stoi(v)); }},
                            {"--rounds", [&](const std::string& v) { o.rounds = std::max(1, std::stoi(v)); }}};
    if (!zf::bench::readOptions(argc, argv, s)) return 2;
    try {
        zf::db::ConnectionDefinition def{o.host, o.port, o.database, o.user, o.password, ""};
        zf::db::Pool pool([def] { return def; }, 2);
        zf::db::Connection c(pool);
        c.exec("create table if not exists bench_timbres_documentos (documento_id integer primary key, cfd text, "
               "uuid varchar(40))");
        // A company with a year of stamps already recorded, so the look-up meets a real index.
        c.exec("delete from timbrados where empresa_id = $1", Empresa);
        c.exec(R"(
            insert into timbrados (empresa_id, tipo_documento, documento_id, digest, estado, xml, uuid, datos)
            select $1, 'ANT', -n, encode(sha256(convert_to('previo' || n, 'UTF8')), 'hex'), 'ALM', 'x', 'U' || n, '{}'
              from generate_series(1, 50000) n)", Empresa);
        c.exec("analyze timbrados");
        int n = 0;
        auto limpia = [&] { c.exec("truncate bench_timbres_documentos"); };
        limpia();
        std::vector<double> contraHoy, contraDocumento;
        for (int r = 0; r < o.rounds; ++r) {
            const double hoy = zf::bench::timed(o.calls, [&] { return conRegistro(c, ++n, false), true; });
            const double ahora = zf::bench::timed(o.calls, [&] { return conRegistro(c, ++n, true), true; });
            const double solo = zf::bench::timed(o.calls, [&] {
                const int k = ++n;
                c.begin();
                documento(c, k, "UUID-" + std::to_string(k));
                c.commit();
                return true;
            });
            contraHoy.push_back(ahora / hoy);
            contraDocumento.push_back(ahora / solo);
            std::printf("ronda %d: con búsqueda de repetición %.3f ms, sin ella %.3f ms, solo el documento %.3f ms, "
                        "razón %.2f\n",
                        r + 1, 1000.0 * ahora / o.calls, 1000.0 * hoy / o.calls, 1000.0 * solo / o.calls,
                        contraHoy.back());
            limpia();
        }
        c.exec("delete from timbrados where empresa_id = $1", Empresa);
        c.exec("drop table bench_timbres_documentos");
        std::printf("timbrado con búsqueda de repetición / sin ella (mediana de las rondas): %.2f\n",
                    zf::bench::median(contraHoy));
        std::printf("timbrado con su registro / solo el documento (mediana de las rondas): %.2f\n",
                    zf::bench::median(contraDocumento));
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zfbench-timbres: %s\n", e.what());
        return 1;
    }
}
