/*
 * Defines the exceptions the library throws, each carrying its source position, a name and a
 * message. BaseException prepares the what() text as "Name: message"; exceptions tied to a file
 * replace it through setWhat_ with text that starts with the file name, while getMessage keeps the
 * original wording. FileNotFound can also find out for itself why a file is unreadable.
 */
#include <calyx/Exception.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

namespace Calyx::Exception {

// `file` and `function` are kept as pointers, so they must outlive the exception; string literals
// do.
BaseException::BaseException(const char* file, int line, const char* function, std::string name,
                             std::string message)
  : file_(file)
  , line_(line)
  , function_(function)
  , name_(std::move(name))
  , message_(std::move(message))
{
  // Reads the members, since the parameters have been moved from. Building the text here lets
  // what() return it without allocating.
  what_ = name_ + ": " + message_;
}

BaseException::~BaseException() = default;

const char* BaseException::what() const noexcept
{
  return what_.c_str();
}
const char* BaseException::getFile() const noexcept
{
  return file_;
}
int BaseException::getLine() const noexcept
{
  return line_;
}
const char* BaseException::getFunction() const noexcept
{
  return function_;
}
const std::string& BaseException::getName() const noexcept
{
  return name_;
}
const std::string& BaseException::getMessage() const noexcept
{
  return message_;
}
void BaseException::setWhat_(std::string text)
{
  what_ = std::move(text);
}

namespace {

/// Why `filename` cannot be opened for reading, looked up when the error is
/// raised: "file not found", "permission denied", "is a folder, not a file",
/// or the system's own words for any other cause.
std::string unreadableReason(const std::string& filename)
{
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(filename, error);
  // Tested before the error code, which may be set for a missing path as well.
  if (status.type() == std::filesystem::file_type::not_found) return "file not found";
  if (error == std::errc::permission_denied) return "permission denied"; // a folder on the way
  if (error) return "cannot be read: " + error.message();
  if (std::filesystem::is_directory(status)) return "is a folder, not a file";
  // status needs no read permission on the file itself, so only opening it shows whether reading
  // is allowed. If this succeeds, the earlier cause is gone and just a general reason can be
  // given.
  std::FILE* stream = std::fopen(filename.c_str(), "rb");
  if (stream != nullptr) {
    std::fclose(stream);
    return "could not be opened for reading";
  }
  if (errno == EACCES || errno == EPERM) return "permission denied";
  return std::string("cannot be read: ") + std::strerror(errno);
}

} // namespace

// Examines the file while the exception is being built, so the reason reflects its state at that
// moment, not at the failed open. Callers that already know the cause use the other constructor.
FileNotFound::FileNotFound(const char* file, int line, const char* function,
                           const std::string& filename)
  : FileNotFound(file, line, function, filename, unreadableReason(filename))
{}

FileNotFound::FileNotFound(const char* file, int line, const char* function,
                           const std::string& filename, const std::string& reason)
  : BaseException(file, line, function, "FileNotFound", "the file '" + filename + "': " + reason)
  , filename_(filename)
  , reason_(reason)
{
  // For a missing data.txt, what() gives "data.txt: file not found", while getMessage() gives "the
  // file 'data.txt': file not found".
  setWhat_(filename + ": " + reason);
}

// `filename` may be any label for the input: EmpiricalFormula passes "formula 'Xx'", which then
// starts the what() text.
ParseError::ParseError(const char* file, int line, const char* function, const std::string& message,
                       const std::string& filename)
  : BaseException(file, line, function, "ParseError", message)
  , filename_(filename)
{
  setWhat_(filename + ": " + message);
}

ConversionError::ConversionError(const char* file, int line, const char* function,
                                 const std::string& text, const std::string& target)
  : BaseException(file, line, function, "ConversionError",
                  "cannot convert \"" + text + "\" to " + target)
  , text_(text)
{}

UnableToCreateFile::UnableToCreateFile(const char* file, int line, const char* function,
                                       const std::string& filename, const std::string& reason)
  : BaseException(file, line, function, "UnableToCreateFile",
                  "cannot write '" + filename + "': " + reason)
  , filename_(filename)
{
  setWhat_(filename + ": cannot write: " + reason);
}

// `what` is the kind of thing sought and becomes part of the message, as in "unknown element
// 'Xx'"; getting the bare key back needs key_.
ElementNotFound::ElementNotFound(const char* file, int line, const char* function,
                                 const std::string& what, const std::string& key)
  : BaseException(file, line, function, "ElementNotFound", "unknown " + what + " '" + key + "'")
  , key_(key)
{}

InvalidValue::InvalidValue(const char* file, int line, const char* function,
                           const std::string& message)
  : BaseException(file, line, function, "InvalidValue", message)
{}

IndexOverflow::IndexOverflow(const char* file, int line, const char* function,
                             unsigned long long index, unsigned long long size)
  : BaseException(file, line, function, "IndexOverflow",
                  "index " + std::to_string(index) + " is past the end (size " +
                      std::to_string(size) + ")")
{}

} // namespace Calyx::Exception
