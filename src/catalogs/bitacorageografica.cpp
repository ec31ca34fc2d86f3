// TdmBitacoraGeografica: the change log of the geographic catalogs.
#include "rpc/provider.h"
#include "rpc/registry.h"

namespace zf::catalogs {

class TdmBitacoraGeografica final : public rpc::ServerModule {
public:
    using ServerModule::ServerModule;

    Dataset ObtenerBitacoraGeografica(const std::string& Origen, int Clave) {
        return guarded("Error en TdmBitacoraGeografica.ObtenerBitacoraGeografica ", [&] {
            return dataset(R"(
                select b.*, u.nombre
                  from bitacora_geografico b
                  left join usuarios u on u.usuario_id = b.usuario
                 where b.origen = $1 and b.clave = $2
                 order by b.bitacora_geografico_id desc)",
                           Origen, Clave);
        });
    }
};

void publishBitacoraGeografica(rpc::Registry& r) {
    auto dsp = rpc::Provider::make(
        "dspBitacoraGeografico",
        "select * from bitacora_geografico where bitacora_geografico_id = :bitacora_geografico_id",
        "bitacora_geografico");
    dsp->key({"bitacora_geografico_id"});
    r.module<TdmBitacoraGeografica>("TdmBitacoraGeografica")
        .method("ObtenerBitacoraGeografica", &TdmBitacoraGeografica::ObtenerBitacoraGeografica)
        .provider(dsp);
}

}  // namespace zf::catalogs
