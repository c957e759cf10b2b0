#include "page_workers.h"

#include "encoded_page.h"
#include "page_export.h"

#include <cstdlib>
#include <malloc.h>
#include <pthread.h>
#include <sched.h>

namespace {

// More workers than this made the run no faster on the machines measured.
constexpr int16_t mostUsefulJobs = 4;

// A worker: its thread and its buffer for a page's pixels, reused for every
// page it encodes.
struct Worker {
    pthread_t thread;
    uint8_t *pixels;
};

Worker workers[pagesPerFile];
int16_t workerCount;

// The pages of the page file begun, each encoded by whichever worker took
// it. A page's record is the workers' until encoded[page], then the
// driver's until the next beginPages.
EncodedPage pages[pagesPerFile];
bool encoded[pagesPerFile];
const PageFileBytes *pageFile;
int16_t nextPage = pagesPerFile; // the next page to take; pagesPerFile: none
bool stopping;

pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t pagesGiven = PTHREAD_COND_INITIALIZER;
pthread_cond_t pageEncoded = PTHREAD_COND_INITIALIZER;

void *work(void *argument)
{
    Worker &self = *static_cast<Worker *>(argument);
    // The name tells the tests' fault shim whose allocations to count.
    (void)pthread_setname_np(pthread_self(), "mad2gif-encode");
    pthread_mutex_lock(&lock);
    for (;;) {
        while (!stopping && nextPage == pagesPerFile)
            pthread_cond_wait(&pagesGiven, &lock);
        if (stopping)
            break;
        const int16_t page = nextPage++;
        const PageSource source{pageFile, page};
        pthread_mutex_unlock(&lock);
        encodePage(source, self.pixels, pages[page]);
        pthread_mutex_lock(&lock);
        encoded[page] = true;
        pthread_cond_broadcast(&pageEncoded);
    }
    pthread_mutex_unlock(&lock);
    return nullptr;
}

// Every exit, a failure's too, waits for the pages under way and releases
// all, so that no thread outlives the process's cleanup.
void stopPageWorkers()
{
    pthread_mutex_lock(&lock);
    stopping = true;
    pthread_cond_broadcast(&pagesGiven);
    pthread_mutex_unlock(&lock);
    for (int16_t i = 0; i < workerCount; ++i) {
        (void)pthread_join(workers[i].thread, nullptr);
        std::free(workers[i].pixels);
    }
    workerCount = 0;
    for (EncodedPage &page : pages)
        releaseEncodedPage(page);
}

bool reservePages()
{
    for (EncodedPage &page : pages)
        if (!reserveEncodedPage(page))
            return false;
    return true;
}

} // namespace

int16_t defaultJobs()
{
    cpu_set_t usable;
    if (sched_getaffinity(0, sizeof usable, &usable) != 0)
        return 1;
    const int count = CPU_COUNT(&usable);
    return static_cast<int16_t>(count < 1 ? 1 : count < mostUsefulJobs ? count : mostUsefulJobs);
}

void startPageWorkers(int16_t jobs)
{
    if (jobs <= 1)
        return;
    // One heap for all threads: an arena of its own for each would hold
    // megabytes for the few blocks a page needs.
    (void)mallopt(M_ARENA_MAX, 1);
    if (!reservePages() || std::atexit(stopPageWorkers) != 0) {
        stopPageWorkers();
        return;
    }
    while (workerCount < jobs && workerCount < pagesPerFile) {
        Worker &worker = workers[workerCount];
        worker.pixels = static_cast<uint8_t *>(std::malloc(pageBytes));
        if (worker.pixels == nullptr)
            break;
        if (pthread_create(&worker.thread, nullptr, work, &worker) != 0) {
            std::free(worker.pixels);
            break;
        }
        ++workerCount;
    }
    if (workerCount == 0)
        stopPageWorkers();
}

void beginPages(const PageFileBytes *file)
{
    if (workerCount == 0)
        return;
    pthread_mutex_lock(&lock);
    pageFile = file;
    for (bool &done : encoded)
        done = false;
    nextPage = 0;
    pthread_cond_broadcast(&pagesGiven);
    pthread_mutex_unlock(&lock);
}

void writePage(const PageSource &source, const char *path, DurableOutputs *outputs)
{
    if (workerCount == 0) {
        savePage(source, path, outputs);
        return;
    }
    pthread_mutex_lock(&lock);
    while (!encoded[source.page])
        pthread_cond_wait(&pageEncoded, &lock);
    pthread_mutex_unlock(&lock);
    saveEncodedPage(pages[source.page], source, path, outputs);
}
