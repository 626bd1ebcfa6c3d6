// The language of the real binary: what is not a window text speaks Japanese under a Japanese
// locale and English otherwise (help, a refused option, a port that cannot be opened on standard
// error and in the status line's tooltip, a refused settings file, a batch step that fails); the
// window's own texts and what programs read (JSON) are the same under every locale.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <functional>
#include <map>
#include <optional>

#include "sim/Qm7Simulator.h"
#include "tests/harness/EndToEnd.h"

namespace {

// The locale variables of one run; the others are unset.
struct Locale {
    const char* name;
    std::map<QByteArray, QByteArray> variables;
    bool japanese;
};

const Locale kLocales[] = {
    {"LANG=ja_JP.UTF-8", {{"LANG", "ja_JP.UTF-8"}}, true},
    {"LC_ALL=ja_JP.utf8 over LANG=C.UTF-8", {{"LC_ALL", "ja_JP.utf8"}, {"LANG", "C.UTF-8"}}, true},
    {"LC_MESSAGES=ja_JP.UTF-8", {{"LC_MESSAGES", "ja_JP.UTF-8"}, {"LANG", "C.UTF-8"}}, true},
    {"LANG=C.UTF-8", {{"LANG", "C.UTF-8"}}, false},
    {"LC_ALL=C.UTF-8 over LANG=ja_JP.UTF-8",
     {{"LC_ALL", "C.UTF-8"}, {"LANG", "ja_JP.UTF-8"}},
     false},
    // Locales that do not exist or are half set: English, and not a word about them.
    {"LANG=xx_YY", {{"LANG", "xx_YY"}}, false},
    {"LC_ALL=ja_JP without a codeset", {{"LC_ALL", "ja_JP"}, {"LANG", "ja_JP.UTF-8"}}, false},
    {"LANG=ja_JP.eucJP", {{"LANG", "ja_JP.eucJP"}}, false},
    {"LANG=C", {{"LANG", "C"}}, false},
    {"no locale variables", {}, false},
};

const QString kPortNotOpened = QStringLiteral("COMポートが開けません ...");

class Language : public EndToEnd {
protected:
    void SetUp() override {
        EndToEnd::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(m_dir.isValid());
        ASSERT_TRUE(QDir().mkpath(portsDir()));
        QFile plain(m_dir.filePath("plain"));
        ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
        plain.write("not a device\n");
    }
    void TearDown() override {
        useLocale({});
        EndToEnd::TearDown();
    }

    // The tool's environment is read from this process's when a copy starts.
    static void useLocale(const std::map<QByteArray, QByteArray>& variables) {
        for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG", "LANGUAGE"})
            qunsetenv(name);
        for (const auto& [name, value] : variables)
            qputenv(name.constData(), value);
    }

    QString configHome() const { return QFileInfo(m_tool.configPath("x")).path(); }
    QString portsDir() const { return configHome() + QStringLiteral("/QM7_Cal/ports"); }
    QString settingsPath() const { return configHome() + QStringLiteral("/QM7_Cal/QM7_Cal.conf"); }

    // COM3 opens what target names (a plain file: not a serial device).
    void mapCom3(const QString& target) {
        QFile::remove(portsDir() + "/COM3");
        ASSERT_TRUE(QFile::link(target, portsDir() + "/COM3"));
    }

    ProcessAnswer runTool(const QStringList& args) {
        return answerOf(buildDir() + "/QM7_Cal", args, m_tool.env(), 20s);
    }

    QTemporaryDir m_dir;
};

// What each message is in both languages: standard output or standard error holds it, with
// the exit code.
TEST_F(Language, MessagesFollowTheLocale) {
    struct Message {
        const char* name;
        QStringList args;
        int exitCode;
        bool onStandardError;
        QStringList japanese, english;
        std::function<void(Language&)> arrange = {};
    };
    std::unique_ptr<qm7sim::Simulator> unit;
    const std::vector<Message> messages = {
        {"--help",
         {"--help"},
         0,
         false,
         {"使い方: ", "オプション:", "このヘルプを表示します。", "--run の終了コード:"},
         {"Usage: ", "Options:", "Show this help.", "Exit codes of --run:"}},
        {"a bad option",
         {"--bogus"},
         2,
         true,
         {"QM7_Cal: 不明なオプション 'bogus' (QM7_Cal --help を参照)\n"},
         {"QM7_Cal: Unknown option 'bogus'. (see QM7_Cal --help)\n"}},
        {"a bad step",
         {"--port", "COM3", "--run", "check,zap"},
         2,
         true,
         {"--run: 不明なステップ zap。"},
         {"--run: unknown step zap; "}},
        {"a port that cannot be opened",
         {"--no-record", "--port", "COM3", "--run", "check"},
         3,
         true,
         {": 開けません: シリアルデバイスではありません\n"},
         {": cannot open: not a serial device\n"},
         [](Language& t) { t.mapCom3(t.m_dir.filePath("plain")); }},
        {"a settings file refused",
         {"--no-record", "--port", "COM3", "--run", "check"},
         3,
         true,
         {"1 行目: 不明な設定 \"colour\" です (使えるのは record, unit, reference)。このファイルは"
          "使いません\n"},
         {"line 1: unknown setting \"colour\" (record, unit and reference are known); this file "
          "is ignored\n"},
         [](Language& t) {
             QFile settings(t.settingsPath());
             ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
             settings.write("colour = blue\n");
         }},
        {"a batch step that fails",
         {"--no-record", "--port", "COM3", "--run", "check"},
         1,
         true,
         {"QM7_Cal: COM3: F?: 50 ms 以内に応答がありません\n"},
         {"QM7_Cal: COM3: F?: no reply within 50 ms\n"},
         [&unit](Language& t) {
             QFile::remove(t.settingsPath());
             unit = std::make_unique<qm7sim::Simulator>(qm7sim::Options{});
             unit->setFault("F?", {.noAnswer = true});
             t.mapCom3(QString::fromStdString(unit->devicePath()));
         }},
    };
    for (const Message& message : messages) {
        if (message.arrange)
            message.arrange(*this);
        std::optional<QString> output;  // of a batch run: the window's status texts
        for (const Locale& locale : kLocales) {
            SCOPED_TRACE(std::string(message.name) + " under " + locale.name);
            useLocale(locale.variables);
            const ProcessAnswer answer = runTool(message.args);
            EXPECT_EQ(answer.exitCode, message.exitCode) << answer.err.toStdString();
            const QString& said = message.onStandardError ? answer.err : answer.out;
            for (const QString& text : locale.japanese ? message.japanese : message.english)
                EXPECT_TRUE(said.contains(text)) << said.toStdString();
            for (const QString& text : locale.japanese ? message.english : message.japanese)
                EXPECT_FALSE(said.contains(text)) << said.toStdString();
            // Nothing about the locale itself, from Qt or anyone.
            EXPECT_FALSE(answer.err.contains("locale", Qt::CaseInsensitive))
                << answer.err.toStdString();
            EXPECT_FALSE(answer.err.contains("Qt: ")) << answer.err.toStdString();
            if (message.args.contains("--run")) {
                if (!output)
                    output = answer.out;
                EXPECT_EQ(answer.out.toStdString(), output->toStdString())
                    << "the window's texts changed with the locale";
            }
        }
    }
}

// What programs read stays English: the JSON line's reason under a Japanese locale is the one
// under C.UTF-8, while standard error speaks Japanese.
TEST_F(Language, JsonStaysAsItIs) {
    qm7sim::Simulator unit(qm7sim::Options{});
    unit.setFault("F?", {.noAnswer = true});
    mapCom3(QString::fromStdString(unit.devicePath()));
    std::map<bool, QJsonObject> lines;
    for (const bool japanese : {true, false}) {
        useLocale({{"LANG", japanese ? "ja_JP.UTF-8" : "C.UTF-8"}});
        const ProcessAnswer answer =
            runTool({"--no-record", "--port", "COM3", "--run", "check", "--json"});
        EXPECT_EQ(answer.exitCode, 1) << answer.err.toStdString();
        lines[japanese] = QJsonDocument::fromJson(answer.out.toUtf8()).object();
        lines[japanese].remove("device");  // the pseudo-terminal's name
        EXPECT_EQ(answer.err.contains("応答がありません"), japanese) << answer.err.toStdString();
    }
    EXPECT_EQ(lines[true]["reason"].toString().toStdString(), "COM3: F?: no reply within 50 ms");
    EXPECT_EQ(lines[true], lines[false]);
}

// In the window: the reason of a port that cannot be opened on standard error and in the status
// line's tooltip follows the locale; the window itself, drawn, is the same under both.
TEST_F(Language, TheWindowKeepsItsTextsAndTheTooltipFollowsTheLocale) {
    mapCom3(m_dir.filePath("plain"));
    std::map<bool, QImage> windows, tips;
    for (const bool japanese : {true, false}) {
        SCOPED_TRACE(japanese ? "LANG=ja_JP.UTF-8" : "LANG=C.UTF-8");
        useLocale({{"LANG", japanese ? "ja_JP.UTF-8" : "C.UTF-8"}});
        QProcess* copy = startTool();
        const QString w = mainWindowOf(copy);
        ASSERT_FALSE(w.isEmpty());
        click(w, kCheckBtn);
        QByteArray err;
        ASSERT_TRUE(waitUntil(
            [&] {
                err += copy->readAll();
                return err.contains('\n');
            },
            10s));
        const QByteArray expected = japanese ? "開けません: シリアルデバイスではありません"
                                             : "cannot open: not a serial device";
        EXPECT_TRUE(err.contains(expected)) << err.toStdString();
        const QString box = window(copy, kBoxTitle, 2s);
        if (!box.isEmpty()) {
            xdo({"windowfocus", "--sync", box});
            xdo({"key", "Return"});
        }
        ASSERT_TRUE(waitUntil([&] { return visibleWindows(copy->processId()).size() == 1; }, 5s));
        windows[japanese] = QImage(
            screenshot(w, QStringLiteral("language-window-%1.png").arg(japanese ? "ja" : "c")));

        const QRect status(24, 16, 241, 20);
        QString tip;
        ASSERT_TRUE(waitUntil(
            [&] {
                xdo({"mousemove", "--window", w, QString::number(status.center().x()),
                     QString::number(status.center().y())});
                for (const QString& id : visibleWindows(copy->processId())) {
                    if (id != w)
                        tip = id;
                }
                return !tip.isEmpty();
            },
            10s))
            << "no tooltip over the status line";
        tips[japanese] = QImage(
            screenshot(tip, QStringLiteral("language-tip-%1.png").arg(japanese ? "ja" : "c")));
        xdo({"mousemove", "0", "0"});
        stopProcess(*copy);
    }
    ASSERT_FALSE(windows[true].isNull());
    EXPECT_EQ(windows[true], windows[false]) << "the window's texts changed with the locale";
    ASSERT_FALSE(tips[true].isNull());
    EXPECT_NE(tips[true], tips[false]) << "the tooltip's reason did not change with the locale";
}

}  // namespace
