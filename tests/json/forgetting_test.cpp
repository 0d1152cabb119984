// ForgetElements: what an array holds after a walk forgot its first elements, and the
// memory it gives back.
#include "json/arena.h"
#include "json/jsontree.h"

#include <functional>
#include <gtest/gtest.h>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/jsonerror.h"

namespace {

using testdata::ExpectJsonError;

}  // namespace

// A walk that reads a large array once, in order, gives its elements' memory back as it
// goes. Each element is read whole just before it is forgotten: under the address
// sanitizer, a stored name or index shared with memory already given back shows there.
class ForgetElementsTest : public testing::Test
{
protected:
    static constexpr int kElements = 40000;
    static std::string longName(int member)
    {
        return "a_member_name_longer_than_sixteen_" + std::to_string(member);
    }

    // {"head": 1, "list": [{...}, ...], "tail": {"t": "x"}}: every element repeats the
    // member names of the one before (short and long ones); every 100th has more members
    // than an object is scanned for, so that it has an index.
    static std::string exportText()
    {
        std::string text = R"({"head": 1, "list": [)";
        for (int i = 0; i < kElements; ++i) {
            if (i > 0) text += ',';
            text += R"({"id": ")" + std::to_string(i) + R"(", "flag": true)";
            const int longOnes = i % 100 == 0 ? 20 : 2;
            for (int m = 0; m < longOnes; ++m) {
                text += ", \"" + longName(m) + "\": [" + std::to_string(i + m) + "]";
            }
            text += '}';
        }
        text += R"(], "tail": {"t": "x"}})";
        return text;
    }

    static void expectElement(TJsonNode& element, int i)
    {
        ASSERT_EQ(element.Kind(), nkObject);
        ASSERT_EQ(element.Child("id")->GetAsString(), std::to_string(i));
        ASSERT_EQ(element.Child(1)->MemberName(), "flag");
        const int longOnes = i % 100 == 0 ? 20 : 2;
        ASSERT_EQ(element.GetCount(), 2 + longOnes);
        TJsonNode* last = element.Child(longName(longOnes - 1));
        ASSERT_NE(last, nullptr) << i;
        ASSERT_EQ(last->Child(0)->GetValue(), std::to_string(i + longOnes - 1));
    }

    static std::size_t blockBytes(const TJsonNode& node)
    {
        return json::detail::Arena::of(node).blockBytes();
    }
};

TEST_F(ForgetElementsTest, AWalkInOrderGivesTheMemoryBackAndLeavesTheRest)
{
    TJsonNode root;
    root.Parse(exportText());
    TJsonNode* list = root.Child("list");
    ASSERT_EQ(list->GetCount(), kElements);
    const std::size_t whole = blockBytes(root);

    std::size_t least = whole;
    int forgotten = 0;
    for (int i = 0; i < kElements; ++i) {
        expectElement(*list->Child(i - forgotten), i);
        if (i % 97 == 96) {
            list->ForgetElements(i + 1 - forgotten);
            forgotten = i + 1;
            least = std::min(least, blockBytes(root));
            // The elements not yet forgotten are as they were, the first of them now first.
            ASSERT_EQ(list->GetCount(), kElements - forgotten);
            expectElement(*list->Child(0), i + 1);
        }
    }
    list->ForgetElements(kElements - forgotten);
    // What stays is the array's list and the blocks of its first and last elements,
    // the last one a block of the largest size.
    EXPECT_LT(blockBytes(root), whole / 3);
    EXPECT_LT(least, whole);

    EXPECT_EQ(list->GetCount(), 0);
    EXPECT_EQ(root.Child("head")->GetValue(), "1");
    EXPECT_EQ(root.Force("tail/t")->GetAsString(), "x");

    // The tree goes on growing where blocks were given back; large objects made now are
    // found through indexes of their own.
    for (int round = 0; round < 3; ++round) {
        TJsonNode* grown = root.Force("grown" + std::to_string(round));
        for (int m = 0; m < 40; ++m) grown->Force(longName(m))->SetAsNumber(m);
        for (int m = 0; m < 40; ++m) {
            ASSERT_EQ(grown->Child(longName(m))->GetValue(), std::to_string(m));
        }
    }
    const std::string text = root.ToString();
    EXPECT_NE(text.find("\"list\": [ ],"), std::string::npos);
    EXPECT_EQ(text.find("\"id\""), std::string::npos);
}

TEST_F(ForgetElementsTest, AGrowingArrayGivesBackTheLargeListsItLeaves)
{
    // 131,073 elements: a list of 262,144 entries, and behind it lists of 131,072, 65,536
    // and 32,768 entries (1.75 MiB), each in a block of its own, that nothing needs any more.
    constexpr int kCount = 131073;
    TJsonNode root;
    TJsonNode* array = root.Force("a")->GetAsArray();
    for (int i = 0; i < kCount; ++i) array->Add(std::string_view{}, nkNull);
    ASSERT_EQ(array->GetCount(), kCount);
    EXPECT_EQ(array->Child(kCount - 1)->GetValue(), "null");
    const std::size_t nodes = std::size_t{kCount} * sizeof(TJsonNode);
    const std::size_t list = std::size_t{262144} * sizeof(TJsonNode*);
    // Nodes, the live list, the shorter lists (256 KiB at most) and the unused end of the
    // last block (1 MiB at most): less than the lists left behind would add.
    EXPECT_LT(blockBytes(root), nodes + list + (std::size_t{3} << 19));
}

TEST_F(ForgetElementsTest, OnlyTheReadersArraysGiveMemoryBack)
{
    // Built by Add: its elements lie among other nodes. Read, then grown: the new
    // elements lie after what was stored since the read.
    TJsonNode built;
    TJsonNode* list = built.Force("list")->GetAsArray();
    for (int i = 0; i < 3000; ++i) {
        list->Add(nkNumber, {}, std::to_string(i));
        built.Force("other" + std::to_string(i))->SetAsString("kept");
    }
    TJsonNode grown;
    grown.Parse(exportText());
    TJsonNode* grownList = grown.Child("list");
    grown.Force("after")->SetAsString("kept");
    grownList->Add(nkNumber, {}, "1");

    for (TJsonNode* root : {&built, &grown}) {
        TJsonNode* array = root == &built ? list : grownList;
        const std::size_t whole = blockBytes(*root);
        array->ForgetElements(array->GetCount() - 1);
        EXPECT_EQ(blockBytes(*root), whole);
        ASSERT_EQ(array->GetCount(), 1);
        EXPECT_EQ(array->Child(0)->Kind(), nkNumber);
    }
    EXPECT_EQ(built.Child("other2999")->GetAsString(), "kept");
    EXPECT_EQ(grown.Child("after")->GetAsString(), "kept");
    EXPECT_EQ(grown.Child("head")->GetValue(), "1");
}

TEST_F(ForgetElementsTest, CallsOnTwoArraysInTurnLeaveTheRestAlone)
{
    // Short names only, so that the null nodes of the forgotten places sit in the tree's
    // first block of names, stored before any element.
    auto arrayText = [](char tag) {
        std::string text = "[";
        for (int i = 0; i < 20000; ++i) {
            if (i > 0) text += ',';
            text += std::string(R"({"id": ")") + tag + std::to_string(i) + R"(", "v": [1]})";
        }
        return text + "]";
    };
    TJsonNode root;
    root.Parse(R"({"head": "h", "a": )" + arrayText('a') + R"(, "mid": "m", "b": )" +
               arrayText('b') + R"(, "tail": "t"})");
    TJsonNode* a = root.Child("a");
    TJsonNode* b = root.Child("b");
    int done = 0;
    for (int upTo : {5000, 10000, 15000, 19000}) {
        a->ForgetElements(upTo - done);
        b->ForgetElements(upTo - done);
        done = upTo;
        for (TJsonNode* array : {a, b}) {
            const std::string tag = array == a ? "a" : "b";
            ASSERT_EQ(array->GetCount(), 20000 - upTo);
            for (int i = upTo; i < 20000; i += 97) {
                ASSERT_EQ(array->Child(i - upTo)->Child("id")->GetAsString(),
                          tag + std::to_string(i));
            }
        }
    }
    EXPECT_EQ(root.Child("head")->GetAsString(), "h");
    EXPECT_EQ(root.Child("mid")->GetAsString(), "m");
    EXPECT_EQ(root.Child("tail")->GetAsString(), "t");
}

TEST_F(ForgetElementsTest, ANewReadOfTheTreeStartsAfresh)
{
    TJsonNode root;
    root.Parse(exportText());
    root.Child("list")->ForgetElements(kElements / 2);
    // Counts below 1, and nodes other than arrays, change nothing.
    root.Child("list")->ForgetElements(0);
    root.Child("list")->ForgetElements(-1);
    root.Child("tail")->ForgetElements(1);
    EXPECT_EQ(root.Force("tail/t")->GetAsString(), "x");
    expectElement(*root.Child("list")->Child(0), kElements / 2);

    root.Parse(exportText());
    TJsonNode* list = root.Child("list");
    for (int i = 0; i < kElements; i += 500) expectElement(*list->Child(i), i);
    const std::size_t whole = blockBytes(root);
    list->ForgetElements(kElements - 1);
    EXPECT_LT(blockBytes(root), whole);
    expectElement(*list->Child(0), kElements - 1);
}

// Every public call on an array whose first elements were forgotten, as a walk leaves it:
// it holds what is left and nothing else, as if it had been read so.
TEST(ConsumedArray, EveryCallSeesOnlyWhatIsLeft)
{
    constexpr int kRead = 5000;
    constexpr int kForgotten = 3000;
    constexpr int kLeft = kRead - kForgotten;
    auto idOf = [](TJsonNode* element) { return element->Child("id")->GetAsString(); };
    struct Row
    {
        const char* call;
        std::function<void(TJsonNode& root, TJsonNode& list)> check;
    };
    const std::vector<Row> rows = {
        {"Kind, GetCount, Parent",
         [&](TJsonNode& root, TJsonNode& list) {
             EXPECT_EQ(list.Kind(), nkArray);
             EXPECT_EQ(list.GetCount(), kLeft);
             EXPECT_EQ(list.Child(0)->Parent(), &list);
             EXPECT_EQ(list.Parent(), &root);
         }},
        {"Child by index",
         [&](TJsonNode&, TJsonNode& list) {
             EXPECT_EQ(idOf(list.Child(0)), "3000");
             EXPECT_EQ(idOf(list.Child(kLeft - 1)), "4999");
             ExpectJsonError([&] { list.Child(kLeft); }, SIndexOutOfBounds);
             ExpectJsonError([&] { list.Child(-1); }, SIndexOutOfBounds);
         }},
        {"Child by name",
         [&](TJsonNode&, TJsonNode& list) {
             EXPECT_EQ(list.Child("0"), list.Child(0));
             EXPECT_EQ(list.Child("1999"), list.Child(kLeft - 1));
             EXPECT_EQ(list.Child("2000"), nullptr);
             EXPECT_EQ(list.Child("4999"), nullptr);
         }},
        {"GetName and MemberName of the elements",
         [&](TJsonNode&, TJsonNode& list) {
             EXPECT_EQ(list.Child(0)->GetName(), "0");
             EXPECT_EQ(list.Child(10)->GetName(), "10");
             EXPECT_EQ(list.Child(kLeft - 1)->GetName(), "1999");
             EXPECT_EQ(list.Child(10)->MemberName(), "");
             EXPECT_TRUE(list.Child(10)->MemberNameId().Empty());
             EXPECT_EQ(list.GetName(), "list");
         }},
        {"setters change one element only",
         [&](TJsonNode&, TJsonNode& list) {
             list.Child(0)->SetAsString("changed");
             EXPECT_EQ(list.Child(0)->GetAsString(), "changed");
             EXPECT_EQ(idOf(list.Child(1)), "3001");
         }},
        {"GetValue, Format, ToString, AppendFormat, WriteFormat",
         [&](TJsonNode& root, TJsonNode& list) {
             const std::string text = list.GetValue();
             EXPECT_EQ(text.rfind("\"list\": [\n\t{\n\t\t\"id\": \"3000\"\n\t},", 0), 0u) << text;
             EXPECT_EQ(text.find("\"2999\""), std::string::npos);
             EXPECT_NE(text.find("\"4999\""), std::string::npos);
             EXPECT_EQ(list.Format({}), text);
             EXPECT_EQ(list.ToString(), text);
             std::string appended;
             list.AppendFormat(appended);
             EXPECT_EQ(appended, text);
             EXPECT_NE(root.ToString().find("\t\"list\": [\n\t\t{\n\t\t\t\"id\": \"3000\""),
                       std::string::npos);
         }},
        {"Add appends after what is left, names move on from there",
         [&](TJsonNode&, TJsonNode& list) {
             TJsonNode* added = list.Add(nkNumber, "x", "7");
             ASSERT_EQ(list.GetCount(), kLeft + 1);
             EXPECT_EQ(list.Child(kLeft), added);
             EXPECT_EQ(added->GetName(), "2000");
             EXPECT_EQ(list.Child(0)->GetName(), "0");
             EXPECT_EQ(list.Child(kLeft - 1)->GetName(), "1999");
             EXPECT_EQ(list.Add("y", nkString)->GetName(), "2001");
             EXPECT_EQ(idOf(list.Child("0")), "3000");
         }},
        {"Force, ForceMember, PrefetchMember",
         [&](TJsonNode& root, TJsonNode& list) {
             EXPECT_EQ(root.Force("list/0/id")->GetAsString(), "3000");
             EXPECT_EQ(list.Force("1999/id")->GetAsString(), "4999");
             EXPECT_EQ(list.ForceMember("5"), list.Child(5));
             JsonMemberName five("5");
             EXPECT_EQ(list.ForceMember(five), list.Child(5));
             const std::string_view six = "6";
             EXPECT_EQ(list.ForceMember(six, list.PrefetchMember(six)), list.Child(6));
             EXPECT_EQ(list.GetCount(), kLeft);
             // A position past the end appends, as on any array.
             TJsonNode* appended = list.Force("2999");
             EXPECT_EQ(list.GetCount(), kLeft + 1);
             EXPECT_EQ(appended->GetName(), "2000");
         }},
        {"ForgetElements again",
         [&](TJsonNode&, TJsonNode& list) {
             list.ForgetElements(0);
             list.ForgetElements(-5);
             EXPECT_EQ(list.GetCount(), kLeft);
             list.ForgetElements(1000);
             ASSERT_EQ(list.GetCount(), kLeft - 1000);
             EXPECT_EQ(idOf(list.Child(0)), "4000");
             EXPECT_EQ(list.Child(0)->GetName(), "0");
             list.ForgetElements(kRead);
             EXPECT_EQ(list.GetCount(), 0);
             EXPECT_EQ(list.GetValue(), "\"list\": [ ]");
             EXPECT_EQ(list.Add(nkNull, {}, {})->GetName(), "0");
         }},
        {"Clear, GetAsArray, GetAsObject",
         [&](TJsonNode&, TJsonNode& list) {
             EXPECT_EQ(list.GetAsArray(), &list);
             EXPECT_EQ(list.GetCount(), kLeft);
             list.Clear();
             EXPECT_EQ(list.GetCount(), 0);
             EXPECT_EQ(list.Add(nkNull, {}, {})->GetName(), "0");
             list.GetAsObject();
             EXPECT_EQ(list.GetValue(), "\"list\": { }");
         }},
        {"scalar accessors",
         [&](TJsonNode&, TJsonNode& list) {
             EXPECT_EQ(list.GetAsString(), "");
             EXPECT_EQ(list.GetValue(), "\"\"");
             list.SetAsNumber(2);
             EXPECT_EQ(list.GetValue(), "2");
             list.SetAsBoolean(true);
             EXPECT_EQ(list.GetValue(), "true");
             std::string scratch;
             list.SetAsString("s");
             EXPECT_EQ(list.GetAsStringView(scratch), "s");
             EXPECT_EQ(list.GetAsNull()->GetValue(), "null");
             EXPECT_EQ(list.GetCount(), 0);
         }},
        {"Parse, LoadFromStream, Error",
         [&](TJsonNode&, TJsonNode& list) {
             list.Parse("[1, 2]");
             ASSERT_EQ(list.GetCount(), 2);
             EXPECT_EQ(list.Child(1)->GetName(), "1");
             list.ForgetElements(1);
             std::istringstream stream("[3, 4, 5]");
             list.LoadFromStream(stream);
             ASSERT_EQ(list.GetCount(), 3);
             EXPECT_EQ(list.Child(2)->GetValue(), "5");
             ExpectJsonError([&] { list.Error(); }, SParsingError);
         }},
    };
    std::string text = R"({"head": 1, "list": [)";
    for (int i = 0; i < kRead; ++i) {
        text += std::string(i > 0 ? "," : "") + R"({"id": ")" + std::to_string(i) + R"("})";
    }
    text += R"(], "tail": "t"})";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.call);
        TJsonNode root;
        root.Parse(text);
        TJsonNode& list = *root.Child("list");
        list.ForgetElements(kForgotten);
        row.check(root, list);
        EXPECT_EQ(root.Child("tail")->GetAsString(), "t");
    }
}
