/*
 * Checks WalkExport from the export text to the finished device record: the layout and order of
 * the record, the ids, the defaults, and what is left after an error. The walk goes through the
 * export's members in order and starts the record only when a variable object shows a known field,
 * so the position of a member can decide whether it counts. The tests either parse the whole
 * export through the walk helper or parse it with KeepForWalk, which drops unneeded members while
 * loading. The last tests use long lists, to cover the release of walked variables and the lookup
 * of tags by key.
 */
#include "convert/walk.h"

#include <gtest/gtest.h>
#include <regex>

#include "support/testdata.h"

namespace {

// What a walk hands back: the record and two flags, which turn true once a known field has been
// met. The caller owns it, so after an exception it still shows how far the walk got. Each walk
// needs a fresh one, as the checks count on an empty device and on flags that start false.
struct Walked
{
    TJsonNode device;
    bool haydatos1 = false;
    bool haydatos2 = false;
};

// The export lives only inside this call, so the checks read the record after its source is gone.
// The text is parsed anew each time because a walk uses up the variables it has read.
void walk(Walked& w, std::string_view exportText, const std::string& ip = "10.0.0.5",
          const std::string& name = "Boiler")
{
    TJsonNode exportRoot;
    exportRoot.Parse(exportText);
    WalkExport(exportRoot, w.device, ip, name, w.haydatos1, w.haydatos2, NumberSeparators{});
}

std::vector<std::string> memberNames(TJsonNode* node)
{
    std::vector<std::string> names;
    for (std::int32_t i = 0; i < node->GetCount(); ++i) names.push_back(node->Child(i)->GetName());
    return names;
}

}  // namespace

TEST(WalkExport, BuildsTheDeviceRecordInItsOrder)
{
    Walked w;
    // Export members in an unusual order: the record's order must not follow them.
    walk(w, R"~({"other": 1, "modbusSlave": "5", "variables": [
        {"dataType": "float", "variable": "PLC1#Temp", "modbusAddress": "99",
         "modbusRegType": "holding_register"},
        {"variable": "Pump", "dataType": "uint8", "modbusAddress": "0", "modbusRegType": "coil",
         "valueConverters": ["cast(value,int16)"]}]})~");
    ASSERT_TRUE(w.haydatos1);
    ASSERT_TRUE(w.haydatos2);
    // The slave number and the variables come from the export, but the record has its fixed order,
    // with the tags last.
    EXPECT_EQ(memberNames(&w.device), (std::vector<std::string>{"id", "property", "enabled", "name",
                                                                "type", "polling", "tags"}));
    EXPECT_EQ(memberNames(w.device.Child("property")),
              (std::vector<std::string>{"address", "port", "slot", "rack", "slaveid", "baudrate",
                                        "databits", "stopbits", "parity"}));

    std::string text = w.device.GetValue();
    // Mask the random ids so that the whole layout can be compared.
    text = testdata::MaskIds(text);
    // Inside a tag the order does follow the variable object: the first has its type before its
    // name because dataType came first. In the second, the cast replaces UInt16 with Int16 in
    // place, so the type stays ahead of the address although the converters came last. The slaveid
    // is "5" because modbusSlave stands before the variables.
    EXPECT_EQ(text,
              "{\n"
              "\t\"id\": \"d_1\",\n"
              "\t\"property\": {\n"
              "\t\t\"address\": \"10.0.0.5\",\n"
              "\t\t\"port\": null,\n"
              "\t\t\"slot\": null,\n"
              "\t\t\"rack\": null,\n"
              "\t\t\"slaveid\": \"5\",\n"
              "\t\t\"baudrate\": 9600,\n"
              "\t\t\"databits\": 8,\n"
              "\t\t\"stopbits\": 1,\n"
              "\t\t\"parity\": \"None\"\n"
              "\t},\n"
              "\t\"enabled\": true,\n"
              "\t\"name\": \"Boiler\",\n"
              "\t\"type\": \"ModbusTCP\",\n"
              "\t\"polling\": 1000,\n"
              "\t\"tags\": {\n"
              "\t\t\"t_1\": {\n"
              "\t\t\t\"id\": \"t_1\",\n"
              "\t\t\t\"type\": \"Float\",\n"
              "\t\t\t\"name\": \"Temp\",\n"
              "\t\t\t\"address\": \"100\",\n"
              "\t\t\t\"memaddress\": \"400000\"\n"
              "\t\t},\n"
              "\t\t\"t_2\": {\n"
              "\t\t\t\"id\": \"t_2\",\n"
              "\t\t\t\"name\": \"Pump\",\n"
              "\t\t\t\"type\": \"Int16\",\n"
              "\t\t\t\"address\": \"1\",\n"
              "\t\t\t\"memaddress\": \"000000\"\n"
              "\t\t}\n"
              "\t}\n"
              "}");
}

TEST(WalkExport, IdsAreShortIdsAndTagKeysEqualTheirIds)
{
    Walked w;
    walk(w, R"~({"variables": [{"variable": "a"}, {"nothing": 1}, {"variable": "b"},
                              {"valueConverters": "cast(x,int16)"}]})~");
    // Data1, Data2 and Data3 of a random GUID: Data3 starts with its version, 4.
    const std::regex shortId("[0-9a-f]{8}-[0-9a-f]{4}4[0-9a-f]{3}");
    // The prefix "d_" or "t_" is checked on its own and then cut off with substr(2), as the
    // pattern covers the id alone.
    const std::string deviceId = w.device.Child("id")->GetAsString();
    ASSERT_TRUE(deviceId.starts_with("d_")) << deviceId;
    EXPECT_TRUE(std::regex_match(deviceId.substr(2), shortId)) << deviceId;
    TJsonNode* tags = w.device.Child("tags");
    ASSERT_EQ(tags->GetCount(), 3);  // the object without a known field makes no tag
    std::vector<std::string> names;
    for (std::int32_t i = 0; i < tags->GetCount(); ++i) {
        TJsonNode* tag = tags->Child(i);
        ASSERT_TRUE(tag->GetName().starts_with("t_")) << tag->GetName();
        EXPECT_TRUE(std::regex_match(tag->GetName().substr(2), shortId)) << tag->GetName();
        EXPECT_EQ(tag->Child("id")->GetAsString(), tag->GetName());
        // The third tag has no name, since its object held just a converter string, so its id is
        // read instead.
        names.push_back(tag->Child(i < 2 ? "name" : "id")->GetAsString());
    }
    EXPECT_EQ(names[0], "a");
    EXPECT_EQ(names[1], "b");
    // A "valueConverters" string is a known field that adds nothing but the id.
    EXPECT_EQ(tags->Child(2)->GetCount(), 1);
    EXPECT_NE(tags->Child(0)->GetName(), tags->Child(1)->GetName());
}

// The slave number is taken when the record is started, at the first known field. A modbusSlave
// after the variables comes too late, and a number or an empty string does not count either; in
// each case the slaveid is "1".
TEST(WalkExport, SlaveIdCountsOnlyAsAStringBeforeTheVariables)
{
    struct Row
    {
        const char* name;
        const char* exportText;
        const char* slaveid;
    };
    const Row rows[] = {
        {"before", R"~({"modbusSlave": "7", "variables": [{"variable": "x"}]})~", "7"},
        {"after", R"~({"variables": [{"variable": "x"}], "modbusSlave": "7"})~", "1"},
        {"number", R"~({"modbusSlave": 7, "variables": [{"variable": "x"}]})~", "1"},
        {"empty", R"~({"modbusSlave": "", "variables": [{"variable": "x"}]})~", "1"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Walked w;
        walk(w, row.exportText);
        // Force makes a missing node instead of returning none, so a missing slaveid shows up as a
        // failed comparison and not as a crash.
        EXPECT_EQ(w.device.Force("property/slaveid")->GetAsString(), row.slaveid);
    }
}

// The root must be an object and "variables" an array of objects, and names are case-sensitive.
// Entries of other kinds are passed over without an error.
TEST(WalkExport, ExportsWithoutKnownFieldsYieldNothing)
{
    const char* texts[] = {
        R"~([{"variable": "x"}])~",
        R"~({"modbusSlave": "3"})~",
        R"~({"variables": {"variable": "x"}})~",
        R"~({"variables": []})~",
        R"~({"variables": [1, "two", {}, null, []]})~",
        R"~({"variables": [{"Variable": "x", "DATATYPE": "int16"}]})~",
        R"~({"Variables": [{"variable": "x"}]})~",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        Walked w;
        walk(w, text);
        EXPECT_FALSE(w.haydatos1);
        EXPECT_FALSE(w.haydatos2);
        // Not even the id or the fixed settings are written, so an empty device tells the caller
        // that there was nothing to convert.
        EXPECT_EQ(w.device.GetCount(), 0);
    }
}

// An empty name is replaced by a fixed default, while an empty address stays an empty string and
// does not become null.
TEST(WalkExport, EmptyNameAndAddressTexts)
{
    Walked w;
    walk(w, R"~({"variables": [{"variable": "x"}]})~", "", "");
    EXPECT_EQ(w.device.Force("name")->GetAsString(), "TERVOX");
    EXPECT_EQ(w.device.Force("property/address")->GetValue(), "\"\"");
}

// There is no rollback. The first tag is complete, the second stops at the field that failed, and
// the third is never begun. A caller that catches the error must not take the true flags as a sign
// of a whole record.
TEST(WalkExport, AnErrorLeavesTheRecordAsFarAsItGot)
{
    Walked w;
    EXPECT_THROW(walk(w, R"~({"variables": [
        {"variable": "A", "modbusAddress": "1"},
        {"variable": "B", "modbusAddress": "x12", "dataType": "int16"},
        {"variable": "C"}]})~"),
                 ConvertError);
    EXPECT_TRUE(w.haydatos1);
    EXPECT_TRUE(w.haydatos2);
    TJsonNode* tags = w.device.Child("tags");
    ASSERT_EQ(tags->GetCount(), 2);
    EXPECT_EQ(tags->Child(0)->Child("address")->GetAsString(), "2");
    TJsonNode* failed = tags->Child(1);
    EXPECT_EQ(memberNames(failed), (std::vector<std::string>{"id", "name", "address"}));
    // The address member is created before its text is converted, so the failed "x12" leaves a
    // node without a value, which still has the kind of a new node, an object.
    EXPECT_EQ(failed->Child("address")->Kind(), nkObject);
}

TEST(WalkExport, LoadsOnlyWhatItReads)
{
    // Left out: the members of variable objects other than the known fields. Kept: the
    // whole rest, so that the root and the variables keep their counts where it matters.
    TJsonNode exportRoot;
    exportRoot.Parse(R"~({"modbusSlave": "3", "note": {"unit": 1}, "variables": [
        {"unit": "m", "variable": "a", "comment": "", "valueConverters": ["cast(v,int16)", 2]},
        {"description": {"variable": "x"}}, [{"unit": 1}], 5],
        "other": [{"unit": 2}]})~",
                     KeepForWalk);
    // An object left with no members stays as an empty one, so the entries keep their places. A
    // "variable" nested inside "description" goes with its parent. The filter applies to objects
    // directly in "variables": "unit" survives in the inner array and under "other". The value of
    // a known field is kept whole, here with the number 2 in the converters.
    EXPECT_EQ(exportRoot.GetValue(),
              "{\n\t\"modbusSlave\": \"3\",\n\t\"note\": {\n\t\t\"unit\": 1\n\t},\n"
              "\t\"variables\": [\n\t\t{\n\t\t\t\"variable\": \"a\",\n"
              "\t\t\t\"valueConverters\": [\n\t\t\t\t\"cast(v,int16)\",\n\t\t\t\t2\n\t\t\t]\n"
              "\t\t},\n\t\t{ },\n\t\t[\n\t\t\t{\n\t\t\t\t\"unit\": 1\n\t\t\t}\n\t\t],\n\t\t5\n"
              "\t],\n\t\"other\": [\n\t\t{\n\t\t\t\"unit\": 2\n\t\t}\n\t]\n}");
}

TEST(WalkExport, ObjectsWhoseMembersChangePlaces)
{
    // Read as the run reads it: the objects share their members' stored names, while the
    // names at each place change from object to object.
    TJsonNode exportRoot;
    exportRoot.Parse(R"~({"variables": [
        {"variable": "a", "dataType": "int8", "note": 1},
        {"dataType": "float", "variable": "b", "note": 2},
        {"note": 3, "variable": "c", "modbusRegType": "coil"},
        {"variable": "d", "note": 4, "dataType": "bool"},
        {"variable": "e", "dataType": "int8", "note": 5}]})~",
                     KeepForWalk);
    Walked w;
    WalkExport(exportRoot, w.device, "", "", w.haydatos1, w.haydatos2, NumberSeparators{});
    std::vector<std::string> tags;
    TJsonNode* list = w.device.Child("tags");
    for (std::int32_t i = 0; i < list->GetCount(); ++i) {
        std::string members;
        TJsonNode* tag = list->Child(i);
        // Starts at 1 to pass over the random id.
        for (std::int32_t k = 1; k < tag->GetCount(); ++k) {
            members += tag->Child(k)->GetName() + "=" + tag->Child(k)->GetAsString() + " ";
        }
        tags.push_back(members);
    }
    // Each tag follows the order of its own object, not that of the one before: the second gives
    // type before name, and the fifth has the layout of the first again. "note" never shows up.
    EXPECT_EQ(tags, (std::vector<std::string>{"name=a type=Int16 ", "type=Float name=b ",
                                              "name=c memaddress=000000 ", "name=d type=Bool ",
                                              "name=e type=Int16 "}));
}

TEST(WalkExport, ForgetsTheVariablesItHasWalked)
{
    // More variables than the walk reads between two givings back, and not a multiple of
    // that stretch: every one is mapped, and none of them is left once the walk ends.
    constexpr int kVariables = 2500;
    std::string text = R"({"variables": [)";
    for (int i = 0; i < kVariables; ++i) {
        if (i > 0) text += ',';
        // Builds objects such as {"variable": "v7", "modbusAddress": "7", "unit": "m"}. The number
        // in the name and address ties each tag to its place in the list, so a skipped, doubled or
        // swapped variable is noticed.
        text += R"({"variable": "v)" + std::to_string(i) + R"(", "modbusAddress": ")" +
                std::to_string(i) + R"(", "unit": "m"})";
    }
    text += R"(], "modbusSlave": "4"})";
    TJsonNode exportRoot;
    exportRoot.Parse(text, KeepForWalk);
    Walked w;
    WalkExport(exportRoot, w.device, "", "", w.haydatos1, w.haydatos2, NumberSeparators{});

    TJsonNode* tags = w.device.Child("tags");
    ASSERT_EQ(tags->GetCount(), kVariables);
    for (int i = 0; i < kVariables; ++i) {
        ASSERT_EQ(tags->Child(i)->Child("name")->GetAsString(), "v" + std::to_string(i));
        // The address is one up from the text, so the tags run from "1" to "2500".
        ASSERT_EQ(tags->Child(i)->Child("address")->GetAsString(), std::to_string(i + 1));
    }
    TJsonNode* variables = exportRoot.Child("variables");
    ASSERT_EQ(variables->GetCount(), kVariables);
    // The walked entries turn to null but stay in the array, so its count and the places of later
    // entries hold while the walk goes on. The export cannot be walked a second time for its
    // variables; its other members, such as modbusSlave, remain.
    for (int i = 0; i < kVariables; ++i) ASSERT_EQ(variables->Child(i)->Kind(), nkNull) << i;
    EXPECT_EQ(exportRoot.Child("modbusSlave")->GetAsString(), "4");
}

// The tags object outgrows its linear search after a few tags and is then looked up
// through an index, which the walk fills as it adds the tags: every tag it added is found
// by its key, also after variables that give no tag.
TEST(WalkExport, EveryTagOfALargeRecordIsFoundByItsKey)
{
    std::string text = R"({"modbusSlave": "2", "variables": [)";
    std::int32_t count = 0;
    for (int i = 0; i < 300; ++i) {
        if (i > 0) text += ',';
        // Every seventh entry from 3 on gives no tag: the odd ones are the number 5, the even ones
        // an object without a known field. That is 43 of the 300, which leaves 257 tags, and from
        // there on a tag's place differs from its variable's place.
        if (i % 7 == 3) {
            text += i % 2 == 0 ? R"({"unit": "m"})" : "5";  // no tag
        } else {
            text += R"({"variable": "v)" + std::to_string(i) + R"(", "dataType": "int16"})";
            ++count;
        }
    }
    text += "]}";
    Walked w;
    walk(w, text);
    TJsonNode* tags = w.device.Child("tags");
    ASSERT_NE(tags, nullptr);
    ASSERT_EQ(tags->GetCount(), count);
    for (std::int32_t i = 0; i < tags->GetCount(); ++i) {
        TJsonNode* tag = tags->Child(i);
        const std::string key(tag->MemberName());
        // Compares the nodes themselves, not their contents: the lookup must lead to the very tag
        // at this place.
        EXPECT_EQ(tags->Child(key), tag) << key;
        // ForceMember would add a member if it missed the key, so it must give back the existing
        // tag. The count after the loop confirms that nothing was added.
        EXPECT_EQ(tags->ForceMember(key), tag) << key;
    }
    EXPECT_EQ(tags->GetCount(), count);
}
