#pragma once
// The display forms the device operations share.

#include <QByteArray>
#include <QString>

#include "platform/rtl/SysUtils.h"

// The six-digit display form: decimal text with "0" put in front until it is six characters
// long (-12 gives 000-12); longer texts stay whole. Also the digits of "CFG" and "CL".
inline QString sixDigitForm(int value) {
    return IntToStr(value).rightJustified(6, u'0');
}

// Characters the unit sent, as the window shows them: up to a NUL, decoded as Shift-JIS.
inline QString replyText(const QByteArray& bytes) {
    const qsizetype end = bytes.indexOf('\0');
    return FromShiftJis(end < 0 ? bytes : bytes.first(end));
}
