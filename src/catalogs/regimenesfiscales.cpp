// TdmRegimenesFiscales: the fiscal regimes of each company.
#include "catalogs/catalogform.h"
#include "rpc/provider.h"
#include "rpc/companyreach.h"

namespace zf::catalogs {

void publishRegimenesFiscales(rpc::Registry& r) {
    // The query picks a single regime by company and regime number, the same two columns that are
    // declared as the key below.
    auto dsp = rpc::Provider::make(
        "dspRegimenesFiscales",
        "select * from regimenes_fiscales where empresa_id = :empresa_id and regimen_fiscal_id = :regimen_fiscal_id",
        "regimenes_fiscales");
    dsp->params({to::company("empresa_id"), to::nothing("regimen_fiscal_id")});
    dsp->key({"empresa_id", "regimen_fiscal_id"});
    // The first method takes no parameters and reads the regimes of every company; the second
    // binds empresaID as $1 and returns only that company's rows. Each text at the end is the
    // error prefix of its own method.
    publish(r, {"TdmRegimenesFiscales", Creation::CloseSession, {dsp}, {
        {"ObtenerRegimenesFiscales", {}, "select * from regimenes_fiscales", answer::rows,
         "Error en TdmRegimenesFiscales.obtenerRegimenesFiscales "},
        {"ObtenerRegimenesFiscalesxEmpresa", {{to::company("empresaID"), Arg::Integer}},
         "select * from regimenes_fiscales where empresa_id = $1",
         answer::rows, "Error en TdmRegimenesFiscales.ObtenerRegimenesFiscalesxEmpresa "},
    }});
}

}  // namespace zf::catalogs
