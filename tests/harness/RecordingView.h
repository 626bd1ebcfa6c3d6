#pragma once
// A session's view for tests: what it shows now, and every step it was told, in order.

#include <QCoreApplication>
#include <QString>
#include <QStringList>
#include <functional>
#include <string>
#include <vector>

#include "session/SessionView.h"
#include "session/Texts.h"
#include "session/UnitSession.h"

class RecordingView : public SessionView {
public:
    // What the window's controls would show now.
    QString status = Texts::kChoosePort;
    QString port = kDash, fs = kDash, frequency = kDash;
    std::string set = "idle";  // "idle", "connected" or "busy"
    QString failureReason, unit, reference;
    std::vector<QString> boxes;  // every box shown, in order
    // Every step in order: "set idle", "status TEXT", "box TEXT", "fs TEXT", "events", ...
    std::vector<std::string> steps;
    // Whether a box would reach anyone (false: the program is ending).
    bool boxesReachSomeone = true;
    // Runs at every letEventsThrough, after the events.
    std::function<void()> onEvents;

    void showControlSet(ControlSet s) override {
        static const char* const names[] = {"unchanged", "idle", "connected", "busy"};
        if (s != ControlSet::Unchanged)
            set = names[int(s)];
        note("set ", QString::fromLatin1(names[int(s)]));
    }
    void showStatus(const QString& text) override { note("status ", status = text); }
    void showPort(const QString& text) override { note("port ", port = text); }
    void showFs(const QString& text) override { note("fs ", fs = text); }
    void showFrequency(const QString& text) override { note("frequency ", frequency = text); }
    void showBox(const QString& text) override {
        boxes.push_back(text);
        note("box ", text);
    }
    bool showsBoxes() const override { return boxesReachSomeone; }
    void showFailureReason(const QString& reason) override { failureReason = reason; }
    void showLabels(const QString& u, const QString& r) override {
        unit = u;
        reference = r;
    }
    void letEventsThrough() override {
        steps.emplace_back("events");
        QCoreApplication::processEvents();
        if (onEvents)
            onEvents();
    }

private:
    void note(const char* what, const QString& text) { steps.push_back(what + text.toStdString()); }
};
