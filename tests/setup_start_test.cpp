// Set-up's background work (the embedding index's read, the model's warm-up) and the host's
// signal that it may begin.
#include <gtest/gtest.h>

#include <memory>

#include "embed.h"
#include "setup.h"
#include "shell/logging.h"
#include "test_support.h"
#include "util/start_signal.h"

using namespace quarn;
using namespace quarn::testing;

namespace {

constexpr const char* kWarmUpFailed = "embedding model warm-up failed; search will load it on demand: ";

}  // namespace

TEST(SetUpBackgroundWork, BeginsWhenTheHostGivesItsSignal) {
  TempDir tmp;
  log::set_stdout(false);
  log::open_file(tmp.path() / "logs", "test.log");
  const auto logged = [&] { return read_file(tmp.path() / "logs" / "test.log"); };
  TestShell shell(tmp.path());
  shell.ctx.background_start = std::make_shared<StartSignal>();
  setup_app(shell.ctx);

  // Both the index's loader and the warm-up (which would fail at once: its model hub is a closed
  // port) wait for the signal.
  ASSERT_TRUE(eventually([&] { return shell.ctx.background_start->waiting() == 2; }))
      << shell.ctx.background_start->waiting() << " waiting";
  EXPECT_EQ(logged().find(kWarmUpFailed), std::string::npos) << logged();
  EXPECT_FALSE(shell.ctx.registry.get<Embedder>()->loaded());
  EXPECT_TRUE(shell.call("get_app_state", "{}").ok) << "commands are served meanwhile";

  shell.ctx.background_start->give();
  EXPECT_TRUE(eventually([&] { return logged().find(kWarmUpFailed) != std::string::npos; })) << logged();
  EXPECT_TRUE(eventually([&] { return shell.ctx.background_start->waiting() == 0; }));
  shutdown_app(shell.ctx);
}
