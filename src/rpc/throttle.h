// Refused logins slow down what follows them: on their connection, for their login name from their
// client address, and for their name from any address, so that guessing spread over many addresses slows
// too. An address past its rate of refusals holds the names that keep failing from it; a
// name that has not failed, and any logged-in session, never wait. An attempt waits once, at most the
// longest wait, never behind the attempts that come after it.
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
    // A name and address pair, and a name, are forgotten this long after its last refused login.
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
    // The connection asks once per attempt: once its wait is over the attempt runs, whatever was refused
    // meanwhile.
    Clock::time_point notBefore(const std::string& address, const std::string& name, int connectionFailures,
                                Clock::time_point lastRefusal, Clock::time_point now);

private:
    struct Entry {
        int failures = 0;
        Clock::time_point last;
    };
    static std::string key(const std::string& address, const std::string& name) { return address + '\n' + name; }
    void trim(Clock::time_point now);
    // The longest any attempt waits: the cap of the delay, or the rate's window when only the rate holds.
    std::chrono::milliseconds longest() const;
    // The end of the delay the entry `k` of `m` has reached; none (the epoch) once it is forgotten.
    Clock::time_point heldUntil(std::unordered_map<std::string, Entry>& m, const std::string& k, Clock::time_point now);

    const int after_, first_, max_, cap_;
    std::mutex mu_;
    std::unordered_map<std::string, Entry> pairs_;                            // by key(address, name)
    std::unordered_map<std::string, Entry> names_;                            // by name, over every address
    std::unordered_map<std::string, std::deque<Clock::time_point>> rates_;  // recent refusals by address
};

}  // namespace zf::rpc
