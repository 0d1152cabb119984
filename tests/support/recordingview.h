// Stands in for the window in tests of the conversion run: holds the four texts and records
// what the run shows.
#pragma once

#include "convert/run.h"
#include "json/filepath.h"
#include "json/jsontree.h"

#include <cerrno>
#include <exception>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace testdata {

class RecordingView : public ConversionView
{
public:
    std::string edit1, edit2, edit3 = "TERVOX", edit4;
    std::vector<std::string> memo4{"earlier text"};
    std::vector<std::string> shown;  // message boxes, in order
    std::vector<std::string> trapped;
    int memoLoads = 0;
    std::string shownText;  // the text that ShowLines was given last

    std::string ImportPath() override { return edit1; }
    std::string IpAddress() override { return edit2; }
    std::string DeviceName() override { return edit3; }
    std::string OutputPath() override { return edit4; }
    void SetOutputPath(const std::string& text) override { edit4 = text; }
    void ShowLines(const OutputPieces& text) override
    {
        std::string bytes;
        text.ForEach([&bytes](std::string_view piece) { bytes += piece; });
        shownText = bytes;
        showAsLines(bytes);
    }
    // Reads the file as bytes.
    void ShowFile(const std::string& path) override
    {
        ++memoLoads;
        std::ifstream in(std::filesystem::path(std::u8string(path.begin(), path.end())),
                         std::ios::binary);
        if (!in) json::ThrowFileError(json::kOpenFailed, ENOENT, path);
        std::ostringstream s;
        s << in.rdbuf();
        showAsLines(s.str());
    }
    void ShowMessage(const std::string& text) override { shown.push_back(text); }
    void TrappedError(const std::exception& error) override { trapped.push_back(MessageOf(error)); }

private:
    // CR LF, a lone CR and a lone LF each end a line.
    void showAsLines(const std::string& bytes)
    {
        memo4.clear();
        std::size_t start = 0;
        while (start < bytes.size()) {
            std::size_t end = bytes.find_first_of("\r\n", start);
            if (end == std::string::npos) end = bytes.size();
            memo4.push_back(bytes.substr(start, end - start));
            start = end + (bytes.compare(end, 2, "\r\n") == 0 ? 2 : 1);
        }
    }
};

}  // namespace testdata
