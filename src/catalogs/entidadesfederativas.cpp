// TdmEntidadesFederativas: the federal states, whose additions and renames are logged.
#include "catalogs/catalogform.h"
#include "catalogs/geografico.h"
#include "rpc/provider.h"
#include "rpc/registry.h"

namespace zf::catalogs {

// Each write runs in its own transaction, so that the change to a state and the record of it are
// stored together or not at all.
class TdmEntidadesFederativas final : public rpc::ServerModule {
public:
    using ServerModule::ServerModule;

    void AgregarEntidadFederativas(int UsuarioID, int EntidadID, const std::string& entidad) {
        guarded("Error en TdmEntidadesFederativas.AgregarEntidadFederativas ", [&] {
            db::Transaction tx(db());
            // The helper takes a list of id and name pairs; here it gets just one. It works on the
            // same connection as the transaction, so its work becomes permanent only with the
            // commit below.
            agregarEntidades(db(), {{EntidadID, entidad}}, UsuarioID);
            tx.commit();
        });
    }

    // A state that does not exist is not renamed, and nothing is logged for it.
    void ActualizarEntidadFederativas(int UsuarioID, int EntidadID, const std::string& entidad) {
        guarded("TdmEntidadesFederativas.ActualizarEntidadFederativas ", [&] {
            db::Transaction tx(db());
            // The row is locked until the transaction ends, so no other rename can slip in between
            // reading the old name and replacing it. A null name is read as an empty text.
            auto anterior = db().query(R"(
                select coalesce(nombre, '') from entidades_federativas
                 where entidad_federativa_id = $1 and pais_id = 1
                   for update)",
                                       EntidadID);
            // Leaving without a commit is harmless here, since nothing has been written yet.
            if (anterior.rowCount() == 0) return;
            db().exec("update entidades_federativas set nombre = $2 where entidad_federativa_id = $1 and pais_id = 1",
                      EntidadID, entidad);
            // The old name has to be the one read before the update; read afterwards, the log
            // would show the new name twice. A rename to the same name still runs both steps.
            registrarRenombre(db(), EntidadID, "EF", UsuarioID, anterior.get<std::string>(0, 0), entidad);
            tx.commit();
        });
    }
};

void publishEntidadesFederativas(rpc::Registry& r) {
    auto dsp = rpc::Provider::make(
        "dspEntidadesFederativas",
        "select * from entidades_federativas where entidad_federativa_id = :entidad_federativa_id",
        "entidades_federativas");
    dsp->params({to::nothing("entidad_federativa_id")});
    // The query finds a state by its id alone, but the key also includes pais_id, so a row is
    // identified by the pair.
    dsp->key({"entidad_federativa_id", "pais_id"});
    auto b = r.module<TdmEntidadesFederativas>("TdmEntidadesFederativas");
    b.closeSessionOnCreate()
        .provider(dsp)
        .described(describe({"ObtenerEntidadesFederativas", {}, "select * from entidades_federativas order by nombre",
                             answer::rows, "Error en TdmEntidadesFederativas.ObtenerEntidadesFederativas "}))
        .method("AgregarEntidadFederativas", &TdmEntidadesFederativas::AgregarEntidadFederativas,
                {to::nothing("UsuarioID"), to::nothing("EntidadID"), to::nothing("entidad")})
        .method("ActualizarEntidadFederativas", &TdmEntidadesFederativas::ActualizarEntidadFederativas,
                {to::nothing("UsuarioID"), to::nothing("EntidadID"), to::nothing("entidad")})
        .provider(rpc::Provider::inMemory("PVEFederativas"));
    // Both existence checks look at all rows whatever their pais_id, while the rename touches only
    // pais_id 1. In GetConsecutivo the coalesce sits inside the sum, so an empty table gives 0 + 1
    // = 1, and a highest id of 32 gives 33. The number is not reserved.
    declare(b, {
        {"ExisteEntidadNombre", {{to::nothing("EntidadNombre"), Arg::String}},
         "select 1 from entidades_federativas where nombre = $1 limit 1",
         answer::found, "Error en TdmEntidadesFederativas.ExisteEntidadNombre "},
        {"ExisteEntidadId", {{to::nothing("EntidadId"), Arg::Integer}},
         "select 1 from entidades_federativas where entidad_federativa_id = $1 limit 1", answer::found,
         "TdmEntidadesFederativas.ExisteEntidadId "},
        {"GetConsecutivo", {}, "select coalesce(max(entidad_federativa_id), 0) + 1 from entidades_federativas",
         answer::integer(1), "Error en TdmEntidadesFederativas.GetConsecutivo"},
    });
}

}  // namespace zf::catalogs
