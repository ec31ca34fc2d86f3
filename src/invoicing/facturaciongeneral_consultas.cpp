// TdmFacturacionGeneral: the listings of general invoices, their lines and taxes.
#include "db/connection.h"
#include "invoicing/facturaciongeneral.h"

namespace zf::invoicing {

namespace {
// The invoices of the list methods; every filter bound, "Todos" or empty switching a type filter off.
const char* const kSeleccion = R"(
    f.empresa_id = $1 and f.fecha_captura between $5::date and $6::date
    and ($2 <= 0 or f.sucursal_id = $2) and ($3 <= 0 or f.cliente_id = $3)
    and ($4 <= 0 or f.cliente_sucursal_id = $4)
    and ($7 = '' or $7 = 'Todos' or f.clavetipo_comprobante = $7)
    and ($8 = '' or $8 = 'Todos' or f.tipo_docto = $8))";
}  // namespace

// Lists invoices with their branch, customer, payment texts and cancelling note. The filters in
// kSeleccion are numbered, so the arguments must keep the order $1 to $8 it expects. A branch,
// customer or customer branch of 0 or less switches that filter off: with sucursal 0 and cliente
// 15, the invoices of customer 15 in all branches come back. Both dates lose their time of day and
// both end days are included.
Dataset TdmFacturacionGeneral::obtenerFacturasGenerales(int empresa, int sucursal, int cliente, int sucsocio_id,
                                                        const DateTime& fechaIni, const DateTime& fechaFin,
                                                        const std::string& tipo_comprobante,
                                                        const std::string& tipo_documento) {
    return guarded("Error en TdmFacturacionGeneral.obtenerFacturasGenerales ", [&] {
        // The joins are left joins so that an invoice stays in the list when a branch, customer or
        // payment text is missing. The lateral ones take at most one row, so a payment key
        // registered twice does not repeat the invoice. Of several cancelling notes the one with
        // the highest id is shown: with notes 40 and 57 it is 57. The note is recognised by the
        // origen, tipo_fac and documento_relacionado written when it was created. A type outside
        // the listed codes gives a null text.
        return dataset(std::string(R"(
            select f.*, s.nombre as nombre_sucursal, s.clave as clave_sucursal, c.clave as clave_cliente,
                   concat(c.razon_social, ' ', coalesce(c.apellido_paterno, ''), ' ', coalesce(c.apellido_materno, ''))
                       as razon_social,
                   case when coalesce(f.cfd, '') <> '' then 'S' else 'N' end as tiene_cfd,
                   case when coalesce(n.cfd, '') <> '' then 'S' else 'N' end as tiene_cfdcancelacion,
                   n.cfd as cfdcancelacion, n.uuid as uuidcancelacion,
                   case when f.cambio_sucursal_socio then f.sucursal_socio_fac else cs.nombre end as sucursal_de_cliente,
                   c.rfc, fp.descripcion as forma_pago_descripcion, mp.nombre as metodo_pago_nombre,
                   (case f.clavetipo_comprobante when 'I' then 'Ingreso' when 'E' then 'Egreso' end)::varchar(15)
                       as tipo_comprobante,
                   (case f.tipo_docto when 'FAC' then 'Factura' when 'ANT' then 'Anticipo'
                        when 'NCRE' then 'Nota de Crédito' end)::varchar(15) as tipo_documento
              from facturas_general f
              left join sucursales s on s.sucursal_id = f.sucursal_id
              left join clientes c on c.cliente_id = f.cliente_id
              left join clientes_sucursales cs on cs.cliente_id = f.cliente_id and cs.sucursal_id = f.cliente_sucursal_id
              left join lateral (select fp.descripcion from formas_pago fp where fp.empresa_id = f.empresa_id
                                    and fp.estatus = 'AC' and fp.clave::text = f.clave_formapago limit 1) fp on true
              left join lateral (select m.nombre from catalogossat.sat_metodopago m where m.empresa_id = f.empresa_id
                                    and m.clavemetodopago = f.clavemetodopago limit 1) mp on true
              left join lateral (select n.cfd, n.uuid from notas_credito n where n.documento_relacionado = f.factura_general_id
                                    and n.empresa_id = f.empresa_id and n.origen = 'CAN' and n.tipo_fac = 'FL'
                                  order by n.nota_credito_id desc limit 1) n on true
             where )") + kSeleccion + " order by f.factura_general_id",
                       empresa, sucursal, cliente, sucsocio_id, fechaIni.date(), fechaFin.date(), tipo_comprobante,
                       tipo_documento);
    });
}

// Takes the same filters as obtenerFacturasGenerales through the shared kSeleccion, so both lists
// cover the same invoices for the same arguments. A change to the conditions or their numbering
// affects both.
Dataset TdmFacturacionGeneral::obtenerFacturasGeneralesDetalle(int empresa, int sucursal, int cliente, int sucsocio_id,
                                                               const DateTime& fechaIni, const DateTime& fechaFin,
                                                               const std::string& tipo_comprobante,
                                                               const std::string& tipo_documento) {
    return guarded("Error en TdmFacturacionGeneral.obtenerFacturasGeneralesDetalle ", [&] {
        // Because of the left join, an invoice without lines still gives one row, with all its
        // columns null, the invoice id included. The lines of one invoice come together, in
        // renglon order.
        return dataset(std::string(R"(
            select d.* from facturas_general f
              left join facturas_general_detalle d on d.factura_general_id = f.factura_general_id
             where )") + kSeleccion + " order by f.factura_general_id, d.renglon",
                       empresa, sucursal, cliente, sucsocio_id, fechaIni.date(), fechaFin.date(), tipo_comprobante,
                       tipo_documento);
    });
}

// The company is part of the condition, so the id of another company's invoice gives an empty set,
// not its taxes. The renglon tells which line each tax belongs to.
Dataset TdmFacturacionGeneral::obtenerImpuestosxFac(int empresa, int factura_general_id) {
    return guarded("Error en TdmFacturacionGeneral.obtenerImpuestosxFac. ", [&] {
        return dataset("select * from facturas_general_impuestos where empresa_id = $1 and factura_general_id = $2 "
                       "order by renglon", empresa, factura_general_id);
    });
}

// Finds the invoice through its credit document. That link is written when guarda stores the
// stamp, so an invoice still pending is not found and the set is empty. Unlike its neighbours it
// adds no prefix, so an error arrives with the text it was raised with.
Dataset TdmFacturacionGeneral::obtenerFacturaGeneraldeDocto(int idDocto) {
    return dataset("select * from facturas_general where documento_cxc_id = $1", idDocto);
}

// Answers 'CAP' for a prepaid row as generarFacturaGeneral creates it and 'CAN' once
// guardaCancelacion has cancelled it. An empty text covers two cases, no prepaid row and a row
// with a null status, so callers cannot tell them apart by it.
std::string TdmFacturacionGeneral::obtenerEstatusAbonoPrepago(int documento_cxc_id) {
    return guarded("Error en TdmFacturacionGeneral.obtenerEstatusAbonoPrepago. ", [&]() -> std::string {
        db::Result r = db().query("select coalesce(estatus, '') from abonos_prepago where documento_cxc_id = $1",
                                  documento_cxc_id);
        return r.rowCount() ? r.get<std::string>(0, 0) : "";
    });
}

}  // namespace zf::invoicing
