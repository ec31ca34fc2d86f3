/*
 * Runs the TdmPreciosVigencias calls against a test database and checks both their answers and the
 * rows left in emb_vigencias and bitacora. Most tests put periods in place with direct SQL, send a
 * call through test::Calls, then read the tables back as one concatenated string, so a wrong
 * value, order or row count shows in a single comparison. The fixture logs in as the superuser
 * before each test, and the listing test switches to the second user to check branch and session
 * limits. Keys come from the database, so expected texts are built from the returned ids.
 */
#include "links.h"
#include "../catalogs/fixtures.h"

namespace zf {
namespace {

using test::count;

// Fixes the order of the values that fila() builds: both have 14 entries, matched by position, so
// a column added or moved here needs the same change there.
const std::vector<std::string> kColumnas = {"costo_id", "proveedor_id", "producto_id", "empresa_id", "sucursal_id",
                                            "fecha_inicial", "fecha_final", "costo_siva", "ieps", "flete", "costo",
                                            "iva", "monto_iva", "estatus"};

// Companies 1 (branches 10, 11) and 2 (branch 20); SUPERUSER (1), ANA (2) linked to company 1 and
// branch 10 for "ZF"; supplier 5, product 7.
class PreciosVigenciasTest : public ::testing::Test {
protected:
    // The login comes last, once user 1 exists. Tests start with the superuser's session and must
    // switch it themselves to see what a restricted user gets.
    void SetUp() override {
        test::empresa(1);
        test::empresa(2);
        test::sucursal(10, 1, 10);
        test::sucursal(11, 1, 11);
        test::sucursal(20, 2, 20);
        test::usuario(1, "SUPERUSER");
        test::usuario(2, "ANA");
        // User 2 is linked under 'ZF' only, which is why the listing test finds nothing when it
        // asks with "OV".
        test::sql().exec("insert into usuarios_empresas values (2, 1, 'ZF')");
        test::sql().exec("insert into usuarios_sucursales values (2, 1, 10, 'ZF')");
        calls.loginAs(1, "SUPERUSER");
    }

    // Inserts straight into the table, so no bitacora entry arises and log counts in the tests
    // reflect only the calls made. The amounts agree with each other: 16 % of 20000 is 3200, and
    // 20000 + 3200 gives 23200. Freight and ieps are not part of that sum.
    static int vigencia(int empresa, int sucursal, const std::string& inicio, const std::string& fin,
                        const std::string& estatus = "AC", int producto = 7) {
        // The product is $6 although it stands third in the values list, because it is the last
        // argument passed; $5 is the status.
        return test::sql().value<int>(R"(
            insert into emb_vigencias (empresa_id, sucursal_id, producto_id, proveedor_id, fecha_inicial, fecha_final,
                                       costo_siva, ieps, flete, costo, iva, monto_iva, estatus)
            values ($1, $2, $6, 5, $3::date, $4::date, 20000, 5, 300, 23200, 16, 3200, $5)
            returning costo_id)",
                                      empresa, sucursal, inicio, fin, estatus, producto);
    }
    // Builds one dataset row with supplier 5, product 7 and branch 10 fixed. A null id marks a row
    // that has no key yet.
    static std::vector<Json> fila(Json id, int empresa, const std::string& inicio, const std::string& fin,
                                  const std::string& costo = "20000", const std::string& estatus = "AC") {
        return {id, 5, 7, empresa, 10, inicio, fin, costo, "5", "300", "23200", "16", "3200", estatus};
    }
    static std::string q(const std::string& sql) { return test::sql().value<std::string>(sql); }

    test::Calls calls;
};

TEST_F(PreciosVigenciasTest, GuardarVigenciaInsertsTheRowsWithoutAKeyAndLogsForARealUser) {
    int existente = vigencia(1, 10, "2026-01-01", "2026-01-31");
    // The middle row carries the key of a stored period but other dates and a cost of 1. If the
    // call inserted or updated it, the year 2000 or the cost 1 would appear in the string compared
    // below.
    Json ds = test::datasetJson(kColumnas, {fila(nullptr, 1, "2026-02-01", "2026-02-28", "20000.1234567"),
                                            fila(existente, 1, "2000-01-01", "2000-01-02", "1"),
                                            fila(nullptr, 1, "2026-03-01", "2026-03-31")});
    calls.result("TdmPreciosVigencias.guardarVigencia", {ds, 1, 9, 5, "", "AC", "VPE"});
    // The seven decimals show the scale of the stored column: 20000.1234567 survives unrounded and
    // 20000 comes back padded with zeros.
    EXPECT_EQ(q("select string_agg(fecha_inicial || ':' || costo_siva, ',' order by fecha_inicial) from emb_vigencias"),
              "2026-01-01:20000.0000000,2026-02-01:20000.1234567,2026-03-01:20000.0000000");
    EXPECT_EQ(count("select count(distinct costo_id) from emb_vigencias"), 3);
    // There is no order by in this aggregate, which does no harm because both entries are expected
    // to be identical. The empty text before '>' is the earlier status passed to the call, and 9
    // is its user argument.
    EXPECT_EQ(q(R"(select string_agg(modulo_id || '[' || estatus_anterior || '>' || estatus_actual || ']' || usuario_id
                   || (fechasis = current_date)::text, ',') from bitacora)"),
              "VPE[>AC]9true,VPE[>AC]9true");
    // The join finds a period for both entries only if the log holds the newly generated keys as
    // documento_id.
    EXPECT_EQ(count("select count(*) from bitacora b join emb_vigencias v on v.costo_id = b.documento_id"), 2);

    calls.result("TdmPreciosVigencias.guardarVigencia",
                 {test::datasetJson(kColumnas, {fila(nullptr, 1, "2026-04-01", "2026-04-30")}), 1, 0, 5, "", "AC", "VPE"});
    EXPECT_EQ(count("select count(*) from emb_vigencias"), 4);
    EXPECT_EQ(count("select count(*) from bitacora"), 2) << "user 0 writes no log";

    // The first row is valid and the second has an unreadable date, so the count below stays at 4
    // only if the first insert is undone too. Only the start of the message is compared, as rfind
    // with position 0 returns 0 just for a matching prefix.
    EXPECT_EQ(calls.error("TdmPreciosVigencias.guardarVigencia",
                          {test::datasetJson(kColumnas, {fila(nullptr, 1, "2026-05-01", "2026-05-31"),
                                                         fila(nullptr, 1, "no es fecha", "2026-05-31")}),
                           1, 9, 5, "", "AC", "VPE"})
                  .rfind("TdmPreciosVigencias.guardarVigencia. ", 0),
              0u);
    EXPECT_EQ(count("select count(*) from emb_vigencias"), 4) << "nothing of a failed call stays";
}

TEST_F(PreciosVigenciasTest, ActualizarVigenciaWritesOnlyARowOfTheCompanyAndKeepsItThere) {
    int propia = vigencia(1, 10, "2026-01-01", "2026-01-31");
    int ajena = vigencia(2, 20, "2026-01-01", "2026-01-31");
    // Takes the company inside the row and the company argument separately, so that a test can
    // make the two disagree.
    auto actualiza = [&](Json id, int empresaFila, int empresa, int usuario = 9) {
        return Json::array({test::datasetJson(kColumnas, {fila(id, empresaFila, "2026-01-05", "2026-02-05", "21000", "BA")}),
                            empresa, usuario, 5, "AC", "BA", "VPE"});
    };
    calls.result("TdmPreciosVigencias.actualizarVigencia", actualiza(propia, 1, 1));
    EXPECT_EQ(q("select fecha_inicial || ' ' || fecha_final || ' ' || costo_siva || ' ' || estatus from emb_vigencias where costo_id = " +
                std::to_string(propia)),
              "2026-01-05 2026-02-05 21000.0000000 BA");
    // One entry is expected: module, key, then the old and new status passed as arguments, AC and
    // BA.
    EXPECT_EQ(q("select modulo_id || documento_id || estatus_anterior || estatus_actual from bitacora"),
              "VPE" + std::to_string(propia) + "ACBA");

    // Casting whole rows to text makes the later comparison notice a change in any column of
    // either period.
    const std::string antes = q("select string_agg(v::text, ',' order by costo_id) from emb_vigencias v");
    // Row and argument both say company 1, but the stored period belongs to company 2, so the
    // stored company decides.
    EXPECT_EQ(calls.error("TdmPreciosVigencias.actualizarVigencia", actualiza(ajena, 1, 1)),
              "TdmPreciosVigencias.actualizarVigencia. La vigencia " + std::to_string(ajena) +
                  " no existe en la empresa 1.");
    // Here the key does belong to company 1, and the row's own company 2 is what gets refused.
    EXPECT_EQ(calls.error("TdmPreciosVigencias.actualizarVigencia", actualiza(propia, 2, 1)),
              "TdmPreciosVigencias.actualizarVigencia. La vigencia " + std::to_string(propia) +
                  " no se puede pasar a otra empresa.");
    EXPECT_EQ(q("select string_agg(v::text, ',' order by costo_id) from emb_vigencias v"), antes);
    EXPECT_EQ(count("select count(*) from bitacora"), 1);
}

TEST_F(PreciosVigenciasTest, ExisteVigenciaReportsAnyActivePeriodMeetingTheRange) {
    int guardada = vigencia(1, 10, "2026-03-01", "2026-03-10");
    vigencia(1, 10, "2026-04-01", "2026-04-30", "BA");
    vigencia(1, 11, "2026-05-01", "2026-05-30");
    struct Caso { const char* inicio; const char* fin; int actual; bool existe; };
    // Both ends of a period count as covered: against 1 to 10 March, a range starting on the 10th
    // meets it and one starting on the 11th does not. The fourth value is a key to leave out of
    // the search, so a period being edited does not clash with itself; 0 leaves out none.
    for (const Caso& c : std::vector<Caso>{{"2026-03-10", "2026-03-20", 0, true},   // shared end day
                                           {"2026-02-20", "2026-03-01", 0, true},   // shared first day
                                           {"2026-03-03", "2026-03-05", 0, true},   // enclosed by the stored period
                                           {"2026-02-01", "2026-03-31", 0, true},   // enclosing it
                                           {"2026-03-03", "2026-03-05", guardada, false},
                                           {"2026-03-11", "2026-03-20", 0, false},
                                           {"2026-04-05", "2026-04-06", 0, false},  // cancelled
                                           {"2026-05-05", "2026-05-06", 0, false}}) // another branch
        EXPECT_EQ(calls.result("TdmPreciosVigencias.ExisteVigencia",
                               {1, 10, 7, 5, std::string(c.inicio) + "T00:00:00", std::string(c.fin) + "T00:00:00", c.actual})[0],
                  c.existe)
            << c.inicio << " " << c.fin << " " << c.actual;
}

TEST_F(PreciosVigenciasTest, UltimaVigenciaAndCancelarVigencia) {
    // With no period stored, the answer is a table without rows, not an error.
    EXPECT_EQ(test::table(calls.result("TdmPreciosVigencias.UltimaVigencia", {1, 10, 7, 5})[0])->rowCount(), 0u);
    int enero = vigencia(1, 10, "2026-01-01", "2026-01-31");
    int febrero = vigencia(1, 10, "2026-02-01", "2026-02-28");
    vigencia(1, 10, "2026-03-01", "2026-03-31", "BA");
    Json ultima = calls.result("TdmPreciosVigencias.UltimaVigencia", {1, 10, 7, 5})[0];
    // Active periods come with the latest end first. The cancelled March one is absent although it
    // ends last.
    EXPECT_EQ(test::column(ultima, "fecha_final"), "2026-02-28,2026-01-31");
    EXPECT_EQ(test::columnNames(test::table(ultima)),
              (std::vector<std::string>{"fecha_final", "costo_siva", "flete", "ieps"}));

    // The fourth argument is the branch and must match the stored row as well as the key, as the
    // call with branch 11 shows.
    calls.result("TdmPreciosVigencias.cancelarVigencia", {febrero, 1, 9, 10, 5, 7, "VPE"});
    EXPECT_EQ(test::column(calls.result("TdmPreciosVigencias.UltimaVigencia", {1, 10, 7, 5})[0], "fecha_final"),
              "2026-01-31");
    calls.result("TdmPreciosVigencias.cancelarVigencia", {enero, 1, 9, 11, 5, 7, "VPE"});  // another branch: no row
    EXPECT_EQ(q("select estatus from emb_vigencias where costo_id = " + std::to_string(enero)), "AC");
    calls.result("TdmPreciosVigencias.cancelarVigencia", {febrero, 1, 9, 10, 5, 7, "VPE"});  // already cancelled
    // Three calls leave three entries, though only the first changed a row. The branch logged is
    // the argument, so January appears with 11 while its row is in branch 10.
    EXPECT_EQ(q(R"(select string_agg(documento_id || ':' || sucursal_id || estatus_anterior || estatus_actual, ','
                   order by movimiento_id) from bitacora)"),
              std::to_string(febrero) + ":10ACBA," + std::to_string(enero) + ":11ACBA," + std::to_string(febrero) +
                  ":10ACBA");
}

TEST_F(PreciosVigenciasTest, ObtenerPreciosVigenciasListsWhatTheUserSeesAndMarksEachGroupsLastPeriod) {
    int enero = vigencia(1, 10, "2026-01-01", "2026-01-31");
    int febrero = vigencia(1, 10, "2026-02-01", "2026-02-28");
    vigencia(1, 10, "2026-06-01", "2026-06-30");  // outside the range, still the group's latest
    int otra = vigencia(1, 11, "2026-01-10", "2026-03-31");
    int ajena = vigencia(2, 20, "2026-01-15", "2026-01-20");
    vigencia(1, 10, "2026-02-10", "2026-02-12", "BA");
    vigencia(1, 10, "2026-02-10", "2026-02-12", "AC", 8);
    auto lista = [&](int usuario, const char* app = "ZF") {
        return calls.result("TdmPreciosVigencias.obtenerPreciosVigencias",
                            {5, 7, usuario, "2026-01-20T00:00:00", "2026-02-05T00:00:00", app})[0];
    };
    Json todas = lista(1);
    // The order follows the start date from newest to oldest: 1 February, 15, 10 and 1 January.
    // The period of company 2 is included because it ends on 20 January, the first day asked for.
    EXPECT_EQ(test::column(todas, "costo_id"), std::to_string(febrero) + "," + std::to_string(ajena) + "," +
                                                   std::to_string(otra) + "," + std::to_string(enero));
    auto t = test::table(todas);
    for (size_t i = 0; i < t->rowCount(); ++i) {
        int id = t->cell(i, "costo_id").asInt();
        // January and February share a group whose latest period is June, so ultfec is null for
        // them. The periods of branch 11 and of company 2 are alone in their groups and keep a
        // value.
        EXPECT_EQ(t->cell(i, "ultfec").isNull(), id == febrero || id == enero) << id;
        if (id == febrero) {
            EXPECT_EQ(t->cell(i, "ultima_fecha").asString(), "2026-06-30");
        }
    }

    calls.loginAsStored(2);
    test::linkCompanies(2, {1});
    // User 2 loses the periods of branch 11 and of company 2.
    EXPECT_EQ(test::column(lista(2), "costo_id"), std::to_string(febrero) + "," + std::to_string(enero));
    EXPECT_EQ(test::column(lista(2, "OV"), "costo_id"), "");
    // The user argument is 1 while the session now belongs to user 2, so the call is refused, not
    // answered with that user's rows.
    EXPECT_EQ(calls.error("TdmPreciosVigencias.obtenerPreciosVigencias",
                          {5, 7, 1, "2026-01-20T00:00:00", "2026-02-05T00:00:00", "ZF"}),
              "Error en TdmPreciosVigencias.obtenerPreciosVigencias. El usuario indicado no es el usuario de la sesión.");
}

TEST_F(PreciosVigenciasTest, TheEditProviderReadsOneRowByKey) {
    int id = vigencia(1, 10, "2026-01-01", "2026-01-31");
    // The provider is addressed by name and takes its key as a named parameter.
    auto t = test::table(calls.result("TdmPreciosVigencias.AS_GetRecords", {"dspPreciosVigencias", {{"costo_id", id}}})[0]);
    ASSERT_EQ(t->rowCount(), 1u);
    EXPECT_EQ(t->cell(0, "costo").asString(), "23200.0000000");
}

}  // namespace
}  // namespace zf
