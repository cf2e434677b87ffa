#include <calyx/ParamXMLFile.h>

#include <calyx/Exception.h>

#include <pugixml.hpp>

#include <charconv>
#include <cstring>
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

namespace Calyx {

ParamXMLFile::~ParamXMLFile() = default;

namespace {

constexpr const char* ROOT = "parameters";
constexpr const char* FORMAT_VERSION = "1";

using Type = DataValue::Type;

String quoted(std::string_view text)
{
  String result("\"");
  result.append(text);
  result += '"';
  return result;
}

/// The type named in a file, or Empty for an unknown name.
Type typeFromName(std::string_view name)
{
  for (const Type type :
       {Type::Int, Type::Double, Type::String, Type::IntList, Type::DoubleList, Type::StringList}) {
    if (name == DataValue::typeName(type)) return type;
  }
  return Type::Empty;
}

bool isList(Type type)
{
  return type == Type::IntList || type == Type::DoubleList || type == Type::StringList;
}

bool isBlank(char c)
{
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

/// A whole 64-bit integer with optional blanks around it and an optional sign.
bool parseInt(std::string_view text, std::int64_t& value)
{
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return false;
  const char* last = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), last, value);
  return error == std::errc() && stop == last;
}

/// A fault the reader found: where (a byte offset into the text, plus the line
/// breaks in the leading white space of a text node) and what.
struct Failure
{
  std::size_t offset;
  std::size_t extra_lines;
  String message;
};

/// Reads one document, parsing `buffer` in place; every fault is thrown as a `Failure`.
class Reader
{
public:
  explicit Reader(std::string& buffer)
    : buffer_(buffer)
  {}

  Param read()
  {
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
    if (std::strcmp(root.name(), ROOT) != 0) {
      fail(root, "the top-level element is <" + String(root.name()) + ">, not <parameters>");
    }
    for (const pugi::xml_attribute attribute : root.attributes()) {
      if (std::strcmp(attribute.name(), "version") != 0) unknownAttribute(root, attribute);
    }
    const pugi::xml_attribute version = root.attribute("version");
    if (!version) fail(root, "<parameters> without a version attribute");
    if (std::strcmp(version.value(), FORMAT_VERSION) != 0) {
      fail(root, "unsupported format version " + quoted(version.value()) +
                     " (this library reads version " + FORMAT_VERSION + ")");
    }
    readSection(root, String());
    return std::move(param_);
  }

private:
  std::string& buffer_;
  Param param_;

  [[noreturn]] static void fail(std::size_t offset, const String& message)
  {
    throw Failure{offset, 0, message};
  }
  [[noreturn]] static void fail(const pugi::xml_node node, const String& message)
  {
    const std::ptrdiff_t offset = node.offset_debug();
    std::size_t extra_lines = 0;
    // Text starts where its leading white space starts; count the line breaks in it.
    if (node.type() == pugi::node_pcdata) {
      for (const char* c = node.value(); isBlank(*c); ++c) extra_lines += *c == '\n' ? 1 : 0;
    }
    throw Failure{offset < 0 ? 0 : static_cast<std::size_t>(offset), extra_lines, message};
  }
  [[noreturn]] static void unknownAttribute(const pugi::xml_node node,
                                            const pugi::xml_attribute attribute)
  {
    fail(node,
         "unknown attribute " + String(attribute.name()) + " of <" + String(node.name()) + ">");
  }

  /// Text children must be white space; comments and processing instructions are skipped.
  void refuseText(const pugi::xml_node node, const pugi::xml_node parent) const
  {
    if (node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata) {
      String text(node.value());
      text.trim();
      if (text.size() > 60) text = String(text.substr(0, 57)) + "...";
      fail(node, "unexpected text " + quoted(text) + " in <" + String(parent.name()) + ">");
    }
  }

  /// The full key of a section or entry named `name` (null when the attribute is missing).
  String keyOf(const pugi::xml_node node, const char* name, const String& section,
               bool check_duplicate) const
  {
    if (name == nullptr) fail(node, "<" + String(node.name()) + "> without a name attribute");
    const std::string_view text = name;
    if (text.empty()) fail(node, "<" + String(node.name()) + "> with an empty name");
    if (text.find(':') != std::string_view::npos) {
      fail(node, "the name " + quoted(text) + " contains ':', which separates sections");
    }
    String key;
    key.reserve(section.size() + 1 + text.size());
    key += section;
    if (!key.empty()) key += ':';
    key.append(text);
    if (check_duplicate && (param_.exists(key) || param_.hasSection(key)))
      fail(node, "duplicate name " + quoted(key));
    return key;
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
        const char* name = nullptr;
        const char* description = "";
        for (const pugi::xml_attribute attribute : child.attributes()) {
          if (std::strcmp(attribute.name(), "name") == 0) {
            name = attribute.value();
          } else if (std::strcmp(attribute.name(), "description") == 0) {
            description = attribute.value();
          } else {
            unknownAttribute(child, attribute);
          }
        }
        const String key = keyOf(child, name, path, true);
        param_.setSectionDescription(key, String(description));
        readSection(child, key);
      } else {
        fail(child,
             "unknown element <" + String(child.name()) + "> in <" + String(section.name()) + ">");
      }
    }
  }

  std::int64_t toInt(const pugi::xml_node node, const String& key, std::string_view text) const
  {
    std::int64_t value = 0;
    if (!parseInt(text, value)) {
      fail(node,
           "parameter " + quoted(key) + ": value " + quoted(text) + " is not an integer (64-bit)");
    }
    return value;
  }

  double toDouble(const pugi::xml_node node, const String& key, std::string_view text) const
  {
    double value = 0;
    if (!String::tryToDouble(text, value)) {
      fail(node, "parameter " + quoted(key) + ": value " + quoted(text) +
                     " is not a floating-point number");
    }
    return value;
  }

  void readEntry(const pugi::xml_node node, const String& section)
  {
    const char* name = nullptr;
    pugi::xml_attribute type_attribute;
    pugi::xml_attribute value;
    pugi::xml_attribute min;
    pugi::xml_attribute max;
    Param::ParamEntry entry;
    for (const pugi::xml_attribute attribute : node.attributes()) {
      const char* n = attribute.name();
      // The first letter picks the one name to compare with.
      if (n[0] == 'n' && std::strcmp(n, "name") == 0) {
        name = attribute.value();
      } else if (n[0] == 't' && std::strcmp(n, "type") == 0) {
        type_attribute = attribute;
      } else if (n[0] == 'v' && std::strcmp(n, "value") == 0) {
        value = attribute;
      } else if (n[0] == 'd' && std::strcmp(n, "description") == 0) {
        entry.description = attribute.value();
      } else if (n[0] == 'm' && std::strcmp(n, "min") == 0) {
        min = attribute;
      } else if (n[0] == 'm' && std::strcmp(n, "max") == 0) {
        max = attribute;
      } else {
        unknownAttribute(node, attribute);
      }
    }
    entry.key = keyOf(node, name, section, false); // addEntry refuses a duplicate
    const String& key = entry.key;
    if (!type_attribute) fail(node, "parameter " + quoted(key) + " without a type attribute");
    const Type type = typeFromName(type_attribute.value());
    if (type == Type::Empty) {
      fail(node, "parameter " + quoted(key) + ": unknown type " + quoted(type_attribute.value()) +
                     " (known: int, double, string, int list, double list, string list)");
    }
    DataValue::IntList ints;
    DataValue::DoubleList doubles;
    DataValue::StringList strings;
    if (isList(type)) {
      if (value)
        fail(node,
             "parameter " + quoted(key) + ": a list takes <item> elements, not a value attribute");
    } else {
      if (!value) fail(node, "parameter " + quoted(key) + " without a value attribute");
      if (type == Type::Int)
        entry.value = DataValue(static_cast<long long>(toInt(node, key, value.value())));
      if (type == Type::Double) entry.value = DataValue(toDouble(node, key, value.value()));
      if (type == Type::String) entry.value = DataValue(String(value.value()));
    }
    if (min) readBound(node, key, type, true, min.value(), entry);
    if (max) readBound(node, key, type, false, max.value(), entry);

    // Count first, so that each list is allocated once.
    std::size_t items = 0;
    std::size_t tags = 0;
    std::size_t valid = 0;
    for (const pugi::xml_node child : node.children()) {
      const char* element = child.name();
      if (element[0] == 'i') ++items;
      if (element[0] == 't') ++tags;
      if (element[0] == 'v') ++valid;
    }
    if (type == Type::IntList) ints.reserve(items);
    if (type == Type::DoubleList) doubles.reserve(items);
    if (type == Type::StringList) strings.reserve(items);
    entry.tags.reserve(tags);
    entry.valid_strings.reserve(valid);

    for (const pugi::xml_node child : node.children()) {
      if (child.type() != pugi::node_element) {
        refuseText(child, node);
        continue;
      }
      const std::string_view element = child.name();
      if (child.first_child()) {
        for (const pugi::xml_node grandchild : child.children()) {
          if (grandchild.type() == pugi::node_element) {
            fail(grandchild, "unknown element <" + String(grandchild.name()) + "> in <" +
                                 String(element) + ">");
          }
          refuseText(grandchild, child);
        }
      }
      pugi::xml_attribute item_value;
      for (const pugi::xml_attribute attribute : child.attributes()) {
        if (std::strcmp(attribute.name(), "value") != 0) unknownAttribute(child, attribute);
        item_value = attribute;
      }
      if (!item_value)
        fail(child,
             "parameter " + quoted(key) + ": <" + String(element) + "> without a value attribute");
      if (element == "item") {
        if (!isList(type))
          fail(child, "parameter " + quoted(key) + ": <item> in an entry of type " +
                          DataValue::typeName(type));
        if (type == Type::IntList) ints.push_back(toInt(child, key, item_value.value()));
        if (type == Type::DoubleList) doubles.push_back(toDouble(child, key, item_value.value()));
        if (type == Type::StringList) strings.emplace_back(item_value.value());
      } else if (element == "tag") {
        entry.tags.emplace_back(item_value.value());
      } else if (element == "valid") {
        entry.valid_strings.emplace_back(item_value.value());
      } else {
        fail(child, "unknown element <" + String(element) + "> in <entry>");
      }
    }

    if (type == Type::IntList) entry.value = DataValue(std::move(ints));
    if (type == Type::DoubleList) entry.value = DataValue(std::move(doubles));
    if (type == Type::StringList) entry.value = DataValue(std::move(strings));
    try {
      param_.addEntry(std::move(entry));
    } catch (const Exception::InvalidValue& e) {
      fail(node, e.getMessage());
    }
  }

  void readBound(const pugi::xml_node node, const String& key, Type type, bool is_min,
                 std::string_view text, Param::ParamEntry& entry) const
  {
    const char* which = is_min ? "minimum " : "maximum ";
    if (type == Type::Int || type == Type::IntList) {
      std::int64_t bound = 0;
      if (!parseInt(text, bound)) {
        fail(node, "parameter " + quoted(key) + ": " + which + quoted(text) +
                       " is not an integer (64-bit)");
      }
      (is_min ? entry.min_int : entry.max_int) = bound;
    } else if (type == Type::Double || type == Type::DoubleList) {
      double bound = 0;
      if (!String::tryToDouble(text, bound)) {
        fail(node, "parameter " + quoted(key) + ": " + which + quoted(text) +
                       " is not a floating-point number");
      }
      (is_min ? entry.min_float : entry.max_float) = bound;
    } else {
      fail(node, "parameter " + quoted(key) + ": an entry of type " + DataValue::typeName(type) +
                     " takes no " + which + "(only numbers have bounds)");
    }
  }
};

/// Collects the written text.
class StringWriter : public pugi::xml_writer
{
public:
  explicit StringWriter(std::string& out)
    : out_(out)
  {}
  void write(const void* data, std::size_t size) override
  {
    out_.append(static_cast<const char*>(data), size);
  }

private:
  std::string& out_;
};

/// `what` names the text, e.g. "the description of parameter \"a:b\"".
void refuseNul(const String& text, const String& what)
{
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
  const String subject = "parameter " + quoted(entry.key);
  refuseNul(entry.description, "the description of " + subject);
  pugi::xml_node node = parent.append_child("entry");
  setAttribute(node, "name", entry.name());
  const Type type = entry.value.valueType();
  setAttribute(node, "type", DataValue::typeName(type));
  switch (type) {
  case Type::Int:
    setAttribute(node, "value", String(static_cast<long long>(entry.value.toInt())));
    break;
  case Type::Double: setAttribute(node, "value", String(entry.value.toDouble())); break;
  case Type::String:
    refuseNul(entry.value.toString(), "the value of " + subject);
    setAttribute(node, "value", entry.value.toString());
    break;
  default: break;
  }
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

std::string ParamXMLFile::toText(const Param& param) const
{
  pugi::xml_document document;
  pugi::xml_node declaration = document.append_child(pugi::node_declaration);
  declaration.append_attribute("version").set_value("1.0");
  declaration.append_attribute("encoding").set_value("UTF-8");
  pugi::xml_node root = document.append_child(ROOT);
  root.append_attribute("version").set_value(FORMAT_VERSION);

  std::vector<pugi::xml_node> open{root};
  param.visit(
      [&open](const String& path, const String& description) {
        refuseNul(description, "the description of section " + quoted(path));
        pugi::xml_node section = open.back().append_child("section");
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
  document.save(writer, "  ", pugi::format_indent | pugi::format_no_declaration,
                pugi::encoding_utf8);
  return text;
}

void ParamXMLFile::parse_(std::string& text, Param& param, const String& filename,
                          const std::function<std::string()>& original) const
{
  try {
    param = Reader(text).read();
  } catch (const Failure& failure) {
    // The parser changed `text` in place; lines are counted in the original.
    std::string source;
    try {
      source = original();
    } catch (const Exception::BaseException&) {
      source = text; // the file went away meanwhile: count in what is left
    }
    throw Exception::ParseError(CALYX_HERE,
                                "line " +
                                    String(static_cast<unsigned long>(
                                        lineAt_(source, failure.offset) + failure.extra_lines)) +
                                    ": " + failure.message,
                                filename);
  }
}

void ParamXMLFile::fromText(std::string text, Param& param, const String& filename) const
{
  std::string original = text; // the parser works on `text` in place
  parse_(text, param, filename, [&original] { return original; });
}

void ParamXMLFile::load(const String& filename, Param& param)
{
  std::string text = readFile_(filename);
  // On a fault the file is read once more for its line numbers, rather than
  // keeping a copy of every file that loads fine.
  parse_(text, param, filename, [&filename] { return readFile_(filename); });
}

void ParamXMLFile::store(const String& filename, const Param& param) const
{
  writeFile_(filename, toText(param));
}

} // namespace Calyx
