// The flow step: a document moves along its company's configured transition, one action-log row per move.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/dataset.h"
#include "core/value.h"
#include "db/connection.h"

namespace zf::organisation {

// Answered, with nothing changed, when the document no longer holds the status the flow starts from.
inline constexpr const char* kFlujoNoValido = "El estatus actual del proceso del flujo ya no es válido";
inline constexpr const char* kSinEstatusSiguiente =
    "No se encontró la configuración del estatus siguiente para el proceso de autorización";

// Where a document module keeps its documents: the module's own literals, never client text.
struct DocumentoFlujo {
    std::string_view tabla = {};          // "inventarios.inv_requisiciones"
    std::string_view llave = {};          // its integer key column
    std::string_view estatus = {};        // its status column
    std::string_view mensajeCambio = {};  // raised when the document changed since the client read it
    std::string_view empresa = "empresa_id";  // its company column, matched with the step's company
    std::string_view sucursal = {};           // its branch column, when batch rows name their branch
};

// The configured step to take.
struct PasoFlujo {
    int empresa = 0;
    std::string modulo = {}, proceso = {}, subproceso = {};
    int usuario = 0;
    std::optional<DateTime> fechaMovimiento = {};  // the document's movement date, for the action log
};

// Moves one document whose status the client showed as `estatusCliente`, on the caller's connection and
// inside its transaction (one of its own when none is open). The document's row stays locked from the
// re-read to the end of that transaction. Returns "" when moved, kFlujoNoValido when nothing was changed;
// raises kSinEstatusSiguiente or the document's mensajeCambio.
std::string pasoFlujo(db::Connection& c, const DocumentoFlujo& d, const PasoFlujo& p, int documento,
                      const std::string& estatusCliente);

struct ResultadoLote {
    bool flujoNoValido = false;  // nothing was changed
    int procesados = 0;
    int omitidos = 0;  // selected rows whose document had changed status meanwhile
};

// The batch form: rows carry the key column, "estatus" as the client showed it and "seleccionado" ("S"
// for the rows to move). One transaction; a row whose document changed meanwhile is skipped and counted.
ResultadoLote pasoFlujoLote(db::Connection& c, const DocumentoFlujo& d, const PasoFlujo& p, const DataSource& rows);

// One row of a checked batch as the client read it: the document, its company and branch, the module of
// its flow and its status.
struct FilaLote {
    int documento = 0, empresa = 0, sucursal = 0;
    std::string modulo = {}, estatus = {};
    bool seleccionado = false;
};

// A client's batch rows: the document's key column, "empresa_id", "sucursal_id", "estatus" and
// "seleccionado" ("S", or a Boolean true), every row under `modulo`.
std::vector<FilaLote> filasLote(const DataSource& rows, const DocumentoFlujo& d, const std::string& modulo);

// The batch form that checks every row, selected or not, in the client's order, under the step's
// company, process and sub-process (each row's own module). A document whose status differs from
// the row's raises mensajeCambio and nothing moves; a row not in the step's from-status sets
// flujoNoValido and is skipped; a selected row then moves, unless its document changed once more
// (skipped and counted). One transaction; every document's row is locked first, in key order.
ResultadoLote pasoFlujoLoteRevisado(db::Connection& c, const DocumentoFlujo& d, const PasoFlujo& p,
                                    const std::vector<FilaLote>& filas);

// The form that checks the first row alone, selected or not, as pasoFlujo checks its document (an
// empty batch reads an empty status); then every selected row moves unless its document's status now
// differs from the row's or from the step's from-status (skipped and counted). One transaction; the
// selected documents are locked in key order.
ResultadoLote pasoFlujoLotePrimeraFila(db::Connection& c, const DocumentoFlujo& d, const PasoFlujo& p,
                                       const std::vector<FilaLote>& filas);

// `estatus_siguiente` of the company's row of (module, process, sub-process, current status), active or
// not; "" when none.
std::string estatusSiguiente(db::Connection& c, int empresa, const std::string& modulo, const std::string& proceso,
                             const std::string& subproceso, const std::string& estatusActual);

// `estatus_actual` of the company's active row of (module, process, sub-process); "" when none.
std::string estatusActualFlujo(db::Connection& c, int empresa, const std::string& modulo, const std::string& proceso,
                               const std::string& subproceso);

}  // namespace zf::organisation
