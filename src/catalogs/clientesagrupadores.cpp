// TdmClientesAgrupadores: the groupers a company's partners are classified by.
#include "catalogs/catalogform.h"
#include "rpc/provider.h"
#include "rpc/companyreach.h"

namespace zf::catalogs {

// Registers the grouper module in the registry it is given: a provider that selects one grouper by
// its id, and a query that lists a company's groupers in id order.
void publishClientesAgrupadores(rpc::Registry& r) {
    auto dsp = rpc::Provider::make("dspClientesAgrupadores",
                                   "select * from clientes_agrupadores where cliente_agrupador_id = :cliente_agrupador_id",
                                   "clientes_agrupadores");
    // The parameter name must match the :cliente_agrupador_id placeholder in the select above.
    dsp->key({"cliente_agrupador_id"}).params({to::row("cliente_agrupador_id", "clientes_agrupadores", "cliente_agrupador_id")});

    // The left join keeps groupers without a matching type: if type 5 exists only in company 1, a
    // company 2 grouper pointing to 5 is still listed, with a null descripcion_agrupador_tipo.
    publish(r, {"TdmClientesAgrupadores", Creation::CloseSession, {dsp}, {
        {"obtenerClientesAgrupadores", {{to::company("empresa_id"), Arg::Integer}}, R"(
            select ca.*, at.descripcion as descripcion_agrupador_tipo
              from clientes_agrupadores ca
              left join agrupadores_tipos at on at.agrupador_tipo_id = ca.agrupador_tipo_id
                                            and at.empresa_id = ca.empresa_id
             where ca.empresa_id = $1
             order by ca.cliente_agrupador_id)", answer::rows, "Error en TdmClientesAgrupadores.obtenerClientesAgrupadores "},
    }});
}

}  // namespace zf::catalogs
