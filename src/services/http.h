// The HTTP client of every outside call: SOAP bindings, the stamping gateway, station files.
#pragma once
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/settings.h"

namespace zf::services {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// The exchange ran past its time-out (connect, whole exchange or idle): the peer may still have done the work.
class TimeoutError : public Error {
public:
    using Error::Error;
};

struct HttpOptions {
    long connectTimeoutMs = 30000;
    long timeoutMs = 200000;        // the whole exchange; 0: no limit
    long idleTimeoutMs = 100000;    // no byte sent or received for this long; 0: no limit
    std::string caBundle;           // PEM file of trusted authorities; empty: the system's store
    size_t maxResponseBytes = 256u << 20;

    // The defaults with the settings file's [services] values (ca_bundle and the time-outs).
    static HttpOptions fromSettings(const Settings& settings);
};

struct HttpResponse {
    long status = 0;
    HttpHeaders headers;  // as received, names in lower case
    std::string body;
    // The first value of a header, "" when absent; the name is matched without regard to case.
    std::string header(std::string_view name) const;
    bool ok() const { return status >= 200 && status < 300; }
};

// One request per call, on a connection of its own; certificates and host names are checked,
// redirects are not followed and only http and https are spoken. A failure raises an Error that
// names the host and never the bodies, which may carry passwords. Any HTTP status is an answer.
class HttpClient {
public:
    explicit HttpClient(HttpOptions options = {}) : options_(std::move(options)) {}
    const HttpOptions& options() const { return options_; }

    HttpResponse get(const std::string& url, const HttpHeaders& headers = {}) const;
    HttpResponse post(const std::string& url, std::string_view body, const HttpHeaders& headers = {}) const;

private:
    HttpResponse perform(const std::string& method, const std::string& url, std::string_view body,
                         const HttpHeaders& headers) const;
    HttpOptions options_;
};

// Scheme, host and port of a URL ("" for a part that is absent); raises when it is no URL.
struct UrlParts {
    std::string scheme, host, port;
};
UrlParts parseUrl(const std::string& url);

// libcurl's process-wide start, once, for every client built on it (HTTP, FTP).
void curlGlobalInit();

}  // namespace zf::services
