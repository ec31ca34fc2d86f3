// Card-terminal refunds: saving, relating their lines with transferred notes, the lists and the cancellation.
#include "db/connection.h"
#include "links.h"
#include "tpv_fixtures.h"

namespace zf {
namespace {

namespace cxc = test::cxc;
using test::Relacion;

// Refusals are compared as whole texts, so this prefix keeps its closing blank and the message
// follows it directly.
const std::string kPre = "TdmReembolsosTPV.GuardaRelacion. ";

// Fixture for the refund module. The helpers add the module's name to the method and go through
// the base fixture's `calls`. The notes n1 and n2 also come from the base, and the relation screen
// shows them at 800 and 400. The tests save refunds with nuevo(), tie notes to their lines with
// relaciona() and read the outcome back with relacionesDe().
class ReembolsosTPVTest : public test::TPVTest {
protected:
    // Takes the first element of the answer's array, which is the returned value for the methods
    // called here.
    Json result(const std::string& m, Json p) { return calls.result("TdmReembolsosTPV." + m, std::move(p))[0]; }
    std::string error(const std::string& m, Json p) { return calls.error("TdmReembolsosTPV." + m, std::move(p)); }
    int nuevo(const std::string& transaccion = "TX-1") {
        return test::reembolso(calls, transaccion, {{"700"}, {"550"}});
    }
    // Sends the whole relation set of one refund. A save replaces what was there, so rows left out
    // of `filas` lose their relation.
    void relaciona(int id, const std::vector<Relacion>& filas) {
        result("GuardaRelacion", {cxc::kCliente, id, test::tpv::kUsuario, test::relaciones(filas)});
    }
    // Gives the relations as "line:note:status" in the order they were written. There is no filter
    // on status, so dropped relations show too, as "BA". string_agg over no rows is null, and the
    // coalesce turns that into the empty text the tests compare with.
    std::string relacionesDe(int id) {
        return q("select coalesce(string_agg(renglon || ':' || documento_cxc_id || ':' || estatus, ',' "
                 "order by id_relacion), '') from tpv_reembolsos_rel where id = " + std::to_string(id));
    }
};

// Saves one header with three lines, then reads back the header, the lines and the log. The lines
// must share the header's key and be numbered 1 to 3 in the order sent.
TEST_F(ReembolsosTPVTest, SavingTakesOneKeyNumbersTheLinesAndLogsTheCapture) {
    // The coalesce covers an empty table, where max(id) is null.
    const int antes = test::sql().value<int32_t>("select coalesce(max(id), 0) from tpv_reembolsos");
    // The third line carries its own date and product while the first two take the helper's
    // defaults, so a value copied from one line to the next would show.
    result("GuardaReembolso", {test::cabeceraReembolso("TX-9", "1250.75"),
                               test::lineasReembolso({{"700"}, {"550.7"}, {"0.05", "2026-03-03T00:00:00", 3, "DIESEL"}}),
                               test::tpv::kUsuario});
    const int id = test::sql().value<int32_t>("select max(id) from tpv_reembolsos");
    EXPECT_GT(id, antes);
    EXPECT_EQ(test::count("select count(*) from tpv_reembolsos"), 1);
    // Amounts come back as text at the column's scale, so 550.7 is read as 550.7000 and 0.05 as
    // 0.0500.
    EXPECT_EQ(q("select string_agg(id || '/' || renglon || ':' || producto_descripcion || ':' || importe || ':' || "
                "fecha || ':' || litros, ',' order by renglon) from tpv_reembolsos_detalle"),
              std::to_string(id) + "/1:MAGNA:700.0000:2026-03-02:40.5000," + std::to_string(id) +
                  "/2:MAGNA:550.7000:2026-03-02:40.5000," + std::to_string(id) + "/3:DIESEL:0.0500:2026-03-03:40.5000");
    EXPECT_EQ(q("select estatus || ':' || transaccion || ':' || monto || ':' || comision || ':' || fecha "
                "from tpv_reembolsos"),
              "CAP:TX-9:1250.7500:12.5000:2026-03-05");
    // The previous status is not wrapped in coalesce, and a null would make the whole
    // concatenation null. A capture therefore has to log an empty text there, which shows as
    // nothing before the ">".
    EXPECT_EQ(q("select modulo_id || ':' || documento_id || ':' || estatus_anterior || '>' || estatus_actual || ':' || "
                "usuario_id || ':' || coalesce(observaciones, '') from bitacora where modulo_id = 'TPV'"),
              "TPV:" + std::to_string(id) + ":>CAP:5:");
}

// Follows one refund through captured, conciliated and cancelled, changing the status directly in
// the table, and checks what the lookups and the list say at each stage.
TEST_F(ReembolsosTPVTest, TransactionsStatusesAndTheRefundList) {
    const int id = nuevo("TX-1");
    EXPECT_TRUE(result("ExisteTransaccion", {"TX-1", cxc::kCliente}).get<bool>());
    // A transaction number counts as used for its own customer only; the same number under another
    // customer is reported as free.
    EXPECT_FALSE(result("ExisteTransaccion", {"TX-1", test::liq::kOtroCliente}).get<bool>());
    EXPECT_FALSE(result("ExisteTransaccion", {"TX-2", cxc::kCliente}).get<bool>());
    EXPECT_EQ(result("getEstatusActual", {1, id}), "CAP");
    // An unknown refund gives an empty status, not an error.
    EXPECT_EQ(result("getEstatusActual", {1, id + 100}), "");
    test::linkCompany(test::tpv::kUsuario, 2);  // another company the cashier reaches: the refund is not there
    EXPECT_EQ(result("getEstatusActual", {2, id}), "");

    auto lista = [&](int cliente) {
        return result("obtenerReembolsos", {1, cliente, "2026-03-01T10:00:00", "2026-03-05T00:00:00"});
    };
    // Customer 0 lists refunds without narrowing by customer, while the other customer's key
    // further down gives no row.
    Json ds = lista(0);
    EXPECT_EQ(test::column(ds, "id"), std::to_string(id));
    // The name keeps its two trailing blanks, since the comparison is exact.
    EXPECT_EQ(test::column(ds, "cliente_descripcion"), "GASOLINERA  ");
    EXPECT_EQ(test::column(ds, "estatus_descripcion"), "CAPTURADO");
    EXPECT_EQ(test::column(ds, "clave"), "100");
    EXPECT_EQ(test::column(ds, "relacion_total"), "False");
    EXPECT_EQ(test::column(lista(test::liq::kOtroCliente), "id"), "");

    // Every line related: total while captured, never once conciliated.
    relaciona(id, {{id, 1, n1}, {id, 2, n2}});
    EXPECT_EQ(test::column(lista(cxc::kCliente), "relacion_total"), "True");
    // No where clause is needed because this test saves a single refund.
    test::sql().exec("update tpv_reembolsos set estatus = 'CON'");
    EXPECT_EQ(test::column(lista(cxc::kCliente), "relacion_total"), "False");
    EXPECT_EQ(test::column(lista(cxc::kCliente), "estatus_descripcion"), "CONCILIADO");

    test::sql().exec("update tpv_reembolsos set estatus = 'CAN'");
    // Cancelling frees the transaction number: the lookup that found it for this customer at the
    // start no longer does.
    EXPECT_FALSE(result("ExisteTransaccion", {"TX-1", cxc::kCliente}).get<bool>());
}

// The relation screen: free lines, candidate notes, active relations, in that order.
TEST_F(ReembolsosTPVTest, TheRelationScreenListsFreeLinesCandidatesAndRelations) {
    const int id = nuevo();
    const int otro = nuevo("TX-2");
    const int n3 = test::notaTraspasada(3, "300");
    const int ajustada = test::notaTraspasada(4, "200");
    // An adjusted note is still a candidate while it is the current document; the next note
    // differs from it only in `docto_actual`, and that keeps it out.
    test::sql().exec("update documentos_cxc set estatus = 'AJU' where documento_cxc_id = $1", ajustada);
    const int cambiada = test::notaTraspasada(5, "100");
    test::sql().exec("update documentos_cxc set estatus = 'AJU', docto_actual = 'N' where documento_cxc_id = $1",
                     cambiada);
    const int excluida = test::notaTraspasada(6, "100");
    test::sql().exec("update documentos_cxc set excluir_relacion_tpv = 'S' where documento_cxc_id = $1", excluida);
    const int aceite = test::notaTraspasada(7, "100");
    // A note of another product, with no `producto_id`, is not offered.
    test::sql().exec("update documentos_cxc set producto_id = null, otro_producto_id = 1 where documento_cxc_id = $1",
                     aceite);
    const int ajena = test::notaTraspasada(8, "100", test::liq::kOtroCliente);
    (void)ajena;
    relaciona(id, {{id, 1, n1}});
    // Takes n3 for the second refund, so it must vanish from the candidates of the first.
    relaciona(otro, {{otro, 1, n3}});

    Json ds = result("obtenerReembolsosRelacion", {1, cxc::kCliente, id});
    // "R" is a refund line without a note, "D" a note without a line and "X" a related pair. The
    // checks below read the same four rows, column by column.
    EXPECT_EQ(test::column(ds, "tipo"), "R,D,D,X");
    EXPECT_EQ(test::column(ds, "relacionado"), "N,N,N,S");
    // This is the state of the row on the screen, not of the note: the adjusted note, stored as
    // "AJU", also shows "CAP".
    EXPECT_EQ(test::column(ds, "estatus_actual"), ",CAP,CAP,REL");
    EXPECT_EQ(test::column(ds, "renglon"), "2,0,0,1");
    // The leading comma is the empty cell of the free line, which has no note.
    EXPECT_EQ(test::column(ds, "documento_cxc_id"),
              "," + std::to_string(n2) + "," + std::to_string(ajustada) + "," + std::to_string(n1));
    // The side that is missing gives a zero amount here, whereas its text columns are empty.
    EXPECT_EQ(test::column(ds, "importe_reembolso"), "550.0000,0.0000,0.0000,700.0000");
    EXPECT_EQ(test::column(ds, "importe_documento"), "0.0000,400.0000,200.0000,800.0000");
    EXPECT_EQ(test::column(ds, "reembolso"), "BANCO-1,,,BANCO-1");
    EXPECT_EQ(test::column(ds, "producto_documento"), ",MAGNA,MAGNA,MAGNA");
    EXPECT_EQ(test::column(ds, "nombre_sucursal"), ",ESTACION CENTRO,ESTACION CENTRO,ESTACION CENTRO");
    EXPECT_EQ(test::column(ds, "tipo_captura"), ",1,1,1");
    EXPECT_EQ(test::column(ds, "sucursal"), ",S1,S1,S1");
    EXPECT_EQ(test::column(ds, "concepto"), ",APL,APL,APL");
    // The relation date is the day of the run, so only the three empty cells and the first digit
    // of the year are compared.
    EXPECT_EQ(test::column(ds, "fecha_relacion").substr(0, 4), ",,,2");
}

// Saves, saves again, is refused and empties the relations of one refund in sequence. Each step
// starts from what the one before left, so their order matters to the expected log counts.
TEST_F(ReembolsosTPVTest, RelationsAreReplacedAndRefusalsKeepTheOldOnes) {
    const int id = nuevo();
    const int otro = nuevo("TX-2");
    // The final "S" of the first row marks a relation made by hand. The second row leaves it at
    // its default, which is why only n1 gets a log row.
    relaciona(id, {{id, 1, n1, "CAP", "S", "S"}, {id, 2, n2}});
    EXPECT_EQ(relacionesDe(id), "1:" + std::to_string(n1) + ":AC,2:" + std::to_string(n2) + ":AC");
    // The note related by hand has its log row, its status unchanged; the refund its own.
    EXPECT_EQ(q("select string_agg(estatus_anterior || '>' || estatus_actual || ':' || observaciones, ',') "
                "from bitacora where modulo_id = 'CXC' and documento_id = " + std::to_string(n1)),
              "TRA>TRA:Relacionado con el Reembolso " + std::to_string(id));
    EXPECT_EQ(test::count("select count(*) from bitacora where modulo_id = 'CXC' and documento_id = " +
                          std::to_string(n2)), 0);
    // The capture also logged a row for this refund, with no observation; the last condition
    // leaves that one out.
    EXPECT_EQ(q("select string_agg(estatus_anterior || '>' || estatus_actual || ':' || observaciones, ',') "
                "from bitacora where modulo_id = 'TPV' and documento_id = " + std::to_string(id) +
                " and observaciones <> ''"),
              "CAP>CAP:Relación de notas");

    // A "REL" row of the same refund saves again.
    relaciona(id, {{id, 1, n1, "REL"}, {id, 2, n2, "REL"}});
    EXPECT_EQ(relacionesDe(id), "1:" + std::to_string(n1) + ":AC,2:" + std::to_string(n2) + ":AC");

    // A note of another refund, and a note that has been applied meanwhile: the refund keeps its relations.
    const int n3 = test::notaTraspasada(3, "300");
    // Gives the second refund a relation of its own first, so that the refusal that follows has
    // something to preserve.
    relaciona(otro, {{otro, 2, n3}});
    EXPECT_EQ(error("GuardaRelacion", {cxc::kCliente, otro, 5, test::relaciones({{otro, 1, n1, "REL"}})}),
              kPre + "Una o más notas ya han sido conciliadas. Vuelva a ejecutar el proceso.");
    EXPECT_EQ(relacionesDe(otro), "2:" + std::to_string(n3) + ":AC");
    test::sql().exec("update documentos_cxc set saldo = 100 where documento_cxc_id = $1", n2);
    // Only n2 has changed, yet the row of n1 is not saved either: one stale note refuses the whole
    // set.
    EXPECT_EQ(error("GuardaRelacion", {cxc::kCliente, id, 5, test::relaciones({{id, 1, n1, "REL"}, {id, 2, n2, "REL"}})}),
              kPre + "No se ha podido guardar la relación ya que una o más notas han cambiado de estatus. Vuelva a "
                     "ejecutar el proceso.");
    EXPECT_EQ(relacionesDe(id), "1:" + std::to_string(n1) + ":AC,2:" + std::to_string(n2) + ":AC");

    // No row marked: every relation goes, and the save is logged.
    relaciona(id, {{id, 1, n1, "REL", "N"}});
    EXPECT_EQ(relacionesDe(id), "");
    // Three saves went through for this refund: the first, the repeat with "REL" rows and the
    // empty one. The refused save adds no log row.
    EXPECT_EQ(test::count("select count(*) from bitacora where modulo_id = 'TPV' and observaciones = 'Relación de notas' "
                          "and documento_id = " + std::to_string(id)), 3);

    // A conciliated or cancelled refund takes no relations.
    for (const char* estatus : {"CON", "CAN"}) {
        test::sql().exec("update tpv_reembolsos set estatus = $2 where id = $1", id, std::string(estatus));
        // This message ends without a full stop, unlike the two refusals above.
        EXPECT_EQ(error("GuardaRelacion", {cxc::kCliente, id, 5, test::relaciones({{id, 1, n1}})}),
                  kPre + "No se ha podido guardar la relación ya que el reembolso ha cambiado de estatus. Vuelva a "
                         "ejecutar el proceso") << estatus;
    }
    EXPECT_EQ(relacionesDe(id), "");
}

// Cancelling keeps the relation rows and turns them from "AC" to "BA". Neither note was related by
// hand, so the notes' log holds only what the cancellation wrote, one row per note with its status
// unchanged.
TEST_F(ReembolsosTPVTest, CancellingDropsTheRelationsAndLogsEachNote) {
    const int id = nuevo();
    relaciona(id, {{id, 1, n1}, {id, 2, n2}});
    result("CancelarReembolso", {1, id, 5, "CAP"});
    EXPECT_EQ(q("select estatus from tpv_reembolsos where id = " + std::to_string(id)), "CAN");
    EXPECT_EQ(relacionesDe(id), "1:" + std::to_string(n1) + ":BA,2:" + std::to_string(n2) + ":BA");
    EXPECT_EQ(q("select string_agg(documento_id || ':' || estatus_anterior || '>' || estatus_actual || ':' || "
                "observaciones, ',' order by movimiento_id) from bitacora where modulo_id = 'CXC'"),
              std::to_string(n1) + ":TRA>TRA:SE CANCELA LA RELACIÓN CON EL REEMBOLSO " + std::to_string(id) + "," +
                  std::to_string(n2) + ":TRA>TRA:SE CANCELA LA RELACIÓN CON EL REEMBOLSO " + std::to_string(id));
    EXPECT_EQ(q("select estatus_anterior || '>' || estatus_actual from bitacora where modulo_id = 'TPV' "
                "order by movimiento_id desc limit 1"),
              "CAP>CAN");
    // The notes are free again.
    const int otro = nuevo("TX-2");
    relaciona(otro, {{otro, 1, n1}});
    EXPECT_EQ(relacionesDe(otro), "1:" + std::to_string(n1) + ":AC");
}

TEST_F(ReembolsosTPVTest, TheLineDetailRepeatsALineForEachRelation) {
    const int id = nuevo();
    relaciona(id, {{id, 1, n1}, {id, 1, n2}});
    Json ds = result("obtenerDetalleReembolsos", {1, "2026-03-01T00:00:00", "2026-03-31T00:00:00"});
    EXPECT_EQ(test::column(ds, "renglon"), "1,1,2");
    EXPECT_EQ(test::column(ds, "mostrar_reembolso"), "True,False,True");
    // Only the line without a note carries the group title, and its `ordenador` of 1 goes with a
    // place after the related ones.
    EXPECT_EQ(test::column(ds, "agrupador"), ",,REGISTROS NO CONCILIADOS");
    EXPECT_EQ(test::column(ds, "ordenador"), "0,0,1");
    EXPECT_EQ(test::column(ds, "documento_cxc_id"), std::to_string(n1) + "," + std::to_string(n2) + ",");
    // The note's own repeated columns and the header's carry suffixes.
    EXPECT_EQ(test::column(ds, "importe_1"), "800.00,400.00,");
    EXPECT_EQ(test::column(ds, "estacion_nombre"), "ESTACION CENTRO,ESTACION CENTRO,");
    EXPECT_EQ(test::column(ds, "estatus_reembolso"), "CAPTURADO,CAPTURADO,CAPTURADO");
    EXPECT_EQ(test::column(ds, "id_1"), std::to_string(id) + "," + std::to_string(id) + "," + std::to_string(id));
    // Outside the period the header part is empty.
    ds = result("obtenerDetalleReembolsos", {1, "2026-04-01T00:00:00", "2026-04-30T00:00:00"});
    EXPECT_EQ(test::column(ds, "estatus_reembolso"), ",,");
    // The period does not filter the lines: the same three rows come back.
    EXPECT_EQ(test::column(ds, "renglon"), "1,1,2");
}

// Relates one note without going through GuardaRelacion, then asks for the adjustment document of
// a note without a relation and of one with it; both give 0.
TEST_F(ReembolsosTPVTest, ARelationByItselfIsCommittedAtOnce) {
    const int id = nuevo();
    result("RelacionarDoctoReembolso", {1, id, 3, n1});
    EXPECT_EQ(relacionesDe(id), "3:" + std::to_string(n1) + ":AC");
    // The comparison runs inside the database, so the date does not depend on the clock of the
    // machine running the test.
    EXPECT_EQ(q("select (fecha = current_date)::text from tpv_reembolsos_rel"), "true");
    EXPECT_EQ(result("ObtenerDocumentoAjusteRel", {n2}), 0);
    // n1's refund has no other document of origin TPV.
    EXPECT_EQ(result("ObtenerDocumentoAjusteRel", {n1}), 0);
}

}  // namespace
}  // namespace zf
