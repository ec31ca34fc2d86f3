// TdmLiqDespachador: the applied save of a settlement and its balance.
#include "organisation/sparametros.h"
#include "station/liqdespachador.h"

namespace zf::station {

namespace {


// The same name is used to read the dataset's cell and to write the table's column, so it must
// exist in both. It goes into the SQL text unbound, which is why these lists are constants of the
// code.
struct Campo {
    const char* nombre;
    Tipo tipo;
};


// Inserts row i of ds into table with the listed columns, then the fixed extras (column, SQL value).
void insertaRenglon(db::Connection& c, const std::string& tabla, const std::vector<Campo>& campos,
                    const DataSource& ds, size_t i,
                    const std::vector<std::pair<std::string, std::string>>& fijos = {}) {
    // The column list and the value list grow together, one entry for each field. The value is
    // pushed before its expression is built, because params.size() is then the number of its
    // placeholder: the third field gets 3.
    std::string cols, vals;
    db::Params params;
    for (const auto& f : campos) {
        if (!cols.empty()) { cols += ", "; vals += ", "; }
        cols += f.nombre;
        params.push_back(db::toParam(ds.cell(i, f.nombre)));
        vals += expresion(f.tipo, params.size());
    }
    // These values are written as SQL, not bound, and use up no placeholder number. They must come
    // from the code, as {"importado", "true"} does.
    for (const auto& [col, valor] : fijos) {
        cols += ", " + col;
        vals += ", " + valor;
    }
    c.run("insert into " + tabla + " (" + cols + ") values (" + vals + ")", params);
}

const std::vector<Campo> kProductos = {
    {"liquidacion_id", Tipo::Entero}, {"renglon", Tipo::Entero}, {"empresa_id", Tipo::Entero},
    {"sucursal_id", Tipo::Entero}, {"dispensario_id", Tipo::Entero}, {"despachador_id", Tipo::Entero},
    {"fecha", Tipo::Fecha}, {"bomba", Tipo::Entero}, {"producto_id", Tipo::Entero},
    {"litros_iniciales", Tipo::Numero}, {"litros_finales", Tipo::Numero}, {"litros_despachados", Tipo::Numero},
    {"precio", Tipo::Numero}, {"importe", Tipo::Numero}, {"estatus", Tipo::Texto}, {"turno_id", Tipo::Entero},
    {"usuario_id", Tipo::Entero}, {"corte_caja_id", Tipo::Entero}, {"corte_aplicado", Tipo::Texto},
    {"porcentaje_iva", Tipo::Numero}, {"iva", Tipo::Numero}, {"porcentaje_ieps", Tipo::Numero},
    {"ieps", Tipo::Numero},
};

// The table's first eighteen columns: VAT and the import flag keep their defaults.
const std::vector<Campo> kOtrosProductos = {
    {"liquidacion_id", Tipo::Entero}, {"renglon", Tipo::Entero}, {"empresa_id", Tipo::Entero},
    {"sucursal_id", Tipo::Entero}, {"despachador_id", Tipo::Entero}, {"fecha", Tipo::Fecha},
    {"otro_producto_id", Tipo::Entero}, {"existencia_inicial", Tipo::Entero}, {"cantidad", Tipo::Entero},
    {"recargas", Tipo::Entero}, {"existencia_final", Tipo::Entero}, {"precio", Tipo::Numero},
    {"importe", Tipo::Numero}, {"estatus", Tipo::Texto}, {"turno_id", Tipo::Entero}, {"usuario_id", Tipo::Entero},
    {"corte_caja_id", Tipo::Entero}, {"corte_aplicado", Tipo::Texto},
};

// These are the columns that every written sale note fills. What depends on the kind of product or
// may be missing is kept in the three short lists below and joined on for each row.
const std::vector<Campo> kVentas = {
    {"liquidacion_id", Tipo::Entero}, {"renglon", Tipo::Entero}, {"empresa_id", Tipo::Entero},
    {"sucursal_id", Tipo::Entero}, {"despachador_id", Tipo::Entero}, {"fecha", Tipo::Fecha},
    {"ticket", Tipo::Texto}, {"cliente_id", Tipo::Entero}, {"pago_concepto_id", Tipo::Entero},
    {"importe", Tipo::Numero}, {"estatus", Tipo::Texto}, {"turno_id", Tipo::Entero}, {"usuario_id", Tipo::Entero},
    {"tipo_captura", Tipo::Texto}, {"condicion_pago", Tipo::Texto}, {"corte_caja_id", Tipo::Entero},
    {"sucursal_cliente_id", Tipo::Entero}, {"corte_aplicado", Tipo::Texto}, {"fac_subtotal", Tipo::Numero},
    {"fac_porc_iva", Tipo::Numero}, {"precio_descto", Tipo::Numero}, {"cuota_ieps", Tipo::Numero},
    {"estatuscxc", Tipo::Texto}, {"estatusdocto", Tipo::Texto}, {"serie", Tipo::Texto}, {"fac_iva", Tipo::Numero},
    {"fac_ieps", Tipo::Numero}, {"fac_importe", Tipo::Numero}, {"fac_precio_unitario", Tipo::Numero},
};
// Used when tipo_captura is "1". The columns of the other kind are then not named in the insert
// and take the table's defaults.
const std::vector<Campo> kVentaCombustible = {
    {"producto_id", Tipo::Entero}, {"litros", Tipo::Numero}, {"precio", Tipo::Numero}};
// Used for any tipo_captura other than "1". The quantity is a whole number here, while litres keep
// their decimals.
const std::vector<Campo> kVentaOtroProducto = {
    {"otro_producto_id", Tipo::Entero}, {"cantidad", Tipo::Entero}, {"precio_otro_producto", Tipo::Numero}};
// Added only when the row has a value, so a null is left to the column's default instead of being
// written.
const std::vector<Campo> kCondicionComercial = {{"condicion_comercial_id", Tipo::Entero}};

const std::vector<Campo> kPagos = {
    {"liquidacion_id", Tipo::Entero}, {"renglon", Tipo::Entero}, {"empresa_id", Tipo::Entero},
    {"sucursal_id", Tipo::Entero}, {"despachador_id", Tipo::Entero}, {"fecha", Tipo::Fecha},
    {"pago_tipo_id", Tipo::Entero}, {"referencia", Tipo::Texto}, {"importe", Tipo::Numero},
    {"estatus", Tipo::Texto}, {"turno_id", Tipo::Entero}, {"usuario_id", Tipo::Entero},
    {"corte_caja_id", Tipo::Entero}, {"corte_aplicado", Tipo::Texto}, {"traspasado", Tipo::Logico},
    {"traspasable", Tipo::Logico},
};
// Joined on for transferable payments. depositaPagos later copies these columns into the deposit,
// so a column dropped here would be missing there.
const std::vector<Campo> kPagoDeposito = {
    {"dep_fecha_operacion", Tipo::Fecha}, {"dep_fecha_envio", Tipo::Fecha}, {"dep_tipo_deposito_id", Tipo::Entero},
    {"dep_tipo_envio_id", Tipo::Entero}, {"dep_referencia_documento", Tipo::Texto},
    {"dep_cuenta_bancaria_id", Tipo::Entero}, {"dep_tipo_poliza_id", Tipo::Entero},
};

// The first list is taken by value, so joining works on a copy and the shared constants stay as
// they are.
std::vector<Campo> unidos(std::vector<Campo> a, const std::vector<Campo>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A null counts as false, so a payment without a traspasado value is treated as not yet deposited.
bool logico(const DataSource& ds, size_t i, const char* col) {
    Value v = ds.cell(i, col);
    return !v.isNull() && v.asBool();
}

}  // namespace

// Everything sent is checked first; then one transaction updates the header, replaces the lines
// and makes the deposits. An empty set means "leave these lines alone", not "delete them": to send
// no products keeps the stored products. The settlement must exist already, as its header is
// updated and never inserted.
void TdmLiqDespachador::guardarLiquidacionAplicada(const Dataset& liquidacion, const Dataset& productos,
                                                   const Dataset& otros_productos, const Dataset& ventas,
                                                   const Dataset& pagos, int usuario_id) {
    logged("TdmLiqDespachador.guardarLiquidacionAplicada", usuario_id,
           "Error en TdmLiqDespachador.guardarLiquidacionAplicada. ", [&] {
        // The rows of the five tables as the settlement's providers give them, the header with its details.
        requireColumnsOf(liquidacion, "liquidacion", "liquidaciones",
                         {"qryLiquidacionesProductos", "qryLiquidacionesOtrosProductos", "qryLiquidacionesVentas",
                          "qryLiquidacionesPagos"});
        // The columns are checked before any cell is read, because the code below asks for the
        // cells by name.
        requireColumnsOf(productos, "productos", "liquidaciones_productos");
        requireColumnsOf(otros_productos, "otros_productos", "liquidaciones_otros_productos");
        requireColumnsOf(ventas, "ventas", "liquidaciones_ventas");
        requireColumnsOf(pagos, "pagos", "liquidaciones_pagos");
        const DataSource& h = *liquidacion;
        // Only row 0 of the header set is used, so it must have at least one.
        if (h.rowCount() == 0) throw Error("El conjunto de datos no tiene un renglón actual");
        revisaCifras(liquidacion, "liquidacion", ConjuntoLiq::Cabecera);
        revisaCifras(productos, "productos", ConjuntoLiq::Productos);
        revisaCifras(otros_productos, "otros_productos", ConjuntoLiq::OtrosProductos);
        revisaCifras(ventas, "ventas", ConjuntoLiq::Ventas);
        revisaCifras(pagos, "pagos", ConjuntoLiq::Pagos);
        int id = entero(h, 0, "liquidacion_id");
        // Each kind of line is replaced by its set's liquidacion_id: a line of another settlement would
        // rewrite that one.
        for (const Dataset* set : {&productos, &otros_productos, &ventas, &pagos})
            for (size_t i = 0; i < (*set)->rowCount(); ++i)
                if (entero(**set, i, "liquidacion_id") != id)
                    throw Error("Los renglones enviados no pertenecen a la liquidación " + std::to_string(id) + ".");

        // The transaction opens after the checks on the sent data, so a rejected set has touched
        // nothing. Any exception from here on skips the commit and leaves header, lines and
        // deposits as they were.
        db::Transaction tx(db());
        cabecera(id);

        const std::vector<Campo> kCabecera = {
            {"sucursal_id", Tipo::Entero}, {"empresa_id", Tipo::Entero}, {"dispensario_id", Tipo::Entero},
            {"turno_id", Tipo::Entero}, {"despachador_id", Tipo::Entero}, {"fecha", Tipo::Fecha},
            {"venta", Tipo::Numero}, {"pagos", Tipo::Numero}, {"diferencia", Tipo::Numero},
            {"estatus", Tipo::Texto}, {"momento", Tipo::Momento}, {"serv_magna", Tipo::Entero},
            {"serv_premium", Tipo::Entero}, {"serv_diesel", Tipo::Entero}, {"serv_otros", Tipo::Entero},
            {"usuario_id", Tipo::Entero}, {"ventas", Tipo::Numero}, {"creditos", Tipo::Numero},
            {"jarreos", Tipo::Numero}, {"corte_caja_id", Tipo::Entero}, {"corte_aplicado", Tipo::Texto},
        };
        // $1 is the settlement's id for the where clause, so the first header field takes $2 and
        // the last of the 21 takes $22. The id itself is not in the list and cannot be changed by
        // the save.
        std::string set;
        db::Params params{db::toParam(id)};
        for (const auto& f : kCabecera) {
            params.push_back(db::toParam(h.cell(0, f.nombre)));
            set += std::string(set.empty() ? "" : ", ") + f.nombre + " = " + expresion(f.tipo, params.size());
        }
        db().run("update liquidaciones set " + set + " where liquidacion_id = $1", params);

        // The delete sits inside the test on purpose: outside it, an empty set would wipe the
        // stored lines.
        if (!productos->empty()) {
            db().exec("delete from liquidaciones_productos where liquidacion_id = $1", id);
            for (size_t i = 0; i < productos->rowCount(); ++i)
                insertaRenglon(db(), "liquidaciones_productos", kProductos, *productos, i, {{"importado", "true"}});
        }

        if (!otros_productos->empty()) {
            db().exec("delete from liquidaciones_otros_productos where liquidacion_id = $1", id);
            for (size_t i = 0; i < otros_productos->rowCount(); ++i)
                insertaRenglon(db(), "liquidaciones_otros_productos", kOtrosProductos, *otros_productos, i);
        }

        // Notes receivables took (transferred, or tied to a document) are neither deleted nor written;
        // one taken after the client's read is still stored when its row arrives, and refuses the save.
        if (!ventas->empty()) {
            const DataSource& v = *ventas;
            // The coalesce is needed for notes with a null estatuscxc: a plain comparison with
            // null is not true, so those notes would survive the delete and then collide with the
            // rows sent.
            db().exec(R"(
                delete from liquidaciones_ventas
                 where liquidacion_id = $1 and coalesce(estatuscxc, '') <> 'TRA' and documento_cxc is null)", id);
            for (size_t i = 0; i < v.rowCount(); ++i) {
                // The same two conditions as in the delete, applied to the client's copy: a note
                // it already knows as taken is still stored and must not be inserted again.
                if (v.cell(i, "estatuscxc").asString() == "TRA" || !v.cell(i, "documento_cxc").isNull()) continue;
                if (db().query("select 1 from liquidaciones_ventas where liquidacion_id = $1 and renglon = $2", id,
                               entero(v, i, "renglon")).rowCount() > 0)
                    throw Error("Las notas de venta de la liquidación cambiaron. Realice Otra consulta para "
                                "actualizar la iformación");
                std::vector<Campo> campos =
                    unidos(kVentas, v.cell(i, "tipo_captura").asString() == "1" ? kVentaCombustible : kVentaOtroProducto);
                if (!v.cell(i, "condicion_comercial_id").isNull()) campos = unidos(campos, kCondicionComercial);
                insertaRenglon(db(), "liquidaciones_ventas", campos, v, i);
            }
        }

        // Payments already deposited keep their stored lines. So does one the client holds as deposited
        // whose deposit was cancelled meanwhile: it is not written, and deleting it would lose it.
        if (!pagos->empty()) {
            // The client's own view of what is deposited is collected first, because the delete
            // needs the full list of line numbers.
            const DataSource& p = *pagos;
            std::vector<int32_t> depositados;
            for (size_t i = 0; i < p.rowCount(); ++i)
                if (logico(p, i, "traspasado")) depositados.push_back(entero(p, i, "renglon"));
            db().exec(R"(
                delete from liquidaciones_pagos
                 where liquidacion_id = $1 and not coalesce(traspasado, false) and renglon <> all($2))",
                      id, depositados);
            for (size_t i = 0; i < p.rowCount(); ++i) {
                // This skip is the counterpart of the delete above: a line that was left in place
                // is not inserted a second time.
                if (logico(p, i, "traspasado")) continue;
                insertaRenglon(db(), "liquidaciones_pagos",
                               logico(p, i, "traspasable") ? unidos(kPagos, kPagoDeposito) : kPagos, p, i);
            }
        }

        // The deposits must be made before the next statement, which sets traspasado on the same
        // lines. The other way round depositaPagos would find nothing left to transfer.
        depositaPagos(id);
        // This covers the payments kept from before as well as those just inserted, whatever
        // status the client sent for them. The other kinds of line keep the status that came with
        // their rows.
        db().exec(R"(
            update liquidaciones_pagos set corte_aplicado = 'SI', estatus = 'APL', traspasado = traspasable
             where liquidacion_id = $1)", id);
        // The save is logged with the sent header's status as both the new and the previous one.
        std::string estatus = h.cell(0, "estatus").asString();
        registrarBitacora(id, entero(h, 0, "empresa_id"), entero(h, 0, "sucursal_id"), entero(h, 0, "usuario_id"),
                          estatus, estatus);
        tx.commit();
    });
}

// Each row carries its amount in importe and its signed part of the balance in calculo, so the sum
// of calculo is what remains open. Fuel of 1000 and additives of 50, less payments of 700 and
// credit notes of 350, gives 0.
Dataset TdmLiqDespachador::ejecutaConsultaBalanza(int liquidacionId, int usuario_id) {
    return logged("TdmLiqDespachador.ejecutaConsultaBalanza", usuario_id,
                  "Error en TdmLiqDespachador.ejecutaConsultaBalanza ", [&] {
        // When no company is found for the settlement, the parameter is asked for with company 0.
        int empresa = db().value<std::optional<int32_t>>(
            "select empresa_id from liquidaciones where liquidacion_id = $1", liquidacionId).value_or(0);
        std::string jarreo = create<organisation::TdmSParametros>()->obtenerParametroXEmpresa(empresa, "JARR");
        // The concept whose clave equals the JARR parameter is listed with its amount but counts 0
        // and is marked NINGUNO. The having clause is needed because an aggregate without group by
        // returns a row even when there are no lines, and would show an empty ADITIVOS entry. For
        // payments, cantidad is the number of payments. posicion puts fuel first, then additives,
        // payments and sale notes.
        return dataset(R"(
            select descripcion, cantidad, importe, tipo, calculo, posicion from (
                select p.descripcion, sum(lp.litros_despachados) as cantidad, sum(lp.importe) as importe,
                       'SUMA' as tipo, sum(lp.importe) as calculo, 1 as posicion
                  from liquidaciones_productos lp
                  left join productos p on p.producto_id = lp.producto_id
                 where lp.liquidacion_id = $1
                 group by p.descripcion
                union
                select 'ADITIVOS', sum(lo.cantidad), sum(lo.importe), 'SUMA', sum(lo.importe), 2
                  from liquidaciones_otros_productos lo
                 where lo.liquidacion_id = $1
                having count(*) > 0
                union
                select pt.descripcion, count(*), sum(lp.importe), 'RESTA', -sum(lp.importe), 3
                  from liquidaciones_pagos lp
                  left join pagos_tipos pt on pt.pago_tipo_id = lp.pago_tipo_id
                 where lp.liquidacion_id = $1
                 group by pt.descripcion
                union
                select pc.descripcion, sum(lv.litros), sum(lv.importe),
                       case when pc.clave::text = btrim($2::text) then 'NINGUNO' else 'RESTA' end,
                       case when pc.clave::text = btrim($2::text) then 0 else -sum(lv.importe) end, 4
                  from liquidaciones_ventas lv
                  left join pagos_conceptos pc on pc.pago_concepto_id = lv.pago_concepto_id
                 where lv.liquidacion_id = $1
                 group by pc.descripcion, pc.clave
            ) balanza
             order by posicion)", liquidacionId, jarreo);
    });
}

}  // namespace zf::station
