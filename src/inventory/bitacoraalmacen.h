// The action log row that the warehouse modules publish as RegistraBitacora (stock movements, service
// requisitions): written on the caller's connection, with the movement's date.
#pragma once
#include <string>

#include "core/value.h"
#include "db/connection.h"

namespace zf::inventory {

void registraBitacoraAlmacen(db::Connection& c, int empresa, int usuario, int documento, const std::string& modulo,
                             const std::string& estatusAnterior, const std::string& estatusActual,
                             const std::string& observaciones, const DateTime& fecha_movimiento);

}  // namespace zf::inventory
