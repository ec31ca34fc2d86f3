/*
 * Keeps the stock ledger inv_kardex and derives from it the price layers that exits consume and
 * returns give back. Each posting in afecta builds on the last row of its company, branch,
 * warehouse and article, so postings on one key must run one after another, under the locks of
 * bloquea. No table of layers is read: they are rebuilt from the ledger's sums on each call, and
 * the layer functions only read, so nothing moves until afecta writes a row.
 * inv_articulos_existencias holds a copy of the latest existence and cost, written with the
 * posting, set again by resincroniza or shifted by mueveExistencia. Amounts travel as text and are
 * multiplied and rounded in PostgreSQL's numeric, without binary floating point.
 */
#include "inventory/kardex.h"

#include <algorithm>

#include "core/decimal.h"
#include "db/insert.h"
#include "db/result.h"
#include "inventory/tiposmovtosalmacen.h"

namespace zf::inventory::kardex {

namespace {

// The latest row of a key; every such read orders by the whole ledger index, so that even a generic
// plan reads its last entry instead of walking the primary key backwards.
const char* kUltimo = R"(
    select articulo_id, entrada::text, salida::text, precio_unitario::text, importe::text, existencia::text,
           costo::text, debe::text, haber::text, saldo::text
      from inventarios.inv_kardex
     where empresa_id = $1 and sucursal_id = $2 and almacen_id = $3 and articulo_id = $4
     order by empresa_id desc, sucursal_id desc, almacen_id desc, articulo_id desc, idkdx desc limit 1)";

// A null amount reads as "0", so the fields filled through here always hold a number that can go
// back into a numeric parameter or into suma.
std::string texto(const db::Result& r, size_t row, size_t col) {
    return r.isNull(row, col) ? "0" : r.get<std::string>(row, col);
}

// Reads by position: the article first, then the nine amounts in the order of the array below.
// kUltimo and the final select of afecta list their columns in that same order, so a change to one
// must be made in all three places.
MovimientoKardex leeMovimiento(const db::Result& r) {
    MovimientoKardex m;
    // A key without ledger rows gives the default movement, not an error.
    if (r.rowCount() == 0) return m;
    m.articulo_id = r.isNull(0, 0) ? 0 : r.get<int>(0, 0);
    std::string* campos[] = {&m.entrada, &m.salida, &m.precio_unitario, &m.importe, &m.existencia,
                             &m.costo,   &m.debe,   &m.haber,           &m.saldo};
    // Field i sits in column i + 1, because column 0 is the article.
    for (size_t i = 0; i < 9; ++i) *campos[i] = texto(r, 0, i + 1);
    return m;
}

db::Param fechaParam(const DateTime& d) {
    // The zero date stands for no date.
    if (d == DateTime{}) return db::toParam(nullptr);
    return db::toParam(d);
}

// The current layers of the articles of `a` (e, s, al, articulo, n) in the order n: the open groups walked
// from the newest, each taking what is left of the latest existence. The groups' order is the database's
// ascending one, so rows without layer keys group together as the newest. The key is read from `a`, never
// from the parameters: its values then weigh the same in a plan made for them as in the generic one, which
// PostgreSQL keeps, instead of planning an exit's layers afresh every time because a company of few rows
// looks cheaper.
std::string capas(const std::string& a) {
    // The text is a WITH list without its final select, so each user appends more steps or a
    // select of its own. Example: groups of 10 at price 5 (older) and 4 at price 6 (newer) with a
    // latest existence of 6. The newer one has antes 0 and gives 4; the older has antes 4 and
    // gives least(10, 6 - 4) = 2. Groups beyond the existence are dropped by antes < x, and an
    // existence of zero or less yields no layers at all.
    return R"(
    with a as ()" + a + R"(),
    g as (
        -- Per article through the ledger index, whatever plan the list gets.
        select a.n, a.articulo, k.*
          from a cross join lateral (
              select fecha_antiguedad, entrada_origen, det_entrada_origen, precio_unitario,
                     sum(coalesce(entrada, 0) - coalesce(salida, 0)) as restan
                from inventarios.inv_kardex
               where empresa_id = a.e and sucursal_id = a.s and almacen_id = a.al and articulo_id = a.articulo
               group by fecha_antiguedad, entrada_origen, det_entrada_origen, precio_unitario
              having sum(coalesce(entrada, 0) - coalesce(salida, 0)) > 0) k),
    x as (
        select a.n, coalesce((select existencia from inventarios.inv_kardex k
                               where k.empresa_id = a.e and k.sucursal_id = a.s and k.almacen_id = a.al
                                 and k.articulo_id = a.articulo
                               order by empresa_id desc, sucursal_id desc, almacen_id desc, articulo_id desc, idkdx desc limit 1), 0) as x
          from a),
    w as (
        select g.*, x.x,
               coalesce(sum(g.restan) over (partition by g.n
                   order by g.fecha_antiguedad desc, g.entrada_origen desc, g.det_entrada_origen desc,
                            g.precio_unitario desc
                   rows between unbounded preceding and 1 preceding), 0) as antes
          from g join x on x.n = g.n),
    capas as (
        select n, least(restan, x - antes) as cantidad, precio_unitario as precio,
               fecha_antiguedad::date as fecha, entrada_origen, det_entrada_origen, articulo as articulo_id,
               fecha_antiguedad as antiguedad
          from w where antes < x))";
}
// The articles of the array $4 in list order.
const std::string kCapas = capas(
    "select $1::integer as e, $2::integer as s, $3::integer as al, articulo, n "
    "from unnest($4::integer[]) with ordinality as a(articulo, n)");
// One article, $4: a plain parameter keeps the statement's generic plan as cheap as a custom one, so the
// exits that read it line after line do not plan it again each time.
const std::string kCapasArticulo =
    capas("select $1::integer as e, $2::integer as s, $3::integer as al, $4::integer as articulo, 1::bigint as n");

// The total is the third column, and salidaCapas reads it by that position. It is computed from
// the quantity of the step it selects from, so a layer cut short gets the total of its cut
// quantity.
const char* kColumnas = R"(cantidad, precio, round(cantidad * precio, 8) as total, fecha, entrada_origen,
                           det_entrada_origen, articulo_id)";

// Takes the result over by move, so a caller that still has to read totals from it must do so
// first.
Dataset comoDataset(db::Result r) { return std::make_shared<const db::Result>(std::move(r)); }

// What is still out of an exit's rows of one article: the quantity already returned is taken off its
// newest layers first. $1…$4 the key, $5 the exit, $6 the return type. Newest first.
const std::string kPendientes = R"(
    with s as (
        select idkdx, salida, precio_unitario, fecha_antiguedad, entrada_origen, det_entrada_origen, articulo_id,
               salida_origen
          from inventarios.inv_kardex
         where empresa_id = $1 and sucursal_id = $2 and almacen_id = $3 and articulo_id = $4
           and tipo = 'S' and folio = $5),
    d as (
        select coalesce(sum(coalesce(entrada, 0)), 0) as dev
          from inventarios.inv_kardex
         where empresa_id = $1 and sucursal_id = $2 and almacen_id = $3 and articulo_id = $4
           and tipo_movto_id = $6 and salida_origen = $5),
    w as (
        select s.*, d.dev,
               coalesce(sum(s.salida) over (order by fecha_antiguedad desc, entrada_origen desc,
                                            det_entrada_origen desc, idkdx desc
                                            rows between unbounded preceding and 1 preceding), 0) as antes
          from s, d),
    pend as (
        select salida - greatest(0, least(salida, dev - antes)) as cantidad, precio_unitario as precio,
               fecha_antiguedad::date as fecha, entrada_origen, det_entrada_origen, articulo_id, salida_origen,
               fecha_antiguedad as antiguedad, idkdx
          from w)
)";

}  // namespace

// Builds SQL text, not a value: the arguments are expressions, pasted in several times, so they
// must be cheap and give the same value each time. Existence 10 at cost 5 plus 10 at 7 gives (50 +
// 70) / 20 = 6. A negative existence weighs by its absolute value: -4 at 5 plus 10 at 7 gives (20
// + 70) / 14 = 6.42857143.
std::string promedioSql(const std::string& e, const std::string& c, const std::string& q, const std::string& u) {
    // |E| + Q = 0 with E + Q ≠ 0 has no average: the cost stays C, as when E + Q = 0.
    const std::string r = "(case when (" + e + ") + (" + q + ") <> 0 and abs(" + e + ") + (" + q + ") <> 0 then round((abs(" +
                          e + ") * (" + c + ") + (" + q + ") * (" + u + ")) / (abs(" + e + ") + (" + q +
                          ")), 8) else (" + c + ") end)";
    // The result is never negative. An average of zero or less falls back to the old cost, and to
    // 0 if that is not positive either: 10 at 5 plus 10 at -6 averages -0.5, so the cost stays 5.
    return "(case when " + r + " > 0 then " + r + " when (" + c + ") > 0 then (" + c + ") else 0 end)";
}

// Both kinds of lock last until the transaction ends, so the caller needs one open around the
// reading and the posting. The advisory lock also covers a pair that has no stock row yet, which a
// row lock cannot do; the row lock holds off other writers of the stock row that do not take the
// advisory one.
void bloquea(db::Connection& c, int empresa, int sucursal, std::vector<std::pair<int, int>> almacenArticulo) {
    // One common order for all callers keeps two of them, locking the same pairs, from waiting on
    // each other in a circle. (2,7), (1,9), (2,7) becomes (1,9), (2,7); unique drops only
    // neighbours, so the sort has to come first.
    std::sort(almacenArticulo.begin(), almacenArticulo.end());
    almacenArticulo.erase(std::unique(almacenArticulo.begin(), almacenArticulo.end()), almacenArticulo.end());
    if (almacenArticulo.empty()) return;
    std::vector<int32_t> almacenes, articulos;
    // The two arrays are filled in step, since unnest pairs them again by position.
    for (const auto& [al, ar] : almacenArticulo) almacenes.push_back(al), articulos.push_back(ar);
    // unnest hands the pairs over in array order, so the locks are taken in ascending order.
    c.exec(R"(
        select pg_advisory_xact_lock(hashtextextended('inv_kardex/' || $1 || '/' || $2 || '/' || al || '/' || ar, 0))
          from unnest($3::integer[], $4::integer[]) with ordinality as k(al, ar, n)
         order by n)",
           empresa, sucursal, almacenes, articulos);
    // One key lookup per pair, in array order: a join would let the plan scan the stock table, whose
    // heap grows with every posting's update.
    c.exec(R"(
        select 1 from unnest($3::integer[], $4::integer[]) with ordinality as k(al, ar, n)
         cross join lateral (
             select 1 from inventarios.inv_articulos_existencias e
              where e.empresa_id = $1 and e.sucursal_id = $2 and e.almacen_id = k.al and e.articulo_id = k.ar
                for update) e
         order by k.n)",
           empresa, sucursal, almacenes, articulos);
}

// Takes no lock: the row stays the latest only while the caller holds the key through bloquea.
MovimientoKardex ultimo(db::Connection& c, const Llave& k) {
    return leeMovimiento(c.query(kUltimo, k.empresa, k.sucursal, k.almacen, k.articulo));
}

// Writes one ledger row and returns it as stored. The class must be 'E' or 'S': the new existence
// treats whatever is not 'E' as an exit, while the quantity and amount columns test for each
// letter. An exit is not compared with the existence, which may therefore go below zero.
MovimientoKardex afecta(db::Connection& c, const Movimiento& m) {
    const Llave& k = m.llave;
    // The lock comes before the statement, which reads the last row and inserts the next; two
    // postings that read the same last row would both build on it. With bloquear off, the caller
    // must already hold the key.
    if (m.bloquear) bloquea(c, k.empresa, k.sucursal, {{k.almacen, k.articulo}});
    // Under SoloValor a zero quantity makes the price the whole amount: it moves the balance, and
    // the cost becomes balance over existence. Existence 10 and balance 50 with an entry of 5 give
    // balance 55 and cost 5.5. With existence 0 there is nothing to divide by and the last cost
    // stays. A quantity other than zero is posted in the ordinary way.
    const bool valor = m.forma == Forma::SoloValor;
    // An initial load also stores the movement date in the column fecha, which stays null in the
    // other forms.
    const bool inicial = m.forma == Forma::CargaInicial;
    // Quantities and prices are taken at the columns' 8 decimals first, so that every amount is the
    // exact product of what is stored.
    std::string costo = m.promediar ? promedioSql("v.l", "v.lc", "v.q", "v.p") : "v.cp";
    // Each step adds what the next needs: u the last row, v its figures (0 when there is none) and
    // the rounded arguments, w the new existence, amount and average, x the balance, y the final
    // cost. Ordinarily the balance is cost times existence, not the old balance plus the amount.
    // With existence 10 at cost 5, an averaged entry of 10 at 7 gives existence 20, amount 70,
    // cost 6 and balance 120.
    std::string sql = std::string(R"(
        with u as (
            select existencia, costo, saldo from inventarios.inv_kardex
             where empresa_id = $1 and sucursal_id = $2 and almacen_id = $3 and articulo_id = $4
             order by empresa_id desc, sucursal_id desc, almacen_id desc, articulo_id desc, idkdx desc limit 1),
        v as (
            select coalesce((select existencia from u), 0) as l, coalesce((select costo from u), 0) as lc,
                   coalesce((select saldo from u), 0) as ls, round($11::numeric, 8) as q,
                   round($12::numeric, 8) as p, round($13::numeric, 8) as cp),
        w as (
            select v.*, case when $5::text = 'E' then l + q else l - q end as ex,
                   )") + (valor ? "case when q = 0 then p else q * p end" : "q * p") + R"( as monto,
                   )" + costo + R"( as cn
              from v),
        x as (
            select w.*, )" +
                      (valor ? "case when q = 0 then (case when $5::text = 'E' then ls + p else ls - p end) else cn * ex end"
                             : "cn * ex") +
                      R"( as sal
              from w),
        y as (
            select x.*, )" +
                      (valor ? "case when q = 0 then (case when ex <> 0 then round(sal / ex, 8) else lc end) else cn end"
                             : "cn") +
                      R"( as co
              from x),
        ins as (
            insert into inventarios.inv_kardex
                (empresa_id, sucursal_id, almacen_id, articulo_id, tipo, tipo_movto_id, fecha_movimiento, fecha, folio,
                 referencia, observaciones, entrada, salida, importe, existencia, costo, debe, haber, saldo, usuario,
                 precio_unitario, existencia_inicial, fecha_antiguedad, entrada_origen, det_entrada_origen,
                 salida_origen)
            select $1, $2, $3, $4, $5, $6, )" +
                      (inicial ? "$7::timestamp::date, $7::timestamp::date" : "$7::timestamp::date, null") + R"(, $8, $9, $10,
                   case when $5::text = 'E' then q else 0 end, case when $5::text = 'S' then q else 0 end, monto, ex,
                   co, case when $5::text = 'E' then monto else 0 end, case when $5::text = 'S' then monto else 0 end,
                   sal, $14, p, l, $15::timestamp, $16::integer, $17::integer, $18::integer
              from y
            returning articulo_id, entrada, salida, precio_unitario, importe, existencia, costo, debe, haber, saldo))";
    // PostgreSQL runs a data-modifying step to its end even though the final select never reads
    // st. With Crea a missing stock row is inserted; otherwise only an existing one is updated,
    // and a missing one stays missing without an error.
    if (m.existencias != Existencias::Ninguna) {
        // The stock row takes the ledger's new existence and cost: the resynchronisation and the
        // movement of a line in one step.
        sql += R"(,
        st as (
            )" + std::string(m.existencias == Existencias::Crea
                                  ? R"(insert into inventarios.inv_articulos_existencias
                   (empresa_id, sucursal_id, almacen_id, articulo_id, existencia, costo_promedio, maximo, minimo,
                    ubicacion, ultimo_inventario)
            select $1, $2, $3, $4, existencia, costo, 0, 0, '', null from ins
            on conflict (empresa_id, sucursal_id, almacen_id, articulo_id)
            do update set existencia = excluded.existencia, costo_promedio = excluded.costo_promedio)"
                                  : R"(update inventarios.inv_articulos_existencias e
               set existencia = ins.existencia, costo_promedio = ins.costo
              from ins
             where e.empresa_id = $1 and e.sucursal_id = $2 and e.almacen_id = $3 and e.articulo_id = $4)") +
               ")";
    }
    // The row is taken from the insert's returning list, because a read of inv_kardex within the
    // same statement would still see the table as it was before.
    sql += R"(
        select articulo_id, entrada::text, salida::text, precio_unitario::text, importe::text, existencia::text,
               costo::text, debe::text, haber::text, saldo::text
          from ins)";
    // The position fixes the number: $1 to $4 are the key, $18 the exit of origin. A SoloValor row
    // is stored without that exit, so kPendientes and devolucionesSalida, which match on it, do
    // not count it as a return.
    db::Params p{db::toParam(k.empresa),
                 db::toParam(k.sucursal),
                 db::toParam(k.almacen),
                 db::toParam(k.articulo),
                 db::toParam(m.clase),
                 db::toParam(m.tipoMovto),
                 fechaParam(m.fechaMovimiento),
                 db::toParam(m.folio),
                 db::toParam(m.referencia),
                 db::toParam(m.observaciones),
                 db::toParam(m.cantidad),
                 db::toParam(m.precioUnitario),
                 db::toParam(m.costoProm),
                 db::toParam(m.usuario),
                 fechaParam(m.fechaAntiguedad),
                 db::toParam(m.entradaOrigen),
                 db::toParam(m.detEntradaOrigen),
                 valor ? db::toParam(nullptr) : db::toParam(m.salidaOrigen)};
    return leeMovimiento(c.run(sql, p));
}

namespace {

// The stock row's fields and its article's; $1…$4 the key.
InfoExistencias leeExistencias(const db::Result& r) {
    InfoExistencias i;
    if (r.rowCount() == 0) return i;
    // Tells whether the stock row exists, not whether the article is in its catalogue: the column
    // comes from the stock table.
    i.ExisteArticulo = !r.isNull(0, 0) && r.get<int>(0, 0) > 0;
    i.ExistenciaActual = texto(r, 0, 1);
    i.CostoPromedio = texto(r, 0, 2);
    i.Codigo = r.isNull(0, 3) ? "" : r.get<std::string>(0, 3);
    i.um_consumo = r.isNull(0, 4) ? 0 : r.get<int>(0, 4);
    i.iva = texto(r, 0, 5);
    return i;
}

// Serves a plain read and the resynchronisation alike, so both must name the stock row e and the
// article a. leeExistencias reads these columns by position.
const char* kCamposExistencias = R"(
        select e.articulo_id, e.existencia::text, e.costo_promedio::text, a.codigo_articulo, a.unidad_med_consumo,
               a.iva::text)";

}  // namespace

// The left join keeps a stock row whose article is not found; code, unit and tax then come back as
// empty text and zeros.
InfoExistencias infoExistencias(db::Connection& c, const Llave& k) {
    return leeExistencias(c.query(std::string(kCamposExistencias) + R"(
          from inventarios.inv_articulos_existencias e
          left join inventarios.inv_articulos a on a.articulo_id = e.articulo_id
         where e.empresa_id = $1 and e.sucursal_id = $2 and e.almacen_id = $3 and e.articulo_id = $4)",
                                  k.empresa, k.sucursal, k.almacen, k.articulo));
}

// One statement: the update's returned row is the row read back.
InfoExistencias resincroniza(db::Connection& c, const Llave& k) {
    // A key without ledger rows is set to existence 0 and cost 0. No stock row is created here:
    // when there is none, the update returns nothing and the caller gets the default
    // InfoExistencias.
    return leeExistencias(c.query(R"(
        with u as (
            select existencia, costo from inventarios.inv_kardex
             where empresa_id = $1 and sucursal_id = $2 and almacen_id = $3 and articulo_id = $4
             order by empresa_id desc, sucursal_id desc, almacen_id desc, articulo_id desc, idkdx desc limit 1),
        e as (
            update inventarios.inv_articulos_existencias e
               set existencia = coalesce((select existencia from u), 0),
                   costo_promedio = coalesce((select costo from u), 0)
             where e.empresa_id = $1 and e.sucursal_id = $2 and e.almacen_id = $3 and e.articulo_id = $4
            returning e.*))" + std::string(kCamposExistencias) + R"(
          from e left join inventarios.inv_articulos a on a.articulo_id = e.articulo_id)",
                                  k.empresa, k.sucursal, k.almacen, k.articulo));
}

// Shifts the stock row without touching the ledger. The quantity is signed and added to what is
// there, so 10 with "-3" becomes 7, while the cost replaces the old one and must arrive already
// averaged. Since the change is relative, running it twice counts twice, unlike resincroniza.
void mueveExistencia(db::Connection& c, const Llave& k, const std::string& cantidad, const std::string& costo,
                     bool crea) {
    if (crea) {
        // On a new row the quantity becomes the existence itself; on an existing one it is added,
        // and maximum, minimum and location keep their values.
        db::Insert("inventarios.inv_articulos_existencias")
            .value("empresa_id", k.empresa)
            .value("sucursal_id", k.sucursal)
            .value("almacen_id", k.almacen)
            .value("articulo_id", k.articulo)
            .value("existencia", cantidad, "numeric")
            .value("costo_promedio", costo, "numeric")
            .expr("maximo", "0")
            .expr("minimo", "0")
            .expr("ubicacion", "''")
            .expr("ultimo_inventario", "null")
            .then(R"(on conflict (empresa_id, sucursal_id, almacen_id, articulo_id)
            do update set existencia = inventarios.inv_articulos_existencias.existencia + excluded.existencia,
                          costo_promedio = excluded.costo_promedio)")
            .exec(c);
    } else {
        c.exec(R"(
            update inventarios.inv_articulos_existencias
               set existencia = existencia + $5::numeric, costo_promedio = $6::numeric
             where empresa_id = $1 and sucursal_id = $2 and almacen_id = $3 and articulo_id = $4)",
               k.empresa, k.sucursal, k.almacen, k.articulo, cantidad, costo);
    }
}

// The formula that afecta applies inside its statement, for a caller that needs the figure alone;
// nothing is read from or written to a table.
std::string costoPromedio(db::Connection& c, const std::string& existencia, const std::string& costo,
                          const std::string& cantidad, const std::string& costoUnitario) {
    return c.value<std::string>(
        "select " + promedioSql("$1::numeric", "$2::numeric", "$3::numeric", "$4::numeric") + "::text",
        existencia, costo, cantidad, costoUnitario);
}

// A null setting falls back to average cost, while an empty text in it is returned as it is.
std::string metodoCosteo(db::Connection& c, int empresa) {
    return c.value<std::optional<std::string>>(
                "select valor from parametros where empresa_id = $1 and clave = 'METCS' limit 1", empresa)
        .value_or("COSTO PROMEDIO");
}

// The rows follow the order of the list, newest layer first within an article. An article named
// twice is listed twice, since the layers are kept apart by position in the list, and one without
// layers adds no row.
Dataset existenciaLista(db::Connection& c, int empresa, int sucursal, int almacen,
                        const std::vector<int32_t>& articulos) {
    return comoDataset(c.query(kCapas + " select " + kColumnas + R"( from capas
        order by n, antiguedad desc, entrada_origen desc, det_entrada_origen desc, precio desc)",
                               empresa, sucursal, almacen, articulos));
}

Dataset existenciaCapas(db::Connection& c, const Llave& k) {
    return existenciaLista(c, k.empresa, k.sucursal, k.almacen, {k.articulo});
}

// Proposes the layers an exit would take and posts nothing. With layers of 2 at 5 (older) and 4 at
// 6, an exit of 3 takes 2 at 5 and 1 at 6, so importe is 16. An exit of 9 lists only the 6 there
// are, with importe 34, so the caller has to compare the quantities to notice a shortage.
Dataset salidaCapas(db::Connection& c, const Llave& k, const std::string& cantidad, std::string& importe) {
    importe = "0";
    // The oldest layer first, a layer whole before the next; what the layers lack is not listed.
    db::Result r = c.query(kCapasArticulo + R"(,
        o as (
            select capas.*, coalesce(sum(cantidad) over (order by fecha, entrada_origen, det_entrada_origen, precio
                                                         rows between unbounded preceding and 1 preceding), 0) as antes
              from capas),
        s as (
            select least(cantidad, $5::numeric - antes) as cantidad, precio, fecha, entrada_origen,
                   det_entrada_origen, articulo_id
              from o where antes < $5::numeric)
        select )" + std::string(kColumnas) + R"( from s
         order by fecha, entrada_origen, det_entrada_origen, precio)",
                           k.empresa, k.sucursal, k.almacen, k.articulo, cantidad);
    // The amount is the sum of the rounded row totals, so it agrees exactly with the rows
    // returned.
    std::vector<std::string> totales;
    for (size_t i = 0; i < r.rowCount(); ++i) totales.push_back(r.get<std::string>(i, 2));
    importe = suma(totales);
    return comoDataset(std::move(r));
}

// Example: an exit took 5 from an older layer and 3 from a newer one, and 4 have come back. The
// newer layer absorbs 3 and drops out; the older absorbs the remaining 1 and has 4 pending. The
// greatest(0, ...) in kPendientes keeps layers the return never reached from growing past what was
// taken.
Dataset pendientesDevolucion(db::Connection& c, const Llave& k, int salida) {
    // Only entries of this movement type that name the exit as their origin count as returned.
    int tipo = tipos::sistema(c, k.empresa, tipos::Sistema::EntradaXDevCConsumo);
    return comoDataset(c.query(kPendientes + R"(
        select cantidad, precio, round(cantidad * precio, 8) as total, fecha, entrada_origen, det_entrada_origen,
               articulo_id, salida_origen
          from pend where cantidad > 0
         order by antiguedad desc, entrada_origen desc, det_entrada_origen desc, idkdx desc)",
                               k.empresa, k.sucursal, k.almacen, k.articulo, salida, tipo));
}

// Spreads a new return over what is still out. With 5 at 5 (older) and 3 at 6 (newer) pending, a
// return of 4 gives 3 at 6 and 1 at 5, so importe is 23. A quantity above the pending total is cut
// to it without an error, which shows only in the rows.
Dataset devolucionCapas(db::Connection& c, const Llave& k, int salida, const std::string& cantidad,
                        std::string& importe) {
    importe = "0";
    int tipo = tipos::sistema(c, k.empresa, tipos::Sistema::EntradaXDevCConsumo);
    // The returned quantity goes back into the layers the exit consumed last.
    db::Result r = c.query(kPendientes + R"(,
        o as (
            select pend.*, coalesce(sum(cantidad) over (order by fecha desc, entrada_origen desc,
                                                            det_entrada_origen desc, idkdx desc
                                                        rows between unbounded preceding and 1 preceding), 0) as antes
              from pend where cantidad > 0)
        select least(cantidad, $7::numeric - antes) as cantidad, precio,
               round(least(cantidad, $7::numeric - antes) * precio, 8) as total, fecha, entrada_origen,
               det_entrada_origen, articulo_id, salida_origen
          from o where antes < $7::numeric
         order by fecha desc, entrada_origen desc, det_entrada_origen desc, idkdx desc)",
                           k.empresa, k.sucursal, k.almacen, k.articulo, salida, tipo, cantidad);
    // Read before the result is moved into the dataset below.
    std::vector<std::string> totales;
    for (size_t i = 0; i < r.rowCount(); ++i) totales.push_back(r.get<std::string>(i, 2));
    importe = suma(totales);
    return comoDataset(std::move(r));
}

// Article 0 stands for all articles of the exit. The rows come oldest layer first, and idkdx
// settles the order within a layer.
Dataset kardexSalida(db::Connection& c, int empresa, int sucursal, int almacen, int salida, int articulo) {
    return comoDataset(c.query(R"(
        select * from inventarios.inv_kardex
         where empresa_id = $1 and sucursal_id = $2 and almacen_id = $3 and tipo = 'S' and folio = $4
           and ($5 = 0 or articulo_id = $5)
         order by fecha_antiguedad, entrada_origen, det_entrada_origen, idkdx)",
                               empresa, sucursal, almacen, salida, articulo));
}

// One row per article with returns against this exit; an article without any is absent, not listed
// with 0.
Dataset devolucionesSalida(db::Connection& c, int empresa, int sucursal, int almacen, int salida) {
    int tipo = tipos::sistema(c, empresa, tipos::Sistema::EntradaXDevCConsumo);
    return comoDataset(c.query(R"(
        select empresa_id, sucursal_id, almacen_id, articulo_id, sum(coalesce(entrada, 0)) as dev
          from inventarios.inv_kardex
         where empresa_id = $1 and sucursal_id = $2 and almacen_id = $3 and tipo_movto_id = $4 and salida_origen = $5
         group by empresa_id, sucursal_id, almacen_id, articulo_id
         order by articulo_id)",
                               empresa, sucursal, almacen, tipo, salida));
}

// Adds in Decimal, so no cents are lost to binary rounding. Empty texts, the form null amounts
// take in some records, are skipped before parsing.
std::string suma(const std::vector<std::string>& sumandos) {
    Decimal total;
    for (const auto& s : sumandos)
        if (!s.empty()) total += Decimal::parse(s);
    return total.toString();
}

}  // namespace zf::inventory::kardex
