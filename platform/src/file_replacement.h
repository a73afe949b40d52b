// Writing the user's file over an existing one without ever leaving it
// half-written: a temporary file beside the real target, renamed over it.
#pragma once

#include <cstddef>
#include <string>

namespace platform {

// The file that writing to path reaches: path itself, or the end of its
// chain of symbolic links (which need not exist yet). False for a loop or
// a chain longer than the system allows.
bool resolve_link_target(const std::string& path, std::string& target);

// name cut to at most max_bytes, at a UTF-8 character boundary.
std::string cut_name(const std::string& name, size_t max_bytes);

// Writes len bytes to a temporary file in the target's folder and renames
// it over the target once every byte is written and flushed; the folder is
// flushed after the rename. A symbolic link stays a link and its target
// gets the content; an existing target keeps its permission bits (and its
// owner where the system allows). An existing target that is not a regular
// file, or that the user may not write, is refused. No temporary file
// outlives a failure. Returns the bytes written, -1 on any other failure.
int replace_file_contents(const std::string& path, const void* buf, size_t len);

}  // namespace platform
