#include <gtest/gtest.h>

#include "errors/errors.h"

// The application links the library's public interface.
TEST(Startup, LibraryIsLinked) { EXPECT_STREQ(GetErrorString(0), "Fatal error"); }
