/*
 * Keeps optional named values for an object in a map that is allocated only when the first value
 * is set, so an object without any carries just a null pointer. Readers treat a null map and an
 * empty one alike, and removing the last value frees the map again.
 */
#include <calyx/MetaInfoInterface.h>

namespace Calyx {

// Copies the map itself, so the two objects share no values afterwards.
MetaInfoInterface::MetaInfoInterface(const MetaInfoInterface& other)
  : meta_(other.meta_ ? std::make_unique<std::map<String, DataValue>>(*other.meta_) : nullptr)
{}

MetaInfoInterface& MetaInfoInterface::operator=(const MetaInfoInterface& other)
{
  if (this != &other) {
    meta_ = other.meta_ ? std::make_unique<std::map<String, DataValue>>(*other.meta_) : nullptr;
  }
  return *this;
}

MetaInfoInterface::~MetaInfoInterface() = default;

void MetaInfoInterface::setMetaValue(const String& name, const DataValue& value)
{
  if (!meta_) meta_ = std::make_unique<std::map<String, DataValue>>();
  (*meta_)[name] = value;
}

const DataValue& MetaInfoInterface::getMetaValue(const String& name) const
{
  // One shared empty value stands for a missing name, which lets the function return a reference
  // in both cases.
  static const DataValue empty;
  if (!meta_) return empty;
  const auto it = meta_->find(name);
  return it == meta_->end() ? empty : it->second;
}

DataValue MetaInfoInterface::getMetaValue(const String& name, const DataValue& fallback) const
{
  return metaValueExists(name) ? getMetaValue(name) : fallback;
}

bool MetaInfoInterface::metaValueExists(const String& name) const
{
  return meta_ && meta_->count(name) != 0;
}

void MetaInfoInterface::removeMetaValue(const String& name)
{
  if (!meta_) return;
  meta_->erase(name);
  if (meta_->empty()) meta_.reset();
}

std::vector<String> MetaInfoInterface::getKeys() const
{
  std::vector<String> keys;
  if (meta_) {
    keys.reserve(meta_->size());
    for (const auto& entry : *meta_) keys.push_back(entry.first);
  }
  return keys;
}

bool MetaInfoInterface::isMetaEmpty() const
{
  return !meta_ || meta_->empty();
}

void MetaInfoInterface::clearMetaInfo()
{
  meta_.reset();
}

bool MetaInfoInterface::operator==(const MetaInfoInterface& other) const
{
  // Handled first so that neither side is dereferenced while null.
  if (isMetaEmpty() || other.isMetaEmpty()) return isMetaEmpty() == other.isMetaEmpty();
  return *meta_ == *other.meta_;
}

} // namespace Calyx
