// TdmLiqDespachador: settlements pushed by the station operations system.
#include <charconv>
#include <map>
#include <set>

#include "core/cantidades.h"
#include "core/generalutils.h"
#include "db/insert.h"
#include "station/liqdespachador.h"
#include "station/vigencia.h"

namespace zf::station {

namespace {

// A column of a pushed line: bound from the set by its name, or computed in SQL from the row's bound
// columns, each named {column}. A name starting with '_' is bound for the computations only.
struct Columna {
    // Serves twice: as the key handed to the value callback and as the column name in the insert.
    // A leading '_' keeps it out of the insert, yet its {mark}, underscore included, still works
    // inside calculo.
    std::string nombre;
    Tipo tipo;
    std::string calculo = {};
};

// The rows of one kind in as few statements as the bound-parameter limit allows.
class Lote {
public:
    // Builds the insert's column list once, skipping the '_' names just as agrega does when it
    // writes a row, so names and values stay aligned. The column table is held by reference and
    // must outlive the batch.
    Lote(db::Connection& c, std::string tabla, const std::vector<Columna>& columnas)
        : c_(c), tabla_(std::move(tabla)), columnas_(columnas) {
        for (const auto& col : columnas_)
            if (col.nombre[0] != '_') nombres_ += (nombres_.empty() ? "" : ", ") + col.nombre;
    }
    // Adds one row to the pending statement. It binds the columns without a calculo first, then
    // writes the row's SQL, so a computed column may use one that comes later in the table. The
    // callback is not asked for computed columns.
    template <class F>
    void agrega(F&& valor) {
        // PostgreSQL counts bound parameters in 16 bits, so the batch is sent before that runs
        // out, and between rows so that none is split. Computed columns count too, which errs on
        // the low side: a payment has 24 columns but binds 20, so 1499 rows (29980 parameters) fit
        // and the next one sends them first.
        if (params_.size() + columnas_.size() > 30000) envia();
        std::vector<std::pair<std::string, std::string>> ref;
        for (const auto& col : columnas_)
            if (col.calculo.empty()) {
                params_.push_back(db::toParam(valor(col.nombre)));
                // Taken after the push, so the size is the number of the parameter just added: the
                // first one in a statement is 1.
                ref.emplace_back("{" + col.nombre + "}", expresion(col.tipo, params_.size()));
            }
        std::string fila;
        for (const auto& col : columnas_) {
            if (col.nombre[0] == '_') continue;
            // A plain column is treated as a calculation made of its own mark, so one substitution
            // serves both cases. The braces keep {litros} from matching inside
            // {litros_despachados}.
            std::string e = col.calculo.empty() ? "{" + col.nombre + "}" : col.calculo;
            for (const auto& [marca, sql] : ref)
                for (size_t p = e.find(marca); p != std::string::npos; p = e.find(marca, p + sql.size()))
                    e.replace(p, marca.size(), sql);
            fila += (fila.empty() ? "" : ", ") + e;
        }
        valores_ += std::string(valores_.empty() ? "" : ", ") + "(" + fila + ")";
    }
    // Must be called after the last agrega, which otherwise leaves its rows pending. Without rows
    // it does nothing, as an insert with no values would be invalid SQL. Rows and parameters are
    // cleared together because numbering starts again with the next statement.
    void envia() {
        if (valores_.empty()) return;
        c_.run("insert into " + tabla_ + " (" + nombres_ + ") values " + valores_, params_);
        valores_.clear();
        params_.clear();
    }

private:
    db::Connection& c_;
    std::string tabla_;
    const std::vector<Columna>& columnas_;
    std::string nombres_, valores_;
    db::Params params_;
};

// The names are looked up as they stand in the pushed header, except liquidacion_id, which comes
// from the sequence, and momento, which the database clock fills in.
const std::vector<Columna> kCabeceraZFO = {
    {"liquidacion_id", Tipo::Entero}, {"empresa_id", Tipo::Entero}, {"sucursal_id", Tipo::Entero}, {"dispensario_id", Tipo::Entero},
    {"turno_id", Tipo::Entero}, {"despachador_id", Tipo::Entero}, {"fecha", Tipo::Fecha},
    {"venta", Tipo::Numero}, {"pagos", Tipo::Numero}, {"diferencia", Tipo::Numero}, {"estatus", Tipo::Texto},
    {"serv_magna", Tipo::Entero}, {"serv_premium", Tipo::Entero}, {"serv_diesel", Tipo::Entero},
    {"serv_otros", Tipo::Entero}, {"usuario_id", Tipo::Entero}, {"ventas", Tipo::Numero},
    {"creditos", Tipo::Numero}, {"jarreos", Tipo::Numero}, {"corte_aplicado", Tipo::Texto},
    {"origen", Tipo::Texto}, {"momento", Tipo::Momento, "localtimestamp"},
};

// Every kind of line starts with its settlement and number; _v is the VAT rate, _q the IEPS quota.
const std::vector<Columna> kProductosZFO = {
    {"liquidacion_id", Tipo::Entero}, {"renglon", Tipo::Entero}, {"empresa_id", Tipo::Entero},
    {"sucursal_id", Tipo::Entero}, {"dispensario_id", Tipo::Entero}, {"despachador_id", Tipo::Entero},
    {"turno_id", Tipo::Entero}, {"fecha", Tipo::Fecha}, {"producto_id", Tipo::Entero},
    {"litros_iniciales", Tipo::Numero}, {"litros_finales", Tipo::Numero}, {"litros_despachados", Tipo::Numero},
    {"precio", Tipo::Numero}, {"importe", Tipo::Numero}, {"estatus", Tipo::Texto}, {"usuario_id", Tipo::Entero},
    {"corte_aplicado", Tipo::Texto}, {"importado", Tipo::Logico}, {"_v", Tipo::Numero}, {"_q", Tipo::Numero},
    {"porcentaje_ieps", Tipo::Numero, "{_q}"},
    {"ieps", Tipo::Numero, "{litros_despachados} * {_q}"},
    {"porcentaje_iva", Tipo::Numero, "{_v}"},
    {"iva", Tipo::Numero, "({importe} - {litros_despachados} * {_q}) / (1 + {_v} / 100) * {_v} / 100"},
};

// The amount already includes VAT, so the tax is taken out of it rather than added: 116 at a rate
// of 16 gives 116 * 16 / 116 = 16, leaving 100 before tax.
const std::vector<Columna> kOtrosProductosZFO = {
    {"liquidacion_id", Tipo::Entero}, {"renglon", Tipo::Entero}, {"empresa_id", Tipo::Entero},
    {"sucursal_id", Tipo::Entero}, {"despachador_id", Tipo::Entero}, {"turno_id", Tipo::Entero},
    {"fecha", Tipo::Fecha}, {"otro_producto_id", Tipo::Entero}, {"existencia_inicial", Tipo::Entero},
    {"cantidad", Tipo::Entero}, {"recargas", Tipo::Entero}, {"existencia_final", Tipo::Entero},
    {"precio", Tipo::Numero}, {"importe", Tipo::Numero}, {"estatus", Tipo::Texto}, {"usuario_id", Tipo::Entero},
    {"corte_aplicado", Tipo::Texto}, {"importado", Tipo::Logico}, {"_v", Tipo::Numero},
    {"porcentaje_iva", Tipo::Numero, "{_v}"},
    {"iva", Tipo::Numero, "{importe} * {_v} / ({_v} + 100)"},
};

// The deposit columns only for a transferable payment.
const std::string kSiTraspasable = "case when {traspasable} then ";
// Each deposit value is bound under a '_' name and stored through the case under its real name.
// The case has no else, so a payment whose traspasable is false or null gets nulls in the four
// dep_ columns.
const std::vector<Columna> kPagosZFO = {
    {"liquidacion_id", Tipo::Entero}, {"renglon", Tipo::Entero}, {"empresa_id", Tipo::Entero},
    {"sucursal_id", Tipo::Entero}, {"despachador_id", Tipo::Entero}, {"turno_id", Tipo::Entero},
    {"fecha", Tipo::Fecha}, {"pago_tipo_id", Tipo::Entero}, {"referencia", Tipo::Texto}, {"importe", Tipo::Numero},
    {"estatus", Tipo::Texto}, {"usuario_id", Tipo::Entero}, {"corte_aplicado", Tipo::Texto},
    {"traspasado", Tipo::Logico}, {"traspasable", Tipo::Logico}, {"importado", Tipo::Logico},
    {"_dep_fecha_operacion", Tipo::Fecha}, {"_dep_fecha_envio", Tipo::Fecha},
    {"_dep_referencia_documento", Tipo::Texto}, {"_dep_cuenta_bancaria_id", Tipo::Entero},
    {"dep_fecha_operacion", Tipo::Fecha, kSiTraspasable + "{_dep_fecha_operacion} end"},
    {"dep_fecha_envio", Tipo::Fecha, kSiTraspasable + "{_dep_fecha_envio} end"},
    {"dep_referencia_documento", Tipo::Texto, kSiTraspasable + "{_dep_referencia_documento} end"},
    {"dep_cuenta_bancaria_id", Tipo::Entero, kSiTraspasable + "{_dep_cuenta_bancaria_id} end"},
};

// The invoicing figures of a sale note, each money step rounded to four decimals, ties to even.
const std::string kFacIeps = "redondea_moneda({_q} * {litros})";
// The quota per litre carries no VAT: it is taken off before dividing and added back afterwards.
// With 10 litres, an amount of 292, a quota of 6 and a rate of 16: IEPS 60, (292 - 60) / 1.16 =
// 200, subtotal 260.
const std::string kFacSubtotal =
    "redondea_moneda(" + kFacIeps + " + (redondea_moneda({importe}) - " + kFacIeps + ") / (1 + {_v} / 100))";
// The VAT is the rounded amount less the subtotal, not a product of its own, so the two add up
// exactly to fac_importe: 292 - 260 = 32. The unit price follows the same path from precio_descto:
// 29.2 less 6 is 23.2, over 1.16 is 20, plus 6 is 26.
const std::vector<Columna> kVentasZFO = {
    {"liquidacion_id", Tipo::Entero}, {"renglon", Tipo::Entero}, {"empresa_id", Tipo::Entero},
    {"sucursal_id", Tipo::Entero}, {"despachador_id", Tipo::Entero}, {"turno_id", Tipo::Entero},
    {"fecha", Tipo::Fecha}, {"producto_id", Tipo::Entero}, {"ticket", Tipo::Texto}, {"cliente_id", Tipo::Entero},
    {"pago_concepto_id", Tipo::Entero}, {"litros", Tipo::Numero}, {"importe", Tipo::Numero},
    {"precio", Tipo::Numero}, {"estatus", Tipo::Texto}, {"usuario_id", Tipo::Entero},
    {"tipo_captura", Tipo::Texto}, {"otro_producto_id", Tipo::Entero}, {"cantidad", Tipo::Entero},
    {"precio_otro_producto", Tipo::Numero}, {"condicion_pago", Tipo::Texto},
    {"sucursal_cliente_id", Tipo::Entero}, {"corte_aplicado", Tipo::Texto}, {"precio_descto", Tipo::Numero},
    {"importado", Tipo::Logico}, {"dispensarioso", Tipo::Texto}, {"_v", Tipo::Numero}, {"_q", Tipo::Numero},
    {"cuota_ieps", Tipo::Numero, "{_q}"},
    {"fac_precio_unitario", Tipo::Numero,
     "redondea_moneda(redondea_moneda(redondea_moneda({precio_descto} - {_q}) / (1 + {_v} / 100)) + {_q})"},
    {"fac_ieps", Tipo::Numero, kFacIeps},
    {"fac_subtotal", Tipo::Numero, kFacSubtotal},
    {"fac_porc_iva", Tipo::Numero, "{_v}"},
    {"fac_iva", Tipo::Numero, "redondea_moneda({importe}) - " + kFacSubtotal},
    {"fac_importe", Tipo::Numero, "redondea_moneda({importe})"},
};

using Turno = std::pair<int, int>;  // dispatcher, shift

// The rows of a pushed set by dispatcher and shift, in the order received: grouped once.
std::map<Turno, std::vector<size_t>> porTurno(const DataSource& ds) {
    std::map<Turno, std::vector<size_t>> grupos;
    // Answered before the columns are looked up, so an empty set need not have them.
    if (ds.empty()) return grupos;
    size_t d = ds.columnIndex("despachador_id"), t = ds.columnIndex("turno_id");
    for (size_t i = 0; i < ds.rowCount(); ++i) {
        Value vd = ds.cell(i, d), vt = ds.cell(i, t);
        // A null dispatcher or shift is grouped as 0. The lists hold row positions in the set, so
        // they are valid only for the set they were built from.
        grupos[{vd.isNull() ? 0 : vd.asInt(), vt.isNull() ? 0 : vt.asInt()}].push_back(i);
    }
    return grupos;
}

// A money amount sent as a floating-point number, as the decimal the sender wrote.
std::string decimalDe(double d) {
    char buf[64];
    // Without a format, to_chars writes the shortest text that reads back as the same double: 0.1
    // becomes "0.1", not its long binary expansion. The buffer is larger than any double needs in
    // that form.
    auto r = std::to_chars(buf, buf + sizeof buf, d);
    return std::string(buf, r.ptr);
}

}  // namespace

// Returns the rate as a percentage, since the formulas divide it by 100. A row without a company
// comes first in the order and so wins over those of a particular company.
std::string TdmLiqDespachador::tasaIVA() {
    auto v = db().value<std::optional<std::string>>(
        "select valor from parametros where clave = 'PIVA' order by empresa_id nulls first limit 1");
    if (!v) throw Error("No se encuentra configurado el parámetro PIVA");
    return Value(*v).asCurrency().toString();
}

// Among the rows in force on the date, the one that started last wins, and the higher id breaks a
// tie. The 3 given to vigenteEl is the number of the date parameter, so the argument order
// matters. The quota travels as text, which keeps its decimals exact.
std::string TdmLiqDespachador::cuotaIEPS(int producto, int empresa, const Date& fecha) {
    auto q = db().value<std::optional<std::string>>(
        "select i.cuota_ieps::text from jx_ieps_vigencias i"
        " where i.empresa_id = $1 and i.producto_id = $2 and i.modulo = 'ZFVEN' and " + vigenteEl("i", 3) +
            " order by i.fecha_inicial desc, i.ieps_vigencia_id desc limit 1",
        empresa, producto, fecha);
    if (!q) throw Error("No se encontró la configuración del IEPS");
    return *q;
}

// Stores a whole push in one transaction: optional deposit, volumetric control status, then each
// header with its lines. Checks and grouping come first, so bad input is refused before a lock is
// taken. The commit is the last database step, so a failure at any settlement keeps the earlier
// ones from being committed too.
bool TdmLiqDespachador::guardarLiquidacionesZFO(
    const Dataset& dsLiquidaciones, const Dataset& dsProductos, const Dataset& dsOtrosProductos,
    const Dataset& dsVentas, const Dataset& dsPagos, const DateTime& fecha_turno, bool aplico_volumetrico,
    int usuario_id, const DateTime& fecha_operacion, const DateTime& fecha_envio, double importe, int empresa_id,
    int sucursal_id, int tipo_deposito_id, int cuenta_bancaria_id, int tipo_envio_id,
    const std::string& referencia_deposito, const std::string& referencia_documento, const std::string& estatus,
    std::string& mensaje) {
    mensaje.clear();
    const std::string prefijo = "Error en TdmLiqDespachador.guardarLiquidacionesZFO. ";
    return logged("TdmLiqDespachador.guardarLiquidacionesZFO", usuario_id, prefijo, [&] {
        int depositos = 0, liquidaciones = 0;
        revisaCifras(dsLiquidaciones, "dsLiquidaciones", ConjuntoLiq::Cabecera);
        revisaCifras(dsProductos, "dsProductos", ConjuntoLiq::Productos);
        revisaCifras(dsOtrosProductos, "dsOtrosProductos", ConjuntoLiq::OtrosProductos);
        revisaCifras(dsVentas, "dsVentas", ConjuntoLiq::Ventas);
        revisaCifras(dsPagos, "dsPagos", ConjuntoLiq::Pagos);
        // The deposit arguments matter only with this status, which is also the condition for
        // inserting the deposit below, so they are not checked otherwise. The two conditions must
        // stay the same.
        if (estatus == "CAP") {
            cantidades::importe(decimalDe(importe), {"importe"}, {19, 4});
            cantidades::fecha(fecha_operacion, {"fecha_operacion"});
            cantidades::fecha(fecha_envio, {"fecha_envio"}, true);
        }
        const Date cierre = ObtenerCierreVentas(empresa_id, sucursal_id).date();
        // Read once, so every line of the push is computed with the same VAT rate whatever its
        // date, unlike the IEPS quota, which is looked up by date.
        const std::string iva = prefixed("Error en TdmLiqDespachador.ObtenerIVA. ", [&] { return tasaIVA(); });
        const std::string cerrado = "La fecha del movimiento se encuentra dentro de un periodo cerrado de Ventas";
        // A day is closed up to and including the closing date.
        auto abierto = [&](const Date& d) { return cierre < d; };
        // Puts the failed step in front of the original message and throws it as an Error. Steps
        // with a text of their own, such as the closed period or a repeated settlement, are thrown
        // outside it and keep their wording.
        auto conCausa = [](const std::string& texto, auto&& paso) {
            try {
                paso();
            } catch (const std::exception& e) {
                throw Error(texto + e.what());
            }
        };

        const DataSource& h = *dsLiquidaciones;
        // Each header takes every line of its dispatcher and shift: two of one shift would double its sales.
        std::set<Turno> turnos;
        // Starts with the branch of the arguments, which owns the deposit and the volumetric rows,
        // then adds those of the headers. Being a set, it gives each branch once and in ascending
        // order, so two pushes sharing branches lock them in the same order and do not deadlock on
        // them.
        std::set<std::pair<int, int>> sucursales{{empresa_id, sucursal_id}};
        for (size_t i = 0; i < h.rowCount(); ++i) {
            Turno t{entero(h, i, "despachador_id"), entero(h, i, "turno_id")};
            if (!turnos.insert(t).second)
                throw Error("Hay más de una liquidación del despachador " + std::to_string(t.first) + " en el turno " +
                            std::to_string(t.second) + ".");
            sucursales.insert({entero(h, i, "empresa_id"), entero(h, i, "sucursal_id")});
        }
        const auto productos = porTurno(*dsProductos), otros = porTurno(*dsOtrosProductos),
                   ventas = porTurno(*dsVentas), pagos = porTurno(*dsPagos);

        // Opened before the locks because they belong to the transaction: PostgreSQL releases them
        // when it ends. A second push for the same branch waits there until the first has finished
        // and then sees its settlements.
        db::Transaction tx(db());
        // A peer that lost the answer sends the shift again: its settlements are checked under these locks.
        for (const auto& [e, s] : sucursales)
            db().query("select pg_advisory_xact_lock(hashtext('liquidaciones_zfo'), hashtext($1::text || '/' || $2))",
                       e, s);

        if (estatus == "CAP") {
            if (!abierto(fecha_operacion.date())) throw Error(cerrado);
            conCausa("Ocurrió un error al intentar guardar el depósito. ", [&] {
                // The row is stored as 'APL', not with the 'CAP' received. The amount goes as
                // decimal text and is rounded by the database as numeric, so no binary fraction
                // reaches the rounding.
                db::Insert("depositos")
                    .value("empresa_id", empresa_id)
                    .value("sucursal_id", sucursal_id)
                    .value("fecha_operacion", fecha_operacion.date(), "date")
                    .value("fecha_envio", fecha_envio.date(), "date")
                    .value("tipo_deposito_id", tipo_deposito_id)
                    .value("referencia_deposito", referencia_deposito)
                    .value("referencia_documento", referencia_documento)
                    .value("cuenta_bancaria_id", cuenta_bancaria_id)
                    .expr("importe", "redondea_moneda({}::numeric)", decimalDe(importe))
                    .value("tipo_envio_id", tipo_envio_id)
                    .value("usuario_id", usuario_id)
                    .expr("estatus", "'APL'")
                    .expr("corte_aplicado", "'NO'")
                    .expr("origen", "'CAJA'")
                    .exec(db());
            });
            ++depositos;
        }
        if (aplico_volumetrico)
            conCausa("Ocurrió un error al actualizar estatus CV. ", [&] {
                // Covers every row of that branch and day, not just those of the shifts pushed.
                // Finding none is not an error.
                db().exec(R"(
                    update control_volumetrico set estatus = 'APL'
                     where empresa_id = $1 and sucursal_id = $2 and fecha = $3::date)",
                          empresa_id, sucursal_id, fecha_turno.date());
            });

        // Quotas already looked up in this push, by product and day. The company is not in the key
        // because each lookup uses the same empresa_id argument.
        std::map<std::pair<int, std::string>, std::string> cuotas;
        auto cuota = [&](int producto, const Value& fecha) {
            Date d = fecha.asDate();
            // Reserves an empty entry and tells in one step whether it is new, so the query runs
            // once for each product and day however many lines share them.
            auto [it, nueva] = cuotas.try_emplace({producto, fechaCorta(d)});
            if (nueva) {
                try {
                    it->second = prefixed("Error en TdmLiqDespachador.ObtenerIEPS. ",
                                          [&] { return cuotaIEPS(producto, empresa_id, d); });
                } catch (...) {
                    // The entry was created before the lookup; left in place, it would pass later
                    // for a known quota with an empty text.
                    cuotas.erase(it);
                    throw;
                }
            }
            return it->second;
        };
        // Gives de something lasting to refer to when a shift has no lines of a kind, so it can
        // return a reference instead of copying the lists.
        static const std::vector<size_t> ninguno;
        auto de = [](const std::map<Turno, std::vector<size_t>>& g, const Turno& t) -> const std::vector<size_t>& {
            auto it = g.find(t);
            return it == g.end() ? ninguno : it->second;
        };

        for (size_t i = 0; i < h.rowCount(); ++i) {
            Value fecha = h.cell(i, "fecha");
            // A header without a date is refused with the same message as one in a closed period.
            if (fecha.isNull() || !abierto(fecha.asDate())) throw Error(cerrado);
            const Turno t{entero(h, i, "despachador_id"), entero(h, i, "turno_id")};
            // A cancelled settlement does not count, so its shift can be sent again. The query
            // must run before the header insert below, or it would find the very row being stored.
            if (db().query(R"(
                    select 1 from liquidaciones
                     where empresa_id = $1 and sucursal_id = $2 and fecha = $3::date and turno_id = $4
                       and despachador_id = $5 and dispensario_id = $6 and estatus <> 'CAN'
                       and origen = coalesce($7::text, '')
                     limit 1)",
                           entero(h, i, "empresa_id"), entero(h, i, "sucursal_id"), fecha.asDate(), t.second, t.first,
                           entero(h, i, "dispensario_id"), db::toParam(h.cell(i, "origen"))).rowCount() > 0)
                throw Error("La liquidación del despachador " + std::to_string(t.first) + " del turno " +
                            std::to_string(t.second) + " del " + fechaCorta(fecha.asDate()) + " ya fue registrada.");

            // Declared outside the step because the lines and aplicarLiquidacion need it after the
            // header is stored.
            int id = 0;
            conCausa("Ocurrió un error al intentar guardar el encabezado de la liquidación. ", [&] {
                // Taken before the insert so that header and lines share it. A sequence does not
                // give numbers back on rollback, so gaps in the ids are normal.
                id = db().value<int32_t>("select nextval('liquidaciones_id_seq')::integer");
                Lote cabecera(db(), "liquidaciones", kCabeceraZFO);
                cabecera.agrega([&](const std::string& col) { return col == "liquidacion_id" ? Value(id) : h.cell(i, col); });
                cabecera.envia();
            });

            // Stores the lines of one kind for the current header. The order of the tests matters:
            // the id, line number and VAT rate are answered first, other '_' names go to extra,
            // and the rest is read from the set. Line numbers start at 1 for each kind and
            // settlement.
            auto guarda = [&](const char* texto, const char* tabla, const std::vector<Columna>& columnas,
                              const DataSource& ds, const std::vector<size_t>& filas, auto&& extra) {
                conCausa(texto, [&] {
                    Lote lote(db(), tabla, columnas);
                    int renglon = 0;
                    for (size_t f : filas) {
                        ++renglon;
                        lote.agrega([&](const std::string& col) -> Value {
                            if (col == "liquidacion_id") return id;
                            if (col == "renglon") return renglon;
                            // Must come before the general '_' test. Otherwise extra would be
                            // asked for the rate, and for products it would answer with the IEPS
                            // quota.
                            if (col == "_v") return iva;
                            if (col[0] == '_') return extra(f, col);
                            return ds.cell(f, col);
                        });
                    }
                    lote.envia();
                });
            };
            const auto& p = de(productos, t);
            const auto& o = de(otros, t);
            const auto& v = de(ventas, t);
            const auto& g = de(pagos, t);
            // Here _q is the one name left for extra, so the callback ignores the name it gets.
            // The quota follows the date of the line, not that of the header.
            guarda("Ocurrió un error al intentar guardar las liquidaciones de productos. ", "liquidaciones_productos",
                   kProductosZFO, *dsProductos, p, [&](size_t f, const std::string&) -> Value {
                       return cuota(entero(*dsProductos, f, "producto_id"), dsProductos->cell(f, "fecha"));
                   });
            // This table has _v as its sole '_' column and guarda answers it, so the callback is
            // there just to fill the argument.
            guarda("Ocurrió un error al intentar guardar las liquidaciones de otros productos. ",
                   "liquidaciones_otros_productos", kOtrosProductosZFO, *dsOtrosProductos, o,
                   [](size_t, const std::string&) -> Value { return Value(); });
            // Dropping the first character turns the bound name into the column of the set:
            // _dep_fecha_envio is read from dep_fecha_envio.
            guarda("Ocurrió un error al intentar guardar las liquidaciones de pagos. ", "liquidaciones_pagos",
                   kPagosZFO, *dsPagos, g,
                   [&](size_t f, const std::string& col) -> Value { return dsPagos->cell(f, col.substr(1)); });
            guarda("Ocurrió un error al intentar guardar las liquidaciones de ventas. ", "liquidaciones_ventas",
                   kVentasZFO, *dsVentas, v, [&](size_t f, const std::string&) -> Value {
                       int producto = entero(*dsVentas, f, "producto_id");
                       // A note without a fuel product has no quota to look up, and a missing one
                       // would be an error. With zero the IEPS terms vanish and the subtotal is
                       // the amount without VAT: 116 at 16 gives 100.
                       return producto > 0 ? Value(cuota(producto, dsVentas->cell(f, "fecha"))) : Value("0");
                   });
            // A header needs at least one line of some kind. It is already inserted at this point,
            // and the error leaves before the commit.
            if (p.empty() && o.empty() && v.empty() && g.empty())
                throw Error("Ocurrió un error al guardar las liquidaciones. Intente nuevamente");

            Value diferencia = h.cell(i, "diferencia");
            // A settlement that balances, or brings no difference, is applied at once inside this
            // transaction. Any other amount, positive or negative, leaves it stored without this
            // step. Its lines must be in place first.
            if (diferencia.isNull() || diferencia.asCurrency() == Currency()) aplicarLiquidacion(id, usuario_id);
            ++liquidaciones;
        }
        tx.commit();
        // Built after the commit, so the counts describe what was really stored.
        mensaje = "Se enviaron: \n\r\n\r Depósitos: " + std::to_string(depositos) + "\n\r Liquidaciones: " +
                  std::to_string(liquidaciones);
        return true;
    });
}

}  // namespace zf::station
