#pragma once

#include <calyx/CalyxExport.h>
#include <calyx/MetaInfoInterface.h>
#include <calyx/Precursor.h>
#include <calyx/String.h>

#include <vector>

namespace Calyx {

/// The settings a spectrum was recorded with: its type, native identifier,
/// a comment, the precursor ions (MS/MS) and product ions, and free meta data.
///
/// A plain value record, not polymorphic.
class CALYX_EXPORT SpectrumSettings : public MetaInfoInterface
{
public:
  /// How the peaks were recorded.
  enum class SpectrumType { Unknown, Centroid, Profile };

  SpectrumType getType() const { return type_; }
  void setType(SpectrumType type) { type_ = type; }
  /// The identifier the instrument's file gave the spectrum, e.g. "scan=42".
  const String& getNativeID() const { return native_id_; }
  void setNativeID(const String& id) { native_id_ = id; }
  const String& getComment() const { return comment_; }
  void setComment(const String& comment) { comment_ = comment; }

  /// The precursor ions; empty for a survey (MS1) spectrum.
  const std::vector<Precursor>& getPrecursors() const { return precursors_; }
  std::vector<Precursor>& getPrecursors() { return precursors_; }
  void setPrecursors(const std::vector<Precursor>& precursors) { precursors_ = precursors; }

  const std::vector<Product>& getProducts() const { return products_; }
  std::vector<Product>& getProducts() { return products_; }
  void setProducts(const std::vector<Product>& products) { products_ = products; }

  bool operator==(const SpectrumSettings& other) const = default;

private:
  SpectrumType type_ = SpectrumType::Unknown;
  String native_id_;
  String comment_;
  std::vector<Precursor> precursors_;
  std::vector<Product> products_;
};

/// The settings of a chromatogram: what kind of trace it is, its precursor
/// and product ions, a native identifier, a comment and free meta data.
class CALYX_EXPORT ChromatogramSettings : public MetaInfoInterface
{
public:
  /// Kind of trace. Total ion current (1) and emission (8) traces have no
  /// m/z of their own: range computations over chromatograms skip them.
  enum ChromatogramType : int {
    MASS_CHROMATOGRAM = 0,                         ///< intensity of an m/z range over time
    TOTAL_ION_CURRENT_CHROMATOGRAM = 1,            ///< summed intensity of all ions
    SELECTED_ION_CURRENT_CHROMATOGRAM = 2,         ///< intensity of selected ions (SIM)
    BASEPEAK_CHROMATOGRAM = 3,                     ///< most intense peak of each scan
    SELECTED_ION_MONITORING_CHROMATOGRAM = 4,      ///< SIM trace
    SELECTED_REACTION_MONITORING_CHROMATOGRAM = 5, ///< SRM/MRM transition
    ELECTROMAGNETIC_RADIATION_CHROMATOGRAM = 6,    ///< absorption (UV/Vis) trace
    ABSORPTION_CHROMATOGRAM = 7,                   ///< absorption at one wavelength
    EMISSION_CHROMATOGRAM = 8,                     ///< emitted light (fluorescence)
  };

  ChromatogramSettings() = default;
  ChromatogramSettings(const ChromatogramSettings&) = default;
  ChromatogramSettings& operator=(const ChromatogramSettings&) = default;
  virtual ~ChromatogramSettings();

  /// The trace's kind, one of `ChromatogramType` (an integer code).
  int getChromatogramType() const { return type_; }
  void setChromatogramType(int type) { type_ = type; }
  const String& getNativeID() const { return native_id_; }
  void setNativeID(const String& id) { native_id_ = id; }
  const String& getComment() const { return comment_; }
  void setComment(const String& comment) { comment_ = comment; }
  const Precursor& getPrecursor() const { return precursor_; }
  Precursor& getPrecursor() { return precursor_; }
  void setPrecursor(const Precursor& precursor) { precursor_ = precursor; }
  /// The product ion whose intensity the trace follows (SRM).
  const Product& getProduct() const { return product_; }
  Product& getProduct() { return product_; }
  void setProduct(const Product& product) { product_ = product; }

  bool operator==(const ChromatogramSettings& other) const;

private:
  int type_ = MASS_CHROMATOGRAM;
  String native_id_;
  String comment_;
  Precursor precursor_;
  Product product_;
};

/// Experiment-wide settings: when and what was measured, with free meta data.
class CALYX_EXPORT ExperimentalSettings : public MetaInfoInterface
{
public:
  ExperimentalSettings() = default;
  ExperimentalSettings(const ExperimentalSettings&) = default;
  ExperimentalSettings& operator=(const ExperimentalSettings&) = default;
  virtual ~ExperimentalSettings();

  /// Start of the measurement, as ISO 8601 text ("2026-12-16T09:30:00"); empty if unknown.
  const String& getDateTime() const { return date_time_; }
  void setDateTime(const String& date_time) { date_time_ = date_time; }
  const String& getComment() const { return comment_; }
  void setComment(const String& comment) { comment_ = comment; }
  /// The instrument's name or model.
  const String& getInstrument() const { return instrument_; }
  void setInstrument(const String& instrument) { instrument_ = instrument; }
  /// The raw file(s) or sample the data come from.
  const String& getSourceFile() const { return source_file_; }
  void setSourceFile(const String& source_file) { source_file_ = source_file; }

  bool operator==(const ExperimentalSettings& other) const;

private:
  String date_time_;
  String comment_;
  String instrument_;
  String source_file_;
};

} // namespace Calyx
