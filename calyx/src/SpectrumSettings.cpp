/*
 * Compares chromatogram and experiment settings member by member, together with the metadata in
 * their base.
 */
#include <calyx/SpectrumSettings.h>

namespace Calyx {

ChromatogramSettings::~ChromatogramSettings() = default;

bool ChromatogramSettings::operator==(const ChromatogramSettings& other) const
{
  // The qualified call reaches the base's comparison; an unqualified one would call this operator
  // again without end.
  return MetaInfoInterface::operator==(other) && type_ == other.type_ &&
         native_id_ == other.native_id_ && comment_ == other.comment_ &&
         precursor_ == other.precursor_ && product_ == other.product_;
}

ExperimentalSettings::~ExperimentalSettings() = default;

bool ExperimentalSettings::operator==(const ExperimentalSettings& other) const
{
  return MetaInfoInterface::operator==(other) && date_time_ == other.date_time_ &&
         comment_ == other.comment_ && instrument_ == other.instrument_ &&
         source_file_ == other.source_file_;
}

} // namespace Calyx
