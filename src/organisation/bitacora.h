// The action log of document status changes and the optional server log.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/value.h"
#include "db/connection.h"

namespace zf::organisation {

// One action-log row. The variants: `sucursal` writes the branch; `soloFecha` stamps the current date
// without time instead of the current timestamp; `fechaMovimiento` writes the document's own date.
struct Bitacora {
    int empresa = 0;
    int usuario = 0;
    int documento = 0;
    std::optional<int> sucursal = {};
    std::string modulo = {};
    std::string estatusAnterior = {};
    std::string estatusActual = {};
    std::string observaciones = {};
    std::optional<DateTime> fechaMovimiento = {};
    bool soloFecha = false;
};

// Writes the row on the caller's connection, so it joins the caller's open transaction (else it commits
// at once); returns its movimiento_id.
//   registraBitacora(db(), {.empresa = e, .usuario = u, .documento = id, .modulo = "INA",
//                           .estatusAnterior = "CAP", .estatusActual = "AU1"});
int64_t registraBitacora(db::Connection& c, const Bitacora& b);

// The log row a branch's document writes (the published RegistraBitacoraXSucursal of several modules): the
// branch, the current date without time.
void registraBitacoraXSucursal(db::Connection& c, int empresa, int usuario, int documento, int sucursal,
                               const std::string& modulo, const std::string& estatusAnterior,
                               const std::string& estatusActual, const std::string& observaciones);

// Whether the server log is on: parameter GNLOG is exactly "S" (the general row before company rows).
bool logServerActivo(db::Connection& c);

// One logs.log_server row when the server log is on; returns whether it wrote one.
bool registraLogServer(db::Connection& c, std::string_view estatus, std::string_view proceso,
                       std::string_view mensaje, int usuario_id);

}  // namespace zf::organisation
