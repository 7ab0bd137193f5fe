/*
 * Turns numeric error codes into message texts and keeps the last error that was recorded. Two
 * code-sorted tables, one for engine messages and one for result codes, are searched by binary
 * search, and Format puts an argument into the first "%s" of a message. EngineError carries a
 * number and an unformatted description: its what() text is fixed when it is built, while
 * Message() formats through the table. LastError keeps one error, negated, plus token, line and
 * column for syntax errors. Each Record call first normalizes the number, ignores 0 and
 * kErrAlreadyRecorded, checks the invariants around the change, and then writes a log entry.
 */
#include "db/engine_error.h"

#include <algorithm>
#include <cassert>
#include <limits>
#include <utility>

namespace db {
namespace {

// One table row. Every text is a string literal, so the string_view stays valid for the whole run
// and can be returned without a copy.
struct Entry {
  int code;
  std::string_view text;
};

// Message texts are the system's own wording, typos included; other components and saved
// logs compare against them, so they are never corrected here.
constexpr Entry kEngineMessages[] = {
    {1, "Cannot open file \"%s\""},
    {2, "Error while reading from file \"%s\""},
    {3, "Error while writing to file \"%s\""},
    {4, "Cannot insert into index \"%s\""},
    {5, "Cannot delete from index \"%s\""},
    {6, "Index \"%s\" not found"},
    {7, "The search-condition is invalid: %s"},
    {8, "Import error"},
    {9, "Error in output format"},
    {10, "Error while closing file \"%s\""},
    {11, "Index data too large"},
    {12, "Error while opening index \"%s\""},
    {13, "Index \"%s\" does not match table"},
    {14, "\"%s\" is not a data field"},
    {16, "Cannot link tables in different databases"},
    {18, "Invalid text file handle"},
    {19, "Record not found"},
    {20,
     "Module \"%s\" not found. (If this is a call to ExcecMacro, please replace it with a direct "
     "call, since ExecMacro is not recommended. Read the online-help on ExecMacro)"},
    {22, "Index file \"%s\" already exists"},
    {23, "Index \"%s\" already open"},
    {25, "Syntax error"},
    {26, "Invalid file name"},
    {28, "Inconsistent definition for index \"%s\""},
    {29, "Wrong program file version"},
    {30, "Records must be unique with respect to \"%s\""},
    {31, "Cannot open memo file \"%s\""},
    {32, "Memo and blob fields not allowed"},
    {33, "Error while writing to memo file"},
    {34, "Permission to perform this operation not granted"},
    {35, "A table named \"%s\" is already open"},
    {36, "\"%s\" is not a valid access for the table"},
    {37, "File not found or access denied: \"%s\""},
    {38, "The supplied user credentials are invalid"},
    {41, "Expression not complete"},
    {42, "Operator not allowed for operand: %s"},
    {43, "The value is outside the allowed range"},
    {44, "Type mismatch: %s"},
    {45, "The token \"%s\" is not allowed here"},
    {46, "\"%s\" is not a valid number"},
    {47, "\"%s\" does not accept NULL values"},
    {48, "Logical operand missing"},
    {49, "Parameter \"%s\" has an invalid value"},
    {50, "Unknown identifier \"%s\""},
    {51, "Array variable expected"},
    {52, "Unknown error: %s"},
    {53, "Too many variables"},
    {54, "'=' missing"},
    {55, "Number expected"},
    {56, "\"%s\" expected"},
    {57, "The number of columns given does not fit"},
    {58, "Invalid table name or number"},
    {59, "Number of columns exceeds 1000 or total record size larger than 32 KB"},
    {60, "The expression too long or contains too many nested levels"},
    {61,
     "Hierarchical index has too many levels (maximum is 10 and 256 for level 3 and level 4 tables "
     "respectively)"},
    {64, "Table has no record id column"},
    {65, "Table not found for L(NAME) or R(NAME)"},
    {66, "Right for restructuring the table is missing"},
    {67, "Number of indexes per table exceeds the maximum"},
    {68, "Selection is empty"},
    {69, "Missing formula"},
    {70, "Invalid range constraint"},
    {71, "Duplicate identifier \"%s\""},
    {72, "Table file \"%s\" already exists"},
    {73, "Table may have up to 9 indexed link fields"},
    {74, "Up to 15 digits allowed"},
    {75, "Expressions and statements must must not exceed 255 characters"},
    {76, "More than one auto increment field"},
    {77, "Not enough place holders"},
    {78, "Too many place holders"},
    {79, "Right margin too small"},
    {80, "More than one standard indexes"},
    {81, "The value exceeds the allowed range"},
    {82, "The command \"%s\" must not be used here"},
    {83, "Data field not found: %s"},
    {84, "No standard index defined"},
    {85, "Definition missing"},
    {86,
     "Report bands have to follow the sequence prologue, header, footer, group, data, epilogue and "
     "the module type (report, letter, class) must be found in the first line"},
    {87, "Invalid access"},
    {88, "Table \"%s\" not found"},
    {89, "Variable expected"},
    {90, "Error while writing to index"},
    {91, "Error while reading from index \"%s\""},
    {92, "End of subreport not found"},
    {93, "Keyword not allowed in current area"},
    {94, "Cannot open more than 255 tables per session"},
    {95, "Index \"%s\" is corrupt and must be deleted"},
    {97, "The block \"%s\" is not terminated correctly"},
    {98, "Invalid index specification \"%s\""},
    {99, "Not enough memory"},
    {101, "Local procedures not permitted"},
    {102, "\"endproc\" expected"},
    {103, "Table \"%s\" is still in use by this or another another application"},
    {104, "Table is locked by another session"},
    {105, "Record is being edited by another user"},
    {106, "Error in login"},
    {107, "Invalid connection id"},
    {108, "Timeout"},
    {109, "Unknown network error"},
    {110, "Locking error"},
    {111, "Cannot open blob file \"%s\""},
    {112, "Memo file is damaged"},
    {113, "Blob file is damaged"},
    {114, "Operation canceled"},
    {115, "No write access to file"},
    {116, "Index is in use"},
    {117, "The feature is not supported by tables of this level"},
    {118,
     "The external procedure \"%s\" has either thrown an exception or the dllproc declaration is "
     "incorrect"},
    {119, "External procedure not found: %s"},
    {120, "Cannot inititialize ODBC"},
    {121, "Cannot open ODBC data source"},
    {122, "Error in SQL query"},
    {123, "Exception: %s"},
    {124,
     "Old version of table file. Please repair/upgrade with a current version of the database "
     "tools and try again"},
    {125, "Cannot assign to constant"},
    {126, "This procedures needs an object, for which it can be executed"},
    {127, "Array to large (up to 16 MB allowed)"},
    {128, "Full-text search condition contains an error"},
    {129, "The version of the dBase file is unknown"},
    {130, "The file is in use by another user"},
    {132, "Unknown class \"%s\""},
    {133, "Invalid object reference"},
    {134, "Table is of an unknown version (level > 5) or table file header is corrupt"},
    {135, "%s"},
    {136, "Method or property \"%s\" not found"},
    {137, "\"%s\" is not a valid date"},
    {138,
     "Language driver \"%s\" cannot be found, is an old version or does not match specification"},
    {139, "The argument of an aggregate must be a numeric expression"},
    {140, "\"%s\" is not a valid time"},
    {141, "Permission denied to create file \"%s\""},
    {142, "Permission denied to read file %s"},
    {143, "Field size of field \"%s\" is zero"},
    {144, "Unknown field type %s"},
    {145, "Indication for AutoInc field \"%s\" undefined"},
    {146, "The join \"%s\" contains an incompatible field pair"},
    {147, "All tables within one session must use the same language driver"},
    {149, "Permission denied to create an index"},
    {150, "The value list contains more items the the column list"},
    {151, "Equate join has exactly one table on each side of the ="},
    {152, "DBase III files unable to hold this data structure"},
    {153, "External table error: %s"},
    {154, "Relation table for \"%s\" could not be opened"},
    {155, "At least one file could not be deleted (\"%s\")"},
    {156, "Memo/blob file exceeds maximum size"},
    {157, "AutoInc field must not be modified"},
    {158, "\"%s\" is not a valid timestamp"},
    {159, "LanguageDriver \"%s\" not supported by operating system"},
    {160, "Write permission for table %s is missing"},
    {161, "The expression does not evaluate to a value"},
    {162, "The data field \"%s\" is not of the required type"},
    {164, "\"%s\" is not a known type for variables and parameters"},
    {165, "Error in OLE function call: %s"},
    {166, "Module uses indirectly itself"},
    {167, "The record violates a constraint: \"%s\""},
    {168, "Blob field expected"},
    {169, "Memo field expected"},
    {170, "There are locks on table \"%s\""},
    {171, "The maximimum capacity for \"%s\" is reached"},
    {172,
     "Non-aggregates in SELECT clause must correspond to GROUP BY clause, but \"%s\" does not"},
    {173,
     "\"%s\" is not a valid identifier (maximum length is 40 and column names for level 3 and "
     "below may not contain spaces or other special characters)"},
    {174,
     "The identifier \"%s\" is ambigous. Please prefix field names by the table and add a dollar "
     "sign ($) to differentiate between fields and variables or procedures"},
    {175, "The table \"%s\" is still accessed by this session"},
    {176,
     "\"%s\" is not a valid index name. Index names must be valid identifiers and must not start "
     "with \"sys\" or \"tmpIdx\""},
    {177, "Not enough arguments given for procedure call"},
    {178, "Division by zero"},
    {179, "No row could be found in the parent table for integrity rule \"%s\""},
    {180, "The operation violates integrity rule \"%s\""},
    {181, "The record ist not in edit mode (call NewRec or ModfiyRec)"},
    {182, "The cursor is not positioned on a valid record"},
    {183, "There is already a transaction running"},
    {184, "Parent table \"%s\" could not be found or opened"},
    {185,
     "The locking file \"%s\" is either invalid or is not compatible with this application. Delete "
     "it and try again"},
    {186,
     "The password is invalid (too short, too long or misses the numeric code part for classic "
     "encryption)"},
};

// Result codes run from negative to positive and must stay in ascending order; 0 means success,
// and the entry for 1 has the same wording as kUnknownError.
constexpr Entry kResultTexts[] = {
    {-205, "Import failed"},
    {-204, "Export failed"},
    {-203, "Unspecified error"},
    {-201, "Error while reading from table"},
    {-108, "A communication error with the remote server has been detected"},
    {-107, "This function is not supported by the remote server"},
    {-106, "The database server cannot be reached"},
    {-105, "The session handle is invalid"},
    {-104, "The statement handle is invalid"},
    {-102,
     "An error occured in the database engine. Please save your work and re-start the application"},
    {-101, "The table handle is invalid"},
    {-100, "Error in database engine"},
    {-64, "SQL command could not be prepared"},
    {-63, "Cannot begin or end the transaction"},
    {-62, "Error while executing program"},
    {-61, "Compiler error"},
    {-60, "Cannot execute SQL command"},
    {-59, "The SQL command has an error at row %d, column %d"},
    {-58, "Database not found"},
    {-57, "Record is not in edit mode"},
    {-56, "There is no active blob/memo transfer"},
    {-55, "There is already a blob/memo transfer active"},
    {-54, "File already exists, directory not found or no write access"},
    {-53, "Could not create session"},
    {-52, "Relation table (*.rel) not found"},
    {-51, "Could not delete table"},
    {-50, "Invalid equate join"},
    {-49, "Could not close relation"},
    {-48, "Cannot delete index"},
    {-47, "The database table is locked"},
    {-46, "Error while executing SQL command"},
    {-45, "The relation is already open"},
    {-44, "Search-condition is invalid"},
    {-43, "The identifier is not a valid identifier"},
    {-42, "The procedure already exists"},
    {-41, "The module does not exist"},
    {-40, "The procedure does not exist"},
    {-38, "Record is unchanged"},
    {-33, "Record is null"},
    {-32, "Index is not available"},
    {-31, "Table access not possible at this time"},
    {-30, "The database table is read-only"},
    {-27, "The index is still in use"},
    {-26, "Record violates unique constraint"},
    {-25, "Could not write record to table"},
    {-23, "Column has not the correct data type"},
    {-22, "Relation does not have a record id column"},
    {-21, "Restructuring of table failed"},
    {-20, "Cannot delete record"},
    {-19, "Function can not be called in this context"},
    {-18, "Invalid index definition"},
    {-17, "Invalid relation handle"},
    {-16, "The index does not exist"},
    {-15, "Invalid access"},
    {-14, "Could not create table"},
    {-12, "Wrong password"},
    {-11, "The record does not exist"},
    {-10, "Unknown table column"},
    {-7, "Invalid expression"},
    {-5, "Record is invalid"},
    {-3, "Cannot open module"},
    {-2, "Out of memory"},
    {-1, "Cannot open table"},
    {0, "No error"},
    {1, "Unknown error"},
};

// Requires strictly ascending codes, which also rules out duplicates; Find's binary search would
// silently miss entries in a table that breaks this.
template <std::size_t N>
constexpr bool IsSortedByCode(const Entry (&table)[N]) {
  for (std::size_t i = 1; i < N; ++i) {
    if (table[i - 1].code >= table[i].code) return false;
  }
  return true;
}
// Checked at compile time, so inserting a row out of order stops the build instead of breaking
// lookups at run time.
static_assert(IsSortedByCode(kEngineMessages));
static_assert(IsSortedByCode(kResultTexts));

// Returned for any code that neither table lists, and by EngineErrorMessage without the argument.
constexpr std::string_view kUnknownError = "Unknown error";

// lower_bound finds the first entry whose code is not below the one asked for; only an exact match
// counts. For example, code 15 in kEngineMessages lands on 16, fails the equality test, and yields
// nullptr.
template <std::size_t N>
const Entry* Find(const Entry (&table)[N], int code) {
  const Entry* end = table + N;
  const Entry* it =
      std::lower_bound(table, end, code, [](const Entry& e, int c) { return e.code < c; });
  return it != end && it->code == code ? it : nullptr;
}

// Only the first "%s" is replaced, and the result is not scanned again, so an argument that itself
// contains "%s" stays literal. A message with no "%s" comes back unchanged and the argument is
// dropped. For example, 88 with "T" gives Table "T" not found.
std::string Format(std::string_view message, std::string_view argument) {
  std::string text(message);
  if (std::size_t at = text.find("%s"); at != std::string::npos) {
    text.replace(at, 2, argument);
  }
  return text;
}

// Each tab becomes exactly one blank, so character positions such as a recorded column still point
// at the same place; CheckInvariants relies on token_ and line_ holding no tabs.
std::string TabsToBlanks(std::string_view text) {
  std::string result(text);
  std::replace(result.begin(), result.end(), '\t', ' ');
  return result;
}

// The positive number behind a recorded number; callers may hand in the engine's negated
// form. 0 stands for "nothing to record".
int PositiveNumber(int number) {
  if (number >= 0) return number;
  // The smallest int has no positive counterpart in int, since negating it would overflow; it is
  // therefore treated as 0, and nothing is recorded. For example, -30 becomes 30.
  return number == std::numeric_limits<int>::min() ? 0 : -number;
}

// Builds the what() text. For example, 104 with "T" gives "Code = 104, Description = T".
std::string DescribeForWhat(int number, const std::string& description) {
  return "Code = " + std::to_string(number) + ", Description = " + description;
}

}  // namespace

// The description is stored as given, not formatted, so Message() can put it into the table text
// later, while what() shows it raw.
EngineError::EngineError(int number, std::string description)
    : std::runtime_error(DescribeForWhat(number, description)),
      number_(number),
      description_(std::move(description)) {}

// A number missing from kEngineMessages gives "Unknown error", and the description is not shown.
std::string EngineError::Message() const { return EngineErrorMessage(number_, description_); }

// Lets callers raise an error in a single call. The exception always has type EngineError, so
// RecordException can keep its number.
void ThrowEngineError(int number, std::string description) {
  throw EngineError(number, std::move(description));
}

// The argument is used only when the message has a "%s"; codes not in the table get the fixed
// unknown-error text.
std::string EngineErrorMessage(int number, std::string_view argument) {
  const Entry* entry = Find(kEngineMessages, number);
  return entry != nullptr ? Format(entry->text, argument) : std::string(kUnknownError);
}

// Returns the table text as it is, with no substitution, so any placeholders in it are returned
// unfilled.
std::string_view ResultCodeText(int code) {
  const Entry* entry = Find(kResultTexts, code);
  return entry != nullptr ? entry->text : kUnknownError;
}

// Unlike RecordSyntaxError without force, this always replaces an earlier error, whatever its
// kind. The syntax fields are cleared so that an engine-error state never carries a token, line or
// column.
void LastError::Record(int number, std::string_view argument) {
  CheckInvariants();
  number = PositiveNumber(number);
  // In these cases the earlier error, if any, stays in place and nothing is logged.
  if (number == 0 || number == kErrAlreadyRecorded) return;
  // Stored negated: for example, Record(-105, "T") and Record(105, "T") both store -105.
  stored_number_ = -number;
  argument_ = argument;
  state_ = LastErrorState::kEngineError;
  token_.clear();
  line_.clear();
  column_ = 0;
  CheckInvariants();
  // Logged only after the state is complete, so the log shows the formatted message of the new
  // error.
  WriteLog();
}

void LastError::Record(const EngineError& error) { Record(error.number(), error.description()); }

// An EngineError keeps its own number and description; any other exception is recorded under
// kErrException, with its what() text as the argument.
void LastError::RecordException(const std::exception& error) {
  if (const auto* engine_error = dynamic_cast<const EngineError*>(&error)) {
    Record(*engine_error);
  } else {
    Record(kErrException, error.what());
  }
}

// The token also serves as the message argument.
void LastError::RecordSyntaxError(int number, std::string_view token, std::string_view line,
                                  int column, bool force) {
  RecordSyntaxError(number, token, token, line, column, force);
}

void LastError::RecordSyntaxError(int number, std::string_view token, std::string_view argument,
                                  std::string_view line, int column, bool force) {
  CheckInvariants();
  number = PositiveNumber(number);
  if (number == 0 || number == kErrAlreadyRecorded) return;
  // The first syntax error is kept, and later ones are ignored unless force is set. Any error
  // already held, including one from Record, blocks this call in the same way.
  if (HasError() && !force) return;
  stored_number_ = -number;
  // Tabs are replaced in all three texts before they are stored, which keeps the no-tab invariant
  // for token_ and line_.
  token_ = TabsToBlanks(token);
  argument_ = TabsToBlanks(argument);
  line_ = TabsToBlanks(line);
  column_ = column;
  state_ = LastErrorState::kSyntaxError;
  CheckInvariants();
  WriteLog();
}

// Resets every field to the empty state the invariants require for kNone. Nothing is logged.
void LastError::Clear() {
  stored_number_ = 0;
  argument_.clear();
  state_ = LastErrorState::kNone;
  token_.clear();
  line_.clear();
  column_ = 0;
  CheckInvariants();
}

// Returns an empty string when no error is held; otherwise the stored argument goes into the table
// text for number().
std::string LastError::Message() const {
  if (!HasError()) return {};
  return EngineErrorMessage(number(), argument_);
}

// Nothing is written without a log, or for kErrRecordNotFound. Each entry is titled "Error"
// followed by the number, with the formatted message as its text.
void LastError::WriteLog() const {
  if (log_ == nullptr || number() == kErrRecordNotFound) return;
  log_->Write(kErrorLogLevel, "Error " + std::to_string(number()), Message());
}

// These checks are plain asserts, active only when NDEBUG is not defined. They require: no state
// exactly when the stored number is 0; a stored number that is never positive and never the
// negated kErrAlreadyRecorded; syntax fields only in the syntax state; no argument in the empty
// state; and no tabs in token_ or line_.
void LastError::CheckInvariants() const {
  assert((state_ == LastErrorState::kNone) == (stored_number_ == 0));
  assert(stored_number_ <= 0 && stored_number_ != -kErrAlreadyRecorded);
  assert(state_ == LastErrorState::kSyntaxError ||
         (token_.empty() && line_.empty() && column_ == 0));
  assert(state_ != LastErrorState::kNone || argument_.empty());
  assert(token_.find('\t') == std::string::npos && line_.find('\t') == std::string::npos);
}

}  // namespace db
