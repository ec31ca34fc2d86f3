/*
 * Runs the remote methods of TdmSTiposCartera against real tables: adding a type, saving
 * configuration rows and looking for a taken description. Each test seeds rows by direct SQL,
 * calls a method by its name with JSON parameters, then checks the reply, the error text or the
 * stored rows. Counts are taken over whole tables, so a test needs those tables to start empty.
 */
#include "links.h"
#include "fixtures.h"

namespace zf {
namespace {

class STiposCarteraTest : public ::testing::Test {
protected:
    // The user is linked to company 1 alone, which is what makes a type of company 2 the forbidden
    // row in AFailingLastRowChangesNothing.
    void SetUp() override { calls.loginAs(1); test::linkCompanies(1, {1}); }
    // Inserts straight into the table, so it can also create types of companies the session may
    // not touch. It returns the key the database generated, since tests can't know it beforehand.
    int tipo(int empresa, int clave, const std::string& descripcion) {
        return test::sql().value<int>(R"(insert into tipos_cartera (empresa_id, clave, descripcion, estatus)
                                         values ($1, $2, $3, 'AC') returning tipo_cartera_id)",
                                      empresa, clave, descripcion);
    }
    Json config(const std::vector<std::vector<Json>>& rows) {
        return test::datasetJson({"tipo_cartera_id", "empresa_id", "tipo"}, rows);
    }
    // The coalesce turns a null tipo into visible text, so a comparison tells it apart from an
    // empty string.
    std::string tipoDe(int id) {
        return test::sql().value<std::string>(
            "select coalesce(tipo, '<null>') from tipos_cartera_config where tipo_cartera_id = $1", id);
    }
    test::Calls calls;
};

TEST_F(STiposCarteraTest, InsertaTipoCarteraInsertsTheCurrentRowOnly) {
    // The first row sends clave as the text "4" and it must be stored as the number 4. The second
    // row is valid too, so a row count of 1 shows that it was left out on purpose and not because
    // it failed.
    Json ds = test::datasetJson({"clave", "descripcion", "estatus", "empresa_id", "cuenta_contable"},
                                {{"4", "CREDITO", "AC", 1, "1105-01"}, {5, "OTRO", "AC", 1, nullptr}});
    Json r = calls.reply("TdmSTiposCartera.InsertaTipoCartera", {ds});
    ASSERT_TRUE(r.contains("result")) << r.dump();
    EXPECT_EQ(r["closeSession"], true);
    auto rows = test::sql().query(
        "select clave, descripcion, estatus, empresa_id, cuenta_contable, tipo_cartera_id from tipos_cartera");
    ASSERT_EQ(rows.rowCount(), 1u);
    EXPECT_EQ(rows.get<int>(0, 0), 4);
    EXPECT_EQ(rows.get<std::string>(0, 1), "CREDITO");
    EXPECT_EQ(rows.get<std::string>(0, 4), "1105-01");
    EXPECT_GT(rows.get<int>(0, 5), 0) << "the key comes from the database";

    // Without rows there is no current row to insert. The "x" case fails on a clave that is no
    // number, and only the start of its message is compared. The final count of 1 shows that
    // neither call left a row behind.
    EXPECT_EQ(calls.error("TdmSTiposCartera.InsertaTipoCartera", {test::datasetJson({"clave"}, {})}),
              "Error en TdmSTiposCartera.InsertaTipoCartera. El conjunto de datos no tiene un renglón actual");
    EXPECT_EQ(calls.error("TdmSTiposCartera.InsertaTipoCartera", {test::datasetJson({"clave"}, {{"x"}})})
                  .rfind("Error en TdmSTiposCartera.InsertaTipoCartera. ", 0),
              0u);
    EXPECT_EQ(test::count("select count(*) from tipos_cartera"), 1);
}

TEST_F(STiposCarteraTest, GuardaConfiguracionUpdatesOrInsertsTheTypesRow) {
    // One type already has a configuration row and the other has none, so a single call takes both
    // the update and the insert path. A total of 2 shows that the update added no second row.
    int configurado = tipo(1, 1, "CREDITO"), nuevo = tipo(1, 2, "DEBITO");
    test::sql().exec("insert into tipos_cartera_config (tipo_cartera_id, empresa_id, tipo) values ($1, 1, 'A')", configurado);
    Json r = calls.reply("TdmSTiposCartera.GuardaConfiguracionTiposCartera",
                         {config({{configurado, 1, "B"}, {nuevo, 1, "C"}})});
    ASSERT_TRUE(r.contains("result")) << r.dump();
    EXPECT_EQ(tipoDe(configurado), "B");
    EXPECT_EQ(tipoDe(nuevo), "C");
    EXPECT_EQ(test::count("select count(*) from tipos_cartera_config"), 2);

    auto t = test::table(calls.result("TdmSTiposCartera.obtenerTiposCarteraConfig", {1})[0]);
    EXPECT_EQ(test::columna(t, "tipo"), (std::vector<std::string>{"B", "C"}));
    EXPECT_EQ(test::columna(t, "descripcion"), (std::vector<std::string>{"CREDITO", "DEBITO"}));
    EXPECT_EQ(test::columna(t, "clave"), (std::vector<std::string>{"1", "2"}));
}

TEST_F(STiposCarteraTest, AFailingLastRowChangesNothing) {
    // The bad row comes last, after two good ones. If rows were saved one by one, configurado
    // would read "B" and nuevo would have a row; finding "A" and a count of 1 proves that the call
    // is all or nothing.
    int configurado = tipo(1, 1, "CREDITO"), nuevo = tipo(1, 2, "DEBITO"), ajeno = tipo(2, 1, "AJENO");
    test::sql().exec("insert into tipos_cartera_config (tipo_cartera_id, empresa_id, tipo) values ($1, 1, 'A')", configurado);
    std::string prefix = "Error en TdmSTiposCartera.GuardaConfiguracionTiposCartera. ";
    // The row claims company 1, but its type belongs to company 2. The error names company 2, so
    // the access check goes by the company stored with the type.
    std::string e = calls.error("TdmSTiposCartera.GuardaConfiguracionTiposCartera",
                                {config({{configurado, 1, "B"}, {nuevo, 1, "C"}, {ajeno, 1, "D"}})});
    EXPECT_EQ(e, prefix + "El usuario de la sesión no tiene acceso a la empresa 2.");
    // Ajeno holds the newest key, so a key 1000 higher matches no type.
    const int ninguno = ajeno + 1000;
    e = calls.error("TdmSTiposCartera.GuardaConfiguracionTiposCartera",
                    {config({{configurado, 1, "B"}, {nuevo, 1, "C"}, {ninguno, 1, "D"}})});
    EXPECT_EQ(e, prefix + "El tipo de cartera " + std::to_string(ninguno) + " no existe en la empresa 1");

    e = calls.error("TdmSTiposCartera.GuardaConfiguracionTiposCartera",
                    {config({{configurado, 1, "B"}, {nuevo, 1, std::string(40, 'X')}})});
    EXPECT_EQ(e.rfind(prefix, 0), 0u) << e;
    EXPECT_EQ(tipoDe(configurado), "A");
    EXPECT_EQ(test::count("select count(*) from tipos_cartera_config"), 1);
}

TEST_F(STiposCarteraTest, ExisteTipoCarteraDescripcionIsExactAndLeavesTheTypeItselfOut) {
    int id = tipo(1, 1, "CREDITO");
    tipo(2, 1, "DEBITO");
    // The id names a type to leave out of the search. With id, "CREDITO" is found only in that
    // same type, hence false; 0, -1 and id + 1 leave out no "CREDITO" row of company 1, hence
    // true. "DEBITO" exists only in company 2 and "credito" differs in case.
    struct Case {
        int tipoCarteraId;
        const char* descripcion;
        bool existe;
    } cases[] = {{0, "CREDITO", true}, {-1, "CREDITO", true}, {id, "CREDITO", false}, {id + 1, "CREDITO", true},
                 {0, "credito", false}, {0, "DEBITO", false}};
    for (const auto& c : cases)
        EXPECT_EQ(calls.result("TdmSTiposCartera.ExisteTipoCarteraDescripcion", {1, c.tipoCarteraId, c.descripcion}),
                  Json::array({c.existe}))
            << c.tipoCarteraId << " " << c.descripcion;
}

}  // namespace
}  // namespace zf
