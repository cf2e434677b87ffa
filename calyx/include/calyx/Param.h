#pragma once

#include <calyx/CalyxExport.h>
#include <calyx/DataValue.h>
#include <calyx/String.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace Calyx {

/// A tree of named sections and typed entries, kept in insertion order.
///
/// Keys are full paths: section names and the entry name joined by ':'
/// ("peak_picking:signal_to_noise"). A name is any non-empty text without
/// ':' and without a NUL byte. Sections come into being with the first entry
/// (or description) below them. Within each section, entries and subsections
/// keep the order in which they were first added; iteration visits the tree
/// depth first in that order, so a file written from a `Param` and read back
/// gives the same order.
///
/// Each entry has a value of one of the six `DataValue` types (never empty),
/// a description, tags ("advanced", "input file", "output file", ...) and
/// restrictions: integer bounds for int and int-list entries, floating-point
/// bounds for double and double-list entries, valid strings for string and
/// string-list entries. The restrictions of a list hold for each element.
/// They are an invariant: `setValue` and the restriction setters refuse (with
/// `Exception::InvalidValue`) anything that would leave a value outside its
/// restrictions.
///
/// ```cpp
/// Param p;
/// p.setValue("peak_picking:signal_to_noise", 1.0, "Minimal signal to noise ratio.");
/// p.setMinFloat("peak_picking:signal_to_noise", 0.0);
/// p.setValue("peak_picking:mode", "centroid", "Kind of input data.", {"advanced"});
/// p.setValidStrings("peak_picking:mode", {"centroid", "profile"});
/// double sn = p.getDouble("peak_picking:signal_to_noise");
/// for (const Param::ParamEntry& e : p) std::cout << e.key << " = " << e.value << '\n';
/// ```
class CALYX_EXPORT Param
{
public:
  /// One entry as it is stored; what iteration and `getEntry` give.
  struct CALYX_EXPORT ParamEntry
  {
    /// Full key, e.g. "peak_picking:signal_to_noise".
    String key;
    /// One of the six non-empty types.
    DataValue value;
    String description;
    /// In the order they were added, without duplicates.
    std::vector<String> tags;
    /// Inclusive bounds of int and int-list values; unset means unbounded.
    std::optional<std::int64_t> min_int;
    std::optional<std::int64_t> max_int;
    /// Inclusive bounds of double and double-list values, never NaN (±inf
    /// allowed). A NaN value breaks any bound that is set.
    std::optional<double> min_float;
    std::optional<double> max_float;
    /// Allowed texts of string and string-list values; empty allows any text.
    std::vector<String> valid_strings;

    /// The last component of the key ("signal_to_noise").
    String name() const;
    /// The key without its last component ("peak_picking"; "" at the top level).
    String section() const;
    bool hasTag(const String& tag) const;
    /// Equal in every field; two NaN values (or NaN list elements) count as equal.
    bool operator==(const ParamEntry& other) const;
  };

  /// One node of the tree (a section or an entry) and the tree with its
  /// storage and index; internal to the library.
  struct Node;
  struct Tree;

  /// Forward iterator over the entries, depth first in insertion order.
  class CALYX_EXPORT const_iterator
  {
  public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = ParamEntry;
    using difference_type = std::ptrdiff_t;
    using pointer = const ParamEntry*;
    using reference = const ParamEntry&;

    const_iterator() = default;
    reference operator*() const { return *current_; }
    pointer operator->() const { return current_; }
    const_iterator& operator++();
    const_iterator operator++(int)
    {
      const_iterator old = *this;
      ++*this;
      return old;
    }
    bool operator==(const const_iterator& other) const { return current_ == other.current_; }

  private:
    friend class Param;
    /// Moves to the next entry at or after the top position (or to the end).
    void settle_();
    /// Sections being walked, each with the position of its next child.
    std::vector<std::pair<const Node*, std::size_t>> stack_;
    const ParamEntry* current_ = nullptr;
  };

  Param();
  Param(const Param& other);
  Param(Param&& other) noexcept;
  Param& operator=(const Param& other);
  Param& operator=(Param&& other) noexcept;
  ~Param();

  // --- Values ----------------------------------------------------------------

  /// Sets the value of `key`, creating the entry (and its sections) at the end
  /// of its section when it is new.
  ///
  /// An existing entry of the same type keeps its restrictions, which must
  /// hold for the new value; a value of another type drops them. A non-empty
  /// `description` replaces the description and non-empty `tags` replace the
  /// tags; empty ones keep what the entry has. Throws `Exception::InvalidValue`
  /// for an empty value, a malformed key (empty, or with an empty component as
  /// in "a::b"), a key that runs through an entry or names a section, or a
  /// value that breaks the restrictions; `*this` is then unchanged.
  void setValue(const String& key, const DataValue& value, const String& description = "",
                const std::vector<String>& tags = {});

  /// Stores a whole entry under `entry.key`: replaces an existing entry in
  /// place (keeping its position) or appends a new one as `setValue` does.
  /// Duplicate tags and valid strings are dropped. Throws
  /// `Exception::InvalidValue` for what `setValue` refuses, an empty tag, a
  /// restriction that does not fit the type, a NaN bound, crossed bounds or a
  /// value that breaks the restrictions; `*this` is then unchanged.
  void setEntry(ParamEntry entry);

  /// As `setEntry`, for a new key only: throws `Exception::InvalidValue`
  /// ("duplicate name ...") when an entry or section of that name exists.
  void addEntry(ParamEntry entry);

  /// The value of `key`; throws `Exception::ElementNotFound` (kind
  /// "parameter") when there is no such entry.
  const DataValue& getValue(const String& key) const;

  /// Typed values. Throw `Exception::ElementNotFound` for a missing key and
  /// `Exception::InvalidValue` naming the key and both types for an entry of
  /// another type (`getDouble` does not take an int entry).
  std::int64_t getInt(const String& key) const;
  double getDouble(const String& key) const;
  const String& getString(const String& key) const;
  const DataValue::IntList& getIntList(const String& key) const;
  const DataValue::DoubleList& getDoubleList(const String& key) const;
  const DataValue::StringList& getStringList(const String& key) const;

  /// The whole entry; throws `Exception::ElementNotFound` for a missing key.
  const ParamEntry& getEntry(const String& key) const;

  /// Whether `key` names an entry (not a section).
  bool exists(const String& key) const;

  /// Removes the entry `key`, or the section `key` with everything in it.
  /// Sections left without entries, subsections and description go as well.
  /// Returns whether anything was removed; a missing key is no error.
  bool remove(const String& key);

  /// Number of entries (sections not counted).
  std::size_t size() const;
  bool empty() const;
  /// Removes every entry and section.
  void clear();

  /// Same sections and entries in the same order, with equal values,
  /// descriptions, tags, restrictions and section descriptions (NaN equals NaN).
  bool operator==(const Param& other) const;
  bool operator!=(const Param& other) const { return !(*this == other); }

  // --- Descriptions and tags -------------------------------------------------
  // Each throws `Exception::ElementNotFound` when `key` names no entry.

  const String& getDescription(const String& key) const;
  void setDescription(const String& key, const String& description);
  /// Adds `tag` unless the entry has it; an empty tag throws `Exception::InvalidValue`.
  void addTag(const String& key, const String& tag);
  /// Replaces all tags; duplicates are dropped, an empty tag is refused.
  void setTags(const String& key, const std::vector<String>& tags);
  /// Returns whether the entry had the tag.
  bool removeTag(const String& key, const String& tag);
  bool hasTag(const String& key, const String& tag) const;
  const std::vector<String>& getTags(const String& key) const;

  // --- Restrictions ----------------------------------------------------------
  // The setters throw `Exception::ElementNotFound` for a missing entry and
  // `Exception::InvalidValue` when the restriction does not fit the entry's
  // type, when minimum and maximum would cross, for a NaN bound, or when the
  // current value breaks the new restriction; the entry is then unchanged.

  /// Inclusive bounds of an int or int-list entry.
  void setMinInt(const String& key, std::int64_t min);
  void setMaxInt(const String& key, std::int64_t max);
  /// Inclusive bounds of a double or double-list entry; ±inf allowed.
  void setMinFloat(const String& key, double min);
  void setMaxFloat(const String& key, double max);
  /// Allowed texts of a string or string-list entry (duplicates dropped); an
  /// empty list allows any text.
  void setValidStrings(const String& key, const std::vector<String>& strings);
  /// Removes every restriction of the entry.
  void clearRestrictions(const String& key);

  /// Restrictions as set; an unset bound is `std::nullopt`. Throw
  /// `Exception::ElementNotFound` for a missing entry.
  std::optional<std::int64_t> getMinInt(const String& key) const;
  std::optional<std::int64_t> getMaxInt(const String& key) const;
  std::optional<double> getMinFloat(const String& key) const;
  std::optional<double> getMaxFloat(const String& key) const;
  const std::vector<String>& getValidStrings(const String& key) const;

  /// Why `value` would be refused for the entry `key` (another type, or an
  /// element that breaks a restriction), as one sentence naming the key and
  /// the offending value; an empty text when it would be accepted. Throws
  /// `Exception::ElementNotFound` for a missing key.
  String checkEntry(const String& key, const DataValue& value) const;

  /// Checks every entry against its restrictions; throws
  /// `Exception::InvalidValue` with the sentence of the first violation.
  void validate() const;

  // --- Sections --------------------------------------------------------------

  /// Sets the description of a section, creating the section when needed.
  /// Throws `Exception::InvalidValue` for a malformed key or one that runs
  /// through or names an entry.
  void setSectionDescription(const String& section, const String& description);
  /// The description of a section ("" when it has none). Throws
  /// `Exception::ElementNotFound` when there is no such section.
  const String& getSectionDescription(const String& section) const;
  /// Whether `section` names a section.
  bool hasSection(const String& section) const;
  /// Full paths of all sections, depth first in insertion order.
  std::vector<String> getSections() const;

  /// Fills in from `defaults`: entries missing here are copied whole (at the
  /// end of their section); entries present keep their value and
  /// restrictions, take the default's description when they have none and
  /// gain the default's tags they lack. Sections without a description take
  /// the default's. A default whose key runs into an entry here is skipped.
  void setDefaults(const Param& defaults);

  // --- Iteration -------------------------------------------------------------

  /// Entries depth first in insertion order. Iterators are invalidated by any
  /// change of the `Param`.
  const_iterator begin() const;
  const_iterator end() const;

  /// Walks sections and entries depth first in insertion order: `enter(path,
  /// description)` when a section opens, `entry(e)` for each entry and
  /// `leave(path)` when the section closes. Empty sections are visited too.
  void visit(const std::function<void(const String& path, const String& description)>& enter,
             const std::function<void(const ParamEntry& entry)>& entry,
             const std::function<void(const String& path)>& leave) const;

private:
  std::unique_ptr<Tree> tree_;
};

} // namespace Calyx
