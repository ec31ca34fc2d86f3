/*
 * Checks the listing of stamped invoices with a cleaned copy of their XML, taken from the module's
 * own database and from an external one named by the caller. DepurarXml is tested alone first,
 * since both listings show its result in the xml column. Each listing replies with a count and a
 * table. The external one accepts only host and database pairs present in the settings, and checks
 * that before it connects.
 */
#include "links.h"
#include "invoicing/sgenerarxmls.h"

#include <cstdlib>

#include "bases_externas.h"
#include "fixtures.h"

namespace zf {
namespace {

using invoicing::DepurarXml;

// Blanks go in pairs, so the parity of a run decides: two or four leave nothing, three or five
// leave one. The escaped tab follows suit, five leaving one. The octal escapes 303 and 261 are the
// two UTF-8 bytes of ñ and become that letter. A real tab is dropped, but a real line break stays.
TEST(DepurarXml, RepairsLettersAndDropsEscapesAndIndentation) {
    const std::pair<std::string, std::string> casos[] = {
        {"Pe\u00C3\u00B1a", "Pe\u00F1a"},
        {"Pe\\303\\261a", "Pe\u00F1a"},
        {"\u00BC\u00F6L", "\u00C9L"},
        {"\u00BC\u00D6", "\u00E9"},
        {"\u00C0\u00E8", "Ae"},
        {"a  b", "ab"},
        {"a   b", "a b"},
        {"a    b", "ab"},
        {"a     b", "a b"},
        {"a\tb", "ab"},
        {"<a>\\012\\011\\011\\011\\011\\011</a>", "<a>\\011</a>"},
        {"x#$Ay", "xy"},
        {"l\u00EDnea\r\nsin cambio", "l\u00EDnea\r\nsin cambio"},
    };
    for (const auto& [de, a] : casos) EXPECT_EQ(DepurarXml(de), a) << de;
}

class GenerarXmlsTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::empresa(1);
        calls.loginAs(1);
        test::linkCompanies(1, {1});
    }
    test::Calls calls;
};

TEST_F(GenerarXmlsTest, XmlsCxcListsCustomerAndGlobalInvoicesWithACleanedCopy) {
    // Only U1 and U2 qualify: U3 has no XML, U4 is dated after the period and U5 belongs to
    // company 2. With the global invoice G1, dated on the last day, the count is 3.
    test::sql().exec(R"(insert into facturas_clientes (empresa_id, fecha, folio, uuid, cfd, estatus) values
                        (1, '2021-03-01', 1, 'U1', '<c a="Pe\303\261a"/>', 'CAP'),
                        (1, '2021-03-02', 2, 'U2', '<c/>', 'XYZ'),
                        (1, '2021-03-03', 3, 'U3', null, 'CAP'),
                        (1, '2021-04-01', 4, 'U4', '<c/>', 'CAP'),
                        (2, '2021-03-01', 5, 'U5', '<c/>', 'CAP'))");
    test::sql().exec("insert into facturas_globales (empresa_id, fecha, folio, uuid, cfd, estatus) values "
                     "(1, '2021-03-31', 9, 'G1', '<g  />', 'CAN')");
    Json r = calls.result("TdmSGenerarXMLs.xmls_cxc", {1, "2021-03-01T00:00:00", "2021-03-31T00:00:00", "", nullptr});
    ASSERT_EQ(r.size(), 2u);
    auto t = test::table(r[1]);
    ASSERT_EQ(t->rowCount(), 3u);
    EXPECT_EQ(r[0], 3);
    // Rows are found by UUID because the order between customer and global invoices is not part of
    // the expectation.
    std::map<std::string, size_t> fila;
    for (size_t i = 0; i < t->rowCount(); ++i) fila[t->cell(i, "uuid").asString()] = i;
    ASSERT_EQ(fila.size(), 3u);
    EXPECT_EQ(t->cell(fila["U1"], "xml").asString(), "<c a=\"Pe\u00F1a\"/>");
    // The stored text comes back untouched beside the cleaned copy, so the cleaning never replaces
    // the original.
    EXPECT_EQ(t->cell(fila["U1"], "cfd").asString(), "<c a=\"Pe\\303\\261a\"/>");
    EXPECT_EQ(t->cell(fila["U1"], "tipo").asString(), "CLIENTE");
    EXPECT_EQ(t->cell(fila["U1"], "estatus").asString(), "ACTIVA");
    // A status with no known translation becomes null, but the invoice is still listed.
    EXPECT_TRUE(t->cell(fila["U2"], "estatus").isNull());
    EXPECT_EQ(t->cell(fila["G1"], "tipo").asString(), "GLOBAL");
    EXPECT_EQ(t->cell(fila["G1"], "estatus").asString(), "CANCELADA");
    EXPECT_EQ(t->cell(fila["G1"], "xml").asString(), "<g/>");

    Json vacio = calls.result("TdmSGenerarXMLs.xmls_cxc", {1, "2020-01-01T00:00:00", "2020-01-31T00:00:00", "x", 0});
    EXPECT_EQ(vacio[0], 0);
    EXPECT_EQ(test::table(vacio[1])->rowCount(), 0u);
}

// Prepares the external database, which outlives a single test and is therefore emptied first. An
// invoice there reaches its company only through its terminal: 10 belongs to the first RFC and 20
// to the second.
class PuntosTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::empresa(1);
        auto& p = test::puntosSql();
        p.exec("truncate facturas, terminales, empresas");
        p.exec("insert into empresas values (1, 'AAA010101AAA'), (2, 'BBB010101BBB')");
        p.exec("insert into terminales values (10, 1), (20, 2)");
        // P2, at 18:30 on the last day, must be listed and P3, at midnight of the next day, must
        // not. P4 has no XML and P5 hangs from the other company's terminal.
        p.exec(R"(insert into facturas (momento, folio_factura, uuid, cfd, estatus, id_terminal) values
                  ('2021-03-01 00:00', 1, 'P1', '<p  />', 'AC', 10),
                  ('2021-03-31 18:30', 2, 'P2', '<p/>', 'CA', 10),
                  ('2021-04-01 00:00', 3, 'P3', '<p/>', 'AC', 10),
                  ('2021-03-15 00:00', 4, 'P4', null, 'AC', 10),
                  ('2021-03-15 00:00', 5, 'P5', '<p/>', 'AC', 20))");
        // The call carries host, database, user and password but no port, so libpq takes the port
        // from the environment.
        setenv("PGPORT", std::getenv("ZF_TEST_PGPORT") ? std::getenv("ZF_TEST_PGPORT") : "5432", 1);
        d = test::clusterDefinition(test::puntosDatabaseName());
    }
    Json args(const std::string& host, const std::string& bd, const std::string& clave) {
        return {"AAA010101AAA", "2021-03-01T00:00:00", "2021-03-31T00:00:00", "", host, bd, d.user, clave, 0};
    }
    db::ConnectionDefinition d;
};

TEST_F(PuntosTest, ListsTheAllowedDatabasesInvoicesUpToTheEndOfTheLastDay) {
    // The setting is a comma-separated list of host/database pairs. The wanted pair comes second,
    // after a blank, so the whole list has to be read and trimmed.
    Settings s = test::facturacionSettings("xmls_puntos_bases = otro/x, " + d.host + "/" + d.database + "\n");
    test::Calls calls(s);
    calls.loginAs(1);
    test::linkCompanies(1, {1});
    Json r = calls.result("TdmSGenerarXMLs.xmls_puntos", args(d.host, d.database, d.password));
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0], 2);
    auto t = test::table(r[1]);
    EXPECT_EQ(test::column(r[1], "uuid"), "P1,P2");
    EXPECT_EQ(test::column(r[1], "estatus"), "ACTIVA,CANCELADA");
    EXPECT_EQ(t->cell(0, "xml").asString(), "<p/>");

    // The pair is allowed, so this call gets past the list and fails on the password, with the
    // same prefix.
    std::string e = calls.error("TdmSGenerarXMLs.xmls_puntos", args(d.host, d.database, d.password + "mal"));
    EXPECT_EQ(e.rfind("Error en TdmSGenerarXMLs.xmls_puntos ", 0), 0u) << e;
}

TEST_F(PuntosTest, AHostTheSettingsDoNotListFailsBeforeConnecting) {
    Settings s = test::facturacionSettings("xmls_puntos_bases = " + d.host + "/" + d.database + "\n");
    test::Calls calls(s);
    calls.loginAs(1);
    test::linkCompanies(1, {1});
    // An address that would hang a connection attempt: refused before any is made.
    std::string e = calls.error("TdmSGenerarXMLs.xmls_puntos", args("10.255.255.1", d.database, d.password));
    EXPECT_EQ(e, "Error en TdmSGenerarXMLs.xmls_puntos La base de datos " + d.database +
                     " en 10.255.255.1 no está permitida en la instalación.");
    // A listed host is not enough: the database is compared as well.
    e = calls.error("TdmSGenerarXMLs.xmls_puntos", args(d.host, "postgres", d.password));
    EXPECT_EQ(e.rfind("Error en TdmSGenerarXMLs.xmls_puntos La base de datos postgres", 0), 0u) << e;
}

}  // namespace
}  // namespace zf
