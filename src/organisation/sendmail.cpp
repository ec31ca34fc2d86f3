// TdmSendMail: plain-text mail over libcurl's SMTP client, one connection per instance.
#include "organisation/sendmail.h"

#include <curl/curl.h>

#include <cctype>
#include <charconv>
#include <cstring>
#include <ctime>
#include <random>

#include "core/error.h"
#include "core/value.h"

namespace zf::organisation {

namespace {

// A plain pointer and not a std::string, so joining it to a literal needs a std::string on one
// side.
constexpr const char* kCrLf = "\r\n";
// This port selects the smtps scheme in configure and skips the STARTTLS settings and the plain
// retry in connect.
constexpr long kImplicitTlsPort = 465;

void initCurlOnce() {
    // A static local is initialised once even when several threads arrive together. The outcome is
    // kept too: after a failed start, later calls throw without trying again.
    static const bool done = [] { return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; }();
    if (!done) throw Error("No se pudo iniciar el cliente de correo");
}

// Like the platform's integer conversion: blanks around the digits are allowed, nothing else.
long parsePort(const std::string& text) {
    // The trimming works on a copy so that the error texts quote what the caller gave.
    std::string t = text;
    while (!t.empty() && std::isspace(static_cast<unsigned char>(t.front()))) t.erase(t.begin());
    while (!t.empty() && std::isspace(static_cast<unsigned char>(t.back()))) t.pop_back();
    long v = 0;
    // from_chars stops at the first character that is not part of the number, so "587x" leaves end
    // short of the text and is refused, as is "+25". "-1" does parse and falls to the range check
    // below.
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    if (t.empty() || ec != std::errc() || end != t.data() + t.size())
        throw Error("'" + text + "' no es un valor entero válido");
    if (v < 1 || v > 65535) throw Error("'" + text + "' no es un puerto válido");
    return v;
}

std::string trimBlanks(const std::string& s) {
    // For "  a b " b is 2 and e is 4, so three characters are kept. A text of blanks alone gives
    // npos for both, which is tested before the subtraction is used.
    size_t b = s.find_first_not_of(" \t"), e = s.find_last_not_of(" \t");
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

// A line break in a header value would start a header (or a message) of the caller's choosing.
void refuseLineBreak(const std::string& value, const char* what) {
    if (value.find_first_of("\r\n") != std::string::npos)
        throw Error(std::string(what) + " contiene un salto de línea");
}

bool printableAscii(const std::string& s) {
    // Bytes of UTF-8 characters lie above 0x7e and fail here, as do tabs and other control
    // characters. An empty text passes.
    for (unsigned char c : s)
        if (c < 0x20 || c > 0x7e) return false;
    return true;
}

// RFC 2047 encoded words of at most 75 characters, split between UTF-8 characters.
std::string encodedWords(const std::string& text) {
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
        // 45 bytes become 60 base64 characters, and the 12 of the frame make 72. The loop below
        // moves a cut that falls inside a character back to its start: with 44 ASCII bytes
        // followed by a two-byte "é", n drops from 45 to 44 and the "é" opens the next word.
        size_t n = std::min<size_t>(45, text.size() - i);
        while (i + n < text.size() && (static_cast<unsigned char>(text[i + n]) & 0xc0) == 0x80) --n;
        // A malformed run of continuation bytes can bring n down to 0, and i would then stop
        // advancing. Such a run is cut at 45 bytes regardless.
        if (n == 0) n = std::min<size_t>(45, text.size() - i);
        // A line break plus a space folds the header. Readers drop the blank between neighbouring
        // encoded words, so the text joins up again.
        if (!out.empty()) out += "\r\n ";
        out += "=?UTF-8?B?" + base64Encode(std::string_view(text).substr(i, n)) + "?=";
        i += n;
    }
    return out;
}

std::string headerText(const std::string& text) {
    // SMTP lines may hold 998 characters, and 900 leaves room for the header name. Longer text
    // goes through encodedWords because that folds it.
    return printableAscii(text) && text.size() <= 900 ? text : encodedWords(text);
}

std::string displayName(const std::string& name) {
    // Encoded words are returned without quotes, since a reader does not decode them inside a
    // quoted string.
    if (!printableAscii(name) || name.size() > 900) return encodedWords(name);
    std::string q = "\"";
    for (char c : name) {
        // Quotes and backslashes would end or alter the quoted string: Ana "B" is sent as "Ana
        // \"B\"".
        if (c == '"' || c == '\\') q += '\\';
        q += c;
    }
    return q + "\"";
}

// "Nombre <a@x>" gives a@x; a bare address is kept as it is.
std::string bareAddress(const std::string& piece) {
    std::string a = trimBlanks(piece);
    // The first "<" and the last ">" mark the address. When one is absent or they stand in the
    // wrong order the trimmed piece is kept whole, and "<>" gives an empty text that recipientList
    // drops.
    size_t lt = a.find('<'), gt = a.rfind('>');
    if (lt != std::string::npos && gt != std::string::npos && gt > lt) a = trimBlanks(a.substr(lt + 1, gt - lt - 1));
    return a;
}

std::vector<std::string> recipientList(const std::string& destinatario) {
    std::vector<std::string> out;
    size_t start = 0;
    std::string list = trimBlanks(destinatario);
    // The test allows start to equal the size, because after a trailing comma substr at the end is
    // still valid and gives an empty piece. Empty pieces are skipped, so "a@x,,b@y," gives two
    // recipients.
    while (start <= list.size()) {
        size_t comma = list.find(',', start);
        std::string a = bareAddress(list.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (!a.empty()) out.push_back(a);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    // Reached for an empty text and for one made of commas and blanks.
    if (out.empty()) throw Error("No se indicó destinatario");
    return out;
}

// Quoted-printable lines of at most 76 characters; the text's own line breaks become CRLF.
std::string quotedPrintable(const std::vector<std::string>& lines) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // Takes one line without its break and writes it with a CRLF, so an empty line stays in the
    // message as an empty line.
    auto encodeLine = [&](std::string_view line) {
        std::string cur;
        for (size_t i = 0; i < line.size(); ++i) {
            unsigned char c = static_cast<unsigned char>(line[i]);
            bool last = i + 1 == line.size();
            std::string piece;
            // A blank at the end of a line is written as =20 or =09, since mail servers may strip
            // it. "=" itself becomes =3D, and "é" in UTF-8 becomes =C3=A9.
            if ((c >= 33 && c <= 126 && c != '=') || ((c == ' ' || c == '\t') && !last))
                piece = std::string(1, char(c));
            else
                piece = {'=', hex[c >> 4], hex[c & 15]};
            // One place is kept for the "=" that marks a soft break, which gives the limit of 76.
            // A piece is added whole: with 74 characters in cur, a three-character code would make
            // 77, so the line is closed first and the code is not split.
            if (cur.size() + piece.size() > 75) {
                out += cur + "=" + kCrLf;
                cur.clear();
            }
            cur += piece;
        }
        out += cur + kCrLf;
    };
    for (const std::string& l : lines) {
        size_t start = 0;
        while (true) {
            size_t br = l.find_first_of("\r\n", start);
            encodeLine(std::string_view(l).substr(start, br == std::string::npos ? std::string::npos : br - start));
            if (br == std::string::npos) break;
            // CRLF counts as one break, and a lone CR or LF also as one. "a\n\nb" therefore gives
            // three lines, the middle one empty, and a text ending in a break gives an empty last
            // line.
            start = br + (l.compare(br, 2, "\r\n") == 0 ? 2 : 1);
        }
    }
    return out;
}

// RFC 5322 date in local time, with English names whatever the process locale.
std::string mailDate() {
    static const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    // tm_gmtoff is in seconds east of UTC. For -12600 off is -210, and the sign is printed apart
    // from the absolute values, giving -0330.
    long off = tm.tm_gmtoff / 60;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d %c%02ld%02ld", days[tm.tm_wday], tm.tm_mday,
                  months[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec, off < 0 ? '-' : '+',
                  std::labs(off) / 60, std::labs(off) % 60);
    return buf;
}

// Two random numbers and the current second keep the ids of different messages apart. The part
// after the sender's last "@" becomes the domain, with localhost when there is no "@" or nothing
// after it.
std::string messageId(const std::string& sender) {
    std::random_device rd;
    char buf[40];
    std::snprintf(buf, sizeof buf, "%08x%08x.%lld", rd(), rd(), static_cast<long long>(std::time(nullptr)));
    size_t at = sender.rfind('@');
    std::string domain = at == std::string::npos ? "localhost" : sender.substr(at + 1);
    return "<" + std::string(buf) + "@" + (domain.empty() ? "localhost" : domain) + ">";
}

// libcurl takes a smaller count as a write error and aborts, so the full size is reported. Without
// this callback the server's replies would go to standard output.
size_t discard(char*, size_t size, size_t n, void*) { return size * n; }

// The read position in a message that is borrowed, not owned; the string must outlive the
// transfer.
struct Upload {
    const std::string* data;
    size_t pos = 0;
};

// Called by libcurl until it returns 0, which marks the end of the message and happens once pos
// has reached the size.
size_t readUpload(char* buf, size_t size, size_t n, void* user) {
    auto* u = static_cast<Upload*>(user);
    size_t len = std::min(size * n, u->data->size() - u->pos);
    std::memcpy(buf, u->data->data() + u->pos, len);
    u->pos += len;
    return len;
}

}  // namespace

// The SMTP client of one instance: its handle keeps the session open between messages.
class TdmSendMail::Client {
public:
    Client(const std::string& host, const std::string& user, const std::string& password, long port,
           long timeoutMs, const std::string& caBundle)
        : user_(user), password_(password), port_(port) {
        initCurlOnce();
        // Null results are not tested here; configure does it first, inside the try.
        h_ = curl_easy_init();
        url_ = curl_url();
        try {
            configure(host, port, timeoutMs, caBundle);
        } catch (...) {
            release();  // a constructor that throws runs no destructor
            throw;
        }
    }
    ~Client() { release(); }

private:
    void release() {
        // The easy handle goes first because it still refers to url_.
        if (h_) curl_easy_cleanup(h_);  // ends an open session with QUIT
        if (url_) curl_url_cleanup(url_);
        h_ = nullptr;
        url_ = nullptr;
    }

    void configure(const std::string& host, long port, long timeoutMs, const std::string& caBundle) {
        if (!h_ || !url_) throw Error("No se pudo crear el cliente de correo");
        // The URL is set part by part, so the host is not spliced into a text where a slash or
        // colon could change its meaning.
        if (curl_url_set(url_, CURLUPART_SCHEME, port == kImplicitTlsPort ? "smtps" : "smtp", 0) != CURLUE_OK ||
            curl_url_set(url_, CURLUPART_HOST, host.c_str(), 0) != CURLUE_OK ||
            curl_url_set(url_, CURLUPART_PORT, std::to_string(port).c_str(), 0) != CURLUE_OK)
            throw Error("El servidor de correo '" + host + "' no es válido");
        // libcurl keeps this pointer instead of copying the URL, so url_ has to live as long as
        // the handle uses it.
        curl_easy_setopt(h_, CURLOPT_CURLU, url_);
        curl_easy_setopt(h_, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
        // Keeps libcurl from using signals for time-outs, which would disturb a process with
        // several threads.
        curl_easy_setopt(h_, CURLOPT_NOSIGNAL, 1L);
        // libcurl writes into this member during transfers, which ties the handle to this object's
        // address. That is also why the class can't be copied.
        curl_easy_setopt(h_, CURLOPT_ERRORBUFFER, error_);
        curl_easy_setopt(h_, CURLOPT_WRITEFUNCTION, discard);
        curl_easy_setopt(h_, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(h_, CURLOPT_SSL_VERIFYHOST, 2L);
        if (!caBundle.empty()) curl_easy_setopt(h_, CURLOPT_CAINFO, caBundle.c_str());
        if (timeoutMs > 0) {
            curl_easy_setopt(h_, CURLOPT_CONNECTTIMEOUT_MS, timeoutMs);
            // This option takes whole seconds, so the value is rounded up: 3600 ms gives 4. With a
            // time-out of 0 neither option is set and libcurl's defaults apply.
            curl_easy_setopt(h_, CURLOPT_SERVER_RESPONSE_TIMEOUT, (timeoutMs + 999) / 1000);
        }
    }

public:
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // Opens the session. Credentials travel only inside TLS: on 465 from the start, elsewhere after
    // STARTTLS; a server without STARTTLS gets a plain session without authentication.
    void connect() {
        bool secret = !user_.empty();
        // With a user, CURLUSESSL_ALL makes the upgrade compulsory; without one, CURLUSESSL_TRY
        // accepts a server that does not offer it. The option expects a long, hence the cast.
        if (port_ != kImplicitTlsPort)
            curl_easy_setopt(h_, CURLOPT_USE_SSL, long(secret ? CURLUSESSL_ALL : CURLUSESSL_TRY));
        setCredentials(secret);
        CURLcode rc = noop();
        // The plain retry is for these two results alone, so a rejected password or certificate is
        // reported instead. The credentials are cleared before the second attempt, and the handle
        // stays without them for the messages that follow.
        if (secret && port_ != kImplicitTlsPort &&
            (rc == CURLE_USE_SSL_FAILED || rc == CURLE_REMOTE_ACCESS_DENIED)) {
            curl_easy_setopt(h_, CURLOPT_USE_SSL, long(CURLUSESSL_NONE));
            setCredentials(false);
            rc = noop();
        }
        if (rc != CURLE_OK) throw Error(clientError(rc));
    }

    bool connected() const {
        // Asks libcurl for the socket of the last connection; nothing is sent to the server.
        curl_socket_t s = CURL_SOCKET_BAD;
        return curl_easy_getinfo(h_, CURLINFO_ACTIVESOCKET, &s) == CURLE_OK && s != CURL_SOCKET_BAD;
    }

    void send(const std::string& from, const std::vector<std::string>& to, const std::string& data) {
        curl_slist* rcpt = nullptr;
        for (const std::string& a : to) {
            // A failed append returns null and leaves the old list as it was, so the list is freed
            // through rcpt. Assigning the result straight to rcpt would lose it.
            curl_slist* next = curl_slist_append(rcpt, ("<" + a + ">").c_str());
            if (!next) {
                curl_slist_free_all(rcpt);
                throw Error("Sin memoria para los destinatarios");
            }
            rcpt = next;
        }
        // The handle receives pointers to up and rcpt, not copies, so both must last until
        // curl_easy_perform returns.
        Upload up{&data};
        std::string envelopeFrom = "<" + from + ">";
        curl_easy_setopt(h_, CURLOPT_MAIL_FROM, envelopeFrom.c_str());
        curl_easy_setopt(h_, CURLOPT_MAIL_RCPT, rcpt);
        curl_easy_setopt(h_, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(h_, CURLOPT_READFUNCTION, readUpload);
        curl_easy_setopt(h_, CURLOPT_READDATA, &up);
        curl_easy_setopt(h_, CURLOPT_INFILESIZE_LARGE, curl_off_t(data.size()));
        error_[0] = 0;
        CURLcode rc = curl_easy_perform(h_);
        // These resets come before the error check so that they also run after a failed transfer.
        // The handle outlives this call and would otherwise keep pointers to a freed list and a
        // dead local.
        curl_easy_setopt(h_, CURLOPT_MAIL_RCPT, nullptr);
        curl_easy_setopt(h_, CURLOPT_UPLOAD, 0L);
        curl_easy_setopt(h_, CURLOPT_READDATA, nullptr);
        curl_slist_free_all(rcpt);
        if (rc != CURLE_OK) throw Error(clientError(rc));
    }

private:
    // A null value removes what was set before, which connect relies on for its plain retry.
    void setCredentials(bool on) {
        curl_easy_setopt(h_, CURLOPT_USERNAME, on ? user_.c_str() : nullptr);
        curl_easy_setopt(h_, CURLOPT_PASSWORD, on ? password_.c_str() : nullptr);
    }
    // Performing a harmless command makes libcurl connect, greet and log in without sending mail.
    // The two request options are undone afterwards, or the next send would issue NOOP instead of
    // an upload.
    CURLcode noop() {
        curl_easy_setopt(h_, CURLOPT_NOBODY, 1L);
        curl_easy_setopt(h_, CURLOPT_CUSTOMREQUEST, "NOOP");
        error_[0] = 0;
        CURLcode rc = curl_easy_perform(h_);
        curl_easy_setopt(h_, CURLOPT_NOBODY, 0L);
        curl_easy_setopt(h_, CURLOPT_CUSTOMREQUEST, nullptr);
        return rc;
    }
    // The buffer holds the more specific text when libcurl wrote one. Both callers empty it before
    // performing, so an old message is not reported.
    std::string clientError(CURLcode rc) const {
        return error_[0] ? std::string(error_) : std::string(curl_easy_strerror(rc));
    }

    CURL* h_ = nullptr;
    CURLU* url_ = nullptr;
    std::string user_, password_;
    long port_;
    char error_[CURL_ERROR_SIZE] = {};
};

TdmSendMail::TdmSendMail(const Settings& settings) : caBundle_(settings.ini.get("mail", "ca_bundle", "")) {}

// Defined here because unique_ptr needs the complete Client type to delete it, and the header only
// declares it.
TdmSendMail::~TdmSendMail() = default;

void TdmSendMail::prepara_conexion(const std::string& serv_correo_host, const std::string& serv_correo_usr,
                                   const std::string& serv_correo_passwd, const std::string& serv_correo_port,
                                   int tiempo_espera) {
    try {
        // Parsed before the old client is dropped, so an invalid port leaves an open session in
        // place.
        long port = parsePort(serv_correo_port);
        // A value of 10 gives 36000 ms; zero or less gives 0, which configure takes as no time-out
        // of its own.
        long timeoutMs = tiempo_espera > 0 ? long(tiempo_espera) * 3600 : 0;
        // The old session ends before the new one is tried. If the attempt fails there is no
        // client, and envia_correo refuses until a later call succeeds.
        client_.reset();
        try {
            auto client = std::make_unique<Client>(serv_correo_host, serv_correo_usr, serv_correo_passwd, port,
                                                   timeoutMs, caBundle_);
            client->connect();
            if (!client->connected())
                throw Error("Error en SendEmail.ConectarServidorEmail. No se pudo conectar al servidor de correo");
            client_ = std::move(client);
        } catch (const Error& e) {
            std::string cause = e.what();
            // An error that already carries the prefix, such as the one thrown above, passes
            // unchanged instead of getting it twice.
            if (cause.rfind("Error en SendEmail.", 0) == 0) throw;
            throw Error("Error en SendEmail.ConectarServidorEmail." + cause);
        }
    } catch (const std::exception& e) {
        throw Error(std::string("Error en TdmSendMail.prepara_conexión.") + kCrLf + e.what());
    }
}

void TdmSendMail::envia_correo(const std::string& PAsunto, const std::vector<std::string>& PMensaje,
                               bool PConAutenticacion, const std::string& PEmisor, const std::string& PNombreEmisor,
                               const std::string& PDestinatario, const std::string& PNombreDestinatario,
                               bool PConConfirmacion) {
    (void)PConAutenticacion, (void)PNombreDestinatario;
    try {
        // These four values end up in headers, so they are checked before the first header is
        // built.
        refuseLineBreak(PAsunto, "El asunto");
        refuseLineBreak(PEmisor, "El correo del emisor");
        refuseLineBreak(PNombreEmisor, "El nombre del emisor");
        refuseLineBreak(PDestinatario, "El destinatario");
        std::string from = trimBlanks(PEmisor);
        std::vector<std::string> to = recipientList(PDestinatario);

        std::string toHeader;
        for (const std::string& a : to) toHeader += (toHeader.empty() ? "" : ", ") + a;
        std::string m;
        m += "Date: " + mailDate() + kCrLf;
        // With no name the header holds just the address in angle brackets.
        m += "From: " + (PNombreEmisor.empty() ? "" : displayName(PNombreEmisor) + " ") + "<" + from + ">" + kCrLf;
        m += "To: " + toHeader + kCrLf;
        m += "Subject: " + headerText(PAsunto) + kCrLf;
        m += "Message-ID: " + messageId(from) + kCrLf;
        if (PConConfirmacion) m += "Disposition-Notification-To: " + from + kCrLf;
        m += std::string("MIME-Version: 1.0") + kCrLf;
        m += std::string("Content-Type: text/plain; charset=UTF-8") + kCrLf;
        m += std::string("Content-Transfer-Encoding: quoted-printable") + kCrLf;
        // The empty line ends the headers; without it the body would be read as more of them.
        m += kCrLf;
        m += quotedPrintable(PMensaje);

        // Tested last, so input errors are reported even without a connection. A session the
        // server has closed also ends here, and the caller must run prepara_conexion again.
        if (!client_ || !client_->connected()) throw Error("No se encontró conexión activa");
        client_->send(from, to, m);
    } catch (const std::exception& e) {
        throw Error(std::string("Error en TdmSendMail.envia_correo. No se pudo enviar correo.") + kCrLf +
                    "Error en SendEmail.SendEmail." + e.what());
    }
}

void TdmSendMail::cierra_conexion() { client_.reset(); }

}  // namespace zf::organisation
