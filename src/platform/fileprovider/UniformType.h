#pragma once
// Uniform type identifiers: what kind of thing a file is, found from its file
// name extension or its MIME type, with conformance between kinds (a PNG is an
// image is data is an item).
//
// The platform knows every registered type and makes up a dynamic type for an
// unknown extension. This stand-in knows a compact table of the common types
// and gives none for anything else, so callers fall back to the generic data
// type themselves.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

class UniformType {
 public:
  // The generic kinds the table builds on.
  static const UniformType& item();       // anything at all
  static const UniformType& data();       // a byte stream: every regular file
  static const UniformType& content();    // something a person reads, views or hears
  static const UniformType& directory();  // anything with children
  static const UniformType& folder();     // a directory shown as one, to be opened
  static const UniformType& package();    // a directory shown as one file
  static const UniformType& text();
  static const UniformType& plainText();

  // The known type with that extension ("txt", any case, without the dot) that
  // conforms to `conformingTo`; none when the table has no such type.
  static std::optional<UniformType> withFilenameExtension(std::string_view extension,
                                                          const UniformType& conformingTo = data());
  // The known type with that MIME type (any case; parameters after ";" are
  // ignored) that conforms to `conformingTo`; none when the table has none.
  static std::optional<UniformType> withMIMEType(std::string_view mimeType, const UniformType& conformingTo = data());
  // The known type with that identifier ("public.png"); none when unknown.
  static std::optional<UniformType> withIdentifier(std::string_view identifier);

  const std::string& identifier() const;
  // True for the type itself and every type it conforms to, directly or through others.
  bool conformsTo(const UniformType& other) const;
  std::optional<std::string> preferredMIMEType() const;
  std::optional<std::string> preferredFilenameExtension() const;

  bool operator==(const UniformType& other) const { return row_ == other.row_; }

 private:
  explicit UniformType(std::size_t row) : row_(row) {}
  static UniformType known(std::string_view identifier);  // a row the table is sure to hold
  std::size_t row_;
};

}  // namespace platform
