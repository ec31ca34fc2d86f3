/*
 * Builds the PostgreSQL text for a partner's name and for the filters over it; nothing here runs a
 * query. Column references pass through one helper that puts the alias in front, and the trimmed
 * variants wrap the untrimmed ones. The filter functions write numbered placeholders, so the
 * caller must bind its values under the same numbers. Blank filter values switch their condition
 * off inside the SQL, which lets one statement serve every combination of filters.
 */
#include "catalogs/nombresocio.h"

#include "core/error.h"
#include "core/generalutils.h"
#include "core/ini.h"

namespace zf::catalogs {
namespace {

// Alias "c" and column "rfc" give "c.rfc"; an empty alias gives the bare column name.
std::string col(std::string_view alias, std::string_view c) {
    std::string s(alias);
    if (!s.empty()) s += '.';
    s += c;
    return s;
}

}  // namespace

std::string nombreCompleto(std::string_view a) {
    return "(" + col(a, "razon_social") + " || ' ' || coalesce(" + col(a, "apellido_paterno") +
           ", '') || ' ' || coalesce(" + col(a, "apellido_materno") + ", ''))";
}

// The prefix works because nombreCompleto returns its expression already in parentheses, which
// become those of the call.
std::string nombreCompletoRecortado(std::string_view a) { return "btrim" + nombreCompleto(a); }

std::string nombreCoalescido(std::string_view a) {
    return "(coalesce(" + col(a, "razon_social") + ", '') || ' ' || coalesce(" + col(a, "apellido_paterno") +
           ", '') || ' ' || coalesce(" + col(a, "apellido_materno") + ", ''))";
}

std::string nombreCoalescidoRecortado(std::string_view a) { return "btrim" + nombreCoalescido(a); }

std::string nombrePartesRecortadas(std::string_view a) {
    // The separators stay even for a missing part: "ANA", null, "RUIZ" gives two blanks between
    // the names, as the outer btrim cuts only the ends.
    auto parte = [&](std::string_view c) { return "btrim(coalesce(" + col(a, c) + ", ''))"; };
    return "btrim(" + parte("razon_social") + " || ' ' || " + parte("apellido_paterno") + " || ' ' || " +
           parte("apellido_materno") + ")";
}

std::string filtroNombre(std::string_view a, int param) {
    auto p = "$" + std::to_string(param) + "::text";
    return "(btrim(" + p + ") = '' or " + nombreCompletoRecortado(a) + " = " + p + ")";
}

std::optional<int32_t> filtroClave(const std::string& clave) {
    // The empty optional is bound as null, which filtrosSocio reads as no key filter.
    if (trim(clave).empty()) return std::nullopt;
    std::vector<int32_t> v = parseIdList(clave);  // one integer, blanks around it allowed
    if (v.size() != 1) throw Error("'" + clave + "' no es un valor entero válido");
    return v[0];
}

std::string filtrosSocio(std::string_view a, FiltrosSocio p) {
    auto n = [](int i) { return "$" + std::to_string(i); };
    return "(" + n(p.clave) + "::integer is null or " + col(a, "clave") + " = " + n(p.clave) + ") and (" + n(p.rfc) +
           "::text = '' or " + col(a, "rfc") + " = " + n(p.rfc) + ") and " + filtroNombre(a, p.nombre);
}

}  // namespace zf::catalogs
