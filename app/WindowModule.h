#pragma once
// The window and the report (Qt Widgets and Gui) are a module of their own, loaded only when a
// start needs them: the terminal commands run on Qt Core and the serial line alone. The module
// is a file beside the executable, named at build time.

struct CommandLine;
struct ReportRequest;
class SingleInstance;

// What the module offers the entry.
struct WindowModule {
    // The window's run in this copy, which holds guard: the process's exit code.
    int (*runWindow)(int& argc, char** argv, const CommandLine& commandLine, SingleInstance& guard);
    // For a second copy: the box that says a copy already runs (standard error without a
    // display).
    void (*showAlreadyRunning)(int& argc, char** argv);
    // --report: the process's exit code.
    int (*runReport)(const ReportRequest& request);
};

// What the module exports: its table.
extern "C" {
using WindowModuleEntry = const WindowModule* (*)();
}
inline constexpr char kWindowModuleEntry[] = "qm7WindowModule";

// The module, loaded on first use; nullptr when it is missing or cannot be loaded, after one
// line on standard error that names it.
const WindowModule* loadWindowModule();
