#include <fstream>
#include <thread>

#include "testing.h"

namespace zf {
namespace {

// Two modules that exist only here, for what every module instance shares.
class TdmInterno final : public rpc::ServerModule {
public:
    using ServerModule::ServerModule;
    void escribe(int n) {
        guarded("Error en TdmInterno.escribe. ", [&] {
            db::Transaction tx(db());
            db().exec("insert into t_modulos values ($1)", n);
            tx.commit();
        });
    }
};

class TdmExterno final : public rpc::ServerModule {
public:
    using ServerModule::ServerModule;
    void escribeYFalla() {
        guarded("Error en TdmExterno.escribeYFalla. ", [&] {
            db::Transaction tx(db());
            db().exec("insert into t_modulos values (1)");
            create<TdmInterno>()->escribe(2);  // its own connection: commits on its own
            throw Error("falla después");
        });
    }
    int sesion() { return db().value<int>("select pg_backend_pid()"); }
    int espera() { return db().value<int>("select pg_backend_pid() from pg_sleep(0.3)"); }
};

std::shared_ptr<rpc::Registry> registry() {
    auto r = std::make_shared<rpc::Registry>();
    r->module<TdmExterno>("TdmBancos")
        .method("escribeYFalla", &TdmExterno::escribeYFalla)
        .method("sesion", &TdmExterno::sesion)
        .method("espera", &TdmExterno::espera);
    r->module<TdmExterno>("TdmUsuarios").method("sesion", &TdmExterno::sesion);
    return r;
}

Json call(const std::shared_ptr<rpc::Registry>& reg, db::Pool& pool, const std::string& method) {
    rpc::Dispatcher d(reg, pool, test::settings());
    std::string out;
    d.handle(Json{{"id", 1}, {"method", method}, {"params", Json::array()}}.dump(), std::make_shared<rpc::Session>(),
             [&](std::string_view s) { out.append(s); });
    return Json::parse(out);
}

TEST(ModuleTest, InProcessModuleCommitsItsOwnWritesWhenTheCallerFails) {
    test::sql().exec("create table t_modulos (n int)");
    auto reg = registry();
    Json r = call(reg, test::pool(), "TdmBancos.escribeYFalla");
    EXPECT_EQ(r["error"], "Error en TdmExterno.escribeYFalla. falla después");
    EXPECT_EQ(test::sql().value<int64_t>("select count(*) from t_modulos where n = 1"), 0) << "the caller's insert";
    EXPECT_EQ(test::sql().value<int64_t>("select count(*) from t_modulos where n = 2"), 1) << "the inner module's";
}

TEST(ModuleTest, TwoCallsAtOnceWorkOnTwoInstancesAndTwoSessions) {
    auto reg = registry();
    Json a, b;
    std::thread t([&] { a = call(reg, test::pool(), "TdmBancos.espera"); });
    b = call(reg, test::pool(), "TdmBancos.espera");
    t.join();
    EXPECT_NE(a["result"][0], b["result"][0]);
}

TEST(ModuleTest, ConnectOnCreateFailureCarriesNoMethodPrefix) {
    // A definition pointing at a database that does not exist.
    std::string path = test::writeSettings("", "nodatabase");
    std::string text;
    {
        std::ifstream in(path);
        text.assign(std::istreambuf_iterator<char>(in), {});
    }
    text.replace(text.find("database = "), std::string("database = ").size(), "database = no_existe_");
    {
        std::ofstream out(path);
        out << text;
    }
    db::Pool bad(db::fileDefinitionSource(path), 2);
    auto reg = registry();
    std::string onCreate = call(reg, bad, "TdmUsuarios.sesion")["error"];
    EXPECT_EQ(onCreate.rfind("No se pudo conectar a la base de datos", 0), 0u) << onCreate;
    std::string inMethod = call(reg, bad, "TdmBancos.escribeYFalla")["error"];
    EXPECT_EQ(inMethod.rfind("Error en TdmExterno.escribeYFalla. No se pudo conectar", 0), 0u) << inMethod;
}

// The session decides whose visibility a list may apply; modules made in process share it.
TEST(ModuleTest, AVisibilityUserIsTheSessionsOrAnyForTheSuperuser) {
    struct Case {
        bool authenticated;
        int sessionUser;
        bool superuser;
        int argument;
        bool accepted;
    } cases[] = {
        {true, 5, false, 5, true},  {true, 5, false, 6, false}, {true, 5, false, 0, false},
        {true, 9, true, 6, true},   {true, 9, true, 0, true},   {false, 0, false, 0, false},
    };
    for (const Case& c : cases) {
        auto session = std::make_shared<rpc::Session>();
        session->authenticated = c.authenticated;
        session->usuarioId = c.sessionUser;
        session->superuser = c.superuser;
        rpc::CallContext ctx(test::pool(), test::settings(), session);
        TdmExterno outer(ctx);
        auto inner = outer.create<TdmInterno>();
        for (const rpc::ServerModule* m : {static_cast<const rpc::ServerModule*>(&outer),
                                           static_cast<const rpc::ServerModule*>(inner.get())}) {
            SCOPED_TRACE(testing::Message() << c.sessionUser << (c.superuser ? " (superuser)" : "") << " asks for "
                                            << c.argument);
            if (c.accepted) {
                EXPECT_EQ(m->visibleUser(c.argument), c.argument);
                continue;
            }
            try {
                m->visibleUser(c.argument);
                ADD_FAILURE() << "accepted";
            } catch (const Error& e) {
                EXPECT_STREQ(e.what(), "El usuario indicado no es el usuario de la sesión.");
            }
        }
    }
    EXPECT_EQ(rpc::ServerModule::sameCompany("n.empresa_id", 2), "n.empresa_id = $2");
}

}  // namespace
}  // namespace zf
