/*
 * Looks messages up in one optional Japanese catalogue and falls back to the English source.
 * choose fills the shared g_translator, translate reads it directly and so needs no application
 * object, and useForQt hands it to Qt once that object exists. While g_translator is null, every
 * text stays English.
 */
#include "platform/Language.h"

#include <QCoreApplication>
#include <QTranslator>

#include "platform/UserLanguage.h"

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

}  // namespace

namespace Language {

// Asks for the language before testing g_translator, since asking may also settle the process's
// locale.
void choose() {
    const bool japanese = userAsksForJapanese();
    if (g_translator || !japanese)
        return;

    auto* translator = new QTranslator;  // for the life of the process
    // g_translator is set only after a successful load, so a missing catalogue leaves English.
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
        // Empty means the catalogue has no entry for this context and source.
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
