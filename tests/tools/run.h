// Runs a command line of the tools as a person would, through the shell.
#pragma once
#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace zf::test {

struct Ran {
    int status = -1;     // the exit code
    std::string output;  // standard output and error, merged
};

inline Ran runShell(const std::string& command) {
    Ran r;
    FILE* p = ::popen(("exec 2>&1; " + command).c_str(), "r");
    if (!p) return r;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
    int st = ::pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

// A text as one shell word.
inline std::string shellQuoted(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

}  // namespace zf::test
