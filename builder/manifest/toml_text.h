// TOML text as the builder reads it: the manifest and the language packs.
#pragma once
#include <string>
#include <string_view>

#include <toml++/toml.h>

#include "builder/manifest/toml_error.h"

namespace builder {

// Parses `text`, named `path` in messages. Throws TomlError
// "<path>:<line>: <reason>" for text that is no TOML, and for a character beyond
// ASCII where TOML allows none: outside strings and comments, and after a
// backslash in a """ string unless written as an escape. The TOML library's own
// test of such characters is not sound there, so none of them ever reaches it.
toml::table ParseTomlText(std::string_view text, const std::string& path);

}  // namespace builder
