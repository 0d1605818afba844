/*
 * Draws a bar fitted to the terminal's width and wipes it again. update() drops calls that come
 * too early or too close together, and passes the rest through line() and write(). clear() lets a
 * later update() draw again, while finish() ends the drawing for good. The clock is a parameter,
 * so time can be controlled from outside.
 */
#include "ProgressBar.h"

#include <algorithm>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

constexpr auto QuietStart = std::chrono::milliseconds(500);
constexpr auto RedrawEvery = std::chrono::milliseconds(100);

} // namespace

ProgressBar::ProgressBar(std::string label, std::size_t total)
    : ProgressBar(std::move(label), total, STDERR_FILENO, [] { return std::chrono::steady_clock::now(); })
{
}

// start_ is set by calling clock_, so clock_ must stay declared before it in the class: members
// are initialized in that order.
ProgressBar::ProgressBar(std::string label, std::size_t total, int fd, Clock clock)
    : label_(std::move(label))
    , total_(total)
    , fd_(fd)
    , clock_(std::move(clock))
    , terminal_(isatty(fd) == 1)
    , start_(clock_())
{
}

ProgressBar::~ProgressBar()
{
    finish();
}

void ProgressBar::update(std::size_t done)
{
    if (!terminal_ || finished_) {
        return;
    }
    const auto now = clock_();
    if (now - start_ <= QuietStart || (drawn_ && now - lastDraw_ < RedrawEvery)) {
        return;
    }
    write("\r" + line(done));
    drawn_ = true;
    lastDraw_ = now;
}

void ProgressBar::update(std::size_t done, std::size_t total)
{
    // Stored first, because line() computes the percentage and the bar from total_.
    total_ = total;
    update(done);
}

void ProgressBar::clear()
{
    if (drawn_ && !finished_) {
        // Blanks cover one column less than the width, as line() does, so the cursor stays on this
        // line.
        write("\r" + std::string(static_cast<std::size_t>(width() - 1), ' ') + "\r");
        drawn_ = false;
    }
}

void ProgressBar::finish()
{
    clear();
    finished_ = true;
}

// "Verificando [#######.............]  35%", one column short of the width
// so that the terminal never wraps it.
std::string ProgressBar::line(std::size_t done) const
{
    const std::size_t shown = std::min(done, total_);
    const int percent = total_ == 0 ? 100 : static_cast<int>(shown * 100 / total_);
    std::string tail = std::to_string(percent) + "%";
    // Pads the percentage to 5 characters, so the bar keeps its place: "   7%", "  35%", " 100%".
    tail = std::string(5 - std::min<std::size_t>(tail.size(), 4), ' ') + tail;
    // The 3 stands for " [" and "]". At 80 columns "Verificando" leaves 80 - 1 - 11 - 3 - 5 = 60
    // places, and 35% fills 21 of them. With fewer than 10 places the percentage is shown alone.
    const int room = width() - 1 - static_cast<int>(label_.size()) - 3 - static_cast<int>(tail.size());
    if (room < 10) {
        return tail.substr(1);
    }
    const auto filled = static_cast<std::size_t>(total_ == 0 ? room : static_cast<int>(shown * room / total_));
    return label_ + " [" + std::string(filled, '#') + std::string(static_cast<std::size_t>(room) - filled, '.') + "]"
        + tail;
}

int ProgressBar::width() const
{
    winsize size {};
    if (ioctl(fd_, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
        return size.ws_col;
    }
    return 80;
}

void ProgressBar::write(const std::string& text) const
{
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(fd_, text.data() + written, text.size() - written);
        if (n <= 0) {
            return; // a progress bar is not worth failing the work for
        }
        written += static_cast<std::size_t>(n);
    }
}
