// The properties that the fuzz targets check, one entry point per target. The libFuzzer
// targets and the regression replay test call the very same functions.
#pragma once

#include <stdexcept>
#include <string_view>

namespace fuzz {

// A property that did not hold; the message says which and why.
class FuzzCheckFailure : public std::logic_error
{
public:
    using std::logic_error::logic_error;
};

// Parse of arbitrary bytes into a root, then GetValue: the nesting count is back at 0, a
// refused text leaves an empty container, and the text of an accepted document parses
// again to the same text. Nothing after the first zero byte changes the outcome.
void ParseRoot(std::string_view data);

// Parse of arbitrary bytes into a member node (an array element and an object member):
// any value is accepted; an accepted value's text parses again to the same text.
void ParseMember(std::string_view data);

// JsonStringDecode(JsonStringEncode(bytes)) gives the bytes back, zero bytes included;
// the encoding is a strict JSON string literal that the reader keeps as it is.
void StringLiteral(std::string_view data);

// The whole conversion run on the bytes as an export file: when a file is written its
// text parses again as one device record holding one tag per variable object with a
// known field; when none is written, the run had a reason.
void Conversion(std::string_view data);

// Entry points by the name of their folder in fuzz/corpus and fuzz/regressions.
using TargetFunction = void (*)(std::string_view);
struct Target
{
    const char* name;
    TargetFunction run;
};
inline constexpr Target kTargets[] = {{"parse_root", ParseRoot},
                                      {"parse_member", ParseMember},
                                      {"string_literal", StringLiteral},
                                      {"conversion", Conversion}};

}  // namespace fuzz
