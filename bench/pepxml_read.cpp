// The pepXML reader beside pugixml parsing the same file into a DOM (the
// floor), on a generated Comet-like file; see bench/README.md and
// bench/pepxml_read.sh.
//   pepxml_read generate FILE COUNT   writes COUNT queries of one match each
//   pepxml_read psms FILE             reads every match with PsmFile
//   pepxml_read dom FILE              pugi::xml_document::load_file
// Each reading mode prints its count and its time in seconds.
#include <calyx/Exception.h>
#include <calyx/PeptideSpectrumMatch.h>

#include <pugixml.hpp>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

namespace {

/// Tryptic peptides with their modification_info and neutral mass.
struct Peptide
{
  // Written into the peptide attribute of search_hit as it stands, with no XML escaping, so it
  // must stay plain residue letters.
  const char* sequence;
  // Ready-made XML, copied verbatim between the modification_info tags; nullptr for a peptide
  // without modifications. Positions count from 1: in RATPEKKPK, position 3 is the T.
  const char* modifications;
  // Kept as text so that it reaches the file digit for digit. It serves as both the precursor mass
  // and the calculated mass of a match.
  const char* mass;
};

constexpr Peptide kPeptides[] = {
    {"RATPEKKPK", "<mod_aminoacid_mass position=\"3\" mass=\"181.014009\"/>", "1133.595846"},
    {"ARESDNEDAKETK", "<mod_aminoacid_mass position=\"4\" mass=\"166.998359\"/>", "1571.646383"},
    {"KSESCTAADER",
     "<mod_aminoacid_mass position=\"4\" mass=\"166.998359\"/>\n"
     "<mod_aminoacid_mass position=\"5\" mass=\"160.030648\"/>",
     "1332.501682"},
    {"RGSFSGHSMK",
     "<mod_aminoacid_mass position=\"3\" mass=\"166.998359\"/>\n"
     "<mod_aminoacid_mass position=\"9\" mass=\"147.035399\"/>",
     "1188.472446"},
    {"NDSNNNNNNNGNNAESGETKQ", nullptr, "2247.901556"},
    {"SNLFLMLK", nullptr, "964.541574"},
};

// Streams the document front to back: a fixed header, then one spectrum_query per pass, then the
// closing tags. The result is the process exit status. A count of zero or less still gives a
// complete document, with no queries in it.
int generate(const char* path, long count)
{
  std::ofstream out(path, std::ios::binary);
  out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<msms_pipeline_analysis date=\"2024-01-01T00:00:00\" "
         "xmlns=\"http://regis-web.systemsbiology.net/pepXML\">\n"
         "<msms_run_summary base_name=\"/data/run\" raw_data_type=\"raw\" raw_data=\".mzML\">\n"
         "<sample_enzyme name=\"Trypsin\">\n<specificity cut=\"KR\" no_cut=\"P\" sense=\"C\"/>\n"
         "</sample_enzyme>\n"
         "<search_summary base_name=\"/data/run\" search_engine=\"Comet\" "
         "precursor_mass_type=\"monoisotopic\" fragment_mass_type=\"monoisotopic\" "
         "search_id=\"1\">\n"
         "<aminoacid_modification aminoacid=\"M\" massdiff=\"15.994915\" mass=\"147.035399\" "
         "variable=\"Y\" symbol=\"*\"/>\n"
         "<aminoacid_modification aminoacid=\"S\" massdiff=\"79.966331\" mass=\"166.998359\" "
         "variable=\"Y\" symbol=\"@\"/>\n"
         "<aminoacid_modification aminoacid=\"T\" massdiff=\"79.966331\" mass=\"181.014009\" "
         "variable=\"Y\" symbol=\"@\"/>\n"
         "<aminoacid_modification aminoacid=\"C\" massdiff=\"57.021464\" mass=\"160.030648\" "
         "variable=\"N\"/>\n"
         "<parameter name=\"decoy_prefix\" value=\"DECOY_\"/>\n"
         "<parameter name=\"fragment_bin_tol\" value=\"0.02\"/>\n"
         "</search_summary>\n";
  // Shared by the two formatted pieces of each query. snprintf cuts off whatever does not fit, so
  // a longer peptide or more attributes may need a larger buffer to keep the XML whole.
  char line[512];
  for (long i = 0; i < count; ++i) {
    // Everything that varies derives from i, so the same count gives the same file. With six
    // peptides, i = 7 takes entry 1, ARESDNEDAKETK.
    const Peptide& peptide = kPeptides[i % std::size(kPeptides)];
    const long scan = 1000 + i;
    // Cycles through 2, 3 and 4: i = 4 gives 2 + 1 = 3.
    const int charge = 2 + static_cast<int>(i % 3);
    std::snprintf(line, sizeof line,
                  "<spectrum_query spectrum=\"run.%ld.%ld.%d\" start_scan=\"%ld\" end_scan=\"%ld\" "
                  "precursor_neutral_mass=\"%s\" assumed_charge=\"%d\" index=\"%ld\" "
                  "retention_time_sec=\"%.1f\">\n<search_result>\n",
                  scan, scan, charge, scan, scan, peptide.mass, charge, i + 1,
                  600.0 + static_cast<double>(i) * 0.01);
    out << line;
    // Every tenth match is a decoy, and protein numbers repeat after 20000. As 20000 is a multiple
    // of 10, a number stays on one side: i = 10 and i = 20010 both give DECOY_P00010.
    std::snprintf(line, sizeof line,
                  "<search_hit hit_rank=\"1\" peptide=\"%s\" peptide_prev_aa=\"K\" "
                  "peptide_next_aa=\"A\" protein=\"%sP%05ld\" num_tot_proteins=\"1\" "
                  "num_matched_ions=\"11\" tot_num_ions=\"32\" calc_neutral_pep_mass=\"%s\" "
                  "massdiff=\"0.003906\" num_tol_term=\"2\" num_missed_cleavages=\"1\" "
                  "num_matched_peptides=\"730\">\n",
                  peptide.sequence, i % 10 == 0 ? "DECOY_" : "", i % 20000, peptide.mass);
    out << line;
    if (i % 7 == 0) out << "<alternative_protein protein=\"Q12345\" num_tol_term=\"2\"/>\n";
    // Leaves out the whole element for an unmodified peptide; a null pointer must not reach the
    // stream operator.
    if (peptide.modifications != nullptr) {
      out << "<modification_info>\n" << peptide.modifications << "\n</modification_info>\n";
    }
    out << "<search_score name=\"xcorr\" value=\"1.891000\"/>\n"
           "<search_score name=\"deltacn\" value=\"0.518000\"/>\n"
           "<search_score name=\"deltacnstar\" value=\"0.000000\"/>\n"
           "<search_score name=\"spscore\" value=\"183.199997\"/>\n"
           "<search_score name=\"sprank\" value=\"1.000000\"/>\n"
           "<search_score name=\"expect\" value=\"0.000110\"/>\n"
           "<analysis_result analysis=\"peptideprophet\">\n"
           "<peptideprophet_result probability=\"0.999681\" "
           "all_ntt_prob=\"(0.0000,0.0000,0.999681)\">\n"
           "</peptideprophet_result>\n</analysis_result>\n"
           "</search_hit>\n</search_result>\n</spectrum_query>\n";
  }
  out << "</msms_run_summary>\n</msms_pipeline_analysis>\n";
  // Stream errors stick, so a failed open or an earlier failed write still shows here and gives
  // status 1.
  return out ? 0 : 1;
}

// Reads a monotonic clock, so a change of the system time during a run does not distort the
// result.
double seconds(std::chrono::steady_clock::time_point start)
{
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

int main(int argc, char** argv)
{
  // Empty without arguments, which matches no mode and so ends at the usage text.
  const std::string mode = argc > 1 ? argv[1] : "";
  if (argc == 4 && mode == "generate") return generate(argv[2], std::stol(argv[3]));
  if (argc != 3 || (mode != "psms" && mode != "dom")) {
    std::cerr << "usage: pepxml_read generate FILE COUNT | psms FILE | dom FILE\n";
    return 2;
  }
  // Taken before either mode opens the file, so both times include opening and reading it.
  const auto start = std::chrono::steady_clock::now();
  if (mode == "dom") {
    pugi::xml_document document;
    const pugi::xml_parse_result result = document.load_file(argv[2]);
    // False for a file that cannot be opened as well as for malformed XML.
    if (!result) {
      std::cerr << result.description() << '\n';
      return 1;
    }
    // The document is still alive here, so freeing its tree is not part of the time.
    std::cout << "dom: " << seconds(start) << " s\n";
    return 0;
  }
  try {
    auto reader = Calyx::PsmFile::open(argv[2]);
    // One object is handed to every next() call, rather than a new one being constructed per
    // match.
    Calyx::PeptideSpectrumMatch psm;
    long count = 0;
    while (reader->next(psm)) ++count;
    std::cout << "psms: " << count << " matches, " << seconds(start) << " s\n";
  } catch (const Calyx::Exception::BaseException& e) {
    std::cerr << e.what() << '\n';
    return 1;
  }
  return 0;
}
