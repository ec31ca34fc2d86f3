// The stock ledger unit in process, and the ledger's server methods through the dispatcher.
#include <atomic>
#include <chrono>
#include <map>
#include <random>
#include <thread>

#include "db/result.h"
#include "fixtures.h"
#include "inventory/kardex.h"
#include "inventory/tiposmovtosalmacen.h"

namespace zf {
namespace {

using inventory::kardex::Existencias;
using inventory::kardex::Forma;
using inventory::kardex::Llave;
using inventory::kardex::Movimiento;
namespace kardex = inventory::kardex;

// Company, branch, warehouse and article, in that order. Nearly all postings below use this key,
// so the queries that read the ledger without a filter see a single chain of rows.
const Llave kLlave{1, 10, 100, 7};

// Builds a plain posting with amounts as text, so decimals reach the database's numeric type
// without passing through a binary float. Layer keys, form, averaging, stock-row handling and
// locking stay at the defaults of Movimiento; a test sets only the ones it is about.
Movimiento movimiento(const std::string& clase, const std::string& cantidad, const std::string& precio,
                      const std::string& costo, Llave k = kLlave) {
    Movimiento m;
    m.llave = k;
    m.clase = clase;
    m.tipoMovto = 1;
    m.folio = 1;
    m.referencia = "EC-1";
    m.fechaMovimiento = DateTime::parse("2026-03-01T10:00:00");
    m.fechaAntiguedad = m.fechaMovimiento;
    m.cantidad = cantidad;
    m.precioUnitario = precio;
    m.costoProm = costo;
    m.usuario = 2;
    return m;
}

// A layer row opened by entry `entrada`, line `linea`, on `fecha`.
Movimiento capa(const std::string& clase, const std::string& cantidad, const std::string& precio, const char* fecha,
                int entrada, int linea, int salida = -1) {
    // The price also serves as the cost. The age date, set next, places the layer in time, while
    // the movement date stays the one movimiento gives, so layers of different ages can be posted
    // in one run.
    Movimiento m = movimiento(clase, cantidad, precio, precio);
    m.fechaAntiguedad = DateTime::parse(fecha);
    m.entradaOrigen = entrada;
    m.detEntradaOrigen = linea;
    m.salidaOrigen = salida;
    return m;
}

// Rows of a layer list as "cantidad@precio" in list order, numbers as the database writes them trimmed.
std::string capas(const DataSource& ds) {
    std::string s;
    for (size_t i = 0; i < ds.rowCount(); ++i) {
        if (!s.empty()) s += ",";
        // The database does the trimming, so 5.00000000 comes out as 5. The article id follows
        // after a slash: 10 at 7 of article 7 reads "10@7/7". An empty list gives an empty string.
        s += test::sql().value<std::string>("select trim_scale($1::numeric)::text || '@' || trim_scale($2::numeric)::text",
                                            ds.cell(i, "cantidad").asString(), ds.cell(i, "precio").asString());
        s += "/" + ds.cell(i, "articulo_id").asString();
    }
    return s;
}

// Lets the tests compare amounts by value whatever scale a column has: 40.00000000 and 40 both
// become "40".
std::string trim(const std::string& n) { return test::sql().value<std::string>("select trim_scale($1::numeric)::text", n); }

// The chain runs 0 + 10 = 10, then 10 - 12 = -2, then -2 - 3 = -5. An exit larger than the stock
// is posted all the same and its balance goes below zero too: 40 - 48 = -8. The negative entry
// stays on the entry side, with a debit of -12 instead of a credit of 12.
TEST(KardexTest, PostingCarriesExistenceAndAmountsAndRefusesNothing) {
    db::Connection c(test::pool());
    auto e = kardex::afecta(c, movimiento("E", "10", "4", "4"));
    EXPECT_EQ(trim(e.importe), "40");
    EXPECT_EQ(trim(e.debe), "40");
    EXPECT_EQ(trim(e.haber), "0");
    EXPECT_EQ(trim(e.existencia), "10");
    EXPECT_EQ(trim(e.saldo), "40");
    auto s = kardex::afecta(c, movimiento("S", "12", "4", "4"));
    EXPECT_EQ(trim(s.existencia), "-2");
    EXPECT_EQ(trim(s.haber), "48");
    EXPECT_EQ(trim(s.debe), "0");
    EXPECT_EQ(trim(s.saldo), "-8");
    auto n = kardex::afecta(c, movimiento("E", "-3", "4", "4"));  // a cancelled entry lowers the existence
    EXPECT_EQ(trim(n.existencia), "-5");
    EXPECT_EQ(trim(n.entrada), "-3");
    EXPECT_EQ(trim(n.debe), "-12");
    // Ordering by idkdx gives the rows in posting order, so each opening existence must be the
    // closing one of the row before: 0, 10, -2. A movement without layer keys is stored with -1 as
    // its entry, and in this form the fecha column stays null.
    db::Result r = test::sql().query(R"(select trim_scale(existencia_inicial)::text, tipo, entrada_origen, salida_origen,
                                               fecha_movimiento::text, fecha is null, momento is not null
                                          from inventarios.inv_kardex order by idkdx)");
    EXPECT_EQ(r.get<std::string>(0, 0), "0");
    EXPECT_EQ(r.get<std::string>(1, 0), "10");
    EXPECT_EQ(r.get<std::string>(2, 0), "-2");
    EXPECT_EQ(r.get<int>(0, 2), -1);
    EXPECT_EQ(r.get<std::string>(0, 4), "2026-03-01");
    EXPECT_TRUE(r.get<bool>(0, 5));
    EXPECT_TRUE(r.get<bool>(0, 6));
    // An article without rows reads back all zeros.
    auto u = kardex::ultimo(c, {1, 10, 100, 8});
    // Code that reads the latest row has to tell "no rows" by the zero article id, as no error is
    // raised.
    EXPECT_EQ(u.articulo_id, 0);
    EXPECT_EQ(u.costo, "0");
    EXPECT_EQ(trim(kardex::ultimo(c, kLlave).existencia), "-5");
}

TEST(KardexTest, AverageCostAsAServerMethod) {
    struct Caso {
        Json e, c, q, u, esperado;
    };
    // The existence counts by its absolute value: for -4 at 5 plus 10 at 8 the cost is (4*5 +
    // 10*8) / (4 + 10) = 100 / 14 = 7.14285714. The old cost stays when the divisor is zero, as
    // with -10 and 10, or when the result would be negative, as with 2 at 3 plus 1 at -10, which
    // gives -4 / 3.
    const std::vector<Caso> casos = {
        {10, 5, 10, 8, 6.5},         {-4, 5, 10, 8, 7.14285714}, {-10, 5, 10, 8, 5}, {20, 8, -4, 12, 7},
        {-5, 5, -5, 8, 5},           {2, 3, 1, -10, 3},          {2, 0, 1, -10, 0},  {"0.1", "0.3", "0.2", "0.6", 0.5},
    };
    test::Calls calls;
    calls.loginAs(2, "SUPERUSER");
    for (const auto& k : casos) {
        Json r = calls.result("TdmMovimientosAlmacen.obtienecostopromedio", {k.e, k.c, k.q, k.u});
        EXPECT_EQ(r[0], k.esperado) << k.e << " " << k.c << " " << k.q << " " << k.u;
    }
    // A value that is not a number is refused with the parameter's position and name, so the text
    // of the message is part of what callers see.
    EXPECT_EQ(calls.error("TdmMovimientosAlmacen.obtienecostopromedio", {"diez", 1, 1, 1}),
              "TdmMovimientosAlmacen.obtienecostopromedio: Parámetro 1 (ExistenciaActual): Número no válido: \"diez\"");
}

TEST(KardexTest, CostingMethodAndPostingWithTheAverageInTheStatement) {
    db::Connection c(test::pool());
    // With no METCS row for the company, average costing is the default.
    EXPECT_EQ(kardex::metodoCosteo(c, 1), "COSTO PROMEDIO");
    for (const char* v : {"PEPS", "peps", " PEPS", ""}) {
        // The old row goes first, so each value is read alone. The stored text comes back
        // unchanged, and only the exact "PEPS" selects layers: lower case or a leading blank does
        // not.
        test::sql().exec("delete from parametros");
        test::sql().exec("insert into parametros (empresa_id, clave, valor) values (1, 'METCS', $1)", v);
        EXPECT_EQ(kardex::metodoCosteo(c, 1), v);
        EXPECT_EQ(kardex::esPeps(kardex::metodoCosteo(c, 1)), std::string(v) == "PEPS");
    }
    // A row whose value is null counts the same as no row.
    test::sql().exec("update parametros set valor = null");
    EXPECT_EQ(kardex::metodoCosteo(c, 1), "COSTO PROMEDIO");

    // The stock row follows the ledger: created by the first entry, then moved with the new cost.
    Movimiento m = movimiento("E", "20", "8", "0");
    // The cost passed in is "0" because the posting works it out itself. The first entry gives 20
    // at 8; taking back 4 at 12 leaves (160 - 48) / 16 = 7, and the balance is 16 * 7 = 112.
    m.promediar = true;
    m.existencias = Existencias::Crea;
    kardex::afecta(c, m);
    m.cantidad = "-4";
    m.precioUnitario = "12";
    auto r = kardex::afecta(c, m);
    EXPECT_EQ(trim(r.costo), "7");
    EXPECT_EQ(trim(r.existencia), "16");
    EXPECT_EQ(trim(r.saldo), "112");
    auto info = kardex::infoExistencias(c, kLlave);
    EXPECT_TRUE(info.ExisteArticulo);
    EXPECT_EQ(trim(info.ExistenciaActual), "16");
    EXPECT_EQ(trim(info.CostoPromedio), "7");
    // A stock row changed by hand is set back from the latest ledger row.
    test::sql().exec("update inventarios.inv_articulos_existencias set existencia = 99, costo_promedio = 1");
    // The ledger is the authority and the stock row only a copy of its last row, so 99 and 1 give
    // way to 16 and 7. An article without ledger rows is reported as not existing.
    info = kardex::resincroniza(c, kLlave);
    EXPECT_EQ(trim(info.ExistenciaActual), "16");
    EXPECT_EQ(trim(info.CostoPromedio), "7");
    EXPECT_FALSE(kardex::resincroniza(c, {1, 10, 100, 99}).ExisteArticulo);
}

TEST(KardexTest, ValueOnlyAndInitialLoadOptions) {
    db::Connection c(test::pool());
    kardex::afecta(c, movimiento("E", "10", "5", "5"));
    Movimiento v = movimiento("S", "0", "20", "5");
    // The quantity is zero and the price field carries the whole amount. Starting from 10 at 5,
    // the value falls from 50 to 30 and the cost becomes 30 / 10 = 3, whatever cost the movement
    // itself brings.
    v.forma = Forma::SoloValor;
    v.salidaOrigen = 77;
    auto r = kardex::afecta(c, v);  // a discount lowers the value, not the quantity
    EXPECT_EQ(trim(r.importe), "20");
    EXPECT_EQ(trim(r.haber), "20");
    EXPECT_EQ(trim(r.saldo), "30");
    EXPECT_EQ(trim(r.costo), "3");
    EXPECT_EQ(trim(r.existencia), "10");
    // This exit takes existence and balance to zero, so the second discount has no units to spread
    // over: it shows up only in the balance, 0 - 20 = -20.
    kardex::afecta(c, movimiento("S", "10", "3", "3"));
    r = kardex::afecta(c, v);  // no existence left: the cost stays, nothing is divided by zero
    EXPECT_EQ(trim(r.costo), "3");
    EXPECT_EQ(trim(r.saldo), "-20");

    // Article 8 keeps this load out of the chain of article 7. Its age date has another time of
    // day than its movement date, so the query below can tell which of them kept its time.
    Movimiento i = movimiento("E", "10", "5", "4", {1, 10, 100, 8});
    i.forma = Forma::CargaInicial;
    i.fechaAntiguedad = DateTime::parse("2026-03-01T09:15:00");
    i.entradaOrigen = 31;
    i.detEntradaOrigen = 32;
    kardex::afecta(c, i);
    // The load's date in both date columns, and its entry line as the layer.
    EXPECT_EQ(test::sql().value<std::string>(R"(
                  select fecha || '|' || fecha_movimiento || '|' || fecha_antiguedad || '|' || entrada_origen || '|' ||
                         det_entrada_origen || '|' || salida_origen
                    from inventarios.inv_kardex where articulo_id = 8)"),
              "2026-03-01|2026-03-01|2026-03-01 09:15:00|31|32|-1");
    // The discounts carried exit 77, yet a value-only row stores no exit. The condition salida = 0
    // leaves out the real exit of 10.
    EXPECT_TRUE(test::sql().value<bool>(
        "select bool_and(salida_origen is null) from inventarios.inv_kardex where tipo = 'S' and salida = 0"));
}

// Three layers of 10 at 5, 6 and 7 on three dates, and an exit of 15 without layer keys.
class CapasTest : public ::testing::Test {
protected:
    // Leaves an existence of 30 - 15 = 15. As the exit names no layer, what remains of each one
    // has to be worked out from the existence alone, which is what the tests on this fixture rely
    // on.
    void SetUp() override {
        kardex::afecta(c, capa("E", "10", "5", "2026-01-01", 1, 11));
        kardex::afecta(c, capa("E", "10", "6", "2026-01-02", 2, 21));
        kardex::afecta(c, capa("E", "10", "7", "2026-01-03", 3, 31));
        kardex::afecta(c, movimiento("S", "15", "6", "6"));
        calls.loginAs(2, "SUPERUSER");
    }
    db::Connection c{test::pool()};
    test::Calls calls;
};

TEST_F(CapasTest, CurrentLayersAndExitDistribution) {
    Json l = calls.result("TdmMovimientosAlmacen.base_existencia_lista", {1, 10, 100, "7"});
    // The existence is laid over the layers from the newest back: 10 fill the one at 7, the other
    // 5 fall in the one at 6, and nothing is left for the one at 5. The list shows the newest
    // first.
    EXPECT_EQ(capas(*test::table(l[0])), "10@7/7,5@6/7");
    // An exit takes the same layers from the other end, oldest first: 12 is 5 at 6 plus 7 at 7, so
    // the amount is 30 + 49 = 79.
    Json s = calls.result("TdmMovimientosAlmacen.distribucion_salidapeps", {1, 10, 100, 7, 12, 0});
    ASSERT_EQ(s.size(), 2u) << s.dump();
    EXPECT_EQ(s[0], 79);
    auto t = test::table(s[1]);
    EXPECT_EQ(capas(*t), "5@6/7,7@7/7");
    EXPECT_EQ(t->cell(0, "fecha").asString(), "2026-01-02");
    EXPECT_EQ(trim(t->cell(1, "total").asString()), "49");
    // More than the layers hold: they cover what they hold.
    std::string importe;
    // Asking for 40 when 15 remain raises no error; the amount is 5*6 + 10*7 = 100. The shortfall
    // shows only in the quantities returned.
    EXPECT_EQ(capas(*kardex::salidaCapas(c, kLlave, "40", importe)), "5@6/7,10@7/7");
    EXPECT_EQ(importe, "100");
    // No existence, no layers.
    kardex::afecta(c, movimiento("S", "15", "6", "6"));
    EXPECT_EQ(kardex::existenciaCapas(c, kLlave)->rowCount(), 0u);
    EXPECT_EQ(kardex::salidaCapas(c, kLlave, "3", importe)->rowCount(), 0u);
    EXPECT_EQ(importe, "0");
}

TEST_F(CapasTest, ReturnsGoBackIntoTheLayersTheExitTookLast) {
    // The movement type is what marks an entry as a return, so its id is looked up here instead of
    // using the fixed type of movimiento.
    int dev = inventory::tipos::sistema(c, 1, inventory::tipos::Sistema::EntradaXDevCConsumo);
    // Exit 500 took 4 at 6, then 8 at 7; 3 came back already.
    Movimiento s1 = capa("S", "4", "6", "2026-01-02", 2, 21, 500), s2 = capa("S", "8", "7", "2026-01-03", 3, 31, 500);
    s1.folio = s2.folio = 500;
    kardex::afecta(c, s1);
    kardex::afecta(c, s2);
    // This entry names neither exit 500 nor the return type, so it raises the existence without
    // counting as something given back.
    kardex::afecta(c, movimiento("E", "12", "7", "7"));
    Movimiento d = capa("E", "3", "7", "2026-01-03", 3, 31, 500);
    d.tipoMovto = dev;
    kardex::afecta(c, d);
    // Of the 8 taken at 7, 3 are back, so 5 are pending there, and all 4 at 6. A return of 6 then
    // fills 5 at 7 and 1 at 6: 35 + 6 = 41.
    EXPECT_EQ(capas(*kardex::pendientesDevolucion(c, kLlave, 500)), "5@7/7,4@6/7");
    std::string importe;
    EXPECT_EQ(capas(*kardex::devolucionCapas(c, kLlave, 500, "6", importe)), "5@7/7,1@6/7");
    EXPECT_EQ(importe, "41");
    Json r = calls.result("TdmMovimientosAlmacen.devolucionesdesalida", {1, 10, 100, 500});
    EXPECT_EQ(test::table(r[0])->cell(0, "dev").asString(), "3.00000000");
    r = calls.result("TdmMovimientosAlmacen.kardexdesalida", {1, 10, 100, 500});
    auto t = test::table(r[0]);
    ASSERT_EQ(t->rowCount(), 2u);
    EXPECT_EQ(t->cell(0, "entrada_origen").asInt(), 2);
    // The same exit number under another company finds nothing, since the company is part of the
    // key.
    EXPECT_TRUE(calls.result("TdmMovimientosAlmacen.kardexdesalida", {2, 10, 100, 500})[0]["rows"].empty());
}

TEST(KardexLayersTest, SameDateGoesByEntryThenLineAndListsFollowTheirOrder) {
    db::Connection c(test::pool());
    kardex::afecta(c, capa("E", "1", "3", "2026-01-05", 9, 2));
    kardex::afecta(c, capa("E", "1", "2", "2026-01-05", 8, 5));
    kardex::afecta(c, capa("E", "1", "4", "2026-01-05", 9, 1));
    std::string importe;
    EXPECT_EQ(capas(*kardex::salidaCapas(c, kLlave, "3", importe)), "1@2/7,1@4/7,1@3/7");
    kardex::afecta(c, capa("E", "2", "9", "2026-01-05", 1, 1));  // another article, listed first
    Movimiento otro = capa("E", "2", "9", "2026-01-05", 1, 1);
    otro.llave.articulo = 12;
    kardex::afecta(c, otro);
    otro.llave.articulo = 15;
    otro.precioUnitario = "8";
    kardex::afecta(c, otro);
    test::Calls calls;
    calls.loginAs(2, "SUPERUSER");
    // Articles come in the order of the text, not by id, and blanks around them are ignored.
    // Swapping the two ids swaps the result, while one bad id fails the whole call.
    Json l = calls.result("TdmMovimientosAlmacen.base_existencia_lista", {1, 10, 100, " 15 , 12 "});
    EXPECT_EQ(capas(*test::table(l[0])), "2@8/15,2@9/12");
    l = calls.result("TdmMovimientosAlmacen.base_existencia_lista", {1, 10, 100, " 12 , 15 "});
    EXPECT_EQ(capas(*test::table(l[0])), "2@9/12,2@8/15");
    EXPECT_EQ(calls.error("TdmMovimientosAlmacen.base_existencia_lista", {1, 10, 100, "12,x"}),
              "'x' no es un valor entero válido");
}

// Ledger rows without layer keys (an older layout) group together; the groups' ascending order puts that
// group after every dated one, so it is the newest layer and the last an exit takes.
TEST(KardexLayersTest, RowsWithoutLayerKeysAreTheNewestLayer) {
    db::Connection c(test::pool());
    kardex::afecta(c, capa("E", "2", "9", "2026-01-05", 1, 1));
    // Written straight into the table because the row must have no layer columns, which leaves
    // them null.
    test::sql().exec(R"(
        insert into inventarios.inv_kardex (empresa_id, sucursal_id, almacen_id, articulo_id, tipo, entrada, salida,
                                            existencia, precio_unitario)
        values (1, 10, 100, 7, 'E', 3, 0, 3, 4))");
    // With an existence of 3 the keyless group covers it all, and an exit of 2 costs 2*4 = 8. With
    // 5, the other 2 fall in the dated layer at 9, which an exit takes first: 2*9 + 2*4 = 26 for
    // an exit of 4.
    struct Case {
        const char* what;
        std::string existencia, salida, capas, importe;
    } cases[] = {
        {"the existence within the keyless group", "3", "2", "3@4/7", "8"},
        {"the existence over both groups", "5", "4", "3@4/7,2@9/7", "26"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        // The layers are measured against the existence of the latest ledger row, so changing that
        // one row is enough to set up each case.
        test::sql().exec(R"(update inventarios.inv_kardex set existencia = $1::numeric
                             where idkdx = (select max(idkdx) from inventarios.inv_kardex))",
                         k.existencia);
        EXPECT_EQ(capas(*kardex::existenciaCapas(c, kLlave)), k.capas);
        std::string importe;
        kardex::salidaCapas(c, kLlave, k.salida, importe);
        EXPECT_EQ(trim(importe), k.importe);
    }
    test::Calls calls;
    calls.loginAs(2, "SUPERUSER");
    Json l = calls.result("TdmMovimientosAlmacen.base_existencia_lista", {1, 10, 100, "7"});
    EXPECT_EQ(capas(*test::table(l[0])), "3@4/7,2@9/7");
}

TEST(KardexConcurrencyTest, TwoExitsOfOneLayerQueue) {
    {
        db::Connection c(test::pool());
        kardex::afecta(c, capa("E", "10", "5", "2026-01-01", 1, 11));
    }
    // Each takes the article's lock, distributes 8 over the layers and posts what it took.
    auto sale = [](db::Connection& c) {
        // The lock has to come before the layers are read. Taken later, both sales could see the
        // full 10 and each take 8.
        kardex::bloquea(c, 1, 10, {{100, 7}});
        std::string importe;
        Dataset d = kardex::salidaCapas(c, kLlave, "8", importe);
        for (size_t i = 0; i < d->rowCount(); ++i) {
            Movimiento m = capa("S", d->cell(i, "cantidad").asString(), d->cell(i, "precio").asString(), "2026-01-01",
                                d->cell(i, "entrada_origen").asInt(), d->cell(i, "det_entrada_origen").asInt(), 9);
            // The transaction already holds the article's lock, so the posting need not take it
            // again.
            m.bloquear = false;
            kardex::afecta(c, m);
        }
        return capas(*d);
    };
    // Two connections are needed, as each sale must run in its own database session to compete for
    // the lock.
    db::Connection a(test::pool()), b(test::pool());
    db::Transaction ta(a);
    EXPECT_EQ(sale(a), "8@5/7");
    std::atomic<bool> hecho = false;
    std::string segunda;
    std::thread t([&] {
        db::Transaction tb(b);
        segunda = sale(b);
        tb.commit();
        hecho = true;
    });
    // Gives the second sale time to finish if nothing held it back; still being unfinished shows
    // that it waits for the first transaction. The commit then releases it, and it finds only 10 -
    // 8 = 2 to take. The result is read after the join, so the threads do not share it unguarded.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(hecho);
    ta.commit();
    t.join();
    EXPECT_EQ(segunda, "2@5/7");
    EXPECT_EQ(trim(kardex::ultimo(a, kLlave).existencia), "0");
}

TEST(KardexConcurrencyTest, FiftyParallelPostingsChain) {
    std::vector<std::thread> hilos;
    for (int i = 0; i < 50; ++i)
        hilos.emplace_back([] {
            db::Connection c(test::pool());
            db::Transaction tx(c);
            Movimiento m = movimiento("E", "1", "2", "2");
            // Whichever thread comes first creates the stock row, and the others must add to it.
            // The last check reads the table without a filter and expects the one total of 50.
            m.existencias = Existencias::Crea;
            kardex::afecta(c, m);
            tx.commit();
        });
    for (auto& h : hilos) h.join();
    // Two postings that read the same last row would store the same opening existence, and the
    // second would not match the row before it, so the count would fall below 50. The first row is
    // compared with 0.
    EXPECT_EQ(test::sql().value<int64_t>(R"(
        select count(*) from (select existencia_inicial,
                                     lag(existencia, 1, 0) over (order by idkdx) as previa
                                from inventarios.inv_kardex) k
         where existencia_inicial = previa)"),
              50);
    EXPECT_EQ(trim(test::sql().value<std::string>("select existencia::text from inventarios.inv_articulos_existencias")),
              "50");
}

// Entries, exits within stock and cancellations over three articles, posted as the documents post
// them; then every row, the stock rows and the layers are checked.
void secuencia(const std::string& metodo) {
    test::sql().exec("insert into parametros (empresa_id, clave, valor) values (1, 'METCS', $1)", metodo);
    db::Connection c(test::pool());
    const bool peps = kardex::esPeps(kardex::metodoCosteo(c, 1));
    // A fixed seed repeats the same draws on every run, so a failure can be reproduced.
    std::mt19937 rnd(56);
    struct Abierta {
        Llave k;
        int entrada, linea;
        std::string cantidad, precio;
        DateTime fecha;
    };
    std::vector<Abierta> entradas;
    for (int paso = 0; paso < 150; ++paso) {
        Llave k{1, 10, 100, 1 + static_cast<int>(rnd() % 3)};
        db::Transaction tx(c);
        // Lock first, then resynchronise: the existence and cost in info hold for the rest of the
        // step only because nobody else can post to the article meanwhile.
        kardex::bloquea(c, 1, 10, {{k.almacen, k.articulo}});
        auto info = kardex::resincroniza(c, k);
        // Out of ten draws, 0 to 5 are entries, 6 to 8 exits and 9 a cancellation, so stock tends
        // to build up.
        int op = static_cast<int>(rnd() % 10);
        DateTime fecha = DateTime::parse("2026-01-01T00:00:00");
        // The day returns to 1 every 28 steps, so later entries often open layers older than
        // existing ones. That exercises ordering by date rather than by posting.
        fecha.day = 1 + paso % 28;
        if (op < 6) {
            std::string q = std::to_string(1 + rnd() % 9) + "." + std::to_string(rnd() % 1000);
            std::string p = std::to_string(1 + rnd() % 30) + "." + std::to_string(rnd() % 100);
            Movimiento m = movimiento("E", q, p, "0", k);
            m.promediar = true;
            m.existencias = Existencias::Crea;
            m.bloquear = false;
            m.fechaAntiguedad = fecha;
            if (peps) m.entradaOrigen = paso, m.detEntradaOrigen = paso * 10;
            kardex::afecta(c, m);
            entradas.push_back({k, m.entradaOrigen, m.detEntradaOrigen, q, p, fecha});
        } else if (op < 9) {
            // Takes 0 to 99 hundredths of the existence, as in "37e-2" for 0.37, so an exit never
            // exceeds the stock. The draw or the rounding can give zero; the step is then skipped,
            // and its transaction ends without a commit.
            std::string q = test::sql().value<std::string>("select trim_scale(round($1::numeric * $2::numeric, 3))::text",
                                                           info.ExistenciaActual, std::to_string(rnd() % 100) + "e-2");
            if (test::sql().value<bool>("select $1::numeric <= 0", q)) continue;
            if (!peps) {
                Movimiento m = movimiento("S", q, info.CostoPromedio, info.CostoPromedio, k);
                m.existencias = Existencias::Actualiza;
                m.bloquear = false;
                kardex::afecta(c, m);
            } else {
                std::string importe;
                Dataset d = kardex::salidaCapas(c, k, q, importe);
                // One ledger row per layer taken, each with that layer's price, date and keys, so
                // the remainder of every layer can be derived later. The cost stays the average,
                // because it values the balance whichever layer is used.
                for (size_t i = 0; i < d->rowCount(); ++i) {
                    Movimiento m = movimiento("S", d->cell(i, "cantidad").asString(), d->cell(i, "precio").asString(),
                                              info.CostoPromedio, k);
                    m.fechaAntiguedad = d->cell(i, "fecha").asDateTime();
                    m.entradaOrigen = d->cell(i, "entrada_origen").asInt();
                    m.detEntradaOrigen = d->cell(i, "det_entrada_origen").asInt();
                    m.salidaOrigen = paso;
                    m.existencias = Existencias::Actualiza;
                    m.bloquear = false;
                    kardex::afecta(c, m);
                }
            }
        } else if (!entradas.empty()) {
            // The cancellation of an earlier entry of the article, when its layer still holds it.
            const Abierta& a = entradas[rnd() % entradas.size()];
            // Only the article drawn for this step is locked and read, so an entry of another
            // article cannot be cancelled here. The next condition keeps the existence from going
            // below zero.
            if (a.k.articulo != k.articulo) continue;
            if (test::sql().value<bool>("select $1::numeric > $2::numeric", a.cantidad, info.ExistenciaActual)) continue;
            // A cancellation is an entry with its sign reversed, at the original price and with
            // the original layer keys, so it lowers the same layer it opened. The average is
            // worked out again with the negative quantity.
            Movimiento m = movimiento("E", "-" + a.cantidad, a.precio, "0", k);
            m.promediar = true;
            m.existencias = Existencias::Actualiza;
            m.bloquear = false;
            m.fechaAntiguedad = a.fecha;
            m.entradaOrigen = a.entrada;
            m.detEntradaOrigen = a.linea;
            kardex::afecta(c, m);
        }
        tx.commit();
    }
    // Counts the rows that break the ledger's rules: the existence is opening plus entry minus
    // exit, the balance is cost times existence, and the opening repeats the previous closing of
    // the same article. The partition is needed because the three articles' rows are interleaved.
    EXPECT_EQ(test::sql().value<int64_t>(R"(
        select count(*) from (
            select existencia, existencia_inicial, entrada, salida, saldo, costo,
                   lag(existencia, 1, 0) over (partition by articulo_id order by idkdx) as previa
              from inventarios.inv_kardex) k
         where existencia <> existencia_inicial + entrada - salida or saldo <> costo * existencia
            or existencia_inicial <> previa)"),
              0);
    // Guards against a run with entries only, which would make the other checks prove little.
    EXPECT_GT(test::sql().value<int64_t>("select count(distinct tipo) from inventarios.inv_kardex"), 1);
    // Each stock row must equal the last ledger row of its article. The join drops stock rows
    // without ledger rows, so the count of three below completes the check.
    EXPECT_EQ(test::sql().value<int64_t>(R"(
        select count(*) from inventarios.inv_articulos_existencias e
          join lateral (select existencia, costo from inventarios.inv_kardex k
                         where k.articulo_id = e.articulo_id order by idkdx desc limit 1) u on true
         where e.existencia <> u.existencia or e.costo_promedio <> u.costo)"),
              0);
    EXPECT_EQ(test::sql().value<int64_t>("select count(*) from inventarios.inv_articulos_existencias"), 3);
    if (!peps) return;
    for (int articulo = 1; articulo <= 3; ++articulo) {
        Llave k{1, 10, 100, articulo};
        Dataset d = kardex::existenciaCapas(c, k);
        std::vector<std::string> cantidades;
        for (size_t i = 0; i < d->rowCount(); ++i) cantidades.push_back(d->cell(i, "cantidad").asString());
        std::string x = kardex::ultimo(c, k).existencia;
        // The layers must add up to the existence, or to zero when it is negative, since layers
        // never hold less than nothing. The sum is compared as numeric, so no rounding tolerance
        // is needed.
        EXPECT_TRUE(test::sql().value<bool>("select greatest($1::numeric, 0) = $2::numeric", x, kardex::suma(cantidades)))
            << articulo << ": " << x;
    }
}

TEST(KardexSequenceTest, AverageCosting) { secuencia("COSTO PROMEDIO"); }
TEST(KardexSequenceTest, Fifo) { secuencia("PEPS"); }

TEST(MovementTypesTest, SystemTypesAreCreatedOnceOnDemand) {
    std::vector<std::thread> hilos;
    // Sized before the threads start, so each one writes its own element and no lock is needed.
    std::vector<Json> ids(10);
    for (int i = 0; i < 10; ++i)
        hilos.emplace_back([&, i] {
            test::Calls calls;
            calls.loginAs(2, "SUPERUSER");
            ids[i] = calls.result("TdmMovimientosAlmacen.tipoentradaxcompra", {1})[0];
        });
    for (auto& h : hilos) h.join();
    for (const auto& id : ids) EXPECT_EQ(id, ids[0]);
    // Equal ids alone would not rule out a duplicate row left behind by a lost race, so the table
    // is counted too.
    EXPECT_EQ(test::sql().value<int64_t>(R"(select count(*) from inventarios.inv_tipos_movtos_almacen
                                              where empresa_id = 1 and clave = 'EC' and tipo = 'E' and estatus = 'AC'
                                                and entradacompra and not surtidorequisicion and not modificable)"),
              1);
    db::Connection c(test::pool());
    // A user type with the flag and a lower id is the one found.
    test::sql().exec(R"(insert into inventarios.inv_tipos_movtos_almacen (tipo_movto_id, empresa_id, clave, tipo, notacredito)
                        values (-5, 2, 'MIO', 'S', true))");
    // The search goes by the flag, not by the key, so "MIO" is accepted as the credit note type
    // and no system type is created for company 2.
    EXPECT_EQ(inventory::tipos::sistema(c, 2, inventory::tipos::Sistema::NotaCredito), -5);
    {
        // Left without a commit on purpose: the type is created inside the caller's transaction
        // and must vanish with it. An id obtained this way is only good if that transaction
        // commits.
        db::Transaction tx(c);
        inventory::tipos::sistema(c, 3, inventory::tipos::Sistema::InventarioInicial);
    }
    EXPECT_EQ(test::sql().value<int64_t>("select count(*) from inventarios.inv_tipos_movtos_almacen where empresa_id = 3"), 0);
    int ii = inventory::tipos::sistema(c, 3, inventory::tipos::Sistema::InventarioInicial);
    auto t = inventory::tipos::obtiene(c, 3, ii);
    EXPECT_EQ(t.clave, "II");
    EXPECT_EQ(t.descripcion, "INVENTARIO INICIAL");
    EXPECT_EQ(inventory::tipos::obtiene(c, 1, ii).clave, "");  // another company's id

    test::Calls calls;
    calls.loginAs(2, "SUPERUSER");
    const char* busca = "TdmMovimientosAlmacen.BuscaInsertaTipoMovto";
    // Key and kind together identify a type. "EC" exists as an entry, so asking for it as an exit
    // inserts one and gives true; repeating that, or asking for the entry, finds a row and gives
    // false. Hence the two "EC" in the list below.
    EXPECT_EQ(calls.result(busca, {1, "EC", "OTRA", "S", false, false, true})[0], true);
    EXPECT_EQ(calls.result(busca, {1, "EC", "OTRA", "S", false, false, true})[0], false);
    EXPECT_EQ(calls.result(busca, {1, "EC", "OTRA", "E", false, false, true})[0], false);
    Json todos = calls.result("TdmTiposMovtosAlmacen.ObtenerTiposMovtosAlmacen", {1});
    EXPECT_EQ(test::column(todos[0], "clave"), "EC,EC");
}

TEST(KardexServerMethodsTest, LastPurchaseKeysAndTime) {
    db::Connection c(test::pool());
    int ec = inventory::tipos::sistema(c, 1, inventory::tipos::Sistema::EntradaXCompra);
    test::Calls calls;
    calls.loginAs(2, "SUPERUSER");
    const char* ultima = "TdmMovimientosAlmacen.obtenerultimacomprakardex";
    EXPECT_EQ(calls.result(ultima, {1, 10, 100, 7})[0], 0);
    Movimiento m = movimiento("E", "1", "12.345", "12.345");
    m.tipoMovto = ec;
    kardex::afecta(c, m);
    // Posted later and at another price, so the result stays 12.345 only if the lookup goes by
    // purchase type and not by the latest entry.
    m.tipoMovto = 999;  // not a purchase type
    m.precioUnitario = "3";
    kardex::afecta(c, m);
    EXPECT_EQ(calls.result(ultima, {1, 10, 100, 7})[0], 12.345);
    // Each call uses up a number, so two calls in a row differ by one.
    int a = calls.result("TdmMovimientosAlmacen.siguientesal")[0].get<int>();
    EXPECT_EQ(calls.result("TdmMovimientosAlmacen.siguientesal")[0], a + 1);
    EXPECT_FALSE(calls.result("TdmMovimientosAlmacen.fechaservidor")[0].get<std::string>().empty());
}

}  // namespace
}  // namespace zf
