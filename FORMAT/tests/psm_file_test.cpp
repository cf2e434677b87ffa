/*
 * Tests the readers of peptide-spectrum matches on example files with known contents and on small
 * tables that the tests write themselves. PsmFile::open chooses a reader, next fills one
 * PeptideSpectrumMatch over and over, and readAll collects copies until next returns false. The
 * example tests only read below kData, while the PsmFileTest tests first write their input to a
 * directory of their own. Parse errors are compared word for word, so rewording a reader's message
 * means changing it here too. The tests of the record's reset and of mass matching need no file.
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

// The directory comes from a macro that the build must define. The slash at the end lets the tests
// append a bare file name.
const std::string kData = std::string(CALYX_FORMAT_TEST_DATA) + "/psm/";

// Reads a file to its end and returns copies of all matches. Along the way it checks what every
// reader owes its caller: the record is empty after the last match, and asking again still returns
// false. A parse error passes through to the caller, and the matches read before it are lost.
std::vector<PeptideSpectrumMatch> readAll(const String& path)
{
  std::vector<PeptideSpectrumMatch> all;
  auto reader = PsmFile::open(path);
  PeptideSpectrumMatch psm;
  while (reader->next(psm)) all.push_back(psm);
  EXPECT_TRUE(psm.spectrum_ref.empty()); // cleared at the end
  EXPECT_FALSE(reader->next(psm));
  return all;
}

// Gives each test a directory of its own, named after the process and the test, so that tests can
// run side by side.
class PsmFileTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    dir_ = fs::temp_directory_path() /
           ("calyx-psm-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Writes in binary mode so that carriage returns, a byte order mark and control bytes reach the
  // reader as given. A second call with the same name replaces the file.
  String write(const std::string& content, const std::string& name = "results.tsv") const
  {
    const fs::path path = dir_ / name;
    std::ofstream(path, std::ios::binary) << content;
    return String(path.string());
  }

  fs::path dir_;
};

// Turns a neutral mass into the m/z of the protonated ion. For mass 1083.5192 and charge 2 it
// gives (1083.5192 + 2 * 1.00728) / 2 = 542.7669. The charge must not be 0.
double mzOfMass(double mass, int charge)
{
  return (mass + charge * Constants::PROTON_MASS_U) / charge;
}

TEST(PsmRecord, ClearResetsEveryField)
{
  // Readers fill one record match after match: nothing of a match may
  // survive into the next.
  PeptideSpectrumMatch psm;
  // Every field checked below first gets a value that differs from its cleared state, or the check
  // would prove nothing. A field added to the record belongs in both lists.
  psm.spectrum_ref = "scan=5";
  psm.file_name = "run.mzML";
  psm.scan_number = 5;
  psm.spectrum_index = 4;
  psm.rank = 2;
  psm.charge = 3;
  psm.peptide = AASequence::fromProForma("[Acetyl]-PEPTIDE");
  psm.calculated_mz = 400.0;
  psm.experimental_mz = 400.1;
  psm.scores.emplace_back("hyperscore", 30.0);
  psm.q_value = 0.01;
  psm.pep = 0.02;
  psm.probability = 0.9;
  psm.protein_accessions.emplace_back("P1");
  psm.decoy = true;
  psm.clear();
  EXPECT_TRUE(psm.spectrum_ref.empty());
  EXPECT_TRUE(psm.file_name.empty());
  // These are tested for holding a value, not for the value itself: a decoy flag set to false
  // would still count as left over.
  EXPECT_FALSE(psm.scan_number || psm.spectrum_index || psm.q_value || psm.pep || psm.probability ||
               psm.decoy);
  EXPECT_EQ(psm.rank, 0);
  EXPECT_EQ(psm.charge, 0);
  EXPECT_EQ(psm.peptide, AASequence());
  // NaN stands for an m/z that is not known. It equals nothing, itself included, so isnan is the
  // only way to test for it.
  EXPECT_TRUE(std::isnan(psm.calculated_mz));
  EXPECT_TRUE(std::isnan(psm.experimental_mz));
  EXPECT_TRUE(psm.scores.empty());
  EXPECT_TRUE(psm.protein_accessions.empty());
}

TEST(PsmModification, MassMatchingRule)
{
  // The tolerance follows the digits written: half a unit of the last decimal, but at least 0.001.
  // Two decimals give 0.005 and none give 0.5, while four would give 0.00005 and are raised to
  // 0.001. The sign plays no part.
  EXPECT_DOUBLE_EQ(modificationMassTolerance("+15.99"), 0.005);
  EXPECT_DOUBLE_EQ(modificationMassTolerance("15.9949"), 0.001);
  EXPECT_DOUBLE_EQ(modificationMassTolerance("-17.027"), 0.001);
  EXPECT_DOUBLE_EQ(modificationMassTolerance("16"), 0.5);

  struct Case
  {
    double delta;
    const char* site;
    double tolerance;
    const char* expected; // ProForma text of the modification
  };
  // Oxidation is 15.994915, so 15.99 is off by 0.0049: within 0.005 but not within 0.001. The site
  // matters as much as the mass, as the same phospho delta shows on S and on G. Whatever finds no
  // record is kept as a signed mass, so no modification is dropped.
  const std::vector<Case> cases{
      {15.9949, "M", 0.001, "Oxidation"},
      {15.99, "M", 0.005, "Oxidation"},
      {15.99, "M", 0.001, "+15.99"}, // outside the tolerance: a mass delta
      {57.0215, "C", 0.001, "Carbamidomethyl"},
      {42.0106, "N-term", 0.001, "Acetyl"},
      {-17.027, "Q", 0.001, "Gln->pyro-Glu"}, // Ammonia-loss has the same delta; lower id wins
      {79.96633, "S", 0.001, "Phospho"},
      {79.96633, "G", 0.001, "+79.96633"}, // no record for that site
      {-0.984016, "C-term", 0.001, "Amidated"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.site) + " " + std::to_string(c.delta));
    EXPECT_EQ(matchModification(c.delta, c.site, c.tolerance).toString(), c.expected);
  }
}

TEST(PsmFileExamples, SageTable)
{
  const auto psms = readAll(kData + "results.sage.tsv");
  ASSERT_EQ(psms.size(), 8u);
  const PeptideSpectrumMatch& first = psms[0];
  EXPECT_EQ(first.spectrum_ref, "controllerType=0 controllerNumber=1 scan=13947");
  EXPECT_EQ(first.file_name, "20240113_EX3_UM5_Peng0013_SA_EXT00_GluC_2h_standard.mzML");
  EXPECT_EQ(first.scan_number, 13947u);
  // A reference with "scan=" fills the scan number only; the index stays unset rather than being
  // derived from it.
  EXPECT_FALSE(first.spectrum_index);
  EXPECT_EQ(first.rank, 1);
  EXPECT_EQ(first.charge, 2);
  EXPECT_EQ(first.peptide.toProForma(), "Q[Gln->pyro-Glu]VQLQQSAAE");
  // Sage's table states neutral masses while the record holds m/z, so the reader must convert with
  // the row's charge: 1083.5192 at charge 2 becomes 542.7669.
  EXPECT_DOUBLE_EQ(first.calculated_mz, mzOfMass(1083.5192, 2));
  EXPECT_DOUBLE_EQ(first.experimental_mz, mzOfMass(1083.5209, 2));
  // Scores keep the order of the table's columns, so they can be reached by position as well as by
  // name.
  ASSERT_EQ(first.scores.size(), 9u);
  EXPECT_EQ(first.scores[0].first, "hyperscore");
  EXPECT_DOUBLE_EQ(first.scores[0].second, 48.89544628732507);
  EXPECT_EQ(first.scores[4].first, "sage_discriminant_score");
  EXPECT_DOUBLE_EQ(first.getScore("posterior_error"), -30.489534);
  EXPECT_EQ(first.q_value, 0.003984064);
  // The posterior_error above stays a plain score. At -30.489534 it cannot be a probability, so
  // pep remains unset.
  EXPECT_FALSE(first.pep);
  // Compares with false on purpose: the label was read and says target. EXPECT_FALSE would pass
  // only for a flag that is not set at all.
  EXPECT_EQ(first.decoy, false);
  EXPECT_EQ(first.protein_accessions, std::vector<String>{"anti-FLAG-M2_HC"});
  EXPECT_EQ(psms[1].protein_accessions, (std::vector<String>{"139H2_HC", "anti-FLAG-M2_HC"}));
  // Terminal forms and several modifications.
  EXPECT_EQ(psms[4].peptide.toProForma(), "[Formyl]-VPYTFGGGTKLE");
  EXPECT_EQ(psms[5].peptide.toProForma(), "LNSLTSEDSAVYYC[Carbamidomethyl]AR[Deamidated]E");
  // The modification of the residue stands directly after it, while that of the C-terminus follows
  // a dash.
  EXPECT_EQ(psms[6].peptide.toProForma(), "VHTAQTQPR[Deamidated]EE-[Amidated]");
}

TEST(PsmFileExamples, MSFraggerTable)
{
  const auto psms = readAll(kData + "psm.tsv");
  ASSERT_EQ(psms.size(), 4u);
  const PeptideSpectrumMatch& first = psms[0];
  // The reference has the form name.first.last.charge. The file name is the part before the
  // numbers, and 03832 is read as decimal 3832 in spite of its leading zero.
  EXPECT_EQ(first.spectrum_ref,
            "20240206_EX1_UM3_6579035_SA_EXT00_SS16_pH7p5-single_res30k.03832.03832.3");
  EXPECT_EQ(first.file_name, "20240206_EX1_UM3_6579035_SA_EXT00_SS16_pH7p5-single_res30k");
  EXPECT_EQ(first.scan_number, 3832u);
  // 0 is the cleared value and means that no rank was read.
  EXPECT_EQ(first.rank, 0);
  EXPECT_EQ(first.charge, 3);
  // This table states m/z already, so the number is taken over exactly, without the conversion
  // that Sage's masses need.
  EXPECT_EQ(first.calculated_mz, 390.2034);
  EXPECT_EQ(first.experimental_mz, 390.2062);
  ASSERT_EQ(first.scores.size(), 3u);
  EXPECT_EQ(first.scores[0], (std::pair<String, double>("Expectation", 0.0002647196)));
  EXPECT_EQ(first.scores[2].first, "Nextscore");
  EXPECT_EQ(first.probability, 0.9999);
  // Passes only when the flag is not set: nothing about decoys was read, which differs from a
  // match known to be a target.
  EXPECT_FALSE(first.decoy);
  EXPECT_EQ(first.protein_accessions,
            (std::vector<String>{"sp|O60814|H2B1K_HUMAN", "sp|P06899|H2B1J_HUMAN",
                                 "sp|P23527|H2B1O_HUMAN", "sp|P33778|H2B1B_HUMAN"}));
  EXPECT_EQ(psms[1].peptide.toProForma(), "RVHPVSTM[Oxidation]IK");
}

TEST(PsmFileExamples, MzTabSections)
{
  const auto silac = readAll(kData + "SILAC_CQI.mzTab");
  // 30 rows: PSMs 4 and 13 are written once per protein (3 rows each), one match each.
  ASSERT_EQ(silac.size(), 26u);
  const PeptideSpectrumMatch& first = silac[0];
  EXPECT_EQ(first.spectrum_ref, "ms_run[1]:scan=1296");
  EXPECT_EQ(first.file_name, "file://C:/path/to/my/file1.mzML");
  EXPECT_EQ(first.scan_number, 1296u);
  EXPECT_EQ(first.charge, 3);
  EXPECT_EQ(first.experimental_mz, 600.6474638);
  EXPECT_EQ(first.calculated_mz, 600.6197);
  EXPECT_EQ(first.scores, (std::vector<std::pair<String, double>>{{"Mascot:score", 46}}));
  EXPECT_EQ(silac[2].peptide.toProForma(), "ALLRLHQEC[Carbamidomethyl]EKLK");
  EXPECT_EQ(silac[3].peptide.toString(), "DWYPAHSR");
  // One of the merged matches: the three rows differ in their protein, and the accessions are
  // gathered in row order.
  EXPECT_EQ(silac[3].protein_accessions, (std::vector<String>{"P14602", "Q340U4", "P16627"}));

  // The file is compressed; the reader unpacks it without being told.
  const auto maxquant = readAll(kData + "maxquant_pyteomics_test.mztab.gz");
  ASSERT_EQ(maxquant.size(), 390u);
  const PeptideSpectrumMatch& mq = maxquant[2];
  EXPECT_EQ(mq.spectrum_ref, "ms_run[34]:index=612");
  // A reference with "index=" is the counterpart of "scan=": it fills the index and leaves the
  // scan number unset.
  EXPECT_EQ(mq.spectrum_index, 612u);
  EXPECT_FALSE(mq.scan_number);
  EXPECT_EQ(mq.peptide.toProForma(), "ALDGGFQM[Oxidation]HY"); // CHEMMOD:15.9949146221
  EXPECT_EQ(mq.protein_accessions, (std::vector<String>{"H0YN68", "Q9Y6B2"}));
  EXPECT_EQ(mq.pep, 0.0301813129672116); // Andromeda:PEP
  EXPECT_EQ(mq.decoy, false);
  std::size_t decoys = 0;
  std::size_t carbamidomethyl = 0;
  for (const PeptideSpectrumMatch& psm : maxquant) {
    // An unset flag counts as no decoy, so only matches marked as decoys are added.
    decoys += psm.decoy.value_or(false) ? 1 : 0;
    // The fixed CHEMMOD:57.0214637236 on C.
    const String text = psm.peptide.toProForma();
    // toString gives the bare sequence, so a 'C' found there is a residue. In the ProForma text it
    // could come from a name such as "Carbamidomethyl".
    if (psm.peptide.toString().find('C') != String::npos) {
      EXPECT_NE(text.find("C[Carbamidomethyl]"), String::npos) << text;
      ++carbamidomethyl;
    }
  }
  // Without a decoy and a cysteine in the data, the loop above would pass without having checked
  // anything.
  EXPECT_GT(decoys, 0u);
  EXPECT_GT(carbamidomethyl, 0u);

  const auto casanovo = readAll(kData + "Casanovo_5.0.0.mztab");
  ASSERT_EQ(casanovo.size(), 5u);
  EXPECT_EQ(casanovo[3].peptide.toProForma(), "HQGVM[Oxidation]VGM[Oxidation]GQK");
  // A missing accession must give an empty list, not an entry with the text "null".
  EXPECT_TRUE(casanovo[3].protein_accessions.empty());

  // The PRIDE conversion names a peptide with the unknown residue X.
  try {
    readAll(kData + "PRIDE_Exp_Complete_Ac_1643.xml-mztab.txt.gz");
    FAIL() << "no exception";
  } catch (const Exception::ParseError& e) {
    // Lines are counted in the unpacked text, and positions in a peptide start at 1, so X in SNCX
    // is at 4.
    EXPECT_EQ(e.getMessage(),
              "line 1878: peptide \"SNCX\": unknown one-letter residue code 'X' at position 4");
  }
}

// The peptide's m/z stated by each example file must be the m/z of the
// peptidoform read, at its charge: this checks residues, modifications
// (position, Unimod record or mass) and fixed modifications together.
TEST(PsmFileExamples, CalculatedMzAgreesWithPeptidoform)
{
  struct Case
  {
    const char* file;
    // The number of matches the file must yield. It catches a reader that drops rows, which the
    // comparison of m/z alone would not see.
    std::size_t checked;
    // Written m/z or mass (4 to 5 decimals) and modification masses written
    // with 3 or 4 (Sage's -17.027 is 0.00045 u from Unimod's).
    double tolerance;
    // The SILAC example states the m/z of the bare sequence for its modified
    // peptides (its carbamidomethyl and oxidation are left out).
    bool bare_sequence;
  };
  // Sage gets the widest tolerance because of its rounded modification masses: the 0.00045 u of
  // its -17.027 become 0.00023 Th at charge 2, well within 5e-4.
  const std::vector<Case> cases{
      {"results.sage.tsv", 8, 5e-4, false},
      {"psm.tsv", 4, 1e-4, false},
      {"SILAC_CQI.mzTab", 26, 1e-4, true},
      {"maxquant_pyteomics_test.mztab.gz", 390, 1e-4, false},
      {"Casanovo_5.0.0.mztab", 5, 1e-4, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    std::size_t checked = 0;
    double largest = 0;
    for (const PeptideSpectrumMatch& psm : readAll(kData + c.file)) {
      // Without a charge or a stated m/z there is nothing to compare. ASSERT ends the whole test
      // here, not just the current file, so the files after it go unchecked.
      ASSERT_NE(psm.charge, 0);
      ASSERT_FALSE(std::isnan(psm.calculated_mz));
      // Building the sequence again from its bare text drops the modifications that were read, to
      // match what this file states.
      const AASequence peptide = c.bare_sequence ? AASequence(psm.peptide.toString()) : psm.peptide;
      const double difference = std::fabs(getPrecursorMZ(peptide, psm.charge) - psm.calculated_mz);
      EXPECT_LE(difference, c.tolerance) << psm.spectrum_ref << " " << psm.peptide;
      largest = std::max(largest, difference);
      ++checked;
    }
    EXPECT_EQ(checked, c.checked);
    // Printed even when all is well, so that a difference creeping towards the tolerance can be
    // seen before it fails.
    std::cout << c.file << ": " << checked << " PSMs, largest calculated m/z difference " << largest
              << " Th\n";
  }
}

// Packs the rules of mzTab that the example files do not settle one by one into three rows: fixed
// modifications by site and position, parameters inside a modification, null fields, and columns
// named by the header or the metadata.
TEST_F(PsmFileTest, MzTabMetadataAndOptionalColumns)
{
  // The first two rows share PSM_ID 7 and differ in accession and in the residue before the
  // peptide. Their modification 3-CHEMMOD:+15.99 has two decimals, so it is matched within 0.005
  // and becomes Oxidation on the M. Position 0 is the N-terminus, and the bracketed parameter
  // after it must be skipped to reach UNIMOD:214.
  const String path = write(
      "COM\twritten by hand\n"
      "MTD\tmzTab-version\t1.0.0\n"
      "MTD\tms_run[1]-location\tfile:///data/run.mzML\n"
      "MTD\tfixed_mod[1]\t[, , CHEMMOD:+57.021464, ]\n"
      "MTD\tfixed_mod[1]-site\tC\n"
      "MTD\tfixed_mod[2]\t[UNIMOD, UNIMOD:1, Acetyl, ]\n"
      "MTD\tfixed_mod[2]-site\tN-term\n"
      "MTD\tfixed_mod[2]-position\tProtein N-term\n"
      "MTD\tpsm_search_engine_score[1]\t[MS, MS:1002354, PSM-level q-value, ]\n"
      "MTD\tpsm_search_engine_score[2]\t[MS, MS:1001330, X!Tandem:expect, ]\n"
      "\n"
      "PSH\tsequence\tPSM_ID\taccession\tmodifications\tspectra_ref\tcharge\texp_mass_to_charge\t"
      "calc_mass_to_charge\tpre\tsearch_engine_score[1]\tsearch_engine_score[2]\t"
      "opt_global_cv_MS:1002217_decoy_peptide\topt_global_Posterior_Error_Probability\n"
      "PSM\tPEMCTIDE\t7\tP1\t3-CHEMMOD:+15.99,0[MS, MS:1001876, modification probability, 0.9]-"
      "UNIMOD:214\tms_run[1]:scan=12\t2\t480.2\tnull\t-\t0.01\tnull\t1\t0.002\n"
      "PSM\tPEMCTIDE\t7\tP2\t3-CHEMMOD:+15.99,0[MS, MS:1001876, modification probability, 0.9]-"
      "UNIMOD:214\tms_run[1]:scan=12\t2\t480.2\tnull\tK\t0.01\tnull\t1\t0.002\n"
      "PSM\tACDK\t8\tnull\tnull\tms_run[2]:index=3\tnull\tnull\tnull\tK\tnull\t4.5\t0\tnull\n",
      "ids.mzTab");
  const auto psms = readAll(path);
  ASSERT_EQ(psms.size(), 2u);
  const PeptideSpectrumMatch& first = psms[0];
  // The C is modified by the metadata alone; the row does not mention it. At the N-terminus the
  // iTRAQ4plex stated by the row stands, and the fixed Acetyl does not replace it although pre is
  // "-".
  EXPECT_EQ(first.peptide.toProForma(), "[iTRAQ4plex]-PEM[Oxidation]C[Carbamidomethyl]TIDE");
  EXPECT_EQ(first.file_name, "file:///data/run.mzML");
  EXPECT_EQ(first.scan_number, 12u);
  EXPECT_EQ(first.charge, 2);
  EXPECT_TRUE(std::isnan(first.calculated_mz));
  // The second score is null in this row and is left out, not stored as 0 or NaN. Score names come
  // from the metadata, not from the column header.
  EXPECT_EQ(first.scores, (std::vector<std::pair<String, double>>{{"PSM-level q-value", 0.01}}));
  // The PSM-level q-value fills this field and stays in the list of scores as well.
  EXPECT_EQ(first.q_value, 0.01);
  EXPECT_EQ(first.pep, 0.002);
  // The optional decoy column says 1. In the last row its 0 gives false, a known target.
  EXPECT_EQ(first.decoy, true);
  EXPECT_EQ(first.protein_accessions, (std::vector<String>{"P1", "P2"}));
  // Fixed modifications: C, and Acetyl only at a protein N-terminus (pre "-").
  const PeptideSpectrumMatch& second = psms[1];
  EXPECT_EQ(second.peptide.toProForma(), "AC[Carbamidomethyl]DK");
  EXPECT_EQ(second.file_name, ""); // ms_run[2] has no location
  EXPECT_EQ(second.spectrum_index, 3u);
  // A null charge becomes 0, the same as in a cleared record, so callers must check it before
  // dividing by it.
  EXPECT_EQ(second.charge, 0);
  EXPECT_EQ(second.scores, (std::vector<std::pair<String, double>>{{"X!Tandem:expect", 4.5}}));
  EXPECT_EQ(second.decoy, false);
  EXPECT_FALSE(second.pep);
  EXPECT_TRUE(second.protein_accessions.empty());
}

// Each case breaks one thing in an otherwise readable table and expects the exact message with its
// line number. The helpers below keep the rest of the row valid, so that no earlier check can
// answer first.
TEST_F(PsmFileTest, BadInputsTable)
{
  const std::string mztab = "MTD\tmzTab-version\t1.0.0\n"
                            "PSH\tsequence\tPSM_ID\taccession\tmodifications\tspectra_ref\tcharge\t"
                            "exp_mass_to_charge\tcalc_mass_to_charge\n";
  auto mztabRow = [&](const std::string& sequence, const std::string& mods,
                      const std::string& charge = "2") {
    return mztab + "PSM\t" + sequence + "\t1\tP1\t" + mods + "\tms_run[1]:scan=1\t" + charge +
           "\t500\t500\n";
  };
  const std::string sage =
      "psm_id\tpeptide\tproteins\tfilename\tscannr\trank\tlabel\texpmass\tcalcmass\tcharge\n";
  auto sageRow = [&](const std::string& peptide, const std::string& label = "1") {
    return sage + "1\t" + peptide + "\tP1\trun.mzML\tscan=1\t1\t" + label + "\t900\t900\t2\n";
  };
  // Holds just the columns the cases need, so it also shows that the reader accepts a table
  // without the rest.
  const std::string fragger = "Spectrum\tPeptide\tCharge\tCalculated M/Z\tAssigned Modifications\n";

  struct Case
  {
    std::string name;
    std::string content;
    std::string message;
  };
  // The binary case splits its literal because a hex escape takes in all hex digits that follow,
  // and the E of ELF is one. It gives the length 6 so that the count does not rest on a
  // terminator. In messages control bytes are escaped, while a tab is kept as it is. Positions
  // start at 1: residue 3 of PEPTIDE is P, so 3M is refused as the wrong residue and 8E as lying
  // outside the 7.
  const std::vector<Case> cases{
      {"empty", "",
       "empty file: not an mzTab file, an mzIdentML file, a Sage results.sage.tsv, an "
       "MSFragger psm.tsv or a pepXML file"},
      {"unknown table", "scan\tpeptide\n1\tPEPTIDE\n",
       "line 1: not an mzTab file, an mzIdentML file, a Sage results.sage.tsv, an "
       "MSFragger psm.tsv or a pepXML file: "
       "\"scan\tpeptide\""},
      {"binary",
       std::string("\x7f"
                   "ELF\x01\x02",
                   6),
       "line 1: not an mzTab file, an mzIdentML file, a Sage results.sage.tsv, an "
       "MSFragger psm.tsv or a pepXML file: "
       "\"\\x7fELF\\x01\\x02\""},
      {"row before header", "MTD\tmzTab-version\t1.0.0\nPSM\tPEPTIDE\n",
       "line 2: PSM row before the PSH header"},
      {"header lacks column", "MTD\tmzTab-version\t1.0.0\nPSH\tsequence\tPSM_ID\n",
       "line 2: header lacks the column \"accession\""},
      {"short row", mztab + "PSM\tPEPTIDE\t1\n", "line 3: PSM row has 3 fields, the PSH header 9"},
      {"not an mzTab line", mztab + "hello\n", "line 3: not an mzTab line: \"hello\""},
      {"charge", mztabRow("PEPTIDE", "null", "two"),
       "line 3: column \"charge\": not a finite number: \"two\""},
      {"fractional charge", mztabRow("PEPTIDE", "null", "2.5"),
       "line 3: column \"charge\": not an integer: \"2.5\""},
      {"position outside", mztabRow("PEPTIDE", "9-UNIMOD:35"),
       "line 3: modification position 9 outside the peptide of 7 residues: \"9-UNIMOD:35\""},
      {"no position", mztabRow("PEPTIDE", "UNIMOD:35"),
       "line 3: modification without position: \"UNIMOD:35\""},
      {"unknown accession", mztabRow("PEPTIDE", "3-UNIMOD:999999"),
       "line 3: unknown Unimod accession \"UNIMOD:999999\""},
      {"other vocabulary", mztabRow("PEPTIDE", "3-MOD:00719"),
       "line 3: modification \"MOD:00719\" in \"3-MOD:00719\" is neither UNIMOD: nor CHEMMOD:"},
      {"parameter before the accession",
       mztabRow("PEPTIDE", "3-[MS, MS:1001876, p, 0.8]-UNIMOD:35"),
       "line 3: modification \"[MS, MS:1001876, p, 0.8]-UNIMOD:35\" in "
       "\"3-[MS, MS:1001876, p, 0.8]-UNIMOD:35\" is neither UNIMOD: nor CHEMMOD:"},
      {"bad CHEMMOD", mztabRow("PEPTIDE", "3-CHEMMOD:abc"),
       "line 3: CHEMMOD is neither a mass nor a formula: \"CHEMMOD:abc\""},
      {"unknown residue", mztabRow("PEPXIDE", "null"),
       "line 3: peptide \"PEPXIDE\": unknown one-letter residue code 'X' at position 4"},
      {"bad parameter", "MTD\tpsm_search_engine_score[1]\tMascot\n",
       "line 1: not a parameter [CV, accession, name, value]: \"Mascot\""},
      {"sage label", sageRow("PEPTIDE", "0"),
       "line 2: column \"label\": not 1 (target) or -1 (decoy): \"0\""},
      {"sage unclosed", sageRow("PEP[+1"), "line 2: unclosed '[' in peptide \"PEP[+1\""},
      {"sage unknown modification", sageRow("PEM[Foo]IDE"),
       "line 2: unknown modification \"Foo\" in \"PEM[Foo]IDE\""},
      {"sage lower case", sageRow("PEPtIDE"),
       "line 2: unexpected character 't' at position 4 of peptide \"PEPtIDE\""},
      {"sage N-term without dash", sageRow("[+42.0106]PEPTIDE"),
       "line 2: a modification before the first residue must be followed by '-' in "
       "\"[+42.0106]PEPTIDE\""},
      {"sage infinite mass", sageRow("PEP[+1e999]TIDE"),
       "line 2: modification mass is not finite: \"+1e999\" in \"PEP[+1e999]TIDE\""},
      {"sage short row", sage + "1\tPEPTIDE\n", "line 2: row has 2 fields, the header 10"},
      {"sage mass", sage + "1\tPEPTIDE\tP1\trun.mzML\tscan=1\t1\t1\t900\tx\t2\n",
       "line 2: column \"calcmass\": not a finite number: \"x\""},
      {"sage missing column", "psm_id\tpeptide\tscannr\tcalcmass\n",
       "line 1: header lacks the column \"proteins\""},
      {"fragger residue", fragger + "run.1.1.2\tPEPTIDE\t2\t400.2\t3M(15.9949)\n",
       "line 2: column \"Assigned Modifications\": residue 3 of the peptide is not M: "
       "\"3M(15.9949)\""},
      {"fragger position", fragger + "run.1.1.2\tPEPTIDE\t2\t400.2\t8E(15.9949)\n",
       "line 2: column \"Assigned Modifications\": bad position in \"8E(15.9949)\""},
      {"fragger form", fragger + "run.1.1.2\tPEPTIDE\t2\t400.2\tM3\n",
       "line 2: column \"Assigned Modifications\": not position(mass): \"M3\""},
      {"fragger spectrum", fragger + "run\tPEPTIDE\t2\t400.2\t\n",
       "line 2: column \"Spectrum\": not name.first.last.charge: \"run\""},
      {"fragger charge", fragger + "run.1.1.2\tPEPTIDE\t99999\t400.2\t\n",
       "line 2: column \"Charge\": charge out of range: \"99999\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case goes to the same results.tsv, the mzTab ones included. Their messages come from
    // the mzTab reader all the same, so the format must be recognised by content and not by
    // extension.
    const String path = write(c.content);
    try {
      // Opens and reads to the end in one call, so it does not matter whether a fault shows in the
      // header or in a later row.
      readAll(path);
      ADD_FAILURE() << "no exception";
    } catch (const Exception::ParseError& e) {
      EXPECT_EQ(e.getMessage(), c.message);
      // The path is carried by the exception apart from the message, which states only the line.
      EXPECT_EQ(e.getFileName(), path);
    }
  }
}

TEST_F(PsmFileTest, ByteOrderMarkCarriageReturnsAndBlankLines)
{
  // The three bytes at the start are the UTF-8 byte order mark, which would otherwise become part
  // of the first column's name. In the same way a carriage return left in place would become part
  // of the last column's name.
  const String path = write("\xEF\xBB\xBFSpectrum\tPeptide\tCharge\tCalculated M/Z\t"
                            "Assigned Modifications\r\n"
                            "run.00012.00012.2\tPEMK\t2\t262.6\t3M(15.9949), N-term(42.0106)\r\n"
                            "\r\n");
  auto reader = PsmFile::open(path);
  EXPECT_EQ(reader->getFormat(), "MSFragger");
  PeptideSpectrumMatch psm;
  ASSERT_TRUE(reader->next(psm));
  // The list names the residue first and the N-terminus second; each goes to its own place
  // whatever the order.
  EXPECT_EQ(psm.peptide.toProForma(), "[Acetyl]-PEM[Oxidation]K");
  EXPECT_EQ(psm.scan_number, 12u);
  EXPECT_EQ(psm.calculated_mz, 262.6);
  // The line holding only a carriage return is skipped. Taken as a row, it would have too few
  // fields and raise an error.
  EXPECT_FALSE(reader->next(psm));
}

TEST_F(PsmFileTest, SageTerminalModificationOnFirstResidue)
{
  // Older Sage versions write an N-terminal delta on the first residue; one
  // that no record allows at that residue but one allows at the N-terminus
  // moves there, and one that fits the residue stays.
  const std::string header =
      "psm_id\tpeptide\tproteins\tfilename\tscannr\trank\tlabel\texpmass\tcalcmass\tcharge\n";
  // The first two rows carry the same delta on different residues, and the third carries one that
  // no record has. Their references use "index=", which also covers that form for Sage.
  const String path = write(header + "1\tA[+42.0106]CDK\tP1\tr.mzML\tindex=4\t2\t-1\t1\t1\t2\n" +
                            "2\tK[+42.0106]CDK\tP1\tr.mzML\tindex=5\t1\t1\t1\t1\t2\n" +
                            "3\tG[+1000.5]CDK\tP1\tr.mzML\tindex=6\t1\t1\t1\t1\t2\n");
  const auto psms = readAll(path);
  ASSERT_EQ(psms.size(), 3u);
  // No record allows 42.0106 on A, but Acetyl is allowed at the N-terminus, so the delta moves
  // there.
  EXPECT_EQ(psms[0].peptide.toProForma(), "[Acetyl]-ACDK");
  EXPECT_EQ(psms[0].spectrum_index, 4u);
  EXPECT_EQ(psms[0].rank, 2);
  // Label -1 marks a decoy, as 1 marks a target.
  EXPECT_EQ(psms[0].decoy, true);
  // K can itself be acetylated, so the same delta stays on the residue.
  EXPECT_EQ(psms[1].peptide.toProForma(), "K[Acetyl]CDK");
  // With no record for either place the delta stays where it was written, as a mass.
  EXPECT_EQ(psms[2].peptide.toProForma(), "G[+1000.5]CDK");
}

// Opening must fail at once, not the first call of next. A directory exists but cannot be read as
// a file, and it is reported with the same exception as a missing path.
TEST_F(PsmFileTest, FileNotFound)
{
  EXPECT_THROW(PsmFile::open((dir_ / "missing.tsv").string()), Exception::FileNotFound);
  EXPECT_THROW(PsmFile::open(dir_.string()), Exception::FileNotFound);
}

} // namespace
