/*
 * Parses chemical formulas, does arithmetic on them and computes their weights. A formula is a
 * list of (atomic number, count) pairs, sorted by atomic number and without zero counts; parsing,
 * addition and subtraction all go through add_, which keeps it that way. Counts may be negative,
 * so a formula can also describe a loss. Weights and symbols are fetched from ElementDB when asked
 * for.
 */
#include <calyx/EmpiricalFormula.h>

#include <calyx/ElementDB.h>
#include <calyx/Exception.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <limits>
#include <ostream>
#include <system_error>

namespace Calyx {

namespace {

bool isUpper(char c)
{
  return c >= 'A' && c <= 'Z';
}
bool isLower(char c)
{
  return c >= 'a' && c <= 'z';
}
bool isDigit(char c)
{
  return c >= '0' && c <= '9';
}

} // namespace

EmpiricalFormula::EmpiricalFormula(const String& formula)
{
  const ElementDB* db = ElementDB::getInstance();
  const std::string input_name = "formula '" + formula + "'";
  // Always throws, so the code after each call can rely on the condition it checked.
  auto fail = [&](const std::string& message) {
    throw Exception::ParseError(CALYX_HERE, message, input_name);
  };

  const char* const begin = formula.data();
  const char* const end = begin + formula.size();
  const char* p = begin;
  while (p != end) {
    const auto position = std::to_string(p - begin + 1);
    if (!isUpper(*p)) {
      fail("expected an element symbol but found '" + String::printable(*p) + "' at position " +
           position);
    }
    const char* symbol_end = p + 1;
    // A lowercase letter always joins the capital before it: "Co" is one symbol, while "CO" is
    // two.
    if (symbol_end != end && isLower(*symbol_end)) {
      ++symbol_end;
    }
    const String symbol(p, static_cast<String::size_type>(symbol_end - p));
    // The database also matches full names, so the symbol is compared again. hasElement goes first
    // because getElement would throw ElementNotFound instead of a ParseError with the position.
    if (!db->hasElement(symbol) || db->getElement(symbol).getSymbol() != symbol) {
      fail("unknown element symbol '" + symbol + "' at position " + position);
    }
    const unsigned atomic_number = db->getElement(symbol).getAtomicNumber();

    p = symbol_end;
    long count = 1;
    if (p != end && (*p == '-' || *p == '+' || isDigit(*p))) {
      const char* number_begin = p;
      const bool negative = *p == '-';
      if (*p == '-' || *p == '+') {
        ++p;
      }
      const char* digits = p;
      while (p != end && isDigit(*p)) {
        ++p;
      }
      const auto number_position = std::to_string(number_begin - begin + 1);
      if (digits == p) {
        fail("expected a count after the sign at position " + number_position);
      }
      // Only the digits are passed, as from_chars does not accept a plus sign; the minus is
      // applied afterwards. For "H-2" it reads 2, and the count becomes -2.
      auto [stop, error] = std::from_chars(digits, p, count);
      // Counts beyond a billion atoms are typing errors, not chemistry.
      if (error != std::errc() || stop != p || count > 1000000000L) {
        fail("count '" + std::string(number_begin, p) + "' at position " + number_position +
             " is too large");
      }
      if (negative) {
        count = -count;
      }
    }
    // Repeated symbols add up, so "CH3CH3" ends as two C and six H. A count of 0 leaves no entry.
    add_(atomic_number, count);
  }
}

void EmpiricalFormula::add_(unsigned atomic_number, long count)
{
  // Finds the element's entry or the place where a new one keeps the list sorted.
  auto it = std::lower_bound(
      counts_.begin(), counts_.end(), atomic_number,
      [](const std::pair<unsigned, long>& entry, unsigned z) { return entry.first < z; });
  if (it != counts_.end() && it->first == atomic_number) {
    if (__builtin_add_overflow(it->second, count, &it->second)) {
      throw Exception::InvalidValue(CALYX_HERE, "atom count out of range in a formula");
    }
    // Entries that cancel out are removed, so zero counts never reach toString.
    if (it->second == 0) {
      counts_.erase(it);
    }
  } else if (count != 0) {
    counts_.insert(it, {atomic_number, count});
  }
}

// An element absent from the formula gives 0, but a symbol unknown to ElementDB throws
// ElementNotFound.
long EmpiricalFormula::getCount(const String& symbol) const
{
  const unsigned z = ElementDB::getInstance()->getElement(symbol).getAtomicNumber();
  for (const auto& [atomic_number, count] : counts_) {
    if (atomic_number == z) {
      return count;
    }
  }
  return 0;
}

double EmpiricalFormula::getMonoWeight() const
{
  const ElementDB* db = ElementDB::getInstance();
  double weight = 0.0;
  for (const auto& [atomic_number, count] : counts_) {
    // Negative counts subtract their weight, and an empty formula weighs 0.
    weight += static_cast<double>(count) * db->getElement(atomic_number).getMonoWeight();
  }
  return weight;
}

double EmpiricalFormula::getAverageWeight() const
{
  const ElementDB* db = ElementDB::getInstance();
  double weight = 0.0;
  for (const auto& [atomic_number, count] : counts_) {
    weight += static_cast<double>(count) * db->getElement(atomic_number).getAverageWeight();
  }
  return weight;
}

// Uses Hill order: with carbon present, C comes first, H second and the rest alphabetically;
// without carbon, everything is alphabetical. Glucose, stored as H, C, O, prints as "C6H12O6",
// while sulfuric acid prints as "H2O4S". Negative counts print as in "H-1", a form the constructor
// can read back.
String EmpiricalFormula::toString() const
{
  const ElementDB* db = ElementDB::getInstance();
  std::vector<std::pair<String, long>> parts;
  bool has_carbon = false;
  for (const auto& [atomic_number, count] : counts_) {
    parts.emplace_back(db->getElement(atomic_number).getSymbol(), count);
    has_carbon = has_carbon || atomic_number == 6;
  }
  auto rank = [has_carbon](const String& symbol) {
    if (has_carbon && symbol == "C") {
      return 0;
    }
    if (has_carbon && symbol == "H") {
      return 1;
    }
    return 2;
  };
  std::sort(parts.begin(), parts.end(), [&](const auto& a, const auto& b) {
    const int rank_a = rank(a.first);
    const int rank_b = rank(b.first);
    return rank_a != rank_b ? rank_a < rank_b : a.first < b.first;
  });
  String text;
  for (const auto& [symbol, count] : parts) {
    text += symbol;
    if (count != 1) {
      text += std::to_string(count);
    }
  }
  return text;
}

EmpiricalFormula& EmpiricalFormula::operator+=(const EmpiricalFormula& other)
{
  for (const auto& [atomic_number, count] : other.counts_) {
    add_(atomic_number, count);
  }
  return *this;
}

EmpiricalFormula& EmpiricalFormula::operator-=(const EmpiricalFormula& other)
{
  for (const auto& [atomic_number, count] : other.counts_) {
    // The smallest long has no positive counterpart, so negating it would overflow before add_
    // could check anything.
    if (count == std::numeric_limits<long>::min()) {
      throw Exception::InvalidValue(CALYX_HERE, "atom count out of range in a formula");
    }
    // Taking away more atoms than there are is allowed: H2 minus H3 leaves H-1.
    add_(atomic_number, -count);
  }
  return *this;
}

EmpiricalFormula& EmpiricalFormula::operator*=(long factor)
{
  // Multiplying by 0 would leave entries with zero counts, so the list is emptied instead and the
  // loop has nothing to do.
  if (factor == 0) {
    counts_.clear();
  }
  for (auto& entry : counts_) {
    if (__builtin_mul_overflow(entry.second, factor, &entry.second)) {
      throw Exception::InvalidValue(CALYX_HERE, "atom count out of range in a formula");
    }
  }
  return *this;
}

EmpiricalFormula EmpiricalFormula::operator+(const EmpiricalFormula& other) const
{
  EmpiricalFormula sum(*this);
  return sum += other;
}

EmpiricalFormula EmpiricalFormula::operator-(const EmpiricalFormula& other) const
{
  EmpiricalFormula difference(*this);
  return difference -= other;
}

EmpiricalFormula EmpiricalFormula::operator*(long factor) const
{
  EmpiricalFormula product(*this);
  return product *= factor;
}

std::ostream& operator<<(std::ostream& os, const EmpiricalFormula& formula)
{
  return os << formula.toString();
}

} // namespace Calyx
