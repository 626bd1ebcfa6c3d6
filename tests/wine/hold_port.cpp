// Another Windows program that holds a COM port: opens it exclusively (share mode 0), says
// "held" on standard output and keeps it until its standard input ends.
//   hold_port.exe COM3
#include <windows.h>

#include <cstdio>
#include <string>

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        std::fputs("usage: hold_port COMn\n", stderr);
        return 2;
    }
    const std::wstring path = std::wstring(L"\\\\.\\") + argv[1];
    HANDLE port = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              0, nullptr);
    if (port == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "hold_port: cannot open %ls: error %lu\n", argv[1], GetLastError());
        return 1;
    }
    std::puts("held");
    std::fflush(stdout);
    while (std::getchar() != EOF) {
    }
    CloseHandle(port);
    return 0;
}
