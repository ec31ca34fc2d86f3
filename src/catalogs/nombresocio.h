// SQL expressions of a business partner's name (razon_social, apellido_paterno, apellido_materno
// joined by single blanks), over a table alias. Every partner list and name filter uses these.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace zf::catalogs {

// Null surnames as empty text; a null legal name leaves the whole null.
std::string nombreCompleto(std::string_view alias);
// The full name without blanks around it.
std::string nombreCompletoRecortado(std::string_view alias);
// Every null part, the legal name too, as empty text.
std::string nombreCoalescido(std::string_view alias);
// The coalesced name without blanks around it.
std::string nombreCoalescidoRecortado(std::string_view alias);

// Each part trimmed, a null one as empty text, joined by single blanks, the whole trimmed.
std::string nombrePartesRecortadas(std::string_view alias);

// "the trimmed full name equals $param, missing surnames counting as empty", true when the bound
// text is empty after trimming.
std::string filtroNombre(std::string_view alias, int param);

// The partner number a list filters by: none for a blank text, else the text as an integer (blanks
// around it allowed); any other text raises the conversion error.
std::optional<int32_t> filtroClave(const std::string& clave);

// The three optional filters of the partner lists, as TdmClientes.ObtenerClientes applies them:
// the key (bound as filtroClave gives it, null for none), the RFC exactly unless its text is empty,
// and the name as filtroNombre.
struct FiltrosSocio {
    int clave = 0, rfc = 0, nombre = 0;  // numbers of the bound parameters
};
std::string filtrosSocio(std::string_view alias, FiltrosSocio p);

}  // namespace zf::catalogs
