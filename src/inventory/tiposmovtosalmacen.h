// Warehouse movement types: the system types found by their flag and created on demand, and the
// lookups the movement documents make, on the caller's connection and inside its transaction.
#pragma once
#include <string>

#include "db/connection.h"

namespace zf::inventory::tipos {

enum class Sistema {
    EntradaXCompra,
    CancelaEntradaXCompra,
    SurtidoRequisicion,
    InventarioInicial,
    NotaCredito,
    SurtidoEntradaCompra,
    CancelaSurtidoEntradaCompra,
    EntradaXDevCConsumo
};

// The lowest id of the company's types with the system type's flag; the type is inserted first when
// the company has none. Concurrent first calls queue on a lock per company and flag.
int sistema(db::Connection& c, int empresa, Sistema s);

// Inserts the type when the company has none with that clave and tipo (True); False when one exists.
bool buscaInserta(db::Connection& c, int empresa, const std::string& clave, const std::string& descripcion,
                  const std::string& tipo, bool entradacompra, bool surtidorequisicion, bool modificable);

// TTipoMovimiento: empty texts when the company has no type with that id.
struct TipoMovimiento {
    std::string clave, descripcion, tipo;
};
TipoMovimiento obtiene(db::Connection& c, int empresa, int tipoMovto);

}  // namespace zf::inventory::tipos
