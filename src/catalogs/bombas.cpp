// TdmBombas: the pumps of a dispenser; a pump belongs to the company of its dispenser.
#include "catalogs/dispensarios.h"
#include "rpc/provider.h"
#include "rpc/registry.h"

namespace zf::catalogs {

const char* const kBombasDelDispensario =
    "select * from bombas where dispensario_id = :dispensario_id order by bomba_id";

std::shared_ptr<rpc::Provider> proveedorBombas() {
    auto bombas = rpc::Provider::make("dspBombas", kBombasDelDispensario, "bombas");
    bombas->key({"bomba_id"});
    return bombas;
}

class TdmBombas final : public rpc::ServerModule {
public:
    using ServerModule::ServerModule;

    Dataset ObtenerCatBombas(int empresa, int dispensario, const std::string& Estatus) {
        return guarded("Error en TdmBombas.ObtenerCatBombas ", [&] {
            return dataset(R"(
                select b.* from bombas b
                 where b.dispensario_id = $2
                   and exists (select 1 from dispensarios d where d.dispensario_id = b.dispensario_id and d.empresa_id = $1)
                   and (btrim($3) = '' or b.estatus = $3)
                 order by b.bomba_id)",
                           empresa, dispensario, Estatus);
        });
    }

    Dataset obtenerListBombasActivos(int empresa, int dispensario) { return listBombas(empresa, dispensario, "AC"); }
    Dataset obtenerListBombasTodos(int empresa, int dispensario) { return listBombas(empresa, dispensario, ""); }
    Dataset obtenerListBombasActivosSF(int empresa) { return listBombas(empresa, 0, "AC"); }
    Dataset obtenerListBombasTodosSF(int empresa) { return listBombas(empresa, 0, ""); }

private:
    // dispensario 0: the pumps of every dispenser of the company.
    Dataset listBombas(int empresa, int dispensario, const std::string& estatus) {
        return guarded("Error en TdmBombas.obtenerListBombas ", [&] {
            return dataset(R"(
                select b.* from bombas b join dispensarios d on d.dispensario_id = b.dispensario_id
                 where d.empresa_id = $1 and ($2 = 0 or b.dispensario_id = $2) and (btrim($3) = '' or b.estatus = $3)
                 order by b.dispensario_id, b.bomba_id)",
                           empresa, dispensario, estatus);
        });
    }
};

void publishBombas(rpc::Registry& r) {
    r.module<TdmBombas>("TdmBombas")
        .closeSessionOnCreate()
        .method("ObtenerCatBombas", &TdmBombas::ObtenerCatBombas)
        .method("obtenerListBombasActivos", &TdmBombas::obtenerListBombasActivos)
        .method("obtenerListBombasTodos", &TdmBombas::obtenerListBombasTodos)
        .method("obtenerListBombasActivosSF", &TdmBombas::obtenerListBombasActivosSF)
        .method("obtenerListBombasTodosSF", &TdmBombas::obtenerListBombasTodosSF)
        .provider(proveedorBombas());
}

}  // namespace zf::catalogs
