#include "scheduler.h"

namespace {

// A task encodes a page with its rows on the stack and the writer's tables
// on the heap, or makes a system call. The default of 8 MiB a thread would
// count against an address space limit that the run itself fits in.
constexpr size_t workerStackBytes = 256 * 1024;

thread_local int16_t workerIndex = -1;

struct WorkerStart {
    Scheduler *scheduler;
    int16_t index;
};
WorkerStart starts[mostWorkers];

// Takes the task at the head of the queue; called with the lock held.
Task *takeTask(Scheduler &scheduler)
{
    Task *task = scheduler.queue[scheduler.first];
    scheduler.first = static_cast<int16_t>((scheduler.first + 1) % queueLength);
    --scheduler.waiting;
    return task;
}

// Runs a task taken, and marks it done; called with the lock held.
void runTask(Scheduler &scheduler, Task &task)
{
    pthread_mutex_unlock(&scheduler.lock);
    task.work(task.context);
    pthread_mutex_lock(&scheduler.lock);
    task.done = true;
    pthread_cond_broadcast(&scheduler.finished);
}

void *work(void *argument)
{
    const WorkerStart &start = *static_cast<WorkerStart *>(argument);
    Scheduler &scheduler = *start.scheduler;
    workerIndex = start.index;
    // The name tells the tests' fault shim whose allocations to count.
    (void)pthread_setname_np(pthread_self(), "mad2gif-encode");
    pthread_mutex_lock(&scheduler.lock);
    for (;;) {
        while (!scheduler.stopping && scheduler.waiting == 0)
            pthread_cond_wait(&scheduler.handedOut, &scheduler.lock);
        if (scheduler.stopping)
            break;
        runTask(scheduler, *takeTask(scheduler));
    }
    pthread_mutex_unlock(&scheduler.lock);
    return nullptr;
}

} // namespace

int16_t startScheduler(Scheduler &scheduler, int16_t workers, bool (*start)(int16_t worker))
{
    pthread_mutex_init(&scheduler.lock, nullptr);
    pthread_cond_init(&scheduler.handedOut, nullptr);
    pthread_cond_init(&scheduler.finished, nullptr);
    scheduler.started = true;
    pthread_attr_t attributes;
    if (workers < 2 || pthread_attr_init(&attributes) != 0)
        return 0;
    (void)pthread_attr_setstacksize(&attributes, workerStackBytes);
    while (scheduler.workerCount < workers && scheduler.workerCount < mostWorkers) {
        const int16_t index = scheduler.workerCount;
        starts[index] = WorkerStart{&scheduler, index};
        if (!start(index) ||
            pthread_create(&scheduler.workers[index], &attributes, work, &starts[index]) != 0)
            break;
        ++scheduler.workerCount;
    }
    (void)pthread_attr_destroy(&attributes);
    return scheduler.workerCount;
}

void handOut(Scheduler &scheduler, Task &task, void (*work)(void *), void *context)
{
    task = Task{work, context, false};
    pthread_mutex_lock(&scheduler.lock);
    scheduler.queue[(scheduler.first + scheduler.waiting) % queueLength] = &task;
    ++scheduler.waiting;
    pthread_cond_signal(&scheduler.handedOut);
    pthread_mutex_unlock(&scheduler.lock);
}

void awaitTask(Scheduler &scheduler, Task &task)
{
    pthread_mutex_lock(&scheduler.lock);
    while (!task.done) {
        if (scheduler.workerCount == 0)
            runTask(scheduler, *takeTask(scheduler));
        else
            pthread_cond_wait(&scheduler.finished, &scheduler.lock);
    }
    pthread_mutex_unlock(&scheduler.lock);
}

void setMark(Scheduler &scheduler, bool &mark)
{
    pthread_mutex_lock(&scheduler.lock);
    mark = true;
    pthread_cond_broadcast(&scheduler.finished);
    pthread_mutex_unlock(&scheduler.lock);
}

void awaitMark(Scheduler &scheduler, const bool &mark)
{
    pthread_mutex_lock(&scheduler.lock);
    while (!mark)
        pthread_cond_wait(&scheduler.finished, &scheduler.lock);
    pthread_mutex_unlock(&scheduler.lock);
}

void stopWorkers(Scheduler &scheduler)
{
    if (!scheduler.started)
        return;
    pthread_mutex_lock(&scheduler.lock);
    scheduler.stopping = true;
    pthread_cond_broadcast(&scheduler.handedOut);
    pthread_mutex_unlock(&scheduler.lock);
    for (int16_t i = 0; i < scheduler.workerCount; ++i)
        (void)pthread_join(scheduler.workers[i], nullptr);
    scheduler.workerCount = 0;
}

int16_t currentWorker()
{
    return workerIndex;
}
