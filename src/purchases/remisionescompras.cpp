// TdmRemisionesCompras: suppliers' delivery notes, their one-day cost validity and the list from which
// notes and invoices are related.
#include "core/cantidades.h"
#include "db/insert.h"
#include "organisation/bitacora.h"
#include "rpc/provider.h"
#include "rpc/registry.h"
#include "security/userbranchfilter.h"
#include "rpc/companyreach.h"

namespace zf::purchases {

namespace {

// Company $1, branch $2, user key $3, period $4..$5 by day, application $6.
constexpr const char* kRemisiones = R"(
    select r.remision_id, r.empresa_id, r.sucursal_id, r.remision, r.referencia, r.codigo, r.folio, r.tipo,
           r.fecha_entrega, r.proveedor_id, r.producto_id, r.subtotal, r.iva_producto, r.iva_flete,
           r.iva_flete_retenido, r.total, r.importe_producto, r.importe_flete, r.importe_otros, r.importe_ieps,
           r.descuento, r.litros as m3, r.litros, r.estatus,
           p.descripcion as proveedor_nombre, s.nombre as sucursal_nombre, e.descripcion as estatus_desc,
           pr.descripcion as producto_descripcion
      from remisiones_compras r
      left join proveedores p on p.empresa_id = r.empresa_id and p.proveedor_id = r.proveedor_id
      left join sucursales s on s.empresa_id = r.empresa_id and s.sucursal_id = r.sucursal_id
      left join estatus e on e.modulo_id = 'REM' and e.estatus_id = r.estatus
      left join productos pr on pr.empresa_id = r.empresa_id and pr.producto_id = r.producto_id
     where r.empresa_id = $1 and r.fecha_entrega between $4::date and $5::date
       and (($2 <> 0 and r.sucursal_id = $2)
            or ($2 = 0 and ($3 = 'SUPERUSER'
                            or r.sucursal_id in (select us.sucursal_id from usuarios_sucursales us
                                                   join usuarios u on u.usuario_id = us.usuario_id
                                                  where u.clave = $3 and us.empresa_id = $1 and us.aplicacion_id = $6))))
     order by r.remision_id)";

// Notes in "CAP" with the validated invoice of their reference and type, then validated invoices whose
// reference no note in force carries. Company $1, branch $2, user $3, application $4.
const std::string kRelacion = R"(
    select * from (
        select f.factura_id is not null as validar, coalesce(sf.nombre, '')::varchar as nombre_sucursal_factura,
               coalesce(sr.nombre, '')::varchar as nombre_sucursal_remision, f.factura_id, f.tipo as tipo_fac,
               f.referencia as referencia_fac, f.fecha_factura as fecha_fac, f.total as importe_fac,
               d1.litros as litros_fac, pf.descripcion as producto_fac,
               (case when f.factura_id is null then 'N' else 'S' end)::varchar(1) as relacionado,
               false as relacion_manual, false as tiene_obs, ''::varchar as "Observaciones", ''::varchar as obs_usuario,
               f.sucursal_id as sucursal_factura, r.sucursal_id as sucursal_remision, r.remision_id,
               r.referencia as referencia_rem, r.fecha_entrega as fecha_rem, r.total as importe_rem,
               r.litros as litros_rem, pr.descripcion as producto_rem, r.tipo as tipo_rem,
               (case when r.tipo = 'RP' then 'P' else 'S' end)::varchar(1) as tipofac, r.producto_id as "productoId"
          from remisiones_compras r
          left join facturas_compras f
            on f.empresa_id = r.empresa_id and f.referencia = r.referencia and f.estatus = 'VAL'
           and (case when f.tipo = 'FP' then 'RP' else 'RS' end) = r.tipo
          left join facturas_compras_det d1 on d1.factura_id = f.factura_id and d1.renglon = 1
          left join productos pf on pf.empresa_id = f.empresa_id and pf.producto_id = f.producto_id
          left join sucursales sf on sf.empresa_id = f.empresa_id and sf.sucursal_id = f.sucursal_id
          left join sucursales sr on sr.empresa_id = r.empresa_id and sr.sucursal_id = r.sucursal_id
          left join productos pr on pr.empresa_id = r.empresa_id and pr.producto_id = r.producto_id
         where r.empresa_id = $1 and r.estatus = 'CAP'
           and )" + security::userBranchFilter("r.sucursal_id", {.sucursal = 2, .empresa = 1, .usuario = 3, .aplicacion = 4}) +
                              R"(
        union all
        select false, coalesce(sf.nombre, '')::varchar, ''::varchar, f.factura_id, f.tipo, f.referencia,
               f.fecha_factura, f.total, d1.litros, pf.descripcion, 'N'::varchar(1), false, false, ''::varchar,
               ''::varchar, f.sucursal_id, null::integer, null::integer, null::varchar, null::date, null::numeric,
               null::numeric, null::varchar, (case when f.tipo = 'FP' then 'RP' else 'RS' end)::varchar,
               (case when f.tipo = 'FP' then 'P' else 'S' end)::varchar(1), d1.producto_id
          from facturas_compras f
          left join facturas_compras_det d1 on d1.factura_id = f.factura_id and d1.renglon = 1
          left join productos pf on pf.empresa_id = f.empresa_id and pf.producto_id = f.producto_id
          left join sucursales sf on sf.empresa_id = f.empresa_id and sf.sucursal_id = f.sucursal_id
         where f.empresa_id = $1 and f.estatus = 'VAL'
           and )" + security::userBranchFilter("f.sucursal_id", {.sucursal = 2, .empresa = 1, .usuario = 3, .aplicacion = 4}) +
                              R"(
           and not exists (select 1 from remisiones_compras n
                            where n.empresa_id = f.empresa_id and n.referencia = f.referencia
                              and coalesce(n.estatus, '') <> 'CAN')
    ) x
     order by fecha_fac, fecha_rem)";

// The place of a name here decides where its value goes in ActualizaRemision: position n is passed
// as parameter n + 3, after the note's key and the company. So position 0, sucursal_id, is $3,
// position 14, producto_id, is $17 and position 19, descuento, is $22. Inserting or moving a name
// shifts the parameters after it, so the list, the calls to cabecera and the update statement have
// to change together.
constexpr const char* kCabecera[] = {"sucursal_id",   "remision",    "referencia",         "codigo",
                                     "folio",         "tipo",        "fecha_entrega",      "proveedor_id",
                                     "subtotal",      "iva_producto", "iva_flete",         "iva_flete_retenido",
                                     "total",         "estatus",     "producto_id",        "importe_producto",
                                     "importe_flete", "importe_otros", "importe_ieps",     "descuento"};

// The one-day validity of the note at the product price, unless an active one covers its delivery date.
void insertaVigenciaDeRemision(db::Connection& c, int remision, const Value& precio, const Value& cuota,
                               const Value& flete, double iva) {
    // The row is built from the note as stored, so the header must already be inserted on this
    // connection. With a price of 20 and an iva of 16, costo_siva is 20, costo is 20 * 1.16 = 23.2
    // and monto_iva is 3.2; freight is kept in its own column and does not enter the cost. A price
    // that is null, zero or negative fails p.precio > 0 and adds no row, while a null quota or
    // freight becomes 0. The values fill the braces in the order in which they are listed after
    // the text.
    db::Insert("emb_vigencias")
        .expr("proveedor_id", "r.proveedor_id")
        .expr("producto_id", "r.producto_id")
        .expr("empresa_id", "r.empresa_id")
        .expr("sucursal_id", "r.sucursal_id")
        .expr("fecha_inicial", "r.fecha_entrega")
        .expr("fecha_final", "r.fecha_entrega")
        .expr("costo_siva", "p.precio")
        .expr("ieps", "p.cuota")
        .expr("flete", "p.flete")
        .expr("costo", "p.costo")
        .expr("iva", "p.iva")
        .expr("monto_iva", "p.costo - p.precio")
        .expr("estatus", "'AC'")
        .from(R"(remisiones_compras r,
           (select q.*, round(q.precio * (1 + q.iva / 100), 7) as costo
              from (select {}::numeric as precio, coalesce({}::numeric, 0) as cuota, coalesce({}::numeric, 0) as flete,
                           {}::numeric as iva) q) p
     where r.remision_id = {} and p.precio > 0
       and not exists (select 1 from emb_vigencias v
                        where v.proveedor_id = r.proveedor_id and v.producto_id = r.producto_id
                          and v.empresa_id = r.empresa_id and v.sucursal_id = r.sucursal_id and v.estatus = 'AC'
                          and r.fecha_entrega between v.fecha_inicial and v.fecha_final))",
              precio, cuota, flete, iva, remision)
        .exec(c);
}

}  // namespace

// The public methods run their bodies inside guarded, with a text that names the method. The three
// that change a note, CancelarRemision, RegistraRemision and ActualizaRemision, open one
// transaction and commit as their last step, so an error on the way leaves before the commit. The
// estatus column ties them together: "CAP" is what can be cancelled and related, "CAN" is what the
// duplicate test ignores.
class TdmRemisionesCompras final : public rpc::ServerModule {
public:
    using ServerModule::ServerModule;

    // Branch 0 stands for the branches the user reaches: all of them for the key SUPERUSER,
    // otherwise those listed for the user in usuarios_sucursales under the same company and
    // application. With another branch number the notes of that branch are returned and the user
    // key plays no part in the condition. Both dates are cast to days and both ends count, so the
    // same day given twice returns that day's deliveries. Cancelled notes are included, since no
    // status is tested.
    Dataset obtenerRemisionesCompras(int empresa, int sucursal, const std::string& usuario, const DateTime& fechaini,
                                     const DateTime& fechafin, const std::string& aplicacionId) {
        return guarded("Error en TdmRemisionesCompras.obtenerRemisionesCompras ", [&] {
            visibleUserKey(usuario);
            // The argument order is the parameter order of kRemisiones. The query gives the stored
            // litros under two names, m3 and litros; RegistraRemision and ActualizaRemision read
            // the header's m3 back into litros, so a row listed here keeps its volume when it is
            // saved.
            return dataset(kRemisiones, empresa, sucursal, usuario, fechaini, fechafin, aplicacionId);
        });
    }

    // A sequence value is not given back on rollback, so numbers can have gaps but two callers do
    // not receive the same one. RegistraRemision draws its own number through this method, so a
    // number fetched beforehand by a caller is not the one the note is stored under.
    int NextIdRemision() {
        return guarded("TdmRemisionesCompras.NextIdRemision ", [&] {
            return db().value<int>("select nextval('remisiones_compras_remision_id_seq')::integer");
        });
    }

    bool existeRemision(const std::string& referencia, int empresa, int proveedor) {
        return guarded("TdmRemisionesCompras.existeRemision", [&] {
            // A null status counts as in force: without the coalesce, null <> 'CAN' would be null
            // and the note would be overlooked. A cancelled note frees its reference, and the same
            // reference from another supplier or in another company is no duplicate.
            return db().value<bool>(R"(
                select exists (select 1 from remisiones_compras
                                where empresa_id = $2 and proveedor_id = $3 and referencia = $1
                                  and coalesce(estatus, '') <> 'CAN'))",
                                    referencia, empresa, proveedor);
        });
    }

    // Only a captured note: a related one would stay in force with its charge.
    void CancelarRemision(int remisionId) {
        guarded("TdmRemisionesCompras.CancelarRemision", [&] {
            db::Transaction tx(db());
            // The lock is taken while the status is read, so a concurrent cancel or update of the
            // note waits until this transaction ends and the test below cannot go stale. The
            // coalesce keeps two cases apart: an empty optional means that there is no such note,
            // while a note with a null status arrives as an empty text and is refused as not
            // captured.
            auto estatus = db().value<std::optional<std::string>>(
                "select coalesce(estatus, '') from remisiones_compras where remision_id = $1 for update", remisionId);
            const std::string id = std::to_string(remisionId);
            if (!estatus) throw Error("La remisión con ID " + id + " no existe.");
            if (*estatus != "CAP")
                throw Error("La remisión con ID " + id + " no está capturada (estatus " + *estatus +
                            "), no se puede cancelar.");
            // The status is the one thing changed: the note's lines and any row it added to
            // emb_vigencias stay. Once it is "CAN", existeRemision no longer counts the reference
            // and an invoice carrying it can appear again as unrelated in kRelacion.
            db().exec("update remisiones_compras set estatus = 'CAN' where remision_id = $1", remisionId);
            tx.commit();
        });
    }

    // Here the user is a numeric id, not the text key that obtenerRemisionesCompras takes. An
    // invoice of type "FP" pairs with a note of type "RP" and any other invoice type with "RS". A
    // note matched by two validated invoices comes out twice, once for each. Notes without an
    // invoice have a null fecha_fac, which an ascending sort puts last, so they close the list in
    // order of delivery date.
    Dataset ObtenerRelacionRemisionesFacturas(int empresa, int sucursal, int usuario, const std::string& aplicacionId) {
        return guarded("Error en TdmRemisionesCompras.ObtenerRelacionRemisionesFacturas ", [&] {
            visibleUser(usuario);
            return dataset(kRelacion, empresa, sucursal, usuario, aplicacionId);
        });
    }

    // An empty text is returned for a note that does not exist, for one that belongs to another
    // branch or company and for one whose status is null, so a caller cannot tell these cases
    // apart.
    std::string obtenerEstatusRemision(int empresaId, int sucursalId, int remisionId) {
        return guarded("TdmRemisionesCompras.obtenerEstatusRemision ", [&] {
            return db()
                .value<std::optional<std::string>>(R"(
                    select coalesce(estatus, '') from remisiones_compras
                     where empresa_id = $1 and sucursal_id = $2 and remision_id = $3)",
                                                   empresaId, sucursalId, remisionId)
                .value_or("");
        });
    }

    // A key that belongs to another company gives an empty dataset rather than an error. Cancelled
    // notes are returned as well, so the caller has to look at estatus itself.
    Dataset obtenerRemision(int empresaId, int remisionId) {
        return guarded("Error en TdmRemisionesCompras.obtenerRemision. ", [&] {
            return dataset("select * from remisiones_compras where empresa_id = $1 and remision_id = $2", empresaId,
                           remisionId);
        });
    }

    // The query sets no order, so a caller that needs the lines in sequence has to sort by
    // renglon; the detail of dspRemisionesCompras does so in its own text.
    Dataset obtenerRemisionDetalle(int empresaId, int remisionId) {
        return guarded("Error en TdmRemisionesCompras.obtenerRemisionDetalle. ", [&] {
            return dataset("select * from remisiones_compras_det where empresa_id = $1 and remision_id = $2",
                           empresaId, remisionId);
        });
    }

    // The steps depend on each other: the header is stored first because the validity is read from
    // it, the lines give the prices while they are written, and the validity comes last, under its
    // lock. The iva argument is a percentage that serves the validity alone; the taxes of the note
    // come from the dataset.
    void RegistraRemision(const Dataset& ds, const Dataset& dsdet, int usuario, double iva) {
        guarded("Error en TdmRemisionesCompras.RegistraRemision ", [&] {
            // One row is picked and used for all header reads, so a call stores one note even if
            // the dataset holds more rows.
            size_t h = currentRow(*ds);
            // The check stands before the transaction and before the number is drawn, so a refused
            // note writes nothing and uses up no value of the sequence.
            revisaRemision(*ds, h, dsdet.get());
            db::Transaction tx(db());
            int id = NextIdRemision();
            auto c = [&](const char* col) { return ds->cell(h, col); };
            // A remision_id sent in the dataset is ignored in favour of the new number. The
            // header's volume is read from the dataset column m3 and stored in litros without
            // conversion, while the m3 column is set to 0: a 31500 in m3 is stored as litros
            // 31500.
            db::Insert("remisiones_compras")
                .value("remision_id", id)
                .value("empresa_id", c("empresa_id"))
                .value("sucursal_id", c("sucursal_id"))
                .value("remision", c("remision"))
                .value("referencia", c("referencia"))
                .value("codigo", c("codigo"))
                .value("folio", c("folio"))
                .value("tipo", c("tipo"))
                .value("fecha_entrega", c("fecha_entrega"), "date")
                .value("proveedor_id", c("proveedor_id"))
                .value("subtotal", c("subtotal"))
                .value("iva_producto", c("iva_producto"))
                .value("iva_flete", c("iva_flete"))
                .value("iva_flete_retenido", c("iva_flete_retenido"))
                .value("total", c("total"))
                .value("estatus", c("estatus"))
                .value("producto_id", c("producto_id"))
                .value("importe_producto", c("importe_producto"))
                .value("importe_flete", c("importe_flete"))
                .value("importe_otros", c("importe_otros"))
                .value("importe_ieps", c("importe_ieps"))
                .value("descuento", c("descuento"))
                .expr("m3", "0")
                .value("litros", c("m3"))
                .exec(db());
            // These start at 0 so that a note without a product line reaches
            // insertaVigenciaDeRemision with price 0, which adds no validity.
            Value precio = 0, cuota = 0, flete = 0;
            for (size_t i = 0; dsdet && i < dsdet->rowCount(); ++i) {
                // The line number is the one the caller sent, unlike in ActualizaRemision, which
                // renumbers. Two lines with the same renglon would therefore reach the table with
                // the same number.
                insertaLinea(id, dsdet->cell(i, "renglon"), *dsdet, i);
                std::string tipo = dsdet->cell(i, "tipo_concepto").asString();
                // A "P" line supplies the price and the quota, an "F" line the freight. When a
                // type is repeated the last line wins: two "P" lines at 20 and 21 leave a price of
                // 21. Lines of other types are stored but have no part in the validity.
                if (tipo == "P") {
                    precio = dsdet->cell(i, "precio_unitario");
                    cuota = dsdet->cell(i, "cuota_ieps");
                } else if (tipo == "F") {
                    flete = dsdet->cell(i, "precio_unitario");
                }
            }
            // The entry goes in before the commit and carries the number drawn above, so the log
            // and the note appear together.
            organisation::registraBitacora(db(), {.empresa = ds->cell(h, "empresa_id").asInt(),
                                                  .usuario = usuario,
                                                  .documento = id,
                                                  .modulo = "REM",
                                                  .estatusActual = "CAP"});
            // Two notes of one branch at once would both find no validity and add two.
            db().exec("select pg_advisory_xact_lock(hashtext('emb_vigencias'), coalesce($1::integer, 0))",
                      cabecera(*ds, h, 0));
            // The advisory lock just taken lasts until the transaction ends, so a second
            // registration in the branch waits, and its search for an active validity then runs
            // after this one is committed. The lock key holds the branch number without the
            // company, so equal branch numbers of two companies also wait for each other. Calling
            // this before the lock would let both searches come back empty.
            insertaVigenciaDeRemision(db(), id, precio, cuota, flete, iva);
            tx.commit();
        });
    }

    // The validity rows are left as they are.
    void ActualizaRemision(const Dataset& ds, const Dataset& dsdet) {
        // The header is overwritten and the lines are replaced as a whole, so the caller has to
        // send all the lines it wants kept; a null dsdet leaves the note without any. The status
        // comes from the dataset too, and nothing is written to the log.
        guarded("Error en TdmRemisionesCompras.ActualizaRemision ", [&] {
            size_t h = currentRow(*ds);
            revisaRemision(*ds, h, dsdet.get());
            Value id = ds->cell(h, "remision_id"), empresa = ds->cell(h, "empresa_id");
            db::Transaction tx(db());
            // This is more than a courtesy message. The update below would quietly match no row
            // for a note of another company, but the delete of the lines goes by the note's key
            // alone, so ownership has to be settled first. The lock also makes a concurrent cancel
            // or update of the note wait.
            if (db().query("select 1 from remisiones_compras where remision_id = $1 and empresa_id = $2 for update", id,
                           empresa)
                    .rowCount() == 0)
                throw Error("La remisión con ID " + id.asString() + " no existe en la empresa " + empresa.asString() +
                            ".");
            // The company is part of the condition and not of the assignments, so a note cannot
            // move to another company. As in registration, litros is taken from the dataset's m3
            // and m3 is set to 0.
            db().exec(R"(
                update remisiones_compras
                   set sucursal_id = $3, remision = $4, referencia = $5, codigo = $6, folio = $7, tipo = $8,
                       fecha_entrega = $9::date, proveedor_id = $10, subtotal = $11, iva_producto = $12, iva_flete = $13,
                       iva_flete_retenido = $14, total = $15, estatus = $16, producto_id = $17, importe_producto = $18,
                       importe_flete = $19, importe_otros = $20, importe_ieps = $21, descuento = $22, m3 = 0,
                       litros = $23
                 where remision_id = $1 and empresa_id = $2)",
                      id, empresa, cabecera(*ds, h, 0), cabecera(*ds, h, 1), cabecera(*ds, h, 2), cabecera(*ds, h, 3),
                      cabecera(*ds, h, 4), cabecera(*ds, h, 5), cabecera(*ds, h, 6), cabecera(*ds, h, 7),
                      cabecera(*ds, h, 8), cabecera(*ds, h, 9), cabecera(*ds, h, 10), cabecera(*ds, h, 11),
                      cabecera(*ds, h, 12), cabecera(*ds, h, 13), cabecera(*ds, h, 14), cabecera(*ds, h, 15),
                      cabecera(*ds, h, 16), cabecera(*ds, h, 17), cabecera(*ds, h, 18), cabecera(*ds, h, 19),
                      ds->cell(h, "m3"));
            // The note is the company's, so its key alone finds all its lines.
            db().exec("delete from remisiones_compras_det where remision_id = $1", id);
            for (size_t i = 0; dsdet && i < dsdet->rowCount(); ++i)
                insertaLinea(id.asInt(), static_cast<int>(i + 1), *dsdet, i);
            tx.commit();
        });
    }

private:
    // A note's date, litres and amounts, before anything is written. `importe_otros` keeps any sign.
    static void revisaRemision(const DataSource& ds, size_t h, const DataSource* det) {
        // The result of deTabla is dereferenced directly, so both table names used here must be
        // known to cantidades. The header is checked for the row being saved, the lines for the
        // whole dataset.
        cantidades::revisaFila(ds, h, *cantidades::deTabla("remisiones_compras"));
        if (det) cantidades::revisaFilas(*det, *cantidades::deTabla("remisiones_compras_det"));
    }

    // n must lie between 0 and 19, the positions of kCabecera; the index is not tested.
    static Value cabecera(const DataSource& ds, size_t i, size_t n) { return ds.cell(i, kCabecera[n]); }

    // Lines as registration and update write them.
    void insertaLinea(int remision, const Value& renglon, const DataSource& d, size_t i) {
        // The line number is a parameter because the two callers number differently. Company and
        // branch come from the line's own row and are not copied from the header. The volume is
        // read from the line's litros column, whereas the header's is read from m3, so the two
        // datasets are not filled alike.
        auto c = [&](const char* col) { return d.cell(i, col); };
        db::Insert("remisiones_compras_det")
            .value("remision_id", remision)
            .value("renglon", renglon)
            .value("empresa_id", c("empresa_id"))
            .value("sucursal_id", c("sucursal_id"))
            .value("unidad", c("unidad"))
            .value("factura_concepto_id", c("factura_concepto_id"))
            .value("concepto_descripcion", c("concepto_descripcion"))
            .value("precio_unitario", c("precio_unitario"))
            .value("importe", c("importe"))
            .value("producto_id", c("producto_id"))
            .value("litros", c("litros"))
            .value("cuota_ieps", c("cuota_ieps"))
            .value("porcentaje_iva", c("porcentaje_iva"))
            .value("porcentaje_retencion", c("porcentaje_retencion"))
            .value("iva", c("iva"))
            .value("retencion", c("retencion"))
            .value("ieps", c("ieps"))
            .value("tipo_concepto", c("tipo_concepto"))
            .expr("m3", "0")
            .exec(db());
    }
};

void publishRemisionesCompras(rpc::Registry& r) {
    // The query needs key, company and branch to agree, so a note asked for under another branch
    // gives no row. The detail is tied to it through remision_id and returns the lines by renglon.
    auto edicion = rpc::Provider::make("dspRemisionesCompras", R"(
        select * from remisiones_compras
         where remision_id = :remision_id and empresa_id = :empresa_id and sucursal_id = :sucursal_id)",
                                       "remisiones_compras");
    edicion->key({"remision_id"}).detail(
        {.field = "qryRemisionComprasDetalle",
         .sql = "select * from remisiones_compras_det where remision_id = :remision_id order by renglon",
         .table = "remisiones_compras_det",
         .keys = {"remision_id", "renglon"}});
    edicion->params({to::row("remision_id", "remisiones_compras", "remision_id"), to::company("empresa_id"),
                     to::branch("sucursal_id")});
    // The argument names stand in the order of the C++ parameters, so a parameter added to or
    // moved in a method has to be changed here as well.
    r.module<TdmRemisionesCompras>("TdmRemisionesCompras")
        .method("obtenerRemisionesCompras", &TdmRemisionesCompras::obtenerRemisionesCompras,
                {to::company("empresa"), to::branch("sucursal"), to::user("usuario"), "fechaini", "fechafin", to::nothing("aplicacionId")})
        .method("NextIdRemision", &TdmRemisionesCompras::NextIdRemision)
        .method("existeRemision", &TdmRemisionesCompras::existeRemision, {to::nothing("referencia"), to::company("empresa"), to::nothing("proveedor")})
        .method("CancelarRemision", &TdmRemisionesCompras::CancelarRemision, {to::row("remisionId", "remisiones_compras", "remision_id")})
        .method("ObtenerRelacionRemisionesFacturas", &TdmRemisionesCompras::ObtenerRelacionRemisionesFacturas,
                {to::company("empresa"), to::branch("sucursal"), to::user("usuario"), to::nothing("aplicacionId")})
        .method("obtenerEstatusRemision", &TdmRemisionesCompras::obtenerEstatusRemision,
                {to::company("empresaId"), to::branch("sucursalId"), to::row("remisionId", "remisiones_compras", "remision_id")})
        .method("obtenerRemision", &TdmRemisionesCompras::obtenerRemision, {to::company("empresaId"), to::row("remisionId", "remisiones_compras", "remision_id")})
        .method("obtenerRemisionDetalle", &TdmRemisionesCompras::obtenerRemisionDetalle, {to::company("empresaId"), to::row("remisionId", "remisiones_compras", "remision_id")})
        .method("RegistraRemision", &TdmRemisionesCompras::RegistraRemision, {to::rows("ds", {{"remision_id", "remisiones_compras", "remision_id"}, {"sucursal_id", "sucursales", "sucursal_id"}, {"proveedor_id", "proveedores", "proveedor_id"}}), to::rows("dsdet", "remisiones_compras", "remision_id"), to::user("usuario"), "iva"})
        .method("ActualizaRemision", &TdmRemisionesCompras::ActualizaRemision, {to::rows("ds", {{"remision_id", "remisiones_compras", "remision_id"}, {"sucursal_id", "sucursales", "sucursal_id"}, {"proveedor_id", "proveedores", "proveedor_id"}}), to::rows("dsdet", "remisiones_compras", "remision_id")})
        .provider(edicion);
}

}  // namespace zf::purchases
