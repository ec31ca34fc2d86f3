// TdmSMovimientosCredito: cancellation of documents, cancellation requests and their notice by mail.
#include "core/generalutils.h"
#include "core/ini.h"
#include "core/secret.h"
#include "organisation/sendmail.h"
#include "organisation/sparametros.h"
#include "receivables/smovimientoscredito.h"

namespace zf::receivables {

namespace {

// A parameter read as an integer: blanks around it are ignored, anything else is refused.
int entero(const std::string& valor) {
    // Both the parse and the length test use this trimmed copy, so usados equals t.size() just
    // when the whole text was a number. " 25 " becomes "25", two characters used of two, and gives
    // 25; "25x" uses two of three and is refused.
    std::string t = trim(valor);
    size_t usados = 0;
    int n = 0;
    try {
        n = std::stoi(t, &usados);
    } catch (const std::exception&) {
        // stoi throws when there are no digits or the number does not fit an int. Both cases end
        // in the same Error below, which quotes the value as it was stored, blanks included.
        usados = 0;
    }
    // The empty test is needed on its own: for a blank text usados and the size are both 0, and
    // the comparison alone would let it through as 0.
    if (t.empty() || usados != t.size()) throw Error("'" + valor + "' no es un valor entero válido");
    return n;
}

}  // namespace

// An unknown documentoId gives back a default TInfoDocCxC and no error, so a caller that needs the
// document to exist must check that itself, as cancelarDocto does with its own query.
TInfoDocCxC TdmSMovimientosCredito::obtenerInfoDoc(int documentoId) {
    return prefixed("TdmSMovimientosCredito.obtenerInfoDoc ", [&] {
        TInfoDocCxC i;
        db::Result r = db().query("select documento_cxc_id, coalesce(empresa_id, 0), coalesce(sucursal_id, 0), "
                                  "coalesce(estatus, ''), coalesce(sucursal_sis, 0), coalesce(cliente_id, 0), "
                                  "coalesce(concepto_credito_id, 0), coalesce(importe, 0) "
                                  "from documentos_cxc where documento_cxc_id = $1",
                                  documentoId);
        if (r.rowCount() == 0) return i;
        // Filled by position: the order of the select list must stay the order of the fields of
        // TInfoDocCxC. Several neighbours are integers, so a swap would compile and go unnoticed.
        i = {r.get<int32_t>(0, 0), r.get<int32_t>(0, 1), r.get<int32_t>(0, 2), r.get<std::string>(0, 3),
             r.get<int32_t>(0, 4), r.get<int32_t>(0, 5), r.get<int32_t>(0, 6), r.get<Currency>(0, 7)};
        return i;
    });
}

// A key without a row leaves its field at the default of TInfoConexionCorreo. Nothing is judged
// complete here; EnviarNotificacionCancelacion decides which fields it cannot do without.
TInfoConexionCorreo TdmSMovimientosCredito::obtenerInfoConexionCorreo(int empresa) {
    return prefixed("TdmSMovimientosCredito.obtenerInfoConexionCorreo ", [&] {
        TInfoConexionCorreo c;
        db::Result r = db().query("select clave, coalesce(valor, '') from parametros where empresa_id = $1 "
                                  "and clave in ('EMHOS', 'EMHUS', 'EMHCV', 'EMHPT', 'EMTMO', 'EMEMN', 'EMEMC')",
                                  empresa);
        for (size_t i = 0; i < r.rowCount(); ++i) {
            std::string clave = r.get<std::string>(i, 0), valor = r.get<std::string>(i, 1);
            // The last else takes EMEMC because the query lets in no other key, so a key added to
            // its list needs a branch here or it would overwrite EmisorCorreo. A blank EMHPT
            // becomes 0, which the sender of the notice counts as missing; EMHCV passes through
            // valorEnClaro first.
            if (clave == "EMHOS") c.Host = valor;
            else if (clave == "EMHUS") c.usuario = valor;
            else if (clave == "EMHCV") c.password = organisation::valorEnClaro(settings(), clave, valor);
            else if (clave == "EMHPT") c.puerto = trim(valor).empty() ? 0 : entero(valor);
            else if (clave == "EMTMO") c.tiempoEspera = entero(valor);
            else if (clave == "EMEMN") c.EmisorNombre = valor;
            else c.EmisorCorreo = valor;
        }
        return c;
    });
}

// Stores the request's status together with the tipo_movto and the two flags derived from it. AC
// and AP leave the document neither aplicable nor facturable, while RE opens it again.
void TdmSMovimientosCredito::AsignaEstatusSolicitudCancelacion(const std::string& modulo, int EmpresaId,
                                                               int /*SucursalId*/, int documentoId,
                                                               const std::string& estatus_anterior,
                                                               const std::string& estatus_siguiente,
                                                               const std::string& estatusCancelacion, int usuarioId,
                                                               const std::string& observaciones) {
    prefixed("TdmSMovimientosCredito.AsignaEstatusSolicitudCancelacion. ", [&] {
        // The update and its log entry stand or fall together. SolicitudCancelacionDocumento and
        // cancelarDocto call this with a transaction of their own already open.
        db::Transaction tx(db());
        std::string movto;
        bool aplicable = false, facturable = false;
        if (estatusCancelacion == "AC") movto = "SOCAN";
        else if (estatusCancelacion == "AP") movto = "SOAPL";
        else if (estatusCancelacion == "RE") {
            // An earlier AC has written false over facturable, so the old value cannot be read
            // back from the document; it is taken again from the document's concept.
            movto = "RECAN";
            aplicable = true;
            facturable = getConceptoFacturable(EmpresaId, documentoId);
        }
        db().exec("update documentos_cxc set estatus_cancelacion = $3, tipo_movto = $4, aplicable = $5, "
                  "facturable = $6 where documento_cxc_id = $1 and empresa_id = $2",
                  documentoId, EmpresaId, estatusCancelacion, movto, aplicable, facturable);
        RegistraBitacora(modulo, EmpresaId, documentoId, estatus_anterior, estatus_siguiente, usuarioId,
                         "Sol. Cancelación: " + estatusCancelacion + ". " + observaciones);
        tx.commit();
    });
}

// Records the request and then, if asked, mails the notice. An Error from here does not prove that
// nothing was stored: when just the mail fails, the request is committed first and the failure is
// thrown afterwards.
void TdmSMovimientosCredito::SolicitudCancelacionDocumento(
    const std::string& modulo, int EmpresaId, int SucursalId, int documentoId, const std::string& estatus_anterior,
    const std::string& estatus_siguiente, const std::string& estatusCancelacion, int usuarioId,
    const std::string& observaciones, const std::string& clienteDescripcion, const std::string& doctoRef,
    const std::string& doctoMonto, const std::string& EnviarSolicitud) {
    // Declared outside the lambda because it carries the mail's failure past the commit, to the
    // throw at the end.
    std::string fallaCorreo;
    prefixed("TdmSMovimientosCredito.SolicitudCancelacionDocumento. ", [&] {
        db::Transaction tx(db());
        AsignaEstatusSolicitudCancelacion(modulo, EmpresaId, SucursalId, documentoId, estatus_anterior,
                                          estatus_siguiente, estatusCancelacion, usuarioId, observaciones);
        // The comparison is exact: another text, a lower-case "s" included, records the request
        // without a notice.
        if (EnviarSolicitud == "S") {
            try {
                EnviarNotificacionCancelacion(documentoId, estatus_anterior, estatus_siguiente, estatusCancelacion,
                                              EmpresaId, SucursalId, usuarioId, clienteDescripcion, doctoRef,
                                              doctoMonto, observaciones);
            } catch (const std::exception& e) {
                fallaCorreo = e.what();
                // The log carries estatus_siguiente on both sides because the request has already
                // been registered and the failed mail changes no status.
                RegistraBitacora(modulo, EmpresaId, documentoId, estatus_siguiente, estatus_siguiente, usuarioId,
                                 "Error al notificar solicitud. Revisar parámetros por empresa");
            }
        }
        // Reached after a failed mail as well, since the catch above swallowed the exception; this
        // is what keeps both the request and the log line about the failure.
        tx.commit();
    });
    // The request stands; only the notice failed.
    if (!fallaCorreo.empty())
        throw Error("Error en TdmSMovimientosCredito.SolicitudCancelacionDocumento. La solicitud se realizó de forma "
                    "correcta, pero ocurrió un error al enviar el correo de notificación de solicitud.Revise la "
                    "configuración en los parámetros por empresa y actualize la consulta." + fallaCorreo);
}

// Finds the recipients, then checks the mail settings, then sends. Having no recipient is not an
// error: it is logged and the method returns before the settings are looked at.
void TdmSMovimientosCredito::EnviarNotificacionCancelacion(int documento, const std::string& /*estAnt*/,
                                                           const std::string& EstSig, const std::string& /*value*/,
                                                           int empresa, int /*sucursal*/, int usuarioId,
                                                           const std::string& clienteDescripcion,
                                                           const std::string& doctoRef, const std::string& doctoMonto,
                                                           const std::string& observaciones) {
    // The right to the form comes through a profile or, where perfil_id is null, straight from the
    // permission row. A user who has it both ways still appears once, and so gets one mail; users
    // with a blank address are dropped.
    db::Result destinatarios = db().query(R"(
        select u.usuario_id, coalesce(u.nombre, ''), u.correo_electronico
          from usuarios u
         where u.usuario_id in (
                 select p.usuario_id
                   from seguridad.ss_usuarios_permisos p
                   join seguridad.ss_perfiles_acciones a on a.perfil_id = p.perfil_id
                  where p.empresa_id = $1 and p.perfil_id > 0 and a.forma = 'frmConsultaSolicitudCancelacionesCxC'
                 union
                 select p.usuario_id
                   from seguridad.ss_usuarios_permisos p
                  where p.empresa_id = $1 and p.perfil_id is null and p.forma = 'frmConsultaSolicitudCancelacionesCxC')
           and btrim(coalesce(u.correo_electronico, '')) <> ''
         order by u.usuario_id)",
                                          empresa);
    if (destinatarios.rowCount() == 0) {
        RegistraBitacora("CXC", empresa, documento, EstSig, EstSig, usuarioId,
                         "No se encontraron usuarios con correo, para la notificación");
        return;
    }
    TInfoConexionCorreo c = obtenerInfoConexionCorreo(empresa);
    // The user, password and waiting time are not tested and may be empty. This Error carries its
    // own prefix because it is thrown outside the prefixed block below.
    if (trim(c.Host).empty() || trim(c.EmisorNombre).empty() || trim(c.EmisorCorreo).empty() || c.puerto == 0)
        throw Error("Error en TdmSMovimientosCredito.EnviarNotificacionCancelacion. Faltan parámetros de conexión, "
                    "verifique en parámetros por empresa (HOST,EMISOR,CORREO EMISOR,PUERTO)");
    prefixed("TdmSMovimientosCredito.EnviarNotificacionCancelacion.", [&] {
        organisation::TdmSendMail correo(settings());
        // The connection is closed on both ways out, here in the catch and after it. The bare
        // throw passes the original exception on, so SolicitudCancelacionDocumento can report its
        // text.
        try {
            correo.prepara_conexion(c.Host, c.usuario, c.password, std::to_string(c.puerto), c.tiempoEspera);
            std::string razonSocial =
                db().value<std::optional<std::string>>("select razon_social from empresas where empresa_id = $1",
                                                       empresa)
                    .value_or("");
            std::vector<std::string> cuerpo = {"Se ha solicitado la cancelación del documento.",
                                               "Cliente:       " + clienteDescripcion,
                                               "Referencia:    " + doctoRef, "Monto:         " + doctoMonto,
                                               "Observaciones: " + observaciones};
            // One message per recipient over the same connection. A failure ends the loop:
            // recipients before it have been handled, those after it get nothing, and the caller
            // sees one failed notice.
            for (size_t i = 0; i < destinatarios.rowCount(); ++i)
                correo.envia_correo("Solicitud de Cancelación. " + razonSocial, cuerpo, false, c.EmisorCorreo,
                                    c.EmisorNombre, destinatarios.get<std::string>(i, 2),
                                    destinatarios.get<std::string>(i, 1), false);
        } catch (...) {
            correo.cierra_conexion();
            throw;
        }
        correo.cierra_conexion();
    });
}

// An empty result means the document was cancelled; a text tells why it was not. A missing
// document and one of TPV origin are thrown instead, before anything is written.
std::string TdmSMovimientosCredito::cancelarDocto(int documento_cxc_id, const DateTime& fechaTrabajo, int usuarioId) {
    return loggedPrefixed("TdmSMovimientosCredito.cancelarDocto", usuarioId, "TdmSMovimientosCredito.cancelarDocto ",
                          [&] {
        db::Transaction tx(db());
        std::string resultado;
        // Locked, so that no application slips in between the check and the cancellation.
        db::Result d = db().query(R"(
            select coalesce(estatus_origen, ''), coalesce(saldo <> importe, false),
                   exists (select 1 from documentos_movtos m
                            where m.documento_cxc_id = d.documento_cxc_id and m.tipo_movto = 'APLDE'),
                   (select count(*) from documentos_movtos m
                     where m.documento_cxc_id = d.documento_cxc_id and m.tipo_movto in ('APLIC', 'APLDE')
                       and m.aplicacion_id is null)::integer
              from documentos_cxc d
             where d.documento_cxc_id = $1
               for update)",
                                  documento_cxc_id);
        if (d.rowCount() == 0) throw Error("El documento " + std::to_string(documento_cxc_id) + " no existe.");
        // Read after the lock and before the update: the row cannot change under it, and
        // info.estatus is still the old status that the log needs.
        TInfoDocCxC info = obtenerInfoDoc(documento_cxc_id);
        if (d.get<std::string>(0, 0) == "TPV")
            throw Error("El abono fue generado por medio de la conciliación de reembolsos TPV, no se puede cancelar "
                        "por medio de este proceso, reporte el error a Sistemas");
        bool cancelado = false;
        // A balance that differs from the amount shows that something is applied: importe 500.00
        // with saldo 300.00 stops here. If either is null the query gives false and the document
        // goes on to the next test.
        if (d.get<bool>(0, 1)) {
            resultado = "El documento ya tiene aplicaciones. No puede ser cancelado";
        } else if (!d.get<bool>(0, 2) || d.get<int32_t>(0, 3) == 0) {
            // Reached with no APLDE movement, or when the APLIC and APLDE movements all have an
            // aplicacion_id. With an APLDE and a single one of them lacking it, the count is 1 and
            // the document is refused below.
            db().exec("update documentos_cxc set estatus = 'CAN', tipo_movto = 'DOCCA', fecha_cancelacion = $2::date, "
                      "fecha_movto = $2::date where documento_cxc_id = $1",
                      documento_cxc_id, fechaTrabajo);
            RegistraBitacora("CXC", info.EmpresaId, documento_cxc_id, info.estatus, "CAN", usuarioId,
                             "Cancelación. Fecha Trabajo: " + fechaCorta(fechaTrabajo.date()));
            cancelado = true;
        } else {
            resultado = "Para cancelar este documento, es necesario comunicarse con el área de sistemas.";
        }
        AsignaEstatusSolicitudCancelacion("CXC", info.EmpresaId, info.SucursalId, documento_cxc_id, "", info.estatus,
                                          "AP", usuarioId, "");
        // The station system hears of a cancellation only when there was one, and only of a document it
        // was told of before.
        if (cancelado && getExisteDoctoEnEnvios(info.EmpresaId, documento_cxc_id)) {
            // Both parameters must be S, in either case. Otherwise the cancellation is still
            // queued, with enLinea false.
            bool enLinea = toUpper(obtenerParametro(info.EmpresaId, "INTIS")) == "S" &&
                           toUpper(obtenerParametro(info.EmpresaId, "INTEL")) == "S";
            // The amount goes out negated to offset the one sent at capture: 1250.00 is queued as
            // -1250.00. Negating the units avoids a trip through floating point.
            encolaEnvioTnvl(info.EmpresaId, info.sucursal_sis, std::to_string(info.cliente_id), "CAN",
                            Currency::fromUnits(-info.importe.units()), documento_cxc_id, enLinea);
        }
        tx.commit();
        // Sending waits for the commit and is skipped when a caller's transaction is still open,
        // because the queued row is not yet final then.
        if (tx.owner()) enviaPendientesTnvl();
        return resultado;
    });
}

}  // namespace zf::receivables
