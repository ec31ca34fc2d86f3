// TdmFacturacionMasiva: the empty tables a client fills for mass invoicing, the customer data by RFC
// and the split of an amount over the company's products.
#include "core/dataset.h"
#include "rpc/module.h"
#include "rpc/registry.h"
#include "rpc/companyreach.h"

namespace zf::invoicing {

// Answers the read-only queries behind mass invoicing; each body runs inside prefixed, which gets
// the method's name to put before an error. Two methods return datasets with columns and no rows,
// typed by the invoice tables themselves, and two read live data of one company. Nothing is kept
// between calls, so they may come in any order. The publishing function at the end gives each
// method its remote name and ties the company, branch and customer arguments to what they refer
// to.
class TdmFacturacionMasiva final : public rpc::ServerModule {
public:
    using ServerModule::ServerModule;

    // Every side table is a left join, so a customer with this RFC is returned even when its
    // branch, payment form or SAT entries are missing; those columns are then null. The RFC is
    // compared exactly as stored, and two customers of the company sharing it give two rows. An
    // inactive payment form leaves forma_pago_id filled, since that comes from the customer, but
    // clave_formapago and forma_pago null.
    Dataset infosocio(int empresa_id, int sucursal_id, int cliente_sucursal_id, const std::string& rfc) {
        return prefixed("TdmFacturacionMasiva.infosocio ", [&] {
            return dataset(R"(
                select c.cliente_id, c.clave as clave_socio, c.rfc,
                       concat(c.razon_social, ' ', coalesce(c.apellido_paterno, ''), ' ',
                              coalesce(c.apellido_materno, ''))::varchar(260) as socio,
                       c.cc_cred_dias as dias_credito, c.forma_pago_id, c.acreedor, c.deudor, c.clavemetodopago,
                       c.claveuso, cs.sucursal_id as cliente_sucursal_id, cs.email as correo_facturacion,
                       cs.nombre as sucursal_de_cliente, e.claveregimen, e.cp, s.sucursal_id,
                       s.nombre as nombre_sucursal, s.sucursal_equivalencia, fp.clave as clave_formapago,
                       fp.descripcion as forma_pago, mp.nombre as metodo_pago, uc.nombre as uso_cfdi,
                       zp.sucursal_recuperaprecios
                  from clientes c
                  left join clientes_sucursales cs on cs.cliente_id = c.cliente_id and cs.sucursal_id = $3
                  left join empresas e on e.empresa_id = c.empresa_id
                  left join sucursales s on s.sucursal_id = $2
                  left join formas_pago fp on fp.forma_pago_id = c.forma_pago_id and fp.estatus = 'AC'
                  left join catalogossat.sat_metodopago mp on mp.empresa_id = c.empresa_id
                       and mp.clavemetodopago = c.clavemetodopago
                  left join catalogossat.sat_usocfdi uc on uc.empresa_id = c.empresa_id and uc.claveuso = c.claveuso
                  left join zf_sociosnegocio_parametros zp on zp.socio_negocio_id = c.cliente_id
                       and zp.empresa_id = c.empresa_id
                 where c.empresa_id = $1 and c.rfc = $4)",
                           empresa_id, sucursal_id, cliente_sucursal_id, rfc);
        });
    }

    // The condition is false, so the unjoined list of tables yields no rows: the tables are there
    // only to lend their column types. The typed nulls add working columns, and f.* brings in
    // whatever columns facturas_general has, so a column added there appears here without a
    // change.
    Dataset base_previofmasiva() {
        return prefixed("TdmFacturacionMasiva.base_previofmasiva", [&] {
            return dataset(R"(
                select null::varchar(1) as seleccionado, null::integer as id_encabezado, c.clave as clave_socio, c.rfc,
                       null::varchar(1) as acreedor, null::varchar(260) as socio, cs.email as correo_facturacion,
                       fp.descripcion as forma_pago, mp.nombre as metodo_pago, uc.nombre as uso_cfdi,
                       cs.nombre as sucursal_socio, null::integer as sucursal_recuperaprecios,
                       null::varchar(1) as previo_correcto, null::varchar(1) as envio_correcto,
                       null::varchar(5000) as observaciones_previo, null::varchar(5000) as json_envio, f.*,
                       null::integer as edcp_movto_id
                  from facturas_general f, clientes c, clientes_sucursales cs, formas_pago fp,
                       catalogossat.sat_metodopago mp, catalogossat.sat_usocfdi uc
                 where false)");
        });
    }

    // Uses the same rowless device for the lines. id_encabezado is the column this set shares with
    // base_previofmasiva.
    Dataset base_previodetfmasiva() {
        return prefixed("TdmFacturacionMasiva.base_previodetfmasiva", [&] {
            return dataset(R"(
                select null::integer as producto_id, null::numeric(12,2) as porcentaje,
                       null::numeric(16,6) as preciocap, null::integer as id_encabezado,
                       null::integer as unidad_medida_id, null::varchar(3) as abreviatura_um,
                       null::varchar(20) as descripcion_um, d.*
                  from facturas_general_detalle d where false)");
        });
    }

    // A customer percentage of null or 0 falls back to the default split by product key.
    Dataset ObtenerBaseDistribucionFM(int empresa_id, int cliente_id, double monto) {
        // The fallback is decided product by product, not for the customer as a whole. With monto
        // 1000 and no stored percentages, keys 1, 2 and 3 get 40, 30 and 30, so importe is 400,
        // 300 and 300; any other key gets 0. Amounts keep six decimals. A company without active
        // products still gives one row, with null product columns and importe 0, because products
        // are left-joined to the customer.
        return prefixed("TdmFacturacionMasiva.ObtenerBaseDistribucionFM ", [&] {
            return dataset(R"(
                with x as (
                    select c.empresa_id, c.cliente_id, p.producto_id, p.clave, p.claveprodserv, p.descripcion,
                           u.unidad_medida_id, u.abreviatura as abreviatura_um, u.descripcion as descripcion_um,
                           u.claveunidadmedida as clave_um,
                           (case when coalesce(d.porcentaje, 0) <> 0 then d.porcentaje
                                 when p.clave = 1 then 40 when p.clave in (2, 3) then 30 else 0 end)::numeric(16,6)
                               as porcentaje
                      from clientes c
                      left join productos p on p.empresa_id = c.empresa_id and p.estatus = 'AC'
                      left join unidades_medida u on u.unidad_medida_id = p.unidad_medida_id and u.estatus = 'AC'
                      left join clientes_distribucion_combustible d on d.empresa_id = c.empresa_id
                           and d.cliente_id = c.cliente_id and d.producto_id = p.producto_id
                     where c.empresa_id = $1 and c.cliente_id = $2)
                select x.*, round($3::numeric * porcentaje * 0.01, 6)::numeric(16,6) as importe
                  from x order by clave)",
                           empresa_id, cliente_id, monto);
        });
    }
};

void publishFacturacionMasiva(rpc::Registry& r) {
    using M = TdmFacturacionMasiva;
    // Argument names stand in the order of the C++ parameters, so a changed signature must be
    // changed here too. The two template methods take no arguments and list none.
    r.module<M>("TdmFacturacionMasiva")
        .method("infosocio", &M::infosocio,
                {to::company("empresa_id"), to::branch("sucursal_id"), to::customerBranch("cliente_sucursal_id"),
                 to::nothing("rfc")})
        .method("base_previofmasiva", &M::base_previofmasiva)
        .method("base_previodetfmasiva", &M::base_previodetfmasiva)
        .method("ObtenerBaseDistribucionFM", &M::ObtenerBaseDistribucionFM,
                {to::company("empresa_id"), to::row("cliente_id", "clientes", "cliente_id"), "monto"});
}

}  // namespace zf::invoicing
