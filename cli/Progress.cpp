/*
 * Draws a bar of fixed width on standard error as update() is called, and erases it in clear(),
 * which the destructor calls too. drawn_ ties them together: it tells whether a bar is on the
 * screen, and so whether there is one to erase and whether the redraw interval applies.
 */
#include "Progress.h"

#include <unistd.h>

#include <cstdio>

namespace {

constexpr int BarWidth = 30;

} // namespace

ProgressBar::ProgressBar(std::string label)
    : label_(std::move(label))
    , terminal_(isatty(STDERR_FILENO) == 1)
    , start_(std::chrono::steady_clock::now())
{
}

ProgressBar::~ProgressBar()
{
    clear();
}

void ProgressBar::update(std::int64_t done, std::int64_t total)
{
    using namespace std::chrono_literals;
    const auto now = std::chrono::steady_clock::now();
    if (!terminal_ || total <= 0 || now - start_ < 1s || (drawn_ && now - lastDrawn_ < 100ms)) {
        return;
    }
    lastDrawn_ = now;
    drawn_ = true;
    // Capped at 100 when done passes total. With 45 of 200 the percentage is 22, and 22 * 30 / 100
    // fills 6 of the 30 places.
    const std::int64_t percent = done >= total ? 100 : done * 100 / total;
    const int filled = static_cast<int>(percent * BarWidth / 100);
    std::fprintf(stderr, "\r%s [%s%s] %3d%%", label_.c_str(),
        std::string(static_cast<std::size_t>(filled), '#').c_str(),
        std::string(static_cast<std::size_t>(BarWidth - filled), ' ').c_str(), static_cast<int>(percent));
    std::fflush(stderr);
}

void ProgressBar::clear()
{
    if (drawn_) {
        std::fprintf(stderr, "\r\033[K");
        std::fflush(stderr);
        drawn_ = false;
    }
}
