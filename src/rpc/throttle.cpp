#include "rpc/throttle.h"

#include <algorithm>

namespace zf::rpc {

std::chrono::milliseconds LoginThrottle::delay(int failures) const {
    if (first_ <= 0 || failures <= after_) return std::chrono::milliseconds(0);
    int64_t ms = first_;
    for (int i = after_ + 1; i < failures && ms < max_; ++i) ms *= 2;
    return std::chrono::milliseconds(std::min<int64_t>(ms, std::max(max_, first_)));
}

void LoginThrottle::refused(const std::string& address, Clock::time_point now) {
    if (first_ <= 0) return;
    std::lock_guard lk(mu_);
    if (addresses_.size() >= kMaxAddresses) {
        std::erase_if(addresses_, [&](const auto& e) { return now - e.second.last > kAddressMemory; });
        // Past the cap even so: start afresh rather than grow without end.
        if (addresses_.size() >= kMaxAddresses) addresses_.clear();
    }
    Entry& e = addresses_[address];
    if (now - e.last > kAddressMemory) e.failures = 0;
    ++e.failures;
    e.last = now;
}

LoginThrottle::Clock::time_point LoginThrottle::notBefore(const std::string& address, int connectionFailures,
                                                          Clock::time_point lastRefusal, Clock::time_point now) {
    Clock::time_point t = connectionFailures > 0 ? lastRefusal + delay(connectionFailures) : now;
    if (first_ <= 0) return t;
    std::lock_guard lk(mu_);
    auto it = addresses_.find(address);
    if (it == addresses_.end()) return t;
    if (now - it->second.last > kAddressMemory) {
        addresses_.erase(it);
        return t;
    }
    return std::max(t, it->second.last + delay(it->second.failures));
}

}  // namespace zf::rpc
