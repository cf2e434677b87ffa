/*
 * Gives typed access, text output and comparison for a value that is empty, a number, a string or
 * a list of these. The accessors go through held, which returns a reference into the variant or
 * throws InvalidValue naming both the held and the wanted type. No conversion takes place except
 * from int to double. Text output visits the variant, and sameValue builds on the accessors once
 * the types are known to match.
 */
#include <calyx/DataValue.h>
#include <calyx/Exception.h>

#include <algorithm>
#include <cmath>
#include <ostream>

namespace Calyx {

namespace {

[[noreturn]] void wrongType(DataValue::Type held, DataValue::Type wanted)
{
  throw Exception::InvalidValue(CALYX_HERE, std::string("value holds ") +
                                                DataValue::typeName(held) + ", not " +
                                                DataValue::typeName(wanted));
}

// The reference points into the variant itself, so it lasts only as long as the DataValue keeps
// that alternative.
template <typename T>
const T& held(const auto& variant, DataValue::Type held_type, DataValue::Type wanted)
{
  const T* value = std::get_if<T>(&variant);
  if (value == nullptr) wrongType(held_type, wanted);
  return *value;
}

} // namespace

std::int64_t DataValue::toInt() const
{
  return held<std::int64_t>(value_, valueType(), Type::Int);
}

double DataValue::toDouble() const
{
  // An int is accepted here, while toInt refuses a double. Integers beyond 2^53 in magnitude may
  // be rounded.
  if (const auto* i = std::get_if<std::int64_t>(&value_)) return static_cast<double>(*i);
  return held<double>(value_, valueType(), Type::Double);
}

const Calyx::String& DataValue::toString() const
{
  return held<Calyx::String>(value_, valueType(), Type::String);
}

const DataValue::IntList& DataValue::toIntList() const
{
  return held<IntList>(value_, valueType(), Type::IntList);
}

const DataValue::DoubleList& DataValue::toDoubleList() const
{
  return held<DoubleList>(value_, valueType(), Type::DoubleList);
}

const DataValue::StringList& DataValue::toStringList() const
{
  return held<StringList>(value_, valueType(), Type::StringList);
}

namespace {

struct TextVisitor
{
  Calyx::String operator()(std::monostate) const { return {}; }
  Calyx::String operator()(std::int64_t v) const
  {
    return Calyx::String(static_cast<long long>(v));
  }
  Calyx::String operator()(double v) const { return Calyx::String(v); }
  Calyx::String operator()(const Calyx::String& v) const { return v; }
  // Overload resolution prefers the plain overloads for numbers and strings, so only lists land
  // here, and each element goes back through those overloads. The list 1, 2 becomes "[1, 2]" and
  // an empty one "[]". Strings are not quoted, so an element containing ", " looks like two.
  template <typename List>
  Calyx::String operator()(const List& list) const
  {
    Calyx::String text("[");
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (i != 0) text += ", ";
      text += (*this)(list[i]);
    }
    return text + "]";
  }
};

} // namespace

Calyx::String DataValue::toText() const
{
  return std::visit(TextVisitor{}, value_);
}

DataValue::Type DataValue::elementType(Type type)
{
  switch (type) {
  case Type::IntList: return Type::Int;
  case Type::DoubleList: return Type::Double;
  case Type::StringList: return Type::String;
  default: return type;
  }
}

namespace {

bool sameDouble(double a, double b)
{
  // Two NaNs count as the same here, though == says otherwise. There is no tolerance.
  return a == b || (std::isnan(a) && std::isnan(b));
}

} // namespace

bool DataValue::sameValue(const DataValue& other) const
{
  // Int 1 and double 1.0 differ, because types are compared before contents.
  if (valueType() != other.valueType()) return false;
  if (valueType() == Type::Double) return sameDouble(toDouble(), other.toDouble());
  if (valueType() == Type::DoubleList) {
    const auto& x = toDoubleList();
    const auto& y = other.toDoubleList();
    // The form with both end iterators also returns false for lists of different lengths.
    return std::equal(x.begin(), x.end(), y.begin(), y.end(), sameDouble);
  }
  return *this == other;
}

const char* DataValue::typeName(Type type)
{
  switch (type) {
  case Type::Empty: return "empty";
  case Type::Int: return "int";
  case Type::Double: return "double";
  case Type::String: return "string";
  case Type::IntList: return "int list";
  case Type::DoubleList: return "double list";
  case Type::StringList: return "string list";
  }
  return "unknown";
}

std::ostream& operator<<(std::ostream& os, const DataValue& value)
{
  return os << value.toText();
}

} // namespace Calyx
