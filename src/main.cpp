// The desktop application's entry:
// quarn-dashboard [--model-hub URL] [--update-feed URL] [--startup-trace] [--test-hooks DIR]
#include <cstdio>
#include <string>

#include "hosts/desktop/app.h"
#include "hosts/desktop/startup_trace.h"
#include "shell/command_line.h"
#include "shell/restart.h"
#include "shell/runtime.h"

namespace {

// Printed after the error text when the command line cannot be read.
constexpr const char* kUsage =
    "usage: quarn-dashboard [--model-hub URL] [--update-feed URL] [--startup-trace] [--test-hooks DIR]";

// Sets the option's text and always succeeds.
quarn::Status keep(std::string& into, const std::string& value) {
  into = value;
  return quarn::ok_status();
}

}  // namespace

int main(int argc, char** argv) {
  quarn::remember_command_line(argc, argv);
  quarn::configure_process_runtime();
  quarn::gtk::RunOptions options;
  // Each option gives its name, whether it takes a value, and a handler; handlers fill options by
  // reference, so they run before options reaches run.
  const quarn::CommandLineOption command_line[] = {
      {"--model-hub", true, [&](const std::string& value) { return keep(options.model_hub_url, value); }},
      {"--update-feed", true, [&](const std::string& value) { return keep(options.update_feed_url.emplace(), value); }},
      {"--test-hooks", true,
       [&](const std::string& value) {
         options.test_hooks = value;
         return quarn::ok_status();
       }},
      {"--startup-trace", false,
       [](const std::string&) {
         quarn::gtk::enable_startup_trace();
         return quarn::ok_status();
       }},
  };
  // A bad command line exits with status 2 and never starts the application.
  if (auto read = quarn::read_command_line(argc, argv, command_line); !read) {
    std::fprintf(stderr, "quarn-dashboard: %s\n%s\n", read.error().c_str(), kUsage);
    return 2;
  }
  quarn::gtk::trace_mark("main");
  quarn::gtk::run(options);
}
