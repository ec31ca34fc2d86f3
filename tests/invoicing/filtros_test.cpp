// The record-filter events and the tax grouping of the invoicing modules, called as a client calls them.
#include "../catalogs/fixtures.h"

namespace zf {
namespace {

// A fresh instance has no filter on and no tax rows: every row is accepted, whatever Accept came in as,
// and the grouping answers zero totals.
TEST(FiltrosTest, FilterEventsAcceptAndTheGroupingStartsFromZero) {
    test::LoggedServer s;
    const Json fila = test::datasetJson({"renglon", "ambito", "id_encabezado"}, {{2, "LOCAL", 7}});
    struct Caso {
        std::string metodo;
        Json params, resultado;
    } casos[] = {
        {"TdmSFacturasCxC.memImpuestosFilterRecord", {fila, false}, {true}},
        {"TdmSFacturasCxC.memImpuestosFilterRecord", {nullptr, nullptr}, {true}},
        {"TdmFacturacionGeneral.memImpuestosFilterRecord", {fila, false}, {true}},
        {"TdmFacturacionGeneral.memImpuestosFilterRecord", {nullptr, false}, {true}},
        {"TdmFacturacionGeneral.memDetalleFilterRecord", {fila, false}, {true}},
        {"TdmFacturacionGeneral.memDetalleFilterRecord", {nullptr, nullptr}, {true}},
        {"TdmFacturacionGeneral.agrupa_impuestos", {"FEDERAL", 5.5, 7}, {0, 0}},
        {"TdmFacturacionGeneral.agrupa_impuestos", {"LOCAL", nullptr, nullptr}, {0, 0}},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.metodo + " " + c.params.dump());
        Json r = s.call(c.metodo, c.params);
        ASSERT_TRUE(r.contains("result")) << r.dump();
        EXPECT_EQ(r["result"], c.resultado);
    }
    EXPECT_EQ(s.call("TdmFacturacionGeneral.agrupa_impuestos", {"FEDERAL", 0}).value("error", ""),
              "El método TdmFacturacionGeneral.agrupa_impuestos espera 3 parámetros (ambitoagrupador, traslados, retenciones) y recibió 2");
}

}  // namespace
}  // namespace zf
