// TdmSTiposMoneda: the company's currency types.
#include "catalogs/catalogform.h"
#include "rpc/provider.h"
#include "rpc/companyreach.h"

namespace zf::catalogs {

// Publishes the currency types without a class. ExisteClaveTipoMoneda selects a constant because
// only the presence of a row matters. It takes no id to leave out, so asking with the clave of a
// stored type finds that type itself.
void publishSTiposMoneda(rpc::Registry& r) {
    auto dsp = rpc::Provider::make("dspTiposMoneda", "select * from jx_monedas_tipo where tipo_moneda_id = :tipo_moneda_id",
                                   "jx_monedas_tipo");
    // Fills the :tipo_moneda_id placeholder, so both names have to stay equal.
    dsp->params({to::row("tipo_moneda_id", "jx_monedas_tipo", "tipo_moneda_id")});
    dsp->key({"tipo_moneda_id"});
    publish(r, {"TdmSTiposMoneda", Creation::EmptyHandler, {dsp}, {
        {"ObtenerTiposMoneda", {{to::company("empresa_id"), Arg::Integer}},
         "select * from jx_monedas_tipo where empresa_id = $1 order by tipo_moneda_id",
         answer::rows, "Error en TdmSTiposMoneda.ObtenerTiposMoneda "},
        {"ExisteClaveTipoMoneda", {{to::company("empresa_id"), Arg::Integer}, {to::nothing("clave"), Arg::String}},
         "select 1 from jx_monedas_tipo where empresa_id = $1 and clave = $2",
         answer::found, "Error en TdmSTiposMoneda.ExisteClaveTipoMoneda "},
    }});
}

}  // namespace zf::catalogs
