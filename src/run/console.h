// The program's one printer. Every message is one whole write, flushed at
// once (a console that receives a character at a time garbles UTF-8), and
// it remembers whether a progress line is still open. Nothing reaches the
// screen without passing through the password mask.
#pragma once

#include <ostream>
#include <string>
#include <string_view>

namespace subir {

class run_log;

class console {
public:
    // Writes `message` as it stands (it brings its own line breaks).
    void write(std::string_view message);
    // `text` and a line end.
    void line(std::string_view text);
    // A line that stays open (no line end), flushed so it shows at once.
    void open_line(std::string_view text);

    bool line_open() const { return line_open_; }

    // Where the output goes: standard output unless redirected (tests).
    void redirect(std::ostream* sink) { sink_ = sink; line_open_ = false; }

    // The log file that every message also goes to, once written here.
    void attach_log(run_log* log) { log_ = log; }
    run_log* log() const { return log_; }

private:
    std::ostream* sink_ = nullptr;
    run_log* log_ = nullptr;
    bool line_open_ = false;
};

// The console every part of the program writes to.
console& out();

// A file name or path as the console shows it: control characters (C0,
// DEL, C1) and bytes that are not UTF-8 become visible escapes such as
// "\x1B", so a name cannot end, rewrite or fake a progress line.
std::string printable_name(std::string_view name);

}  // namespace subir
