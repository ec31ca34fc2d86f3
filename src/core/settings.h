// The installation's settings file (docs/configuration.md): server limits and installation values.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/ini.h"

namespace zf {

// The worker count a machine gets by default: its hardware threads, 4 to 64.
int machineThreads();

struct Settings {
    std::string path;              // the settings file; connection definitions are read from it on each open
    std::string definitionsPath;   // where the connection definitions are (the settings file unless set)
    std::string listenAddress = "0.0.0.0";
    uint16_t port = 211;
    int threads = machineThreads();  // workers that serve every connection
    int maxThreads = 256;          // workers at most, started only while queued calls wait on busy ones
    int maxConnections = 4096;
    size_t maxMessageBytes = 64u << 20;      // a request line of a logged-in connection
    size_t loginMessageBytes = 16u << 10;    // a request line before login
    size_t maxBufferedBytes = 256u << 20;    // unfinished request lines of all connections together
    int loginTimeoutSeconds = 60;            // a connection that has not logged in by then is closed; 0: never
    int maxConnectionsPerAddress = 64;       // 0: no limit
    int writeTimeoutSeconds = 30;            // a reply that moves no byte for this long closes its connection
    size_t replyBufferBytes = 1u << 20;      // replies queued per connection before its reading pauses
    int stopGraceSeconds = 10;               // a stop waits this long for running calls, then cancels them
    int loginDelayAfter = 3;                 // refused logins before the delay starts
    int loginDelayMs = 1000;                 // the first delay, doubled on each further refusal; 0: none
    int loginDelayMaxMs = 30000;
    int loginFailuresPerAddress = 60;        // refused logins a minute from one address before its failing names wait; 0: no cap
    std::vector<std::string> administratorProfiles = {"ADM"};  // profile abbreviations that administer a company
    size_t poolSize = 32;          // idle database sessions kept
    int dbSessions = 2 * machineThreads();  // database sessions open at most; calls wait for a free one
    int dbSessionWaitSeconds = 30;          // how long a call waits for one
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
