// TdmSFacturasCxC: the CFDI 3.2 route of the legacy invoicing service at the company's host_fact_ventas.
//
// Issue runs in the stamping phases (docs/invoicing.md): the rows are committed pending with their
// record, GeneraCFD runs with no transaction open, and a second transaction stores the stamp. When that
// store fails the fresh CFDI is cancelled at the service and the first phase undone; when the service
// refuses that cancel too, the record keeps the stamp ("stamped, not stored") for the next call.
// Cancellation marks the invoice pending, calls CancelarCFDI with the stored UUID and applies the outcome
// only when the service answers "OK".
#include <nlohmann/json.hpp>

#include <algorithm>

#include "core/generalutils.h"
#include "core/ini.h"
#include "core/wire.h"
#include "db/insert.h"
#include "invoicing/cifrasfactura.h"
#include "invoicing/sfacturascxc.h"
#include "invoicing/timbres.h"
#include "organisation/sparametros.h"
#include "services/srvfacturacion.h"

namespace zf::invoicing {

using Json = nlohmann::json;

namespace {

// The two issue methods throw this with a line break in front, the two cancel methods throw it
// bare.
const char* const kSinWS = "No se ha establecido el parámetro del WS";
// Used for both kinds of cancellation: cancelarFacturaGlobal throws it itself, cancelarFactura
// hands it to revisaCancelacion.
const char* const kCambiado =
    "El estatus de la factura ha cambiado, porque fue procesado por otro usuario, no se puede ejecutar el proceso. "
    "Vuelva a ejecutar la consulta para ver los registros actualizados.";
const char* const kOtroUUID = "El UUID no corresponde a la factura.";

// The one row of memDatosCFD; a stream without rows reads as empty texts.
struct DatosCFD {
    // The order of these fields matters: datosCFD fills them by position from a braced list, and
    // since all five are std::string, a swapped pair would still compile and send the wrong text.
    std::string metodoPago, condicionesPago, lugarExpedicion, mensajePDF, numero_cuenta;
};
DatosCFD datosCFD(const Bytes& stream) {
    DatosCFD d;
    // Zero bytes are answered here, before tableFromStream has to parse them. A stream that parses
    // but holds no row gets the same five empty texts two lines below.
    if (stream.data.empty()) return d;
    TablePtr t = tableFromStream(stream.data);
    if (t->rowCount() == 0) return d;
    // Row 0 is the one read; further rows would be ignored.
    RowReader r{*t, 0, "strmDatosCFD"};
    d = {r.txt("metodoPago"), r.txt("condicionesPago"), r.txt("lugarExpedicion"), r.txt("mensajePDF"),
         r.txt("numero_cuenta")};
    return d;
}

// The receiver's seventeen fields and its e-mails: `email` when it is not blank, else the customer's
// first e-mail; split at every ";" with blanks kept, the first three pieces.
services::TReceptorCFD receptor(const TInfoCliente& c, const std::string& email) {
    services::TReceptorCFD r;
    r.NoCliente = c.NoCliente;
    r.RFC = c.RFC;
    r.RazonSocial = c.RazonSocial;
    r.Calle = c.Calle;
    r.NumExt = c.NumExt;
    r.NumInt = c.NumInt;
    r.Colonia = c.Colonia;
    r.Municipio = c.Municipio;
    r.Referencia = c.Referencia;
    r.Ciudad = c.Ciudad;
    r.CP = c.CP;
    r.Estado = c.Estado;
    r.Pais = c.Pais;
    r.Contacto1 = c.Contacto1;
    r.Contacto2 = c.Contacto2;
    r.Telefono1 = c.Telefono1;
    r.Telefono2 = c.Telefono2;
    std::vector<std::string> v;
    // The trim only decides which list to use. The chosen text is split as it stands, so "a; b"
    // gives "a", " b" and "", with the blank before b still there.
    const std::string lista = trim(email).empty() ? c.Email1 : email;
    // The last piece is pushed before the loop ends, so even an empty list yields one empty piece.
    // Two separators in a row yield an empty piece between them, which takes up one of the three
    // places.
    for (size_t desde = 0;;) {
        size_t p = lista.find(';', desde);
        v.push_back(lista.substr(desde, p == std::string::npos ? std::string::npos : p - desde));
        if (p == std::string::npos) break;
        desde = p + 1;
    }
    // Guarantees that v[0] to v[2] exist: one piece grows to three with empty texts, while five
    // pieces stay five and the last two are not read.
    v.resize(std::max<size_t>(v.size(), 3));
    r.Email1 = v[0];
    r.Email2 = v[1];
    r.Email3 = v[2];
    return r;
}

// Builds the header for both kinds of invoice. The PDF message is a separate argument because the
// callers compose it: m.mensajePDF is not read here, so a caller that wants it must pass it in. No
// folio is set either; the one reported back is read from the stamped CFDI in timbraCFD32.
services::TDatosCFD datosDocumento(const DatosCFD& m, const std::string& serie, const Currency& subtotal,
                                   const Currency& importe, const std::string& email, const std::string& observaciones,
                                   const std::string& mensajePDF) {
    services::TDatosCFD d;
    d.TipodeComprobante = "F";
    d.FormadePago = "Pago en una sola exhibición";
    d.MetododePago = m.metodoPago;
    d.Serie = serie;
    // Amounts stay in Currency until this point and become doubles only for the service's
    // structure.
    d.Subtotal = subtotal.toDouble();
    d.Total = importe.toDouble();
    d.Descuento = 0;
    d.EmailMensaje = email;
    d.Moneda = "MXP";
    d.TipoCambio = 0;
    d.CondicionesDePago = m.condicionesPago;
    d.DatosAdicionales = observaciones;
    d.StatusCFD = "PAGADO";
    d.LugarDeExpedicion = m.lugarExpedicion;
    d.Cuenta = m.numero_cuenta;
    d.MensajePDF = mensajePDF;
    return d;
}

// Transfers and withholdings above 0, in this order; an IEPS withholding is never sent.
services::TImpuestosCFD impuestos(float tasa, const Currency& iva, const Currency& retIva, const Currency& retIsr) {
    // Withholdings carry a rate of 0 and just their amount; only IVA carries tasa. With iva 16.00,
    // retIva 0 and retIsr 10.00 the result is {"IVA", tasa, 16} and {"ISR", 0, 10}. With no amount
    // above zero the list is empty.
    services::TImpuestosCFD v;
    if (iva > Currency()) v.push_back({"IVA", tasa, iva.toDouble()});
    if (retIva > Currency()) v.push_back({"IVAR", 0, retIva.toDouble()});
    if (retIsr > Currency()) v.push_back({"ISR", 0, retIsr.toDouble()});
    return v;
}

// Filled by position, so the order here must follow the field order of TEmisorCFD.
services::TEmisorCFD emisorCFD(const TInfoEmisor& e) {
    return {e.calle, e.exterior, e.interior, e.colonia, e.municipio, e.entidad, e.pais, e.codigo_postal,
            e.proveedor_cfdi};
}

// What the record's digest is taken of: the document as it goes to the service, without the login.
std::string resumen(const services::TDatosCFD& d, const services::TReceptorCFD& r,
                    const services::TConceptosCFD& conceptos, const services::TImpuestosCFD& imp) {
    // Of the receiver only the RFC takes part, and the payment method, observations, e-mails and
    // issuer stay out. Two documents that differ only in those give the same text.
    Json lineas = Json::array(), taxes = Json::array();
    for (const auto& c : conceptos) lineas.push_back({c.Cantidad, c.Unidad, c.Descripcion, c.Precio, c.Importe});
    for (const auto& i : imp) taxes.push_back({i.TipoImpuesto, i.Tasa, i.Importe});
    // The JSON library keeps object keys sorted, so equal documents give the same text whatever
    // order the keys are written in here. Lines and taxes are arrays and keep their order, so the
    // same lines in another order give a different text.
    return Json{{"serie", d.Serie}, {"receptor", r.RFC}, {"total", d.Total}, {"mensaje", d.MensajePDF},
                {"lineas", lineas}, {"impuestos", taxes}}
        .dump();
}

// An empty payload gives an empty table, not a null pointer, so callers can dereference the result
// without a check.
TablePtr lineasDe(const Bytes& renglones) {
    return renglones.data.empty() ? std::make_shared<Table>() : tableFromStream(renglones.data);
}

// The general parameter PIVA (a percentage) as the service takes it, in single precision.
float tasaPIVA(const std::string& t) {
    try {
        size_t fin = 0;
        float v = std::stof(t, &fin);
        // The whole text must have been consumed. "16%" stops at position 2 of 3 and falls through
        // to the error below, as do the exceptions std::stof throws for an empty or out-of-range
        // text.
        if (fin == t.size()) return v;
    } catch (const std::exception&) {
    }
    throw Error("El parámetro PIVA '" + t + "' no es un número.");
}

}  // namespace

// Returns true when revisaCubiertos turns the covered documents down, before any row is inserted,
// and false once timbraCFD32 has come back; other failures leave the body as exceptions. The
// parameters with commented-out names are ignored, among them the caller's credit concept, which
// is looked up below instead.
bool TdmSFacturasCxC::generarFactura(const Bytes& renglones, const Bytes& strmDatosCFD,
                                     const std::string& listaDocumentos, int cliente_id, int empresa_id,
                                     int sucursal_id, int condicion_pago_id, int /*estatus_cfdi_id*/,
                                     int /*concepto_credito_id*/, int folio, int usuario_id, int cliente_sucursal_id,
                                     const DateTime& fecha_captura, const DateTime& fecha_vencimiento,
                                     const std::string& serie, const std::string& concepto,
                                     const std::string& observaciones, const std::string& estatus,
                                     const std::string& /*modulo*/, const std::string& /*estatusAnterior*/,
                                     const std::string& /*estatusActual*/, const Currency& subtotal,
                                     const Currency& importe, const Currency& iva, const Currency& ret_ieps,
                                     const Currency& ret_iva, const Currency& ret_isr, bool detallaNotas,
                                     const std::string& lista_metodos_pago_id, const std::string& email) {
    return logged("TdmSFacturasCxC.generarFactura", usuario_id, "Error en TdmSFacturasCxC.generarFactura ", [&] {
        // The figures first: a bad one costs no key, no row and no stamp.
        TablePtr lineas = lineasDe(renglones);
        revisaCifrasFactura({.subtotal = subtotal, .iva = iva, .ret_iva = ret_iva, .ret_isr = ret_isr,
                             .ret_ieps = ret_ieps, .importe = importe, .fecha_captura = fecha_captura,
                             .fecha_vencimiento = fecha_vencimiento},
                            *lineas);
        // Stamps of this company still waiting to be stored are dealt with before a new invoice
        // adds another.
        completaPorGuardar(empresa_id);
        // Everything the call reads is checked before its first write.
        const std::string host = obtenerHostFactVentas(empresa_id);
        if (trim(host).empty()) throw Error(std::string("\r\n") + kSinWS);
        // The optional tells a missing concept apart from a found one. If several active FAC
        // concepts exist, the lowest id wins, so repeated calls choose the same one.
        auto fac = db().value<std::optional<int32_t>>(
            "select concepto_credito_id from conceptos_credito where empresa_id = $1 and concepto = 'FAC' "
            "and estatus = 'AC' order by concepto_credito_id limit 1",
            empresa_id);
        if (!fac) throw Error("No se ha definido el concepto de crédito para las facturas");
        std::vector<int32_t> ids = parseIdList(listaDocumentos);
        std::sort(ids.begin(), ids.end());
        // std::unique only drops equal neighbours, which is why the sort comes first: 7, 3, 7
        // becomes 3, 7, 7 and then 3, 7. Without this a document listed twice would be passed on
        // twice.
        ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
        const DatosCFD m = datosCFD(strmDatosCFD);
        // Goes to insertaLineas with the lines; the global invoice passes a fixed 6 in its place.
        const int ndpuf = decimalesNDPUF(obtenerParametro(empresa_id, "NDPUF"));
        // PIVA is read only when there is IVA to send, so a missing or malformed parameter does
        // not stop an invoice without IVA. The 0 used otherwise does not reach the service,
        // because impuestos adds no IVA entry in that case.
        const float tasa =
            iva > Currency() ? tasaPIVA(create<organisation::TdmSParametros>()->obtenerParametro("PIVA")) : 0;
        const TInfoEmpresa login = obtenerInfoEmpresa(empresa_id);
        const services::TReceptorCFD rc =
            receptor(obtenerInfoClienteSucursal(empresa_id, cliente_id, cliente_sucursal_id), email);
        const services::TEmisorCFD em = emisorCFD(obtenerInfoEmisor(empresa_id, sucursal_id));
        // The time of day is dropped, so the receivable and the invoice carry the same plain date.
        const Date captura = fecha_captura.date();

        // Phase 1.
        db::Transaction tx(db());
        db::Result docs;
        std::string previos;
        // Fills docs, which cubreDocumentos uses further down, and previos, a JSON text kept in
        // the record under "cubiertos". The early return leaves the transaction uncommitted with
        // nothing inserted yet.
        if (!revisaCubiertos(empresa_id, sucursal_id, cliente_id, ids, docs, previos)) return true;
        // The key is drawn before the insert because the invoice row and the record both refer to
        // it. Sequences do not roll back, so an undone phase 1 leaves a gap in the numbers.
        const int docId = int(db::nextSequence(db(), "documentos_cxc_documento_cxc_id_seq"));
        // documentos_cxc takes the folio as text, while facturas_clientes below takes the integer.
        const std::string folioDocumento = std::to_string(folio);
        // The receivable goes in first, since the invoice row points to it. Its balance starts
        // equal to importe, and its ieps column takes the withheld IEPS. The reference is joined
        // in SQL: series A with folio 12 gives FACA12. Arguments given through value() or a {} are
        // passed apart from the SQL text; the other expr() texts are SQL literals and calls.
        db::Insert("documentos_cxc")
            .value("documento_cxc_id", docId)
            .value("cliente_id", cliente_id)
            .value("empresa_id", empresa_id)
            .value("fecha", captura)
            .expr("referencia", "'FAC' || {} || {}", serie, folioDocumento)
            .expr("descripcion", "'FACTURA'")
            .value("concepto_credito_id", *fac)
            .expr("tipo", "'C'")
            .value("importe", importe)
            .value("saldo", importe)
            .expr("impresion", "false")
            .expr("estatus_origen", "'FAC'")
            .expr("interno", "true")
            .value("iva", iva)
            .value("ieps", ret_ieps)
            .value("subtotal", subtotal)
            .expr("cantidad", "1")
            .expr("estatus", "'CAP'")
            .expr("precio_unitario", "0")
            .expr("precio_unitario_siva", "0")
            .value("sucursal_sis", sucursal_id)
            .expr("docto_actual", "'S'")
            .value("serie", serie)
            .value("folio", folioDocumento)
            .value("cliente_sucursal_id", cliente_sucursal_id)
            .expr("porc_iva", "0")
            .expr("cuota_ieps", "0")
            .expr("descripcion_producto", "'FACTURA'")
            .expr("fecha_generacion", "current_date")
            .value("fecha_vencimiento", fecha_vencimiento, "date")
            .expr("tipo_movto", "'FACAC'")
            .expr("facturable", "false")
            .expr("aplicable", "true")
            .expr("fecha_movto", "current_date")
            .exec(db());
        const int facId = int(db::nextSequence(db(), "facturas_clientes_factura_id_seq"));
        // uuid, folioe, serie_cfd and cfd get fixed texts here because no stamp exists yet. The
        // status comes from the caller, unlike the receivable's, which starts as CAP.
        db::Insert("facturas_clientes")
            .value("factura_cliente_id", facId)
            .value("fecha_captura", captura)
            .value("concepto", concepto)
            .value("serie", serie)
            .value("folio", folio)
            .value("cliente_id", cliente_id)
            .value("observaciones", observaciones)
            .value("subtotal", subtotal)
            .value("iva", iva)
            .value("ret_iva", ret_iva)
            .value("ret_isr", ret_isr)
            .value("ret_ieps", ret_ieps)
            .value("importe", importe)
            .value("documento_cxc_id", docId)
            .value("condicion_pago_id", condicion_pago_id)
            .expr("tipo_electronico", "'TE'")
            .expr("serie_cfd", "'S_CFD'")
            .expr("folioe", "'FOLIO E'")
            .expr("fecha", "current_date")
            .expr("hora", "localtime")
            .expr("uuid", "'UUID'")
            .value("empresa_id", empresa_id)
            .value("sucursal_id", sucursal_id)
            .expr("cfd", "'CFD'")
            .value("estatus", estatus)
            .value("fecha_vencimiento", fecha_vencimiento, "date")
            .value("cliente_sucursal_id", cliente_sucursal_id)
            .value("lista_metodos_pago_id", lista_metodos_pago_id)
            .expr("cfd_version", "'3.2'")
            .exec(db());
        // Needs facId, so it follows the invoice insert. The text it returns is what goes between
        // the brackets of the notes below.
        const std::string folios = cubreDocumentos(facId, docs, estatus, empresa_id, captura, nullptr);
        // insertaLineas writes the detail rows and leaves the same lines in e.lineas. The concepts
        // for the service are built from there, not from the client's table, so that what is
        // stored and what is stamped agree.
        EmisionFactura e;
        e.empresa = empresa_id;
        insertaLineas(*lineas, "facturas_clientes_detalle", "factura_cliente_id", facId, estatus, ndpuf, e);
        // No blank before the list, unlike the CFDI 3.3 route.
        const std::string notas = detallaNotas ? " Notas(" + folios + ")" : "";

        services::TConceptosCFD conceptos;
        for (const LineaCFDI& l : e.lineas)
            conceptos.push_back({l.cantidad, l.unidad, l.descripcion, l.valorUnitario, l.importe.toDouble()});
        // The notes go at the end of the PDF message, while the caller's observations travel on
        // their own as DatosAdicionales. With detallaNotas off, the message is the client's text
        // unchanged.
        const services::TDatosCFD d =
            datosDocumento(m, serie, subtotal, importe, rc.Email1, observaciones, m.mensajePDF + notas);
        const services::TImpuestosCFD imp = impuestos(tasa, iva, ret_iva, ret_isr);

        timbres::PorGuardar t;
        t.empresa = empresa_id;
        t.tipo = "FAC";
        t.documento = facId;
        // Holds what storing or undoing the invoice needs without the original request: both keys,
        // the user, and the covered documents as revisaCubiertos reported them. The
        // "observaciones" key carries the notes text, not the observaciones parameter.
        t.datos = Json{{"factura", facId},        {"documento", docId},
                       {"serie", serie},          {"usuario", usuario_id},
                       {"fecha_captura", fechaCorta(captura)}, {"observaciones", notas},
                       {"cubiertos", Json::parse(previos)}}
                      .dump();
        // Opened in the same transaction as the rows, so either both are committed or neither is.
        // Opening it after the commit would leave a moment in which a crash strands pending rows
        // with no record of them.
        t.id = timbres::abre(db(), empresa_id, t.tipo, facId, resumen(d, rc, conceptos, imp), t.datos);
        tx.commit();

        // The lambda captures local variables by reference, which works because timbraCFD32 calls
        // it before returning. The login is handed in at the call, so the digest and the record's
        // data are built without it.
        timbraCFD32(t, [&](const std::string& usuario, const std::string& clave) {
            return services::GetsrvFacturacionPortType(host, true, "", settings())
                .GeneraCFD(usuario, clave, d, rc, conceptos, imp, "", em);
        }, login);
        return false;
    });
}

// Works like generarFactura but adds no receivable and covers no documents, and it can recognise a
// repeated request. It returns false both for a new invoice and for a repeated one that was
// completed.
bool TdmSFacturasCxC::generarFacturaGlobal(
    const Bytes& renglones, const Bytes& strmDatosCFD, int cliente_id, int empresa_id, int sucursal_id,
    int producto_id, int condicion_pago_id, int /*estatus_cfdi_id*/, int /*concepto_credito_id*/, int folio,
    int usuario_id, int /*cliente_sucursal_id*/, const DateTime& fecha_captura, const DateTime& fecha_vencimiento,
    const std::string& serie, const std::string& concepto, const std::string& observaciones,
    const DateTime& fechaFacturacion, const std::string& /*modulo*/, const std::string& /*estatusAnterior*/,
    const std::string& /*estatusActual*/, const Currency& subtotal, const Currency& importe, const Currency& iva,
    const Currency& ret_ieps, const Currency& ret_iva, const Currency& ret_isr, const std::string& producto_des,
    const std::string& ListaValoresCalculos, const std::string& lista_metodos_pago_id) {
    return logged("TdmSFacturasCxC.generarFacturaGlobal", usuario_id,
                  "Error en TdmSFacturasCxC.generarFacturaGlobal. ", [&] {
        // The figures first: a bad one costs no key, no row and no stamp.
        const std::vector<std::string> figuras = figurasCalculo(ListaValoresCalculos);
        TablePtr lineas = lineasDe(renglones);
        revisaCifrasFacturaGlobal({.subtotal = subtotal, .iva = iva, .ret_iva = ret_iva, .ret_isr = ret_isr,
                                   .ret_ieps = ret_ieps, .importe = importe, .fecha_captura = fecha_captura,
                                   .fecha_vencimiento = fecha_vencimiento},
                                  *lineas, fechaFacturacion);
        // Identifies the request by everything that shapes it, so a retry with the same arguments
        // gives the same text and a change in one of them makes a new request. The user is part of
        // it: the same invoice asked for by someone else counts as different. Amounts go in as
        // text, which avoids differences from floating point.
        const std::string pedido = timbres::solicitud(
            renglones, nullptr, fechaFacturacion,
            Json{base64Encode(strmDatosCFD.data), cliente_id, empresa_id, sucursal_id, producto_id, condicion_pago_id,
                 folio, usuario_id, fecha_captura.toString(), fecha_vencimiento.toString(), serie, concepto,
                 observaciones, subtotal.toString(), importe.toString(), iva.toString(), ret_ieps.toString(),
                 ret_iva.toString(), ret_isr.toString(), producto_des, ListaValoresCalculos, lista_metodos_pago_id}
                .dump());
        // True means this same request was already under way and has been completed, so the call
        // ends without a new key, row or stamp.
        if (completaRepetida(empresa_id, kFacturaGlobal, pedido)) return false;
        completaPorGuardar(empresa_id);
        const std::string host = obtenerHostFactVentas(empresa_id);
        if (trim(host).empty()) throw Error(std::string("\r\n") + kSinWS);
        const DatosCFD m = datosCFD(strmDatosCFD);
        const float tasa =
            iva > Currency() ? tasaPIVA(create<organisation::TdmSParametros>()->obtenerParametro("PIVA")) : 0;
        const TInfoEmpresa login = obtenerInfoEmpresa(empresa_id);
        // The blank e-mail makes receptor fall back to the customer's own first address. The data
        // is the customer's, not a branch's, and the cliente_sucursal_id parameter is ignored.
        const services::TReceptorCFD rc = receptor(obtenerInfoCliente(empresa_id, cliente_id), "");
        const services::TEmisorCFD em = emisorCFD(obtenerInfoEmisor(empresa_id, sucursal_id));
        cargaConectorCore(empresa_id);
        // This text takes the place of the client's mensajePDF, which a global invoice does not
        // send. It is gathered before the transaction opens, so the lookup holds no locks on the
        // new rows.
        const std::string mensaje =
            "Importes de notas que amparan la factura global: \r\n" +
            obtenerImportesFacturaGlobal(obtenerClaveSucursalFacturacion(empresa_id, sucursal_id), fechaFacturacion,
                                         producto_des, importe.toDouble());
        const Date captura = fecha_captura.date();

        // Phase 1.
        db::Transaction tx(db());
        const int facId = int(db::nextSequence(db(), "facturas_globales_factura_global_id_seq"));
        // The date is the capture date here, where the customer invoice uses the current date, and
        // the status is fixed at CAP. The notas column stores only the heading; the amounts
        // themselves go in the PDF message.
        db::Insert("facturas_globales")
            .value("factura_global_id", facId)
            .value("fecha_captura", captura)
            .value("concepto", concepto)
            .value("serie", serie)
            .value("folio", folio)
            .value("cliente_id", cliente_id)
            .value("observaciones", observaciones)
            .value("subtotal", subtotal)
            .value("iva", iva)
            .value("ret_iva", ret_iva)
            .value("ret_isr", ret_isr)
            .value("ret_ieps", ret_ieps)
            .value("importe", importe)
            .value("condicion_pago_id", condicion_pago_id)
            .expr("tipo_electronico", "'TE'")
            .expr("serie_cfd", "'S_CFD'")
            .expr("folioe", "'FOLIO E'")
            .value("fecha", captura)
            .expr("hora", "localtime")
            .expr("uuid", "'UUID'")
            .value("empresa_id", empresa_id)
            .value("sucursal_id", sucursal_id)
            .value("producto_id", producto_id)
            .expr("cfd", "'CFD'")
            .expr("estatus", "'CAP'")
            .value("fecha_vencimiento", fecha_vencimiento, "date")
            .expr("notas", R"(E'Importes de notas que amparan la factura global:\r\n')")
            .value("lista_metodos_pago_id", lista_metodos_pago_id)
            .exec(db());
        // The lines as the customer invoice writes them; the price goes as the client gave it, unrounded.
        EmisionFactura e;
        e.empresa = empresa_id;
        insertaLineas(*lineas, "facturas_globales_detalle", "factura_global_id", facId, "CAP", 6, e);
        services::TConceptosCFD conceptos;
        // Entry i of e.lineas is paired with row i of the client's table to recover the price as
        // given. This holds only while insertaLineas adds one entry per row in the same order; a
        // skipped or reordered row would put another line's price in the concept.
        for (size_t i = 0; i < e.lineas.size(); ++i) {
            const LineaCFDI& l = e.lineas[i];
            conceptos.push_back({l.cantidad, l.unidad, l.descripcion, RowReader{*lineas, i, "renglones"}.dbl("pu"),
                                 l.importe.toDouble()});
        }
        guardaCalculos(facId, empresa_id, sucursal_id, figuras);
        const services::TDatosCFD d = datosDocumento(m, serie, subtotal, importe, rc.Email1, observaciones, mensaje);
        const services::TImpuestosCFD imp = impuestos(tasa, iva, ret_iva, ret_isr);

        timbres::PorGuardar t;
        t.empresa = empresa_id;
        t.tipo = kFacturaGlobal;
        t.documento = facId;
        // There is no receivable and no covered document to restore, so the data is shorter than a
        // customer invoice's.
        t.datos = Json{{"factura", facId}, {"serie", serie}, {"usuario", usuario_id}, {"observaciones", ""}}.dump();
        // Stored with pedido, not with the digest text of resumen, because completaRepetida looks
        // for the same request by that value.
        t.id = timbres::abre(db(), empresa_id, t.tipo, facId, pedido, t.datos);
        tx.commit();

        timbraCFD32(t, [&](const std::string& usuario, const std::string& clave) {
            return services::GetsrvFacturacionPortType(host, true, "", settings())
                .GeneraCFD(usuario, clave, d, rc, conceptos, imp, "", em);
        }, login);
        return false;
    });
}

// GeneraCFD with no transaction open; a refusal, a transport failure or an answer that is no stamped
// CFDI undoes phase 1. The stamp goes into the record at once, then phase 3 stores it; a store that
// fails leaves it to the next call or the sweep at start, never cancelled.
void TdmSFacturasCxC::timbraCFD32(
    timbres::PorGuardar& t,
    const std::function<std::string(const std::string& usuario, const std::string& clave)>& genera,
    const TInfoEmpresa& login) {
    // Declared outside the try because the UUID, folio and series are needed after it.
    TInfoCFDI info;
    try {
        t.xml = genera(login.usuario, login.password);
        info = leeInfoCFDI(t.xml);
        // Thrown inside the try on purpose: an answer without a UUID takes the same way out as a
        // refusal by the service.
        if (info.uuid.empty()) throw Error("El CFDI que devolvió el servicio no trae UUID.");
    } catch (const std::exception& x) {
        // This call must end by throwing. If it returned, the lines below would record a stamp
        // with an empty UUID.
        sinTimbre(t, x.what());
    }
    t.uuid = info.uuid;
    Json d = Json::parse(t.datos);
    // The series comes from the record when it has one, and from the CFDI otherwise; the folio is
    // the one in the stamped CFDI, turned into text.
    Json respuesta = {{"UUID", info.uuid}, {"Folio", std::to_string(info.folio)},
                      {"Serie", d.contains("serie") ? d["serie"].get<std::string>() : info.serie},
                      {"Version", "3.2"}};
    // Put into the record's data in memory too, so terceraFase finds the answer in t.datos.
    d["respuesta"] = respuesta;
    t.datos = d.dump();
    // Has to come before terceraFase: until this line the XML and UUID exist only in memory, and a
    // failure while storing the invoice would lose a stamp the service has already issued.
    timbres::timbrado(db(), t.id, t.xml, t.uuid, 0, respuesta.dump());
    terceraFase(t);
}

// CancelarCFDI of a UUID under the company's login: "OK", or what the service said instead (its first
// mensaje element, or the failure of the call).
std::string TdmSFacturasCxC::cancelaCFD32(const std::string& host, const TInfoEmpresa& login,
                                          const std::string& uuid) {
    // A failed call comes back as text, like a refusal, so callers need a single comparison with
    // "OK". The price is that they cannot tell a broken connection from a real refusal except by
    // reading the message.
    try {
        return obtieneMensajeCancelacion(services::GetsrvFacturacionPortType(host, true, "", settings())
                                             .CancelarCFDI(login.usuario, login.password, uuid),
                                         0);
    } catch (const std::exception& x) {
        return x.what();
    }
}

// The ignored parameters include estatusActual; the status that counts here is estatusAnterior,
// which revisaCancelacion receives.
void TdmSFacturasCxC::cancelarFactura(int factura_id, int empresa_id, int usuario_id, const DateTime& fecha_trabajo,
                                      const std::string& uuid, const std::string& /*modulo*/,
                                      const std::string& estatusAnterior, const std::string& /*estatusActual*/,
                                      const std::string& estatusOrigen,
                                      const std::string& /*observaciones_bitacora*/) {
    logged("TdmSFacturasCxC.cancelarFactura", usuario_id, "Error en TdmSFacturasCxC.cancelarFactura ", [&] {
        const std::string host = obtenerHostFactVentas(empresa_id);
        if (trim(host).empty()) throw Error(kSinWS);
        // True when an earlier cancellation of this invoice and UUID was taken up and finished, so
        // the service is not asked a second time.
        if (completaCancelacion(empresa_id, "CAN", factura_id, uuid)) return;
        completaPorGuardar(empresa_id);
        const TInfoEmpresa login = obtenerInfoEmpresa(empresa_id);

        // The pending-cancel mark, committed; the invoice's rows wait for the service's answer.
        db::Transaction tx(db());
        FacturaXCancelar f = revisaCancelacion(empresa_id, factura_id, estatusAnterior, kCambiado);
        // The caller's UUID is only a check. From here on the stored one is used, so a stale
        // screen cannot cancel a different CFDI.
        if (uuid != f.uuid) throw Error(kOtroUUID);
        timbres::PorGuardar t;
        t.empresa = empresa_id;
        t.tipo = "CAN";
        t.documento = factura_id;
        t.uuid = f.uuid;
        // The work date and estatusOrigen are saved now because finishing the cancellation may
        // fall to a later call that does not have these arguments.
        t.datos = Json{{"ruta", "L32"}, {"factura", factura_id}, {"documento", f.documento}, {"usuario", usuario_id},
                       {"fecha", fecha_trabajo.date().toString()}, {"estatusOrigen", estatusOrigen}}
                      .dump();
        // The UUID stands where issuing passes its digest text. The mark is committed before the
        // service is called, so a crash during the call still leaves a trace of the attempt.
        t.id = timbres::abre(db(), empresa_id, t.tipo, factura_id, f.uuid, t.datos);
        tx.commit();

        const std::string mensaje = cancelaCFD32(host, login, f.uuid);
        // Must throw for any text but "OK", an empty one included. If it returned, a refused
        // cancellation would be recorded and applied as accepted.
        if (mensaje != "OK") sinCancelar(t, mensaje);
        // In a cancellation the xml field holds the service's "OK", not a CFDI.
        t.xml = mensaje;
        // The acceptance is recorded before the invoice changes, so if terminaCancelacion fails,
        // the record already shows that the service agreed.
        timbres::timbrado(db(), t.id, t.xml, t.uuid, 0);
        terminaCancelacion(t);
    });
}

// Here the expected status is estatusActual, where cancelarFactura uses estatusAnterior. The row
// checks are written out below instead of going through revisaCancelacion.
void TdmSFacturasCxC::cancelarFacturaGlobal(int factura_id, int empresa_id, int usuario_id,
                                            const DateTime& fecha_trabajo, const std::string& uuid,
                                            const std::string& /*modulo*/,
                                            const std::string& /*observaciones_bitacora*/,
                                            const std::string& estatusActual) {
    logged("TdmSFacturasCxC.cancelarFacturaGlobal", usuario_id, "Error en TdmSFacturasCxC.cancelarFacturaGlobal. ",
           [&] {
        const std::string host = obtenerHostFactVentas(empresa_id);
        if (trim(host).empty()) throw Error(kSinWS);
        if (completaCancelacion(empresa_id, kCancelacionGlobal, factura_id, uuid)) return;
        completaPorGuardar(empresa_id);
        const TInfoEmpresa login = obtenerInfoEmpresa(empresa_id);

        db::Transaction tx(db());
        // The row lock makes a second cancellation of the same invoice wait until this transaction
        // ends. Null status and UUID are read as empty texts, so the comparisons below work on
        // plain strings.
        db::Result g = db().query("select coalesce(estatus, ''), coalesce(uuid, '') from facturas_globales "
                                  "where factura_global_id = $1 and empresa_id = $2 for update",
                                  factura_id, empresa_id);
        if (g.rowCount() == 0) throw Error("No se encontró la factura global.");
        const std::string estatus = g.get<std::string>(0, 0);
        // A pending cancellation leaves the invoice's status as it was, so the status alone would
        // not reveal one; the count of records does. That query runs only when the status matches.
        if (estatus != estatusActual ||
            db().value<int64_t>("select count(*) from timbrados where empresa_id = $1 and tipo_documento = $2 "
                                "and documento_id = $3",
                                empresa_id, kCancelacionGlobal, factura_id) > 0)
            throw Error(kCambiado);
        // Reached only when the caller also sent CAN. A caller who still saw the invoice as active
        // gets kCambiado above instead.
        if (estatus == "CAN") throw Error("La factura global ya está cancelada.");
        if (uuid != g.get<std::string>(0, 1)) throw Error(kOtroUUID);
        timbres::PorGuardar t;
        t.empresa = empresa_id;
        t.tipo = kCancelacionGlobal;
        t.documento = factura_id;
        t.uuid = uuid;
        // The key "estatusAnterior" receives estatusActual, which the check above has shown to be
        // the status stored before the cancellation.
        t.datos = Json{{"usuario", usuario_id}, {"fecha", fecha_trabajo.date().toString()},
                       {"estatusAnterior", estatusActual}}
                      .dump();
        t.id = timbres::abre(db(), empresa_id, t.tipo, factura_id, uuid, t.datos);
        // Ends the row lock as well, so other users are not held up while the service answers.
        tx.commit();

        const std::string mensaje = cancelaCFD32(host, login, uuid);
        // As in cancelarFactura, this must not return, or the lines below would apply a
        // cancellation the service refused.
        if (mensaje != "OK") sinCancelar(t, mensaje);
        t.xml = mensaje;
        timbres::timbrado(db(), t.id, t.xml, t.uuid, 0);
        terminaCancelacion(t);
    });
}

// Looks by capture date, not by the billed period, and for one product in one branch. A month
// outside 1 to 12 makes make_date fail, so it ends in an error, not in false.
bool TdmSFacturasCxC::existeFacturaGlobal(int EmpresaId, int sucursalId, int productoId, int Anio, int Mes) {
    return guarded("Error en TdmSFacturasCxC.existeFacturaGlobal ", [&] {
        // Both ends of the range count. For February in a leap year the first day plus one month
        // minus one day gives the 29th. An invoice with a null status counts as existing, because
        // "is distinct from" is true for null where "<>" would drop the row.
        return db().value<bool>(R"(
            select exists (select 1 from facturas_globales
                            where empresa_id = $1 and sucursal_id = $2 and producto_id = $3
                              and fecha_captura between make_date($4, $5, 1)
                                                    and (make_date($4, $5, 1) + interval '1 month - 1 day')::date
                              and estatus is distinct from 'CAN'))",
                                EmpresaId, sucursalId, productoId, Anio, Mes);
    });
}

}  // namespace zf::invoicing
