/*
 * Checks how an mzIdentML file becomes a series of peptide-spectrum matches, read with
 * PsmFile::open and repeated next() calls. The fixture tests start from one small document,
 * kSmall, usually change one piece of it with replaced(), write the result to a scratch directory
 * and read it back. Expected messages name lines of that document, so adding or removing a line in
 * it shifts them. The last two tests read example files from the data directory instead, once for
 * their fields and once to compare the stated m/z with the one computed from the peptide.
 */
#include <calyx/Constants.h>
#include <calyx/Exception.h>
#include <calyx/FragmentIon.h>
#include <calyx/PeptideSpectrumMatch.h>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <unistd.h>
#include <vector>

using namespace Calyx;
namespace fs = std::filesystem;

namespace {

const std::string kData = std::string(CALYX_FORMAT_TEST_DATA) + "/psm/";

// Reads a file to its end. The checks are EXPECT and not ASSERT because a fatal assertion returns
// without a value and cannot be used in a function that returns one. Exceptions from open() or
// next() pass through to the caller, which the table of bad inputs relies on.
std::vector<PeptideSpectrumMatch> readAll(const String& path)
{
  std::vector<PeptideSpectrumMatch> all;
  auto reader = PsmFile::open(path);
  EXPECT_EQ(reader->getFormat(), "mzIdentML");
  PeptideSpectrumMatch psm;
  while (reader->next(psm)) all.push_back(psm);
  EXPECT_TRUE(psm.spectrum_ref.empty()); // cleared at the end
  EXPECT_FALSE(reader->next(psm));
  return all;
}

// Gives each test a scratch directory that exists before its body runs and is deleted with its
// contents afterwards, even when an assertion ended the body early.
class PsmMzIdentMLTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    // The process number keeps test programs running at the same time apart, and the test name
    // does so for tests within one process.
    dir_ = fs::temp_directory_path() /
           ("calyx-mzid-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Writes a file and returns its path. A second call with the same name overwrites the first
  // file, so a test that still needs the earlier one passes another name.
  String write(const std::string& content, const std::string& name = "results.mzid") const
  {
    const fs::path path = dir_ / name;
    // Binary mode writes newlines and byte-order marks unchanged. The stream is a temporary that
    // dies at the end of the statement, so the file is flushed and closed before its path is
    // handed out.
    std::ofstream(path, std::ios::binary) << content;
    return String(path.string());
  }

  fs::path dir_;
};

// A small file of every element the reader takes, one per line (line numbers
// in the messages below count on it).
const std::string kSmall =
    R"(<?xml version="1.0" encoding="UTF-8"?>
<MzIdentML xmlns="http://psidev.info/psi/pi/mzIdentML/1.2" id="t" version="1.2.0">
<SequenceCollection>
<DBSequence id="DB1" accession="P1" searchDatabase_ref="SDB"/>
<DBSequence id="DB2" accession="DECOY_P1" searchDatabase_ref="SDB"><Seq>KPEMCK</Seq></DBSequence>
<Peptide id="PEP1"><PeptideSequence>PEMCK</PeptideSequence>
<Modification location="3" monoisotopicMassDelta="15.9949"/>
<Modification location="0" monoisotopicMassDelta="42.010565"><cvParam accession="UNIMOD:1" cvRef="UNIMOD" name="Acetyl"/></Modification>
</Peptide>
<Peptide id="PEP2"><PeptideSequence>XCDK</PeptideSequence>
<SubstitutionModification originalResidue="X" replacementResidue="A" location="1"/>
<Modification location="5"><cvParam cvRef="UNIMOD" name="Amidated"/></Modification>
</Peptide>
<PeptideEvidence id="PE1" peptide_ref="PEP1" dBSequence_ref="DB1" isDecoy="false"/>
<PeptideEvidence id="PE2" peptide_ref="PEP1" dBSequence_ref="DB2" isDecoy="true"/>
<PeptideEvidence id="PE3" peptide_ref="PEP2" dBSequence_ref="DB1"/>
</SequenceCollection>
<AnalysisProtocolCollection>
<SpectrumIdentificationProtocol id="SIP" analysisSoftware_ref="SW">
<ModificationParams>
<SearchModification fixedMod="true" massDelta="57.021464" residues="C"><cvParam accession="UNIMOD:4" cvRef="UNIMOD" name="Carbamidomethyl"/></SearchModification>
<SearchModification fixedMod="false" massDelta="15.994915" residues="M"/>
</ModificationParams>
<FragmentTolerance>
<cvParam accession="MS:1001412" cvRef="PSI-MS" name="search tolerance plus value" value="10" unitAccession="UO:0000169" unitName="parts per million" unitCvRef="UO"/>
<cvParam accession="MS:1001413" cvRef="PSI-MS" name="search tolerance minus value" value="20" unitAccession="UO:0000169" unitName="parts per million" unitCvRef="UO"/>
</FragmentTolerance>
</SpectrumIdentificationProtocol>
</AnalysisProtocolCollection>
<DataCollection>
<Inputs>
<!-- <SpectraData id="SD1" location="commented.mzML"/> -->
<SpectraData id="SD1" location="run.mzML"/>
</Inputs>
<AnalysisData>
<SpectrumIdentificationList id="SIL">
<SpectrumIdentificationResult id="SIR1" spectrumID="controllerType=0 controllerNumber=1 scan=42" spectraData_ref="SD1">
<SpectrumIdentificationItem id="SII1" rank="1" chargeState="2" experimentalMassToCharge="341.1" calculatedMassToCharge="341.2" peptide_ref="PEP1" passThreshold="true">
<PeptideEvidenceRef peptideEvidence_ref="PE1"/>
<PeptideEvidenceRef peptideEvidence_ref="PE2"/>
<cvParam accession="MS:1002054" cvRef="PSI-MS" name="MS-GF:QValue" value="0.01"/>
<cvParam accession="MS:1002056" cvRef="PSI-MS" name="MS-GF:PEP" value="0.002"/>
<cvParam accession="MS:1002357" cvRef="PSI-MS" name="PSM-level probability" value="0.99"/>
<cvParam accession="MS:1001363" cvRef="PSI-MS" name="peptide unique to one protein"/>
<cvParam accession="MS:1001171" cvRef="PSI-MS" name="mascot:score" value="+45.5"/>
<userParam name="my score" value="7.5"/>
<userParam name="note" value="abc"/>
</SpectrumIdentificationItem>
<SpectrumIdentificationItem id="SII2" rank="2" chargeState="3" experimentalMassToCharge="227.7" peptide_ref="PEP1" passThreshold="false">
<PeptideEvidenceRef peptideEvidence_ref="PE2"/>
</SpectrumIdentificationItem>
</SpectrumIdentificationResult>
<SpectrumIdentificationResult id="SIR2" spectrumID="index=7" spectraData_ref="SD1">
<SpectrumIdentificationItem id="SII3" rank="1" chargeState="1" experimentalMassToCharge="450.2" passThreshold="true">
<PeptideEvidenceRef peptideEvidence_ref="PE3"/>
</SpectrumIdentificationItem>
</SpectrumIdentificationResult>
</SpectrumIdentificationList>
</AnalysisData>
</DataCollection>
</MzIdentML>
)";

/// `text` with its first `from` replaced by `to`.
std::string replaced(std::string text, const std::string& from, const std::string& to)
{
  // A missing pattern is reported with its text. Otherwise a typing error in a test would leave
  // the document unchanged, and the test would go on with the wrong input.
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// Reads the three matches of the small file into one PeptideSpectrumMatch object, so a value left
// over from one match would show up in the next.
TEST_F(PsmMzIdentMLTest, ReadsEveryField)
{
  const String path = write(kSmall);
  auto reader = PsmFile::open(path);
  EXPECT_EQ(reader->getFormat(), "mzIdentML");
  PeptideSpectrumMatch psm;
  ASSERT_TRUE(reader->next(psm));
  // The protocol comes before the results: known after the first match.
  ASSERT_TRUE(reader->getFragmentTolerance());
  EXPECT_EQ(reader->getFragmentTolerance()->getUnit(), MassTolerance::PPM);
  EXPECT_EQ(reader->getFragmentTolerance()->getValue(), 20.0); // the larger of plus and minus
  EXPECT_EQ(psm.spectrum_ref, "controllerType=0 controllerNumber=1 scan=42");
  EXPECT_EQ(psm.scan_number, 42u);
  EXPECT_FALSE(psm.spectrum_index);
  EXPECT_EQ(psm.file_name, "run.mzML"); // not the commented-out SpectraData
  EXPECT_EQ(psm.rank, 1);
  EXPECT_EQ(psm.charge, 2);
  EXPECT_EQ(psm.experimental_mz, 341.1);
  EXPECT_EQ(psm.calculated_mz, 341.2);
  // Mass matched to Unimod, accession, and the fixed modification.
  EXPECT_EQ(psm.peptide.toProForma(), "[Acetyl]-PEM[Oxidation]C[Carbamidomethyl]K");
  // The evidence leads to a DBSequence, whose accession is reported and not its id, in the order
  // of the PeptideEvidenceRef elements.
  EXPECT_EQ(psm.protein_accessions, (std::vector<String>{"P1", "DECOY_P1"}));
  EXPECT_EQ(psm.decoy, false); // one target evidence makes a target match
  // Numeric parameters, named by the vocabulary (not the file's "mascot:score").
  EXPECT_EQ(psm.scores, (std::vector<std::pair<String, double>>{{"MS-GF:QValue", 0.01},
                                                                {"MS-GF:PEP", 0.002},
                                                                {"PSM-level probability", 0.99},
                                                                {"Mascot:score", 45.5},
                                                                {"my score", 7.5}}));
  // These values also stay in the scores. Of the item's seven parameters only five became scores:
  // the one without a value and the user parameter with the text "abc" are passed over. A
  // vocabulary score that is not a number is an error instead, as the table of bad inputs shows.
  EXPECT_EQ(psm.q_value, 0.01);
  EXPECT_EQ(psm.pep, 0.002);
  EXPECT_EQ(psm.probability, 0.99);

  // The second item of the same spectrum states neither a calculated m/z nor scores, so the 341.2
  // and the q-value of the first match must have been cleared.
  ASSERT_TRUE(reader->next(psm));
  EXPECT_EQ(psm.rank, 2);
  EXPECT_EQ(psm.charge, 3);
  EXPECT_TRUE(std::isnan(psm.calculated_mz));
  EXPECT_EQ(psm.decoy, true);
  EXPECT_EQ(psm.protein_accessions, (std::vector<String>{"DECOY_P1"}));
  EXPECT_TRUE(psm.scores.empty());
  EXPECT_FALSE(psm.q_value);

  // No peptide_ref (allowed by 1.1): the peptide of its evidence. The
  // substitution replaces X; isDecoy defaults to false.
  ASSERT_TRUE(reader->next(psm));
  EXPECT_EQ(psm.spectrum_ref, "index=7");
  // The spectrum ID has the form index=7 here, so the index is set and the scan number 42 of the
  // earlier spectrum must be gone.
  EXPECT_EQ(psm.spectrum_index, 7u);
  EXPECT_FALSE(psm.scan_number);
  // In XCDK the substitution puts A at location 1, the fixed modification falls on the C, and
  // location 5, one past the four residues, means the C-terminus.
  EXPECT_EQ(psm.peptide.toProForma(), "AC[Carbamidomethyl]DK-[Amidated]");
  EXPECT_EQ(psm.decoy, false);
  EXPECT_FALSE(reader->next(psm));
}

// Checks that the format is found from the root element, past whatever stands before it, and that
// a root the reader does not take is refused by open() itself, before a match is asked for.
TEST_F(PsmMzIdentMLTest, RecognisedByItsRootElement)
{
  // A byte-order mark, comments and a processing instruction before the root.
  const std::string body = kSmall.substr(kSmall.find("<MzIdentML"));
  auto reader = PsmFile::open(
      write("\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<!-- written by hand -->\n<?style x?>\n" + body));
  EXPECT_EQ(reader->getFormat(), "mzIdentML");
  PeptideSpectrumMatch psm;
  ASSERT_TRUE(reader->next(psm));
  EXPECT_EQ(psm.rank, 1);
  // Elements with a namespace prefix are refused, not read as an empty or
  // truncated file.
  std::string prefixed = "<?xml version=\"1.0\"?>\n" + body;
  for (const std::string tag : {"<", "</"}) {
    // The first pass prefixes start tags and the second end tags. The step of two moves past the
    // tag just treated. Without it the search would find the same tag again, whose name now starts
    // with the letter x, and insert prefixes without end.
    for (std::size_t at = 0; (at = prefixed.find(tag, at)) != std::string::npos; at += 2) {
      // Requiring a letter leaves the XML declaration, comments and, in the first pass, end tags
      // alone. The cast is needed because std::isalpha is undefined for negative char values.
      if (std::isalpha(static_cast<unsigned char>(prefixed[at + tag.size()])) != 0) {
        prefixed.insert(at + tag.size(), "x:");
      }
    }
  }
  // Declares the prefix on the root element, so the text is still sound XML with namespaces and
  // the refusal concerns the prefix alone.
  prefixed = replaced(prefixed, "xmlns=", "xmlns:x=");
  try {
    PsmFile::open(write(prefixed, "prefixed.mzid"));
    ADD_FAILURE() << "no exception";
  } catch (const Exception::ParseError& e) {
    EXPECT_EQ(e.getMessage(), "line 2: <x:MzIdentML>: mzIdentML with namespace prefixes is not "
                              "read; only elements in the default namespace are");
  }
  // Another root element is none of the formats.
  const String other = write("<?xml version=\"1.0\"?>\n<mzML/>\n", "other.xml");
  // The message quotes the first line of the file, which is the XML declaration here, and not the
  // root element that decided the matter.
  try {
    PsmFile::open(other);
    ADD_FAILURE() << "no exception";
  } catch (const Exception::ParseError& e) {
    EXPECT_EQ(e.getMessage(),
              "line 1: not an mzTab file, an mzIdentML file, a Sage results.sage.tsv, an "
              "MSFragger psm.tsv or a pepXML file: \"<?xml version=\"1.0\"?>\"");
  }
}

TEST_F(PsmMzIdentMLTest, FixedModificationsTheFileAlreadyLists)
{
  // The Peptide lists the fixed modification itself (as writers usually do):
  // it is not applied a second time.
  const String path = write(replaced(
      kSmall, "<Modification location=\"3\" monoisotopicMassDelta=\"15.9949\"/>",
      "<Modification location=\"4\" monoisotopicMassDelta=\"57.021464\"><cvParam "
      "accession=\"UNIMOD:4\" cvRef=\"UNIMOD\" name=\"Carbamidomethyl\"/></Modification>"));
  const auto psms = readAll(path);
  ASSERT_EQ(psms.size(), 3u);
  // The replacement took away the oxidation, and the protocol's own entry for M has fixedMod
  // false, so the M stays bare. The C carries its modification once.
  EXPECT_EQ(psms[0].peptide.toProForma(), "[Acetyl]-PEMC[Carbamidomethyl]K");
}

TEST_F(PsmMzIdentMLTest, ItemPeptideWinsOverItsEvidence)
{
  // An item may name another Peptide than its evidence does (as a SEQUEST
  // example of the standard does): its own peptide_ref is the peptide.
  const String path = write(replaced(kSmall, "peptide_ref=\"PEP1\" passThreshold=\"true\"",
                                     "peptide_ref=\"PEP2\" passThreshold=\"true\""));
  const auto psms = readAll(path);
  ASSERT_EQ(psms.size(), 3u);
  EXPECT_EQ(psms[0].peptide.toProForma(), "AC[Carbamidomethyl]DK-[Amidated]");
  // Only the peptide changes: the proteins still come from the evidence PE1 and PE2, though these
  // belong to PEP1.
  EXPECT_EQ(psms[0].protein_accessions, (std::vector<String>{"P1", "DECOY_P1"}));
  EXPECT_EQ(psms[1].peptide.toProForma(), "[Acetyl]-PEM[Oxidation]C[Carbamidomethyl]K");
}

TEST_F(PsmMzIdentMLTest, ToleranceInDaltonsAndProtocolsThatDisagree)
{
  // Here the plus value 0.02 is the larger, while in the small file the minus value is, so both
  // orders are covered. The unitName still says parts per million, which shows that the accession
  // UO:0000221 decides the unit.
  const std::string da = replaced(replaced(kSmall, "value=\"10\" unitAccession=\"UO:0000169\"",
                                           "value=\"0.02\" unitAccession=\"UO:0000221\""),
                                  "value=\"20\" unitAccession=\"UO:0000169\"",
                                  "value=\"0.01\" unitAccession=\"UO:0000221\"");
  auto reader = PsmFile::open(write(da));
  PeptideSpectrumMatch psm;
  ASSERT_TRUE(reader->next(psm));
  ASSERT_TRUE(reader->getFragmentTolerance());
  EXPECT_EQ(reader->getFragmentTolerance()->getUnit(), MassTolerance::Da);
  EXPECT_EQ(reader->getFragmentTolerance()->getValue(), 0.02);

  // Two searches with different tolerances: the file states no one tolerance.
  const std::size_t end = kSmall.find("</AnalysisProtocolCollection>");
  const std::size_t start = kSmall.find("<SpectrumIdentificationProtocol ");
  std::string two = kSmall;
  // Puts a copy of the dalton protocol behind the original one, inside the same collection. The
  // file then states both 20 ppm and 0.02 Da.
  two.insert(end, da.substr(da.find("<SpectrumIdentificationProtocol "),
                            da.find("</AnalysisProtocolCollection>") -
                                da.find("<SpectrumIdentificationProtocol ")));
  ASSERT_NE(start, std::string::npos);
  // The first file is still open in reader, so this one gets a name of its own.
  auto both = PsmFile::open(write(two, "two.mzid"));
  ASSERT_TRUE(both->next(psm));
  EXPECT_FALSE(both->getFragmentTolerance());
}

// Each row damages the small file in one way. Messages are compared whole, so their wording and
// line number are part of what is tested.
TEST_F(PsmMzIdentMLTest, BadInputsTable)
{
  struct Case
  {
    std::string name;
    std::string content;
    std::string message;
  };
  // Start of the first item's tag, for nested calls: the inner replaced() edits one attribute in
  // this piece, and the outer one puts the edited piece back into the document. The other items
  // keep their charge and m/z.
  const std::string item = "<SpectrumIdentificationItem id=\"SII1\" rank=\"1\" chargeState=\"2\" "
                           "experimentalMassToCharge=\"341.1\"";
  const std::vector<Case> cases{
      {"unknown peptide",
       replaced(kSmall, "peptide_ref=\"PEP1\" passThreshold=\"true\"",
                "peptide_ref=\"PEP9\" passThreshold=\"true\""),
       "line 38: <SpectrumIdentificationItem> \"SII1\" refers to the unknown Peptide \"PEP9\""},
      {"unknown evidence",
       replaced(kSmall, "peptideEvidence_ref=\"PE1\"", "peptideEvidence_ref=\"PE9\""),
       "line 39: <SpectrumIdentificationItem> \"SII1\" refers to the unknown PeptideEvidence "
       "\"PE9\""},
      {"evidence of an unknown peptide",
       replaced(kSmall, "id=\"PE3\" peptide_ref=\"PEP2\"", "id=\"PE3\" peptide_ref=\"PEP3\""),
       "line 16: <PeptideEvidence> \"PE3\" refers to the unknown Peptide \"PEP3\""},
      {"unknown DBSequence", replaced(kSmall, "dBSequence_ref=\"DB2\"", "dBSequence_ref=\"DB3\""),
       "line 15: <PeptideEvidence> \"PE2\" refers to the unknown DBSequence \"DB3\""},
      {"unknown SpectraData",
       replaced(kSmall, "spectrumID=\"index=7\" spectraData_ref=\"SD1\"",
                "spectrumID=\"index=7\" spectraData_ref=\"SD2\""),
       "line 53: <SpectrumIdentificationResult> refers to the unknown SpectraData \"SD2\""},
      {"no charge", replaced(kSmall, item, replaced(item, " chargeState=\"2\"", "")),
       "line 38: <SpectrumIdentificationItem> lacks the attribute \"chargeState\""},
      {"charge not a number",
       replaced(kSmall, item, replaced(item, "chargeState=\"2\"", "chargeState=\"two\"")),
       "line 38: <SpectrumIdentificationItem> attribute \"chargeState\": not an integer: \"two\""},
      {"charge out of range",
       replaced(kSmall, item, replaced(item, "chargeState=\"2\"", "chargeState=\"5000\"")),
       "line 38: <SpectrumIdentificationItem> attribute \"chargeState\": out of range: "
       "\"5000\""},
      {"m/z not a number", replaced(kSmall, item, replaced(item, "=\"341.1\"", "=\"341.1.2\"")),
       "line 38: <SpectrumIdentificationItem> attribute \"experimentalMassToCharge\": not a "
       "finite number: \"341.1.2\""},
      {"m/z infinite", replaced(kSmall, item, replaced(item, "=\"341.1\"", "=\"INF\"")),
       "line 38: <SpectrumIdentificationItem> attribute \"experimentalMassToCharge\": not a "
       "finite number: \"INF\""},
      {"no spectrumID", replaced(kSmall, "spectrumID=\"index=7\" ", ""),
       "line 53: <SpectrumIdentificationResult> lacks the attribute \"spectrumID\""},
      {"score not a number",
       replaced(kSmall, "name=\"MS-GF:QValue\" value=\"0.01\"",
                "name=\"MS-GF:QValue\" value=\"low\""),
       "line 41: <cvParam> \"MS:1002054\" (MS-GF:QValue): not a finite number: \"low\""},
      {"modification without location",
       replaced(kSmall, "<Modification location=\"3\" ", "<Modification "),
       "line 7: <Modification> of \"PEP1\" lacks the attribute \"location\" (its position is "
       "unknown)"},
      {"modification outside the peptide",
       replaced(kSmall, "<Modification location=\"3\" ", "<Modification location=\"7\" "),
       "line 7: <Modification> attribute \"location\": out of range: \"7\""},
      {"modification without name or mass",
       replaced(kSmall, "<Modification location=\"3\" monoisotopicMassDelta=\"15.9949\"/>",
                "<Modification location=\"3\"/>"),
       "line 7: <Modification> names no Unimod modification and has no "
       "\"monoisotopicMassDelta\""},
      {"unknown Unimod accession", replaced(kSmall, "UNIMOD:1\"", "UNIMOD:999999\""),
       "line 8: unknown Unimod accession \"UNIMOD:999999\""},
      {"unknown Unimod name", replaced(kSmall, "name=\"Amidated\"", "name=\"Amidation\""),
       "line 12: unknown Unimod modification \"Amidation\""},
      {"substitution of another residue",
       replaced(kSmall, "originalResidue=\"X\"", "originalResidue=\"W\""),
       "line 11: <SubstitutionModification> of \"PEP2\": residue \"W\" is not at location 1"},
      {"unknown residue", replaced(kSmall, "<SubstitutionModification", "<Ignored"),
       "line 10: Peptide \"PEP2\": unknown one-letter residue code 'X' at position 1"},
      {"tolerance unit",
       replaced(kSmall, "value=\"10\" unitAccession=\"UO:0000169\" unitName=\"parts per million\"",
                "value=\"10\" unitAccession=\"UO:0000010\" unitName=\"second\""),
       "line 25: fragment tolerance in unknown unit \"UO:0000010\""},
      {"protein-terminal fixed modification",
       replaced(kSmall, "residues=\"C\"><cvParam",
                "residues=\".\"><SpecificityRules><cvParam accession=\"MS:1002057\" "
                "cvRef=\"PSI-MS\" name=\"modification specificity protein N-term\"/>"
                "</SpecificityRules><cvParam"),
       "line 21: fixed modifications at a protein terminus are not supported: "
       "\"modification specificity protein N-term\""},
      {"not well-formed",
       replaced(kSmall, "<PeptideSequence>PEMCK</PeptideSequence>",
                "<PeptideSequence>PEMCK</Sequence>"),
       "line 6: not well-formed XML: Start-end tags mismatch"},
      {"truncated", kSmall.substr(0, kSmall.find("<SpectrumIdentificationResult id=\"SIR2\"")),
       "line 53: the file ends before </MzIdentML>"},
      {"cut inside an element", kSmall.substr(0, kSmall.find("<userParam")),
       "line 37: the file ends inside <SpectrumIdentificationResult>"},
      {"unclosed comment", replaced(kSmall, "</MzIdentML>", "</MzIdentML><!-- "),
       "line 61: the file ends inside a comment or declaration"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const String path = write(c.content);
    try {
      readAll(path);
      ADD_FAILURE() << "no exception";
    } catch (const Exception::ParseError& e) {
      EXPECT_EQ(e.getMessage(), c.message);
      EXPECT_EQ(e.getFileName(), path);
    }
  }
}

TEST(PsmMzIdentMLExamples, Version11And12)
{
  // 1.1: the format document's tutorial file (OMSSA results).
  const auto omssa = readAll(kData + "55merge_omssa_minimal.mzid");
  ASSERT_EQ(omssa.size(), 1u);
  EXPECT_EQ(omssa[0].spectrum_ref, "index=0");
  EXPECT_EQ(omssa[0].spectrum_index, 0u);
  EXPECT_EQ(omssa[0].file_name, "55merge_tiny.mgf");
  EXPECT_EQ(omssa[0].peptide.toProForma(), "KDLYGNVVLSGGTTM[Oxidation]YEGIGER");
  EXPECT_EQ(omssa[0].charge, 3);
  EXPECT_EQ(omssa[0].experimental_mz, 791.522);
  EXPECT_EQ(omssa[0].scores,
            (std::vector<std::pair<String, double>>{{"OMSSA:evalue", 1.86134555413983E-17},
                                                    {"OMSSA:pvalue", 6.9975396772174E-21}}));
  EXPECT_EQ(omssa[0].protein_accessions, std::vector<String>{"psu|NC_LIV_020800"});
  EXPECT_EQ(omssa[0].decoy, false);
  // readAll() gives back only the matches, so the file is opened again to ask its reader for the
  // tolerance.
  auto reader = PsmFile::open(kData + "55merge_omssa_minimal.mzid");
  PeptideSpectrumMatch psm;
  ASSERT_TRUE(reader->next(psm));
  ASSERT_TRUE(reader->getFragmentTolerance());
  EXPECT_EQ(reader->getFragmentTolerance()->getValue(), 0.8);
  EXPECT_EQ(reader->getFragmentTolerance()->getUnit(), MassTolerance::Da);

  // 1.1: items that name their peptide only through their evidence.
  const auto top_down = readAll(kData + "Mascot_top_down_example.mzid");
  ASSERT_EQ(top_down.size(), 5u);
  EXPECT_EQ(top_down[0].peptide.size(), 153u);
  EXPECT_EQ(top_down[0].protein_accessions, (std::vector<String>{"MYG_EQUBU", "MYG_HORSE"}));
  EXPECT_EQ(top_down[4].rank, 5);

  // 1.2 (gzip): substitutions of X, iTRAQ at the N-terminus and on K.
  const auto panalyzer = readAll(kData + "PAnalyzer_rosetta_2a_uniprot.mzid.gz");
  ASSERT_EQ(panalyzer.size(), 168u);
  EXPECT_EQ(panalyzer[0].spectrum_ref, "index=4");
  EXPECT_EQ(panalyzer[0].file_name, "file:///Rosetta peak list 2a.mgf");
  EXPECT_EQ(panalyzer[0].peptide.toProForma(), "[iTRAQ4plex]-NFGLGK[iTRAQ4plex]");
  EXPECT_EQ(panalyzer[0].getScore("Mascot:score"), 25.37);
  EXPECT_EQ(panalyzer[0].protein_accessions.size(), 22u);
  EXPECT_EQ(panalyzer[1].rank, 2);

  // 1.2: local FDR is the posterior error probability; the peptide-level
  // q-value is a score, not the match's q-value.
  const auto xtandem = readAll(kData + "mzidLib_xtandem_fdr_threshold_groups.mzid.gz");
  ASSERT_EQ(xtandem.size(), 5u);
  EXPECT_EQ(xtandem[0].peptide.toProForma(), "[iTRAQ4plex]-MPYTNAVIHEVQR");
  EXPECT_EQ(xtandem[0].pep, 0.0);
  EXPECT_FALSE(xtandem[0].q_value);
  EXPECT_EQ(xtandem[0].getScore("distinct peptide-level q-value"), 0.0);
  EXPECT_EQ(xtandem[0].getScore("X!Tandem:hyperscore"), 43.2);
}

// The m/z each example states must be the m/z of the peptidoform read at
// its charge: residues, substitutions, modifications and fixed ones together.
TEST(PsmMzIdentMLExamples, CalculatedMzAgreesWithPeptidoform)
{
  struct Case
  {
    const char* file;
    // Number of matches that must have been compared, so a file that yields none cannot pass.
    std::size_t checked;
    double tolerance; // the file's rounding
    // The tutorial file states the neutral mass over the charge (its writer's
    // rounding is coarser than its 3 decimals).
    bool neutral;
    // The top-down example is hand-made: its lower ranks all name the same
    // Peptide with different masses; only the first agrees.
    bool first_rank_only;
  };
  // The limits apply to m/z and not to mass: the 0.0045 u of the tutorial file come to 0.0015 Th
  // at charge 3, within its 2e-3.
  const std::vector<Case> cases{
      // The neutral mass over the charge, 0.0045 u from ours at charge 3.
      {"55merge_omssa_minimal.mzid", 1, 2e-3, true, false},
      {"Mascot_NA_example.mzid", 4, 1e-4, false, false}, // 2 to 6 decimals
      {"Mascot_top_down_example.mzid", 1, 5e-4, false, true},
      {"PAnalyzer_rosetta_2a_uniprot.mzid.gz", 168, 1e-4, false, false},
      {"mzidLib_xtandem_fdr_threshold_groups.mzid.gz", 5, 2e-4, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    std::size_t checked = 0;
    double largest = 0;
    for (const PeptideSpectrumMatch& psm : readAll(kData + c.file)) {
      // Skipped before the count, so the top-down file contributes one comparison out of its five
      // matches.
      if (c.first_rank_only && psm.rank != 1) continue;
      // The charge divides the mass below and a missing calculated m/z is NaN, so both are ruled
      // out first. ASSERT leaves the whole test, including the files still to come.
      ASSERT_NE(psm.charge, 0);
      ASSERT_FALSE(std::isnan(psm.calculated_mz));
      double expected = getPrecursorMZ(psm.peptide, psm.charge);
      // Taking one proton off the m/z gives the neutral mass over the charge: for 3000 u at charge
      // 3, (3000 + 3 * 1.00728) / 3 - 1.00728 is 1000.
      if (c.neutral) expected -= Constants::PROTON_MASS_U;
      const double difference = std::fabs(expected - psm.calculated_mz);
      EXPECT_LE(difference, c.tolerance) << psm.spectrum_ref << " " << psm.peptide;
      // Kept only for the line printed after the loop, which shows how close a file comes to its
      // limit.
      largest = std::max(largest, difference);
      ++checked;
    }
    EXPECT_EQ(checked, c.checked);
    std::cout << c.file << ": " << checked << " PSMs, largest calculated m/z difference " << largest
              << " Th\n";
  }
}

} // namespace
