// zfbench-importacion: the preview of a station file of 50 settlements × 200 credit transactions (with cards
// and vouchers) served on loopback, through TdmLiqDespachador.actImportarLiquidaciones, beside the same file
// fetched, parsed with pugixml and the same lookups sent straight through libpq on one connection; then the
// save of that preview beside the same inserts through libpq in one transaction. Rounds interleaved;
// reports both ratios.
#include <libpq-fe.h>

#include <pugixml.hpp>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "archivo_poliza.h"
#include "core/wire.h"
#include "fake_http.h"
#include "line.h"
#include "rounds.h"
#include "services/http.h"

namespace {

using zf::bench::Line;
using zf::bench::exec;

struct Options {
    std::string host = "127.0.0.1", port = "2110", user, password, conninfo;
    int calls = 1, rounds = 3;
};

// Ten customers with twenty transactions each make the 200 credit transactions of a settlement,
// 10000 in the whole file.
constexpr int Empresa = 9004, Liquidaciones = 50, Clientes = 10, Transacciones = 20;
// The company as text, for splicing into SQL and for passing as a parameter.
const std::string E = std::to_string(Empresa);

// Rebuilds the company's catalogs from nothing, so repeated runs start alike. It needs the port of
// the file server, which must therefore be running already. Whatever company 9004 held in these
// tables is deleted.
void seed(PGconn* c, uint16_t puerto) {
    for (const char* t : {"parametros", "cierres", "productos", "productos_otros", "dispensarios", "turnos",
                          "despachadores", "clientes", "clientes_sucursales", "pagos_tipos", "pagos_conceptos",
                          "depositos_tipos", "tipos_envio", "so_equivalencias", "jx_ieps_vigencias", "liquidaciones"})
        exec(c, std::string("delete from ") + t + " where empresa_id = " + E);
    // The host, port and path stored here are the same ones main passes in the preview call and
    // under which the file is served.
    exec(c, "insert into parametros (empresa_id, modulo_id, clave, tipo, valor) values (" + E +
                ", 'ZFVEN', 'INTHS', 'E', '127.0.0.1'), (" + E + ", 'ZFVEN', 'INTPS', 'E', '" + std::to_string(puerto) +
                "'), (" + E + ", 'ZFVEN', 'INTUS', 'E', '/liq/'), (" + E + ", 'LIQ', 'PIVA', 'A', '16')");
    // Dated before the days used by the preview (2021-03-10) and by the save (2021-03-11).
    exec(c, "insert into cierres (modulo, empresa_id, sucursal_id, fecha) values ('VTA', " + E + ", 1, '2021-01-01')");
    exec(c, "insert into productos (producto_id, empresa_id, clave, descripcion, estatus) values (94001, " + E +
                ", 1, 'MAGNA', 'AC'), (94002, " + E + ", 2, 'PREMIUM', 'AC'), (94003, " + E + ", 3, 'DIESEL', 'AC')");
    // One row for each of the three fuels, with a range of dates wide enough to cover the file's
    // day.
    exec(c, "insert into jx_ieps_vigencias (empresa_id, producto_id, fecha_inicial, fecha_final, cuota_ieps, estatus,"
            " modulo) select " + E + ", p, '2021-01-01', '2099-12-31', 0.36, 'AC', 'ZFVEN' from generate_series(94001, 94003) p");
    // Shares the number 94001 with a fuel, a shift, a dispenser and others; the table name in
    // so_equivalencias is what tells them apart.
    exec(c, "insert into productos_otros (otro_producto_id, empresa_id, clave, descripcion, estatus) values (94001, " + E +
                ", 1, 'ACEITE', 'AC')");
    exec(c, "insert into dispensarios (dispensario_id, empresa_id, sucursal_id, clave, descripcion, estatus) values (94001, " +
                E + ", 1, 1, 'DISPENSARIO 1', 'AC')");
    exec(c, "insert into turnos (turno_id, empresa_id, clave, descripcion, estatus) values (94001, " + E + ", 1, 'MATUTINO', 'AC')");
    exec(c, "insert into despachadores (despachador_id, empresa_id, clave, nombre, apellido_paterno, estatus) values (94001, " +
                E + ", 1, 'JUAN', 'PEREZ', 'AC')");
    // Eleven customers: 94001 to 94010 take the credit tickets and 94011 is the one the commercial
    // vouchers resolve to.
    exec(c, "insert into clientes (cliente_id, empresa_id, clave, razon_social) select 94000 + i, " + E +
                ", i, 'CLIENTE ' || i from generate_series(1, 11) i");
    // Payment types and concepts are smallints in the settlement lines.
    exec(c, "insert into pagos_tipos (pago_tipo_id, empresa_id, clave, descripcion, traspasable, estatus) values (9401, " + E +
                ", 1, 'EFECTIVO', true, 'AC'), (9402, " + E + ", 2, 'TARJETA DE CREDITO', false, 'AC'), (9403, " + E +
                ", 3, 'VALES', false, 'AC')");
    // These ids have four digits for the same reason as the payment types: a smallint ends at
    // 32767, so 94001 would not fit.
    exec(c, "insert into pagos_conceptos (pago_concepto_id, empresa_id, clave, descripcion, condicion_pago, estatus) values "
            "(9401, " + E + ", 1, 'JARREO', 'JARR', 'AC'), (9402, " + E + ", 2, 'CREDITO', 'CRED', 'AC'), (9403, " + E +
                ", 3, 'VALES', 'VALE', 'AC')");
    // Each row ties an identifier used in the station file to the id of a catalog row seeded
    // above, for example customer '601' to 94011. An identifier in the file without its row here
    // would find nothing.
    std::string eq = "insert into so_equivalencias (empresa_id, sucursal_id, tabla, zentrafil_id, sistema_operacion_id) values "
                     "(" + E + ", 1, 'DISPENSARIOS', 94001, '15'), (" + E + ", 1, 'TURNOS', 94001, '1'), (" + E +
                     ", 1, 'DESPACHADORES', 94001, '10'), (" + E + ", 1, 'PRODUCTOS_OTROS', 94001, 'A1'), (" + E +
                     ", 1, 'CTAS_BANCARIAS', 94001, 'BANCO1'), (" + E + ", 1, 'CLIENTES', 94011, '601')";
    // The id is made by appending the digit to 9400, so p = 2 gives 94002 with key '2'. This holds
    // for one-digit values only.
    for (int p = 1; p <= 3; ++p)
        eq += ", (" + E + ", 1, 'PRODUCTOS', 9400" + std::to_string(p) + ", '" + std::to_string(p) + "')";
    // The sum keeps the ids right at two digits: i = 10 gives customer 94010 with key '510'.
    for (int i = 1; i <= Clientes; ++i)
        eq += ", (" + E + ", 1, 'CLIENTES', " + std::to_string(94000 + i) + ", '" + std::to_string(500 + i) + "')";
    // All the pairs were gathered into one statement with many rows, sent here.
    exec(c, eq);
}

// One statement with text parameters, as a client sends it; its rows are read and dropped.
void consulta(PGconn* c, const char* sql, std::vector<std::string> params) {
    // The pointers borrow from params, which this function holds by value until it returns.
    std::vector<const char*> v;
    for (const auto& p : params) v.push_back(p.c_str());
    // No types are given, so the server infers them from the SQL; that is why a flag such as $4
    // carries an explicit cast in the statement.
    PGresult* r = PQexecParams(c, sql, int(v.size()), nullptr, v.data(), nullptr, nullptr, 0);
    // The status belongs to the result and has to be read before the result is cleared. The error
    // text belongs to the connection, so it can still be read afterwards.
    bool ok = PQresultStatus(r) == PGRES_TUPLES_OK || PQresultStatus(r) == PGRES_COMMAND_OK;
    PQclear(r);
    if (!ok) throw std::runtime_error(PQerrorMessage(c));
}

// With $4 true the branch filter is lifted and a row of any branch serves. The first sort key puts
// the branch asked for ahead of the rest, since true sorts after false and the order is
// descending: with rows of branches 1 and 3 and $2 = 1, branch 1 wins. The remaining keys make the
// choice repeatable.
const char* const kEquivalencia = R"(
    select zentrafil_id::text, sistema_operacion_id from so_equivalencias
     where empresa_id = $1 and tabla = $3 and ($4::boolean or sucursal_id = $2) and sistema_operacion_id = $5
     order by sucursal_id = $2 desc, sucursal_id, sistema_operacion_id, zentrafil_id limit 1)";

void equivalencia(PGconn* c, const char* tabla, const std::string& id) {
    // Fuels, other products and bank accounts are looked up across the whole company; dispensers,
    // shifts, attendants and customers must match the branch.
    bool empresa = std::string(tabla) == "PRODUCTOS" || std::string(tabla) == "PRODUCTOS_OTROS" ||
                   std::string(tabla) == "CTAS_BANCARIAS";
    consulta(c, kEquivalencia, {E, "1", tabla, empresa ? "true" : "false", id});
}

// The preview's reads: the file, its walk and one query per lookup the import makes.
void previoDirecto(PGconn* c, const std::string& url) {
    // The download belongs to the measured work, as the server has to fetch the file too.
    auto res = zf::services::HttpClient().get(url);
    pugi::xml_document doc;
    // The parse result converts to false on malformed XML, which stops the run instead of timing
    // an empty walk.
    if (!doc.load_buffer(res.body.data(), res.body.size())) throw std::runtime_error("archivo no válido");
    // The three payment concepts are read once for the file, not once for each settlement.
    for (int k = 1; k <= 3; ++k)
        consulta(c, "select pago_concepto_id, descripcion, condicion_pago from pagos_conceptos where empresa_id = $1"
                    " and clave = $2 and estatus = 'AC' order by pago_concepto_id limit 1", {E, std::to_string(k)});
    consulta(c, "select * from pagos_tipos where empresa_id = $1 order by pago_tipo_id", {E});
    // A missing node yields an empty range in pugixml, so a settlement without one of the sections
    // below simply sends no queries for it.
    for (auto liq : doc.child("poliza").child("balances").children("liquidacion")) {
        // The rows that come back are dropped, so the queries that follow a lookup use the seeded
        // ids as constants. What matters here is that the number and kind of queries match the
        // import's, not the values carried from one to the next.
        equivalencia(c, "DISPENSARIOS", "15");
        consulta(c, "select descripcion from dispensarios where empresa_id = $1 and dispensario_id = $2", {E, "94001"});
        equivalencia(c, "TURNOS", "1");
        consulta(c, "select * from turnos where turno_id = $1", {"94001"});
        equivalencia(c, "DESPACHADORES", liq.child("general").child_value("iddesp"));
        consulta(c, "select * from despachadores where despachador_id = $1", {"94001"});
        for (auto v : liq.child("egresos").children("venta")) {
            // Sales named combustibles or retornos carry fuel keys; any other name is a non-fuel
            // product, which needs a second query for its details and unit.
            bool otro = std::string(v.attribute("nombre").value()) != "combustibles" &&
                        std::string(v.attribute("nombre").value()) != "retornos";
            equivalencia(c, otro ? "PRODUCTOS_OTROS" : "PRODUCTOS", v.child_value("clave"));
            if (otro)
                consulta(c, "select po.*, um.* from productos_otros po left join unidades_medida um on"
                            " um.unidad_medida_id = po.unidad_medida_id where po.empresa_id = $1 and po.otro_producto_id = $2",
                         {E, "94001"});
        }
        // This loop sends most of the queries. Each customer costs two and each of its
        // transactions one more, so 10 customers with 20 transactions make 220 queries a
        // settlement and 11000 for the 50.
        for (auto cl : liq.child("identificadores").child("seccion").child("estacion").children("cliente")) {
            equivalencia(c, "CLIENTES", cl.attribute("id").value());
            // The same customer is read each time; it is a lookup by id, sent once for each
            // customer in the file.
            consulta(c, "select * from clientes where cliente_id = $1", {"94001"});
            for (auto t : cl.children("transaccion")) equivalencia(c, "PRODUCTOS", t.child_value("clave"));
        }
        // The bank account hangs from the issuer, yet it is looked up again for every transaction,
        // so the inner loop serves only to repeat the query.
        for (auto e : liq.child("tarjetas_bancarias").children("emisor"))
            for (auto t : e.children("transaccion")) {
                (void)t;
                equivalencia(c, "CTAS_BANCARIAS", e.attribute("referencia").value());
            }
        // Vouchers resolve their customer once for each issuer, then one fuel for each product
        // consumed in each transaction.
        for (auto e : liq.child("vales_comerciales").children("emisor")) {
            equivalencia(c, "CLIENTES", e.attribute("id").value());
            consulta(c, "select * from clientes where cliente_id = $1", {"94011"});
            for (auto t : e.children("transaccion"))
                for (auto p : t.child("consumos").children("producto")) equivalencia(c, "PRODUCTOS", p.child_value("clave"));
        }
        // Asks whether the settlement was imported before. The seed and the deletions in main
        // leave none stored when a preview runs, so it finds no row.
        consulta(c, "select 1 from liquidaciones where empresa_id = $1 and sucursal_id = $2 and"
                    " liquidacion_id_importada = $3 limit 1", {E, "1", liq.attribute("id").value()});
    }
}

// Turns a null cell into "0", which numeric columns accept and which PostgreSQL also reads as
// false for a boolean. Text columns such as referencia receive the character 0.
std::string texto(const zf::Value& v) { return v.isNull() ? "0" : v.asString(); }

// The save's writes: one header and one insert per line, as the server sends them, in one transaction.
void guardadoDirecto(PGconn* c, const zf::Json& previo) {
    // previo is the result array of the preview call; the tables are taken by position, 2 to 6,
    // and main relies on the same positions when it builds the server's save.
    auto general = zf::readDataset(previo[6]), productos = zf::readDataset(previo[2]);
    auto otros = zf::readDataset(previo[3]), ventas = zf::readDataset(previo[4]), pagos = zf::readDataset(previo[5]);
    // One transaction around all the inserts. If one fails, the exception leaves it open, and
    // closing the connection at the end of the run discards it.
    exec(c, "begin");
    for (size_t r = 0; r < general->rowCount(); ++r) {
        // The settlement's id in the file, which ties the lines of the other four tables to this
        // header.
        std::string importada = texto(general->cell(r, "liquidacion_id"));
        // nextval gives the header its id, and the line inserts pick it up with currval, which
        // returns the last value drawn in this same session. The header must therefore go in
        // before its lines, and nothing else may draw from the sequence in between.
        consulta(c, "insert into liquidaciones (liquidacion_id, empresa_id, sucursal_id, dispensario_id, turno_id,"
                    " despachador_id, fecha, venta, pagos, diferencia, estatus, momento, usuario_id, ventas, creditos,"
                    " jarreos, corte_aplicado, origen, liquidacion_id_importada) values (nextval('liquidaciones_id_seq'),"
                    " $1, 1, 94001, 94001, 94001, '2021-03-11', 0, $2, $3, 'CAP', localtimestamp, 1, $4, $5, $6, 'NO', 'IM', $7)",
                 {E, texto(general->cell(r, "total_pagos")), texto(general->cell(r, "total_diferencia")),
                  texto(general->cell(r, "total_venta")), texto(general->cell(r, "total_credito")),
                  texto(general->cell(r, "total_jarreos")), importada});
        // Sends one insert for every row of t that belongs to the current header. The whole table
        // is scanned for each header, so with 50 settlements each table is walked 50 times.
        auto lineas = [&](const zf::DataSource& t, const char* sql, const std::vector<const char*>& cols) {
            // Starts again in every call, so line numbers run from 1 within each settlement and
            // each table.
            int renglon = 0;
            for (size_t i = 0; i < t.rowCount(); ++i) {
                if (texto(t.cell(i, "liquidacion_id")) != importada) continue;
                // $1 is the company and $2 the line number; the columns in cols follow from $3 in
                // their order, so each list must match the placeholders of its statement.
                std::vector<std::string> p = {E, std::to_string(++renglon)};
                for (const char* col : cols) p.push_back(texto(t.cell(i, col)));
                consulta(c, sql, p);
            }
        };
        // Four columns fill $3 to $6. $4 appears twice because the final litres are also stored as
        // the dispensed litres.
        lineas(*productos, "insert into liquidaciones_productos (liquidacion_id, renglon, empresa_id, sucursal_id,"
                           " producto_id, litros_finales, litros_despachados, precio, importe, estatus, importado)"
                           " values (currval('liquidaciones_id_seq'), $2, $1, 1, $3, $4, $4, $5, $6, 'CAP', true)",
               {"producto_id", "litros_finales", "precio", "importe"});
        lineas(*otros, "insert into liquidaciones_otros_productos (liquidacion_id, renglon, empresa_id, sucursal_id,"
                       " otro_producto_id, cantidad, precio, importe, estatus) values (currval('liquidaciones_id_seq'),"
                       " $2, $1, 1, $3, $4, $5, $6, 'CAP')",
               {"otro_producto_id", "cantidad", "precio", "importe"});
        lineas(*pagos, "insert into liquidaciones_pagos (liquidacion_id, renglon, empresa_id, sucursal_id, pago_tipo_id,"
                       " referencia, importe, estatus, traspasable, traspasado) values (currval('liquidaciones_id_seq'),"
                       " $2, $1, 1, $3, $4, $5, 'CAP', $6, false)",
               {"pago_tipo_id", "referencia", "importe", "traspasable"});
        // The sales take the longest list, eight columns in $3 to $10, and hold the credit
        // tickets, so most of the inserts come from here.
        lineas(*ventas, "insert into liquidaciones_ventas (liquidacion_id, renglon, empresa_id, sucursal_id, producto_id,"
                        " ticket, cliente_id, pago_concepto_id, litros, importe, precio, estatus, tipo_captura)"
                        " values (currval('liquidaciones_id_seq'), $2, $1, 1, $3, $4, $5, $6, $7, $8, $9, 'CAP', $10)",
               {"producto_id", "ticket", "cliente_id", "pago_concepto_id", "litros", "importe", "precio", "tipo_captura"});
    }
    exec(c, "commit");
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!zf::bench::readOptions(argc, argv, zf::bench::roundSetters(o))) return 2;
    try {
        auto c = zf::bench::connect(o.conninfo);
        // The shape of the generated station file. The catalogs in seed have to cover every
        // identifier this shape produces.
        zf::test::FormaPoliza f;
        f.liquidaciones = Liquidaciones;
        f.combustibles = 3;
        f.litros = 800;  // the sales cover the credit tickets: the cash paid is not negative
        f.otros = 1;
        f.retornos = 1;
        f.clientes = Clientes;
        f.transacciones = Transacciones;
        f.tarjetas = 5;
        f.electronicos = 5;
        f.comerciales = 5;
        f.consumos = 2;
        // The handler below keeps a reference to this string, so it is declared before the server
        // and outlives it.
        const std::string archivo = zf::test::archivoPoliza(f);
        zf::test::FakeHttpServer servidor;
        // The file name carries the station number padded to five digits and the day without
        // dashes: station 7 on 2021-03-10. These are the "7" and the date that the preview call
        // sends.
        servidor.on("GET", "/liq/liquidaciones_00007_20210310.xml", [&](const zf::test::FakeHttpRequest&) {
            return zf::test::FakeHttpResponse::text(200, archivo, "text/xml");
        });
        // Follows the server's start because the port is known only then.
        seed(c.get(), servidor.port());
        Line line(o.host, o.port, o.user, o.password);
        const std::string previo = zf::Json::array({"127.0.0.1", std::to_string(servidor.port()), "/liq/", "7", Empresa, 1,
                                                    "2021-03-10T00:00:00", nullptr, nullptr, nullptr, nullptr, nullptr,
                                                    nullptr}).dump();
        // Removes the headers a save has written: guardadoDirecto marks its own with origin 'IM',
        // and the seed leaves no others for this company.
        const std::string borra = "delete from liquidaciones where empresa_id = " + E + " and origen = 'IM'";
        std::printf("%d liquidaciones × %d transacciones de crédito, %zu bytes, %d rondas\n", Liquidaciones,
                    Clientes * Transacciones, archivo.size(), o.rounds);
        std::vector<double> previos, guardados;
        // Each round runs server and baseline one after the other, so a slow spell of the machine
        // tends to weigh on both sides of a ratio.
        for (int round = 0; round < o.rounds; ++round) {
            // Filled inside the timed call and parsed later, so that the parse is not charged to
            // the server.
            std::string respuesta;
            double tp = zf::bench::timed(1, [&] {
                respuesta = line.result("TdmLiqDespachador.actImportarLiquidaciones", previo);
                return true;
            });
            double dp = zf::bench::timed(1, [&] {
                previoDirecto(c.get(), servidor.url("/liq/liquidaciones_00007_20210310.xml"));
                return true;
            });
            zf::Json r = zf::Json::parse(respuesta)["result"];
            // The two product tables travel as a binary stream in base64, while the other three go
            // back as the JSON datasets the preview returned. The conversion is done before the
            // clock starts.
            auto flujo = [&](const zf::Json& ds) { return zf::base64Encode(zf::tableToStream(*zf::readDataset(ds))); };
            // The order differs from the preview's: header, payments, sales, then fuels and other
            // products.
            const std::string guardar = zf::Json::array({r[6], r[5], r[4], flujo(r[2]), flujo(r[3]), Empresa, 1, 1,
                                                         "2021-03-11T00:00:00", false, "7"}).dump();
            double tg = zf::bench::timed(1, [&] {
                line.result("TdmLiqDespachador.guardarLiquidacionesImportadas", guardar);
                return true;
            });
            // Clears the server's rows, so that the baseline inserts into the same starting state.
            exec(c.get(), borra);
            // Writes from the server's own preview rather than from previoDirecto, which keeps no
            // data, so both saves store the same settlements.
            double dg = zf::bench::timed(1, [&] {
                guardadoDirecto(c.get(), r);
                return true;
            });
            // Leaves nothing behind for the next round, whose previews look for settlements
            // already imported.
            exec(c.get(), borra);
            // Server time over direct time: 2.0 means the server took twice as long.
            previos.push_back(tp / dp);
            guardados.push_back(tg / dg);
            std::printf("ronda %d: previo %.0f ms / libpq %.0f ms (%.2f); guardado %.0f ms / libpq %.0f ms (%.2f)\n",
                        round + 1, 1000 * tp, 1000 * dp, previos.back(), 1000 * tg, 1000 * dg, guardados.back());
        }
        // Sorting puts the median at index size / 2: the second of three values, or the upper of
        // the middle two when the count is even.
        std::sort(previos.begin(), previos.end());
        std::sort(guardados.begin(), guardados.end());
        std::printf("actImportarLiquidaciones/directo (mediana): %.2f\n", previos[previos.size() / 2]);
        std::printf("guardarLiquidacionesImportadas/libpq (mediana): %.2f\n", guardados[guardados.size() / 2]);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zfbench-importacion: %s\n", e.what());
        return 1;
    }
}
