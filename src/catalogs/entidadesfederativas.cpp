// TdmEntidadesFederativas: the federal states, whose additions and renames are logged.
#include "catalogs/geografico.h"
#include "rpc/provider.h"
#include "rpc/registry.h"

namespace zf::catalogs {

class TdmEntidadesFederativas final : public rpc::ServerModule {
public:
    using ServerModule::ServerModule;

    Dataset ObtenerEntidadesFederativas() {
        return guarded("Error en TdmEntidadesFederativas.ObtenerEntidadesFederativas ",
                       [&] { return dataset("select * from entidades_federativas order by nombre"); });
    }

    void AgregarEntidadFederativas(int UsuarioID, int EntidadID, const std::string& entidad) {
        guarded("Error en TdmEntidadesFederativas.AgregarEntidadFederativas ", [&] {
            db::Transaction tx(db());
            agregarEntidades(db(), {{EntidadID, entidad}}, UsuarioID);
            tx.commit();
        });
    }

    // A state that does not exist is not renamed, and nothing is logged for it.
    void ActualizarEntidadFederativas(int UsuarioID, int EntidadID, const std::string& entidad) {
        guarded("TdmEntidadesFederativas.ActualizarEntidadFederativas ", [&] {
            db::Transaction tx(db());
            auto anterior = db().query(R"(
                select coalesce(nombre, '') from entidades_federativas
                 where entidad_federativa_id = $1 and pais_id = 1
                   for update)",
                                       EntidadID);
            if (anterior.rowCount() == 0) return;
            db().exec("update entidades_federativas set nombre = $2 where entidad_federativa_id = $1 and pais_id = 1",
                      EntidadID, entidad);
            registrarRenombre(db(), EntidadID, "EF", UsuarioID, anterior.get<std::string>(0, 0), entidad);
            tx.commit();
        });
    }

    bool ExisteEntidadNombre(const std::string& EntidadNombre) {
        return guarded("Error en TdmEntidadesFederativas.ExisteEntidadNombre ", [&] {
            return db().value<bool>("select exists (select 1 from entidades_federativas where nombre = $1)",
                                    EntidadNombre);
        });
    }

    bool ExisteEntidadId(int EntidadId) {
        return guarded("TdmEntidadesFederativas.ExisteEntidadId ", [&] {
            return db().value<bool>(
                "select exists (select 1 from entidades_federativas where entidad_federativa_id = $1)", EntidadId);
        });
    }

    int GetConsecutivo() {
        return guarded("Error en TdmEntidadesFederativas.GetConsecutivo", [&] {
            return db().value<int>("select coalesce(max(entidad_federativa_id), 0) + 1 from entidades_federativas");
        });
    }
};

void publishEntidadesFederativas(rpc::Registry& r) {
    auto dsp = rpc::Provider::make(
        "dspEntidadesFederativas",
        "select * from entidades_federativas where entidad_federativa_id = :entidad_federativa_id",
        "entidades_federativas");
    dsp->key({"entidad_federativa_id", "pais_id"});
    r.module<TdmEntidadesFederativas>("TdmEntidadesFederativas")
        .closeSessionOnCreate()
        .method("ObtenerEntidadesFederativas", &TdmEntidadesFederativas::ObtenerEntidadesFederativas)
        .method("AgregarEntidadFederativas", &TdmEntidadesFederativas::AgregarEntidadFederativas)
        .method("ActualizarEntidadFederativas", &TdmEntidadesFederativas::ActualizarEntidadFederativas)
        .method("ExisteEntidadNombre", &TdmEntidadesFederativas::ExisteEntidadNombre)
        .method("ExisteEntidadId", &TdmEntidadesFederativas::ExisteEntidadId)
        .method("GetConsecutivo", &TdmEntidadesFederativas::GetConsecutivo)
        .provider(dsp);
}

}  // namespace zf::catalogs
