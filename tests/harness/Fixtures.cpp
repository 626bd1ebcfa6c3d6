/*
 * Builds each test's surroundings in layers: a simulator linked into a private port map, then
 * either a session on a recording view or the real window with its box watcher. Every derived
 * SetUp calls the base first and every derived TearDown removes its own layer first, so the
 * session or form is gone before its simulator. connectUnit() clears the transcript, leaving a
 * test only the commands that come after it.
 */
#include "tests/harness/Fixtures.h"

#include <QApplication>
#include <QClipboard>
#include <QTest>

WhenProbe::WhenProbe(std::function<bool()> condition, std::function<void()> action) {
    m_timer.setInterval(1);
    connect(&m_timer, &QTimer::timeout, this, [this, condition, action] {
        if (m_done || !condition())
            return;
        // Marked done and stopped before the action runs, since the action may handle events
        // itself and must not be entered again.
        m_done = true;
        m_timer.stop();
        action();
    });
    m_timer.start();
}

QString randomEntry(QRandomGenerator& random, int maxLength) {
    static const QString odd = QStringLiteral(" +-$xX0aAfFgG１０\t\x01\x7F\u00A0\u3000");
    QString entry;
    // The length runs from 0 to maxLength - 1, so empty entries occur; maxLength must be positive.
    const int length = random.bounded(maxLength);
    for (int k = 0; k < length; ++k)
        entry += random.bounded(10) < 7 ? QChar(u'0' + random.bounded(10))
                                        : odd[random.bounded(int(odd.size()))];
    return entry;
}

std::string controlSet(const TFormMain& f) {
    const bool states[] = {f.ComboBox1->isEnabled(), f.Button1->isEnabled(),
                           f.Button2->isEnabled(),   f.Cal_Zero_Btn->isEnabled(),
                           f.CalBtn->isEnabled(),    f.CheckBtn->isEnabled()};
    // Each set lists its values in the order of states, so the two must change together.
    const auto is = [&](std::initializer_list<bool> set) {
        return std::equal(set.begin(), set.end(), std::begin(states));
    };
    if (is({true, false, false, false, false, true}))
        return "idle";
    if (is({false, true, true, true, true, false}))
        return "connected";
    if (is({false, false, false, false, false, false}))
        return "busy";
    return "mixed";
}

void SimFixture::SetUp() {
    configHome = std::make_unique<TempConfigHome>();
    restartSim({});
}

void SimFixture::TearDown() {
    sim.reset();
    configHome.reset();
}

void SimFixture::restartSim(qm7sim::Options options) {
    // The old simulator goes before the new one starts; the link is then made again for the new
    // device path.
    sim.reset();
    sim = std::make_unique<qm7sim::Simulator>(std::move(options));
    qm7sim::linkPort(configHome->path().toStdString(), "COM" + std::to_string(port),
                     sim->devicePath());
}

void SessionFixture::SetUp() {
    SimFixture::SetUp();
    session = std::make_unique<UnitSession>(view);
}

void SessionFixture::TearDown() {
    session.reset();
    SimFixture::TearDown();
}

void SessionFixture::connectUnit() {
    ASSERT_EQ(session->connectionCheck(port), Outcome::Done) << view.status.toStdString();
    ASSERT_EQ(view.set, "connected");
    sim->clearTranscript();
}

void WindowFixture::SetUp() {
    SimFixture::SetUp();
    // The watcher comes first so that it already exists for a box opened while the form is built.
    boxes = std::make_unique<BoxWatcher>();
    form = std::make_unique<TFormMain>();
    form->show();
}

void WindowFixture::TearDown() {
    form.reset();
    boxes.reset();
    SimFixture::TearDown();
}

void WindowFixture::click(QWidget* button) {
    QTest::mouseClick(button, Qt::LeftButton);
}

void WindowFixture::connectUnit() {
    // The list counts from 0: port 3 is index 2.
    form->ComboBox1->setCurrentIndex(port - 1);
    click(form->CheckBtn);
    ASSERT_EQ(controlSet(*form), "connected") << form->EditStatus->text().toStdString();
    sim->clearTranscript();
}

void WindowFixture::type(TEdit* edit, const QString& text) {
    QGuiApplication::clipboard()->setText(text);
    edit->selectAll();
    edit->del();
    edit->paste();
    // Catches an edit box that shortened or altered the pasted text.
    ASSERT_EQ(edit->text(), text);
}
