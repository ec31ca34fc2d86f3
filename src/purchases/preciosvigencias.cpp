// TdmPreciosVigencias: the supplier's fuel cost per branch and product over a date range.
#include "db/insert.h"
#include "organisation/bitacora.h"
#include "rpc/provider.h"
#include "rpc/registry.h"
#include "rpc/companyreach.h"

namespace zf::purchases {

namespace {

// The columns an updated period takes from the client's record, in the order of its statement below.
constexpr const char* kColumnas[] = {"proveedor_id", "producto_id", "empresa_id", "sucursal_id", "fecha_inicial",
                                     "fecha_final",  "costo_siva",  "ieps",       "flete",       "costo",
                                     "iva",          "monto_iva",   "estatus"};

// Rows the user may see: every company and branch for the key SUPERUSER, else the companies and the
// branches linked to the user for the application.
constexpr const char* kPreciosVigencias = R"(
    select v.*, u.ultima_fecha, case when v.fecha_final = u.ultima_fecha then v.fecha_final end as ultfec
      from emb_vigencias v
      cross join lateral (
          select max(m.fecha_final) as ultima_fecha from emb_vigencias m
           where m.empresa_id = v.empresa_id and m.sucursal_id = v.sucursal_id and m.proveedor_id = v.proveedor_id
             and m.producto_id = v.producto_id and m.estatus = 'AC') u
     where v.proveedor_id = $1 and v.producto_id = $2 and v.estatus = 'AC'
       and (v.fecha_inicial between $4::date and $5::date or v.fecha_final between $4::date and $5::date
            or $4::date between v.fecha_inicial and v.fecha_final or $5::date between v.fecha_inicial and v.fecha_final)
       and (exists (select 1 from usuarios su where su.usuario_id = $3 and su.clave = 'SUPERUSER')
            or (v.empresa_id in (select ue.empresa_id from usuarios_empresas ue
                                  where ue.usuario_id = $3 and ue.aplicacion_id = $6)
                and v.sucursal_id in (select us.sucursal_id from usuarios_sucursales us
                                       where us.usuario_id = $3 and us.empresa_id = v.empresa_id
                                         and us.aplicacion_id = $6)))
     order by v.fecha_inicial desc)";

}  // namespace

// Periods are rows of emb_vigencias: 'AC' is the state the reading methods look for, and
// cancelling sets 'BA' instead of deleting. The module keeps no data of its own between calls.
// Each writing method opens one transaction and writes its log rows inside it, so a change and its
// log entry are committed together.
class TdmPreciosVigencias final : public rpc::ServerModule {
public:
    using ServerModule::ServerModule;

    // The four date tests catch every overlap, including a period that encloses the range asked
    // for: 1 to 31 January is found for 10 to 20 January because the 10th lies between its ends.
    // ultima_fecha is the latest end among active periods of the same company, branch, supplier
    // and product, and it need not fall in the range. ultfec repeats it only on the row that ends
    // on that date and is null on the others, which marks the last period of the chain.
    Dataset obtenerPreciosVigencias(int proveedorId, int productoId, int usuarioId, const DateTime& fechaIni,
                                    const DateTime& fechaFin, const std::string& aplicacionId) {
        return guarded("Error en TdmPreciosVigencias.obtenerPreciosVigencias. ", [&] {
            // Comes before the query, because the user id then decides which companies and
            // branches are visible.
            visibleUser(usuarioId);
            return dataset(kPreciosVigencias, proveedorId, productoId, usuarioId, fechaIni, fechaFin, aplicacionId);
        });
    }

    void guardarVigencia(const Dataset& ds, int empresaId, int usuarioId, int proveedorId,
                         const std::string& estatusAnt, const std::string& estatusAct, const std::string& moduloId) {
        (void)proveedorId;
        guarded("TdmPreciosVigencias.guardarVigencia. ", [&] {
            db::Transaction tx(db());
            // A null dataset ends the loop before rowCount is called, so the method then commits
            // without writing.
            for (size_t i = 0; ds && i < ds->rowCount(); ++i) {
                // A row that already has a costo_id is a stored period and is passed over; only
                // new rows are inserted. Changes to stored ones go through actualizarVigencia.
                if (!ds->cell(i, "costo_id").isNull()) continue;
                // The id is drawn before the insert because the log row needs the same number.
                int id = nextVigenciaId();
                auto c = [&](const char* col) { return ds->cell(i, col); };
                // Dates and amounts carry their SQL type as third argument, matching the casts in
                // actualizarVigencia's statement. A column added here also belongs in kColumnas
                // and in that statement.
                db::Insert("emb_vigencias")
                    .value("costo_id", id)
                    .value("proveedor_id", c("proveedor_id"))
                    .value("producto_id", c("producto_id"))
                    .value("empresa_id", c("empresa_id"))
                    .value("sucursal_id", c("sucursal_id"))
                    .value("fecha_inicial", c("fecha_inicial"), "date")
                    .value("fecha_final", c("fecha_final"), "date")
                    .value("costo_siva", c("costo_siva"), "numeric")
                    .value("ieps", c("ieps"), "numeric")
                    .value("flete", c("flete"), "numeric")
                    .value("costo", c("costo"), "numeric")
                    .value("iva", c("iva"), "numeric")
                    .value("monto_iva", c("monto_iva"), "numeric")
                    .value("estatus", c("estatus"))
                    .exec(db());
                // User 0 saves without a log entry. The branch is passed as nullopt, so the entry
                // does not name it.
                if (usuarioId != 0) bitacora(moduloId, empresaId, std::nullopt, id, estatusAnt, estatusAct, usuarioId);
            }
            // One commit serves all rows: if the third of five fails, the first two are not kept
            // either.
            tx.commit();
        });
    }

    // Only a row of the company, and never moved to another one.
    void actualizarVigencia(const Dataset& ds, int empresaId, int usuarioId, int proveedorId,
                            const std::string& estatusAnt, const std::string& estatusAct, const std::string& moduloId) {
        (void)proveedorId;
        guarded("TdmPreciosVigencias.actualizarVigencia. ", [&] {
            // Only the dataset's current row is saved, however many it holds. ds must point to a
            // dataset, as it is dereferenced at once.
            size_t i = currentRow(*ds);
            int id = ds->cell(i, "costo_id").asInt();
            db::Transaction tx(db());
            // The lock holds the row until the commit, so a second edit of the same period waits.
            // Looking first also turns a missing row into a clear refusal, where the update alone
            // would simply change nothing.
            if (db().query("select 1 from emb_vigencias where costo_id = $1 and empresa_id = $2 for update", id,
                           empresaId)
                    .rowCount() == 0)
                throw Error("La vigencia " + std::to_string(id) + " no existe en la empresa " +
                            std::to_string(empresaId) + ".");
            // Index 2 of kColumnas is empresa_id. The null test has to come first, since it keeps
            // asInt from being called on a null cell.
            if (Value e = campo(*ds, i, 2); e.isNull() || e.asInt() != empresaId)
                throw Error("La vigencia " + std::to_string(id) + " no se puede pasar a otra empresa.");
            // Parameter $n takes kColumnas[n - 2], as $1 is the id: $8 is index 6, costo_siva, and
            // $14 is index 12, estatus. A column moved in the array but not here would put values
            // in the wrong fields. All thirteen columns are overwritten, so the record must be
            // complete; a null cell replaces the stored value.
            db().exec(R"(
                update emb_vigencias
                   set proveedor_id = $2, producto_id = $3, empresa_id = $4, sucursal_id = $5, fecha_inicial = $6::date,
                       fecha_final = $7::date, costo_siva = $8::numeric, ieps = $9::numeric, flete = $10::numeric,
                       costo = $11::numeric, iva = $12::numeric, monto_iva = $13::numeric, estatus = $14
                 where costo_id = $1)",
                      id, campo(*ds, i, 0), campo(*ds, i, 1), campo(*ds, i, 2), campo(*ds, i, 3), campo(*ds, i, 4),
                      campo(*ds, i, 5), campo(*ds, i, 6), campo(*ds, i, 7), campo(*ds, i, 8), campo(*ds, i, 9),
                      campo(*ds, i, 10), campo(*ds, i, 11), campo(*ds, i, 12));
            if (usuarioId != 0) bitacora(moduloId, empresaId, std::nullopt, id, estatusAnt, estatusAct, usuarioId);
            tx.commit();
        });
    }

    // A period meets the range when one of its ends lies in it or it encloses the range.
    bool ExisteVigencia(int empresaId, int sucursalId, int productoId, int proveedorId, const DateTime& fechaInicial,
                        const DateTime& fechaFinal, int vigencia_actual) {
        // vigencia_actual leaves the edited period out, so that it does not clash with itself; for
        // a new period pass an id that no row has. Both ends count: a period ending on 31 January
        // clashes with one starting that day, but not with one starting on 1 February. A stored 1
        // to 31 January against 10 to 20 January has neither end inside the range, and only the
        // last test finds it. Products with an id of 0 or less never clash.
        return guarded("Error en TdmPreciosVigencias.ExisteVigencia. ", [&] {
            return db().value<bool>(R"(
                select exists (
                    select 1 from emb_vigencias v
                     where v.empresa_id = $1 and v.sucursal_id = $2 and v.producto_id = $3 and v.proveedor_id = $4
                       and v.estatus = 'AC' and v.costo_id <> $7 and v.producto_id > 0
                       and (v.fecha_inicial between $5::date and $6::date or v.fecha_final between $5::date and $6::date
                            or (v.fecha_inicial < $5::date and v.fecha_final > $6::date))))",
                                    empresaId, sucursalId, productoId, proveedorId, fechaInicial, fechaFinal,
                                    vigencia_actual);
        });
    }

    Dataset UltimaVigencia(int empresaId, int sucursalID, int productoId, int proveedorId) {
        return guarded("Error en TdmPreciosVigencias.UltimaVigencia. ", [&] {
            // Returns every active period, not just one: the latest is the first row, and of two
            // ending on the same day the higher costo_id comes first. Without an active period the
            // dataset is empty.
            return dataset(R"(
                select fecha_final, costo_siva, flete, ieps from emb_vigencias
                 where empresa_id = $1 and sucursal_id = $2 and producto_id = $3 and proveedor_id = $4 and estatus = 'AC'
                 order by fecha_final desc, costo_id desc)",
                           empresaId, sucursalID, productoId, proveedorId);
        });
    }

    // The log row is written whether a row matched or not.
    void cancelarVigencia(int costo_id, int empresaId, int usuarioId, int sucursalId, int proveedorId, int productoId,
                          const std::string& modulo) {
        guarded("TdmPreciosVigencias.cancelarVigencia", [&] {
            db::Transaction tx(db());
            // All five ids must match for the row to change, so a costo_id paired with another
            // branch, supplier or product leaves the period as it was. Once in 'BA', it no longer
            // counts in ExisteVigencia, UltimaVigencia or the list.
            db().exec(R"(
                update emb_vigencias set estatus = 'BA'
                 where costo_id = $1 and empresa_id = $2 and sucursal_id = $3 and proveedor_id = $4 and producto_id = $5)",
                      costo_id, empresaId, sucursalId, proveedorId, productoId);
            // The branch is a parameter here, so the entry names it, unlike those of the two
            // saving methods.
            bitacora(modulo, empresaId, sucursalId, costo_id, "AC", "BA", usuarioId);
            tx.commit();
        });
    }

private:
    // A sequence hands each caller a different number, even when two save at once. It does not
    // step back on a rollback, so a failed save leaves a gap and ids must not be expected to run
    // without holes. The cast fits the bigint of nextval to int and fails beyond 2147483647.
    int nextVigenciaId() {
        return prefixed("TdmPreciosVigencias.nextVigenciaId. ", [&] {
            return db().value<int>("select nextval('emb_vigencias_costo_id_seq')::integer");
        });
    }

    // n must be from 0 to 12, as the array is read without a bounds check.
    static Value campo(const DataSource& ds, size_t i, size_t n) { return ds.cell(i, kColumnas[n]); }

    // Takes db() from the calling method, so the log row falls within the transaction that method
    // has open. sucursal may be nullopt when the caller does not name a branch.
    void bitacora(const std::string& modulo, int empresa, std::optional<int> sucursal, int documento,
                  const std::string& anterior, const std::string& actual, int usuario) {
        organisation::registraBitacora(db(), {.empresa = empresa,
                                              .usuario = usuario,
                                              .documento = documento,
                                              .sucursal = sucursal,
                                              .modulo = modulo,
                                              .estatusAnterior = anterior,
                                              .estatusActual = actual,
                                              .soloFecha = true});
    }
};

// Each parameter list follows the order and number of the C++ method's arguments, so a new or
// moved argument must be changed in both places.
void publishPreciosVigencias(rpc::Registry& r) {
    // This provider selects one period by its costo_id and names emb_vigencias as its table. It is
    // built apart from the chain below because its key and parameter are set first; the last call
    // then attaches it to the module.
    auto edicion = rpc::Provider::make("dspPreciosVigencias", "select * from emb_vigencias where costo_id = :costo_id",
                                       "emb_vigencias");
    edicion->key({"costo_id"}).params({to::row("costo_id", "emb_vigencias", "costo_id")});
    r.module<TdmPreciosVigencias>("TdmPreciosVigencias")
        .method("obtenerPreciosVigencias", &TdmPreciosVigencias::obtenerPreciosVigencias,
                {to::nothing("proveedorId"), to::nothing("productoId"), to::user("usuarioId"), "fechaIni", "fechaFin", to::nothing("aplicacionId")})
        .method("guardarVigencia", &TdmPreciosVigencias::guardarVigencia,
                {to::rows("ds", {{"costo_id", "emb_vigencias", "costo_id"}, {"sucursal_id", "sucursales", "sucursal_id"}, {"proveedor_id", "proveedores", "proveedor_id"}}), to::company("empresaId"), to::user("usuarioId"), to::row("proveedorId", "proveedores", "proveedor_id"), to::nothing("estatusAnt"), to::nothing("estatusAct"), to::nothing("moduloId")})
        .method("actualizarVigencia", &TdmPreciosVigencias::actualizarVigencia,
                {to::rows("ds", {{"costo_id", "emb_vigencias", "costo_id"}, {"sucursal_id", "sucursales", "sucursal_id"}, {"proveedor_id", "proveedores", "proveedor_id"}}), to::company("empresaId"), to::user("usuarioId"), to::row("proveedorId", "proveedores", "proveedor_id"), to::nothing("estatusAnt"), to::nothing("estatusAct"), to::nothing("moduloId")})
        .method("ExisteVigencia", &TdmPreciosVigencias::ExisteVigencia,
                {to::company("empresaId"), to::branch("sucursalId"), to::nothing("productoId"), to::nothing("proveedorId"), "fechaInicial", "fechaFinal",
                 to::nothing("vigencia_actual")})
        .method("UltimaVigencia", &TdmPreciosVigencias::UltimaVigencia,
                {to::company("empresaId"), to::branch("sucursalID"), to::nothing("productoId"), to::nothing("proveedorId")})
        .method("cancelarVigencia", &TdmPreciosVigencias::cancelarVigencia,
                {to::row("costo_id", "emb_vigencias", "costo_id"), to::company("empresaId"), to::user("usuarioId"), to::branch("sucursalId"), to::nothing("proveedorId"), to::nothing("productoId"), to::nothing("modulo")})
        .provider(edicion);
}

}  // namespace zf::purchases
