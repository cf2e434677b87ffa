/*
 * Checks the reading of pepXML, both from example files of several search programs and from small
 * documents built in the code. For the latter, pepXml() wraps a search summary and queries in the
 * outer elements and query() wraps hits in a spectrum query; the fixture writes the text to a
 * file, and PsmFile::open with next() reads it back. The two helpers fix how many lines stand
 * before a query or a hit, and the expected error messages count on that. The format states
 * neutral masses while a match holds m/z, so mzOfMass() and neutralMass() convert between them.
 */
#include <calyx/Constants.h>
#include <calyx/Exception.h>
#include <calyx/PeptideSpectrumMatch.h>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <unistd.h>
#include <vector>

using namespace Calyx;
namespace fs = std::filesystem;

namespace {

const std::string kData = std::string(CALYX_FORMAT_TEST_DATA) + "/psm/";

// Reads a whole file and checks on the way that it was taken for pepXML. An exception from open()
// or next() leaves the function, which is how the table of bad inputs gets to see it.
std::vector<PeptideSpectrumMatch> readAll(const String& path)
{
  std::vector<PeptideSpectrumMatch> all;
  auto reader = PsmFile::open(path);
  EXPECT_EQ(reader->getFormat(), "pepXML");
  PeptideSpectrumMatch psm;
  while (reader->next(psm)) all.push_back(psm);
  EXPECT_TRUE(psm.spectrum_ref.empty()); // cleared at the end
  EXPECT_FALSE(reader->next(psm));
  return all;
}

// An ion carries one proton per charge: 1000.5 at charge 2 gives (1000.5 + 2 * 1.00728) / 2, about
// 501.257. The charge must not be 0.
double mzOfMass(double mass, int charge)
{
  return (mass + charge * Constants::PROTON_MASS_U) / charge;
}

/// The neutral mass the file states, from the m/z read.
double neutralMass(const PeptideSpectrumMatch& psm)
{
  // Undoes mzOfMass(): 501.257 * 2 less two protons is about 1000.5 again. A match without a
  // stated mass holds NaN, and the result is then NaN too.
  return psm.calculated_mz * psm.charge - psm.charge * Constants::PROTON_MASS_U;
}

// Gives each test a directory of its own, named after process and test so that runs side by side
// do not share files, and removes it when the test ends.
class PsmPepXmlTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    dir_ = fs::temp_directory_path() /
           ("calyx-pepxml-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  String write(const std::string& content, const std::string& name = "results.pep.xml") const
  {
    const fs::path path = dir_ / name;
    // Binary mode keeps the newlines as written, and the temporary stream closes the file before
    // the path is returned.
    std::ofstream(path, std::ios::binary) << content;
    return String(path.string());
  }

  fs::path dir_;
};

// A pepXML file around the given search summary content and queries.
std::string pepXml(const std::string& summary, const std::string& queries)
{
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<msms_pipeline_analysis xmlns=\"http://regis-web.systemsbiology.net/pepXML\">\n"
         "<msms_run_summary base_name=\"/data/run1\" raw_data=\".mzML\">\n"
         "<search_summary base_name=\"/data/run1\" search_engine=\"Comet\" "
         "precursor_mass_type=\"monoisotopic\">\n" +
         summary + "</search_summary>\n" + queries +
         "</msms_run_summary>\n</msms_pipeline_analysis>\n";
}

std::string query(const std::string& hits, const std::string& attributes = "")
{
  // A query takes five lines, with a one-line hit on the third, as long as the hits end in a
  // newline. Extra attributes are joined straight to the index, so they must begin with a space.
  return "<spectrum_query spectrum=\"run1.00007.00007.2\" start_scan=\"7\" end_scan=\"7\" "
         "precursor_neutral_mass=\"1000.5\" assumed_charge=\"2\" index=\"1\"" +
         attributes + ">\n<search_result>\n" + hits + "</search_result>\n</spectrum_query>\n";
}

TEST(PsmPepXmlExamples, CometWithPeptideProphet)
{
  const auto psms = readAll(kData + "PXD035029-34339_x00530_AH_AH006c_DDA_1_head.pepXML.gz");
  ASSERT_EQ(psms.size(), 182u);
  const PeptideSpectrumMatch& first = psms[0];
  EXPECT_EQ(first.spectrum_ref, "34339_x00530_AH_AH006c_DDA_1.3286.3286.3");
  EXPECT_EQ(first.file_name, "34339_x00530_AH_AH006c_DDA_1");
  EXPECT_EQ(first.scan_number, 3286u);
  EXPECT_FALSE(first.spectrum_index); // the query's index is a running number
  EXPECT_EQ(first.rank, 1);
  EXPECT_EQ(first.charge, 3);
  EXPECT_EQ(first.peptide.toProForma(), "RAT[Phospho]PEKKPK");
  // The file states masses, so the expected m/z is computed. EXPECT_DOUBLE_EQ leaves room for the
  // last bits, where another order of operations may round differently.
  EXPECT_DOUBLE_EQ(first.calculated_mz, mzOfMass(1133.595846, 3));
  EXPECT_DOUBLE_EQ(first.experimental_mz, mzOfMass(1133.599753, 3));
  EXPECT_EQ(first.scores,
            (std::vector<std::pair<String, double>>{{"xcorr", 1.891},
                                                    {"deltacn", 0.518},
                                                    {"deltacnstar", 0},
                                                    {"spscore", 183.199997},
                                                    {"sprank", 1},
                                                    {"expect", 0.00011},
                                                    {"peptideprophet_probability", 0.999681}}));
  EXPECT_EQ(first.probability, 0.999681);
  EXPECT_FALSE(first.q_value);
  EXPECT_EQ(first.decoy, false); // decoy_prefix DECOY_
  EXPECT_EQ(first.protein_accessions, std::vector<String>{"YCR088W"});
  // The protein and its 30 alternatives.
  ASSERT_EQ(psms[2].protein_accessions.size(), 31u);
  // The hit's own protein comes first and its alternatives follow in order, so the last of the 30
  // has index 30.
  EXPECT_EQ(psms[2].protein_accessions[0], "YPR158W-B");
  EXPECT_EQ(psms[2].protein_accessions[30], "YAR010C");
  // Counts the matches with this sequence. The check inside the loop runs only when the peptide
  // turns up, so without the count a file read without it would pass unnoticed. The
  // phosphorylation and the modified C must both appear on the one peptide.
  std::size_t carbamidomethyl = 0;
  for (const PeptideSpectrumMatch& psm : psms) {
    if (psm.peptide.toString() == "KSESCTAADER") {
      EXPECT_EQ(psm.peptide.toProForma(), "KSES[Phospho]C[Carbamidomethyl]TAADER");
      ++carbamidomethyl;
    }
  }
  EXPECT_EQ(carbamidomethyl, 1u);
  EXPECT_FALSE(PsmFile::open(kData + "PXD035029-34339_x00530_AH_AH006c_DDA_1_head.pepXML.gz")
                   ->getFragmentTolerance());
}

TEST(PsmPepXmlExamples, IProphetAndOtherEngines)
{
  // Comet, PeptideProphet, iProphet and PTMProphet: the iProphet probability.
  const auto iprophet = readAll(kData + "PXD053286-G1_PTMiprophet.slice.pep.xml");
  ASSERT_EQ(iprophet.size(), 1u);
  // The stated mass includes the hydrogen of a free N-terminus: 43.01839 - 1.00783 is 42.01056,
  // the delta of an acetyl.
  EXPECT_EQ(iprophet[0].peptide.toProForma(), "[Acetyl]-SNLFLMLK"); // mod_nterm_mass 43.01839
  // With both probabilities in the file the one of iProphet is taken over the 0.5131 of
  // PeptideProphet. Each stays available among the scores under its own name.
  EXPECT_EQ(iprophet[0].probability, 0.00133535);
  EXPECT_EQ(iprophet[0].getScore("peptideprophet_probability"), 0.5131);
  EXPECT_EQ(iprophet[0].getScore("interprophet_probability"), 0.00133535);
  EXPECT_EQ(iprophet[0].file_name,
            "/mnt/nfs/DataPool/Projects/Lumos/2022/22_2_Apr_Jun/20220510_VC/Data/"
            "20220511_M1_Mferi_0535_VC_i01");
  EXPECT_FALSE(iprophet[0].decoy); // no decoy prefix stated

  // Mascot: the native ID in `spectrum`, start_scan 0; pyro-glutamate written
  // as an N-terminal mass; the fragment tolerance ITOL/ITOLU.
  auto reader = PsmFile::open(kData + "Mascot_mzml_example.pepxml");
  PeptideSpectrumMatch psm;
  ASSERT_TRUE(reader->next(psm));
  EXPECT_EQ(psm.spectrum_ref, "controllerType=0 controllerNumber=1 scan=33");
  EXPECT_EQ(psm.scan_number, 33u);
  EXPECT_EQ(psm.file_name, "");
  EXPECT_EQ(psm.peptide.toProForma(), "Q[Gln->pyro-Glu]LYENKPRRPYIL");
  EXPECT_EQ(psm.scores, (std::vector<std::pair<String, double>>{
                            {"ionscore", 15.71}, {"identityscore", 13}, {"expect", 0.027}}));
  EXPECT_FALSE(psm.probability);
  const auto tolerance = reader->getFragmentTolerance();
  ASSERT_TRUE(tolerance);
  EXPECT_EQ(tolerance->getUnit(), MassTolerance::Da);
  EXPECT_EQ(tolerance->getValue(), 0.6);
  // Queries without hits give no match.
  EXPECT_EQ(readAll(kData + "Mascot_mzml_example.pepxml").size(), 23u);

  // An old TPP file of SEQUEST (average masses) with queries of Mascot and
  // X!Tandem (monoisotopic) under its summary.
  const auto tpp = readAll(kData + "tpp_peptideprophet_v115.pep.xml");
  ASSERT_EQ(tpp.size(), 6u);
  EXPECT_EQ(tpp[0].peptide.toProForma(), "SLNGEWR");
  EXPECT_EQ(tpp[0].probability, 0.96);
  EXPECT_EQ(tpp[2].spectrum_ref, "MASCOT");
  EXPECT_EQ(tpp[2].scan_number, 1366u);
  // X!Tandem writes the unmodified terminal masses (1.0079, 17.0031).
  EXPECT_EQ(tpp[3].peptide.toProForma(), "EVPLNTIIFM[Oxidation]GR");
  EXPECT_EQ(tpp[3].protein_accessions,
            (std::vector<String>{"sp|P01008|ANT3_HUMAN", "tr|Q8TCE1|Q8TCE1_HUMAN"}));
  EXPECT_EQ(tpp[4].spectrum_ref, "\"Cmpd 24, +MSn(1085.6886), 1.2 min.23.23.3\"");
  EXPECT_EQ(tpp[5].rank, 2);
  EXPECT_EQ(tpp[5].peptide.toProForma(),
            "C[Carbamidomethyl]ENC[Carbamidomethyl]NY[Phospho]PK[Acetyl]EGT[Phospho]HT[Phospho]"
            "NQHET[Phospho]LHT[Phospho]SR");
}

// The peptide mass stated by each example file (`calc_neutral_pep_mass`)
// must be the mass of the peptidoform read: residues, modifications and the
// fixed modifications of the search summary together.
TEST(PsmPepXmlExamples, CalculatedMassAgreesWithPeptidoform)
{
  struct Case
  {
    const char* file;
    // Number of matches that must have been compared, so an empty result cannot pass.
    std::size_t checked;
    // Whether a match was computed with average masses.
    std::function<bool(const PeptideSpectrumMatch&)> average;
    // Masses written with 6 decimals by engines whose residue masses differ
    // from ours in the fifth; modification masses written with 5 (the TPP
    // example) add up; average masses of old engines differ by up to 0.06 u.
    double tolerance;
  };
  const auto never = [](const PeptideSpectrumMatch&) { return false; };
  // The last file mixes both kinds of mass: a match whose spectrum name starts with pps_sl is
  // compared by average mass, the others by monoisotopic mass.
  const std::vector<Case> cases{
      {"PXD035029-34339_x00530_AH_AH006c_DDA_1_head.pepXML.gz", 182, never, 2e-4},
      {"PXD053286-G1_PTMiprophet.slice.pep.xml", 1, never, 1e-5},
      {"Mascot_mzml_example.pepxml", 23, never, 1e-4},
      {"tpp_peptideprophet_v115.pep.xml", 6,
       [](const PeptideSpectrumMatch& psm) { return psm.spectrum_ref.hasPrefix("pps_sl"); }, 1e-3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    std::size_t checked = 0;
    double largest = 0;
    double largest_average = 0;
    for (const PeptideSpectrumMatch& psm : readAll(kData + c.file)) {
      ASSERT_NE(psm.charge, 0);
      ASSERT_FALSE(std::isnan(psm.calculated_mz));
      const bool average = c.average(psm);
      // The weight must be of the kind the search used. For a peptide of about 1000 u the two
      // differ by roughly half a unit, far beyond the limits allowed here.
      const double mass = average ? psm.peptide.getAverageWeight() : psm.peptide.getMonoWeight();
      const double difference = std::fabs(mass - neutralMass(psm));
      // For average masses the fixed limit of 0.06 u stands in place of the file's own, so the
      // tolerance in the table speaks of monoisotopic matches only.
      EXPECT_LE(difference, average ? 0.06 : c.tolerance) << psm.spectrum_ref << " " << psm.peptide;
      (average ? largest_average : largest) =
          std::max(average ? largest_average : largest, difference);
      ++checked;
    }
    EXPECT_EQ(checked, c.checked);
    std::cout << c.file << ": " << checked << " PSMs, largest peptide mass difference " << largest
              << " u (monoisotopic), " << largest_average << " u (average)\n";
  }
}

TEST_F(PsmPepXmlTest, SummaryModificationsDecoysAndTolerances)
{
  // Three modifications that apply under different conditions: the M only where a hit lists it,
  // the C without being listed because it is not variable, and the N-terminal one only at the
  // start of a protein. The units value 1 makes the tolerance of 20 one in ppm. The unknown
  // element at the end must be passed over together with its child.
  const std::string summary =
      "<aminoacid_modification aminoacid=\"M\" massdiff=\"15.9949\" mass=\"147.0354\" "
      "variable=\"Y\"/>\n"
      "<aminoacid_modification aminoacid=\"C\" massdiff=\"57.021464\" mass=\"160.030649\" "
      "variable=\"N\"/>\n"
      "<terminal_modification terminus=\"n\" massdiff=\"42.010565\" mass=\"43.01839\" "
      "variable=\"N\" protein_terminus=\"Y\"/>\n"
      "<parameter name=\"decoy_prefix\" value=\"rev_\"/>\n"
      "<parameter name=\"fragment_mass_tolerance\" value=\"20\"/>\n"
      "<parameter name=\"fragment_mass_units\" value=\"1\"/>\n"
      "<unknown_element with=\"anything\"><nested/></unknown_element>\n";
  // The masses are totals and not deltas: 147.0354 is the residue mass of M, 131.0405, plus
  // 15.9949. At the C-terminus 17.00274 is the unchanged OH group, so the second hit gets nothing
  // there, while 16.01872 is NH2, lighter by 0.98402, which is the amidation of the third hit.
  const std::string hits =
      // Fixed C not listed in modification_info: added; the protein N-term
      // acetyl applies (prev "-").
      "<search_hit hit_rank=\"1\" peptide=\"MCK\" peptide_prev_aa=\"-\" protein=\"rev_P1\" "
      "calc_neutral_pep_mass=\"465.17\" unknown=\"ignored\">\n"
      "<alternative_protein protein=\"rev_P2\"/>\n"
      "<modification_info><mod_aminoacid_mass position=\"1\" mass=\"147.0354\"/>"
      "</modification_info>\n"
      "</search_hit>\n"
      // Listed C (the fixed one given again), static and variable deltas;
      // protein-terminal acetyl not applied (prev "K"); a target among decoys.
      "<search_hit hit_rank=\"2\" peptide=\"CMK\" peptide_prev_aa=\"K\" protein=\"rev_P1\">\n"
      "<alternative_protein protein=\"P3\"/>\n"
      "<modification_info mod_cterm_mass=\"17.00274\">"
      "<mod_aminoacid_mass position=\"1\" mass=\"160.030649\" static=\"57.021464\"/>"
      "<mod_aminoacid_mass position=\"2\" mass=\"147.0354\" variable=\"15.9949\"/>"
      "</modification_info>\n"
      "<search_score name=\"hyperscore\" value=\" 12.5 \"/>\n"
      "</search_hit>\n"
      // No proteins: decoy unknown; no rank; C-terminal modification.
      "<search_hit peptide=\"PEPTIDE\"><modification_info mod_cterm_mass=\"16.01872\"/>"
      "</search_hit>\n";
  // Start tags of a query inside the comment and the CDATA section must not open one; neither has
  // an end tag, so taking them for real would upset the rest. The query without a result is valid
  // and adds no match, which leaves the three hits.
  const std::string text =
      pepXml(summary, "<!-- <spectrum_query spectrum=\"in a comment\"> -->\n" +
                          query(hits, " spectrumNativeID=\"index=6\"") +
                          "<spectrum_query spectrum=\"empty\" start_scan=\"8\"/>\n" +
                          "<![CDATA[ <spectrum_query spectrum=\"in CDATA\"> ]]>\n");
  // The name has no extension, so the format has to be found from the content.
  auto reader = PsmFile::open(write(text, "no-extension"));
  EXPECT_EQ(reader->getFormat(), "pepXML");
  std::vector<PeptideSpectrumMatch> psms;
  PeptideSpectrumMatch psm;
  while (reader->next(psm)) psms.push_back(psm);
  ASSERT_EQ(psms.size(), 3u);
  // The oxidation comes from the hit and the other two from the summary. The acetyl applies
  // because a previous residue of "-" marks the start of the protein.
  EXPECT_EQ(psms[0].peptide.toProForma(), "[Acetyl]-M[Oxidation]C[Carbamidomethyl]K");
  EXPECT_EQ(psms[0].file_name, "/data/run1");
  EXPECT_EQ(psms[0].scan_number, 7u);
  EXPECT_EQ(psms[0].spectrum_index, 6u); // from the native ID
  // Both proteins start with rev_. A single protein without the prefix, like P3 in the next hit,
  // is enough to make the match a target.
  EXPECT_EQ(psms[0].decoy, true);
  EXPECT_EQ(psms[0].protein_accessions, (std::vector<String>{"rev_P1", "rev_P2"}));
  EXPECT_DOUBLE_EQ(psms[0].experimental_mz, mzOfMass(1000.5, 2));
  EXPECT_DOUBLE_EQ(psms[0].calculated_mz, mzOfMass(465.17, 2));
  EXPECT_EQ(psms[1].peptide.toProForma(), "C[Carbamidomethyl]M[Oxidation]K");
  EXPECT_EQ(psms[1].rank, 2);
  EXPECT_EQ(psms[1].decoy, false);
  EXPECT_EQ(psms[1].scores, (std::vector<std::pair<String, double>>{{"hyperscore", 12.5}}));
  EXPECT_TRUE(std::isnan(psms[1].calculated_mz));
  EXPECT_EQ(psms[2].peptide.toProForma(), "PEPTIDE-[Amidated]");
  EXPECT_EQ(psms[2].rank, 0);
  EXPECT_FALSE(psms[2].decoy);
  const auto tolerance = reader->getFragmentTolerance();
  ASSERT_TRUE(tolerance);
  EXPECT_EQ(tolerance->getUnit(), MassTolerance::PPM);
  EXPECT_EQ(tolerance->getValue(), 20);

  // Comet's fragment bin width is read as a tolerance in Da.
  auto comet = PsmFile::open(write(
      pepXml("<parameter name=\"fragment_bin_tol\" value=\"0.02\"/>\n", ""), "comet.pep.xml"));
  // There is no query and hence no match, yet the summary has been read by the time next() answers
  // false, so the tolerance is known.
  EXPECT_FALSE(comet->next(psm));
  ASSERT_TRUE(comet->getFragmentTolerance());
  EXPECT_EQ(comet->getFragmentTolerance()->getUnit(), MassTolerance::Da);
  EXPECT_EQ(comet->getFragmentTolerance()->getValue(), 0.02);
}

// Prefixed element names are read in pepXML, while the mzIdentML reader refuses them.
TEST_F(PsmPepXmlTest, PrefixedNamesCommentsAndByteOrderMark)
{
  // Elements with a namespace prefix; end tags inside a comment or a CDATA
  // section end nothing; a byte-order mark before the declaration.
  const String path =
      write("\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<!DOCTYPE msms_pipeline_analysis>\n"
            "<!-- <spectrum_query spectrum=\"commented out\"> -->\n"
            "<p:msms_pipeline_analysis xmlns:p=\"http://regis-web.systemsbiology.net/pepXML\">\n"
            "<p:msms_run_summary base_name=\"run\">\n"
            "<p:search_summary><p:parameter name=\"ITOL\" value=\"5\"/>"
            "<p:parameter name=\"ITOLU\" value=\"ppm\"/></p:search_summary>\n"
            "<![CDATA[ </p:spectrum_query> ]]>\n"
            "<p:spectrum_query spectrum=\"s1\" assumed_charge=\"1\">\n<p:search_result>\n"
            "<!-- </p:spectrum_query> -->\n"
            "<p:search_hit peptide=\"PEPTIDE\"><p:search_score name=\"s\" value=\"1\"/>"
            "<![CDATA[</p:spectrum_query>]]></p:search_hit>\n"
            "<p:search_hit peptide=\"PEPTIDES\"/>\n"
            "</p:search_result>\n</p:spectrum_query>\n"
            "</p:msms_run_summary>\n</p:msms_pipeline_analysis>\n");
  auto reader = PsmFile::open(path);
  PeptideSpectrumMatch psm;
  ASSERT_TRUE(reader->next(psm));
  EXPECT_EQ(psm.peptide.toString(), "PEPTIDE");
  EXPECT_EQ(psm.file_name, "run");
  EXPECT_EQ(psm.scores, (std::vector<std::pair<String, double>>{{"s", 1}}));
  // An end tag of the query stands in a comment before the first hit and in a CDATA section within
  // it. If either were taken for the real end, this second hit would be lost.
  ASSERT_TRUE(reader->next(psm));
  EXPECT_EQ(psm.peptide.toString(), "PEPTIDES");
  EXPECT_FALSE(reader->next(psm));
  ASSERT_TRUE(reader->getFragmentTolerance());
  EXPECT_EQ(reader->getFragmentTolerance()->getUnit(), MassTolerance::PPM);
  EXPECT_EQ(reader->getFragmentTolerance()->getValue(), 5);
}

TEST_F(PsmPepXmlTest, LinesAcrossTheReadBuffer)
{
  // Far more than one read of text: the line named after many reads.
  std::string queries;
  const std::string hit = "<search_hit hit_rank=\"1\" peptide=\"PEPTIDE\" protein=\"P1\"/>\n";
  constexpr int kQueries = 20000;
  for (int i = 0; i < kQueries; ++i) queries += query(hit);
  // The only hit without a peptide is in the very last query, so its line comes out right only if
  // lines were counted through the whole text: 5 + 5 * 20000 + 3 = 100008.
  const std::string text = pepXml("", queries + query("<search_hit hit_rank=\"1\"/>\n"));
  // Guards the purpose of the test: should the helpers come to write shorter text, the file must
  // still exceed 3 MiB, which is 3145728 bytes.
  ASSERT_GT(text.size(), 3u << 20U);
  const String path = write(text);
  auto reader = PsmFile::open(path);
  PeptideSpectrumMatch psm;
  int read = 0;
  try {
    while (reader->next(psm)) ++read;
    FAIL() << "no exception";
  } catch (const Exception::ParseError& e) {
    // 5 lines before the queries, 5 per query, the hit on the third.
    EXPECT_EQ(e.getMessage(),
              "line " + std::to_string(5 + 5 * kQueries + 3) + ": search_hit without peptide");
  }
  // The matches before the bad hit must have been returned first: the error comes when the reader
  // gets there and not at open().
  EXPECT_EQ(read, kQueries);
}

TEST_F(PsmPepXmlTest, BadInputsTable)
{
  auto hit = [](const std::string& attributes, const std::string& content = "") {
    return pepXml("", query("<search_hit " + attributes + ">" + content + "</search_hit>\n"));
  };
  // The hit is on line 8 of these files.
  struct Case
  {
    std::string name;
    std::string content;
    std::string message;
  };
  const std::vector<Case> cases{
      {"no peptide", hit("protein=\"P1\""), "line 8: search_hit without peptide"},
      {"unknown residue", hit("peptide=\"PEPXIDE\""),
       "line 8: peptide \"PEPXIDE\": unknown one-letter residue code 'X' at position 4"},
      {"lower case", hit("peptide=\"PEPtIDE\""),
       "line 8: peptide \"PEPtIDE\": unknown one-letter residue code 't' at position 4"},
      {"mass", hit("peptide=\"PEPTIDE\" calc_neutral_pep_mass=\"heavy\""),
       "line 8: search_hit attribute \"calc_neutral_pep_mass\": not a finite number: \"heavy\""},
      {"infinite mass", hit("peptide=\"PEPTIDE\" calc_neutral_pep_mass=\"1e999\""),
       "line 8: search_hit attribute \"calc_neutral_pep_mass\": not a finite number: \"1e999\""},
      {"rank", hit("peptide=\"PEPTIDE\" hit_rank=\"first\""),
       "line 8: search_hit attribute \"hit_rank\": not an integer: \"first\""},
      {"score", hit("peptide=\"PEPTIDE\"", "\n<search_score name=\"xcorr\" value=\"n/a\"/>"),
       "line 9: search_score \"xcorr\": not a finite number: \"n/a\""},
      {"score without name", hit("peptide=\"PEPTIDE\"", "<search_score value=\"1\"/>"),
       "line 8: search_score without name"},
      {"probability",
       hit("peptide=\"PEPTIDE\"", "<analysis_result><peptideprophet_result probability=\"high\"/>"
                                  "</analysis_result>"),
       "line 8: peptideprophet_result attribute \"probability\": not a finite number: \"high\""},
      {"modification position",
       hit("peptide=\"PEPTIDE\"",
           "\n<modification_info>\n<mod_aminoacid_mass position=\"8\" mass=\"100\"/>"
           "</modification_info>"),
       "line 10: mod_aminoacid_mass position \"8\" outside the peptide \"PEPTIDE\""},
      {"modification mass",
       hit("peptide=\"PEPTIDE\"",
           "<modification_info><mod_aminoacid_mass position=\"1\"/></modification_info>"),
       "line 8: mod_aminoacid_mass attribute \"mass\": not a finite number: \"\""},
      {"terminal mass", hit("peptide=\"PEPTIDE\"", "<modification_info mod_nterm_mass=\"x\"/>"),
       "line 8: modification_info attribute \"mod_nterm_mass\": not a finite number: \"x\""},
      {"charge",
       pepXml("", "<spectrum_query spectrum=\"s\" assumed_charge=\"2+\">\n<search_result>\n"
                  "<search_hit peptide=\"PEPTIDE\"/>\n</search_result>\n</spectrum_query>\n"),
       "line 6: spectrum_query attribute \"assumed_charge\": not an integer: \"2+\""},
      {"no spectrum", pepXml("", "<spectrum_query start_scan=\"1\"/>\n"),
       "line 6: spectrum_query without spectrum"},
      {"fixed modification",
       pepXml("<aminoacid_modification aminoacid=\"C\" massdiff=\"lots\" variable=\"N\"/>\n", ""),
       "line 5: aminoacid_modification attribute \"massdiff\": not a finite number: \"lots\""},
      {"tolerance units",
       pepXml("<parameter name=\"fragment_mass_tolerance\" value=\"20\"/>\n"
              "<parameter name=\"fragment_mass_units\" value=\"2\"/>\n",
              ""),
       "line 6: parameter \"fragment_mass_units\": not 0 (Da) or 1 (ppm): \"2\""},
      {"negative tolerance", pepXml("<parameter name=\"fragment_bin_tol\" value=\"-1\"/>\n", ""),
       "line 5: parameter \"fragment_bin_tol\": not a fragment tolerance: \"-1\""},
      {"not XML", hit("peptide=\"PEPTIDE\"", "<open>"),
       "line 8: not well-formed XML: Start-end tags mismatch"},
      {"unclosed query",
       "<msms_pipeline_analysis>\n<spectrum_query spectrum=\"s\">\n<search_result>\n",
       "line 4: the file ends inside <spectrum_query> of line 2"},
      {"cut start tag", "<msms_pipeline_analysis>\n<spectrum_query spectrum=\"s",
       "line 2: the file ends inside the start tag <spectrum_query>"},
      {"no end", "<msms_pipeline_analysis>\n<msms_run_summary>\n",
       "line 3: the file ends before </msms_pipeline_analysis>"},
      {"other XML", "<?xml version=\"1.0\"?>\n<mzML>\n</mzML>\n",
       "line 1: not an mzTab file, an mzIdentML file, a Sage results.sage.tsv, an MSFragger "
       "psm.tsv or a pepXML file: \"<?xml version=\"1.0\"?>\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const String path = write(c.content);
    try {
      // Calling open() alone would not do, since a row may fail there or only in a later next();
      // reading to the end covers both.
      readAll(path);
      ADD_FAILURE() << "no exception";
    } catch (const Exception::ParseError& e) {
      EXPECT_EQ(e.getMessage(), c.message);
      // The exception must also name the file, which the message itself leaves out.
      EXPECT_EQ(e.getFileName(), path);
    }
  }
}

} // namespace
