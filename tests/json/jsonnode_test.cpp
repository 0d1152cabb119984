/*
 * Checks TJsonNode on trees built in memory: lookup by index and name, Add, Force and ForceMember,
 * kind changes, Clear and the text GetValue gives. The tests change a root through its public
 * calls, then compare node pointers as well as counts, names and text, so that a node replaced by
 * an equal one shows too. LargeObjectTest does this on objects of up to 5000 members, setting the
 * answer by name against the one by position, and one test runs random steps beside a plain list
 * of names. JsonMemberName and JsonMemberHint view their text, so that text has to stay alive and
 * in place while they are used.
 */
#include "json/detail.h"
#include "json/jsontree.h"

#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/jsonerror.h"

namespace {

using testdata::ExpectJsonError;

// The member names of an object, in list order.
std::vector<std::string> namesOf(TJsonNode& node)
{
    // Meant for objects: the elements of an array would come out as their positions, "0", "1" and
    // so on.
    std::vector<std::string> names;
    for (int i = 0; i < node.GetCount(); ++i) names.push_back(node.Child(i)->GetName());
    return names;
}

TEST(JsonNode, NewNodeIsAnEmptyObjectRoot)
{
    TJsonNode root;
    EXPECT_EQ(root.Kind(), nkObject);
    EXPECT_EQ(root.Parent(), nullptr);
    EXPECT_EQ(root.GetCount(), 0);
    // A root has no member name, yet GetName answers "0"; MemberName is the call that gives an
    // empty text for it.
    EXPECT_EQ(root.GetName(), "0");
    EXPECT_EQ(root.GetValue(), "{ }");
    EXPECT_EQ(root.ToString(), "{ }");
    EXPECT_EQ(json::detail::NestingCount(root), 0);
}

TEST(JsonNode, ScalarAccessorsRefuseARootAndLeaveItAlone)
{
    // Both read and write accessors are listed, since GetAsString and GetAsNull also turn a node
    // into a scalar, which a root must not become.
    const std::vector<std::pair<const char*, std::function<void(TJsonNode&)>>> accessors = {
        {"SetAsString", [](TJsonNode& n) { n.SetAsString("x"); }},
        {"SetAsNumber", [](TJsonNode& n) { n.SetAsNumber(1); }},
        {"SetAsBoolean", [](TJsonNode& n) { n.SetAsBoolean(true); }},
        {"GetAsString", [](TJsonNode& n) { n.GetAsString(); }},
        {"GetAsNull", [](TJsonNode& n) { n.GetAsNull(); }},
    };
    for (TJsonNodeKind kind : {nkObject, nkArray}) {
        for (const auto& row : accessors) {
            const auto& accessor = row.second;
            SCOPED_TRACE(std::string(row.first) + (kind == nkObject ? " on object" : " on array"));
            // A fresh root for each of the 2 x 5 combinations keeps one accessor's damage from
            // hiding behind another's.
            TJsonNode root;
            if (kind == nkArray) root.GetAsArray();
            // The member gives the root some content, so a refusal that came only after the
            // children were dropped would show in GetValue.
            root.Add(nkNumber, "a", "1");
            const std::string before = root.GetValue();
            ExpectJsonError([&] { accessor(root); }, SRootNodeKind);
            EXPECT_EQ(root.Kind(), kind);
            EXPECT_EQ(root.GetValue(), before);
        }
    }
}

TEST(JsonNode, GetAsStringOfAnotherKindEmptiesTheNode)
{
    TJsonNode root;
    TJsonNode* number = root.Add(nkNumber, "n", "12");
    // The read itself converts: the number 12 becomes an empty string, and its old text is not
    // carried over. The second read below then finds a string and changes nothing more.
    EXPECT_EQ(number->GetAsString(), "");
    EXPECT_EQ(number->Kind(), nkString);
    EXPECT_EQ(number->GetValue(), "\"\"");
    EXPECT_EQ(number->GetAsString(), "");
    EXPECT_EQ(root.GetValue(), "{\n\t\"n\": \"\"\n}");

    TJsonNode* object = root.Force("o/inner");
    // Force returned "inner"; its parent "o" is the node under test, an object with one child that
    // the conversion has to drop.
    object = object->Parent();
    EXPECT_EQ(object->GetAsString(), "");
    EXPECT_EQ(object->GetCount(), 0);
    EXPECT_EQ(object->GetValue(), "\"\"");
}

TEST(JsonNode, StringValuesRoundTripThroughTheirLiteral)
{
    TJsonNode root;
    TJsonNode* member = root.Force("s");
    // The length is passed because a plain conversion would stop at the zero byte inside. The 26
    // bytes are the 25 written characters and the literal's closing zero, so the text has a zero
    // byte in the middle and another at its end.
    const std::string text = std::string("tab\there \"q\" \\ \xC3\xA9 nul\0end", 26);
    member->SetAsString(text);
    EXPECT_EQ(member->Kind(), nkString);
    // GetValue gives the encoded literal with its quotes, GetAsString the decoded text; the two
    // have to agree on the same stored value.
    EXPECT_EQ(member->GetValue(), JsonStringEncode(text));
    EXPECT_EQ(member->GetAsString(), text);
    member->SetAsString("");
    EXPECT_EQ(member->GetValue(), "\"\"");
    EXPECT_EQ(member->GetAsString(), "");
}

TEST(JsonNode, GetAsStringViewReadsLikeGetAsString)
{
    // Literals as the reader keeps them: with and without escapes, and malformed ones.
    const std::vector<std::string> literals = {
        "\"plain\"",       "\"\"",         "\"a\\\"b\"", "\"tab\\there\"",
        "\"\\u00e9\"",     "\"\xC3\xA9\"", "\"unclosed", "no quote",
        "\"bad \\u12G4\"", "\"x\\\\\"",    "\"cut\\\"",
    };
    for (const std::string& literal : literals) {
        SCOPED_TRACE(literal);
        TJsonNode root;
        // Add keeps the value text as given, quotes and escapes included, even where it is
        // malformed; SetAsString is the call that encodes. That is how a broken literal gets into
        // the tree here.
        TJsonNode* node = root.Add(nkString, "s", literal);
        // Old content in the scratch must not turn up in the result, whether or not the call uses
        // the scratch.
        std::string scratch = "earlier";
        const std::string_view view = node->GetAsStringView(scratch);
        EXPECT_EQ(view, JsonStringDecode(literal));
        EXPECT_EQ(std::string(view), node->GetAsString());
        // Decoding leaves the stored literal as it was, also for the malformed ones.
        EXPECT_EQ(node->GetValue(), literal);
    }
    // Without escapes the text is read where it is stored; with them, from the scratch.
    TJsonNode root;
    std::string scratch;
    // Comparing addresses tells the two ways apart, since the text alone would be right in both. A
    // caller has to keep the scratch unchanged while it uses the view, as the view may point into
    // it.
    EXPECT_TRUE(root.Add(nkString, "p", "\"plain\"")->GetAsStringView(scratch).data() !=
                scratch.data());
    EXPECT_EQ(root.Add(nkString, "e", "\"a\\nb\"")->GetAsStringView(scratch).data(),
              scratch.data());

    // Another kind becomes an empty string; a root refuses.
    TJsonNode* number = root.Add(nkNumber, "n", "12");
    // The same conversion as in GetAsString: the view is empty and the node stays a string
    // afterwards.
    EXPECT_EQ(number->GetAsStringView(scratch), "");
    EXPECT_EQ(number->Kind(), nkString);
    EXPECT_EQ(number->GetValue(), "\"\"");
    ExpectJsonError([&] { root.GetAsStringView(scratch); }, SRootNodeKind);
}

TEST(JsonNode, SetAsStringStoresTheLiteralOfEveryText)
{
    // The texts sit at the edges of escaping: JSON requires it for quotes, backslashes and control
    // characters up to 0x1F, but not for 0x7F or UTF-8 bytes. The last text has its only such
    // character after 100 plain ones, so the encoder must look at the whole text.
    const std::vector<std::string> texts = {
        "plain",
        "",
        "q\"uote",
        "back\\slash",
        std::string("nul\0after", 9),
        "\x01\x1F",
        "\x7F",
        "\xC3\xA9",
        std::string(100, 'x') + "\n",
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        TJsonNode root;
        TJsonNode* node = root.Force("s");
        node->SetAsString(text);
        EXPECT_EQ(node->GetValue(), JsonStringEncode(text));
    }
}

TEST(JsonNode, ForceMemberIsOneStepOfForce)
{
    // Each case runs on two equal trees: one through Force, one through ForceMember.
    struct Case
    {
        const char* what;
        // Picks the node the step starts from. It runs anew for each call, and it still finds
        // "str" after its change of kind, because a conversion keeps the node and its name.
        std::function<TJsonNode*(TJsonNode&)> subject;
        std::string name;
    };
    // None of the names holds a slash: Force would split it into steps, and the comparison with
    // ForceMember would no longer be of one step.
    const std::vector<Case> cases = {
        {"new member", [](TJsonNode& r) { return &r; }, "a"},
        {"existing member", [](TJsonNode& r) { return &r; }, "obj"},
        {"empty name on an object", [](TJsonNode& r) { return &r; }, ""},
        {"string becomes an object", [](TJsonNode& r) { return r.Child("str"); }, "x"},
        {"string becomes an array", [](TJsonNode& r) { return r.Child("str"); }, ""},
        {"array element", [](TJsonNode& r) { return r.Child("arr"); }, "1"},
        {"array past its end", [](TJsonNode& r) { return r.Child("arr"); }, "7"},
        {"array by a word", [](TJsonNode& r) { return r.Child("arr"); }, "zz"},
    };
    // "arr" starts with two elements, so "1" meets an existing one, while "7" and "zz" append a
    // third.
    const auto fill = [](TJsonNode& root) {
        root.Force("obj/inner")->SetAsNumber(1);
        root.Force("str")->SetAsString("s");
        root.Add("arr", nkArray);
        root.Child("arr")->Add(nkNumber, "", "10");
        root.Child("arr")->Add(nkNumber, "", "11");
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Force on byPath sets what is expected; ForceMember by text and by a JsonMemberName must
        // bring the other two trees to the same text. Their nodes are compared by name, as
        // pointers differ from tree to tree.
        TJsonNode byPath;
        TJsonNode byName;
        TJsonNode byStoredName;
        fill(byPath);
        fill(byName);
        fill(byStoredName);
        JsonMemberName name(c.name);
        TJsonNode* expected = c.subject(byPath)->Force(c.name);
        TJsonNode* got = c.subject(byName)->ForceMember(c.name);
        TJsonNode* gotStored = c.subject(byStoredName)->ForceMember(name);
        EXPECT_EQ(byName.GetValue(), byPath.GetValue());
        EXPECT_EQ(byStoredName.GetValue(), byPath.GetValue());
        EXPECT_EQ(got->GetName(), expected->GetName());
        EXPECT_EQ(gotStored->GetName(), expected->GetName());
        // Asked again: an object returns the same member, an array appends again.
        const bool same = c.subject(byPath)->Force(c.name) == expected;
        // For "1" on the array the second call finds the same element, so same is true. For "7"
        // the first call appended position 2 and the second appends position 3, so same is false,
        // and the other two trees have to behave alike.
        EXPECT_EQ(c.subject(byName)->ForceMember(c.name) == got, same);
        EXPECT_EQ(c.subject(byStoredName)->ForceMember(name) == gotStored, same);
        EXPECT_EQ(byName.GetValue(), byPath.GetValue());
        EXPECT_EQ(byStoredName.GetValue(), byPath.GetValue());
    }

    // The name is taken whole: a slash is part of it.
    TJsonNode root;
    TJsonNode* slashed = root.ForceMember("a/b");
    EXPECT_EQ(slashed->GetName(), "a/b");
    EXPECT_EQ(root.GetCount(), 1);
    // Child takes the name whole as well; Force("a/b") would instead have made "a" with "b" below
    // it.
    EXPECT_EQ(root.Child("a/b"), slashed);
}

TEST(JsonNode, AStoredMemberNameServesTreeAfterTree)
{
    // One name is shorter and one longer than sixteen bytes. Both objects outlive the three trees,
    // so nothing kept in them from one tree may lead to a node of an earlier one.
    JsonMemberName shortName("name");
    JsonMemberName longName("a name longer than sixteen bytes");
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(run);
        // Each tree lives for one round, so a later one may take an earlier one's place.
        auto root = std::make_unique<TJsonNode>();
        TJsonNode* made = root->Add("name", nkString);
        // The member was made by Add with a plain text; the stored name has to find it and not
        // make a second.
        EXPECT_EQ(root->ForceMember(shortName), made);
        TJsonNode* tag = root->Force("tag");
        // The same stored name is now used on another object of the tree, where no such member
        // exists yet, so it must be added there and not be taken from the root.
        TJsonNode* first = tag->ForceMember(shortName);
        TJsonNode* second = tag->ForceMember(longName);
        EXPECT_EQ(tag->ForceMember(shortName), first);
        EXPECT_EQ(tag->ForceMember(longName), second);
        EXPECT_EQ(namesOf(*tag), (std::vector<std::string>{"name", longName.Text().data()}));
        // Members of the same name made by other calls are found too.
        TJsonNode* other = root->Force("other");
        TJsonNode* byPath = root->Force("other/name");
        EXPECT_EQ(other->ForceMember(shortName), byPath);
    }
}

TEST(JsonNode, KindConversionsClearAndSetTheValueText)
{
    TJsonNode root;
    // Force returns "b"; two steps up lead to "m", which then has the single child "a".
    TJsonNode* member = root.Force("m/a/b")->Parent()->Parent();
    ASSERT_EQ(member->GetCount(), 1);
    member->GetAsObject();  // same kind: children kept
    EXPECT_EQ(member->GetCount(), 1);

    // Leaving a container kind drops the children for good; the later conversions start from an
    // empty node.
    member->GetAsNull();
    EXPECT_EQ(member->Kind(), nkNull);
    EXPECT_EQ(member->GetCount(), 0);
    EXPECT_EQ(member->GetValue(), "null");

    member->SetAsBoolean(true);
    EXPECT_EQ(member->GetValue(), "true");
    member->SetAsBoolean(false);
    EXPECT_EQ(member->GetValue(), "false");

    // 2.5 has an exact binary form, so its text does not depend on rounding.
    member->SetAsNumber(2.5);
    EXPECT_EQ(member->Kind(), nkNumber);
    EXPECT_EQ(member->GetValue(), "2.5");

    member->GetAsArray();
    EXPECT_EQ(member->Kind(), nkArray);
    EXPECT_EQ(root.GetValue(), "{\n\t\"m\": [ ]\n}");
    member->Add(nkNumber, "", "1");
    member->GetAsArray();  // same kind: children kept
    EXPECT_EQ(member->GetCount(), 1);
    // Array and object are different kinds, so going from one to the other also drops the
    // children.
    member->GetAsObject();
    EXPECT_EQ(member->GetCount(), 0);
    EXPECT_EQ(root.GetValue(), "{\n\t\"m\": { }\n}");
}

TEST(JsonNode, ChildByIndexErrors)
{
    TJsonNode root;
    ExpectJsonError([&] { root.Child(0); }, SIndexOutOfBounds);
    root.Add(nkNumber, "a", "1");
    TJsonNode* text = root.Add(nkString, "s", "\"x\"");
    EXPECT_EQ(root.Child(1), text);
    ExpectJsonError([&] { root.Child(-1); }, SIndexOutOfBounds);
    // With two members the positions 0 and 1 are valid, and 2 is the first one past the end.
    ExpectJsonError([&] { root.Child(2); }, SIndexOutOfBounds);
    // A scalar has an error of its own, and Child does not convert it, unlike Add and Force, which
    // would make it a container.
    ExpectJsonError([&] { text->Child(0); }, SNodeNotCollection);
    EXPECT_EQ(text->Kind(), nkString);
    EXPECT_EQ(root.GetCount(), 2);

    TJsonNode array;
    array.GetAsArray();
    ExpectJsonError([&] { array.Child(0); }, SIndexOutOfBounds);
    array.Add("");
    ExpectJsonError([&] { array.Child(-1); }, SIndexOutOfBounds);
}

TEST(JsonNode, ErrorUsesTheParsingMessageWhenGivenNone)
{
    TJsonNode root;
    ExpectJsonError([&] { root.Error(); }, SParsingError);
    ExpectJsonError([&] { root.Error(SNodeNotCollection); }, SNodeNotCollection);
    // Two calls have thrown by now, and the count still has to be 0, as on a new node.
    EXPECT_EQ(json::detail::NestingCount(root), 0);
}

TEST(JsonNode, ChildByName)
{
    TJsonNode root;
    TJsonNode* lower = root.Add(nkNumber, "key", "1");
    TJsonNode* upper = root.Add(nkNumber, "Key", "2");
    EXPECT_EQ(root.Child("key"), lower);
    EXPECT_EQ(root.Child("Key"), upper);
    // Names are compared by exact case. A name not found gives nullptr, where a wrong index
    // throws.
    EXPECT_EQ(root.Child("KEY"), nullptr);
    EXPECT_EQ(root.Child(""), nullptr);
    EXPECT_EQ(lower->Child("x"), nullptr);

    TJsonNode* array = root.Force("arr")->GetAsArray();
    EXPECT_EQ(array->Child("0"), nullptr);
    TJsonNode* first = array->Add(nkNumber, "", "10");
    TJsonNode* second = array->Add(nkNumber, "", "20");
    EXPECT_EQ(array->Child("0"), first);
    EXPECT_EQ(array->Child("1"), second);
    // On an array the name is read as a position, and the whole text has to be one: "1x" does not
    // count as 1. Twenty nines exceed 64 bits and must be a miss, not wrap round to some valid
    // position.
    EXPECT_EQ(array->Child("2"), nullptr);
    EXPECT_EQ(array->Child("-1"), nullptr);
    EXPECT_EQ(array->Child("x"), nullptr);
    EXPECT_EQ(array->Child("1x"), nullptr);
    EXPECT_EQ(array->Child(""), nullptr);
    EXPECT_EQ(array->Child("99999999999999999999"), nullptr);
}

TEST(JsonNode, GetNameOfMembersAndElements)
{
    TJsonNode root;
    TJsonNode* array = root.Force("list")->GetAsArray();
    EXPECT_EQ(array->GetName(), "list");
    // An array takes no names: what Add is given is dropped, and GetName works out the position
    // instead, so the third element answers "2".
    array->Add(nkNumber, "ignored", "1");
    array->Add(nkNumber, "ignored", "2");
    TJsonNode* third = array->Add(nkNumber, "ignored", "3");
    EXPECT_EQ(third->GetName(), "2");
    EXPECT_EQ(array->Child(0)->GetName(), "0");
    EXPECT_EQ(array->GetCount(), 3);
    // MemberName is a member's name only: an element or a root has none.
    EXPECT_EQ(array->MemberName(), "list");
    EXPECT_EQ(third->MemberName(), "");
    EXPECT_EQ(root.MemberName(), "");
}

TEST(JsonNode, AddReusesAMemberOfTheSameName)
{
    TJsonNode root;
    TJsonNode* first = root.Add(nkString, "a", "\"one\"");
    root.Add(nkNumber, "b", "2");
    TJsonNode* again = root.Add(nkString, "a", "\"two\"");
    // A second Add under a name refills the existing node in its place, so a pointer held from
    // before stays good and shows the new value.
    EXPECT_EQ(again, first);
    EXPECT_EQ(root.GetCount(), 2);
    EXPECT_EQ(root.Child(0), first);
    EXPECT_EQ(first->GetAsString(), "two");

    // Two steps up from "y" is "o". Adding a number under that name has to drop the whole subtree
    // below it, yet keep the node.
    TJsonNode* object = root.Force("o/x/y")->Parent()->Parent();
    TJsonNode* number = root.Add(nkNumber, "o", "7");
    EXPECT_EQ(number, object);
    EXPECT_EQ(number->Kind(), nkNumber);
    EXPECT_EQ(number->GetCount(), 0);
    EXPECT_EQ(number->GetValue(), "7");
    EXPECT_EQ(namesOf(root), (std::vector<std::string>{"a", "b", "o"}));
}

TEST(JsonNode, AddWithDefaultValues)
{
    struct Row
    {
        TJsonNodeKind kind;
        const char* value;
    };
    TJsonNode root;
    // The four rows share the name "m", so each Add takes over the node of the row before, and a
    // default text left from the earlier kind would show. Only the last row, the empty string, is
    // left in the final text.
    for (Row row :
         {Row{nkBool, "false"}, Row{nkNull, "null"}, Row{nkNumber, "0"}, Row{nkString, "\"\""}}) {
        TJsonNode* child = root.Add("m", row.kind);
        EXPECT_EQ(child->Kind(), row.kind);
        EXPECT_EQ(child->GetValue(), row.value);
    }
    EXPECT_EQ(root.Add("o")->Kind(), nkObject);
    EXPECT_EQ(root.Add("r", nkArray)->Kind(), nkArray);
    EXPECT_EQ(root.GetValue(), "{\n\t\"m\": \"\",\n\t\"o\": { },\n\t\"r\": [ ]\n}");
}

TEST(JsonNode, AddOnAScalarMakesItAContainer)
{
    TJsonNode root;
    TJsonNode* named = root.Add(nkNumber, "n", "1");
    // The name decides which container a scalar becomes: with a name it is an object, with an
    // empty one, as further down, an array. The old value is lost in both cases.
    named->Add(nkNumber, "x", "2");
    EXPECT_EQ(named->Kind(), nkObject);
    EXPECT_EQ(named->GetValue(), "\"n\": {\n\t\"x\": 2\n}");

    TJsonNode* unnamed = root.Add(nkString, "s", "\"t\"");
    unnamed->Add(nkNumber, "", "3");
    EXPECT_EQ(unnamed->Kind(), nkArray);
    EXPECT_EQ(unnamed->GetValue(), "\"s\": [\n\t3\n]");
}

TEST(JsonNode, AddOnAnArrayAlwaysAppends)
{
    TJsonNode root;
    root.GetAsArray();
    root.Add(nkNumber, "0", "1");
    // "0" is by now a valid position, and Force would return that element, but Add on an array
    // does not look at the name.
    root.Add(nkNumber, "0", "2");
    EXPECT_EQ(root.GetCount(), 2);
    EXPECT_EQ(root.GetValue(), "[\n\t1,\n\t2\n]");
}

TEST(JsonNode, ForceCreatesNestedObjectsOnce)
{
    TJsonNode root;
    TJsonNode* c = root.Force("a/b/c");
    EXPECT_EQ(c->Kind(), nkObject);
    EXPECT_EQ(c->GetName(), "c");
    EXPECT_EQ(c->Parent()->GetName(), "b");
    EXPECT_EQ(c->Parent()->Parent()->Parent(), &root);
    EXPECT_EQ(root.Force("a/b/c"), c);
    EXPECT_EQ(root.GetCount(), 1);
    // A slash at the end adds no step, so no member with an empty name is made. A lone slash is
    // the root itself, from whichever node it is asked.
    EXPECT_EQ(root.Force("a/"), root.Child("a"));
    EXPECT_EQ(root.Force("/"), &root);
    EXPECT_EQ(c->Force("/"), &root);
}

TEST(JsonNode, ForceFromTheRootWithALeadingSlash)
{
    TJsonNode root;
    TJsonNode* deep = root.Force("a/b/c/d");
    // A leading slash starts at the root, however deep the node is; without it, as for "y" below,
    // the path starts at the node.
    TJsonNode* x = deep->Force("/x");
    EXPECT_EQ(x->Parent(), &root);
    EXPECT_EQ(namesOf(root), (std::vector<std::string>{"a", "x"}));
    EXPECT_EQ(deep->Force("y")->Parent(), deep);
}

TEST(JsonNode, ForceWithEmptySegments)
{
    TJsonNode root;
    TJsonNode* b = root.Force("a//b");
    // An empty segment in the middle is a real member with an empty name: the chain is root, "a",
    // "", "b".
    EXPECT_EQ(b->Parent()->GetName(), "");
    EXPECT_EQ(b->Parent()->Parent()->GetName(), "a");

    // An empty path is one step with an empty name, unlike "/", which takes no step. The root thus
    // ends up with two members, "a" and "".
    TJsonNode* empty = root.Force("");
    EXPECT_EQ(empty->GetName(), "");
    EXPECT_EQ(empty->Parent(), &root);
    EXPECT_EQ(root.Force(""), empty);
    EXPECT_EQ(root.GetCount(), 2);
}

TEST(JsonNode, ForceEmptyPathOnArraysAndScalars)
{
    TJsonNode root;
    TJsonNode* array = root.Force("arr")->GetAsArray();
    TJsonNode* first = array->Force("");
    TJsonNode* second = array->Force("");
    // No element can be found by an empty name, so each call on an array appends another one.
    EXPECT_NE(first, second);
    EXPECT_EQ(array->GetCount(), 2);

    TJsonNode* scalar = root.Add(nkNumber, "n", "5");
    // As with Add, an empty name turns a scalar into an array; the element made is an empty
    // object.
    TJsonNode* element = scalar->Force("");
    EXPECT_EQ(scalar->Kind(), nkArray);
    EXPECT_EQ(scalar->GetCount(), 1);
    EXPECT_EQ(element->Kind(), nkObject);
}

TEST(JsonNode, ForceThroughAScalarMakesItAnObject)
{
    TJsonNode root;
    root.Force("s")->SetAsString("text");
    TJsonNode* t = root.Force("s/t");
    TJsonNode* s = root.Child("s");
    // The string node is kept and converted, so its place and name in the root stay, but its text
    // is gone.
    EXPECT_EQ(t->Parent(), s);
    EXPECT_EQ(s->Kind(), nkObject);
    EXPECT_EQ(s->GetCount(), 1);
    EXPECT_EQ(t->Kind(), nkObject);
    EXPECT_EQ(root.GetValue(), "{\n\t\"s\": {\n\t\t\"t\": { }\n\t}\n}");
}

TEST(JsonNode, ForceIndexesArraysOrAppends)
{
    TJsonNode root;
    TJsonNode* array = root.Force("arr")->GetAsArray();
    TJsonNode* first = array->Add(nkNumber, "", "1");
    array->Add(nkNumber, "", "2");
    EXPECT_EQ(root.Force("arr/0"), first);
    TJsonNode* appended = root.Force("arr/zz");
    EXPECT_EQ(array->GetCount(), 3);
    EXPECT_EQ(array->Child(2), appended);
    EXPECT_EQ(appended->Kind(), nkObject);
    // The array has 3 elements, and position 5 does not exist: one element is appended at position
    // 3, and the gap is not filled.
    TJsonNode* outside = root.Force("arr/5");
    EXPECT_EQ(array->GetCount(), 4);
    EXPECT_EQ(outside, array->Child(3));
    // Position 9 is missing as well, so the element lands at 4 and gets "name" below it. Asking
    // for "arr/9/name" again would append once more; only "arr/4/name" finds the same node.
    TJsonNode* below = root.Force("arr/9/name");
    ASSERT_EQ(array->GetCount(), 5);
    EXPECT_EQ(below->Parent(), array->Child(4));
    EXPECT_EQ(root.Force("arr/4/name"), below);
}

TEST(JsonNode, ForceKeepsTheOrderOfFirstCreation)
{
    TJsonNode root;
    TJsonNode* x = root.Force("x");
    root.Force("y");
    EXPECT_EQ(root.Force("x"), x);
    EXPECT_EQ(namesOf(root), (std::vector<std::string>{"x", "y"}));
}

TEST(JsonNode, ClearKeepsKindNameAndValue)
{
    TJsonNode root;
    root.Force("a/b");
    root.Force("c");
    root.Clear();
    EXPECT_EQ(root.GetCount(), 0);
    EXPECT_EQ(root.Kind(), nkObject);
    EXPECT_EQ(root.GetValue(), "{ }");
    // Lookup by name has to forget the members too, not just the count.
    EXPECT_EQ(root.Child("a"), nullptr);

    TJsonNode* member = root.Force("m/n")->Parent();
    member->Clear();
    EXPECT_EQ(member->GetName(), "m");
    EXPECT_EQ(member->Kind(), nkObject);
    EXPECT_EQ(member->GetCount(), 0);
    root.Force("m/n2");
    EXPECT_EQ(namesOf(*member), (std::vector<std::string>{"n2"}));
}

TEST(JsonNode, SiblingsOfEveryLengthKeepTheirChildren)
{
    // A container's first list is sized after its sibling before: lists of alike and of
    // unlike lengths, grown, cleared and turned into scalars and back, keep every child.
    const std::vector<int> lengths{5, 5, 3, 6, 1, 17, 2, 2, 8, 9, 0, 4, 4, 40, 3};
    TJsonNode root;
    TJsonNode* list = root.Force("list");
    for (std::size_t i = 0; i < lengths.size(); ++i) {
        TJsonNode* item = list->ForceMember("item" + std::to_string(i));
        // Items 2, 5, 8, 11 and 14 become arrays, which ignore the names given below; the others
        // are objects. Item 10 has length 0 and never gets a list.
        if (i % 3 == 2) item->GetAsArray();
        for (int m = 0; m < lengths[i]; ++m)
            item->Add(nkNumber, "m" + std::to_string(m), std::to_string(m));
    }
    for (std::size_t i = 0; i < lengths.size(); ++i) {
        TJsonNode* item = list->Child(static_cast<int>(i));
        ASSERT_EQ(item->GetCount(), lengths[i]) << i;
        for (int m = 0; m < lengths[i]; ++m) {
            ASSERT_EQ(item->Child(m)->GetValue(), std::to_string(m)) << i;
            if (item->Kind() == nkObject) {
                ASSERT_EQ(item->Child("m" + std::to_string(m)), item->Child(m));
            }
        }
    }

    // Item 1 held 5 members and now takes 12, so its list has to grow again after the Clear.
    TJsonNode* again = list->Child(1);
    again->Clear();
    for (int m = 0; m < 12; ++m) again->Add(nkNumber, "n" + std::to_string(m), "1");
    EXPECT_EQ(again->GetCount(), 12);
    TJsonNode* scalar = list->Child(3);
    // Item 3 goes from 6 members to a scalar and back; only the two members added afterwards may
    // be there.
    scalar->SetAsString("s");
    scalar->Add(nkNull, "back", {});
    scalar->Add(nkNull, "more", {});
    EXPECT_EQ(namesOf(*scalar), (std::vector<std::string>{"back", "more"}));
    // Items 0 and 2 stand beside the changed ones; a list that grew into its neighbour's place
    // would break them.
    EXPECT_EQ(list->Child(0)->GetCount(), 5);
    EXPECT_EQ(list->Child(2)->GetCount(), 3);
}

// Objects past a few members are looked up through an index; these check that the
// index gives the same answers as a scan of the list would.
class LargeObjectTest : public testing::Test
{
protected:
    static std::string nameOf(int i) { return "m" + std::to_string(i); }

    void fill(TJsonNode& object, int count)
    {
        // Starting from an empty object, member i is at position i and has the value i, which
        // expectAll and the tests rely on.
        for (int i = 0; i < count; ++i) object.Add(nkNumber, nameOf(i), std::to_string(i));
    }
    void expectAll(TJsonNode& object, int count)
    {
        // The list by position is the reference: a lookup by name must return the very node at
        // that position. ASSERT leaves only this helper, so the calling test goes on after a
        // failure here.
        ASSERT_EQ(object.GetCount(), count);
        for (int i = 0; i < count; ++i) {
            ASSERT_EQ(object.Child(nameOf(i)), object.Child(i)) << nameOf(i);
            ASSERT_EQ(object.Child(i)->GetName(), nameOf(i));
        }
        EXPECT_EQ(object.Child("missing"), nullptr);
    }
};

TEST_F(LargeObjectTest, AddFindsEveryMemberAndReusesInPlace)
{
    TJsonNode root;
    fill(root, 1000);
    expectAll(root, 1000);
    TJsonNode* middle = root.Child(500);
    // The member is found among 1000 and refilled where it is: same node, same position, same
    // count.
    EXPECT_EQ(root.Add(nkString, nameOf(500), "\"x\""), middle);
    EXPECT_EQ(root.GetCount(), 1000);
    EXPECT_EQ(root.Child(500)->GetValue(), "\"x\"");
    EXPECT_EQ(root.Force(nameOf(999)), root.Child(999));
    EXPECT_EQ(root.GetCount(), 1000);
}

TEST_F(LargeObjectTest, LookupsStayRightAfterClearAndKindChanges)
{
    TJsonNode root;
    TJsonNode* object = root.Force("big");
    fill(*object, 40);
    expectAll(*object, 40);

    object->Clear();
    // The names are the same in every refill, so an index that outlived the Clear would lead to
    // the dropped nodes. The sizes 40, 50, 20 and 30 make the object grow anew each time.
    EXPECT_EQ(object->Child(nameOf(3)), nullptr);
    fill(*object, 50);
    expectAll(*object, 50);

    object->GetAsArray();
    // As an array the node reads "m0" as a position, which it is not. Back as an object it must
    // start empty, without the earlier members.
    EXPECT_EQ(object->Child(nameOf(0)), nullptr);
    object->GetAsObject();
    fill(*object, 20);
    expectAll(*object, 20);

    root.Add(nkNumber, "big", "1");  // reuse clears the members
    // The held pointer may still be used, because Add reused the node and only dropped what was
    // below it.
    EXPECT_EQ(object->GetCount(), 0);
    object->GetAsObject();
    fill(*object, 30);
    expectAll(*object, 30);
}

TEST_F(LargeObjectTest, NestedLargeObjectsAfterAParentClear)
{
    TJsonNode root;
    for (int i = 0; i < 20; ++i) fill(*root.Force("outer/" + nameOf(i)), 20);
    EXPECT_EQ(root.Force("outer/m7/m19")->GetValue(), "19");
    // Drops 20 objects of 20 members in one call on the root. The refill uses the same paths but
    // 25 members, so anything left from the first round would give a wrong count or node.
    root.Clear();
    for (int i = 0; i < 20; ++i) fill(*root.Force("outer/" + nameOf(i)), 25);
    TJsonNode* outer = root.Child("outer");
    expectAll(*outer->Child(nameOf(7)), 25);
    EXPECT_EQ(outer->GetCount(), 20);
}

TEST_F(LargeObjectTest, ForceOfManyDistinctPathsKeepsInsertionOrder)
{
    TJsonNode root;
    // Each path adds one member to "tags" and one below it; position i in "tags" therefore has to
    // hold the name of i, in the order the paths came.
    for (int i = 0; i < 5000; ++i) root.Force("tags/" + nameOf(i) + "/name")->SetAsNumber(i);
    TJsonNode* tags = root.Child("tags");
    expectAll(*tags, 5000);
    EXPECT_EQ(root.Force("tags/m4321/name")->GetValue(), "4321");
}

TEST_F(LargeObjectTest, ForceMemberFindsAndAddsInALargeObject)
{
    TJsonNode root;
    TJsonNode* object = root.Force("big");
    fill(*object, 100);
    // A JsonMemberName views its text, which must outlive it.
    std::vector<std::string> texts;
    // The vector is complete before the first view is taken: a later push_back could move the
    // strings and leave the views pointing at their old places.
    for (int i = 0; i < 200; ++i) texts.push_back(nameOf(i));
    std::vector<JsonMemberName> names(texts.begin(), texts.end());
    for (int i = 0; i < 200; ++i) {
        TJsonNode* found =
            i % 2 == 0 ? object->ForceMember(names[i]) : object->ForceMember(nameOf(i));
        ASSERT_EQ(found, object->Child(nameOf(i))) << i;
    }
    expectAll(*object, 200);
    // By now stored names that found nothing the first time lead to members, also those made
    // through a plain text.
    for (int i = 0; i < 200; ++i) ASSERT_EQ(object->ForceMember(names[i]), object->Child(i));
    EXPECT_EQ(object->GetCount(), 200);
}

// A hint taken ahead leads ForceMember to the member of its name, also when the object
// has grown since (its index with it); names of 17 to 40 bytes, as long ids are.
TEST_F(LargeObjectTest, ForceMemberWithAHintFindsAndAdds)
{
    const auto longName = [](int i) {
        std::string name = "t_" + std::to_string(i);
        // The length is 17 + i % 24, so 0 gives 17 bytes and 23 gives 40. The number is never cut
        // off, and since only x follows it, different numbers give different names.
        name.resize(17 + static_cast<std::size_t>(i % 24), 'x');
        return name;
    };
    TJsonNode root;
    TJsonNode* object = root.Force("tags");
    for (int i = 0; i < 1000; ++i) {
        const std::string name = longName(i);
        // The hint is taken while the name is still absent, so ForceMember must add the member in
        // spite of it.
        ASSERT_EQ(object->ForceMember(name, object->PrefetchMember(name))->GetName(), name);
    }
    // Hints for 50 members there and 50 not yet there, used after 3,000 more are added.
    // A hint views its name, which must outlive it.
    std::vector<std::string> hinted;
    for (int i = 950; i < 1050; ++i) hinted.push_back(longName(i));
    std::vector<JsonMemberHint> hints;
    // Taking a hint adds no member; the positions checked at the end depend on that.
    for (const std::string& name : hinted) hints.push_back(object->PrefetchMember(name));
    for (int i = 2000; i < 5000; ++i) object->ForceMember(longName(i));
    for (int i = 950; i < 1050; ++i) {
        // The name passed is a new string with the same text as the one the hint views; equal text
        // is enough. Index 0 is the hint for number 950.
        TJsonNode* found = object->ForceMember(longName(i), hints[i - 950]);
        ASSERT_EQ(found, object->Child(longName(i))) << i;
        ASSERT_EQ(found->GetName(), longName(i));
    }
    // 1000 at first, 3000 added in between and the 50 that were only hinted: 4050. Numbers from
    // 2000 on start at position 1000, and the hinted 1000 to 1049 follow from position 4000.
    ASSERT_EQ(object->GetCount(), 4050);
    EXPECT_EQ(object->Child(1000), object->Child(longName(2000)));
    EXPECT_EQ(object->Child(4000)->GetName(), longName(1000));
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(object->Child(longName(i)), object->Child(i)) << i;
}

// Random Add, Force, Clear and kind changes on one object, checked against a plain list
// of names with first-match lookup.
TEST_F(LargeObjectTest, RandomOperationsMatchAListOfNames)
{
    // The seed is fixed and mt19937 gives the same sequence everywhere, so a failing step can be
    // run again.
    std::mt19937 random(2024);
    TJsonNode root;
    TJsonNode* object = root.Force("o");
    // Holds the expected names in list order; values are not followed.
    std::vector<std::string> model;
    auto positionIn = [&](const std::string& name) -> int {
        for (std::size_t i = 0; i < model.size(); ++i) {
            if (model[i] == name) return static_cast<int>(i);
        }
        return -1;
    };
    for (int step = 0; step < 20000; ++step) {
        // With only 80 names, many steps meet a member that exists already, so reuse is tried as
        // well as adding.
        std::string name = nameOf(static_cast<int>(random() % 80));
        // Out of 100, 60 are Add and 37 Force; the last three values empty the object, each in
        // another way. That is one reset in about 33 steps, which lets the object grow again in
        // between.
        auto action = random() % 100;
        if (action < 60) {
            object->Add(nkNumber, name, std::to_string(step));
            // A name already there keeps its position in the object, so the list must not change
            // either.
            if (positionIn(name) < 0) model.push_back(name);
        } else if (action < 97) {
            object->Force(name);
            if (positionIn(name) < 0) model.push_back(name);
        } else if (action < 98) {
            object->Clear();
            model.clear();
        } else if (action < 99) {
            // Going to an array drops the members, so the way back to an object gives an empty
            // one.
            object->GetAsArray();
            object->GetAsObject();
            model.clear();
        } else {
            root.Add(nkString, "o", "\"s\"");  // reuse clears the member
            object->GetAsObject();
            model.clear();
        }
        // Comparing is the costly part, so it runs on every 97th step and right after each reset,
        // when a stale index would show.
        if (step % 97 == 0 || action >= 97) {
            ASSERT_EQ(object->GetCount(), static_cast<int>(model.size())) << "step " << step;
            // Goes through the whole range of names, not just those in the list, so that absent
            // ones are checked to give nullptr.
            for (int i = 0; i < 80; ++i) {
                int position = positionIn(nameOf(i));
                ASSERT_EQ(object->Child(nameOf(i)),
                          position < 0 ? nullptr : object->Child(position))
                    << "step " << step << ", " << nameOf(i);
            }
        }
    }
}

}  // namespace

// A hint is for the name it was made for: ForceMember refuses any other, and changes
// nothing then. A hint for the same text in another place is taken.
TEST(JsonNode, ForceMemberRefusesAHintMadeForAnotherName)
{
    TJsonNode root;
    TJsonNode* object = root.Force("o");
    for (int i = 0; i < 40; ++i) object->Force("k" + std::to_string(i));
    const std::string k5 = "k5";
    struct Row
    {
        const char* what;
        // A function, so that the hint is taken inside the loop, just before it is used.
        std::function<JsonMemberHint()> hint;
    };
    const std::vector<Row> rows = {
        {"a longer name", [&] { return object->PrefetchMember("k99"); }},
        {"a name of the same length", [&] { return object->PrefetchMember("k6"); }},
        {"a hint made on a small object", [&] { return root.PrefetchMember("k6"); }},
        {"no hint", [] { return JsonMemberHint(); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // The refusal has to come before anything is added; the count of 40 is checked after each
        // row to show it.
        EXPECT_THROW(object->ForceMember(k5, row.hint()), std::logic_error);
        EXPECT_EQ(object->GetCount(), 40);
    }
    const std::string copy = k5;
    // The copy has another address but the same text, so the hint made for k5 still fits and leads
    // to the existing member at position 5.
    EXPECT_EQ(object->ForceMember(copy, object->PrefetchMember(k5)), object->Child(5));
    // Here name and hint agree but the member is missing: it is added as the 41st.
    EXPECT_EQ(object->ForceMember("k40", object->PrefetchMember("k40"))->GetName(), "k40");
    const std::vector<std::string> names = namesOf(*object);
    EXPECT_EQ(names.size(), 41u);
    // None of the refused calls may have left a second k5 behind.
    EXPECT_EQ(std::count(names.begin(), names.end(), "k5"), 1);
#ifndef NDEBUG
    // Where the checks of a debug build are on: a name overwritten in place since.
    std::string changing = "k77";
    const JsonMemberHint hint = object->PrefetchMember(changing);
    // The text is now "k78" at the same address and of the same length. The hint views that very
    // text, so comparing the two texts would find them equal; only something kept from when the
    // hint was made can tell.
    changing[2] = '8';
    EXPECT_THROW(object->ForceMember(changing, hint), std::logic_error);
    EXPECT_EQ(object->GetCount(), 41);
#endif
}
