/*
 * Holds one empty test, which passes once the program runs.
 */
#include <gtest/gtest.h>
TEST(Frontend2, Builds) {}
