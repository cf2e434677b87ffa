#pragma once

#include <calyx/CalyxExport.h>

#include <exception>
#include <string>

namespace Calyx::Exception {

/// Root of every exception that Calyx throws.
///
/// Carries where it was thrown (source file, line and function text), the
/// name of its kind and a message for the user. `what()` gives one line
/// that contains the message word for word.
///
/// ```cpp
/// try { file.load(path, spectrum); }
/// catch (const Exception::BaseException& e) { std::cerr << e.what() << '\n'; }
/// ```
class CALYX_EXPORT BaseException : public std::exception
{
public:
  /// `file`, `line` and `function` locate the throw; `name` is the kind of
  /// failure, `message` what went wrong, for the user.
  BaseException(const char* file, int line, const char* function, std::string name,
                std::string message);
  ~BaseException() override;

  /// "<name>: <message>" unless a derived kind composes its own line.
  const char* what() const noexcept override;

  const char* getFile() const noexcept;
  int getLine() const noexcept;
  const char* getFunction() const noexcept;
  const std::string& getName() const noexcept;
  const std::string& getMessage() const noexcept;

protected:
  /// Lets a derived kind replace the one-line text given by `what()`.
  void setWhat_(std::string text);

private:
  const char* file_;
  int line_;
  const char* function_;
  std::string name_;
  std::string message_;
  std::string what_;
};

/// A file could not be opened for reading. `what()` says which cause:
/// "<filename>: file not found", "<filename>: permission denied",
/// "<filename>: is a folder, not a file", or "<filename>: cannot be read:
/// <the system's reason>"; the cause is looked up when the exception is made.
class CALYX_EXPORT FileNotFound : public BaseException
{
public:
  FileNotFound(const char* file, int line, const char* function, const std::string& filename);
  /// With the cause already known (e.g. "is a folder, not a file").
  FileNotFound(const char* file, int line, const char* function, const std::string& filename,
               const std::string& reason);

  /// The file name as it was given.
  const std::string& getFileName() const noexcept { return filename_; }
  /// The cause: "file not found", "permission denied" ...
  const std::string& getReason() const noexcept { return reason_; }

private:
  std::string filename_;
  std::string reason_;
};

/// Input text does not follow its format. The message says what is wrong and
/// where (e.g. the line number); `getFileName()` names the input.
class CALYX_EXPORT ParseError : public BaseException
{
public:
  /// `message` describes the fault, `filename` names the input it was found in;
  /// `what()` gives "<filename>: <message>".
  ParseError(const char* file, int line, const char* function, const std::string& message,
             const std::string& filename);

  const std::string& getFileName() const noexcept { return filename_; }

private:
  std::string filename_;
};

/// A text could not be converted to a number (see `String::toInt`, `String::toDouble`).
class CALYX_EXPORT ConversionError : public BaseException
{
public:
  /// `text` is the offending text, quoted in the message; `target` names what
  /// it should have been ("an integer", "a floating-point number").
  ConversionError(const char* file, int line, const char* function, const std::string& text,
                  const std::string& target);

  const std::string& getText() const noexcept { return text_; }

private:
  std::string text_;
};

/// A file could not be written (folder missing, no permission, disk full).
class CALYX_EXPORT UnableToCreateFile : public BaseException
{
public:
  /// `reason` says why, e.g. the system's error text.
  UnableToCreateFile(const char* file, int line, const char* function, const std::string& filename,
                     const std::string& reason);

  const std::string& getFileName() const noexcept { return filename_; }

private:
  std::string filename_;
};

/// An element was asked for that does not exist (unknown name, index out of range).
class CALYX_EXPORT ElementNotFound : public BaseException
{
public:
  /// `what` names the kind of thing looked up ("residue", "element", "parameter"),
  /// `key` the name or index that was not found.
  ElementNotFound(const char* file, int line, const char* function, const std::string& what,
                  const std::string& key);

  const std::string& getKey() const noexcept { return key_; }

private:
  std::string key_;
};

/// A value is outside the range its operation accepts.
class CALYX_EXPORT InvalidValue : public BaseException
{
public:
  InvalidValue(const char* file, int line, const char* function, const std::string& message);
};

/// An index is past the end of what it indexes.
class CALYX_EXPORT IndexOverflow : public BaseException
{
public:
  IndexOverflow(const char* file, int line, const char* function, unsigned long long index,
                unsigned long long size);
};

} // namespace Calyx::Exception

/// Source location arguments for Calyx exceptions: file, line, function.
#define CALYX_HERE __FILE__, __LINE__, static_cast<const char*>(__func__)
