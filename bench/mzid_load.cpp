// Time and memory of the mzIdentML reader of peptide-spectrum matches against
// pugixml parsing the same file into a document (see bench/README.md):
//   mzid_load write FILE N   writes a search result of N matches, one per
//                            spectrum, in the form MS-GF+ writes (100,000
//                            peptides of 10,000 proteins, a tenth oxidised,
//                            a tenth decoys)
//   mzid_load read FILE      reads every match with PsmFile (prints the count
//                            and a checksum, and the seconds taken)
//   mzid_load dom FILE       pugi::xml_document::load_file on the same file
#include <calyx/AASequence.h>
#include <calyx/Exception.h>
#include <calyx/FragmentIon.h>
#include <calyx/PeptideSpectrumMatch.h>

#include <pugixml.hpp>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <string>

using namespace Calyx;

namespace {

// Peptide p belongs to protein p % kProteins, so 100,000 peptides over 10,000 proteins give each
// protein exactly ten. kPeptides also sizes the m/z table in write and bounds the random pick for
// each match, so each peptide number that is drawn has a Peptide element and a table entry.
constexpr int kProteins = 10000;
constexpr int kPeptides = 100000;

/// A fixed pseudo-random sequence (the same file on every machine).
struct Random
{
  // The start value must not be zero: shifts and XORs of zero give zero, so the sequence would
  // stay there.
  std::uint64_t state = 88172645463325252ULL;
  // One xorshift step on 64 bits. The three shifts work as a set; changing one can shorten the
  // period and changes every generated file.
  std::uint64_t next()
  {
    state ^= state << 13U;
    state ^= state >> 7U;
    state ^= state << 17U;
    return state;
  }
  // Gives 0 to n - 1 by remainder, so n must be above zero: zero would divide by zero, and a
  // negative n would turn into a huge unsigned divisor.
  int below(int n) { return static_cast<int>(next() % static_cast<std::uint64_t>(n)); }
};

// Builds a tryptic-looking peptide of 7 to 20 residues that ends in K or R. K and R may also turn
// up inside it, since the other residues are drawn from all twenty letters. Each call advances the
// caller's generator, so the order of calls decides which peptide gets which sequence.
std::string peptideSequence(Random& random)
{
  static constexpr char kResidues[] = "ACDEFGHIKLMNPQRSTVWY";
  std::string sequence;
  const int length = 7 + random.below(14);
  // Stops one residue short to leave room for the final K or R. The draw is below 20 because the
  // array also holds a terminating NUL at index 20.
  for (int i = 0; i + 1 < length; ++i) sequence += kResidues[random.below(20)];
  sequence += random.below(2) == 0 ? 'K' : 'R';
  return sequence;
}

// Writes the file front to back in one pass: proteins, peptides, the evidence linking the two,
// then the matches, which refer to all of these by id. The peptides are drawn before any match, so
// they don't depend on the number of matches. With zero matches the result list is empty but the
// document is still complete. Returns the process exit code.
int write(const std::string& path, long matches)
{
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) {
    std::perror(path.c_str());
    return 1;
  }
  Random random;
  std::fputs(R"(<?xml version="1.0" encoding="UTF-8"?>
<MzIdentML id="MS-GF+" version="1.1.0" xmlns="http://psidev.info/psi/pi/mzIdentML/1.1" creationDate="2026-01-01T00:00:00">
    <cvList>
        <cv id="PSI-MS" uri="https://raw.githubusercontent.com/HUPO-PSI/psi-ms-CV/master/psi-ms.obo" fullName="PSI-MS"/>
        <cv id="UNIMOD" uri="http://www.unimod.org/obo/unimod.obo" fullName="UNIMOD"/>
        <cv id="UO" uri="https://raw.githubusercontent.com/bio-ontology-research-group/unit-ontology/master/unit.obo" fullName="UNIT-ONTOLOGY"/>
    </cvList>
    <SequenceCollection>
)",
             out);
  // Numbers ending in 9 are decoys and carry the XXX_ prefix: protein 9 becomes XXX_P00009. The
  // isDecoy attribute below uses the same test, and the two must stay in step.
  for (int p = 0; p < kProteins; ++p) {
    std::fprintf(out,
                 "        <DBSequence length=\"500\" searchDatabase_ref=\"SearchDB_1\" "
                 "accession=\"%sP%05d\" id=\"DBSeq%d\">\n"
                 "            <cvParam cvRef=\"PSI-MS\" accession=\"MS:1001088\" "
                 "name=\"protein description\" value=\"Protein %d\"/>\n"
                 "        </DBSequence>\n",
                 p % 10 == 9 ? "XXX_" : "", p, p, p);
  }
  // Precursor m/z by peptide number, filled once here so that the match loop only has to look it
  // up.
  std::vector<double> mz(kPeptides);
  for (int p = 0; p < kPeptides; ++p) {
    const std::string sequence = peptideSequence(random);
    // The braces matter: with parentheses this line would declare a function taking a String.
    AASequence peptide{String(sequence)};
    std::fprintf(
        out, "        <Peptide id=\"Pep%d\">\n            <PeptideSequence>%s</PeptideSequence>\n",
        p, sequence.c_str());
    for (std::size_t i = 0; i < sequence.size(); ++i) {
      // Every C is modified, but M only in peptides whose number is a multiple of ten. Peptide 20
      // gets its M oxidised, peptide 21 does not, and a multiple of ten without M gets no
      // oxidation.
      if (sequence[i] == 'C' || (sequence[i] == 'M' && p % 10 == 0)) {
        const bool c = sequence[i] == 'C';
        // The location written is counted from 1, while setModification counts from 0: a C at
        // index 3 is written as location 4. The mass written here must equal the one set on the
        // peptide, or the stored m/z would not fit the written modifications.
        std::fprintf(out,
                     "            <Modification monoisotopicMassDelta=\"%s\" location=\"%zu\">\n"
                     "                <cvParam cvRef=\"UNIMOD\" accession=\"UNIMOD:%d\" "
                     "name=\"%s\"/>\n            </Modification>\n",
                     c ? "57.021464" : "15.994915", i + 1, c ? 4 : 35,
                     c ? "Carbamidomethyl" : "Oxidation");
        peptide.setModification(i, ModificationRef(c ? 57.021464 : 15.994915));
      }
    }
    std::fputs("        </Peptide>\n", out);
    // Has to follow the loop above so that the modification masses are included. The charge of 2
    // matches the chargeState written with each match.
    mz[static_cast<std::size_t>(p)] = getPrecursorMZ(peptide, 2);
  }
  for (int p = 0; p < kPeptides; ++p) {
    // Peptide 10009 maps to protein 9 and so counts as a decoy. The start runs from 10 to 409 and
    // the end from 20 to 419, inside the protein length of 500 written above.
    const int protein = p % kProteins;
    std::fprintf(out,
                 "        <PeptideEvidence isDecoy=\"%s\" post=\"A\" pre=\"K\" end=\"%d\" "
                 "start=\"%d\" peptideRef=\"Pep%d\" dBSequence_ref=\"DBSeq%d\" id=\"PepEv_%d\" "
                 "peptide_ref=\"Pep%d\"/>\n",
                 protein % 10 == 9 ? "true" : "false", 20 + p % 400, 10 + p % 400, p, protein, p,
                 p);
  }
  std::fputs(R"(    </SequenceCollection>
    <AnalysisProtocolCollection>
        <SpectrumIdentificationProtocol analysisSoftware_ref="ID_software" id="SearchProtocol_1">
            <SearchType>
                <cvParam cvRef="PSI-MS" accession="MS:1001083" name="ms-ms search"/>
            </SearchType>
            <ModificationParams>
                <SearchModification fixedMod="true" massDelta="57.021464" residues="C">
                    <cvParam cvRef="UNIMOD" accession="UNIMOD:4" name="Carbamidomethyl"/>
                </SearchModification>
                <SearchModification fixedMod="false" massDelta="15.994915" residues="M">
                    <cvParam cvRef="UNIMOD" accession="UNIMOD:35" name="Oxidation"/>
                </SearchModification>
            </ModificationParams>
            <FragmentTolerance>
                <cvParam cvRef="PSI-MS" accession="MS:1001412" name="search tolerance plus value" value="20.0" unitCvRef="UO" unitName="parts per million" unitAccession="UO:0000169"/>
                <cvParam cvRef="PSI-MS" accession="MS:1001413" name="search tolerance minus value" value="20.0" unitCvRef="UO" unitName="parts per million" unitAccession="UO:0000169"/>
            </FragmentTolerance>
            <Threshold>
                <cvParam cvRef="PSI-MS" accession="MS:1001494" name="no threshold"/>
            </Threshold>
        </SpectrumIdentificationProtocol>
    </AnalysisProtocolCollection>
    <DataCollection>
        <Inputs>
            <SpectraData location="/data/run.mzML" name="run.mzML" id="SID_1">
                <FileFormat>
                    <cvParam cvRef="PSI-MS" accession="MS:1000584" name="mzML format"/>
                </FileFormat>
                <SpectrumIDFormat>
                    <cvParam cvRef="PSI-MS" accession="MS:1000768" name="Thermo nativeID format"/>
                </SpectrumIDFormat>
            </SpectraData>
        </Inputs>
        <AnalysisData>
            <SpectrumIdentificationList id="SI_LIST_1">
)",
             out);
  // Scan numbers and ids start at 1, so m = 0 gives scan=1 and SII_1_1. Peptides are drawn with
  // repeats, so several spectra may share one. The experimental m/z lies 0 to 0.009 above the
  // calculated one, and the scan time grows by 0.01 minutes per match: m = 250 gives 2.500.
  for (long m = 0; m < matches; ++m) {
    const int p = random.below(kPeptides);
    const double calc = mz[static_cast<std::size_t>(p)];
    std::fprintf(
        out,
        "                <SpectrumIdentificationResult spectraData_ref=\"SID_1\" "
        "spectrumID=\"controllerType=0 controllerNumber=1 scan=%ld\" id=\"SIR_%ld\">\n"
        "                    <SpectrumIdentificationItem passThreshold=\"true\" rank=\"1\" "
        "peptide_ref=\"Pep%d\" calculatedMassToCharge=\"%.6f\" experimentalMassToCharge=\"%.6f\" "
        "chargeState=\"2\" id=\"SII_%ld_1\">\n"
        "                        <PeptideEvidenceRef peptideEvidence_ref=\"PepEv_%d\"/>\n"
        "                        <cvParam cvRef=\"PSI-MS\" accession=\"MS:1002049\" "
        "name=\"MS-GF:RawScore\" value=\"%d\"/>\n"
        "                        <cvParam cvRef=\"PSI-MS\" accession=\"MS:1002053\" "
        "name=\"MS-GF:EValue\" value=\"%.6g\"/>\n"
        "                        <cvParam cvRef=\"PSI-MS\" accession=\"MS:1002054\" "
        "name=\"MS-GF:QValue\" value=\"%.6g\"/>\n"
        "                        <userParam name=\"IsotopeError\" value=\"0\"/>\n"
        "                    </SpectrumIdentificationItem>\n"
        "                    <cvParam cvRef=\"PSI-MS\" accession=\"MS:1000016\" "
        "name=\"scan start time\" value=\"%.3f\" unitCvRef=\"UO\" unitName=\"minute\" "
        "unitAccession=\"UO:0000031\"/>\n"
        "                </SpectrumIdentificationResult>\n",
        m + 1, m + 1, p, calc, calc + 0.001 * random.below(10), m + 1, p, random.below(300),
        1e-12 * (1 + random.below(1000)), 0.0001 * random.below(100),
        0.01 * static_cast<double>(m));
  }
  std::fputs("            </SpectrumIdentificationList>\n        </AnalysisData>\n"
             "    </DataCollection>\n</MzIdentML>\n",
             out);
  // Closing flushes what is still buffered, so a write that fails at this point also gives exit
  // code 1.
  return std::fclose(out) == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
  const std::string mode = argc >= 3 ? argv[1] : "";
  if (!((mode == "write" && argc == 4) || ((mode == "read" || mode == "dom") && argc == 3))) {
    std::cerr << "usage: mzid_load write FILE N | read FILE | dom FILE\n";
    return 2;
  }
  // Started before the file is opened, so the times of read and dom both include opening it. The
  // steady clock is not affected by changes to the system time.
  const auto start = std::chrono::steady_clock::now();
  auto seconds = [&] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  try {
    if (mode == "write") return write(argv[2], std::stol(argv[3]));
    if (mode == "dom") {
      pugi::xml_document document;
      const pugi::xml_parse_result result = document.load_file(argv[2]);
      if (!result) {
        std::cerr << result.description() << '\n';
        return 1;
      }
      // The time is taken while the document is still alive, so freeing the tree is not counted.
      std::cout << "pugixml DOM: " << seconds() << " s\n";
      return 0;
    }
    // Matches are pulled one at a time into the same psm object, so this loop keeps no list of
    // them, whereas the dom mode holds the whole tree in memory.
    auto reader = PsmFile::open(argv[2]);
    PeptideSpectrumMatch psm;
    long count = 0;
    double sum = 0;
    while (reader->next(psm)) {
      ++count;
      // Uses the m/z, a score looked up by the name that write gives it, and the peptide length. A
      // match with m/z 500.25, raw score 120 and 12 residues adds 632.25. Runs over the same file
      // should print the same sum.
      sum += psm.calculated_mz + psm.getScore("MS-GF:RawScore") +
             static_cast<double>(psm.peptide.size());
    }
    std::cout << count << " PSMs (checksum " << sum << "): " << seconds() << " s\n";
  } catch (const Exception::BaseException& e) {
    std::cerr << e.what() << '\n';
    return 1;
  }
  return 0;
}
