// Outside text in the messages of the real binary: what someone typed, a path, a port's name, a
// setting's name, an option's name, a reply. None is ever read as a placeholder, and nothing in
// one that changes how a line reads reaches the terminal raw; in English and in Japanese.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <memory>

#include "sim/Qm7Simulator.h"
#include "tests/harness/Harness.h"
#include "tests/harness/ToolProcess.h"

namespace {

struct Token {
    const char* name;
    QString given;
    QString shown;  // on the terminal
    bool placeholder;
};

const Token kTokens[] = {
    {"%1", "%1", "%1", true},
    {"%2", "%2", "%2", true},
    {"%L1", "%L1", "%L1", true},
    {"%%", "%%", "%%", true},
    {"%", "%", "%", true},
    // Right-to-left override, isolates, zero-width space, byte-order mark, line separator, an
    // escape sequence, a C1 control and a tag beyond U+FFFF: 39 bytes of UTF-8, within what the
    // shortest echo (an unknown step, 40 bytes) quotes.
    {"formatting",
     QString::fromUcs4(U"a\u202Eb\u2066c\u2069d\u200Be\uFEFFf\u2028g\x1B[31mh\u0085i\U000E0041j"),
     "a\\u202Eb\\u2066c\\u2069d\\u200Be\\uFEFFf\\u2028g\\x1B[31mh\\x85i\\uDB40\\uDC41j", false},
};

// One message with outside text: the command line that brings it ({x} the outside text, {dir} a
// folder of this run's), and the fields it must name, as the terminal shows them ({X}). A
// formatting token that the tool refuses before it is ever echoed (a checked label, a reply's
// bytes, which are shown byte by byte) is checked only for reaching the terminal escaped.
struct Message {
    const char* name;
    QStringList args;
    QStringList fields;
    bool echoesFormatting = true;
    bool unit = false;  // a simulated unit on COM3 that answers "D?" with {x} alone
};

const QStringList kSettingsFields = {"{dir}/config{X}/QM7_Cal/QM7_Cal.conf", "\"un{X}it\""};

const Message kMessages[] = {
    {"a port that is none, mapped", {"--map", "COM{x}", "/dev/null"}, {"COM{X}"}},
    {"a port that is none, unmapped", {"--unmap", "COM{x}"}, {"COM{X}"}},
    {"a character device that is no terminal",
     {"--map", "COM9", "{dir}/odd{x}name"},
     {"{dir}/odd{X}name", "(1:3)"}},
    {"a plain file for a device", {"--map", "COM9", "{dir}/plain{x}"}, {"{dir}/plain{X}"}},
    {"a missing device", {"--map", "COM9", "{dir}/missing{x}"}, {"{dir}/missing{X}"}},
    {"a port without a link in the port map's folder",
     {"--unmap", "COM8"},
     {"{dir}/config{X}/QM7_Cal/ports"}},
    {"the port map's folder and a dangling link",
     {"--ports"},
     {"{dir}/config{X}/QM7_Cal/ports", "{dir}/gone{X}"}},
    {"a settings file and a setting's name",
     {"--verify-record", "{dir}/none.csv"},
     kSettingsFields},
    {"a record that cannot be read", {"--verify-record", "{dir}/r{x}.csv"}, {"{dir}/r{X}.csv"}},
    {"a user that does not exist", {"--verify-record", "~nobody{x}/r.csv"}, {"~nobody{X}/r.csv"}},
    {"two records", {"--verify-record", "{x}", "two"}, {"{X}, two"}},
    {"a record that cannot be read for a report",
     {"--report", "U", "--record", "{dir}/r{x}.csv"},
     {"{dir}/r{X}.csv"}},
    {"a day that is none", {"--report", "U", "--record", "{dir}/r.csv", "--from", "{x}"}, {"{X}"}},
    {"an unexpected argument",
     {"--report", "U", "--record", "{dir}/r.csv", "extra{x}"},
     {"extra{X}"}},
    {"a port for a run that is none", {"--port", "{x}", "--run", "check"}, {"{X}"}},
    {"an unknown step", {"--port", "COM1", "--run", "check,{x}"}, {"{X}"}},
    {"an unknown option", {"--fo{x}o"}, {"fo{X}o"}},
    {"a record of a user that does not exist for a run",
     {"--port", "COM3", "--run", "check", "--record", "~nobody{x}/r.csv"},
     {"~nobody{X}/r.csv"}},
    {"a device path that cannot be opened",
     {"--port", "{dir}/tty{x}", "--run", "check", "--no-record"},
     {"{dir}/tty{X}"},
     false},
    {"a reply cut short",
     {"--port", "COM3", "--run", "check", "--no-record"},
     {"D?: {X}\\x0D: "},
     false,
     true},
};

// Whether a character changes how a line reads: the classes a terminal must never get raw.
bool changesHowALineReads(char32_t c) {
    const auto category = QChar::category(c);
    return category == QChar::Other_Control || category == QChar::Other_Format ||
           category == QChar::Separator_Line || category == QChar::Separator_Paragraph ||
           category == QChar::Other_Surrogate;
}

class OutsideText : public ::testing::Test {
protected:
    // The folder of one token's runs: the port map's and settings' home inside, and what the
    // messages name.
    void prepare(const Token& token) {
        m_dir = std::make_unique<QTemporaryDir>();
        ASSERT_TRUE(m_dir->isValid());
        const QString x = token.given;
        ASSERT_TRUE(QFile::link("/dev/null", expand("{dir}/odd{x}name", x)));
        QFile plain(expand("{dir}/plain{x}", x));
        ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
        ASSERT_TRUE(QDir().mkpath(expand("{dir}/config{x}/QM7_Cal/ports", x)));
        ASSERT_TRUE(QFile::link(expand("{dir}/gone{x}", x),
                                expand("{dir}/config{x}/QM7_Cal/ports/COM9", x)));
        QFile settings(expand("{dir}/config{x}/QM7_Cal/QM7_Cal.conf", x));
        ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
        settings.write(expand("un{x}it = 1\n", x).toUtf8());
        // A refused settings file stops a run before it says anything else: runs read none.
        ASSERT_TRUE(QDir().mkpath(expand("{dir}/run-config{x}", x)));
    }

    QString expand(QString text, const QString& x) const {
        return text.replace("{dir}", m_dir->path()).replace("{x}", x).replace("{X}", x);
    }

    ProcessAnswer run(const Message& message, const Token& token, const char* locale) {
        QProcessEnvironment env = m_env.env();
        env.insert("LC_ALL", locale);
        const bool runs = message.args.contains("--run");
        env.insert("XDG_CONFIG_HOME",
                   expand(runs ? "{dir}/run-config{x}" : "{dir}/config{x}", token.given));
        std::unique_ptr<qm7sim::Simulator> unit;
        if (message.unit) {
            unit = std::make_unique<qm7sim::Simulator>();
            unit->setFault("D?", {.reply = token.given.toStdString()});
            qm7sim::linkPort(env.value("XDG_CONFIG_HOME").toStdString(), "COM3",
                             unit->devicePath());
        }
        QStringList args;
        for (const QString& arg : message.args)
            args << expand(arg, token.given);
        return answerOf(buildDir() + "/QM7_Cal", args, env, std::chrono::seconds(20));
    }

    ToolEnvironment m_env;
    std::unique_ptr<QTemporaryDir> m_dir;
};

TEST_F(OutsideText, NeverReadAsAPlaceholderAndNeverRawOnTheTerminal) {
    ASSERT_TRUE(m_env.isValid());
    static const QRegularExpression placeholder(QStringLiteral("%L?[0-9]"));
    for (const Token& token : kTokens) {
        prepare(token);
        for (const char* locale : {"C.UTF-8", "ja_JP.UTF-8"}) {
            for (const Message& message : kMessages) {
                SCOPED_TRACE(std::string(message.name) + ", " + token.name + ", " + locale);
                const ProcessAnswer answer = run(message, token, locale);
                QString said = answer.out + answer.err;
                ASSERT_NE(answer.exitCode, -1) << said.toStdString();
                for (const char32_t c : said.toUcs4())
                    EXPECT_TRUE(c == U'\n' || !changesHowALineReads(c))
                        << "U+" << std::hex << unsigned(c) << " raw in: " << said.toStdString();
                if (!token.placeholder && !message.echoesFormatting)
                    continue;
                for (const QString& field : message.fields) {
                    const QString shown = expand(field, token.shown);
                    EXPECT_TRUE(said.contains(shown))
                        << "not named as " << shown.toStdString() << ": " << said.toStdString();
                    said.remove(shown);
                }
                // The settings file's line, in every run that reads the settings.
                for (const QString& field : kSettingsFields)
                    said.remove(expand(field, token.shown));
                // Every placeholder of the message was filled, none left for an argument.
                EXPECT_FALSE(said.contains(placeholder)) << said.toStdString();
            }
        }
    }
}

}  // namespace
