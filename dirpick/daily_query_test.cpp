#include "daily_query.h"
#include <gtest/gtest.h>
TEST(Daily, Builds) {}
