#pragma once
// The Japanese code page the unit and the window speak (Shift_JIS as code page 932 has it, with
// its NEC and IBM extensions), one system's converter or another's.

#include <QByteArray>
#include <QString>
#include <QStringView>
#include <optional>

// text in the code page; nothing when a character of it has no form there (exactly: no best
// fit, no substitute).
std::optional<QByteArray> toJapaneseCodePage(QStringView text);

// Text of bytes in the code page; bytes it cannot decode become substitutes.
QString fromJapaneseCodePage(const QByteArray& bytes);
