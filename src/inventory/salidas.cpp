/*
 * Turns one exit line into a detail record, ledger rows and a stock change, and settles the
 * requisition line behind it. Everything runs on the connection passed in and nothing commits
 * here, so row locks and partial writes last until the caller's transaction ends. For a
 * requisition the natural order is to check and lock its line, write the exit, lower the pending
 * quantity and then set the requisition's status. Quantities and costs travel as text and become
 * Decimal or numeric only where they are compared or calculated.
 */
#include "inventory/salidas.h"

#include "core/decimal.h"
#include "db/insert.h"
#include "db/result.h"
#include "inventory/kardex.h"

namespace zf::inventory::salidas {

// The figures are compared as Decimal because as text "10" would sort below "9". Taking exactly
// the whole stock is allowed: with 5 in stock, 5 passes and 5.01 is refused.
void revisaExistencia(const std::string& descripcion, const std::string& cantidad, const std::string& existencia) {
    const Decimal q = Decimal::parse(cantidad), e = Decimal::parse(existencia);
    if (q > e)
        throw Error("La existencia del articulo " + descripcion +
                    " es menor a la cantidad a la que desea darle salida, revise la información.\n\r  Existencia: " +
                    e.toString() + "\n\r  Cantidad: " + q.toString());
}

void revisaLineaRequisicion(db::Connection& c, int requisicionDet, const std::string& estatus,
                            const std::string& porSurtir) {
    // The pending quantity is compared inside the query as numeric, so "5" and "5.00" count as
    // equal. The row lock keeps the line from changing between this check and descuentaPorSurtir
    // in the same transaction.
    db::Result d = c.query(R"(select coalesce(estatus, ''), coalesce(por_surtir, 0) = $2::numeric
                                from inventarios.inv_requisiciones_det where requisicion_det_id = $1 for update)",
                           requisicionDet, porSurtir);
    // The row count is tested first, since the other two conditions read row 0.
    if (d.rowCount() == 0 || d.get<std::string>(0, 0) != estatus || !d.get<bool>(0, 1))
        throw Error("\n\rEl detalle de la requisición ha cambiado. Vuelva a refrescar la información.");
}

// The line is valued first, then stored, then posted to the ledger, and the stock row moves last.
// The article is looked up by codigo while ledger and stock use articulo, so the caller must pass
// both for the same article.
std::string escribeLinea(db::Connection& c, const Salida& s, const LineaSalida& l, const std::string& pre,
                         bool revisaExistencia, bool crea) {
    const kardex::Llave k{s.empresa, s.sucursal, s.almacen, l.articulo};
    db::Result a = c.query(R"(select unidad_med_consumo, coalesce(iva, 0)::text, descripcion
                                   from inventarios.inv_articulos where empresa_id = $1 and codigo_articulo = $2
                                  limit 1)", s.empresa, l.codigo);
    if (a.rowCount() == 0) throw Error("No existe el artículo " + l.codigo + ".");
    const Value unidad = a.get<Value>(0, 0);
    const std::string iva = a.get<std::string>(0, 1), descripcion = a.isNull(0, 2) ? "" : a.get<std::string>(0, 2);
    // This must come before the cost and stock are read: both the check below and the valuation
    // use the figures it returns, taken before this exit moves anything.
    kardex::InfoExistencias ex = kardex::resincroniza(c, k);
    const std::string costo = ex.CostoPromedio;
    // The qualified name is needed because the bool parameter hides the function of the same name.
    if (revisaExistencia) salidas::revisaExistencia(descripcion, l.cantidad, ex.ExistenciaActual);
    kardex::Movimiento m;
    m.llave = k;
    m.clase = "S";
    m.tipoMovto = s.tipo;
    m.folio = s.id;
    m.referencia = s.referencia;
    m.fechaMovimiento = s.fecha;
    m.fechaAntiguedad = s.fecha;
    m.costoProm = costo;
    m.usuario = s.usuario;
    // The header requires the ledger keys to be locked beforehand, so the movements do not ask for
    // a lock.
    m.bloquear = false;
    std::vector<kardex::Movimiento> filas;
    std::string importe;
    // Under this method each layer taken gives its own ledger row at its own price; otherwise a
    // single row at average cost is enough.
    if (kardex::esPeps(s.metodo)) {
        Dataset capas = kardex::salidaCapas(c, k, l.cantidad, importe);
        std::vector<std::string> tomadas;
        for (size_t j = 0; j < capas->rowCount(); ++j) {
            // Each layer starts from a copy of the shared movement, then replaces the exit's date
            // with the layer's own age date and records which entry it came from.
            kardex::Movimiento r = m;
            r.cantidad = capas->cell(j, "cantidad").asString();
            r.precioUnitario = capas->cell(j, "precio").asString();
            r.fechaAntiguedad = fechaCapa(capas->cell(j, "fecha"));
            r.entradaOrigen = origen(capas->cell(j, "entrada_origen"));
            r.detEntradaOrigen = origen(capas->cell(j, "det_entrada_origen"));
            r.salidaOrigen = s.id;
            tomadas.push_back(r.cantidad);
            filas.push_back(r);
        }
        // What the layers lack leaves at the average cost, so the ledger moves like the stock row.
        const Decimal resto = Decimal::parse(l.cantidad) - Decimal::parse(kardex::suma(tomadas));
        // For a quantity of 10 with layers giving 6 and 1, resto is 3; at a cost of 12.5 a last
        // row of 3 is added and importe grows by 37.5. That row keeps the exit's date as its age
        // and names no origin entry.
        if (resto > Decimal()) {
            kardex::Movimiento r = m;
            r.cantidad = resto.toString();
            r.precioUnitario = costo;
            r.salidaOrigen = s.id;
            filas.push_back(r);
            importe = (Decimal::parse(importe) + (resto * Decimal::parse(costo)).rounded(8)).toString();
        }
    } else {
        m.cantidad = l.cantidad;
        m.precioUnitario = costo;
        filas.push_back(m);
        // For a credit note the line's price sets only the amount of the detail record; the ledger
        // row above still carries the average cost.
        importe = (Decimal::parse(s.notaCredito ? l.precio : costo) * Decimal::parse(l.cantidad)).toString();
    }
    // The subquery p derives the unit price from the unrounded amount and rounds the amount once
    // for all the other columns. With quantity 3, importe 100.005 and VAT 16, precio is 33.335,
    // importe 100.01, iva 16.00 and total 116.01. A quantity of 0 gives price 0 instead of a
    // division error.
    db::Insert("inventarios.inv_salidas_almacen_detalle")
        .value("salida_almacen_id", s.id)
        .value("empresa_id", s.empresa)
        .value("sucursal_id", s.sucursal)
        .value("almacen_id", s.almacen)
        .value("articulo_id", l.articulo)
        .value("codigo_articulo", l.codigo)
        .value("unidad_medida_id", unidad)
        .value("cantidad", l.cantidad, "numeric")
        .value("costo_promedio", costo, "numeric")
        .expr("precio", "p.precio")
        .expr("importe", "p.importe")
        .value("porc_iva", iva, "numeric")
        .expr("iva", "round(p.importe * {}::numeric / 100, 2)", iva)
        .expr("total", "p.importe + round(p.importe * {}::numeric / 100, 2)", iva)
        .expr("renglon", "nullif({}::integer, 0)", l.renglon)
        .from(R"((select case when {}::numeric <> 0 then {}::numeric / {}::numeric else 0 end as precio,
                       round({}::numeric, 2) as importe) p)",
              l.cantidad, importe, l.cantidad, importe)
        .exec(c);
    for (const auto& f : filas) kardex::afecta(c, f);
    // Only a failure of the stock row gets the prefix; errors from the ledger rows above pass
    // through unchanged. With no stock row and crea false, the stock step is skipped.
    try {
        if (ex.ExisteArticulo || crea)
            kardex::mueveExistencia(c, k, (-Decimal::parse(l.cantidad)).toString(), costo, !ex.ExisteArticulo);
    } catch (const std::exception& e) {
        throw Error(pre + e.what());
    }
    return costo;
}

void descuentaPorSurtir(db::Connection& c, int requisicionDet, const std::string& surtido) {
    // A pending 5 supplied with 8 ends at 0, and a null pending quantity also becomes 0.
    c.exec(R"(update inventarios.inv_requisiciones_det
                 set por_surtir = greatest(coalesce(por_surtir, 0) - $2::numeric, 0)
               where requisicion_det_id = $1)",
           requisicionDet, surtido);
}

void cierraSurtido(db::Connection& c, int requisicion, bool parcial, const Surtido& s) {
    const std::string estatus = parcial ? "PAR" : "SUR";
    c.exec("update inventarios.inv_requisiciones set estatus = $2 where requisicion_id = $1", requisicion, estatus);
    // The previous status comes from the caller because the update above has already overwritten
    // it.
    organisation::registraBitacora(c, {.empresa = s.empresa,
                                       .usuario = s.usuario,
                                       .documento = requisicion,
                                       .modulo = s.modulo,
                                       .estatusAnterior = s.anterior,
                                       .estatusActual = estatus,
                                       .observaciones = s.observaciones,
                                       .fechaMovimiento = s.fecha});
}

}  // namespace zf::inventory::salidas
