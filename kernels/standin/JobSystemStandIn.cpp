// The job-system stand-in: engine functions by name and a parallel-for worker pool.
#include "kernels/standin/JobSystemStandIn.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace Quorvale::Kernels::StandIn {

bool GetWorkStealingRange(void* jobRanges, int32_t jobIndex, int32_t* begin, int32_t* end)
{
    JobRanges& ranges = *static_cast<JobRanges*>(jobRanges);
    // Each caller gets its own start. Relaxed order is enough because only the counter's value is
    // shared. The counter keeps growing past itemCount, so every later call returns false.
    int32_t first = ranges.nextBegin.fetch_add(ranges.batchSize, std::memory_order_relaxed);
    if (first >= ranges.itemCount)
        return false;
    *begin = first;
    *end = ranges.itemCount - first < ranges.batchSize ? ranges.itemCount : first + ranges.batchSize;
    return true;
}

void Abort(const char* exceptionName, const char* message)
{
    std::fprintf(stderr, "job aborted: %s: %s\n", exceptionName, message);
    std::abort();
}

void* ResolveEngineFunction(const char* name)
{
    // Only these two names resolve; any other name gives nullptr.
    if (std::strcmp(name, AbortFunctionName) == 0)
        return reinterpret_cast<void*>(&Abort);
    if (std::strcmp(name, WorkStealingRangeFunctionName) == 0)
        return reinterpret_cast<void*>(&GetWorkStealingRange);
    return nullptr;
}

JobWorkerPool::JobWorkerPool(int workerCount)
{
    for (int32_t i = 0; i < workerCount; ++i)
        workers.emplace_back([this, i] { WorkerLoop(i); });
}

JobWorkerPool::~JobWorkerPool()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        // stopping is set under the lock so that a worker between its predicate test and its wait
        // cannot miss the notify.
        stopping = true;
    }
    wake.notify_all();
    for (std::thread& worker : workers)
        worker.join();
}

void JobWorkerPool::Run(ParallelJobEntry jobEntry, void* data, int32_t itemCount, int32_t batchSize)
{
    std::unique_lock<std::mutex> lock(mutex);
    entry = jobEntry;
    jobData = data;
    // A batch size below 1 would leave the counter where it is, so every call would hand out the
    // same start.
    ranges.batchSize = batchSize > 0 ? batchSize : 1;
    ranges.itemCount = itemCount;
    ranges.nextBegin.store(0, std::memory_order_relaxed);
    // running is set before generation moves, all under the lock, so no worker can start the new
    // job and decrement a stale count. With no workers, the wait below returns at once.
    running = WorkerCount();
    ++generation;
    wake.notify_all();
    finished.wait(lock, [this] { return running == 0; });
}

void JobWorkerPool::WorkerLoop(int32_t jobIndex)
{
    // seen starts equal to generation's first value, so a new worker sleeps until the first Run.
    uint64_t seen = 0;
    std::unique_lock<std::mutex> lock(mutex);
    for (;;)
    {
        wake.wait(lock, [&] { return stopping || generation != seen; });
        if (stopping)
            return;
        seen = generation;
        ParallelJobEntry job = entry;
        void* data = jobData;
        // The lock is dropped during the job so the workers run side by side, sharing ranges
        // through the pointer.
        lock.unlock();
        job(data, nullptr, nullptr, &ranges, jobIndex);
        lock.lock();
        // Only the last worker to finish wakes Run.
        if (--running == 0)
            finished.notify_one();
    }
}

} // namespace Quorvale::Kernels::StandIn
