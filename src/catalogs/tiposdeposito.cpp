// TdmTiposDeposito: the company's deposit types.
#include "catalogs/catalogform.h"
#include "rpc/provider.h"
#include "rpc/companyreach.h"

namespace zf::catalogs {

// Publishes a provider that loads one deposit type and two read-only queries. The list keeps a
// type whose company row is not found, because empresas is left joined; its empresa_des is then
// null, as it also is when nombre_comercial is null.
void publishTiposDeposito(rpc::Registry& r) {
    auto dsp = rpc::Provider::make("dspTiposDeposito", R"(
        select * from depositos_tipos where empresa_id = :empresa_id and tipo_deposito_id = :tipo_deposito_id)",
                                   "depositos_tipos");
    // The id is declared as a row of depositos_tipos, and the select filters by company too, so an
    // id of another company finds nothing.
    dsp->params({to::company("empresa_id"), to::row("tipo_deposito_id", "depositos_tipos", "tipo_deposito_id")});
    dsp->key({"tipo_deposito_id"});
    // The list's text is two raw literals joined around descripcionEstatus, so the alias passed to
    // it must stay the one in the from clause.
    publish(r, {"TdmTiposDeposito", Creation::CloseSession, {dsp}, {
        {"obtenerTiposDepositos", {{to::company("empresa"), Arg::Integer}}, R"(
            select t.tipo_deposito_id, t.clave, t.descripcion, t.estatus,
                   )" + descripcionEstatus("t") + R"( as estatus_des,
                   t.usuario_id, t.momento, t.empresa_id, t.empresa_id || ' ' || em.nombre_comercial as empresa_des
              from depositos_tipos t
              left join empresas em on em.empresa_id = t.empresa_id
             where t.empresa_id = $1
             order by t.tipo_deposito_id)", answer::rows, "Error en TdmTiposDeposito.obtenerTiposDepositos "},
        {"consultLastID", {{to::company("empresaId"), Arg::Integer}}, "select max(clave) from depositos_tipos where empresa_id = $1",
         answer::integer(0), "Error en TdmTiposDeposito.ConsultLastID. "},
    }});
}

}  // namespace zf::catalogs
