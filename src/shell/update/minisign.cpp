/*
 * Parses minisign public-key and signature files and verifies a downloaded file against them with
 * libsodium's Ed25519. Parsing splits the text into lines, Base64-decodes the binary lines and
 * checks their exact lengths and algorithm tags before copying fields into fixed arrays.
 * verify_minisign_file checks the key id first and then the file signature. For a prehashed
 * signature it hashes the file in pieces with BLAKE2b; for a legacy one it maps the whole file.
 * Last, it checks the global signature over the signature bytes followed by the trusted comment.
 */
#include "shell/update/minisign.h"

#include <fmt/format.h>
#include <sodium.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <iterator>
#include <optional>
#include <utility>
#include <vector>

#include "util/errors.h"

namespace quarn {

namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

// The lines of a small text file; a final line break is optional, "\r\n" counts as one.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  // An empty text gives no lines. "a\r\nb\n" gives "a" and "b": the break after the last line
  // empties the text and ends the loop without adding an empty line.
  while (!text.empty()) {
    auto newline = text.find('\n');
    std::string_view line = text.substr(0, newline);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (newline == std::string_view::npos) break;
    text.remove_prefix(newline + 1);
  }
  return lines;
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

template <size_t N>
void copy_into(std::array<unsigned char, N>& out, std::string_view bytes) {
  // Copies exactly N bytes; each caller passes a substring of that length, taken only after the
  // decoded size has been checked.
  for (size_t i = 0; i < N; ++i) out[i] = static_cast<unsigned char>(bytes[i]);
}

// Feeds the file read from `fd` to `consume` in pieces.
template <class F>
Status read_whole(int fd, F&& consume) {
  // Reads 64 KiB at a time with pread at an explicit offset, so the descriptor's own file offset
  // does not move. An interrupted read is retried, and a read of zero bytes marks the end.
  std::vector<unsigned char> buffer(1 << 16);
  off_t offset = 0;
  for (;;) {
    ssize_t n = ::pread(fd, buffer.data(), buffer.size(), offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return err("cannot read the update package: " + os_error_text(errno));
    }
    if (n == 0) return ok_status();
    consume(buffer.data(), static_cast<size_t>(n));
    offset += n;
  }
}

// A whole file mapped read-only. Its pages are the file's own page cache, read in as the
// verification touches them and given back when the mapping goes, never copies on the heap.
class MappedFile {
 public:
  static Result<MappedFile> of(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return err("cannot read the update package: " + os_error_text(errno));
    MappedFile mapped;
    mapped.size_ = static_cast<size_t>(info.st_size);
    // An empty file is not mapped, since mmap rejects a zero length; data() then points at kEmpty,
    // so the verifier still gets a valid pointer.
    if (mapped.size_ == 0) return mapped;
    // A read-only shared mapping reads the file's page cache directly; MADV_SEQUENTIAL asks for
    // read-ahead suited to the verifier's single pass.
    void* at = ::mmap(nullptr, mapped.size_, PROT_READ, MAP_SHARED, fd, 0);
    if (at == MAP_FAILED) return err("cannot read the update package: " + os_error_text(errno));
    mapped.data_ = static_cast<const unsigned char*>(at);
    ::madvise(at, mapped.size_, MADV_SEQUENTIAL);
    return mapped;
  }
  // The moved-from object is left with a null pointer, so only one destructor unmaps. Move
  // assignment is deleted, so a MappedFile can only be moved into a new object, such as the Result
  // returned by of.
  MappedFile(MappedFile&& other) noexcept : data_(std::exchange(other.data_, nullptr)), size_(other.size_) {}
  MappedFile& operator=(MappedFile&&) = delete;
  ~MappedFile() {
    if (data_) ::munmap(const_cast<unsigned char*>(data_), size_);
  }
  // Never null, also for an empty file.
  const unsigned char* data() const { return data_ ? data_ : &kEmpty; }
  size_t size() const { return size_; }

 private:
  MappedFile() = default;
  static constexpr unsigned char kEmpty = 0;
  const unsigned char* data_ = nullptr;
  size_t size_ = 0;
};

}  // namespace

std::optional<std::string> decode_base64(std::string_view text) {
  // Decoded bytes are never more than the Base64 characters, so text.size() bytes is enough; the
  // string is shrunk to out_len afterwards.
  std::string out(text.size(), '\0');
  size_t out_len = 0;
  const char* end = nullptr;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &out_len, &end, sodium_base64_VARIANT_ORIGINAL) != 0)
    return std::nullopt;
  // `end` marks where decoding stopped; any characters left after it, such as trailing spaces,
  // make the whole text invalid.
  if (end != text.data() + text.size()) return std::nullopt;
  out.resize(out_len);
  return out;
}

Result<MinisignPublicKey> parse_minisign_public_key(std::string_view text) {
  // The configured key is the Base64 of the whole two-line key file, whose second line is Base64
  // again.
  auto file = decode_base64(text);
  if (!file) return err("the update public key is not Base64 text");
  auto lines = lines_of(*file);
  if (lines.size() != 2 || !starts_with(lines[0], kUntrusted))
    return err("the update public key is not a two-line minisign key file");
  auto key = decode_base64(lines[1]);
  // 42 bytes are 2 for "Ed", 8 for the key id and 32 for the key; the substrings below take bytes
  // 2 to 9 and 10 to 41.
  if (!key || key->size() != 42 || key->compare(0, 2, "Ed") != 0)
    return err("the update public key does not hold an Ed25519 minisign key");
  MinisignPublicKey parsed;
  copy_into(parsed.key_id, std::string_view(*key).substr(2, 8));
  copy_into(parsed.key, std::string_view(*key).substr(10, 32));
  return parsed;
}

Result<MinisignSignature> parse_minisign_signature(std::string_view text) {
  auto lines = lines_of(text);
  // Exactly four lines are required: lines_of allows a line break after the global signature, but
  // an extra blank line is refused.
  if (lines.size() != 4 || !starts_with(lines[0], kUntrusted) || !starts_with(lines[2], kTrusted))
    return err("the update signature is not a four-line minisign signature file");
  auto signature = decode_base64(lines[1]);
  // 74 bytes are 2 for the algorithm tag, 8 for the key id and 64 for the signature.
  if (!signature || signature->size() != 74)
    return err("the update signature's signature line does not hold a minisign signature");
  MinisignSignature parsed;
  std::string_view algorithm = std::string_view(*signature).substr(0, 2);
  // The tag picks what was signed: "ED" means the file's BLAKE2b hash and "Ed" the file itself;
  // any other tag is refused.
  if (algorithm == "ED") {
    parsed.prehashed = true;
  } else if (algorithm != "Ed") {
    return err("the update signature uses an unknown algorithm");
  }
  copy_into(parsed.key_id, std::string_view(*signature).substr(2, 8));
  copy_into(parsed.signature, std::string_view(*signature).substr(10, 64));
  // The text after the prefix is kept unchanged, because the global signature covers exactly these
  // bytes.
  parsed.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  auto global = decode_base64(lines[3]);
  if (!global || global->size() != 64) return err("the update signature's global signature is not 64 bytes of Base64");
  copy_into(parsed.global_signature, *global);
  return parsed;
}

std::string key_id_text(const MinisignKeyId& id) {
  // minisign stores the id as a little-endian number and prints the number.
  std::string text;
  // Reversed, byte 7 comes first: an id holding 01 02 ... 08 in memory prints as
  // "0807060504030201".
  for (auto it = id.rbegin(); it != id.rend(); ++it) fmt::format_to(std::back_inserter(text), "{:02X}", *it);
  return text;
}

Status check_key_id(const MinisignPublicKey& key, const MinisignSignature& signature) {
  if (signature.key_id != key.key_id)
    return err("the update is signed with key " + key_id_text(signature.key_id) + ", not with the configured key " +
               key_id_text(key.key_id));
  return ok_status();
}

Status verify_minisign_file(const MinisignPublicKey& key, const MinisignSignature& signature, int fd) {
  // sodium_init may be called more than once; a negative result means the library cannot be used.
  if (sodium_init() < 0) return err("libsodium failed to initialise");
  // The key ids are compared before the file is read, so a wrong key fails without any reading.
  if (auto same_key = check_key_id(key, signature); !same_key) return same_key;
  int verified = -1;
  if (signature.prehashed) {
    crypto_generichash_state state;
    // Uses no key and the maximum output length of 64 bytes, the BLAKE2b-512 hash that an "ED"
    // signature covers.
    crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
    auto read =
        read_whole(fd, [&](const unsigned char* data, size_t n) { crypto_generichash_update(&state, data, n); });
    if (!read) return read;
    std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
    crypto_generichash_final(&state, hash.data(), hash.size());
    // The verified message is the 64-byte hash, not the file.
    verified = crypto_sign_verify_detached(signature.signature.data(), hash.data(), hash.size(), key.key.data());
  } else {
    // A legacy signature is over the file itself, and Ed25519 verification takes the whole message
    // at once: the file is mapped rather than read into memory.
    auto mapped = MappedFile::of(fd);
    if (!mapped) return mapped.take_error();
    verified = crypto_sign_verify_detached(signature.signature.data(), mapped->data(), mapped->size(), key.key.data());
  }
  if (verified != 0) return err("the update package's signature does not verify");

  // The global signature's message is the 64 signature bytes followed directly by the trusted
  // comment's bytes, with no separator between them.
  std::vector<unsigned char> signed_comment(signature.signature.begin(), signature.signature.end());
  signed_comment.insert(signed_comment.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (crypto_sign_verify_detached(signature.global_signature.data(), signed_comment.data(), signed_comment.size(),
                                  key.key.data()) != 0)
    return err("the update signature's trusted comment does not verify");
  return ok_status();
}

}  // namespace quarn
