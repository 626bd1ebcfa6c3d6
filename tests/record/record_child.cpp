// The real window in a process of the tests' own, for the record crash tests to kill. Usage:
//   qm7-record-child RECORD             device operations one after another until killed
//   qm7-record-child RECORD OPERATION   a connection check, then one operation (zero, fs or
//                                       load), then idle until killed
//   qm7-record-child RECORD idle        nothing but the window
// (the port map comes from the environment; the unit is linked as COM3).
#include <cstdio>
#include <map>
#include <string>

#include "mainwindow/QM7_Cal_Main.h"
#include "tests/harness/Harness.h"

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: qm7-record-child RECORD [zero|fs|load|idle]\n");
        return 2;
    }
    TApplication application(argc, argv);
    Application->setTitle(QStringLiteral("QM7_Cal"));
    BoxWatcher boxes;
    TFormMain form;
    form.session.setRecordPath(QString::fromLocal8Bit(argv[1]));
    form.show();
    form.ComboBox1->setCurrentIndex(2);
    form.EditFS->setText(QStringLiteral("1234"));
    form.Edit1->setText(QStringLiteral("5000"));
    if (argc == 3) {
        const std::map<std::string, void (TFormMain::*)(TObject*)> operations = {
            {"zero", &TFormMain::Cal_Zero_BtnClick},
            {"fs", &TFormMain::Button1Click},
            {"load", &TFormMain::CalBtnClick}};
        if (const auto it = operations.find(argv[2]); it != operations.end()) {
            form.CheckBtnClick(&form);
            form.EditFS->setText(QStringLiteral("1234"));  // the check showed the unit's
            (form.*(it->second))(&form);
        }
        return QApplication::exec();
    }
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
