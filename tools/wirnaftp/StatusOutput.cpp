#include "StatusOutput.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ostream>

namespace wirnaftp {

namespace {

constexpr std::chrono::milliseconds kRedrawInterval{100};
constexpr int kGaugeWidth = 20;

std::string Bytes(double bytes) {
    static const char* const kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    int unit = 0;
    while (bytes >= 1024 && unit < 4) {
        bytes /= 1024;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", bytes, kUnits[unit]);
    return text;
}

std::string Duration(double seconds) {
    const long long whole = std::llround(seconds);
    char text[32];
    if (whole >= 3600)
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60, whole % 60);
    else
        std::snprintf(text, sizeof text, "%lld:%02lld", whole / 60, whole % 60);
    return text;
}

// The bar's text for `done` of `total` bytes after `elapsed`: a gauge and percentage when the total is known,
// the amount, the average rate and the time left, e.g. "[##########          ]  50%  1.5 MiB / 3.0 MiB  2.0 MiB/s  ETA 0:01".
std::string ProgressText(double done, double total, std::chrono::duration<double> elapsed) {
    const bool totalKnown = total > 0;
    std::string text;
    if (totalKnown) {
        const double fraction = std::min(done / total, 1.0);
        const int filled = static_cast<int>(fraction * kGaugeWidth);
        char percent[8];
        std::snprintf(percent, sizeof percent, "%3d%%", static_cast<int>(fraction * 100));
        text = "[" + std::string(filled, '#') + std::string(kGaugeWidth - filled, ' ') + "] " + percent + "  " +
               Bytes(done) + " / " + Bytes(total);
    } else {
        text = Bytes(done);
    }
    const double seconds = elapsed.count();
    if (seconds > 0 && done > 0) {
        const double rate = done / seconds;
        text += "  " + Bytes(rate) + "/s";
        if (totalKnown && done < total) text += "  ETA " + Duration((total - done) / rate);
    }
    return text;
}

}  // namespace

StatusOutput::StatusOutput(std::ostream& out, bool dialogue, bool progressBar)
    : out_(out), dialogue_(dialogue), progressBar_(progressBar) {}

void StatusOutput::StatusLine(const std::string& line) {
    if (!dialogue_) return;
    const bool redraw = drawn_;
    Erase();
    out_ << line << '\n';
    if (redraw) Draw();
    out_.flush();
}

void StatusOutput::BeginTransfer() {
    transferring_ = progressBar_;
    done_ = total_ = -1;
    started_ = Clock::now();
}

void StatusOutput::Progress(double done, double total) {
    if (!transferring_ || (done <= 0 && total <= 0)) return;  // nothing to show before the first figures
    done_ = done;
    total_ = total;
    const Clock::time_point now = Clock::now();
    if (drawn_ && now - lastDraw_ < kRedrawInterval) return;
    Draw();
    out_.flush();
}

void StatusOutput::EndTransfer() {
    if (!transferring_) return;
    if (done_ >= 0) {
        Draw();
        out_ << '\n';
        out_.flush();
    }
    drawn_ = transferring_ = false;
}

void StatusOutput::Draw() {
    lastDraw_ = Clock::now();
    // "\r" and "erase to the end of the line" redraw in place; the line is never wider than 80 columns.
    out_ << '\r' << ProgressText(done_, total_, lastDraw_ - started_) << "\x1b[K";
    drawn_ = true;
}

void StatusOutput::Erase() {
    if (drawn_) out_ << "\r\x1b[K";
    drawn_ = false;
}

}  // namespace wirnaftp
