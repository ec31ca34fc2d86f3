// TdmDepositos: bank deposits, made from settlement payments or captured, their status and their lists.
#include "catalogs/catalogform.h"
#include "core/cantidades.h"
#include "rpc/module.h"
#include "rpc/provider.h"
#include "rpc/registry.h"
#include "rpc/companyreach.h"

namespace zf::station {

using catalogs::Arg;
namespace answer = catalogs::answer;

// Turns settlement payment lines into bank deposits, undoes that on cancellation, and publishes
// the lists the client reads. The path starts at obtenerDepositosXImportar, which offers the lines
// still waiting; importarDepositos takes the selected rows, marks each line and inserts its
// deposit with status IMP; cancelarDepositos sets CAN through actualizaEstatus and frees the line
// again. The pair liquidacion_id and renglon links a deposit to its payment, and traspasado on the
// payment line is the state both operations share. publishDepositos registers the methods and
// keeps the list queries as SQL text.
class TdmDepositos final : public rpc::ServerModule {
public:
    using ServerModule::ServerModule;

    // Joins the caller's transaction when there is one.
    void actualizaEstatus(int empresaId, int sucursalId, int depositoId, const std::string& estatusNuevo,
                          int usuario_id) {
        (void)usuario_id;
        guarded("Error en TdmDepositos.actualizaEstatus ", [&] {
            // Company and branch are part of the filter, so an id that belongs to another branch
            // matches no row. The row count is not read: a deposit that is not found ends the call
            // without an error.
            db().exec(R"(
                update depositos set estatus = $4
                 where empresa_id = $1 and sucursal_id = $2 and deposito_id = $3)",
                      empresaId, sucursalId, depositoId, estatusNuevo);
        });
    }

    // Only the payment lines of the call's branch that still wait for a deposit take one, each once:
    // the statement that marks a line transferred is the one that makes its deposit.
    void importarDepositos(const Dataset& pagos_liquidaciones, int empresa_id, int sucursal_id, int usuario_id) {
        guarded("Error en TdmDepositos.importarDepositos.", [&] {
            // These names are exactly the columns that obtenerDepositosXImportar returns, so its
            // result can be sent back as it is. A column added to or renamed in that query has to
            // change here too.
            requireKnownColumns(pagos_liquidaciones, "pagos_liquidaciones",
                                {"seleccion", "liquidacion_id", "renglon", "importe", "referencia",
                                 "dep_fecha_operacion", "dep_fecha_envio", "dep_tipo_deposito_id", "dep_tipo_envio_id",
                                 "dep_referencia_documento", "dep_cuenta_bancaria_id", "dep_tipo_poliza_id",
                                 "deposito_tipo", "tipo_envio", "cuenta_bancaria"});
            const DataSource& ds = *pagos_liquidaciones;
            // A deposit's amount is what reached the bank: never below zero.
            auto celda = [&](size_t i, const char* col) { return ds.findColumn(col) >= 0 ? ds.cell(i, col) : Value(); };
            // A first pass checks the amount and both dates of the selected rows before the
            // transaction opens, so a bad value in the last row is reported before any row is
            // written. Through celda a column that the dataset lacks reads as null.
            for (size_t i = 0; i < ds.rowCount(); ++i) {
                Value seleccion = celda(i, "seleccion");
                // A null selection counts as not selected. The second loop repeats the same test,
                // so the rows written are the rows checked here.
                if (seleccion.isNull() || !seleccion.asBool()) continue;
                const int linea = int(i + 1);
                cantidades::importe(celda(i, "importe"), {"importe", linea}, {19, 4});
                for (const char* f : {"dep_fecha_operacion", "dep_fecha_envio"})
                    cantidades::fecha(celda(i, f), {f, linea}, true);
            }
            // One transaction spans all selected rows. If the third insert fails, the first two
            // deposits and the marks on their payment lines go with it.
            db::Transaction tx(db());
            for (size_t i = 0; i < ds.rowCount(); ++i) {
                Value seleccion = ds.cell(i, "seleccion");
                if (seleccion.isNull() || !seleccion.asBool()) continue;
                db().exec(R"(
                    with pago as (
                        update liquidaciones_pagos set traspasado = true
                         where liquidacion_id = coalesce($1::integer, 0) and renglon = coalesce($2::integer, 0)
                           and empresa_id = $3 and sucursal_id = $4 and traspasable
                           and not coalesce(traspasado, false) and estatus = 'APL'
                     returning liquidacion_id, renglon)
                    insert into depositos (empresa_id, sucursal_id, fecha_operacion, fecha_envio, tipo_deposito_id,
                                           referencia_deposito, referencia_documento, cuenta_bancaria_id, importe,
                                           tipo_poliza_id, tipo_envio_id, liquidacion_id, renglon, estatus,
                                           usuario_id, corte_aplicado, origen)
                    select $3, $4, $5::date, $6::date, coalesce($7::integer, 0), coalesce($8::text, ''),
                           coalesce($9::text, ''), coalesce($10::integer, 0),
                           redondea_moneda(coalesce($11::numeric, 0)), coalesce($12::integer, 0),
                           coalesce($13::integer, 0), pago.liquidacion_id, pago.renglon, 'IMP', $14, 'N', 'CAJA'
                      from pago)",
                          ds.cell(i, "liquidacion_id"), ds.cell(i, "renglon"), empresa_id, sucursal_id,
                          ds.cell(i, "dep_fecha_operacion"), ds.cell(i, "dep_fecha_envio"),
                          ds.cell(i, "dep_tipo_deposito_id"), ds.cell(i, "referencia"),
                          ds.cell(i, "dep_referencia_documento"), ds.cell(i, "dep_cuenta_bancaria_id"),
                          ds.cell(i, "importe"), ds.cell(i, "dep_tipo_poliza_id"), ds.cell(i, "dep_tipo_envio_id"),
                          usuario_id);
            }
            tx.commit();
        });
    }

    void cancelarDepositos(int empresaId, int sucursalId, int depositoId, int usuario_id) {
        guarded("Error en TdmDepositos.cancelarDepositos.", [&] {
            // Status and payment line change together: without the transaction, a failure in the
            // second update would leave a cancelled deposit whose payment still counts as
            // transferred.
            db::Transaction tx(db());
            // actualizaEstatus runs on the same db() and so falls inside the transaction opened
            // above; its change is kept only if the commit below is reached.
            actualizaEstatus(empresaId, sucursalId, depositoId, "CAN", usuario_id);
            // The payment waits for a deposit again, unless another live deposit was made from it since.
            db().exec(R"(
                update liquidaciones_pagos p set traspasado = false
                  from depositos d
                 where d.empresa_id = $1 and d.sucursal_id = $2 and d.deposito_id = $3
                   and p.liquidacion_id = d.liquidacion_id and p.renglon = d.renglon
                   and not exists (select 1 from depositos o
                                    where o.liquidacion_id = d.liquidacion_id and o.renglon = d.renglon
                                      and o.deposito_id <> d.deposito_id and o.estatus <> 'CAN'))",
                      empresaId, sucursalId, depositoId);
            tx.commit();
        });
    }
};

// Registers the row provider, the list queries and the methods. In each query $1, $2 and so on
// follow the order of the arguments declared beside it, so reordering the arguments changes what
// the SQL filters on.
void publishDepositos(rpc::Registry& r) {
    // The provider reads one deposit, and only when company and branch match as well as the id.
    auto dsp = rpc::Provider::make("dspDepositos", R"(
        SELECT * FROM depositos
         WHERE deposito_id = :deposito_id AND empresa_id = :empresa_id AND sucursal_id = :sucursal_id)", "depositos");
    dsp->key({"deposito_id"}).params(
        {to::row("deposito_id", "depositos", "deposito_id"), to::company("empresa_id"), to::branch("sucursal_id")});
    // SQL fragment spliced into the two lists below, both of which must therefore alias depositos
    // as d. A corte_caja_id of 12 gives 'S'; null or 0 gives 'N'.
    const std::string encorte = "case when coalesce(d.corte_caja_id, 0) > 0 then 'S' else 'N' end";
    auto b = r.module<TdmDepositos>("TdmDepositos");
    b.closeSessionOnCreate().provider(dsp);
    // The left joins keep a deposit whose type, account or shipping row is missing, with a null
    // description. Casting the arguments to date drops the time of day; between includes both end
    // days. In obtenerDepositosCorte only status APL is summed, and the 4 in its group by is the
    // position of encorte in the select list, so a column inserted before it would shift the
    // grouping.
    catalogs::declare(b, {
        {"ObtenerDepositos",
         {{to::company("empresa"), Arg::Integer}, {to::branch("sucursal"), Arg::Integer}, {"fechaini", Arg::DateTime},
          {"fechafin", Arg::DateTime}},
         R"(
            select d.*, dt.descripcion as descripcion_tipo_deposito, cb.descripcion as descripcion_cuenta_bancaria,
                   tp.descripcion as descripcion_poliza, te.descripcion as descripcion_tipos_envio,
                   e.razon_social as empresa, s.nombre as sucursal, )" + encorte + R"( as encorte
              from depositos d
              left join depositos_tipos dt on dt.tipo_deposito_id = d.tipo_deposito_id
              left join cuentas_bancarias cb on cb.cuenta_bancaria_id = d.cuenta_bancaria_id
              left join tipos_poliza tp on tp.tipo_poliza_id = d.tipo_poliza_id
              left join tipos_envio te on te.tipo_envio_id = d.tipo_envio_id
              left join empresas e on e.empresa_id = d.empresa_id
              left join sucursales s on s.sucursal_id = d.sucursal_id
             where d.empresa_id = $1 and d.sucursal_id = $2
               and d.fecha_operacion between $3::date and $4::date
             order by d.deposito_id)", answer::rows, "Error en TdmDepositos.ObtenerDepositos "},
        {"obtenerDepositosCorte",
         {{to::company("empresa"), Arg::Integer}, {to::branch("sucursal"), Arg::Integer}, {"fechaini", Arg::DateTime},
          {"fechafin", Arg::DateTime}},
         R"(
            select cb.descripcion as cuenta_bancaria_descripcion, dt.descripcion, sum(d.importe) as importe,
                   )" + encorte + R"( as encorte
              from depositos d
              left join depositos_tipos dt on dt.tipo_deposito_id = d.tipo_deposito_id
              left join cuentas_bancarias cb on cb.cuenta_bancaria_id = d.cuenta_bancaria_id
             where d.estatus = 'APL' and d.empresa_id = $1 and d.sucursal_id = $2
               and d.fecha_operacion between $3::date and $4::date
             group by cb.descripcion, dt.descripcion, 4)", answer::rows, "Error en TdmDepositos.obtenerDepositosCorte "},
    });
    // The descriptors stand in the order of the method's C++ parameters, one for each.
    b.method("actualizaEstatus", &TdmDepositos::actualizaEstatus,
             {to::company("empresaId"), to::branch("sucursalId"), to::row("depositoId", "depositos", "deposito_id"), to::nothing("estatusNuevo"), to::user("usuario_id")});
    // In RelacionDepositos a branch of 0 or less lists all branches of the company, and a false
    // previo empties the second half of the union. The halves match by position, so a column added
    // to one needs its partner in the other; the final order uses the names of the first half.
    // obtenerDepositosXImportar filters on the same conditions as the update in importarDepositos:
    // traspasable, not yet traspasado, status APL. Change them together, or lines would be offered
    // that the import then skips.
    catalogs::declare(b, {
        // With previo, the captured payments that may still become deposits are listed beside them.
        {"RelacionDepositos",
         {{to::company("empresa"), Arg::Integer}, {to::branch("sucursal"), Arg::Integer}, {"fechaini", Arg::DateTime},
          {"fechafin", Arg::DateTime}, {"previo", Arg::Boolean}},
         R"(
            select s.clave as clave_sucursal, s.nombre as sucursal, te.descripcion, d.fecha_envio, d.tipo_envio_id,
                   d.fecha_operacion, b.descripcion as banco, cb.clave_cuenta as cuenta, d.referencia_deposito,
                   d.origen, dt.descripcion as tipo, d.importe
              from depositos d
              left join sucursales s on s.sucursal_id = d.sucursal_id
              left join tipos_envio te on te.tipo_envio_id = d.tipo_envio_id
              left join cuentas_bancarias cb on cb.cuenta_bancaria_id = d.cuenta_bancaria_id
              left join bancos b on b.banco_id = cb.banco_id
              left join depositos_tipos dt on dt.tipo_deposito_id = d.tipo_deposito_id
             where d.empresa_id = $1 and ($2 <= 0 or d.sucursal_id = $2)
               and d.fecha_operacion between $3::date and $4::date and d.estatus in ('APL', 'IMP')
            union all
            select s.clave, s.nombre, null, p.fecha, p.dep_tipo_envio_id, p.fecha, b.descripcion, cb.descripcion,
                   p.referencia, 'CAJA', pt.descripcion, p.importe
              from liquidaciones_pagos p
              left join sucursales s on s.sucursal_id = p.sucursal_id
              left join cuentas_bancarias cb on cb.cuenta_bancaria_id = p.dep_cuenta_bancaria_id
              left join bancos b on b.banco_id = cb.banco_id
              left join pagos_tipos pt on pt.pago_tipo_id = p.pago_tipo_id
             where $5 and p.empresa_id = $1 and ($2 <= 0 or p.sucursal_id = $2) and p.estatus = 'CAP'
               and p.fecha between $3::date and $4::date
             order by sucursal, descripcion, fecha_envio)", answer::rows, "Error en TdmDepositos.RelacionDepositos "},
        {"obtenerDepositosXImportar", {{to::company("empresa_id"), Arg::Integer}, {to::branch("sucursal_id"), Arg::Integer}}, R"(
            select true as seleccion, p.liquidacion_id, p.renglon, p.importe, p.referencia, p.dep_fecha_operacion,
                   p.dep_fecha_envio, p.dep_tipo_deposito_id, p.dep_tipo_envio_id, p.dep_referencia_documento,
                   p.dep_cuenta_bancaria_id, p.dep_tipo_poliza_id, dt.descripcion as deposito_tipo,
                   te.descripcion as tipo_envio, cb.descripcion as cuenta_bancaria
              from liquidaciones_pagos p
              left join depositos_tipos dt on dt.tipo_deposito_id = p.dep_tipo_deposito_id
              left join tipos_envio te on te.tipo_envio_id = p.dep_tipo_envio_id
              left join cuentas_bancarias cb on cb.cuenta_bancaria_id = p.dep_cuenta_bancaria_id
             where p.empresa_id = $1 and p.sucursal_id = $2 and p.traspasable and not coalesce(p.traspasado, false)
               and p.estatus = 'APL')", answer::rows, "Error en TdmDepositos.obtenerDepositosXImportar."},
    });
    // The rows descriptor ties id columns of the dataset to the table and key they refer to; an id
    // column added to the import belongs in this list too.
    b.method("importarDepositos", &TdmDepositos::importarDepositos,
             {to::rows("pagos_liquidaciones", {{"liquidacion_id", "liquidaciones", "liquidacion_id"}, {"dep_tipo_deposito_id", "depositos_tipos", "tipo_deposito_id"}, {"dep_tipo_envio_id", "tipos_envio", "tipo_envio_id"}, {"dep_cuenta_bancaria_id", "cuentas_bancarias", "cuenta_bancaria_id"}}), to::company("empresa_id"), to::branch("sucursal_id"), to::user("usuario_id")})
        .method("cancelarDepositos", &TdmDepositos::cancelarDepositos,
                {to::company("empresaId"), to::branch("sucursalId"), to::row("depositoId", "depositos", "deposito_id"), to::user("usuario_id")});
}

}  // namespace zf::station
