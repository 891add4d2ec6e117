// The tests' entry. Set-up starts a detached thread that warms the embedding model up and logs its
// failure; it may still run when the last test ends. Leaving without static destructors keeps that
// thread from touching torn-down statics (the logger, libcurl) while the process exits.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  int status = RUN_ALL_TESTS();
  std::fflush(nullptr);
  std::_Exit(status);
}
