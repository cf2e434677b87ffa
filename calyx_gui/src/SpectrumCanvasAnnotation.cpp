// The peptide annotation of the canvas's current layer: matching the fragment
// ions (annotateSpectrum) and reading the result back from the spectrum's
// data arrays. Where it is drawn is decided in SpectrumCanvasLayout.cpp.

#include "SpectrumCanvasPrivate.h"

#include <calyx/AASequence.h>
#include <calyx/Exception.h>
#include <calyx/FragmentIon.h>
#include <calyx/MSExperiment.h>

#include <QHash>

#include <algorithm>
#include <cmath>

namespace Calyx {

QColor Internal::SpectrumCanvasSettings::ionColor(char series) const
{
  static constexpr char letters[] = "abcxyz";
  for (std::size_t i = 0; i < 6 && i < ion_colors.size(); ++i) {
    if (letters[i] == series) return ion_colors[i];
  }
  return axis;
}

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

std::size_t SpectrumCanvas::annotate(const AASequence& peptide, int charge, MassTolerance tolerance)
{
  FragmentIonOptions options;
  options.series = "aby";
  options.max_charge = std::max(1, charge - 1);
  options.neutral_losses = true;
  return annotate(peptide, charge, tolerance, options);
}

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
  const Size matched = annotateSpectrum(spectrum, ions, tolerance);
  // The spectrum is sorted by m/z now: index it again, so that the drawn
  // peaks and the spectrum's peaks (without the non-finite ones) agree.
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
    if (peptide.getModification(i) != nullptr) code += QLatin1Char('*');
    state.residues.push_back(code);
  }
  state.tolerance = tolerance.getValue();
  state.ppm = tolerance.getUnit() == MassTolerance::PPM;
  state.n_cleavage.assign(peptide.size() - 1, false);
  state.c_cleavage.assign(peptide.size() - 1, false);

  const auto& strings = spectrum.getStringDataArrays();
  const auto& floats = spectrum.getFloatDataArrays();
  const auto texts = std::find_if(strings.begin(), strings.end(), [](const auto& a) {
    return a.getName() == ANNOTATION_ARRAY_NAME;
  });
  const String error_name = massErrorArrayName(tolerance.getUnit());
  const auto errors = std::find_if(floats.begin(), floats.end(),
                                   [&](const auto& a) { return a.getName() == error_name; });
  // The drawn peak that each ion explains, by the ion's mzPAF text ("y7^2").
  QHash<QString, std::size_t> explained;
  std::size_t drawn = 0;
  for (Size p = 0; p < spectrum.size(); ++p) {
    const Peak1D& peak = spectrum[p];
    if (!std::isfinite(peak.getMZ()) || !std::isfinite(peak.getIntensity())) continue;
    const std::size_t index = drawn++;
    if (texts == strings.end() || p >= texts->size() || (*texts)[p].empty()) continue;
    const QStringList explanations = QString::fromStdString((*texts)[p]).split(QLatin1Char(','));
    for (const QString& explanation : explanations) {
      const QString ion = explanation.section(QLatin1Char('/'), 0, 0);
      if (ion.isEmpty()) continue;
      explained.insert(ion, index);
      const char series = ion[0].toLatin1();
      // The ordinal: the digits after the series letter.
      qsizetype end = 1;
      while (end < ion.size() && ion[end].isDigit()) ++end;
      const int length = ion.mid(1, end - 1).toInt();
      if (length >= 1 && static_cast<std::size_t>(length) < peptide.size()) {
        if (series == 'b') state.n_cleavage[static_cast<std::size_t>(length) - 1] = true;
        if (series == 'y')
          state.c_cleavage[peptide.size() - static_cast<std::size_t>(length) - 1] = true;
      }
    }
    Internal::PeakMatch match;
    match.index = index;
    match.label = Internal::ionLabel(explanations.front().section(QLatin1Char('/'), 0, 0));
    match.series = match.label.isEmpty() ? char(0) : match.label[0].toLatin1();
    match.error = errors != floats.end() && p < errors->size()
                      ? (*errors)[p]
                      : std::numeric_limits<float>::quiet_NaN();
    state.matches.push_back(match);
  }
  for (const FragmentIon& ion : ions) {
    if (!std::isfinite(ion.mz)) continue;
    const QString text = QString::fromStdString(ion.getAnnotation());
    state.predicted.push_back({ion.mz, static_cast<char>(ion.series), Internal::ionLabel(text),
                               explained.value(text, Internal::PredictedIon().peak)});
  }
  std::sort(state.predicted.begin(), state.predicted.end(),
            [](const auto& a, const auto& b) { return a.mz < b.mz; });
  d_->annotation = std::move(state);
  Q_EMIT annotationChanged();
  update();
  return matched;
}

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
