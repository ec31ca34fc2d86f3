// TdmCuentasBancarias: the bank accounts of a company.
#include "catalogs/cuentasbancarias.h"

#include "catalogs/catalogform.h"
#include "rpc/provider.h"
#include "rpc/companyreach.h"

namespace zf::catalogs {

// A const at namespace scope is private to its source file unless it was declared extern before;
// the include of the header above provides that, and without it the credit concepts module would
// not link.
const char* const kCuentaActiva =
    "select 1 from cuentas_bancarias where empresa_id = $1 and clave_cuenta = $2 and estatus = 'AC' limit 1";
// The status is left out on purpose of this statement's contract, so a caller that needs a usable
// account must run kCuentaActiva as well, as ValidaConceptoCredito does.
const char* const kCuentaDeIngresos = R"(
    select 1 from cuentas_bancarias where empresa_id = $1 and clave_cuenta = $2 and tipo_cuenta in ('I', 'G')
     limit 1)";

void publishCuentasBancarias(rpc::Registry& r) {
    auto dsp = rpc::Provider::make("dspCuentasBancarias",
                                   "select * from cuentas_bancarias where cuenta_bancaria_id = :cuenta_bancaria_id",
                                   "cuentas_bancarias");
    // The query selects by account id alone, and to::row names the table and key column that the
    // id belongs to.
    dsp->params({to::row("cuenta_bancaria_id", "cuentas_bancarias", "cuenta_bancaria_id")});
    dsp->key({"cuenta_bancaria_id"});
    // The left joins keep accounts whose bank or branch is not found, with null names. The branch
    // is matched by company and number together, through the account's cuenta_sucursal_id. The
    // second list drops accounts without a cuenta_contable_id. The third takes no company and
    // mixes the accounts of all of them, ordered by clave. The two checks at the end share their
    // statements with TdmConceptosCredito, so a change to either constant alters both modules.
    publish(r, {"TdmCuentasBancarias", Creation::CloseSession, {dsp}, {
        {"ObtenerCuentasBancarias", {{to::company("empresaId"), Arg::Integer}}, R"(
            select c.*, b.descripcion as descripcion_banco, s.nombre
              from cuentas_bancarias c
              left join bancos b on b.banco_id = c.banco_id
              left join sucursales s on s.empresa_id = c.empresa_id and s.sucursal_id = c.cuenta_sucursal_id
             where c.empresa_id = $1
             order by c.clave)",
         answer::rows, "Error en TdmCuentasBancarias.ObtenerCuentasBancarias "},
        {"ObtenerCuentasBancariasCtasContables", {{to::company("empresaId"), Arg::Integer}}, R"(
            select c.*, b.descripcion as descripcion_banco
              from cuentas_bancarias c
              left join bancos b on b.banco_id = c.banco_id
             where c.empresa_id = $1 and c.cuenta_contable_id is not null
             order by c.clave)",
         answer::rows, "Error en TdmCuentasBancarias.ObtenerCuentasBancariasCtasContables "},
        {"ObtenerCuentasBancariasSinEmpresa", {}, R"(
            select c.*, b.descripcion as descripcion_banco
              from cuentas_bancarias c
              left join bancos b on b.banco_id = c.banco_id
             order by c.clave)",
         answer::rows, "Error en TdmCuentasBancarias.ObtenerCuentasBancariasSinEmpresa "},
        {"ExisteCuentaBancaria", {{to::company("empresa"), Arg::Integer}, {to::nothing("cuenta"), Arg::String}}, kCuentaActiva, answer::found,
         "Error en TdmCuentasBancarias.ExisteCuentaBancaria "},
        {"CuentaBancariaEsAcreedora", {{to::company("empresa"), Arg::Integer}, {to::nothing("cuenta"), Arg::String}},
         kCuentaDeIngresos, answer::found,
         "Error en TdmCuentasBancarias.CuentaBancariaEsAcreedora "},
    }});
}

}  // namespace zf::catalogs
