// Threads that run calls: a fixed number sized to the machine serves every connection. A few more start
// only when queued work has waited while every worker was busy (calls that wait on one another), up to a
// limit; they end again after a while without work. A reserved share takes only short calls, so that
// calls of one kind, however many, never leave a login or a version check waiting for a thread.
#pragma once
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace zf::rpc {

class WorkerPool {
public:
    // Starts a worker's thread; throws std::system_error as std::thread does when none can be had.
    using Starter = std::function<std::thread(std::function<void()>)>;
    // Which workers may run a task: any worker runs a short one; a general one never runs on the reserved.
    enum class Lane { General, Short };
    // `keep` general workers at all times, at most `max`, plus `reserved` workers for short tasks; an
    // extra one when work has waited `growAfter` and `mayGrow` agrees (more threads do not help calls
    // that wait for a database session). `start` replaces std::thread, for tests of a machine out of threads.
    WorkerPool(int keep, int max, int reserved = 0,
               std::chrono::milliseconds growAfter = std::chrono::milliseconds(100), std::function<bool()> mayGrow = {},
               Starter start = {});
    ~WorkerPool();
    void post(std::function<void()> task, Lane lane = Lane::General);
    int threads() const;
    // Whether a task posted to `lane` would start at once (a worker that may run it waits for work and
    // nothing of that lane is queued).
    bool idleWorker(Lane lane = Lane::General) const;
    // The lane of the tasks the calling thread may run: Short on a reserved worker, else General.
    static Lane currentLane();
    // Drops the work not started yet.
    void dropQueued();
    // Waits until no task runs or `limit` has passed; true when none runs.
    bool waitIdle(std::chrono::milliseconds limit);

private:
    using Clock = std::chrono::steady_clock;
    struct Task {
        std::function<void()> run;
        Clock::time_point queued;
    };
    enum class Kind { Kept, Extra, Reserved };
    void loop(Kind kind);
    void supervise();
    bool startWorker(Kind kind);  // under mu_
    bool starved(Clock::time_point now, Clock::duration& waited) const;  // under mu_

    const int keep_, max_, reserved_;
    const std::chrono::milliseconds growAfter_;
    const std::function<bool()> mayGrow_;
    const Starter start_;
    mutable std::mutex mu_;
    std::condition_variable cv_, shortCv_, superCv_, doneCv_;
    std::deque<Task> tasks_, short_;
    int threads_ = 0, idle_ = 0, idleReserved_ = 0, running_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> kept_;
    std::thread supervisor_;
};

}  // namespace zf::rpc
