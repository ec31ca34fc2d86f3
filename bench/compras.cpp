// zfbench-compras: obtenerFacturas and obtenerFacturasPmx over a year of invoices of 100 branches (two
// lines each, CFDI XML on every fourth), one month listed per call, and obtenerAplicaciones over 10, 1,000
// and 10,000 applications (two charges and two credits each), beside the same statements straight
// through libpq on one connection each; rounds interleaved, the ratio of the times reported.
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
#include "purchases/compras.h"

namespace {

using zf::bench::interleaved;
using zf::bench::exec;
using zf::bench::Line;
using zf::bench::timed;

// Each default holds unless the command line replaces it: main builds the setters over this struct
// and reads it once readOptions has accepted the arguments.
struct Options {
    std::string host = "127.0.0.1", port = "2110", user, password, conninfo;
    int calls = 20, rounds = 5;
};

// seed deletes this company's rows from four tables before writing its own, so the number must not
// be that of a company whose data is to be kept.
constexpr int Empresa = 9101, Sucursales = 100;

// One invoice a day per branch through 2026, a product and a freight line each.
void seed(PGconn* c) {
    const std::string e = std::to_string(Empresa);
    // Lines are deleted before their invoices, and invoices before the branches and suppliers they
    // name, so no row is left pointing at a deleted one.
    exec(c, "delete from facturas_compras_det where empresa_id = " + e);
    exec(c, "delete from facturas_compras where empresa_id = " + e);
    exec(c, "delete from sucursales where empresa_id = " + e);
    exec(c, "delete from proveedores where empresa_id = " + e);
    exec(c, "insert into sucursales (empresa_id, clave, nombre) select " + e +
                ", n, 'ESTACION ' || n from generate_series(1, " + std::to_string(Sucursales) + ") n");
    exec(c, "insert into proveedores (empresa_id, descripcion, rfc) values (" + e + ", 'PROVEEDOR', 'PRO010101AAA')");
    // The branch and supplier inserts give no ids, so the joins read them back; the company has
    // one supplier, which keeps the join at 100 × 365 = 36,500 invoices. Even days of the month
    // are 'CAP' and odd ones 'VAL': 4 June is 'CAP' with 3,037 characters of XML, 5 June is 'VAL'
    // with an empty text. The total, 116,000, is the subtotal plus the 15,000 and 1,000 of the two
    // iva columns.
    exec(c, R"(
        insert into facturas_compras (empresa_id, sucursal_id, proveedor_id, serie, folio, numero_factura, fecha_factura,
                                      tipo, subtotal, total, iva_productos, iva_flete, retencion_flete, ieps, estatus, cfd)
        select s.empresa_id, s.sucursal_id, p.proveedor_id, 'S' || s.clave, d::date::text, 'N' || s.clave, d::date, 'FP',
               100000, 116000, 15000, 1000, 40, 9000, case when extract(day from d)::int % 2 = 0 then 'CAP' else 'VAL' end,
               case when extract(day from d)::int % 4 = 0 then '<cfdi:Comprobante>' || repeat('x', 3000) || '</cfdi:Comprobante>'
                    else '' end
          from sucursales s
          join proveedores p on p.empresa_id = s.empresa_id
          cross join generate_series('2026-01-01'::date, '2026-12-31'::date, '1 day') d
         where s.empresa_id = )" + e);
    // The two lines of an invoice, 90,000 for 'P' and 10,000 for 'F', add up to its subtotal of
    // 100,000; change them together with the insert above.
    exec(c, R"(
        insert into facturas_compras_det (factura_id, renglon, empresa_id, sucursal_id, tipo_concepto, m3, litros, importe,
                                          cuota_ieps, precio_unitario, producto_id)
        select f.factura_id, r, f.empresa_id, f.sucursal_id, case r when 1 then 'P' else 'F' end, 20, 20000,
               case r when 1 then 90000 else 10000 end, 0.45, 4500, 1
          from facturas_compras f cross join generate_series(1, 2) r
         where f.empresa_id = )" + e);
    exec(c, "analyze facturas_compras; analyze facturas_compras_det");
}

// Company `empresa` with `n` payables applications in force, each of two charges and two credits.
void seedAplicaciones(PGconn* c, int empresa, int n) {
    const std::string e = std::to_string(empresa), cuantas = std::to_string(n);
    // The links are found through emb_aplicaciones, so they have to go first: with the
    // applications already deleted the subquery would be empty and the old links would stay.
    exec(c, "delete from emb_aplicaciones_doctos where aplicacion_id in (select aplicacion_id from emb_aplicaciones "
            "where empresa_id = " + e + ")");
    exec(c, "delete from emb_aplicaciones where empresa_id = " + e);
    exec(c, "delete from emb_documentos where empresa_id = " + e);
    // The four documents of application n share the reference 'R' || n, the key by which the next
    // statement finds them. The repeated 'C' and 'A' are kept as separate rows, so n = 10 gives 40
    // documents.
    exec(c, R"(
        insert into emb_documentos (documento_cxp_id, empresa_id, sucursal_id, proveedor_id, fecha, referencia, tipo,
                                    importe, saldo, estatus, aplicable)
        select nextval('cxp_documentos_documento_cxp_id_seq'), )" + e + R"(, 1, 1, '2026-01-01', 'R' || n, t, 100, 0,
               'APL', true
          from generate_series(1, )" + cuantas + R"() n cross join (values ('C'), ('C'), ('A'), ('A')) v(t))");
    // Sequence values need not start at 1, so k numbers the new applications 1 to n and matches
    // that number to the documents' reference: the third id takes the four documents 'R3'. The
    // documents must come from an earlier statement, because a query does not see rows that its
    // own WITH inserts except through RETURNING.
    exec(c, R"(
        with a as (
            insert into emb_aplicaciones (aplicacion_id, empresa_id, sucursal_id, proveedor_id, fecha_aplicacion, estatus)
            select nextval('cxp_aplicaciones_aplicacion_id_seq'), )" + e + R"(, 1, 1, '2026-01-02', 'AC'
              from generate_series(1, )" + cuantas + R"()
            returning aplicacion_id),
        k as (select aplicacion_id, row_number() over (order by aplicacion_id) as n from a)
        insert into emb_aplicaciones_doctos (aplicacion_id, documento_cxp_id, naturaleza, importe, iva, ieps, retencion,
                                             tipo_aplicacion)
        select k.aplicacion_id, d.documento_cxp_id, d.tipo, 100, 16, 1, 0, 'A'
          from k join emb_documentos d on d.empresa_id = )" + e + R"( and d.referencia = 'R' || k.n)");
    exec(c, "analyze emb_documentos; analyze emb_aplicaciones; analyze emb_aplicaciones_doctos");
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!zf::bench::readOptions(argc, argv, zf::bench::roundSetters(o))) return 2;
    try {
        std::shared_ptr<PGconn> c = zf::bench::connect(o.conninfo);
        seed(c.get());
        Line line(o.host, o.port, o.user, o.password);
        // A query that fails or finds no user has zero tuples, and the id is then "0", which still
        // converts with stoi below.
        std::string superuser = [&] {
            PGresult* r = PQexec(c.get(), "select usuario_id from usuarios where clave = 'SUPERUSER'");
            std::string id = PQntuples(r) ? PQgetvalue(r, 0, 0) : "0";
            PQclear(r);
            return id;
        }();
        const std::string empresa = std::to_string(Empresa), lista = "'CAP','VAL'";
        // The array holds pointers into empresa, superuser and lista, which must stay unchanged
        // while it is in use. Its seven entries and the JSON below carry the same values in the
        // same order, so a change to one belongs in the other too.
        const char* values[] = {empresa.c_str(), "0", superuser.c_str(), "2026-06-01T00:00:00", "2026-06-30T00:00:00",
                                lista.c_str(), "ZF"};
        const zf::Json params = {Empresa, 0, std::stoi(superuser), values[3], values[4], lista, "ZF"};

        std::printf("%d sucursales × 365 días, junio por llamada, %d llamadas por medida, %d rondas\n", Sucursales,
                    o.calls, o.rounds);
        for (const auto& [metodo, sql] : {std::pair{"TdmCompras.obtenerFacturas", &zf::purchases::sentenciaFacturas()},
                                          std::pair{"TdmCompras.obtenerFacturasPmx", &zf::purchases::sentenciaFacturasPmx()}}) {
            std::string m = metodo;
            const std::string p = params.dump();
            // One call goes out before interleaved starts, so the work of a first call is not part
            // of the measured ones.
            line.result(m, p);
            // Success is read from the raw text of the reply; parsing the JSON here would add
            // client work to the RPC side's time.
            auto rpc = [&] { return line.call(m, p).find("\"result\"") != std::string::npos; };
            auto direct = [&] {
                PGresult* r = PQexecParams(c.get(), sql->c_str(), 7, nullptr, values, nullptr, nullptr, 0);
                // An empty answer counts as a failure, since a statement that finds nothing would
                // make the ratio meaningless. The result is cleared on success and failure alike,
                // as libpq leaves it to the caller.
                bool ok = PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) > 0;
                PQclear(r);
                return ok;
            };
            interleaved(m, o.calls, o.rounds, rpc, direct);
        }
        // Each size has a company of its own, so the rows of the smaller sets stay in the tables
        // but fall outside the company asked for.
        for (auto [empresa, n] : {std::pair{9111, 10}, std::pair{9112, 1000}, std::pair{9113, 10000}}) {
            seedAplicaciones(c.get(), empresa, n);
            const std::string e = std::to_string(empresa), p = zf::Json{empresa, 0, 0, "2026-12-31T00:00:00"}.dump();
            const char* args[] = {e.c_str(), "0", "0", "2026-12-31T00:00:00"};
            const std::string& sql = zf::purchases::sentenciaAplicaciones();
            auto rpc = [&] { return line.call("TdmCompras.obtenerAplicaciones", p).find("\"result\"") != std::string::npos; };
            auto direct = [&] {
                PGresult* r = PQexecParams(c.get(), sql.c_str(), 4, nullptr, args, nullptr, nullptr, 0);
                // Two rows are expected per application, so n = 1,000 must give exactly 2,000.
                bool ok = PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 2 * n;
                PQclear(r);
                return ok;
            };
            line.result("TdmCompras.obtenerAplicaciones", p);
            // The largest set runs a quarter of the calls, 5 for the default 20; the lower bound
            // of 1 matters below four calls, where the division gives 0.
            interleaved("TdmCompras.obtenerAplicaciones × " + std::to_string(n), n >= 10000 ? std::max(1, o.calls / 4) : o.calls,
                    o.rounds, rpc, direct);
        }
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zfbench-compras: %s\n", e.what());
        return 1;
    }
}
