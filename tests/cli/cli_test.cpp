/*
 * Runs the command line front end in process and checks what a user would see: the exit status,
 * standard output, standard error and the files left in a folder. Each call goes through runCli,
 * which hands RunCli two string streams and a fixed clock, so that stamped file names are known
 * beforehand. CliTest adds a temporary folder for tests that touch files, while usage, help,
 * version and path naming are tested without it. Parameterized suites cover the argument errors
 * and the messages of exports that cannot be converted. Some tests change the current directory,
 * which belongs to the whole process, because they need bare file names.
 */
#include "cli/cli.h"

#include "convert/outputfile.h"
#include "convert/run.h"
#include "json/jsontree.h"

#include <cerrno>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "support/childprocess.h"
#include "support/fixedclock.h"
#include "support/tempfolder.h"
#include "support/testdata.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace fs = std::filesystem;

namespace {

struct CliResult
{
    // Holds -1 just until RunCli has returned; runCli then overwrites it.
    int status = -1;
    std::string out;
    std::string err;
};

CliResult runCli(const std::vector<std::string>& arguments)
{
    // The views point into the strings of `arguments`, which the caller keeps alive until this
    // function returns, also when the list is a temporary in the call.
    const std::vector<std::string_view> args(arguments.begin(), arguments.end());
    std::ostringstream out;
    std::ostringstream err;
    CliResult result;
    // The clock is passed as a function. With the fixed one, an output name without --output is
    // predictable, for example devicescada202405171430-plant1.JSON for plant1.json in a batch.
    result.status = RunCli(args, out, err, testdata::FixedClock);
    result.out = out.str();
    result.err = err.str();
    return result;
}

// Ends the last line with a newline too, as the program does: {"a", "b"} gives "a\nb\n", and an
// empty list gives an empty string.
std::string joinLines(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

// The two-variable example export and what the window writes for it with IP address
// 10.0.0.5 and name Boiler, ids masked.
const std::string kBoilerExport = testdata::Read("boiler-export.json");
const std::string kBoilerOutput = testdata::Read("boiler-device.JSON");

// A run's bytes have to pass through this before they are compared with kBoilerOutput, whose ids
// are masked already.
std::string maskIds(const std::string& text)
{
    return testdata::MaskIds(text);
}

// TempFolderTest supplies `dir`, `pathOf` and `write`; this class adds what the tests expect to
// find in that folder.
class CliTest : public testdata::TempFolderTest
{
protected:
    // The output path that the output-name rule gives in the test's folder.
    std::string stampedOutput() const
    {
        // Holds for a call with a single EXPORT that lies directly in the folder. With several
        // exports the name also gets a dash and the export's own name, so those tests build their
        // paths themselves.
        return pathOf("devicescada" + std::string(testdata::kFixedStamp) + ".JSON");
    }

    // The names in the test's folder, sorted.
    std::vector<std::string> folderNames() const
    {
        std::vector<std::string> names;
        // Does not descend: a subfolder counts as one name, and what lies in it is not listed.
        for (const auto& entry : fs::directory_iterator(dir)) {
            names.push_back(entry.path().filename().string());
        }
        // The iterator gives no fixed order, so the names must be sorted before they can be
        // compared with an expected list.
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(CliTest, WritesTheWindowsBytesNextToTheExportAndPrintsThePath)
{
    const std::string exportPath = write("export.json", kBoilerExport);
    const CliResult r = runCli({"--ip", "10.0.0.5", "--name", "Boiler", exportPath});

    EXPECT_EQ(r.status, cli::kExitOk);
    EXPECT_EQ(r.out, stampedOutput() + "\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(maskIds(testdata::ReadBytes(stampedOutput())), kBoilerOutput);
    // Nothing else is left in the folder, no temporary file in particular.
    EXPECT_EQ(folderNames(),
              (std::vector<std::string>{
                  "devicescada" + std::string(testdata::kFixedStamp) + ".JSON", "export.json"}));
}

TEST_F(CliTest, OutputDashWritesTheBytesToStandardOutputOnly)
{
    const std::string exportPath = write("export.json", kBoilerExport);
    // The two rows give the option values as separate arguments and after an equals sign. In both,
    // standard output must hold the device file and nothing else, so no path is printed.
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"--ip", "10.0.0.5", "--name", "Boiler", "--output", "-", exportPath},
             {"--ip=10.0.0.5", "--name=Boiler", "--output=-", exportPath}}) {
        SCOPED_TRACE(args[0]);
        const CliResult r = runCli(args);
        EXPECT_EQ(r.status, cli::kExitOk);
        EXPECT_EQ(maskIds(r.out), kBoilerOutput);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(folderNames(), std::vector<std::string>{"export.json"});
    }
}

TEST_F(CliTest, OptionFormsAndPlacesGiveTheSameFile)
{
    const std::string exportPath = write("export.json", kBoilerExport);
    const std::string output = pathOf("out.json");
    const std::vector<std::vector<std::string>> rows{
        {"--ip", "10.0.0.5", "--name", "Boiler", "--output", output, exportPath},
        {"--ip=10.0.0.5", "--name=Boiler", "--output=" + output, exportPath},
        {exportPath, "--output", output, "--name", "Boiler", "--ip", "10.0.0.5"},
        {"--ip", "192.168.0.1", "--name", "Old", "--ip", "10.0.0.5", "--name", "Boiler", "--output",
         output, exportPath},
        {"--ip", "10.0.0.5", "--name", "Boiler", "--output", output, "--", exportPath},
    };
    for (const auto& args : rows) {
        SCOPED_TRACE(testing::PrintToString(args));
        // Removes the file of the row before, so that the bytes read below come from this row's
        // run. For the first row there is nothing to remove, which is no error.
        fs::remove(output);
        const CliResult r = runCli(args);
        EXPECT_EQ(r.status, cli::kExitOk);
        EXPECT_EQ(r.out, output + "\n");
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(maskIds(testdata::ReadBytes(output)), kBoilerOutput);
    }
}

TEST_F(CliTest, WithoutIpAndNameTheDeviceHasAnEmptyAddressAndTheNameTervox)
{
    const std::string exportPath = write("export.json", kBoilerExport);
    const CliResult r = runCli({"--output", "-", exportPath});
    ASSERT_EQ(r.status, cli::kExitOk);
    // The tabs in the searched text fix the depth. The address stands two levels deep and the
    // device's name one level, so a name deeper in the tree, such as a tag's, cannot satisfy the
    // second search.
    EXPECT_NE(r.out.find("\n\t\t\"address\": \"\",\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\n\t\"name\": \"TERVOX\",\n"), std::string::npos) << r.out;
}

TEST_F(CliTest, DoubleDashMakesAnOptionLikeNameAnExport)
{
    write("--odd.json", kBoilerExport);
    // The argument itself must begin with dashes, so the export is named relative to the current
    // directory; a path from pathOf would begin with the folder instead.
    fs::current_path(dir);

    CliResult r = runCli({"--output", "-", "--", "--odd.json"});
    EXPECT_EQ(r.status, cli::kExitOk);
    // The line ends are mixed on purpose of the format: CR LF after the opening bracket, a bare LF
    // after the brace.
    EXPECT_TRUE(r.out.starts_with("[\r\n{\n\t\"id\": \"d_")) << r.out;

    // The same name without the double dash is taken for an option, although a file of that name
    // exists.
    r = runCli({"--output", "-", "--odd.json"});
    EXPECT_EQ(r.status, cli::kExitUsage);
    EXPECT_EQ(r.err, "Unknown option: --odd.json\n" + std::string(cli::kTryHelp));
}

// `name` becomes part of the test's name, so it must be unique within the suite and made of
// letters and digits. `message` is the first line expected on standard error, without its newline.
struct UsageCase
{
    const char* name;
    std::vector<std::string> args;
    const char* message;
};

// GoogleTest prints a parameter through this operator; without it a failure would show the raw
// bytes of the struct.
std::ostream& operator<<(std::ostream& os, const UsageCase& c)
{
    return os << c.name;
}

// Needs no folder: the arguments name files such as a.json that these tests do not create, and the
// problem with the arguments must be reported instead of a missing file.
class UsageErrorTest : public testing::TestWithParam<UsageCase>
{
};

// The one-line problem and a pointer to --help, as GNU programs print them; not the whole
// help, which would bury the problem.
TEST_P(UsageErrorTest, PrintsTheProblemAndAPointerToHelpAndExitsWith2)
{
    const CliResult r = runCli(GetParam().args);
    EXPECT_EQ(r.status, cli::kExitUsage);
    EXPECT_EQ(r.out, "");
    // The pointer is spelled out here, while the double dash test compares with cli::kTryHelp.
    // Changing that constant's text therefore needs a change here as well.
    EXPECT_EQ(r.err, std::string(GetParam().message) +
                         "\nTry 'tervox-convert --help' for more information.\n");
}

// The rows also fix what a message quotes and when it appears. An unknown option is repeated
// whole, value included, as in --port=502, and it is found after an export too. The limit of
// --output to one export holds for the dash as well, and --output conflicts with --output-dir even
// when there is just one export.
INSTANTIATE_TEST_SUITE_P(
    Arguments, UsageErrorTest,
    testing::Values(
        UsageCase{"NoArguments", {}, "No EXPORT given"},
        UsageCase{"OnlyOptions", {"--ip", "10.0.0.5"}, "No EXPORT given"},
        UsageCase{"OnlyDoubleDash", {"--"}, "No EXPORT given"},
        UsageCase{"UnknownLongOption", {"--bogus", "a.json"}, "Unknown option: --bogus"},
        UsageCase{"UnknownShortOption", {"a.json", "-x"}, "Unknown option: -x"},
        UsageCase{"UnknownOptionWithValue", {"--port=502", "a.json"}, "Unknown option: --port=502"},
        UsageCase{"MissingValue", {"a.json", "--ip"}, "Missing value for option --ip"},
        UsageCase{
            "MissingOutputValue", {"a.json", "--output"}, "Missing value for option --output"},
        UsageCase{"OutputWithTwoExports",
                  {"--output", "out.json", "a.json", "b.json"},
                  "--output takes a single EXPORT"},
        UsageCase{"OutputDashWithTwoExports",
                  {"a.json", "--output=-", "b.json"},
                  "--output takes a single EXPORT"},
        UsageCase{"OutputAndOutputDir",
                  {"--output-dir", "out", "--output", "x.JSON", "a.json"},
                  "--output and --output-dir exclude each other"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(CliHelp, PrintsTheUsageOnStandardOutputAndConvertsNothing)
{
    // Help takes precedence over an export that does not exist and over an unknown option that
    // follows it; neither may add a line to standard error.
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"--help"}, {"-h"}, {"missing.json", "--help"}, {"--help", "--bogus"}}) {
        SCOPED_TRACE(testing::PrintToString(args));
        const CliResult r = runCli(args);
        EXPECT_EQ(r.status, cli::kExitOk);
        EXPECT_EQ(r.out, cli::kUsage);
        EXPECT_EQ(r.err, "");
    }
}

// The options' descriptions, and the lines that continue them, start in one column.
TEST(CliHelp, TheOptionsDescriptionsShareOneColumn)
{
    std::istringstream usage{std::string(cli::kUsage)};
    std::set<std::size_t> columns;
    // Counted so that the test notices when the usage text changes its layout and its option lines
    // are no longer recognized. Adding or removing an option means adjusting the expected number
    // below.
    int options = 0;
    for (std::string line; std::getline(usage, line);) {
        if (line.starts_with("  -")) {
            ++options;
            // The search starts behind the two spaces of indent and stops at the first double
            // space, which separates the option from its description. In a line such as "  -h,
            // --help  Text" the single space after the comma is passed over, the gap is at 12 and
            // the description starts at 14.
            const std::size_t gap = line.find("  ", 2);
            ASSERT_NE(gap, std::string::npos) << line;
            columns.insert(line.find_first_not_of(' ', gap));
        } else if (line.starts_with("   ")) {
            // A continuation line has no option, so its first character that is not a space is
            // where its text starts. One set collects both kinds of lines, and a single column
            // leaves one element in it.
            columns.insert(line.find_first_not_of(' '));
        }
    }
    EXPECT_EQ(options, 7);
    EXPECT_EQ(columns.size(), 1u) << cli::kUsage;
}

TEST(CliVersion, PrintsTheProjectVersionOnStandardOutputAndConvertsNothing)
{
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"--version"}, {"missing.json", "--version"}, {"--version", "--bogus"}}) {
        SCOPED_TRACE(testing::PrintToString(args));
        const CliResult r = runCli(args);
        EXPECT_EQ(r.status, cli::kExitOk);
        EXPECT_EQ(r.out, cli::kVersionText);
        // TERVOX_VERSION is joined to its neighbours by the compiler, so it must be defined as a
        // string literal. Comparing with it as well as with kVersionText ties the constant to the
        // version the build sets.
        EXPECT_TRUE(r.out.starts_with("tervox-convert " TERVOX_VERSION "\n")) << r.out;
        EXPECT_EQ(r.err, "");
    }
}

// `exportText` is a view, so it must refer to text that outlives the tests, as the literals below
// do. `messages` are the expected lines of standard error in order, without their newlines.
struct MessageCase
{
    const char* name;
    std::string_view exportText;
    std::vector<std::string> messages;
};

std::ostream& operator<<(std::ostream& os, const MessageCase& c)
{
    return os << c.name;
}

// CliTest is already a GoogleTest fixture, so just the parameter interface is added; TestWithParam
// would bring in a second testing::Test base.
class RunMessageTest : public CliTest, public testing::WithParamInterface<MessageCase>
{
};

TEST_P(RunMessageTest, PrintsTheRunsMessagesInOrderAndWritesNothing)
{
    const std::string exportPath = write("export.json", GetParam().exportText);
    // A single export, so the messages come without a file name in front.
    const CliResult r = runCli({exportPath});
    EXPECT_EQ(r.status, cli::kExitFailed);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, joinLines(GetParam().messages));
    EXPECT_EQ(folderNames(), std::vector<std::string>{"export.json"});
}

// Expected positions count from 1. In NotJson the third line has two spaces, the 11 characters of
// "variables" with its quotes, and a space, so the bracket met in place of a colon is at column
// 15. AddressNotANumber ends in the letter O, not a zero. An address given as a JSON number is
// reported as empty text. NoKnownField has variables but none usable, and gets just the closing
// line, unlike the empty object and the empty array.
INSTANTIATE_TEST_SUITE_P(
    Exports, RunMessageTest,
    testing::Values(
        MessageCase{"EmptyObject", "{}", {kNoSuitableDataText, kNoFileWrittenText}},
        MessageCase{"EmptyArray", " [ ]\n", {kNoSuitableDataText, kNoFileWrittenText}},
        MessageCase{"NoKnownField",
                    R"j({"modbusSlave": "2", "variables": [{"description": "x"}, 7, {}]})j",
                    {kNoFileWrittenText}},
        MessageCase{
            "NotJson",
            "{\n  \"modbusSlave\": \"1\",\n  \"variables\" [\n",
            {kRunErrorText, "Error while parsing text (line 3, column 15)", kNoFileWrittenText}},
        MessageCase{"TopLevelNumber",
                    "42",
                    {kRunErrorText, std::string(SRootNodeKind) + " (line 1, column 1)",
                     kNoFileWrittenText}},
        MessageCase{"AddressNotANumber",
                    R"j({"variables": [{"variable": "A", "modbusAddress": "1"},
                                      {"variable": "B", "modbusAddress": "4O"}]})j",
                    {kRunErrorText, "\"4O\" is an invalid float", kNoFileWrittenText}},
        MessageCase{"AddressAsJsonNumber",
                    R"j({"variables": [{"variable": "X", "modbusAddress": 40001}]})j",
                    {kRunErrorText, "\"\" is an invalid float", kNoFileWrittenText}},
        MessageCase{"EmptyCastType",
                    R"j({"variables": [{"variable": "Y", "valueConverters": ["cast(v,)"]}]})j",
                    {kRunErrorText, "Empty type name: a type needs at least one character",
                     kNoFileWrittenText}}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(CliTest, AnEarlierFileAtTheOutputPathStaysWhenNothingIsWritten)
{
    const std::string exportPath = write("export.json", "{}");
    // The content ends in CR LF so that the comparison at the end would also notice a changed line
    // end.
    const std::string output = write("out.json", "earlier file\r\n");
    const CliResult r = runCli({"--output", output, exportPath});
    EXPECT_EQ(r.status, cli::kExitFailed);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, joinLines({kNoSuitableDataText, kNoFileWrittenText}));
    EXPECT_EQ(testdata::ReadBytes(output), "earlier file\r\n");
}

TEST_F(CliTest, ExportsThatNameNoFileAreReportedAndTheOthersConverted)
{
    fs::create_directory(dir / "folder");
    fs::create_directory(dir / "sub");
    const std::string good = write("sub/export.json", kBoilerExport);
    const std::string missing = pathOf("missing.json");
    // A folder exists but is no file, so it must get the same message as a missing path.
    const std::string folder = pathOf("folder");
    // "-" stands for standard output only after --output: as an EXPORT it is a file name,
    // here of none.
    fs::current_path(dir);

    const CliResult r = runCli({missing, good, folder, "-"});
    EXPECT_EQ(r.status, cli::kExitFailed);
    // The name carries "-export" although just one export is converted: the number of exports
    // given decides, not the number that succeed.
    const std::string written =
        pathOf("sub/devicescada" + std::string(testdata::kFixedStamp) + "-export.JSON");
    EXPECT_EQ(r.out, written + "\n");
    // The line's start names the export; the message does not name it again.
    EXPECT_EQ(r.err, joinLines({missing + ": Not an existing file",
                                folder + ": Not an existing file", "-: Not an existing file"}));
    EXPECT_TRUE(fs::is_regular_file(written));
}

// Exports of one site usually lie in one folder: each gets its own file, named after it.
TEST_F(CliTest, ABatchFromOneFolderGivesEachExportItsOwnFile)
{
    std::vector<std::string> exports;
    std::vector<std::string> outputs;
    for (const std::string name : {"plant1", "plant2", "plant3"}) {
        // The variable is named after the file, so the output's content tells which export it came
        // from. For plant1 the text is {"variables": [{"variable": "plant1", "dataType":
        // "bool"}]}.
        exports.push_back(write(name + ".json", R"j({"variables": [{"variable": ")j" + name +
                                                    R"j(", "dataType": "bool"}]})j"));
        outputs.push_back(
            pathOf("devicescada" + std::string(testdata::kFixedStamp) + "-" + name + ".JSON"));
    }
    const CliResult r = runCli({"--name", "Site", exports[0], exports[1], exports[2]});
    EXPECT_EQ(r.status, cli::kExitOk);
    EXPECT_EQ(r.out, joinLines(outputs));
    EXPECT_EQ(r.err, "");
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        const std::string bytes = testdata::ReadBytes(outputs[i]);
        // Output 0 must hold the variable plant1, output 1 plant2, and so on. The device itself is
        // named Site, so its name cannot be mistaken for a variable's.
        EXPECT_NE(bytes.find("\"name\": \"plant" + std::to_string(i + 1) + "\""), std::string::npos)
            << bytes;
    }
}

// A batch from a folder that is not to be written into goes elsewhere, under the same names.
TEST_F(CliTest, OutputDirTakesTheFilesUnderTheirNames)
{
    fs::create_directory(dir / "in");
    fs::create_directory(dir / "out");
    const std::string first = write("in/north.json", kBoilerExport);
    const std::string second = write("in/south.json", kBoilerExport);
    const std::string stamp(testdata::kFixedStamp);

    CliResult r = runCli({"--output-dir", pathOf("out"), first, second});
    EXPECT_EQ(r.status, cli::kExitOk);
    // The folder was given without a trailing separator, so the program has to add one. Two
    // exports make a batch, hence the added -north and -south.
    EXPECT_EQ(r.out, joinLines({pathOf("out") + "/devicescada" + stamp + "-north.JSON",
                                pathOf("out") + "/devicescada" + stamp + "-south.JSON"}));
    EXPECT_EQ(r.err, "");

    // One export, a folder given with its separator: the plain name, no second separator.
    r = runCli({"--output-dir=" + pathOf("out") + "/", first});
    EXPECT_EQ(r.status, cli::kExitOk);
    EXPECT_EQ(r.out, pathOf("out") + "/devicescada" + stamp + ".JSON\n");
    // Nothing was written next to the exports.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "in"), fs::directory_iterator()), 2);
}

// Both outputs have the same file name but lie in different folders. This shows that the rule
// against writing one output twice in a call looks at the whole path, not at the name alone.
TEST_F(CliTest, ExportsInDifferentFoldersAllSucceed)
{
    fs::create_directory(dir / "a");
    fs::create_directory(dir / "b");
    const std::string first = write("a/export.json", kBoilerExport);
    const std::string second = write("b/export.json", kBoilerExport);
    const CliResult r = runCli({first, second});
    EXPECT_EQ(r.status, cli::kExitOk);
    EXPECT_EQ(
        r.out,
        joinLines({pathOf("a/devicescada" + std::string(testdata::kFixedStamp) + "-export.JSON"),
                   pathOf("b/devicescada" + std::string(testdata::kFixedStamp) + "-export.JSON")}));
    EXPECT_EQ(r.err, "");
}

TEST(CliBatchOutputPath, AddsTheExportsNameWithoutItsExtension)
{
    const LocalDateTime now = testdata::FixedClock();
    // Slashes, backslashes and a drive prefix end the folder part on every platform. Just the last
    // extension is cut, so site.b.JSON gives site.b, and a name that starts with its sole dot,
    // .json, is kept whole. Bytes outside ASCII pass through unchanged. Their literals are split
    // because the "a" that follows would otherwise be read as another digit of the hex escape.
    const struct
    {
        std::string_view exportPath;
        std::string_view output;
    } rows[] = {
        {"/data/exp/plant1.json", "/data/exp/devicescada202405171430-plant1.JSON"},
        {"D:\\exports\\plant 3\\site.b.JSON",
         "D:\\exports\\plant 3\\devicescada202405171430-site.b.JSON"},
        {"C:export.json", "C:devicescada202405171430-export.JSON"},
        {"export", "devicescada202405171430-export.JSON"},
        {"/data/.json", "/data/devicescada202405171430-.json.JSON"},
        {"/data/\xC3\xB1"
         "and\xC3\xBA.json",
         "/data/devicescada202405171430-\xC3\xB1"
         "and\xC3\xBA.JSON"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(cli::BatchOutputPath(row.exportPath, now), row.output);
    }
}

// Two exports whose names differ only in the extension, or one export named twice, would
// share a file: the later one is not converted.
TEST_F(CliTest, ASecondExportForAPathThisCallWroteIsNotConverted)
{
    const std::string first =
        write("first.json", R"j({"variables": [{"variable": "First", "dataType": "bool"}]})j");
    const std::string sameStem =
        write("first.txt", R"j({"variables": [{"variable": "Second", "dataType": "bool"}]})j");
    const std::string output =
        pathOf("devicescada" + std::string(testdata::kFixedStamp) + "-first.JSON");
    // The same folder spelled differently still names the same file.
    const std::string firstOtherSpelling = (dir / "." / "first.json").string();

    // The later export is a file with the same stem, the very same path, and the same path with a
    // "." folder in it. The refusal must name the output as it was printed for the first export,
    // whatever spelling the later one uses.
    for (const std::string& later : {sameStem, first, firstOtherSpelling}) {
        SCOPED_TRACE(later);
        // Each call starts without the output, so the refusal can come just from what the call
        // itself has written, and the bytes below are its own.
        fs::remove(output);
        const CliResult r = runCli({first, later});
        // One refused export makes the whole call fail, although the first one was converted and
        // its path printed.
        EXPECT_EQ(r.status, cli::kExitFailed);
        EXPECT_EQ(r.out, output + "\n");
        EXPECT_EQ(r.err, later + ": Not converted: its output would replace \"" + output +
                             "\", written by this call\n");
        const std::string bytes = testdata::ReadBytes(output);
        // The output must still hold the first export's variable, which shows that the second did
        // not replace it.
        EXPECT_NE(bytes.find("\"name\": \"First\""), std::string::npos) << bytes;
    }
}

TEST_F(CliTest, AnExportAfterAFailedOneMayUseTheSamePath)
{
    // Both exports lead to the name ending in -good.JSON. The empty one fails without writing, so
    // it must not reserve that path for the rest of the call.
    const std::string empty = write("good.txt", "{}");
    const std::string good = write("good.json", kBoilerExport);
    const CliResult r = runCli({empty, good});
    EXPECT_EQ(r.status, cli::kExitFailed);
    EXPECT_EQ(r.out,
              pathOf("devicescada" + std::string(testdata::kFixedStamp) + "-good.JSON") + "\n");
    EXPECT_EQ(r.err,
              joinLines({empty + ": " + kNoSuitableDataText, empty + ": " + kNoFileWrittenText}));
}

// Among several exports every message line names its export, the error's own line too; a
// single export's lines stay as the window's texts.
TEST_F(CliTest, InABatchEveryMessageLineNamesItsExport)
{
    const std::string good = write("plant1.json", kBoilerExport);
    const std::string broken = write("plant2.json", "{\n  \"variables\" [\n");
    const std::string missing = pathOf("plant3.json");
    const CliResult r = runCli({good, broken, missing});
    EXPECT_EQ(r.status, cli::kExitFailed);
    EXPECT_EQ(r.out,
              pathOf("devicescada" + std::string(testdata::kFixedStamp) + "-plant1.JSON") + "\n");
    EXPECT_EQ(r.err,
              joinLines({broken + ": " + kRunErrorText,
                         broken + ": Error while parsing text (line 2, column 15)",
                         broken + ": " + kNoFileWrittenText, missing + ": Not an existing file"}));

    // The same broken export alone gives the same three lines without the file name in front.
    const CliResult single = runCli({broken});
    EXPECT_EQ(single.err, joinLines({kRunErrorText, "Error while parsing text (line 2, column 15)",
                                     kNoFileWrittenText}));
}

TEST_F(CliTest, AnOutputFileThatCannotBeCreatedIsReported)
{
    const std::string exportPath = write("export.json", kBoilerExport);
    const std::string output = pathOf("no-such-folder/out.json");
    const CliResult r = runCli({"--output", output, exportPath});
    EXPECT_EQ(r.status, cli::kExitFailed);
    EXPECT_EQ(r.out, "");
    // The expected cause is taken from the error category rather than spelled out, so it follows
    // the wording of the system's library.
    EXPECT_EQ(r.err, "Unable to create file \"" + output +
                         "\": " + std::generic_category().message(ENOENT) + "\n");
    // The missing folder must not have been created on the way.
    EXPECT_EQ(folderNames(), std::vector<std::string>{"export.json"});
}

#ifndef _WIN32
// A pipe (as a device) is written directly; showing the written file afterwards must not
// wait for a writer on the pipe.
TEST_F(CliTest, AnOutputPipeIsWrittenDirectly)
{
    const std::string exportPath = write("export.json", kBoilerExport);
    const std::string fifo = pathOf("pipe");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::string received;
    // Opening a pipe for writing waits until someone opens it for reading. RunCli runs in this
    // thread, so the reading end needs a thread of its own.
    std::thread reader([&] { received = testdata::ReadBytes(fifo); });
    const CliResult r =
        runCli({"--ip", "10.0.0.5", "--name", "Boiler", "--output", fifo, exportPath});
    // The reader fills `received` until the writing end is closed; the string may be looked at
    // just after the join.
    reader.join();
    EXPECT_EQ(r.status, cli::kExitOk);
    EXPECT_EQ(r.out, fifo + "\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(maskIds(received), kBoilerOutput);
}

// An ordinary user gets the refusal that a plain open for writing gives; root, whom a plain
// open lets through, would replace the file.
TEST_F(CliTest, AReadOnlyOutputFileIsRefused)
{
    write("export.json", kBoilerExport);
    write("out.JSON", "earlier");
    ::chmod(pathOf("out.JSON").c_str(), 0444);
    // The user gets the folder as well as the file, so the folder's permissions would allow a
    // replacement. The refusal must then come from the file's mode, 0444.
    testsupport::GiveToOrdinaryUser(dir);
    testsupport::GiveToOrdinaryUser(pathOf("out.JSON"));
    // The names inside are relative, so the function depends on running with `dir` as the current
    // directory.
    testsupport::RunAsOrdinaryUser(dir, [] {
        const CliResult r = runCli({"--output", "out.JSON", "export.json"});
        EXPECT_EQ(r.status, cli::kExitFailed);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "Unable to create file \"out.JSON\": " +
                             std::generic_category().message(EACCES) + "\n");
        EXPECT_EQ(testdata::ReadBytes("out.JSON"), "earlier");
    });
}

// A write-only file is replaced by one of its mode, which the user cannot read: the file is
// produced all the same, and that is what the exit status tells.
TEST_F(CliTest, AWriteOnlyOutputFileIsProducedAndExitsWith0)
{
    write("export.json", kBoilerExport);
    write("out.JSON", "earlier");
    ::chmod(pathOf("out.JSON").c_str(), 0200);
    testsupport::GiveToOrdinaryUser(dir);
    testsupport::GiveToOrdinaryUser(pathOf("out.JSON"));
    testsupport::RunAsOrdinaryUser(dir, [] {
        const CliResult r = runCli({"--output", "out.JSON", "export.json"});
        EXPECT_EQ(r.status, cli::kExitOk);
        EXPECT_EQ(r.out, "out.JSON\n");
        EXPECT_EQ(r.err, "");
    });
    // The keyword is needed because a function is named stat too. The empty braces set the fields
    // to zero.
    struct stat written
    {
    };
    ASSERT_EQ(::stat(pathOf("out.JSON").c_str(), &written), 0);
    // The mask drops the file type bits. The new file must keep the mode 0200 of the one it
    // replaced.
    EXPECT_EQ(written.st_mode & 0777, 0200u);
    // Read outside the function above, because the user in there has no permission to read a file
    // of mode 0200.
    EXPECT_NE(testdata::ReadBytes(pathOf("out.JSON")).find("\"type\": \"ModbusTCP\""),
              std::string::npos);
}
#endif

TEST_F(CliTest, AnOutputThatIsTheExportItselfIsRefused)
{
    const std::string exportPath = write("e.json", kBoilerExport);
    // An export that carries the name the output-name rule gives.
    const std::string stamped =
        write("devicescada" + std::string(testdata::kFixedStamp) + ".JSON", kBoilerExport);
    // `exportPath` is the export as the command line spells it, which is how the message must
    // quote it.
    struct Row
    {
        const char* name;
        std::vector<std::string> args;
        std::string exportPath;
    };
    // The last row gives no --output: the export already bears the name that the rule would
    // produce for it, so the default path leads back to the export.
    std::vector<Row> rows{
        {"the same path", {"--output", exportPath, exportPath}, exportPath},
        {"another spelling",
         {"--output=" + (dir / "." / "e.json").string(), exportPath},
         exportPath},
        {"the default output", {"--name", "Boiler", stamped}, stamped},
    };
#ifndef _WIN32
    fs::create_symlink(exportPath, dir / "link.json");
    fs::create_hard_link(exportPath, dir / "hard.json");
    rows.push_back(
        {"a link to the export", {"--output", pathOf("link.json"), exportPath}, exportPath});
    // Here the export is the link and the output its target; the message names the link, not the
    // file behind it.
    rows.push_back({"the export through a link",
                    {"--output", exportPath, pathOf("link.json")},
                    pathOf("link.json")});
    rows.push_back({"a hard link", {"--output", pathOf("hard.json"), exportPath}, exportPath});
    // In a batch the line's start names the export, and the message does not again.
    const std::string batchOutput = "devicescada" + std::string(testdata::kFixedStamp) + "-e.JSON";
    // The link has the name that a batch gives the output of e.json, and its relative target is
    // resolved in the link's own folder. The missing second export below is there to make the call
    // a batch.
    fs::create_symlink("e.json", dir / batchOutput);
    const CliResult batch = runCli({exportPath, pathOf("missing.json")});
    EXPECT_EQ(batch.err,
              joinLines({exportPath + ": Not converted: it would be replaced by its own output",
                         pathOf("missing.json") + ": Not an existing file"}));
    fs::remove(dir / batchOutput);
#endif
    // Taken after the links are made, so that a row fails if its run adds a file, for instance a
    // temporary one, or removes a link.
    const std::vector<std::string> names = folderNames();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const CliResult r = runCli(row.args);
        EXPECT_EQ(r.status, cli::kExitFailed);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "Not converted: \"" + row.exportPath +
                             "\" would be replaced by its own output\n");
        // Both exports are checked after each row, whichever of them the row names.
        EXPECT_EQ(testdata::ReadBytes(exportPath), kBoilerExport);
        EXPECT_EQ(testdata::ReadBytes(stamped), kBoilerExport);
        EXPECT_EQ(folderNames(), names);
    }
}

// The example in the repository: every field and register area the converter reads.
TEST_F(CliTest, ConvertsThePlantExample)
{
    const std::string example = std::string(TERVOX_EXAMPLES_DIR) + "/plant-export.json";
    const std::string output = pathOf("plant.json");
    const CliResult r =
        runCli({"--ip", "192.168.10.20", "--name", "PumpStation", "--output", output, example});
    // Stops here on failure, with the program's messages, since there would be no file to load
    // below.
    ASSERT_EQ(r.status, cli::kExitOk) << r.err;

    TJsonNode file;
    file.LoadFromFile(output);
    ASSERT_EQ(file.GetCount(), 1);
    TJsonNode* device = file.Child(0);
    EXPECT_EQ(device->Child("property")->Child("slaveid")->GetAsString(), "3");
    EXPECT_EQ(device->Child("property")->Child("address")->GetAsString(), "192.168.10.20");
    EXPECT_EQ(device->Child("name")->GetAsString(), "PumpStation");

    struct Tag
    {
        const char* name;
        const char* type;
        const char* address;
        const char* memaddress;
    };
    // Listed in the order of the tags in the file, as the loop compares by position. An address
    // identifies a tag just together with its area: InletPressure, Pump1Run and HighLevelAlarm all
    // have address 1, in 300000, 000000 and 100000. Values are compared as text, so leading zeros
    // count.
    const std::vector<Tag> expected{
        {"InletPressure", "Float", "1", "300000"}, {"OutletPressure", "Float", "3", "300000"},
        {"FlowRate", "UInt32", "5", "300000"},     {"MotorCurrent", "Float", "7", "300000"},
        {"TankLevel", "UInt16", "11", "400000"},   {"LevelSetpoint", "Int16", "12", "400000"},
        {"PumpMode", "UInt16", "13", "400000"},    {"TempOffset", "Int16", "14", "400000"},
        {"RunHours", "UInt32", "21", "400000"},    {"Pump1Run", "Bool", "1", "000000"},
        {"Pump2Run", "Bool", "2", "000000"},       {"HighLevelAlarm", "Bool", "1", "100000"},
        {"DoorOpen", "Bool", "2", "100000"},
    };
    TJsonNode* tags = device->Child("tags");
    // Must stop the test on a mismatch, because the loop uses the tag's index to access
    // `expected`.
    ASSERT_EQ(tags->GetCount(), static_cast<std::int32_t>(expected.size()));
    for (std::int32_t i = 0; i < tags->GetCount(); ++i) {
        const Tag& want = expected[static_cast<std::size_t>(i)];
        SCOPED_TRACE(want.name);
        TJsonNode* tag = tags->Child(i);
        // The five fields are the ones checked below, so an additional field in a tag fails the
        // test.
        ASSERT_EQ(tag->GetCount(), 5);
        // Tags are stored under their id, so the key and the field must agree.
        EXPECT_EQ(tag->Child("id")->GetAsString(), tag->GetName());
        EXPECT_EQ(tag->Child("name")->GetAsString(), want.name);
        EXPECT_EQ(tag->Child("type")->GetAsString(), want.type);
        EXPECT_EQ(tag->Child("address")->GetAsString(), want.address);
        EXPECT_EQ(tag->Child("memaddress")->GetAsString(), want.memaddress);
    }
}

}  // namespace
