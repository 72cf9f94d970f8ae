// A small stand-in for the engine's job system, for tests and benchmarks: the
// resolver of engine functions by name, the work-stealing range function over an
// atomic counter, and a pool of workers that run a parallel-for job entry.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "kernels/EngineInterface.h"

namespace Quorvale::Kernels::StandIn {

// The ranges of one parallel-for: batches of batchSize indexes handed out in order.
struct JobRanges
{
    int32_t batchSize = 1;
    int32_t itemCount = 0;
    std::atomic<int32_t> nextBegin{0};
};

bool GetWorkStealingRange(void* jobRanges, int32_t jobIndex, int32_t* begin, int32_t* end);
void Abort(const char* exceptionName, const char* message);
void* ResolveEngineFunction(const char* name);

class JobWorkerPool
{
public:
    explicit JobWorkerPool(int workerCount);
    ~JobWorkerPool();
    JobWorkerPool(const JobWorkerPool&) = delete;
    JobWorkerPool& operator=(const JobWorkerPool&) = delete;

    int WorkerCount() const { return static_cast<int>(workers.size()); }

    // Calls entry on every worker at once, job index = worker index, and returns
    // when all of them have returned.
    void Run(ParallelJobEntry entry, void* jobData, int32_t itemCount, int32_t batchSize);

private:
    void WorkerLoop(int32_t jobIndex);

    std::vector<std::thread> workers;
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable finished;
    uint64_t generation = 0;
    int running = 0;
    bool stopping = false;
    ParallelJobEntry entry = nullptr;
    void* jobData = nullptr;
    JobRanges ranges;
};

} // namespace Quorvale::Kernels::StandIn
