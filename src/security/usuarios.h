// The users module's two module-list statements, which other modules embed as a sub-select, and the
// rule of which users a user may see.
#pragma once
#include <string>

namespace zf::security {

// One column modulo_rel_id: the related modules of the packages of a user's effective actions in a
// company and application. The arguments are the numbers of the bound parameters ($n) holding
// usuario_id, empresa_id (integers) and aplicacion_id (text).
std::string xSQLModulos(int usuario, int empresa, int aplicacion);
// The same for the superuser: the related modules of every package of the application ($n).
std::string xSQLModulosSU(int aplicacion);

// A condition over the user row `u`: a user the one whose usuario_id is in $n may see. The superuser
// sees everyone, any other user those sharing a company group with them.
std::string visibleToUser(int usuario);

}  // namespace zf::security
