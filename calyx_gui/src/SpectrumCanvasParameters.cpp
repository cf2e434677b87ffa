// The canvas's appearance parameters: defaults, documentation and reading.

#include "SpectrumCanvasPrivate.h"

#include <calyx/Param.h>

#include <iostream>

namespace Calyx {

namespace {

// Gives the "#rrggbb" form, which readColor() can read back; the default axis colour becomes
// "#202020". Any alpha is dropped.
String colorName(const QColor& color)
{
  return String(color.name().toStdString());
}

// These names must match the valid strings set in getDefaults() and the comparisons in
// setParameters(), since a mode travels as text between them.
const char* modeName(SpectrumCanvas::IntensityMode mode)
{
  switch (mode) {
  case SpectrumCanvas::IntensityMode::Relative: return "relative";
  case SpectrumCanvas::IntensityMode::Log: return "log";
  // Absolute leaves the switch to reach the final return, so the function has a result for every
  // value, and without a default label compilers can point out an enumerator that is not handled.
  case SpectrumCanvas::IntensityMode::Absolute: break;
  }
  return "absolute";
}

// Bad parameters are reported on the error stream and skipped rather than thrown, so one wrong
// entry does not stop the others from being applied.
void warn(const std::string& text)
{
  std::cerr << "SpectrumCanvas: " << text << '\n';
}

/// A colour from its text ("#1f4e9a", "red"); warns and gives nothing for bad text.
std::optional<QColor> readColor(const String& key, const String& text)
{
  const QColor color(QString::fromStdString(text));
  if (!color.isValid()) {
    warn("parameter '" + key + "': '" + text +
         "' is not a colour (e.g. \"#1f4e9a\" or \"red\"); default kept");
    // The empty result tells the caller to leave its setting alone.
    return std::nullopt;
  }
  return color;
}

} // namespace

// Takes its values from a default-constructed settings struct, so a default is changed there and
// not here. The limits and valid strings set here are also what setParameters() checks against. A
// new parameter needs an entry here and a branch there.
Param SpectrumCanvas::getDefaults()
{
  const Internal::SpectrumCanvasSettings s;
  Param p;
  p.setValue("background_color", colorName(s.background), "Colour of the background.");
  p.setValue("axis_color", colorName(s.axis), "Colour of the axes, tick labels and texts.");
  DataValue::StringList layer_colors;
  for (const QColor& color : s.layer_colors) layer_colors.push_back(colorName(color));
  p.setValue("layer_colors", layer_colors,
             "Colours of the layers' peaks, in order of adding; used again from the start "
             "when there are more layers.");
  p.setValue("highlight_color", colorName(s.highlight),
             "Colour of the peak under the cursor, the ruler and the zoom band.");
  p.setValue("precursor_color", colorName(s.precursor), "Colour of the precursor m/z mark.");
  DataValue::StringList ion_colors;
  for (const QColor& color : s.ion_colors) ion_colors.push_back(colorName(color));
  p.setValue("ion_colors", ion_colors,
             "Colours of the annotated ion series a, b, c, x, y and z (six entries): their "
             "peaks, labels, cleavage marks and error points.");
  p.setValue("unmatched_color", colorName(s.unmatched),
             "Colour of the peaks of an annotated spectrum that no ion explains.");
  p.setValue("peak_line_width", s.peak_line_width, "Width of the peak sticks in pixels.");
  // The painter derives its other widths from this one, so a value of 10 gives annotated sticks of
  // 11 pixels.
  p.setMinInt("peak_line_width", 1);
  p.setMaxInt("peak_line_width", 10);
  p.setValue("label_count", s.label_count,
             "Number of m/z labels per layer, on the most intense visible peaks (0: none).");
  p.setMinInt("label_count", 0);
  p.setMaxInt("label_count", 100);
  p.setValue("intensity_mode", modeName(s.intensity_mode),
             "Intensity scale: 'absolute' (as stored), 'relative' (percent of the layer's highest "
             "peak) or 'log' (logarithmic).");
  p.setValidStrings("intensity_mode", {"absolute", "relative", "log"});
  // The flag is kept as the text "true" or "false", and setParameters() compares it as text.
  p.setValue("mirror_mode", s.mirror ? "true" : "false",
             "Draw the second layer downwards from a middle base line, to compare two spectra.");
  p.setValidStrings("mirror_mode", {"true", "false"});
  p.setValue("ruler_tolerance", s.ruler_tolerance,
             "Tolerance in u within which a ruler's m/z difference names an amino-acid residue.");
  p.setMinFloat("ruler_tolerance", 0.0);
  p.setMaxFloat("ruler_tolerance", 1.0);
  p.setValue("snap_distance", s.snap_distance,
             "Distance in pixels within which the cursor read-out snaps to a peak.");
  p.setMinInt("snap_distance", 0);
  p.setMaxInt("snap_distance", 100);
  p.setValue("wheel_zoom_factor", s.wheel_zoom_factor,
             "Factor by which one wheel step towards the screen narrows the m/z range.");
  p.setMinFloat("wheel_zoom_factor", 0.1);
  // The limit stays below 1 because a factor of 1 would leave the range unchanged and a larger one
  // would widen it. With 0.8, a range of 1000 Th becomes 800 Th.
  p.setMaxFloat("wheel_zoom_factor", 0.99);
  return p;
}

// Applies the entries one by one: unknown keys and values that fail the check are reported and
// skipped, the rest are converted and stored. The set may be partial, as settings whose key is
// absent keep their current values. Layer colours and the display are brought up to date once,
// after the loop.
void SpectrumCanvas::setParameters(const Param& parameters)
{
  const Param defaults = getDefaults();
  Internal::SpectrumCanvasSettings& s = d_->settings;
  for (const Param::ParamEntry& entry : parameters) {
    const String& key = entry.key;
    // This comes before checkEntry(), so that only keys with a default to check against reach it.
    if (!defaults.exists(key)) {
      warn("unknown parameter '" + key + "' ignored");
      continue;
    }
    // An empty text means the value was accepted. The conversions below do no range checks of
    // their own and rely on this one.
    const String problem = defaults.checkEntry(key, entry.value);
    if (!problem.empty()) {
      warn(problem + "; default kept");
      continue;
    }
    const DataValue& v = entry.value;
    if (key == "background_color") {
      if (auto c = readColor(key, v.toString())) s.background = *c;
    } else if (key == "axis_color") {
      if (auto c = readColor(key, v.toString())) s.axis = *c;
    } else if (key == "highlight_color") {
      if (auto c = readColor(key, v.toString())) s.highlight = *c;
    } else if (key == "precursor_color") {
      if (auto c = readColor(key, v.toString())) s.precursor = *c;
    } else if (key == "layer_colors") {
      std::vector<QColor> colors;
      for (const String& text : v.toStringList()) {
        if (auto c = readColor(key, text)) colors.push_back(*c);
      }
      // The list is taken whole or not at all: if one of three texts is bad, two colours face
      // three texts and the old list stays, so no colour moves to another layer. It must never
      // become empty, because the loop at the end takes an index modulo its size.
      if (colors.size() == v.toStringList().size() && !colors.empty()) s.layer_colors = colors;
      // Bad texts were already reported by readColor(); an empty list never reaches it and needs
      // its own warning.
      if (v.toStringList().empty()) warn("parameter 'layer_colors' is empty; default kept");
    } else if (key == "ion_colors") {
      std::vector<QColor> colors;
      for (const String& text : v.toStringList()) {
        if (auto c = readColor(key, text)) colors.push_back(*c);
      }
      // Both sizes are checked because the position decides the ion series. Seven texts with one
      // bad one also leave six colours, but those after the bad one would have moved to the wrong
      // series.
      if (colors.size() == 6 && v.toStringList().size() == 6) {
        s.ion_colors = colors;
      } else {
        warn("parameter 'ion_colors' needs six valid colours (a, b, c, x, y, z); default kept");
      }
    } else if (key == "unmatched_color") {
      if (auto c = readColor(key, v.toString())) s.unmatched = *c;
    } else if (key == "peak_line_width") {
      s.peak_line_width = static_cast<int>(v.toInt());
    } else if (key == "label_count") {
      s.label_count = static_cast<int>(v.toInt());
    } else if (key == "intensity_mode") {
      const String& mode = v.toString();
      // Every text other than the two compared here selects the absolute scale.
      s.intensity_mode = mode == "relative" ? IntensityMode::Relative
                         : mode == "log"    ? IntensityMode::Log
                                            : IntensityMode::Absolute;
    } else if (key == "mirror_mode") {
      s.mirror = v.toString() == "true";
    } else if (key == "ruler_tolerance") {
      s.ruler_tolerance = v.toDouble();
    } else if (key == "snap_distance") {
      s.snap_distance = static_cast<int>(v.toInt());
    } else if (key == "wheel_zoom_factor") {
      s.wheel_zoom_factor = v.toDouble();
    }
  }
  // Each layer holds its own copy of its colour, so a new list has no effect until it is handed
  // out here. Colours repeat from the start: with five of them, the layer at index 5 gets colour 0
  // again.
  for (std::size_t i = 0; i < d_->layers.size(); ++i) {
    d_->layers[i].color = s.layer_colors[i % s.layer_colors.size()];
  }
  // Qt only schedules the repaint here, so several calls in a row can end in a single one.
  update();
}

// Starts from the defaults and overwrites values with those of the current settings. setValue()
// also takes a description, which is read back from p so that the texts are written only in
// getDefaults().
Param SpectrumCanvas::getParameters() const
{
  Param p = getDefaults();
  const Internal::SpectrumCanvasSettings& s = d_->settings;
  p.setValue("background_color", colorName(s.background), p.getDescription("background_color"));
  p.setValue("axis_color", colorName(s.axis), p.getDescription("axis_color"));
  DataValue::StringList layer_colors;
  for (const QColor& color : s.layer_colors) layer_colors.push_back(colorName(color));
  p.setValue("layer_colors", layer_colors, p.getDescription("layer_colors"));
  p.setValue("highlight_color", colorName(s.highlight), p.getDescription("highlight_color"));
  p.setValue("precursor_color", colorName(s.precursor), p.getDescription("precursor_color"));
  p.setValue("peak_line_width", s.peak_line_width, p.getDescription("peak_line_width"));
  p.setValue("label_count", s.label_count, p.getDescription("label_count"));
  // Mode and mirror flag are written in the same text forms that setParameters() compares with, so
  // they can be passed back to it.
  p.setValue("intensity_mode", modeName(s.intensity_mode), p.getDescription("intensity_mode"));
  p.setValue("mirror_mode", s.mirror ? "true" : "false", p.getDescription("mirror_mode"));
  p.setValue("ruler_tolerance", s.ruler_tolerance, p.getDescription("ruler_tolerance"));
  p.setValue("snap_distance", s.snap_distance, p.getDescription("snap_distance"));
  p.setValue("wheel_zoom_factor", s.wheel_zoom_factor, p.getDescription("wheel_zoom_factor"));
  return p;
}

} // namespace Calyx
