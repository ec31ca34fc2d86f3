/*
 * Builds SQL text only: the repairs sit inside left(), so the cut counts mended letters, and
 * chr(173) spells an invisible soft hyphen.
 */
#include "core/nombrelugar.h"

namespace zf {

std::string nombreLugarReparado(std::string_view nombre, std::string_view primerPaso, int caracteres) {
    return "left(replace(replace(replace(replace(replace(replace(replace(" + std::string(nombre) + ", " +
           std::string(primerPaso) +
           ", ''), 'Ã¡', 'Á'), 'Ã©', 'É'), 'Ã' || chr(173), 'Í'), 'Ã³', 'Ó'), 'Ãº', 'Ú'), 'Ã±', 'Ñ'), " +
           std::to_string(caracteres) + ")";
}

}  // namespace zf
