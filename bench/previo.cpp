// zfbench-previo: the month-end preview of a model concept of 40 lines (20 single values of one to three
// codes and 20 row-set lines of every group: deposits, receivables by document and by application,
// partners, purchase invoices, warehouse exits, portfolios and credit sales) for every branch and for one
// branch, through TdmPolizas.GeneraPrevioPoliza, beside the statements of the same work sent straight
// through libpq (the lookups, each code's provider statement, each row-set line's provider rows and the
// account descriptions by one join), rounds interleaved; then ten previews at once.
#include <libpq-fe.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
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

// A call here is a whole preview, hence the low default of 20; the run of ten at once divides
// calls by four.
struct Options {
    std::string host = "127.0.0.1", port = "2110", user, password, conninfo;
    int calls = 20, rounds = 5;
};

// Unlike a set that is rebuilt on each run, this company's rows stay in the database, and seed
// recognises them by its deposits.
constexpr int Empresa = 9201, Concepto = 1;
// Both sides take the period from these two texts: the remote call sends them as they are, and
// previoDirecto parses them with DateTime::parse.
const char* const Ini = "2026-03-01T00:00:00";
const char* const Fin = "2026-03-31T00:00:00";

// An empty cuenta means that the line has no account of its own, so previoDirecto takes the
// accounts from the rows its statement returns. An '&' in cuenta is the place of the branch code.
struct LineaBench {
    const char* formula;
    const char* cuenta;
    const char* naturaleza;
};
// The table serves twice: seed stores it as the lines of the concept, numbered 1 to 40 in this
// order, and previoDirecto walks it to send the matching statements. Both must see the same
// entries, or the two sides no longer do the same work.
const LineaBench Lineas[] = {
    {"(VTMAG)", "4101-&", "A"},
    {"(VTPRE)", "4102-&", "A"},
    {"(VTDIE)", "4103-&", "A"},
    {"(IVAPR)", "2101-&", "A"},
    {"(IEMAG)", "2102-&", "A"},
    {"(IEPRE)(+)(IEDIE)", "2103-&", "A"},
    {"(VTOTR)(+)(TIVAP)", "4104-&", "A"},
    {"(IVAVC)", "2104-&", "C"},
    {"(VTCRI)(-)(IVAVC)", "1103-&", "C"},
    {"(JVTMG)(+)(JVTPR)(+)(JVTDI)", "4105-&", "C"},
    {"(CARIT)", "1104-&", "C"},
    {"(ABOIT)(-)(ABOII)", "1105-&", "A"},
    {"(CARTA)(+)(ABOTA)", "1106-&", "A"},
    {"(IMPAP)", "1107-&", "C"},
    {"(IVATO)(+)(DEPTO)", "2105-&", "A"},
    {"(IDPNA)(+)(IANNA)", "2106-&", "C"},
    {"(TPVCO)", "6101-&", "C"},
    {"(TOFRM)(+)(TOFRP)", "1108-&", "C"},
    {"(IRAEM)", "1109-&", "C"},
    {"(IDENC)(+)(TDENC)", "1110-&", "A"},
    {"(DPDET)", "", "C"},
    {"(DEPDT)", "", "C"},
    {"(DPGEM)", "", "A"},
    {"(CATSN)", "", "C"},
    {"(ABTSN)", "", "A"},
    {"(DETCB)", "", "C"},
    {"(CATAS)", "", "A"},
    {"(CATAB)", "", "C"},
    {"(ANTDS)", "", "A"},
    {"(0) IMSNC", "", "C"},
    {"(CARDS)", "", "A"},
    {"(DFERM)", "1151-&", "C"},
    {"(APFRM)", "2110-&", "A"},
    {"(SBSXA)", "", "C"},
    {"(TSCCA)", "", "C"},
    {"(SSCCA)", "", "A"},
    {"(SSSUB)", "", "A"},
    {"(VCLTC)", "", "C"},
    {"(DCCTC)", "", "A"},
    {"(VTCCI)", "", "C"},
};
constexpr int Sucursal = 3;  // the one-branch preview; code 3 in the administrative application

// Ten branches over a year: three fuel lines a branch and day, a deposit a branch and day, 3,000
// receivable deposits and advances of 200 customers and 1,000 shipments-payables payments; and in
// March 2026 a month-end's work: 190 more deposits, 5,000 receivable documents with 10,000 application
// lines, 2,000 warehouse exits of five lines, 300 purchase invoices with their payments, 3,000 credit
// sales, and a chart of 2,000 accounts.
void seed(PGconn* c) {
    // The module setup runs every time, but the data only once: any deposit of the company means
    // that the rest is there too. A change to Lineas or to the inserts below therefore does not
    // reach a database already seeded until the company's rows are removed.
    const std::string e = std::to_string(Empresa);
    zf::bench::modulosPoliza(c, true);
    PGresult* r = PQexec(c, ("select count(*) from depositos where empresa_id = " + e).c_str());
    bool sembrada = PQresultStatus(r) == PGRES_TUPLES_OK && std::string(PQgetvalue(r, 0, 0)) != "0";
    PQclear(r);
    if (sembrada) return;
    // Everything up to the commit is one transaction. The deposits that mark the data as present
    // become visible only together with all the other rows, so an interrupted seed leaves nothing
    // behind that the next run could take for complete.
    exec(c, "begin");
    exec(c, "insert into tipos_poliza (tipo_poliza_id, clave, descripcion) values (920101, 'D', 'DIARIO')");
    exec(c, "insert into conceptos_poliza (empresa_id, concepto_poliza_id, descripcion_concepto_poliza, cuenta_cuadre, "
            "tipo_poliza_id, modulo_poliza) values (" + e + ", " + std::to_string(Concepto) +
                ", 'CIERRE DE MES', '1101-&', 920101, 'VEN')");
    int orden = 0;
    for (const LineaBench& l : Lineas) {
        ++orden;
        // Accounts and formulas are pasted between quotes as they stand, so an entry of Lineas
        // must not contain a single quote.
        exec(c, "insert into subconceptos_configuracion (subconcepto_id, cuenta_origen, descripcion, referencia, "
                "naturaleza, orden, empresa_id, concepto_poliza_id, formula, descripcion_concatena, "
                "referencia_concatena) values (" + std::to_string(orden) + ", '" + l.cuenta +
                    "', 'CIERRE % #', 'SUC &', '" + l.naturaleza + "', " + std::to_string(orden) + ", " + e + ", " +
                    std::to_string(Concepto) + ", '" + l.formula + "', true, true)");
    }
    // Branch 0, which asks for all branches, is mapped to 99, and branches 1 to 10 to themselves.
    // previoDirecto builds its account codes on the same mapping, 0099 for branch 0 and 0003 for
    // branch 3, so the two must change together.
    exec(c, "insert into orvantis.equivalencia_sucursales (empresa_id, sucursal_id, sucursal_ov, punto_venta) select " +
                e + ", n, case n when 0 then 99 else n end, 1 from generate_series(0, 10) n");
    // The configured accounts of every branch code, the banks, the customers, the sub-lines and
    // consumption centres, and auxiliary accounts up to 2,000.
    exec(c, "insert into cuentas_contables (empresa_id, cuenta_contable_id, descripcion) select " + e +
                ", p || '-' || lpad(b::text, 4, '0'), 'CUENTA ' || p || ' ' || b from unnest(array['4101', '4102', "
                "'4103', '4104', '4105', '2101', '2102', '2103', '2104', '2105', '2106', '2110', '1101', '1103', '1104', "
                "'1105', '1106', '1107', '1108', '1109', '1110', '1151', '6101']) p, "
                "unnest(array[1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 99]) b union all select " + e +
                ", '1102-0' || n, 'BANCO ' || n from generate_series(1, 10) n union all select " + e +
                ", '1120-' || n, 'CLIENTE ' || n from generate_series(1, 200) n union all select " + e +
                ", '1152-' || n, 'ALMACEN ' || n from generate_series(1, 10) n union all select " + e +
                ", '6102-' || n, 'CENTRO ' || n from generate_series(1, 10) n union all select " + e +
                ", '1130-' || n, 'CARTERA ' || n from generate_series(1, 5) n union all select " + e +
                ", '9999-' || n, 'AUXILIAR ' || n from generate_series(1, 1512) n");
    // The account is joined from '1102-0' and n without padding, so bank 10 has '1102-010'; the
    // chart of accounts above builds it the same way, and the descriptions are found only while
    // both agree.
    exec(c, "insert into cuentas_bancarias (cuenta_bancaria_id, empresa_id, clave_cuenta, cuenta_contable_id, "
            "descripcion) select 920100 + n, " + e + ", 'BAN-' || n, '1102-0' || n, 'BANCO ' || n "
            "from generate_series(1, 10) n");
    exec(c, "insert into productos (producto_id, empresa_id, descripcion) values (920101, " + e +
                ", 'MAGNA'), (920102, " + e + ", 'PREMIUM'), (920103, " + e + ", 'DIESEL')");
    // Integer division gives ten settlements a day, one for each branch: n = 590 falls 59 days
    // after January 1, on March 1, in branch 1. March is thus n = 590 to 899, the 310 settlements
    // that the credit sales at the end refer to.
    exec(c, "insert into liquidaciones (liquidacion_id, empresa_id, sucursal_id, fecha, estatus) select 9200000 + n, " +
                e + ", n % 10 + 1, date '2026-01-01' + n / 10, 'APL' from generate_series(0, 3649) n");
    // The product ids are 920100 + k, so k = 1 to 3 must match the three products inserted above.
    exec(c, "insert into liquidaciones_productos (liquidacion_id, renglon, empresa_id, sucursal_id, producto_id, fecha, "
            "estatus, importe, iva, ieps) select l.liquidacion_id, k, l.empresa_id, l.sucursal_id, 920100 + k, l.fecha, "
            "'APL', 1000 + k, 137.9, 45.5 from liquidaciones l, generate_series(1, 3) k where l.empresa_id = " + e);
    // Each settlement brings one deposit, into the bank account whose number is that of its
    // branch.
    exec(c, "insert into depositos (empresa_id, sucursal_id, cuenta_bancaria_id, fecha_operacion, estatus, importe, "
            "referencia_deposito, referencia_documento) select empresa_id, sucursal_id, 920100 + sucursal_id, fecha, "
            "'CAP', 5000.125, 'DEP ' || liquidacion_id, 'DOC ' || liquidacion_id from liquidaciones where empresa_id = " +
                e);
    // March already has 310 deposits from the settlements, ten a day for 31 days; these 190 bring
    // the month to 500.
    exec(c, "insert into depositos (empresa_id, sucursal_id, cuenta_bancaria_id, fecha_operacion, estatus, importe, "
            "referencia_deposito, referencia_documento) select " + e + ", n % 10 + 1, 920100 + n % 10 + 1, "
            "date '2026-03-01' + n % 31, 'CAP', 1250.5, 'EXT ' || n, 'DOC ' || n from generate_series(1, 190) n");
    exec(c, "insert into tipos_cartera (tipo_cartera_id, empresa_id, cuenta_contable, descripcion) select 920100 + n, " +
                e + ", '1130-' || n, 'CARTERA ' || n from generate_series(1, 5) n");
    // The documents below choose a concept by adding a remainder to an id, so the order counts:
    // 920101 + n % 2 gives DEP or ANT, and 920103 + n % 3 gives CAR, ABO or NAP.
    exec(c, "insert into conceptos_credito (concepto_credito_id, empresa_id, concepto, concepto_poliza_cxc) values "
            "(920101, " + e + ", 'DEP', 'DEP'), (920102, " + e + ", 'ANT', 'ANT'), (920103, " + e +
                ", 'CAR', 'CAR'), (920104, " + e + ", 'ABO', 'ABO'), (920105, " + e + ", 'NAP', 'NAP')");
    // Every sixth customer, 33 of the 200, has no portfolio; the others are spread over the five,
    // as n = 7 goes to 920101.
    exec(c, "insert into clientes (cliente_id, empresa_id, razon_social, apellido_paterno, rfc, cuenta_contable_id, "
            "tipo_cartera_id) select 9200000 + n, " + e + ", 'CLIENTE ' || n, 'APELLIDO', 'RFC' || n, '1120-' || n, "
            "case when n % 6 = 0 then null else 920100 + n % 6 end from generate_series(1, 200) n");
    // These documents use ids 9200001 to 9203000, and the month's own start at 9210001, which
    // keeps the two sets from colliding.
    exec(c, "insert into documentos_cxc (documento_cxc_id, empresa_id, sucursal_id, cliente_id, concepto_credito_id, "
            "cuenta_bancaria_id, tipo, estatus_origen, estatus, fecha, importe, subtotal, iva, referencia, descripcion) "
            "select 9200000 + n, " + e + ", n % 10 + 1, 9200000 + n % 200 + 1, 920101 + n % 2, 920100 + n % 10 + 1, "
            "'A', 'CXC', 'CAP', date '2026-01-01' + n % 365, 116, 100, 16, 'REF' || n, 'DOCTO ' || n "
            "from generate_series(1, 3000) n");
    // The month's receivables: charges and credits, a few cancelled and a few of no journal code.
    exec(c, "insert into documentos_cxc (documento_cxc_id, empresa_id, sucursal_id, cliente_id, concepto_credito_id, "
            "cuenta_bancaria_id, tipo, estatus_origen, estatus, fecha, importe, subtotal, iva, referencia, descripcion) "
            "select 9210000 + n, " + e + ", n % 10 + 1, 9200000 + n % 200 + 1, 920103 + n % 3, 920100 + n % 10 + 1, "
            "case n % 3 when 1 then 'A' else 'C' end, case when n % 4 = 0 then 'IMP' else 'CXC' end, "
            "case when n % 50 = 0 then 'CAN' else 'CAP' end, date '2026-03-01' + n % 31, 580, 500, 80, 'CXC' || n, "
            "'DOCUMENTO ' || n from generate_series(1, 5000) n");
    exec(c, "insert into aplicaciones (aplicacion_id, empresa_id, sucursal_id, fecha_aplicacion, origen) select "
            "9210000 + n, " + e + ", n % 10 + 1, date '2026-03-01' + n % 31, 'CXC' from generate_series(1, 5000) n");
    // Each application gets two lines whose documents lie 2,500 apart: application 1 takes
    // document 2502 as 'C' for k = 1 and document 2 as 'A' for k = 2. Over all applications each
    // of the 5,000 documents appears once with each sign, and its two lines of 290 add up to its
    // amount of 580.
    exec(c, "insert into aplicaciones_documentos (aplicacion_id, documento_cxc_id, aplicado, naturaleza, iva, ieps) "
            "select 9210000 + n, 9210000 + (n + 2500 * k) % 5000 + 1, 290, case k when 1 then 'C' else 'A' end, 40, 3 "
            "from generate_series(1, 5000) n, generate_series(1, 2) k");
    exec(c, "insert into proveedores (proveedor_id, empresa_id, razon_social) values (920101, " + e + ", 'GASES')");
    // The payments take ids 9200001 to 9201000; even n come from 'CAPMA' and odd n from 'CGLYT',
    // as SQL arrays count from 1.
    exec(c, "insert into emb_documentos (documento_cxp_id, empresa_id, sucursal_id, proveedor_id, fecha, tipo, origen, "
            "importe, referencia, descripcion, cuenta_bancaria_id, estatus) select 9200000 + n, " + e +
                ", n % 10 + 1, 920101, date '2026-01-01' + n % 365, 'A', (array['CAPMA','CGLYT'])[n % 2 + 1], 2500, "
                "'PAGO' || n, 'PAGO ' || n, 920100 + n % 10 + 1, 'APL' from generate_series(1, 1000) n");
    // 300 fuel invoices of the month, each charged to the ledger and paid by one application.
    exec(c, "insert into facturas_compras (factura_id, empresa_id, sucursal_id, proveedor_id, serie, folio, "
            "numero_factura, tipo, fecha_factura, producto_id, subtotal, ieps, flete, iva_productos, total, estatus) "
            "select 9200000 + n, " + e + ", n % 10 + 1, 920101, 'A', n::text, 'F' || n, 'FA', date '2026-03-01' + n % 31, "
            "920101 + n % 3, 100000, 8000, 500, 16000, 124500, (array['REL', 'APL', 'PAR'])[n % 3 + 1] "
            "from generate_series(1, 300) n");
    // The ids continue after the 1,000 payments, from 9201001. referencia_id ties charge n to
    // invoice n, and the amount equals the invoice total: 100000 + 8000 + 500 + 16000 = 124500.
    exec(c, "insert into emb_documentos (documento_cxp_id, empresa_id, sucursal_id, proveedor_id, fecha, tipo, origen, "
            "importe, referencia, descripcion, referencia_id, cuenta_bancaria_id, estatus) select 9201000 + n, " + e +
                ", n % 10 + 1, 920101, date '2026-03-01' + n % 31, 'C', 'TRASP', 124500, 'FAC' || n, 'FACTURA ' || n, "
                "9200000 + n, 0, 'APL' from generate_series(1, 300) n");
    exec(c, "insert into emb_aplicaciones (aplicacion_id, empresa_id, sucursal_id, proveedor_id, fecha_aplicacion, "
            "estatus) select 9200000 + n, " + e + ", n % 10 + 1, 920101, date '2026-03-01' + n % 31, 'AC' "
            "from generate_series(1, 300) n");
    // Application n joins the charge of invoice n, as 'C', with payment n % 1000 + 1, as 'A':
    // application 1 pairs documents 9201001 and 9200002.
    exec(c, "insert into emb_aplicaciones_doctos (aplicacion_id, documento_cxp_id, naturaleza, importe, iva) select "
            "9200000 + n, 9201000 + n, 'C', 124500, 16000 from generate_series(1, 300) n union all select 9200000 + n, "
            "9200000 + n % 1000 + 1, 'A', 124500, 0 from generate_series(1, 300) n");
    // The warehouse: 50 articles of 10 sub-lines, a consumption centre a branch, 2,000 exits of five lines.
    exec(c, "insert into inventarios.inv_tipos_movtos_almacen (tipo_movto_id, empresa_id, clave, descripcion, tipo, "
            "notacredito) values (920101, " + e + ", 'SSR', 'SURTIDO REQUISICION', 'S', false), (920102, " + e +
                ", 'SNC', 'SALIDA X NOTA DE CREDITO', 'S', true)");
    exec(c, "insert into inventarios.inv_sublineas (sublinea_id, empresa_id, descripcion, cuenta_contable_ent, "
            "cuenta_contable_sal) select 920100 + n, " + e + ", 'SUBLINEA ' || n, '1152-' || n, '6102-' || n "
            "from generate_series(1, 10) n");
    exec(c, "insert into inventarios.inv_articulos (articulo_id, empresa_id, descripcion, sublinea_id) select "
            "920100 + n, " + e + ", 'ARTICULO ' || n, 920100 + n % 10 + 1 from generate_series(1, 50) n");
    // Centre n belongs to branch n. The exits below compute both from n % 10 + 1, so an exit and
    // its centre are always of the same branch.
    exec(c, "insert into inventarios.inv_centros_consumo (centro_consumo_id, empresa_id, sucursal_id, "
            "cuenta_contable_id, centro_costos, departamento, area) select 920100 + n, " + e + ", n, '6102-' || n, n, "
            "10 + n, 20 + n from generate_series(1, 10) n");
    exec(c, "insert into inventarios.inv_salidas_almacen (salida_almacen_id, empresa_id, sucursal_id, centro_consumo_id, "
            "fecha_movimiento, estatus, tipo_movto_id, momento) select 9200000 + n, " + e +
                ", n % 10 + 1, 920100 + n % 10 + 1, date '2026-03-01' + n % 31, 'CAP', 920101, "
                "date '2026-03-01' + n % 31 + time '10:00' from generate_series(1, 2000) n");
    // The article is (n * k) % 50 + 1, so an exit can repeat one: exit 50 has article 1 on all
    // five lines, and only renglon tells them apart. The total follows from the parts: 100 + k
    // plus 16 is 116 + k.
    exec(c, "insert into inventarios.inv_salidas_almacen_detalle (salida_almacen_id, empresa_id, sucursal_id, "
            "articulo_id, importe, iva, total, renglon) select 9200000 + n, " + e + ", n % 10 + 1, "
            "920100 + (n * k) % 50 + 1, 100 + k, 16, 116 + k, k from generate_series(1, 2000) n, generate_series(1, 5) k");
    // The month's credit sales, per customer.
    exec(c, "insert into liquidaciones_ventas (liquidacion_id, renglon, empresa_id, sucursal_id, producto_id, fecha, "
            "condicion_pago, importe, fac_iva, fac_ieps, cliente_id, estatus) select 9200000 + 590 + n % 310, n, " + e +
                ", (590 + n % 310) % 10 + 1, 920101 + n % 3, date '2026-01-01' + (590 + n % 310) / 10, 'CRED', 800, "
                "110.34, 40, 9200000 + n % 200 + 1, 'APL' from generate_series(1, 3000) n");
    // Once the rows are committed, the tables are analyzed so that the planner has statistics for
    // them before anything is timed.
    exec(c, "commit");
    // The system catalogs are not the role's to analyze: their warnings are left unsaid.
    exec(c, "set client_min_messages = error; analyze; reset client_min_messages");
}

// A statement with its parameters as libpq takes them.
struct Directa {
    std::string sql;
    // oids, textos and nulos run in parallel, one entry for each parameter, in the order of $1, $2
    // and so on.
    std::vector<unsigned> oids;
    std::vector<std::string> textos;
    std::vector<bool> nulos;
};

// Only owned strings are stored here. The char pointers libpq wants are made in corre, because
// pointers taken now could dangle once the returned object is moved or copied.
Directa directa(const std::string& sql, const zf::db::Params& ps) {
    Directa d{sql, {}, {}, {}};
    for (const zf::db::Param& p : ps) {
        d.oids.push_back(p.oid);
        // A null parameter leaves an empty text to keep the positions aligned; nulos is what
        // separates it from a real empty string.
        d.textos.push_back(p.data.value_or(""));
        d.nulos.push_back(!p.data);
    }
    return d;
}

// Runs the statement and reads every value; the column `nombre` of each row goes to `columna`.
bool corre(PGconn* c, const Directa& d, std::set<std::string>* columna = nullptr, const std::string& nombre = "",
           size_t* filas = nullptr) {
    std::vector<const char*> v;
    // libpq reads a null pointer as SQL NULL. The other pointers lead into d, which must stay
    // unchanged until PQexecParams returns.
    for (size_t i = 0; i < d.textos.size(); ++i) v.push_back(d.nulos[i] ? nullptr : d.textos[i].c_str());
    PGresult* r = PQexecParams(c, d.sql.c_str(), int(v.size()), d.oids.data(), v.data(), nullptr, nullptr, 0);
    // Only a statement that returns a result set succeeds, but unlike a failed one an empty set is
    // fine: a code may have no rows in the period.
    bool ok = PQresultStatus(r) == PGRES_TUPLES_OK;
    // PQfnumber gives -1 for a column the result does not have, and then nothing is collected and
    // no error is raised. It also folds the name to lower case unless it is in double quotes.
    int k = columna ? PQfnumber(r, nombre.c_str()) : -1;
    for (int i = 0; ok && i < PQntuples(r); ++i) {
        if (k >= 0 && !PQgetisnull(r, i, k)) columna->insert(PQgetvalue(r, i, k));
        for (int j = 0; j < PQnfields(r); ++j) (void)PQgetvalue(r, i, j);
    }
    // The count is added, not assigned, so one counter can gather the rows of several statements.
    if (ok && filas) *filas += size_t(PQntuples(r));
    PQclear(r);
    return ok;
}

// The single-value codes of a formula: each "(CODE)" piece the value table serves.
std::vector<std::string> codigos(const std::string& formula) {
    // "(VTOTR)(+)(TIVAP)" is cut into VTOTR, + and TIVAP, and each piece is looked up with
    // servicio; pieces it does not know are dropped. An unclosed parenthesis ends the search.
    std::vector<std::string> v;
    for (size_t i = formula.find('('); i != std::string::npos; i = formula.find('(', i + 1)) {
        size_t j = formula.find(')', i);
        if (j == std::string::npos) break;
        std::string clave = formula.substr(i + 1, j - i - 1);
        auto s = zf::journal::servicio(clave);
        // Codes whose provider returns rows are left to the row-set part of previoDirecto. Repeats
        // are removed within one formula only: IVAVC stands in two lines of the concept and is
        // sent for both.
        if (s && !s->proveedor->filas && std::find(v.begin(), v.end(), clave) == v.end()) v.push_back(clave);
    }
    return v;
}

// With code "0003", "4101-&" becomes "4101-0003", the form in which the chart of accounts is
// seeded. The search resumes after the inserted code, so it ends even if the code itself held an
// '&'.
std::string conSucursal(std::string cuenta, const std::string& codigo) {
    for (size_t i = cuenta.find('&'); i != std::string::npos; i = cuenta.find('&', i + codigo.size()))
        cuenta.replace(i, 1, codigo);
    return cuenta;
}

// What one preview sends when written by hand.
struct Cuenta {
    // sentencias counts every statement sent, while filas counts only the rows of the row-set
    // lines, which main compares with the size of the preview.
    size_t sentencias = 0, filas = 0;
};

// The same work as one preview: the three lookups and the lines, each code's statement, the rows of
// each row-set line, the balancing account and the account descriptions in one statement.
bool previoDirecto(PGconn* c, int sucursal, Cuenta* cuenta = nullptr) {
    const auto e = zf::db::toParam(Empresa), k = zf::db::toParam(Concepto), s = zf::db::toParam(sucursal);
    Cuenta n;
    // Every statement goes through uno so that none escapes the count.
    auto uno = [&](const Directa& d, std::set<std::string>* columna = nullptr, const std::string& nombre = "",
                   size_t* filas = nullptr) {
        ++n.sentencias;
        return corre(c, d, columna, nombre, filas);
    };
    bool ok = uno(directa("select sucursal_ov, punto_venta from orvantis.equivalencia_sucursales where "
                          "empresa_id = $1 and sucursal_id = $2", {e, s}));
    // The call stands before "&& ok" here and below: the other way round, one failure would skip
    // the remaining statements and shorten the work being timed.
    ok = uno(directa("select tip.clave from conceptos_poliza con left join tipos_poliza tip on "
                     "con.tipo_poliza_id = tip.tipo_poliza_id where con.concepto_poliza_id = $1 and "
                     "con.empresa_id = $2", {k, e})) && ok;
    ok = uno(directa("select * from subconceptos_configuracion where concepto_poliza_id = $1 and empresa_id = $2 "
                     "order by orden", {k, e})) && ok;
    // The code always has four digits for branches up to 99: 0 gives "0099", 3 gives "0003" and 10
    // gives "0010". It is computed here, not read from the lookup above, and so relies on the
    // mapping that seed stores.
    const std::string codigo = sucursal == 0 ? "0099" : (sucursal < 10 ? "000" : "00") + std::to_string(sucursal);
    // A set, because many lines share accounts and each description needs asking for only once.
    std::set<std::string> cuentas;
    const auto ini = zf::DateTime::parse(Ini), fin = zf::DateTime::parse(Fin);
    for (const LineaBench& l : Lineas) {
        for (const std::string& clave : codigos(l.formula)) {
            // The result can be dereferenced without a test, since codigos keeps only the codes
            // servicio finds.
            auto sv = zf::journal::servicio(clave);
            zf::journal::Sentencia st = zf::journal::sentencia(
                *sv->proveedor, zf::journal::argumentosDe(*sv, Empresa, sucursal, ini, fin), "JARR");
            ok = uno(directa(st.sql, st.params)) && ok;
        }
        if (!std::string(l.cuenta).empty()) cuentas.insert(conSucursal(l.cuenta, codigo));
        int tipo = zf::journal::formula::tipoFormula(l.formula);
        // Type 1 lines are finished, as their codes were sent in the loop above; every other type
        // has one more statement, which brings its rows.
        if (tipo == 1) continue;
        const zf::journal::formula::Conjunto* f = zf::journal::formula::conjunto(tipo);
        // The service is put together from the provider and its constants. The formula, where the
        // type asks for it, goes in before the fixed constants, and that order must be kept.
        zf::journal::Servicio sv{zf::journal::proveedor(f->proveedor), {}};
        if (f->formula) sv.constantes.emplace_back(std::string(l.formula));
        for (const std::string& x : f->constantes) sv.constantes.emplace_back(x);
        zf::journal::Sentencia st =
            zf::journal::sentencia(*sv.proveedor, zf::journal::argumentosDe(sv, Empresa, sucursal, ini, fin), "JARR");
        // The rows supply the accounts when the line has none or when its type says that the row
        // decides; otherwise the account added above is enough and the column is not collected.
        bool filaCuenta = std::string(l.cuenta).empty() || f->cuenta == zf::journal::formula::ReglaCuenta::Fila;
        ok = uno(directa(st.sql, st.params), filaCuenta ? &cuentas : nullptr, f->columnaCuenta, &n.filas) && ok;
    }
    ok = uno(directa("select cuenta_cuadre from conceptos_poliza where empresa_id = $1 and concepto_poliza_id = $2",
                     {e, k})) && ok;
    // The prefix repeats the balancing account '1101-&' that seed stores for the concept; the
    // value just selected is not used to build it.
    cuentas.insert("1101-" + codigo);
    // The accounts become one PostgreSQL array literal such as {"1101-0003","4101-0003"}, sent as
    // a single parameter. A size above 1 means that something follows the brace, so a comma is
    // due. Accounts must hold no double quote or backslash, as they are not escaped.
    std::string lista = "{";
    for (const std::string& x : cuentas) lista += (lista.size() > 1 ? ",\"" : "\"") + x + "\"";
    lista += "}";
    ok = uno(directa("select c.cuenta_contable_id, c.descripcion from unnest($2::text[]) a(cuenta) join "
                     "cuentas_contables c on c.empresa_id = $1 and c.cuenta_contable_id = a.cuenta",
                     {e, zf::db::toParam(lista)})) && ok;
    if (cuenta) *cuenta = n;
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!zf::bench::readOptions(argc, argv, zf::bench::roundSetters(o))) return 2;
    try {
        std::shared_ptr<PGconn> c = zf::bench::connect(o.conninfo);
        seed(c.get());
        // Branch 0 previews all branches and Sucursal just one; each gets its own line and its own
        // measure.
        for (int sucursal : {0, Sucursal}) {
            Line line(o.host, o.port, o.user, o.password);
            const std::string params = zf::Json::array({Empresa, sucursal, Ini, Fin, Concepto, "ZF", "", 1}).dump();
            zf::Json respuesta = zf::parseJson(line.call("TdmPolizas.GeneraPrevioPoliza", params));
            if (!respuesta.contains("result")) throw std::runtime_error(respuesta.dump());
            zf::TablePtr poliza = zf::readDataset(respuesta["result"][0]);
            Cuenta n;
            previoDirecto(c.get(), sucursal, &n);
            // Each row of a row-set line must appear as a record, and the single-value lines can
            // only add to them, so a smaller preview shows that the two sides did not do the same
            // work. This is checked before any timing.
            if (poliza->rowCount() < n.filas) throw std::runtime_error("la póliza tiene menos registros que filas");
            std::printf("póliza de %zu líneas, sucursal %d, marzo de 2026: %zu registros; a mano %zu sentencias y %zu "
                        "filas; %d llamadas por medida, %d rondas\n",
                        std::size(Lineas), sucursal, poliza->rowCount(), n.sentencias, n.filas, o.calls, o.rounds);
            auto rpc = [&] {
                return line.call("TdmPolizas.GeneraPrevioPoliza", params).find("\"result\"") != std::string::npos;
            };
            auto direct = [&] { return previoDirecto(c.get(), sucursal); };
            std::string nombre = "GeneraPrevioPoliza(" + std::to_string(sucursal) + ")";
            zf::bench::interleaved(nombre.c_str(), o.calls, o.rounds, rpc, direct);
        }
        // Ten previews of every branch at once, each on its own connection, beside ten plain runs at once.
        constexpr int AlaVez = 10;
        // Each thread needs its own connection, since libpq does not let two threads use one
        // PGconn at the same time. They are opened here, ahead of the measure, so that connecting
        // is not part of the times.
        std::vector<std::unique_ptr<Line>> lineas;
        std::vector<std::shared_ptr<PGconn>> conexiones;
        for (int i = 0; i < AlaVez; ++i) {
            lineas.push_back(std::make_unique<Line>(o.host, o.port, o.user, o.password));
            conexiones.push_back(zf::bench::connect(o.conninfo));
        }
        const std::string params = zf::Json::array({Empresa, 0, Ini, Fin, Concepto, "ZF", "", 1}).dump();
        // One measured call is the whole batch: it starts ten threads and lasts until the slowest
        // is done. Joining them before returning also keeps the captured references valid while
        // any thread runs.
        auto juntos = [&](auto&& una) {
            std::vector<std::thread> hilos;
            // Atomic because several threads may write it; it only ever goes from true to false,
            // so one failure fails the batch.
            std::atomic<bool> ok = true;
            for (int i = 0; i < AlaVez; ++i)
                hilos.emplace_back([&, i] {
                    if (!una(i)) ok = false;
                });
            for (std::thread& h : hilos) h.join();
            return ok.load();
        };
        auto rpc = [&] {
            return juntos([&](int i) {
                return lineas[i]->call("TdmPolizas.GeneraPrevioPoliza", params).find("\"result\"") != std::string::npos;
            });
        };
        auto direct = [&] { return juntos([&](int i) { return previoDirecto(conexiones[i].get(), 0); }); };
        // Each call does ten previews, so a quarter of the calls is made: 20 becomes 5. The lower
        // bound of 1 matters below four, where the integer division gives 0.
        zf::bench::interleaved("10 GeneraPrevioPoliza a la vez", std::max(1, o.calls / 4), o.rounds, rpc, direct);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zfbench-previo: %s\n", e.what());
        return 1;
    }
}
