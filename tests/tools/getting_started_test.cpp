// docs/getting-started.md, run as written: its `bash` block of set-up in a folder laid out as a clone
// with `scripts/run` running, then every `sh` block's calls against a fresh server, and the `text` block
// after it as what they print.
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "run.h"
#include "testing.h"

namespace zf {
namespace {

struct Step {
    std::string commands;
    std::string expected;
    size_t expectedBegin = 0, expectedEnd = 0;  // where the expected text lies in the page
};

std::vector<Step> stepsOf(const std::string& page) {
    std::vector<Step> steps;
    size_t pos = 0;
    while ((pos = page.find("```sh\n", pos)) != std::string::npos) {
        size_t begin = pos + 6, end = page.find("```\n", begin);
        Step s;
        s.commands = page.substr(begin, end - begin);
        size_t text = page.find("```", end + 4);
        if (text != std::string::npos && page.compare(text, 8, "```text\n") == 0 &&
            page.find_first_not_of("\n", end + 4) == text) {
            s.expectedBegin = text + 8;
            s.expectedEnd = page.find("```\n", s.expectedBegin);
            s.expected = page.substr(s.expectedBegin, s.expectedEnd - s.expectedBegin);
        }
        steps.push_back(s);
        pos = end + 4;
    }
    return steps;
}

// Blanks and rules of a table's width count as one; "…" stands for any text of a line (a moment of the run).
std::string normal(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '\t') c = ' ';
        if ((c == ' ' || c == '-') && !out.empty() && out.back() == c) continue;
        if (c == '\n' && !out.empty() && out.back() == ' ') out.pop_back();
        out += c;
    }
    return out;
}

bool globMatch(const std::string& pattern, const std::string& text) {
    static const std::string any = "…";
    size_t p = 0, t = 0, star = std::string::npos, mark = 0;
    while (t < text.size()) {
        if (pattern.compare(p, any.size(), any) == 0) {
            star = p += any.size();
            mark = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star != std::string::npos && text[mark] != '\n') {
            p = star;
            t = ++mark;
        } else {
            return false;
        }
    }
    while (pattern.compare(p, any.size(), any) == 0) p += any.size();
    return p == pattern.size();
}

bool sameOutput(const std::string& expected, const std::string& actual) {
    return globMatch(normal(expected), normal(actual));
}

// What the page shows for an output: moments of the run as "…", the table's columns kept aligned.
std::string shownOutput(const std::string& actual) {
    static const std::regex moment("\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}(\\.\\d+)?");
    std::string out;
    size_t last = 0;
    for (auto it = std::sregex_iterator(actual.begin(), actual.end(), moment); it != std::sregex_iterator(); ++it) {
        out += actual.substr(last, size_t(it->position()) - last) + "…" + std::string(size_t(it->length()) - 1, ' ');
        last = size_t(it->position() + it->length());
    }
    out += actual.substr(last);
    return std::regex_replace(out, std::regex(" +\n"), "\n");
}

TEST(GettingStartedTest, TheWalkThroughAnswersAsThePageSays) {
    const std::string path = std::string(ZF_SOURCE_DIR) + "/docs/getting-started.md";
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    std::string page = ss.str();
    std::vector<Step> steps = stepsOf(page);
    ASSERT_GE(steps.size(), 10u) << path;
    test::TestServer server;
    // The page's set-up, as written, in a folder with what it reads there: the settings of the run
    // (scripts/run's layout, with the database's port after the server's) and the built zfcall.
    size_t setupAt = page.find("```bash\n");
    ASSERT_NE(setupAt, std::string::npos) << "no set-up block";
    std::string setup = page.substr(setupAt + 8, page.find("```\n", setupAt + 8) - setupAt - 8);
    const std::string placeholder = "'the password'";
    ASSERT_NE(setup.find(placeholder), std::string::npos) << setup;
    setup.replace(setup.find(placeholder), placeholder.size(), "superclave");
    namespace fs = std::filesystem;
    const char* tmpRoot = std::getenv("ZF_TEST_TMP");
    std::string dirTemplate = std::string(tmpRoot && *tmpRoot ? tmpRoot : "/tmp") + "/zf-page.XXXXXX";
    ASSERT_NE(::mkdtemp(dirTemplate.data()), nullptr);
    const fs::path clone = dirTemplate;
    fs::create_directories(clone / "var");
    fs::create_directories(clone / "build-release");
    fs::create_symlink(ZF_ZFCALL_BINARY, clone / "build-release/zfcall");
    std::ofstream(clone / "var/zentrafil.run.conf")
        << "[server]\nlisten_address = 127.0.0.1\nport = " << server.port() << "\n\n[ZENTRAFILPG]\nport = 1\n";
    const std::string zf = "cd " + test::shellQuoted(clone.string()) + " && " + setup;
    // Run by root, the first call is also made as an ordinary user, who owns the folder as after its own
    // scripts/run.
    if (::geteuid() == 0 && ::getpwnam("nobody")) {
        ASSERT_EQ(test::runShell("chown -R nobody " + test::shellQuoted(clone.string())).status, 0);
        test::Ran r = test::runShell("runuser -u nobody -- bash -c " + test::shellQuoted(zf + steps[0].commands));
        EXPECT_TRUE(sameOutput(steps[0].expected, r.output)) << "as nobody:\n" << r.output;
    }
    const char* update = std::getenv("ZF_UPDATE_DOCS");
    bool rewrite = update && std::string(update) == "1";
    std::string written;
    size_t copied = 0;
    for (const auto& s : steps) {
        SCOPED_TRACE(s.commands);
        test::Ran r = test::runShell("bash -c " + test::shellQuoted(zf + s.commands));
        ASSERT_NE(s.expectedEnd, 0u) << "a call without its answer";
        if (sameOutput(s.expected, r.output)) continue;
        if (rewrite) {
            written += page.substr(copied, s.expectedBegin - copied) + shownOutput(r.output);
            copied = s.expectedEnd;
            continue;
        }
        ADD_FAILURE() << "the page says:\n" << s.expected << "the server answers:\n" << r.output;
    }
    if (rewrite && copied) std::ofstream(path) << written << page.substr(copied);
    fs::remove_all(clone);
}

}  // namespace
}  // namespace zf
