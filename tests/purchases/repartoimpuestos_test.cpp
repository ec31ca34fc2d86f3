/*
 * Checks how a document's VAT, withholding and IEPS are shared out when its balance moves from one
 * figure to a lower one. A table of documents goes through repartoImpuestos, and the three results
 * are compared with figures worked out by hand. The remaining tests cover the refusal of
 * impossible balances and the half-to-even rounding of Currency that the shares depend on.
 */
#include "purchases/repartoimpuestos.h"

#include <gtest/gtest.h>

namespace zf::purchases {
namespace {

Currency m(const char* s) { return Currency::parse(s); }

// I, S and F, the taxes, and for the rest of a document its earlier lines.
ImpuestosDocumento doc(const char* i, const char* s, const char* f, const char* iva, double ieps, double retencion,
                       bool cargo = true, const char* ivaPrevio = "0", const char* retencionPrevia = "0",
                       double iepsPrevio = 0) {
    ImpuestosDocumento d;
    d.importe = m(i), d.saldo = m(s), d.saldoFinal = m(f), d.iva = m(iva), d.ieps = ieps, d.retencion = retencion;
    d.cargo = cargo, d.ivaPrevio = m(ivaPrevio), d.retencionPrevia = m(retencionPrevia), d.iepsPrevio = iepsPrevio;
    return d;
}

TEST(RepartoImpuestosTest, WholePartAndRestOfADocument) {
    struct Caso {
        const char* nombre;
        ImpuestosDocumento d;
        const char *iva, *retencion;
        double ieps;
    };
    // The share is the balance applied over the document's amount: 1500 down to 1000 applies 500
    // of 1500, so VAT of 80 gives 26.6667. Half of 2.0625 is 1.03125, a tie at the fourth decimal,
    // which goes to 1.0312.
    const std::vector<Caso> casos = {
        {"whole at once", doc("1160", "1160", "0", "160", 10, 0), "160", "0", 10},
        {"half of it", doc("1160", "1160", "580", "160", 10, 0), "80", "0", 5},
        {"the rest over the earlier line",
         doc("1160", "580", "0", "160", 10, 0, true, "80", "0", 5), "80", "0", 5},
        {"a third of the VAT", doc("1500", "1500", "1000", "80", 0, 0), "26.6667", "0", 0},
        {"half of 2.0625 rounds to the even neighbour", doc("100", "100", "50", "2.0625", 0, 0), "1.0312",
         "0", 0},
        {"withholding rounded to currency", doc("300", "300", "200", "0", 0, 4), "0", "1.3333", 0},
        {"a charge keeps its IEPS share unrounded", doc("300", "300", "100", "0", 10, 0), "0", "0",
         10 * ((200.0 * 100 / 300) / 100)},
        {"a credit rounds its IEPS share",
         doc("300", "300", "100", "0", 10, 0, false), "0", "0", 6.6667},
        {"a whole credit", doc("500", "500", "0", "80", 2.5, 1, false), "80", "1", 2.5},
        {"the rest of a partly applied credit",
         doc("300", "200", "0", "48", 0, 3, false, "16", "1", 0), "32", "2", 0},
    };
    for (const Caso& c : casos) {
        ImpuestosLinea t = repartoImpuestos(c.d);
        // Compared as text, so the four-decimal rounding must match exactly.
        EXPECT_EQ(t.iva.toString(), c.iva) << c.nombre;
        EXPECT_EQ(t.retencion.toString(), c.retencion) << c.nombre;
        EXPECT_DOUBLE_EQ(t.ieps, c.ieps) << c.nombre;
    }
}

// The upper limit is the current balance, not the amount: 60 is refused against a balance of 50
// although the document is for 100.
TEST(RepartoImpuestosTest, AFinalBalanceOutsideTheBalanceIsRefused) {
    EXPECT_THROW(repartoImpuestos(doc("100", "100", "-1", "16", 0, 0)), Error);
    EXPECT_THROW(repartoImpuestos(doc("100", "50", "60", "16", 0, 0)), Error);
}

TEST(RepartoImpuestosTest, MonedaParRoundsHalvesToTheEvenNeighbour) {
    struct Caso { double v; int64_t unidades; };
    // Units are ten-thousandths. 0.03125 and 0.09375 are exact in binary, so they give true ties:
    // 312.5 goes to 312 and 937.5 to 938.
    for (const Caso& c : std::vector<Caso>{{0.03125, 312}, {0.09375, 938}, {-0.03125, -312}, {1.03125, 10312},
                                           {26.666666666666668, 266667}, {0.00004, 0}})
        EXPECT_EQ(Currency::fromDoubleEven(c.v).units(), c.unidades) << c.v;
    EXPECT_EQ(Currency::fromDouble(0.03125).units(), 313) << "the framework's conversion rounds halves up";
    // Too large for 64-bit units, so it must throw instead of overflowing.
    EXPECT_THROW(Currency::fromDoubleEven(1e300), Error);
}

}  // namespace
}  // namespace zf::purchases
