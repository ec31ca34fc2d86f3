// The FTP client of the uploads to outside servers: passive mode, one session per upload.
#pragma once
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/settings.h"

namespace zf::services {

struct FtpOptions {
    long connectTimeoutMs = 30000;
    long timeoutMs = 300000;  // the whole session, transfer included
    std::string caBundle;     // PEM file of trusted authorities for a server that speaks TLS
    // The defaults with the settings file's [ftp] values (ca_bundle).
    static FtpOptions fromSettings(const Settings& settings);
};

// What became of an upload whose server was reached and accepted the login.
enum class FtpStored { Done, NotDone };

// Logs in to `host` ("name" or "name:port"), changes to `folder` and stores `content` as `fileName`.
// TLS is asked for and, when the server speaks it, its certificate checked; a server without it is
// spoken to in clear. A host that cannot be reached or refuses the login raises FtpConnectError; a
// refused folder change or store answers NotDone. Passwords never reach an error text.
class FtpConnectError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
FtpStored ftpUpload(const FtpOptions& options, const std::string& host, const std::string& user,
                    const std::string& password, const std::string& folder, const std::string& fileName,
                    std::string_view content);

}  // namespace zf::services
