// zfbench-previo: the month-end preview of a model concept of 14 lines (five single values and the nine
// deposit, advance and shipment-payment families) for every branch, through TdmPolizas.GeneraPrevioPoliza,
// beside the statements of the same work sent straight through libpq (the lookups, each code's provider
// statement, each line's provider rows and one description per account), rounds interleaved.
#include <libpq-fe.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/wire.h"
#include "journal/formula.h"
#include "journal/proveedores.h"
#include "line.h"
#include "options.h"
#include "rounds.h"

namespace {

using zf::bench::exec;
using zf::bench::Line;

struct Options {
    std::string host = "127.0.0.1", port = "2110", user, password, conninfo;
    int calls = 20, rounds = 5;
};

constexpr int Empresa = 9201, Concepto = 1;
const char* const Ini = "2026-03-01T00:00:00";
const char* const Fin = "2026-03-31T00:00:00";

struct LineaBench {
    const char* formula;
    const char* cuenta;
    const char* naturaleza;
};
const LineaBench Lineas[] = {
    {"(VTMAG)", "4101-&", "A"}, {"(VTPRE)", "4102-&", "A"}, {"(VTDIE)", "4103-&", "A"},
    {"(IVAPR)", "2101-&", "A"}, {"(IEMAG)", "2102-&", "A"}, {"(DPDET)", "", "C"},
    {"(DPAGC)", "", "C"},       {"(DPACT)", "", "C"},       {"(DEPDT)", "", "C"},
    {"(DEPGL)", "", "C"},       {"(ANTDT)", "", "C"},       {"(ANTGL)", "", "C"},
    {"(DPDEM)", "", "C"},       {"(DPGEM)", "", "C"},
};

// Ten branches over a year: three fuel lines a branch and day, a deposit a branch and day, 3,000
// receivable deposits and advances of 200 customers and 1,000 shipments-payables payments.
void seed(PGconn* c) {
    const std::string e = std::to_string(Empresa);
    zf::bench::modulosPoliza(c, false);
    PGresult* r = PQexec(c, ("select count(*) from depositos where empresa_id = " + e).c_str());
    bool sembrada = PQresultStatus(r) == PGRES_TUPLES_OK && std::string(PQgetvalue(r, 0, 0)) != "0";
    PQclear(r);
    if (sembrada) return;
    exec(c, "begin");
    exec(c, "insert into tipos_poliza (tipo_poliza_id, clave, descripcion) values (920101, 'D', 'DIARIO')");
    exec(c, "insert into conceptos_poliza (empresa_id, concepto_poliza_id, descripcion_concepto_poliza, cuenta_cuadre, "
            "tipo_poliza_id, modulo_poliza) values (" + e + ", " + std::to_string(Concepto) +
                ", 'CIERRE DE MES', '1101-&', 920101, 'VEN')");
    int orden = 0;
    for (const LineaBench& l : Lineas) {
        ++orden;
        exec(c, "insert into subconceptos_configuracion (subconcepto_id, cuenta_origen, descripcion, referencia, "
                "naturaleza, orden, empresa_id, concepto_poliza_id, formula, descripcion_concatena, "
                "referencia_concatena) values (" + std::to_string(orden) + ", '" + l.cuenta +
                    "', 'CIERRE % #', 'SUC &', '" + l.naturaleza + "', " + std::to_string(orden) + ", " + e + ", " +
                    std::to_string(Concepto) + ", '" + l.formula + "', true, true)");
    }
    exec(c, "insert into orvantis.equivalencia_sucursales (empresa_id, sucursal_id, sucursal_ov, punto_venta) values (" +
                e + ", 0, 99, 1)");
    exec(c, "insert into cuentas_contables (empresa_id, cuenta_contable_id, descripcion) select " + e +
                ", c, 'CUENTA ' || c from unnest(array['4101-0099', '4102-0099', '4103-0099', '2101-0099', "
                "'2102-0099', '1101-0099']) c union all select " + e +
                ", '1102-0' || n, 'BANCO ' || n from generate_series(1, 10) n");
    exec(c, "insert into cuentas_bancarias (cuenta_bancaria_id, empresa_id, clave_cuenta, cuenta_contable_id, "
            "descripcion) select 920100 + n, " + e + ", 'BAN-' || n, '1102-0' || n, 'BANCO ' || n "
            "from generate_series(1, 10) n");
    exec(c, "insert into productos (producto_id, empresa_id, descripcion) values (920101, " + e +
                ", 'MAGNA'), (920102, " + e + ", 'PREMIUM'), (920103, " + e + ", 'DIESEL')");
    exec(c, "insert into liquidaciones (liquidacion_id, empresa_id, sucursal_id, fecha, estatus) select 9200000 + n, " +
                e + ", n % 10 + 1, date '2026-01-01' + n / 10, 'APL' from generate_series(0, 3649) n");
    exec(c, "insert into liquidaciones_productos (liquidacion_id, renglon, empresa_id, sucursal_id, producto_id, fecha, "
            "estatus, importe, iva, ieps) select l.liquidacion_id, k, l.empresa_id, l.sucursal_id, 920100 + k, l.fecha, "
            "'APL', 1000 + k, 137.9, 45.5 from liquidaciones l, generate_series(1, 3) k where l.empresa_id = " + e);
    exec(c, "insert into depositos (empresa_id, sucursal_id, cuenta_bancaria_id, fecha_operacion, estatus, importe, "
            "referencia_deposito, referencia_documento) select empresa_id, sucursal_id, 920100 + sucursal_id, fecha, "
            "'CAP', 5000.125, 'DEP ' || liquidacion_id, 'DOC ' || liquidacion_id from liquidaciones where empresa_id = " +
                e);
    exec(c, "insert into conceptos_credito (concepto_credito_id, empresa_id, concepto, concepto_poliza_cxc) values "
            "(920101, " + e + ", 'DEP', 'DEP'), (920102, " + e + ", 'ANT', 'ANT')");
    exec(c, "insert into clientes (cliente_id, empresa_id, razon_social, apellido_paterno) select 9200000 + n, " + e +
                ", 'CLIENTE ' || n, 'APELLIDO' from generate_series(1, 200) n");
    exec(c, "insert into documentos_cxc (documento_cxc_id, empresa_id, sucursal_id, cliente_id, concepto_credito_id, "
            "cuenta_bancaria_id, tipo, estatus_origen, estatus, fecha, importe, subtotal, iva, referencia, descripcion) "
            "select 9200000 + n, " + e + ", n % 10 + 1, 9200000 + n % 200 + 1, 920101 + n % 2, 920100 + n % 10 + 1, "
            "'A', 'CXC', 'CAP', date '2026-01-01' + n % 365, 116, 100, 16, 'REF' || n, 'DOCTO ' || n "
            "from generate_series(1, 3000) n");
    exec(c, "insert into proveedores (proveedor_id, empresa_id, razon_social) values (920101, " + e + ", 'GASES')");
    exec(c, "insert into emb_documentos (documento_cxp_id, empresa_id, sucursal_id, proveedor_id, fecha, tipo, origen, "
            "importe, referencia, descripcion, cuenta_bancaria_id, estatus) select 9200000 + n, " + e +
                ", n % 10 + 1, 920101, date '2026-01-01' + n % 365, 'A', (array['CAPMA','CGLYT'])[n % 2 + 1], 2500, "
                "'PAGO' || n, 'PAGO ' || n, 920100 + n % 10 + 1, 'APL' from generate_series(1, 1000) n");
    exec(c, "commit");
    exec(c, "analyze");
}

// A statement with its parameters as libpq takes them.
struct Directa {
    std::string sql;
    std::vector<unsigned> oids;
    std::vector<std::string> textos;
    std::vector<bool> nulos;
};

Directa directa(const std::string& sql, const zf::db::Params& ps) {
    Directa d{sql, {}, {}, {}};
    for (const zf::db::Param& p : ps) {
        d.oids.push_back(p.oid);
        d.textos.push_back(p.data.value_or(""));
        d.nulos.push_back(!p.data);
    }
    return d;
}

// Runs the statement and reads every value; the first column of each row goes to `primera`.
bool corre(PGconn* c, const Directa& d, std::vector<std::string>* primera = nullptr) {
    std::vector<const char*> v;
    for (size_t i = 0; i < d.textos.size(); ++i) v.push_back(d.nulos[i] ? nullptr : d.textos[i].c_str());
    PGresult* r = PQexecParams(c, d.sql.c_str(), int(v.size()), d.oids.data(), v.data(), nullptr, nullptr, 0);
    bool ok = PQresultStatus(r) == PGRES_TUPLES_OK;
    for (int i = 0; ok && i < PQntuples(r); ++i) {
        if (primera) primera->push_back(PQgetvalue(r, i, 0));
        for (int k = 0; k < PQnfields(r); ++k) (void)PQgetvalue(r, i, k);
    }
    PQclear(r);
    return ok;
}

Directa descripcion(const std::string& cuenta) {
    return directa("select descripcion from cuentas_contables where empresa_id = $1 and cuenta_contable_id = $2",
                   {zf::db::toParam(Empresa), zf::db::toParam(cuenta)});
}

// The same work as one preview: the three lookups and the lines, each code's statement, the rows of
// each row-set line and one description per account, and the balancing account.
bool previoDirecto(PGconn* c) {
    const auto e = zf::db::toParam(Empresa), k = zf::db::toParam(Concepto), s = zf::db::toParam(0);
    bool ok = corre(c, directa("select sucursal_ov, punto_venta from orvantis.equivalencia_sucursales where "
                               "empresa_id = $1 and sucursal_id = $2", {e, s}));
    ok = corre(c, directa("select tip.clave from conceptos_poliza con left join tipos_poliza tip on "
                          "con.tipo_poliza_id = tip.tipo_poliza_id where con.concepto_poliza_id = $1 and "
                          "con.empresa_id = $2", {k, e})) && ok;
    ok = corre(c, directa("select * from subconceptos_configuracion where concepto_poliza_id = $1 and empresa_id = $2 "
                          "order by orden", {k, e})) && ok;
    std::set<std::string> cuentas;
    const auto ini = zf::DateTime::parse(Ini), fin = zf::DateTime::parse(Fin);
    for (const LineaBench& l : Lineas) {
        std::string clave = std::string(l.formula).substr(1, 5);
        auto sv = zf::journal::servicio(clave);
        zf::journal::Sentencia st =
            zf::journal::sentencia(*sv->proveedor, zf::journal::argumentosDe(*sv, Empresa, 0, ini, fin), "JARR");
        std::vector<std::string> filas;
        ok = corre(c, directa(st.sql, st.params), &filas) && ok;
        if (zf::journal::formula::tipoFormula(l.formula) == 1) cuentas.insert(std::string(l.cuenta, 5) + "0099");
        else cuentas.insert(filas.begin(), filas.end());
    }
    ok = corre(c, directa("select cuenta_cuadre from conceptos_poliza where empresa_id = $1 and concepto_poliza_id = $2",
                          {e, k})) && ok;
    cuentas.insert("1101-0099");
    for (const std::string& cuenta : cuentas) ok = corre(c, descripcion(cuenta)) && ok;
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!zf::bench::readOptions(argc, argv, zf::bench::roundSetters(o))) return 2;
    try {
        std::shared_ptr<PGconn> c = zf::bench::connect(o.conninfo);
        seed(c.get());
        Line line(o.host, o.port, o.user, o.password);
        const std::string params = zf::Json::array({Empresa, 0, Ini, Fin, Concepto, "ZF", "", 1}).dump();
        zf::Json respuesta = zf::parseJson(line.call("TdmPolizas.GeneraPrevioPoliza", params));
        zf::TablePtr poliza = zf::readDataset(respuesta["result"][0]);
        if (poliza->rowCount() < 100) throw std::runtime_error("la póliza tiene pocos registros");
        std::printf("póliza de %zu líneas y %zu registros, todas las sucursales, marzo de 2026; %d llamadas por "
                    "medida, %d rondas\n", std::size(Lineas), poliza->rowCount(), o.calls, o.rounds);
        auto rpc = [&] {
            return line.call("TdmPolizas.GeneraPrevioPoliza", params).find("\"result\"") != std::string::npos;
        };
        auto direct = [&] { return previoDirecto(c.get()); };
        zf::bench::interleaved("GeneraPrevioPoliza", o.calls, o.rounds, rpc, direct);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zfbench-previo: %s\n", e.what());
        return 1;
    }
}
