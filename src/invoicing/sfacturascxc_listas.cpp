// TdmSFacturasCxC: the lists of the invoice screens and one invoice's lines with what is left to credit.
#include <string>

#include "core/dataset.h"
#include "invoicing/sfacturascxc.h"

namespace zf::invoicing {

namespace {

// The customer name, and the trimmed one cut to 240 characters.
constexpr const char* kNombre =
    "(cl.razon_social || ' ' || coalesce(cl.apellido_paterno, '') || ' ' || coalesce(cl.apellido_materno, ''))";
// Differs from kNombre in two ways. A null razon_social is coalesced here, so the result is never
// null, while kNombre turns null as a whole. The trim also removes the joining spaces: 'TALLER'
// with no surnames gives 'TALLER' here but 'TALLER' plus two spaces there. Both expect the
// customer table under the alias cl.
constexpr const char* kNombreRecortado =
    "left(trim(coalesce(cl.razon_social, '') || ' ' || coalesce(cl.apellido_paterno, '') || ' ' || "
    "coalesce(cl.apellido_materno, '')), 240)";

}  // namespace

// One row per customer invoice captured between the two moments, both included. The branch,
// customer and customer branch filters each switch off at 0 or less, so passing 0 for all three
// lists the whole company. The dates go in as given: an end date at midnight leaves out invoices
// captured later that day.
Dataset TdmSFacturasCxC::obtenerFacturasClientes(int empresa, int sucursal, int cliente, int sucsocio_id,
                                                 const DateTime& fechaIni, const DateTime& fechaFin) {
    return guarded("Error en TdmSFacturasCxC.obtenerFacturasClientes ", [&] {
        // The raw string is closed and reopened to splice in kNombre, and std::string is there
        // because two char pointers cannot be added. kNombre holds no placeholders, so the $
        // numbers still follow the argument order. The left joins keep an invoice whose customer,
        // payment form or document is missing; its looked-up columns are then null, saldo among
        // them, while the tiene_ flags fall back to 'N' through coalesce.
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

// Lists the notes behind the invoices, one row per link, so an invoice made from three notes gives
// three rows. The period, branch and customer are tested on the invoice and not on the note: a
// note from March invoiced in April shows up under April.
Dataset TdmSFacturasCxC::obtenerFacturasClientesNotas(int empresa, int sucursal, int cliente,
                                                      const DateTime& fechaIni, const DateTime& fechaFin) {
    return guarded("Error en TdmSFacturasCxC.obtenerFacturasClientesNotas ", [&] {
        // d.* and fd.* may share column names, so fecha is selected once more by name to expose
        // the note's date. The document is a left join: a link whose document is not found still
        // gives a row, with the note's columns null. Cancelled links are listed too, as there is
        // no status condition.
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

// Takes the same arguments and filters as obtenerFacturasClientes but reads facturas_general. It
// does not join the receivable documents, so the rows carry no looked-up balance and no
// cancellation flag.
Dataset TdmSFacturasCxC::obtenerFacturasGenerales(int empresa, int sucursal, int cliente, int sucsocio_id,
                                                  const DateTime& fechaIni, const DateTime& fechaFin) {
    return guarded("Error en TdmSFacturasCxC.obtenerFacturasGenerales. ", [&] {
        // The payment method is matched by company as well as by key, because the SAT catalogue is
        // kept per company; matching on the key alone would repeat an invoice once for each
        // company that has it. The customer branch likewise needs both the customer and the branch
        // number.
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

// The lines of the invoices that obtenerFacturasGenerales lists, picked by the invoice's capture
// date, branch and customer. There is no customer branch filter here, so when that list is
// narrowed by sucsocio_id this one still returns the lines of the customer's other branches.
Dataset TdmSFacturasCxC::obtenerFacturasGeneralesDetalle(int empresa, int sucursal, int cliente,
                                                         const DateTime& fechaIni, const DateTime& fechaFin) {
    return guarded("Error en TdmSFacturasCxC.obtenerFacturasGeneralesDetalle. ", [&] {
        // The inner join to the invoice matches key and company, and an invoice without lines
        // gives no row. Branch and customer names are looked up through the invoice f, not through
        // the line, so they repeat on each of its lines.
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

// One row per global invoice of the period. Branch 0 on an invoice means it covers all branches
// and is shown as 'TODAS'. As a filter, 0 or less lists everything, but a positive branch matches
// only its own invoices and leaves the 'TODAS' ones out.
Dataset TdmSFacturasCxC::obtenerFacturasGlobales(int empresa, int sucursal, int cliente, const DateTime& fechaIni,
                                                 const DateTime& fechaFin) {
    return guarded("Error en TdmSFacturasCxC.obtenerFacturasGlobales. ", [&] {
        // The lateral subquery takes only the newest credit note of type 'FG' tied to the invoice,
        // so an invoice with two such notes still gives one row. "on true" keeps the invoices that
        // have none: their cfdcancelacion and uuidcancelacion are null and tiene_cfdcancelacion is
        // 'N'. The type has to be tested because documento_relacionado alone does not say which
        // kind of invoice it points to.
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

// Gathers in one row the header of a customer invoice with its issuer, customer, SAT descriptions
// and balance. Both the company and the key must match, otherwise the dataset comes back empty.
// Most joined columns carry a leading underscore, which keeps them apart from the invoice's own
// columns in f.*.
Dataset TdmSFacturasCxC::obtenerInfofactura(int empresa_id, int factura_id) {
    return guarded("Error en TdmSFacturasCxC.obtenerInfofactura. ", [&] {
        // Places of the company and the customer: rows the server adds take country 1.
        return dataset(std::string(R"(
            select f.*, e.razon_social as _razon_social, rf.nombre as _regimen_fiscal,
                   em.nombre || ', ' || ee.nombre as _lugar_expedicion, e.cp as _cp,
                   cl.clave as _cliente_clave, cl.rfc as _cliente_rfc, cl.calle as _clientes_calle,
                   cl.colonia as _clientes_colonia, cl.numero_exterior as _clientes_numero_exterior,
                   cl.numero_interior as _clientes_numero_interior, cl.codigo_postal as _clientes_codigo_postal,
                   )") + kNombre + R"( as _clientes_razon_social, cp.nombre as _cliente_nombre_pais,
                   ce.nombre as _cliente_nombre_estado, cm.nombre as _cliente_nombre_municipio,
                   cl.correo_destino_facturacion, cs.clave as _clientes_sucursales_clave, pa.nombre as _pac_nombre,
                   fp.clave as _forma_pago_clave, fp.descripcion as _forma_pago_descripcion,
                   mp.nombre as _metodo_pago_descripcion, uc.nombre as _uso_cfdi_descripcion, d.saldo
              from facturas_clientes f
              left join empresas e on e.empresa_id = f.empresa_id
              left join catalogossat.sat_regimenfiscal rf on rf.empresa_id = f.empresa_id
                   and rf.claveregimen = e.claveregimen
              left join municipios em on em.municipio_id = e.municipio_id
                   and em.entidad_federativa_id = e.entidad_federativa_id and em.pais_id = coalesce(e.pais_id, 1)
              left join entidades_federativas ee on ee.entidad_federativa_id = e.entidad_federativa_id
                   and ee.pais_id = coalesce(e.pais_id, 1)
              left join clientes cl on cl.cliente_id = f.cliente_id
              left join paises cp on cp.pais_id = cl.pais_id
              left join entidades_federativas ce on ce.entidad_federativa_id = cl.entidad_federativa_id
                   and ce.pais_id = coalesce(cl.pais_id, 1)
              left join municipios cm on cm.municipio_id = cl.municipio_id
                   and cm.entidad_federativa_id = cl.entidad_federativa_id and cm.pais_id = coalesce(cl.pais_id, 1)
              left join clientes_sucursales cs on cs.cliente_id = f.cliente_id and cs.sucursal_id = f.cliente_sucursal_id
              left join pacs pa on pa.pac_id = f.pac_id
              left join formas_pago fp on fp.forma_pago_id = f.forma_pago_id
              left join catalogossat.sat_metodopago mp on mp.empresa_id = f.empresa_id
                   and mp.clavemetodopago = f.clavemetodopago
              left join catalogossat.sat_usocfdi uc on uc.empresa_id = f.empresa_id and uc.claveuso = f.claveuso
              left join documentos_cxc d on d.documento_cxc_id = f.documento_cxc_id
             where f.empresa_id = $1 and f.factura_cliente_id = $2
             limit 1)", empresa_id, factura_id);
    });
}

// The lines of an invoice, each with what can still be credited: its amount less the applied
// credit notes on the same line number. A line of 500 with applied notes of 120 and 80 has a saldo
// of 300. This works only if a credit note line keeps the renglon of the invoice line it credits;
// RegistraNotaCredito stores it just as the client sends it.
Dataset TdmSFacturasCxC::obtenerInfofacturaDetalle(int empresa_id, int factura_id) {
    return guarded("Error en TdmSFacturasCxC.obtenerInfofacturaDetalle. ", [&] {
        // coalesce covers the line with no credit yet, where the sum is null and would make the
        // whole saldo null. factor_ieps is null, not 0, when the line's subtotal is 0.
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

// Totals the credit notes of a document by line number. Notes count whatever their status, while
// obtenerInfofacturaDetalle subtracts only those with 'APL', so the two figures are not
// interchangeable. A line without credit notes has no row here, and the caller has to read that as
// 0.
Dataset TdmSFacturasCxC::obtenerImportesAplicadosNotaCredito(int empresa_id, int documento_rel) {
    return guarded("Error en TdmSFacturasCxC.obtenerImportesAplicadosNotaCredito. ", [&] {
        return dataset(R"(
            select nd.renglon, sum(nd.importe) as sum
              from notas_credito_detalle nd join notas_credito n on n.nota_credito_id = nd.nota_credito_id
             where n.empresa_id = $1 and n.documento_relacionado = $2
             group by nd.renglon order by nd.renglon)", empresa_id, documento_rel);
    });
}

// Makes up a single line for a discount over the whole open balance, shaped like the invoice lines
// so that it can feed a credit note. Nothing is stored. An invoice that is not found gives no row,
// and one without a receivable document gives a line with balance 0. claveprod is cut to 10
// characters.
Dataset TdmSFacturasCxC::obtenerInfofacturaDetalleDescto(int empresa_id, int factura_id, const std::string& claveprod) {
    // With subtotal 1000, iva 160 and a balance of 580, the VAT is 580 * 160 / 1160 = 80 and the
    // base 500. With a balance of 100 the VAT rounds from 13.793 to 13.79 and the base is 86.21,
    // so the two always add up to the balance. An invoice total of 0 makes the ratio 0 and puts
    // everything in the base. porc_iva is rounded to a whole percent: 160 / 1000 gives 16.
    return guarded("Error en TdmSFacturasCxC.obtenerInfofacturaDetalleDescto. ", [&] {
        // The open balance carries VAT: its VAT share keeps the invoice's ratio iva / subtotal, and the
        // VAT is rounded to cents with the base taking the rest (docs/invoicing.md).
        return dataset(R"(
            with b as (
                select f.factura_cliente_id, f.empresa_id, f.subtotal, f.iva, f.ret_iva, f.ret_isr, f.ret_ieps,
                       coalesce(d.saldo, 0) as saldo,
                       round(coalesce(d.saldo, 0) * coalesce(f.iva / nullif(f.subtotal + f.iva, 0), 0), 2) as iva_saldo
                  from facturas_clientes f
                  left join documentos_cxc d on d.documento_cxc_id = f.documento_cxc_id
                 where f.empresa_id = $1 and f.factura_cliente_id = $2)
            select factura_cliente_id, 1 as renglon, 'CRE'::varchar(10) as tipo_producto, 'ACT'::varchar(50) as unidad,
                   1::numeric(19,7) as cantidad, 'DESCUENTO DEL BIEN O SERVICIO'::varchar(500) as descripcion,
                   (saldo - iva_saldo)::numeric(19,7) as precio_unitario, iva_saldo::numeric(19,7) as precio_unitario_iva,
                   (saldo - iva_saldo)::numeric(15,2) as subtotal, iva_saldo::numeric(15,2) as iva,
                   saldo::numeric(15,2) as importe, iva_saldo::numeric(15,2) as importe_iva,
                   ret_iva::numeric(15,2) as ret_iva, ret_isr::numeric(15,2) as ret_isr,
                   ret_ieps::numeric(15,2) as ret_ieps, ''::varchar(300) as cfs, empresa_id,
                   'CAP'::varchar(3) as estatus, false as borrar, left($3, 10)::varchar(10) as claveprodserv,
                   'ACT'::varchar(8) as claveunidadmedida,
                   round(coalesce(iva / nullif(subtotal - ret_ieps, 0), 0) * 100)::numeric(15,2) as porc_iva,
                   ret_ieps / nullif(subtotal, 0) as factor_ieps, saldo::numeric(15,2) as saldo
              from b)", empresa_id, factura_id, claveprod);
    });
}

}  // namespace zf::invoicing
