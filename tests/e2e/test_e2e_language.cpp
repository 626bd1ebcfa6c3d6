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
    static constexpr const char* kVariables[] = {"LC_ALL", "LC_MESSAGES", "LANG", "LANGUAGE"};

    // The tool's environment with only these locale variables.
    QProcessEnvironment toolEnv(const std::map<QByteArray, QByteArray>& variables) const {
        QProcessEnvironment env = m_tool.env();
        for (const char* name : kVariables)
            env.remove(name);
        for (const auto& [name, value] : variables)
            env.insert(name, value);
        return env;
    }

    // A copy of the window under these locale variables. The harness starts it with this
    // process's environment, which xdotool and the others keep using.
    QProcess* startToolUnder(const std::map<QByteArray, QByteArray>& variables) {
        std::map<QByteArray, std::optional<QByteArray>> saved;
        for (const char* name : kVariables) {
            saved[name] =
                qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt;
            qunsetenv(name);
        }
        for (const auto& [name, value] : variables)
            qputenv(name.constData(), value);
        QProcess* copy = startTool();
        for (const auto& [name, value] : saved) {
            if (value)
                qputenv(name.constData(), *value);
            else
                qunsetenv(name.constData());
        }
        return copy;
    }

    QString configHome() const { return QFileInfo(m_tool.configPath("x")).path(); }
    QString portsDir() const { return configHome() + QStringLiteral("/QM7_Cal/ports"); }
    QString settingsPath() const { return configHome() + QStringLiteral("/QM7_Cal/QM7_Cal.conf"); }

    // COM3 opens what target names (a plain file: not a serial device).
    void mapCom3(const QString& target) {
        QFile::remove(portsDir() + "/COM3");
        ASSERT_TRUE(QFile::link(target, portsDir() + "/COM3"));
    }

    ProcessAnswer runTool(const QStringList& args,
                          const std::map<QByteArray, QByteArray>& variables) {
        return answerOf(buildDir() + "/QM7_Cal", args, toolEnv(variables), 20s);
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
        std::function<void()> arrange = {};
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
         {"--run: 不明なステップ zap です。"},
         {"--run: unknown step zap; "}},
        {"a port that cannot be opened",
         {"--no-record", "--port", "COM3", "--run", "check"},
         3,
         true,
         {": 開けません: シリアルデバイスではありません\n"},
         {": cannot open: not a serial device\n"},
         [this] { mapCom3(m_dir.filePath("plain")); }},
        {"a settings file refused",
         {"--no-record", "--port", "COM3", "--run", "check"},
         2,
         true,
         {"1 行目: 不明な設定 \"colour\" です (使える設定は record, unit, reference, ask_unit, "
          "lab, lab_address, accreditation, station, load_unit, authorised_by です)。使えない設定"
          "ファイルがある間は実行を始めません\n"},
         {"line 1: unknown setting \"colour\" (record, unit, reference, ask_unit, lab, "
          "lab_address, "
          "accreditation, station, load_unit and authorised_by are known); no run starts while a "
          "settings file "
          "cannot be used\n"},
         [this] {
             QFile settings(settingsPath());
             ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
             settings.write("colour = blue\n");
         }},
        {"a batch step that fails",
         {"--no-record", "--port", "COM3", "--run", "check"},
         1,
         true,
         {"QM7_Cal: COM3: F?: 50 ms 以内に応答がありません\n"},
         {"QM7_Cal: COM3: F?: no reply within 50 ms\n"},
         [this, &unit] {
             QFile::remove(settingsPath());
             unit = std::make_unique<qm7sim::Simulator>(qm7sim::Options{});
             unit->setFault("F?", {.noAnswer = true});
             mapCom3(QString::fromStdString(unit->devicePath()));
         }},
    };
    for (const Message& message : messages) {
        if (message.arrange)
            message.arrange();
        std::optional<QString> output;  // of a batch run: the window's status texts
        for (const Locale& locale : kLocales) {
            SCOPED_TRACE(std::string(message.name) + " under " + locale.name);
            const ProcessAnswer answer = runTool(message.args, locale.variables);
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
        const std::map<QByteArray, QByteArray> lang{{"LANG", japanese ? "ja_JP.UTF-8" : "C.UTF-8"}};
        const ProcessAnswer answer =
            runTool({"--no-record", "--port", "COM3", "--run", "check", "--json"}, lang);
        EXPECT_EQ(answer.exitCode, 1) << answer.err.toStdString();
        lines[japanese] = QJsonDocument::fromJson(answer.out.toUtf8()).object();
        lines[japanese].remove("device");  // the pseudo-terminal's name
        EXPECT_EQ(answer.err.contains("応答がありません"), japanese) << answer.err.toStdString();
    }
    EXPECT_EQ(lines[true]["reason"].toString().toStdString(), "COM3: F?: no reply within 50 ms");
    EXPECT_EQ(lines[true], lines[false]);
}

// In the window: the reason of a port that cannot be opened on standard error and in the status
// line's tooltip follows the locale; the window itself, drawn and titled (the window is found by
// its title), is the same under every locale, one that does not exist too.
TEST_F(Language, TheWindowKeepsItsTextsAndTheTooltipFollowsTheLocale) {
    mapCom3(m_dir.filePath("plain"));
    const struct {
        const char* lang;
        bool japanese;
    } runs[] = {{"ja_JP.UTF-8", true}, {"C.UTF-8", false}, {"xx_YY", false}};
    std::map<QString, QImage> windows, tips;
    for (const auto& run : runs) {
        SCOPED_TRACE(std::string("LANG=") + run.lang);
        QProcess* copy = startToolUnder({{"LANG", run.lang}});
        const QString w = mainWindowOf(copy);
        ASSERT_FALSE(w.isEmpty()) << copy->readAll().toStdString();
        click(w, kCheckBtn);

        QByteArray err;
        ASSERT_TRUE(waitUntil(
            [&] {
                err += copy->readAll();
                return err.contains('\n');
            },
            10s));
        EXPECT_TRUE(err.contains(run.japanese ? "開けません: シリアルデバイスではありません"
                                              : "cannot open: not a serial device"))
            << err.toStdString();
        EXPECT_EQ(err.count('\n'), 1) << err.toStdString();
        const QString box = window(copy, kBoxTitle, 2s);
        if (!box.isEmpty()) {
            xdo({"windowfocus", "--sync", box});
            xdo({"key", "Return"});
        }
        ASSERT_TRUE(waitUntil([&] { return visibleWindows(copy->processId()).size() == 1; }, 5s));
        // Focus, caret and selection are no text: whether the FS box took the focus with its
        // text selected depends on when the click's activation reached the tool. Set them the
        // same in every run: a click in the box drops any selection, and the window is then left
        // inactive, which shows neither focus nor caret. It shows so once the FS box looks as
        // the load box, which never had the focus.
        xdo({"windowfocus", "--sync", w});
        click(w, kEditFS.adjusted(kEditFS.width() / 2, 0, 0, 0));
        xdo({"windowfocus", "--sync", rootWindow()});
        QImage shot;
        const QRect left(0, 0, kEditFS.width() - 10, kEditFS.height());
        EXPECT_TRUE(waitUntil(
            [&] {
                shot =
                    QImage(screenshot(w, QStringLiteral("language-window-%1.png").arg(run.lang)));
                return !shot.isNull() && shot.copy(left.translated(kEditFS.topLeft())) ==
                                             shot.copy(left.translated(kEdit1.topLeft()));
            },
            10s))
            << "the FS box kept the focus, a caret or a selection";
        windows[run.lang] = shot;
        // Tooltips show for the active window only.
        xdo({"windowfocus", "--sync", w});

        const QRect status(24, 16, 241, 20);
        QString tip;
        ASSERT_TRUE(waitUntil(
            [&] {
                xdo({"mousemove", "--window", w, QString::number(status.center().x()),
                     QString::number(status.center().y())});
                // A tooltip has no name: any visible window of the copy but its main one.
                const QString pid = QString::number(copy->processId());
                for (const QString& id :
                     xdo({"search", "--onlyvisible", "--pid", pid}).split('\n')) {
                    if (!id.isEmpty() && id != w)
                        tip = id;
                }

                return !tip.isEmpty();
            },
            10s))
            << "no tooltip over the status line";
        // A tooltip is drawn a moment after it is mapped: taken once it shows text and two
        // looks at it agree.
        QImage tipShot, lastLook;
        EXPECT_TRUE(waitUntil(
            [&] {
                lastLook = tipShot;
                tipShot =
                    QImage(screenshot(tip, QStringLiteral("language-tip-%1.png").arg(run.lang)));
                return !tipShot.isNull() && tipShot == lastLook &&
                       captionInk(tipShot, tipShot.rect()).height() >= 8;
            },
            10s))
            << "the tooltip was never drawn";
        tips[run.lang] = tipShot;
        xdo({"mousemove", "0", "0"});
        stopProcess(*copy);
    }
    ASSERT_FALSE(windows["ja_JP.UTF-8"].isNull());
    EXPECT_EQ(windows["ja_JP.UTF-8"], windows["C.UTF-8"]) << "the window changed with the locale";
    EXPECT_EQ(windows["xx_YY"], windows["C.UTF-8"]) << "the window changed with the locale";
    ASSERT_FALSE(tips["ja_JP.UTF-8"].isNull());
    EXPECT_NE(tips["ja_JP.UTF-8"], tips["C.UTF-8"]) << "the tooltip's reason stayed English";
    EXPECT_EQ(tips["xx_YY"], tips["C.UTF-8"]) << "the tooltip under a bad locale is not English";
}

}  // namespace
