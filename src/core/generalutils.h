// Small string routines several modules share.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/value.h"

namespace zf {

// Index of the first element equal to s without regard to ASCII letter case, or -1.
int StringIndex(const std::string& SearchString, const std::vector<std::string>& StrList);

// Keeps printable ASCII but the apostrophe, and the Spanish letters; drops everything else,
// line breaks and tabs included. Works on the single-byte (Windows-1252) form of UTF-8 text.
std::string StripNonAsciiExceptCRLF(const std::string& Value);

// The first n characters of UTF-8 text, as a field of n characters stores it.
std::string leftChars(std::string_view s, size_t n);
// Every piece of value between delimiters, empty ones included; an empty value gives one empty piece.
// An empty delimiter is refused (it would never advance).
void ParseDelimited(std::vector<std::string>& sl, const std::string& value, const std::string& delimiter);

// Ids sent in one text, separated by commas ("10, 11"): each item a 32-bit integer, blanks around it
// allowed; an empty or blank text is an empty list. Any other item raises "'<item>' no es un valor
// entero válido", so nothing but integers ever reaches a statement.
std::vector<int32_t> parseIdList(std::string_view text);

// The server's short date "dd/mm/yyyy" and date-time "dd/mm/yyyy hh:nn:ss" (docs/protocol.md).
std::string fechaCorta(const Date& d);
std::string fechaHoraCorta(const DateTime& t);
// A short date read back strictly: exactly "dd/mm/yyyy" of a real day, else "Fecha no válida: <text>".
Date leeFechaCorta(std::string_view text);

// Calendar steps: days added (negative to go back) and the last day of a month.
Date sumaDias(const Date& d, int dias);
Date finDeMes(int year, int month);

// The two-way choice; both values are computed by the caller. `iff` is the same routine under the
// name some modules use.
template <class T, class F>
std::common_type_t<std::decay_t<T>, std::decay_t<F>> IfThen(bool condicion, T&& valorTrue, F&& valorFalse) {
    if (condicion) return std::forward<T>(valorTrue);
    return std::forward<F>(valorFalse);
}
template <class T, class F>
std::common_type_t<std::decay_t<T>, std::decay_t<F>> iff(bool condicion, T&& valorTrue, F&& valorFalse) {
    return IfThen(condicion, std::forward<T>(valorTrue), std::forward<F>(valorFalse));
}

}  // namespace zf
