/*
 * Runs posted tasks on threads that share two queues, one for short tasks and one for the rest,
 * under a single mutex. A worker counts itself idle, waits, takes a task, runs it unlocked and
 * comes back. post() wakes an idle worker, or the supervisor when there is none, and the
 * supervisor adds extra threads once the oldest queued task has waited long enough. Shutdown sets
 * a flag, joins the supervisor and the kept threads, then waits for the thread count to reach
 * zero.
 */
#include "rpc/workers.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <system_error>

namespace zf::rpc {

namespace {
thread_local bool tReserved = false;
}

WorkerPool::WorkerPool(int keep, int max, int reserved, std::chrono::milliseconds growAfter,
                       std::function<bool()> mayGrow, Starter start)
    : keep_(keep), max_(std::max(keep, max)), reserved_(std::max(reserved, 0)), growAfter_(growAfter),
      mayGrow_(std::move(mayGrow)), start_(std::move(start)) {
    // The new threads lock mu_ first, so they stand still until the constructor has finished its
    // setup.
    std::lock_guard lk(mu_);
    // Room is taken beforehand so that push_back does not allocate after a thread has started; a
    // failure there would destroy a joinable thread and end the process.
    kept_.reserve(size_t(std::max(keep_, 0) + reserved_));
    for (int i = 0; i < keep_; ++i) startWorker(Kind::Kept);
    for (int i = 0; i < reserved_; ++i) startWorker(Kind::Reserved);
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
        shortCv_.notify_all();
        superCv_.notify_all();
    }
    // The supervisor goes first, so no extra worker can start afterwards. Extra workers are
    // detached and cannot be joined; the wait for threads_ to reach 0 covers them. Running tasks
    // are waited for, queued ones are not run.
    if (supervisor_.joinable()) supervisor_.join();
    for (auto& t : kept_) t.join();
    std::unique_lock lk(mu_);
    doneCv_.wait(lk, [this] { return threads_ == 0; });
}

// A thread that cannot be started leaves the work queued for the workers there are.
bool WorkerPool::startWorker(Kind kind) {
    // The caller holds mu_, so the new worker cannot reach its own decrement of threads_ before
    // the increment here.
    try {
        std::function<void()> body = [this, kind] { loop(kind); };
        std::thread t = start_ ? start_(std::move(body)) : std::thread(std::move(body));
        if (kind == Kind::Extra) t.detach();
        else kept_.push_back(std::move(t));
        ++threads_;
        return true;
    } catch (const std::system_error& e) {
        std::fprintf(stderr, "zentrafil-server: no se pudo iniciar un hilo de trabajo: %s\n", e.what());
        return false;
    }
}

void WorkerPool::post(std::function<void()> task, Lane lane) {
    std::lock_guard lk(mu_);
    if (stopping_) return;
    // Without reserved workers a short task joins the general queue. Otherwise an idle reserved
    // worker is woken first, then an idle general one, so general workers stay free for general
    // tasks.
    if (lane == Lane::Short && reserved_ > 0) {
        short_.push_back({std::move(task), Clock::now()});
        if (idleReserved_ > 0) shortCv_.notify_one();
        else if (idle_ > 0) cv_.notify_one();
        else superCv_.notify_one();
        return;
    }
    tasks_.push_back({std::move(task), Clock::now()});
    if (idle_ > 0) cv_.notify_one();
    else superCv_.notify_one();
}

int WorkerPool::threads() const {
    std::lock_guard lk(mu_);
    return threads_;
}

bool WorkerPool::idleWorker(Lane lane) const {
    std::lock_guard lk(mu_);
    if (lane == Lane::Short && reserved_ > 0) return (idleReserved_ > 0 || idle_ > 0) && short_.empty();
    return idle_ > 0 && tasks_.empty();
}

WorkerPool::Lane WorkerPool::currentLane() { return tReserved ? Lane::Short : Lane::General; }

void WorkerPool::dropQueued() {
    std::deque<Task> dropped, droppedShort;
    {
        std::lock_guard lk(mu_);
        dropped.swap(tasks_);
        droppedShort.swap(short_);
    }
    // The tasks' captures (connections) go outside the lock.
}

bool WorkerPool::waitIdle(std::chrono::milliseconds limit) {
    std::unique_lock lk(mu_);
    return doneCv_.wait_for(lk, limit,
                            [this] { return running_ == 0 && tasks_.empty() && short_.empty(); });
}

// Whether queued work has no worker to take it, and how long the oldest such task has waited.
bool WorkerPool::starved(Clock::time_point now, Clock::duration& waited) const {
    bool any = false;
    waited = Clock::duration::zero();
    if (!tasks_.empty() && idle_ == 0) {
        any = true;
        waited = now - tasks_.front().queued;
    }
    if (!short_.empty() && idle_ == 0 && idleReserved_ == 0) {
        any = true;
        waited = std::max(waited, now - short_.front().queued);
    }
    return any;
}

void WorkerPool::supervise() {
    std::unique_lock lk(mu_);
    while (!stopping_) {
        Clock::duration waited;
        if (!starved(Clock::now(), waited)) {
            superCv_.wait_for(lk, std::chrono::seconds(1));
            continue;
        }
        // threads_ counts the reserved workers too, hence the sum: with max_ 8 and reserved_ 2 the
        // ceiling is 10.
        if (waited >= growAfter_ && threads_ < max_ + reserved_) {
            // mayGrow_ is called with mu_ held, so it must not call back into this pool: the mutex
            // is not recursive.
            if (!mayGrow_ || mayGrow_()) startWorker(Kind::Extra);
            superCv_.wait_for(lk, growAfter_ / 4 + std::chrono::milliseconds(1));
        } else {
            superCv_.wait_for(lk, growAfter_ - std::chrono::duration_cast<std::chrono::milliseconds>(waited) +
                                      std::chrono::milliseconds(1));
        }
    }
}

void WorkerPool::loop(Kind kind) {
    const bool reserved = kind == Kind::Reserved;
    tReserved = reserved;
    std::unique_lock lk(mu_);
    int& idle = reserved ? idleReserved_ : idle_;
    std::condition_variable& cv = reserved ? shortCv_ : cv_;
    auto work = [&] { return stopping_ || !short_.empty() || (!reserved && !tasks_.empty()); };
    for (;;) {
        ++idle;
        bool ready;
        // An extra worker that sees no work for 30 seconds gets false here and leaves the loop;
        // kept and reserved ones wait without limit.
        if (kind == Kind::Extra) {
            ready = cv.wait_for(lk, std::chrono::seconds(30), work);
        } else {
            cv.wait(lk, work);
            ready = true;
        }
        --idle;
        if (stopping_ || (!work() && !ready)) break;
        // Short tasks first: they are short, and the reserved workers may be busy with others.
        std::deque<Task>* from = &short_;
        if (from->empty() && !reserved) from = &tasks_;
        if (from->empty()) continue;
        Task task = std::move(from->front());
        from->pop_front();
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
        // Frees the task's captures outside the lock and before running_ drops, so waitIdle()
        // cannot report idle while they are still being destroyed.
        task.run = nullptr;
        lk.lock();
        --running_;
        if (running_ == 0 && tasks_.empty() && short_.empty()) doneCv_.notify_all();
    }
    --threads_;
    doneCv_.notify_all();
}

}  // namespace zf::rpc
