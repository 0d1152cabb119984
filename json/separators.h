// The regional separators of number texts: the one rule that turns a locale's separator
// texts into them, the system's own setting, and the process-wide setting that the window
// and the command line make from it. A conversion run reads the process-wide setting once,
// when it starts, and hands it to the code that reads numbers.
#pragma once

#include "json/numbertext.h"

#include <optional>
#include <string_view>

// The separators of a locale's decimal separator and thousands separator texts (UTF-8).
// A separator must be one byte to be looked for in a number text: a thousands separator
// of any other length counts as none ('\0'), a decimal separator of any other length as
// ".". (A thousands separator other than the decimal one makes a text that holds it
// invalid; a text with a "," is invalid anyway unless "," is the decimal separator.)
NumberSeparators NumberSeparatorsFrom(std::string_view decimal, std::string_view thousands);

#ifdef _WIN32
// The separators of a Windows locale by name, by the rule above; nullptr names the user's
// own, with the changes the user made to them. Nothing when the locale is unknown.
std::optional<NumberSeparators> NumberSeparatorsFrom(const wchar_t* localeName);
#endif

// The separators of the system's regional settings, by the rule above; nothing when the
// system does not give them. On Windows those the user set (read anew at every call: they
// may change while the program runs); elsewhere those of the C library's current locale,
// which the program sets from the environment (LC_ALL, LC_NUMERIC, LANG).
std::optional<NumberSeparators> SystemNumberSeparators();

// The process-wide separators (defaults "." and ",").
NumberSeparators GetNumberSeparators();
void SetNumberSeparators(NumberSeparators separators);
