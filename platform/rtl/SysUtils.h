// Run-time library: integer conversion both ways and Shift-JIS texts.
#pragma once

#include <QByteArray>
#include <QString>

#include <exception>
#include <string>

// A text that is not a valid number; the message is meant for the user as it stands.
class EConvertError : public std::exception {
public:
    explicit EConvertError(const QString& message);

    // The message in UTF-8.
    const char* what() const noexcept override { return m_utf8.c_str(); }
    QString message() const { return m_message; }

private:
    QString m_message;
    std::string m_utf8;
};

// The signed 32-bit integer that `text` spells (decimal, or "$", "x", "X", "0x", "0X" and up to
// eight significant hex digits as a bit pattern), after any leading spaces; throws EConvertError.
int StrToInt(const QString& text);

// Decimal text, "-" for negatives, no leading zeros.
QString IntToStr(int value);

// Length in the Japanese code page: ASCII and half-width katakana one, full-width two,
// a character the code page cannot hold one (it would become "?").
int ShiftJisLength(const QString& text);

// The system's own words for an error number (errno), as strerror gives them.
QString SysErrorMessage(int error);

// Text of bytes in the Japanese code page; bytes it cannot decode become substitutes.
QString FromShiftJis(const QByteArray& bytes);
