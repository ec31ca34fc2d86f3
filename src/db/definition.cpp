#include "db/definition.h"

#include <sys/stat.h>

#include "core/error.h"
#include "core/ini.h"

namespace zf::db {

std::string ConnectionDefinition::describe() const {
    return "'" + database + "' en " + (host.empty() ? std::string("localhost") : host) +
           (port.empty() ? std::string() : ":" + port);
}

ConnectionDefinition readDefinition(const std::string& path, const std::string& name) {
    IniFile ini = IniFile::load(path);
    if (!ini.hasSection(name))
        throw Error("No existe la definición de conexión " + name + " en " + path);
    ConnectionDefinition d;
    d.host = ini.get(name, "host", "");
    d.port = ini.get(name, "port", "");
    d.database = ini.get(name, "database", "");
    d.user = ini.get(name, "user", "");
    d.password = ini.get(name, "password", "");
    d.sslmode = ini.get(name, "sslmode", "");
    if (!d.password.empty()) {
        struct stat st{};
        if (::stat(path.c_str(), &st) == 0 && (st.st_mode & (S_IRWXG | S_IRWXO)))
            throw Error("El archivo " + path +
                        " guarda una contraseña y otros usuarios pueden leerlo; permita su lectura solo a su dueño (chmod 600)");
    }
    if (d.database.empty()) throw Error("La definición de conexión " + name + " no indica la base de datos");
    return d;
}

}  // namespace zf::db
