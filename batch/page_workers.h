// The threads of the converter that encode pages: the six pages of a page
// file are encoded at once, each into memory, and written to their files by
// the driver in page order, so that the run prints and writes exactly what
// a run of one thread would.
#ifndef MAD2GIF_PAGE_WORKERS_H
#define MAD2GIF_PAGE_WORKERS_H

#include "durable_output.h"
#include "page_file.h"

#include <cstdint>

// The number of workers a run uses by default: one for each processor the
// process may use, at most as many as help.
int16_t defaultJobs();

// Starts jobs workers for the run, at most one a page of a page file; with
// jobs 1, or when no thread or memory can be had, there are none and the
// driver encodes each page itself, as a run of one thread does.
void startPageWorkers(int16_t jobs);

// The workers start on the six pages of file, which stays loaded until the
// last of them is written.
void beginPages(const PageFileBytes *file);

// Writes page source.page of the file begun to path, as savePage does:
// from the workers' encoding when there are workers, else encoded now.
void writePage(const PageSource &source, const char *path, DurableOutputs *outputs);

#endif
