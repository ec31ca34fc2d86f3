#include "purchases/repartoimpuestos.h"

#include <cmath>

namespace zf::purchases {

Currency monedaPar(double v) {
    if (!std::isfinite(v) || std::fabs(v) > 9.2e14) throw Error("Importe fuera de rango");
    // Scaled in extended precision, then rounded to nearest with ties to even (the default mode).
    return Currency::fromUnits(std::llrint(static_cast<long double>(v) * 10000.0L));
}

ImpuestosLinea repartoImpuestos(const ImpuestosDocumento& d) {
    const Currency cero;
    if (d.saldoFinal < cero || d.saldoFinal > d.saldo) throw Error("Saldo final fuera del saldo del documento");
    auto ieps = [&](double v) { return d.cargo ? v : monedaPar(v).toDouble(); };
    if (d.saldoFinal == cero && d.saldo == d.importe)
        return {d.iva, monedaPar(d.retencion), ieps(d.ieps)};
    if (d.saldoFinal > cero) {
        if (d.importe == cero) return {};
        long double aplicado = static_cast<long double>(d.saldo.units() - d.saldoFinal.units()) / 10000.0L;
        double p = static_cast<double>(aplicado * 100.0L / d.importe.toDouble());
        double f = p / 100;
        return {monedaPar(d.iva.toDouble() * f), monedaPar(d.retencion * f), ieps(d.ieps * f)};
    }
    return {Currency::fromUnits(d.iva.units() - d.ivaPrevio.units()),
            Currency::fromUnits(monedaPar(d.retencion).units() - d.retencionPrevia.units()),
            ieps(d.ieps - d.iepsPrevio)};
}

}  // namespace zf::purchases
