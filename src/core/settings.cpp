/*
 * Turns the server's INI file into a Settings object and hashes and checks passwords.
 * Settings::load parses the file and fromIni fills in defaults, converts units and raises on
 * values it refuses, so a bad setting surfaces while loading. hashPassword and verifyPassword
 * share derive and one text form, which carries the iteration count and salt needed to repeat the
 * derivation.
 */
#include "core/settings.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "core/error.h"

namespace zf {

namespace {
std::string hex(const unsigned char* p, size_t n) {
    static const char d[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) { s += d[p[i] >> 4]; s += d[p[i] & 15]; }
    return s;
}
// An odd length or a non-hexadecimal digit gives an empty result, which verifyPassword takes as a
// malformed hash.
std::vector<unsigned char> unhex(const std::string& s) {
    std::vector<unsigned char> out;
    auto hv = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    if (s.size() % 2) return {};
    for (size_t i = 0; i < s.size(); i += 2) {
        int a = hv(s[i]), b = hv(s[i + 1]);
        if (a < 0 || b < 0) return {};
        out.push_back((unsigned char)(a * 16 + b));
    }
    return out;
}
// PBKDF2 with HMAC-SHA-256, giving 32 bytes; the same password, salt and count give the same
// result.
std::vector<unsigned char> derive(const std::string& pw, const std::vector<unsigned char>& salt, int iter) {
    std::vector<unsigned char> out(32);
    PKCS5_PBKDF2_HMAC(pw.data(), int(pw.size()), salt.data(), int(salt.size()), iter, EVP_sha256(), 32, out.data());
    return out;
}
int intSetting(const IniFile& ini, const char* key, int fallback) {
    auto v = ini.get("server", key);
    // A key left blank counts as absent, so it takes the default instead of raising.
    if (!v || v->empty()) return fallback;
    // stoi throws both on text that doesn't start with a number and on one too large for an int;
    // both become an error naming the key.
    try { return std::stoi(*v); } catch (...) { throw Error(std::string("Valor no válido para ") + key + ": " + *v); }
}
// A size of at least one unit.
size_t sizeSetting(const IniFile& ini, const char* key, int fallback) {
    int v = intSetting(ini, key, fallback);
    if (v < 1) throw Error(std::string("Valor no válido para ") + key + ": " + std::to_string(v));
    return size_t(v);
}
}  // namespace

// hardware_concurrency may return 0 when the count is unknown; the clamp turns that into 4.
int machineThreads() { return std::clamp(int(std::thread::hardware_concurrency()), 4, 64); }

Settings Settings::fromIni(IniFile ini, std::string path) {
    Settings s;
    s.path = path;
    // Without its own entry, the connection definitions are looked for in this same file.
    s.definitionsPath = ini.get("server", "connection_definitions", path);
    s.listenAddress = ini.get("server", "listen_address", "0.0.0.0");
    s.port = uint16_t(intSetting(ini, "port", 211));
    s.threads = intSetting(ini, "threads", machineThreads());
    // The default follows `threads`, so setting only threads = 300 gives a maximum of 300 and
    // still passes the coherence check below.
    s.maxThreads = intSetting(ini, "max_threads", std::max(256, s.threads));
    s.maxConnections = intSetting(ini, "max_connections", 4096);
    // The setting is in MiB and the field in bytes: 64 << 20 is 67108864. Settings in KiB shift by
    // 10.
    s.maxMessageBytes = sizeSetting(ini, "max_message_mib", 64) << 20;
    s.loginMessageBytes = sizeSetting(ini, "login_max_message_kib", 16) << 10;
    s.maxBufferedBytes = sizeSetting(ini, "max_buffered_mib", 256) << 20;
    s.loginTimeoutSeconds = intSetting(ini, "login_timeout", 60);
    s.maxConnectionsPerAddress = intSetting(ini, "max_connections_per_address", 64);
    s.writeTimeoutSeconds = intSetting(ini, "write_timeout", 30);
    s.replyBufferBytes = sizeSetting(ini, "reply_buffer_kib", 1024) << 10;
    s.stopGraceSeconds = intSetting(ini, "stop_grace", 10);
    s.loginDelayAfter = intSetting(ini, "login_delay_after", 3);
    s.loginDelayMs = intSetting(ini, "login_delay_ms", 1000);
    s.loginDelayMaxMs = intSetting(ini, "login_delay_max_ms", 30000);
    s.loginFailuresPerAddress = intSetting(ini, "login_failures_per_address", 60);
    if (auto v = ini.get("server", "administrator_profiles"); v && !v->empty()) {
        // A list in the file replaces the default profiles rather than adding to them.
        s.administratorProfiles.clear();
        size_t from = 0;
        while (from <= v->size()) {
            // find gives npos after the last comma; min turns it into the end of the text, so the
            // last name is taken and the loop then ends.
            size_t to = std::min(v->find(',', from), v->size());
            // Names are stored trimmed and in ASCII upper case, so a comparison must use the same
            // form.
            std::string p = toUpper(trim(v->substr(from, to - from)));
            if (!p.empty()) s.administratorProfiles.push_back(p);
            from = to + 1;
        }
        // A value made only of commas and blanks names no profile, so it is refused instead of
        // leaving the list empty.
        if (s.administratorProfiles.empty()) throw Error("Valor no válido para administrator_profiles: " + *v);
    }
    s.poolSize = size_t(intSetting(ini, "pool_size", 32));
    // By default two sessions per thread: 32 threads give 64.
    s.dbSessions = int(sizeSetting(ini, "max_db_sessions", 2 * s.threads));
    s.dbSessionWaitSeconds = intSetting(ini, "db_session_wait", 30);
    s.superuserPasswordHash = ini.get("server", "superuser_password_hash", "");
    s.tlsCertificate = ini.get("server", "tls_certificate", "");
    s.tlsKey = ini.get("server", "tls_key", "");
    if (s.threads < 1 || s.maxThreads < s.threads) throw Error("threads y max_threads no son coherentes");
    // Read where they are used (the server's workers, the database layer); checked here so that a bad
    // value stops the start.
    for (const char* key : {"short_threads", "max_result_mib", "reply_budget_mib"})
        if (int v = intSetting(ini, key, 0); v < 0)
            throw Error(std::string("Valor no válido para ") + key + ": " + std::to_string(v));
    // Zero passes for these settings; only negative values are refused.
    for (auto [key, v] : {std::pair{"login_timeout", s.loginTimeoutSeconds},
                          {"max_connections_per_address", s.maxConnectionsPerAddress},
                          {"login_delay_after", s.loginDelayAfter}, {"login_delay_ms", s.loginDelayMs},
                          {"login_delay_max_ms", s.loginDelayMaxMs}, {"write_timeout", s.writeTimeoutSeconds},
                          {"stop_grace", s.stopGraceSeconds}, {"db_session_wait", s.dbSessionWaitSeconds},
                          {"login_failures_per_address", s.loginFailuresPerAddress}})
        if (v < 0) throw Error(std::string("Valor no válido para ") + key + ": " + std::to_string(v));
    // Moved last, because every lookup above still reads from `ini`.
    s.ini = std::move(ini);
    return s;
}

Settings Settings::load(const std::string& path) { return fromIni(IniFile::load(path), path); }

std::string hashPassword(const std::string& password) {
    // A new random salt for each call, so hashing the same password twice gives different texts.
    std::vector<unsigned char> salt(16);
    if (RAND_bytes(salt.data(), int(salt.size())) != 1) throw Error("No se pudo generar la sal");
    const int iter = 200000;
    auto h = derive(password, salt, iter);
    // Four fields joined by '$': method, iteration count, salt and hash in hexadecimal. As the
    // count travels with the hash, changing the constant leaves stored hashes verifiable.
    return "pbkdf2-sha256$" + std::to_string(iter) + "$" + hex(salt.data(), salt.size()) + "$" + hex(h.data(), h.size());
}

bool verifyPassword(const std::string& password, const std::string& stored) {
    // npos + 1 is 0, so after a failed find the next one just searches from the start; the test
    // below then rejects the text.
    size_t a = stored.find('$'), b = stored.find('$', a + 1), c = stored.find('$', b + 1);
    if (a == std::string::npos || b == std::string::npos || c == std::string::npos) return false;
    if (stored.substr(0, a) != "pbkdf2-sha256") return false;
    int iter = 0;
    try { iter = std::stoi(stored.substr(a + 1, b - a - 1)); } catch (...) { return false; }
    // The count comes from the stored text and sets how long derive runs, so it is bounded before
    // use.
    if (iter < 1 || iter > 10000000) return false;
    auto salt = unhex(stored.substr(b + 1, c - b - 1));
    auto want = unhex(stored.substr(c + 1));
    // The comparison reads 32 bytes from each side, so the stored hash must have exactly that
    // length.
    if (salt.empty() || want.size() != 32) return false;
    auto got = derive(password, salt, iter);
    // CRYPTO_memcmp takes the same time wherever the bytes differ, so timing doesn't tell how much
    // matched.
    return CRYPTO_memcmp(got.data(), want.data(), 32) == 0;
}

}  // namespace zf
