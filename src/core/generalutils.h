// Small string routines several modules share.
#pragma once
#include <string>
#include <vector>

namespace zf {

// Index of the first element equal to s without regard to ASCII letter case, or -1.
int StringIndex(const std::string& SearchString, const std::vector<std::string>& StrList);

// Keeps printable ASCII but the apostrophe, and the Spanish letters; drops everything else,
// line breaks and tabs included. Works on the single-byte (Windows-1252) form of UTF-8 text.
std::string StripNonAsciiExceptCRLF(const std::string& Value);

// Every piece of value between delimiters, empty ones included; an empty value gives one empty piece.
// An empty delimiter is refused (it would never advance).
void ParseDelimited(std::vector<std::string>& sl, const std::string& value, const std::string& delimiter);

}  // namespace zf
