// One call, from its request line to its reply: find the method, make the instance, run, stream the result.
#pragma once
#include <functional>
#include <memory>
#include <string_view>

#include "rpc/registry.h"

namespace zf::rpc {

class Dispatcher {
public:
    using Write = std::function<void(std::string_view)>;
    Dispatcher(std::shared_ptr<const Registry> registry, db::Pool& pool, const Settings& settings)
        : registry_(std::move(registry)), pool_(pool), settings_(settings) {}

    // Handles one request line and writes its reply line through `write`, which may be called
    // several times for a large reply. Returns false when the connection must be closed (a reply
    // could not be completed).
    bool handle(std::string_view line, const std::shared_ptr<Session>& session, const Write& write) const;

    const Registry& registry() const { return *registry_; }

private:
    std::shared_ptr<const Registry> registry_;
    db::Pool& pool_;
    const Settings& settings_;
};

// The reply line for an error, for callers outside a dispatch (an oversize message, a full server).
// idText is the request's id as sent ("null" when unknown); the text is cut to kMaxErrorBytes.
std::string errorLine(std::string_view idText, std::string_view text, bool closeSession = false);
constexpr size_t kMaxErrorBytes = 2000;

}  // namespace zf::rpc
