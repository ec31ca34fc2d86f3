// Sessions to the database kept between calls, so a call does not pay for a new login.
#pragma once
#include <mutex>
#include <vector>

#include "db/connection.h"
#include "db/definition.h"

namespace zf::db {

class Pool {
public:
    Pool(DefinitionSource source, size_t maxIdle) : source_(std::move(source)), maxIdle_(maxIdle) {}
    ~Pool();

    // A session for the current definition: an idle one when the definition is unchanged, else a new one.
    PooledSessionPtr acquire(unsigned& generation);
    // Back to the pool: a session still in a transaction is rolled back; a broken one is dropped.
    void release(PooledSessionPtr session, unsigned generation);

    size_t idle() const;
    size_t maxIdle() const { return maxIdle_; }

private:
    static PgConnPtr connect(const ConnectionDefinition& d);

    DefinitionSource source_;
    size_t maxIdle_;
    mutable std::mutex mu_;
    std::vector<PooledSessionPtr> idle_;
    ConnectionDefinition current_;
    unsigned generation_ = 0;
};

}  // namespace zf::db
