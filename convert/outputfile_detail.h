// The parts of the output writer that its platform halves share, and what the tests reach
// through. Not for other users.
#pragma once

#include "convert/outputfile.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace outputfile {

struct SaveOptions
{
    // On Linux the new content first goes to an unnamed file; false takes the named
    // temporary file of systems and file systems without unnamed files, so that the tests
    // can check that way too.
    bool unnamedTemporary = true;
};

// SaveOutputFile with its options.
void saveOutputFile(const std::string& path, const OutputPieces& pieces,
                    const SaveOptions& options);

// "Unable to create file \"PATH\"", the start of every create error's message.
std::string createErrorText(const std::string& path);

[[noreturn]] void throwCreateError(int error, const std::string& path);
[[noreturn]] void throwWriteError();

// The name of a temporary file: short and of fixed length (20 bytes), so that it fits
// wherever the output's own name fits; random, so that two runs do not meet.
std::string temporaryName();

// The platform's half: writes `pieces` to `target`, the path (`path` as the user gave it)
// with its links followed.
void writeOutputFile(const std::string& path, const std::filesystem::path& target,
                     const OutputPieces& pieces, const SaveOptions& options);

}  // namespace outputfile
