// The floor of the PSM table readers: every line of a tab-separated file
// split into its fields, and nothing more (see bench/psm_tables_read.sh).
// With column names, also the numbers a reader must convert: from the first
// line that names them all (the header) on, the fields of those columns in
// every row of as many fields are read with std::from_chars (a field that is
// no number is counted, not an error).
//   table_split FILE [COLUMN...]   prints the counts and the time in seconds
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

int main(int argc, char** argv)
{
  if (argc < 2) {
    std::cerr << "usage: table_split FILE [COLUMN...]\n";
    return 2;
  }
  const auto start = std::chrono::steady_clock::now();
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(std::fopen(argv[1], "rb"), &std::fclose);
  if (!in) {
    std::cerr << argv[1] << ": cannot open\n";
    return 1;
  }
  std::vector<char> buffer(1U << 20U);
  std::string carry; // a line cut by the end of a read
  std::vector<std::string_view> fields;
  long lines = 0;
  long field_count = 0;
  const std::vector<std::string_view> names(argv + 2, argv + argc);
  std::vector<std::size_t> columns; // of names, once the header is found
  std::size_t header_fields = 0;
  double sum = 0.0; // so that no conversion is left out
  long numbers = 0;
  long not_numbers = 0;
  auto split = [&](std::string_view line) {
    fields.clear();
    std::size_t from = 0;
    while (true) {
      const std::size_t tab = line.find('\t', from);
      fields.push_back(line.substr(from, tab - from));
      if (tab == std::string_view::npos) break;
      from = tab + 1;
    }
    ++lines;
    field_count += static_cast<long>(fields.size());
    if (names.empty()) return;
    if (columns.empty()) {
      for (const std::string_view name : names) {
        const auto at = std::find(fields.begin(), fields.end(), name);
        if (at == fields.end()) return;
        columns.push_back(static_cast<std::size_t>(at - fields.begin()));
      }
      header_fields = fields.size();
      return;
    }
    if (fields.size() != header_fields) return;
    for (const std::size_t column : columns) {
      const std::string_view field = fields[column];
      double value = 0.0;
      const auto [stop, error] = std::from_chars(field.data(), field.data() + field.size(), value);
      if (error == std::errc() && stop == field.data() + field.size()) {
        sum += value;
        ++numbers;
      } else {
        ++not_numbers;
      }
    }
  };
  std::size_t got = 0;
  while ((got = std::fread(buffer.data(), 1, buffer.size(), in.get())) > 0) {
    std::string_view text(buffer.data(), got);
    std::size_t from = 0;
    while (true) {
      const std::size_t end = text.find('\n', from);
      if (end == std::string_view::npos) {
        carry.append(text.substr(from));
        break;
      }
      if (carry.empty()) {
        split(text.substr(from, end - from));
      } else {
        carry.append(text.substr(from, end - from));
        split(carry);
        carry.clear();
      }
      from = end + 1;
    }
  }
  if (!carry.empty()) split(carry);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::cout << "split: " << lines << " lines, " << field_count << " fields";
  if (!names.empty()) {
    std::cout << ", " << numbers << " numbers (sum " << sum << "), " << not_numbers
              << " not numbers";
  }
  std::cout << ", " << seconds << " s\n";
  return 0;
}
