#include "app/HandOver.h"

#include "app/CommandLine.h"
#include "mainwindow/QM7_Cal_Main.h"
#include "platform/StandardError.h"
#include "record/Labels.h"

namespace {

bool g_changed = false;  // since the window last came forward

}  // namespace

QList<QByteArray> handOverLines(const CommandLine& commandLine) {
    QList<QByteArray> lines;
    if (commandLine.givenUnit)
        lines << "unit " + commandLine.givenUnit->toUtf8();
    if (commandLine.givenReference)
        lines << "reference " + commandLine.givenReference->toUtf8();
    return lines;
}

void takeHandedOver(const QByteArray& name, const QByteArray& value) {
    const bool unit = name == "unit";
    QString why = QStringLiteral("not a unit or reference");
    const auto label = unit || name == "reference"
                           ? checkedLabel(value, unit ? kMaxUnitLength : kMaxReferenceLength, &why)
                           : std::nullopt;
    if (!label || !FormMain) {
        tellStandardError(QStringLiteral("handed over by another start and dropped: %1: %2")
                              .arg(QString::fromLatin1(name.left(32).toPercentEncoding()), why));
        return;
    }
    if (unit)
        FormMain->useUnit(*label);
    else
        FormMain->useReference(*label);
    g_changed = true;
}

void announceHandedOver() {
    if (g_changed && FormMain)
        FormMain->announceLabels();
    g_changed = false;
}
