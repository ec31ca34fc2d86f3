/*
 * Loads a named connection's settings from an ini file, refusing an unknown section or one without
 * a database. The source function checks the file's status on each call and parses it again only
 * when that has changed, so edits take effect without a restart.
 */
#include "db/definition.h"

#include <sys/stat.h>

#include <memory>
#include <mutex>

#include "core/error.h"
#include "core/ini.h"

namespace zf::db {

std::string ConnectionDefinition::describe() const {
    // With no host, database ventas and port 5433 this gives 'ventas' en localhost:5433.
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
        // Any group or other bit refuses the file: 0640 fails, 0600 passes. Without a password the
        // mode is not checked.
        if (::stat(path.c_str(), &st) == 0 && (st.st_mode & (S_IRWXG | S_IRWXO)))
            throw Error("El archivo " + path +
                        " guarda una contraseña y otros usuarios pueden leerlo; permita su lectura solo a su dueño (chmod 600)");
    }
    if (d.database.empty()) throw Error("La definición de conexión " + name + " no indica la base de datos");
    return d;
}

DefinitionSource fileDefinitionSource(const std::string& path, const std::string& name) {
    struct Cache {
        std::mutex mu;
        bool loaded = false;
        struct timespec mtime{};
        off_t size = 0;
        ino_t inode = 0;
        mode_t mode = 0;
        ConnectionDefinition def;
    };
    // Copies of the returned function share this one cache and its lock.
    auto cache = std::make_shared<Cache>();
    return [path, name, cache] {
        struct stat st{};
        if (::stat(path.c_str(), &st) != 0) return readDefinition(path, name);  // raises with the reason
        std::lock_guard lk(cache->mu);
        if (!cache->loaded || st.st_mtim.tv_sec != cache->mtime.tv_sec || st.st_mtim.tv_nsec != cache->mtime.tv_nsec ||
            st.st_size != cache->size || st.st_ino != cache->inode || st.st_mode != cache->mode) {
            // If this throws, the stored status stays old, so the next call reads again instead of
            // returning the outdated definition.
            cache->def = readDefinition(path, name);
            cache->loaded = true;
            cache->mtime = st.st_mtim;
            cache->size = st.st_size;
            cache->inode = st.st_ino;
            cache->mode = st.st_mode;
        }
        // Returned by value, copied while the lock is still held.
        return cache->def;
    };
}

}  // namespace zf::db
