#pragma once

// How a `Param` stores its tree: nodes in blocks that never move, an
// open-addressing index of every node by its full key, and a free list for
// reuse. What the tree means (keys, restrictions, messages) is Param.cpp's.

#include <calyx/Param.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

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

namespace Internal {

/// Open-addressing hash set of nodes, keyed by each node's own key text.
/// One array, no allocation per node; stored hashes spare most text compares.
class ParamNodeIndex
{
public:
  static std::size_t hashOf(std::string_view key) { return std::hash<std::string_view>{}(key); }

  /// The node whose key is `key`, or null.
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
  bool insert(Param::Node* node, std::size_t hash);
  /// Forgets the node whose key is `key`, if any.
  void erase(std::string_view key);

private:
  struct Slot
  {
    std::size_t hash = 0;
    Param::Node* node = nullptr; // nullptr: never used
  };

  /// Marks a slot whose node was erased: searches go on past it.
  static Param::Node* tombstone()
  {
    static Param::Node* const mark = reinterpret_cast<Param::Node*>(&tombstoneMark_);
    return mark;
  }
  std::size_t mask() const { return slots_.size() - 1; }
  /// Rebuilds the slots for `wanted` live nodes, dropping the tombstones.
  void rehash(std::size_t wanted);

  static inline char tombstoneMark_ = 0;
  std::vector<Slot> slots_; // size is a power of two
  std::size_t size_ = 0;    // live nodes
  std::size_t used_ = 0;    // live nodes and tombstones
};

/// Storage of nodes in blocks, each as large as all before it (up to a
/// limit). A node is constructed only when it is handed out, so it is first
/// touched when it is filled; nodes never move and live until the store goes.
class ParamNodeStore
{
public:
  ParamNodeStore() = default;
  ParamNodeStore(const ParamNodeStore&) = delete;
  ParamNodeStore& operator=(const ParamNodeStore&) = delete;
  ~ParamNodeStore();

  /// A node made from `args` (none: an empty section).
  template <typename... Args>
  Param::Node* make(Args&&... args)
  {
    if (used_ == (blocks_.empty() ? 0 : blocks_.back().size)) addBlock();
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

  void addBlock();
};

} // namespace Internal

/// The root section, the storage of all other nodes and an index of every
/// node by its full key. A node is reached for reading through a const tree
/// and for changing only through a non-const one.
struct Param::Tree
{
  Node root;
  std::size_t entry_count = 0;
  /// The section that received the last new node: consecutive entries of one
  /// section (as a file gives them) skip the look-up of their section.
  Node* last_section = &root;

  Tree() = default;
  Tree(const Tree& other) { copyChildren(root, other.root); }
  Tree& operator=(const Tree&) = delete;

  const Node* find(std::string_view key) const { return index_.find(key); }
  Node* find(std::string_view key) { return index_.find(key); }

  /// The hash of `key` for `append`, its index slot being loaded meanwhile.
  std::size_t prepareKey(std::string_view key) const { return index_.prepare(key); }

  /// A fresh section node from the storage (a block of nodes rather than
  /// one allocation each); give it back with `release` unless it is appended.
  Node* newNode();
  /// A fresh entry node holding `entry`, built in place when it is new.
  Node* newNode(ParamEntry&& entry);
  /// Gives `node` and everything below it back for reuse.
  void release(Node* node);

  /// Appends `node` to `parent` and indexes it (not its children); throws
  /// `Exception::InvalidValue` ("duplicate name ..."), releasing the node,
  /// when its key is taken. `hash` is the hash of its key, if known.
  Node& append(Node& parent, Node* node);
  Node& append(Node& parent, Node* node, std::size_t hash);

  /// Deep copy of the children of `from` below `to`, indexed.
  void copyChildren(Node& to, const Node& from);

  /// Removes `node` with everything below it from the index and its parent.
  void erase(Node* node);

private:
  Internal::ParamNodeIndex index_;
  Internal::ParamNodeStore store_;
  std::vector<Node*> free_;

  /// As `append`, returning false, with everything as it was, for a taken key.
  bool tryAppend(Node& parent, Node* node, std::size_t hash);
  /// Releases `node`, whose key is taken, and throws.
  [[noreturn]] void refuseDuplicate(Node* node);
  void unindex(const Node& node);
};

// The steps of adding a node, inline: a file's load adds one per entry.

namespace Internal {

inline bool ParamNodeIndex::insert(Param::Node* node, std::size_t hash)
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

} // namespace Internal

inline Param::Node* Param::Tree::newNode(ParamEntry&& entry)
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

inline bool Param::Tree::tryAppend(Node& parent, Node* node, std::size_t hash)
{
  auto& children = parent.children;
  if (children.size() == children.capacity())
    children.reserve(std::max<std::size_t>(4, children.size() * 2));
  if (!index_.insert(node, hash)) return false;
  node->parent = &parent;
  children.push_back(node); // cannot throw after the reserve
  if (!node->is_section) ++entry_count;
  last_section = &parent;
  return true;
}

inline Param::Node& Param::Tree::append(Node& parent, Node* node, std::size_t hash)
{
  if (!tryAppend(parent, node, hash)) refuseDuplicate(node);
  return *node;
}

} // namespace Calyx
