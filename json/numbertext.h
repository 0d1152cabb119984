// Number text: how a number value is written, and how a text is read as a number with
// the regional separators of the user.
#pragma once

#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

// Returns the number text of a finite value: 15 significant digits, plain notation for
// decimal exponents -5..14, "d.dddE[-]x" otherwise; `decimal` is the decimal separator.
std::string NumberToText(double value, char decimal);

// The error of TextToNumber: its message is the text in double quotes followed by
// " is an invalid float". The text is a byte string and may hold a zero byte, where
// what() ends: Message() is the whole message.
class ConvertError : public std::runtime_error
{
public:
    explicit ConvertError(const std::string& message)
        : std::runtime_error(message), m_message(std::make_shared<const std::string>(message))
    {
    }
    const std::string& Message() const { return *m_message; }

private:
    std::shared_ptr<const std::string> m_message;
};

// The whole message of an error: Message() of a ConvertError, what() of any other.
std::string MessageOf(const std::exception& error);

// The regional separators that number texts are read with. A thousands separator of
// '\0' means the locale has none.
struct NumberSeparators
{
    char decimal = '.';
    char thousands = ',';
};

// Reads a number text with the given regional separators. Throws ConvertError.
double TextToNumber(std::string_view text, NumberSeparators separators);
