// The companies and branches a user may see in the equivalences with the administrative application
// and the ERP: all of them for the user whose key is "SUPERUSER", else those linked to the user, the
// links of every application counting (unlike the general rule of the login).
#pragma once
#include <string>
#include <string_view>

namespace zf::catalogs {

// A condition on the company column `empresa` for the user id bound as $usuario.
inline std::string empresaVisible(std::string_view empresa, int usuario) {
    auto u = "$" + std::to_string(usuario);
    return "(exists (select 1 from usuarios vu where vu.usuario_id = " + u + " and vu.clave = 'SUPERUSER') or " +
           std::string(empresa) + " in (select ve.empresa_id from usuarios_empresas ve where ve.usuario_id = " + u +
           "))";
}

// A condition on the branch columns `empresa` and `sucursal` for the user id bound as $usuario.
inline std::string sucursalVisible(std::string_view empresa, std::string_view sucursal, int usuario) {
    auto u = "$" + std::to_string(usuario);
    return "(exists (select 1 from usuarios vu where vu.usuario_id = " + u + " and vu.clave = 'SUPERUSER') or (" +
           std::string(empresa) + ", " + std::string(sucursal) +
           ") in (select vs.empresa_id, vs.sucursal_id from usuarios_sucursales vs where vs.usuario_id = " + u + "))";
}

}  // namespace zf::catalogs
