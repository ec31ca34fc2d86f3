/*
 * Reads INI text into a two-level map, section then key, and answers lookups from it. Parsing
 * stores section and key names through toLower and lookups fold their arguments the same way,
 * which is what makes matching ignore case. Both get forms go through section().
 */
#include "core/ini.h"

#include <fstream>
#include <sstream>

#include "core/error.h"

namespace zf {

std::string toLower(std::string_view s) {
    std::string r(s);
    // Only A to Z change; the bytes of accented UTF-8 letters stay as they are.
    for (auto& c : r) if (c >= 'A' && c <= 'Z') c = char(c + 32);
    return r;
}

std::string toUpper(std::string_view s) {
    std::string r(s);
    for (auto& c : r) if (c >= 'a' && c <= 'z') c = char(c - 32);
    return r;
}

std::string trim(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r' || s[b] == '\n')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '\n')) --e;
    return std::string(s.substr(b, e - b));
}

IniFile IniFile::parse(std::string_view text) {
    IniFile f;
    std::string current;
    size_t pos = 0;
    // With `<=` a last line without a line break is still read; pos then becomes size + 1 and ends
    // the loop.
    while (pos <= text.size()) {
        size_t nl = text.find('\n', pos);
        if (nl == std::string_view::npos) nl = text.size();
        std::string line = trim(text.substr(pos, nl - pos));
        pos = nl + 1;
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        if (line.front() == '[' && line.back() == ']') {
            current = toLower(trim(line.substr(1, line.size() - 2)));
            // Creates the section even if no key follows, so hasSection finds it; a repeated
            // header adds to the same section.
            f.sections_[current];
            continue;
        }
        size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        // The first '=' splits the line, so "a=b=c" stores "b=c" under "a". A repeated key keeps
        // its last value, and keys before any header go under the empty section name.
        f.sections_[current][toLower(trim(line.substr(0, eq)))] = trim(line.substr(eq + 1));
    }
    return f;
}

IniFile IniFile::load(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw Error("No se pudo leer el archivo " + path);
    std::stringstream ss;
    ss << in.rdbuf();
    return parse(ss.str());
}

bool IniFile::hasSection(std::string_view s) const { return sections_.count(toLower(s)) > 0; }

// The pointer leads into this object's own map, so it must not outlive the IniFile.
const std::map<std::string, std::string>* IniFile::section(std::string_view s) const {
    auto it = sections_.find(toLower(s));
    return it == sections_.end() ? nullptr : &it->second;
}

std::optional<std::string> IniFile::get(std::string_view s, std::string_view k) const {
    auto sec = section(s);
    if (!sec) return std::nullopt;
    auto it = sec->find(toLower(k));
    if (it == sec->end()) return std::nullopt;
    return it->second;
}

std::string IniFile::get(std::string_view s, std::string_view k, std::string_view fallback) const {
    auto v = get(s, k);
    // The fallback serves only a missing key; a key present with no value returns empty text.
    return v ? *v : std::string(fallback);
}

}  // namespace zf
