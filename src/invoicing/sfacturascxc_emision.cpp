// TdmSFacturasCxC: customer invoice issue (generarFactura33) and its stamping-gateway route.
//
// Stamping runs in three phases (docs/invoicing.md): a short transaction writes the invoice pending,
// locks, checks and marks the covered documents and opens the stamping record; the gateway is called
// with no transaction open; a second transaction stores the stamp. A failed call undoes the first
// phase exactly; a failed store leaves the record stamped and not stored, for the next call to finish.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <optional>

#include "core/decimal.h"
#include "core/generalutils.h"
#include "core/wire.h"
#include "db/insert.h"
#include "invoicing/cifrasfactura.h"
#include "invoicing/clientescompartidos.h"
#include "invoicing/sfacturascxc.h"
#include "invoicing/timbres.h"
#include "organisation/bitacora.h"
#include "services/digifact.h"

namespace zf::invoicing {

using Json = nlohmann::json;

namespace {

// The previous status a covered document is logged with: by its origin, else its own.
std::string estatusPrevio(const Json& d) {
    // Blanks are trimmed at both ends, so " CAJA " gives "TRA". With nothing but blanks,
    // find_first_not_of returns npos and the first erase empties the string; npos + 1 then wraps
    // to 0 and the second erase has nothing left to remove.
    std::string origen = d.value("estatus_origen", "");
    origen.erase(0, origen.find_first_not_of(' '));
    origen.erase(origen.find_last_not_of(' ') + 1);
    if (origen == "CXC") return "CAP";
    if (origen == "CAJA") return "TRA";
    // The snapshot was taken before the document was marked, so this is the status it had then and
    // not the 'FAC' it has now. A null status is logged as an empty string.
    return d["estatus"].is_string() ? d["estatus"].get<std::string>() : "";
}

// The covered documents' values that marking them changes, and the last movement each had.
const char* const kPrevios = R"(
    select coalesce(jsonb_agg(jsonb_build_object(
               'documento_cxc_id', d.documento_cxc_id, 'empresa_id', d.empresa_id, 'folio', d.folio,
               'estatus_origen', d.estatus_origen, 'estatus', d.estatus, 'aplicable', d.aplicable,
               'facturable', d.facturable, 'fecha_cancelacion', d.fecha_cancelacion, 'tipo_movto', d.tipo_movto,
               'docto_actual', d.docto_actual, 'fecha_movto', d.fecha_movto, 'referencia_socio', d.referencia_socio,
               'movto', (select max(m.docto_movto_id) from documentos_movtos m
                          where m.documento_cxc_id = d.documento_cxc_id))
             order by d.documento_cxc_id), '[]'::jsonb)::text
      from documentos_cxc d where d.documento_cxc_id = any($1))";

// The header an invoice and an advance both write, as the client sent it, under the table's own key.
db::Insert encabezadoEmitido(std::string_view tabla, std::string_view llave, int id, int docId, const RowReader& p,
                             const EmisionFactura& e, const Date& fecha) {
    // The insert is only built here; the caller runs it with exec inside its phase 1 transaction.
    // The literals in uuid and cfd, and the client's serie and folio, stand until guardaFactura or
    // guardaAnticipo overwrites them with the stamp's values. The key and the document id come
    // from sequences the caller has already drawn, so the header can point to its receivable
    // document.
    db::Insert ins(tabla);
    ins.value(llave, id)
        .value("documento_cxc_id", docId)
        .value("fecha_captura", p.v("fecha_captura"), "date")
        .value("concepto", p.txt("concepto"))
        .value("cliente_id", p.ent("cliente_id"))
        .value("subtotal", p.dec("subtotal"))
        .value("iva", p.dec("iva"))
        .value("ret_iva", p.dec("ret_iva"))
        .value("ret_isr", p.dec("ret_isr"))
        .value("ret_ieps", p.dec("ret_ieps"))
        .value("importe", p.dec("importe"))
        .value("condicion_pago_id", p.ent("condicion_pago_id"))
        .value("empresa_id", e.empresa)
        .value("sucursal_id", p.ent("sucursal_id"))
        .value("estatus", p.txt("estatus"))
        .value("fecha_vencimiento", p.v("fecha_vencimiento"), "date")
        .value("cliente_sucursal_id", p.ent("cliente_sucursal_id"))
        .value("lista_metodos_pago_id", p.txt("lista_metodos_pago_id"))
        .value("numero_cuenta", p.txt("numero_cuenta"))
        .value("claveregimen", p.txt("claveregimen"))
        .value("claveuso", p.txt("claveuso"))
        .value("clavemetodopago", p.txt("clavemetodopago"))
        .value("lugar_expedicion", p.txt("lugar_expedicion"))
        .value("forma_pago_id", p.ent("forma_pago_id"))
        .value("dias_credito", p.ent("dias_credito"))
        .value("sucursal_equivalencia", p.ent("sucursal_equivalencia"))
        .value("serie", e.serie)
        .value("folio", p.ent("folio"))
        .value("observaciones", p.txt("observaciones"))
        .expr("tipo_electronico", "'TE'")
        .expr("serie_cfd", "'S_CFD'")
        .expr("folioe", "'FOLIO E'")
        .value("fecha", fecha)
        .expr("hora", "localtime")
        .expr("uuid", "'UUID'")
        .expr("cfd", "'CFD'")
        .expr("clavetipo_comprobante", "'I'");
    return ins;
}

// The provider's request of an issue: the lines with their transfers, no retentions, no document taxes;
// `resumen` is what it says, for the record's digest.
services::CFDIRequest solicitudProveedor(const EmisionFactura& e, const RowReader& p,
                                         const std::vector<std::string>& uuids, std::string& resumen) {
    services::CFDIRequest req;
    // datosProveedor creates the block inside req and returns a reference to it, so what is set on
    // d afterwards, such as MensajePDF, lands in the request itself.
    services::DatosCFDI& d = datosProveedor(req, e.pac, e.serie, e.formaPago, p.dec("subtotal").toDouble(),
                                            p.dec("importe").toDouble(), "I", p.txt("metodo_pago"),
                                            e.emisor.lugar_expedicion);
    if (!e.mensajePDF.empty()) d.MensajePDF = e.mensajePDF;
    services::ReceptorCFDI& rc = req.ReceptorCFDI.emplace();
    receptorProveedor(rc, e.cliente);
    rc.UsoCfdi = p.txt("_uso_cfdi");
    auto& conceptos = req.ConceptosCFD.emplace().Conceptos.emplace();
    Json lineas = Json::array();
    for (const auto& l : e.lineas) {
        services::ConceptoCFDI k = conceptoProveedor(l);
        services::ImpuestoTrasladado t;
        t.Impuesto = "002";
        t.TipoFactor = "Tasa";
        // The base is worked back from the line's VAT: 16.00 at a rate of 16 gives 16.00 * 100 /
        // 16 = 100.00. The provider takes the rate as a fraction, 0.16, while impuestosGateway
        // sends the percentage, 16. A zero-rated line declares its whole amount as base and sets
        // neither rate nor tax; a negative rate adds no transfer at all.
        if (l.porc > 0) {
            t.Base = l.iva.toDouble() * 100 / l.porc;
            t.TasaOCuota = l.porc / 100;
            t.Importe = l.iva.toDouble();
            k.Traslados.emplace().push_back(t);
        } else if (l.porc == 0) {
            t.Base = l.importe.toDouble();
            k.Traslados.emplace().push_back(t);
        }
        lineas.push_back({l.claveprodserv, l.cantidad, l.importe.toString(), l.iva.toString(), l.porc});
        conceptos.push_back(std::move(k));
    }
    // With no UUIDs the relation block is left unset instead of being sent empty.
    if (!uuids.empty()) {
        auto& rel = req.CFDIRelacion.emplace();
        rel.TipoRelacion = "07";
        auto& lista = rel.Relacionados.emplace();
        for (const auto& u : uuids) lista.push_back({u});
    }
    // The RFC can be dereferenced because receptorProveedor sets it in both of its branches. The
    // request's date comes from the clock and is not part of this text, so issuing the same data
    // again gives the same summary; the provider's credentials are not in it either.
    resumen = Json{{"serie", e.serie}, {"receptor", *rc.RFC}, {"total", p.dec("importe").toString()},
                   {"lineas", lineas}, {"relacionados", uuids}, {"mensaje", e.mensajePDF}}
                  .dump();
    return req;
}

}  // namespace

// Parses the NDPUF parameter, the number of decimals for unit prices, and accepts nothing but a
// whole number in range. "4" gives 4; "4.5" stops at the point, so fin is 1 of 3 characters and it
// is refused; "21" is out of range; an empty text makes stoi throw. All of these fall through to
// the one error below.
int decimalesNDPUF(const std::string& t) {
    try {
        size_t fin = 0;
        int n = std::stoi(t, &fin);
        if (fin == t.size() && n >= -20 && n <= 20) return n;
    } catch (const std::exception&) {
    }
    throw Error("El parámetro NDPUF '" + t + "' no es un número entero de -20 a 20.");
}

// Same approach as decimalesNDPUF: stod must consume the whole text, so "16%" is refused because
// parsing stops at the percent sign. The value is returned as written, without scaling.
// primeraFase calls it just for the error, to stop before any write when the parameter is
// unusable.
double numeroIVA(const std::string& t) {
    try {
        size_t fin = 0;
        double v = std::stod(t, &fin);
        if (fin == t.size()) return v;
    } catch (const std::exception&) {
    }
    throw Error("El parámetro IVA '" + t + "' no es un número.");
}

// Works on its own copy and replaces every occurrence. The callers use it for the separator
// between several e-mail recipients, which differs by route: "a;b" becomes "a:b" for the provider
// and "a,b" for the gateway.
std::string reemplaza(std::string s, char de, char a) {
    std::replace(s.begin(), s.end(), de, a);
    return s;
}

// The stamp's values as the provider's answer gives them; a folio that is no integer raises.
Sello sello(const std::string& respuesta) {
    // A key that is missing or not a string makes get throw, as does text that is not JSON.
    // guardaFactura and guardaAnticipo call this before their first update, so a bad answer stops
    // the store with nothing changed.
    Json r = Json::parse(respuesta);
    Sello x{r["Serie"].get<std::string>(), r["Folio"].get<std::string>(), r["UUID"].get<std::string>(),
            r["Version"].get<std::string>()};
    size_t fin = 0;
    try {
        x.folioEntero = std::stoi(x.folio, &fin);
    } catch (const std::exception&) {
        fin = 0;
    }
    // The folio is kept both as text and as a number: "0045" gives folioEntero 45 and leaves folio
    // as "0045". "12A" is refused because parsing ends at 2 of 3 characters. The test for empty is
    // needed, since for "" stoi throws, fin becomes 0 and would equal the size.
    if (x.folio.empty() || fin != x.folio.size()) throw Error("El folio '" + x.folio + "' no es un número entero.");
    return x;
}

// Fills the header fields of the gateway's document. The issuer, the receiver, the lines and the
// taxes are set by the caller and by impuestosGateway, which write to other members, so the order
// among them does not matter.
void comprobanteGateway(TFactura33Comprobante& c, const std::string& serie, const std::string& formaPago,
                        double subtotal, double total, const std::string& tipo, const std::string& metodoPago,
                        const std::string& lugar) {
    c.version = "3.3";
    c.serie = serie;
    // The folio the client sent is not passed on; the definitive one is read back from the stamped
    // XML in guardaFactura.
    c.folio = "0";
    c.formaPago = formaPago;
    c.subTotal = subtotal;
    c.total = total;
    c.moneda = "MXN";
    c.tipoCambio = 1;
    c.tipoDeComprobante = tipo;
    c.metodoPago = metodoPago;
    c.lugarExpedicion = lugar;
    // Nineteen characters are the length of a date and time down to the second, so any fraction is
    // cut off.
    c.fecha = DateTime::now().toString().substr(0, 19);
}

// The provider's counterpart of comprobanteGateway, with the credentials added. The reference
// returned points into req and is valid for as long as req keeps this block; emplace discards one
// that was already there.
services::DatosCFDI& datosProveedor(services::CFDIRequest& req, const TInfoPAC& pac, const std::string& serie,
                                    const std::string& formaPago, double subtotal, double total,
                                    const std::string& tipo, const std::string& metodoPago, const std::string& lugar) {
    req.Usuario = pac.usuario;
    req.Contrasena = pac.password;
    services::DatosCFDI& d = req.DatosCFDI.emplace();
    d.Serie = serie;
    DateTime ahora = DateTime::now();
    // The fraction of a second is cleared so that the date goes out in whole seconds, as on the
    // gateway route.
    ahora.micro = 0;
    d.Fecha = ahora;
    d.FormadePago = formaPago;
    d.Subtotal = subtotal;
    d.Total = total;
    d.Descuento = 0;
    d.Moneda = "MXN";
    d.TipoCambio = 1;
    d.TipodeComprobante = tipo;
    d.MetodoPago = metodoPago;
    d.LugarDeExpedicion = lugar;
    return d;
}

// Builds a line without its taxes; impuestosGateway adds the transfers and retentions. The SAT
// product key also serves as the identification number, as there is no separate article code in
// LineaCFDI. The amount is the one before VAT.
TFactura33Concepto conceptoGateway(const LineaCFDI& l) {
    TFactura33Concepto k;
    k.claveProdServ = k.noIdentificacion = l.claveprodserv;
    k.cantidad = l.cantidad;
    k.claveUnidad = l.claveunidad;
    k.unidad = l.unidad;
    k.descripcion = l.descripcion;
    k.valorUnitario = l.valorUnitario;
    k.importe = l.importe.toDouble();
    return k;
}

// The provider's counterpart of conceptoGateway. The transfers are left unset for the caller,
// because solicitudProveedor decides by the line's rate whether there is one.
services::ConceptoCFDI conceptoProveedor(const LineaCFDI& l) {
    services::ConceptoCFDI k;
    k.ClaveProdServ = k.NoIdentificacion = l.claveprodserv;
    k.Cantidad = l.cantidad;
    k.claveUnidad = l.claveunidad;
    k.Unidad = l.unidad;
    k.Descripcion = l.descripcion;
    k.ValorUnitario = l.valorUnitario;
    k.Importe = l.importe.toDouble();
    k.Descuento = 0;
    return k;
}

// A foreign customer goes out under the generic RFC for foreigners, identified by the tax
// registration number and country instead; a domestic one carries its own RFC and leaves those two
// fields unset. Both branches must set the RFC, since solicitudProveedor dereferences it.
void receptorProveedor(services::ReceptorCFDI& rc, const TInfoCliente& c) {
    if (c.Extranjero) {
        rc.RFC = "XEXX010101000";
        rc.NumRegIdTrib = c.NumRegIdTrib;
        rc.ResidenciaFiscal = c.ClavePais;
    } else {
        rc.RFC = c.RFC;
    }
    rc.RazonSocial = c.RazonSocial;
    rc.Email = reemplaza(c.correo_facturacion_sucursal, ';', ':');
}

// Reads a line by column position, so the query that feeds it must select, in this order: amount
// before VAT, VAT, rate, quantity, unit price, product key, unit and description. Column 6 fills
// both the unit and its key. Moving a column there shifts values here, and between the numeric
// columns no error would show it.
LineaCFDI lineaCFDI(const db::Result& l, size_t i) {
    LineaCFDI k;
    k.importe = l.cell(i, 0).asCurrency();
    k.iva = l.cell(i, 1).asCurrency();
    k.porc = l.get<double>(i, 2);
    k.cantidad = l.get<double>(i, 3);
    k.valorUnitario = l.get<double>(i, 4);
    k.claveprodserv = l.get<std::string>(i, 5);
    k.unidad = k.claveunidad = l.get<std::string>(i, 6);
    k.descripcion = l.get<std::string>(i, 7);
    return k;
}

// Adds one concept per line with its taxes, then the header's tax summary. The concepts list must
// be empty on entry, because the retentions find a line's concept by the line's index.
void impuestosGateway(TFactura33Comprobante& c, const std::vector<LineaCFDI>& lineas, const Currency& subtotal,
                      const Currency& ivaTotal, const Currency& retIva, const Currency& retIsr) {
    // Keyed by rate and kept in ascending order; lines with the same rate share one sum. The sums
    // run in the currency's whole units and not in doubles, so adding many lines gathers no error.
    std::map<double, Currency> trasladosPorTasa;
    bool tasaCero = false;
    for (const auto& l : lineas) {
        TFactura33Concepto k = conceptoGateway(l);
        if (l.porc > 0) {
            // The base is derived from the VAT: 8.00 at 16 gives 8.00 * 100 / 16 = 50.00. The rate
            // goes as a percentage here.
            k.traslados.traslados.push_back({l.iva.toDouble() * 100 / l.porc, "002", "Tasa", l.porc, l.iva.toDouble()});
            trasladosPorTasa[l.porc] = Currency::fromUnits(trasladosPorTasa[l.porc].units() + l.iva.units());
        } else if (l.porc == 0) {
            k.traslados.traslados.push_back({l.importe.toDouble(), "002", "Tasa", 0, 0});
            tasaCero = true;
        }
        // Every line is pushed, even one with a negative rate and therefore no transfer. That
        // keeps concept i matched to lineas[i], which retiene depends on.
        c.Conceptos.concepto.push_back(std::move(k));
    }
    // Retentions at the header's own rate, the last line taking what rounding leaves.
    auto retiene = [&](const Currency& total, const char* impuesto) {
        // Nothing is declared when there is no retention, and the test on the subtotal also keeps
        // the division below away from zero.
        if (total <= Currency() || subtotal <= Currency()) return;
        // Example: 10.67 retained on 100.00 gives 0.1067. Lines of 33.33, 33.33 and 33.34 would
        // round to 3.56 each, 10.68 in all. The first two take 3.56 and the last takes the rest,
        // 10.67 - 7.12 = 3.55, so the lines add up to the header exactly.
        const Decimal tasa = Decimal::divide(total, subtotal, 6);
        const double porcentaje = (tasa * 100).toCurrency().toDouble();
        Decimal resto = Decimal(total).rounded(2);
        for (size_t i = 0; i < lineas.size(); ++i) {
            const Decimal base = Decimal(lineas[i].importe).rounded(2);
            const Decimal monto = i + 1 == lineas.size() ? resto : (tasa * base).rounded(2);
            resto -= monto;
            c.Conceptos.concepto[i].retenciones.retenciones.push_back(
                {lineas[i].importe.toDouble(), impuesto, "Tasa", porcentaje, monto.toCurrency().toDouble()});
        }
        // The header entry takes the retained total itself and not a sum of the lines; the two
        // agree because the last line absorbed the difference.
        c.Impuestos.retenciones.push_back({impuesto, "Tasa", porcentaje, total.toDouble()});
    };
    // The concepts must already be in place, as retiene writes into them. 002 is VAT and 001 is
    // income tax in the SAT catalogue.
    retiene(retIva, "002");
    retiene(retIsr, "001");
    if (ivaTotal > Currency()) {
        // With at most one positive rate the summary carries the header's VAT, so it matches the
        // invoice even if the lines' VAT adds up to a cent more or less. With several rates each
        // gets the sum of its own lines. The test for an empty map protects rbegin, which has no
        // element to give there.
        if (trasladosPorTasa.size() <= 1)
            c.Impuestos.traslados.push_back(
                {"002", "Tasa", trasladosPorTasa.empty() ? 0 : trasladosPorTasa.rbegin()->first, ivaTotal.toDouble()});
        else
            for (const auto& [tasa, monto] : trasladosPorTasa)
                c.Impuestos.traslados.push_back({"002", "Tasa", tasa, monto.toDouble()});
    }
    // A zero rate is declared apart from the positive ones, once however many lines have it, and
    // also when the invoice has no VAT at all.
    if (tasaCero) c.Impuestos.traslados.push_back({"002", "Tasa", 0, 0});
    c.Impuestos.totalImpuestosRetenidos = retIva.toDouble() + retIsr.toDouble();
    c.Impuestos.totalImpuestosTrasladados = ivaTotal.toDouble();
}

// Splits a delimited list whose items may be quoted. An empty text gives no items, while "a,,b"
// gives three, the middle one empty.
std::vector<std::string> separarCadena(const std::string& Cadena, char Delim) {
    std::vector<std::string> v;
    if (Cadena.empty()) return v;
    size_t i = 0, n = Cadena.size();
    for (;;) {
        std::string item;
        // An item that opens with a quote may contain the delimiter, and a doubled quote inside it
        // stands for one: "a,b",c gives a,b and c, and "x""y" gives x"y. Text between the closing
        // quote and the next delimiter is appended to the item. An unclosed quote runs to the end
        // of the text, delimiters included.
        if (i < n && Cadena[i] == '"') {
            for (++i; i < n; ++i) {
                if (Cadena[i] != '"') {
                    item += Cadena[i];
                } else if (i + 1 < n && Cadena[i + 1] == '"') {
                    item += '"';
                    ++i;
                } else {
                    ++i;
                    break;
                }
            }
        }
        while (i < n && Cadena[i] != Delim) item += Cadena[i++];
        v.push_back(std::move(item));
        if (i >= n) break;
        // A delimiter in last place means one more, empty item: "a," gives "a" and "". Without
        // this test the loop would go round again with i equal to n; it adds the item and stops
        // here.
        if (++i == n) {
            v.emplace_back();
            break;
        }
    }
    return v;
}

// Chooses the route by the company's PACFC parameter. The result is inverted from what one may
// expect: false means that the invoice was issued, true that a covered document can no longer be
// invoiced and nothing was written. Other failures are raised under the prefix.
bool TdmSFacturasCxC::generarFactura33(const Bytes& renglones, const Bytes& strmDatosCFD, const Dataset& parametros,
                                       const DateTime& fechaTrabajo, const std::string& sUUIDs) {
    return prefixed("TdmSFacturasCxC.generarFactura33. Error: ", [&] {
        if (!parametros) throw Error("El conjunto de datos no tiene un renglón actual");
        RowReader p{*parametros, currentRow(*parametros), "parametros"};
        std::string ruta = obtenerParametro(p.ent("empresa_id"), "PACFC");
        // The related UUIDs are used by the DIGIFACT route alone; this one does not receive them.
        if (ruta == "COREJX") return generarFacturaCOREJX33(renglones, strmDatosCFD, parametros, fechaTrabajo);
        if (ruta == "DIGIFACT")
            return generarFacturaDIGIFACT33(renglones, strmDatosCFD, parametros, fechaTrabajo, sUUIDs);
        throw Error("No se ha configurado el PAC de facturación.\n\rReporte a sistemas.");
    });
}


// Phase 1 up to the request, in the caller's transaction; false when a covered document can no longer
// be invoiced. Everything it reads of the client is checked before its first write.
bool TdmSFacturasCxC::primeraFase(const DataSource& parametros, const Bytes& renglones, const DateTime& fechaTrabajo,
                                  EmisionFactura& e) {
    // The caller owns the transaction and must commit it. On false or an exception it has to leave
    // without committing, which drops the row locks and whatever was inserted.
    RowReader p{parametros, currentRow(parametros), "parametros"};
    const int empresa = e.empresa = p.ent("empresa_id");
    e.host = obtenerParametro(empresa, "HTFAC");
    if (e.host.empty()) throw Error("No se ha establecido el parámetro del Host de facturación");
    std::vector<int32_t> ids = parseIdList(p.txt("listaDocumentos"));
    // Sorted and without repeats: "5,3,5" becomes 3, 5. An empty list is refused here, before
    // anything is locked or written.
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    if (ids.empty()) throw Error("No se indicaron los documentos que ampara la factura.");
    TablePtr lineas = renglones.data.empty() ? std::make_shared<Table>() : tableFromStream(renglones.data);
    // The amounts the client sent are checked against the lines before the documents are locked,
    // so wrong figures are refused without holding up other users.
    revisaCifrasFactura(parametros, p.row, *lineas, fechaTrabajo);
    const int ndpuf = decimalesNDPUF(obtenerParametro(empresa, "NDPUF"));
    // The value is discarded; the call is there to raise if the parameter is not a number.
    numeroIVA(obtenerParametro(empresa, "IVA"));

    db::Result docs;
    std::string cubiertosPrevios;
    if (!revisaCubiertos(empresa, p.ent("sucursal_id"), p.ent("cliente_id"), ids, docs, cubiertosPrevios)) return false;
    // Taken before cubreDocumentos changes the documents. It is the sole source of their old
    // values for deshazFactura and for the statuses guardaFactura logs.
    Json previos = Json::parse(cubiertosPrevios);

    e.serie = p.txt("serie");
    const std::string folio = p.txt("folio");
    const Date fecha = fechaTrabajo.date();
    // The id is drawn before the insert because the header and the stamping record need it too.
    // PostgreSQL does not give sequence values back on rollback, so a refused invoice leaves a gap
    // in the ids.
    int docId = int(db::nextSequence(db(), "documentos_cxc_documento_cxc_id_seq"));
    int concepto = ObtenerConceptoFAC(empresa);
    // The invoice's own receivable, with its balance equal to the full amount. Its reference is
    // built from the client's values, so series A and folio 120 give FACA120; guardaFactura
    // rewrites it with the folio of the stamp.
    db::Insert("documentos_cxc")
        .value("documento_cxc_id", docId)
        .value("cliente_id", p.ent("cliente_id"))
        .value("empresa_id", empresa)
        .value("cliente_sucursal_id", p.ent("cliente_sucursal_id"))
        .value("fecha", fecha)
        .value("fecha_generacion", fecha)
        .value("fecha_movto", fecha)
        .expr("referencia", "'FAC' || {} || {}", e.serie, folio)
        .expr("descripcion", "'FACTURA'")
        .expr("descripcion_producto", "'FACTURA'")
        .value("concepto_credito_id", concepto)
        .expr("tipo", "'C'")
        .value("importe", p.dec("importe"))
        .value("saldo", p.dec("importe"))
        .expr("impresion", "false")
        .expr("estatus_origen", "'FAC'")
        .expr("interno", "true")
        .value("iva", p.dec("iva"))
        .value("subtotal", p.dec("subtotal"))
        .value("ieps", p.dec("ret_ieps"))
        .expr("cantidad", "1")
        .expr("estatus", "'CAP'")
        .expr("precio_unitario", "0")
        .expr("precio_unitario_siva", "0")
        .expr("porc_iva", "0")
        .expr("cuota_ieps", "0")
        .value("sucursal_sis", p.ent("sucursal_id"))
        .value("sucursal_id", p.ent("sucursal_id"))
        .expr("docto_actual", "'S'")
        .value("serie", e.serie)
        .value("folio", folio)
        .value("fecha_vencimiento", p.v("fecha_vencimiento"), "date")
        .expr("tipo_movto", "'FACAC'")
        .expr("facturable", "false")
        .expr("aplicable", "true")
        .expr("requiere_comp_fiscal", "true")
        .value("clavemetodopago", p.txt("clavemetodopago"))
        .expr("referencia_socio", "''")
        .exec(db());
    int facId = int(db::nextSequence(db(), "facturas_clientes_factura_id_seq"));
    encabezadoEmitido("facturas_clientes", "factura_cliente_id", facId, docId, p, e, fecha).exec(db());

    // The covered documents, marked; a later partner reference of a document wins.
    std::vector<std::string> docref = separarCadena(p.txt("lista_docref"), ',');
    std::string notas = cubreDocumentos(facId, docs, p.txt("estatus"), empresa, fecha, &docref);
    // For covered folios 101 and 102 this is " Notas (101,102)". The printed message is the
    // client's remarks followed by this text.
    e.notas = p.bol("detallanotas") ? " Notas (" + notas + ")" : "";
    e.mensajePDF = p.txt("observaciones") + e.notas;

    // Besides inserting the detail rows this fills e.lineas, from which both routes build their
    // request, so it has to run before them.
    insertaLineas(*lineas, "facturas_clientes_detalle", "factura_cliente_id", facId, p.txt("estatus"), ndpuf, e);

    e.cliente = obtenerInfoClienteSucursal(empresa, p.ent("cliente_id"), p.ent("cliente_sucursal_id"));
    e.emisor = obtenerInfoEmpresaFacturacion(empresa);
    e.pac = obtenerInfoPAC(empresa, p.ent("pac_id"), false);
    e.formaPago = obtenerFormaPagoSAT(empresa, p.ent("forma_pago_id"));

    // Phase 3 and the undo may run without the EmisionFactura of this call, phase 3 even in a
    // later call, so all they read travels in this text: the two row ids, the user, the capture
    // date, the notes and the documents' old values. A key renamed here must be renamed in
    // guardaFactura and deshazFactura, also with records already waiting in mind.
    Json datos = {{"factura", facId},
                  {"documento", docId},
                  {"serie", e.serie},
                  {"usuario", p.ent("usuario_id")},
                  {"fecha_captura", fechaCorta(p.v("fecha_captura").isNull() ? fecha : p.v("fecha_captura").asDate())},
                  {"observaciones", e.notas},
                  {"cubiertos", previos}};
    // The record's id is not known yet; the route sets it when it opens the record with
    // timbres::abre.
    e.t.empresa = empresa;
    e.t.documento = facId;
    e.t.tipo = "FAC";
    e.t.datos = datos.dump();
    return true;
}

// The covered documents of an invoice, locked in key order and checked: each of the company, or of a
// company of its group whose customer has the invoiced customer's RFC, and still invoiceable (false,
// nothing written, when one is not). `previos` gets what marking them changes, for undoing it.
bool TdmSFacturasCxC::revisaCubiertos(int empresa, int sucursal, int cliente, const std::vector<int32_t>& ids,
                                      db::Result& docs, std::string& previos) {
    // Taking the locks in key order keeps two invoices that share documents from each waiting for
    // the other. The lock names d because PostgreSQL refuses FOR UPDATE on the nullable side of an
    // outer join, which is where c and e stand.
    docs = db().query(R"(
        select d.documento_cxc_id, d.empresa_id, d.renglon, d.cantidad, d.descripcion, d.iva, d.importe,
               d.precio_unitario, d.subtotal, d.folio, c.rfc, e.grupo_empresa_id
          from documentos_cxc d
          left join clientes c on c.cliente_id = d.cliente_id and c.empresa_id = d.empresa_id
          left join empresas e on e.empresa_id = d.empresa_id
         where d.documento_cxc_id = any($1)
         order by d.documento_cxc_id
           for update of d)", ids);
    db::Result propio = db().query(R"(
        select e.grupo_empresa_id, c.rfc from empresas e
          left join clientes c on c.empresa_id = e.empresa_id and c.cliente_id = $2
         where e.empresa_id = $1)", empresa, cliente);
    // Empty when the company has no group. Two companies without a group must not count as
    // belonging to the same one.
    std::optional<int32_t> grupo;
    std::string rfc;
    if (propio.rowCount()) {
        if (!propio.isNull(0, 0)) grupo = propio.get<int32_t>(0, 0);
        rfc = propio.cell(0, 1).asString();
    }
    for (size_t i = 0; i < docs.rowCount(); ++i) {
        bool mismo = docs.get<int32_t>(i, "empresa_id") == empresa;
        // A document of another company passes when both the group and the customer's RFC match.
        // An empty RFC is ruled out first, since otherwise two customers without one would be
        // taken for the same.
        bool delGrupo = grupo && !docs.isNull(i, docs.columnIndex("grupo_empresa_id")) &&
            docs.get<int32_t>(i, "grupo_empresa_id") == *grupo && !rfc.empty() && docs.cell(i, "rfc").asString() == rfc;
        if (!mismo && !delGrupo)
            throw Error("El documento " + docs.cell(i, "documento_cxc_id").asString() +
                        " no pertenece a la empresa ni a su grupo.");
    }
    {
        // Any message from the status check means that the document cannot be invoiced now. It
        // runs after the rows are locked, so a document that passes cannot be changed by another
        // transaction before it is marked.
        auto cc = create<TdmClientesCompartidos>();
        for (size_t i = 0; i < docs.rowCount(); ++i)
            if (!cc->validarEstatusNDV(docs.get<int32_t>(i, "documento_cxc_id"), empresa, sucursal,
                                       cliente, -1, true, false)
                     .empty())
                return false;
    }
    // Read under the lock and before marking. The highest movement id of each document goes along,
    // so the undo can tell movements written afterwards from those that were there.
    previos = db().value<std::string>(kPrevios, ids);
    return true;
}

// A line of facturas_clientes_documentos per covered document, each marked invoiced on `fecha`; with
// `docref` a later partner reference of a document wins. Returns the documents' folios joined by ",".
std::string TdmSFacturasCxC::cubreDocumentos(int facId, const db::Result& docs, const std::string& estatus,
                                             int empresa, const Date& fecha, const std::vector<std::string>* docref) {
    std::string folios;
    for (size_t i = 0; i < docs.rowCount(); ++i) {
        std::string id = docs.cell(i, "documento_cxc_id").asString();
        // The document's figures are copied as they stand now, while the status and the company
        // are the invoice's, which may differ from the document's own company within a group.
        db::Insert("facturas_clientes_documentos")
            .value("factura_cliente_id", facId)
            .value("renglon", docs.cell(i, "renglon"))
            .value("documento_id", docs.cell(i, "documento_cxc_id"))
            .value("cantidad", docs.cell(i, "cantidad"))
            .value("descripcion", docs.cell(i, "descripcion"))
            .value("iva", docs.cell(i, "iva"))
            .value("importe", docs.cell(i, "importe"))
            .value("precio_unitario", docs.cell(i, "precio_unitario"))
            .value("subtotal", docs.cell(i, "subtotal"))
            .expr("tipo_producto", "''")
            .expr("unidad", "''")
            .expr("precio_unitario_iva", "0")
            .expr("importe_iva", "0")
            .expr("retencion_iva", "0")
            .value("estatus", estatus)
            .value("empresa_id", empresa)
            .exec(db());
        // Three cases: with no docref the value is null and the update's coalesce keeps the stored
        // reference; with docref and no entry for the document it is "" and clears the reference;
        // with an entry it is that reference.
        std::optional<std::string> referencia;
        if (docref) {
            referencia = "";
            for (const std::string& r : *docref) {
                // The split is at the first underscore, so a reference may contain more of them:
                // "15_A_7" is document 15 with reference "A_7". An item without an underscore is
                // ignored.
                size_t g = r.find('_');
                if (g != std::string::npos && r.substr(0, g) == id) referencia = r.substr(g + 1);
            }
        }
        // A column added to this update must also be added to kPrevios and to the restore in
        // deshazFactura, or a failed stamp would leave it changed.
        db().exec(R"(
            update documentos_cxc set aplicable = false, facturable = false, estatus = 'FAC',
                   fecha_cancelacion = $2, tipo_movto = 'FACTU', docto_actual = 'N', fecha_movto = $2,
                   referencia_socio = coalesce($3, referencia_socio)
             where documento_cxc_id = $1)", docs.cell(i, "documento_cxc_id"), fecha, referencia);
        folios += (i ? "," : "") + docs.cell(i, "folio").asString();
    }
    return folios;
}

// The lines of an issue into its detail table (`tabla`, keyed by `llave` = `id`), priced for the document.
void TdmSFacturasCxC::insertaLineas(const DataSource& lineas, const std::string& tabla, const std::string& llave,
                                    int id, const std::string& estatus, int ndpuf, EmisionFactura& e) {
    for (size_t i = 0; i < lineas.rowCount(); ++i) {
        RowReader l{lineas, i, "renglones"};
        // The lines of a CFD 3.2 invoice carry no SAT product and unit keys nor a VAT rate.
        const RowReader sat = l.opt();
        EmisionFactura::Linea k;
        // The amount before VAT goes to the subtotal column and to the CFDI line. The importe
        // column holds it with VAT: 100.00 and 16.00 are stored as 116.00.
        k.importe = l.dec("importe_siva");
        k.iva = l.dec("iva");
        db::Insert(tabla)
            .value(llave, id)
            .value("renglon", l.v("renglon"))
            .value("unidad", l.v("unidad"))
            .value("cantidad", l.v("cantidad"))
            .value("descripcion", l.v("descripcion"))
            .value("iva", k.iva)
            .value("ret_iva", l.dec("ret_iva"))
            .value("ret_isr", l.dec("ret_isr"))
            .value("ret_ieps", l.dec("ret_ieps"))
            .value("claveprodserv", sat.v("claveprodserv"))
            .value("claveunidadmedida", sat.v("claveunidadmedida"))
            .value("porc_iva", sat.v("porc_iva"))
            .value("tipo_producto", l.v("tipo"))
            .value("precio_unitario", l.v("pu"))
            .value("precio_unitario_iva", l.v("precio_unitario"))
            .value("subtotal", k.importe)
            .expr("importe", "{}::numeric + {}::numeric", k.iva, k.importe)
            .expr("importe_iva", "{}::numeric + {}::numeric", k.iva, k.importe)
            .expr("cfs", "'cfs'")
            .value("estatus", estatus)
            .value("empresa_id", e.empresa)
            .exec(db());
        k.porc = sat.dbl("porc_iva");
        k.cantidad = l.dbl("cantidad");
        k.claveprodserv = sat.txt("claveprodserv");
        k.claveunidad = sat.txt("claveunidadmedida");
        k.unidad = l.txt("unidad");
        k.descripcion = l.txt("descripcion");
        // The CFDI's unit price is derived again from the amount and the quantity, so that the two
        // agree with it; the table keeps the price the client sent. With 100.00 for 3 units and
        // ndpuf 4 it is 33.3333. The division is done in numeric by the database, not in doubles,
        // and a quantity of zero raises there, which abandons phase 1.
        k.valorUnitario = db().value<double>("select redondea_par($1::numeric / $2::numeric, $3)::float8", k.importe,
                                             l.v("cantidad"), ndpuf);
        e.lineas.push_back(std::move(k));
    }
}

// Phase 2 failed before a stamp: phase 1 is undone and the route's cause raised.
[[noreturn]] void TdmSFacturasCxC::sinTimbre(const timbres::PorGuardar& t, const std::string& causa) {
    // Phase 1 is already committed when this runs, so it takes a compensating transaction and not
    // a rollback. Each kind of document has its own undo, the customer invoice being the default.
    // If the undo fails too, the message carries both causes, as the pending document is then
    // still there. No path returns, and callers rely on it: the code after their call reads the
    // stamp.
    try {
        if (t.tipo == "ANT") deshazAnticipo(t);
        else if (t.tipo == kFacturaGlobal) deshazFacturaGlobal(t);
        else deshazFactura(t);
    } catch (const std::exception& e) {
        throw Error(causa + " No se pudo deshacer el documento pendiente: " + e.what());
    }
    throw Error(causa);
}

// Phase 3 for a stamp just received; a failure leaves the record to be completed later.
void TdmSFacturasCxC::terceraFase(const timbres::PorGuardar& t) {
    // The UUID goes into the message because the CFDI exists from here on; whoever reads the error
    // should not issue the invoice again.
    timbres::almacena(db(), [&] { guarda(t); },
                      "El CFDI " + t.uuid + " quedó timbrado y no se guardó; la siguiente factura de la empresa lo "
                      "guardará. ");
}

// The gateway route. It finishes earlier stamps, runs phase 1 and builds the document inside one
// transaction, commits, and then stamps. Returns true, with nothing committed, when a covered
// document can no longer be invoiced, and false once the invoice is issued and stored.
bool TdmSFacturasCxC::generarFacturaCOREJX33(const Bytes& renglones, const Bytes& /*strmDatosCFD*/,
                                             const Dataset& parametros, const DateTime& fechaTrabajo) {
    int usuario = 0;
    // The log's user only: the body refuses a dataset without the column, under the prefix.
    if (parametros && !parametros->empty()) usuario = RowReader{*parametros, 0}.opt().ent("usuario_id");
    return logged("TdmSFacturasCxC.generarFactura", usuario, "Error en TdmSFacturasCxC.generarFactura ", [&] {
        // This member outlives the call, so it is reset for each invoice; otherwise the addenda of
        // one would carry over to the next.
        blnAddendaFactura = false;
        if (!parametros) throw Error("El conjunto de datos no tiene un renglón actual");
        RowReader p{*parametros, currentRow(*parametros), "parametros"};
        usuario = p.ent("usuario_id");
        // Must come before the transaction below is opened: each store runs a transaction of its
        // own on the same connection, and a failed one is followed by a rollback.
        completaPorGuardar(p.ent("empresa_id"));

        db::Transaction tx(db());
        EmisionFactura e;
        if (!primeraFase(*parametros, renglones, fechaTrabajo, e)) return true;

        TFactura33 f;
        auto& c = f.Comprobante;
        const Currency subtotal = p.dec("subtotal");
        impuestosGateway(c, e.lineas, subtotal, p.dec("iva"), p.dec("ret_iva"), p.dec("ret_isr"));

        f.sucursal = p.ent("sucursal_equivalencia");
        f.rfc = e.emisor.rfc;
        f.userid = e.pac.usuario;
        f.password = e.pac.password;
        // The gateway separates recipients with a comma, the provider with a colon.
        f.email = reemplaza(e.cliente.correo_facturacion_sucursal, ';', ',');
        f.idPac = p.ent("pac_id");
        f.idAplicativo = p.ent("idaplicativo");
        f.observaciones = e.mensajePDF;
        c.Emisor = {e.emisor.rfc, e.emisor.nombre, e.emisor.regimen_fiscal};
        // Same rule as receptorProveedor, but here the country and the registration number are
        // copied for domestic customers as well, next to the flag that says which case it is.
        c.Receptor.rfc = e.cliente.Extranjero ? "XEXX010101000" : e.cliente.RFC;
        c.Receptor.nombre = e.cliente.RazonSocial;
        c.Receptor.usoCFDI = p.txt("_uso_cfdi");
        c.Receptor.Extranjero = e.cliente.Extranjero;
        c.Receptor.residenciaFiscal = e.cliente.ClavePais;
        c.Receptor.numRegIdTrib = e.cliente.NumRegIdTrib;
        // Found by the issuing company and the receiver's RFC as the client sent it. Without a row
        // the document goes out with no addenda and the partner references are not used.
        db::Result addenda = db().query("select numero_proveedor, operador from facturas_addendas_clientes "
                                        "where empresa_id = $1 and rfc_receptor = $2",
                                        e.empresa, p.txt("rfc_cliente_factura"));
        if (addenda.rowCount()) {
            blnAddendaFactura = true;
            c.Addenda.valor_proveedor = addenda.get<std::string>(0, 0);
            c.Addenda.valor_operador = addenda.get<std::string>(0, 1);
            c.Addenda.valor_vale = separarCadena(p.txt("lista_referencias_socio"), ',');
        }
        comprobanteGateway(c, e.serie, e.formaPago, subtotal.toDouble(), p.dec("importe").toDouble(), "I",
                           p.txt("metodo_pago"), e.emisor.lugar_expedicion);
        // The text is serialised once and used twice, for the stamping record and for the call, so
        // the record describes exactly what was sent.
        const std::string documento = getJSONFactura33_(f);
        // Opened in the transaction that writes the invoice, so either both exist or neither does.
        // The commit must come before the call: it releases the locks on the covered documents
        // while the gateway answers, and the undo expects to find committed rows.
        e.t.id = timbres::abre(db(), e.empresa, "FAC", e.t.documento, documento, e.t.datos);
        tx.commit();

        timbraGatewayFase(e, documento);
        return false;
    });
}

// Phases 2 and 3 through the gateway: the call with no transaction open, the stamp into the record as
// soon as it arrives, then the store.
void TdmSFacturasCxC::timbraGatewayFase(EmisionFactura& e, const std::string& documento) {
    RespuestaTimbrado r;
    // Covers the call and the reading of its answer. Either failing counts as no stamp, and phase
    // 1 is undone.
    try {
        r = leeRespuestaTimbrado(posteaGateway(settings(), e.host, "timbrarCFDI", documento));
    } catch (const std::exception& x) {
        sinTimbre(e.t, std::string("\r\n") + x.what());
    }
    // guarda works on this object and does not read the record again, so the stamp has to be
    // copied into it as well as recorded.
    e.t.xml = r.xml;
    e.t.uuid = r.uuid;
    e.t.pacId = r.idPac;
    // Outside the try on purpose: from here on a stamp exists, and an error must not lead to
    // sinTimbre, which would delete the invoice it belongs to.
    timbres::timbrado(db(), e.t.id, r.xml, r.uuid, r.idPac);
    terceraFase(e.t);
}

namespace {

// The CFDIs an invoice relates to: a count, a colon and that many UUIDs each followed by "|". A UUID
// without its "|" reads as empty; a count that is no integer raises before anything is written.
std::vector<std::string> relacionados(const std::string& sUUIDs) {
    // "2:AAA|BBB|" gives AAA and BBB, "2:AAA|BBB" gives AAA and an empty one, and "0:" gives none.
    // Without a colon the count is empty and is refused, so even an invoice with no relations
    // needs "0:".
    size_t dosPuntos = sUUIDs.find(':');
    std::string cuenta = dosPuntos == std::string::npos ? "" : sUUIDs.substr(0, dosPuntos);
    int n = 0;
    try {
        size_t fin = 0;
        n = std::stoi(cuenta, &fin);
        // A count with trailing text, such as "3x", is sent to the catch below, which replaces the
        // empty message with the one the caller sees.
        if (fin != cuenta.size()) throw Error("");
    } catch (const std::exception&) {
        throw Error("'" + cuenta + "' no es un valor entero válido");
    }
    std::vector<std::string> v;
    std::string resto = dosPuntos == std::string::npos ? "" : sUUIDs.substr(dosPuntos + 1);
    for (int i = 0; i < n; ++i) {
        size_t barra = resto.find('|');
        if (barra == std::string::npos) {
            v.emplace_back();
            continue;
        }
        v.push_back(resto.substr(0, barra));
        resto = resto.substr(barra + 1);
    }
    return v;
}

}  // namespace

// The provider route, with the same steps and results as generarFacturaCOREJX33, but the request
// is a structure and the record keeps a summary of it. The related UUIDs are parsed first, outside
// logged, so a malformed list is raised without an entry through it.
bool TdmSFacturasCxC::generarFacturaDIGIFACT33(const Bytes& renglones, const Bytes& /*strmDatosCFD*/,
                                               const Dataset& parametros, const DateTime& fechaTrabajo,
                                               const std::string& sUUIDs) {
    std::vector<std::string> uuids = relacionados(sUUIDs);
    int usuario = 0;
    // The log's user only: the body refuses a dataset without the column, under the prefix.
    if (parametros && !parametros->empty()) usuario = RowReader{*parametros, 0}.opt().ent("usuario_id");
    return logged("TdmSFacturasCxC.generarFacturaDIGIFACT33", usuario,
                  "Error en TdmSFacturasCxC.generarFacturaDIGIFACT33 ", [&] {
        if (!parametros) throw Error("El conjunto de datos no tiene un renglón actual");
        RowReader p{*parametros, currentRow(*parametros), "parametros"};
        usuario = p.ent("usuario_id");
        // Before the transaction, as the stores it runs open their own.
        completaPorGuardar(p.ent("empresa_id"));

        db::Transaction tx(db());
        EmisionFactura e;
        if (!primeraFase(*parametros, renglones, fechaTrabajo, e)) return true;

        std::string solicitud;
        // Built inside the transaction, so an error while building it also drops phase 1 without
        // the need of an undo.
        services::CFDIRequest req = solicitudProveedor(e, p, uuids, solicitud);
        e.t.id = timbres::abre(db(), e.empresa, e.t.tipo, e.t.documento, solicitud, e.t.datos);
        tx.commit();

        timbraProveedor(e, req);
        return false;
    });
}

// Phases 2 and 3 through the provider: the call with no transaction open, the stamp into the record as
// soon as it arrives (with the answer's folio, series and version), then the store.
void TdmSFacturasCxC::timbraProveedor(EmisionFactura& e, const services::CFDIRequest& req, const char* separador) {
    // There are three ways to fail: the call throws, the provider reports an error, or it reports
    // success without the XML or the UUID. Each goes to sinTimbre, which does not return, so both
    // values are present when they are dereferenced below.
    services::CFDIResponse r;
    try {
        r = services::GetDigiFactSoap(true, e.host, settings()).GeneraCFDIV33(req);
    } catch (const std::exception& x) {
        sinTimbre(e.t, x.what());
    }
    if (!r.CFDICorrecto) sinTimbre(e.t, r.CodigoError.value_or("") + separador + r.ErrorCFDI.value_or(""));
    if (r.XMLCFDI.value_or("").empty() || r.UUID.value_or("").empty())
        sinTimbre(e.t, "El proveedor no devolvió el CFDI timbrado.");
    e.t.xml = *r.XMLCFDI;
    e.t.uuid = *r.UUID;
    e.t.pacId = e.pac.pac_id;
    // Missing values are written as empty strings, so that every key sello reads is there.
    Json respuesta = {{"UUID", *r.UUID}, {"Folio", r.Folio.value_or("")}, {"Serie", r.Serie.value_or("")},
                      {"Version", r.Version.value_or("")}};
    Json datos = Json::parse(e.t.datos);
    // The key "respuesta" is what tells guardaFactura to use the provider's values instead of
    // reading the XML. It is added to the copy in memory for the store that follows at once, and
    // the record receives the answer as a separate argument.
    datos["respuesta"] = respuesta;
    e.t.datos = datos.dump();
    // As on the gateway route this is outside the try: once there is a stamp, an error may no
    // longer undo the invoice.
    timbres::timbrado(db(), e.t.id, e.t.xml, e.t.uuid, e.t.pacId, respuesta.dump());
    terceraFase(e.t);
}

// Undoes phase 1 exactly: the covered documents get their previous values (and lose the movements
// marking them wrote), and the invoice's rows and its record go.
void TdmSFacturasCxC::deshazFactura(const timbres::PorGuardar& t) {
    Json d = Json::parse(t.datos);
    std::string cubiertos = d["cubiertos"].dump();
    db::Transaction tx(db());
    // The ->> operator turns a JSON null into an SQL null, so columns that were null before
    // marking become null again and not the text "null".
    db().exec(R"(
        update documentos_cxc d
           set aplicable = (j->>'aplicable')::boolean, facturable = (j->>'facturable')::boolean,
               estatus = j->>'estatus', fecha_cancelacion = (j->>'fecha_cancelacion')::date,
               tipo_movto = j->>'tipo_movto', docto_actual = j->>'docto_actual',
               fecha_movto = (j->>'fecha_movto')::date, referencia_socio = j->>'referencia_socio'
          from jsonb_array_elements($1::jsonb) j
         where d.documento_cxc_id = (j->>'documento_cxc_id')::integer)", cubiertos);
    // With movto 40 before marking, 41 and later go; a document that had no movement has null
    // there, read as 0, and loses all of them. It follows the update so that any movement the
    // restoring itself writes is removed too.
    db().exec(R"(
        delete from documentos_movtos m using jsonb_array_elements($1::jsonb) j
         where m.documento_cxc_id = (j->>'documento_cxc_id')::integer
           and m.docto_movto_id > coalesce((j->>'movto')::integer, 0))", cubiertos);
    int factura = d["factura"].get<int>();
    // The detail and document rows go before the header they hang from, and the header before the
    // receivable document it points to. The record is discarded in the same transaction, so a
    // failure here leaves both the invoice and the record that describes it.
    db().exec("delete from facturas_clientes_detalle where factura_cliente_id = $1", factura);
    db().exec("delete from facturas_clientes_documentos where factura_cliente_id = $1", factura);
    db().exec("delete from facturas_clientes where factura_cliente_id = $1", factura);
    db().exec("delete from documentos_cxc where documento_cxc_id = $1", d["documento"].get<int>());
    timbres::descarta(db(), t.id);
    tx.commit();
}

// Phase 3: the stamp on the invoice and its receivable document, and the action log.
void TdmSFacturasCxC::guardaFactura(const timbres::PorGuardar& t) {
    Json d = Json::parse(t.datos);
    db::Transaction tx(db());
    // The gateway's stamp is read from its XML; the provider's values come in its answer, as they came.
    std::string serie = d["serie"].get<std::string>(), folio, uuid, version, serieFactura;
    int folioFactura = 0;
    if (d.contains("respuesta")) {
        Sello x = sello(d["respuesta"].dump());
        serie = serieFactura = x.serie;
        folio = x.folio;
        uuid = x.uuid;
        version = x.version;
        // The header stores the number and the reference keeps the text: a folio "0045" in series
        // A is saved as 45 and gives the reference FACA0045.
        folioFactura = x.folioEntero;
    } else {
        TInfoCFDI info = leeInfoCFDI(t.xml);
        folio = std::to_string(info.folio);
        folioFactura = info.folio;
        uuid = info.uuid;
        version = info.cfd_version;
        serieFactura = info.serie;
    }
    const int usuario = d["usuario"].get<int>(), documento = d["documento"].get<int>();
    db().exec(R"(
        update facturas_clientes set cfd = $3, observaciones = $4, uuid = $5, folio = $6, cfd_version = $7, pac_id = $8,
               serie = $9
         where empresa_id = $1 and factura_cliente_id = $2)",
              t.empresa, d["factura"].get<int>(), t.xml, d["observaciones"].get<std::string>(), uuid, folioFactura,
              version, t.pacId, serieFactura);
    db().exec("update documentos_cxc set referencia = 'FAC' || $3 || $4, uuid = $5, version_xml = $6 "
              "where empresa_id = $1 and documento_cxc_id = $2",
              t.empresa, documento, serie, folio, uuid, version);
    const std::string factura = "FACTURA " + serie + folio;
    organisation::registraBitacora(db(), {.empresa = t.empresa, .usuario = usuario, .documento = documento,
                                          .modulo = "CXC", .estatusAnterior = "", .estatusActual = "CAP",
                                          .observaciones = factura});
    // Each covered document is logged under its own company, which in a group may not be the
    // issuer, and with the status it had before phase 1 marked it.
    for (const Json& c : d["cubiertos"])
        organisation::registraBitacora(
            db(), {.empresa = c["empresa_id"].get<int>(), .usuario = usuario,
                   .documento = c["documento_cxc_id"].get<int>(), .modulo = "CXC", .estatusAnterior = estatusPrevio(c),
                   .estatusActual = "FAC",
                   .observaciones = factura + ", FECHA FACTURA " + d["fecha_captura"].get<std::string>()});
    // In the same transaction as the updates and the log. If any step fails none of it stays, the
    // record is still waiting, and completaPorGuardar can repeat the whole store without duplicate
    // log entries.
    timbres::almacenado(db(), t.id);
    tx.commit();
}

void TdmSFacturasCxC::guarda(const timbres::PorGuardar& t) {
    // The single entry to phase 3, for a stamp just received and for one left from an earlier
    // call. A kind without a branch here passes without an error and without being marked as
    // stored. The functions for FAC and ANT open and commit their own transaction, so the caller
    // must not have one open.
    if (t.tipo == "ANT") guardaAnticipo(t);
    else if (t.tipo == kFacturaGlobal) guardaFacturaGlobal(t);
    else if (t.tipo == kCancelacionGlobal) aplicaCancelacionGlobal(t);
    else if (t.tipo == "CAN") aplicaCancelacion(t);
    else if (t.tipo == "CCP") guardaCancelacionPago(t);
    else if (t.tipo == "FAC") guardaFactura(t);
    // Other kinds (general invoices, payment receipts) belong to the modules that stamped them.
}

// A repeat of a request whose document got its key in phase 1 and whose stamp was not stored: the stamp
// is stored and the call answers as the first would have, with no second stamp.
bool TdmSFacturasCxC::completaRepetida(int empresa, const std::string& tipo, const std::string& solicitud) {
    // The match is by company, kind and request text, so the text must be built the same way as
    // when the record was opened. True tells the caller that the work is finished. If the store
    // fails again, terceraFase raises and the caller does not go on to stamp.
    std::optional<timbres::PorGuardar> t = timbres::repetida(db(), empresa, tipo, solicitud);
    if (!t) return false;
    terceraFase(*t);
    return true;
}

// Documents an earlier call stamped and could not store; one that fails again waits for the next call.
void TdmSFacturasCxC::completaPorGuardar(int empresa) {
    for (const timbres::PorGuardar& t : timbres::porGuardar(db(), empresa)) {
        try {
            guarda(t);
        } catch (const std::exception&) {
            // The error is dropped so that one document that cannot be stored does not block the
            // company's new invoices. The rollback is needed because PostgreSQL rejects further
            // statements on a connection whose transaction has failed, and the next record uses
            // the same one.
            db().rollback();
        }
    }
}

// Advance-payment invoices: an ingreso CFDI through the provider and the customer's receivable credit.
bool TdmSFacturasCxC::generarAnticipo33(const Bytes& renglones, const Bytes& strmDatosCFD, const Dataset& parametros,
                                        const DateTime& fechaTrabajo) {
    return prefixed("TdmSFacturasCxC.generarAnticipo33. Error: ", [&] {
        if (!parametros) throw Error("El conjunto de datos no tiene un renglón actual");
        RowReader p{*parametros, currentRow(*parametros), "parametros"};
        std::string ruta = obtenerParametro(p.ent("empresa_id"), "PACFC");
        // Advances have one route. A company set to COREJX gets its own message, to tell it apart
        // from a company with no provider configured.
        if (ruta == "DIGIFACT") return generarAnticipoDIGIFACT33(renglones, strmDatosCFD, parametros, fechaTrabajo);
        if (ruta == "COREJX") throw Error("La ruta COREJX no emite facturas de anticipo.");
        throw Error("No se ha configurado el PAC de facturación.\n\rReporte a sistemas.");
    });
}

// Same three phases as an invoice, but no documents are covered: nothing is locked or marked, and
// undoing it only means deleting rows. It also recognises a repeated request, and returns false
// both for that and for a new advance.
bool TdmSFacturasCxC::generarAnticipoDIGIFACT33(const Bytes& renglones, const Bytes& /*strmDatosCFD*/,
                                                const Dataset& parametros, const DateTime& fechaTrabajo) {
    int usuario = 0;
    // The log's user only: the body refuses a dataset without the column, under the prefix.
    if (parametros && !parametros->empty()) usuario = RowReader{*parametros, 0}.opt().ent("usuario_id");
    return logged("TdmSFacturasCxC.generarAnticipoDIGIFACT33", usuario,
                  "Error en TdmSFacturasCxC.generarAnticipoDIGIFACT33 ", [&] {
        if (!parametros) throw Error("El conjunto de datos no tiene un renglón actual");
        RowReader p{*parametros, currentRow(*parametros), "parametros"};
        usuario = p.ent("usuario_id");
        revisaCifrasFactura(*parametros, p.row,
                            *(renglones.data.empty() ? std::make_shared<Table>() : tableFromStream(renglones.data)),
                            fechaTrabajo);
        EmisionFactura e;
        const int empresa = e.empresa = p.ent("empresa_id");
        // Built from the call's own arguments, before any id is drawn, so a client that sends the
        // same request again produces the same text.
        const std::string pedido = timbres::solicitud(renglones, parametros, fechaTrabajo);
        // Must come before completaPorGuardar. That call would store the waiting advance, the
        // repeat would then no longer be recognised, and a second CFDI would be stamped for the
        // same payment.
        if (completaRepetida(empresa, "ANT", pedido)) return false;
        completaPorGuardar(empresa);
        e.host = obtenerParametro(empresa, "HTFAC");
        if (e.host.empty()) throw Error("No se ha establecido el parámetro del Host de facturación");
        TablePtr lineas = renglones.data.empty() ? std::make_shared<Table>() : tableFromStream(renglones.data);
        const int ndpuf = decimalesNDPUF(obtenerParametro(empresa, "NDPUF"));

        // Phase 1.
        db::Transaction tx(db());
        e.serie = p.txt("serie");
        const std::string folio = std::to_string(p.ent("folio"));
        const Date fecha = fechaTrabajo.date();
        int docId = int(db::nextSequence(db(), "documentos_cxc_documento_cxc_id_seq"));
        int concepto = ObtenerConceptoANT(empresa);
        // The advance's credit, told from an invoice's receivable by type 'A' instead of 'C' and
        // by origin 'CXC'. Its reference holds the client's folio until guardaAnticipo replaces it
        // with the provider's.
        db::Insert("documentos_cxc")
            .value("documento_cxc_id", docId)
            .value("cliente_id", p.ent("cliente_id"))
            .value("empresa_id", empresa)
            .value("cliente_sucursal_id", p.ent("cliente_sucursal_id"))
            .value("serie", e.serie, "text")
            .value("folio", folio, "text")
            .value("fecha_vencimiento", p.v("fecha_vencimiento"), "date")
            .value("clavemetodopago", p.txt("clavemetodopago"))
            .value("claveprodserv", p.txt("claveprodserv"))
            .value("claveunidadmedida", p.txt("claveunidadmedida"))
            .value("iva", p.dec("iva"))
            .value("subtotal", p.dec("subtotal"))
            .value("fecha", fecha)
            .value("fecha_generacion", fecha)
            .value("fecha_movto", fecha)
            .expr("referencia", "'ANT' || {}::text || {}::text", e.serie, folio)
            .expr("descripcion", "'ANTICIPO'")
            .expr("descripcion_producto", "'ANTICIPO'")
            .value("concepto_credito_id", concepto)
            .expr("tipo", "'A'")
            .expr("estatus", "'CAP'")
            .expr("tipo_movto", "'DOCCP'")
            .expr("estatus_origen", "'CXC'")
            .expr("docto_actual", "'S'")
            .value("importe", p.dec("importe"))
            .value("saldo", p.dec("importe"))
            .value("ieps", p.dec("ret_ieps"))
            .expr("cantidad", "1")
            .expr("precio_unitario", "0")
            .expr("precio_unitario_siva", "0")
            .expr("porc_iva", "0")
            .expr("cuota_ieps", "0")
            .expr("impresion", "false")
            .expr("interno", "true")
            .expr("facturable", "false")
            .expr("aplicable", "true")
            .expr("requiere_comp_fiscal", "true")
            .value("sucursal_sis", p.ent("sucursal_id"))
            .value("sucursal_id", p.ent("sucursal_id"))
            .expr("referencia_socio", "''")
            .exec(db());
        int antId = int(db::nextSequence(db(), "anticipos_clientes_anticipo_id_seq"));
        encabezadoEmitido("anticipos_clientes", "anticipo_cliente_id", antId, docId, p, e, fecha).exec(db());
        insertaLineas(*lineas, "anticipos_clientes_detalle", "anticipo_cliente_id", antId, p.txt("estatus"), ndpuf, e);
        // There are no covered folios to list, so the parentheses stay empty.
        e.notas = p.bol("detallanotas") ? " Notas ()" : "";
        e.mensajePDF = p.txt("observaciones") + e.notas;
        e.cliente = obtenerInfoClienteSucursal(empresa, p.ent("cliente_id"), p.ent("cliente_sucursal_id"));
        e.emisor = obtenerInfoEmpresaFacturacion(empresa);
        e.pac = obtenerInfoPAC(empresa, p.ent("pac_id"), false);
        e.formaPago = obtenerFormaPagoSAT(empresa, p.ent("forma_pago_id"));

        // The summary is filled because solicitudProveedor returns it, but the record is opened
        // with pedido, which is the text completaRepetida searches for.
        std::string solicitud;
        services::CFDIRequest req = solicitudProveedor(e, p, {}, solicitud);
        e.t.empresa = empresa;
        e.t.documento = antId;
        e.t.tipo = "ANT";
        // No old values are kept, since an advance changes no other document. The series is left
        // out because guardaAnticipo takes it from the provider's answer.
        e.t.datos = Json{{"anticipo", antId}, {"documento", docId}, {"usuario", usuario}, {"observaciones", e.notas}}
                        .dump();
        e.t.id = timbres::abre(db(), empresa, e.t.tipo, antId, pedido, e.t.datos);
        tx.commit();

        timbraProveedor(e, req);
        return false;
    });
}

// Undoes an advance's first phase: its rows and its record go (the credit's movements with it).
void TdmSFacturasCxC::deshazAnticipo(const timbres::PorGuardar& t) {
    Json d = Json::parse(t.datos);
    db::Transaction tx(db());
    // From the detail up to the credit, and then the record, in one transaction, so a failure
    // leaves everything in place together with the data needed to undo it.
    db().exec("delete from anticipos_clientes_detalle where anticipo_cliente_id = $1", d["anticipo"].get<int>());
    db().exec("delete from anticipos_clientes where anticipo_cliente_id = $1", d["anticipo"].get<int>());
    db().exec("delete from documentos_cxc where documento_cxc_id = $1", d["documento"].get<int>());
    timbres::descarta(db(), t.id);
    tx.commit();
}

// An advance's phase 3: the provider's values on the advance and its credit, and the action log.
void TdmSFacturasCxC::guardaAnticipo(const timbres::PorGuardar& t) {
    Json d = Json::parse(t.datos);
    db::Transaction tx(db());
    // Relies on the "respuesta" that timbraProveedor adds; without it sello raises before anything
    // is updated. As with invoices, the advance stores the folio as a number and the credit's
    // reference keeps its text.
    Sello x = sello(d["respuesta"].dump());
    const int documento = d["documento"].get<int>();
    db().exec(R"(
        update anticipos_clientes set cfd = $3, uuid = $4, folio = $5, cfd_version = $6, serie = $7, pac_id = $8,
               observaciones = $9
         where empresa_id = $1 and anticipo_cliente_id = $2)",
              t.empresa, d["anticipo"].get<int>(), t.xml, x.uuid, x.folioEntero, x.version, x.serie, t.pacId,
              d["observaciones"].get<std::string>());
    db().exec("update documentos_cxc set referencia = 'ANT' || $3 || $4, uuid = $5, version_xml = $6 "
              "where empresa_id = $1 and documento_cxc_id = $2",
              t.empresa, documento, x.serie, x.folio, x.uuid, x.version);
    organisation::registraBitacora(db(), {.empresa = t.empresa, .usuario = d["usuario"].get<int>(),
                                          .documento = documento, .modulo = "CXC", .estatusAnterior = "",
                                          .estatusActual = "CAP", .observaciones = "ANTICIPO " + x.serie + x.folio});
    // Committed together with the values and the log entry, so a failed store can be repeated from
    // the start.
    timbres::almacenado(db(), t.id);
    tx.commit();
}

}  // namespace zf::invoicing
