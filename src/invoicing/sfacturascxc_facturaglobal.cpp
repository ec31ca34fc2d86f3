// TdmSFacturasCxC: the monthly global invoice of public sales (issue, PDF, cancellation).
//
// Issue and cancellation run in the stamping phases (docs/invoicing.md): everything the client sends is
// checked and the rows are committed before the outside call, which runs with no transaction open; the
// stamp is stored in a second transaction. A refusal undoes the first phase; a stamp that could not be
// stored stays in its record ("FGL" for the invoice, "FGN" for the cancelling note) for the next call.
#include <nlohmann/json.hpp>

#include "core/generalutils.h"
#include "core/ini.h"
#include "core/wire.h"
#include "db/insert.h"
#include "invoicing/cifrasfactura.h"
#include "invoicing/sfacturascxc.h"
#include "invoicing/timbres.h"
#include "organisation/bitacora.h"
#include "services/digifact.h"

namespace zf::invoicing {

using Json = nlohmann::json;

namespace {

// Shared refusal texts. kNoConfigurado answers both the issue and the cancellation when the
// company's PACFC parameter names neither known route, and kSinHost when HTFAC is blank after
// trimming.
const char* const kNoConfigurado = "No se ha configurado el PAC de facturación.\n\rReporte a sistemas.";
const char* const kSinHost = "No se ha establecido el parámetro del Host de facturación";
// The generic RFC the SAT assigns to sales to the public. The gateway documents and the issued
// provider request carry it as receiver in place of the client's own RFC, while the receiver's
// name still comes from the client record.
const char* const kPublicoGeneral = "XAXX010101000";
// Used when the status the user was looking at no longer matches the locked row in
// primeraFaseCancelacionGlobal.
const char* const kCambiado =
    "El estatus de la factura ha cambiado, porque fue procesado por otro usuario, no se puede ejecutar el proceso. "
    "Vuelva a ejecutar la consulta para ver los registros actualizados.";

// The text before each delimiter, each piece kept (empty ones too); an empty text is one empty piece.
std::vector<std::string> ParseDelimited(const std::string& value, char delimiter) {
    // "a||b" gives "a", "" and "b", and "a|" gives "a" and "". Keeping the empty pieces keeps
    // positions fixed, so figurasCalculo can report a missing figure by its place instead of
    // shifting the later ones into it.
    std::vector<std::string> v;
    size_t desde = 0;
    for (size_t p; (p = value.find(delimiter, desde)) != std::string::npos; desde = p + 1)
        v.push_back(value.substr(desde, p - desde));
    // The rest after the last delimiter. It is pushed even when empty, so the result has at least
    // one piece.
    v.push_back(value.substr(desde));
    return v;
}

// A plain decimal number: an optional sign, digits, an optional fraction.
bool esDecimal(const std::string& s) {
    // Accepts "-12.50", ".5" and "5."; refuses "", "-", ".", "1.2.3", "1e5" and text with spaces
    // or commas. guardaCalculos depends on this strictness, because it joins the accepted texts
    // into an array literal where a comma or brace would change the elements.
    size_t i = !s.empty() && (s[0] == '-' || s[0] == '+') ? 1 : 0;
    size_t digitos = 0, puntos = 0;
    for (; i < s.size(); ++i) {
        // The second point raises puntos to 2, fails the test and falls through to the refusal.
        if (s[i] >= '0' && s[i] <= '9') ++digitos;
        else if (s[i] == '.' && ++puntos == 1) continue;
        else return false;
    }
    // A sign or a point alone passes the loop, so at least one digit is required here.
    return digitos > 0;
}

// Base64 in lines of 76 characters, each full line ended by CR LF.
std::string base64Lineas(const std::string& raw) {
    // 100 encoded characters give 76, CR LF and 24 with no ending; 152 give two lines, both ended
    // by CR LF. An empty input gives an empty text.
    std::string b = base64Encode(raw), s;
    for (size_t i = 0; i < b.size(); i += 76) {
        s += b.substr(i, 76);
        if (i + 76 <= b.size()) s += "\r\n";
    }
    return s;
}

}  // namespace

// Splits the client's list of figures on "|" and returns exactly nineteen texts, in the order
// guardaCalculos writes them. Fewer than nineteen pieces are refused. The figures stay as text, so
// no decimal is lost on the way to the numeric columns.
std::vector<std::string> figurasCalculo(const std::string& lista) {
    std::vector<std::string> v = ParseDelimited(lista, '|');
    if (v.size() < 19)
        throw Error("La lista de valores de cálculo trae " + std::to_string(v.size()) +
                    " valores y debe traer diecinueve.");
    // Pieces past the nineteenth are dropped before the number check, so a trailing "|" or extra
    // values do not cause a refusal. An empty piece among the first nineteen does: "1||3..." is
    // refused at value 2.
    v.resize(19);
    for (size_t i = 0; i < v.size(); ++i)
        if (!esDecimal(v[i]))
            throw Error("El valor " + std::to_string(i + 1) + " de la lista de cálculo ('" + v[i] +
                        "') no es un número.");
    return v;
}

std::string TdmSFacturasCxC::getJSONFacturaGlobal33_(const TFactura33& factura) {
    // The invoicing:: qualifier picks the free function. Without it the name would resolve to this
    // member, which would call itself without end.
    return invoicing::getJSONFacturaGlobal33_(factura);
}

// Picks the issuing route from the company's PACFC parameter, compared exactly and
// case-sensitively. Both routes take the same arguments and share primeraFaseGlobal; they differ
// in the request they build and in how the stamp is obtained.
bool TdmSFacturasCxC::generarFacturaGlobal33(const Bytes& renglones, const Bytes& strmDatosCFD,
                                             const Dataset& parametros, const std::string& producto_des,
                                             const std::string& ListaValoresCalculos,
                                             const DateTime& fechaFacturacion) {
    return prefixed("TdmSFacturasCxC.generarFacturaGlobal33. Error: ", [&] {
        // Checked before the dereference on the next line; a null dataset would otherwise be read.
        if (!parametros) throw Error("El conjunto de datos no tiene un renglón actual");
        RowReader p{*parametros, currentRow(*parametros), "parametros"};
        std::string ruta = obtenerParametro(p.ent("empresa_id"), "PACFC");
        if (ruta == "COREJX")
            return generarFacturaGlobalCoreJX33(renglones, strmDatosCFD, parametros, producto_des,
                                                ListaValoresCalculos, fechaFacturacion);
        if (ruta == "DIGIFACT")
            return generarFacturaGlobalDigifact33(renglones, strmDatosCFD, parametros, producto_des,
                                                  ListaValoresCalculos, fechaFacturacion);
        throw Error(kNoConfigurado);
    });
}

// Phase 1, committed: the checks, the covered tickets, the invoice, its lines and figures, the lookups of
// the route and the record's data. Lines keep the header's amounts when there is one, their own otherwise.
void TdmSFacturasCxC::primeraFaseGlobal(const DataSource& parametros, const Bytes& renglones,
                                        const std::string& producto_des, const std::string& ListaValoresCalculos,
                                        const DateTime& fechaFacturacion, bool proveedor, EmisionFactura& e,
                                        const std::string& pedido, const std::function<std::string()>& solicitud) {
    // The reads and checks down to the transaction write no invoice rows, so a blank host, a bad
    // figure or a mismatch in the amounts is refused before an id is taken or a row inserted.
    RowReader p{parametros, currentRow(parametros), "parametros"};
    const int empresa = e.empresa = p.ent("empresa_id");
    e.host = obtenerParametro(empresa, "HTFAC");
    if (trim(e.host).empty()) throw Error(kSinHost);
    const std::vector<std::string> figuras = figurasCalculo(ListaValoresCalculos);
    // An empty stream becomes a table with no rows, which goes through the same check of amounts
    // as a filled one.
    TablePtr lineas = renglones.data.empty() ? std::make_shared<Table>() : tableFromStream(renglones.data);
    revisaCifrasFacturaGlobal(parametros, p.row, *lineas, fechaFacturacion);
    // The number of decimals for unit prices, used in the rounding query of each line below.
    const int ndpuf = decimalesNDPUF(obtenerParametro(empresa, "NDPUF"));
    const double tasa = numeroIVA(obtenerParametro(empresa, "IVA"));
    const Currency subtotal = p.dec("subtotal"), iva = p.dec("iva");
    // The provider route works a taxed line's base out as VAT * 100 / rate, so a zero rate with
    // positive header VAT would divide by zero. The gateway route sends a base of 0 in that case
    // and needs no such check.
    if (proveedor && iva > Currency() && tasa == 0)
        throw Error("Con el parámetro IVA en 0 no se puede calcular la base del impuesto trasladado.");

    cargaConectorCore(empresa);
    // Stored in the invoice's notas column. The gateway route also appends it to the observations
    // it sends.
    e.notas = "Importes de notas que amparan la factura global: " +
        obtenerImportesFacturaGlobal(obtenerClaveSucursalFacturacion(empresa, p.ent("sucursal_id")), fechaFacturacion,
                                     producto_des, p.dec("importe").toDouble());
    e.serie = p.txt("serie");
    e.mensajePDF = p.txt("observaciones");
    // The provider route reads the client together with its branch, since its request uses the
    // branch's billing e-mail (correo_facturacion_sucursal). The gateway route takes only the name
    // from the client.
    e.cliente = proveedor ? obtenerInfoClienteSucursal(empresa, p.ent("cliente_id"), p.ent("cliente_sucursal_id"))
                          : obtenerInfoCliente(empresa, p.ent("cliente_id"));
    e.emisor = obtenerInfoEmpresaFacturacion(empresa);
    e.pac = obtenerInfoPAC(empresa, p.ent("pac_id"), false);
    e.formaPago = obtenerFormaPagoSAT(empresa, p.ent("forma_pago_id"));

    db::Transaction tx(db());
    // The id is taken first because the lines, the figures, the stamping record and its data all
    // refer to it.
    const int facId = int(db::nextSequence(db(), "facturas_globales_factura_global_id_seq"));
    // One value serves both fecha_captura and fecha; the time of day comes from the database's
    // localtime, not from the client.
    const Value captura = p.v("fecha_captura");
    // The literals 'UUID' and 'CFD' only hold the place of the stamp. guardaFacturaGlobal replaces
    // them, and also overwrites serie and folio with those of the stamped document and fills
    // pac_id.
    db::Insert("facturas_globales")
        .value("factura_global_id", facId)
        .value("empresa_id", empresa)
        .value("sucursal_id", p.ent("sucursal_id"))
        .value("producto_id", p.ent("producto_id"))
        .value("cliente_id", p.ent("cliente_id"))
        .value("cliente_sucursal_id", p.ent("cliente_sucursal_id"))
        .value("fecha_captura", captura, "date")
        .value("fecha", captura, "date")
        .expr("hora", "localtime")
        .value("fecha_vencimiento", p.v("fecha_vencimiento"), "date")
        .value("concepto", p.txt("concepto"))
        .value("serie", e.serie)
        .value("folio", p.ent("folio"))
        .value("observaciones", p.txt("observaciones"))
        .value("notas", e.notas)
        .value("subtotal", subtotal)
        .value("iva", iva)
        .value("ret_iva", p.dec("ret_iva"))
        .value("ret_isr", p.dec("ret_isr"))
        .value("ret_ieps", p.dec("ret_ieps"))
        .value("importe", p.dec("importe"))
        .value("condicion_pago_id", p.ent("condicion_pago_id"))
        .value("forma_pago_id", p.ent("forma_pago_id"))
        .value("dias_credito", p.ent("dias_credito"))
        .value("lista_metodos_pago_id", p.txt("lista_metodos_pago_id"))
        .value("numero_cuenta", p.txt("numero_cuenta"))
        .value("claveregimen", p.txt("claveregimen"))
        .value("claveuso", p.txt("claveuso"))
        .value("clavemetodopago", p.txt("clavemetodopago"))
        .value("lugar_expedicion", p.txt("lugar_expedicion"))
        .value("cfd_version", p.txt("cfd_version"))
        .expr("clavetipo_comprobante", "'I'")
        .expr("tipo_electronico", "'TE'")
        .expr("serie_cfd", "'S_CFD'")
        .expr("folioe", "'FOLIO E'")
        .expr("uuid", "'UUID'")
        .expr("cfd", "'CFD'")
        .value("sucursal_equivalencia", p.ent("sucursal_equivalencia"))
        .expr("estatus", "'CAP'")
        .exec(db());

    // A single line stands for the whole invoice and takes the header's subtotal and VAT, which
    // keeps document and header equal to the cent. Several lines keep their own amounts.
    const bool una = lineas->rowCount() == 1;
    for (size_t i = 0; i < lineas->rowCount(); ++i) {
        RowReader l{*lineas, i, "renglones"};
        LineaCFDI k;
        const Currency importeSiva = l.dec("importe_siva"), ivaLinea = l.dec("iva");
        k.importe = una ? subtotal : importeSiva;
        // The gateway's transfer carries the header's VAT when there is one line; the provider's, the line's.
        k.iva = una && !proveedor ? iva : ivaLinea;
        // Each line gets the company's IVA parameter as its rate. It is saved in porc_iva, and the
        // cancellation reads it from there, so a later change of the parameter does not alter the
        // note for an invoice already issued.
        k.porc = tasa;
        k.cantidad = l.dbl("cantidad");
        k.claveprodserv = l.txt("claveprodserv");
        k.claveunidad = l.txt("claveunidadmedida");
        k.unidad = l.txt("unidad");
        k.descripcion = l.txt("descripcion");
        // Divides and rounds in the database with numeric, so no binary fraction enters before the
        // rounding. The unit price comes from the line's own importe_siva, even when the line
        // amount is the header's: 1000.00 over 3 units at four decimals gives 333.3333. A zero
        // quantity makes the division fail, and the commit is not reached.
        db::Result r = db().query("select redondea_par($1::numeric / $2::numeric, $3)::float8, "
                                  "redondea_par($1::numeric, 2)",
                                  importeSiva, l.v("cantidad"), ndpuf);
        k.valorUnitario = r.get<double>(0, 0);
        // The provider takes the line's own amount at two decimals.
        if (proveedor) k.importe = r.cell(0, 1).asCurrency();
        // The row stores the header's subtotal for a single line on both routes, although the
        // provider's request then carries the line's own rounded amount in k.importe.
        const Currency importeRenglon = una ? subtotal : importeSiva;
        // The cancellation rebuilds its note from these rows: it recomputes the unit price as
        // subtotal / cantidad and reads iva, porc_iva and the product and unit keys. A change to
        // what is stored here changes the notes too.
        db::Insert("facturas_globales_detalle")
            .value("factura_global_id", facId)
            .value("renglon", l.v("renglon"))
            .value("tipo_producto", l.v("tipo"))
            .value("unidad", l.v("unidad"))
            .value("cantidad", l.v("cantidad"))
            .value("descripcion", l.v("descripcion"))
            .value("iva", una ? iva : ivaLinea)
            .value("precio_unitario", importeRenglon)
            .value("importe", importeRenglon)
            .value("precio_unitario_iva", importeRenglon)
            .value("subtotal", importeRenglon)
            .expr("importe_iva", "{}::numeric + {}::numeric", importeSiva, ivaLinea)
            .value("ret_iva", l.dec("ret_iva"))
            .value("ret_isr", l.dec("ret_isr"))
            .value("ret_ieps", l.dec("ret_ieps"))
            .expr("cfs", "'cfs'")
            .value("estatus", p.txt("estatus"))
            .value("empresa_id", empresa)
            .value("claveprodserv", l.v("claveprodserv"))
            .value("claveunidadmedida", l.v("claveunidadmedida"))
            .value("porc_iva", tasa)
            .exec(db());
        // The route's callback reads e.lineas, so the list must be complete before solicitud()
        // runs below.
        e.lineas.push_back(std::move(k));
    }
    // Written inside the same transaction, so an invoice is not committed without its row of
    // figures.
    guardaCalculos(facId, empresa, p.ent("sucursal_id"), figuras);

    e.t.empresa = empresa;
    e.t.documento = facId;
    e.t.tipo = kFacturaGlobal;
    // What guardaFacturaGlobal needs besides the stamp: the user for the log and the observations.
    // Keeping it in the record lets a later call store the stamp without the client's dataset.
    e.t.datos = Json{{"factura", facId}, {"usuario", p.ent("usuario_id")}, {"observaciones", p.txt("observaciones")}}
                    .dump();
    // Runs after the inserts and before the commit. If building the request throws, the commit is
    // not reached, and an invoice whose request cannot be built is not left behind.
    solicitud();  // the route's request, which the route keeps; the digest is the client's
    // Opens the record in the same transaction as the invoice, so the two become visible together.
    // pedido is the digest that completaRepetida looks for when the same request arrives again.
    e.t.id = timbres::abre(db(), empresa, e.t.tipo, facId, pedido, e.t.datos);
    tx.commit();
}

// The gateway route. primeraFaseGlobal commits the rows and, through the callback, fills documento
// with the gateway's JSON; only then does timbraGatewayFase send it. The result is false on each
// normal return, and failures travel as exceptions.
bool TdmSFacturasCxC::generarFacturaGlobalCoreJX33(const Bytes& renglones, const Bytes& /*strmDatosCFD*/,
                                                   const Dataset& parametros, const std::string& producto_des,
                                                   const std::string& ListaValoresCalculos,
                                                   const DateTime& fechaFacturacion) {
    // Stays 0 when the dataset is null or empty. Otherwise row 0 supplies the user until the body
    // reads the current row.
    int usuario = 0;
    // The log's user only: the body refuses a dataset without the column, under the prefix.
    if (parametros && !parametros->empty()) usuario = RowReader{*parametros, 0}.opt().ent("usuario_id");
    return logged("TdmSFacturasCxC.generarFacturaGlobal33", usuario, "Error en TdmSFacturasCxC.generarFacturaGlobal33 ",
                  [&] {
        if (!parametros) throw Error("El conjunto de datos no tiene un renglón actual");
        RowReader p{*parametros, currentRow(*parametros), "parametros"};
        usuario = p.ent("usuario_id");
        // The digest covers the lines, the parameters, the billing date, the product description
        // and the figures. A change in one of them makes it a different request.
        const std::string pedido = timbres::solicitud(renglones, parametros, fechaFacturacion,
                                                      producto_des + "|" + ListaValoresCalculos);
        // Asked before anything is written, so a request sent twice ends here instead of creating
        // a second invoice.
        if (completaRepetida(p.ent("empresa_id"), kFacturaGlobal, pedido)) return false;
        // Stamps left unsaved by earlier calls are dealt with before this one opens a record of
        // its own.
        completaPorGuardar(p.ent("empresa_id"));
        EmisionFactura e;
        std::string documento;
        // The callback captures documento by reference and runs inside primeraFaseGlobal, once e
        // holds the issuer, the PAC and the lines. It cannot be built earlier, and documento is
        // empty until that call returns.
        primeraFaseGlobal(*parametros, renglones, producto_des, ListaValoresCalculos, fechaFacturacion, false, e, pedido,
                          [&] {
            const Currency iva = p.dec("iva");
            const bool conIva = iva > Currency(), una = e.lineas.size() == 1;
            TFactura33 f;
            auto& c = f.Comprobante;
            f.sucursal = p.ent("sucursal_equivalencia");
            f.rfc = e.emisor.rfc;
            f.userid = e.pac.usuario;
            f.password = e.pac.password;
            // The issuer's e-mail goes only for branch 0; other branches send none. The list is
            // stored with ";" and the gateway gets it with ",".
            f.email = p.ent("sucursal_id") == 0 ? reemplaza(e.emisor.email, ';', ',') : "";
            f.idPac = p.ent("pac_id");
            f.idAplicativo = p.ent("idAplicativo");
            f.observaciones = p.txt("observaciones") + " " + e.notas;
            comprobanteGateway(c, e.serie, e.formaPago, p.dec("subtotal").toDouble(), p.dec("importe").toDouble(),
                               "I", p.txt("metodo_pago"), e.emisor.lugar_expedicion);
            c.Emisor = {e.emisor.rfc, e.emisor.nombre, e.emisor.regimen_fiscal};
            c.Receptor.rfc = kPublicoGeneral;
            c.Receptor.nombre = e.cliente.RazonSocial;
            c.Receptor.usoCFDI = p.txt("_uso_cfdi");
            for (const LineaCFDI& l : e.lineas) {
                TFactura33Concepto k = conceptoGateway(l);
                // One line carries the header's VAT; several carry each its own.
                if (una ? conIva : l.iva > Currency())
                    k.traslados.traslados.push_back(
                        {l.porc > 0 ? l.iva.toDouble() * 100 / l.porc : 0, "002", "Tasa", l.porc, l.iva.toDouble()});
                c.Conceptos.concepto.push_back(std::move(k));
            }
            // The document's tax total is the header's iva. Without VAT the whole block is left
            // out, so no zero transfer appears at document level.
            if (conIva) {
                c.Impuestos.traslados.push_back({"002", "Tasa", numeroIVA(obtenerParametro(e.empresa, "IVA")),
                                                 iva.toDouble()});
                c.Impuestos.totalImpuestosTrasladados = iva.toDouble();
            }
            documento = invoicing::getJSONFacturaGlobal33_(f);
            return documento;
        });
        // Called after primeraFaseGlobal has returned, so the rows and the record are already
        // committed when the gateway is called.
        timbraGatewayFase(e, documento);
        return false;
    });
}

// The provider route. It follows the same order as the gateway route, but the callback fills a
// typed request, req, which timbraProveedor sends after the commit. The amounts of a single line
// also differ: the line's own VAT and rounded amount go out instead of the header's.
bool TdmSFacturasCxC::generarFacturaGlobalDigifact33(const Bytes& renglones, const Bytes& /*strmDatosCFD*/,
                                                     const Dataset& parametros, const std::string& producto_des,
                                                     const std::string& ListaValoresCalculos,
                                                     const DateTime& fechaFacturacion) {
    int usuario = 0;
    // The log's user only: the body refuses a dataset without the column, under the prefix.
    if (parametros && !parametros->empty()) usuario = RowReader{*parametros, 0}.opt().ent("usuario_id");
    return logged("TdmSFacturasCxC.generarFacturaGlobalDigifact33", usuario,
                  "Error en TdmSFacturasCxC.generarFacturaGlobalDigifact33 ", [&] {
        if (!parametros) throw Error("El conjunto de datos no tiene un renglón actual");
        RowReader p{*parametros, currentRow(*parametros), "parametros"};
        usuario = p.ent("usuario_id");
        const std::string pedido = timbres::solicitud(renglones, parametros, fechaFacturacion,
                                                      producto_des + "|" + ListaValoresCalculos);
        // As on the gateway route, the repeated request is looked for first and the pending stamps
        // second, both before the new invoice is written.
        if (completaRepetida(p.ent("empresa_id"), kFacturaGlobal, pedido)) return false;
        completaPorGuardar(p.ent("empresa_id"));
        EmisionFactura e;
        services::CFDIRequest req;
        primeraFaseGlobal(*parametros, renglones, producto_des, ListaValoresCalculos, fechaFacturacion, true, e, pedido,
                          [&] {
            const Currency iva = p.dec("iva");
            const bool una = e.lineas.size() == 1;
            // d refers to the data block inside req, so what is set through it goes out with the
            // request.
            services::DatosCFDI& d =
                datosProveedor(req, e.pac, e.serie, e.formaPago, p.dec("subtotal").toDouble(),
                               p.dec("importe").toDouble(), "I", p.txt("metodo_pago"), e.emisor.lugar_expedicion);
            // A global invoice covers tickets, not notes: detallanotas adds nothing to the message.
            if (!e.mensajePDF.empty()) d.MensajePDF = e.mensajePDF;
            services::ReceptorCFDI& rc = req.ReceptorCFDI.emplace();
            rc.RFC = kPublicoGeneral;
            rc.RazonSocial = e.cliente.RazonSocial;
            rc.UsoCfdi = p.txt("_uso_cfdi");
            // The same stored list of e-mails goes to the provider with ":" as separator, where
            // the gateway gets ",".
            rc.Email = reemplaza(e.cliente.correo_facturacion_sucursal, ';', ':');
            auto& conceptos = req.ConceptosCFD.emplace().Conceptos.emplace();
            Json resumen = Json::array();
            for (const LineaCFDI& l : e.lineas) {
                services::ConceptoCFDI k = conceptoProveedor(l);
                // The base: the header's VAT over the rate with one line, the line's own with several.
                if (una ? iva > Currency() : l.iva > Currency()) {
                    services::ImpuestoTrasladado t;
                    t.Base = (una ? iva : l.iva).toDouble() * 100 / l.porc;
                    // The tax amount is the line's own even when the base comes from the header.
                    t.Importe = l.iva.toDouble();
                    t.TipoFactor = "Tasa";
                    // The provider takes the rate as a fraction: 16 becomes 0.16.
                    t.TasaOCuota = l.porc / 100;
                    t.Impuesto = "002";
                    k.Traslados.emplace().push_back(t);
                }
                resumen.push_back({l.claveprodserv, l.cantidad, l.importe.toString(), l.iva.toString()});
                conceptos.push_back(std::move(k));
            }
            return Json{{"serie", e.serie}, {"total", p.dec("importe").toString()}, {"lineas", resumen},
                        {"mensaje", e.mensajePDF}}
                .dump();
        });
        // This route records its provider as 2.
        e.pac.pac_id = 2;
        timbraProveedor(e, req, " - ");
        return false;
    });
}

// The invoice's one row of figures, in the column order of the table.
void TdmSFacturasCxC::guardaCalculos(int facId, int empresa, int sucursal, const std::vector<std::string>& figuras) {
    // Builds a PostgreSQL array literal such as "{10,20.5,...}". The size is 1 while only the
    // brace is there, so no comma goes before the first figure. The texts have passed esDecimal,
    // so they need no quoting.
    std::string lista = "{";
    for (const std::string& v : figuras) lista += (lista.size() > 1 ? "," : "") + v;
    lista += "}";
    // Removes an earlier row of the same invoice, so the insert leaves one and not two.
    db().exec("delete from facturas_globales_calculos where factura_global_id = $1", facId);
    // PostgreSQL arrays count from 1, so f[1] is figuras[0] and f[19] is figuras[18]. The client's
    // order and this list of columns must change together.
    db::Insert("facturas_globales_calculos")
        .value("factura_global_id", facId)
        .value("empresa_id", empresa)
        .value("sucursal_id", sucursal)
        .expr("idlitros", "f[1]")
        .expr("idimportesiva", "f[2]")
        .expr("idimporte", "f[3]")
        .expr("cxclitros", "f[4]")
        .expr("cxcimportesiva", "f[5]")
        .expr("cxcimporte", "f[6]")
        .expr("contlitros", "f[7]")
        .expr("contimportesiva", "f[8]")
        .expr("contimporte", "f[9]")
        .expr("subtlitros", "f[10]")
        .expr("subtimportesiva", "f[11]")
        .expr("subtimporte", "f[12]")
        .expr("ajustelitros", "f[13]")
        .expr("ajusteimportesiva", "f[14]")
        .expr("ajusteimporte", "f[15]")
        .expr("totallitros", "f[16]")
        .expr("totalimportesiva", "f[17]")
        .expr("totalimporte", "f[18]")
        .expr("preciounitario", "f[19]")
        .from("(select {}::numeric[] as f) x", lista)
        .exec(db());
}

// Undoes phase 1: the invoice, its lines, its figures and its record go.
void TdmSFacturasCxC::deshazFacturaGlobal(const timbres::PorGuardar& t) {
    db::Transaction tx(db());
    for (const char* tabla : {"facturas_globales_calculos", "facturas_globales_detalle", "facturas_globales"})
        db().exec(std::string("delete from ") + tabla + " where factura_global_id = $1", t.documento);
    timbres::descarta(db(), t.id);
    tx.commit();
}

// Phase 3: the stamp on the invoice and the action log.
void TdmSFacturasCxC::guardaFacturaGlobal(const timbres::PorGuardar& t) {
    Json d = Json::parse(t.datos);
    db::Transaction tx(db());
    std::string serie, folio, uuid;
    int folioFactura = 0;
    // With a saved answer, series, folio and UUID are taken from it; otherwise they are read from
    // the stamped XML. Both branches must fill all four variables, since the update and the log
    // use them.
    if (d.contains("respuesta")) {
        Sello x = sello(d["respuesta"].dump());
        serie = x.serie;
        folio = x.folio;
        uuid = x.uuid;
        folioFactura = x.folioEntero;
    } else {
        TInfoCFDI info = leeInfoCFDI(t.xml);
        serie = info.serie;
        folioFactura = info.folio;
        // The folio is kept twice: as text for the log line and as a number for the folio column.
        folio = std::to_string(info.folio);
        uuid = info.uuid;
    }
    db().exec(R"(
        update facturas_globales set cfd = $3, observaciones = $4, uuid = $5, folio = $6, serie = $7, pac_id = $8
         where empresa_id = $1 and factura_global_id = $2)",
              t.empresa, t.documento, t.xml, d["observaciones"].get<std::string>(), uuid, folioFactura, serie,
              t.pacId);
    // The earlier status is empty because for the log the invoice begins here, already stamped.
    organisation::registraBitacora(db(), {.empresa = t.empresa, .usuario = d["usuario"].get<int>(),
                                          .documento = t.documento, .modulo = "CXC", .estatusAnterior = "",
                                          .estatusActual = "CAP", .observaciones = "FACTURA " + serie + folio});
    // Marks the record as stored in the same transaction as the invoice update. If the update
    // fails the record stays pending, and the next call can store the stamp again from it.
    timbres::almacenado(db(), t.id);
    tx.commit();
}

// Asks the provider for the PDF of an already stamped UUID and returns it as Base64 in lines. It
// changes nothing in the database.
std::string TdmSFacturasCxC::GenerarPDF_DIGIFACT33(int empresa_id, int pac_id, const std::string& uuid) {
    return guarded("", [&]() -> std::string {
        TInfoPAC pac = obtenerInfoPAC(empresa_id, pac_id, false);
        services::PDFCFDIRquest req;
        req.Usuario = pac.usuario;
        req.Contrasena = pac.password;
        req.UUID = uuid;
        req.Timbrado = false;
        req.CFDI = true;
        services::PDFCFDIResponse r =
            services::GetDigiFactSoap(true, obtenerParametro(empresa_id, "HTFAC"), settings()).GeneraPDFCFDIV33(req);
        // An answer not marked correct, or without the file, gives an empty text instead of an
        // error, so the caller has to test for it.
        if (!r.PDFCorrecto || !r.PDF) return "";
        return base64Lineas(r.PDF->data);
    });
}

// ---- Cancellation ----

void TdmSFacturasCxC::cancelarFacturaGlobal33(int factura_id, int empresa_id, int usuario_id, int idAplicativo,
                                              int psucursal_equivalencia, const DateTime& fecha_trabajo,
                                              const std::string& uuid, const std::string& modulo,
                                              const std::string& estatusActual,
                                              const std::string& observaciones_bitacora) {
    prefixed("TdmSFacturasCxC.cancelarFacturaGlobal33. Error: ", [&] {
        std::string ruta = obtenerParametro(empresa_id, "PACFC");
        if (ruta == "COREJX")
            return cancelarFacturaGlobalJXCore33(factura_id, empresa_id, usuario_id, idAplicativo,
                                                 psucursal_equivalencia, fecha_trabajo, uuid, modulo, estatusActual,
                                                 observaciones_bitacora);
        if (ruta == "DIGIFACT")
            return cancelarFacturaGlobalDigifact33(factura_id, empresa_id, usuario_id, idAplicativo,
                                                   psucursal_equivalencia, fecha_trabajo, uuid, modulo, estatusActual,
                                                   observaciones_bitacora);
        throw Error(kNoConfigurado);
    });
}

// The invoice locked and checked, the note written pending with its request, and the record; committed.
// The open record keeps a second cancellation out until this one is stored or undone.
timbres::PorGuardar TdmSFacturasCxC::primeraFaseCancelacionGlobal(
    int factura_id, int empresa_id, int usuario_id, int psucursal_equivalencia, const DateTime& fecha_trabajo,
    const std::string& uuid, const std::string& estatusActual, const std::function<std::string(int)>& documento) {
    db::Transaction tx(db());
    // The row lock makes two simultaneous cancellations run one after the other. The second waits
    // here until the first commits, and then finds its record in the count below.
    db::Result f = db().query("select coalesce(estatus, ''), coalesce(uuid, '') from facturas_globales "
                              "where factura_global_id = $1 and empresa_id = $2 for update",
                              factura_id, empresa_id);
    if (f.rowCount() == 0) throw Error("No se encontró la factura global.");
    const std::string estatus = f.get<std::string>(0, 0);
    // estatusActual is what the user had on screen. Comparing it under the lock stops a
    // cancellation decided on stale data.
    if (estatus != estatusActual) throw Error(kCambiado);
    // The count does not look at the state of the record: one that is open, stamped or stored
    // blocks a new cancellation just the same.
    if (estatus == "CAN" ||
        db().value<int64_t>("select count(*) from timbrados where empresa_id = $1 and tipo_documento = $2 "
                            "and documento_id = $3",
                            empresa_id, kCancelacionGlobal, factura_id) > 0)
        throw Error("La factura global ya está cancelada.");
    // The note relates to the invoice by this UUID, so one that differs from the stored value is
    // refused before the note is created.
    if (uuid != f.get<std::string>(0, 1)) throw Error("El UUID no corresponde a la factura.");
    const int nota =
        GuardaNotaCreditoXCancelacionFactura(empresa_id, factura_id, usuario_id, psucursal_equivalencia, true);
    // The note stays 'PEN' until aplicaCancelacionGlobal gives it the stamp and sets 'CAP'.
    db().exec("update notas_credito set estatus = 'PEN' where nota_credito_id = $1", nota);
    // Called before the commit, so an exception while building the request stops the note and the
    // record from being committed.
    documento(nota);  // the note's request, kept by the route
    timbres::PorGuardar t;
    t.empresa = empresa_id;
    t.tipo = kCancelacionGlobal;
    t.documento = factura_id;
    // These four values are what aplicaCancelacionGlobal reads back. The working date is saved as
    // text, so a cancellation completed on a later day still carries the date the user asked for.
    t.datos = Json{{"nota", nota}, {"usuario", usuario_id}, {"fecha", fecha_trabajo.date().toString()},
                   {"estatusAnterior", estatusActual}}
                  .dump();
    // The digest is the cancelled UUID's: every request to cancel this invoice is the same request.
    t.id = timbres::abre(db(), empresa_id, t.tipo, factura_id, uuid, t.datos);
    tx.commit();
    return t;
}

// The gateway route. A cancellation already begun is finished first, then other pending stamps,
// then the settings are checked, and only after that are the note and record written. The gateway
// is called last, with the document built during the first phase.
void TdmSFacturasCxC::cancelarFacturaGlobalJXCore33(int factura_id, int empresa_id, int usuario_id, int idAplicativo,
                                                    int psucursal_equivalencia, const DateTime& fecha_trabajo,
                                                    const std::string& uuid, const std::string& /*modulo*/,
                                                    const std::string& estatusActual,
                                                    const std::string& /*observaciones_bitacora*/) {
    logged("TdmSFacturasCxC.cancelarFacturaGlobal33", usuario_id, "Error en TdmSFacturasCxC.cancelarFacturaGlobal33. ",
           [&] {
        if (completaCancelacion(empresa_id, kCancelacionGlobal, factura_id, uuid)) return;
        completaPorGuardar(empresa_id);
        const std::string host = obtenerParametro(empresa_id, "HTFAC");
        if (trim(host).empty()) throw Error(kSinHost);
        // The favourite PAC and its series are checked here so that a missing setting is refused
        // before a note exists. The document itself reads the series again when it is built.
        int favorito = ObtenerPacFavorito(empresa_id);
        if (favorito == 0) throw Error("No se ha establecido el pac favorito");
        if (trim(seriefavxproc(empresa_id, favorito, "CAN_FACGLO")).empty())
            throw Error("No se ha establecido la serie favorita de la cancelación de factura global");

        std::string documento;
        // The callback ignores the note's id, because the gateway document is built from the
        // stored invoice and its lines. It runs under the row lock, so they cannot be cancelled
        // meanwhile.
        timbres::PorGuardar t = primeraFaseCancelacionGlobal(
            factura_id, empresa_id, usuario_id, psucursal_equivalencia, fecha_trabajo, uuid, estatusActual, [&](int) {
                documento = obtenerFacturaGlobal33XCancelar(empresa_id, factura_id, idAplicativo,
                                                            psucursal_equivalencia, uuid);
                return documento;
            });

        // Its refusals read without "(core)".
        timbraNotaGateway(t, host, documento, false);
    });
}

// The provider route. The first phase fills req from the stored invoice. After the commit the
// provider is called, its stamp is saved in the record, and terminaCancelacion applies it. A
// refusal goes through sinCancelar.
void TdmSFacturasCxC::cancelarFacturaGlobalDigifact33(int factura_id, int empresa_id, int usuario_id,
                                                      int /*idAplicativo*/, int psucursal_equivalencia,
                                                      const DateTime& fecha_trabajo, const std::string& uuid,
                                                      const std::string& /*modulo*/, const std::string& estatusActual,
                                                      const std::string& /*observaciones_bitacora*/) {
    logged("TdmSFacturasCxC.cancelarFacturaGlobalDigifact33", usuario_id,
           "Error en TdmSFacturasCxC.cancelarFacturaGlobal33. ", [&] {
        if (completaCancelacion(empresa_id, kCancelacionGlobal, factura_id, uuid)) return;
        completaPorGuardar(empresa_id);
        const std::string host = obtenerParametro(empresa_id, "HTFAC");
        if (trim(host).empty()) throw Error(kSinHost);
        // The series is looked up for PAC 2, the same id recorded with the stamp below.
        const std::string serie = seriefavxproc(empresa_id, 2, "CAN_FACGLO");
        if (trim(serie).empty())
            throw Error("No se ha establecido la serie favorita de la cancelación de factura global");

        services::CFDIRequest req;
        timbres::PorGuardar t = primeraFaseCancelacionGlobal(
            factura_id, empresa_id, usuario_id, psucursal_equivalencia, fecha_trabajo, uuid, estatusActual, [&](int) {
                const int ndpuf = decimalesNDPUF(obtenerParametro(empresa_id, "NDPUF"));
                // Read inside the first phase's transaction, after the row was locked and its
                // status and UUID were checked.
                db::Result h = db().query(R"(
                    select coalesce(cliente_id, 0), coalesce(cliente_sucursal_id, 0), coalesce(forma_pago_id, 0),
                           coalesce(subtotal, 0), coalesce(importe, 0), coalesce(lugar_expedicion, '')
                      from facturas_globales where empresa_id = $1 and factura_global_id = $2 and uuid = $3)",
                                          empresa_id, factura_id, uuid);
                // The unit price is recomputed from the stored line amount and quantity, with the
                // decimals NDPUF has now.
                db::Result l = db().query(R"(
                    select coalesce(claveprodserv, ''), coalesce(claveunidadmedida, ''), coalesce(cantidad, 0)::float8,
                           coalesce(descripcion, ''), redondea_par(subtotal / cantidad, $3)::float8,
                           coalesce(subtotal, 0), coalesce(iva, 0)::float8, coalesce(porc_iva, 0)::float8,
                           coalesce(importe, 0)::float8
                      from facturas_globales_detalle where empresa_id = $1 and factura_global_id = $2
                     order by renglon)",
                                          empresa_id, factura_id, ndpuf);
                TInfoCliente receptor =
                    obtenerInfoClienteSucursal(empresa_id, h.get<int32_t>(0, 0), h.get<int32_t>(0, 1));
                // The note is an egreso (E) for the invoice's own subtotal and total. Its payment
                // method is fixed as PUE here, while the gateway document repeats the invoice's.
                services::DatosCFDI& d = datosProveedor(
                    req, obtenerInfoPAC(empresa_id, 0, true), serie, obtenerFormaPagoSAT(empresa_id, h.get<int32_t>(0, 2)),
                    h.cell(0, 3).asCurrency().toDouble(), h.cell(0, 4).asCurrency().toDouble(), "E", "PUE",
                    h.get<std::string>(0, 5));
                // Ties the note to the invoice being cancelled through its UUID.
                auto& rel = req.CFDIRelacion.emplace();
                rel.TipoRelacion = "01";
                rel.Relacionados.emplace().push_back({uuid});
                services::ReceptorCFDI& rc = req.ReceptorCFDI.emplace();
                receptorProveedor(rc, receptor);
                rc.UsoCfdi = "G02";
                auto& conceptos = req.ConceptosCFD.emplace().Conceptos.emplace();
                for (size_t i = 0; i < l.rowCount(); ++i) {
                    LineaCFDI linea;
                    linea.claveprodserv = l.get<std::string>(i, 0);
                    // The stored unit text is not in the query, so the unit key fills both fields.
                    linea.claveunidad = linea.unidad = l.get<std::string>(i, 1);
                    linea.cantidad = l.get<double>(i, 2);
                    linea.descripcion = l.get<std::string>(i, 3);
                    linea.valorUnitario = l.get<double>(i, 4);
                    linea.importe = l.cell(i, 5).asCurrency();
                    services::ConceptoCFDI k = conceptoProveedor(linea);
                    const double ivaLinea = l.get<double>(i, 6), porc = l.get<double>(i, 7);
                    services::ImpuestoTrasladado tr;
                    tr.TipoFactor = "Tasa";
                    tr.Impuesto = "002";
                    // With a rate the base is worked back from the VAT: 16.00 at 16 gives 16 /
                    // 0.16 = 100. Without one the base is the line's amount, and the rate and tax
                    // keep their initial values, so the line still carries a transfer. The gateway
                    // route sends none for a line without VAT.
                    if (porc > 0) {
                        tr.Base = ivaLinea / (porc / 100);
                        tr.Importe = ivaLinea;
                        tr.TasaOCuota = porc / 100;
                    } else {
                        tr.Base = l.get<double>(i, 8);
                    }
                    k.Traslados.emplace().push_back(tr);
                    conceptos.push_back(std::move(k));
                }
                return Json{{"serie", serie}, {"relacionado", uuid}, {"total", d.Total}}.dump();
            });

        // The provider, with no transaction open.
        services::CFDIResponse r;
        // Three failures are told apart: no answer at all, an answer marked as refused, and one
        // marked correct but lacking the XML or the UUID. The lines after them dereference both,
        // so sinCancelar must not return.
        try {
            r = services::GetDigiFactSoap(true, host, settings()).GeneraCFDIV33(req);
        } catch (const std::exception& x) {
            sinCancelar(t, x.what());
        }
        if (!r.CFDICorrecto)
            sinCancelar(t, r.CodigoError.value_or("") + "-" + r.ErrorCFDI.value_or(""));
        if (r.XMLCFDI.value_or("").empty() || r.UUID.value_or("").empty())
            sinCancelar(t, "El proveedor no devolvió el CFDI timbrado.");
        t.xml = *r.XMLCFDI;
        t.uuid = *r.UUID;
        t.pacId = 2;
        // Only the version is kept from the answer; aplicaCancelacionGlobal writes it in the
        // note's cfd_version.
        Json respuesta = {{"Version", r.Version.value_or("")}};
        Json datos = Json::parse(t.datos);
        // The answer is added to the copy in memory too, because terminaCancelacion receives t
        // directly. Without it the version would be looked for in the XML instead.
        datos["respuesta"] = respuesta;
        t.datos = datos.dump();
        // The stamp is saved in the record before the invoice is touched. If the next step fails,
        // a later call can finish from the record without asking the provider for a second note.
        timbres::timbrado(db(), t.id, t.xml, t.uuid, t.pacId, respuesta.dump());
        terminaCancelacion(t);
    });
}

// The gateway document of the egreso note that cancels a global invoice; each line at its own rate.
std::string TdmSFacturasCxC::obtenerFacturaGlobal33XCancelar(int empresa_id, int factura_id, int idAplicativo,
                                                             int psucursal_equivalencia, const std::string& uuid) {
    return prefixed("Error en TdmSFacturasCxC.obtenerFacturaGlobal33XCancelar. ", [&] {
        const int ndpuf = decimalesNDPUF(obtenerParametro(empresa_id, "NDPUF"));
        db::Result h = db().query(R"(
            select coalesce(cliente_id, 0), coalesce(observaciones, ''), coalesce(forma_pago_id, 0),
                   coalesce(subtotal, 0), coalesce(iva, 0), coalesce(importe, 0), coalesce(clavemetodopago, ''),
                   coalesce(lugar_expedicion, '')
              from facturas_globales where empresa_id = $1 and factura_global_id = $2 and uuid = $3)",
                                  empresa_id, factura_id, uuid);
        // The query filters by UUID as well as by id, so an invoice that exists with another UUID
        // also ends here.
        if (h.rowCount() == 0) throw Error("El UUID no corresponde a la factura.");
        // The columns have no aliases and lineaCFDI receives only the result and the row, so keep
        // their order.
        db::Result l = db().query(R"(
            select coalesce(subtotal, 0), coalesce(iva, 0), coalesce(porc_iva, 0)::float8,
                   coalesce(cantidad, 0)::float8, redondea_par(subtotal / cantidad, $3)::float8, coalesce(claveprodserv, ''),
                   coalesce(claveunidadmedida, ''), coalesce(descripcion, '')
              from facturas_globales_detalle where empresa_id = $1 and factura_global_id = $2 order by renglon)",
                                  empresa_id, factura_id, ndpuf);
        std::vector<LineaCFDI> lineas;
        for (size_t i = 0; i < l.rowCount(); ++i) {
            LineaCFDI k = lineaCFDI(l, i);
            // A line without VAT carries no transfer on this route.
            if (!(k.iva > Currency())) k.porc = -1;
            lineas.push_back(std::move(k));
        }
        const TInfoCliente cliente = obtenerInfoCliente(empresa_id, h.get<int32_t>(0, 0));
        const TInfoEmpresaFacturacion emisor = obtenerInfoEmpresaFacturacion(empresa_id);
        // Called with id 0, so the PAC is not chosen by the caller. The pac_id that comes back
        // goes into the document and also picks the series below.
        const TInfoPAC pac = obtenerInfoPAC(empresa_id, 0, true);

        TFactura33 f;
        auto& c = f.Comprobante;
        // The lines supply the rates and transfers, and the header its stored subtotal and VAT;
        // the last two amounts are zero for this note.
        impuestosGateway(c, lineas, h.cell(0, 3).asCurrency(), h.cell(0, 4).asCurrency(), Currency(), Currency());
        f.sucursal = psucursal_equivalencia;
        f.rfc = emisor.rfc;
        f.userid = pac.usuario;
        f.password = pac.password;
        f.idPac = pac.pac_id;
        f.email = reemplaza(cliente.correo_facturacion, ';', ',');
        f.idAplicativo = idAplicativo;
        f.observaciones = h.get<std::string>(0, 1);
        // Type E with the invoice's own payment method, form of payment and place of issue, under
        // the series set for CAN_FACGLO.
        comprobanteGateway(c, seriefavxproc(empresa_id, pac.pac_id, "CAN_FACGLO"),
                           obtenerFormaPagoSAT(empresa_id, h.get<int32_t>(0, 2)), h.cell(0, 3).asCurrency().toDouble(),
                           h.cell(0, 5).asCurrency().toDouble(), "E", h.get<std::string>(0, 6), h.get<std::string>(0, 7));
        c.cfdiRelacionados.cfdiRelacionado = {{uuid}};
        c.cfdiRelacionados.tipoRelacion = "01";
        c.Emisor = {emisor.rfc, emisor.nombre, emisor.regimen_fiscal};
        c.Receptor.rfc = kPublicoGeneral;
        c.Receptor.nombre = cliente.RazonSocial;
        c.Receptor.usoCFDI = "G02";
        return invoicing::getJSONFacturaGlobal33_(f);
    });
}

// Phase 3: the invoice and its lines cancelled, the log row, and the note's stamp; one transaction.
void TdmSFacturasCxC::aplicaCancelacionGlobal(const timbres::PorGuardar& t) {
    Json d = Json::parse(t.datos);
    const int factura = t.documento;
    db::Transaction tx(db());
    // The cancellation date is the working date saved in the first phase, not the day this runs.
    db().exec("update facturas_globales set fecha_cancelacion = $3, estatus = 'CAN' "
              "where factura_global_id = $1 and empresa_id = $2",
              factura, t.empresa, Date::parse(d["fecha"].get<std::string>()));
    db().exec("update facturas_globales_detalle set estatus = 'CAN' where factura_global_id = $1 and empresa_id = $2",
              factura, t.empresa);
    // The module is fixed as FPG; the routes do not pass on the caller's modulo or log remarks.
    organisation::registraBitacora(db(), {.empresa = t.empresa, .usuario = d["usuario"].get<int>(),
                                          .documento = factura, .modulo = "FPG",
                                          .estatusAnterior = d["estatusAnterior"].get<std::string>(),
                                          .estatusActual = "CAN",
                                          .observaciones = "CANCELACIÓN FACTURA " + std::to_string(factura)});
    // The legacy service cancels without a note. The provider gives the version in its answer; the
    // gateway's is read from the XML.
    if (d.contains("nota")) {
        const std::string version = d.contains("respuesta") ? d["respuesta"]["Version"].get<std::string>()
                                                            : leeInfoCFDI(t.xml).cfd_version;
        // Completes the note left in 'PEN' by the first phase: it receives the XML, the UUID and
        // the version, and becomes 'CAP'.
        db().exec("update notas_credito set cfd = $3, uuid = $4, cfd_version = $5, estatus = 'CAP' "
                  "where empresa_id = $1 and nota_credito_id = $2",
                  t.empresa, d["nota"].get<int>(), t.xml, t.uuid, version);
    }
    // Marked last and inside the transaction, so the record stops being pending only if all the
    // changes above are committed.
    timbres::almacenado(db(), t.id);
    tx.commit();
}

}  // namespace zf::invoicing
