/*
 * Calls methods by name, first through test::Calls with the letter case changed and then over TCP.
 * The second test sends three unknown classes on one connection before a good call, so it also
 * shows that an error does not end the connection.
 */
#include <thread>

#include "testing.h"

namespace zf {
namespace {

TEST(CallsTest, ClassAndMethodAreFoundWithoutRegardToCase) {
    test::Calls calls;
    EXPECT_EQ(calls.result("tdmsautenticacion.GETSERVERVERSION", {"ZF"}), Json::parse(R"(["1.38"])"));
    EXPECT_EQ(calls.result("TdmSAutenticacion.getServerVersion", {"OV"}), Json::parse(R"(["1.24a"])"));
}

TEST(ServerTest, AnswersOverTcpAndStaysUsableAfterUnknownNames) {
    test::TestServer server;
    test::Client c(server.port());
    for (const char* bad : {"DespachadoresXEmpresa.x", "DSServerClassBancos.obtenerBancos", "TdmNoExiste.x"}) {
        Json r = c.call(bad);
        ASSERT_TRUE(r.contains("error")) << r.dump();
        EXPECT_NE(r["error"].get<std::string>().find("Clase desconocida"), std::string::npos);
    }
    Json ok = c.call("TdmSAutenticacion.validaVersion", {"1.38", "ZF"});
    EXPECT_EQ(ok["result"], Json::parse("[true]"));
    EXPECT_EQ(ok["closeSession"], false);
}

}  // namespace
}  // namespace zf
