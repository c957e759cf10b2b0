/*
 * Counts the wrapped malloc and calloc calls together and fails the one whose number equals
 * failAt. The count starts at 1, so a failAt of 0 matches none and they reach the real allocator.
 */
#include "allocation_seam.h"

#include <cerrno>
#include <cstddef>

extern "C" void *__real_malloc(size_t size);
extern "C" void *__real_calloc(size_t count, size_t size);

namespace {
int failAt = 0;
int seen = 0;

// A failed allocation sets errno as the C library's does.
bool failNow()
{
    if (++seen != failAt)
        return false;
    errno = ENOMEM;
    return true;
}
} // namespace

void failAllocation(int n)
{
    failAt = n;
    seen = 0;
}

int allocationsSeen() { return seen; }

extern "C" void *__wrap_malloc(size_t size) { return failNow() ? nullptr : __real_malloc(size); }

extern "C" void *__wrap_calloc(size_t count, size_t size)
{
    return failNow() ? nullptr : __real_calloc(count, size);
}
