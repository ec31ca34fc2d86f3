/*
 * Exercises the TdmPobladoInicial methods through the remote call layer and checks their effect
 * with direct SQL on the database. A full run goes through poblado(), which yields the progress
 * table; the tests compare its rows with what filas() and huella() find in the catalogs
 * afterwards. Failures are provoked by adding constraints or references to the schema, which shows
 * whether a broken run leaves anything half done. CopiarClientesTest extends the same fixture with
 * customers in two companies and covers copying them from one to the other.
 */
#include "fixtures.h"

namespace zf {
namespace {

// The fourteen catalogs of a run and the rows each holds afterwards.
const std::pair<const char*, int64_t> kCatalogos[] = {
    {"bancos", 3},       {"unidades_medida", 2}, {"turnos", 5},          {"productos", 3},
    {"productos_otros", 54}, {"conceptos_credito", 11}, {"pagos_conceptos", 3}, {"depositos_tipos", 3},
    {"estatus_cfdi", 3}, {"formas_pago", 9},     {"pagos_tipos", 5},     {"regimenes_fiscales", 3},
    {"tipos_contacto", 6}, {"tipos_envio", 3}};

class PobladoInicialTest : public ::testing::Test {
protected:
    // The session belongs to user 1, while poblado() passes its own usuario argument. Rows stamped
    // 7 or 8 therefore take their user from the argument and not from the login.
    void SetUp() override { calls.loginAs(1, "SUPERUSER"); }
    // A table name cannot be bound as a query parameter, so tabla is pasted into the text and must
    // be a literal table name; only the company travels as $1.
    int64_t filas(const std::string& tabla, int empresa) {
        return test::sql().value<int64_t>("select count(*) from " + tabla + " where empresa_id = $1", empresa);
    }
    // A fingerprint of every catalog row of the company, to tell whether anything changed.
    std::string huella(int empresa) {
        // Casting the whole row to text takes in each column, the user and time stamps included,
        // so rows deleted and seeded again change the fingerprint even when their descriptions are
        // equal. Ordering by that text makes the result independent of physical row order.
        // string_agg gives NULL for a company without rows, hence the optional, and the bar keeps
        // neighbouring tables apart.
        std::string s;
        for (const auto& [tabla, n] : kCatalogos)
            s += test::sql().value<std::optional<std::string>>(
                     std::string("select string_agg(t::text, ';' order by t::text) from ") + tabla +
                         " t where empresa_id = $1",
                     empresa)
                     .value_or("") +
                 "|";
        return s;
    }
    // Runs the whole population for one company and decodes the first returned value into the
    // progress table. A failure inside the run also arrives here as a table, with an ERROR row,
    // and not as a call error.
    TablePtr poblado(int empresa, int usuario) {
        return test::progreso(calls.result("TdmPobladoInicial.pobladoInicial", {empresa, usuario})[0]);
    }
    test::Calls calls;
};

TEST_F(PobladoInicialTest, ARunReplacesTheCompanyCatalogsWithTheSeededRows) {
    auto p1 = poblado(3, 7);
    // One opening row, 14 deletions, 14 seedings and one closing row make 1 + 14 + 14 + 1 = 30.
    ASSERT_EQ(p1->rowCount(), 30u);
    // The EXTRA bank has to vanish in the next run, since company 3 must end with exactly its
    // three seeded banks. The row of company 4 has to stay, which shows that the deletion is
    // limited to the company of the run.
    test::sql().exec("insert into bancos (empresa_id, clave, descripcion) values (3, 9, 'EXTRA'), (4, 1, 'OTRA EMPRESA')");
    auto p = poblado(3, 8);
    ASSERT_EQ(p->rowCount(), 30u);
    EXPECT_EQ(p->cell(0, "proceso").asString(), "Inicia transacción");
    EXPECT_EQ(p->cell(1, "tabla").asString(), "bancos");
    EXPECT_EQ(p->cell(1, "proceso").asString(), "Borrado de datos");
    // Deletions fill rows 1 to 14 and seedings rows 15 to 28. Banks come first in both halves,
    // while unidades_medida is deleted last, after the product tables whose rows point to it.
    EXPECT_EQ(p->cell(14, "tabla").asString(), "unidades_medida");
    EXPECT_EQ(p->cell(15, "tabla").asString(), "bancos");
    EXPECT_EQ(p->cell(15, "proceso").asString(), "Poblado de datos");
    EXPECT_EQ(p->cell(28, "tabla").asString(), "tipos_envio");
    EXPECT_EQ(p->cell(29, "proceso").asString(), "Commit realizado");
    // Rows 0 and 29 only mark the start and the commit of the transaction, so the status check
    // covers the 28 table steps between them.
    for (size_t i = 1; i < 29; ++i) EXPECT_EQ(p->cell(i, "estatus").asString(), "OK") << i;

    for (const auto& [tabla, n] : kCatalogos) EXPECT_EQ(filas(tabla, 3), n) << tabla;
    EXPECT_EQ(filas("bancos", 4), 1);
    // User 8 made the second run, so three banks stamped with 8 prove that the rows of user 7 were
    // replaced and not merely kept.
    EXPECT_EQ(test::count("select count(*) from bancos where empresa_id = 3 and usuario_id = 8"), 3);
    EXPECT_EQ(test::count("select count(*) from depositos_tipos where empresa_id = 3 and usuario_id = 8"), 3);
    // The three payment concepts must point to the NOTA DE VENTA row of the same company and of
    // this very run. That works only if the credit concepts are seeded before the payment
    // concepts, because the link is looked up at insertion.
    EXPECT_EQ(test::count(R"(select count(*) from pagos_conceptos p join conceptos_credito c
                              on c.concepto_credito_id = p.concepto_credito_id
                             where p.empresa_id = 3 and c.empresa_id = 3 and c.descripcion = 'NOTA DE VENTA')"),
              3);
    // Samples keys on both sides of a change of unit: 26 is in litres and 27 in pieces, then 31 is
    // in litres again between two products sold by the piece.
    EXPECT_EQ(test::sql().value<std::string>(R"(
        select string_agg(o.clave || u.descripcion, ',' order by o.clave) from productos_otros o
          join unidades_medida u on u.unidad_medida_id = o.unidad_medida_id
         where o.empresa_id = 3 and o.clave in (26, 27, 30, 31, 32, 54))"),
              "26LITROS,27PIEZA,30PIEZA,31LITROS,32PIEZA,54PIEZA");
    // The double space after ADITIVO is part of the seeded text, so the comparison would fail if
    // the blanks were collapsed.
    EXPECT_EQ(test::sql().value<std::string>(
                  "select descripcion from productos_otros where empresa_id = 3 and clave = 10"),
              "ADITIVO  1 450 ML. BHL");
    EXPECT_EQ(test::count("select count(*) from seguridad.ss_perfiles"), 0) << "profiles are not part of the run";
}

TEST_F(PobladoInicialTest, TheSeededRowsAreTheFixedOnes) {
    poblado(3, 7);
    // Pairs a query with the exact text it must give. The queries need no company filter because
    // company 3 is the only one populated in this test. The numeric casts fix the number of
    // decimals, so a price reads 12.32 whatever the scale of the column. The night shift runs past
    // midnight and thus ends at an earlier hour than it starts, 22:00:00-05:59:59.
    const std::pair<const char*, const char*> casos[] = {
        {"select string_agg(clave || ' ' || descripcion, ',' order by clave) from bancos",
         "1 BANORTE,2 BANCO DEL BAJIO,3 INBURSA"},
        {"select string_agg(clave || ' ' || descripcion || ' ' || abreviatura, ',' order by clave) from unidades_medida",
         "1 LITROS LTS,2 PIEZA PZA"},
        {"select string_agg(clave || ' ' || descripcion || ' ' || inicia || '-' || termina, ',' order by clave) from turnos",
         "1 MATUTINO 06:00:00-13:59:59,2 VESPERTINO 14:00:00-21:59:59,3 NOCTURNO 22:00:00-05:59:59,"
         "4 ESPECIAL 22:00:00-23:59:59,5 CAMBIO DE PRECIO 00:00:01-05:59:59"},
        {R"(select string_agg(p.clave || ' ' || p.descripcion || ' ' || p.precio_vigente::numeric(8,2) || ' ' ||
                              p.ieps::numeric(8,4) || ' ' || u.descripcion, ',' order by p.clave)
              from productos p join unidades_medida u on u.unidad_medida_id = p.unidad_medida_id)",
         "1 MAGNA 12.32 0.1232 LITROS,2 PREMIUM 12.90 0.1233 LITROS,3 DIESEL 12.73 0.1233 LITROS"},
        {R"(select string_agg(clave || ' ' || descripcion || ' ' || es_capturable || ' ' || tipo || ' ' || concepto ||
                              ' ' || facturable, ',' order by clave) from conceptos_credito where clave in (0, 1, 10))",
         "0 NOTA DE VENTA true C NDV true,1 CHEQUE true A CHE false,10 CANCELACION POR FACTURACION false A CPF false"},
        {"select string_agg(clave || ' ' || descripcion || ' ' || condicion_pago, ',' order by clave) from pagos_conceptos",
         "1 JARREO JARR,2 CREDITO CRED,3 VALES ACCORD CRED"},
        {"select string_agg(clave || ' ' || descripcion, ',' order by clave) from depositos_tipos",
         "1 EFECTIVO,2 DPO,3 TDC"},
        {"select string_agg(clave || ' ' || descripcion || ' ' || tipo, ',' order by clave) from estatus_cfdi",
         "NL NO LIBERADO CRE,NP NO PAGADO CRE,P PAGADO CRE"},
        {"select string_agg(clave || ' ' || descripcion, ',' order by clave) from formas_pago where clave in ('1', '8', '9')",
         "1 CHEQUE,8 TRANSFE. ELECTRONICA DE FONDOS,9 TRANSFERNCIA ELECTRONICA"},
        {"select string_agg(clave || ' ' || descripcion, ',' order by clave) from pagos_tipos",
         "1 EFECTIVO,2 TARJETA DE CRED/DEB,3 CHEQUES,4 VALES,5 CREDITO"},
        {"select string_agg(clave || ' ' || nombre || ' ' || tipo_persona, ',' order by clave) from regimenes_fiscales",
         "PF PERSONA FISICA PF,PFAE PERSONA FISICA CON ACTIVIDAD EMPRESARIAL PF,PM PERSONA MORAL PM"},
        {"select string_agg(clave || ' ' || descripcion, ',' order by clave) from tipos_contacto",
         "1 COMPRAS,2 VENTAS,3 PAGOS,4 BODEGA,5 ENCARGADO,6 DUEÑO"},
        {"select string_agg(clave || ' ' || descripcion, ',' order by clave) from tipos_envio",
         "1 PROPIO,2 VALORES,3 ELECTRONICO"},
        {"select string_agg(clave || ' ' || descripcion || ' ' || precio_vigente::integer, ',' order by clave) "
         "from productos_otros where clave in (1, 37, 54)",
         "1 ACEITE ATF III AKR 70,37 RESTORE 2 EN 1  KSH 140,54 DIFERENCIADO MONOGRADO LIBRAMI 66"},
    };
    for (const auto& [sql, esperado] : casos) EXPECT_EQ(test::sql().value<std::string>(sql), esperado) << sql;
    for (const auto& [tabla, n] : kCatalogos)
        EXPECT_EQ(test::count(std::string("select count(*) from ") + tabla + " where empresa_id = 3 and estatus <> 'AC'"), 0)
            << tabla;
    // In PostgreSQL now() stands still for a whole transaction, and the run is a single
    // transaction. The strict comparison between an early table and a later one holds only if the
    // time is read from a moving clock at each step.
    EXPECT_TRUE(test::sql().value<bool>(R"(select (select max(momento) from bancos where empresa_id = 3) <
                                                   (select min(momento) from depositos_tipos where empresa_id = 3))"))
        << "each statement takes the time again";
}

TEST_F(PobladoInicialTest, AFailedSeederIsReportedInTheTableAndUndoesTheRun) {
    poblado(3, 7);
    // NOT VALID skips the check of rows already stored. Without it the ALTER itself would fail,
    // since the first run has left an ESPECIAL shift; new insertions are checked all the same.
    test::sql().exec("alter table turnos add constraint sin_especial check (descripcion <> 'ESPECIAL') not valid");
    std::string antes = huella(3);
    auto p = poblado(3, 8);
    // The start, 14 deletions, two good seedings, the failed one for turnos and the rollback make
    // 1 + 14 + 2 + 1 + 1 = 19. The seeders after turnos are not attempted and get no row.
    ASSERT_EQ(p->rowCount(), 19u);
    EXPECT_EQ(p->cell(17, "tabla").asString(), "turnos");
    EXPECT_EQ(p->cell(17, "proceso").asString(), "Poblado de datos");
    EXPECT_EQ(p->cell(17, "estatus").asString(), "ERROR");
    std::string error = p->cell(17, "error").asString();
    // rfind with position 0 can match only at the very start, so a result of 0 means that the text
    // begins with this prefix. The same idiom is used for the other messages below.
    EXPECT_EQ(error.rfind("Error en poblado de tabla turnos ", 0), 0u) << error;
    EXPECT_NE(error.find("sin_especial"), std::string::npos) << error;
    EXPECT_EQ(p->cell(18, "proceso").asString(), "Rollback realizado");
    // All 14 deletions had already gone through when the seeder failed, so an equal fingerprint
    // means that the rollback brought the old rows back.
    EXPECT_EQ(huella(3), antes);

    // Called directly, the seeder has no progress table to write to and its failure reaches the
    // caller as an error with the same prefix.
    std::string e = calls.error("TdmPobladoInicial.pobladoTurnos", {5});
    EXPECT_EQ(e.rfind("Error en poblado de tabla turnos ", 0), 0u) << e;
    EXPECT_EQ(filas("turnos", 5), 0) << "a seeder called alone that fails leaves none of its rows";
}

TEST_F(PobladoInicialTest, AFailedDeletionIsReportedInTheTableAndUndoesTheRun) {
    poblado(3, 7);
    // A foreign key from an extra table makes PostgreSQL refuse to delete the payment form it
    // points to. One referencing row is enough to make the deletion of formas_pago fail, and the
    // database message names the referencing table.
    test::sql().exec("create table prueba_clientes (forma_pago_id integer references formas_pago)");
    test::sql().exec("insert into prueba_clientes select forma_pago_id from formas_pago where empresa_id = 3 limit 1");
    std::string antes = huella(3);
    auto p = poblado(3, 7);
    // formas_pago is the eighth deletion, so the table holds the start, seven good steps, the
    // failed one and the rollback: 1 + 7 + 1 + 1 = 10. No seeding is reached.
    ASSERT_EQ(p->rowCount(), 10u);
    for (size_t i = 1; i <= 7; ++i) EXPECT_EQ(p->cell(i, "estatus").asString(), "OK");
    EXPECT_EQ(p->cell(8, "tabla").asString(), "formas_pago");
    EXPECT_EQ(p->cell(8, "estatus").asString(), "ERROR");
    std::string error = p->cell(8, "error").asString();
    EXPECT_EQ(error.rfind("No se han podido borrar los datos de la tabla formas_pago. ", 0), 0u) << error;
    EXPECT_NE(error.find("prueba_clientes"), std::string::npos) << error;
    EXPECT_EQ(p->cell(9, "proceso").asString(), "Rollback realizado");
    EXPECT_EQ(huella(3), antes);
}

TEST_F(PobladoInicialTest, SeedersAloneAddTheirRowsEveryTime) {
    // Unlike the full run, a seeder does not delete first. Two equal calls add four profiles each,
    // which gives the 8 rows counted below.
    calls.result("TdmPobladoInicial.pobladoPerfiles", {3, 1});
    calls.result("TdmPobladoInicial.pobladoPerfiles", {3, 1});
    EXPECT_EQ(test::count("select count(*) from seguridad.ss_perfiles where empresa_id = 3 and aplicacion_id = 'ZF'"), 8);

    // A receivables code is once per company: the seeder run again fails whole and adds nothing.
    calls.result("TdmPobladoInicial.pobladoConceptosCredito", {3});
    std::string e = calls.error("TdmPobladoInicial.pobladoConceptosCredito", {3});
    EXPECT_EQ(e.rfind("Error en poblado de tabla conceptos_credito ", 0), 0u) << e;
    EXPECT_EQ(filas("conceptos_credito", 3), 11);
    calls.result("TdmPobladoInicial.pobladoPagosConceptos", {3});
    EXPECT_EQ(test::count(R"(select count(*) from pagos_conceptos p join conceptos_credito c
                               on c.concepto_credito_id = p.concepto_credito_id and c.concepto = 'NDV'
                             where p.empresa_id = 3)"),
              3);

    // Company 3 has its NDV concept by now and company 4 has none. The NULL links show that the
    // lookup stays within the company and that a missing concept does not stop the insertion.
    calls.result("TdmPobladoInicial.pobladoPagosConceptos", {4});
    EXPECT_EQ(test::count("select count(*) from pagos_conceptos where empresa_id = 4 and concepto_credito_id is null"), 3)
        << "without a receivable concept the lookup gives NULL";
}

TEST_F(PobladoInicialTest, DeleteAcceptsOnlyThePopulationTables) {
    test::sql().exec("insert into clientes (empresa_id, clave) values (3, 1)");
    test::sql().exec("insert into turnos (empresa_id, clave) values (3, 1), (4, 1)");
    // The name must match one of the population tables exactly, letter case included: SQL would
    // fold an unquoted TURNOS to turnos, yet it is refused. The message repeats the name as it was
    // received, and the clientes row counted afterwards must still be there.
    for (const char* tabla : {"clientes", "TURNOS", "turnos; delete from clientes", ""}) {
        std::string e = calls.error("TdmPobladoInicial.Delete", {tabla, 3});
        EXPECT_EQ(e.rfind(std::string("No se han podido borrar los datos de la tabla ") + tabla + ". ", 0), 0u) << e;
    }
    EXPECT_EQ(filas("clientes", 3), 1);
    // An accepted table loses only the rows of the given company, so the shift of company 4
    // remains.
    calls.result("TdmPobladoInicial.Delete", {"turnos", 3});
    EXPECT_EQ(filas("turnos", 3), 0);
    EXPECT_EQ(filas("turnos", 4), 1);
}

class CopiarClientesTest : public PobladoInicialTest {
protected:
    // Company 1 is the origin and company 2 the destination. Customer 12 has the PM regime and
    // details in the three child tables, 15 has PF and a single tax treatment, and 16 shares its
    // RFC with customer 30 of company 2. Only PM exists in both companies, under ids 1 and 3.
    void SetUp() override {
        PobladoInicialTest::SetUp();
        test::sql().exec(R"(insert into regimenes_fiscales (regimen_fiscal_id, empresa_id, clave) values
                            (1, 1, 'PM'), (2, 1, 'PF'), (3, 2, 'PM'))");
        test::sql().exec(R"(insert into clientes (cliente_id, empresa_id, clave, rfc, razon_social, regimen_fiscal_id,
                                                  cc_cred_limite, forma_pago_id) values
                            (12, 1, 1, 'AAA010101AAA', 'UNO', 1, 5000, 3), (15, 1, 2, 'BBB010101BBB', 'DOS', 2, null, null),
                            (16, 1, 3, 'CCC010101CCC', 'TRES', null, null, null),
                            (30, 2, 40, 'CCC010101CCC', 'YA ESTA', null, null, null))");
        // Rows inserted with explicit ids do not advance the sequence. Moving it to 100 makes the
        // copies start at 101, clear of the ids above and easy to tell from them.
        test::sql().exec("select setval('clientes_cliente_id_seq', 100)");
        test::sql().exec(R"(insert into clientes_contactos (cliente_id, empresa_id, nombre) values
                            (12, 1, 'ANA'), (12, 1, 'LUIS'))");
        test::sql().exec(R"(insert into clientes_sucursales (cliente_id, empresa_id, sucursal_id, nombre) values
                            (12, 1, 1, 'MATRIZ'))");
        test::sql().exec("insert into clientes_tratamientos_fiscales (cliente_id, tratamiento_fiscal_id, empresa_id) values (12, 7, 1), (15, 8, 1)");
    }
};

TEST_F(CopiarClientesTest, CustomersAreCopiedWithTheirDetailsUnderConsecutiveKeys) {
    // The arguments are the id list, the origin and the destination. The highest key in company 2
    // is 40, so the two copies take 41 and 42.
    calls.result("TdmPobladoInicial.copiarClientes", {"12,15", 1, 2});
    auto r = test::sql().query(R"(select cliente_id, clave, rfc, regimen_fiscal_id, cc_cred_limite::text, forma_pago_id
                                    from clientes where empresa_id = 2 and clave > 40 order by clave)");
    ASSERT_EQ(r.rowCount(), 2u);
    EXPECT_EQ(r.get<int>(0, "clave"), 41);
    EXPECT_EQ(r.get<int>(1, "clave"), 42);
    EXPECT_EQ(r.get<std::string>(0, "rfc"), "AAA010101AAA");
    EXPECT_EQ(r.get<int>(0, "regimen_fiscal_id"), 3) << "mapped to the destination's own regime";
    EXPECT_TRUE(r.isNull(1, r.columnIndex("regimen_fiscal_id"))) << "the destination has no PF regime";
    EXPECT_EQ(r.get<std::string>(0, "cc_cred_limite"), "5000.00");
    // The original of customer 12 has payment form 3, yet the copy gets NULL, while the credit
    // limit checked above is carried over.
    EXPECT_TRUE(r.isNull(0, r.columnIndex("forma_pago_id")));
    // The details have to hang from the newly assigned ids, so these are read back to query the
    // child tables. The second copy must have no contacts, as customer 15 has none.
    int uno = r.get<int>(0, "cliente_id"), dos = r.get<int>(1, "cliente_id");
    EXPECT_GT(uno, 100);
    EXPECT_EQ(test::sql().value<int64_t>("select count(*) from clientes_contactos where cliente_id = $1 and empresa_id = 2", uno), 2);
    EXPECT_EQ(test::sql().value<std::string>("select nombre from clientes_sucursales where cliente_id = $1", uno), "MATRIZ");
    EXPECT_EQ(test::sql().value<int>("select tratamiento_fiscal_id from clientes_tratamientos_fiscales where cliente_id = $1", dos), 8);
    EXPECT_EQ(test::sql().value<int64_t>("select count(*) from clientes_contactos where cliente_id = $1", dos), 0);
    EXPECT_EQ(filas("clientes", 1), 3) << "the origin keeps its customers";
}

TEST_F(CopiarClientesTest, ABadIdListCopiesNothing) {
    // Covers an empty element, a trailing comma, a missing comma and a non-numeric id. Each list
    // begins with the valid id 12, so the counts after the loop also show that this customer was
    // not copied before the bad part was found.
    for (const char* ids : {"12,,15", "12,15,", "12 15", "12,x"}) {
        std::string e = calls.error("TdmPobladoInicial.copiarClientes", {ids, 1, 2});
        EXPECT_EQ(e.rfind("Error en TdmPobladoInicial.copiarClientes ", 0), 0u) << e;
    }
    // A well-formed list with an id outside the origin company is no error; it selects nobody. The
    // one customer left in company 2 is the one the fixture put there.
    calls.result("TdmPobladoInicial.copiarClientes", {"30", 1, 2});
    EXPECT_EQ(filas("clientes", 2), 1) << "an id of another company copies nothing";
    EXPECT_EQ(filas("clientes_contactos", 2), 0);
}

TEST_F(CopiarClientesTest, AFailureOnALaterCustomerUndoesTheEarlierOnes) {
    // ADD CONSTRAINT checks the stored rows too, so the exception for company 1 lets the original
    // treatment 8 of customer 15 stand. Only its copy in company 2 breaks the rule, after customer
    // 12 with treatment 7 has gone through.
    test::sql().exec("alter table clientes_tratamientos_fiscales add constraint sin_ocho check (tratamiento_fiscal_id <> 8 or empresa_id = 1)");
    std::string e = calls.error("TdmPobladoInicial.copiarClientes", {"12,15", 1, 2});
    EXPECT_EQ(e.rfind("Error en TdmPobladoInicial.copiarClientes ", 0), 0u) << e;
    EXPECT_NE(e.find("sin_ocho"), std::string::npos) << e;
    EXPECT_EQ(filas("clientes", 2), 1);
    EXPECT_EQ(filas("clientes_contactos", 2), 0);
    EXPECT_EQ(filas("clientes_sucursales", 2), 0);
}

TEST_F(CopiarClientesTest, TheFirstCustomerOfACompanyGetsKeyZero) {
    // Company 5 has no customers and so no highest key to continue from; numbering then starts at
    // 0 and not at 1.
    calls.result("TdmPobladoInicial.copiarClientes", {"15", 1, 5});
    EXPECT_EQ(test::sql().value<int>("select clave from clientes where empresa_id = 5"), 0);
}

TEST_F(CopiarClientesTest, CustomersToCopyLeaveOutThoseWhoseRfcTheDestinationHas) {
    auto t = test::table(calls.result("TdmPobladoInicial.obtenerClientesACopiar", {1, 2})[0]);
    // Of the three customers of company 1, number 16 drops out because customer 30 of company 2
    // has the same RFC. The remaining two come already marked in sel.
    ASSERT_EQ(t->rowCount(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_NE(t->cell(i, "rfc").asString(), "CCC010101CCC");
        EXPECT_TRUE(t->cell(i, "sel").asBool());
    }
}

}  // namespace
}  // namespace zf
