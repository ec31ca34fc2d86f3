// A real SMTP server on loopback for the mail tests (fake_smtp.py over aiosmtpd): started on a free
// port, records the connections and messages it receives, stopped when the fixture goes.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/wire.h"

namespace zf::test {

struct FakeSmtpOptions {
    std::string mode = "plain";  // plain, plainauth (AUTH without TLS), starttls or implicit
    std::string host = "127.0.0.1";
    int port = 0;  // 0: a free one
    std::string user, password;  // accepted credentials; none: AUTH always fails
};

class FakeSmtp {
public:
    using Options = FakeSmtpOptions;

    explicit FakeSmtp(Options o = {}) : o_(std::move(o)) {
        std::string base = std::getenv("ZF_TEST_TMP") ? std::getenv("ZF_TEST_TMP") : "/tmp";
        std::string tmpl = base + "/smtp.XXXXXX";
        if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
        dir_ = tmpl;
        record_ = dir_ + "/record.jsonl";
        std::vector<std::string> args = {"/usr/bin/python3", std::string(ZF_SOURCE_DIR) + "/tests/organisation/fake_smtp.py",
                                         record_, o_.host, std::to_string(o_.port), o_.mode};
        if (o_.mode == "starttls" || o_.mode == "implicit") {
            cert_ = dir_ + "/cert.pem";
            std::string key = dir_ + "/key.pem";
            std::string cmd = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 "
                              "-subj /CN=" + o_.host + " -addext subjectAltName=IP:" + o_.host + " -keyout " + key +
                              " -out " + cert_ + " >/dev/null 2>&1";
            if (std::system(cmd.c_str()) != 0) throw std::runtime_error("openssl could not make a certificate");
            args.push_back(cert_);
            args.push_back(key);
        }
        if (!o_.user.empty()) {
            args.push_back(o_.user);
            args.push_back(o_.password);
        }
        start(args);
    }

    ~FakeSmtp() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) close(out_);
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    FakeSmtp(const FakeSmtp&) = delete;
    FakeSmtp& operator=(const FakeSmtp&) = delete;

    int port() const { return port_; }
    std::string portText() const { return std::to_string(port_); }
    const std::string& host() const { return o_.host; }
    const std::string& caFile() const { return cert_; }  // the server's self-signed certificate

    // Recorded entries of one kind: "connect", "auth" or "message".
    std::vector<Json> events(const std::string& kind) const {
        std::vector<Json> out;
        std::ifstream in(record_);
        for (std::string line; std::getline(in, line);) {
            Json j = Json::parse(line);
            if (j["event"] == kind) out.push_back(j);
        }
        return out;
    }
    std::vector<Json> messages() const { return events("message"); }
    size_t connections() const { return events("connect").size(); }

private:
    void start(const std::vector<std::string>& args) {
        int fds[2];
        if (pipe(fds) != 0) throw std::runtime_error("pipe");
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            dup2(fds[1], STDOUT_FILENO);
            close(fds[0]);
            close(fds[1]);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(fds[1]);
        out_ = fds[0];
        std::string line;
        pollfd p{out_, POLLIN, 0};
        while (line.find('\n') == std::string::npos && poll(&p, 1, 20000) > 0) {
            char buf[128];
            ssize_t n = read(out_, buf, sizeof buf);
            if (n <= 0) break;
            line.append(buf, size_t(n));
        }
        if (line.rfind("READY ", 0) != 0) throw std::runtime_error("the SMTP server did not start: " + line);
        port_ = std::stoi(line.substr(6));
    }

    Options o_;
    std::string dir_, record_, cert_;
    pid_t pid_ = -1;
    int out_ = -1;
    int port_ = 0;
};

}  // namespace zf::test
