#pragma once
// The language of everything but the window's own texts (help, standard error, the reason in the
// status line's tooltip, batch mode's plain lines): Japanese where the locale asks for it, else
// English, the language of the sources. The window's texts and what goes into the record are
// fixed and never pass through here.

#include <QString>
#include <type_traits>

namespace Language {

// Chooses Japanese where the user asked the system for it (platform/UserLanguage.h: on Linux
// LC_ALL, then LC_MESSAGES, then LANG, the first one set, with a UTF-8 codeset, whether or not
// the locale is generated; on Windows the display language), else English. Once, first thing in
// main.
void choose();

// The message in the chosen language, else source as it is.
QString translate(const char* context, const char* source);

// Lets the application object that now exists word Qt's own command-line texts (help's
// headings, a refused option) in the chosen language too.
void useForQt();

template <typename T>
QString argumentText(const T& value) {
    if constexpr (std::is_integral_v<T>)
        return QString::number(value);
    else if constexpr (std::is_convertible_v<const T&, const char*>)
        return QString::fromUtf8(value);
    else
        return QString(value);
}

// pattern with its %1, %2, ... filled in one pass, numbers in decimal digits: whatever an
// argument holds (a path, a reply, a name someone typed) is never read as a placeholder, as it
// is by arg(a).arg(b), which reads a's text again. Every message with outside text is made so.
template <typename... Args>
QString fill(const QString& pattern, const Args&... args) {
    return pattern.arg(argumentText(args)...);
}

}  // namespace Language

// A message in both its forms: English for the record and for programs (JSON), and as the user
// reads it. Made by Said::translate, so that lupdate finds its text.
struct Said {
    QString english;
    QString shown;

    static Said translate(const char* context, const char* source);
    // Plain text, the same in both forms (the system's own words, a path).
    static Said plain(const QString& text);

    // Both forms filled in one pass each (Language::fill); an argument that is itself a Said
    // gives each form its own.
    template <typename... Args>
    Said arg(const Args&... args) const {
        return {Language::fill(english, englishOf(args)...),
                Language::fill(shown, shownOf(args)...)};
    }
    // Another message put into this one's %1 in each form.
    Said arg(const Said& inner) const {
        return {english.arg(inner.english), shown.arg(inner.shown)};
    }
    Said operator+(const Said& more) const { return {english + more.english, shown + more.shown}; }
    bool isEmpty() const { return english.isEmpty(); }

private:
    template <typename T>
    static const auto& englishOf(const T& value) {
        if constexpr (std::is_same_v<T, Said>)
            return value.english;
        else
            return value;
    }
    template <typename T>
    static const auto& shownOf(const T& value) {
        if constexpr (std::is_same_v<T, Said>)
            return value.shown;
        else
            return value;
    }
};
