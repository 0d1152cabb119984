#include <gtest/gtest.h>

#include "json/jsontree.h"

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
