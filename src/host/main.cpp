// zentrafil-server: runs the service, applies the schema, installs the systemd unit.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "host/schema.h"
#include "host/service.h"
#include "organisation/sparametros.h"

namespace {

const char* kUsage =
    "uso: zentrafil-server --config ARCHIVO [--init-db [--schema-dir DIR]]\n"
    "     zentrafil-server install --config ARCHIVO [--unit-dir DIR]\n"
    "     zentrafil-server uninstall [--unit-dir DIR]\n"
    "     zentrafil-server hash-password   (lee la contraseña de la entrada estándar)\n";


// Both paths are made absolute because systemd does not start the service from the directory where
// this command ran. canonical also resolves /proc/self/exe to the binary now running, so the unit
// names that file and has to be installed again if the binary moves.
int install(const std::string& config, const std::string& unitPath) {
    std::string exe = std::filesystem::canonical("/proc/self/exe").string();
    std::string conf = std::filesystem::absolute(config).string();
    std::ofstream out(unitPath);
    if (!out) {
        std::fprintf(stderr, "No se pudo escribir %s\n", unitPath.c_str());
        return 1;
    }
    // Through ExecReload, systemctl reload sends USR2 to the main process. Restart=on-failure
    // brings the service back after an error exit, not after a clean one.
    out << "[Unit]\nDescription=Zentrafil Server\nAfter=network.target postgresql.service\n\n"
        << "[Service]\nType=simple\nExecStart=" << exe << " --config " << conf << "\n"
        << "ExecReload=/bin/kill -USR2 $MAINPID\nRestart=on-failure\n\n"
        << "[Install]\nWantedBy=multi-user.target\n";
    std::printf("Servicio instalado en %s; actívelo con: systemctl daemon-reload && systemctl enable --now zentrafil-server\n",
                unitPath.c_str());
    return 0;
}

// remove returns false without an error when the file is absent, so a missing file and a failed
// removal share one message and exit code 1. Only the unit file goes; a running service is not
// stopped.
int uninstall(const std::string& unitPath) {
    std::error_code ec;
    if (!std::filesystem::remove(unitPath, ec) || ec) {
        std::fprintf(stderr, "No existe el servicio instalado en %s\n", unitPath.c_str());
        return 1;
    }
    std::printf("Servicio eliminado de %s\n", unitPath.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string config, schemaDir = zf::host::defaultSchemaDir(), command, unitDir = "/etc/systemd/system";
    bool initDb = false;
    // An option with a value matches only if another argument follows, so a trailing --config
    // falls to the last branch and exits with 2. If several commands are given, the last one wins.
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--config" && i + 1 < argc) config = argv[++i];
        else if (a == "--schema-dir" && i + 1 < argc) schemaDir = argv[++i];
        else if (a == "--unit-dir" && i + 1 < argc) unitDir = argv[++i];
        else if (a == "--init-db") initDb = true;
        else if (a == "install" || a == "uninstall" || a == "hash-password") command = a;
        else {
            std::fputs(kUsage, stderr);
            return 2;
        }
    }
    try {
        const std::string unit = unitDir + "/zentrafil-server.service";
        // This command and hash-password need no configuration, so they come before the check that
        // demands one.
        if (command == "uninstall") return uninstall(unit);
        if (command == "hash-password") {
            std::string pw;
            std::getline(std::cin, pw);
            std::printf("%s\n", zf::hashPassword(pw).c_str());
            return 0;
        }
        if (config.empty()) {
            std::fputs(kUsage, stderr);
            return 2;
        }
        if (command == "install") return install(config, unit);
        zf::Settings settings = zf::Settings::load(config);
        // Applies the schema and ends; the service is not started in the same call.
        if (initDb) {
            auto pool = zf::host::makePool(settings);
            int n = zf::host::applySchema(*pool, schemaDir);
            std::fprintf(stderr, "zentrafil-server: esquema aplicado (%d archivos)\n", n);
            // Passwords stored in clear before they were sealed keep working either way.
            try {
                // A failure in this step is only printed: the schema is already applied by then
                // and the exit code stays 0.
                zf::db::Connection c(*pool);
                int64_t sealed = zf::organisation::sellaSecretosEnClaro(c, settings);
                if (sealed > 0)
                    std::fprintf(stderr, "zentrafil-server: contraseñas de parámetros selladas: %lld\n",
                                 static_cast<long long>(sealed));
            } catch (const std::exception& e) {
                std::fprintf(stderr, "zentrafil-server: las contraseñas de parámetros siguen sin sellar: %s\n",
                             e.what());
            }
            return 0;
        }
        // Has to come before the service is created, because a thread inherits the signal mask of
        // the thread that starts it.
        zf::host::blockServiceSignals();
        zf::host::TServiceZentrafilServer service(std::move(settings));
        service.create();
        return service.run();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zentrafil-server: %s\n", e.what());
        return 1;
    }
}
