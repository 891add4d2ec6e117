// The floor of a start with a large state, for bench/state_start_bench.cpp: a fresh process that
// reads the state file and parses it into a plain JSON value with simdjson's parser (the fastest
// parser here), and nothing else.
//
//   state_start_baseline FILE
//
// When the value is read it prints one line, as state_start_bench's child does:
//   ready <parsed bytes> <ms since main> <user ms> <system ms> <minor faults> <heap MB> <resident MB>
// and ends at once, without tearing anything down.
#include <simdjson.h>

#include <unistd.h>
#include <cstdio>

#include "start_report.h"

int main(int argc, char** argv) {
  quarn::bench::StartClock clock;
  if (argc != 2) {
    std::fprintf(stderr, "usage: state_start_baseline FILE\n");
    return 2;
  }
  simdjson::padded_string text;
  if (simdjson::padded_string::load(argv[1]).get(text) != simdjson::SUCCESS) return 1;
  simdjson::dom::parser parser;
  simdjson::dom::element value;
  if (parser.parse(text).get(value) != simdjson::SUCCESS) return 1;
  quarn::bench::report_ready(clock, text.size());
  std::fflush(stdout);
  ::_exit(0);
}
