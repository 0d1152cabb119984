#include "convert/tagfields.h"

#include "json/words.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace {

// The separator bytes of UpperFirstChar, taken byte by byte from this UTF-8 text, so
// that the bytes of the inverted marks and the degree sign count one by one.
constexpr std::string_view kSep = "|\xC2\xB0!\"#$%&/()={}[]\xC2\xBF?\xC2\xA1''+*-_.,;:<> ";

constexpr std::array<bool, 256> makeSeparatorTable()
{
    std::array<bool, 256> table{};
    for (char c : kSep) table[static_cast<unsigned char>(c)] = true;
    return table;
}
constexpr std::array<bool, 256> kIsSeparator = makeSeparatorTable();

char toUpper(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}
char toLower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

const char* registerAreaCode(std::string_view regType)
{
    // Spelled as the export writes them.
    if (regType == "coil") return "000000";
    if (regType == "discrete_imput") return "100000";
    if (regType == "imput_register") return "300000";
    if (regType == "holding_register") return "400000";
    return nullptr;
}

// UpperFirstChar of a text of at least one byte, into `r`, whose storage is reused.
void upperFirstCharInto(std::string_view text, std::string& r)
{
    r.assign(text);
    for (char& c : r) c = toLower(c);
    r[0] = toUpper(r[0]);
    for (std::size_t i = 0; i + 1 < r.size(); ++i) {
        if (kIsSeparator[static_cast<unsigned char>(r[i])]) r[i + 1] = toUpper(r[i + 1]);
    }
}

void throwEmptyTypeName()
{
    throw std::invalid_argument("Empty type name: a type needs at least one character");
}

// NormalizeTypeName into `t`, whose storage is reused.
void normalizeTypeNameInto(std::string_view text, std::string& t)
{
    if (text.empty()) throwEmptyTypeName();
    upperFirstCharInto(text, t);
    if (t.size() >= 2 && t[0] == 'U' && t[1] == 'i') t[1] = 'I';
    if (t == "UInt8") {
        t = "UInt16";
    } else if (t == "Int8") {
        t = "Int16";
    }
}

}  // namespace

std::string UpperFirstChar(std::string_view text)
{
    if (text.empty()) throwEmptyTypeName();
    std::string r;
    upperFirstCharInto(text, r);
    return r;
}

std::string NormalizeTypeName(std::string_view text)
{
    std::string t;
    normalizeTypeNameInto(text, t);
    return t;
}

KnownField KnownFieldOf(std::string_view name)
{
    // The lengths tell the names apart but for two pairs; the names of 8 to 16 bytes are
    // compared as their first and their last eight bytes.
    const std::size_t size = name.size();
    if (size != 8 && size != 13 && size != 15) return KnownField::none;
    const std::uint64_t head = json::LoadWord<std::uint64_t>(name.data());
    const std::uint64_t tail = json::LoadWord<std::uint64_t>(name.data() + size - 8);
    auto is = [head, tail](std::string_view known) {
        return head == json::LoadWord<std::uint64_t>(known.data()) &&
               tail == json::LoadWord<std::uint64_t>(known.data() + known.size() - 8);
    };
    switch (size) {
        case 8:
            if (is("variable")) return KnownField::variable;
            if (is("dataType")) return KnownField::dataType;
            break;
        case 13:
            if (is("modbusAddress")) return KnownField::modbusAddress;
            if (is("modbusRegType")) return KnownField::modbusRegType;
            break;
        default:
            if (is("valueConverters")) return KnownField::valueConverters;
            break;
    }
    return KnownField::none;
}

namespace {

// The key of a text of 1 to 8 bytes: its bytes, zero-filled to eight, and for a text of
// up to 7 bytes its length in the top byte. No two texts have the same key; an 8-byte text
// whose last byte is below 8 has none, and neither has any other text: 0.
std::uint64_t typeKey(std::string_view text)
{
    const std::size_t size = text.size();
    const char* p = text.data();
    if (size == 8) {
        const std::uint64_t word = json::LoadWord<std::uint64_t>(p);
        return word >> 56 >= 8 ? word : 0;
    }
    if (size == 0 || size > 8) return 0;
    std::uint64_t key = 0;
    if (size >= 4) {
        // The first four bytes, and the rest as the top bytes of the last four.
        const std::uint64_t last = json::LoadWord<std::uint32_t>(p + size - 4);
        key = std::uint64_t{json::LoadWord<std::uint32_t>(p)} | (last >> (8 * (8 - size))) << 32;
    } else {
        for (std::size_t i = 0; i < size; ++i) {
            key |= std::uint64_t{static_cast<unsigned char>(p[i])} << (8 * i);
        }
    }
    return key | std::uint64_t{size} << 56;
}

// NormalizeTypeName of a type text, looked up among the last ones met first.
const std::string& normalTypeName(std::string_view text, TagMapping& mapping)
{
    const std::uint64_t key = typeKey(text);
    if (key != 0) {
        for (std::size_t i = 0; i < mapping.typeKeys.size(); ++i) {
            if (mapping.typeKeys[i] == key) return mapping.types[i].second;
        }
    } else {
        for (const auto& [seen, normal] : mapping.types) {
            if (!seen.empty() && json::SameText(seen, text)) return normal;
        }
    }
    normalizeTypeNameInto(text, mapping.typeName);
    if (text.empty()) return mapping.typeName;
    mapping.typeKeys[mapping.nextType] = key;
    auto& [seen, normal] = mapping.types[mapping.nextType];
    mapping.nextType = (mapping.nextType + 1) % mapping.types.size();
    seen.assign(text);
    normal.assign(mapping.typeName);
    return normal;
}

}  // namespace

void MapKnownField(KnownField known, TJsonNode& field, TJsonNode& tag, TagMapping& mapping)
{
    switch (known) {
        case KnownField::variable: {
            const std::string_view s = field.GetAsStringView(mapping.text);
            TJsonNode* member = tag.ForceMember(mapping.name);
            const std::size_t hash = s.find('#');
            member->SetAsString(hash == std::string_view::npos ? s : s.substr(hash + 1));
            break;
        }
        case KnownField::dataType: {
            const std::string_view s = field.GetAsStringView(mapping.text);
            if (s.empty()) {
                tag.ForceMember(mapping.type)->SetAsString({});
            } else {
                const std::string& type = normalTypeName(s, mapping);
                tag.ForceMember(mapping.type)->SetAsString(type);
            }
            break;
        }
        case KnownField::modbusAddress: {
            // The member exists before the text is read: a text that is not a number
            // leaves it behind as an empty object.
            TJsonNode* member = tag.ForceMember(mapping.address);
            const double address =
                TextToNumber(field.GetAsStringView(mapping.text), mapping.separators);
            member->SetAsString(NumberToText(address + 1, mapping.separators.decimal));
            break;
        }
        case KnownField::modbusRegType:
            if (const char* code = registerAreaCode(field.GetAsStringView(mapping.text))) {
                tag.ForceMember(mapping.memaddress)->SetAsString(code);
            }
            break;
        case KnownField::valueConverters: {
            if (field.Kind() != nkArray || field.GetCount() < 1) return;
            const std::string_view e = field.Child(0)->GetAsStringView(mapping.text);
            if (!e.starts_with("cast(")) return;
            // What follows the first comma, without the last byte (the closing parenthesis
            // of a well-formed cast); with no comma, from the first byte.
            const std::size_t comma = e.find(',');
            const std::size_t start = comma == std::string_view::npos ? 0 : comma + 1;
            const std::size_t stop = e.size() - 1;
            const std::string_view typeText =
                start < stop ? e.substr(start, stop - start) : std::string_view();
            const std::string& type = normalTypeName(typeText, mapping);
            tag.ForceMember(mapping.type)->SetAsString(type);
            break;
        }
        case KnownField::none:
            break;
    }
}
