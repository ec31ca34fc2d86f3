// TdmTratamientosFiscales: the fiscal treatments partners carry; one list for every company.
#include "catalogs/catalogform.h"
#include "rpc/provider.h"

namespace zf::catalogs {

// No query here filters by company and no parameter is declared as one, since the table is shared
// by all of them.
void publishTratamientosFiscales(rpc::Registry& r) {
    auto dsp = rpc::Provider::make(
        "DsPTratamientosFiscales",
        "select * from tratamientos_fiscales where tratamiento_fiscal_id = :tratamiento_fiscal_id",
        "tratamientos_fiscales");
    dsp->params({to::nothing("tratamiento_fiscal_id")});
    dsp->key({"tratamiento_fiscal_id"});
    // The second list leaves out the ids it is given: with treatments 1 to 5 and elegidos {2, 5}
    // it returns 1, 3 and 4. An empty array excludes nothing, so the whole table comes back, while
    // a null inside the array would leave no row.
    publish(r, {"TdmTratamientosFiscales", Creation::CloseSession, {dsp}, {
        {"obtenerTratamientosFiscales", {}, "select * from tratamientos_fiscales order by tratamiento_fiscal_id",
         answer::rows, "Error en TdmTratamientosFiscales.obtenerTratamientosFiscales "},
        {"obtenerTratamientosFiscalesNoElegidos", {{to::nothing("elegidos"), Arg::IdList}}, R"(
            select * from tratamientos_fiscales
             where tratamiento_fiscal_id <> all ($1::integer[])
             order by tratamiento_fiscal_id)",
         answer::rows, "Error en TdmTratamientosFiscales.obtenerTratamientosFiscalesNoElegidos "},
    }});
}

}  // namespace zf::catalogs
