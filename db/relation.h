// The logical model shared by every relation of the engine (stored tables, derived relations
// and query results): column types with their codes and widths, column definitions and their
// flags, the null-indicator rule, identifiers, key descriptions and index definitions with
// the naming of index files, integrity definitions, table levels, the files of a stored
// table, the Relation base class, and the column description record exchanged with the
// call interface.
//
// Callers: the storage layer (data file, index files) reads and writes these definitions;
// the engine core and the SQL commands build them. Byte layouts of the files live with the
// storage classes; value encodings inside a record slot live in db/values.h.
//
// Expression texts (defaults and computed columns, check conditions, AutoInc indications,
// expression keys) are kept and validated as texts here; compiling and evaluating them is
// the expression layer's work, and a relation kind that needs them does it on top.
//
// Texts: names (tables, columns, indexes) and the other 8-bit texts of a definition are
// Windows-1252 byte strings, the engine's "ANSI" text, as they are stored in the files of
// levels 2 to 4. Level-1 files convert to and from code page 850 on the way (values.h).
// Error arguments are converted to UTF-8.
//
// Thread safety: the free functions are pure. Definitions are built by one thread and are
// read-only once the relation that owns them is open.
//
// Invariants of a ColumnDef:
//  1. kColumnNullIndicator is set exactly when kColumnAcceptsNull is set and the type takes a
//     null-indicator byte at the definition's level; kColumnAcceptsNull is set only on types
//     that can be NULL at that level.
//  2. width() is the data width of the type at its size and level, plus one exactly when
//     kColumnNullIndicator is set.
// Invariants of a ColumnDefs list (checked by CheckInvariants in debug builds):
//  3. Column offsets are the running sum of the widths in column order; record_size() is the
//     sum of all widths and never exceeds kMaxRecordSize.
//  4. No two names are equal under the built-in comparison without options.
//  5. At most one RecordId column, at most kMaxIndexedLinks Link columns without
//     kColumnNoLinkIndex, at most kMaxColumns columns.
//  6. A failed Add leaves the list unchanged.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace db {

class Collation;

// ---------------------------------------------------------------------------------------
// Column types

// The 16-bit type code of a column, as stored in every file format.
enum class ColumnType : std::int16_t {
  kChar = 0,
  kString = 1,
  kSmallInt = 2,
  kFloat = 3,
  kByte = 4,
  kBoolean = 5,
  kDate = 6,
  kMemo = 7,
  kEnum = 8,
  kRecordId = 9,  // the AutoInc column
  kLink = 10,
  kBlob = 11,
  kRelation = 12,
  kTime = 13,
  kDirect = 14,  // never stored
  kHLine = 15,   // never stored
  kLongInt = 16,
  kTimeStamp = 17,
  kWideString = 18,
  kWideMemo = 19,
  kHugeInt = 20,
  kGuid = 21,
};

// The code that stands for "no type" (a NULL value) in messages.
inline constexpr int kNullTypeCode = -1;
inline constexpr int kLastTypeCode = 21;

// The kind of value a column's values become in expressions; columns of one family are
// compatible for joins and for copying values while restructuring.
enum class TypeFamily : std::uint8_t {
  kNone,
  kText,
  kInteger,
  kFloat,
  kDate,
  kTime,
  kTimeStamp,
  kBlob,
};

struct ColumnTypeInfo {
  std::string_view name;  // display name, as in "Type mismatch: %s"
  TypeFamily family;
  int lowest_level;  // first table level that stores the type; 0 for never stored
};

// The entry of a type code, nullptr outside 0 to 21.
const ColumnTypeInfo* FindColumnType(int code);
// The display name of a type code: "NULL" for -1, the code in decimal when unknown.
std::string ColumnTypeName(int code);

// ---------------------------------------------------------------------------------------
// Table levels

inline constexpr int kMinTableLevel = 1;
inline constexpr int kMaxTableLevel = 5;

// Raises engine error 124 for a level outside 1 to 5.
void CheckTableLevel(int level);

struct LevelLimits {
  int max_key_parts;    // key parts per index
  int max_key_length;   // key length in bytes
  int max_index_slots;  // index slots per table, system indexes included
};
LevelLimits LimitsForLevel(int level);

inline constexpr int kMaxColumns = 1000;
inline constexpr int kMaxRecordSize = 32767;
inline constexpr int kMaxIndexedLinks = 9;
inline constexpr int kMaxNameLength = 40;
inline constexpr int kMaxLinkTargetLength = 255;
inline constexpr int kMaxEnumValues = 15;
inline constexpr int kMaxEnumValueLength = 255;
inline constexpr int kDefaultStringLength = 80;

// ---------------------------------------------------------------------------------------
// Column flags (32 bits in memory and at levels 4 and 5; levels 1 to 3 store the low four)

inline constexpr std::uint32_t kColumnComputed = 1u << 0;  // clear with an expression: default
inline constexpr std::uint32_t kColumnRange = 1u << 1;     // the text is "minimum;maximum"
inline constexpr std::uint32_t kColumnComputedOnCreate = 1u << 2;
inline constexpr std::uint32_t kColumnNullIndicator = 1u << 3;
inline constexpr std::uint32_t kColumnAcceptsNull = 1u << 5;
// Bit 6 means one thing on a Link column and another on the RecordId column.
inline constexpr std::uint32_t kColumnNoLinkIndex = 1u << 6;       // Link: no "sys_In" index
inline constexpr std::uint32_t kColumnUniqueIndication = 1u << 6;  // RecordId: "sys_Id" unique

// Whether a column of the type can hold NULL at the level, and whether it marks NULL with a
// null-indicator byte (the types that cannot use the empty value instead).
bool TypeCanBeNull(ColumnType type, int level);
bool TypeTakesNullIndicator(ColumnType type, int level);

// The flags a column of the type really gets: kColumnAcceptsNull dropped where the type
// cannot be NULL, kColumnNullIndicator set exactly when NULL needs the byte.
std::uint32_t NormalizeColumnFlags(ColumnType type, std::uint32_t flags, int level);

// The four-bit flag form of levels 1 to 3. On RecordId and Link columns bit 6 travels as
// bit 3; reading adds kColumnAcceptsNull where the stored bits imply it.
std::uint8_t StoredFlagNibble(ColumnType type, std::uint32_t flags);
std::uint32_t FlagsFromStoredNibble(ColumnType type, std::uint8_t nibble, int level);

// Bytes a value of the type takes in a record before the null-indicator byte. size is the
// length in characters for String and WideString and the precision (1 to 4) for Time;
// other types ignore it. 0 for Relation, Direct and HLine.
int DataWidth(ColumnType type, int size, int level);
// The length in characters of a text column from its data width (Char: 1).
int TextLengthFromDataWidth(ColumnType type, int data_width);

// ---------------------------------------------------------------------------------------
// Identifiers

// 1 to 40 characters; the first A-Z, a-z, Ä, Ö, Ü, ß, ä, ö, ü, the others also "-", 0-9, "_".
bool IsValidIdentifier(std::string_view name);
// Column names: 1 to 40 characters, all codes 32 and above; at levels 1 to 3 also the first,
// upper-cased, A-Z or one of Ä, Ö, Ü, ß and the others, upper-cased, also "-", 0-9, "@", "_".
bool IsValidColumnName(std::string_view name, int level);
// Raises 173 when a table name at levels 1 to 3 is neither an identifier nor begins with "~".
void CheckTableName(std::string_view name, int level);
// Raises 176 unless the name (at levels 1 to 3 without its extension) is an identifier not
// beginning with "sys" or "tmpIdx" in any letter case.
void CheckIndexName(std::string_view name, int level);

// ---------------------------------------------------------------------------------------
// Column definitions

// How one column's value lies in a record slot; what the value codecs of values.h need.
struct SlotFormat {
  ColumnType type = ColumnType::kChar;
  int data_width = 0;
  bool null_indicator = false;
  int level = kMaxTableLevel;
  int time_precision = 0;  // Time columns: 1 to 4

  int width() const { return data_width + (null_indicator ? 1 : 0); }
};

class ColumnDef {
 public:
  // flags are normalized (NormalizeColumnFlags); data_width is the width without the
  // null-indicator byte.
  ColumnDef(std::string name, ColumnType type, int data_width, std::uint32_t flags, int level);
  virtual ~ColumnDef() = default;
  ColumnDef(const ColumnDef&) = delete;
  ColumnDef& operator=(const ColumnDef&) = delete;

  const std::string& name() const { return name_; }
  ColumnType type() const { return type_; }
  int level() const { return level_; }
  std::uint32_t flags() const { return flags_; }
  int data_width() const { return data_width_; }
  int width() const { return data_width_ + (has_null_indicator() ? 1 : 0); }
  int offset() const { return offset_; }
  bool has_null_indicator() const { return (flags_ & kColumnNullIndicator) != 0; }
  bool accepts_null() const { return (flags_ & kColumnAcceptsNull) != 0; }
  // The text of a default value or computed column, or of a range ("minimum;maximum").
  const std::string& expression() const { return expression_; }

  virtual SlotFormat slot_format() const;
  // The size field of the column description record: string length, Float and Time
  // precision, 1 for RecordId, the number of values for Enum; 0 otherwise.
  virtual int SizeParameter() const { return 0; }
  // The type text of the column description record: the Enum value list, the RecordId
  // indication, the target table of a Link or Relation column; empty otherwise.
  virtual std::string TypeText() const { return {}; }
  // Takes the type text; raises 117 for an Enum list that is too long, 58 for a bad target.
  virtual void ApplyTypeText(std::string_view text);

 private:
  friend class ColumnDefs;

  std::string name_;
  ColumnType type_;
  int level_;
  std::uint32_t flags_;
  int data_width_;
  int offset_ = 0;
  std::string expression_;
};

// Char, String and WideString.
class StringColumnDef : public ColumnDef {
 public:
  using ColumnDef::ColumnDef;
  int length() const { return TextLengthFromDataWidth(type(), data_width()); }
  int SizeParameter() const override { return length(); }
};

// Float.
class NumberColumnDef : public ColumnDef {
 public:
  NumberColumnDef(std::string name, std::uint32_t flags, int level, int precision);
  static constexpr int kDisplayWidth = 12;
  int precision() const { return precision_; }
  int SizeParameter() const override { return precision_; }

 private:
  int precision_;  // 0 to 15 digits
};

class TimeColumnDef : public ColumnDef {
 public:
  // A precision of 0 becomes 3 at levels 4 and 5 and 2 below; other values outside 1 to 4
  // become 2.
  TimeColumnDef(std::string name, std::uint32_t flags, int level, int precision);
  static int EffectivePrecision(int precision, int level);
  int precision() const { return precision_; }
  SlotFormat slot_format() const override;
  int SizeParameter() const override { return precision_; }

 private:
  int precision_;
};

class EnumColumnDef : public ColumnDef {
 public:
  using ColumnDef::ColumnDef;
  const std::vector<std::string>& values() const { return values_; }
  // A one-character text whose code is 1 to 15 is the ordinal itself; otherwise the 1-based
  // position of the exactly equal value name; 0 when none matches.
  int OrdinalOf(std::string_view text) const;
  // The name of ordinal 1 to n, empty for anything else.
  std::string_view ValueName(int ordinal) const;
  int SizeParameter() const override { return static_cast<int>(values_.size()); }
  std::string TypeText() const override;
  // A comma-separated list; blanks around each name are dropped.
  void ApplyTypeText(std::string_view text) override;

 private:
  std::vector<std::string> values_;
};

class RecordIdColumnDef : public ColumnDef {
 public:
  // A negative start value means 1 and a table without indication.
  RecordIdColumnDef(std::string name, std::uint32_t flags, int level, int start_value);
  int start_value() const { return start_value_; }
  bool has_indication() const { return has_indication_; }
  // A key description text naming the columns that represent a record shown through a Link.
  const std::string& indication() const { return indication_; }
  int SizeParameter() const override { return 1; }
  std::string TypeText() const override { return indication_; }
  void ApplyTypeText(std::string_view text) override;

 private:
  int start_value_;
  bool has_indication_;
  std::string indication_;
};

// Link and Relation.
class LinkColumnDef : public ColumnDef {
 public:
  using ColumnDef::ColumnDef;
  // The target table's name, without ".dat".
  const std::string& target() const { return target_; }
  std::string TypeText() const override { return target_; }
  void ApplyTypeText(std::string_view text) override;

 private:
  std::string target_;
};

// The definition class for a type code. size is the string length for String and WideString
// (0 or less: 80; Char is always 1), the precision for Float and Time and the start value for
// RecordId. Codes 14, 15 and codes outside 0 to 21 create nothing.
std::unique_ptr<ColumnDef> CreateColumnDef(int type_code, std::string name, int size,
                                           std::uint32_t flags, int level);

// A column to add to a table being defined.
struct NewColumn {
  std::string name;
  int type_code = 0;
  int size = 0;
  std::uint32_t flags = 0;
  // Default or computed expression; with kColumnRange the range "minimum;maximum".
  std::string expression;
  // Enum value list, RecordId indication, or Link and Relation target.
  std::string type_text;
};

struct RangeConstraint {
  int column = 0;  // 1-based
  double minimum = 0;
  double maximum = 0;
};

// The columns of one relation, numbered from 1.
class ColumnDefs {
 public:
  explicit ColumnDefs(int level);
  ColumnDefs(ColumnDefs&&) noexcept = default;
  ColumnDefs& operator=(ColumnDefs&&) noexcept = default;

  int level() const { return level_; }
  int count() const { return static_cast<int>(columns_.size()); }
  // Column 1 to count(); nullptr outside.
  const ColumnDef* column(int number) const;
  int record_size() const { return record_size_; }
  int record_id_column() const { return record_id_column_; }  // 0 when none
  int indexed_link_count() const { return indexed_links_; }
  const std::vector<RangeConstraint>& ranges() const { return ranges_; }
  bool has_memo() const;  // a Memo column: the table needs a memo file
  bool has_blob() const;  // a Blob or WideMemo column: the table needs a blob file

  // Adds a column to a table being defined, checking in this order: more than 999 columns
  // (59); type code outside 0 to 21, or 14 and 15 (144); a text longer than the level
  // allows, a type newer than the level, a tenth indexed Link (117, 117, 73); a default
  // expression below level 4 or any expression on Memo, Blob, Relation and WideMemo (117);
  // the name (173) and a duplicate name (71); a record larger than 32,767 bytes (59); more
  // than 15 Enum values (117); a second RecordId column (76); a range that is not two
  // numbers separated by ";" (70). Returns the new column's number.
  int Add(const NewColumn& column);

  // The number of the column with that name, 0 when none: exact comparison when exact is
  // set, otherwise the collation's comparison without options (the built-in one when
  // collation is nullptr).
  int ColumnNumber(std::string_view name, bool exact = false,
                   const Collation* collation = nullptr) const;

  void CheckInvariants() const;

 private:
  int level_;
  std::vector<std::unique_ptr<ColumnDef>> columns_;
  int record_size_ = 0;
  int record_id_column_ = 0;
  int indexed_links_ = 0;
  std::vector<RangeConstraint> ranges_;
};

// ---------------------------------------------------------------------------------------
// Key descriptions

struct KeyPart {
  int column = 0;  // 1-based column number
  bool descending = false;
  int length = 0;  // bytes the part takes in a key (a text part may be shorter than its column)
};

// Either a list of key parts or one expression.
struct KeyDescription {
  std::vector<KeyPart> parts;
  std::string expression;  // non-empty for an expression index
  // Type and width of an expression's value, when known.
  ColumnType expression_type = ColumnType::kString;
  int expression_width = 0;

  bool is_expression() const { return !expression.empty(); }
  int KeyLength() const;  // bytes of all parts, without the record number
};

struct KeyTextOptions {
  bool plain_names = false;    // leave out the "$" before names
  bool numbers = false;        // column numbers instead of names
  bool always_length = false;  // write the ":" length of every part
};

// "(" expression ")" for an expression index; otherwise the parts joined by ", ", each "-"
// when descending, "$" unless plain names, the column name ("?" for a column number outside
// the list; the number when asked for), and ":" with the length in characters when the
// part's length differs from the column's width or when asked for.
std::string KeyDescriptionText(const KeyDescription& key, const ColumnDefs& columns,
                               const KeyTextOptions& options = {});

// Reads a key description text of the form KeyDescriptionText writes. A part names a column
// (with or without "$") or gives its number; ":" and a length in characters may follow for
// text columns. Raises 98 with the text when it does not describe a key of these columns,
// then 61 for more parts than the level allows and 11 for a longer key.
KeyDescription ParseKeyDescription(std::string_view text, const ColumnDefs& columns,
                                   bool exact_names = false, const Collation* collation = nullptr);

// ---------------------------------------------------------------------------------------
// Index definitions and names

enum class IndexKind : std::uint8_t {
  kUser,
  kTemporary,
  kRecordId,    // "sys_Inr": on the RecordId column
  kIndication,  // "sys_Id": on the columns of the RecordId's indication
  kLink,        // "sys_In1" to "sys_In9": of the n-th indexed Link column
  kIntegrity,   // "sys_Primary" and other "sys_" names: primary, unique and foreign keys
};

struct IndexDef {
  std::string name;
  IndexKind kind = IndexKind::kUser;
  KeyDescription key;
  bool unique = false;
};

// The kind an index name stands for. Levels 4 and 5 read the name, levels 1 to 3 the file
// extension (".inr", ".id", ".in1" to ".in9", ".$" and two digits).
IndexKind IndexKindOfName(std::string_view name, int level);

// The table name as index file names use it at levels 1 to 3: its first 8 characters at
// level 1, its first 40 at levels 2 and 3.
std::string ShortTableName(std::string_view table, int level);

// Names of the system indexes: "sys_Inr", "sys_Id", "sys_In" and n at levels 4 and 5; table
// name with ".inr", ".id", ".in" and n below. Only kinds kRecordId, kIndication and kLink.
std::string SystemIndexName(IndexKind kind, std::string_view table, int level, int link_number = 0);
// "tmp%.3d" at levels 4 and 5, "%s.$%.2d" with the short table name below.
std::string TemporaryIndexName(std::string_view table, int number, int level);
inline constexpr std::string_view kPrimaryKeyIndexName = "sys_Primary";
std::string UniqueKeyIndexName(int ordinal);                   // "sys_Unique" + ordinal from 0
std::string ForeignKeyIndexName(std::string_view name);        // "sys_FK" + name
std::string ForeignKeyHelperIndexName(std::string_view name);  // "IR_" + name

// At levels 1 to 3 ".ind" is added to a name without extension; other levels keep it.
std::string WithDefaultIndexExtension(std::string_view name, int level);
// The file that holds an index: "T!name.ind" at levels 4 and 5, the index's own file name
// (with ".ind" when it has no extension) below.
std::string IndexFileName(std::string_view table, std::string_view index_name, int level);

// The index slots of one table, 0 upward, as many as the level allows.
class IndexSlots {
 public:
  explicit IndexSlots(int level);

  int level() const { return level_; }
  int capacity() const { return static_cast<int>(slots_.size()); }
  const IndexDef* at(int slot) const;
  int FirstUsed() const;  // -1 when empty
  int LastUsed() const;   // -1 when empty
  int FirstFree() const;  // -1 when full
  std::vector<int> TemporarySlots() const;

  // The slot of the index with that name (compared without regard to case; at levels 1 to 3
  // ".ind" is added to a name without extension); -6 when none.
  int Find(std::string_view name) const;
  // Puts the definition into the first free slot and returns it; 67 when all are used.
  int Add(IndexDef definition);
  void Remove(int slot);
  // Replaces the definition of a used slot (a free slot stays free).
  void Replace(int slot, IndexDef definition);

 private:
  int level_;
  std::vector<std::optional<IndexDef>> slots_;
};

// Access flag of an open table: indexes may be created.
inline constexpr std::uint16_t kAccessCreateIndex = 1u << 3;

struct IndexRequest {
  std::string name;
  std::string key_text;
  bool unique = false;
};

struct PreparedIndex {
  IndexDef definition;  // named as its file is (".ind" added at levels 1 to 3)
  // All slots are in use: the caller drops temporary indexes before adding this one.
  bool drop_temporaries_first = false;
};

// The checks of creating an index from a text that need no files, in this order: the key's
// parts and length (61, 11); access flag kAccessCreateIndex unless the index is temporary
// (149); a free slot, or a temporary index that can give one up (67); the name (176) and the
// key text (98); an index of that name already open (23). The caller then checks for an
// existing file (22), locks the table, adds the definition and builds the index.
PreparedIndex PrepareIndexFromText(const IndexRequest& request, const ColumnDefs& columns,
                                   const IndexSlots& slots, std::uint16_t access_flags,
                                   bool exact_names = false, const Collation* collation = nullptr);

// ---------------------------------------------------------------------------------------
// Integrity definitions

struct CheckDef {
  std::string name;
  std::string condition;
};

// Stored as one byte at level 4 and above.
enum class CandidateKeyKind : std::uint8_t {
  kPrimary = 1,
  kUnique = 2,
};

struct CandidateKeyDef {
  std::string name;
  CandidateKeyKind kind = CandidateKeyKind::kPrimary;
  std::vector<std::string> columns;  // each kept with a leading "$"
};

// Foreign-key actions: 0 restrict (checked before the change), 3 cascade (applied after it).
// Other values are kept as stored and not enforced.
inline constexpr std::uint8_t kForeignKeyRestrict = 0;
inline constexpr std::uint8_t kForeignKeyCascade = 3;

struct ForeignKeyDef {
  std::string name;
  std::vector<std::string> child_columns;  // each kept with a leading "$"
  std::string parent_table;
  std::vector<std::string> parent_columns;  // each kept with a leading "$"
  std::uint8_t update_action = kForeignKeyRestrict;
  std::uint8_t delete_action = kForeignKeyRestrict;
};

// A comma-separated column list as kept: blanks trimmed, "$" before each name (one given
// with "$" keeps it). Empty entries are dropped.
std::vector<std::string> KeepColumnList(std::string_view text);
// The kept list shown: the names without "$", separated by ",".
std::string ColumnListText(const std::vector<std::string>& kept);

// ---------------------------------------------------------------------------------------
// Files of a stored table

enum class TableFileKind : std::uint8_t {
  kData,
  kMemo,
  kBlob,
  kIndex,
  kFullTextIndex,
  kRelationTable,
};

struct TableFile {
  TableFileKind kind;
  std::string name;
};

// The file name without directory and without a ".dat" extension (any letter case).
std::string TableNameFromFileName(std::string_view file_name);
// The data file of a table: T.dat, or T.rel for a relation table.
std::string DataFileName(std::string_view table, bool relation_table = false);
// The file of the table a Link or Relation column names: name + ".dat" for Link, name +
// ".rel" for Relation (the name cut to 8 characters at level 1).
std::string LinkedTableFileName(std::string_view target, ColumnType type, int level);

// The files that make up a stored table named table (data, memo, blob, index, full-text
// index and relation-table files; the lock file is named by the lock layer).
std::vector<TableFile> TableFileSet(std::string_view table, const ColumnDefs& columns,
                                    std::span<const std::string> index_names,
                                    std::span<const std::string> full_text_names = {},
                                    bool relation_table = false);

// ---------------------------------------------------------------------------------------
// Relations

// Anything the engine reads as rows of typed columns: a stored table, a derived relation of
// a query, a query result. This base holds what they share and answers the lookups; the
// record operations belong to each kind. They raise engine errors on failure.
class Relation {
 public:
  Relation(std::string name, ColumnDefs columns);
  virtual ~Relation();
  Relation(const Relation&) = delete;
  Relation& operator=(const Relation&) = delete;

  // The file name without ".dat" for a stored table.
  const std::string& name() const { return name_; }
  int level() const { return columns_.level(); }
  const ColumnDefs& columns() const { return columns_; }
  int ColumnCount() const { return columns_.count(); }
  const ColumnDef* Column(int number) const { return columns_.column(number); }
  int ColumnNumber(std::string_view column_name, bool exact = false,
                   const Collation* collation = nullptr) const {
    return columns_.ColumnNumber(column_name, exact, collation);
  }
  int record_id_column() const { return columns_.record_id_column(); }

  // The slot 1 to 254 in the session; 0 while the relation belongs to none.
  int relation_number() const { return relation_number_; }
  void set_relation_number(int number) { relation_number_ = number; }
  bool is_temporary() const { return temporary_; }
  void set_temporary(bool temporary) { temporary_ = temporary; }
  std::uint16_t access_flags() const { return access_flags_; }
  void set_access_flags(std::uint16_t flags) { access_flags_ = flags; }

  const IndexSlots& indexes() const { return indexes_; }
  int FirstIndexSlot() const { return indexes_.FirstUsed(); }
  int LastIndexSlot() const { return indexes_.LastUsed(); }
  const IndexDef* Index(int slot) const { return indexes_.at(slot); }
  int IndexNumber(std::string_view index_name) const { return indexes_.Find(index_name); }

  virtual void Open() = 0;
  virtual void Close() = 0;
  virtual std::int32_t RecordCount() const = 0;
  // Record numbers run from 1 to RecordCount().
  virtual void ReadRecord(std::int32_t record, std::span<std::uint8_t> buffer) = 0;
  // Returns the new record's number.
  virtual std::int32_t AddRecord(std::span<std::uint8_t> buffer) = 0;
  virtual void ChangeRecord(std::int32_t record, std::span<std::uint8_t> buffer,
                            std::span<const std::uint8_t> old_buffer) = 0;
  virtual void DeleteRecord(std::int32_t record, std::span<const std::uint8_t> buffer) = 0;
  // The key of index slot for a record buffer.
  virtual std::vector<std::uint8_t> BuildKey(int slot, std::span<const std::uint8_t> buffer) = 0;
  virtual void Lock(bool write) = 0;
  virtual void Unlock(bool write) = 0;

 protected:
  IndexSlots& mutable_indexes() { return indexes_; }
  ColumnDefs& mutable_columns() { return columns_; }

 private:
  std::string name_;
  ColumnDefs columns_;
  IndexSlots indexes_;
  int relation_number_ = 0;
  bool temporary_ = false;
  std::uint16_t access_flags_ = 0;
};

// ---------------------------------------------------------------------------------------
// Column description record

// The plain record exchanged by create-table and by the column queries of the call
// interface. Texts are zero-terminated Windows-1252 and cut to fit.
struct FieldSpec {
  std::int16_t number = 0;  // 1-based
  char name[kMaxNameLength + 1] = {};
  std::uint8_t flags = 0;     // low byte of the column flags
  char expression[256] = {};  // at level 5 an older-language expression keeps its "@"
  char type_text[256] = {};   // Enum list, AutoInc indication, Link or Relation target
  std::int16_t type = 0;      // type code; Char is reported as String of size 1
  std::int32_t size = 0;      // string length, Float or Time precision, 1 for AutoInc
  std::int16_t offset = 0;    // byte offset of the value in the record
  std::int16_t width = 0;     // storage width in the record
};

// Copies text into a record field, cut to leave room for the terminating zero.
template <std::size_t N>
void SetFieldSpecText(char (&field)[N], std::string_view text) {
  const std::size_t length = text.size() < N - 1 ? text.size() : N - 1;
  for (std::size_t i = 0; i < N; ++i) field[i] = i < length ? text[i] : '\0';
}
// The text of a record field, up to its first zero byte.
template <std::size_t N>
std::string_view FieldSpecText(const char (&field)[N]) {
  std::size_t length = 0;
  while (length < N && field[length] != '\0') ++length;
  return std::string_view(field, length);
}

// The record describing column number of a relation.
FieldSpec DescribeColumn(const ColumnDef& column, int number);
// The column a create-table record asks for.
NewColumn NewColumnFromFieldSpec(const FieldSpec& record);

}  // namespace db
