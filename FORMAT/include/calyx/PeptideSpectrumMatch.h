#pragma once

#include <calyx/AASequence.h>
#include <calyx/CalyxExport.h>
#include <calyx/MassTolerance.h>
#include <calyx/Modification.h>
#include <calyx/String.h>

#include <cstddef>
#include <limits>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace Calyx {

/// One peptide-spectrum match (PSM) of a search engine's results: which
/// spectrum, which peptidoform at which charge, and how well it scored.
///
/// A plain record that every reader of identification results fills the
/// same way (`PsmFile`). Absent values are NaN (numbers), empty (texts,
/// lists) or `std::nullopt`, never a made-up default.
///
/// ```cpp
/// auto reader = PsmFile::open("results.sage.tsv");
/// PeptideSpectrumMatch psm;
/// while (reader->next(psm)) {
///   std::cout << psm.spectrum_ref << '\t' << psm.peptide.toProForma(psm.charge) << '\n';
/// }
/// ```
struct CALYX_EXPORT PeptideSpectrumMatch
{
  static constexpr double NOT_GIVEN = std::numeric_limits<double>::quiet_NaN();

  /// The spectrum reference as the file writes it: mzTab's `spectra_ref`
  /// (`ms_run[1]:scan=5`), Sage's `scannr` (a native ID such as
  /// `controllerType=0 controllerNumber=1 scan=13947`), MSFragger's
  /// `Spectrum` (`run.01234.01234.2`), pepXML's `spectrum_query@spectrum`.
  String spectrum_ref;
  /// The file of the spectrum where the format names it (mzTab's
  /// `ms_run[n]-location`, Sage's `filename`, MSFragger's run name,
  /// pepXML's `msms_run_summary@base_name`); empty when unknown.
  String file_name;
  /// Scan number where the reference gives one (`scan=N`, or the first scan
  /// of MSFragger's `name.first.last.charge`).
  std::optional<unsigned long> scan_number;
  /// 0-based spectrum index where the reference gives one (`index=N`).
  std::optional<unsigned long> spectrum_index;
  /// Rank of the match among those of its spectrum, 1 the best; 0 when the
  /// format has none.
  int rank = 0;
  /// Precursor charge; 0 when the file does not state it.
  int charge = 0;
  /// The peptidoform: residues with their modifications, fixed ones
  /// included (as explicit modifications of the residues they apply to).
  /// Modifications are Unimod records where the file names one (by title or
  /// accession) or where a Unimod record for that site lies within the mass
  /// tolerance of `matchModification`; else a bare mass delta.
  AASequence peptide;
  /// The peptide's m/z in Th as the file states it, at `charge`; NaN when
  /// absent. Formats that state neutral masses (Sage) are converted:
  /// (mass + charge * proton mass) / charge.
  double calculated_mz = NOT_GIVEN;
  /// The precursor's observed m/z in Th as the file states it (converted
  /// the same way); NaN when absent.
  double experimental_mz = NOT_GIVEN;
  /// Scores by the file's name for them, in file order (mzTab: the name of
  /// the `psm_search_engine_score[n]` term). A score the file leaves empty
  /// or `null` is left out.
  std::vector<std::pair<String, double>> scores;
  /// PSM-level q-value, posterior error probability and probability of being
  /// correct (all in [0, 1] as the file writes them), where the file gives them.
  std::optional<double> q_value;
  std::optional<double> pep;
  std::optional<double> probability;
  /// Accessions of the proteins holding the peptide, in file order.
  std::vector<String> protein_accessions;
  /// Whether the match is to a decoy sequence; unset when the file does not say.
  std::optional<bool> decoy;

  /// Back to the state of a default-constructed record.
  void clear();
  /// The score with this name, or NaN.
  double getScore(std::string_view name) const;
};

/// The rule by which a mass delta written in a result file is read as a
/// Unimod modification: the tolerance in u for a delta written with
/// `decimals` digits after the point is half a unit of the last digit, and
/// never less than 0.001 u (search engines compute deltas from slightly
/// different atomic masses). `+15.99` gives 0.005 u, `+15.9949` 0.001 u.
CALYX_EXPORT double modificationMassTolerance(std::string_view written_delta);

/// The Unimod record for a mass delta of `mono_delta` u at `site` (a
/// one-letter residue code, `N-term` or `C-term`): among the records with
/// a specificity for that site whose monoisotopic delta lies within
/// `tolerance` u, the nearest (on a tie, the one whose specificity there is
/// not hidden, then the lowest record id), written by title. When none lies
/// within the tolerance, the bare mass delta.
CALYX_EXPORT ModificationRef matchModification(double mono_delta, std::string_view site,
                                               double tolerance);

/// Reads peptide-spectrum matches one at a time; see `PsmFile` for the
/// formats and how they are read.
class CALYX_EXPORT PsmReader
{
public:
  virtual ~PsmReader();
  PsmReader(const PsmReader&) = delete;
  PsmReader& operator=(const PsmReader&) = delete;

  /// Fills `psm` (cleared first) with the next match of the file; false, with
  /// `psm` cleared, at the end. Throws `Exception::ParseError` naming the file
  /// and the line; the reader must not be used after that.
  virtual bool next(PeptideSpectrumMatch& psm) = 0;
  /// The format's name: "mzTab", "mzIdentML", "Sage", "MSFragger" or "pepXML".
  virtual String getFormat() const = 0;
  /// The fragment mass tolerance of the search, where the file states it
  /// (known once the file's header has been read, that is after the first
  /// `next()`); `std::nullopt` otherwise.
  virtual std::optional<MassTolerance> getFragmentTolerance() const;

protected:
  PsmReader() = default;
};

/// Readers of the result files of peptide searches, each streaming (memory
/// bounded by one line or, for mzTab, by one match and its protein rows; for
/// mzIdentML, by the file's sequence collection and one spectrum's results;
/// for pepXML, by one `spectrum_query` and the search summary). Plain or
/// gzip-compressed files are read alike.
///
/// - **mzTab 1.0** (HUPO-PSI), recognised by its first non-blank line being
///   an `MTD` line. Read: `ms_run[n]-location`, `fixed_mod[n]` with its
///   `-site` and `-position`, `psm_search_engine_score[n]`; the `PSH` header
///   and the `PSM` rows: `sequence`, `PSM_ID`, `accession`, `modifications`,
///   `charge`, `exp_mass_to_charge`, `calc_mass_to_charge`, `spectra_ref`,
///   `search_engine_score[n]`, and `opt_` columns whose name speaks of a
///   q-value (`q-value`, `q_value`), a posterior error probability
///   (`posterior_error_probability`, `_pep`) or a decoy (`decoy`). `null`, and an
///   empty field, is absent. Consecutive rows with the same `PSM_ID` and
///   `spectra_ref` (one per protein, as mzTab asks) are one match whose
///   proteins are listed in row order. Modifications: `position-ACCESSION`
///   entries separated by commas, position 0 the N-terminus and length+1
///   the C-terminus; `UNIMOD:n` by accession, `CHEMMOD:+15.99` by mass (see
///   `matchModification`); an ambiguous position `3|4` puts the modification
///   on the first one listed; bracketed parameters (localisation
///   probabilities, neutral losses) are skipped. A `sequence` holding
///   ProForma brackets (`PEM[Oxidation]K`, as some de novo sequencers
///   write) is read as ProForma. Fixed modifications of the metadata
///   (`fixed_mod[n]` with a residue `-site`, or `N-term`/`C-term` at
///   `Any N-term`/`Any C-term`, or at `Protein N-term` when `pre` is `-`)
///   go on every such residue or terminus that the row gives no
///   modification of its own.
/// - **mzIdentML 1.1 and 1.2** (HUPO-PSI), recognised by its root element
///   `MzIdentML` (in the default namespace: a root with a namespace prefix,
///   `<x:MzIdentML>`, is refused). The file is read element by element,
///   never as a whole document: `DBSequence`, `Peptide`, `PeptideEvidence`,
///   `SpectraData` and the `SpectrumIdentificationProtocol`s are kept; each
///   `SpectrumIdentificationResult` is read alone and each of its
///   `SpectrumIdentificationItem`s is one match. `spectrum_ref` is the
///   result's `spectrumID` (`index=N` and `scan=N` in it fill
///   `spectrum_index` and `scan_number`), `file_name` the `location` of its
///   `SpectraData`; `rank`, `chargeState`, `experimentalMassToCharge` and
///   `calculatedMassToCharge` as written. The peptide is the item's
///   `peptide_ref` (or, as 1.1 allows, that of its first `PeptideEvidence`):
///   `PeptideSequence`, then each `SubstitutionModification` (the residue at
///   its `location` must be its `originalResidue`), then each `Modification`
///   at its `location` (0 the N-terminus, length+1 the C-terminus): the
///   Unimod record of a cvParam `UNIMOD:n`, or of a cvParam of the UNIMOD
///   vocabulary by name, else `monoisotopicMassDelta` by `matchModification`.
///   Fixed `SearchModification`s of the protocols go on every residue (or,
///   with a peptide N-term or C-term specificity rule, terminus) they name
///   that the Peptide leaves unmodified; one at a protein terminus is refused.
///   Proteins: the `DBSequence` `accession` of each `PeptideEvidenceRef`, in
///   order, each once; the match is a decoy when every one of its evidences
///   is (`isDecoy`, false when absent). Scores: every cvParam of the item
///   with a numeric value, named by the PSI-MS vocabulary's name for its
///   accession (a value that is no number is an error when the vocabulary
///   declares the term numeric, else skipped), and every userParam with a
///   numeric value, by its name. `q_value`: MS:1002354 PSM-level q-value and
///   the terms under it (MS:1002054 MS-GF:QValue ...), MS:1001491
///   percolator:Q value. `pep`: MS:1002351 PSM-level local FDR and the terms
///   under it, MS:1001250 local FDR, and the engines' PEPs (MS:1001493
///   percolator, MS:1002056 MS-GF, MS:1002265 Byonic, MS:1001901 MaxQuant,
///   MS:1002995 Andromeda, MS:1003101 MaxQuant-DIA). `probability`:
///   MS:1002357 PSM-level probability and the terms under it.
///   `getFragmentTolerance()`: the larger of the `FragmentTolerance`'s
///   MS:1001412 plus and MS:1001413 minus values, in ppm or Da, when every
///   protocol that states one states the same. Faults (a reference to an
///   unknown id, a missing required attribute, a number that is not one, a
///   file that ends before `</MzIdentML>`, XML that is not well-formed) name
///   the line of the element or attribute.
/// - **Sage** `results.sage.tsv`, recognised by a header line holding
///   `psm_id`, `peptide`, `scannr` and `calcmass`. `peptide` is read as
///   ProForma with mass deltas (`PEM[+15.9949]TIDE`, `[+42.0106]-PEPTIDE`)
///   matched to Unimod by `matchModification` (a delta on the first residue
///   that fits no record at that residue but one at `N-term` goes on the
///   N-terminus); `proteins` split at `;`; `label` -1 is a decoy, 1 a target;
///   `expmass` and `calcmass` (neutral masses) give the m/z at `charge`;
///   `spectrum_q` is the q-value; `filename` the file; every other numeric
///   column among `hyperscore`, `delta_next`, `delta_best`, `poisson`,
///   `sage_discriminant_score`, `posterior_error` (as written, a logarithm),
///   `spectrum_q`, `peptide_q`, `protein_q` is a score.
/// - **MSFragger** `psm.tsv`, recognised by a header line holding
///   `Spectrum`, `Peptide`, `Charge` and `Calculated M/Z`. `Spectrum`
///   (`name.first.last.charge`) gives file name and scan; the peptide is
///   `Peptide` with `Assigned Modifications` (`5M(15.9949), N-term(42.0106)`,
///   positions from 1, fixed ones included) matched to Unimod by mass;
///   `Expectation`, `Hyperscore`, `Nextscore` are scores and
///   `PeptideProphet Probability` the probability; `Protein` and `Mapped
///   Proteins` (split at `, `) the accessions. No rank, no decoy flag.
/// - **pepXML** (the Trans-Proteomic Pipeline's format, written by Comet,
///   MSFragger, Mascot and others), recognised by its root element
///   `msms_pipeline_analysis` (with or without a namespace prefix). Each
///   `search_hit` is one match: `spectrum_query@spectrum` the reference,
///   `start_scan` the scan number (when above 0; else `scan=N` of
///   `spectrumNativeID` or `spectrum`, which also give `index=N`: the
///   query's `index` is a running number, not a spectrum index),
///   `assumed_charge`, `precursor_neutral_mass` and `calc_neutral_pep_mass`
///   converted to m/z at the charge, `hit_rank`, `protein` and each
///   `alternative_protein@protein`, every `search_score` (numeric), and
///   PeptideProphet's and iProphet's `probability` as scores
///   `peptideprophet_probability` and `interprophet_probability` (the
///   probability is iProphet's where both are given). The peptidoform is
///   `peptide` with `modification_info`: a `mod_aminoacid_mass` with
///   `static` and/or `variable` deltas uses those; else its `mass`, the
///   modified residue's total mass, less the residue's own (monoisotopic,
///   or average where the search summary's `precursor_mass_type` says so,
///   unless only the monoisotopic delta fits a Unimod record);
///   `mod_nterm_mass` and `mod_cterm_mass` are total terminal masses, less
///   H and OH. A delta within the written mass's tolerance of 0 is no
///   modification; the others are matched to Unimod by `matchModification`
///   (an N-terminal delta that fits no record at the N-terminus but one at
///   the first residue, as pyro-glutamate, goes on the residue). The fixed
///   modifications of the search summary (`aminoacid_modification` and
///   `terminal_modification` with `variable="N"`, restricted to protein
///   termini by `protein_terminus="Y"`) go on every such residue or
///   terminus that `modification_info` leaves out (Comet and MSFragger list
///   them there). Decoy: where the search summary states a `decoy_prefix`
///   parameter (Comet), a match whose accessions all start with it is a
///   decoy and any other with accessions a target; else unknown. Fragment
///   tolerance: MSFragger's `fragment_mass_tolerance` with
///   `fragment_mass_units` (0 Da, 1 ppm), Mascot's `ITOL` with `ITOLU` (Da,
///   mmu, ppm), or Comet's `fragment_bin_tol`, the width of its fragment
///   bins, as a tolerance in Da (a peak that Comet counts lies at most one
///   bin width from the fragment), of the search summary read last.
///   Unknown elements and attributes are passed over; a `search_hit`
///   without `peptide`, a number that is not one, an unknown residue, a
///   file that ends inside an element or before the root's end tag, and
///   text that is not well-formed XML inside a read element are faults.
///
/// Every fault is an `Exception::ParseError` whose message begins with
/// `line N: ` (for pepXML the line of the element at fault) and quotes the
/// offending text (a missing column, a field that is not a number, an
/// unknown residue or modification, a modification position outside the
/// peptide, a row whose field count differs from the header's).
class CALYX_EXPORT PsmFile
{
public:
  /// Opens the file and chooses the reader by content. Throws
  /// `Exception::FileNotFound` when the file cannot be opened and
  /// `Exception::ParseError` when it is none of the formats above (the
  /// message names the formats it can read).
  static std::unique_ptr<PsmReader> open(const String& filename);
};

} // namespace Calyx
