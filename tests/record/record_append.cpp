// Appends rows to a record as the tool does, for the tests that need writers of their own (other
// users among them). Usage: qm7-record-append RECORD UNIT ROWS; exit 1 when a row was lost.
#include <QCoreApplication>
#include <cstdio>

#include "record/Recorder.h"
#include "session/RecordFeed.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: qm7-record-append RECORD UNIT ROWS\n");
        return 2;
    }
    Recorder recorder(QString::fromLocal8Bit(argv[1]));
    recorder.setUnit(QString::fromUtf8(argv[2]));
    recorder.setReference(QStringLiteral("Load cell R-7, certificate \"2026-117\""));
    const int rows = QByteArray(argv[3]).toInt();
    for (int i = 0; i < rows; ++i) {
        recorder.begin(OperationKind::Read);
        recorder.current().status = QStringLiteral("row %1 of %2").arg(i + 1).arg(argv[2]);
        if (!recorder.write().isNull())
            return 1;
    }
    return 0;
}
