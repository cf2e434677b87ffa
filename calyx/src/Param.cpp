/*
 * Stores named parameters with values, descriptions, tags and restrictions in a tree whose
 * sections come from the ':' in the keys. Setters check first and store afterwards, so a refused
 * value or bound leaves the entry as it was. One function words the reason a value breaks its
 * restrictions, and setters, checkEntry and validate all rely on it. Iteration, visiting and
 * comparison follow the order of the children in the tree. A moved-from object has no tree: it
 * reads as empty and gets a new one when it is changed.
 */
#include <calyx/Param.h>

#include "ParamStorage.h"

#include <calyx/Exception.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <span>
#include <string_view>

namespace Calyx {

namespace {

using Node = Param::Node;
using Tree = Param::Tree;
using Type = DataValue::Type;

/// Whether the key is one or more non-empty names joined by ':', without NUL.
bool wellFormed(std::string_view key)
{
  if (key.empty() || key.front() == ':' || key.back() == ':' ||
      key.find('\0') != std::string_view::npos) {
    return false;
  }
  // A ':' is never last here, so the character after it exists.
  for (auto colon = key.find(':'); colon != std::string_view::npos;
       colon = key.find(':', colon + 1)) {
    // Two colons in a row would make an empty part, so "a::b" is refused.
    if (key[colon + 1] == ':') return false;
  }
  return true;
}

void checkKey(const String& key)
{
  if (!wellFormed(key)) {
    throw Exception::InvalidValue(CALYX_HERE, "malformed parameter name " + String::quoted(key) +
                                                  ": names are not empty, separated by ':', "
                                                  "without empty parts or NUL bytes");
  }
}

/// The path of the section holding `key` ("" at the top level).
std::string_view parentPath(std::string_view key)
{
  // For "a:b:c" this is "a:b". The result is a view into the key and must not outlive it.
  const auto colon = key.rfind(':');
  return colon == std::string_view::npos ? std::string_view() : key.substr(0, colon);
}

String article(Type type)
{
  const String name(DataValue::typeName(type));
  // Only a leading 'i' gets "an"; a type name starting with another vowel would need its own case.
  return (name.front() == 'i' ? "an " : "a ") + name;
}

// A list takes the same kind of restriction as its scalar, and the restriction then applies to
// each element.
bool fitsInt(Type type)
{
  return type == Type::Int || type == Type::IntList;
}
bool fitsFloat(Type type)
{
  return type == Type::Double || type == Type::DoubleList;
}
bool fitsStrings(Type type)
{
  return type == Type::String || type == Type::StringList;
}

String elementLabel(std::size_t position, bool is_list, const String& text)
{
  if (!is_list) return text;
  // Positions count from 0 in the code and from 1 in the message, so position 1 with text 7 reads
  // "element 2 (7)".
  return "element " + String(static_cast<unsigned long>(position + 1)) + " (" + text + ")";
}

/// Why `value` breaks the restrictions of `entry`; "" when it does not.
String violation(const Param::ParamEntry& entry, const DataValue& value)
{
  // The value is passed separately from the entry, so a new value can be tried against the stored
  // restrictions, and new restrictions against the stored value. The first element that fails
  // decides the message.
  const Type type = value.valueType();
  const auto subject = [&entry] { return "parameter " + String::quoted(entry.key) + ": "; };
  if (fitsInt(type)) {
    if (!entry.min_int && !entry.max_int) return {};
    const bool is_list = type == Type::IntList;
    // A scalar is viewed as a list of one, so a single loop serves both. The variable must live as
    // long as the span that points at it.
    const std::int64_t scalar = is_list ? 0 : value.toInt();
    const std::span<const std::int64_t> values =
        is_list ? std::span<const std::int64_t>(value.toIntList())
                : std::span<const std::int64_t>(&scalar, 1);
    for (std::size_t i = 0; i < values.size(); ++i) {
      const auto text = [&] { return String(static_cast<long long>(values[i])); };
      if (entry.min_int && values[i] < *entry.min_int) {
        return subject() + elementLabel(i, is_list, text()) + " is below the minimum " +
               String(static_cast<long long>(*entry.min_int));
      }
      if (entry.max_int && values[i] > *entry.max_int) {
        return subject() + elementLabel(i, is_list, text()) + " is above the maximum " +
               String(static_cast<long long>(*entry.max_int));
      }
    }
  } else if (fitsFloat(type)) {
    if (!entry.min_float && !entry.max_float) return {};
    const bool is_list = type == Type::DoubleList;
    const double scalar = is_list ? 0.0 : value.toDouble();
    const std::span<const double> values = is_list ? std::span<const double>(value.toDoubleList())
                                                   : std::span<const double>(&scalar, 1);
    for (std::size_t i = 0; i < values.size(); ++i) {
      const double v = values[i];
      // Written as a negated >= so that nan fails too: nan < min would be false and let it
      // through. The upper bound uses the same form.
      if (entry.min_float && !(v >= *entry.min_float)) {
        return subject() + elementLabel(i, is_list, String(v)) +
               (std::isnan(v) ? " does not satisfy the minimum " : " is below the minimum ") +
               String(*entry.min_float);
      }
      if (entry.max_float && !(v <= *entry.max_float)) {
        return subject() + elementLabel(i, is_list, String(v)) +
               (std::isnan(v) ? " does not satisfy the maximum " : " is above the maximum ") +
               String(*entry.max_float);
      }
    }
  } else if (fitsStrings(type) && !entry.valid_strings.empty()) {
    const bool is_list = type == Type::StringList;
    const auto check = [&](std::size_t i, const String& v) -> String {
      if (std::find(entry.valid_strings.begin(), entry.valid_strings.end(), v) !=
          entry.valid_strings.end()) {
        return {};
      }
      String valid;
      for (const String& s : entry.valid_strings) {
        if (!valid.empty()) valid += ", ";
        valid += String::quoted(s);
      }
      return subject() + elementLabel(i, is_list, String::quoted(v)) +
             " is not one of the valid strings " + valid;
    };
    if (!is_list) return check(0, value.toString());
    const DataValue::StringList& values = value.toStringList();
    for (std::size_t i = 0; i < values.size(); ++i) {
      // An empty message means that the element passed, so the loop goes on to the next.
      String message = check(i, values[i]);
      if (!message.empty()) return message;
    }
  }
  return {};
}

void throwIfViolated(const Param::ParamEntry& entry, const DataValue& value)
{
  const String message = violation(entry, value);
  if (!message.empty()) throw Exception::InvalidValue(CALYX_HERE, message);
}

// Compares children pairwise by position, so two trees with the same entries in a different order
// are unequal.
bool sameTree(const Node& a, const Node& b)
{
  if (a.is_section != b.is_section) return false;
  if (!a.is_section) return a.entry == b.entry;
  if (a.entry.key != b.entry.key || a.entry.description != b.entry.description ||
      a.children.size() != b.children.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.children.size(); ++i) {
    if (!sameTree(*a.children[i], *b.children[i])) return false;
  }
  return true;
}

/// Drops repeated texts in place; `what` ("tag") names them in the refusal of an empty one.
void dropDuplicates(std::vector<String>& texts, bool refuse_empty, const String& key,
                    const char* what)
{
  // The index stays put after an erase, because the next text has moved into its place. The first
  // occurrence survives and the order is kept: a, b, a becomes a, b.
  for (std::size_t i = 0; i < texts.size();) {
    if (refuse_empty && texts[i].empty()) {
      throw Exception::InvalidValue(CALYX_HERE, "parameter " + String::quoted(key) + ": an empty " +
                                                    what + " is refused");
    }
    if (std::find(texts.begin(), texts.begin() + static_cast<std::ptrdiff_t>(i), texts[i]) !=
        texts.begin() + static_cast<std::ptrdiff_t>(i)) {
      texts.erase(texts.begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      ++i;
    }
  }
}

// The caller decides whether the type fits; the function only words the refusal with the type the
// entry holds.
void requireType(const Param::ParamEntry& entry, bool fits, const char* restriction)
{
  if (!fits) {
    throw Exception::InvalidValue(CALYX_HERE, "parameter " + String::quoted(entry.key) + " holds " +
                                                  article(entry.value.valueType()) +
                                                  ", which takes no " + restriction);
  }
}

void refuseNan(const Param::ParamEntry& entry, double bound)
{
  // A nan bound would make every comparison false, so it would reject all values and slip past the
  // check for crossed bounds.
  if (std::isnan(bound)) {
    throw Exception::InvalidValue(CALYX_HERE, "parameter " + String::quoted(entry.key) +
                                                  ": a bound cannot be nan");
  }
}

// Equal bounds are allowed and leave one permitted value. A missing bound cannot cross the other.
void refuseCrossedBounds(const Param::ParamEntry& entry)
{
  if ((entry.min_int && entry.max_int && *entry.min_int > *entry.max_int) ||
      (entry.min_float && entry.max_float && *entry.min_float > *entry.max_float)) {
    throw Exception::InvalidValue(CALYX_HERE, "parameter " + String::quoted(entry.key) +
                                                  ": the minimum exceeds the maximum");
  }
}

void clearRestrictionsOf(Param::ParamEntry& entry)
{
  entry.min_int.reset();
  entry.max_int.reset();
  entry.min_float.reset();
  entry.max_float.reset();
  entry.valid_strings.clear();
}

const Tree& emptyTree()
{
  // One constant tree serves all objects without a tree of their own, so reading does not have to
  // allocate.
  static const Tree tree;
  return tree;
}

// A moved-from Param has no tree; it reads as empty and grows one on change.
const Tree& treeToRead(const std::unique_ptr<Tree>& tree)
{
  return tree ? *tree : emptyTree();
}

Tree& treeToChange(std::unique_ptr<Tree>& tree)
{
  if (!tree) tree = std::make_unique<Tree>();
  return *tree;
}

/// The entry `key` of a tree for reading; throws when there is none.
const Param::ParamEntry& entryToRead(const Tree& tree, const String& key)
{
  const Node* node = tree.find(key);
  // Sections are found by the same lookup, so a name that leads to a section is treated as a
  // missing parameter.
  if (node == nullptr || node->is_section)
    throw Exception::ElementNotFound(CALYX_HERE, "parameter", key);
  return node->entry;
}

/// The entry `key` of a tree for changing; throws when there is none.
Param::ParamEntry& entryToChange(Tree& tree, const String& key)
{
  Node* node = tree.find(key);
  if (node == nullptr || node->is_section)
    throw Exception::ElementNotFound(CALYX_HERE, "parameter", key);
  return node->entry;
}

/// The section at `path` ("" is the root), created with its missing ancestors
/// when needed. Throws, before creating anything, when the path runs through
/// or onto an entry; `key` is the name the caller was given, for the message.
Node& sectionAt(Tree& tree, std::string_view path, const String& key)
{
  // Shortcut for keys added one after another to the same section, which then need no lookup.
  if (path == tree.last_section->entry.key) return *tree.last_section;
  if (path.empty()) return tree.root;
  if (Node* node = tree.find(path); node != nullptr) {
    if (!node->is_section) {
      throw Exception::InvalidValue(CALYX_HERE, "parameter name " + String::quoted(key) +
                                                    " runs through the entry " +
                                                    String::quoted(node->entry.key));
    }
    return *node;
  }
  // Recursion reaches the nearest existing ancestor before any node is made. For "a:b:c" with only
  // "a" present, "a:b" is created first and "a:b:c" after it. An entry on the way therefore throws
  // while the tree is still unchanged.
  Node& parent = sectionAt(tree, parentPath(path), key);
  Node* section = tree.newNode();
  section->entry.key = String(path);
  return tree.append(parent, section);
}

/// Appends a new entry to the section its key names; throws when the key is taken.
void appendEntry(Tree& tree, Param::ParamEntry&& entry)
{
  // Comes before the sections are created, so a key that is already taken does not leave new empty
  // sections behind. The hash is handed on to append.
  const std::size_t hash = tree.prepareKey(entry.key);
  Node& section = sectionAt(tree, parentPath(entry.key), entry.key);
  tree.append(section, tree.newNode(std::move(entry)), hash);
}

/// Checks a whole entry and tidies its tags and valid strings.
void checkWholeEntry(Param::ParamEntry& entry)
{
  // Runs on the caller's own copy, so tidying the lists here does not touch a stored entry, even
  // when a later check throws.
  if (entry.value.isEmpty()) {
    throw Exception::InvalidValue(CALYX_HERE, "parameter " + String::quoted(entry.key) +
                                                  ": an empty value is refused");
  }
  checkKey(entry.key);
  dropDuplicates(entry.tags, true, entry.key, "tag");
  // Unlike a tag, a valid string may be empty, as the empty text can be a permitted value.
  dropDuplicates(entry.valid_strings, false, entry.key, "valid string");
  const Type type = entry.value.valueType();
  if (entry.min_int || entry.max_int) requireType(entry, fitsInt(type), "integer bounds");
  if (entry.min_float || entry.max_float)
    requireType(entry, fitsFloat(type), "floating-point bounds");
  if (!entry.valid_strings.empty()) requireType(entry, fitsStrings(type), "valid strings");
  // Must come before the crossed-bounds check, where a comparison with nan would find nothing
  // wrong.
  if (entry.min_float) refuseNan(entry, *entry.min_float);
  if (entry.max_float) refuseNan(entry, *entry.max_float);
  refuseCrossedBounds(entry);
  throwIfViolated(entry, entry.value);
}

void requireValueType(const Param::ParamEntry& entry, Type wanted)
{
  // The types must match exactly; an integer is not accepted where a double is asked for.
  if (entry.value.valueType() != wanted) {
    throw Exception::InvalidValue(CALYX_HERE, "parameter " + String::quoted(entry.key) + " holds " +
                                                  article(entry.value.valueType()) + ", not " +
                                                  article(wanted));
  }
}

/// Applies `change` to a copy of the entry's restrictions, checks and only then stores.
template <typename Change>
void restrict(Param::ParamEntry& entry, Change change)
{
  // The copy carries the key for messages and the restrictions, but no value; the check below
  // takes the value from the real entry.
  Param::ParamEntry candidate;
  candidate.key = entry.key;
  candidate.min_int = entry.min_int;
  candidate.max_int = entry.max_int;
  candidate.min_float = entry.min_float;
  candidate.max_float = entry.max_float;
  candidate.valid_strings = entry.valid_strings;
  change(candidate);
  refuseCrossedBounds(candidate);
  // Both checks throw before the first assignment to the entry, so a bound that the current value
  // breaks is not stored. With a value of 5, a new minimum of 10 is refused and the old bounds
  // stay.
  throwIfViolated(candidate, entry.value);
  entry.min_int = candidate.min_int;
  entry.max_int = candidate.max_int;
  entry.min_float = candidate.min_float;
  entry.max_float = candidate.max_float;
  entry.valid_strings = std::move(candidate.valid_strings);
}

void walk(const Node& node, const std::function<void(const String&, const String&)>& enter,
          const std::function<void(const Param::ParamEntry&)>& entry,
          const std::function<void(const String&)>& leave)
{
  // Goes depth first. A section is announced before its children and closed after them, and the
  // starting node itself is not reported.
  for (const Node* child : node.children) {
    if (!child->is_section) {
      entry(child->entry);
      continue;
    }
    enter(child->entry.key, child->entry.description);
    walk(*child, enter, entry, leave);
    leave(child->entry.key);
  }
}

} // namespace

// --- ParamEntry -------------------------------------------------------------

String Param::ParamEntry::name() const
{
  // The part after the last colon: "c" for "a:b:c", and the whole key at the top level.
  const auto colon = key.rfind(':');
  return colon == String::npos ? key : String(key.substr(colon + 1));
}

String Param::ParamEntry::section() const
{
  return String(parentPath(key));
}

bool Param::ParamEntry::hasTag(const String& tag) const
{
  return std::find(tags.begin(), tags.end(), tag) != tags.end();
}

bool Param::ParamEntry::operator==(const ParamEntry& other) const
{
  return key == other.key && value.sameValue(other.value) && description == other.description &&
         tags == other.tags && min_int == other.min_int && max_int == other.max_int &&
         min_float == other.min_float && max_float == other.max_float &&
         valid_strings == other.valid_strings;
}

// --- const_iterator -----------------------------------------------------------

Param::const_iterator& Param::const_iterator::operator++()
{
  settle_();
  return *this;
}

// Moves to the next entry in depth-first order. The stack holds the path from the root, each node
// paired with the index of the child to look at next. When it runs empty, current_ stays null,
// which marks the end.
void Param::const_iterator::settle_()
{
  current_ = nullptr;
  while (!stack_.empty()) {
    auto& [node, next] = stack_.back();
    if (next >= node->children.size()) {
      stack_.pop_back();
      continue;
    }
    const Node* child = node->children[next];
    // Advanced before the push below, since emplace_back may move the stack's storage and leave
    // this reference dangling.
    ++next;
    if (!child->is_section) {
      current_ = &child->entry;
      return;
    }
    // A section is not returned itself; the loop goes on with its first child, or pops it again if
    // it has none.
    stack_.emplace_back(child, 0);
  }
}

// --- Param ------------------------------------------------------------------

Param::Param()
  : tree_(std::make_unique<Tree>())
{}

// A source without a tree is read as empty, so the copy gets a tree of its own either way.
Param::Param(const Param& other)
  : tree_(std::make_unique<Tree>(treeToRead(other.tree_)))
{}

Param::Param(Param&& other) noexcept = default;

Param& Param::operator=(const Param& other)
{
  // The new tree is complete before the old one is released, so a failed copy keeps the old
  // content. References into the old tree end here.
  if (this != &other) tree_ = std::make_unique<Tree>(treeToRead(other.tree_));
  return *this;
}

Param& Param::operator=(Param&& other) noexcept = default;

Param::~Param() = default;

// Changes an existing entry or appends a new one. On an existing entry, an empty description or
// tag list means "leave as it is", so a plain value update keeps both.
void Param::setValue(const String& key, const DataValue& value, const String& description,
                     const std::vector<String>& tags)
{
  if (value.isEmpty()) {
    throw Exception::InvalidValue(CALYX_HERE, "parameter " + String::quoted(key) +
                                                  ": an empty value is refused");
  }
  checkKey(key);
  // Tidied on a copy before the tree is touched, so an empty tag is refused with nothing changed.
  std::vector<String> new_tags = tags;
  dropDuplicates(new_tags, true, key, "tag");
  Tree& tree = treeToChange(tree_);

  if (Node* node = tree.find(key); node != nullptr) {
    if (node->is_section) {
      throw Exception::InvalidValue(CALYX_HERE,
                                    "parameter name " + String::quoted(key) + " names a section");
    }
    ParamEntry& entry = node->entry;
    if (entry.value.valueType() == value.valueType()) {
      // A value of the same type must satisfy the restrictions already stored, which are kept.
      throwIfViolated(entry, value);
    } else {
      // Restrictions belong to the old type, so a change of type drops them. That includes a
      // change from a scalar to its list.
      clearRestrictionsOf(entry);
    }
    entry.value = value;
    if (!description.empty()) entry.description = description;
    if (!new_tags.empty()) entry.tags = std::move(new_tags);
    return;
  }

  ParamEntry entry;
  entry.key = key;
  entry.value = value;
  entry.description = description;
  entry.tags = std::move(new_tags);
  appendEntry(tree, std::move(entry));
}

// Replaces the whole entry. Unlike setValue, it also overwrites the description, tags and
// restrictions with empty ones when the new entry has none.
void Param::setEntry(ParamEntry entry)
{
  checkWholeEntry(entry);
  Tree& tree = treeToChange(tree_);
  if (Node* node = tree.find(entry.key); node != nullptr) {
    if (node->is_section) {
      throw Exception::InvalidValue(CALYX_HERE, "parameter name " + String::quoted(entry.key) +
                                                    " names a section");
    }
    // The key text stays: the index points at it.
    ParamEntry& stored = node->entry;
    stored.value = std::move(entry.value);
    stored.description = std::move(entry.description);
    stored.tags = std::move(entry.tags);
    stored.min_int = entry.min_int;
    stored.max_int = entry.max_int;
    stored.min_float = entry.min_float;
    stored.max_float = entry.max_float;
    stored.valid_strings = std::move(entry.valid_strings);
    return;
  }
  appendEntry(tree, std::move(entry));
}

// Does not replace: a key that is already taken makes appendEntry throw.
void Param::addEntry(ParamEntry entry)
{
  checkWholeEntry(entry);
  appendEntry(treeToChange(tree_), std::move(entry));
}

// The reference leads into the tree, so it must not be used after the entry is removed or the
// object is cleared or assigned to.
const DataValue& Param::getValue(const String& key) const
{
  return entryToRead(treeToRead(tree_), key).value;
}

std::int64_t Param::getInt(const String& key) const
{
  // An unknown key throws ElementNotFound, a wrong type InvalidValue. The other typed getters
  // follow the same two steps.
  const ParamEntry& e = entryToRead(treeToRead(tree_), key);
  requireValueType(e, Type::Int);
  return e.value.toInt();
}

double Param::getDouble(const String& key) const
{
  const ParamEntry& e = entryToRead(treeToRead(tree_), key);
  requireValueType(e, Type::Double);
  return e.value.toDouble();
}

const String& Param::getString(const String& key) const
{
  const ParamEntry& e = entryToRead(treeToRead(tree_), key);
  requireValueType(e, Type::String);
  return e.value.toString();
}

const DataValue::IntList& Param::getIntList(const String& key) const
{
  const ParamEntry& e = entryToRead(treeToRead(tree_), key);
  requireValueType(e, Type::IntList);
  return e.value.toIntList();
}

const DataValue::DoubleList& Param::getDoubleList(const String& key) const
{
  const ParamEntry& e = entryToRead(treeToRead(tree_), key);
  requireValueType(e, Type::DoubleList);
  return e.value.toDoubleList();
}

const DataValue::StringList& Param::getStringList(const String& key) const
{
  const ParamEntry& e = entryToRead(treeToRead(tree_), key);
  requireValueType(e, Type::StringList);
  return e.value.toStringList();
}

const Param::ParamEntry& Param::getEntry(const String& key) const
{
  return entryToRead(treeToRead(tree_), key);
}

// False for a section; hasSection answers for those.
bool Param::exists(const String& key) const
{
  const Node* node = treeToRead(tree_).find(key);
  return node != nullptr && !node->is_section;
}

// Accepts the name of a section as well as that of an entry, and returns false when there is
// neither.
bool Param::remove(const String& key)
{
  if (!tree_) return false;
  Node* node = tree_->find(key);
  if (node == nullptr) return false;
  // Erase the node, then every ancestor section it leaves empty and undescribed.
  while (true) {
    // Read before the erase, which ends the life of the node.
    Node* parent = node->parent;
    tree_->erase(node);
    // If "a:b:c" is the sole content and no section has a description, the loop erases "a:b:c",
    // then "a:b", then "a". It stops at the root, which is never erased, and at a section with
    // other children or a description.
    if (parent == &tree_->root || !parent->children.empty() || !parent->entry.description.empty())
      break;
    node = parent;
  }
  return true;
}

std::size_t Param::size() const
{
  return treeToRead(tree_).entry_count;
}

bool Param::empty() const
{
  return size() == 0;
}

void Param::clear()
{
  // Also gives a moved-from object a tree again.
  tree_ = std::make_unique<Tree>();
}

bool Param::operator==(const Param& other) const
{
  return sameTree(treeToRead(tree_).root, treeToRead(other.tree_).root);
}

// --- Descriptions and tags ----------------------------------------------------

const String& Param::getDescription(const String& key) const
{
  return entryToRead(treeToRead(tree_), key).description;
}

void Param::setDescription(const String& key, const String& description)
{
  entryToChange(treeToChange(tree_), key).description = description;
}

void Param::addTag(const String& key, const String& tag)
{
  ParamEntry& entry = entryToChange(treeToChange(tree_), key);
  if (tag.empty())
    throw Exception::InvalidValue(CALYX_HERE,
                                  "parameter " + String::quoted(key) + ": an empty tag is refused");
  // Adding a tag twice has no further effect, which keeps the tags free of duplicates, as the
  // other setters do.
  if (!entry.hasTag(tag)) entry.tags.push_back(tag);
}

// Replaces the list outright, so an empty one removes the tags, whereas setValue would keep them.
void Param::setTags(const String& key, const std::vector<String>& tags)
{
  ParamEntry& entry = entryToChange(treeToChange(tree_), key);
  std::vector<String> new_tags = tags;
  dropDuplicates(new_tags, true, key, "tag");
  entry.tags = std::move(new_tags);
}

bool Param::removeTag(const String& key, const String& tag)
{
  ParamEntry& entry = entryToChange(treeToChange(tree_), key);
  const auto found = std::find(entry.tags.begin(), entry.tags.end(), tag);
  // A missing tag is reported by the result, while a missing parameter has already thrown above.
  if (found == entry.tags.end()) return false;
  entry.tags.erase(found);
  return true;
}

bool Param::hasTag(const String& key, const String& tag) const
{
  return entryToRead(treeToRead(tree_), key).hasTag(tag);
}

const std::vector<String>& Param::getTags(const String& key) const
{
  return entryToRead(treeToRead(tree_), key).tags;
}

// --- Restrictions -------------------------------------------------------------

void Param::setMinInt(const String& key, std::int64_t min)
{
  ParamEntry& entry = entryToChange(treeToChange(tree_), key);
  // The type is checked first, so integer bounds on a string or a double are refused before any
  // comparison.
  requireType(entry, fitsInt(entry.value.valueType()), "integer bounds");
  restrict(entry, [min](ParamEntry& e) { e.min_int = min; });
}

void Param::setMaxInt(const String& key, std::int64_t max)
{
  ParamEntry& entry = entryToChange(treeToChange(tree_), key);
  requireType(entry, fitsInt(entry.value.valueType()), "integer bounds");
  restrict(entry, [max](ParamEntry& e) { e.max_int = max; });
}

void Param::setMinFloat(const String& key, double min)
{
  ParamEntry& entry = entryToChange(treeToChange(tree_), key);
  requireType(entry, fitsFloat(entry.value.valueType()), "floating-point bounds");
  // Refused here because the checks in restrict do not look for a nan bound.
  refuseNan(entry, min);
  restrict(entry, [min](ParamEntry& e) { e.min_float = min; });
}

void Param::setMaxFloat(const String& key, double max)
{
  ParamEntry& entry = entryToChange(treeToChange(tree_), key);
  requireType(entry, fitsFloat(entry.value.valueType()), "floating-point bounds");
  refuseNan(entry, max);
  restrict(entry, [max](ParamEntry& e) { e.max_float = max; });
}

// Replaces the earlier list; an empty one lifts the restriction. The current value has to be among
// the new strings.
void Param::setValidStrings(const String& key, const std::vector<String>& strings)
{
  ParamEntry& entry = entryToChange(treeToChange(tree_), key);
  requireType(entry, fitsStrings(entry.value.valueType()), "valid strings");
  std::vector<String> valid = strings;
  dropDuplicates(valid, false, key, "valid string");
  // Moving out of the captured list is fine because restrict calls the change exactly once.
  restrict(entry, [&valid](ParamEntry& e) { e.valid_strings = std::move(valid); });
}

void Param::clearRestrictions(const String& key)
{
  clearRestrictionsOf(entryToChange(treeToChange(tree_), key));
}

// The result is empty when no such bound is set, which is also the case for an entry of another
// type.
std::optional<std::int64_t> Param::getMinInt(const String& key) const
{
  return entryToRead(treeToRead(tree_), key).min_int;
}

std::optional<std::int64_t> Param::getMaxInt(const String& key) const
{
  return entryToRead(treeToRead(tree_), key).max_int;
}

std::optional<double> Param::getMinFloat(const String& key) const
{
  return entryToRead(treeToRead(tree_), key).min_float;
}

std::optional<double> Param::getMaxFloat(const String& key) const
{
  return entryToRead(treeToRead(tree_), key).max_float;
}

const std::vector<String>& Param::getValidStrings(const String& key) const
{
  return entryToRead(treeToRead(tree_), key).valid_strings;
}

// Returns the reason as text, empty when the value would be accepted, so a caller can test a value
// without catching. An unknown key still throws. A different type is reported here, although
// setValue would accept it and drop the restrictions.
String Param::checkEntry(const String& key, const DataValue& value) const
{
  const ParamEntry& entry = entryToRead(treeToRead(tree_), key);
  if (value.valueType() != entry.value.valueType()) {
    return "parameter " + String::quoted(key) + " holds " + article(entry.value.valueType()) +
           ", not " + article(value.valueType());
  }
  return violation(entry, value);
}

void Param::validate() const
{
  // Throws at the first entry, in iteration order, that breaks its own restrictions.
  for (const ParamEntry& entry : *this) throwIfViolated(entry, entry.value);
}

// --- Sections -------------------------------------------------------------------

void Param::setSectionDescription(const String& section, const String& description)
{
  checkKey(section);
  Tree& tree = treeToChange(tree_);
  // Tested here for a message that speaks of a section; an entry further up the path is refused by
  // sectionAt.
  if (const Node* node = tree.find(section); node != nullptr && !node->is_section) {
    throw Exception::InvalidValue(CALYX_HERE,
                                  "section name " + String::quoted(section) + " names an entry");
  }
  // Creates the section when it does not exist yet. Its description then keeps remove from
  // clearing it away once its last entry is gone.
  sectionAt(tree, section, section).entry.description = description;
}

const String& Param::getSectionDescription(const String& section) const
{
  const Node* node = treeToRead(tree_).find(section);
  if (node == nullptr || !node->is_section)
    throw Exception::ElementNotFound(CALYX_HERE, "section", section);
  return node->entry.description;
}

bool Param::hasSection(const String& section) const
{
  const Node* node = treeToRead(tree_).find(section);
  return node != nullptr && node->is_section;
}

std::vector<String> Param::getSections() const
{
  std::vector<String> sections;
  // Enter runs before the children, so a parent section is listed ahead of the sections inside it.
  visit([&sections](const String& path, const String&) { sections.push_back(path); },
        [](const ParamEntry&) {}, [](const String&) {});
  return sections;
}

// Fills in what is missing and never overrides: values and restrictions already here stay, even
// when the default has another type. A name that is a section on one side and an entry on the
// other is left alone.
void Param::setDefaults(const Param& defaults)
{
  if (this == &defaults || !defaults.tree_) return;
  Tree& tree = treeToChange(tree_);
  // Walks the defaults; `mine` is the section here at the same path.
  const std::function<void(Node&, const Node&)> merge = [&tree, &merge](Node& mine,
                                                                        const Node& theirs) {
    if (mine.entry.description.empty()) mine.entry.description = theirs.entry.description;
    for (const Node* d : theirs.children) {
      Node* m = tree.find(d->key());
      if (m == nullptr) {
        // A missing node is copied with its whole subtree, so nothing below it needs merging. Key
        // and kind are filled in before append takes the node.
        Node* copy = tree.newNode();
        copy->is_section = d->is_section;
        copy->entry = d->entry;
        tree.copyChildren(tree.append(mine, copy), *d);
      } else if (m->is_section && d->is_section) {
        merge(*m, *d);
      } else if (!m->is_section && !d->is_section) {
        // For an entry on both sides only a missing description and missing tags are taken over:
        // tags a, b here and b, c in the defaults give a, b, c.
        if (m->entry.description.empty()) m->entry.description = d->entry.description;
        for (const String& tag : d->entry.tags) {
          if (!m->entry.hasTag(tag)) m->entry.tags.push_back(tag);
        }
      }
    }
  };
  // Both walks start at the root, so mine and theirs stand at the same path in every call.
  merge(tree.root, defaults.tree_->root);
}

// --- Iteration ------------------------------------------------------------------

Param::const_iterator Param::begin() const
{
  const_iterator it;
  // Starts at the root's first child and lets settle_ find the first entry. Without entries this
  // ends in the same exhausted state as a finished walk.
  it.stack_.emplace_back(&treeToRead(tree_).root, 0);
  it.settle_();
  return it;
}

Param::const_iterator Param::end() const
{
  // A default iterator has an empty stack, the state that settle_ leaves behind after the last
  // entry.
  return {};
}

// Reports sections too, even empty ones, which the iterators pass over. The calls to enter and
// leave are properly nested.
void Param::visit(const std::function<void(const String& path, const String& description)>& enter,
                  const std::function<void(const ParamEntry& entry)>& entry,
                  const std::function<void(const String& path)>& leave) const
{
  walk(treeToRead(tree_).root, enter, entry, leave);
}

} // namespace Calyx
