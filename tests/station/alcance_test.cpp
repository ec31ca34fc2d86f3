// Settlements of another company, reached through the port by an ordinary user of company 1 (linked to it
// and its branch): refused with nothing written; the user's own rows pass.
#include "links.h"
#include "fixtures.h"

namespace zf {
namespace {

// kA is the user's company and kB the foreign one. The parameter rows in SetUp and expected texts
// such as "2/CAP" hold these numbers as literals, so they change together.
constexpr int kA = 1, kB = 2;
// Searched for as a part of the error, so a method prefix before it does not matter.
const char* const kRefusedA = "El usuario de la sesión no tiene acceso a la empresa";

// This and texto read through the test's own database connection, not through the user's session,
// so they also see the other company's rows.
int64_t count(const std::string& q) { return test::sql().value<int64_t>(q); }
std::string texto(const std::string& q) { return test::sql().value<std::string>(q); }

// Gives both companies a branch and a dispenser but links the logged-in user to A alone, so a
// refusal can be tied to ownership. The helpers write rows directly in the database, while guarda
// and apply go through the server as that user.
class AlcanceLiquidacionesTest : public ::testing::Test {
protected:
    // The order matters: companies come before their branches, branches before their dispensers,
    // and the login last, once the user and the links exist.
    void SetUp() override {
        test::spreadIds();
        test::empresa(kA);
        test::empresa(kB);
        sucA = sucursal(kA);
        sucB = sucursal(kB);
        dispA = dispensario(kA, sucA);
        dispB = dispensario(kB, sucB);
        // Both companies get the same parameter, so a refusal of B's rows cannot be put down to a
        // setting that only A has.
        test::sql().exec(R"(insert into parametros (empresa_id, modulo_id, clave, descripcion, tipo, valor)
                            values (1, 'LIQ', 'PIVA', 'IVA', 'EMPRESA', '16'), (2, 'LIQ', 'PIVA', 'IVA', 'EMPRESA', '16'))");
        usuario = test::addLoginUser("ORDINARIO", "clave1");
        test::linkCompany(usuario, kA);
        test::linkBranch(usuario, kA, sucA);
        Json r = user.call("TdmSAutenticacion.validarUsuario", {"ORDINARIO", "clave1", 0, "", "", ""});
        // The last element of the result is the login's success flag. A fatal failure in SetUp
        // keeps the test body from running without a session.
        ASSERT_EQ(r["result"].back(), true) << r.dump();
    }
    static int sucursal(int empresa) {
        return test::sql().value<int>("insert into sucursales (empresa_id, clave, nombre, estatus) values ($1, 1, "
                                      "'ESTACION', 'AC') returning sucursal_id", empresa);
    }
    // Dispensers take no id of their own from a sequence: one far from the other tables' ranges.
    static int dispensario(int empresa, int sucursal) {
        // The id is 7300 plus the company, so 7301 for A and 7302 for B. A second dispenser for
        // the same company would repeat the id.
        return test::sql().value<int>("insert into dispensarios (dispensario_id, empresa_id, sucursal_id, clave, "
                                      "descripcion, estatus) values (7300 + $1, $1, $2, 1, 'DISPENSARIO', 'AC') "
                                      "returning dispensario_id",
                                      empresa, sucursal);
    }
    // A captured settlement with one cash payment line.
    static int liquidacion(int empresa, int sucursal) {
        // The header goes in first because the payment line needs its generated id.
        int id = test::sql().value<int>(R"(
            insert into liquidaciones (empresa_id, sucursal_id, fecha, venta, pagos, diferencia, estatus, momento,
                                       usuario_id, corte_aplicado)
            values ($1, $2, '2026-03-02', 0, 0, 0, 'CAP', localtimestamp, 1, 'NO') returning liquidacion_id)",
                                        empresa, sucursal);
        // 'CAP' and 'NO' are the starting values that a successful applied save turns into 'APL'
        // and 'SI', so a refused save can be recognised by them staying as they are.
        test::sql().exec(R"(
            insert into liquidaciones_pagos (liquidacion_id, renglon, empresa_id, sucursal_id, fecha, importe, estatus,
                                             corte_aplicado, traspasable, traspasado)
            values ($1, 1, $2, $3, '2026-03-02', 100, 'CAP', 'NO', false, false))",
                         id, empresa, sucursal);
        return id;
    }
    // Reads the rows as stored now, in the form the client sends back. A table without lines for
    // the settlement gives a set without rows.
    static Json set(const std::string& tabla, int id) {
        return test::conjunto("select * from " + tabla + " where liquidacion_id = " + std::to_string(id));
    }
    // Only the header and the payments come from the caller, who may have altered them. The other
    // three sets are read fresh for id, and they have no rows for a settlement made by
    // liquidacion.
    Json guarda(const Json& cab, const Json& pagos, int id) {
        return user.call("TdmLiqDespachador.guardarLiquidacionAplicada",
                         {cab, set("liquidaciones_productos", id), set("liquidaciones_otros_productos", id),
                          set("liquidaciones_ventas", id), pagos, usuario});
    }
    // Callers judge the outcome by counting rows or by searching the whole dumped reply, not by
    // the error key that guarda's callers read.
    Json apply(const char* provider, const Json& rows) {
        return user.call(std::string("TdmLiqDespachador.AS_ApplyUpdates"), {provider, rows, -1});
    }
    // Has to stay declared before user: members are initialised in declaration order, and user
    // needs the port of a running server. On destruction the client goes first.
    test::TestServer server;
    test::Client user{server.port()};
    int usuario = 0, sucA = 0, sucB = 0, dispA = 0, dispB = 0;
};

// The applied save of B's settlement sent back claiming company A: refused, nothing moved or applied.
TEST_F(AlcanceLiquidacionesTest, TheAppliedSaveOfAnotherCompanysSettlementIsRefused) {
    int ajena = liquidacion(kB, sucB);
    Json cab = set("liquidaciones", ajena), pagos = set("liquidaciones_pagos", ajena);
    // Sets are held by column, so this is the company of the first row. Header and payment both
    // claim A and its branch, so a check of the sent values alone would let them through; the
    // stored settlement's company has to decide.
    cab["empresa_id"][0] = kA;
    cab["sucursal_id"][0] = sucA;
    pagos["empresa_id"][0] = kA;
    pagos["sucursal_id"][0] = sucA;
    Json r = guarda(cab, pagos, ajena);
    EXPECT_NE(r.value("error", "").find(kRefusedA), std::string::npos) << r.dump();
    // The row keeps company 2 and its captured state, so it was neither moved to A nor applied.
    EXPECT_EQ(texto("select empresa_id || '/' || estatus from liquidaciones where liquidacion_id = " +
                    std::to_string(ajena)),
              "2/CAP");
    EXPECT_EQ(texto("select string_agg(empresa_id || '/' || estatus || '/' || corte_aplicado, ',') "
                    "from liquidaciones_pagos where liquidacion_id = " + std::to_string(ajena)),
              "2/CAP/NO");
    // The refusal must come early enough that no log entry is left for the settlement either.
    EXPECT_EQ(count("select count(*) from bitacora where documento_id = " + std::to_string(ajena)), 0);

    // The user's own settlement, sent back as read: saved and its payments applied.
    int propia = liquidacion(kA, sucA);
    // The same call with unaltered rows succeeds, which shows that the refusal above came from the
    // ownership and not from the shape of the request.
    r = guarda(set("liquidaciones", propia), set("liquidaciones_pagos", propia), propia);
    EXPECT_FALSE(r.contains("error")) << r.dump();
    EXPECT_EQ(texto("select string_agg(estatus || '/' || corte_aplicado, ',') from liquidaciones_pagos "
                    "where liquidacion_id = " + std::to_string(propia)),
              "APL/SI");
}

// A line sent for A's settlement that points at B's branch or dispenser is refused too.
TEST_F(AlcanceLiquidacionesTest, TheAppliedSaveRefusesLinesPointingAtAnotherCompany) {
    int propia = liquidacion(kA, sucA);
    Json pagos = set("liquidaciones_pagos", propia);
    // The header is the user's own and unaltered; only the payment line points elsewhere.
    pagos["sucursal_id"][0] = sucB;
    Json r = guarda(set("liquidaciones", propia), pagos, propia);
    EXPECT_NE(r.value("error", "").find(kRefusedA), std::string::npos) << r.dump();
    // Read again, and sent with unaltered payments, so the foreign dispenser is the only thing
    // wrong in this attempt.
    Json cab = set("liquidaciones", propia);
    cab["dispensario_id"][0] = dispB;
    r = guarda(cab, set("liquidaciones_pagos", propia), propia);
    EXPECT_NE(r.value("error", "").find(kRefusedA), std::string::npos) << r.dump();
    // The stored dispenser is null, shown as 0, so "CAP/0" means neither attempt left anything in
    // the header.
    EXPECT_EQ(texto("select estatus || '/' || coalesce(dispensario_id, 0) from liquidaciones where liquidacion_id = " +
                    std::to_string(propia)),
              "CAP/0");
    EXPECT_EQ(texto("select sucursal_id::text from liquidaciones_pagos where liquidacion_id = " + std::to_string(propia)),
              std::to_string(sucA));

    // The same header with A's dispenser passes, so assigning a dispenser is allowed and only its
    // company was the obstacle.
    cab["dispensario_id"][0] = dispA;
    r = guarda(cab, set("liquidaciones_pagos", propia), propia);
    EXPECT_FALSE(r.contains("error")) << r.dump();
    EXPECT_EQ(texto("select dispensario_id::text from liquidaciones where liquidacion_id = " + std::to_string(propia)),
              std::to_string(dispA));
}

// Lines inserted through the line providers without their company are held to the settlement they name.
TEST_F(AlcanceLiquidacionesTest, LinesInsertedUnderAnotherCompanysSettlementAreRefused) {
    // One settlement on each side, so each provider gets the same line twice with only the
    // settlement id changed.
    int ajena = liquidacion(kB, sucB), propia = liquidacion(kA, sucA);
    struct Caso {
        const char* provider;
        const char* tabla;
    };
    for (const Caso& c : {Caso{"dspLiquidacionesProductos", "liquidaciones_productos"},
                          Caso{"dspLiquidacionesOtrosProductos", "liquidaciones_otros_productos"},
                          Caso{"dspLiquidacionesVentas", "liquidaciones_ventas"},
                          Caso{"dspLiquidacionesPagos", "liquidaciones_pagos"}}) {
        SCOPED_TRACE(c.provider);
        // A payment brings its amount, which a new one has no meaning without.
        auto linea = [&](int liq) {
            Json nuevo = {{"liquidacion_id", liq}, {"renglon", 7}, {"estatus", "CAP"}};
            if (std::string(c.tabla) == "liquidaciones_pagos") nuevo["importe"] = "10";
            return Json::array({{{"op", "insert"}, {"new", nuevo}}});
        };
        auto lineas = [&](int liq) {
            return count("select count(*) from " + std::string(c.tabla) + " where renglon = 7 and liquidacion_id = " +
                         std::to_string(liq));
        };
        // The foreign line goes first and must leave no row; the same line under the user's own
        // settlement must then leave exactly one, so the line itself is known to be acceptable.
        Json r = apply(c.provider, linea(ajena));
        EXPECT_EQ(lineas(ajena), 0) << r.dump();
        EXPECT_NE(r.dump().find(kRefusedA), std::string::npos) << r.dump();
        r = apply(c.provider, linea(propia));
        EXPECT_EQ(lineas(propia), 1) << r.dump();
    }
}

// A header inserted for A through the settlement provider may not point at B's branch or dispenser.
TEST_F(AlcanceLiquidacionesTest, AHeaderInsertedForTheCompanyMayNotPointAtAnotherCompanysRows) {
    // The company is always A. The status serves as a marker: X1, X2 and X3 let each attempt be
    // counted without knowing its id.
    auto cabecera = [&](int sucursal, int dispensario, const char* estatus) {
        return Json::array({{{"op", "insert"},
                             {"new", {{"empresa_id", kA}, {"sucursal_id", sucursal}, {"dispensario_id", dispensario},
                                      {"fecha", "2026-03-02"}, {"venta", 0}, {"pagos", 0}, {"diferencia", 0},
                                      {"estatus", estatus}}}}});
    };
    // X1 has only the branch foreign and X2 only the dispenser, so each is checked by itself. X3
    // has both from A and must be stored, which shows the remaining fields are enough for an
    // insert.
    Json r = apply("dspLiquidacion", cabecera(sucB, dispA, "X1"));
    EXPECT_EQ(count("select count(*) from liquidaciones where estatus = 'X1'"), 0) << r.dump();
    r = apply("dspLiquidacion", cabecera(sucA, dispB, "X2"));
    EXPECT_EQ(count("select count(*) from liquidaciones where estatus = 'X2'"), 0) << r.dump();
    r = apply("dspLiquidacion", cabecera(sucA, dispA, "X3"));
    EXPECT_EQ(count("select count(*) from liquidaciones where estatus = 'X3'"), 1) << r.dump();
}

// The settlement grid is the branch's: the company beside it is not read, so 0 there is no refusal; another
// company's branch is.
TEST_F(AlcanceLiquidacionesTest, TheSettlementGridIsTheBranchsAndIgnoresTheCompany) {
    int propia = liquidacion(kA, sucA);
    liquidacion(kB, sucB);
    // Both settlements are dated 2 March 2026, inside the range asked for, so the date cannot be
    // what hides B's.
    auto grid = [&](int empresa, int sucursal) {
        return user.call("TdmLiqDespachador.obtenerLiquidacionesDespachadoresGrid",
                         {0, empresa, sucursal, 0, 0, 0, "2026-03-01T00:00:00", "2026-03-31T00:00:00"});
    };
    // Even B's number as the company gives A's one settlement, because the branch alone selects
    // the rows.
    for (int empresa : {0, kA, kB}) {
        SCOPED_TRACE(empresa);
        Json r = grid(empresa, sucA);
        ASSERT_FALSE(r.contains("error")) << r.dump();
        auto t = test::table(r["result"][0]);
        ASSERT_EQ(t->rowCount(), 1u);
        EXPECT_EQ(t->cell(0, "liquidacion_id").asInt(), propia);
    }
    // With B's branch, neither 0 nor the user's own company as the second argument opens the way.
    for (int empresa : {0, kA}) {
        Json r = grid(empresa, sucB);
        EXPECT_NE(r.value("error", "").find("no tiene acceso"), std::string::npos) << r.dump();
    }
}

}  // namespace
}  // namespace zf
