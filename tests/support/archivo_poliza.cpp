/*
 * Writes a settlement file as XML from the counts and switches of a FormaPoliza, so that a test
 * can ask for exactly the shape it needs. Each settlement is built branch by branch with pugixml
 * while running totals of sales, returns and non-cash payments are kept in hundredths. Those
 * totals give the cash figure, which is why the summary is begun early and completed last. The
 * finished text is checked against the schema before it is returned, so a shape that breaks the
 * schema raises here and does not reach the code under test.
 */
#include "archivo_poliza.h"

#include <pugixml.hpp>

#include <sstream>
#include <stdexcept>

#include "fixtures.h"

namespace zf::test {

namespace {

// Amounts in hundredths, written with two decimals.
std::string dinero(long centavos) {
    // The sign is written apart because integer division drops it for small amounts: -5 gives "-"
    // then 0 and 05, so "-0.05", while 12345 gives "123.45".
    char buf[32];
    std::snprintf(buf, sizeof buf, "%s%ld.%02ld", centavos < 0 ? "-" : "", std::labs(centavos) / 100,
                  std::labs(centavos) % 100);
    return buf;
}

// Appends an element holding only text. An empty text still creates the element, which matters for
// elements such as referencia that are written blank.
void valor(pugi::xml_node n, const char* nombre, const std::string& texto) {
    n.append_child(nombre).text().set(texto.c_str());
}

// Wraps one voucher in its referencias element. Callers pass the same amount as the transaction's
// own importe, which agrees with the diferencia of zero they write.
void comprobante(pugi::xml_node transaccion, const std::string& importe) {
    auto c = transaccion.append_child("referencias").append_child("comprobante");
    valor(c, "descripcion", "VOUCHER");
    valor(c, "importe", importe);
}

}  // namespace

std::string validaPoliza(const std::string& xml) { return validateXml(xml, "station/poliza.xsd"); }

// The result depends on the shape alone, with no clock or random value, so the same shape yields
// the same text. A count of zero writes no lines of that kind.
std::string archivoPoliza(const FormaPoliza& f) {
    // The position gives the station product key: index 0 is key 1, index 1 is key 2, index 2 is
    // key 3. Reordering the names would pair them with the wrong keys.
    static const char* kCombustibles[] = {"MAGNA", "PREMIUM", "DIESEL"};
    pugi::xml_document doc;
    auto poliza = doc.append_child("poliza");
    poliza.append_attribute("id") = 1;
    poliza.append_attribute("fecha") = f.fecha.c_str();
    auto balances = poliza.append_child("balances");
    // Declared outside the settlement loop so that tickets stay unique across the whole file. With
    // dispenser 15 they run 150001, 150002 and so on; the 10000th would become 160000 and read as
    // dispenser 16.
    int secuencia = 0;
    // Tickets begin with the dispenser's two digits, as the station numbers them.
    auto ticket = [&] { return f.dispensario * 10000 + ++secuencia; };
    for (int l = 0; l < f.liquidaciones; ++l) {
        int id = f.primeraLiquidacion + l;
        // Totals of this settlement in hundredths, reset for each one. Whole numbers keep the cash
        // figure exact, and each loop below adds to them in its increment, once per line written.
        long ventas = 0, jarreos = 0, cobros = 0;
        auto liq = balances.append_child("liquidacion");
        liq.append_attribute("id") = id;
        auto g = liq.append_child("general");
        valor(g, "liquidacion", std::to_string(id));
        valor(g, "fecha", f.fecha);
        valor(g, "iddesp", std::to_string(f.despachador));
        valor(g, "despachador", "DESPACHADOR " + std::to_string(f.despachador));
        valor(g, "cortes", "1");
        valor(g, "supervisor", "SUPERVISOR");
        // Cuts the date by position, so fecha must be yyyy-mm-dd: "2021-03-10" with turno "1"
        // becomes "10/03/2021-T1". A text shorter than eight characters makes substr throw.
        valor(g, "fechaturno", f.fecha.substr(8, 2) + "/" + f.fecha.substr(5, 2) + "/" + f.fecha.substr(0, 4) + "-T" + f.turno);
        valor(g, "sucursal", "7");
        // Kept outside the block because the same element is filled in two steps: its expenses
        // now, its income and balance once the totals are known. Creating it here fixes its place
        // before the other branches.
        pugi::xml_node resumen;
        if (f.resumen) {
            resumen = liq.append_child("resumen");
            auto e = resumen.append_child("egresos").append_child("concepto");
            e.append_attribute("relacion") = "combustibles";
            e.append_attribute("nombre") = "VENTAS";
            valor(e, "descripcion", "VENTAS");
            valor(e, "cantidad", "0");
            valor(e, "importe", "0");
        }
        if (f.egresos) {
            auto egresos = liq.append_child("egresos");
            // Writes one sale line. Price and total arrive in hundredths and quantity as ready
            // text; the caller must keep the three consistent, since nothing is multiplied here.
            auto venta = [&](const char* grupo, const std::string& nombre, const std::string& clave,
                             const std::string& cantidad, long precio, long total) {
                auto v = egresos.append_child("venta");
                v.append_attribute("nombre") = grupo;
                valor(v, "nombre", nombre);
                valor(v, "clave", clave);
                valor(v, "cantidad", cantidad);
                valor(v, "precio", dinero(precio));
                valor(v, "total", dinero(total));
                valor(v, "referencia", "");
            };
            // Ten litres at 2000 hundredths add 20000, or 200.00, to the sales. A fourth line
            // starts again at MAGNA, because the index wraps after three.
            for (int i = 0; i < f.combustibles; ++i, ventas += 2000L * f.litros)
                venta("combustibles", kCombustibles[i % 3], std::to_string(i % 3 + 1), std::to_string(f.litros) + ".000",
                      2000, 2000L * f.litros);
            // Returned fuel has its own total instead of lowering the sales directly; the two meet
            // in the cash figure.
            for (int i = 0; i < f.retornos; ++i, jarreos += 2000) venta("retornos", "MAGNA", "1", "1.000", 2000, 2000);
            // Two units at 50.00 make 100.00, the 10000 added to the sales.
            for (int i = 0; i < f.otros; ++i, ventas += 10000) venta("aceites", "ACEITE", "A1", "2", 5000, 10000);
        }
        if (f.identificadores) {
            auto identificadores = liq.append_child("identificadores");
            // A section always holds a station with a customer: the dispenser is read from its first ticket.
            auto estacion = f.clientes > 0 ? identificadores.append_child("seccion") : pugi::xml_node();
            // Without customers this is a null node. pugixml ignores attributes and children added
            // to a null node, so these lines then write nothing and identificadores stays empty.
            estacion.append_attribute("nombre") = "CREDITO";
            // The variable moves from the section to the station inside it, so the attributes and
            // customers that follow land one level deeper.
            if (estacion) estacion = estacion.append_child("estacion");
            estacion.append_attribute("numero") = 7;
            estacion.append_attribute("nombre") = "ESTACION";
            for (int c = 0; c < f.clientes; ++c) {
                auto cliente = estacion.append_child("cliente");
                cliente.append_attribute("id") = 501 + c;
                cliente.append_attribute("nombre") = ("CLIENTE " + std::to_string(501 + c)).c_str();
                cliente.append_attribute("referencia") = "";
                // Each credit ticket is 10 litres at 20.00; the 20000 must match the fixed
                // "200.00" written below, or the cash figure would no longer balance.
                for (int t = 0; t < f.transacciones; ++t, cobros += 20000) {
                    auto tr = cliente.append_child("transaccion");
                    tr.append_attribute("ticket") = ticket();
                    valor(tr, "fecha", f.fecha + " 08:00:00");
                    valor(tr, "producto", "MAGNA");
                    valor(tr, "clave", "1");
                    valor(tr, "cantidad", "10.000");
                    valor(tr, "precio", "20.00");
                    valor(tr, "total", "200.00");
                    valor(tr, "referencia", "");
                }
            }
        }
        if (f.tarjetasBancarias) {
            auto rama = liq.append_child("tarjetas_bancarias");
            auto emisor = f.tarjetas > 0 ? rama.append_child("emisor") : pugi::xml_node();
            emisor.append_attribute("id") = 1;
            emisor.append_attribute("nombre") = "VISA";
            emisor.append_attribute("referencia") = "BANCO1";
            // Adds 15000 per card payment to match the "150.00" in its text. With no payments
            // emisor is null, as with the customers above, and the branch stays empty.
            for (int t = 0; t < f.tarjetas; ++t, cobros += 15000) {
                auto tr = emisor.append_child("transaccion");
                tr.append_attribute("ticket") = ticket();
                valor(tr, "fecha", f.fecha + " 09:00:00");
                valor(tr, "importe", "150.00");
                comprobante(tr, "150.00");
                valor(tr, "diferencia", "0.00");
            }
        }
        if (f.extras) {
            auto gasto = liq.append_child("gastos").append_child("concepto");
            valor(gasto, "consecutivo", "1");
            valor(gasto, "descripcion", "PAPELERIA");
            valor(gasto, "importe", "0");
        }
        if (f.valesElectronicos) {
            auto rama = liq.append_child("vales_electronicos");
            auto emisor = f.electronicos > 0 ? rama.append_child("emisor") : pugi::xml_node();
            emisor.append_attribute("id") = 2;
            emisor.append_attribute("nombre") = "VALES ELECTRONICOS";
            emisor.append_attribute("referencia") = 3;
            for (int t = 0; t < f.electronicos; ++t, cobros += 10000) {
                auto tr = emisor.append_child("transaccion");
                tr.append_attribute("ticket") = ticket();
                valor(tr, "fecha", f.fecha + " 10:00:00");
                valor(tr, "importe", "100.00");
                comprobante(tr, "100.00");
                valor(tr, "diferencia", "0");
            }
        }
        if (f.valesComerciales) {
            auto rama = liq.append_child("vales_comerciales");
            auto emisor = f.comerciales > 0 ? rama.append_child("emisor") : pugi::xml_node();
            emisor.append_attribute("id") = 601;
            emisor.append_attribute("nombre") = "CLIENTE VALES";
            emisor.append_attribute("referencia") = "";
            for (int t = 0; t < f.comerciales; ++t) {
                auto tr = emisor.append_child("transaccion");
                tr.append_attribute("ticket") = ticket();
                valor(tr, "fecha", f.fecha + " 11:00:00");
                // The voucher amount is computed from its goods: three goods at 100.00 give 30000,
                // written as 300.00.
                valor(tr, "importe", dinero(10000L * f.consumos));
                comprobante(tr, dinero(10000L * f.consumos));
                valor(tr, "diferencia", "0");
                auto consumos = tr.append_child("consumos");
                // Payments grow per good and not per voucher, which reaches the same sum as the
                // importe above. With zero goods the voucher is worth 0.00 and its consumos
                // element is empty.
                for (int p = 0; p < f.consumos; ++p, cobros += 10000) {
                    auto pr = consumos.append_child("producto");
                    valor(pr, "descripcion", "MAGNA");
                    valor(pr, "clave", "1");
                    valor(pr, "cantidad", "5.000");
                    valor(pr, "precio", "20.00");
                    valor(pr, "total", "100.00");
                    valor(pr, "referencia", "");
                }
            }
        }
        if (f.resumen) {
            auto ingresos = resumen.append_child("ingresos");
            if (f.ingresos) {
                auto c = ingresos.append_child("concepto");
                c.append_attribute("relacion") = "efectivo";
                c.append_attribute("nombre") = "EFECTIVO";
                // Cash is what remains of the sales after returns and non-cash payments. One fuel
                // line of 10 litres with one credit ticket gives 20000 - 0 - 20000, so "0.00"; a
                // second ticket gives "-200.00". With egresos off the sales count as zero, so
                // payments alone make it negative.
                valor(c, "importe", dinero(ventas - jarreos - cobros));
            }
            auto b = resumen.append_child("balance").append_child("concepto");
            b.append_attribute("relacion") = "diferencia";
            b.append_attribute("nombre") = "DIFERENCIA";
            valor(b, "importe", "0");
        }
    }
    if (f.extras) {
        auto imp = poliza.append_child("impuestos").append_child("liquidacion");
        // One tax entry is written per file, tied to the first settlement even when there are
        // several.
        imp.append_attribute("liquidacion") = f.primeraLiquidacion;
        imp.append_attribute("total") = "32.00";
        auto p = imp.append_child("producto");
        // The list order is the element order in the file. The names are wrapped in std::string so
        // that the comparison looks at their characters and not at pointers.
        for (const char* n : {"nombre", "clave", "precio", "referencia", "cantidad", "importe"})
            valor(p, n, std::string(n) == "nombre" || std::string(n) == "referencia" ? "MAGNA" : "1");
        auto periodo = poliza.append_child("estadisticas").append_child("periodo");
        periodo.append_attribute("hora") = "08";
        auto e = periodo.append_child("producto");
        for (const char* n : {"nombre", "clave", "registros", "cantidad", "importe", "referencia"})
            valor(e, n, std::string(n) == "nombre" || std::string(n) == "referencia" ? "MAGNA" : "2");
        auto inv = poliza.append_child("inventario").append_child("producto");
        for (const char* n : {"clave", "descripcion", "inicial", "final", "compra", "documentos", "salida",
                              "salidadoc", "venta", "merma", "mermadoc"})
            valor(inv, n, std::string(n) == "descripcion" ? "MAGNA" : "3");
    }
    std::ostringstream out;
    // Only this exact spelling switches the bytes to Latin-1; for other names the text is written
    // as UTF-8 under the declared name.
    bool latin1 = f.encoding == "ISO-8859-1";
    // pugixml's own declaration is suppressed because the next line writes one with the requested
    // encoding; two declarations would make the XML malformed.
    doc.save(out, "", pugi::format_raw | pugi::format_no_declaration, latin1 ? pugi::encoding_latin1 : pugi::encoding_utf8);
    std::string xml = "<?xml version=\"1.0\" encoding=\"" + f.encoding + "\"?>" + out.str();
    // Validates the final encoded text, declaration included, so a mismatch between declared and
    // written encoding can also surface here.
    std::string errores = validaPoliza(xml);
    if (!errores.empty()) throw std::runtime_error("archivo de liquidaciones no válido: " + errores);
    return xml;
}

}  // namespace zf::test
