// What the supplier credit note's writers share: the note's own module and the ERP's import both
// register notes with the same lines and ledger movements.
#pragma once
#include <string>

#include "inventory/kardex.h"

namespace zf::inventory {

// Columns of a note's line; $14 is the subtotal, the tax and total follow from it and the rate $13.
extern const char* const kInsertaRenglonNota;

// The ledger movement of a note's line, value only: a discount lowers the value ("S", no quantity, at
// the line's total discount), a return takes out `salida`, the negated quantity, at its cost ("E").
kardex::Movimiento movimientoNota(const kardex::Llave& llave, int tipoMovto, int id, const DateTime& fecha,
                                  const std::string& costoProm, int usuario, bool prorrateo,
                                  const std::string& salida, const std::string& costo, const std::string& descuento);

}  // namespace zf::inventory
