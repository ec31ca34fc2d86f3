/*
 * Splits a document's taxes over its application lines by comparing the balance before and after,
 * and lets the line that settles a partly applied document absorb the rounding of the earlier
 * ones.
 */
#include "purchases/repartoimpuestos.h"

namespace zf::purchases {

ImpuestosLinea repartoImpuestos(const ImpuestosDocumento& d) {
    const Currency cero;
    if (d.saldoFinal < cero || d.saldoFinal > d.saldo) throw Error("Saldo final fuera del saldo del documento");
    auto ieps = [&](double v) { return d.cargo ? v : Currency::fromDoubleEven(v).toDouble(); };
    if (d.saldoFinal == cero && d.saldo == d.importe)
        return {d.iva, Currency::fromDoubleEven(d.retencion), ieps(d.ieps)};
    if (d.saldoFinal > cero) {
        if (d.importe == cero) return {};
        long double aplicado = static_cast<long double>(d.saldo.units() - d.saldoFinal.units()) / 10000.0L;
        // With importe 1000, saldo 500 and saldoFinal 250, 250 is applied, p is 25 and an iva of
        // 160 gives 40.
        double p = static_cast<double>(aplicado * 100.0L / d.importe.toDouble());
        double f = p / 100;
        return {Currency::fromDoubleEven(d.iva.toDouble() * f), Currency::fromDoubleEven(d.retencion * f), ieps(d.ieps * f)};
    }
    return {Currency::fromUnits(d.iva.units() - d.ivaPrevio.units()),
            Currency::fromUnits(Currency::fromDoubleEven(d.retencion).units() - d.retencionPrevia.units()),
            ieps(d.ieps - d.iepsPrevio)};
}

}  // namespace zf::purchases
