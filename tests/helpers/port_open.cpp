// Connects the serial component to one port and prints why it failed, if it did: lets a test
// try a device as another user. Exit code 0 when connected.
#include <QCoreApplication>
#include <cstdio>

#include "platform/cpdrv/CPDrv.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s PORT\n", argv[0]);
        return 2;
    }
    TCommPortDriver driver(nullptr);
    driver.setPort(QByteArray(argv[1]).toInt());
    const bool connected = driver.Connect();
    std::puts(driver.lastReason().toLocal8Bit().constData());
    return connected ? 0 : 1;
}
