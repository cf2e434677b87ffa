#include "annotate_pappso.h"

#include <pappsomspp/amino_acid/aamodification.h>
#include <pappsomspp/massspectrum/massspectrum.h>
#include <pappsomspp/peptide/peptide.h>
#include <pappsomspp/peptide/peptidefragmentionlistbase.h>
#include <pappsomspp/precision.h>
#include <pappsomspp/psm/peptidespectrummatch.h>

#include <list>
#include <stdexcept>

namespace Peers {

namespace {

// [Acetyl]-AEQM[Oxidation]KPT[Phospho]DLSGRNVEC[Carbamidomethyl]TYWHAGIPSFDERK
// in PSI-MOD terms, positions from 0. pappso keeps an N-terminal modification
// on the first residue beside its own terminal groups.
pappso::PeptideSp makePeptide()
{
  pappso::Peptide peptide(QStringLiteral("AEQMKPTDLSGRNVECTYWHAGIPSFDERK"));
  // N-acetylated residue (+C2H2O).
  peptide.addAaModification(pappso::AaModification::getInstance(QStringLiteral("MOD:00408")), 0);
  // L-methionine sulfoxide (+O).
  peptide.addAaModification(pappso::AaModification::getInstance(QStringLiteral("MOD:00719")), 3);
  // Phosphorylated residue (+HPO3).
  peptide.addAaModification(pappso::AaModification::getInstance(QStringLiteral("MOD:00696")), 6);
  // Iodoacetamide derivatized residue, carbamidomethyl (+C2H3NO).
  peptide.addAaModification(pappso::AaModification::getInstance(QStringLiteral("MOD:00397")), 15);
  return peptide.makePeptideSp();
}

} // namespace

struct PappsoAnnotator::Impl
{
  unsigned int max_charge = 1;
  pappso::PrecisionPtr precision = nullptr;
  // Only b and y: no phospho-loss series (bp, yp), so pappso adds no ions
  // less H3PO4 either.
  std::list<pappso::PeptideIon> ions{pappso::PeptideIon::b, pappso::PeptideIon::y};
  pappso::PeptideSp peptide = makePeptide();
  pappso::MassSpectrum spectrum;
};

PappsoAnnotator::PappsoAnnotator(int max_charge, double ppm)
  : d_(std::make_unique<Impl>())
{
  if (max_charge < 1) throw std::invalid_argument("PappsoAnnotator: max_charge below 1");
  if (!(ppm > 0)) throw std::invalid_argument("PappsoAnnotator: ppm not above 0");
  d_->max_charge = static_cast<unsigned int>(max_charge);
  d_->precision = pappso::PrecisionFactory::getPpmInstance(ppm);
}

PappsoAnnotator::~PappsoAnnotator() = default;

void PappsoAnnotator::setPeaks(const std::vector<double>& mz, const std::vector<double>& intensity)
{
  if (mz.size() != intensity.size()) {
    throw std::invalid_argument(
        "PappsoAnnotator::setPeaks: m/z and intensity arrays differ in length");
  }
  std::vector<pappso::DataPoint> points;
  points.reserve(mz.size());
  for (std::size_t i = 0; i < mz.size(); ++i) points.emplace_back(mz[i], intensity[i]);
  d_->spectrum = pappso::MassSpectrum(points);
  d_->spectrum.sortMz();
}

// The parent charge given to the match is the highest fragment charge: pappso
// tries every ion at charges 1 to the parent charge. For each ion and charge it
// takes, of the peaks still unmatched within tolerance, the most intense, and
// removes it from the peaks left for the other ions.
std::size_t PappsoAnnotator::annotate()
{
  const pappso::PeptideSpectrumMatch match(d_->spectrum, d_->peptide, d_->max_charge, d_->precision,
                                           d_->ions);
  return match.countTotalMatchedIons();
}

std::vector<double> PappsoAnnotator::ionMZs() const
{
  const pappso::PeptideFragmentIonListBase list(d_->peptide, d_->ions);
  std::vector<double> mzs;
  for (const pappso::PeptideIon type : d_->ions) {
    for (unsigned int length = 1; length < d_->peptide->size(); ++length) {
      const pappso::PeptideFragmentIonSp& ion = list.getPeptideFragmentIonSp(type, length);
      for (unsigned int charge = 1; charge <= d_->max_charge; ++charge) {
        mzs.push_back(ion->getMz(charge));
      }
    }
  }
  return mzs;
}

} // namespace Peers
