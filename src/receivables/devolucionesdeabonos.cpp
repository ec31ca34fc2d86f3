// TdmDevolucionesDeAbonos: the credits a customer can be refunded, and the latest refund document.
#include "rpc/provider.h"
#include "rpc/registry.h"
#include "rpc/companyreach.h"

namespace zf::receivables {

// Both methods read documentos_cxc and change nothing.
class TdmDevolucionesDeAbonos final : public rpc::ServerModule {
public:
    using ServerModule::ServerModule;

    // Without mostrar_vencidos the list holds credits from inicio to fecha. With it there is no
    // lower limit, and those dated before inicio are marked 'S'. The branches are joined by
    // customer and company alone, so a credit is repeated for each branch of its customer.
    Dataset ObtenerDevolucionAbonos(bool mostrar_vencidos, const DateTime& fecha, int empresa_id) {
        return guarded("Error en TdmDevolucionesDeAbonos.ObtenerDevolucionAbonos. ", [&] {
            // The window opens on the 1st of the month after the 10th, on the 1st of the month before until then.
            const Date f = fecha.date();
            // The 15th of March gives the 1st of March, the 10th of March gives the 1st of
            // February, and the 5th of January 2024 gives the 1st of December 2023, hence the
            // separate case for month 1.
            const Date inicio = f.day > 10 ? Date{f.year, f.month, 1}
                                : f.month == 1 ? Date{f.year - 1, 12, 1}
                                               : Date{f.year, f.month - 1, 1};
            return dataset(R"(
                select 'N'::char(1) as seleccion,
                       case when $1 and d.fecha_operacion < $3::date then 'S' else 'N' end::char(1)
                           as mostrar_vencidos,
                       d.*, c.clave as clave_cli,
                       left(coalesce(c.razon_social, '') || ' ' || coalesce(c.apellido_paterno, '') || ' ' ||
                            coalesce(c.apellido_materno, ''), 220)::varchar(220) as razon_social,
                       cs.nombre as nombre_suc, cc.descripcion as descripcion_cred, 0::numeric(15,2) as saldo_final
                  from documentos_cxc d
                  left join clientes c on c.cliente_id = d.cliente_id
                  left join clientes_sucursales cs on cs.cliente_id = d.cliente_id and cs.empresa_id = d.empresa_id
                  left join conceptos_credito cc on cc.concepto_credito_id = d.concepto_credito_id
                 where d.empresa_id = $4 and d.tipo = 'A' and d.saldo > 0 and d.genera_comp_pago = true
                   and d.estatus <> 'CAN'
                   and case when $1 then d.fecha_operacion <= $2::date
                            else d.fecha_operacion between $3::date and $2::date end
                 order by d.fecha_operacion, d.documento_cxc_id, cs.sucursal_id)",
                           mostrar_vencidos, f, inicio, empresa_id);
        });
    }

    Dataset ObtenerUltimoMovimientoDEV(int cliente_id, int sucursal_id, int empresa_id, const std::string& tipo,
                                       double saldo) {
        return guarded("TdmDevolucionesDeAbonos.ObtenerUltimoMovimientoDEV ", [&] {
            // The balance is compared for equality, and a double such as 100.10 has no exact
            // binary form, so it is turned into a Currency first. Of several matches the newest
            // fecha_generacion wins, then the highest key; with none the dataset is empty.
            return dataset("select * from documentos_cxc where empresa_id = $1 and sucursal_id = $2 and cliente_id = $3 "
                           "and tipo = $4 and saldo = $5 order by fecha_generacion desc, documento_cxc_id desc limit 1",
                           empresa_id, sucursal_id, cliente_id, tipo, Currency::fromDoubleEven(saldo));
        });
    }
};

void publishDevolucionesDeAbonos(rpc::Registry& r) {
    // Over qryEdicion, which has no text: it serves nothing.
    auto dsp = rpc::Provider::make("dspDevolucionesDeAbonos", "select * from documentos_cxc where false", "documentos_cxc");
    // The condition false returns no rows, but the query still describes the columns of
    // documentos_cxc, this key among them.
    dsp->key({"documento_cxc_id"});
    r.module<TdmDevolucionesDeAbonos>("TdmDevolucionesDeAbonos")
        .provider(dsp)
        .method("ObtenerDevolucionAbonos", &TdmDevolucionesDeAbonos::ObtenerDevolucionAbonos,
                {"mostrar_vencidos", "fecha", to::company("empresa_id")})
        .method("ObtenerUltimoMovimientoDEV", &TdmDevolucionesDeAbonos::ObtenerUltimoMovimientoDEV,
                {to::row("cliente_id", "clientes", "cliente_id"), to::branch("sucursal_id"), to::company("empresa_id"), to::nothing("tipo"), "saldo"});
}

}  // namespace zf::receivables
