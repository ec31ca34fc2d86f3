/*
 * Works out how long a connection that has not logged in must wait before its next request. A
 * refused login is recorded in three tables: failures by name and address, failures by name alone,
 * and recent refusal times by address. The next attempt takes the latest end among the waits these
 * and the connection's own refusals give, cut to one longest wait. The caller passes `now` in, and
 * one mutex covers the three tables.
 */
#include "rpc/throttle.h"

#include <algorithm>

#include "core/ini.h"
#include "core/wire.h"

namespace zf::rpc {

// A line that does not parse gives a discarded value, which is no object, so bad JSON ends as an
// empty name instead of an exception. The method name is compared without regard to case.
std::string LoginThrottle::loginName(std::string_view line) {
    Json j = Json::parse(line.begin(), line.end(), nullptr, false);
    if (!j.is_object()) return "";
    auto m = j.find("method");
    if (m == j.end() || !m->is_string() || toLower(m->get<std::string>()) != "tdmsautenticacion.validarusuario")
        return "";
    auto p = j.find("params");
    if (p == j.end() || !p->is_array() || p->empty() || !(*p)[0].is_string()) return "";
    return (*p)[0].get<std::string>();
}

// With after_ 3, first_ 500 and max_ 8000: three failures give 0, the fourth 500 ms, the fifth
// 1000, the eighth and later 8000. Doubling stops at max_, so a huge count cannot overflow.
std::chrono::milliseconds LoginThrottle::delay(int failures) const {
    if (first_ <= 0 || failures <= after_) return std::chrono::milliseconds(0);
    int64_t ms = first_;
    for (int i = after_ + 1; i < failures && ms < max_; ++i) ms *= 2;
    return std::chrono::milliseconds(std::min<int64_t>(ms, std::max(max_, first_)));
}

std::chrono::milliseconds LoginThrottle::longest() const {
    if (first_ > 0) return std::chrono::milliseconds(std::max(max_, first_));
    return std::chrono::duration_cast<std::chrono::milliseconds>(kRateWindow);
}

// Runs under mu_, before refused() takes pointers into the maps.
void LoginThrottle::trim(Clock::time_point now) {
    auto forget = [&](std::unordered_map<std::string, Entry>& m) {
        if (m.size() < kMaxAddresses) return;
        std::erase_if(m, [&](const auto& e) { return now - e.second.last > kAddressMemory; });
        // Past the cap even so: start afresh rather than grow without end.
        if (m.size() >= kMaxAddresses) m.clear();
    };
    forget(pairs_);
    forget(names_);
    if (rates_.size() >= kMaxAddresses) {
        std::erase_if(rates_, [&](const auto& e) { return e.second.empty() || now - e.second.back() > kRateWindow; });
        if (rates_.size() >= kMaxAddresses) rates_.clear();
    }
}

void LoginThrottle::refused(const std::string& address, const std::string& name, Clock::time_point now) {
    if (first_ <= 0 && cap_ <= 0) return;
    std::lock_guard lk(mu_);
    trim(now);
    for (Entry* e : {&pairs_[key(address, name)], &names_[name]}) {
        if (now - e->last > kAddressMemory) e->failures = 0;
        ++e->failures;
        e->last = now;
    }
    if (cap_ > 0) {
        auto& times = rates_[address];
        // Keeps at most cap_ times, so once the deque is full its front is the oldest of the last
        // cap_ refusals, the one notBefore() counts the window from.
        times.push_back(now);
        while (times.size() > size_t(cap_) || (!times.empty() && now - times.front() > kRateWindow)) times.pop_front();
    }
}

LoginThrottle::Clock::time_point LoginThrottle::heldUntil(std::unordered_map<std::string, Entry>& m,
                                                          const std::string& k, Clock::time_point now) {
    auto it = m.find(k);
    if (it == m.end()) return {};
    if (now - it->second.last > kAddressMemory) {
        m.erase(it);
        return {};
    }
    return it->second.last + delay(it->second.failures);
}

LoginThrottle::Clock::time_point LoginThrottle::notBefore(const std::string& address, const std::string& name,
                                                          int connectionFailures, Clock::time_point lastRefusal,
                                                          Clock::time_point now) {
    Clock::time_point t = connectionFailures > 0 ? lastRefusal + delay(connectionFailures) : now;
    if (name.empty() || (first_ <= 0 && cap_ <= 0)) return t;
    std::lock_guard lk(mu_);
    const std::string k = key(address, name);
    Clock::time_point held = std::max(t, heldUntil(names_, name, now));
    const Clock::time_point pair = heldUntil(pairs_, k, now);
    // A remembered pair gives its last refusal even when its delay is zero, so the epoch means
    // this name has not failed from this address and the address's rate does not hold it.
    if (pair != Clock::time_point{}) {
        held = std::max(held, pair);
        // The address is at its rate of refusals: its failing names wait until the oldest of them leaves the window.
        if (auto r = rates_.find(address); cap_ > 0 && r != rates_.end() && r->second.size() >= size_t(cap_))
            held = std::max(held, r->second.front() + kRateWindow);
    }
    if (held <= now) return now;
    // However long the name's refusals, one attempt waits no longer than the longest wait.
    return std::min(held, now + longest());
}

}  // namespace zf::rpc
