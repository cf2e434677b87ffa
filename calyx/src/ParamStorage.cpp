#include "ParamStorage.h"

#include <calyx/Exception.h>

#include <new>

namespace Calyx {

namespace Internal {

bool ParamNodeIndex::insert(Param::Node* node, std::size_t hash)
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

void ParamNodeIndex::erase(std::string_view key)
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

void ParamNodeIndex::rehash(std::size_t wanted)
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

ParamNodeStore::~ParamNodeStore()
{
  for (std::size_t b = 0; b < blocks_.size(); ++b) {
    const Block& block = blocks_[b];
    std::destroy_n(block.nodes, b + 1 == blocks_.size() ? used_ : block.size);
    ::operator delete(block.nodes);
  }
}

void ParamNodeStore::addBlock()
{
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

Param::Node* Param::Tree::newNode(ParamEntry&& entry)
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

void Param::Tree::release(Node* node)
{
  for (Node* child : node->children) release(child);
  *node = Node();
  try {
    free_.push_back(node);
  } catch (const std::bad_alloc&) {
    // Not reused then; the node stays in its block until the tree goes.
  }
}

bool Param::Tree::tryAppend(Node& parent, Node* node, std::size_t hash)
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

Param::Node& Param::Tree::append(Node& parent, Node* node)
{
  return append(parent, node, index_.prepare(node->key()));
}

Param::Node& Param::Tree::append(Node& parent, Node* node, std::size_t hash)
{
  if (!tryAppend(parent, node, hash)) {
    const String key = node->key();
    release(node);
    throw Exception::InvalidValue(CALYX_HERE, "duplicate name \"" + key + "\"");
  }
  return *node;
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
