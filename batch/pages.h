// The pages: each page of a page file becomes its GIF file, encoded into
// memory and written to an unnamed file in paper/, as a task that a worker
// or the driver runs. The driver names the files in page order.
#ifndef MAD2GIF_PAGES_H
#define MAD2GIF_PAGES_H

#include "console.h"
#include "page_file.h"
#include "scheduler.h"

#include <cstdint>

// One page's GIF file, made in memory.
struct EncodedPage {
    uint8_t *bytes; // room for the largest page there can be
    int32_t length;
};

// A page to be made: its page file, the directory of its output, and once
// the task has run, the descriptor of the unnamed file holding it (or,
// where the directory makes no unnamed files, its bytes in encoded), or the
// failure. The task reads its page first, once: a read that failed is the
// page file's failure, told before any of its pages.
struct PageTask {
    PageFileBytes *pageFile; // read into, then encoded from
    int16_t page;            // 0..5
    int pageFileFd;
    Scheduler *scheduler; // told when the page is read
    bool pageRead;
    int readError; // of the page's read, or 0
    int directoryFd;
    bool unnamedOutputs; // false: the driver writes the named file itself
    const char *output;  // its name, for messages: paper/newsN_P.gif
    int fd;              // -1 when there is none
    const EncodedPage *encoded;
    bool byWorker; // made by a worker, not by the driver
    Failure failure;
    Task task;
};

// The number of workers a run uses by default: one for each processor the
// process may use, as many as find work at most.
int16_t defaultJobs();

// Makes the driver's room for the pages it makes itself; false when it
// cannot be had.
bool reserveDriverRoom();

// Makes the room of worker `worker` for its pages; false when it cannot be
// had, and the worker is not started.
bool reserveWorkerRoom(int16_t worker);

// Release the rooms made: the workers', once they are stopped, and the
// driver's at the end of the run.
void releaseWorkerRooms();
void releaseDriverRoom();

// Reads the task's page, leaving the error of the read or 0: for the task,
// or by the driver ahead of it.
void readTaskPage(PageTask &task);

// The task's work: makes the page into the room of the thread that runs
// it, and where the directory makes unnamed files, writes it to one.
void makePage(void *pageTask);

// Encodes the page into page; false, with the failure, when that fails.
// Touches nothing but its arguments, so that workers may encode several
// pages at once.
bool encodePage(const PageSource &source, EncodedPage &page, const char *output, Failure *failure);

#endif
