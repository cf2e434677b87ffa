// Peptidoforms (ProForma 2.0), their fragment ions, and the read-only
// records of Unimod modifications, elements and residues.
#include "Bindings.h"

#include "PeakFiles.h"
#include "PeptideInput.h"

#include <calyx/ElementDB.h>
#include <calyx/EmpiricalFormula.h>
#include <calyx/Exception.h>
#include <calyx/FragmentIon.h>
#include <calyx/ModificationDB.h>
#include <calyx/ResidueDB.h>

#include <pybind11/stl.h>

#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace Calyx::Python {

namespace {

// Serves as the constructor of the Python class, so a Peptidoform made from Python has passed
// these checks. The methods below rely on that: the sequence has at least one residue, and the
// charge is 0 or one that chargeProblem accepts.
Peptidoform parsePeptidoform(const std::string& text)
{
  Peptidoform p;
  {
    // Parsing needs no Python object, so other threads may run. The inner block ends before the
    // checks, and if the parser throws, leaving the block takes the GIL back before the exception
    // is translated for Python.
    py::gil_scoped_release release;
    // The charge is passed as an output argument: the parser writes the number after the slash
    // into it, 2 for "PEPTIDE/2".
    p.sequence = AASequence::fromProForma(String(text), p.charge);
  }
  // chargeProblem answers with a text, and an empty one means that the charge is accepted. The
  // peptidoform is added to the message so the user can tell which of many inputs failed.
  if (const std::string problem = Programs::chargeProblem(p.charge); !problem.empty())
    throw py::value_error(problem + " (peptidoform '" + text + "')");
  if (p.sequence.empty()) throw py::value_error("peptidoform '" + text + "' is empty");
  return p;
}

/// The series letters of `ions`, checked as calyx-fragments checks --ions.
String seriesOf(const std::string& ions)
{
  // An empty text would pass the loop below without a single test, so it is refused first.
  if (ions.empty()) throw py::value_error("ions needs at least one letter among abcxyz");
  for (char c : ions) {
    if (std::string_view("abcxyz").find(c) == std::string_view::npos)
      throw py::value_error("ions: unknown ion series '" + std::string(1, c) +
                            "' (expected letters among abcxyz)");
  }
  // The letters are passed on as written, in their order and with any repeats; the check looks at
  // one letter at a time.
  return String(ions);
}

// Returns its argument so that a call can stand inside an expression, as in the m/z calculation.
// `what` is the parameter name that opens the error message.
int checkedCharge(int charge, const char* what)
{
  if (charge < 1 || charge > Programs::max_charge)
    throw py::value_error(std::string(what) + " must be a whole number from 1 to " +
                          std::to_string(Programs::max_charge) + ", not " + std::to_string(charge));
  return charge;
}

/// The columns of calyx-fragments: ion, charge, loss, mz, annotation.
py::dict fragmentColumns(const Peptidoform& p, const std::string& ions, int max_charge, bool losses)
{
  // Backs the private method _fragment_columns. The options are validated while the GIL is held,
  // the ions are generated without it, and the columns are then filled in one loop, so entry i of
  // every column belongs to ion i.
  FragmentIonOptions options;
  options.series = seriesOf(ions);
  options.max_charge = checkedCharge(max_charge, "max_charge");
  options.neutral_losses = losses;
  // Declared outside the block below because the loop that makes the Python strings reads it after
  // the GIL has been taken back.
  std::vector<FragmentIon> fragments;
  {
    py::gil_scoped_release release;
    fragments = generateFragmentIons(p.sequence, options);
  }
  // These lists hold Python strings, so they may be created and appended to only with the GIL
  // held, that is after the generation block.
  py::list name, loss, annotation;
  std::vector<std::int64_t> charge;
  std::vector<double> mz;
  for (const FragmentIon& ion : fragments) {
    name.append(py::str(std::string(ion.getName())));
    charge.push_back(ion.charge);
    loss.append(py::str(neutralLossFormula(ion.loss)));
    mz.push_back(ion.mz);
    annotation.append(py::str(std::string(ion.getAnnotation())));
  }
  py::dict columns;
  columns["ion"] = name;
  // Numbers go to numpy through a temporary Python list and end up in an array that owns its data;
  // the text columns stay plain lists.
  columns["charge"] = py::array(py::cast(charge));
  columns["loss"] = loss;
  columns["mz"] = py::array(py::cast(mz));
  columns["annotation"] = annotation;
  return columns;
}

} // namespace

// Registers the record classes, the three lookup functions and Peptidoform. Element, Residue and
// Modification get no constructor, so Python code cannot make one itself; it receives them from
// the lookups further down.
void addChemistry(py::module_& module)
{
  py::class_<Element>(module, "Element", "A chemical element (read-only).")
      .def_property_readonly("name", [](const Element& e) { return std::string(e.getName()); })
      .def_property_readonly("symbol", [](const Element& e) { return std::string(e.getSymbol()); })
      .def_property_readonly("atomic_number", &Element::getAtomicNumber)
      .def_property_readonly("monoisotopic_mass", &Element::getMonoWeight,
                             "Mass of the most abundant isotope in u.")
      .def_property_readonly("average_mass", &Element::getAverageWeight,
                             "Standard atomic weight in u.")
      .def_property_readonly(
          "isotopes",
          [](const Element& e) {
            // A new list of tuples is built on each access, so changing it in Python does not
            // touch the element.
            py::list isotopes;
            for (const Isotope& i : e.getIsotopes())
              isotopes.append(py::make_tuple(i.mass_number, i.mass, i.abundance));
            return isotopes;
          },
          "The isotopes as (mass number, mass in u, abundance from 0 to 1).")
      .def("__repr__", [](const Element& e) {
        return "<calyx.Element " + std::string(e.getSymbol()) + " (" + std::string(e.getName()) +
               ")>";
      });

  // Formula and masses are all asked for with Residue::Internal, the form within a chain. The
  // three properties must use the same form, or the formula would no longer agree with the masses.
  py::class_<Residue>(module, "Residue", "An amino acid residue (read-only).")
      .def_property_readonly("name", [](const Residue& r) { return std::string(r.getName()); })
      .def_property_readonly("one_letter_code",
                             [](const Residue& r) { return std::string(r.getOneLetterCode()); })
      .def_property_readonly("three_letter_code",
                             [](const Residue& r) { return std::string(r.getThreeLetterCode()); })
      .def_property_readonly(
          "formula",
          [](const Residue& r) { return std::string(r.getFormula(Residue::Internal).toString()); },
          "Formula of the residue in a chain (less water).")
      .def_property_readonly(
          "monoisotopic_mass", [](const Residue& r) { return r.getMonoWeight(Residue::Internal); },
          "Monoisotopic mass in u of the residue in a chain.")
      .def_property_readonly(
          "average_mass", [](const Residue& r) { return r.getAverageWeight(Residue::Internal); },
          "Average mass in u of the residue in a chain.")
      .def("__repr__", [](const Residue& r) {
        return "<calyx.Residue " + std::string(r.getOneLetterCode()) + " (" +
               std::string(r.getName()) + ")>";
      });

  py::class_<Modification>(module, "Modification", "A Unimod modification (read-only).")
      .def_property_readonly("title",
                             [](const Modification& m) { return std::string(m.getTitle()); })
      .def_property_readonly("full_name",
                             [](const Modification& m) { return std::string(m.getFullName()); })
      .def_property_readonly("accession",
                             [](const Modification& m) { return std::string(m.getAccession()); })
      .def_property_readonly("record_id", &Modification::getRecordId)
      .def_property_readonly(
          "composition", [](const Modification& m) { return std::string(m.getComposition()); },
          "The delta composition as Unimod writes it.")
      .def_property_readonly("monoisotopic_delta", &Modification::getMonoDelta,
                             "Monoisotopic mass delta in u.")
      .def_property_readonly("average_delta", &Modification::getAverageDelta,
                             "Average mass delta in u.")
      .def("__repr__", [](const Modification& m) {
        return "<calyx.Modification " + std::string(m.getAccession()) + " " +
               std::string(m.getTitle()) + ">";
      });

  // The lookups hand out references to records that the database instance holds, under
  // return_value_policy::reference. Python then neither copies nor deletes them. With a policy
  // that takes ownership, the record would be deleted when the Python object goes away.
  module.def(
      "element",
      [](const py::object& key) -> const Element& {
        // An integer key is an atomic number, and other keys are read as a name or symbol. The
        // text "6" is therefore looked up as a name, not as carbon's number.
        if (py::isinstance<py::int_>(key)) {
          int overflow = 0;
          // For an integer beyond long long this call sets `overflow` and raises no Python error,
          // so the case can be reported below like any other unknown element.
          const long long number = PyLong_AsLongLongAndOverflow(key.ptr(), &overflow);
          // The range is tested before the cast to unsigned, which would wrap around: with a
          // 32-bit unsigned, 4294967302 (2^32 + 6) would turn into 6 and return carbon. Numbers
          // out of range give the same KeyError class as an unknown name.
          if (overflow != 0 || number < 0 || number > std::numeric_limits<unsigned>::max())
            throw Exception::ElementNotFound(CALYX_HERE, "element with atomic number",
                                             std::string(py::str(key)));
          return ElementDB::getInstance()->getElement(static_cast<unsigned>(number));
        }
        // The cast throws if the key is not text, so a float or None does not get as far as the
        // database.
        return ElementDB::getInstance()->getElement(String(key.cast<std::string>()));
      },
      py::arg("key"), py::return_value_policy::reference,
      "The element with this name ('Carbon'), symbol ('C') or atomic number (6).");
  // The reference policy is needed here for the same reason as for elements: the record stays with
  // the database.
  module.def(
      "residue",
      [](const std::string& name) -> const Residue& {
        return ResidueDB::getInstance()->getResidue(String(name));
      },
      py::arg("name"), py::return_value_policy::reference,
      "The residue with this name ('Lysine'), three-letter ('Lys') or one-letter code ('K').");
  module.def(
      "modification",
      [](const std::string& name) -> const Modification& {
        return ModificationDB::getInstance()->getModification(String(name));
      },
      py::arg("name"), py::return_value_policy::reference,
      "The Unimod modification with this title ('Oxidation') or accession ('UNIMOD:35').");

  // Its constructor is parsePeptidoform, so parse errors surface when the object is made. No
  // property has a setter; values are worked out from the sequence on each access.
  py::class_<Peptidoform>(module, "Peptidoform", R"(A peptidoform in ProForma 2.0 notation.

    p = calyx.Peptidoform("PEM[Oxidation]TIDE/2")
    p.monoisotopic_mass, p.mz(2), p.fragments(ions="by", max_charge=2))")
      .def(py::init(&parsePeptidoform), py::arg("proforma"))
      .def_property_readonly(
          "proforma",
          [](const Peptidoform& p) { return std::string(p.sequence.toProForma(p.charge)); },
          "The ProForma text, with the charge when one was written.")
      .def("__str__",
           [](const Peptidoform& p) { return std::string(p.sequence.toProForma(p.charge)); })
      .def("__repr__",
           [](const Peptidoform& p) {
             // The output repeats the constructor call, so pasting it into Python after importing
             // the class parses the same notation again.
             return "Peptidoform('" + std::string(p.sequence.toProForma(p.charge)) + "')";
           })
      .def_property_readonly(
          "sequence", [](const Peptidoform& p) { return std::string(p.sequence.toString()); },
          "The residues' one-letter codes, without modifications.")
      .def_property_readonly(
          "charge",
          [](const Peptidoform& p) -> py::object {
            // Charge 0 stands for "none written" and becomes None. The explicit py::object gives
            // both branches of the conditional a common type.
            return p.charge == 0 ? py::object(py::none()) : py::int_(p.charge);
          },
          "The charge written after '/', or None.")
      .def("__len__", [](const Peptidoform& p) { return p.sequence.size(); })
      .def_property_readonly(
          "monoisotopic_mass", [](const Peptidoform& p) { return p.sequence.getMonoWeight(); },
          "Monoisotopic mass in u of the neutral peptidoform, modifications included.")
      .def_property_readonly(
          "average_mass", [](const Peptidoform& p) { return p.sequence.getAverageWeight(); },
          "Average mass in u of the neutral peptidoform.")
      .def_property_readonly(
          "formula",
          [](const Peptidoform& p) { return std::string(p.sequence.getFormula().toString()); },
          "The empirical formula, modifications included.")
      .def(
          "mz",
          [](const Peptidoform& p, std::optional<int> charge) {
            // An explicit argument wins over the written charge. For "PEPTIDE/2", mz() uses 2 and
            // mz(3) uses 3; for "PEPTIDE", mz() has nothing to use and raises ValueError.
            if (!charge && p.charge == 0)
              throw py::value_error("mz needs a charge: the peptidoform gives none");
            // The check covers both sources of the charge, so an explicit 0 or a negative charge
            // is refused here and never reaches the m/z calculation.
            return getPrecursorMZ(p.sequence, checkedCharge(charge ? *charge : p.charge, "charge"));
          },
          py::arg("charge") = py::none(),
          "Monoisotopic m/z in Th at this charge (default: the peptidoform's own).")
      .def("_fragment_columns", &fragmentColumns, py::arg("ions"), py::arg("max_charge"),
           py::arg("losses"));
}

} // namespace Calyx::Python
