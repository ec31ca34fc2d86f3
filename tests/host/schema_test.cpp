// --init-db as an operator runs it: quiet on an empty database, a no-op on an up-to-date one, and a
// database made by the schema before (tests/fixtures/schema_previous) brought to the same schema as a
// fresh one.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "bases_externas.h"
#include "testing.h"

namespace zf {
namespace {

std::string tmpDir() { return std::getenv("ZF_TEST_TMP") ? std::getenv("ZF_TEST_TMP") : "/tmp"; }
std::string schemaDir() { return std::string(ZF_SOURCE_DIR) + "/db"; }
std::string previousSchemaDir() { return std::string(ZF_SOURCE_DIR) + "/tests/fixtures/schema_previous"; }

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void admin(const std::string& statement) {
    db::Pool p([] { return test::clusterDefinition("postgres"); }, 1);
    db::Connection c(p);
    c.exec(statement);
}

// An empty database of the test cluster, dropped at the end.
class EmptyDatabase {
public:
    explicit EmptyDatabase(const std::string& suffix) {
        std::random_device rd;
        name_ = "zf_s_" + std::to_string(getpid()) + "_" + std::to_string(rd() % 100000) + "_" + suffix;
        admin("create database " + name_ + " template template0 encoding 'UTF8'");
        auto d = test::clusterDefinition(name_);
        conf_ = tmpDir() + "/" + name_ + ".conf";
        {
            std::ofstream out(conf_);
            out << "[ZENTRAFILPG]\nhost = " << d.host << "\nport = " << d.port << "\ndatabase = " << d.database
                << "\nuser = " << d.user << "\npassword = " << d.password << "\nsslmode = disable\n";
        }
        ::chmod(conf_.c_str(), 0600);
    }
    ~EmptyDatabase() {
        try {
            admin("drop database if exists " + name_ + " with (force)");
        } catch (const std::exception& e) {
            std::fprintf(stderr, "no se pudo borrar la base de prueba %s: %s\n", name_.c_str(), e.what());
        }
    }
    // What the server writes (stdout and stderr) while it applies the files of `dir`; fails on an error.
    std::string initDb(const std::string& dir) const {
        std::string out = conf_ + ".out";
        int code = std::system((std::string(ZF_SERVER_BINARY) + " --config " + conf_ + " --init-db --schema-dir " +
                                dir + " >" + out + " 2>&1")
                                   .c_str());
        std::string said = readFile(out);
        EXPECT_EQ(code, 0) << said;
        return said;
    }
    // The schema as pg_dump writes it, without its comments, blank lines and the dump's own session key.
    std::string schema() const {
        auto d = test::clusterDefinition(name_);
        std::string out = conf_ + ".dump";
        ::setenv("PGPASSWORD", d.password.c_str(), 1);
        int code = std::system(("pg_dump --schema-only -h " + d.host + " -p " + d.port + " -U " + d.user + " -d " +
                                name_ + " >" + out)
                                   .c_str());
        EXPECT_EQ(code, 0) << "pg_dump";
        std::istringstream in(readFile(out));
        std::string kept, line;
        while (std::getline(in, line))
            if (!line.empty() && line.rfind("--", 0) != 0 && line.rfind("\\restrict", 0) != 0 &&
                line.rfind("\\unrestrict", 0) != 0)
                kept += line + "\n";
        return kept;
    }
    int64_t value(const std::string& query) const {
        std::string name = name_;
        db::Pool p([name] { return test::clusterDefinition(name); }, 1);
        db::Connection c(p);
        return c.value<int64_t>(query);
    }
    void exec(const std::string& statement) const {
        std::string name = name_;
        db::Pool p([name] { return test::clusterDefinition(name); }, 1);
        db::Connection c(p);
        c.exec(statement);
    }
private:
    std::string name_, conf_;
};

std::string summary() {
    int files = 0;
    for (const auto& e : std::filesystem::directory_iterator(schemaDir()))
        if (e.path().extension() == ".sql") ++files;
    return "zentrafil-server: esquema aplicado (" + std::to_string(files) + " archivos)\n";
}

TEST(SchemaTest, AnEmptyDatabaseGetsNoNoticeAndASecondRunChangesNothing) {
    EmptyDatabase d("vacia");
    EXPECT_EQ(d.initDb(schemaDir()), summary());
    std::string made = d.schema();
    ASSERT_NE(made.find("CREATE TABLE inventarios.inv_entradas_almacen "), std::string::npos);
    // A key the create declares and the upgrade step names alike is there once.
    EXPECT_EQ(d.value("select count(*) from (select from pg_constraint where contype = 'f' "
                      "group by conrelid, conkey, confrelid having count(*) > 1) x"),
              0);

    // Every object is left as it was, and the second run is as quiet as the first.
    std::string again = d.initDb(schemaDir());
    EXPECT_EQ(again, summary());
    EXPECT_EQ(d.schema(), made);
}

TEST(SchemaTest, ADatabaseOfThePreviousSchemaIsBroughtToTheFreshOne) {
    EmptyDatabase before("anterior");
    before.initDb(previousSchemaDir());
    // A movement concept keyed by the sequence under its cut first name.
    EXPECT_EQ(before.value("insert into conceptos_credito_movimientos (empresa_id, movimiento) values (1, 'ABO') "
                           "returning concepto_credito_movimiento_id"),
              1);
    std::string upgrade = before.initDb(schemaDir());
    EXPECT_EQ(upgrade.find(".sql: "), std::string::npos) << "no notice but the objects left as they were: " << upgrade;

    EmptyDatabase fresh("nueva");
    fresh.initDb(schemaDir());
    EXPECT_EQ(before.schema(), fresh.schema());
    // The renamed sequence goes on from where it was.
    EXPECT_EQ(before.value("insert into conceptos_credito_movimientos (empresa_id, movimiento) values (1, 'CAR') "
                           "returning concepto_credito_movimiento_id"),
              2);
}

// A key a table gained: rows a database holds from before that point at nothing do not stop the start; the key
// refuses new ones at once, and is checked, silently, on the first start after those rows are gone.
TEST(SchemaTest, AKeyGainedByAnOlderDatabaseRefusesNewOrphansAndIsCheckedOnceTheOldOnesAreGone) {
    EmptyDatabase before("huerfanos");
    before.initDb(previousSchemaDir());
    before.exec("insert into inventarios.inv_requisiciones_det (requisicion_id, cantidad) values (4242, 1)");
    const std::string llave = "select count(*) from pg_constraint where conname = 'inv_requisiciones_det_requisicion_id_fkey'";

    std::string upgrade = before.initDb(schemaDir());
    EXPECT_NE(upgrade.find("zentrafil-server: 800_inventory.sql: WARNING: La llave inv_requisiciones_det_requisicion_id_fkey "
                           "de inventarios.inv_requisiciones_det queda sin comprobar: hay renglones que apuntan a "
                           "registros que no existen."),
              std::string::npos)
        << upgrade;
    EXPECT_EQ(before.value(llave + " and not convalidated"), 1);
    EXPECT_EQ(before.value("select count(*) from inventarios.inv_requisiciones_det"), 1) << "nothing is lost";
    EXPECT_ANY_THROW(
        before.exec("insert into inventarios.inv_requisiciones_det (requisicion_id, cantidad) values (4343, 1)"));

    before.exec("delete from inventarios.inv_requisiciones_det");
    std::string again = before.initDb(schemaDir());
    EXPECT_EQ(again.find(".sql: "), std::string::npos) << again;
    EXPECT_EQ(before.value(llave + " and convalidated"), 1);
}

}  // namespace
}  // namespace zf
