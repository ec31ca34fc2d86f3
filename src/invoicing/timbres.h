// The stamping record every stamping route keeps: written in the first phase (the document's rows
// committed pending, before the outside call), stamped as soon as the stamp arrives, and closed by the
// phase that stores it. A record left stamped and not stored is completed by the company's next
// stamping call and at server start, from the data the first phase saved in it.
#pragma once
#include <string>
#include <vector>

#include "db/connection.h"

namespace zf::invoicing {
// Record kinds of the global invoice and of the note that cancels it.
inline constexpr const char* kFacturaGlobal = "FGL";
inline constexpr const char* kCancelacionGlobal = "FGN";
}  // namespace zf::invoicing

namespace zf::invoicing::timbres {

// Phase 1, in the caller's transaction: the record of document `documento` of kind `tipo` ("FAC",
// "ANT"), pending, with the request's digest and `datos` (JSON text). Returns its key.
int abre(db::Connection& c, int empresa, const std::string& tipo, int documento, const std::string& solicitud,
         const std::string& datos);
// Right after the stamp arrives, in a statement of its own: the record becomes "stamped, not stored";
// `respuesta` (JSON text) keeps what else the answer said, under "respuesta" of the record's data.
void timbrado(db::Connection& c, int id, const std::string& xml, const std::string& uuid, int pacId,
              const std::string& respuesta = "");
// Phase 3, in the store's transaction: the record is closed.
void almacenado(db::Connection& c, int id);
// Undoing phase 1, in the undoing's transaction: the record goes with the rows it spoke for.
void descarta(db::Connection& c, int id);

struct PorGuardar {
    int id = 0, empresa = 0, documento = 0, pacId = 0;
    std::string tipo, xml, uuid, datos;
};
// The company's records stamped and not stored (every company's with empresa 0), oldest first.
std::vector<PorGuardar> porGuardar(db::Connection& c, int empresa);

}  // namespace zf::invoicing::timbres
