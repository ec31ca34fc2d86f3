// The visibility rule of branches: which branches a list may show to a user.
#pragma once
#include <string>
#include <string_view>

namespace zf::security {

// Numbers of the bound parameters ($n) that hold the rule's inputs in the caller's statement.
// aplicacion 0: the user's branches of any application.
struct BranchFilterParams {
    int sucursal = 0;    // the given branch (integer, 0 for none)
    int empresa = 0;     // the company (integer)
    int usuario = 0;     // the user id (integer)
    int aplicacion = 0;  // the application id (text)
};

// A condition on `column` (a branch id): the given branch when it is not 0; else any branch for the
// user whose key is exactly "SUPERUSER" (the caller limits rows to the company); else the user's
// branches of usuarios_sucursales for the company and application.
//   db().query("select … from x where x.empresa_id = $1 and " +
//              userBranchFilter("x.sucursal_id", {.sucursal = 2, .empresa = 1, .usuario = 3, .aplicacion = 4}),
//              empresa, sucursal, usuario, aplicacion);
inline std::string userBranchFilter(std::string_view column, BranchFilterParams p) {
    auto n = [](int i) { return "$" + std::to_string(i); };
    std::string col(column);
    std::string app = p.aplicacion ? " and us.aplicacion_id = " + n(p.aplicacion) : "";
    return "((" + n(p.sucursal) + " <> 0 and " + col + " = " + n(p.sucursal) + ") or (" + n(p.sucursal) +
           " = 0 and (exists (select 1 from usuarios ubf where ubf.usuario_id = " + n(p.usuario) +
           " and ubf.clave = 'SUPERUSER') or " + col +
           " in (select us.sucursal_id from usuarios_sucursales us where us.usuario_id = " + n(p.usuario) +
           " and us.empresa_id = " + n(p.empresa) + app + "))))";
}

}  // namespace zf::security
