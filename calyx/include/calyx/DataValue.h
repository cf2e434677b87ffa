#pragma once

#include <calyx/CalyxExport.h>
#include <calyx/String.h>

#include <cstdint>
#include <iosfwd>
#include <utility>
#include <variant>
#include <vector>

namespace Calyx {

/// A typed value: nothing, an integer, a floating-point number, a text, or a
/// list of one of these. Used for meta data and parameter values.
///
/// ```cpp
/// DataValue v(2.5);
/// double d = v.toDouble();          // 2.5
/// v = DataValue(StringList{"a", "b"});
/// ```
class CALYX_EXPORT DataValue
{
public:
  using IntList = std::vector<std::int64_t>;
  using DoubleList = std::vector<double>;
  using StringList = std::vector<String>;

  // GCC's -Wshadow takes scoped enumerators for redeclarations of the
  // namespace's type names (Calyx::Int, Calyx::String); they are not.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
  enum class Type { Empty, Int, Double, String, IntList, DoubleList, StringList };
#pragma GCC diagnostic pop

  DataValue() = default;
  DataValue(int value)
    : value_(std::int64_t{value})
  {} // NOLINT(google-explicit-constructor)
  DataValue(long value)
    : value_(std::int64_t{value})
  {} // NOLINT(google-explicit-constructor)
  DataValue(long long value)
    : value_(std::int64_t{value})
  {} // NOLINT(google-explicit-constructor)
  DataValue(double value)
    : value_(value)
  {} // NOLINT(google-explicit-constructor)
  DataValue(const char* value)
    : value_(Calyx::String(value))
  {} // NOLINT(google-explicit-constructor)
  DataValue(const std::string& value)
    : value_(Calyx::String(value))
  {} // NOLINT(google-explicit-constructor)
  /// Takes over the text without a copy.
  DataValue(Calyx::String&& value)
    : value_(std::move(value))
  {} // NOLINT(google-explicit-constructor)
  DataValue(IntList value)
    : value_(std::move(value))
  {} // NOLINT(google-explicit-constructor)
  DataValue(DoubleList value)
    : value_(std::move(value))
  {} // NOLINT(google-explicit-constructor)
  DataValue(StringList value)
    : value_(std::move(value))
  {} // NOLINT(google-explicit-constructor)

  Type valueType() const
  {
    return static_cast<Type>(value_.index());
  }
  bool isEmpty() const
  {
    return valueType() == Type::Empty;
  }
  /// True for the three list types.
  static bool isList(Type type)
  {
    return type == Type::IntList || type == Type::DoubleList || type == Type::StringList;
  }
  bool isList() const
  {
    return isList(valueType());
  }
  /// Type of one element: `Int` for `IntList`, and so on; a scalar type is its
  /// own element type.
  static Type elementType(Type type);
  Type elementType() const
  {
    return elementType(valueType());
  }

  /// The stored value; each throws `Exception::InvalidValue` naming both
  /// types when the value holds another type. `toDouble()` also takes an
  /// integer.
  std::int64_t toInt() const;
  double toDouble() const;
  const Calyx::String& toString() const;
  const IntList& toIntList() const;
  const DoubleList& toDoubleList() const;
  const StringList& toStringList() const;

  /// Readable text of any value: numbers in shortest round-trip form, lists
  /// as "[a, b]", an empty value as "".
  Calyx::String toText() const;

  /// Name of a type: "empty", "int", "double", "string", "int list", ...
  static const char* typeName(Type type);

  /// Exact equality of type and value, as C++ compares them: a NaN differs
  /// from every value, itself included.
  bool operator==(const DataValue& other) const = default;
  /// Equality of type and value in which a NaN equals a NaN, for comparing
  /// stored values (a NaN read back from a file is the value that was written).
  bool sameValue(const DataValue& other) const;

private:
  std::variant<std::monostate, std::int64_t, double, Calyx::String, IntList, DoubleList, StringList>
      value_;
};

CALYX_EXPORT std::ostream& operator<<(std::ostream& os, const DataValue& value);

} // namespace Calyx
