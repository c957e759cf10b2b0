// The pages: each page of a page file becomes its GIF file in memory,
// encoded by a worker thread, or by the driver itself when there is no
// worker or a worker could not make it. Six pages are encoded at once, and
// the driver takes them in page order, so that a run prints and writes
// exactly what a run of one thread would.
#ifndef MAD2GIF_PAGES_H
#define MAD2GIF_PAGES_H

#include "console.h"
#include "page_file.h"

#include <cstdint>
#include <pthread.h>

// One page's GIF file, made in memory.
struct EncodedPage {
    uint8_t *bytes; // room for the largest page there can be
    int32_t length;
    bool paletteMissing;
    int16_t failure; // GIF_OK, or the code of the writer's failure
    int error;       // errno of that failure
};

struct Pages;

// A worker: its thread and its buffer for a page's pixels, reused for every
// page it encodes.
struct PageWorker {
    Pages *pages;
    pthread_t thread;
    uint8_t *pixels;
};

// The workers and the pages of the page file begun. A page's record is the
// workers' until done[page], then the driver's until the next beginPages.
struct Pages {
    // The driver's own buffers, for the pages it encodes itself.
    uint8_t *ownPixels;
    EncodedPage ownPage;
    PageWorker workers[pagesPerFile];
    int16_t workerCount;
    EncodedPage encoded[pagesPerFile];
    bool done[pagesPerFile];
    const PageFileBytes *file;
    int16_t nextPage; // the next page for a worker to take; pagesPerFile: none
    bool started;
    bool stopping;
    pthread_mutex_t lock;
    pthread_cond_t pagesGiven;
    pthread_cond_t pageDone;
};

// The number of workers a run uses by default: one for each processor the
// process may use, at most as many as help.
int16_t defaultJobs();

// Makes the driver's buffers, then starts jobs workers, at most one a page;
// with jobs 1, or when no thread or memory can be had for them, there are
// none and the driver encodes each page itself. The driver's buffers come
// first, so that a run of several jobs can always do what one of one job
// does.
void startPages(Pages &pages, int16_t jobs);

// The workers start on the six pages of file, which stays loaded until the
// last of them is taken.
void beginPages(Pages &pages, const PageFileBytes *file);

// Page `page` of the file begun, in memory, for the output `path`: the
// worker's, or encoded now. Null, with the failure, when it cannot be made.
const EncodedPage *takePage(Pages &pages, int16_t page, const char *path, Failure *failure);

// Waits for the pages under way and releases everything, if started.
void stopPages(Pages &pages);

// Encodes the page into page, with pixels as room for its pixels; false
// when that fails, with the failure kept in page. Touches nothing but its
// arguments, so that workers may encode several pages at once.
bool encodePage(const PageSource &source, uint8_t *pixels, EncodedPage &page);

#endif
