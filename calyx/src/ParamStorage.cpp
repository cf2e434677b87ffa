/*
 * Keeps a tree's nodes, their key index and the free list in step. A new node comes from the free
 * list or the last block, then is indexed and linked to its parent. Removal unindexes a subtree
 * while its keys still exist, then resets its nodes for reuse.
 */
#include "ParamStorage.h"

#include <calyx/Exception.h>

#include <new>

namespace Calyx {

namespace Internal {

void ParamNodeIndex::erase(std::string_view key)
{
  if (slots_.empty()) return;
  const std::size_t hash = hashOf(key);
  for (std::size_t i = hash & mask();; i = (i + 1) & mask()) {
    Slot& slot = slots_[i];
    if (slot.node == nullptr) return;
    if (slot.node != tombstone() && slot.hash == hash && slot.node->key() == key) {
      // `used_` keeps counting this slot, so `insert` still rehashes early enough to leave a null
      // slot, where a failed search ends.
      slot.node = tombstone();
      --size_;
      return;
    }
  }
}

void ParamNodeIndex::rehash(std::size_t wanted)
{
  // Finds the smallest power of two, from 16 up, that `wanted` fills to at most three quarters: 16
  // wanted nodes give 32 slots, as 16 * 3 < 16 * 4.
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

ParamNodeStore::~ParamNodeStore()
{
  for (std::size_t b = 0; b < blocks_.size(); ++b) {
    const Block& block = blocks_[b];
    // Only the last block can be partly constructed.
    std::destroy_n(block.nodes, b + 1 == blocks_.size() ? used_ : block.size);
    ::operator delete(block.nodes);
  }
}

void ParamNodeStore::addBlock()
{
  // Sizes run 16, 16, 32, 64 and so on up to 4096.
  const std::size_t size = std::clamp(capacity_, kFirstBlock, kLargestBlock);
  blocks_.reserve(blocks_.size() + 1); // so that the push below cannot throw
  blocks_.push_back({static_cast<Param::Node*>(::operator new(size * sizeof(Param::Node))), size});
  capacity_ += size;
  used_ = 0;
}

} // namespace Internal

Param::Node* Param::Tree::newNode()
{
  if (!free_.empty()) {
    Node* node = free_.back();
    free_.pop_back();
    return node;
  }
  return store_.make();
}

void Param::Tree::release(Node* node)
{
  // Children go first, as the reset below empties this list. It clears the key too, so an indexed
  // node must be unindexed beforehand.
  for (Node* child : node->children) release(child);
  *node = Node();
  try {
    free_.push_back(node);
  } catch (const std::bad_alloc&) {
    // Not reused then; the node stays in its block until the tree goes.
  }
}

Param::Node& Param::Tree::append(Node& parent, Node* node)
{
  return append(parent, node, index_.prepare(node->key()));
}

void Param::Tree::refuseDuplicate(Node* node)
{
  // Copied because `release` clears the node's key.
  const String key = node->key();
  release(node);
  throw Exception::InvalidValue(CALYX_HERE, "duplicate name \"" + key + "\"");
}

void Param::Tree::copyChildren(Node& to, const Node& from)
{
  to.children.reserve(from.children.size());
  for (const Node* child : from.children) {
    Node* copy = newNode();
    copy->is_section = child->is_section;
    copy->entry = child->entry;
    copyChildren(append(to, copy), *child);
  }
}

void Param::Tree::erase(Node* node)
{
  unindex(*node);
  // It may point into the subtree about to be released.
  last_section = &root;
  auto& siblings = node->parent->children;
  siblings.erase(std::find(siblings.begin(), siblings.end(), node));
  release(node);
}

void Param::Tree::unindex(const Node& node)
{
  index_.erase(node.key());
  if (!node.is_section) --entry_count;
  for (const Node* child : node.children) unindex(*child);
}

} // namespace Calyx
