// What reaches a terminal: every character that changes how a line reads shown by its code, in
// the notation of the record, and nothing else touched; JSON in its own notation, with the same
// values for a program.
#include "platform/TerminalText.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

namespace {

const struct {
    const char* name;
    QString text;
    QString shown;
} kCases[] = {
    {"plain text and Japanese", "COM3 接続確認 ½", "COM3 接続確認 ½"},
    {"a backslash and text already escaped", "C:\\x \\x1B \\\\", "C:\\x \\x1B \\\\"},
    {"C0 controls", QString::fromUtf8("a\x01\t\n\r\x1b[2Jb"), "a\\x01\\x09\\x0A\\x0D\\x1B[2Jb"},
    {"DEL and C1", QString::fromUtf8("a\x7f\u0085\u009bb"), "a\\x7F\\x85\\x9Bb"},
    {"bidirectional overrides and embeddings", "a\u202Eb\u202Dc\u202Ad\u202Ce",
     "a\\u202Eb\\u202Dc\\u202Ad\\u202Ce"},
    {"bidirectional isolates and marks", "a\u2066b\u2067c\u2068d\u2069e\u200Ef\u200Fg\u061Ch",
     "a\\u2066b\\u2067c\\u2068d\\u2069e\\u200Ef\\u200Fg\\u061Ch"},
    {"zero-width characters and the byte-order mark", "a\u200Bb\u200Cc\u200Dd\u2060e\uFEFFf",
     "a\\u200Bb\\u200Cc\\u200Dd\\u2060e\\uFEFFf"},
    {"soft hyphen", "a\u00ADb", "a\\xADb"},
    {"line and paragraph separators", "a\u2028b\u2029c", "a\\u2028b\\u2029c"},
    {"a format character beyond U+FFFF (a tag)", QString::fromUcs4(U"a\U000E0041b"),
     "a\\uDB40\\uDC41b"},
    {"a character beyond U+FFFF that is no format character", QString::fromUcs4(U"a\U0001F600b"),
     QString::fromUcs4(U"a\U0001F600b")},
    {"broken surrogates", QString("a") + QChar(0xD800) + "b" + QChar(0xDC00), "a\\uD800b\\uDC00"},
};

TEST(TerminalSafe, ShowsWhatChangesHowALineReadsByItsCodeAndNothingElse) {
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(terminalSafe(c.text).toStdString(), c.shown.toStdString());
        // Made safe once is safe: a line escaped on its way can pass the sink again unchanged.
        EXPECT_EQ(terminalSafe(c.shown).toStdString(), c.shown.toStdString());
    }
}

TEST(TerminalSafe, JsonKeepsItsValuesAndItsLineIsSafe) {
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const QString json = QString::fromUtf8(
            QJsonDocument(QJsonObject{{"step", c.text}}).toJson(QJsonDocument::Compact));
        const QString safe = terminalSafeJson(json);
        EXPECT_EQ(terminalSafe(safe).toStdString(), safe.toStdString());
        QJsonParseError error;
        const QJsonDocument back = QJsonDocument::fromJson(safe.toUtf8(), &error);
        ASSERT_EQ(error.error, QJsonParseError::NoError) << safe.toStdString();
        // A broken surrogate is no text JSON can carry; Qt writes its own replacement for it.
        if (QString::fromUtf8(c.text.toUtf8()) != c.text)
            continue;
        EXPECT_EQ(back.object().value("step").toString().toStdString(), c.text.toStdString());
    }
}

TEST(TerminalSafe, AStreamLineIsOneLine) {
    EXPECT_EQ(standardStreamLine(u"a\nb\u202E"), QByteArray("a\\x0Ab\\u202E\n"));
}

}  // namespace
