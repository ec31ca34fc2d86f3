// INI files: the settings file and the connection definitions share this form.
#pragma once
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace zf {

// Sections and keys are matched without regard to case; values are kept as written, trimmed.
class IniFile {
public:
    static IniFile parse(std::string_view text);
    static IniFile load(const std::string& path);  // raises when unreadable

    bool hasSection(std::string_view section) const;
    std::optional<std::string> get(std::string_view section, std::string_view key) const;
    std::string get(std::string_view section, std::string_view key, std::string_view fallback) const;
    const std::map<std::string, std::string>* section(std::string_view section) const;

private:
    std::map<std::string, std::map<std::string, std::string>> sections_;  // lower-case names
};

std::string toLower(std::string_view s);
std::string toUpper(std::string_view s);
std::string trim(std::string_view s);

}  // namespace zf
