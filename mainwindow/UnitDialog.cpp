/*
 * Prompts for a unit ID and returns only one that passed the label check. ask() runs the dialog
 * modally; OK leads to accept(), which stores the checked ID and closes, or shows the reason and
 * stays open.
 */
#include "mainwindow/UnitDialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/Language.h"
#include "record/Labels.h"

UnitDialog::UnitDialog(QWidget* parent) : QDialog(parent) {
    setObjectName("UnitDialog");
    setWindowTitle(QStringLiteral("ユニットID"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(
        QStringLiteral("校正するユニットのID（シリアル番号）を入力またはスキャンしてください"),
        this));
    m_field = new QLineEdit(this);
    m_field->setObjectName("UnitField");
    // The scanner types fast; the field takes the longest ID a row may carry and no more.
    m_field->setMaxLength(int(kMaxUnitLength) + 1);
    layout->addWidget(m_field);
    m_why = new QLabel(this);
    m_why->setObjectName("UnitWhy");
    m_why->setWordWrap(true);
    m_why->hide();
    layout->addWidget(m_why);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("キャンセル"));
    layout->addWidget(buttons);
    // The call is virtual, so OK runs the check in UnitDialog::accept although the base method is
    // named here.
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    buttons->button(QDialogButtonBox::Ok)->setDefault(true);
    m_field->setFocus();
}

void UnitDialog::accept() {
    QString why;
    const QByteArray typed = m_field->text().toUtf8();
    // Blank input, such as three spaces, skips checkedLabel, so its reason is filled in separately
    // below.
    auto unit =
        typed.trimmed().isEmpty() ? std::nullopt : checkedLabel(typed, kMaxUnitLength, &why);
    if (typed.trimmed().isEmpty())
        why = Language::translate("UnitDialog", "no ID was given");
    if (!unit) {
        m_why->setText(QStringLiteral("このIDは使えません: %1").arg(why));
        m_why->show();
        // With the refused text selected, the next scan replaces it instead of being appended.
        m_field->selectAll();
        m_field->setFocus();
        return;
    }
    // Stored before the base accept ends exec(), since ask() reads it right after.
    m_unit = *unit;
    QDialog::accept();
}

std::optional<QString> UnitDialog::ask(QWidget* parent) {
    UnitDialog dialog(parent);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.unit();
}
