// TdmArticulos: the article master of the non-fuel inventory, with purchase units, suppliers, prices and
// their history, the article code rule and the lookups the procurement documents make.
#include "catalogs/catalogform.h"
#include "catalogs/nombresocio.h"
#include "core/secret.h"
#include "db/connection.h"
#include "db/insert.h"
#include "organisation/sparametros.h"
#include "rpc/provider.h"
#include "rpc/registry.h"
#include "security/userbranchfilter.h"
#include "rpc/companyreach.h"

namespace zf::inventory {

using catalogs::Arg;
namespace answer = catalogs::answer;

namespace {

// The article's fields as registration and change write them, as sent.
const std::vector<std::string> kCamposArticulo = {
    "empresa_id",  "clave",        "linea_id",      "sublinea_id",   "codigo_barras",       "codigo_articulo",
    "descripcion", "iva",          "unidad_med_consumo", "nivel_compras", "nivel_ventas", "nivel_lista_precios",
    "estatus",     "usuario",      "req_tipo",      "disponible_req"};

// The position in `nombres` decides the placeholder: the first name becomes $1, the second $2.
// Statements built on kPrecioProveedor or kCamposArticulo therefore depend on the order of those
// lists, and a name inserted in the middle shifts the ones after it.
db::Params campos(const DataSource& ds, size_t row, const std::vector<std::string>& nombres) {
    db::Params p;
    for (const auto& n : nombres) p.push_back(db::toParam(ds.cell(row, n)));
    return p;
}

// A date to store: empty dates are stored as null, and a client may send the zero date for one.
constexpr const char* kFecha = "nullif({}::timestamp, '1899-12-30')";

// The first value of a statement's first row; `none` when no row comes back.
bool siNo(db::Connection& c, const std::string& sql, const db::Params& p, bool none) {
    // The statement is expected to select one boolean in its first column; further rows or columns
    // are ignored.
    db::Result r = c.run(sql, p);
    // A null answer is treated like a missing row, so both give `none`. The caller chooses there
    // what an unknown supplier row means: true in HayActualizacionesPrecios, false in
    // precioCambiado.
    return r.rowCount() == 0 || r.isNull(0, 0) ? none : r.get<bool>(0, 0);
}

// The supplier row a price change is judged against: article, purchase unit and supplier of the
// client's row. Prices are compared exactly as numbers, a null counting as 0, as a date counts as the
// zero date.
const std::string kFiltroProveedor = R"(
      from inventarios.inv_articulos_proveedores
     where articulo_id = $1 and unidad_medida_id = $2 and proveedor_id = $3
     limit 1)";
// Only the select list: it needs kFiltroProveedor after it to be a whole statement. $4 to $6 are
// the last three names of kPrecioProveedor. A stored 10.50 against a sent 10.5 is no change, nor
// is a stored null against 0, while 10.50 against 10.51 is one.
const std::string kPrecioCambiado = R"(
    select coalesce(precio, 0) <> coalesce($4::numeric, 0)
        or coalesce(ult_precio_cotizado, 0) <> coalesce($5::numeric, 0)
        or coalesce(descuento, 0) <> coalesce($6::numeric, 0))";
// Continues the "or" chain of kPrecioCambiado, so it must stand between that text and
// kFiltroProveedor. $7 and $8 are the two dates HayActualizacionesPrecios appends. A stored null
// against a sent 1899-12-30 compares equal, which matches kFecha storing that date as null.
const std::string kCotizacionCambiada = R"(
        or coalesce(fecha_cotizacion, '1899-12-30') <> coalesce($7::timestamp, '1899-12-30')
        or coalesce(vigencia_cotizacion, '1899-12-30') <> coalesce($8::timestamp, '1899-12-30'))";

// The order is fixed by the statements above: the first three names are the key in
// kFiltroProveedor ($1 to $3), the other three the values compared in kPrecioCambiado ($4 to $6).
const std::vector<std::string> kPrecioProveedor = {"articulo_id", "unidad_medida_id", "proveedor_id",
                                                   "precio",      "ult_precio_cotizado", "descuento"};

// The code rule: the value of each token in the rule's order, without separators; unknown tokens
// contribute nothing and a token may repeat.
std::string codigoArticulo(const std::vector<std::string>& formula, const std::string& codigobarras,
                           const std::string& tipolinea, const std::string& linea, const std::string& sublinea,
                           const std::string& cvearticulo) {
    // With the formula LINEA, SUBLN, CVEAR and the values "01", "02" and "0005" the code is
    // "01020005"; adding LINEA at the end makes it "0102000501". The values are joined as
    // received, with no padding or trimming.
    std::string codigo;
    for (const auto& token : formula) {
        if (token == "TIPLN") codigo += tipolinea;
        else if (token == "LINEA") codigo += linea;
        else if (token == "SUBLN") codigo += sublinea;
        else if (token == "CODBA") codigo += codigobarras;
        else if (token == "CVEAR") codigo += cvearticulo;
    }
    // An empty formula, or one with no known token, gives an empty code rather than an error.
    return codigo;
}

// The lists' line and sub-line as key and description, joined by id and company.
const std::string kLineasArticulo = R"(
              left join inventarios.inv_lineas l on l.linea_id = a.linea_id and l.empresa_id = a.empresa_id
              left join inventarios.inv_sublineas s on s.sublinea_id = a.sublinea_id and s.empresa_id = a.empresa_id
              left join unidades_medida um on um.unidad_medida_id = a.unidad_med_consumo)";
const std::string kColumnasArticulo = R"(
            select a.*, l.clave || ' ' || l.descripcion as linea, s.clave || ' ' || s.descripcion as sublinea,
                   um.abreviatura as "UMConsumo",
                   case when a.req_tipo = 'A' then 'ALMACEN' else 'COMPRAS' end as tipo_req)";

}  // namespace

// Writes that touch several tables run in one transaction here, while most plain lookups are
// statements declared in publishArticulos. An article's own row goes with its purchase units, and
// its supplier rows are saved from either side: all suppliers of one article, or all articles of
// one supplier. Both saves compare prices with the stored rows first, write history for the
// changed ones, then delete and insert again. The private helpers use the module's own connection,
// so they take part in the transaction their caller opened.
class TdmArticulos final : public rpc::ServerModule {
public:
    using ServerModule::ServerModule;

    // Answers the new article's key. That key is made here, so an articulo_id in `ds` is not read.
    int RegistraArticulo(const Dataset& ds, const Dataset& dsUMCompras) {
        return guarded("Error en TdmArticulos.RegistraArticulo. ", [&] {
            // One row of `ds` is registered, the current one; any others are ignored.
            size_t i = currentRow(*ds);
            // Opened before the helpers run, because ObtenerIdPesos takes a lock that lasts as
            // long as the transaction and may insert a currency row that belongs to the same
            // registration.
            db::Transaction tx(db());
            // Taken before the insert, since both the article's row and its purchase units need
            // the key.
            int id = getNextId();
            db::Insert ins("inventarios.inv_articulos");
            ins.value("articulo_id", id);
            // The column names are also the field names of the client's row, so a field added to
            // kCamposArticulo must exist in both, and it then reaches ModificaArticulo's update as
            // well.
            for (const auto& c : kCamposArticulo) ins.value(c, ds->cell(i, c));
            // A new article is set to the company's peso currency whatever currency the client
            // sends. ModificaArticulo differs: it stores the tipo_moneda_id it receives.
            ins.value("tipo_moneda_id", ObtenerIdPesos(ds->cell(i, "empresa_id").asInt()))
                .expr("momento", "current_timestamp")
                .exec(db());
            // After the article's insert, so that the units refer to a row already present in this
            // transaction.
            insertaUnidades(id, dsUMCompras);
            tx.commit();
            // Reached only after the commit, so a caller that gets a key has a stored article.
            return id;
        });
    }

    // The purchase units are replaced as a whole; one re-inserted takes the default status again.
    void ModificaArticulo(const Dataset& ds, const Dataset& dsUC) {
        // The field update and the replacement of the units share one transaction: a failure in
        // the units leaves before the commit, and the field changes are not committed on their
        // own.
        guarded("Error en TdmArticulos.ModificaArticulo. ", [&] {
            size_t i = currentRow(*ds);
            db::Transaction tx(db());
            // A copy of the shared list, because tipo_moneda_id is added for the change alone. It
            // must come last, where updateArticulo expects it.
            std::vector<std::string> nombres = kCamposArticulo;
            nombres.push_back("tipo_moneda_id");
            db::Params p = campos(*ds, i, nombres);
            Value id = ds->cell(i, "articulo_id");
            // The key goes in front and moves the rest by one: $1 is articulo_id, $2 to $17 are
            // the sixteen fields of kCamposArticulo, and $18 is tipo_moneda_id. This is the
            // numbering updateArticulo writes.
            p.insert(p.begin(), db::toParam(id));
            db().run(updateArticulo(), p);
            // Must come before insertaUnidades, or the units being kept would be inserted beside
            // their old rows. A unit absent from `dsUC` is thereby removed, and an empty `dsUC`
            // leaves the article with none.
            db().exec("delete from inventarios.inv_articulos_unidades_compra where articulo_id = $1", id);
            try {
                insertaUnidades(id, dsUC);
            } catch (const std::exception&) {
                // Thrown inside the guarded call and before the commit, so the deletion above is
                // not committed either. The message replaces the text of the exception caught
                // here.
                throw Error("\n\rExisten unidades de medida de compras duplicadas.");
            }
            tx.commit();
        });
    }

    // Not wrapped: its errors pass as they are.
    std::string GeneraCodigoArticulo(const Json& formula, const std::string& codigobarras,
                                     const std::string& tipolinea, const std::string& linea,
                                     const std::string& sublinea, const std::string& cvearticulo) {
        // The formula arrives as free JSON, so its shape is checked before use. An empty list
        // passes and produces an empty code.
        if (!formula.is_array()) throw Error("La fórmula del código debe ser una lista de textos.");
        std::vector<std::string> tokens;
        for (const auto& t : formula) {
            // One element that is not a text, such as a number or null, refuses the whole formula.
            // An unknown text is accepted here and adds nothing later in codigoArticulo.
            if (!t.is_string()) throw Error("La fórmula del código debe ser una lista de textos.");
            tokens.push_back(t.get<std::string>());
        }
        // Nothing is read from or written to the database: the same arguments give the same code.
        // Whether that code is already taken is a separate question, answered by
        // ExisteCodigoArticulo.
        return codigoArticulo(tokens, codigobarras, tipolinea, linea, sublinea, cvearticulo);
    }

    // A secret key's value is never answered: the mask stands for it when one is stored.
    std::string obtenerParametrosEmpresa(int empresa_id, const std::string& modulo_id) {
        return guarded("Error en TdmArticulos.obtenerParametrosEmpresa.\r\n", [&] {
            // `modulo_id` is compared with the column `clave`, so what the client passes is a
            // parameter key. A parameter that is not there is answered as an empty text, not as an
            // error.
            std::string valor = db().value<std::optional<std::string>>(
                                        "select valor from parametros where empresa_id = $1 and clave = $2 limit 1",
                                        empresa_id, modulo_id)
                                    .value_or("");
            // Whether to mask is decided by the requested key, not by the look of the value, so a
            // new secret parameter has to be known to esClaveSecreta before it is stored and asked
            // for here.
            return organisation::esClaveSecreta(modulo_id) ? maskSecret(valor) : valor;
        });
    }

    // Keeps the VAT columns, fecha_preciocompra and the priorities as sent; history only for rows that
    // existed and whose prices changed.
    void GuardarProveedoresXArticulo(const Dataset& ds, int articulo_id, int empresa_id, int usuario_id) {
        // Replaces the suppliers of one article within one company. The order is fixed: compare
        // and write history, delete, insert.
        guarded("Error en TdmArticulos.GuardarProveedoresXArticulo. ", [&] {
            db::Transaction tx(db());
            // Has to run before the delete. precioCambiado reads the stored supplier row and
            // answers false when there is none, so after the delete no history would be written at
            // all.
            for (size_t i = 0; i < ds->rowCount(); ++i)
                if (precioCambiado(*ds, i)) historial(*ds, i, usuario_id, true);
            // The deletion follows the two arguments, while the inserts below take their keys from
            // each row of `ds`, so the rows must be of this same article and company. A supplier
            // left out of `ds` is dropped, and an empty `ds` removes them all.
            db().exec("delete from inventarios.inv_articulos_proveedores where articulo_id = $1 and empresa_id = $2",
                      articulo_id, empresa_id);
            for (size_t i = 0; i < ds->rowCount(); ++i) {
                db::Insert ins("inventarios.inv_articulos_proveedores");
                // These columns are stored exactly as sent, prioridad included: no number is
                // worked out here, unlike in GuardarArticulosXProveedor.
                for (const char* c : {"articulo_id", "proveedor_id", "empresa_id", "precio", "descuento", "prioridad",
                                      "ult_precio_cotizado", "unidad_medida_id", "iva", "porcentaje_iva",
                                      "ult_precio_civa"})
                    ins.value(c, ds->cell(i, c));
                // The dates pass through kFecha instead of being stored directly, so a sent
                // 1899-12-30 becomes null and any other date stays as it is.
                for (const char* c : {"fecha_cotizacion", "vigencia_cotizacion", "fecha_preciocompra"})
                    ins.expr(c, kFecha, ds->cell(i, c));
                ins.exec(db());
            }
            // History, deletion and new rows become visible together; other sessions do not see
            // the article without its suppliers in between.
            tx.commit();
        });
    }

    // History for new rows and changed quotation dates too; no VAT columns, no fecha_preciocompra; a
    // priority of 0 or less goes after the article's highest at that moment.
    void GuardarArticulosXProveedor(const Dataset& ds, int proveedor_id, int empresa_id, int usuario_id) {
        // The mirror of GuardarProveedoresXArticulo: it replaces the articles of one supplier
        // within one company, in the same order of steps.
        guarded("Error en TdmArticulos.GuardarArticulosXProveedor. ", [&] {
            db::Transaction tx(db());
            // Before the delete, for the opposite reason to the other save: a missing supplier row
            // counts as a change here, so after the delete each row sent would get a history
            // entry, changed or not.
            for (size_t i = 0; i < ds->rowCount(); ++i)
                if (HayActualizacionesPrecios(*ds, i)) historial(*ds, i, usuario_id, false);
            // An article left out of `ds` loses this supplier; its other suppliers are untouched.
            // Because this supplier's rows for the company are gone before priorities are given
            // out, they no longer count towards the article's highest.
            db().exec("delete from inventarios.inv_articulos_proveedores where proveedor_id = $1 and empresa_id = $2",
                      proveedor_id, empresa_id);
            for (size_t i = 0; i < ds->rowCount(); ++i) {
                Value articulo = ds->cell(i, "articulo_id"), prioridad = ds->cell(i, "prioridad");
                // A null priority is handled like 0. If the article's other suppliers hold 1 and 2
                // and this one held 5 before the delete, the new priority follows 2, not 5. The
                // search is by article alone, without the company, as in ObtenerUltimaPrioridad.
                if (prioridad.isNull() || prioridad.asInt() <= 0)
                    prioridad = Value(int32_t(db::nextCode(db(), "inventarios.inv_articulos_proveedores", "prioridad",
                                                           "articulo_id = $1", articulo)));
                db::Insert ins("inventarios.inv_articulos_proveedores");
                for (const char* c : {"articulo_id", "proveedor_id", "empresa_id", "precio", "descuento"})
                    ins.value(c, ds->cell(i, c));
                // Set apart from the loops because the value may be the one just worked out
                // instead of the client's cell.
                ins.value("prioridad", prioridad);
                for (const char* c : {"ult_precio_cotizado", "unidad_medida_id"}) ins.value(c, ds->cell(i, c));
                for (const char* c : {"fecha_cotizacion", "vigencia_cotizacion"}) ins.expr(c, kFecha, ds->cell(i, c));
                // Executed inside the loop, not gathered for the end: when the same article comes
                // twice, say in two purchase units and both without a priority, the second search
                // already sees the first row and goes after it.
                ins.exec(db());
            }
            tx.commit();
        });
    }

    // A question only; nothing is stored. It judges the current row of `ds` on price, last quoted
    // price and discount. Changed quotation dates do not count, and a supplier row that does not
    // exist yet answers false.
    bool CambioPrecio(const Dataset& ds) {
        return guarded("Error en TdmArticulos.CambioPrecio. ",
                       [&] { return precioCambiado(*ds, currentRow(*ds)); });
    }

    // The last quoted price, not the column `precio`. It answers 0 when there is no such supplier
    // row, so 0 alone does not tell a missing row from a stored zero; ExistePrecioUnidadProveedor
    // answers that.
    double ObtenerPrecioUnidadProveedor(int articulo_id, int proveedor_id, int unidad_medida_id) {
        return guarded("Error en TdmArticulos.ObtenerPrecioUnidadProveedor. ", [&] {
            return db().value<std::optional<double>>(R"(
                select ult_precio_cotizado from inventarios.inv_articulos_proveedores
                 where articulo_id = $1 and proveedor_id = $2 and unidad_medida_id = $3
                 limit 1)", articulo_id, proveedor_id, unidad_medida_id).value_or(0.0);
        });
    }

    // -- the checks before retiring an article or a purchase unit --

    std::string ValidarBajaArticulo(int articulo) {
        // Reports and changes nothing: it is for the caller to act on the text. An empty answer
        // means neither obstacle was found.
        return guarded("Error en TdmArticulos.ValidarBajaArticulo. ", [&] {
            // Without a from clause the statement gives exactly one row of two booleans, so row 0
            // can be read unchecked. Stock is the sum over the article's stock rows, and no rows
            // count as 0. A requisition line blocks while it has por_surtir above 0 and its header
            // is neither CAN nor SUR; a null status counts as still open.
            db::Result r = db().query(R"(
                select coalesce((select sum(existencia) from inventarios.inv_articulos_existencias
                                  where articulo_id = $1), 0) > 0,
                       exists (select 1 from inventarios.inv_requisiciones_det d
                                 join inventarios.inv_requisiciones q on q.requisicion_id = d.requisicion_id
                                where d.articulo_id = $1 and d.por_surtir > 0
                                  and coalesce(q.estatus, '') not in ('CAN', 'SUR')))",
                                      articulo);
            // Both reasons may apply, so the lines are added up, each ending in its own break.
            std::string m;
            if (r.get<bool>(0, 0)) m += "- El artículo no puede darse de baja debido a que aún tiene existencias.\n\r";
            if (r.get<bool>(0, 1)) m += "- El artículo no puede darse de baja debido a que aún hay requisiciones en proceso.\n\r";
            return m;
        });
    }

    // Like ValidarBajaArticulo, it answers an empty text when nothing stands in the way and
    // otherwise one line per reason.
    std::string ValidaUMCompra(int UMCompraID, int articuloID) {
        return guarded("Error en TdmArticulos.ValidaUMCompra. ", [&] {
            // The arguments follow the method's signature, so the unit is $1 and the article $2,
            // although the conditions name $2 first. Any purchase order line counts, whatever the
            // state of its order.
            db::Result r = db().query(R"(
                select exists (select 1 from inventarios.inv_ordenes_compra_det
                                where articulo_id = $2 and unidad_medida_id = $1),
                       exists (select 1 from inventarios.inv_articulos_proveedores
                                where articulo_id = $2 and unidad_medida_id = $1))",
                                      UMCompraID, articuloID);
            std::string m;
            if (r.get<bool>(0, 0)) m += "- Está siendo utilizada en una o más órdenes de compra.\n\r";
            if (r.get<bool>(0, 1)) m += "- Tiene asignado uno o más proveedores.\n\r";
            return m;
        });
    }

    // `stock`: the ledger's balance before the last physical inventory (the latest row by moment, then
    // key: a document's rows share one moment), plus the entries and less the exits since, to today.
    Dataset obtenerInfoAlmacenArticulo(int empresaId, int articuloId, int usuarioId) {
        return guarded("Error en TdmArticulos.obtenerInfoAlmacenArticulo. ", [&] {
            visibleUser(usuarioId);
            // A tail shared by the three subqueries of `stock`: each puts its own select before it
            // and its extra conditions after it. It is tied to the outer row `x`, so a balance is
            // worked out per company, branch, warehouse and article.
            const std::string k = R"(
                  from inventarios.inv_kardex k
                 where k.empresa_id = x.empresa_id and k.sucursal_id = x.sucursal_id and k.almacen_id = x.almacen_id
                   and k.articulo_id = x.articulo_id)";
            // Where no physical inventory was ever recorded, the count starts at 1899-01-01: the
            // opening balance finds no earlier movement and gives 0, and the stock is then entries
            // less exits.
            const std::string desde = "coalesce(x.ultimo_inventario, '1899-01-01')";
            // With a balance of 40 before the inventory date, entries of 15 and exits of 5 since,
            // `stock` is 50. Movements on the inventory date itself belong to the sums (>=) and
            // not to the opening balance (<), so none counts twice; those dated after today are
            // left out. An empty sum becomes 0, as a null would void the whole result. An
            // articuloId of 0 lists all articles. The filter takes its branch from $4, the fixed
            // 0, and its application from $5, "OV".
            return dataset(R"(
                select x.*, al.clave as clave_almacen, al.descripcion as descripcion_almacen,
                       su.nombre as nombre_sucursal,
                       coalesce((select k.existencia)" + k + " and k.fecha_movimiento < " + desde + R"(
                                  order by k.momento desc, k.idkdx desc limit 1), 0)
                       + coalesce((select sum(k.entrada))" + k + " and k.tipo = 'E' and k.fecha_movimiento >= " + desde + R"(
                                     and k.fecha_movimiento <= current_date), 0)
                       - coalesce((select sum(k.salida))" + k + " and k.tipo = 'S' and k.fecha_movimiento >= " + desde + R"(
                                     and k.fecha_movimiento <= current_date), 0) as stock
                  from inventarios.inv_articulos_existencias x
                  left join inventarios.inv_almacenes al
                    on al.empresa_id = x.empresa_id and al.sucursal_id = x.sucursal_id and al.almacen_id = x.almacen_id
                  left join sucursales su on su.sucursal_id = x.sucursal_id
                 where x.empresa_id = $1 and ($2 = 0 or x.articulo_id = $2) and )" +
                               security::userBranchFilter("x.sucursal_id",
                                                          {.sucursal = 4, .empresa = 1, .usuario = 3, .aplicacion = 5}) +
                               " order by x.sucursal_id, x.almacen_id, x.articulo_id",
                           empresaId, articuloId, usuarioId, 0, "OV");
        });
    }

private:
    // The key comes from the table's own sequence, so registrations running at once do not get the
    // same one, which a search for the highest key could not promise.
    int getNextId() { return int(db::nextSequence(db(), "inventarios.inv_articulos_articulo_id_seq")); }

    // The company's peso currency, created on its first registration; serialised so that two first
    // registrations make one row.
    int ObtenerIdPesos(int empresa_id) {
        // The lock is per company: for company 7 the hashed text is 'jx_monedas_tipo MXP 7', so
        // others are not held up, barring an equal hash. PostgreSQL frees it when the transaction
        // ends, which is why the caller must already have one open, as RegistraArticulo does;
        // outside a transaction it would be freed as soon as this statement finished.
        db().exec("select pg_advisory_xact_lock(hashtext('jx_monedas_tipo MXP ' || $1::text))", empresa_id);
        // Read after the lock, so a session that waited finds the row the first one committed.
        // With several MXP rows the lowest key wins, which keeps the answer stable between calls.
        auto id = db().value<std::optional<int>>(R"(
            select tipo_moneda_id from jx_monedas_tipo
             where empresa_id = $1 and clave = 'MXP'
             order by tipo_moneda_id
             limit 1)", empresa_id);
        if (id) return *id;
        // Part of the caller's transaction: if the registration is not committed, neither is this
        // currency.
        return db().value<int>(R"(
            insert into jx_monedas_tipo (clave, descripcion, empresa_id, estatus, momento)
            values ('MXP', 'PESOS', $1, 'AC', current_timestamp)
            returning tipo_moneda_id)", empresa_id);
    }

    // No supplier row: a new one, which counts as a change.
    bool HayActualizacionesPrecios(const DataSource& ds, size_t i) {
        // The first six parameters come from the list; the two dates follow as $7 and $8, in the
        // order kCotizacionCambiada names them.
        db::Params p = campos(ds, i, kPrecioProveedor);
        p.push_back(db::toParam(ds.cell(i, "fecha_cotizacion")));
        p.push_back(db::toParam(ds.cell(i, "vigencia_cotizacion")));
        // The order of the pieces matters: the select list, then the added date comparisons, then
        // the from and where. The final true makes an article new to the supplier get its first
        // history entry.
        return siNo(db(), kPrecioCambiado + kCotizacionCambiada + kFiltroProveedor, p, true);
    }

    // No supplier row: nothing changed.
    bool precioCambiado(const DataSource& ds, size_t i) {
        // Exactly six parameters for the six placeholders of this shorter statement. The false
        // keeps a supplier being added for the first time out of the history.
        return siNo(db(), kPrecioCambiado + kFiltroProveedor, campos(ds, i, kPrecioProveedor), false);
    }

    // Records the values now sent, not the ones being replaced; the earlier prices are found in
    // earlier entries, if there are any. It must be called inside the save's transaction, so that
    // no entry stays behind for a save that failed.
    void historial(const DataSource& ds, size_t i, int usuario_id, bool conFechaCompra) {
        db::Insert ins("inventarios.inv_articulos_historial_precios");
        for (const char* c : {"articulo_id", "proveedor_id", "empresa_id", "unidad_medida_id", "precio", "descuento",
                              "ult_precio_cotizado"})
            ins.value(c, ds.cell(i, c));
        // `momento` takes the date without the time, so several changes on one day carry equal
        // values and ObtenerHistorialPrecios, which sorts by it, does not define their order among
        // themselves.
        ins.value("usuario_id", usuario_id).expr("momento", "current_date");
        for (const char* c : {"fecha_cotizacion", "vigencia_cotizacion"}) ins.expr(c, kFecha, ds.cell(i, c));
        // GuardarArticulosXProveedor passes false, as it does not handle this date: a null goes in
        // and nullif leaves it null, and the column is not read from `ds`.
        ins.expr("fecha_preciocompra", kFecha, conFechaCompra ? ds.cell(i, "fecha_preciocompra") : Value())
            .exec(db());
    }

    // Takes the article as a Value so that it serves both the new integer key of RegistraArticulo
    // and the cell read in ModificaArticulo. It only adds rows, so an article that already has
    // units must be cleared first. No rows, no inserts.
    void insertaUnidades(const Value& articulo, const Dataset& unidades) {
        for (size_t i = 0; i < unidades->rowCount(); ++i)
            db().exec(R"(
                insert into inventarios.inv_articulos_unidades_compra
                       (articulo_id, unidad_compra_id, equivalencia_unidad_consumo)
                values ($1, $2, $3))",
                      articulo, unidades->cell(i, "unidad_compra_id"),
                      unidades->cell(i, "equivalencia_unidad_consumo"));
    }

    // Built from the same list that provides the parameters, so a field added to kCamposArticulo
    // enters the set clause and the values together and the two cannot drift apart.
    static std::string updateArticulo() {
        std::string set;
        // Starts at 1 because $1 is kept for the key in the where clause; the increment comes
        // before use, so the first field is $2. After sixteen fields `n` is 17, and tipo_moneda_id
        // gets $18.
        int n = 1;
        for (const auto& c : kCamposArticulo) set += c + " = $" + std::to_string(++n) + ", ";
        return "update inventarios.inv_articulos set " + set + "tipo_moneda_id = $" + std::to_string(n + 1) +
               ", momento = current_timestamp where articulo_id = $1";
    }
};

// The names given here are the ones clients call, so a changed spelling breaks them even where it
// looks irregular, as in Medidasxarticulo. The descriptors of each parameter say which table its
// key belongs to; for rows sent as a dataset they say it column by column.
void publishArticulos(rpc::Registry& r) {
    auto dsp = rpc::Provider::make(
        "dspArticulos", "select * from inventarios.inv_articulos where articulo_id = :articulo_id",
        "inventarios.inv_articulos");
    dsp->key({"articulo_id"});
    // Ties the provider's :articulo_id to a row of the article table, as the methods below do for
    // their own article parameters.
    dsp->params({to::row("articulo_id", "inventarios.inv_articulos", "articulo_id")});
    auto b = r.module<TdmArticulos>("TdmArticulos");
    b.provider(dsp)
        .method("RegistraArticulo", &TdmArticulos::RegistraArticulo,
                // A new article: its key is the server's.
                {to::rows("ds", {{"linea_id", "inventarios.inv_lineas", "linea_id"}, {"sublinea_id", "inventarios.inv_sublineas", "sublinea_id"}}),
                 to::rows("dsUMCompras", {{"unidad_compra_id", "unidades_medida", "unidad_medida_id"}})})
        .method("ModificaArticulo", &TdmArticulos::ModificaArticulo, {to::rows("ds", {{"articulo_id", "inventarios.inv_articulos", "articulo_id"}, {"linea_id", "inventarios.inv_lineas", "linea_id"}, {"sublinea_id", "inventarios.inv_sublineas", "sublinea_id"}}),
                 to::rows("dsUC", {{"unidad_compra_id", "unidades_medida", "unidad_medida_id"}})})
        .method("GeneraCodigoArticulo", &TdmArticulos::GeneraCodigoArticulo,
                {to::nothing("formula"), to::nothing("codigobarras"), to::nothing("tipolinea"), to::nothing("linea"),
                 to::nothing("sublinea"), to::nothing("cvearticulo")});
    // For a line and sub-line without articles max() is null and the suggestion is 1. It only
    // suggests: nothing is reserved, so two clients asking together can get the same key.
    catalogs::declare(b, {
        // The greatest key compared as text, then converted: after "9" comes 10 even when "10" exists.
        {"ObtenerClaveSugerida", {{to::company("empresa"), Arg::Integer}, {to::nothing("linea"), Arg::Integer}, {to::nothing("sublinea"), Arg::Integer}}, R"(
            select coalesce(max(clave)::integer, 0) + 1
              from inventarios.inv_articulos
             where empresa_id = $1 and linea_id = $2 and sublinea_id = $3)",
         answer::integer(1), "Error en TdmArticulos.ObtenerClaveSugerida "},
    });
    b.method("obtenerParametrosEmpresa", &TdmArticulos::obtenerParametrosEmpresa, {to::company("empresa_id"), to::nothing("modulo_id")});
    // The left join keeps a line whose type is missing, so such a line gives a null key, while an
    // unknown line gives no row.
    catalogs::declare(b, {
        {"obtenerTipoLinea", {{to::company("empresaID"), Arg::Integer}, {to::nothing("lineaID"), Arg::Integer}}, R"(
            select t.clave
              from inventarios.inv_lineas l
              left join inventarios.inv_tipos_linea t on t.tipo_linea_id = l.tipo_linea_id and t.empresa_id = l.empresa_id
             where l.empresa_id = $1 and l.linea_id = $2
             limit 1)",
         answer::text(""), "Error en TdmArticulos.obtenerTipoLinea. "},
    });
    // Suppliers are rows of `clientes`: each proveedor_id is checked as a cliente_id. In both
    // saves the key appears twice, in the rows and as the argument that drives the deletion, and
    // both are declared.
    b.method("GuardarProveedoresXArticulo", &TdmArticulos::GuardarProveedoresXArticulo,
             {to::rows("ds", {{"articulo_id", "inventarios.inv_articulos", "articulo_id"}, {"proveedor_id", "clientes", "cliente_id"}}), to::row("articulo_id", "inventarios.inv_articulos", "articulo_id"),
              to::company("empresa_id"), to::user("usuario_id")})
        .method("GuardarArticulosXProveedor", &TdmArticulos::GuardarArticulosXProveedor,
                {to::rows("ds", {{"articulo_id", "inventarios.inv_articulos", "articulo_id"}, {"proveedor_id", "clientes", "cliente_id"}}), to::row("proveedor_id", "clientes", "cliente_id"),
                 to::company("empresa_id"), to::user("usuario_id")})
        .method("CambioPrecio", &TdmArticulos::CambioPrecio, {to::rows("ds", {{"articulo_id", "inventarios.inv_articulos", "articulo_id"}, {"proveedor_id", "clientes", "cliente_id"}})});
    // ObtenerUltimaPrioridad answers the next free priority, not the last one used: a highest of 3
    // gives 4, and an article without suppliers gives 1. ExistePrecioUnidadProveedor looks for the
    // supplier row only, so it finds one whose price is null or 0 too.
    catalogs::declare(b, {
        // Across companies, as requisitions and quotations number their suppliers.
        {"ObtenerUltimaPrioridad", {{to::row("articulo", "inventarios.inv_articulos", "articulo_id"), Arg::Integer}},
         "select coalesce(max(prioridad), 0) + 1 from inventarios.inv_articulos_proveedores where articulo_id = $1",
         answer::integer(1), "Error en TdmArticulos.ObtenerUltimaPrioridad. "},
        {"ExistePrecioUnidadProveedor",
         {{to::row("articulo_id", "inventarios.inv_articulos", "articulo_id"), Arg::Integer}, {to::row("proveedor_id", "clientes", "cliente_id"), Arg::Integer}, {to::nothing("unidad_medida_id"), Arg::Integer}},
         R"(
            select 1 from inventarios.inv_articulos_proveedores
             where articulo_id = $1 and proveedor_id = $2 and unidad_medida_id = $3
             limit 1)",
         answer::found, "Error en TdmArticulos.ExistePrecioUnidadProveedor. "},
    });
    // Kept as a method because it answers a decimal number with a default of 0, read from the same
    // supplier row the preceding check looks for.
    b.method("ObtenerPrecioUnidadProveedor", &TdmArticulos::ObtenerPrecioUnidadProveedor,
             {to::row("articulo_id", "inventarios.inv_articulos", "articulo_id"), to::row("proveedor_id", "clientes", "cliente_id"), to::nothing("unidad_medida_id")});
    catalogs::declare(b, {
        {"ExisteClaveArticulo", {{to::company("empresa_id"), Arg::Integer}, {to::nothing("clave"), Arg::String}},
         "select 1 from inventarios.inv_articulos where empresa_id = $1 and clave = $2 limit 1",
         answer::found, "Error en TdmArticulos.ExisteClaveArticulo. "},
        {"ExisteCodigoArticulo", {{to::company("empresa_id"), Arg::Integer}, {to::nothing("codigo"), Arg::String}},
         "select 1 from inventarios.inv_articulos where empresa_id = $1 and codigo_articulo = $2 limit 1",
         answer::found, "Error en TdmArticulos.ExisteCodigoArticulo. "},
        {"CargarArticulos", {{to::company("empresa_id"), Arg::Integer}},
         kColumnasArticulo + R"(
              from inventarios.inv_articulos a)" + kLineasArticulo + R"(
             where a.empresa_id = $1
             order by a.codigo_articulo)",
         answer::rows, "Error en TdmArticulos.CargarArticulos. "},
        {"CargarArticulosXClasificacion",
         {{to::company("empresa_id"), Arg::Integer}, {to::nothing("tipoLineaID"), Arg::Integer}, {to::nothing("lineaID"), Arg::Integer},
          {to::nothing("sublineaID"), Arg::Integer}},
         kColumnasArticulo + R"(, l.tipo_linea_id
              from inventarios.inv_articulos a)" + kLineasArticulo + R"(
             where a.empresa_id = $1 and ($2 <= 0 or l.tipo_linea_id = $2) and ($3 <= 0 or a.linea_id = $3)
               and ($4 <= 0 or a.sublinea_id = $4)
             order by a.codigo_articulo)",
         answer::rows, "Error en TdmArticulos.CargarArticulosXClasificacion. "},
        // The partner does not restrict the list.
        {"CargarArticulosSocio", {{to::company("empresa_id"), Arg::Integer}, {to::nothing("socio_negocio_id"), Arg::Integer}}, R"(
            select a.*, l.descripcion as linea, s.descripcion as sublinea
              from inventarios.inv_articulos a
              left join inventarios.inv_lineas l on l.linea_id = a.linea_id and l.empresa_id = a.empresa_id
              left join inventarios.inv_sublineas s on s.sublinea_id = a.sublinea_id and s.empresa_id = a.empresa_id
             where a.empresa_id = $1
             order by a.codigo_articulo)",
         answer::rows, "Error en TdmArticulos.CargarArticulosSocio. "},
        // Substring matches, case included; the client's text keeps its wildcards.
        {"BuscarArticulos",
         {{to::company("empresa"), Arg::Integer}, {to::nothing("linea"), Arg::Integer}, {to::nothing("sublinea"), Arg::Integer}, {to::nothing("articulo"), Arg::String},
          {to::nothing("codigo"), Arg::String}, {to::nothing("descripcion"), Arg::String}},
         R"(
            select a.*, um.abreviatura, m.clave as moneda, 0::numeric(18,6) as cantidad
              from inventarios.inv_articulos a
              left join unidades_medida um on um.unidad_medida_id = a.unidad_med_consumo
              left join jx_monedas_tipo m on m.tipo_moneda_id = a.tipo_moneda_id
             where a.empresa_id = $1 and ($2 <= 0 or a.linea_id = $2) and ($3 <= 0 or a.sublinea_id = $3)
               and ($4 = '' or a.clave like '%' || $4 || '%')
               and ($5 = '' or a.codigo_articulo like '%' || $5 || '%')
               and ($6 = '' or a.descripcion like '%' || $6 || '%'))",
         answer::rows, "Error en TdmArticulos.BuscarArticulos "},
        {"ObtenerArticulosXProveedor", {{to::row("proveedor_id", "clientes", "cliente_id"), Arg::Integer}}, R"(
            select a.*, l.descripcion as linea, s.descripcion as sublinea
              from inventarios.inv_articulos a
              left join inventarios.inv_lineas l on l.linea_id = a.linea_id
              left join inventarios.inv_sublineas s on s.sublinea_id = a.sublinea_id
             where exists (select 1 from inventarios.inv_articulos_proveedores ap
                            where ap.articulo_id = a.articulo_id and ap.proveedor_id = $1))",
         answer::rows, "Error en TdmArticulos.ObtenerArticulosXProveedor. "},
        {"ObtenerProveedoresXArticulo", {{to::row("articulo_id", "inventarios.inv_articulos", "articulo_id"), Arg::Integer}, {to::company("empresa_id"), Arg::Integer}},
         "select ap.*, c.rfc, c.razon_social, " + catalogs::nombreCoalescidoRecortado("c") + R"(::varchar(240) as composite_name,
                   um.abreviatura, um.descripcion as um_descripcion
              from inventarios.inv_articulos_proveedores ap
              left join clientes c on c.cliente_id = ap.proveedor_id and c.empresa_id = ap.empresa_id
              left join unidades_medida um on um.unidad_medida_id = ap.unidad_medida_id
             where not ($1 > 0 and $2 > 0) or (ap.articulo_id = $1 and ap.empresa_id = $2)
             order by ap.prioridad)",
         answer::rows, "Error en TdmArticulos.ObtenerProveedoresXArticulo. "},
        {"ObtenerHistorialPrecios",
         {{to::row("articulo_id", "inventarios.inv_articulos", "articulo_id"), Arg::Integer}, {to::row("proveedor_id", "clientes", "cliente_id"), Arg::Integer}, {to::nothing("unidad_medida_id"), Arg::Integer}},
         R"(
            select h.articulo_id, h.proveedor_id, h.empresa_id, h.precio, h.fecha_preciocompra, h.descuento,
                   h.ult_precio_cotizado, h.fecha_cotizacion, h.vigencia_cotizacion, h.momento, c.rfc,
                   c.razon_social, u.nombre
              from inventarios.inv_articulos_historial_precios h
              left join clientes c on c.cliente_id = h.proveedor_id and c.empresa_id = h.empresa_id
              left join usuarios u on u.usuario_id = h.usuario_id
             where h.articulo_id = $1 and h.proveedor_id = $2 and h.unidad_medida_id = $3
             order by h.momento desc)",
         answer::rows, "Error en TdmArticulos.ObtenerHistorialPrecios. "},
        {"CargarArticulosUnidades", {{to::company("empresa_id"), Arg::Integer}}, R"(
            select uc.*, um.abreviatura, um.descripcion
              from inventarios.inv_articulos_unidades_compra uc
              join inventarios.inv_articulos a on a.articulo_id = uc.articulo_id
              left join unidades_medida um on um.unidad_medida_id = uc.unidad_compra_id
             where a.empresa_id = $1)",
         answer::rows, "Error en TdmArticulos.CargarArticulosUnidades. "},
        {"Medidasxarticulo", {{to::company("empresa_id"), Arg::Integer}, {to::row("articulo_id", "inventarios.inv_articulos", "articulo_id"), Arg::Integer}}, R"(
            select uc.*, um.abreviatura, um.descripcion
              from inventarios.inv_articulos_unidades_compra uc
              join inventarios.inv_articulos a on a.articulo_id = uc.articulo_id
              left join unidades_medida um on um.unidad_medida_id = uc.unidad_compra_id
             where a.empresa_id = $1 and uc.articulo_id = $2 and uc.estatus = 'AC')",
         answer::rows, "Error en TdmArticulos.Medidasxarticulo. "},
        {"ObtenerUMComprasActivas", {{to::row("articulo_id", "inventarios.inv_articulos", "articulo_id"), Arg::Integer}}, R"(
            select uc.*, um.descripcion, um.abreviatura
              from inventarios.inv_articulos_unidades_compra uc
              left join unidades_medida um on um.unidad_medida_id = uc.unidad_compra_id
             where uc.articulo_id = $1 and uc.estatus = 'AC')",
         answer::rows, "Error en TdmArticulos.ObtenerUMComprasActivas. "},
        {"obtenerUnidadesCompra", {{to::row("articuloId", "inventarios.inv_articulos", "articulo_id"), Arg::Integer}}, R"(
            select uc.unidad_compra_id, uc.equivalencia_unidad_consumo, uc.estatus, um.descripcion
              from inventarios.inv_articulos_unidades_compra uc
              left join unidades_medida um on um.unidad_medida_id = uc.unidad_compra_id
             where uc.articulo_id = $1)",
         answer::rows, "Error en TdmArticulos.obtenerUnidadesCompra. "},
        {"ObtenerUMComprasArticulos", {{to::company("empresa_id"), Arg::Integer}}, R"(
            select uc.unidad_compra_id, uc.equivalencia_unidad_consumo, um.descripcion, uc.estatus, a.articulo_id
              from inventarios.inv_articulos a
              left join inventarios.inv_articulos_unidades_compra uc on uc.articulo_id = a.articulo_id
              left join unidades_medida um on um.unidad_medida_id = uc.unidad_compra_id
             where a.empresa_id = $1)",
         answer::rows, "Error en TdmArticulos.ObtenerUMComprasArticulos. "},
        {"ObtenerUMComprasXArticulo", {{to::company("empresa_id"), Arg::Integer}, {to::row("articulo_id", "inventarios.inv_articulos", "articulo_id"), Arg::Integer}}, R"(
            select uc.unidad_compra_id, uc.equivalencia_unidad_consumo, um.descripcion, uc.estatus, a.articulo_id
              from inventarios.inv_articulos a
              left join inventarios.inv_articulos_unidades_compra uc on uc.articulo_id = a.articulo_id
              left join unidades_medida um on um.unidad_medida_id = uc.unidad_compra_id
             where a.empresa_id = $1 and a.articulo_id = $2)",
         answer::rows, "Error en TdmArticulos.ObtenerUMComprasXArticulo. "},
    });
    // ValidaUMCompra takes the unit before the article, so its descriptors must keep that order:
    // swapped, the unit's key would be checked as an article's.
    b.method("ValidarBajaArticulo", &TdmArticulos::ValidarBajaArticulo, {to::row("articulo", "inventarios.inv_articulos", "articulo_id")})
        .method("ValidaUMCompra", &TdmArticulos::ValidaUMCompra, {to::nothing("UMCompraID"), to::row("articuloID", "inventarios.inv_articulos", "articulo_id")})
        .method("obtenerInfoAlmacenArticulo", &TdmArticulos::obtenerInfoAlmacenArticulo,
                {to::company("empresaId"), to::row("articuloId", "inventarios.inv_articulos", "articulo_id"), to::user("usuarioId")});
}

}  // namespace zf::inventory
