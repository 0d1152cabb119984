/*
 * Checks how the known fields of an export's variable object turn into the name, type, address and
 * memaddress members of a tag. The type rules are first tested on plain strings through
 * NormalizeTypeName. Field tests then either run a whole walk over a one-variable export with
 * tagMembers, or build nodes by hand and call MapKnownField with a mapping that lives through many
 * calls. The latter take NormalizeTypeName as their reference, so they show that reusing a mapping
 * changes no result and rely on the string tests for the rules themselves.
 */
#include "convert/tagfields.h"

#include "convert/walk.h"

#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

// One row of the string tests. The name also becomes the suffix of the generated test's name, so
// googletest needs it to be unique and made of ASCII letters, digits or underscores.
struct TextCase
{
    const char* name;  // what the row checks
    const char* input;
    const char* expected;
};

class NormalizeTypeNameTest : public testing::TestWithParam<TextCase>
{
};

TEST_P(NormalizeTypeNameTest, GivesTheTagType)
{
    EXPECT_EQ(NormalizeTypeName(GetParam().input), GetParam().expected);
}

// The rows combine: "UINT8" has its letters lowered after the first, its prefix turned to "UInt"
// and its size widened from 8 to 16. Some literals are split after a \x byte because a hex escape
// takes in all hex digits that follow; written in one piece, the b of "bla" would join \xA1.
INSTANTIATE_TEST_SUITE_P(
    Examples, NormalizeTypeNameTest,
    testing::Values(TextCase{"LowerCaseGetsACapital", "int16", "Int16"},
                    TextCase{"UpperCaseIsLoweredAfterTheFirst", "INT32", "Int32"},
                    TextCase{"UiBecomesUI", "uint16", "UInt16"},
                    TextCase{"UInt8BecomesUInt16", "uint8", "UInt16"},
                    TextCase{"UInt8InCapitalsBecomesUInt16", "UINT8", "UInt16"},
                    TextCase{"Int8BecomesInt16", "int8", "Int16"},
                    TextCase{"OtherTypesKeepTheirLetters", "float", "Float"},
                    TextCase{"UiAlone", "ui", "UI"},
                    TextCase{"SpaceStartsAWord", "unsigned int", "Unsigned Int"},
                    TextCase{"UiWithASuffixKeepsItsSize", "uint16 le", "UInt16 Le"},
                    TextCase{"UnderscoreStartsAWordBeforeADigit", "real_32", "Real_32"},
                    TextCase{"PointAndHyphenStartWords", "x.y-z", "X.Y-Z"},
                    TextCase{"NonAsciiBytesStayAsTheyAre",
                             "t\xC3\xA1"
                             "bla",
                             "T\xC3\xA1"
                             "Bla"},
                    TextCase{"EverySeparatorByteStartsAWord",
                             "a|b\xC2\xB0"
                             "c!d\"e#f$g%h&i/j(k)l=m{n}o[p]q?r'\x73+t*u-v_w.x,y;z:a<b>c d",
                             "A|B\xC2\xB0"
                             "C!D\"E#F$G%H&I/J(K)L=M{N}O[P]Q?R'S+T*U-V_W.X,Y;Z:A<B>C D"},
                    TextCase{"OtherBytesStartNoWord", "a@b\\c^d`e~f\tg1h", "A@b\\c^d`e~f\tg1h"}),
    [](const testing::TestParamInfo<TextCase>& row) { return std::string(row.param.name); });

// An empty text has no first character to raise. A cast without a type makes the walk throw the
// same exception type, as ErrorsLeaveTheWalk checks.
TEST(UpperFirstChar, RefusesAnEmptyText)
{
    EXPECT_THROW(UpperFirstChar(""), std::invalid_argument);
}

// Members of a tag after its "id", as name=value pairs in order.
std::vector<std::string> tagMembers(std::string_view variableObject,
                                    NumberSeparators separators = {})
{
    TJsonNode exportRoot;
    // The object is pasted in as JSON text, so a row can choose the order and the kind of its
    // members, and both matter to the result.
    exportRoot.Parse(std::string("{\"variables\": [") + std::string(variableObject) + "]}");
    TJsonNode device;
    bool h1 = false;
    bool h2 = false;
    WalkExport(exportRoot, device, "", "", h1, h2, separators);
    std::vector<std::string> members;
    // The object must hold at least one known field. Without one the walk makes no tag, and there
    // is no first child to read.
    TJsonNode* tag = device.Force("tags")->Child(0);
    for (std::int32_t i = 1; i < tag->GetCount(); ++i) {
        // GetValue gives the JSON form, so strings keep their quotes and escapes: a name with a
        // tab in it is expected as \\t in the rows.
        members.push_back(tag->Child(i)->GetName() + "=" + tag->Child(i)->GetValue());
    }
    return members;
}

using Members = std::vector<std::string>;

// A tag's members come in the order of the object's fields. The data type and the converters write
// the same "type" member, so the later field wins: uint8 followed by a cast to int16 gives Int16,
// but the cast followed by uint8 gives UInt16.
TEST(TagFields, VariableObjectsGiveTheirTags)
{
    struct Row
    {
        const char* object;
        Members members;
    };
    // The name is what follows the first '#', or the whole text if there is none: "a#b#c" gives
    // "b#c". The address goes up by one, so "99" gives "100" and "-1" gives "0". Register types
    // must match exactly; "COIL" and " coil" add no memaddress. A number as variable or dataType
    // gives an empty text. A cast in second place, after "scale(0.1)", leaves the type as it was.
    const Row rows[] = {
        {R"~({"variable": "PLC1#Temp", "dataType": "float", "modbusAddress": "99",
             "modbusRegType": "holding_register"})~",
         {"name=\"Temp\"", "type=\"Float\"", "address=\"100\"", "memaddress=\"400000\""}},
        {R"~({"modbusRegType": "coil", "variable": "Pump", "modbusAddress": "0", "dataType": "bool"})~",
         {"memaddress=\"000000\"", "name=\"Pump\"", "address=\"1\"", "type=\"Bool\""}},
        {R"~({"variable": "Level", "dataType": "uint8", "valueConverters": ["cast(value,int16)"]})~",
         {"name=\"Level\"", "type=\"Int16\""}},
        {R"~({"valueConverters": ["cast(value,int16)"], "dataType": "uint8"})~",
         {"type=\"UInt16\""}},
        {R"~({"valueConverters": ["scale(0.1)", "cast(v,float)"], "dataType": "int8"})~",
         {"type=\"Int16\""}},
        {R"~({"variable": "a#b#c", "modbusRegType": "input_register"})~", {"name=\"b#c\""}},
        {R"~({"variable": "Tank#", "modbusRegType": "discrete_imput"})~",
         {"name=\"\"", "memaddress=\"100000\""}},
        {R"~({"dataType": 16, "modbusRegType": "imput_register"})~",
         {"type=\"\"", "memaddress=\"300000\""}},
        {R"~({"variable": 7})~", {"name=\"\""}},
        {R"~({"valueConverters": "cast(x,int16)"})~", {}},
        // An empty list has no cast: the data type stands.
        {R"~({"dataType": "int8", "valueConverters": []})~", {"type=\"Int16\""}},
        {R"~({"variable": "  Mixed Case #x "})~", {"name=\"x \""}},
        {R"~({"variable": "No hash  ", "modbusRegType": "COIL"})~", {"name=\"No hash  \""}},
        {R"~({"modbusAddress": "-1", "modbusRegType": " coil"})~", {"address=\"0\""}},
        {R"~({"modbusAddress": " 40001 "})~", {"address=\"40002\""}},
        {R"~({"variable": "Caf\u00e9\t1"})~", {"name=\"Caf\xC3\xA9\\t1\""}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.object);
        EXPECT_EQ(tagMembers(row.object), row.members);
    }
}

// The type runs from behind the first comma up to, but not including, the last character, whatever
// that is. So "cast(a,b,int32)" gives "b,int32", and a missing bracket costs a digit:
// "cast(x,int16" gives "Int1". With no comma the text is taken from its start. The "cast" prefix
// is case-sensitive.
TEST(TagFields, TheCastTakesWhatFollowsTheFirstComma)
{
    struct Row
    {
        const char* entry;
        const char* type;  // nullptr: no "type" member
    };
    const Row rows[] = {
        {"cast(value,int8)", "Int16"},  {"cast(x,uint16)", "UInt16"},
        {"cast(x,float32)", "Float32"}, {"cast(a,b,int32)", "B,Int32"},
        {"cast(int16)", "Cast(Int16"},  {"cast(x,int16", "Int1"},
        {"CAST(x,int16)", nullptr},     {"scale(0.1)", nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.entry);
        Members members =
            tagMembers(std::string(R"~({"valueConverters": [")~") + row.entry + "\"]}");
        // A converter that is no cast still makes a tag, but one with nothing after its id.
        if (row.type == nullptr) {
            EXPECT_TRUE(members.empty());
        } else {
            EXPECT_EQ(members, Members{std::string("type=\"") + row.type + "\""});
        }
    }
}

TEST(TagFields, ErrorsLeaveTheWalk)
{
    EXPECT_THROW(tagMembers(R"~({"variable": "Y", "valueConverters": ["cast(v,)"]})~"),
                 std::invalid_argument);
    // Dropping the last character of "x" leaves an empty type, so this fails just like the cast
    // with nothing between comma and bracket.
    EXPECT_THROW(tagMembers(R"~({"variable": "Y", "valueConverters": ["cast(v,x"]})~"),
                 std::invalid_argument);
    // Caught by hand because the message matters: it shows that a JSON number reaches the
    // conversion as an empty text, not as 40001.
    try {
        tagMembers(R"~({"variable": "X", "modbusAddress": 40001})~");
        FAIL() << "a number address must not be read";
    } catch (const ConvertError& e) {
        EXPECT_STREQ(e.what(), "\"\" is an invalid float");
    }
    EXPECT_THROW(tagMembers(R"~({"modbusAddress": "1,000"})~"), ConvertError);
}

// The first separator is the decimal one, for reading and for writing: with a comma, "2,5" plus
// one is written "3,5". A point is then refused, even in "40001.0".
TEST(TagFields, AddressFollowsTheRegionalSeparators)
{
    const NumberSeparators comma{',', '.'};
    EXPECT_EQ(tagMembers(R"~({"modbusAddress": "40001"})~", comma), Members{"address=\"40002\""});
    EXPECT_EQ(tagMembers(R"~({"modbusAddress": "2,5"})~", comma), Members{"address=\"3,5\""});
    EXPECT_THROW(tagMembers(R"~({"modbusAddress": "40001.0"})~", comma), ConvertError);
}

}  // namespace

// One walk maps every field with one TagMapping, which remembers the last type texts it
// normalised; each type must still come out as NormalizeTypeName gives it.
TEST(TagFields, OneMappingForManyTypesGivesEachItsNormalName)
{
    // Texts that differ only in their length or their last bytes, too.
    const std::vector<std::string> types = {"int8",
                                            "uint8",
                                            "float",
                                            "INT32",
                                            "ui",
                                            "x.y-z",
                                            "bool",
                                            "real_32",
                                            "uint16 le",
                                            "UINT8",
                                            "int16",
                                            "tipo",
                                            "a",
                                            "Uint64",
                                            "abcdefg",
                                            std::string("abcdefg\x07", 8),
                                            std::string("ab\0", 3),
                                            "ab",
                                            "abcd",
                                            "abcde",
                                            "abcdefgh",
                                            "abcdefghi",
                                            "abcdefgI"};
    TJsonNode exportRoot;
    TJsonNode device;
    TagMapping mapping(NumberSeparators{});
    // From the second round on, the mapping meets each text again after all the others. The list
    // holds pairs made to collide in a careless key: "ab" against "ab" with a zero byte, and
    // "abcdefg" against the same letters plus byte 7, which equals their length. Those two texts
    // are built with an explicit length to keep the last byte.
    for (int round = 0; round < 3; ++round) {
        for (std::size_t i = 0; i < types.size(); ++i) {
            SCOPED_TRACE(types[i]);
            TJsonNode* variable = exportRoot.Force("v" + std::to_string(i));
            variable->Force("dataType")->SetAsString(types[i]);
            // Add takes the value as JSON text with its quotes, so the type must be encoded first;
            // some of the texts hold control bytes. Each round adds the same entry for this
            // variable, so its first entry never changes.
            variable->Force("valueConverters")
                ->GetAsArray()
                ->Add(nkString, "", JsonStringEncode("cast(v," + types[i] + ")"));
            TJsonNode* tag = device.Force("t" + std::to_string(i));
            MapKnownField(KnownField::dataType, *variable->Child("dataType"), *tag, mapping);
            EXPECT_EQ(tag->Child("type")->GetAsString(), NormalizeTypeName(types[i]));
            // Overwrites the type that dataType has just written. Otherwise the next check would
            // pass even if the cast wrote nothing.
            tag->Force("type")->SetAsString("reset");
            MapKnownField(KnownField::valueConverters, *variable->Child("valueConverters"), *tag,
                          mapping);
            EXPECT_EQ(tag->Child("type")->GetAsString(), NormalizeTypeName(types[i]));
        }
    }
    // An empty cast type still fails after the mapping has seen others.
    TJsonNode* bad = exportRoot.Force("bad/valueConverters")->GetAsArray();
    bad->Add(nkString, "", "\"cast(v,)\"");
    EXPECT_THROW(MapKnownField(KnownField::valueConverters, *bad, *device.Force("t"), mapping),
                 std::invalid_argument);
}

// Type texts that differ in one byte only, at any place, for texts of every length that
// the mapping compares apart (as keys up to 8 bytes, by words up to 16, whole beyond):
// each gets its own normal name from one mapping that has just met the other.
TEST(TagFields, TypeTextsThatDifferInOneByteKeepTheirOwnNames)
{
    TJsonNode exportRoot;
    TJsonNode device;
    TagMapping mapping(NumberSeparators{});
    int count = 0;
    // Runs past 16 so that all three ways of comparing are covered, with the lengths 8, 9, 16 and
    // 17 on both sides of each limit.
    for (std::size_t size = 1; size <= 40; ++size) {
        const std::string plain(size, 'x');
        for (std::size_t at = 0; at < size; ++at) {
            std::string other = plain;
            other[at] = 'y';
            // The plain text comes last again, so it is also looked up right after its near twin.
            // For size 3 and place 1 the order is xxx, xyx, xxx.
            for (const std::string& type : {plain, other, plain}) {
                SCOPED_TRACE(type);
                // A fresh number for each call gives new nodes, so no tag can still hold a type
                // from an earlier call.
                const std::string n = std::to_string(count++);
                TJsonNode* field = exportRoot.Force("v" + n + "/dataType");
                field->SetAsString(type);
                TJsonNode* tag = device.Force("t" + n);
                MapKnownField(KnownField::dataType, *field, *tag, mapping);
                ASSERT_EQ(tag->Child("type")->GetAsString(), NormalizeTypeName(type));
            }
        }
    }
}

// The names that must fail are near misses: another case, a changed last letter, one letter too
// few, and "variables", which is one letter longer than a known field.
TEST(TagFields, KnownFieldOfNamesExactlyTheFiveFields)
{
    const std::vector<std::pair<std::string, KnownField>> rows = {
        {"variable", KnownField::variable},
        {"dataType", KnownField::dataType},
        {"modbusAddress", KnownField::modbusAddress},
        {"modbusRegType", KnownField::modbusRegType},
        {"valueConverters", KnownField::valueConverters},
        {"Variable", KnownField::none},
        {"datatype", KnownField::none},
        {"modbusAddresS", KnownField::none},
        {"valueConverter", KnownField::none},
        {"variables", KnownField::none},
        {"", KnownField::none},
        {"description", KnownField::none},
    };
    for (const auto& [name, known] : rows) {
        SCOPED_TRACE(name);
        EXPECT_EQ(KnownFieldOf(name), known);
        // IsKnownField must agree with KnownFieldOf for every row, so a change to one has to be
        // made in both.
        EXPECT_EQ(IsKnownField(name), known != KnownField::none);
    }
}
