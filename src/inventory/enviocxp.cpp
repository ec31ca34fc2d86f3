/*
 * Sends warehouse documents to the CXP web service and records what it answers. enviar and
 * enviarAbonos share one path: open a transaction, read the interface parameters, select and lock
 * the documents, build the messages, call the service, then mark and log each answer before the
 * commit. The Miembro constants at the end supply the table names, queries and letters that let
 * the same functions serve entries, orders and credit notes. marcaLista changes marks without
 * calling the service, while rechaza, rechazaAbono and cancela call it and change no mark.
 */
#include "inventory/enviocxp.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>

#include "core/error.h"
#include "core/generalutils.h"
#include "core/text.h"
#include "core/textoerp.h"
#include "db/result.h"
#include "organisation/bitacora.h"
#include "organisation/parametrosinterfaz.h"
#include "services/wsgeneracxp.h"

namespace zf::inventory::cxp {

namespace {

using services::TConexionDB;

// These four readers replace a null with an empty text, a zero or a default date, so the callers
// need no null tests of their own.
std::string texto(const db::Result& r, size_t i, int c) { return r.isNull(i, c) ? std::string() : r.get<std::string>(i, c); }
// Expects the amount as text, as the queries' ::text casts deliver it; std::stod throws on text
// that does not begin with a number.
double cifra(const db::Result& r, size_t i, int c) { return r.isNull(i, c) ? 0.0 : std::stod(r.get<std::string>(i, c)); }
int entero(const db::Result& r, size_t i, int c) { return r.isNull(i, c) ? 0 : r.get<int>(i, c); }
DateTime fecha(const db::Result& r, size_t i, int c) { return r.isNull(i, c) ? DateTime{} : DateTime::fromDate(r.get<Date>(i, c)); }

// The first n characters of UTF-8 text, as the result's column holds them.
std::string primeros(const std::string& t, size_t n) {
    size_t i = 0;
    // Counts characters, not bytes: for "añb" and n = 2, i goes 0, 1, 3 and the result is "añ".
    // The minimum step of 1 keeps the loop moving when no valid sequence starts at i.
    for (size_t k = 0; k < n && i < t.size(); ++k) i += std::max<size_t>(1, utf8SequenceAt(t, i));
    // A sequence cut off at the end of the text could carry i past it, hence the min.
    return t.substr(0, std::min(i, t.size()));
}

std::string prefijo(const Miembro& m, const char* metodo) {
    return std::string("Error en ") + m.clase + "." + metodo + ". ";
}

organisation::TParametrosInterfazQ7 parametros(db::Connection& c, const Settings& s, const Miembro& m,
                                               int empresa, int sucursal) {
    // The failure gets its own prefix here, and enviar adds another in front, so the text names
    // both steps: "Error en TdmPedidos.Enviar_a_CxP. Error en
    // TdmPedidos.obtenerparametrosinterfaz_q7. ..."
    try {
        return organisation::obtenerparametrosinterfaz_q7(c, s, empresa, sucursal);
    } catch (const std::exception& e) {
        throw Error(prefijo(m, "obtenerparametrosinterfaz_q7") + e.what());
    }
}

TConexionDB conexion(const organisation::TParametrosInterfazQ7& p) {
    // Filled by position, so the order must follow the fields of TConexionDB.
    return {p.host_bd, p.nombre_bd, p.usuario_bd, p.password_bd, p.puerto_bd};
}

// The same status is logged as previous and current, because sending or marking does not change
// the document's status; what happened is told in observaciones.
void bitacora(db::Connection& c, const Miembro& m, int empresa, int usuario, int id, const std::string& estatus,
              const std::string& observaciones, const DateTime& fecha) {
    organisation::registraBitacora(c, {.empresa = empresa,
                                       .usuario = usuario,
                                       .documento = id,
                                       .modulo = m.moduloBitacora,
                                       .estatusAnterior = estatus,
                                       .estatusActual = estatus,
                                       .observaciones = observaciones,
                                       .fechaMovimiento = fecha});
}

// A date as dd/mm/yyyy; none is empty.
std::string fechaCorta(const std::optional<Date>& f) {
    if (!f) return "";
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d/%02d/%04d", f->day, f->month, f->year);
    return buf;
}

}  // namespace

// Reads columns by name, so the documentos query of a Miembro passed to enviar must produce these
// names, by alias where the table differs: kPedidos returns importe_total as total and cfd as xml.
// Nulls become empty texts, absent dates or 0; only id is read without a null test.
Documento documento(const db::Result& r, size_t i) {
    const db::Row f = r.row(i);
    auto txt = [&](std::string_view c) { return f.isNull(c) ? std::string() : f.get<std::string>(c); };
    auto dia = [&](std::string_view c) { return f.isNull(c) ? std::optional<Date>() : f.get<Date>(c); };
    Documento d;
    d.id = f.get<int>("id");
    d.enviado = txt("enviado_cxp");
    d.numero = txt("numero");
    d.movimiento = dia("fecha_movimiento");
    d.fechaDocumento = dia("fecha_documento");
    d.descripcion = txt("descripcion");
    d.rfc = txt("rfc");
    d.diasCredito = f.isNull("dias_credito") ? 0 : f.get<int>("dias_credito");
    d.vencimiento = dia("fecha_vencimiento");
    d.programacion = dia("fecha_programacion");
    d.observaciones = txt("observaciones");
    // Amounts stay as text here; enviar passes in the conversion to double when it builds the
    // message.
    d.subtotal = txt("subtotal");
    d.iva = txt("iva");
    d.retencionIsr = txt("retencion_isr");
    d.retencionIva = txt("retencion_iva");
    d.retencionIce = txt("retencion_ice");
    d.retencionFlete = txt("retencion_flete");
    d.ieps = txt("ieps");
    d.total = txt("total");
    // The copy sent is cleaned; the stored XML stays as it came.
    const std::string xml = f.isNull("xml") ? std::string() : f.get<Bytes>("xml").data;
    // Bytes that are not valid UTF-8 are taken as Windows-1252 and converted. The validity test
    // comes first because converting text already in UTF-8 would encode its accents twice.
    d.xml = preparaXmlDesde(isValidUtf8(xml) ? xml : windows1252ToUtf8(xml), "<?xml");
    d.alertadup = txt("alertadup");
    d.version = txt("cfd_version");
    return d;
}

std::vector<Renglon> renglones(const db::Result& r) {
    std::vector<Renglon> v;
    for (size_t i = 0; i < r.rowCount(); ++i) {
        const db::Row f = r.row(i);
        auto txt = [&](std::string_view c) { return f.isNull(c) ? std::string() : f.get<std::string>(c); };
        auto ent = [&](std::string_view c) { return f.isNull(c) ? 0 : f.get<int>(c); };
        // Filled by position in the field order of Renglon. documento ties the line to its header;
        // a line without a consumption centre gets 0 for the centre's branch and plant.
        v.push_back({f.get<int>("documento"), ent("centro_costos"), ent("sucursal_centro"), ent("planta_centro"),
                     txt("cantidad"), txt("descripcion"), txt("costo"), txt("importe"), txt("tipo_compra")});
    }
    return v;
}

// The zf:: qualifier is needed: without it the name would resolve to this function and it would
// call itself.
bool vacio(const std::string& s) { return zf::vacio(s); }

std::vector<int32_t> ids(const std::string& lista) { return listaIds(lista); }

std::string estatus(db::Connection& c, const Miembro& m, int empresa, int sucursal, int id) {
    try {
        // Only the orders' status query has a third placeholder, for the branch, so the arguments
        // must differ by letter. Wrapping "P" in std::string compares the contents and not the
        // pointers.
        std::optional<std::string> v = m.letra == std::string("P")
                                           ? c.value<std::optional<std::string>>(m.estatus, empresa, id, sucursal)
                                           : c.value<std::optional<std::string>>(m.estatus, empresa, id);
        // A null status is returned as an empty text.
        return v.value_or("");
    } catch (const std::exception& e) {
        const std::string letra = m.letra;
        throw Error(prefijo(m, letra == "P"    ? "obtenerEstatusActualPedido"
                               : letra == "NC" ? "obtenerEstatusActualNotaCredito"
                                               : "obtenerEstatusActualEntrada") +
                    e.what());
    }
}

void marca(db::Connection& c, const Miembro& m, const char* columna, int id, const std::string& valor) {
    try {
        // Table, column and key names cannot be bound as parameters, so they go into the statement
        // text; id and value are bound. Pass only fixed names as columna.
        c.exec(std::string("update ") + m.tabla + " set " + columna + " = $2 where " + m.llave + " = $1", id, valor);
    } catch (const std::exception& e) {
        const char* metodo = std::string(columna) == "enviado_cxp" ? "actualiza_enviadoacxp" : "actualiza_reenviadoacxp";
        // This message has a shape of its own: no "Error en " in front, and a line break at the
        // end.
        throw Error(std::string(m.clase) + "." + metodo + "." + e.what() + "\r\n");
    }
}

namespace {

// The listed documents of the company that this sending takes, in key order and locked until the marks
// are written: a concurrent sending of the same documents waits, then finds them sent and leaves them out.
struct Seleccion {
    // filas holds row indexes into docs and ids the matching document ids, so filas[k] and ids[k]
    // describe the same document.
    db::Result docs;
    std::vector<size_t> filas;
    std::vector<int32_t> ids;
};

Seleccion selecciona(db::Connection& c, const Miembro& m, const std::vector<int32_t>& lote, int empresa, bool reenvio) {
    // The query locks its rows with "for update", so the caller must already have a transaction
    // open; otherwise the locks would end with the statement. Ids that belong to another company
    // simply do not come back.
    Seleccion sel{c.query(m.documentos, lote, empresa), {}, {}};
    for (size_t i = 0; i < sel.docs.rowCount(); ++i) {
        const std::string enviado = texto(sel.docs, i, 1);
        // A first sending takes documents marked NO or RE, a resending only those marked SI. With
        // marks NO, SI and RE on documents 5, 7 and 9, the first takes 5 and 9, the second 7. A
        // null mark reads as empty and is taken by neither, and NE is left out as well.
        if (reenvio ? enviado == "SI" : (enviado == "NO" || enviado == "RE")) {
            sel.filas.push_back(i);
            sel.ids.push_back(sel.docs.get<int>(i, 0));
        }
    }
    return sel;
}

services::TAdjuntos adjuntos(db::Connection& c, const Miembro& m, const std::vector<int32_t>& enviados, int empresa) {
    services::TAdjuntos adjuntos;
    // The module is part of the filter because ids come from separate tables: an entry and an
    // order can both be number 5.
    db::Result ad = c.query(R"(
        select documento_id, adjunto_id, ruta_almacen, nombre_archivo, tipo, md5
          from adjuntos.adjuntos
         where documento_id = any($1) and modulo = $2 and empresa_id = $3
         order by documento_id, adjunto_id)",
                            enviados, std::string(m.moduloAdjuntos), empresa);
    for (size_t i = 0; i < ad.rowCount(); ++i)
        adjuntos.push_back({entero(ad, i, 0), entero(ad, i, 1), texto(ad, i, 2), texto(ad, i, 3), texto(ad, i, 4),
                            texto(ad, i, 5)});
    return adjuntos;
}

// What one answer does: the mark, the log's observation and the error the result shows.
struct Juicio {
    // bandera goes to the document's mark, observaciones to the log and error to the client's
    // result.
    std::string bandera, observaciones, error;
};

// Marks and logs each answer, up to the number of documents sent, into the result dataset.
Dataset registraRespuestas(db::Connection& c, const Miembro& m, const services::TRespuesta& respuestas, size_t enviados,
                           int empresa, int sucursal, int usuario, const DateTime& fecha, bool reenvio,
                           const std::function<Juicio(size_t, const services::TResp&)>& juzga) {
    auto mem = std::make_shared<Table>(
        std::vector<Column>{{m.columnaRespuesta, FieldKind::Integer}, {"error", FieldKind::String, 20}});
    // A resending writes its outcome to reenviado_cxp and leaves enviado_cxp at SI, so the
    // document can be resent again even after a refusal.
    const char* columna = reenvio ? "reenviado_cxp" : "enviado_cxp";
    // Stops at the shorter of answers and documents. The bound on enviados also keeps the index
    // within enviar's textos; a document without an answer keeps its old mark and gets no log
    // entry.
    for (size_t i = 0; i < respuestas.size() && i < enviados; ++i) {
        const services::TResp& r = respuestas[i];
        // The document is found by the id in the answer, while juzga gets the position i. enviar
        // uses that position to pick its log text, so it counts on answers coming in the order
        // sent.
        const std::string st = estatus(c, m, empresa, sucursal, r.documento_id);
        const Juicio j = juzga(i, r);
        marca(c, m, columna, r.documento_id, j.bandera);
        bitacora(c, m, empresa, usuario, r.documento_id, st, j.observaciones, fecha);
        // Cut to 20 characters to fit the width declared for the error column; the log receives
        // observaciones uncut.
        mem->appendRow({r.documento_id, primeros(j.error, 20)});
    }
    return mem;
}

}  // namespace

Dataset enviar(db::Connection& c, const Settings& s, const Miembro& m, int empresa, int sucursal, int usuario,
               const std::string& aplicacion, const std::string& lista, const DateTime& fechaMovimiento,
               bool reenvio) {
    const std::string pre = prefijo(m, "Enviar_a_CxP");
    try {
        const std::vector<int32_t> lote = ids(lista);
        // Opened before the selection and kept until the answers are recorded, so the rows stay
        // locked during the call to the service.
        db::Transaction tx(c);
        const organisation::TParametrosInterfazQ7 p = parametros(c, s, m, empresa, sucursal);
        const Seleccion sel = selecciona(c, m, lote, empresa, reenvio);
        const db::Result& docs = sel.docs;
        const std::vector<int32_t>& enviados = sel.ids;
        // With nothing to send the service is not called and the result is a null dataset, not an
        // empty one. The commit releases the locks on documents that were read but not taken.
        if (enviados.empty()) {
            tx.commit();
            return nullptr;
        }
        services::TFacturas facturas;
        std::vector<std::string> textos;
        // facturas and textos grow together, so index i means the same document in both.
        for (size_t i : sel.filas) {
            const Documento d = documento(docs, i);
            // An empty amount becomes 0 and a missing date a default DateTime.
            auto monto = [](const std::string& t) { return t.empty() ? 0.0 : std::stod(t); };
            auto dia = [](const std::optional<Date>& f) { return f ? DateTime::fromDate(*f) : DateTime{}; };
            facturas.push_back(factura<services::TFactura>(d, m.letra, p, reenvio, monto, dia));
            textos.push_back("Fecha Factura: " + fechaCorta(d.movimiento) + ", Fecha Vencimiento: " +
                             fechaCorta(d.vencimiento) + ", Fecha Pago: " + fechaCorta(d.programacion) +
                             ", RFC Socio: " + d.rfc);
        }
        // Asks for the lines of the selected ids, not of the whole list received, so the lines of
        // documents left out are not sent.
        const services::TFacturasDet det = detalle<services::TFacturaDet>(
            renglones(c.query(m.renglones, enviados)), m, p,
            [](const std::string& t) { return t.empty() ? 0.0 : std::stod(t); });

        // A rollback after this call undoes the local marks and log but not what the service has
        // already accepted. A later sending of the same document can then be answered with V00070,
        // which the function below records as sent.
        const services::TRespuesta respuestas =
            services::GetIWSgeneraCXP_Q7(false, p.url_ws, s)
                .GeneraCXP(aplicacion, conexion(p), facturas, det, adjuntos(c, m, enviados, empresa));

        Dataset mem = registraRespuestas(
            c, m, respuestas, facturas.size(), empresa, sucursal, usuario, fechaMovimiento, reenvio,
            [&](size_t i, const services::TResp& r) {
                // Must come before the general error test, since this text is not empty either.
                // The document is marked SI and the client sees no error.
                if (!vacio(r.errorDesc) && r.errorDesc.find("V00070") != std::string::npos)
                    return Juicio{"SI", "Ya se encontraba la factura en Q7, se marca como enviada", ""};
                // On a first sending, RE lets selecciona take the document again next time.
                if (!vacio(r.errorDesc)) return Juicio{"RE", r.errorDesc, r.errorDesc};
                return Juicio{"SI", (reenvio ? "REENVIADO A CXP. " : "ENVIADO A CXP. ") + textos[i], r.errorDesc};
            });
        tx.commit();
        return mem;
    } catch (const std::exception& e) {
        // tx has already gone out of scope here, so the rollback is made on the connection. A
        // failure while parsing the list also arrives here, before this call has opened a
        // transaction.
        c.rollback();
        throw Error(pre + e.what());
    }
}

Dataset enviarAbonos(db::Connection& c, const Settings& s, int empresa, int sucursal, int usuario,
                     const std::string& aplicacion, const std::string& lista, const DateTime& fechaMovimiento,
                     bool reenvio) {
    // Credit notes have a message type of their own and no lines, so the member is fixed instead
    // of being a parameter.
    const Miembro& m = kNotas;
    try {
        const std::vector<int32_t> lote = ids(lista);
        db::Transaction tx(c);
        const organisation::TParametrosInterfazQ7 p = parametros(c, s, m, empresa, sucursal);
        const Seleccion sel = selecciona(c, m, lote, empresa, reenvio);
        const db::Result& docs = sel.docs;
        if (sel.ids.empty()) {
            tx.commit();
            return nullptr;
        }
        services::TAbonos abonos;
        for (size_t i : sel.filas) {
            services::TAbono a;
            // Columns are read by position, in the order of the select in kNotas: 0 is the id, 3
            // the movement date, 5 the total, 8 the XML. Inserting a column there shifts these
            // numbers.
            a.abono_id = docs.get<int>(i, 0);
            // The letter goes before the number: note 12 is sent as "NC12".
            a.documento_id = m.letra + std::to_string(a.abono_id);
            a.empresa_id = p.empresa_equivalente;
            a.empresa_rfc = p.empresaRFC;
            a.sucursal_id = p.sucursal_equivalente;
            a.fecha_abono = fecha(docs, i, 3);
            a.socio_negocio_rfc = texto(docs, i, 4);
            a.tipo_aplicacion = "I";
            a.tipo_abono = "NOCRE";
            a.importe = cifra(docs, i, 5);
            a.referencia = texto(docs, i, 6);
            a.observaciones = texto(docs, i, 7);
            a.xml = docs.isNull(i, 8) ? std::string() : preparaXml(docs.get<Bytes>(i, 8).data);
            a.reenvio = reenvio;
            a.xmlversion = texto(docs, i, 9);
            abonos.push_back(std::move(a));
        }
        const services::TRespuesta respuestas = services::GetIWSgeneraCXP_Q7(false, p.url_ws, s)
                                                    .GeneraAbonos(aplicacion, conexion(p), abonos,
                                                                  adjuntos(c, m, sel.ids, empresa));
        Dataset mem = registraRespuestas(
            c, m, respuestas, abonos.size(), empresa, sucursal, usuario, fechaMovimiento, reenvio,
            [&](size_t, const services::TResp& r) {
                // The ERP already holding the credit counts as sent; the client still sees its text.
                if (!vacio(r.errorDesc) && r.errorDesc.find("V01020") == std::string::npos)
                    return Juicio{"RE", r.errorDesc, r.errorDesc};
                // A non-empty text that reaches this line contains V01020, because the test above
                // has returned for the others.
                if (!vacio(r.errorDesc)) return Juicio{"SI", r.errorDesc, r.errorDesc};
                return Juicio{"SI", reenvio ? "REENVIADO A ABONOS" : "ENVIADO A ABONOS", r.errorDesc};
            });
        tx.commit();
        return mem;
    } catch (const std::exception& e) {
        c.rollback();
        throw Error(prefijo(m, "Enviar_a_Abonos") + e.what());
    }
}

// Opens no transaction itself, so the updates and log entries stand or fall together only if the
// caller has one open.
void marcaLista(db::Connection& c, const Miembro& m, int empresa, int sucursal, int usuario, const std::string& lista,
                const std::string& valor, const DateTime& fecha) {
    const std::vector<int32_t> lote = ids(lista);
    db::Result r = c.query(std::string("select ") + m.llave + ", enviado_cxp from " + m.tabla + " where " + m.llave +
                               " = any($1) and empresa_id = $2 order by " + m.llave,
                           lote, empresa);
    for (size_t i = 0; i < r.rowCount(); ++i) {
        const int id = r.get<int>(i, 0);
        const std::string actual = texto(r, i, 1);
        // Only these changes are made: NO or RE to NE, YE to SI, and NE to NO. Other combinations
        // are skipped without update or log entry. Asking for NE on documents marked NO, SI and RE
        // changes the first and third and leaves the second as it was.
        const char* observaciones = nullptr;
        if (valor == "NE" && (actual == "NO" || actual == "RE")) observaciones = "NO SE ENVIARA";
        else if (valor == "SI" && actual == "YE") observaciones = "YA ENVIADO";
        else if (valor == "NO" && actual == "NE") observaciones = "REINTEGRADO A ENVIO";
        if (!observaciones) continue;
        c.exec(std::string("update ") + m.tabla + " set enviado_cxp = $2 where " + m.llave + " = $1", id, valor);
        bitacora(c, m, empresa, usuario, id, estatus(c, m, empresa, sucursal, id), observaciones, fecha);
    }
}

// Returns the service's text as it comes and writes neither mark nor log, so recording the outcome
// is up to the caller. The letter tells apart equal numbers of different kinds: entry 15 is "E15",
// order 15 is "P15".
std::string rechaza(db::Connection& c, const Settings& s, const Miembro& m, int empresa, int sucursal,
                    const std::string& aplicacion, int id) {
    const organisation::TParametrosInterfazQ7 p = parametros(c, s, m, empresa, sucursal);
    return services::GetIWSgeneraCXP_Q7(false, p.url_ws, s)
        .RechazaFactura(aplicacion, m.letra + std::to_string(id), conexion(p));
}

// The counterpart of rechaza for credit notes; this service call takes no aplicacion.
std::string rechazaAbono(db::Connection& c, const Settings& s, int empresa, int sucursal, int id) {
    const organisation::TParametrosInterfazQ7 p = parametros(c, s, kNotas, empresa, sucursal);
    return services::GetIWSgeneraCXP_Q7(false, p.url_ws, s).RechazaAbono(kNotas.letra + std::to_string(id), conexion(p));
}

// Works like rechaza, with the cancellation date as an extra argument; the local document is not
// changed here.
std::string cancela(db::Connection& c, const Settings& s, const Miembro& m, int empresa, int sucursal,
                    const std::string& aplicacion, int id, const DateTime& fecha) {
    const organisation::TParametrosInterfazQ7 p = parametros(c, s, m, empresa, sucursal);
    return services::GetIWSgeneraCXP_Q7(false, p.url_ws, s)
        .CancelaFactura(aplicacion, m.letra + std::to_string(id), conexion(p), fecha);
}

// Values are given by position, in the field order of Miembro. Columns 0 and 1 of the first query
// must be the id and enviado_cxp, as selecciona reads them by index, while the other names must
// match what documento and renglones ask for. convert_to turns the text XML into the bytes that
// documento reads. The lock names only ea, because PostgreSQL refuses "for update" on the nullable
// side of an outer join.
const Miembro kEntradas = {
    "TdmMovimientosAlmacen",
    "E",
    "inventarios.inv_entradas_almacen",
    "entrada_almacen_id",
    R"(
    select ea.entrada_almacen_id as id, ea.enviado_cxp, ea.reenviado_cxp, ea.numero_docto as numero,
           ea.fecha_movimiento, ea.fecha_docto as fecha_documento, ea.descripcion, prov.rfc, ea.dias_credito,
           ea.fecha_vencimiento, ea.fecha_programacion, ea.observaciones, ea.subtotal::text, ea.iva::text,
           ea.retencion_isr::text, ea.retencion_iva::text, ea.retencion_ice::text, ea.retencion_flete::text,
           ea.ieps::text, ea.total::text, convert_to(ea.xml, 'UTF8') as xml, ea.alertadup, ea.cfd_version
      from inventarios.inv_entradas_almacen ea
      left join clientes prov on prov.cliente_id = ea.cliente_id
     where ea.entrada_almacen_id = any($1) and ea.empresa_id = $2
     order by ea.entrada_almacen_id
       for update of ea)",
    R"(
    select d.entrada_almacen_id as documento, d.cantidad::text, d.descripcion, d.costo_unitario::text as costo,
           d.subtotal::text as importe, d.tipo_compra, ea.centro_costos, 0 as sucursal_centro, 0 as planta_centro
      from inventarios.inv_entradas_almacen_detalle d
      join inventarios.inv_entradas_almacen ea on ea.entrada_almacen_id = d.entrada_almacen_id
     where d.entrada_almacen_id = any($1)
     order by d.entrada_almacen_id, d.renglon, d.entrada_almacen_det_id)",
    false,
    "INVEN",
    "INE",
    "documento_id",
    "select estatus from inventarios.inv_entradas_almacen where empresa_id = $1 and entrada_almacen_id = $2",
};

// Lines take the centre's departamento and area as its branch and plant; the left join keeps lines
// without a centre. The status query has a third placeholder, the branch, which estatus supplies
// for the letter P.
const Miembro kPedidos = {
    "TdmPedidos",
    "P",
    "inventarios.inv_pedidos",
    "pedido_id",
    R"(
    select p.pedido_id as id, p.enviado_cxp, p.reenviado_cxp, p.numero_factura as numero, p.fecha_movimiento,
           p.fecha_factura as fecha_documento, p.descripcion, prov.rfc, p.dias_credito, p.fecha_vencimiento,
           p.fecha_programacion, p.observaciones, p.subtotal::text, p.iva::text, p.retencion_isr::text,
           p.retencion_iva::text, p.retencion_ice::text, p.retencion_flete::text, p.ieps::text,
           p.importe_total::text as total, p.cfd as xml, p.alertadup, p.cfd_version
      from inventarios.inv_pedidos p
      left join clientes prov on prov.cliente_id = p.proveedor_id
     where p.pedido_id = any($1) and p.empresa_id = $2
     order by p.pedido_id
       for update of p)",
    R"(
    select d.pedido_id as documento, d.cantidad::text, d.descripcion, d.costo_unidad::text as costo,
           d.importe::text, d.tipo_compra, d.centro_costos, cc.departamento as sucursal_centro,
           cc.area as planta_centro
      from inventarios.inv_pedidos_det d
      left join inventarios.inv_centros_consumo cc on cc.centro_consumo_id = d.centro_consumo_id
     where d.pedido_id = any($1)
     order by d.pedido_id, d.renglon)",
    true,
    "INVPE",
    "INP",
    "factura_id",
    "select estatus from inventarios.inv_pedidos where empresa_id = $1 and pedido_id = $2 and sucursal_id = $3",
};

// There is no lines query, so this member must not be passed to enviar, which runs one;
// enviarAbonos handles it instead. That function reads the select by position, so its column order
// matters more than its names.
const Miembro kNotas = {
    "TdmNotasCredito",
    "NC",
    "inventarios.inv_notas_credito",
    "nota_credito_id",
    R"(
    select n.nota_credito_id, n.enviado_cxp, n.reenviado_cxp, n.fecha_movimiento, prov.rfc, n.total::text,
           n.referencia, n.observaciones, n.xml, n.cfd_version
      from inventarios.inv_notas_credito n
      left join clientes prov on prov.cliente_id = n.cliente_id
     where n.nota_credito_id = any($1) and n.empresa_id = $2
     order by n.nota_credito_id
       for update of n)",
    nullptr,
    false,
    "INVNC",
    "INN",
    "documento_id",
    "select estatus from inventarios.inv_notas_credito where empresa_id = $1 and nota_credito_id = $2",
};

}  // namespace zf::inventory::cxp
