// TdmInformeDiario: the daily report of a company or its branches, its configuration, and the check
// of credit-sale notes still waiting for receivables.
#include <map>

#include "rpc/module.h"
#include "rpc/provider.h"
#include "rpc/registry.h"
#include "security/userbranchfilter.h"
#include "rpc/companyreach.h"

namespace zf::station {

namespace {

// The report is built in a temporary table of its fourteen columns, so that every figure is summed
// and combined in numeric; the table lives until the report's transaction ends.
const char* kTabla = R"(
    create temporary table informe_diario on commit drop as
    select 0::integer as bloque_id, 0::integer as orden, 0::integer as producto_id, ''::varchar(30) as descripcion,
           0::numeric as credito_litros, 0::numeric as credito_importe, 0::numeric as debito_litros,
           0::numeric as debito_importe, 0::numeric as contado_litros, 0::numeric as contado_importe,
           0::numeric as servicios, 0::numeric as porcentaje, 0::numeric as total_litros,
           0::numeric as total_importe
      with no data)";

// Bound parameters of the report's statements: $1 company, $2 branch, $3 user, $4 application, $5 first
// day, $6 day of the report, $7 preview, $8 block, $9 the block's switch (without VAT; annex form).
std::string sucursal(const std::string& alias) {
    // The numbers are parameter positions, not values: a statement containing this fragment must
    // bind branch as $2, company as $1, user as $3 and application as $4.
    return security::userBranchFilter(alias + ".sucursal_id", {.sucursal = 2, .empresa = 1, .usuario = 3,
                                                               .aplicacion = 4});
}
// A preview takes everything except cancelled rows, the final report just those with status 'APL'.
// A row with a null status fails both comparisons and is left out.
std::string estatus(const std::string& alias) {
    return "(case when $7 then " + alias + ".estatus <> 'CAN' else " + alias + ".estatus = 'APL' end)";
}
// The rows of a settlement table of the company, the branch rule, the status rule and the dates.
std::string lineas(const std::string& tabla, const std::string& alias, const std::string& fecha = "fecha",
                   const std::string& joins = "") {
    // Starts with the table name and ends inside the where clause, so it goes directly after
    // "from" and may be followed by " and ..." or " group by ...". Joins need their own parameter
    // because they have to stand before the where. Both date limits are included; passing the
    // report's day as $5 narrows the range to that single day.
    return tabla + " " + alias + joins + " where " + alias + ".empresa_id = $1 and " + sucursal(alias) + " and " +
           estatus(alias) + " and " + alias + "." + fecha + " between $5 and $6";
}
// True when the sale's payment condition belongs to a payment concept configured as 'EJR' for the
// company. Being an exists, it never yields null: a sale without a payment condition gives false,
// and "not" in front of it keeps that sale.
std::string jarreo(const std::string& alias) {
    return "exists (select 1 from configuracion_informe_diario cj join pagos_conceptos pc on pc.empresa_id = "
           "cj.empresa_id and pc.pago_concepto_id = cj.id where cj.empresa_id = $1 and cj.tipo = 'EJR' and "
           "pc.condicion_pago = " + alias + ".condicion_pago)";
}
// The kind of a sale line's customer: `cartera` 'C' for a credit customer, 'D' for a debit one, else null.
std::string conCartera(const std::string& alias) {
    // "distinct" matters because the sale lines are summed afterwards; a type configured twice
    // would otherwise double its sales. The left joins keep lines without a customer or portfolio
    // type. The names kc and kd are the ones kCartera refers to, so the two fragments belong in
    // the same statement.
    return " left join clientes cc on cc.cliente_id = " + alias + R"(.cliente_id
             left join (select distinct id from configuracion_informe_diario where empresa_id = $1 and tipo = 'C') kc
                    on kc.id = cc.tipo_cartera_id
             left join (select distinct id from configuracion_informe_diario where empresa_id = $1 and tipo = 'D') kd
                    on kd.id = cc.tipo_cartera_id)";
}
// Credit is tested first and would win if a type were in both lists, a case GuardarConfiguracion
// refuses to store.
const std::string kCartera = "case when kc.id is not null then 'C' when kd.id is not null then 'D' end";
std::string importe(const std::string& alias, const std::string& iva) {
    // With $9 set the tax is taken off: an amount of 116 with 16 of VAT counts as 100, without the
    // switch as 116. A missing VAT counts as zero; without the coalesce, the whole amount would
    // turn null and drop out of the sum.
    return "case when $9 then " + alias + ".importe - coalesce(" + alias + "." + iva + ", 0) else " + alias +
           ".importe end";
}

// The columns are used as plain slots in block 40, whatever their names say: day and accumulated
// litres of MAGNA, then of PREMIUM, then of DIESEL.
const char* const kSeis[] = {"credito_litros", "credito_importe", "debito_litros",
                             "debito_importe", "contado_litros",  "contado_importe"};
// The slots of block 50: credit, debit and total of the day, then credit, debit and total of the
// month. debito_importe is not among them and stays null in that block.
const char* const kSeisCartera[] = {"credito_litros", "credito_importe", "debito_litros",
                                    "contado_litros", "contado_importe", "servicios"};

// Row `orden` of `bloque` set, column by column, to a combination of other rows of the block:
// `signos` gives each row's sign, e.g. {{1, '+'}, {2, '+'}, {3, '-'}}.
std::string combina(int bloque, int orden, const std::vector<std::pair<int, char>>& signos,
                    const char* const (&columnas)[6]) {
    // Writes one self-joined update. For block 40, row 4 and the signs 1+, 2+, 3-, the first
    // column becomes credito_litros = r0.credito_litros + r1.credito_litros - r2.credito_litros.
    // The sign of the first entry is never written, so that entry has to be a positive one.
    std::string set, from;
    for (size_t c = 0; c < 6; ++c) {
        set += std::string(c ? ", " : "") + columnas[c] + " = ";
        for (size_t i = 0; i < signos.size(); ++i)
            set += std::string(i ? std::string(" ") + signos[i].second + " " : "") + "r" + std::to_string(i) + "." +
                   columnas[c];
    }
    // Each source row gets its own alias r0, r1 and so on, numbered by position in `signos` and
    // not by `orden`.
    for (size_t i = 0; i < signos.size(); ++i)
        from += std::string(i ? ", " : "") + "informe_diario r" + std::to_string(i);
    // All source rows must exist already: if one is missing, the join is empty and the update
    // changes nothing, without an error. A null in a source column makes the result null, which is
    // why the blocks insert their rows with zeros first.
    std::string where = "f.bloque_id = " + std::to_string(bloque) + " and f.orden = " + std::to_string(orden);
    for (size_t i = 0; i < signos.size(); ++i)
        where += " and r" + std::to_string(i) + ".bloque_id = " + std::to_string(bloque) + " and r" +
                 std::to_string(i) + ".orden = " + std::to_string(signos[i].first);
    return "update informe_diario f set " + set + " from " + from + " where " + where;
}

// Block 40: places the litres of `fuente` (producto_id, dia, acum) by the product's trimmed description.
std::string inventario(int orden, const std::string& fuente) {
    // Turns product rows into columns by filtering each sum on the description. A product that
    // matches none of the three names adds nothing, and the coalesce gives 0 where no row matches.
    auto suma = [](const char* col, const char* desc) {
        return std::string("coalesce(sum(q.") + col + ") filter (where btrim(p.descripcion) = '" + desc + "'), 0)";
    };
    // `t` has no group by, so it always yields exactly one row; with an empty source the report
    // row is still set, to zeros. Totals are filled only when $9 is on, the annex form, and are
    // null otherwise. The text uses $9, so it has to run through ejecuta.
    return "with q as (" + fuente + "), t as (select " + suma("dia", "MAGNA") + " as md, " + suma("acum", "MAGNA") +
           " as ma, " + suma("dia", "PREMIUM") + " as pd, " + suma("acum", "PREMIUM") + " as pa, " +
           suma("dia", "DIESEL") + " as dd, " + suma("acum", "DIESEL") + R"( as da
          from q join productos p on p.empresa_id = $1 and p.producto_id = q.producto_id)
        update informe_diario r
           set credito_litros = t.md, credito_importe = t.ma, debito_litros = t.pd, debito_importe = t.pa,
               contado_litros = t.dd, contado_importe = t.da,
               total_litros = case when $9 then t.md + t.pd + t.dd end,
               total_importe = case when $9 then t.ma + t.pa + t.da end
          from t where r.bloque_id = 40 and r.orden = )" + std::to_string(orden);
}

// Block 50's customer kinds, from the company's configuration: $1 company, $2 day of the report.
const char* kCarteras = R"(
      join clientes c on c.cliente_id = x.cliente_id
      left join (select distinct id from configuracion_informe_diario where empresa_id = $1 and tipo = 'C') kc
             on kc.id = c.tipo_cartera_id
      left join (select distinct id from configuracion_informe_diario where empresa_id = $1 and tipo = 'D') kd
             on kd.id = c.tipo_cartera_id)";

// Block 50: row `orden` from `fuente`, the sums of each customer (cliente_id, dia, mes); `total` picks the
// customers of the totals. Summing by customer first leaves the customers' kinds to a few hundred rows.
std::string cartera50(int orden, const std::string& fuente, const std::string& total = "true") {
    // `fuente` must deliver cliente_id, dia and mes. Customers of neither kind are kept in q and
    // reach the totals under the default "true", so a total can exceed credit plus debit: 100
    // credit, 50 debit and 30 of another kind give 180. Passing "credito or debito" would make it
    // 150. The aggregate returns one row even without documents, so the report row is always set.
    return "with q as (select kc.id is not null as credito, kd.id is not null as debito, x.dia, x.mes from (" + fuente +
           ") x" + kCarteras + R"(), t as (
        select coalesce(sum(dia) filter (where credito), 0) as cd, coalesce(sum(dia) filter (where debito), 0) as dd,
               coalesce(sum(dia) filter (where )" + total + R"(), 0) as td,
               coalesce(sum(mes) filter (where credito), 0) as cm, coalesce(sum(mes) filter (where debito), 0) as dm,
               coalesce(sum(mes) filter (where )" + total + R"(), 0) as tm
          from q)
        update informe_diario r
           set credito_litros = t.cd, credito_importe = t.dd, debito_litros = t.td,
               contado_litros = t.cm, contado_importe = t.dm, servicios = t.tm
          from t where r.bloque_id = 50 and r.orden = )" + std::to_string(orden);
}
// Receivable documents of the company in the month to date, by customer: the amount on the day and in the month.
std::string documentos(const std::string& condicion) {
    // For a report of 18 March the range is 1 to 18 March, and `dia` picks the 18th out of it.
    // `condicion` is appended after an "and", so an "or" at its top level needs parentheses of its
    // own. A customer without documents on the day gets a null `dia`, which cartera50's sums skip.
    return R"(select x.cliente_id, sum(x.importe) filter (where x.fecha = $2) as dia, sum(x.importe) as mes
                from documentos_cxc x
               where x.empresa_id = $1 and x.fecha between date_trunc('month', $2)::date and $2
                 and x.estatus <> 'CAN' and )" + condicion + " group by x.cliente_id";
}
// Refers to alias x, the documents table inside documentos, so it is meant for that function's
// condition. `tipo` goes into the SQL text itself and not through a parameter; the callers here
// pass fixed literals.
std::string configurados(const char* tipo) {
    return std::string("exists (select 1 from configuracion_informe_diario k where k.empresa_id = $1 and k.tipo = '") +
           tipo + "' and k.id = x.concepto_credito_id)";
}

// Candidate rows of each kind of configuration: $1 company, $2 tipo.
const std::map<std::string, std::string> kCandidatos = [] {
    // Deliberately unfinished: it ends at "k.id = ", and each use supplies the id column and the
    // closing parenthesis.
    const std::string elegido = R"(exists (select 1 from configuracion_informe_diario k
                                   where k.empresa_id = $1 and k.tipo = $2 and k.id = )";
    // Also left open, at "x.tipo = ", so that the map entries can add the concept type and the
    // sort order.
    const std::string conceptos = "select " + elegido + R"(x.concepto_credito_id) as seleccionado,
               true as seleccionable, x.concepto as clave, x.descripcion, x.concepto_credito_id as id
          from conceptos_credito x
         where x.empresa_id = $1 and x.estatus = 'AC' and x.tipo = )";
    // Credit and debit share this list, and a type held by the other kind is shown but not
    // selectable. Asked for 'C', a type stored as 'D' gives seleccionado false and seleccionable
    // false; one stored nowhere gives false and true. The lateral join returns at most one row per
    // type, preferring the requested kind, so no type is listed twice.
    const std::string carteras = R"(
        select coalesce(k.tipo = $2, false) as seleccionado, (k.tipo is null or k.tipo = $2) as seleccionable,
               x.clave, x.descripcion, x.tipo_cartera_id as id
          from tipos_cartera x
          left join lateral (select c.tipo from configuracion_informe_diario c
                              where c.empresa_id = $1 and c.tipo in ('C', 'D') and c.id = x.tipo_cartera_id
                              order by c.tipo = $2 desc limit 1) k on true
         where x.empresa_id = $1 and x.estatus = 'AC'
         order by x.clave)";
    // The keys are the kinds that ObtenerRegistrosConfig accepts. 'OCA' offers the credit concepts
    // of type 'C' and 'OAB' those of type 'A'.
    return std::map<std::string, std::string>{
        {"C", carteras},
        {"D", carteras},
        {"OCA", conceptos + "'C' order by x.concepto"},
        {"OAB", conceptos + "'A' order by x.concepto"},
        {"EJR", "select " + elegido + R"(x.pago_concepto_id) as seleccionado,
                 true as seleccionable, x.condicion_pago as clave, x.descripcion, x.pago_concepto_id as id
            from pagos_conceptos x
           where x.empresa_id = $1 and x.estatus = 'AC'
           order by x.condicion_pago)"}};
}();

}  // namespace

// Builds the daily report step by step in a temporary table and returns it as one ordered dataset.
// ObtenerInformeDiario stores the request in informe_, then runs the block methods, which insert
// their rows first and fill them with updates that often read rows set by an earlier step. Blocks
// 10 to 40 bind their parameters through ejecuta, block 50 through its own shorter list. The
// remaining methods maintain the configuration that decides which customers, payment conditions
// and concepts count where, and check for pending sale notes.
class TdmInformeDiario final : public rpc::ServerModule {
public:
    using ServerModule::ServerModule;

    Dataset ObtenerInformeDiario(int empresa_id, int sucursal_id, int usuario_id, const std::string& aplicacion_id,
                                 const DateTime& fechaIni, const DateTime& fechaFin, bool previo, bool esAnexo) {
        return guarded("Error en TdmInformeDiario.ObtenerInformeDiario. ", [&] {
            // Branch 0 asks for the whole company, so the user given in the call decides which
            // branches are seen; that user is therefore checked first.
            if (sucursal_id == 0) visibleUser(usuario_id);
            // Has to be set before any block method runs: ejecuta and the blocks take company,
            // user and dates from here and not from arguments.
            informe_ = {empresa_id, sucursal_id, usuario_id, aplicacion_id, fechaIni.date(), fechaFin.date(), previo};
            db::Transaction tx(db());
            // The dates decide how much of each table a statement reads: every statement is planned for
            // the call's own values, never with a plan kept for any dates.
            db().exec("set local plan_cache_mode = force_custom_plan");
            db().exec(kTabla);
            // Block 10 starts on the last day and so covers that day alone; block 20 covers the
            // whole range. Block 25 repeats the range without VAT and exists just for the annex.
            ObtenerDetalleVentas(10, informe_.fin, false);
            ObtenerDetalleVentas(20, informe_.ini, false);
            if (esAnexo) ObtenerDetalleVentas(25, informe_.ini, true);
            ObtenerImportesCaja();
            ObtenerInventarios(esAnexo);
            // The receivables statements filter by company and have no branch condition, so the
            // portfolio is shown only in a report of the whole company.
            if (sucursal_id == 0) ObtenerCartera();
            // The read must come before the commit, because the table is dropped with it. The sort
            // by orden puts the 'OTROS' row, numbered 9999, after products with lower keys.
            Dataset r = dataset(R"(
                select bloque_id, orden, producto_id, descripcion, credito_litros, credito_importe, debito_litros,
                       debito_importe, contado_litros, contado_importe, servicios, porcentaje, total_litros,
                       total_importe
                  from informe_diario
                 order by bloque_id, orden, producto_id)");
            tx.commit();
            return r;
        });
    }

    Dataset ObtenerRegistrosConfig(int empresa_id, const std::string& tipo) {
        return guarded("Error en TdmInformeDiario.ObtenerRegistrosConfig. ", [&] {
            // The map supplies the whole query, so an unknown kind is refused here before anything
            // is sent to the database.
            auto it = kCandidatos.find(tipo);
            if (it == kCandidatos.end()) throw Error("Tipo de configuración no válido: " + tipo);
            return dataset(it->second, empresa_id, tipo);
        });
    }

    // Replaces the company's list of one kind: the old entries are deleted and the ticked rows
    // inserted. Sending rows with none ticked therefore empties the list. An error on the way
    // leaves the old list in place, since delete and inserts share the transaction.
    void GuardarConfiguracion(int empresa_id, const std::string& tipo, const Dataset& ds) {
        guarded("Error en TdmInformeDiario.GuardarConfiguracion. ", [&] {
            requireKnownColumns(ds, "ds", {"seleccionado", "seleccionable", "clave", "descripcion", "id"});
            const DataSource& filas = *ds;
            const bool cartera = tipo == "C" || tipo == "D";
            // Has a meaning only when `cartera` is true; for the other kinds the value is computed
            // but not used.
            const std::string otro = tipo == "C" ? "D" : "C";
            db::Transaction tx(db());
            // A portfolio type is either credit or debit: saves of the two kinds of a company wait for each other.
            if (cartera)
                db().query("select pg_advisory_xact_lock(hashtext('configuracion_informe_diario'), $1)", empresa_id);
            // Comes after the lock, so the check against the other portfolio kind in the loop sees
            // what a competing save has committed.
            db().exec("delete from configuracion_informe_diario where empresa_id = $1 and tipo = $2", empresa_id, tipo);
            for (size_t i = 0; i < filas.rowCount(); ++i) {
                Value sel = filas.cell(i, "seleccionado");
                if (sel.isNull() || !sel.asBool()) continue;
                Value id = filas.cell(i, "id");
                // The same portfolio type in both lists would be ambiguous for the credit and
                // debit columns, so the save is abandoned at the first clash, and the message
                // names the type and the list that holds it.
                if (cartera && db().value<bool>(R"(
                        select exists (select 1 from configuracion_informe_diario
                                        where empresa_id = $1 and tipo = $2 and id = $3::integer))",
                                                empresa_id, otro, id))
                    throw Error("El tipo de cartera " + id.asString() + " ya está configurado en " + otro + ".");
                db().exec("insert into configuracion_informe_diario (id, empresa_id, tipo) values ($1::integer, $2, $3)",
                          id, empresa_id, tipo);
            }
            tx.commit();
        });
    }

    bool ExisteConfiguracionExclusiones(int empresaId) {
        return guarded("Error en TdmInformeDiario.ExisteConfiguracionExclusiones. ", [&] {
            // One entry is enough, so any row will do. No row gives an empty optional, then 0, and
            // the answer is false; an id has to be positive to count.
            auto id = db().value<std::optional<int32_t>>(
                "select id from configuracion_informe_diario where empresa_id = $1 and tipo = 'EJR' limit 1",
                empresaId);
            return id.value_or(0) > 0;
        });
    }

    // True means there are notes still waiting, not that the check was passed: it counts sales of
    // the day with an applied cut and receivables status 'PTR'.
    bool ValidaNotasTraspasadas(int empresaId, int usuarioId, const DateTime& fecha, const std::string& aplicacionId) {
        visibleUser(usuarioId);
        // This local holds a payment condition read from the 'JARR' parameter and hides the SQL
        // helper of the same name within the method. If several parameter rows exist, the one with
        // the lowest tipo is used.
        std::string jarreo = prefixed("Error en obtenerParametro.\r\n", [&] {
            return db().value<std::optional<std::string>>(
                       "select valor from parametros where clave = 'JARR' and empresa_id = $1 order by tipo limit 1",
                       empresaId).value_or("");
        });
        // "is distinct from" keeps sales whose payment condition is null; a plain <> would drop
        // them from the count. The second argument is a fixed 0 for the branch position, so the
        // user's own reach decides which branches are searched.
        return db().value<int64_t>(R"(
            select count(*) from liquidaciones_ventas v
             where v.empresa_id = $1 and v.fecha = $5 and v.corte_aplicado = 'SI' and v.estatuscxc = 'PTR'
               and v.condicion_pago is distinct from $6
               and )" + security::userBranchFilter("v.sucursal_id", {.sucursal = 2, .empresa = 1, .usuario = 3,
                                                                      .aplicacion = 4}),
                                   empresaId, 0, usuarioId, aplicacionId, fecha.date(), jarreo) > 0;
    }

private:
    // The request of the running report, kept together so the block methods need not pass it
    // along. The dates have already lost their time of day.
    struct Informe {
        int empresa = 0, sucursal = 0, usuario = 0;
        std::string aplicacion;
        Date ini, fin;
        bool previo = false;
    };

    // One step of the report: its name is added to the error chain.
    template <class F>
    void paso(const char* nombre, F&& body) {
        // Steps may be nested, and each level adds its own name, so a failure in ObtenerVentas is
        // reported with ObtenerDetalleVentas in front of it.
        prefixed(std::string("Error en TdmInformeDiario.") + nombre + ". ", body);
    }
    // Binds the same nine parameters in the same order for each statement, which is what lets the
    // SQL fragments above refer to fixed numbers. `desde` is a separate argument because block 10
    // starts on another day than the rest. A statement may give $8 another use, as block 40 does
    // for its row number. Adding or moving a parameter affects every fragment that uses the
    // numbers.
    void ejecuta(const std::string& sql, const Date& desde, int bloque, bool interruptor) {
        db().run(sql, {db::toParam(informe_.empresa), db::toParam(informe_.sucursal), db::toParam(informe_.usuario),
                       db::Param{25, informe_.aplicacion}, db::toParam(desde), db::toParam(informe_.fin),
                       db::toParam(informe_.previo), db::toParam(bloque), db::toParam(interruptor)});
    }

    // Blocks 10, 20 and 25: the sales of the product rows and of the other products' row.
    void ObtenerDetalleVentas(int bloque, const Date& desde, bool sinIva) {
        paso("ObtenerDetalleVentas", [&] {
            // Each product gets its row with zeros before any sale is read, because the later
            // steps are updates and skip products without sales. Without the zeros, such products
            // would show null totals. The 'OTROS' row collects non-fuel products; its litres are
            // null because they are not measured in litres.
            ejecuta(R"(
                insert into informe_diario (bloque_id, orden, producto_id, descripcion, credito_litros, credito_importe,
                                            debito_litros, debito_importe, contado_litros, contado_importe)
                select $8, p.clave, p.producto_id, left(upper(btrim(p.descripcion)), 30), 0, 0, 0, 0, 0, 0
                  from productos p where p.empresa_id = $1
                union all
                select $8, 9999, 9999, 'OTROS', null, 0, null, 0, null, 0)", desde, bloque, sinIva);
            // Sales with an otro_producto_id are gathered under 9999, the key of the 'OTROS' row.
            // Sales to customers of neither kind are left out here and so end up in the cash
            // figure of the next step.
            paso("ObtenerVentas", [&] {
                ejecuta(R"(
                    with v as (
                        select case when coalesce(v.otro_producto_id, 0) > 0 then 9999 else v.producto_id end
                                   as producto_id,
                               )" + kCartera + R"( as cartera, v.litros, )" + importe("v", "fac_iva") + R"( as importe
                          from )" + lineas("liquidaciones_ventas", "v", "fecha", conCartera("v")) + " and not " +
                            jarreo("v") + R"(),
                    s as (
                        select producto_id,
                               coalesce(sum(litros) filter (where cartera = 'C'), 0) as cl,
                               coalesce(sum(importe) filter (where cartera = 'C'), 0) as ci,
                               coalesce(sum(litros) filter (where cartera = 'D'), 0) as dl,
                               coalesce(sum(importe) filter (where cartera = 'D'), 0) as di
                          from v where cartera is not null group by producto_id)
                    update informe_diario r
                       set credito_litros = case when r.producto_id <> 9999 then s.cl end, credito_importe = s.ci,
                           debito_litros = case when r.producto_id <> 9999 then s.dl end, debito_importe = s.di
                      from s where r.bloque_id = $8 and r.producto_id = s.producto_id)",
                        desde, bloque, sinIva);
            });
            // Cash is not read but derived, so this must run after the credit and debit step. With
            // 1000 litres dispatched, 50 of them excluded by jarreo, 300 on credit and 200 on
            // debit, cash is 1000 - 50 - 500 = 450. Amounts follow the same rule. For the 'OTROS'
            // row the amount comes from liquidaciones_otros_productos.
            paso("ObtenerVentasContado", [&] {
                ejecuta(R"(
                    with p as (
                        select lp.producto_id, sum(lp.litros_despachados) as litros, sum()" + importe("lp", "iva") +
                            R"() as importe
                          from )" + lineas("liquidaciones_productos", "lp") + R"( group by lp.producto_id),
                    j as (
                        select v.producto_id, sum(v.litros) as litros, sum()" + importe("v", "fac_iva") +
                            R"() as importe
                          from )" + lineas("liquidaciones_ventas", "v") + " and " + jarreo("v") + R"(
                         group by v.producto_id),
                    o as (select sum()" + importe("o", "iva") + ") as importe from " +
                            lineas("liquidaciones_otros_productos", "o") + R"(),
                    s as (
                        select p.producto_id, coalesce(p.litros, 0) - coalesce(j.litros, 0) as litros,
                               coalesce(p.importe, 0) - coalesce(j.importe, 0) as importe
                          from p left join j on j.producto_id = p.producto_id
                        union all
                        select 9999, null, coalesce(o.importe, 0) from o)
                    update informe_diario r
                       set contado_litros = case when r.producto_id <> 9999
                                                 then s.litros - (r.credito_litros + r.debito_litros) end,
                           contado_importe = s.importe - (r.credito_importe + r.debito_importe)
                      from s where r.bloque_id = $8 and r.producto_id = s.producto_id)",
                        desde, bloque, sinIva);
            });
            // The four counters are columns of the settlement, so they are turned into rows and
            // matched by description; this works because the insert stored descriptions trimmed
            // and in upper case. With 30, 10, 10 and 0 services, MAGNA gets 30 * 100 / 50 = 60
            // percent. With no services at all the percentage is null, avoiding a division by
            // zero.
            paso("ObtenerServicios", [&] {
                ejecuta(R"(
                    with s as (
                        select coalesce(sum(l.serv_magna), 0)::numeric as ma, coalesce(sum(l.serv_premium), 0)::numeric as pr,
                               coalesce(sum(l.serv_diesel), 0)::numeric as di, coalesce(sum(l.serv_otros), 0)::numeric as ot
                          from )" + lineas("liquidaciones", "l") + R"(),
                    x as (
                        select x.descripcion, x.servicios, s.ma + s.pr + s.di + s.ot as total
                          from s cross join lateral (values ('MAGNA', s.ma), ('PREMIUM', s.pr), ('DIESEL', s.di),
                                                            ('OTROS', s.ot)) as x(descripcion, servicios))
                    update informe_diario r
                       set servicios = x.servicios,
                           porcentaje = case when x.total > 0 then x.servicios * 100 / x.total end
                      from x where r.bloque_id = $8 and r.descripcion = x.descripcion)",
                        desde, bloque, sinIva);
            });
            // Last step, since it adds up columns the previous ones fill. The 'OTROS' row gets an
            // amount but no litres.
            ejecuta(R"(
                update informe_diario
                   set total_importe = credito_importe + debito_importe + contado_importe,
                       total_litros = case when orden <> 9999 then credito_litros + debito_litros + contado_litros end
                 where bloque_id = $8)", desde, bloque, sinIva);
        });
    }

    // Block 30: total, credit, debit and cash sales, what is to be deposited and what was.
    void ObtenerImportesCaja() {
        // In this block the columns carry other meanings than their names: debito_importe is the
        // day's amount and debito_litros its percentage, total_litros is the amount since the
        // first day and porcentaje the percentage of that. The steps depend on each other in
        // order: total, credit and debit, cash, amount to deposit, deposits, difference.
        paso("ObtenerImportesCaja", [&] {
            const Date& ini = informe_.ini;
            db().exec(R"(
                insert into informe_diario (bloque_id, orden, descripcion)
                values (30, 1, 'Venta Total'), (30, 2, 'Venta a Crédito'), (30, 3, 'Venta Débito'),
                       (30, 4, 'Venta de Contado'), (30, 5, 'Total a Depositar'), (30, 6, 'Depósitos'),
                       (30, 7, 'Diferencia'))");
            // Day and period of one source: its amounts on the report's day and from the first day.
            auto diaYAcum = [](const std::string& valor, const std::string& fecha) {
                // Each half has its own coalesce because a range can have movements while its last
                // day has none; the day must then be 0, or the subtractions that follow would
                // become null.
                return "coalesce(sum(" + valor + ") filter (where " + fecha + " = $6), 0) as dia, coalesce(sum(" +
                       valor + "), 0) as acum";
            };
            // Product sales less the jarreo sales plus other products. The three sources are
            // aggregates without grouping, one row each, so listing them together cannot multiply
            // anything. This row is the base of the percentages, hence its fixed 100.
            paso("VentaTotal", [&] {
                ejecuta("with p as (select " + diaYAcum("lp.importe", "lp.fecha") + " from " +
                            lineas("liquidaciones_productos", "lp") + "), j as (select " +
                            diaYAcum("v.importe", "v.fecha") + " from " + lineas("liquidaciones_ventas", "v") +
                            " and " + jarreo("v") + "), o as (select " + diaYAcum("o.importe", "o.fecha") + " from " +
                            lineas("liquidaciones_otros_productos", "o") + R"()
                    update informe_diario r
                       set debito_importe = p.dia - j.dia + o.dia, debito_litros = 100,
                           total_litros = p.acum - j.acum + o.acum, porcentaje = 100
                      from p, j, o where r.bloque_id = 30 and r.orden = 1)",
                        ini, 30, false);
            });
            // Rows 2 and 3 are measured against row 1, which must be filled already. Credit of 200
            // on a total of 800 gives 25 percent. When the total is zero or negative the divisor
            // becomes 1, which prevents a division by zero.
            paso("VentaCreditoDebito", [&] {
                ejecuta(R"(
                    with v as (
                        select v.fecha, v.importe, )" + kCartera + R"( as cartera
                          from )" + lineas("liquidaciones_ventas", "v", "fecha", conCartera("v")) + " and not " +
                            jarreo("v") + R"(),
                    s as (
                        select 2 as orden, )" + diaYAcum("case when cartera = 'C' then importe end", "fecha") + R"( from v
                        union all
                        select 3, )" + diaYAcum("case when cartera = 'D' then importe end", "fecha") + R"( from v),
                    t as (select debito_importe as dia, total_litros as acum from informe_diario
                           where bloque_id = 30 and orden = 1)
                    update informe_diario r
                       set debito_importe = s.dia, debito_litros = s.dia * 100 / case when t.dia > 0 then t.dia else 1 end,
                           total_litros = s.acum, porcentaje = s.acum * 100 / case when t.acum > 0 then t.acum else 1 end
                      from s, t where r.bloque_id = 30 and r.orden = s.orden)",
                        ini, 30, false);
            });
            // Cash is what remains of the total: 800 less 200 credit and 100 debit is 500, or 62.5
            // percent. Here the percentage is null when the total is not positive.
            db().exec(R"(
                update informe_diario r
                   set debito_importe = t.debito_importe - c.debito_importe - d.debito_importe,
                       debito_litros = case when t.debito_importe > 0 then
                           (t.debito_importe - c.debito_importe - d.debito_importe) * 100 / t.debito_importe end,
                       total_litros = t.total_litros - c.total_litros - d.total_litros,
                       porcentaje = case when t.total_litros > 0 then
                           (t.total_litros - c.total_litros - d.total_litros) * 100 / t.total_litros end
                  from informe_diario t, informe_diario c, informe_diario d
                 where r.bloque_id = 30 and r.orden = 4 and t.bloque_id = 30 and t.orden = 1
                   and c.bloque_id = 30 and c.orden = 2 and d.bloque_id = 30 and d.orden = 3)");
            // The amount to deposit equals cash sales; its percentages are left null.
            db().exec(R"(
                update informe_diario r set debito_importe = c.debito_importe, total_litros = c.total_litros
                  from informe_diario c
                 where r.bloque_id = 30 and r.orden = 5 and c.bloque_id = 30 and c.orden = 4)");
            // A deposit made from a settlement payment counts through its transferred payment only.
            paso("Depositos", [&] {
                // The date column is fecha_operacion, so it has to be passed both to the day
                // filter and to lineas. A deposit without a settlement, null or 0, counts
                // directly; payments count once they are marked as transferred.
                ejecuta("with d as (select " + diaYAcum("d.importe", "d.fecha_operacion") + " from " +
                            lineas("depositos", "d", "fecha_operacion") + R"( and coalesce(d.liquidacion_id, 0) = 0),
                    p as (select )" + diaYAcum("p.importe", "p.fecha") + " from " + lineas("liquidaciones_pagos", "p") +
                            R"( and p.traspasado)
                    update informe_diario r set debito_importe = d.dia + p.dia, total_litros = d.acum + p.acum
                      from d, p where r.bloque_id = 30 and r.orden = 6)",
                        ini, 30, false);
            });
            // Positive when less was deposited than sold for cash: 500 sold and 450 deposited give
            // 50. It reads row 4, whose amounts are the same as those of row 5.
            db().exec(R"(
                update informe_diario r
                   set debito_importe = c.debito_importe - d.debito_importe, total_litros = c.total_litros - d.total_litros
                  from informe_diario c, informe_diario d
                 where r.bloque_id = 30 and r.orden = 7 and c.bloque_id = 30 and c.orden = 4
                   and d.bloque_id = 30 and d.orden = 6)");
        });
    }

    // Block 40: litres of MAGNA, PREMIUM and DIESEL, opening stock to measured stock.
    void ObtenerInventarios(bool esAnexo) {
        // Fills six rows of litres, each with a day and an accumulated figure per fuel. Rows 1, 2,
        // 3 and 5 are read from tables, rows 4 and 6 are computed from them, so the order of the
        // steps matters.
        const Date& ini = informe_.ini;
        // The zeros keep the sums in combina from turning null.
        db().exec(R"(
            insert into informe_diario (bloque_id, orden, descripcion, credito_litros, credito_importe, debito_litros,
                                        debito_importe, contado_litros, contado_importe)
            select 40, o, d, 0, 0, 0, 0, 0, 0
              from (values (1, 'Inventario Inicial'), (2, '(+) Compras'), (3, '(-) Ventas'), (4, 'Inventario Final'),
                           (5, 'Existencia Fisica'), (6, 'Diferencia')) as f(o, d))");
        // Ends in "and", so each use must add a condition on the reading's date.
        const std::string lecturas = "from inventarios i where i.empresa_id = $1 and " + sucursal("i") +
                                     " and i.estatus = 'AC' and ";
        // Opening stock is the reading of the day before. For a report from 1 to 15 March the day
        // column uses the reading of 14 March and the accumulated column the one of the last day
        // of February.
        paso("InventarioInicial", [&] {
            ejecuta(inventario(1, "select i.producto_id, sum(i.cantidad) filter (where i.fecha = $6 - 1) as dia, "
                                  "sum(i.cantidad) filter (where i.fecha = $5 - 1) as acum " + lecturas +
                                      "i.fecha in ($5 - 1, $6 - 1) group by i.producto_id"),
                    ini, 40, esAnexo);
        });
        // Purchases have their own final status, 'REL', and their date is in the header table, so
        // the general line helper does not fit and the conditions are written out with the same
        // preview switch.
        paso("InventarioCompras", [&] {
            ejecuta(inventario(2, R"(
                select d.producto_id, sum(d.litros) filter (where r.fecha_entrega = $6) as dia, sum(d.litros) as acum
                  from remisiones_compras_det d
                  join remisiones_compras r on r.empresa_id = d.empresa_id and r.remision_id = d.remision_id
                 where d.empresa_id = $1 and )" + sucursal("d") + R"( and d.tipo_concepto = 'P'
                   and (case when $7 then r.estatus <> 'CAN' else r.estatus = 'REL' end)
                   and r.fecha_entrega between $5 and $6
                 group by d.producto_id)"),
                    ini, 40, esAnexo);
        });
        // Sold litres follow the rule of the cash step, dispatched less jarreo. The left join
        // keeps products without jarreo sales, and the coalesce then subtracts 0.
        paso("InventarioVentas", [&] {
            ejecuta(inventario(3, R"(
                select p.producto_id, p.dia - coalesce(j.dia, 0) as dia, p.acum - coalesce(j.acum, 0) as acum
                  from (select lp.producto_id, sum(lp.litros_despachados) filter (where lp.fecha = $6) as dia,
                               sum(lp.litros_despachados) as acum
                          from )" + lineas("liquidaciones_productos", "lp") + R"( group by lp.producto_id) p
                  left join (select v.producto_id, sum(v.litros) filter (where v.fecha = $6) as dia, sum(v.litros) as acum
                               from )" + lineas("liquidaciones_ventas", "v") + " and " + jarreo("v") + R"(
                              group by v.producto_id) j on j.producto_id = p.producto_id)"),
                    ini, 40, esAnexo);
        });
        // $8 is the row number here and not the block, so callers pass 4 or 6 in that position.
        // With $9 off the where clause matches nothing and the totals stay null, as inventario
        // leaves them for the other rows.
        const std::string totales = R"(
            update informe_diario
               set total_litros = credito_litros + debito_litros + contado_litros,
                   total_importe = credito_importe + debito_importe + contado_importe
             where bloque_id = 40 and orden = $8 and $9)";
        // Expected stock is opening plus purchases less sales: 1000 + 500 - 600 = 900. The totals
        // come second because they add up the columns combina has just written.
        paso("InventarioFinal", [&] {
            db().exec(combina(40, 4, {{1, '+'}, {2, '+'}, {3, '-'}}, kSeis));
            ejecuta(totales, ini, 4, esAnexo);
        });
        // The measured stock at the end is the same for the day and for the range, so a single
        // reading of the last day fills both columns.
        paso("InventarioFisico", [&] {
            ejecuta(inventario(5, "select i.producto_id, sum(i.cantidad) as dia, sum(i.cantidad) as acum " + lecturas +
                                      "i.fecha = $6 group by i.producto_id"),
                    ini, 40, esAnexo);
        });
        // Expected less measured: 900 against 895 gives 5, so a positive figure means fewer litres
        // were found than the movements imply. Rows 4 and 5 must both be filled before this.
        paso("InventarioDiferencia", [&] {
            db().exec(combina(40, 6, {{4, '+'}, {5, '-'}}, kSeis));
            ejecuta(totales, ini, 6, esAnexo);
        });
    }

    // Block 50: the company's receivables portfolio on the day and in the month to date.
    void ObtenerCartera() {
        // debito_importe is left out because this block does not use it; the six listed columns
        // need their zeros for the final combination.
        db().exec(R"(
            insert into informe_diario (bloque_id, orden, descripcion, credito_litros, credito_importe, debito_litros,
                                        contado_litros, contado_importe, servicios)
            select 50, o, d, 0, 0, 0, 0, 0, 0
              from (values (1, 'Saldo Inicial'), (2, '(+) Venta del día'), (3, '(+) Otros Cargos'),
                           (4, '(-) Cobranza'), (5, '(-) Otros Abonos'), (6, 'Saldo Final')) as f(o, d))");
        // Binds two parameters, $1 company and $2 the report's day. The numbering differs from
        // ejecuta, where $2 is the branch, so fragments such as lineas or estatus cannot be used
        // in this block.
        auto corre = [&](const std::string& sql) { db().exec(sql, informe_.empresa, informe_.fin); };
        // Charges less payments of movements dated before the report's day; the month column stops
        // before the first of the month. Each column is thus the starting point for the movements
        // of its own period: for 18 March, up to the 17th and up to the end of February.
        paso("SaldoInicial", [&] {
            corre(cartera50(1, R"(
                select x.cliente_id, sum(coalesce(x.cargos, 0) - coalesce(x.abonos, 0)) as dia,
                       sum(coalesce(x.cargos, 0) - coalesce(x.abonos, 0))
                           filter (where x.fecha_documento < date_trunc('month', $2)::date) as mes
                  from documentos_movtos x
                 where x.empresa_id = $1 and x.fecha_documento < $2
                 group by x.cliente_id)"));
        });
        // The inner parentheses around the docto_actual alternatives are needed, because the
        // condition is joined to the company and date filters with "and".
        paso("VentaDia", [&] {
            corre(cartera50(2, documentos("x.estatus_origen in ('CAJA', 'AJUSTE') and x.tipo = 'C' and "
                                          "(x.docto_actual = 'S' or (x.docto_actual = 'N' and x.estatus = 'FAC'))")));
        });
        // Takes charges entered in receivables whose concept is in the company's 'OCA' list;
        // charges with other concepts do not appear in this row.
        paso("Otros", [&] {
            corre(cartera50(3, documentos("x.estatus_origen = 'CXC' and x.tipo = 'C' and " + configurados("OCA"))));
        });
        // Payments whose concept is not in the 'OAB' list; those with origin 'CXC' that are in it
        // go to row 5, so no payment counts twice. The total here covers credit and debit
        // customers only, unlike the other rows.
        paso("Cobranza", [&] {
            corre(cartera50(4,
                            documentos("x.estatus_origen in ('CXC', 'IMP') and x.tipo = 'A' and not " +
                                       configurados("OAB")),
                            "credito or debito"));
        });
        paso("Otros", [&] {
            corre(cartera50(5, documentos("x.estatus_origen = 'CXC' and x.tipo = 'A' and " + configurados("OAB"))));
        });
        // Closing balance, computed alike for day and month: 1000 opening, 200 sales, 50 other
        // charges, 300 collected and 20 other payments give 930. It needs the five rows above to
        // be final.
        db().exec(combina(50, 6, {{1, '+'}, {2, '+'}, {3, '+'}, {4, '-'}, {5, '-'}}, kSeisCartera));
    }

    // Overwritten at the start of each report and read by the block methods, so these have no
    // valid input outside ObtenerInformeDiario.
    Informe informe_;
};

// The argument lists follow the parameter order of the methods, so a change to a signature has to
// be repeated here.
void publishInformeDiario(rpc::Registry& r) {
    r.module<TdmInformeDiario>("TdmInformeDiario")
        .closeSessionOnCreate()
        .method("ObtenerInformeDiario", &TdmInformeDiario::ObtenerInformeDiario,
                {to::company("empresa_id"), to::branch("sucursal_id"), to::user("usuario_id"), to::nothing("aplicacion_id"), "fechaIni", "fechaFin", "previo",
                 "esAnexo"})
        .method("ObtenerRegistrosConfig", &TdmInformeDiario::ObtenerRegistrosConfig, {to::company("empresa_id"), to::nothing("tipo")})
        .method("GuardarConfiguracion", &TdmInformeDiario::GuardarConfiguracion, {to::company("empresa_id"), to::nothing("tipo"), to::nothing("ds")})
        .method("ExisteConfiguracionExclusiones", &TdmInformeDiario::ExisteConfiguracionExclusiones, {to::company("empresaId")})
        .method("ValidaNotasTraspasadas", &TdmInformeDiario::ValidaNotasTraspasadas,
                {to::company("empresaId"), to::user("usuarioId"), "fecha", to::nothing("aplicacionId")})
        .provider(rpc::Provider::inMemory("dspInformeDiario"));
}

}  // namespace zf::station
