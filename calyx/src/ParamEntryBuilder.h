#pragma once

// The rules of the parameter file format (docs/param-format.md) for what an
// element means, kept once for both readers of the format: the general XML
// reader (ParamXMLReader.cpp) and the fast scanner (ParamXMLFastScanner.cpp).
// The readers find elements and attribute texts, each its own way; everything
// they make of those texts (keys, types, values, bounds, items, tags, valid
// strings, the root's version) and every message about them comes from here.

#include <calyx/DataValue.h>
#include <calyx/Param.h>
#include <calyx/String.h>

#include <array>
#include <cstddef>
#include <cstring>
#include <string_view>
#include <vector>

namespace Calyx::Internal {

inline constexpr const char* PARAM_FILE_ROOT = "parameters";
inline constexpr const char* PARAM_FILE_VERSION = "1";

/// A fault of the element being built, in the words the user sees; the reader
/// that called the builder adds where it is.
struct ParamEntryFault
{
  String message;
};

/// The attributes the format knows, as bit positions of a set.
enum ParamAttribute : unsigned {
  kNameAttribute,
  kTypeAttribute,
  kValueAttribute,
  kDescriptionAttribute,
  kMinAttribute,
  kMaxAttribute,
  kVersionAttribute,
  kUnknownAttribute
};

constexpr unsigned attributeBit(ParamAttribute attribute)
{
  return 1U << attribute;
}

/// Which attributes each element takes.
inline constexpr unsigned ROOT_ATTRIBUTES = attributeBit(kVersionAttribute);
inline constexpr unsigned SECTION_ATTRIBUTES =
    attributeBit(kNameAttribute) | attributeBit(kDescriptionAttribute);
inline constexpr unsigned ENTRY_ATTRIBUTES =
    attributeBit(kNameAttribute) | attributeBit(kTypeAttribute) | attributeBit(kValueAttribute) |
    attributeBit(kDescriptionAttribute) | attributeBit(kMinAttribute) | attributeBit(kMaxAttribute);
/// <item>, <tag> and <valid>.
inline constexpr unsigned ENTRY_CHILD_ATTRIBUTES = attributeBit(kValueAttribute);

/// Whether `text` is `literal`; a compare of known length, which compilers
/// turn into a few integer compares.
template <std::size_t N>
bool isLiteral(std::string_view text, const char (&literal)[N])
{
  return text.size() == N - 1 && std::memcmp(text.data(), literal, N - 1) == 0;
}

/// The attribute named `name`; `kUnknownAttribute` for one the format does
/// not know. Inline: the fast scanner calls it for every attribute.
inline ParamAttribute paramAttributeNamed(std::string_view name)
{
  // The first letter picks the one name to compare with.
  if (name.empty()) return kUnknownAttribute;
  switch (name.front()) {
  case 'n': return isLiteral(name, "name") ? kNameAttribute : kUnknownAttribute;
  case 't': return isLiteral(name, "type") ? kTypeAttribute : kUnknownAttribute;
  case 'v':
    if (isLiteral(name, "value")) return kValueAttribute;
    return isLiteral(name, "version") ? kVersionAttribute : kUnknownAttribute;
  case 'd': return isLiteral(name, "description") ? kDescriptionAttribute : kUnknownAttribute;
  case 'm':
    if (isLiteral(name, "min")) return kMinAttribute;
    return isLiteral(name, "max") ? kMaxAttribute : kUnknownAttribute;
  default: return kUnknownAttribute;
  }
}

/// The attribute texts of one element as a reader found them (entities
/// replaced); only those in `present` belong to the element, the other
/// texts may be left from an earlier element.
struct ParamAttributes
{
  std::array<std::string_view, kUnknownAttribute> texts{};
  unsigned present = 0;

  bool has(ParamAttribute attribute) const { return (present & attributeBit(attribute)) != 0; }
  /// The text of the attribute; empty when the element does not have it.
  std::string_view operator[](ParamAttribute attribute) const
  {
    return has(attribute) ? texts[attribute] : std::string_view();
  }
  void set(ParamAttribute attribute, std::string_view text)
  {
    texts[attribute] = text;
    present |= attributeBit(attribute);
  }
};

/// The message for an attribute that `element` does not take.
String unknownAttributeMessage(std::string_view element, std::string_view attribute);

/// Builds a `Param` from the elements of one parameter file, in document
/// order. Each call either takes its element or throws `ParamEntryFault`
/// with the reason, leaving the reader to say where; after a fault the
/// builder is not used again.
///
/// ```cpp
/// ParamEntryBuilder builder(param);
/// ParamEntryBuilder::checkRoot(root_attributes);
/// const String key = builder.addSection("", section_attributes);
/// builder.beginEntry(key, entry_attributes);
/// builder.addEntryChild("item", item_attributes);
/// builder.finishEntry();
/// ```
class ParamEntryBuilder
{
public:
  /// Builds into `param`, which should be empty.
  explicit ParamEntryBuilder(Param& param)
    : param_(param)
  {}

  /// The version of the <parameters> element.
  static void checkRoot(const ParamAttributes& attributes);

  /// Adds the section an element <section> describes below the section
  /// `path` ("" at the top) and returns its key.
  String addSection(const String& path, const ParamAttributes& attributes);

  /// Starts the entry an element <entry> describes below the section `path`:
  /// its key, type, value, bounds and description.
  void beginEntry(const String& path, const ParamAttributes& attributes);
  /// One <item>, <tag> or <valid> element (named `element`) of the entry begun last.
  void addEntryChild(std::string_view element, const ParamAttributes& attributes);
  /// Checks the whole entry begun last and adds it to the `Param`.
  void finishEntry();

private:
  Param& param_;
  Param::ParamEntry entry_;
  DataValue::Type type_ = DataValue::Type::Empty;
  /// The children of the entry being built; kept between entries to spare
  /// their allocation.
  DataValue::IntList ints_;
  DataValue::DoubleList doubles_;
  std::vector<String> strings_;
  std::vector<String> tags_;
  std::vector<String> valid_strings_;

  /// The full key of the section or entry an element `element` names below `path`.
  static String keyOf(std::string_view element, const String& path,
                      const ParamAttributes& attributes);
  void readBound(ParamAttribute which, std::string_view text);
  std::int64_t integerValue(std::string_view text) const;
  double floatingValue(std::string_view text) const;
};

} // namespace Calyx::Internal
