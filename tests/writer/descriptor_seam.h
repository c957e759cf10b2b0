// A link-time seam over descriptors: the writer's open, close, fstat,
// ftruncate and fdopen calls are wrapped (-Wl,--wrap), so that a test can
// have an open hand out a descriptor number above any the process may hold
// (the limit of open descriptors is usually far below 32,768, and raising it
// needs a privilege that tests do not have).
#ifndef DESCRIPTOR_SEAM_H
#define DESCRIPTOR_SEAM_H

// From now on every open returns its descriptor raised by `by`, and close,
// fstat, ftruncate and fdopen take such numbers back to the real
// descriptor; 0 ends it. Descriptors below `by` pass through unchanged.
void raiseDescriptors(int by);
// The real descriptor of the last successful open, or -1.
int lastOpened();
// While on, fdopen attaches no stream and fails with ENOMEM, as it does
// when the stream cannot be allocated.
void failStreams(bool on);
// While on, close releases the descriptor but reports EIO, as a close that
// finds a delayed write error does.
void failCloses(bool on);

#endif
