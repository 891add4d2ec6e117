// The tests' entry. Set-up starts a detached thread that warms the embedding model up and logs its
// failure; it may still run when the last test ends. Leaving without static destructors keeps that
// thread from touching torn-down statics (the logger, libcurl) while the process exits.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "shell/http_helper.h"

int main(int argc, char** argv) {
  // The HTTP client's requests run in a copy of the program started as its helper.
  if (auto helper = quarn::run_http_helper_if_asked(argc, argv)) {
    std::fflush(nullptr);
    std::_Exit(*helper);
  }
  ::testing::InitGoogleTest(&argc, argv);
  int status = RUN_ALL_TESTS();
  std::fflush(nullptr);
  std::_Exit(status);
}
