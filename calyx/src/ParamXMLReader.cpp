/*
 * Parses the buffer into a pugixml tree, then walks it in document order and hands the attributes
 * to a `ParamEntryBuilder` made on `param_`. The walk checks the structure: one root, known
 * elements, no stray text. Faults of the builder are caught and rethrown with the position of the
 * node at hand. The first fault ends the reading, so the caller gets a complete `Param` or none.
 */
#include "ParamXMLReader.h"

#include "ParamEntryBuilder.h"

#include <pugixml.hpp>

#include <cstring>
#include <utility>

namespace Calyx::Internal {

namespace {

bool isBlank(char c)
{
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

/// Reads one document from a pugixml tree; every fault is thrown as a `ParamXMLFault`.
class GeneralReader
{
public:
  explicit GeneralReader(std::string& buffer)
    : buffer_(buffer)
  {}

  Param read()
  {
    // The tree's strings point into `buffer_`, which must stay untouched while the document is in
    // use. `parse_fragment` lets top-level text and a missing root through to the checks below;
    // the fixed encoding avoids a conversion, so offsets count bytes of the buffer.
    pugi::xml_document document;
    const pugi::xml_parse_result result = document.load_buffer_inplace(
        buffer_.data(), buffer_.size(), pugi::parse_default | pugi::parse_fragment,
        pugi::encoding_utf8);
    if (!result) {
      fail(static_cast<std::size_t>(result.offset),
           String("malformed XML: ") + result.description());
    }
    pugi::xml_node root;
    for (const pugi::xml_node node : document.children()) {
      if (node.type() != pugi::node_element) {
        if (node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata) {
          fail(node, "text outside the <parameters> element");
        }
        continue;
      }
      if (root) fail(node, "a second top-level element <" + String(node.name()) + ">");
      root = node;
    }
    if (!root) fail(buffer_.size(), "no <parameters> element");
    if (std::strcmp(root.name(), PARAM_FILE_ROOT) != 0) {
      fail(root, "the top-level element is <" + String(root.name()) + ">, not <parameters>");
    }
    // `attributesOf` throws a `ParamXMLFault`, which `build` does not catch, so it keeps its own
    // position.
    build(root, [&] { ParamEntryBuilder::checkRoot(attributesOf(root, ROOT_ATTRIBUTES)); });
    readSection(root, String());
    return std::move(param_);
  }

private:
  std::string& buffer_;
  Param param_;
  // Declared after `param_`, which must exist when the builder is made from it.
  ParamEntryBuilder builder_{param_};

  [[noreturn]] static void fail(std::size_t offset, const String& message)
  {
    throw ParamXMLFault{offset, 0, message};
  }
  [[noreturn]] static void fail(const pugi::xml_node node, const String& message)
  {
    const std::ptrdiff_t offset = node.offset_debug();
    std::size_t extra_lines = 0;
    // Text starts where its leading white space starts; count the line breaks in it.
    if (node.type() == pugi::node_pcdata) {
      // A value of "\n\n  x" adds 2. The parser has already turned "\r\n" into "\n", so such a
      // pair counts once.
      for (const char* c = node.value(); isBlank(*c); ++c) extra_lines += *c == '\n' ? 1 : 0;
    }
    // A negative offset means that pugixml has none to give; the fault is then placed at the start
    // of the text.
    throw ParamXMLFault{offset < 0 ? 0 : static_cast<std::size_t>(offset), extra_lines, message};
  }

  /// Runs a step of the builder for `node`, reporting its fault at the node.
  template <typename Step>
  static void build(const pugi::xml_node node, Step step)
  {
    try {
      step();
    } catch (const ParamEntryFault& fault) {
      fail(node, fault.message);
    }
  }

  /// The attributes of `node`; each must be one of `allowed` (a later one of
  /// the same name replaces an earlier one).
  static ParamAttributes attributesOf(const pugi::xml_node node, unsigned allowed)
  {
    ParamAttributes attributes;
    for (const pugi::xml_attribute attribute : node.attributes()) {
      const ParamAttribute id = paramAttributeNamed(attribute.name());
      if (id == kUnknownAttribute || (allowed & attributeBit(id)) == 0) {
        fail(node, unknownAttributeMessage(node.name(), attribute.name()));
      }
      attributes.set(id, attribute.value());
    }
    return attributes;
  }

  /// Text children must be white space; comments and processing instructions are skipped.
  static void refuseText(const pugi::xml_node node, const pugi::xml_node parent)
  {
    // The parser drops text nodes of white space alone by default, so one that arrives here holds
    // something else. A CDATA section is refused whatever it holds.
    if (node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata) {
      String text(node.value());
      text.trim();
      // 61 characters become 57 plus the dots, 60 in all; exactly 60 stay whole.
      if (text.size() > 60) text = String(text.substr(0, 57)) + "...";
      fail(node, "unexpected text " + String::quoted(text) + " in <" + String(parent.name()) + ">");
    }
  }

  void readSection(const pugi::xml_node section, const String& path)
  {
    for (const pugi::xml_node child : section.children()) {
      if (child.type() != pugi::node_element) {
        refuseText(child, section);
        continue;
      }
      if (std::strcmp(child.name(), "entry") == 0) {
        readEntry(child, path);
      } else if (std::strcmp(child.name(), "section") == 0) {
        const ParamAttributes attributes = attributesOf(child, SECTION_ATTRIBUTES);
        // The key from `addSection` is the path for everything inside, so the section is added
        // before its content is read.
        String key;
        build(child, [&] { key = builder_.addSection(path, attributes); });
        readSection(child, key);
      } else {
        fail(child,
             "unknown element <" + String(child.name()) + "> in <" + String(section.name()) + ">");
      }
    }
  }

  void readEntry(const pugi::xml_node node, const String& path)
  {
    const ParamAttributes attributes = attributesOf(node, ENTRY_ATTRIBUTES);
    build(node, [&] { builder_.beginEntry(path, attributes); });
    for (const pugi::xml_node child : node.children()) {
      if (child.type() != pugi::node_element) {
        refuseText(child, node);
        continue;
      }
      // Content is checked before the child's own attributes: a nested element is reported even if
      // the child also has an unknown attribute.
      for (const pugi::xml_node grandchild : child.children()) {
        if (grandchild.type() == pugi::node_element) {
          fail(grandchild, "unknown element <" + String(grandchild.name()) + "> in <" +
                               String(child.name()) + ">");
        }
        refuseText(grandchild, child);
      }
      const ParamAttributes child_attributes = attributesOf(child, ENTRY_CHILD_ATTRIBUTES);
      build(child, [&] { builder_.addEntryChild(child.name(), child_attributes); });
    }
    // Comes after the last child; a fault found only now is reported at the entry itself.
    build(node, [&] { builder_.finishEntry(); });
  }
};

} // namespace

Param readParamXML(std::string& buffer)
{
  return GeneralReader(buffer).read();
}

} // namespace Calyx::Internal
