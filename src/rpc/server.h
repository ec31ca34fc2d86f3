// The TCP transport: one JSON request per line, calls of one connection one after another.
#pragma once
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "rpc/dispatcher.h"
#include "rpc/workers.h"

namespace zf::rpc {

class Server {
public:
    // `publish` fills a fresh registry each time the server starts; `startWorker` as in WorkerPool.
    Server(const Settings& settings, db::Pool& pool, std::function<void(Registry&)> publish,
           WorkerPool::Starter startWorker = {});
    ~Server();

    // Builds the registry (unless prepare() did) and opens the listener; does nothing when already started.
    void start();
    // Builds the registry without listening, for work that must be done before any call.
    void prepare();
    // Closes the listener and every client connection and drops the registry; nothing when stopped.
    void stop();
    bool started() const;
    // After stop(): drops the calls not started yet, waits up to `grace` for the running ones, then
    // cancels their statements and waits a little more; true when no call is left running.
    bool finish(std::chrono::seconds grace);
    int workerThreads() const;
    uint16_t port() const;  // the bound port (useful when the setting is 0)
    size_t connections() const { return open_.load(); }
    const Registry* registry() const;

    struct Impl;
private:
    std::unique_ptr<Impl> impl_;
    std::atomic<size_t> open_{0};
};

}  // namespace zf::rpc
