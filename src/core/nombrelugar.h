// The SQL expression of a place name stored with its accented capitals mis-decoded (each UTF-8 byte
// read as one character), repaired. The branch list of the login and the postal-code lists use it.
#pragma once
#include <string>
#include <string_view>

namespace zf {

// `nombre` with `primerPaso` (an SQL text expression) removed, "Ã¡" … "Ã±" turned into "Á" … "Ñ",
// cut to `caracteres` characters; the cut counts letters, so it never splits one.
std::string nombreLugarReparado(std::string_view nombre, std::string_view primerPaso, int caracteres);

}  // namespace zf
