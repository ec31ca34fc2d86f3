// TdmTurnos: the company's shifts.
#include "catalogs/catalogform.h"
#include "rpc/provider.h"
#include "rpc/companyreach.h"

namespace zf::catalogs {

// The list is limited to one company, while datosTurno looks up by id alone and so carries an
// explicit anyCompany declaration with its reason.
void publishTurnos(rpc::Registry& r) {
    auto dsp = rpc::Provider::make("dspTurnos", "select * from turnos where turno_id = :turno_id", "turnos");
    // The select has no company filter, so the id is declared as a row of turnos rather than as a
    // plain value.
    dsp->params({to::row("turno_id", "turnos", "turno_id")});
    dsp->key({"turno_id"}).references("empresa_id", "empresas", "empresa_id", "La empresa");
    publish(r, {"TdmTurnos", Creation::CloseSession, {dsp}, {
        {"obtenerTurnos", {{to::company("empresa"), Arg::Integer}}, "select * from turnos where empresa_id = $1 order by turno_id",
         answer::rows, "Error en TdmTurnos.obtenerTurnos "},
        {"datosTurno", {{"turno_id", Arg::Integer}}, "select * from turnos where turno_id = $1",
         answer::rows, "Error en TdmTurnos.datosTurno ", {}, std::nullopt,
         rpc::anyCompany("its reply is the shift row of that id of any company, as the catalog defines it")},
    }});
}

}  // namespace zf::catalogs
