// One client line of the server's protocol, logged in when a user is given.
#pragma once
#include <asio.hpp>
#include <stdexcept>
#include <string>

#include "core/wire.h"

namespace zf::bench {

class Line {
public:
    Line(const std::string& host, const std::string& port, const std::string& user, const std::string& password)
        : sock_(io_) {
        asio::ip::tcp::resolver r(io_);
        asio::connect(sock_, r.resolve(host, port));
        sock_.set_option(asio::ip::tcp::no_delay(true));
        if (!user.empty()) {
            auto reply = call("TdmSAutenticacion.validarUsuario", Json{user, password, 0, "", "", ""}.dump());
            if (reply.find("true]") == std::string::npos) throw std::runtime_error("no se pudo iniciar sesión: " + reply);
        }
    }
    std::string call(const std::string& method, const std::string& params) {
        std::string req = R"({"id":1,"method":")" + method + R"(","params":)" + params + "}\n";
        asio::write(sock_, asio::buffer(req));
        size_t n = asio::read_until(sock_, buf_, '\n');
        // A streambuf's data is one contiguous block: copied whole, not a byte at a time through iterators.
        std::string line(static_cast<const char*>(buf_.data().data()), n);
        buf_.consume(n);
        return line;
    }

    // The reply of a call that must succeed; raises with its start otherwise.
    std::string result(const std::string& method, const std::string& params) {
        std::string line = call(method, params);
        if (line.find("\"result\"") == std::string::npos) throw std::runtime_error(method + ": " + line.substr(0, 300));
        return line;
    }

private:
    asio::io_context io_;
    asio::ip::tcp::socket sock_;
    asio::streambuf buf_;
};

}  // namespace zf::bench
