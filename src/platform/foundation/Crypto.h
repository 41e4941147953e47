#pragma once
// RAII wrappers over OpenSSL 3 EVP: streaming SHA-256 and MD5, one-shot HMAC-SHA256.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

struct evp_md_ctx_st;

namespace platform {

class Digest {
 public:
  enum class Algorithm { sha256, md5 };
  explicit Digest(Algorithm algorithm);
  Digest(const Digest& other);             // copies the running state
  Digest& operator=(const Digest& other);
  Digest(Digest&&) noexcept = default;
  Digest& operator=(Digest&&) noexcept = default;
  ~Digest();

  void update(const void* bytes, std::size_t count);
  // Digest of all bytes fed so far; the running state is left untouched.
  std::size_t finish(std::uint8_t* out) const;  // out holds at least 32 bytes

 private:
  struct Free { void operator()(evp_md_ctx_st* ctx) const noexcept; };
  std::unique_ptr<evp_md_ctx_st, Free> ctx_;
};

// Standard base64 (RFC 4648, "+" and "/", padded with "=").
std::string base64Encoded(const void* bytes, std::size_t count);

std::array<std::uint8_t, 32> hmacSha256(const void* key, std::size_t keyCount,
                                        const void* message, std::size_t messageCount);

}  // namespace platform
