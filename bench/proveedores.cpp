// zfbench-proveedores: the 72 origin providers of TdmPolizas for one branch and one month, each through
// the server beside its own statement sent straight through libpq, over 10^5 settlement lines and 10^4
// receivable documents with their applications, 10^3 related purchase invoices with their charges,
// credits and applications, and 10^4 warehouse exit lines; reports the ratio per provider, in total and
// for the 23 purchases and inventory providers.
#include <libpq-fe.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/wire.h"
#include "journal/proveedores.h"
#include "line.h"
#include "options.h"
#include "rounds.h"

namespace {

using zf::bench::exec;
using zf::bench::Line;
using zf::bench::timed;

// Filled from the command line through setters that hold references to this object, so it has to
// outlive readOptions in main. The initial values stay wherever a flag is not given.
struct Options {
    std::string host = "127.0.0.1", port = "2110", user, password, conninfo;
    int calls = 100, rounds = 3;
};

// One of the ten branches the seed fills. Rows get their branch from n % 10 + 1, so the measured
// ones are those whose counter ends in 2, about a tenth of each table.
constexpr int Sucursal = 3;

// A company of the benchmark: a year of documents, or the same year's worth in each of `anios` years up to
// 2026, its keys moved by `base` so that the two companies never share one.
struct Siembra {
    int empresa, anios;
    int64_t base;
    // Members are initialised in declaration order, so anios must stay above these two. One year
    // gives 2026 and 365 days; three give 2024 and 1095. As 2024 has 366 days, offsets 0 to 1094
    // from its first of January end on 2026-12-30, still inside the last year.
    std::string desde = std::to_string(2027 - anios), dias = std::to_string(365 * anios);
    // Every explicit key of the seed goes through here, both where a row is written and where
    // another row refers to it. A literal key used without it would point at the other company:
    // product 810101 is 4810101 for a base of 4000000.
    std::string id(int64_t n) const { return std::to_string(n + base); }
    // Scales a yearly row count by the number of years. Rows and days grow together, so the rows
    // per day stay alike and a single month holds about as much in either company while the tables
    // around it are larger.
    std::string n(int64_t cuenta) const { return std::to_string(cuenta * anios); }
};
// Both companies cover the measured month with the same density, 10,000 documents over 365 days
// against 30,000 over 1095, or about 27 a day. Comparing their figures therefore shows the effect
// of the extra history rather than of a larger result.
const Siembra Empresas[] = {{9103, 1, 0}, {9104, 3, 4000000}};
// The sales, deposit and receivables providers come first in the declaration; the purchases and
// inventory ones after them.
constexpr size_t PrimerosProveedores = 49;
// The month has to fall inside the dates of both companies. March 2026 is day offset 59 to 89
// counted from 2026-01-01 and 790 to 820 counted from 2024-01-01, so both seeds reach it.
const char* const Ini = "2026-03-01T00:00:00";
const char* const Fin = "2026-03-31T00:00:00";

// Whether a run before this one wrote the company's rows of the table.
bool sembrada(PGconn* c, const std::string& tabla, int empresa) {
    PGresult* r = PQexec(c, ("select count(*) from " + tabla + " where empresa_id = " + std::to_string(empresa)).c_str());
    // PQgetvalue is reached only when the query succeeded. A failed query reads as "not seeded",
    // so the caller goes on to its inserts, where exec raises with the database's message if those
    // fail too.
    bool si = PQresultStatus(r) == PGRES_TUPLES_OK && std::string(PQgetvalue(r, 0, 0)) != "0";
    PQclear(r);
    return si;
}

// Ten branches over a year (the counts below) or over several: 60,000 fuel lines, 10,000 other products, 30,000 sales lines, a deposit a
// branch and day; 10,000 documents of 200 customers and 3,000 applications of two lines each.
void seed(PGconn* c, const Siembra& g) {
    const std::string e = std::to_string(g.empresa);
    // One table stands for the whole set. That holds because everything below is inserted in a
    // single transaction: either all the tables have the company's rows or none does. An insert
    // moved outside the transaction would break this test for later runs.
    if (sembrada(c, "liquidaciones_productos", g.empresa)) return;
    // When a statement fails, exec raises and no rollback is sent; main's handle then closes the
    // connection, and the server discards the open transaction.
    exec(c, "begin");
    // Three consecutive keys, because the lines further down choose their product as the first key
    // plus k % 3.
    exec(c, "insert into productos (producto_id, empresa_id, descripcion) values (" + g.id(810101) + ", " + e +
                ", 'MAGNA'), (" + g.id(810102) + ", " + e + ", 'PREMIUM'), (" + g.id(810103) + ", " + e + ", 'DIESEL')");
    exec(c, "insert into tipos_cartera (tipo_cartera_id, empresa_id, cuenta_contable, descripcion) select " + g.id(81010) + " + n, " +
                e + ", '1105-0' || n, 'CARTERA ' || n from generate_series(1, 5) n");
    // The account text '1103-' || n is what ties a customer to the accounts inserted next, so both
    // statements must build it alike and over the same 200 numbers. Portfolio types cycle through
    // the five just written: customer 7 gets 7 % 5 + 1 = 3.
    exec(c, "insert into clientes (cliente_id, empresa_id, razon_social, apellido_paterno, rfc, cuenta_contable_id, "
            "tipo_cartera_id) select " + g.id(8100000) + " + n, " + e + ", 'CLIENTE ' || n, 'APELLIDO', 'RFC' || n, '1103-' || n, " +
            g.id(81010) + " + n % 5 + 1 from generate_series(1, 200) n");
    exec(c, "insert into cuentas_contables (empresa_id, cuenta_contable_id, descripcion) select " + e +
                ", '1103-' || n, 'CLIENTE ' || n from generate_series(1, 200) n");
    // Ten accounts, one for each branch number: the deposits compute their account as the base key
    // plus sucursal_id, which runs from 1 to 10.
    exec(c, "insert into cuentas_bancarias (cuenta_bancaria_id, empresa_id, clave_cuenta, cuenta_contable_id, "
            "descripcion) select " + g.id(810100) + " + n, " + e + ", 'BAN-' || n, '1102-0' || n, 'BANCO ' || n "
            "from generate_series(1, 10) n");
    exec(c, "insert into depositos_tipos (tipo_deposito_id, empresa_id, descripcion) select " + g.id(81010) + " + n, " + e +
                ", 'TIPO ' || n from generate_series(1, 3) n");
    // The series starts at 0 so that n % 10 gives the branch and the integer division n / 10 the
    // day, one settlement per branch and day. For example n = 25 is branch 6 on the third of
    // January, and 3650 rows fill ten branches for 365 days.
    exec(c, "insert into liquidaciones (liquidacion_id, empresa_id, sucursal_id, fecha, estatus) select " + g.id(8100000) + " + n, " +
                e + ", n % 10 + 1, date '" + g.desde + "-01-01' + n / 10, 'APL' from generate_series(0, " + g.n(3650) + " - 1) n");
    // Subtracting the first key recovers the settlement's counter, and counter * 17 + k numbers
    // the lines without gaps, so the limit cuts at the exact count. With 60,000, settlements 0 to
    // 3528 get 17 lines (59,993) and settlement 3529 gets the last 7. The 17th line of a
    // settlement is the cancelled one.
    exec(c, "insert into liquidaciones_productos (liquidacion_id, renglon, empresa_id, sucursal_id, producto_id, fecha, "
            "estatus, importe, iva, ieps) select l.liquidacion_id, k, l.empresa_id, l.sucursal_id, " + g.id(810101) + " + k % 3, "
            "l.fecha, case when k = 17 then 'CAN' else 'APL' end, 1000 + k, 137.9 + k, 45.5 from liquidaciones l, "
            "generate_series(1, 17) k where l.empresa_id = " + e + " and l.liquidacion_id < " + g.id(8100000) + " + " + g.n(3650) + " and "
            "(l.liquidacion_id - " + g.id(8100000) + ") * 17 + k <= " + g.n(60000));
    exec(c, "insert into liquidaciones_otros_productos (liquidacion_id, renglon, empresa_id, sucursal_id, fecha, "
            "estatus, importe, iva) select l.liquidacion_id, k, l.empresa_id, l.sucursal_id, l.fecha, 'APL', 58 + k, "
            "8 from liquidaciones l, generate_series(1, 3) k where l.empresa_id = " + e +
                " and (l.liquidacion_id - " + g.id(8100000) + ") * 3 + k <= " + g.n(10000));
    exec(c, "insert into liquidaciones_ventas (liquidacion_id, renglon, empresa_id, sucursal_id, producto_id, fecha, "
            "condicion_pago, importe, fac_iva, fac_ieps, cliente_id, estatus) select l.liquidacion_id, k, l.empresa_id, "
            "l.sucursal_id, " + g.id(810101) + " + k % 3, l.fecha, case k % 3 when 0 then 'CRED' when 1 then 'JARR' else 'CONT' end, "
            "500 + k, 69, 20, case when k % 4 = 0 then null else " + g.id(8100000) + " + (l.liquidacion_id + k) % 200 + 1 end, "
            "'APL' from liquidaciones l, generate_series(1, 9) k where l.empresa_id = " + e +
                " and (l.liquidacion_id - " + g.id(8100000) + ") * 9 + k <= " + g.n(30000));
    exec(c, "insert into depositos (empresa_id, sucursal_id, cuenta_bancaria_id, tipo_deposito_id, fecha_operacion, "
            "estatus, importe, referencia_deposito, referencia_documento) select empresa_id, sucursal_id, " +
            g.id(810100) + " + sucursal_id, " + g.id(81010) + " + liquidacion_id % 3 + 1, fecha, 'CAP', 5000, 'DEP', 'DOC' from liquidaciones "
            "where empresa_id = " + e);
    // Both arrays are read with the same n, counted from 1 as PostgreSQL does, so their positions
    // must stay aligned. The documents below depend on this order too.
    exec(c, "insert into conceptos_credito (concepto_credito_id, empresa_id, concepto, concepto_poliza_cxc) select " +
            g.id(81010) + " + n, " + e + ", (array['VTA','NCC','OCA','ANT','ABO','NCR','COM','COB','COO','OAB','DEP'])[n], "
            "(array['CAR','NCC','OTC','ANT','ABO','NCR','COM','COB','COO','OTA','DEP'])[n] from generate_series(1, 11) n");
    // The concept is n % 11 + 1 and tipo tests the same remainder, so each concept has one fixed
    // tipo: remainder 0 is 'VTA' with 'C', remainder 3 is 'ANT' with 'A'. Reordering the concepts
    // means changing the list of remainders as well. The amounts add up: 100 + 16 = 116.
    exec(c, "insert into documentos_cxc (documento_cxc_id, empresa_id, sucursal_id, cliente_id, concepto_credito_id, "
            "cuenta_bancaria_id, tipo, estatus_origen, estatus, fecha, importe, subtotal, iva, referencia, descripcion) "
            "select " + g.id(8100000) + " + n, " + e + ", n % 10 + 1, " + g.id(8100000) + " + n % 200 + 1, " + g.id(81010) + " + n % 11 + 1, " + g.id(810100) + " + n % 10 + 1, "
            "case when n % 11 in (0, 1, 2, 6, 7, 8) then 'C' else 'A' end, (array['CXC','IMP','FAC'])[n % 3 + 1], "
            "case when n % 50 = 0 then 'CAN' else 'CAP' end, date '" + g.desde + "-01-01' + n % " + g.dias + ", 116, 100, 16, 'REF' || n, "
            "'DOCTO ' || n from generate_series(1, " + g.n(10000) + ") n");
    exec(c, "insert into aplicaciones (aplicacion_id, empresa_id, sucursal_id, fecha_aplicacion, origen) select " +
            g.id(8100000) + " + n, " + e + ", n % 10 + 1, date '" + g.desde + "-01-01' + n % " + g.dias + ", 'CXC' from generate_series(1, " + g.n(3000) + ") n");
    // Each application gets one 'C' and one 'A' line of 58, half of a document's 116. The
    // multipliers 3 and 7 spread them over different documents, and the modulus plus 1 keeps the
    // number within those seeded: application 1 touches documents 4 and 8.
    exec(c, "insert into aplicaciones_documentos (aplicacion_id, documento_cxc_id, aplicado, naturaleza, iva, ieps) "
            "select " + g.id(8100000) + " + n, " + g.id(8100000) + " + (n * 3) % " + g.n(10000) + " + 1, 58, 'C', 8, 1 from generate_series(1, " + g.n(3000) + ") n union all "
            "select " + g.id(8100000) + " + n, " + g.id(8100000) + " + (n * 7) % " + g.n(10000) + " + 1, 58, 'A', 8, 0 from generate_series(1, " + g.n(3000) + ") n");
    exec(c, "insert into tpv_reembolsos (empresa_id, fecha, estatus, comision) select " + e +
                ", date '" + g.desde + "-01-01' + n % " + g.dias + ", (array['CAP','CON','CAN'])[n % 3 + 1], 12.5 from generate_series(1, " + g.n(1000) + ") n");
    exec(c, "commit");
    // The system catalogs are not the role's to analyze: their warnings are left unsaid.
    exec(c, "set client_min_messages = error; analyze; reset client_min_messages");
}

// A year over ten branches: 1,000 related invoices with a freight line, their charges, 1,000 bank
// credits and an application of each credit to a charge; 2,000 exits of five lines (one in twenty
// cancelled, one in ten a return by credit note), 500 returns from consumption centres of two lines and
// 300 supplier credit notes of three lines.
void seedComprasInventario(PGconn* c, const Siembra& g) {
    const std::string e = std::to_string(g.empresa);
    if (sembrada(c, "facturas_compras", g.empresa)) return;
    exec(c, "begin");
    // The total is the sum of the other amounts less the withholding: 100000 + 5000 + 800 + 16000
    // + 128 - 32 = 121896. The credits and applications below repeat that figure, so it has to
    // change in all of them together. factura_id is not given here; the statements that follow
    // read it back from the table.
    exec(c, "insert into facturas_compras (empresa_id, sucursal_id, proveedor_id, serie, folio, numero_factura, tipo, "
            "fecha_factura, producto_id, subtotal, ieps, flete, iva_productos, iva_flete, retencion_flete, total, estatus) "
            "select " + e + ", n % 10 + 1, " + g.id(810100) + " + n % 4, 'B', n::text, 'N' || n, 'FA', date '" + g.desde + "-01-01' + n % " + g.dias + ", " +
            g.id(810101) + " + n % 3, 100000, 5000, 800, 16000, 128, 32, 121896, (array['REL','APL','PAR','CAP'])[n % 4 + 1] "
            "from generate_series(1, " + g.n(1000) + ") n");
    exec(c, "insert into facturas_compras_det (factura_id, renglon, empresa_id, tipo_concepto, importe) select "
            "factura_id, 1, empresa_id, 'F', 800 from facturas_compras where empresa_id = " + e);
    // row_number turns the invoice keys, whatever their values, into charge keys running from 1
    // without gaps, which lets the applications below address charge n by arithmetic alone.
    exec(c, "insert into emb_documentos (documento_cxp_id, empresa_id, sucursal_id, proveedor_id, fecha, tipo, origen, "
            "importe, saldo, iva, referencia_id, estatus) select " + g.id(8100000) + " + row_number() over (order by factura_id), "
            "empresa_id, sucursal_id, proveedor_id, fecha_factura, 'C', 'TRASP', total, 0, iva_productos, factura_id, "
            "'APL' from facturas_compras where empresa_id = " + e);
    // Credits start 100,000 keys above the charges because both live in the same table; the count
    // per company must stay below that distance. Every seventh credit has bank account 0 in place
    // of a seeded one.
    exec(c, "insert into emb_documentos (documento_cxp_id, empresa_id, sucursal_id, proveedor_id, fecha, tipo, origen, "
            "importe, saldo, referencia, descripcion, cuenta_bancaria_id, estatus) select " + g.id(8200000) + " + n, " + e +
                ", n % 10 + 1, " + g.id(810100) + " + n % 4, date '" + g.desde + "-01-01' + (n + 3) % " + g.dias + ", 'A', (array['CAPMA','CGLYT'])[n % 2 + 1], "
                "121896, 0, 'PAGO' || n, 'PAGO ' || n, case when n % 7 = 0 then 0 else " + g.id(810100) + " + n % 10 + 1 end, 'APL' "
                "from generate_series(1, " + g.n(1000) + ") n");
    exec(c, "insert into emb_aplicaciones (aplicacion_id, empresa_id, sucursal_id, proveedor_id, fecha_aplicacion, "
            "estatus) select " + g.id(8100000) + " + n, " + e + ", n % 10 + 1, " + g.id(810100) + " + n % 4, date '" + g.desde + "-01-01' + (n + 5) % " + g.dias + ", "
            "case when n % 25 = 0 then 'BA' else 'AC' end from generate_series(1, " + g.n(1000) + ") n");
    // Application n joins charge n with credit n for the full 121896 on both sides, in line with
    // the zero balance both documents were written with. Credits are dated at offset n + 3 and
    // applications at n + 5, so n = 62 gives the 7th and the 9th of March in the one-year company.
    exec(c, "insert into emb_aplicaciones_doctos (aplicacion_id, documento_cxp_id, naturaleza, importe, iva) select " +
            g.id(8100000) + " + n, " + g.id(8100000) + " + n, 'C', 121896, 16000 from generate_series(1, " + g.n(1000) + ") n union all select " + g.id(8100000) + " + n, " +
            g.id(8200000) + " + n, 'A', 121896, 16000 from generate_series(1, " + g.n(1000) + ") n");

    exec(c, "insert into inventarios.inv_tipos_movtos_almacen (tipo_movto_id, empresa_id, clave, descripcion, tipo, "
            "notacredito) values (" + g.id(810101) + ", " + e + ", 'SSR', 'SURTIDO', 'S', false), (" + g.id(810102) + ", " + e +
                ", 'SNC', 'NOTA DE CREDITO', 'S', true), (" + g.id(810103) + ", " + e + ", 'SMR', 'MERMA', 'S', false)");
    exec(c, "insert into inventarios.inv_sublineas (sublinea_id, empresa_id, descripcion, cuenta_contable_ent, "
            "cuenta_contable_sal) select " + g.id(810100) + " + n, " + e + ", 'SUBLINEA ' || n, '1151-' || n, '5101-' || n "
            "from generate_series(1, 10) n");
    exec(c, "insert into inventarios.inv_articulos (articulo_id, empresa_id, descripcion, sublinea_id) select " +
            g.id(8101000) + " + n, " + e + ", 'ARTICULO ' || n, " + g.id(810100) + " + n % 10 + 1 from generate_series(1, 200) n");
    exec(c, "insert into inventarios.inv_centros_consumo (centro_consumo_id, empresa_id, sucursal_id, cuenta_contable_id, "
            "centro_costos, departamento, area) select " + g.id(810100) + " + n, " + e + ", n % 10 + 1, '6101-' || n, n, n, n "
            "from generate_series(1, 20) n");
    // The last digit of n picks the movement type: 3 gives 'SNC', the only type flagged
    // notacredito, 7 gives 'SMR', the rest 'SSR'. Cancelled exits, one in twenty, are also the
    // ones with a fecha_canc; on the others the case has no else and leaves it null.
    exec(c, "insert into inventarios.inv_salidas_almacen (salida_almacen_id, empresa_id, sucursal_id, centro_consumo_id, "
            "fecha_movimiento, momento, estatus, tipo_movto_id, fecha_canc) select " + g.id(8100000) + " + n, " + e + ", n % 10 + 1, " +
            g.id(810100) + " + n % 20 + 1, date '" + g.desde + "-01-01' + n % " + g.dias + ", date '" + g.desde + "-01-01' + n % " + g.dias + " + time '10:00', "
            "case when n % 20 = 0 then 'CAN' else 'CAP' end, case when n % 10 = 3 then " + g.id(810102) + " when n % 10 = 7 then " +
            g.id(810103) + " else " + g.id(810101) + " end, case when n % 20 = 0 then date '" + g.desde + "-01-01' + (n + 9) % " + g.dias + " end "
            "from generate_series(1, " + g.n(2000) + ") n");
    exec(c, "insert into inventarios.inv_salidas_almacen_detalle (salida_almacen_id, empresa_id, sucursal_id, "
            "articulo_id, importe, iva, total, renglon) select s.salida_almacen_id, s.empresa_id, s.sucursal_id, " +
            g.id(8101000) + " + (s.salida_almacen_id + k) % 200 + 1, 125.5 + k, 20.08, 145.58 + k, k "
            "from inventarios.inv_salidas_almacen s, generate_series(1, 5) k where s.empresa_id = " + e);
    // Even entries name a consumption centre and odd ones have 0, so half of the 1,000 are returns
    // from a centre and the rest are other entries in the same table.
    exec(c, "insert into inventarios.inv_entradas_almacen (entrada_almacen_id, empresa_id, sucursal_id, "
            "fecha_movimiento, estatus, centro_consumo_id) select " + g.id(8100000) + " + n, " + e + ", n % 10 + 1, "
            "date '" + g.desde + "-01-01' + n % " + g.dias + ", 'CAP', case when n % 2 = 0 then " + g.id(810100) + " + n % 20 + 1 else 0 end "
            "from generate_series(1, " + g.n(1000) + ") n");
    exec(c, "insert into inventarios.inv_entradas_almacen_detalle (entrada_almacen_id, articulo_id, empresa_id, "
            "sucursal_id, subtotal, renglon) select h.entrada_almacen_id, " + g.id(8101000) + " + (h.entrada_almacen_id + k) % 200 + 1, "
            "h.empresa_id, h.sucursal_id, 310.123, k from inventarios.inv_entradas_almacen h, generate_series(1, 2) k "
            "where h.empresa_id = " + e);
    exec(c, "insert into inventarios.inv_notas_credito (nota_credito_id, empresa_id, sucursal_id, fecha_movimiento, "
            "momento, referencia, estatus) select " + g.id(8100000) + " + n, " + e + ", n % 10 + 1, date '" + g.desde + "-01-01' + n % " + g.dias + ", "
            "date '" + g.desde + "-01-01' + n % " + g.dias + " + time '12:00', 'NC' || n, 'CAP' from generate_series(1, " + g.n(300) + ") n");
    exec(c, "insert into inventarios.inv_notas_credito_detalle (nota_credito_id, renglon, empresa_id, sucursal_id, "
            "articulo_id, subtotal, iva, total) select h.nota_credito_id, k, h.empresa_id, h.sucursal_id, " +
            g.id(8101000) + " + (h.nota_credito_id + k) % 200 + 1, 80, 12.8, 92.8 from inventarios.inv_notas_credito h, "
            "generate_series(1, 3) k where h.empresa_id = " + e);
    exec(c, "commit");
    // The system catalogs are not the role's to analyze: their warnings are left unsaid.
    exec(c, "set client_min_messages = error; analyze; reset client_min_messages");
}

// The arguments of one code of the provider: its first code, or one of its matrix.
std::vector<zf::Value> argumentos(const zf::journal::Proveedor& p, int empresa) {
    // A provider with no codes of its own is found through these five, by asking which one's
    // service points to it. The comparison is by address, so p must be the element of the provider
    // table itself; a copy would match none.
    for (const char* clave : {"CARIT", "CARTA", "CATSN", "DETAB", "DCCTC"}) {
        auto s = zf::journal::servicio(clave);
        if (p.claves.empty() && s->proveedor == &p)
            return zf::journal::argumentosDe(*s, empresa, Sucursal, zf::DateTime::parse(Ini), zf::DateTime::parse(Fin));
    }
    // Reached by providers that list their codes; the first is enough to build the arguments. One
    // without codes must have matched above, since this needs a first element.
    auto s = zf::journal::servicio(p.claves.at(0));
    return zf::journal::argumentosDe(*s, empresa, Sucursal, zf::DateTime::parse(Ini), zf::DateTime::parse(Fin));
}

// Keeps the order of the arguments, which are sent as a plain array. Integers stay numbers and
// dates become text; any other kind is read as a string, so a new kind of argument needs its own
// branch here.
zf::Json aJson(const std::vector<zf::Value>& args) {
    zf::Json j = zf::Json::array();
    for (const zf::Value& v : args) {
        if (v.is<int32_t>()) j.push_back(v.asInt());
        else if (v.is<zf::DateTime>()) j.push_back(v.asDateTime().toString());
        else j.push_back(v.asString());
    }
    return j;
}

// The provider's own statements (two for a provider that adds two others).
std::vector<zf::journal::Sentencia> sentencias(const zf::journal::Proveedor& p, const std::vector<zf::Value>& args) {
    // A provider with names in suma contributes the statements of those providers and none of its
    // own. All are built from the same arguments, so both sides of the comparison ask for the same
    // company, branch and period.
    std::vector<zf::journal::Sentencia> v;
    if (p.suma.empty()) v.push_back(zf::journal::sentencia(p, args, "JARR"));
    for (const std::string& n : p.suma) v.push_back(zf::journal::sentencia(*zf::journal::proveedor(n), args, "JARR"));
    return v;
}

// Reports failure through its return value, which timed turns into an exception that ends the run;
// a failing statement is therefore not counted as a fast one.
bool directa(PGconn* c, const zf::journal::Sentencia& s) {
    std::vector<unsigned> oids;
    std::vector<const char*> values;
    for (const zf::db::Param& p : s.params) {
        oids.push_back(p.oid);
        // These pointers borrow the text held in s.params, so s has to stay alive and unchanged
        // until PQexecParams returns. A null pointer is how libpq receives an SQL NULL, distinct
        // from an empty string.
        values.push_back(p.data ? p.data->c_str() : nullptr);
    }
    // The null formats and the final 0 ask for text in both directions, and lengths are not needed
    // for text parameters.
    PGresult* r = PQexecParams(c, s.sql.c_str(), int(values.size()), oids.data(), values.data(), nullptr, nullptr, 0);
    bool ok = PQresultStatus(r) == PGRES_TUPLES_OK;
    if (ok) {  // every value read, as the server reads them to write its reply
        for (int i = 0; i < PQntuples(r); ++i)
            for (int k = 0; k < PQnfields(r); ++k) (void)PQgetvalue(r, i, k);
    }
    PQclear(r);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    auto setters = zf::bench::connectionSetters(o);
    setters["--calls"] = [&](const std::string& v) { o.calls = std::stoi(v); };
    // At least one round, because the median reads the middle element of the figures and an empty
    // list has none.
    setters["--rounds"] = [&](const std::string& v) { o.rounds = std::max(1, std::stoi(v)); };
    if (!zf::bench::readOptions(argc, argv, setters)) return 2;
    try {
        // PQconnectdb hands back an object even when the connection fails; it holds the error
        // message and still has to go through PQfinish, which the deleter does on every way out of
        // the block.
        std::shared_ptr<PGconn> c(PQconnectdb(o.conninfo.c_str()), PQfinish);
        if (PQstatus(c.get()) != CONNECTION_OK) throw std::runtime_error(PQerrorMessage(c.get()));
        Line line(o.host, o.port, o.user, o.password);
        const auto& todos = zf::journal::proveedores();
        for (const Siembra& g : Empresas) {
            seed(c.get(), g);
            seedComprasInventario(c.get(), g);
            std::printf("empresa %d con %d año(s) de documentos, sucursal %d, marzo de 2026, %d llamadas por medida, "
                        "%d rondas\n",
                        g.empresa, g.anios, Sucursal, o.calls, o.rounds);
            // Per provider the median round of each side; the rounds of the two sides interleaved.
            double totalRpc = 0, totalDirecta = 0, comprasRpc = 0, comprasDirecta = 0;
            for (size_t i = 0; i < todos.size(); ++i) {
                // Taken by reference on purpose: argumentos compares this address with the one
                // held by the services.
                const zf::journal::Proveedor& p = todos[i];
                std::vector<zf::Value> args = argumentos(p, g.empresa);
                // Parameters are serialised once, before the rounds, so that cost is not charged
                // to the server's side.
                const std::string metodo = "TdmPolizas." + p.nombre, params = aJson(args).dump();
                // This use of the method falls outside timed, so whatever it costs stays out of
                // the figures.
                line.result(metodo, params);
                // The statements are also built ahead of the rounds: the direct side times only
                // their execution and the reading of the rows, while the server's side times the
                // whole call.
                std::vector<zf::journal::Sentencia> ss = sentencias(p, args);
                std::vector<double> vr, vd;
                for (int round = 0; round < o.rounds; ++round) {
                    vr.push_back(timed(o.calls, [&] {
                        // A reply counts as good when its text contains the "result" key. Anything
                        // else makes timed raise, and the benchmark stops instead of averaging in
                        // an error reply.
                        return line.call(metodo, params).find("\"result\"") != std::string::npos;
                    }));
                    vd.push_back(timed(o.calls, [&] {
                        bool ok = true;
                        // directa stands before && so that every statement runs even after one has
                        // failed. A provider with two statements runs them one after the other,
                        // and the pair counts as a single call.
                        for (const auto& s : ss) ok = directa(c.get(), s) && ok;
                        return ok;
                    }));
                }
                // Each figure is the seconds of a whole round of o.calls calls, hence the division
                // when printing: 0.25 s over 100 calls is 2.5 ms. The ratio needs no division, as
                // both sides make the same number of calls.
                const double tr = zf::bench::median(vr), td = zf::bench::median(vd);
                // Totals add the medians, so the final ratio weighs providers by their time. Two
                // with 0.02 against 0.01 s and 1.1 against 1.0 s give 1.12 / 1.01 = 1.11, not the
                // 1.55 that averaging their ratios would.
                totalRpc += tr;
                totalDirecta += td;
                // Depends on the declaration order of the providers: with 72 of them, indexes 49
                // to 71 are the 23 of this group. Adding one to the first group means raising the
                // constant.
                if (i >= PrimerosProveedores) {
                    comprasRpc += tr;
                    comprasDirecta += td;
                }
                std::printf("%-40s %8.3f ms %8.3f ms razón %.2f\n", p.nombre.c_str(), 1000.0 * tr / o.calls,
                            1000.0 * td / o.calls, tr / td);
            }
            std::printf("empresa %d, compras e inventario: %.3f s por el servidor, %.3f s por libpq, razón %.2f\n",
                        g.empresa, comprasRpc, comprasDirecta, comprasRpc / comprasDirecta);
            std::printf("empresa %d, total: %.3f s por el servidor, %.3f s por libpq, razón %.2f\n", g.empresa, totalRpc,
                        totalDirecta, totalRpc / totalDirecta);
        }
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zfbench-proveedores: %s\n", e.what());
        return 1;
    }
}
