// Tests of the product log: sinks, the timestamp prefix, the file sink's failure and ToWide.
#include "ZelCleanUp/driver/logger.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>

#include "simulator/machine.h"
#include "simulator/system_sim.h"

namespace {

class CaptureStdout {
 public:
  CaptureStdout() : previous_(std::cout.rdbuf(buffer_.rdbuf())) {}
  ~CaptureStdout() { std::cout.rdbuf(previous_); }
  std::string Text() const { return buffer_.str(); }

 private:
  std::ostringstream buffer_;
  std::streambuf* previous_;
};

// A sink that appends what it is given, tagged, to a shared record.
class RecordingSink : public LogBase {
 public:
  RecordingSink(std::string tag, std::vector<std::string>* record) : tag_(tag), record_(record) {}
  void Write(const std::string& text) override { record_->push_back(tag_ + ":" + text); }

 private:
  std::string tag_;
  std::vector<std::string>* record_;
};

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class LoggerTest : public ::testing::Test {
 protected:
  LoggerTest() : system_(core_), scoped_(Platform()) {
    core_.bootTime = SYSTEMTIME{2021, 3, 0, 3, 7, 5, 9, 0};
    char pattern[] = "/tmp/zel_logger_XXXXXX";
    dir_ = mkdtemp(pattern);
  }
  ~LoggerTest() override {
    Logger::Instance().Clear();
    std::string cmd = "rm -rf '" + dir_ + "'";
    (void)!system(cmd.c_str());
  }
  os::Platform& Platform() {
    platform_.system = &system_;
    return platform_;
  }

  sim::SimCore core_;
  sim::SimSystem system_;
  os::Platform platform_;
  sim::ScopedCleanupPlatform scoped_;
  std::string dir_;
};

TEST_F(LoggerTest, TimestampHasLeadingZerosAndTheWholeYear) {
  struct Case {
    SYSTEMTIME time;
    const char* expected;
  } cases[] = {
      {{2021, 3, 0, 3, 7, 5, 9, 0}, "03/03/2021 07:05:09 "},
      {{2021, 12, 0, 31, 23, 59, 58, 0}, "31/12/2021 23:59:58 "},
      {{2000, 1, 0, 10, 0, 0, 0, 0}, "10/01/2000 00:00:00 "},
      {{9999, 11, 0, 30, 10, 10, 10, 0}, "30/11/9999 10:10:10 "},
  };
  for (const Case& c : cases) {
    core_.bootTime = c.time;
    EXPECT_EQ(MakeTimestamp(), c.expected);
  }
}

TEST_F(LoggerTest, NoSinkWritesNothing) {
  CaptureStdout out;
  Logger::Instance().Log("nothing\n");
  EXPECT_EQ(out.Text(), "");
}

TEST_F(LoggerTest, SinksGetEveryTextInRegistrationOrderUnchanged) {
  std::vector<std::string> record;
  RecordingSink first("console", &record), second("file", &record);
  Logger::Instance().AddSink(&first);
  Logger::Instance().AddSink(&second);
  Logger::Instance().Log("100% done %s %d\n");
  Logger::Instance().Log("two");
  EXPECT_EQ(record, (std::vector<std::string>{"console:100% done %s %d\n", "file:100% done %s %d\n",
                                               "console:two", "file:two"}));
  Logger::Instance().Clear();
  Logger::Instance().Log("after clear");
  EXPECT_EQ(record.size(), 4u);
}

TEST_F(LoggerTest, ConsoleAndFileWriteTheSameBytesWithNoLineEndAdded) {
  std::string path = dir_ + "/run.log";
  {
    std::ofstream old(path);
    old << "old content that must go\n";
  }
  CaptureStdout out;
  {
    ConsoleLog console;
    FileLog file(path);
    Logger::Instance().AddSink(&console);
    Logger::Instance().AddSink(&file);
    Logger::Instance().Log("Deleting ");
    Logger::Instance().Log("Clean up finished!\n");
    Logger::Instance().Clear();
  }
  const std::string expected = "03/03/2021 07:05:09 Deleting 03/03/2021 07:05:09 Clean up finished!\n";
  EXPECT_EQ(out.Text(), expected);
  EXPECT_EQ(ReadFile(path), expected);
}

TEST_F(LoggerTest, LongTextIsWrittenWhole) {
  std::string text(2000, 'x');
  text += "%ls\n";
  CaptureStdout out;
  ConsoleLog console;
  Logger::Instance().AddSink(&console);
  Logger::Instance().Log(FormatText("%s", text));
  Logger::Instance().Clear();
  EXPECT_EQ(out.Text(), "03/03/2021 07:05:09 " + text);
}

TEST_F(LoggerTest, FileThatCannotBeOpenedThrowsTheAbortMessage) {
  for (std::string path : {dir_ + "/missing/run.log", dir_, std::string()}) {
    try {
      FileLog file(path);
      ADD_FAILURE() << "no error for " << path;
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "Unable to open the file! Abort!\n") << path;
    }
  }
}

TEST_F(LoggerTest, ToWideConvertsTheAnsiCodePageAndEndsAtTheFirstZero) {
  struct Case {
    std::string narrow;
    std::u16string wide;
  } cases[] = {
      {"", u""},
      {"C:\\Users\\Default", u"C:\\Users\\Default"},
      {"\x80 \xe9\xff", u"\u20ac \u00e9\u00ff"},
      {std::string("ab\0cd", 5), u"ab"},
  };
  for (const Case& c : cases) EXPECT_EQ(ToWide(c.narrow), c.wide) << c.narrow;
}

TEST_F(LoggerTest, ToWideKeepsTheTextWhenTheConversionFails) {
  core_.ArmFault("MultiByteToWideChar", 1, ERROR_INVALID_PARAMETER);
  EXPECT_EQ(ToWide("Software\\Zel"), u"Software\\Zel");
}

TEST_F(LoggerTest, FormatWideTextBuildsPathsAndSubstitutesWideCharacters) {
  EXPECT_EQ(FormatWideText("%ls\\%ls", std::u16string(u"Software"), std::u16string(u"Caf\u00e9")),
            u"Software\\Caf\u00e9");
  // A character without a byte in the code page becomes '?', the rest is kept.
  EXPECT_EQ(FormatWideText("%ls\\zelmarsh", std::u16string(u"C:\\\u0416x")), u"C:\\?x\\zelmarsh");
}

}  // namespace
