#include "rpc/workers.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <system_error>

namespace zf::rpc {

WorkerPool::WorkerPool(int keep, int max, std::chrono::milliseconds growAfter, std::function<bool()> mayGrow,
                       Starter start)
    : keep_(keep), max_(std::max(keep, max)), growAfter_(growAfter), mayGrow_(std::move(mayGrow)),
      start_(std::move(start)) {
    std::lock_guard lk(mu_);
    kept_.reserve(size_t(std::max(keep_, 0)));
    for (int i = 0; i < keep_; ++i) startWorker(false);
    if (max_ > keep_) {
        try {
            supervisor_ = std::thread([this] { supervise(); });
        } catch (const std::system_error& e) {
            std::fprintf(stderr, "zentrafil-server: no se pudo iniciar el supervisor de hilos: %s\n", e.what());
        }
    }
}

WorkerPool::~WorkerPool() {
    {
        std::unique_lock lk(mu_);
        stopping_ = true;
        cv_.notify_all();
        superCv_.notify_all();
    }
    if (supervisor_.joinable()) supervisor_.join();
    for (auto& t : kept_) t.join();
    std::unique_lock lk(mu_);
    doneCv_.wait(lk, [this] { return threads_ == 0; });
}

// A thread that cannot be started leaves the work queued for the workers there are.
bool WorkerPool::startWorker(bool extra) {
    try {
        std::function<void()> body = [this, extra] { loop(extra); };
        std::thread t = start_ ? start_(std::move(body)) : std::thread(std::move(body));
        if (extra) t.detach();
        else kept_.push_back(std::move(t));
        ++threads_;
        return true;
    } catch (const std::system_error& e) {
        std::fprintf(stderr, "zentrafil-server: no se pudo iniciar un hilo de trabajo: %s\n", e.what());
        return false;
    }
}

void WorkerPool::post(std::function<void()> task) {
    std::lock_guard lk(mu_);
    if (stopping_) return;
    tasks_.push_back({std::move(task), Clock::now()});
    if (idle_ > 0) cv_.notify_one();
    else superCv_.notify_one();
}

int WorkerPool::threads() const {
    std::lock_guard lk(mu_);
    return threads_;
}

bool WorkerPool::idleWorker() const {
    std::lock_guard lk(mu_);
    return idle_ > 0 && tasks_.empty();
}

void WorkerPool::dropQueued() {
    std::deque<Task> dropped;
    {
        std::lock_guard lk(mu_);
        dropped.swap(tasks_);
    }
    // The tasks' captures (connections) go outside the lock.
}

bool WorkerPool::waitIdle(std::chrono::milliseconds limit) {
    std::unique_lock lk(mu_);
    return doneCv_.wait_for(lk, limit, [this] { return running_ == 0 && tasks_.empty(); });
}

void WorkerPool::supervise() {
    std::unique_lock lk(mu_);
    while (!stopping_) {
        if (tasks_.empty() || idle_ > 0) {
            superCv_.wait_for(lk, std::chrono::seconds(1));
            continue;
        }
        auto waited = Clock::now() - tasks_.front().queued;
        if (waited >= growAfter_ && threads_ < max_) {
            if (!mayGrow_ || mayGrow_()) startWorker(true);
            superCv_.wait_for(lk, growAfter_ / 4 + std::chrono::milliseconds(1));
        } else {
            superCv_.wait_for(lk, growAfter_ - std::chrono::duration_cast<std::chrono::milliseconds>(waited) +
                                      std::chrono::milliseconds(1));
        }
    }
}

void WorkerPool::loop(bool extra) {
    std::unique_lock lk(mu_);
    for (;;) {
        ++idle_;
        bool ready;
        if (extra)
            ready = cv_.wait_for(lk, std::chrono::seconds(30), [this] { return stopping_ || !tasks_.empty(); });
        else {
            cv_.wait(lk, [this] { return stopping_ || !tasks_.empty(); });
            ready = true;
        }
        --idle_;
        if (stopping_ || (tasks_.empty() && !ready)) break;
        if (tasks_.empty()) continue;
        Task task = std::move(tasks_.front());
        tasks_.pop_front();
        ++running_;
        lk.unlock();
        // A task's failure ends that task, never the worker.
        try {
            task.run();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "zentrafil-server: %s\n", e.what());
        } catch (...) {
            std::fprintf(stderr, "zentrafil-server: error desconocido en un hilo de trabajo\n");
        }
        task.run = nullptr;
        lk.lock();
        --running_;
        if (running_ == 0 && tasks_.empty()) doneCv_.notify_all();
    }
    --threads_;
    doneCv_.notify_all();
}

}  // namespace zf::rpc
