// TdmLiqDespachador: the save of imported settlements.
#include <cmath>
#include <map>
#include <set>

#include "core/cantidades.h"
#include "core/wire.h"
#include "station/liqdespachador.h"

namespace zf::station {

namespace {

// Exact four-decimal arithmetic of the invoicing figures, each step rounded half to even.
Currency mas(Currency a, Currency b) { return Currency::fromUnits(a.units() + b.units()); }
Currency menos(Currency a, Currency b) { return Currency::fromUnits(a.units() - b.units()); }
Currency moneda(const Value& v) { return v.isNull() ? Currency() : Currency::fromDoubleEven(v.asDouble()); }
double numeroDe(const DataSource& d, size_t i, const char* col) {
    Value v = d.cell(i, col);
    return v.isNull() ? 0.0 : v.asDouble();
}
int enteroDe(const DataSource& d, size_t i, const char* col) {
    int k = d.findColumn(col);
    if (k < 0) return 0;
    Value v = d.cell(i, size_t(k));
    return v.isNull() ? 0 : v.asInt();
}
std::string textoDe(const DataSource& d, size_t i, const char* col) {
    int k = d.findColumn(col);
    return k < 0 ? "" : d.cell(i, size_t(k)).asString();
}

}  // namespace

void TdmLiqDespachador::guardarLiquidacionesImportadas(const Dataset& Liquidaciones, const Dataset& cdsPagos,
                                                       const Dataset& dsVentas, const Bytes& streamProductos,
                                                       const Bytes& streamOtrosProductos, int empresa_id,
                                                       int sucursal_id, int usuario_id, const DateTime& fecha_docto,
                                                       bool bln_aplicar_liq,
                                                       const std::string& sucursal_idEquivalencia) {
    (void)sucursal_idEquivalencia;
    guarded("Error en TdmLiqDespachador.guardarLiquidacionesImportadas. ", [&] {
        requireKnownColumns(Liquidaciones, "Liquidaciones", columnasImportacion("memLiqGeneral"));
        requireKnownColumns(cdsPagos, "cdsPagos", columnasImportacion("memPagos"));
        requireKnownColumns(dsVentas, "dsVentas", columnasImportacion("memVentas"));
        DateTime cierre = ObtenerCierreVentas(empresa_id, sucursal_id);
        const double iva = ObtenerIVA();
        const Currency v = Currency::fromDoubleEven(iva);
        const Currency divisor = mas(Currency::fromUnits(10000), Currency::divideEven(v, Currency::fromUnits(1000000)));
        const DataSource& general = *Liquidaciones;
        TablePtr productos = streamProductos.data.empty() ? std::make_shared<Table>() : tableFromStream(streamProductos.data);
        TablePtr otros =
            streamOtrosProductos.data.empty() ? std::make_shared<Table>() : tableFromStream(streamOtrosProductos.data);
        const DataSource& pagos = *cdsPagos;
        const DataSource& ventas = *dsVentas;
        // The figures of the settlements to be saved and of their lines, before anything is written; rows
        // the save skips are left as they came.
        cantidades::fecha(fecha_docto, {"fecha_docto"});
        std::set<int> aGuardar;
        for (size_t r = 0; r < general.rowCount(); ++r)
            if (enteroDe(general, r, "estatus_importacion") == 1)
                aGuardar.insert(enteroDe(general, r, "liquidacion_id"));
        revisaCifras(general, "Liquidaciones", ConjuntoLiq::Importada,
                     [&](size_t r) { return enteroDe(general, r, "estatus_importacion") == 1; });
        auto deUnaGuardada = [&](const DataSource& d) {
            return [&aGuardar, p = &d](size_t i) { return aGuardar.count(enteroDe(*p, i, "liquidacion_id")) > 0; };
        };
        revisaCifras(*productos, "streamProductos", ConjuntoLiq::Productos, deUnaGuardada(*productos));
        revisaCifras(*otros, "streamOtrosProductos", ConjuntoLiq::OtrosProductos, deUnaGuardada(*otros));
        revisaCifras(ventas, "dsVentas", ConjuntoLiq::Ventas, deUnaGuardada(ventas));
        revisaCifras(pagos, "cdsPagos", ConjuntoLiq::Pagos, deUnaGuardada(pagos));
        const int tipoDeposito = obtenerDepositos_TiposXDescripcion(empresa_id, "TARJETA CRED/DEB");
        const int tipoEnvio = obtenerEnvios_TiposXDescripcion(empresa_id, "ELECTRONICO");
        const Date dia = fecha_docto.date();
        // One quota per product for the call's day: every line of a product reads the same period.
        std::map<int, double> cuotas;
        auto cuota = [&](int producto) {
            auto it = cuotas.find(producto);
            if (it == cuotas.end()) it = cuotas.emplace(producto, ObtenerIEPS(producto, empresa_id, fecha_docto)).first;
            return it->second;
        };

        db::Transaction tx(db());
        // Saves of one branch run one after the other, so a station id already stored is seen and skipped.
        db().query("select pg_advisory_xact_lock(hashtext('liquidaciones importadas'), $1 * 100000 + $2)", empresa_id,
                   sucursal_id);
        for (size_t r = 0; r < general.rowCount(); ++r) {
            // A day is closed up to and including the closing date.
            if (dia <= cierre.date()) throw Error("La fecha del movimiento se encuentra dentro de un periodo cerrado de Ventas");
            if (enteroDe(general, r, "estatus_importacion") != 1) continue;
            const int importada = enteroDe(general, r, "liquidacion_id");
            if (ExisteLiquidacionImportada(empresa_id, sucursal_id, importada)) continue;
            const int dispensario = enteroDe(general, r, "dispensario_id"), turno = enteroDe(general, r, "turno_id");
            const int despachador = enteroDe(general, r, "despachador_id");
            const int id = db().value<int32_t>("select nextval('liquidaciones_id_seq')::integer");
            prefixed("Ocurrió un error al intentar guardar el encabezado de la liquidación. ", [&] {
                db().exec(R"(
                    insert into liquidaciones (liquidacion_id, sucursal_id, empresa_id, dispensario_id, turno_id,
                                               despachador_id, fecha, venta, pagos, diferencia, estatus, momento,
                                               serv_magna, serv_premium, serv_diesel, serv_otros, usuario_id, ventas,
                                               creditos, jarreos, corte_aplicado, origen, liquidacion_id_importada)
                    values ($1, $2, $3, $4, $5, $6, $7, 0, $8, $9, 'CAP', localtimestamp, 0, 0, 0, $10, $11, $12, $13,
                            $14, 'NO', 'IM', $15))",
                          id, sucursal_id, empresa_id, dispensario, turno, despachador, dia,
                          numeroDe(general, r, "total_pagos"), numeroDe(general, r, "total_diferencia"),
                          int32_t(std::nearbyint(numeroDe(general, r, "cantidad_serv"))), usuario_id,
                          numeroDe(general, r, "total_venta"), numeroDe(general, r, "total_credito"),
                          numeroDe(general, r, "total_jarreos"), importada);
            });
            int lineas = 0, nPagos = 0, nVentas = 0;
            prefixed("Ocurrió un error al intentar guardar las liquidaciones de productos. ", [&] {
                int renglon = 0;
                for (size_t i = 0; i < productos->rowCount(); ++i) {
                    if (enteroDe(*productos, i, "liquidacion_id") != importada) continue;
                    const int producto = enteroDe(*productos, i, "producto_id");
                    const double q = cuota(producto);
                    const double litros = numeroDe(*productos, i, "litros_finales");
                    const double importe = numeroDe(*productos, i, "importe");
                    const double ieps = litros * q;
                    db().exec(R"(
                        insert into liquidaciones_productos (liquidacion_id, renglon, empresa_id, sucursal_id,
                            dispensario_id, despachador_id, fecha, producto_id, litros_iniciales, litros_finales,
                            litros_despachados, precio, importe, estatus, turno_id, usuario_id, corte_aplicado,
                            importado, porcentaje_ieps, ieps, porcentaje_iva, iva)
                        values ($1, $2, $3, $4, $5, $6, $7, $8, 0, $9, $9, $10, $11, 'CAP', $12, $13, '', true, $14,
                                $15, $16, $17))",
                              id, ++renglon, empresa_id, sucursal_id, dispensario, despachador, dia, producto, litros,
                              numeroDe(*productos, i, "precio"), importe, turno, usuario_id, q, ieps, iva,
                              (importe - ieps) / (1 + iva / 100) * iva / 100);
                    ++lineas;
                }
            });
            prefixed("Ocurrió un error al intentar guardar las liquidaciones de otros productos. ", [&] {
                int renglon = 0;
                for (size_t i = 0; i < otros->rowCount(); ++i) {
                    if (enteroDe(*otros, i, "liquidacion_id") != importada) continue;
                    const double importe = numeroDe(*otros, i, "importe");
                    db().exec(R"(
                        insert into liquidaciones_otros_productos (liquidacion_id, renglon, empresa_id, sucursal_id,
                            despachador_id, fecha, otro_producto_id, existencia_inicial, cantidad, recargas,
                            existencia_final, precio, importe, estatus, turno_id, usuario_id, corte_aplicado, importado,
                            porcentaje_iva, iva)
                        values ($1, $2, $3, $4, $5, $6, $7, $8, $8, 0, 0, $9, $10, 'CAP', $11, $12, '', false, $13,
                                $14))",
                              id, ++renglon, empresa_id, sucursal_id, despachador, dia,
                              enteroDe(*otros, i, "otro_producto_id"), enteroDe(*otros, i, "cantidad"),
                              numeroDe(*otros, i, "precio"), importe, turno, usuario_id, iva,
                              importe * iva / (iva + 100));
                    ++lineas;
                }
            });
            prefixed("Ocurrió un error al intentar guardar las liquidaciones de pagos. ", [&] {
                int renglon = 0;
                for (size_t i = 0; i < pagos.rowCount(); ++i) {
                    if (enteroDe(pagos, i, "liquidacion_id") != importada) continue;
                    Value t = pagos.cell(i, "traspasable");
                    const bool traspasable = !t.isNull() && t.asBool();
                    const std::string referencia = textoDe(pagos, i, "referencia");
                    db().exec(R"(
                        insert into liquidaciones_pagos (liquidacion_id, renglon, empresa_id, sucursal_id,
                            despachador_id, fecha, pago_tipo_id, referencia, importe, estatus, turno_id, usuario_id,
                            corte_aplicado, traspasado, traspasable, importado, dep_fecha_operacion, dep_fecha_envio,
                            dep_referencia_documento, dep_cuenta_bancaria_id, dep_tipo_poliza_id, dep_tipo_deposito_id,
                            dep_tipo_envio_id)
                        select $1, $2, $3, $4, $5, $6, $7, $8, $9, 'CAP', $10, $11, '', false, $12, false,
                               d.fecha, d.fecha, d.referencia, d.cuenta, case when $12 then 4 end, d.deposito, d.envio
                          from (select $6::date as fecha) f
                          left join (select $6::date as fecha, $8::text as referencia, $13::integer as cuenta,
                                            $14::integer as deposito, $15::integer as envio) d on $12)",
                              id, ++renglon, empresa_id, sucursal_id, despachador, dia, enteroDe(pagos, i, "pago_tipo_id"),
                              referencia, numeroDe(pagos, i, "importe"), turno, usuario_id, traspasable,
                              enteroDe(pagos, i, "cuenta_bancaria_id"), tipoDeposito, tipoEnvio);
                    ++lineas, ++nPagos;
                }
            });
            prefixed("Ocurrió un error al intentar guardar las liquidaciones de ventas. ", [&] {
                int renglon = 0;
                for (size_t i = 0; i < ventas.rowCount(); ++i) {
                    if (enteroDe(ventas, i, "liquidacion_id") != importada) continue;
                    const int producto = enteroDe(ventas, i, "producto_id");
                    const int tipo = enteroDe(ventas, i, "tipo_captura");
                    const Currency q = producto > 0 ? Currency::fromDoubleEven(cuota(producto))
                                                    : Currency();
                    // The unit price before VAT comes from the note's own price; precio_descto stays 0.
                    const Currency precio = moneda(ventas.cell(i, tipo == 2 ? "precio_otro_producto" : "precio"));
                    const Currency litros = moneda(ventas.cell(i, "litros"));
                    const Currency importe = moneda(ventas.cell(i, "importe"));
                    const Currency unitario = mas(Currency::divideEven(menos(precio, q), divisor), q);
                    const Currency iepsF = Currency::multiplyEven(q, litros);
                    const Currency subtotal = mas(iepsF, Currency::divideEven(menos(importe, iepsF), divisor));
                    db().exec(R"(
                        insert into liquidaciones_ventas (liquidacion_id, renglon, empresa_id, sucursal_id,
                            despachador_id, fecha, producto_id, ticket, cliente_id, pago_concepto_id, litros, importe,
                            precio, estatus, tipo_captura, otro_producto_id, cantidad, precio_otro_producto,
                            condicion_pago, sucursal_cliente_id, autorizacion, turno_id, usuario_id, corte_aplicado,
                            precio_descto, importado, dispensarioso, cuota_ieps, fac_precio_unitario, fac_ieps,
                            fac_subtotal, fac_porc_iva, fac_iva, fac_importe)
                        values ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15, $16, $17, $18, $19,
                                $20, nullif($21, ''), $22, $23, '', 0, true, '0', $24, $25, $26, $27, $28, $29, $30))",
                              id, ++renglon, empresa_id, sucursal_id, despachador, dia, producto,
                              textoDe(ventas, i, "ticket"), enteroDe(ventas, i, "cliente_id"),
                              enteroDe(ventas, i, "pago_concepto_id"), numeroDe(ventas, i, "litros"), importe,
                              numeroDe(ventas, i, "precio"), textoDe(ventas, i, "estatus"), std::to_string(tipo),
                              enteroDe(ventas, i, "otro_producto_id"),
                              int32_t(std::nearbyint(numeroDe(ventas, i, "cantidad"))),
                              numeroDe(ventas, i, "precio_otro_producto"), textoDe(ventas, i, "condicion_pago"),
                              enteroDe(ventas, i, "sucursal_cliente_id"), textoDe(ventas, i, "autorizacion"), turno,
                              usuario_id, q, unitario, iepsF, subtotal, v, menos(importe, subtotal), importe);
                    ++lineas, ++nVentas;
                }
            });
            if (lineas == 0) throw Error("Ocurrió un error al guardar las liquidaciones. Intente nuevamente");
            if (bln_aplicar_liq && moneda(general.cell(r, "total_diferencia")).units() == 0 && nVentas > 0 && nPagos > 0)
                aplicarLiquidacion(id, usuario_id);
        }
        tx.commit();
    });
}

}  // namespace zf::station
