#include "platform/UserLanguage.h"

#include <QByteArray>
#include <QtGlobal>
#include <clocale>

namespace {

// The locale name the C library would use for messages: the first of LC_ALL, LC_MESSAGES and
// LANG that is set and not empty.
QByteArray messagesLocale() {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const QByteArray value = qgetenv(name);
        if (!value.isEmpty())
            return value;
    }
    return {};
}

// language[_territory][.codeset][@modifier]: Japanese only with UTF-8, which is what the tool
// writes; ja_JP alone means EUC-JP, where its lines would be garbage.
bool asksForJapanese(const QByteArray& locale) {
    const qsizetype dot = locale.indexOf('.');
    if (dot < 0)
        return false;
    QByteArray language = locale.first(dot);
    if (const qsizetype underscore = language.indexOf('_'); underscore >= 0)
        language.truncate(underscore);
    QByteArray codeset = locale.sliced(dot + 1);
    if (const qsizetype at = codeset.indexOf('@'); at >= 0)
        codeset.truncate(at);
    codeset = codeset.toLower();
    return language == "ja" && (codeset == "utf-8" || codeset == "utf8");
}

// A locale the C library cannot load (not generated on this machine, a made-up name) or one
// that is not UTF-8 leaves Qt to switch the character type alone to UTF-8; the X library takes
// that mixed locale for Latin-1 and garbles the window title's older property. The whole process
// then runs in C.UTF-8, which is what it would mostly have had anyway.
void settleOnUtf8() {
    const char* loaded = std::setlocale(LC_ALL, "");
    const QByteArray type = loaded ? QByteArray(std::setlocale(LC_CTYPE, nullptr)).toLower() : "";
    if (!type.contains(".utf-8") && !type.contains(".utf8")) {
        qputenv("LC_ALL", "C.UTF-8");
        std::setlocale(LC_ALL, "");
    }
}

}  // namespace

bool userAsksForJapanese() {
    // Read before settling: C.UTF-8 would hide what the user asked for.
    const bool japanese = asksForJapanese(messagesLocale());
    settleOnUtf8();
    return japanese;
}
