/*
 * Turns an invoice record into the JSON text the gateway takes, by joining strings in a fixed
 * member order instead of building a JSON tree. Both public document writers run through
 * documento, which calls one block writer after another and varies the result by its flags.
 * CreaPar quotes and escapes text values but puts numeric ones in bare, so these must arrive as
 * number text: numeroJSON produces it from doubles, and numeroAddenda checks the addenda's
 * strings. No state is kept between calls, but documento clears the caller's addenda flag.
 */
#include "invoicing/factura33.h"

#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "core/error.h"

namespace zf::invoicing {

namespace {

std::string texto(std::string_view s) {
    // The dump adds the quotes and escapes inner quotes, backslashes and control characters.
    // Accented letters stay as UTF-8, and a broken byte sequence becomes the replacement
    // character, where the default handler would throw and lose the whole document.
    return nlohmann::json(std::string(s)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void quitaCeros(std::string& s) {
    // Without a point the zeros belong to the integer, so 100 must stay 100. With one, the loop
    // stops at the point at the latest: 10.00 shrinks to "10." and the last line drops the point.
    if (s.find('.') == std::string::npos) return;
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
}

// Digits with one optional decimal point: what may go into the document without quotes.
bool esDecimalSimple(std::string_view s) {
    size_t i = (!s.empty() && s[0] == '-') ? 1 : 0;
    bool digito = false, punto = false;
    for (; i < s.size(); ++i) {
        // The point counts only once, after a digit and before another character: 1.5 passes,
        // while .5, 5. and 1.2.3 do not. Signs other than a leading minus, exponents and spaces
        // are refused, as are an empty string and a lone minus, which leave digito false.
        if (s[i] >= '0' && s[i] <= '9') digito = true;
        else if (s[i] == '.' && !punto && digito && i + 1 < s.size()) punto = true;
        else return false;
    }
    return digito;
}

// Hands back the original text rather than a parsed double, so a long identifier keeps its digits
// beyond the 15 that numeroJSON would write.
std::string numeroAddenda(const std::string& v) {
    if (!esDecimalSimple(v)) throw Error("El valor '" + v + "' de la addenda no es un número.");
    return v;
}

std::string num(double v) { return numeroJSON(v); }

// Serves transfers and withholdings alike, since both use the same struct; only the two key names
// differ. The record holds the rate in percent and the document wants a fraction, so 16 goes out
// as 0.16.
std::string impuestosLinea(const std::vector<TFactura33ConceptosTraslado>& ts, const char* grupo, const char* item) {
    std::string s = AbreNodo(grupo) + AbreArreglo(item);
    for (size_t i = 0; i < ts.size(); ++i) {
        const auto& t = ts[i];
        s += "{" + CreaPar("base", num(t.base), true, true) + CreaPar("impuesto", t.impuesto, false, true) +
             CreaPar("tipoFactor", t.tipoFactor, false, true) +
             CreaPar("tasaOCuota", num(t.tasaOCuota / 100), true, true) +
             CreaPar("importe", num(t.importe), true, false) + CierraNodo();
        if (i + 1 < ts.size()) s += ",";
    }
    return s + CierraArreglo() + CierraNodo();
}

// `global`: the global invoice's document, which carries no withholdings.
std::string concepto(const TFactura33Concepto& c, bool global) {
    // The node is written even for a line without taxes, as an empty object.
    std::string s = "{" + AbreNodo("impuestos");
    const auto& tr = c.traslados.traslados;
    // A named empty vector gives both arms of the choice the same const type, so re binds to an
    // existing object without copying and must not outlive it.
    const std::vector<TFactura33ConceptosRetencion> ninguna;
    const auto& re = global ? ninguna : c.retenciones.retenciones;
    if (!tr.empty()) s += impuestosLinea(tr, "traslados", "traslado");
    if (!tr.empty() && !re.empty()) s += ",";
    if (!re.empty()) s += impuestosLinea(re, "retenciones", "retencion");
    s += CierraNodo() + ",";
    s += CreaPar("claveProdServ", c.claveProdServ, false, true) +
         CreaPar("noIdentificacion", c.noIdentificacion, false, true) +
         CreaPar("cantidad", num(c.cantidad), true, true) + CreaPar("claveUnidad", c.claveUnidad, false, true) +
         CreaPar("unidad", c.unidad, false, true) + CreaPar("descripcion", c.descripcion, false, true) +
         CreaPar("valorUnitario", num(c.valorUnitario), true, true) +
         CreaPar("importe", num(c.importe), true, true) + CreaPar("descuento", num(c.descuento), true, false);
    return s + CierraNodo();
}

std::string impuestosDocumento(const TFactura33Impuestos& im, bool global, bool conTotales) {
    // The up to four members are optional, so they are gathered first and joined at the end; a
    // comma then falls only between those that are present.
    std::vector<std::string> partes;
    if (!global && !im.retenciones.empty()) {
        std::string s = AbreNodo("retenciones") + AbreArreglo("retencion");
        for (size_t i = 0; i < im.retenciones.size(); ++i) {
            s += "{" + CreaPar("impuesto", im.retenciones[i].impuesto, false, true) +
                 CreaPar("importe", num(im.retenciones[i].importe), true, false) + CierraNodo();
            if (i + 1 < im.retenciones.size()) s += ",";
        }
        partes.push_back(s + CierraArreglo() + CierraNodo());
    }
    if (!im.traslados.empty()) {
        std::string s = AbreNodo("traslados") + AbreArreglo("traslado");
        for (size_t i = 0; i < im.traslados.size(); ++i) {
            const auto& t = im.traslados[i];
            s += "{" + CreaPar("impuesto", t.impuesto, false, true) + CreaPar("tipoFactor", t.tipoFactor, false, true) +
                 CreaPar("tasaOCuota", num(t.tasaOCuota / 100), true, true) +
                 CreaPar("importe", num(t.importe), true, false) + CierraNodo();
            if (i + 1 < im.traslados.size()) s += ",";
        }
        partes.push_back(s + CierraArreglo() + CierraNodo());
    }
    if (conTotales || im.totalImpuestosRetenidos > 0)
        partes.push_back(CreaPar("totalImpuestosRetenidos", num(im.totalImpuestosRetenidos), true, false));
    if (conTotales || im.totalImpuestosTrasladados > 0)
        partes.push_back(CreaPar("totalImpuestosTrasladados", num(im.totalImpuestosTrasladados), true, false));
    std::string s = AbreNodo("impuestos");
    for (size_t i = 0; i < partes.size(); ++i) s += (i ? "," : "") + partes[i];
    return s + CierraNodo();
}

}  // namespace

std::string CreaPar(std::string_view clave, std::string_view valor, bool esNumerico, bool separador) {
    // The key is not escaped, so it must be a plain literal. A text pair comes out as "rfc" :"X"
    // and a numeric one as "total" :116, each followed by a comma when separador is set.
    std::string s = "\"" + std::string(clave) + "\" :" + (esNumerico ? std::string(valor) : texto(valor));
    if (separador) s += ",";
    return s;
}
std::string AbreNodo(std::string_view nombre) { return "\"" + std::string(nombre) + "\" : {"; }
std::string CierraNodo() { return "}"; }
std::string AbreArreglo(std::string_view nombre) { return "\"" + std::string(nombre) + "\" : ["; }
std::string CierraArreglo() { return "]"; }

std::string cfdiRelacionadosDocumento(const TFactura33CFDIRelacionados& r) {
    std::string s = AbreNodo("cfdiRelacionados") + AbreArreglo("cfdiRelacionado");
    for (size_t i = 0; i < r.cfdiRelacionado.size(); ++i)
        s += std::string(i ? "," : "") + "{" + CreaPar("uuid", r.cfdiRelacionado[i].uuid, false, false) + CierraNodo();
    return s + CierraArreglo() + "," + CreaPar("tipoRelacion", r.tipoRelacion, false, false) + CierraNodo();
}

std::string emisorDocumento(const TFactura33Emisor& e) {
    return AbreNodo("emisor") + CreaPar("rfc", e.rfc, false, true) + CreaPar("nombre", e.nombre, false, true) +
           CreaPar("regimenFiscal", e.regimenFiscal, false, false) + CierraNodo();
}

std::string receptorDocumento(const TFactura33Receptor& r, bool soloRfcYUso) {
    std::string s = AbreNodo("receptor") + CreaPar("rfc", r.rfc, false, true);
    // The optional members can all end in a comma because usoCFDI always follows them and closes
    // the object.
    if (r.Extranjero && !soloRfcYUso)
        s += CreaPar("residenciaFiscal", r.residenciaFiscal, false, true) +
             CreaPar("numRegIdTrib", r.numRegIdTrib, false, true);
    if (!soloRfcYUso) s += CreaPar("nombre", r.nombre, false, true);
    return s + CreaPar("usoCFDI", r.usoCFDI, false, false) + CierraNodo();
}

std::string numeroJSON(double v) {
    // JSON has no form for infinity or NaN, so these become 0 as well; negative zero also ends
    // here.
    if (v == 0 || !std::isfinite(v)) return "0";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.14e", v);  // 15 significant digits, rounded once
    std::string e(buf);
    size_t pe = e.find('e');
    // The exponent is read from the rounded text, not computed from v, so a carry is already in
    // it: 9.999999999999999 prints as 1.00000000000000e+01 and counts as having two integer
    // digits.
    int exp = std::stoi(e.substr(pe + 1));
    if (exp < -5 || exp >= 15) {
        std::string mant = e.substr(0, pe);
        quitaCeros(mant);
        return mant + "E" + std::to_string(exp);
    }
    // The decimals fill up to 15 significant digits. For 1234.5 the exponent is 3, giving 11
    // decimals and, once trimmed, 1234.5; for 0.16 it is -1, giving 15 decimals and 0.16.
    std::snprintf(buf, sizeof buf, "%.*f", 14 - exp, v);
    std::string s(buf);
    quitaCeros(s);
    return s == "-0" ? "0" : s;
}

namespace {

// The invoice document, or the global invoice's (`global`: a receiver of RFC and use only, no
// withholdings, no addenda).
std::string documento(const TFactura33& f, bool& addenda, bool global, bool conTotales = false) {
    const TFactura33Comprobante& c = f.Comprobante;
    std::string s = "{" + cuentaDocumento(f) + "," + AbreNodo("comprobante");
    if (!c.cfdiRelacionados.cfdiRelacionado.empty()) s += cfdiRelacionadosDocumento(c.cfdiRelacionados) + ",";
    s += emisorDocumento(c.Emisor) + "," + receptorDocumento(c.Receptor, global) + ",";
    if (!c.Conceptos.concepto.empty()) {
        s += AbreNodo("conceptos") + AbreArreglo("concepto");
        for (size_t i = 0; i < c.Conceptos.concepto.size(); ++i)
            s += std::string(i ? "," : "") + concepto(c.Conceptos.concepto[i], global);
        s += CierraArreglo() + CierraNodo() + ",";
    }
    s += impuestosDocumento(c.Impuestos, global, conTotales) + ",";
    // The flag is read before it is cleared, and cleared before the checks below can throw, so the
    // caller finds it false even after a refused addenda.
    bool conAddenda = addenda && !global;
    addenda = false;
    if (conAddenda) {
        // Both values are checked once, before the loop, and repeated in each voucher's entry; a
        // bad one raises even when there are no vouchers.
        std::string proveedor = numeroAddenda(c.Addenda.valor_proveedor);
        std::string operador = numeroAddenda(c.Addenda.valor_operador);
        s += AbreNodo("addenda") + AbreArreglo("nQSurtidores");
        for (size_t i = 0; i < c.Addenda.valor_vale.size(); ++i)
            s += std::string(i ? "," : "") + "{" + CreaPar("idProveedor", proveedor, true, true) +
                 CreaPar("noVale", c.Addenda.valor_vale[i], false, true) +
                 CreaPar("operador", operador, true, false) + CierraNodo();
        s += CierraArreglo() + CierraNodo() + ",";
    }
    // These attributes are always written and end without a comma, which is why each block before
    // them can carry its own trailing one. The two closings are for comprobante and the outer
    // object.
    s += atributosComprobante(c, num(c.subTotal), num(c.total));
    return s + CierraNodo() + CierraNodo();
}

}  // namespace

std::string getJSONFactura33_(const TFactura33& factura, bool& addenda, bool conTotales) {
    return documento(factura, addenda, false, conTotales);
}

std::string getJSONFacturaGlobal33_(const TFactura33& factura) {
    // documento needs a flag it can write to; this one starts off and is dropped afterwards.
    bool sinAddenda = false;
    return documento(factura, sinAddenda, true);
}

}  // namespace zf::invoicing
