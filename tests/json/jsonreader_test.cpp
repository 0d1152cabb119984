#include "json/detail.h"
#include "json/jsontree.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <new>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "support/tempfolder.h"

#if defined(__unix__)
#include <sys/resource.h>
#endif

using namespace std::string_literals;

namespace {

// ---------------------------------------------------------------------------------
// Texts that the reader accepts
// ---------------------------------------------------------------------------------

struct AcceptCase
{
    const char* name;
    std::string text;
    std::string tree;  // the tree's text afterwards
};
std::ostream& operator<<(std::ostream& os, const AcceptCase& c)
{
    return os << c.name;
}

class ReaderAcceptsTest : public testing::TestWithParam<AcceptCase>
{
};

TEST_P(ReaderAcceptsTest, BuildsTheTree)
{
    TJsonNode root;
    root.Force("old/member");
    root.Parse(GetParam().text);
    EXPECT_EQ(root.GetValue(), GetParam().tree);
    EXPECT_EQ(json::detail::NestingCount(root), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ReaderAcceptsTest,
    testing::Values(
        AcceptCase{"empty_object", "{}", "{ }"}, AcceptCase{"empty_array", "[]", "[ ]"},
        AcceptCase{"blanks_around", "  [1, 2]  ", "[\n\t1,\n\t2\n]"},
        AcceptCase{"every_control_byte_is_whitespace",
                   "\x01[\x02\x1F"
                   "1\x7,\x0B"
                   "2\x20]\x10",
                   "[\n\t1,\n\t2\n]"},
        AcceptCase{"trailing_comma_object", R"({"a": 1,})", "{\n\t\"a\": 1\n}"},
        AcceptCase{"trailing_comma_array", "[1,]", "[\n\t1\n]"},
        AcceptCase{"numbers_kept_as_written", "[-0, 007, 1.5E+3, 2e-5, 10.50]",
                   "[\n\t-0,\n\t007,\n\t1.5E+3,\n\t2e-5,\n\t10.50\n]"},
        AcceptCase{"literals", "[true,false,null]", "[\n\ttrue,\n\tfalse,\n\tnull\n]"},
        AcceptCase{"literals_need_no_separator_after_them", "[true]", "[\n\ttrue\n]"},
        AcceptCase{"string_escapes_kept_as_written", R"(["\u00e9\x\/\t"])",
                   "[\n\t\"\\u00e9\\x\\/\\t\"\n]"},
        AcceptCase{"raw_tab_in_string", "[\"a\tb\"]", "[\n\t\"a\tb\"\n]"},
        AcceptCase{"raw_control_and_high_bytes_in_string", "[\"\x01\x7F\x80\xFF\xC3(\"]",
                   "[\n\t\"\x01\x7F\x80\xFF\xC3(\"\n]"},
        AcceptCase{"escaped_names_are_decoded", R"({"a\"b\u0041": 1})", "{\n\t\"a\\\"bA\": 1\n}"},
        AcceptCase{"repeated_name_keeps_first_position", R"({"a": 1, "b": 2, "a": "s"})",
                   "{\n\t\"a\": \"s\",\n\t\"b\": 2\n}"},
        AcceptCase{"repeated_name_replaces_a_container", R"({"a": [1, 2], "a": {}})",
                   "{\n\t\"a\": { }\n}"},
        AcceptCase{"nested", R"({"x": {"y": [[], {}, [1]]}})",
                   "{\n\t\"x\": {\n\t\t\"y\": [\n\t\t\t[ ],\n\t\t\t{ },\n\t\t\t[\n\t\t\t\t1\n"
                   "\t\t\t]\n\t\t]\n\t}\n}"},
        AcceptCase{"zero_byte_ends_the_text", "{}\0garbage"s, "{ }"},
        AcceptCase{"crlf_line_breaks", "{\r\n\"a\":\r\n1\r\n}\r\n", "{\n\t\"a\": 1\n}"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(JsonReader, ScalarsKeepTheirKindAndText)
{
    TJsonNode root;
    root.Parse(R"({"s": "a\"b", "n": 1.5E+3, "t": true, "f": false, "z": null, "o": {}, "a": []})");
    struct Row
    {
        const char* name;
        TJsonNodeKind kind;
        const char* value;
    };
    for (Row row : {Row{"s", nkString, R"("a\"b")"}, Row{"n", nkNumber, "1.5E+3"},
                    Row{"t", nkBool, "true"}, Row{"f", nkBool, "false"}, Row{"z", nkNull, "null"},
                    Row{"o", nkObject, "\"o\": { }"}, Row{"a", nkArray, "\"a\": [ ]"}}) {
        SCOPED_TRACE(row.name);
        TJsonNode* member = root.Child(row.name);
        ASSERT_NE(member, nullptr);
        EXPECT_EQ(member->Kind(), row.kind);
        EXPECT_EQ(member->GetValue(), row.value);
    }
    EXPECT_EQ(root.Child("s")->GetAsString(), "a\"b");
}

TEST(JsonReader, BackslashXDecodesToX)
{
    TJsonNode root;
    root.Parse(R"(["a\xb"])");
    EXPECT_EQ(root.Child(0)->GetValue(), R"("a\xb")");
    EXPECT_EQ(root.Child(0)->GetAsString(), "axb");
}

TEST(JsonReader, ElementsAreNamedByPosition)
{
    TJsonNode root;
    root.Parse(R"([10, {"k": [7, 8, 9]}])");
    EXPECT_EQ(root.Child(1)->GetName(), "1");
    EXPECT_EQ(root.Force("1/k/2")->GetName(), "2");
    EXPECT_EQ(root.Force("1/k/2")->GetValue(), "9");
}

// ---------------------------------------------------------------------------------
// Texts that the reader refuses
// ---------------------------------------------------------------------------------

struct RefuseCase
{
    const char* name;
    std::string text;
    const char* message;
    std::int64_t line;
    std::int64_t column;
};
std::ostream& operator<<(std::ostream& os, const RefuseCase& c)
{
    return os << c.name;
}

class ReaderRefusesTest : public testing::TestWithParam<RefuseCase>
{
};

// Parses `text` into a root that held members before; returns the error raised.
JsonParseError parseError(TJsonNode& root, const std::string& text)
{
    try {
        root.Parse(text);
    } catch (const JsonParseError& e) {
        return e;
    }
    ADD_FAILURE() << "no JsonParseError";
    return JsonParseError("", 0, 0);
}

TEST_P(ReaderRefusesTest, RaisesTheMessageAndEmptiesTheRoot)
{
    const RefuseCase& row = GetParam();
    for (TJsonNodeKind before : {nkObject, nkArray}) {
        SCOPED_TRACE(before == nkObject ? "root was an object" : "root was an array");
        TJsonNode root;
        if (before == nkArray) root.GetAsArray();
        root.Force("old/member");
        JsonParseError error = parseError(root, row.text);
        EXPECT_STREQ(error.what(), row.message);
        EXPECT_EQ(error.Line(), row.line);
        EXPECT_EQ(error.Column(), row.column);
        EXPECT_EQ(root.GetCount(), 0);
        EXPECT_EQ(json::detail::NestingCount(root), 0);
        // A text that starts with a bracket leaves the kind it names; any other text
        // leaves the kind the root had.
        std::size_t first = row.text.find_first_not_of(
            std::string_view("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A\x0B\x0C\x0D\x0E\x0F\x10"
                             "\x11\x12\x13\x14\x15\x16\x17\x18\x19\x1A\x1B\x1C\x1D\x1E\x1F\x20",
                             32));
        char opening = first == std::string::npos ? '\0' : row.text[first];
        TJsonNodeKind expected = opening == '{' ? nkObject : opening == '[' ? nkArray : before;
        EXPECT_EQ(root.Kind(), expected);
    }
}

INSTANTIATE_TEST_SUITE_P(
    RootKind, ReaderRefusesTest,
    testing::Values(RefuseCase{"empty", "", SRootNodeKind, 1, 1},
                    RefuseCase{"blanks_and_line_breaks", " \r\n\t\n  ", SRootNodeKind, 3, 3},
                    RefuseCase{"byte_order_mark", "\xEF\xBB\xBF{}", SRootNodeKind, 1, 1},
                    RefuseCase{"string", R"("text")", SRootNodeKind, 1, 1},
                    RefuseCase{"number", "  12", SRootNodeKind, 1, 3},
                    RefuseCase{"true", "true", SRootNodeKind, 1, 1},
                    RefuseCase{"null", "\nnull", SRootNodeKind, 2, 1},
                    RefuseCase{"closing_bracket", "]", SRootNodeKind, 1, 1},
                    RefuseCase{"zero_byte_first", "\0{}"s, SRootNodeKind, 1, 1},
                    RefuseCase{"letter", "x", SRootNodeKind, 1, 1}),
    [](const auto& row) { return std::string(row.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Parsing, ReaderRefusesTest,
    testing::Values(RefuseCase{"comma_after_brace", "{,}", SParsingError, 1, 2},
                    RefuseCase{"comma_after_bracket", "[,]", SParsingError, 1, 2},
                    RefuseCase{"two_commas", "[1,,2]", SParsingError, 1, 4},
                    RefuseCase{"two_commas_in_object", R"({"a":1,,})", SParsingError, 1, 8},
                    RefuseCase{"values_without_comma", "[1 2]", SParsingError, 1, 4},
                    RefuseCase{"members_without_comma", "{\"a\":1\n \"b\":2}", SParsingError, 2, 2},
                    RefuseCase{"missing_colon", R"({"a" 1})", SParsingError, 1, 6},
                    RefuseCase{"name_without_value", R"({"a"})", SParsingError, 1, 5},
                    RefuseCase{"number_as_name", "{1:2}", SParsingError, 1, 2},
                    RefuseCase{"missing_value", R"({"a":})", SParsingError, 1, 6},
                    RefuseCase{"colon_in_array", "[1:2]", SParsingError, 1, 3},
                    RefuseCase{"letter_after_object", "{} x", SParsingError, 1, 4},
                    RefuseCase{"second_object", "{}\n{}", SParsingError, 2, 1},
                    RefuseCase{"nullx", R"({"a": nullx})", SParsingError, 1, 11},
                    RefuseCase{"plus_number", "[+1]", SParsingError, 1, 2},
                    RefuseCase{"point_number", "[.5]", SParsingError, 1, 2},
                    RefuseCase{"point_without_digits", "[1.]", SParsingError, 1, 2},
                    RefuseCase{"exponent_without_digits", "[1e]", SParsingError, 1, 2},
                    RefuseCase{"lone_minus", "[-]", SParsingError, 1, 2},
                    RefuseCase{"point_then_exponent", "[1.e5]", SParsingError, 1, 2},
                    RefuseCase{"raw_lf_in_string", "[\"a\nb\"]", SParsingError, 1, 2},
                    RefuseCase{"raw_cr_in_string", "[\"a\rb\"]", SParsingError, 1, 2},
                    RefuseCase{"backslash_tab", "[\"a\\\tb\"]", SParsingError, 1, 2},
                    RefuseCase{"bad_unicode_escape", R"(["\u12G4"])", SParsingError, 1, 2},
                    RefuseCase{"bad_fourth_unicode_digit", R"(["A\u004x"])", SParsingError, 1, 2},
                    RefuseCase{"bad_fourth_unicode_digit_in_name", R"({"A\u004x": 1})",
                               SParsingError, 1, 2},
                    RefuseCase{"short_unicode_escape_at_end", R"(["\u12)", SParsingError, 1, 2},
                    RefuseCase{"unclosed_string", R"(["abc)", SParsingError, 1, 2},
                    RefuseCase{"zero_byte_in_string", "[\"ab\0\"]"s, SParsingError, 1, 2},
                    RefuseCase{"unclosed_object", "{\"a\":1", SParsingError, 1, 7},
                    RefuseCase{"unclosed_array", "[\n1,\n", SParsingError, 3, 1},
                    RefuseCase{"zero_byte_before_close", "[1\0]"s, SParsingError, 1, 3},
                    RefuseCase{"mismatched_brackets", "[}", SParsingError, 1, 2},
                    RefuseCase{"mismatched_braces", "{]", SParsingError, 1, 2},
                    RefuseCase{"bare_word", "[abc]", SParsingError, 1, 2},
                    RefuseCase{"high_byte", "[\xC3\xA9]", SParsingError, 1, 2},
                    RefuseCase{"column_counts_bytes", "{\"\xC3\xA9\": x}", SParsingError, 1, 8}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(JsonReader, NestingLimitIsOneThousandContainers)
{
    for (int depth : {1000, 1001}) {
        SCOPED_TRACE(depth);
        std::string text;
        for (int i = 0; i < depth; ++i) text += i % 2 == 0 ? "[" : "{\"k\":";
        text += "1";
        for (int i = depth - 1; i >= 0; --i) text += i % 2 == 0 ? "]" : "}";
        TJsonNode root;
        if (depth == 1000) {
            root.Parse(text);
            EXPECT_EQ(root.Kind(), nkArray);
            EXPECT_EQ(root.GetCount(), 1);
        } else {
            JsonParseError error = parseError(root, text);
            EXPECT_STREQ(error.what(), SParsingError);
            // The 1001st opening bracket, after 500 "[" and 500 "{\"k\":".
            EXPECT_EQ(error.Column(), 500 * 1 + 500 * 5 + 1);
            EXPECT_EQ(root.GetCount(), 0);
            EXPECT_EQ(root.Kind(), nkArray);
        }
        EXPECT_EQ(json::detail::NestingCount(root), 0);
    }
}

TEST(JsonReader, HundredThousandOpeningBracketsFailCleanly)
{
    for (const std::string& unit : {"["s, "{\"a\":"s, "[{\"\":"s}) {
        SCOPED_TRACE(unit);
        std::string text;
        for (int i = 0; i < 100000; ++i) text += unit;
        TJsonNode root;
        EXPECT_STREQ(parseError(root, text).what(), SParsingError);
        EXPECT_EQ(root.GetCount(), 0);
        EXPECT_EQ(json::detail::NestingCount(root), 0);
    }
}

TEST(JsonReader, ReadsAHundredMegabyteString)
{
    const std::size_t size = 100u << 20;
    std::string text = "[\"";
    text.append(size, 'x');
    text += "\"]";
    TJsonNode root;
    root.Parse(text);
    ASSERT_EQ(root.GetCount(), 1);
    EXPECT_EQ(root.Child(0)->GetValue().size(), size + 2);

    text.resize(text.size() - 2);  // no closing quote
    EXPECT_STREQ(parseError(root, text).what(), SParsingError);
    EXPECT_EQ(root.GetCount(), 0);
}

// Every prefix of a document, given as a view over a buffer of exactly that size, and
// random damage to it: the reader either accepts or raises its own error, and never
// reads outside the view (a sanitizer build checks the last part).
TEST(JsonReader, TruncatedAndDamagedTextsFailCleanly)
{
    const std::string document =
        "{\"a\": [1, -2.5e+3, true, false, null, \"s\\u00e9\\\"\"], \"b\": {\"c\": {}}, "
        "\"d\": [[], [\"x\"]],}";
    for (std::size_t length = 0; length <= document.size(); ++length) {
        auto buffer = std::make_unique<char[]>(length);
        std::copy(document.begin(), document.begin() + static_cast<std::ptrdiff_t>(length),
                  buffer.get());
        TJsonNode root;
        try {
            root.Parse(std::string_view(buffer.get(), length));
            EXPECT_EQ(length, document.size());
        } catch (const JsonParseError& e) {
            EXPECT_LT(length, document.size());
            EXPECT_GE(e.Column(), 1);
            EXPECT_LE(e.Column(), static_cast<std::int64_t>(length) + 1);
        }
    }
    std::mt19937 random(12345);
    std::uniform_int_distribution<int> byte(0, 255);
    for (int round = 0; round < 5000; ++round) {
        std::string text = document;
        int changes = 1 + round % 4;
        for (int i = 0; i < changes; ++i) {
            text[random() % text.size()] = static_cast<char>(byte(random));
        }
        text.resize(random() % (text.size() + 1));
        auto buffer = std::make_unique<char[]>(text.size());
        std::copy(text.begin(), text.end(), buffer.get());
        TJsonNode root;
        try {
            root.Parse(std::string_view(buffer.get(), text.size()));
            root.GetValue();
        } catch (const JsonParseError& e) {
            std::string message = e.what();
            EXPECT_TRUE(message == SParsingError || message == SRootNodeKind) << message;
            EXPECT_EQ(root.GetCount(), 0);
        }
        EXPECT_EQ(json::detail::NestingCount(root), 0);
    }
}

// ---------------------------------------------------------------------------------
// Parsing into a member node
// ---------------------------------------------------------------------------------

TEST(JsonReader, MemberTakesAnyValue)
{
    struct Row
    {
        const char* text;
        TJsonNodeKind kind;
        const char* value;
    };
    TJsonNode root;
    TJsonNode* member = root.Force("m/old")->Parent();
    for (Row row :
         {Row{R"( "s\n" )", nkString, R"("s\n")"}, Row{"12", nkNumber, "12"},
          Row{"true", nkBool, "true"}, Row{"false", nkBool, "false"}, Row{"null", nkNull, "null"},
          Row{"[1]", nkArray, "\"m\": [\n\t1\n]"}, Row{"{}", nkObject, "\"m\": { }"}}) {
        SCOPED_TRACE(row.text);
        member->Parse(row.text);
        EXPECT_EQ(member->Kind(), row.kind);
        EXPECT_EQ(member->GetValue(), row.value);
    }
}

TEST(JsonReader, MemberKeepsWhatWasReadBeforeAFailure)
{
    struct Row
    {
        const char* name;
        const char* text;
        const char* tree;  // the member's text afterwards
    };
    for (Row row : {
             Row{"bad_first_token", "x", "\"m\": 5"},
             Row{"empty", "", "\"m\": 5"},
             Row{"bad_element", "[1, 2, x]", "\"m\": [\n\t1,\n\t2\n]"},
             Row{"bad_member_value", R"({"a": 1, "b": x})", "\"m\": {\n\t\"a\": 1\n}"},
             Row{"bad_value_for_a_repeated_name", R"({"a": 1, "a": x})", "\"m\": {\n\t\"a\": 1\n}"},
             Row{"failure_deep_inside", R"({"a": [1, {"b": 2, "c"}]})",
                 "\"m\": {\n\t\"a\": [\n\t\t1,\n\t\t{\n\t\t\t\"b\": 2\n\t\t}\n\t]\n}"},
             Row{"trailing_token_after_scalar", "7 8", "\"m\": 7"},
             Row{"trailing_token_after_container", "[1, 2] 3", "\"m\": [ ]"},
         }) {
        SCOPED_TRACE(row.name);
        TJsonNode root;
        TJsonNode* member = root.Add(nkNumber, "m", "5");
        try {
            member->Parse(row.text);
            ADD_FAILURE() << "no error";
        } catch (const JsonParseError& e) {
            EXPECT_STREQ(e.what(), SParsingError);
        }
        EXPECT_EQ(member->ToString(), row.tree);
        EXPECT_EQ(json::detail::NestingCount(*member), 0);
    }
}

TEST(JsonReader, MemberNestingIsLimitedToo)
{
    TJsonNode root;
    TJsonNode* member = root.Force("m");
    member->Parse(std::string(1000, '[') + std::string(1000, ']'));
    EXPECT_EQ(member->Kind(), nkArray);
    EXPECT_THROW(member->Parse(std::string(1001, '[') + std::string(1001, ']')), JsonParseError);
    EXPECT_EQ(json::detail::NestingCount(*member), 0);
}

TEST(JsonReader, ParseReplacesTheContentOfALargeObject)
{
    std::string text = "{";
    for (int i = 0; i < 100; ++i)
        text += "\"k" + std::to_string(i) + "\": " + std::to_string(i) + ",";
    text += "\"k5\": \"again\"}";
    TJsonNode root;
    root.Parse(text);
    ASSERT_EQ(root.GetCount(), 100);
    EXPECT_EQ(root.Child(5)->GetValue(), "\"again\"");
    EXPECT_EQ(root.Child("k99"), root.Child(99));
    root.Add(nkNumber, "k100", "100");
    EXPECT_EQ(root.Child("k100"), root.Child(100));

    root.Parse(R"({"k1": 1})");
    EXPECT_EQ(root.Child("k99"), nullptr);
    EXPECT_EQ(root.GetCount(), 1);
    for (int i = 0; i < 30; ++i) root.Force("n" + std::to_string(i));
    EXPECT_EQ(root.Child("n29"), root.Child(30));
}

TEST(JsonReader, RepeatedLargeObjectIsLookedUpByItsNewMembers)
{
    std::string big = "{";
    for (int i = 0; i < 20; ++i)
        big += "\"m" + std::to_string(i) + "\": " + std::to_string(i) + ",";
    big += "}";
    TJsonNode root;
    root.Parse("{\"a\": " + big + ", \"a\": {\"x\": \"first\"}}");
    TJsonNode* a = root.Child("a");
    ASSERT_EQ(a->GetCount(), 1);
    for (int i = 0; i < 20; ++i) a->Add(nkNumber, "m" + std::to_string(i), "0");
    EXPECT_EQ(a->GetCount(), 21);
    EXPECT_EQ(a->Child("x"), a->Child(0));
    for (int i = 0; i < 20; ++i) EXPECT_EQ(a->Child("m" + std::to_string(i)), a->Child(i + 1));

    TJsonNode* member = root.Force("b");
    EXPECT_THROW(member->Parse(big.substr(0, big.size() - 1) + "x}"), JsonParseError);
    ASSERT_EQ(member->GetCount(), 20);
    EXPECT_EQ(member->Add(nkNumber, "m7", "7"), member->Child(7));
    EXPECT_EQ(member->GetCount(), 20);
}

// ---------------------------------------------------------------------------------
// Streams and files
// ---------------------------------------------------------------------------------

TEST(JsonReader, LoadFromStreamReadsFromThePosition)
{
    std::istringstream stream("xyz[1, 2]");
    stream.seekg(3);
    TJsonNode root;
    root.LoadFromStream(stream);
    EXPECT_EQ(root.GetValue(), "[\n\t1,\n\t2\n]");
}

// Keeps every member whose name does not start with "x".
bool keepUnlessX(const TJsonNode&, std::string_view name)
{
    return name.empty() || name.front() != 'x';
}

// The text of a refused parse, with where the reader stopped; "accepted" otherwise.
std::string outcome(TJsonNode& root, const std::string& text, JsonMemberFilter keep)
{
    try {
        root.Parse(text, keep);
    } catch (const JsonParseError& e) {
        return std::string(e.what()) + " at " + std::to_string(e.Line()) + ":" +
               std::to_string(e.Column());
    }
    return "accepted";
}

TEST(JsonReader, MemberFilterLeavesMembersOutButChecksThem)
{
    TJsonNode root;
    root.Parse(
        "{\"a\": 1, \"xb\": {\"c\": [1, {\"d\": 2}]}, \"e\": [{\"xf\": 3, \"g\": 4}],"
        " \"a\": 5, \"xa\": 6}",
        keepUnlessX);
    EXPECT_EQ(root.GetValue(), "{\n\t\"a\": 5,\n\t\"e\": [\n\t\t{\n\t\t\t\"g\": 4\n\t\t}\n\t]\n}");

    // What is left out is read like the rest: the same errors at the same places, and
    // its containers count towards the nesting limit.
    auto nested = [](int depth) {
        return "{\"xb\": " + std::string(depth, '[') + std::string(depth, ']') + "}";
    };
    for (const std::string& text : {"{\"a\": 1,\n \"xb\": [1 2]}"s, "{\"xb\": {\"c\" 1}}"s,
                                    "{\"xb\": [\"open]}"s, nested(999), nested(1000)}) {
        SCOPED_TRACE(text.substr(0, 40));
        TJsonNode plain;
        TJsonNode filtered;
        EXPECT_EQ(outcome(filtered, text, keepUnlessX), outcome(plain, text, nullptr));
        EXPECT_EQ(json::detail::NestingCount(filtered), 0);
    }
}

// Objects in a list mostly repeat the names of the one before; a repeated name within one
// object must still give one member, whatever the objects before held.
TEST(JsonReader, RepeatedNamesInObjectsOfTheSameShape)
{
    struct Row
    {
        const char* text;
        const char* same;  // the same tree, written without repeated names
    };
    const Row rows[] = {
        {R"([{"a":1,"b":2},{"b":3,"c":4},{"b":5,"b":6}])",
         R"([{"a":1,"b":2},{"b":3,"c":4},{"b":6}])"},
        {R"([{"a":1,"b":2},{"a":3,"a":4}])", R"([{"a":1,"b":2},{"a":4}])"},
        {R"([{"a":1,"a":2,"b":3},{"a":4,"a":5,"b":6},{"a":7,"b":8,"a":9}])",
         R"([{"a":2,"b":3},{"a":5,"b":6},{"a":9,"b":8}])"},
        {R"([{"a":{"a":1,"a":2}},{"a":{"a":3,"b":4}},{"a":{"b":5,"b":6}}])",
         R"([{"a":{"a":2}},{"a":{"a":3,"b":4}},{"a":{"b":6}}])"},
        {R"([{"a":1,"b":2},{"a":3,"\u0062":4,"b":5}])", R"([{"a":1,"b":2},{"a":3,"b":5}])"},
        {R"([{"a":1,"bb":2},{"a":3,"b":4},{"a":5,"bb":6,"bb":7}])",
         R"([{"a":1,"bb":2},{"a":3,"b":4},{"a":5,"bb":7}])"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        TJsonNode read;
        read.Parse(row.text);
        TJsonNode expected;
        expected.Parse(row.same);
        EXPECT_EQ(read.GetValue(), expected.GetValue());
        EXPECT_EQ(read.Child(0)->Child("a") == nullptr, expected.Child(0)->Child("a") == nullptr);
    }
}

// Leaves out the members of the objects of the second list, and counts the questions.
int g_namesAsked = 0;
bool leaveOutInTheSecondList(const TJsonNode& object, std::string_view)
{
    ++g_namesAsked;
    const TJsonNode* parent = object.Parent();
    return parent == nullptr || parent->GetName() != "1";
}

TEST(JsonReader, RepeatedNamesAfterAMemberLeftOut)
{
    // The objects of the three lists are read at one depth, with the same models. The d
    // left out in the second list must not make the d after it look unique to the third.
    g_namesAsked = 0;
    TJsonNode root;
    root.Parse(R"([[{"d":1,"e":2}],[{"d":3,"d":4}],[{"d":5,"d":6}]])", leaveOutInTheSecondList);
    TJsonNode expected;
    expected.Parse(R"([[{"d":1,"e":2}],[{ }],[{"d":6}]])");
    EXPECT_EQ(root.GetValue(), expected.GetValue());
}

TEST(JsonReader, MemberFilterIsAskedOncePerParentAndName)
{
    // Two shapes of object take turns, as with an optional member; the answers for one
    // list's objects are not taken for another's.
    std::string text = "[[";
    for (int i = 0; i < 6; ++i) {
        text += i > 0 ? "," : "";
        text += i % 2 == 0 ? R"({"a":1,"x":2,"b":3})" : R"({"a":1,"b":3,"x":4})";
    }
    text += R"(],[{"a":5,"x":6,"b":7}],[{"a":8,"b":9}]])";
    g_namesAsked = 0;
    TJsonNode root;
    root.Parse(text, leaveOutInTheSecondList);
    EXPECT_EQ(root.Child(0)->Child(3)->GetValue(), "{\n\t\"a\": 1,\n\t\"b\": 3,\n\t\"x\": 4\n}");
    EXPECT_EQ(root.Child(1)->Child(0)->GetValue(), "{ }");
    EXPECT_EQ(root.Child(2)->Child(0)->GetValue(), "{\n\t\"a\": 8,\n\t\"b\": 9\n}");
    // For the first list a, x, b and the b and x of its second shape, once: its later
    // objects take turns between the two shapes without a question. Then a, x, b for the
    // second list and a, b for the third.
    EXPECT_EQ(g_namesAsked, 10);

    // With the filter kept alike for every list, the same tree as without it.
    TJsonNode filtered;
    filtered.Parse(text, keepUnlessX);
    TJsonNode plain;
    plain.Parse(R"([[{"a":1,"b":3},{"a":1,"b":3},{"a":1,"b":3},{"a":1,"b":3},{"a":1,"b":3},)"
                R"({"a":1,"b":3}],[{"a":5,"b":7}],[{"a":8,"b":9}]])");
    EXPECT_EQ(filtered.GetValue(), plain.GetValue());
}

// A repeated name clears what the earlier member held; the answers given for the objects
// below it are asked again.
TEST(JsonReader, MemberFilterAfterARepeatedName)
{
    g_namesAsked = 0;
    TJsonNode root;
    root.Parse(R"({"k":[{"a":1}],"k":[{"a":2}],"z":[[{"a":3}],[{"a":4}]]})",
               leaveOutInTheSecondList);
    EXPECT_EQ(root.GetValue(),
              "{\n\t\"k\": [\n\t\t{\n\t\t\t\"a\": 2\n\t\t}\n\t],\n"
              "\t\"z\": [\n\t\t[\n\t\t\t{\n\t\t\t\t\"a\": 3\n"
              "\t\t\t}\n\t\t],\n\t\t[\n\t\t\t{ }\n\t\t]\n\t]\n}");
}

class JsonFileTest : public testdata::TempFolderTest
{
protected:
    // Runs LoadFromFile and returns the message of the std::system_error it raises.
    static std::string fileError(TJsonNode& root, const std::string& path)
    {
        try {
            root.LoadFromFile(path);
        } catch (const std::system_error& e) {
            return e.what();
        }
        return "no std::system_error";
    }

#if defined(__unix__)
    // Loads `path` with `megabytes` of address space; exits 0 when the load raised the
    // read error for lack of memory, 1 otherwise.
    [[noreturn]] void loadUnderMemoryLimit(const std::string& path, rlim_t megabytes) const
    {
        rlimit limit{};
        limit.rlim_cur = limit.rlim_max = megabytes << 20;
        setrlimit(RLIMIT_AS, &limit);
        TJsonNode root;
        std::string message = fileError(root, path);
        std::string expected =
            "Unable to read file \"" + path + "\": " + std::generic_category().message(ENOMEM);
        std::fprintf(stderr, "%s\n", message.c_str());
        exitChild(message == expected ? 0 : 1);
    }

    // Loads `path` with `megabytes` of address space; exits 0 when the reader refused the
    // text, 1 otherwise.
    [[noreturn]] void refusedUnderMemoryLimit(const std::string& path, rlim_t megabytes) const
    {
        rlimit limit{};
        limit.rlim_cur = limit.rlim_max = megabytes << 20;
        setrlimit(RLIMIT_AS, &limit);
        TJsonNode root;
        try {
            root.LoadFromFile(path);
        } catch (const JsonParseError& e) {
            std::fprintf(stderr, "%s\n", e.what());
            exitChild(0);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s\n", e.what());
        }
        exitChild(1);
    }

    // Parses `text` into a member with `megabytes` of address space; exits 0 when that
    // ran out of memory and left the nesting count at 0, 1 otherwise.
    [[noreturn]] void parseMemberUnderMemoryLimit(const std::string& text, rlim_t megabytes) const
    {
        TJsonNode root;
        TJsonNode* member = root.Force("m");
        rlimit limit{};
        limit.rlim_cur = limit.rlim_max = megabytes << 20;
        setrlimit(RLIMIT_AS, &limit);
        try {
            member->Parse(text);
        } catch (const std::bad_alloc&) {
            std::fprintf(stderr, "out of memory, nesting count %d\n",
                         json::detail::NestingCount(*member));
            exitChild(json::detail::NestingCount(*member) == 0 ? 0 : 1);
        }
        exitChild(1);
    }

    // Ends the child process of a death test. The child runs the test from its start, SetUp
    // included, and never reaches TearDown: it takes its own folder away here.
    [[noreturn]] void exitChild(int status) const
    {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
        std::exit(status);
    }
#endif
};

TEST_F(JsonFileTest, LoadsAFileWithAUtf8Name)
{
    std::string path = write("export \xC3\xA9.json", "{\n\t\"a\": [1]\n}\n");
    TJsonNode root;
    root.LoadFromFile(path);
    EXPECT_EQ(root.GetValue(), "{\n\t\"a\": [\n\t\t1\n\t]\n}");
}

// A file is read piece by piece: tokens that straddle two pieces, a string longer than
// a piece and the place of an error far into the file come out as Parse gives them.
TEST_F(JsonFileTest, ReadsPieceByPieceAsParseReadsTheWholeText)
{
    std::string text = "{\"items\": [\n";
    for (int i = 0; i < 40000; ++i) {
        text += "\t{\"n\": -" + std::to_string(i) + ".5e+" + std::to_string(i % 7) +
                ", \"s\": \"a\\u00e9\\\"" + std::string(static_cast<std::size_t>(i % 23), 'q') +
                "\", \"t\": true, \"f\": false, \"z\": null},\n";
    }
    text += "\t\"" + std::string(700000, 'L') + "\"\n]}\n";
    TJsonNode parsed;
    parsed.Parse(text);
    TJsonNode loaded;
    loaded.LoadFromFile(write("large.json", text));
    EXPECT_EQ(loaded.GetValue(), parsed.GetValue());
    EXPECT_EQ(json::detail::NestingCount(loaded), 0);

    for (std::size_t at : {text.find(',', text.size() / 2), text.size() - 5}) {
        SCOPED_TRACE(at);
        std::string damaged = text;
        damaged[at] = '?';
        const JsonParseError expected = parseError(parsed, damaged);
        try {
            loaded.LoadFromFile(write("damaged.json", damaged));
            ADD_FAILURE() << "accepted";
        } catch (const JsonParseError& e) {
            EXPECT_EQ(e.Line(), expected.Line());
            EXPECT_EQ(e.Column(), expected.Column());
        }
    }
}

// The place of an error after long runs of blanks. Line breaks are counted many bytes at a
// time, on the vector paths by counters of a byte per lane, and a run of 16 KiB and more of
// one blank (65,536 and more line breaks too) is where a counter that wraps would show.
// A file is read in windows, whose line breaks are counted as the text leaves them.
TEST_F(JsonFileTest, AnErrorAfterLongBlankRunsIsPlacedExactly)
{
    struct Run
    {
        const char* name;
        std::string blank;  // repeated `times` times
        std::size_t times;
    };
    const Run runs[] = {{"LF", "\n", 70000},           {"LF over windows", "\n", 300000},
                        {"CR LF", "\r\n", 70000},      {"spaces", " ", 70000},
                        {"tabs", "\t", 70000},         {"LF and spaces", "\n   ", 20000},
                        {"LF 16 KiB + 1", "\n", 16385}};
    for (const Run& run : runs) {
        SCOPED_TRACE(run.name);
        std::string blanks;
        for (std::size_t i = 0; i < run.times; ++i) blanks += run.blank;
        // Two runs, so that the second starts at another alignment; the error is the "?".
        const std::string before = "[" + blanks + "1," + blanks;
        const std::size_t lineStart = before.rfind('\n') + 1;  // 0 when there is none
        const auto line = static_cast<std::int64_t>(std::count(before.begin(), before.end(), '\n'));
        const auto column = static_cast<std::int64_t>(before.size() - lineStart);
        const std::string text = before + "?]";

        TJsonNode root;
        const JsonParseError parsed = parseError(root, text);
        EXPECT_EQ(parsed.Line(), line + 1);
        EXPECT_EQ(parsed.Column(), column + 1);
        try {
            root.LoadFromFile(write("blanks.json", text));
            ADD_FAILURE() << "accepted";
        } catch (const JsonParseError& e) {
            EXPECT_EQ(e.Line(), line + 1);
            EXPECT_EQ(e.Column(), column + 1);
        }
    }
}

// Sibling objects at one depth share what the reader learnt of their member names (and of
// the filter's answer for them). Names that differ in one byte only stay apart, at every
// place and for names of every length that the comparisons treat apart: up to 3, 4 to 7,
// 8 to 16, 17 to 32 and longer.
TEST(JsonReader, SiblingNamesThatDifferInOneByteStayApart)
{
    // Keeps every name without an "m".
    const JsonMemberFilter keepPlain = [](const TJsonNode&, std::string_view name) {
        return name.find('m') == std::string_view::npos;
    };
    for (std::size_t size = 1; size <= 48; ++size) {
        SCOPED_TRACE(size);
        const std::string plain(size, 'n');
        std::vector<std::string> names;
        for (std::size_t at = 0; at < size; ++at) {
            std::string other = plain;
            other[at] = 'm';
            names.push_back(plain);
            names.push_back(other);
        }
        std::string text = "[";
        for (std::size_t i = 0; i < names.size(); ++i) {
            text += (i > 0 ? ", {\"" : "{\"") + names[i] + "\": " + std::to_string(i) + "}";
        }
        text += "]";
        TJsonNode all;
        all.Parse(text);
        TJsonNode filtered;
        filtered.Parse(text, keepPlain);
        ASSERT_EQ(all.GetCount(), static_cast<std::int32_t>(names.size()));
        ASSERT_EQ(filtered.GetCount(), static_cast<std::int32_t>(names.size()));
        for (std::size_t i = 0; i < names.size(); ++i) {
            const auto at = static_cast<std::int32_t>(i);
            TJsonNode* object = all.Child(at);
            ASSERT_EQ(object->GetCount(), 1) << i;
            EXPECT_EQ(object->Child(0)->MemberName(), names[i]) << i;
            EXPECT_EQ(object->Child(names[i]), object->Child(0)) << i;
            EXPECT_EQ(filtered.Child(at)->GetCount(), i % 2 == 0 ? 1 : 0) << i;
        }
    }
}

TEST_F(JsonFileTest, EmptyBlankAndMarkedFilesAreNotDocuments)
{
    for (const std::string& bytes : {""s, " \r\n\n "s, "\xEF\xBB\xBF{}"s}) {
        std::string path = write("bad.json", bytes);
        TJsonNode root;
        try {
            root.LoadFromFile(path);
            ADD_FAILURE() << "no error";
        } catch (const EJsonException& e) {
            EXPECT_STREQ(e.what(), SRootNodeKind);
        }
    }
}

TEST_F(JsonFileTest, MissingFileAndFolderGiveTheOpenMessage)
{
    std::string missing = pathOf("missing.json");
    std::string folder = pathOf("folder.json");
    std::filesystem::create_directory(
        std::filesystem::path(std::u8string(folder.begin(), folder.end())));
    TJsonNode root;
    root.Force("kept");
    EXPECT_EQ(fileError(root, missing), "Unable to open file \"" + missing +
                                            "\": " + std::generic_category().message(ENOENT));
    EXPECT_EQ(fileError(root, folder),
              "Unable to open file \"" + folder + "\": " + std::generic_category().message(EISDIR));
    EXPECT_EQ(fileError(root, ""),
              "Unable to open file \"\": " + std::generic_category().message(ENOENT));
    EXPECT_EQ(root.GetCount(), 1) << "an open failure leaves the tree alone";
}

#if defined(__unix__)
#if defined(__SANITIZE_ADDRESS__)
#define JSON_TESTS_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define JSON_TESTS_ASAN 1
#endif
#endif

// A file larger than the memory the process may use ends in a plain error, not a
// crash. The limit is set in a child process so that nothing else is affected.
TEST_F(JsonFileTest, RunningOutOfMemoryEndsInAPlainError)
{
#ifdef JSON_TESTS_ASAN
    GTEST_SKIP() << "the address sanitizer needs more address space than the limit allows";
#else
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Far larger than the memory allowed, yet read piece by piece: a sparse file of 2 GiB
    // (no disk space used), "[\"" and zero bytes, whose text ends at its first zero byte
    // inside an unclosed string.
    std::string huge = write("huge.json", "[\"");
    std::filesystem::resize_file(std::filesystem::path(std::u8string(huge.begin(), huge.end())),
                                 std::uintmax_t{2} << 30);
    EXPECT_EXIT(refusedUnderMemoryLimit(huge, 256), testing::ExitedWithCode(0),
                "Error while parsing text");
    // Read in full, but its tree does not fit: 16 MB holding 8 million numbers.
    std::string text = "[";
    for (int i = 0; i < (8 << 20); ++i) text += "1,";
    text += "]";
    std::string wide = write("wide.json", text);
    EXPECT_EXIT(parseMemberUnderMemoryLimit("[" + text + "]", 256), testing::ExitedWithCode(0),
                "out of memory, nesting count 0");
    text = std::string();
    EXPECT_EXIT(loadUnderMemoryLimit(wide, 256), testing::ExitedWithCode(0), "Unable to read file");
#endif
}
#endif

}  // namespace
