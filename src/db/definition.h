// Connection definitions: named INI sections holding where the database is and how to log in.
#pragma once
#include <functional>
#include <string>

namespace zf::db {

inline constexpr const char* kMainDefinition = "ZENTRAFILPG";

struct ConnectionDefinition {
    std::string host, port, database, user, password;
    std::string sslmode;  // libpq's sslmode; empty: libpq's default
    int connectTimeout = 10;  // seconds to wait for the server's answer to the login
    bool operator==(const ConnectionDefinition&) const = default;
    std::string describe() const;  // "database en host:port", never the password
};

// Reads the definition from the file each time; the section name is matched without regard to case.
// A file holding a password must not be readable by group or others.
ConnectionDefinition readDefinition(const std::string& path, const std::string& name = kMainDefinition);

using DefinitionSource = std::function<ConnectionDefinition()>;

// The definition of a file as it is now: parsed again whenever the file changed (checked with stat on
// every call, so an edit takes effect on the next session without re-reading an unchanged file).
DefinitionSource fileDefinitionSource(const std::string& path, const std::string& name = kMainDefinition);

}  // namespace zf::db
