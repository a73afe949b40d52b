// Where the About tab sends the user for help. Reserved example addresses
// until the project has its own.
#pragma once

namespace help_links {

constexpr const char* WEB_SITE = "https://example.org/";
constexpr const char* SUPPORT_BOARD = "https://example.org/forum/";
constexpr const char* SUPPORT_EMAIL = "support@example.org";

}  // namespace help_links
