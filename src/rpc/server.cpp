#include "rpc/server.h"

#include <asio.hpp>
#include <asio/ssl.hpp>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <future>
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
}  // namespace

struct Server::Impl {
    const Settings& settings;
    db::Pool& pool;
    std::function<void(Registry&)> publish;
    std::atomic<size_t>& open;
    // Declared before the I/O context: connections its handlers still hold use them as they go.
    AddressCounts addresses;
    std::atomic<size_t> buffered{0};  // bytes of unfinished request lines, all connections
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

    Impl(const Settings& s, db::Pool& p, std::function<void(Registry&)> pub, std::atomic<size_t>& o)
        : settings(s), pool(p), publish(std::move(pub)), open(o), throttle(s) {
        work.emplace(io.get_executor());
        // One I/O thread parks idle connections and accepts; calls run on the worker pool.
        ioThreads.emplace_back([this] { io.run(); });
        workers = std::make_unique<WorkerPool>(settings.threads, settings.maxThreads);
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
        workers.reset();
    }

    void accept();
    template <class Stream> void serve(std::shared_ptr<Stream> stream, std::string peer);
};

namespace {

void setSocketOptions(tcp::socket& s) {
    asio::error_code ec;
    s.set_option(tcp::no_delay(true), ec);
    s.set_option(asio::socket_base::keep_alive(false), ec);
    // The 32 KB buffers are the transport's own (reads, reply chunks). The kernel's socket buffers stay
    // auto-sized: held at 32 KB they made every chunk of a large reply wait for the client to drain the
    // one before, a wake-up per chunk on a busy machine.
}

tcp::socket& lowest(tcp::socket& s) { return s; }
tcp::socket& lowest(asio::ssl::stream<tcp::socket>& s) { return s.next_layer(); }

// How long a worker waits on its connection for the next request before handing the socket back to the
// I/O thread: a client that calls again at once is served by the same thread, without a handoff.
constexpr int kLingerMs = 2;
// How long a refused connection has to take its error line before it is closed anyway.
constexpr std::chrono::seconds kFarewell{3};

constexpr const char* kOversize = "El mensaje excede el tamaño máximo permitido";
constexpr const char* kOversizeAnonymous = "El mensaje excede el tamaño máximo permitido antes de iniciar sesión";
constexpr const char* kNoRoom = "El servidor no puede recibir más datos en este momento";
constexpr const char* kLoginTimeout = "Se agotó el tiempo para iniciar sesión";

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

// A client connection. Its socket has one owner at a time: the I/O thread while it waits for a request
// (parked) or for a timer, a worker while it serves; whatever the I/O thread does to it runs there.
template <class Stream>
class ClientConnection final : public ConnectionBase, public std::enable_shared_from_this<ClientConnection<Stream>> {
public:
    ClientConnection(std::shared_ptr<Stream> stream, std::shared_ptr<Dispatcher> d, Server::Impl& srv, std::string peer)
        : stream_(std::move(stream)), dispatcher_(std::move(d)), srv_(srv), buf_(std::make_unique<asio::streambuf>()),
          session_(std::make_shared<Session>()), loginTimer_(srv.io), throttleTimer_(srv.io) {
        session_->peer = std::move(peer);
        ++srv_.open;
    }
    ~ClientConnection() override {
        srv_.buffered -= held_;
        srv_.addresses.give(session_->peer);
        --srv_.open;
    }

    // On the I/O thread.
    void start() {
        if (srv_.settings.loginTimeoutSeconds > 0) armLoginTimer(Clock::now() + loginTimeout());
        readNext();
    }

    void shutdown() override {
        asio::error_code ec;
        lowest(*stream_).shutdown(tcp::socket::shutdown_both, ec);
        throttleTimer_.cancel();
    }

private:
    enum class Got { Line, More, Refused };

    std::chrono::seconds loginTimeout() const { return std::chrono::seconds(srv_.settings.loginTimeoutSeconds); }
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
            if (ec) return self->closeNow();
            switch (self->absorb(got)) {
                case Got::Line: self->srv_.workers->post([self] { self->serve(); }); break;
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
    // I/O thread.
    void refuseNow(const char* text) {
        if (closed_) return;
        closed_ = true;
        loginTimer_.cancel();
        throttleTimer_.cancel();
        asio::error_code ec;
        lowest(*stream_).cancel(ec);  // a pending read ends before the farewell reads
        sayAndClose(srv_.io, stream_, text);
    }
    void closeNow() {
        if (closed_) return;
        closed_ = true;
        loginTimer_.cancel();
        throttleTimer_.cancel();
        asio::error_code ec;
        lowest(*stream_).shutdown(tcp::socket::shutdown_both, ec);
        lowest(*stream_).close(ec);
    }
    void closeSoon() {
        ok_ = false;
        auto self = this->shared_from_this();
        asio::post(srv_.io, [self] { self->closeNow(); });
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

    // Worker: runs calls while requests keep coming.
    void serve() {
        for (;;) {
            std::string line(asio::buffers_begin(buf_->data()), asio::buffers_begin(buf_->data()) + long(lineLen_));
            std::string loginName;
            if (!loggedIn_) {
                auto now = Clock::now();
                loginName = LoginThrottle::loginName(line);
                auto when = srv_.throttle.notBefore(session_->peer, loginName, session_->failedLogins, lastRefusal_, now);
                if (when > now) return waitUntil(when);
            }
            buf_->consume(lineLen_);
            scanned_ = 0;
            account();
            while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
            if (!line.empty()) {
                bool keep = dispatcher_->handle(line, session_, [&](std::string_view s) { writeAll(s); });
                if (!keep || !ok_) return closeSoon();
                afterCall(loginName);
            }
            // A large request leaves no large buffer behind.
            if (buf_->size() == 0 && buf_->capacity() > (1u << 20)) buf_ = std::make_unique<asio::streambuf>();
            if ((lineLen_ = nextBufferedLine()) != 0) continue;
            Got g = lingerForLine();
            if (g == Got::Refused) return;
            if (g == Got::More) break;
        }
        auto self = this->shared_from_this();
        asio::post(srv_.io, [self] { self->readNext(); });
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
                self->srv_.workers->post([self] { self->serve(); });
            });
        });
    }

    size_t nextBufferedLine() {
        auto begin = asio::buffers_begin(buf_->data()), end = asio::buffers_end(buf_->data());
        auto nl = std::find(begin, end, '\n');
        if (nl == end) {
            scanned_ = buf_->size();
            return 0;
        }
        return size_t(nl - begin) + 1;
    }

    // A short wait on a plain socket for the next request: Line when one came (lineLen_ set), More when none.
    Got lingerForLine() {
        if constexpr (!std::is_same_v<Stream, tcp::socket>) {
            return Got::More;
        } else {
            for (;;) {
                pollfd p{stream_->native_handle(), POLLIN, 0};
                if (::poll(&p, 1, kLingerMs) <= 0) return Got::More;
                asio::error_code ec;
                size_t room = std::min<size_t>(64 * 1024, limit() + 1 - std::min(buf_->size(), limit()));
                size_t got = stream_->read_some(buf_->prepare(room), ec);
                if (ec) {
                    closeSoon();
                    return Got::Refused;
                }
                Got g = absorb(got);
                if (g != Got::More) return g;
            }
        }
    }

    void writeAll(std::string_view s) {
        if (!ok_) throw Error("La conexión con el cliente se cerró");
        asio::error_code ec;
        asio::write(*stream_, asio::buffer(s.data(), s.size()), ec);
        if (ec) {
            ok_ = false;
            throw Error("No se pudo enviar la respuesta: " + ec.message());
        }
    }

    std::shared_ptr<Stream> stream_;
    std::shared_ptr<Dispatcher> dispatcher_;
    Server::Impl& srv_;
    std::unique_ptr<asio::streambuf> buf_;
    size_t lineLen_ = 0;  // the complete request line at the front of buf_, newline included
    size_t scanned_ = 0;  // bytes of buf_ already searched for a newline
    size_t held_ = 0;     // bytes counted in srv_.buffered
    std::shared_ptr<Session> session_;
    asio::steady_timer loginTimer_, throttleTimer_;
    std::atomic<Clock::rep> deadline_{0};
    std::atomic<bool> loggedIn_{false};
    std::atomic<bool> ok_{true};
    bool parked_ = false, closed_ = false;  // I/O thread only
    int failuresSeen_ = 0;                  // worker only, like lastRefusal_
    Clock::time_point lastRefusal_;
};

}  // namespace

template <class Stream>
void Server::Impl::serve(std::shared_ptr<Stream> stream, std::string peer) {
    std::shared_ptr<Dispatcher> d;
    {
        std::lock_guard lk(mu);
        d = dispatcher;
        if (!d) return;
        if (open.load() >= size_t(settings.maxConnections))
            return sayAndClose(io, stream, "El servidor no acepta más conexiones en este momento");
        if (!addresses.take(peer, settings.maxConnectionsPerAddress))
            return sayAndClose(io, stream, "Hay demasiadas conexiones abiertas desde la dirección del cliente");
    }
    auto c = std::make_shared<ClientConnection<Stream>>(stream, d, *this, std::move(peer));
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
        if (!ec) {
            setSocketOptions(s);
            asio::error_code pec;
            auto ep = s.remote_endpoint(pec);
            std::string peer = pec ? std::string("?") : ep.address().to_string();
            if (tls) {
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
                ts->async_handshake(asio::ssl::stream_base::server,
                                    [this, ts, peer, timer](const asio::error_code& hec) {
                                        timer->cancel();
                                        if (!hec) serve(ts, peer);
                                    });
            } else {
                serve(std::make_shared<tcp::socket>(std::move(s)), peer);
            }
        }
        accept();
    });
}

Server::Server(const Settings& settings, db::Pool& pool, std::function<void(Registry&)> publish)
    : impl_(std::make_unique<Impl>(settings, pool, std::move(publish), open_)) {}

Server::~Server() {
    stop();
    impl_.reset();
}

void Server::start() {
    std::lock_guard lk(impl_->mu);
    if (impl_->acceptor) return;
    auto reg = std::make_shared<Registry>();
    impl_->publish(*reg);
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
