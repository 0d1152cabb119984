/*
 * Checks the conversion run from the texts in the view to the file on disk and the lines shown
 * back, and the rule that makes an output name from an export path. A test writes an export into a
 * temporary folder, sets the edit texts of a recording view, calls run() and then looks at the
 * outcome, the view and the folder. The run reads and changes that one view, so its texts must be
 * set before the call and edit4 can carry over into a second run. A fixed clock makes the derived
 * names predictable.
 */
#include "convert/run.h"

#include <ctime>
#include <filesystem>
#include <gtest/gtest.h>
#include <regex>
#include <system_error>

#include "support/fixedclock.h"
#include "support/recordingview.h"
#include "support/tempfolder.h"
#include "support/testdata.h"

namespace fs = std::filesystem;

namespace {

using testdata::RecordingView;

class Button4RunTest : public testdata::TempFolderTest
{
protected:
    // Passing the fixed clock makes a derived name end in 202405171430, so tests can spell out the
    // whole path.
    RunOutcome run() { return Button4Run(view, testdata::FixedClock); }

    RecordingView view;
};

// Read once, before the tests start; tests that need this export write their own copy of it into
// the temporary folder.
const std::string kExport = testdata::Read("boiler-export.json");

// The folder part runs up to and including the last slash, backslash or drive colon, and what
// follows is replaced by the stamped name. So "C:export.json" keeps "C:" with no separator added,
// and a path without a folder gives the name alone.
TEST(OutputPathFor, FolderPartStampAndExtension)
{
    struct Row
    {
        const char* importPath;
        const char* outputPath;
    };
    // The literals with non-ASCII letters are split before the "e" because a hex escape takes in
    // every hex digit after it: "\x9Fe" would be read as one escape.
    const Row rows[] = {
        {"D:\\exports\\plant 3\\export.json", "D:\\exports\\plant 3\\devicescada202405171430.JSON"},
        {"/data/exp/export.json", "/data/exp/devicescada202405171430.JSON"},
        {"C:export.json", "C:devicescada202405171430.JSON"},
        {"export.json", "devicescada202405171430.JSON"},
        {"", "devicescada202405171430.JSON"},
        {"/data/exp/", "/data/exp/devicescada202405171430.JSON"},
        {"/data/Gr\xC3\xBC\xC3\x9F"
         "e/EXPORT.Json",
         "/data/Gr\xC3\xBC\xC3\x9F"
         "e/devicescada202405171430.JSON"},
        // Windows forms on every system: the folder part is kept as written.
        {"D:\\exports\\", "D:\\exports\\devicescada202405171430.JSON"},
        {"C:\\", "C:\\devicescada202405171430.JSON"},
        {"\\\\server\\share\\export.json", "\\\\server\\share\\devicescada202405171430.JSON"},
        {"\\\\server\\share\\", "\\\\server\\share\\devicescada202405171430.JSON"},
        {"\\\\?\\C:\\long\\export.json", "\\\\?\\C:\\long\\devicescada202405171430.JSON"},
        {"C:/mixed\\forms/export.json", "C:/mixed\\forms/devicescada202405171430.JSON"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.importPath);
        EXPECT_EQ(OutputPathFor(row.importPath, testdata::kFixedNow), row.outputPath);
    }
    // The stamp stops at the minute, so 23:59:59 gives 2359 with no rounding. The year is padded
    // to four digits and the other parts to two: year 987, January 2, 00:05 becomes 098701020005.
    EXPECT_EQ(OutputPathFor("a/b", {2024, 12, 31, 23, 59, 59}), "a/devicescada202412312359.JSON");
    EXPECT_EQ(OutputPathFor("a/b", {987, 1, 2, 0, 5, 0}), "a/devicescada098701020005.JSON");
}

// The clock that the window and the command line use: the local time, months from 1.
TEST(CurrentLocalDateTime, ReadsTheLocalClock)
{
    const std::time_t before = std::time(nullptr);
    const LocalDateTime now = CurrentLocalDateTime();
    const std::time_t after = std::time(nullptr);
    // The two readings around it stand on either side of a change of minute.
    const auto readsAs = [&now](std::time_t time) {
        // The result is copied because localtime returns a pointer to storage that later calls may
        // overwrite. A tm counts years from 1900 and months from 0, so May 2024 is held as 124 and
        // 4.
        const std::tm local = *std::localtime(&time);
        return now.year == local.tm_year + 1900 && now.month == local.tm_mon + 1 &&
               now.day == local.tm_mday && now.hour == local.tm_hour && now.minute == local.tm_min;
    };
    // If before is 14:30:59 and the clock is read at 14:31:00, only the later reading matches, so
    // either one is enough.
    EXPECT_TRUE(readsAs(before) || readsAs(after))
        << now.year << "-" << now.month << "-" << now.day << " " << now.hour << ":" << now.minute;
}

TEST_F(Button4RunTest, GateStopsSilentlyWithoutAnExistingFile)
{
    fs::create_directory(dir / "folder");
    // Existing is not enough: the folder is there, and on Linux so is /dev/null, yet neither is a
    // regular file. The view is not reset between paths, since a stopped run must leave it
    // untouched.
    for (std::string path : {std::string(), (dir / "missing.json").string(),
                             (dir / "folder").string(), std::string("/dev/null")}) {
        SCOPED_TRACE(path);
        view.edit1 = path;
        RunOutcome outcome = run();
        EXPECT_FALSE(outcome.started);
        EXPECT_TRUE(view.shown.empty());
        EXPECT_EQ(view.edit4, "");
        EXPECT_EQ(view.memo4, std::vector<std::string>{"earlier text"});
    }
}

TEST_F(Button4RunTest, WritesTheFramedDeviceFile)
{
    // edit4 is left empty here, which makes the run derive the output path from the export's
    // folder and put it into edit4.
    view.edit1 = write("export.json", kExport);
    view.edit2 = "10.0.0.5";
    view.edit3 = "Boiler";
    RunOutcome outcome = run();
    const std::string expectedPath = (dir / "devicescada202405171430.JSON").string();
    EXPECT_EQ(view.edit4, expectedPath);
    EXPECT_TRUE(outcome.written);
    EXPECT_EQ(outcome.outputPath, expectedPath);
    EXPECT_TRUE(view.shown.empty());

    // The ids are random in each run, so they are masked before the comparison with the stored
    // text.
    EXPECT_EQ(testdata::MaskIds(testdata::ReadBytes(expectedPath)),
              testdata::Read("boiler-device.JSON"));
    // Memo4 shows the file just written, one line per file line.
    ASSERT_GE(view.memo4.size(), 4u);
    // The size check above keeps the index size() - 2 in range.
    EXPECT_EQ(view.memo4[0], "[");
    EXPECT_EQ(view.memo4[1], "{");
    EXPECT_EQ(view.memo4[view.memo4.size() - 2], "}");
    EXPECT_EQ(view.memo4.back(), "]");
}

// The device text is made as it is written, and made anew for the lines shown: both
// readings of a large record (many pieces) give the file's bytes exactly.
TEST_F(Button4RunTest, TheLinesShownAreTheTextOfTheFile)
{
    std::string exportText = R"~({"modbusSlave": "3", "variables": [)~";
    // Record 0 has no comma before it and the later ones do, which keeps the array valid JSON;
    // each record gets its own name and address.
    for (int i = 0; i < 3000; ++i) {
        exportText += (i > 0 ? ",\n" : "") + std::string(R"~({"variable": "PLC#V)~") +
                      std::to_string(i) + R"~(", "dataType": "uint8", "modbusAddress": ")~" +
                      std::to_string(i) + R"~(", "modbusRegType": "coil"})~";
    }
    exportText += "]}";
    view.edit1 = write("export.json", exportText);
    view.edit4 = (dir / "large.JSON").string();
    ASSERT_TRUE(run().written);

    const std::string written = testdata::ReadBytes(view.edit4);
    // A guard on the test itself: the comparison below says little about text made in many pieces
    // unless the file is really large.
    EXPECT_GT(written.size(), 400000u);
    EXPECT_EQ(view.shownText, written);
    EXPECT_EQ(view.memoLoads, 1);
}

// Two blanks are not an empty path, so no name is derived. They name a relative file, which is why
// the current folder is moved to the temporary one for the run.
TEST_F(Button4RunTest, BlankOutputPathIsUsedAsItStands)
{
    view.edit1 = write("export.json", kExport);
    const fs::path cwd = fs::current_path();
    fs::current_path(dir);
    view.edit4 = "  ";
    bool written = false;
    std::string error;
    // The error is kept as text instead of ending the test, so the current folder is put back
    // before the checks and each platform can judge its own result.
    try {
        written = run().written;
    } catch (const std::exception& e) {
        error = e.what();
    }
    fs::current_path(cwd);
    EXPECT_EQ(view.edit4, "  ");
#ifdef _WIN32
    // Windows drops trailing blanks from a file name, so a name of blanks names no file:
    // the create fails and says which path it was given.
    EXPECT_FALSE(written);
    EXPECT_TRUE(error.starts_with("Unable to create file \"  \": ")) << error;
#else
    EXPECT_EQ(error, "");
    EXPECT_TRUE(written);
    EXPECT_TRUE(fs::is_regular_file(dir / "  "));
#endif
}

TEST_F(Button4RunTest, MessagesWhenNothingIsWritten)
{
    struct Row
    {
        const char* name;
        const char* content;
        std::vector<std::string> shown;
        // Null when the row expects no trapped error; the trapped list is then not compared.
        const char* trapped;
    };
    const Row rows[] = {
        {"empty object", "{ }", {kNoSuitableDataText, kNoFileWrittenText}, nullptr},
        {"empty array", "[]", {kNoSuitableDataText, kNoFileWrittenText}, nullptr},
        {"not json",
         "hello",
         {kRunErrorText, kNoFileWrittenText},
         "Root node must be an array or object"},
        {"bad json", "{\"a\" 1}", {kRunErrorText, kNoFileWrittenText}, "Error while parsing text"},
        {"scalar",
         "\"text\"",
         {kRunErrorText, kNoFileWrittenText},
         "Root node must be an array or object"},
        {"no known field", R"~({"variables": [{"x": 1}]})~", {kNoFileWrittenText}, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RecordingView fresh;
        // A new view for each row keeps the messages, trapped errors and derived path of the row
        // before out of this one.
        view = fresh;
        view.edit1 = write("export.json", row.content);
        RunOutcome outcome = run();
        // The run passed the gate and still wrote nothing, unlike a missing export, where started
        // stays false.
        EXPECT_TRUE(outcome.started);
        EXPECT_FALSE(outcome.written);
        EXPECT_EQ(view.shown, row.shown);
        if (row.trapped != nullptr) {
            EXPECT_EQ(view.trapped, std::vector<std::string>{row.trapped});
        }
        // The path was made, but no file lies there: no reload, Memo4 as it was.
        EXPECT_EQ(view.edit4, (dir / "devicescada202405171430.JSON").string());
        EXPECT_FALSE(fs::exists(view.edit4));
        EXPECT_EQ(view.memoLoads, 0);
        EXPECT_EQ(view.memo4, std::vector<std::string>{"earlier text"});
    }
}

TEST_F(Button4RunTest, AWalkErrorWritesNoFileAndKeepsTheEarlierOne)
{
    // The first variable is good and the second has the address "x", so the error comes after a
    // usable record; even then no partial text may reach the output file.
    view.edit1 = write("export.json", R"~({"variables": [{"variable": "A", "modbusAddress": "1"},
                                                        {"variable": "B", "modbusAddress": "x"}]})~");
    view.edit4 = write("earlier.JSON", "[\r\n]\r\n");
    RunOutcome outcome = run();
    EXPECT_FALSE(outcome.written);
    EXPECT_EQ(view.shown, (std::vector<std::string>{kRunErrorText, kNoFileWrittenText}));
    EXPECT_EQ(view.trapped, std::vector<std::string>{"\"x\" is an invalid float"});
    EXPECT_EQ(testdata::ReadBytes(view.edit4), "[\r\n]\r\n");
    // The earlier file is shown, unchanged.
    EXPECT_EQ(view.memo4, (std::vector<std::string>{"[", "]"}));
}

TEST_F(Button4RunTest, ATrappedErrorKeepsTheZeroBytesOfItsMessage)
{
    view.edit1 = write("export.json", R"~({"variables":[{"modbusAddress":"\u0000"}]})~");
    run();
    // The length 23 is given because a plain literal would end at the zero byte, leaving just the
    // opening quote: three characters for the quoted byte plus twenty for the rest.
    EXPECT_EQ(view.trapped,
              std::vector<std::string>{std::string("\"\0\" is an invalid float", 23)});
}

TEST_F(Button4RunTest, ASecondRunReplacesTheFirstFile)
{
    view.edit1 = write("export.json", R"~({"variables": [{"variable": "first"}]})~");
    run();
    const std::string path = view.edit4;
    write("export.json", R"~({"variables": [{"variable": "second"}]})~");
    // edit4 still holds the path from the first run, so this run writes to the same file.
    run();
    EXPECT_EQ(view.edit4, path);
    EXPECT_NE(testdata::ReadBytes(path).find("\"second\""), std::string::npos);
    EXPECT_EQ(testdata::ReadBytes(path).find("\"first\""), std::string::npos);
    // Two entries, the export and the output, show that replacing the file left no temporary file
    // behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator{}), 2);
}

// A parse or walk error is trapped and shown in the view, but a failure to create the output file
// reaches the caller as an exception. The missing folder is not created, and the memo keeps its
// text.
TEST_F(Button4RunTest, SaveAndReloadErrorsLeaveTheRun)
{
    view.edit1 = write("export.json", kExport);
    view.edit4 = (dir / "no such folder" / "out.JSON").string();
    try {
        run();
        FAIL() << "the create error must leave the run";
    } catch (const std::system_error& e) {
        EXPECT_EQ(std::string(e.what()), "Unable to create file \"" + view.edit4 +
                                             "\": " + std::generic_category().message(ENOENT));
    }
    EXPECT_EQ(view.memo4, std::vector<std::string>{"earlier text"});
    EXPECT_FALSE(fs::exists(dir / "no such folder"));
}

TEST_F(Button4RunTest, WalkerSeesTheEditTextsOfTheView)
{
    view.edit1 = write("export.json", R"~({"variables": [{"variable": "x"}]})~");
    view.edit2 = "192.168.1.20";
    // An empty name falls back to "TERVOX" in the device text, while the address is taken from
    // edit2 as given.
    view.edit3 = "";
    run();
    const std::string bytes = testdata::ReadBytes(view.edit4);
    EXPECT_NE(bytes.find("\"address\": \"192.168.1.20\""), std::string::npos);
    EXPECT_NE(bytes.find("\"name\": \"TERVOX\""), std::string::npos);
}

}  // namespace
