"""Reads an mzML file written by MzMLFile::store from the standard's example
(tiny.pwiz.1.1.mzML) with pymzml and checks what it finds; checks the offset
index and the SHA-1 checksum independently with the standard library.
With --annotated, the file is the one annotated spectrum of annotated.mzML
instead: pymzml reads its peaks, and its string data array is decoded with
the standard library."""
import base64
import hashlib
import re
import sys
import zlib

import pymzml

annotated = sys.argv[1] == "--annotated"
path = sys.argv[-1]
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)


def check_annotated():
    spectra = list(pymzml.run.Reader(path))
    check(len(spectra) == 1, "1 spectrum")
    peaks = len(spectra[0].mz)
    text = open(path, "rb").read().decode()
    arrays = re.findall(r'<binaryDataArray encodedLength="(\d+)">(.*?)</binaryDataArray>', text,
                        re.S)
    check(len(arrays) == 4, "4 arrays")
    for length, body in arrays:
        binary = re.search(r"<binary>(.*)</binary>", body).group(1)
        check(int(length) == len(binary), "encodedLength")
    strings = [body for _, body in arrays if 'accession="MS:1001479"' in body]
    if len(strings) != 1 or 'value="mzPAF annotation"' not in strings[0]:
        print("FAILED: no annotation array")
        sys.exit(1)
    data = zlib.decompress(base64.b64decode(re.search(r"<binary>(.*)</binary>",
                                                      strings[0]).group(1)))
    texts = data.split(b"\0")
    check(data.endswith(b"\0") and len(texts) - 1 == peaks, "one string per peak")
    check(any(b"," in t for t in texts) and b"" in texts, "texts")
    if failures:
        print("FAILED: " + ", ".join(failures))
        sys.exit(1)
    print("pymzml read %d peaks; %d annotation strings" % (peaks, len(texts) - 1))
    sys.exit(0)


if annotated:
    check_annotated()

# The index and the checksum, from the bytes.
data = open(path, "rb").read()
checksum_tag = b"<fileChecksum>"
end = data.index(checksum_tag) + len(checksum_tag)
stored = re.search(rb"<fileChecksum>([0-9a-f]{40})</fileChecksum>", data).group(1).decode()
check(hashlib.sha1(data[:end]).hexdigest() == stored, "SHA-1 checksum")
index_offset = int(re.search(rb"<indexListOffset>(\d+)</indexListOffset>", data).group(1))
check(data[index_offset:].startswith(b"<indexList "), "indexListOffset")
offsets = re.findall(rb'<offset idRef="([^"]*)">(\d+)</offset>', data)
check(len(offsets) == 6, "6 index entries")
for ref, offset in offsets:
    head = data[int(offset):int(offset) + 200]
    check(re.match(rb'<(spectrum|chromatogram) index="\d+" id="' + re.escape(ref) + b'"', head),
          "offset of " + ref.decode())

# The spectra, through pymzml.
run = pymzml.run.Reader(path)
spectra = list(run)
check(len(spectra) == 4, "4 spectra")
first, second, empty, last = spectra
check(first.ID == "scan=19" or first.id_dict.get("scan") == 19, "first id")
check(first.ms_level == 1 and second.ms_level == 2, "ms levels")
check(abs(first.scan_time_in_minutes() - 5.8905) < 1e-9, "first scan time")
check(list(first.mz) == [float(v) for v in range(15)], "first m/z")
check(list(first.i) == [float(v) for v in range(15, 0, -1)], "first intensities")
check(list(second.mz) == [float(v) for v in range(0, 20, 2)], "second m/z")
precursors = second.selected_precursors
check(len(precursors) == 1 and abs(precursors[0]["mz"] - 445.34) < 1e-9, "precursor m/z")
check(precursors[0].get("charge") == 2, "precursor charge")
check(len(empty.mz) == 0, "empty spectrum")
check(abs(last.scan_time_in_minutes() - 42.05 / 60) < 1e-9, "last scan time")


if failures:
    print("FAILED: " + ", ".join(failures))
    sys.exit(1)
print("pymzml read %d spectra; index and checksum correct" % len(spectra))
