// TdmTiposEnvio: the company's shipment types.
#include "catalogs/catalogform.h"
#include "rpc/provider.h"
#include "rpc/companyreach.h"

namespace zf::catalogs {

// Publishes a provider over one shipment type, found by company and id together, and two queries
// that each take the company as $1. The list is ordered by id, so its order does not depend on
// clave or description.
void publishTiposEnvio(rpc::Registry& r) {
    auto dsp = rpc::Provider::make("dspTiposEnvio", R"(
        select * from tipos_envio where empresa_id = :empresa_id and tipo_envio_id = :tipo_envio_id)", "tipos_envio");
    dsp->params({to::company("empresa_id"), to::row("tipo_envio_id", "tipos_envio", "tipo_envio_id")});
    // The key is the id alone, although the provider's select also needs the company parameter.
    dsp->key({"tipo_envio_id"});
    // The status expression is spliced into the list for alias t; renaming that alias means
    // changing the argument too.
    publish(r, {"TdmTiposEnvio", Creation::CloseSession, {dsp}, {
        {"obtenerTiposEnvio", {{to::company("empresa"), Arg::Integer}}, R"(
            select t.tipo_envio_id, t.descripcion, t.estatus,
                   )" + descripcionEstatus("t") + R"( as estatus_des,
                   t.empresa_id, t.empresa_id || ' ' || em.nombre_comercial as empresa_des, t.clave
              from tipos_envio t
              left join empresas em on em.empresa_id = t.empresa_id
             where t.empresa_id = $1
             order by t.tipo_envio_id)", answer::rows, "Error en TdmTiposEnvio.obtenerTiposEnvio "},
        {"consultLastID", {{to::company("empresaId"), Arg::Integer}}, "select max(clave) from tipos_envio where empresa_id = $1",
         answer::integer(0), "Error en TdmTiposEnvio.ConsultLastID. "},
    }});
}

}  // namespace zf::catalogs
