// TdmSTiposCartera: the company's portfolio types and their configuration.
#include "catalogs/catalogform.h"
#include "db/connection.h"
#include "rpc/provider.h"
#include "rpc/registry.h"
#include "rpc/companyreach.h"

namespace zf::catalogs {

// Only the two writes need code here; the reads and the check for a repeated description are SQL
// entries in publishSTiposCartera.
class TdmSTiposCartera final : public rpc::ServerModule {
public:
    using ServerModule::ServerModule;

    // The dataset's current row is its first (docs/protocol.md); any further rows are not read.
    void InsertaTipoCartera(const Dataset& ds) {
        // The insert does not name tipo_cartera_id, so the table has to supply the id, and the
        // method does not return it.
        guarded("Error en TdmSTiposCartera.InsertaTipoCartera. ", [&] {
            requireColumnsOf(ds, "ds", "tipos_cartera");
            // Kept apart from the other cells because it is bound as an integer: a null clave
            // stays null and is not converted.
            Value clave = ds->cell(currentRow(*ds), "clave");
            db::Transaction tx(db());
            db().exec(R"(
                insert into tipos_cartera (clave, descripcion, estatus, empresa_id, cuenta_contable)
                values ($1, $2, $3, $4, $5))",
                      clave.isNull() ? Value() : Value(clave.asInt()), ds->cell(0, "descripcion"),
                      ds->cell(0, "estatus"), ds->cell(0, "empresa_id"),
                      ds->cell(0, "cuenta_contable"));
            tx.commit();
        });
    }

    // A type without its configuration row gets one: nothing else creates those rows.
    void GuardaConfiguracionTiposCartera(const Dataset& ds) {
        // All rows are saved or none: if the third of three names an unknown type, the exception
        // skips the commit and the first two are not kept either.
        guarded("Error en TdmSTiposCartera.GuardaConfiguracionTiposCartera. ", [&] {
            // descripcion and clave are what obtenerTiposCarteraConfig adds from the type, so its
            // answer can be sent back as it is. They are not written.
            requireColumnsOf(ds, "ds", "tipos_cartera_config", {"descripcion", "clave"});
            db::Transaction tx(db());
            for (size_t i = 0; i < ds->rowCount(); ++i) {
                Value tipoCartera = ds->cell(i, "tipo_cartera_id"), empresa = ds->cell(i, "empresa_id");
                Value tipo = ds->cell(i, "tipo");
                // A matched row counts even when tipo does not change, so a positive count means
                // the configuration exists and the insert is not needed.
                if (db().exec(R"(
                        update tipos_cartera_config set tipo = $3
                         where tipo_cartera_id = $1 and empresa_id = $2)", tipoCartera, empresa, tipo) > 0)
                    continue;
                // Selecting from tipos_cartera makes the insert depend on the type existing in
                // that company; otherwise no row is affected and the error is raised. The conflict
                // clause covers a configuration row that another session creates after the update
                // above found none. It updates instead of doing nothing, because doing nothing
                // would count 0 and report an existing type as missing.
                if (db().exec(R"(
                        insert into tipos_cartera_config (tipo_cartera_id, empresa_id, tipo)
                        select t.tipo_cartera_id, t.empresa_id, $3
                          from tipos_cartera t
                         where t.tipo_cartera_id = $1 and t.empresa_id = $2
                        on conflict (empresa_id, tipo_cartera_id) do update set tipo = excluded.tipo)",
                              tipoCartera, empresa, tipo) == 0)
                    throw Error("El tipo de cartera " + tipoCartera.asString() + " no existe en la empresa " +
                                empresa.asString());
            }
            tx.commit();
        });
    }
};

// GuardaConfiguracionTiposCartera ties its rows to tipos_cartera and not to the configuration
// table, as a type may not have a configuration row yet. In ExisteTipoCarteraDescripcion, id 5
// compares against the other types only, while 0 compares against all of the company's types.
void publishSTiposCartera(rpc::Registry& r) {
    auto dsp = rpc::Provider::make("dspTiposCartera", "select * from tipos_cartera where tipo_cartera_id = :tipo_cartera_id",
                                   "tipos_cartera");
    dsp->params({to::row("tipo_cartera_id", "tipos_cartera", "tipo_cartera_id")});
    dsp->key({"tipo_cartera_id"});
    r.module<TdmSTiposCartera>("TdmSTiposCartera")
        .closeSessionOnCreate()
        .provider(dsp)
        .described(describe({"obtenerTiposCartera", {{to::company("empresa_id"), Arg::Integer}},
                             "select * from tipos_cartera where empresa_id = $1 order by tipo_cartera_id",
                             answer::rows, "Error en TdmSTiposCartera.obtenerTiposCartera. "}))
        .method("InsertaTipoCartera", &TdmSTiposCartera::InsertaTipoCartera, {to::nothing("ds")})
        .described(describe({"obtenerTiposCarteraConfig", {{to::company("empresaId"), Arg::Integer}}, R"(
            select c.*, t.descripcion, t.clave
              from tipos_cartera_config c
              left join tipos_cartera t on t.tipo_cartera_id = c.tipo_cartera_id and t.empresa_id = c.empresa_id
             where c.empresa_id = $1
             order by c.tipo_cartera_id)", answer::rows, "Error en TdmSTiposCartera.obtenerTiposCarteraConfig. "}))
        .method("GuardaConfiguracionTiposCartera", &TdmSTiposCartera::GuardaConfiguracionTiposCartera,
                {to::rows("ds", "tipos_cartera", "tipo_cartera_id")})

        // Exact comparison, case included; the type itself is left out when its id is given.
        .described(describe({"ExisteTipoCarteraDescripcion",
                             {{to::company("empresaId"), Arg::Integer}, {to::nothing("TipoCarteraId"), Arg::Integer},
                              {to::nothing("descripcion"), Arg::String}},
                             R"(
            select 1 from tipos_cartera
             where empresa_id = $1 and descripcion = $3 and ($2 <= 0 or tipo_cartera_id <> $2))",
                             answer::found, "Error en TdmSTiposCartera.ExisteTipoCarteraDescripcion. "}));
}

}  // namespace zf::catalogs
