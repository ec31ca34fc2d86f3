// The test's slow statements (pg_sleep) that the server is running now, for tests that hold workers busy.
#pragma once
#include <chrono>
#include <thread>

#include "testing.h"

namespace zf::test {

inline int64_t sleeping() {
    sql().exec("select pg_stat_clear_snapshot()");
    return sql().value<int64_t>("select count(*) from pg_stat_activity where query like '%pg_sleep($%' "
                                "and state = 'active' and pid <> pg_backend_pid() and datname = current_database()");
}

inline void waitUntilSleeping(int64_t n) {
    for (int i = 0; i < 500 && sleeping() < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(sleeping(), n);
}

}  // namespace zf::test
