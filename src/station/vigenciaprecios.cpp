// TdmVigenciaPrecios: fuel sale prices per branch and product as validity periods, with the mass
// generation of new prices across branches.
#include "catalogs/catalogform.h"
#include "core/generalutils.h"
#include "organisation/bitacora.h"
#include "rpc/provider.h"
#include "rpc/registry.h"
#include "security/userbranchfilter.h"
#include "station/vigencia.h"
#include "rpc/companyreach.h"

namespace zf::station {

using catalogs::Arg;
namespace answer = catalogs::answer;

namespace {

// Guards the single-row methods, which read row 0 only: a null or empty dataset throws before any
// database work. The reference points into ds and is good only while ds lives.
const DataSource& renglonActual(const Dataset& ds) {
    if (!ds || ds->rowCount() == 0) throw Error("El conjunto de datos no tiene un renglón actual");
    return *ds;
}

// A null id becomes 0, so a scope read from an incomplete row is still a full list of integers.
int entero(const Value& v) { return v.isNull() ? 0 : v.asInt(); }

// The rows of a mass generation that write: selected, with a price above zero, and no active period of
// the same scope and days yet. $1 is the client's base as JSON.
const char* const kNuevas = R"(
    with x as (
        select * from jsonb_to_recordset($1::jsonb)
            as x(seleccionado text, empresa_id integer, sucursal_id integer, producto_id integer, ultimoid integer,
                 fecha_inicialnva date, fecha_finalnva date, preciovta numeric)
         where x.seleccionado = 'S' and x.preciovta > 0),
    n as (
        select x.* from x
         where not exists (
             select 1 from productos_vigencia_precios e
              where e.empresa_id = x.empresa_id and e.sucursal_id = x.sucursal_id and e.producto_id = x.producto_id
                and e.fecha_inicial = x.fecha_inicialnva and e.fecha_final = x.fecha_finalnva and e.estatus = 'AC'))
)";

// Null stays a JSON null and arrives in SQL as null. Other values travel as text, and
// jsonb_to_recordset converts them to the column types declared in kNuevas, so "21.5" becomes the
// numeric 21.5 without passing through a binary double.
Json comoJson(const Value& v) {
    if (v.isNull()) return nullptr;
    return v.asString();
}

}  // namespace

// The prices of a branch and product form a series of periods, and starting a new one means ending
// the one before it. RegistraVigencia, ActualizaVigencia and cancelarVigencia treat one period and
// end its neighbour, idaux, through cierraPeriodo. base_cargamasiva prepares a grid of branches
// and products that comes back, with rows selected and priced, to GeneraVigencias, which does the
// same work in SQL for many rows. In these four writing methods the period, its neighbour and the
// log row share one transaction.
class TdmVigenciaPrecios final : public rpc::ServerModule {
public:
    using ServerModule::ServerModule;

    // Adds the period in the first row of ds. idaux is the period it follows and fechaux the last
    // day that period keeps: for a price starting on 10 March that follows on without a gap,
    // fechaux is 9 March. ds is not changed, so the new id does not go back through it.
    void RegistraVigencia(const Dataset& ds, int usuarioId, int idaux, const DateTime& fechaux) {
        guarded("TdmVigenciaPrecios.RegistraVigencia", [&] {
            const DataSource& d = renglonActual(ds);
            Value fini = d.cell(0, "fecha_inicial"), ffin = d.cell(0, "fecha_final"), precio = d.cell(0, "precio");
            // The order company, branch, product must match kVigenciaPrecios.alcance, because
            // cierraPeriodo compares the scope by position.
            std::vector<int32_t> alcance = {entero(d.cell(0, "empresa_id")), entero(d.cell(0, "sucursal_id")),
                                            entero(d.cell(0, "producto_id"))};
            db::Transaction tx(db());
            // When an active period with the same scope and the same two days exists, the call
            // ends without writing. Repeating a registration therefore adds no second period,
            // closes nothing and logs nothing. The price is not part of the comparison, so the
            // same days with another price also stop here.
            if (db().query(R"(
                    select 1 from productos_vigencia_precios
                     where empresa_id = $1 and sucursal_id = $2 and producto_id = $3
                       and fecha_inicial = $4::date and fecha_final = $5::date and estatus = 'AC')",
                           alcance[0], alcance[1], alcance[2], fini, ffin).rowCount() > 0) {
                tx.commit();
                return;
            }
            // The id is drawn before the insert because the log row needs it as its document
            // number.
            int id = int(db::nextSequence(db(), "productos_vigencia_precios_vigencia_precios_id_seq"));
            // Ending the earlier period on the open end date would leave it in force beside the
            // new one, so this is refused before any row is written.
            if (fechaux.date() == kFinAbiertoFecha) throw Error(kErrorVigencia);
            // The result is ignored on purpose of the first period of a scope: an idaux that names
            // no row closes nothing and the insert goes ahead. A neighbour of another branch or
            // product throws instead.
            cierraPeriodo(db(), kVigenciaPrecios, idaux, alcance, fechaux.date());
            db().exec(R"(
                insert into productos_vigencia_precios (vigencia_precios_id, empresa_id, sucursal_id, producto_id,
                                                        fecha_inicial, fecha_final, precio, estatus)
                values ($1, $2, $3, $4, $5::date, $6::date, $7::numeric, 'AC'))",
                      id, alcance[0], alcance[1], alcance[2], fini, ffin, precio);
            // The text is built from the same values as the insert, in SQL, so the price shows no
            // trailing zeros: 21.5000000 is logged as 21.5.
            bitacora(alcance[0], usuarioId, id, alcance[1], "INS",
                     textoVigencia(db(), "Vigencia del ", fini, ffin, ", Precio: ", precio));
            tx.commit();
        });
    }

    // Rewrites a period with the first row of ds and then moves the end of its neighbour idaux to
    // fechaux, so that the two can be kept adjoining when the start changes. The three "Ant"
    // strings serve the log text alone and take no part in the update.
    void ActualizaVigencia(const Dataset& ds, int usuarioId, int idaux, const std::string& finiAnt,
                           const std::string& ffinAnt, const std::string& importeAnt, const DateTime& fechaux) {
        guarded("TdmVigenciaPrecios.ActualizaVigencia", [&] {
            const DataSource& d = renglonActual(ds);
            int id = entero(d.cell(0, "vigencia_precios_id"));
            Value fini = d.cell(0, "fecha_inicial"), ffin = d.cell(0, "fecha_final"), precio = d.cell(0, "precio");
            std::vector<int32_t> alcance = {entero(d.cell(0, "empresa_id")), entero(d.cell(0, "sucursal_id")),
                                            entero(d.cell(0, "producto_id"))};
            db::Transaction tx(db());
            // The company appears both in the set list and in the condition, so a period cannot
            // move to another company, while its branch, product, days, price and status can
            // change. A null status in ds is bound as it comes.
            db().exec(R"(
                update productos_vigencia_precios
                   set empresa_id = $2, sucursal_id = $3, producto_id = $4, fecha_inicial = $5::date,
                       fecha_final = $6::date, precio = $7::numeric, estatus = $8
                 where vigencia_precios_id = $1 and empresa_id = $2)",
                      id, alcance[0], alcance[1], alcance[2], fini, ffin, precio, d.cell(0, "estatus"));
            // The scope compared is the one in ds, that is, the values just written: after a
            // change of branch, idaux must belong to the new branch.
            cierraPeriodo(db(), kVigenciaPrecios, idaux, alcance, fechaux.date());
            // The earlier values are logged exactly as the caller formatted them, while the
            // current ones are formatted by textoVigencia. The two halves can thus differ in
            // style, such as 21.50 against 21.5.
            bitacora(alcance[0], usuarioId, id, alcance[1], "UPD",
                     "ANTERIOR Vigencia del " + finiAnt + " al " + ffinAnt + ", Precio:" + importeAnt + " - ACTUAL " +
                         textoVigencia(db(), "Vigencia del ", fini, ffin, ", Precio: ", precio));
            tx.commit();
        });
    }

    // Cancels a period by marking it 'CA'. The row stays in the table, and the queries here that
    // ask for 'AC' no longer see it. The neighbour idaux then takes fechaux as its end.
    void cancelarVigencia(int vigencia_id, int empresaId, int usuarioId, int sucursalId, int idaux,
                          const DateTime& fechaux) {
        logged("TdmVigenciaPrecios.cancelarVigencia", usuarioId, "TdmVigenciaPrecios.cancelarVigencia", [&] {
            db::Transaction tx(db());
            db::Result r = db().query(R"(
                update productos_vigencia_precios set estatus = 'CA'
                 where vigencia_precios_id = $1 and empresa_id = $2
             returning sucursal_id, producto_id)", vigencia_id, empresaId);
            // The id names no period of this company. Throwing here keeps the neighbour from being
            // changed and the log from being written.
            if (r.rowCount() == 0) throw Error(kErrorVigencia);
            // The scope comes from the row just cancelled, not from the caller's branch.
            // cierraPeriodo merely sets the end date, so it can also lengthen a period: cancelling
            // an open period with fechaux 2099-12-31 makes the earlier one open again. That is why
            // the open end is not refused here as it is in RegistraVigencia.
            cierraPeriodo(db(), kVigenciaPrecios, idaux, {empresaId, r.get<int32_t>(0, 0), r.get<int32_t>(0, 1)},
                          fechaux.date());
            bitacora(empresaId, usuarioId, vigencia_id, sucursalId, "DEL", "");
            tx.commit();
        });
    }

    Dataset base_cargamasiva(int empresa_id, int usuario, const std::string& aplicacion,
                             const std::string& lista_productos, const std::string& fechaiso,
                             const DateTime& fechainicial) {
        (void)fechainicial;
        return guarded("Error en TdmVigenciaPrecios.base_cargamasiva ", [&] {
            // The grid covers many branches instead of one given by the caller, so the user id
            // goes through visibleUser before the query is run.
            visibleUser(usuario);
            // The list and the date are parsed before the query, so the SQL receives an integer
            // array for any($3) and a real date for $5.
            std::vector<int32_t> productos = parseIdList(lista_productos);
            Date nueva = Date::parse(fechaiso);
            // Gives one row per visible branch and listed active product, with or without earlier
            // prices, because both lateral joins are left joins. ultimoid is the period with the
            // latest end, the highest id winning a tie. fechavalida is 'N' when the new start is
            // not after the latest start: with 10 March stored, 10 March gives 'N' and 11 March
            // 'S'; no earlier period gives 'S'. Rows start as not selected with price 0, so
            // untouched ones are dropped by kNuevas. The final 0 is $6, the branch filter's branch
            // parameter.
            return dataset(R"(
                select 'N'::varchar(1) as seleccionado, s.empresa_id, s.sucursal_id, s.entidad_federativa_id,
                       s.municipio_id, s.clave, s.nombre as estacion, m.nombre as municipio, e.nombre as estado,
                       p.producto_id, p.clave as clave_1, p.descripcion as producto, u.vigencia_precios_id as ultimoid,
                       f.ini as ultimafecha_inicial, f.fin as ultimafecha_final, $5::date as fecha_inicialnva,
                       date '2099-12-31' as fecha_finalnva,
                       case when f.ini is not null and $5::date <= f.ini then 'N' else 'S' end::varchar(1)
                           as fechavalida,
                       0::numeric(15,7) as preciovta
                  from sucursales s
                  join municipios m on m.municipio_id = s.municipio_id and m.entidad_federativa_id = s.entidad_federativa_id
                                   and m.pais_id = coalesce(s.pais_id, 1)
                  join entidades_federativas e on e.entidad_federativa_id = s.entidad_federativa_id
                                              and e.pais_id = coalesce(s.pais_id, 1)
                  join productos p on p.empresa_id = s.empresa_id and p.estatus = 'AC' and p.producto_id = any($3)
                  left join lateral (
                      select max(v.fecha_inicial) as ini, max(v.fecha_final) as fin from productos_vigencia_precios v
                       where v.empresa_id = s.empresa_id and v.sucursal_id = s.sucursal_id
                         and v.producto_id = p.producto_id and v.estatus = 'AC') f on true
                  left join lateral (
                      select v.vigencia_precios_id from productos_vigencia_precios v
                       where v.empresa_id = s.empresa_id and v.sucursal_id = s.sucursal_id
                         and v.producto_id = p.producto_id and v.estatus = 'AC'
                       order by v.fecha_final desc, v.vigencia_precios_id desc
                       limit 1) u on true
                 where s.empresa_id = $1 and )" +
                               security::userBranchFilter("s.sucursal_id", {.sucursal = 6, .empresa = 1,
                                                                            .usuario = 2, .aplicacion = 4}) + R"(
                 order by s.empresa_id, s.sucursal_id, s.entidad_federativa_id, s.municipio_id, s.clave, p.clave)",
                           empresa_id, usuario, productos, aplicacion, nueva, 0);
        });
    }

    // Set-based: the checks, then the inserts, the closings and the log rows in one statement.
    void GeneraVigencias(const Dataset& ds, int usuarioId) {
        // Both statements below start from kNuevas over the same JSON, so the rows checked and the
        // rows written are chosen by the same conditions. Rows not selected, without a positive
        // price or already registered drop out silently.
        guarded("TdmVigenciaPrecios.GeneraVigencias", [&] {
            // These names are the columns that base_cargamasiva returns, so a column added to that
            // query has to be added here too.
            requireKnownColumns(ds, "ds", {"seleccionado", "empresa_id", "sucursal_id", "entidad_federativa_id",
                                           "municipio_id", "clave", "estacion", "municipio", "estado", "producto_id",
                                           "clave_1", "producto", "ultimoid", "ultimafecha_inicial",
                                           "ultimafecha_final", "fecha_inicialnva", "fecha_finalnva", "fechavalida",
                                           "preciovta"});
            // Of the grid, the JSON carries just the eight columns that kNuevas declares. A null
            // or empty ds gives an empty array, and then the statements find no rows and write
            // nothing.
            Json filas = Json::array();
            if (ds)
                for (size_t i = 0; i < ds->rowCount(); ++i) {
                    Json f;
                    for (const char* c : {"seleccionado", "empresa_id", "sucursal_id", "producto_id", "ultimoid",
                                          "fecha_inicialnva", "fecha_finalnva", "preciovta"})
                        f[c] = comoJson(ds->cell(i, c));
                    filas.push_back(std::move(f));
                }
            std::string base = filas.dump();
            db::Transaction tx(db());
            // The periods closed stay locked to the end; one of another scope, or one that would end
            // before it starts, refuses the whole call.
            db::Result r = db().query(std::string(kNuevas) + R"(,
                v as (
                    select p.empresa_id is distinct from n.empresa_id or p.sucursal_id is distinct from n.sucursal_id
                               or p.producto_id is distinct from n.producto_id as otro,
                           p.fecha_inicial >= n.fecha_inicialnva as antes
                      from n join productos_vigencia_precios p on p.vigencia_precios_id = n.ultimoid
                       for update of p)
                select coalesce(bool_or(otro), false), coalesce(bool_or(antes), false) from v)", base);
            // The checks always return one row, since bool_or over no rows is null and coalesce
            // makes it false. Rows whose ultimoid is null or names no period do not join and so
            // pass as first periods. A wrong scope is reported before a wrong start.
            if (r.get<bool>(0, 0)) throw Error(kErrorVigencia);
            // A closed period ends the day before the new one starts. If it began on 10 March and
            // the new one did too, it would end on 9 March, before its own start.
            if (r.get<bool>(0, 1)) throw Error(kNoIniciaDespues);
            // In PostgreSQL the parts of one statement see the same snapshot, so the closings
            // still work from the full set n although the insert adds rows that its "not exists"
            // would otherwise find. The update runs even though nothing reads cierres. A new start
            // of 10 March ends the earlier period on 9 March, and an ultimoid of null or 0 closes
            // nothing. The log rows come from the rows the insert returned, which ties each one to
            // its new period id.
            db().exec(std::string(kNuevas) + R"(,
                nuevas as (
                    insert into productos_vigencia_precios (vigencia_precios_id, empresa_id, sucursal_id, producto_id,
                                                            fecha_inicial, fecha_final, precio, estatus)
                    select nextval('productos_vigencia_precios_vigencia_precios_id_seq'), n.empresa_id,
                           n.sucursal_id, n.producto_id, n.fecha_inicialnva, n.fecha_finalnva, n.preciovta, 'AC'
                      from n
                 returning *),
                cierres as (
                    update productos_vigencia_precios v set fecha_final = n.fecha_inicialnva - 1
                      from n
                     where coalesce(n.ultimoid, 0) <> 0 and v.vigencia_precios_id = n.ultimoid)
                insert into bitacora (movimiento_id, empresa_id, sucursal_id, modulo_id, documento_id,
                                      estatus_anterior, estatus_actual, usuario_id, fechasis, observaciones)
                select nextval('bitacora_movimiento_id_seq'), empresa_id, sucursal_id, 'VIG', vigencia_precios_id, '',
                       'INS', $2, current_date,
                       'Vigencia del ' || to_char(fecha_inicial, 'DD/MM/YYYY') || ' al '
                       || to_char(fecha_final, 'DD/MM/YYYY') || ', Precio: ' || trim_scale(precio)::text
                  from nuevas)", base, usuarioId);
            tx.commit();
        });
    }

    void obtenerInfoProducto_Facturas(int empresa, const DateTime& fecha, const std::string& descripcion, int& id,
                                      double& ieps) {
        (void)fecha;
        // The description must match exactly within the company. If several products share it, the
        // one with the lowest id is taken, so the answer stays the same from call to call.
        db::Result r = db().query(R"(
            select producto_id, coalesce(ieps, 0)::float8 from productos
             where empresa_id = $1 and descripcion = $2
             order by producto_id
             limit 1)", empresa, descripcion);
        // Results go back through the reference parameters. No match sets both to 0 instead of
        // throwing, so an id of 0 is the sign of an unknown product; an ieps of 0 alone may also
        // be a null in the table.
        id = r.rowCount() ? r.get<int32_t>(0, 0) : 0;
        ieps = r.rowCount() ? r.get<double>(0, 1) : 0;
    }

    // Serves both remote callers, who choose the module and statuses themselves, and the private
    // bitacora helper, which fixes them for price changes.
    void RegistraBitacoraXSucursal(int empresa, int usuario, int documento, int sucursal, const std::string& modulo,
                                   const std::string& estatusAnterior, const std::string& estatusActual,
                                   const std::string& observaciones) {
        logged("TdmVigenciaPrecios.RegistraBitacoraXSucursal", usuario,
               "Error en TdmVigenciaPrecios.RegistraBitacoraXSucursal", [&] {
            organisation::registraBitacoraXSucursal(db(), empresa, usuario, documento, sucursal, modulo,
                                                    estatusAnterior, estatusActual, observaciones);
        });
    }

private:
    // Price log rows join the change's transaction: a change rolled back leaves none.
    void bitacora(int empresa, int usuario, int documento, int sucursal, const char* estatus,
                  const std::string& observaciones) {
        // Module "VIG" and an empty earlier status are also what GeneraVigencias writes directly
        // in its SQL. The two must stay alike for price log rows to read the same whichever way
        // the period was made.
        RegistraBitacoraXSucursal(empresa, usuario, documento, sucursal, "VIG", "", estatus, observaciones);
    }
};

// Publishes the module in two ways: plain queries are declared as SQL text with their parameters,
// and work that needs C++ is bound to the class's methods.
void publishVigenciaPrecios(rpc::Registry& r) {
    auto dsp = rpc::Provider::make(
        "dspVigenciaPrecios", "select * from productos_vigencia_precios where vigencia_precios_id = :vigencia_precios_id",
        "productos_vigencia_precios");
    // The key and the parameter are the same column, so the provider handles one period at a time.
    dsp->key({"vigencia_precios_id"}).params(
        {to::row("vigencia_precios_id", "productos_vigencia_precios", "vigencia_precios_id")});
    // The latest end among the branch's active periods of the row's product.
    const std::string ultima = R"(
        (select max(u.fecha_final) from productos_vigencia_precios u
          where u.empresa_id = v.empresa_id and u.sucursal_id = v.sucursal_id and u.producto_id = v.producto_id
            and u.estatus = 'AC') as ultima_fecha)";
    // The condition is left open at its end so that a query can append its own "and ..." terms.
    // Queries using it must have the company as $1 and refer to the period as v and the product as
    // p.
    const std::string deLaEmpresa = R"(
          from productos_vigencia_precios v
          join productos p on p.empresa_id = v.empresa_id and p.producto_id = v.producto_id
         where v.empresa_id = $1 and v.estatus = 'AC')";
    // Fits only queries whose parameters are company, branch and product in that order, as in
    // UltimaVigencia and PenultimaVigencia.
    const std::string ultimaDe = R"((
        select max(m.fecha_final) from productos_vigencia_precios m
         where m.empresa_id = $1 and m.sucursal_id = $2 and m.producto_id = $3 and m.estatus = 'AC'))";

    auto b = r.module<TdmVigenciaPrecios>("TdmVigenciaPrecios");
    b.closeSessionOnCreate().provider(dsp);
    // Parameters become $1, $2 and so on in the order listed. In the first two queries product 0
    // means all products. VigenciasxEmpresa returns periods that overlap the range: 1 to 31 March
    // is found for 15 March to 15 April. PenultimaVigencia takes the greatest end below the last
    // one: of 9 March 2024 and 2099-12-31, the former. UltimasVigenciasxSucursal compares with the
    // latest end of the whole branch, so a product whose own last period ends sooner is listed
    // with price 0.
    catalogs::declare(b, {
        {"obtenerVigenciasPrecios",
         {{to::company("empresa_id"), Arg::Integer}, {to::branch("sucursal_id"), Arg::Integer}, {to::nothing("producto_id"), Arg::Integer}},
         "select v.*, p.clave, p.descripcion, " + ultima + deLaEmpresa +
             " and v.sucursal_id = $2 and ($3 = 0 or v.producto_id = $3) order by v.fecha_inicial desc, p.clave",
         answer::rows, "Error en TdmVigenciaPrecios.obtenerVigenciasPrecios "},
        {"VigenciasxEmpresa",
         {{to::company("empresa_id"), Arg::Integer}, {to::nothing("producto_id"), Arg::Integer}, {"fechaIni", Arg::DateTime},
          {"fechaFin", Arg::DateTime}},
         "select v.*, p.clave, p.descripcion, " + ultima + deLaEmpresa +
             " and ($2 = 0 or v.producto_id = $2) and v.fecha_inicial <= $4::date and v.fecha_final >= $3::date"
             " order by v.fecha_inicial desc, p.clave",
         answer::rows, "Error en TdmVigenciaPrecios.VigenciasxEmpresa "},
        {"UltimaVigencia", {{to::company("empresaId"), Arg::Integer}, {to::branch("sucursalID"), Arg::Integer}, {to::nothing("productoId"), Arg::Integer}},
         "select v.*, p.clave, p.descripcion" + deLaEmpresa +
             " and v.sucursal_id = $2 and v.producto_id = $3 and v.fecha_final = " + ultimaDe +
             " order by v.vigencia_precios_id",
         answer::rows, "Error en TdmVigenciaPrecios.UltimaVigencia. "},
        {"PenultimaVigencia",
         {{to::company("empresa_id"), Arg::Integer}, {to::branch("sucursal_id"), Arg::Integer}, {to::nothing("producto_id"), Arg::Integer}},
         R"(
            select v.* from productos_vigencia_precios v
             where v.empresa_id = $1 and v.sucursal_id = $2 and v.producto_id = $3 and v.estatus = 'AC'
               and v.fecha_final = (
                   select max(m.fecha_final) from productos_vigencia_precios m
                    where m.empresa_id = $1 and m.sucursal_id = $2 and m.producto_id = $3 and m.estatus = 'AC'
                      and m.fecha_final < )" + ultimaDe + R"()
             order by v.vigencia_precios_id)",
         answer::rows, "Error en TdmVigenciaPrecios.PenultimaVigencia "},
        {"UltimasVigenciasxSucursal", {{to::company("empresaId"), Arg::Integer}, {to::branch("sucursalID"), Arg::Integer}}, R"(
            select p.empresa_id, v.sucursal_id, p.producto_id, p.clave, p.descripcion,
                   coalesce(v.precio, 0)::numeric(15,7) as preciocap
              from productos p
              left join lateral (
                  select v.sucursal_id, v.precio from productos_vigencia_precios v
                   where v.empresa_id = p.empresa_id and v.sucursal_id = $2 and v.producto_id = p.producto_id
                     and v.estatus = 'AC'
                     and v.fecha_final = (select max(m.fecha_final) from productos_vigencia_precios m
                                           where m.empresa_id = $1 and m.sucursal_id = $2 and m.estatus = 'AC')
                   order by v.vigencia_precios_id desc
                   limit 1) v on true
             where p.empresa_id = $1 and p.estatus = 'AC'
             order by p.clave)",
         answer::rows, "Error en TdmVigenciaPrecios.UltimasVigenciasxSucursal. "},
        {"nextIdVigenciaPrecios", {}, "select nextval('productos_vigencia_precios_vigencia_precios_id_seq')::integer",
         answer::integer(0), "TdmVigenciaPrecios.nextIdVigenciaPrecios"},
    });
    // Names follow the order of the C++ parameters. The reference parameters id and ieps of
    // obtenerInfoProducto_Facturas are listed like the others, although they carry results back.
    b.method("RegistraVigencia", &TdmVigenciaPrecios::RegistraVigencia, {to::rows("ds", {{"vigencia_precios_id", "productos_vigencia_precios", "vigencia_precios_id"}, {"sucursal_id", "sucursales", "sucursal_id"}, {"producto_id", "productos", "producto_id"}}), to::user("usuarioId"), to::nothing("idaux"), "fechaux"})
        .method("ActualizaVigencia", &TdmVigenciaPrecios::ActualizaVigencia,
                {to::rows("ds", {{"vigencia_precios_id", "productos_vigencia_precios", "vigencia_precios_id"}, {"sucursal_id", "sucursales", "sucursal_id"}, {"producto_id", "productos", "producto_id"}}), to::user("usuarioId"), to::nothing("idaux"), to::nothing("finiAnt"), to::nothing("ffinAnt"), to::nothing("importeAnt"), "fechaux"})
        .method("cancelarVigencia", &TdmVigenciaPrecios::cancelarVigencia,
                {to::row("vigencia_id", "productos_vigencia_precios", "vigencia_precios_id"), to::company("empresaId"), to::user("usuarioId"), to::branch("sucursalId"), to::nothing("idaux"), "fechaux"})
        .method("base_cargamasiva", &TdmVigenciaPrecios::base_cargamasiva,
                {to::company("empresa_id"), to::user("usuario"), to::nothing("aplicacion"), to::nothing("lista_productos"), to::nothing("fechaiso"), "fechainicial"})
        .method("GeneraVigencias", &TdmVigenciaPrecios::GeneraVigencias, {to::rows("ds", {{"vigencia_precios_id", "productos_vigencia_precios", "vigencia_precios_id"}, {"sucursal_id", "sucursales", "sucursal_id"}, {"producto_id", "productos", "producto_id"}}), to::user("usuarioId")})
        .method("obtenerInfoProducto_Facturas", &TdmVigenciaPrecios::obtenerInfoProducto_Facturas,
                {to::company("empresa"), "fecha", to::nothing("descripcion"), "id", "ieps"})
        .method("RegistraBitacoraXSucursal", &TdmVigenciaPrecios::RegistraBitacoraXSucursal,
                {to::company("empresa"), to::user("usuario"), to::nothing("documento"), to::branch("sucursal"), to::nothing("modulo"), to::nothing("estatusAnterior"), to::nothing("estatusActual"),
                 to::nothing("observaciones")});
}

}  // namespace zf::station
