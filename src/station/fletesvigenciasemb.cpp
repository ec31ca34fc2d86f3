// TdmFletesVigenciasEMB: the shipment freight per branch and supplier as validity periods, with the
// mass generation for one supplier across branches.
#include "catalogs/catalogform.h"
#include "core/decimal.h"
#include "core/generalutils.h"
#include "organisation/bitacora.h"
#include "rpc/provider.h"
#include "rpc/registry.h"
#include "station/vigencia.h"
#include "rpc/companyreach.h"

namespace zf::station {

using catalogs::Arg;
namespace answer = catalogs::answer;

// Keeps shipment freight prices as dated rows of fletes_vigencias_emb, one series per company,
// branch and supplier. Single periods are added or edited from row 0 of a dataset, and their log
// entry is written inside the same transaction. For mass generation, obtenerBaseMasiva proposes
// one row per active branch; registraVigenciasMasivas takes the ticked rows back, closes the
// earlier period and inserts the new one. The period lookups declared in the publish function look
// at status 'AC', so moving a row to 'BA' takes it out of them.
class TdmFletesVigenciasEMB final : public rpc::ServerModule {
public:
    using ServerModule::ServerModule;

    // Inserts one period from row 0 and logs it under the ids the database returns, so the log
    // carries the generated flete_vigencia_id. A new period has no earlier status, which is why
    // 'AC' is given as both the previous and the current one.
    void registraVigencia(const Dataset& ds, int usuario_id) {
        guarded("Error en TdmFletesVigenciasEMB.registraVigencia. ", [&] {
            const DataSource& d = actual(ds);
            db::Transaction tx(db());
            db::Result r = db().query(R"(
                insert into fletes_vigencias_emb (empresa_id, sucursal_id, proveedor_id, fecha_inicial, fecha_final,
                                                  importe, estatus)
                values ($1::integer, $2::integer, $3::integer, $4::date, $5::date, $6::numeric, 'AC')
             returning flete_vigencia_id, empresa_id, sucursal_id)",
                                      d.cell(0, "empresa_id"), d.cell(0, "sucursal_id"), d.cell(0, "proveedor_id"),
                                      d.cell(0, "fecha_inicial"), d.cell(0, "fecha_final"), d.cell(0, "importe"));
            // The returning clause lists document, company, branch, while bitacora takes company,
            // branch, document; hence the column order 1, 2, 0. The commit comes after this call,
            // so the period and its log entry are stored together or not at all.
            bitacora(r.get<int32_t>(0, 1), r.get<int32_t>(0, 2), r.get<int32_t>(0, 0), usuario_id, "AC", "AC",
                     textoVigencia(db(), "NUEVA VIGENCIA DEL ", d.cell(0, "fecha_inicial"), d.cell(0, "fecha_final"),
                                   ", IMPORTE: ", d.cell(0, "importe")));
            tx.commit();
        });
    }

    // Rewrites dates, amount and status of one period and logs the old and new values in a single
    // text. Branch and supplier are not updated: a period stays in the series it was created in.
    void actualizaVigencia(const Dataset& ds, int usuario_id) {
        guarded("Error en TdmFletesVigenciasEMB.actualizaVigencia. ", [&] {
            const DataSource& d = actual(ds);
            int id = d.cell(0, "flete_vigencia_id").asInt();
            int empresa = d.cell(0, "empresa_id").asInt();
            db::Transaction tx(db());
            // The old values must be read before the update, since the log text needs them. "for
            // update" holds the row until the commit, so no other edit can slip in between and
            // make the logged "before" values stale.
            db::Result antes = db().query(R"(
                select sucursal_id, fecha_inicial, fecha_final, importe, coalesce(estatus, '')
                  from fletes_vigencias_emb where flete_vigencia_id = $1 and empresa_id = $2 for update)", id, empresa);
            // An unknown id and an id of another company end in the same error. The update below
            // can filter by id alone because this query has already matched the company.
            if (antes.rowCount() == 0) throw Error(kErrorVigencia);
            db().exec(R"(
                update fletes_vigencias_emb
                   set fecha_inicial = $2::date, fecha_final = $3::date, importe = $4::numeric, estatus = $5
                 where flete_vigencia_id = $1)",
                      id, d.cell(0, "fecha_inicial"), d.cell(0, "fecha_final"), d.cell(0, "importe"),
                      d.cell(0, "estatus"));
            // Built from the values saved in `antes`; by now the table itself holds the new ones.
            // The branch for the log also comes from `antes`, not from the dataset.
            std::string anterior = textoVigencia(db(), "ANTERIOR VIGENCIA DEL ", antes.cell(0, 1), antes.cell(0, 2),
                                                 ", IMPORTE: ", antes.cell(0, 3));
            std::string nueva = textoVigencia(db(), "ACTUAL VIGENCIA DEL ", d.cell(0, "fecha_inicial"),
                                              d.cell(0, "fecha_final"), ", IMPORTE: ", d.cell(0, "importe"));
            bitacora(empresa, antes.get<int32_t>(0, 0), id, usuario_id, antes.get<std::string>(0, 4),
                     d.cell(0, "estatus").asString(), anterior + " - " + nueva);
            tx.commit();
        });
    }

    // Rows of the base read back: the new days in the server's short date form, strictly.
    void registraVigenciasMasivas(const Dataset& ds, int empresa_id, int proveedor_id) {
        // Creates the new periods of one supplier for the ticked branches in a single transaction.
        // An unreadable date or a failing row throws out of the loop before the commit, so no
        // branch is left changed while others are not.
        guarded("TdmFletesVigenciasEMB.registraVigenciasMasivas", [&] {
            // The list matches the columns that obtenerBaseMasiva returns. A column added to that
            // query has to be added here as well, because its rows come back through this check.
            requireKnownColumns(ds, "ds", {"seleccionado", "clave", "estacion", "sucursal_id", "estado", "municipio",
                                           "flete_vigencia_id", "ultimafecha_inicial", "ultimafecha_final",
                                           "fechavalida", "fecha_inicialnva", "fecha_finalnva", "preciovta"});
            db::Transaction tx(db());
            // A null dataset runs no iteration and commits an empty transaction instead of raising
            // an error.
            for (size_t i = 0; ds && i < ds->rowCount(); ++i) {
                const DataSource& d = *ds;
                if (d.cell(i, "seleccionado").asString() != "S") continue;
                const Value precio = d.cell(i, "preciovta");
                // Ticked rows without a price, or with zero or less, are passed over silently. The
                // price is compared as Decimal and later sent as numeric, so it does not go
                // through a floating-point value here.
                if (precio.isNull() || Decimal::parse(precio.asString()) <= Decimal()) continue;
                // obtenerBaseMasiva writes these two dates as DD/MM/YYYY text, so 5 March 2024
                // arrives as 05/03/2024. They must be parsed in that form; reading them month
                // first would give 3 May.
                Date inicio = leeFechaCorta(d.cell(i, "fecha_inicialnva").asString());
                Date fin = leeFechaCorta(d.cell(i, "fecha_finalnva").asString());
                int sucursal = d.cell(i, "sucursal_id").asInt();
                Value anterior = d.cell(i, "flete_vigencia_id");
                // obtenerBaseMasiva gives 0 when the branch has no matching period, so null and 0
                // both mean there is nothing to close. Otherwise the earlier period is passed on
                // with the day before the new start: a new period from 15 March gives 14 March,
                // leaving neither gap nor overlap. This goes before the insert of the new period.
                if (!anterior.isNull() && anterior.asInt() != 0)
                    cierraPeriodo(db(), kVigenciaFletesEmb, anterior.asInt(), {empresa_id, sucursal, proveedor_id},
                                  sumaDias(inicio, -1), &inicio);
                db().exec(R"(
                    insert into fletes_vigencias_emb (empresa_id, sucursal_id, proveedor_id, fecha_inicial,
                                                      fecha_final, importe, estatus)
                    values ($1, $2, $3, $4, $5, $6::numeric, 'AC'))",
                          empresa_id, sucursal, proveedor_id, inicio, fin, d.cell(i, "preciovta"));
            }
            tx.commit();
        });
    }

    // Only a company linked to the session's user (any for the superuser).
    void cancelaVigencia(int flete_vigencia_id) {
        // The permission test sits inside the update, so check and change are one statement. Zero
        // affected rows means either an unknown id or a company outside the user's reach, and both
        // give the same error. The row is kept with status 'BA', not deleted.
        guarded("TdmFletesVigenciasEMB.cancelaVigencia", [&] {
            if (db().exec(R"(
                    update fletes_vigencias_emb set estatus = 'BA'
                     where flete_vigencia_id = $1
                       and ($2 or empresa_id in (select ue.empresa_id from usuarios_empresas ue where ue.usuario_id = $3)))",
                          flete_vigencia_id, session().superuser, session().usuarioId) == 0)
                throw Error(kErrorVigencia);
        });
    }

private:
    // Callers read row 0 of the returned dataset, so this check is what makes their cell(0, ...)
    // calls valid. Null and empty datasets are rejected with the same message.
    static const DataSource& actual(const Dataset& ds) {
        if (!ds || ds->rowCount() == 0) throw Error("El conjunto de datos no tiene un renglón actual");
        return *ds;
    }

    // Writes the log entry on the caller's connection and therefore within its open transaction.
    // Call it before the commit.
    void bitacora(int empresa, int sucursal, int documento, int usuario, const std::string& anterior,
                  const std::string& actual, const std::string& observaciones) {
        try {
            organisation::registraBitacora(db(), {.empresa = empresa,
                                                  .usuario = usuario,
                                                  .documento = documento,
                                                  .sucursal = sucursal,
                                                  .modulo = "VFE",
                                                  .estatusAnterior = anterior,
                                                  .estatusActual = actual,
                                                  .observaciones = observaciones});
        } catch (const std::exception& e) {
            // Rethrowing keeps the failure visible to the caller, which then never reaches its
            // commit; the added prefix shows that the log step failed and not the insert or
            // update.
            throw Error(std::string("TdmFletesVigenciasEMB.RegistraBitacora. ") + e.what());
        }
    }
};

// Registers two dataset providers, the SQL lookups and the four methods of the class. The order of
// the argument descriptions has to follow the order of the C++ parameters or the $n of the query.
void publishFletesVigenciasEMB(rpc::Registry& r) {
    auto edicion = rpc::Provider::make("VigenciasFletesEMB",
                                       "select * from fletes_vigencias_emb where flete_vigencia_id = :flete_vigencia_id",
                                       "fletes_vigencias_emb");
    edicion->key({"flete_vigencia_id"}).params({to::row("flete_vigencia_id", "fletes_vigencias_emb", "flete_vigencia_id")});
    // Every row of the companies the session's user is linked to; read only, since a delta could not
    // be held to those companies.
    auto base = rpc::Provider::make("dspBaseMasiva", R"(
        select * from fletes_vigencias_emb
         where :usuario_sesion = 0
            or empresa_id in (select ue.empresa_id from usuarios_empresas ue where ue.usuario_id = :usuario_sesion))",
                                    "fletes_vigencias_emb");
    base->key({"flete_vigencia_id"}).sessionUser("usuario_sesion").readOnly().params({to::nothing("usuario_sesion")});

    // The latest end of the active periods of the company, branch and supplier.
    const std::string ultima = R"((
        select max(m.fecha_final) from fletes_vigencias_emb m
         where m.empresa_id = $1 and m.sucursal_id = $2 and m.proveedor_id = $3 and m.estatus = 'AC'))";
    // Left open after its conditions so that a lookup can append more. It shares $1 to $3 with
    // `ultima`, so joining the two needs no further parameters, and the aliases f and m keep the
    // inner and outer table apart. With periods ending 31/01, 28/02 and 31/03,
    // UltimaVigenciaProveedor returns the one of 31/03, and PenultimaVigenciaProveedor returns
    // 28/02 first, then 31/01. Without active periods the maximum is null and both return no rows.
    const std::string activas = R"(
        select f.* from fletes_vigencias_emb f
         where f.empresa_id = $1 and f.sucursal_id = $2 and f.proveedor_id = $3 and f.estatus = 'AC')";

    auto b = r.module<TdmFletesVigenciasEMB>("TdmFletesVigenciasEMB");
    b.provider(edicion).provider(base);
    // Finds active periods whose first or last day falls in the requested range, both limits
    // included: for 1 to 31 March, a period from 20 February to 5 March matches by its end.
    // ultima_fecha ignores the range and gives the latest active end of that branch and supplier.
    // The left join keeps a period whose supplier row is missing, and the _1 names avoid clashes
    // with the columns of f.*.
    catalogs::declare(b, {
        {"obtenerFletesEMBVigencias",
         {{to::company("empresa_id"), Arg::Integer}, {to::nothing("proveedor_id"), Arg::Integer}, {"fechaIni", Arg::DateTime},
          {"fechaFin", Arg::DateTime}},
         R"(
            select f.*, pr.proveedor_id as proveedor_id_1, pr.clave, pr.empresa_id as empresa_id_1, pr.descripcion,
                   pr.rfc, pr.dias_credito, pr.estatus as estatus_1, pr.razon_social, pr.calle, pr.num_ext,
                   pr.num_int, pr.colonia, pr.cp, pr.ciudad_id, pr.entidad_federativa_id, pr.pais_id,
                   pr.desglosa_impuestos, pr.cuenta_contable_id,
                   (select max(u.fecha_final) from fletes_vigencias_emb u
                     where u.empresa_id = f.empresa_id and u.sucursal_id = f.sucursal_id
                       and u.proveedor_id = f.proveedor_id and u.estatus = 'AC') as ultima_fecha
              from fletes_vigencias_emb f
              left join proveedores pr on pr.proveedor_id = f.proveedor_id and pr.empresa_id = f.empresa_id
             where f.empresa_id = $1 and f.proveedor_id = $2 and f.estatus = 'AC'
               and (f.fecha_inicial between $3::date and $4::date or f.fecha_final between $3::date and $4::date)
             order by f.sucursal_id, f.fecha_inicial)", answer::rows, "Error en TdmFletesVigenciasEMB.obtenerFletesEMBVigencias. "},
    });
    b.method("registraVigencia", &TdmFletesVigenciasEMB::registraVigencia, {to::rows("ds", {{"flete_vigencia_id", "fletes_vigencias_emb", "flete_vigencia_id"}, {"sucursal_id", "sucursales", "sucursal_id"}, {"proveedor_id", "proveedores", "proveedor_id"}}), to::nothing("usuario_id")})
        .method("actualizaVigencia", &TdmFletesVigenciasEMB::actualizaVigencia, {to::rows("ds", {{"flete_vigencia_id", "fletes_vigencias_emb", "flete_vigencia_id"}, {"sucursal_id", "sucursales", "sucursal_id"}, {"proveedor_id", "proveedores", "proveedor_id"}}), to::nothing("usuario_id")});
    // In obtenerBaseMasiva the lateral join yields at most one period per branch, so a branch
    // never appears twice. fechavalida is 'S' when there is no such period or when the new start
    // is later than its start. Against an existing 1 to 31 March, a new start of 15 March gives
    // 'S' and 1 March gives 'N', since closing on the day before would put the end ahead of the
    // start.
    catalogs::declare(b, {
        {"UltimaVigenciaProveedor",
         {{to::company("empresa_id"), Arg::Integer}, {to::branch("sucursal_id"), Arg::Integer}, {to::nothing("proveedor_id"), Arg::Integer}},
         activas + " and f.fecha_final = " + ultima + " order by f.flete_vigencia_id", answer::rows,
         "Error en TdmFletesVigenciasEMB.UltimaVigenciaProveedor. "},
        {"PenultimaVigenciaProveedor",
         {{to::company("empresa_id"), Arg::Integer}, {to::branch("sucursal_id"), Arg::Integer}, {to::nothing("proveedor_id"), Arg::Integer}},
         activas + " and f.fecha_final < " + ultima + " order by f.fecha_final desc, f.flete_vigencia_id desc",
         answer::rows, "Error en TdmFletesVigenciasEMB.PenultimaVigenciaProveedor. "},
        {"obtenerProveedoresMasivos", {{to::company("empresa_id"), Arg::Integer}}, R"(
            select 0 as seleccionado, proveedor_id, 0.00::numeric(15,2) as preciocap
              from proveedores where empresa_id = $1 order by proveedor_id)", answer::rows,
         "Error en TdmFletesVigenciasEMB.obtenerProveedoresMasivos. "},
        // Of several periods matching a branch, the one that starts last.
        {"obtenerBaseMasiva",
         {{to::company("empresa_id"), Arg::Integer}, {to::nothing("proveedor_id"), Arg::Integer}, {"fecha_ini", Arg::DateTime},
          {"fecha_fin", Arg::DateTime}, {"importe", Arg::Double}},
         R"(
            select 'N'::varchar(1) as seleccionado, s.clave, s.nombre as estacion, s.sucursal_id,
                   e.nombre as estado, m.nombre as municipio, coalesce(f.flete_vigencia_id, 0) as flete_vigencia_id,
                   f.fecha_inicial as ultimafecha_inicial, f.fecha_final as ultimafecha_final,
                   case when f.flete_vigencia_id is null or $3::date > f.fecha_inicial then 'S' else 'N' end::varchar(1)
                       as fechavalida,
                   to_char($3::date, 'DD/MM/YYYY')::varchar(10) as fecha_inicialnva,
                   to_char($4::date, 'DD/MM/YYYY')::varchar(10) as fecha_finalnva, $5::float8 as preciovta
              from sucursales s
              left join municipios m on m.municipio_id = s.municipio_id
                                    and m.entidad_federativa_id = s.entidad_federativa_id
                                    and m.pais_id = coalesce(s.pais_id, 1)
              left join entidades_federativas e on e.entidad_federativa_id = s.entidad_federativa_id
                                               and e.pais_id = coalesce(s.pais_id, 1)
              left join lateral (
                  select v.flete_vigencia_id, v.fecha_inicial, v.fecha_final from fletes_vigencias_emb v
                   where v.empresa_id = s.empresa_id and v.sucursal_id = s.sucursal_id and v.proveedor_id = $2
                     and v.estatus = 'AC'
                     and ($3::date between v.fecha_inicial and v.fecha_final
                          or $4::date between v.fecha_inicial and v.fecha_final)
                   order by v.fecha_inicial desc, v.flete_vigencia_id desc
                   limit 1) f on true
             where s.empresa_id = $1 and s.estatus = 'AC'
             order by s.nombre)", answer::rows, "Error en TdmFletesVigenciasEMB.obtenerBaseMasiva. "},
    });
    // The rows of obtenerBaseMasiva return here after the user has ticked them. Company and
    // supplier are separate arguments because those rows do not carry them.
    b.method("registraVigenciasMasivas", &TdmFletesVigenciasEMB::registraVigenciasMasivas,
             {to::rows("ds", {{"flete_vigencia_id", "fletes_vigencias_emb", "flete_vigencia_id"}, {"sucursal_id", "sucursales", "sucursal_id"}}), to::company("empresa_id"), to::row("proveedor_id", "proveedores", "proveedor_id")})
        .method("cancelaVigencia", &TdmFletesVigenciasEMB::cancelaVigencia, {to::row("flete_vigencia_id", "fletes_vigencias_emb", "flete_vigencia_id")});
}

}  // namespace zf::station
