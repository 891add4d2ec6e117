#pragma once
// Semantic versions ("MAJOR.MINOR.PATCH[-PRE][+BUILD]") and their precedence order.
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarn {

struct SemanticVersion {
  uint64_t major = 0;
  uint64_t minor = 0;
  uint64_t patch = 0;
  // The dot-separated pre-release identifiers; empty for a release. Build metadata is dropped:
  // it takes no part in the order.
  std::vector<std::string> pre_release;
};

// Nothing when `text` is not a semantic version.
std::optional<SemanticVersion> parse_semantic_version(std::string_view text);

// Precedence: the three numbers in turn; then a pre-release comes before its release; two
// pre-releases compare identifier by identifier (numeric ones as numbers and before alphanumeric
// ones, others in ASCII order), and a shorter list that is a prefix of a longer one comes first.
std::strong_ordering compare_versions(const SemanticVersion& a, const SemanticVersion& b);

}  // namespace quarn
