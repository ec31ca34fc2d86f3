// Threads that run calls: a fixed number sized to the machine serves every connection. A few more start
// only when queued work has waited while every worker was busy (calls that wait on one another), up to a
// limit; they end again after a while without work.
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
    // `keep` workers at all times, at most `max`; an extra one when work has waited `growAfter` and
    // `mayGrow` agrees (more threads do not help calls that wait for a database session). `start`
    // replaces std::thread, for tests of a machine out of threads.
    WorkerPool(int keep, int max, std::chrono::milliseconds growAfter = std::chrono::milliseconds(100),
               std::function<bool()> mayGrow = {}, Starter start = {});
    ~WorkerPool();
    void post(std::function<void()> task);
    int threads() const;
    // Whether a posted task would start at once (a worker waits for work, nothing is queued).
    bool idleWorker() const;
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
    void loop(bool extra);
    void supervise();
    bool startWorker(bool extra);  // under mu_

    const int keep_, max_;
    const std::chrono::milliseconds growAfter_;
    const std::function<bool()> mayGrow_;
    const Starter start_;
    mutable std::mutex mu_;
    std::condition_variable cv_, superCv_, doneCv_;
    std::deque<Task> tasks_;
    int threads_ = 0, idle_ = 0, running_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> kept_;
    std::thread supervisor_;
};

}  // namespace zf::rpc
