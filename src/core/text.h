// UTF-8 checks and the short, escaped excerpts of client text that error messages quote.
#pragma once
#include <string>
#include <string_view>

namespace zf {

// Length of the well-formed UTF-8 sequence that starts at s[i] (1 for ASCII), 0 when it is ill-formed
// (stray continuation, overlong form, surrogate, past U+10FFFF, cut short).
size_t utf8SequenceAt(std::string_view s, size_t i);
bool isValidUtf8(std::string_view s);
// Characters of UTF-8 text, as a length limit in characters counts them.
size_t utf8Length(std::string_view s);

// Windows-1252 bytes as UTF-8 text (the five unassigned bytes keep their C1 code points).
std::string windows1252ToUtf8(std::string_view s);

// UTF-8 text as Windows-1252 bytes; a character the code page lacks becomes "?".
std::string utf8ToWindows1252(std::string_view s);

// At most maxBytes of s, cut on a character boundary, with "…" when something was left out.
std::string clipText(std::string_view s, size_t maxBytes);

// A piece of client text fit to quote in a message: at most maxBytes of it, control characters and
// ill-formed bytes written as \xHH, "…" when it was longer.
std::string excerpt(std::string_view s, size_t maxBytes = 40);

}  // namespace zf
