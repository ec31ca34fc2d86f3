// Sessions to the database kept between calls, so a call does not pay for a new login.
#pragma once
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <unordered_set>
#include <vector>

#include "db/connection.h"
#include "db/definition.h"

namespace zf::db {

struct PoolLimits {
    size_t maxOpen = 0;                      // sessions open at once, idle or in use; 0: no limit
    std::chrono::milliseconds wait{30000};   // how long an acquire waits for one past maxOpen
    // The server's own database: a failure to reach it tells the caller nothing of where or why (the
    // operator's log does). Any other database's failure carries the driver's reason.
    bool main = false;
};

class Pool {
public:
    Pool(DefinitionSource source, size_t maxIdle, PoolLimits limits = {})
        : source_(std::move(source)), maxIdle_(maxIdle), limits_(limits) {}
    ~Pool();

    // A session for the current definition: an idle one when the definition is unchanged, else a new
    // one; with every allowed session in use, waits for one to come back.
    PooledSessionPtr acquire(unsigned& generation);
    // Back to the pool: a session still in a transaction is rolled back, one whose session state a
    // statement may have changed is reset; a broken one is dropped.
    void release(PooledSessionPtr session, unsigned generation);

    size_t idle() const;
    size_t open() const;      // sessions open now, idle or in use
    size_t mostOpen() const;  // the most that were open at once
    size_t waiting() const;   // acquires waiting for a session now
    size_t maxIdle() const { return maxIdle_; }
    // Asks the database to cancel the statement each session in use is running.
    void cancelRunning();

private:
    friend struct PooledSession;
    PgConnPtr connect(const ConnectionDefinition& d) const;
    void closed(PooledSession* s);

    DefinitionSource source_;
    size_t maxIdle_;
    PoolLimits limits_;
    mutable std::mutex mu_;
    std::condition_variable freed_;
    std::vector<PooledSessionPtr> idle_;
    std::unordered_set<PooledSession*> busy_;
    size_t open_ = 0, mostOpen_ = 0, waiting_ = 0;
    ConnectionDefinition current_;
    unsigned generation_ = 0;
};

}  // namespace zf::db
