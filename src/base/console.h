// The program's one printer. Every message is one whole write, flushed at
// once (a console that receives a character at a time garbles UTF-8). A
// progress line is a write without a line end, flushed so it shows while
// its transfer runs; a message that must start on a fresh line after one
// brings its own leading line break. The text is written as given: what
// came from outside was masked where it came in (base/password_mask.h).
#pragma once

#include <ostream>
#include <string>
#include <string_view>

namespace subir {

// Where the console's text is copied as well (the run's log file).
class console_copy {
public:
    // The console's text exactly as it was written, line breaks included.
    virtual void take(std::string_view console_text) = 0;

protected:
    ~console_copy() = default;
};

class console {
public:
    // Writes `message` as it stands (it brings its own line breaks).
    void write(std::string_view message);
    // `text` and a line end.
    void line(std::string_view text);

    // Where the output goes: standard output unless redirected (tests).
    void redirect(std::ostream* sink) { sink_ = sink; }

    // Where every message also goes, once written here.
    void attach_log(console_copy* log) { log_ = log; }
    console_copy* log() const { return log_; }

private:
    std::ostream* sink_ = nullptr;
    console_copy* log_ = nullptr;
};

// The console every part of the program writes to.
console& out();

// A file name or path as the console shows it: control characters (C0,
// DEL, C1) and bytes that are not UTF-8 become visible escapes such as
// "\x1B", so a name cannot end, rewrite or fake a progress line.
std::string printable_name(std::string_view name);

}  // namespace subir
