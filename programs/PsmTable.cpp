/*
 * Filters search matches, prints them as table lines, and links them to the spectra of a run.
 * psmHeader and psmFields must keep the same ten columns in the same order. RunLinks fills its
 * locator when constructed; precursorMz then answers from the open mzML reader or, for MGF, from
 * the list collected in that pass.
 */
#include "PsmTable.h"

#include "PeakFiles.h"

#include <calyx/MGFFile.h>

#include <charconv>
#include <cmath>
#include <stdexcept>

namespace Calyx::Programs {

bool PsmFilter::keeps(const PeptideSpectrumMatch& psm) const
{
  if (best_rank && psm.rank > 1) return false;
  // A q-value that is NaN compares false and is left out like an absent one.
  if (max_q && !(psm.q_value && *psm.q_value <= *max_q)) return false;
  return true;
}

double parseQValue(const std::string& text)
{
  double value = 0;
  const char* last = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), last, value);
  // The range test is written as a negation so that NaN, which from_chars accepts as "nan", is
  // refused too. Both 0 and 1 pass.
  if (text.empty() || error != std::errc() || stop != last || !(value >= 0 && value <= 1)) {
    throw std::invalid_argument("--max-q expects a q-value from 0 to 1, not '" + text + "'");
  }
  return value;
}

namespace {

std::string number(double value)
{
  // NaN stands for a value not given, so it becomes an empty field instead of "nan".
  return std::isnan(value) ? std::string() : shortestNumber(value);
}

/// A text as one field: tabs and line breaks become spaces.
std::string field(std::string_view text)
{
  std::string out(text);
  for (char& c : out) {
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  }
  return out;
}

} // namespace

std::string psmHeader()
{
  return "spectrum_ref\tfile_name\trank\tcharge\tpeptidoform\tcalculated_mz\texperimental_mz\tq_"
         "value\tdecoy\tproteins";
}

std::string psmFields(const PeptideSpectrumMatch& psm)
{
  std::string out = field(psm.spectrum_ref);
  out += '\t';
  out += field(psm.file_name);
  out += '\t';
  if (psm.rank != 0) out += std::to_string(psm.rank);
  out += '\t';
  if (psm.charge != 0) out += std::to_string(psm.charge);
  out += '\t';
  out += field(psm.peptide.toProForma());
  out += '\t';
  out += number(psm.calculated_mz);
  out += '\t';
  out += number(psm.experimental_mz);
  out += '\t';
  if (psm.q_value) out += number(*psm.q_value);
  out += '\t';
  if (psm.decoy) out += *psm.decoy ? '1' : '0';
  out += '\t';
  // Empty before the first protein and ";" after it, so no separator leads or trails.
  const char* separator = "";
  for (const String& protein : psm.protein_accessions) {
    out += separator;
    out += field(protein);
    separator = ";";
  }
  return out;
}

RunLinks::RunLinks(const std::string& filename)
{
  const auto format = peakFormatOf(filename);
  if (!format) throw std::invalid_argument(unknownExtension(filename));
  switch (*format) {
  case PeakFormat::MzML:
  case PeakFormat::MzMLGz:
    mzml_ = std::make_unique<MzMLReader>();
    mzml_->open(String(filename));
    locator_.addRun(*mzml_);
    break;
  case PeakFormat::MGF:
  case PeakFormat::MGFGz: {
    MGFFile::Reader reader{String(filename)};
    MSSpectrum<Peak1D> spectrum;
    while (reader.next(spectrum)) {
      // The size before the push is this spectrum's position, so the locator and precursors_
      // number the spectra alike. Swapping the two lines would shift the locator's numbers by one.
      locator_.addSpectrum(precursors_.size(), spectrum);
      precursors_.push_back(firstPrecursorMz(spectrum));
    }
    break;
  }
  case PeakFormat::DTA:
    throw std::invalid_argument("'" + filename +
                                "': a DTA run names no spectra to link to (expected .mzML, "
                                ".mzML.gz, .mgf or .mgf.gz)");
  }
}

RunLinks::~RunLinks() = default;

double RunLinks::precursorMz(Size index)
{
  // Without an mzML reader the run is MGF, and an index past its end gives the same NaN as a
  // spectrum without a precursor.
  if (!mzml_)
    return index < precursors_.size() ? precursors_[index] : PeptideSpectrumMatch::NOT_GIVEN;
  MSSpectrum<Peak1D> spectrum;
  mzml_->spectrumMetadata(index, spectrum);
  return firstPrecursorMz(spectrum);
}

} // namespace Calyx::Programs
