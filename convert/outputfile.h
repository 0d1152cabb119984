// Writing the output file so that a failure never leaves a half-written file behind.
#pragma once

#include <string>
#include <string_view>
#include <vector>

inline constexpr const char* SStreamWriteError = "Stream write error";

// Replaces the file at `path` (UTF-8) by the concatenation of `pieces`: written to a temporary file
// in the same folder, flushed to disk and renamed over the path only when complete, keeping the
// permissions of the file it replaces. A path that names something other than a regular
// file (a device, a pipe) is written directly. Throws std::system_error with
// "Unable to create file \"PATH\"" and the reason when the file cannot be made, and
// std::runtime_error("Stream write error") when writing stops short; an earlier file at
// the path is then left as it was and no temporary file remains.
void SaveOutputFile(const std::string& path, const std::vector<std::string_view>& pieces);
