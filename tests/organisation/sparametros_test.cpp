/*
 * Tests how parameters are looked up, listed, seeded and saved, and how those holding passwords
 * are protected. Rows live in parametros, for a company or without one, in parametros_sucursales
 * for a branch and in so_parametros for a station system. Tests write rows with SQL or by seeding,
 * call the modules through a client or in process, and read the tables back. A password is sealed
 * when saved, shown to clients as a mask, and opened again for in-process readers. Seeding comes
 * before saving, because a save changes rows that exist.
 */
#include <set>

#include "core/secret.h"
#include "datasets.h"
#include "fake_smtp.h"
#include "fixtures.h"
#include "organisation/sendmail.h"
#include "organisation/sparametros.h"
#include "organisation/sparametrosso.h"
#include "testing.h"

namespace zf {
namespace {

// Seeding a company's parameters is an administrator's: the in-process calls run as the superuser.
std::shared_ptr<rpc::Session> superuserSession() {
    // Built by hand, without a login, for tests that create a CallContext themselves; it carries
    // both the authenticated and the superuser flag.
    auto s = std::make_shared<rpc::Session>();
    s->authenticated = true;
    s->superuser = true;
    s->clave = "SUPERUSER";
    return s;
}

// Gives tests a superuser client in company 1 and helpers that write to and read from the
// parameter tables directly, so that results are checked without the module under test.
class SParametrosTest : public ::testing::Test {
protected:
    void SetUp() override { calls.loginAs(1, "SUPERUSER"); }

    // An absent company makes a general row and a null modulo is stored as SQL NULL, which the
    // lists treat differently from a blank module. An absent valor is stored as NULL too.
    void addRow(std::optional<int> empresa, const char* modulo, const char* clave, const char* tipo,
                std::optional<std::string> valor) {
        // modulo is turned into an optional first because a std::string must not be built from a
        // null pointer.
        test::sql().exec(R"(
            insert into parametros (empresa_id, modulo_id, clave, descripcion, tipo, valor)
            values ($1, $2, $3, 'PRUEBA', $4, $5))", empresa, modulo ? std::optional<std::string>(modulo) : std::nullopt,
                         clave, tipo, valor);
    }
    // Reads the stored text, which for a password is the sealed form. The module is not part of
    // the filter, so this suits keys that a company holds once.
    std::string valor(int empresa, const std::string& clave) {
        return test::sql().value<std::string>("select valor from parametros where empresa_id = $1 and clave = $2",
                                              empresa, clave);
    }
    // The condition is pasted into the statement as it stands; passing "true" counts the whole
    // table.
    int64_t count(const std::string& where) {
        return test::sql().value<int64_t>("select count(*) from parametros where " + where);
    }
    // Keeps the order of the reply, so comparing with a list of keys checks the sorting as well as
    // the contents.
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
    // Both XX rows belong to company 1. AJUSTES sorts before FACTURACION but is inserted second,
    // so returning "de ajustes" shows that tipo decides and not insertion order.
    addRow(1, "JXCXC", "XX", "FACTURACION", "de facturación");
    addRow(1, "JXINV", "XX", "AJUSTES", "de ajustes");
    addRow(std::nullopt, nullptr, "YY", "GENERAL", "general");
    addRow(2, "JXINV", "ZZ", "AJUSTES", "de otra empresa");
    addRow(1, "JXINV", "NU", "AJUSTES", std::nullopt);
    // The same arrangement for branches: tipo B goes in first, and tipo A must win. OT exists in
    // branch 6 alone, to show that branch 5 does not see it.
    test::sql().exec(R"(
        insert into parametros_sucursales (empresa_id, sucursal_id, modulo_id, clave, tipo, valor)
        values (1, 5, 'ZFEST', 'SU', 'B', 'segundo'), (1, 5, 'ZFES2', 'SU', 'A', 'primero'),
               (1, 6, 'ZFEST', 'OT', 'A', 'otra sucursal'))");

    struct Case { const char* method; Json params; const char* expected; };
    // A company lookup answers an empty text for a general row, another company's row, a NULL
    // value and an unknown key alike. obtenerParametro takes no company, so it finds ZZ in company
    // 2 and, for XX, again takes the first tipo.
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
    // The session in this context has not logged in, and the in-process lookup still answers.
    EXPECT_EQ(rpc::ServerModule(ctx).create<organisation::TdmSParametros>()->obtenerParametroXEmpresa(1, "XX"),
              "de ajustes");
    EXPECT_EQ(organisation::parametroEmpresa(test::sql(), test::settings(), 1, "XX"), "de ajustes");
}

TEST_F(SParametrosTest, ListsKeepTheirScopeAndHideTheLogSwitch) {
    // The tipo letters fix the expected order of the full list: GEN has A, CXC has B, SINMO has C
    // and BLANC has D. The rows cover a named module, a NULL one, a blank one and another company.
    addRow(1, "JXCXC", "CXC", "B", "1");
    addRow(1, nullptr, "SINMO", "C", "2");
    addRow(1, " ", "BLANC", "D", "3");
    // GNLOG is stored both for the company and as a general row; neither may appear in a list.
    addRow(1, "GNLOG", "GNLOG", "A", "S");
    addRow(std::nullopt, nullptr, "GEN", "A", "4");
    addRow(std::nullopt, nullptr, "GNLOG", "A", "S");
    addRow(2, "JXCXC", "OTRA", "A", "5");

    struct Case { const char* method; Json params; std::vector<std::string> expected; };
    // obtenerParametros mixes general rows with those of the company. Asking for a blank module
    // finds both the blank and the NULL one, whereas the application list returns the NULL one and
    // leaves BLANC out. The blank-module list puts BLANC first although its tipo sorts after that
    // of SINMO.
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

    // One row of branch 5 with a module, one without, and one of branch 6 with the same module, so
    // that each filter has something to leave out.
    test::sql().exec(R"(
        insert into parametros_sucursales (empresa_id, sucursal_id, modulo_id, clave, tipo, valor)
        values (1, 5, 'ZFEST', 'MVURL', 'A', ''), (1, 5, null, 'SINMO', 'A', ''), (1, 6, 'ZFEST', 'MVUSU', 'A', ''))");
    EXPECT_EQ(claves(calls.result("TdmSParametros.obtenerParametrosSucursal", {1, 5, "ZFEST"})),
              std::vector<std::string>{"MVURL"});
    // An empty module asks for the rows whose module is NULL.
    EXPECT_EQ(claves(calls.result("TdmSParametros.obtenerParametrosSucursal", {1, 5, ""})),
              std::vector<std::string>{"SINMO"});
}

// Seeds every block twice and counts the rows, so a key added again by the second call would show
// up. The expected numbers are the sizes of the blocks: adding a key to a block means changing its
// figure here and the total below.
TEST_F(SParametrosTest, SeedingAddsEachModulesKeysOnce) {
    struct Case { const char* modulo; int64_t keys; };
    const Case cases[] = {{"JXINV", 5}, {"jxcxc", 6}, {"ZFEMB", 1}, {"INTER", 28}, {"gener", 16}, {"ZFVEN", 9}};
    for (const auto& c : cases) {
        inicializar(1, 3, c.modulo, "");
        inicializar(1, 3, c.modulo, "");
        std::string upper(c.modulo);
        // Some codes are given in lower case and must be stored in upper case. The cast is needed
        // because toupper is undefined for negative char values.
        for (char& ch : upper) ch = char(std::toupper(static_cast<unsigned char>(ch)));
        EXPECT_EQ(count("empresa_id = 1 and modulo_id = '" + upper + "'"), c.keys) << c.modulo;
    }
    // The blocks add up: 5 + 6 + 1 + 28 + 16 + 9 = 65, so no row was stored under another module
    // or company.
    EXPECT_EQ(count("true"), 65);
    EXPECT_EQ(test::sql().value<int64_t>("select count(*) from parametros_sucursales"), 0)
        << "the branch argument serves the branch block only";
    // One seeded default with a value and one that is empty; an empty default still creates its
    // row.
    EXPECT_EQ(valor(1, "TDTOC"), "0.99");
    EXPECT_EQ(valor(1, "HTFAC"), "");
    EXPECT_EQ(test::sql().value<std::string>("select tipo from parametros where clave = 'INWSS'"),
              "Q7 WS SOCIOS DE NEGOCIO");

    inicializar(1, 0, "NOEXISTE", "COMPLETA");
    EXPECT_EQ(count("true"), 65) << "an unknown block seeds nothing and succeeds";

    // This block goes to the branch table. The two spellings of the module must count as one,
    // leaving eight rows and not sixteen.
    inicializar(1, 3, "ZFEST", "");
    inicializar(1, 3, "zfest", "");
    EXPECT_EQ(test::sql().value<int64_t>(
                  "select count(*) from parametros_sucursales where empresa_id = 1 and sucursal_id = 3 "
                  "and modulo_id = 'ZFEST' and tipo = 'WS MIRAVENTO' and valor = ''"),
              8);
    EXPECT_EQ(test::sql().value<int64_t>("select count(*) from parametros_sucursales"), 8);
    EXPECT_TRUE(calls.result("TdmSParametros.ExistenParametros", {1, "JXCXC"})[0].get<bool>());
    // Company 2 was not seeded, so the rows of company 1 must not count for it.
    EXPECT_FALSE(calls.result("TdmSParametros.ExistenParametros", {2, "JXCXC"})[0].get<bool>());
}

TEST_F(SParametrosTest, OnlyTheExactCompleteModeRestoresDefaults) {
    inicializar(1, 0, "JXCXC", "");
    // Value, description and tipo are all altered, so that the test can tell which of them the
    // complete mode puts back.
    test::sql().exec("update parametros set valor = '2', descripcion = 'MIA', tipo = 'MIO' where clave = 'NDPUF'");
    test::sql().exec("delete from parametros where clave = 'HTFAC'");

    inicializar(1, 0, "JXCXC", "PARCIAL");
    EXPECT_EQ(valor(1, "NDPUF"), "2");
    EXPECT_EQ(count("clave = 'HTFAC'"), 1) << "a missing key comes back in any mode";
    // The mode is compared exactly: in lower case it behaves like any other text and leaves the
    // changed value alone.
    inicializar(1, 0, "JXCXC", "completa");
    EXPECT_EQ(valor(1, "NDPUF"), "2");
    inicializar(1, 0, "JXCXC", "COMPLETA");
    // COMPLETA puts the default 4 back in place of the 2. The altered description and tipo remain,
    // since the value is the one column restored.
    EXPECT_EQ(valor(1, "NDPUF"), "4");
    EXPECT_EQ(test::sql().value<std::string>("select descripcion || '/' || tipo from parametros where clave = 'NDPUF'"),
              "MIA/MIO");

    // The branch block follows the same rule: an ordinary run keeps the address entered, and
    // COMPLETA returns it to the empty default.
    inicializar(1, 4, "ZFEST", "");
    test::sql().exec("update parametros_sucursales set valor = 'http://x' where clave = 'MVURL'");
    inicializar(1, 4, "ZFEST", "");
    EXPECT_EQ(test::sql().value<std::string>("select valor from parametros_sucursales where clave = 'MVURL'"),
              "http://x");
    inicializar(1, 4, "ZFEST", "COMPLETA");
    EXPECT_EQ(test::sql().value<std::string>("select valor from parametros_sucursales where clave = 'MVURL'"), "");
}

TEST_F(SParametrosTest, InstallationValuesComeFromTheSettingsFile) {
    // The file names INTHC alone, so the three checks cover a value from the file, a key with an
    // empty default and one with a default text of its own.
    Settings s = Settings::load(test::writeSettings("[installation]\nINTHC = core.estaciones.local\n", "instalacion"));
    rpc::CallContext ctx(test::pool(), s, superuserSession());
    organisation::TdmSParametros(ctx).InicializarParametros(1, 0, "INTER", "");
    EXPECT_EQ(valor(1, "INTHC"), "core.estaciones.local");
    EXPECT_EQ(valor(1, "INTPC"), "") << "not set in the file";
    EXPECT_EQ(valor(1, "INTUW"), "usuario ws");
}

TEST_F(SParametrosTest, AFailureInsideTheSeedingLeavesNoRows) {
    // The trigger rejects a single key of the JXINV block and lets the others through. Rows of the
    // block inserted before it must vanish with it, which shows that the seeding is one
    // transaction.
    test::sql().exec(R"(
        create function prueba_rechaza() returns trigger language plpgsql as $$
        begin
            if new.clave = 'CIEKX' then raise exception 'permiso denegado para la tabla parametros'; end if;
            return new;
        end $$)");
    test::sql().exec(
        "create trigger prueba_rechaza before insert on parametros for each row execute function prueba_rechaza()");
    // The text has three layers: the method called, the helper that writes one parameter, and the
    // database's message. The first is followed by a line break and the second by a space.
    EXPECT_EQ(calls.error("TdmSParametros.InicializarParametros", {1, 0, "JXINV", ""}),
              "Error en TdmSParametros.InicializarParametros.\r\n"
              "Error en TdmSParametros.configuraParametro. permiso denegado para la tabla parametros");
    EXPECT_EQ(count("true"), 0);
}

// CIEKX is the key whose change writes to bitacora_cierres. The test goes from a real change to a
// repeated value, then to rows that match nothing, and last to a save that fails halfway.
TEST_F(SParametrosTest, ClosingTypeChangeIsLoggedOnceAndAFailedSaveChangesNothing) {
    inicializar(1, 0, "JXINV", "");
    // The final 9 is the user id passed with the save, which the log entry must carry; it is not
    // the id of the session.
    auto save = [&](const std::vector<std::vector<Json>>& rows) {
        return calls.reply("TdmSParametros.guardarParametrosEmpresa",
                           {test::datasetJson({"empresa_id", "clave", "valor"}, rows), 9});
    };
    auto bitacora = [] {
        return test::sql().query("select * from bitacora_cierres order by fechasis");
    };

    // The seeded value is MES, so this is a real change and produces the one log entry examined
    // below.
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

    // Saving DIA over DIA is no change, so it must not add a second entry.
    EXPECT_FALSE(save({{1, "CIEKX", "DIA"}}).contains("error"));
    EXPECT_FALSE(save({{nullptr, "CIEKX", "SEM"}}).contains("error")) << "a row without company matches nothing";
    EXPECT_FALSE(save({{2, "CIEKX", "SEM"}}).contains("error")) << "a company without the key changes nothing";
    EXPECT_EQ(bitacora().rowCount(), 1u);
    EXPECT_EQ(valor(1, "CIEKX"), "DIA");

    // The first row alone would be a valid change from DIA to MES. The second fails with its 1001
    // characters, and both the new value and its log entry must be undone.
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
    // The rows carry no company, so IVA changes in the general row and in companies 1 and 2, three
    // in all. REISR was not in the dataset and keeps its 10.
    calls.result("TdmSParametros.guardarParametros", {test::datasetJson({"clave", "valor"}, {{"IVA", "8"}})});
    EXPECT_EQ(count("clave = 'IVA' and valor = '8'"), 3);
    EXPECT_EQ(valor(2, "REISR"), "10");

    test::sql().exec(R"(
        insert into parametros_sucursales (empresa_id, sucursal_id, modulo_id, clave, tipo, valor)
        values (1, 7, 'ZFEST', 'MVURL', 'A', 'uno'), (2, 7, 'ZFEST', 'MVURL', 'A', 'dos'),
               (2, 8, 'ZFEST', 'MVURL', 'A', 'otra'))");
    // The company argument is 1 but the row says 2, and the row wins; the branch comes from the
    // argument 7. Of the three rows, (1,7), (2,7) and (2,8), just the middle one changes.
    calls.result("TdmSParametros.guardarParametrosSucursal",
                 {test::datasetJson({"empresa_id", "clave", "valor"}, {{2, "MVURL", "nuevo"}}), 1, 7});
    EXPECT_EQ(test::sql().value<std::string>(
                  "select string_agg(valor, ',' order by empresa_id, sucursal_id) from parametros_sucursales"),
              "uno,nuevo,otra");
}

// Takes both tables away by renaming them, so that each method meets the same kind of database
// failure and the prefix it adds can be compared exactly.
TEST_F(SParametrosTest, ErrorsNameTheMethodBeforeTheCause) {
    test::sql().exec("alter table parametros rename to parametros_x");
    test::sql().exec("alter table parametros_sucursales rename to parametros_sucursales_x");
    // The expected cause is read from the database after the rename, so the test does not depend
    // on the wording or language of its messages.
    const std::string sinParametros = test::dbError("select 1 from parametros");
    const std::string sinSucursales = test::dbError("select 1 from parametros_sucursales");
    // Serves all three save methods; they read the columns they need from it.
    Json filas = test::datasetJson({"empresa_id", "clave", "valor"}, {{1, "IVA", "8"}});
    struct Case { const char* method; Json params; std::string expected; };
    // The separator is part of each text: the public methods put a line break after their name,
    // except ExistenParametros, which uses a space as the inner helpers do. Seeding nests three
    // names before the cause, and the branch block has its own pair of helpers.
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

// Parameters that hold passwords: these calls run with an installation key.
class SecretosTest : public SParametrosTest {
protected:
    static constexpr const char* kLlave = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
    // The base SetUp must run as well: it logs in calls, the client whose settings have no key,
    // which the tests use beside keyed to see what happens without one.
    void SetUp() override {
        SParametrosTest::SetUp();
        keyed.loginAs(1, "SUPERUSER");
    }
    // extra is appended inside the [installation] section, so a plain line such as "INTPC =
    // core-secreto" is read as an installation value. Text that begins with a section header of
    // its own, such as [mail], leaves that section.
    static Settings conLlave(const std::string& extra = "") {
        return Settings::load(test::writeSettings(std::string("[installation]\nsecrets_key = ") + kLlave + "\n" + extra,
                                                  "llave"));
    }
    // Uses the same settings as the keyed client, so that client can open what a test stores this
    // way.
    std::string sellado(const std::string& claro) { return sealSecret(settings_, claro); }
    // Returns the column as stored, sealed or not. The table name is concatenated because SQL
    // parameters cannot stand for identifiers. Company and branch are not in the filter, so a test
    // should hold the key once in that table.
    std::string guardado(const char* tabla, const std::string& clave) {
        return test::sql().value<std::string>(std::string("select valor from ") + tabla + " where clave = $1 limit 1",
                                              clave);
    }
    // Every secret cell of a list: masked (or empty when nothing is set), never the stored text.
    void expectMasked(const Json& list, const std::string& what) {
        auto t = test::table(list);
        // Counting the secret keys makes a list without any of them fail; otherwise the loop would
        // check nothing and pass.
        size_t secrets = 0;
        for (size_t i = 0; i < t->rowCount(); ++i) {
            std::string clave = t->cell(i, "clave").asString(), valor = t->cell(i, "valor").asString();
            if (!organisation::esClaveSecreta(clave)) continue;
            ++secrets;
            EXPECT_TRUE(valor == kSecretMask || valor.empty()) << what << " " << clave << "=" << valor;
        }
        EXPECT_GT(secrets, 0u) << what;
    }

    // Must stay before keyed, which is initialised from it; members are built in the order of
    // declaration.
    Settings settings_ = conLlave();
    test::Calls keyed{settings_};
};

TEST_F(SecretosTest, OneListOfSecretKeys) {
    for (const char* k : {"INTCB", "INTCW", "INTPP", "INTPC", "INTPA", "EMHCV", "FTPPA", "PATNV", "MVPAS"})
        EXPECT_TRUE(organisation::esClaveSecreta(k)) << k;
    // User names and hosts are not secret, and the comparison is case-sensitive: emhcv in lower
    // case does not count as EMHCV.
    for (const char* k : {"EMHUS", "INTUB", "MVUSU", "emhcv", "HOST"}) EXPECT_FALSE(organisation::esClaveSecreta(k)) << k;
}

TEST_F(SecretosTest, EveryListAndLookupAClientCallsMasksThemAndInProcessReadersGetTheClearValue) {
    // The rows cover the states a secret can be in: sealed, still in clear and empty, with a
    // module, without one and without a company. EMHUS is an ordinary value that must come through
    // as it is.
    addRow(1, "GENER", "EMHCV", "CORREO", sellado("clave-correo"));
    addRow(1, "GENER", "EMHUS", "CORREO", "usuario correo");
    addRow(1, "INTER", "INTPA", "FTP", "ftp-claro");  // stored before sealing
    addRow(1, "INTER", "INTPC", "CORE", "");
    addRow(1, nullptr, "PATNV", "SIN MODULO", sellado("tornavel"));
    addRow(std::nullopt, nullptr, "FTPPA", "GENERAL", sellado("ftp-general"));
    test::sql().exec(R"(
        insert into parametros_sucursales (empresa_id, sucursal_id, modulo_id, clave, tipo, valor)
        values (1, 5, 'ZFEST', 'MVPAS', 'WS MIRAVENTO', $1), (1, 5, 'ZFEST', 'MVUSU', 'WS MIRAVENTO', 'mv'))",
                     sellado("miravento"));
    // Two station systems hold the same key, so the call that asks for TORNAVEL has a row of
    // another system to leave out.
    test::sql().exec(R"(
        insert into so_parametros (empresa_id, sucursal_id, descripcion_so, descripcion_parametro, clave, valor)
        values (1, 5, 'TORNAVEL', 'PASSWORD', 'MVPAS', $1), (1, 5, 'TORNAVEL', 'HOST', 'HOST', 'h'),
               (1, 5, 'OTRO', 'PASSWORD', 'MVPAS', $1))", sellado("so"));

    struct List { const char* method; Json params; };
    // The lists come from three modules, and each holds at least one secret key in this data, as
    // expectMasked requires.
    const List lists[] = {
        {"TdmSParametros.obtenerParametros", {1}},
        {"TdmSParametros.obtenerParametrosGenerales", Json::array()},
        {"TdmSParametros.obtenerParametrosEmpresa", {1, "GENER"}},
        {"TdmSParametros.obtenerParametrosEmpresa", {1, "INTER"}},
        {"TdmSParametros.obtenerParametrosEmpresaAplicacion", {1, "ZF"}},
        {"TdmSParametros.obtenerParametrosSucursal", {1, 5, "ZFEST"}},
        {"TdmGlobal.obtenerParametros", {1}},
        {"TdmSParametrosSO.obtenerParametrosSO", {"TODOS", 1, 5}},
        {"TdmSParametrosSO.obtenerParametrosSOXSucursal", {1, 5}},
        {"TdmSParametrosSO.obtenerSistemasOperacion", {1}},
    };
    for (const auto& l : lists) expectMasked(keyed.result(l.method, l.params)[0], l.method);
    EXPECT_EQ(test::column(keyed.result("TdmSParametros.obtenerParametrosEmpresa", {1, "GENER"})[0], "valor"),
              std::string(kSecretMask) + ",usuario correo")
        << "other values as stored";

    struct Lookup { const char* method; Json params; std::string expected; };
    const std::string mask(kSecretMask);
    // An empty secret is answered as empty and not as the mask, so a client can tell that none is
    // set. The value stored in clear is masked just like the sealed ones.
    const Lookup lookups[] = {
        {"TdmSParametros.obtenerParametroXEmpresa", {1, "EMHCV"}, mask},
        {"TdmSParametros.obtenerParametroXEmpresa", {1, "INTPA"}, mask},
        {"TdmSParametros.obtenerParametroXEmpresa", {1, "INTPC"}, ""},
        {"TdmSParametros.obtenerParametroXEmpresa", {1, "EMHUS"}, "usuario correo"},
        {"TdmSParametros.obtenerParametro", {"FTPPA"}, mask},
        {"TdmSParametros.obtenerParametroXSucursal", {1, 5, "MVPAS"}, mask},
        {"TdmGlobal.obtenerParametro", {"EMHCV", 1}, mask},
    };
    for (const auto& l : lookups) EXPECT_EQ(keyed.result(l.method, l.params)[0], l.expected) << l.method;

    rpc::CallContext ctx(test::pool(), settings_, std::make_shared<rpc::Session>());
    rpc::ServerModule caller(ctx);
    auto p = caller.create<organisation::TdmSParametros>();
    // The readers ending in EnClaro open a sealed value, return one stored in clear unchanged and
    // pass ordinary keys through, so callers need not know how a value is stored.
    EXPECT_EQ(p->obtenerParametroXEmpresaEnClaro(1, "EMHCV"), "clave-correo");
    EXPECT_EQ(p->obtenerParametroXEmpresaEnClaro(1, "INTPA"), "ftp-claro");
    EXPECT_EQ(p->obtenerParametroXEmpresaEnClaro(1, "EMHUS"), "usuario correo");
    EXPECT_EQ(p->obtenerParametroXSucursalEnClaro(1, 5, "MVPAS"), "miravento");
    EXPECT_EQ(p->obtenerParametroXEmpresa(1, "EMHCV"), mask) << "the lookup a client calls masks in process too";
    // This function takes the settings as an argument because it needs the key to open the value.
    EXPECT_EQ(organisation::parametroEmpresa(test::sql(), settings_, 1, "PATNV"), "tornavel");
    auto so = caller.create<organisation::TdmSParametrosSO>()->obtenerParametrosSOEnClaro("TORNAVEL", 1, 5);
    // A set makes the comparison independent of the order of the rows.
    std::set<std::string> valores;
    for (size_t i = 0; i < so->rowCount(); ++i) valores.insert(so->cell(i, "valor").asString());
    EXPECT_EQ(valores, (std::set<std::string>{"so", "h"}));
}

TEST_F(SecretosTest, SavesSealNewValuesAndKeepWhatIsStoredWhenTheMaskComesBack) {
    // Saves change existing rows and add none, so the keys have to be seeded before the first
    // save.
    keyed.result("TdmSParametros.InicializarParametros", {1, 0, "GENER", ""});
    keyed.result("TdmSParametros.InicializarParametros", {1, 0, "INTER", ""});
    EXPECT_EQ(guardado("parametros", "EMHCV"), "") << "a password's seeded default is empty";
    test::sql().exec("update parametros set valor = 'ftp-claro' where clave = 'INTPA'");  // stored before sealing
    auto save = [&](const Json& rows) { keyed.result("TdmSParametros.guardarParametrosEmpresa", {rows, 9}); };

    save(test::datasetJson({"empresa_id", "clave", "valor"}, {{1, "EMHCV", "secreto"}}));
    std::string sealed = guardado("parametros", "EMHCV");
    EXPECT_TRUE(isSealed(sealed)) << sealed;
    EXPECT_EQ(openSecret(settings_, sealed), "secreto");
    // Looks for the clear text anywhere in the table, not just in the row that was saved.
    EXPECT_EQ(test::sql().value<int64_t>("select count(*) from parametros where valor like '%secreto%'"), 0);

    // The list as the client got it, saved back unchanged.
    Json list = keyed.result("TdmSParametros.obtenerParametros", {1})[0];
    expectMasked(list, "obtenerParametros");
    // The list holds the mask in place of each password that is set. Saved back, the mask means
    // "unchanged"; written literally, it would replace the password.
    save(list);
    // Compares the stored text itself, so the value was left alone and not opened and sealed again
    // into a different text.
    EXPECT_EQ(guardado("parametros", "EMHCV"), sealed) << "the mask keeps the stored value";
    EXPECT_EQ(guardado("parametros", "EMHUS"), "usuario correo");
    std::string intpa = guardado("parametros", "INTPA");
    EXPECT_TRUE(isSealed(intpa)) << "a value stored in clear is sealed on its next save";
    EXPECT_EQ(openSecret(settings_, intpa), "ftp-claro");
    // The save that takes no company has to recognise the mask too.
    keyed.result("TdmSParametros.guardarParametros",
                 {test::datasetJson({"clave", "valor"}, {{"EMHCV", std::string(kSecretMask)}})});
    EXPECT_EQ(guardado("parametros", "EMHCV"), sealed);

    // Branch and station-system parameters alike.
    keyed.result("TdmSParametros.InicializarParametros", {1, 5, "ZFEST", ""});
    // Saves one value for branch 5 through the branch call, first a new password and then the
    // mask.
    auto saveBranch = [&](const std::string& v) {
        keyed.result("TdmSParametros.guardarParametrosSucursal",
                     {test::datasetJson({"empresa_id", "clave", "valor"}, {{1, "MVPAS", v}}), 1, 5});
    };
    saveBranch("mv-secreto");
    std::string mv = guardado("parametros_sucursales", "MVPAS");
    EXPECT_EQ(openSecret(settings_, mv), "mv-secreto");
    saveBranch(std::string(kSecretMask));
    EXPECT_EQ(guardado("parametros_sucursales", "MVPAS"), mv);
    // Stored in clear on purpose, to see what the mask does to a value that has not been sealed
    // yet.
    test::sql().exec(R"(
        insert into so_parametros (empresa_id, sucursal_id, descripcion_so, descripcion_parametro, clave, valor)
        values (1, 5, 'TORNAVEL', 'PASSWORD', 'MVPAS', 'so-claro'))");
    auto saveSO = [&](const std::string& v) {
        keyed.result("TdmSParametrosSO.guardarParametros",
                     {test::datasetJson({"empresa_id", "sucursal_id", "descripcion_so", "clave", "valor"},
                                        {{1, 5, "TORNAVEL", "MVPAS", v}}),
                      9});
    };
    // The mask keeps the password but not its form: the stored so-claro is sealed, and opening it
    // gives the same text back.
    saveSO(std::string(kSecretMask));
    EXPECT_EQ(openSecret(settings_, guardado("so_parametros", "MVPAS")), "so-claro");
    EXPECT_TRUE(isSealed(guardado("so_parametros", "MVPAS")));
    saveSO("so-nuevo");
    EXPECT_EQ(openSecret(settings_, guardado("so_parametros", "MVPAS")), "so-nuevo");

    // Without an installation key a password is not stored at all, and nothing of the save lands.
    std::string e = calls.error("TdmSParametros.guardarParametrosEmpresa",
                                {test::datasetJson({"empresa_id", "clave", "valor"},
                                                   {{1, "EMHUS", "otro"}, {1, "EMHCV", "sin-llave"}}),
                                 9});
    EXPECT_EQ(e.rfind("Error en TdmSParametros.guardarParametrosEmpresa.\r\n", 0), 0u) << e;
    EXPECT_NE(e.find("secrets_key"), std::string::npos) << e;
    EXPECT_EQ(guardado("parametros", "EMHCV"), sealed);
    // EMHUS came first in the dataset and needs no key, yet it keeps its old value: the error on
    // the password undoes the whole save.
    EXPECT_EQ(guardado("parametros", "EMHUS"), "usuario correo");
}

// Follows one password all the way: saved through a client, sealed in the table, opened in process
// and accepted by a mail server that checks it.
TEST_F(SecretosTest, TheMailModuleSendsWithThePasswordSavedSealed) {
    test::FakeSmtp server({.mode = "starttls", .user = "usuario correo", .password = "clave del correo"});
    // These settings need both the key, to seal and open the password, and the server's
    // certificate authority, to accept its TLS. That is why the test has its own client and does
    // not use keyed.
    Settings s = conLlave("[mail]\nca_bundle = " + server.caFile() + "\n");
    test::Calls client(s);
    client.loginAs(1, "SUPERUSER");
    client.result("TdmSParametros.InicializarParametros", {1, 0, "GENER", ""});
    // The mail user is not among the rows saved: the seeded default of EMHUS already matches the
    // user the server expects.
    client.result("TdmSParametros.guardarParametrosEmpresa",
                  {test::datasetJson({"empresa_id", "clave", "valor"},
                                     {{1, "EMHCV", "clave del correo"}, {1, "EMHOS", "127.0.0.1"},
                                      {1, "EMHPT", server.portText()}}),
                   9});
    EXPECT_TRUE(isSealed(guardado("parametros", "EMHCV")));

    // As the one caller of the mail module fills its arguments from the company's parameters.
    rpc::CallContext ctx(test::pool(), s, std::make_shared<rpc::Session>());
    auto p = rpc::ServerModule(ctx).create<organisation::TdmSParametros>();
    organisation::TdmSendMail mail(s);
    // All four values are read with the EnClaro lookup. The ordinary one would hand over the mask
    // in place of the password and the login would fail.
    mail.prepara_conexion(p->obtenerParametroXEmpresaEnClaro(1, "EMHOS"), p->obtenerParametroXEmpresaEnClaro(1, "EMHUS"),
                          p->obtenerParametroXEmpresaEnClaro(1, "EMHCV"), p->obtenerParametroXEmpresaEnClaro(1, "EMHPT"),
                          10);
    mail.envia_correo("Aviso", {"Hola"}, false, "avisos@zf.test", "Avisos", "a@x.test", "", false);
    mail.cierra_conexion();
    auto auth = server.events("auth");
    ASSERT_EQ(auth.size(), 1u);
    // The server accepted the login, so the text that reached it was the clear password and not
    // its sealed form or the mask.
    EXPECT_EQ(auth[0]["ok"], true);
    ASSERT_EQ(server.messages().size(), 1u);
    EXPECT_EQ(server.messages()[0]["login"], "usuario correo");
}

TEST_F(SecretosTest, AnInstallationPasswordIsSeededSealedAndTheCompleteModePutsItBack) {
    // The line falls in the [installation] section, next to the key, and gives INTPC a default of
    // its own.
    Settings s = conLlave("INTPC = core-secreto\n");
    rpc::CallContext ctx(test::pool(), s, superuserSession());
    organisation::TdmSParametros(ctx).InicializarParametros(1, 0, "INTER", "");
    std::string seeded = valor(1, "INTPC");
    EXPECT_EQ(openSecret(s, seeded), "core-secreto");
    // Stands for a password changed after the seeding. The ordinary run must keep it, and COMPLETA
    // must return to the one in the settings file.
    test::sql().exec("update parametros set valor = $1 where clave = 'INTPC'", sealSecret(s, "otra"));
    organisation::TdmSParametros(ctx).InicializarParametros(1, 0, "INTER", "");
    EXPECT_EQ(openSecret(s, valor(1, "INTPC")), "otra");
    organisation::TdmSParametros(ctx).InicializarParametros(1, 0, "INTER", "COMPLETA");
    EXPECT_EQ(openSecret(s, valor(1, "INTPC")), "core-secreto");

    // The same setting without a key: nothing is seeded rather than a password in clear.
    test::sql().exec("delete from parametros");
    Settings sinLlave = Settings::load(test::writeSettings("[installation]\nINTPC = core-secreto\n", "sinllave"));
    rpc::CallContext ctx2(test::pool(), sinLlave, superuserSession());
    // Written with try and catch because the call is made in process: the error arrives as an
    // exception and has to name the missing setting.
    try {
        organisation::TdmSParametros(ctx2).InicializarParametros(1, 0, "INTER", "");
        ADD_FAILURE() << "seeded without a key";
    } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find("secrets_key"), std::string::npos) << e.what();
    }
    // The block has other keys that need no sealing, but they are not left behind either.
    EXPECT_EQ(count("true"), 0);
}

TEST_F(SecretosTest, TheSchemaStepSealsWhatIsStillInClear) {
    // A mix of values to seal and values to leave: clear, empty, already sealed and not secret,
    // spread over the three tables.
    addRow(1, "GENER", "EMHCV", "A", "correo-claro");
    addRow(1, "GENER", "FTPPA", "A", "");
    addRow(2, "GENER", "EMHCV", "A", sellado("ya-sellada"));
    addRow(1, "GENER", "EMHUS", "A", "usuario");
    test::sql().exec(R"(
        insert into parametros_sucursales (empresa_id, sucursal_id, modulo_id, clave, tipo, valor)
        values (1, 5, 'ZFEST', 'MVPAS', 'A', 'mv-claro'))");
    test::sql().exec(R"(
        insert into so_parametros (empresa_id, sucursal_id, descripcion_so, descripcion_parametro, clave, valor)
        values (1, 5, '', 'P', 'PATNV', 'so-claro'))");
    // Kept from before the run, to prove that a sealed value is not sealed a second time.
    const std::string yaSellada = valor(2, "EMHCV");
    // Three values are changed, one in each table: EMHCV of company 1, MVPAS of the branch and
    // PATNV of the station system. The empty FTPPA, the sealed EMHCV of company 2 and the user
    // name do not count.
    EXPECT_EQ(organisation::sellaSecretosEnClaro(test::sql(), settings_), 3);
    EXPECT_EQ(openSecret(settings_, valor(1, "EMHCV")), "correo-claro");
    EXPECT_TRUE(isSealed(valor(1, "EMHCV")));
    EXPECT_EQ(valor(2, "EMHCV"), yaSellada);
    EXPECT_EQ(valor(1, "FTPPA"), "");
    EXPECT_EQ(valor(1, "EMHUS"), "usuario");
    EXPECT_EQ(openSecret(settings_, guardado("parametros_sucursales", "MVPAS")), "mv-claro");
    EXPECT_EQ(openSecret(settings_, guardado("so_parametros", "PATNV")), "so-claro");
    EXPECT_EQ(organisation::sellaSecretosEnClaro(test::sql(), settings_), 0) << "a second run changes nothing";
}

TEST_F(SParametrosTest, TheReplyAsksToCloseTheSession) {
    Json r = calls.reply("TdmSParametros.obtenerParametro", {"X"});
    // The replication module's replies carry false here; this module asks for the session to be
    // closed, even when the key looked up does not exist.
    EXPECT_EQ(r["closeSession"], true);
}

}  // namespace
}  // namespace zf
