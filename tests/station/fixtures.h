// A small station for the station tests: company 1 with two branches, the three fuels, an other
// product, the catalog rows a settlement names, and helpers that store settlements.
#pragma once
#include <string>
#include <vector>

#include "../organisation/datasets.h"
#include "../organisation/fixtures.h"
#include "testing.h"

namespace zf::test {

namespace estacion {
// These ids are repeated as literals in the inserts of estacionBase and of the line helpers, so a
// changed value here has to be changed there as well.
constexpr int kEmpresa = 1, kSucursal = 1, kOtraSucursal = 2;
// Fuels and other products are numbered apart, each in its own table: kMagna and kAceite are both
// 1 without meaning the same row.
constexpr int kMagna = 1, kPremium = 2, kDiesel = 3, kAceite = 1, kAditivo = 2;
// Payment concepts by key: 1 the jarreo concept the company parameter JARR names, 2 credit, 3 vouchers.
constexpr int kJarreo = 1, kCredito = 2, kVales = 3;
// Payment types: cash goes to the bank, a card does not. Dispenser 1 (pump 1), dispatcher 1, shift 1.
constexpr int kEfectivo = 1, kTarjeta = 2;
// The deposit columns that pago fills are written as literal 1s which stand for these same ids.
constexpr int kTipoDeposito = 1, kTipoEnvio = 1, kCuenta = 1, kTipoPoliza = 1;
}  // namespace estacion

// Rows go in from parent to child: the company, its branches, then the dispenser before its pump
// and the bank before its account. Ids are given explicitly so that tests can name them without a
// lookup. Call it before any other helper here, since the settlements and lines refer to these
// rows.
inline void estacionBase() {
    using namespace estacion;
    empresa(kEmpresa);
    sucursal(kSucursal, kEmpresa, 1, "ESTACION CENTRO");
    sucursal(kOtraSucursal, kEmpresa, 2, "ESTACION NORTE");
    auto& s = sql();
    s.exec(R"(insert into productos (producto_id, empresa_id, clave, descripcion, estatus)
              values (1, 1, 1, 'MAGNA', 'AC'), (2, 1, 2, 'PREMIUM', 'AC'), (3, 1, 3, 'DIESEL', 'AC'))");
    s.exec(R"(insert into productos_otros (otro_producto_id, empresa_id, clave, descripcion, estatus)
              values (1, 1, 1, 'ACEITE', 'AC'), (2, 1, 2, 'ADITIVO', 'AC'))");
    // The condicion_pago codes matter beyond this table: nota copies the code of its concept into
    // the sale note.
    s.exec(R"(insert into pagos_conceptos (pago_concepto_id, empresa_id, clave, descripcion, condicion_pago, estatus)
              values (1, 1, 1, 'JARREO', 'JARR', 'AC'), (2, 1, 2, 'CREDITO', 'CRED', 'AC'),
                     (3, 1, 3, 'VALES', 'VALE', 'AC'))");
    // These flags are not read by pago, which takes its traspasable value from the caller.
    s.exec(R"(insert into pagos_tipos (pago_tipo_id, empresa_id, clave, descripcion, traspasable, estatus)
              values (1, 1, 1, 'EFECTIVO', true, 'AC'), (2, 1, 2, 'TARJETA', false, 'AC'))");
    s.exec("insert into turnos (turno_id, empresa_id, clave, descripcion, estatus) values (1, 1, 1, 'MATUTINO', 'AC')");
    s.exec("insert into dispensarios (dispensario_id, empresa_id, sucursal_id, clave, descripcion, estatus)"
           " values (1, 1, 1, 1, 'DISPENSARIO 1', 'AC')");
    s.exec("insert into bombas (bomba_id, dispensario_id, clave, descripcion, estatus) values (1, 1, 1, 'BOMBA 1', 'AC')");
    s.exec("insert into despachadores (despachador_id, empresa_id, clave, nombre, apellido_paterno, estatus)"
           " values (1, 1, 1, 'JUAN', 'PEREZ', 'AC')");
    s.exec("insert into depositos_tipos (tipo_deposito_id, empresa_id, clave, descripcion, estatus)"
           " values (1, 1, 1, 'VALORES', 'AC')");
    s.exec("insert into tipos_envio (tipo_envio_id, empresa_id, clave, descripcion, estatus)"
           " values (1, 1, 1, 'TRASLADO', 'AC')");
    s.exec("insert into bancos (banco_id, empresa_id, clave, descripcion, estatus) values (1, 1, 1, 'BANCO UNO', 'AC')");
    s.exec("insert into cuentas_bancarias (cuenta_bancaria_id, empresa_id, descripcion, banco_id, clave_cuenta)"
           " values (1, 1, 'CUENTA CONCENTRADORA', 1, '0011223344')");
    s.exec("insert into tipos_poliza (tipo_poliza_id, clave, descripcion, estatus) values (1, 'I', 'INGRESOS', 'AC')");
    // PIVA is a percentage, so an amount of 100 with VAT included holds 100 - 100 / 1.16 = 13.793
    // of VAT. JARR holds a concept id as text, and its '1' has to stay equal to kJarreo.
    s.exec(R"(insert into parametros (empresa_id, modulo_id, clave, descripcion, tipo, valor)
              values (1, 'LIQ', 'PIVA', 'IVA', 'EMPRESA', '16'), (1, 'LIQ', 'JARR', 'JARREO', 'EMPRESA', '1'))");
    // Branch 1 is closed up to 2026-03-01; the sales IEPS quotas and branch 1's prices are open periods.
    s.exec("insert into cierres (modulo, empresa_id, sucursal_id, fecha) values ('VTA', 1, 1, '2026-03-01')");
    // One quota per fuel, for the whole company. A test that needs easier figures overwrites
    // cuota_ieps after this call.
    s.exec(R"(insert into jx_ieps_vigencias (ieps_vigencia_id, empresa_id, producto_id, fecha_inicial, fecha_final,
                                             cuota_ieps, estatus, modulo)
              values (1, 1, 1, '2021-01-01', '2099-12-31', 4.5, 'AC', 'ZFVEN'),
                     (2, 1, 2, '2021-01-01', '2099-12-31', 3.8, 'AC', 'ZFVEN'),
                     (3, 1, 3, '2021-01-01', '2099-12-31', 5.2, 'AC', 'ZFVEN'))");
    // Branch 2 gets no price rows, so a price looked up for kOtraSucursal finds none here.
    s.exec(R"(insert into productos_vigencia_precios (vigencia_precios_id, empresa_id, sucursal_id, producto_id,
                                                      fecha_inicial, fecha_final, precio, estatus)
              values (1, 1, 1, 1, '2021-02-01', '2099-12-31', 20.5, 'AC'),
                     (2, 1, 1, 2, '2021-02-01', '2099-12-31', 22.3, 'AC'),
                     (3, 1, 1, 3, '2021-02-01', '2099-12-31', 21.9, 'AC'))");
    // Explicit ids do not advance a sequence. With both set to 100 the next generated id is 101,
    // clear of the ids 1 to 3 inserted above; without this the first generated id could collide
    // with them.
    s.query("select setval('jx_ieps_vigencias_ieps_vigencia_id_seq', 100),"
            " setval('productos_vigencia_precios_vigencia_precios_id_seq', 100)");
}

// Meant for designated initializers such as {.id = 50, .estatus = "CAN"}. These must follow the
// order of declaration, so moving a field can break callers. The id has no default and has to be
// given.
struct Liquidacion {
    int id;
    int sucursal = estacion::kSucursal;
    std::string estatus = "CAP";
    // The first open day of branch 1, one day after its closing date of 2026-03-01.
    std::string fecha = "2026-03-02";
    int empresa = estacion::kEmpresa;
};

// Stores the header alone, with its totals at 0. The line helpers below do not update those
// totals, so a test that needs them sets them itself. The header has to exist before its lines,
// because each line is selected from it.
inline void liquidacion(const Liquidacion& l) {
    sql().exec(R"(insert into liquidaciones (liquidacion_id, empresa_id, sucursal_id, dispensario_id, turno_id,
                                             despachador_id, fecha, venta, pagos, diferencia, estatus, momento,
                                             usuario_id, corte_aplicado)
                  values ($1, $2, $3, 1, 1, 1, $4::date, 0, 0, 0, $5, localtimestamp, 1, 'NO'))",
               l.id, l.empresa, l.sucursal, l.fecha, l.estatus);
}

// The columns every line shares with its header.
inline const char* kComunes = "liquidacion_id, renglon, empresa_id, sucursal_id, despachador_id, turno_id, usuario_id, "
                              "fecha, estatus, corte_aplicado";
// The values follow the order of kComunes exactly; a column added to one must be added to the
// other at the same place.
inline std::string comunes(int liquidacion, int renglon) {
    // The select is left open for the caller to append its own columns and then deLaCabecera. Both
    // numbers are written into the text, so the caller's parameters still start at $1.
    return "select " + std::to_string(liquidacion) + ", " + std::to_string(renglon) +
           ", l.empresa_id, l.sucursal_id, l.despachador_id, l.turno_id, l.usuario_id, l.fecha, l.estatus, "
           "l.corte_aplicado";
}
// Defines the alias l that comunes relies on. If no header has this id the select yields no row,
// and the line helper inserts nothing without raising an error.
inline std::string deLaCabecera(int liquidacion) {
    return " from liquidaciones l where l.liquidacion_id = " + std::to_string(liquidacion);
}

// A fuel line; without a price its price stays null.
inline void combustible(int liq, int renglon, int producto, const std::string& litros, const std::string& importe,
                        const std::string& precio = "") {
    // nullif runs before the cast because an empty text cannot be cast to numeric; it turns the
    // default price into null. Dispenser and pump are fixed at 1.
    sql().exec("insert into liquidaciones_productos (" + std::string(kComunes) +
                   ", dispensario_id, bomba, producto_id, litros_despachados, importe, importado, precio) " +
                   comunes(liq, renglon) + ", 1, 1, $1, $2::numeric, $3::numeric, false, nullif($4, '')::numeric" +
                   deLaCabecera(liq),
               producto, litros, importe, precio);
}

inline void otroProducto(int liq, int renglon, int producto, int cantidad, const std::string& importe) {
    // The price is fixed at 10 whatever the quantity and amount, so importe need not equal
    // cantidad times price.
    sql().exec("insert into liquidaciones_otros_productos (" + std::string(kComunes) +
                   ", otro_producto_id, cantidad, precio, importe) " + comunes(liq, renglon) +
                   ", $1, $2, 10, $3::numeric" + deLaCabecera(liq),
               producto, cantidad, importe);
}

// A fuel sale note of the concept with that id.
inline void nota(int liq, int renglon, int concepto, const std::string& litros, const std::string& importe) {
    sql().exec("insert into liquidaciones_ventas (" + std::string(kComunes) +
                   ", tipo_captura, producto_id, litros, precio, ticket, cliente_id, sucursal_cliente_id, "
                   "pago_concepto_id, condicion_pago, importe) " + comunes(liq, renglon) +
                   ", '1', 1, $2::numeric, 20, 'T-' || $4::integer, 10, 1, $1, "
                   "(select condicion_pago from pagos_conceptos where pago_concepto_id = $1), $3::numeric" +
                   deLaCabecera(liq),
               concepto, litros, importe, renglon);
}

inline void pago(int liq, int renglon, int tipo, const std::string& importe, bool traspasable,
                 const std::string& referencia = "") {
    sql().exec("insert into liquidaciones_pagos (" + std::string(kComunes) +
                   ", pago_tipo_id, referencia, importe, traspasable, traspasado, dep_fecha_operacion, dep_fecha_envio, "
                   "dep_tipo_deposito_id, dep_tipo_envio_id, dep_referencia_documento, dep_cuenta_bancaria_id, "
                   "dep_tipo_poliza_id) " + comunes(liq, renglon) +
                   ", $1, $2, $3::numeric, $4, false, l.fecha, l.fecha, 1, 1, 'DOC-' || $5::integer, 1, 1" +
                   deLaCabecera(liq),
               tipo, referencia, importe, traspasable, renglon);
}

// A query's rows as a client streams them back: integers and flags as such, every other value as text.
inline Json conjunto(const std::string& query) {
    db::Result r = sql().query(query);
    std::vector<std::string> cols;
    for (size_t c = 0; c < r.columnCount(); ++c) cols.push_back(r.column(c).name);
    std::vector<std::vector<Json>> rows;
    for (size_t i = 0; i < r.rowCount(); ++i) {
        std::vector<Json> row;
        for (size_t c = 0; c < r.columnCount(); ++c) {
            Value v = r.cell(i, c);
            // Null is tested first, then the two kinds that keep their type. Whatever is left,
            // such as numerics and dates, goes out as text.
            if (v.isNull()) row.push_back(nullptr);
            else if (v.is<bool>()) row.push_back(v.asBool());
            else if (v.is<int32_t>()) row.push_back(v.asInt());
            else row.push_back(v.asString());
        }
        rows.push_back(std::move(row));
    }
    Json j = datasetJson(cols, rows);
    // A column null in every row still needs its kind: the settlement's ids and flags are known.
    for (auto& col : j["table"]) {
        // A column entry holds its name at 0 and its kind at 1; only the kind is rewritten here,
        // the values stay as they are.
        std::string name = col[0];
        // The length test keeps the substr offset from wrapping below zero on names shorter than
        // three characters.
        if (name == "traspasado" || name == "traspasable" || name == "importado" || name == "borrar") col[1] = "Boolean";
        else if (name.size() > 3 && name.substr(name.size() - 3) == "_id") col[1] = "Integer";
        else if (name == "documento_cxc" || name == "renglon") col[1] = "Integer";
    }
    return j;
}

// Numbers as text without trailing zeros, so that 80.000 reads 80.
inline std::string plano(const Value& v) {
    if (v.isNull()) return "null";
    std::string s = v.asString();
    // Zeros are cut only from text that has a point and consists of digits, signs and points.
    // Without the point test 100 would become 1; a description with letters passes through
    // unchanged.
    if (s.find('.') != std::string::npos && s.find_first_not_of("-0123456789.") == std::string::npos) {
        // 80.000 becomes "80." here and the next step drops the point; 0.30 becomes 0.3.
        s.erase(s.find_last_not_of('0') + 1);
        if (s.back() == '.') s.pop_back();
    }
    return s;
}
// The named columns of every row, cells joined by "|", rows by "; ".
inline std::string filas(const DataSource& t, const std::vector<std::string>& cols) {
    // A table without rows gives an empty string, and a null cell reads as the word null, so the
    // two differ in an expected value.
    std::string out;
    for (size_t i = 0; i < t.rowCount(); ++i) {
        if (i) out += "; ";
        for (size_t c = 0; c < cols.size(); ++c) out += (c ? "|" : "") + plano(t.cell(i, cols[c]));
    }
    return out;
}
inline std::string filas(const Json& ds, const std::vector<std::string>& cols) { return filas(*table(ds), cols); }

}  // namespace zf::test
