#include "json/jsontree.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

TEST(JsonWriter, WorkedExampleLayout)
{
    TJsonNode root;
    root.Force("id")->SetAsString("a1");
    root.Force("label")->SetAsString("A \"B\"\tC");
    root.Force("limits/low")->GetAsNull();
    root.Force("limits/high")->SetAsNumber(2.5);
    root.Force("active")->SetAsBoolean(true);
    TJsonNode* list = root.Force("list")->GetAsArray();
    list->Add(nkNumber, "", "1");
    list->Add(nkString, "", "\"x\"");
    list->Add("");
    root.Force("spare");
    EXPECT_EQ(root.GetValue(),
              "{\n\t\"id\": \"a1\",\n\t\"label\": \"A \\\"B\\\"\\tC\",\n\t\"limits\": {\n"
              "\t\t\"low\": null,\n\t\t\"high\": 2.5\n\t},\n\t\"active\": true,\n"
              "\t\"list\": [\n\t\t1,\n\t\t\"x\",\n\t\t{ }\n\t],\n\t\"spare\": { }\n}");
}

TEST(JsonWriter, EmptyRoots)
{
    TJsonNode root;
    EXPECT_EQ(root.GetValue(), "{ }");
    EXPECT_EQ(root.ToString(), "{ }");
    root.GetAsArray();
    EXPECT_EQ(root.GetValue(), "[ ]");
    EXPECT_EQ(root.ToString(), "[ ]");
}

TEST(JsonWriter, MemberHoldingAnEmptyArray)
{
    TJsonNode root;
    root.Force("e")->GetAsArray();
    EXPECT_EQ(root.GetValue(), "{\n\t\"e\": [ ]\n}");
}

TEST(JsonWriter, TabsAppearOnlyAsIndentation)
{
    TJsonNode root;
    root.Force("a/b")->SetAsString("x\ty\tz");
    root.Force("a/c")->GetAsArray()->Add(nkString, "", JsonStringEncode("\t"));
    const std::string text = root.GetValue();
    EXPECT_NE(text.find(R"("x\ty\tz")"), std::string::npos);
    std::size_t lineStart = 0;
    while (lineStart <= text.size()) {
        std::size_t lineEnd = std::min(text.find('\n', lineStart), text.size());
        std::string_view line(text.data() + lineStart, lineEnd - lineStart);
        std::size_t indent = line.find_first_not_of('\t');
        EXPECT_EQ(line.find('\t', indent == std::string_view::npos ? line.size() : indent),
                  std::string_view::npos)
            << line;
        ASSERT_FALSE(line.empty());
        EXPECT_NE(line.back(), ' ') << "no blank at a line's end";
        lineStart = lineEnd + 1;
    }
    EXPECT_EQ(text.find('\r'), std::string::npos);
}

TEST(JsonWriter, MemberNamesAreEncoded)
{
    TJsonNode root;
    root.Add(nkNull, "say \"hi\"\\\n\x01", "null");
    root.Add(nkNull, std::string("nul\0byte", 8), "null");
    EXPECT_EQ(root.GetValue(),
              "{\n\t\"say \\\"hi\\\"\\\\\\n\\u0001\": null,\n\t\"nul\\u0000byte\": null\n}");
}

// Names and values of every length up to past 32 bytes, plain and with a byte to escape,
// at depths on both sides of 8; every name twice, the second time with its written form
// known.
TEST(JsonWriter, NamesAndValuesOfEveryLength)
{
    std::vector<std::pair<std::string, std::string>> members;
    for (std::size_t size = 0; size <= 40; ++size) {
        std::string plain(size, 'a');
        for (std::size_t i = 0; i < size; ++i) plain[i] = static_cast<char>('a' + i % 26);
        std::string escaped = plain;
        if (size > 0) escaped[size / 2] = size % 2 == 0 ? '"' : '\n';
        members.emplace_back(plain, escaped);
        if (size > 0) members.emplace_back(escaped, plain);
    }
    auto fill = [&](TJsonNode& object, std::size_t depth, std::string& expected) {
        for (const auto& [name, value] : members) {
            object.Add(name, nkArray)->Add(nkString, "", JsonStringEncode(value));
            object.Add(nkString, name + "/", JsonStringEncode(value));
            const std::string tabs(depth, '\t');
            expected += tabs + JsonStringEncode(name) + ": [\n" + tabs + "\t" +
                        JsonStringEncode(value) + "\n" + tabs + "],\n";
            expected +=
                tabs + JsonStringEncode(name + "/") + ": " + JsonStringEncode(value) + ",\n";
        }
    };
    TJsonNode root;
    std::string expected = "{\n";
    fill(root, 1, expected);
    TJsonNode* deep = &root;
    for (std::size_t depth = 1; depth <= 9; ++depth) {
        deep = deep->Add("d");
        expected += std::string(depth, '\t') + "\"d\": {\n";
    }
    fill(*deep, 10, expected);
    expected.erase(expected.size() - 2);  // the last ",\n"
    for (std::size_t depth = 9; depth >= 1; --depth) {
        expected += "\n" + std::string(depth, '\t') + "}";
    }
    expected += "\n}";
    EXPECT_EQ(root.GetValue(), expected);

    // Read back as two objects of a list, whose members share their stored names: the
    // second object's names are written from their forms.
    TJsonNode list;
    list.Parse("[" + expected + ", " + expected + "]");
    std::string indented = "\t" + expected;
    for (std::size_t at = 0; (at = indented.find('\n', at)) != std::string::npos; at += 2) {
        indented.insert(at + 1, 1, '\t');
    }
    EXPECT_EQ(list.GetValue(), "[\n" + indented + ",\n" + indented + "\n]");
}

TEST(JsonWriter, ValueTextAndStringOfMembers)
{
    TJsonNode root;
    TJsonNode* scalar = root.Force("n");
    scalar->SetAsNumber(-0.5);
    EXPECT_EQ(scalar->GetValue(), "-0.5");
    EXPECT_EQ(scalar->ToString(), "\"n\": -0.5");

    TJsonNode* container = root.Force("o/p")->Parent();
    EXPECT_EQ(container->GetValue(), "\"o\": {\n\t\"p\": { }\n}");
    EXPECT_EQ(container->ToString(), container->GetValue());

    TJsonNode* array = root.Force("a")->GetAsArray();
    TJsonNode* element = array->Add(nkBool, "", "true");
    EXPECT_EQ(element->ToString(), "true");
    EXPECT_EQ(array->Add("")->ToString(), "{ }");
}

TEST(JsonWriter, FormatStartsEveryLineWithTheIndent)
{
    TJsonNode root;
    root.Force("a/b")->SetAsBoolean(false);
    root.Force("c")->GetAsArray();
    EXPECT_EQ(root.Format(">>"),
              ">>{\n>>\t\"a\": {\n>>\t\t\"b\": false\n>>\t},\n>>\t\"c\": [ ]\n>>}");
    std::string out = "head:";
    root.AppendFormat(out, ">>");
    EXPECT_EQ(out, "head:" + root.Format(">>"));
}

TEST(JsonWriter, ReadTextIsWrittenBackAsRead)
{
    const std::string text =
        "{\n\t\"s\": \"\\u00e9\\x\\/\",\n\t\"n\": [\n\t\t007,\n\t\t-1.5E+3\n\t],\n"
        "\t\"e\": { },\n\t\"t\": true,\n\t\"z\": null\n}";
    TJsonNode root;
    root.Parse(text);
    EXPECT_EQ(root.GetValue(), text);
    TJsonNode again;
    again.Parse(root.GetValue());
    EXPECT_EQ(again.GetValue(), text);
}

namespace {

// The layout written out plainly, node by node, to check the writer against.
std::string layoutOf(TJsonNode& node, const std::string& indent, bool named)
{
    std::string text = indent;
    if (named) text += JsonStringEncode(node.GetName()) + ": ";
    if (node.Kind() != nkObject && node.Kind() != nkArray) return text + node.GetValue();
    const bool object = node.Kind() == nkObject;
    text += object ? "{" : "[";
    if (node.GetCount() == 0) return text + (object ? " }" : " ]");
    text += "\n";
    for (int i = 0; i < node.GetCount(); ++i) {
        if (i > 0) text += ",\n";
        text += layoutOf(*node.Child(i), indent + "\t", object);
    }
    return text + "\n" + indent + (object ? "}" : "]");
}

class PieceRecorder final : public JsonTextSink
{
public:
    void Write(std::string_view piece) override { pieces.emplace_back(piece); }
    std::vector<std::string> pieces;
};

}  // namespace

// The writer puts a scalar down its quick way (no indent, at most 8 deep, the name's
// written form at hand) or its plain way; both give the layout. Members with an empty name,
// first and later among their siblings, and scalars of every kind 1 to 12 levels deep.
TEST(JsonWriter, TheQuickWayWritesScalarsAsThePlainWayDoes)
{
    const std::pair<TJsonNodeKind, const char*> scalars[] = {
        {nkString, "\"e\""}, {nkNumber, "-1.5"}, {nkNull, "null"}, {nkBool, "true"}};
    TJsonNode root;
    TJsonNode* level = &root;
    for (std::size_t depth = 1; depth <= 12; ++depth) {
        const auto& [kind, value] = scalars[depth % 4];
        if (depth % 2 == 1) level->Add(kind, "", value);
        level->Add(nkNumber, "n", std::to_string(depth));
        if (depth % 2 == 0) level->Add(kind, "", value);
        TJsonNode* list = level->Add("l", nkArray);
        list->Add(kind, "", value);
        list->Add(nkString, "", "\"s\"");
        level = level->Add("d");
    }
    level->Add(nkString, "", "\"last\"");
    EXPECT_EQ(root.GetValue(), layoutOf(root, "", false));
    // With an indent every node goes the plain way.
    EXPECT_EQ(root.Format(">>"), layoutOf(root, ">>", false));
    // A tree read from text, whose names are stored once and written from their forms.
    TJsonNode read;
    read.Parse("[" + root.GetValue() + "," + root.GetValue() + "]");
    EXPECT_EQ(read.GetValue(), layoutOf(read, "", false));
}

TEST(JsonWriter, LargeTextsAreHandedOnInPieces)
{
    TJsonNode root;
    // Far more text than one piece holds, with names that repeat from object to object,
    // some of them escaped.
    for (int i = 0; i < 3000; ++i) {
        TJsonNode* tag = root.Force("tags/t_" + std::to_string(i));
        tag->Force("id")->SetAsString("t_" + std::to_string(i));
        tag->Force("say \"hi\"\t")->SetAsNumber(i);
        tag->Force("name")->SetAsString(i % 7 == 0 ? "with\nbreak" : "plain");
    }
    // Texts larger than a piece: a value, a plain name, and a name whose escapes make it so.
    root.Force("long value")->SetAsString(std::string(200000, 'v'));
    root.Add(nkNull, std::string(70000, 'n'), "null");
    root.Add(nkNull, std::string(12000, '\x01'), "null");
    // Deeper than the indentation written at once.
    std::string deep;
    for (int i = 0; i < 12; ++i) deep += (i > 0 ? "/d" : "d") + std::to_string(i);
    root.Force(deep)->SetAsBoolean(true);
    root.Force("list")->GetAsArray()->Add(nkNumber, "", "1");

    for (const std::string indent : {"", ">>"}) {
        SCOPED_TRACE(indent);
        const std::string expected = layoutOf(root, indent, false);
        PieceRecorder recorder;
        root.WriteFormat(recorder, indent);
        std::string joined;
        for (const std::string& piece : recorder.pieces) {
            EXPECT_FALSE(piece.empty());
            joined += piece;
        }
        EXPECT_EQ(joined, expected);
        // No piece is longer than 64 KiB but the large texts, so there are at least this many.
        EXPECT_GE(recorder.pieces.size(), expected.size() / (64u << 10));
        // Only a text larger than a piece comes as a piece of its own size.
        std::vector<std::string> large;
        for (const std::string& piece : recorder.pieces) {
            if (piece.size() > (64u << 10)) large.push_back(piece);
        }
        EXPECT_EQ(large, (std::vector<std::string>{
                             JsonStringEncode(std::string(200000, 'v')),
                             JsonStringEncode(std::string(70000, 'n')) + ": ",
                             JsonStringEncode(std::string(12000, '\x01')) + ": ",
                         }));
        EXPECT_EQ(root.Format(indent), expected);
    }
}
