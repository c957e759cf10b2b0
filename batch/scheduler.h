// The scheduler: one pool of worker threads and one queue of tasks, which
// the driver alone fills. A worker only takes the task at the head of the
// queue and runs it; it starts no other. Without workers (-j 1) the driver
// runs the tasks itself, in the order they were handed out, when it waits
// for one of them: the run does the same work in the same order either
// way, and what it prints and leaves depends on nothing the threads time.
#ifndef MAD2GIF_SCHEDULER_H
#define MAD2GIF_SCHEDULER_H

#include <cstdint>
#include <pthread.h>

// The most threads that find work: two page files' pages at once. Beyond
// eight, workers still pay where the syncs of outputs hold some of them.
constexpr int16_t mostWorkers = 12;

// A piece of work: work(context), after which done is set.
struct Task {
    void (*work)(void *context);
    void *context;
    bool done;
};

// Tasks handed out and not yet taken, at most: two page files' pages, the
// syncs of two page files' six outputs and their directory, and the closes
// of three page files, with room to spare.
constexpr int16_t queueLength = 32;

struct Scheduler {
    pthread_t workers[mostWorkers];
    int16_t workerCount;
    pthread_mutex_t lock;
    pthread_cond_t handedOut;
    pthread_cond_t finished;
    Task *queue[queueLength]; // a ring, from first
    int16_t first;
    int16_t waiting;
    bool stopping;
    bool started;
};

// Starts up to workers threads (none for fewer than two), each with the
// small stack that its tasks need and with the scratch room that start
// makes for it (when start fails, the thread is not made). Returns how many
// run: fewer when no thread or room can be had, which only costs time.
int16_t startScheduler(Scheduler &scheduler, int16_t workers, bool (*start)(int16_t worker));

// Queues the task behind those handed out before it.
void handOut(Scheduler &scheduler, Task &task, void (*work)(void *), void *context);

// Returns once the task has run; without workers, runs the tasks queued up
// to it first.
void awaitTask(Scheduler &scheduler, Task &task);

// A point that a task tells the driver it has passed, before it is done
// (its page read, before it is encoded): setMark from within the task, and
// awaitMark in the driver, where a worker runs the task.
void setMark(Scheduler &scheduler, bool &mark);
void awaitMark(Scheduler &scheduler, const bool &mark);

// Lets the workers finish the tasks they have taken and ends their threads;
// the driver runs every task from then on. For a run whose workers hold
// memory that the driver lacks.
void stopWorkers(Scheduler &scheduler);

// The worker running the calling thread, 0 to workerCount - 1, or -1 for
// the driver.
int16_t currentWorker();

#endif
