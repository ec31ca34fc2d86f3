// The installation's settings file (docs/configuration.md): server limits and installation values.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/ini.h"

namespace zf {

struct Settings {
    std::string path;              // the settings file; connection definitions are read from it on each open
    std::string definitionsPath;   // where the connection definitions are (the settings file unless set)
    std::string listenAddress = "0.0.0.0";
    uint16_t port = 211;
    int threads = 10;              // worker threads kept ready
    int maxThreads = 256;          // workers at most
    int maxConnections = 4096;
    size_t maxMessageBytes = 64u << 20;      // a request line of a logged-in connection
    size_t loginMessageBytes = 16u << 10;    // a request line before login
    size_t maxBufferedBytes = 256u << 20;    // unfinished request lines of all connections together
    int loginTimeoutSeconds = 60;            // a connection that has not logged in by then is closed; 0: never
    int maxConnectionsPerAddress = 256;      // 0: no limit
    int loginDelayAfter = 3;                 // refused logins before the delay starts
    int loginDelayMs = 1000;                 // the first delay, doubled on each further refusal; 0: none
    int loginDelayMaxMs = 30000;
    int loginFailuresPerAddress = 60;        // refused logins a minute from one address before its failing names wait; 0: no cap
    std::vector<std::string> administratorProfiles = {"ADM"};  // profile abbreviations that administer a company
    size_t poolSize = 32;          // idle database sessions kept
    std::string superuserPasswordHash;  // salted hash; empty: the superuser cannot log in
    std::string tlsCertificate, tlsKey;
    IniFile ini;                   // the whole file, for installation values of later modules

    static Settings load(const std::string& path);
    static Settings fromIni(IniFile ini, std::string path);
    // An installation value of section [installation], empty when not set.
    std::string installation(std::string_view key) const { return ini.get("installation", key, ""); }
};

// Salted PBKDF2-SHA256 of a password, "pbkdf2-sha256$<iterations>$<salt hex>$<hash hex>".
std::string hashPassword(const std::string& password);
// Compares in constant time; false for an empty or malformed stored hash.
bool verifyPassword(const std::string& password, const std::string& stored);

}  // namespace zf
