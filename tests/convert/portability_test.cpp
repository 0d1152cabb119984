// What must come out the same on Linux and on Windows: the bytes of a conversion, files
// and folders whose names are not ASCII, paths that are not UTF-8, and the Windows forms
// of the output-name rule; on Windows also drive-relative paths and files held open by
// another program.
#include "convert/outputfile.h"
#include "convert/run.h"
#include "json/jsontree.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <stdexcept>
#include <system_error>

#include "support/fixedclock.h"
#include "support/recordingview.h"
#include "support/tempfolder.h"
#include "support/testdata.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace fs = std::filesystem;

namespace {

// "Grüße Ω 日本"
const std::string kNonAscii =
    "Gr\xC3\xBC\xC3\x9F"
    "e \xCE\xA9 \xE6\x97\xA5\xE6\x9C\xAC";

fs::path u8path(std::string_view text)
{
    return fs::path(std::u8string(text.begin(), text.end()));
}

std::string utf8(const fs::path& path)
{
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

std::string dataFile(std::string_view name)
{
    return std::string(TERVOX_TEST_DATA_DIR) + "/" + std::string(name);
}

// The export with CR LF line ends, a raw 1A byte (end of file for a text-mode read on
// Windows), a TAB and non-ASCII names.
const std::string kExport = dataFile("crlf-export.json");

// What tervox-convert --ip 10.0.0.5 --name "Caldera Ñ" --output - wrote for that export
// on Linux, its random ids masked (testdata::MaskIds).
const std::string kExpected = dataFile("crlf-export.expected.JSON");

// The window's texts for these conversions.
class FileView : public testdata::RecordingView
{
public:
    FileView()
    {
        edit2 = "10.0.0.5";
        edit3 = "Caldera \xC3\x91";
        memo4.clear();
    }
};

class PortabilityTest : public testdata::TempFolderTest
{
protected:
    RunOutcome run() { return Button4Run(view, testdata::FixedClock); }

    // The names in a folder, as UTF-8, sorted.
    static std::vector<std::string> namesIn(const fs::path& folder)
    {
        std::vector<std::string> names;
        for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
            names.push_back(utf8(entry.path().filename()));
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    FileView view;
};

TEST_F(PortabilityTest, AConversionWritesTheSameBytesAsOnLinux)
{
    view.edit1 = kExport;
    view.edit4 = utf8(dir / "out.JSON");
    ASSERT_TRUE(run().written);
    EXPECT_EQ(view.shown, std::vector<std::string>{});

    // CR LF after "[", after the device text and after "]"; LF and TAB inside it.
    const std::string bytes = testdata::ReadBytes(dir / "out.JSON");
    EXPECT_EQ(testdata::MaskIds(bytes), testdata::ReadBytes(u8path(kExpected)));
    EXPECT_TRUE(bytes.starts_with("[\r\n{\n\t\"id\": \"d_"));
    EXPECT_TRUE(bytes.ends_with("\n\t}\n}\r\n]\r\n"));
    ASSERT_GE(view.memo4.size(), 4u);
    EXPECT_EQ(view.memo4.front(), "[");
    EXPECT_EQ(view.memo4[view.memo4.size() - 2], "}");
    EXPECT_EQ(view.memo4.back(), "]");
}

TEST_F(PortabilityTest, NonAsciiFolderAndFileNamesConvert)
{
    const fs::path folder = dir / u8path(kNonAscii);
    fs::create_directory(folder);
    const fs::path exportPath = folder / u8path(kNonAscii + ".json");
    fs::copy_file(u8path(kExport), exportPath);

    view.edit1 = utf8(exportPath);
    ASSERT_TRUE(run().written);
    EXPECT_EQ(view.edit4, utf8(folder / "devicescada202405171430.JSON"));
    // The names on disk are the very characters given, not a code page's stand-ins.
    EXPECT_EQ(namesIn(dir), std::vector<std::string>{kNonAscii});
    EXPECT_EQ(namesIn(folder),
              (std::vector<std::string>{kNonAscii + ".json", "devicescada202405171430.JSON"}));
    EXPECT_EQ(testdata::MaskIds(testdata::ReadBytes(u8path(view.edit4))),
              testdata::ReadBytes(u8path(kExpected)));
    ASSERT_FALSE(view.memo4.empty());
    EXPECT_EQ(view.memo4.front(), "[");
}

TEST_F(PortabilityTest, PathsThatAreNotUtf8GiveAClearError)
{
    const struct
    {
        const char* name;
        const char* bytes;
    } rows[] = {
        {"stray byte", "\xFF"},
        {"cut sequence", "\xC3"},
        {"overlong slash", "\xC0\xAF"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string output = utf8(dir) + "/out" + row.bytes + ".JSON";
        view = FileView{};
        view.edit1 = kExport;
        view.edit4 = output;
#ifdef _WIN32
        // Windows names files in UTF-16: such a name cannot be made, and the run says so.
        try {
            run();
            ADD_FAILURE() << "expected a create error";
        } catch (const std::system_error& e) {
            EXPECT_EQ(std::string(e.what()), "Unable to create file \"" + output +
                                                 "\": " + std::generic_category().message(EILSEQ));
        }
        EXPECT_EQ(namesIn(dir), std::vector<std::string>{});

        // As an export path it names no file: the run does not start.
        view.edit1 = utf8(dir) + "/in" + row.bytes + ".json";
        EXPECT_FALSE(run().started);
        TJsonNode tree;
        try {
            tree.LoadFromFile(view.edit1);
            ADD_FAILURE() << "expected an open error";
        } catch (const std::system_error& e) {
            EXPECT_EQ(std::string(e.what()), "Unable to open file \"" + view.edit1 +
                                                 "\": " + std::generic_category().message(EILSEQ));
        }
#else
        // Linux names are bytes: the file is made under exactly that name.
        EXPECT_TRUE(run().written);
        EXPECT_TRUE(fs::is_regular_file(fs::path(output)));
        fs::remove(fs::path(output));
#endif
    }
}

#ifdef _WIN32

// An open handle on a file, as another program would hold it.
struct Holder
{
    HANDLE handle;
    Holder(const fs::path& path, DWORD access, DWORD share)
        : handle(CreateFileW(path.c_str(), access, share, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr))
    {
    }
    ~Holder() { close(); }
    void close()
    {
        if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
        handle = INVALID_HANDLE_VALUE;
    }
};

TEST_F(PortabilityTest, ADriveRelativePathNamesTheDrivesCurrentFolder)
{
    fs::copy_file(u8path(kExport), dir / "export.json");
    const std::string drive = utf8(dir).substr(0, 2);  // "C:"
    ASSERT_EQ(drive[1], ':');
    // The fixture puts the current folder back.
    fs::current_path(dir);

    view.edit1 = drive + "export.json";
    ASSERT_TRUE(run().written);
    EXPECT_EQ(view.edit4, drive + "devicescada202405171430.JSON");
    EXPECT_EQ(testdata::MaskIds(testdata::ReadBytes(dir / "devicescada202405171430.JSON")),
              testdata::ReadBytes(u8path(kExpected)));
}

TEST_F(PortabilityTest, AFileHeldOpenWithoutDeleteSharingIsNotReplaced)
{
    const struct
    {
        const char* name;
        DWORD access;
        DWORD share;
    } holders[] = {
        {"a reader", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE},
        {"a writer", GENERIC_WRITE, FILE_SHARE_READ},
        {"an exclusive user", GENERIC_READ | GENERIC_WRITE, 0},
    };
    const fs::path target = dir / u8path(kNonAscii + ".JSON");
    for (const auto& row : holders) {
        SCOPED_TRACE(row.name);
        testdata::WriteBytes(target, "earlier");
        Holder holder(target, row.access, row.share);
        ASSERT_NE(holder.handle, INVALID_HANDLE_VALUE);

        view = FileView{};
        view.edit1 = kExport;
        view.edit4 = utf8(target);
        try {
            run();
            ADD_FAILURE() << "expected the in-use error";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "Unable to create file \"" + utf8(target) +
                                                 "\": the file is in use by another program");
        }
        holder.close();
        EXPECT_EQ(testdata::ReadBytes(target), "earlier");
        // The temporary file went away.
        EXPECT_EQ(namesIn(dir), std::vector<std::string>{kNonAscii + ".JSON"});
    }

    // Once the other program lets go, the same run replaces the file.
    ASSERT_TRUE(run().written);
    EXPECT_EQ(testdata::MaskIds(testdata::ReadBytes(target)),
              testdata::ReadBytes(u8path(kExpected)));
    EXPECT_EQ(namesIn(dir), std::vector<std::string>{kNonAscii + ".JSON"});
}

TEST_F(PortabilityTest, AnExportBeingWrittenByAnotherProgramIsNotRead)
{
    const fs::path exportPath = dir / "export.json";
    fs::copy_file(u8path(kExport), exportPath);
    Holder writer(exportPath, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE);
    ASSERT_NE(writer.handle, INVALID_HANDLE_VALUE);

    view.edit1 = utf8(exportPath);
    view.edit4 = utf8(dir / "out.JSON");
    EXPECT_FALSE(run().written);
    EXPECT_EQ(view.shown, (std::vector<std::string>{kRunErrorText, kNoFileWrittenText}));
    ASSERT_EQ(view.trapped.size(), 1u);
    EXPECT_EQ(view.trapped[0], "Unable to open file \"" + view.edit1 +
                                   "\": " + std::generic_category().message(EACCES));
    EXPECT_FALSE(fs::exists(dir / "out.JSON"));
}

#endif

}  // namespace
