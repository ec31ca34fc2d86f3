// What the requisition modules share: the time texts of a capture, the numbering, the direct flow
// step, the signers of a document and the effective purchase price of a supplier row.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "core/value.h"
#include "db/connection.h"

namespace zf::inventory {

inline constexpr const char* kRequisicionCambiada =
    "El estatus de la requisición ha cambiado, porque fue procesado por otro usuario, no se puede ejecutar el "
    "proceso. Vuelva a ejecutar la consulta para ver los registros actualizados.";

// A capture's time text, "hh:mm" or "hh:mm:ss", as a time to bind; an empty text is no time (null).
// Any other text raises "La hora no es válida: <text>".
std::optional<std::string> horaRequisicion(const std::string& texto);

// The next number of the series of `tabla` where `ambito` holds (over $1…$n, the module's literal):
// the greatest consecutivo as text, plus 1, in five digits. Inside a transaction the series is locked
// until it ends, so parallel captures never share a number.
std::string siguienteConsecutivo(db::Connection& c, std::string_view tabla, std::string_view ambito,
                                 const db::Params& params);

// A direct step (cancel, finish, revalidate): the document moves from `estatus` to the next status of
// the company's row of (module, process, sub-process, `estatus`), active or not, and with it its lines
// when the document has a lines table. Its row stays locked from the check to the commit.
struct PasoDirecto {
    std::string_view tabla, llave, lineas;  // the module's literals; lineas "" when the lines have no status
    int empresa = 0, documento = 0, usuario = 0;
    std::string modulo, proceso, subproceso, estatus, observaciones;
    DateTime fechaMovimiento;
    std::string_view sinSiguiente;  // raised when no next status is configured
};
// The step of the company's configured row on the document of `tabla` (and its `lineas`).
PasoDirecto pasoDirectoDe(std::string_view tabla, std::string_view llave, std::string_view lineas, int empresa,
                          int documento, int usuario, const std::string& modulo, const std::string& proceso,
                          const std::string& subproceso, const std::string& estatus, const DateTime& fecha,
                          const char* observaciones, const char* sinSiguiente);
// Returns the next status.
std::string pasoDirecto(db::Connection& c, const PasoDirecto& p);
// Its parts, inside the caller's transaction: the next status, raising sinSiguiente or
// kRequisicionCambiada, the document's row locked; then the move of the document and its lines.
std::string compruebaPaso(db::Connection& c, const PasoDirecto& p);
void mueveDocumento(db::Connection& c, const PasoDirecto& p, const std::string& siguiente);

// `estatus_actual` of the company's row of (module, process, sub-process), active or not; "" when none.
std::string estatusActual(db::Connection& c, int empresa, const std::string& modulo, const std::string& proceso,
                          const std::string& subproceso);

// The signer of the step that moved a document into a status: $1 company, $2 document, $3 module,
// $4 status (GetFirma1 and kin of every document module).
extern const char* const kFirmas;

// The log rows of a document for its report: $1 document, $2 company, $3 module; the status described in
// that module, the log date under `columnaFecha`, the user's name.
std::string bitacoraDocumento(std::string_view columnaFecha);

// The effective purchase price of the supplier row `alias` of inv_articulos_proveedores.
std::string precioEfectivo(std::string_view alias);

}  // namespace zf::inventory
