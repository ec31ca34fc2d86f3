/*
 * Runs one HTTP exchange per call on libcurl and turns failures into exceptions that carry the
 * host. get and post are thin entries to perform, which validates the URL and headers, configures
 * a new handle and lets onHeader and onBody fill a Transfer on its stack. The response is moved
 * out of that Transfer only when curl reports success. parseUrl and curlGlobalInit also serve the
 * other clients in this namespace.
 */
#include "services/http.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

#include "core/error.h"

namespace zf::services {

// Concurrent first callers wait for the one doing the work. When the start throws, the once_flag
// stays unset and the next call tries again.
void curlGlobalInit() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) throw Error("No se pudo iniciar el cliente HTTP.");
    });
}

namespace {

struct EasyDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct UrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

std::string urlPart(CURLU* u, CURLUPart part) {
    char* v = nullptr;
    if (curl_url_get(u, part, &v, 0) != CURLUE_OK || !v) return "";
    std::string s(v);
    curl_free(v);
    return s;
}

// A CR or LF inside a name or value would end the header early and begin another line of the
// request.
bool hasLineBreak(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

// State shared by perform and both callbacks. tooLarge lets perform tell a refusal by onBody from
// other transfer errors, since curl reports only a failed write.
struct Transfer {
    HttpResponse response;
    size_t limit = 0;
    bool tooLarge = false;
};

size_t onBody(char* data, size_t size, size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t len = size * n;
    // The limit is inclusive: with a limit of 10 and 8 bytes held, a chunk of 2 is taken and one
    // of 3 is refused. Returning 0 for a chunk that has bytes makes curl abort the transfer.
    if (t->response.body.size() + len > t->limit) {
        t->tooLarge = true;
        return 0;
    }
    t->response.body.append(data, len);
    return len;
}

size_t onHeader(char* data, size_t size, size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t len = size * n;
    std::string_view line(data, len);
    // A new status line (after "100 Continue" or similar) starts the headers over.
    if (line.starts_with("HTTP/")) {
        t->response.headers.clear();
        return len;
    }
    auto colon = line.find(':');
    if (colon != std::string_view::npos)
        t->response.headers.emplace_back(toLower(trim(line.substr(0, colon))), trim(line.substr(colon + 1)));
    return len;
}

std::string hostLabel(const UrlParts& p) { return p.port.empty() ? p.host : p.host + ":" + p.port; }

}  // namespace

HttpOptions HttpOptions::fromSettings(const Settings& settings) {
    HttpOptions o;
    o.caBundle = settings.ini.get("services", "ca_bundle", "");
    // An installation on a slow link may lengthen the time-outs; a value that is no positive whole
    // number of milliseconds keeps the default.
    const auto ms = [&](std::string_view key, long& target) {
        const std::string v = trim(settings.ini.get("services", key, ""));
        // Nine digits at most keep the number inside a 32-bit long, so stol cannot overflow.
        if (v.empty() || v.size() > 9 || v.find_first_not_of("0123456789") != std::string::npos) return;
        if (const long n = std::stol(v); n > 0) target = n;
    };
    ms("connect_timeout_ms", o.connectTimeoutMs);
    ms("timeout_ms", o.timeoutMs);
    ms("idle_timeout_ms", o.idleTimeoutMs);
    return o;
}

std::string HttpResponse::header(std::string_view name) const {
    // onHeader stored the names in lower case, so only the requested name needs converting.
    auto key = toLower(name);
    for (const auto& [k, v] : headers)
        if (k == key) return v;
    return "";
}

UrlParts parseUrl(const std::string& url) {
    curlGlobalInit();
    std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
    if (!u) throw Error("Sin memoria para la dirección.");
    if (url.empty() || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
        throw Error("La dirección del servicio no es una URL válida.");
    // Lower case for scheme and host lets callers compare two addresses with plain equality.
    return {toLower(urlPart(u.get(), CURLUPART_SCHEME)), toLower(urlPart(u.get(), CURLUPART_HOST)),
            urlPart(u.get(), CURLUPART_PORT)};
}

HttpResponse HttpClient::get(const std::string& url, const HttpHeaders& headers) const {
    return perform("GET", url, {}, headers);
}

HttpResponse HttpClient::post(const std::string& url, std::string_view body, const HttpHeaders& headers) const {
    return perform("POST", url, body, headers);
}

HttpResponse HttpClient::perform(const std::string& method, const std::string& url, std::string_view body,
                                 const HttpHeaders& headers) const {
    UrlParts parts = parseUrl(url);
    if (parts.scheme != "http" && parts.scheme != "https")
        throw Error("La dirección del servicio en " + hostLabel(parts) + " no es http ni https.");
    const std::string host = hostLabel(parts);

    std::unique_ptr<CURL, EasyDeleter> curl(curl_easy_init());
    if (!curl) throw Error("No se pudo iniciar el cliente HTTP.");
    CURL* c = curl.get();

    std::unique_ptr<curl_slist, ListDeleter> list;
    auto addHeader = [&](const std::string& line) {
        // The append returns the list's head, which after the first call is the pointer already
        // owned. Ownership is therefore released before reset, or reset would free the list just
        // extended. On failure it returns null and the old list is still owned and freed.
        curl_slist* next = curl_slist_append(list.get(), line.c_str());
        if (!next) throw Error("Sin memoria para los encabezados HTTP.");
        (void)list.release();
        list.reset(next);
    };
    for (const auto& [name, value] : headers) {
        if (name.empty() || hasLineBreak(name) || hasLineBreak(value) || name.find(':') != std::string::npos)
            throw Error("Encabezado HTTP no válido para " + host + ".");
        addHeader(name + ": " + value);
    }
    addHeader("Expect:");  // no 100-continue round trip for large bodies

    // curl keeps bare pointers to t, errbuf, the header list and the body, so all of them must
    // live until curl_easy_perform returns.
    Transfer t;
    t.limit = options_.maxResponseBytes;
    char errbuf[CURL_ERROR_SIZE] = {0};

    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, options_.connectTimeoutMs);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, options_.timeoutMs);
    // curl counts this time-out in whole seconds, so milliseconds are rounded up: 1500 becomes 2
    // and 100000 becomes 100. It aborts when the speed stays under 1 byte per second for that
    // long.
    if (options_.idleTimeoutMs > 0) {
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, std::max(1L, (options_.idleTimeoutMs + 999) / 1000));
    }
    if (!options_.caBundle.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, options_.caBundle.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, list.get());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
    if (method == "POST") {
        curl_easy_setopt(c, CURLOPT_POST, 1L);
        // curl does not copy the body here; the explicit size below lets it contain zero bytes.
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    } else {
        curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    }

    CURLcode rc = curl_easy_perform(c);
    if (rc != CURLE_OK) {
        // Tested first because curl's own code for this case says only that writing failed.
        if (t.tooLarge)
            throw Error("La respuesta de " + host + " excede " + std::to_string(t.limit) + " bytes.");
        std::string detail = errbuf[0] ? errbuf : curl_easy_strerror(rc);
        if (rc == CURLE_OPERATION_TIMEDOUT)
            throw TimeoutError("Tiempo de espera agotado con " + host + ": " + detail);
        throw Error("No se pudo comunicar con " + host + ": " + detail);
    }
    // Reached for a 404 or 500 as well, since curl is not told to fail on HTTP errors; judging the
    // status is left to the caller.
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &t.response.status);
    return std::move(t.response);
}

}  // namespace zf::services
