// Arrangement helpers of the catalog tests, over those of the organisation tests.
#pragma once
#include <string>

#include "../organisation/datasets.h"
#include "../organisation/fixtures.h"
#include "testing.h"

namespace zf::test {

// The real server on loopback and a client logged in on it as the superuser.
class LoggedServer {
public:
    LoggedServer() {
        Json r = client.call("TdmSAutenticacion.validarUsuario", {"SUPERUSER", "superclave", 0, "", "", ""});
        if (!r.contains("result") || r["result"][4] != true) ADD_FAILURE() << "login: " << r.dump();
    }
    Json call(const std::string& method, Json params = Json::array()) { return client.call(method, std::move(params)); }
    Json result(const std::string& method, Json params = Json::array()) {
        Json r = call(method, std::move(params));
        if (!r.contains("result")) ADD_FAILURE() << method << ": " << r.dump();
        return r.value("result", Json::array());
    }
    std::string error(const std::string& method, Json params = Json::array()) {
        Json r = call(method, std::move(params));
        if (!r.contains("error")) ADD_FAILURE() << method << " did not fail: " << r.dump();
        return r.value("error", "");
    }

    TestServer server;
    Client client{server.port()};
};

// The names of a dataset's columns, in order.
inline std::vector<std::string> columnNames(const TablePtr& t) {
    std::vector<std::string> v;
    for (size_t i = 0; i < t->columnCount(); ++i) v.push_back(t->column(i).name);
    return v;
}

}  // namespace zf::test
