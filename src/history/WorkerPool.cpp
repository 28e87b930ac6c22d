/*
 * Runs a batch of indexed tasks on a fixed set of threads plus the calling thread, and returns
 * once the batch is over or rethrows the first exception a task threw. run() publishes the task,
 * the count and a new generation under the mutex and wakes the threads. The caller and each thread
 * then take indexes from the shared counter in work(). A thread counts itself out through busy_
 * when nothing is left, and run() waits on done_ until every thread has done so.
 */
#include "history/WorkerPool.hpp"

#include <utility>

namespace meterly::history {

WorkerPool::WorkerPool(std::size_t workers) {
    // Worker 0 is the thread that calls run(), so a pool of n workers starts n - 1 threads. With 0
    // or 1 it starts none, and run() calls every index inline.
    for (std::size_t worker = 1; worker < workers; ++worker) {
        threads_.emplace_back([this, worker] { loop(worker); });
    }
}

WorkerPool::~WorkerPool() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (auto& thread : threads_) {
        thread.join();
    }
}

void WorkerPool::run(std::size_t count, const Task& task) {
    if (threads_.empty() || count <= 1) {
        for (std::size_t index = 0; index < count; ++index) {
            task(index, 0);
        }
        return;
    }
    {
        const std::lock_guard lock(mutex_);
        task_ = &task;
        count_ = count;
        next_ = 0;
        // Every thread must pass through work() and count down once per generation, even when
        // others have already taken all the indexes. Only then may run() clear task_, which the
        // threads read by pointer.
        busy_ = threads_.size();
        failure_ = nullptr;
        ++generation_;
    }
    wake_.notify_all();
    work(0);
    std::exception_ptr failure;
    {
        std::unique_lock lock(mutex_);
        done_.wait(lock, [this] { return busy_ == 0; });
        task_ = nullptr;
        failure = std::exchange(failure_, nullptr);
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

void WorkerPool::loop(std::size_t worker) {
    std::size_t seen = 0;
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            // A thread wakes only for a generation it has not yet worked. run() waits until every
            // thread has counted down, so no generation is skipped.
            wake_.wait(lock, [&] { return stopping_ || generation_ != seen; });
            if (stopping_) {
                return;
            }
            seen = generation_;
        }
        work(worker);
        const std::lock_guard lock(mutex_);
        if (--busy_ == 0) {
            done_.notify_one();
        }
    }
}

void WorkerPool::work(std::size_t worker) {
    for (;;) {
        std::size_t index = 0;
        const Task* task = nullptr;
        {
            const std::lock_guard lock(mutex_);
            // After a failure no further index is handed out; indexes already taken still finish.
            if (next_ >= count_ || failure_) {
                return;
            }
            index = next_++;
            task = task_;
        }
        try {
            (*task)(index, worker);
        } catch (...) {
            // Carried to the caller's thread whatever it is, and rethrown there.
            const std::lock_guard lock(mutex_);
            if (!failure_) {
                failure_ = std::current_exception();
            }
        }
    }
}

} // namespace meterly::history
