#include "rpc/workers.h"

#include <chrono>

namespace zf::rpc {

WorkerPool::WorkerPool(int keep, int max) : keep_(keep), max_(max) {
    std::lock_guard lk(mu_);
    for (int i = 0; i < keep_; ++i) {
        ++threads_;
        kept_.emplace_back([this] { loop(false); });
    }
}

WorkerPool::~WorkerPool() {
    {
        std::unique_lock lk(mu_);
        stopping_ = true;
        cv_.notify_all();
    }
    for (auto& t : kept_) t.join();
    std::unique_lock lk(mu_);
    extrasDone_.wait(lk, [this] { return threads_ == 0; });
}

void WorkerPool::post(std::function<void()> task) {
    std::lock_guard lk(mu_);
    tasks_.push_back(std::move(task));
    if (idle_ == 0 && threads_ < max_) {
        ++threads_;
        std::thread([this] { loop(true); }).detach();
    } else {
        cv_.notify_one();
    }
}

int WorkerPool::threads() const {
    std::lock_guard lk(mu_);
    return threads_;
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
        if (tasks_.empty() && (stopping_ || !ready)) break;
        auto task = std::move(tasks_.front());
        tasks_.pop_front();
        lk.unlock();
        task();
        lk.lock();
    }
    --threads_;
    if (extra) extrasDone_.notify_all();
}

}  // namespace zf::rpc
