#include "host/schema.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace zf::host {

std::string defaultSchemaDir() { return std::string(ZF_SOURCE_DIR) + "/db"; }

int applySchema(db::Pool& pool, const std::string& dir) {
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec))
        if (e.path().extension() == ".sql") files.push_back(e.path());
    if (ec) throw Error("No se pudo leer la carpeta del esquema " + dir + ": " + ec.message());
    std::sort(files.begin(), files.end());
    db::Connection c(pool);
    // A second server started at the same moment waits instead of racing the same statements.
    c.exec("select pg_advisory_lock(hashtext('zentrafil-schema'))");
    // A second run meets every object already there: its "already exists, skipping" notices say nothing.
    c.exec("set client_min_messages = warning");
    int applied = 0;
    try {
        for (const auto& f : files) {
            std::ifstream in(f);
            std::stringstream ss;
            ss << in.rdbuf();
            db::Transaction tx(c);
            try {
                // Multi-statement files go through the simple query protocol; they hold no outside input.
                PGresult* r = PQexec(c.raw(), ss.str().c_str());
                ExecStatusType st = PQresultStatus(r);
                std::string msg = PQresultErrorMessage(r);
                PQclear(r);
                if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK && st != PGRES_EMPTY_QUERY) throw Error(msg);
            } catch (const std::exception& e) {
                throw Error("Error al aplicar " + f.filename().string() + ": " + e.what());
            }
            tx.commit();
            ++applied;
        }
    } catch (...) {
        c.rollback();
        c.exec("reset client_min_messages");
        c.exec("select pg_advisory_unlock(hashtext('zentrafil-schema'))");
        throw;
    }
    c.exec("reset client_min_messages");
    c.exec("select pg_advisory_unlock(hashtext('zentrafil-schema'))");
    return applied;
}

}  // namespace zf::host
