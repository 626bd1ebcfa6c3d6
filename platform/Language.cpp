#include "platform/Language.h"

#include <QCoreApplication>
#include <QTranslator>
#include <clocale>

namespace {

QTranslator* g_translator = nullptr;

// Qt's own texts that reach the user, translated here so that no other catalogue is needed.
[[maybe_unused]] const char* const kQtTexts[] = {
    QT_TRANSLATE_NOOP("QCommandLineParser", "Usage: %1"),
    QT_TRANSLATE_NOOP("QCommandLineParser", "Options:"),
    QT_TRANSLATE_NOOP("QCommandLineParser", "Arguments:"),
    QT_TRANSLATE_NOOP("QCommandLineParser", "[options]"),
    QT_TRANSLATE_NOOP("QCommandLineParser", "Unknown option '%1'."),
    QT_TRANSLATE_NOOP("QCommandLineParser", "Unknown options: %1."),
    QT_TRANSLATE_NOOP("QCommandLineParser", "Missing value after '%1'."),
    QT_TRANSLATE_NOOP("QCommandLineParser", "Unexpected value after '%1'."),
};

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
#ifdef Q_OS_UNIX
    const char* loaded = std::setlocale(LC_ALL, "");
    const QByteArray type = loaded ? QByteArray(std::setlocale(LC_CTYPE, nullptr)).toLower() : "";
    if (!type.contains(".utf-8") && !type.contains(".utf8")) {
        qputenv("LC_ALL", "C.UTF-8");
        std::setlocale(LC_ALL, "");
    }
#endif
}

}  // namespace

namespace Language {

void choose() {
    const bool japanese = asksForJapanese(messagesLocale());
    settleOnUtf8();
    if (g_translator || !japanese)
        return;

    auto* translator = new QTranslator;  // for the life of the process
    if (translator->load(QStringLiteral(":/i18n/qm7cal_ja.qm")))
        g_translator = translator;
    else
        delete translator;
}

void useForQt() {
    if (g_translator && QCoreApplication::instance())
        QCoreApplication::installTranslator(g_translator);
}

QString translate(const char* context, const char* source) {
    if (g_translator) {
        const QString text = g_translator->translate(context, source);
        if (!text.isEmpty())
            return text;
    }
    return QString::fromUtf8(source);
}

}  // namespace Language

Said Said::translate(const char* context, const char* source) {
    return {QString::fromUtf8(source), Language::translate(context, source)};
}

Said Said::plain(const QString& text) {
    return {text, text};
}
