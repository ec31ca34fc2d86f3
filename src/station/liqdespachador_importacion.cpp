// TdmLiqDespachador: the import lookups and tables, and the import of the station's daily file.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/generalutils.h"
#include "core/secret.h"
#include "catalogs/dispensarios.h"
#include "organisation/sparametros.h"
#include "services/http.h"
#include "station/liqdespachador.h"
#include "station/poliza.h"
#include "station/sequivalenciasso.h"

namespace zf::station {

namespace {

// The five import tables (the client copies' RecId included, the memory tables' left out).
enum class Col { Entero, Flotante, Texto, Logico };
// The width matters for text columns: agrega cuts a text to it, and a width of 0 means no cut.
struct ColumnaImportacion {
    const char* nombre;
    Col tipo;
    int ancho = 0;
};
using Columnas = std::vector<ColumnaImportacion>;

// One row for each settlement of the file. estatus_importacion is 1 when no problem was met, 0
// when one was, and 2 when the settlement has been imported before; msg_importacion holds the
// reasons.
const Columnas kLiqGeneral = {
    {"RecId", Col::Entero}, {"liquidacion_id", Col::Entero}, {"dispensario_id", Col::Entero},
    {"dispensario", Col::Texto, 30}, {"turno_id", Col::Entero}, {"turno", Col::Texto, 30},
    {"despachador_id", Col::Entero}, {"despachador", Col::Texto, 50}, {"total_venta", Col::Flotante},
    {"total_credito", Col::Flotante}, {"total_jarreos", Col::Flotante}, {"total_pagos", Col::Flotante},
    {"total_diferencia", Col::Flotante}, {"estatus_importacion", Col::Entero}, {"msg_importacion", Col::Texto, 400},
    {"ventasLtosMagna", Col::Flotante}, {"ventasLtosPremium", Col::Flotante}, {"ventasLtosDiesel", Col::Flotante},
    {"ventasOProd", Col::Flotante}, {"creditosLtosMagna", Col::Flotante}, {"creditosLtosPremium", Col::Flotante},
    {"creditosLtosDiesel", Col::Flotante}, {"creditosOProd", Col::Flotante}, {"cantidad_serv", Col::Flotante}};
// The fuel lines. producto_id is 0 when the file's product has no equivalence, and litros_finales
// takes the quantity sold because litros_iniciales is written as 0.
const Columnas kProductosImportados = {
    {"RecId", Col::Entero}, {"liquidacion_id", Col::Entero}, {"dispensario_id", Col::Entero},
    {"dispensario", Col::Texto, 30}, {"descripcion", Col::Texto, 100}, {"importe", Col::Flotante},
    {"producto_id", Col::Entero}, {"litros_finales", Col::Flotante}, {"precio", Col::Flotante},
    {"litros_iniciales", Col::Flotante}};
const Columnas kOtrosProductosImportados = {
    {"RecId", Col::Entero}, {"liquidacion_id", Col::Entero}, {"descripcion", Col::Texto, 100},
    {"precio", Col::Flotante}, {"unidad", Col::Texto, 20}, {"importe", Col::Flotante},
    {"otro_producto_id", Col::Entero}, {"cantidad", Col::Entero}, {"existencia_final", Col::Flotante},
    {"recargas", Col::Flotante}};
// Jarreos, credit sales and commercial vouchers share this table. tipo_captura tells which columns
// count: 1 for producto_id with precio, 2 for otro_producto_id with precio_otro_producto.
const Columnas kVentasImportadas = {
    {"RecId", Col::Entero}, {"liquidacion_id", Col::Entero}, {"producto_id", Col::Entero}, {"ticket", Col::Entero},
    {"cliente_id", Col::Entero}, {"pago_concepto_id", Col::Entero}, {"litros", Col::Flotante},
    {"importe", Col::Flotante}, {"precio", Col::Flotante}, {"estatus", Col::Texto, 20},
    {"tipo_captura", Col::Entero}, {"otro_producto_id", Col::Entero}, {"cantidad", Col::Flotante},
    {"precio_otro_producto", Col::Flotante}, {"condicion_pago", Col::Texto, 20},
    {"sucursal_cliente_id", Col::Entero}, {"concepto_descripcion", Col::Texto, 20}, {"producto", Col::Texto, 100},
    {"socio_negocio", Col::Texto, 150}, {"autorizacion", Col::Texto, 15}};
const Columnas kPagosImportados = {
    {"RecId", Col::Entero}, {"liquidacion_id", Col::Entero}, {"referencia", Col::Texto, 100},
    {"importe", Col::Flotante}, {"estatus", Col::Texto, 20}, {"traspasado", Col::Logico},
    {"traspasable", Col::Logico}, {"pago_tipo_id", Col::Entero}, {"tipo_pago", Col::Texto, 50},
    {"cuenta_bancaria_id", Col::Entero}};

// With conRecId false the RecId column is left out and the rest keep their order. The import
// itself asks for it, because agregaLiquidacion and leeCreditos write to that column.
TablePtr tablaImportacion(const Columnas& columnas, bool conRecId) {
    std::vector<Column> cols;
    for (const auto& c : columnas) {
        // The name is compared as a string_view so that its characters are compared, not the
        // addresses of two literals.
        if (!conRecId && std::string_view(c.nombre) == "RecId") continue;
        FieldKind k = c.tipo == Col::Entero     ? FieldKind::Integer
                      : c.tipo == Col::Flotante ? FieldKind::Float
                      : c.tipo == Col::Logico   ? FieldKind::Boolean
                                                : FieldKind::String;
        cols.push_back({c.nombre, k, c.ancho, 0, 0});
    }
    return std::make_shared<Table>(std::move(cols));
}

// The names must match exactly, including case; an unknown one gives nullptr, which the callers
// have to test. The pointer leads to a constant of this file, so nobody has to free it.
const Columnas* tablaDeMemoria(const std::string& nombre) {
    if (nombre == "memLiqGeneral") return &kLiqGeneral;
    if (nombre == "memProductos") return &kProductosImportados;
    if (nombre == "memOtrosProductos") return &kOtrosProductosImportados;
    if (nombre == "memPagos") return &kPagosImportados;
    if (nombre == "memVentas") return &kVentasImportadas;
    return nullptr;
}

}  // namespace

// The views point to string literals and stay valid for the whole run. RecId is among them, and an
// unknown table name gives an empty list.
std::vector<std::string_view> columnasImportacion(const std::string& tabla) {
    std::vector<std::string_view> out;
    if (const Columnas* c = tablaDeMemoria(tabla))
        for (const auto& col : *c) out.push_back(col.nombre);
    return out;
}

namespace {

// "'INTHS', 'INTPS'" as the keys it names.
std::vector<std::string> clavesEntreComillas(const std::string& claves) {
    // The text is split at the commas, then each piece is trimmed and loses a surrounding pair of
    // quotes. "'INTHS',,INTPS" gives INTHS and INTPS: quotes are optional and empty pieces are
    // dropped. A comma inside quotes would split as well.
    std::vector<std::string> out;
    size_t i = 0;
    while (i < claves.size()) {
        size_t fin = claves.find(',', i);
        if (fin == std::string::npos) fin = claves.size();
        std::string c = trim(claves.substr(i, fin - i));
        if (c.size() >= 2 && c.front() == '\'' && c.back() == '\'') c = c.substr(1, c.size() - 2);
        if (!c.empty()) out.push_back(c);
        i = fin + 1;
    }
    return out;
}

}  // namespace

Dataset TdmLiqDespachador::ObtenerPagosTipos(int empresa) {
    return prefixed("Error en TdmLiqDespachador.ObtenerPagosTipos ", [&] {
        return dataset("select * from pagos_tipos where empresa_id = $1 order by pago_tipo_id", empresa);
    });
}

// A dispenser that is not found and one with a null description both leave an empty text, which
// leeDispensario takes as "not registered".
void TdmLiqDespachador::getDispensario(int empresa, int dispensario_id, std::string& descripcion) {
    descripcion = db().value<std::optional<std::string>>(R"(
        select descripcion as dispensario_descripcion from dispensarios
         where empresa_id = $1 and dispensario_id = $2
         limit 1)", empresa, dispensario_id).value_or("");
}

Dataset TdmLiqDespachador::datosTurno(int turno_id) {
    return prefixed("Error en TdmLiqDespachador.datosTurno. ",
                    [&] { return dataset("select * from turnos where turno_id = $1", turno_id); });
}

Dataset TdmLiqDespachador::obtenerDespachador(int despachador_id) {
    return prefixed("Error en TdmLiqDespachador.obtenerDespachador. ",
                    [&] { return dataset("select * from despachadores where despachador_id = $1", despachador_id); });
}

// Two descriptions come back: descripcion_op is the product's and descripcion the unit's.
// leeVentas reads the second as the unit of the line, so the aliases must not be swapped. A
// product without a unit still returns its row, with nulls.
Dataset TdmLiqDespachador::obtenerOtroProductoDetalle(int empresa_id, int otro_producto_id) {
    return prefixed("TdmLiqDespachador.obtenerOtroProductoDetalle ", [&] {
        return dataset(R"(
            select po.otro_producto_id, po.clave, po.descripcion as descripcion_op, po.unidad_medida_id,
                   um.clave as clave_1, um.descripcion, um.abreviatura
              from productos_otros po
              left join unidades_medida um on um.unidad_medida_id = po.unidad_medida_id
             where po.empresa_id = $1 and po.otro_producto_id = $2)", empresa_id, otro_producto_id);
    });
}

Dataset TdmLiqDespachador::getClientexId(int cliente_id) {
    return prefixed("TdmLiqDespachador.getClientexId ",
                    [&] { return dataset("select * from clientes where cliente_id = $1", cliente_id); });
}

// The number compared is the one the settlement had in the station's file, not its own
// liquidacion_id here. agregaLiquidacion uses the answer to mark a settlement as already imported.
bool TdmLiqDespachador::ExisteLiquidacionImportada(int empresa_id, int sucursal_id, int liquidacion_id_importada) {
    return guarded("Error en TdmLiqDespachador.ExisteLiquidacionImportada. ", [&] {
        return db().query(R"(
            select 1 from liquidaciones
             where empresa_id = $1 and sucursal_id = $2 and liquidacion_id_importada = $3
             limit 1)", empresa_id, sucursal_id, liquidacion_id_importada).rowCount() > 0;
    });
}

Dataset TdmLiqDespachador::obtenerParametro(const std::string& claves, const std::string& modulo_id, int empresa_id) {
    return guarded("Error en TdmLiqDespachador.obtenerParametro. ", [&]() -> Dataset {
        // The keys travel as one bound text, split by the database: nothing of them enters the statement.
        std::string lista;
        // The keys are joined with the character 31, which the statement names as chr(31); both
        // sides must use the same one. "'INTHS','INTPS'" travels as the two names with that
        // character between them. Without any key the array is empty and no row matches.
        for (const auto& c : clavesEntreComillas(claves)) lista += (lista.empty() ? "" : "\x1f") + c;
        // The rows pass through ocultaSecretos before they leave the method, so a caller must not
        // expect to read a secret value here.
        return organisation::ocultaSecretos(*dataset(R"(
            select * from parametros
             where empresa_id = $1 and modulo_id = $2 and clave = any(string_to_array($3, chr(31)))
             order by clave, tipo)", empresa_id, modulo_id, lista));
    });
}

// Looks among the active types for the exact description. 0 means none was found; with several of
// the same description the lowest id is taken, so the answer does not change from call to call.
int TdmLiqDespachador::obtenerDepositos_TiposXDescripcion(int empresa_id, const std::string& descripcion) {
    return guarded("Error en TdmLiqDespachador.obtenerDepositos_TiposXDescripcion. ", [&] {
        return db().value<std::optional<int32_t>>(R"(
            select tipo_deposito_id from depositos_tipos
             where empresa_id = $1 and estatus = 'AC' and descripcion = $2
             order by tipo_deposito_id
             limit 1)", empresa_id, descripcion).value_or(0);
    });
}

// The same rule as for deposit types, on the shipping types: exact description, active only,
// lowest id first and 0 for none.
int TdmLiqDespachador::obtenerEnvios_TiposXDescripcion(int empresa_id, const std::string& descripcion) {
    return guarded("Error en TdmLiqDespachador.obtenerEnvios_TiposXDescripcion. ", [&] {
        return db().value<std::optional<int32_t>>(R"(
            select tipo_envio_id from tipos_envio
             where empresa_id = $1 and estatus = 'AC' and descripcion = $2
             order by tipo_envio_id
             limit 1)", empresa_id, descripcion).value_or(0);
    });
}

std::string TdmLiqDespachador::obtenerParametroXClave(const std::string& clave) {
    return guarded("Error en TdmLiqDespachador.obtenerParametroXClave. ", [&] {
        std::string v = db().value<std::optional<std::string>>(
            "select valor from parametros where clave = $1 order by tipo limit 1", clave).value_or("");
        // The key's name decides whether the value is masked, not the value itself. Code that
        // needs the real value has to read it in another way, as archivoLiquidaciones does.
        return organisation::esClaveSecreta(clave) ? maskSecret(v) : v;
    });
}

// Returns a table without rows that has the columns of the named set, RecId left out, or a null
// Dataset for an unknown name. msg is emptied, while the counters keep what the caller put in
// them.
Dataset TdmLiqDespachador::retornaDatosXMLTV(const std::string& regresaMemData, std::string& msg,
                                             int& count_liq_aplicadas, double& ventasLtosMagna,
                                             double& ventasLtosPremium, double& ventasLtosDiesel,
                                             double& ventasOProd) {
    (void)count_liq_aplicadas, (void)ventasLtosMagna, (void)ventasLtosPremium, (void)ventasLtosDiesel,
        (void)ventasOProd;
    msg.clear();
    const Columnas* c = tablaDeMemoria(regresaMemData);
    return c ? Dataset(tablaImportacion(*c, false)) : Dataset();
}

// The name cdsVentas gives an empty sales table without RecId; any other name gives a null
// Dataset, which the caller must test.
Dataset TdmLiqDespachador::getDatasetLiquidacion(const std::string& cds) {
    return guarded("TdmLiqDespachador.getDatasetLiquidacion ", [&] {
        return cds == "cdsVentas" ? Dataset(tablaImportacion(kVentasImportadas, false)) : Dataset();
    });
}


// What one import call builds: the reference data it reads once, the five tables and the summary; and how
// one settlement of the file is read into them, phase by phase.
struct TdmLiqDespachador::Importacion {
    // A reference to the module that runs the import, so an Importacion must not outlive the call
    // that builds it. Both import methods keep it as a local variable.
    TdmLiqDespachador& modulo;
    int empresa = 0, sucursal = 0;
    IXMLPoliza poliza = {};
    ConceptoPago jarreo = {}, credito = {}, vales = {};
    // These stay 0 when the company has no payment type with the expected description, and payment
    // rows are then written with type 0.
    int pagoEfectivo = 0, pagoTarjeta = 0, pagoVales = 0;
    TablePtr general = {}, productos = {}, otros = {}, ventas = {}, pagos = {};
    int countLiqAplicadas = 0;

    struct Liquidacion;
    struct Cliente;
    std::string equivalencia(const char* tabla, const std::string& id);
    void leeDispensario(Liquidacion& l, const IXMLPoliza_balances_liquidacion& nodo);
    void leeTurnoYDespachador(Liquidacion& l, const IXMLPoliza_balances_liquidacion& nodo);
    void agregaNota(const Liquidacion& l, const ConceptoPago& concepto, int producto, int ticket, int clienteId,
                    const Value& socio, double cantidad, double importe, double precio, int tipo, int otro,
                    double precioOtro, int sucursalCliente, const std::string& descripcion);
    void leeVentas(Liquidacion& l, const IXMLPoliza_balances_liquidacion& nodo, bool soloVentas);
    Cliente cliente(Liquidacion& l, const std::string& idSO, bool soloVentas);
    void leeCreditos(Liquidacion& l, const IXMLPoliza_balances_liquidacion& nodo, bool soloVentas);
    void leePagosConComprobante(Liquidacion& l, const IXMLPoliza_balances_liquidacion& nodo);
    void leeValesComerciales(Liquidacion& l, const IXMLPoliza_balances_liquidacion& nodo, bool soloVentas);
    void leeIngresos(Liquidacion& l, const IXMLPoliza_balances_liquidacion& nodo);
    void agregaLiquidacion(Liquidacion& l);
};

// One settlement as it is read: its totals, its litres by fuel, its status and message.
struct TdmLiqDespachador::Importacion::Liquidacion {
    int id = 0;
    // Starts at 1, no problem. problema lowers it to 0, and agregaLiquidacion sets 2 for a
    // settlement that is already stored.
    int estatus = 1;
    std::string msg;
    // Amounts are summed as Currency so that the difference can be compared with exactly zero. The
    // litres below are plain doubles, as they are just shown.
    Currency ventas, creditos, jarreos, pagos, ingresos;
    double ltsMagna = 0, ltsPremium = 0, ltsDiesel = 0, oProd = 0, crMagna = 0, crPremium = 0, crDiesel = 0,
           crOProd = 0, cantidadServ = 0;
    // These two start at 0 and become null when the ticket has no dispenser equivalence. The shift
    // and dispatcher values start as null and stay so until they are resolved.
    Value recId = 0, dispensarioId = 0;
    std::string dispensario;
    Value turnoId, turno, despachadorId, despachador;

    // Messages pile up, one line each, while the status falls once: two problems give two lines
    // and status 0. The reading goes on after a problem, so the user sees the whole list at once.
    void problema(const std::string& texto) {
        msg += texto + "\r\n";
        if (estatus == 1) estatus = 0;
    }
};

// Customers: the station's id, its partner name and, for the sales-only import, its branch.
struct TdmLiqDespachador::Importacion::Cliente {
    // Stays 0 when the customer has no equivalence; the sale note is still written, with that 0.
    int id = 0;
    std::string socio;
    int sucursal = 1;
};

namespace {

// A file member's decimal text as an exact amount, once the typed getter has checked that it is a number.
Currency exacto(const XMLNode& n, const char* nombre) { return Currency::parse(n.child(nombre).text()); }

// Appends a row of the named values to a table whose other columns stay null; texts are cut to their width.
void agrega(Table& t, std::initializer_list<std::pair<const char*, Value>> valores) {
    size_t i = t.appendRow();
    for (const auto& [col, v] : valores) {
        size_t c = t.columnIndex(col);
        const Column& def = t.column(c);
        // A null meant for a text column, such as the partner of a jarreo, is no std::string; it
        // takes the other path and is stored as null.
        if (def.kind == FieldKind::String && def.size > 0 && v.is<std::string>())
            t.set(i, c, Value(leftChars(v.asString(), size_t(def.size))));
        else
            t.set(i, c, v);
    }
}

// An empty equivalence becomes id 0. That is how lines with an unknown product, account or
// customer still get into the tables.
int aEntero(const std::string& s) { return s.empty() ? 0 : Value(s).asInt(); }

// Litres of a product added to its fuel's total; other products to `otro`, when given.
void sumaLitros(const std::string& nombre, double cantidad, double& magna, double& premium, double& diesel,
                double* otro) {
    // The names must match exactly, in capitals. 40 litres of "MAGNA" go to the first total, and
    // 40 of any other name go to otro or, when otro is null, are not counted.
    if (nombre == "MAGNA") magna += cantidad;
    else if (nombre == "PREMIUM") premium += cantidad;
    else if (nombre == "DIESEL") diesel += cantidad;
    else if (otro) *otro += cantidad;
}

// The addition is made on whole units, so no rounding error builds up over many lines.
void suma(Currency& total, const Currency& importe) { total = Currency::fromUnits(total.units() + importe.units()); }

}  // namespace

std::unique_ptr<XMLDocument> TdmLiqDespachador::archivoLiquidaciones(const std::string& ip, const std::string& puerto,
                                                                      const std::string& ruta,
                                                                      const std::string& sucursalSO, int empresa,
                                                                      const DateTime& fecha) {
    // The file server is the company's: a client's address is taken only when it is the configured one.
    auto parametro = [&](const char* clave) {
        // With several rows for one key the lowest tipo wins, and a missing parameter comes back
        // as an empty text.
        return db().value<std::optional<std::string>>(R"(
            select valor from parametros
             where empresa_id = $1 and modulo_id = 'ZFVEN' and clave = $2
             order by tipo
             limit 1)", empresa, std::string(clave)).value_or("");
    };
    // All three parts must equal the company's parameters character by character. The last
    // condition covers a company that has none: three empty texts from the client would equal
    // three missing parameters and pass the comparison.
    if (ip != parametro("INTHS") || puerto != parametro("INTPS") || ruta != parametro("INTUS") || trim(ip).empty())
        throw Error("La dirección del servidor de liquidaciones no corresponde a los parámetros INTHS, INTPS e INTUS "
                    "de la empresa.");
    // This text becomes part of the file name in the request, so nothing but digits is let
    // through.
    if (sucursalSO.empty() || sucursalSO.find_first_not_of("0123456789") != std::string::npos)
        throw Error("El número de sucursal del sistema de la estación debe ser numérico.");
    // The remainders keep each part to its width, so eight digits and the closing zero fit in the
    // buffer. Month 3 is written as 03.
    char dia[16];
    std::snprintf(dia, sizeof dia, "%04d%02d%02d", fecha.year % 10000, fecha.month % 100, fecha.day % 100);
    // The branch number is filled with zeros on the left up to five digits: 123 becomes 00123, and
    // a number of five or more digits stays as it is.
    std::string sucursal = sucursalSO.size() < 5 ? std::string(5 - sucursalSO.size(), '0') + sucursalSO : sucursalSO;
    // Nothing is put between the port, the path and the file name, so the path parameter has to
    // bring its own slashes at both ends.
    std::string url = "http://" + ip + ":" + puerto + ruta + "liquidaciones_" + sucursal + "_" + dia + ".xml";
    try {
        services::HttpOptions o = services::HttpOptions::fromSettings(settings());
        // The limit on the size of the answer can be set; without a setting it is 67108864 bytes,
        // which is 64 MiB.
        o.maxResponseBytes = size_t(std::stoull(settings().ini.get("services", "liquidaciones_max_bytes", "67108864")));
        services::HttpResponse r = services::HttpClient(o).get(url);
        if (!r.ok()) return nullptr;
        auto doc = std::make_unique<XMLDocument>();
        doc->loadFromBytes(r.body);
        // The result is dropped on purpose of the call's place: if the document cannot be read as
        // a poliza and this throws, it happens inside the try, and the file counts as not found.
        Getpoliza(*doc);
        return doc;
    } catch (const std::exception&) {
        // Failures to connect, to download or to parse all end as a null pointer, which the
        // callers treat as "no file for that day". The checks on address and branch stand before
        // the try, so those errors do reach the user.
        return nullptr;
    }
}

std::string TdmLiqDespachador::Importacion::equivalencia(const char* tabla, const std::string& id) {
    return modulo.obtieneEquivalencia(empresa, sucursal, tabla, id, false);
}

// The dispenser: the first two digits of the first customer ticket, else of the first card payment.
void TdmLiqDespachador::Importacion::leeDispensario(Liquidacion& l, const IXMLPoliza_balances_liquidacion& nodo) {
    auto identificadores = nodo.Get_Identificadores();
    auto tarjetas = nodo.Get_Tarjetas_bancarias();
    // Left without a value when the settlement has neither customer tickets nor card payments,
    // which is a different case from a ticket that has no equivalence.
    std::optional<int> ticket;
    if (identificadores.Count() > 0)
        ticket = identificadores.Get_Seccion(0).Get_Estacion(0).Get_Cliente(0).Get_Transaccion(0).Get_Ticket();
    else if (tarjetas.Count() > 0)
        ticket = tarjetas.Get_Emisor(0).Get_Transaccion(0).Get_Ticket();
    if (!ticket) {
        l.problema("Dispensarios: No se encontró nodo en el XML para obtener el dispensario.");
        return;
    }
    // Ticket 1204567 gives "12", which is then looked up as the station's dispenser number.
    std::string id = equivalencia("DISPENSARIOS", std::to_string(*ticket).substr(0, 2));
    if (!id.empty()) {
        modulo.getDispensario(empresa, aEntero(id), l.dispensario);
        // A dispenser that has an equivalence but no description keeps the starting ids of 0 and
        // gets the same message as a missing equivalence.
        if (!l.dispensario.empty()) l.recId = 1, l.dispensarioId = aEntero(id);
        else l.problema("Dispensarios: El identificador de equivalencia no está registrado. ");
    } else {
        l.recId = Value(), l.dispensarioId = Value();
        l.problema("Dispensarios: El identificador de equivalencia no está registrado. ");
    }
}

void TdmLiqDespachador::Importacion::leeTurnoYDespachador(Liquidacion& l, const IXMLPoliza_balances_liquidacion& nodo) {
    auto general = nodo.Get_General();
    std::string fechaturno = general.Get_Fechaturno();
    // The shift is the piece between the first and the second hyphen, or up to the end when there
    // is no second one. From "A-T2-B" comes "T2", and without the letter T the value looked up is
    // "2". A text without any hyphen stops the import.
    size_t guion = fechaturno.find('-');
    if (guion == std::string::npos) throw Error("El nodo fechaturno no tiene el turno.");
    std::string pieza = fechaturno.substr(guion + 1, fechaturno.find('-', guion + 1) - guion - 1);
    pieza.erase(std::remove_if(pieza.begin(), pieza.end(), [](char c) { return c == 'T' || c == 't'; }), pieza.end());
    std::string t = equivalencia("TURNOS", pieza);
    if (!t.empty()) {
        l.turnoId = aEntero(t);
        Dataset d = modulo.datosTurno(aEntero(t));
        // A shift that has an equivalence but no row in the catalogue leaves an empty text, while
        // one without equivalence stays null and adds a problem.
        l.turno = d->empty() ? Value("") : Value(d->cell(0, "descripcion").asString());
    } else {
        l.problema("Turnos: El identificador de equivalencia no está registrado. ");
    }
    std::string d = equivalencia("DESPACHADORES", std::to_string(general.Get_Iddesp()));
    if (!d.empty()) {
        l.despachadorId = aEntero(d);
        Dataset r = modulo.obtenerDespachador(aEntero(d));
        // The surnames come first and the first name last. If the dispatcher's row is missing, the
        // id is kept and the name stays null.
        if (!r->empty())
            l.despachador = r->cell(0, "apellido_paterno").asString() + " " +
                            r->cell(0, "apellido_materno").asString() + " " + r->cell(0, "nombre").asString();
    } else {
        l.problema("Despachadores: El identificador de equivalencia no está registrado. ");
    }
}

// A sale-note line: the jarreo, credit and voucher lines differ in these values only.
void TdmLiqDespachador::Importacion::agregaNota(const Liquidacion& l, const ConceptoPago& concepto, int producto,
                                                int ticket, int clienteId, const Value& socio, double cantidad,
                                                double importe, double precio, int tipo, int otro, double precioOtro,
                                                int sucursalCliente, const std::string& descripcion) {
    // The quantity goes into both litros and cantidad, so the reader of either column finds it.
    // The settlement's totals are not touched here: each caller adds its own amount to jarreos or
    // to creditos after or before the call.
    agrega(*ventas, {{"liquidacion_id", l.id}, {"producto_id", producto}, {"ticket", ticket},
                     {"cliente_id", clienteId}, {"socio_negocio", socio}, {"pago_concepto_id", concepto.pago_concepto_id},
                     {"condicion_pago", concepto.condicion_pago}, {"concepto_descripcion", concepto.descripcion},
                     {"litros", cantidad}, {"cantidad", cantidad}, {"importe", importe}, {"precio", precio},
                     {"tipo_captura", tipo}, {"otro_producto_id", otro}, {"precio_otro_producto", precioOtro},
                     {"sucursal_cliente_id", sucursalCliente}, {"producto", descripcion}, {"estatus", "CAP"}});
}

// Sales: fuel, jarreos and other products.
void TdmLiqDespachador::Importacion::leeVentas(Liquidacion& l, const IXMLPoliza_balances_liquidacion& nodo,
                                               bool soloVentas) {
    auto egresos = nodo.Get_Egresos();
    for (int i = 0; i < egresos.Count(); ++i) {
        auto v = egresos.Get_Venta(i);
        // Two different things are called nombre: the attribute names the group and decides the
        // branch below, while the child node holds the product's name.
        std::optional<std::string> grupo = v.attribute("nombre");
        XMLNode nombreNodo = v.child("nombre");
        if (!nombreNodo) throw Error("Una venta no tiene el nodo nombre.");
        std::string nombre = nombreNodo.text(), clave = v.Get_Clave();
        double cantidad = v.Get_Cantidad(), precio = v.Get_Precio(), total = v.Get_Total();
        // The amount is read a second time as exact decimals for the totals, while the double from
        // Get_Total goes into the row.
        Currency totalExacto = exacto(v, "total");
        if (grupo && *grupo == "combustibles") {
            // The sales-only import wants sale notes, and of the sales just the returns become
            // one. Fuel and other products are passed over here and below.
            if (soloVentas) continue;
            suma(l.ventas, totalExacto);
            std::string p = equivalencia("PRODUCTOS", clave);
            // An unknown product is reported, but its line is still written, with producto_id 0,
            // so that the rows and the total agree.
            if (p.empty()) l.problema("PRODUCTOS: El identificador de equivalencia en nodo de Ventas no está registrado. ");
            agrega(*productos, {{"liquidacion_id", l.id}, {"dispensario", l.dispensario}, {"descripcion", nombre},
                                {"litros_iniciales", 0.0}, {"importe", total}, {"producto_id", aEntero(p)},
                                {"litros_finales", cantidad}, {"precio", precio}});
            // The null pointer means that a fuel with a name other than the three known ones is
            // left out of the litres, though its amount is already in the sales total.
            sumaLitros(nombre, cantidad, l.ltsMagna, l.ltsPremium, l.ltsDiesel, nullptr);
        } else if (grupo && *grupo == "retornos") {
            // Returned fuel is added to jarreos and not to sales; agregaLiquidacion later takes it
            // off the sales. It gets a note without ticket, customer or partner.
            suma(l.jarreos, totalExacto);
            std::string p = equivalencia("PRODUCTOS", clave);
            if (p.empty()) l.problema("PRODUCTOS: El identificador de equivalencia en nodo de Ventas no está registrado. ");
            agregaNota(l, jarreo, aEntero(p), 0, 0, Value(), cantidad, total, precio, 1, 0, 0.0, 1, nombre);
        } else {
            if (soloVentas) continue;
            suma(l.ventas, totalExacto);
            std::string o = equivalencia("PRODUCTOS_OTROS", clave);
            std::string unidad;
            if (!o.empty()) {
                Dataset d = modulo.obtenerOtroProductoDetalle(empresa, aEntero(o));
                if (!d->empty()) unidad = d->cell(0, "descripcion").asString();
            } else {
                l.problema("OTROS PRODUCTOS: El identificador de equivalencia no está registrado. ");
            }
            // The quantity column holds whole numbers. nearbyint follows the current rounding
            // mode, by default to the nearest even number on a half: 2.5 becomes 2 and 3.5 becomes
            // 4. The totals below add the quantity before rounding.
            agrega(*otros, {{"liquidacion_id", l.id}, {"descripcion", nombre}, {"precio", precio}, {"unidad", unidad},
                            {"importe", total}, {"otro_producto_id", aEntero(o)},
                            {"cantidad", int32_t(std::nearbyint(cantidad))}, {"existencia_final", 0.0},
                            {"recargas", 0.0}});
            l.oProd += cantidad;
            l.cantidadServ += cantidad;
        }
    }
}

TdmLiqDespachador::Importacion::Cliente TdmLiqDespachador::Importacion::cliente(Liquidacion& l, const std::string& idSO,
                                                                                bool soloVentas) {
    int suc = 0;
    // The sales-only lookup also fills suc with the customer's branch. The full import uses the
    // plain equivalence and writes branch 1.
    std::string id = soloVentas ? modulo.obtieneEquivalenciaCliente(empresa, sucursal, idSO, false, suc)
                                : equivalencia("CLIENTES", idSO);
    Cliente r;
    r.sucursal = soloVentas ? suc : 1;
    // An unknown customer does not stop the import: the note is written with customer 0 and an
    // empty partner, and the problem is noted.
    if (id.empty()) {
        l.problema("Clientes: El identificador de equivalencia no está registrado. ");
        return r;
    }
    r.id = aEntero(id);
    Dataset c = modulo.getClientexId(r.id);
    if (!c->empty())
        r.socio = trim(c->cell(0, "razon_social").asString()) + " " + c->cell(0, "apellido_paterno").asString() + " " +
                  c->cell(0, "apellido_materno").asString();
    return r;
}

// Credit sales of identified customers.
void TdmLiqDespachador::Importacion::leeCreditos(Liquidacion& l, const IXMLPoliza_balances_liquidacion& nodo,
                                                 bool soloVentas) {
    auto identificadores = nodo.Get_Identificadores();
    for (int s = 0; s < identificadores.Count(); ++s) {
        auto seccion = identificadores.Get_Seccion(s);
        // A section without a station is taken as a broken file and ends the import, unlike a
        // missing equivalence, which is just noted.
        if (seccion.Count() == 0) throw Error("Una sección no tiene el nodo estacion.");
        for (int e = 0; e < seccion.Count(); ++e) {
            auto estacion = seccion.Get_Estacion(e);
            for (int c = 0; c < estacion.Count(); ++c) {
                auto cl = estacion.Get_Cliente(c);
                // The customer is resolved once for all its transactions, which saves lookups and
                // gives one message, not one per ticket, when it is unknown.
                const Cliente quien = cliente(l, std::to_string(cl.Get_Id()), soloVentas);
                for (int t = 0; t < cl.Count(); ++t) {
                    auto tr = cl.Get_Transaccion(t);
                    XMLNode productoNodo = tr.child("producto");
                    if (!productoNodo) throw Error("Una transacción no tiene el nodo producto.");
                    std::string clave = tr.Get_Clave();
                    double cantidad = tr.Get_Cantidad(), precio = tr.Get_Precio(), total = tr.Get_Total();
                    int productoId = 0, otroId = 0, tipo = 1;
                    double precioCombustible = 0, precioOtro = 0;
                    // Fuels are tried first and other products after that. A clave found among the
                    // other products sets tipo 2 and puts its price in precio_otro_producto. One
                    // found in neither keeps both ids and both prices at 0 with tipo 1; its amount
                    // still counts as credit.
                    std::string p = equivalencia("PRODUCTOS", clave);
                    if (!p.empty()) {
                        productoId = aEntero(p), precioCombustible = precio;
                    } else {
                        std::string o = equivalencia("PRODUCTOS_OTROS", clave);
                        if (!o.empty()) otroId = aEntero(o), tipo = 2, precioOtro = precio;
                        else l.problema("PRODUCTOS y OTROS PRODUCTOS: El identificador de equivalencia no está registrado. ");
                    }
                    agregaNota(l, credito, productoId, tr.Get_Ticket(), quien.id, quien.socio, cantidad, total,
                               precioCombustible, tipo, otroId, precioOtro, quien.sucursal, productoNodo.text());
                    if (soloVentas) {
                        // The note just added is the last row, so this must follow agregaNota
                        // directly. Jarreo and voucher notes do not get these two values and keep
                        // nulls there.
                        size_t fila = ventas->rowCount() - 1;
                        ventas->set(fila, "RecId", 0);
                        ventas->set(fila, "autorizacion", "");
                    }
                    suma(l.creditos, exacto(tr, "total"));
                    // Here the products that are not one of the three fuels have their own total,
                    // so a pointer to it is passed.
                    sumaLitros(productoNodo.text(), cantidad, l.crMagna, l.crPremium, l.crDiesel, &l.crOProd);
                }
            }
        }
    }
}

// Card payments, electronic vouchers: a payment row of each transaction's voucher.
void TdmLiqDespachador::Importacion::leePagosConComprobante(Liquidacion& l, const IXMLPoliza_balances_liquidacion& nodo) {
    // The parameter is auto because card and voucher transactions are different types that offer
    // the same getters. The amount is the one on the voucher, not the transaction's total, and the
    // ticket number becomes the payment's reference.
    auto pagoComprobante = [&](auto tr, bool traspasable, int tipoId, const char* tipo, int cuenta) {
        auto comprobante = tr.Get_Referencias().Get_Comprobante();
        agrega(*pagos, {{"liquidacion_id", l.id}, {"referencia", std::to_string(tr.Get_Ticket())},
                        {"importe", comprobante.Get_Importe()}, {"estatus", "CAP"}, {"traspasado", false},
                        {"traspasable", traspasable}, {"pago_tipo_id", tipoId}, {"tipo_pago", tipo},
                        {"cuenta_bancaria_id", cuenta}});
        suma(l.pagos, exacto(comprobante, "importe"));
    };
    auto tarjetas = nodo.Get_Tarjetas_bancarias();
    for (int e = 0; e < tarjetas.Count(); ++e) {
        auto emisor = tarjetas.Get_Emisor(e);
        for (int t = 0; t < emisor.Count(); ++t) {
            auto tr = emisor.Get_Transaccion(t);
            // An issuer without a registered account gives account 0 and a message for each of its
            // transactions; the payment is written all the same and counts in the total.
            std::string cuenta = equivalencia("CTAS_BANCARIAS", emisor.Get_Referencia());
            if (cuenta.empty())
                l.problema("Cuentas Bancarias: El identificador de equivalencia en nodo de Tarjetas Bancarias no está "
                           "registrado. ");
            // Card payments are the ones written as transferable. Electronic vouchers and cash go
            // in with false.
            pagoComprobante(tr, true, pagoTarjeta, "TARJETA DE CREDITO", aEntero(cuenta));
        }
    }
    auto electronicos = nodo.Get_Vales_electronicos();
    for (int e = 0; e < electronicos.Count(); ++e) {
        auto emisor = electronicos.Get_Emisor(e);
        for (int t = 0; t < emisor.Count(); ++t)
            pagoComprobante(emisor.Get_Transaccion(t), false, pagoVales, "VALES ELECTRONICOS", 0);
    }
}

// Commercial vouchers with the goods taken.
void TdmLiqDespachador::Importacion::leeValesComerciales(Liquidacion& l, const IXMLPoliza_balances_liquidacion& nodo,
                                                         bool soloVentas) {
    auto comerciales = nodo.Get_Vales_comerciales();
    for (int e = 0; e < comerciales.Count(); ++e) {
        auto emisor = comerciales.Get_Emisor(e);
        const Cliente quien = cliente(l, std::to_string(emisor.Get_Id()), soloVentas);
        for (int t = 0; t < emisor.Count(); ++t) {
            auto tr = emisor.Get_Transaccion(t);
            XMLNode consumos = tr.child("consumos");
            // A voucher transaction that lists no goods gives no note and adds nothing to the
            // credits.
            if (!consumos) continue;
            for (int k = 0; k < consumos.childCount(); ++k) {
                XMLNode n = consumos.childAt(k);
                // The node is about to be wrapped as a product, so one of another name stops the
                // import before its members are read.
                if (n.nodeName() != "producto") throw Error("Los consumos contienen un nodo que no es producto.");
                IXMLPoliza_balances_liquidacion_vales_comerciales_emisor_transaccion_consumos_producto pr(n);
                std::string descripcion = pr.Get_Descripcion();
                double cantidad = pr.Get_Cantidad();
                agregaNota(l, vales, aEntero(equivalencia("PRODUCTOS", pr.Get_Clave())), tr.Get_Ticket(), quien.id,
                           quien.socio, cantidad, pr.Get_Total(), pr.Get_Precio(), 1, 0, 0.0, quien.sucursal,
                           descripcion);
                // Commercial vouchers count as credits, not as payments, in line with the notes
                // they are written as.
                suma(l.creditos, exacto(pr, "total"));
                sumaLitros(descripcion, cantidad, l.crMagna, l.crPremium, l.crDiesel, &l.crOProd);
            }
        }
    }
}

// Cash and the income.
void TdmLiqDespachador::Importacion::leeIngresos(Liquidacion& l, const IXMLPoliza_balances_liquidacion& nodo) {
    auto ingresosNodo = nodo.Get_Resumen().Get_Ingresos();
    for (int i = 0; i < ingresosNodo.Count(); ++i) {
        auto c = ingresosNodo.Get_Concepto(i);
        double importe = c.Get_Importe();
        Currency exactoImporte = exacto(c, "importe");
        // Every concept counts as income, but only cash becomes a payment row here: cards and
        // electronic vouchers have theirs from leePagosConComprobante. Cash of 500 and another
        // concept of 300 add 800 to the income and 500 to the payments.
        suma(l.ingresos, exactoImporte);
        if (c.Get_Relacion() == "efectivo") {
            agrega(*pagos, {{"liquidacion_id", l.id}, {"referencia", ""}, {"importe", importe}, {"estatus", "CAP"},
                            {"traspasado", false}, {"traspasable", false}, {"pago_tipo_id", pagoEfectivo},
                            {"tipo_pago", "EFECTIVO"}});
            suma(l.pagos, exactoImporte);
        }
    }
}

// The settlement's row: totals, status and message.
void TdmLiqDespachador::Importacion::agregaLiquidacion(Liquidacion& l) {
    // Sales of 1000 less credits of 300, jarreos of 50 and payments of 650 leave 0. The sum is
    // made on whole units, so the test for zero below is exact.
    Currency diferencia =
        Currency::fromUnits(l.ventas.units() - l.creditos.units() - l.jarreos.units() - l.pagos.units());
    // The message replaces those collected so far. With all four totals at 0, the lack of
    // movements is the one reason shown.
    if (l.ventas.units() == 0 && l.creditos.units() == 0 && l.jarreos.units() == 0 && l.pagos.units() == 0) {
        l.msg = "Liquidación sin movimientos registrados. ";
        l.estatus = 0;
    }
    // This comes after the other tests so that it wins: a settlement already stored is shown as 2
    // with its own message, even when problems were found before.
    if (modulo.ExisteLiquidacionImportada(empresa, sucursal, l.id)) {
        l.estatus = 2;
        l.msg = "Ya se encuentra registrada esta liquidación.";
    }
    // Counted are the settlements without problems that have payments and income and whose
    // difference is exactly 0. The test needs the final status, so it must follow the two above.
    if (l.estatus == 1 && l.pagos.units() > 0 && l.ingresos.units() > 0 && diferencia.units() == 0)
        ++countLiqAplicadas;
    agrega(*general,
           {{"RecId", l.recId}, {"liquidacion_id", l.id}, {"dispensario_id", l.dispensarioId},
            {"dispensario", l.dispensario}, {"turno_id", l.turnoId}, {"turno", l.turno},
            {"despachador_id", l.despachadorId}, {"despachador", l.despachador}, {"total_venta", l.ventas.toDouble()},
            {"total_credito", l.creditos.toDouble()}, {"total_jarreos", l.jarreos.toDouble()},
            {"total_pagos", l.pagos.toDouble()}, {"total_diferencia", diferencia.toDouble()},
            {"estatus_importacion", l.estatus}, {"msg_importacion", l.msg}, {"ventasLtosMagna", l.ltsMagna},
            {"ventasLtosPremium", l.ltsPremium}, {"ventasLtosDiesel", l.ltsDiesel}, {"ventasOProd", l.oProd},
            {"creditosLtosMagna", l.crMagna}, {"creditosLtosPremium", l.crPremium},
            {"creditosLtosDiesel", l.crDiesel}, {"creditosOProd", l.crOProd}, {"cantidad_serv", l.cantidadServ}});
}

// Each settlement of the file, its phases in the file's order; the sales-only import reads the sales and
// credits alone.
void TdmLiqDespachador::importa(Importacion& im, bool soloVentas) {
    // The phases of one settlement share the object l, which is made anew on each turn, so no
    // total or message passes on to the next settlement.
    auto balances = im.poliza.Get_Balances();
    for (int i = 0; i < balances.Count(); ++i) {
        auto nodo = balances.Get_Liquidacion(i);
        Importacion::Liquidacion l;
        l.id = nodo.Get_Id();
        // The sales-only import writes no settlement row, so the dispenser, the shift and the
        // dispatcher are not looked up.
        if (!soloVentas) {
            im.leeDispensario(l, nodo);
            im.leeTurnoYDespachador(l, nodo);
        }
        im.leeVentas(l, nodo, soloVentas);
        im.leeCreditos(l, nodo, soloVentas);
        if (!soloVentas) im.leePagosConComprobante(l, nodo);
        // Commercial vouchers are read in both modes, because they too end up as sale notes.
        im.leeValesComerciales(l, nodo, soloVentas);
        // The problems noted in l are dropped with it in this mode, since msg_importacion belongs
        // to the settlement row that is not written. In the full import that row must come last,
        // when all the totals are complete.
        if (soloVentas) continue;
        im.leeIngresos(l, nodo);
        im.agregaLiquidacion(l);
    }
}

Dataset TdmLiqDespachador::actImportarLiquidaciones(const std::string& ip_Server, const std::string& puerto_Server,
                                                    const std::string& ruta_Server,
                                                    const std::string& sucursal_idEquivalencia, int empresa_id,
                                                    int sucursal_id, const DateTime& fecha_docto, std::string& msg,
                                                    int& count_liq_aplicadas, Dataset& smemProductos,
                                                    Dataset& smemOtrosProductos, Dataset& smemVentas,
                                                    Dataset& smemPagos) {
    // The output values are reset before anything can fail, so the caller never sees results of an
    // earlier import after an error.
    msg.clear();
    count_liq_aplicadas = 0;
    smemProductos = smemOtrosProductos = smemVentas = smemPagos = nullptr;
    auto doc = guarded("Error en TdmLiqDespachador.actImportarLiquidaciones. ", [&] {
        return archivoLiquidaciones(ip_Server, puerto_Server, ruta_Server, sucursal_idEquivalencia, empresa_id,
                                    fecha_docto);
    });
    // A missing file is not an error here: the caller gets a null Dataset and the reason in msg.
    if (!doc) {
        msg = "No se encontró el archivo de la liquidación para la fecha seleccionada y su sucursal.";
        return nullptr;
    }
    Importacion im{*this, empresa_id, sucursal_id};
    // The nodes are read from the document that doc owns. doc is declared before im and so is
    // destroyed after it.
    im.poliza = Getpoliza(*doc);
    im.general = tablaImportacion(kLiqGeneral, true);
    im.productos = tablaImportacion(kProductosImportados, true);
    im.otros = tablaImportacion(kOtrosProductosImportados, true);
    im.ventas = tablaImportacion(kVentasImportadas, true);
    im.pagos = tablaImportacion(kPagosImportados, true);
    // From here on any failure carries the text about an invalid structure, including one that
    // comes from the lookups in the database.
    guarded("El archivo XML contiene una estructura inválida. Reporte a sistemas\r\n\r\n", [&] {
        im.jarreo = ObtenerConceptosPagos(empresa_id, 1);
        im.credito = ObtenerConceptosPagos(empresa_id, 2);
        im.vales = ObtenerConceptosPagos(empresa_id, 3);
        Dataset tipos = ObtenerPagosTipos(empresa_id);
        // The types are found by their exact description. They come ordered by id and each match
        // overwrites the one before, so of two with the same description the higher id is used.
        for (size_t i = 0; i < tipos->rowCount(); ++i) {
            std::string d = tipos->cell(i, "descripcion").asString();
            int id = tipos->cell(i, "pago_tipo_id").asInt();
            if (d == "EFECTIVO") im.pagoEfectivo = id;
            else if (d == "TARJETA DE CREDITO") im.pagoTarjeta = id;
            else if (d == "VALES") im.pagoVales = id;
        }
        importa(im, false);
    });
    // The results are handed over after the import has ended. If it throws, the output tables stay
    // null and the count 0, with no half-filled set.
    count_liq_aplicadas = im.countLiqAplicadas;
    smemProductos = im.productos;
    smemOtrosProductos = im.otros;
    smemVentas = im.ventas;
    smemPagos = im.pagos;
    return im.general;
}

Dataset TdmLiqDespachador::actImportarLiquidacionesIndividual(const std::string& ip_Server,
                                                              const std::string& puerto_Server,
                                                              const std::string& ruta_Server,
                                                              const std::string& sucursal_idEquivalencia,
                                                              int empresa_id, int sucursal_id,
                                                              const DateTime& fecha_docto) {
    // Errors on the address or the branch number leave this method without a prefix of its own,
    // while a missing file gives a null Dataset and no message.
    auto doc = archivoLiquidaciones(ip_Server, puerto_Server, ruta_Server, sucursal_idEquivalencia, empresa_id,
                                    fecha_docto);
    if (!doc) return nullptr;
    Importacion im{*this, empresa_id, sucursal_id};
    im.poliza = Getpoliza(*doc);
    im.general = tablaImportacion(kLiqGeneral, true);
    im.productos = tablaImportacion(kProductosImportados, true);
    im.otros = tablaImportacion(kOtrosProductosImportados, true);
    im.ventas = tablaImportacion(kVentasImportadas, true);
    im.pagos = tablaImportacion(kPagosImportados, true);
    // The three concepts are all needed, since jarreos, credits and vouchers are read in this mode
    // too. The payment types are not loaded because no payment is.
    im.jarreo = ObtenerConceptosPagos(empresa_id, 1);
    im.credito = ObtenerConceptosPagos(empresa_id, 2);
    im.vales = ObtenerConceptosPagos(empresa_id, 3);
    importa(im, true);
    // The sales table holds the notes of all the settlements in the file; liquidacion_id tells
    // them apart. Credit notes carry the customer's branch in sucursal_cliente_id.
    return im.ventas;
}

}  // namespace zf::station
