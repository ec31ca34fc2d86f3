/*
 * Checks the TdmProcesos methods that read, edit and rebuild the workflow configuration: modules,
 * processes, subprocesses, statuses and the transitions of each company. ProcesosTest loads a
 * small hand-made configuration and asks questions about it, mostly through one(), which makes the
 * remote call and keeps its first result. InicializarModulosTest loads no such rows and lets
 * InicializarModulos write them, then counts what each block leaves behind. In both, SQL run
 * directly on the database prepares the state and verifies the outcome.
 */
#include <map>

#include "datasets.h"
#include "fixtures.h"
#include "organisation/procesos.h"
#include "links.h"
#include "testing.h"

namespace zf {
namespace {

class ProcesosTest : public ::testing::Test {
protected:
    // The rows are chosen so that each filter has something to leave out: a workflow module (INA)
    // beside ordinary ones, modules of three applications, an inactive transition (INA, AU1, AUT)
    // and one transition that belongs to company 2. LIQ/CAP is in the process catalog but is
    // configured only for company 2.
    void SetUp() override {
        calls.loginAs(1);
        test::linkWithBranches(1, {1, 2});
        test::sql().exec(R"(
            insert into aplicaciones.apl_modulos (modulo_id, descripcion, aplicacion_id)
            values ('JXINV', 'INVENTARIOS', 'JX'), ('ZFLIQ', 'LIQUIDACIONES', 'ZF'), ('OVADM', 'ADMINISTRACION', 'OV'))");
        test::sql().exec(R"(
            insert into modulos_procesos (modulo_id, descripcion, modulo_aplicacion_id, es_flujo)
            values ('INA', 'REQUISICIONES', 'JXINV', true), ('LIQ', 'LIQUIDACION', 'ZFLIQ', false),
                   ('ADM', 'ADMINISTRACION', 'OVADM', false))");
        test::sql().exec(R"(
            insert into procesos (modulo_id, proceso_id, descripcion) values
                ('INA', 'CAP', 'CAPTURA'), ('INA', 'AU1', 'AUTORIZACION 1'), ('LIQ', 'VAL', 'VALIDACION'),
                ('LIQ', 'CAP', 'CAPTURA'))");
        test::sql().exec(R"(
            insert into subprocesos (modulo_id, proceso_id, subproceso_id, descripcion)
            values ('LIQ', 'VAL', 'VAL', 'VALIDACION'))");
        test::sql().exec(R"(
            insert into estatus (modulo_id, estatus_id, descripcion)
            values ('LIQ', 'CAP', 'CAPTURADO'), ('LIQ', 'VAL', 'VALIDADO'), ('INA', 'CAP', 'CAPTURADA'))");
        test::sql().exec(R"(
            insert into configuracion_procesos
                   (empresa_id, modulo_id, proceso_id, subproceso_id, estatus_actual, estatus_siguiente, activo)
            values (1, 'INA', 'CAP', 'CAP', '', 'CAP', true), (1, 'INA', 'CAP', 'CAN', 'CAP', 'CAN', true),
                   (1, 'INA', 'AU1', 'AUT', 'CAP', 'AU1', false), (1, 'LIQ', 'VAL', 'VAL', 'CAP', 'VAL', true),
                   (1, 'ADM', 'CAP', 'CAP', '', 'CAP', true), (2, 'LIQ', 'CAP', 'CAP', '', 'CAP', true))");
    }

    // Keeps only the first returned value. Methods that give back several values, such as
    // ObtenerEstatusSubProcesos, are called through calls.result() so that the whole array can be
    // compared.
    Json one(const std::string& method, Json params) { return calls.result("TdmProcesos." + method, params)[0]; }

    test::Calls calls;
};

TEST_F(ProcesosTest, TransitionQuestionsReadTheCompanysConfiguration) {
    struct Case { const char* method; Json params; Json expected; };
    // Each case gives the method, its arguments and the expected answer. The transition
    // INA/AU1/AUT goes from CAP to AU1, so asking from CAP gives AU1, and asking from AU1 finds no
    // row and gives an empty text. The same question for company 2 is empty as well, since that
    // company has no INA rows. The status list comes quoted and separated by commas, in the form
    // of an SQL IN list.
    const Case cases[] = {
        {"getEstatusSiguiente", {1, "INA", "AU1", "AUT", "CAP"}, "AU1"},  // inactive rows count here
        {"getEstatusSiguiente", {1, "INA", "AU1", "AUT", "AU1"}, ""},
        {"getEstatusSiguiente", {2, "INA", "AU1", "AUT", "CAP"}, ""},
        {"obtenerEstatusActualFlujo", {1, "INA", "AU1", "AUT"}, ""},  // and not here
        {"obtenerEstatusActualFlujo", {1, "INA", "CAP", "CAN"}, "CAP"},
        {"ExisteProceso", {1, "INA", "AU1"}, true},
        {"ExisteProceso", {1, "LIQ", "CAP"}, false},  // in procesos, not configured for the company
        {"ExisteSubProceso", {1, "INA", "CAP", "CAN"}, true},
        {"ExisteSubProceso", {1, "INA", "CAP", "REC"}, false},
        {"ExisteSubProcesoEstatus", {1, "INA", "CAP", "CAN", "CAP"}, true},
        {"ExisteSubProcesoEstatus", {1, "INA", "CAP", "CAN", "AU1"}, false},
        {"getListaEstatusProceso", {1, "INA", "CAP"}, "'','CAP'"},
        {"getListaEstatusProceso", {1, "INA", "XXX"}, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(one(c.method, c.params), c.expected) << c.method << c.params.dump();

    // The doubled quote in the SQL stores the value A'B. The list must double it again, or the
    // quoted text would end in the middle of the value.
    test::sql().exec("update configuracion_procesos set estatus_actual = 'A''B' where subproceso_id = 'CAN'");
    EXPECT_EQ(one("getListaEstatusProceso", {1, "INA", "CAP"}), "'','A''B'");

    // The answer holds the next status first and the current one second, AU1 and CAP for this row,
    // which counts although it is inactive. The x and y passed in do not survive: without a
    // matching row both come back empty.
    EXPECT_EQ(calls.result("TdmProcesos.ObtenerEstatusSubProcesos", {1, "INA", "AU1", "AUT", "x", "y"}),
              Json::parse(R"(["AU1","CAP"])"));
    EXPECT_EQ(calls.result("TdmProcesos.ObtenerEstatusSubProcesos", {1, "INA", "AU9", "AUT", "x", "y"}),
              Json::parse(R"(["",""])"));

    // Creates the module on the server side and calls the method as plain C++, with no remote call
    // in between. The answer must equal the one given for the first case above.
    rpc::CallContext ctx(test::pool(), test::settings(), std::make_shared<rpc::Session>());
    auto p = rpc::ServerModule(ctx).create<organisation::TdmProcesos>();
    EXPECT_EQ(p->getEstatusSiguiente(1, "INA", "AU1", "AUT", "CAP"), "AU1");
}

TEST_F(ProcesosTest, CatalogListsKeepTheApplicationsModules) {
    EXPECT_EQ(test::column(one("obtenerModulos", {"ZF"}), "modulo_id"), "LIQ");  // INA is a flow
    EXPECT_EQ(test::column(one("obtenerModulos", {"OV"}), "modulo_id"), "ADM");
    // The workflow list returns the application module, JXINV, in the column modulo_id, and not
    // the workflow module INA that is registered under it. Asking for ZF thus reaches a module of
    // JX.
    EXPECT_EQ(test::column(one("obtenerModulosFlujos", {"ZF"}), "modulo_id"), "JXINV");
    EXPECT_EQ(test::column(one("obtenerEstatus", Json::array()), "estatus_id"), "CAP,CAP,VAL");
    // An empty module id lifts the filter and returns the processes of LIQ and INA together; with
    // INA only its two remain.
    EXPECT_EQ(test::column(one("obtenerProcesos", {""}), "proceso_id"), "AU1,CAP,CAP,VAL");
    EXPECT_EQ(test::column(one("obtenerProcesos", {"INA"}), "mod_desc"), "REQUISICIONES,REQUISICIONES");
    // INA has transitions with subprocesses but no rows in the subprocesos catalog, and this list
    // reads the catalog. The empty text stands for a table without rows.
    EXPECT_EQ(test::column(one("obtenerSubProcesos", {"INA"}), "subproceso_id"), "");

    auto t = test::table(one("obtenerConfiguracionProcesos", {1, "ZF"}));
    // Of the six configured transitions only LIQ/VAL/VAL remains for company 1 and ZF. The INA
    // rows, the ADM row of another application and the LIQ row of company 2 are left out.
    ASSERT_EQ(t->rowCount(), 1u);
    EXPECT_EQ(t->cell(0, "modulo_descripcion").asString(), "LIQUIDACION");
    EXPECT_EQ(t->cell(0, "proceso_descripcion").asString(), "VALIDACION");
    EXPECT_EQ(t->cell(0, "subproceso_descripcion").asString(), "VALIDACION");
    // Both LIQ and INA have a status CAP, described as CAPTURADO and CAPTURADA. Getting the first
    // one shows that the description is looked up by module and status together.
    EXPECT_EQ(t->cell(0, "estatus_actual_descripcion").asString(), "CAPTURADO");
    EXPECT_EQ(t->cell(0, "estatus_siguiente_descripcion").asString(), "VALIDADO");

    test::sql().exec(R"(
        insert into modulos_polizas (modulo_id, descripcion, modulo_aplicacion_id)
        values ('VEN', 'VENTAS', 'ZFLIQ'), ('INV', 'INVENTARIOS', 'JXINV'), ('ADM', 'OTRO', 'OVADM'))");
    // For accounting modules ZF also covers those registered under JXINV, while the OV one is left
    // out.
    EXPECT_EQ(test::column(one("obtenerModulosPolizas", {"ZF"}), "modulo_id"), "INV,VEN");
}

TEST_F(ProcesosTest, ModulesOfAUserFollowTheirGrantsLessTheDenials) {
    // Access is resolved in steps: a user's grants and denials, directly or through a profile,
    // give actions; an action gives its package, the package its modules, and these lead to the
    // application modules. The rows below build one such chain for each of the actions A1 to A5.
    test::sql().exec("insert into seguridad.ss_perfiles (perfil_id, empresa_id, aplicacion_id) values (5, 1, 'ZF'), (6, 1, 'ZF')");
    test::sql().exec(R"(
        insert into seguridad.ss_perfiles_acciones (perfil_id, empresa_id, aplicacion_id, modulo, forma, accion)
        values (5, 1, 'ZF', 'M', 'F', 'A1'), (5, 1, 'ZF', 'M', 'F', 'A2'), (5, 1, 'ZF', 'M', 'F', ''),
               (6, 1, 'ZF', 'M', 'F', 'A4'))");
    // In company 1 user 9 gets A1 and A2 from profile 5 and A3 and A4 singly. A2 is then denied
    // singly and A4 through profile 6. A5 is granted in company 2 only.
    test::sql().exec(R"(
        insert into seguridad.ss_usuarios_permisos (usuario_id, empresa_id, perfil_id, modulo, forma, accion, operador, aplicacion_id)
        values (9, 1, 5, null, null, null, '+', 'ZF'), (9, 1, null, 'M', 'F', 'A3', '+', 'ZF'),
               (9, 1, null, 'M', 'F', 'A2', '-', 'ZF'), (9, 1, 6, null, null, null, '-', 'ZF'),
               (9, 1, null, 'M', 'F', 'A4', '+', 'ZF'), (9, 2, null, 'M', 'F', 'A5', '+', 'ZF'))");
    test::sql().exec(R"(
        insert into seguridad.ss_acciones (aplicacion_id, modulo, forma_nombre, accion_nombre, bpl)
        values ('ZF', 'M', 'F', 'A1', 'P1'), ('ZF', 'M', 'F', 'A2', 'P2'), ('ZF', 'M', 'F', 'A3', 'P3'),
               ('ZF', 'M', 'F', 'A4', 'P4'), ('ZF', 'M', 'F', 'A5', 'P5'))");
    test::sql().exec(R"(
        insert into aplicaciones.apl_paquetes (sispa_paquete, sispa_aplicacion_id, sispa_modulo)
        values ('P1', 'ZF', 'R1'), ('P2', 'ZF', 'R2'), ('P3', 'ZF', 'R3'), ('P3', 'ZF', 'R1'), ('P4', 'ZF', 'R4'),
               ('P5', 'ZF', 'R5'))");
    // A1 leads through P1 and R1 to JXINV. A3 leads through P3 to R1 again and to R3, whose target
    // SINDE is not among the application modules inserted by the fixture.
    test::sql().exec(R"(
        insert into aplicaciones.apl_modulos_rel (modulo_id, modulo_rel_id)
        values ('R1', 'JXINV'), ('R2', 'ZFLIQ'), ('R3', 'SINDE'), ('R4', 'OVADM'), ('R5', 'ZFLIQ'))");
    auto t = test::table(one("obtenerModulosUsuario", {1, 9, "ZF"}));
    ASSERT_EQ(t->columnCount(), 2u);
    // JXINV is reached by two paths and must appear once. ZFLIQ is missing because its only path
    // in company 1 is the denied A2, and OVADM, the target of the denied A4, is missing too. SINDE
    // drops out for want of a module row.
    EXPECT_EQ(test::column(one("obtenerModulosUsuario", {1, 9, "ZF"}), "modulo_rel_id"), "JXINV");
    EXPECT_EQ(test::column(one("obtenerModulosUsuario", {1, 9, "ZF"}), "descripcion"), "INVENTARIOS");
    // The same user in company 2 has just A5, which leads through P5 and R5 to ZFLIQ.
    EXPECT_EQ(test::column(one("obtenerModulosUsuario", {2, 9, "ZF"}), "modulo_rel_id"), "ZFLIQ");

    // User 0 skips the grants and receives the modules that ZF covers, those of JX included. This
    // answer has three columns, and the id is called modulo_id where a real user's answer has
    // modulo_rel_id.
    auto all = test::table(one("obtenerModulosUsuario", {1, 0, "ZF"}));
    EXPECT_EQ(all->columnCount(), 3u);
    EXPECT_EQ(test::column(one("obtenerModulosUsuario", {1, 0, "ZF"}), "modulo_id"), "JXINV,ZFLIQ");
}

TEST_F(ProcesosTest, ErrorsNameTheMethodBeforeTheCause) {
    std::map<std::string, std::string> sin;  // the database's message for each missing table
    for (std::string t : {"modulos_procesos", "modulos_polizas", "estatus", "procesos", "subprocesos",
                          "configuracion_procesos", "bitacora", "parametros", "seguridad.ss_usuarios_permisos"}) {
        // RENAME TO takes a bare name, so the schema has to be cut off. For a name without a dot,
        // find() returns npos, and npos + 1 wraps round to 0, which leaves the name whole.
        std::string nombre = t.substr(t.find('.') + 1);
        test::sql().exec("alter table " + t + " rename to " + nombre + "_x");
        // Asking the database for its own message keeps the expected texts free of its wording and
        // language. The query keeps the schema in the name, so that the message matches the one
        // the method runs into.
        sin[t] = test::dbError("select 1 from " + t);
    }
    struct Case { const char* method; Json params; std::string expected; };
    // The messages are compared in full, separator included, and the separators differ: most
    // methods put a space after their name, some a full stop and a space, and a few nothing at
    // all. All nine tables are missing at once, so each case also tells which missing table its
    // method runs into first; for InicializarModulos that is configuracion_procesos.
    const Case cases[] = {
        {"obtenerModulos", {"ZF"}, "Error en TdmProcesos.obtenerModulos " + sin["modulos_procesos"]},
        {"obtenerModulosFlujos", {"ZF"}, "Error en TdmProcesos.obtenerModulosFlujos" + sin["modulos_procesos"]},
        {"obtenerModulosPolizas", {"ZF"}, "Error en TdmProcesos.obtenerModulosPolizas " + sin["modulos_polizas"]},
        {"obtenerEstatus", Json::array(), "Error en TdmProcesos.obtenerEstatus " + sin["estatus"]},
        {"obtenerProcesos", {""}, "Error en TdmProcesos.obtenerProcesos " + sin["procesos"]},
        {"obtenerSubProcesos", {""}, "Error en TdmProcesos.obtenerSubProcesos " + sin["subprocesos"]},
        {"obtenerModulosUsuario", {1, 9, "ZF"},
         "Error en TdmProcesos.obtenerModulosUsuario. " + sin["seguridad.ss_usuarios_permisos"]},
        {"obtenerConfiguracionProcesos", {1, "ZF"},
         "Error en TdmProcesos.obtenerConfiguracionProcesos " + sin["configuracion_procesos"]},
        {"getListaEstatusProceso", {1, "INA", "CAP"},
         "Error en TdmProcesos.getListaEstatusProceso " + sin["configuracion_procesos"]},
        {"getEstatusSiguiente", {1, "INA", "AU1", "AUT", "CAP"},
         "Error en TdmProcesos.getEstatusSiguiente " + sin["configuracion_procesos"]},
        {"obtenerEstatusActualFlujo", {1, "INA", "AU1", "AUT"},
         "Error en TdmProcesos.obtenerEstatusActualFlujo. " + sin["configuracion_procesos"]},
        {"ExisteProceso", {1, "INA", "AU1"}, "Error en TdmProcesos.ExisteProceso " + sin["configuracion_procesos"]},
        {"ExisteSubProceso", {1, "INA", "AU1", "AUT"},
         "Error en TdmProcesos.ExisteSubProceso " + sin["configuracion_procesos"]},
        {"ExisteSubProcesoEstatus", {1, "INA", "AU1", "AUT", "CAP"},
         "Error en TdmProcesos.ExisteSubProcesoEstatus " + sin["configuracion_procesos"]},
        {"ObtenerEstatusSubProcesos", {1, "INA", "AU1", "AUT", "", ""},
         "Error en TdmProcesos.ObtenerEstatusSubProcesos " + sin["configuracion_procesos"]},
        {"obtenerBitacora", {1, 100, "INA"}, "Error en TdmProcesos.obtenerBitacora " + sin["bitacora"]},
        {"obtenerBitacoraXSucursal", {1, 100, 7, "INA"},
         "Error en TdmProcesos.obtenerBitacoraXSucursal " + sin["bitacora"]},
        {"RegistraBitacora", {1, 9, 100, "INA", "", "CAP", ""},
         "Error en TdmProcesos.RegistraBitacora " + sin["bitacora"]},
        {"RegistraBitacoraXSucursal", {1, 9, 100, 7, "INA", "", "CAP", ""},
         "Error en TdmProcesos.RegistraBitacoraXSucursal" + sin["bitacora"]},
        {"RegistraLogServer", {"Inicia", "TdmX.m", "", 9}, "Error en TdmProcesos.RegistraLogServer" + sin["parametros"]},
        {"InicializarModulos", {1, "JXINV"},
         "Error en TdmProcesos.InicializarModulos. " + sin["configuracion_procesos"]},
    };
    for (const auto& c : cases)
        EXPECT_EQ(calls.error(std::string("TdmProcesos.") + c.method, c.params), c.expected) << c.method;
}

TEST_F(ProcesosTest, ProviderEditsOneConfigurationRow) {
    // Six columns together identify a transition, both statuses included, because one subprocess
    // may have several transitions. The provider must return exactly the row they describe.
    Json key = {{"modulo_id", "INA"}, {"empresa_id", 1}, {"proceso_id", "AU1"}, {"subproceso_id", "AUT"},
                {"estatus_actual", "CAP"}, {"estatus_siguiente", "AU1"}};
    auto t = test::table(calls.result("TdmProcesos.AS_GetRecords", {"dspProcesos", key})[0]);
    ASSERT_EQ(t->rowCount(), 1u);
    // The old image carries the values as stored: activo is false from the fixture, and the other
    // three were never set there, so they hold the column defaults. The new image names only the
    // column that changes.
    Json old = {{"modulo_id", "INA"}, {"empresa_id", 1}, {"proceso_id", "AU1"}, {"subproceso_id", "AUT"},
                {"estatus_actual", "CAP"}, {"estatus_siguiente", "AU1"}, {"activo", false}, {"modificable", false},
                {"orden", nullptr}, {"protegido", false}};
    Json res = calls.result("TdmProcesos.AS_ApplyUpdates",
                            {"dspProcesos", {{"rows", {{{"op", "update"}, {"old", old}, {"new", {{"activo", true}}}}}}}, 0});
    // The first value returned is the number of rows that could not be applied.
    EXPECT_EQ(res[0], 0) << res.dump();
    // Reading the status through a method that ignores inactive rows proves that the edit was
    // stored: the same question gives an empty text while the row is inactive.
    EXPECT_EQ(one("obtenerEstatusActualFlujo", {1, "INA", "AU1", "AUT"}), "CAP");
}


// Starts without the rows of ProcesosTest, so what the counts find was written either by
// InicializarModulos or by the test itself.
class InicializarModulosTest : public ::testing::Test {
protected:
    void SetUp() override { calls.loginAs(1); test::linkWithBranches(1, {1, 2}); }
    void inicializar(int empresa, const std::string& bloque) {
        calls.result("TdmProcesos.InicializarModulos", {empresa, bloque});
    }
    static int64_t count(const std::string& sql) { return test::sql().value<int64_t>(sql); }
    // Rows of each catalog table: modules under the block, then the rest over the given workflow modules.
    static std::vector<int64_t> counts(const std::string& bloque, const std::string& modulos, int empresa) {
        // The module list arrives with its quotes, as in 'INA','INC', and is pasted in as it is.
        // Only the last count is limited to a company, because the first four tables are shared by
        // all companies while the transitions belong to one.
        std::string in = " where modulo_id in (" + modulos + ")";
        return {count("select count(*) from modulos_procesos where modulo_aplicacion_id = '" + bloque + "'"),
                count("select count(*) from procesos" + in), count("select count(*) from subprocesos" + in),
                count("select count(*) from estatus" + in),
                count("select count(*) from configuracion_procesos" + in + " and empresa_id = " +
                      std::to_string(empresa))};
    }
    test::Calls calls;
};

TEST_F(InicializarModulosTest, EachBlockRebuildsItsRowsOnceHoweverOftenItRuns) {
    struct Case { const char* bloque; const char* modulos; std::vector<int64_t> expected; };
    // The five numbers follow the order of counts(): modules, processes, subprocesses, statuses,
    // transitions. ZFLIQ gives 1 for modules although two are listed, since VGF gets processes or
    // statuses but no module row. ZFCXC registers no module at all and still writes 2 processes, 8
    // subprocesses and 11 statuses.
    const Case cases[] = {
        {"JXINV", "'INA','INC'", {2, 7, 16, 11, 16}},
        {"ZFLIQ", "'LIQ','VGF'", {1, 2, 8, 7, 0}},
        {"JXCXC", "'CXC'", {1, 0, 0, 8, 0}},
        {"ZFEMB", "'COM','FAC','REM','TPV','VPE'", {5, 5, 14, 23, 12}},
        {"ZFCXC", "'FCC','MCC','TRA','VIG'", {0, 2, 8, 11, 0}},
    };
    for (const auto& c : cases) {
        // The second call is what matters: a block that only inserted would fail on a duplicate or
        // double the counts, JXINV for example giving 32 transitions where 16 are expected.
        inicializar(1, c.bloque);
        inicializar(1, c.bloque);
        EXPECT_EQ(counts(c.bloque, c.modulos, 1), c.expected) << c.bloque;
    }
    EXPECT_EQ(count("select count(*) from modulos_procesos where modulo_id = 'LIQ'"), 1);
    EXPECT_EQ(count("select count(*) from modulos_procesos where modulo_id = 'VGF'"), 0);
    EXPECT_EQ(count("select count(*) from modulos_procesos where es_flujo"), 2);
    // coalesce turns NULL into the word null, so an empty text here can only be a stored empty
    // text. The next check expects the opposite for the two LIQ processes, whose estatus_salida is
    // NULL.
    EXPECT_EQ(test::sql().value<std::string>(
                  "select coalesce(estatus_salida, 'null') from procesos where modulo_id = 'INC' and proceso_id = 'COM'"),
              "");
    EXPECT_EQ(count("select count(*) from procesos where modulo_id = 'LIQ' and estatus_salida is null"), 2);
    // Whether orden is NULL is asked in the query itself and comes back as a boolean column, so no
    // integer has to be read from a NULL.
    auto r = test::sql().query(R"(
        select activo, modificable, orden is null as sin_orden, protegido from configuracion_procesos
         where modulo_id = 'FAC' and proceso_id = 'CRE' and subproceso_id = 'INV')");
    ASSERT_EQ(r.rowCount(), 1u);
    EXPECT_TRUE(r.get<bool>(0, "activo")) << "column defaults: the purchases flow steps read active rows";
    EXPECT_FALSE(r.get<bool>(0, "modificable"));
    EXPECT_TRUE(r.get<bool>(0, "sin_orden"));
    EXPECT_FALSE(r.get<bool>(0, "protegido"));
    // In contrast to the FAC row, this transition has its flags and order written by the block.
    // Joining the two statuses checks both at once: AU1 followed by CAN.
    r = test::sql().query(R"(
        select estatus_actual, estatus_siguiente, activo, modificable, orden from configuracion_procesos
         where modulo_id = 'INA' and proceso_id = 'AU2' and subproceso_id = 'REC')");
    EXPECT_EQ(r.get<std::string>(0, "estatus_actual") + r.get<std::string>(0, "estatus_siguiente"), "AU1CAN");
    EXPECT_TRUE(r.get<bool>(0, "activo") && r.get<bool>(0, "modificable"));
    EXPECT_EQ(r.get<int>(0, "orden"), 3);
}

TEST_F(InicializarModulosTest, OtherCompaniesKeepTheirTransitionsAndBlocksKeepTheirScope) {
    // INO and XCX are modules that no block writes, each registered under the application module
    // of one. The two blocks treat them differently: INO goes and XCX stays, as checked further
    // down.
    test::sql().exec(R"(
        insert into modulos_procesos (modulo_id, descripcion, modulo_aplicacion_id, es_flujo)
        values ('INO', 'ORDENES', 'JXINV', true), ('XCX', 'OTRO', 'ZFCXC', false))");
    // Gives company 1 five transitions outside JXINV, four of them in modules of the ZFCXC block
    // and one in LIQ. Company 2 gets a single FCC row, which must outlive the run for company 1.
    test::sql().exec(R"(
        insert into configuracion_procesos (empresa_id, modulo_id, proceso_id, subproceso_id, estatus_actual, estatus_siguiente)
        values (1, 'FCC', 'CAP', 'CAP', '', 'CAP'), (1, 'TRA', 'VAL', 'VAL', 'CAP', 'VAL'), (1, 'LIQ', 'CAP', 'CAP', '', 'CAP'),
               (1, 'MCC', 'CAP', 'CAP', '', 'CAP'), (1, 'VIG', 'INS', 'INS', '', 'INS'), (2, 'FCC', 'CAP', 'CAP', '', 'CAP'))");
    inicializar(1, "JXINV");
    // The update has no company filter, but it must come before the run for company 2: at this
    // point only company 1 has INA transitions. It switches off two rows, the number expected
    // after that run.
    test::sql().exec("update configuracion_procesos set activo = false where modulo_id = 'INA' and proceso_id = 'AU1'");
    inicializar(2, "JXINV");
    EXPECT_EQ(counts("JXINV", "'INA','INC'", 1), (std::vector<int64_t>{2, 7, 16, 11, 16}));
    EXPECT_EQ(count("select count(*) from configuracion_procesos where empresa_id = 2 and modulo_id in ('INA','INC')"), 16);
    EXPECT_EQ(count("select count(*) from configuracion_procesos where empresa_id = 1 and not activo"), 2)
        << "company 1's edits survive company 2's run";
    EXPECT_EQ(count("select count(*) from modulos_procesos where modulo_id = 'INO'"), 0)
        << "other modules registered under JXINV go";

    // Ids of no block, lower case included, change nothing: not the catalog, not company 1's edits.
    test::sql().exec("update estatus set descripcion = 'MIA' where modulo_id = 'INA' and estatus_id = 'CAP'");
    // Takes a picture of the catalog and the transitions as one text. Counts alone would not
    // notice a rebuild, since it writes the same number of rows; the edited description MIA and
    // the active flags would change back and give it away.
    auto foto = [] {
        return test::sql().value<std::string>(R"(
            select (select string_agg(modulo_id || modulo_aplicacion_id, ',' order by modulo_id) from modulos_procesos)
                   || '|' || (select count(*) from procesos) || '|' || (select count(*) from subprocesos)
                   || '|' || (select string_agg(descripcion, ',' order by modulo_id, estatus_id) from estatus)
                   || '|' || (select string_agg(modulo_id || proceso_id || subproceso_id || activo::text, ','
                                                order by empresa_id, modulo_id, proceso_id, subproceso_id)
                                from configuracion_procesos))");
    };
    const std::string antes = foto();
    // The calls must also return without an error, because calls.result() is used here and not
    // calls.error().
    for (const char* ignorado : {"jxinv", "JxInv", "JXAPL", "JXCON", "NADA", ""}) inicializar(1, ignorado);
    EXPECT_EQ(foto(), antes);
    // The 16 transitions written by JXINV and the five inserted at the start make 21.
    EXPECT_EQ(count("select count(*) from configuracion_procesos where empresa_id = 1"), 21);

    // The block deletes the transitions of its four modules for company 1 and writes none in their
    // place, so their count drops from four to zero.
    inicializar(1, "ZFCXC");
    EXPECT_EQ(count("select count(*) from configuracion_procesos where empresa_id = 1 and modulo_id in "
                    "('FCC','MCC','TRA','VIG')"), 0)
        << "the block leaves the company without transitions of its modules";
    EXPECT_EQ(count("select count(*) from configuracion_procesos where empresa_id = 2 and modulo_id = 'FCC'"), 1);
    EXPECT_EQ(count("select count(*) from configuracion_procesos where empresa_id = 1 and modulo_id = 'LIQ'"), 1);
    // XCX is registered under ZFCXC and yet stays: this block keeps no module rows of its own and
    // does not clear those found under its id, as JXINV does with INO.
    EXPECT_EQ(count("select count(*) from modulos_procesos where modulo_id = 'XCX'"), 1);
}

TEST_F(InicializarModulosTest, AFailingStatementLeavesTheOldRows) {
    inicializar(1, "JXINV");
    // A successful run would write the seeded description again, so finding MIA at the end proves
    // that the old row itself survived and not an equal copy.
    test::sql().exec("update estatus set descripcion = 'MIA' where modulo_id = 'INA' and estatus_id = 'CAP'");
    test::sql().exec(R"(
        create function prueba_rechaza() returns trigger language plpgsql as $$
        begin raise exception 'sin espacio'; end $$)");
    // Without FOR EACH ROW the trigger fires once for each INSERT statement, before any row is
    // stored. The run therefore breaks partway, after other statements have already changed
    // tables.
    test::sql().exec("create trigger prueba_rechaza before insert on subprocesos execute function prueba_rechaza()");
    EXPECT_EQ(calls.error("TdmProcesos.InicializarModulos", {1, "JXINV"}),
              "Error en TdmProcesos.InicializarModulos. sin espacio");
    // These are the counts of a complete JXINV run, so the old transitions, processes and
    // subprocesses are back after the failure.
    EXPECT_EQ(counts("JXINV", "'INA','INC'", 1), (std::vector<int64_t>{2, 7, 16, 11, 16}));
    EXPECT_EQ(test::sql().value<std::string>(
                  "select descripcion from estatus where modulo_id = 'INA' and estatus_id = 'CAP'"),
              "MIA");
}

}  // namespace
}  // namespace zf
