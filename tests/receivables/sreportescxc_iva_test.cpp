#include "links.h"
#include "fixtures.h"

namespace zf {
namespace {

using test::Documento;
using test::sql;

// Charge X (116, VAT 16) paid by payment P-1 on 10 May and payment P-2 on 20 May; charge Y (0.30) paid by
// 0.10 and 0.20; charge Z never applied; charge W paid on 12 May; charge V paid whole on 11 May.
class IvaCobradoTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::cxcBase();
        test::usuario(5, "CAJERO");
        calls.loginAsStored(5);
        test::linkCompanies(5, {1, 2});
        sql().exec("insert into cuentas_bancarias (cuenta_bancaria_id, empresa_id, clave, clave_cuenta) "
                   "values (1, 1, 1, 'BANCO-01')");
        x = cargo("X", "116", "16", "APL");
        int p1 = abono("P-1", "58", "2021-05-10", "APL");
        int p2 = abono("P-2", "100", "2021-05-20", "PAR");
        test::aplicacion(1, "2021-05-10", {{p1, "58", "A", "8"}, {x, "58", "C", "8"}});
        test::aplicacion(2, "2021-05-20", {{p2, "58", "A", "8"}, {x, "58", "C", "8"}});
        y = cargo("Y", "0.30", "0.04", "APL");
        int p3 = abono("P-3", "0.30", "2021-05-12", "APL");
        test::aplicacion(3, "2021-05-12", {{p3, "0.10", "A", "0.01"}, {y, "0.10", "C", "0.01"}});
        test::aplicacion(4, "2021-05-13", {{p3, "0.20", "A", "0.03"}, {y, "0.20", "C", "0.03"}});
        z = cargo("Z", "50", "6.90", "IMP");
        cargo("W", "40", "5.52", "IMP", "2021-05-12");
        int v = cargo("V", "20", "2.76", "APL");
        int p4 = abono("P-4", "20", "2021-05-11", "APL");
        test::aplicacion(5, "2021-05-11", {{p4, "20", "A", "2.76"}, {v, "20", "C", "2.76"}});
        sql().exec("insert into facturas_clientes (factura_cliente_id, empresa_id, documento_cxc_id, cliente_id, "
                   "fecha) values (1, 1, $1, 10, '2021-05-03')", x);
    }
    static int cargo(const std::string& ref, const std::string& importe, const std::string& iva,
                     const std::string& estatus, const std::string& pago = "") {
        return test::documento({.importe = importe, .fecha = "2021-05-01", .estatus = estatus, .iva = iva,
                                .pago = pago, .referencia = ref});
    }
    static int abono(const std::string& ref, const std::string& importe, const std::string& fecha,
                     const std::string& estatus) {
        int id = test::documento({.tipo = "A", .importe = importe, .fecha = fecha, .estatus = estatus,
                                  .referencia = ref});
        sql().exec("update documentos_cxc set cuenta_bancaria_id = 1 where documento_cxc_id = $1", id);
        return id;
    }
    std::string filas(const std::string& method, Json params, const std::vector<std::string>& cols) {
        Json r = calls.reply("TdmSReportesCxC." + method, std::move(params));
        if (!r.contains("result")) {
            ADD_FAILURE() << method << ": " << r.dump();
            return "";
        }
        return test::filas(r["result"][0], cols);
    }
    int x = 0, y = 0, z = 0;
    test::Calls calls;
};

TEST_F(IvaCobradoTest, VatCollectedApplicationByApplication) {
    const std::vector<std::string> cols = {"r",         "aplicacion_id",   "referencia_abono", "cuentabancaria",
                                           "importea",  "importe_aplicado", "saldopendientea", "referencia_cargo",
                                           "fecha_factura", "cobro_aplicado", "iva_cobrado",  "iva_por_cobrar",
                                           "aplicado_afecha", "estatus",    "saldo_calculado"};
    EXPECT_EQ(filas("fntIVACobrado", {1, "2021-05-31T00:00:00", "2021-05-01T00:00:00"}, cols),
              "1|1|P-1|BANCO-01|58|58|0|X|2021-05-03|null|8|8|58|COBRO PARCIAL|58; "
              "1|2|P-2|BANCO-01|100|58|42|X|2021-05-03|58|16|0|116|COBRADO|0; "
              "1|3|P-3|BANCO-01|0.3|0.1|0.2|Y|null|null|0.01|0.03|0.1|COBRO PARCIAL|0.2; "
              "1|4|P-3|BANCO-01|0.3|0.2|0.1|Y|null|null|0.04|0|0.3|COBRADO|0; "
              "1|5|P-4|BANCO-01|20|20|0|V|null|null|2.76|0|20|COBRADO|0");
    // The period's ends keep their time of day: 10 May at noon is after that day's application.
    EXPECT_EQ(filas("fntIVACobrado", {1, "2021-05-20T00:00:00", "2021-05-10T12:00:00"}, {"aplicacion_id"}),
              "2; 3; 4; 5");
    EXPECT_EQ(filas("fntIVACobrado", {1, "2021-05-01T00:00:00", "2021-05-31T00:00:00"}, {"aplicacion_id"}), "");
    EXPECT_EQ(filas("fntIVACobrado", {2, "2021-05-31T00:00:00", "2021-05-01T00:00:00"}, {"aplicacion_id"}), "");
}

TEST_F(IvaCobradoTest, VatToCollectAtADate) {
    const std::vector<std::string> cols = {"referencia_cargo", "estatus", "aplicacion_id", "referencia_abono",
                                           "docs",             "saldo",   "cobro_aplicado", "importe_aplicado",
                                           "iva_cobrado",      "iva_por_cobrar", "aplicado_afecha", "saldo_calculado"};
    // At 15 May: X has its first application, its second (20 May) is a row without application; Y's
    // second application and V's only one complete them and are left out; W was paid before the date; Z
    // was never applied.
    std::string r = filas("fntIVAXCobrar", {1, "2021-05-15T00:00:00", "2021-05-01T00:00:00"}, cols);
    EXPECT_EQ(r, "X|PENDIENTE|null|null|null|null|null|0|0|16|0|116; "
                 "Z|PENDIENTE|null|null|null|50|0|0|0|6.9|0|50; "
                 "X|COBRO PARCIAL|1|P-1|" + std::to_string(x) + "|58|58|58|8|8|58|58; "
                 "Y|COBRO PARCIAL|3|P-3|" + std::to_string(y) + "|0.2|0.1|0.1|0.01|0.03|0.1|0.2");
    // The application that completes X is left out, its earlier one stays; the start date is not used.
    EXPECT_EQ(filas("fntIVAXCobrar", {1, "2021-05-31T00:00:00", "2030-01-01T00:00:00"}, {"referencia_cargo", "aplicacion_id"}),
              "Z|null; X|1; Y|3");
    EXPECT_EQ(filas("fntIVAXCobrar", {1, "2021-04-30T00:00:00", "2021-01-01T00:00:00"}, {"referencia_cargo"}), "");
}

}  // namespace
}  // namespace zf
