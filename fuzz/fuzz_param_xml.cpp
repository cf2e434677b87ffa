// Fuzz entry point for the parameter file reader: any bytes as a parameter
// file must either load or throw a ParseError naming a line, never crash,
// hang or leak. What loads must store and load again to the same parameters,
// and a failed load must leave the target as it was.
#include <calyx/Exception.h>
#include <calyx/ParamXMLFile.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  static const std::string path = (std::filesystem::temp_directory_path() /
                                   ("calyx-fuzz-param-" + std::to_string(::getpid()) + ".ini"))
                                      .string();
  static const bool cleanup = [] { return std::atexit([] { std::remove(path.c_str()); }) == 0; }();
  (void)cleanup;
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  Calyx::ParamXMLFile file;
  Calyx::Param param;
  param.setValue("sentinel", 1);
  const Calyx::Param before = param;
  try {
    file.load(path, param);
  } catch (const Calyx::Exception::ParseError& e) {
    if (param != before) __builtin_trap();
    if (e.getMessage().rfind("line ", 0) != 0 && e.getMessage().rfind("read error", 0) != 0)
      __builtin_trap();
    return 0;
  }
  // Accepted input: its restrictions hold, and it round-trips exactly.
  param.validate();
  const std::string text = file.toText(param);
  Calyx::Param again;
  file.fromText(text, again, "stored");
  if (again != param || file.toText(again) != text) __builtin_trap();
  return 0;
}
