// Differential fuzz entry point for the two readers of parameter files. The
// fast scanner may decline a text it does not take, but whatever it reads
// the general XML reader must read into an equal Param, and whatever it
// refuses the general reader must refuse, for the same reason unless the
// document as a whole is at fault (the general reader checks that first).
// `ParamXMLFile::fromText`, which tries the scanner first, must give what
// the general reader gives, message included.
#include <calyx/Exception.h>
#include <calyx/ParamXMLFile.h>
#include <calyx/ParamXMLReaders.h>

#include <cstdint>
#include <string>
#include <string_view>

using namespace Calyx;

namespace {

/// Faults of the document as a whole, which the general reader reports
/// before looking at any element.
bool isDocumentFault(std::string_view reason)
{
  for (const std::string_view prefix :
       {"malformed XML", "text outside the <parameters> element", "a second top-level element",
        "no <parameters> element", "the top-level element is"}) {
    if (reason.starts_with(prefix)) return true;
  }
  return false;
}

/// The reason of a "line <n>: <reason>" message.
std::string_view reasonOf(std::string_view message)
{
  const auto colon = message.find(": ");
  if (!message.starts_with("line ") || colon == std::string_view::npos) __builtin_trap();
  return message.substr(colon + 2);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  const std::string text(reinterpret_cast<const char*>(data), size);
  const String filename("fuzz.ini");

  Param general;
  bool general_read = false;
  std::string general_message;
  try {
    Internal::readParamXMLGeneral(text, general, filename);
    general_read = true;
  } catch (const Exception::ParseError& e) {
    general_message = e.getMessage();
  }

  Param scanned;
  String refusal;
  switch (Internal::scanParamXMLFast(text, scanned, refusal)) {
  case Internal::FastScanOutcome::Read:
    if (!general_read || scanned != general) __builtin_trap();
    break;
  case Internal::FastScanOutcome::Refused:
    if (general_read) __builtin_trap();
    if (!isDocumentFault(reasonOf(general_message)) && reasonOf(general_message) != refusal)
      __builtin_trap();
    break;
  case Internal::FastScanOutcome::Declined: break;
  }

  Param loaded;
  try {
    ParamXMLFile().fromText(text, loaded, filename);
    if (!general_read || loaded != general) __builtin_trap();
  } catch (const Exception::ParseError& e) {
    if (general_read || e.getMessage() != general_message) __builtin_trap();
  }
  return 0;
}
