/*
 * Serves a query of 100,000 rows through a module method over TCP and measures how far peak memory
 * grows. Server and client share the process, so the limit covers both ends.
 */
#include "testing.h"

namespace zf {
namespace {

class TdmFilas final : public rpc::ServerModule {
public:
    using ServerModule::ServerModule;
    Dataset filas(int n) {
        return dataset("select g as fila_id, md5(g::text) as texto, g * 1.25 as importe, now()::timestamp as momento "
                       "from generate_series(1, $1) g",
                       n);
    }
};

TEST(StreamingTest, AHundredThousandRowResultReachesTheClientWithinModestMemory) {
    test::pool();
    Settings s = test::settings();
    rpc::Server server(s, test::pool(), [](rpc::Registry& r) {
        r.module<TdmFilas>("TdmBancos").method("filas", &TdmFilas::filas, {"n"});
    });
    server.start();
    test::Client c(server.port());
    // Read once server and client are up, so their start-up is not counted.
    long before = test::peakMemoryKb();
    c.send(R"({"id":1,"method":"TdmBancos.filas","params":[100000]})");
    std::string line = c.readLine(60000);
    long grown = test::peakMemoryKb() - before;
    // Proves that a large reply came; a short error would pass the memory limit easily.
    ASSERT_GT(line.size(), 5000000u);
    EXPECT_EQ(line.find("\"error\""), std::string::npos);
    auto t = readDataset(parseJson(line)["result"][0]);
    EXPECT_EQ(t->rowCount(), 100000u);
    // Rows count from 0, so row 99999 holds fila_id 100000.
    EXPECT_EQ(t->cell(99999, "fila_id").asInt(), 100000);
    std::printf("peak memory growth while serving and reading 100,000 rows: %ld KiB\n", grown);
    EXPECT_LT(grown, 100 * 1024 * test::kMemoryScale) << "client and server together";
}

}  // namespace
}  // namespace zf
