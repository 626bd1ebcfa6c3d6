// The chain's digests stay those of every record already written: rows, header and whole file
// of a record the earlier hashing wrote, rebuilt and verified by today's. Runs on Linux and, with
// the system's own SHA-256, under Wine.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "platform/ByteScan.h"
#include "platform/Sha256.h"
#include "record/Chain.h"
#include "record/Verify.h"

namespace {

QByteArray hexOf(const Sha256Digest& digest) {
    return QByteArray(reinterpret_cast<const char*>(digest.data()), qsizetype(digest.size()))
        .toHex();
}

// A record of five rows as the tool wrote them before: quoted fields with commas and doubled
// quotes, Japanese, a row ahead of a change and its end, a reference of 2 kB.
QByteArray writtenRecord() {
    QFile file(QStringLiteral(":/fixture/chained-record.csv"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Its lines without CRLF, the header first.
QList<QByteArray> linesOf(const QByteArray& record) {
    QList<QByteArray> lines = record.split('\n');
    lines.removeLast();  // after the last LF
    for (QByteArray& line : lines)
        line.chop(1);  // CR
    return lines;
}

}  // namespace

TEST(Sha256, KnownDigestsWholeOrInTwoParts) {
    const QByteArray twoBlocks = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
    const QByteArray longText(1000, 'x');
    const struct {
        QByteArray text;
        QByteArray digest;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {twoBlocks, "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {longText, hexOf(sha256(longText.first(1), longText.sliced(1)))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.left(20).constData());
        EXPECT_EQ(hexOf(sha256(c.text)), c.digest);
        // Split anywhere, across a block's end too, the digest is the same.
        for (const qsizetype at : {qsizetype(0), c.text.size() / 2, qsizetype(63), qsizetype(64)}) {
            if (at <= c.text.size()) {
                EXPECT_EQ(hexOf(sha256(c.text.first(at), c.text.sliced(at))), c.digest) << at;
            }
        }
    }
}

TEST(ChainDigests, ARecordWrittenEarlierIsRebuiltByteForByteAndVerifies) {
    const QByteArray record = writtenRecord();
    ASSERT_FALSE(record.isEmpty());
    const QList<QByteArray> lines = linesOf(record);
    ASSERT_EQ(lines.size(), 6);
    const QByteArray header = lines.front() + "\r\n";
    const qsizetype columns = lines.front().count(',') + 1;

    ChainLink link = firstLink(header);
    EXPECT_EQ(link.hash, "8142fbab53e74c2fbd8a125990eb54cf49a7618edba206e9c0c414a8d1148296");
    for (qsizetype i = 1; i < lines.size(); ++i) {
        SCOPED_TRACE(i + 1);
        const QByteArray& line = lines[i];
        const auto found = linkOf(line, columns);
        ASSERT_TRUE(found);
        EXPECT_EQ(found->row, quint64(i));
        const qsizetype rowComma = line.lastIndexOf(',', line.lastIndexOf(',') - 1);
        EXPECT_EQ(chainedRow(line.first(rowComma), link), line + "\r\n");
        link = *found;
    }
    EXPECT_EQ(link.hash, "c841773c14b80010be56d62654c2184e0346813db087eee3bb09c14487346da6");
    const auto last = lastLink(record, header, columns);
    ASSERT_TRUE(last);
    EXPECT_EQ(last->hash, link.hash);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("record.csv"));
    const auto verify = [&](const QByteArray& bytes) {
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
        file.close();
        return verifyRecord(path, header);
    };
    const Verdict intact = verify(record);
    EXPECT_EQ(intact.kind, Verdict::Kind::Intact) << intact.finding.toStdString();
    EXPECT_EQ(intact.intactRows, 5u);
    EXPECT_EQ(intact.notes, QStringList());

    // One byte changed anywhere in a row's fields is found at that row.
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype at = record.indexOf(lines[i]) + lines[i].size() / 3;
        QByteArray edited = record;
        edited[at] = edited[at] == '7' ? '8' : '7';
        const Verdict v = verify(edited);
        EXPECT_EQ(v.kind, Verdict::Kind::Tampered) << i;
        EXPECT_TRUE(v.finding.startsWith(QStringLiteral("line %1: ").arg(i + 1)))
            << v.finding.toStdString();
    }
}

TEST(ByteScan, TheLastByteAndAPartAnywhere) {
    const struct {
        QByteArrayView text;
        char c;
        qsizetype last;
    } lasts[] = {{"", ',', -1}, {"abc", ',', -1}, {",", ',', 0}, {"a,b,", ',', 3}, {",ab", ',', 0}};
    for (const auto& c : lasts)
        EXPECT_EQ(lastIndexOfByte(c.text, c.c), c.last) << c.text.toByteArray().constData();
    const struct {
        QByteArrayView text, part;
        bool found;
    } parts[] = {{"", "", true},
                 {"", "x", false},
                 {"abc", "", true},
                 {"about to be sent", "about to be sent", true},
                 {"about to be sen", "about to be sent", false},
                 {",x,about to be sent,", "about to be sent", true},
                 {"abab", "bb", false}};
    for (const auto& c : parts)
        EXPECT_EQ(containsBytes(c.text, c.part), c.found) << c.text.toByteArray().constData();
}
