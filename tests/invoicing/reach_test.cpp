// Invoicing's calls from an ordinary user of company 1 over the port: another company's statement lines,
// invoices and notes are refused with nothing written; the user's own pass; a shared customer's note of the
// user's group is answered, one of another group is not.
#include <map>
#include <memory>
#include <optional>

#include "links.h"
#include "../catalogs/fixtures.h"
#include "fixtures.h"

namespace zf {
namespace {

using test::count;

// Companies 1 and 2 share group 10; company 3 is of group 20. The user "ana" is linked to company 1 and
// its branch. Every other id is drawn from its own sequence range.
constexpr int kA = 1, kB = 2, kC = 3;
// SetUp gives this tax id to the customer of each of the three companies. The same customer thus
// exists in both groups, which is what the take-over list is asked for by RFC.
constexpr const char* kRfc = "TNO980101AB1";

// Builds the whole refusal text, which the tests compare for equality. A match therefore proves
// both which method refused and which company it refused: the owner of the row reached, which is
// often not the company named in the call.
std::string sinAcceso(const std::string& metodo, int empresa) {
    return "Error en " + metodo + ". El usuario de la sesión no tiene acceso a la empresa " + std::to_string(empresa) +
           ".";
}

// Rows are written and checked straight through test::sql(), while the calls under test go through
// the logged-in client. What a refused call did to the tables is thus read from the database and
// not from its reply.
class InvoicingReachTest : public ::testing::Test {
protected:
    // Runs before each test. The order matters: branches, customers and accounts need their
    // company, linkBranch needs the branch id just returned, and the login needs the user. The
    // closing ASSERT keeps the test body from running without a session, where the refusals would
    // mean nothing.
    void SetUp() override {
        // Must come before the inserts below, since they draw the ids. With separate ranges, an id
        // of one table cannot pass for an id of another.
        test::spreadIds();
        test::empresa(kA, 10, "UNO");
        test::empresa(kB, 10, "DOS");
        test::empresa(kC, 20, "TRES");
        // The rows of the three companies are alike, down to clave 1, so they can be told apart
        // just by company and by generated id.
        for (int e : {kA, kB, kC}) {
            sucursal[e] = test::sql().value<int32_t>(
                "insert into sucursales (empresa_id, clave, nombre, estatus) values ($1, 1, 'ESTACION', 'AC') "
                "returning sucursal_id", e);
            cliente[e] = test::sql().value<int32_t>(
                "insert into clientes (empresa_id, clave, rfc, razon_social) values ($1, 1, $2, 'TRANSPORTES') "
                "returning cliente_id", e, kRfc);
            cuenta[e] = test::sql().value<int32_t>(
                "insert into cuentas_bancarias (empresa_id, clave, descripcion) values ($1, 1, 'CUENTA') "
                "returning cuenta_bancaria_id", e);
        }
        usuario = test::addLoginUser("ana", "clave-ana");
        test::linkCompany(usuario, kA);
        test::linkBranch(usuario, kA, sucursal[kA]);
        server = std::make_unique<test::TestServer>();
        user = std::make_unique<test::Client>(server->port());
        ASSERT_EQ(user->call("TdmSAutenticacion.validarUsuario", {"ana", "clave-ana", 0, "", "", ""})["result"].back(),
                  true);
    }
    // Adds one statement line of 100 and returns its id. The parameter cliente hides the map of
    // the same name here; left out, it is stored as null, a line with no customer yet.
    int linea(int empresa, const char* fecha, std::optional<int> cliente = std::nullopt) {
        return test::sql().value<int32_t>(
            "insert into edocta_pagos (edcp_edc_id, edcp_empresa_id, edcp_cuenta_bancaria_id, edcp_fecha, "
            "edcp_referencia, edcp_observaciones, edcp_importe, edcp_cliente_id) "
            "values (1, $1, $2, $3::timestamp, 'REF', 'PAGO', 100, $4) returning edcp_movto_id",
            empresa, cuenta[empresa], fecha, cliente);
    }
    // Adds a note of 100, still fully owed, with cc_estatus 'P', and returns its id. The default
    // date falls inside the April 2021 range that the take-over test lists.
    int nota(int empresa, const char* fecha = "2021-04-05") {
        return test::sql().value<int32_t>(
            "insert into documentos_cxc (empresa_id, sucursal_id, cliente_id, fecha, referencia, descripcion, tipo, "
            "importe, saldo, estatus, estatus_origen, folio, tipo_movto, facturable, cc_estatus) "
            "values ($1, $2, $3, $4::date, 'REF', 'NOTA DE VENTA', 'C', 100, 100, 'IMP', 'CAJA', 'N1', 'TRASP', true, "
            "'P') returning documento_cxc_id",
            empresa, sucursal[empresa], cliente[empresa], fecha);
    }
    // Snapshot of the statement lines of all companies as one string: id, amount, customer (0 when
    // null) and tag flag. Ordering by id makes two snapshots comparable, and an empty table gives
    // an empty string instead of null.
    static std::string lineas() {
        return test::sql().value<std::string>(
            "select coalesce(string_agg(edcp_movto_id || ':' || edcp_importe || ':' || coalesce(edcp_cliente_id, 0) || ':' "
            "|| edcp_paga_con_tag, ',' order by edcp_movto_id), '') from edocta_pagos");
    }
    // Keyed by company id and filled in SetUp. Indexing with a company that SetUp did not create
    // would quietly add an entry with id 0.
    std::map<int, int> sucursal, cliente, cuenta;
    int usuario = 0;
    // Declared before the client, so it is destroyed after it: the connection closes while the
    // server still exists.
    std::unique_ptr<test::TestServer> server;
    std::unique_ptr<test::Client> user;
};

TEST_F(InvoicingReachTest, AnotherCompanysStatementLinesAreNeitherDeletedNorChanged) {
    const int propia = linea(kA, "2021-03-10"), propia2 = linea(kA, "2021-03-20");
    // Both lines fall in the same month as the user's own, so a month-wide delete that ignored the
    // company would take them too.
    const int ajena = linea(kB, "2021-03-10", cliente[kB]), ajena2 = linea(kB, "2021-03-15");
    const std::string antes = lineas();
    struct Caso {
        const char* metodo;
        Json params;
    };
    // The first five calls carry just the id of a line, so the company must be found from the line
    // itself. The last two name company 1 with an account of company 2, and the refusal is
    // expected to name company 2, the account's owner.
    const std::vector<Caso> casos = {
        {"TdmSEstadosCuentaBancos.eliminaEDC", {true, "2021-03-01T00:00:00", ajena, nullptr}},
        {"TdmSEstadosCuentaBancos.eliminaEDC", {false, "2021-03-01T00:00:00", ajena, nullptr}},
        {"TdmSEstadosCuentaBancos.divideMovtoEDC", {ajena, 60.0, 40.0, nullptr}},
        {"TdmSEstadosCuentaBancos.actualizaMovtoEDC", {ajena2, cliente[kB], nullptr}},
        {"TdmSEstadosCuentaBancos.actualizaFormaDeDespachoMovtoEDC", {ajena, true, false, nullptr}},
        {"TdmSEstadosCuentaBancos.obtenerEDCPagos",
         {"2021-03-01T00:00:00", "2021-03-31T00:00:00", kA, cuenta[kB], nullptr}},
        {"TdmSEstadosCuentaBancos.registraEDC",
         {kA, cuenta[kB],
          test::clientDataset({{"EDCP_FECHA", "DateTime"}, {"EDCP_REFERENCIA", "String"},
                               {"EDCP_OBSERVACIONES", "String"}, {"EDCP_IMPORTE", "Float"}},
                              {Json::array({"2021-03-10T00:00:00", "R1", "PAGO", 10.0})}),
          nullptr}},
    };
    // The snapshot is compared after each call and not once at the end, so a write is pinned to
    // the method that made it.
    for (const Caso& c : casos) {
        Json r = user->call(c.metodo, c.params);
        EXPECT_EQ(r.value("error", ""), sinAcceso(c.metodo, kB)) << c.metodo << ": " << r.dump();
        EXPECT_EQ(lineas(), antes) << c.metodo;
    }

    // The user's own lines: the month of its own line leaves the other company's month as it was.
    Json r = user->call("TdmSEstadosCuentaBancos.actualizaMovtoEDC", {propia, cliente[kA], nullptr});
    EXPECT_EQ(r["result"].back(), true) << r.dump();
    r = user->call("TdmSEstadosCuentaBancos.divideMovtoEDC", {propia, 60.0, 40.0, nullptr});
    EXPECT_EQ(r["result"].back(), true) << r.dump();
    // Two own lines, one of them split into 60 and 40, make three.
    EXPECT_EQ(count("select count(*) from edocta_pagos where edcp_empresa_id = 1"), 3);
    // With false, eliminaEDC deletes just the line named: three lines become two.
    r = user->call("TdmSEstadosCuentaBancos.eliminaEDC", {false, "2021-03-01T00:00:00", propia2, nullptr});
    EXPECT_EQ(r["result"].back(), true) << r.dump();
    EXPECT_EQ(count("select count(*) from edocta_pagos where edcp_empresa_id = 1"), 2);
    // With true, the line stands for its company's whole month: both halves of the split go, and
    // two lines become none.
    r = user->call("TdmSEstadosCuentaBancos.eliminaEDC", {true, "2021-03-01T00:00:00", propia, nullptr});
    EXPECT_EQ(r["result"].back(), true) << r.dump();
    EXPECT_EQ(count("select count(*) from edocta_pagos where edcp_empresa_id = 1"), 0);
    // A line the call does not name, or none at all, reaches no company's month.
    r = user->call("TdmSEstadosCuentaBancos.eliminaEDC", {true, "2021-03-01T00:00:00", 0, nullptr});
    EXPECT_EQ(r["result"].back(), true) << r.dump();
    r = user->call("TdmSEstadosCuentaBancos.eliminaEDC", {false, "2021-03-01T00:00:00", nullptr, nullptr});
    EXPECT_EQ(count("select count(*) from edocta_pagos where edcp_empresa_id = 2"), 2);
    // Counting by id as well shows that the two remaining rows are the original ones.
    EXPECT_EQ(count("select count(*) from edocta_pagos where edcp_movto_id in (" + std::to_string(ajena) + ", " +
                    std::to_string(ajena2) + ")"),
              2);
    // Same call as the refused one above, with the user's own account: the account alone decided
    // the refusal.
    r = user->call("TdmSEstadosCuentaBancos.obtenerEDCPagos",
                   {"2021-03-01T00:00:00", "2021-03-31T00:00:00", kA, cuenta[kA], nullptr});
    EXPECT_FALSE(r.contains("error")) << r.dump();
}

// The note may belong to any company of the user's group, but the company passed as second
// argument must be one the user is linked to. The last call shows this: the user's own note is
// refused when company 2 is the one asking.
TEST_F(InvoicingReachTest, TheNoteCheckAnswersTheSessionsGroupsAlone) {
    const int propia = nota(kA), delGrupo = nota(kB), otroGrupo = nota(kC);
    const char* kMetodo = "TdmClientesCompartidos.validarEstatusNDV";
    Json r = user->call(kMetodo, {otroGrupo, kA, 0, 0, -1.0, true, false});
    EXPECT_EQ(r.value("error", ""), sinAcceso(kMetodo, kC)) << r.dump();
    // A shared customer's note of another company of the user's group is checked by design.
    r = user->call(kMetodo, {delGrupo, kA, 0, 0, -1.0, true, false});
    EXPECT_EQ(r.value("result", Json()), Json::array({""})) << r.dump();
    r = user->call(kMetodo, {propia, kA, 0, 0, -1.0, true, false});
    EXPECT_EQ(r.value("result", Json()), Json::array({""})) << r.dump();
    r = user->call(kMetodo, {propia, kB, 0, 0, -1.0, true, false});
    EXPECT_EQ(r.value("error", ""), sinAcceso(kMetodo, kB)) << r.dump();
}

// Sharing a group with company 2 opens the shared-customer methods alone. Here its note, its
// customer and its invoice are each refused, and the same calls pass with rows of company 1.
TEST_F(InvoicingReachTest, AGroupCompanysRowsAreNoReachOutsideTheSharedCustomers) {
    const int delGrupo = nota(kB), propia = nota(kA);
    // The general invoice of a note, and the note's invoice lists: methods of one company, not of a group.
    Json r = user->call("TdmFacturacionGeneral.obtenerFacturaGeneraldeDocto", {delGrupo});
    EXPECT_EQ(r.value("error", ""), sinAcceso("TdmFacturacionGeneral.obtenerFacturaGeneraldeDocto", kB)) << r.dump();
    // The user's own note, invoiced by itself and by the group's other company: the reply keeps its own.
    test::sql().exec("insert into facturas_general (empresa_id, documento_cxc_id, serie) values ($1, $3, 'A'), "
                     "($2, $3, 'B')", kA, kB, propia);
    r = user->call("TdmFacturacionGeneral.obtenerFacturaGeneraldeDocto", {propia});
    ASSERT_FALSE(r.contains("error")) << r.dump();
    EXPECT_EQ(test::column(r["result"][0], "serie"), "A") << r.dump();
    // Company and branch are the user's own; the customer id by itself leads to company 2 and
    // causes the refusal.
    r = user->call("TdmSFacturasCxC.obtenerFacturasClientes",
                   {kA, sucursal[kA], cliente[kB], 0, "2021-01-01T00:00:00", "2021-12-31T00:00:00"});
    EXPECT_EQ(r.value("error", ""), sinAcceso("TdmSFacturasCxC.obtenerFacturasClientes", kB)) << r.dump();
    r = user->call("TdmSFacturasCxC.obtenerFacturasClientes",
                   {kA, sucursal[kA], cliente[kA], 0, "2021-01-01T00:00:00", "2021-12-31T00:00:00"});
    EXPECT_FALSE(r.contains("error")) << r.dump();
    // An invoice of the group's other company, by its key.
    const int factura = test::sql().value<int32_t>(
        "insert into facturas_clientes (empresa_id, sucursal_id, cliente_id, estatus) values ($1, $2, $3, 'CAP') "
        "returning factura_cliente_id", kB, sucursal[kB], cliente[kB]);
    r = user->call("TdmSFacturasCxC.obtenerEstatusFactura", {factura});
    EXPECT_EQ(r.value("error", ""), sinAcceso("TdmSFacturasCxC.obtenerEstatusFactura", kB)) << r.dump();
    // Moves the same invoice to company 1, so the id that was just refused is now answered. The
    // update has no condition and relies on this being the invoice under test.
    test::sql().exec("update facturas_clientes set empresa_id = $1, sucursal_id = $2, cliente_id = $3", kA,
                     sucursal[kA], cliente[kA]);
    r = user->call("TdmSFacturasCxC.obtenerEstatusFactura", {factura});
    EXPECT_EQ(r.value("result", Json()), Json::array({"CAP"})) << r.dump();
}

TEST_F(InvoicingReachTest, TheNotesToTakeOverAreListedForAGroupTheUserReachesThroughItsCompany) {
    // The closing has no branch and is dated the day before the listed range begins.
    test::sql().exec("insert into cierres (modulo, empresa_id, sucursal_id, fecha) values ('CXC', $1, null, '2021-03-31')",
                     kA);
    const int delGrupo = nota(kB);
    // A note of the same RFC and date in group 20, there to show that the list for group 10 leaves
    // it out.
    nota(kC);
    const char* kMetodo = "TdmClientesCompartidos.obtenerNDVPorTraspasar";
    // Everything but the group stays fixed, so a different answer can come from the group alone.
    auto lista = [&](int grupo) {
        return user->call(kMetodo, {kA, sucursal[kA], cliente[kA], grupo, kRfc, "ESTACION", "2021-04-01T00:00:00",
                                    "2021-04-30T00:00:00"});
    };
    Json r = lista(20);
    EXPECT_EQ(r.value("error", ""),
              "Error en " + std::string(kMetodo) + ". El usuario de la sesión no tiene acceso al grupo de empresas 20.")
        << r.dump();
    r = lista(10);
    ASSERT_FALSE(r.contains("error")) << r.dump();
    EXPECT_EQ(test::column(r["result"][0], "cc_documento_cxc_id"), std::to_string(delGrupo)) << r.dump();
    r = user->call(kMetodo, {kA, sucursal[kA], cliente[kB], 10, kRfc, "", "2021-04-01T00:00:00", "2021-04-30T00:00:00"});
    EXPECT_EQ(r.value("error", ""), sinAcceso(kMetodo, kB)) << r.dump();

    // The list sent back as the server returned it takes the note over; a row for another company is refused.
    const Json ds = lista(10)["result"][0];
    const char* kAplica = "TdmClientesCompartidos.AplicacionTraspasosNotas";
    Json ajeno = ds;
    // The dataset holds one array per column, so the loop rewrites the company of each row. It
    // works on a copy; ds must stay as the server returned it for the accepted call below.
    for (auto& e : ajeno["empresa_id"]) e = kB;
    r = user->call(kAplica, {ajeno, nullptr, nullptr, usuario});
    EXPECT_EQ(r.value("error", ""), sinAcceso(kAplica, kB)) << r.dump();
    Json otroCliente = ds;
    for (auto& c : otroCliente["cliente_id"]) c = cliente[kB];
    r = user->call(kAplica, {otroCliente, nullptr, nullptr, usuario});
    EXPECT_EQ(r.value("error", ""), sinAcceso(kAplica, kB)) << r.dump();
    // Neither refused call left a note taken over.
    EXPECT_EQ(count("select count(*) from documentos_cxc where cc_estatus = 'T'"), 0);
    // Taking over leaves two marks: a note with 'T' in company 1, and the original of company 2
    // turned from 'P' to 'D'.
    r = user->call(kAplica, {ds, nullptr, nullptr, usuario});
    ASSERT_FALSE(r.contains("error")) << r.dump();
    EXPECT_EQ(count("select count(*) from documentos_cxc where cc_estatus = 'T' and empresa_id = 1"), 1);
    EXPECT_EQ(count("select count(*) from documentos_cxc where cc_estatus = 'D' and documento_cxc_id = " +
                    std::to_string(delGrupo)),
              1);
}

TEST_F(InvoicingReachTest, ThePointsInvoicesAreListedForTheSessionsCompanyByItsRfc) {
    // Derives a distinct RFC from each id: company 2 becomes EMP20101AAA, company 1 EMP10101AAA.
    // The method receives no company id, so the RFC is what leads to the company.
    test::sql().exec("update empresas set rfc = 'EMP' || empresa_id || '0101AAA'");
    const char* kMetodo = "TdmSGenerarXMLs.xmls_puntos";
    auto lista = [&](const std::string& rfc) {
        return user->call(kMetodo, {rfc, "2021-03-01T00:00:00", "2021-03-31T00:00:00", "", "127.0.0.1", "puntos",
                                    "puntos", "x", 0});
    };
    Json r = lista("EMP20101AAA");
    EXPECT_EQ(r.value("error", ""), sinAcceso(kMetodo, kB)) << r.dump();
    // The session's own company reaches the method, which then asks whether the database is allowed.
    r = lista("EMP10101AAA");
    // A different error from the access refusal proves that the company check was passed. Just a
    // fragment of the text is matched.
    EXPECT_NE(r.value("error", "").find("no está permitida"), std::string::npos) << r.dump();
}

}  // namespace
}  // namespace zf
