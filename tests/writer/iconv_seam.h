// A link-time seam over iconv_open (-Wl,--wrap), so that a test can have
// the C library's conversions missing, as they are where its modules cannot
// be loaded under a low limit of descriptors or memory.
#ifndef ICONV_SEAM_H
#define ICONV_SEAM_H

// While on, every iconv_open fails with EMFILE.
void failIconvOpens(bool on);

#endif
