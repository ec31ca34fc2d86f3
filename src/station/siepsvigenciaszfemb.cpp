// TdmSIEPSVigenciasZFEMB: the IEPS quotas of the module the client names, read only, with the overlap
// check of an edited period.
#include "catalogs/catalogform.h"
#include "rpc/provider.h"
#include "station/siepsvigencias.h"
#include "rpc/companyreach.h"

namespace zf::station {

using catalogs::Arg;
namespace answer = catalogs::answer;

// Publishes a record provider and queries that take the module code from the client as their last
// argument, where the sister module binds a fixed one. Shared statements therefore need no extra
// value here, since the argument itself fills the final placeholder. The overlap check for an
// edited period has its own statement, as it takes one more argument and its later placeholders
// move up by one.
void publishSIEPSVigenciasZFEMB(rpc::Registry& r) {
    auto dsp = rpc::Provider::make("dspIEPSVigencias", R"(
        select * from jx_ieps_vigencias
         where ieps_vigencia_id = :ieps_vigencia_id and empresa_id = :empresa_id and modulo = :modulo)",
                                   "jx_ieps_vigencias");
    // Three values identify the record, so asking for an existing id under the wrong module finds
    // nothing.
    dsp->key({"ieps_vigencia_id"}).params({to::company("empresa_id"),
                                         to::row("ieps_vigencia_id", "jx_ieps_vigencias", "ieps_vigencia_id"),
                                         to::nothing("modulo")});
    // ExisteVigenciaEdit skips the period being edited, which would otherwise overlap itself.
    // Stretching days 1 to 10 into 1 to 12 is reported only if another active period touches those
    // days; one starting on day 12 does, since both ends count. A null module lists both modules
    // in obtenerIEPSVigenciasXProducto, but matches nothing in the statements that compare it with
    // a plain equality.
    catalogs::publish(r, {"TdmSIEPSVigenciasZFEMB", catalogs::Creation::None, {dsp}, {
        {"ExisteVigencia",
         {{to::company("empresaId"), Arg::Integer}, {to::nothing("productoId"), Arg::Integer}, {"fechaInicial", Arg::DateTime},
          {"fechaFinal", Arg::DateTime}, {to::nothing("modulo"), Arg::String}},
         ieps::kExisteVigencia, answer::found, "Error en TdmSIEPSVigenciasZFEMB.ExisteVigencia. "},
        {"ExisteVigenciaEdit",
         {{to::company("empresaId"), Arg::Integer}, {to::nothing("productoId"), Arg::Integer}, {to::nothing("vigenciaId"), Arg::Integer},
          {"fechaInicial", Arg::DateTime}, {"fechaFinal", Arg::DateTime}, {to::nothing("modulo"), Arg::String}},
         R"(
            select 1 from jx_ieps_vigencias
             where empresa_id = $1 and producto_id = $2 and ieps_vigencia_id <> $3 and modulo = $6 and estatus = 'AC'
               and fecha_inicial <= $5::date and fecha_final >= $4::date
             limit 1)", answer::found, "Error en TdmSIEPSVigenciasZFEMB.ExisteVigenciaEdit. "},
        {"obtenerIEPSVigencias",
         {{to::company("empresaId"), Arg::Integer}, {"fechaIni", Arg::DateTime}, {"fechaFin", Arg::DateTime},
          {to::nothing("modulo"), Arg::String}},
         ieps::kVigencias,
         answer::rows, "Error en TdmSIEPSVigenciasZFEMB.obtenerIEPSVigencias. "},
        {"obtenerUltimaFechaVigencia", {{to::company("empresaId"), Arg::Integer}, {to::nothing("modulo"), Arg::String}},
         ieps::kUltimaFechaVigencia, answer::rows,
         "Error en TdmSIEPSVigenciasZFEMB.obtenerUltimaFechaVigencia. "},
        {"obtenerIEPSVigenciasXProducto",
         {{to::company("empresa_id"), Arg::Integer}, {to::nothing("producto_id"), Arg::Integer}, {"fechaIni", Arg::DateTime},
          {"fechaFin", Arg::DateTime}, {to::nothing("modulo"), Arg::String}},
         ieps::kVigenciasXProducto, answer::rows, "Error en TdmSIEPSVigenciasZFEMB.obtenerIEPSVigenciasXProducto. "},
    }});
}

}  // namespace zf::station
