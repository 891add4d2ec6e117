#pragma once
// Minisign public keys and signatures, and their verification with Ed25519 (libsodium).
//
// A public-key file is an "untrusted comment: " line and the Base64 of "Ed", an 8-byte key id and
// the 32-byte key. A signature file has four lines: an "untrusted comment: " line; the Base64 of
// "Ed" (the signature is over the file itself) or "ED" (over the file's BLAKE2b-512 hash), the
// signer's key id and the 64-byte signature; a "trusted comment: " line; and the Base64 of the
// 64-byte global signature over the signature followed by the trusted comment's text.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace quarn {

using MinisignKeyId = std::array<unsigned char, 8>;

struct MinisignPublicKey {
  MinisignKeyId key_id{};
  std::array<unsigned char, 32> key{};
};

struct MinisignSignature {
  bool prehashed = false;  // "ED": the signature is over the BLAKE2b-512 hash of the file
  MinisignKeyId key_id{};
  std::array<unsigned char, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<unsigned char, 64> global_signature{};
};

// `text` is the Base64 of a whole public-key file.
Result<MinisignPublicKey> parse_minisign_public_key(std::string_view text);

// `text` is a signature file's text.
Result<MinisignSignature> parse_minisign_signature(std::string_view text);

// The key id as minisign shows it: 16 upper-case hex digits, most significant byte first.
std::string key_id_text(const MinisignKeyId& id);

// An error unless `signature` was made by `key` (by their key ids).
Status check_key_id(const MinisignPublicKey& key, const MinisignSignature& signature);

// Checks the key id, the signature over the file read from `fd` (from its start), and the global
// signature over the trusted comment. Reads the file through pread (a pre-hashed signature) or a
// read-only mapping (a legacy one), so the file is never held on the heap; its offset is left
// alone.
Status verify_minisign_file(const MinisignPublicKey& key, const MinisignSignature& signature, int fd);

// Standard Base64 with padding; nothing when `text` is anything else.
std::optional<std::string> decode_base64(std::string_view text);

}  // namespace quarn
