// TdmCxPConceptos: the concepts of the shipments payables ledger.
#include "rpc/provider.h"
#include "rpc/registry.h"

namespace zf::catalogs {

class TdmCxPConceptos final : public rpc::ServerModule {
public:
    using ServerModule::ServerModule;

    // empresaId 0 or below: the concepts of every company.
    Dataset obtenerConceptosCxP(int empresaId) {
        return guarded("Error en TdmCxPConceptos.obtenerConceptosCxP ", [&] {
            return dataset("select * from emb_conceptos where ($1 <= 0 or empresa_id = $1) order by concepto_cxp_id",
                           empresaId);
        });
    }

    Dataset obtenerConceptosCapCxP(int empresaId) {
        return guarded("Error en TdmCxPConceptos.obtenerConceptosCapCxP ", [&] {
            return dataset(R"(
                select * from emb_conceptos where ($1 <= 0 or empresa_id = $1) and es_capturable
                 order by concepto_cxp_id)",
                           empresaId);
        });
    }
};

void publishCxPConceptos(rpc::Registry& r) {
    auto conceptos = rpc::Provider::make(
        "dspCxPConceptos", "select * from emb_conceptos where concepto_cxp_id = :concepto_cxp_id", "emb_conceptos");
    conceptos->key({"concepto_cxp_id"});
    r.module<TdmCxPConceptos>("TdmCxPConceptos")
        .connectOnCreate()
        .method("obtenerConceptosCxP", &TdmCxPConceptos::obtenerConceptosCxP)
        .method("obtenerConceptosCapCxP", &TdmCxPConceptos::obtenerConceptosCapCxP)
        .provider(conceptos);
}

}  // namespace zf::catalogs
