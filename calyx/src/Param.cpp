#include <calyx/Param.h>

#include <calyx/Exception.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>
#include <span>
#include <string_view>

namespace Calyx {

/// A section (with its children in insertion order) or an entry. Nodes live
/// in the tree's blocks and never move, so the index can point at them and
/// at their key text.
struct Param::Node
{
  /// The entry; a section keeps only its full path ("" for the root) in
  /// `entry.key` and its description in `entry.description`.
  ParamEntry entry;
  Node* parent = nullptr;
  /// Owned by the tree's storage, not by the parent.
  std::vector<Node*> children;
  bool is_section = true;

  Node() = default;
  /// An entry node.
  explicit Node(ParamEntry&& from) noexcept
    : entry(std::move(from))
    , is_section(false)
  {}

  /// The full key; its text never changes while the node exists.
  const String& key() const { return entry.key; }
};

namespace {

/// Open-addressing hash set of nodes, keyed by each node's own key text.
/// One array, no allocation per node; stored hashes spare most text compares.
class NodeIndex
{
public:
  static std::size_t hashOf(std::string_view key) { return std::hash<std::string_view>{}(key); }

  Param::Node* find(std::string_view key) const
  {
    if (slots_.empty()) return nullptr;
    const std::size_t hash = hashOf(key);
    for (std::size_t i = hash & mask();; i = (i + 1) & mask()) {
      const Slot& slot = slots_[i];
      if (slot.node == nullptr) return nullptr;
      if (slot.node != tombstone() && slot.hash == hash && slot.node->key() == key)
        return slot.node;
    }
  }

  /// The hash of `key`, for `insert`; starts loading the slot where the
  /// search for it begins, so that the work until the insert hides the wait.
  std::size_t prepare(std::string_view key) const
  {
    const std::size_t hash = hashOf(key);
    if (!slots_.empty()) __builtin_prefetch(&slots_[hash & mask()], 1);
    return hash;
  }

  /// Adds `node`, whose key has the hash `hash`, unless its key is taken;
  /// returns whether it was added.
  bool insert(Param::Node* node, std::size_t hash)
  {
    if ((used_ + 1) * 4 > slots_.size() * 3) rehash(std::max<std::size_t>(16, (size_ + 1) * 2));
    const std::string_view key = node->key();
    Slot* free_slot = nullptr;
    for (std::size_t i = hash & mask();; i = (i + 1) & mask()) {
      Slot& slot = slots_[i];
      if (slot.node == nullptr) {
        if (free_slot == nullptr) {
          free_slot = &slot;
          ++used_;
        }
        break;
      }
      if (slot.node == tombstone()) {
        if (free_slot == nullptr) free_slot = &slot;
      } else if (slot.hash == hash && slot.node->key() == key) {
        return false;
      }
    }
    *free_slot = {hash, node};
    ++size_;
    return true;
  }

  void erase(std::string_view key)
  {
    if (slots_.empty()) return;
    const std::size_t hash = hashOf(key);
    for (std::size_t i = hash & mask();; i = (i + 1) & mask()) {
      Slot& slot = slots_[i];
      if (slot.node == nullptr) return;
      if (slot.node != tombstone() && slot.hash == hash && slot.node->key() == key) {
        slot.node = tombstone();
        --size_;
        return;
      }
    }
  }

private:
  struct Slot
  {
    std::size_t hash = 0;
    Param::Node* node = nullptr; // nullptr: never used
  };

  static Param::Node* tombstone()
  {
    static Param::Node* const mark = reinterpret_cast<Param::Node*>(&tombstoneMark_);
    return mark;
  }
  std::size_t mask() const { return slots_.size() - 1; }

  void rehash(std::size_t wanted)
  {
    std::size_t capacity = 16;
    while (capacity * 3 < wanted * 4) capacity *= 2;
    std::vector<Slot> old(capacity);
    old.swap(slots_);
    used_ = size_;
    for (const Slot& slot : old) {
      if (slot.node == nullptr || slot.node == tombstone()) continue;
      std::size_t i = slot.hash & mask();
      while (slots_[i].node != nullptr) i = (i + 1) & mask();
      slots_[i] = slot;
    }
  }

  static inline char tombstoneMark_ = 0;
  std::vector<Slot> slots_; // size is a power of two
  std::size_t size_ = 0;    // live nodes
  std::size_t used_ = 0;    // live nodes and tombstones
};

/// Storage of nodes in blocks, each as large as all before it (up to a
/// limit). A node is constructed only when it is handed out, so it is first
/// touched when it is filled; nodes never move and live until the store goes.
class NodeStore
{
public:
  NodeStore() = default;
  NodeStore(const NodeStore&) = delete;
  NodeStore& operator=(const NodeStore&) = delete;
  ~NodeStore()
  {
    for (std::size_t b = 0; b < blocks_.size(); ++b) {
      const Block& block = blocks_[b];
      std::destroy_n(block.nodes, b + 1 == blocks_.size() ? used_ : block.size);
      ::operator delete(block.nodes);
    }
  }

  /// A node made from `args` (none: an empty section).
  template <typename... Args>
  Param::Node* make(Args&&... args)
  {
    if (used_ == (blocks_.empty() ? 0 : blocks_.back().size)) {
      const std::size_t size = std::clamp(capacity_, kFirstBlock, kLargestBlock);
      blocks_.reserve(blocks_.size() + 1); // so that the push below cannot throw
      blocks_.push_back(
          {static_cast<Param::Node*>(::operator new(size * sizeof(Param::Node))), size});
      capacity_ += size;
      used_ = 0;
    }
    Param::Node* node = blocks_.back().nodes + used_;
    ::new (static_cast<void*>(node)) Param::Node(std::forward<Args>(args)...);
    ++used_;
    return node;
  }

private:
  struct Block
  {
    Param::Node* nodes;
    std::size_t size;
  };
  static constexpr std::size_t kFirstBlock = 16;
  static constexpr std::size_t kLargestBlock = 4096;
  std::vector<Block> blocks_;
  std::size_t capacity_ = 0; // nodes in all blocks
  std::size_t used_ = 0;     // nodes constructed in the last block
};

} // namespace

/// The root section, the storage of all other nodes and an index of every
/// node by its full key.
struct Param::Tree
{
  Node root;
  NodeIndex index;
  std::size_t entry_count = 0;
  /// The section that received the last new node: consecutive entries of one
  /// section (as a file gives them) skip the look-up of their section.
  Node* last_section = &root;

  Tree() = default;
  Tree(const Tree& other) { copyChildren(root, other.root); }
  Tree& operator=(const Tree&) = delete;

  Node* find(std::string_view key) const { return index.find(key); }

  /// A fresh node from the storage (a block of nodes rather than one
  /// allocation each); give it back with `release` unless it is appended.
  Node* newNode()
  {
    if (!free_.empty()) {
      Node* node = free_.back();
      free_.pop_back();
      return node;
    }
    return store_.make();
  }

  /// A fresh entry node holding `entry`, built in place when it is new.
  Node* newNode(ParamEntry&& entry)
  {
    Node* node = nullptr;
    if (free_.empty()) {
      node = store_.make(std::move(entry));
    } else {
      node = newNode();
      node->entry = std::move(entry);
    }
    node->is_section = false;
    return node;
  }

  void release(Node* node)
  {
    for (Node* child : node->children) release(child);
    *node = Node();
    try {
      free_.push_back(node);
    } catch (const std::bad_alloc&) {
      // Not reused then; the node stays in its block until the tree goes.
    }
  }

  /// Appends `node` to `parent` and indexes it (not its children) under the
  /// hash `hash` of its key; returns false, leaving everything as it was, when
  /// its key is taken.
  bool tryAppend(Node& parent, Node* node, std::size_t hash)
  {
    auto& children = parent.children;
    if (children.size() == children.capacity())
      children.reserve(std::max<std::size_t>(4, children.size() * 2));
    if (!index.insert(node, hash)) return false;
    node->parent = &parent;
    children.push_back(node); // cannot throw after the reserve
    if (!node->is_section) ++entry_count;
    last_section = &parent;
    return true;
  }

  Node& append(Node& parent, Node* node)
  {
    return append(parent, node, index.prepare(node->key()));
  }

  Node& append(Node& parent, Node* node, std::size_t hash)
  {
    if (!tryAppend(parent, node, hash)) {
      const String key = node->key();
      release(node);
      throw Exception::InvalidValue(CALYX_HERE, "duplicate name \"" + key + "\"");
    }
    return *node;
  }

  /// Deep copy of the children of `from` below `to`, indexed.
  void copyChildren(Node& to, const Node& from)
  {
    to.children.reserve(from.children.size());
    for (const Node* child : from.children) {
      Node* copy = newNode();
      copy->is_section = child->is_section;
      copy->entry = child->entry;
      copyChildren(append(to, copy), *child);
    }
  }

  /// Removes `node` with everything below it from the index and its parent.
  void erase(Node* node)
  {
    unindex(*node);
    last_section = &root;
    auto& siblings = node->parent->children;
    siblings.erase(std::find(siblings.begin(), siblings.end(), node));
    release(node);
  }

private:
  NodeStore store_;
  std::vector<Node*> free_;

  void unindex(const Node& node)
  {
    index.erase(node.key());
    if (!node.is_section) --entry_count;
    for (const Node* child : node.children) unindex(*child);
  }
};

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
  const auto colon = key.rfind(':');
  return colon == std::string_view::npos ? std::string_view() : key.substr(0, colon);
}

String article(Type type)
{
  const String name(DataValue::typeName(type));
  return (name.front() == 'i' ? "an " : "a ") + name;
}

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
  return "element " + String(static_cast<unsigned long>(position + 1)) + " (" + text + ")";
}

/// Why `value` breaks the restrictions of `entry`; "" when it does not.
String violation(const Param::ParamEntry& entry, const DataValue& value)
{
  const Type type = value.valueType();
  const auto subject = [&entry] { return "parameter " + String::quoted(entry.key) + ": "; };
  if (fitsInt(type)) {
    if (!entry.min_int && !entry.max_int) return {};
    const bool is_list = type == Type::IntList;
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
  if (std::isnan(bound)) {
    throw Exception::InvalidValue(CALYX_HERE, "parameter " + String::quoted(entry.key) +
                                                  ": a bound cannot be nan");
  }
}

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
  static const Tree tree;
  return tree;
}

// A moved-from Param has no tree; it reads as empty and grows one on change.
const Tree& readTree(const std::unique_ptr<Tree>& tree)
{
  return tree ? *tree : emptyTree();
}

Tree& writeTree(std::unique_ptr<Tree>& tree)
{
  if (!tree) tree = std::make_unique<Tree>();
  return *tree;
}

Param::ParamEntry& entryOf(const Tree& tree, const String& key)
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
  Node& parent = sectionAt(tree, parentPath(path), key);
  Node* section = tree.newNode();
  section->entry.key = String(path);
  return tree.append(parent, section);
}

/// Appends a new entry to the section its key names; throws when the key is taken.
void appendEntry(Tree& tree, Param::ParamEntry&& entry)
{
  const std::size_t hash = tree.index.prepare(entry.key);
  Node& section = sectionAt(tree, parentPath(entry.key), entry.key);
  tree.append(section, tree.newNode(std::move(entry)), hash);
}

/// Checks a whole entry and tidies its tags and valid strings.
void checkWholeEntry(Param::ParamEntry& entry)
{
  if (entry.value.isEmpty()) {
    throw Exception::InvalidValue(CALYX_HERE, "parameter " + String::quoted(entry.key) +
                                                  ": an empty value is refused");
  }
  checkKey(entry.key);
  dropDuplicates(entry.tags, true, entry.key, "tag");
  dropDuplicates(entry.valid_strings, false, entry.key, "valid string");
  const Type type = entry.value.valueType();
  if (entry.min_int || entry.max_int) requireType(entry, fitsInt(type), "integer bounds");
  if (entry.min_float || entry.max_float)
    requireType(entry, fitsFloat(type), "floating-point bounds");
  if (!entry.valid_strings.empty()) requireType(entry, fitsStrings(type), "valid strings");
  if (entry.min_float) refuseNan(entry, *entry.min_float);
  if (entry.max_float) refuseNan(entry, *entry.max_float);
  refuseCrossedBounds(entry);
  throwIfViolated(entry, entry.value);
}

void requireValueType(const Param::ParamEntry& entry, Type wanted)
{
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
  Param::ParamEntry candidate;
  candidate.key = entry.key;
  candidate.min_int = entry.min_int;
  candidate.max_int = entry.max_int;
  candidate.min_float = entry.min_float;
  candidate.max_float = entry.max_float;
  candidate.valid_strings = entry.valid_strings;
  change(candidate);
  refuseCrossedBounds(candidate);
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
    ++next;
    if (!child->is_section) {
      current_ = &child->entry;
      return;
    }
    stack_.emplace_back(child, 0);
  }
}

// --- Param ------------------------------------------------------------------

Param::Param()
  : tree_(std::make_unique<Tree>())
{}

Param::Param(const Param& other)
  : tree_(std::make_unique<Tree>(readTree(other.tree_)))
{}

Param::Param(Param&& other) noexcept = default;

Param& Param::operator=(const Param& other)
{
  if (this != &other) tree_ = std::make_unique<Tree>(readTree(other.tree_));
  return *this;
}

Param& Param::operator=(Param&& other) noexcept = default;

Param::~Param() = default;

void Param::setValue(const String& key, const DataValue& value, const String& description,
                     const std::vector<String>& tags)
{
  if (value.isEmpty()) {
    throw Exception::InvalidValue(CALYX_HERE, "parameter " + String::quoted(key) +
                                                  ": an empty value is refused");
  }
  checkKey(key);
  std::vector<String> new_tags = tags;
  dropDuplicates(new_tags, true, key, "tag");
  Tree& tree = writeTree(tree_);

  if (Node* node = tree.find(key); node != nullptr) {
    if (node->is_section) {
      throw Exception::InvalidValue(CALYX_HERE,
                                    "parameter name " + String::quoted(key) + " names a section");
    }
    ParamEntry& entry = node->entry;
    if (entry.value.valueType() == value.valueType()) {
      throwIfViolated(entry, value);
    } else {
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

void Param::setEntry(ParamEntry entry)
{
  checkWholeEntry(entry);
  Tree& tree = writeTree(tree_);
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

void Param::addEntry(ParamEntry entry)
{
  checkWholeEntry(entry);
  appendEntry(writeTree(tree_), std::move(entry));
}

const DataValue& Param::getValue(const String& key) const
{
  return entryOf(readTree(tree_), key).value;
}

std::int64_t Param::getInt(const String& key) const
{
  const ParamEntry& e = entryOf(readTree(tree_), key);
  requireValueType(e, Type::Int);
  return e.value.toInt();
}

double Param::getDouble(const String& key) const
{
  const ParamEntry& e = entryOf(readTree(tree_), key);
  requireValueType(e, Type::Double);
  return e.value.toDouble();
}

const String& Param::getString(const String& key) const
{
  const ParamEntry& e = entryOf(readTree(tree_), key);
  requireValueType(e, Type::String);
  return e.value.toString();
}

const DataValue::IntList& Param::getIntList(const String& key) const
{
  const ParamEntry& e = entryOf(readTree(tree_), key);
  requireValueType(e, Type::IntList);
  return e.value.toIntList();
}

const DataValue::DoubleList& Param::getDoubleList(const String& key) const
{
  const ParamEntry& e = entryOf(readTree(tree_), key);
  requireValueType(e, Type::DoubleList);
  return e.value.toDoubleList();
}

const DataValue::StringList& Param::getStringList(const String& key) const
{
  const ParamEntry& e = entryOf(readTree(tree_), key);
  requireValueType(e, Type::StringList);
  return e.value.toStringList();
}

const Param::ParamEntry& Param::getEntry(const String& key) const
{
  return entryOf(readTree(tree_), key);
}

bool Param::exists(const String& key) const
{
  const Node* node = readTree(tree_).find(key);
  return node != nullptr && !node->is_section;
}

bool Param::remove(const String& key)
{
  if (!tree_) return false;
  Node* node = tree_->find(key);
  if (node == nullptr) return false;
  // Erase the node, then every ancestor section it leaves empty and undescribed.
  while (true) {
    Node* parent = node->parent;
    tree_->erase(node);
    if (parent == &tree_->root || !parent->children.empty() || !parent->entry.description.empty())
      break;
    node = parent;
  }
  return true;
}

std::size_t Param::size() const
{
  return readTree(tree_).entry_count;
}

bool Param::empty() const
{
  return size() == 0;
}

void Param::clear()
{
  tree_ = std::make_unique<Tree>();
}

bool Param::operator==(const Param& other) const
{
  return sameTree(readTree(tree_).root, readTree(other.tree_).root);
}

// --- Descriptions and tags ----------------------------------------------------

const String& Param::getDescription(const String& key) const
{
  return entryOf(readTree(tree_), key).description;
}

void Param::setDescription(const String& key, const String& description)
{
  entryOf(readTree(tree_), key).description = description;
}

void Param::addTag(const String& key, const String& tag)
{
  ParamEntry& entry = entryOf(readTree(tree_), key);
  if (tag.empty())
    throw Exception::InvalidValue(CALYX_HERE,
                                  "parameter " + String::quoted(key) + ": an empty tag is refused");
  if (!entry.hasTag(tag)) entry.tags.push_back(tag);
}

void Param::setTags(const String& key, const std::vector<String>& tags)
{
  ParamEntry& entry = entryOf(readTree(tree_), key);
  std::vector<String> new_tags = tags;
  dropDuplicates(new_tags, true, key, "tag");
  entry.tags = std::move(new_tags);
}

bool Param::removeTag(const String& key, const String& tag)
{
  ParamEntry& entry = entryOf(readTree(tree_), key);
  const auto found = std::find(entry.tags.begin(), entry.tags.end(), tag);
  if (found == entry.tags.end()) return false;
  entry.tags.erase(found);
  return true;
}

bool Param::hasTag(const String& key, const String& tag) const
{
  return entryOf(readTree(tree_), key).hasTag(tag);
}

const std::vector<String>& Param::getTags(const String& key) const
{
  return entryOf(readTree(tree_), key).tags;
}

// --- Restrictions -------------------------------------------------------------

void Param::setMinInt(const String& key, std::int64_t min)
{
  ParamEntry& entry = entryOf(readTree(tree_), key);
  requireType(entry, fitsInt(entry.value.valueType()), "integer bounds");
  restrict(entry, [min](ParamEntry& e) { e.min_int = min; });
}

void Param::setMaxInt(const String& key, std::int64_t max)
{
  ParamEntry& entry = entryOf(readTree(tree_), key);
  requireType(entry, fitsInt(entry.value.valueType()), "integer bounds");
  restrict(entry, [max](ParamEntry& e) { e.max_int = max; });
}

void Param::setMinFloat(const String& key, double min)
{
  ParamEntry& entry = entryOf(readTree(tree_), key);
  requireType(entry, fitsFloat(entry.value.valueType()), "floating-point bounds");
  refuseNan(entry, min);
  restrict(entry, [min](ParamEntry& e) { e.min_float = min; });
}

void Param::setMaxFloat(const String& key, double max)
{
  ParamEntry& entry = entryOf(readTree(tree_), key);
  requireType(entry, fitsFloat(entry.value.valueType()), "floating-point bounds");
  refuseNan(entry, max);
  restrict(entry, [max](ParamEntry& e) { e.max_float = max; });
}

void Param::setValidStrings(const String& key, const std::vector<String>& strings)
{
  ParamEntry& entry = entryOf(readTree(tree_), key);
  requireType(entry, fitsStrings(entry.value.valueType()), "valid strings");
  std::vector<String> valid = strings;
  dropDuplicates(valid, false, key, "valid string");
  restrict(entry, [&valid](ParamEntry& e) { e.valid_strings = std::move(valid); });
}

void Param::clearRestrictions(const String& key)
{
  clearRestrictionsOf(entryOf(readTree(tree_), key));
}

std::optional<std::int64_t> Param::getMinInt(const String& key) const
{
  return entryOf(readTree(tree_), key).min_int;
}

std::optional<std::int64_t> Param::getMaxInt(const String& key) const
{
  return entryOf(readTree(tree_), key).max_int;
}

std::optional<double> Param::getMinFloat(const String& key) const
{
  return entryOf(readTree(tree_), key).min_float;
}

std::optional<double> Param::getMaxFloat(const String& key) const
{
  return entryOf(readTree(tree_), key).max_float;
}

const std::vector<String>& Param::getValidStrings(const String& key) const
{
  return entryOf(readTree(tree_), key).valid_strings;
}

String Param::checkEntry(const String& key, const DataValue& value) const
{
  const ParamEntry& entry = entryOf(readTree(tree_), key);
  if (value.valueType() != entry.value.valueType()) {
    return "parameter " + String::quoted(key) + " holds " + article(entry.value.valueType()) +
           ", not " + article(value.valueType());
  }
  return violation(entry, value);
}

void Param::validate() const
{
  for (const ParamEntry& entry : *this) throwIfViolated(entry, entry.value);
}

// --- Sections -------------------------------------------------------------------

void Param::setSectionDescription(const String& section, const String& description)
{
  checkKey(section);
  Tree& tree = writeTree(tree_);
  if (const Node* node = tree.find(section); node != nullptr && !node->is_section) {
    throw Exception::InvalidValue(CALYX_HERE,
                                  "section name " + String::quoted(section) + " names an entry");
  }
  sectionAt(tree, section, section).entry.description = description;
}

const String& Param::getSectionDescription(const String& section) const
{
  const Node* node = readTree(tree_).find(section);
  if (node == nullptr || !node->is_section)
    throw Exception::ElementNotFound(CALYX_HERE, "section", section);
  return node->entry.description;
}

bool Param::hasSection(const String& section) const
{
  const Node* node = readTree(tree_).find(section);
  return node != nullptr && node->is_section;
}

std::vector<String> Param::getSections() const
{
  std::vector<String> sections;
  visit([&sections](const String& path, const String&) { sections.push_back(path); },
        [](const ParamEntry&) {}, [](const String&) {});
  return sections;
}

void Param::setDefaults(const Param& defaults)
{
  if (this == &defaults || !defaults.tree_) return;
  Tree& tree = writeTree(tree_);
  // Walks the defaults; `mine` is the section here at the same path.
  const std::function<void(Node&, const Node&)> merge = [&tree, &merge](Node& mine,
                                                                        const Node& theirs) {
    if (mine.entry.description.empty()) mine.entry.description = theirs.entry.description;
    for (const Node* d : theirs.children) {
      Node* m = tree.find(d->key());
      if (m == nullptr) {
        Node* copy = tree.newNode();
        copy->is_section = d->is_section;
        copy->entry = d->entry;
        tree.copyChildren(tree.append(mine, copy), *d);
      } else if (m->is_section && d->is_section) {
        merge(*m, *d);
      } else if (!m->is_section && !d->is_section) {
        if (m->entry.description.empty()) m->entry.description = d->entry.description;
        for (const String& tag : d->entry.tags) {
          if (!m->entry.hasTag(tag)) m->entry.tags.push_back(tag);
        }
      }
    }
  };
  merge(tree.root, defaults.tree_->root);
}

// --- Iteration ------------------------------------------------------------------

Param::const_iterator Param::begin() const
{
  const_iterator it;
  it.stack_.emplace_back(&readTree(tree_).root, 0);
  it.settle_();
  return it;
}

Param::const_iterator Param::end() const
{
  return {};
}

void Param::visit(const std::function<void(const String& path, const String& description)>& enter,
                  const std::function<void(const ParamEntry& entry)>& entry,
                  const std::function<void(const String& path)>& leave) const
{
  walk(readTree(tree_).root, enter, entry, leave);
}

} // namespace Calyx
