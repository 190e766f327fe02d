// SPDX-License-Identifier: MIT
#include "run/progress.h"

#include <algorithm>

#include "run/failure_cause.h"

namespace copylaunch {
namespace {

// Appends to a ProgressText, dropping what does not fit.
class ProgressWriter {
 public:
  explicit ProgressWriter(ProgressText& text) : text_(text) {}

  void Text(std::string_view part) {
    for (const char byte : part) {
      if (text_.used == text_.bytes.size()) return;
      text_.bytes[text_.used++] = byte;
    }
  }
  void Number(std::uint64_t value, int least_digits = 1) {
    std::array<char, 20> digits{};
    int count = 0;
    do {
      digits[count++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value > 0);
    for (; count < least_digits; ++count) digits[count] = '0';
    while (count > 0) Text({&digits[--count], 1});
  }
  // A count of bytes in the unit of `scale` ("1.2 GiB"), or in its own unit
  // when none is given.
  void Bytes(std::uint64_t value, std::uint64_t scale) {
    static constexpr std::array<std::string_view, 5> Units = {
        " B", " KiB", " MiB", " GiB", " TiB"};
    std::size_t unit = 0;
    std::uint64_t size = 1;
    while (unit + 1 < Units.size() && scale >= size * 1024) {
      size *= 1024;
      ++unit;
    }
    if (unit == 0) {
      Number(value);
    } else {
      std::uint64_t whole = value / size;
      std::uint64_t tenths = (value % size * 10 + size / 2) / size;
      if (tenths == 10) {
        ++whole;
        tenths = 0;
      }
      Number(whole);
      Text(".");
      Number(tenths);
    }
    Text(Units[unit]);
  }

 private:
  ProgressText& text_;
};

}  // namespace

ProgressText CopyProgressText(std::int64_t done, std::int64_t total,
                              std::int64_t moved, std::uint64_t elapsed) {
  const auto whole =
      static_cast<std::uint64_t>(std::max<std::int64_t>(total, 0));
  const auto landed = std::min(
      static_cast<std::uint64_t>(std::max<std::int64_t>(done, 0)), whole);
  const auto carried =
      static_cast<std::uint64_t>(std::max<std::int64_t>(moved, 0));
  ProgressText text;
  ProgressWriter line(text);
  line.Text("  ");
  line.Bytes(landed, whole);
  line.Text(" of ");
  line.Bytes(whole, whole);
  line.Text("  ");
  // Split at the whole, so that no product overflows.
  const std::uint64_t percent =
      whole == 0 ? 100 : landed / whole * 100 + landed % whole * 100 / whole;
  line.Number(percent);
  line.Text("%  ");
  const std::uint64_t rate =
      elapsed == 0
          ? 0
          : carried / elapsed * 1000 + carried % elapsed * 1000 / elapsed;
  line.Bytes(rate, rate);
  line.Text("/s  ");
  if (rate == 0) {
    line.Text("-:--");
  } else {
    const std::uint64_t left = (whole - landed + rate - 1) / rate;
    if (left >= 3600) {
      line.Number(left / 3600);
      line.Text(":");
      line.Number(left / 60 % 60, 2);
    } else {
      line.Number(left / 60);
    }
    line.Text(":");
    line.Number(left % 60, 2);
  }
  line.Text(" left");
  return text;
}

void CopyProgressLine::Copied(std::int64_t total_done) {
  if (busy_.exchange(true, std::memory_order_acquire)) {
    return;
  }
  done_ = std::max(done_, total_done);
  if (!hidden_) {
    const std::uint64_t now = channels_.platform().MonotonicMilliseconds();
    if (!started_) {
      started_ = true;
      start_ = now;
      first_done_ = done_;
      next_drawing_ = now + ProgressDelay;
    } else if (now >= next_drawing_) {
      next_drawing_ = now + ProgressRedraw;
      if (channels_.ShowsProgress()) {
        channels_.DrawProgress(
            CopyProgressText(done_, total_, done_ - first_done_, now - start_)
                .view());
      } else {
        hidden_ = true;
      }
    }
  }
  busy_.store(false, std::memory_order_release);
}

std::string AttemptsLine(const FailureCause& cause, int attempt, int limit) {
  const std::string tail = " (attempt " + std::to_string(attempt) + " of " +
                           std::to_string(limit) + ")";
  FailureCause shown = cause;
  std::string line = CauseLine(shown, tail);
  if (line.size() > ProgressWidth && !shown.reason.empty()) {
    constexpr std::string_view Cut = "...";
    const std::size_t over = line.size() - ProgressWidth + Cut.size();
    std::size_t keep =
        shown.reason.size() > over ? shown.reason.size() - over : 0;
    // Never through a character of several bytes.
    while (keep > 0 &&
           (static_cast<unsigned char>(shown.reason[keep]) & 0xC0U) == 0x80U) {
      --keep;
    }
    shown.reason.resize(keep);
    shown.reason += Cut;
    line = CauseLine(shown, tail);
  }
  return line;
}

}  // namespace copylaunch
