// TdmSIvas: the VAT rates a company uses.
#include "catalogs/catalogform.h"
#include "rpc/provider.h"
#include "rpc/companyreach.h"

namespace zf::catalogs {

void publishSIvas(rpc::Registry& r) {
    auto dsp = rpc::Provider::make("dspIVAS", "select * from jx_ivas where iva = :iva and empresa_id = :empresa_id",
                                   "jx_ivas");
    dsp->params({to::nothing("iva"), to::company("empresa_id")});
    dsp->key({"empresa_id", "iva"});
    publish(r, {"TdmSIvas", Creation::EmptyHandler, {dsp}, {
        {"ObtenerIVAS", {{to::company("empresa_id"), Arg::Integer}}, "select * from jx_ivas where empresa_id = $1 order by iva",
         answer::rows, "Error en TdmSIvas.ObtenerIVAS "},
        // The rate arrives as an exact decimal, so the rounding never depends on a number format.
        {"ExisteIVA", {{to::company("empresa_id"), Arg::Integer}, {"iva", Arg::Currency}},
         "select 1 from jx_ivas where empresa_id = $1 and iva = round($2, 2)",
         answer::found, "Error en TdmSIvas.ExisteIVA "},
    }});
}

}  // namespace zf::catalogs
