#include <gtest/gtest.h>

#include "app/runner.hpp"
#include "shell/fake/fake.hpp"

TEST(Startup, Placeholder) { SUCCEED(); }
