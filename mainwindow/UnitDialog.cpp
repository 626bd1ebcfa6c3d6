/*
 * Asks the technician for a unit ID and a reference load in one modal dialog and returns them
 * together, or nothing when it is cancelled. The static ask builds the dialog, runs it and copies
 * the labels out before it is destroyed. OK leads to accept, which passes each field through
 * checked and closes only when both hold; a refusal is shown inside the dialog, which stays open
 * for another try.
 */
#include "mainwindow/UnitDialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/Language.h"
#include "record/Labels.h"

namespace {

// The scanner types fast; a field takes the longest label a row may carry and no more.
QLineEdit* labelField(QWidget* parent, const char* name, const QString& text, qsizetype limit) {
    auto* field = new QLineEdit(text, parent);
    field->setObjectName(name);
    // One character over the limit, so an overlong scan reaches the check still overlong instead
    // of being cut to a label that fits.
    field->setMaxLength(int(limit) + 1);
    return field;
}

}  // namespace

UnitDialog::UnitDialog(QWidget* parent, const Labels& inForce, When when)
    : QDialog(parent), m_when(when) {
    setObjectName("UnitDialog");
    setWindowTitle(QStringLiteral("ユニットID"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(
        QStringLiteral("校正するユニットのID（シリアル番号）を入力またはスキャンしてください"),
        this));
    m_field = labelField(this, "UnitField", inForce.unit, kMaxUnitLength);
    m_reference = labelField(this, "ReferenceField", inForce.reference, kMaxReferenceLength);
    auto* fields = new QFormLayout;
    fields->addRow(QStringLiteral("ユニットID"), m_field);
    fields->addRow(QStringLiteral("基準荷重"), m_reference);
    layout->addLayout(fields);
    m_why = new QLabel(this);
    m_why->setObjectName("UnitWhy");
    m_why->setWordWrap(true);
    m_why->hide();
    layout->addWidget(m_why);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("キャンセル"));
    layout->addWidget(buttons);
    // accept is virtual, so this lands in the override below and OK cannot skip the checks.
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    buttons->button(QDialogButtonBox::Ok)->setDefault(true);
    // Selected, so that a scan replaces the ID in force and Enter alone confirms it.
    m_field->selectAll();
    m_field->setFocus();
}

std::optional<QString> UnitDialog::checked(QLineEdit* field, qsizetype limit,
                                           const QString& refusal) {
    QString why;
    const QByteArray typed = field->text().toUtf8();
    std::optional<QString> label;
    // Blanks alone count as empty. That yields an engaged but empty label for the reference, or
    // for the unit at AnyTime; before a check, a unit of two spaces leaves label unset and is
    // refused.
    if (typed.trimmed().isEmpty() && (field == m_reference || m_when == When::AnyTime))
        label = QString();
    else if (typed.trimmed().isEmpty())
        why = Language::translate("UnitDialog", "no ID was given");
    else
        label = checkedLabel(typed, limit, &why);
    if (!label) {
        m_why->setText(refusal.arg(why));
        m_why->show();
        field->selectAll();
        field->setFocus();
    }
    return label;
}

// The unit goes first, so when both fields are bad only its reason shows. m_labels changes only
// once both have passed.
void UnitDialog::accept() {
    const auto unit = checked(m_field, kMaxUnitLength, QStringLiteral("このIDは使えません: %1"));
    if (!unit)
        return;
    const auto reference =
        checked(m_reference, kMaxReferenceLength, QStringLiteral("この基準荷重は使えません: %1"));
    if (!reference)
        return;
    m_labels = {*unit, *reference};
    QDialog::accept();
}

std::optional<UnitDialog::Labels> UnitDialog::ask(QWidget* parent, const Labels& inForce,
                                                  When when) {
    UnitDialog dialog(parent, inForce, when);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.labels();
}
