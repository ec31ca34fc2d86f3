// TdmFletesVigencias: the freight amount per branch as validity periods. The client closes the
// previous period itself with ActualizaVigencia.
#include "catalogs/catalogform.h"
#include "core/generalutils.h"
#include "organisation/bitacora.h"
#include "rpc/provider.h"
#include "rpc/registry.h"
#include "station/vigencia.h"
#include "rpc/companyreach.h"

namespace zf::station {

using catalogs::Arg;
namespace answer = catalogs::answer;

// Keeps freight amounts as dated periods for a company and branch, and answers which amount holds
// on a day. A new period takes its id from nextIdFletesVigencias, and RegistraVigencia then
// inserts the dataset rows carrying that id with status AC; ActualizaVigencia rewrites a period,
// and cancelarVigencia sets it to CA without deleting it. Each of these three writes its change
// and a log entry through RegistraBitacora in one transaction, so neither is kept without the
// other. publishFletesVigencias registers the methods and the remaining queries.
class TdmFletesVigencias final : public rpc::ServerModule {
public:
    using ServerModule::ServerModule;

    // The lowest id wins when several periods of the company cover the day.
    double obtenerFletesVigencias(int empresa, const DateTime& fecha) {
        // vigenteEl supplies the date condition for alias f and parameter $2, which is why fecha
        // must stay the second argument. With no amount found the answer is 0, which a caller
        // cannot tell from a period whose amount is 0.
        return db().value<std::optional<double>>(
                       "select f.importe::float8 from fletes_vigencias f where f.empresa_id = $1 and " +
                           vigenteEl("f", 2) + " order by f.flete_vigencia_id limit 1",
                       empresa, fecha.date())
            .value_or(0);
    }

    // Finds the active period that ends last and returns the day after it, the first day a
    // following period could start, with that period's amount in importe. Cancelled periods do not
    // count; between equal end dates the highest id wins.
    DateTime obtenerUltimaFechaVigencia(int empresa, int sucursal, double& importe) {
        db::Result r = db().query(R"(
            select fecha_final, importe::float8 from fletes_vigencias
             where empresa_id = $1 and sucursal_id = $2 and estatus = 'AC'
             order by fecha_final desc, flete_vigencia_id desc
             limit 1)", empresa, sucursal);
        // PostgreSQL sorts nulls first in descending order, so an active period without an end
        // date is the row read here. It gives the same answer as no period at all: an empty date
        // and amount 0.
        if (r.rowCount() == 0 || r.isNull(0, 0)) {
            importe = 0;
            return DateTime{};
        }
        importe = r.isNull(0, 1) ? 0 : r.get<double>(0, 1);
        // A last period ending on 31 January gives 1 February.
        return DateTime::fromDate(sumaDias(r.get<Date>(0, 0), 1));
    }

    void cancelarVigencia(int vigencia_id, int empresaId, int usuarioId, const DateTime& fini, const DateTime& ffin,
                          double importe) {
        // The dates and the amount passed in serve only the text of the log entry; the period
        // itself is found by id and company.
        logged("TdmFletesVigencias.cancelarVigencia", usuarioId, "TdmFletesVigencias.cancelarVigencia", [&] {
            db::Transaction tx(db());
            // No row updated means that the id does not exist in this company. The throw leaves
            // before the log entry and the commit.
            if (db().exec("update fletes_vigencias set estatus = 'CA' where flete_vigencia_id = $1 and empresa_id = $2",
                          vigencia_id, empresaId) == 0)
                throw Error(kErrorVigencia);
            // The entry says DEL although the row stays in the table with status CA.
            RegistraBitacora("VGF", empresaId, vigencia_id, "", "DEL", usuarioId,
                             textoVigencia(db(), "Vigencia del ", fini.date(), ffin.date(), ", Precio: ", importe));
            tx.commit();
        });
    }

    void RegistraVigencia(const Dataset& ds, int usuarioId, int vigenciaId) {
        guarded("TdmFletesVigencias.RegistraVigencia", [&] {
            db::Transaction tx(db());
            // Remembers the last row inserted, and stays empty when none was.
            std::optional<size_t> ultimo;
            // A null or empty dataset skips the loop, and the call then ends without an insert, a
            // log entry or an error.
            for (size_t i = 0; ds && i < ds->rowCount(); ++i) {
                const DataSource& d = *ds;
                // Only rows carrying the id given in vigenciaId are inserted; others, and rows
                // with a null id, are passed over.
                if (d.cell(i, "flete_vigencia_id").isNull() || d.cell(i, "flete_vigencia_id").asInt() != vigenciaId)
                    continue;
                db().exec(R"(
                    insert into fletes_vigencias (flete_vigencia_id, empresa_id, sucursal_id, fecha_inicial,
                                                  fecha_final, importe, estatus)
                    values ($1, $2::integer, $3::integer, $4::date, $5::date, $6::numeric, 'AC'))",
                          vigenciaId, d.cell(i, "empresa_id"), d.cell(i, "sucursal_id"), d.cell(i, "fecha_inicial"),
                          d.cell(i, "fecha_final"), d.cell(i, "importe"));
                ultimo = i;
            }
            // One entry is logged per call, not per row, with the company, dates and amount of the
            // last row inserted.
            if (ultimo) {
                const DataSource& d = *ds;
                RegistraBitacora("VGF", d.cell(*ultimo, "empresa_id").asInt(), vigenciaId, "", "INS", usuarioId,
                                 textoVigencia(db(), "Vigencia del ", d.cell(*ultimo, "fecha_inicial"),
                                               d.cell(*ultimo, "fecha_final"), ", Precio: ", d.cell(*ultimo, "importe")));
            }
            tx.commit();
        });
    }

    void ActualizaVigencia(const Dataset& ds, int usuarioId, const std::string& finiAnt, const std::string& ffinAnt,
                           const std::string& importeAnt) {
        guarded("TdmFletesVigencias.ActualizaVigencia", [&] {
            // Only the first row of the dataset is used, so an empty one has nothing to update and
            // is refused.
            if (!ds || ds->rowCount() == 0) throw Error("El conjunto de datos no tiene un renglón actual");
            const DataSource& d = *ds;
            int id = d.cell(0, "flete_vigencia_id").asInt();
            int empresa = d.cell(0, "empresa_id").asInt();
            db::Transaction tx(db());
            // Id and company find the period and are not changed themselves. The status is written
            // from the dataset too, unlike in RegistraVigencia, where it is fixed to AC.
            if (db().exec(R"(
                    update fletes_vigencias
                       set sucursal_id = $3::integer, fecha_inicial = $4::date, fecha_final = $5::date,
                           importe = $6::numeric, estatus = $7
                     where flete_vigencia_id = $1 and empresa_id = $2)",
                          id, empresa, d.cell(0, "sucursal_id"), d.cell(0, "fecha_inicial"), d.cell(0, "fecha_final"),
                          d.cell(0, "importe"), d.cell(0, "estatus")) == 0)
                throw Error(kErrorVigencia);
            // The previous dates and amount are the caller's texts, copied unformatted and not
            // read from the table; the new ones come from the dataset row through textoVigencia.
            RegistraBitacora("VGF", empresa, id, "", "UPD", usuarioId,
                             "ANTERIOR Vigencia del " + finiAnt + " al " + ffinAnt + ", Precio:" + importeAnt +
                                 " - ACTUAL " +
                                 textoVigencia(db(), "Vigencia del ", d.cell(0, "fecha_inicial"),
                                               d.cell(0, "fecha_final"), ", Precio: ", d.cell(0, "importe")));
            tx.commit();
        });
    }

    void RegistraBitacora(const std::string& modulo, int EmpresaId, int documentoId, const std::string& estatusAnterior,
                          const std::string& estatusActual, int usuarioId, const std::string& observaciones) {
        // The three writing methods call this inside their own transaction and on the same db(),
        // so the entry is committed or dropped with their change. It is also published as a method
        // of its own.
        guarded("TdmFletesVigencias.RegistraBitacora. ", [&] {
            organisation::registraBitacora(db(), {.empresa = EmpresaId,
                                                  .usuario = usuarioId,
                                                  .documento = documentoId,
                                                  .modulo = modulo,
                                                  .estatusAnterior = estatusAnterior,
                                                  .estatusActual = estatusActual,
                                                  .observaciones = observaciones});
        });
    }
};

void publishFletesVigencias(rpc::Registry& r) {
    auto dsp = rpc::Provider::make("dspFletesVigencias",
                                   "select * from fletes_vigencias where flete_vigencia_id = :flete_vigencia_id",
                                   "fletes_vigencias");
    dsp->key({"flete_vigencia_id"}).params({to::row("flete_vigencia_id", "fletes_vigencias", "flete_vigencia_id")});
    auto b = r.module<TdmFletesVigencias>("TdmFletesVigencias");
    b.provider(dsp).method("obtenerFletesVigencias", &TdmFletesVigencias::obtenerFletesVigencias, {to::company("empresa"), "fecha"});
    // In obtenerFletesVigenciasSucursal the rows come in any status, but ultima_fecha looks at
    // active periods only and is null when there are none. ExisteVigencia compares crosswise with
    // both ends included: against a stored period from the 10th to the 20th, a range from the 20th
    // to the 25th is found, since 10 <= 25 and 20 >= 20, while one from the 21st is not.
    // nextIdFletesVigencias uses up a sequence value at each call, so an id not used afterwards
    // leaves a gap.
    catalogs::declare(b, {
        {"obtenerFletesVigenciasSucursal", {{to::company("empresa"), Arg::Integer}, {to::branch("sucursal"), Arg::Integer}}, R"(
            select f.*, (select max(u.fecha_final) from fletes_vigencias u
                          where u.empresa_id = f.empresa_id and u.sucursal_id = f.sucursal_id and u.estatus = 'AC')
                        as ultima_fecha
              from fletes_vigencias f
             where f.empresa_id = $1 and f.sucursal_id = $2)", answer::rows, ""},
        {"nextIdFletesVigencias", {}, "select nextval('fletes_vigencias_flete_vigencia_id_seq')::integer",
         answer::integer(0), "TdmFletesVigencias.nextIdFletesVigencias"},
        // Any period, in any status, that shares a day with the range.
        {"ExisteVigencia",
         {{to::company("empresa"), Arg::Integer}, {to::branch("sucursal"), Arg::Integer}, {"fechaini", Arg::DateTime},
          {"fechafin", Arg::DateTime}},
         R"(
            select 1 from fletes_vigencias
             where empresa_id = $1 and sucursal_id = $2 and fecha_inicial <= $4::date and fecha_final >= $3::date
             limit 1)", answer::found, ""},
    });
    // importe is listed although the method only writes it: the descriptors follow the C++
    // parameters by position, reference parameters included.
    b.method("obtenerUltimaFechaVigencia", &TdmFletesVigencias::obtenerUltimaFechaVigencia,
             {to::company("empresa"), to::branch("sucursal"), "importe"})
        .method("cancelarVigencia", &TdmFletesVigencias::cancelarVigencia,
                {to::row("vigencia_id", "fletes_vigencias", "flete_vigencia_id"), to::company("empresaId"), to::user("usuarioId"), "fini", "ffin", "importe"})
        .method("RegistraVigencia", &TdmFletesVigencias::RegistraVigencia, {to::rows("ds", {{"flete_vigencia_id", "fletes_vigencias", "flete_vigencia_id"}, {"sucursal_id", "sucursales", "sucursal_id"}}), to::user("usuarioId"), to::row("vigenciaId", "fletes_vigencias", "flete_vigencia_id")})
        .method("ActualizaVigencia", &TdmFletesVigencias::ActualizaVigencia,
                {to::rows("ds", {{"flete_vigencia_id", "fletes_vigencias", "flete_vigencia_id"}, {"sucursal_id", "sucursales", "sucursal_id"}}), to::user("usuarioId"), to::nothing("finiAnt"), to::nothing("ffinAnt"), to::nothing("importeAnt")})
        .method("RegistraBitacora", &TdmFletesVigencias::RegistraBitacora,
                {to::nothing("modulo"), to::company("EmpresaId"), to::nothing("documentoId"), to::nothing("estatusAnterior"), to::nothing("estatusActual"), to::user("usuarioId"),
                 to::nothing("observaciones")});
}

}  // namespace zf::station
