// Refused logins slow down what follows them: on their connection, and for their login name from their
// client address, so that a guessed name slows only itself. An address past its rate of refusals holds
// the names that keep failing from it; a name that has not failed there, and any logged-in session, never wait.
#pragma once
#include <chrono>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/settings.h"

namespace zf::rpc {

class LoginThrottle {
public:
    using Clock = std::chrono::steady_clock;
    // A name and address pair is forgotten this long after its last refused login.
    static constexpr std::chrono::minutes kAddressMemory{15};
    // The window of the per-address rate of refusals.
    static constexpr std::chrono::minutes kRateWindow{1};
    static constexpr size_t kMaxAddresses = 100000;

    explicit LoginThrottle(const Settings& s)
        : after_(s.loginDelayAfter), first_(s.loginDelayMs), max_(s.loginDelayMaxMs), cap_(s.loginFailuresPerAddress) {}

    // The login name a request line names, when it is a login; empty otherwise.
    static std::string loginName(std::string_view line);

    // The wait after `failures` refused logins: none for the first few, then growing twofold up to the cap.
    std::chrono::milliseconds delay(int failures) const;
    // A login of `name` from `address` was refused at `now`.
    void refused(const std::string& address, const std::string& name, Clock::time_point now);
    // The earliest moment the next request of a connection that has not logged in may run, given the login
    // name it carries (empty when none), the connection's own refusals in a row and the time of the last one.
    Clock::time_point notBefore(const std::string& address, const std::string& name, int connectionFailures,
                                Clock::time_point lastRefusal, Clock::time_point now);

private:
    struct Entry {
        int failures = 0;
        Clock::time_point last;
    };
    static std::string key(const std::string& address, const std::string& name) { return address + '\n' + name; }
    void trim(Clock::time_point now);

    const int after_, first_, max_, cap_;
    std::mutex mu_;
    std::unordered_map<std::string, Entry> pairs_;                            // by key(address, name)
    std::unordered_map<std::string, std::deque<Clock::time_point>> rates_;  // recent refusals by address
};

}  // namespace zf::rpc
