// A link-time seam over the heap: the writer's malloc and calloc calls are
// wrapped (-Wl,--wrap), so a test can make the n-th of them fail.
#ifndef ALLOCATION_SEAM_H
#define ALLOCATION_SEAM_H

// From now on, allocation number n (1 = the next) returns null; 0 disarms.
void failAllocation(int n);
// Allocations seen since the last failAllocation call.
int allocationsSeen();

#endif
