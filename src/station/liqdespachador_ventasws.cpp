// TdmLiqDespachador: sales of the station sales service.
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "catalogs/clientes.h"
#include "catalogs/dispensarios.h"
#include "catalogs/sproductos.h"
#include "organisation/sparametros.h"
#include "organisation/sparametrosso.h"
#include "services/http.h"
#include "services/ventadespachador.h"
#include "station/liqdespachador.h"
#include "station/sequivalenciasso.h"

namespace zf::station {

namespace {

// Numbers written into the service tables: up to 15 significant digits, "." and no grouping.
std::string numeroTexto(double v) {
    // Catches zero before the logarithm, which has no finite value there, and writes infinities
    // and NaN as "0" too.
    if (v == 0 || !std::isfinite(v)) return "0";
    // Counts the digits before the point, at least one: 1234.5 has a logarithm of about 3.09 and
    // so 4 digits, which leaves 11 decimals. Values below 1 count as one digit and get 14
    // decimals.
    int enteros = std::max(1, int(std::floor(std::log10(std::fabs(v)))) + 1);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", std::max(0, 15 - enteros), v);
    std::string s(buf);
    // Zeros are trimmed only when there is a point; otherwise 100 would shrink to 1.
    // "1234.50000000000" becomes "1234.5", and "20." loses its point as well.
    if (s.find('.') != std::string::npos) {
        s.erase(s.find_last_not_of('0') + 1);
        if (s.back() == '.') s.pop_back();
    }
    // A tiny negative value can round to nothing but zeros and keep its sign; that is written as
    // plain "0".
    return s == "-0" ? "0" : s;
}

// Treats the comma purely as a thousands separator: "1,234.50" becomes "1234.50". numero stops at
// a comma and would refuse the text, so the service's figures pass through here first.
std::string sinComas(std::string s) {
    s.erase(std::remove(s.begin(), s.end(), ','), s.end());
    return s;
}

// Strict reading of a number with "." as the decimal point, whatever the locale. Surrounding
// blanks are allowed; the error quotes the text as received.
double numero(const std::string& texto) {
    std::string t = trim(texto);
    double v = 0;
    auto [fin, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    // The end pointer must reach the end of the text, so "12abc" is refused instead of being read
    // as 12.
    if (t.empty() || ec != std::errc() || fin != t.data() + t.size())
        throw Error("'" + texto + "' no es un valor numérico válido.");
    return v;
}

// The window's texts: "dd/mm/yyyy hh:nn" with optional seconds in, "yyyy-mm-dd hh:nn" out.
std::chrono::sys_seconds momento(const std::string& texto) {
    // Seconds start at 0 because the text may leave them out.
    int d, m, y, h, n, s = 0;
    char fin;
    int leidos = std::sscanf(texto.c_str(), "%2d/%2d/%4d %2d:%2d:%2d%c", &d, &m, &y, &h, &n, &s, &fin);
    using namespace std::chrono;
    year_month_day ymd{year(y), month(unsigned(m)), day(unsigned(d))};
    // Five fields mean no seconds and six mean seconds; a further character after the seconds
    // makes seven and is refused. ok() rejects days the calendar lacks, such as 31/02.
    if ((leidos != 5 && leidos != 6) || !ymd.ok() || h > 23 || n > 59 || s > 59 || h < 0 || n < 0 || s < 0)
        throw Error("'" + texto + "' no es una fecha y hora válida (dd/mm/aaaa hh:nn:ss).");
    // The time is held as a plain count of seconds without any zone conversion, which lets the
    // tolerance be added or subtracted across midnight or a month's end.
    return sys_days(ymd) + hours(h) + minutes(n) + seconds(s);
}
std::string aTextoServicio(std::chrono::sys_seconds t) {
    using namespace std::chrono;
    // Splitting off the day with floor keeps the remainder between 0 and 24 hours, so 00:05 less
    // ten minutes comes out as 23:55 of the day before.
    auto dia = floor<days>(t);
    year_month_day ymd(dia);
    hh_mm_ss hms(t - dia);
    char buf[80];
    // Seconds are cut, not rounded: 10:59:59 is sent as 10:59.
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02ld:%02ld", int(ymd.year()), unsigned(ymd.month()),
                  unsigned(ymd.day()), long(hms.hours().count()), long(hms.minutes().count()));
    return buf;
}

// The keys of one list of missing equivalences, in order of first appearance, without regard to case.
struct Faltantes {
    // A vector with a linear search rather than a set, because the message must list the keys in
    // the order they appeared.
    std::vector<std::string> claves;
    void agrega(const std::string& clave) {
        for (const auto& c : claves)
            if (c.size() == clave.size() &&
                std::equal(c.begin(), c.end(), clave.begin(), [](char a, char b) {
                    // tolower needs a value in the range of unsigned char; a negative char from an
                    // accented letter would be outside it.
                    return std::tolower((unsigned char)a) == std::tolower((unsigned char)b);
                }))
                return;
        // The first spelling met is the one reported; later ones that differ only in case are
        // dropped.
        claves.push_back(clave);
    }
    // The title, then CR LF "- " and each key; nothing when the list is empty.
    std::string texto(const std::string& titulo) const {
        // Lets callers assign the result directly: with nothing missing, the message stays empty.
        if (claves.empty()) return "";
        std::string s = titulo;
        for (const auto& c : claves) s += "\r\n- " + c;
        return s;
    }
};

// The result tables: every column text of up to 100 characters; a repeated name takes "_1".
TablePtr tablaVentas(const std::vector<const char*>& nombres) {
    std::vector<Column> cols;
    for (const char* n : nombres) {
        // The comparison goes on with the changed name, so a third use of "x" would meet "x_1" as
        // well and become "x_1_1". In the credit list this gives cliente_1, fac_porc_iva_1 and
        // precio_descto_1.
        std::string nombre = n;
        for (const auto& c : cols)
            if (c.name == nombre) nombre += "_1";
        cols.push_back({nombre, FieldKind::String, 100, 0, 0});
    }
    return std::make_shared<Table>(std::move(cols));
}

// The order is binding: the rows are appended by position, so a change here needs the same change
// in the appendRow of obtieneVentasDespachadorWS.
const std::vector<const char*> kColumnasDespachador = {
    "dispensario_id", "dispensario_descripcion", "producto", "precio", "descripcion", "porcentaje_ieps",
    "ieps", "porcentaje_iva", "iva", "litros_despachados", "importe"};
// Also filled by position, in obtieneVentasCreditoWS. The second cliente, fac_porc_iva and
// precio_descto are kept as columns but receive no value there.
const std::vector<const char*> kColumnasCredito = {
    "cliente", "ticket", "producto", "producto_descripcion", "unidad_medida", "cantidad", "precio", "importe",
    "cliente", "nombre_sucursal", "cliente_nombre", "clave_sucursal", "fac_porc_iva", "precio_descto", "fac_iva",
    "fac_ieps", "fac_importe", "fac_subtotal", "fac_precio_unitario", "fac_porc_iva", "precio_descto",
    "cuota_ieps", "fecha_hora"};


// The station system's settings of the branch: a later row (the named system after the blank one) wins.
struct AjustesSO {
    std::string url, host;
    // Minutes; it stays 0 unless the caller asked for the tolerance.
    int tolerancia = 0;
};

}  // namespace

// The template the provider dspVentasCredito reads: one row of empty texts of the credit columns, none kept.
std::string plantillaCredito() {
    // Uses the names as listed, without the "_1" of tablaVentas; PostgreSQL accepts repeated
    // column names in a top-level select.
    std::string sql = "select ";
    for (size_t i = 0; i < kColumnasCredito.size(); ++i)
        sql += std::string(i ? ", " : "") + "cast('' as varchar(100)) as " + kColumnasCredito[i];
    return sql + " where false";
}


std::string TdmLiqDespachador::obtieneEquivalencia(int empresa_id, int sucursal_id, const std::string& nombre_tabla,
                                                   const std::string& idZF, bool deSO) {
    // Passes the lookup to equivalenciaSO and adds this method's name to an error. The sales calls
    // below do not come through here; they use the TdmSEquivalenciasSO module.
    return prefixed("Error en TdmLiqDespachador.obtieneEquivalencia. ", [&] {
        return equivalenciaSO(db(), empresa_id, sucursal_id, nombre_tabla, idZF, deSO);
    });
}

std::string TdmLiqDespachador::obtieneEquivalenciaCliente(int empresa_id, int sucursal_id, const std::string& idZF,
                                                          bool deSO, int& cliente_sucursal_id) {
    return prefixed("Error en TdmLiqDespachador.obtieneEquivalenciaCliente. ", [&] {
        // Reset before the lookup, so the caller never keeps the branch of an earlier customer
        // when this one is not found or the lookup fails.
        cliente_sucursal_id = 0;
        return equivalenciaSO(db(), empresa_id, sucursal_id, "CLIENTES", idZF, deSO, &cliente_sucursal_id);
    });
}

namespace {

// Reads the settings the sales calls need. With the last argument false, TOLTR is not even parsed,
// so a bad tolerance cannot stop a call that makes no use of it.
AjustesSO ajustesSO(rpc::ServerModule& m, const std::string& SisOp, int empresa, int sucursal, bool tolerancia) {
    AjustesSO a;
    Dataset filas = m.create<organisation::TdmSParametrosSO>()->obtenerParametrosSO(SisOp, empresa, sucursal);
    for (size_t i = 0; i < filas->rowCount(); ++i) {
        std::string clave = filas->cell(i, "clave").asString(), valor = filas->cell(i, "valor").asString();
        if (clave == "URLWS") a.url = valor;
        else if (clave == "HOST") a.host = valor;
        else if (clave == "TOLTR" && tolerancia) {
            try {
                // The blanks are trimmed before the conversion, and a failure is reported under
                // the parameter's name, so the operator knows which setting to correct.
                a.tolerancia = Value(trim(valor)).asInt();
            } catch (const std::exception&) {
                throw Error("El parámetro TOLTR no es un número entero: '" + valor + "'.");
            }
        }
    }
    // Tested after all rows have been read, since a later row may replace an earlier URL, even
    // with a blank one.
    if (trim(a.url).empty()) throw Error("No se ha configurado el parámetro URLWS.");
    return a;
}

// What both sales calls send: the station's dispatcher id and the window, to the branch's service.
struct ConsultaVentas {
    // The module is handed on to the caller, which owns it from then on and uses it to translate
    // the products, dispensers and customers of the answer.
    std::unique_ptr<TdmSEquivalenciasSO> equivalencias;
    std::string host, despachador, inicio, fin;
    services::webservicePortType ws;
};

ConsultaVentas consultaVentas(rpc::ServerModule& m, const std::string& SisOp, const std::string& despachador,
                              const std::string& fechaini, const std::string& fechafin, int empresa, int sucursal,
                              bool credito) {
    // The credit flag decides whether the tolerance is read at all; for the other call it stays 0
    // and the window goes out as given.
    AjustesSO so = ajustesSO(m, SisOp, empresa, sucursal, credito);
    auto equivalencias = m.create<TdmSEquivalenciasSO>();
    std::string despachadorSO =
        equivalencias->obtieneEquivalencia(empresa, sucursal, "DESPACHADORES", despachador, true);
    // The credit sales' tolerance widens the window on both sides, in minutes.
    std::chrono::minutes tolerancia(so.tolerancia);
    // With a tolerance of 5, a window from 10:00 to 14:00 is sent as 09:55 to 14:05.
    std::string inicio = aTextoServicio(momento(fechaini) - tolerancia);
    std::string fin = aTextoServicio(momento(fechafin) + tolerancia);
    return {std::move(equivalencias), so.host, despachadorSO, inicio, fin,
            services::GetwebservicePortType(so.url, true, "", m.settings())};
}

// The first answer element says when the station has nothing; an answer without elements says the same.
template <class Items>
bool sinInformacion(const Items& items) {
    // This test must come first, because front() on an empty list is undefined.
    if (items.empty()) return true;
    std::string e = trim(items.front().error);
    // Looks for the phrase anywhere in the text, with its exact case and without an accent.
    return !e.empty() && e.find("No se encontro informacion") != std::string::npos;
}

}  // namespace

// Returns one row per grouped sale that could be fully translated. The VAT rate and the query are
// prepared first, then the service is asked, and each line's station keys are turned into own ids.
// Lines that cannot be used are left out and their missing keys gathered in msgError, so a filled
// table and a message can come back together.
Dataset TdmLiqDespachador::obtieneVentasDespachadorWS(const std::string& SisOp, const std::string& despachador,
                                                      const std::string& fechaini, const std::string& fechafin,
                                                      int empresa, int sucursal, int SisOpId, std::string& msgError) {
    (void)SisOpId;
    setCloseSession();
    return guarded("Error en TdmLiqDespachador.obtieneVentasDespachadorWS. ", [&]() -> Dataset {
        msgError.clear();
        std::string piva = create<organisation::TdmSParametros>()->obtenerParametro("PIVA");
        double iva;
        try {
            // Checked before the service is called, so a bad rate fails early and under the
            // parameter's name.
            iva = numero(piva);
        } catch (const std::exception&) {
            throw Error("El parámetro PIVA no es numérico: '" + piva + "'.");
        }
        ConsultaVentas c = consultaVentas(*this, SisOp, despachador, fechaini, fechafin, empresa, sucursal, false);
        auto& equivalencias = c.equivalencias;
        services::VentaDespachadorArray ventas = c.ws.getAgrupacionVenta(c.host, c.despachador, c.inicio, c.fin);

        TablePtr t = tablaVentas(kColumnasDespachador);
        // No data is not an error: the caller gets a table with its columns and no rows, plus the
        // message.
        if (sinInformacion(ventas)) {
            msgError = "- No se encontró información de Productos";
            return t;
        }
        auto productos = create<catalogs::TdmSProductos>();
        auto dispensarios = create<catalogs::TdmDispensarios>();
        // Collected over the whole answer, so the user sees every missing equivalence at once
        // instead of one per attempt.
        Faltantes sinProducto, sinDispensario;
        for (const auto& v : ventas) {
            std::string producto = equivalencias->obtieneEquivalencia(empresa, sucursal, "PRODUCTOS", v.producto, false);
            std::string dispensario =
                equivalencias->obtieneEquivalencia(empresa, sucursal, "DISPENSARIOS", v.bomba, false);
            // The line is marked and not left at once, so that a missing product and a missing
            // dispenser on the same line are both recorded.
            bool falla = producto.empty() || dispensario.empty();
            if (producto.empty()) sinProducto.agrega(v.producto);
            if (dispensario.empty()) sinDispensario.agrega(v.bomba);
            std::string litrosTexto = sinComas(v.cantidad), importeTexto = sinComas(v.importe);
            // Runs before the skip below, so an unreadable figure ends the whole call even on a
            // line that would have been left out.
            double litros = numero(litrosTexto), importe = numero(importeTexto);
            // The price is the amount divided by the litres, so a line with zero litres has to be
            // dropped; no message is added for it.
            if (litros == 0) falla = true;
            catalogs::TInfoProducto info;
            if (!producto.empty()) info = productos->obtenerInfoProducto(empresa, Value(producto).asInt());
            std::string dispensarioDescripcion;
            if (!dispensario.empty())
                dispensarioDescripcion =
                    dispensarios->obtenerInfoDispensario(empresa, Value(dispensario).asInt()).dispensario_descripcion;
            if (falla) continue;
            // IEPS of the line and the VAT the amount net of it contains; the rate is a percentage.
            double ieps = trim(info.ieps).empty() ? 0 : litros * numero(info.ieps);
            // For 10 litres, an amount of 237, a quota of 0.50 and PIVA 16: the IEPS is 5, the
            // rate 0.16, and the VAT 0.16 * 232 / 1.16 = 32. The price, 23.7, is derived from
            // amount and litres.
            double tasa = iva / 100;
            t->appendRow({dispensario, dispensarioDescripcion, producto, numeroTexto(importe / litros),
                          info.producto_descripcion, info.ieps, numeroTexto(ieps), std::string("16"),
                          numeroTexto(tasa * (importe - ieps) / (1 + tasa)), litrosTexto, importeTexto});
        }
        msgError = sinProducto.texto("Falta la equivalencia de los siguientes Productos:");
        if (!sinDispensario.claves.empty())
            msgError += "\r\n" + sinDispensario.texto("Falta la equivalencia de los siguientes Dispensarios:");
        return t;
    });
}

// Follows the same path as obtieneVentasDespachadorWS, but with the window widened by the
// tolerance, customers in place of dispensers, and the invoicing figures worked out in
// four-decimal amounts. Incomplete lines are again left out and reported in msgError.
Dataset TdmLiqDespachador::obtieneVentasCreditoWS(const std::string& SisOp, const std::string& despachador,
                                                  const std::string& fechaini, const std::string& fechafin,
                                                  int empresa, int sucursal, int SisOpId, std::string& msgError) {
    (void)SisOpId;
    return guarded("Error en TdmLiqDespachador.obtieneVentasCreditoWS. ", [&]() -> Dataset {
        msgError.clear();
        ConsultaVentas c = consultaVentas(*this, SisOp, despachador, fechaini, fechafin, empresa, sucursal, true);
        auto& equivalencias = c.equivalencias;
        services::VentasCreditoArray ventas = c.ws.getVentasCredito(c.host, c.despachador, c.inicio, c.fin);

        TablePtr t = tablaVentas(kColumnasCredito);
        if (sinInformacion(ventas)) {
            msgError = "- No se encontró información de Ventas a Crédito";
            return t;
        }
        auto productos = create<catalogs::TdmSProductos>();
        auto clientes = create<catalogs::TdmClientes>();
        Faltantes sinCliente, sinProducto, sinInformacionCliente;
        // Amounts are built in units of 0.0001: 16 is 160000 units and 100 is 1000000.
        const Currency tasa = Currency::fromUnits(16 * 10000), cien = Currency::fromUnits(100 * 10000);
        // Gives 0.1600, or 1600 units; with uno added it forms the divisor 1.1600 used below.
        const Currency tasaFraccion = Currency::divideEven(tasa, cien);
        const Currency uno = Currency::fromUnits(10000);
        for (const auto& v : ventas) {
            std::string producto = equivalencias->obtieneEquivalencia(empresa, sucursal, "PRODUCTOS", v.producto, false);
            std::string cliente = equivalencias->obtieneEquivalencia(empresa, sucursal, "CLIENTES", v.cliente, false);
            bool falla = producto.empty() || cliente.empty();
            if (producto.empty()) sinProducto.agrega(v.producto);
            if (cliente.empty()) sinCliente.agrega(v.cliente);
            // The customer's data are those of its branch 1.
            catalogs::TInfoCliente infoCliente;
            if (!cliente.empty()) {
                infoCliente = clientes->obtenerClienteSucursal(Value(cliente).asInt(), empresa, 1);
                // An empty branch name is taken as no data found. The list then holds the own
                // customer id, while the other two lists hold the station's keys.
                if (infoCliente.nombre_sucursal.empty()) {
                    falla = true;
                    sinInformacionCliente.agrega(cliente);
                }
            }
            catalogs::TInfoProducto infoProducto;
            if (!producto.empty()) infoProducto = productos->obtenerInfoProducto(empresa, Value(producto).asInt());
            if (falla) continue;

            std::string cantidad = sinComas(v.cantidad), precio = sinComas(v.precio), importeTexto = sinComas(v.importe);
            Currency importe = Currency::parse(importeTexto);
            // Read as text and parsed straight into an amount, so the quota does not pass through
            // a double. A null or blank quota leaves the default amount.
            auto ieps = db().value<std::optional<std::string>>(
                "select ieps::text from productos where empresa_id = $1 and producto_id = $2", empresa,
                Value(producto).asInt());
            Currency cuota = ieps && !trim(*ieps).empty() ? Currency::parse(*ieps) : Currency();
            Currency ivaF, iepsF, unitario, subtotal, precioF;
            // For an amount of zero or less, litres and price are not parsed and the computed
            // figures keep their defaults; the columns with the service's own texts still show
            // what was sent.
            if (importe > Currency()) {
                Currency litros = Currency::parse(cantidad);
                precioF = Currency::parse(precio);
                Currency sinIeps = Currency::fromUnits(precioF.units() - cuota.units());
                // The quota is left out of the VAT base. A price of 23.70 with a quota of 0.50
                // gives 23.20 / 1.16 = 20.00, and the unit price on the next line is 20.50.
                Currency sinIva = Currency::divideEven(sinIeps, Currency::fromUnits(uno.units() + tasaFraccion.units()));
                unitario = Currency::fromUnits(sinIva.units() + cuota.units());
                // The VAT per litre is rounded before it is multiplied: 0.16 * 20.00 = 3.20, times
                // 10 litres is 32.00. With IEPS 5.00 and subtotal 205.00 this adds up to 237.00,
                // but other figures may differ from the amount in the last decimals, as nothing is
                // taken by difference here.
                ivaF = Currency::multiplyEven(Currency::multiplyEven(tasaFraccion, sinIva), litros);
                iepsF = Currency::multiplyEven(cuota, litros);
                subtotal = Currency::multiplyEven(litros, unitario);
            } else {
                importe = Currency();
            }
            // Values go in by position and must match kColumnasCredito; the empty ones fill the
            // repeated columns.
            t->appendRow({cliente, v.ticket, producto, infoProducto.producto_descripcion, infoProducto.unidad_medida,
                          cantidad, precio, importeTexto, Value(), infoCliente.nombre_sucursal,
                          infoCliente.nombre_cliente, infoCliente.clave_sucursal, std::string("16"),
                          precioF.toFixed(), ivaF.toFixed(), iepsF.toFixed(), importe.toFixed(), subtotal.toFixed(),
                          unitario.toFixed(), Value(), Value(), cuota.toFixed(), v.fecha_hora});
        }
        // The lists are joined in the order customers, products, customers without data; rows that
        // were complete are returned along with the message.
        msgError = sinCliente.texto("Faltan equivalencias de los siguientes Clientes:");
        if (!sinProducto.claves.empty())
            msgError += "\r\n" + sinProducto.texto("Faltan equivalencias de los siguientes Productos:");
        if (!sinInformacionCliente.claves.empty())
            msgError += "\r\n" + sinInformacionCliente.texto("No se pudo obtener información de los siguientes Clientes:");
        return t;
    });
}

}  // namespace zf::station
