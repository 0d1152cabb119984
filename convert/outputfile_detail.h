// The parts of the output writer that its platform halves share, and what the tests reach
// through. Not for other users.
#pragma once

#include "convert/outputfile.h"

#include <chrono>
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
// Throws writeFileError; an `error` of 0 (a write that wrote nothing) is taken as EIO.
[[noreturn]] void throwWriteError(int error, const std::string& path);
// Throws the error of a complete temporary file that cannot be renamed over the path: its
// what() is the create error, as for a file that cannot be made; its Message() the write
// error.
[[noreturn]] void throwPlaceError(int error, const std::string& path);
[[noreturn]] void throwNotDurable(int error, const std::string& path);
// Throws the error of a complete temporary file, `temporary` (its file name), that
// another process removed before it could be renamed over the path (another run's
// cleanup takes a temporary file unmodified for kLeftoverAge for a killed run's): what()
// is the create error of ENOENT, as the window has always shown it; Message() says what
// went.
[[noreturn]] void throwTemporaryGone(const std::string& path, const std::string& temporary);

// The name of a temporary file: short and of fixed length (20 bytes), so that it fits
// wherever the output's own name fits; random, so that two runs do not meet.
std::string temporaryName();

// True for a name that temporaryName gives: ".tervox-", eight lowercase hexadecimal
// digits, ".tmp".
bool isTemporaryName(std::string_view name);

// How long a temporary file must have gone unmodified before another run takes it for
// the leftover of a killed run and removes it. A live run's file is modified by every
// write; it goes unmodified only while one write waits for the disk, while the file is
// flushed and until it is renamed: for the largest outputs on slow storage (a gigabyte at
// a megabyte a second) about a quarter of an hour. An hour leaves a wide margin, and a
// file removed too early only makes that run fail with the earlier file intact.
inline constexpr std::chrono::seconds kLeftoverAge{3600};

// The platform's half: writes `pieces` to `target`, the path (`path` as the user gave it)
// with its links followed.
void writeOutputFile(const std::string& path, const std::filesystem::path& target,
                     const OutputPieces& pieces, const SaveOptions& options);

}  // namespace outputfile
