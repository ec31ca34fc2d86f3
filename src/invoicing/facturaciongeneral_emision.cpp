// TdmFacturacionGeneral.generarFacturaGeneral stamps in three phases (docs/invoicing.md): the invoice,
// its lines and taxes, the customer's credit and the statement line's mark are committed pending with
// the stamping record; the gateway is called with no transaction open; a second transaction stores the
// stamp. A refusal undoes the first phase; a stamp that could not be stored is kept for the next call.
#include <nlohmann/json.hpp>

#include <algorithm>

#include "core/error.h"
#include "core/wire.h"
#include "db/connection.h"
#include "invoicing/cifrasfactura.h"
#include "invoicing/facturaciongeneral.h"
#include "invoicing/sestadoscuentabancos.h"
#include "invoicing/sfacturascxc.h"
#include "invoicing/timbrado.h"
#include "organisation/bitacora.h"

namespace zf::invoicing {

using Json = nlohmann::json;

// Created once per company: the code's lock serialises creators and the unique key keeps one row.
int TdmFacturacionGeneral::obtenerConceptoFAA(int empresaid) {
    try {
        db::Result r = db().query(
            "select concepto_credito_id from conceptos_credito where empresa_id = $1 and concepto = 'FAA'", empresaid);
        if (r.rowCount()) return r.get<int32_t>(0, 0);
        int64_t clave = db::nextCode(db(), "conceptos_credito", "clave", "empresa_id = $1", empresaid);
        db().exec(R"(
            insert into conceptos_credito (empresa_id, descripcion, es_capturable, tipo, estatus, clave, concepto,
                   facturable, requiere_cuenta_bancaria, concepto_poliza_cxc, es_modificable, genera_comp_pago,
                   requiere_comp_fiscal)
            values ($1, 'FACTURA DE ABONOS', true, 'A', 'AC', $2, 'FAA', false, false, 'NAP', false, false, false)
            on conflict (empresa_id, concepto) do nothing)", empresaid, clave);
        return db().value<int32_t>(
            "select concepto_credito_id from conceptos_credito where empresa_id = $1 and concepto = 'FAA'", empresaid);
    } catch (const std::exception& e) {
        throw Error(std::string("Error en TdmFacturacionGeneral.obtenerConceptoFAA. ") + e.what());
    }
}

std::string TdmFacturacionGeneral::generarFacturaGeneral(const Dataset& parametros, const Bytes& streamconceptos,
                                                         const Bytes& streamimpuestos, const DateTime& fechaTrabajo) {
    std::string enviado;  // the document as sent, its password left out
    int usuario = 0;
    if (parametros && !parametros->empty()) usuario = RowReader{*parametros, 0}.ent("usuario_id");
    try {
        return loggedPrefixed("TdmFacturacionGeneral.generarFacturaGeneral", usuario, "", [&] {
            if (!parametros) throw Error("El conjunto de datos no tiene un renglón actual");
            RowReader p{*parametros, currentRow(*parametros)};
            const int empresa = p.ent("empresa_id");
            TablePtr conceptos = streamconceptos.data.empty() ? std::make_shared<Table>()
                                                              : tableFromStream(streamconceptos.data);
            TablePtr impuestos = streamimpuestos.data.empty() ? std::make_shared<Table>()
                                                              : tableFromStream(streamimpuestos.data);
            revisaCifrasFacturaGeneral(*parametros, p.row, *conceptos, *impuestos, fechaTrabajo);
            // The same request again stores its kept stamp and stamps nothing more.
            const std::string pedido = timbres::solicitud(streamconceptos, parametros, fechaTrabajo,
                                                          base64Encode(streamimpuestos.data) + enLote_);
            if (std::optional<timbres::PorGuardar> t = timbres::repetida(db(), empresa, kFGR, pedido)) {
                terceraFase(*t);
                TInfoCFDI info = leeInfoCFDI(t->xml);
                return info.serie + std::to_string(info.folio);
            }
            completaPorGuardar(empresa);
            auto fc = create<TdmSFacturasCxC>();
            const std::string host = fc->obtenerParametro(empresa, "HTFAC");
            if (host.empty()) throw Error("No se ha establecido el parámetro del Host de facturación");
            cargaImpuestos(*impuestos);
            const std::string origen = p.txt("origen");
            const bool deMovimiento = origen == "FMT" || origen == "FMV";
            const Date fecha = fechaTrabajo.date();
            const std::string serie = p.txt("serie"), observaciones = p.txt("observaciones");

            // Phase 1.
            db::Transaction tx(db());
            int docId = 0;
            if (deMovimiento) {
                docId = int(db::nextSequence(db(), "documentos_cxc_documento_cxc_id_seq"));
                const int concepto = obtenerConceptoFAA(empresa);
                const std::string tipo = origen == "FMV" ? "VALE PREPAGO" : "TAG";
                db().exec(R"(
                    insert into documentos_cxc (documento_cxc_id, cliente_id, empresa_id, sucursal_id,
                           cliente_sucursal_id, subtotal, importe, saldo, clavemetodopago, fecha, fecha_generacion,
                           fecha_vencimiento, fecha_movto, descripcion, descripcion_producto, concepto_credito_id,
                           tipo, impresion, estatus_origen, interno, iva, ieps, porc_iva, cuota_ieps,
                           precio_unitario, precio_unitario_siva, cantidad, estatus, sucursal_sis, docto_actual,
                           tipo_movto, facturable, aplicable, requiere_comp_fiscal)
                    values ($1, $2, $3, $4, $5, $6, $7, $7, $8, $9, $9, $9, $9, $10, $11, $12, 'A', false, $13, false,
                            0, 0, 0, 0, 0, 0, 1, 'CAP', $4, 'S', 'DOCCP', false, true, false))",
                          docId, p.ent("cliente_id"), empresa, p.ent("sucursal_id"), p.ent("cliente_sucursal_id"),
                          p.v("subtotal"), p.v("importe"), p.txt("clavemetodopago"), fecha,
                          "FACTURA " + tipo + " - " + observaciones, "FACTURA " + tipo, concepto, origen);
                if (origen == "FMV")
                    db().exec("insert into abonos_prepago (documento_cxc_id, estatus) values ($1, 'CAP')", docId);
            }
            const int facId = int(db::nextSequence(db(), "facturas_general_factura_general_id_seq"));
            auto fac = [&](const char* c) { return deMovimiento ? p.txt(c) : std::string(); };
            db().exec(R"(
                insert into facturas_general (factura_general_id, fecha_captura, serie, folio, cliente_id,
                       cliente_sucursal_id, observaciones, subtotal, importe, fecha, hora, uuid, empresa_id,
                       sucursal_id, cfd, estatus, claveregimen, clavetipo_comprobante, claveuso, clavemetodopago,
                       clave_formapago, lugar_expedicion, sucursal_equivalencia, tipo_docto, traslados, retenciones,
                       auximporte_iva, ieps_nodesglosado, origen, rfc_fac, sucursal_socio_fac, cp_fac, email_fac,
                       cambio_rfc, cambio_sucursal_socio, cambio_cp, cambio_email, usuario_id, fechasis)
                values ($1, $2::date, $3, $4, $5, $6, $7, $8, $9, $10, localtime(0), 'UUID', $11, $12, 'CFD', $13, $14,
                        $15, $16, $17, $18, $19, $20, $21, $22, $23, $24, coalesce($25::numeric, 0), $26, $27, $28,
                        $29, $30, $31, $32, $33, $34, $35, current_timestamp))",
                      facId, p.v("fecha_captura"), serie, p.ent("folio"), p.ent("cliente_id"),
                      p.ent("cliente_sucursal_id"), observaciones, p.v("subtotal"), p.v("importe"), fecha, empresa,
                      p.ent("sucursal_id"), p.txt("estatus"), p.txt("claveregimen"), p.txt("clavetipo_comprobante"),
                      p.txt("claveuso"), p.txt("clavemetodopago"), p.txt("clave_formapago"), p.txt("lugar_expedicion"),
                      p.ent("sucursal_equivalencia"), p.txt("tipo_docto"), p.v("traslados"), p.v("retenciones"),
                      p.v("auximporte_iva"), p.v("ieps_nodesglosado"), origen, fac("rfc"), fac("sucursal_socio_fac"),
                      fac("lugar_expedicion"), fac("_email"), p.bol("cambio_rfc"), p.bol("cambio_sucursal_socio"),
                      p.bol("cambio_cp"), p.bol("cambio_email"), usuario);
            if (deMovimiento)
                marcaFacturadoMovtoEDC(db(), empresa, p.ent("edcp_movto_id"), facId, DateTime::now().date(), DateTime::now());

            general::TFactura33 f;
            auto& c = f.Comprobante;
            std::vector<int> renglones;
            for (size_t i = 0; i < conceptos->rowCount(); ++i) {
                RowReader l{*conceptos, i};
                db().exec(R"(
                    insert into facturas_general_detalle (factura_general_id, renglon, empresa_id, claveprodserv,
                           claveunidadmedida, descripcion, cantidad, precio_unitario, subtotal, traslados, retenciones,
                           total, cuota_ieps, ieps_nodesglosado)
                    values ($1, $2, $3, $4, $5, $6, round($7::numeric, 6), round($8::numeric, 6),
                            round($9::numeric, 6), round($10::numeric, 6), round($11::numeric, 6),
                            round($12::numeric, 6), round(coalesce($13::numeric, 0), 6),
                            round(coalesce($14::numeric, 0), 6)))",
                          facId, l.ent("renglon"), empresa, l.txt("claveprodserv"), l.txt("claveunidadmedida"),
                          l.txt("descripcion"), l.v("cantidad"), l.v("precio_unitario"), l.v("subtotal"),
                          l.v("traslados"), l.v("retenciones"), l.v("total"), l.v("cuota_ieps"),
                          l.v("ieps_nodesglosado"));
                filtraimpuestos = true;
                ambito.clear();
                renglonconcepto = l.ent("renglon");
                for (const auto& r : memImpuestos)
                    if (memImpuestosFilterRecord(r))
                        db().exec(R"(
                            insert into facturas_general_impuestos (factura_general_id, empresa_id, renglon,
                                   claveimpuesto, tipo_impuesto, tipo_factor, ambito, descripcion, tasaocuota, importe,
                                   base_impuesto)
                            values ($1, $2, $3, $4, $5, $6, $7, $8, round($9::numeric, 6), round($10::numeric, 6),
                                    round($11::numeric, 6)))",
                                  facId, empresa, r.renglon, r.claveimpuesto, r.tipo_impuesto, r.tipo_factor, r.ambito,
                                  r.descripcion, r.tasaocuota, r.importe, r.base_impuesto);
                filtraimpuestos = false;
                general::TFactura33Concepto k;
                k.claveProdServ = k.noIdentificacion = l.txt("claveprodserv");
                k.claveUnidad = k.unidad = l.txt("claveunidadmedida");
                k.descripcion = l.txt("descripcion");
                k.cantidad = l.dbl("cantidad");
                k.valorUnitario = l.dbl("precio_unitario");
                k.importe = redondeaPar(l.dbl("subtotal"), 2);
                c.Conceptos.push_back(std::move(k));
                renglones.push_back(l.ent("renglon"));
            }

            TInfoCliente cliente = fc->obtenerInfoClienteSucursal(empresa, p.ent("cliente_id"),
                                                                  p.ent("cliente_sucursal_id"));
            TInfoEmpresaFacturacion emisor = fc->obtenerInfoEmpresaFacturacion(empresa);
            TInfoPAC pac = fc->obtenerInfoPAC(empresa, p.ent("pac_id"), false);
            std::string email = deMovimiento ? p.txt("_email") : cliente.correo_facturacion_sucursal;
            std::replace(email.begin(), email.end(), ';', ',');
            f.sucursal = p.ent("sucursal_equivalencia");
            f.rfc = emisor.rfc;
            f.userid = pac.usuario;
            f.email = email;
            f.idPac = p.ent("pac_id");
            f.idAplicativo = p.ent("idaplicativo");
            f.observaciones = observaciones;
            c.version = "3.3";
            c.serie = serie;
            c.folio = "0";
            c.formaPago = p.txt("clave_formapago");
            c.subTotal = p.dbl("subtotal");
            c.moneda = "MXN";
            c.tipoCambio = 1;
            c.total = p.dbl("importe");
            c.tipoDeComprobante = p.txt("clavetipo_comprobante");
            c.metodoPago = p.txt("metodo_pago");
            c.lugarExpedicion = deMovimiento ? p.txt("lugar_expedicion") : emisor.lugar_expedicion;
            DateTime ahora = DateTime::now();
            ahora.micro = 0;
            c.fecha = ahora.toString().substr(0, 19);
            c.Emisor = {emisor.rfc, emisor.nombre, emisor.regimen_fiscal};
            c.Receptor.rfc = cliente.Extranjero ? "XEXX010101000" : deMovimiento ? p.txt("rfc") : cliente.RFC;
            c.Receptor.nombre = deMovimiento ? p.txt("sucursal_socio_fac") : cliente.RazonSocial;
            c.Receptor.usoCFDI = p.txt("_uso_cfdi");
            c.Receptor.Extranjero = cliente.Extranjero;
            c.Receptor.residenciaFiscal = cliente.ClavePais;
            c.Receptor.numRegIdTrib = cliente.NumRegIdTrib;
            llenaImpuestos(f, renglones);
            enviado = getJSONFacturaGeneral33_(f);
            f.password = pac.password;
            const std::string documento = getJSONFacturaGeneral33_(f);

            timbres::PorGuardar t;
            t.empresa = empresa;
            t.tipo = kFGR;
            t.documento = facId;
            t.datos = Json{{"factura", facId}, {"documento", docId}, {"origen", deMovimiento ? origen : ""},
                           {"serie", serie}, {"usuario", usuario}, {"observaciones", observaciones}}
                          .dump();
            t.id = timbres::abre(db(), empresa, kFGR, facId, pedido, t.datos);
            tx.commit();

            // Phase 2: the gateway, with no transaction open.
            RespuestaTimbrado r;
            try {
                r = leeRespuestaTimbrado(posteaGateway(settings(), host, "timbrarCFDI", documento));
            } catch (const std::exception& x) {
                try {
                    deshaz(t);
                } catch (const std::exception& y) {
                    throw Error(std::string("\r\n") + x.what() + " No se pudo deshacer la factura pendiente: " +
                                y.what());
                }
                throw Error(std::string("\r\n") + x.what());
            }
            t.xml = r.xml;
            t.uuid = r.uuid;
            t.pacId = r.idPac;
            timbres::timbrado(db(), t.id, r.xml, r.uuid, r.idPac);

            terceraFase(t);
            TInfoCFDI info = leeInfoCFDI(t.xml);
            return info.serie + std::to_string(info.folio);
        });
    } catch (const std::exception& e) {
        db().rollback();
        throw Error("Error en TdmFacturacionGeneral.generarFacturaGeneral " + std::string(e.what()) +
                    "\r\nJSON ENVIADO\r\n" + enviado);
    }
}

// Phase 3 of an invoice or of its cancelling note; a failure leaves the record to the same request, the
// company's next call or the sweep.
void TdmFacturacionGeneral::terceraFase(const timbres::PorGuardar& t) {
    if (t.tipo == kFGC)
        timbres::almacena(db(), [&] { guardaCancelacion(t); },
                          "La nota de crédito " + t.uuid + " quedó timbrada y no se guardó; la siguiente operación "
                          "de la empresa la guardará. ");
    else
        timbres::almacena(db(), [&] { guarda(t); },
                          "El CFDI " + t.uuid + " quedó timbrado y no se guardó; la siguiente factura de la empresa "
                          "lo guardará. ");
}

// Undoes phase 1: the invoice's rows, its credit and prepaid row, the line's mark and the record go.
void TdmFacturacionGeneral::deshaz(const timbres::PorGuardar& t) {
    Json d = Json::parse(t.datos);
    const int factura = d["factura"].get<int>(), documento = d["documento"].get<int>();
    db::Transaction tx(db());
    marcaCancelaFacturacionMovtoEDC(db(), t.empresa, factura);
    db().exec("delete from facturas_general_impuestos where factura_general_id = $1", factura);
    db().exec("delete from facturas_general_detalle where factura_general_id = $1", factura);
    db().exec("delete from facturas_general where factura_general_id = $1 and empresa_id = $2", factura, t.empresa);
    if (documento) {
        db().exec("delete from abonos_prepago where documento_cxc_id = $1", documento);
        db().exec("delete from documentos_cxc where documento_cxc_id = $1 and empresa_id = $2", documento, t.empresa);
    }
    timbres::descarta(db(), t.id);
    tx.commit();
}

// Phase 3: the stamp on the invoice and its credit, and the action log.
void TdmFacturacionGeneral::guarda(const timbres::PorGuardar& t) {
    Json d = Json::parse(t.datos);
    TInfoCFDI info = leeInfoCFDI(t.xml);
    const int factura = d["factura"].get<int>(), documento = d["documento"].get<int>();
    const std::string origen = d["origen"].get<std::string>(), folio = std::to_string(info.folio);
    db::Transaction tx(db());
    db().exec(R"(
        update facturas_general set cfd = $3, observaciones = $4, uuid = $5, folio = $6, cfd_version = $7, pac_id = $8,
               serie = $9, documento_cxc_id = case when $10 = 0 then documento_cxc_id else $10 end
         where factura_general_id = $1 and empresa_id = $2)",
              factura, t.empresa, t.xml, d["observaciones"].get<std::string>(), info.uuid, info.folio, info.cfd_version,
              t.pacId, info.serie, documento);
    if (documento)
        db().exec("update documentos_cxc set folio = $3, serie = $4, referencia = $5 "
                  "where documento_cxc_id = $1 and empresa_id = $2",
                  documento, t.empresa, folio, info.serie, origen + info.serie + folio);
    organisation::registraBitacora(db(), {.empresa = t.empresa, .usuario = d["usuario"].get<int>(), .documento = factura,
                                          .modulo = kFGR, .estatusAnterior = "", .estatusActual = "CAP",
                                          .observaciones = "FACTURA " + d["serie"].get<std::string>() + folio});
    timbres::almacenado(db(), t.id);
    tx.commit();
}

}  // namespace zf::invoicing
