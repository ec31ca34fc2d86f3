// Command-line options of the benchmarks: "--name value" pairs, each read by its setter.
#pragma once
#include <cstdio>
#include <functional>
#include <map>
#include <string>

namespace zf::bench {

using Setters = std::map<std::string, std::function<void(const std::string&)>>;

// False, after saying so, on an option no setter takes.
inline bool readOptions(int argc, char** argv, const Setters& setters) {
    for (int i = 1; i + 1 < argc; i += 2) {
        auto it = setters.find(argv[i]);
        if (it == setters.end()) {
            std::fprintf(stderr, "opción desconocida: %s\n", argv[i]);
            return false;
        }
        it->second(argv[i + 1]);
    }
    return true;
}

// The options every benchmark takes: where the server and the database are, and who logs in.
template <class O>
Setters connectionSetters(O& o) {
    return {{"--host", [&](const std::string& v) { o.host = v; }},
            {"--port", [&](const std::string& v) { o.port = v; }},
            {"--user", [&](const std::string& v) { o.user = v; }},
            {"--password", [&](const std::string& v) { o.password = v; }},
            {"--conninfo", [&](const std::string& v) { o.conninfo = v; }}};
}

}  // namespace zf::bench
