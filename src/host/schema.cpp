#include "host/schema.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace zf::host {

namespace {

// What a "create … if not exists" or "add column if not exists" reports when the object is there.
bool alreadyThere(const char* sqlstate) {
    static const char* const kCodes[] = {"42P07", "42P06", "42701", "42710"};
    return sqlstate && std::any_of(std::begin(kCodes), std::end(kCodes),
                                   [&](const char* c) { return std::strcmp(c, sqlstate) == 0; });
}

struct Notices {
    std::string file;
    int existing = 0;
};

void receive(void* arg, const PGresult* r) {
    auto* n = static_cast<Notices*>(arg);
    if (alreadyThere(PQresultErrorField(r, PG_DIAG_SQLSTATE))) {
        ++n->existing;
        return;
    }
    const char* severity = PQresultErrorField(r, PG_DIAG_SEVERITY);
    const char* message = PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY);
    std::fprintf(stderr, "zentrafil-server: %s: %s: %s\n", n->file.c_str(), severity ? severity : "NOTICE",
                 message ? message : "");
}

}  // namespace

std::string defaultSchemaDir() { return std::string(ZF_SOURCE_DIR) + "/db"; }

int applySchema(db::Pool& pool, const std::string& dir) {
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec))
        if (e.path().extension() == ".sql") files.push_back(e.path());
    if (ec) throw Error("No se pudo leer la carpeta del esquema " + dir + ": " + ec.message());
    std::sort(files.begin(), files.end());
    db::Connection c(pool);
    Notices notices;
    // The pool's sessions keep libpq's own receiver, which takes no argument; this session gets it back.
    struct Receiver {
        PGconn* conn;
        PQnoticeReceiver previous;
        ~Receiver() { PQsetNoticeReceiver(conn, previous, nullptr); }
    } receiver{c.raw(), PQsetNoticeReceiver(c.raw(), receive, &notices)};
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
            notices.file = f.filename().string();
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
    if (notices.existing > 0)
        std::fprintf(stderr, "zentrafil-server: objetos del esquema que ya existían y quedaron como estaban: %d\n",
                     notices.existing);
    return applied;
}

}  // namespace zf::host
