#!/usr/bin/python3
"""Writes calyx/src/ElementData.cpp, the element table compiled into libCalyx.

Source: NIST Standard Reference Database 144, "Atomic Weights and Isotopic
Compositions", J. S. Coursey, D. J. Schwab and R. A. Dragoset, NIST Physics
Laboratory, https://physics.nist.gov/Comp -- the edition whose relative
atomic masses are those of the 1995 update of the atomic mass evaluation
(Audi and Wapstra), whose isotopic compositions are "Isotopic Compositions of
the Elements 1997" (Rosman and Taylor) and whose atomic weights are "Atomic
Weights of the Elements 1999" (Coplen) with the changes of the 2001 review.

That table reaches us verbatim, as NIST's comma-separated text
("Z-Symbol-A,mass(unc),abundance%(unc),atomic weight(unc)"), in the
`massdata` string of Debian's python3-periodictable package (1.6.0, module
periodictable.mass); element names also come from that package. Nothing is
downloaded. Run once after `apt-get install python3-periodictable`:

    python3 tools/generate_element_data.py > calyx/src/ElementData.cpp

The script checks each element's abundance-weighted mean of its isotope
masses against its tabulated atomic weight and stops on a mismatch.
"""

import re
import sys
from collections import OrderedDict

import periodictable
from periodictable.mass import massdata

# In this edition the atomic weights of zinc (65.409(4)), germanium
# (72.64(1)) and dysprosium (162.500(1)) come from later measurements than the
# representative compositions, whose means are 65.3956, 72.6128 and 162.4970.
# The library's average weight is the mean of the composition, as for every
# other element.
KNOWN_MISMATCHES = {"Zn", "Ge", "Dy"}

VALUE = re.compile(r"^([0-9.]+)(?:\(([0-9]+)\))?#?$")


def number_text(field):
    """The decimal digits of a NIST value without its uncertainty, or None."""
    field = field.strip()
    if not field:
        return None
    match = VALUE.match(field)
    if not match:
        raise ValueError("unexpected value " + repr(field))
    return match.group(1)


def uncertainty(field):
    """The standard uncertainty of a NIST value "12.0107(8)" as a float."""
    match = VALUE.match(field.strip())
    digits, unc = match.group(1), match.group(2)
    if unc is None:
        return 0.0
    decimals = len(digits.split(".")[1]) if "." in digits else 0
    return int(unc) * 10.0 ** (-decimals)


def main():
    elements = OrderedDict()
    for line in massdata.split("\n"):
        isotope, mass, abundance, weight = line.split(",")
        z, symbol, a = isotope.split("-")
        z, a = int(z), int(a)
        entry = elements.setdefault(z, {"symbol": symbol, "weight": weight, "isotopes": []})
        assert entry["symbol"] == symbol and entry["weight"] == weight, line
        entry["isotopes"].append((a, number_text(mass), number_text(abundance)))

    assert list(elements) == list(range(1, 119)), "expected elements 1 to 118"

    out = sys.stdout
    out.write(HEADER)
    rows = []
    element_rows = []
    for z, entry in elements.items():
        name = periodictable.elements[z].name
        name = name[0].upper() + name[1:]
        symbol = entry["symbol"]
        weight = entry["weight"]
        first = len(rows)
        for a, mass, abundance in entry["isotopes"]:
            if mass is None and not weight.startswith("["):
                continue
            if mass is None:
                # Only the bracketed reference isotope of some of the heaviest
                # elements lacks a mass: its mass number stands in for it.
                if "[%d]" % a != weight:
                    continue
                mass = "%d.0" % a
            rows.append("  {%d, %s, %s}," % (a, mass, abundance if abundance else "0.0"))
        count = len(rows) - first
        if weight.startswith("["):
            reference = int(weight[1:-1])
            assert any(r.startswith("  {%d," % reference) for r in rows[first:]), symbol
        else:
            reference = 0
            natural = [(float(m), float(p)) for a, m, p in entry["isotopes"] if p]
            mean = sum(m * p for m, p in natural) / sum(p for m, p in natural)
            tabulated = float(number_text(weight))
            # The tabulated weights carry their uncertainty; allow one more
            # unit in the last digit for the rounding of the compositions.
            allowed = uncertainty(weight) + 10.0 ** -len(number_text(weight).split(".")[1])
            mismatch = abs(mean - tabulated) > allowed
            if mismatch != (symbol in KNOWN_MISMATCHES):
                sys.exit("%s: mean %.8f vs atomic weight %s" % (symbol, mean, weight))
        element_rows.append('  {%d, "%s", "%s", %d, %d, %d},'
                            % (z, name, symbol, reference, first, count))

    out.write("constexpr IsotopeRow ISOTOPES[] = {\n")
    out.write("\n".join(rows))
    out.write("\n};\n\n")
    out.write("constexpr ElementRow ELEMENTS[] = {\n")
    out.write("\n".join(element_rows))
    out.write("\n};\n")
    out.write(FOOTER)


HEADER = """\
// Generated once by tools/generate_element_data.py; edit that script, not this file.
//
// Element table of libCalyx: every element of the periodic table (Z = 1 to
// 118) with the known isotopes, their relative atomic masses (u) and their
// representative isotopic abundances (percent of atoms).
//
// Source: NIST Standard Reference Database 144, "Atomic Weights and Isotopic
// Compositions", J. S. Coursey, D. J. Schwab and R. A. Dragoset, NIST Physics
// Laboratory (https://physics.nist.gov/Comp), in the edition built on the
// 1995 update of the atomic mass evaluation (G. Audi and A. H. Wapstra,
// Nucl. Phys. A 595, 409 (1995)), the isotopic compositions of 1997 (K. J. R.
// Rosman and P. D. P. Taylor, Pure Appl. Chem. 70, 217 (1998)) and the atomic
// weights of 1999/2001 (T. B. Coplen, Pure Appl. Chem. 73, 667 (2001)).
// An element's average weight is the abundance-weighted mean of its isotope
// masses; it agrees with the tabulated atomic weight within its uncertainty
// except for Zn, Ge and Dy, whose tabulated weights (65.409, 72.64, 162.500)
// rest on later measurements than the compositions (means 65.3956, 72.6128,
// 162.4970).
// Values are the table's digits without their uncertainties; masses that the
// table marks as estimated ("#") are kept.
//
// An element without a representative isotopic composition (abundance 0 for
// every isotope) names its reference isotope: the mass number that the table
// gives in brackets as its atomic weight (the longest-lived isotope, e.g.
// [98] for technetium). Where the table has no mass for that isotope
// (hassium, darmstadtium and elements 112 to 118), its mass number stands in
// for the mass.
#include <calyx/ElementDB.h>

#include <utility>
#include <vector>

namespace Calyx {

namespace {

struct IsotopeRow
{
  unsigned mass_number;
  double mass;      // u
  double abundance; // percent of atoms, 0 when not naturally occurring
};

struct ElementRow
{
  unsigned atomic_number;
  const char* name;
  const char* symbol;
  unsigned reference_mass_number; // 0 when the element has a natural composition
  unsigned first_isotope;         // index into ISOTOPES
  unsigned isotope_count;
};

"""

FOOTER = """
} // namespace

void ElementDB::loadTable_()
{
  elements_.reserve(std::size(ELEMENTS));
  for (const ElementRow& row : ELEMENTS) {
    std::vector<Isotope> isotopes;
    isotopes.reserve(row.isotope_count);
    for (unsigned i = row.first_isotope; i < row.first_isotope + row.isotope_count; ++i) {
      isotopes.push_back(Isotope{ISOTOPES[i].mass_number, ISOTOPES[i].mass,
                                 ISOTOPES[i].abundance / 100.0});
    }
    elements_.emplace_back(row.name, row.symbol, row.atomic_number, std::move(isotopes),
                           row.reference_mass_number);
  }
}

} // namespace Calyx
"""

if __name__ == "__main__":
    main()
