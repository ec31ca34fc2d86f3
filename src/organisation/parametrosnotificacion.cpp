// TdmParametrosNotificacion: the due-date notification settings with their company-group names.
#include "rpc/provider.h"
#include "rpc/registry.h"

namespace zf::organisation {

class TdmParametrosNotificacion final : public rpc::ServerModule {
public:
    using ServerModule::ServerModule;

    Dataset obtenerNotificacionesVencimientosConfig() {
        return guarded("Error en TdmParametrosNotificacion.obtenerNotificacionesVencimientosConfig. ", [&] {
            // The left join keeps a configuration whose grupo_id matches no group; its
            // nombre_grupo is then null. Ordering by notificacion_id gives callers a stable list.
            return dataset(R"(
                select n.*, g.nombre as nombre_grupo
                  from notificaciones_vencimientos_config n
                  left join empresas_grupos g on g.empresa_grupo_id = n.grupo_id
                 order by n.notificacion_id)");
        });
    }
};

void publishParametrosNotificacion(rpc::Registry& r) {
    // The provider works on the table alone, one row picked by notificacion_id, without the
    // nombre_grupo column that the method's join adds. The same column is both the key and the one
    // parameter, so the select and these two declarations must change together.
    auto dsp = rpc::Provider::make(
        "dspParametrosNotificacion",
        "select * from notificaciones_vencimientos_config where notificacion_id = :notificacion_id",
        "notificaciones_vencimientos_config");
    dsp->key({"notificacion_id"});
    dsp->params({to::nothing("notificacion_id")});
    r.module<TdmParametrosNotificacion>("TdmParametrosNotificacion")
        .method("obtenerNotificacionesVencimientosConfig",
                &TdmParametrosNotificacion::obtenerNotificacionesVencimientosConfig)
        .provider(dsp);
}

}  // namespace zf::organisation
