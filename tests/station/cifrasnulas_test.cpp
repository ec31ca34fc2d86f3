// The applied save of a settlement refuses a sale or a payment amount sent empty, and a sale, a payment
// or a count of services below zero,
// before anything is written, over the real port, from an ordinary user of company A linked to A and its
// branch; the settlement sent back as read, or with those figures at zero and a difference below zero, is
// saved.
#include "links.h"
#include "fixtures.h"

namespace zf {
namespace {

constexpr int kA = 1, kB = 2;

std::string texto(const std::string& q) { return test::sql().value<std::string>(q); }

class CifrasNulasLiquidacionTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::spreadIds();
        test::empresa(kA);
        test::empresa(kB);
        sucA = test::sql().value<int>("insert into sucursales (empresa_id, clave, nombre, estatus) values ($1, 1, "
                                      "'ESTACION', 'AC') returning sucursal_id", kA);
        test::sql().exec(R"(insert into parametros (empresa_id, modulo_id, clave, descripcion, tipo, valor)
                            values (1, 'LIQ', 'PIVA', 'IVA', 'EMPRESA', '16'))");
        usuario = test::addLoginUser("ORDINARIO", "clave1");
        test::linkCompany(usuario, kA);
        test::linkBranch(usuario, kA, sucA);
        Json r = user.call("TdmSAutenticacion.validarUsuario", {"ORDINARIO", "clave1", 0, "", "", ""});
        ASSERT_EQ(r["result"].back(), true) << r.dump();
        liq = test::sql().value<int>(R"(
            insert into liquidaciones (empresa_id, sucursal_id, fecha, venta, pagos, diferencia, estatus, momento,
                                       usuario_id, corte_aplicado)
            values ($1, $2, '2026-03-02', 100, 100, 0, 'CAP', localtimestamp, 1, 'NO') returning liquidacion_id)",
                                    kA, sucA);
        test::sql().exec(R"(
            insert into liquidaciones_pagos (liquidacion_id, renglon, empresa_id, sucursal_id, fecha, importe, estatus,
                                             corte_aplicado, traspasable, traspasado)
            values ($1, 1, $2, $3, '2026-03-02', 100, 'CAP', 'NO', false, false))",
                         liq, kA, sucA);
    }
    Json set(const std::string& tabla) const {
        return test::conjunto("select * from " + tabla + " where liquidacion_id = " + std::to_string(liq));
    }
    Json guarda(const Json& cab, const Json& pagos) {
        return user.call("TdmLiqDespachador.guardarLiquidacionAplicada",
                         {cab, set("liquidaciones_productos"), set("liquidaciones_otros_productos"),
                          set("liquidaciones_ventas"), pagos, usuario});
    }
    std::string guardado() const {
        return texto("select venta || '/' || diferencia || '/' || estatus || ' ' || "
                     "(select string_agg(coalesce(importe::text, 'null') || '/' || estatus, ',') "
                     "from liquidaciones_pagos p where p.liquidacion_id = l.liquidacion_id) "
                     "from liquidaciones l where liquidacion_id = " + std::to_string(liq));
    }
    test::TestServer server;
    test::Client user{server.port()};
    int usuario = 0, sucA = 0, liq = 0;
};

TEST_F(CifrasNulasLiquidacionTest, AnEmptiedSaleOrPaymentOrANegativeSaleIsRefused) {
    const std::string pre = "Error en TdmLiqDespachador.guardarLiquidacionAplicada. ";
    struct Caso {
        const char* conjunto;
        const char* columna;
        Json valor;
        std::string texto;
    };
    const std::vector<Caso> casos = {
        {"liquidacion", "venta", nullptr, "El campo liquidacion.venta de la línea 1 es obligatorio."},
        {"liquidacion", "venta", "-5", "El campo liquidacion.venta de la línea 1 no puede ser negativo: -5."},
        {"liquidacion", "pagos", nullptr, "El campo liquidacion.pagos de la línea 1 es obligatorio."},
        {"liquidacion", "diferencia", nullptr, "El campo liquidacion.diferencia de la línea 1 es obligatorio."},
        {"liquidacion", "serv_magna", -1, "El campo liquidacion.serv_magna de la línea 1 no puede ser negativo: -1."},
        {"pagos", "importe", nullptr, "El campo pagos.importe de la línea 1 es obligatorio."},
        {"pagos", "importe", "-0.01", "El campo pagos.importe de la línea 1 no puede ser negativo: -0.01."},
    };
    const std::string antes = guardado();
    EXPECT_EQ(antes, "100.0000000/0.0000000/CAP 100.0000000/CAP");
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.texto);
        Json cab = set("liquidaciones"), pagos = set("liquidaciones_pagos");
        (std::string(c.conjunto) == "pagos" ? pagos : cab)[c.columna][0] = c.valor;
        EXPECT_EQ(guarda(cab, pagos).value("error", ""), pre + c.texto);
        EXPECT_EQ(guardado(), antes);
    }
    // Sent back as read, it is saved and applied.
    Json r = guarda(set("liquidaciones"), set("liquidaciones_pagos"));
    EXPECT_FALSE(r.contains("error")) << r.dump();
    EXPECT_EQ(guardado(), "100.0000000/0.0000000/CAP 100.0000000/APL");
    // A sale and a payment of zero, and a difference below zero, are figures the settlement reads.
    Json cab = set("liquidaciones"), pagos = set("liquidaciones_pagos");
    cab["venta"][0] = "0";
    cab["diferencia"][0] = "-100";
    pagos["importe"][0] = 0;
    r = guarda(cab, pagos);
    EXPECT_FALSE(r.contains("error")) << r.dump();
    EXPECT_EQ(guardado(), "0.0000000/-100.0000000/CAP 0.0000000/APL");
}

}  // namespace
}  // namespace zf
