// The engine's failure vocabulary: engine error numbers with their messages, the exception
// that carries one through evaluation and storage code, the per-session last-error record,
// and the result codes of the call interface with their texts.
//
// Engine code raises EngineError (number plus argument text). The call interface and table
// open catch it and record it in the session's LastError; the call interface then returns a
// negative result code. Nothing else throws across the call interface.
//
// Invariants of LastError:
//   1. state() is kNone exactly when number() is 0; then argument(), token(), line() are
//      empty and column() is 0.
//   2. token() and line() are empty and column() is 0 unless state() is kSyntaxError; they
//      never contain a tab.
//   3. The number is kept as its negative inside the record; number() is always >= 0.
//   4. The pseudo-number kErrAlreadyRecorded (9999) never enters the record.
//
// Thread safety: the free functions are pure and EngineError is an ordinary value. A
// LastError belongs to one session and is used under that session's mutex; it does no
// locking of its own. The EngineLog it writes to must outlive it (or be detached).
#pragma once

#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>

namespace db {

// Result codes of the call interface. Negative means failure, 0 success; operations that
// return handles, counts or record numbers use positive values for those.
inline constexpr int kResultUnknownError = 1;
inline constexpr int kResultOk = 0;
inline constexpr int kResultCannotOpenTable = -1;
inline constexpr int kResultOutOfMemory = -2;
inline constexpr int kResultCannotOpenModule = -3;
inline constexpr int kResultInvalidRecord = -5;
inline constexpr int kResultInvalidExpression = -7;
inline constexpr int kResultUnknownColumn = -10;
inline constexpr int kResultRecordNotFound = -11;
inline constexpr int kResultWrongPassword = -12;
inline constexpr int kResultCannotCreateTable = -14;
inline constexpr int kResultInvalidAccess = -15;
inline constexpr int kResultIndexNotFound = -16;
inline constexpr int kResultInvalidRelationHandle = -17;
inline constexpr int kResultInvalidIndexDefinition = -18;
inline constexpr int kResultWrongContext = -19;
inline constexpr int kResultCannotDeleteRecord = -20;
inline constexpr int kResultRestructureFailed = -21;
inline constexpr int kResultNoRecordIdColumn = -22;
inline constexpr int kResultWrongColumnType = -23;
inline constexpr int kResultCannotWriteRecord = -25;
inline constexpr int kResultUniqueViolation = -26;
inline constexpr int kResultIndexInUse = -27;
inline constexpr int kResultTableReadOnly = -30;
inline constexpr int kResultTableAccessNotPossible = -31;
inline constexpr int kResultIndexNotAvailable = -32;
inline constexpr int kResultRecordIsNull = -33;
inline constexpr int kResultRecordUnchanged = -38;
inline constexpr int kResultProcedureNotFound = -40;
inline constexpr int kResultModuleNotFound = -41;
inline constexpr int kResultProcedureExists = -42;
inline constexpr int kResultInvalidIdentifier = -43;
inline constexpr int kResultInvalidSearchCondition = -44;
inline constexpr int kResultRelationAlreadyOpen = -45;
inline constexpr int kResultSqlCommandError = -46;
inline constexpr int kResultTableLocked = -47;
inline constexpr int kResultCannotDeleteIndex = -48;
inline constexpr int kResultCannotCloseRelation = -49;
inline constexpr int kResultInvalidEquateJoin = -50;
inline constexpr int kResultCannotDeleteTable = -51;
inline constexpr int kResultRelationTableNotFound = -52;
inline constexpr int kResultCannotCreateSession = -53;
inline constexpr int kResultCannotCreateFile = -54;
inline constexpr int kResultTransferActive = -55;
inline constexpr int kResultNoTransferActive = -56;
inline constexpr int kResultNotInEditMode = -57;
inline constexpr int kResultDatabaseNotFound = -58;
inline constexpr int kResultSqlSyntaxError = -59;
inline constexpr int kResultCannotExecuteSql = -60;
inline constexpr int kResultCompilerError = -61;
inline constexpr int kResultProgramError = -62;
inline constexpr int kResultTransactionError = -63;
inline constexpr int kResultCannotPrepareSql = -64;
inline constexpr int kResultEngineError = -100;
inline constexpr int kResultInvalidTableHandle = -101;
inline constexpr int kResultException = -102;
inline constexpr int kResultInvalidStatementHandle = -104;
inline constexpr int kResultInvalidSessionHandle = -105;
inline constexpr int kResultServerUnreachable = -106;
inline constexpr int kResultNotSupportedRemotely = -107;
inline constexpr int kResultCommunicationError = -108;
inline constexpr int kResultReadError = -201;
inline constexpr int kResultUnspecifiedError = -203;
inline constexpr int kResultExportFailed = -204;
inline constexpr int kResultImportFailed = -205;

// Engine error numbers raised by the engine (the message table holds more, for the engine's
// programming language). Inside the engine a failed operation returns the negated number.
inline constexpr int kErrCannotOpenFile = 1;
inline constexpr int kErrReadFile = 2;
inline constexpr int kErrWriteFile = 3;
inline constexpr int kErrIndexInsert = 4;
inline constexpr int kErrIndexDelete = 5;
inline constexpr int kErrIndexNotFound = 6;
inline constexpr int kErrInvalidSearchCondition = 7;
inline constexpr int kErrIndexDataTooLarge = 11;
inline constexpr int kErrOpenIndex = 12;
inline constexpr int kErrIndexMismatch = 13;
inline constexpr int kErrNotADataField = 14;
inline constexpr int kErrLinkAcrossDatabases = 16;
inline constexpr int kErrRecordNotFound = 19;
inline constexpr int kErrIndexFileExists = 22;
inline constexpr int kErrIndexAlreadyOpen = 23;
inline constexpr int kErrSyntax = 25;
inline constexpr int kErrInvalidFileName = 26;
inline constexpr int kErrInconsistentIndex = 28;
inline constexpr int kErrNotUnique = 30;
inline constexpr int kErrOpenMemoFile = 31;
inline constexpr int kErrMemoBlobNotAllowed = 32;
inline constexpr int kErrWriteMemoFile = 33;
inline constexpr int kErrPermissionDenied = 34;
inline constexpr int kErrTableAlreadyOpen = 35;
inline constexpr int kErrInvalidTableAccess = 36;
inline constexpr int kErrFileNotFound = 37;
inline constexpr int kErrWrongPassword = 38;
inline constexpr int kErrExpressionIncomplete = 41;
inline constexpr int kErrOperatorNotAllowed = 42;
inline constexpr int kErrOutOfRange = 43;
inline constexpr int kErrTypeMismatch = 44;
inline constexpr int kErrTokenNotAllowed = 45;
inline constexpr int kErrInvalidNumber = 46;
inline constexpr int kErrNullNotAccepted = 47;
inline constexpr int kErrLogicalOperandMissing = 48;
inline constexpr int kErrInvalidParameterValue = 49;
inline constexpr int kErrUnknownIdentifier = 50;
inline constexpr int kErrUnknown = 52;
inline constexpr int kErrNumberExpected = 55;
inline constexpr int kErrExpected = 56;
inline constexpr int kErrColumnCountMismatch = 57;
inline constexpr int kErrInvalidTableName = 58;
inline constexpr int kErrTooManyColumns = 59;
inline constexpr int kErrExpressionTooComplex = 60;
inline constexpr int kErrTooManyIndexLevels = 61;
inline constexpr int kErrNoRecordIdColumn = 64;
inline constexpr int kErrTooManyIndexes = 67;
inline constexpr int kErrInvalidRange = 70;
inline constexpr int kErrDuplicateIdentifier = 71;
inline constexpr int kErrTableFileExists = 72;
inline constexpr int kErrTooManyLinkFields = 73;
inline constexpr int kErrMultipleAutoInc = 76;
inline constexpr int kErrValueExceedsRange = 81;
inline constexpr int kErrDataFieldNotFound = 83;
inline constexpr int kErrInvalidAccess = 87;
inline constexpr int kErrTableNotFound = 88;
inline constexpr int kErrWriteIndex = 90;
inline constexpr int kErrReadIndex = 91;
inline constexpr int kErrTooManyTables = 94;
inline constexpr int kErrIndexCorrupt = 95;
inline constexpr int kErrInvalidIndexSpec = 98;
inline constexpr int kErrOutOfMemory = 99;
inline constexpr int kErrTableInUse = 103;
inline constexpr int kErrTableLocked = 104;
inline constexpr int kErrRecordLocked = 105;
inline constexpr int kErrInvalidConnectionId = 107;
inline constexpr int kErrTimeout = 108;
inline constexpr int kErrNetworkError = 109;
inline constexpr int kErrLockingError = 110;
inline constexpr int kErrOpenBlobFile = 111;
inline constexpr int kErrMemoFileDamaged = 112;
inline constexpr int kErrBlobFileDamaged = 113;
inline constexpr int kErrCanceled = 114;
inline constexpr int kErrNoWriteAccess = 115;
inline constexpr int kErrIndexInUse = 116;
inline constexpr int kErrNotSupportedAtLevel = 117;
inline constexpr int kErrSqlQuery = 122;
inline constexpr int kErrException = 123;
inline constexpr int kErrOldTableVersion = 124;
inline constexpr int kErrFullTextCondition = 128;
inline constexpr int kErrUnknownClass = 132;
inline constexpr int kErrCorruptHeader = 134;
inline constexpr int kErrText = 135;
inline constexpr int kErrInvalidDate = 137;
inline constexpr int kErrLanguageDriver = 138;
inline constexpr int kErrAggregateNotNumeric = 139;
inline constexpr int kErrInvalidTime = 140;
inline constexpr int kErrCannotCreateFile = 141;
inline constexpr int kErrCannotReadFile = 142;
inline constexpr int kErrZeroFieldSize = 143;
inline constexpr int kErrUnknownFieldType = 144;
inline constexpr int kErrAutoIncIndication = 145;
inline constexpr int kErrIncompatibleJoin = 146;
inline constexpr int kErrMixedLanguageDrivers = 147;
inline constexpr int kErrCannotCreateIndex = 149;
inline constexpr int kErrTooManyValues = 150;
inline constexpr int kErrInvalidEquateJoin = 151;
inline constexpr int kErrCannotDeleteFile = 155;
inline constexpr int kErrBlockFileTooLarge = 156;
inline constexpr int kErrAutoIncModified = 157;
inline constexpr int kErrInvalidTimestamp = 158;
inline constexpr int kErrLanguageDriverUnsupported = 159;
inline constexpr int kErrNoWritePermission = 160;
inline constexpr int kErrNoValue = 161;
inline constexpr int kErrWrongColumnType = 162;
inline constexpr int kErrConstraintViolated = 167;
inline constexpr int kErrBlobFieldExpected = 168;
inline constexpr int kErrMemoFieldExpected = 169;
inline constexpr int kErrLocksOnTable = 170;
inline constexpr int kErrCapacityReached = 171;
inline constexpr int kErrNotInGroupBy = 172;
inline constexpr int kErrInvalidIdentifier = 173;
inline constexpr int kErrAmbiguousIdentifier = 174;
inline constexpr int kErrTableStillInUse = 175;
inline constexpr int kErrInvalidIndexName = 176;
inline constexpr int kErrTooFewArguments = 177;
inline constexpr int kErrDivisionByZero = 178;
inline constexpr int kErrNoParentRow = 179;
inline constexpr int kErrIntegrityViolation = 180;
inline constexpr int kErrNotInEditMode = 181;
inline constexpr int kErrNoCurrentRecord = 182;
inline constexpr int kErrTransactionRunning = 183;
inline constexpr int kErrParentTableNotFound = 184;
inline constexpr int kErrInvalidLockFile = 185;
inline constexpr int kErrInvalidPassword = 186;
// Pseudo-number: the failure's text is already in the last-error record. Raising it keeps
// that record as it is; it has no message of its own.
inline constexpr int kErrAlreadyRecorded = 9999;

// An engine error: a positive engine error number and the argument text that replaces
// "%s" in its message. what() reads "Code = <number>, Description = <argument>".
class EngineError : public std::runtime_error {
 public:
  EngineError(int number, std::string description);

  int number() const { return number_; }
  const std::string& description() const { return description_; }
  // The number's message with "%s" replaced by the description.
  std::string Message() const;

 private:
  int number_;
  std::string description_;
};

[[noreturn]] void ThrowEngineError(int number, std::string description = {});

// The message of an engine error number with its "%s" (if any) replaced by argument; the
// argument is inserted verbatim, a "%s" inside it stays as it is. A number without a
// message gives "Unknown error".
std::string EngineErrorMessage(int number, std::string_view argument = {});

// The text of a call-interface result code; "Unknown error" for a code not in the table.
// Code -59 keeps its two "%d" for the caller to fill in.
std::string_view ResultCodeText(int code);

// The session log as the last-error record sees it. The session supplies the real one; it
// decides from its own log level whether a line is written.
class EngineLog {
 public:
  virtual ~EngineLog() = default;
  virtual void Write(int level, std::string_view source, std::string_view message) = 0;
};

// Log level at which recorded errors are written.
inline constexpr int kErrorLogLevel = 2;

// What set the last-error record. Stored as a byte in the session's services.
enum class LastErrorState : std::uint8_t {
  kNone = 0,
  kEngineError = 1,
  kSyntaxError = 2,
};

// A session's last engine error. An error stays until the next one replaces it; a
// successful operation leaves it alone. Only session creation and expression compilation
// clear it (Clear).
//
// Every recorded error except kErrRecordNotFound writes the line ("Error <number>",
// formatted message) at kErrorLogLevel to the attached log.
class LastError {
 public:
  explicit LastError(EngineLog* log = nullptr) : log_(log) {}

  // Attaches the session log (nullptr detaches it).
  void SetLog(EngineLog* log) { log_ = log; }

  // Records an engine error, replacing whatever the record held. A negative number is taken
  // as a negated engine error number (the engine's internal results); 0 and
  // kErrAlreadyRecorded record nothing.
  void Record(int number, std::string_view argument = {});
  void Record(const EngineError& error);
  // What the call interface does with an exception it caught: an EngineError is recorded
  // as itself, anything else as kErrException with the exception's what().
  void RecordException(const std::exception& error);

  // Records an SQL syntax error found by the parser: its number, the offending token (also
  // the message argument), the source line and the token's column there. Tabs in token and
  // line become blanks. Recorded only when the record holds no error yet or force is set;
  // otherwise the earlier error stays.
  void RecordSyntaxError(int number, std::string_view token, std::string_view line, int column,
                         bool force = false);
  // The same with a message argument other than the token (error 56 names the token that
  // was required where the offending one stands).
  void RecordSyntaxError(int number, std::string_view token, std::string_view argument,
                         std::string_view line, int column, bool force);

  void Clear();

  LastErrorState state() const { return state_; }
  bool HasError() const { return state_ != LastErrorState::kNone; }
  // The positive engine error number, 0 when the record is empty.
  int number() const { return -stored_number_; }
  const std::string& argument() const { return argument_; }
  const std::string& token() const { return token_; }
  const std::string& line() const { return line_; }
  int column() const { return column_; }

  // The message of number() with the argument inserted; empty when the record is empty.
  std::string Message() const;

 private:
  void WriteLog() const;
  void CheckInvariants() const;

  EngineLog* log_;
  int stored_number_ = 0;
  std::string argument_;
  LastErrorState state_ = LastErrorState::kNone;
  std::string token_;
  std::string line_;
  int column_ = 0;
};

}  // namespace db
