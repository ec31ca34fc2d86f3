// A capture or an edit of receivable documents whose set lacks a column the method writes is refused, naming
// the column, before anything is written, over the real port from an ordinary user of company 1 linked to it
// and its branch. A capture may come without the payer's account; an edit takes back the row as the
// document's own read returned it.
#include <algorithm>

#include "fixtures.h"
#include "links.h"

namespace zf {
namespace {

namespace cxc = test::cxc;

Json sinColumna(Json ds, const std::string& columna) {
    ds.erase(columna);
    auto& campos = ds["table"];
    campos.erase(std::remove_if(campos.begin(), campos.end(), [&](const Json& d) { return d[0] == columna; }),
                 campos.end());
    return ds;
}

class ColumnasCapturaTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::cxcBase();
        const int usuario = test::addLoginUser("ORDINARIO", "clave1");
        test::linkCompany(usuario, cxc::kEmpresa);
        test::linkBranch(usuario, cxc::kEmpresa, cxc::kSucursal);
        yo = usuario;
        Json r = cliente.call("TdmSAutenticacion.validarUsuario", {"ORDINARIO", "clave1", 0, "", "", ""});
        ASSERT_EQ(r["result"].back(), true) << r.dump();
    }
    static std::string q(const std::string& sql) { return test::sql().value<std::string>(sql); }
    static std::string falta(const std::string& metodo, const std::string& columna) {
        return "TdmSMovimientosCredito." + metodo + ". El conjunto de datos ds no trae la columna " + columna +
               ", que el método lee.";
    }

    test::TestServer server;
    test::Client cliente{server.port()};
    int yo = 0;
};

TEST_F(ColumnasCapturaTest, ACaptureWithoutAColumnItWritesIsRefusedAndWritesNothing) {
    for (const char* columna : {"referencia", "importe", "cantidad", "sucursal_id", "xml", "documento_cxc_id"}) {
        SCOPED_TRACE(columna);
        Json r = cliente.call("TdmSMovimientosCredito.RegistraMovimiento",
                              {sinColumna(test::capturas({{.referencia = "B1"}, {.referencia = "B2"}}), columna), yo});
        EXPECT_EQ(r.value("error", ""), falta("RegistraMovimiento", columna)) << r.dump();
        EXPECT_EQ(test::count("select count(*) from documentos_cxc"), 0);
        EXPECT_EQ(test::count("select count(*) from bitacora"), 0);
    }
    // Beside them, the layout without the payer's account, which is then an empty text.
    Json r = cliente.call("TdmSMovimientosCredito.RegistraMovimiento", {test::capturas({{.referencia = "B1"}}), yo});
    ASSERT_TRUE(r.contains("result")) << r.dump();
    EXPECT_EQ(q("select referencia || ':' || importe || ':' || cuenta_ordenante || '.' from documentos_cxc"),
              "B1:150.00:.");
}

TEST_F(ColumnasCapturaTest, AnEditWithoutAColumnItWritesIsRefusedAndTheDocumentsOwnRowIsTakenBack) {
    const int id = test::documento({.tipo = "A", .importe = "150"});
    test::sql().exec("update documentos_cxc set descripcion = 'PAGO', cantidad = 2, precio_unitario = 75, "
                     "propinas = 5 where documento_cxc_id = $1", id);
    auto guardado = [&] {
        return q("select concat_ws('/', referencia, descripcion, importe, cantidad, precio_unitario, propinas) "
                 "from documentos_cxc where documento_cxc_id = " + std::to_string(id));
    };
    const std::string antes = guardado();
    EXPECT_EQ(antes, "REF/PAGO/150.00/2.0000000/75.0000000/5.00");
    Json leido = cliente.call("TdmSMovimientosCredito.AS_GetRecords", {"dspMovimientosCredito", {{"documento_cxc_id", id}}});
    ASSERT_TRUE(leido.contains("result")) << leido.dump();
    Json fila = leido["result"][0];
    ASSERT_EQ(fila["referencia"].size(), 1u) << fila.dump();
    fila["referencia"][0] = "EDITADO";
    for (const char* columna : {"descripcion", "propinas", "cantidad", "fecha_cancelacion", "documento_cxc_id"}) {
        SCOPED_TRACE(columna);
        Json r = cliente.call("TdmSMovimientosCredito.ActualizaMovimiento", {sinColumna(fila, columna), yo, id});
        EXPECT_EQ(r.value("error", ""), falta("ActualizaMovimiento", columna)) << r.dump();
        EXPECT_EQ(guardado(), antes);
        EXPECT_EQ(test::count("select count(*) from bitacora"), 0);
    }
    // Beside them, the row as the document's read returned it, one value changed: the rest stays as stored.
    Json r = cliente.call("TdmSMovimientosCredito.ActualizaMovimiento", {fila, yo, id});
    ASSERT_TRUE(r.contains("result")) << r.dump();
    EXPECT_EQ(guardado(), "EDITADO/PAGO/150.00/2.0000000/75.0000000/5.00");
    EXPECT_EQ(test::count("select count(*) from bitacora where observaciones = 'Modificado'"), 1);
}

}  // namespace
}  // namespace zf
