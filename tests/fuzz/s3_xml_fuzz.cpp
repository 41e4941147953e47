// The object store's XML answers and the header values that come with them:
// the element tree, entity tags and HTTP dates. Any bytes give a tree or
// nothing, within the reader's limits, and never crash.
#include <cstddef>
#include <cstdint>
#include <functional>

#include "VabeKit/client/DriveS3XML.h"
#include "fuzz/FuzzInput.h"

using namespace VabeKit;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto root = XMLNode::parse(bytes);
  if (root) {
    std::size_t elements = 0, depth = 0;
    std::function<void(const XMLNode&, std::size_t)> walk = [&](const XMLNode& node, std::size_t level) {
      ++elements;
      depth = level > depth ? level : depth;
      fuzzing::require(!node.name.empty(), "every element has a name");
      for (const auto& child : node.children) {
        fuzzing::require(node.child(child.name) != nullptr, "a child is found by its name");
        walk(child, level + 1);
      }
      (void)unquoteEtag(node.text);
      (void)S3Time::parseHTTP(node.text);
    };
    walk(*root, 1);
    fuzzing::require(elements <= XMLNode::maxElements, "the element limit holds");
    fuzzing::require(depth <= XMLNode::maxDepth, "the depth limit holds");
  }
  (void)unquoteEtag(bytes);
  (void)S3Time::parseHTTP(bytes);
  return 0;
}
