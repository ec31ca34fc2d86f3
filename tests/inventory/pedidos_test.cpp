// Service orders: their lists under the branch rule, the authorisation sheet, the printed order with
// its log and signers, the two providers and the authorisation step.
#include "fixtures.h"
#include "../support/fixtures.h"

namespace zf::test {
namespace {

// The period includes both ends: by invoice date 101 falls on the first day and 103 on the last,
// while 105, dated the day before, must stay out of the lists.
constexpr const char* kIni = "2026-12-01T00:00:00";
constexpr const char* kFin = "2026-12-31T00:00:00";

// Orders of company 1 (see Sucursales) by key: branch, supplier, invoice date, movement date, status.
//   101  10  900  2026-12-01  2026-12-02  AU1  with CFDI and an attachment
//   102  11  901  2026-12-05  2026-12-05  AU2
//   103  12  900  2026-12-31  2026-12-10  AU1
//   105  10  900  2026-11-30  2026-11-30  AU1
// and 104 of company 2. Each has one line of service 1 in centre "TALLER". The "INP" step "AU2"
// takes "AU1" to "AU2".
class PedidosListasTest : public ::testing::Test {
protected:
    // The rows go in by dependency: `centro` has to hold its key before pedido() runs, because
    // that helper writes it into each order line. Orders are inserted directly, with no service
    // method involved, so their dates and statuses are exactly those given.
    void SetUp() override {
        // Supplier 900 has blanks around its first name and 901 has a null surname, so the
        // composite name must be trimmed and joined as 'SERVICIOS NORTE', and must survive the
        // null as plain 'OTRO'.
        sql().exec(R"(insert into clientes (cliente_id, empresa_id, razon_social, apellido_paterno, rfc, acreedor)
                      values (900, 1, ' SERVICIOS ', 'NORTE', 'SNO850101AB1', 'S'), (901, 1, 'OTRO', null, 'OTR850101AB1', 'S'))");
        sql().exec(R"(insert into inventarios.inv_servicios (servicio_id, empresa_id, codigo_servicio, descripcion)
                      values (1, 1, 'S01', 'MANTENIMIENTO'))");
        centro = sql().value<int>(R"(insert into inventarios.inv_centros_consumo (empresa_id, sucursal_id, almacen_id, clave,
                                                                              descripcion, estatus)
                                     values (1, 10, 5, 'T1', 'TALLER', 'AC') returning centro_consumo_id)");
        sql().exec(R"(insert into estatus (modulo_id, estatus_id, descripcion)
                      values ('INP', 'AU1', 'POR AUTORIZAR'), ('INP', 'AU2', 'AUTORIZADO'))");
        // AU3 would take AU2 orders onward but is inactive. Order 102 sits in AU2 within December,
        // so the empty sheet expected for AU3 shows that the flag is honoured, not that no order
        // was waiting.
        sql().exec(R"(insert into configuracion_procesos (modulo_id, empresa_id, proceso_id, subproceso_id, estatus_actual,
                                                          estatus_siguiente, activo)
                      values ('INP', 1, 'AU2', 'AU2', 'AU1', 'AU2', true), ('INP', 1, 'AU3', 'AU3', 'AU2', 'AU3', false))");
        pedido(101, 1, 10, 900, "2026-12-01", "2026-12-02", "AU1");
        pedido(102, 1, 11, 901, "2026-12-05", "2026-12-05", "AU2");
        pedido(103, 1, 12, 900, "2026-12-31", "2026-12-10", "AU1");
        pedido(104, 2, 20, 900, "2026-12-01", "2026-12-01", "AU1");
        pedido(105, 1, 10, 900, "2026-11-30", "2026-11-30", "AU1");
        sql().exec("update inventarios.inv_pedidos set cfd = '\\x3c78', cfd_version = '3.3' where pedido_id = 101");
        // The second attachment carries the number of order 102 under another module, INVEN.
        // Matching on the document number without the module would wrongly set tieneadjunto for
        // 102.
        sql().exec(R"(insert into adjuntos.adjuntos (empresa_id, modulo, documento_id, adjunto_id, ruta_almacen,
                                                     nombre_archivo, tipo, md5)
                      values (1, 'INVPE', 101, 1, 'ruta', 'f.pdf', 'pdf', 'm1'), (1, 'INVEN', 102, 2, 'ruta', 'e.pdf', 'pdf', 'm2'))");
        calls.loginAs(2, "SUPERUSER");
    }
    // Writes one order with one line and consistent amounts: 2 units at 50 make the line's 100,
    // which with 16 of tax gives 116. The key also builds the texts, so order 101 has invoice
    // 'F-101' and observations 'OBS 101'.
    void pedido(int id, int empresa, int sucursal, int proveedor, const char* factura, const char* movimiento,
                const char* estatus) {
        sql().exec(R"(insert into inventarios.inv_pedidos (pedido_id, empresa_id, sucursal_id, numero_factura, fecha_factura,
                                                           proveedor_id, fecha_movimiento, subtotal, iva, importe_total,
                                                           estatus, observaciones)
                      values ($1, $2, $3, 'F-' || $1, $4::date, $5, $6::date, 100, 16, 116, $7, 'OBS ' || $1))",
                   id, empresa, sucursal, factura, proveedor, movimiento, estatus);
        sql().exec(R"(insert into inventarios.inv_pedidos_det (pedido_id, renglon, cantidad, descripcion, servicio_id,
                                                               codigo_servicio, costo_unidad, importe, centro_consumo_id)
                      values ($1, 1, 2, 'LINEA', 1, 'S01', 50, 100, $2))",
                   id, centro);
    }
    Sucursales sucursales;
    Calls calls;
    int centro = 0;
};

// Both list methods take the same parameters, and each order has a single line, so one expected
// string of order keys serves the header list and the detail list alike.
TEST_F(PedidosListasTest, TheListsShowTheOrdersOfThePeriodInTheVisibleBranches) {
    // In `sucursal` and `socio` a 0 means no restriction. `usuario` repeats the session's user,
    // since a different one is refused.
    struct Caso {
        int sesion;
        const char* clave;
        int sucursal, usuario, socio;
        const char* aplicacion;
        const char* pedidos;
    };
    // PEDRO shows the branch rule: with branch 0 the application decides, giving 101 of branch 10
    // under ZF and 102 of branch 11 under OV. Naming branch 11 under ZF still yields 102, so an
    // explicit branch is not narrowed by the application. 103 of branch 12 does not appear in his
    // rows. For SUPERUSER the supplier filter 900 drops 102, which belongs to 901.
    const std::vector<Caso> casos = {
        {2, "SUPERUSER", 0, 2, 0, "ZF", "101,102,103"},  // both ends of the period, every branch
        {2, "SUPERUSER", 0, 2, 900, "ZF", "101,103"},
        {2, "SUPERUSER", 11, 2, 0, "ZF", "102"},
        {50, "PEDRO", 0, 50, 0, "ZF", "101"},
        {50, "PEDRO", 0, 50, 0, "OV", "102"},
        {50, "PEDRO", 11, 50, 0, "ZF", "102"},  // a branch of the user asked for by name
    };
    for (const Caso& c : casos) {
        Calls k;
        k.loginAs(c.sesion, c.clave);
        Json params = {1, c.sucursal, c.usuario, c.socio, kIni, kFin, c.aplicacion};
        EXPECT_EQ(column(k.result("TdmPedidos.obtenerPedidos", params)[0], "pedido_id"), c.pedidos)
            << c.clave << " " << c.sucursal << " " << c.aplicacion << " " << c.socio;
        EXPECT_EQ(column(k.result("TdmPedidos.obtenerPedidosDet", params)[0], "pedido_id"), c.pedidos)
            << c.clave << " " << c.sucursal << " " << c.aplicacion;
    }
    Calls pedro;
    pedro.loginAs(50, "PEDRO");
    // User 50 passes user 2 here; the call must fail rather than answer with the wider list that
    // user 2 sees.
    EXPECT_EQ(pedro.error("TdmPedidos.obtenerPedidos", {1, 0, 2, 0, kIni, kFin, "ZF"}),
              "Error en TdmPedidos.obtenerPedidos. El usuario indicado no es el usuario de la sesión.");

    auto t = table(calls.result("TdmPedidos.obtenerPedidos", {1, 0, 2, 0, kIni, kFin, "ZF"})[0]);
    ASSERT_EQ(t->rowCount(), 3u);
    EXPECT_EQ(t->cell(0, "estatusDesc").asString(), "POR AUTORIZAR");
    EXPECT_EQ(t->cell(0, "composite_name").asString(), "SERVICIOS NORTE");
    EXPECT_EQ(t->cell(1, "composite_name").asString(), "OTRO");
    EXPECT_EQ(t->cell(0, "socio_negocio_rfc").asString(), "SNO850101AB1");
    EXPECT_EQ(column(calls.result("TdmPedidos.obtenerPedidos", {1, 0, 2, 0, kIni, kFin, "ZF"})[0], "tienecfdi"), "1,0,0");
    // Only the order's own attachments count.
    EXPECT_EQ(column(calls.result("TdmPedidos.obtenerPedidos", {1, 0, 2, 0, kIni, kFin, "ZF"})[0], "tieneadjunto"),
              "1,0,0");
    auto d = table(calls.result("TdmPedidos.obtenerPedidosDet", {1, 10, 2, 0, kIni, kFin, "ZF"})[0]);
    ASSERT_EQ(d->rowCount(), 1u);
    EXPECT_EQ(d->cell(0, "empresa_id").asInt(), 1);
    EXPECT_EQ(d->cell(0, "centro_consumo").asString(), "TALLER");
    EXPECT_EQ(d->cell(0, "servicio").asString(), "MANTENIMIENTO");
}

TEST_F(PedidosListasTest, TheAuthorisationSheetTakesTheProcessStatusUpToTheCutOff) {
    // The client's filter is taken and not applied.
    Json r = calls.result("TdmPedidos.ObtenerAutorizacionPed", {1, 0, 2, "AU2", "pedido_id = 999", "2026-12-05T00:00:00"});
    // AU2 names the step, not the status sought: the sheet offers orders in AU1, where the step
    // starts. 102 is already in AU2, and 103 has its movement on 2026-12-10, after the cut-off.
    // 105 is of November and still appears, as the sheet has no lower date.
    EXPECT_EQ(column(r[0], "pedido_id"), "101,105");
    auto t = table(r[0]);
    EXPECT_FALSE(t->cell(0, "seleccionado").asBool());
    EXPECT_EQ(t->cell(0, "descripcion_estatus").asString(), "POR AUTORIZAR");
    EXPECT_EQ(t->cell(0, "sucursal_nombre").asString(),
              sql().value<std::string>("select nombre from sucursales where sucursal_id = 10"));
    EXPECT_EQ(t->cell(0, "composite_name").asString(), "SERVICIOS NORTE");
    // The lines are bounded by the invoice date: 105 is on the sheet, its invoice past the cut-off.
    sql().exec("update inventarios.inv_pedidos set fecha_factura = '2026-12-05' where pedido_id = 101");
    // Movement date 2026-12-01 keeps 105 within the cut-off on the sheet, while invoice date
    // 2026-12-06 is one day past it for the lines. 101, invoiced on the cut-off day itself, keeps
    // its line, so that bound is inclusive.
    sql().exec("update inventarios.inv_pedidos set fecha_factura = '2026-12-06', fecha_movimiento = '2026-12-01' "
               "where pedido_id = 105");
    EXPECT_EQ(column(calls.result("TdmPedidos.ObtenerAutorizacionPed", {1, 0, 2, "AU2", "", "2026-12-05T00:00:00"})[0],
                     "pedido_id"),
              "101,105");
    auto d = table(calls.result("TdmPedidos.ObtenerAutorizacionPedDet", {1, 0, 2, "AU2", "2026-12-05T00:00:00"})[0]);
    ASSERT_EQ(d->rowCount(), 1u);
    EXPECT_EQ(d->cell(0, "pedido_id").asInt(), 101);
    EXPECT_EQ(d->cell(0, "descripcion_servicio").asString(), "MANTENIMIENTO");
    EXPECT_EQ(d->cell(0, "centro_consumo").asString(), "TALLER");
    // An inactive process offers nothing; another user's branches are the session's rule.
    EXPECT_TRUE(table(calls.result("TdmPedidos.ObtenerAutorizacionPed", {1, 0, 2, "AU3", "", kFin})[0])->rowCount() == 0);
    Calls pedro;
    pedro.loginAs(50, "PEDRO");
    // With this later cut-off the date no longer holds back 103, still in AU1; its branch 12 does,
    // since PEDRO does not see it.
    EXPECT_EQ(column(pedro.result("TdmPedidos.ObtenerAutorizacionPed", {1, 0, 50, "AU2", "", kFin})[0], "pedido_id"),
              "101,105");
}

TEST_F(PedidosListasTest, ThePrintedOrderWithItsLogAndSigners) {
    Json r = calls.result("TdmPedidos.consultRepPedido", {101, "INP"});
    auto t = table(r[0]);
    ASSERT_EQ(t->rowCount(), 1u);
    EXPECT_EQ(t->cell(0, "proveedor").asString(), "SERVICIOS NORTE");
    EXPECT_EQ(t->cell(0, "estatus").asString(), "POR AUTORIZAR");
    EXPECT_EQ(t->cell(0, "importe_total").asCurrency(), Currency::parse("116"));
    EXPECT_EQ(t->cell(0, "observaciones").asString(), "OBS 101");
    auto d = table(calls.result("TdmPedidos.consultRepPedidoDet", {101, "INP"})[0]);
    ASSERT_EQ(d->rowCount(), 1u);
    EXPECT_EQ(d->cell(0, "codigo").asString(), "S01");
    EXPECT_EQ(d->cell(0, "nombre").asString(), "MANTENIMIENTO");
    EXPECT_EQ(d->cell(0, "costo_unidad").asCurrency(), Currency::parse("50"));

    sql().exec("update usuarios set nombre = 'PEDRO PEREZ' where usuario_id = 50");
    sql().exec("insert into usuarios_firmas (id_usuario, firma) values (50, '\\x0102')");
    // A row comes back even when nobody has signed, with a null user in it; reading cell 0 relies
    // on that row.
    EXPECT_TRUE(table(calls.result("TdmPedidos.GetFirma1", {1, 101, "INP", "AU2"})[0])->cell(0, "usuario_id").isNull())
        << "a step not yet taken";
    calls.result("TdmPedidos.RegistraBitacora", {1, 50, 101, "INP", "AU1", "AU2", "", kIni});
    // One log entry is enough for both signer methods: asked for the same step, each must return
    // the same person and signature.
    for (const char* m : {"TdmPedidos.GetFirma1", "TdmPedidos.GetFirma2"}) {
        auto f = table(calls.result(m, {1, 101, "INP", "AU2"})[0]);
        ASSERT_EQ(f->rowCount(), 1u) << m;
        EXPECT_EQ(f->cell(0, "proceso_id").asString(), "AU2");
        EXPECT_EQ(f->cell(0, "descripcion").asString(), "AUTORIZADO");
        EXPECT_EQ(f->cell(0, "nombre").asString(), "PEDRO PEREZ");
        EXPECT_EQ(f->cell(0, "firma").get<Bytes>().data, std::string("\x01\x02"));
    }
    auto b = table(calls.result("TdmPedidos.consultRepPedidoBitacora", {101, 1, "INP"})[0]);
    ASSERT_EQ(b->rowCount(), 1u);
    EXPECT_EQ(b->cell(0, "estatus").asString(), "AUTORIZADO");
    EXPECT_EQ(b->cell(0, "nombre").asString(), "PEDRO PEREZ");
    EXPECT_FALSE(b->cell(0, "fecha").isNull());
    // The company is part of the lookup: order 101 of company 1 shows no log when asked for under
    // company 2.
    EXPECT_TRUE(table(calls.result("TdmPedidos.consultRepPedidoBitacora", {101, 2, "INP"})[0])->rowCount() == 0);
}

TEST_F(PedidosListasTest, TheProvidersServeOneOrderAndEditItsLinesByKey) {
    LoggedServer srv;
    auto h = table(srv.result("TdmPedidos.AS_GetRecords", {"dspPedidos", {{"pedido_id", 101}}})[0]);
    ASSERT_EQ(h->rowCount(), 1u);
    EXPECT_EQ(h->cell(0, "numero_factura").asString(), "F-101");
    auto d = table(srv.result("TdmPedidos.AS_GetRecords", {"dspPedidosDet", {{"pedido_id", 101}}})[0]);
    ASSERT_EQ(d->rowCount(), 1u);
    // The provider gives an empty centre name for the line, where the detail list resolves the
    // same centre to TALLER.
    EXPECT_EQ(d->cell(0, "centro_consumo").asString(), "");
    // Found by its key alone, though another column changed meanwhile.
    sql().exec("update inventarios.inv_pedidos_det set observaciones = 'OTRO' where pedido_id = 101");
    // The old values hold a null `observaciones` while the row now says 'OTRO'. A match on all old
    // values would find nothing; a match on pedido_id and renglon still finds the line.
    Json old = {{"pedido_id", 101}, {"renglon", 1}, {"descripcion", "LINEA"}, {"observaciones", nullptr}};
    Json delta = {{"rows", Json::array({{{"op", "update"}, {"old", old}, {"new", {{"descripcion", "CAMBIADA"}}}}})}};
    EXPECT_EQ(srv.result("TdmPedidos.AS_ApplyUpdates", {"dspPedidosDet", delta, 0})[0], 0);
    EXPECT_EQ(sql().value<std::string>("select descripcion from inventarios.inv_pedidos_det where pedido_id = 101"),
              "CAMBIADA");
    // Every order's line is number 1, so this shows that pedido_id takes part in the key along
    // with renglon.
    EXPECT_EQ(sql().value<std::string>("select descripcion from inventarios.inv_pedidos_det where pedido_id = 102"),
              "LINEA");
}

TEST_F(PedidosListasTest, TheAuthorisationStepMovesTheSelectedOrdersAndRefusesAStaleOne) {
    static const std::vector<std::pair<std::string, std::string>> kFila = {
        {"pedido_id", "Integer"}, {"empresa_id", "Integer"}, {"sucursal_id", "Integer"},
        {"estatus", "String"},    {"seleccionado", "Boolean"}};
    // Uses reply and not result, because the test looks at both outcomes: the warning in `result`
    // and the refusal in `error`. Both calls ask for step AU2, which expects orders in AU1.
    auto procesa = [&](std::vector<Json> filas) {
        return calls.reply("TdmPedidos.ProcesarPedidos", {clientDataset(kFila, filas), 1, 2, "INP", "AU2", "AU2", kIni});
    };
    // Gives the status of all of company 1's orders in one string sorted by key, so a change to an
    // order that was not sent, such as 103, would show too.
    auto estatus = [] {
        return sql().value<std::string>("select string_agg(pedido_id || ':' || estatus, ',' order by pedido_id) "
                                        "from inventarios.inv_pedidos where empresa_id = 1");
    };
    // 102 is shown as it is but no longer waits for this process: passed over with the warning.
    Json r = procesa({Json::array({101, 1, 10, "AU1", true}), Json::array({102, 1, 11, "AU2", true}),
                      Json::array({105, 1, 10, "AU1", false})});
    ASSERT_TRUE(r.contains("result")) << r.dump();
    EXPECT_EQ(r["result"][0], "El estatus actual del proceso del flujo ya no es válido");
    EXPECT_EQ(estatus(), "101:AU2,102:AU2,103:AU1,105:AU1");
    EXPECT_EQ(count("select count(*) from bitacora where documento_id = 101 and modulo_id = 'INP' "
                    "and estatus_anterior = 'AU1' and estatus_actual = 'AU2'"),
              1);
    // What the client saw has changed: nothing of the call stays.
    r = procesa({Json::array({105, 1, 10, "AU1", true}), Json::array({101, 1, 10, "AU1", true})});
    // 101 is sent as AU1 but is now AU2; this mismatch between what the client read and what is
    // stored fails the call. In the earlier call 102 was sent with its true status and merely did
    // not fit the step, which gave a warning.
    EXPECT_EQ(r.value("error", ""),
              "Error en TdmPedidos.ProcesarPedidos. El estatus del pedido ha cambiado, porque fue procesado por otro "
              "usuario, no se puede ejecutar el proceso. Vuelva a ejecutar la consulta para ver los registros "
              "actualizados.");
    // 105 came first and was valid, yet it is still AU1: the refusal of 101 undid the whole call.
    EXPECT_EQ(estatus(), "101:AU2,102:AU2,103:AU1,105:AU1");
}

}  // namespace
}  // namespace zf::test
