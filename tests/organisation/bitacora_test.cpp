/*
 * Checks the movement history in bitacora and the server log in logs.log_server. Rows are written
 * by calling TdmProcesos by name, or by registraBitacora on a connection the test holds, and come
 * back through the reader methods or direct SQL. The fixture supplies the session, its links to
 * companies 1 and 2, and the user and status rows from which the reader takes names and
 * descriptions.
 */
#include "organisation/bitacora.h"
#include "organisation/procesos.h"
#include "links.h"
#include "testing.h"

namespace zf {
namespace {

class BitacoraTest : public ::testing::Test {
protected:
    void SetUp() override {
        calls.loginAs(1);
        test::linkWithBranches(1, {1, 2});
        // User 9 signs the movements in these tests, and the reader shows this name beside them.
        test::sql().exec("insert into usuarios (usuario_id, clave, nombre) values (9, 'ANA', 'Ana Pérez')");
        // Only CAP gets a description. AU1 has none on purpose: its movement must still be listed.
        test::sql().exec("insert into estatus (modulo_id, estatus_id, descripcion) values ('INA', 'CAP', 'CAPTURADA')");
    }
    test::Calls calls;
};

TEST_F(BitacoraTest, WriterAndReaderShowTheHistoryNewestFirst) {
    calls.result("TdmProcesos.RegistraBitacora", {1, 9, 100, "INA", "", "CAP", ""});
    calls.result("TdmProcesos.RegistraBitacora", {1, 9, 100, "INA", "CAP", "AU1", "autorizada"});
    // This row differs from the first two in document and the next one in company. The reader must
    // leave both out, so two rows remain.
    calls.result("TdmProcesos.RegistraBitacora", {1, 9, 101, "INA", "", "CAP", ""});
    calls.result("TdmProcesos.RegistraBitacora", {2, 9, 100, "INA", "", "CAP", ""});
    // Both within one second: the key decides.
    test::sql().exec("update bitacora set fechasis = date_trunc('second', localtimestamp)");

    auto t = test::table(calls.result("TdmProcesos.obtenerBitacora", {1, 100, "INA"})[0]);
    ASSERT_EQ(t->rowCount(), 2u);
    EXPECT_EQ(t->cell(0, "estatus_actual").asString(), "AU1");
    EXPECT_EQ(t->cell(0, "observaciones").asString(), "autorizada");
    EXPECT_GT(t->cell(0, "movimiento_id").asInt64(), t->cell(1, "movimiento_id").asInt64());
    // An empty previous status is stored as empty text, not null. No status row matches it, so its
    // description is null.
    EXPECT_EQ(t->cell(1, "estatus_anterior").asString(), "");
    EXPECT_TRUE(t->cell(1, "estatus_anterior_descripcion").isNull());
    EXPECT_EQ(t->cell(1, "estatus_actual_descripcion").asString(), "CAPTURADA");
    EXPECT_EQ(t->cell(1, "nombre").asString(), "Ana Pérez");
    // RegistraBitacora takes neither a branch nor a movement date, so both columns stay null.
    EXPECT_TRUE(t->cell(1, "sucursal_id").isNull());
    EXPECT_TRUE(t->cell(1, "fecha_movimiento").isNull());
    // A document without movements gives an empty dataset, not an error.
    EXPECT_EQ(test::table(calls.result("TdmProcesos.obtenerBitacora", {1, 102, "INA"})[0])->rowCount(), 0u);
}

TEST_F(BitacoraTest, BranchWriterStampsTheDateAlone) {
    // The branch comes fourth, after the document. The next two rows, one for branch 8 and one
    // without a branch, must not show up when branch 7 is read.
    calls.result("TdmProcesos.RegistraBitacoraXSucursal", {1, 9, 100, 7, "VGF", "", "INS", "alta"});
    calls.result("TdmProcesos.RegistraBitacoraXSucursal", {1, 9, 100, 8, "VGF", "", "UPD", ""});
    calls.result("TdmProcesos.RegistraBitacora", {1, 9, 100, "VGF", "", "DEL", ""});
    auto t = test::table(calls.result("TdmProcesos.obtenerBitacoraXSucursal", {1, 100, 7, "VGF"})[0]);
    ASSERT_EQ(t->rowCount(), 1u);
    EXPECT_EQ(t->cell(0, "sucursal_id").asInt(), 7);
    // A value equals its own date at midnight only when it carries no time of day.
    EXPECT_EQ(t->cell(0, "fechasis").asDateTime(), DateTime::fromDate(t->cell(0, "fechasis").asDateTime().date()));
    EXPECT_EQ(test::sql().value<bool>("select fechasis = current_date from bitacora where sucursal_id = 7"), true);
    // Being later than current_date requires a time of day, so this separates the plain writer
    // from the branch writer.
    EXPECT_EQ(test::sql().value<bool>(
                  "select fechasis > current_date and fechasis <= localtimestamp from bitacora where estatus_actual = 'DEL'"),
              true)
        << "the reference writer keeps the time";
}

TEST_F(BitacoraTest, KeysBeyondThirtyTwoBitsAreKept) {
    // After setval the sequence hands out the following number, 3000000001, which is above the
    // signed 32-bit limit of 2147483647.
    test::sql().exec("select setval('bitacora_movimiento_id_seq', 3000000000)");
    calls.result("TdmProcesos.RegistraBitacora", {1, 9, 100, "INA", "", "CAP", ""});
    auto t = test::table(calls.result("TdmProcesos.obtenerBitacora", {1, 100, "INA"})[0]);
    ASSERT_EQ(t->rowCount(), 1u);
    // The declared column type matters as well as the value, because a client reads the key by its
    // type.
    EXPECT_EQ(t->column(t->columnIndex("movimiento_id")).kind, FieldKind::LargeInt);
    EXPECT_EQ(t->cell(0, "movimiento_id").asInt64(), 3000000001LL);
}

TEST_F(BitacoraTest, WriterJoinsTheCallersTransactionWhileTheModuleCommitsOnItsOwn) {
    // A connection of its own keeps this transaction apart from the module's work and from
    // test::sql().
    db::Connection c(test::pool());
    {
        // Never committed, so leaving the block undoes document 5.
        db::Transaction tx(c);
        int64_t id = organisation::registraBitacora(
            c, {.empresa = 1, .usuario = 9, .documento = 5, .modulo = "INA", .estatusActual = "CAP",
                .fechaMovimiento = DateTime::parse("2026-03-04T05:06:07")});
        EXPECT_GT(id, 0);
        // Read through c, since other connections can't see the row before a commit.
        EXPECT_EQ(c.value<std::string>("select fecha_movimiento::text from bitacora where movimiento_id = $1", id),
                  "2026-03-04 05:06:07");

        // The module gets a separate context on the same pool, so its write of document 6 is
        // committed while tx is still open.
        rpc::CallContext ctx(test::pool(), test::settings(), std::make_shared<rpc::Session>());
        rpc::ServerModule(ctx).create<organisation::TdmProcesos>()->RegistraBitacora(1, 9, 6, "INA", "", "CAP", "");
    }  // rolled back
    // Document 5 would appear in the list if the rollback had missed it, and the result would be
    // null if the module had not committed.
    EXPECT_EQ(test::sql().value<std::string>("select string_agg(documento_id::text, ',') from bitacora"), "6");
}

TEST_F(BitacoraTest, ServerLogIsWrittenOnlyWhenTheSwitchIsExactlyS) {
    struct Case { const char* setup; int64_t rows; };
    // Each case makes two log calls, so the count is 0 or 2. No row, 'N', lower case and null
    // leave the log off. An 'S' in a company row turns it on, and an 'N' for company 1 does not
    // override the general 'S'.
    const Case cases[] = {
        {"", 0},
        {"insert into parametros (empresa_id, clave, tipo, valor) values (null, 'GNLOG', 'A', 'N')", 0},
        {"insert into parametros (empresa_id, clave, tipo, valor) values (null, 'GNLOG', 'A', 's')", 0},
        {"insert into parametros (empresa_id, clave, tipo, valor) values (null, 'GNLOG', 'A', null)", 0},
        {"insert into parametros (empresa_id, clave, tipo, valor) values (1, 'GNLOG', 'A', 'S')", 2},
        {"insert into parametros (empresa_id, clave, tipo, valor) values (null, 'GNLOG', 'A', 'S'), "
         "(1, 'GNLOG', 'A', 'N')", 2},
    };
    // Both tables are emptied on each pass, so the count belongs to the current case alone.
    for (const auto& c : cases) {
        test::sql().exec("delete from parametros");
        test::sql().exec("delete from logs.log_server");
        if (*c.setup) test::sql().exec(c.setup);
        calls.result("TdmProcesos.RegistraLogServer", {"Inicia", "TdmProcesos.RegistraBitacora", "", 9});
        calls.result("TdmProcesos.RegistraLogServer", {"Excepción", "TdmProcesos.RegistraBitacora", "falló", 9});
        EXPECT_EQ(test::sql().value<int64_t>("select count(*) from logs.log_server"), c.rows) << c.setup;
    }
    // Reads what the last case left behind, so that case has to be one that writes. Row 1 is its
    // second call.
    auto r = test::sql().query("select * from logs.log_server order by log_server_id");
    EXPECT_EQ(r.get<std::string>(1, "estatus"), "Excepción");
    EXPECT_EQ(r.get<std::string>(1, "proceso"), "TdmProcesos.RegistraBitacora");
    EXPECT_EQ(r.get<std::string>(1, "mensaje"), "falló");
    EXPECT_EQ(r.get<int>(1, "usuario_id"), 9);
    EXPECT_FALSE(r.isNull(1, r.columnIndex("fechra")));
}

}  // namespace
}  // namespace zf
