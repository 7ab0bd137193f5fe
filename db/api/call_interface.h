// The engine's flat call interface: the only way the database components reach the engine.
// Free functions take small integer handles and plain values (zero-terminated 8-bit
// Windows-1252 texts, zero-terminated UTF-16 texts, integers, caller-owned buffers with a
// maximum length) and answer a signed result: negative is a failure (the result codes of
// db/engine_error.h, texts through VdbResultCodeText), 0 success, positive a handle, count,
// length or flag. Handles, codes and flags fit 16 bits; results that are record numbers,
// record counts, text lengths or affected rows are 32 bits wide, since tables may hold more
// records than 16 bits count.
//
// Handles (process-wide):
//   session    1 to 100: slot index + 1; a new session takes the first empty slot
//   relation   1 to 25408: (session - 1) x 256 + relation number (1 to 254); valid while
//              its table is open in its session
//   cursor     1 to 255: slot index + 1 in one array shared by all sessions; first free slot
//   statement  1 and up: index + 1; a freed slot is reused by the next statement
// An invalid handle answers the code of its kind: -105 session, -17 relation, -101 cursor,
// -104 statement. Remote sessions (a location containing ";") and remote cursors (handles
// of 256 and above) are answered like invalid handles.
//
// Buffers: an output buffer of max_length characters receives at most max_length - 1
// characters and a terminating zero (nothing when max_length is 0 or less); operations that
// answer a length answer the full length, so a caller may first ask with max_length 0.
//
// Failures: no exception leaves a function. An engine error is recorded as the session's
// last error (VdbSessionGetLastError); any other exception is recorded as engine error 123
// ("Exception: %s") and answered -102. The last error stays until another replaces it.
//
// Thread safety: the session table is guarded by one mutex; the relation, cursor and
// statement tables are not: the components call from the application's thread.
#pragma once

#include <cstdint>

extern "C" {

// The session settings record (VdbSessionGetDefaults, VdbSessionSetup), byte layout:
//   OFFSET  SIZE  MEANING
//   0       257   first text, zero-terminated (default "AUTO")
//   257     128   private directory, zero-terminated (default empty: the temporary directory)
//   385     4     connection id, little-endian (default a random number 0 to 2147483646)
//   389     41    connection name, zero-terminated (default "Undefined")
//   430     257   second text, zero-terminated (default empty)
// 687 bytes in all, no padding.
struct VdbSessionSettings {
  char first_text[257];
  char private_directory[128];
  std::uint8_t connection_id[4];
  char connection_name[41];
  char second_text[257];
};

// The column description record; the same layout as db::FieldSpec.
struct VdbFieldSpec {
  std::int16_t number;
  char name[41];
  std::uint8_t flags;
  char expression[256];
  char type_text[256];
  std::int16_t type;
  std::int32_t size;
  std::int16_t offset;
  std::int16_t width;
};

// A check constraint (VdbRelationCheckInfo).
struct VdbCheckInfo {
  char name[41];
  char16_t condition[256];
};

// A foreign key (VdbRelationForeignKeyInfo); column lists comma-separated.
struct VdbForeignKeyInfo {
  char name[41];
  char parent_table[45];
  char child_columns[256];
  char parent_columns[256];
  std::int16_t update_action;
  std::int16_t delete_action;
};

// A full-text index (VdbRelationFullTextInfo).
struct VdbFullTextInfo {
  char name[41];
  char first_text[41];
  char second_text[41];
};

// A stored table (VdbRelationTableInfo).
struct VdbTableInfo {
  char file_name[256];
  std::int16_t level;
  char language_driver[4];
  std::uint8_t encryption;
  std::int32_t data_file_value;
};

// (session, table name, password buffer of 81 UTF-16 characters): 0 when a password was
// filled in, which is then tried; anything else stops the retries.
typedef std::int16_t (*VdbPasswordCallback)(std::int16_t session, const char16_t* table,
                                            char16_t* password);
// (records visited, records to visit): 1 stops the walk.
typedef std::int32_t (*VdbProgressCallback)(std::int32_t visited, std::int32_t total);
// (session, cursor, new record number, old record number) after a delete moved a record.
typedef void (*VdbRecordMovedCallback)(std::int16_t session, std::int16_t cursor,
                                       std::int32_t moved_to, std::int32_t moved_from);

// ---- Sessions
// A location containing ";" asks for a remote session: -53. Otherwise the new handle, or
// -53 when 100 sessions exist.
std::int16_t VdbSessionCreate(const char* location);
std::int16_t VdbSessionGetDefaults(std::int16_t session, VdbSessionSettings* settings);
std::int16_t VdbSessionSetup(std::int16_t session, const VdbSessionSettings* settings);
std::int16_t VdbSessionSetPasswordCallback(std::int16_t session, VdbPasswordCallback callback);
std::int16_t VdbSessionSetBlockSizes(std::int16_t session, std::int32_t index_page_size,
                                     std::int32_t blob_block_size);
// flags: bit 0 read-only, bit 1 exclusive, bit 2 secure flushing, bit 3 read-only tables
// without lock file. -58 when the database is not found, -53 for other failures.
std::int16_t VdbSessionConnect(std::int16_t session, const char* location,
                               const char16_t* user_name, const char16_t* password,
                               std::uint32_t flags);
std::int16_t VdbSessionGetInfo(std::int16_t session, std::int16_t* has_system_tables,
                               std::int16_t* encryption_type);
std::int16_t VdbSessionSetOptions(std::int16_t session, std::int16_t exact_names,
                                  std::int16_t caret_swap);
std::int16_t VdbSessionSetLogLevel(std::int16_t session, std::int16_t level);
// 1 for a single-file database, else 0.
std::int16_t VdbSessionGetDatabaseType(std::int16_t session);
// The table names joined with ";"; answers the length of the whole list.
std::int32_t VdbSessionListTables(std::int16_t session, char* buffer, std::int32_t max_length);
std::int16_t VdbSessionTableExists(std::int16_t session, const char* file_name);
std::int16_t VdbSessionCloseTables(std::int16_t session);
std::int16_t VdbSessionDisconnect(std::int16_t session);
std::int16_t VdbSessionFree(std::int16_t session);
// The last engine error number (0 when none) and its formatted message.
std::int16_t VdbSessionGetLastError(std::int16_t session, std::int16_t* number, char* buffer,
                                    std::int32_t max_length);
std::int16_t VdbResultCodeText(std::int16_t code, char* buffer, std::int32_t max_length);
// 7010.
std::int16_t VdbEngineVersion();

// ---- Relations
// Opens a table: the relation handle; -2 when every relation slot of the session is taken,
// -12 for a wrong password, -1 for other failures, -102 after an exception. tolerate is
// accepted and has no effect.
std::int16_t VdbRelationOpen(std::int16_t session, const char16_t* name, const char16_t* password,
                             std::uint16_t access_flags, std::int16_t tolerate);
// The handle of the open table of that name, or 0.
std::int16_t VdbRelationFind(std::int16_t session, const char16_t* name);
std::int16_t VdbRelationCheckCount(std::int16_t relation);
std::int16_t VdbRelationCheckInfo(std::int16_t relation, std::int16_t index, VdbCheckInfo* info);
std::int16_t VdbRelationForeignKeyCount(std::int16_t relation);
std::int16_t VdbRelationForeignKeyInfo(std::int16_t relation, std::int16_t index,
                                       VdbForeignKeyInfo* info);
std::int16_t VdbRelationFullTextCount(std::int16_t relation);
std::int16_t VdbRelationFullTextInfo(std::int16_t relation, std::int16_t index,
                                     VdbFullTextInfo* info);
std::int16_t VdbRelationTableInfo(std::int16_t relation, VdbTableInfo* info);
std::int16_t VdbRelationIndexNames(std::int16_t relation, char* buffer, std::int32_t max_length);
// 2 full-text, 1 unique, 0 other index; -16 unknown index.
std::int16_t VdbRelationIndexKey(std::int16_t relation, const char* index_name, char* buffer,
                                 std::int32_t max_length, std::int16_t plain_names,
                                 std::int16_t length_mode);
std::int16_t VdbRelationName(std::int16_t relation, char* buffer, std::int32_t max_length,
                             std::int16_t with_extension);
std::int16_t VdbRelationFileName(std::int16_t relation, const char* table_name, char* buffer,
                                 std::int32_t max_length);
// The link between the relation (detail) and relation number master of the same session:
// the master's relation handle with the detail's and the master's link columns as comma
// lists, or 0 when the tables are not linked; -103 when a buffer is too small.
std::int16_t VdbRelationLinkInfo(std::int16_t relation, std::int16_t master, char* detail_columns,
                                 std::int32_t detail_max, char* master_columns,
                                 std::int32_t master_max);
std::int32_t VdbRelationRecordCount(std::int16_t relation);
// Names of the Relation columns whose target is relation number other, each followed by a
// zero character.
std::int16_t VdbRelationColumnsTo(std::int16_t relation, std::int16_t other, char* buffer,
                                  std::int32_t max_length);

// ---- Cursors
std::int16_t VdbCursorOpen(std::int16_t relation, const char* name);
std::int16_t VdbCursorClose(std::int16_t cursor);
std::int16_t VdbCursorColumnCount(std::int16_t cursor);
std::int16_t VdbCursorColumnSpec(std::int16_t cursor, std::int16_t column, VdbFieldSpec* spec);
std::int16_t VdbCursorColumnType(std::int16_t cursor, std::int16_t column);
std::int16_t VdbCursorEnumOrdinal(std::int16_t cursor, std::int16_t column, const char* text);
std::int16_t VdbCursorFirst(std::int16_t cursor);
std::int16_t VdbCursorLast(std::int16_t cursor);
std::int16_t VdbCursorMoveBy(std::int16_t cursor, std::int32_t count);
std::int16_t VdbCursorNextMarked(std::int16_t cursor, std::int16_t direction,
                                 std::int16_t from_end);
std::int32_t VdbCursorGotoRecord(std::int16_t cursor, std::int32_t record);
std::int32_t VdbCursorGotoPosition(std::int16_t cursor, std::int32_t position);
std::int32_t VdbCursorRecordNumber(std::int16_t cursor);
std::int32_t VdbCursorPosition(std::int16_t cursor);
std::int32_t VdbCursorRecordCount(std::int16_t cursor);
std::int16_t VdbCursorIsSequenced(std::int16_t cursor);
std::int16_t VdbCursorTableLevel(std::int16_t cursor);
std::int16_t VdbCursorRelation(std::int16_t cursor);
std::int16_t VdbCursorNew(std::int16_t cursor);
std::int16_t VdbCursorNewLinked(std::int16_t cursor, std::int16_t master);
std::int16_t VdbCursorPostNew(std::int16_t cursor);
std::int16_t VdbCursorCancelNew(std::int16_t cursor);
std::int16_t VdbCursorEdit(std::int16_t cursor);
std::int16_t VdbCursorPostEdit(std::int16_t cursor);
std::int16_t VdbCursorCancelEdit(std::int16_t cursor);
std::int16_t VdbCursorDelete(std::int16_t cursor);
// The column's text (Blob: its bytes, no terminating zero counted); answers its full length.
std::int32_t VdbCursorGetText(std::int16_t cursor, std::int16_t column, char* buffer,
                              std::int32_t max_length);
std::int32_t VdbCursorGetWideText(std::int16_t cursor, std::int16_t column, char16_t* buffer,
                                  std::int32_t max_length);
std::int16_t VdbCursorSetText(std::int16_t cursor, std::int16_t column, const char* bytes,
                              std::int32_t length);
std::int16_t VdbCursorSetWideText(std::int16_t cursor, std::int16_t column, const char16_t* text,
                                  std::int32_t length);
// The record buffer; length must be the record size for SetBuffer (-5 otherwise).
std::int16_t VdbCursorGetBuffer(std::int16_t cursor, std::uint8_t* buffer, std::int32_t max_length);
std::int16_t VdbCursorSetBuffer(std::int16_t cursor, const std::uint8_t* buffer,
                                std::int32_t length);
std::int32_t VdbCursorAutoIncValue(std::int16_t cursor);
std::int16_t VdbCursorAssignAutoInc(std::int16_t cursor, std::int32_t value);
std::int16_t VdbCursorLinkText(std::int16_t cursor, std::int16_t column, std::int32_t record_id,
                               char* buffer, std::int32_t max_length);
std::int32_t VdbCursorLookupLink(std::int16_t cursor, std::int16_t column, const char* text);
std::int16_t VdbCursorSetAccess(std::int16_t cursor, const char* name, std::int16_t keep_selection);
std::int16_t VdbCursorSetIndex(std::int16_t cursor, const char* index_name);
std::int32_t VdbCursorSetFilter(std::int16_t cursor, const char16_t* condition,
                                std::uint32_t flags);
std::int32_t VdbCursorSelect(std::int16_t cursor, const char16_t* condition, std::uint32_t flags,
                             VdbProgressCallback progress);
std::int16_t VdbCursorSetFilterActive(std::int16_t cursor, std::int16_t on);
std::int16_t VdbCursorSortSelection(std::int16_t cursor, const char* sort_specification);
std::int16_t VdbCursorLink(std::int16_t cursor, std::int16_t master, std::int32_t master_record,
                           const char* sort_specification, const char* link_text);
std::int16_t VdbCursorCompareBookmarks(std::int16_t cursor, const char* index_name,
                                       std::int32_t first, std::int32_t second);
std::int16_t VdbCursorLinkedTable(std::int16_t cursor, const std::uint8_t* record,
                                  const char* column_name);
std::int16_t VdbCursorRelationSet(std::int16_t cursor, std::int32_t owner_id,
                                  std::int32_t old_target_id, std::int32_t new_target_id);
std::int16_t VdbCursorRefresh(std::int16_t cursor, std::int16_t reread);
std::int32_t VdbCursorWordFilter(std::int16_t cursor, const char* index_description,
                                 const char16_t* search_text, std::int16_t mode);
std::int16_t VdbCursorSetCallback(std::int16_t cursor, VdbRecordMovedCallback callback);
// 1 when the cursor's table was opened with the right to add or change records, else 0.
std::int16_t VdbCursorCanModify(std::int16_t cursor);

// ---- Statements
std::int16_t VdbStatementCreate(std::int16_t session);
// -59 for a syntax error (position through VdbStatementErrorPos).
std::int16_t VdbStatementSetText(std::int16_t statement, const char16_t* text);
std::int16_t VdbStatementDeclareParam(std::int16_t statement, const char16_t* name,
                                      std::int16_t type_code);
std::int16_t VdbStatementPrepare(std::int16_t statement);
std::int16_t VdbStatementClearParams(std::int16_t statement);
// length -1 sets NULL.
std::int16_t VdbStatementSetParam(std::int16_t statement, const char16_t* name,
                                  const char16_t* value, std::int32_t length);
// The summed number of affected rows (queries count 0).
std::int32_t VdbStatementExecute(std::int16_t statement);
// A cursor on the statement's result, or 0 when the statement produced none.
std::int16_t VdbStatementOpenResult(std::int16_t statement);
std::int16_t VdbStatementErrorPos(std::int16_t statement, std::int32_t* row, std::int32_t* column);
std::int16_t VdbStatementUnprepare(std::int16_t statement);
std::int16_t VdbStatementFree(std::int16_t statement);

}  // extern "C"
