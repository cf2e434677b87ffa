#pragma once

#include <calyx/CalyxExport.h>

#include <cstdint>

namespace Calyx {

/// Base of records that can be stored persistently: a 64-bit identifier,
/// 0 meaning "not stored yet".
///
/// Containers override `clearChildIds_()` to clear the identifiers of the
/// records they hold; `clearId(true)` clears this one and then the children's.
class CALYX_EXPORT PersistentObject
{
public:
  using UniqueIdType = std::uint64_t;

  PersistentObject() = default;
  PersistentObject(const PersistentObject&) = default;
  PersistentObject& operator=(const PersistentObject&) = default;
  virtual ~PersistentObject();

  UniqueIdType getId() const { return id_; }
  void setId(UniqueIdType id) { id_ = id; }
  /// Whether an identifier is set (not 0).
  bool hasId() const { return id_ != 0; }
  /// Sets the identifier to 0; with `deep`, then calls `clearChildIds_()`.
  void clearId(bool deep = true);

  bool operator==(const PersistentObject& other) const { return id_ == other.id_; }

  /// Clears the identifiers of the records this one holds; nothing by default.
  virtual void clearChildIds_();

private:
  UniqueIdType id_ = 0;
};

} // namespace Calyx
