// The article checks before retiring an article or a purchase unit, and its stock per warehouse worked
// out from the ledger.
#include "links.h"
#include "movimientos.h"

namespace zf::test {
namespace {

class ArticulosExistenciasTest : public MovimientosTest {};

TEST_F(ArticulosExistenciasTest, AnArticleWithStockAndAnOpenRequisitionCannotBeRetired) {
    // The call answers with the text of its reasons, one after another, in the first result; an
    // empty text means the article may be retired.
    auto baja = [&](int articulo) { return calls.result("TdmArticulos.ValidarBajaArticulo", {articulo})[0]; };
    EXPECT_EQ(baja(1), "");
    entra(compra, {lineaEntrada(1, 2, 10)});
    int r = sql().value<int>(R"(insert into inventarios.inv_requisiciones (empresa_id, sucursal_id, tipo, estatus)
                                values (1, 10, 'C', 'AUT') returning requisicion_id)");
    // Both articles are on the requisition but only article 1 was received, so article 1 must give
    // both reasons and article 2 the second alone.
    sql().exec(R"(insert into inventarios.inv_requisiciones_det (requisicion_id, articulo_id, cantidad, por_surtir)
                  values ($1, 1, 3, 3), ($1, 2, 3, 3))", r);
    EXPECT_EQ(baja(1), "- El artículo no puede darse de baja debido a que aún tiene existencias.\n\r"
                       "- El artículo no puede darse de baja debido a que aún hay requisiciones en proceso.\n\r");
    EXPECT_EQ(baja(2), "- El artículo no puede darse de baja debido a que aún hay requisiciones en proceso.\n\r");
    // Only the header's status changes and por_surtir stays at 3, so it is the status that ends
    // the hold on article 2.
    sql().exec("update inventarios.inv_requisiciones set estatus = 'SUR'");
    EXPECT_EQ(baja(2), "");
}

TEST_F(ArticulosExistenciasTest, APurchaseUnitOnAnOrderLineAndASupplierRowIsInUse) {
    auto unidad = [&](int u, int articulo) { return calls.result("TdmArticulos.ValidaUMCompra", {u, articulo})[0]; };
    entra(compra, {lineaEntrada(1, 2, 10)});  // the supplier's price row in unit 8
    EXPECT_EQ(unidad(8, 1), "- Tiene asignado uno o más proveedores.\n\r");
    orden("AU3", {5});
    EXPECT_EQ(unidad(8, 1), "- Está siendo utilizada en una o más órdenes de compra.\n\r- Tiene asignado uno o más proveedores.\n\r");
    // Unit and article have to match together: unit 9 is free for article 1, and unit 8, in use by
    // article 1, is free for article 2.
    EXPECT_EQ(unidad(9, 1), "");
    EXPECT_EQ(unidad(8, 2), "");
}

TEST_F(ArticulosExistenciasTest, StockPerWarehouseIsTheLedgerBalanceCountedFromTheLastInventory) {
    int e = entra(compra, {lineaEntrada(1, 10, 4)});
    int s = salida(consumo, {lineaSalida(1, 3)})["result"][0];
    // The dates are set by hand because the balance depends on them once there is an inventory
    // date. The exit falls on the current day, the same day the inventory is later given.
    sql().exec("update inventarios.inv_kardex set fecha_movimiento = '2026-11-01' where folio = $1 and tipo = 'E'", e);
    sql().exec("update inventarios.inv_kardex set fecha_movimiento = current_date where folio = $1 and tipo = 'S'", s);
    // Each use calls the server again, so the ledger rows changed between two checks are seen.
    auto stock = [&] {
        return column(calls.result("TdmArticulos.obtenerInfoAlmacenArticulo", {1, 1, 2})[0], "stock");
    };
    EXPECT_EQ(stock(), "7.00000000");
    // A physical count set the balance before the inventory date: only what moved since is added to it.
    sql().exec("update inventarios.inv_articulos_existencias set ultimo_inventario = current_date");
    sql().exec("update inventarios.inv_kardex set existencia = 12 where folio = $1 and tipo = 'E'", e);
    // The entry's balance is now 12 and the exit of 3 on the inventory day still counts after it:
    // 12 - 3 = 9.
    EXPECT_EQ(stock(), "9.00000000");

    // Another user sees the rows of its "OV" branches only.
    usuario(50, "PEDRO");
    // A second set of calls with its own login, so the branch links of user 50 apply and not those
    // of the fixture's user.
    Calls pedro;
    pedro.loginAs(50, "PEDRO");
    test::linkCompanies(50, {1});
    // The link exists but under application "ZF", which must give no rows; the same user and
    // branch under "OV" then bring the article.
    sql().exec("insert into usuarios_sucursales (usuario_id, empresa_id, sucursal_id, aplicacion_id) values (50, 1, 10, 'ZF')");
    EXPECT_EQ(table(pedro.result("TdmArticulos.obtenerInfoAlmacenArticulo", {1, 0, 50})[0])->rowCount(), 0u);
    sql().exec("insert into usuarios_sucursales (usuario_id, empresa_id, sucursal_id, aplicacion_id) values (50, 1, 10, 'OV')");
    EXPECT_EQ(column(pedro.result("TdmArticulos.obtenerInfoAlmacenArticulo", {1, 0, 50})[0], "articulo_id"), "1");
}

}  // namespace
}  // namespace zf::test
