// What closes a row a crash cut short: the same on every system.
#include "platform/DurableFile.h"

namespace {

// How many bytes at the end begin a UTF-8 sequence that the cut left incomplete.
qsizetype incompleteUtf8(const QByteArray& bytes) {
    for (qsizetype k = 1; k <= 3 && k <= bytes.size(); ++k) {
        const auto b = static_cast<unsigned char>(bytes[bytes.size() - k]);
        if ((b & 0xC0) == 0x80)
            continue;  // a continuation byte: its lead is further back
        const int length = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
        return length > k ? k : 0;
    }
    return 0;
}

}  // namespace

TailRepair repairOfTail(const QByteArray& tail, bool isWholeFile, const QByteArray& header) {
    if (isWholeFile && header.startsWith(tail))
        return {0, header.mid(tail.size())};
    TailRepair repair{incompleteUtf8(tail), {}};
    const QByteArray kept = tail.chopped(repair.drop);
    if (kept.isEmpty())
        return repair;
    const bool quoteOpen = kept.count('"') % 2 == 1;
    if (quoteOpen)
        repair.insert += '"';
    if (quoteOpen || !kept.endsWith('\r'))
        repair.insert += '\r';
    repair.insert += '\n';
    return repair;
}
