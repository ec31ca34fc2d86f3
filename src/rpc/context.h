// What a call knows of where it runs: the client connection's session, the settings and the database.
#pragma once
#include <memory>
#include <string>

#include "core/settings.h"
#include "db/pool.h"

namespace zf::rpc {

// One client connection's session; a successful login binds its user here.
struct Session {
    int usuarioId = 0;
    std::string clave;        // the user's key
    std::string aplicacion;   // "ZF", "OV", …
    bool authenticated = false;
    bool superuser = false;
    std::string peer;         // address of the client, for the operator's log
    int passwordSetupFor = 0;  // the user actualizacionDePswNecesaria found without a password here
    int failedLogins = 0;     // refused logins in a row on this connection; the transport slows them

    // A login attempt ends whatever session the connection had.
    void logOut() {
        usuarioId = 0;
        clave.clear();
        aplicacion.clear();
        authenticated = false;
        superuser = false;
    }
};

// The environment every module instance of one call shares.
class CallContext {
public:
    CallContext(db::Pool& pool, const Settings& settings, std::shared_ptr<Session> session)
        : pool_(&pool), settings_(&settings), session_(std::move(session)) {}

    db::Pool& pool() const { return *pool_; }
    const Settings& settings() const { return *settings_; }
    Session& session() const { return *session_; }
    const std::shared_ptr<Session>& sessionPtr() const { return session_; }

    bool closeSession() const { return closeSession_; }
    void setCloseSession(bool v = true) { closeSession_ = v; }

    // The published method the client called ("TdmUsuarios.guardarUsuario"); empty for in-process use.
    const std::string& method() const { return method_; }
    void setMethod(std::string m) { method_ = std::move(m); }

private:
    db::Pool* pool_;
    const Settings* settings_;
    std::shared_ptr<Session> session_;
    bool closeSession_ = false;
    std::string method_;
};

}  // namespace zf::rpc
