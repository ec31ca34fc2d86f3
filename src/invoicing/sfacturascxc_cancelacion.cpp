// TdmSFacturasCxC: cancellation of customer invoices and of payment receipts.
//
// A cancellation runs in the stamping phases (docs/invoicing.md): the invoice's receivable document is
// locked and checked and a pending-cancel record committed; the outside call runs with no transaction
// open; a second transaction cancels the invoice and restores the documents it covered. The record
// ("CAN" for the invoice) keeps an outcome that could not be stored, for the next call to finish.
#include <nlohmann/json.hpp>

#include <algorithm>

#include "core/generalutils.h"
#include "core/ini.h"
#include "db/insert.h"
#include "invoicing/sfacturascxc.h"
#include "invoicing/timbres.h"
#include "organisation/bitacora.h"
#include "services/digifact.h"

namespace zf::invoicing {

using Json = nlohmann::json;

namespace {

// Two wordings of one refusal. revisaCancelacion is handed this one by the provider's route and
// the next one by the gateway's.
const char* const kCambiadoProveedor =
    "El estatus de la factura ha cambiado, porque fue procesado por otro usuario, no se puede terminar el proceso. "
    "Vuelva a ejecutar la consulta para ver los registros actualizados.";
const char* const kCambiadoGateway =
    "El estatus de la factura ha cambiado, porque fue procesado por otro usuario, no se puede ejecutar el proceso. "
    "Vuelva a ejecutar la consulta para ver los registros actualizados.";

// The columns a credit note copies unchanged from the invoice it cancels.
const char* const kCopiadas[] = {
    "concepto", "folio", "cliente_id", "observaciones", "subtotal", "iva", "ret_iva", "ret_isr", "ret_ieps",
    "importe", "condicion_pago_id", "forma_pago_id", "estatus_cfdi_id", "tipo_electronico", "serie_cfd", "folioe",
    "uuid", "empresa_id", "sucursal_id", "cfd", "dias_credito", "fecha_vencimiento", "numero_cuenta", "borrar",
    "lista_metodos_pago_id", "claveregimen", "clavetipo_comprobante", "lugar_expedicion", "cfd_version"};
// Line columns copied under the same name from the invoice's detail table to
// notas_credito_detalle. Each name stands on both sides of the insert, so a column added here has
// to exist in the note's table and in the detail tables of both customer and global invoices.
const char* const kLineas[] = {
    "renglon", "tipo_producto", "unidad", "cantidad", "descripcion", "iva", "precio_unitario", "importe",
    "precio_unitario_iva", "subtotal", "importe_iva", "ret_iva", "ret_isr", "ret_ieps", "cfs", "empresa_id",
    "borrar", "claveprodserv", "claveunidadmedida", "porc_iva"};

std::string recortado(const std::string& s) { return trim(s); }

}  // namespace

void TdmSFacturasCxC::cancelarFactura33(int factura_id, int empresa_id, int usuario_id, int aplicativo,
                                        int psucursal_equivalencia, const DateTime& fecha_trabajo,
                                        const std::string& uuid, const std::string& modulo,
                                        const std::string& estatusAnterior, const std::string& estatusActual,
                                        const std::string& estatusOrigen, const std::string& observaciones_bitacora,
                                        bool CancelarXAcuse, const std::string& strXML) {
    prefixed("TdmSFacturasCxC.cancelarFactura33. Error: ", [&] {
        // The PACFC parameter picks the route by exact text, so another spelling or an empty value
        // ends in the configuration error. COREJX cancels by stamping a credit note against the
        // invoice; DIGIFACT asks the provider for a cancellation, or takes an acknowledgement
        // already in hand, which is why CancelarXAcuse and strXML go to that route alone.
        std::string ruta = obtenerParametro(empresa_id, "PACFC");
        if (ruta == "COREJX")
            return cancelarFacturaCoreJX33(factura_id, empresa_id, usuario_id, aplicativo, psucursal_equivalencia,
                                           fecha_trabajo, uuid, modulo, estatusAnterior, estatusActual, estatusOrigen,
                                           observaciones_bitacora);
        if (ruta == "DIGIFACT")
            return cancelarFacturaDigifact33(factura_id, empresa_id, usuario_id, aplicativo, psucursal_equivalencia,
                                             fecha_trabajo, uuid, modulo, estatusAnterior, estatusActual,
                                             estatusOrigen, observaciones_bitacora, CancelarXAcuse, strXML);
        throw Error("No se ha configurado el PAC de facturación.\n\rReporte a sistemas.");
    });
}

// Steps A and B on the invoice's receivable document, locked; a cancellation already under way counts
// as a change of status. Nothing is written.
TdmSFacturasCxC::FacturaXCancelar TdmSFacturasCxC::revisaCancelacion(int empresa, int factura,
                                                                     const std::string& estatusAnterior,
                                                                     const char* cambiado) {
    // The caller must have a transaction open: the "for update" below holds the document's lock
    // only until the transaction ends, and the caller still has to write its pending record under
    // it. Both cancelling routes open theirs just before this call.
    db::Result f = db().query("select coalesce(documento_cxc_id, 0), coalesce(pac_id, 0), coalesce(uuid, '') "
                              "from facturas_clientes where factura_cliente_id = $1 and empresa_id = $2",
                              factura, empresa);
    if (f.rowCount() == 0) throw Error("No se encontró la factura.");
    FacturaXCancelar x{f.get<int32_t>(0, 0), f.get<int32_t>(0, 1), f.get<std::string>(0, 2)};
    // A balance that differs from the amount means something was applied: importe 1160 with saldo
    // 1000 is refused, 1160 with 1160 goes on. If either is null the comparison counts as not
    // applied.
    db::Result d = db().query("select coalesce(importe <> saldo, false), coalesce(estatus, '') from documentos_cxc "
                              "where documento_cxc_id = $1 for update",
                              x.documento);
    bool aplicado = d.rowCount() && d.get<bool>(0, 0);
    // A missing document gives an empty status, which then fails the comparison with
    // estatusAnterior unless that is empty as well.
    std::string estatus = d.rowCount() ? d.get<std::string>(0, 1) : "";
    if (aplicado) throw Error("La factura ya tuvo aplicaciones. No se puede cancelar");
    if (estatus != estatusAnterior) throw Error(cambiado);
    // Counted after the lock is taken, so a second call that waited for the first one sees the
    // record it committed. Without this check both could reach the outside service, because the
    // document's status does not change until the outcome is stored.
    if (db().value<int64_t>("select count(*) from timbrados where empresa_id = $1 and tipo_documento = 'CAN' "
                            "and documento_id = $2",
                            empresa, factura) > 0)
        throw Error(cambiado);
    return x;
}

// Steps C to G with the outcome the record holds (the acknowledgement, or the stamped credit note), and
// the record closed; in a transaction of its own.
void TdmSFacturasCxC::aplicaCancelacion(const timbres::PorGuardar& t) {
    // The values come from the record and not from the arguments of a call, so a later call can
    // finish the work exactly as the first would have. The keys read here must match those the
    // cancelling methods write into datos.
    Json d = Json::parse(t.datos);
    const int factura = d["factura"].get<int>(), documento = d["documento"].get<int>(),
              usuario = d["usuario"].get<int>();
    const std::string ruta = d["ruta"].get<std::string>(), origen = d["estatusOrigen"].get<std::string>();
    // The working date of the original request, so a cancellation completed days later still
    // carries the date it was asked for.
    const Date fecha = Date::parse(d["fecha"].get<std::string>());
    db::Transaction tx(db());
    // C.
    db().exec("update facturas_clientes set fecha_cancelacion = $3, estatus = 'CAN' "
              "where factura_cliente_id = $1 and empresa_id = $2",
              factura, t.empresa, fecha);
    // The lines and the links to covered documents are reached through the invoice's header, so
    // they change only when the invoice belongs to the record's company.
    for (const char* tabla : {"facturas_clientes_detalle", "facturas_clientes_documentos"})
        db().exec(std::string("update ") + tabla + " x set estatus = 'CAN' where x.factura_cliente_id = $1 and exists "
                  "(select 1 from facturas_clientes f where f.factura_cliente_id = $1 and f.empresa_id = $2)",
                  factura, t.empresa);
    // D; the provider's routes keep the acknowledgement, the note's and the legacy service's ("L32") have none.
    const bool acuse = ruta != "NCR" && ruta != "L32";
    db().exec(R"(
        update documentos_cxc set estatus = 'CAN', fecha_cancelacion = $2, fecha_movto = $2, aplicable = false,
               facturable = false, docto_actual = 'N', tipo_movto = 'FACCA',
               xml_cancelacion = case when $3 then $4 else xml_cancelacion end
         where documento_cxc_id = $1)",
              documento, fecha, acuse, t.xml);
    // E.
    std::string observaciones = !acuse ? "" : ruta == "ACUSE" ? "CANCELACION X ACUSE" : "CANCELACION X WS";
    observaciones += (!acuse ? "Fecha Trabajo: " : ", Fecha Trabajo: ") + fechaCorta(fecha);
    // The log entry is filed under the company the receivable document itself names, with a null
    // company logged as 0.
    int empresaDoc = db().value<int32_t>("select coalesce(empresa_id, 0) from documentos_cxc where documento_cxc_id = $1",
                                         documento);
    organisation::registraBitacora(db(), {.empresa = empresaDoc, .usuario = usuario, .documento = documento,
                                          .modulo = "CXC", .estatusAnterior = "FAC", .estatusActual = "CAN",
                                          .observaciones = observaciones});
    // F.
    db().exec(R"(
        update documentos_cxc d
           set aplicable = true, facturable = true,
               estatus = case when d.estatus_origen = 'CAJA' then 'TRA' else 'CAP' end, tipo_movto = 'FACCA',
               docto_actual = 'S', fecha_cancelacion = null, fecha_movto = $2
          from facturas_clientes_documentos fd
         where fd.factura_cliente_id = $1 and d.documento_cxc_id = fd.documento_id)",
              factura, fecha);
    // The credit note's stamp.
    if (ruta == "NCR") {
        // Until now the note carried the invoice's cfd, uuid and version, copied by
        // GuardaNotaCreditoXCancelacionFactura. They are replaced with those of its own stamp, and
        // the note goes from 'PEN' to 'CAP' in the same transaction that cancels the invoice.
        TInfoCFDI info = leeInfoCFDI(t.xml);
        db().exec("update notas_credito set cfd = $3, uuid = $4, cfd_version = $5, estatus = 'CAP' "
                  "where empresa_id = $1 and nota_credito_id = $2",
                  t.empresa, d["nota"].get<int>(), t.xml, info.uuid, info.cfd_version);
    }
    // G.
    const std::string nuevo = origen == "CXC" ? "CAP" : origen == "CAJA" ? "TRA" : "";
    Dataset cubiertos = obtenerInfoDoc_CteDoc(factura);
    // One log entry for each document the invoice covered. Columns are looked up by name, so the
    // dataset must have all five asked for here; a null number is logged as 0. For serie A and
    // folio 123 the note reads "CANCELACIÓN FACTURA A123".
    for (size_t i = 0; i < cubiertos->rowCount(); ++i) {
        auto entero = [&](const char* c) {
            Value v = cubiertos->cell(i, size_t(cubiertos->findColumn(c)));
            return v.isNull() ? 0 : v.asInt();
        };
        auto texto = [&](const char* c) { return cubiertos->cell(i, size_t(cubiertos->findColumn(c))).asString(); };
        organisation::registraBitacora(db(), {.empresa = entero("empresa_id"), .usuario = usuario,
                                              .documento = entero("documento_cxc_id"), .modulo = "CXC",
                                              .estatusAnterior = "FAC", .estatusActual = nuevo,
                                              .observaciones = "CANCELACIÓN FACTURA " + texto("serie") +
                                                  texto("folio")});
    }
    // The record is closed in the same transaction as the changes. If a step above fails, the
    // record stays open with its outcome and a later call can apply it again from the start.
    timbres::almacenado(db(), t.id);
    tx.commit();
}

// Undoes the pending cancellation: the record goes, and with it the credit note written for it.
void TdmSFacturasCxC::deshazCancelacion(const timbres::PorGuardar& t) {
    Json d = Json::parse(t.datos);
    db::Transaction tx(db());
    // Only the gateway's route writes "nota" into the record; the provider's route has no rows of
    // its own to remove. The lines go before the header they refer to.
    if (d.contains("nota")) {
        db().exec("delete from notas_credito_detalle where nota_credito_id = $1", d["nota"].get<int>());
        db().exec("delete from notas_credito where nota_credito_id = $1 and empresa_id = $2", d["nota"].get<int>(),
                  t.empresa);
    }
    timbres::descarta(db(), t.id);
    tx.commit();
}

[[noreturn]] void TdmSFacturasCxC::sinCancelar(const timbres::PorGuardar& t, const std::string& causa) {
    // This method does not return on either path, and its callers count on it: the code after a
    // call to it takes for granted that the reply was good. If undoing fails as well, the cause is
    // still told first, followed by the reason the record could not be removed.
    try {
        deshazCancelacion(t);
    } catch (const std::exception& e) {
        throw Error(causa + " No se pudo deshacer la cancelación pendiente: " + e.what());
    }
    throw Error(causa);
}

// A repeat of a cancellation whose outcome was kept: stored now, answered as the first call would have
// been, with nothing sent again; another UUID for the same document is refused.
bool TdmSFacturasCxC::completaCancelacion(int empresa, const char* tipo, int documento, const std::string& uuid) {
    // The cancelling methods call this before they check the status, because the kept record would
    // itself make revisaCancelacion refuse the invoice. True means the work is finished and the
    // caller must return without sending anything.
    std::optional<timbres::PorGuardar> t = timbres::delDocumento(db(), empresa, tipo, documento, uuid);
    if (!t) return false;
    terminaCancelacion(*t);
    return true;
}

// The outcome, once received, is stored; a failure leaves the record to be completed later.
void TdmSFacturasCxC::terminaCancelacion(const timbres::PorGuardar& t) {
    // By now the cancellation stands outside, so a failure here must not go through sinCancelar:
    // that would delete the record, the one place where the outcome is kept. The message tells the
    // user that the cancellation was done and only its storing is pending.
    timbres::almacena(db(), [&] { guarda(t); },
                      "La cancelación de la factura " + std::to_string(t.documento) +
                          " quedó hecha y no se guardó; la siguiente factura de la empresa la guardará. ");
}

void TdmSFacturasCxC::cancelarFacturaDigifact33(int factura_id, int empresa_id, int usuario_id, int /*aplicativo*/,
                                                int /*psucursal_equivalencia*/, const DateTime& fecha_trabajo,
                                                const std::string& /*uuid*/, const std::string& /*modulo*/,
                                                const std::string& estatusAnterior,
                                                const std::string& /*estatusActual*/,
                                                const std::string& estatusOrigen,
                                                const std::string& /*observaciones_bitacora*/, bool CancelarXAcuse,
                                                const std::string& strXML) {
    logged("TdmSFacturasCxC.cancelarFacturaDigifact33", usuario_id,
           "Error en TdmSFacturasCxC.cancelarFacturaDigifact33. ", [&] {
        // This route works with the UUID stored on the invoice and ignores the one passed in. A
        // null UUID is taken as empty text.
        const std::string uuidFactura = db().value<std::optional<std::string>>(
                                                "select uuid from facturas_clientes where factura_cliente_id = $1 "
                                                "and empresa_id = $2", factura_id, empresa_id)
                                            .value_or("");
        // The order matters: first this invoice's own kept outcome, which ends the call, then the
        // other outcomes the company has waiting, and only then a new cancellation.
        if (completaCancelacion(empresa_id, "CAN", factura_id, uuidFactura)) return;
        completaPorGuardar(empresa_id);
        // The configuration is checked before the transaction and the record, so a company that is
        // not set up fails with nothing to undo. The checks also apply when the acknowledgement is
        // handed in and nothing will be sent.
        if (recortado(obtenerParametro(empresa_id, "HTFAC")).empty())
            throw Error("No se ha establecido el parámetro del Host de facturación");
        int favorito = ObtenerPacFavorito(empresa_id);
        if (favorito == 0) throw Error("No se ha establecido el pac favorito");
        if (recortado(seriefavxproc(empresa_id, favorito, "CAN_FACIND")).empty())
            throw Error("No se ha establecido la serie favorita de la cancelación de factura individual");

        db::Transaction tx(db());
        FacturaXCancelar f = revisaCancelacion(empresa_id, factura_id, estatusAnterior, kCambiadoProveedor);
        timbres::PorGuardar t;
        t.empresa = empresa_id;
        t.tipo = "CAN";
        t.documento = factura_id;
        t.uuid = f.uuid;
        // Everything aplicaCancelacion will need, kept as text so the cancellation can be
        // completed without this call's arguments. "ruta" decides there whether t.xml is kept as
        // an acknowledgement and what the log says.
        t.datos = Json{{"ruta", CancelarXAcuse ? "ACUSE" : "WS"}, {"factura", factura_id}, {"documento", f.documento},
                       {"usuario", usuario_id}, {"fecha", fecha_trabajo.date().toString()},
                       {"estatusOrigen", estatusOrigen}}
                      .dump();
        if (CancelarXAcuse) {
            // The acknowledgement handed in, stored as given; nothing is sent.
            t.id = timbres::abre(db(), empresa_id, t.tipo, factura_id, f.uuid, t.datos);
            t.xml = strXML;
            // The outcome goes into the record before it is applied, as on the other routes.
            timbres::timbrado(db(), t.id, strXML, f.uuid, f.pacId);
            // aplicaCancelacion opens a db::Transaction of its own while tx is still open, so this
            // branch needs transactions that can be nested. With no outside call to wait for, the
            // record, the outcome and the changes can all hang on the one commit below.
            aplicaCancelacion(t);
            tx.commit();
            return;
        }
        // The provider that stamped the invoice cancels it; the favourite when the invoice names none.
        TInfoPAC pac = f.pacId ? obtenerInfoPAC(empresa_id, f.pacId, false) : TInfoPAC{};
        // Reached with pac_id 0 in two cases: the invoice names no provider, or the lookup of the
        // one it names came back without an id. The final argument true, with provider 0, asks for
        // the favourite.
        if (pac.pac_id == 0) pac = obtenerInfoPAC(empresa_id, 0, true);
        services::CFDIv33CancelacionRequest req;
        req.Usuario = pac.usuario;
        req.Contrasena = pac.password;
        req.UUID = f.uuid;
        // The record is opened under the document's lock and committed before the provider is
        // called. From then on another call for this invoice is refused by revisaCancelacion,
        // although the lock is gone.
        t.id = timbres::abre(db(), empresa_id, t.tipo, factura_id, f.uuid, t.datos);
        tx.commit();

        // The provider, with no transaction open.
        services::CFDIv33CancelacionResponse r;
        try {
            r = services::GetDigiFactSoap(true, obtenerParametro(empresa_id, "HTFAC"), settings()).CancelaCFDIV33(req);
        } catch (const std::exception& x) {
            sinCancelar(t, x.what());
        }
        // sinCancelar throws, so the lines after these two run only for an accepted cancellation
        // with an acknowledgement. The second check is also what makes the dereference of
        // AcuseCancelacion below valid.
        if (!r.CancelacionCorrecta) sinCancelar(t, r.CodigoError.value_or("") + " - " + r.ErrorCancelacion.value_or(""));
        if (r.AcuseCancelacion.value_or("").empty()) sinCancelar(t, "El proveedor no devolvió el acuse de cancelación.");
        t.xml = *r.AcuseCancelacion;
        // The acknowledgement is written to the record before the invoice is touched. If storing
        // then fails, completaCancelacion finds it and finishes without asking the provider a
        // second time. pac is the account that really cancelled, which may be the favourite and
        // not the invoice's own.
        timbres::timbrado(db(), t.id, t.xml, f.uuid, pac.pac_id);
        terminaCancelacion(t);
    });
}

void TdmSFacturasCxC::cancelarFacturaCoreJX33(int factura_id, int empresa_id, int usuario_id, int aplicativo,
                                              int psucursal_equivalencia, const DateTime& fecha_trabajo,
                                              const std::string& uuid, const std::string& /*modulo*/,
                                              const std::string& estatusAnterior,
                                              const std::string& /*estatusActual*/, const std::string& estatusOrigen,
                                              const std::string& /*observaciones_bitacora*/) {
    logged("TdmSFacturasCxC.cancelarFacturaCoreJX33", usuario_id, "Error en TdmSFacturasCxC.cancelarFactura33. ", [&] {
        // A repeated request ends here when its outcome was kept, so no second credit note is
        // written or stamped.
        if (completaCancelacion(empresa_id, "CAN", factura_id, uuid)) return;
        completaPorGuardar(empresa_id);
        const std::string host = obtenerParametro(empresa_id, "HTFAC");
        if (recortado(host).empty()) throw Error("No se ha establecido el parámetro del Host de facturación");
        int favorito = ObtenerPacFavorito(empresa_id);
        if (favorito == 0) throw Error("No se ha establecido el pac favorito");
        if (recortado(seriefavxproc(empresa_id, favorito, "CAN_FACIND")).empty())
            throw Error("No se ha establecido la serie favorita de la cancelación de factura individual");

        db::Transaction tx(db());
        FacturaXCancelar f = revisaCancelacion(empresa_id, factura_id, estatusAnterior, kCambiadoGateway);
        // The request's UUID must be the invoice's own, since it is the one written into the note
        // as the related document and the one the record is opened under.
        if (uuid != f.uuid) throw Error("El UUID no corresponde a la factura.");
        // The note waits pending until its stamp is stored.
        int nota = GuardaNotaCreditoXCancelacionFactura(empresa_id, factura_id, usuario_id, psucursal_equivalencia,
                                                        false);
        // The note is inserted as 'CAP'. Marking it 'PEN' before the commit keeps other readers
        // from seeing it as finished while it has no stamp; aplicaCancelacion sets 'CAP' again
        // once the stamp is stored.
        db().exec("update notas_credito set estatus = 'PEN' where nota_credito_id = $1", nota);
        // The body is built inside the transaction, so bad data, such as an invalid NDPUF
        // parameter, throws before the commit and the note just written is not kept. It also
        // leaves nothing but the post to do afterwards.
        const std::string documento =
            obtenerFacturaXCancelar33(empresa_id, factura_id, aplicativo, psucursal_equivalencia, uuid);
        timbres::PorGuardar t;
        t.empresa = empresa_id;
        t.tipo = "CAN";
        t.documento = factura_id;
        // "NCR" tells aplicaCancelacion that the outcome is a stamped note, and "nota" tells both
        // it and deshazCancelacion which row to complete or delete.
        t.datos = Json{{"ruta", "NCR"}, {"factura", factura_id}, {"documento", f.documento}, {"nota", nota},
                       {"usuario", usuario_id}, {"fecha", fecha_trabajo.date().toString()},
                       {"estatusOrigen", estatusOrigen}}
                      .dump();
        t.id = timbres::abre(db(), empresa_id, t.tipo, factura_id, uuid, t.datos);
        tx.commit();

        // t goes by reference because the stamp's XML, UUID and provider are filled in there. The
        // record was opened under the invoice's UUID, while t.uuid will hold the note's.
        timbraNotaGateway(t, host, documento, false);
    });
}

// The cancelling note's stamp, with no transaction open, then its store; an empty reply undoes phase 1.
void TdmSFacturasCxC::timbraNotaGateway(timbres::PorGuardar& t, const std::string& host,
                                        const std::string& documento, bool core) {
    std::string respuesta;
    RespuestaTimbrado r;
    try {
        respuesta = posteaGateway(settings(), host, "timbrarCFDI", documento);
        // An empty reply is not parsed; it gets its own message below. A reply that
        // leeRespuestaTimbrado rejects by throwing ends like a failed post: the record and the
        // note are removed.
        if (!respuesta.empty()) r = leeRespuestaTimbrado(respuesta, core);
    } catch (const std::exception& x) {
        sinCancelar(t, std::string("\r\n") + x.what());
    }
    // Checked outside the try on purpose: sinCancelar throws, and inside it the catch would take
    // that error and undo the same cancellation again.
    if (respuesta.empty()) sinCancelar(t, "Error al cancelar CFDI.\r\n\r\n");
    t.xml = r.xml;
    t.uuid = r.uuid;
    t.pacId = r.idPac;
    // The stamp is saved in the record first and applied second, so a failure between the two
    // loses nothing: the next call stores the note and cancels the invoice from the record.
    timbres::timbrado(db(), t.id, r.xml, r.uuid, r.idPac);
    terminaCancelacion(t);
}

void TdmSFacturasCxC::cancelarFacturaGeneral(int, int, int, const DateTime&, const std::string&, const std::string&,
                                             const std::string&, const std::string&, const std::string&,
                                             const std::string&) {
    // This method does nothing but refuse, and the message names the method that handles general
    // invoices.
    throw Error("Error en TdmSFacturasCxC.cancelarFacturaGeneral. Las facturas generales se cancelan con "
                "TdmFacturacionGeneral.cancelarFacturaGeneral.");
}

int TdmSFacturasCxC::GuardaNotaCreditoXCancelacionFactura(int empresaId, int facturaId, int /*usuario_id*/,
                                                          int sucursal_equivalencia, bool esFacturaGlobal) {
    return prefixed("Error en TdmSFacturasCxC.GuardaNotaCreditoXCancelacionFactura. ", [&] {
        // Series and provider are the company's favourite ones. obtenerFacturaXCancelar33 looks up
        // the same pair for customer invoices, so the stored note and the one sent for stamping
        // agree as long as both choose alike.
        int pac = ObtenerPacFavorito(empresaId);
        std::string serie = seriefavxproc(empresaId, pac, esFacturaGlobal ? "CAN_FACGLO" : "CAN_FACIND");
        // The id is drawn before the inserts because the header and the lines both need it. A
        // sequence does not go back on rollback, so an abandoned cancellation leaves a gap in the
        // ids.
        int nota = int(db::nextSequence(db(), "notas_credito_nota_credito_id_seq"));
        // A global invoice's note keeps its dates and payment method; a customer invoice's is of today.
        const bool global = esFacturaGlobal;
        db::Insert encabezado("notas_credito");
        // One insert fed by a select on the invoice: value() gives a fixed value and expr() an SQL
        // expression read from the invoice's row. For a customer invoice the date is current_date
        // and the payment method 'PUE'; for a global one both are the invoice's own columns.
        encabezado.value("nota_credito_id", nota)
            .value("serie", serie)
            .expr("fecha_captura", global ? "fecha_captura" : "current_date")
            .expr("fecha", global ? "fecha" : "current_date")
            .expr("hora", global ? "hora" : "localtime")
            .expr("estatus", "'CAP'")
            .expr("fecha_cancelacion", "null")
            .expr("claveuso", "'G02'")
            .expr("clavemetodopago", global ? "clavemetodopago" : "'PUE'")
            .value("pac_id", pac)
            .expr("origen", global ? "'CAP'" : "'CAN'")
            .expr("documento_relacionado", global ? "factura_global_id" : "factura_cliente_id")
            .value("sucursal_equivalencia", sucursal_equivalencia)
            .expr("tipo_fac", global ? "'FG'" : "'FC'");
        if (!global)
            encabezado.expr("documento_cxc_id", "documento_cxc_id").expr("cliente_sucursal_id", "cliente_sucursal_id");
        for (const char* c : kCopiadas) encabezado.expr(c, c);
        // The {} marks are filled by position: company first and invoice second here, but invoice
        // first and company second in the detail's query below. Changing a condition means
        // changing the order of its arguments too.
        encabezado.from(global ? "facturas_globales where empresa_id = {} and factura_global_id = {}"
                               : "facturas_clientes where empresa_id = {} and factura_cliente_id = {}",
                        empresaId, facturaId);
        // No row inserted means that the invoice does not exist in this company. Stopping here
        // keeps lines from being written for a note without a header.
        if (encabezado.exec(db()) == 0) throw Error("No se encontró la factura.");
        db::Insert detalle("notas_credito_detalle");
        detalle.value("nota_credito_id", nota).expr("estatus", "'CAP'");
        for (const char* c : kLineas) detalle.expr(c, c);
        // The number of lines is not checked, so an invoice without lines gives a note without
        // lines.
        detalle
            .from(global ? "facturas_globales_detalle where factura_global_id = {} and empresa_id = {}"
                         : "facturas_clientes_detalle where factura_cliente_id = {} and empresa_id = {}",
                  facturaId, empresaId)
            .exec(db());
        return nota;
    });
}

std::string TdmSFacturasCxC::obtenerFacturaXCancelar33(int empresa_id, int factura_id, int aplicativo,
                                                       int psucursal_equivalencia, const std::string& uuid) {
    return prefixed("Error en TdmSFacturasCxC.obtenerFacturaXCancelar33. ", [&] {
        // Later code reads these columns by position: 0 to 3 are customer, branch, remarks and
        // payment form, 4 to 7 subtotal, iva, ret_iva and ret_isr, 8 importe and 9 the place of
        // issue. A new column belongs at the end.
        db::Result h = db().query(R"(
            select cliente_id, coalesce(cliente_sucursal_id, 0), coalesce(observaciones, ''), coalesce(forma_pago_id, 0),
                   coalesce(subtotal, 0), coalesce(iva, 0), coalesce(ret_iva, 0), coalesce(ret_isr, 0),
                   coalesce(importe, 0), coalesce(lugar_expedicion, '')
              from facturas_clientes where empresa_id = $1 and factura_cliente_id = $2 and uuid = $3)",
                                  empresa_id, factura_id, uuid);
        if (h.rowCount() == 0) throw Error("El UUID no corresponde a la factura.");
        int ndpuf = 0;
        {
            std::string t = obtenerParametro(empresa_id, "NDPUF");
            size_t fin = 0;
            try {
                ndpuf = std::stoi(t, &fin);
            } catch (const std::exception&) {
                // The failure needs its own mark. stoi leaves fin at 0 when it throws, and for an
                // empty parameter 0 equals the text's size, so it would pass as a valid 0. npos
                // equals no size. "2" is accepted; "2x" stops at 1 of 2 and is refused, and 25 is
                // out of range.
                fin = std::string::npos;
            }
            if (fin != t.size() || ndpuf < -20 || ndpuf > 20)
                throw Error("El parámetro NDPUF '" + t + "' no es un número entero de -20 a 20.");
        }
        // The unit price is worked out again from the line, not read from precio_unitario:
        // subtotal 100 over cantidad 4 gives 25, which redondea_par then gets with NDPUF. A
        // quantity of zero becomes null through nullif, so the price is 0 and not a division
        // error.
        db::Result l = db().query(R"(
            select coalesce(subtotal, 0), coalesce(iva, 0), coalesce(porc_iva, 0)::float8, coalesce(cantidad, 0)::float8,
                   coalesce(redondea_par(subtotal / nullif(cantidad, 0), $3), 0)::float8,
                   coalesce(claveprodserv, ''), coalesce(claveunidadmedida, ''), coalesce(descripcion, '')
              from facturas_clientes_detalle where empresa_id = $1 and factura_cliente_id = $2 order by renglon)",
                                  empresa_id, factura_id, ndpuf);
        std::vector<LineaCFDI> lineas;
        for (size_t i = 0; i < l.rowCount(); ++i) {
            lineas.push_back(lineaCFDI(l, i));
        }
        const int cliente = h.isNull(0, 0) ? 0 : h.get<int32_t>(0, 0);
        TInfoCliente receptor = obtenerInfoClienteSucursal(empresa_id, cliente, h.get<int32_t>(0, 1));
        TInfoEmpresaFacturacion emisor = obtenerInfoEmpresaFacturacion(empresa_id);
        // The note is stamped with the favourite provider's account, whichever provider stamped
        // the invoice.
        TInfoPAC pac = obtenerInfoPAC(empresa_id, 0, true);

        TFactura33 f;
        auto& c = f.Comprobante;
        // The lines come from the detail, but the subtotal and tax amounts handed over are those
        // of the invoice's header.
        impuestosGateway(c, lineas, h.cell(0, 4).asCurrency(), h.cell(0, 5).asCurrency(), h.cell(0, 6).asCurrency(),
                         h.cell(0, 7).asCurrency());
        f.sucursal = psucursal_equivalencia;
        f.rfc = emisor.rfc;
        f.userid = pac.usuario;
        f.password = pac.password;
        f.email = receptor.correo_facturacion_sucursal;
        // Several addresses are kept with semicolons and sent with commas: "uno;dos" becomes
        // "uno,dos".
        std::replace(f.email.begin(), f.email.end(), ';', ',');
        f.idPac = pac.pac_id;
        f.idAplicativo = aplicativo;
        f.observaciones = h.get<std::string>(0, 2);
        // "E" is the CFDI type for a credit (egreso) and "PUE" means paid in a single payment; the
        // stored note has the same 'PUE'. The series is the one for cancelling individual
        // invoices.
        comprobanteGateway(c, seriefavxproc(empresa_id, pac.pac_id, "CAN_FACIND"),
                           obtenerFormaPagoSAT(empresa_id, h.get<int32_t>(0, 3)), h.cell(0, 4).asCurrency().toDouble(),
                           h.cell(0, 8).asCurrency().toDouble(), "E", "PUE", h.get<std::string>(0, 9));
        // The link that makes this note answer the invoice: its UUID as the related document, with
        // relation "01", a credit note of the related documents.
        c.cfdiRelacionados.cfdiRelacionado = {{uuid}};
        c.cfdiRelacionados.tipoRelacion = "01";
        c.Emisor = {emisor.rfc, emisor.nombre, emisor.regimen_fiscal};
        // A foreign customer has no Mexican RFC, so the generic one for foreigners is sent; the
        // country and tax registration number below tell who it is.
        c.Receptor.rfc = receptor.Extranjero ? "XEXX010101000" : receptor.RFC;
        c.Receptor.nombre = receptor.RazonSocial;
        // The same use as the 'G02' that GuardaNotaCreditoXCancelacionFactura stores in the note.
        c.Receptor.usoCFDI = "G02";
        c.Receptor.Extranjero = receptor.Extranjero;
        c.Receptor.residenciaFiscal = receptor.ClavePais;
        c.Receptor.numRegIdTrib = receptor.NumRegIdTrib;
        return getJSONFactura33_(f);
    });
}

void TdmSFacturasCxC::cancelarComprobantePago(const TFactura33Cancelar& facturaCancelar33, int empresa_id,
                                              int aplicacion_id) {
    guarded("Error en TdmSFacturasCxC.cancelarComprobantePago ", [&] {
        const TFactura33Cancelar& k = facturaCancelar33;
        const std::string host = obtenerParametro(empresa_id, "HTFAC");
        if (host.empty()) throw Error("No se ha establecido el parámetro del Host de facturación");
        // The pending mark: a receipt already marked is being cancelled by another call.
        db::Transaction tx(db());
        // The lock makes two calls for one receipt take turns up to the commit of the pending
        // record. Several rows may match; the lowest id stands for them in the record, while
        // guardaCancelacionPago later updates all that match.
        db::Result rc = db().query("select comprobante_pago_id from comprobante_pago where aplicacion_id = $1 "
                                   "and empresa_id = $2 and uuid = $3 order by comprobante_pago_id for update",
                                   aplicacion_id, empresa_id, k._uuid);
        if (rc.rowCount() == 0) throw Error("No se encontró el comprobante de pago.");
        const int recibo = rc.get<int32_t>(0, 0);
        // Read after the lock, so the second of two simultaneous calls finds the record of the
        // first and sends nothing.
        if (db().value<int64_t>("select count(*) from timbrados where empresa_id = $1 and tipo_documento = 'CCP' "
                                "and documento_id = $2",
                                empresa_id, recibo) > 0)
            throw Error("El comprobante de pago ya se canceló o se está cancelando.");
        timbres::PorGuardar t;
        t.empresa = empresa_id;
        t.tipo = "CCP";
        t.documento = recibo;
        // "aplicacion" is what guardaCancelacionPago needs to find the rows again, since the
        // record itself is filed under the receipt's id.
        t.datos = Json{{"aplicacion", aplicacion_id}, {"uuid", k._uuid}}.dump();
        t.id = timbres::abre(db(), empresa_id, t.tipo, recibo, k._uuid, t.datos);
        tx.commit();

        // The body is joined from text pairs. The last flag is true on every pair that another one
        // follows and false on the final one, so a member added at the end has to swap flags with
        // "UUID".
        const std::string cuerpo = "{" + CreaPar("email", k.email, false, true) +
            CreaPar("sucursal", std::to_string(k.sucursal), false, true) + CreaPar("rfc", k.rfc, false, true) +
            CreaPar("userid", k.userid, false, true) + CreaPar("password", k.password, false, true) +
            CreaPar("UUID", k._uuid, false, false) + "}";
        // Removes the pending record and throws, so the receipt can be cancelled again. The code
        // below relies on it not returning: each check assumes that the earlier ones passed.
        auto falla = [&](const std::string& motivo) {
            timbres::descarta(db(), t.id);
            throw Error("Error al cancelar el comprobante: \r\n" + motivo);
        };
        std::string respuesta;
        try {
            respuesta = posteaGateway(settings(), host, "cancelarCFDI", cuerpo);
        } catch (const std::exception& x) {
            timbres::descarta(db(), t.id);
            throw Error(std::string("\r\n") + x.what());
        }
        if (respuesta.empty()) falla("El servicio de timbrado respondió sin contenido.");
        // Parsed without exceptions, so text that is not JSON comes back as discarded and leaves
        // through falla, which also removes the record. The ordered type matters for the reason
        // read below.
        nlohmann::ordered_json j = nlohmann::ordered_json::parse(respuesta, nullptr, false);
        if (j.is_discarded() || !j.is_object()) falla("La respuesta del servicio de timbrado no es un objeto JSON.");
        auto codigo = j.find("codigo");
        if (codigo == j.end() || !codigo->is_string() || codigo->get<std::string>() != "OK") {
            if (j.size() < 2) falla("El servicio de timbrado rechazó la cancelación sin dar el motivo.");
            // The reason is taken by position, as the second member, whatever its name:
            // {"codigo":"E1","mensaje":"x"} gives "x". It needs the order of the text, which a
            // plain json would sort by key, and the size check above, or there would be no second
            // member to read.
            const auto& v = std::next(j.begin()).value();
            falla(v.is_string() ? v.get<std::string>() : v.dump());
        }
        auto xml = j.find("xml");
        std::string acuse;
        try {
            // An "xml" that is absent or not a string leaves acuse empty, and the check after the
            // try turns that into an error.
            if (xml != j.end() && xml->is_string()) acuse = base64Decode(xml->get<std::string>());
        } catch (const std::exception&) {
            falla("El acuse que devolvió el servicio de timbrado no es Base64.");
        }
        if (acuse.empty()) falla("La respuesta del servicio de timbrado no trae el acuse de cancelación.");
        // The acknowledgement is saved in the record before the receipt is changed, so a failed
        // update does not lose it. No provider is named, hence the 0.
        timbres::timbrado(db(), t.id, acuse, k._uuid, 0);
        t.xml = acuse;
        t.uuid = k._uuid;
        // t must carry the acknowledgement and the UUID by now, since guardaCancelacionPago takes
        // both from it and not from datos.
        guardaCancelacionPago(t);
    });
}

// The receipt's acknowledgement stored; on failure the record keeps it for the next call.
void TdmSFacturasCxC::guardaCancelacionPago(const timbres::PorGuardar& t) {
    Json d = Json::parse(t.datos);
    db::Transaction tx(db());
    // Receipts are marked 'CA', not the 'CAN' of invoices. The date is the day of storing, so a
    // cancellation completed later carries that later day.
    db().exec("update comprobante_pago set xml_cancelacion = $4, fecha_cancelacion = current_date, estatus = 'CA' "
              "where aplicacion_id = $1 and empresa_id = $2 and uuid = $3",
              d["aplicacion"].get<int>(), t.empresa, t.uuid, t.xml);
    // Closed together with the update: if either fails, neither is kept and the record remains for
    // another attempt.
    timbres::almacenado(db(), t.id);
    tx.commit();
}

}  // namespace zf::invoicing
