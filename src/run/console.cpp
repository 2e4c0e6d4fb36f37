#include "run/console.h"

#include <cstdio>
#include <string>

#include "run/run_log.h"

namespace subir {

void console::write(std::string_view message)
{
    if (message.empty())
        return;
    if (sink_) {
        sink_->write(message.data(), static_cast<std::streamsize>(message.size()));
        sink_->flush();
    } else {
        // One fwrite per message: the Windows console decodes UTF-8 per
        // write call, and a multi-byte mark split across calls is garbled.
        std::fwrite(message.data(), 1, message.size(), stdout);
        std::fflush(stdout);
    }
    line_open_ = message.back() != '\n';
    if (log_)
        log_->take(message);
}

void console::line(std::string_view text)
{
    std::string message;
    message.reserve(text.size() + 1);
    message.append(text);
    message.push_back('\n');
    write(message);
}

void console::open_line(std::string_view text) { write(text); }

console& out()
{
    static console the_console;
    return the_console;
}

}  // namespace subir
