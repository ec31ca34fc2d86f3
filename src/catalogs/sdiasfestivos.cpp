// TdmSDiasFestivos: the company's holidays.
#include "catalogs/catalogform.h"
#include "rpc/provider.h"
#include "rpc/companyreach.h"

namespace zf::catalogs {

void publishSDiasFestivos(rpc::Registry& r) {
    auto dsp = rpc::Provider::make("dspDiasFestivos", "select * from dias_festivos where dia_festivo_id = :dia_festivo_id",
                                   "dias_festivos");
    // The query names no company, since the id alone is the key; the parameter is declared instead
    // with the table and column its row is found by.
    dsp->params({to::row("dia_festivo_id", "dias_festivos", "dia_festivo_id")});
    dsp->key({"dia_festivo_id"});
    // The list is ordered by id, so a client that wants the holidays by date must sort them
    // itself.
    publish(r, {"TdmSDiasFestivos", Creation::CloseSession, {dsp}, {
        {"obtenerDiasFestivos", {{to::company("empresa_id"), Arg::Integer}},
         "select * from dias_festivos where empresa_id = $1 order by dia_festivo_id",
         answer::rows, "Error en TdmSDiasFestivos.obtenerDiasFestivos "},
    }});
}

}  // namespace zf::catalogs
