/*
 * Computes the m/z values of a peptide's fragment and precursor ions and writes their text labels.
 * Generation checks the options first, then sums residue and modification masses into running
 * prefix totals, from which the mass of a fragment at either end is read off. Alongside the masses
 * it gathers bit sets of the neutral losses that the residues of a fragment allow, and it adds one
 * ion per charge plus one for each allowed loss. Group and residue masses are worked out at first
 * use and shared by later calls.
 */
#include <calyx/FragmentIon.h>

#include <calyx/Constants.h>
#include <calyx/EmpiricalFormula.h>
#include <calyx/Exception.h>
#include <calyx/ResidueDB.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdlib>

namespace Calyx {

namespace {

/// Monoisotopic masses in u of the groups that the ion formulas add or remove.
struct Groups
{
  double water = EmpiricalFormula("H2O").getMonoWeight();
  double ammonia = EmpiricalFormula("NH3").getMonoWeight();
  double carbon_monoxide = EmpiricalFormula("CO").getMonoWeight();
  double carbon_dioxide = EmpiricalFormula("CO2").getMonoWeight();
  double hydrogen = EmpiricalFormula("H").getMonoWeight();
  double phosphoric_acid = EmpiricalFormula("H3PO4").getMonoWeight();
};

const Groups& groups()
{
  // Built at the first call, since the group weights come from parsing formulas; later calls share
  // the same constant object.
  static const Groups g;
  return g;
}

/// Monoisotopic internal-residue masses by one-letter code, computed once.
const std::array<double, 128>& residueMasses()
{
  static const std::array<double, 128> masses = [] {
    // Starts out as zeros, so a letter that no residue in the database uses adds no mass instead
    // of failing.
    std::array<double, 128> table{};
    for (const Residue& residue : ResidueDB::getInstance()->getResidues()) {
      // The mask keeps the index inside the 128 slots whatever byte the code holds. Lookups have
      // to apply the same mask.
      table[static_cast<unsigned char>(residue.getOneLetterCode()[0]) & 127U] =
          residue.getMonoWeight(Residue::Internal);
    }
    return table;
  }();
  return masses;
}

constexpr unsigned PHOSPHO_RECORD_ID = 21;

// The group counts whether it sits on this residue itself or comes from a fixed modification whose
// residue letters include this one. A modification without a record does not count, whatever its
// mass.
bool carriesPhospho(const AASequence& peptide, Size index)
{
  const ModificationRef* m = peptide.getModification(index);
  if (m != nullptr && m->getRecord() != nullptr &&
      m->getRecord()->getRecordId() == PHOSPHO_RECORD_ID) {
    return true;
  }
  const char code = peptide[index].getOneLetterCode()[0];
  for (const auto& fixed : peptide.getFixedModifications()) {
    const Modification* record = fixed.modification.getRecord();
    if (record != nullptr && record->getRecordId() == PHOSPHO_RECORD_ID &&
        fixed.residues.find(code) != String::npos) {
      return true;
    }
  }
  return false;
}

/// Per residue, which losses it allows (bit per NeutralLoss).
unsigned lossBits(const AASequence& peptide, Size index)
{
  unsigned bits = 0;
  switch (peptide[index].getOneLetterCode()[0]) {
  case 'S':
  case 'T':
  case 'E':
  case 'D': bits |= 1U << static_cast<int>(NeutralLoss::Water); break;
  case 'R':
  case 'K':
  case 'N':
  case 'Q': bits |= 1U << static_cast<int>(NeutralLoss::Ammonia); break;
  default: break;
  }
  // Added on top of the letter's own loss: an S that carries the group allows both water and
  // phosphoric acid.
  if (carriesPhospho(peptide, index)) bits |= 1U << static_cast<int>(NeutralLoss::PhosphoricAcid);
  return bits;
}

double lossMass(NeutralLoss loss)
{
  switch (loss) {
  case NeutralLoss::Water: return groups().water;
  case NeutralLoss::Ammonia: return groups().ammonia;
  case NeutralLoss::PhosphoricAcid: return groups().phosphoric_acid;
  case NeutralLoss::None: break;
  }
  return 0.0;
}

} // namespace

const char* neutralLossFormula(NeutralLoss loss)
{
  switch (loss) {
  case NeutralLoss::Water: return "H2O";
  case NeutralLoss::Ammonia: return "NH3";
  case NeutralLoss::PhosphoricAcid: return "H3PO4";
  case NeutralLoss::None: break;
  }
  return "";
}

// Gives the series letter and the length, as in b3. Loss, isotope and charge appear only in the
// annotation.
String FragmentIon::getName() const
{
  String name(1, static_cast<char>(series));
  if (series != IonSeries::Precursor) name += std::to_string(length);
  return name;
}

String FragmentIon::getAnnotation() const
{
  String text;
  appendAnnotation(text);
  return text;
}

// Appends to the text instead of replacing it, so labels can be built up in one string. Series y,
// length 5, water loss, isotope 1 and charge 2 give y5-H2O+i^2; isotope -2 would be written -2i,
// and charge 1 is left out.
void FragmentIon::appendAnnotation(String& text) const
{
  // mzPAF order: series, neutral loss, isotope, charge.
  text += static_cast<char>(series);
  if (series != IonSeries::Precursor) text += std::to_string(length);
  if (loss != NeutralLoss::None) {
    text += '-';
    text += neutralLossFormula(loss);
  }
  if (isotope != 0) {
    text += isotope > 0 ? '+' : '-';
    if (isotope != 1 && isotope != -1) text += std::to_string(std::abs(isotope));
    text += 'i';
  }
  if (charge != 1) text.append("^").append(std::to_string(charge));
}

void generateFragmentIons(const AASequence& peptide, const FragmentIonOptions& options,
                          std::vector<FragmentIon>& ions)
{
  // Cleared before the checks, so a call that throws leaves an empty list and not the ions of an
  // earlier peptide.
  ions.clear();
  if (peptide.empty()) {
    throw Exception::InvalidValue(CALYX_HERE, "an empty peptide has no fragment ions");
  }
  if (options.max_charge < 1) {
    throw Exception::InvalidValue(CALYX_HERE, "the highest charge must be at least 1, not " +
                                                  std::to_string(options.max_charge));
  }
  // Refusing bad letters up front also keeps the shift by letter - 'a' further down within the
  // width of the bit set.
  for (char letter : options.series) {
    if (String("abcxyz").find(letter) == String::npos) {
      throw Exception::InvalidValue(CALYX_HERE, "unknown ion series '" + String::printable(letter) +
                                                    "': expected letters among abcxyz");
    }
  }
  const Groups& g = groups();
  const auto& masses = residueMasses();
  const Size n = peptide.size();

  // prefix[k]: neutral mass of the first k residues with their modifications
  // and the N-terminal one; prefix_losses[k]: the losses they allow.
  std::vector<double> prefix(n + 1, 0.0);
  std::vector<unsigned> prefix_losses(n + 1, 0);
  prefix[0] = peptide.getNTerminalDelta();
  for (Size i = 0; i < n; ++i) {
    const auto code = static_cast<unsigned char>(peptide[i].getOneLetterCode()[0]);
    prefix[i + 1] = prefix[i] + masses[code & 127U] + peptide.getResidueModificationDelta(i);
    prefix_losses[i + 1] = prefix_losses[i] | (options.neutral_losses ? lossBits(peptide, i) : 0);
  }
  // Holds the residues and both terminal deltas but no water; the water is added where a fragment
  // or the precursor needs it.
  const double total = prefix[n] + peptide.getCTerminalDelta();
  std::vector<unsigned> suffix_losses(n + 1, 0); // losses of the last k residues
  for (Size k = 1; k <= n; ++k) {
    // Residue n - k is the k-th from the end, so k = 1 reads the last residue.
    suffix_losses[k] =
        suffix_losses[k - 1] | (options.neutral_losses ? lossBits(peptide, n - k) : 0);
  }

  // Loss masses by NeutralLoss value, looked up once.
  const std::array<double, 4> loss_mass = {0.0, lossMass(NeutralLoss::Water),
                                           lossMass(NeutralLoss::Ammonia),
                                           lossMass(NeutralLoss::PhosphoricAcid)};
  const double proton = Constants::PROTON_MASS_U;
  const int max_charge = options.max_charge;
  const auto emit = [&](IonSeries series, Size length, double neutral, unsigned losses) {
    // Each charge adds one proton to the neutral mass before the division: a neutral mass of 1000
    // at charge 2 gives 500 plus one proton mass.
    for (int z = 1; z <= max_charge; ++z) {
      const double zd = z;
      ions.push_back({series, length, z, NeutralLoss::None, (neutral + zd * proton) / zd, 0});
      // Clearing the lowest set bit in each round visits every allowed loss once: 0b110 yields bit
      // 1, then bit 2. Losses are not combined within one ion.
      for (unsigned rest = losses; rest != 0; rest &= rest - 1) {
        // The bit position serves both as the NeutralLoss value and as the index into loss_mass,
        // so the enum values and the order of that array must agree.
        const int l = std::countr_zero(rest);
        ions.push_back({series, length, z, static_cast<NeutralLoss>(l),
                        (neutral - loss_mass[static_cast<Size>(l)] + zd * proton) / zd, 0});
      }
    }
  };

  // Room for all of them at once: per series, one ion per length and charge
  // and one more for each loss the fragment allows (at most this many).
  Size per_charge = 1 + 3; // the precursor
  for (Size k = 1; k < n; ++k) {
    per_charge += 1 + static_cast<Size>(std::max(std::popcount(prefix_losses[k]),
                                                 std::popcount(suffix_losses[k])));
  }
  // An upper bound: the precursor's share is multiplied by the series count as well, and repeated
  // letters are counted here although they are skipped below.
  ions.reserve(std::max<Size>(options.series.size(), 1) * per_charge *
               static_cast<Size>(max_charge));
  unsigned seen = 0; // a letter given twice counts once
  for (char letter : options.series) {
    const unsigned bit = 1U << static_cast<unsigned>(letter - 'a');
    if ((seen & bit) != 0) continue;
    seen |= bit;
    const auto series = static_cast<IonSeries>(letter);
    // Stops before n because the full length is the precursor. A peptide of one residue therefore
    // has no series ions.
    for (Size k = 1; k < n; ++k) {
      const double b = prefix[k];
      // The mass of the last k residues. The N-terminal delta is in both total and prefix[n - k]
      // and cancels, while the C-terminal delta stays. With n = 5 and k = 2 this is total -
      // prefix[3] + water.
      const double y = total - prefix[n - k] + g.water;
      switch (series) {
      case IonSeries::A: emit(series, k, b - g.carbon_monoxide, prefix_losses[k]); break;
      case IonSeries::B: emit(series, k, b, prefix_losses[k]); break;
      case IonSeries::C: emit(series, k, b + g.ammonia, prefix_losses[k]); break;
      case IonSeries::X: emit(series, k, y - g.water + g.carbon_dioxide, suffix_losses[k]); break;
      case IonSeries::Y: emit(series, k, y, suffix_losses[k]); break;
      // The added hydrogen makes this the z ion with one hydrogen more than plain y minus ammonia.
      case IonSeries::Z: emit(series, k, y - g.ammonia + g.hydrogen, suffix_losses[k]); break;
      case IonSeries::Precursor: break;
      }
    }
  }
  if (options.precursor) {
    // The losses of the whole peptide apply here, so the full prefix set is used.
    emit(IonSeries::Precursor, n, total + g.water, prefix_losses[n]);
  }
}

std::vector<FragmentIon> generateFragmentIons(const AASequence& peptide,
                                              const FragmentIonOptions& options)
{
  std::vector<FragmentIon> ions;
  generateFragmentIons(peptide, options, ions);
  return ions;
}

double getPrecursorMZ(const AASequence& peptide, int charge)
{
  if (charge == 0) {
    throw Exception::InvalidValue(CALYX_HERE, "a precursor m/z needs a charge other than 0");
  }
  // Dividing by the absolute charge keeps the sign of a negative charge out of the m/z.
  return peptide.getMonoWeight(Residue::Full, charge) / std::fabs(static_cast<double>(charge));
}

} // namespace Calyx
