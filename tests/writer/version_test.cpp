// The header's version, the library's answer at run time and the package's
// version that CMake gives the build (PACKAGE_VERSION) are one version.
#include "gifwriter.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Version, HeaderLibraryAndPackageAgree)
{
    const std::string header = std::to_string(GIFWRITER_VERSION_MAJOR) + "." +
                               std::to_string(GIFWRITER_VERSION_MINOR) + "." +
                               std::to_string(GIFWRITER_VERSION_PATCH);
    EXPECT_EQ(header, PACKAGE_VERSION);
    EXPECT_EQ(GIFWRITER_VERSION, GIFWRITER_VERSION_MAJOR * 10000 + GIFWRITER_VERSION_MINOR * 100 +
                                     GIFWRITER_VERSION_PATCH);
    EXPECT_EQ(gifVersion(), GIFWRITER_VERSION);
    const int32_t version = gifVersion();
    EXPECT_EQ(std::to_string(version / 10000) + "." + std::to_string(version / 100 % 100) + "." +
                  std::to_string(version % 100),
              PACKAGE_VERSION);
}

} // namespace
