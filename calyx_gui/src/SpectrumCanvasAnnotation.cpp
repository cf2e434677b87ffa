// The peptide annotation of the canvas's current layer: matching the fragment
// ions (annotateSpectrum) and turning its matches into what is drawn. Where
// it is drawn is decided in SpectrumCanvasLayout.cpp.

#include "SpectrumCanvasPrivate.h"

#include <calyx/AASequence.h>
#include <calyx/Exception.h>
#include <calyx/FragmentIon.h>
#include <calyx/MSExperiment.h>

#include <QHash>

#include <algorithm>
#include <cmath>

namespace Calyx {

// The letter's place in "abcxyz" selects the colour, so 'y' takes entry 4. Other letters, and
// those beyond the end of a shorter colour list, get the axis colour.
QColor Internal::SpectrumCanvasSettings::ionColor(char series) const
{
  static constexpr char letters[] = "abcxyz";
  for (std::size_t i = 0; i < 6 && i < ion_colors.size(); ++i) {
    if (letters[i] == series) return ion_colors[i];
  }
  return axis;
}

// Turns an ion's text into a display label: "y7-H2O^2" is cut at the caret into "y7-H2O" and a
// charge "²⁺", then the 2 after the minus sign is lowered, giving "y7-H₂O²⁺". Text without a caret
// gets no charge. If anything but digits follows the caret, or nothing does, the text comes back
// unchanged.
QString Internal::ionLabel(const QString& mzpaf)
{
  static const QString subscripts = QStringLiteral("₀₁₂₃₄₅₆₇₈₉");
  static const QString superscripts = QStringLiteral("⁰¹²³⁴⁵⁶⁷⁸⁹");
  QString ion = mzpaf;
  QString charge;
  if (const auto caret = ion.indexOf(QLatin1Char('^')); caret >= 0) {
    for (const QChar c : ion.mid(caret + 1)) {
      if (!c.isDigit()) return mzpaf;
      charge += superscripts[c.digitValue()];
    }
    if (charge.isEmpty()) return mzpaf;
    charge += QStringLiteral("⁺");
    ion.truncate(caret);
  }
  // Digits of a loss formula become subscripts; those of the ordinal stay.
  QString label;
  bool in_loss = false;
  for (const QChar c : ion) {
    if (c == QLatin1Char('-') || c == QLatin1Char('+')) in_loss = true;
    label += in_loss && c.isDigit() ? subscripts[c.digitValue()] : c;
  }
  return label + charge;
}

// Matches a, b and y ions with neutral losses. Fragments go up to one charge less than the
// peptide, but at least 1: a charge of 3 allows 1 and 2.
std::size_t SpectrumCanvas::annotate(const AASequence& peptide, int charge, MassTolerance tolerance)
{
  FragmentIonOptions options;
  options.series = "aby";
  options.max_charge = std::max(1, charge - 1);
  options.neutral_losses = true;
  return annotate(peptide, charge, tolerance, options);
}

// Matches the ions against the first spectrum of the current layer, stores the result with that
// spectrum and prepares the state used for drawing. Returns the number of matches, which can
// exceed the number of labelled peaks. The argument checks and the ion generation come before the
// first change, so a throw there leaves the earlier annotation in place.
std::size_t SpectrumCanvas::annotate(const AASequence& peptide, int charge, MassTolerance tolerance,
                                     const FragmentIonOptions& options)
{
  if (d_->layers.empty() || d_->layers[d_->current_layer].experiment->empty())
    throw Exception::InvalidValue(CALYX_HERE, "annotate: no spectrum is shown");
  if (peptide.size() == 0) throw Exception::InvalidValue(CALYX_HERE, "annotate: empty peptide");
  if (charge < 1) {
    throw Exception::InvalidValue(
        CALYX_HERE,
        String("annotate: the charge must be at least 1, not ").append(std::to_string(charge)));
  }
  const std::vector<FragmentIon> ions = generateFragmentIons(peptide, options);

  const std::size_t layer_index = d_->current_layer;
  Internal::SpectrumLayer& layer = d_->layers[layer_index];
  MSSpectrum<Peak1D>& spectrum = (*layer.experiment)[0];
  // Sorted by m/z, so that the drawn peaks (the finite ones, in order) and
  // the spectrum's peaks go in step; the annotation stays with the spectrum.
  spectrum.sortByPosition();
  PeakAnnotation result = annotateSpectrum(spectrum, ions, tolerance);
  // Counted before the result is moved into the spectrum.
  const Size matched = result.getMatches().size();
  spectrum.setPeakAnnotation(std::move(result));
  const PeakAnnotation& annotation = *spectrum.getPeakAnnotation();
  // Sorting may have renumbered the peaks, so the layer's copy is rebuilt and everything that
  // refers to the old numbers is dropped. The envelope needs it too, because its own check
  // compares only view and width.
  layer.peaks.assign(spectrum);
  d_->envelopes[layer_index] = Internal::ColumnEnvelope();
  d_->hovered.reset();
  d_->ruler_start.reset();
  d_->ruler_end.reset();

  Internal::AnnotationState state;
  state.layer = layer_index;
  state.peptide = QString::fromStdString(peptide.toProForma(charge));
  for (Size i = 0; i < peptide.size(); ++i) {
    QString code = QString::fromStdString(peptide[i].getOneLetterCode());
    // An asterisk marks a residue that carries a modification.
    if (peptide.getModification(i) != nullptr) code += QLatin1Char('*');
    state.residues.push_back(code);
  }
  state.tolerance = tolerance.getValue();
  state.ppm = tolerance.getUnit() == MassTolerance::PPM;
  const PeakAnnotation::Coverage coverage = annotation.getCoverage(peptide.size());
  state.n_cleavage = coverage.n_terminal;
  state.c_cleavage = coverage.c_terminal;

  // Index among the drawn peaks of each of the spectrum's peaks.
  const std::size_t not_drawn = Internal::PredictedIon().peak;
  // Peaks with a non-finite m/z or intensity are skipped in the numbering: if the second of three
  // has no finite intensity, the entries are 0, not_drawn, 1.
  std::vector<std::size_t> drawn(spectrum.size(), not_drawn);
  std::size_t next = 0;
  for (Size p = 0; p < spectrum.size(); ++p) {
    if (std::isfinite(spectrum[p].getMZ()) && std::isfinite(spectrum[p].getIntensity())) {
      drawn[p] = next++;
    }
  }
  // The drawn peak that each ion explains, by the ion's mzPAF text ("y7^2");
  // each drawn peak labelled by its first match.
  QHash<QString, std::size_t> explained;
  for (const IonMatch& match : annotation.getMatches()) {
    const std::size_t index = drawn[match.peak];
    if (index == not_drawn) continue;
    const QString text = QString::fromStdString(match.ion.getAnnotation());
    // Inserting replaces an earlier entry, so an ion matched to several peaks keeps the last of
    // them.
    explained.insert(text, index);
    // Looks only at the previous entry, and so counts on the matches of one peak following each
    // other.
    if (!state.matches.empty() && state.matches.back().index == index) continue;
    Internal::PeakMatch peak_match;
    peak_match.index = index;
    peak_match.label = Internal::ionLabel(text);
    peak_match.series = static_cast<char>(match.ion.series);
    peak_match.error = static_cast<float>(match.error);
    state.matches.push_back(peak_match);
  }
  for (const FragmentIon& ion : ions) {
    // Besides having no place on the axis, a NaN would break the ordering that the sort below
    // relies on.
    if (!std::isfinite(ion.mz)) continue;
    const QString text = QString::fromStdString(ion.getAnnotation());
    // An ion that explains no drawn peak gets the default index, the same value that marks undrawn
    // peaks above.
    state.predicted.push_back({ion.mz, static_cast<char>(ion.series), Internal::ionLabel(text),
                               explained.value(text, Internal::PredictedIon().peak)});
  }
  std::sort(state.predicted.begin(), state.predicted.end(),
            [](const auto& a, const auto& b) { return a.mz < b.mz; });
  // Replaced only once complete. The state carries its own layer index, so choosing another
  // current layer later does not move it.
  d_->annotation = std::move(state);
  Q_EMIT annotationChanged();
  update();
  return matched;
}

// Selects the layer that the next annotate call works on; an annotation already shown stays with
// its own layer. An index past the end throws.
void SpectrumCanvas::setCurrentLayer(std::size_t layer)
{
  if (layer >= d_->layers.size()) {
    throw Exception::IndexOverflow(CALYX_HERE, layer, d_->layers.size());
  }
  d_->current_layer = layer;
}

std::size_t SpectrumCanvas::getCurrentLayer() const
{
  return d_->current_layer;
}

// Sends no signal when there is nothing to clear. Only the canvas's drawing state goes; the
// annotation stored with the spectrum remains.
void SpectrumCanvas::clearAnnotation()
{
  if (!d_->annotation) return;
  d_->annotation.reset();
  Q_EMIT annotationChanged();
  update();
}

bool SpectrumCanvas::hasAnnotation() const
{
  return d_->annotation.has_value();
}

QString SpectrumCanvas::getAnnotationPeptide() const
{
  return d_->annotation ? d_->annotation->peptide : QString();
}

} // namespace Calyx
