#pragma once

#include <calyx/CalyxExport.h>
#include <calyx/DataValue.h>
#include <calyx/String.h>

#include <map>
#include <memory>
#include <vector>

namespace Calyx {

/// Free-form meta data of a record: named values (`DataValue`), in key order.
///
/// Records without meta data pay one null pointer; copies are deep.
///
/// ```cpp
/// spectrum.setMetaValue("scan polarity", "positive");
/// if (spectrum.metaValueExists("scan polarity")) ...
/// ```
class CALYX_EXPORT MetaInfoInterface
{
public:
  MetaInfoInterface() = default;
  MetaInfoInterface(const MetaInfoInterface& other);
  MetaInfoInterface(MetaInfoInterface&& other) noexcept = default;
  MetaInfoInterface& operator=(const MetaInfoInterface& other);
  MetaInfoInterface& operator=(MetaInfoInterface&& other) noexcept = default;
  ~MetaInfoInterface();

  /// Sets (or replaces) the value stored under `name`.
  void setMetaValue(const String& name, const DataValue& value);
  /// The value under `name`; an empty `DataValue` when there is none.
  const DataValue& getMetaValue(const String& name) const;
  /// The value under `name`, or `fallback` when there is none.
  DataValue getMetaValue(const String& name, const DataValue& fallback) const;
  bool metaValueExists(const String& name) const;
  void removeMetaValue(const String& name);
  /// The names of all values, in ascending order.
  std::vector<String> getKeys() const;
  bool isMetaEmpty() const;
  void clearMetaInfo();

  bool operator==(const MetaInfoInterface& other) const;

private:
  std::unique_ptr<std::map<String, DataValue>> meta_;
};

/// Describes a data array or other meta data block: a name and a comment,
/// with further meta values.
class CALYX_EXPORT MetaInfoDescription : public MetaInfoInterface
{
public:
  const String& getName() const { return name_; }
  void setName(const String& name) { name_ = name; }
  const String& getComment() const { return comment_; }
  void setComment(const String& comment) { comment_ = comment; }

  bool operator==(const MetaInfoDescription& other) const = default;

private:
  String name_;
  String comment_;
};

} // namespace Calyx
