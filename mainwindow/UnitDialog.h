#pragma once
// The small dialog that asks for the unit ID, and beside it the reference load (ask_unit = yes):
// before every connection check, pre-filled with what is in force and selected, and whenever the
// technician opens it. Made for a barcode scanner: the ID field has the focus, a
// scan replaces the selection, the scanner's Enter accepts, Esc cancels; a label the command
// line would refuse keeps it open with why.

#include <QDialog>
#include <optional>

class QLabel;
class QLineEdit;

class UnitDialog : public QDialog {
    Q_OBJECT
public:
    struct Labels {
        QString unit, reference;
    };
    // Before a check an ID is needed; opened at any other time, an empty ID clears the unit.
    enum class When { BeforeACheck, AnyTime };

    UnitDialog(QWidget* parent, const Labels& inForce, When when);

    // The labels accepted; nothing when cancelled.
    static std::optional<Labels> ask(QWidget* parent, const Labels& inForce, When when);

    Labels labels() const { return m_labels; }

    void accept() override;

private:
    // The label typed into field, or nothing after saying why in the dialog.
    std::optional<QString> checked(QLineEdit* field, qsizetype limit, const QString& refusal);

    QLineEdit* m_field = nullptr;
    QLineEdit* m_reference = nullptr;
    QLabel* m_why = nullptr;
    When m_when;
    Labels m_labels;
};
