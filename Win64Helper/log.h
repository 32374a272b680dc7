// The helper's messages: the debug level read from "debug.ini", the log file "ZELCLSP.log",
// and LogInfo / LogError, which format one message into the shared message buffer under the
// one lock and write it verbatim to the console and, with its time and thread prefix, to the
// log file.
#pragma once

#include <string>

#include "common/format.h"
#include "common/win_types.h"

namespace HELPER_NS {

// The size of the shared message buffer; a longer message is cut to kMessageBufferSize - 1
// bytes.
constexpr std::size_t kMessageBufferSize = 4096;

// 2 until "debug.ini" is read; only the low 8 bits of the value read count.
extern signed char debugLevel;
// Empty when the path does not fit in MAX_PATH characters (no file lines are written then).
extern char logFilePath[MAX_PATH];

// Runs once per process: lock, "debug.ini" level, log file path (and, on Windows Vista and
// later, the log folder under c:\programdata).
void InitLogging();
// True when GetVersionExA succeeds and reports an NT system of major version 6 or more.
bool IsVistaOrLater();
// Creates every missing folder of `path`; failures are ignored.
void CreateDirectoryPath(const char* path);
// Forgets the logging state so that a new run starts as a fresh process.
void ResetLogging();

// The steps that LogInfo and LogError share. BeginMessage runs InitLogging when needed and
// returns false (taking nothing) when the level is below `threshold`; otherwise it takes the
// lock. WriteMessage puts the text into the message buffer (shortened to fit), writes it to
// the console and the log file and leaves the lock.
bool BeginMessage(int threshold);
void WriteMessage(const std::string& text);

template <typename... Args>
void LogInfo(const char* format, const Args&... args) {
  if (!BeginMessage(2)) return;
  WriteMessage(fmt::Format(format, args...));
}

template <typename... Args>
void LogError(const char* format, const Args&... args) {
  if (!BeginMessage(1)) return;
  WriteMessage(fmt::Format(format, args...));
}

}  // namespace HELPER_NS
