// Connects the serial component to one port and prints why it failed, if it did: lets a test
// try a device as another user or under a tracer. Exit code 0 when connected. With "hold", a
// connected port stays connected until standard input ends (or the process is killed).
#include <unistd.h>

#include <QCoreApplication>
#include <cstdio>

#include "platform/cpdrv/CPDrv.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s PORT [hold]\n", argv[0]);
        return 2;
    }
    TCommPortDriver driver(nullptr);
    driver.setPort(QByteArray(argv[1]).toInt());
    const bool connected = driver.Connect();
    std::puts(driver.lastReason().toLocal8Bit().constData());
    if (connected && argc > 2 && QByteArray(argv[2]) == "hold") {
        std::puts("connected");
        std::fflush(stdout);
        char byte;
        while (::read(0, &byte, 1) > 0) {
        }
    }
    return connected ? 0 : 1;
}
