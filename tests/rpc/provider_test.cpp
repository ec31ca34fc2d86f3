#include "rpc/dispatcher.h"
#include "rpc/provider.h"
#include "testing.h"

namespace zf {
namespace {

// A module that exists only here: two providers over one real table, one with the default rule and one by key.
class TdmPruebaProveedor final : public rpc::ServerModule {
public:
    using ServerModule::ServerModule;
};

class ProviderTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::sql().exec(
            "create table prueba_bancos (banco_id int primary key, empresa_id int not null, clave varchar(10), "
            "descripcion varchar(60), saldo numeric(18,4), alta timestamp, activo boolean)");
        test::sql().exec(
            "create table prueba_cuentas (banco_id int, cuenta_id int, numero varchar(20), primary key (banco_id, cuenta_id))");
        test::sql().exec("insert into prueba_bancos values (1, 1, 'B1', 'Banco uno', 10.5, '2026-01-02 03:04:05', true)");
        test::sql().exec("insert into prueba_cuentas values (1, 1, '111'), (1, 2, '222')");
        auto reg = std::make_shared<rpc::Registry>();
        auto byAll = rpc::Provider::make("dspBancos", "select * from prueba_bancos where banco_id = :banco_id",
                                         "prueba_bancos");
        byAll->key({"banco_id"}).detail({"cuentas", "select * from prueba_cuentas where banco_id = :banco_id",
                                         "prueba_cuentas", {"banco_id", "cuenta_id"}, true, true});
        auto byKey = rpc::Provider::make("dspBancosLlave", "select * from prueba_bancos where banco_id = :banco_id",
                                         "prueba_bancos");
        byKey->key({"banco_id"}).keyOnly();
        reg->module<TdmPruebaProveedor>("TdmBancos").provider(byAll).provider(byKey);
        registry_ = reg;
        session_ = std::make_shared<rpc::Session>();
    }

    Json call(const std::string& method, Json params) {
        rpc::Dispatcher d(registry_, test::pool(), test::settings());
        std::string out;
        d.handle(Json{{"id", 1}, {"method", method}, {"params", params}}.dump(), session_,
                 [&](std::string_view s) { out.append(s); });
        return Json::parse(out);
    }
    Json apply(const std::string& provider, Json rows, int maxErrors = 0) {
        Json r = call("TdmBancos.AS_ApplyUpdates", {provider, {{"rows", rows}}, maxErrors});
        EXPECT_FALSE(r.contains("error")) << r.dump();
        return r["result"];
    }
    std::string descripcion(int id) {
        return test::sql().value<std::string>("select descripcion from prueba_bancos where banco_id = $1", id);
    }
    int64_t count() { return test::sql().value<int64_t>("select count(*) from prueba_bancos"); }

    Json row1() {
        return {{"banco_id", 1}, {"empresa_id", 1}, {"clave", "B1"}, {"descripcion", "Banco uno"},
                {"saldo", 10.5}, {"alta", "2026-01-02T03:04:05"}, {"activo", true}};
    }

    std::shared_ptr<const rpc::Registry> registry_;
    std::shared_ptr<rpc::Session> session_;
};

TEST_F(ProviderTest, GetRecordsReturnsTheRowWithItsDetailsAndNothingForAnUnknownKey) {
    Json r = call("TdmBancos.AS_GetRecords", {"dspBancos", {{"banco_id", 1}}});
    ASSERT_FALSE(r.contains("error")) << r.dump();
    auto t = test::table(r["result"][0]);
    ASSERT_EQ(t->rowCount(), 1u);
    EXPECT_EQ(t->cell(0, "descripcion").asString(), "Banco uno");
    auto cuentas = t->cell(0, "cuentas").get<DatasetPtr>();
    EXPECT_EQ(cuentas->rowCount(), 2u);
    Json none = call("TdmBancos.AS_GetRecords", {"dspBancos", {{"banco_id", 99}}});
    EXPECT_EQ(test::table(none["result"][0])->rowCount(), 0u);
    EXPECT_EQ(call("TdmBancos.AS_GetProviderNames", Json::array())["result"][0],
              Json::parse(R"(["dspBancos","dspBancosLlave"])"));
    EXPECT_EQ(call("TdmBancos.AS_GetParams", {"dspBancos"})["result"][0], Json::parse(R"(["banco_id"])"));
}

TEST_F(ProviderTest, InsertUpdateAndDeleteLand) {
    Json res = apply("dspBancos", {{{"op", "insert"}, {"new", {{"banco_id", 2}, {"empresa_id", 1}, {"clave", "B2"},
                                                               {"descripcion", "Dos"}, {"saldo", "1.2345"}}}}});
    EXPECT_EQ(res[0], 0);
    EXPECT_EQ(descripcion(2), "Dos");
    EXPECT_EQ(test::sql().value<std::string>("select saldo::text from prueba_bancos where banco_id = 2"), "1.2345");
    apply("dspBancos", {{{"op", "update"}, {"old", row1()}, {"new", {{"descripcion", "Banco 1"}}}}});
    EXPECT_EQ(descripcion(1), "Banco 1");
    Json old = row1();
    old["descripcion"] = "Banco 1";
    apply("dspBancos", {{{"op", "delete"}, {"old", old}}});
    EXPECT_EQ(count(), 1);
    EXPECT_EQ(test::sql().value<int64_t>("select count(*) from prueba_cuentas"), 0) << "the delete cascades";
}

TEST_F(ProviderTest, ChangedMasterKeyCarriesItsDetailsAlong) {
    apply("dspBancos", {{{"op", "update"}, {"old", row1()}, {"new", {{"banco_id", 7}}}}});
    EXPECT_EQ(test::sql().value<int64_t>("select count(*) from prueba_cuentas where banco_id = 7"), 2);
    EXPECT_EQ(test::sql().value<int64_t>("select count(*) from prueba_cuentas where banco_id = 1"), 0);
}

TEST_F(ProviderTest, StaleUpdateFailsUnderTheDefaultRuleAndIsAppliedByKey) {
    test::sql().exec("update prueba_bancos set descripcion = 'Otro usuario' where banco_id = 1");
    Json res = apply("dspBancos", {{{"op", "update"}, {"old", row1()}, {"new", {{"descripcion", "Mío"}}}}}, -1);
    EXPECT_EQ(res[0], 1);
    EXPECT_NE(res[1][0]["error"].get<std::string>().find("modificado"), std::string::npos);
    EXPECT_EQ(descripcion(1), "Otro usuario");

    res = apply("dspBancosLlave", {{{"op", "update"}, {"old", row1()}, {"new", {{"descripcion", "Mío"}}}}}, -1);
    EXPECT_EQ(res[0], 0);
    EXPECT_EQ(descripcion(1), "Mío");
}

TEST_F(ProviderTest, UnknownColumnIsRefusedAndWritesNothing) {
    Json res = apply("dspBancos", {{{"op", "insert"}, {"new", {{"banco_id", 3}, {"empresa_id", 1},
                                                               {"clave\" = 1; drop table x; --", "x"}}}}});
    EXPECT_EQ(res[0], 1);
    EXPECT_NE(res[1][0]["error"].get<std::string>().find("no existe"), std::string::npos);
    EXPECT_EQ(count(), 1);
}

TEST_F(ProviderTest, MaxErrorsDecidesWhatStays) {
    auto ins = [](int id) {
        return Json{{"op", "insert"}, {"new", {{"banco_id", id}, {"empresa_id", 1}, {"clave", "K"}}}};
    };
    // The middle row repeats an existing key.
    Json rows = {ins(5), ins(1), ins(6)};
    Json res = apply("dspBancos", rows, 0);
    EXPECT_EQ(res[0], 1);
    EXPECT_EQ(res[1][0]["index"], 1);
    EXPECT_EQ(count(), 1) << "max errors 0: everything rolled back";

    res = apply("dspBancos", rows, -1);
    EXPECT_EQ(res[0], 1);
    EXPECT_EQ(count(), 3) << "max errors -1: the good rows stay";
}

TEST_F(ProviderTest, CommandTextFromTheClientIsRefused) {
    Json r = call("TdmBancos.AS_Execute", {"dspBancos", "delete from prueba_bancos", Json::object()});
    ASSERT_TRUE(r.contains("error"));
    EXPECT_EQ(count(), 1);
    r = call("TdmBancos.AS_GetRecords", {"dspNoExiste", Json::object()});
    EXPECT_NE(r["error"].get<std::string>().find("Proveedor desconocido"), std::string::npos);
}

}  // namespace
}  // namespace zf
