// Monthly receivables balances per customer and client branch, from the documents or from the balance
// table, per company or consolidated by RFC over a company group.
#include "catalogs/nombresocio.h"
#include "receivables/saldoscxc.h"
#include "rpc/companyreach.h"
#include "receivables/sreportescxc.h"

namespace zf::receivables {

using namespace saldos;

namespace {

// The company's customers ($2), all of them when the customer ($1) is 0, over alias c.
constexpr const char* kClientes = " where c.empresa_id = $2 and ($1 = 0 or c.cliente_id = $1)";

// The customer's documents over alias d within the station-branch filter ($3; 0 all).
constexpr const char* kDocumentosCliente =
    " from documentos_cxc d where d.empresa_id = c.empresa_id and d.cliente_id = c.cliente_id"
    " and ($3 = 0 or d.sucursal_id = $3)";

// Rows b of a balance: those without figures are left out.
std::string balanza(const std::string& filas, const char* orden) {
    // The rows are wrapped as derived table b so that the filter and the order can use output
    // column names, also when the rows come from a union, whose names are those of its first
    // select. The terms in orden must therefore be columns that filas returns. Both arguments go
    // into the SQL as text, so values have to travel as bound parameters.
    return "select * from (" + filas + ") b where " + conCifras("b") + " order by " + orden;
}

// The client-branch and customer rows of the branch balances: `cifrasRama` and `cifrasCliente` are
// the figure subqueries over c (and cs for a branch).
std::string porSucursal(const std::string& periodoSql, const std::string& cifrasRama,
                        const std::string& cifrasCliente) {
    // Both halves of the union use this same list, which keeps their figure columns aligned by
    // position. It needs a subquery with alias x that returns saldo_inicial, cargos and abonos. An
    // opening of 1000 with charges of 250 and credits of 400 gives a saldo_final of 850.
    std::string finales = "x.saldo_inicial, x.cargos, x.abonos, (x.saldo_inicial + x.cargos - x.abonos)::numeric(15,2) "
                          "as saldo_final";
    // The customer row carries sucursal_id 0, so it comes ahead of branches with positive ids. Its
    // clave passes through integer and is padded to 20 characters, so a clave that does not
    // convert to a number makes the query fail. The period has to be joined before the lateral
    // subquery, because that subquery can only refer to tables placed to its left. With an empty
    // periodoSql the figures must not refer to p.
    return balanza("select cs.cliente_id, cs.sucursal_id, cs.clave::text as clave, cs.nombre::text as nombre, " +
                       finales + " from clientes c join clientes_sucursales cs on cs.cliente_id = c.cliente_id" +
                       (periodoSql.empty() ? "" : " cross join " + periodoSql) + " cross join lateral (" +
                       cifrasRama + ") x" + kClientes +
                       " union all select c.cliente_id, 0, rpad(c.clave::integer::text, 20), "
                       "c.nombre_comercial::text, " + finales + " from clientes c" +
                       (periodoSql.empty() ? "" : " cross join " + periodoSql) + " cross join lateral (" +
                       cifrasCliente + ") x" + kClientes,
                   "b.cliente_id, b.sucursal_id");
}

}  // namespace

// A branch row counts the documents that name that client branch, and the customer row only those
// that name none. The customer row is therefore no total: with 300 in one branch and 50 without a
// branch the rows show 300 and 50, and the customer's balance is the sum of its rows. The bound
// order (customer, company, station branch, year, month) must match $1 to $5 in the shared
// fragments.
Dataset TdmSReportesCxC::getBalanzaDetalleSucursal(int cliente, int empresa, int sucursal, int anio, int mes,
                                                   int usuario_id) {
    (void)usuario_id;  // only names the caller to the logging hook
    return reporte("getBalanzaDetalleSucursal", true, [&] {
        // The opening takes the documents' current balances.
        return dataset(porSucursal(periodo("$4", "$5"),
                                   "select " + cifrasDocumentos("saldo", true) + kDocumentosCliente +
                                       " and d.cliente_sucursal_id = cs.sucursal_id",
                                   "select " + cifrasDocumentos("saldo", false) + kDocumentosCliente +
                                       " and d.cliente_sucursal_id is null"),
                       cliente, empresa, sucursal, anio, mes);
    });
}

// Same rows as getBalanzaDetalleSucursal, but with the figures read from clientes_saldos instead
// of added up from documents. The station branch is compared by plain equality here, so 0 does not
// stand for all branches as it does in the document query; it selects the balance rows stored
// under branch 0.
Dataset TdmSReportesCxC::getBalanzaDetalleSucursalCS(int cliente, int empresa, int sucursal, int anio, int mes,
                                                     int usuario_id) {
    (void)usuario_id;
    return reporte("getBalanzaDetalleSucursalCS", true, [&] {
        // The text ends inside the where clause, so each use can append its own client-branch
        // condition: equal to the branch for branch rows, null for the customer row. A balance row
        // meets at most one of the two for a given branch, so nothing is counted twice.
        const std::string filas = "select " + cifrasSaldos("$4", "$5") +
                                  " from clientes_saldos s where s.empresa_id = c.empresa_id "
                                  "and s.cliente_id = c.cliente_id and s.sucursal_id = $3 and s.acumulado = 'N'";
        // No period table is passed, since cifrasSaldos receives the year and month placeholders
        // directly and these figures do not use p.
        return dataset(porSucursal("", filas + " and s.cliente_sucursal_id = cs.sucursal_id",
                                   filas + " and s.cliente_sucursal_id is null"),
                       cliente, empresa, sucursal, anio, mes);
    });
}

// Lists the single documents of the month behind the charges and credits of
// getBalanzaDetalleSucursal. A document without client branch gets sucursal_id 0, the same value
// the customer row has there, so the two results can be matched on cliente_id and sucursal_id.
// Type C fills cargos and type A fills abonos; a document of another type is still listed, with
// zero in both.
Dataset TdmSReportesCxC::getBalanzaDetalleSucursalNota(int cliente, int empresa, int sucursal, int anio, int mes,
                                                       int usuario_id) {
    (void)usuario_id;
    return reporte("getBalanzaDetalleSucursalNota", true, [&] {
        // A cancelled document stays in the month when it was cancelled after the period's end:
        // dated 10 March and cancelled on 2 April, it still shows in March but would not if
        // cancelled on 20 March. One in CAN without a cancellation date is left out, because the
        // comparison with null does not hold. In the order clause the bare sucursal_id means the
        // output column, hence the client branch and not the document's station branch.
        return dataset(
            "select d.documento_cxc_id, d.cliente_id, coalesce(d.cliente_sucursal_id, 0) as sucursal_id, d.fecha, "
            "cc.concepto, cc.descripcion, d.referencia, "
            "case when d.tipo = 'C' then d.importe else 0 end::numeric(15,2) as cargos, "
            "case when d.tipo = 'A' then d.importe else 0 end::numeric(15,2) as abonos "
            "from documentos_cxc d cross join " + periodo("$4", "$5") +
                " left join conceptos_credito cc on cc.concepto_credito_id = d.concepto_credito_id "
                "where d.empresa_id = $2 and ($1 = 0 or d.cliente_id = $1) and ($3 = 0 or d.sucursal_id = $3) "
                "and d.fecha between p.f and p.l and (coalesce(d.estatus, '') <> 'CAN' or d.fecha_cancelacion > p.l) "
                "order by d.cliente_id, sucursal_id, d.fecha, d.documento_cxc_id",
            cliente, empresa, sucursal, anio, mes);
    });
}

// The ramas rows are used twice, once as the branch rows and once summed into the customer rows,
// so both levels rest on the same figures and a filter added to ramas reaches both. With
// incluyeAjustes false, documents whose docto_actual is "N" are left out; a null docto_actual
// counts as not "N". The branch names are indented by six spaces to set them off from the
// customer's own row.
Dataset TdmSReportesCxC::getBalanzaResumen(int cliente, int empresa, int sucursal, int anio, int mes,
                                           bool incluyeAjustes, int usuario_id) {
    (void)usuario_id;
    // num_sucursales on the customer row counts the different client branches over all the
    // customer's documents, whatever the month or station branch asked for, plus one when some
    // document has none. Documents in branches 4, 4, 7 and one without a branch give 2 + 1 = 3.
    // The sums over ramas are coalesced because a customer without client branches has no rows to
    // add, and a null there would carry into the final balance.
    return reporte("getBalanzaResumen", true, [&] {
        // Documents without client branch enter neither row set; a customer row sums its branch rows.
        return dataset(
            "with ramas as (select c.cliente_id, cs.clave::text as clave, x.saldo_inicial, x.cargos, x.abonos, "
            "('      ' || coalesce(cs.nombre, ''))::text as razon_social "
            "from clientes c join clientes_sucursales cs on cs.cliente_id = c.cliente_id cross join " +
                periodo("$4", "$5") + " cross join lateral (select " + cifrasDocumentos() + kDocumentosCliente +
                " and d.cliente_sucursal_id = cs.sucursal_id and ($6 or coalesce(d.docto_actual, '') <> 'N')) x" +
                kClientes + ") " +
                balanza("select r.cliente_id, r.clave, r.saldo_inicial, r.cargos, r.abonos, r.razon_social, "
                        "(r.saldo_inicial + r.cargos - r.abonos)::numeric(15,2) as saldo_final, "
                        "(r.cargos - r.abonos)::numeric(15,2) as diferencia, 'NO'::text as EsCliente, "
                        "0 as num_sucursales from ramas r "
                        "union all select c.cliente_id, c.clave::varchar(15)::text, t.saldo_inicial, t.cargos, "
                        "t.abonos, left(" + catalogs::nombreCoalescido("c") + ", 180), "
                        "(t.saldo_inicial + t.cargos - t.abonos)::numeric(15,2), (t.cargos - t.abonos)::numeric(15,2), "
                        "'SI', (select (count(distinct d.cliente_sucursal_id) + "
                        "max(case when d.cliente_sucursal_id is null then 1 else 0 end))::integer "
                        "from documentos_cxc d where d.empresa_id = c.empresa_id and d.cliente_id = c.cliente_id) "
                        "from clientes c cross join lateral (select coalesce(sum(r.saldo_inicial), 0) as saldo_inicial, "
                        "coalesce(sum(r.cargos), 0) as cargos, coalesce(sum(r.abonos), 0) as abonos from ramas r "
                        "where r.cliente_id = c.cliente_id) t" + std::string(kClientes),
                        "b.cliente_id, b.clave"),
            cliente, empresa, sucursal, anio, mes, incluyeAjustes);
    });
}

// The station branch has no effect here: the figures cover the balance rows of all of them. As it
// is not bound, year and month move up to $3 and $4, which is why this query cannot take
// kDocumentosCliente, where $3 is the station branch. kClientes still fits, since customer and
// company remain $1 and $2.
Dataset TdmSReportesCxC::getBalanzaResumenCS(int cliente, int empresa, int sucursal, int anio, int mes,
                                             int usuario_id) {
    (void)sucursal, (void)usuario_id;
    return reporte("getBalanzaResumenCS", true, [&] {
        // An empty surname becomes null through nullif, the space joined to it becomes null as
        // well, and coalesce turns the pair into an empty text. So the parts "X", "" and "Z" give
        // "X Z" with a single space, and one null part does not blank the whole name.
        std::string nombre = "coalesce(c.razon_social, '') || coalesce(' ' || nullif(c.apellido_paterno, ''), '') || "
                             "coalesce(' ' || nullif(c.apellido_materno, ''), '')";
        // These columns need the aliases tc, ev and ec, which the joins in catalogos provide. Both
        // halves of the union must use the two texts together and in the same column position.
        std::string cartera = "tc.descripcion as tipo_cartera, " + ejecutivo("ev") + " as ejecutivo_ventas, " +
                              ejecutivo("ec") + " as ejecutivo_cartera";
        // Left joins keep a customer that has no portfolio type or no executives. The joins hang
        // on alias c, so the branch half joins clientes again to its ramas rows to have it.
        std::string catalogos =
            " left join tipos_cartera tc on tc.tipo_cartera_id = c.tipo_cartera_id "
            "left join empleados ev on ev.empleado_id = c.ejecutivo_ventas "
            "left join empleados ec on ec.empleado_id = c.ejecutivo_cartera";
        // For the customer row num_sucursales takes the larger of two counts of client branches:
        // those with balance rows before the month and those with rows in the month. For March
        // 2024 the first covers earlier years plus January and February 2024. With branches 1, 2
        // and 3 before and only 2 in the month the result is 3. kClientes comes last in each
        // select because it opens the where clause, after the joins.
        return dataset(
            "with ramas as (select c.cliente_id, cs.clave::text as clave, x.saldo_inicial, x.cargos, x.abonos, "
            "('      ' || coalesce(cs.nombre, ''))::text as razon_social "
            "from clientes c join clientes_sucursales cs on cs.cliente_id = c.cliente_id "
            "cross join lateral (select " + cifrasSaldos("$3", "$4") +
                " from clientes_saldos s where s.empresa_id = c.empresa_id and s.cliente_id = c.cliente_id "
                "and s.acumulado = 'N' and s.cliente_sucursal_id = cs.sucursal_id) x" + kClientes + ") " +
                balanza("select r.cliente_id, r.clave, r.saldo_inicial, r.cargos, r.abonos, r.razon_social, " +
                            cartera + ", (r.saldo_inicial + r.cargos - r.abonos)::numeric(15,2) as saldo_final, "
                            "(r.cargos - r.abonos)::numeric(15,2) as diferencia, 'NO'::text as EsCliente, "
                            "0 as num_sucursales from ramas r join clientes c on c.cliente_id = r.cliente_id" +
                            catalogos +
                            " union all select c.cliente_id, c.clave::varchar(20)::text, t.saldo_inicial, t.cargos, "
                            "t.abonos, " + nombre + ", " + cartera +
                            ", (t.saldo_inicial + t.cargos - t.abonos)::numeric(15,2), "
                            "(t.cargos - t.abonos)::numeric(15,2), 'SI', "
                            "(select greatest(count(distinct s.cliente_sucursal_id) filter (where s.anio < $3 or "
                            "(s.anio = $3 and s.mes < $4)), count(distinct s.cliente_sucursal_id) filter (where "
                            "s.anio = $3 and s.mes = $4))::integer from clientes_saldos s where s.empresa_id = "
                            "c.empresa_id and s.cliente_id = c.cliente_id and s.acumulado = 'N') "
                            "from clientes c cross join lateral (select coalesce(sum(r.saldo_inicial), 0) as "
                            "saldo_inicial, coalesce(sum(r.cargos), 0) as cargos, coalesce(sum(r.abonos), 0) as "
                            "abonos from ramas r where r.cliente_id = c.cliente_id) t" + catalogos + kClientes,
                        "b.cliente_id, b.clave"),
            cliente, empresa, anio, mes);
    });
}

namespace {

// The customers of the group's ($2) companies that the session reaches ($5) with the RFC filter ($1: none
// when blank), over alias g with the company's name as empresa_rs.
constexpr const char* kClientesGrupo =
    "select c.*, e.razon_social as empresa_rs from clientes c join empresas e on e.empresa_id = c.empresa_id "
    "where e.grupo_empresa_id = $2 and e.empresa_id = any($5::integer[]) "
    "and (btrim(coalesce($1::text, '')) = '' or c.rfc = $1::text)";

}  // namespace

// Starts from the customers in kClientesGrupo and builds company, station and RFC rows, with
// figures that gather the documents by RFC and not by cliente_id. A blank rfc takes in every RFC
// of the group. The companies within reach are bound as $5, and the query depends on that list
// both when choosing customers and when adding up documents.
Dataset TdmSReportesCxC::getBalanzaResumen_Consolidado(const std::string& rfc, int grupo, int anio, int mes,
                                                       int usuario_id) {
    (void)usuario_id;
    return reporte("getBalanzaResumen_Consolidado", true, [&] {
        // Builds the select list for all three levels, so that their columns agree in number and
        // order as the union requires. razon, num and orden are SQL expressions, while esCliente
        // is placed between quotes as a literal.
        auto fila = [](const std::string& razon, const char* esCliente, const char* num, const std::string& orden) {
            return "select g.rfc, x.saldo_inicial, x.cargos, x.abonos, " + razon +
                   " as razon_social, (x.saldo_inicial + x.cargos - x.abonos)::numeric(15,2) as saldo_final, "
                   "(x.cargos - x.abonos)::numeric(15,2) as diferencia, '" + esCliente + "'::text as EsCliente, " +
                   num + " as num_sucursales, " + orden + " as ordenacion";
        };
        // The figures of the documents of g's RFC that `donde` picks, over the period.
        auto cifras = [](const std::string& donde) {
            // The RFC is compared with "is not distinct from", so customers without one are
            // matched to each other; a plain equality would leave their figures empty. donde may
            // use d, dc and de, and also su where the calling select has joined the stations
            // before this text.
            return " cross join " + periodo("$3", "$4") + " cross join lateral (select " + cifrasDocumentos() +
                   " from documentos_cxc d join clientes dc on dc.cliente_id = d.cliente_id "
                   "join empresas de on de.empresa_id = d.empresa_id where dc.rfc is not distinct from g.rfc and " +
                   donde + ") x";
        };
        // A fixed width of 20 makes the company and station parts start at the same position for
        // every RFC. "XYZ" becomes XYZ and 17 zeros, and a null RFC becomes 20 zeros instead of
        // turning the whole key null.
        const std::string rfc20 = "rpad(coalesce(g.rfc, ''), 20, '0')";
        // Company 12 gives the block "12000". The RFC row has "00000" in this place and so sorts
        // ahead of its companies.
        const std::string empresa5 = " || rpad(g.empresa_id::text, 5, '0')";
        // The key has 20 + 5 + 5 characters: the RFC row ends in two zero blocks, a company row in
        // one, and a station row fills both, which puts each level before its detail. The RFC row
        // repeats the group and $5 conditions because its figures start again from the documents;
        // without them it would add in documents of companies outside the session's reach.
        return dataset(
            "with g as (" + std::string(kClientesGrupo) + ") " +
                balanza(fila("('     ' || coalesce(g.empresa_rs, ''))::text", "NO", "0",
                             rfc20 + empresa5 + " || '00000'") +
                            " from g" + cifras("d.empresa_id = g.empresa_id") + " union all " +
                            fila("('          ' || coalesce(su.nombre, ''))::text", "NO", "0",
                                 rfc20 + empresa5 + " || rpad(su.sucursal_id::text, 5, '0')") +
                            " from g join sucursales su on su.empresa_id = g.empresa_id" +
                            cifras("d.empresa_id = g.empresa_id and d.sucursal_id = su.sucursal_id") +
                            " union all " +
                            fila("left(" + catalogs::nombreCoalescido("g") + ", 180)", "SI", "1",
                                 rfc20 + " || '00000' || '00000'") +
                            " from g" + cifras("de.grupo_empresa_id = $2 and d.empresa_id = any($5::integer[])"),
                        "b.ordenacion"),
            rfc, grupo, anio, mes, rpc::CompanyReach(*this).group(grupo));
    });
}

// Consolidates from the balance rows with acumulado "S", at two levels: Nivel 2 for each customer
// row with its company, Nivel 1 for the RFC. The Nivel 1 figures are sums over n2, so they agree
// with the rows below them. Rows without figures are dropped inside n2, before the sum, so an RFC
// with nothing left gets no Nivel 1 row either.
Dataset TdmSReportesCxC::getBalanzaResumenCS_Consolidado(const std::string& rfc, int grupo, int anio, int mes,
                                                         int usuario_id) {
    (void)usuario_id;
    // One name per RFC is needed because the same RFC may be written differently in each company,
    // and grouping by those names would split its total. The sort key is that name padded to 280
    // characters, the RFC and the company id padded on the left: company 12 gives "00012", so ids
    // of up to five digits sort by number. The Nivel 1 row has "00000" there and comes first.
    return reporte("getBalanzaResumenCS_Consolidado", true, [&] {
        // The RFC's name: the smallest over the group's customers with that RFC.
        return dataset(
            "with g as (" + std::string(kClientesGrupo) + "), "
            "nombres as (select g.rfc, min(btrim(coalesce(g.razon_social, '')) || "
            "coalesce(' ' || nullif(btrim(g.apellido_paterno), ''), '') || "
            "coalesce(' ' || nullif(btrim(g.apellido_materno), ''), '')) as nombre from g group by g.rfc), "
            "n2 as (select g.rfc, g.empresa_id, g.empresa_rs, n.nombre, x.* from g "
            "join nombres n on n.rfc is not distinct from g.rfc cross join lateral (select " +
                cifrasSaldos("$3", "$4") +
                " from clientes_saldos s where s.empresa_id = g.empresa_id and s.cliente_id = g.cliente_id "
                "and s.acumulado = 'S') x where " + conCifras() + ") "
                "select * from (select n2.rfc, left('     ' || coalesce(n2.empresa_rs, ''), 300)::text as descripcion, "
                "n2.saldo_inicial, n2.cargos, n2.abonos, "
                "(n2.saldo_inicial + n2.cargos - n2.abonos)::numeric(15,2) as saldo_final, "
                "(n2.cargos - n2.abonos)::numeric(15,2) as diferencia, '2'::text as Nivel, "
                "rpad(n2.nombre, 280, '0') || coalesce(n2.rfc, '') || lpad(n2.empresa_id::text, 5, '0') || '00000' "
                "as ordenamiento, n2.nombre || ' (' || coalesce(n2.rfc, '') || ')' as cliente_nombre, "
                "left(coalesce(n2.empresa_rs, ''), 200)::text as empresa_nombre from n2 "
                "union all select n2.rfc, n2.nombre || ' (' || coalesce(n2.rfc, '') || ')', sum(n2.saldo_inicial), "
                "sum(n2.cargos), sum(n2.abonos), sum(n2.saldo_inicial + n2.cargos - n2.abonos)::numeric(15,2), "
                "sum(n2.cargos - n2.abonos)::numeric(15,2), '1', "
                "rpad(n2.nombre, 280, '0') || coalesce(n2.rfc, '') || '00000' || '00000', "
                "n2.nombre || ' (' || coalesce(n2.rfc, '') || ')', '' from n2 group by n2.rfc, n2.nombre) b "
                "order by b.ordenamiento",
            rfc, grupo, anio, mes, rpc::CompanyReach(*this).group(grupo));
    });
}

// The period of the figures comes from anio and mes alone. fechaini and fechafin are only returned
// as fecini and fecfin, as are the year, month and branch, and changing them does not alter a
// balance. Station branch 0 adds up all branches.
Dataset TdmSReportesCxC::getBalanzaReporte(int anio, int mes, int empresa, int sucursal, const DateTime& fechaini,
                                           const DateTime& fechafin) {
    // The joined catalogue is optional, so customers without a portfolio type remain, with a null
    // tipo_cartera that sorts after the named ones. Customers without figures go through the same
    // filter in balanza as in the other reports.
    return reporte("getBalanzaReporte", true, [&] {
        // Every customer of the company; a document replaced by another (docto_actual "N") is not counted.
        return dataset(
            balanza("select c.cliente_id, c.clave, left(" + catalogs::nombreCoalescido("c") +
                        ", 180)::varchar(180) as razon_social, c.nombre_comercial, tc.descripcion as tipo_cartera, "
                        "x.saldo_inicial, x.cargos, x.abonos, "
                        "(x.saldo_inicial + x.cargos - x.abonos)::numeric(15,2) as saldo_final, "
                        "(x.cargos - x.abonos)::numeric(15,2) as diferencia, $1::integer as anio, "
                        "$2::integer as mes, c.empresa_id, 0 as cliente, $5::date as fecini, $6::date as fecfin, "
                        "$4::integer as sucursal_id from clientes c cross join " + periodo("$1", "$2") +
                        " left join tipos_cartera tc on tc.tipo_cartera_id = c.tipo_cartera_id "
                        "cross join lateral (select " + cifrasDocumentos() +
                        " from documentos_cxc d where d.empresa_id = c.empresa_id and d.cliente_id = c.cliente_id "
                        "and ($4 = 0 or d.sucursal_id = $4) and coalesce(d.docto_actual, '') <> 'N') x "
                        "where c.empresa_id = $3",
                    "b.tipo_cartera, b.cliente_id"),
            anio, mes, empresa, sucursal, fechaini.date(), fechafin.date());
    });
}

}  // namespace zf::receivables
