// TdmEstatus: the document statuses of the workflow, with their module's description.
#include "rpc/provider.h"
#include "rpc/registry.h"

namespace zf::organisation {

// Status rows leave here by two routes: a joined query for listing them by module, and the
// dspEstatus provider, which selects from the estatus table by estatus_id. Both are registered
// under the one module name.
class TdmEstatus final : public rpc::ServerModule {
public:
    using ServerModule::ServerModule;

    // The left join keeps a status whose modulo_id has no row in modulos_procesos; its modulo_desc
    // is then null. Rows that come out identical after the join are folded by distinct.
    Dataset obtenerEstatus(const std::string& modulo_id) {
        return guarded("Error en TdmEstatus.obtenerEstatus ", [&] {
            return dataset(R"(
                select distinct e.*, m.descripcion as modulo_desc
                  from estatus e
                  left join modulos_procesos m on m.modulo_id = e.modulo_id
                 where $1 = '' or e.modulo_id = $1
                 order by e.estatus_id)", modulo_id);
        });
    }
};

void publishEstatus(rpc::Registry& r) {
    auto dspEstatus = rpc::Provider::make("dspEstatus", "select * from estatus where estatus_id = :estatus_id", "estatus");
    dspEstatus->key({"estatus_id", "modulo_id"});
    dspEstatus->params({to::nothing("estatus_id")});
    r.module<TdmEstatus>("TdmEstatus")
        .closeSessionOnCreate()
        .method("obtenerEstatus", &TdmEstatus::obtenerEstatus, {to::nothing("modulo_id")})
        .provider(dspEstatus);
}

}  // namespace zf::organisation
