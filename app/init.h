// A new installation folder for the local database: what "viveduvor --init" makes.
//
//   INSTALL_DIR/tmp/               the report files of the cycle
//   INSTALL_DIR/data/mailattach/   the attachments (the default attachment folder)
//   INSTALL_DIR/provider.ini       empty, so the tool runs on the local database
//   INSTALL_DIR/db.vdb             the local database with the business tables
//                                  (INSTALL_DIR/db.vdb/ for a directory database)
//
// Thread safety: one thread; the database it makes is opened and closed inside the call.
#pragma once

#include <string>
#include <string_view>

namespace app {

enum class LocalDatabaseKind { kSingleFile, kDirectory };

// The business schema (share/schema/business.sql), built into the program: statements
// separated by ";".
std::string_view BusinessSchema();

// Makes the installation folder's parts listed above; an existing provider.ini and existing
// folders are kept. Raises std::runtime_error with the message for the user: an existing
// database (of either kind) is refused before anything is made; a database whose tables
// could not be made is removed again.
void InitInstallation(const std::string& folder, LocalDatabaseKind kind);

// Runs the statements of a script on the database at location, one after another; raises
// the first failure with the row of the script where its statement starts.
void RunSchemaScript(const std::string& location, std::string_view script);

}  // namespace app
