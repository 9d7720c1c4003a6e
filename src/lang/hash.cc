/*
 * Computes SHA-256 and MD5 digests and random version-4 UUIDs through OpenSSL's EVP interface. The
 * one-shot functions and the streaming Sha256 class share three helpers: started creates and
 * initialises a context, feed passes data in slices and polls for an interrupt before each one,
 * and finished_hex finalises the context into lower-case hex. Every OpenSSL failure becomes a
 * RuntimeError. Sha256 holds its context as an untyped pointer, which it frees in its destructor.
 */
#include "lang/hash.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <memory>
#include <utility>

#include "host/interrupt.h"
#include "lang/errors.h"

namespace kestrun::lang {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// Each byte becomes two digits, high nibble first, so 0xa5 gives "a5" and the output is twice the
// input length.
std::string hex(const unsigned char* bytes, size_t size) {
  std::string out;
  out.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    out += kHexDigits[bytes[i] >> 4];
    out += kHexDigits[bytes[i] & 0x0F];
  }
  return out;
}

[[noreturn]] void digest_failed() {
  throw PyError(PyErrorKind::RuntimeError, "OpenSSL digest failed");
}

// On an init failure the context is freed here, since the caller never receives it.
EVP_MD_CTX* started(const EVP_MD* algorithm) {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  if (context == nullptr) digest_failed();
  if (EVP_DigestInit_ex(context, algorithm, nullptr) != 1) {
    EVP_MD_CTX_free(context);
    digest_failed();
  }
  return context;
}

// A megabyte hashes in about a millisecond: large inputs are fed in such slices so that Ctrl-C
// ends the hashing.
constexpr size_t kFeedSlice = size_t{1} << 20;

// The do-while polls and updates once even for empty data. A 2.5 MiB input goes in as slices of 1,
// 1 and 0.5 MiB, with a poll before each.
void feed(EVP_MD_CTX* context, std::string_view data) {
  do {
    host::poll_interrupt();
    const std::string_view slice = data.substr(0, kFeedSlice);
    if (EVP_DigestUpdate(context, slice.data(), slice.size()) != 1) digest_failed();
    data.remove_prefix(slice.size());
  } while (!data.empty());
}

std::string finished_hex(EVP_MD_CTX* context) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest;
  unsigned int size = 0;
  // OpenSSL sets `size` to the digest length: 32 bytes (64 digits) for SHA-256, 16 bytes (32
  // digits) for MD5.
  if (EVP_DigestFinal_ex(context, digest.data(), &size) != 1) digest_failed();
  return hex(digest.data(), size);
}

std::string digest_hex(const EVP_MD* algorithm, std::string_view data) {
  // The unique_ptr frees the context on every path out, including a digest failure or an exception
  // during feeding.
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(started(algorithm),
                                                                  &EVP_MD_CTX_free);
  feed(context.get(), data);
  return finished_hex(context.get());
}

}  // namespace

std::string sha256_hex(std::string_view data) { return digest_hex(EVP_sha256(), data); }

std::string md5_hex(std::string_view data) { return digest_hex(EVP_md5(), data); }

Sha256::Sha256() : context_(started(EVP_sha256())) {}

Sha256::~Sha256() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(context_)); }

// A constructor that throws gets no destructor call, so the fresh context is freed here before the
// error is raised.
Sha256::Sha256(const Sha256& other) : context_(EVP_MD_CTX_new()) {
  EVP_MD_CTX* context = static_cast<EVP_MD_CTX*>(context_);
  if (context == nullptr) digest_failed();
  if (EVP_MD_CTX_copy_ex(context, static_cast<const EVP_MD_CTX*>(other.context_)) != 1) {
    EVP_MD_CTX_free(context);
    digest_failed();
  }
}

// The swap hands this object's old context to `other`, whose destructor frees it.
Sha256& Sha256::operator=(Sha256&& other) noexcept {
  std::swap(context_, other.context_);
  return *this;
}

void Sha256::update(std::string_view data) { feed(static_cast<EVP_MD_CTX*>(context_), data); }

std::string Sha256::hex_digest() { return finished_hex(static_cast<EVP_MD_CTX*>(context_)); }

std::string uuid4() {
  std::array<unsigned char, 16> bytes;
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    throw PyError(PyErrorKind::RuntimeError, "OpenSSL random generator failed");
  }
  // The high nibble of byte 6 becomes 4, and the top two bits of byte 8 become 10.
  bytes[6] = (bytes[6] & 0x0F) | 0x40;  // version 4
  bytes[8] = (bytes[8] & 0x3F) | 0x80;  // RFC 4122 variant
  // The 32 digits are split 8-4-4-4-12.
  const std::string digits = hex(bytes.data(), bytes.size());
  return digits.substr(0, 8) + "-" + digits.substr(8, 4) + "-" + digits.substr(12, 4) + "-" +
         digits.substr(16, 4) + "-" + digits.substr(20);
}

}  // namespace kestrun::lang
