// Shared by the test suites: the files in tests/data, reading and writing the bytes of a
// file, fresh temporary folders and the masking of random short ids.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <regex>
#include <stdexcept>
#include <string>
#include <string_view>

namespace testdata {

// The bytes of a file in tests/data.
inline std::string Read(std::string_view name)
{
    const std::string path = std::string(TERVOX_TEST_DATA_DIR) + "/" + std::string(name);
    std::ifstream file(path, std::ios::binary);
    if (!file) throw std::runtime_error("missing test data: " + path);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// The bytes of a file; the empty text when it cannot be opened.
inline std::string ReadBytes(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Creates or replaces a file with exactly `bytes`; throws when that fails.
inline void WriteBytes(const std::filesystem::path& path, std::string_view bytes)
{
    std::ofstream file(path, std::ios::binary);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    file.close();
    if (!file) throw std::runtime_error("could not write the test file " + path.string());
}

// Makes a new, empty folder in the system's temporary folder, named from `prefix` and a
// random part: runs of the tests that overlap never share or remove each other's folders.
inline std::filesystem::path NewTempFolder(std::string_view prefix)
{
    std::random_device entropy;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::filesystem::path folder =
            std::filesystem::temp_directory_path() /
            (std::string(prefix) + "_" + std::to_string(entropy()) + std::to_string(entropy()));
        // False when the name is taken: another one is tried.
        if (std::filesystem::create_directory(folder)) return folder;
    }
    throw std::runtime_error("no new temporary folder for " + std::string(prefix));
}

// Replaces the random short ids by "d_1", "t_1", "t_2", ... in order of first appearance,
// so that the same id always gets the same number.
inline std::string MaskIds(const std::string& text)
{
    static const std::regex id("([dt])_[0-9a-f]{8}-[0-9a-f]{8}");
    std::map<std::string, std::string> names;
    int tags = 0;
    std::string masked;
    auto last = text.cbegin();
    for (std::sregex_iterator it(text.begin(), text.end(), id), end; it != end; ++it) {
        masked.append(last, (*it)[0].first);
        auto [where, added] = names.try_emplace(it->str(), "");
        if (added) where->second = it->str(1) == "d" ? "d_1" : "t_" + std::to_string(++tags);
        masked += where->second;
        last = (*it)[0].second;
    }
    masked.append(last, text.cend());
    return masked;
}

}  // namespace testdata
