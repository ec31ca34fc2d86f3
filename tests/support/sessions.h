// The server's sessions to the test database, as a fake outside service may need them while the
// server waits on it.
#pragma once
#include "testing.h"

namespace zf::test {

// Ends every other client session to the test's database (the server's pooled ones among them), as a
// restart of the database or a network cut would; the database's own workers are left alone.
inline void dropOtherSessions() {
    sql().exec("select pg_terminate_backend(pid) from pg_stat_activity "
               "where datname = current_database() and pid <> pg_backend_pid() and backend_type = 'client backend'");
}

}  // namespace zf::test
