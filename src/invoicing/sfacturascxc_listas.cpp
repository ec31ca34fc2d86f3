// TdmSFacturasCxC: the lists of the invoice screens and one invoice's lines with what is left to credit.
#include <string>

#include "core/dataset.h"
#include "invoicing/sfacturascxc.h"

namespace zf::invoicing {

namespace {

// The customer name, and the trimmed one cut to 240 characters.
constexpr const char* kNombre =
    "(cl.razon_social || ' ' || coalesce(cl.apellido_paterno, '') || ' ' || coalesce(cl.apellido_materno, ''))";
constexpr const char* kNombreRecortado =
    "left(trim(coalesce(cl.razon_social, '') || ' ' || coalesce(cl.apellido_paterno, '') || ' ' || "
    "coalesce(cl.apellido_materno, '')), 240)";

}  // namespace

Dataset TdmSFacturasCxC::obtenerFacturasClientes(int empresa, int sucursal, int cliente, int sucsocio_id,
                                                 const DateTime& fechaIni, const DateTime& fechaFin) {
    return guarded("Error en TdmSFacturasCxC.obtenerFacturasClientes ", [&] {
        return dataset(std::string(R"(
            select f.*, s.nombre as nombre_sucursal, s.clave as clave_sucursal, cl.clave as clave_cliente,
                   )") + kNombre + R"( as razon_social,
                   case when coalesce(f.cfd, '') <> '' then 'S' else 'N' end as tiene_cfd,
                   case when coalesce(d.xml_cancelacion, '') <> '' then 'S' else 'N' end as tiene_cfdcancelacion,
                   cs.nombre as sucursal_de_cliente, cl.rfc, fp.descripcion as forma_pago_descripcion,
                   mp.nombre as metodo_pago_nombre, d.saldo
              from facturas_clientes f
              left join sucursales s on s.sucursal_id = f.sucursal_id
              left join clientes cl on cl.cliente_id = f.cliente_id
              left join clientes_sucursales cs on cs.cliente_id = f.cliente_id and cs.sucursal_id = f.cliente_sucursal_id
              left join documentos_cxc d on d.documento_cxc_id = f.documento_cxc_id
              left join formas_pago fp on fp.forma_pago_id = f.forma_pago_id
              left join catalogossat.sat_metodopago mp on mp.empresa_id = f.empresa_id
                   and mp.clavemetodopago = f.clavemetodopago
             where f.empresa_id = $1 and f.fecha_captura between $5 and $6
               and ($2 <= 0 or f.sucursal_id = $2) and ($3 <= 0 or f.cliente_id = $3)
               and ($4 <= 0 or f.cliente_sucursal_id = $4)
             order by f.factura_cliente_id)", empresa, sucursal, cliente, sucsocio_id, fechaIni, fechaFin);
    });
}

Dataset TdmSFacturasCxC::obtenerFacturasClientesNotas(int empresa, int sucursal, int cliente,
                                                      const DateTime& fechaIni, const DateTime& fechaFin) {
    return guarded("Error en TdmSFacturasCxC.obtenerFacturasClientesNotas ", [&] {
        return dataset(std::string(R"(
            select d.*, fd.*, s.nombre as sucursal_nombre, d.fecha as fecha, )") + kNombreRecortado + R"( as razon_social
              from facturas_clientes_documentos fd
              join facturas_clientes f on f.factura_cliente_id = fd.factura_cliente_id
              left join documentos_cxc d on d.empresa_id = f.empresa_id and d.documento_cxc_id = fd.documento_id
              left join sucursales s on s.sucursal_id = d.sucursal_id
              left join clientes cl on cl.cliente_id = f.cliente_id
             where f.empresa_id = $1 and f.fecha_captura between $4 and $5
               and ($2 <= 0 or f.sucursal_id = $2) and ($3 <= 0 or f.cliente_id = $3)
             order by fd.factura_cliente_id)", empresa, sucursal, cliente, fechaIni, fechaFin);
    });
}

Dataset TdmSFacturasCxC::obtenerFacturasGenerales(int empresa, int sucursal, int cliente, int sucsocio_id,
                                                  const DateTime& fechaIni, const DateTime& fechaFin) {
    return guarded("Error en TdmSFacturasCxC.obtenerFacturasGenerales. ", [&] {
        return dataset(std::string(R"(
            select f.*, s.nombre as nombre_sucursal, s.clave as clave_sucursal, cl.clave as clave_cliente,
                   )") + kNombre + R"( as razon_social,
                   case when coalesce(f.cfd, '') <> '' then 'S' else 'N' end as tiene_cfd,
                   cs.nombre as sucursal_de_cliente, cl.rfc, mp.nombre as metodo_pago_nombre
              from facturas_general f
              left join sucursales s on s.sucursal_id = f.sucursal_id
              left join clientes cl on cl.cliente_id = f.cliente_id
              left join clientes_sucursales cs on cs.cliente_id = f.cliente_id and cs.sucursal_id = f.cliente_sucursal_id
              left join catalogossat.sat_metodopago mp on mp.empresa_id = f.empresa_id
                   and mp.clavemetodopago = f.clavemetodopago
             where f.empresa_id = $1 and f.fecha_captura between $5 and $6
               and ($2 <= 0 or f.sucursal_id = $2) and ($3 <= 0 or f.cliente_id = $3)
               and ($4 <= 0 or f.cliente_sucursal_id = $4)
             order by f.factura_general_id)", empresa, sucursal, cliente, sucsocio_id, fechaIni, fechaFin);
    });
}

Dataset TdmSFacturasCxC::obtenerFacturasGeneralesDetalle(int empresa, int sucursal, int cliente,
                                                         const DateTime& fechaIni, const DateTime& fechaFin) {
    return guarded("Error en TdmSFacturasCxC.obtenerFacturasGeneralesDetalle. ", [&] {
        return dataset(std::string(R"(
            select dt.*, s.nombre as sucursal_nombre, )") + kNombreRecortado + R"( as razon_social
              from facturas_general_detalle dt
              join facturas_general f on f.factura_general_id = dt.factura_general_id and f.empresa_id = dt.empresa_id
              left join sucursales s on s.sucursal_id = f.sucursal_id
              left join clientes cl on cl.cliente_id = f.cliente_id
             where f.empresa_id = $1 and f.fecha_captura between $4 and $5
               and ($2 <= 0 or f.sucursal_id = $2) and ($3 <= 0 or f.cliente_id = $3)
             order by dt.factura_general_id)", empresa, sucursal, cliente, fechaIni, fechaFin);
    });
}

Dataset TdmSFacturasCxC::obtenerFacturasGlobales(int empresa, int sucursal, int cliente, const DateTime& fechaIni,
                                                 const DateTime& fechaFin) {
    return guarded("Error en TdmSFacturasCxC.obtenerFacturasGlobales. ", [&] {
        return dataset(std::string(R"(
            select f.*,
                   (case when f.sucursal_id = 0 then 'TODAS' else s.nombre end)::varchar(100) as nombre_sucursal,
                   s.clave as clave_sucursal, cl.clave as clave_cliente, )") + kNombre + R"( as razon_social,
                   case when coalesce(f.cfd, '') <> '' then 'S' else 'N' end as tiene_cfd,
                   case when coalesce(nc.cfd, '') <> '' then 'S' else 'N' end as tiene_cfdcancelacion,
                   nc.cfd as cfdcancelacion, nc.uuid as uuidcancelacion, fp.descripcion as forma_pago_descripcion,
                   mp.nombre as metodo_pago_nombre, cl.rfc
              from facturas_globales f
              left join sucursales s on s.sucursal_id = f.sucursal_id
              left join clientes cl on cl.cliente_id = f.cliente_id
              left join lateral (select n.cfd, n.uuid from notas_credito n
                                  where n.empresa_id = f.empresa_id and n.documento_relacionado = f.factura_global_id
                                    and n.tipo_fac = 'FG'
                                  order by n.nota_credito_id desc limit 1) nc on true
              left join formas_pago fp on fp.forma_pago_id = f.forma_pago_id
              left join catalogossat.sat_metodopago mp on mp.empresa_id = f.empresa_id
                   and mp.clavemetodopago = f.clavemetodopago
             where f.empresa_id = $1 and f.fecha_captura between $4 and $5
               and ($2 <= 0 or f.sucursal_id = $2) and ($3 <= 0 or f.cliente_id = $3)
             order by f.factura_global_id)", empresa, sucursal, cliente, fechaIni, fechaFin);
    });
}

Dataset TdmSFacturasCxC::obtenerInfofacturaDetalle(int empresa_id, int factura_id) {
    return guarded("Error en TdmSFacturasCxC.obtenerInfofacturaDetalle. ", [&] {
        return dataset(R"(
            select dt.*, dt.ret_ieps / nullif(dt.subtotal, 0) as factor_ieps,
                   dt.importe - coalesce((select sum(nd.importe) from notas_credito_detalle nd
                                            join notas_credito n on n.nota_credito_id = nd.nota_credito_id
                                           where n.empresa_id = $1 and n.documento_relacionado = $2
                                             and n.estatus = 'APL' and nd.renglon = dt.renglon), 0) as saldo
              from facturas_clientes_detalle dt
             where dt.empresa_id = $1 and dt.factura_cliente_id = $2
             order by dt.renglon)", empresa_id, factura_id);
    });
}

Dataset TdmSFacturasCxC::obtenerImportesAplicadosNotaCredito(int empresa_id, int documento_rel) {
    return guarded("Error en TdmSFacturasCxC.obtenerImportesAplicadosNotaCredito. ", [&] {
        return dataset(R"(
            select nd.renglon, sum(nd.importe) as sum
              from notas_credito_detalle nd join notas_credito n on n.nota_credito_id = nd.nota_credito_id
             where n.empresa_id = $1 and n.documento_relacionado = $2
             group by nd.renglon order by nd.renglon)", empresa_id, documento_rel);
    });
}

}  // namespace zf::invoicing
