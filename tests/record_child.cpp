// The real window in a process of the tests' own, running device operations one after another
// until it is killed: what the record crash test kills. Usage: qm7-record-child RECORD
// (the port map comes from the environment; the unit is linked as COM3).
#include <cstdio>

#include "mainwindow/QM7_Cal_Main.h"
#include "tests/support/Harness.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: qm7-record-child RECORD\n");
        return 2;
    }
    TApplication application(argc, argv);
    Application->setTitle(QStringLiteral("QM7_Cal"));
    BoxWatcher boxes;
    TFormMain form;
    form.setRecordPath(QString::fromLocal8Bit(argv[1]));
    form.show();
    form.ComboBox1->setCurrentIndex(2);
    form.EditFS->setText(QStringLiteral("1234"));
    form.Edit1->setText(QStringLiteral("5000"));
    const auto operations = {&TFormMain::Button2Click, &TFormMain::Cal_Zero_BtnClick,
                             &TFormMain::Button1Click, &TFormMain::CalBtnClick};
    for (;;) {
        for (const auto operation : operations) {
            if (form.Button2->isEnabled())
                (form.*operation)(&form);
            else
                form.CheckBtnClick(&form);
        }
    }
}
