// The user a visibility rule is computed for must be the session's own (any for the superuser's session).
#pragma once
#include "core/error.h"
#include "rpc/context.h"

namespace zf::catalogs {

inline void usuarioDeLaSesion(const rpc::Session& s, int usuario) {
    if (!s.superuser && usuario != s.usuarioId) throw Error("El usuario indicado no es el usuario de la sesión.");
}

}  // namespace zf::catalogs
