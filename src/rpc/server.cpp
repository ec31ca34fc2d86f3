#include "rpc/server.h"

#include <asio.hpp>
#include <asio/ssl.hpp>
#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <future>
#include <optional>
#include <unordered_map>

#include "rpc/throttle.h"

namespace zf::rpc {

namespace {
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

class ConnectionBase {
public:
    virtual ~ConnectionBase() = default;
    // Wakes whatever waits on the socket; the connection then closes itself on the I/O thread.
    virtual void shutdown() = 0;
};

// Open connections per client address.
class AddressCounts {
public:
    bool take(const std::string& address, int limit) {
        std::lock_guard lk(mu_);
        auto [it, fresh] = counts_.try_emplace(address, 0);
        if (limit > 0 && it->second >= limit) return false;
        ++it->second;
        return true;
    }
    void give(const std::string& address) {
        std::lock_guard lk(mu_);
        auto it = counts_.find(address);
        if (it != counts_.end() && --it->second <= 0) counts_.erase(it);
    }
private:
    std::mutex mu_;
    std::unordered_map<std::string, int> counts_;
};

// The workers kept for short calls (short_threads): by default a quarter of `threads`, at least 2.
int shareSetting(const Settings& s, const char* key) {
    auto v = s.ini.get("server", key);
    if (!v || v->empty()) return std::max(2, s.threads / 4);
    return std::stoi(*v);  // checked when the settings were read
}

}  // namespace

// One counted connection, from its accept (a TLS handshake included) to its close.
struct Admission {
    Server::Impl& srv;
    std::string peer;
    ~Admission();
};

struct Server::Impl {
    const Settings& settings;
    db::Pool& pool;
    std::function<void(Registry&)> publish;
    std::atomic<size_t>& open;
    // Declared before the I/O context: connections its handlers still hold use them as they go.
    AddressCounts addresses;
    std::atomic<size_t> buffered{0};  // bytes of unfinished request lines, all connections
    std::atomic<int> largeCalls{0};   // calls running whose request or reply is large
    LoginThrottle throttle;

    asio::io_context io;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
    std::vector<std::thread> ioThreads;
    std::unique_ptr<WorkerPool> workers;
    std::unique_ptr<asio::ssl::context> tls;

    mutable std::mutex mu;
    std::unique_ptr<tcp::acceptor> acceptor;
    std::shared_ptr<Registry> registry;
    std::shared_ptr<Dispatcher> dispatcher;
    std::set<std::weak_ptr<ConnectionBase>, std::owner_less<std::weak_ptr<ConnectionBase>>> conns;
    uint16_t boundPort = 0;

    Impl(const Settings& s, db::Pool& p, std::function<void(Registry&)> pub, std::atomic<size_t>& o,
         WorkerPool::Starter startWorker)
        : settings(s), pool(p), publish(std::move(pub)), open(o), throttle(s) {
        work.emplace(io.get_executor());
        // One I/O thread parks idle connections, drains replies and accepts; calls run on the worker pool.
        // A handler's failure ends that handler, never the thread.
        ioThreads.emplace_back([this] {
            for (;;) {
                try {
                    io.run();
                    return;
                } catch (const std::exception& e) {
                    std::fprintf(stderr, "zentrafil-server: %s\n", e.what());
                }
            }
        });
        // Extra general workers stop short of the sessions the reserved ones may need (a login takes one).
        const int reserved = shareSetting(settings, "short_threads");
        auto mayGrow = [this, reserved] {
            size_t inUse = pool.open() - std::min(pool.idle(), pool.open());
            return pool.waiting() == 0 &&
                   (settings.dbSessions <= 0 || inUse + size_t(reserved) < size_t(settings.dbSessions));
        };
        workers = std::make_unique<WorkerPool>(settings.threads, settings.maxThreads, reserved,
                                               std::chrono::milliseconds(100), mayGrow, std::move(startWorker));
        if (!settings.tlsCertificate.empty()) {
            tls = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
            tls->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                             asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                             asio::ssl::context::no_tlsv1_1);
            tls->use_certificate_chain_file(settings.tlsCertificate);
            tls->use_private_key_file(settings.tlsKey.empty() ? settings.tlsCertificate : settings.tlsKey,
                                      asio::ssl::context::pem);
        }
    }

    ~Impl() {
        work.reset();
        io.stop();
        for (auto& t : ioThreads) t.join();
        // Workers still serving reach the pool through `workers`: it stays set while the pool waits for them.
        delete workers.get();
        (void)workers.release();
    }

    void accept();
    // A large call has ended: once none is left, the memory the burst freed goes back to the system.
    void largeCallDone() {
        if (--largeCalls == 0) {
#ifdef __GLIBC__
            malloc_trim(0);
#endif
        }
    }
    std::shared_ptr<Admission> admit(const std::string& peer, const char** refusal);
    template <class Stream> void serve(std::shared_ptr<Stream> stream, std::shared_ptr<Admission> admission);
};

Admission::~Admission() {
    srv.addresses.give(peer);
    --srv.open;
}

namespace {

void setSocketOptions(tcp::socket& s) {
    asio::error_code ec;
    s.set_option(tcp::no_delay(true), ec);
    // A client gone without a word (its machine off, the cable out) is found within about two minutes.
    s.set_option(asio::socket_base::keep_alive(true), ec);
    int idle = 60, interval = 10, count = 6;
    ::setsockopt(s.native_handle(), IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    ::setsockopt(s.native_handle(), IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    ::setsockopt(s.native_handle(), IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
    // The 32 KB buffers are the transport's own (reads, reply chunks). The kernel's socket buffers stay
    // auto-sized: held at 32 KB they made every chunk of a large reply wait for the client to drain the
    // one before, a wake-up per chunk on a busy machine.
}

tcp::socket& lowest(tcp::socket& s) { return s; }
tcp::socket& lowest(asio::ssl::stream<tcp::socket>& s) { return s.next_layer(); }

// How long a worker waits on its connection for the next request before handing the socket back to the
// I/O thread, while another worker is free for the other connections: a client that calls again at once
// is served by the same thread, without a handoff.
constexpr auto kLinger = std::chrono::microseconds(2000);
constexpr auto kLingerSlice = std::chrono::microseconds(250);
// Reply bytes taken from the queue for one write.
constexpr size_t kWriteChunk = 256 * 1024;
// How long a refused connection has to take its error line before it is closed anyway.
constexpr std::chrono::seconds kFarewell{3};

// Request lines up to this size are looked at for the lane of their call; longer ones are general.
constexpr size_t kPeekBytes = 16 * 1024;
// Requests or replies from this size on make a call large: memory is given back after the last of them.
constexpr size_t kLargeBytes = 4u << 20;

// A call's request and reply bytes; a large call is counted among the server's while it runs.
class LargeCall {
public:
    LargeCall(Server::Impl& srv, size_t requestBytes) : srv_(srv) { add(requestBytes); }
    ~LargeCall() {
        if (large_) srv_.largeCallDone();
    }
    void add(size_t n) {
        bytes_ += n;
        if (!large_ && bytes_ >= kLargeBytes) {
            large_ = true;
            ++srv_.largeCalls;
        }
    }
private:
    Server::Impl& srv_;
    size_t bytes_ = 0;
    bool large_ = false;
};

// The top-level "method" of a request line, read without parsing the line; empty when there is none,
// more than one, an escape in it, or the line is not an object.
std::string_view requestMethod(std::string_view s) {
    size_t i = 0;
    auto space = [&] {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\r' || s[i] == '\n')) ++i;
    };
    // The text of the string that starts at s[i]; i moves past it. False when it does not end.
    auto text = [&](std::string_view& out, bool& escaped) {
        size_t from = ++i;
        escaped = false;
        while (i < s.size() && s[i] != '"') {
            if (s[i] == '\\') {
                escaped = true;
                ++i;
            }
            ++i;
        }
        if (i >= s.size()) return false;
        out = s.substr(from, i - from);
        ++i;
        return true;
    };
    space();
    if (i >= s.size() || s[i] != '{') return {};
    ++i;
    int depth = 1;
    bool keyNext = true;
    std::string_view found;
    int methods = 0;
    while (i < s.size()) {
        char c = s[i];
        if (c == '"') {
            std::string_view t;
            bool escaped;
            if (!text(t, escaped)) return {};
            if (depth != 1 || !keyNext) continue;
            keyNext = false;
            if (escaped || t != "method") continue;
            space();
            if (i >= s.size() || s[i] != ':') return {};
            ++i;
            space();
            if (i >= s.size() || s[i] != '"' || !text(found, escaped) || escaped) return {};
            ++methods;
            continue;
        }
        if (c == '{' || c == '[') {
            ++depth;
        } else if (c == '}' || c == ']') {
            if (--depth == 0) return methods == 1 ? found : std::string_view();
        } else if (c == ',' && depth == 1) {
            keyNext = true;
        }
        ++i;
    }
    return {};
}

constexpr const char* kOversize = "El mensaje excede el tamaño máximo permitido";
constexpr const char* kOversizeAnonymous = "El mensaje excede el tamaño máximo permitido antes de iniciar sesión";
constexpr const char* kNoRoom = "El servidor no puede recibir más datos en este momento";
constexpr const char* kLoginTimeout = "Se agotó el tiempo para iniciar sesión";
constexpr const char* kGone = "La conexión con el cliente se cerró";
constexpr const char* kNotReading = "El cliente no recibe la respuesta";

// One error line, then the connection closes. Runs on the I/O thread and never blocks it: the client
// that does not read gets closed after kFarewell. What the client still sends meanwhile is read and
// dropped, so that closing with unread bytes does not reset the connection before the line arrives.
template <class Stream>
class Farewell : public std::enable_shared_from_this<Farewell<Stream>> {
public:
    Farewell(asio::io_context& io, std::shared_ptr<Stream> s, std::string line)
        : stream_(std::move(s)), line_(std::move(line)), timer_(io) {}

    void start() {
        auto self = this->shared_from_this();
        timer_.expires_after(kFarewell);
        timer_.async_wait([self](const asio::error_code& ec) {
            if (!ec) self->close();
        });
        asio::async_write(*stream_, asio::buffer(line_), [self](const asio::error_code& ec, size_t) {
            if (ec) return self->close();
            self->drain();
        });
    }

private:
    void drain() {
        if constexpr (!std::is_same_v<Stream, tcp::socket>) {
            close();
        } else {
            asio::error_code ec;
            stream_->shutdown(tcp::socket::shutdown_send, ec);
            static char discard[16 * 1024];  // only the I/O thread reads into it
            auto self = this->shared_from_this();
            stream_->async_read_some(asio::buffer(discard), [self](const asio::error_code& rec, size_t) {
                if (rec) return self->close();
                self->drain();
            });
        }
    }
    void close() {
        asio::error_code ec;
        timer_.cancel();
        lowest(*stream_).close(ec);
    }

    std::shared_ptr<Stream> stream_;
    std::string line_;
    asio::steady_timer timer_;
};

template <class Stream>
void sayAndClose(asio::io_context& io, std::shared_ptr<Stream> s, std::string_view text) {
    std::make_shared<Farewell<Stream>>(io, std::move(s), errorLine("null", text))->start();
}

// A client connection. Its socket has one owner at a time for reading: the I/O thread while it waits for
// a request (parked) or for a timer, a worker while it serves; whatever the I/O thread does to it runs
// there. Replies go through the outbound queue: the serving worker writes straight to a plain socket
// while nothing is queued and the socket takes it, else it queues, and the I/O thread drains the queue.
// A worker never waits on a client, except at the queue's high-water mark, and then at most the write
// deadline; a failed write ends the connection, never anything else.
template <class Stream>
class ClientConnection final : public ConnectionBase, public std::enable_shared_from_this<ClientConnection<Stream>> {
public:
    static constexpr bool kPlain = std::is_same_v<Stream, tcp::socket>;

    ClientConnection(std::shared_ptr<Stream> stream, std::shared_ptr<Dispatcher> d, Server::Impl& srv,
                     std::shared_ptr<Admission> admission)
        : stream_(std::move(stream)), dispatcher_(std::move(d)), srv_(srv), admission_(std::move(admission)),
          buf_(std::make_unique<asio::streambuf>()), session_(std::make_shared<Session>()), loginTimer_(srv.io),
          throttleTimer_(srv.io), writeTimer_(srv.io) {
        session_->peer = admission_->peer;
    }
    ~ClientConnection() override { srv_.buffered -= held_; }

    // On the I/O thread.
    void start() {
        if (srv_.settings.loginTimeoutSeconds > 0) armLoginTimer(Clock::now() + loginTimeout());
        readNext();
    }

    // On the I/O thread: the server stops. Nothing more is read, run or written.
    void shutdown() override {
        shut_ = true;
        fail();
        closeNow();
    }

private:
    enum class Got { Line, More, Refused };

    std::chrono::seconds loginTimeout() const { return std::chrono::seconds(srv_.settings.loginTimeoutSeconds); }
    std::chrono::seconds writeTimeout() const { return std::chrono::seconds(std::max(1, srv_.settings.writeTimeoutSeconds)); }
    size_t limit() const { return loggedIn_ ? srv_.settings.maxMessageBytes : srv_.settings.loginMessageBytes; }
    bool loginExpired() const {
        return !loggedIn_ && srv_.settings.loginTimeoutSeconds > 0 && Clock::now() >= Clock::time_point(Clock::duration(deadline_.load()));
    }

    // I/O thread: wait for more of the request.
    void readNext() {
        if (closed_) return;
        if (loginExpired()) return refuseNow(kLoginTimeout);
        parked_ = true;
        size_t size = buf_->size(), room = limit() + 1 - std::min(size, limit());
        size_t n = std::min<size_t>({std::max<size_t>(512, buf_->capacity() - size), 64 * 1024, room});
        auto self = this->shared_from_this();
        stream_->async_read_some(buf_->prepare(n), [self](const asio::error_code& ec, size_t got) {
            self->parked_ = false;
            if (self->closed_) return;
            if (ec) return self->closeNow();
            switch (self->absorb(got)) {
                case Got::Line: self->post(); break;
                case Got::More: self->readNext(); break;
                case Got::Refused: break;
            }
        });
    }

    // Takes in what a read brought; a request line is complete, more is needed, or the connection was refused.
    Got absorb(size_t got) {
        buf_->commit(got);
        account();
        auto begin = asio::buffers_begin(buf_->data()), end = asio::buffers_end(buf_->data());
        auto nl = std::find(begin + long(scanned_), end, '\n');
        if (nl != end) {
            lineLen_ = size_t(nl - begin) + 1;
            return Got::Line;
        }
        scanned_ = buf_->size();
        if (buf_->size() > limit()) return refuse(loggedIn_ ? kOversize : kOversizeAnonymous);
        if (srv_.buffered.load() > srv_.settings.maxBufferedBytes) return refuse(kNoRoom);
        return Got::More;
    }

    void account() {
        size_t now = buf_->size();
        if (now >= held_) srv_.buffered += now - held_;
        else srv_.buffered -= held_ - now;
        held_ = now;
    }

    // Worker or I/O thread, as the socket's owner: gives the socket to the I/O thread to say why and close.
    Got refuse(const char* text) {
        auto self = this->shared_from_this();
        asio::post(srv_.io, [self, text] { self->refuseNow(text); });
        return Got::Refused;
    }
    // I/O thread: one error line after the replies already queued, then the farewell.
    void refuseNow(const char* text) {
        if (closed_) return;
        closed_ = true;
        loginTimer_.cancel();
        throttleTimer_.cancel();
        std::unique_lock lk(outMu_);
        if (failed_) {
            lk.unlock();
            return closeSocket();
        }
        if (out_.empty() && !writing_) {
            lk.unlock();
            asio::error_code ec;
            lowest(*stream_).cancel(ec);  // a pending read ends before the farewell reads
            failed_ = true;
            return sayAndClose(srv_.io, stream_, text);
        }
        std::string line = errorLine("null", text);
        outBytes_ += line.size();
        out_.push_back(std::move(line));
        farewell_ = true;
    }
    // I/O thread.
    void closeNow() {
        fail();
        if (closed_) return closeSocket();
        closed_ = true;
        loginTimer_.cancel();
        throttleTimer_.cancel();
        closeSocket();
    }
    // Shut down, not closed: a worker serving the connection may still poll the descriptor, and its
    // number must not pass to another connection before the worker lets go. It closes with the connection.
    void closeSocket() {
        writeTimer_.cancel();
        asio::error_code ec;
        lowest(*stream_).shutdown(tcp::socket::shutdown_both, ec);
    }
    void closeSoon() {
        fail();
        auto self = this->shared_from_this();
        asio::post(srv_.io, [self] { self->closeNow(); });
    }
    // Any thread: nothing more goes out; a worker waiting at the mark wakes.
    void fail() {
        std::lock_guard lk(outMu_);
        failed_ = true;
        outCv_.notify_all();
    }

    // I/O thread. A connection that has not logged in by its deadline is closed; a worker serving it
    // meanwhile leaves the check to readNext.
    void armLoginTimer(Clock::time_point deadline) {
        deadline_ = deadline.time_since_epoch().count();
        if (closed_) return;
        auto self = this->shared_from_this();
        loginTimer_.expires_at(deadline);
        loginTimer_.async_wait([self](const asio::error_code& ec) {
            if (ec || self->closed_ || self->loggedIn_) return;
            if (self->parked_ && self->loginExpired()) self->refuseNow(kLoginTimeout);
        });
    }

    // Worker: runs calls while requests keep coming. Whatever fails here ends this connection only.
    void serve(WorkerPool::Lane running) {
        try {
            serveLines(running);
        } catch (const std::exception&) {
            closeSoon();
        }
    }

    // `running`: the lane the task was posted to. A short call runs on any worker; a general call found
    // on a reserved worker goes to a general one.
    void serveLines(WorkerPool::Lane running) {
        for (;;) {
            if (shut_ || failed_) return;
            if (WorkerPool::Lane want = lane(); want != WorkerPool::Lane::Short && want != running) return post(want);
            std::string line(asio::buffers_begin(buf_->data()), asio::buffers_begin(buf_->data()) + long(lineLen_));
            std::string loginName;
            if (!loggedIn_) {
                auto now = Clock::now();
                loginName = LoginThrottle::loginName(line);
                // An attempt's wait is fixed when it arrives: once waited, it runs.
                if (!waited_) {
                    auto when = srv_.throttle.notBefore(session_->peer, loginName, session_->failedLogins,
                                                        lastRefusal_, now);
                    if (when > now) {
                        waited_ = true;
                        return waitUntil(when);
                    }
                }
                waited_ = false;
            }
            buf_->consume(lineLen_);
            scanned_ = 0;
            account();
            while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
            if (!line.empty()) {
                callQueued_ = 0;
                LargeCall large(srv_, line.size());
                bool keep = dispatcher_->handle(line, session_, [&](std::string_view s) {
                    large.add(s.size());
                    send(s);
                });
                if (!keep || failed_) return closeSoon();
                afterCall(loginName);
            }
            // A large request leaves no large buffer behind.
            if (buf_->size() == 0 && buf_->capacity() > (1u << 20)) buf_ = std::make_unique<asio::streambuf>();
            // Replies the client has not taken past the mark: no more requests are read until it does.
            lineLen_ = nextBufferedLine();
            if (pastMark()) break;
            if (lineLen_ != 0) continue;
            Got g = lingerForLine();
            if (g == Got::Refused) return;
            if (g == Got::More) break;
        }
        auto self = this->shared_from_this();
        asio::post(srv_.io, [self] { self->readWhenDrained(); });
    }

    bool pastMark() {
        std::lock_guard lk(outMu_);
        return outBytes_ > srv_.settings.replyBufferBytes;
    }

    // Any thread, as the socket's owner: the front request line to a worker of its lane.
    void post() { post(lane()); }
    void post(WorkerPool::Lane to) {
        auto self = this->shared_from_this();
        srv_.workers->post([self, to] { self->serve(to); }, to);
    }

    // Short: the request at the front is a call a client may make before login (the login itself, the
    // version checks), or the connection has not logged in where calls need a login, when every call is
    // one of those or is refused at once. Only the method of a small line is looked at; anything unclear
    // is general. What a call's reply holds is bounded by the reply budget as its rows arrive.
    WorkerPool::Lane lane() const {
        if (!loggedIn_ && dispatcher_->registry().loginRequired()) return WorkerPool::Lane::Short;
        if (lineLen_ == 0 || lineLen_ > kPeekBytes) return WorkerPool::Lane::General;
        std::string_view line(static_cast<const char*>(buf_->data().data()), lineLen_);
        std::string_view method = requestMethod(line);
        size_t dot = method.find('.');
        if (dot == std::string_view::npos) return WorkerPool::Lane::General;
        const ClassEntry* cls = dispatcher_->registry().find(method.substr(0, dot));
        const Method* m = cls ? cls->find(method.substr(dot + 1)) : nullptr;
        return m && m->anonymous ? WorkerPool::Lane::Short : WorkerPool::Lane::General;
    }

    // I/O thread: reads on, or once the queue has drained.
    void readWhenDrained() {
        if (closed_) return;
        bool wait;
        {
            std::lock_guard lk(outMu_);
            wait = outBytes_ > srv_.settings.replyBufferBytes;
            readPaused_ = wait;
        }
        if (wait) return;
        if (lineLen_ != 0) return post();
        readNext();
    }

    // Worker, after a call: notes refused logins and a session that ended.
    void afterCall(const std::string& loginName) {
        auto now = Clock::now();
        if (session_->failedLogins > failuresSeen_) {
            lastRefusal_ = now;
            srv_.throttle.refused(session_->peer, loginName, now);
        }
        failuresSeen_ = session_->failedLogins;
        bool was = loggedIn_;
        loggedIn_ = session_->authenticated;
        if (was && !loggedIn_ && srv_.settings.loginTimeoutSeconds > 0) {
            auto self = this->shared_from_this();
            auto deadline = now + loginTimeout();
            deadline_ = deadline.time_since_epoch().count();
            asio::post(srv_.io, [self, deadline] { self->armLoginTimer(deadline); });
        }
    }

    // Worker: hands the connection to a timer; the pending request runs when it fires.
    void waitUntil(Clock::time_point when) {
        auto self = this->shared_from_this();
        asio::post(srv_.io, [self, when] {
            if (self->closed_) return;
            self->throttleTimer_.expires_at(when);
            self->throttleTimer_.async_wait([self](const asio::error_code& ec) {
                if (ec || self->closed_) return self->closeNow();
                self->post();
            });
        });
    }

    // The complete line at the front of the buffer, when there is one; sets lineLen_ either way.
    size_t nextBufferedLine() {
        auto begin = asio::buffers_begin(buf_->data()), end = asio::buffers_end(buf_->data());
        auto nl = std::find(begin, end, '\n');
        if (nl == end) {
            scanned_ = buf_->size();
            return 0;
        }
        return size_t(nl - begin) + 1;
    }

    // A short wait on a plain socket for the next request, only while another worker is free: Line
    // when one came (lineLen_ set), More when none.
    Got lingerForLine() {
        if constexpr (!kPlain) {
            return Got::More;
        } else {
            auto until = Clock::now() + kLinger;
            while (Clock::now() < until && srv_.workers->idleWorker(WorkerPool::currentLane())) {
                pollfd p{stream_->native_handle(), POLLIN, 0};
                timespec slice{0, long(std::chrono::nanoseconds(kLingerSlice).count())};
                int n = ::ppoll(&p, 1, &slice, nullptr);
                if (n < 0 && errno != EINTR) return Got::More;
                if (n <= 0) continue;
                size_t room = std::min<size_t>(64 * 1024, limit() + 1 - std::min(buf_->size(), limit()));
                auto dst = buf_->prepare(room);
                ssize_t got = ::recv(stream_->native_handle(), dst.data(), dst.size(), MSG_DONTWAIT);
                if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
                if (got <= 0) {
                    closeSoon();
                    return Got::Refused;
                }
                Got g = absorb(size_t(got));
                if (g != Got::More) return g;
            }
            return Got::More;
        }
    }

    // Worker: a piece of the reply. Raises when the connection can take no more, so the call stops.
    void send(std::string_view s) {
        std::unique_lock lk(outMu_);
        if (failed_) throw Error(kGone);
        if constexpr (kPlain) {
            if (out_.empty() && !writing_) {
                while (!s.empty()) {
                    ssize_t n = ::send(stream_->native_handle(), s.data(), s.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
                    if (n > 0) {
                        s.remove_prefix(size_t(n));
                        continue;
                    }
                    if (n < 0 && errno == EINTR) continue;
                    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
                    failed_ = true;
                    lk.unlock();
                    closeSoon();
                    throw Error(kGone);
                }
                if (s.empty()) return;
            }
        }
        out_.emplace_back(s);
        outBytes_ += s.size();
        callQueued_ += s.size();
        if (!writing_) {
            writing_ = true;
            auto self = this->shared_from_this();
            asio::post(srv_.io, [self] { self->drain(); });
        }
        // A reply of its own past the mark makes the call wait for the client to take some, while bytes
        // keep moving; replies of earlier calls only stop the reading of further requests.
        size_t mark = srv_.settings.replyBufferBytes;
        if (callQueued_ <= mark) return;
        auto deadline = Clock::now() + writeTimeout();
        size_t seen = outBytes_;
        while (outBytes_ > mark && !failed_) {
            if (outCv_.wait_until(lk, deadline) == std::cv_status::timeout && outBytes_ >= seen) {
                failed_ = true;
                lk.unlock();
                closeSoon();
                throw Error(kNotReading);
            }
            if (outBytes_ < seen) {
                seen = outBytes_;
                deadline = Clock::now() + writeTimeout();
            }
        }
        if (failed_) throw Error(kGone);
    }

    // I/O thread: writes what is queued, a chunk at a time; a chunk that does not leave within the write
    // deadline closes the connection.
    void drain() {
        std::vector<std::string> chunk;
        size_t bytes = 0;
        {
            std::lock_guard lk(outMu_);
            if (failed_) {
                out_.clear();
                outBytes_ = 0;
                writing_ = false;
                outCv_.notify_all();
                return;
            }
            while (!out_.empty() && bytes < kWriteChunk) {
                bytes += out_.front().size();
                chunk.push_back(std::move(out_.front()));
                out_.pop_front();
            }
            if (chunk.empty()) {
                writing_ = false;
                outCv_.notify_all();
            }
        }
        if (chunk.empty()) return drained();
        sending_ = std::move(chunk);
        std::vector<asio::const_buffer> bufs;
        for (const auto& c : sending_) bufs.emplace_back(asio::buffer(c));
        auto self = this->shared_from_this();
        writeTimer_.expires_after(writeTimeout());
        writeTimer_.async_wait([self](const asio::error_code& ec) {
            if (!ec) self->closeNow();
        });
        asio::async_write(*stream_, bufs, [self, bytes](const asio::error_code& ec, size_t) {
            self->writeTimer_.cancel();
            self->sending_.clear();
            if (ec) {
                self->closeNow();
                return self->drain();  // empties the queue and wakes a waiting worker
            }
            {
                std::lock_guard lk(self->outMu_);
                self->outBytes_ -= std::min(bytes, self->outBytes_);
                self->outCv_.notify_all();
            }
            self->drain();
        });
    }

    // I/O thread: the queue is empty.
    void drained() {
        if (farewell_) {
            farewell_ = false;
            asio::error_code ec;
            lowest(*stream_).cancel(ec);
            {
                std::lock_guard lk(outMu_);
                failed_ = true;
            }
            return std::make_shared<Farewell<Stream>>(srv_.io, stream_, std::string())->start();
        }
        if (readPaused_) {
            readPaused_ = false;
            readWhenDrained();
        }
    }

    std::shared_ptr<Stream> stream_;
    std::shared_ptr<Dispatcher> dispatcher_;
    Server::Impl& srv_;
    std::shared_ptr<Admission> admission_;
    std::unique_ptr<asio::streambuf> buf_;
    size_t lineLen_ = 0;  // the complete request line at the front of buf_, newline included
    size_t scanned_ = 0;  // bytes of buf_ already searched for a newline
    size_t held_ = 0;     // bytes counted in srv_.buffered
    std::shared_ptr<Session> session_;
    asio::steady_timer loginTimer_, throttleTimer_, writeTimer_;
    std::atomic<Clock::rep> deadline_{0};
    std::atomic<bool> loggedIn_{false};
    std::atomic<bool> shut_{false};
    // The outbound queue, under outMu_.
    std::mutex outMu_;
    std::condition_variable outCv_;
    std::deque<std::string> out_;
    size_t outBytes_ = 0;   // queued and being written
    size_t callQueued_ = 0;  // queued by the running call (its worker's)
    bool writing_ = false;  // the I/O thread drains
    std::atomic<bool> failed_{false};  // nothing more goes out
    // I/O thread only.
    std::vector<std::string> sending_;
    bool parked_ = false, closed_ = false, readPaused_ = false, farewell_ = false;
    int failuresSeen_ = 0;  // worker only, like lastRefusal_
    Clock::time_point lastRefusal_;
    bool waited_ = false;  // the front request has waited what the throttle asked
};

}  // namespace

std::shared_ptr<Admission> Server::Impl::admit(const std::string& peer, const char** refusal) {
    std::lock_guard lk(mu);
    if (!dispatcher) return nullptr;
    if (open.load() >= size_t(settings.maxConnections)) {
        *refusal = "El servidor no acepta más conexiones en este momento";
        return nullptr;
    }
    if (!addresses.take(peer, settings.maxConnectionsPerAddress)) {
        *refusal = "Hay demasiadas conexiones abiertas desde la dirección del cliente";
        return nullptr;
    }
    ++open;
    return std::shared_ptr<Admission>(new Admission{*this, peer});
}

template <class Stream>
void Server::Impl::serve(std::shared_ptr<Stream> stream, std::shared_ptr<Admission> admission) {
    std::shared_ptr<Dispatcher> d;
    {
        std::lock_guard lk(mu);
        d = dispatcher;
        if (!d) return;
    }
    auto c = std::make_shared<ClientConnection<Stream>>(stream, d, *this, std::move(admission));
    {
        std::lock_guard lk(mu);
        for (auto it = conns.begin(); it != conns.end();) it = it->expired() ? conns.erase(it) : std::next(it);
        conns.insert(c);
    }
    c->start();
}

void Server::Impl::accept() {
    std::lock_guard lk(mu);
    if (!acceptor) return;
    acceptor->async_accept([this](const asio::error_code& ec, tcp::socket s) {
        if (ec == asio::error::operation_aborted) return;
        if (ec) {
            // Out of descriptors, say: try again a little later rather than spin.
            auto timer = std::make_shared<asio::steady_timer>(io, std::chrono::milliseconds(100));
            timer->async_wait([this, timer](const asio::error_code&) { accept(); });
            return;
        }
        setSocketOptions(s);
        asio::error_code pec;
        auto ep = s.remote_endpoint(pec);
        std::string peer = pec ? std::string("?") : ep.address().to_string();
        // Counted from here: a handshake holds a place among the connections as any connection does.
        const char* refusal = nullptr;
        auto admission = admit(peer, &refusal);
        if (!admission) {
            if (refusal) {
                if (tls) {
                    asio::error_code cec;
                    s.close(cec);
                } else {
                    sayAndClose(io, std::make_shared<tcp::socket>(std::move(s)), refusal);
                }
            }
        } else if (tls) {
            auto ts = std::make_shared<asio::ssl::stream<tcp::socket>>(std::move(s), *tls);
            // The handshake counts against the login time-out too.
            auto timer = std::make_shared<asio::steady_timer>(io);
            if (settings.loginTimeoutSeconds > 0) {
                timer->expires_after(std::chrono::seconds(settings.loginTimeoutSeconds));
                timer->async_wait([ts](const asio::error_code& tec) {
                    asio::error_code cec;
                    if (!tec) ts->next_layer().close(cec);
                });
            }
            ts->async_handshake(asio::ssl::stream_base::server, [this, ts, admission, timer](const asio::error_code& hec) {
                timer->cancel();
                if (!hec) serve(ts, admission);
            });
        } else {
            serve(std::make_shared<tcp::socket>(std::move(s)), std::move(admission));
        }
        accept();
    });
}

Server::Server(const Settings& settings, db::Pool& pool, std::function<void(Registry&)> publish,
               WorkerPool::Starter startWorker)
    : impl_(std::make_unique<Impl>(settings, pool, std::move(publish), open_, std::move(startWorker))) {}

Server::~Server() {
    stop();
    impl_.reset();
}

void Server::start() {
    std::lock_guard lk(impl_->mu);
    if (impl_->acceptor) return;
    std::shared_ptr<Registry> reg = impl_->registry;
    if (!reg) {
        reg = std::make_shared<Registry>();
        impl_->publish(*reg);
    }
    auto acc = std::make_unique<tcp::acceptor>(impl_->io);
    auto addr = asio::ip::make_address(impl_->settings.listenAddress);
    tcp::endpoint ep(addr, impl_->settings.port);
    acc->open(ep.protocol());
    acc->set_option(tcp::acceptor::reuse_address(true));
    try {
        acc->bind(ep);
    } catch (const std::system_error& e) {
        throw Error("No se pudo abrir el puerto " + std::to_string(impl_->settings.port) + ": " + e.what());
    }
    acc->listen(asio::socket_base::max_listen_connections);
    impl_->boundPort = acc->local_endpoint().port();
    impl_->registry = reg;
    impl_->dispatcher = std::make_shared<Dispatcher>(reg, impl_->pool, impl_->settings);
    impl_->acceptor = std::move(acc);
    asio::post(impl_->io, [this] { impl_->accept(); });
}

void Server::prepare() {
    std::lock_guard lk(impl_->mu);
    if (impl_->registry) return;
    auto reg = std::make_shared<Registry>();
    impl_->publish(*reg);
    impl_->registry = reg;
}

void Server::stop() {
    std::vector<std::shared_ptr<ConnectionBase>> live;
    std::unique_ptr<tcp::acceptor> acc;
    {
        std::lock_guard lk(impl_->mu);
        if (!impl_->acceptor) return;
        acc = std::move(impl_->acceptor);
        for (auto& w : impl_->conns)
            if (auto c = w.lock()) live.push_back(c);
        impl_->conns.clear();
        impl_->dispatcher.reset();
        impl_->registry.reset();
    }
    // On the I/O thread, so no socket is touched from two threads at once.
    std::promise<void> done;
    asio::post(impl_->io, [&] {
        asio::error_code ec;
        acc->close(ec);
        for (auto& c : live) c->shutdown();
        done.set_value();
    });
    done.get_future().wait();
}

bool Server::finish(std::chrono::seconds grace) {
    impl_->workers->dropQueued();
    if (impl_->workers->waitIdle(grace)) return true;
    std::fprintf(stderr, "zentrafil-server: se cancelan las sentencias de las llamadas en curso\n");
    impl_->pool.cancelRunning();
    return impl_->workers->waitIdle(std::chrono::seconds(5));
}

int Server::workerThreads() const { return impl_->workers->threads(); }

bool Server::started() const {
    std::lock_guard lk(impl_->mu);
    return impl_->acceptor != nullptr;
}

uint16_t Server::port() const {
    std::lock_guard lk(impl_->mu);
    return impl_->boundPort;
}

const Registry* Server::registry() const {
    std::lock_guard lk(impl_->mu);
    return impl_->registry.get();
}

}  // namespace zf::rpc
