#include "StatusOutput.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ostream>

#include <sys/ioctl.h>
#include <unistd.h>

#include "ErrorText.h"
#include "TerminalText.h"

namespace wirnaftp {

namespace {

constexpr std::chrono::milliseconds kRedrawInterval{100};
constexpr int kGaugeWidth = 20;
constexpr size_t kDefaultWidth = 80;  // when the terminal does not say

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

// Columns a text takes: one per character of UTF-8 (escaped text holds no control characters).
size_t Columns(const std::string& text) {
    size_t columns = 0;
    for (const char c : text) columns += (static_cast<unsigned char>(c) & 0xc0) != 0x80;
    return columns;
}

// The last `columns` columns of `text`, "..." in front when shortened.
std::string Tail(const std::string& text, size_t columns) {
    if (Columns(text) <= columns) return text;
    if (columns <= 3) return std::string(columns, '.');
    size_t start = text.size();
    for (size_t kept = 0; start > 0 && kept < columns - 3;)
        if ((static_cast<unsigned char>(text[--start]) & 0xc0) != 0x80) ++kept;
    return "..." + text.substr(start);
}

// The bar's line for `done` of `total` bytes after `elapsed`, at most `width` columns: the label, a gauge and
// percentage when the total is known, the amount, the average rate and the time left, e.g.
// "[2/5] a.log  [##########          ]  50%  1.5 MiB / 3.0 MiB  2.0 MiB/s  ETA 0:01". On a narrow terminal the
// parts a person needs least go first: time left, gauge, rate, amount; the file's name is shortened at its
// front, its number in the batch stays.
std::string ProgressText(const TransferLabel& label, double done, double total, std::chrono::duration<double> elapsed,
                         size_t width) {
    const bool totalKnown = total > 0;
    std::string gauge, percent, amount = Bytes(done), rate, eta;
    if (totalKnown) {
        const double fraction = std::min(done / total, 1.0);
        const int filled = static_cast<int>(fraction * kGaugeWidth);
        char text[8];
        std::snprintf(text, sizeof text, "%3d%%", static_cast<int>(fraction * 100));
        percent = text;
        gauge = "[" + std::string(filled, '#') + std::string(kGaugeWidth - filled, ' ') + "] ";
        amount = percent + "  " + amount + " / " + Bytes(total);
    }
    const double seconds = elapsed.count();
    if (seconds > 0 && done > 0) {
        const double perSecond = done / seconds;
        rate = "  " + Bytes(perSecond) + "/s";
        if (totalKnown && done < total) eta = "  ETA " + Duration((total - done) / perSecond);
    }
    const std::string counter = label.count > 1 ? "[" + std::to_string(label.index + 1) + "/" +
                                                      std::to_string(label.count) + "] "
                                                : "";
    const std::string name = Escaped(label.file);
    constexpr size_t kShortestName = 8;
    const std::string layouts[] = {gauge + amount + rate + eta, gauge + amount + rate, amount + rate, amount,
                                   totalKnown ? percent : amount};
    for (const std::string& figures : layouts) {
        const size_t columns = Columns(figures);
        if (name.empty() && columns <= width) return figures;
        const size_t nameColumns = std::min(Columns(name), kShortestName);
        if (!name.empty() && Columns(counter) + nameColumns + 2 + columns <= width)
            return counter + Tail(name, width - Columns(counter) - 2 - columns) + "  " + figures;
    }
    return Tail(layouts[4], width);
}

// A batch's line, at most `width` columns: "files 37/100  370.0 KiB  1.2 MiB/s"; on a narrow terminal the
// rate goes first, then the amount.
std::string BatchText(size_t filesDone, size_t files, double bytes, std::chrono::duration<double> elapsed,
                      size_t width) {
    const std::string counter = "files " + std::to_string(filesDone) + "/" + std::to_string(files);
    const std::string amount = "  " + Bytes(bytes);
    const double seconds = elapsed.count();
    const std::string rate = seconds > 0 && bytes > 0 ? "  " + Bytes(bytes / seconds) + "/s" : "";
    for (const std::string& text : {counter + amount + rate, counter + amount, counter})
        if (Columns(text) <= width) return text;
    return Tail(counter, width);
}

}  // namespace

StatusOutput::StatusOutput(std::ostream& out, bool dialogue, bool progressBar)
    : out_(out), dialogue_(dialogue), progressBar_(progressBar) {}

size_t StatusOutput::TerminalWidth() {
    winsize size{};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return kDefaultWidth;
    return size.ws_col;
}

void StatusOutput::StatusLine(const std::string& line) {
    if (dialogue_) PrintAbove([&] { out_ << Escaped(line) << '\n'; });
}

void StatusOutput::PrintAbove(const std::function<void()>& print) {
    const bool redraw = drawn_;
    Erase();
    out_.flush();
    print();
    if (redraw) Draw();
    out_.flush();
}

void StatusOutput::PrintNote(const std::string& what, const std::string& happened) {
    PrintAbove([&] { PrintError(what, happened); });
}

void StatusOutput::BeginTransfer(const TransferLabel& label) {
    batch_ = false;
    transferring_ = progressBar_;
    label_ = label;
    // One column stays free: some terminals wrap as soon as the last one is written.
    if (progressBar_) width_ = TerminalWidth() - 1;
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

void StatusOutput::BeginBatch(size_t files) {
    BeginTransfer({"", 0, files});
    batch_ = true;
    filesDone_ = 0;
}

void StatusOutput::BatchProgress(size_t filesDone, double bytes) {
    if (!transferring_) return;
    filesDone_ = filesDone;
    done_ = bytes;
    if (drawn_ && Clock::now() - lastDraw_ < kRedrawInterval) return;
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
    // "\r" and "erase to the end of the line" redraw in place; the line never wraps.
    const std::string text = batch_ ? BatchText(filesDone_, label_.count, done_, lastDraw_ - started_, width_)
                                    : ProgressText(label_, done_, total_, lastDraw_ - started_, width_);
    out_ << '\r' << text << "\x1b[K";
    drawn_ = true;
}

void StatusOutput::Erase() {
    if (drawn_) out_ << "\r\x1b[K";
    drawn_ = false;
}

}  // namespace wirnaftp
