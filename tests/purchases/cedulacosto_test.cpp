/*
 * Builds a month's fuel cost sheet with armaCedula from hand-made figures, without a database, and
 * compares the rows it returns. A test copies the complete month from mes(), alters the figures it
 * is about, picks a layout through OpcionesCedula and looks rows up by caption with fila. captions
 * and banderas turn row order and flags into one string, so a single comparison covers the layout.
 * Rows show litres cut to whole numbers while some amounts use the uncut figure, so an expected
 * value must start from the right one.
 */
#include "purchases/cedulacosto.h"

#include <gtest/gtest.h>

#include <map>

namespace zf::purchases {
namespace {

// The last two values are the branch sums; they start at zero because conSumas adds to what is
// there.
GrupoCedula grupo(int sucursal, const std::string& nombre, int producto, const std::string& descripcion, double litros,
                  double importe) {
    return {sucursal, nombre, producto, descripcion, litros, importe, 0, 0};
}

// The branch sums the queries compute beside each group.
std::vector<GrupoCedula> conSumas(std::vector<GrupoCedula> g) {
    // Branches are matched by name and a group counts itself, so NORTE with 1000.6 and 500.2
    // litres gets 1500.8 on both its groups. Running it again on its own result would double the
    // sums.
    for (GrupoCedula& a : g)
        for (const GrupoCedula& b : g)
            if (b.sucursalNombre == a.sucursalNombre) a.litrosSuc += b.litros, a.importeSuc += b.importe;
    return g;
}

// A month: MAGNA sold at branch 10, purchases, both month ends' stock and an adjustment.
FigurasCedula mes() {
    FigurasCedula f;
    f.ventas = conSumas({grupo(10, "NORTE", 7, "MAGNA", 12345.9, 250000)});
    f.compras = conSumas({grupo(10, "NORTE", 7, "MAGNA", 20000, 400000)});
    // Price per litre of the previous month: (190000 + 50000 + 3000) / 10000 = 24.3, which values
    // the opening stock.
    f.comprasMesAnterior = infoCedula(10000, 190000);
    f.iepsMesAnterior = infoCedula(10000, 50000);
    f.fleteMesAnterior = infoCedula(10000, 3000);
    f.inventarioInicial = infoCedula(5000, 100000);
    // This month's price is (400000 + 100000 + 6000) / 20000 = 25.3. It differs from 24.3 and from
    // the stock's own 20, so a test can tell which price a row took.
    f.comprasMes = infoCedula(20000, 400000);
    f.ieps = infoCedula(20000, 100000);
    f.flete = infoCedula(20000, 6000);
    // The amount stays 0 because the sheet values the closing stock itself; the fraction shows
    // which results use cut litres.
    f.inventarioFinal = infoCedula(12000.7, 0);
    f.capacidadTotal = infoCedula(40000, 800000);
    f.ajuste = [](int sucursal, int producto) {
        return sucursal == 10 && producto == 7 ? std::pair{100.0, 2000.0} : std::pair{0.0, 0.0};
    };
    return f;
}

std::string captions(const std::vector<RenglonCedula>& rs) {
    std::string s;
    for (const RenglonCedula& r : rs) s += (s.empty() ? "" : "|") + r.concepto;
    return s;
}

// A row without flags gives an empty string, which is why IEPS and Flete are two empty places in
// the expected list.
std::string banderas(const RenglonCedula& r) {
    std::string s;
    if (r.ver_litros) s += "V";
    if (r.solo_litros) s += "S";
    if (r.dibujar_marco) s += "M";
    if (r.formato_porcentaje) s += "%";
    if (r.formato_hijo) s += "H";
    return s;
}

// Returns the first row with that caption as a reference into rs, so a call on a temporary sheet
// must read it within the same expression. The static row gives a missing caption something to
// refer to once the failure is recorded.
const RenglonCedula& fila(const std::vector<RenglonCedula>& rs, const std::string& concepto) {
    for (const RenglonCedula& r : rs)
        if (r.concepto == concepto) return r;
    static RenglonCedula vacio;
    ADD_FAILURE() << "no row " << concepto;
    return vacio;
}

TEST(CedulaCosto, OneBranchOneProductGivesThePartsRowsFlagsAndFigures) {
    auto rs = armaCedula(mes(), {.unaSucursal = true, .productoUnico = true});
    EXPECT_EQ(captions(rs),
              "Total Ventas|Reserva de Inventario|Litros por Costear|Inventario Inicial|Compras|Compras MAGNA|IEPS|"
              "Flete|Total Compras|Inventario Final (Físico)|Costo de Venta|Capacidad Utilizada|Capacidad Total (Lts)");
    std::string flags;
    for (const auto& r : rs) flags += banderas(r) + ",";
    EXPECT_EQ(flags, "VM,VM,VSM,VM,V,V,,,VM,VM,VM,VSM%,VSM,");

    const auto& ventas = fila(rs, "Total Ventas");
    EXPECT_EQ(ventas.litros, 12345 + 100) << "truncated, then adjusted";
    EXPECT_EQ(ventas.importe, 252000);
    EXPECT_DOUBLE_EQ(*ventas.precio, 252000.0 / 12445);

    const auto& inicial = fila(rs, "Inventario Inicial");
    EXPECT_DOUBLE_EQ(*inicial.precio, 24.3) << "the previous month's purchase price";
    // The stock's own amount of 100000 is not used here: 24.3 * 5000 = 121500.
    EXPECT_DOUBLE_EQ(inicial.importe, 24.3 * 5000);
    const auto& total = fila(rs, "Total Compras");
    EXPECT_EQ(total.litros, 20000);
    EXPECT_EQ(total.importe, 506000);
    EXPECT_DOUBLE_EQ(*fila(rs, "Compras").precio, 20.0);
    const auto& final_ = fila(rs, "Inventario Final (Físico)");
    EXPECT_EQ(final_.litros, 12000);
    // The row shows 12000 litres, but its amount comes from the uncut 12000.7.
    EXPECT_DOUBLE_EQ(final_.importe, 12000.7 * 25.3) << "no more than was bought: all at the purchase price";
    const auto& costo = fila(rs, "Costo de Venta");
    EXPECT_DOUBLE_EQ(costo.importe, inicial.importe + total.importe - final_.importe);
    EXPECT_EQ(costo.litros, 5000 + 20000 - 12000);
    // Theoretical stock 5000 + 20000 - 12445 = 12555; the reserve is what the tanks hold beyond it.
    EXPECT_EQ(fila(rs, "Reserva de Inventario").litros, 12000 - 12555);
    // 12445 + 555 = 13000, the same litres as Costo de Venta's 5000 + 20000 - 12000.
    EXPECT_EQ(fila(rs, "Litros por Costear").litros, 12445 - (12000 - 12555));
    EXPECT_EQ(fila(rs, "Litros por Costear").importe, 252000) << "the sales amount";
    // 12000 of 40000 litres; the uncut 12000.7 would give 30.00175.
    EXPECT_DOUBLE_EQ(fila(rs, "Capacidad Utilizada").litros, 30.0);
    EXPECT_EQ(fila(rs, "Compras MAGNA").litros, 20000);
}

// In every layout "Total Ventas" sums the rows above it that are not child rows.
TEST(CedulaCosto, TotalVentasSumsItsNonChildRowsInEveryLayout) {
    FigurasCedula f = mes();
    f.ventas = conSumas({grupo(10, "NORTE", 7, "MAGNA", 1000.6, 20000), grupo(10, "NORTE", 8, "PREMIUM", 500.2, 11000),
                         grupo(11, "SUR", 7, "MAGNA", 700.9, 14000)});
    f.ajuste = [](int sucursal, int producto) {
        std::map<std::pair<int, int>, std::pair<double, double>> a{{{10, 7}, {10, 100}}, {{10, 8}, {5, 50}}, {{11, 7}, {1, 1}}};
        auto it = a.find({sucursal, producto});
        return it == a.end() ? std::pair{0.0, 0.0} : it->second;
    };
    // One branch with one product shows the first group alone, 1000 + 10. One product over several
    // branches keeps a row per group, each with the branch's 1500 plus its own adjustment: 1510
    // and 1505. Grouped by branch, both adjustments go on one row, 1500 + 15.
    struct Caso { OpcionesCedula o; std::string ventas; double litros; };
    for (const Caso& c : std::vector<Caso>{
             {{.unaSucursal = true, .productoUnico = true}, "Total Ventas", 1010},
             {{.unaSucursal = true}, "MAGNA|PREMIUM|MAGNA|Total Ventas", 1010 + 505 + 701},
             {{.productoUnico = true}, "NORTE|NORTE|SUR|Total Ventas", 1510 + 1505 + 701},
             {{}, "NORTE|SUR|Total Ventas", 1500 + 15 + 701},
             {{.detalleProductos = true}, "NORTE|     MAGNA|     PREMIUM|SUR|     MAGNA|Total Ventas", 1500 + 15 + 701}}) {
        auto rs = armaCedula(f, c.o);
        size_t n = 0;
        while (n < rs.size() && rs[n].concepto != "Total Ventas") ++n;
        ASSERT_LT(n, rs.size());
        std::string cap;
        double litros = 0, importe = 0;
        for (size_t i = 0; i <= n; ++i) cap += (i ? "|" : "") + rs[i].concepto;
        // Child rows repeat litres already in their branch's row, so adding them would count those
        // twice.
        for (size_t i = 0; i < n; ++i)
            if (!rs[i].formato_hijo) litros += rs[i].litros, importe += rs[i].importe;
        EXPECT_EQ(cap, c.ventas);
        EXPECT_EQ(rs[n].litros, c.litros) << c.ventas;
        if (n > 0) {
            EXPECT_EQ(rs[n].litros, litros) << c.ventas;
            EXPECT_EQ(rs[n].importe, importe) << c.ventas;
        }
    }
}

TEST(CedulaCosto, ABranchRowCarriesTheAdjustmentsOfAllItsProducts) {
    FigurasCedula f = mes();
    f.ventas = conSumas({grupo(10, "NORTE", 7, "MAGNA", 1000, 20000), grupo(10, "NORTE", 8, "PREMIUM", 500, 11000),
                         grupo(11, "SUR", 7, "MAGNA", 700, 14000), grupo(11, "SUR", 8, "PREMIUM", 300, 6000)});
    // The adjustment depends on both arguments: NORTE gets 10 + 10 litres and 700 + 800 in amount,
    // so a skipped product or a wrong branch shows.
    f.ajuste = [](int sucursal, int producto) { return std::pair{double(sucursal), double(producto) * 100}; };
    auto rs = armaCedula(f, {});
    EXPECT_EQ(fila(rs, "NORTE").litros, 1500 + 20);
    EXPECT_EQ(fila(rs, "NORTE").importe, 31000 + 1500);
    EXPECT_EQ(fila(rs, "SUR").litros, 1000 + 22);
    EXPECT_EQ(fila(rs, "Total Ventas").litros, 2542);
}

TEST(CedulaCosto, PricesWithoutLitresAreEmptyOnBranchAndChildRowsAndZeroOnTotals) {
    FigurasCedula f = mes();
    // An empty function means no adjustments. The 0.4 litres below are cut to 0, which leaves
    // nothing to divide by.
    f.ajuste = nullptr;
    f.ventas = conSumas({grupo(10, "NORTE", 7, "MAGNA", 0.4, 9), grupo(11, "SUR", 7, "MAGNA", 0, 0)});
    f.compras = conSumas({grupo(10, "NORTE", 7, "MAGNA", 0.5, 10)});
    auto rs = armaCedula(f, {.detalleProductos = true, .detalleCompras = true});
    EXPECT_FALSE(fila(rs, "NORTE").precio.has_value());
    EXPECT_FALSE(fila(rs, "     MAGNA").precio.has_value());
    EXPECT_FALSE(fila(rs, "     NORTE").precio.has_value()) << "the purchase branch row";
    EXPECT_FALSE(fila(rs, "          MAGNA").precio.has_value());
    EXPECT_EQ(*fila(rs, "Total Ventas").precio, 0.0);
    auto uno = armaCedula(f, {.unaSucursal = true, .productoUnico = true});
    EXPECT_EQ(*fila(uno, "Total Ventas").precio, 0.0);
    EXPECT_DOUBLE_EQ(*fila(uno, "Compras MAGNA").precio, 20.0);
    f.ventas = conSumas({grupo(10, "NORTE", 7, "MAGNA", 0, 0)});
    EXPECT_FALSE(fila(armaCedula(f, {.unaSucursal = true}), "MAGNA").precio.has_value());
}

TEST(CedulaCosto, WithoutPurchasesTheClosingStockTakesTheOpeningPrice) {
    FigurasCedula f = mes();
    f.compras.clear();
    // With no previous purchases there is no 24.3, so the opening stock keeps its own 100000 /
    // 5000 = 20.
    f.comprasMesAnterior = f.iepsMesAnterior = f.fleteMesAnterior = {};
    f.comprasMes = f.ieps = f.flete = {};
    auto rs = armaCedula(f, {.unaSucursal = true, .productoUnico = true});
    const auto& total = fila(rs, "Total Compras");
    EXPECT_EQ(total.litros, 0);
    EXPECT_DOUBLE_EQ(*total.precio, 20.0) << "the aggregate's price of the opening stock";
    const auto& final_ = fila(rs, "Inventario Final (Físico)");
    EXPECT_DOUBLE_EQ(final_.importe, 12000 * 20.0);
    EXPECT_DOUBLE_EQ(*final_.precio, 20.0);
    EXPECT_EQ(captions(rs).find("Compras MAGNA"), std::string::npos);

    f.inventarioInicial = {};
    EXPECT_EQ(*fila(armaCedula(f, {}), "Total Compras").precio, 0.0);
}

TEST(CedulaCosto, AClosingStockAboveThePurchasesIsValuedPartlyAtTheOpeningPrice) {
    FigurasCedula f = mes();
    f.inventarioFinal = infoCedula(25000, 0);  // 5,000 litres more than bought
    auto rs = armaCedula(f, {.unaSucursal = true, .productoUnico = true});
    const auto& final_ = fila(rs, "Inventario Final (Físico)");
    // 121500 + 506000 = 627500, or 25.1 a litre over 25000.
    EXPECT_DOUBLE_EQ(final_.importe, 24.3 * 5000 + 20000 * 25.3);
    EXPECT_DOUBLE_EQ(*final_.precio, final_.importe / 25000);

    // A given opening amount replaces the computed one: 90000 / 5000 = 18.
    auto definido = armaCedula(f, {.unaSucursal = true, .productoUnico = true, .importedefinido = true, .sumaimportedef = 90000});
    EXPECT_EQ(fila(definido, "Inventario Inicial").importe, 90000);
    EXPECT_DOUBLE_EQ(*fila(definido, "Inventario Inicial").precio, 18.0);
}

TEST(CedulaCosto, AMonthWithoutSalesHasNoTotalVentasAndOtherChargesOnlyWhenThereAreSome) {
    FigurasCedula f = mes();
    f.ventas.clear();
    auto rs = armaCedula(f, {.unaSucursal = true, .productoUnico = true});
    EXPECT_EQ(captions(rs).find("Total Ventas"), std::string::npos);
    EXPECT_EQ(fila(rs, "Reserva de Inventario").litros, 12000 - (5000 + 20000)) << "no sales in the theoretical stock";
    EXPECT_EQ(captions(rs).find("Otros Cargos"), std::string::npos);
    // Half a litre without an amount gives no row; an amount without litres, as in the next case,
    // is enough for one.
    f.otrosCargos = {0.5, 0, 0};
    EXPECT_EQ(captions(armaCedula(f, {})).find("Otros Cargos"), std::string::npos) << "under a litre counts as none";
    f.otrosCargos = {0, 150, 0};
    auto con = armaCedula(f, {});
    EXPECT_EQ(fila(con, "Otros Cargos").importe, 150);
    EXPECT_EQ(fila(con, "Total Compras").importe, 506150);
    EXPECT_EQ(captions(con).find("Compras MAGNA"), std::string::npos) << "no detail for several branches without it";
}

}  // namespace
}  // namespace zf::purchases
