// The command line of the real binary: every option and every bad use is answered on the
// terminal, with no window and no display, and changes the port map only as asked.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <functional>

#include "app/HelpText.h"
#include "sim/Qm7Simulator.h"
#include "tests/harness/ToolProcess.h"

namespace {

// QM7_BUILD_DIR names the build folder; unset or empty, it is the parent of the folder this test
// binary lies in. applicationDirPath() needs a living QCoreApplication, so this belongs in running
// tests and not in the initialiser of a static.
QString buildDir() {
    const QString dir = qEnvironmentVariable("QM7_BUILD_DIR");
    return dir.isEmpty() ? QCoreApplication::applicationDirPath() + QStringLiteral("/..") : dir;
}

QString tool() {
    return buildDir() + QStringLiteral("/QM7_Cal");
}

// Gives a test two simulated units, a private environment for the tool and a scratch folder.
// GoogleTest builds a new fixture for each TEST_F, so one test's port map never reaches another;
// cases looped over inside one test do share it and have to clean up themselves.
class CommandLineTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so a missing binary is
        // reported once here and not as a row of odd answers.
        ASSERT_TRUE(QFile::exists(tool())) << "build QM7_Cal first";
        ASSERT_TRUE(m_env.isValid() && m_scratch.isValid());
        // Both folders have to exist before the link and the file below can be made in them.
        ASSERT_TRUE(QDir().mkpath(path("by-id")) && QDir().mkpath(path("folder")));
        // A stable name for the first unit only, as udev makes one for a USB adapter.
        ASSERT_TRUE(QFile::link(device(m_unit), path("by-id/usb-QM7_Simulated_Unit_0001-if00")));
        // "plain" is offered to --map as a wrong kind of device. "victim" and "folder" serve as
        // targets of links in the map: their content has to outlive the removal or replacement of
        // those links.
        writeFile(path("plain"), "not a device\n");
        writeFile(path("victim"), "outside the port map\n");
        writeFile(path("folder/inside"), "kept\n");
    }

    static QString device(const qm7sim::Simulator& unit) {
        return QString::fromStdString(unit.devicePath());
    }
    QString path(const QString& name) const { return m_scratch.filePath(name); }
    // Nothing in SetUp makes this folder, so a test starts with no port map at all until
    // setPortMap() or a --map of the tool creates one.
    QString portsDir() const { return m_env.configPath(QStringLiteral("QM7_Cal/ports")); }

    // Creates the file or empties an old one; its folder must exist. The QFile closes as it leaves
    // scope, so the bytes are on disk before a tool started afterwards reads them.
    static void writeFile(const QString& name, const QByteArray& bytes) {
        QFile file(name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    // Replaces the placeholders of a case with this test's paths (regex-escaped for patterns).
    QString expand(QString text, bool forPattern = false) const {
        // The keys include their closing brace, so "{unit}" does not match the front of "{unit2}"
        // and the order of this list does not matter.
        const QList<std::pair<QString, QString>> values = {
            {"{unit}", device(m_unit)},
            {"{unit2}", device(m_unit2)},
            {"{stable}", path("by-id/usb-QM7_Simulated_Unit_0001-if00")},
            {"{plain}", path("plain")},
            {"{folder}", path("folder")},
            {"{victim}", path("victim")},
            {"{missing}", path("no-such-device")},
            {"{ports}", portsDir()}};
        // For a pattern the value is escaped, as a dot in a temporary path would otherwise match
        // any character. A placeholder that is not in the list stays in the text as it is.
        for (const auto& [key, value] : values)
            text.replace(key, forPattern ? QRegularExpression::escape(value) : value);
        return text;
    }

    // Entries "COMn -> target" make a link, "COMn (file)" a plain file.
    void setPortMap(const QStringList& entries) {
        // mkpath() also succeeds on a folder that exists, so this can add to a map already there.
        // It clears nothing, and QFile::link() fails on a name already taken: a caller that wants
        // a fresh map removes the folder first.
        ASSERT_TRUE(QDir().mkpath(portsDir()));
        for (const QString& entry : entries) {
            // "COM3 -> {unit}" gives the name COM3 up to the first blank and the target "{unit}"
            // after the arrow. The target need not exist, which is how "COM5 -> {missing}" makes a
            // dangling link.
            const QString name = portsDir() + '/' + entry.section(' ', 0, 0);
            if (entry.endsWith(QStringLiteral("(file)")))
                writeFile(name, "not a link\n");
            else
                ASSERT_TRUE(QFile::link(expand(entry.section(QStringLiteral(" -> "), 1)), name));
        }
    }

    // The port map's folder as it stands, in the form setPortMap takes.
    QStringList portMap() const {
        QStringList entries;
        // A folder that does not exist yields an empty list, so "no map" and "empty map" compare
        // equal.
        const QDir dir(portsDir());
        // QDir::System is what makes Qt list dangling links and links to device files; without it
        // most maps here would look empty. QDir::Hidden brings out a dot file the tool might leave
        // behind. Sorting by name fixes the order that expected lists are written in.
        for (const QFileInfo& entry : dir.entryInfoList(
                 QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot,
                 QDir::Name)) {
            // The link test comes first because a link to a file or a folder has to be shown as a
            // link. The target is given as an absolute path, which is also what expand() puts in
            // for the placeholders.
            entries << (entry.isSymLink()
                            ? entry.fileName() + QStringLiteral(" -> ") + entry.symLinkTarget()
                            : entry.fileName() + QStringLiteral(" (file)"));
        }
        return entries;
    }

    // Runs the tool with no display at all: a window would make it abort on the X11 platform.
    ProcessAnswer run(const QStringList& args, const char* locale = nullptr) const {
        // Starts from the fixture's environment and not the caller's own. A locale goes into
        // LC_ALL, which overrides LANG and the other LC_ variables, so the language does not
        // depend on the machine.
        QProcessEnvironment env = m_env.env();
        if (locale)
            env.insert(QStringLiteral("LC_ALL"), QString::fromLatin1(locale));
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        // Points the lookup of stable names at the scratch folder, where the first unit alone has
        // one. Adapters plugged into the machine running the tests then cannot change an answer.
        env.insert(QStringLiteral("QM7_CAL_SERIAL_BY_ID"), path("by-id"));
        return answerOf(tool(), args, env, std::chrono::seconds(20));
    }

    // The first unit has a by-id link and the second has none. Mapping m_unit therefore shows the
    // stable name being chosen, and mapping m_unit2 shows the plain device path being kept.
    qm7sim::Simulator m_unit, m_unit2;
    ToolEnvironment m_env;
    QTemporaryDir m_scratch;
};

// One run of the tool: the map before it, the arguments, and the exit code, answer and map
// expected after it. The texts may hold the placeholders of expand(), since the real paths are
// known only once a fixture exists.
struct Case {
    const char* name;
    QStringList args;
    // In the notation of setPortMap(); an empty list still makes the folder, with nothing in it.
    QStringList mapBefore;
    // Zero also decides which stream the answer is looked for in, and that the other one must be
    // empty.
    int exitCode;
    // Matched against stdout on success and against stderr, one line, otherwise.
    const char* answer;
    // The whole map and not just the port concerned, in name order, because it is compared as one
    // text with what portMap() returns.
    QStringList mapAfter;
};

// Refused cases often start with a link in the map and expect it back unchanged, which shows that
// a refusal comes before any change. COMn without a link stands for /dev/ttyS<n-1>, so unmapping
// COM3 has to announce /dev/ttyS2. An answer without ^ or $ may match anywhere in the text, so it
// pins the wording that matters and leaves the rest free.
const Case kCases[] = {
    {"help",
     {"--help"},
     {"COM3 -> {unit}"},
     0,
     "^Usage: .*-h, --help.*-v, --version.*--ports.*--map COMn DEVICE.*--unmap COMn.*--record "
     "FILE.*-platform NAME",
     {"COM3 -> {unit}"}},
    {"help, short", {"-h"}, {}, 0, "^Usage: .*--ports", {}},
    {"version", {"--version"}, {}, 0, "^QM7_Cal \\d+\\.\\d+\\.\\d+\n$", {}},
    {"ports",
     {"--ports"},
     {"COM3 -> {unit}"},
     0,
     "^Serial devices:\n.*\nPort map \\({ports};.*\n  COM3   {unit}  \\(link to {unit}\\)\n",
     {"COM3 -> {unit}"}},
    {"map a device",
     {"--map", "COM4", "{unit2}"},
     {},
     0,
     "^COM4 -> {unit2}\n$",
     {"COM4 -> {unit2}"}},
    {"map writes the stable name",
     {"--map", "COM4", "{unit}"},
     {},
     0,
     "^COM4 -> {stable}\n$",
     {"COM4 -> {stable}"}},
    {"map by the stable name",
     {"--map", "COM1", "{stable}"},
     {},
     0,
     "^COM1 -> {stable}\n$",
     {"COM1 -> {stable}"}},
    {"map replaces a link, any case",
     {"--map", "com21", "{unit2}"},
     {"COM21 -> {unit}"},
     0,
     "^COM21 -> {unit2}\n$",
     {"COM21 -> {unit2}"}},
    {"map replaces a link out of the map, not its target",
     {"--map=COM6", "{unit2}"},
     {"COM6 -> {victim}"},
     0,
     "^COM6 -> {unit2}\n$",
     {"COM6 -> {unit2}"}},
    {"unmap",
     {"--unmap", "COM3"},
     {"COM3 -> {unit}", "COM4 -> {unit2}"},
     0,
     "^COM3: link removed; it is /dev/ttyS2 again\n$",
     {"COM4 -> {unit2}"}},
    {"unmap a dangling link",
     {"--unmap", "COM5"},
     {"COM5 -> {missing}"},
     0,
     "^COM5: link removed; it is /dev/ttyS4 again\n$",
     {}},
    {"unmap a link to a file out of the map",
     {"--unmap", "COM6"},
     {"COM6 -> {victim}"},
     0,
     "^COM6: link removed",
     {}},
    {"unmap a link to a folder out of the map",
     {"--unmap", "COM7"},
     {"COM7 -> {folder}"},
     0,
     "^COM7: link removed",
     {}},
    {"unknown option", {"--bogus"}, {"COM3 -> {unit}"}, 2, "'bogus'", {"COM3 -> {unit}"}},
    {"unknown short option", {"-x", "--ports"}, {}, 2, "'x'", {}},
    {"COM0", {"--map", "COM0", "{unit}"}, {}, 2, "COM0 is not a port; ports are COM1 to COM21", {}},
    {"COM22",
     {"--map", "COM22", "{unit}"},
     {"COM3 -> {unit}"},
     2,
     "COM22 is not a port",
     {"COM3 -> {unit}"}},
    {"a path for a port", {"--map", "../COM3", "{unit}"}, {}, 2, "\\.\\./COM3 is not a port", {}},
    {"unmap COM0", {"--unmap", "COM0"}, {}, 2, "COM0 is not a port", {}},
    {"unmap COM22", {"--unmap", "COM22"}, {}, 2, "COM22 is not a port", {}},
    {"missing device",
     {"--map", "COM3", "{missing}"},
     {"COM3 -> {unit}"},
     2,
     "^QM7_Cal: --map: {missing}: No such file or directory\n$",
     {"COM3 -> {unit}"}},
    // An adapter not plugged in: --force would not map it either, so nothing suggests it.
    {"missing device, forced",
     {"--map", "COM3", "{missing}", "--force"},
     {"COM3 -> {unit}"},
     2,
     "^QM7_Cal: --map: {missing}: No such file or directory\n$",
     {"COM3 -> {unit}"}},
    {"control characters in a path",
     {"--map", "COM3", "{missing}\n\x1b[2J"},
     {},
     2,
     "--map: {missing}\\\\x0A\\\\x1B\\[2J: No such file or directory",
     {}},
    {"plain file",
     {"--map", "COM3", "{plain}"},
     {"COM3 -> {unit}"},
     2,
     "^QM7_Cal: --map: {plain} is a regular file, not a serial device\n$",
     {"COM3 -> {unit}"}},
    {"plain file, forced",
     {"--map", "COM3", "{plain}", "--force"},
     {"COM3 -> {unit}"},
     2,
     "--map: {plain}: not a character device",
     {"COM3 -> {unit}"}},
    {"directory",
     {"--map", "COM3", "{folder}"},
     {},
     2,
     "^QM7_Cal: --map: {folder} is a folder, not a serial device\n$",
     {}},
    {"a character device that is no terminal",
     {"--map", "COM7", "/dev/null"},
     {"COM7 -> {unit}"},
     2,
     "^QM7_Cal: --map: /dev/null is a character device \\(1:3\\) but no terminal, so no serial "
     "port; --force maps it all the same\n$",
     {"COM7 -> {unit}"}},
    {"a character device that is no terminal, forced",
     {"--force", "--map", "COM7", "/dev/null"},
     {"COM7 -> {unit}"},
     0,
     "^COM7 -> /dev/null\n$",
     {"COM7 -> /dev/null"}},
    {"the pseudo-terminals' multiplexer",
     {"--map", "COM7", "/dev/ptmx"},
     {},
     2,
     "/dev/ptmx is a character device \\(5:2\\) but no terminal",
     {}},
    {"force alone", {"--force"}, {}, 2, "--force goes with --map", {}},
    {"force with another question",
     {"--ports", "--force"},
     {"COM3 -> {unit}"},
     2,
     "--force goes with --map",
     {"COM3 -> {unit}"}},
    {"map without a device",
     {"--map", "COM3"},
     {},
     2,
     "--map takes a port and a device: --map COMn DEVICE",
     {}},
    {"map with two devices",
     {"--map", "COM3", "{unit}", "{unit2}"},
     {},
     2,
     "--map takes a port and a device",
     {}},
    {"map over what is not a link",
     {"--map", "COM6", "{unit}"},
     {"COM6 (file)"},
     2,
     "{ports}/COM6: not a link; left alone",
     {"COM6 (file)"}},
    {"unmap what is not a link",
     {"--unmap", "COM6"},
     {"COM6 (file)"},
     2,
     "{ports}/COM6: not a link; left alone",
     {"COM6 (file)"}},
    {"unmap a port without a link",
     {"--unmap", "COM7"},
     {"COM3 -> {unit}"},
     2,
     "COM7 has no link in {ports}",
     {"COM3 -> {unit}"}},
    {"an argument", {"COM3"}, {}, 2, "unexpected argument: COM3", {}},
    {"two questions",
     {"--ports", "--unmap", "COM3"},
     {"COM3 -> {unit}"},
     2,
     "use one option at a time",
     {"COM3 -> {unit}"}},
    {"record without a file", {"--record"}, {}, 2, "'--record'", {}},
    {"record with an empty name", {"--record", ""}, {}, 2, "--record takes a file name", {}},
    {"record with a question",
     {"--record", "r.csv", "--ports"},
     {},
     2,
     "use one option at a time",
     {}},
};

// Runs the table row by row: rebuild the map, run the tool, then check the exit code, both output
// streams, the map and the files outside it. The checks are EXPECTs, so one bad row does not hide
// the rows after it.
TEST_F(CommandLineTest, EachOptionAndBadUseAnswersWithoutAWindow) {
    const QString portsBase = portsDir();
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // The rows share one fixture. Links left by the row before would make setPortMap() fail on
        // a taken name, or turn up in this row's result.
        QDir(portsBase).removeRecursively();
        setPortMap(c.mapBefore);

        QStringList args;
        for (const QString& arg : c.args)
            args << expand(arg);
        const ProcessAnswer answer = run(args);

        EXPECT_EQ(answer.exitCode, c.exitCode) << answer.err.toStdString();
        // The paths are escaped here, unlike in the arguments above. The dot option lets ".*" run
        // across line ends, which the --help and --ports patterns need. In the row with control
        // characters the pattern text \\\\x0A is the regular expression \\x0A, which matches the
        // four printed characters \x0A and not a line feed.
        const QRegularExpression pattern(expand(QString::fromUtf8(c.answer), true),
                                         QRegularExpression::DotMatchesEverythingOption);
        if (c.exitCode == 0) {
            // A success that also prints a warning fails here; Qt's own complaints about a missing
            // display would show up the same way.
            EXPECT_EQ(answer.err.toStdString(), "");
            EXPECT_TRUE(pattern.match(answer.out).hasMatch()) << answer.out.toStdString();
        } else {
            EXPECT_EQ(answer.out.toStdString(), "");
            // One line feed in all, and that one at the end, means exactly one line. The row whose
            // path holds a line feed passes only if the tool prints that character escaped.
            EXPECT_TRUE(answer.err.startsWith(QStringLiteral("QM7_Cal: ")) &&
                        answer.err.count('\n') == 1 && answer.err.endsWith('\n'))
                << answer.err.toStdString();
            EXPECT_TRUE(pattern.match(answer.err).hasMatch()) << answer.err.toStdString();
        }
        QStringList expected;
        for (const QString& entry : c.mapAfter)
            expected << expand(entry);
        // Comparing the complete folder also catches a half-made link or a temporary file left
        // beside the right entry.
        EXPECT_EQ(portMap().join('\n').toStdString(), expected.join('\n').toStdString());
        // Nothing a link led to was touched.
        QFile victim(path("victim"));
        // Catches a tool that opens COM6 for writing and so writes through the link, where it
        // should have replaced the link itself.
        EXPECT_TRUE(victim.open(QIODevice::ReadOnly) &&
                    victim.readAll() == "outside the port map\n");
        // Unmapping COM7, a link to this folder, must remove the link and not the tree behind it;
        // one file still being there is enough to tell.
        EXPECT_TRUE(QFile::exists(path("folder/inside")));
    }
}

// Puts the kinds of entry side by side in one map: a link to a plain device path, a link by stable
// name, a dangling link, a file that is no link, and ports with no entry.
TEST_F(CommandLineTest, PortsListsTheMapInForce) {
    setPortMap({"COM5 -> {missing}", "COM6 (file)"});
    // The tool makes these two links itself, so COM4 gets the stable name as its target just as it
    // would for a user. COM3 gets the bare device path, as the second unit has no stable name.
    ASSERT_EQ(run({"--map", "COM3", expand("{unit2}")}).exitCode, 0);
    ASSERT_EQ(run({"--map", "COM4", expand("{unit}")}).exitCode, 0);

    const ProcessAnswer answer = run({"--ports"});
    ASSERT_EQ(answer.exitCode, 0) << answer.err.toStdString();
    // Drops the list of serial devices printed before the map, since that depends on the machine.
    const QString map = answer.out.section(QStringLiteral("Port map ("), 1);
    QStringList lines = map.split('\n', Qt::SkipEmptyParts);
    // One heading and 21 ports. This has to be an ASSERT: with fewer lines the at() calls below
    // would run past the end of the list.
    ASSERT_EQ(lines.size(), 1 + 21) << answer.out.toStdString();
    // Taking the heading off leaves COM1 at index 0, so port n is found at n - 1.
    EXPECT_EQ(lines.takeFirst().toStdString(),
              (portsDir() + "; COMn without a link is /dev/ttyS<n-1>):").toStdString());
    for (int port = 1; port <= 21; ++port) {
        const QString line = lines.at(port - 1);
        SCOPED_TRACE(line.toStdString());
        // The device a port stands for without a link: COM1 is /dev/ttyS0 and COM21 is
        // /dev/ttyS20.
        const QString ttyS = QStringLiteral("/dev/ttyS%1").arg(port - 1);
        QString expected;
        // With no stable name for this unit, the device and the link's target are the same path.
        if (port == 3) {
            expected = expand("COM3  {unit2}  (link to {unit2})");
        } else if (port == 4) {
            // Here the two differ: the device column shows where the link ends up, the bracket
            // shows what the link says.
            expected = expand("COM4  {unit}  (link to {stable})");
        } else if (port == 5) {
            // With no device to resolve to, the line falls back to the path of the link itself.
            expected = expand(
                "COM5  {ports}/COM5  (dangling link to {missing}, which does not "
                "exist)");
        } else if (port == 6) {
            expected = expand("COM6  {ports}/COM6  (not a link)");
        } else {
            expected = QStringLiteral("COM%1 %2").arg(port).arg(ttyS);
            // Machines differ in how many ttyS nodes they have, so the expected text is worked out
            // from this one's /dev.
            if (!QFile::exists(ttyS))
                expected += QStringLiteral(" (does not exist)");
        }
        // simplified() squeezes each run of blanks to one, so the wording is tested and the width
        // of the columns is not.
        EXPECT_EQ(line.simplified().toStdString(), expected.simplified().toStdString());
    }
}

// Where the port map's folder cannot be made, --map says so and leaves everything as it was.
TEST_F(CommandLineTest, MapRefusedWhenTheFolderCannotBeMade) {
    // The folder has to go first, as a file cannot be created under the name of an existing
    // folder.
    QDir(m_env.configPath(QStringLiteral("QM7_Cal"))).removeRecursively();
    // A file where a parent folder is needed stops mkdir for root too. Taking away write
    // permission would not, and the test would then fail when run as root.
    writeFile(m_env.configPath(QStringLiteral("QM7_Cal")), "a file in the folder's place\n");
    const ProcessAnswer answer = run({"--map", "COM3", expand("{unit}")});
    EXPECT_EQ(answer.exitCode, 2);
    EXPECT_EQ(answer.err.toStdString(),
              ("QM7_Cal: --map: " + portsDir() + ": cannot create the folder\n").toStdString());
    EXPECT_TRUE(QFileInfo(m_env.configPath(QStringLiteral("QM7_Cal"))).isFile());
}

// Where Japanese may break a line, written from its rules: never before a small kana, 「ー」 or
// closing punctuation, never inside a katakana word, never between a number and its counter.
TEST(HelpText, WrapsJapaneseByItsRules) {
    // The width counts cells: kana and kanji take two, ASCII takes one. In "あいうっか" at width 6,
    // three kana would fit, but the next line would then begin with the small っ, so う moves down
    // with it and "あい" stands alone. A word that may not be split can exceed the width: キャラクタデバイス
    // is 9 letters, 18 cells, and keeps its own line at width 16.
    const struct {
        const char* name;
        const char* text;
        qsizetype width;
        const char* lines;  // joined by '|'
    } cases[] = {
        {"plain kanji and kana break anywhere", "あいうえおかきくけこ", 8,
         "あいうえ|おかきく|けこ"},
        {"not before a small kana", "あいうっか", 6, "あい|うっか"},
        {"not before the long-vowel mark", "あいうえおコード", 10, "あいうえお|コード"},
        {"not before closing punctuation", "あいうえ。かき", 8, "あいう|え。かき"},
        {"not after opening punctuation", "あいう「かき」", 8, "あいう|「かき」"},
        {"not inside a katakana word", "設定はキャラクタデバイスです", 16,
         "設定は|キャラクタデバイス|です"},
        {"a number stays with its counter", "ステップごとに 1 行", 16, "ステップごとに|1 行"},
        {"a blank between Latin words", "--run と共に: check, read", 14,
         "--run と共に:|check, read"},
        {"a Latin word is never split", "パスは /dev/serial/by-id/x です", 12,
         "パスは|/dev/serial/by-id/x|です"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Joining the lines with '|' lets one comparison check both where the breaks fall and that
        // no character was lost.
        EXPECT_EQ(wrapped(QString::fromUtf8(c.text), 0, c.width).replace(u'\n', u'|').toStdString(),
                  c.lines);
    }
}

// Covers the katakana from small ァ to U+30FA and the long-vowel mark ー. The middle dot ・ (U+30FB)
// lies between the two and is left out on purpose of the test: it separates words, so a line may
// end after it.
bool isKatakanaLetter(QChar c) {
    return (c >= QChar(0x30A1) && c <= QChar(0x30FA)) || c == QChar(0x30FC);
}

// Every line of --help under Japanese: within 79 cells, none begins with what Japanese never
// begins a line with, no katakana word is split, and every option is described in Japanese.
TEST_F(CommandLineTest, JapaneseHelpBreaksItsLinesByJapaneseRules) {
    const ProcessAnswer answer = run({"--help"}, "ja_JP.UTF-8");
    ASSERT_EQ(answer.exitCode, 0) << answer.err.toStdString();
    // Empty lines are dropped because front() and back() below need at least one character.
    const QStringList lines = answer.out.split(u'\n', Qt::SkipEmptyParts);
    const QString neverFirst = QStringLiteral(
        "ぁぃぅぇぉっゃゅょゎァィゥェォッャュョヮヵヶー、。，．・：；）」』】〕〉》");
    int options = 0;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString& line = lines[i];
        SCOPED_TRACE(line.toStdString());
        qsizetype cells = 0;
        // Code units from U+2E80 on count as two cells, the others as one, so "-h 表示" is 3 + 4 = 7
        // cells. A terminal lays out Japanese text by the same widths.
        for (const QChar c : line)
            cells += c.unicode() >= 0x2E80 ? 2 : 1;
        EXPECT_LE(cells, 79);
        const QString text = line.trimmed();
        // Looks at the first character after the indent, which is where the wrapped text really
        // begins.
        EXPECT_FALSE(neverFirst.contains(text.front()));
        // Restricted to deeply indented lines, which may carry on the text above them. A heading
        // or an option starts a text of its own, so katakana on both sides of that break would be
        // no split word. The test of i keeps lines[i - 1] in range on the first line.
        if (i > 0 && line.startsWith(QStringLiteral("      "))) {
            EXPECT_FALSE(isKatakanaLetter(lines[i - 1].back()) && isKatakanaLetter(text.front()))
                << "a katakana word split after " << lines[i - 1].toStdString();
        }
        if (line.startsWith(QStringLiteral("  -"))) {
            ++options;
            // Hiragana and katakana (U+3040 to U+30FF) or the common kanji (U+4E00 to U+9FFF). One
            // such character on the option's own line shows that its description was translated
            // and also starts on that line.
            static const QRegularExpression kJapanese(
                QStringLiteral("[\\x{3040}-\\x{30FF}\\x{4E00}-\\x{9FFF}]"));
            EXPECT_TRUE(kJapanese.match(line).hasMatch());
        }
    }
    // Without a lower bound the test would pass on a help text in which no option line was
    // recognised. It is no exact count, so a new option does not break it.
    EXPECT_GE(options, 20);
}

// A Japanese user reads verification's findings and the port map's refusals in Japanese.
TEST_F(CommandLineTest, FindingsAndRefusalsSpeakJapanese) {
    const char* ja = "ja_JP.UTF-8";
    // Runs before any map has been made, so the refusal also has to hold when the ports folder
    // does not exist.
    const ProcessAnswer unmap = run({"--unmap", "COM3"}, ja);
    EXPECT_EQ(unmap.exitCode, 2);
    EXPECT_EQ(
        unmap.err.toStdString(),
        ("QM7_Cal: --unmap: " + portsDir() + " に COM3 のリンクはありません\n").toStdString());
    // Makes the ports folder as well, which is why it comes after the question about a map that
    // was not there.
    setPortMap({"COM6 (file)"});
    EXPECT_EQ(
        run({"--unmap", "COM6"}, ja).err.toStdString(),
        ("QM7_Cal: --unmap: " + portsDir() + "/COM6 はリンクではありません。そのままにします\n")
            .toStdString());
    EXPECT_EQ(
        run({"--map", "COM4", expand("{folder}")}, ja).err.toStdString(),
        ("QM7_Cal: --map: " + path("folder") + " はフォルダで、シリアルデバイスではありません\n")
            .toStdString());

    const QString record = path("r.csv");
    const ProcessAnswer made =
        run({"--port", expand("{unit}"), "--run", "check,read", "--record", record}, ja);
    ASSERT_EQ(made.exitCode, 0) << made.err.toStdString();
    // The two rows are counted without the heading.
    EXPECT_EQ(run({"--verify-record", record}, ja).out, record + ": 2 行に改変はありません\n");
    QFile file(record);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QByteArray bytes = file.readAll();
    file.close();
    bytes.replace("設定読出し", "接続確認");
    writeFile(record, bytes);
    const ProcessAnswer changed = run({"--verify-record", record}, ja);
    // A changed record exits with 1, while a refused command exits with 2, so a script can tell
    // the two apart.
    EXPECT_EQ(changed.exitCode, 1);
    EXPECT_EQ(changed.out,
              record + ": 3 行目: 変更されています (この行の項目、または前の行のハッシュ)\n");
    writeFile(path("plain.csv"), "a,b\r\n");
    EXPECT_EQ(run({"--verify-record", path("plain.csv")}, ja).out,
              path("plain.csv") +
                  ": QM7_Cal の記録ではありません (1 行目が記録の見出し行ではありません)\n");
}

// --record and Qt's -platform only shape the window's run: the window opens (here on the
// offscreen platform that -platform names, although the environment says X11 and there is no
// display).
TEST_F(CommandLineTest, WindowOptionsOpenTheWindow) {
    // Qt's option is tried with one dash and a separate value, then with two dashes and "=", the
    // second time together with --record.
    const QStringList kWindowRuns[] = {{"-platform", "offscreen"},
                                       {"--platform=offscreen", "--record", "r.csv"}};
    for (const QStringList& args : kWindowRuns) {
        SCOPED_TRACE(args.join(' ').toStdString());
        // The fixture's run() is of no use here, as it collects the answer of a tool that ends,
        // and a window stays open until it is stopped.
        QProcessEnvironment env = m_env.env();
        env.remove(QStringLiteral("DISPLAY"));
        // Without a display the X11 platform makes Qt abort. That the process lives on therefore
        // proves the option won over this variable.
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        QProcess process;
        process.setProcessEnvironment(env);
        process.start(tool(), args);
        ASSERT_TRUE(process.waitForStarted(10000));
        // The single-instance guard listens once the window's run has begun.
        const QString socket = m_env.runtimePath(QStringLiteral("QM7_Cal.socket"));
        QElapsedTimer clock;
        clock.start();
        // Ends at the first of three events: the socket appears, the process dies, or 20 seconds
        // pass. waitForFinished(20) is both the pause between looks and what lets QProcess notice
        // an exit, as no event loop runs here.
        while (!QFile::exists(socket) && process.state() == QProcess::Running &&
               clock.elapsed() < 20000)
            process.waitForFinished(20);
        EXPECT_TRUE(QFile::exists(socket));
        // The socket alone is not enough, as a tool that made it and then crashed would leave it
        // behind. Standard error is printed to explain such a crash.
        EXPECT_EQ(process.state(), QProcess::Running) << process.readAllStandardError().data();
        stopProcess(process);
        // A socket left from the first round would end the second round's wait at once, before its
        // window had opened.
        QFile::remove(socket);
    }
}

// ---------------------------------------------------------------------------------------------
// Settings files and paths from outside.

class OutsideTextTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(QFile::exists(tool())) << "build QM7_Cal first";
        ASSERT_TRUE(m_env.isValid() && m_scratch.isValid());
        // Others may pass (the reader is another user in some cases), not write.
        ASSERT_EQ(::chmod(QFile::encodeName(m_scratch.path()).constData(), 0755), 0);
    }
    QString path(const QString& name) const { return m_scratch.filePath(name); }
    static void chmodOf(const QString& name, mode_t mode) {
        ASSERT_EQ(::chmod(QFile::encodeName(name).constData(), mode), 0);
    }
    // Giving a file to another user needs root, so the test that calls this skips itself when it
    // is not run as root.
    static void chownOf(const QString& name, uid_t uid, gid_t gid) {
        ASSERT_EQ(::chown(QFile::encodeName(name).constData(), uid, gid), 0);
    }
    // Writes a settings file at folder/QM7_Cal/QM7_Cal.conf: the folders 0755, the file 0644.
    static QString writeSettings(const QString& folder, const QByteArray& text) {
        // Checks with EXPECT because the function returns a value, and GoogleTest's ASSERT macros
        // work only in functions that return void.
        EXPECT_TRUE(QDir().mkpath(folder + "/QM7_Cal"));
        // The modes are set outright, as those that mkpath() and open() give depend on the umask
        // of whoever runs the tests. With a umask of 002 the folders would come out as 0775.
        chmodOf(folder, 0755);
        chmodOf(folder + "/QM7_Cal", 0755);
        const QString file = folder + "/QM7_Cal/QM7_Cal.conf";
        QFile out(file);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(text);
        out.close();
        chmodOf(file, 0644);
        return file;
    }
    // The tool with no display; as the user nobody when asNobody (and the tests run as root).
    ProcessAnswer run(const QStringList& args, QProcessEnvironment env,
                      bool asNobody = false) const {
        // The environment comes in by value, so what is changed here does not reach the caller's
        // copy.
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        if (!asNobody)
            return answerOf(tool(), args, env, std::chrono::seconds(20));
        // Nobody cannot read the suppressions in the root's private folder.
        env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
        // setpriv changes user and group to 65534 and drops the supplementary groups, as root's
        // groups would otherwise still open files to the reader. The "--" ends setpriv's own
        // options, so those in args reach the tool.
        return answerOf(
            QStringLiteral("setpriv"),
            QStringList{"--reuid=65534", "--regid=65534", "--clear-groups", "--", tool()} + args,
            env, std::chrono::seconds(20));
    }

    ToolEnvironment m_env;
    QTemporaryDir m_scratch;
};

// A settings file is obeyed only when no user other than root and the reader could have written
// it, through the file or a folder on its path, as ssh and sudo judge theirs; otherwise one line
// says why and the file counts as empty.
TEST_F(OutsideTextTest, SettingsOthersCouldWriteAreIgnored) {
    // Only root can give files away, and setpriv is needed to read them as someone else. Elsewhere
    // the test is skipped and does not count as failed.
    if (::geteuid() != 0 || QStandardPaths::findExecutable("setpriv").isEmpty())
        GTEST_SKIP() << "needs root and setpriv to give files to another user";
    const QString lab = path("lab");
    const QString folder = lab + "/QM7_Cal";
    const QString file = folder + "/QM7_Cal.conf";
    // What --verify-record without a name answers when "record = off" is in force. This answer is
    // how the test sees that the settings file was obeyed.
    const QString obeyed =
        "QM7_Cal: --verify-record: no record is kept (settings or --no-record); name the file: "
        "--verify-record FILE\n";
    // Each case takes a well-kept settings file, lets make() change one thing about it or nothing,
    // and says who reads it. An empty "said" means the change is harmless, as with mode 0664 while
    // the group is root's own.
    const struct {
        const char* name;
        std::function<void()> make;
        bool asNobody;
        QString said;  // the line about the file; empty: the file is obeyed
    } cases[] = {
        {"root's file", [] {}, false, {}},
        {"root's file read by another user", [] {}, true, {}},
        {"the reader's own file", [&] { chownOf(file, 65534, 65534); }, true, {}},
        {"group-writable in root's own group", [&] { chmodOf(file, 0664); }, false, {}},
        {"a world-writable folder with the sticky bit, as /tmp",
         [&] { chmodOf(lab, 01777); },
         false,
         {}},
        {"a world-writable file", [&] { chmodOf(file, 0666); }, false,
         "every user may write to it (mode 0666)"},
        {"a file a shared group may write",
         [&] {
             // The group has to change as well as the mode: 0664 with root's own group is accepted
             // in a case above, and it is the foreign group that makes the same mode a reason to
             // ignore the file.
             chownOf(file, 0, 65534);
             chmodOf(file, 0664);
         },
         false, "its group (gid 65534) may write to it (mode 0664)"},
        {"a file of another user", [&] { chownOf(file, 65534, 65534); }, false,
         "it belongs to nobody (uid 65534), neither root nor the reader"},
        {"root's folder a shared group may write",
         [&] {
             // Same pair for the folder. Whoever may write to a folder can put another file in the
             // place of this one, whatever the file's own mode says.
             chownOf(folder, 0, 65534);
             chmodOf(folder, 0775);
         },
         false, "the folder " + folder + ": its group (gid 65534) may write to it (mode 0775)"},
        {"a world-writable folder", [&] { chmodOf(folder, 0777); }, true,
         "the folder " + folder + ": every user may write to it (mode 0777)"},
        {"a folder of another user", [&] { chownOf(lab, 65534, 65534); }, false,
         "the folder " + lab + ": it belongs to nobody (uid 65534), neither root nor the reader"},
        {"a link to a file in a world-writable folder",
         [&] {
             // Moves the real file into an open folder and leaves a link under its old name. The
             // path as given passes in all its parts; only the path the link leads to does not.
             // The message names both, the settings file by its link and the folder that is at
             // fault.
             QDir().mkpath(path("open"));
             chmodOf(path("open"), 0777);
             // Moved before the link is made, because the link takes the name the file has just
             // given up.
             QFile::rename(file, path("open/QM7_Cal.conf"));
             QFile::link(path("open/QM7_Cal.conf"), file);
         },
         false, "the folder " + path("open") + ": every user may write to it (mode 0777)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Owner and mode set by one case would spoil the next, so both trees are built anew.
        // make() has to come after writeSettings(), which sets the modes back to the usual ones.
        QDir(lab).removeRecursively();
        QDir(path("open")).removeRecursively();
        writeSettings(lab, "record = off\n");
        c.make();
        QProcessEnvironment env = m_env.env();
        // The file is read as a system-wide one, and the user's own settings are pointed at a
        // folder that does not exist, so this file is the sole source of "record".
        env.insert("XDG_CONFIG_DIRS", lab);
        env.insert("XDG_CONFIG_HOME", path("no-user-settings"));
        const ProcessAnswer answer = run({"--verify-record"}, env, c.asNobody);
        if (c.said.isEmpty()) {
            EXPECT_EQ(answer.exitCode, 2);
            EXPECT_EQ(answer.err.toStdString(), obeyed.toStdString());
        } else {
            // Compares the first line only. Once the file is ignored the tool goes on without
            // "record = off", and what it says next depends on whether a default record is found.
            EXPECT_EQ(answer.err.section('\n', 0, 0).toStdString(),
                      ("QM7_Cal: settings " + file + ": " + c.said + "; this file is ignored")
                          .toStdString());
            // The warning alone would not prove much: this checks that the ignored setting really
            // had no effect.
            EXPECT_FALSE(answer.err.contains(obeyed)) << answer.err.toStdString();
        }
    }
}

// Text from outside on standard error is in the record's notation: one line, whatever it holds.
TEST_F(OutsideTextTest, OutsideTextOnStandardErrorIsEscaped) {
    // A folder whose name holds a line feed, an escape sequence, a line separator and a backslash.
    const QString odd = path(QString::fromUtf8("lab\n\x1b[31m\u2028\\x"));
    const QString oddShown = path(QString::fromUtf8("lab\\x0A\\x1B[31m\\u2028\\\\x"));
    const QString conf = "/QM7_Cal/QM7_Cal.conf";
    // The named record does not exist, so this line follows once the settings have been dealt
    // with. Where a case expects it, the bad settings file was dropped and the command carried on;
    // the label with a tab ends the run before that.
    const QString missing = path("x.csv") + ": cannot read: No such file or directory\n";
    // The whole of standard error is compared, so an extra line fails as surely as an unescaped
    // character.
    const struct {
        const char* name;
        QByteArray settings;  // in the odd folder
        QStringList args;
        QString said;  // the whole of standard error
    } cases[] = {
        {"an unknown setting's name",
         "un\x1b[2J\rit = SN-1\n",
         {"--verify-record", path("x.csv")},
         "QM7_Cal: settings " + oddShown + conf +
             ": line 1: unknown setting \"un\\x1B[2J\\x0Dit\" (record, unit, reference, "
             "ask_unit, lab, lab_address, accreditation, station, load_unit and authorised_by are "
             "known); this "
             "file is ignored\n" +
             missing},
        {"a record path from an unknown user",
         "record = ~no\x1b[2Jone/r.csv\n",
         {"--verify-record", path("x.csv")},
         "QM7_Cal: settings " + oddShown + conf +
             ": line 1: record: no such user as in ~no\\x1B[2Jone/r.csv; this file is "
             "ignored\n" +
             missing},
        {"a label no row may carry",
         "unit = a\tb\n",
         {"--verify-record", path("x.csv")},
         "QM7_Cal: settings " + oddShown + conf +
             ": line 1: unit: character 2 is U+0009, a control or formatting character\n"},
        {"a record path on the command line",
         {},
         {"--verify-record", odd + "/r.csv"},
         oddShown + "/r.csv: cannot read: No such file or directory\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(odd).removeRecursively();
        QDir().mkpath(odd);
        QProcessEnvironment env = m_env.env();
        // Without settings XDG_CONFIG_DIRS is left as the environment has it, and the odd folder
        // appears only in the record's path on the command line.
        if (!c.settings.isEmpty()) {
            writeSettings(odd, c.settings);
            env.insert("XDG_CONFIG_DIRS", odd);
        }
        const ProcessAnswer answer = run(c.args, env);
        EXPECT_EQ(answer.err.toStdString(), c.said.toStdString());
    }
}

// Without a usable HOME (cron, a service, env -i) the record's default place and a leading ~
// are in the home the user database gives, never in /.
TEST_F(OutsideTextTest, WithoutAUsableHomeTheUserDatabaseGivesIt) {
    // The expected home is read from the same user database the tool has to turn to. The entry
    // lies in storage that a later getpw call may overwrite, so the folder's name is copied into a
    // QString right away.
    const passwd* user = ::getpwuid(::getuid());
    ASSERT_TRUE(user && user->pw_dir);
    const QString home = QFile::decodeName(user->pw_dir);
    // Used by the case with userSettings set. Its ~ has to be resolved by the same rule as one on
    // the command line.
    writeSettings(path("user"), "record = ~/from-settings.csv\n");
    {
        // An empty file to serve as a HOME that exists but is no folder. The braces close it
        // before the tool runs.
        QFile file(path("plain"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    const struct {
        const char* name;
        // Unset and empty are two different environments: std::nullopt removes HOME, while
        // QString() sets it to an empty text. Both have to lead to the database's home.
        std::optional<QString> home;  // nothing: unset
        QStringList args;
        bool userSettings;
        QString record;
    } cases[] = {
        {"HOME unset, the default place",
         std::nullopt,
         {"--verify-record"},
         false,
         home + "/.local/state/QM7_Cal/record.csv"},
        {"HOME empty, the default place",
         QString(),
         {"--verify-record"},
         false,
         home + "/.local/state/QM7_Cal/record.csv"},
        {"HOME relative, the default place",
         QString("somewhere"),
         {"--verify-record"},
         false,
         home + "/.local/state/QM7_Cal/record.csv"},
        {"HOME a file, the default place",
         path("plain"),
         {"--verify-record"},
         false,
         home + "/.local/state/QM7_Cal/record.csv"},
        {"HOME unset, ~ on the command line",
         std::nullopt,
         {"--verify-record", "~/lab.csv"},
         false,
         home + "/lab.csv"},
        {"HOME unset, ~ in the settings",
         std::nullopt,
         {"--verify-record"},
         true,
         home + "/from-settings.csv"},
        {"a HOME not made yet still rules, as in a shell",
         path("not-yet"),
         {"--verify-record", "~/lab.csv"},
         false,
         path("not-yet") + "/lab.csv"},
        {"a usable HOME still rules",
         path("folder"),
         {"--verify-record", "~/lab.csv"},
         false,
         path("folder") + "/lab.csv"},
    };
    // Makes the HOME of the last case. "not-yet" is left unmade on purpose, since a HOME that does
    // not exist yet still counts, unlike one that is a file.
    QDir().mkpath(path("folder"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QProcessEnvironment env = m_env.env();
        // When set, XDG_STATE_HOME decides the default place and HOME would not be asked at all.
        env.remove("XDG_STATE_HOME");
        env.insert("XDG_CONFIG_HOME", c.userSettings ? path("user") : path("no-user-settings"));
        if (c.home)
            env.insert("HOME", *c.home);
        else
            env.remove("HOME");
        // The database's home is a real one and may or may not hold a record. So the verdict
        // itself is left open, on either stream, and just the file name it begins with is checked.
        const ProcessAnswer answer = run(c.args, env);
        // The verdict, or why there is none, begins with the file's name.
        EXPECT_TRUE((answer.out + answer.err).startsWith(c.record + ": "))
            << answer.out.toStdString() << answer.err.toStdString();
    }
}

// The options as --help lists them: "-h, --help", "--map COMn DEVICE", "-platform NAME".
QStringList helpOptions(const QString& help) {
    // Takes what follows two blanks and a dash, up to the next gap of two or more blanks or the
    // line's end. "  --map COMn DEVICE   text" gives "--map COMn DEVICE", since single blanks do
    // not end it. Lines indented deeper do not match. Without the heading "Options:" the list is
    // empty, which the callers' comparisons notice.
    QStringList options;
    static const QRegularExpression kOption(QStringLiteral("^  (-\\S.*?)(?:\\s{2,}|$)"));
    for (const QString& line : help.section(QStringLiteral("\nOptions:\n"), 1).split('\n')) {
        const QRegularExpressionMatch match = kOption.match(line);
        if (match.hasMatch())
            options << match.captured(1);
    }
    return options;
}

// Paths start from the source tree, two levels above this test's folder, so the files are found
// wherever the build lies. An unreadable file gives an empty text, not a failure; callers have to
// check for that.
QString sourceFile(const QString& path) {
    QFile file(QStringLiteral(QT_TESTCASE_SOURCEDIR "/../../") + path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// The options README's "Command line" table names, in its first column.
QStringList readmeOptions(const QString& readme) {
    QStringList options;
    const QString section = readme.section(QStringLiteral("\n## Command line\n"), 1)
                                .section(QStringLiteral("\n## "), 0, 0);
    // A table row whose first cell is an option in backquotes. Markdown needs the bar inside a
    // cell written as \|, so "--port COMn\|DEVICE" is turned back into "--port COMn|DEVICE" below.
    static const QRegularExpression kRow(QStringLiteral("^\\| `(-[^`]+)` \\|"));
    for (const QString& line : section.split('\n')) {
        const QRegularExpressionMatch match = kRow.match(line);
        if (match.hasMatch())
            options << match.captured(1).replace(QStringLiteral("\\|"), QStringLiteral("|"));
    }
    return options;
}

// A roff line of a font macro as it reads: ".BI \-\-map " COMn DEVICE"" is "--map COMn DEVICE".
QString roffText(const QString& line) {
    // The macro keeps its dot, so ".B" has two characters and ".BI" three; the choice of how to
    // join the words further down relies on that.
    const QString macro = line.section(' ', 0, 0);
    QStringList arguments;
    QString argument;
    // "pending" remembers that a quote was seen, so that an argument written as "" still counts
    // although it has no characters.
    bool quoted = false, pending = false;
    // Splits as roff does: blanks part arguments unless they stand in quotes. .BI \-\-map " COMn
    // DEVICE" gives the two arguments "\-\-map" and " COMn DEVICE", whose own leading blank keeps
    // them apart when they are joined without one.
    for (const QChar c : line.section(' ', 1)) {
        if (c == '"') {
            quoted = !quoted;
            pending = true;
        } else if (c == ' ' && !quoted) {
            if (pending || !argument.isEmpty())
                arguments << argument;
            argument.clear();
            pending = false;
        } else {
            argument += c;
        }
    }
    // The last argument has no blank after it to close it.
    if (pending || !argument.isEmpty())
        arguments << argument;
    // .B and .I join their words with blanks; .BI, .BR, .IR alternate fonts without one.
    QString text = arguments.join(macro.size() == 2 ? QStringLiteral(" ") : QString());
    text.replace(QStringLiteral("\\-"), QStringLiteral("-"));
    // Takes out font changes inside the text, such as \fB and \fR, which print nothing.
    text.remove(QRegularExpression(QStringLiteral("\\\\f[BIRP]")));
    return text.simplified();
}

// The tags of the man page's OPTIONS.
QStringList manOptions(const QString& page) {
    QStringList options;
    const QStringList lines = page.section(QStringLiteral("\n.SH OPTIONS\n"), 1)
                                  .section(QStringLiteral("\n.SH "), 0, 0)
                                  .split('\n');
    // In roff the line after .TP is the tag, here the option, and the description follows it. The
    // bound i + 1 keeps a .TP on the last line from reading beyond the list.
    for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
        if (lines[i] == QLatin1String(".TP"))
            options << roffText(lines[i + 1]);
    }
    return options;
}

// Works on its own copy, so a caller's list keeps its order.
QStringList sorted(QStringList list) {
    list.sort();
    return list;
}

// --help, README and the man page name the same options, spelled alike, with the same
// arguments; the man page's SYNOPSIS shows every one of them.
TEST_F(CommandLineTest, HelpReadmeAndManPageNameTheSameOptions) {
    // --help of the built tool is the reference, and both documents are compared with it. An
    // option added to the tool but to neither document therefore fails twice.
    const ProcessAnswer help = run({"--help"});
    ASSERT_EQ(help.exitCode, 0);
    const QStringList options = helpOptions(help.out);
    ASSERT_GE(options.size(), 17) << help.out.toStdString();
    // Checks the parser of the help text itself: a spelling cut short would otherwise show up as a
    // fault in the README and the man page.
    for (const char* spelled : {"-platform NAME", "--verify-record [FILE]", "--map COMn DEVICE",
                                "--port COMn|DEVICE", "--force"})
        EXPECT_TRUE(options.contains(QString::fromLatin1(spelled))) << spelled;

    const QString readme = sourceFile(QStringLiteral("README.md"));
    const QString page = sourceFile(QStringLiteral("data/man/QM7_Cal.1.in"));
    ASSERT_FALSE(readme.isEmpty() || page.isEmpty());
    // Order is free, as the three texts may group their options differently. Spelling and
    // arguments are not.
    EXPECT_EQ(sorted(readmeOptions(readme)).join('\n').toStdString(),
              sorted(options).join('\n').toStdString())
        << "README's Command line table";
    EXPECT_EQ(sorted(manOptions(page)).join('\n').toStdString(),
              sorted(options).join('\n').toStdString())
        << "the man page's OPTIONS";

    QString synopsis =
        page.section(QStringLiteral("\n.SH SYNOPSIS\n"), 1).section(QStringLiteral("\n.SH "), 0, 0);
    synopsis.replace(QStringLiteral("\\-"), QStringLiteral("-"));
    QStringList named;
    // The lookbehind lets a name start only where no word character or dash stands before it.
    // Otherwise the search could pick "-record" out of the middle of a longer name.
    static const QRegularExpression kName(QStringLiteral("(?<![\\w-])--?[a-z][a-z-]*"));
    for (auto it = kName.globalMatch(synopsis); it.hasNext();)
        named << it.next().captured();
    for (const QString& option : options) {
        // "-h, --help": the long name.
        const QString name = option.section(QStringLiteral(", "), -1).section(' ', 0, 0);
        EXPECT_TRUE(named.contains(name)) << "SYNOPSIS lacks " << name.toStdString();
    }
}

// The bash completion, as bash calls it: registered for QM7_Cal, and offering the options of
// --help, the steps after each comma of --run, the ports, the devices and files.
TEST_F(CommandLineTest, BashCompletionOffersOptionsStepsAndPorts) {
    const QString script =
        QStringLiteral(QT_TESTCASE_SOURCEDIR "/../../data/completion/QM7_Cal.bash");
    ASSERT_TRUE(QFile::exists(script));
    // Plays bash's part: the script is $0, the typed line is $1, and the COMP_ variables are
    // filled before the function is called. "QM7_Cal --po" gives two words and COMP_CWORD 1. read
    // drops a trailing blank, so after "--run " COMP_LINE and COMP_POINT are what still show that
    // a new word begins.
    const auto complete = [&](const QString& line) {
        QProcess bash;
        bash.start(QStringLiteral("bash"),
                   {QStringLiteral("-c"),
                    QStringLiteral("source \"$0\" && COMP_LINE=$1 && COMP_POINT=${#COMP_LINE} && "
                                   "read -ra COMP_WORDS <<<\"$1\" && "
                                   "COMP_CWORD=$(( ${#COMP_WORDS[@]} - 1 )) && { _qm7_cal; } ; "
                                   "printf '%s\\n' \"${COMPREPLY[@]}\""),
                    script, line});
        EXPECT_TRUE(bash.waitForFinished(10000));
        // With no candidates printf still prints one empty line; skipping empty parts turns that
        // into an empty list.
        return QString::fromUtf8(bash.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    };
    QProcess registered;
    registered.start(
        QStringLiteral("bash"),
        {QStringLiteral("-c"), QStringLiteral("source \"$0\" && complete -p QM7_Cal"), script});
    ASSERT_TRUE(registered.waitForFinished(10000));
    // "complete -p" prints the registration as a command, which shows both the function's name and
    // the program it is tied to.
    EXPECT_EQ(registered.readAllStandardOutput().toStdString(), "complete -F _qm7_cal QM7_Cal\n");

    QStringList names;
    for (const QString& option : helpOptions(run({"--help"}).out)) {
        // "-h, --help" gives two names to offer, and "--map COMn DEVICE" gives "--map" without its
        // arguments.
        for (const QString& spelled : option.split(QStringLiteral(", ")))
            names << spelled.section(' ', 0, 0);
    }
    EXPECT_EQ(sorted(complete(QStringLiteral("QM7_Cal -"))).join(' ').toStdString(),
              sorted(names).join(' ').toStdString());

    QStringList ports;
    for (int n = 1; n <= 21; ++n)
        ports << QStringLiteral("COM%1").arg(n);
    // The candidates are this machine's own ports, so they are read from /dev. Device nodes are no
    // regular files, and QDir::System is what lists them.
    QStringList ttyS =
        QDir(QStringLiteral("/dev")).entryList({QStringLiteral("ttyS*")}, QDir::System);
    for (QString& name : ttyS)
        name.prepend(QStringLiteral("/dev/"));
    // "check,ze" becomes "check,zero": the steps already typed stay in the candidate, because bash
    // replaces the whole word. "COM2" offers COM2, COM20 and COM21 as it is the beginning of each.
    // --unit takes free text, so nothing is offered.
    const struct {
        const char* line;
        QStringList candidates;
    } kLines[] = {
        {"QM7_Cal --po", {"--port", "--ports"}},
        {"QM7_Cal --run ", {"check", "fs=", "load=", "read", "zero"}},
        {"QM7_Cal --run check,ze", {"check,zero"}},
        // bash splits its word at "=": the candidate is what follows it.
        {"QM7_Cal --port COM3 --run fs=1000,lo", {"1000,load="}},
        {"QM7_Cal --port COM2", {"COM2", "COM20", "COM21"}},
        {"QM7_Cal --unmap ", ports},
        {"QM7_Cal --port /dev/ttyS", ttyS},
        {"QM7_Cal --map COM3 /dev/ttyS", ttyS},
        {"QM7_Cal -platform x", {"xcb"}},
        {"QM7_Cal --unit ", {}},
    };
    for (const auto& l : kLines) {
        SCOPED_TRACE(l.line);
        EXPECT_EQ(sorted(complete(QString::fromLatin1(l.line))).join(' ').toStdString(),
                  sorted(l.candidates).join(' ').toStdString());
    }
    // Of the entries SetUp makes in the scratch folder, just "plain" begins with "pl", so file
    // names are completed with one certain answer.
    EXPECT_EQ(complete(QStringLiteral("QM7_Cal --record ") + path("pl")),
              QStringList{path("plain")});
}

}  // namespace
