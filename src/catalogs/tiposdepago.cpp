// TdmTiposDePago: the station payment types of a company, the card types among them.
#include "catalogs/catalogform.h"
#include "rpc/provider.h"
#include "rpc/companyreach.h"

namespace zf::catalogs {

void publishTiposDePago(rpc::Registry& r) {
    auto dsp = rpc::Provider::make(
        "dspPagosTipos", "select * from pagos_tipos where empresa_id = :empresa_id and pago_tipo_id = :pago_tipo_id",
        "pagos_tipos");
    dsp->params({to::company("empresa_id"), to::row("pago_tipo_id", "pagos_tipos", "pago_tipo_id")});
    dsp->key({"empresa_id", "pago_tipo_id"});
    publish(r, {"TdmTiposDePago", Creation::CloseSession, {dsp}, {
        {"ObtenerPagosTipos", {{to::company("empresa"), Arg::Integer}},
         "select * from pagos_tipos where empresa_id = $1 order by pago_tipo_id",
         answer::rows, "Error en TdmTiposDePago.ObtenerPagosTipos "},
        {"ObtenerTiposTC", {{to::company("empresa"), Arg::Integer}},
         "select * from pagos_tipos where empresa_id = $1 and tarjetacredito order by pago_tipo_id", answer::rows,
         "Error en TdmTiposDePago.ObtenerTiposTC "},
        // False only when a listed company has payment types and none of them is a card type; a
        // company without types, or an empty list, leaves it true.
        {"ExistenTiposPagoTC", {{to::companies("empresas"), Arg::IdList}}, R"(
            select 1
             where not exists (
                   select 1 from unnest($1::integer[]) as l (empresa_id)
                    where exists (select 1 from pagos_tipos t where t.empresa_id = l.empresa_id)
                      and not exists (select 1 from pagos_tipos t
                                       where t.empresa_id = l.empresa_id and t.tarjetacredito)))",
         answer::found, "Error en TdmTiposDePago.ExistenTiposPagoTC. "},
        {"consultLastID", {{to::company("empresaId"), Arg::Integer}}, "select max(clave) from pagos_tipos where empresa_id = $1",
         answer::integer(0), "Error en TdmTiposDePago.ConsultLastID. "},
        {"ObtenerIDPagosTipos", {{to::company("empresa_id"), Arg::Integer}, {to::nothing("descripcion"), Arg::String}}, R"(
            select pago_tipo_id from pagos_tipos where empresa_id = $1 and descripcion = $2
             order by pago_tipo_id limit 1)",
         answer::integer(0), "Error en TdmTiposDePago.ObtenerIDPagosTipos "},
    }});
}

}  // namespace zf::catalogs
