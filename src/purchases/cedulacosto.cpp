// The monthly fuel cost sheet's arithmetic.
#include "purchases/cedulacosto.h"

#include <cmath>

namespace zf::purchases {

namespace {

// Cuts towards zero and does not round: 1234.9 gives 1234 and -3.7 gives -3. The sheet cuts litres
// this way, while amounts keep their decimals.
double T(double x) { return std::trunc(x); }

// A price whose divisor may be 0: empty then, as the rows that guard their division show.
std::optional<double> precioSi(double importe, double litros) {
    // Only an exact 0 gives no price; negative litres still divide. An empty price differs from a
    // price of 0, which the total rows use.
    if (litros == 0) return std::nullopt;
    return importe / litros;
}

// Leaves all display flags false. The wrappers below take a row by value and return it, so they
// can be nested around this call.
RenglonCedula renglon(std::string concepto, double litros, double importe, std::optional<double> precio) {
    RenglonCedula r;
    r.concepto = std::move(concepto);
    r.litros = litros;
    r.importe = importe;
    r.precio = precio;
    return r;
}

RenglonCedula conMarco(RenglonCedula r) {
    r.ver_litros = r.dibujar_marco = true;
    return r;
}

RenglonCedula visible(RenglonCedula r) {
    r.ver_litros = true;
    return r;
}

// Marks a product row listed beneath its branch; the callers indent its name with spaces.
RenglonCedula hijo(RenglonCedula r) {
    r.ver_litros = r.formato_hijo = true;
    return r;
}

// The branches of a query in its order (by branch name), each with its rows.
std::vector<std::vector<const GrupoCedula*>> porSucursal(const std::vector<GrupoCedula>& grupos) {
    // Only neighbouring groups are compared, so the input must be sorted by branch name: A, A, B
    // gives two branches, but A, B, A would give three. The result points into grupos and is valid
    // only while that vector lives unchanged.
    std::vector<std::vector<const GrupoCedula*>> r;
    for (const GrupoCedula& g : grupos) {
        // The empty test must come first, as back() needs an element. A new branch gets its first
        // row at once, so front() on it is always valid.
        if (r.empty() || r.back().front()->sucursalNombre != g.sucursalNombre) r.emplace_back();
        r.back().push_back(&g);
    }
    return r;
}

// Adds the sales rows and hands their total to armaCedula, which needs it for the theoretical
// stock and the litres to cost. Without sales it adds no row and total keeps its zeros.
void ventas(const FigurasCedula& f, const OpcionesCedula& o, std::vector<RenglonCedula>& out, TInfoCedula& total) {
    if (f.ventas.empty()) return;
    // Without an adjustment function each group is adjusted by 0 litres and 0 amount.
    auto adj = [&](const GrupoCedula& g) { return f.ajuste ? f.ajuste(g.sucursal, g.producto) : std::pair{0.0, 0.0}; };
    if (o.unaSucursal && o.productoUnico) {
        // One branch and one product make a single group, so only the first is read and the total
        // is the sole sales row.
        const GrupoCedula& r = f.ventas.front();
        auto [al, ai] = adj(r);
        // Litres are cut before the adjustment is added, so its decimals survive: 1000.8 with -5.5
        // gives 994.5.
        double litros = T(r.litros) + al, importe = r.importe + ai;
        double precio = r.litros > 0 && litros != 0 ? importe / litros : 0;
        out.push_back(conMarco(renglon("Total Ventas", litros, importe, precio)));
        total = {litros, importe, precio};
        return;
    }
    double sumaL = 0, sumaI = 0;
    if (o.unaSucursal) {
        for (const GrupoCedula& r : f.ventas) {
            auto [al, ai] = adj(r);
            double litros = T(r.litros) + al, importe = r.importe + ai;
            // The price comes from the group's figures before adjustment, while the litres and
            // amount shown include it.
            out.push_back(visible(renglon(r.productoDescripcion, litros, importe, precioSi(r.importe, r.litros))));
            sumaL += litros, sumaI += importe;
        }
    } else if (o.productoUnico) {
        // With a single product each group already stands for a branch, so no grouping is needed.
        for (const GrupoCedula& r : f.ventas) {
            auto [al, ai] = adj(r);
            double litros = T(r.litrosSuc) + al, importe = r.importeSuc + ai;
            out.push_back(visible(renglon(r.sucursalNombre, litros, importe,
                                          r.litrosSuc > 0 ? precioSi(importe, litros) : std::nullopt)));
            sumaL += litros, sumaI += importe;
        }
    } else {
        for (const auto& filas : porSucursal(f.ventas)) {
            const GrupoCedula& r = *filas.front();
            double al = 0, ai = 0;
            // Adjustments are kept per product and must be added up for the branch row: 10 and -4
            // litres raise it by 6. The branch sums are repeated in each group, so they are read
            // from the first one only; adding them per product would count the branch several
            // times.
            for (const GrupoCedula* g : filas) {
                auto [l, i] = adj(*g);
                al += l, ai += i;
            }
            double litros = T(r.litrosSuc) + al, importe = r.importeSuc + ai;
            out.push_back(visible(renglon(r.sucursalNombre, litros, importe,
                                          r.litrosSuc > 0 ? precioSi(importe, litros) : std::nullopt)));
            sumaL += litros, sumaI += importe;
            // Product rows are for display: they show unadjusted figures and stay out of the sums,
            // which already hold them through the branch row.
            if (o.detalleProductos)
                for (const GrupoCedula* g : filas)
                    out.push_back(hijo(renglon("     " + g->productoDescripcion, T(g->litros), g->importe,
                                               g->litros > 0 ? precioSi(g->importe, T(g->litros)) : std::nullopt)));
        }
    }
    // The price is weighted by litres: 100 litres for 2000 and 300 for 7200 give 9200 / 400 = 23,
    // not the 22 that averaging 20 and 24 would give.
    double precio = sumaL != 0 ? sumaI / sumaL : 0;
    out.push_back(conMarco(renglon("Total Ventas", sumaL, sumaI, precio)));
    total = {sumaL, sumaI, precio};
}

// Adds display rows only. Total Compras is worked out in armaCedula from comprasMes, so nothing
// here changes a total.
void detalleCompras(const FigurasCedula& f, const OpcionesCedula& o, std::vector<RenglonCedula>& out) {
    if (o.unaSucursal) {
        for (const GrupoCedula& r : f.compras)
            out.push_back(visible(renglon("Compras " + r.productoDescripcion, T(r.litros), r.importe,
                                          precioSi(r.importe, r.litros))));
        return;
    }
    // The divisor is the cut litres. With 0.4 litres the test for more than 0 passes, but the cut
    // value is 0 and precioSi leaves the price empty.
    auto sucursal = [&](const GrupoCedula& r) {
        return visible(renglon("     " + r.sucursalNombre, T(r.litrosSuc), r.importeSuc,
                               r.litrosSuc > 0 ? precioSi(r.importeSuc, T(r.litrosSuc)) : std::nullopt));
    };
    if (o.productoUnico) {
        for (const GrupoCedula& r : f.compras) out.push_back(sucursal(r));
        return;
    }
    for (const auto& filas : porSucursal(f.compras)) {
        out.push_back(sucursal(*filas.front()));
        if (o.detalleProductos)
            for (const GrupoCedula* g : filas)
                out.push_back(hijo(renglon("          " + g->productoDescripcion, T(g->litros), g->importe,
                                           g->litros > 0 ? precioSi(g->importe, T(g->litros)) : std::nullopt)));
    }
}

}  // namespace

TInfoCedula infoCedula(double litros, double importe) { return {litros, importe, litros != 0 ? importe / litros : 0}; }

// The order of steps matters: sales come first, then the prices of purchases and opening stock,
// then the closing stock valued with them, and the cost of sales last. Rows are added along the
// way, so moving a block also moves its rows on the sheet.
std::vector<RenglonCedula> armaCedula(const FigurasCedula& f, const OpcionesCedula& o) {
    std::vector<RenglonCedula> out;
    TInfoCedula totalVentas;
    ventas(f, o, out, totalVentas);

    TInfoCedula mesAnterior;
    mesAnterior.Litros = T(f.comprasMesAnterior.Litros);
    // Last month's purchase price includes the tax, freight and other charges: 18000 + 2000 + 500
    // + 0 over 1000.6 litres, cut to 1000, gives 20.5.
    mesAnterior.Importe = f.comprasMesAnterior.Importe + f.iepsMesAnterior.Importe + f.fleteMesAnterior.Importe +
                          f.otrosCargosMesAnterior.Importe;
    mesAnterior.Precio = mesAnterior.Litros != 0 ? mesAnterior.Importe / mesAnterior.Litros : 0;

    TInfoCedula compras = f.comprasMes;
    // This price covers the fuel alone; the charges enter in totalCompras.
    compras.Precio = T(compras.Litros) != 0 ? compras.Importe / T(compras.Litros) : 0;

    TInfoCedula totalCompras;
    totalCompras.Litros = T(compras.Litros);
    totalCompras.Importe = compras.Importe + f.ieps.Importe + f.flete.Importe + f.otrosCargos.Importe;
    // With no litres bought, the opening price as it was read takes over, before the replacement
    // below, and 0 if there is none. The price also values the reserve and, at first, the closing
    // stock.
    totalCompras.Precio = totalCompras.Litros != 0            ? totalCompras.Importe / totalCompras.Litros
                          : f.inventarioInicial.Precio > 0 ? f.inventarioInicial.Precio
                                                           : 0;

    TInfoCedula inicial = f.inventarioInicial;
    // Last month's loaded price replaces the one read whenever it is above 0, and the amount
    // follows from it.
    if (mesAnterior.Precio > 0) {
        inicial.Precio = mesAnterior.Precio;
        inicial.Importe = inicial.Precio * inicial.Litros;
    }
    // Comes after the block above so that an amount set by the caller wins; the price is then
    // derived from it.
    if (o.importedefinido) {
        inicial.Importe = o.sumaimportedef;
        inicial.Precio = inicial.Litros > 0 ? inicial.Importe / inicial.Litros : 0;
    }

    TInfoCedula final_ = f.inventarioFinal;
    final_.Precio = totalCompras.Precio;
    final_.Importe = final_.Precio * final_.Litros;

    // What should be in the tanks: 5000 opening + 20000 bought - 18000 sold = 7000 litres.
    double teorico = T(inicial.Litros) + totalCompras.Litros - totalVentas.Litros;

    TInfoCedula porCostear;
    // Sales corrected by the stock difference: with 6900 litres measured against 7000 expected,
    // 18000 - (6900 - 7000) = 18100.
    porCostear.Litros = totalVentas.Litros - (T(final_.Litros) - T(teorico));
    porCostear.Importe = totalVentas.Importe;
    porCostear.Precio = porCostear.Litros != 0 ? porCostear.Importe / porCostear.Litros : 0;

    TInfoCedula reserva;
    // Measured minus expected stock, negative when litres are missing: 6900 - 7000 = -100.
    reserva.Litros = T(final_.Litros) - teorico;
    reserva.Precio = totalCompras.Precio;
    reserva.Importe = reserva.Precio * reserva.Litros;

    // A percentage: 6900 litres in 10000 of capacity give 69. It is 0 when either figure is below
    // one litre in size.
    double capacidadUtilizada = T(final_.Litros) != 0 && T(f.capacidadTotal.Litros) != 0
                                    ? T(final_.Litros) * 100 / T(f.capacidadTotal.Litros)
                                    : 0;

    out.push_back(conMarco(renglon("Reserva de Inventario", reserva.Litros, reserva.Importe, reserva.Precio)));
    RenglonCedula costear = conMarco(renglon("Litros por Costear", porCostear.Litros, porCostear.Importe, porCostear.Precio));
    costear.solo_litros = true;
    out.push_back(costear);
    out.push_back(conMarco(renglon("Inventario Inicial", inicial.Litros, inicial.Importe, inicial.Precio)));

    // The detail replaces the summary row. For a single branch without detail both appear: the
    // summary, then one row per product.
    if (!o.detalleCompras) out.push_back(visible(renglon("Compras", compras.Litros, compras.Importe, compras.Precio)));
    if (o.detalleCompras || o.unaSucursal) detalleCompras(f, o, out);

    out.push_back(renglon("IEPS", f.ieps.Litros, f.ieps.Importe, f.ieps.Precio));
    out.push_back(renglon("Flete", f.flete.Litros, f.flete.Importe, f.flete.Precio));
    // The tax and freight rows are added even with zeros, this one only when a figure is left;
    // litres below 1 count as none.
    if (T(f.otrosCargos.Litros) != 0 || f.otrosCargos.Importe != 0 || f.otrosCargos.Precio != 0)
        out.push_back(renglon("Otros Cargos", T(f.otrosCargos.Litros), f.otrosCargos.Importe, f.otrosCargos.Precio));
    out.push_back(conMarco(renglon("Total Compras", totalCompras.Litros, totalCompras.Importe, totalCompras.Precio)));

    // Litres above the month's purchases are valued at the opening price, the rest at the purchase price.
    if (T(final_.Litros) > totalCompras.Litros) {
        // With 25000 litres left, 20000 bought at 21 and an opening price of 20: 5000 x 20 + 20000
        // x 21 = 520000, or 20.8 per litre.
        final_.Importe = inicial.Precio * (T(final_.Litros) - totalCompras.Litros) +
                         totalCompras.Litros * totalCompras.Precio;
        if (T(final_.Litros) > 0) final_.Precio = final_.Importe / T(final_.Litros);
    }

    TInfoCedula costo;
    // Opening plus purchases minus closing, for litres and amount alike. It must follow the
    // revaluation above, because it subtracts the final closing amount.
    costo.Litros = T(inicial.Litros) + totalCompras.Litros - T(final_.Litros);
    costo.Importe = inicial.Importe + totalCompras.Importe - final_.Importe;
    costo.Precio = costo.Litros != 0 ? costo.Importe / costo.Litros : 0;

    out.push_back(conMarco(renglon("Inventario Final (Físico)", T(final_.Litros), final_.Importe, final_.Precio)));
    out.push_back(conMarco(renglon("Costo de Venta", T(costo.Litros), costo.Importe, costo.Precio)));
    // The percentage travels in the litres field, and formato_porcentaje marks it as one.
    RenglonCedula utilizada = conMarco(renglon("Capacidad Utilizada", capacidadUtilizada, 0, 0.0));
    utilizada.solo_litros = utilizada.formato_porcentaje = true;
    out.push_back(utilizada);
    RenglonCedula capacidad = conMarco(renglon("Capacidad Total (Lts)", T(f.capacidadTotal.Litros),
                                               f.capacidadTotal.Importe, f.capacidadTotal.Precio));
    capacidad.solo_litros = true;
    out.push_back(capacidad);
    return out;
}

}  // namespace zf::purchases
