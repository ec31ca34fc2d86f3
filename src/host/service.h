// TServiceZentrafilServer: the daemon that owns the RPC server and answers the service control events.
#pragma once
#include <memory>
#include <string>

#include "core/settings.h"
#include "db/pool.h"
#include "rpc/server.h"

namespace zf::host {

class TServiceZentrafilServer {
public:
    explicit TServiceZentrafilServer(Settings settings);
    ~TServiceZentrafilServer();

    // Start-up: the registry, the start-up modules, the stamps left pending stored, then the listener;
    // an unreachable database ends start-up with an error.
    void create();
    void ServiceStart();
    void DoStop();
    void DoPause();
    void DoContinue();
    void ServiceShutdown();
    // Runs until SIGTERM or SIGINT; SIGUSR1 pauses, SIGUSR2 continues.
    int run();

    rpc::Server& server() { return *server_; }
    db::Pool& pool() { return *pool_; }
    const Settings& settings() const { return settings_; }

private:
    void log(const char* estatus);
    int finish();

    Settings settings_;
    std::unique_ptr<db::Pool> pool_;
    std::unique_ptr<rpc::Server> server_;
    std::shared_ptr<rpc::Session> startupSession_;
    std::unique_ptr<rpc::CallContext> startupContext_;
    std::vector<std::unique_ptr<rpc::ServerModule>> startupModules_;
};

// Service control signals go to run() alone; call before any thread starts.
void blockServiceSignals();

// Pool over the settings' main connection definition, re-read on each open.
std::unique_ptr<db::Pool> makePool(const Settings& s);

}  // namespace zf::host
