// TdmFacturacionGeneral.generarFacturaGeneral stamps in three phases (docs/invoicing.md): the invoice,
// its lines and taxes, the customer's credit and the statement line's mark are committed pending with
// the stamping record; the gateway is called with no transaction open; a second transaction stores the
// stamp. A refusal undoes the first phase; a stamp that could not be stored is kept for the next call.
#include <nlohmann/json.hpp>

#include <algorithm>

#include "core/error.h"
#include "core/wire.h"
#include "db/connection.h"
#include "db/insert.h"
#include "invoicing/conceptoscredito.h"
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
        // The concept usually exists already, and then this plain read answers without taking a
        // code.
        db::Result r = db().query(
            "select concepto_credito_id from conceptos_credito where empresa_id = $1 and concepto = 'FAA'", empresaid);
        if (r.rowCount()) return r.get<int32_t>(0, 0);
        // Called inside the first phase's transaction, so a concept created here goes away again
        // if that phase does not commit.
        int64_t clave = db::nextCode(db(), "conceptos_credito", "clave", "empresa_id = $1", empresaid);
        conceptoCreditoNuevo({.empresa = empresaid,
                              .clave = clave,
                              .concepto = "FAA",
                              .descripcion = "FACTURA DE ABONOS",
                              .tipo = "A"})
            .then("on conflict (empresa_id, concepto) do nothing")
            .exec(db());
        // Read again instead of using the insert's result, because "do nothing" writes no row when
        // another session has created the concept first. The id is then that of the surviving row.
        return db().value<int32_t>(
            "select concepto_credito_id from conceptos_credito where empresa_id = $1 and concepto = 'FAA'", empresaid);
    } catch (const std::exception& e) {
        throw Error(std::string("Error en TdmFacturacionGeneral.obtenerConceptoFAA. ") + e.what());
    }
}

// Takes one row of invoice data and two serialised tables, lines and taxes, and returns series and
// folio of the stamped document joined together: series "A" and folio 125 give "A125". The data
// goes through the amount check, then the pending rows, the gateway and terceraFase. An error
// comes out with the method's prefix and the JSON that was sent.
std::string TdmFacturacionGeneral::generarFacturaGeneral(const Dataset& parametros, const Bytes& streamconceptos,
                                                         const Bytes& streamimpuestos, const DateTime& fechaTrabajo) {
    // Declared outside the try so that the catch can still quote it. It stays empty when the
    // failure comes before the document is built.
    std::string enviado;  // the document as sent, its password left out
    int usuario = 0;
    // The log's user only: the body refuses a dataset without the column, under the prefix.
    if (parametros && !parametros->empty()) usuario = RowReader{*parametros, 0}.opt().ent("usuario_id");
    try {
        // The prefix is empty here because the outer catch adds it together with the JSON; giving
        // it in both places would repeat it.
        return loggedPrefixed("TdmFacturacionGeneral.generarFacturaGeneral", usuario, "", [&] {
            if (!parametros) throw Error("El conjunto de datos no tiene un renglón actual");
            RowReader p{*parametros, currentRow(*parametros), "parametros"};
            usuario = p.ent("usuario_id");
            const int empresa = p.ent("empresa_id");
            // An empty stream becomes an empty table, so the check, the tax load and the loops
            // below need no null test.
            TablePtr conceptos = streamconceptos.data.empty() ? std::make_shared<Table>()
                                                              : tableFromStream(streamconceptos.data);
            TablePtr impuestos = streamimpuestos.data.empty() ? std::make_shared<Table>()
                                                              : tableFromStream(streamimpuestos.data);
            // Runs before the first write and before the gateway is contacted, so an exception
            // from here leaves nothing to undo.
            revisaCifrasFacturaGeneral(*parametros, p.row, *conceptos, *impuestos, fechaTrabajo);
            // The same request again stores its kept stamp and stamps nothing more.
            const std::string pedido = timbres::solicitud(streamconceptos, parametros, fechaTrabajo,
                                                          base64Encode(streamimpuestos.data) + enLote_);
            // The request is recognised by its content: lines, invoice data, working date, taxes
            // and enLote_. A request that differs in one of these is a new one and gets a stamp of
            // its own. A repeated one returns the same series and folio the first call would have
            // returned, read from the kept XML.
            if (std::optional<timbres::PorGuardar> t = timbres::repetida(db(), empresa, kFGR, pedido)) {
                terceraFase(*t);
                TInfoCFDI info = leeInfoCFDI(t->xml);
                return info.serie + std::to_string(info.folio);
            }
            // Must stay ahead of the transaction below, since storing a waiting stamp commits a
            // transaction of its own.
            completaPorGuardar(empresa);
            auto fc = create<TdmSFacturasCxC>();
            const std::string host = fc->obtenerParametro(empresa, "HTFAC");
            if (host.empty()) throw Error("No se ha establecido el parámetro del Host de facturación");
            // Fills memImpuestos, which is shared by the whole object. The loop over the lines
            // stores its rows and llenaImpuestos puts them in the document, so this load has to
            // come before both.
            cargaImpuestos(*impuestos);
            const std::string origen = p.txt("origen");
            const bool deMovimiento = origen == "FMT" || origen == "FMV";
            const Date fecha = fechaTrabajo.date();
            const std::string serie = p.txt("serie"), observaciones = p.txt("observaciones");

            // Phase 1.
            db::Transaction tx(db());
            // Stays 0 for invoices that do not come from a statement movement. The value travels
            // in the stamping record, where deshaz, guarda and the cancellation read 0 as "no
            // credit document".
            int docId = 0;
            if (deMovimiento) {
                docId = int(db::nextSequence(db(), "documentos_cxc_documento_cxc_id_seq"));
                const int concepto = obtenerConceptoFAA(empresa);
                const std::string tipo = origen == "FMV" ? "VALE PREPAGO" : "TAG";
                // The customer's credit for the movement being invoiced. Its balance starts equal
                // to its amount, which is what cancelarFacturaGeneral later checks to see that
                // nothing was applied. Folio, series and reference are left out because they are
                // known only after the stamp; guarda adds them.
                db::Insert("documentos_cxc")
                    .value("documento_cxc_id", docId)
                    .value("cliente_id", p.ent("cliente_id"))
                    .value("empresa_id", empresa)
                    .value("sucursal_id", p.ent("sucursal_id"))
                    .value("cliente_sucursal_id", p.ent("cliente_sucursal_id"))
                    .value("subtotal", p.v("subtotal"))
                    .value("importe", p.v("importe"))
                    .value("saldo", p.v("importe"))
                    .value("clavemetodopago", p.txt("clavemetodopago"))
                    .value("fecha", fecha)
                    .value("fecha_generacion", fecha)
                    .value("fecha_vencimiento", fecha)
                    .value("fecha_movto", fecha)
                    .value("descripcion", "FACTURA " + tipo + " - " + observaciones)
                    .value("descripcion_producto", "FACTURA " + tipo)
                    .value("concepto_credito_id", concepto)
                    .expr("tipo", "'A'")
                    .expr("impresion", "false")
                    .value("estatus_origen", origen)
                    .expr("interno", "false")
                    .expr("iva", "0")
                    .expr("ieps", "0")
                    .expr("porc_iva", "0")
                    .expr("cuota_ieps", "0")
                    .expr("precio_unitario", "0")
                    .expr("precio_unitario_siva", "0")
                    .expr("cantidad", "1")
                    .expr("estatus", "'CAP'")
                    .value("sucursal_sis", p.ent("sucursal_id"))
                    .expr("docto_actual", "'S'")
                    .expr("tipo_movto", "'DOCCP'")
                    .expr("facturable", "false")
                    .expr("aplicable", "true")
                    .expr("requiere_comp_fiscal", "false")
                    .exec(db());
                // Only FMV has a prepaid row beside the credit; deshaz and guardaCancelacion treat
                // it together with the document.
                if (origen == "FMV")
                    db().exec("insert into abonos_prepago (documento_cxc_id, estatus) values ($1, 'CAP')", docId);
            }
            // Drawn before the insert because the lines, the taxes, the statement mark and the
            // stamping record all need the id.
            const int facId = int(db::nextSequence(db(), "facturas_general_factura_general_id_seq"));
            // Gives the receiver data typed for a movement invoice, and empty text for the others.
            // Once stored in the _fac columns, it lets the cancelling note name the same receiver
            // even if the customer's record changes afterwards.
            auto fac = [&](const char* c) { return deMovimiento ? p.txt(c) : std::string(); };
            // The row is complete except for what the stamp brings. The columns uuid and cfd hold
            // the literal texts 'UUID' and 'CFD' until guarda writes the real ones, and the link
            // to the credit document is not set here but by guarda as well.
            db::Insert("facturas_general")
                .value("factura_general_id", facId)
                .value("fecha_captura", p.v("fecha_captura"), "date")
                .value("serie", serie)
                .value("folio", p.ent("folio"))
                .value("cliente_id", p.ent("cliente_id"))
                .value("cliente_sucursal_id", p.ent("cliente_sucursal_id"))
                .value("observaciones", observaciones)
                .value("subtotal", p.v("subtotal"))
                .value("importe", p.v("importe"))
                .value("fecha", fecha)
                .expr("hora", "localtime(0)")
                .expr("uuid", "'UUID'")
                .value("empresa_id", empresa)
                .value("sucursal_id", p.ent("sucursal_id"))
                .expr("cfd", "'CFD'")
                .value("estatus", p.txt("estatus"))
                .value("claveregimen", p.txt("claveregimen"))
                .value("clavetipo_comprobante", p.txt("clavetipo_comprobante"))
                .value("claveuso", p.txt("claveuso"))
                .value("clavemetodopago", p.txt("clavemetodopago"))
                .value("clave_formapago", p.txt("clave_formapago"))
                .value("lugar_expedicion", p.txt("lugar_expedicion"))
                .value("sucursal_equivalencia", p.ent("sucursal_equivalencia"))
                .value("tipo_docto", p.txt("tipo_docto"))
                .value("traslados", p.v("traslados"))
                .value("retenciones", p.v("retenciones"))
                .value("auximporte_iva", p.v("auximporte_iva"))
                .expr("ieps_nodesglosado", "coalesce({}::numeric, 0)", p.v("ieps_nodesglosado"))
                .value("origen", origen)
                .value("rfc_fac", fac("rfc"))
                .value("sucursal_socio_fac", fac("sucursal_socio_fac"))
                .value("cp_fac", fac("lugar_expedicion"))
                .value("email_fac", fac("_email"))
                .value("cambio_rfc", p.bol("cambio_rfc"))
                .value("cambio_sucursal_socio", p.bol("cambio_sucursal_socio"))
                .value("cambio_cp", p.bol("cambio_cp"))
                .value("cambio_email", p.bol("cambio_email"))
                .value("usuario_id", usuario)
                .expr("fechasis", "current_timestamp")
                .exec(db());
            // Marked in the same transaction as the invoice, so a statement line is never
            // committed as invoiced without its invoice. If the gateway fails, deshaz takes the
            // mark off.
            if (deMovimiento)
                marcaFacturadoMovtoEDC(db(), empresa, p.ent("edcp_movto_id"), facId, DateTime::now().date(), DateTime::now());

            general::TFactura33 f;
            auto& c = f.Comprobante;
            // Keeps the renglon of each concept at the same position as in Conceptos, which is how
            // llenaImpuestos matches taxes to concepts.
            std::vector<int> renglones;
            for (size_t i = 0; i < conceptos->rowCount(); ++i) {
                RowReader l{*conceptos, i, "streamconceptos"};
                // Amounts are rounded to six decimals by the database, as exact numerics:
                // 1.23456789 is stored as 1.234568. A null cuota_ieps or ieps_nodesglosado becomes
                // 0, while a null in the other amounts stays null.
                db::Insert("facturas_general_detalle")
                    .value("factura_general_id", facId)
                    .value("renglon", l.ent("renglon"))
                    .value("empresa_id", empresa)
                    .value("claveprodserv", l.txt("claveprodserv"))
                    .value("claveunidadmedida", l.txt("claveunidadmedida"))
                    .value("descripcion", l.txt("descripcion"))
                    .expr("cantidad", "round({}::numeric, 6)", l.v("cantidad"))
                    .expr("precio_unitario", "round({}::numeric, 6)", l.v("precio_unitario"))
                    .expr("subtotal", "round({}::numeric, 6)", l.v("subtotal"))
                    .expr("traslados", "round({}::numeric, 6)", l.v("traslados"))
                    .expr("retenciones", "round({}::numeric, 6)", l.v("retenciones"))
                    .expr("total", "round({}::numeric, 6)", l.v("total"))
                    .expr("cuota_ieps", "round(coalesce({}::numeric, 0), 6)", l.v("cuota_ieps"))
                    .expr("ieps_nodesglosado", "round(coalesce({}::numeric, 0), 6)", l.v("ieps_nodesglosado"))
                    .exec(db());
                // These three members are the input of memImpuestosFilterRecord, so they must be
                // set before the loop for each line. With them the loop stores the taxes of the
                // current line only.
                filtraimpuestos = true;
                ambito.clear();
                renglonconcepto = l.ent("renglon");
                for (const auto& r : memImpuestos)
                    if (memImpuestosFilterRecord(r))
                        db::Insert("facturas_general_impuestos")
                            .value("factura_general_id", facId)
                            .value("empresa_id", empresa)
                            .value("renglon", r.renglon)
                            .value("claveimpuesto", r.claveimpuesto)
                            .value("tipo_impuesto", r.tipo_impuesto)
                            .value("tipo_factor", r.tipo_factor)
                            .value("ambito", r.ambito)
                            .value("descripcion", r.descripcion)
                            .expr("tasaocuota", "round({}::numeric, 6)", r.tasaocuota)
                            .expr("importe", "round({}::numeric, 6)", r.importe)
                            .expr("base_impuesto", "round({}::numeric, 6)", r.base_impuesto)
                            .exec(db());
                // Switched off again so that the members do not go on narrowing memImpuestos for
                // whoever reads it after this loop.
                filtraimpuestos = false;
                general::TFactura33Concepto k;
                k.claveProdServ = k.noIdentificacion = l.txt("claveprodserv");
                k.claveUnidad = k.unidad = l.txt("claveunidadmedida");
                k.descripcion = l.txt("descripcion");
                k.cantidad = l.dbl("cantidad");
                k.valorUnitario = l.dbl("precio_unitario");
                // The stored subtotal keeps six decimals, the document gets two.
                k.importe = redondeaPar(l.dbl("subtotal"), 2);
                c.Conceptos.push_back(std::move(k));
                renglones.push_back(l.ent("renglon"));
            }

            TInfoCliente cliente = fc->obtenerInfoClienteSucursal(empresa, p.ent("cliente_id"),
                                                                  p.ent("cliente_sucursal_id"));
            TInfoEmpresaFacturacion emisor = fc->obtenerInfoEmpresaFacturacion(empresa);
            TInfoPAC pac = fc->obtenerInfoPAC(empresa, p.ent("pac_id"), false);
            // For a movement invoice the address comes from the request, the same value stored in
            // email_fac; for others it is the billing address of the customer's branch. Semicolons
            // between addresses become commas.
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
            // A movement invoice uses the place of issue given in the request, which is also
            // stored in cp_fac; the others use the issuer's own.
            c.lugarExpedicion = deMovimiento ? p.txt("lugar_expedicion") : emisor.lugar_expedicion;
            DateTime ahora = DateTime::now();
            ahora.micro = 0;
            c.fecha = ahora.toString().substr(0, 19);
            c.Emisor = {emisor.rfc, emisor.nombre, emisor.regimen_fiscal};
            // Being foreign is tested first, so such a customer gets the generic foreign RFC
            // whatever the request says.
            c.Receptor.rfc = cliente.Extranjero ? "XEXX010101000" : deMovimiento ? p.txt("rfc") : cliente.RFC;
            c.Receptor.nombre = deMovimiento ? p.txt("sucursal_socio_fac") : cliente.RazonSocial;
            c.Receptor.usoCFDI = p.txt("_uso_cfdi");
            c.Receptor.Extranjero = cliente.Extranjero;
            c.Receptor.residenciaFiscal = cliente.ClavePais;
            c.Receptor.numRegIdTrib = cliente.NumRegIdTrib;
            llenaImpuestos(f, renglones);
            // The order of these steps keeps the password out of error messages: the text for the
            // catch is made first, then the password is set and the document is built again for
            // the gateway. Setting the password any earlier would print it in the error.
            enviado = getJSONFacturaGeneral33_(f);
            f.password = pac.password;
            const std::string documento = getJSONFacturaGeneral33_(f);

            timbres::PorGuardar t;
            t.empresa = empresa;
            t.tipo = kFGR;
            t.documento = facId;
            // What guarda and deshaz need later, when the request is no longer at hand. The origin
            // is kept only for movement invoices and is otherwise empty, and guarda uses it to
            // form the credit's reference.
            t.datos = Json{{"factura", facId}, {"documento", docId}, {"origen", deMovimiento ? origen : ""},
                           {"serie", serie}, {"usuario", usuario}, {"observaciones", observaciones}}
                          .dump();
            // Opened under the request's key, which is what lets a repeated request find this
            // record, and inside the transaction, so there are no pending rows without a record
            // that accounts for them.
            t.id = timbres::abre(db(), empresa, kFGR, facId, pedido, t.datos);
            // Commits before the network call, so no locks are held while the gateway answers.
            tx.commit();

            // Phase 2: the gateway, with no transaction open.
            RespuestaTimbrado r;
            try {
                r = leeRespuestaTimbrado(posteaGateway(settings(), host, "timbrarCFDI", documento));
            } catch (const std::exception& x) {
                // The undo has its own try so that its failure does not hide why the stamp failed.
                // In that case the pending invoice and its record remain, and the message gives
                // both causes.
                try {
                    deshaz(t);
                } catch (const std::exception& y) {
                    throw Error(std::string("\r\n") + x.what() + " No se pudo deshacer la factura pendiente: " +
                                y.what());
                }
                // The pending rows are gone by now, so the same invoice can be sent again. The
                // message still passes through the outer catch, which adds the prefix and the
                // JSON.
                throw Error(std::string("\r\n") + x.what());
            }
            t.xml = r.xml;
            t.uuid = r.uuid;
            t.pacId = r.idPac;
            // From this point the stamp is kept in the database. A failure in terceraFase no
            // longer undoes the invoice; it leaves the stamp for a later call to store.
            timbres::timbrado(db(), t.id, r.xml, r.uuid, r.idPac);

            terceraFase(t);
            // Series and folio are read from the stamped XML, because the document was sent with
            // folio 0 and the request's folio need not be the final one.
            TInfoCFDI info = leeInfoCFDI(t.xml);
            return info.serie + std::to_string(info.folio);
        });
    } catch (const std::exception& e) {
        // Ends a transaction that the first phase may have left open, so its rows do not stay on
        // the connection for the next operation. After the commit of that phase, its rows are
        // removed by deshaz and not by this.
        db().rollback();
        throw Error("Error en TdmFacturacionGeneral.generarFacturaGeneral " + std::string(e.what()) +
                    "\r\nJSON ENVIADO\r\n" + enviado);
    }
}

// Phase 3 of an invoice or of its cancelling note; a failure leaves the record to the same request, the
// company's next call or the sweep.
void TdmFacturacionGeneral::terceraFase(const timbres::PorGuardar& t) {
    // The record's type decides what is stored: kFGC is a cancelling note, everything else an
    // invoice. Both go through timbres::almacena with a text naming the uuid, so that whoever
    // reads the error knows the document exists at the gateway and must not be requested anew.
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
    // The ids come from the record, so this needs nothing from the call that created the rows.
    Json d = Json::parse(t.datos);
    const int factura = d["factura"].get<int>(), documento = d["documento"].get<int>();
    db::Transaction tx(db());
    // The statement line is found through the invoice's id, and is released in the same
    // transaction that deletes the invoice, so it can be invoiced again.
    marcaCancelaFacturacionMovtoEDC(db(), t.empresa, factura);
    // Taxes and lines are deleted before the invoice they point to, and further down the prepaid
    // row before its credit document.
    db().exec("delete from facturas_general_impuestos where factura_general_id = $1", factura);
    db().exec("delete from facturas_general_detalle where factura_general_id = $1", factura);
    db().exec("delete from facturas_general where factura_general_id = $1 and empresa_id = $2", factura, t.empresa);
    if (documento) {
        db().exec("delete from abonos_prepago where documento_cxc_id = $1", documento);
        db().exec("delete from documentos_cxc where documento_cxc_id = $1 and empresa_id = $2", documento, t.empresa);
    }
    // Discarded with the rows it stands for. If one of the deletes fails, the record stays as well
    // and still shows what is pending.
    timbres::descarta(db(), t.id);
    tx.commit();
}

// Phase 3: the stamp on the invoice and its credit, and the action log.
void TdmFacturacionGeneral::guarda(const timbres::PorGuardar& t) {
    // Takes everything from the record and its XML, so it gives the same result right after the
    // stamp or in a later call. Parsing comes before the transaction, so data that cannot be
    // parsed leaves the tables untouched.
    Json d = Json::parse(t.datos);
    TInfoCFDI info = leeInfoCFDI(t.xml);
    const int factura = d["factura"].get<int>(), documento = d["documento"].get<int>();
    const std::string origen = d["origen"].get<std::string>(), folio = std::to_string(info.folio);
    db::Transaction tx(db());
    // Series, folio and uuid are those of the stamped document and replace what the request had
    // stored. The credit document is linked here for the first time; with 0 the column keeps its
    // value, so no invoice points to a document 0.
    db().exec(R"(
        update facturas_general set cfd = $3, observaciones = $4, uuid = $5, folio = $6, cfd_version = $7, pac_id = $8,
               serie = $9, documento_cxc_id = case when $10 = 0 then documento_cxc_id else $10 end
         where factura_general_id = $1 and empresa_id = $2)",
              factura, t.empresa, t.xml, d["observaciones"].get<std::string>(), info.uuid, info.folio, info.cfd_version,
              t.pacId, info.serie, documento);
    // The reference joins origin, series and folio without separators: FMV, series "A" and folio
    // 125 give "FMVA125".
    if (documento)
        db().exec("update documentos_cxc set folio = $3, serie = $4, referencia = $5 "
                  "where documento_cxc_id = $1 and empresa_id = $2",
                  documento, t.empresa, folio, info.serie, origen + info.serie + folio);
    organisation::registraBitacora(db(), {.empresa = t.empresa, .usuario = d["usuario"].get<int>(), .documento = factura,
                                          .modulo = kFGR, .estatusAnterior = "", .estatusActual = "CAP",
                                          .observaciones = "FACTURA " + d["serie"].get<std::string>() + folio});
    // Closes the record in the same transaction as the update, so a failure before the commit
    // leaves it waiting and the whole step can be run again.
    timbres::almacenado(db(), t.id);
    tx.commit();
}

}  // namespace zf::invoicing
