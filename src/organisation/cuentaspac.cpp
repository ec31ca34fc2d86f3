/*
 * Reads which stamping account a company favours and which series an account uses for a process;
 * the pac_id given by the first lookup can be handed to the second.
 */
#include "organisation/cuentaspac.h"

#include <optional>
#include <utility>

#include "db/connection.h"

namespace zf::organisation {

namespace {

// The flag column comes from this fixed table, never from the caller's text.
const std::pair<const char*, const char*> kSeriesFavoritas[] = {
    {"GEN_FACIND", "fav_facf"}, {"CAN_FACIND", "fav_facc"}, {"GEN_FACGLO", "fav_fglf"},
    {"CAN_FACGLO", "fav_fglc"}, {"GEN_COMPPAG", "fav_pag"},  {"GEN_NCRED", "fav_ncr"},
};

}  // namespace

// The coalesce covers a null pac_id and value_or covers no row at all, so both cases give 0.
int pacFavorito(db::Connection& c, int empresa) {
    return c.value<std::optional<int32_t>>(
                "select coalesce(pac_id, 0) from empresas_pacs where empresa_id = $1 and es_favorito = true limit 1",
                empresa)
        .value_or(0);
}

// A column name cannot be a bound parameter, hence the splice of the table's text; a null serie
// also gives "".
std::string serieFavorita(db::Connection& c, int empresa, int pac, const std::string& claveproc) {
    for (const auto& [clave, columna] : kSeriesFavoritas) {
        if (claveproc != clave) continue;
        return c.value<std::optional<std::string>>(
                    std::string("select serie from empresas_pacs_series where empresa_id = $1 and pac_id = $2 and ") +
                        columna + " limit 1",
                    empresa, pac)
            .value_or("");
    }
    return "";
}

}  // namespace zf::organisation
