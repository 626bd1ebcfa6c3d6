#include "app/HandOver.h"

#include <cstdio>

#include "app/CommandLine.h"
#include "mainwindow/QM7_Cal_Main.h"
#include "record/Labels.h"

namespace {

bool g_changed = false;  // since the window last came forward

}  // namespace

QList<QByteArray> HandOverLines(const CommandLine& commandLine) {
    QList<QByteArray> lines;
    if (commandLine.givenUnit)
        lines << "unit " + commandLine.givenUnit->toUtf8();
    if (commandLine.givenReference)
        lines << "reference " + commandLine.givenReference->toUtf8();
    return lines;
}

void TakeHandedOver(const QByteArray& name, const QByteArray& value) {
    const bool unit = name == "unit";
    QString why = QStringLiteral("not a unit or reference");
    const auto label = unit || name == "reference"
                           ? CheckedLabel(value, unit ? kMaxUnitLength : kMaxReferenceLength, &why)
                           : std::nullopt;
    if (!label || !FormMain) {
        std::fprintf(stderr, "QM7_Cal: handed over by another start and dropped: %s: %s\n",
                     name.left(32).toPercentEncoding().constData(), why.toLocal8Bit().constData());
        return;
    }
    if (unit)
        FormMain->useUnit(*label);
    else
        FormMain->useReference(*label);
    g_changed = true;
}

void AnnounceHandedOver() {
    if (g_changed && FormMain)
        FormMain->announceLabels();
    g_changed = false;
}
