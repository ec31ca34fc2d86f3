// TdmFacturacionGeneral: cancellation of a general invoice by a credit note stamped at the gateway, in
// the same three phases as its issue.
#include <nlohmann/json.hpp>

#include <algorithm>

#include "core/error.h"
#include "core/generalutils.h"
#include "core/ini.h"
#include "db/connection.h"
#include "db/insert.h"
#include "invoicing/facturaciongeneral.h"
#include "invoicing/sestadoscuentabancos.h"
#include "invoicing/sfacturascxc.h"
#include "invoicing/timbrado.h"
#include "organisation/bitacora.h"

namespace zf::invoicing {

using Json = nlohmann::json;

// Follows the invoice to its credit document through an inner join, so an invoice without one
// gives no row and the caller gets the struct as it was constructed. A null company or branch
// comes back as 0. guardaCancelacion uses the result for the company of the document's log entry.
// The link it joins on is written by guarda, not by the first phase of the issue.
TdmFacturacionGeneral::TInfoDocCxC TdmFacturacionGeneral::obtenerInfoDoc(int idfac) {
    db::Result r = db().query(R"(
        select d.documento_cxc_id, coalesce(d.empresa_id, 0), coalesce(d.sucursal_id, 0)
          from facturas_general f join documentos_cxc d on d.documento_cxc_id = f.documento_cxc_id
         where f.factura_general_id = $1)", idfac);
    TInfoDocCxC i;
    if (r.rowCount()) i = {r.get<int32_t>(0, 0), r.get<int32_t>(0, 1), r.get<int32_t>(0, 2), ""};
    return i;
}

// Copies the invoice, its lines and its taxes into the credit note tables with insert-selects and
// returns the new note's id. It opens no transaction of its own: cancelarFacturaGeneral calls it
// inside its own, so the note commits together with the stamping record or not at all. The header
// is marked origen 'CAN', tipo_fac 'FL' and documento_relacionado with the invoice's id, which is
// how obtenerFacturasGenerales finds the note again; changing one of these means changing that
// join too.
int TdmFacturacionGeneral::GuardaNotaCreditoXCancelacionFacturaGeneral(int empresaId, int facturaId, int /*usuario_id*/,
                                                                       int sucursal_equivalencia) {
    return prefixed("Error en TdmFacturacionGeneral.GuardaNotaCreditoXCancelacionFacturaGeneral. ", [&] {
        const int pac = ObtenerPacFavorito(empresaId);
        // The series belongs to the pair of company and favourite PAC under the process
        // CAN_FACIND. obtenerFacturaGeneralXCancelar resolves it by the same call, so the stored
        // note and the document sent carry the same series.
        const std::string serie = seriefavxproc(empresaId, pac, "CAN_FACIND");
        // The one sequence every writer of credit notes draws from.
        const int nota = int(db::nextSequence(db(), "notas_credito_nota_credito_id_seq"));
        // Pending until its stamp is stored.
        int64_t n = db::Insert("notas_credito")
            .value("nota_credito_id", nota)
            .expr("fecha_captura", "current_date")
            .expr("fecha", "current_date")
            .expr("hora", "localtime")
            .value("serie", serie)
            .expr("folio", "folio")
            .expr("cliente_id", "cliente_id")
            .expr("observaciones", "observaciones")
            .expr("subtotal", "subtotal")
            .expr("importe", "importe")
            .expr("uuid", "uuid")
            .expr("empresa_id", "empresa_id")
            .expr("sucursal_id", "sucursal_id")
            .expr("cfd", "cfd")
            .expr("cliente_sucursal_id", "cliente_sucursal_id")
            .expr("claveregimen", "claveregimen")
            .expr("clavetipo_comprobante", "clavetipo_comprobante")
            .expr("lugar_expedicion", "lugar_expedicion")
            .expr("cfd_version", "cfd_version")
            .expr("documento_cxc_id", "documento_cxc_id")
            .expr("ieps_nodesglosado", "ieps_nodesglosado")
            .expr("estatus", "'PEN'")
            .expr("fecha_cancelacion", "null")
            .expr("claveuso", "'G02'")
            .expr("clavemetodopago", "'PUE'")
            .value("pac_id", pac)
            .expr("origen", "'CAN'")
            .expr("documento_relacionado", "factura_general_id")
            .value("sucursal_equivalencia", sucursal_equivalencia)
            .expr("tipo_fac", "'FL'")
            .from("facturas_general where empresa_id = {} and factura_general_id = {}", empresaId, facturaId)
            .exec(db());
        // An insert-select that matches no invoice is not an SQL error, it just writes zero rows,
        // so the count is the only sign of a wrong id or company. Stopping here also covers the
        // two copies below, which filter by invoice id alone.
        if (n == 0) throw Error("No se encontró la factura general.");
        // The lines keep the invoice's renglon numbers, because the taxes copied next refer to
        // their line by that number. They start as 'CAP' while the header is still 'PEN'; only the
        // header changes state when the stamp is stored.
        db::Insert("notas_credito_detalle")
            .value("nota_credito_id", nota)
            .expr("renglon", "renglon")
            .expr("cantidad", "cantidad")
            .expr("descripcion", "descripcion")
            .expr("precio_unitario", "precio_unitario")
            .expr("subtotal", "subtotal")
            .expr("empresa_id", "empresa_id")
            .expr("claveprodserv", "claveprodserv")
            .expr("claveunidadmedida", "claveunidadmedida")
            .expr("traslados", "traslados")
            .expr("retenciones", "retenciones")
            .expr("total", "total")
            .expr("ieps_nodesglosado", "ieps_nodesglosado")
            .expr("cuota_ieps", "cuota_ieps")
            .expr("estatus", "'CAP'")
            .from("facturas_general_detalle where factura_general_id = {}", facturaId)
            .exec(db());
        db::Insert("notas_credito_impuestos")
            .value("nota_credito_id", nota)
            .expr("empresa_id", "empresa_id")
            .expr("renglon", "renglon")
            .expr("claveimpuesto", "claveimpuesto")
            .expr("tipo_impuesto", "tipo_impuesto")
            .expr("tipo_factor", "tipo_factor")
            .expr("tasaocuota", "tasaocuota")
            .expr("importe", "importe")
            .expr("ambito", "ambito")
            .expr("descripcion", "descripcion")
            .expr("base_impuesto", "base_impuesto")
            .from("facturas_general_impuestos where factura_general_id = {} order by renglon", facturaId)
            .exec(db());
        // At this point the note still carries the cfd and uuid copied from the invoice.
        // guardaCancelacion replaces them with the note's own and moves it from 'PEN' to 'CAP';
        // deshazCancelacion deletes it when no stamp was obtained.
        return nota;
    });
}

// Builds the JSON of the credit note from the stored invoice rows, not from the note just written.
// It writes nothing, but it does load the invoice's taxes into this object through cargaImpuestos,
// replacing what an earlier call worked with, and llenaImpuestos must come after that and after
// the concepts are filled. The text returned includes the gateway password, so the caller hands it
// to posteaGateway and puts it in no message.
std::string TdmFacturacionGeneral::obtenerFacturaGeneralXCancelar(int empresa_id, int factura_id, int aplicativo,
                                                                  int psucursal_equivalencia, const std::string& uuid) {
    return prefixed("Error en TdmFacturacionGeneral.obtenerFacturaGeneralXCancelar. ", [&] {
        Dataset h = dataset("select * from facturas_general where empresa_id = $1 and factura_general_id = $2 "
                            "and uuid = $3", empresa_id, factura_id, uuid);
        if (h->rowCount() == 0) throw Error("No se encontró la factura general.");
        RowReader p{*h, 0};
        const std::string origen = p.txt("origen");
        // Invoices of origin FMT or FMV were issued with receiver data typed for that invoice and
        // kept in the _fac columns. The note must name the same receiver, so for these the columns
        // win over the customer's record; for other origins generarFacturaGeneral passes those
        // columns empty text.
        const bool deMovimiento = origen == "FMT" || origen == "FMV";
        cargaImpuestos(*dataset("select * from facturas_general_impuestos where factura_general_id = $1 "
                                "order by renglon", factura_id));
        Dataset lineas = dataset("select * from facturas_general_detalle where factura_general_id = $1 "
                                 "order by renglon", factura_id);
        general::TFactura33 f;
        auto& c = f.Comprobante;
        // Runs parallel to Conceptos: position i holds the renglon of concept i. llenaImpuestos
        // gets both, so a concept added without its number, or in another order, would pair taxes
        // with the wrong line.
        std::vector<int> renglones;
        for (size_t i = 0; i < lineas->rowCount(); ++i) {
            RowReader l{*lineas, i};
            general::TFactura33Concepto k;
            k.claveProdServ = k.noIdentificacion = l.txt("claveprodserv");
            k.claveUnidad = k.unidad = l.txt("claveunidadmedida");
            k.descripcion = l.txt("descripcion");
            k.cantidad = l.dbl("cantidad");
            k.valorUnitario = l.dbl("precio_unitario");
            // Line subtotals are stored with six decimals, while the amount in the document is
            // brought down to two.
            k.importe = redondeaPar(l.dbl("subtotal"), 2);
            c.Conceptos.push_back(std::move(k));
            renglones.push_back(l.ent("renglon"));
        }
        auto fc = create<TdmSFacturasCxC>();
        TInfoCliente cliente = fc->obtenerInfoClienteSucursal(empresa_id, p.ent("cliente_id"),
                                                              p.ent("cliente_sucursal_id"));
        TInfoEmpresaFacturacion emisor = fc->obtenerInfoEmpresaFacturacion(empresa_id);
        TInfoPAC pac = fc->obtenerInfoPAC(empresa_id, 0, true);
        // The address typed for the invoice is used only when the invoice was flagged as having
        // one; otherwise the customer branch's billing address applies. Lists kept with semicolons
        // are sent with commas, so "uno;dos" leaves as "uno,dos".
        std::string email = p.bol("cambio_email") ? p.txt("email_fac") : cliente.correo_facturacion_sucursal;
        std::replace(email.begin(), email.end(), ';', ',');
        f.sucursal = psucursal_equivalencia;
        f.rfc = emisor.rfc;
        f.userid = pac.usuario;
        f.password = pac.password;
        f.idPac = pac.pac_id;
        f.idAplicativo = aplicativo;
        f.email = email;
        f.observaciones = p.txt("observaciones");
        c.version = "3.3";
        c.serie = seriefavxproc(empresa_id, ObtenerPacFavorito(empresa_id), "CAN_FACIND");
        // The folio is sent as 0, as it is in the issue, where guarda later takes the folio from
        // the stamped document.
        c.folio = "0";
        c.formaPago = p.txt("clave_formapago");
        c.subTotal = p.dbl("subtotal");
        c.moneda = "MXN";
        c.tipoCambio = 1;
        c.total = p.dbl("importe");
        // The document type is fixed to E, an egreso, whatever type the invoice had, since a
        // credit note reverses the income. The payment method and the use of the receiver are
        // likewise fixed and match the 'PUE' and 'G02' stored in the note's row.
        c.tipoDeComprobante = "E";
        c.metodoPago = "PUE";
        c.lugarExpedicion = deMovimiento ? p.txt("cp_fac") : p.txt("lugar_expedicion");
        DateTime ahora = DateTime::now();
        ahora.micro = 0;
        // Date, separator and time to the second take 10 + 1 + 8 = 19 characters, so the cut drops
        // whatever toString adds after the seconds.
        c.fecha = ahora.toString().substr(0, 19);
        c.Emisor = {emisor.rfc, emisor.nombre, emisor.regimen_fiscal};
        // The order of the tests matters: a foreign customer gets the generic foreign RFC even
        // when the invoice carries a typed one, and only then does the invoice's own data win over
        // the customer's record.
        c.Receptor.rfc = cliente.Extranjero ? "XEXX010101000" : deMovimiento ? p.txt("rfc_fac") : cliente.RFC;
        c.Receptor.nombre = deMovimiento ? p.txt("sucursal_socio_fac") : cliente.RazonSocial;
        c.Receptor.usoCFDI = "G02";
        c.Receptor.Extranjero = cliente.Extranjero;
        c.Receptor.residenciaFiscal = cliente.ClavePais;
        c.Receptor.numRegIdTrib = cliente.NumRegIdTrib;
        c.cfdiRelacionados.tipoRelacion = "01";
        // Ties the note to the invoice being cancelled. The query at the top has already matched
        // this uuid with the stored invoice, so the relation cannot name another document.
        c.cfdiRelacionados.cfdiRelacionado.push_back({uuid});
        llenaImpuestos(f, renglones);
        return getJSONFacturaGeneral33_(f);
    });
}

// Phase 1 checks and writes the note pending with the record, under the invoice's lock; the gateway
// runs with no transaction open; phase 3 cancels the invoice and what hangs from it and stores the
// note's stamp. A refusal takes the note and the record away, so nothing of the cancellation stays.
void TdmFacturacionGeneral::cancelarFacturaGeneral(int factura_id, int empresa_id, int usuario_id, int aplicativo,
                                                   int psucursal_equivalencia, const DateTime& fecha_trabajo,
                                                   const std::string& uuid, const std::string& /*modulo*/,
                                                   const std::string& /*estatusAnterior*/,
                                                   const std::string& /*estatusActual*/,
                                                   const std::string& /*estatusOrigen*/,
                                                   const std::string& /*observaciones_bitacora*/) {
    logged("TdmFacturacionGeneral.cancelarFacturaGeneral", usuario_id,
           "Error en TdmFacturacionGeneral.cancelarFacturaGeneral. ", [&] {
        // A repeat of a cancellation whose note was stamped and not stored stores it and answers success.
        if (std::optional<timbres::PorGuardar> t = timbres::delDocumento(db(), empresa_id, kFGC, factura_id, uuid)) {
            // terceraFase goes by the record's type, which is kFGC here, and so runs
            // guardaCancelacion with the data kept in the record. Nothing is sent to the gateway
            // again.
            terceraFase(*t);
            return;
        }
        // Stamps of this company that are still waiting to be stored are dealt with first. It has
        // to run before the transaction below, because storing a stamp opens and commits a
        // transaction of its own.
        completaPorGuardar(empresa_id);
        // Host, favourite PAC and series are checked before a row is locked or written, so a
        // missing setting gives its own message and leaves nothing to undo. A host or series of
        // blanks counts as missing.
        const std::string host = create<TdmSFacturasCxC>()->obtenerParametro(empresa_id, "HTFAC");
        if (trim(host).empty()) throw Error("No se ha establecido el parámetro del Host de facturación");
        const int favorito = ObtenerPacFavorito(empresa_id);
        if (favorito == 0) throw Error("No se ha establecido el pac favorito");
        if (trim(seriefavxproc(empresa_id, favorito, "CAN_FACIND")).empty())
            throw Error("No se ha establecido la serie favorita de la cancelación de factura individual");

        db::Transaction tx(db());
        // The row lock makes two cancellations of one invoice take turns until the commit. A null
        // documento_cxc_id is read as 0, which from here on, and in the stamping record, means
        // that the invoice has no credit document.
        db::Result f = db().query("select coalesce(estatus, ''), coalesce(uuid, ''), coalesce(documento_cxc_id, 0), "
                                  "coalesce(origen, '') from facturas_general "
                                  "where factura_general_id = $1 and empresa_id = $2 for update",
                                  factura_id, empresa_id);
        if (f.rowCount() == 0) throw Error("No se encontró la factura general.");
        // A cancellation under way counts as done: the second call waits on the lock and makes no note.
        if (f.get<std::string>(0, 0) == "CAN" ||
            db().value<int64_t>("select count(*) from timbrados where empresa_id = $1 and tipo_documento = $2 "
                                "and documento_id = $3 and estado <> 'ALM'", empresa_id, kFGC, factura_id) > 0)
            throw Error("La factura general ya está cancelada.");
        // Compared under the lock and before the note is written, so a caller holding an outdated
        // uuid gets this message instead of the "not found" that obtenerFacturaGeneralXCancelar
        // would raise.
        if (uuid != f.get<std::string>(0, 1)) throw Error("El UUID no corresponde a la factura.");
        const int documento = f.get<int32_t>(0, 2);
        if (documento) {
            // Three facts about the credit, read with its row locked: whether the balance differs
            // from the amount, whether an 'APLDE' movement exists, and how many 'APLIC' or 'APLDE'
            // movements have no aplicacion_id. With an importe of 1000, a saldo of 600 refuses the
            // cancellation. A saldo back at 1000 passes if its movements all have an
            // aplicacion_id, and is refused if there is an 'APLDE' and one of them lacks it. A
            // null saldo or importe counts as no difference.
            db::Result d = db().query(R"(
                select coalesce(d.saldo <> d.importe, false),
                       exists (select 1 from documentos_movtos m where m.documento_cxc_id = d.documento_cxc_id
                                  and m.tipo_movto = 'APLDE'),
                       (select count(*) from documentos_movtos m where m.documento_cxc_id = d.documento_cxc_id
                           and m.tipo_movto in ('APLIC', 'APLDE') and m.aplicacion_id is null)
                  from documentos_cxc d where d.documento_cxc_id = $1 for update)", documento);
            if (d.rowCount() && d.get<bool>(0, 0))
                throw Error("El documento asociado a la factura ya tiene aplicaciones. No puede ser cancelado");
            // Both conditions are needed: movements without aplicacion_id do not stop the
            // cancellation unless an 'APLDE' exists as well.
            if (d.rowCount() && d.get<bool>(0, 1) && d.get<int64_t>(0, 2) != 0)
                throw Error("No puede cancelar el documento asociado a la factura");
        }
        const int nota = GuardaNotaCreditoXCancelacionFacturaGeneral(empresa_id, factura_id, usuario_id,
                                                                     psucursal_equivalencia);
        // Built before the commit on purpose: if the customer, issuer or PAC data cannot be read,
        // the exception leaves the transaction uncommitted and no pending note remains.
        const std::string json =
            obtenerFacturaGeneralXCancelar(empresa_id, factura_id, aplicativo, psucursal_equivalencia, uuid);
        timbres::PorGuardar t;
        t.empresa = empresa_id;
        t.tipo = kFGC;
        t.documento = factura_id;
        // The record must hold everything the later steps need, because guardaCancelacion may run
        // in a later call that has none of these arguments. The keys are read back by name there
        // and in deshazCancelacion, and records already waiting keep the old names, so renaming a
        // key affects them too.
        t.datos = Json{{"factura", factura_id}, {"documento", documento}, {"nota", nota},
                       {"origen", f.get<std::string>(0, 3)}, {"usuario", usuario_id},
                       {"fecha", fecha_trabajo.date().toString()}}
                      .dump();
        t.id = timbres::abre(db(), empresa_id, kFGC, factura_id, uuid, t.datos);
        // Ends the row locks before the network call, so a slow gateway does not block other users
        // of the invoice. From here the open stamping record takes over: the count on timbrados
        // above turns a second cancellation away until the record is stored or discarded.
        tx.commit();

        // Phase 2: the note's stamp, with no transaction open.
        auto sinCancelar = [&](const std::string& causa) {
            // This lambda ends by throwing on both paths, so the code after a call to it can rely
            // on having a stamp.
            try {
                deshazCancelacion(t);
            } catch (const std::exception& e) {
                // If the undo fails its transaction is not committed, so the pending note and its
                // record stay, and the invoice goes on counting as being cancelled. The message
                // carries both causes for that reason.
                throw Error(causa + " No se pudo deshacer la cancelación pendiente: " + e.what());
            }
            throw Error(causa);
        };
        std::string respuesta;
        RespuestaTimbrado r;
        try {
            respuesta = posteaGateway(settings(), host, "timbrarCFDI", json);
            // An empty reply is left unparsed and judged after the catch. Calling sinCancelar
            // inside this try would have its own exception caught below and the cancellation
            // undone a second time.
            if (!respuesta.empty()) r = leeRespuestaTimbrado(respuesta);
        } catch (const std::exception& x) {
            // This route's refusal carries no "(core)".
            std::string texto = x.what();
            const std::string core = "Error al timbrar la factura: (core) ";
            // rfind with position 0 is a starts-with test, so only a leading prefix is changed.
            // "Error al timbrar la factura: (core) X" becomes "Error al timbrar la factura: X";
            // other texts pass as they are.
            if (texto.rfind(core, 0) == 0) texto = "Error al timbrar la factura: " + texto.substr(core.size());
            sinCancelar("\r\n" + texto);
        }
        if (respuesta.empty()) sinCancelar("Error al cancelar CFDI.\r\n\r\n");
        // terceraFase works from this object and does not read the record again, so the stamp has
        // to be set here as well as in the database.
        t.xml = r.xml;
        t.uuid = r.uuid;
        t.pacId = r.idPac;
        // Puts the stamp in the record before the note is touched. If the third phase fails, the
        // stamp is already kept and a repeat of the call can store it without asking for another.
        timbres::timbrado(db(), t.id, r.xml, r.uuid, r.idPac);

        terceraFase(t);
    });
}

// Phase 3 of a cancellation: the invoice, its credit and prepaid row cancelled, the statement line
// freed, the note's stamp stored and the action log written, in one transaction.
void TdmFacturacionGeneral::guardaCancelacion(const timbres::PorGuardar& t) {
    // Works from the record alone, so it runs the same right after the stamp and in a later call.
    // With nlohmann a key that is not there reads as null and its get throws, which happens before
    // the transaction opens.
    Json d = Json::parse(t.datos);
    const int factura = d["factura"].get<int>(), documento = d["documento"].get<int>(), nota = d["nota"].get<int>(),
              usuario = d["usuario"].get<int>();
    // The cancellation is dated with the working date of the original request, even if the stamp
    // is stored on a later day.
    const Date fecha = Date::parse(d["fecha"].get<std::string>());
    const std::string observaciones = "Fecha Trabajo: " + fechaCorta(fecha);
    TInfoCFDI info = leeInfoCFDI(t.xml);
    db::Transaction tx(db());
    db().exec("update facturas_general set estatus = 'CAN', fecha_cancelacion = $3 "
              "where factura_general_id = $1 and empresa_id = $2", factura, t.empresa, fecha);
    organisation::registraBitacora(db(), {.empresa = t.empresa, .usuario = usuario, .documento = factura,
                                          .modulo = kFGR, .estatusAnterior = "FAC", .estatusActual = "CAN",
                                          .observaciones = observaciones});
    // 0 means the invoice has no credit, so there is neither a document nor a prepaid row to
    // cancel.
    if (documento) {
        TInfoDocCxC doc = obtenerInfoDoc(factura);
        db().exec("update documentos_cxc set estatus = 'CAN', fecha_cancelacion = $2, fecha_movto = $2, "
                  "tipo_movto = 'DOCCA' where documento_cxc_id = $1", documento, fecha);
        organisation::registraBitacora(db(), {.empresa = doc.EmpresaId, .usuario = usuario, .documento = documento,
                                              .modulo = "CXC", .estatusAnterior = "FAC", .estatusActual = "CAN",
                                              .observaciones = observaciones});
        // generarFacturaGeneral creates the abonos_prepago row for FMV only, so FMT and the rest
        // have none to cancel.
        if (d["origen"].get<std::string>() == "FMV")
            db().exec("update abonos_prepago set estatus = 'CAN', fecha_cancelacion = $2 where documento_cxc_id = $1",
                      documento, fecha);
    }
    marcaCancelaFacturacionMovtoEDC(db(), t.empresa, factura);
    // Overwrites the cfd, uuid and version copied from the invoice with those read from the note's
    // own XML, and ends the pending state.
    db().exec("update notas_credito set cfd = $3, uuid = $4, cfd_version = $5, estatus = 'CAP' "
              "where nota_credito_id = $1 and empresa_id = $2",
              nota, t.empresa, t.xml, info.uuid, info.cfd_version);
    // Marked in the same transaction as the changes above, so the record counts as stored exactly
    // when they are. Marking it earlier could lose the stamp after a failure; marking it after the
    // commit could have it stored twice.
    timbres::almacenado(db(), t.id);
    tx.commit();
}

// Removes the pending note and its record in one transaction. The invoice, its credit and the
// statement line need no repair, because the first phase of a cancellation only reads and locks
// them. Once the record is gone the invoice can be cancelled again.
void TdmFacturacionGeneral::deshazCancelacion(const timbres::PorGuardar& t) {
    const int nota = Json::parse(t.datos)["nota"].get<int>();
    db::Transaction tx(db());
    // Taxes and lines go before the header, the reverse of the order in which they were written,
    // so no row is left pointing at a deleted note.
    db().exec("delete from notas_credito_impuestos where nota_credito_id = $1", nota);
    db().exec("delete from notas_credito_detalle where nota_credito_id = $1", nota);
    db().exec("delete from notas_credito where nota_credito_id = $1 and empresa_id = $2", nota, t.empresa);
    timbres::descarta(db(), t.id);
    tx.commit();
}

}  // namespace zf::invoicing
