// TdmConceptosDePago: the payment concepts under which a settlement records what it received.
#include "catalogs/catalogform.h"
#include "rpc/provider.h"
#include "rpc/registry.h"
#include "rpc/companyreach.h"

namespace zf::catalogs {

// Reading the list through this class can also write, because the defaults are put in place on the
// way. The lists and lookups declared further down only read and leave a company without concepts
// as it is.
class TdmConceptosDePago final : public rpc::ServerModule {
public:
    using ServerModule::ServerModule;

    // The three default concepts are seeded first where missing; a row of their keys that exists is
    // kept as it is, and one another caller inserted meanwhile is skipped. Without an "NDV" concept
    // they point at none (null).
    Dataset ObtenerPagosConceptos(int empresa) {
        // The insert has to come before the select, so that the first call for a new company
        // already returns the three default rows.
        return guarded("Error en TdmConceptosDePago.ObtenerPagosConceptos ", [&] {
            // A company that only has clave 2 gets 1 and 3. The "not exists" skips keys already
            // present, and "on conflict" covers a row that appears after that test; it needs a
            // unique index on (empresa_id, clave). The "NDV" concept is looked up whatever its
            // status, lowest id first. Because existing rows are left alone, a default seeded with
            // a null concept is not linked by a later call.
            db().exec(R"(
                insert into pagos_conceptos (clave, descripcion, condicion_pago, empresa_id, estatus, concepto_credito_id)
                select v.clave, v.descripcion, v.condicion_pago, $1, 'AC',
                       (select c.concepto_credito_id from conceptos_credito c
                         where c.empresa_id = $1 and c.concepto = 'NDV'
                         order by c.concepto_credito_id limit 1)
                  from (values (1, 'JARREO', 'JARR'), (2, 'CREDITO', 'CRED'), (3, 'VALES ACCORD', 'CRED'))
                       as v (clave, descripcion, condicion_pago)
                 where not exists (select 1 from pagos_conceptos p where p.empresa_id = $1 and p.clave = v.clave)
                 order by v.clave
                on conflict (empresa_id, clave) do nothing)",
                      empresa);
            // The left join keeps payment concepts that have no credit concept; their
            // desc_conc_cred is null.
            return dataset(R"(
                select p.*, c.descripcion as desc_conc_cred
                  from pagos_conceptos p
                  left join conceptos_credito c on c.concepto_credito_id = p.concepto_credito_id
                 where p.empresa_id = $1
                 order by p.clave)",
                           empresa);
        });
    }
};

void publishConceptosDePago(rpc::Registry& r) {
    auto dsp = rpc::Provider::make(
        "dspPagosConceptos",
        "select * from pagos_conceptos where empresa_id = :empresa_id and pago_concepto_id = :pago_concepto_id",
        "pagos_conceptos");
    // The row is found by company and id together, so an id belonging to another company returns
    // nothing. The key below repeats the same pair.
    dsp->params({to::company("empresa_id"), to::nothing("pago_concepto_id")});
    dsp->key({"empresa_id", "pago_concepto_id"});
    auto b = r.module<TdmConceptosDePago>("TdmConceptosDePago");
    b.closeSessionOnCreate()
        .method("ObtenerPagosConceptos", &TdmConceptosDePago::ObtenerPagosConceptos, {to::company("empresa")})
        .provider(dsp);
    // The grouped list shows each condition once: the defaults 2 and 3 both carry 'CRED', so a
    // freshly seeded company gets CRED and JARR. consultLastID gives the highest clave itself, not
    // the next one: 3 after seeding, 0 with no rows. The lookup by description considers active
    // rows only and answers 0 when none matches.
    declare(b, {
        {"ObtenerPagosConceptosAgrupados", {{to::company("empresa"), Arg::Integer}}, R"(
            select distinct condicion_pago from pagos_conceptos
             where empresa_id = $1 and estatus = 'AC'
             order by condicion_pago)",
         answer::rows, "Error en TdmConceptosDePago.ObtenerPagosConceptosAgrupados "},
        {"consultLastID", {{to::company("empresaId"), Arg::Integer}}, "select max(clave) from pagos_conceptos where empresa_id = $1",
         answer::integer(0), "Error en TdmConceptosDePago.ConsultLastID. "},
        {"ObtenerIdPagosConceptos", {{to::company("empresa_id"), Arg::Integer}, {to::nothing("descripcion"), Arg::String}}, R"(
            select pago_concepto_id from pagos_conceptos
             where empresa_id = $1 and descripcion = $2 and estatus = 'AC'
             order by pago_concepto_id limit 1)",
         answer::integer(0), "Error en TdmConceptosDePago.ObtenerIdPagosConceptos "},
    });
}

}  // namespace zf::catalogs
