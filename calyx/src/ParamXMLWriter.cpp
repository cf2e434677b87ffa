/*
 * Turns a parameter tree into indented XML text. `writeParamXML` builds a pugixml document in
 * memory while `param.visit` walks the tree and calls back on entering a section, on an entry and
 * on leaving a section. A stack of open nodes, shared by the three callbacks, tells where the next
 * element goes. Descriptions, string values, tags and valid strings are checked for NUL bytes
 * before they are stored; the first bad one throws, and the document is dropped with no text
 * returned.
 */
#include "ParamXMLWriter.h"

#include "ParamEntryBuilder.h"

#include <calyx/Exception.h>

#include <pugixml.hpp>

#include <vector>

namespace Calyx::Internal {

namespace {

using Type = DataValue::Type;

/// Collects the written text.
class StringWriter : public pugi::xml_writer
{
public:
  explicit StringWriter(std::string& out)
    : out_(out)
  {}
  // Appends, because pugixml may hand over a long document in several chunks.
  void write(const void* data, std::size_t size) override
  {
    out_.append(static_cast<const char*>(data), size);
  }

private:
  // Not owned: the string must outlive the writer.
  std::string& out_;
};

/// `what` names the text, e.g. "the description of parameter \"a:b\"".
void refuseNul(const String& text, const String& what)
{
  // Values reach pugixml as C strings, which end at the first NUL: "ab\0cd" would be stored as
  // "ab" without an error.
  if (text.find('\0') != String::npos) {
    throw Exception::InvalidValue(
        CALYX_HERE, "cannot store " + what +
                        ": it holds a NUL byte, which the parameter file format cannot carry");
  }
}

void setAttribute(pugi::xml_node node, const char* name, const String& value)
{
  node.append_attribute(name).set_value(value.c_str());
}

void appendText(pugi::xml_node node, const char* element, const String& value)
{
  node.append_child(element).append_attribute("value").set_value(value.c_str());
}

void writeEntry(pugi::xml_node parent, const Param::ParamEntry& entry)
{
  const String subject = "parameter " + String::quoted(entry.key);
  refuseNul(entry.description, "the description of " + subject);
  pugi::xml_node node = parent.append_child("entry");
  setAttribute(node, "name", entry.name());
  const Type type = entry.value.valueType();
  setAttribute(node, "type", DataValue::typeName(type));
  // Only single values become a "value" attribute here; lists fall to the default and are written
  // as "item" children by the second switch, after the tags and valid strings.
  switch (type) {
  case Type::Int:
    setAttribute(node, "value", String(static_cast<long long>(entry.value.toInt())));
    break;
  // `String(double)` gives the shortest text that reads back as the same double, so no digits are
  // lost.
  case Type::Double: setAttribute(node, "value", String(entry.value.toDouble())); break;
  case Type::String:
    refuseNul(entry.value.toString(), "the value of " + subject);
    setAttribute(node, "value", entry.value.toString());
    break;
  default: break;
  }
  // Integer and floating-point bounds share the attribute names "min" and "max"; the "type"
  // attribute tells them apart. An unset bound leaves no attribute.
  if (entry.min_int) setAttribute(node, "min", String(static_cast<long long>(*entry.min_int)));
  if (entry.max_int) setAttribute(node, "max", String(static_cast<long long>(*entry.max_int)));
  if (entry.min_float) setAttribute(node, "min", String(*entry.min_float));
  if (entry.max_float) setAttribute(node, "max", String(*entry.max_float));
  if (!entry.description.empty()) setAttribute(node, "description", entry.description);
  for (const String& tag : entry.tags) {
    refuseNul(tag, "a tag of " + subject);
    appendText(node, "tag", tag);
  }
  for (const String& valid : entry.valid_strings) {
    refuseNul(valid, "a valid string of " + subject);
    appendText(node, "valid", valid);
  }
  switch (type) {
  case Type::IntList:
    for (const std::int64_t v : entry.value.toIntList())
      appendText(node, "item", String(static_cast<long long>(v)));
    break;
  case Type::DoubleList:
    for (const double v : entry.value.toDoubleList()) appendText(node, "item", String(v));
    break;
  case Type::StringList:
    for (const String& v : entry.value.toStringList()) {
      refuseNul(v, "an element of " + subject);
      appendText(node, "item", v);
    }
    break;
  default: break;
  }
}

} // namespace

std::string writeParamXML(const Param& param)
{
  pugi::xml_document document;
  pugi::xml_node declaration = document.append_child(pugi::node_declaration);
  declaration.append_attribute("version").set_value("1.0");
  declaration.append_attribute("encoding").set_value("UTF-8");
  pugi::xml_node root = document.append_child(PARAM_FILE_ROOT);
  root.append_attribute("version").set_value(PARAM_FILE_VERSION);

  // The last node is the innermost open section. The root stays at the bottom, so entries outside
  // sections land directly in it.
  std::vector<pugi::xml_node> open{root};
  param.visit(
      [&open](const String& path, const String& description) {
        refuseNul(description, "the description of section " + String::quoted(path));
        pugi::xml_node section = open.back().append_child("section");
        // The nesting already gives the parents, so only the last part of the path is stored:
        // "a:b:c" becomes "c".
        const auto colon = path.rfind(':');
        setAttribute(section, "name",
                     colon == String::npos ? path : String(path.substr(colon + 1)));
        if (!description.empty()) setAttribute(section, "description", description);
        open.push_back(section);
      },
      [&open](const Param::ParamEntry& entry) { writeEntry(open.back(), entry); },
      [&open](const String&) { open.pop_back(); });

  std::string text;
  StringWriter writer(text);
  // The flag suppresses just the declaration pugixml would add by default; the node appended above
  // is still written.
  document.save(writer, "  ", pugi::format_indent | pugi::format_no_declaration,
                pugi::encoding_utf8);
  return text;
}

} // namespace Calyx::Internal
