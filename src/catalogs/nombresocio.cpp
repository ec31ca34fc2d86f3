#include "catalogs/nombresocio.h"

#include <charconv>

#include "core/error.h"
#include "core/ini.h"

namespace zf::catalogs {
namespace {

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

std::string nombreCompletoRecortado(std::string_view a) { return "btrim" + nombreCompleto(a); }

std::string nombreCoalescido(std::string_view a) {
    return "(coalesce(" + col(a, "razon_social") + ", '') || ' ' || coalesce(" + col(a, "apellido_paterno") +
           ", '') || ' ' || coalesce(" + col(a, "apellido_materno") + ", ''))";
}

std::string nombreCoalescidoRecortado(std::string_view a) { return "btrim" + nombreCoalescido(a); }

std::string filtroNombre(std::string_view a, int param) {
    auto p = "$" + std::to_string(param) + "::text";
    return "(btrim(" + p + ") = '' or " + nombreCompletoRecortado(a) + " = " + p + ")";
}

std::optional<int32_t> filtroClave(const std::string& clave) {
    if (clave.empty()) return std::nullopt;
    std::string t = trim(clave);
    int32_t v = 0;
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    if (t.empty() || ec != std::errc() || end != t.data() + t.size())
        throw Error("'" + clave + "' no es un valor entero válido");
    return v;
}

std::string filtrosSocio(std::string_view a, FiltrosSocio p) {
    auto n = [](int i) { return "$" + std::to_string(i); };
    return "(" + n(p.clave) + "::integer is null or " + col(a, "clave") + " = " + n(p.clave) + ") and (" + n(p.rfc) +
           "::text = '' or " + col(a, "rfc") + " = " + n(p.rfc) + ") and " + filtroNombre(a, p.nombre);
}

}  // namespace zf::catalogs
