// What the readers of peptide-spectrum matches share: quoting text in
// messages, the numbers of a spectrum reference, and the root element of an
// XML results file (which chooses the reader).
#pragma once
#include <calyx/PeptideSpectrumMatch.h>
#include <calyx/String.h>

#include <string_view>

namespace Calyx::Internal::Psm {

/// At most the first 60 bytes of `text`, printable, in quotes.
String quote(std::string_view text);

/// `scan=N` and `index=N` in a native ID or spectrum reference, into
/// `psm.scan_number` and `psm.spectrum_index`.
void readReferenceNumbers(std::string_view ref, PeptideSpectrumMatch& psm);

/// The name of the root element of an XML file (its namespace prefix
/// dropped), read from the file's first bytes past a byte-order mark, the XML
/// declaration, comments, processing instructions and a document type
/// declaration; empty when the file does not start as XML. The file is
/// plain or gzip-compressed.
String xmlRootName(const String& filename);

} // namespace Calyx::Internal::Psm
