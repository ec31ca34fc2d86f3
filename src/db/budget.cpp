#include "db/budget.h"

#include <libpq-events.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "db/resultcap.h"

namespace zf::db {

namespace {

using Clock = std::chrono::steady_clock;

// Results smaller than this are not counted: most results are, and they would only add a lock to every
// statement. Past it a result is charged a step at a time, ahead of its rows.
constexpr size_t kUncharged = 256 * 1024;
constexpr size_t kStep = 1 << 20;
// A call that has waited this long goes on anyway: memory a result outside any call kept (a module's
// cache, say) must not hold every call back for good.
constexpr auto kLongestWait = std::chrono::seconds(60);

// What the results read on one thread (the worker running a call) hold.
struct Account {
    size_t held = 0;
    uint64_t ticket = 0;  // its place in line: older charges first
    bool waiting = false;
};

// The charge a result carries until it is cleared.
struct Held {
    std::shared_ptr<Account> account;
    size_t bytes;
};

class Budget {
public:
    Budget() { setLimit(defaultReplyBudgetBytes()); }

    void setLimit(size_t bytes) {
        std::lock_guard lk(mu_);
        limit_ = bytes;
        if (!given_) typical_ = double(limit_) / 4;
        cv_.notify_all();
    }
    size_t limit() {
        std::lock_guard lk(mu_);
        return limit_;
    }
    size_t held() {
        std::lock_guard lk(mu_);
        return total_;
    }
    size_t peak() {
        std::lock_guard lk(mu_);
        return peak_;
    }
    void resetPeak() {
        std::lock_guard lk(mu_);
        peak_ = total_;
    }
    void releaseWaiters() {
        std::lock_guard lk(mu_);
        ++released_;
        cv_.notify_all();
    }

    // Charges `n` to a result being read, waiting while it would pass the budget. Waiting calls go on in the
    // order their charges began, so the call furthest on finishes first; when every call that holds memory
    // waits (none can give any back), the first in line goes on past the budget rather than all of them
    // waiting for good. A result's first charge (`start`) also waits while the results being read would not
    // fit beside it were each as large as the largest given back of late (a quarter of the budget before
    // any was): results that all began at once would fill the budget with parts of many and leave room for
    // one at a time to finish.
    enum class Charge { Start, More, Beside };  // a result's first rows, its further rows, memory beside it
    void take(Account& a, size_t n, Charge kind) {
        const bool start = kind == Charge::Start;
        std::unique_lock lk(mu_);
        if (a.held == 0) a.ticket = ++tickets_;
        auto admitted = [&] {
            return !start || reading_ == 0 ||
                   double(total_ - readingHeld_) + double(reading_ + 1) * typical_ <= double(limit_);
        };
        auto charge = [&] {
            add(a, n);
            if (kind != Charge::Beside) readingHeld_ += n;
            if (start) ++reading_;
        };
        if (limit_ == 0 ||
            (total_ + n <= limit_ && admitted() && (waiters_.empty() || waiters_.begin()->first > a.ticket)))
            return charge();
        a.waiting = true;
        if (a.held) ++waitingHolders_;
        auto me = waiters_.emplace(a.ticket, &a).first;
        const uint64_t generation = released_;
        cv_.notify_all();  // the first in line may now be the only one that can go on
        bool late = !cv_.wait_until(lk, Clock::now() + kLongestWait, [&] {
            if (released_ != generation || limit_ == 0) return true;
            return waiters_.begin() == me && ((total_ + n <= limit_ && admitted()) || holders_ == waitingHolders_);
        });
        if (late)
            std::fprintf(stderr, "zentrafil-server: una llamada esperó %lld s memoria para su resultado y sigue\n",
                         static_cast<long long>(kLongestWait.count()));
        waiters_.erase(me);
        a.waiting = false;
        if (a.held) --waitingHolders_;
        charge();
        cv_.notify_all();  // the next in line may fit too
    }
    // A result is whole, or dropped: what it charged is no longer of one being read.
    void doneReading(size_t charged) {
        std::lock_guard lk(mu_);
        readingHeld_ -= std::min(charged, readingHeld_);
        if (reading_ > 0) --reading_;
        cv_.notify_all();
    }
    // A whole result is cleared; its size is what the next results to begin are expected to need, the
    // largest of late weighing less with each result after it.
    void cleared(Account& a, size_t n) {
        {
            std::lock_guard lk(mu_);
            typical_ = std::max(typical_ * 0.9, double(n));
            given_ = true;
        }
        give(a, n);
    }
    // Charges without waiting (what a whole result takes past its last step).
    void force(Account& a, size_t n) {
        std::lock_guard lk(mu_);
        add(a, n);
    }
    void give(Account& a, size_t n) {
        if (n == 0) return;
        std::lock_guard lk(mu_);
        n = std::min(n, a.held);
        a.held -= n;
        total_ -= n;
        if (a.held == 0) {
            --holders_;
            if (a.waiting) --waitingHolders_;
        }
        cv_.notify_all();
    }

private:
    void add(Account& a, size_t n) {  // under mu_
        if (n == 0) return;
        if (a.held == 0) {
            ++holders_;
            if (a.waiting) ++waitingHolders_;
        }
        a.held += n;
        total_ += n;
        peak_ = std::max(peak_, total_);
    }

    std::mutex mu_;
    std::condition_variable cv_;
    size_t limit_;
    size_t total_ = 0, peak_ = 0;
    uint64_t tickets_ = 0, released_ = 0;
    size_t holders_ = 0, waitingHolders_ = 0;  // accounts holding memory, and those of them waiting
    size_t reading_ = 0, readingHeld_ = 0;     // results being read, and what they have charged
    double typical_ = 0;
    bool given_ = false;  // a result has been given back: typical_ no longer only the first guess
    std::set<std::pair<uint64_t, Account*>> waiters_;
};

// Never destroyed: results may be cleared while the process exits.
Budget& budget() {
    static Budget* b = new Budget;
    return *b;
}

thread_local std::shared_ptr<Account> tAccount;

// Results from this size on are given back once their memory has gone back to the system.
constexpr size_t kTrimmed = 4 << 20;
// The charges of large results cleared on this thread while clearResult runs, given back after the trim.
thread_local bool tClearing = false;
thread_local std::vector<Held*> tTrimmed;
std::mutex gTrimMutex;

std::shared_ptr<Account>& account() {
    if (!tAccount) tAccount = std::make_shared<Account>();
    return tAccount;
}

int budgetEvent(PGEventId id, void* info, void*) {
    if (id == PGEVT_RESULTDESTROY) {
        auto* e = static_cast<PGEventResultDestroy*>(info);
        if (auto* h = static_cast<Held*>(PQresultInstanceData(e->result, budgetEvent))) {
            if (tClearing && h->bytes >= kTrimmed) {
                tTrimmed.push_back(h);
                return 1;
            }
            budget().cleared(*h->account, h->bytes);
            delete h;
        }
    }
    return 1;
}

}  // namespace

void clearResult(PGresult* r) {
    tClearing = true;
    PQclear(r);
    tClearing = false;
    if (tTrimmed.empty()) return;
#ifdef __GLIBC__
    {
        std::lock_guard lk(gTrimMutex);
        malloc_trim(0);
    }
#endif
    for (Held* h : tTrimmed) {
        budget().cleared(*h->account, h->bytes);
        delete h;
    }
    tTrimmed.clear();
}

void setReplyBudgetBytes(size_t bytes) { budget().setLimit(bytes); }
size_t replyBudgetBytes() { return budget().limit(); }

size_t defaultReplyBudgetBytes() {
    long pages = ::sysconf(_SC_PHYS_PAGES), page = ::sysconf(_SC_PAGESIZE);
    size_t memory = pages > 0 && page > 0 ? size_t(pages) * size_t(page) : 0;
    return std::max(memory / 16, size_t(256) << 20);
}

size_t replyBudgetHeld() { return budget().held(); }
size_t replyBudgetPeak() { return budget().peak(); }
void resetReplyBudgetPeak() { budget().resetPeak(); }
void releaseBudgetWaiters() { budget().releaseWaiters(); }

void registerBudget(PGconn* conn) {
    if (conn) PQregisterEventProc(conn, budgetEvent, "zf-budget", nullptr);
}

ResultCharge::~ResultCharge() { drop(); }

bool ResultCharge::room(size_t heldBytes, size_t rowBytes) {
    const size_t need = heldBytes + rowBytes;
    if (size_t cap = maxResultBytes(); cap > 0 && need > cap) {
        drop();
        return false;
    }
    if (need <= kUncharged || need <= charged_) return true;
    const size_t step = std::max(kStep, need - charged_);
    budget().take(*account(), step, charged_ == 0 ? Budget::Charge::Start : Budget::Charge::More);
    charged_ += step;
    return true;
}

void ResultCharge::attach(PGresult* r) {
    if (charged_ == 0) return;
    auto& a = account();
    budget().doneReading(charged_);
    const size_t actual = PQresultMemorySize(r);
    if (actual < charged_) budget().give(*a, charged_ - actual);
    else budget().force(*a, actual - charged_);
    auto* h = new Held{a, actual};
    charged_ = 0;
    if (!PQresultSetInstanceData(r, budgetEvent, h)) {  // a session without the budget's event
        budget().give(*a, actual);
        delete h;
    }
}

void ResultCharge::drop() {
    if (charged_ == 0) return;
    budget().doneReading(charged_);
    budget().give(*account(), charged_);
    charged_ = 0;
}

void chargeBeside(const PGresult* r, size_t bytes) {
    auto* h = static_cast<Held*>(PQresultInstanceData(r, budgetEvent));
    if (!h || bytes == 0) return;
    // Charged to the call that read the result; waited for only on that call's own thread.
    if (h->account == tAccount) budget().take(*h->account, bytes, Budget::Charge::Beside);
    else budget().force(*h->account, bytes);
    h->bytes += bytes;
}

}  // namespace zf::db
