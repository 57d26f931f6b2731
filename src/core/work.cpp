/*
 * Runs submitted tasks on detached threads that share one queue and its counters under a single
 * lock. A task goes to the queue, to a newly started worker, or runs on the caller; whoever brings
 * the unfinished count to zero wakes wait. Tasks run with the lock released, so they may submit
 * more.
 */
#include "core/work.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace Work {
namespace {

// Never destroyed: detached idle workers may still be waiting on it while the process exits.
struct Pool {
    std::mutex lock;
    std::condition_variable queued, finished;
    std::deque<std::function<void()>> tasks;
    int idle = 0;
    int workers = 0;
    int unfinished = 0;
};
Pool& pool = *new Pool;

void worker() {
    std::unique_lock hold(pool.lock);
    for (;;) {
        pool.idle++;
        bool got = pool.queued.wait_for(hold, std::chrono::seconds(30), [] { return !pool.tasks.empty(); });
        pool.idle--;
        if (!got) {
            pool.workers--;
            return;
        }
        auto task = std::move(pool.tasks.front());
        pool.tasks.pop_front();
        hold.unlock();
        task();
        hold.lock();
        if (--pool.unfinished == 0) pool.finished.notify_all();
    }
}

// A new worker, unless the system refuses one (threads or memory exhausted).
bool started() {
    try {
        std::thread(worker).detach();
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

void finish(std::function<void()>& task) {
    task();
    std::lock_guard hold(pool.lock);
    if (--pool.unfinished == 0) pool.finished.notify_all();
}

}  // namespace

void submit(std::function<void()> task) {
    std::unique_lock hold(pool.lock);
    pool.unfinished++;
    // Idle workers may already be owed to queued tasks: with 2 idle and 2 queued, a third task
    // needs a new worker.
    bool spare = pool.idle > int(pool.tasks.size());
    if (spare || pool.workers >= most) {
        pool.tasks.push_back(std::move(task));
        pool.queued.notify_one();
        return;
    }
    pool.workers++;
    if (started()) {
        // No notify is needed: the new worker blocks on the lock held here and tests the queue
        // before it sleeps.
        pool.tasks.push_back(std::move(task));
        return;
    }
    pool.workers--;
    if (pool.workers > 0) {
        pool.tasks.push_back(std::move(task));
        return;
    }
    // The task may itself call submit, which would deadlock if the lock were still held.
    hold.unlock();
    finish(task);
}

void wait() {
    std::unique_lock hold(pool.lock);
    pool.finished.wait(hold, [] { return pool.unfinished == 0; });
}

}  // namespace Work
