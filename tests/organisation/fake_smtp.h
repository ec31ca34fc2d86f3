// A real SMTP server on loopback for the mail tests (fake_smtp.py over aiosmtpd): started on a free
// port, records the connections and messages it receives, stopped when the fixture goes.
#pragma once
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/wire.h"
#include "ready_process.h"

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
        server_ = std::make_unique<ReadyProcess>(args, "SMTP server");
        port_ = server_->port();
    }

    ~FakeSmtp() {
        server_.reset();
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
    Options o_;
    std::string dir_, record_, cert_;
    std::unique_ptr<ReadyProcess> server_;
    int port_ = 0;
};

}  // namespace zf::test
