// A real FTP server on loopback for the export tests (fake_ftp.py over pyftpdlib): one user whose home
// is a fresh folder, started on a free port, stopped (and the folder removed) when the fixture goes.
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
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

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
    void stop() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
        if (out_ >= 0) close(out_);
        out_ = -1;
    }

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
        std::vector<std::string> args = {"/usr/bin/python3", std::string(ZF_SOURCE_DIR) + "/tests/support/fake_ftp.py",
                                         root_, "127.0.0.1", "0", user_, password_};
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
            ssize_t n = ::read(out_, buf, sizeof buf);
            if (n <= 0) break;
            line.append(buf, size_t(n));
        }
        if (line.rfind("READY ", 0) != 0) throw std::runtime_error("the FTP server did not start: " + line);
        port_ = std::stoi(line.substr(6));
    }

    std::string user_, password_, root_;
    pid_t pid_ = -1;
    int out_ = -1;
    int port_ = 0;
};

}  // namespace zf::test
