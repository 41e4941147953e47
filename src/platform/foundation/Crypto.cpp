/*
 * Computes digests and HMACs through OpenSSL and encodes bytes as base64. A Digest owns one
 * running context: the constructor starts it, update feeds it, and finish closes a copy so that
 * feeding can go on. A failed digest or HMAC call throws std::runtime_error through fail.
 */
#include "platform/foundation/Crypto.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <stdexcept>

namespace platform {
namespace {

const EVP_MD* mdFor(Digest::Algorithm algorithm) {
  // The implicit fetch of EVP_sha256/EVP_md5 is cached by OpenSSL itself.
  return algorithm == Digest::Algorithm::sha256 ? EVP_sha256() : EVP_md5();
}

[[noreturn]] void fail(const char* what) { throw std::runtime_error(std::string("crypto: ") + what); }

}  // namespace

void Digest::Free::operator()(evp_md_ctx_st* ctx) const noexcept { EVP_MD_CTX_free(ctx); }

Digest::Digest(Algorithm algorithm) : ctx_(EVP_MD_CTX_new()) {
  if (!ctx_ || EVP_DigestInit_ex(ctx_.get(), mdFor(algorithm), nullptr) != 1) fail("digest init");
}

Digest::Digest(const Digest& other) : ctx_(EVP_MD_CTX_new()) {
  if (!ctx_ || EVP_MD_CTX_copy_ex(ctx_.get(), other.ctx_.get()) != 1) fail("digest copy");
}

Digest& Digest::operator=(const Digest& other) {
  if (this != &other) {
    // The copy comes first, so if it throws, this digest keeps its old state.
    Digest copy(other);
    *this = std::move(copy);
  }
  return *this;
}

Digest::~Digest() = default;

void Digest::update(const void* bytes, std::size_t count) {
  if (count == 0) return;
  if (EVP_DigestUpdate(ctx_.get(), bytes, count) != 1) fail("digest update");
}

std::size_t Digest::finish(std::uint8_t* out) const {
  // EVP_DigestFinal_ex ends the context it is given, hence the copy. The returned length is 32 for
  // SHA-256 and 16 for MD5.
  Digest copy(*this);
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(copy.ctx_.get(), out, &length) != 1) fail("digest final");
  return length;
}

std::string base64Encoded(const void* bytes, std::size_t count) {
  // Four characters for each started group of three bytes: 4 bytes need 4 * (6 / 3) + 1 = 9, and
  // the resize below drops the NUL to leave 8.
  std::string text(4 * ((count + 2) / 3) + 1, '\0');  // EVP_EncodeBlock writes a final NUL
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                                      static_cast<const unsigned char*>(bytes), static_cast<int>(count));
  text.resize(static_cast<std::size_t>(written));
  return text;
}

std::array<std::uint8_t, 32> hmacSha256(const void* key, std::size_t keyCount, const void* message,
                                        std::size_t messageCount) {
  std::array<std::uint8_t, 32> out{};
  unsigned int length = 0;
  static const unsigned char empty = 0;
  // With a zero count the address of a static byte stands in, so HMAC gets a valid pointer even if
  // the caller's is null.
  if (!HMAC(EVP_sha256(), keyCount ? key : &empty, static_cast<int>(keyCount),
            static_cast<const unsigned char*>(messageCount ? message : &empty), messageCount,
            out.data(), &length) ||
      length != out.size())
    fail("hmac");
  return out;
}

}  // namespace platform
