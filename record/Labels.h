#pragma once
// What the technician may name a unit and a reference load with. Commas, quotes, backslashes and
// a leading = + - @ are accepted (the row quotes or escapes them); what could break a line,
// disguise a text or swamp a row is refused.

#include <QByteArrayView>
#include <QString>
#include <optional>

// A unit's serial or asset number: at most this many characters.
inline constexpr qsizetype kMaxUnitLength = 100;
// The reference load's identity and certificate.
inline constexpr qsizetype kMaxReferenceLength = 500;

// The label's text when utf8 is acceptable; otherwise nothing and why (one line in English, for
// standard error): not UTF-8, a control or formatting character (line breaks, tabs, escape
// sequences, direction overrides), or longer than limit characters.
std::optional<QString> checkedLabel(QByteArrayView utf8, qsizetype limit, QString* why);
