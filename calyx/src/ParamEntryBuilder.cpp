/*
 * Turns the attribute texts of parameter elements into keys, typed values and bounds, and stores
 * the result in a `Param`. A section is stored at once, while an entry grows over several calls:
 * `beginEntry` sets `entry_` and `type_`, `addEntryChild` collects children in scratch lists, and
 * `finishEntry` moves them into `entry_` and hands it over. That order matters because children
 * are judged by the `type_` set at the beginning. Refusals leave through `fault` as a
 * `ParamEntryFault`, possibly with the entry half built.
 */
#include "ParamEntryBuilder.h"

#include <calyx/Exception.h>

#include <initializer_list>
#include <utility>

namespace Calyx::Internal {

namespace {

using Type = DataValue::Type;

/// Whether two short texts are equal, compared in place rather than by a call.
bool sameText(std::string_view a, std::string_view b)
{
  // Equal sizes are what keep `b[i]` in range below.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

/// The type named in a file, or Empty for an unknown name.
Type typeNamed(std::string_view name)
{
  // Built once, on the first call. The table holds views, so the texts behind `typeName` must
  // outlive it.
  static const auto kTypes = [] {
    // The size must match the list below: a seventh type without a larger array would be written
    // past its end.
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
  // Empty is not in the table, so it can stand for "not found".
  return Type::Empty;
}

String parameter(const String& key)
{
  return "parameter " + String::quoted(key);
}

// Never returns, so code after a failed check can rely on what was checked.
[[noreturn]] void fault(String message)
{
  throw ParamEntryFault{std::move(message)};
}

} // namespace

String unknownAttributeMessage(std::string_view element, std::string_view attribute)
{
  return "unknown attribute " + String(attribute) + " of <" + String(element) + ">";
}

void ParamEntryBuilder::checkRoot(const ParamAttributes& attributes)
{
  if (!attributes.has(kVersionAttribute)) fault("<parameters> without a version attribute");
  const std::string_view version = attributes[kVersionAttribute];
  // Compared as text, not as a number: "01" is refused although it equals 1.
  if (version != PARAM_FILE_VERSION) {
    fault("unsupported format version " + String::quoted(version) +
          " (this library reads version " + PARAM_FILE_VERSION + ")");
  }
}

String ParamEntryBuilder::keyOf(std::string_view element, const String& path,
                                const ParamAttributes& attributes)
{
  if (!attributes.has(kNameAttribute)) {
    fault("<" + String(element) + "> without a name attribute");
  }
  const std::string_view name = attributes[kNameAttribute];
  if (name.empty()) fault("<" + String(element) + "> with an empty name");
  // With a colon allowed, the name "b:c" in section "a" would get the same key as "c" in section
  // "a:b".
  if (name.find(':') != std::string_view::npos) {
    fault("the name " + String::quoted(name) + " contains ':', which separates sections");
  }
  // Path "a:b" and name "c" give "a:b:c"; at the top the path is empty and the key is just "c",
  // with no leading colon.
  String key;
  key.reserve(path.size() + 1 + name.size());
  key += path;
  if (!key.empty()) key += ':';
  key.append(name);
  return key;
}

String ParamEntryBuilder::addSection(const String& path, const ParamAttributes& attributes)
{
  String key = keyOf("section", path, attributes);
  // Sections and entries share one set of names, and a section opened a second time is refused,
  // not merged.
  if (param_.exists(key) || param_.hasSection(key)) fault("duplicate name " + String::quoted(key));
  param_.setSectionDescription(key, String(attributes[kDescriptionAttribute]));
  return key;
}

// Serves both a single int and the items of an int list. The message names `entry_.key`, so the
// key must be set before the call.
std::int64_t ParamEntryBuilder::integerValue(std::string_view text) const
{
  long long value = 0;
  if (!String::tryToLong(text, value)) {
    fault(parameter(entry_.key) + ": value " + String::quoted(text) +
          " is not an integer (64-bit)");
  }
  return value;
}

double ParamEntryBuilder::floatingValue(std::string_view text) const
{
  double value = 0;
  if (!String::tryToDouble(text, value)) {
    fault(parameter(entry_.key) + ": value " + String::quoted(text) +
          " is not a floating-point number");
  }
  return value;
}

void ParamEntryBuilder::beginEntry(const String& path, const ParamAttributes& attributes)
{
  // The last entry was moved out, so its texts and lists are empty already.
  entry_.description.clear();
  entry_.tags.clear();
  entry_.valid_strings.clear();
  // `readBound` writes only the bounds an element has, so without these resets an entry could
  // inherit those of the one before.
  entry_.min_int.reset();
  entry_.max_int.reset();
  entry_.min_float.reset();
  entry_.max_float.reset();
  // `finishEntry` leaves the scratch lists at their old length. Without clearing, items 1 and 2 of
  // one int list would precede item 3 of the next, giving 1, 2, 3.
  ints_.clear();
  doubles_.clear();
  strings_.clear();
  tags_.clear();
  valid_strings_.clear();

  // The key is not checked for a duplicate here: `Param::addEntry` refuses one.
  entry_.key = keyOf("entry", path, attributes);
  if (!attributes.has(kTypeAttribute)) fault(parameter(entry_.key) + " without a type attribute");
  type_ = typeNamed(attributes[kTypeAttribute]);
  if (type_ == Type::Empty) {
    fault(parameter(entry_.key) + ": unknown type " + String::quoted(attributes[kTypeAttribute]) +
          " (known: int, double, string, int list, double list, string list)");
  }
  // Presence decides, not content: even value="" is refused on a list, while for a string it is a
  // valid empty text. A list's value is set in `finishEntry`.
  if (DataValue::isList(type_)) {
    if (attributes.has(kValueAttribute)) {
      fault(parameter(entry_.key) + ": a list takes <item> elements, not a value attribute");
    }
  } else {
    if (!attributes.has(kValueAttribute)) {
      fault(parameter(entry_.key) + " without a value attribute");
    }
    const std::string_view value = attributes[kValueAttribute];
    if (type_ == Type::Int) entry_.value = DataValue(static_cast<long long>(integerValue(value)));
    if (type_ == Type::Double) entry_.value = DataValue(floatingValue(value));
    if (type_ == Type::String) entry_.value = DataValue(String(value));
  }
  if (attributes.has(kDescriptionAttribute)) {
    entry_.description = String(attributes[kDescriptionAttribute]);
  }
  // Bounds come after the type, which decides how their text is read.
  if (attributes.has(kMinAttribute)) readBound(kMinAttribute, attributes[kMinAttribute]);
  if (attributes.has(kMaxAttribute)) readBound(kMaxAttribute, attributes[kMaxAttribute]);
}

void ParamEntryBuilder::readBound(ParamAttribute which, std::string_view text)
{
  const bool is_min = which == kMinAttribute;
  // The trailing space is part of the word, as the messages below append directly to it.
  const char* name = is_min ? "minimum " : "maximum ";
  // The element type lets a list share the bounds of its numbers: a minimum on an int list goes to
  // `min_int`, as for a single int.
  if (DataValue::elementType(type_) == Type::Int) {
    long long bound = 0;
    if (!String::tryToLong(text, bound)) {
      fault(parameter(entry_.key) + ": " + name + String::quoted(text) +
            " is not an integer (64-bit)");
    }
    (is_min ? entry_.min_int : entry_.max_int) = bound;
  } else if (DataValue::elementType(type_) == Type::Double) {
    double bound = 0;
    if (!String::tryToDouble(text, bound)) {
      fault(parameter(entry_.key) + ": " + name + String::quoted(text) +
            " is not a floating-point number");
    }
    (is_min ? entry_.min_float : entry_.max_float) = bound;
  } else {
    fault(parameter(entry_.key) + ": an entry of type " + DataValue::typeName(type_) +
          " takes no " + name + "(only numbers have bounds)");
  }
}

void ParamEntryBuilder::addEntryChild(std::string_view element, const ParamAttributes& attributes)
{
  // Tested before the element name, so an unknown element without a value is reported for the
  // missing value.
  if (!attributes.has(kValueAttribute)) {
    fault(parameter(entry_.key) + ": <" + String(element) + "> without a value attribute");
  }
  const std::string_view value = attributes[kValueAttribute];
  if (isLiteral(element, "item")) {
    if (!DataValue::isList(type_)) {
      fault(parameter(entry_.key) + ": <item> in an entry of type " + DataValue::typeName(type_));
    }
    // `type_` is a list here, and at most one of these three lines applies.
    if (type_ == Type::IntList) ints_.push_back(integerValue(value));
    if (type_ == Type::DoubleList) doubles_.push_back(floatingValue(value));
    if (type_ == Type::StringList) strings_.emplace_back(value);
  } else if (isLiteral(element, "tag")) {
    tags_.emplace_back(value);
  } else if (isLiteral(element, "valid")) {
    valid_strings_.emplace_back(value);
  } else {
    fault("unknown element <" + String(element) + "> in <entry>");
  }
}

void ParamEntryBuilder::finishEntry()
{
  // Exactly sized lists; the scratch lists keep their room for the next entry.
  entry_.tags.reserve(tags_.size());
  for (String& tag : tags_) entry_.tags.push_back(std::move(tag));
  entry_.valid_strings.reserve(valid_strings_.size());
  for (String& valid : valid_strings_) entry_.valid_strings.push_back(std::move(valid));
  // A list without items gets an empty list as its value. Numbers are copied, so `ints_` and
  // `doubles_` keep their storage.
  if (type_ == Type::IntList) entry_.value = DataValue(DataValue::IntList(ints_));
  if (type_ == Type::DoubleList) entry_.value = DataValue(DataValue::DoubleList(doubles_));
  if (type_ == Type::StringList) {
    // The texts are moved one by one into a new list; moving `strings_` as a whole would give its
    // storage away.
    DataValue::StringList strings;
    strings.reserve(strings_.size());
    for (String& s : strings_) strings.push_back(std::move(s));
    entry_.value = DataValue(std::move(strings));
  }
  // A refusal by `addEntry` becomes the same fault as the others, so readers handle one kind. The
  // exception supplies the message, since `entry_` may already be moved from.
  try {
    param_.addEntry(std::move(entry_));
  } catch (const Exception::InvalidValue& e) {
    fault(e.getMessage());
  }
}

} // namespace Calyx::Internal
