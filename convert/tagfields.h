// The rules that map a variable object's fields onto its tag of the device record.
#pragma once

#include "json/jsontree.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

// The known fields of a variable object.
enum class KnownField : std::uint8_t {
    none,
    variable,
    dataType,
    modbusAddress,
    modbusRegType,
    valueConverters
};

// The known field of that name; KnownField::none for any other name.
KnownField KnownFieldOf(std::string_view name);

// KnownFieldOf the names of the members of one tree's objects, remembered by the place of
// the member in its object and the id of its stored name: the objects of a list mostly
// have the same members in the same order, and share their stored names. One KnownFields
// serves one tree, for no longer than its root lives (see JsonNameId).
class KnownFields
{
public:
    // The known field that `member`, at `place` in its object, is.
    KnownField Of(const TJsonNode& member, std::size_t place)
    {
        const JsonNameId id = member.MemberNameId();
        Seen& seen = m_seen[place % kPlaces];
        if (seen.name != id || id.Empty()) seen = {id, KnownFieldOf(member.MemberName())};
        return seen.known;
    }

private:
    // Places remembered; a member further on shares the slot of a place before it.
    static constexpr std::size_t kPlaces = 16;
    struct Seen
    {
        JsonNameId name;
        KnownField known = KnownField::none;
    };
    std::array<Seen, kPlaces> m_seen{};
};

// What one walk keeps from field to field: the tag's member names, stored in the device
// tree once, and room for texts that cannot be read in place.
struct TagMapping
{
    explicit TagMapping(NumberSeparators numberSeparators) : separators(numberSeparators) {}

    NumberSeparators separators;
    JsonMemberName id{"id"};
    JsonMemberName name{"name"};
    JsonMemberName type{"type"};
    JsonMemberName address{"address"};
    JsonMemberName memaddress{"memaddress"};
    std::string text;
    std::string typeName;
    // The last type texts met and their normal names: an export has only a few types. A
    // text of 1 to 8 bytes is also kept as one word, its key (0 for any other text).
    std::array<std::pair<std::string, std::string>, 8> types;
    std::array<std::uint64_t, 8> typeKeys{};
    std::size_t nextType = 0;
};

// Applies the rule of the known field `known` ("variable", "dataType", "modbusAddress",
// "modbusRegType", "valueConverters"), whose node is `field`, to `tag`, the node at
// "tags/t_" + its short id; does nothing for KnownField::none. An address text is read
// with the mapping's separators. Throws ConvertError for an address text that is not a
// number and std::invalid_argument for an empty type text in a cast.
void MapKnownField(KnownField known, TJsonNode& field, TJsonNode& tag, TagMapping& mapping);

// The normalised type name: UpperFirstChar, "Ui" -> "UI", UInt8 -> UInt16, Int8 -> Int16.
std::string NormalizeTypeName(std::string_view text);

// Lower-cases the ASCII letters, then upper-cases the first byte and every byte that
// follows a separator byte. Throws std::invalid_argument for an empty text.
std::string UpperFirstChar(std::string_view text);
