// Streaming mzML reading: a scanner finds the elements of the run
// (<spectrum>, <chromatogram>) in a reused buffer, and each element's text
// alone is parsed with pugixml, from a copy without the base64 text of its
// <binary> elements (most of the text), which is decoded from the buffer.
// mzML's run is a flat list of such elements, so a full XML parse of the
// file is never needed, and memory follows the largest element rather than
// the file.
#include "MzMLReaderImpl.h"

#include <calyx/Exception.h>
#include <calyx/MzMLReader.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace Calyx {

using namespace Internal::MzML;

MzMLReader::MzMLReader()
  : impl_(std::make_unique<Impl>())
{}

MzMLReader::~MzMLReader() = default;

// The reference points into the current Impl, as do those of the other getters here that return
// references, so it is valid until the next open() replaces that object.
const String& MzMLReader::getFilename() const
{
  return impl_->filename;
}

const String& MzMLReader::getStartTimeStamp() const
{
  return impl_->start_time_stamp;
}

const ExperimentalSettings& MzMLReader::getExperimentalSettings() const
{
  return impl_->settings;
}

void MzMLReader::open(const String& filename)
{
  // A fresh Impl drops the whole state of the previous file at once: counters, done flags,
  // indexes, ID map and warnings. The two options live in the reader itself and are copied in
  // below, so a change to them takes effect with the next open().
  impl_ = std::make_unique<Impl>();
  impl_->filename = filename;
  impl_->check_checksum = check_checksum_;
  impl_->element_limit = element_size_limit_;
  impl_->stream = std::make_unique<Scanner>(impl_->filename, impl_->element_limit);
  impl_->stream->open();
  // Comes last, because it reads through the scanner's input and leaves the scanner placed at the
  // first list of the run, where next() and nextChromatogram() go on.
  impl_->readHeader();
}

namespace {

/// The encoding that the XML declaration before the root element names:
/// Latin-1 for ISO-8859-1 (as ProteoWizard writes it), else UTF-8, which XML
/// assumes without a declaration. Text is handed out in UTF-8 either way.
pugi::xml_encoding declaredEncoding(std::string_view prolog)
{
  // Without a declaration the end is 0, so the text searched below is empty and the answer is
  // UTF-8. Cutting at "?>" keeps the word "encoding" in a later comment of the prolog from being
  // taken for the attribute.
  const std::size_t declaration_end = prolog.starts_with("<?xml") ? prolog.find("?>") : 0;
  const std::string_view declaration = prolog.substr(0, declaration_end);
  const std::size_t at = declaration.find("encoding");
  if (at == std::string_view::npos) return pugi::encoding_utf8;
  const std::size_t quote_at = declaration.find_first_of("\"'", at);
  if (quote_at == std::string_view::npos) return pugi::encoding_utf8;
  // The value ends at the same kind of quote that opened it, so both encoding="ISO-8859-1" and
  // encoding='ISO-8859-1' give the name "iso-8859-1" after lower-casing, and thus Latin-1.
  const std::size_t end = declaration.find(declaration[quote_at], quote_at + 1);
  std::string name(declaration.substr(quote_at + 1, end - quote_at - 1));
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name == "iso-8859-1" || name == "iso_8859-1" || name == "latin1" ? pugi::encoding_latin1
                                                                          : pugi::encoding_utf8;
}

} // namespace

// Reads the header in chunks until the tag that ends it, notes positions on the way, and parses
// only afterwards. Problems found during the walk are kept as positions and reported later, so
// that a file of another format is refused for its root element first. On return the settings,
// param groups, encoding and stated spectrum count are set, and the scanner stands at run_start.
void MzMLReader::Impl::readHeader()
{
  // Everything before the first element of the run: root, param groups,
  // <run>. The tags are walked past comments, CDATA sections and processing
  // instructions, so that text inside those cannot be taken for markup.
  std::string header;
  std::vector<char> chunk(1U << 16U);
  Internal::CompressedInput& input = stream->input();
  constexpr std::size_t npos = std::string::npos;
  std::size_t stop = npos;
  std::size_t root_at = npos;
  // Sections of the header read whole: [start tag, end tag) positions.
  static constexpr std::array<std::string_view, 5> section_names = {
      "referenceableParamGroupList", "fileDescription", "softwareList",
      "instrumentConfigurationList", "dataProcessingList"};
  // A begin or end of npos means that the tag was not met. Each keeps its first occurrence, so a
  // later tag of the same name does not move it.
  std::array<std::pair<std::size_t, std::size_t>, section_names.size()> sections;
  sections.fill({npos, npos});
  std::size_t run_at = npos;
  std::size_t misplaced = npos;
  std::string misplaced_name;
  std::size_t walked = 0;
  bool at_end = false;
  // The walk gives up once the header has grown past 64 MiB, so a file without a run cannot be
  // read into memory whole. It then ends with stop unset, like a file that ends early, and is
  // refused below.
  while (stop == npos && !at_end && header.size() <= (64U << 20U)) {
    const std::size_t got = input.read(chunk.data(), chunk.size(), filename, header.size());
    at_end = got == 0;
    header.append(chunk.data(), got);
    std::size_t resume = 0;
    for (;;) {
      const std::size_t tag = nextTag(header, walked, 32, at_end, resume);
      if (tag == npos) {
        // No further tag can be settled with the text at hand. The walk goes on from resume once
        // the next chunk is appended, so a tag or comment split between two chunks is still seen
        // whole and the earlier text is not walked again.
        walked = resume;
        break;
      }
      const std::string_view rest = std::string_view(header).substr(tag);
      if (root_at == npos) root_at = tag;
      if (startsTag(rest, "<spectrumList") || startsTag(rest, "<chromatogramList") ||
          startsTag(rest, "</run")) {
        // The start tag that ends the header is read whole (for its count).
        if (header.find('>', tag) == npos) {
          // Going back to the tag itself makes the next round find it again, by then perhaps with
          // its '>'. If the input ends first, stop stays unset and the file is reported as
          // truncated.
          walked = tag;
          break;
        }
        stop = tag;
        break;
      }
      for (std::size_t i = 0; i < section_names.size(); ++i) {
        auto& [begin, end] = sections[i];
        if (begin == npos && startsTag(rest, std::string("<").append(section_names[i])))
          begin = tag;
        if (end == npos && startsTag(rest, std::string("</").append(section_names[i]))) end = tag;
      }
      if (run_at == npos && startsTag(rest, "<run")) run_at = tag;
      // Elements of the run before its first list would be missed by streaming.
      for (const char* name : {"<spectrum", "</spectrumList", "<chromatogram"}) {
        // The first such tag is noted rather than refused at once: the checks of the root element,
        // of truncation and of the text come first and give the more basic message.
        if (misplaced == npos && startsTag(rest, name)) misplaced = tag, misplaced_name = name;
      }
      // One past the '<' is enough to keep the same tag from being found again.
      walked = tag + 1;
    }
  }

  if (root_at == npos) fail("not an mzML file: no XML element found");
  // The name runs from after the '<' to the first space, slash or '>', so "<indexedmzML xmlns=..."
  // gives "indexedmzML". A name with a namespace prefix keeps the prefix and is refused below.
  const std::size_t name_end = header.find_first_of(" \t\r\n/>", root_at + 1);
  const std::string root =
      header.substr(root_at + 1, (name_end == npos ? header.size() : name_end) - root_at - 1);
  if (root != "mzML" && root != "indexedmzML") {
    fail("not an mzML file: the root element is <" + root.substr(0, 40) +
         ">, expected <mzML> or <indexedmzML>");
  }
  indexed = root == "indexedmzML";
  if (stop == npos) {
    fail("truncated file: no <spectrumList>, <chromatogramList> or </run> after the header (" +
         std::to_string(header.size()) + " bytes)");
  }
  // The header now ends right after the tag that stopped the walk, so the checks below do not
  // touch text of the run that came with the last chunk. If that tag starts at byte 5000 and its
  // '>' is byte 5079, the header keeps 5080 bytes and run_start is 5000.
  header.resize(header.find('>', stop) + 1);
  run_start = stop;
  // Settled before the text checks and each parse below, since these take the encoding as an
  // argument. The prolog passed in is everything before the root element.
  encoding = declaredEncoding(std::string_view(header).substr(0, root_at));
  stream->setEncoding(encoding);
  if (const std::size_t at = findNonXmlText(header, encoding); at != npos) {
    fail("in the header: " + nonXmlTextMessage(header, at, 0));
  }
  // pugixml leaves a reference it does not know, such as &foo;, in the text as it stands instead
  // of failing, so this has to be checked before parsing.
  if (const std::size_t bad = undefinedReference(header); bad != npos) {
    fail("in the header: " + undefinedReferenceMessage(header, bad, 0));
  }
  if (misplaced != npos) {
    fail(misplaced_name + "> at byte " + std::to_string(misplaced) +
         " before <spectrumList>, <chromatogramList> or </run>");
  }

  // Sections are taken in the order of section_names, not of the file. The param groups must stay
  // at index 0: mzML puts fileDescription before them, yet its terms may refer to a group, so the
  // groups have to be known first.
  for (std::size_t i = 0; i < section_names.size(); ++i) {
    const auto [begin, end] = sections[i];
    // A section that is absent is skipped, and its settings keep their defaults.
    if (begin == npos) continue;
    if (end == npos || end < begin) {
      fail("malformed header: <" + std::string(section_names[i]) + "> has no end tag");
    }
    const std::string_view text =
        std::string_view(header).substr(begin, header.find('>', end) + 1 - begin);
    if (i == 0) {
      parseParamGroups(text);
    } else {
      readSettings(section_names[i], text);
    }
  }

  // The <run> start tag and the spectrum list's count.
  const auto attribute = [&](std::size_t begin, const char* name) -> std::optional<std::string> {
    if (begin == npos) return std::nullopt;
    const std::size_t end = header.find('>', begin);
    if (end == npos) return std::nullopt;
    std::string text = header.substr(begin, end - begin);
    if (!text.empty() && text.back() == '/') text.pop_back();
    text += "/>";
    pugi::xml_document tag_doc;
    if (!tag_doc.load_buffer(text.data(), text.size(), pugi::parse_minimal | pugi::parse_escapes,
                             encoding)) {
      return std::nullopt;
    }
    const pugi::xml_attribute value = tag_doc.first_child().attribute(name);
    if (!value) return std::nullopt;
    return std::string(value.value());
  };
  if (const auto time = attribute(run_at, "startTimeStamp")) start_time_stamp = *time;
  settings.setDateTime(start_time_stamp);
  const bool spectrum_list = startsTag(std::string_view(header).substr(stop), "<spectrumList");
  // The count belongs to the spectrum list alone. If the header ended at <chromatogramList> or
  // </run>, npos makes the lookup give nothing, the count stays unset, and the later comparisons
  // with it are skipped.
  if (const auto count = attribute(spectrum_list ? stop : npos, "count")) {
    std::uint64_t value = 0;
    if (!parseUnsigned(*count, value))
      fail("<spectrumList> count " + quote(*count) + " is not a number");
    spectrum_count_attribute = value;
  }

  // Streaming starts over at the beginning; the scanner skips the header
  // quickly. An indexed file's checksum is computed along the way, if asked.
  if (indexed && check_checksum) stream->startHash(std::string_view(header).substr(0, run_start));
  stream->seek(run_start);
}

// Fills groups, keyed by the group's id. If two groups share an id, the later one replaces the
// earlier.
void MzMLReader::Impl::parseParamGroups(std::string_view text)
{
  // Parsing in place changes the buffer, and the document's strings point into it. The copy
  // therefore has to be declared before the document, so that it is destroyed after it.
  std::string copy(text);
  pugi::xml_document groups_doc;
  const pugi::xml_parse_result result =
      groups_doc.load_buffer_inplace(copy.data(), copy.size(), pugi::parse_default, encoding);
  if (!result) {
    fail(std::string("malformed <referenceableParamGroupList>: ") + result.description());
  }
  for (const pugi::xml_node group : groups_doc.first_child().children("referenceableParamGroup")) {
    std::vector<Term> params;
    collectParams(group, params, "referenceableParamGroup " + quote(group.attribute("id").value()));
    groups[group.attribute("id").value()] = std::move(params);
  }
}

// Turns one header section into settings. The params vector is cleared and filled again for each
// element, and termNames looks at whatever it holds at that moment, so it must be called right
// after the collectParams whose terms it should name.
void MzMLReader::Impl::readSettings(std::string_view section, std::string_view text)
{
  std::string copy(text);
  pugi::xml_document section_doc;
  const pugi::xml_parse_result result =
      section_doc.load_buffer_inplace(copy.data(), copy.size(), pugi::parse_default, encoding);
  if (!result) {
    fail("malformed <" + std::string(section) + "> in the header: " + result.description());
  }
  const pugi::xml_node root = section_doc.first_child();
  const std::string where = "<" + std::string(section) + ">";
  std::vector<Term> params;
  // Names of the terms without value (what a thing is), for a list entry.
  const auto termNames = [&params]() {
    std::string names;
    for (const Term& param : params) {
      // Terms with a value are left out: they tell a property, not what the thing is. Parameters
      // that do not come from a controlled vocabulary are left out too.
      if (!param.cv || !param.value.empty()) continue;
      if (!names.empty()) names += ", ";
      names += param.name;
    }
    return names;
  };
  if (section == "fileDescription") {
    params.clear();
    collectParams(root.child("fileContent"), params, where);
    std::vector<String> content;
    content.reserve(params.size());
    for (const Term& param : params) content.emplace_back(param.name);
    if (!content.empty()) settings.setMetaValue("file content", DataValue(content));
    std::string sources;
    std::vector<String> checksums;
    // The names of several source files are joined into one string, "a.raw, b.raw", while each
    // checksum becomes its own entry made of the term's name and its value, such as "SHA-1"
    // followed by the digest.
    for (const pugi::xml_node file : root.child("sourceFileList").children("sourceFile")) {
      if (!sources.empty()) sources += ", ";
      sources += file.attribute("name").value();
      params.clear();
      collectParams(file, params, where);
      for (const Term& param : params) {
        if (isA(param, "MS:1000561")) { // data file checksum type
          checksums.emplace_back(param.name + " " + param.value);
        }
      }
    }
    settings.setSourceFile(sources);
    if (!checksums.empty()) settings.setMetaValue("source file checksum", DataValue(checksums));
  } else if (section == "softwareList") {
    std::vector<String> software;
    for (const pugi::xml_node node : root.children("software")) {
      params.clear();
      collectParams(node, params, where);
      std::string entry = termNames();
      // The entry is built in steps: names of terms without value, then the values of the others,
      // then the id if there was neither, and the version last. A tool given just as a term with
      // the value "mytool" and version 1.2 becomes "mytool 1.2".
      for (const Term& param : params) {
        if (param.cv && !param.value.empty()) entry += (entry.empty() ? "" : ", ") + param.value;
      }
      if (entry.empty()) entry = node.attribute("id").value();
      // pugixml gives an empty string, not a null pointer, for an attribute that is absent, so
      // looking at the first character is enough.
      if (const char* version = node.attribute("version").value(); *version != '\0') {
        entry += std::string(" ") + version;
      }
      software.emplace_back(entry);
    }
    if (!software.empty()) settings.setMetaValue("software", DataValue(software));
  } else if (section == "instrumentConfigurationList") {
    std::vector<String> components;
    for (const pugi::xml_node node : root.children("instrumentConfiguration")) {
      params.clear();
      collectParams(node, params, where);
      // The model is the first instrument model term (or "instrument
      // model"'s value); every other term is a meta value.
      bool model = !settings.getInstrument().empty();
      // The model is looked for across configurations: once the first one has set it, a model term
      // of a second configuration becomes a meta value. The generic term MS:1000031 itself does
      // not become a meta value, even when it has no value.
      for (const Term& param : params) {
        if (!model && param.accession == "MS:1000031" && !param.value.empty()) {
          settings.setInstrument(param.value), model = true;
        } else if (!model && param.accession != "MS:1000031" && isA(param, "MS:1000031")) {
          settings.setInstrument(param.name), model = true;
        } else if (param.accession != "MS:1000031") {
          settings.setMetaValue(param.name, metaValue(param));
        }
      }
      // The element's name tells the kind of part, so an analyzer with the term "orbitrap" is
      // listed as "analyzer: orbitrap". Components of several configurations end up in one list,
      // and those without a naming term are left out.
      for (const pugi::xml_node component : node.child("componentList").children()) {
        params.clear();
        collectParams(component, params, where);
        const std::string names = termNames();
        if (!names.empty()) components.emplace_back(std::string(component.name()) + ": " + names);
      }
    }
    if (!components.empty()) settings.setMetaValue("instrument components", DataValue(components));
  } else if (section == "dataProcessingList") {
    std::vector<String> processing;
    for (const pugi::xml_node node : root.children("dataProcessing")) {
      for (const pugi::xml_node method : node.children("processingMethod")) {
        params.clear();
        collectParams(method, params, where);
        const std::string names = termNames();
        if (!names.empty()) {
          // Gives entries such as "Conversion to mzML (pwiz)", where the part in brackets is the
          // software's id as referred to, not its name.
          processing.emplace_back(names + " (" + method.attribute("softwareRef").value() + ")");
        }
      }
    }
    if (!processing.empty()) settings.setMetaValue("data processing", DataValue(processing));
  }
}

// Compares the stated sum with the computed one. Without a pair from the scanner there is nothing
// to compare and the file passes. Called once a pass has reached the end of the run.
void MzMLReader::Impl::verifyChecksum()
{
  const auto sums = stream->checksums();
  if (sums && sums->first != sums->second) {
    fail("SHA-1 checksum mismatch: <fileChecksum> states " + quote(sums->first) +
         " but the text gives " + quote(sums->second));
  }
}

// Each text is kept once, so a condition met again, as when IDs are mapped anew after a rebuild,
// does not fill the list.
void MzMLReader::Impl::warn(const std::string& message)
{
  String text = filename + ": " + message;
  if (std::find(warnings.begin(), warnings.end(), text) == warnings.end())
    warnings.push_back(std::move(text));
}

const std::vector<String>& MzMLReader::getWarnings() const
{
  return impl_->warnings;
}

// Gives the next spectrum in file order. Anything else the scanner finds ends the spectra:
// readRest then goes through the rest of the run, so the call that returns false is also the one
// that throws for a broken chromatogram, a wrong count or a checksum mismatch.
bool MzMLReader::next(MSSpectrum<Peak1D>& spectrum)
{
  Impl& d = *impl_;
  // Once nextChromatogram has passed the spectra, they are over.
  if (d.spectra_done || d.spectra_closed) return false;
  const Found found = d.stream->next(Kind::Spectrum, d.next_spectrum);
  if (found.what == Found::Spectrum) {
    // The count goes up before parsing, so a spectrum that fails to parse still has its number and
    // the ones after it stay in step with the file.
    const Size ordinal = d.next_spectrum++;
    const pugi::xml_node node = d.parseElement(*d.stream, found, Kind::Spectrum, ordinal);
    d.toSpectrum(node, ordinal, spectrum);
    return true;
  }
  if (found.what == Found::EndOfFile) {
    d.fail("truncated file: ends at byte " + std::to_string(found.offset) + " after " +
           std::to_string(d.next_spectrum) + " spectra, without </run>");
  }
  d.readRest(found);
  return false;
}

// Takes over with the element at which next() stopped and goes on to the end of the run, then
// returns to the first chromatogram so that nextChromatogram() can hand them out.
void MzMLReader::Impl::readRest(Found found)
{
  // Set before any check below can throw, so a further next() returns false instead of scanning on
  // from the middle of the rest.
  spectra_done = true;
  // Each chromatogram is decoded, to find what a full read would find, and
  // then dropped: memory stays that of one element.
  MSChromatogram<ChromatogramPeak> chromatogram;
  Size chromatograms = 0;
  bool closed = false;
  for (;; found = stream->next(Kind::Chromatogram, chromatograms)) {
    checkOrder(found, closed);
    // Inside the switch, continue fetches the next element, while break leaves the switch and
    // reaches the break after it, which ends the loop.
    switch (found.what) {
    case Found::Spectrum: // refused by checkOrder
    case Found::SpectrumListEnd: continue;
    case Found::Chromatogram: {
      // Remembered for the seek at the end. The offset is a place in the file, so it stays usable
      // after the scanner's buffer has moved on.
      if (!first_chromatogram) first_chromatogram = found.offset;
      const Size ordinal = chromatograms++;
      const pugi::xml_node node = parseElement(*stream, found, Kind::Chromatogram, ordinal);
      toChromatogram(node, ordinal, chromatogram);
      continue;
    }
    case Found::ChromatogramListEnd: expectRunEnd(*stream); break;
    case Found::RunEnd: break;
    case Found::EndOfFile:
      fail("truncated file: ends at byte " + std::to_string(found.offset) + " after " +
           std::to_string(next_spectrum) + " spectra and " + std::to_string(chromatograms) +
           " chromatograms, without </run>");
    }
    break;
  }
  // Here next_spectrum is the number of spectra passed. A header without a count is accepted as it
  // is.
  if (spectrum_count_attribute && *spectrum_count_attribute != next_spectrum) {
    fail("<spectrumList> count is " + std::to_string(*spectrum_count_attribute) + " but it holds " +
         std::to_string(next_spectrum) + " spectra");
  }
  // Stands before the seek, so a mismatch is thrown by next() before the chromatograms are gone
  // back to.
  verifyChecksum();
  if (first_chromatogram) {
    if (!stream->seek(*first_chromatogram)) {
      fail("cannot go back to the chromatograms at byte " + std::to_string(*first_chromatogram));
    }
  } else {
    chromatograms_done = true;
  }
}

// Can be called after next() has returned false or before. In the second case the remaining
// spectra are skipped without being parsed: with 3 of 10 read by next(), the other 7 are passed
// here, next_spectrum becomes 10, and next() returns false from then on.
bool MzMLReader::nextChromatogram(MSChromatogram<ChromatogramPeak>& chromatogram)
{
  Impl& d = *impl_;
  if (d.chromatograms_done) return false;
  for (;;) {
    const Found found = d.stream->next(Kind::Chromatogram, d.next_chromatogram);
    switch (found.what) {
    case Found::Chromatogram: {
      d.spectra_closed = true;
      const Size ordinal = d.next_chromatogram++;
      const pugi::xml_node node = d.parseElement(*d.stream, found, Kind::Chromatogram, ordinal);
      d.toChromatogram(node, ordinal, chromatogram);
      return true;
    }
    case Found::Spectrum:
      // Spectra not read by next() are skipped.
      d.checkOrder(found, d.spectra_closed);
      ++d.next_spectrum;
      continue;
    case Found::SpectrumListEnd: d.spectra_closed = true; continue;
    case Found::ChromatogramListEnd:
      d.expectRunEnd(*d.stream);
      d.chromatograms_done = true;
      // A run may end without the end of a spectrum list having been met, so next() is closed here
      // as well.
      d.spectra_done = true;
      d.verifyChecksum();
      return false;
    case Found::RunEnd:
      d.chromatograms_done = true;
      d.spectra_done = true;
      d.verifyChecksum();
      return false;
    case Found::EndOfFile:
      d.fail("truncated file: ends at byte " + std::to_string(found.offset) + " after " +
             std::to_string(d.next_chromatogram) + " chromatograms, without </run>");
    }
  }
}

void MzMLReader::Impl::readIndexText(Internal::CompressedInput& input, std::uint64_t offset,
                                     std::string& text) const
{
  // Up to </indexList> only, and no further once the text cannot be an
  // index (an offset of 0, say, must not read the whole file into memory).
  std::vector<char> chunk(1U << 16U);
  for (;;) {
    // "</indexList>" has 12 characters, so 11 of them may stand at the end of the text searched
    // before. With 65536 bytes already there, the search starts at 65525 and finds a tag split
    // between chunks without going through everything again.
    const std::size_t searched = text.size() < 11 ? 0 : text.size() - 11;
    const std::size_t got = input.read(chunk.data(), chunk.size(), filename, offset + text.size());
    if (got == 0) return;
    text.append(chunk.data(), got);
    if (text.find("</indexList>", searched) != std::string::npos) return;
    const std::size_t start = text.find_first_not_of(" \t\r\n");
    // Judged only when 10 characters, the length of "<indexList", are there after the leading
    // spaces; with fewer, more text is read first.
    if (start != std::string::npos && text.size() - start >= 10 &&
        text.compare(start, 10, "<indexList") != 0) {
      return;
    }
    if (text.size() > element_limit) return; // no end tag: not an index to use
  }
}

// Fills both indexes from the file's own <indexList>. False with an empty problem means that there
// is no index to use, which is no reason for a warning; false with a text means that the index is
// wrong. Entries added before a problem was found stay behind, and buildIndex clears them.
bool MzMLReader::Impl::readFileIndex(std::string& problem)
{
  // The tail is read below from the raw file, which in a compressed file is not the XML text.
  if (!indexed || random->compressed()) return false;
  Internal::CompressedInput& input = random->input();
  // The offset of <indexList> stands near the end of the file.
  std::string tail;
  {
    std::FILE* file = std::fopen(filename.c_str(), "rb");
    if (file == nullptr) return false;
    std::fseek(file, 0, SEEK_END);
    const long size = std::ftell(file);
    // A file of 10000 bytes is read from byte 5904 on, one shorter than 4096 bytes from its start.
    const long from = size > 4096 ? size - 4096 : 0;
    std::fseek(file, from, SEEK_SET);
    tail.resize(static_cast<std::size_t>(size - from));
    tail.resize(std::fread(tail.data(), 1, tail.size(), file));
    std::fclose(file);
  }
  const std::size_t tag = tail.rfind("<indexListOffset>");
  if (tag == std::string::npos) return false;
  const std::size_t value_begin = tag + std::strlen("<indexListOffset>");
  const std::size_t value_end = tail.find("</indexListOffset>", value_begin);
  std::uint64_t offset = 0;
  if (value_end == std::string::npos ||
      !parseUnsigned(std::string_view(tail).substr(value_begin, value_end - value_begin), offset)) {
    problem = "malformed <indexListOffset> near the end of the file";
    return false;
  }
  std::string text;
  // A seek that fails and an offset at which nothing can be read both leave text empty, so one
  // message covers them.
  if (input.seek(offset)) readIndexText(input, offset, text);
  if (text.empty()) {
    problem = "<indexListOffset> " + std::to_string(offset) + " lies beyond the end of the file";
    return false;
  }
  // Some writers point at the line break and indentation before the element.
  std::size_t at = 0;
  while (at < text.size() && isXmlSpace(text[at])) ++at;
  if (!startsTag(std::string_view(text).substr(at), "<indexList")) {
    problem = "<indexListOffset> " + std::to_string(offset) + " does not point to <indexList>";
    return false;
  }
  const std::size_t end = text.find("</indexList>", at);
  if (end == std::string::npos) {
    problem = "<indexList> at byte " + std::to_string(offset + at) + " has no end tag";
    return false;
  }
  // The text read may go on past the index. It is cut so that the index element alone is parsed,
  // in place, which is why text has to outlive index_doc.
  text.resize(end + std::strlen("</indexList>"));
  pugi::xml_document index_doc;
  const pugi::xml_parse_result result = index_doc.load_buffer_inplace(
      text.data() + at, text.size() - at, pugi::parse_default, encoding);
  if (!result) {
    problem = "malformed <indexList> at byte " + std::to_string(offset + at) + ": " +
              result.description();
    return false;
  }
  for (const pugi::xml_node index : index_doc.first_child().children("index")) {
    const std::string_view name = index.attribute("name").value();
    // Indexes of other names are passed over rather than refused.
    std::vector<Entry>* entries = name == "spectrum"       ? &spectrum_index
                                  : name == "chromatogram" ? &chromatogram_index
                                                           : nullptr;
    if (entries == nullptr) continue;
    const Kind kind = entries == &spectrum_index ? Kind::Spectrum : Kind::Chromatogram;
    for (const pugi::xml_node entry : index.children("offset")) {
      Entry e;
      e.id = entry.attribute("idRef").value();
      const std::string where =
          std::string("index of ") + context(kind, entries->size(), e.id) + ": offset ";
      if (!parseUnsigned(entry.child_value(), e.offset)) {
        problem = where + quote(entry.child_value()) + " is not a number";
        return false;
      }
      // Elements stand in file order before the index: an entry out of
      // order is a duplicate or a wrong offset.
      if (!entries->empty() && e.offset <= entries->back().offset) {
        problem = where + std::to_string(e.offset) + " does not follow the previous entry's " +
                  std::to_string(entries->back().offset);
        return false;
      }
      // Here offset is the start of the index itself, while e.offset is that of one element.
      if (e.offset >= offset) {
        problem = where + std::to_string(e.offset) + " lies in or after the index";
        return false;
      }
      entries->push_back(std::move(e));
    }
  }
  // A list that is in order can still be too short: 99 entries against a stated count of 100 make
  // the index wrong. Whether each entry points to its element is checked by readAt when it is
  // used.
  if (spectrum_count_attribute && *spectrum_count_attribute != spectrum_index.size()) {
    problem = "it lists " + std::to_string(spectrum_index.size()) +
              " spectra but the <spectrumList> count is " +
              std::to_string(*spectrum_count_attribute);
    return false;
  }
  return true;
}

// Makes the index by a scan from run_start, taking the offset and the ID from each start tag
// without parsing the element. Unlike next(), which refuses a file without </run>, this accepts
// one that was cut, with a warning, as long as one element is complete.
void MzMLReader::Impl::buildIndex()
{
  spectrum_index.clear();
  chromatogram_index.clear();
  random->seek(run_start);
  // A file that ends early still gives its complete elements.
  random->setStopAtCut(true);
  bool closed = false;
  // Stays empty for a run that ends properly. Otherwise it holds the byte at which the file ends,
  // and its presence decides below whether the result is complete.
  std::optional<std::uint64_t> cut_at;
  std::string cut_inside;
  for (;;) {
    const Kind kind = Kind::Spectrum;
    const Found found = random->next(kind, spectrum_index.size());
    checkOrder(found, closed);
    if (found.what == Found::RunEnd) break;
    if (found.what == Found::ChromatogramListEnd) {
      cut_at = expectRunEnd(*random, true);
      break;
    }
    if (found.what == Found::EndOfFile) {
      cut_at = found.offset;
      if (found.cut_element) {
        const std::string_view rest(random->data() + found.begin, 20);
        const Kind cut_kind = startsTag(rest, "<spectrum") ? Kind::Spectrum : Kind::Chromatogram;
        // The cut element was not added to its index, so the size of that index is its ordinal:
        // after 12 complete spectra, the one cut is number 12, counted from 0.
        const Size ordinal =
            (cut_kind == Kind::Spectrum ? spectrum_index : chromatogram_index).size();
        cut_inside = ", inside " + context(cut_kind, ordinal, random->startTagId(found.begin)) +
                     " at byte " + std::to_string(*found.cut_element);
      }
      break;
    }
    if (found.what != Found::Spectrum && found.what != Found::Chromatogram) continue;
    auto& entries = found.what == Found::Spectrum ? spectrum_index : chromatogram_index;
    // The offset is a place in the file, begin one in the scanner's buffer. The ID is therefore
    // copied out now, before the next scan step moves the buffer on.
    entries.push_back(Entry{found.offset, random->startTagId(found.begin)});
  }
  random->setStopAtCut(false);
  if (!cut_at) return;
  const std::string cut = "truncated file: ends at byte " + std::to_string(*cut_at) + " after " +
                          std::to_string(spectrum_index.size()) + " spectra and " +
                          std::to_string(chromatogram_index.size()) + " chromatograms" +
                          cut_inside + ", without </run>";
  // Nothing complete to give: the file is refused, as one cut in its header.
  if (spectrum_index.empty() && chromatogram_index.empty()) fail(cut);
  warn(cut + "; the complete ones are read");
}

// Maps each native ID to its position, the last one winning. For the IDs a, b, a, a the map gives
// 3 for a, two repeats are counted, and the warning names spectrum 2 as having the ID of spectrum
// 0. The search for the earlier spectrum runs for the first repeat alone, so many duplicates do
// not make it slow.
void MzMLReader::Impl::mapIds()
{
  spectrum_by_id.clear();
  Size repeated = 0;
  std::string first_repeat;
  for (Size i = 0; i < spectrum_index.size(); ++i) {
    const auto [it, added] = spectrum_by_id.insert_or_assign(spectrum_index[i].id, i);
    if (added) continue;
    if (repeated++ == 0) {
      first_repeat =
          context(Kind::Spectrum, i, spectrum_index[i].id) + " has the native ID of spectrum ";
      // The earlier one: the first position with this ID.
      for (Size j = 0; j < i; ++j) {
        if (spectrum_index[j].id == spectrum_index[i].id) {
          first_repeat += std::to_string(j);
          break;
        }
      }
    }
  }
  if (repeated > 0) {
    warn("duplicate native IDs: " + first_repeat + " (" + std::to_string(repeated) +
         " spectra repeat an earlier ID); an ID finds the last spectrum that has it");
  }
}

// Clearing file_index also limits the repair to one attempt: readAt fails outright on a mismatch
// once the index comes from a scan.
void MzMLReader::Impl::rebuildIndex(const std::string& problem)
{
  warn("the file's index is wrong (" + problem + "); it was rebuilt by a scan of the file");
  file_index = false;
  buildIndex();
  mapIds();
}

// Runs its work at the first indexed access, which may mean a scan of the whole run. Random access
// has a scanner of its own, so it does not move the place at which next() and nextChromatogram()
// go on. That scanner does not read the header and is given the encoding found there.
void MzMLReader::Impl::ensureIndex()
{
  if (random) return;
  random = std::make_unique<Scanner>(filename, element_limit);
  random->open();
  random->setEncoding(encoding);
  std::string problem;
  file_index = readFileIndex(problem);
  if (file_index) {
    mapIds();
  } else if (!problem.empty()) {
    rebuildIndex(problem);
  } else {
    buildIndex();
    mapIds();
  }
}

// Parses the element an index entry points to, after checking that the place exists, that an
// element of the right kind starts there and that its ID is the entry's. The ID catches an offset
// that lands on a neighbouring element of the same kind.
void MzMLReader::Impl::readAt(Kind kind, Size ordinal, pugi::xml_node& node)
{
  const auto& entries = kind == Kind::Spectrum ? spectrum_index : chromatogram_index;
  if (ordinal >= entries.size())
    throw Exception::IndexOverflow(CALYX_HERE, ordinal, entries.size());
  const Entry& entry = entries[ordinal];
  const std::string where = std::string("index of ") + context(kind, ordinal, entry.id) +
                            " points to byte " + std::to_string(entry.offset);
  std::string problem;
  std::optional<Found> found;
  if (!random->seek(entry.offset)) {
    problem = where + ", beyond the end of the file";
  } else if (found = random->elementHere(kind, ordinal); !found) {
    problem = where + ", where no <" + kindName(kind) + "> starts";
  } else if (const std::string id = random->startTagId(found->begin); id != entry.id) {
    problem = where + ", which holds " + kindName(kind) + " id " + quote(id);
  }
  if (!problem.empty()) {
    // An index built by a scan is right unless the file changed meanwhile.
    if (!file_index) fail(problem);
    rebuildIndex(problem);
    // The entry is looked up anew, since the reference held above went away with the old index. A
    // rebuilt index may also be shorter, in which case this call throws IndexOverflow.
    readAt(kind, ordinal, node);
    return;
  }
  node = parseElement(*random, *found, kind, ordinal);
}

Size MzMLReader::size()
{
  impl_->ensureIndex();
  return impl_->spectrum_index.size();
}

Size MzMLReader::chromatogramCount()
{
  impl_->ensureIndex();
  return impl_->chromatogram_index.size();
}

// The answer can change from true to false later, when a read finds an entry of the file's index
// wrong.
bool MzMLReader::usesFileIndex()
{
  impl_->ensureIndex();
  return impl_->file_index;
}

// Returns the array length that the element states, whether or not the arrays are decoded, so a
// caller of spectrumMetadata learns the size without that work. A missing attribute gives 0.
Size MzMLReader::Impl::spectrumAt(Size index, MSSpectrum<Peak1D>& spectrum, bool decode_arrays)
{
  ensureIndex();
  pugi::xml_node node;
  readAt(Kind::Spectrum, index, node);
  toSpectrum(node, index, spectrum, decode_arrays);
  return static_cast<Size>(node.attribute("defaultArrayLength").as_ullong());
}

void MzMLReader::spectrum(Size index, MSSpectrum<Peak1D>& spectrum)
{
  impl_->spectrumAt(index, spectrum, true);
}

Size MzMLReader::spectrumMetadata(Size index, MSSpectrum<Peak1D>& spectrum)
{
  return impl_->spectrumAt(index, spectrum, false);
}

// Answered from the index without reading the spectrum, so an ID from the file's own index has not
// yet been compared with the element.
String MzMLReader::spectrumNativeID(Size index)
{
  impl_->ensureIndex();
  const auto& entries = impl_->spectrum_index;
  if (index >= entries.size()) throw Exception::IndexOverflow(CALYX_HERE, index, entries.size());
  return String(entries[index].id);
}

void MzMLReader::spectrumById(const String& native_id, MSSpectrum<Peak1D>& spectrum)
{
  Impl& d = *impl_;
  d.ensureIndex();
  const auto it = d.spectrum_by_id.find(native_id);
  if (it == d.spectrum_by_id.end()) {
    throw Exception::ElementNotFound(CALYX_HERE, "spectrum native ID in " + d.filename, native_id);
  }
  // Copied out of the map before the read, because a rebuild during the read clears the map and
  // leaves the iterator invalid.
  const Size index = it->second;
  this->spectrum(index, spectrum);
  // Reading it may have found the file's index wrong and rebuilt it.
  if (spectrum.getNativeID() != native_id) {
    const auto again = d.spectrum_by_id.find(native_id);
    if (again == d.spectrum_by_id.end()) {
      throw Exception::ElementNotFound(CALYX_HERE, "spectrum native ID in " + d.filename,
                                       native_id);
    }
    this->spectrum(again->second, spectrum);
  }
}

void MzMLReader::chromatogram(Size index, MSChromatogram<ChromatogramPeak>& chromatogram)
{
  Impl& d = *impl_;
  d.ensureIndex();
  pugi::xml_node node;
  d.readAt(Kind::Chromatogram, index, node);
  d.toChromatogram(node, index, chromatogram);
}

} // namespace Calyx
