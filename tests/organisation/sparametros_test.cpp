#include "datasets.h"
#include "fixtures.h"
#include "organisation/sparametros.h"
#include "testing.h"

namespace zf {
namespace {

class SParametrosTest : public ::testing::Test {
protected:
    void SetUp() override { calls.loginAs(1); }

    void addRow(std::optional<int> empresa, const char* modulo, const char* clave, const char* tipo,
                std::optional<std::string> valor) {
        test::sql().exec(R"(
            insert into parametros (empresa_id, modulo_id, clave, descripcion, tipo, valor)
            values ($1, $2, $3, 'PRUEBA', $4, $5))", empresa, modulo ? std::optional<std::string>(modulo) : std::nullopt,
                         clave, tipo, valor);
    }
    std::string valor(int empresa, const std::string& clave) {
        return test::sql().value<std::string>("select valor from parametros where empresa_id = $1 and clave = $2",
                                              empresa, clave);
    }
    int64_t count(const std::string& where) {
        return test::sql().value<int64_t>("select count(*) from parametros where " + where);
    }
    std::vector<std::string> claves(const Json& reply) {
        auto t = test::table(reply[0]);
        std::vector<std::string> out;
        for (size_t i = 0; i < t->rowCount(); ++i) out.push_back(t->cell(i, "clave").asString());
        return out;
    }
    void inicializar(int empresa, int sucursal, const std::string& modulo, const std::string& modo) {
        calls.result("TdmSParametros.InicializarParametros", {empresa, sucursal, modulo, modo});
    }

    test::Calls calls;
};

TEST_F(SParametrosTest, CompanyLookupTakesTheFirstTipoAndNeverFallsBack) {
    addRow(1, "JXCXC", "XX", "FACTURACION", "de facturación");
    addRow(1, "JXINV", "XX", "AJUSTES", "de ajustes");
    addRow(std::nullopt, nullptr, "YY", "GENERAL", "general");
    addRow(2, "JXINV", "ZZ", "AJUSTES", "de otra empresa");
    addRow(1, "JXINV", "NU", "AJUSTES", std::nullopt);
    test::sql().exec(R"(
        insert into parametros_sucursales (empresa_id, sucursal_id, modulo_id, clave, tipo, valor)
        values (1, 5, 'ZFEST', 'SU', 'B', 'segundo'), (1, 5, 'ZFES2', 'SU', 'A', 'primero'),
               (1, 6, 'ZFEST', 'OT', 'A', 'otra sucursal'))");

    struct Case { const char* method; Json params; const char* expected; };
    const Case cases[] = {
        {"obtenerParametroXEmpresa", {1, "XX"}, "de ajustes"},
        {"obtenerParametroXEmpresa", {1, "YY"}, ""},  // a general row is never a company's
        {"obtenerParametroXEmpresa", {1, "ZZ"}, ""},
        {"obtenerParametroXEmpresa", {1, "NU"}, ""},
        {"obtenerParametroXEmpresa", {1, "NOHAY"}, ""},
        {"obtenerParametro", {"YY"}, "general"},
        {"obtenerParametro", {"ZZ"}, "de otra empresa"},
        {"obtenerParametro", {"XX"}, "de ajustes"},
        {"obtenerParametroXSucursal", {1, 5, "SU"}, "primero"},
        {"obtenerParametroXSucursal", {1, 5, "OT"}, ""},
        {"obtenerParametroXSucursal", {1, 6, "SU"}, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(calls.result(std::string("TdmSParametros.") + c.method, c.params)[0], c.expected)
            << c.method << " " << c.params.dump();

    // In process, as other modules read it, and on a caller's own connection.
    rpc::CallContext ctx(test::pool(), test::settings(), std::make_shared<rpc::Session>());
    EXPECT_EQ(rpc::ServerModule(ctx).create<organisation::TdmSParametros>()->obtenerParametroXEmpresa(1, "XX"),
              "de ajustes");
    EXPECT_EQ(organisation::parametroEmpresa(test::sql(), test::settings(), 1, "XX"), "de ajustes");
}

TEST_F(SParametrosTest, ListsKeepTheirScopeAndHideTheLogSwitch) {
    addRow(1, "JXCXC", "CXC", "B", "1");
    addRow(1, nullptr, "SINMO", "C", "2");
    addRow(1, " ", "BLANC", "D", "3");
    addRow(1, "GNLOG", "GNLOG", "A", "S");
    addRow(std::nullopt, nullptr, "GEN", "A", "4");
    addRow(std::nullopt, nullptr, "GNLOG", "A", "S");
    addRow(2, "JXCXC", "OTRA", "A", "5");

    struct Case { const char* method; Json params; std::vector<std::string> expected; };
    const Case cases[] = {
        {"obtenerParametros", {1}, {"GEN", "CXC", "SINMO", "BLANC"}},
        {"obtenerParametrosGenerales", Json::array(), {"GEN"}},
        {"obtenerParametrosEmpresa", {1, "JXCXC"}, {"CXC"}},
        {"obtenerParametrosEmpresa", {1, "JXCXC "}, {}},  // compared untrimmed
        {"obtenerParametrosEmpresa", {1, "  "}, {"BLANC", "SINMO"}},
        {"obtenerParametrosEmpresaAplicacion", {1, "ZF"}, {"SINMO"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(claves(calls.result(std::string("TdmSParametros.") + c.method, c.params)), c.expected)
            << c.method << " " << c.params.dump();

    test::sql().exec(R"(
        insert into parametros_sucursales (empresa_id, sucursal_id, modulo_id, clave, tipo, valor)
        values (1, 5, 'ZFEST', 'MVURL', 'A', ''), (1, 5, null, 'SINMO', 'A', ''), (1, 6, 'ZFEST', 'MVUSU', 'A', ''))");
    EXPECT_EQ(claves(calls.result("TdmSParametros.obtenerParametrosSucursal", {1, 5, "ZFEST"})),
              std::vector<std::string>{"MVURL"});
    EXPECT_EQ(claves(calls.result("TdmSParametros.obtenerParametrosSucursal", {1, 5, ""})),
              std::vector<std::string>{"SINMO"});
}

TEST_F(SParametrosTest, SeedingAddsEachModulesKeysOnce) {
    struct Case { const char* modulo; int64_t keys; };
    const Case cases[] = {{"JXINV", 5}, {"jxcxc", 6}, {"ZFEMB", 1}, {"INTER", 28}, {"gener", 16}, {"ZFVEN", 9}};
    for (const auto& c : cases) {
        inicializar(1, 3, c.modulo, "");
        inicializar(1, 3, c.modulo, "");
        std::string upper(c.modulo);
        for (char& ch : upper) ch = char(std::toupper(static_cast<unsigned char>(ch)));
        EXPECT_EQ(count("empresa_id = 1 and modulo_id = '" + upper + "'"), c.keys) << c.modulo;
    }
    EXPECT_EQ(count("true"), 65);
    EXPECT_EQ(test::sql().value<int64_t>("select count(*) from parametros_sucursales"), 0)
        << "the branch argument serves the branch block only";
    EXPECT_EQ(valor(1, "TDTOC"), "0.99");
    EXPECT_EQ(valor(1, "HTFAC"), "");
    EXPECT_EQ(test::sql().value<std::string>("select tipo from parametros where clave = 'INWSS'"),
              "Q7 WS SOCIOS DE NEGOCIO");

    inicializar(1, 0, "NOEXISTE", "COMPLETA");
    EXPECT_EQ(count("true"), 65) << "an unknown block seeds nothing and succeeds";

    inicializar(1, 3, "ZFEST", "");
    inicializar(1, 3, "zfest", "");
    EXPECT_EQ(test::sql().value<int64_t>(
                  "select count(*) from parametros_sucursales where empresa_id = 1 and sucursal_id = 3 "
                  "and modulo_id = 'ZFEST' and tipo = 'WS MIRAVENTO' and valor = ''"),
              8);
    EXPECT_EQ(test::sql().value<int64_t>("select count(*) from parametros_sucursales"), 8);
    EXPECT_TRUE(calls.result("TdmSParametros.ExistenParametros", {1, "JXCXC"})[0].get<bool>());
    EXPECT_FALSE(calls.result("TdmSParametros.ExistenParametros", {2, "JXCXC"})[0].get<bool>());
}

TEST_F(SParametrosTest, OnlyTheExactCompleteModeRestoresDefaults) {
    inicializar(1, 0, "JXCXC", "");
    test::sql().exec("update parametros set valor = '2', descripcion = 'MIA', tipo = 'MIO' where clave = 'NDPUF'");
    test::sql().exec("delete from parametros where clave = 'HTFAC'");

    inicializar(1, 0, "JXCXC", "PARCIAL");
    EXPECT_EQ(valor(1, "NDPUF"), "2");
    EXPECT_EQ(count("clave = 'HTFAC'"), 1) << "a missing key comes back in any mode";
    inicializar(1, 0, "JXCXC", "completa");
    EXPECT_EQ(valor(1, "NDPUF"), "2");
    inicializar(1, 0, "JXCXC", "COMPLETA");
    EXPECT_EQ(valor(1, "NDPUF"), "4");
    EXPECT_EQ(test::sql().value<std::string>("select descripcion || '/' || tipo from parametros where clave = 'NDPUF'"),
              "MIA/MIO");

    inicializar(1, 4, "ZFEST", "");
    test::sql().exec("update parametros_sucursales set valor = 'http://x' where clave = 'MVURL'");
    inicializar(1, 4, "ZFEST", "");
    EXPECT_EQ(test::sql().value<std::string>("select valor from parametros_sucursales where clave = 'MVURL'"),
              "http://x");
    inicializar(1, 4, "ZFEST", "COMPLETA");
    EXPECT_EQ(test::sql().value<std::string>("select valor from parametros_sucursales where clave = 'MVURL'"), "");
}

TEST_F(SParametrosTest, InstallationValuesComeFromTheSettingsFile) {
    Settings s = Settings::load(test::writeSettings("[installation]\nINTHC = core.estaciones.local\n", "instalacion"));
    rpc::CallContext ctx(test::pool(), s, std::make_shared<rpc::Session>());
    organisation::TdmSParametros(ctx).InicializarParametros(1, 0, "INTER", "");
    EXPECT_EQ(valor(1, "INTHC"), "core.estaciones.local");
    EXPECT_EQ(valor(1, "INTPC"), "") << "not set in the file";
    EXPECT_EQ(valor(1, "INTUW"), "usuario ws");
}

TEST_F(SParametrosTest, AFailureInsideTheSeedingLeavesNoRows) {
    test::sql().exec(R"(
        create function prueba_rechaza() returns trigger language plpgsql as $$
        begin
            if new.clave = 'CIEKX' then raise exception 'permiso denegado para la tabla parametros'; end if;
            return new;
        end $$)");
    test::sql().exec(
        "create trigger prueba_rechaza before insert on parametros for each row execute function prueba_rechaza()");
    EXPECT_EQ(calls.error("TdmSParametros.InicializarParametros", {1, 0, "JXINV", ""}),
              "Error en TdmSParametros.InicializarParametros.\r\n"
              "Error en TdmSParametros.configuraParametro. permiso denegado para la tabla parametros");
    EXPECT_EQ(count("true"), 0);
}

TEST_F(SParametrosTest, ClosingTypeChangeIsLoggedOnceAndAFailedSaveChangesNothing) {
    inicializar(1, 0, "JXINV", "");
    auto save = [&](const std::vector<std::vector<Json>>& rows) {
        return calls.reply("TdmSParametros.guardarParametrosEmpresa",
                           {test::datasetJson({"empresa_id", "clave", "valor"}, rows), 9});
    };
    auto bitacora = [] {
        return test::sql().query("select * from bitacora_cierres order by fechasis");
    };

    EXPECT_FALSE(save({{1, "CIEKX", "DIA"}}).contains("error"));
    auto r = bitacora();
    ASSERT_EQ(r.rowCount(), 1u);
    EXPECT_EQ(r.get<std::string>(0, "modulo_id"), "KDX");
    EXPECT_EQ(r.get<std::string>(0, "periodo"), "");
    EXPECT_EQ(r.get<int>(0, "empresa_id"), 1);
    EXPECT_EQ(r.get<std::string>(0, "estatus_actual"), "CAMBIO PAR");
    EXPECT_EQ(r.get<int>(0, "usuario_id"), 9);
    EXPECT_EQ(r.get<std::string>(0, "observaciones"), "Cambió tipo de cierre de MES a DIA");
    EXPECT_FALSE(r.isNull(0, r.columnIndex("fechasis")));
    EXPECT_EQ(valor(1, "CIEKX"), "DIA");

    EXPECT_FALSE(save({{1, "CIEKX", "DIA"}}).contains("error"));
    EXPECT_FALSE(save({{nullptr, "CIEKX", "SEM"}}).contains("error")) << "a row without company matches nothing";
    EXPECT_FALSE(save({{2, "CIEKX", "SEM"}}).contains("error")) << "a company without the key changes nothing";
    EXPECT_EQ(bitacora().rowCount(), 1u);
    EXPECT_EQ(valor(1, "CIEKX"), "DIA");

    Json failed = save({{1, "CIEKX", "MES"}, {1, "IVCVE", std::string(1001, 'x')}});
    ASSERT_TRUE(failed.contains("error"));
    EXPECT_EQ(failed["error"].get<std::string>().rfind("Error en TdmSParametros.guardarParametrosEmpresa.\r\n", 0), 0u);
    EXPECT_EQ(valor(1, "CIEKX"), "DIA");
    EXPECT_EQ(bitacora().rowCount(), 1u);
}

TEST_F(SParametrosTest, GeneralSaveWritesEveryRowOfTheKeyAndBranchSaveTakesTheRowsCompany) {
    addRow(std::nullopt, nullptr, "IVA", "IMPUESTOS", "16");
    addRow(1, "GENER", "IVA", "IMPUESTOS", "16");
    addRow(2, "GENER", "IVA", "IMPUESTOS", "16");
    addRow(2, "GENER", "REISR", "IMPUESTOS", "10");
    calls.result("TdmSParametros.guardarParametros", {test::datasetJson({"clave", "valor"}, {{"IVA", "8"}})});
    EXPECT_EQ(count("clave = 'IVA' and valor = '8'"), 3);
    EXPECT_EQ(valor(2, "REISR"), "10");

    test::sql().exec(R"(
        insert into parametros_sucursales (empresa_id, sucursal_id, modulo_id, clave, tipo, valor)
        values (1, 7, 'ZFEST', 'MVURL', 'A', 'uno'), (2, 7, 'ZFEST', 'MVURL', 'A', 'dos'),
               (2, 8, 'ZFEST', 'MVURL', 'A', 'otra'))");
    calls.result("TdmSParametros.guardarParametrosSucursal",
                 {test::datasetJson({"empresa_id", "clave", "valor"}, {{2, "MVURL", "nuevo"}}), 1, 7});
    EXPECT_EQ(test::sql().value<std::string>(
                  "select string_agg(valor, ',' order by empresa_id, sucursal_id) from parametros_sucursales"),
              "uno,nuevo,otra");
}

TEST_F(SParametrosTest, ErrorsNameTheMethodBeforeTheCause) {
    test::sql().exec("alter table parametros rename to parametros_x");
    test::sql().exec("alter table parametros_sucursales rename to parametros_sucursales_x");
    const std::string sinParametros = test::dbError("select 1 from parametros");
    const std::string sinSucursales = test::dbError("select 1 from parametros_sucursales");
    Json filas = test::datasetJson({"empresa_id", "clave", "valor"}, {{1, "IVA", "8"}});
    struct Case { const char* method; Json params; std::string expected; };
    const Case cases[] = {
        {"obtenerParametros", {1}, "Error en TdmSParametros.obtenerParametros.\r\n" + sinParametros},
        {"obtenerParametrosGenerales", Json::array(),
         "Error en TdmSParametros.obtenerParametrosGenerales.\r\n" + sinParametros},
        {"obtenerParametrosEmpresa", {1, "JXCXC"}, "Error en TdmSParametros.obtenerParametrosEmpresa.\r\n" + sinParametros},
        {"obtenerParametrosSucursal", {1, 2, "ZFEST"},
         "Error en TdmSParametros.obtenerParametrosSucursal.\r\n" + sinSucursales},
        {"obtenerParametrosEmpresaAplicacion", {1, "ZF"},
         "Error en TdmSParametros.obtenerParametrosEmpresaAplicacion.\r\n" + sinParametros},
        {"obtenerParametro", {"IVA"}, "Error en TdmSParametros.obtenerParametro.\r\n" + sinParametros},
        {"guardarParametros", {filas}, "Error en TdmSParametros.guardarParametros.\r\n" + sinParametros},
        {"guardarParametrosEmpresa", {filas, 9}, "Error en TdmSParametros.guardarParametrosEmpresa.\r\n" + sinParametros},
        {"guardarParametrosSucursal", {filas, 1, 2},
         "Error en TdmSParametros.guardarParametrosSucursal.\r\n" + sinSucursales},
        {"obtenerParametroXEmpresa", {1, "IVA"}, "Error en TdmSParametros.obtenerParametroXEmpresa.\r\n" + sinParametros},
        {"obtenerParametroXSucursal", {1, 2, "MVURL"},
         "Error en TdmSParametros.obtenerParametroXSucursal.\r\n" + sinSucursales},
        {"ExistenParametros", {1, "JXCXC"}, "Error en TdmSParametros.ExistenParametros. " + sinParametros},
        {"InicializarParametros", {1, 0, "JXINV", ""},
         "Error en TdmSParametros.InicializarParametros.\r\nError en TdmSParametros.configuraParametro. "
         "Error en TdmSParametros.ExisteClavexEmpresayModulo. " + sinParametros},
        {"InicializarParametros", {1, 2, "ZFEST", ""},
         "Error en TdmSParametros.InicializarParametros.\r\nError en TdmSParametros.configuraParametroSuc. "
         "Error en TdmSParametros.ExisteClaveXSucursalModulo. " + sinSucursales},
    };
    for (const auto& c : cases)
        EXPECT_EQ(calls.error(std::string("TdmSParametros.") + c.method, c.params), c.expected) << c.method;
}

TEST_F(SParametrosTest, TheReplyAsksToCloseTheSession) {
    Json r = calls.reply("TdmSParametros.obtenerParametro", {"X"});
    EXPECT_EQ(r["closeSession"], true);
}

}  // namespace
}  // namespace zf
