// Every published method with a var or out parameter takes null in it, as the protocol says a client
// sends a pure out parameter.
#include <algorithm>
#include <memory>

#include "../catalogs/fixtures.h"

namespace zf {
namespace {

// The position (from 1) a parameter-reading refusal names, 0 when the error is another.
size_t refusedParameter(const std::string& error, const std::string& callName) {
    const std::string head = callName + ": Parámetro ";
    if (error.rfind(head, 0) != 0) return 0;
    return std::stoul(error.substr(head.size()));
}

TEST(OutParamsTest, EveryMethodTakesNullInItsOutParameters) {
    auto logged = std::make_unique<test::LoggedServer>();
    // Values tried, in order, for an in parameter whose kind refuses what was sent.
    const Json candidates[] = {nullptr, 0, "", false, Json::object()};
    size_t methods = 0;
    for (const std::string& className : test::registry()->classNames()) {
        const rpc::ClassEntry* cls = test::registry()->find(className);
        for (const std::string& name : cls->order) {
            const rpc::Method* m = cls->find(name);
            auto byRef = [&](size_t i) { return m->params[i].mode != rpc::Param::Mode::In; };
            bool any = false;
            for (size_t i = 0; i < m->arity; ++i) any = any || byRef(i);
            if (!any) continue;
            ++methods;
            const std::string callName = cls->name + "." + m->name;
            std::vector<size_t> tried(m->arity, 0);
            bool relogged = false;
            Json params = Json::array();
            for (size_t i = 0; i < m->arity; ++i) params.push_back(nullptr);
            for (;;) {
                Json r;
                try {
                    r = logged->call(callName, params);
                } catch (const std::exception&) {
                    // A reply the connection could not carry (a failure mid-stream): a fresh one.
                    logged = std::make_unique<test::LoggedServer>();
                    break;
                }
                std::string error = r.value("error", "");
                if (error.rfind("Acceso denegado", 0) == 0 && !relogged) {  // a call that ended the session
                    logged = std::make_unique<test::LoggedServer>();
                    relogged = true;
                    continue;
                }
                size_t k = refusedParameter(error, callName);
                if (k == 0) break;
                ASSERT_LE(k, m->arity) << error;
                EXPECT_FALSE(byRef(k - 1)) << error;
                if (byRef(k - 1)) break;
                ASSERT_LT(++tried[k - 1], std::size(candidates)) << "no value found for " << error;
                params[k - 1] = candidates[tried[k - 1]];
            }
        }
    }
    // The walk reached the methods that prompted it.
    EXPECT_GE(methods, 70u);
    EXPECT_TRUE(test::registry()->find("TdmMovimientosAlmacen")->find("distribucion_salidapeps"));
}

}  // namespace
}  // namespace zf
