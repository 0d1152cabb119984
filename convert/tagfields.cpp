#include "convert/tagfields.h"

#include <array>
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

}  // namespace

std::string UpperFirstChar(std::string_view text)
{
    if (text.empty()) {
        throw std::invalid_argument("Empty type name: a type needs at least one character");
    }
    std::string r(text);
    for (char& c : r) c = toLower(c);
    r[0] = toUpper(r[0]);
    for (std::size_t i = 0; i + 1 < r.size(); ++i) {
        if (kIsSeparator[static_cast<unsigned char>(r[i])]) r[i + 1] = toUpper(r[i + 1]);
    }
    return r;
}

std::string NormalizeTypeName(std::string_view text)
{
    std::string t = UpperFirstChar(text);
    if (t.size() >= 2 && t[0] == 'U' && t[1] == 'i') t[1] = 'I';
    if (t == "UInt8") return "UInt16";
    if (t == "Int8") return "Int16";
    return t;
}

void MapTagFieldOf(TJsonNode& field, TJsonNode& tag, NumberSeparators separators)
{
    const std::string_view name = field.MemberName();
    if (name == "variable") {
        const std::string s = field.GetAsString();
        TJsonNode* member = tag.Force("name");
        const std::size_t hash = s.find('#');
        member->SetAsString(hash == std::string::npos ? std::string_view(s)
                                                      : std::string_view(s).substr(hash + 1));
    } else if (name == "dataType") {
        const std::string s = field.GetAsString();
        std::string type = s.empty() ? std::string() : NormalizeTypeName(s);
        tag.Force("type")->SetAsString(type);
    } else if (name == "modbusAddress") {
        // The member exists before the text is read: a text that is not a number leaves
        // it behind as an empty object.
        TJsonNode* member = tag.Force("address");
        const double address = TextToNumber(field.GetAsString(), separators);
        member->SetAsString(NumberToText(address + 1, separators.decimal));
    } else if (name == "modbusRegType") {
        if (const char* code = registerAreaCode(field.GetAsString())) {
            tag.Force("memaddress")->SetAsString(code);
        }
    } else if (name == "valueConverters") {
        if (field.Kind() != nkArray || field.GetCount() < 1) return;
        const std::string e = field.Child(0)->GetAsString();
        if (e.compare(0, 5, "cast(") != 0) return;
        // What follows the first comma, without the last byte (the closing parenthesis of
        // a well-formed cast); with no comma, from the first byte.
        const std::size_t comma = e.find(',');
        const std::size_t start = comma == std::string::npos ? 0 : comma + 1;
        const std::size_t stop = e.size() - 1;
        std::string_view typeText =
            start < stop ? std::string_view(e).substr(start, stop - start) : std::string_view();
        std::string type = NormalizeTypeName(typeText);
        tag.Force("type")->SetAsString(type);
    }
}
