// TdmBancos: the banks of a company.
#include "catalogs/catalogform.h"
#include "rpc/provider.h"
#include "rpc/companyreach.h"

namespace zf::catalogs {

// Publishes a provider for one bank by its id and the queries on a company's banks: the lists,
// whether a bank has accounts, and the highest clave.
void publishBancos(rpc::Registry& r) {
    auto dsp = rpc::Provider::make("dspBancos", "select * from bancos where banco_id = :banco_id", "bancos");
    dsp->params({to::row("banco_id", "bancos", "banco_id")});
    dsp->key({"banco_id"});
    // tieneCuentasBancarias needs just the existence of a row, hence limit 1. In consultLastID,
    // max over no banks still gives one row holding null, and the 0 in its answer is for that
    // case. obtenerBancosSinEmpresa filters by no company in its SQL.
    publish(r, {"TdmBancos", Creation::CloseSession, {dsp}, {
        {"obtenerBancos", {{to::company("empresaId"), Arg::Integer}}, "select * from bancos where empresa_id = $1 order by banco_id",
         answer::rows, "Error en TdmBancos.obtenerBancos "},
        {"obtenerBancosSinEmpresa", {}, "select * from bancos order by banco_id", answer::rows,
         "Error en TdmBancos.obtenerBancosSinEmpresa "},
        {"tieneCuentasBancarias", {{to::company("empresaId"), Arg::Integer}, {to::row("bancoId", "bancos", "banco_id"), Arg::Integer}},
         "select 1 from cuentas_bancarias where empresa_id = $1 and banco_id = $2 limit 1", answer::found,
         "Error en TdmBancos.tieneCuentasBancarias "},
        {"consultLastID", {{to::company("empresaId"), Arg::Integer}},
         "select max(clave) from bancos where empresa_id = $1", answer::integer(0),
         "Error en TdmBancos.ConsultLastID. "},
    }});
}

}  // namespace zf::catalogs
