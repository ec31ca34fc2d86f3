#include "catalogs/nombresocio.h"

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

}  // namespace zf::catalogs
