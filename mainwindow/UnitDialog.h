#pragma once
// The small dialog that asks for the unit ID before the first change of a unit without one
// (ask_unit = yes). Made for a barcode scanner: the field has the focus, the scanner's Enter
// accepts, Esc cancels; an ID the command line's --unit would refuse keeps it open with why.

#include <QDialog>
#include <optional>

class QLabel;
class QLineEdit;

class UnitDialog : public QDialog {
    Q_OBJECT
public:
    explicit UnitDialog(QWidget* parent);

    // The ID accepted; nothing when cancelled.
    static std::optional<QString> ask(QWidget* parent);

    QString unit() const { return m_unit; }

    void accept() override;

private:
    QLineEdit* m_field = nullptr;
    QLabel* m_why = nullptr;
    QString m_unit;
};
