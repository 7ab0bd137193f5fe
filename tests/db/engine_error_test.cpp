/*
 * Tests the engine's error texts and the LastError record through their public calls.
 * ResultCodeText maps result codes, and EngineErrorMessage maps engine error numbers, to fixed
 * texts; some engine texts embed an argument. ThrowEngineError raises an EngineError that carries
 * its number, its description and a formatted message. LastError holds one error at a time, taken
 * from engine errors, syntax errors or caught exceptions, and can write a line to an EngineLog.
 * RecordingLog keeps those lines so the tests can check their level, source and text.
 */
#include "db/engine_error.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace db {
namespace {

// One captured EngineLog::Write call, with source and message held as owned strings.
struct LogLine {
  int level;
  std::string source;
  std::string message;
};

class RecordingLog : public EngineLog {
 public:
  // Copies both views into std::string, because the views may point into buffers that are gone
  // once Write returns.
  void Write(int level, std::string_view source, std::string_view message) override {
    lines.push_back({level, std::string(source), std::string(message)});
  }
  std::vector<LogLine> lines;
};

// The -59 text keeps its %d placeholders, so ResultCodeText returns the template without
// formatting it.
TEST(ResultCodeTextTest, SampleOfTheTable) {
  struct Case {
    int code;
    const char* text;
  };
  const Case cases[] = {
      {1, "Unknown error"},
      {0, "No error"},
      {-1, "Cannot open table"},
      {-12, "Wrong password"},
      {-38, "Record is unchanged"},
      {-59, "The SQL command has an error at row %d, column %d"},
      {-102,
       "An error occured in the database engine. Please save your work and re-start the "
       "application"},
      {-52, "Relation table (*.rel) not found"},
      {-205, "Import failed"},
  };
  for (const Case& c : cases) {
    // Streaming the code into the failure message names the case that failed.
    EXPECT_EQ(ResultCodeText(c.code), c.text) << c.code;
  }
}

TEST(ResultCodeTextTest, CodesOutsideTheTableAreUnknown) {
  // Each code sits just beside a table entry (-37 next to -38, -103 past -102, -206 past -205) or
  // at a 16-bit extreme, so gaps and ends of the table are covered.
  for (int code : {2, -4, -6, -37, -103, -200, -206, 32767, -32768}) {
    EXPECT_EQ(ResultCodeText(code), "Unknown error") << code;
  }
}

// The argument is quoted in some texts, used bare in others, ignored by 19 and is the whole text
// for 135.
TEST(EngineErrorMessageTest, SampleOfTheTable) {
  struct Case {
    int number;
    const char* argument;
    const char* message;
  };
  const Case cases[] = {
      {1, "kunden.dat", "Cannot open file \"kunden.dat\""},
      {14, "Name", "\"Name\" is not a data field"},
      {19, "", "Record not found"},
      {19, "ignored", "Record not found"},
      {38, "", "The supplied user credentials are invalid"},
      {75, "", "Expressions and statements must must not exceed 255 characters"},
      {123, "bad_alloc", "Exception: bad_alloc"},
      {135, "free text", "free text"},
      {142, "x.dat", "Permission denied to read file x.dat"},
      {181, "", "The record ist not in edit mode (call NewRec or ModfiyRec)"},
      {176, "sysX",
       "\"sysX\" is not a valid index name. Index names must be valid identifiers and must not "
       "start with \"sys\" or \"tmpIdx\""},
      {186, "",
       "The password is invalid (too short, too long or misses the numeric code part for "
       "classic encryption)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EngineErrorMessage(c.number, c.argument), c.message) << c.number;
  }
}

// The argument is put into the text literally and is never used as a format string; the default
// argument is empty, which leaves empty quotes.
TEST(EngineErrorMessageTest, ArgumentIsInsertedVerbatim) {
  EXPECT_EQ(EngineErrorMessage(50, "%s%d"), "Unknown identifier \"%s%d\"");
  EXPECT_EQ(EngineErrorMessage(50), "Unknown identifier \"\"");
}

TEST(EngineErrorMessageTest, NumbersWithoutMessageAreUnknown) {
  // Zero, kErrAlreadyRecorded and negative numbers all give the fallback here; EngineErrorMessage
  // does not negate, unlike LastError::Record.
  for (int number : {0, 15, 17, 100, 163, 187, kErrAlreadyRecorded, -38}) {
    EXPECT_EQ(EngineErrorMessage(number, "x"), "Unknown error") << number;
  }
}

// what() gives the raw number and description, while Message() gives the table text with the
// description as its argument.
TEST(EngineErrorTest, CarriesNumberDescriptionAndMessage) {
  try {
    ThrowEngineError(kErrTableNotFound, "kunden");
    FAIL() << "nothing thrown";
  } catch (const EngineError& error) {
    EXPECT_EQ(error.number(), 88);
    EXPECT_EQ(error.description(), "kunden");
    EXPECT_STREQ(error.what(), "Code = 88, Description = kunden");
    EXPECT_EQ(error.Message(), "Table \"kunden\" not found");
  }
}

TEST(LastErrorTest, StartsEmpty) {
  LastError last;
  EXPECT_FALSE(last.HasError());
  EXPECT_EQ(last.state(), LastErrorState::kNone);
  EXPECT_EQ(last.number(), 0);
  EXPECT_EQ(last.Message(), "");
}

TEST(LastErrorTest, RecordsAndFormats) {
  LastError last;
  last.Record(kErrCannotOpenFile, "a.dat");
  EXPECT_EQ(last.state(), LastErrorState::kEngineError);
  EXPECT_EQ(last.number(), 1);
  EXPECT_EQ(last.argument(), "a.dat");
  EXPECT_EQ(last.Message(), "Cannot open file \"a.dat\"");
}

// Record uses the absolute value, so -38 is stored as 38.
TEST(LastErrorTest, NegatedNumberIsTakenAsItsEngineError) {
  LastError last;
  last.Record(-kErrWrongPassword);
  EXPECT_EQ(last.number(), 38);
}

// A new Record replaces the argument as well, so an error recorded without one leaves it empty;
// only Clear empties the record.
TEST(LastErrorTest, LaterErrorReplacesEarlierOneAndNothingElseClearsIt) {
  LastError last;
  last.Record(kErrTableNotFound, "a");
  // A successful operation touches nothing; the error stays.
  EXPECT_EQ(last.number(), 88);
  last.Record(kErrDivisionByZero);
  EXPECT_EQ(last.number(), 178);
  EXPECT_EQ(last.argument(), "");
  last.Clear();
  EXPECT_FALSE(last.HasError());
  EXPECT_EQ(last.Message(), "");
}

// The log is cleared after the first error so that any line from the ignored calls would show.
// Each recording path, the forced syntax path included, skips kErrAlreadyRecorded and 0.
TEST(LastErrorTest, AlreadyRecordedAndZeroChangeNothing) {
  RecordingLog log;
  LastError last(&log);
  last.Record(kErrTypeMismatch, "Integer");
  log.lines.clear();
  last.Record(kErrAlreadyRecorded, "other");
  last.Record(0, "other");
  last.Record(EngineError(kErrAlreadyRecorded, "other"));
  last.RecordSyntaxError(kErrAlreadyRecorded, "t", "l", 1, true);
  EXPECT_EQ(last.number(), 44);
  EXPECT_EQ(last.argument(), "Integer");
  EXPECT_TRUE(log.lines.empty());
}

// An unforced syntax error is stored only into an empty record, and an engine error blocks it too;
// tabs in token and line become blanks, and force replaces whatever is held.
TEST(LastErrorTest, SyntaxErrorOnlyIntoEmptyRecordUnlessForced) {
  LastError last;
  last.RecordSyntaxError(kErrTokenNotAllowed, "FROM\tx", "SELECT\tFROM\tx", 8);
  EXPECT_EQ(last.state(), LastErrorState::kSyntaxError);
  EXPECT_EQ(last.number(), 45);
  EXPECT_EQ(last.token(), "FROM x");
  EXPECT_EQ(last.line(), "SELECT FROM x");
  EXPECT_EQ(last.column(), 8);
  EXPECT_EQ(last.Message(), "The token \"FROM x\" is not allowed here");

  last.RecordSyntaxError(kErrSyntax, "y", "y", 1);
  EXPECT_EQ(last.number(), 45);

  last.Record(kErrUnknownIdentifier, "z");
  last.RecordSyntaxError(kErrSyntax, "y", "y", 1);
  EXPECT_EQ(last.number(), 50);
  EXPECT_EQ(last.state(), LastErrorState::kEngineError);

  last.RecordSyntaxError(kErrSyntax, "y", "a y", 3, /*force=*/true);
  EXPECT_EQ(last.number(), 25);
  EXPECT_EQ(last.state(), LastErrorState::kSyntaxError);
  EXPECT_EQ(last.column(), 3);
}

// A switch to an engine error resets token, line and column to their empty values.
TEST(LastErrorTest, EngineErrorAfterSyntaxErrorDropsTheSyntaxDetails) {
  LastError last;
  last.RecordSyntaxError(kErrSyntax, "x", "x", 1);
  last.Record(kErrTableNotFound, "t");
  EXPECT_EQ(last.state(), LastErrorState::kEngineError);
  EXPECT_EQ(last.token(), "");
  EXPECT_EQ(last.line(), "");
  EXPECT_EQ(last.column(), 0);
}

// Record-not-found (19) is recorded but never logged.
TEST(LastErrorTest, RecordNotFoundWritesNoLogLine) {
  RecordingLog log;
  LastError last(&log);
  last.Record(kErrRecordNotFound);
  EXPECT_EQ(last.number(), 19);
  EXPECT_TRUE(log.lines.empty());
}

// Each logged line has level 2, the source "Error N" and the same text Message() gives.
TEST(LastErrorTest, OtherErrorsWriteTheirLineAtLevelTwo) {
  RecordingLog log;
  LastError last(&log);
  last.Record(kErrCannotOpenFile, "a.dat");
  last.RecordSyntaxError(kErrSyntax, "x", "x", 1, /*force=*/true);
  ASSERT_EQ(log.lines.size(), 2u);
  EXPECT_EQ(log.lines[0].level, 2);
  EXPECT_EQ(log.lines[0].source, "Error 1");
  EXPECT_EQ(log.lines[0].message, "Cannot open file \"a.dat\"");
  EXPECT_EQ(log.lines[1].source, "Error 25");
  EXPECT_EQ(log.lines[1].message, "Syntax error");
}

// An EngineError keeps its own number, and any other std::exception is recorded as 123 with what()
// as its argument.
TEST(LastErrorTest, CaughtExceptionsAreRecordedAsTheCallInterfaceDoes) {
  LastError last;
  last.RecordException(EngineError(kErrTableLocked, ""));
  EXPECT_EQ(last.number(), 104);
  last.RecordException(std::runtime_error("disk on fire"));
  EXPECT_EQ(last.number(), 123);
  EXPECT_EQ(last.Message(), "Exception: disk on fire");
}

}  // namespace
}  // namespace db
