// The desktop application's entry:
// quarn-dashboard [--model-hub URL] [--update-feed URL] [--startup-trace] [--test-hooks DIR]
#include <cstdio>
#include <cstdlib>
#include <string>

#include "hosts/desktop/app.h"
#include "hosts/desktop/startup_trace.h"
#include "shell/restart.h"
#include "shell/runtime.h"

int main(int argc, char** argv) {
  quarn::remember_command_line(argc, argv);
  quarn::configure_process_runtime();
  quarn::gtk::RunOptions options;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--model-hub" && i + 1 < argc) {
      options.model_hub_url = argv[++i];
    } else if (arg == "--update-feed" && i + 1 < argc) {
      options.update_feed_url = argv[++i];
    } else if (arg == "--test-hooks" && i + 1 < argc) {
      options.test_hooks = argv[++i];
    } else if (arg == "--startup-trace") {
      quarn::gtk::enable_startup_trace();
    } else {
      std::fprintf(stderr, "quarn-dashboard: unknown argument: %s\nusage: quarn-dashboard [--model-hub URL] [--update-feed URL] [--startup-trace] [--test-hooks DIR]\n",
                   arg.c_str());
      return 2;
    }
  }
  quarn::gtk::trace_mark("main");
  quarn::gtk::run(options);
}
