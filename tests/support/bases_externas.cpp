/*
 * Provides two extra PostgreSQL databases, each created with its tables the first time an accessor
 * asks for it and dropped when the program ends normally. Both live in function-local statics and
 * share crea and the Externa destructor. Their names extend the main test database's name.
 */
#include "bases_externas.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "db/pool.h"
#include "testing.h"

namespace zf::test {

namespace {

// The fallback applies only when the variable is unset; one set to an empty text is used as it is.
std::string env(const char* name, const char* fallback) {
    const char* v = std::getenv(name);
    return v ? v : fallback;
}

struct Externa {
    std::string name;
    std::unique_ptr<db::Pool> pool;
    std::unique_ptr<db::Connection> sql;
    // Connections must close before the drop, the connection before its pool. The drop runs from
    // the "postgres" database because PostgreSQL cannot drop the one in use. Errors are only
    // printed, since an exception leaving a destructor ends the program.
    ~Externa() {
        if (name.empty()) return;
        sql.reset();
        pool.reset();
        try {
            db::Pool admin([] { return clusterDefinition("postgres"); }, 1);
            db::Connection c(admin);
            c.exec("drop database if exists " + name + " with (force)");
        } catch (const std::exception& e) {
            std::fprintf(stderr, "no se pudo borrar la base de prueba %s: %s\n", name.c_str(), e.what());
        }
    }
};

Externa& crea(Externa& x, const std::string& sufijo, const char* esquema) {
    // Set before anything can fail, so the destructor also cleans up after a half-finished
    // creation.
    x.name = databaseName() + sufijo;
    {
        db::Pool admin([] { return clusterDefinition("postgres"); }, 1);
        db::Connection c(admin);
        // template0 lets the encoding differ from the cluster's default.
        c.exec("create database " + x.name + " template template0 encoding 'UTF8'");
    }
    std::string name = x.name;
    x.pool = std::make_unique<db::Pool>([name] { return clusterDefinition(name); }, 2);
    x.sql = std::make_unique<db::Connection>(*x.pool);
    std::string todo = esquema;
    // Runs the script one statement at a time by cutting at each semicolon, so a semicolon inside
    // a literal or function body would split it wrongly. Blank pieces are skipped.
    for (size_t i = 0, j; i < todo.size(); i = j + 1) {
        j = todo.find(';', i);
        if (j == std::string::npos) j = todo.size();
        if (todo.find_first_not_of(" \n", i) < j) x.sql->exec(todo.substr(i, j - i));
    }
    return x;
}

Externa& core() {
    static Externa x;
    static std::once_flag once;
    std::call_once(once, [] {
        crea(x, "_core", R"(
            create table ventas_es (
                venta_id serial primary key, estacion integer, fecha_hora timestamp, producto integer,
                importe numeric(15,2), cliente integer, impresion_ticket boolean, facturado boolean);
            create index ventas_es_producto_fecha_idx on ventas_es (producto, fecha_hora))");
    });
    return x;
}

Externa& puntos() {
    static Externa x;
    static std::once_flag once;
    std::call_once(once, [] {
        crea(x, "_puntos", R"(
            create table empresas (id_empresa integer primary key, rfc varchar(13));
            create table terminales (id_terminal integer primary key, id_empresa integer);
            create table facturas (
                id_factura serial primary key, momento timestamp, folio_factura integer, uuid varchar(40),
                cfd text, estatus varchar(2), id_terminal integer))");
    });
    return x;
}

}  // namespace

db::ConnectionDefinition clusterDefinition(const std::string& database) {
    db::ConnectionDefinition d;
    d.host = env("ZF_TEST_PGHOST", "127.0.0.1");
    d.port = env("ZF_TEST_PGPORT", "5432");
    d.user = env("ZF_TEST_PGUSER", "zentrafil");
    d.password = env("ZF_TEST_PGPASSWORD", "");
    d.database = database;
    d.sslmode = "disable";
    return d;
}

const std::string& coreDatabaseName() { return core().name; }
db::Connection& coreSql() { return *core().sql; }
const std::string& puntosDatabaseName() { return puntos().name; }
db::Connection& puntosSql() { return *puntos().sql; }

}  // namespace zf::test
