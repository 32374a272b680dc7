// The product log: the Logger, its console and file sinks, the timestamp prefix and ToWide.
#include "ZelCleanUp/driver/logger.h"

#include <climits>
#include <iostream>
#include <stdexcept>

#include "ZelCleanUp/os/platform.h"

void ConsoleLog::Write(const std::string& text) {
  std::cout << MakeTimestamp() << text;
}

FileLog::FileLog(const std::string& fileName)
    : fileName(fileName), stream(fileName, std::ios::out | std::ios::trunc) {
  if (!stream.is_open()) throw std::runtime_error("Unable to open the file! Abort!\n");
}

FileLog::~FileLog() {
  // Nobody is left to tell about a failed close; the stream keeps its error state.
  stream.close();
}

void FileLog::Write(const std::string& text) {
  stream << MakeTimestamp() << text;
}

Logger& Logger::Instance() {
  static Logger instance;  // created on first use; safe against concurrent first use
  return instance;
}

Logger::~Logger() = default;

void Logger::AddSink(LogBase* sink) { sinks.push_back(sink); }

void Logger::Log(const std::string& text) {
  for (LogBase* sink : sinks) sink->Write(text);
}

void Logger::Clear() { sinks.clear(); }

std::string MakeTimestamp() {
  SYSTEMTIME now{};
  os::Sys().GetLocalTime(&now);
  return FormatText("%02u/%02u/%u %02u:%02u:%02u ", now.wDay, now.wMonth, now.wYear, now.wHour,
                    now.wMinute, now.wSecond);
}

std::u16string ToWide(const std::string& text) {
  if (text.empty()) return std::u16string();
  // Texts beyond INT_MAX bytes are converted up to that length (no message is that long).
  int length = text.size() > static_cast<std::size_t>(INT_MAX) ? INT_MAX
                                                               : static_cast<int>(text.size());
  std::u16string wide;
  int needed = os::Sys().MultiByteToWideChar(CP_ACP, 0, text.data(), length, nullptr, 0);
  if (needed > 0) {
    wide.resize(static_cast<std::size_t>(needed));
    int written =
        os::Sys().MultiByteToWideChar(CP_ACP, 0, text.data(), length, wide.data(), needed);
    wide.resize(written > 0 ? static_cast<std::size_t>(written) : 0);
    if (written <= 0) needed = 0;
  }
  if (needed <= 0) {
    // The conversion refused the text: keep it rather than lose it, byte for byte as Latin-1.
    wide.clear();
    for (int i = 0; i < length; ++i) {
      wide.push_back(static_cast<char16_t>(static_cast<unsigned char>(text[i])));
    }
  }
  std::size_t zero = wide.find(u'\0');
  if (zero != std::u16string::npos) wide.resize(zero);
  return wide;
}
