// Refused logins slow down what follows them, on their connection and from their client address.
#pragma once
#include <chrono>
#include <mutex>
#include <string>
#include <unordered_map>

#include "core/settings.h"

namespace zf::rpc {

class LoginThrottle {
public:
    using Clock = std::chrono::steady_clock;
    // An address is forgotten this long after its last refused login.
    static constexpr std::chrono::minutes kAddressMemory{15};
    static constexpr size_t kMaxAddresses = 100000;

    explicit LoginThrottle(const Settings& s) : after_(s.loginDelayAfter), first_(s.loginDelayMs), max_(s.loginDelayMaxMs) {}

    // The wait after `failures` refused logins: none for the first few, then growing twofold up to the cap.
    std::chrono::milliseconds delay(int failures) const;
    // A login from `address` was refused at `now`.
    void refused(const std::string& address, Clock::time_point now);
    // The earliest moment the next request of a connection that has not logged in may run, given its
    // own refusals in a row and the time of the last one.
    Clock::time_point notBefore(const std::string& address, int connectionFailures, Clock::time_point lastRefusal,
                                Clock::time_point now);

private:
    struct Entry {
        int failures = 0;
        Clock::time_point last;
    };
    const int after_, first_, max_;
    std::mutex mu_;
    std::unordered_map<std::string, Entry> addresses_;
};

}  // namespace zf::rpc
