// Command-line options of the benchmarks: "--name value" pairs, each read by its setter.
#pragma once
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>

namespace zf::bench {

using Setters = std::map<std::string, std::function<void(const std::string&)>>;

inline void printUsage(std::FILE* to, const char* program, const Setters& setters) {
    std::fprintf(to, "uso: %s [--opción valor …]\n  opciones:", program);
    for (const auto& [name, set] : setters) std::fprintf(to, " %s", name.c_str());
    std::fprintf(to, "\n");
}

// False, after saying so, on an option no setter takes or one without its value; --help prints the
// usage and ends the program.
inline bool readOptions(int argc, char** argv, const Setters& setters) {
    for (int i = 1; i < argc; i += 2) {
        std::string name = argv[i];
        if (name == "--help" || name == "-h") {
            printUsage(stdout, argv[0], setters);
            std::exit(0);
        }
        auto it = setters.find(name);
        if (it == setters.end() || i + 1 >= argc) {
            if (it == setters.end()) std::fprintf(stderr, "opción desconocida: %s\n", argv[i]);
            else std::fprintf(stderr, "falta el valor de la opción %s\n", argv[i]);
            printUsage(stderr, argv[0], setters);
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
