// The regional separators of number texts: the one rule that turns a locale's separator
// texts into them, and the process-wide setting that the window and the command line
// make from the system's locale. A conversion run reads the setting once, when it
// starts, and hands it to the code that reads numbers.
#pragma once

#include "json/jsontree.h"

#include <string_view>

// The separators of a locale's decimal separator and thousands separator texts (UTF-8).
// A separator must be one byte to be looked for in a number text: a thousands separator
// of any other length counts as none ('\0'), a decimal separator of any other length as
// ".". (A thousands separator other than the decimal one makes a text that holds it
// invalid; a text with a "," is invalid anyway unless "," is the decimal separator.)
NumberSeparators NumberSeparatorsFrom(std::string_view decimal, std::string_view thousands);

// The process-wide separators (defaults "." and ",").
NumberSeparators GetNumberSeparators();
void SetNumberSeparators(NumberSeparators separators);
