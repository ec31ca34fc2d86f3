#include "rpc/server.h"

#include <asio.hpp>
#include <asio/ssl.hpp>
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
        // One I/O thread: every socket operation but a reply's write runs there, one at a time.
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

template <class Stream>
class ClientConnection final : public ConnectionBase, public std::enable_shared_from_this<ClientConnection<Stream>> {
public:
    ClientConnection(std::shared_ptr<Stream> stream, std::shared_ptr<Dispatcher> d, WorkerPool& workers,
                     size_t maxMessage, std::atomic<size_t>& open, std::string peer)
        : stream_(std::move(stream)), dispatcher_(std::move(d)), workers_(workers), buf_(maxMessage + 1),
          open_(open), session_(std::make_shared<Session>()) {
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

    void close() {
        asio::error_code ec;
        lowest(*stream_).shutdown(tcp::socket::shutdown_both, ec);
        lowest(*stream_).close(ec);
    }

private:
    void onLine(const asio::error_code& ec, size_t n) {
        if (ec == asio::error::not_found) {
            // Over the size limit: say so and close, since the rest of the message cannot be told from the next one.
            try {
                writeAll(errorLine(nullptr, "El mensaje excede el tamaño máximo permitido"));
            } catch (const std::exception&) {
                // the client went away first
            }
            close();
            return;
        }
        if (ec) { close(); return; }
        std::string line(asio::buffers_begin(buf_.data()), asio::buffers_begin(buf_.data()) + long(n));
        buf_.consume(n);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        if (line.empty()) { readNext(); return; }
        auto self = this->shared_from_this();
        workers_.post([self, line = std::move(line)] {
            bool keep = self->dispatcher_->handle(line, self->session_, [&](std::string_view s) { self->writeAll(s); });
            keep = keep && self->ok_;
            asio::post(self->lowestExecutor(), [self, keep] {
                if (keep) self->readNext();
                else self->close();
            });
        });
    }

    asio::any_io_executor lowestExecutor() { return lowest(*stream_).get_executor(); }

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
