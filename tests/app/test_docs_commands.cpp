// Every QM7_Cal command the user pages show in a fenced block is one the program takes, and every
// link between the pages leads to a file and a heading: the pages cannot drift from the options
// or from each other. Parse only: nothing is run, opened or changed.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>

#include "app/CommandLine.h"

namespace {

const QString kSource = QStringLiteral(QT_TESTCASE_SOURCEDIR "/../../");

struct Shown {
    QString page;
    int line = 0;
    QStringList arguments;  // without the program's name
};

// Words as the shell splits them: blanks outside quotes, '…' and "…" and a backslash quote;
// a # that begins a word starts a comment.
QStringList shellWords(const QString& line) {
    QStringList words;
    QString word;
    bool inWord = false;
    QChar quote;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line[i];
        if (!quote.isNull()) {
            if (c == quote)
                quote = QChar();
            else if (c == '\\' && quote == '"' && i + 1 < line.size())
                word += line[++i];
            else
                word += c;
        } else if (c == '\'' || c == '"') {
            quote = c;
            inWord = true;
        } else if (c == '\\' && i + 1 < line.size()) {
            word += line[++i];
            inWord = true;
        } else if (c.isSpace()) {
            if (inWord)
                words << word;
            word.clear();
            inWord = false;
        } else if (c == '#' && !inWord) {
            break;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord)
        words << word;
    return words;
}

// The QM7_Cal commands of a page's fenced blocks: a line after a "$ " prompt, and every line of
// a block that is no console session. A synopsis ("[--out FILE]") is no
// command.
std::vector<Shown> shownCommands(const QString& page) {
    QFile file(kSource + page);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << page.toStdString();
    const QStringList lines = QString::fromUtf8(file.readAll()).split('\n');
    std::vector<Shown> shown;
    std::optional<QString> block;  // the open block's info string
    for (qsizetype n = 0; n < lines.size(); ++n) {
        const QString line = lines[n].trimmed();
        if (line.startsWith(QLatin1String("```"))) {
            block = block ? std::nullopt : std::optional<QString>(line.mid(3).trimmed());
            continue;
        }
        if (!block)
            continue;
        QString command = line;
        if (command.startsWith(QLatin1String("$ ")))
            command = command.mid(2);
        else if (*block == QLatin1String("console"))
            continue;
        QStringList words = shellWords(command);
        if (!words.isEmpty() && words.first() == QLatin1String("sudo"))
            words.removeFirst();
        if (words.isEmpty() || words.first() != QLatin1String("QM7_Cal"))
            continue;
        words.removeFirst();
        if (std::any_of(words.begin(), words.end(),
                        [](const QString& word) { return word.startsWith('['); }))
            continue;
        shown.push_back({page, int(n + 1), words});
    }
    EXPECT_FALSE(block) << page.toStdString() << ": a fenced block is not closed";
    return shown;
}

// README and every guide but the developer's.
QStringList userPages() {
    QStringList pages{QStringLiteral("README.md")};
    for (const QString& name : QDir(kSource + QStringLiteral("docs"))
                                   .entryList({QStringLiteral("*.md")}, QDir::Files, QDir::Name)) {
        if (name != QLatin1String("developer.md"))
            pages << QStringLiteral("docs/") + name;
    }
    return pages;
}

TEST(DocsCommands, EveryCommandShownParses) {
    const QStringList pages = userPages();
    ASSERT_GE(pages.size(), 5) << pages.join(' ').toStdString();
    int count = 0;
    for (const QString& page : pages) {
        for (const Shown& command : shownCommands(page)) {
            ++count;
            const auto refusal = commandLineRefusal(command.arguments);
            EXPECT_FALSE(refusal) << command.page.toStdString() << ":" << command.line
                                  << ": QM7_Cal " << command.arguments.join(' ').toStdString()
                                  << ": " << refusal.value_or(QString()).toStdString();
        }
    }
    // The pages show a few dozen; far fewer means the blocks were not read.
    EXPECT_GE(count, 15);
}

// A heading's anchor as the Markdown renderers make it: lower case, only letters, digits, blanks,
// '-' and '_' kept, each blank a '-'.
QString anchorOf(const QString& heading) {
    QString anchor;
    for (const QChar c : heading.toLower()) {
        if (c == ' ')
            anchor += '-';
        else if (c.isLetterOrNumber() || c == '-' || c == '_')
            anchor += c;
    }
    return anchor;
}

QStringList anchorsOf(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList anchors;
    bool fenced = false;
    for (const QString& line : QString::fromUtf8(file.readAll()).split('\n')) {
        if (line.startsWith(QLatin1String("```")))
            fenced = !fenced;
        static const QRegularExpression kHeading(QStringLiteral("^#+ (.+)$"));
        const QRegularExpressionMatch match = kHeading.match(line);
        if (!fenced && match.hasMatch())
            anchors << anchorOf(match.captured(1).trimmed());
    }
    return anchors;
}

// The links hold in the source and in the installed layout alike: the pages keep their folders,
// and none of them links to the developer's page, which is not installed.
TEST(DocsCommands, EveryLinkLeadsToAPageAndAHeading) {
    int count = 0;
    for (const QString& page : userPages()) {
        QFile file(kSource + page);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << page.toStdString();
        const QString text = QString::fromUtf8(file.readAll());
        static const QRegularExpression kLink(QStringLiteral("\\]\\(([^)\\s]+)\\)"));
        for (auto it = kLink.globalMatch(text); it.hasNext();) {
            const QString target = it.next().captured(1);
            if (target.contains(QLatin1String("://")))
                continue;
            ++count;
            const QString path = target.section('#', 0, 0), anchor = target.section('#', 1);
            const QString linked =
                path.isEmpty() ? kSource + page : QFileInfo(kSource + page).dir().filePath(path);
            EXPECT_TRUE(QFileInfo::exists(linked))
                << page.toStdString() << ": " << target.toStdString();
            EXPECT_FALSE(path.endsWith(QLatin1String("developer.md")))
                << page.toStdString() << ": " << target.toStdString() << " is not installed";
            if (!anchor.isEmpty()) {
                EXPECT_TRUE(anchorsOf(linked).contains(anchor))
                    << page.toStdString() << ": no heading for " << target.toStdString();
            }
        }
    }
    EXPECT_GE(count, 40);
}

// The check itself: what the program refuses, it refuses; what the pages' words hide, it finds.
TEST(DocsCommands, TheCheckRefusesWhatTheProgramRefuses) {
    const struct {
        const char* line;
        bool refused;
    } kCases[] = {
        {"QM7_Cal --port COM3 --run check,zero", false},
        {"QM7_Cal --unit \"\"", false},
        {"QM7_Cal --reference 'R-7 cert. 2026-117'  # a comment", false},
        {"QM7_Cal --verify-record /srv/lab/qm7/record.csv", false},
        {"QM7_Cal --port COM3 --run check,zeor", true},
        {"QM7_Cal --port COM3 --run check,fs", true},
        {"QM7_Cal --prot COM3 --run check", true},
        {"QM7_Cal --unit", true},
        {"QM7_Cal --report SN-0042 --outfile x.pdf", true},
    };
    for (const auto& c : kCases) {
        QStringList words = shellWords(QString::fromUtf8(c.line));
        ASSERT_EQ(words.takeFirst(), QStringLiteral("QM7_Cal"));
        EXPECT_EQ(commandLineRefusal(words).has_value(), c.refused) << c.line;
    }
}

}  // namespace
