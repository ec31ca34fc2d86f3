/*
 * Sends one in-memory buffer to an FTP server through a libcurl handle that lives for a single
 * call. ftpUpload checks the host, assembles the URL from its parts with a path made by ruta, and
 * then curl pulls the content through onRead. Outcomes split in two: address, connection and login
 * trouble is thrown as FtpConnectError, while other transfer failures come back as NotDone, so a
 * caller has to handle both the exception and the result.
 */
#include "services/ftp.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

#include "services/http.h"

namespace zf::services {

namespace {

struct EasyDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct UrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// Read cursor over the caller's content. data is only a view, so the buffer must stay alive until
// the transfer ends; sent never passes data.size().
struct Source {
    std::string_view data;
    size_t sent = 0;
};

// With 10 bytes left and room for 4, successive calls return 4, 4, 2 and then 0, which curl takes
// as the end of the data.
size_t onRead(char* buf, size_t size, size_t n, void* user) {
    auto* s = static_cast<Source*>(user);
    size_t len = std::min(size * n, s->data.size() - s->sent);
    std::copy_n(s->data.data() + s->sent, len, buf);
    s->sent += len;
    return len;
}

std::string encoded(std::string_view s) {
    // curl allocates the escaped text, so curl_free has to release it once it is copied into the
    // string.
    std::unique_ptr<char, decltype(&curl_free)> e(curl_easy_escape(nullptr, s.data(), int(s.size())), &curl_free);
    return e ? std::string(e.get()) : std::string();
}

// The URL path that makes curl send "CWD <folder>" as configured, then store the file: each folder
// segment escaped, a leading "/" escaped into the first segment so that the folder stays absolute.
std::string ruta(std::string_view folder, const std::string& fileName) {
    // Folder "/a/b/" with file "c d.txt" gives "/%2Fa/b/c%20d.txt"; folder "in" with "c.txt" gives
    // "/in/c.txt".
    std::string path = "/";
    if (folder.starts_with('/')) {
        path += "%2F";
        folder.remove_prefix(1);
    }
    while (folder.ends_with('/')) folder.remove_suffix(1);
    // On the last segment find returns npos, min brings it down to the folder's size, and start
    // then passes that size and ends the loop.
    for (size_t start = 0; !folder.empty() && start <= folder.size();) {
        size_t end = std::min(folder.find('/', start), folder.size());
        path += encoded(folder.substr(start, end - start)) + "/";
        start = end + 1;
    }
    // Folder "/" leaves "/%2F" here, which still needs its slash; an empty folder leaves "/",
    // which does not.
    if (path.back() != '/') path += '/';
    return path + encoded(fileName);
}

// Failures before the server took the login: the connection itself failed.
bool fallaDeConexion(CURLcode rc) {
    switch (rc) {
        case CURLE_COULDNT_RESOLVE_HOST: case CURLE_COULDNT_CONNECT: case CURLE_LOGIN_DENIED:
        case CURLE_URL_MALFORMAT: case CURLE_UNSUPPORTED_PROTOCOL: case CURLE_FTP_WEIRD_SERVER_REPLY:
        case CURLE_SSL_CONNECT_ERROR: case CURLE_PEER_FAILED_VERIFICATION: case CURLE_GOT_NOTHING:
        case CURLE_FTP_ACCEPT_TIMEOUT: return true;
        default: return false;
    }
}

}  // namespace

FtpOptions FtpOptions::fromSettings(const Settings& settings) {
    FtpOptions o;
    o.caBundle = settings.ini.get("ftp", "ca_bundle", "");
    return o;
}

FtpStored ftpUpload(const FtpOptions& options, const std::string& host, const std::string& user,
                    const std::string& password, const std::string& folder, const std::string& fileName,
                    std::string_view content) {
    curlGlobalInit();
    std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
    // A host holding a URL delimiter, a space or a line break becomes empty and so ends in the
    // same exception as a missing host.
    std::string nombre = host.find_first_of("/@?#\\ \r\n") == std::string::npos ? host : "";
    std::string sinPuerto = nombre, puerto;
    // "name:2121" splits into "name" and "2121", and "name:" leaves the port to curl's default. A
    // host with "]" is not split, because colons inside a bracketed IPv6 address belong to the
    // address.
    if (auto c = nombre.rfind(':'); c != std::string::npos && nombre.find(']') == std::string::npos) {
        sinPuerto = nombre.substr(0, c);
        puerto = nombre.substr(c + 1);
    }
    if (!url || sinPuerto.empty() || curl_url_set(url.get(), CURLUPART_SCHEME, "ftp", 0) != CURLUE_OK ||
        curl_url_set(url.get(), CURLUPART_HOST, sinPuerto.c_str(), 0) != CURLUE_OK ||
        (!puerto.empty() && curl_url_set(url.get(), CURLUPART_PORT, puerto.c_str(), 0) != CURLUE_OK) ||
        curl_url_set(url.get(), CURLUPART_PATH, ruta(folder, fileName).c_str(), 0) != CURLUE_OK)
        throw FtpConnectError("dirección no válida");

    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    if (!easy) throw FtpConnectError("no se pudo iniciar el cliente FTP");
    CURL* c = easy.get();
    Source src{content};
    // curl works on this URL handle without copying it; url is declared before easy, so it is
    // destroyed after it.
    curl_easy_setopt(c, CURLOPT_CURLU, url.get());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "ftp");
    curl_easy_setopt(c, CURLOPT_USERNAME, user.c_str());
    curl_easy_setopt(c, CURLOPT_PASSWORD, password.c_str());
    curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(c, CURLOPT_READFUNCTION, onRead);
    curl_easy_setopt(c, CURLOPT_READDATA, &src);
    curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, curl_off_t(content.size()));
    // A single CWD carries the whole folder, which is the form ruta prepares, and a folder that
    // does not exist fails the upload instead of being created.
    curl_easy_setopt(c, CURLOPT_FTP_FILEMETHOD, long(CURLFTPMETHOD_SINGLECWD));
    curl_easy_setopt(c, CURLOPT_FTP_CREATE_MISSING_DIRS, long(CURLFTP_CREATE_DIR_NONE));
    curl_easy_setopt(c, CURLOPT_USE_SSL, long(CURLUSESSL_TRY));
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!options.caBundle.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, options.caBundle.c_str());
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, options.connectTimeoutMs);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, options.timeoutMs);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    CURLcode rc = curl_easy_perform(c);
    if (rc == CURLE_OK) return FtpStored::Done;
    // Holds the server's last reply code, for example 220 after its greeting; it stays 0 when no
    // reply arrived.
    long conectado = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &conectado);
    // A time-out before the server's first reply is a connection that never was.
    if (fallaDeConexion(rc) || (rc == CURLE_OPERATION_TIMEDOUT && conectado == 0))
        throw FtpConnectError(curl_easy_strerror(rc));
    return FtpStored::NotDone;
}

}  // namespace zf::services
