#include <calyx/ParamXMLFile.h>

#include <calyx/Exception.h>

#include <pugixml.hpp>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <string_view>
#include <utility>
#include <vector>

namespace Calyx {

ParamXMLFile::~ParamXMLFile() = default;

namespace {

constexpr const char* ROOT = "parameters";
constexpr const char* FORMAT_VERSION = "1";

using Type = DataValue::Type;

/// Whether two short texts are equal, compared in place rather than by a call.
bool sameText(std::string_view a, std::string_view b)
{
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

/// The type named in a file, or Empty for an unknown name.
Type typeFromName(std::string_view name)
{
  static const auto kTypes = [] {
    std::array<std::pair<std::string_view, Type>, 6> types{};
    std::size_t i = 0;
    for (const Type type : {Type::Int, Type::Double, Type::String, Type::IntList, Type::DoubleList,
                            Type::StringList}) {
      types[i++] = {DataValue::typeName(type), type};
    }
    return types;
  }();
  for (const auto& [type_name, type] : kTypes) {
    if (sameText(name, type_name)) return type;
  }
  return Type::Empty;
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
      fail(root, "unsupported format version " + String::quoted(version.value()) +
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
      fail(node, "unexpected text " + String::quoted(text) + " in <" + String(parent.name()) + ">");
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
      fail(node, "the name " + String::quoted(text) + " contains ':', which separates sections");
    }
    String key;
    key.reserve(section.size() + 1 + text.size());
    key += section;
    if (!key.empty()) key += ':';
    key.append(text);
    if (check_duplicate && (param_.exists(key) || param_.hasSection(key)))
      fail(node, "duplicate name " + String::quoted(key));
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
      fail(node, "parameter " + String::quoted(key) + ": value " + String::quoted(text) +
                     " is not an integer (64-bit)");
    }
    return value;
  }

  double toDouble(const pugi::xml_node node, const String& key, std::string_view text) const
  {
    double value = 0;
    if (!String::tryToDouble(text, value)) {
      fail(node, "parameter " + String::quoted(key) + ": value " + String::quoted(text) +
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
    if (!type_attribute)
      fail(node, "parameter " + String::quoted(key) + " without a type attribute");
    const Type type = typeFromName(type_attribute.value());
    if (type == Type::Empty) {
      fail(node, "parameter " + String::quoted(key) + ": unknown type " +
                     String::quoted(type_attribute.value()) +
                     " (known: int, double, string, int list, double list, string list)");
    }
    DataValue::IntList ints;
    DataValue::DoubleList doubles;
    DataValue::StringList strings;
    if (DataValue::isList(type)) {
      if (value)
        fail(node, "parameter " + String::quoted(key) +
                       ": a list takes <item> elements, not a value attribute");
    } else {
      if (!value) fail(node, "parameter " + String::quoted(key) + " without a value attribute");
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
        fail(child, "parameter " + String::quoted(key) + ": <" + String(element) +
                        "> without a value attribute");
      if (element == "item") {
        if (!DataValue::isList(type))
          fail(child, "parameter " + String::quoted(key) + ": <item> in an entry of type " +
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
        fail(node, "parameter " + String::quoted(key) + ": " + which + String::quoted(text) +
                       " is not an integer (64-bit)");
      }
      (is_min ? entry.min_int : entry.max_int) = bound;
    } else if (type == Type::Double || type == Type::DoubleList) {
      double bound = 0;
      if (!String::tryToDouble(text, bound)) {
        fail(node, "parameter " + String::quoted(key) + ": " + which + String::quoted(text) +
                       " is not a floating-point number");
      }
      (is_min ? entry.min_float : entry.max_float) = bound;
    } else {
      fail(node, "parameter " + String::quoted(key) + ": an entry of type " +
                     DataValue::typeName(type) + " takes no " + which +
                     "(only numbers have bounds)");
    }
  }
};

/// Reads the usual shape of a parameter file straight from the text, without
/// building an XML tree first. It takes only what it fully understands: an
/// optional byte order mark and XML declaration, one <parameters> element
/// with sections, entries and their <tag>, <valid> and <item> elements,
/// white space and comments between elements, and attribute values that hold
/// no line breaks, tabs or '<' and no entities beyond the five predefined
/// ones. On anything else (other processing instructions, character
/// references, any fault) it gives up, and `Reader` reads the text
/// instead, so that what is accepted and every message stay that reader's.
/// It builds the same `Param` through the same calls as `Reader` and never
/// changes the text.
class FastReader
{
public:
  /// `text` must stay alive and unchanged while reading.
  explicit FastReader(const std::string& text)
    : at_(text.c_str())
    , end_(text.c_str() + text.size())
  {}

  /// Whether the text was read into `param`; on false `param` holds a part.
  bool read(Param& param)
  {
    try {
      return readDocument(param);
    } catch (const Exception::InvalidValue&) {
      return false; // a refused entry: `Reader` reports it
    }
  }

private:
  /// The attributes the format knows, as bits of a set.
  enum Name : unsigned { kName, kType, kValue, kDescription, kMin, kMax, kVersion, kNames };

  /// Reading stops at the terminating NUL: at `end_` it ends the text, anywhere
  /// else the text is left to `Reader`.
  const char* at_;
  const char* end_;
  /// The attributes of the element just read, by `Name`; `present_` has a bit
  /// for each, and only those hold a value of this element.
  std::array<std::string_view, kNames> attributes_{};
  unsigned present_ = 0;
  /// Whether the element just read ended with "/>".
  bool closed_ = false;
  /// Attribute values with entities replaced, one per attribute.
  std::array<std::string, kNames> decoded_;
  /// The <item>, <tag> and <valid> values of the entry being read; kept to
  /// spare their allocation per entry.
  std::vector<String> tags_;
  std::vector<String> valid_;
  std::vector<String> strings_;
  DataValue::IntList ints_;
  DataValue::DoubleList doubles_;

  template <std::size_t N>
  static bool is(std::string_view text, const char (&literal)[N])
  {
    return text.size() == N - 1 && std::memcmp(text.data(), literal, N - 1) == 0;
  }

  static constexpr unsigned bit(Name name) { return 1U << name; }

  /// The `Name` of an attribute, `kNames` for one the format does not know.
  static Name nameOf(std::string_view text)
  {
    if (is(text, "name")) return kName;
    if (is(text, "type")) return kType;
    if (is(text, "value")) return kValue;
    if (is(text, "description")) return kDescription;
    if (is(text, "min")) return kMin;
    if (is(text, "max")) return kMax;
    if (is(text, "version")) return kVersion;
    return kNames;
  }

  /// Characters that end the plain run of an attribute value: quotes, '<',
  /// '&', tabs, line breaks and the terminating NUL.
  static bool stopsValue(char c)
  {
    static constexpr auto kTable = [] {
      std::array<bool, 256> table{};
      for (const unsigned char s : {'\0', '"', '\'', '<', '&', '\t', '\n', '\r'}) table[s] = true;
      return table;
    }();
    return kTable[static_cast<unsigned char>(c)];
  }

  static bool isNameChar(char c)
  {
    static constexpr auto kTable = [] {
      std::array<bool, 256> table{};
      for (int x = 0; x < 256; ++x) {
        table[static_cast<std::size_t>(x)] = (x >= 'a' && x <= 'z') || (x >= 'A' && x <= 'Z') ||
                                             (x >= '0' && x <= '9') || x == '_' || x == '-' ||
                                             x == '.' || x == ':';
      }
      return table;
    }();
    return kTable[static_cast<unsigned char>(c)];
  }

  // The loops below step a local pointer: the compiler keeps it in a register.
  void skipBlanks()
  {
    static constexpr auto kTable = [] {
      std::array<bool, 256> table{};
      for (const unsigned char s : {' ', '\t', '\n', '\r'}) table[s] = true;
      return table;
    }();
    const char* p = at_;
    while (kTable[static_cast<unsigned char>(*p)]) ++p;
    at_ = p;
  }

  /// The first character at or after `p` that `stopsValue`.
  const char* valueEnd(const char* p) const
  {
#if defined(__SSE2__)
    // Sixteen characters at a time while they all lie before the end. Every
    // control character up to '\r' is a candidate; those that do not stop a
    // value are stepped over one by one.
    while (end_ - p >= 16) {
      __m128i chunk{};
      std::memcpy(&chunk, p, sizeof chunk);
      const __m128i low = _mm_cmpeq_epi8(_mm_min_epu8(chunk, _mm_set1_epi8('\r')), chunk);
      const __m128i quotes = _mm_or_si128(_mm_cmpeq_epi8(chunk, _mm_set1_epi8('"')),
                                          _mm_cmpeq_epi8(chunk, _mm_set1_epi8('\'')));
      const __m128i marks = _mm_or_si128(_mm_cmpeq_epi8(chunk, _mm_set1_epi8('<')),
                                         _mm_cmpeq_epi8(chunk, _mm_set1_epi8('&')));
      const auto mask =
          static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(low, _mm_or_si128(quotes, marks))));
      if (mask == 0) {
        p += 16;
        continue;
      }
      p += __builtin_ctz(mask);
      if (stopsValue(*p)) return p;
      ++p;
    }
#endif
    while (!stopsValue(*p)) ++p;
    return p;
  }

  /// White space and comments; false for a comment without its end.
  bool skipBlanksAndComments()
  {
    while (true) {
      skipBlanks();
      if (!startsWith("<!--")) return true;
      const char* end = std::strstr(at_ + 4, "-->");
      if (end == nullptr) return false;
      at_ = end + 3;
    }
  }

  /// Steps over `literal` if the text goes on with it.
  template <std::size_t N>
  bool skip(const char (&literal)[N])
  {
    if (!startsWith(literal)) return false;
    at_ += N - 1;
    return true;
  }

  template <std::size_t N>
  bool startsWith(const char (&literal)[N]) const
  {
    // Stops at the first difference, so never reads past the terminating NUL.
    for (std::size_t i = 0; i + 1 < N; ++i) {
      if (at_[i] != literal[i]) return false;
    }
    return true;
  }

  std::string_view name()
  {
    const char* start = at_;
    const char* p = at_;
    while (isNameChar(*p)) ++p;
    at_ = p;
    return {start, static_cast<std::size_t>(p - start)};
  }

  /// The five predefined entities of `raw` replaced, into `out`.
  static bool decode(std::string_view raw, std::string& out)
  {
    out.clear();
    while (true) {
      const auto amp = raw.find('&');
      out.append(raw.substr(0, amp));
      if (amp == std::string_view::npos) return true;
      raw.remove_prefix(amp);
      static constexpr std::array<std::pair<std::string_view, char>, 5> kEntities{
          {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}}};
      const auto entity = std::find_if(kEntities.begin(), kEntities.end(), [raw](const auto& e) {
        return raw.substr(0, e.first.size()) == e.first;
      });
      if (entity == kEntities.end()) return false;
      out += entity->second;
      raw.remove_prefix(entity->first.size());
    }
  }

  /// The attributes of an element whose name was just read, up to and with
  /// its ">" or "/>"; each must be one of `allowed` and appear once.
  bool readAttributes(unsigned allowed)
  {
    present_ = 0;
    while (true) {
      if (*at_ == '>') {
        ++at_;
        closed_ = false;
        return true;
      }
      if (*at_ == '/') {
        if (at_[1] != '>') return false;
        at_ += 2;
        closed_ = true;
        return true;
      }
      if (!isBlank(*at_)) return false;
      skipBlanks();
      if (*at_ == '>' || *at_ == '/') continue;
      const Name id = nameOf(name());
      if (id == kNames || (allowed & bit(id)) == 0 || (present_ & bit(id)) != 0) return false;
      skipBlanks();
      if (*at_ != '=') return false;
      ++at_;
      skipBlanks();
      const char quote = *at_;
      if (quote != '"' && quote != '\'') return false;
      const char* start = ++at_;
      bool escaped = false;
      while (true) {
        at_ = valueEnd(at_);
        if (*at_ == quote) break;
        if (*at_ == '&') {
          escaped = true;
        } else if (*at_ != '"' && *at_ != '\'') {
          return false;
        }
        ++at_;
      }
      std::string_view value(start, static_cast<std::size_t>(at_ - start));
      ++at_;
      if (escaped) {
        if (!decode(value, decoded_[id])) return false;
        value = decoded_[id];
      }
      attributes_[id] = value;
      present_ |= bit(id);
    }
  }

  bool has(Name id) const
  {
    return (present_ & bit(id)) != 0;
  }

  /// The end tag of `element` after its "</".
  bool readEndTag(std::string_view element)
  {
    if (!sameText(name(), element)) return false;
    skipBlanks();
    if (*at_ != '>') return false;
    ++at_;
    return true;
  }

  bool readDocument(Param& param)
  {
    skip("\xEF\xBB\xBF"); // a byte order mark
    if (!skipBlanksAndComments()) return false;
    if (skip("<?xml")) {
      if (!isBlank(*at_) && *at_ != '?') return false;
      // Skipped up to "?>", which must come before any '<' or NUL.
      while (*at_ != '\0' && *at_ != '<' && !(at_[0] == '?' && at_[1] == '>')) ++at_;
      if (*at_ != '?') return false;
      at_ += 2;
    }
    if (!skipBlanksAndComments()) return false;
    if (!skip("<parameters") || !readAttributes(bit(kVersion)) || !has(kVersion) ||
        attributes_[kVersion] != FORMAT_VERSION) {
      return false;
    }
    if (!closed_ && !readContent(param, String(), ROOT)) return false;
    return skipBlanksAndComments() && at_ == end_;
  }

  /// The key of the section or entry just read below `path`.
  bool keyOf(const String& path, String& key) const
  {
    const std::string_view name = attributes_[kName];
    if (!has(kName) || name.empty() || name.find(':') != std::string_view::npos) return false;
    key.reserve(path.size() + 1 + name.size());
    key += path;
    if (!key.empty()) key += ':';
    key.append(name);
    return true;
  }

  /// The sections and entries of the section `path` up to and with its end tag.
  bool readContent(Param& param, const String& path, std::string_view element)
  {
    while (true) {
      if (!skipBlanksAndComments() || *at_ != '<') return false;
      ++at_;
      if (*at_ == '/') {
        ++at_;
        return readEndTag(element);
      }
      const std::string_view child = name();
      if (is(child, "entry")) {
        if (!readEntry(param, path)) return false;
      } else if (is(child, "section")) {
        if (!readAttributes(bit(kName) | bit(kDescription))) return false;
        String key;
        if (!keyOf(path, key) || param.exists(key) || param.hasSection(key)) return false;
        param.setSectionDescription(key, has(kDescription) ? String(attributes_[kDescription])
                                                           : String());
        if (!closed_ && !readContent(param, key, "section")) return false;
      } else {
        return false;
      }
    }
  }

  static bool toInt(std::string_view text, std::int64_t& value)
  {
    return parseInt(text, value);
  }
  static bool toDouble(std::string_view text, double& value)
  {
    return String::tryToDouble(text, value);
  }

  bool readEntry(Param& param, const String& path)
  {
    if (!readAttributes(bit(kName) | bit(kType) | bit(kValue) | bit(kDescription) | bit(kMin) |
                        bit(kMax))) {
      return false;
    }
    Param::ParamEntry entry;
    if (!keyOf(path, entry.key) || !has(kType)) return false;
    const Type type = typeFromName(attributes_[kType]);
    if (type == Type::Empty || DataValue::isList(type) == has(kValue)) return false;
    const std::string_view value = attributes_[kValue];
    if (type == Type::Int) {
      std::int64_t v = 0;
      if (!toInt(value, v)) return false;
      entry.value = DataValue(static_cast<long long>(v));
    } else if (type == Type::Double) {
      double v = 0;
      if (!toDouble(value, v)) return false;
      entry.value = DataValue(v);
    } else if (type == Type::String) {
      entry.value = DataValue(String(value));
    }
    if (has(kDescription)) entry.description = String(attributes_[kDescription]);
    for (const Name bound : {kMin, kMax}) {
      if (!has(bound)) continue;
      if (type == Type::Int || type == Type::IntList) {
        std::int64_t b = 0;
        if (!toInt(attributes_[bound], b)) return false;
        (bound == kMin ? entry.min_int : entry.max_int) = b;
      } else if (type == Type::Double || type == Type::DoubleList) {
        double b = 0;
        if (!toDouble(attributes_[bound], b)) return false;
        (bound == kMin ? entry.min_float : entry.max_float) = b;
      } else {
        return false;
      }
    }
    tags_.clear();
    valid_.clear();
    strings_.clear();
    ints_.clear();
    doubles_.clear();
    if (!closed_ && !readEntryContent(type)) return false;

    entry.tags.reserve(tags_.size());
    for (String& tag : tags_) entry.tags.push_back(std::move(tag));
    entry.valid_strings.reserve(valid_.size());
    for (String& valid : valid_) entry.valid_strings.push_back(std::move(valid));
    if (type == Type::IntList) entry.value = DataValue(DataValue::IntList(ints_));
    if (type == Type::DoubleList) entry.value = DataValue(DataValue::DoubleList(doubles_));
    if (type == Type::StringList) {
      DataValue::StringList strings;
      strings.reserve(strings_.size());
      for (String& s : strings_) strings.push_back(std::move(s));
      entry.value = DataValue(std::move(strings));
    }
    param.addEntry(std::move(entry));
    return true;
  }

  /// The <tag>, <valid> and <item> elements of an entry up to and with its end tag.
  bool readEntryContent(Type type)
  {
    while (true) {
      if (!skipBlanksAndComments() || *at_ != '<') return false;
      ++at_;
      if (*at_ == '/') {
        ++at_;
        return readEndTag("entry");
      }
      const std::string_view child = name();
      if (!readAttributes(bit(kValue)) || !has(kValue)) return false;
      const std::string_view value = attributes_[kValue];
      if (is(child, "item")) {
        if (type == Type::IntList) {
          std::int64_t v = 0;
          if (!toInt(value, v)) return false;
          ints_.push_back(v);
        } else if (type == Type::DoubleList) {
          double v = 0;
          if (!toDouble(value, v)) return false;
          doubles_.push_back(v);
        } else if (type == Type::StringList) {
          strings_.emplace_back(value);
        } else {
          return false;
        }
      } else if (is(child, "tag")) {
        tags_.emplace_back(value);
      } else if (is(child, "valid")) {
        valid_.emplace_back(value);
      } else {
        return false;
      }
      if (!closed_ && (!skipBlanksAndComments() || !skip("</") || !readEndTag(child))) return false;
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
  const String subject = "parameter " + String::quoted(entry.key);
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
        refuseNul(description, "the description of section " + String::quoted(path));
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
    Param fast;
    if (FastReader(text).read(fast)) {
      param = std::move(fast);
      return;
    }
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
