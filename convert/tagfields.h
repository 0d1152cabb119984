// The rules that map a variable object's fields onto its tag of the device record.
#pragma once

#include "json/jsontree.h"

#include <string>
#include <string_view>

// Applies the rule of the field's name ("variable", "dataType", "modbusAddress",
// "modbusRegType", "valueConverters") to `tag`, the node at "tags/t_" + its short id. An
// address text is read with `separators`. Throws ConvertError for an address text that
// is not a number and std::invalid_argument for an empty type text in a cast.
void MapTagFieldOf(TJsonNode& field, TJsonNode& tag, NumberSeparators separators);

// The normalised type name: UpperFirstChar, "Ui" -> "UI", UInt8 -> UInt16, Int8 -> Int16.
std::string NormalizeTypeName(std::string_view text);

// Lower-cases the ASCII letters, then upper-cases the first byte and every byte that
// follows a separator byte. Throws std::invalid_argument for an empty text.
std::string UpperFirstChar(std::string_view text);
