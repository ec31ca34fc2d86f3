// TdmLiqDespachador: the save of imported settlements.
#include <cmath>
#include <map>
#include <set>

#include "core/cantidades.h"
#include "core/wire.h"
#include "db/insert.h"
#include "station/liqdespachador.h"

namespace zf::station {

namespace {

// Exact four-decimal arithmetic of the invoicing figures, each step rounded half to even.
Currency mas(Currency a, Currency b) { return Currency::fromUnits(a.units() + b.units()); }
// Works on the integer units, one unit being 0.0001, so the subtraction itself adds no rounding
// error; 23.7000 less 0.5000 is 237000 - 5000 = 232000 units.
Currency menos(Currency a, Currency b) { return Currency::fromUnits(a.units() - b.units()); }
// A null cell becomes the default amount instead of an error. The double is rounded to four
// decimals here, once, before any further arithmetic uses it.
Currency moneda(const Value& v) { return v.isNull() ? Currency() : Currency::fromDoubleEven(v.asDouble()); }
// Looks the cell up by name directly, without the findColumn test that enteroDe and textoDe make,
// so the defaults those two give for an absent column do not apply here; only a null cell is
// turned into 0.
double numeroDe(const DataSource& d, size_t i, const char* col) {
    Value v = d.cell(i, col);
    return v.isNull() ? 0.0 : v.asDouble();
}
// An absent column and a null cell both read as 0. The row filters below lean on this: a
// settlement without estatus_importacion reads as 0, not 1, and is skipped.
int enteroDe(const DataSource& d, size_t i, const char* col) {
    int k = d.findColumn(col);
    if (k < 0) return 0;
    Value v = d.cell(i, size_t(k));
    return v.isNull() ? 0 : v.asInt();
}
// Only the absent column is handled here, as an empty text; a null cell gets whatever asString
// returns for it.
std::string textoDe(const DataSource& d, size_t i, const char* col) {
    int k = d.findColumn(col);
    return k < 0 ? "" : d.cell(i, size_t(k)).asString();
}

}  // namespace

// Stores the settlements marked with estatus_importacion 1, each as one header plus its product,
// other-product, payment and sale lines, joined by the station's liquidacion_id. The order
// matters: columns and figures are checked first, then one transaction takes the branch lock,
// writes every settlement, applies the balanced ones when asked, and commits once. An exception at
// any settlement leaves before that commit, so the call is meant to succeed or fail as a whole.
void TdmLiqDespachador::guardarLiquidacionesImportadas(const Dataset& Liquidaciones, const Dataset& cdsPagos,
                                                       const Dataset& dsVentas, const Bytes& streamProductos,
                                                       const Bytes& streamOtrosProductos, int empresa_id,
                                                       int sucursal_id, int usuario_id, const DateTime& fecha_docto,
                                                       bool bln_aplicar_liq,
                                                       const std::string& sucursal_idEquivalencia) {
    (void)sucursal_idEquivalencia;
    guarded("Error en TdmLiqDespachador.guardarLiquidacionesImportadas. ", [&] {
        // The three datasets are checked against the column lists of the import tables before a
        // row is read. The helpers above turn some absent columns into 0 or an empty text, so a
        // misnamed column would otherwise pass unnoticed as a default.
        requireKnownColumns(Liquidaciones, "Liquidaciones", columnasImportacion("memLiqGeneral"));
        requireKnownColumns(cdsPagos, "cdsPagos", columnasImportacion("memPagos"));
        requireKnownColumns(dsVentas, "dsVentas", columnasImportacion("memVentas"));
        DateTime cierre = ObtenerCierreVentas(empresa_id, sucursal_id);
        // The rate is a percentage, such as 16, and is used in two forms: as a double for the
        // product lines and as a four-decimal amount for the invoicing figures of the sales.
        const double iva = ObtenerIVA();
        const Currency v = Currency::fromDoubleEven(iva);
        // One plus the rate as a fraction. With 16 percent, v is 160000 units; divided by 100.0000
        // it gives 1600 units, and adding 10000 gives 11600, that is 1.1600. Dividing a
        // VAT-inclusive amount by it removes the tax.
        const Currency divisor = mas(Currency::fromUnits(10000), Currency::divideEven(v, Currency::fromUnits(1000000)));
        const DataSource& general = *Liquidaciones;
        // An empty stream stands for a table without rows, so a call that brings no products still
        // goes through the same checks and loops, which then run zero times.
        TablePtr productos = streamProductos.data.empty() ? std::make_shared<Table>() : tableFromStream(streamProductos.data);
        TablePtr otros =
            streamOtrosProductos.data.empty() ? std::make_shared<Table>() : tableFromStream(streamOtrosProductos.data);
        const DataSource& pagos = *cdsPagos;
        const DataSource& ventas = *dsVentas;
        // The figures of the settlements to be saved and of their lines, before anything is written; rows
        // the save skips are left as they came.
        cantidades::fecha(fecha_docto, {"fecha_docto"});
        // Holds the station ids of the rows marked for saving, so that the line tables can be
        // checked by settlement. It does not look at the database: a settlement already stored
        // still has its lines checked here, although the loop below skips it.
        std::set<int> aGuardar;
        for (size_t r = 0; r < general.rowCount(); ++r)
            if (enteroDe(general, r, "estatus_importacion") == 1)
                aGuardar.insert(enteroDe(general, r, "liquidacion_id"));
        revisaCifras(general, "Liquidaciones", ConjuntoLiq::Importada,
                     [&](size_t r) { return enteroDe(general, r, "estatus_importacion") == 1; });
        // Builds the row filter for one line table. The inner lambda outlives this call, so it
        // takes the table as a copied pointer rather than through the parameter d; the table and
        // aGuardar must stay alive while the filter is in use, which they do for the whole save.
        auto deUnaGuardada = [&](const DataSource& d) {
            return [&aGuardar, p = &d](size_t i) { return aGuardar.count(enteroDe(*p, i, "liquidacion_id")) > 0; };
        };
        revisaCifras(*productos, "streamProductos", ConjuntoLiq::Productos, deUnaGuardada(*productos));
        revisaCifras(*otros, "streamOtrosProductos", ConjuntoLiq::OtrosProductos, deUnaGuardada(*otros));
        revisaCifras(ventas, "dsVentas", ConjuntoLiq::Ventas, deUnaGuardada(ventas));
        revisaCifras(pagos, "cdsPagos", ConjuntoLiq::Pagos, deUnaGuardada(pagos));
        // Both type ids depend on the company alone, so they are looked up once here and reused
        // for every payment that can be transferred.
        const int tipoDeposito = obtenerDepositos_TiposXDescripcion(empresa_id, "TARJETA CRED/DEB");
        const int tipoEnvio = obtenerEnvios_TiposXDescripcion(empresa_id, "ELECTRONICO");
        // Only the day is kept; the time of fecha_docto plays no part in the closing check or in
        // the stored dates.
        const Date dia = fecha_docto.date();
        // One quota per product for the call's day: every line of a product reads the same period.
        std::map<int, double> cuotas;
        // Asks ObtenerIEPS the first time a product appears and answers from the map afterwards.
        // The map lives outside the settlement loop, so product lines and sale lines of different
        // settlements share one quota per product.
        auto cuota = [&](int producto) {
            auto it = cuotas.find(producto);
            if (it == cuotas.end()) it = cuotas.emplace(producto, ObtenerIEPS(producto, empresa_id, fecha_docto)).first;
            return it->second;
        };

        // The transaction must be open before the advisory lock, because a lock of this kind is
        // held until the transaction ends. Its second key joins company and branch: company 3 and
        // branch 12 give 300012. Branch numbers below 100000 keep the keys of different companies
        // apart.
        db::Transaction tx(db());
        // Saves of one branch run one after the other, so a station id already stored is seen and skipped.
        db().query("select pg_advisory_xact_lock(hashtext('liquidaciones importadas'), $1 * 100000 + $2)", empresa_id,
                   sucursal_id);
        // The closing test comes before the status test, so a closed day refuses the call even if
        // the first row would be skipped. All rows share the same day; with no rows at all the
        // test never runs and an empty transaction is committed.
        for (size_t r = 0; r < general.rowCount(); ++r) {
            // A day is closed up to and including the closing date.
            if (dia <= cierre.date()) throw Error("La fecha del movimiento se encuentra dentro de un periodo cerrado de Ventas");
            if (enteroDe(general, r, "estatus_importacion") != 1) continue;
            const int importada = enteroDe(general, r, "liquidacion_id");
            // This check has to come after the lock. A concurrent save of the same branch has then
            // ended its transaction, and what it committed can be found here instead of being
            // inserted twice.
            if (ExisteLiquidacionImportada(empresa_id, sucursal_id, importada)) continue;
            const int dispensario = enteroDe(general, r, "dispensario_id"), turno = enteroDe(general, r, "turno_id");
            const int despachador = enteroDe(general, r, "despachador_id");
            // The id is drawn first because the header and every line carry it. PostgreSQL does
            // not give sequence numbers back on rollback, so a failed save leaves gaps in the
            // numbering.
            const int id = db().value<int32_t>("select nextval('liquidaciones_id_seq')::integer");
            // Every line starts with its key and the header's company, branch, dispatcher and day.
            auto linea = [&](const char* tabla, int renglon) {
                // Returns the insert unexecuted; the caller adds the columns of its own table and
                // then runs it. The line number comes from the caller, which restarts it for each
                // table.
                db::Insert l(tabla);
                l.value("liquidacion_id", id)
                    .value("renglon", renglon)
                    .value("empresa_id", empresa_id)
                    .value("sucursal_id", sucursal_id)
                    .value("despachador_id", despachador)
                    .value("fecha", dia);
                return l;
            };
            prefixed("Ocurrió un error al intentar guardar el encabezado de la liquidación. ", [&] {
                // The totals are taken as they came, not recomputed from the lines. nearbyint
                // rounds halves to even under the default rounding mode, so a cantidad_serv of 2.5
                // is stored as 2 and 3.5 as 4. liquidacion_id_importada keeps the station's id
                // next to the new one, which ties the stored settlement to its source.
                db::Insert("liquidaciones")
                    .value("liquidacion_id", id)
                    .value("sucursal_id", sucursal_id)
                    .value("empresa_id", empresa_id)
                    .value("dispensario_id", dispensario)
                    .value("turno_id", turno)
                    .value("despachador_id", despachador)
                    .value("fecha", dia)
                    .expr("venta", "0")
                    .value("pagos", numeroDe(general, r, "total_pagos"))
                    .value("diferencia", numeroDe(general, r, "total_diferencia"))
                    .expr("estatus", "'CAP'")
                    .expr("momento", "localtimestamp")
                    .expr("serv_magna", "0")
                    .expr("serv_premium", "0")
                    .expr("serv_diesel", "0")
                    .value("serv_otros", int32_t(std::nearbyint(numeroDe(general, r, "cantidad_serv"))))
                    .value("usuario_id", usuario_id)
                    .value("ventas", numeroDe(general, r, "total_venta"))
                    .value("creditos", numeroDe(general, r, "total_credito"))
                    .value("jarreos", numeroDe(general, r, "total_jarreos"))
                    .expr("corte_aplicado", "'NO'")
                    .expr("origen", "'IM'")
                    .value("liquidacion_id_importada", importada)
                    .exec(db());
            });
            // Shared by the four blocks below through reference capture. lineas decides whether
            // the settlement is acceptable at all; nPagos and nVentas decide whether it may be
            // applied.
            int lineas = 0, nPagos = 0, nVentas = 0;
            prefixed("Ocurrió un error al intentar guardar las liquidaciones de productos. ", [&] {
                int renglon = 0;
                for (size_t i = 0; i < productos->rowCount(); ++i) {
                    if (enteroDe(*productos, i, "liquidacion_id") != importada) continue;
                    const int producto = enteroDe(*productos, i, "producto_id");
                    const double q = cuota(producto);
                    const double litros = numeroDe(*productos, i, "litros_finales");
                    const double importe = numeroDe(*productos, i, "importe");
                    // The quota is an amount per litre, not a percentage, although it is stored in
                    // porcentaje_ieps.
                    const double ieps = litros * q;
                    // VAT is taken out of the amount net of IEPS. For 100 litres, an amount of
                    // 2370, a quota of 0.50 and a rate of 16: ieps is 50, 2320 / 1.16 is 2000, and
                    // the VAT is 320.
                    linea("liquidaciones_productos", ++renglon)
                        .value("dispensario_id", dispensario)
                        .value("producto_id", producto)
                        .expr("litros_iniciales", "0")
                        .value("litros_finales", litros)
                        .value("litros_despachados", litros)
                        .value("precio", numeroDe(*productos, i, "precio"))
                        .value("importe", importe)
                        .expr("estatus", "'CAP'")
                        .value("turno_id", turno)
                        .value("usuario_id", usuario_id)
                        .expr("corte_aplicado", "''")
                        .expr("importado", "true")
                        .value("porcentaje_ieps", q)
                        .value("ieps", ieps)
                        .value("porcentaje_iva", iva)
                        .value("iva", (importe - ieps) / (1 + iva / 100) * iva / 100)
                        .exec(db());
                    // Reached only after the insert has run, so the counter reflects rows written
                    // and not rows seen.
                    ++lineas;
                }
            });
            prefixed("Ocurrió un error al intentar guardar las liquidaciones de otros productos. ", [&] {
                int renglon = 0;
                for (size_t i = 0; i < otros->rowCount(); ++i) {
                    if (enteroDe(*otros, i, "liquidacion_id") != importada) continue;
                    const double importe = numeroDe(*otros, i, "importe");
                    const int cantidad = enteroDe(*otros, i, "cantidad");
                    // There is no IEPS here, so VAT comes straight out of the amount: 116 at 16
                    // percent gives 116 * 16 / 116 = 16. The opening stock is set equal to the
                    // quantity sold, which agrees with a closing stock of 0.
                    linea("liquidaciones_otros_productos", ++renglon)
                        .value("otro_producto_id", enteroDe(*otros, i, "otro_producto_id"))
                        .value("existencia_inicial", cantidad)
                        .value("cantidad", cantidad)
                        .expr("recargas", "0")
                        .expr("existencia_final", "0")
                        .value("precio", numeroDe(*otros, i, "precio"))
                        .value("importe", importe)
                        .expr("estatus", "'CAP'")
                        .value("turno_id", turno)
                        .value("usuario_id", usuario_id)
                        .expr("corte_aplicado", "''")
                        .expr("importado", "false")
                        .value("porcentaje_iva", iva)
                        .value("iva", importe * iva / (iva + 100))
                        .exec(db());
                    ++lineas;
                }
            });
            prefixed("Ocurrió un error al intentar guardar las liquidaciones de pagos. ", [&] {
                int renglon = 0;
                for (size_t i = 0; i < pagos.rowCount(); ++i) {
                    if (enteroDe(pagos, i, "liquidacion_id") != importada) continue;
                    Value t = pagos.cell(i, "traspasable");
                    // A null mark counts as not transferable, which leaves the deposit columns of
                    // the line empty.
                    const bool traspasable = !t.isNull() && t.asBool();
                    const std::string referencia = textoDe(pagos, i, "referencia");
                    // The deposit columns come from a left join whose condition is the
                    // transferable flag. The one-row side f always yields a row, so the payment is
                    // inserted either way; when the flag is false, d does not match and its date,
                    // reference, account and types are all null.
                    linea("liquidaciones_pagos", ++renglon)
                        .value("pago_tipo_id", enteroDe(pagos, i, "pago_tipo_id"))
                        .value("referencia", referencia)
                        .value("importe", numeroDe(pagos, i, "importe"))
                        .expr("estatus", "'CAP'")
                        .value("turno_id", turno)
                        .value("usuario_id", usuario_id)
                        .expr("corte_aplicado", "''")
                        .expr("traspasado", "false")
                        .value("traspasable", traspasable)
                        .expr("importado", "false")
                        .expr("dep_fecha_operacion", "d.fecha")
                        .expr("dep_fecha_envio", "d.fecha")
                        .expr("dep_referencia_documento", "d.referencia")
                        .expr("dep_cuenta_bancaria_id", "d.cuenta")
                        .expr("dep_tipo_poliza_id", "case when {} then 4 end", traspasable)
                        .expr("dep_tipo_deposito_id", "d.deposito")
                        .expr("dep_tipo_envio_id", "d.envio")
                        .from(R"((select {}::date as fecha) f
                          left join (select {}::date as fecha, {}::text as referencia, {}::integer as cuenta,
                                            {}::integer as deposito, {}::integer as envio) d on {})",
                              dia, dia, referencia, enteroDe(pagos, i, "cuenta_bancaria_id"), tipoDeposito, tipoEnvio,
                              traspasable)
                        .exec(db());
                    ++lineas, ++nPagos;
                }
            });
            prefixed("Ocurrió un error al intentar guardar las liquidaciones de ventas. ", [&] {
                int renglon = 0;
                for (size_t i = 0; i < ventas.rowCount(); ++i) {
                    if (enteroDe(ventas, i, "liquidacion_id") != importada) continue;
                    // A product id of 0, which is also what a null cell gives, marks a line
                    // without a fuel product; it takes no quota.
                    const int producto = enteroDe(ventas, i, "producto_id");
                    const int tipo = enteroDe(ventas, i, "tipo_captura");
                    const Currency q = producto > 0 ? Currency::fromDoubleEven(cuota(producto))
                                                    : Currency();
                    // The unit price before VAT comes from the note's own price; precio_descto stays 0.
                    const Currency precio = moneda(ventas.cell(i, tipo == 2 ? "precio_otro_producto" : "precio"));
                    // Rounded to four decimals for the invoicing figures only; the litros column
                    // of the line receives the number as it came.
                    const Currency litros = moneda(ventas.cell(i, "litros"));
                    const Currency importe = moneda(ventas.cell(i, "importe"));
                    // IEPS is not subject to VAT, so the quota is taken off before dividing and
                    // added back after. With a price of 23.70, a quota of 0.50 and a divisor of
                    // 1.16: 23.20 / 1.16 is 20.00, and the unit price is 20.50.
                    const Currency unitario = mas(Currency::divideEven(menos(precio, q), divisor), q);
                    const Currency iepsF = Currency::multiplyEven(q, litros);
                    // Works from the line's amount, not from the unit price times litres. For 10
                    // litres and 237.00: IEPS is 5.00, 232.00 / 1.16 is 200.00, and the subtotal
                    // is 205.00.
                    const Currency subtotal = mas(iepsF, Currency::divideEven(menos(importe, iepsF), divisor));
                    // fac_iva is the amount less the subtotal, 237.00 - 205.00 = 32.00, so the two
                    // always add up to fac_importe whatever the rounding did. fac_porc_iva holds
                    // the percentage, not the fraction. An empty authorisation is stored as null.
                    linea("liquidaciones_ventas", ++renglon)
                        .value("producto_id", producto)
                        .value("ticket", textoDe(ventas, i, "ticket"))
                        .value("cliente_id", enteroDe(ventas, i, "cliente_id"))
                        .value("pago_concepto_id", enteroDe(ventas, i, "pago_concepto_id"))
                        .value("litros", numeroDe(ventas, i, "litros"))
                        .value("importe", importe)
                        .value("precio", numeroDe(ventas, i, "precio"))
                        .value("estatus", textoDe(ventas, i, "estatus"))
                        .value("tipo_captura", std::to_string(tipo))
                        .value("otro_producto_id", enteroDe(ventas, i, "otro_producto_id"))
                        .value("cantidad", int32_t(std::nearbyint(numeroDe(ventas, i, "cantidad"))))
                        .value("precio_otro_producto", numeroDe(ventas, i, "precio_otro_producto"))
                        .value("condicion_pago", textoDe(ventas, i, "condicion_pago"))
                        .value("sucursal_cliente_id", enteroDe(ventas, i, "sucursal_cliente_id"))
                        .expr("autorizacion", "nullif({}, '')", textoDe(ventas, i, "autorizacion"))
                        .value("turno_id", turno)
                        .value("usuario_id", usuario_id)
                        .expr("corte_aplicado", "''")
                        .expr("precio_descto", "0")
                        .expr("importado", "true")
                        .expr("dispensarioso", "'0'")
                        .value("cuota_ieps", q)
                        .value("fac_precio_unitario", unitario)
                        .value("fac_ieps", iepsF)
                        .value("fac_subtotal", subtotal)
                        .value("fac_porc_iva", v)
                        .value("fac_iva", menos(importe, subtotal))
                        .value("fac_importe", importe)
                        .exec(db());
                    ++lineas, ++nVentas;
                }
            });
            // A header without lines is not accepted. Because the exception leaves before the
            // commit, it also gives up the settlements handled earlier in the same call.
            if (lineas == 0) throw Error("Ocurrió un error al guardar las liquidaciones. Intente nuevamente");
            // The difference is compared after rounding to four decimals, so 0.00004 counts as
            // balanced, and so does a null. At least one sale and one payment are required;
            // product lines alone do not qualify. It must follow the line inserts, since it works
            // on the settlement just written.
            if (bln_aplicar_liq && moneda(general.cell(r, "total_diferencia")).units() == 0 && nVentas > 0 && nPagos > 0)
                aplicarLiquidacion(id, usuario_id);
        }
        // One commit for the whole call; it also releases the branch lock, so a waiting save can
        // go on.
        tx.commit();
    });
}

}  // namespace zf::station
