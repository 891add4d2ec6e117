/*
 * Tests build_config, which turns a host and a minisign public key into the app identity, a main
 * window and an update feed, and tests run_on_thread_with_stack. The helpers make minisign-shaped
 * key files with libsodium from a fresh Ed25519 key pair. The key bytes are Base64-encoded and put
 * on the second line of a two-line file, and the whole file is then encoded again. Hosts or keys
 * that do not parse must fail the build. A body must run on another thread with a large enough
 * stack, and a stack size that is too small must fail before the body runs.
 */
#include "shell/config.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sodium.h>
#include <thread>

using namespace quarn;

namespace {

std::string base64(const std::string& bytes) {
  // ENCODED_LEN counts one extra byte for the NUL that sodium_bin2base64 writes, so the buffer
  // fits its whole output.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

// A fresh minisign public-key file (as Base64): "Ed", an 8-byte key id and a 32-byte Ed25519 key.
std::string minisign_pubkey(const std::string& algorithm = "Ed", size_t key_bytes = 32) {
  unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
  crypto_sign_keypair(pk, sk);
  // Both arguments are passed so that callers can change the algorithm tag or cut the key short to
  // build bad keys.
  std::string key = algorithm + "12345678" + std::string(reinterpret_cast<char*>(pk), key_bytes);
  return base64("untrusted comment: minisign public key 3132333435363738\n" + base64(key) + "\n");
}

}  // namespace

TEST(Config, TheWindowAndTheFeedAreBuiltFromTheDeploymentValues) {
  // crypto_sign_keypair needs libsodium initialised first, and a negative return means that
  // failed.
  ASSERT_GE(sodium_init(), 0);
  const std::string key = minisign_pubkey();
  // The key holds 2 + 8 + 32 = 42 bytes, which is 56 Base64 characters, or 57 with the newline.
  // The comment line is 56 bytes, so the file is 113 bytes, and 38 groups of 4 give 152.
  EXPECT_EQ(key.size(), 152u);  // the size of a key file with minisign's own comment
  auto config = build_config({"updates.example.org", key});
  ASSERT_TRUE(config.ok()) << config.error();
  EXPECT_EQ(config->identity.product_name, "quarn dashboard");
  EXPECT_EQ(config->identity.identifier, "com.kolvane.quarn");
  const WindowConfig* main = find_window(*config, "main");
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(main->title, "quarn dashboard");
  EXPECT_EQ(main->page, "index.html");
  EXPECT_EQ(std::make_pair(main->width, main->height), std::make_pair(1000, 720));
  EXPECT_EQ(std::make_pair(main->min_width, main->min_height), std::make_pair(600, 480));
  EXPECT_EQ(find_window(*config, "other"), nullptr);
  ASSERT_EQ(config->updater.endpoints.size(), 1u);
  EXPECT_EQ(config->updater.endpoints[0],
            "https://updates.example.org/updater?channel=stable&target={{target}}&arch={{arch}}"
            "&current_version={{current_version}}");
  EXPECT_EQ(config->updater.pubkey, key);
}

TEST(Config, AnEmptyKeyLeavesTheFeedWithoutOne) {
  auto config = build_config({"updates.example.org:8443", ""});
  ASSERT_TRUE(config.ok()) << config.error();
  EXPECT_EQ(config->updater.pubkey, "");
  // rfind at position 0 is a prefix check, and it shows the port given with the host is kept in
  // the URL.
  EXPECT_EQ(config->updater.endpoints[0].rfind("https://updates.example.org:8443/updater?", 0), 0u);
}

TEST(Config, DeploymentValuesThatDoNotParseFailTheBuild) {
  ASSERT_GE(sodium_init(), 0);
  const std::string good_key = minisign_pubkey();
  const struct {
    const char* name;
    std::string host;
    std::string key;
  } cases[] = {
      {"empty host", "", good_key},
      {"host with scheme", "https://updates.example.org", good_key},
      {"host with path", "updates.example.org/evil?x=", good_key},
      {"host with user", "me@updates.example.org", good_key},
      {"host with bad port", "updates.example.org:99999", good_key},
      {"host with empty label", "updates..example.org", good_key},
      {"host with space", "updates example.org", good_key},
      {"key not base64", "updates.example.org", "not base64!"},
      {"key of one line", "updates.example.org", base64("untrusted comment: x")},
      {"key without comment", "updates.example.org", base64("comment: x\n" + base64(std::string(42, 'E')) + "\n")},
      {"key of another algorithm", "updates.example.org", minisign_pubkey("ED")},
      {"key too short", "updates.example.org", minisign_pubkey("Ed", 31)},
  };
  for (const auto& c : cases) {
    auto config = build_config({c.host, c.key});
    EXPECT_FALSE(config.ok()) << c.name;
  }
}

TEST(ConfigThread, RunsOnAThreadWithTheRequestedStack) {
  std::thread::id caller = std::this_thread::get_id(), runner;
  size_t stack = 0;
  auto ran = run_on_thread_with_stack(kConfigThreadStack, [&] {
    runner = std::this_thread::get_id();
    pthread_attr_t attr;
    // An ASSERT inside the lambda returns only from the lambda, and a failure there is still
    // recorded.
    ASSERT_EQ(pthread_getattr_np(pthread_self(), &attr), 0);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
  });
  ASSERT_TRUE(ran.ok()) << ran.error();
  EXPECT_NE(runner, caller);
  // The reported stack must be at least 8388608 bytes, which is 8 × 1024 × 1024.
  EXPECT_GE(stack, size_t{8388608});
}

TEST(ConfigThread, AStackTooSmallForAThreadIsAnError) {
  bool ran_body = false;
  // A one-byte stack is below what a thread can be given, so creating the thread fails and the
  // body never runs.
  auto ran = run_on_thread_with_stack(1, [&] { ran_body = true; });
  EXPECT_FALSE(ran.ok());
  EXPECT_FALSE(ran_body);
}
