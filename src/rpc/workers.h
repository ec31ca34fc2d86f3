// Threads that run calls: a number kept ready, more started while all are busy, up to a limit.
#pragma once
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace zf::rpc {

class WorkerPool {
public:
    WorkerPool(int keep, int max);
    ~WorkerPool();
    void post(std::function<void()> task);
    int threads() const;

private:
    void loop(bool extra);

    const int keep_, max_;
    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> tasks_;
    int threads_ = 0, idle_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> kept_;
    std::condition_variable extrasDone_;
};

}  // namespace zf::rpc
