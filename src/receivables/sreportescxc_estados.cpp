// Account statements, sales against the previous year and by month, overdue documents, the collection of a
// day, the documents to collect and to apply, and the fixed-period movement aging.
#include <map>
#include <set>

#include "catalogs/nombresocio.h"
#include "db/connection.h"
#include "receivables/sreportescxc.h"
#include "rpc/companyreach.h"

namespace zf::receivables {

namespace {

// The sales documents over `d`: credit-sale notes transferred from settlements and their adjustments,
// invoiced or not.
constexpr const char* kVentas =
    "d.tipo = 'C' and d.estatus_origen in ('CAJA', 'AJUSTE') and d.estatus <> 'CAN' and "
    "(d.docto_actual = 'S' or (d.docto_actual = 'N' and d.estatus = 'FAC'))";

// The portfolio type and the two executives of customer `c`, under the given aliases.
std::string cartera(const char* ventas, const char* cobranza) {
    // Builds one scalar lookup of an employee's name. nullif turns a blank name into null, so a
    // blank name and an executive that is not found both end as 'SIN ASIGNAR'. Both arguments are
    // pasted into the SQL text, so they must be fixed identifiers, not input.
    auto ejecutivo = [](const char* columna, const char* alias) {
        return std::string("coalesce(nullif((select e.nombre from empleados e where e.empleado_id = c.") + columna +
               " and e.empresa_id = c.empresa_id), ''), 'SIN ASIGNAR')::varchar(60) as " + alias;
    };
    // Scalar subselects keep one row per customer where a join could drop or multiply rows. The
    // calling statement must have `clientes` under the alias c. A customer without a portfolio
    // type gets null there, while a missing executive gets the 'SIN ASIGNAR' text. The fragment
    // begins and ends without a comma, so the caller adds the separators.
    return "(select t.descripcion from tipos_cartera t where t.tipo_cartera_id = c.tipo_cartera_id "
           "and t.empresa_id = c.empresa_id) as tipo_cartera, " +
           ejecutivo("ejecutivo_ventas", ventas) + ", " + ejecutivo("ejecutivo_cartera", cobranza);
}

// An empty date: null or the client's zero date.
std::string sinFecha(const std::string& columna) {
    // The outer parentheses matter: callers place this test beside "and" and "or", and without
    // them the "or" inside would regroup the whole condition.
    return "(" + columna + " is null or " + columna + " = '1899-12-30')";
}

// The document movements of the fixed-period aging as of $2 for company $1: unpaid at that date.
const std::string kMovimientos =
    " from documentos_movtos m join documentos_cxc d on d.documento_cxc_id = m.documento_cxc_id "
    "left join clientes c on c.cliente_id = d.cliente_id "
    "left join clientes_sucursales cs on cs.cliente_id = d.cliente_id and cs.sucursal_id = d.cliente_sucursal_id "
    "left join conceptos_credito cc on cc.concepto_credito_id = d.concepto_credito_id "
    "cross join lateral (select coalesce(m.cargos, 0) - coalesce(m.abonos, 0) as saldo, "
    "$2::date - d.fecha_vencimiento as dias) x "
    "where d.empresa_id = $1 and (coalesce(m.cargos, 0) <> 0 or coalesce(m.abonos, 0) <> 0) "
    "and coalesce(m.tipo_movto, '') not in ('AJUST', 'ERROR') and m.fecha_documento <= $2::timestamp "
    "and d.fecha <= $2::timestamp and (" + sinFecha("d.fecha_pago") + " or d.fecha_pago >= $2::timestamp)";

}  // namespace

// A customer of 0 means all customers of the company. Each document fills one of the two amount
// columns: a 'C' of 500 gives cargo 500 and abono null, an 'A' the reverse. "is distinct from"
// keeps documents whose status is null, which a plain "<>" would drop. Both ends of the period are
// inclusive and keep their time of day, so a final date at midnight reaches only the first instant
// of that day.
Dataset TdmSReportesCxC::getEstadoCuentaDetalle(int cliente, int empresa, const DateTime& fechaInicial,
                                                const DateTime& fechaFinal, [[maybe_unused]] int usuario_id) {
    return reporte("getEstadoCuentaDetalle", false, [&] {
        return dataset(R"(
            select d.*, cc.concepto as concepto_credito,
                   case when d.tipo = 'C' then d.importe end as cargo,
                   case when d.tipo = 'A' then d.importe end as abono
              from documentos_cxc d
              left join conceptos_credito cc on cc.concepto_credito_id = d.concepto_credito_id
             where d.empresa_id = $2 and d.fecha between $3::timestamp and $4::timestamp
               and d.estatus is distinct from 'CAN' and ($1 = 0 or d.cliente_id = $1)
             order by d.cliente_id, d.fecha)",
                       cliente, empresa, fechaInicial, fechaFinal);
    });
}

// An invoice of the period with its own document ("FACT") and the notes it covers ("NOTA").
Dataset TdmSReportesCxC::getEstadoCuentaFacturas(int cliente, int empresa, const DateTime& fechaInicial,
                                                 const DateTime& fechaFinal, [[maybe_unused]] int usuario_id) {
    // The CTE picks the invoices once and both halves of the union start from it, so a note
    // appears only under an invoice that qualifies. An invoice of January 10 cancelled on February
    // 3 still shows in a statement that ends January 31, but not in one that ends February 28.
    // Sorting by invoice and then by tipo_nota puts 'FACT' before its 'NOTA' rows. The note's
    // concept is indented by four spaces and cut to 10 characters, so six remain: "CREDITO" shows
    // as "CREDIT". The customer filter is tested on the invoice document and on each note
    // separately.
    return reporte("getEstadoCuentaFacturas", false, [&] {
        return dataset(
            "with f as (select fc.factura_cliente_id, fc.documento_cxc_id from facturas_clientes fc "
            "where fc.empresa_id = $2 and fc.fecha between $3::date and $4::date and (" +
                sinFecha("fc.fecha_cancelacion") + " or fc.fecha_cancelacion > $4::date)) "
            "select d.fecha, d.fecha_vencimiento, cc.concepto::varchar(10) as concepto, d.referencia, "
            "null::numeric as precio_unitario, null::numeric as cantidad, d.importe as importe_factura, "
            "null::numeric as importe_nota, f.factura_cliente_id, 'FACT'::text as tipo_nota, d.cliente_id "
            "from f join documentos_cxc d on d.documento_cxc_id = f.documento_cxc_id and d.empresa_id = $2 "
            "left join conceptos_credito cc on cc.concepto_credito_id = d.concepto_credito_id "
            "where ($1 = 0 or d.cliente_id = $1) "
            "union all "
            "select d.fecha, d.fecha_vencimiento, left('    ' || coalesce(cc.concepto, ''), 10)::varchar(10), "
            "d.referencia, d.precio_unitario, d.cantidad, null, d.importe, f.factura_cliente_id, 'NOTA', d.cliente_id "
            "from f join facturas_clientes_documentos fd on fd.factura_cliente_id = f.factura_cliente_id "
            "join documentos_cxc d on d.documento_cxc_id = fd.documento_id and d.empresa_id = $2 "
            "left join conceptos_credito cc on cc.concepto_credito_id = d.concepto_credito_id "
            "where ($1 = 0 or d.cliente_id = $1) "
            "order by factura_cliente_id, tipo_nota",
            cliente, empresa, fechaInicial.date(), fechaFinal.date());
    });
}

// Gives one row per customer of the company, with its address and its balance over the period. The
// lateral sums have no "group by", so they return a row even for a customer without documents, who
// is then listed with zeros.
Dataset TdmSReportesCxC::getEstadoCuentaGrid(int cliente, int empresa, const DateTime& fechaInicial,
                                             const DateTime& fechaFinal, [[maybe_unused]] int usuario_id) {
    // The opening balance adds charges and subtracts credits dated before the first day. A
    // document cancelled on or after that day still counts there, because it was in force when the
    // period began. Movements inside the period leave out whatever has status 'CAN'. With an
    // opening balance of 1000, charges of 300 and credits of 450, saldofinal is 850 and diferencia
    // is -150. The address joins include the parent keys, since a municipality is matched within
    // its state and country.
    return reporte("getEstadoCuentaGrid", false, [&] {
        return dataset(
            "select c.cliente_id, c.clave, left(" + catalogs::nombreCoalescido("c") +
                ", 240)::varchar(240) as cliente_nombre, c.nombre_comercial, "
                "left(coalesce(c.calle, '') || coalesce(' # ' || nullif(c.numero_exterior, ''), '') || "
                "coalesce(' Int. ' || nullif(c.numero_interior, ''), ''), 70)::varchar(70) as cliente_calle, "
                "c.colonia, c.codigo_postal, m.nombre as municipio, ef.nombre as entidad_federativa, p.nombre as pais, "
                "$3::timestamp as fechainicial, $4::timestamp as fechafinal, s.saldoinicial, s.cargo, s.abono, "
                "s.saldoinicial + s.cargo - s.abono as saldofinal, s.cargo - s.abono as diferencia "
                "from clientes c "
                "left join paises p on p.pais_id = c.pais_id "
                "left join entidades_federativas ef on ef.entidad_federativa_id = c.entidad_federativa_id "
                "and ef.pais_id = c.pais_id "
                "left join municipios m on m.municipio_id = c.municipio_id "
                "and m.entidad_federativa_id = c.entidad_federativa_id and m.pais_id = c.pais_id "
                "cross join lateral (select "
                "coalesce(sum(case when d.tipo = 'C' then d.importe when d.tipo = 'A' then -d.importe end) "
                "filter (where d.fecha < $3::date and (" +
                sinFecha("d.fecha_cancelacion") +
                " or d.fecha_cancelacion >= $3::date)), 0) as saldoinicial, "
                "coalesce(sum(d.importe) filter (where d.tipo = 'C' and d.fecha between $3::date and $4::date "
                "and d.estatus is distinct from 'CAN'), 0) as cargo, "
                "coalesce(sum(d.importe) filter (where d.tipo = 'A' and d.fecha between $3::date and $4::date "
                "and d.estatus is distinct from 'CAN'), 0) as abono "
                "from documentos_cxc d where d.empresa_id = $2 and d.cliente_id = c.cliente_id "
                "and d.fecha <= $4::date) s "
                "where c.empresa_id = $2 and ($1 = 0 or c.cliente_id = $1) order by c.cliente_id",
            cliente, empresa, fechaInicial, fechaFinal);
    });
}

// The four sums run from the first instant of their first day to the last instant of their last day; a
// percentage over a current figure that is missing or 0 is null, so the report never divides by zero.
Dataset TdmSReportesCxC::getResumenVtasVSEjerAnt(int empresa, int cliente, int ejercicio, int mes,
                                                 [[maybe_unused]] int usuario_id) {
    // For year 2024 and month 3, ini is 2024-03-01 and ant is 2023-03-01: the month sums cover
    // March of each year, the accumulated ones January 1 to March 31 of each. One scan from
    // January 2023 to March 2024 feeds all four. A customer who bought only between April and
    // December 2023 is read but has four null sums, so the last "where" removes it. The percentage
    // is taken over the current figure: 1200 against 1000 gives 200 * 100 / 1200, about 16.67. If
    // either side is null, the difference is null too.
    return reporte("getResumenVtasVSEjerAnt.", false, [&] {
        return dataset(
            "with r as (select make_date($3, $4, 1)::timestamp as ini, make_date($3 - 1, $4, 1)::timestamp as ant), "
            "s as (select d.cliente_id, "
            "sum(d.importe) filter (where d.fecha >= r.ini and d.fecha < r.ini + interval '1 month') as importe_mesact, "
            "sum(d.importe) filter (where d.fecha >= r.ant and d.fecha < r.ant + interval '1 month') as importe_mesant, "
            "sum(d.importe) filter (where d.fecha >= date_trunc('year', r.ini) and d.fecha < r.ini + interval '1 month') "
            "as importe_mesact_acum, "
            "sum(d.importe) filter (where d.fecha >= date_trunc('year', r.ant) and d.fecha < r.ant + interval '1 month') "
            "as importe_mesant_acum "
            "from documentos_cxc d cross join r where d.empresa_id = $1 and " + std::string(kVentas) +
                " and ($2 = 0 or d.cliente_id = $2) and d.fecha >= date_trunc('year', r.ant) "
                "and d.fecha < r.ini + interval '1 month' group by d.cliente_id) "
                "select c.clave, c.razon_social, " + cartera("ejecutivo_ven", "ejecutivo_car") +
                ", s.importe_mesact, s.importe_mesant, s.importe_mesact - s.importe_mesant as diferencia, "
                "(s.importe_mesact - s.importe_mesant) * 100 / nullif(s.importe_mesact, 0) as porcentaje, "
                "s.importe_mesact_acum, s.importe_mesant_acum, "
                "s.importe_mesact_acum - s.importe_mesant_acum as diferencia_acum, "
                "(s.importe_mesact_acum - s.importe_mesant_acum) * 100 / nullif(s.importe_mesact_acum, 0) "
                "as porcentaje_acum "
                "from s join clientes c on c.cliente_id = s.cliente_id and c.empresa_id = $1 "
                "where s.importe_mesact > 0 or s.importe_mesant > 0 or s.importe_mesact_acum > 0 "
                "or s.importe_mesant_acum > 0 order by c.clave, c.cliente_id",
            empresa, cliente, ejercicio, mes);
    });
}

// The sums come from one statement, a row per customer and month; the memory table turns them into a
// row per customer with a column per month.
Dataset TdmSReportesCxC::obtenerResumenVentasMensuales(int empresaId, int Anio, int ClienteId) {
    return reporte("obtenerResumenVentasMensuales.", false, [&]() -> Dataset {
        // These names serve twice, as column names of the table and as the values the SQL array
        // returns for each month. Both lists must keep the same spelling, because the loop below
        // finds the column by the returned text.
        static const char* const kMeses[] = {"enero",  "febrero", "marzo",      "abril",   "mayo",      "junio",
                                             "julio",  "agosto",  "septiembre", "octubre", "noviembre", "diciembre"};
        // The loop below fills these two columns by position, 0 and 1, so they must stay first.
        // The other columns are found by name.
        std::vector<Column> columnas{{"clave", FieldKind::Integer}, {"nombre_comercial", FieldKind::String, 200}};
        // The months take positions 2 to 13 and total takes 14, which leaves the portfolio columns
        // at the end.
        for (const char* mes : kMeses) columnas.push_back({mes, FieldKind::FMTBCD, 0, 15, 2});
        columnas.push_back({"total", FieldKind::FMTBCD, 0, 15, 2});
        columnas.push_back({"tipo_cartera", FieldKind::String, 50});
        columnas.push_back({"ejecutivo_ventas", FieldKind::String, 60});
        columnas.push_back({"ejecutivo_cartera", FieldKind::String, 60});
        auto memResumenVentasMensuales = std::make_shared<Table>(std::move(columnas));

        // PostgreSQL arrays count from 1, so a March date extracts 3 and picks 'marzo'. Here any
        // customer id of 0 or less means all customers, not just 0. Customers without sales in the
        // year produce no row. Grouping by c.cliente_id alone lets the select use other columns of
        // c only while that column is the table's primary key. The name is cut to 200 characters
        // to fit the column declared above.
        db::Result r = db().query(
            "select c.clave, left(" + catalogs::nombreCoalescido("c") + ", 200) as nombre, " +
                cartera("ejecutivo_ventas", "ejecutivo_cartera") +
                ", (array['enero', 'febrero', 'marzo', 'abril', 'mayo', 'junio', 'julio', 'agosto', 'septiembre', "
                "'octubre', 'noviembre', 'diciembre'])[extract(month from d.fecha)::integer] as mes, "
                "sum(d.importe) as importe "
                "from documentos_cxc d join clientes c on c.cliente_id = d.cliente_id "
                "where d.empresa_id = $1 and " + std::string(kVentas) +
                " and d.fecha between make_date($2, 1, 1) and make_date($2, 12, 31) "
                "and ($3 <= 0 or d.cliente_id = $3) "
                "group by c.cliente_id, mes "
                "order by c.cliente_id",
            empresaId, Anio, ClienteId);
        Table& t = *memResumenVentasMensuales;
        // Looked up once, since each result row adds to this column whatever its month.
        const size_t total = t.columnIndex("total");
        // Adds through the units of Currency and builds a new value, so the running sums do not
        // pass through a floating-point number.
        auto suma = [](const Value& a, const Value& b) {
            return Value(Currency::fromUnits(a.asCurrency().units() + b.asCurrency().units()));
        };
        // The statement groups by cliente_id but the table looks rows up by clave. Customers with
        // the same clave therefore add into one row, which keeps the name and portfolio of the
        // first one read.
        std::map<std::string, size_t> filas;  // the row of each customer key
        for (size_t i = 0; i < r.rowCount(); ++i) {
            Value clave = r.cell(i, "clave");
            Value importe = r.cell(i, "importe");
            const size_t mes = t.columnIndex(r.cell(i, "mes").asString());
            // The current row count is the index the next appended row will have. try_emplace
            // stores it only for a new key and otherwise hands back the index already stored: the
            // first customer gets 0, the next 1, and a second month of the first customer finds 0
            // again. A new key must be followed by its appendRow in the same pass, or later
            // indexes would point at the wrong row.
            auto [it, nueva] = filas.try_emplace(clave.asString(), t.rowCount());
            const size_t fila = it->second;
            if (nueva) {
                // Every cell starts as a zero amount, so months without sales show 0 and the
                // additions below have a value to add to. The five text and key columns are
                // overwritten before the row is appended.
                std::vector<Value> valores(t.columnCount(), Value(Currency()));
                valores[0] = clave;
                valores[1] = r.cell(i, "nombre");
                // These three have the same name in the query result and in the table, so one name
                // serves to read and to write.
                for (const char* c : {"tipo_cartera", "ejecutivo_ventas", "ejecutivo_cartera"})
                    valores[t.columnIndex(c)] = r.cell(i, c);
                t.appendRow(std::move(valores));
            }
            // The amount goes into its month and into the total in the same pass: 100 in enero and
            // 250 in marzo leave 350 in total. Adding instead of assigning matters when several
            // result rows reach the same cell.
            t.set(fila, mes, suma(t.cell(fila, mes), importe));
            t.set(fila, total, suma(t.cell(fila, total), importe));
        }
        return memResumenVentasMensuales;
    });
}

// Replaces the company's whole selection with the ticked rows of ds. A null or empty dataset, or
// one with nothing ticked, leaves the company without any saved concept. Rows are stored under the
// empresa_id argument; the column of that name in ds is not read.
void TdmSReportesCxC::GuardaConfigReporteResumenVentas(int empresa_id, const Dataset& ds) {
    guarded("Error en TdmSReportesCxC.GuardaConfigReporteResumenVentas. ", [&] {
        // The accepted names are exactly the columns ObtenerRegistrosConfig returns, so its result
        // can be sent back as it came. A column added to that query has to be added here as well.
        requireKnownColumns(ds, "ds", {"seleccionado", "id", "empresa_id", "clave", "descripcion"});
        // The delete and the inserts share one transaction, so other sessions do not see the
        // company with its old selection gone and the new one half written.
        db::Transaction tx(db());
        db().exec("delete from configuracion_resumen_ventas where empresa_id = $1", empresa_id);
        std::set<int32_t> guardados;
        for (size_t i = 0; ds && i < ds->rowCount(); ++i) {
            RowReader row{*ds, i, "ds"};
            // The order of the two tests matters. An unticked row is skipped before its id is
            // recorded, so it does not block a ticked row with the same id. With id 7 unticked,
            // then ticked twice, the first ticked row is inserted and the last one is skipped as a
            // duplicate.
            if (!row.bol("seleccionado") || !guardados.insert(row.ent("id")).second) continue;
            db().exec("insert into configuracion_resumen_ventas (id, empresa_id) values ($1, $2)", row.ent("id"),
                      empresa_id);
        }
        // Must stay after the loop: an exception in any insert leaves the block before the commit
        // is reached.
        tx.commit();
    });
}

// Lists the active concepts of the company with a mark on those saved by
// GuardaConfigReporteResumenVentas. Using "exists" instead of a join keeps one row per concept. A
// saved id whose concept is no longer 'AC' is not listed, so sending this list back to be saved
// removes it from the configuration.
Dataset TdmSReportesCxC::ObtenerRegistrosConfig(int empresa_id) {
    return reporte("ObtenerRegistrosConfig.", false, [&] {
        return dataset(R"(
            select exists (select 1 from configuracion_resumen_ventas r
                            where r.empresa_id = p.empresa_id and r.id = p.pago_concepto_id) as seleccionado,
                   p.pago_concepto_id as id, p.empresa_id, p.clave, p.descripcion
              from pagos_conceptos p
             where p.empresa_id = $1 and p.estatus = 'AC'
             order by p.clave)",
                       empresa_id);
    });
}

// Without a company, the companies of the group linked to the user (to any user for the superuser) that the
// session reaches; the user is the session's unless the session is the superuser's. Only variants 1 and 2 exist.
Dataset TdmSReportesCxC::obtenerDocumentosCreditoVencidos(int grupo, int empresa, int variante, int usuario,
                                                          [[maybe_unused]] const std::string& usuario_nombre,
                                                          const DateTime& fechaCorte) {
    // Both variants wrap the same inner query as v, so they agree on which charges are overdue. A
    // charge due on the cut-off date has 0 days and is left out; due the day before, it has 1 and
    // is listed. Without a due date the comparison is null and the charge is left out as well. A
    // company above 0 is matched directly. Otherwise a charge's company must pass three conditions
    // at once: be in the $5 list, belong to the group, and be linked to the user or, for the
    // superuser, to anyone.
    return reporte("obtenerDocumentosCreditoVencidos.", false, [&] {
        // One row per overdue charge of the companies in view.
        const std::string vencidos =
            "select c.clave, c.rfc, " + catalogs::nombrePartesRecortadas("c") + " as descripcion_cliente, "
            "em.razon_social as descripcion_empresa, d.documento_cxc_id, d.referencia, d.fecha, d.fecha_vencimiento, "
            "d.importe, d.saldo, $4::date - d.fecha_vencimiento as dias_vencidos, " +
            cartera("ejecutivo_ventas", "ejecutivo_cartera") +
            " from documentos_cxc d join clientes c on c.cliente_id = d.cliente_id "
            "left join empresas em on em.empresa_id = d.empresa_id "
            "where d.tipo = 'C' and d.saldo > 0 and d.estatus not in ('CAN', 'FAC', 'AJU') "
            "and $4::date - d.fecha_vencimiento >= 1 and (($2 > 0 and d.empresa_id = $2) or ($2 <= 0 and "
            "d.empresa_id = any($5::integer[]) and d.empresa_id in (select g.empresa_id from empresas g "
            "where g.grupo_empresa_id = $1 and exists "
            "(select 1 from usuarios_empresas ue where ue.empresa_id = g.empresa_id and (ue.usuario_id = $3 or "
            "exists (select 1 from usuarios u where u.usuario_id = $3 and u.clave = 'SUPERUSER'))))))";
        std::string sql;
        // Variant 1 sums per customer and portfolio, across companies, and reuses the document
        // columns: dias_vencidos carries the number of documents, not days, and the two dates are
        // just today's. Three overdue charges of 100 give dias_vencidos 3 and importe 300. Variant
        // 2 returns each charge with its real days, the longest overdue first.
        if (variante == 1)
            sql = "select 0 as clave1, v.rfc, v.descripcion_cliente, ''::varchar(32) as rfc_1, "
                  "''::text as descripcion_empresa, ''::text as referencia, current_date as fecha, "
                  "current_date as fecha_vencimiento, count(*) as dias_vencidos, sum(v.importe) as importe, "
                  "sum(v.saldo) as saldo, v.tipo_cartera, v.ejecutivo_ventas, v.ejecutivo_cartera from (" +
                  vencidos +
                  ") v group by v.rfc, v.descripcion_cliente, v.tipo_cartera, v.ejecutivo_ventas, "
                  "v.ejecutivo_cartera order by importe desc, v.descripcion_cliente";
        else if (variante == 2)
            sql = "select v.clave as clave1, v.descripcion_cliente, v.rfc, v.descripcion_empresa, v.referencia, "
                  "v.fecha, v.fecha_vencimiento, v.importe, v.saldo, v.dias_vencidos, v.tipo_cartera, "
                  "v.ejecutivo_ventas, v.ejecutivo_cartera from (" +
                  vencidos + ") v order by v.dias_vencidos desc, v.documento_cxc_id";
        else
            throw Error("La variante " + std::to_string(variante) + " del reporte no existe.");
        // The group counts only where no company is named, and then only its companies the session reaches.
        std::vector<int32_t> empresas;
        // With a named company the list stays empty, which does no harm because the $2 > 0 branch
        // does not look at it. Without one, an empty list matches no company and the report comes
        // back empty.
        if (empresa <= 0) empresas = rpc::CompanyReach(*this).group(grupo);
        // The statement names all five parameters in both variants, so the array is bound even
        // when a company is given.
        return dataset(sql, grupo, empresa, sessionUserFor(usuario), fechaCorte, empresas);
    });
}

Dataset TdmSReportesCxC::obtenerLogErroresNotificacion() {
    return reporte("obtenerLogErroresNotificacion.", false,
                   [&] {
                       // The log is read whole, newest first, and rowsReached works on the
                       // finished result, so the limit to the session's companies is applied here
                       // and not in the SQL.
                       return rpc::CompanyReach(*this).rowsReached(
                           dataset("select * from logs.log_notificaciones order by momento desc"));
                   });
}

// A credit with every application it took part in and every charge of that application; a credit never
// applied is one row with empty charge columns.
Dataset TdmSReportesCxC::rptCorteCobranza(int empresa, int cliente, int concepto_credito, const DateTime& fecha) {
    // The path runs from the credit to its applications and from each application to its charges.
    // "distinct" is needed because a credit with two lines in one application would otherwise
    // repeat each charge. Amounts are summed per charge within the application, whichever credit
    // paid them. A credit of 500 applied to charges of 300 and 400, with 300 and 200, gives two
    // rows with saldo_cargo 0 and 200. That balance subtracts only this application, not earlier
    // ones. The left joins keep credits that were never applied.
    return reporte("rptCorteCobranza.", false, [&] {
        return dataset(
            "select a.documento_cxc_id, a.empresa_id, c.clave, left(" + catalogs::nombrePartesRecortadas("c") +
                ", 260)::varchar(260) as razon_social, a.fecha, cc.descripcion as concepto_credito, a.referencia, "
                "a.importe, a.saldo as saldo_abono, g.documento_cxc_id as documento_cxc_id_1, g.fecha as cargo_fecha, "
                "ap.fecha_aplicacion, case when g.estatus_origen in ('IMP', 'CAJA') then 'NDV' "
                "else g.estatus_origen end as cargo_tipo_docto, g.referencia as cargo_referencia, "
                "g.importe as cargo_importe, l.aplicado as importe_aplicado, g.iva, g.importe - l.aplicado as saldo_cargo "
                "from documentos_cxc a "
                "left join clientes c on c.cliente_id = a.cliente_id "
                "left join conceptos_credito cc on cc.concepto_credito_id = a.concepto_credito_id "
                "left join lateral (select distinct x.aplicacion_id from aplicaciones_documentos x "
                "where x.documento_cxc_id = a.documento_cxc_id and x.naturaleza = 'A') la on true "
                "left join aplicaciones ap on ap.aplicacion_id = la.aplicacion_id "
                "left join lateral (select y.documento_cxc_id, sum(y.aplicado) as aplicado from aplicaciones_documentos y "
                "where y.aplicacion_id = la.aplicacion_id and y.naturaleza = 'C' group by y.documento_cxc_id) l on true "
                "left join documentos_cxc g on g.documento_cxc_id = l.documento_cxc_id "
                "where a.empresa_id = $1 and a.tipo = 'A' and a.estatus_origen in ('IMP', 'CAJA') "
                "and a.fecha = $4::date and a.estatus is distinct from 'CAN' and ($2 = 0 or a.cliente_id = $2) "
                "and ($3 = 0 or a.concepto_credito_id = $3) "
                "order by cc.descripcion, c.clave, a.fecha, a.documento_cxc_id, ap.fecha_aplicacion, saldo_cargo, "
                "g.fecha, g.documento_cxc_id",
            empresa, cliente, concepto_credito, fecha);
    });
}

// A user other than the superuser sees the documents of its branches of the company and those without
// branch; the user is the session's unless the session is the superuser's.
Dataset TdmSReportesCxC::rptRelacionCobranzaDoctos(int sucursal_id, int usuario_id, int empresa_id, int cliente_id,
                                                   const DateTime& fecha_vencimiento) {
    (void)sucursal_id;
    // Takes charges with a balance that fall due on or before the given date; one without a due
    // date fails the comparison and is left out. Branch rights are read for this company only, so
    // a branch granted under another company does not count. en_ciclo_revision is the constant 'S'
    // for each row and is not worked out from ciclo_revision.
    return reporte("rptRelacionCobranzaDoctos", true, [&] {
        return dataset(
            "select s.nombre as sucursal, cc.concepto as concepto_credito, left(" + catalogs::nombreCoalescido("c") +
                ", 240)::varchar(240) as cliente, c.ciclo_revision, 'S'::varchar(1) as en_ciclo_revision, d.* "
                "from documentos_cxc d "
                "left join sucursales s on s.sucursal_id = d.sucursal_id "
                "left join conceptos_credito cc on cc.concepto_credito_id = d.concepto_credito_id "
                "left join clientes c on c.cliente_id = d.cliente_id "
                "where d.empresa_id = $2 and d.tipo = 'C' and d.saldo > 0 and d.fecha_vencimiento <= $4::timestamp "
                "and d.aplicable "
                "and ($3 = 0 or d.cliente_id = $3) and (d.sucursal_id is null "
                "or exists (select 1 from usuarios u where u.usuario_id = $1 and u.clave = 'SUPERUSER') "
                "or d.sucursal_id in (select us.sucursal_id from usuarios_sucursales us where us.usuario_id = $1 "
                "and us.empresa_id = $2)) "
                "order by s.nombre, d.cliente_id, d.fecha, d.documento_cxc_id",
            sessionUserFor(usuario_id), empresa_id, cliente_id, fecha_vencimiento);
    });
}

// Lists documents that still have a balance, but shows their full amount: one of 1000 with 300
// left appears as 1000. The saldo column is blank text, not the balance. Unlike
// getEstadoCuentaDetalle, the unused side of cargo and abono is 0 instead of null. A document that
// is not applicable is kept only while estatus_cancelacion is 'AC', and one whose aplicable is
// null matches neither arm.
Dataset TdmSReportesCxC::fn_DocumentosPorAplicar(int empresa_id, const DateTime& fechaIni, const DateTime& fechaFin) {
    return reporte("fn_DocumentosPorAplicar", false, [&] {
        return dataset(
            "select c.clave, left(" + catalogs::nombreCoalescido("c") +
                ", 250)::varchar(250) as cliente_nombre, d.fecha_generacion, d.descripcion, "
                "case when d.tipo = 'C' then d.importe else 0 end as cargo, "
                "case when d.tipo = 'A' then d.importe else 0 end as abono, d.tipo, ' '::varchar(15) as saldo "
                "from documentos_cxc d left join clientes c on c.cliente_id = d.cliente_id "
                "where d.empresa_id = $1 and d.saldo > 0 and d.fecha between $2::timestamp and $3::timestamp "
                "and d.estatus is distinct from 'CAN' "
                "and (d.aplicable or (not d.aplicable and d.estatus_cancelacion = 'AC')) "
                "order by c.clave, d.tipo, d.fecha_generacion, d.documento_cxc_id",
            empresa_id, fechaIni, fechaFin);
    });
}

// Fixed 30-day buckets; a movement without due date counts as current, so its balance is not lost.
Dataset TdmSReportesCxC::AntiguedadSaldosBrasvel(int empresa_id, const DateTime& fecha) {
    return reporte("AntiguedadSaldosBrasvel", false, [&] {
        // Writes one bucket column. Rows outside the range get 0.00, and since the ranges follow
        // each other without gap or overlap, the six buckets of a row add up to its saldo. A new
        // or changed range has to preserve that.
        auto periodo = [](const char* cond, const char* alias) {
            return std::string("case when ") + cond + " then x.saldo else 0.00 end as " + alias;
        };
        // Each row is a movement, not a document: d.importe repeats on every movement of the same
        // document and should not be summed. Due on May 1 and seen on June 5, a movement is 35
        // days old and falls in periodo2. A movement with only a credit of 200 has saldo -200 and
        // lowers its bucket. kMovimientos brings its own leading space and the "from", so it must
        // follow the last column directly.
        return dataset(
            "select c.clave, cs.nombre, cc.concepto, c.cc_cred_dias, d.fecha_vencimiento, d.importe, x.saldo, " +
                periodo("x.dias is null or x.dias <= 0", "alcorriente") + ", " +
                periodo("x.dias between 1 and 30", "periodo1") + ", " +
                periodo("x.dias between 31 and 60", "periodo2") + ", " +
                periodo("x.dias between 61 and 90", "periodo3") + ", " +
                periodo("x.dias between 91 and 120", "periodo4") + ", " + periodo("x.dias > 120", "periodo5") +
                ", d.referencia, d.descripcion, d.fecha" + kMovimientos +
                " order by c.clave, d.fecha_vencimiento, m.docto_movto_id",
            empresa_id, fecha);
    });
}

// Uses the same movements as AntiguedadSaldosBrasvel, with a single total instead of buckets. The
// date chooses which movements enter, but the days overdue run to today: due on May 1, asked as of
// May 31 and run on June 10, a movement shows 40 days.
Dataset TdmSReportesCxC::AntiguedadSaldosPendientesBrasvel(int empresa_id, const DateTime& fecha) {
    return reporte("AntiguedadSaldosPendientesBrasvel", false, [&] {
        // "greatest" turns the negative days of a movement not yet due into 0, and "coalesce"
        // gives 0 when there is no due date.
        return dataset("select c.clave, cs.nombre, d.fecha, d.fecha_vencimiento, d.referencia, d.descripcion, "
                       "c.cc_cred_dias, x.saldo as total, "
                       "greatest(coalesce(current_date - d.fecha_vencimiento, 0), 0) as dias_vencido" +
                           kMovimientos + " order by c.clave, d.fecha_vencimiento, m.docto_movto_id",
                       empresa_id, fecha);
    });
}

}  // namespace zf::receivables
