// The product log: the one Logger, its sinks (console, file) and the text helpers that every
// step uses to build messages and wide paths.
#pragma once

#include <fstream>
#include <string>
#include <vector>

#include "common/format.h"

class LogBase {
 public:
  virtual ~LogBase() = default;
  virtual void Write(const std::string& text) = 0;
};

// Standard output, switch "/c".
class ConsoleLog : public LogBase {
 public:
  void Write(const std::string& text) override;
};

// A file named on the command line, switch "/f". The constructor creates or truncates the
// file and throws std::runtime_error("Unable to open the file! Abort!\n") when it cannot.
class FileLog : public LogBase {
 public:
  explicit FileLog(const std::string& fileName);
  ~FileLog() override;
  void Write(const std::string& text) override;

 private:
  std::string fileName;
  std::ofstream stream;
};

class Logger {
 public:
  static Logger& Instance();
  virtual ~Logger();
  // The sink is not owned; whoever created it deletes it after Clear().
  void AddSink(LogBase* sink);
  void Log(const std::string& text);
  void Clear();

 private:
  Logger() = default;
  std::vector<LogBase*> sinks;
};

// "dd/mm/yyyy hh:mm:ss " in local time.
std::string MakeTimestamp();

// printf-style formatting into narrow text ("%ls" narrows wide text); see common/format.h.
template <typename... Args>
std::string FormatText(const char* format, const Args&... args) {
  return fmt::Format(format, args...);
}

// Narrow text in the ANSI code page to UTF-16, up to the first NUL.
std::u16string ToWide(const std::string& text);

template <typename... Args>
std::u16string FormatWideText(const char* format, const Args&... args) {
  return ToWide(FormatText(format, args...));
}
