// The stamping record every stamping route keeps: written in the first phase (the document's rows
// committed pending, before the outside call), stamped as soon as the stamp arrives, and closed by the
// phase that stores it. A record left stamped and not stored is completed by the company's next
// stamping call and at server start, from the data the first phase saved in it.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/value.h"
#include "db/connection.h"

namespace zf::invoicing {
// Record kinds of the global invoice and of the note that cancels it.
inline constexpr const char* kFacturaGlobal = "FGL";
inline constexpr const char* kCancelacionGlobal = "FGN";
}  // namespace zf::invoicing

namespace zf::invoicing::timbres {

struct PorGuardar {
    int id = 0, empresa = 0, documento = 0, pacId = 0;
    std::string tipo, xml, uuid, datos;
    bool timbrado = false;  // read back from a record with its stamp (or acknowledgement) kept
};

// Phase 1, in the caller's transaction: the record of document `documento` of kind `tipo` ("FAC",
// "ANT"), pending, with the request's digest and `datos` (JSON text). Returns its key.
int abre(db::Connection& c, int empresa, const std::string& tipo, int documento, const std::string& solicitud,
         const std::string& datos);
// Right after the stamp arrives, in a statement of its own: the record becomes "stamped, not stored";
// `respuesta` (JSON text) keeps what else the answer said, under "respuesta" of the record's data. A
// session the server dropped while the call ran is replaced once, so the stamp is never lost with it.
void timbrado(db::Connection& c, int id, const std::string& xml, const std::string& uuid, int pacId,
              const std::string& respuesta = "");
// Phase 3, in the store's transaction: the record is closed.
void almacenado(db::Connection& c, int id);
// Phase 3 by `guarda`, right after the outside call: a failure rolls the connection back and raises
// `aviso` and its cause, the record left stamped and not stored for a later call to complete.
void almacena(db::Connection& c, const std::function<void()>& guarda, const std::string& aviso);
// Undoing phase 1, in the undoing's transaction: the record goes with the rows it spoke for.
void descarta(db::Connection& c, int id);

// Refusal of a request that differs from the one whose stamp waits to be stored for the same document.
std::string otraSolicitud(const std::string& uuid);

// A repeat of the request for document `documento` of kind `tipo`: its record stamped and not stored,
// when there is one. Another request for that document is refused (otraSolicitud).
std::optional<PorGuardar> delDocumento(db::Connection& c, int empresa, const std::string& tipo, int documento,
                                       const std::string& solicitud);
// For kinds whose document gets its key in phase 1: the record of kind `tipo` made from this very
// request and left stamped and not stored, for the repeat to complete. A request whose document was
// stored is a new request: identical documents may be issued on purpose.
std::optional<PorGuardar> repetida(db::Connection& c, int empresa, const std::string& tipo,
                                   const std::string& solicitud);

// A request as the client sent it, as the text of its digest (binary parts in Base64).
std::string solicitud(const Bytes& renglones, const DatasetPtr& parametros, const DateTime& fecha,
                      const std::string& mas = "");

// The company's records stamped and not stored (every company's with empresa 0), oldest first.
std::vector<PorGuardar> porGuardar(db::Connection& c, int empresa);

}  // namespace zf::invoicing::timbres
