// The share of a payables document's VAT, IEPS and withholding that one application line carries.
#pragma once
#include "core/value.h"

namespace zf::purchases {

struct ImpuestosDocumento {
    Currency importe{}, saldo{}, saldoFinal{};  // I, S and F of the selected row
    Currency iva{};
    double ieps = 0, retencion = 0;
    bool cargo = true;  // a charge keeps its IEPS share unrounded
    // The document's earlier lines in force, for the rest of a partly applied document.
    Currency ivaPrevio{}, retencionPrevia{};
    double iepsPrevio = 0;
};

struct ImpuestosLinea {
    Currency iva{}, retencion{};
    double ieps = 0;
};

// The whole taxes when the document is settled at once, the applied share when a balance remains, and
// the rest over the earlier lines when a partly applied document is settled. F must lie in [0, S].
ImpuestosLinea repartoImpuestos(const ImpuestosDocumento& d);

}  // namespace zf::purchases
