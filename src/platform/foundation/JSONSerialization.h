#pragma once
// Reading and writing JSON with one nesting limit for the whole system.
//
// nlohmann's parser builds a value of any depth without recursing, and its
// destructor frees one without recursing either; but copying, comparing and
// printing a value recurse once per level. A few hundred kilobytes of brackets
// from a file, an answer or a socket line would exhaust the stack. So no value
// nested deeper than the limit is ever built from outside bytes, and nothing is
// written that its reader would refuse.
#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

namespace platform::JSONSerialization {

// Arrays and objects nested more deeply than this, one inside another, are refused.
inline constexpr std::size_t maxDepth = 512;

// Why some bytes are not one JSON value that may be read.
struct ReadFailure {
  enum class Kind {
    invalid,         // not JSON
    endsEarly,       // JSON that stops before it is complete
    numberTooLarge,  // a number beyond the range of a double
    tooDeep,         // nested more than maxDepth levels deep
  };
  Kind kind;
  // The byte (counted from 1) at which reading stopped, one past the end when the
  // input ran out; 0 for tooDeep.
  std::size_t position;
};

// The one JSON value that the whole of `text` holds, or why there is none.
// Reading stops at the first level past the limit, before any of it is built.
// Throws only std::bad_alloc.
std::variant<nlohmann::json, ReadFailure> read(std::string_view text);

// Why `value` cannot be written: none (empty) when it can. A value can be written
// when it is nested at most maxDepth deep and every number in it is finite (the
// writer would print infinity and NaN as null). Text that is not UTF-8 is found
// by the writer itself. Looks at every value without recursing.
std::string unwritableReason(const nlohmann::json& value);

// A value that cannot be written as JSON.
class WriteError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// `value` as JSON text: compact for `indent` < 0, else pretty-printed with that
// many spaces a level. Object keys come out sorted. Throws WriteError for a value
// that unwritableReason refuses or that holds text that is not UTF-8, before
// anything is written anywhere.
std::string data(const nlohmann::json& value, int indent = -1);

}  // namespace platform::JSONSerialization
