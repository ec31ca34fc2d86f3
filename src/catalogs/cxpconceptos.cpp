// TdmCxPConceptos: the concepts of the shipments payables ledger. It has no creation handler and
// connects on creation (the registry's list).
#include "catalogs/catalogform.h"
#include "rpc/provider.h"
#include "rpc/companyreach.h"

namespace zf::catalogs {

void publishCxPConceptos(rpc::Registry& r) {
    auto conceptos = rpc::Provider::make(
        "dspCxPConceptos", "select * from emb_conceptos where concepto_cxp_id = :concepto_cxp_id", "emb_conceptos");
    conceptos->params({to::row("concepto_cxp_id", "emb_conceptos", "concepto_cxp_id")});
    conceptos->key({"concepto_cxp_id"});
    // A company of 0 or below: the concepts of every company.
    publish(r, {"TdmCxPConceptos", Creation::None, {conceptos}, {
        {"obtenerConceptosCxP", {{to::company("empresaId"), Arg::Integer}},
         "select * from emb_conceptos where ($1 <= 0 or empresa_id = $1) order by concepto_cxp_id", answer::rows,
         "Error en TdmCxPConceptos.obtenerConceptosCxP ", {}, std::nullopt, rpc::everyCompany()},
        {"obtenerConceptosCapCxP", {{to::company("empresaId"), Arg::Integer}}, R"(
            select * from emb_conceptos where ($1 <= 0 or empresa_id = $1) and es_capturable
             order by concepto_cxp_id)", answer::rows, "Error en TdmCxPConceptos.obtenerConceptosCapCxP ", {}, std::nullopt,
         rpc::everyCompany()},
    }});
}

}  // namespace zf::catalogs
