#pragma once
// What every fuzz target shares: reading the fuzzer's bytes a piece at a time,
// and a check that stops the run (so the fuzzer keeps the input) when a
// property of the code under test does not hold.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace fuzzing {

class FuzzInput {
 public:
  FuzzInput(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  // The next byte, or 0 once the input ran out.
  std::uint8_t byte() { return offset_ < size_ ? data_[offset_++] : 0; }
  // The next `count` bytes (fewer at the end), as text.
  std::string text(std::size_t count) {
    const std::size_t taken = count < size_ - offset_ ? count : size_ - offset_;
    std::string out(reinterpret_cast<const char*>(data_ + offset_), taken);
    offset_ += taken;
    return out;
  }
  // Text up to the next `separator` byte (dropped), or the rest.
  std::string textUntil(char separator) {
    std::string out;
    while (offset_ < size_) {
      const char c = static_cast<char>(data_[offset_++]);
      if (c == separator) break;
      out += c;
    }
    return out;
  }
  std::string rest() { return text(size_ - offset_); }
  bool empty() const { return offset_ >= size_; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t offset_ = 0;
};

// Stops the run when `holds` is false, naming the broken property.
inline void require(bool holds, const char* property) {
  if (holds) return;
  std::fprintf(stderr, "fuzz: property broken: %s\n", property);
  std::abort();
}

}  // namespace fuzzing
