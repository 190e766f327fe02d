// SPDX-License-Identifier: MIT
#include "run/progress.h"

#include <algorithm>
#include <limits>

#include "run/failure_cause.h"

namespace copylaunch {
namespace {

constexpr std::uint64_t Decimal = 10;
constexpr std::uint64_t PerKibi = 1024;
constexpr std::uint64_t PerCent = 100;
constexpr std::uint64_t PerSecond = 1000;  // milliseconds
constexpr std::uint64_t PerMinute = 60;    // seconds, or minutes an hour
constexpr std::uint64_t PerHour = 3600;    // seconds

// Appends to a ProgressText, dropping what does not fit.
class ProgressWriter {
 public:
  explicit ProgressWriter(ProgressText& text) : text_(text) {}

  void Text(std::string_view part) {
    for (const char byte : part) {
      if (text_.used == text_.bytes.size()) {
        return;
      }
      text_.bytes[text_.used++] = byte;
    }
  }
  void Number(std::uint64_t value) { Digits(value, 1); }
  // Two digits at least: the minutes and seconds of a time.
  void TwoDigits(std::uint64_t value) { Digits(value, 2); }
  // A count of bytes in the unit its scale takes ("1.2 GiB" of a scale of
  // GiB), so that a count and its whole read alike.
  // NOLINTNEXTLINE(bugprone-easily-swappable-parameters): a count, its scale
  void Bytes(std::uint64_t value, std::uint64_t scale) {
    static constexpr std::array<std::string_view, 5> Units = {
        " B", " KiB", " MiB", " GiB", " TiB"};
    std::size_t unit = 0;
    std::uint64_t size = 1;
    while (unit + 1 < Units.size() && scale / PerKibi >= size) {
      size *= PerKibi;
      ++unit;
    }
    if (unit == 0) {
      Number(value);
    } else {
      std::uint64_t whole = value / size;
      std::uint64_t tenths = (value % size * Decimal + size / 2) / size;
      if (tenths == Decimal) {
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
  // NOLINTNEXTLINE(bugprone-easily-swappable-parameters): a count, its width
  void Digits(std::uint64_t value, std::size_t least) {
    std::array<char, std::numeric_limits<std::uint64_t>::digits10 + 1> digits{};
    std::size_t count = 0;
    do {
      digits[count++] = static_cast<char>('0' + value % Decimal);
      value /= Decimal;
    } while (value > 0);
    for (; count < least; ++count) {
      digits[count] = '0';
    }
    while (count > 0) {
      --count;
      Text({&digits[count], 1});
    }
  }

  ProgressText& text_;
};

// `part` of `whole` times `scale`, split at the whole so that no product
// overflows.
std::uint64_t Scaled(std::uint64_t part, std::uint64_t whole,
                     std::uint64_t scale) {
  return part / whole * scale + part % whole * scale / whole;
}

std::uint64_t NotBelowZero(std::int64_t value) {
  return static_cast<std::uint64_t>(std::max<std::int64_t>(value, 0));
}

}  // namespace

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): a count and its whole
ProgressText CopyProgressText(std::int64_t done, std::int64_t total,
                              std::int64_t moved, std::uint64_t elapsed) {
  const std::uint64_t whole = NotBelowZero(total);
  const std::uint64_t landed = std::min(NotBelowZero(done), whole);
  ProgressText text;
  ProgressWriter line(text);
  line.Text("  ");
  line.Bytes(landed, whole);
  line.Text(" of ");
  line.Bytes(whole, whole);
  line.Text("  ");
  line.Number(whole == 0 ? PerCent : Scaled(landed, whole, PerCent));
  line.Text("%  ");
  const std::uint64_t rate =
      elapsed == 0 ? 0 : Scaled(NotBelowZero(moved), elapsed, PerSecond);
  line.Bytes(rate, rate);
  line.Text("/s  ");
  if (rate == 0) {
    line.Text("-:--");
  } else {
    const std::uint64_t left = (whole - landed + rate - 1) / rate;
    if (left >= PerHour) {
      line.Number(left / PerHour);
      line.Text(":");
      line.TwoDigits(left / PerMinute % PerMinute);
    } else {
      line.Number(left / PerMinute);
    }
    line.Text(":");
    line.TwoDigits(left % PerMinute);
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

// The count at the end stays whole: the cause is cut short before it, its
// reason first.
std::string AttemptsLine(const FailureCause& cause, int attempt, int limit) {
  const std::string tail = " (attempt " + std::to_string(attempt) + " of " +
                           std::to_string(limit) + ")";
  std::string line = CauseLine(cause, {});
  if (line.size() + tail.size() > ProgressWidth) {
    constexpr std::string_view Cut = "...";
    std::size_t keep =
        ProgressWidth - std::min(ProgressWidth, tail.size() + Cut.size());
    constexpr unsigned LeadBits = 0xC0U;
    constexpr unsigned FollowingByte = 0x80U;
    // Never through a character of several bytes.
    while (keep > 0 && (static_cast<unsigned char>(line[keep]) & LeadBits) ==
                           FollowingByte) {
      --keep;
    }
    line.resize(keep);
    line += Cut;
  }
  return line + tail;
}

}  // namespace copylaunch
