// Helpers the SQL function files share; nothing here is part of the layer's interface.
#pragma once

#include <optional>
#include <string_view>

namespace db::sql::functions_internal {

// The Boolean a true or false word names (see ConvertLiteral), nullopt for other texts.
std::optional<bool> BooleanWord(std::u16string_view text);

}  // namespace db::sql::functions_internal
