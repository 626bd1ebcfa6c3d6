#include "app/HandOver.h"

#include <utility>

#include "app/CommandLine.h"
#include "platform/Language.h"

#include "platform/StandardError.h"
#include "record/Labels.h"
#include "session/UnitSession.h"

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

void takeHandedOver(UnitSession& session, const QByteArray& name, const QByteArray& value) {
    const bool unit = name == "unit";
    QString why = Language::translate("HandOver", "not a unit or reference");
    const auto label = unit || name == "reference"
                           ? checkedLabel(value, unit ? kMaxUnitLength : kMaxReferenceLength, &why)
                           : std::nullopt;
    if (!label) {
        tellStandardError(
            Language::translate("HandOver", "handed over by another start and dropped: %1: %2")

                .arg(QString::fromLatin1(name.left(32).toPercentEncoding()), why));
        return;
    }
    if (unit)
        session.useUnit(*label);
    else
        session.useReference(*label);
    g_changed = true;
}

bool handedOverSinceAsked() {
    return std::exchange(g_changed, false);
}
