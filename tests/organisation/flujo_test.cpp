/*
 * Runs the document status step against a table created for the tests, so the row lookup, the
 * configured next status and the bitacora log are checked together. The fixture loads documents in
 * status CAP and two configured steps, and autoriza() builds the step that each test passes in or
 * alters. Refusals reach the tests in two ways: most arrive as exceptions, which error() turns
 * into text, while a status that does not fit the step comes back as a return value. The
 * concurrency test depends on its order: step, second step, wait, commit.
 */
#include <chrono>
#include <future>
#include <thread>

#include "datasets.h"
#include "organisation/flujo.h"
#include "testing.h"

namespace zf {
namespace {

using organisation::DocumentoFlujo;
using organisation::PasoFlujo;

// The refusal checks compare against mensajeCambio of this object, so the wording can change here
// without touching the tests.
const DocumentoFlujo kRequisicion{"prueba_requisiciones", "requisicion_id", "estatus",
                                  "El estatus de la requisición ha cambiado, porque fue procesado por otro usuario, "
                                  "no se puede ejecutar el proceso. Vuelva a ejecutar la consulta para ver los "
                                  "registros actualizados."};

class FlujoTest : public ::testing::Test {
protected:
    void SetUp() override {
        // SetUp runs before each test and the statement has no "if not exists", so the table must
        // be gone again when the next test starts.
        test::sql().exec(R"(create table prueba_requisiciones
                                (requisicion_id integer primary key, empresa_id integer, estatus varchar(3)))");
        test::sql().exec("insert into prueba_requisiciones select g, 1, 'CAP' from generate_series(1, 4) g");
        // Document 5 belongs to company 2 while autoriza() acts for company 1, which gives the
        // tests a row that exists but is out of reach.
        test::sql().exec("insert into prueba_requisiciones values (5, 2, 'CAP')");
        // For company 1, process AU1 leads from CAP to AU1 and is active. Process AU2 leads from
        // AU1 to AU2 but is inactive, so it must not supply a next status.
        test::sql().exec(R"(
            insert into configuracion_procesos
                   (empresa_id, modulo_id, proceso_id, subproceso_id, estatus_actual, estatus_siguiente, activo)
            values (1, 'INA', 'AU1', 'AUT', 'CAP', 'AU1', true), (1, 'INA', 'AU2', 'AUT', 'AU1', 'AU2', false))");
    }
    // Returns a new value on each call, so a test may change a field of its own copy. The user 9
    // and the date are looked for again in the log row.
    static PasoFlujo autoriza() {
        return {.empresa = 1, .modulo = "INA", .proceso = "AU1", .subproceso = "AUT", .usuario = 9,
                .fechaMovimiento = DateTime::parse("2026-05-06T00:00:00")};
    }
    std::string estatus(int id) {
        return test::sql().value<std::string>("select estatus from prueba_requisiciones where requisicion_id = $1", id);
    }
    int64_t bitacora() { return test::sql().value<int64_t>("select count(*) from bitacora"); }
    // Gives the text of the exception thrown by f, or an empty string if f returns normally. A
    // comparison with a refusal message therefore also fails when the call went through.
    std::string error(const std::function<void()>& f) {
        try {
            f();
        } catch (const std::exception& e) {
            return e.what();
        }
        return "";
    }
};

TEST_F(FlujoTest, StepMovesTheDocumentAndLogsIt) {
    db::Connection c(test::pool());
    // An empty return value means that the step was carried out.
    EXPECT_EQ(organisation::pasoFlujo(c, kRequisicion, autoriza(), 1, "CAP"), "");
    EXPECT_EQ(estatus(1), "AU1");
    auto r = test::sql().query("select * from bitacora");
    ASSERT_EQ(r.rowCount(), 1u);
    EXPECT_EQ(r.get<std::string>(0, "modulo_id"), "INA");
    EXPECT_EQ(r.get<int>(0, "documento_id"), 1);
    EXPECT_EQ(r.get<std::string>(0, "estatus_anterior"), "CAP");
    EXPECT_EQ(r.get<std::string>(0, "estatus_actual"), "AU1");
    EXPECT_EQ(r.get<int>(0, "usuario_id"), 9);
    EXPECT_EQ(r.get<std::string>(0, "observaciones"), "");
    // The logged date is the one carried by the step, not the time at which the test runs.
    EXPECT_EQ(r.get<DateTime>(0, "fecha_movimiento"), DateTime::parse("2026-05-06T00:00:00"));
}

TEST_F(FlujoTest, RefusalsChangeNothing) {
    db::Connection c(test::pool());
    // Document 2 is now one status ahead, so a client that still sends CAP holds an old reading.
    test::sql().exec("update prueba_requisiciones set estatus = 'AU1' where requisicion_id = 2");
    EXPECT_EQ(error([&] { organisation::pasoFlujo(c, kRequisicion, autoriza(), 2, "CAP"); }), kRequisicion.mensajeCambio)
        << "changed since the client read it";
    EXPECT_EQ(error([&] { organisation::pasoFlujo(c, kRequisicion, autoriza(), 99, "CAP"); }),
              kRequisicion.mensajeCambio)
        << "gone since the client read it";
    EXPECT_EQ(error([&] { organisation::pasoFlujo(c, kRequisicion, autoriza(), 5, "CAP"); }),
              kRequisicion.mensajeCambio)
        << "a document of another company is not found by its id";
    EXPECT_EQ(estatus(5), "CAP");

    // The status sent below, AU1, is the stored one, so the refusal can come only from the missing
    // active row for AU2.
    PasoFlujo inactivo = autoriza();
    inactivo.proceso = "AU2";
    EXPECT_EQ(error([&] { organisation::pasoFlujo(c, kRequisicion, inactivo, 2, "AU1"); }),
              organisation::kSinEstatusSiguiente);

    // The stored and sent status agree, but process AU1 starts from CAP. This refusal is returned,
    // not thrown, so error() is not used.
    EXPECT_EQ(organisation::pasoFlujo(c, kRequisicion, autoriza(), 2, "AU1"), organisation::kFlujoNoValido);
    EXPECT_EQ(estatus(2), "AU1");
    EXPECT_EQ(bitacora(), 0);
    // The refusals above all ran on this one connection, and none may leave a transaction open on
    // it.
    EXPECT_FALSE(c.inTransaction());
}

TEST_F(FlujoTest, TwoConcurrentStepsOnOneDocumentMoveItOnce) {
    db::Connection first(test::pool());
    // The test holds the transaction itself, so the effects and the row lock of the first step
    // last until tx.commit().
    db::Transaction tx(first);
    ASSERT_EQ(organisation::pasoFlujo(first, kRequisicion, autoriza(), 1, "CAP"), "");
    // The second user read the document as "CAP" too, and steps while the first has not committed.
    auto second = std::async(std::launch::async, [&] {
        db::Connection c(test::pool());
        return error([&] { organisation::pasoFlujo(c, kRequisicion, autoriza(), 1, "CAP"); });
    });
    // A timeout is the expected outcome: it shows that the second step is really blocked, and not
    // that the two calls merely ran one after the other.
    EXPECT_EQ(second.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout) << "waits for the lock";
    tx.commit();
    // Once the commit frees the row, the second step finds AU1 where it expected CAP, so it is
    // refused and adds no log row.
    EXPECT_EQ(second.get(), kRequisicion.mensajeCambio);
    EXPECT_EQ(estatus(1), "AU1");
    EXPECT_EQ(bitacora(), 1);
}

TEST_F(FlujoTest, BatchSkipsDocumentsThatChangedAndChecksTheFlowFirst) {
    db::Connection c(test::pool());
    test::sql().exec("update prueba_requisiciones set estatus = 'AU1' where requisicion_id = 2");
    // Of the five rows, 3 and 1 can move, 2 has changed, 5 is of company 2 and 4 is not selected.
    // Row 4 counts neither as processed nor as skipped.
    auto rows = test::table(test::datasetJson(
        {"requisicion_id", "empresa_id", "sucursal_id", "estatus", "seleccionado"},
        {{3, 1, 1, "CAP", "S"}, {2, 1, 1, "CAP", "S"}, {1, 1, 1, "CAP", "S"}, {4, 1, 1, "CAP", "N"},
         {5, 2, 1, "CAP", "S"}}));
    auto res = organisation::pasoFlujoLote(c, kRequisicion, autoriza(), *rows);
    EXPECT_FALSE(res.flujoNoValido);
    EXPECT_EQ(res.procesados, 2);
    EXPECT_EQ(res.omitidos, 2) << "the changed one and the one of another company";
    // Document 2 shows AU1 because of the update above, not the batch, which is why the log holds
    // two rows and not three.
    EXPECT_EQ(estatus(1) + estatus(2) + estatus(3) + estatus(4) + estatus(5), "AU1AU1AU1CAPCAP");
    EXPECT_EQ(bitacora(), 2);

    // Row 4 could move and comes first, but row 1 carries AU1, which the step does not accept. The
    // whole batch is refused before row 4 is touched.
    auto stale = test::table(test::datasetJson({"requisicion_id", "estatus", "seleccionado"},
                                               {{4, "CAP", "S"}, {1, "AU1", "S"}}));
    res = organisation::pasoFlujoLote(c, kRequisicion, autoriza(), *stale);
    EXPECT_TRUE(res.flujoNoValido);
    EXPECT_EQ(estatus(4), "CAP");
    EXPECT_EQ(bitacora(), 2);
}

}  // namespace
}  // namespace zf
