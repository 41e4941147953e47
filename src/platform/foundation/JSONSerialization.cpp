/*
 * Turns text into a JSON value and back, with the same maxDepth applied both ways. Reading is
 * driven by the library's parser, which reports each event to DepthLimitedBuilder; that counts
 * levels, passes accepted events on to the tree builder and records why a read stopped. Writing
 * first walks the value with unwritableReason and only then lets the library print it.
 */
#include "platform/foundation/JSONSerialization.h"

#include <cmath>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace platform::JSONSerialization {
namespace {

using json = nlohmann::json;

// The library's own tree builder, with a gate in front that counts the levels
// opened and stops the parser at the first one past the limit.
class DepthLimitedBuilder {
 public:
  using number_integer_t = json::number_integer_t;
  using number_unsigned_t = json::number_unsigned_t;
  using number_float_t = json::number_float_t;
  using string_t = json::string_t;
  using binary_t = json::binary_t;

  DepthLimitedBuilder(json& result, std::size_t length) : builder_(result, /*allow_exceptions=*/false), length_(length) {}

  bool null() { return builder_.null(); }
  bool boolean(bool value) { return builder_.boolean(value); }
  bool number_integer(number_integer_t value) { return builder_.number_integer(value); }
  bool number_unsigned(number_unsigned_t value) { return builder_.number_unsigned(value); }
  bool number_float(number_float_t value, const string_t& text) { return builder_.number_float(value, text); }
  bool string(string_t& value) { return builder_.string(value); }
  bool binary(binary_t& value) { return builder_.binary(value); }
  bool key(string_t& value) { return builder_.key(value); }

  // open must come first: when it returns false the builder is not called, so the refused level is
  // not built.
  bool start_object(std::size_t elements) { return open() && builder_.start_object(elements); }
  bool start_array(std::size_t elements) { return open() && builder_.start_array(elements); }
  // Closing a level frees it for the next sibling: "[[],[]]" reaches depth 2, not 3.
  bool end_object() {
    --depth_;
    return builder_.end_object();
  }
  bool end_array() {
    --depth_;
    return builder_.end_array();
  }

  template <class Exception>
  bool parse_error(std::size_t position, const std::string&, const Exception&) {
    ReadFailure::Kind kind = ReadFailure::Kind::invalid;
    if constexpr (std::is_base_of_v<json::out_of_range, Exception>) kind = ReadFailure::Kind::numberTooLarge;
    else if (position > length_) kind = ReadFailure::Kind::endsEarly;
    failure_ = ReadFailure{kind, position};
    return false;
  }

  const std::optional<ReadFailure>& failure() const { return failure_; }

 private:
  bool open() {
    if (++depth_ <= maxDepth) return true;
    failure_ = ReadFailure{ReadFailure::Kind::tooDeep, 0};
    // Returning false stops the parser without a call to parse_error, so the tooDeep failure set
    // here is not overwritten.
    return false;
  }

  nlohmann::detail::json_sax_dom_parser<json> builder_;
  std::size_t length_;
  std::size_t depth_ = 0;
  std::optional<ReadFailure> failure_;
};

}  // namespace

std::variant<json, ReadFailure> read(std::string_view text) {
  json result;
  DepthLimitedBuilder builder(result, text.size());
  const bool whole = json::sax_parse(text.begin(), text.end(), &builder, json::input_format_t::json, /*strict=*/true);
  // The recorded failure is checked before the result, which may be half built at this point and
  // is dropped.
  if (builder.failure()) return *builder.failure();
  if (!whole) return ReadFailure{ReadFailure::Kind::invalid, 0};
  return result;
}

std::string unwritableReason(const json& value) {
  // Each pending value with the number of arrays and objects around it.
  std::vector<std::pair<const json*, std::size_t>> pending{{&value, 0}};
  while (!pending.empty()) {
    // A copy of the pair, not a reference, because pop_back and emplace_back below would leave a
    // reference dangling.
    const auto [current, around] = pending.back();
    pending.pop_back();
    if (current->is_number_float() && !std::isfinite(current->get<double>()))
      return "a number in it is not finite";
    if (!current->is_structured()) continue;
    // The array or object itself counts as a level, even when empty: with 511 around it, it is the
    // 512th and passes; with 512 around it, it is refused.
    if (around + 1 > maxDepth) return "it is nested more than " + std::to_string(maxDepth) + " levels deep";
    for (const json& element : *current) pending.emplace_back(&element, around + 1);
  }
  return {};
}

std::string data(const json& value, int indent) {
  // This check must precede dump, which recurses once per level; the depth limit bounds that
  // recursion.
  if (const std::string reason = unwritableReason(value); !reason.empty())
    throw WriteError("the JSON cannot be written: " + reason);
  try {
    return value.dump(indent);
  } catch (const json::type_error&) {
    // The library's text quotes the bytes, which may be part of a secret.
    throw WriteError("the JSON cannot be written: a text in it is not UTF-8");
  }
}

}  // namespace platform::JSONSerialization
