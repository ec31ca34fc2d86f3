/*
 * Turns the plain argument list of the warehouse modules into the record that
 * organisation::registraBitacora takes, and passes the caller's connection on with it. Nothing is
 * checked or changed on the way, and no transaction is opened here.
 */
#include "inventory/bitacoraalmacen.h"

#include "organisation/bitacora.h"

namespace zf::inventory {

void registraBitacoraAlmacen(db::Connection& c, int empresa, int usuario, int documento, const std::string& modulo,
                             const std::string& estatusAnterior, const std::string& estatusActual,
                             const std::string& observaciones, const DateTime& fecha_movimiento) {
    // Fields are set by name, which keeps the four neighbouring strings from being swapped
    // unnoticed.
    organisation::registraBitacora(c, {.empresa = empresa,
                                       .usuario = usuario,
                                       .documento = documento,
                                       .modulo = modulo,
                                       .estatusAnterior = estatusAnterior,
                                       .estatusActual = estatusActual,
                                       .observaciones = observaciones,
                                       .fechaMovimiento = fecha_movimiento});
}

}  // namespace zf::inventory
