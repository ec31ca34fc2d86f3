#include "host/service.h"

#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "db/budget.h"
#include "db/resultcap.h"
#include "host/modules.h"
#include "rpc/companyreach.h"
#include "invoicing/facturaciongeneral.h"
#include "invoicing/sfacturascxc.h"
#include "receivables/smovimientoscredito.h"

namespace zf::host {

std::unique_ptr<db::Pool> makePool(const Settings& s) {
    db::PoolLimits limits;
    limits.maxOpen = size_t(s.dbSessions);
    limits.wait = std::chrono::seconds(s.dbSessionWaitSeconds);
    limits.main = true;
    // Checked when the settings were read.
    std::string cap = s.ini.get("server", "max_result_mib", "256");
    db::setMaxResultBytes(size_t(std::stoul(cap.empty() ? "256" : cap)) << 20);
    std::string budget = s.ini.get("server", "reply_budget_mib", "");
    db::setReplyBudgetBytes(budget.empty() ? db::defaultReplyBudgetBytes() : size_t(std::stoul(budget)) << 20);
    return std::make_unique<db::Pool>(db::fileDefinitionSource(s.definitionsPath),
                                      std::min(s.poolSize, size_t(s.dbSessions)), limits);
}

TServiceZentrafilServer::TServiceZentrafilServer(Settings settings) : settings_(std::move(settings)) {
    pool_ = makePool(settings_);
    server_ = std::make_unique<rpc::Server>(settings_, *pool_, [](rpc::Registry& r) {
        publishAll(r);
        // A parameter that can name another company's row and states nothing would reach it unchecked.
        std::vector<std::string> errors = rpc::publicationErrors(r);
        if (!errors.empty()) {
            for (const auto& e : errors) std::fprintf(stderr, "zentrafil-server: %s\n", e.c_str());
            throw std::runtime_error(std::to_string(errors.size()) +
                                     " parámetros publicados no dicen qué nombran; el servidor no arranca");
        }
    });
}

TServiceZentrafilServer::~TServiceZentrafilServer() {
    startupModules_.clear();
    server_.reset();
}

void TServiceZentrafilServer::log(const char* estatus) {
    // The hook records nothing; the operator sees the event on standard error.
    std::fprintf(stderr, "zentrafil-server: %s\n", estatus);
}

void TServiceZentrafilServer::create() {
    // Enough descriptors for many idle clients.
    rlimit rl{};
    if (getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < rl.rlim_max) {
        rl.rlim_cur = rl.rlim_max;
        setrlimit(RLIMIT_NOFILE, &rl);
    }
    // The registry first, the listener last: what start-up does runs before any call can.
    server_->prepare();
    startupSession_ = std::make_shared<rpc::Session>();
    startupContext_ = std::make_unique<rpc::CallContext>(*pool_, settings_, startupSession_);
    const rpc::Registry* reg = server_->registry();
    for (const char* name : {"TdmUnidadesMedida", "TdmRelacionesInv", "TdmDevolucionesDeAbonos", "TdmDevolucionesDeAbonos"}) {
        const rpc::ClassEntry* e = reg->find(name);
        startupModules_.push_back(e->instantiate(*startupContext_));
        // Each start-up module keeps no session to the database once made.
        startupModules_.back()->db().close();
    }
    // Stamps an earlier run received and could not store are stored before any call.
    try {
        invoicing::TdmSFacturasCxC(*startupContext_).completaPorGuardar(0);
        invoicing::TdmFacturacionGeneral(*startupContext_).completaPorGuardar(0);
        receivables::TdmSMovimientosCredito(*startupContext_).completaPorGuardar(0);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zentrafil-server: timbres por guardar: %s\n", e.what());
    }
    server_->start();
    std::fprintf(stderr, "zentrafil-server: escuchando en %s:%u\n", settings_.listenAddress.c_str(),
                 unsigned(server_->port()));
}

void TServiceZentrafilServer::ServiceStart() {
    server_->start();
    log("Iniciado");
}

void TServiceZentrafilServer::DoStop() {
    server_->stop();
    log("Detenido");
}

void TServiceZentrafilServer::DoPause() {
    server_->stop();
    log("Pausado");
}

void TServiceZentrafilServer::DoContinue() {
    server_->start();
    log("Reaunudado");
}

void TServiceZentrafilServer::ServiceShutdown() { log("Shutdown"); }

static sigset_t serviceSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : {SIGTERM, SIGINT, SIGUSR1, SIGUSR2, SIGHUP}) sigaddset(&set, s);
    return set;
}

void blockServiceSignals() {
    sigset_t set = serviceSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

// After the stop: queued calls are dropped, running ones get the grace period, then their statements
// are cancelled. A call still running after that (waiting on an outside service) does not hold the exit.
int TServiceZentrafilServer::finish() {
    if (!server_->finish(std::chrono::seconds(settings_.stopGraceSeconds))) {
        std::fprintf(stderr, "zentrafil-server: salida con llamadas aún en curso\n");
        std::fflush(stderr);
        std::_Exit(0);
    }
    return 0;
}

int TServiceZentrafilServer::run() {
    sigset_t set = serviceSignals();
    ServiceStart();
    for (;;) {
        int sig = 0;
        if (sigwait(&set, &sig) != 0) continue;
        try {
            switch (sig) {
                case SIGTERM:
                case SIGINT: DoStop(); return finish();
                case SIGHUP: ServiceShutdown(); DoStop(); return finish();
                case SIGUSR1: DoPause(); break;
                case SIGUSR2: DoContinue(); break;
            }
        } catch (const std::exception& e) {
            std::fprintf(stderr, "zentrafil-server: %s\n", e.what());
        }
    }
}

}  // namespace zf::host
