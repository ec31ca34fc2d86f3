// A real FTP server on loopback for the export tests (fake_ftp.py over pyftpdlib): one user whose home
// is a fresh folder, started on a free port, stopped (and the folder removed) when the fixture goes.
#pragma once
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "ready_process.h"
namespace zf::test {

class FakeFtp {
public:
    explicit FakeFtp(std::string user = "envios", std::string password = "clave-ftp")
        : user_(std::move(user)), password_(std::move(password)) {
        std::string base = std::getenv("ZF_TEST_TMP") ? std::getenv("ZF_TEST_TMP") : "/tmp";
        std::string tmpl = base + "/ftp.XXXXXX";
        if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
        root_ = tmpl;
        start();
    }
    ~FakeFtp() {
        stop();
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    FakeFtp(const FakeFtp&) = delete;
    FakeFtp& operator=(const FakeFtp&) = delete;

    // Stops the server; the port then refuses connections.
    void stop() { server_->stop(); }

    int port() const { return port_; }
    std::string host() const { return "127.0.0.1:" + std::to_string(port_); }  // as INTHO names it
    const std::string& user() const { return user_; }
    const std::string& password() const { return password_; }
    const std::string& root() const { return root_; }

    // A folder under the user's home, created for the test.
    void folder(const std::string& name) { std::filesystem::create_directories(root_ + "/" + name); }
    // The names of the files stored in a folder of the home, sorted.
    std::vector<std::string> files(const std::string& name) const {
        std::vector<std::string> v;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(root_ + "/" + name, ec))
            if (e.is_regular_file()) v.push_back(e.path().filename().string());
        std::sort(v.begin(), v.end());
        return v;
    }
    std::string read(const std::string& path) const {
        std::ifstream in(root_ + "/" + path, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }

private:
    void start() {
        server_ = std::make_unique<ReadyProcess>(
            std::vector<std::string>{"/usr/bin/python3", std::string(ZF_SOURCE_DIR) + "/tests/support/fake_ftp.py",
                                     root_, "127.0.0.1", "0", user_, password_},
            "FTP server");
        port_ = server_->port();
    }

    std::string user_, password_, root_;
    std::unique_ptr<ReadyProcess> server_;
    int port_ = 0;
};

}  // namespace zf::test
