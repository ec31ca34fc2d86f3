#include "rpc/server.h"

#include <asio.hpp>
#include <asio/ssl.hpp>
#include <poll.h>

#include <algorithm>
#include <future>

namespace zf::rpc {

namespace {
using asio::ip::tcp;

class ConnectionBase {
public:
    virtual ~ConnectionBase() = default;
    // Wakes whatever waits on the socket; the connection then closes itself on the I/O thread.
    virtual void shutdown() = 0;
};
}  // namespace

struct Server::Impl {
    const Settings& settings;
    db::Pool& pool;
    std::function<void(Registry&)> publish;
    std::atomic<size_t>& open;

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
        : settings(s), pool(p), publish(std::move(pub)), open(o) {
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
    s.set_option(asio::socket_base::send_buffer_size(32 * 1024), ec);
    s.set_option(asio::socket_base::receive_buffer_size(32 * 1024), ec);
}

tcp::socket& lowest(tcp::socket& s) { return s; }
tcp::socket& lowest(asio::ssl::stream<tcp::socket>& s) { return s.next_layer(); }

// How long a worker waits on its connection for the next request before handing the socket back to the
// I/O thread: a client that calls again at once is served by the same thread, without a handoff.
constexpr int kLingerMs = 2;

template <class Stream>
class ClientConnection final : public ConnectionBase, public std::enable_shared_from_this<ClientConnection<Stream>> {
public:
    ClientConnection(std::shared_ptr<Stream> stream, std::shared_ptr<Dispatcher> d, WorkerPool& workers,
                     size_t maxMessage, std::atomic<size_t>& open, std::string peer)
        : stream_(std::move(stream)), dispatcher_(std::move(d)), workers_(workers), max_(maxMessage),
          buf_(maxMessage + 1), open_(open), session_(std::make_shared<Session>()) {
        session_->peer = std::move(peer);
        ++open_;
    }
    ~ClientConnection() override { --open_; }

    void readNext() {
        auto self = this->shared_from_this();
        asio::async_read_until(*stream_, buf_, '\n', [self](const asio::error_code& ec, size_t n) {
            self->onLine(ec, n);
        });
    }

    void shutdown() override {
        asio::error_code ec;
        lowest(*stream_).shutdown(tcp::socket::shutdown_both, ec);
    }

private:
    void close() {
        asio::error_code ec;
        lowest(*stream_).shutdown(tcp::socket::shutdown_both, ec);
        lowest(*stream_).close(ec);
    }

    void oversize() {
        // The rest of the message cannot be told from the next one: say so and close.
        try {
            writeAll(errorLine(nullptr, "El mensaje excede el tamaño máximo permitido"));
        } catch (const std::exception&) {
            // the client went away first
        }
        close();
    }

    void onLine(const asio::error_code& ec, size_t n) {
        if (ec == asio::error::not_found) return oversize();
        if (ec) return close();
        auto self = this->shared_from_this();
        workers_.post([self, n] { self->serve(n); });
    }

    // Runs calls while requests keep coming; a connection has one operation at a time, so no two threads meet on it.
    void serve(size_t n) {
        for (;;) {
            std::string line(asio::buffers_begin(buf_.data()), asio::buffers_begin(buf_.data()) + long(n));
            buf_.consume(n);
            while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
            if (!line.empty()) {
                bool keep = dispatcher_->handle(line, session_, [&](std::string_view s) { writeAll(s); });
                if (!keep || !ok_) return close();
            }
            n = nextBufferedLine();
            if (n == 0 && (n = lingerForLine()) == 0) break;
            if (n == size_t(-1)) return;  // closed or oversize, already handled
        }
        readNext();
    }

    size_t nextBufferedLine() {
        auto begin = asio::buffers_begin(buf_.data()), end = asio::buffers_end(buf_.data());
        auto nl = std::find(begin, end, '\n');
        return nl == end ? 0 : size_t(nl - begin) + 1;
    }

    // A short wait on a plain socket for the next request: its length with the newline, 0 when none came.
    size_t lingerForLine() {
        if constexpr (!std::is_same_v<Stream, tcp::socket>) {
            return 0;
        } else {
            for (;;) {
                pollfd p{stream_->native_handle(), POLLIN, 0};
                if (::poll(&p, 1, kLingerMs) <= 0) return 0;
                asio::error_code ec;
                size_t room = std::min<size_t>(64 * 1024, max_ + 1 - buf_.size());
                if (room == 0) {
                    oversize();
                    return size_t(-1);
                }
                size_t got = stream_->read_some(buf_.prepare(room), ec);
                if (ec) {
                    close();
                    return size_t(-1);
                }
                buf_.commit(got);
                if (size_t n = nextBufferedLine()) return n;
                if (buf_.size() > max_) {
                    oversize();
                    return size_t(-1);
                }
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
    WorkerPool& workers_;
    size_t max_;
    asio::streambuf buf_;
    std::atomic<size_t>& open_;
    std::shared_ptr<Session> session_;
    std::atomic<bool> ok_{true};
};

}  // namespace

template <class Stream>
void Server::Impl::serve(std::shared_ptr<Stream> stream, std::string peer) {
    std::shared_ptr<Dispatcher> d;
    {
        std::lock_guard lk(mu);
        d = dispatcher;
        if (!d) return;
        if (open.load() >= size_t(settings.maxConnections)) {
            auto line = errorLine(nullptr, "El servidor no acepta más conexiones en este momento");
            asio::error_code ec;
            asio::write(*stream, asio::buffer(line), ec);
            lowest(*stream).close(ec);
            return;
        }
    }
    auto c = std::make_shared<ClientConnection<Stream>>(stream, d, *workers, settings.maxMessageBytes, open,
                                                        std::move(peer));
    {
        std::lock_guard lk(mu);
        for (auto it = conns.begin(); it != conns.end();) it = it->expired() ? conns.erase(it) : std::next(it);
        conns.insert(c);
    }
    c->readNext();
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
                ts->async_handshake(asio::ssl::stream_base::server, [this, ts, peer](const asio::error_code& hec) {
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
