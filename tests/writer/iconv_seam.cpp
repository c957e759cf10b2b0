/*
 * A flag shared by the whole program decides whether a wrapped iconv_open fails or goes on to the
 * real one.
 */
#include "iconv_seam.h"

#include <cerrno>
#include <iconv.h>

extern "C" iconv_t __real_iconv_open(const char *to, const char *from);

namespace {
// Stays set until switched off, so it outlasts the test that set it.
bool failing = false;
} // namespace

void failIconvOpens(bool on) { failing = on; }

extern "C" iconv_t __wrap_iconv_open(const char *to, const char *from)
{
    if (failing) {
        errno = EMFILE;
        // iconv_open signals failure with this value, not with null.
        return reinterpret_cast<iconv_t>(-1);
    }
    return __real_iconv_open(to, from);
}
